// The table designer: edits the column list and the table settings of one
// table component, then creates the table file or restructures the
// existing table, and the report of the changes the user confirms first.
//
// TQlnTableDesigner ("Quillon Table Designer") keeps the edited columns in
// a working table component of its own (never connected) and the edited
// settings in a TQlnTableProperties; the column and table panels
// (QlnTableProperties.h) edit them. A column's source column number (the
// stored column it was read from, 0 for a new one) pairs it with the
// stored column through renaming, moving and a change of type.
//
// The list and the working definitions are kept in one order: a row
// stands for the definition at its position, so that a selected row
// always edits its own column. Two columns of one name are refused when a
// name is committed and again before the table is changed.
//
// Every action that reads the panels first commits what the user typed
// and did not yet commit (CommitPendingEdits); a value the panel refuses
// stops the action with the panel's message.
//
// Execute changes the table component only while it applies the change:
// level, password, encryption key, language driver and field definitions
// are taken from the designer, and when the engine refuses the change all
// of them are given back as they were. A table in use is reported with
// the viewer's own way out (closing the table in the other program).
//
// TTableStructureDifferenceDlg ("Modifications of Table Structure") shows
// the report lines; FormatDifferences makes them.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QlnTable.h"
#include "QlnTableProperties.h"
#include "platform/gui/Forms.h"

namespace QlnTableDesigner {

using QlnTableProperties::EQlnTableDesigner;

inline constexpr const char* SDesignerCaption = "Quillon Table Designer";
inline constexpr const char* SAlterStructure = "Alter Structure";
inline constexpr const char* SRestructuring = "Restructuring";
inline constexpr const char* SMissingLinkedTable = "Must define table name for linked table.";
inline constexpr const char* SAskAutoIncColumn =
    "A table without an auto increment field cannot use the automatic linking features of Quillon and cannot be "
    "connected to another table by link or relation field. Add auto increment column?";
// Follows the engine's message of a table that cannot be opened.
inline constexpr const char* STableInUse =
    "The table might be open in another program (the viewer, the development environment or an application). "
    "Close it there and try again.";
inline constexpr const char* SInvalidAutoIncIndication =
    "The property Indication of the dtAutoInc column contains an invalid value. Please select the dtAutoInc column "
    "and replace the value with a valid index definition or choose one column of the table wich covers the most "
    "expected sorting order";
inline constexpr const char* SDuplicateColumnName = "The column name \"%s\" is used more than once.";
inline constexpr const char* SNoChanges = "No changes to table structure";
inline constexpr const char* SReorganizeOnly = "Table and indexes will only be reorganized.";

// The interface codes Execute answers in its own words.
inline constexpr int16_t ErrCannotOpenTable = -1;
inline constexpr int16_t ErrInvalidIndexDefinition = -18;

// The settings of a table as the report compares them.
struct TTableSettings {
  int32_t TableLevel = 3;
  std::string Password;
  uint32_t Key = 0;
};

// The report lines for the stored definitions and settings against the
// edited ones: per stored column i (paired by source column number) that
// is gone "%3d\t<name>\tdeleted.", or changed "%3d\t<name>\t<what>." by
// QlnCompareFieldDefs (extended, truncated, different data type, Nullable
// property altered, Connection altered, Selection altered, renamed,
// Indication of the Record ID altered, Unique property of the Record ID
// altered); per new column "\t<name>\tnew."; then a changed level,
// password (case ignored) or key, numbered with the line count plus 1;
// without any line SNoChanges and SReorganizeOnly.
std::vector<std::string> FormatDifferences(QlnDataSet::TQlnFieldDefs& stored, QlnDataSet::TQlnFieldDefs& edited,
                                           const TTableSettings& storedSettings,
                                           const TTableSettings& editedSettings);

class TTableStructureDifferenceDlg : public gui::Form {
 public:
  explicit TTableStructureDifferenceDlg(QWidget* owner = nullptr);

  void SetLines(const std::vector<std::string>& lines);

  QLabel* InfoLabel;          // "InfoLabel"
  QPlainTextEdit* Memo;       // "Memo": read-only, no word wrap
  QPushButton* OkButton;      // "OkButton"
  QPushButton* CancelButton;  // "CancelButton"
};

class TQlnTableDesigner : public gui::Form {
 public:
  // table: the component designed (not owned). Reads its settings and
  // columns (a connected database component is asked for its location).
  TQlnTableDesigner(QWidget* owner, QlnDataSet::TQlnTable* table);
  ~TQlnTableDesigner() override;

  // True: a new table (the table's and the working definitions cleared,
  // the name counter 0, OK disabled until a column exists). A table of
  // that name that exists already is replaced on OK, its records, index,
  // memo and relation files with it (the callers asked "Table already
  // exists, overwrite?" before); Cancel leaves it as it is.
  void SetNewTable(bool value);
  bool NewTable() const { return newTable_; }

  // OK: validates, reports the differences and creates or restructures
  // the table; true when the designer may close.
  [[nodiscard]] bool Execute();
  // Fills and shows the report of stored against the working definitions;
  // true when the user confirms it.
  [[nodiscard]] bool ShowDifferences(QlnDataSet::TQlnFieldDefs& stored);
  // The table's progress while it is restructured.
  void SetProgress(data::TComponent* sender, uint8_t percent, bool& abort);

  // --- the column list
  // Appends a string column (an empty name: CalcNewColumnName) and selects it.
  void AddColumn(const std::string& name);
  void AddAutoIncColumn();
  void DeleteSelectedColumn();
  // Moves the selected column by delta places when it stays in the list.
  void MoveColumn(int delta);
  void ExchangeColumn(int from, int to);
  void RenumberColumns();
  // Rebuilds the list from the working definitions.
  void AdjustListView();
  std::string CalcNewColumnName();
  std::string GetDefaultRecordIdName() const;
  std::string GetDefaultIndication() const;
  // The working definition of row (its position); nullptr when none.
  QlnDataSet::TQlnFieldDef* GetFieldDef(int row) const;
  // Shows the selected row's definition in the column panel.
  void UpdateColumnDefEditor();
  bool CheckLinkFields() const;
  bool CheckAutoIncColumn() const;
  // Commits both panels' pending edits; false after a refused value.
  [[nodiscard]] bool CommitPanels();

  int32_t NameCounter() const { return nameCounter_; }
  QlnDataSet::TQlnTable& WorkingTable() { return *workingTable_; }
  QlnTableProperties::TQlnTableProperties& TableProperties() { return properties_; }

  // --- controls
  QTreeWidget* ListView;             // "ListView": #, Column Name, Data Type
  QPushButton* AddButton;            // "AddButton"
  QPushButton* DeleteButton;         // "DeleteButton"
  QPushButton* UpButton;             // "UpButton"
  QPushButton* DownButton;           // "DownButton"
  QTabWidget* PageControl;           // "PageControl": Columns, Table
  QlnTableProperties::TColumnPropertyEditor* ColumnEditor;
  QlnTableProperties::TTablePropertyEditor* TableEditor;
  QPushButton* OkButton;             // "OkButton"
  QPushButton* CancelButton;         // "CancelButton"
  QStatusBar* StatusBar;             // "StatusBar"
  QLabel* StatusPanel;               // "StatusPanel"
  QProgressBar* ProgressBar;         // "ProgressBar"

 protected:
  void done(int result) override;

 private:
  int SelectedRow() const;
  void SelectRow(int row);
  void SetRow(int row, const QlnDataSet::TQlnFieldDef& def);
  void ColumnPropertyEditorChangeValue();
  // Both panels committed, then the page switched away and back.
  [[nodiscard]] bool CommitBeforeAction();
  // The first name used by two working columns, "" when none.
  std::string DuplicateColumnName() const;
  void Apply();
  // Makes the new table in place of the existing one of its name: made
  // beside it first ("~" before the file name), so that a table that
  // cannot be made leaves the old one as it was; then the old one is
  // deleted and the new one takes its name.
  void ReplaceTable();

  QlnDataSet::TQlnTable* table_;
  std::unique_ptr<QlnDataSet::TQlnTable> workingTable_;
  QlnTableProperties::TQlnTableProperties properties_;
  bool newTable_ = false;
  int32_t nameCounter_ = 0;
  bool executing_ = false;
};

}  // namespace QlnTableDesigner
