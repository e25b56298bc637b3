/*
 * Two modal forms manage the indexes of one table: one edits a single index definition, the other
 * lists the indexes and adds, changes, deletes and repairs them. The list form opens the
 * definition dialog, hands it the table, loads an existing index into it when editing, and after
 * mrOk reads fields, options and expression back for the table's index calls. Inside the
 * definition dialog, entries_ holds the index fields and the visible list is rebuilt from it after
 * a change. SetTable has to come first, because ModifyIndex does nothing without a table. Engine
 * work runs with the list form disabled and reports through its progress bar.
 */
#include "QlnIndexDialogs.h"

#include <QApplication>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "QlnTableProperties.h"
#include "platform/Discard.h"
#include "platform/RtlFormat.h"
#include "platform/data/Fields.h"
#include "platform/data/IndexDefs.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"

namespace QlnIndexDialogs {

using QlnDataSet::TQlnDataType;

namespace {

// Only the first "%s" is replaced, and the inserted value is not searched again, so an index name
// that itself contains "%s" stays as it is. A format without the mark comes back unchanged.
std::string Format(const char* format, const std::string& value) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

void ShowError(const std::string& text) { gui::MessageDlg(gui::FromAnsi(text), gui::MsgDlgType::mtError, gui::mbOK); }

// The entry's text in a field text.
std::string EntryText(const IndexDescription& entry) {
  // A length of 0 means the whole column and is left out: Name with length 10 gives "Name:10",
  // with length 0 just "Name". ParseIndexPart reads this form back.
  return entry.Length != 0 ? entry.Name + ":" + std::to_string(entry.Length) : entry.Name;
}

}  // namespace

// The test ignores case and accepts ".IND" anywhere in the name, not only at its end. Names
// without it count as automatic indexes, which the list form refuses to edit or delete but does
// repair.
bool IsUserIndex(const std::string& indexName) { return win::UpperCaseName(indexName).find(".IND") != std::string::npos; }

// Splits a field list into trimmed parts, dropping empty ones and a leading "-". The direction is
// therefore lost here, and callers take it from the separate list of descending fields. "-Date;
// Name:10" gives "Date" and "Name:10"; an empty text gives no parts.
std::vector<std::string> SplitIndexFields(const std::string& fields) {
  // A single semicolon anywhere makes it the only separator, so commas then stay inside the parts:
  // "A,B;C" gives "A,B" and "C".
  const char separator = fields.find(';') != std::string::npos ? ';' : ',';
  std::vector<std::string> parts;
  size_t pos = 0;
  // The bound includes the end of the text: with "A;" the last round starts at position 2, finds
  // an empty part and drops it. Then pos becomes 3 and the loop ends.
  while (pos <= fields.size()) {
    size_t end = fields.find(separator, pos);
    if (end == std::string::npos) end = fields.size();
    std::string part = std::string(data::Trim(std::string_view(fields).substr(pos, end - pos)));
    if (!part.empty() && part.front() == '-') part = std::string(data::Trim(std::string_view(part).substr(1)));
    if (!part.empty()) parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

// Reads "Name:10" as column Name with prefix length 10. The text after the last colon counts as a
// length only when it is an integer from 0 to MaxColumnSize; otherwise the whole part, colon
// included, remains the name, as with "Name:x".
IndexDescription ParseIndexPart(const std::string& part) {
  IndexDescription entry;
  entry.Name = part;
  const size_t colon = part.rfind(':');
  int64_t length = 0;
  if (colon != std::string::npos && rtl::TryStrToInt(data::Trim(std::string_view(part).substr(colon + 1)), length) &&
      length >= 0 && length <= QlnTableProperties::MaxColumnSize) {
    entry.Name = std::string(data::Trim(std::string_view(part).substr(0, colon)));
    entry.Length = static_cast<int32_t>(length);
  }
  return entry;
}

// --- TIndexDefinition

TIndexDefinition::TIndexDefinition(QWidget* owner) : gui::Form(owner, QStringLiteral("IndexDefinition")) {
  // The widgets get this form or one of its pages as parent, so Qt frees them with the form. The
  // two kind buttons share one page as parent, and the two direction buttons another, which makes
  // each pair exclusive without a button group.
  setWindowTitle(QStringLiteral("Define Index"));
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl);

  auto* general = new QWidget(PageControl);
  general->setObjectName(QStringLiteral("GeneralPage"));
  auto* generalLayout = new QVBoxLayout(general);
  auto* nameRow = new QFormLayout();
  IndexNameEdit = new QLineEdit(general);
  IndexNameEdit->setObjectName(QStringLiteral("IndexNameEdit"));
  nameRow->addRow(QStringLiteral("Index name"), IndexNameEdit);
  generalLayout->addLayout(nameRow);
  FileExistsLabel = new QLabel(QString::fromLatin1(SIndexFileExists), general);
  FileExistsLabel->setObjectName(QStringLiteral("FileExistsLabel"));
  QFont bold = FileExistsLabel->font();
  bold.setBold(true);
  FileExistsLabel->setFont(bold);
  FileExistsLabel->setStyleSheet(QStringLiteral("color: red"));
  FileExistsLabel->hide();
  generalLayout->addWidget(FileExistsLabel);
  HierarchicalButton = new QRadioButton(QStringLiteral("&Hierarchical (Defined by a list of table columns)"), general);
  HierarchicalButton->setObjectName(QStringLiteral("HierarchicalButton"));
  HierarchicalButton->setChecked(true);
  CalculatedButton = new QRadioButton(QStringLiteral("&Calculated (Defined by an expression)"), general);
  CalculatedButton->setObjectName(QStringLiteral("CalculatedButton"));
  UniqueBox = new QCheckBox(QStringLiteral("Entries must be unique"), general);
  UniqueBox->setObjectName(QStringLiteral("UniqueBox"));
  generalLayout->addWidget(HierarchicalButton);
  generalLayout->addWidget(CalculatedButton);
  generalLayout->addWidget(UniqueBox);
  generalLayout->addStretch(1);
  PageControl->addTab(general, QStringLiteral("General"));

  auto* hierarchical = new QWidget(PageControl);
  hierarchical->setObjectName(QStringLiteral("HierarchicalPage"));
  auto* grid = new QGridLayout(hierarchical);
  AvailableList = new QListWidget(hierarchical);
  AvailableList->setObjectName(QStringLiteral("AvailableList"));
  // Sorting puts a column that comes back from the index fields in its alphabetical place, so the
  // code that returns it need not remember where it stood.
  AvailableList->setSortingEnabled(true);
  IndexFieldsList = new QListWidget(hierarchical);
  IndexFieldsList->setObjectName(QStringLiteral("IndexFieldsList"));
  auto* moves = new QVBoxLayout();
  AddFieldButton = gui::NewNamedButton(hierarchical, QStringLiteral("AddFieldButton"), QStringLiteral(">"), moves);
  RemoveFieldButton =
      gui::NewNamedButton(hierarchical, QStringLiteral("RemoveFieldButton"), QStringLiteral("<"), moves);
  ClearButton = gui::NewNamedButton(hierarchical, QStringLiteral("ClearButton"), QStringLiteral("<<"), moves);
  UpButton = gui::NewNamedButton(hierarchical, QStringLiteral("UpButton"), QStringLiteral("Up"), moves);
  DownButton = gui::NewNamedButton(hierarchical, QStringLiteral("DownButton"), QStringLiteral("Down"), moves);
  moves->addStretch(1);
  grid->addWidget(new QLabel(QStringLiteral("Available Table Columns"), hierarchical), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Index Fields"), hierarchical), 0, 2);
  grid->addWidget(AvailableList, 1, 0);
  grid->addLayout(moves, 1, 1);
  grid->addWidget(IndexFieldsList, 1, 2);
  auto* entryRow = new QHBoxLayout();
  LengthEdit = new QSpinBox(hierarchical);
  LengthEdit->setObjectName(QStringLiteral("LengthEdit"));
  // Negative values can be entered, but SetEntryLength stores the absolute value, so -10 becomes a
  // prefix of 10.
  LengthEdit->setRange(-MaxPrefixLength, MaxPrefixLength);
  AscendingButton = new QRadioButton(QStringLiteral("&Ascending"), hierarchical);
  AscendingButton->setObjectName(QStringLiteral("AscendingButton"));
  DescendingButton = new QRadioButton(QStringLiteral("&Descending"), hierarchical);
  DescendingButton->setObjectName(QStringLiteral("DescendingButton"));
  AscendingButton->setChecked(true);
  entryRow->addWidget(new QLabel(QStringLiteral("Length"), hierarchical));
  entryRow->addWidget(LengthEdit);
  entryRow->addWidget(AscendingButton);
  entryRow->addWidget(DescendingButton);
  entryRow->addStretch(1);
  grid->addLayout(entryRow, 2, 2);
  PageControl->addTab(hierarchical, QStringLiteral("Hierarchical"));

  auto* calculated = new QWidget(PageControl);
  calculated->setObjectName(QStringLiteral("CalculatedPage"));
  auto* calcLayout = new QVBoxLayout(calculated);
  ExplanationLabel = new QLabel(
      QStringLiteral("Enter a Quillon expression. E.g:\nAbs(Debit)\nGivenName+\" \"+SurName"), calculated);
  ExplanationLabel->setObjectName(QStringLiteral("ExplanationLabel"));
  ExpressionEdit = new QLineEdit(calculated);
  ExpressionEdit->setObjectName(QStringLiteral("ExpressionEdit"));
  ExpressionEdit->setMaxLength(MaxExpressionLength);
  calcLayout->addWidget(ExplanationLabel);
  calcLayout->addWidget(new QLabel(QStringLiteral("Expression"), calculated));
  calcLayout->addWidget(ExpressionEdit);
  calcLayout->addStretch(1);
  PageControl->addTab(calculated, QStringLiteral("Calculated"));

  layout->addLayout(AddOkCancelRow(OkButton, CancelButton));

  connect(IndexNameEdit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
  connect(ExpressionEdit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
  // Listening to one button of the exclusive pair is enough, since it toggles whichever of the two
  // is chosen. UniqueBox needs no handler here because it has no part in whether OK is enabled.
  connect(HierarchicalButton, &QRadioButton::toggled, this, [this] {
    ShowTypePage();
    UpdateOkButton();
  });
  connect(AddFieldButton, &QPushButton::clicked, this, [this] { AddField(); });
  connect(AvailableList, &QListWidget::itemDoubleClicked, this, [this] { AddField(); });
  connect(RemoveFieldButton, &QPushButton::clicked, this, [this] { RemoveField(); });
  connect(ClearButton, &QPushButton::clicked, this, [this] { ClearFields(); });
  connect(UpButton, &QPushButton::clicked, this, [this] { MoveEntry(-1); });
  connect(DownButton, &QPushButton::clicked, this, [this] { MoveEntry(1); });
  connect(IndexFieldsList, &QListWidget::currentRowChanged, this, [this](int row) { SelectEntry(row); });
  connect(LengthEdit, &QSpinBox::valueChanged, this, [this](int value) { SetEntryLength(value); });
  connect(AscendingButton, &QRadioButton::toggled, this, [this](bool on) { SetEntryAscending(on); });
  // The signals were connected after the first button states were set, so no handler has run yet.
  // These calls bring the visible tab and the OK button in line with the empty form.
  ShowTypePage();
  UpdateOkButton();
  resize(520, 360);
}

// Tabs are addressed by position: 0 is General and stays visible, 1 is Hierarchical, 2 is
// Calculated. Changing the order of the addTab calls in the constructor means changing these
// numbers too.
void TIndexDefinition::ShowTypePage() {
  const bool calculated = CalculatedButton->isChecked();
  PageControl->setTabVisible(1, !calculated);
  PageControl->setTabVisible(2, calculated);
}

void TIndexDefinition::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  PageControl->setCurrentIndex(0);
  // ModifyIndex disables the name edit, and a disabled widget cannot take the focus, so Cancel
  // gets it when an existing index is shown.
  if (IndexNameEdit->isEnabled())
    IndexNameEdit->setFocus();
  else
    CancelButton->setFocus();
}

void TIndexDefinition::done(int result) {
  if (result == gui::mrOk) {
    // Returning without the base call keeps the dialog open, so mrOk cannot close it while the
    // definition is incomplete, whichever way the result was requested. Other results close it and
    // leave the stored name and unique flag untouched.
    if (!OkButton->isEnabled()) return;
    indexName_ = gui::ToAnsi(IndexNameEdit->text().trimmed());
    unique_ = UniqueBox->isChecked();
  }
  gui::Form::done(result);
}

// Fills the list of columns an index can be built on and refreshes the table's index definitions.
// The table is only referred to, never freed here, and has to outlive its use by the dialog. A
// null table leaves the column list empty.
void TIndexDefinition::SetTable(QlnDataSet::TQlnTable* table) {
  table_ = table;
  AvailableList->clear();
  if (table == nullptr) return;
  table->FieldDefs().Update();
  QlnDataSet::TQlnFieldDefs& defs = table->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i) {
    const TQlnDataType type = defs.Items(i)->DataTypeQln();
    // Columns of unknown, memo, blob or relation type are not offered as index fields.
    if (type == TQlnDataType::dtUnknown || type == TQlnDataType::dtMemo || type == TQlnDataType::dtBlob ||
        type == TQlnDataType::dtRelation)
      continue;
    AvailableList->addItem(gui::FromAnsi(defs.Items(i)->Name()));
  }
  if (AvailableList->count() > 0) AvailableList->setCurrentRow(0);
  // The indexes the table has, for ModifyIndex.
  table->IndexDefs().Update();
  UpdateOkButton();
}

// Asks the engine whether the name is taken, by this table or by another one that shares the
// directory or database file. Without a table, or when the question itself fails, the answer is
// false and the name is not refused here.
bool TIndexDefinition::IndexFileExists(const std::string& name) const {
  if (table_ == nullptr) return false;
  // Index files are per directory (or single-file database): the engine
  // knows this table's indexes and which other table lists a file.
  try {
    const QlnDataSet::TQlnTable::TIndexFileUse use = table_->IndexFileUse(name);
    return use == QlnDataSet::TQlnTable::TIndexFileUse::Own || use == QlnDataSet::TQlnTable::TIndexFileUse::OtherTable;
  } catch (const std::exception&) {
    // A table whose relation does not open: adding the index says why.
    return false;
  }
}

// Decides whether the length edit is shown, as a prefix length is offered for string columns only.
// A name the table does not have counts as no string column.
bool TIndexDefinition::IsStringColumn(const std::string& name) const {
  if (table_ == nullptr) return false;
  const QlnDataSet::TQlnFieldDef* def = table_->FieldDefsQln().Find(name);
  return def != nullptr && def->DataTypeQln() == TQlnDataType::dtString;
}

// OK needs a name that is not blank, no clash with an existing index file, and a definition: a
// non-blank expression for a calculated index, at least one entry for a hierarchical one. Whatever
// changes one of these has to call this again.
void TIndexDefinition::UpdateOkButton() {
  const std::string name = gui::ToAnsi(IndexNameEdit->text().trimmed());
  // When an index is being modified its own file is bound to exist, so the clash test is skipped.
  // The empty name is ruled out before the engine is asked.
  const bool exists = !modify_ && !name.empty() && IndexFileExists(name);
  FileExistsLabel->setVisible(exists);
  const bool defined = IsCalculatedIndex() ? !ExpressionEdit->text().trimmed().isEmpty() : !entries_.empty();
  OkButton->setEnabled(!name.empty() && !exists && defined);
}

// Rebuilds the visible list from entries_ and selects the given row, or the last one when the row
// is past the end. After removing row 2 of three entries, two remain and min(2, 1) selects row 1.
// An empty list selects nothing.
void TIndexDefinition::FillIndexFieldsList(int selected) {
  // Without the block, clearing and refilling would report row changes while list and entries_ do
  // not match, and SelectEntry would run on those rows.
  IndexFieldsList->blockSignals(true);
  IndexFieldsList->clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const IndexDescription& e = entries_[i];
    QString text = e.Length != 0 ? QStringLiteral("%1. %2:%3, ").arg(i + 1).arg(gui::FromAnsi(e.Name)).arg(e.Length)
                                 : QStringLiteral("%1. %2, ").arg(i + 1).arg(gui::FromAnsi(e.Name));
    text += e.Ascending ? QStringLiteral("ascending") : QStringLiteral("descending");
    IndexFieldsList->addItem(text);
  }
  IndexFieldsList->blockSignals(false);
  const int count = static_cast<int>(entries_.size());
  const int row = count == 0 ? -1 : std::min(selected, count - 1);
  IndexFieldsList->setCurrentRow(row);
  // Called directly as well, because an emptied list already has current row -1: setCurrentRow
  // then signals no change, and the length and direction controls would keep the values of the
  // removed entry.
  SelectEntry(row);
  UpdateOkButton();
}

// Moves the selected column to the end of the index fields, with its whole length and ascending.
// Since it leaves the available list, the same column cannot be added twice.
void TIndexDefinition::AddField() {
  QListWidgetItem* item = AvailableList->currentItem();
  if (item == nullptr) return;
  entries_.push_back({gui::ToAnsi(item->text()), 0, true});
  const int row = AvailableList->row(item);
  // takeItem hands the item over to the caller, so it has to be deleted here. Its text was copied
  // into entries_ before, and item must not be used after this line.
  delete AvailableList->takeItem(row);
  // The same row now holds the next column, so pressing the button repeatedly adds columns one
  // after the other. Past the end, the new last column is selected.
  if (AvailableList->count() > 0) AvailableList->setCurrentRow(std::min(row, AvailableList->count() - 1));
  FillIndexFieldsList(static_cast<int>(entries_.size()) - 1);
}

// Gives the column back to the available list and drops its prefix length and direction; adding it
// again starts from the defaults. The row bound also guards the access to entries_.
void TIndexDefinition::RemoveField() {
  const int row = IndexFieldsList->currentRow();
  if (row < 0 || row >= static_cast<int>(entries_.size())) return;
  AvailableList->addItem(gui::FromAnsi(entries_[row].Name));
  entries_.erase(entries_.begin() + row);
  FillIndexFieldsList(row);
}

void TIndexDefinition::ClearFields() {
  // The names must go back before entries_ is cleared, as they are read from it.
  for (const IndexDescription& e : entries_) AvailableList->addItem(gui::FromAnsi(e.Name));
  entries_.clear();
  FillIndexFieldsList(0);
}

// Swaps the entry with its neighbour, and the selection follows it. At either end nothing happens:
// row 0 with delta -1 gives -1 and returns.
void TIndexDefinition::MoveEntry(int delta) {
  const int row = IndexFieldsList->currentRow();
  const int to = row + delta;
  if (row < 0 || to < 0 || to >= static_cast<int>(entries_.size())) return;
  std::swap(entries_[row], entries_[to]);
  FillIndexFieldsList(to);
}

// Shows the entry's length and direction in the controls. A row outside the entries hides the
// length edit and resets the controls to 0 and ascending.
void TIndexDefinition::SelectEntry(int row) {
  const bool valid = row >= 0 && row < static_cast<int>(entries_.size());
  // Setting the controls fires their change signals. The flag makes SetEntryLength and
  // SetEntryAscending return, which would otherwise write back to an entry and rebuild the list,
  // and so call this method again.
  showingEntry_ = true;
  LengthEdit->setVisible(valid && IsStringColumn(entries_[row].Name));
  LengthEdit->setValue(valid ? entries_[row].Length : 0);
  (valid && !entries_[row].Ascending ? DescendingButton : AscendingButton)->setChecked(true);
  showingEntry_ = false;
}

void TIndexDefinition::SetEntryLength(int length) {
  const int row = IndexFieldsList->currentRow();
  if (showingEntry_ || row < 0 || row >= static_cast<int>(entries_.size())) return;
  entries_[row].Length = std::abs(length);
  // The rebuild renews the entry's text and, through SelectEntry, puts the stored absolute value
  // back into the edit.
  FillIndexFieldsList(row);
}

// Fed by the Ascending button alone: choosing Descending unchecks it and arrives here as false.
void TIndexDefinition::SetEntryAscending(bool ascending) {
  const int row = IndexFieldsList->currentRow();
  if (showingEntry_ || row < 0 || row >= static_cast<int>(entries_.size())) return;
  entries_[row].Ascending = ascending;
  FillIndexFieldsList(row);
}

// Mode 0 joins all entries with semicolons; mode 1 takes only the descending ones. For Name:10
// ascending and Date descending the results are "Name:10;Date" and "Date". No entry to list gives
// an empty text.
std::string TIndexDefinition::GetIndexFields(int mode) const {
  std::string text;
  for (const IndexDescription& e : entries_) {
    if (mode == 1 && e.Ascending) continue;
    if (!text.empty()) text += ';';
    text += EntryText(e);
  }
  return text;
}

std::string TIndexDefinition::GetCalcIndexDescription() const {
  return IsCalculatedIndex() ? gui::ToAnsi(ExpressionEdit->text()) : std::string();
}

bool TIndexDefinition::IsCalculatedIndex() const { return CalculatedButton->isChecked(); }

uint32_t TIndexDefinition::Options() const {
  uint32_t options = UniqueBox->isChecked() ? static_cast<uint32_t>(data::ixUnique) : 0u;
  if (IsCalculatedIndex()) options |= data::ixExpression;
  return options;
}

// Loads an existing index for editing, after SetTable. The name is matched against the table's
// definitions and then locked in the edit. Without a table or a match the dialog is left as it
// was.
void TIndexDefinition::ModifyIndex(const std::string& indexName) {
  if (table_ == nullptr) return;
  const data::TIndexDef* def = nullptr;
  for (int i = 0; i < table_->IndexDefs().Count() && def == nullptr; ++i)
    if (data::SameName(table_->IndexDefs().Items(i)->Name(), indexName)) def = table_->IndexDefs().Items(i);
  if (def == nullptr) return;
  // Set before the name is filled in, because setText triggers UpdateOkButton, which would
  // otherwise report the index's own file as a clash.
  modify_ = true;
  IndexNameEdit->setText(gui::FromAnsi(def->Name()));
  IndexNameEdit->setReadOnly(true);
  IndexNameEdit->setEnabled(false);
  UniqueBox->setChecked((def->Options() & data::ixUnique) != 0);
  if ((def->Options() & data::ixExpression) != 0) {
    CalculatedButton->setChecked(true);
    ExpressionEdit->setText(gui::FromAnsi(def->Expression()));
  } else {
    HierarchicalButton->setChecked(true);
    // The field text with the prefix lengths the index has.
    std::string fields = table_->IndexFieldsWithLengths(def->Name());
    if (fields.empty()) fields = def->Fields();
    std::vector<std::string> descending;
    // Only the names are kept, so a descending field is recognised whether or not its part carries
    // a length.
    for (const std::string& part : SplitIndexFields(def->DescFields())) descending.push_back(ParseIndexPart(part).Name);
    entries_.clear();
    for (const std::string& part : SplitIndexFields(fields)) {
      IndexDescription entry = ParseIndexPart(part);
      entry.Ascending = std::none_of(descending.begin(), descending.end(),
                                     [&](const std::string& d) { return data::SameName(d, entry.Name); });
      // MatchFixedString ignores case, so the column is found even if the index spells it
      // differently. Used columns leave the available list just as in AddField.
      const QList<QListWidgetItem*> found = AvailableList->findItems(gui::FromAnsi(entry.Name), Qt::MatchFixedString);
      for (QListWidgetItem* item : found) delete AvailableList->takeItem(AvailableList->row(item));
      entries_.push_back(entry);
    }
    FillIndexFieldsList(0);
  }
  // The starting state is read back from the controls rather than from the definition, so
  // CheckIndexDefinitionModified compares texts built in the same way. This has to follow the
  // filling of every control above.
  loadedOptions_ = Options();
  loadedExpression_ = GetCalcIndexDescription();
  loadedFields_ = GetIndexFields(0);
  loadedDescFields_ = GetIndexFields(1);
  UpdateOkButton();
}

// A new index always counts as modified. For a loaded one the answer decides whether EditIndex
// deletes and builds it again.
bool TIndexDefinition::CheckIndexDefinitionModified() const {
  if (!modify_) return true;
  const uint32_t bits = data::ixUnique | data::ixExpression;
  // A switch between hierarchical and calculated shows up in these bits, so the comparisons below
  // deal with two definitions of the same kind.
  if ((Options() & bits) != (loadedOptions_ & bits)) return true;
  if (IsCalculatedIndex()) return GetCalcIndexDescription() != loadedExpression_;
  // Both lists are needed: turning B in "A;B" to descending leaves the first text unchanged, but
  // the second goes from empty to "B". Reordering changes the first.
  return GetIndexFields(0) != loadedFields_ || GetIndexFields(1) != loadedDescFields_;
}

// --- TIndexManagerFrm

TIndexManagerFrm::TIndexManagerFrm(QWidget* owner) : gui::Form(owner, QStringLiteral("IndexManagerFrm")) {
  setWindowTitle(QStringLiteral("Index Management"));
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout();
  IndexList = new QTreeWidget(this);
  IndexList->setObjectName(QStringLiteral("IndexList"));
  IndexList->setRootIsDecorated(false);
  IndexList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("State")});
  IndexList->setSelectionMode(QAbstractItemView::SingleSelection);
  body->addWidget(IndexList, 1);
  auto* actions = new QVBoxLayout();
  NewButton = gui::NewNamedButton(this, QStringLiteral("NewButton"), QStringLiteral("&New ..."), actions);
  EditButton = gui::NewNamedButton(this, QStringLiteral("EditButton"), QStringLiteral("&Edit ..."), actions);
  DeleteButton = gui::NewNamedButton(this, QStringLiteral("DeleteButton"), QStringLiteral("&Delete"), actions);
  RepairButton = gui::NewNamedButton(this, QStringLiteral("RepairButton"), QStringLiteral("&Repair"), actions);
  RepairAllButton =
      gui::NewNamedButton(this, QStringLiteral("RepairAllButton"), QStringLiteral("Repair &all"), actions);
  actions->addStretch(1);
  QPushButton* close = AddButton(QStringLiteral("Close"), gui::mrOk);
  close->setObjectName(QStringLiteral("CloseButton"));
  actions->addWidget(close);
  body->addLayout(actions);
  layout->addLayout(body);
  StatusBar = AddProgressStatusBar(StatusPanel, ProgressBar);
  layout->addWidget(StatusBar);

  connect(NewButton, &QPushButton::clicked, this, [this] { NewIndex(); });
  connect(EditButton, &QPushButton::clicked, this, [this] { EditIndex(); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteIndex(); });
  connect(RepairButton, &QPushButton::clicked, this, [this] { RepairIndex(); });
  connect(RepairAllButton, &QPushButton::clicked, this, [this] { RepairAll(); });
  // Each change of the current row puts the index name in the status panel and resets the bar.
  // RepairAll relies on this when it walks through the rows.
  connect(IndexList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    StatusPanel->setText(item != nullptr ? item->text(0) : QString());
    ProgressBar->setValue(0);
  });
  resize(560, 320);
}

template <class Action>
void TIndexManagerFrm::Disabled(Action action) {
  // The buttons cannot be used while the action runs, which matters because Progress processes
  // events in the middle of an engine call. A standard exception is shown and goes no further, so
  // the form is enabled again after it.
  setEnabled(false);
  try {
    action();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  setEnabled(true);
}

void TIndexManagerFrm::SetTable(QlnDataSet::TQlnTable* table) {
  table_ = table;
  ReadIndexDefinitions();
}

// Reads the definitions from the table and fills one row per index, then selects the first. It
// runs again after adding, editing or deleting, so the previous selection is not kept.
void TIndexManagerFrm::ReadIndexDefinitions() {
  IndexList->clear();
  if (table_ == nullptr) return;
  // The mark is taken off so that Update reads the definitions anew instead of keeping a list from
  // before the last change.
  table_->IndexDefs().SetUpdated(false);
  table_->IndexDefs().Update();
  const data::TIndexDefs& defs = table_->IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const data::TIndexDef* def = defs.Items(i);
    std::string description;
    if ((def->Options() & data::ixExpression) != 0) {
      description = def->Expression();
    } else {
      const std::vector<std::string> descending = SplitIndexFields(def->DescFields());
      for (const std::string& part : SplitIndexFields(def->Fields())) {
        if (!description.empty()) description += "; ";
        const bool desc = std::any_of(descending.begin(), descending.end(),
                                      [&](const std::string& d) { return data::SameName(d, part); });
        // A descending field is shown with a leading "-": fields Name and Date with Date
        // descending read "Name; -Date".
        description += (desc ? "-" : "") + part;
      }
    }
    auto* item = new QTreeWidgetItem(IndexList);
    item->setText(0, gui::FromAnsi(def->Name()));
    item->setText(1, gui::FromAnsi(description));
    item->setText(2, (def->Options() & data::ixUnique) != 0 ? QStringLiteral("unique") : QString());
  }
  SelectRow(0);
}

void TIndexManagerFrm::SelectRow(int row) {
  if (row < 0 || row >= IndexList->topLevelItemCount()) return;
  IndexList->setCurrentItem(IndexList->topLevelItem(row));
  IndexList->setFocus();
}

std::string TIndexManagerFrm::SelectedName() const {
  const QTreeWidgetItem* item = IndexList->currentItem();
  return item != nullptr ? gui::ToAnsi(item->text(0)) : std::string();
}

// Answers an empty name when there is no table, nothing is selected or the index is automatic;
// only the last case shows the refusal. Callers therefore just test for empty.
std::string TIndexManagerFrm::SelectedUserIndex(const char* refusal) const {
  const std::string name = table_ != nullptr ? SelectedName() : std::string();
  if (name.empty() || IsUserIndex(name)) return name;
  ShowError(refusal);
  return std::string();
}

void TIndexManagerFrm::Progress(uint8_t percent) {
  // A byte can reach 255, so the value is capped at the bar's 100.
  ProgressBar->setValue(std::min<int>(percent, 100));
  // Lets the bar repaint during a long engine call, while key presses and clicks are held back so
  // that no other command starts in between.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Builds the index from the dialog's definition and answers whether it worked, after showing the
// engine's message if not. The table must be set. Its progress event is borrowed for the call and
// put back on success and failure alike.
bool TIndexManagerFrm::AddIndexFrom(const TIndexDefinition& dialog, const std::string& name) {
  const QlnDataSet::TQlnProgressEvent saved = table_->OnProgress;
  table_->OnProgress = [this](data::TComponent*, uint8_t percent, bool&) { Progress(percent); };
  StatusPanel->setText(gui::FromAnsi(name));
  bool ok = true;
  try {
    // An expression index passes its expression where the field list otherwise goes and has no
    // descending fields.
    if (dialog.IsCalculatedIndex())
      table_->AddIndex(name, dialog.GetCalcIndexDescription(), dialog.Options(), std::string());
    else
      table_->AddIndex(name, dialog.GetIndexFields(0), dialog.Options(), dialog.GetIndexFields(1));
  } catch (const std::exception& e) {
    ShowError(e.what());
    ok = false;
  }
  table_->OnProgress = saved;
  return ok;
}

// Deletes the index while holding a total lock on the table. If the lock is refused, the deletion
// is not tried and there is nothing to unlock.
bool TIndexManagerFrm::DeleteUnderLock(const std::string& name) {
  bool locked = false;
  bool ok = true;
  try {
    table_->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    locked = true;
    table_->DeleteIndex(name);
  } catch (const std::exception&) {
    ok = false;
  }
  if (locked) {
    try {
      table_->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    } catch (const std::exception& e) {
      // A failed unlock is shown but does not change the result, since the deletion has already
      // succeeded or failed by then.
      ShowError(e.what());
    }
  }
  // Reported after the unlocking step, so the lock is not held on purpose while the message box
  // waits for the user.
  if (!ok) ShowError(Format(SCannotDeleteIndex, name));
  return ok;
}

void TIndexManagerFrm::NewIndex() {
  if (table_ == nullptr) return;
  Disabled([this] {
    TIndexDefinition dialog(this);
    dialog.setFont(font());
    dialog.SetTable(table_);
    // Cancel leaves the table untouched, so the list need not be read again.
    if (dialog.ShowModal() != gui::mrOk) return;
    rtl::Discard(AddIndexFrom(dialog, dialog.IndexName()), "its failure is shown; the list is read again either way");
    ReadIndexDefinitions();
  });
}

void TIndexManagerFrm::EditIndex() {
  const std::string name = SelectedUserIndex(SAutomaticIndexNotModifiable);
  if (name.empty()) return;
  Disabled([this, &name] {
    TIndexDefinition dialog(this);
    dialog.setFont(font());
    dialog.SetTable(table_);
    dialog.ModifyIndex(name);
    // What the index was, to build it again should the new one fail.
    TIndexDefinition old(this);
    // This second dialog is never shown; it only stores the old definition. It has to be loaded
    // before the index is deleted, because ModifyIndex finds nothing afterwards.
    old.SetTable(table_);
    old.ModifyIndex(name);
    // Pressing OK without a change ends here too, which spares the table a deletion and a full
    // rebuild.
    if (dialog.ShowModal() != gui::mrOk || !dialog.CheckIndexDefinitionModified()) return;
    // The new definition uses the same name, so the old index must go first. If it cannot be
    // deleted, nothing is added.
    if (!DeleteUnderLock(name)) return;
    if (!AddIndexFrom(dialog, name))
      rtl::Discard(AddIndexFrom(old, name), "its own failure is shown; the list is read again either way");
    ReadIndexDefinitions();
  });
}

void TIndexManagerFrm::DeleteIndex() {
  const std::string name = SelectedUserIndex(SAutomaticIndexNotDeletable);
  if (name.empty()) return;
  Disabled([this, &name] {
    if (gui::MessageDlg(gui::FromAnsi(Format(SConfirmDeleteIndex, name)), gui::MsgDlgType::mtInformation,
                        gui::mbOK | gui::mbCancel) != gui::mrOk)
      return;
    rtl::Discard(DeleteUnderLock(name), "its failure is shown; the list is read again either way");
    ReadIndexDefinitions();
  });
}

// Has the engine update one index and answers whether it worked. Unlike AddIndexFrom it shows a
// fixed message with the index name, not the engine's own text. The table must be set.
bool TIndexManagerFrm::Repair(const std::string& name) {
  StatusPanel->setText(gui::FromAnsi(name));
  // repaint draws at once, so the newly selected row is visible before the engine call occupies
  // the thread.
  IndexList->repaint();
  const QlnDataSet::TQlnProgressEvent saved = table_->OnProgress;
  table_->OnProgress = [this](data::TComponent*, uint8_t percent, bool&) { Progress(percent); };
  bool ok = true;
  try {
    table_->UpdateIndex(name);
  } catch (const std::exception&) {
    ShowError(Format(SCannotRefreshIndex, name));
    ok = false;
  }
  table_->OnProgress = saved;
  return ok;
}

// Takes the selected name directly, without SelectedUserIndex, so automatic indexes can be
// repaired as well.
void TIndexManagerFrm::RepairIndex() {
  const std::string name = SelectedName();
  if (table_ == nullptr || name.empty()) return;
  Disabled([this, &name] { rtl::Discard(Repair(name), "its failure is shown"); });
}

void TIndexManagerFrm::RepairAll() {
  if (table_ == nullptr) return;
  Disabled([this] {
    // The list is not read again during the loop, so the rows stay in place while each is selected
    // and repaired in turn.
    for (int row = 0; row < IndexList->topLevelItemCount(); ++row) {
      SelectRow(row);
      rtl::Discard(Repair(SelectedName()), "its failure is shown; the other indexes are repaired all the same");
    }
    StatusPanel->setText(QString::fromLatin1(SReady));
    ProgressBar->setValue(0);
  });
}

}  // namespace QlnIndexDialogs
