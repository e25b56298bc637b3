// The main window's dialogs: open and new table through the table
// assistant, new database, the about box.
#include <QMenu>
#include <memory>

#include "CreateTableDlg.h"
#include "QlnDbDialogs.h"
#include "QuillonViewerFrm.h"
#include "platform/RtlFormat.h"
#include "platform/WinPaths.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"
#include "platform/vlShared.h"
#include "vlAboutDlg.h"

namespace QuillonViewerFrm {

// Runs before CreateDialogMenus and CreateQueryMenus, which place these actions in menus. One
// method serves both table actions, its flag choosing between a new and an existing table.
void TQuillonViewerFrm::CreateDialogActions() {
  NewTableAct = MakeAction("NewTableAct", "&Table...", [this] { TableAssistantExecute(true); });
  NewDatabaseAct = MakeAction("NewDatabaseAct", "Data&base...", [this] { NewDatabaseExecute(); });
  OpenTableAct = MakeAction("OpenTableAct", "&Table...", [this] { TableAssistantExecute(false); });
  InfoAct = MakeAction("InfoAct", "&Info...", [this] { InfoExecute(); });
}

// Needs the actions of CreateDialogActions. CreateQueryMenus then adds to NewMenu and OpenMenu and
// uses NewDatabaseAct as its insertion point, so this has to run before it.
void TQuillonViewerFrm::CreateDialogMenus(QMenu& dataSetMenu) {
  NewMenu = dataSetMenu.addMenu(QStringLiteral("&New"));
  NewMenu->setObjectName(QStringLiteral("NewMenu"));
  NewMenu->addAction(NewTableAct);
  NewMenu->addAction(NewDatabaseAct);
  OpenMenu = dataSetMenu.addMenu(QStringLiteral("&Open"));
  OpenMenu->setObjectName(QStringLiteral("OpenMenu"));
  OpenMenu->addAction(OpenTableAct);
}

void TQuillonViewerFrm::TableAssistantExecute(bool newTable) {
  using CreateTableDlg::TTableDialogType;
  auto assistant = std::make_unique<CreateTableDlg::TTableAssistantDlg>(this);
  assistant->SetDialogType(newTable ? TTableDialogType::dtNewTable : TTableDialogType::dtSelectTable);
  assistant->SetQlnTable(UserQlnTable.get());
  assistant->HideDatabasePanel();
  // A typed name with a directory part moves the viewer there (below).
  assistant->LetNamesChangeLocation();
  // Without a location there is nothing to choose from but a file.
  if (newTable || UserDatabase->Location().empty()) assistant->ShowLocationButton();
  // An accepted dialog without a database counts as cancelled, which also keeps the
  // ResultDatabase() call below from going through null.
  if (assistant->ShowModal() != gui::mrOk || assistant->ResultDatabase() == nullptr) return;

  const std::string name = assistant->ResultTableName();
  const std::string location = assistant->ResultDatabase()->Location();
  std::string table = name;
  // An absolute name overrides the chosen location: "/data/shop/Orders.dat" moves the viewer to
  // "/data/shop/" and leaves "Orders.dat" as the table name.
  if (vlUtils::vlIsAbsolutePath(name)) {
    ChangeLocation(vlUtils::ExtractFilePath(name));
    table = vlUtils::ExtractFileName(name);
  } else if (!vlUtils::ExtractFilePath(name).empty()) {
    // A relative directory part counts from the chosen location: "sub/Orders.dat" under
    // "/data/shop" becomes "/data/shop/sub/Orders.dat", so the viewer moves to "/data/shop/sub/"
    // and opens "Orders.dat".
    const std::string path = win::ExpandFileName(vlUtils::IncludeTrailingPathDelimiter(location) + name);
    ChangeLocation(vlUtils::ExtractFilePath(path));
    table = vlUtils::ExtractFileName(path);
  } else {
    ChangeLocation(location);
  }
  // Set only after the location has changed, since the name now holds no directory and has meaning
  // only together with that location.
  UserQlnTable->SetTableName(table);
  if (!newTable) {
    OpenMode(TViewerMode::Table);
    return;
  }
  // From here on the table is only a description for the designer: level, no fields, no indexes.
  UserQlnTable->SetTableLevel(3);
  UserQlnTable->FieldDefsQln().Clear();
  // Nothing of the table shown before goes into the new one.
  UserQlnTable->IndexDefs().Clear();
  // NewTableDesigner is set by CreateDesignActions and returns true when its designer was
  // confirmed. Without a designer, or after a cancel, no table is opened here.
  if (NewTableDesigner && NewTableDesigner(*UserQlnTable)) OpenMode(TViewerMode::Table);
}

// Nothing is closed until the dialog is confirmed, so a cancel leaves the current view as it was.
void TQuillonViewerFrm::NewDatabaseExecute() {
  auto dialog = std::make_unique<QlnDbDialogs::TCreateDBDialog>(this);
  if (dialog->ShowModal() != gui::mrOk) return;
  // The shown data is closed first because the same UserDatabase object is given another type and
  // location below.
  CloseAll();
  // Nothing is shown any more.
  OpenMode(TViewerMode::None);
  UserDatabase->SetDatabaseType(dialog->IsSingleFile() ? QlnDataSet::TQlnDatabaseType::dbtSingleFile
                                                       : QlnDataSet::TQlnDatabaseType::dbtDirectory);
  const std::string text = dialog->Location();
  // A bare name is placed in the current directory: "shop.qlnd" with "/data" current gives
  // "/data/shop.qlnd". Text with a directory part is used as typed.
  UserDatabase->SetLocation(vlUtils::ExtractFilePath(text).empty()
                                ? win::ExpandFileName(vlUtils::IncludeTrailingPathDelimiter(win::GetCurrentDirectory()) +
                                                      vlUtils::ExtractFileName(text))
                                : text);
  UserDatabase->CreateDatabase();
  gui::ShowMessage(QStringLiteral("New database created:\r\n") + gui::FromAnsi(UserDatabase->Location()));
}

void TQuillonViewerFrm::InfoExecute() {
  auto about = std::make_unique<vlAboutDlg::TAboutFrm>(this);
  about->VersionLabel->setText(gui::FromAnsi(rtl::Format("Engine Version: %d.%d.%d", {4, 0, 9})));
  about->ShowModal();
}

}  // namespace QuillonViewerFrm
