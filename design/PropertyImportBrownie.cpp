/*
 * Runs a three-page wizard that copies one TTable of the target's owner into a new QlnTable.
 * SetTable supplies the target and must come before the dialog is shown, because the source list
 * is filled from the target's owner. Next and Previous pass through LeavePage, which stores what
 * the page chose, and then through ShowPage, which switches pages and refreshes the buttons. On
 * the last page Next calls Start, which wraps Import with the cleanup and ends the dialog. The
 * page handlers and the import share table_ and sourceTable_, while createdTable_ tells the
 * cleanup whether there is a table it may delete.
 */
#include "PropertyImportBrownie.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>
#include <exception>

#include "QlnProcs.h"
#include "platform/Discard.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Wizards.h"

namespace PropertyImportBrownie {

namespace {

constexpr const char* SPrevious = "< &Previous";
constexpr const char* SNext = "&Next >";
constexpr const char* SStart = "Start";
constexpr const char* SCancel = "Cancel";
constexpr const char* SIntroText =
    "This assistant is designed to create a new database file with the data and properties of the selected "
    "TTable component on this form";
constexpr const char* SAvailableTables = "Available BDE Table Components";
constexpr const char* SStartText =
    "Clicking the <Start> button will create a new QlnTable and import all data from the selected BDE source";
constexpr const char* SStep1 = "Step 1:Create table and indexes";
constexpr const char* SStep2 = "Step2: Import data";

QLabel* WrappedLabel(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setWordWrap(true);
  return label;
}

// The range is 0 to 100 because the progress callbacks in Import pass their percent value straight
// to setValue.
QProgressBar* NewProgressBar(const QString& name, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

}  // namespace

// Works byte by byte and replaces one character with one "_", so positions do not shift during the
// loop. The result can be empty: a field named "__" loses both characters at the end.
std::string ColumnNameFromFieldName(const std::string& fieldName) {
  std::string name = std::string(data::Trim(fieldName));
  for (size_t i = 0; i < name.size(); ++i) {
    const bool invalid = i == 0 ? QlnProcs::IsInvalidQlnIdentFirstChar(name[i]) : QlnProcs::IsInvalidQlnIdentChar(name[i]);
    if (invalid) name[i] = '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return std::string(data::Trim(name));
}

TPropertyImportBrownieForm::TPropertyImportBrownieForm(QWidget* owner)
    : gui::Form(owner, QStringLiteral("PropertyImportBrownieForm")),
      batchMove_(std::make_unique<QlnBatchMove::TQlnBatchMove>(nullptr)) {
  setWindowTitle(QStringLiteral("Import Table"));
  auto* layout = new QVBoxLayout(this);

  // The pages have no tabs: a stack shows one page at a time.
  PageControl = new QStackedWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl, 1);

  SourcePage = new QWidget(PageControl);
  SourcePage->setObjectName(QStringLiteral("SourcePage"));
  auto* sourceLayout = new QVBoxLayout(SourcePage);
  sourceLayout->addWidget(WrappedLabel(SIntroText, SourcePage));
  sourceLayout->addWidget(new QLabel(QString::fromLatin1(SAvailableTables), SourcePage));
  TableList = new QListWidget(SourcePage);
  TableList->setObjectName(QStringLiteral("TableList"));
  sourceLayout->addWidget(TableList, 1);
  PageControl->addWidget(SourcePage);

  TablePage = new QWidget(PageControl);
  TablePage->setObjectName(QStringLiteral("TablePage"));
  PageControl->addWidget(TablePage);

  StartPage = new QWidget(PageControl);
  StartPage->setObjectName(QStringLiteral("StartPage"));
  auto* startLayout = new QVBoxLayout(StartPage);
  startLayout->addWidget(WrappedLabel(SStartText, StartPage));
  startLayout->addWidget(new QLabel(QString::fromLatin1(SStep1), StartPage));
  ProgressBar1 = NewProgressBar(QStringLiteral("ProgressBar1"), StartPage);
  startLayout->addWidget(ProgressBar1);
  startLayout->addWidget(new QLabel(QString::fromLatin1(SStep2), StartPage));
  ProgressBar2 = NewProgressBar(QStringLiteral("ProgressBar2"), StartPage);
  startLayout->addWidget(ProgressBar2);
  startLayout->addStretch(1);
  PageControl->addWidget(StartPage);

  auto* bevel = new QFrame(this);
  bevel->setObjectName(QStringLiteral("Bevel"));
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  layout->addWidget(bevel);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  // Previous and Next carry mrNone because their click handlers decide what happens; the dialog
  // ends through done in Start or through Cancel.
  PrevBtn = AddButton(QString::fromLatin1(SPrevious), gui::mrNone);
  PrevBtn->setObjectName(QStringLiteral("PrevBtn"));
  NextBtn = AddButton(QString::fromLatin1(SNext), gui::mrNone, true);
  NextBtn->setObjectName(QStringLiteral("NextBtn"));
  CancelBtn = AddButton(QString::fromLatin1(SCancel), gui::mrCancel);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  buttons->addWidget(PrevBtn);
  buttons->addWidget(NextBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);

  Assistant = new CreateTableDlg::TTableAssistantDlg(TablePage);
  Assistant->SetDialogType(CreateTableDlg::TTableDialogType::dtNewTable);
  Assistant->Embed(TablePage);

  // Qt does not support exceptions that leave a slot, so the handlers are connected through
  // gui::Guarded.
  connect(PrevBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { PrevBtnClick(); }));
  connect(NextBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { NextBtnClick(); }));
  // The signal also comes when FillSourceList clears the list or selects a row, so TableListClick
  // runs without a click by the user.
  connect(TableList, &QListWidget::currentRowChanged, this, gui::Guarded([this](int) { TableListClick(); }));
  resize(480, 400);
}

TPropertyImportBrownieForm::~TPropertyImportBrownieForm() {
  // The form does not own the table, which may live on after it. A progress callback left behind
  // would hold a dangling pointer to this form.
  if (table_ != nullptr) table_->OnProgress = nullptr;
  batchMove_->SetDataSet(nullptr);
  // Destructors are noexcept, so an exception that got out of here would end the program.
  try {
    ReopenSource();
  } catch (...) {
    // The wizard goes; a source that does not open again stays closed.
  }
}

// The form keeps only the pointer, so the table must outlive it. Null is stored and ends the call
// before anything else is touched.
void TPropertyImportBrownieForm::SetTable(QlnDataSet::TQlnTable* table) {
  table_ = table;
  if (table_ == nullptr) return;
  table_->Close();
  batchMove_->SetQlnDataSet(table_);
  Assistant->SetQlnTable(table_);
}

void TPropertyImportBrownieForm::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  gui::Guard([this] {
    // Every show starts again on the source page with a new list, so tables opened or closed since
    // the last show are listed with their present state.
    PageControl->setCurrentIndex(pgSource);
    FillSourceList();
    RefreshButtons();
  });
}

// Looks only at the direct components of the target's owner; the cast also accepts classes derived
// from TTable. Without a target or an owner the list stays empty, and Next is disabled on the
// source page.
void TPropertyImportBrownieForm::FillSourceList() {
  TableList->clear();
  data::TComponent* owner = table_ != nullptr ? table_->Owner() : nullptr;
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* source = dynamic_cast<data::TTable*>(owner->Components(i));
    if (source == nullptr) continue;
    std::string text = source->Name();
    // The suffix is more than display text: RefreshButtons searches for it to disable Next. That
    // keeps such rows from being chosen by button, so LeavePage can use the whole row text as a
    // component name.
    if (!source->Active()) text += SNotActive;
    TableList->addItem(gui::FromAnsi(text));
  }
  if (TableList->count() > 0) TableList->setCurrentRow(0);
}

void TPropertyImportBrownieForm::RefreshButtons() {
  // The caption is reset first, so that going back from the start page turns "Start" into "Next"
  // again.
  NextBtn->setText(QString::fromLatin1(SNext));
  switch (PageControl->currentIndex()) {
    case pgSource: {
      PrevBtn->hide();
      const QListWidgetItem* item = TableList->currentItem();
      NextBtn->setEnabled(item != nullptr && !item->text().contains(QString::fromLatin1(SNotActive)));
      break;
    }
    // The enabled state of Next is left alone here: the buttons lead to this page only with Next
    // enabled, either from a valid source or back from the start page.
    case pgTable:
      PrevBtn->show();
      break;
    default:
      NextBtn->setText(QString::fromLatin1(SStart));
      PrevBtn->show();
      NextBtn->setEnabled(true);
      break;
  }
}

void TPropertyImportBrownieForm::TableListClick() { RefreshButtons(); }

// Stores the choices of the current page before it is left. Only the assistant's check can make it
// answer false; without a selected row or a target the earlier source stays as it is.
bool TPropertyImportBrownieForm::LeavePage() {
  switch (PageControl->currentIndex()) {
    case pgSource:
      if (const QListWidgetItem* item = TableList->currentItem(); item != nullptr && table_ != nullptr &&
                                                                   table_->Owner() != nullptr) {
        sourceTable_ = dynamic_cast<data::TTable*>(table_->Owner()->FindComponent(gui::ToAnsi(item->text())));
      }
      break;
    case pgTable: {
      if (!Assistant->CloseCheck()) return false;
      if (table_ != nullptr && Assistant->ResultDatabase() != nullptr) {
        QlnDataSet::TQlnDatabase* database = Assistant->ResultDatabase();
        // A database name of one blank is replaced by the location, so a database named " " is
        // addressed by its path. Other names are taken as they are.
        table_->SetDatabaseName(database->DatabaseName() == " " ? database->Location() : database->DatabaseName());
        table_->SetTableName(Assistant->ResultTableName());
      }
      break;
    }
    default:
      break;
  }
  return true;
}

// The index must be set before RefreshButtons, which reads the current page from PageControl.
void TPropertyImportBrownieForm::ShowPage(int page) {
  PageControl->setCurrentIndex(page);
  if (page == pgTable) Assistant->show();
  RefreshButtons();
}

void TPropertyImportBrownieForm::PrevBtnClick() {
  const int page = PageControl->currentIndex();
  if (page == pgSource) return;
  // Called for its effect: going back from the table page still stores the chosen database and
  // table name when the check passes.
  rtl::Discard(LeavePage(), "Previous goes back whether or not the assistant's check passed");
  ShowPage(gui::StepPage(page, -1, PageControl->count(), [](int) { return true; }));
}

void TPropertyImportBrownieForm::NextBtnClick() {
  const int page = PageControl->currentIndex();
  // The table page was left through LeavePage before this page appeared, so the target's names are
  // already set when Start runs.
  if (page >= pgStart) {
    Start();
    return;
  }
  if (!LeavePage()) return;
  ShowPage(gui::StepPage(page, 1, PageControl->count(), [](int) { return true; }));
}

void TPropertyImportBrownieForm::ReopenSource() {
  if (sourceTable_ != nullptr) sourceTable_->Open();
}

std::string TPropertyImportBrownieForm::RemoveCreatedTable() {
  if (!createdTable_ || table_ == nullptr) return {};
  // The flag is cleared before the attempt, so deletion is tried once and a second call does
  // nothing.
  createdTable_ = false;
  try {
    table_->Close();
    table_->DeleteTable();
    return {};
  } catch (...) {
    // The failure is answered as text instead of thrown, because Start calls this while it is
    // handling the import's own error and adds the text to that message.
    return "The new table " + table_->TableName() + " was left behind: deleting it failed: " +
           gui::ToAnsi(gui::ExceptionText(std::current_exception()));
  }
}

void TPropertyImportBrownieForm::Start() {
  PrevBtn->hide();
  // The whole form is disabled during the import, so no button can start a second run or cancel
  // halfway.
  setEnabled(false);
  try {
    Import();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The callbacks are dropped before the cleanup, so closing and deleting the table cannot move
    // the progress bars.
    if (table_ != nullptr) table_->OnProgress = nullptr;
    batchMove_->OnProgress = nullptr;
    QString text = gui::ExceptionMessage(error);
    if (const std::string left = RemoveCreatedTable(); !left.empty()) text += QStringLiteral("\n\n") + gui::FromAnsi(left);
    setEnabled(true);
    gui::ShowMessage(text);
    gui::Guard([this] { ReopenSource(); });
    done(gui::mrCancel);
    return;
  }
  // From here the table is a finished result; with the flag cleared, RemoveCreatedTable can no
  // longer delete it.
  createdTable_ = false;
  // The pause comes before the form is enabled and closed, so the full bars stay visible. A delay
  // of 0 or less skips it.
  if (finishDelay_ > 0) QThread::msleep(static_cast<unsigned long>(finishDelay_));
  batchMove_->OnProgress = nullptr;
  setEnabled(true);
  // Runs apart from the import's try block, so trouble with reopening the source is not treated as
  // a failed import and does not delete the new table.
  gui::Guard([this] { ReopenSource(); });
  done(gui::mrOk);
}

void TPropertyImportBrownieForm::Import() {
  if (table_ == nullptr || sourceTable_ == nullptr) data::DatabaseError("No source table chosen for the import");
  const data::TClassInfo& sourceClass = sourceTable_->ClassType();
  // The class makes its own new component, so the copy has the source's actual class. A class
  // without a maker function gives null, which fails the cast below and ends in the error.
  data::TComponent* made = sourceClass.NewComponent ? sourceClass.NewComponent(nullptr) : nullptr;
  // Takes ownership before the cast, so a component that turns out not to be a TTable is freed as
  // well.
  std::unique_ptr<data::TComponent> holder(made);
  auto* copy = dynamic_cast<data::TTable*>(made);
  if (copy == nullptr) data::DatabaseError("Cannot make a table component of class " + sourceClass.Name);
  // The batch move reads the copy; it lets go of it before the copy goes.
  struct Release {
    QlnBatchMove::TQlnBatchMove& move;
    // Locals are destroyed in reverse order, so this runs before holder frees the copy, also when
    // an exception ends the import.
    ~Release() { move.SetDataSet(nullptr); }
  } release{*batchMove_};

  copy->SetDatabaseName(sourceTable_->DatabaseName());
  copy->SetTableName(sourceTable_->TableName());
  sourceTable_->Close();
  copy->Open();
  batchMove_->SetDataSet(copy);

  // Definitions and mappings of an earlier run or of the target's former table would otherwise be
  // mixed with those of the source.
  table_->FieldDefs().Clear();
  table_->FieldDefsQln().Clear();
  table_->IndexDefs().Clear();
  batchMove_->Mappings().Clear();
  data::TFieldDefs& sourceDefs = copy->FieldDefs();
  for (int i = 0; i < sourceDefs.Count(); ++i) {
    const data::TFieldDef* sourceDef = sourceDefs.Items(i);
    // The empty name and unknown type are placeholders that Assign fills from the source
    // definition. The name is set after Assign, so the cleaned column name is the one that stays.
    QlnDataSet::TQlnFieldDef* def = table_->FieldDefsQln().Add("", QlnDataSet::TQlnDataType::dtUnknown, 0, false);
    def->Assign(sourceDef);
    const std::string column = ColumnNameFromFieldName(sourceDef->Name());
    def->SetName(column);
    // The right side keeps the source name unchanged, because the batch move looks the field up in
    // the copy. A field "Order No" gives the line "Order_No=Order No".
    batchMove_->Mappings().Add(column + "=" + sourceDef->Name());
  }

  table_->OnProgress = [this](data::TComponent*, uint8_t percent, bool&) { ProgressBar1->setValue(percent); };
  table_->SetTableLevel(3);
  table_->CreateTable();
  // Set only after CreateTable has returned. If creation fails, for example because the table
  // exists already, the cleanup leaves the existing table alone.
  createdTable_ = true;
  table_->Open();
  CopyIndexes(*copy);
  table_->OnProgress = nullptr;
  ProgressBar1->setValue(100);

  sourceTable_->Open();
  // Stays connected after a successful Execute; Start removes it in both outcomes.
  batchMove_->OnProgress = [this](data::TComponent*, uint8_t percent, bool&) { ProgressBar2->setValue(percent); };
  batchMove_->Execute();
}

void TPropertyImportBrownieForm::CopyIndexes(data::TTable& copy) {
  data::TStringList names;
  copy.GetIndexNames(names);
  data::TIndexDefs& defs = copy.IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const data::TIndexDef* def = defs.Items(i);
    // AddIndex is given a name in both calls below, so an index without one is not copied.
    if (def->Name().empty()) continue;
    try {
      // An expression index is defined by its expression, any other by its field list and its
      // descending fields, so each kind needs its own overload.
      if ((def->Options() & data::ixExpression) != 0)
        table_->AddIndex(def->Name(), def->Expression(), def->Options());
      else
        table_->AddIndex(def->Name(), def->Fields(), def->Options(), def->DescFields());
    } catch (const std::exception&) {
      // An index the new table cannot take is left out; the next follows.
    }
  }
}

}  // namespace PropertyImportBrownie
