/*
 * Puts the design-time menu commands of the table, database, enumeration set and batch move
 * components into effect. Each editor splits a menu index at its base editor's verb count: lower
 * numbers go to the base, the rest select a text through OwnVerb and an action through a switch or
 * test on the same number. Actions run inside RunVerb, which reports the change to the form
 * designer. Table actions pass the choice made in an assistant dialog to the table component, by
 * way of ChosenDatabaseName when a database has to be named, and then open the table or hand it to
 * the designer or index dialogs.
 */
#include "QlnTableEditor.h"

#include <QAction>
#include <exception>

#include "AboutQuillonDlg.h"
#include "CreateTableDlg.h"
#include "PropertyImportBrownie.h"
#include "QlnDbDialogs.h"
#include "QlnIndexDialogs.h"
#include "QlnTableDesigner.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/data/DbTables.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"
#include "vlDialogs.h"

namespace QlnTableEditor {

using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnDatabaseType;
using QlnDataSet::TQlnTable;

namespace {

void ShowError(const std::string& text) { gui::MessageDlg(gui::FromAnsi(text), gui::MsgDlgType::mtError, gui::mbOK); }

// The assistant's own database for locations no component names.
bool IsAssistantDatabase(const TQlnDatabase& database) { return database.DatabaseName() == " "; }

}  // namespace

std::string OwnVerb(int own, std::initializer_list<const char*> verbs) {
  // The size is cast to int so that a negative own is compared as signed and gives "" instead of
  // reading outside the list. With one text, own 0 returns it and own 1 returns "".
  return own >= 0 && own < static_cast<int>(verbs.size()) ? verbs.begin()[own] : std::string();
}

void RunVerb(gui::IDesigner* designer, const std::function<void()>& verb) {
  // Must be declared before verb() runs: the destructor makes the report, on a normal return and
  // while an exception unwinds alike.
  const rtl::TScopeExit modified([designer] {
    if (designer != nullptr) designer->Modified();
  });
  verb();
}

bool OwnerOwns(const data::TComponent& component, const data::TClassInfo& componentClass) {
  const data::TComponent* owner = component.Owner();
  if (owner == nullptr) return false;
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (owner->Components(i)->InheritsFrom(componentClass)) return true;
  return false;
}

std::string GetNewDatabaseConnection(QlnDataSet::TQlnDataSet& dataSet, gui::IDesigner& designer,
                                     const std::string& location) {
  if (gui::MessageDlg(gui::FromAnsi(SCreateDatabaseComponent), gui::MsgDlgType::mtConfirmation,
                      gui::mbYes | gui::mbNo) != gui::mrYes)
    return location;
  // Declared outside the try block so that the handler can still reach a component that was made
  // before the failure.
  data::TComponent* made = nullptr;
  try {
    // The new icon is placed relative to the dataset's: one at Left 100, Top 40 puts the database
    // at 132, 40.
    const gui::IDesigner::TPosition icon = designer.ComponentPosition(dataSet);
    made = designer.CreateComponent(TQlnDatabase::StaticClass(), dataSet.Owner(), icon.Left + 32, icon.Top, 1, 1);
    designer.SelectComponent(&dataSet);
    // The cast gives nullptr both for no component and for one of another class, so a single test
    // covers the two cases.
    auto* database = dynamic_cast<TQlnDatabase*>(made);
    if (database == nullptr) {
      // Nothing made, or not a database component: nothing of it is used.
      if (made != nullptr) designer.DeleteComponent(made);
      // Cleared because ShowError still runs inside the try block: if it raised, the handler would
      // otherwise delete the same component a second time.
      made = nullptr;
      ShowError(SDatabaseComponentNotCreated);
      return {};
    }
    database->SetLocation(location);
    // Connecting is the test of the location. An exception here leads to the handler, which
    // removes the component again.
    database->Open();
    const std::string name = database->DatabaseName();
    designer.Modified();
    return name;
  } catch (...) {
    // A component that cannot reach the location is not left on the form;
    // the designer that made it takes it back.
    try {
      if (made != nullptr) designer.DeleteComponent(made);
    } catch (...) {
      // Swallowed like the failure that brought it here.
    }
    // The empty answer is the only sign of failure; ChosenDatabaseName turns it back into the
    // plain location.
    return {};
  }
}

// ===== Table editor =====

TQlnTable& TQlnTableEditor::Table() const { return dynamic_cast<TQlnTable&>(*Component()); }

int TQlnTableEditor::GetVerbCount() { return gui::TDataSetEditor::GetVerbCount() + vCount; }

std::string TQlnTableEditor::GetVerb(int index) {
  const int base = gui::TDataSetEditor::GetVerbCount();
  // The texts must stay in the order of TVerb, since ExecuteVerb switches on the same number. With
  // a base count of 0, index 3 shows "Alter Table..." and runs vAlterTable.
  return index < base ? gui::TDataSetEditor::GetVerb(index)
                      : OwnVerb(index - base, {"-", "Create Table...", "Select Table...", "Alter Table...",
                                               "Manage Indexes...", "Convert BDE Table...", SAboutVerb});
}

void TQlnTableEditor::ExecuteVerb(int index) {
  RunVerb(Designer(), [&] {
    const int base = gui::TDataSetEditor::GetVerbCount();
    // The return leaves only the lambda, so RunVerb still reports the change afterwards.
    if (index < base) return gui::TDataSetEditor::ExecuteVerb(index);
    switch (index - base) {
      case vCreateTable: return CreateTable();
      case vSelectTable: return SelectTable();
      // The cast drops the modal result, because every return of this lambda has to be void.
      case vAlterTable: return static_cast<void>(Restructure(false));
      case vManageIndexes: return ManageIndexes();
      case vConvertBdeTable: return ConvertBdeTable();
      case vAbout: return AboutQuillonDlg::AboutQuillonDialog();
      default: return;
    }
  });
}

void TQlnTableEditor::PrepareItem(int index, QAction& item) {
  bool enabled = true;
  const int base = gui::TDataSetEditor::GetVerbCount();
  if (index >= base) {
    switch (index - base) {
      case vAlterTable:
      // The same condition Restructure(false) and ManageIndexes test for themselves, as they are
      // public and can be called without the menu.
      case vManageIndexes: enabled = Table().Active(); break;
      case vConvertBdeTable: enabled = OwnerOwns(Table(), data::TTable::StaticClass()); break;
      default: break;
    }
  }
  item.setEnabled(enabled);
}

std::string TQlnTableEditor::ChosenDatabaseName(TQlnDatabase& chosen) {
  // A database with a real name is used by that name without a question; only the assistant's
  // private one goes on to the steps below.
  if (!IsAssistantDatabase(chosen)) return chosen.DatabaseName();
  if (Designer() == nullptr) return chosen.Location();
  // No component made (reported): the table names the location itself, as
  // after No, rather than no database at all.
  const std::string connection = GetNewDatabaseConnection(Table(), *Designer(), chosen.Location());
  return connection.empty() ? chosen.Location() : connection;
}

void TQlnTableEditor::CreateTable() {
  TQlnTable& table = Table();
  if (table.Active()) table.Close();
  CreateTableDlg::TTableAssistantDlg assistant;
  assistant.SetDialogType(CreateTableDlg::TTableDialogType::dtNewTable);
  assistant.SetQlnTable(&table);
  if (assistant.ShowModal() != gui::mrOk || assistant.ResultDatabase() == nullptr) return;
  // Worked out while the assistant still exists, since the chosen database may be its own.
  table.SetDatabaseName(ChosenDatabaseName(*assistant.ResultDatabase()));
  // This name is what lets Restructure(true) accept a table that is closed.
  table.SetTableName(assistant.ResultTableName());
  table.FieldDefsQln().Clear();
  // Cancelled in the designer: no table was made, so there is none to open.
  if (Restructure(true) == gui::mrOk) table.Open();
}

void TQlnTableEditor::SelectTable() {
  TQlnTable& table = Table();
  CreateTableDlg::TTableAssistantDlg assistant;
  assistant.SetDialogType(CreateTableDlg::TTableDialogType::dtSelectTable);
  assistant.SetQlnTable(&table);
  if (assistant.ShowModal() != gui::mrOk || assistant.ResultDatabase() == nullptr) return;
  // Closed only after OK, so cancelling the assistant leaves an open table open.
  if (table.Active()) table.Close();
  // Covers naming the database as well as opening the table. After a failure the newly set names
  // stay in the component.
  try {
    table.SetDatabaseName(ChosenDatabaseName(*assistant.ResultDatabase()));
    table.SetTableName(assistant.ResultTableName());
    table.Open();
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
}

int TQlnTableEditor::Restructure(bool newTable) {
  TQlnTable& table = Table();
  // A closed table passes only with newTable and a name; an active one passes either way.
  if (!((newTable && !table.TableName().empty()) || table.Active())) {
    gui::ShowMessage(gui::FromAnsi(SClosedTable));
    return gui::mrCancel;
  }
  QlnTableDesigner::TQlnTableDesigner designer(nullptr, &table);
  // Has to come before ShowModal, because it decides whether the dialog starts with cleared
  // definitions or with the table's columns.
  designer.SetNewTable(newTable);
  return designer.ShowModal();
}

void TQlnTableEditor::ManageIndexes() {
  TQlnTable& table = Table();
  if (!table.Active()) {
    gui::ShowMessage(gui::FromAnsi(SClosedTable));
    return;
  }
  QlnIndexDialogs::TIndexManagerFrm manager;
  manager.SetTable(&table);
  manager.ShowModal();
}

void TQlnTableEditor::ConvertBdeTable() {
  PropertyImportBrownie::TPropertyImportBrownieForm wizard;
  // No condition is tested here; PrepareItem disables the menu item when the owner has no
  // data::TTable.
  wizard.SetTable(&Table());
  wizard.ShowModal();
}

// ===== Database editor =====

TQlnDatabase& TQlnDatabaseEditor::Database() const { return dynamic_cast<TQlnDatabase&>(*Component()); }

int TQlnDatabaseEditor::GetVerbCount() { return gui::TComponentEditor::GetVerbCount() + vCount; }

std::string TQlnDatabaseEditor::GetVerb(int index) {
  const int base = gui::TComponentEditor::GetVerbCount();
  // Same order as TVerb. There is no separator, so the first own verb is already an action.
  return index < base ? gui::TComponentEditor::GetVerb(index)
                      : OwnVerb(index - base, {"Create New Database...", "Select Database...", SPrivateDirCaption,
                                               SAboutVerb});
}

void TQlnDatabaseEditor::ExecuteVerb(int index) {
  RunVerb(Designer(), [&] {
    const int base = gui::TComponentEditor::GetVerbCount();
    if (index < base) return gui::TComponentEditor::ExecuteVerb(index);
    switch (index - base) {
      case vCreateDatabase: return CreateDatabase();
      case vSelectDatabase: return SelectDatabase();
      case vPrivateDirectory: return PrivateDirectory();
      case vAbout: return AboutQuillonDlg::AboutQuillonDialog();
      default: return;
    }
  });
}

void TQlnDatabaseEditor::CreateDatabase() {
  TQlnDatabase& database = Database();
  QlnDbDialogs::TCreateDBDialog dialog;
  dialog.SaveDialog.DefaultExt = QString::fromLatin1(SDatabaseDefaultExt);
  dialog.SaveDialog.Filter = QString::fromLatin1(SDatabaseFilter);
  dialog.LocationEdit->setText(gui::FromAnsi(database.Location()));
  if (dialog.ShowModal() != gui::mrOk) return;
  if (database.Connected()) database.Close();
  // Location and type are set first because CreateDatabase takes no arguments and works from the
  // component's properties. If it raises, the exception goes to the caller and the new settings
  // remain.
  database.SetLocation(dialog.Location());
  database.SetDatabaseType(dialog.IsSingleFile() ? TQlnDatabaseType::dbtSingleFile : TQlnDatabaseType::dbtDirectory);
  database.CreateDatabase();
  database.Open();
}

void TQlnDatabaseEditor::SelectDatabase() {
  TQlnDatabase& database = Database();
  QlnDbDialogs::TSelectDBDialog dialog;
  dialog.LocationEdit->setText(gui::FromAnsi(database.Location()));
  if (dialog.ShowModal() != gui::mrOk) return;
  const std::string location = dialog.Location();
  // The texts are compared exactly, so another spelling of the same place counts as a new location
  // and reconnects. With equal text a disconnected database is not opened either.
  if (location == database.Location()) return;
  database.Close();
  database.SetLocation(location);
  // Whatever is not found as a file is treated as a directory, a path that does not exist
  // included.
  database.SetDatabaseType(QlnDbDialogs::FileExists(location) ? TQlnDatabaseType::dbtSingleFile
                                                              : TQlnDatabaseType::dbtDirectory);
  database.Open();
}

void TQlnDatabaseEditor::PrivateDirectory() {
  std::u16string directory;
  // The dialog works with wide strings and the component with ANSI ones, hence the conversion in
  // both directions. The directory is used only when the dialog answers true.
  if (vlDialogs::vlSelectDirectory(rtl::AnsiToWide(SPrivateDirCaption), u"", directory))
    Database().SetPrivateDir(rtl::WideToAnsi(directory));
}

// ===== Enumeration value set and batch move editors =====

int TQlnEnumSetEditor::GetVerbCount() { return gui::TComponentEditor::GetVerbCount() + vCount; }

std::string TQlnEnumSetEditor::GetVerb(int index) {
  const int base = gui::TComponentEditor::GetVerbCount();
  return index < base ? gui::TComponentEditor::GetVerb(index) : OwnVerb(index - base, {"-", SAboutVerb});
}

void TQlnEnumSetEditor::ExecuteVerb(int index) {
  RunVerb(Designer(), [&] {
    const int base = gui::TComponentEditor::GetVerbCount();
    if (index < base) return gui::TComponentEditor::ExecuteVerb(index);
    // The separator needs no branch: it does nothing here.
    if (index - base == vAbout) AboutQuillonDlg::AboutQuillonDialog();
  });
}

int TQlnBatchMoveEditor::GetVerbCount() { return gui::TComponentEditor::GetVerbCount() + vCount; }

std::string TQlnBatchMoveEditor::GetVerb(int index) {
  const int base = gui::TComponentEditor::GetVerbCount();
  return index < base ? gui::TComponentEditor::GetVerb(index) : OwnVerb(index - base, {SAboutVerb});
}

void TQlnBatchMoveEditor::ExecuteVerb(int index) {
  RunVerb(Designer(), [&] {
    const int base = gui::TComponentEditor::GetVerbCount();
    if (index < base) return gui::TComponentEditor::ExecuteVerb(index);
    // vAbout is 0 in this editor, so the index equal to the base count is already the About verb.
    if (index - base == vAbout) AboutQuillonDlg::AboutQuillonDialog();
  });
}

}  // namespace QlnTableEditor
