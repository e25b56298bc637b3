// The viewer's actions that open the table designer and the index manager:
// New Table, Alter Table and Indexes.
#include <QMenu>
#include <QMenuBar>
#include <exception>

#include "CreateTableDlg.h"
#include "QlnIndexDialogs.h"
#include "QlnTableDesigner.h"
#include "QuillonViewerFrm.h"
#include "platform/gui/Application.h"
#include "platform/vlShared.h"

namespace QuillonViewerFrm {

void TQuillonViewerFrm::CreateDesignActions() {
  auto make = [this](const char* name, const char* caption, void (TQuillonViewerFrm::*execute)()) {
    auto* action = new gui::Action(*ActionList, QString::fromLatin1(name), QString::fromLatin1(caption));
    action->OnExecute = [this, execute] { Handle([this, execute] { (this->*execute)(); }); };
    return action;
  };
  NewTableAct = make("NewTableAct", "&Table...", &TQuillonViewerFrm::NewTableExecute);
  AlterTableAct = make("AlterTableAct", "&Alter Table...", &TQuillonViewerFrm::AlterTableExecute);
  IndexManagerAct = make("IndexManagerAct", "&Indexes...", &TQuillonViewerFrm::IndexManagerExecute);

  // The designer's actions head the Table menu; New Table is in the
  // DataSet menu's New submenu.
  QAction* first = TableMenu->actions().isEmpty() ? nullptr : TableMenu->actions().first();
  TableMenu->insertActions(first, {AlterTableAct, IndexManagerAct});
  auto* dataSetMenu = menuBar()->findChild<QMenu*>(QStringLiteral("DataSetMenu"));
  auto* newMenu = menuBar()->findChild<QMenu*>(QStringLiteral("NewMenu"));
  if (newMenu == nullptr && dataSetMenu != nullptr) {
    newMenu = new QMenu(QStringLiteral("&New"), dataSetMenu);
    newMenu->setObjectName(QStringLiteral("NewMenu"));
    QAction* before = dataSetMenu->actions().isEmpty() ? nullptr : dataSetMenu->actions().first();
    dataSetMenu->insertMenu(before, newMenu);
  }
  if (newMenu != nullptr) {
    QAction* before = newMenu->actions().isEmpty() ? nullptr : newMenu->actions().first();
    newMenu->insertAction(before, NewTableAct);
  }

  // Enabling: New Table always, the others on an open table.
  auto rules = ActionList->OnUpdate;
  ActionList->OnUpdate = [this, rules] {
    if (rules) rules();
    NewTableAct->setEnabled(true);
    AlterTableAct->setEnabled(mode_ == 2);
    IndexManagerAct->setEnabled(mode_ == 2);
  };
  ActionList->UpdateActions();
}

void TQuillonViewerFrm::NewTableExecute() {
  CreateTableDlg::TTableAssistantDlg assistant(this);
  assistant.SetDialogType(CreateTableDlg::TTableDialogType::dtNewTable);
  assistant.SetQlnTable(UserQlnTable.get());
  assistant.HideDatabasePanel();
  assistant.ShowLocationButton();
  if (assistant.ShowModal() != gui::mrOk || assistant.ResultDatabase() == nullptr) return;
  const std::string name = assistant.ResultTableName();
  std::string location = assistant.ResultDatabase()->Location();
  std::string tableName = name;
  if (vlUtils::vlIsAbsolutePath(name) || !vlUtils::ExtractFilePath(name).empty()) {
    const std::string path =
        vlUtils::vlIsAbsolutePath(name) ? name : vlUtils::MakeAbsolutePath(location, name);
    location = vlUtils::ExtractFilePath(path);
    tableName = vlUtils::ExtractFileName(path);
  }
  ChangeLocation(location);
  UserQlnTable->SetTableName(tableName);
  UserQlnTable->SetTableLevel(3);
  UserQlnTable->FieldDefsQln().Clear();
  // The indexes of the table shown before are no part of the new one.
  UserQlnTable->IndexDefs().Clear();
  QlnTableDesigner::TQlnTableDesigner designer(this, UserQlnTable.get());
  designer.SetNewTable(true);
  // A failed open shows its message and leaves mode 0.
  if (designer.ShowModal() == gui::mrOk) OpenMode(2);
}

void TQuillonViewerFrm::AlterTableExecute() {
  QlnTableDesigner::TQlnTableDesigner designer(this, UserQlnTable.get());
  if (designer.ShowModal() != gui::mrOk) return;
  CloseAll();
  OpenMode(2);
}

void TQuillonViewerFrm::IndexManagerExecute() {
  // The table is opened again whatever the manager did, so that the sort
  // box lists the indexes it has now.
  struct TReopen {
    TQuillonViewerFrm& form;
    ~TReopen() {
      gui::Guard([this] {
        form.UserQlnTable->Close();
        try {
          form.UserQlnTable->Open();
        } catch (...) {
          // A table that cannot be opened again leaves mode 0.
          gui::ShowException(std::current_exception());
          form.CloseAll();
          form.OpenMode(0);
        }
        form.RefreshStatusBar();
      });
    }
  } reopen{*this};
  QlnIndexDialogs::TIndexManagerFrm manager(this);
  manager.SetTable(UserQlnTable.get());
  manager.ShowModal();
}

}  // namespace QuillonViewerFrm
