// The datasets' short ways to a batch move: saving a dataset into a file and
// moving another dataset's records into a table. They live with the batch
// move, which sees the datasets; the dataset unit only declares them.
#include "QlnBatchMove.h"
#include "QlnTable.h"

namespace QlnDataSet {

int32_t TQlnDataSet::SaveToFile(const std::string& fileName, TQlnTableFormat format) {
  // Outlives the move: a dataset its OnProgress freed goes after it.
  TQlnBusyScope operation(nullptr);
  QlnBatchMove::TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(this);
  move.SetFileName(fileName);
  move.SetFileType(format);
  move.SetDirection(QlnBatchMove::TBatchMoveDirection::bmdExport);
  move.SetMode(TQlnBatchMode::tbmCopy);
  // Delimited text as people exchange it: commas, double quotes, a header.
  move.SetSeparator(',');
  move.SetQuote('"');
  move.SetColumnNames(true);
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}

int32_t TQlnTable::BatchMove(data::TDataSet* source, TQlnBatchMode mode) {
  // Outlives the move: a table its OnProgress freed goes after it.
  TQlnBusyScope operation(nullptr);
  QlnBatchMove::TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(this);
  move.SetDataSet(source);
  move.SetDirection(QlnBatchMove::TBatchMoveDirection::bmdImport);
  move.SetMode(mode);
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}

}  // namespace QlnDataSet
