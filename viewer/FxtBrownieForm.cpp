/*
 * Runs a wizard that creates or updates the full-text index of a table. SetTable comes first: it
 * checks the columns, fills the pages and picks the starting page. Next and Prev store the input
 * of the page being left through LeavePage, and OnPath decides from hadKeywordTable_ and
 * createNew_ which pages are visited. On the last page Finish creates and links a keyword table if
 * a new one was asked for, then builds the index. TakeBack removes the new column and table when
 * linking or building fails.
 */
#include "FxtBrownieForm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <initializer_list>
#include <limits>

#include "WizardControls.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Wizards.h"
#include "platform/RtlExceptions.h"
#include "platform/vlShared.h"

namespace FxtBrownieForm {

namespace {

using QlnDataSet::TQlnDataType;

// format with each "%s" replaced by the next argument.
QString Fmt(const char* format, std::initializer_list<QString> args) {
  // The search goes on behind each inserted argument, so a "%s" inside an argument is not filled
  // in. With "%s-%s" and the arguments "a%s" and "b", the first step gives "a%s-%s" and continues
  // at 3, and the result is "a%s-b". Arguments beyond the last "%s" are ignored.
  QString text = QString::fromUtf8(format);
  qsizetype from = 0;
  for (const QString& arg : args) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
    if (at < 0) break;
    text.replace(at, 2, arg);
    from = at + arg.size();
  }
  return text;
}

// The file-name part of a table name without its extension.
std::string BareName(const std::string& tableName) {
  std::string name = vlUtils::ExtractFileName(tableName);
  // The path is already gone, so a point found here belongs to the file name. The last one counts:
  // "a.b.c" gives "a.b".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

using WizardControls::AddLabel;

// Restores a table's progress handler when it goes.
class TProgressHandler {
 public:
  // The old handler is copied in the initializer list, before the body overwrites it. Because the
  // destructor puts it back, the table does not keep a handler that refers to this form, even when
  // the work in between throws.
  TProgressHandler(QlnDataSet::TQlnTable& table, QlnDataSet::TQlnProgressEvent handler)
      : table_(table), previous_(table.OnProgress) {
    table.OnProgress = std::move(handler);
  }
  ~TProgressHandler() { table_.OnProgress = previous_; }
  // A copy would restore the handler a second time, possibly after another one had been set.
  TProgressHandler(const TProgressHandler&) = delete;
  TProgressHandler& operator=(const TProgressHandler&) = delete;

 private:
  QlnDataSet::TQlnTable& table_;
  QlnDataSet::TQlnProgressEvent previous_;
};

constexpr const char* kInstruction =
    "Select columns which should be taken into consideration for creating the fulltextindex.";

}  // namespace

TFxtBrownieForm::TFxtBrownieForm(QWidget* parent) : gui::Form(parent, QStringLiteral("FxtBrownieForm")) {
  setWindowTitle(QStringLiteral("Fulltext Index"));
  CreatePages();
}

TFxtBrownieForm::~TFxtBrownieForm() = default;

void TFxtBrownieForm::CreatePages() {
  auto* layout = new QVBoxLayout(this);
  // The pages are added in the order of the pg constants, which serve as indexes into this stack;
  // a new page has to fit into both.
  Pages = new QStackedWidget(this);
  Pages->setObjectName(QStringLiteral("Pages"));
  layout->addWidget(Pages);

  auto* page1 = new QWidget;
  auto* l1 = new QVBoxLayout(page1);
  InfoLabel = AddLabel(l1, page1, SLinked);
  InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
  UpdateRadio = new QRadioButton(QStringLiteral("Update existing fulltextindex"), page1);
  UpdateRadio->setObjectName(QStringLiteral("UpdateRadio"));
  CreateRadio = new QRadioButton(QStringLiteral("Create a new fulltextindex table"), page1);
  CreateRadio->setObjectName(QStringLiteral("CreateRadio"));
  // Checked before CreateRadio is connected below, so this does not reach createNew_ or
  // UpdateButtons.
  UpdateRadio->setChecked(true);
  l1->addWidget(UpdateRadio);
  l1->addWidget(CreateRadio);
  l1->addStretch();
  Pages->addWidget(page1);

  auto* page2 = new QWidget;
  auto* l2 = new QVBoxLayout(page2);
  AddLabel(l2, page2, "Please enter a name for the table which should contain found keywords");
  KeywordTableEdit = new QLineEdit(page2);
  KeywordTableEdit->setObjectName(QStringLiteral("KeywordTableEdit"));
  l2->addWidget(KeywordTableEdit);
  AddLabel(l2, page2, "Enter a fieldname for the maintable in which the keywords from the keywordtable will be shown.");
  RelationFieldEdit = new QLineEdit(page2);
  RelationFieldEdit->setObjectName(QStringLiteral("RelationFieldEdit"));
  RelationFieldEdit->setMaxLength(40);
  l2->addWidget(RelationFieldEdit);
  AddLabel(l2, page2, "Maximum length for keywords");
  MaxLengthSpin = new QSpinBox(page2);
  MaxLengthSpin->setObjectName(QStringLiteral("MaxLengthSpin"));
  // The value becomes the size of the Keyword string column in CreateKeywordTable.
  MaxLengthSpin->setRange(1, 255);
  MaxLengthSpin->setValue(20);
  l2->addWidget(MaxLengthSpin);
  l2->addStretch();
  Pages->addWidget(page2);

  auto* page3 = new QWidget;
  auto* l3 = new QVBoxLayout(page3);
  AddLabel(l3, page3, kInstruction);
  auto* lists = new QHBoxLayout;
  AvailableList = new QListWidget(page3);
  AvailableList->setObjectName(QStringLiteral("AvailableList"));
  // Both lists sort themselves, so a moved item lands at its alphabetical place and not at the
  // end.
  AvailableList->setSortingEnabled(true);
  IndexedList = new QListWidget(page3);
  IndexedList->setObjectName(QStringLiteral("IndexedList"));
  IndexedList->setSortingEnabled(true);
  auto* moves = new QVBoxLayout;
  AllRightBtn = gui::NewNamedButton(page3, QStringLiteral("AllRightBtn"), QStringLiteral(">>"));
  RightBtn = gui::NewNamedButton(page3, QStringLiteral("RightBtn"), QStringLiteral(">"));
  LeftBtn = gui::NewNamedButton(page3, QStringLiteral("LeftBtn"), QStringLiteral("<"));
  AllLeftBtn = gui::NewNamedButton(page3, QStringLiteral("AllLeftBtn"), QStringLiteral("<<"));
  moves->addStretch();
  for (QPushButton* b : {AllRightBtn, RightBtn, LeftBtn, AllLeftBtn}) moves->addWidget(b);
  moves->addStretch();
  lists->addWidget(AvailableList);
  lists->addLayout(moves);
  lists->addWidget(IndexedList);
  l3->addLayout(lists);
  Pages->addWidget(page3);

  auto* page4 = new QWidget;
  auto* l4 = new QVBoxLayout(page4);
  AddLabel(l4, page4, "To increase the efficiency you should omit all words which occur to often..");
  AddLabel(l4, page4, "Upper limit for frequency");
  FrequencySpin = new QSpinBox(page4);
  FrequencySpin->setObjectName(QStringLiteral("FrequencySpin"));
  // The whole int range is open, because a spin box otherwise stops at 99 and would cut the
  // default of 1000.
  FrequencySpin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  FrequencySpin->setValue(1000);
  l4->addWidget(FrequencySpin);
  AddLabel(l4, page4,
           "You should meaningless words take out of consideration too. Enter the name of file containing words "
           "which should not be inserted. You can use any texteditor. (Format: One word a row)");
  auto* stopRow = new QHBoxLayout;
  StopWordEdit = new QLineEdit(page4);
  StopWordEdit->setObjectName(QStringLiteral("StopWordEdit"));
  StopWordBtn = gui::NewNamedButton(page4, QStringLiteral("StopWordBtn"), QStringLiteral("..."));
  stopRow->addWidget(StopWordEdit);
  stopRow->addWidget(StopWordBtn);
  l4->addLayout(stopRow);
  l4->addStretch();
  Pages->addWidget(page4);

  auto* page5 = new QWidget;
  auto* l5 = new QVBoxLayout(page5);
  AddLabel(l5, page5, kInstruction);
  AddLabel(l5, page5, "Step 1: Updating necessary tables");
  UpdateBar = new QProgressBar(page5);
  UpdateBar->setObjectName(QStringLiteral("UpdateBar"));
  UpdateBar->setRange(0, 100);
  UpdateBar->setValue(0);
  l5->addWidget(UpdateBar);
  AddLabel(l5, page5, "Step2: Create index");
  IndexBar = new QProgressBar(page5);
  IndexBar->setObjectName(QStringLiteral("IndexBar"));
  IndexBar->setRange(0, 100);
  IndexBar->setValue(0);
  l5->addWidget(IndexBar);
  l5->addStretch();
  Pages->addWidget(page5);

  auto* buttons = new QHBoxLayout;
  HelpBtn = gui::NewNamedButton(this, QStringLiteral("HelpBtn"), QStringLiteral("&Help"));
  HelpBtn->hide();
  buttons->addWidget(HelpBtn);
  buttons->addStretch();
  PrevBtn = gui::NewNamedButton(this, QStringLiteral("PrevBtn"), QStringLiteral("< &Prev"));
  NextBtn = gui::NewNamedButton(this, QStringLiteral("NextBtn"), QStringLiteral("&Next >"));
  CancelBtn = gui::NewNamedButton(this, QStringLiteral("CancelBtn"), QStringLiteral("Cancel"));
  buttons->addWidget(PrevBtn);
  buttons->addWidget(NextBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  resize(520, 380);

  // The two radio buttons exclude each other, so watching CreateRadio covers both. The signal
  // comes only when its state changes, which is why SetTable also sets createNew_ itself.
  connect(CreateRadio, &QRadioButton::toggled, this, [this](bool on) {
    createNew_ = on;
    UpdateButtons();
  });
  connect(KeywordTableEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(RelationFieldEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  // The guard shows an error raised in a handler here instead of letting it pass through Qt's
  // signal code.
  connect(RelationFieldEdit, &QLineEdit::editingFinished, this, [this] { gui::Guard([this] { RelationFieldDone(); }); });
  connect(AllRightBtn, &QPushButton::clicked, this, [this] { MoveColumns(*AvailableList, *IndexedList, true); });
  connect(RightBtn, &QPushButton::clicked, this, [this] { MoveColumns(*AvailableList, *IndexedList, false); });
  connect(LeftBtn, &QPushButton::clicked, this, [this] { MoveColumns(*IndexedList, *AvailableList, false); });
  connect(AllLeftBtn, &QPushButton::clicked, this, [this] { MoveColumns(*IndexedList, *AvailableList, true); });
  connect(StopWordBtn, &QPushButton::clicked, this, [this] { gui::Guard([this] { StopWordClick(); }); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { gui::Guard([this] { NextClick(); }); });
  connect(PrevBtn, &QPushButton::clicked, this, [this] { gui::Guard([this] { PrevClick(); }); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(gui::mrCancel); });
}

void TFxtBrownieForm::SetTable(QlnDataSet::TQlnTable* table) {
  table_ = table;
  // Stays false when one of the checks below returns early; it becomes true only after the pages
  // have been filled.
  ready_ = false;
  existingRelationField_.clear();
  QlnDataSet::TQlnFieldDefs& defs = table->FieldDefsQln();
  bool autoInc = false;
  // The wizard goes on only for a table with at least one auto-increment column.
  for (int i = 0; i < defs.Count(); ++i) autoInc = autoInc || defs.Items(i)->DataTypeQln() == TQlnDataType::dtAutoInc;
  if (!autoInc) {
    gui::ShowMessage(QString::fromLatin1(SNoAutoInc));
    return;
  }
  // Needed before a page is chosen, since OnPath offers the update page only when the table came
  // with a keyword table.
  hadKeywordTable_ = table->FullTextTable() != nullptr;
  if (hadKeywordTable_) {
    const std::string keywordTable = table->FullTextTable()->TableName();
    const std::string name = BareName(keywordTable);
    std::string found;
    for (int i = 0; i < defs.Count(); ++i) {
      // Looks for the relation column that points to the attached keyword table, comparing bare
      // names without regard to path or extension. If several columns match, the last one is
      // taken.
      const QlnDataSet::TQlnFieldDef& def = *defs.Items(i);
      // A specification names the keyword table with or without extension.
      if (def.DataTypeQln() == TQlnDataType::dtRelation &&
          data::SameName(BareName(def.Specification()), name))
        found = def.Name();
    }
    if (!found.empty()) {
      InfoLabel->setText(Fmt(SLinked, {gui::FromAnsi(found), gui::FromAnsi(keywordTable)}));
      relationFieldName_ = found;
      // Kept apart from relationFieldName_, which the keyword table page overwrites; LeavePage
      // copies it back when the user returns to updating.
      existingRelationField_ = found;
      UpdateRadio->setChecked(true);
      createNew_ = false;
    } else {
      // A keyword table without a relation column cannot be updated through this form, so only the
      // choice of a new table is left.
      InfoLabel->setText(Fmt(SNoValidField, {gui::FromAnsi(keywordTable)}));
      UpdateRadio->setEnabled(false);
      CreateRadio->setChecked(true);
      createNew_ = true;
    }
    Pages->setCurrentIndex(pgUpdateOrCreate);
  } else {
    // Without a keyword table there is nothing to update: the wizard starts on the page for the
    // new table, and OnPath leaves out the first page.
    createNew_ = true;
    CreateRadio->setChecked(true);
    Pages->setCurrentIndex(pgKeywordTable);
  }
  // Suggests "Keywords" only while the table has no column of that name; otherwise the user has to
  // think of one.
  RelationFieldEdit->setText(defs.IndexOf("Keywords") >= 0 ? QString() : QStringLiteral("Keywords"));
  KeywordTableEdit->clear();
  MaxLengthSpin->setValue(20);
  AvailableList->clear();
  IndexedList->clear();
  for (int i = 0; i < defs.Count(); ++i) {
    const QlnDataSet::TQlnFieldDef& def = *defs.Items(i);
    // Only string and memo columns are offered for indexing.
    if (def.DataTypeQln() == TQlnDataType::dtString || def.DataTypeQln() == TQlnDataType::dtMemo)
      AvailableList->addItem(gui::FromAnsi(def.Name()));
  }
  if (AvailableList->count() == 0) {
    gui::ShowMessage(QString::fromLatin1(SNoTextField));
    return;
  }
  AvailableList->setCurrentRow(0);
  ready_ = true;
  UpdateButtons();
}

// The path test goes along as a callback, so pages that do not apply are skipped in both
// directions.
int TFxtBrownieForm::StepPage(int from, int step) const {
  return gui::StepPage(from, step, Pages->count(), [this](int page) { return OnPath(page); });
}

// An update visits pgUpdateOrCreate, pgColumns, pgOptions and pgBuild. A table without a keyword
// table starts at pgKeywordTable and goes on from pgColumns. Creating a new one for a table that
// already has one takes in both opening pages.
bool TFxtBrownieForm::OnPath(int page) const {
  if (page == pgUpdateOrCreate) return hadKeywordTable_;
  if (page == pgKeywordTable) return createNew_;
  return page >= pgColumns && page <= pgBuild;
}

void TFxtBrownieForm::UpdateButtons() {
  // The edits and buttons can send signals before SetTable has given the form a table.
  if (table_ == nullptr) return;
  const int page = Pages->currentIndex();
  // Reset on each call, so that going back from the last page turns "Finish" into "Next" again.
  NextBtn->setText(QStringLiteral("&Next >"));
  switch (page) {
    case pgUpdateOrCreate:
      PrevBtn->hide();
      NextBtn->setEnabled(true);
      break;
    case pgKeywordTable:
      // This page is the first one when the table came without a keyword table, and then there is
      // nothing to go back to.
      PrevBtn->setVisible(OnPath(pgUpdateOrCreate));
      // Next needs a relation field name the table does not have yet and a keyword table name that
      // is more than spaces.
      NextBtn->setEnabled(table_->FieldDefsQln().IndexOf(gui::ToAnsi(RelationFieldEdit->text())) < 0 &&
                          !KeywordTableEdit->text().trimmed().isEmpty());
      break;
    case pgColumns:
      // There is always an earlier page here: either the table had a keyword table, or createNew_
      // is set and the keyword table page is on the path.
      PrevBtn->show();
      NextBtn->setEnabled(IndexedList->count() > 0);
      break;
    case pgOptions:
      PrevBtn->show();
      NextBtn->setEnabled(true);
      break;
    default:
      NextBtn->setText(QStringLiteral("Finish"));
      NextBtn->setEnabled(true);
      PrevBtn->show();
      break;
  }
}

void TFxtBrownieForm::RelationFieldDone() {
  // Only tells the user; what holds the wizard on the page is the same test in UpdateButtons.
  if (table_ != nullptr && table_->FieldDefsQln().IndexOf(gui::ToAnsi(RelationFieldEdit->text())) >= 0)
    gui::ShowMessage(Fmt(SFieldExists, {RelationFieldEdit->text()}));
}

// Copies the controls of one page into the members that Finish works from. Prev calls it as well
// as Next, so input survives going back; for pgBuild it does nothing.
void TFxtBrownieForm::LeavePage(int page) {
  if (page == pgUpdateOrCreate && !createNew_) {
    // The update builds with the column the table has, whatever the page
    // of a new keyword table held when the user looked at it.
    relationFieldName_ = existingRelationField_;
  } else if (page == pgKeywordTable) {
    keywordTableName_ = gui::ToAnsi(KeywordTableEdit->text().trimmed());
    relationFieldName_ = gui::ToAnsi(RelationFieldEdit->text().trimmed());
    maxKeywordLength_ = MaxLengthSpin->value();
  } else if (page == pgColumns) {
    QStringList names;
    // The names are joined with commas in the list's sorted order: "Notes" and "Title" give
    // "Notes,Title".
    for (int i = 0; i < IndexedList->count(); ++i) names << IndexedList->item(i)->text();
    indexedFields_ = gui::ToAnsi(names.join(QLatin1Char(',')));
  } else if (page == pgOptions) {
    stopWordFile_ = gui::HostPathToEngine(StopWordEdit->text().trimmed());
    frequencyLimit_ = FrequencySpin->value();
  }
}

void TFxtBrownieForm::NextClick() {
  const int page = Pages->currentIndex();
  if (page == pgBuild) {
    Finish();
    return;
  }
  // Must run before StepPage: the members are taken from the page still shown, and the path then
  // follows the user's choice.
  LeavePage(page);
  Pages->setCurrentIndex(StepPage(page, 1));
  UpdateButtons();
}

void TFxtBrownieForm::PrevClick() {
  const int page = Pages->currentIndex();
  LeavePage(page);
  Pages->setCurrentIndex(StepPage(page, -1));
  UpdateButtons();
}

void TFxtBrownieForm::MoveColumns(QListWidget& from, QListWidget& to, bool all) {
  if (all) {
    while (from.count() > 0) to.addItem(from.takeItem(0));
  } else {
    // Without a selected row there is nothing to move.
    const int row = from.currentRow();
    if (row < 0) return;
    // takeItem hands the item to the caller, and addItem gives it to the other list, so it is
    // neither copied nor leaked.
    QListWidgetItem* item = from.takeItem(row);
    to.addItem(item);
    // Selected by item and not by row, since sorting decides where it ends up.
    to.setCurrentItem(item);
    // The selection stays at the same row, or moves to the new last one. Taking row 2 of three
    // items leaves two, and min(2, 1) selects row 1, so repeated clicks move one column after
    // another.
    if (from.count() > 0) from.setCurrentRow(std::min(row, from.count() - 1));
  }
  if (to.currentRow() < 0 && to.count() > 0) to.setCurrentRow(0);
  UpdateButtons();
}

void TFxtBrownieForm::StopWordClick() {
  gui::FileDialogRequest request;
  request.DialogKind = gui::FileDialogRequest::Kind::Open;
  request.Title = QStringLiteral("Select Textfile with conterwords");
  request.Filter = QStringLiteral("Textfile|*.txt");
  request.DefaultExt = QStringLiteral("txt");
  request.FileName = QStringLiteral("*.txt");
  QStringList files;
  // Cancelling keeps the file name that was entered before.
  if (gui::ExecuteOpenDialog(request, files) && !files.isEmpty()) StopWordEdit->setText(files.first());
}

bool TFxtBrownieForm::CreateKeywordTable() {
  keywordTable_ = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
  // Level and database are taken from the main table, so that the keyword table is created beside
  // it and in the same format level.
  keywordTable_->SetTableLevel(table_->TableLevel());
  keywordTable_->SetDatabaseName(table_->DatabaseName());
  keywordTable_->SetTableName(keywordTableName_);
  QlnDataSet::TQlnFieldDefs& defs = keywordTable_->FieldDefsQln();
  defs.Add("Keyword", TQlnDataType::dtString, maxKeywordLength_, false);
  defs.Add("Frequency", TQlnDataType::dtSmallInt, 0, false);
  // The specification of the auto-increment column lists two columns of this very table, so both
  // must keep these names.
  defs.Add("RecordId", TQlnDataType::dtAutoInc, 0, false)->SetSpecification("Keyword,RecordId");
  try {
    keywordTable_->CreateTable();
    return true;
  } catch (const std::exception& e) {
    // A table component that created nothing is dropped, so keywordTable_ is set only when this
    // run made a table; TakeBack relies on that.
    keywordTable_.reset();
    gui::ShowMessage(gui::FromAnsi(e.what()));
    return false;
  }
}

// Adds the relation column to the main table and attaches the new keyword table. It does not throw
// standard exceptions on: a failure is undone by TakeBack and shown, and linked_ then stays unset.
void TFxtBrownieForm::LinkKeywordTable() {
  indexPhase_ = false;
  TProgressHandler progress(*table_, [this](data::TComponent*, uint8_t percent, bool&) { UpdateBar->setValue(percent); });
  bool restructured = false;
  try {
    // The total lock covers the change of structure. It is released both on success and on
    // failure, before anything is attached or reopened.
    table_->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    try {
      QlnDataSet::TQlnFieldDef* def =
          table_->FieldDefsQln().Add(relationFieldName_, TQlnDataType::dtRelation, 0, false);
      def->SetSpecification(keywordTableName_.substr(0, keywordTableName_.find('.')));
      table_->AlterTable();
      restructured = true;
    } catch (...) {
      if (QlnDataSet::TQlnFieldDef* added = table_->FieldDefsQln().Find(relationFieldName_); added && !restructured)
        delete added;
      // Unlocking runs under the guard, so that an error in it does not take the place of the one
      // being rethrown.
      gui::Guard([this] { table_->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock); });
      throw;
    }
    table_->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    // The keyword table is attached first, and the main table is then closed and opened again, so
    // that it opens with the new column and its keyword table together.
    table_->SetFullTextTable(keywordTable_.get());
    keywordTable_->Open();
    table_->Close();
    table_->Open();
    linked_ = true;
  } catch (const std::exception& e) {
    // Copied into a string of its own because TakeBack may add lines about what could not be
    // removed.
    std::string message = e.what();
    // Detached before TakeBack, which frees keywordTable_; the main table would otherwise keep a
    // pointer to a freed object.
    table_->SetFullTextTable(nullptr);
    TakeBack(message);
    gui::ShowMessage(gui::FromAnsi(message));
  }
}

// Undoes CreateKeywordTable and LinkKeywordTable as far as they got. It does not pass standard
// exceptions on but appends them to message, so the caller can show the first error together with
// what remains.
void TFxtBrownieForm::TakeBack(std::string& message) {
  // No keyword table means this run created none, and there is nothing to remove.
  if (keywordTable_ == nullptr) return;
  try {
    // The link step may have failed between closing and reopening the main table, and the column
    // lookup below works on the open table.
    if (!table_->Active()) table_->Open();
    keywordTable_->Close();
    // The column shows how far the link got. If it exists, the full-text index is deleted through
    // it; if not, only the keyword table was made and is deleted directly.
    if (table_->FieldDefsQln().Find(relationFieldName_) != nullptr) {
      table_->DeleteFulltextIndex(relationFieldName_);
    } else {
      keywordTable_->DeleteTable();
    }
    keywordTable_.reset();
  } catch (const std::exception& e) {
    // Names exactly what stays.
    const bool fieldLeft = table_->Active() && table_->FieldDefsQln().Find(relationFieldName_) != nullptr;
    // Starts as true, so that the table is reported as left when even the check for it fails.
    bool tableLeft = true;
    gui::Guard([&] { tableLeft = keywordTable_->GetExists(); });
    if (fieldLeft) message += "\nThe relation column " + relationFieldName_ + " was left in the table.";
    if (tableLeft) message += "\nThe keyword table " + keywordTable_->GetTableFileName() + " was left.";
    message += "\n" + std::string(e.what());
  }
}

void TFxtBrownieForm::Finish() {
  // Keeps the user from going back while tables are being changed; the button returns after a
  // failure that was taken back.
  PrevBtn->hide();
  // Linking runs only after the keyword table has been created; for an update neither step runs.
  if (createNew_ && CreateKeywordTable()) LinkKeywordTable();
  // A failed link leaves the table detached and has already shown its message, so the form just
  // closes with Cancel.
  if (table_->FullTextTable() == nullptr) {
    done(gui::mrCancel);
    return;
  }
  indexPhase_ = true;
  {
    TProgressHandler progress(*table_, [this](data::TComponent*, uint8_t percent, bool&) {
      (indexPhase_ ? IndexBar : UpdateBar)->setValue(percent);
    });
    try {
      table_->UpdateFulltextIndex(indexedFields_, relationFieldName_, stopWordFile_, frequencyLimit_);
    } catch (const std::exception& e) {
      // With linked_ unset this run attached nothing that would have to be undone, and the error
      // goes straight to the guard around NextClick.
      if (!linked_) throw;
      // What this run made goes again: the table is as it was.
      std::string message = e.what();
      // The order is the same as in LinkKeywordTable: detach first, then let TakeBack free the
      // table.
      table_->SetFullTextTable(nullptr);
      TakeBack(message);
      linked_ = false;
      PrevBtn->show();
      // Raised again with the extended text for the guard in the click handler to show. The window
      // stays on the last page, with Prev available for another try.
      throw rtl::Exception(message);
    }
  }
  IndexBar->setValue(100);
  // Paints at once, since the sleep below blocks the event loop and the full bar would not be seen
  // otherwise.
  repaint();
  // Zero or a negative delay closes the window without a pause.
  if (CloseDelayMs > 0) QThread::msleep(static_cast<unsigned long>(CloseDelayMs));
  done(gui::mrOk);
}

}  // namespace FxtBrownieForm
