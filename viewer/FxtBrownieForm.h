// The full-text index wizard: builds the full-text index of the viewer's
// open table, either into its existing keyword table or into a new keyword
// table with a new relation column.
//
// Pages (no tabs; the buttons navigate): 1 update or create (only when the
// table has a keyword table), 2 the new keyword table and relation column
// (only when creating), 3 the indexed columns, 4 frequency limit and
// stop-word file, 5 the build with two progress bars.
//
// Calling order: create, SetTable, read Ready, ShowModal when ready.
// The modal result is mrOk when an index was built.
//
// Decisions this unit keeps:
// - Nothing is left half done: when the relation column cannot be added
//   (lock, restructure) the new keyword table is deleted again; when the
//   build fails after a new keyword table and relation column were made,
//   both are taken back. A part that cannot be taken back is named in the
//   message shown.
// - The wait before closing after a build (CloseDelayMs) lets the user see
//   the finished bars; tests set it to 0.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <memory>
#include <string>

#include "QlnTable.h"
#include "platform/gui/Forms.h"

namespace FxtBrownieForm {

inline constexpr const char* SNoAutoInc = "Table must contain an AutoInc field to proceed";
inline constexpr const char* SNoTextField = "Table must contain at least one alphanumeric field to proceed";
inline constexpr const char* SLinked = "Die Tabelle ist bereits über das Feld %s mit der Volltexttabelle %s verknüpft.";
inline constexpr const char* SNoValidField = "Für die Volltexttabelle %s ist kein gültiges Feld vorhanden.";
inline constexpr const char* SFieldExists = "Field (%s) already exists";
inline constexpr const char* SKeywordTableLeft = "%s\nThe new keyword table %s could not be deleted again: %s";

// The pages in their order.
enum TPage : int { pgUpdateOrCreate = 0, pgKeywordTable = 1, pgColumns = 2, pgOptions = 3, pgBuild = 4 };

class TFxtBrownieForm : public gui::Form {
 public:
  explicit TFxtBrownieForm(QWidget* parent = nullptr);
  ~TFxtBrownieForm() override;

  // Prepares the pages for table (not owned; open) and sets Ready; shows
  // why when the table cannot have a full-text index.
  void SetTable(QlnDataSet::TQlnTable* table);
  bool Ready() const { return ready_; }
  int CloseDelayMs = 3000;

  // --- controls, named as their object names
  QStackedWidget* Pages;
  QLabel* InfoLabel;
  QRadioButton* UpdateRadio;
  QRadioButton* CreateRadio;
  QLineEdit* KeywordTableEdit;
  QLineEdit* RelationFieldEdit;
  QSpinBox* MaxLengthSpin;
  QListWidget* AvailableList;
  QListWidget* IndexedList;
  QPushButton* AllRightBtn;
  QPushButton* RightBtn;
  QPushButton* LeftBtn;
  QPushButton* AllLeftBtn;
  QSpinBox* FrequencySpin;
  QLineEdit* StopWordEdit;
  QPushButton* StopWordBtn;
  QProgressBar* UpdateBar;
  QProgressBar* IndexBar;
  QPushButton* HelpBtn;
  QPushButton* PrevBtn;
  QPushButton* NextBtn;
  QPushButton* CancelBtn;

  // --- working values
  bool CreateNew() const { return createNew_; }
  const std::string& KeywordTableName() const { return keywordTableName_; }
  const std::string& RelationFieldName() const { return relationFieldName_; }
  const std::string& IndexedFields() const { return indexedFields_; }

  // --- handlers (the controls call them; tests may too)
  void UpdateButtons();
  void NextClick();
  void PrevClick();
  void Finish();
  void RelationFieldDone();
  void StopWordClick();
  // Moves the selected entry (all: every entry) from one list to the other.
  void MoveColumns(QListWidget& from, QListWidget& to, bool all);

 private:
  void CreatePages();
  bool OnPath(int page) const;
  // The next page on the path in the direction of step (1 or -1); from
  // itself when there is none.
  int StepPage(int from, int step) const;
  void LeavePage(int page);
  // Makes the new keyword table; false after showing why it could not be made.
  [[nodiscard]] bool CreateKeywordTable();
  void LinkKeywordTable();
  // Takes back the keyword table and relation column this run made; what
  // cannot be taken back is appended to message.
  void TakeBack(std::string& message);

  QlnDataSet::TQlnTable* table_ = nullptr;
  std::unique_ptr<QlnDataSet::TQlnTable> keywordTable_;
  bool ready_ = false;
  bool createNew_ = false;
  bool hadKeywordTable_ = false;
  bool linked_ = false;
  bool indexPhase_ = false;
  std::string keywordTableName_;
  std::string relationFieldName_;
  // The relation column that links the table to its keyword table, "" when
  // none does.
  std::string existingRelationField_;
  int maxKeywordLength_ = 20;
  std::string indexedFields_;
  std::string stopWordFile_;
  int frequencyLimit_ = 1000;
};

}  // namespace FxtBrownieForm
