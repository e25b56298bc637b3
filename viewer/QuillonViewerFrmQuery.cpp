// The main window's queries: a query result shown, the SQL window and query files.
#include <QMenuBar>
#include <exception>

#include "EditSQLFrm.h"
#include "QuillonViewerFrm.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Menus.h"
#include "platform/gui/WaitCursor.h"
#include "platform/vlShared.h"

namespace QuillonViewerFrm {

namespace {

// Shared by opening and saving so that both offer the same filter; the default extension is set
// only for saving.
gui::FileDialogRequest QueryFileRequest(gui::FileDialogRequest::Kind kind) {
  gui::FileDialogRequest request;
  request.DialogKind = kind;
  request.Filter = QString::fromLatin1(EditSQLFrm::kQueryFileFilter);
  if (kind == gui::FileDialogRequest::Kind::Save) request.DefaultExt = QStringLiteral("sql");
  return request;
}

}  // namespace

// New and edit share ShowSQLWindow; the flag says whether the window starts with the current
// statement.
void TQuillonViewerFrm::CreateQueryActions() {
  NewQueryAct = MakeAction("NewQueryAct", "&Query...", [this] { ShowSQLWindow(false); });
  OpenQueryAct = MakeAction("OpenQueryAct", "&Query...", [this] { OpenQueryExecute(); });
  EditQueryAct = MakeAction("EditQueryAct", "&Edit Query...", [this] { ShowSQLWindow(true); });
  SaveQueryAct = MakeAction("SaveQueryAct", "&Save Query...", [this] { SaveQueryExecute(); });
}

// Runs after CreateDialogMenus, which makes both menus and puts NewDatabaseAct into the one where
// it serves as the insertion point.
void TQuillonViewerFrm::CreateQueryMenus() {
  // "&New" reads Table, Query, Database; "&Open" Table, Query.
  NewMenu->insertAction(NewDatabaseAct, NewQueryAct);
  OpenMenu->addAction(OpenQueryAct);
  QueryMenu = gui::AddMenu(*menuBar(), QStringLiteral("&Query"), {EditQueryAct, SaveQueryAct});
  QueryMenu->setObjectName(QStringLiteral("QueryMenu"));
}

void TQuillonViewerFrm::QueryActionsUpdate() {
  EditQueryAct->setEnabled(mode_ == TViewerMode::Query);
  SaveQueryAct->setEnabled(mode_ == TViewerMode::Query);
}

// Reports its outcome through mode_: it keeps its value when a result set was opened and becomes
// None otherwise. ShowSQLWindow reads it to decide whether to ask again.
void TQuillonViewerFrm::OpenQueryMode() {
  QlnDataSource->SetDataSet(UserQlnQuery.get());
  try {
    // Limited to the try block, so the wait cursor object is destroyed before a handler below
    // shows its message.
    gui::WaitCursor wait;
    UserQlnQuery->Open();
    Grid->AdjustColumns();
  } catch (const QlnDataSet::ENoResultSet&) {
    // Not a failure: the statement ran but returned no rows to show. An update of 3 records
    // reports "3 rows were affected by this query", and the viewer then shows nothing.
    gui::ShowMessage(
        gui::FromAnsi(rtl::Format("%d rows were affected by this query", {UserQlnQuery->RowsAffected()})));
    mode_ = TViewerMode::None;
  } catch (...) {
    gui::ShowException(std::current_exception());
    mode_ = TViewerMode::None;
  }
  // Nothing half-open stays behind a window showing nothing.
  if (mode_ == TViewerMode::None) gui::Guard([this] { CloseAll(); });
}

void TQuillonViewerFrm::ShowSQLWindow(bool prefill, bool locationFromFile) {
  EditSQLFrm::TEditSQLFrm form(this);
  if (locationFromFile)
    form.ShowLocation(UserDatabase->Location());
  else
    form.SetLocation(UserDatabase->Location());
  // The statement is handed to the form before CloseAll. OpenQueryExecute sets mode_ to Query
  // beforehand just to pass this test.
  if (prefill && mode_ == TViewerMode::Query) form.SetStatement(UserQlnQuery->SQLW());
  CloseAll();
  // The window comes back until a query is shown or the user cancels. A missing database, a failed
  // change of location, or a statement without a result set leads to another round, with the same
  // form and so its text kept.
  while (form.ShowModal() == gui::mrOk) {
    QlnDataSet::TQlnDatabase* database = form.CurrentDatabase();
    if (database == nullptr) continue;
    if (!gui::Guard([&] { ChangeLocation(database->Location()); })) continue;
    UserQlnQuery->SetQueryW(form.Statement());
    OpenMode(TViewerMode::Query);
    if (mode_ == TViewerMode::Query) break;
  }
}

void TQuillonViewerFrm::OpenQueryExecute() {
  QStringList files;
  if (!gui::ExecuteOpenDialog(QueryFileRequest(gui::FileDialogRequest::Kind::Open), files) || files.isEmpty())
    return;
  // Read before anything closes: a file that cannot be read changes
  // nothing.
  const std::string text = EditSQLFrm::ReadQueryFile(files.front());
  CloseAll();
  UserQlnQuery->SQL().SetText(text);
  std::string location;
  // Without a location in the text, the query runs where its file lies: "/data/q/sales.sql" gives
  // "/data/q/".
  if (!EditSQLFrm::TakeLocationLine(UserQlnQuery->SQL(), location))
    location = vlUtils::IncludeTrailingPathDelimiter(vlUtils::ExtractFilePath(gui::HostPathToEngine(files.front())));
  UserDatabase->SetLocation(location);
  // Set directly rather than through OpenMode, because the query must not be opened yet;
  // ShowSQLWindow prefills its form only in this mode.
  mode_ = TViewerMode::Query;
  ShowSQLWindow(true, true);
  // After a cancelled window mode_ may still say Query with nothing open, so it is brought back to
  // None.
  if (!UserQlnQuery->Active()) OpenMode(TViewerMode::None);
}

void TQuillonViewerFrm::SaveQueryExecute() {
  QString file;
  if (!gui::ExecuteSaveDialog(QueryFileRequest(gui::FileDialogRequest::Kind::Save), file)) return;
  // The location is handed over with the statement; OpenQueryExecute looks for one when it reads a
  // file.
  EditSQLFrm::WriteQueryFile(file, UserDatabase->Location(), UserQlnQuery->SQL());
}

}  // namespace QuillonViewerFrm
