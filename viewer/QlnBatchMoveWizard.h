// The batch-move wizard: moves records between the viewer's current table
// and a delimited text file, a dBase table, an XML data packet (export
// only) or another engine table, in five pages over one batch-move
// component whose table is the wizard's own table component.
//
// Pages: "Data Source", "Text File Format", "Column Mapping", "Batch Move
// Mode", "Transfer". Only the first page's tab shows at start; UpdateState
// shows and hides the others from the direction, the source and the file
// type.
//
// The other data-access layer (ADO data sources given by an SQL statement)
// does not exist on this platform: AdoAvailable() is false, "ADO Data
// Source" and its controls stay disabled.
//
// Decisions this unit keeps:
// - Previews read only what they show: the text preview at most the first
//   kPreviewLines lines, each cut at kPreviewLineBytes bytes (one read of
//   their total); the source columns of a text file come from its first
//   record and those of a dBase table from its header, both read by the
//   engine's readers through the components (FileColumnNames).
// - No mapping line is dropped silently: a line whose target or source is
//   empty after trimming, and a source that is not one of the source's
//   columns, refuse the transfer with a message in the result memo.
// - "Transfer" is enabled only when a source and a target are set: the
//   wizard table is open and the file name is set (and, for import, the
//   file exists).
// - A failed transfer is reported in the result memo, never as a dialog.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "QlnBatchMove.h"
#include "QlnTable.h"
#include "platform/gui/Forms.h"

namespace QlnBatchMoveWizard {

inline constexpr int kPreviewLines = 10;
inline constexpr int kPreviewLineBytes = 1024;

inline constexpr const char* SSuccess = "The batch move completed successfully.";
inline constexpr const char* SRecordsTransfered = "%d records have been transfered.";
inline constexpr const char* SBatchMoveError = "An error occured during the batch move:";
inline constexpr const char* SImportFormatNotSupported = "Import-Format not supported";
inline constexpr const char* SPreviewNotAvailable = "Preview not available";
inline constexpr const char* STextFileCutted = "...<textfile cutted>...";
inline constexpr const char* SEmptyMapping = "Mapping line %d is empty.";
inline constexpr const char* SUnknownSource = "Mapping line %d: \"%s\" is no column of the source.";

// The pages in their order.
enum TPage : int { pgDataSource = 0, pgTextFormat = 1, pgMapping = 2, pgMode = 3, pgTransfer = 4 };

// Positions in the file type box.
enum TFileType : int { ftText = 0, ftDBase = 1, ftXml = 2, ftQuillon = 3 };

// The file type a file name's extension stands for (".dbf", ".xml", ".dat"
// without regard to case; anything else: text).
TFileType FileTypeOfName(const QString& fileName);

// The first lines of a text file as the preview shows them (at most
// kPreviewLines, each cut at kPreviewLineBytes bytes, empty lines left out;
// Windows-1252); more := the file holds more than was shown. False when the
// file cannot be opened.
[[nodiscard]] bool ReadPreviewLines(const QString& path, QStringList& lines, bool& more);

class TQlnBatchMoveWizardForm : public gui::Form {
 public:
  explicit TQlnBatchMoveWizardForm(QWidget* parent = nullptr);
  ~TQlnBatchMoveWizardForm() override;

  // Set by the main window before showing.
  void SetTableName(const std::string& tableName);
  void SetDatabaseName(const std::string& databaseName);
  static bool AdoAvailable() { return false; }

  // --- components and controls, named as their object names
  std::unique_ptr<QlnDataSet::TQlnTable> WizardTable;
  std::unique_ptr<QlnBatchMove::TQlnBatchMove> BatchMove;
  QTabWidget* PageControl;
  // page 1
  QRadioButton* ExportRadio;
  QRadioButton* ImportRadio;
  QRadioButton* FileRadio;
  QRadioButton* AdoRadio;
  QLineEdit* FileNameEdit;
  QPushButton* BrowseBtn;
  QComboBox* FileTypeBox;
  QPushButton* SelectSourceBtn;
  QLabel* SqlLabel;
  QPlainTextEdit* SqlMemo;
  QPushButton* SqlBuilderBtn;
  QLabel* ConnectedLabel;
  // page 2
  QPlainTextEdit* PreviewMemo;
  QRadioButton* CommaRadio;
  QRadioButton* SemicolonRadio;
  QRadioButton* CustomRadio;
  QLineEdit* CustomEdit;
  QRadioButton* HeaderYesRadio;
  QRadioButton* HeaderNoRadio;
  QComboBox* QuoteBox;
  QComboBox* CharsetBox;
  // page 3
  QListWidget* MappingList;
  QListWidget* SourceList;
  QPushButton* AssignAllBtn;    // "<<"
  QPushButton* AssignBtn;       // "<"
  QPushButton* UnassignBtn;     // ">"
  QPushButton* UnassignAllBtn;  // ">>"
  QRadioButton* ByNameRadio;
  QRadioButton* ByOrderRadio;
  QPushButton* AutoAssignBtn;
  // page 4
  QRadioButton* AppendRadio;
  QRadioButton* ReplaceRadio;
  QRadioButton* UpdateRadio;
  QRadioButton* AppendUpdateRadio;
  QRadioButton* DeleteRadio;
  QComboBox* IndexBox;
  QLineEdit* FilterEdit;
  QCheckBox* IgnoreCaseCheck;
  QCheckBox* PartialCheck;
  // page 5
  QProgressBar* ProgressBar;
  QPlainTextEdit* ResultMemo;
  // buttons
  QPushButton* CancelBtn;
  QPushButton* ContinueBtn;
  QPushButton* BackBtn;

  // The source's column names in source order.
  const std::vector<std::string>& SourceColumns() const { return sourceColumns_; }
  bool SourceValid() const;

  // --- handlers (the controls call them; tests may too)
  void UpdateState();
  // Copies the settings into the batch move and fills the column lists.
  void Refresh();
  // The import preview with separator and quote detection, then Refresh.
  void FormatChange();
  void SourceChanged();
  void FileNameChanged();
  void FileNameDone();
  void BrowseClick();
  void MappingPageShow();
  void AssignClick();
  void UnassignClick();
  void AssignAllClick();
  void UnassignAllClick();
  void AutoAssignClick();
  void ContinueClick();
  void BackClick();
  void Transfer();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The five pages and the button row, one function each, then the
  // handlers.
  void CreatePages();
  void CreateDataSourcePage();
  void CreateTextFormatPage();
  void CreateMappingPage();
  void CreateModePage();
  void CreateTransferPage();
  void CreateButtons(QBoxLayout* layout);
  void ConnectHandlers();
  // Separator, quote, header flag and character set into the batch move.
  void CopySettings();
  void ExportPreview();
  void AfterMappingChange();
  void FillIndexBox();
  // The next shown page in the direction of step (1 or -1); from itself
  // when there is none.
  int StepPage(int from, int step) const;
  void PageChanged(int index);
  bool Importing() const { return ImportRadio->isChecked(); }
  QString SeparatorText() const;
  // Builds the batch move's mappings; false (with the reason in the
  // result memo) when a line cannot be mapped.
  [[nodiscard]] bool BuildMappings();

  std::vector<std::string> sourceColumns_;
  bool updating_ = false;
  bool destroying_ = false;
};

}  // namespace QlnBatchMoveWizard
