/*
 * Runs a five-page wizard that moves rows between WizardTable and a file, importing or exporting
 * through BatchMove. The controls hold the choices: UpdateState derives from them which tabs are
 * visible, and StepPage walks just the visible ones, so the visible tabs are the route. When the
 * source or its text format changes, FormatChange adjusts the format controls and Refresh copies
 * them into BatchMove and rebuilds the column lists. Assignments live as "target=source" text in
 * MappingList until BuildMappings turns them into column numbers. Transfer then sets up BatchMove,
 * executes it and writes the outcome to ResultMemo. The table names must be set before the form is
 * shown, because showing it opens the table.
 */
#include "QlnBatchMoveWizard.h"

#include <QButtonGroup>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "WizardControls.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Wizards.h"

namespace QlnBatchMoveWizard {

namespace {

using QlnBatchMove::TBatchMoveDirection;
using QlnDataSet::TQlnBatchMode;
using QlnDataSet::TQlnCharSet;
using QlnDataSet::TQlnTableFormat;

// Refresh writes this prefix in front of a column number and BuildMappings strips it to read the
// number back, so both depend on the same text and on the space that follows the number.
constexpr const char* kColumnPrefix = "Column #";

// Returns the label so that a caller can keep it, as CreateDataSourcePage does with SqlLabel to
// name and disable it later.
QLabel* AddLabel(QBoxLayout* layout, QWidget* parent, const char* text, bool heading = false) {
  QLabel* label = WizardControls::AddLabel(layout, parent, text);
  if (heading) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

// The explicit group decides which buttons exclude each other. Radio buttons with the same parent
// exclude each other by default, so the two questions on the first page would otherwise share a
// single answer.
QRadioButton* AddRadio(QLayout* layout, QWidget* parent, QButtonGroup* group, const char* name, const char* text) {
  auto* radio = new QRadioButton(QString::fromUtf8(text), parent);
  radio->setObjectName(QString::fromLatin1(name));
  group->addButton(radio);
  layout->addWidget(radio);
  return radio;
}

// The target of a mapping line (all of a line without "=").
QString LineTarget(const QString& line) {
  // The first "=" splits the line, so a target name cannot contain one, while a source may:
  // "A=B=C" has the target "A" and the source "B=C".
  const qsizetype at = line.indexOf(QLatin1Char('='));
  return (at < 0 ? line : line.left(at)).trimmed();
}

// The source of a mapping line; empty without "=".
QString LineSource(const QString& line) {
  // An empty result has two causes, a line without "=" and a line with nothing after it. Callers
  // that must tell them apart test for "=" themselves.
  const qsizetype at = line.indexOf(QLatin1Char('='));
  return at < 0 ? QString() : line.mid(at + 1).trimmed();
}

}  // namespace

// Picks the file type from the extension, ignoring case; a missing or unknown extension counts as
// text. The result is used directly as the row of FileTypeBox, so the values and the rows must
// stay in the same order.
TFileType FileTypeOfName(const QString& fileName) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  if (ext == QLatin1String("dbf")) return ftDBase;
  if (ext == QLatin1String("xml")) return ftXml;
  if (ext == QLatin1String("dat")) return ftQuillon;
  return ftText;
}

// Splits the start of the file into preview lines. False means that the file could not be opened;
// an empty file gives true with no lines. On success, more tells whether the file holds bytes
// after the last line taken.
bool ReadPreviewLines(const QString& path, QStringList& lines, bool& more) {
  lines.clear();
  more = false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  // Ten lines of the longest shown length with their line ends, read at
  // once: nothing beyond them is read.
  const qint64 budget = static_cast<qint64>(kPreviewLines) * (kPreviewLineBytes + 2);
  const QByteArray bytes = file.read(budget);
  qsizetype at = 0;
  int taken = 0;
  while (taken < kPreviewLines && at < bytes.size()) {
    qsizetype end = at;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    // A longer line is cut for display, but end still marks its real end, so the next line starts
    // in the right place.
    const QByteArray line = bytes.mid(at, std::min<qsizetype>(end - at, kPreviewLineBytes));
    ++taken;
    // A blank line is left out of the preview but has already been counted in taken, so a file
    // that starts with many blank lines can give a short or empty preview.
    if (!line.trimmed().isEmpty()) lines.append(gui::FromAnsi(std::string_view(line.constData(), line.size())));
    if (end == bytes.size()) {
      // The line goes on beyond what was read (or the file ends here).
      at = end;
      more = file.size() > at;
      return true;
    }
    // CR LF is skipped as one line end, a lone CR or LF as one byte. Treating CR LF as two ends
    // would count an extra blank line after each line.
    at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  // Reached when enough lines were taken or when the bytes read end with a line end. A file that
  // stops right after its last taken line has at equal to its size, so more stays false.
  more = file.size() > at;
  return true;
}

// Creates the table first, then the batch move that refers to it, and the pages last, because
// ConnectHandlers attaches the progress handler to BatchMove. The later tabs start hidden and
// appear when UpdateState finds a usable source.
TQlnBatchMoveWizardForm::TQlnBatchMoveWizardForm(QWidget* parent)
    : gui::Form(parent, QStringLiteral("QlnBatchMoveWizardForm")) {
  setWindowTitle(QStringLiteral("Quillon Batch Move Wizard"));
  WizardTable = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
  WizardTable->SetName("WizardTable");
  WizardTable->SetTableLevel(3);
  WizardTable->SetFilterType(QlnDataSet::TQlnFilterType::tftCondition);
  BatchMove = std::make_unique<QlnBatchMove::TQlnBatchMove>(nullptr);
  BatchMove->SetName("BatchMove");
  BatchMove->SetQlnTable(WizardTable.get());
  BatchMove->SetFileType(TQlnTableFormat::tffMyBase);
  CreatePages();
  for (int page = pgTextFormat; page <= pgTransfer; ++page) PageControl->setTabVisible(page, false);
}

// Sets destroying_ first, so that a page change arriving while the controls go down returns at
// once from PageChanged and UpdateState instead of using the freed table. BatchMove goes before
// WizardTable because it refers to it.
TQlnBatchMoveWizardForm::~TQlnBatchMoveWizardForm() {
  destroying_ = true;
  BatchMove.reset();
  WizardTable.reset();
}

// The order of these calls gives the tabs their indexes, which the pg constants must match. The
// handlers are connected last: the setChecked and addItems calls made while building would
// otherwise run handlers that use controls not yet created.
void TQlnBatchMoveWizardForm::CreatePages() {
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl);
  CreateDataSourcePage();
  CreateTextFormatPage();
  CreateMappingPage();
  CreateModePage();
  CreateTransferPage();
  CreateButtons(layout);
  resize(620, 480);
  ConnectHandlers();
}

// Builds the page for direction and file. The ADO controls are created too, although
// ConnectHandlers and UpdateState keep most of them disabled, so other code can use their pointers
// without null checks.
void TQlnBatchMoveWizardForm::CreateDataSourcePage() {
  auto* page1 = new QWidget;
  page1->setObjectName(QStringLiteral("DataSourcePage"));
  auto* l1 = new QVBoxLayout(page1);
  AddLabel(l1, page1, "I want to transfer rows (required)", true);
  auto* directions = new QButtonGroup(page1);
  ExportRadio = AddRadio(l1, page1, directions, "ExportRadio", "from the Quillon table to another file or table (export)");
  ImportRadio = AddRadio(l1, page1, directions, "ImportRadio", "from another file or table to the Quillon table (import)");
  ExportRadio->setChecked(true);
  AddLabel(l1, page1, "The other file or table is a (required)", true);
  auto* kinds = new QButtonGroup(page1);
  FileRadio = AddRadio(l1, page1, kinds, "FileRadio", "File (enter the file name now)");
  FileRadio->setChecked(true);
  auto* fileRow = new QGridLayout;
  fileRow->addWidget(new QLabel(QStringLiteral("File name"), page1), 0, 0);
  FileNameEdit = new QLineEdit(page1);
  FileNameEdit->setObjectName(QStringLiteral("FileNameEdit"));
  fileRow->addWidget(FileNameEdit, 0, 1);
  BrowseBtn = gui::NewNamedButton(page1, QStringLiteral("BrowseBtn"), QStringLiteral("..."));
  fileRow->addWidget(BrowseBtn, 0, 2);
  fileRow->addWidget(new QLabel(QStringLiteral("File type"), page1), 1, 0);
  FileTypeBox = new QComboBox(page1);
  FileTypeBox->setObjectName(QStringLiteral("FileTypeBox"));
  // The rows must follow the order of TFileType: their index is compared with its values, and
  // Transfer uses it to pick an entry of kFormats.
  FileTypeBox->addItems({QStringLiteral("Text file"), QStringLiteral("dBase table"), QStringLiteral("XML data packet"),
                         QStringLiteral("Quillon Table")});
  fileRow->addWidget(FileTypeBox, 1, 1);
  l1->addLayout(fileRow);
  AdoRadio = AddRadio(l1, page1, kinds, "AdoRadio", "ADO Data Source");
  // SourceChanged enables this again for an import when AdoAvailable says so; an export always
  // turns it off.
  AdoRadio->setEnabled(false);
  auto* adoRow = new QHBoxLayout;
  SelectSourceBtn = gui::NewNamedButton(page1, QStringLiteral("SelectSourceBtn"), QStringLiteral("Select Source..."));
  adoRow->addWidget(SelectSourceBtn);
  ConnectedLabel = new QLabel(QStringLiteral("[connected]"), page1);
  ConnectedLabel->setObjectName(QStringLiteral("ConnectedLabel"));
  adoRow->addWidget(ConnectedLabel);
  adoRow->addStretch();
  l1->addLayout(adoRow);
  SqlLabel = AddLabel(l1, page1, "Enter SQL Statement");
  SqlLabel->setObjectName(QStringLiteral("SqlLabel"));
  auto* sqlRow = new QHBoxLayout;
  SqlMemo = new QPlainTextEdit(page1);
  SqlMemo->setObjectName(QStringLiteral("SqlMemo"));
  SqlMemo->setMaximumHeight(60);
  sqlRow->addWidget(SqlMemo);
  SqlBuilderBtn = gui::NewNamedButton(page1, QStringLiteral("SqlBuilderBtn"), QStringLiteral("..."));
  sqlRow->addWidget(SqlBuilderBtn, 0, Qt::AlignTop);
  l1->addLayout(sqlRow);
  l1->addStretch();
  PageControl->addTab(page1, QStringLiteral("Data Source"));
}

// Builds the page for separator, header and quote. What is checked here is just a starting point
// for an import, since FormatChange sets separator and quote from the file's first lines.
void TQlnBatchMoveWizardForm::CreateTextFormatPage() {
  auto* page2 = new QWidget;
  page2->setObjectName(QStringLiteral("TextFormatPage"));
  auto* l2 = new QVBoxLayout(page2);
  AddLabel(l2, page2, "This is the text file you selected for data import", true);
  PreviewMemo = new QPlainTextEdit(page2);
  PreviewMemo->setObjectName(QStringLiteral("PreviewMemo"));
  PreviewMemo->setReadOnly(true);
  PreviewMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  l2->addWidget(PreviewMemo);
  AddLabel(l2, page2, "The field values in this file are separated by (required)", true);
  auto* sepRow = new QHBoxLayout;
  auto* separators = new QButtonGroup(page2);
  CommaRadio = AddRadio(sepRow, page2, separators, "CommaRadio", "Comma");
  SemicolonRadio = AddRadio(sepRow, page2, separators, "SemicolonRadio", "Semicolon");
  CustomRadio = AddRadio(sepRow, page2, separators, "CustomRadio", "Custom");
  SemicolonRadio->setChecked(true);
  CustomEdit = new QLineEdit(page2);
  CustomEdit->setObjectName(QStringLiteral("CustomEdit"));
  // BatchMove takes the separator as a single character, so more than one could not be used.
  CustomEdit->setMaxLength(1);
  CustomEdit->setMaximumWidth(40);
  // FormatChange shows the field while CustomRadio is checked and hides it otherwise.
  CustomEdit->setVisible(false);
  sepRow->addWidget(CustomEdit);
  sepRow->addStretch();
  l2->addLayout(sepRow);
  AddLabel(l2, page2, "The first record of this file holds the field names (required)", true);
  auto* headerRow = new QHBoxLayout;
  auto* headers = new QButtonGroup(page2);
  HeaderYesRadio = AddRadio(headerRow, page2, headers, "HeaderYesRadio", "Yes, that is true.");
  HeaderNoRadio = AddRadio(headerRow, page2, headers, "HeaderNoRadio", "No, its all data");
  HeaderYesRadio->setChecked(true);
  headerRow->addStretch();
  l2->addLayout(headerRow);
  auto* boxRow = new QHBoxLayout;
  boxRow->addWidget(new QLabel(QStringLiteral("Textindicator"), page2));
  QuoteBox = new QComboBox(page2);
  QuoteBox->setObjectName(QStringLiteral("QuoteBox"));
  // CopySettings, ExportPreview and FormatChange use the row numbers: 0 no quote, 1 single quote,
  // 2 double quote. Reordering the rows means changing all three.
  QuoteBox->addItems({QStringLiteral("None"), QStringLiteral("Singlequote"), QStringLiteral("Doublequote")});
  boxRow->addWidget(QuoteBox);
  boxRow->addWidget(new QLabel(QStringLiteral("Charset"), page2));
  CharsetBox = new QComboBox(page2);
  CharsetBox->setObjectName(QStringLiteral("CharsetBox"));
  CharsetBox->addItems({QStringLiteral("Ansi"), QStringLiteral("Oem")});
  CharsetBox->setEnabled(false);
  boxRow->addWidget(CharsetBox);
  boxRow->addStretch();
  l2->addLayout(boxRow);
  PageControl->addTab(page2, QStringLiteral("Text File Format"));
}

// Builds the page where target columns get their sources. A MappingList line is either "target" or
// "target=source", and an assigned source is taken out of SourceList until it is unassigned, so
// each entry can be used by one target at a time.
void TQlnBatchMoveWizardForm::CreateMappingPage() {
  auto* page3 = new QWidget;
  page3->setObjectName(QStringLiteral("MappingPage"));
  auto* l3 = new QVBoxLayout(page3);
  AddLabel(l3, page3,
           "On the left side the columns of the destination Quillon table are shown. Choose the columns of the "
           "source table and assign them to the appropriate columns of the Quillon table. You may also want to use "
           "one of the automatic assignments below.");
  AddLabel(l3, page3, "Column Mappings (required)", true);
  auto* lists = new QHBoxLayout;
  MappingList = new QListWidget(page3);
  MappingList->setObjectName(QStringLiteral("MappingList"));
  lists->addWidget(MappingList, 2);
  auto* moves = new QVBoxLayout;
  AssignAllBtn = gui::NewNamedButton(page3, QStringLiteral("AssignAllBtn"), QStringLiteral("<<"));
  AssignBtn = gui::NewNamedButton(page3, QStringLiteral("AssignBtn"), QStringLiteral("<"));
  UnassignBtn = gui::NewNamedButton(page3, QStringLiteral("UnassignBtn"), QStringLiteral(">"));
  UnassignAllBtn = gui::NewNamedButton(page3, QStringLiteral("UnassignAllBtn"), QStringLiteral(">>"));
  moves->addStretch();
  for (QPushButton* b : {AssignAllBtn, AssignBtn, UnassignBtn, UnassignAllBtn}) moves->addWidget(b);
  moves->addStretch();
  lists->addLayout(moves);
  SourceList = new QListWidget(page3);
  SourceList->setObjectName(QStringLiteral("SourceList"));
  lists->addWidget(SourceList, 1);
  l3->addLayout(lists);
  auto* automatic = new QGroupBox(QStringLiteral("Automatic Assignment"), page3);
  auto* la = new QGridLayout(automatic);
  auto* assignments = new QButtonGroup(automatic);
  ByNameRadio = new QRadioButton(QStringLiteral("Assign source column with the same name as the target column"), automatic);
  ByNameRadio->setObjectName(QStringLiteral("ByNameRadio"));
  ByOrderRadio = new QRadioButton(
      QStringLiteral("Assign source column in their order of appearance in the source table"), automatic);
  ByOrderRadio->setObjectName(QStringLiteral("ByOrderRadio"));
  assignments->addButton(ByNameRadio);
  assignments->addButton(ByOrderRadio);
  ByNameRadio->setChecked(true);
  AutoAssignBtn = gui::NewNamedButton(automatic, QStringLiteral("AutoAssignBtn"), QStringLiteral("Assign"));
  la->addWidget(ByNameRadio, 0, 0);
  la->addWidget(ByOrderRadio, 1, 0);
  la->addWidget(AutoAssignBtn, 0, 1, 2, 1);
  l3->addWidget(automatic);
  PageControl->addTab(page3, QStringLiteral("Column Mapping"));
}

// Builds the page for the transfer mode, index and filter. Transfer reads these controls when it
// starts, so of the choices here just the mode buttons need a handler, to enable or disable
// IndexBox.
void TQlnBatchMoveWizardForm::CreateModePage() {
  auto* page4 = new QWidget;
  page4->setObjectName(QStringLiteral("ModePage"));
  auto* l4 = new QVBoxLayout(page4);
  AddLabel(l4, page4, "What should be done with the records of the source table? (required)", true);
  auto* modes = new QButtonGroup(page4);
  AppendRadio = AddRadio(l4, page4, modes, "AppendRadio", "Append the records in the table with the records of the source table");
  ReplaceRadio = AddRadio(l4, page4, modes, "ReplaceRadio", "Replace the records in the table with the records of the source table");
  UpdateRadio = AddRadio(l4, page4, modes, "UpdateRadio", "Update records in table with corresponding source records ");
  AppendUpdateRadio = AddRadio(l4, page4, modes, "AppendUpdateRadio", "Update records or append if no corresponding record found");
  DeleteRadio = AddRadio(l4, page4, modes, "DeleteRadio", "Delete corresponding records from the destination table");
  AppendRadio->setChecked(true);
  AddLabel(l4, page4,
           "Updating and deleting requires an index to find the corresponding record (required for update and delete "
           "operations)");
  // Stays empty until showEvent fills it from the open table, as the table is not open yet while
  // the pages are built.
  IndexBox = new QComboBox(page4);
  IndexBox->setObjectName(QStringLiteral("IndexBox"));
  l4->addWidget(IndexBox);
  AddLabel(l4, page4, "You may enter a filter to restrict the set of records to transfer (optional)");
  FilterEdit = new QLineEdit(page4);
  FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
  l4->addWidget(FilterEdit);
  IgnoreCaseCheck = new QCheckBox(QStringLiteral("Ignore case in string comparisons"), page4);
  IgnoreCaseCheck->setObjectName(QStringLiteral("IgnoreCaseCheck"));
  PartialCheck = new QCheckBox(QStringLiteral("Allow for partial compare using the * as joker"), page4);
  PartialCheck->setObjectName(QStringLiteral("PartialCheck"));
  l4->addWidget(IgnoreCaseCheck);
  l4->addWidget(PartialCheck);
  l4->addStretch();
  PageControl->addTab(page4, QStringLiteral("Batch Move Mode"));
}

void TQlnBatchMoveWizardForm::CreateTransferPage() {
  auto* page5 = new QWidget;
  page5->setObjectName(QStringLiteral("TransferPage"));
  auto* l5 = new QVBoxLayout(page5);
  AddLabel(l5, page5, "Data will now be transfered", true);
  ProgressBar = new QProgressBar(page5);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // The progress handler passes on a percentage unchanged, so the range must stay 0 to 100.
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  l5->addWidget(ProgressBar);
  AddLabel(l5, page5, "This is the result of the data transfer", true);
  ResultMemo = new QPlainTextEdit(page5);
  ResultMemo->setObjectName(QStringLiteral("ResultMemo"));
  ResultMemo->setReadOnly(true);
  l5->addWidget(ResultMemo);
  PageControl->addTab(page5, QStringLiteral("Transfer"));
}

// Adds the buttons below the tabs, where they serve all pages. ContinueBtn has two roles: on the
// transfer page UpdateState labels it "Transfer" and ContinueClick starts the run.
void TQlnBatchMoveWizardForm::CreateButtons(QBoxLayout* layout) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  BackBtn = gui::NewNamedButton(this, QStringLiteral("BackBtn"), QStringLiteral("Back"));
  ContinueBtn = gui::NewNamedButton(this, QStringLiteral("ContinueBtn"), QStringLiteral("Continue"));
  CancelBtn = gui::NewNamedButton(this, QStringLiteral("CancelBtn"), QStringLiteral("Cancel"));
  buttons->addWidget(BackBtn);
  buttons->addWidget(ContinueBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
}

// Connects the controls to their handlers (each guarded, so that no
// exception leaves the event loop) and sets what starts disabled.
void TQlnBatchMoveWizardForm::ConnectHandlers() {
  // Wraps a member function in a callable without parameters. Qt drops the arguments a slot does
  // not take, so the same wrapper fits signals that carry an index, a text or nothing.
  auto guarded = [this](auto handler) {
    return [this, handler] { gui::Guard([&] { (this->*handler)(); }); };
  };
  for (QRadioButton* r : {ExportRadio, ImportRadio, FileRadio, AdoRadio})
    connect(r, &QRadioButton::toggled, this, [this, guarded](bool on) {
      // A click toggles two buttons of a group, one off and one on. Reacting just to the one going
      // on runs the handler once per choice.
      if (on) guarded(&TQlnBatchMoveWizardForm::SourceChanged)();
    });
  connect(FileTypeBox, &QComboBox::currentIndexChanged, this, guarded(&TQlnBatchMoveWizardForm::SourceChanged));
  // textEdited is sent for typing but not for setText, so code that fills in the name itself has
  // to call FileNameChanged, as BrowseClick does.
  connect(FileNameEdit, &QLineEdit::textEdited, this, guarded(&TQlnBatchMoveWizardForm::FileNameChanged));
  // Sent on Return or when the field loses focus. Reading the file waits for this instead of
  // happening at each keystroke.
  connect(FileNameEdit, &QLineEdit::editingFinished, this, guarded(&TQlnBatchMoveWizardForm::FileNameDone));
  connect(BrowseBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::BrowseClick));
  for (QRadioButton* r : {CommaRadio, SemicolonRadio, CustomRadio, HeaderYesRadio, HeaderNoRadio})
    connect(r, &QRadioButton::toggled, this, [this, guarded](bool on) {
      if (on) guarded(&TQlnBatchMoveWizardForm::FormatChange)();
    });
  connect(CustomEdit, &QLineEdit::textEdited, this, guarded(&TQlnBatchMoveWizardForm::FormatChange));
  connect(QuoteBox, &QComboBox::currentIndexChanged, this, guarded(&TQlnBatchMoveWizardForm::FormatChange));
  connect(AssignBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::AssignClick));
  connect(UnassignBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::UnassignClick));
  connect(AssignAllBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::AssignAllClick));
  connect(UnassignAllBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::UnassignAllClick));
  connect(AutoAssignBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::AutoAssignClick));
  for (QRadioButton* r : {AppendRadio, ReplaceRadio, UpdateRadio, AppendUpdateRadio, DeleteRadio})
    connect(r, &QRadioButton::toggled, this, [this, guarded](bool on) {
      if (on) guarded(&TQlnBatchMoveWizardForm::UpdateState)();
    });
  connect(ContinueBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::ContinueClick));
  connect(BackBtn, &QPushButton::clicked, this, guarded(&TQlnBatchMoveWizardForm::BackClick));
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(gui::mrCancel); });
  // Fires for a click on a tab as well as for the Back and Continue buttons, so the work of
  // entering a page belongs in PageChanged and not in the button handlers.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    gui::Guard([&] { PageChanged(index); });
  });
  BatchMove->OnProgress = [this](data::TComponent*, uint8_t percent, bool&) { ProgressBar->setValue(percent); };

  SelectSourceBtn->setEnabled(false);
  SqlMemo->setEnabled(false);
  SqlBuilderBtn->setEnabled(false);
  SqlLabel->setEnabled(false);
  ConnectedLabel->setVisible(false);
}

// Takes effect when showEvent opens the table, so this and the database name must be set before
// the form is shown.
void TQlnBatchMoveWizardForm::SetTableName(const std::string& tableName) { WizardTable->SetTableName(tableName); }

void TQlnBatchMoveWizardForm::SetDatabaseName(const std::string& databaseName) {
  WizardTable->SetDatabaseName(databaseName);
}

// Opens the table unless it is already open and returns to the first page. When opening fails, the
// guard ends the block there, so the index list and the page state are not refreshed.
void TQlnBatchMoveWizardForm::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  gui::Guard([&] {
    if (!WizardTable->Active()) WizardTable->Open();
    PageControl->setCurrentIndex(pgDataSource);
    FillIndexBox();
    // Called directly because setCurrentIndex sends no signal when the first page is already the
    // current one.
    UpdateState();
  });
}

// Closes the table whenever the form is hidden, so the next show opens it again and refills the
// index list. The guard keeps a failing close from skipping the base class.
void TQlnBatchMoveWizardForm::hideEvent(QHideEvent* event) {
  gui::Guard([&] { WizardTable->Close(); });
  gui::Form::hideEvent(event);
}

// Decides whether the later pages can be reached. An export needs just a file name, since the file
// may still have to be created; an import also needs the file to exist. Whether it can be read is
// not tested here.
bool TQlnBatchMoveWizardForm::SourceValid() const {
  if (!FileRadio->isChecked()) return false;  // an ADO dataset is never open here
  const QString name = FileNameEdit->text();
  if (name.isEmpty()) return false;
  return !Importing() || QFileInfo::exists(name);
}

// Recomputes tabs and buttons from the controls, so handlers call it after a change instead of
// adjusting single widgets. With a usable name, a text import shows all five tabs, a dBase import
// skips the text format, a text export shows source, format and transfer, and a dBase export just
// source and transfer.
void TQlnBatchMoveWizardForm::UpdateState() {
  if (destroying_) return;
  const bool valid = SourceValid();
  const bool textFile = FileRadio->isChecked() && FileTypeBox->currentIndex() == ftText;
  PageControl->setTabVisible(pgTextFormat, textFile && valid);
  PageControl->setTabVisible(pgMapping, valid && Importing());
  PageControl->setTabVisible(pgMode, valid && Importing());
  PageControl->setTabVisible(pgTransfer, valid);
  // Without ADO its controls stay disabled and the label hidden.
  SqlLabel->setEnabled(false);
  SqlMemo->setEnabled(false);
  SqlBuilderBtn->setEnabled(false);
  SelectSourceBtn->setEnabled(false);
  ConnectedLabel->setVisible(false);
  // Read after the tabs were shown or hidden, because hiding the current tab moves the tab widget
  // to another page.
  const int page = PageControl->currentIndex();
  BackBtn->setEnabled(page > pgDataSource);
  if (page == pgTransfer) {
    ContinueBtn->setText(QStringLiteral("Transfer"));
    // A source and a target: the file (see SourceValid) and the open table.
    ContinueBtn->setEnabled(valid && WizardTable->Active());
  } else {
    ContinueBtn->setText(QStringLiteral("Continue"));
    // StepPage returns the page it was given when nothing visible follows. On the first page
    // without a usable source the later tabs are hidden, so Continue is disabled.
    ContinueBtn->setEnabled(StepPage(page, 1) != page);
  }
  // Append and replace do not look up existing records; the other three modes use the chosen index
  // for that.
  IndexBox->setEnabled(!AppendRadio->isChecked() && !ReplaceRadio->isChecked());
}

// Gives the separator as text for the preview and for CopySettings. The result is empty when
// Custom is chosen and its field is blank.
QString TQlnBatchMoveWizardForm::SeparatorText() const {
  if (CommaRadio->isChecked()) return QStringLiteral(",");
  if (SemicolonRadio->isChecked()) return QStringLiteral(";");
  return CustomEdit->text().left(1);
}

// Hands the text format to BatchMove. Refresh needs this before it reads column names from a file,
// and Transfer calls it again before the run.
void TQlnBatchMoveWizardForm::CopySettings() {
  const std::string separator = gui::ToAnsi(SeparatorText());
  // A zero character stands for no separator; Refresh then reads no columns from a text file.
  BatchMove->SetSeparator(separator.empty() ? '\0' : separator[0]);
  const int quote = QuoteBox->currentIndex();
  BatchMove->SetQuote(quote == 1 ? '\'' : quote == 2 ? '"' : '\0');
  BatchMove->SetColumnNames(HeaderYesRadio->isChecked());
  BatchMove->SetCharSet(CharsetBox->currentIndex() == 1 ? TQlnCharSet::tcsOem : TQlnCharSet::tcsAnsi);
}

// Rebuilds both column lists from the table and the chosen file. MappingList is filled with bare
// target names, so all assignments made so far are dropped. An export has no source columns and
// gets a preview of its output instead.
void TQlnBatchMoveWizardForm::Refresh() {
  CopySettings();
  MappingList->clear();
  if (WizardTable->Active())
    for (int i = 0; i < WizardTable->Fields().Count(); ++i)
      MappingList->addItem(gui::FromAnsi(WizardTable->Fields().Fields(i)->FieldName()));
  if (MappingList->count() > 0) MappingList->setCurrentRow(0);
  sourceColumns_.clear();
  SourceList->clear();

  if (!Importing()) {
    PreviewMemo->clear();
    ExportPreview();
    return;
  }
  if (FileRadio->isChecked() && SourceValid()) {
    const std::string file = gui::HostPathToEngine(FileNameEdit->text());
    switch (FileTypeBox->currentIndex()) {
      case ftText: {
        std::vector<std::string> values;
        // Without a separator the first record cannot be split into columns, so the list of
        // sources stays empty.
        if (BatchMove->Separator() != '\0' &&
            QlnBatchMove::FileColumnNames(file, TQlnTableFormat::tffSDF, BatchMove->Separator(), BatchMove->Quote(),
                                          BatchMove->CharSet(), values)) {
          // With a header the first record holds the column names. Without one it holds data,
          // shown as a sample beside the position: a second value "Oslo" becomes "Column #2
          // (Oslo)". Positions count from 1, as BuildMappings expects.
          for (size_t i = 0; i < values.size(); ++i)
            sourceColumns_.push_back(BatchMove->ColumnNames()
                                         ? values[i]
                                         : kColumnPrefix + std::to_string(i + 1) + " (" + values[i] + ")");
        }
        break;
      }
      case ftDBase: {
        // A header that cannot be read offers no columns, as a text file
        // without a first record does.
        std::vector<std::string> names;
        if (QlnBatchMove::FileColumnNames(file, TQlnTableFormat::tffDBase, '\0', '\0', TQlnCharSet::tcsAnsi, names))
          sourceColumns_ = std::move(names);
        break;
      }
      case ftQuillon: {
        // This table object serves just to read the column names from the file's field definitions
        // and is destroyed at the end of the block; WizardTable is left alone.
        QlnDataSet::TQlnTable source(nullptr);
        source.SetDatabaseName(WizardTable->DatabaseName());
        source.SetTableName(file);
        source.FieldDefs().Update();
        for (int i = 0; i < source.FieldDefs().Count(); ++i) sourceColumns_.push_back(source.FieldDefs().Items(i)->Name());
        break;
      }
      // An XML data packet ends up here on import: the user gets a message and the source list
      // stays empty.
      default:
        gui::ShowMessage(QString::fromLatin1(SImportFormatNotSupported));
        break;
    }
  }
  // SourceList shrinks and grows as columns are assigned, while sourceColumns_ keeps the full list
  // in file order, from which BuildMappings gets the column numbers.
  for (const std::string& name : sourceColumns_) SourceList->addItem(gui::FromAnsi(name));
  if (SourceList->count() > 0) SourceList->setCurrentRow(0);
}

// Appends a sample of the output to PreviewMemo, which Refresh has just cleared. With ";" and
// double quotes a row reads "1";"Oslo", while the header line is written without quotes. Reading
// the rows moves the current record of WizardTable.
void TQlnBatchMoveWizardForm::ExportPreview() {
  if (!WizardTable->Active()) return;
  const QString separator = SeparatorText();
  const int quoteIndex = QuoteBox->currentIndex();
  const QString quote = quoteIndex == 1 ? QStringLiteral("'") : quoteIndex == 2 ? QStringLiteral("\"") : QString();
  data::TFields& fields = WizardTable->Fields();
  if (HeaderYesRadio->isChecked()) {
    QStringList names;
    for (int i = 0; i < fields.Count(); ++i) names.append(gui::FromAnsi(fields.Fields(i)->FieldName()));
    PreviewMemo->appendPlainText(names.join(separator));
  }
  WizardTable->First();
  for (int n = 0; n < kPreviewLines && !WizardTable->Eof(); ++n) {
    QStringList values;
    for (int i = 0; i < fields.Count(); ++i) {
      const QString text = gui::FromAnsi(fields.Fields(i)->AsString());
      values.append(quote.isEmpty() ? text : quote + text + quote);
    }
    PreviewMemo->appendPlainText(values.join(separator));
    WizardTable->Next();
  }
}

// Guesses the format of a text import from its first lines, then refreshes lists and page state.
// Setting the radio buttons and QuoteBox sends signals that lead back here, and updating_ makes
// those nested calls return at once.
void TQlnBatchMoveWizardForm::FormatChange() {
  if (updating_) return;
  updating_ = true;
  // Clears the flag on every way out, an exception from Refresh included. If it stayed set, later
  // format changes would be ignored.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{updating_};
  const bool textFile = FileRadio->isChecked() && FileTypeBox->currentIndex() == ftText;
  if (textFile && Importing()) {
    PreviewMemo->clear();
    QStringList lines;
    bool more = false;
    const QString name = FileNameEdit->text();
    if (!name.isEmpty() && QFileInfo::exists(name) && ReadPreviewLines(name, lines, more)) {
      for (const QString& line : lines) PreviewMemo->appendPlainText(line);
      if (more) PreviewMemo->appendPlainText(QString::fromLatin1(STextFileCutted));
    }
    // No lines means that the file is missing, cannot be opened or starts with nothing but blank
    // lines. The separator and quote then stay as they are.
    if (lines.isEmpty()) {
      PreviewMemo->appendPlainText(QString::fromLatin1(SPreviewNotAvailable));
    } else {
      const QString& first = lines.first();
      // A comma wins over a semicolon, so a first line "a,b;c" selects Comma. With neither of them
      // Custom is selected, and its field supplies the separator.
      if (first.contains(QLatin1Char(','))) CommaRadio->setChecked(true);
      else if (first.contains(QLatin1Char(';'))) SemicolonRadio->setChecked(true);
      else CustomRadio->setChecked(true);
      // The second line is looked at when there is one, since a header line may have no quotes
      // although the data below it does. A double quote wins over a single one.
      const QString& quoted = lines.size() > 1 ? lines[1] : first;
      if (quoted.contains(QLatin1Char('"'))) QuoteBox->setCurrentIndex(2);
      else if (quoted.contains(QLatin1Char('\''))) QuoteBox->setCurrentIndex(1);
      else QuoteBox->setCurrentIndex(0);
    }
  }
  PageControl->widget(1)->setEnabled(textFile);
  CustomEdit->setVisible(CustomRadio->isChecked());
  // Must follow the detection, because Refresh copies the separator and quote into BatchMove and
  // splits the first record with them.
  Refresh();
  UpdateState();
}

// Runs when the direction, the kind of source or the file type changes. An export can go just to a
// file, so it forces FileRadio back on before SourceValid is asked.
void TQlnBatchMoveWizardForm::SourceChanged() {
  if (!Importing()) {
    FileRadio->setChecked(true);
    AdoRadio->setEnabled(false);
  } else {
    AdoRadio->setEnabled(AdoAvailable());
  }
  if (SourceValid()) FormatChange();
  UpdateState();
}

// Follows the typing: "orders.dbf" selects dBase, while the unfinished "orders.db" still counts as
// text. The signals of FileTypeBox are blocked, because SourceChanged would otherwise read the
// file whenever the guessed type changes.
void TQlnBatchMoveWizardForm::FileNameChanged() {
  const QSignalBlocker block(FileTypeBox);
  FileTypeBox->setCurrentIndex(FileTypeOfName(FileNameEdit->text()));
  UpdateState();
}

void TQlnBatchMoveWizardForm::FileNameDone() {
  if (SourceValid()) FormatChange();
  UpdateState();
}

// Lets the user pick a file, then takes the same steps as typing a name and leaving the field. The
// file type follows the extension of the chosen name, not the filter used in the dialog.
void TQlnBatchMoveWizardForm::BrowseClick() {
  gui::FileDialogRequest request;
  const int type = FileTypeBox->currentIndex();
  if (Importing()) {
    request.DialogKind = gui::FileDialogRequest::Kind::Open;
    request.Title = QStringLiteral("Import data from");
    request.Filter = QStringLiteral("Text file|*.txt|dBase table|*.dbf|Quillon table|*.dat");
  } else {
    request.DialogKind = gui::FileDialogRequest::Kind::Save;
    request.Title = QStringLiteral("Save exported data as");
    request.Filter = QStringLiteral("Text file|*.txt|dBase table|*.dbf|XML Data packet|*.xml|Quillon table|*.dat");
    request.OverwritePrompt = true;
  }
  // The filter matching the file type: the first of its kind (the import
  // filter has no XML entry, so its types after dBase move up one).
  const QStringList filters = request.Filter.split(QLatin1Char('|'));
  const int filterIndex = Importing() && type >= ftXml ? 2 : type;
  // Each filter is a label and a pattern, hence the factor 2. Importing a Quillon table gives
  // index 2 and so entries 4 and 5, "Quillon table|*.dat". That pair is put in front of the full
  // filter, which makes it the first entry offered.
  const QStringList picked = filters.mid(filterIndex * 2, 2);
  if (picked.size() == 2) request.Filter = picked.join(QLatin1Char('|')) + QLatin1Char('|') + request.Filter;
  request.FileName = FileNameEdit->text();
  const QString suffix = QFileInfo(request.FileName).suffix();
  request.DefaultExt = suffix.isEmpty() ? QStringLiteral("txt") : suffix;
  // A cancelled dialog leaves the name already entered in place. An empty one then skips the block
  // below.
  QString chosen = request.FileName;
  if (Importing()) {
    QStringList files;
    if (gui::ExecuteOpenDialog(request, files) && !files.isEmpty()) chosen = files.first();
  } else {
    QString file;
    if (gui::ExecuteSaveDialog(request, file)) chosen = file;
  }
  if (!chosen.isEmpty()) {
    FileRadio->setChecked(true);
    FileNameEdit->setText(chosen);
    // setText does not send textEdited, so the type has to be updated here. This comes before
    // FormatChange, which looks at the type to decide whether there is text to preview.
    FileNameChanged();
    FormatChange();
  }
  UpdateState();
}

// A text file without a header has no names to compare, so assignment by order is selected and by
// name is disabled. With a header, or for other file types, both are offered.
void TQlnBatchMoveWizardForm::MappingPageShow() {
  if (HeaderYesRadio->isChecked() || FileTypeBox->currentIndex() != ftText) {
    ByNameRadio->setEnabled(true);
  } else {
    ByOrderRadio->setChecked(true);
    ByNameRadio->setEnabled(false);
  }
  AfterMappingChange();
}

// Returns the source of the current line to the end of SourceList, not to its former place. A line
// without "=" is left as it is, so a repeated call adds nothing twice.
void TQlnBatchMoveWizardForm::UnassignClick() {
  QListWidgetItem* line = MappingList->currentItem();
  if (line == nullptr) return;
  // Must be read before the line is cut back to its target below, or the source would be lost.
  const QString source = LineSource(line->text());
  if (!line->text().contains(QLatin1Char('='))) return;
  SourceList->addItem(source);
  line->setText(LineTarget(line->text()));
  AfterMappingChange();
}

// Gives the selected source to the current target and moves on to the next target, so repeated
// clicks work down the list. With sources A and B, A selected and the line "X=C", the line becomes
// "X=A" and B and C remain.
void TQlnBatchMoveWizardForm::AssignClick() {
  if (SourceList->count() == 0) return;
  QListWidgetItem* line = MappingList->currentItem();
  if (line == nullptr) return;
  if (SourceList->currentRow() < 0) SourceList->setCurrentRow(0);
  // A target has one source, so the previous one goes back first. It is added at the end, which
  // leaves the selected row pointing at the same entry.
  if (line->text().contains(QLatin1Char('='))) {
    SourceList->addItem(LineSource(line->text()));
    line->setText(LineTarget(line->text()));
  }
  const int row = SourceList->currentRow();
  line->setText(line->text() + QLatin1Char('=') + SourceList->item(row)->text());
  if (MappingList->currentRow() + 1 < MappingList->count()) MappingList->setCurrentRow(MappingList->currentRow() + 1);
  // takeItem hands the entry over to the caller, so it has to be deleted here. Its text was copied
  // into the line before.
  delete SourceList->takeItem(row);
  // Keeps the same row, which now holds the following source, or selects the last one when the end
  // was removed.
  if (SourceList->count() > 0) SourceList->setCurrentRow(std::min(row, SourceList->count() - 1));
  AfterMappingChange();
}

// UnassignClick works on the current line, so each line is made current in turn. The last line
// stays selected afterwards.
void TQlnBatchMoveWizardForm::UnassignAllClick() {
  for (int i = 0; i < MappingList->count(); ++i) {
    MappingList->setCurrentRow(i);
    UnassignClick();
  }
  AfterMappingChange();
}

// Pairs targets and free sources from the top until one list runs out. AssignClick removes the
// source it used, so row 0 holds the next free one each time.
void TQlnBatchMoveWizardForm::AssignAllClick() {
  if (SourceList->count() == 0 || MappingList->count() == 0) return;
  SourceList->setCurrentRow(0);
  MappingList->setCurrentRow(0);
  for (int i = 0; i < MappingList->count() && SourceList->count() > 0; ++i) {
    MappingList->setCurrentRow(i);
    SourceList->setCurrentRow(0);
    AssignClick();
  }
  AfterMappingChange();
}

// Starts from a clean state by unassigning everything, so every line is a bare target name when it
// is compared. Targets without a match are left unassigned.
void TQlnBatchMoveWizardForm::AutoAssignClick() {
  UnassignAllClick();
  for (int i = 0; i < MappingList->count(); ++i) {
    const QString target = MappingList->item(i)->text();
    int found = -1;
    if (ByNameRadio->isChecked()) {
      for (int k = 0; k < SourceList->count() && found < 0; ++k)
        if (data::SameName(gui::ToAnsi(SourceList->item(k)->text()), gui::ToAnsi(target))) found = k;
    } else if (SourceList->count() > 0) {
      // By order takes the first source still free: the sources A, B, C and the targets X, Y give
      // "X=A" and "Y=B", and C is left over.
      found = 0;
    }
    if (found < 0) continue;
    MappingList->setCurrentRow(i);
    SourceList->setCurrentRow(found);
    AssignClick();
  }
  AfterMappingChange();
}

// Keeps the rule that a source is selected whenever one is left, and disables the assign buttons
// when there is none. Each change to the mapping should end here.
void TQlnBatchMoveWizardForm::AfterMappingChange() {
  AssignAllBtn->setEnabled(SourceList->count() > 0);
  AssignBtn->setEnabled(SourceList->count() > 0);
  if (SourceList->count() > 0 && SourceList->currentRow() < 0) SourceList->setCurrentRow(0);
}

// Adds one row per index definition, in the same order. Transfer uses the row number to find the
// definition again, so rows must not be sorted, skipped or added.
void TQlnBatchMoveWizardForm::FillIndexBox() {
  IndexBox->clear();
  if (!WizardTable->Active()) return;
  data::TIndexDefs& indexes = WizardTable->IndexDefs();
  indexes.Update();
  for (int i = 0; i < indexes.Count(); ++i) {
    const data::TIndexDef& index = *indexes.Items(i);
    // An index defined by an expression is shown by that expression, others by their fields,
    // followed by the index name, for example "City (ByCity)".
    const std::string& what = index.Expression().empty() ? index.Fields() : index.Expression();
    IndexBox->addItem(gui::FromAnsi(what + " (" + index.Name() + ")"));
  }
  if (IndexBox->count() > 0) IndexBox->setCurrentIndex(0);
}

// Finds the nearest visible tab in the direction of step and returns from itself when there is
// none. Tabs hidden by UpdateState are skipped, so indexes stay fixed while the route changes.
int TQlnBatchMoveWizardForm::StepPage(int from, int step) const {
  return gui::StepPage(from, step, PageControl->count(), [this](int page) { return PageControl->isTabVisible(page); });
}

// Does the work of entering a page. Arriving at the transfer page clears the bar and result of an
// earlier run, and UpdateState then enables the button again if a transfer is possible.
void TQlnBatchMoveWizardForm::PageChanged(int index) {
  if (destroying_) return;
  if (index == pgMapping) MappingPageShow();
  if (index == pgTransfer) {
    ProgressBar->setValue(0);
    ResultMemo->clear();
  }
  UpdateState();
}

void TQlnBatchMoveWizardForm::ContinueClick() {
  const int page = PageControl->currentIndex();
  if (page == pgTransfer) {
    Transfer();
    return;
  }
  // Changing the index sends currentChanged, so PageChanged prepares the new page and nothing more
  // is needed here.
  PageControl->setCurrentIndex(StepPage(page, 1));
}

void TQlnBatchMoveWizardForm::BackClick() {
  const int page = PageControl->currentIndex();
  PageControl->setCurrentIndex(StepPage(page, -1));
}

// Translates the "target=source" lines into "target=$n", where n is the position of the source
// column counted from 1. False means that a line could not be used and ResultMemo says which. An
// export needs no mappings and succeeds with an empty list.
bool TQlnBatchMoveWizardForm::BuildMappings() {
  BatchMove->Mappings().Clear();
  if (!Importing()) return true;
  for (int i = 0; i < MappingList->count(); ++i) {
    const QString line = MappingList->item(i)->text();
    const QString target = LineTarget(line);
    // Refuses a line without a target and one like "City=" that has the sign but no source. A bare
    // target passes and is skipped below, since leaving a column unassigned is allowed.
    if (target.isEmpty() || (line.contains(QLatin1Char('=')) && LineSource(line).isEmpty())) {
      ResultMemo->appendPlainText(QString::fromLatin1(SEmptyMapping).replace(QStringLiteral("%d"), QString::number(i + 1)));
      return false;
    }
    if (!line.contains(QLatin1Char('='))) continue;
    const QString source = LineSource(line);
    int n = 0;
    // Such a name stands for a position just in a text file without a header. Elsewhere it could
    // be the real name of a column, so it is looked up like the others.
    if (source.startsWith(QLatin1String(kColumnPrefix)) && FileTypeBox->currentIndex() == ftText &&
        !HeaderYesRadio->isChecked()) {
      const QString rest = source.mid(static_cast<qsizetype>(std::char_traits<char>::length(kColumnPrefix)));
      // For "Column #2 (Oslo)" the rest is "2 (Oslo)" and the part before the first space gives 2.
      // Text that is no number gives 0 and is reported as an unknown source.
      n = rest.section(QLatin1Char(' '), 0, 0).toInt();
    } else {
      // Both sides are compared as ANSI text, the form in which sourceColumns_ holds the names.
      // When a name occurs twice, the first column is taken.
      const auto at = std::find(sourceColumns_.begin(), sourceColumns_.end(), gui::ToAnsi(source));
      n = at == sourceColumns_.end() ? 0 : static_cast<int>(at - sourceColumns_.begin()) + 1;
    }
    if (n <= 0) {
      ResultMemo->appendPlainText(QString::fromLatin1(SUnknownSource)
                                      .replace(QStringLiteral("%d"), QString::number(i + 1))
                                      .replace(QStringLiteral("%s"), source));
      return false;
    }
    // With the columns "id" and "name" in the file, the line "City=name" becomes "City=$2".
    BatchMove->Mappings().Add(gui::ToAnsi(target) + "=$" + std::to_string(n));
  }
  return true;
}

// Checks the choices, configures BatchMove completely and executes it. The button is disabled
// first and stays so on each way out, until UpdateState runs again, for example on returning to
// this page. A second click therefore does not repeat the transfer.
void TQlnBatchMoveWizardForm::Transfer() {
  ResultMemo->clear();
  ProgressBar->setValue(0);
  ContinueBtn->setEnabled(false);
  if (!SourceValid() || !WizardTable->Active()) return;
  // BuildMappings has already written the reason to ResultMemo, so nothing more is reported here.
  if (!BuildMappings()) return;
  CopySettings();
  BatchMove->SetDirection(Importing() ? TBatchMoveDirection::bmdImport : TBatchMoveDirection::bmdExport);
  BatchMove->SetDataSet(nullptr);
  BatchMove->SetFileName(gui::HostPathToEngine(FileNameEdit->text()));
  static constexpr TQlnTableFormat kFormats[] = {TQlnTableFormat::tffSDF, TQlnTableFormat::tffDBase,
                                                 TQlnTableFormat::tffMyBase, TQlnTableFormat::tffQln};
  // The entries follow the rows of FileTypeBox. The clamp keeps the index inside the array when no
  // row is selected and the box reports -1.
  BatchMove->SetFileType(kFormats[std::clamp(FileTypeBox->currentIndex(), 0, 3)]);
  // Append is the mode unless another button is checked. Replace corresponds to tbmCopy.
  TQlnBatchMode mode = TQlnBatchMode::tbmAppend;
  if (ReplaceRadio->isChecked()) mode = TQlnBatchMode::tbmCopy;
  else if (UpdateRadio->isChecked()) mode = TQlnBatchMode::tbmUpdate;
  else if (AppendUpdateRadio->isChecked()) mode = TQlnBatchMode::tbmAppendUpdate;
  else if (DeleteRadio->isChecked()) mode = TQlnBatchMode::tbmDelete;
  BatchMove->SetMode(mode);
  // Cleared first so that an index chosen for an earlier update or delete does not stay active in
  // a later append or replace.
  WizardTable->SetIndexName(std::string());
  const bool keyed = mode == TQlnBatchMode::tbmUpdate || mode == TQlnBatchMode::tbmAppendUpdate ||
                     mode == TQlnBatchMode::tbmDelete;
  // The row of IndexBox is also the position of the index definition. The range check covers a
  // table without indexes, where the box is empty and reports -1; the run then goes on without an
  // index name.
  if (keyed && IndexBox->currentIndex() >= 0 && IndexBox->currentIndex() < WizardTable->IndexDefs().Count())
    WizardTable->SetIndexName(WizardTable->IndexDefs().Items(IndexBox->currentIndex())->Name());
  BatchMove->SetFilterW(FilterEdit->text().toStdU16String());
  // A failed run is reported on the page, where a successful one shows its count. Errors raised by
  // the setup above are not caught here and go to the guard around the click handler.
  try {
    BatchMove->Execute();
    ResultMemo->appendPlainText(QString::fromLatin1(SSuccess));
    ResultMemo->appendPlainText(
        QString::fromLatin1(SRecordsTransfered).replace(QStringLiteral("%d"), QString::number(BatchMove->MovedCount())));
  } catch (const std::exception& e) {
    ResultMemo->appendPlainText(QString::fromLatin1(SBatchMoveError));
    ResultMemo->appendPlainText(gui::FromAnsi(e.what()));
  }
  ContinueBtn->setEnabled(false);
}

}  // namespace QlnBatchMoveWizard
