/*
 * Edits a table's columns and settings in a working copy and applies them to the real table after
 * checks and a confirmation. The constructor copies the definitions into workingTable_ and the
 * settings into properties_. Row n of the list stands for definition n of the copy, and the column
 * panel points straight at the selected definition, so list, copy and panel must be kept in step.
 * OK runs Execute, which commits the panels, validates, shows the differences and calls Apply to
 * create, replace or alter the table. When Apply fails, the definitions and settings held by the
 * table object are put back.
 */
#include "QlnTableDesigner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>
#include <exception>

#include "QlnProcs.h"
#include "platform/Discard.h"
#include "platform/RtlFormat.h"
#include "platform/ScopeExit.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/vlShared.h"

namespace QlnTableDesigner {

using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFieldDef;
using QlnDataSet::TQlnFieldDefs;
using QlnDataSet::TQlnTable;

namespace {

// "%3d\t<what>" of the report.
std::string NumberedLine(int number, const std::string& what) {
  std::string text = std::to_string(number);
  // Pads on the left to three characters, so 7 gets two spaces in front and numbers from 100 up
  // stay as they are.
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  return text + "\t" + what;
}

const char* CompareText(int32_t result) {
  switch (result) {
    case QlnProcs::CompareExtended:
      return "extended.";
    case QlnProcs::CompareTruncated:
      return "truncated.";
    case QlnProcs::CompareTypeChanged:
      return "different data type.";
    case QlnProcs::CompareNullableAltered:
      return "Nullable property altered.";
    case QlnProcs::CompareConnectionAltered:
      return "Connection altered.";
    case QlnProcs::CompareSelectionAltered:
      return "Selection altered.";
    case QlnProcs::CompareNameChanged:
      return "renamed.";
    case QlnProcs::CompareRecordIdAltered:
      return "Indication of the Record ID altered.";
    case QlnProcs::CompareUniqueAltered:
      return "Unique property of the Record ID altered.";
    default:
      return nullptr;
  }
}

void ShowError(const std::string& text) { gui::MessageDlg(gui::FromAnsi(text), gui::MsgDlgType::mtError, gui::mbOK); }

}  // namespace

// Pairs columns through SourceColumn, the 1-based position in the stored definitions, with 0
// marking a new column. With stored A, B, C and edited columns whose sources are 1, 3 and 0, B is
// reported as number 2 deleted, A and C are compared, and the last is listed as new. Pairing by
// position rather than by name lets a renamed column be compared with its former self.
std::vector<std::string> FormatDifferences(TQlnFieldDefs& stored, TQlnFieldDefs& edited,
                                           const TTableSettings& storedSettings,
                                           const TTableSettings& editedSettings) {
  std::vector<std::string> lines;
  for (int i = 1; i <= stored.Count(); ++i) {
    TQlnFieldDef& old = *stored.Items(i - 1);
    TQlnFieldDef* now = nullptr;
    for (int k = 0; k < edited.Count() && now == nullptr; ++k)
      if (edited.Items(k)->SourceColumn() == i) now = edited.Items(k);
    if (now == nullptr) {
      lines.push_back(NumberedLine(i, old.Name() + "\tdeleted."));
    } else if (const char* what = CompareText(QlnProcs::QlnCompareFieldDefs(old, *now))) {
      lines.push_back(NumberedLine(i, old.Name() + "\t" + what));
    }
  }
  for (int k = 0; k < edited.Count(); ++k)
    if (edited.Items(k)->SourceColumn() == 0) lines.push_back("\t" + edited.Items(k)->Name() + "\tnew.");
  // Numbers the settings lines on from all lines already written, the unnumbered "new." ones
  // included: after one deleted and one new column the next line is number 3.
  const auto next = [&lines] { return static_cast<int>(lines.size()) + 1; };
  if (storedSettings.TableLevel != editedSettings.TableLevel)
    lines.push_back(NumberedLine(next(), "File version of table changed."));
  if (!data::SameName(storedSettings.Password, editedSettings.Password))
    lines.push_back(NumberedLine(next(), "Password changed."));
  if (storedSettings.Key != editedSettings.Key) lines.push_back(NumberedLine(next(), "Encryption key changed."));
  if (lines.empty()) {
    lines.emplace_back(SNoChanges);
    lines.emplace_back(SReorganizeOnly);
  }
  return lines;
}

// --- TTableStructureDifferenceDlg

TTableStructureDifferenceDlg::TTableStructureDifferenceDlg(QWidget* owner)
    : gui::Form(owner, QStringLiteral("TableStructureDifferenceDlg")) {
  setWindowTitle(QStringLiteral("Modifications of Table Structure"));
  auto* layout = new QVBoxLayout(this);
  InfoLabel = new QLabel(QStringLiteral("The following changes will be applied to the table"), this);
  InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setTabStopDistance(Memo->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 6);
  layout->addWidget(InfoLabel);
  layout->addWidget(Memo, 1);
  layout->addLayout(AddOkCancelRow(OkButton, CancelButton));
  resize(420, 300);
}

void TTableStructureDifferenceDlg::SetLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << gui::FromAnsi(line);
  Memo->setPlainText(text.join(QLatin1Char('\n')));
}

// --- TQlnTableDesigner

TQlnTableDesigner::TQlnTableDesigner(QWidget* owner, TQlnTable* table)
    : gui::Form(owner, QStringLiteral("QlnTableDesigner")), table_(table) {
  setWindowTitle(QString::fromLatin1(SDesignerCaption));
  auto* layout = new QVBoxLayout(this);
  auto* tools = new QHBoxLayout();
  AddButton = gui::NewNamedButton(this, QStringLiteral("AddButton"), QStringLiteral("&Add"), tools);
  DeleteButton = gui::NewNamedButton(this, QStringLiteral("DeleteButton"), QStringLiteral("&Delete"), tools);
  UpButton = gui::NewNamedButton(this, QStringLiteral("UpButton"), QStringLiteral("&Up"), tools);
  DownButton = gui::NewNamedButton(this, QStringLiteral("DownButton"), QStringLiteral("&Down"), tools);
  for (QPushButton* b : {AddButton, DeleteButton, UpButton, DownButton}) b->setAutoDefault(false);
  tools->addStretch(1);
  layout->addLayout(tools);

  auto* splitter = new QSplitter(this);
  ListView = new QTreeWidget(splitter);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setRootIsDecorated(false);
  ListView->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Column Name"), QStringLiteral("Data Type")});
  ListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->header()->resizeSection(0, 40);
  ListView->header()->resizeSection(1, 150);
  PageControl = new QTabWidget(splitter);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  auto* columnsPage = new QWidget(PageControl);
  columnsPage->setObjectName(QStringLiteral("ColumnsPage"));
  auto* tablePage = new QWidget(PageControl);
  tablePage->setObjectName(QStringLiteral("TablePage"));
  PageControl->addTab(columnsPage, QStringLiteral("Columns"));
  PageControl->addTab(tablePage, QStringLiteral("Table"));
  splitter->addWidget(ListView);
  splitter->addWidget(PageControl);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);

  // mrNone leaves the closing to the click handler connected below, since the window must stay
  // open when Execute returns false.
  layout->addLayout(AddOkCancelRow(OkButton, CancelButton, gui::mrNone));

  StatusBar = AddProgressStatusBar(StatusPanel, ProgressBar);
  layout->addWidget(StatusBar);
  StatusPanel->setText(QString::fromLatin1(SAlterStructure));

  // The working table and the settings, from the table.
  workingTable_ = std::make_unique<TQlnTable>(nullptr);
  std::string location;
  // Stays null when no component answers for the name or the table is addressed by its path alone.
  // The existence test below is then skipped, and the column panel gets no database.
  QlnDataSet::TQlnDatabase* database = nullptr;
  if (!table_->DatabaseName().empty()) {
    try {
      database = &table_->Database();
      location = database->Location();
    } catch (const rtl::Exception&) {
      // No database component answers for the name: the name is its location.
      location = table_->DatabaseName();
    }
  } else {
    location = vlUtils::ExtractFilePath(table_->TableName());
  }
  properties_.SetLocation(location);
  properties_.SetFileName(vlUtils::ExtractFileName(table_->TableName()));
  properties_.SetPassword(table_->Password().substr(0, QlnTableProperties::MaxPasswordLength));
  properties_.SetKey(static_cast<uint32_t>(table_->Key()));
  properties_.SetLangDriver(table_->LangDriver());
  // A level outside the supported range, below it as well as above, is replaced by the highest
  // one. Left at that, ShowDifferences reports a changed file version, because it compares with
  // the table's own level.
  properties_.SetTableLevel(table_->TableLevel() >= QlnTableProperties::MinTableLevel &&
                                    table_->TableLevel() <= QlnTableProperties::MaxTableLevel
                                ? table_->TableLevel()
                                : QlnTableProperties::MaxTableLevel);
  // Rereads the definitions only when some are present already and the table is open, or its
  // database was found and the table exists. The updated mark is taken off first so that Update
  // does not regard them as current.
  if (table_->FieldDefsQln().Count() > 0 && (table_->Active() || (database != nullptr && table_->GetExists()))) {
    table_->FieldDefs().SetUpdated(false);
    table_->FieldDefs().Update();
  }

  ColumnEditor = new QlnTableProperties::TColumnPropertyEditor(columnsPage);
  ColumnEditor->SetQlnDatabase(database);
  ColumnEditor->SetFieldDefs(&workingTable_->FieldDefsQln());
  ColumnEditor->OnChangeValue = [this](QObject*) { ColumnPropertyEditorChangeValue(); };
  ColumnEditor->OnGetDefaultIndication = [this](QObject*, std::string& indication) {
    indication = GetDefaultIndication();
  };
  TableEditor = new QlnTableProperties::TTablePropertyEditor(tablePage);
  TableEditor->SetTableProperties(&properties_);

  // The panel was given the address of this same collection above, so assigning into it keeps that
  // pointer valid; replacing workingTable_ would not.
  workingTable_->FieldDefsQln().Assign(&table_->FieldDefsQln());
  nameCounter_ = workingTable_->FieldDefsQln().Count();
  AdjustListView();
  OkButton->setEnabled(ListView->topLevelItemCount() > 0);
  if (ListView->topLevelItemCount() > 0) SelectRow(0);
  // The selection signal is connected further down, so SelectRow(0) did not load the panel and
  // this call has to.
  UpdateColumnDefEditor();
  PageControl->setCurrentIndex(0);

  connect(AddButton, &QPushButton::clicked, this, gui::Guarded([this](bool) {
            if (!CommitBeforeAction()) return;
            AddColumn(std::string());
          }));
  connect(DeleteButton, &QPushButton::clicked, this, gui::Guarded([this](bool) { DeleteSelectedColumn(); }));
  connect(UpButton, &QPushButton::clicked, this, gui::Guarded([this](bool) {
            if (CommitBeforeAction()) MoveColumn(-1);
          }));
  connect(DownButton, &QPushButton::clicked, this, gui::Guarded([this](bool) {
            if (CommitBeforeAction()) MoveColumn(+1);
          }));
  // What the user typed for the column left behind is committed first.
  connect(ListView, &QTreeWidget::currentItemChanged, this, gui::Guarded([this](QTreeWidgetItem*, QTreeWidgetItem*) {
            // The panel still points at the definition of the row just left, because
            // UpdateColumnDefEditor moves it on only afterwards. In the reverse order it would
            // have lost the column that the typed text belongs to.
            rtl::Discard(ColumnEditor->CommitPendingEdits(), "a refused value was shown; the row left behind keeps it");
            UpdateColumnDefEditor();
          }));
  connect(OkButton, &QPushButton::clicked, this, gui::Guarded([this](bool) {
            if (workingTable_->FieldDefsQln().Count() == 0) {
              done(gui::mrCancel);
              return;
            }
            if (Execute()) done(gui::mrOk);
          }));
  resize(760, 460);
}

// Members such as workingTable_ are destroyed before the child widgets, which go with the base
// class, so the panel would otherwise outlive the definition it points at.
TQlnTableDesigner::~TQlnTableDesigner() {
  // The panel forgets the working definitions before they go.
  ColumnEditor->SetFieldDef(nullptr);
}

void TQlnTableDesigner::done(int result) {
  // The window cannot be closed while it changes the table.
  if (executing_) return;
  gui::Form::done(result);
}

// True empties both the caller's definitions and the working copy at once, not on OK, and takes
// the panel off its definition before that one is destroyed. False only sets the flag and leaves
// everything loaded. With nameCounter_ back at 0, the first generated name is Column1.
void TQlnTableDesigner::SetNewTable(bool value) {
  newTable_ = value;
  if (!value) return;
  ColumnEditor->SetFieldDef(nullptr);
  table_->FieldDefsQln().Clear();
  workingTable_->FieldDefsQln().Clear();
  ListView->clear();
  nameCounter_ = 0;
  OkButton->setEnabled(false);
}

bool TQlnTableDesigner::CommitPanels() { return ColumnEditor->CommitPendingEdits() && TableEditor->CommitPendingEdits(); }

bool TQlnTableDesigner::CommitBeforeAction() { return CommitPanels(); }

int TQlnTableDesigner::SelectedRow() const {
  QTreeWidgetItem* item = ListView->currentItem();
  return item != nullptr ? ListView->indexOfTopLevelItem(item) : -1;
}

void TQlnTableDesigner::SelectRow(int row) {
  if (row < 0 || row >= ListView->topLevelItemCount()) {
    ListView->setCurrentItem(nullptr);
    return;
  }
  ListView->setCurrentItem(ListView->topLevelItem(row));
}

void TQlnTableDesigner::SetRow(int row, const TQlnFieldDef& def) {
  QTreeWidgetItem* item = ListView->topLevelItem(row);
  if (item == nullptr) return;
  item->setText(0, QString::number(row + 1));
  item->setText(1, gui::FromAnsi(def.Name()));
  item->setText(2, gui::FromAnsi(QlnProcs::GetDataTypeName(def.DataTypeQln())));
}

// Rows and definitions share their index, so the result is right only while the list mirrors the
// working copy. No selection arrives as -1 and gives null.
TQlnFieldDef* TQlnTableDesigner::GetFieldDef(int row) const {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  return row >= 0 && row < defs.Count() ? defs.Items(row) : nullptr;
}

void TQlnTableDesigner::UpdateColumnDefEditor() { ColumnEditor->SetFieldDef(GetFieldDef(SelectedRow())); }

void TQlnTableDesigner::ColumnPropertyEditorChangeValue() {
  // The row of the column the panel shows (a commit on leaving a row
  // reports after the selection moved on).
  if (const TQlnFieldDef* def = ColumnEditor->FieldDef()) SetRow(def->Index(), *def);
}

void TQlnTableDesigner::AdjustListView() {
  // Clearing would otherwise emit currentItemChanged and so commit and reload the panel in the
  // middle of the rebuild. The rebuild also drops the selection, so callers select a row and
  // update the panel afterwards.
  const QSignalBlocker quiet(ListView);
  ListView->clear();
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i) {
    new QTreeWidgetItem(ListView);
    SetRow(i, *defs.Items(i));
  }
}

void TQlnTableDesigner::RenumberColumns() {
  for (int i = 0; i < ListView->topLevelItemCount(); ++i)
    ListView->topLevelItem(i)->setText(0, QString::number(i + 1));
}

// Expects AddColumn to have raised nameCounter_ first. With three columns loaded the counter goes
// to 4 and the result is Column4; if that name is taken, the counter itself advances to 5, so
// later searches start from there.
std::string TQlnTableDesigner::CalcNewColumnName() {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  std::string name = "Column" + std::to_string(nameCounter_);
  while (defs.Find(name) != nullptr) name = "Column" + std::to_string(++nameCounter_);
  return name;
}

std::string TQlnTableDesigner::GetDefaultRecordIdName() const {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  std::string name = "RecordId";
  for (int n = 1; defs.Find(name) != nullptr; ++n) name = "RecordId" + std::to_string(n);
  return name;
}

// Takes the first column that is not a relation, memo or blob, or gives an empty string when there
// is none. The column panel asks for it through OnGetDefaultIndication, and AddAutoIncColumn
// stores it as the new column's specification.
std::string TQlnTableDesigner::GetDefaultIndication() const {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i) {
    const TQlnDataType type = defs.Items(i)->DataTypeQln();
    if (type != TQlnDataType::dtRelation && type != TQlnDataType::dtMemo && type != TQlnDataType::dtBlob)
      return defs.Items(i)->Name();
  }
  return std::string();
}

void TQlnTableDesigner::AddColumn(const std::string& name) {
  ++nameCounter_;
  const std::string columnName = name.empty() ? CalcNewColumnName() : name;
  workingTable_->FieldDefsQln().Add(columnName, TQlnDataType::dtString, 0, false);
  AdjustListView();
  SelectRow(workingTable_->FieldDefsQln().Count() - 1);
  UpdateColumnDefEditor();
  OkButton->setEnabled(true);
}

void TQlnTableDesigner::AddAutoIncColumn() {
  // Determined before the column is added: auto-increment columns are not excluded there, so in a
  // table of memos alone the new column would name itself.
  const std::string indication = GetDefaultIndication();
  TQlnFieldDef* def = workingTable_->FieldDefsQln().Add(GetDefaultRecordIdName(), TQlnDataType::dtAutoInc, 0, false);
  def->SetSpecification(indication);
  AdjustListView();
  SelectRow(workingTable_->FieldDefsQln().Count() - 1);
  UpdateColumnDefEditor();
  OkButton->setEnabled(true);
}

void TQlnTableDesigner::DeleteSelectedColumn() {
  const int row = SelectedRow();
  TQlnFieldDef* def = GetFieldDef(row);
  if (def == nullptr) return;
  // The panel must let go before the definition is deleted, or it would keep a dangling pointer.
  // The deletion also has to take the definition out of the collection, from which AdjustListView
  // rebuilds the rows.
  ColumnEditor->SetFieldDef(nullptr);
  delete def;
  AdjustListView();
  const int count = ListView->topLevelItemCount();
  OkButton->setEnabled(count > 0);
  // Selects the column that moved into the gap, or else the new last one: of three rows, deleting
  // row 0 selects row 0 and deleting row 2 selects row 1. With none left the index is -1, which
  // clears the selection.
  SelectRow(row < count ? row : count - 1);
  UpdateColumnDefEditor();
  if (SelectedRow() < 0) {
    ColumnEditor->SetFieldDef(nullptr);
    nameCounter_ = 0;
  }
}

// SetIndex moves one definition and shifts those in between, which amounts to an exchange only for
// neighbouring positions, as MoveColumn passes them.
void TQlnTableDesigner::ExchangeColumn(int from, int to) {
  if (TQlnFieldDef* def = GetFieldDef(from); def != nullptr && GetFieldDef(to) != nullptr) def->SetIndex(to);
}

void TQlnTableDesigner::MoveColumn(int delta) {
  const int position = SelectedRow();
  const int count = workingTable_->FieldDefsQln().Count();
  if (position < 0 || delta == 0 || position + delta < 0 || position + delta >= count) return;
  const int step = delta > 0 ? 1 : -1;
  // Goes one place at a time: from position 0 with delta 2 it exchanges 0 with 1, then 1 with 2,
  // and the columns passed keep their order. A target outside the list has been refused above
  // without any change.
  for (int at = position; at != position + delta; at += step) ExchangeColumn(at, at + step);
  AdjustListView();
  RenumberColumns();
  SelectRow(position + delta);
  UpdateColumnDefEditor();
}

bool TQlnTableDesigner::CheckLinkFields() const {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i) {
    const TQlnFieldDef* def = defs.Items(i);
    if ((def->DataTypeQln() == TQlnDataType::dtLink || def->DataTypeQln() == TQlnDataType::dtRelation) &&
        def->Specification().empty())
      return false;
  }
  return true;
}

bool TQlnTableDesigner::CheckAutoIncColumn() const {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i)
    if (defs.Items(i)->DataTypeQln() == TQlnDataType::dtAutoInc) return true;
  return false;
}

std::string TQlnTableDesigner::DuplicateColumnName() const {
  TQlnFieldDefs& defs = workingTable_->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i)
    for (int k = i + 1; k < defs.Count(); ++k)
      if (data::SameName(defs.Items(i)->Name(), defs.Items(k)->Name())) return defs.Items(i)->Name();
  return std::string();
}

bool TQlnTableDesigner::ShowDifferences(TQlnFieldDefs& stored) {
  const TTableSettings storedSettings{table_->TableLevel(), table_->Password(), static_cast<uint32_t>(table_->Key())};
  const TTableSettings editedSettings{properties_.TableLevel(), properties_.Password(), properties_.Key()};
  TTableStructureDifferenceDlg dialog(this);
  dialog.SetLines(FormatDifferences(stored, workingTable_->FieldDefsQln(), storedSettings, editedSettings));
  return dialog.ShowModal() == gui::mrOk;
}

void TQlnTableDesigner::SetProgress(data::TComponent*, uint8_t percent, bool&) {
  // Lets the window repaint during the engine's work while clicks and keys are held back. The
  // abort argument is not touched, so this handler never cancels the operation.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  ProgressBar->setValue(std::min<int>(percent, 100));
}

// Returns true when the window may close and false when it must stay open. The checks run before
// anything on table_ is changed. Engine errors are shown here, while other exceptions travel on
// after the restore.
bool TQlnTableDesigner::Execute() {
  if (!CommitPanels()) return false;
  TQlnFieldDefs& working = workingTable_->FieldDefsQln();
  if (working.Count() == 0) return true;
  if (const std::string twice = DuplicateColumnName(); !twice.empty()) {
    ShowError(rtl::Format(SDuplicateColumnName, {twice}));
    return false;
  }
  if (!CheckLinkFields()) {
    ShowError(SMissingLinkedTable);
    return false;
  }
  if (newTable_ && !CheckAutoIncColumn()) {
    if (gui::MessageDlg(QString::fromLatin1(SAskAutoIncColumn), gui::MsgDlgType::mtConfirmation,
                        gui::mbYes | gui::mbNo) == gui::mrYes) {
      AddAutoIncColumn();
      // False keeps the designer open with the added column selected, so the user can look at it
      // and press OK again; the next pass finds the column and does not ask.
      return false;
    }
  }
  {
    TQlnTable stored(nullptr);
    if (!newTable_) stored.FieldDefsQln().Assign(&table_->FieldDefsQln());
    if (!ShowDifferences(stored.FieldDefsQln())) return false;
  }

  // What the designer sets on the table, to give back when the engine
  // refuses the change.
  TQlnTable backup(nullptr);
  backup.FieldDefsQln().Assign(&table_->FieldDefsQln());
  const int32_t level = table_->TableLevel();
  const std::string password = table_->Password();
  const int32_t key = table_->Key();
  const std::string langDriver = table_->LangDriver();
  const auto restore = [&] {
    if (newTable_)
      table_->FieldDefsQln().Clear();
    else
      table_->FieldDefsQln().Assign(&backup.FieldDefsQln());
    table_->SetTableLevel(level);
    table_->SetPassword(password);
    table_->SetKey(key);
    table_->SetLangDriver(langDriver);
  };

  // Keeps the form disabled and executing_ set, and undoes both on every way out, the rethrow
  // included. It is declared outside the try, so it is still in force while the handlers run.
  struct TDisabled {
    TQlnTableDesigner& form;
    explicit TDisabled(TQlnTableDesigner& f) : form(f) {
      form.executing_ = true;
      form.setEnabled(false);
      form.OkButton->setEnabled(false);
      form.CancelButton->setEnabled(false);
    }
    ~TDisabled() {
      form.executing_ = false;
      form.setEnabled(true);
      form.OkButton->setEnabled(true);
      form.CancelButton->setEnabled(true);
      form.StatusPanel->setText(QString::fromLatin1(SAlterStructure));
    }
  } disabled(*this);

  try {
    Apply();
  } catch (const QlnDataSet::EQuillonError& e) {
    restore();
    switch (e.ErrorCode()) {
      case ErrCannotOpenTable:
        ShowError(e.Message() + " " + STableInUse);
        break;
      case ErrInvalidIndexDefinition:
        ShowError(SInvalidAutoIncIndication);
        // Selects the first auto-increment column and then turns to the Columns page, so the
        // column the message concerns is in view.
        for (int i = 0; i < working.Count(); ++i) {
          if (working.Items(i)->DataTypeQln() == TQlnDataType::dtAutoInc) {
            SelectRow(i);
            break;
          }
        }
        PageControl->setCurrentIndex(0);
        break;
      default:
        ShowError(e.Message());
        break;
    }
    return false;
  } catch (...) {
    // Other failures reach the caller, with the table as it was.
    restore();
    throw;
  }
  return true;
}

// Builds the new table under a temporary name and removes the old one only once that has worked:
// for dir\orders the new table is created as dir\~orders, the old orders is deleted and ~orders is
// renamed to orders. The calls act on whatever TableName says, so it is switched before each step
// and set back to the full original name afterwards.
void TQlnTableDesigner::ReplaceTable() {
  const std::string name = table_->TableName();
  const std::string file = vlUtils::ExtractFileName(name);
  const std::string beside = vlUtils::ExtractFilePath(name) + "~" + file;
  table_->SetTableName(beside);
  try {
    table_->CreateTable();
    table_->SetTableName(name);
  } catch (...) {
    table_->SetTableName(name);
    throw;
  }
  try {
    table_->DeleteTable();
  } catch (...) {
    // The old table stays; the new one goes again.
    table_->SetTableName(beside);
    gui::Guard([this] { table_->DeleteTable(); });
    table_->SetTableName(name);
    throw;
  }
  table_->SetTableName(beside);
  const rtl::TScopeExit named([&] { table_->SetTableName(name); });
  table_->RenameTable(file);
}

void TQlnTableDesigner::Apply() {
  const bool wasActive = table_->Active();
  if (newTable_) {
    table_->FieldDefsQln().Clear();
    // Nor do the old table's indexes go into the new one.
    table_->IndexDefs().Clear();
  } else if (!wasActive) {
    // Opened before the new password and key are set, because the stored table has to be read with
    // the ones it has now.
    table_->Open();
  }
  table_->SetTableLevel(properties_.TableLevel());
  table_->SetPassword(properties_.Password());
  // The key is signed on the table and unsigned in properties_. The casts keep the bits, so -1 is
  // edited as 4294967295 and goes back as -1.
  table_->SetKey(static_cast<int32_t>(properties_.Key()));
  table_->SetLangDriver(properties_.LangDriver());
  table_->FieldDefsQln().Assign(&workingTable_->FieldDefsQln());
  if (newTable_) {
    if (table_->GetExists())
      ReplaceTable();
    else
      table_->CreateTable();
    return;
  }
  StatusPanel->setText(QString::fromLatin1(SRestructuring));
  // Puts the caller's progress handler back and closes the table if it was not open before, also
  // when AlterTable throws; this is done before the catch in Execute calls restore. The handler
  // set below captures this form, so it must not stay on the table once the form is gone.
  struct TProgressSwap {
    TQlnTable& table;
    QlnDataSet::TQlnProgressEvent saved;
    bool wasActive;
    ~TProgressSwap() {
      table.OnProgress = saved;
      if (!wasActive) gui::Guard([this] { table.Close(); });
    }
  } swap{*table_, table_->OnProgress, wasActive};
  table_->OnProgress = [this](data::TComponent* sender, uint8_t percent, bool& abort) {
    SetProgress(sender, percent, abort);
  };
  table_->AlterTable();
}

}  // namespace QlnTableDesigner
