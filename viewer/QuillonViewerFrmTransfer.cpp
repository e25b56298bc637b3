// The main window's actions that move records between the open table and
// other files, and that build its full-text index.
#include "FxtBrownieForm.h"
#include "QlnBatchMoveWizard.h"
#include "QuillonViewerFrm.h"

namespace QuillonViewerFrm {

void TQuillonViewerFrm::CreateTransferActions() {
  TransferAct = MakeAction("TransferAct", "&Export/Import Records...", [this] { TransferExecute(); });
  FulltextIndexAct = MakeAction("FulltextIndexAct", "&Create Fulltext Index...", [this] { FulltextIndexExecute(); });
  // value(0) gives null for an empty menu, and inserting before null appends. The menu ends up as
  // index action, separator, earlier entries, separator, TransferAct.
  QAction* first = TableMenu->actions().value(0);
  TableMenu->insertAction(first, FulltextIndexAct);
  TableMenu->insertSeparator(first);
  TableMenu->addSeparator();
  TableMenu->addAction(TransferAct);
  // The earlier handler is captured by copy and called first, so the rules other actions installed
  // keep working.
  ActionList->OnUpdate = [this, update = ActionList->OnUpdate] {
    if (update) update();
    FulltextIndexAct->setEnabled(mode_ == TViewerMode::Table);
  };
}

void TQuillonViewerFrm::TransferExecute() {
  {
    // The inner block destroys the wizard before the table is closed and opened again, which
    // happens whatever its result.
    QlnBatchMoveWizard::TQlnBatchMoveWizardForm wizard(this);
    wizard.SetTableName(UserQlnTable->TableName());
    wizard.SetDatabaseName(UserQlnTable->DatabaseName());
    wizard.ShowModal();
  }
  UserQlnTable->Close();
  UserQlnTable->Open();
}

void TQuillonViewerFrm::FulltextIndexExecute() {
  FxtBrownieForm::TFxtBrownieForm wizard(this);
  wizard.SetTable(UserQlnTable.get());
  if (!wizard.Ready() || wizard.ShowModal() != gui::mrOk) return;
  // The keyword table is closed on its own, before CloseAll and the reopening that follow a
  // confirmed wizard.
  if (QlnDataSet::TQlnTable* keywords = UserQlnTable->FullTextTable()) keywords->Close();
  CloseAll();
  OpenMode(TViewerMode::Table);
}

}  // namespace QuillonViewerFrm
