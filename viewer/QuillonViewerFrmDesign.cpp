// The viewer's actions that open the table designer and the index manager:
// Alter Table and Indexes, and the designer that New Table opens.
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
  AlterTableAct = MakeAction("AlterTableAct", "&Alter Table...", [this] { AlterTableExecute(); });
  IndexManagerAct = MakeAction("IndexManagerAct", "&Indexes...", [this] { IndexManagerExecute(); });

  // The designer's actions head the Table menu.
  QAction* first = TableMenu->actions().isEmpty() ? nullptr : TableMenu->actions().first();
  TableMenu->insertActions(first, {AlterTableAct, IndexManagerAct});
  NewTableDesigner = [this](QlnDataSet::TQlnTable& table) {
    QlnTableDesigner::TQlnTableDesigner designer(this, &table);
    designer.SetNewTable(true);
    return designer.ShowModal() == gui::mrOk;
  };

  // Enabling: on an open table.
  auto rules = ActionList->OnUpdate;
  ActionList->OnUpdate = [this, rules] {
    if (rules) rules();
    AlterTableAct->setEnabled(mode_ == TViewerMode::Table);
    IndexManagerAct->setEnabled(mode_ == TViewerMode::Table);
  };
  ActionList->UpdateActions();
}

void TQuillonViewerFrm::AlterTableExecute() {
  QlnTableDesigner::TQlnTableDesigner designer(this, UserQlnTable.get());
  if (designer.ShowModal() != gui::mrOk) return;
  CloseAll();
  OpenMode(TViewerMode::Table);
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
          // A table that cannot be opened again shows nothing.
          gui::ShowException(std::current_exception());
          form.CloseAll();
          form.OpenMode(TViewerMode::None);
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
