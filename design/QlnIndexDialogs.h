// The index dialogs: the index manager over the indexes of an open table
// component, and the definition dialog of one index.
//
// TIndexManagerFrm ("Index Management") lists the table's indexes (name,
// description, state) and creates, edits, deletes and rebuilds them, all
// through the table component (AddIndex, DeleteIndex, UpdateIndex,
// LockTable/UnlockTable). Only user indexes (whose name, in lower case,
// contains ".ind") can be edited or deleted; the table's automatic indexes
// are refused with their messages. Deleting takes a total lock of the
// table around the deletion and gives it back whether or not the deletion
// succeeded. Editing replaces an index under its own name: the old index
// goes first (its file name is the new one's), and when the new definition
// fails the old one is built again from what was read of it (with its
// prefix lengths), so the table never ends without the index it had.
// Errors are shown in message boxes through the dialog service; nothing
// leaves the event loop.
//
// TIndexDefinition ("Define Index") collects one definition: the index
// name, unique or not, and either a list of columns (with prefix lengths
// for string columns and a direction each) or an expression. Index names
// follow the table component's index-file rule (IndexFileName): "Orders"
// and "Orders.ind" name one file. A new index may not take the name of an
// index the table has (the engine's own list of the table's indexes, so a
// single-file database is asked as well). The expression takes at most
// MaxExpressionLength characters, as many as the engine accepts.
//
// Field texts: the entries joined by ";", each as the column name or as
// "<name>:<length>" when only the first length characters are indexed;
// the descending text holds the descending entries in the same form.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "QlnTable.h"
#include "platform/gui/Forms.h"

namespace QlnIndexDialogs {

// The engine takes expressions of up to 39 characters.
inline constexpr int MaxExpressionLength = 39;
// The length spin edit: at most two digits.
inline constexpr int MaxPrefixLength = 99;

inline constexpr const char* SIndexFileExists = "Index file already exists";
inline constexpr const char* SAutomaticIndexNotModifiable = "Automatic index cannot be modified";
inline constexpr const char* SAutomaticIndexNotDeletable =
    "To delete this automatic index you have to restructure the table";
inline constexpr const char* SCannotDeleteIndex = "Cannot delete index: %s";
inline constexpr const char* SCannotRefreshIndex = "Cannot refresh index: %s";
inline constexpr const char* SConfirmDeleteIndex = "You are going to delete index: %s\r\nAre you sure?";
inline constexpr const char* SReady = "Ready";

// One column of a column index.
struct IndexDescription {
  std::string Name;
  int32_t Length = 0;  // leading characters indexed; 0: the whole column
  bool Ascending = true;
};

// True for a user index: the name, in lower case, contains ".ind".
bool IsUserIndex(const std::string& indexName);
// The parts of an index's field text: split at ";" (or, without one, at
// ","), trimmed, a leading "-" removed.
std::vector<std::string> SplitIndexFields(const std::string& fields);
// "Name:10" -> Name and 10 (a length up to the largest column size);
// without a valid length, the part and 0.
IndexDescription ParseIndexPart(const std::string& part);

class TIndexDefinition : public gui::Form {
 public:
  explicit TIndexDefinition(QWidget* owner = nullptr);

  // Binds the dialog to table (not owned) and fills the available columns.
  void SetTable(QlnDataSet::TQlnTable* table);
  // Loads index indexName of the table for editing (nothing when the table
  // has no such index).
  void ModifyIndex(const std::string& indexName);
  // Mode 0: the field text; mode 1: the descending-field text.
  std::string GetIndexFields(int mode) const;
  // The expression; empty for a column index.
  std::string GetCalcIndexDescription() const;
  bool IsCalculatedIndex() const;
  // True when the definition differs from the loaded one (always for a new
  // index).
  bool CheckIndexDefinitionModified() const;
  // The options for AddIndex: ixUnique, ixExpression.
  uint32_t Options() const;
  // Taken over with OK.
  bool Unique() const { return unique_; }
  const std::string& IndexName() const { return indexName_; }
  const std::vector<IndexDescription>& Entries() const { return entries_; }

  // --- what the buttons and lists do
  void AddField();     // the selected available column into the index
  void RemoveField();  // the selected entry back to the available list
  void ClearFields();
  void MoveEntry(int delta);
  void SelectEntry(int row);
  void SetEntryLength(int length);
  void SetEntryAscending(bool ascending);
  // Re-evaluates the OK button and the file warning.
  void UpdateOkButton();

  QTabWidget* PageControl;      // "PageControl": General, Hierarchical, Calculated
  QLineEdit* IndexNameEdit;     // "IndexNameEdit"
  QLabel* FileExistsLabel;      // "FileExistsLabel"
  QRadioButton* HierarchicalButton;  // "HierarchicalButton"
  QRadioButton* CalculatedButton;    // "CalculatedButton"
  QCheckBox* UniqueBox;         // "UniqueBox"
  QListWidget* AvailableList;   // "AvailableList"
  QListWidget* IndexFieldsList;  // "IndexFieldsList"
  QPushButton* AddFieldButton;     // "AddFieldButton"
  QPushButton* RemoveFieldButton;  // "RemoveFieldButton"
  QPushButton* ClearButton;        // "ClearButton"
  QPushButton* UpButton;           // "UpButton"
  QPushButton* DownButton;         // "DownButton"
  QSpinBox* LengthEdit;            // "LengthEdit"
  QRadioButton* AscendingButton;   // "AscendingButton"
  QRadioButton* DescendingButton;  // "DescendingButton"
  QLabel* ExplanationLabel;        // "ExplanationLabel"
  QLineEdit* ExpressionEdit;       // "ExpressionEdit"
  QPushButton* OkButton;           // "OkButton"
  QPushButton* CancelButton;       // "CancelButton"

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ShowTypePage();
  void FillIndexFieldsList(int selected);
  bool IndexFileExists(const std::string& name) const;
  bool IsStringColumn(const std::string& name) const;

  QlnDataSet::TQlnTable* table_ = nullptr;
  std::vector<IndexDescription> entries_;
  bool modify_ = false;
  bool unique_ = false;
  std::string indexName_;
  uint32_t loadedOptions_ = 0;
  std::string loadedExpression_;
  std::string loadedFields_;
  std::string loadedDescFields_;
  bool showingEntry_ = false;
};

class TIndexManagerFrm : public gui::Form {
 public:
  explicit TIndexManagerFrm(QWidget* owner = nullptr);

  // Binds the manager to an open table (not owned) and reads its indexes.
  void SetTable(QlnDataSet::TQlnTable* table);
  void ReadIndexDefinitions();

  // The actions (each disables the window while it runs).
  void NewIndex();
  void EditIndex();
  void DeleteIndex();
  void RepairIndex();
  void RepairAll();
  // The table's progress while the manager works: the bar follows the
  // percent, and waiting events are processed (not the user's input).
  void Progress(uint8_t percent);

  QTreeWidget* IndexList;        // "IndexList": Name, Description, State
  QPushButton* NewButton;        // "NewButton"
  QPushButton* EditButton;       // "EditButton"
  QPushButton* DeleteButton;     // "DeleteButton"
  QPushButton* RepairButton;     // "RepairButton"
  QPushButton* RepairAllButton;  // "RepairAllButton"
  QStatusBar* StatusBar;         // "StatusBar"
  QLabel* StatusPanel;           // "StatusPanel": the first panel
  QProgressBar* ProgressBar;     // "ProgressBar": in the second panel

 private:
  std::string SelectedName() const;
  void SelectRow(int row);
  // The selected index when it is a user index; otherwise shows refusal
  // (for an automatic index) and answers "".
  std::string SelectedUserIndex(const char* refusal) const;
  // Adds index name as the dialog defines it; answers false after showing
  // the failure.
  [[nodiscard]] bool AddIndexFrom(const TIndexDefinition& dialog, const std::string& name);
  // Deletes index name under a total lock; false after showing the failure.
  [[nodiscard]] bool DeleteUnderLock(const std::string& name);
  [[nodiscard]] bool Repair(const std::string& name);
  template <class Action>
  void Disabled(Action action);

  QlnDataSet::TQlnTable* table_ = nullptr;
};

}  // namespace QlnIndexDialogs
