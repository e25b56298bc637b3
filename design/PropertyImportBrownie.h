// The table import wizard: makes a new Quillon table from one of the
// framework's table components (data::TTable) on the same form or data
// module - its columns, its indexes and all its records.
//
// Three pages without tabs: 1 the source (the TTable components of the
// target's owner; a closed one is listed as "<Name> -> not active" and
// cannot be chosen), 2 the database and table name (the table assistant,
// embedded), 3 start. Start runs the import: a second table component of
// the source's class reads the rows; the target's definitions are made from
// the source's (column names made valid: see ColumnNameFromFieldName),
// the table is created at level 3, the indexes copied (a failing index is
// left out and the next one follows), and the records moved by a batch
// move through mapping lines "<column>=<source field>". Two progress bars
// follow table creation and data import.
//
// Calling order: create (no owner), SetTable, ShowModal, free. The modal
// result is mrOk after an import, mrCancel otherwise.
//
// Decisions the wizard keeps:
// - An import that fails leaves no half-made table: a table this run
//   created is closed and deleted again before the message is shown; when
//   it cannot be deleted the message says which table was left and why.
//   A table that existed before the run is never deleted.
// - The 1500 ms pause after a successful import (for the user to see the
//   full progress bars) can be set by the caller (tests set 0).
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <memory>
#include <string>

#include "CreateTableDlg.h"
#include "QlnBatchMove.h"
#include "QlnTable.h"
#include "platform/data/DbTables.h"
#include "platform/gui/Forms.h"

namespace PropertyImportBrownie {

inline constexpr const char* SNotActive = " -> not active";

// The column name made from a source field name: blanks around removed; a
// first character that may not begin a name becomes "_", each further one
// that may not stand in a name "_"; trailing "_" removed, then blanks
// around once more. "Order No" -> "Order_No", "Total%" -> "Total", "1st" ->
// "_st".
std::string ColumnNameFromFieldName(const std::string& fieldName);

// The pages in their order.
enum TPage : int { pgSource = 0, pgTable = 1, pgStart = 2 };

class TPropertyImportBrownieForm : public gui::Form {
 public:
  // Caption "Import Table"; the batch move and the embedded assistant
  // (new-table mode, OK and Cancel hidden) are made here.
  explicit TPropertyImportBrownieForm(QWidget* owner = nullptr);
  // Opens the chosen source table again.
  ~TPropertyImportBrownieForm() override;

  // --- controls
  QStackedWidget* PageControl;  // the pages of TPage
  QWidget* SourcePage;
  QWidget* TablePage;
  QWidget* StartPage;
  QListWidget* TableList;       // "Available BDE Table Components"
  QProgressBar* ProgressBar1;   // table creation
  QProgressBar* ProgressBar2;   // data import
  QPushButton* PrevBtn;         // "< &Previous"
  QPushButton* NextBtn;         // "&Next >", "Start" on page 3
  QPushButton* CancelBtn;       // "Cancel", mrCancel
  CreateTableDlg::TTableAssistantDlg* Assistant;

  // Stores the target (not owned), closes it when open, makes it the batch
  // move's table side and presets the assistant from it.
  void SetTable(QlnDataSet::TQlnTable* table);
  QlnDataSet::TQlnTable* Table() const { return table_; }
  // The chosen source (nullptr until page 1 is left with a selection).
  data::TTable* SourceTable() const { return sourceTable_; }
  QlnBatchMove::TQlnBatchMove& BatchMove() { return *batchMove_; }
  // The pause after a successful import, in milliseconds (1500 by default).
  void SetFinishDelay(int milliseconds) { finishDelay_ = milliseconds; }

  // --- handlers
  void PrevBtnClick();
  // Next on pages 1 and 2, Start on page 3.
  void NextBtnClick();
  void TableListClick();
  // The button states of the current page.
  void RefreshButtons();

 protected:
  // Page 1, the source list filled, the buttons refreshed.
  void showEvent(QShowEvent* event) override;

 private:
  void FillSourceList();
  // Leaving the current page (either direction); false when the
  // assistant's close check on page 2 did not pass.
  [[nodiscard]] bool LeavePage();
  // Shows page (the assistant with the table page), the buttons refreshed.
  void ShowPage(int page);
  void Start();
  void Import();
  void CopyIndexes(data::TTable& copy);
  // The target table made by this run, closed and deleted again; answers
  // what is left to tell the user ("" when nothing is left).
  std::string RemoveCreatedTable();
  void ReopenSource();

  QlnDataSet::TQlnTable* table_ = nullptr;
  data::TTable* sourceTable_ = nullptr;
  std::unique_ptr<QlnBatchMove::TQlnBatchMove> batchMove_;
  bool createdTable_ = false;
  int finishDelay_ = 1500;
};

}  // namespace PropertyImportBrownie
