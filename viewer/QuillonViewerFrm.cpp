/*
 * Runs a desktop window that shows one table or query result at a time through a single data
 * source feeding a grid and a navigator. User input arrives as actions and widget signals, which
 * pass through Handle so that errors stay out of the event loop and the refresh timer stays idle
 * meanwhile. A change of table goes through CloseAll, then ChangeLocation, then the table name,
 * then OpenMode, which opens the dataset and settles the mode, caption, menus and recent list. The
 * components' AfterOpen and AfterScroll events flow back to fill the field and sort boxes and the
 * status bar. Tables named by link and relation columns are held in a separate collection, and one
 * of them may serve keyword filtering.
 */
#include "QuillonViewerFrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <exception>

#include "QlnDbDialogs.h"
#include "QlnEngineCalls.h"
#include "platform/RtlFormat.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "platform/data/DbValues.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/IniFile.h"
#include "platform/gui/KeySource.h"
#include "platform/gui/Menus.h"
#include "platform/gui/WaitCursor.h"
#include "platform/vlShared.h"

namespace QuillonViewerFrm {

using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFilterType;
using QlnDataSet::TQlnTable;

namespace {

// The longest text, in characters, that the search and filter edits accept.
constexpr int kMaxEditLength = 32767;
// String columns are capped at this width so that one long field does not push the others out of
// view; float columns are widened to at least the minimum below.
constexpr int kMaxDisplayWidth = 40;
constexpr int kMinFloatDisplayWidth = 12;
// The most decimals a float field's display format shows.
constexpr int kMaxFloatDecimals = 18;

// The extension of a file name (with its point; "" for none).
std::string FileExt(const std::string& path) {
  // The point is looked for in the file name alone, so a point in a directory does not count:
  // "data.v1\orders" has no extension, while "data.v1\orders.dat" gives ".dat".
  std::string name = vlUtils::ExtractFileName(path);
  size_t point = name.rfind('.');
  return point == std::string::npos ? std::string() : name.substr(point);
}

// Keeps the directory part: "db\orders.dat" becomes "db\orders". Callers that compare bare names
// strip the path themselves.
std::string WithoutExt(const std::string& path) { return path.substr(0, path.size() - FileExt(path).size()); }

// The names of a field list (";" or "," between them), trimmed.
std::vector<std::string> FieldNames(std::string list) {
  // One separator is enough for the loop below once every ";" has become ",". So "A; B,,C" gives
  // "A", "B" and "C", the empty piece being dropped.
  std::replace(list.begin(), list.end(), ';', ',');
  std::vector<std::string> names;
  size_t start = 0;
  // The bound includes list.size(), so that the piece after the last separator is still taken. At
  // the end comma equals the size, start becomes size + 1 and the loop stops; an empty list makes
  // one pass and adds nothing.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name(data::Trim(std::string_view(list).substr(start, comma - start)));
    if (!name.empty()) names.push_back(name);
    start = comma + 1;
  }
  return names;
}

// True while the record holds changes not yet posted. CloseAll posts such a record, and the
// refresh timer leaves it alone.
bool Editing(const data::TDataSet& dataSet) {
  return dataSet.State() == data::TDataSetState::dsEdit || dataSet.State() == data::TDataSetState::dsInsert;
}

// The label is made without a parent; it gets one when the row's layout is installed in a widget.
QLabel* AddLabel(QHBoxLayout& row, const QString& caption) {
  auto* label = new QLabel(caption);
  row.addWidget(label);
  return label;
}

}  // namespace

// --- sub-tables ---------------------------------------------------------------

TQlnTable& TSubTableCollection::Add(const std::string& databaseName, const std::string& tableName) {
  // The component has no owner, so the unique_ptr alone decides its lifetime. The returned
  // reference survives later additions, because the vector moves pointers and not tables, and ends
  // when the item is removed.
  auto table = std::make_unique<TQlnTable>(nullptr);
  table->SetDatabaseName(databaseName);
  table->SetTableName(tableName);
  items_.push_back(std::move(table));
  return *items_.back();
}

void TSubTableCollection::RemoveLast() {
  if (items_.empty()) return;
  // The item leaves the collection before its table is closed. Should Close throw, the collection
  // no longer holds the table, and the local pointer still frees it.
  std::unique_ptr<TQlnTable> table = std::move(items_.back());
  items_.pop_back();
  table->Close();
}

// Closes from the last item to the first. An exception from a Close ends the loop with the earlier
// items still in place.
void TSubTableCollection::Clear() {
  while (!items_.empty()) RemoveLast();
}

// An empty keywordName matches nothing, which covers a table without a full-text index name. For
// example "docs\Words.dat" matches "words": the path and extension go first, then the names are
// compared without case.
bool IsKeywordTable(const std::string& tableName, const std::string& keywordName) {
  return !keywordName.empty() &&
         data::SameName(WithoutExt(vlUtils::ExtractFileName(tableName)), keywordName);
}

std::string IndexEntry(const data::TIndexDef& index) {
  // An expression index is described by its expression, so its field lists are not consulted.
  if ((index.Options() & data::ixExpression) != 0) return index.Expression();
  std::vector<std::string> descending = FieldNames(index.DescFields());
  std::string text;
  for (const std::string& field : FieldNames(index.Fields())) {
    if (!text.empty()) text += ";";
    // The descending list is matched by name, not by position. With fields "A;B" and descending
    // "B", text grows from " A" to " A;" to " A; -B".
    bool desc = std::any_of(descending.begin(), descending.end(),
                            [&](const std::string& d) { return data::SameName(d, field); });
    text += (desc ? " -" : " ") + field;
  }
  return text;
}

// --- the window ---------------------------------------------------------------

TQuillonViewerFrm::TQuillonViewerFrm(const std::vector<std::string>& params, QWidget* parent)
    : QMainWindow(parent), params_(params) {
  // The order below matters: the bars link to the data source from CreateComponents, the menus
  // take the actions made before them, and the timer and the Reopen menu read the loaded settings.
  // OpenMode touches the status panels, menus and action list, so it comes last.
  setObjectName(QStringLiteral("QuillonViewerFrm"));
  setWindowTitle(QString::fromLatin1(kBaseCaption));
  CreateComponents();
  QlnDbDialogs::InstallPasswordRequester();
  // Ctrl+U typed into the program reaches the engine's user-break test.
  gui::InstallKeySource();
  settingsFileName_ = gui::ProgramIniFileName(gui::ExeName());
  settings_ = ViewerSettings::LoadSettings(settingsFileName_);
  RefreshTimer = new QTimer(this);
  RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
  connect(RefreshTimer, &QTimer::timeout, this, [this] { RefreshTimerTimer(); });
  CreateActions();
  CreateBars();
  CreateMenus();
  CreateTransferActions();
  CreateDesignActions();
  RebuildReopenMenu();
  SetTimer();
  // The first size fits the screen, whatever its scale.
  const QSize size(900, 600);
  resize(screen() != nullptr ? size.boundedTo(screen()->availableGeometry().size() * 0.9) : size);
  // Gives the window its empty state through the same path as a later close, with captions, menus
  // and actions set for no dataset.
  Handle([this] { OpenMode(TViewerMode::None); });
}

TQuillonViewerFrm::~TQuillonViewerFrm() {
  // No tick may reach the components while they are being taken down.
  RefreshTimer->stop();
  // CloseAll can throw, for instance when a pending record cannot be posted, and an exception must
  // not leave a destructor. It also uses the grid, so it has to run before the grid is deleted.
  gui::Guard([this] { CloseAll(); });
  // The grid and the navigator are linked to the data source, which goes
  // before the window's children.
  delete Grid;
  delete Navigator;
  QlnDataSource->SetDataSet(nullptr);
  QlnDbDialogs::RemovePasswordRequester();
  try {
    ViewerSettings::SaveSettings(settingsFileName_, settings_);
  } catch (...) {
    // The program ends: a settings file that cannot be written is no
    // reason to stop it, and nobody is left to tell.
  }
}

void TQuillonViewerFrm::Handle(const std::function<void()>& handler) {
  // Declared outside the guard, so the window still counts as busy while the guard deals with an
  // error. The count is a number and not a flag because handlers nest: a menu action may click a
  // box whose own handler comes through here again.
  TBusy busy(*this);
  gui::Guard(handler);
}

void TQuillonViewerFrm::CreateComponents() {
  // The components get no owner; the unique_ptr members own them. The database is declared first
  // in the class and therefore destroyed last, after the table and query that work on it.
  UserDatabase = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
  UserDatabase->SetName("UserDatabase");
  // The table and the query find this database by name, so the three must be given the same
  // kDatabaseName.
  UserDatabase->SetDatabaseName(kDatabaseName);
  UserDatabase->SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtDirectory);
  UserDatabase->SetFlushMode(QlnDataSet::TQlnFlushMode::tfmDefault);

  UserQlnTable = std::make_unique<TQlnTable>(nullptr);
  UserQlnTable->SetName("UserQlnTable");
  UserQlnTable->SetDatabaseName(kDatabaseName);
  UserQlnTable->SetFilterType(TQlnFilterType::tftCondition);
  UserQlnTable->SetTableLevel(3);
  // The handlers capture the window, which owns the components, so they cannot outlive what they
  // point to.
  UserQlnTable->AfterOpen = [this](data::TDataSet&) { UserQlnTableAfterOpen(); };
  UserQlnTable->AfterScroll = [this](data::TDataSet&) { RefreshStatusBar(); };
  // A posted, cancelled or deleted record changes the count or the place.
  UserQlnTable->AfterPost = UserQlnTable->AfterScroll;
  UserQlnTable->AfterCancel = UserQlnTable->AfterScroll;
  UserQlnTable->AfterDelete = UserQlnTable->AfterScroll;

  UserQlnQuery = std::make_unique<QlnDataSet::TQlnQuery>(nullptr);
  UserQlnQuery->SetName("UserQlnQuery");
  UserQlnQuery->SetDatabaseName(kDatabaseName);
  UserQlnQuery->SetRequestLive(true);
  UserQlnQuery->SetUniDirectional(false);
  UserQlnQuery->AfterOpen = [this](data::TDataSet&) { DataSetAfterOpen(*UserQlnQuery); };
  UserQlnQuery->AfterScroll = [this](data::TDataSet&) { RefreshStatusBar(); };
  UserQlnQuery->AfterPost = UserQlnQuery->AfterScroll;
  UserQlnQuery->AfterCancel = UserQlnQuery->AfterScroll;
  UserQlnQuery->AfterDelete = UserQlnQuery->AfterScroll;

  QlnDataSource = std::make_unique<data::TDataSource>(nullptr);
  QlnDataSource->SetName("QlnDataSource");
  // The table is the dataset shown at the start. OpenMode links it again for table mode, since a
  // query may have taken its place.
  QlnDataSource->SetDataSet(UserQlnTable.get());
}

gui::Action* TQuillonViewerFrm::MakeAction(const char* name, const char* caption, std::function<void()> execute) {
  auto* action = new gui::Action(*ActionList, QString::fromLatin1(name), QString::fromLatin1(caption));
  // The action keeps its own copy of the work and runs it through Handle, so the functions passed
  // to MakeAction need no error handling or busy counting of their own.
  action->OnExecute = [this, execute = std::move(execute)] { Handle(execute); };
  return action;
}

void TQuillonViewerFrm::CreateActions() {
  ActionList = new gui::ActionList(this);
  ActionList->setObjectName(QStringLiteral("ActionList"));
  ActionList->OnUpdate = [this] { ActionListUpdate(); };
  // The dataset is closed first, because OpenMode with None only resets the window and closes
  // nothing itself.
  CloseAct = MakeAction("CloseAct", "&Close", [this] {
    CloseAll();
    OpenMode(TViewerMode::None);
  });
  ExitAct = MakeAction("ExitAct", "E&xit", [this] {
    CloseAll();
    close();
  });
  // Opens the list for the user to choose from; the sorting changes only when an entry is picked
  // and IndexBoxSelect runs.
  SortByAct = MakeAction("SortByAct", "&Sort by...", [this] {
    IndexBox->setFocus();
    IndexBox->showPopup();
  });
  EmptyTableAct = MakeAction("EmptyTableAct", "&Empty Table...", [this] { EmptyTableExecute(); });
  DeleteTableAct = MakeAction("DeleteTableAct", "&Delete Table...", [this] { DeleteTableExecute(); });
  RenameTableAct = MakeAction("RenameTableAct", "&Rename Table...", [this] { RenameTableExecute(); });
  // click() toggles the box and emits clicked, so the key and menu take the same path as the
  // mouse. setChecked would change the mark without running FilterCheckBoxClick.
  FilterAct = MakeAction("FilterAct", "Activate Filter", [this] {
    if (FilterCheckBox->isEnabled()) FilterCheckBox->click();
  });
  LocateAct = MakeAction("LocateAct", "Locate ...", [this] { LocateExecute(); });
  RefreshStatusBarAct = MakeAction("RefreshStatusBarAct", "RefreshStatusBarAct", [this] { RefreshStatusBar(); });
  // The dialog actions have to exist before CreateMenus, which puts InfoAct in the Help menu.
  CreateDialogActions();
  SortByAct->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  FilterAct->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  LocateAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  // Reachable by their keys alone.
  addAction(SortByAct);
  addAction(FilterAct);
  addAction(LocateAct);
  CreateQueryActions();
}

// The states set here follow from mode_ alone, so mode_ must hold its final value when the list is
// updated. Emptying, deleting and renaming act on UserQlnTable without checking the mode, and rely
// on being disabled outside table mode.
void TQuillonViewerFrm::ActionListUpdate() {
  CloseAct->setEnabled(mode_ != TViewerMode::None);
  SortByAct->setEnabled(mode_ == TViewerMode::Table);
  EmptyTableAct->setEnabled(mode_ == TViewerMode::Table);
  DeleteTableAct->setEnabled(mode_ == TViewerMode::Table);
  RenameTableAct->setEnabled(mode_ == TViewerMode::Table);
  FilterAct->setEnabled(mode_ != TViewerMode::None);
  LocateAct->setEnabled(mode_ != TViewerMode::None);
  QueryActionsUpdate();
}

// The actions must have been created already, as their pointers go into the menus here. ReopenMenu
// stays empty until RebuildReopenMenu fills it.
void TQuillonViewerFrm::CreateMenus() {
  QMenu* dataSetMenu = gui::AddMenu(*menuBar(), QStringLiteral("&DataSet"), {});
  dataSetMenu->setObjectName(QStringLiteral("DataSetMenu"));
  CreateDialogMenus(*dataSetMenu);
  ReopenMenu = dataSetMenu->addMenu(QStringLiteral("&Reopen"));
  ReopenMenu->setObjectName(QStringLiteral("ReopenMenu"));
  dataSetMenu->addAction(CloseAct);
  // The actions with keys of their own, where the menu shows the keys.
  dataSetMenu->addSeparator();
  dataSetMenu->addAction(SortByAct);
  dataSetMenu->addAction(LocateAct);
  dataSetMenu->addAction(FilterAct);
  dataSetMenu->addSeparator();
  dataSetMenu->addAction(ExitAct);
  TableMenu = gui::AddMenu(*menuBar(), QStringLiteral("&Table"), {EmptyTableAct, DeleteTableAct, RenameTableAct});
  TableMenu->setObjectName(QStringLiteral("TableMenu"));
  CreateQueryMenus();
  HelpMenu = gui::AddMenu(*menuBar(), QStringLiteral("&Help"), {InfoAct});
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
}

void TQuillonViewerFrm::CreateBars() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);

  auto* toolBar = new QHBoxLayout;
  Navigator = new gui::DBNavigator(central);
  Navigator->setObjectName(QStringLiteral("DBNavigator"));
  // The navigator and the grid share one data source, so switching its dataset moves both at once.
  Navigator->SetDataSource(QlnDataSource.get());
  toolBar->addWidget(Navigator);
  AddLabel(*toolBar, QStringLiteral("Sorting Order"));
  IndexBox = new QComboBox(central);
  IndexBox->setObjectName(QStringLiteral("IndexBox"));
  IndexBox->setMinimumContentsLength(24);
  toolBar->addWidget(IndexBox);
  toolBar->addStretch();
  layout->addLayout(toolBar);

  auto* searchBar = new QHBoxLayout;
  AddLabel(*searchBar, QStringLiteral("Field"));
  FieldBox = new QComboBox(central);
  FieldBox->setObjectName(QStringLiteral("FieldBox"));
  FieldBox->setMinimumContentsLength(16);
  searchBar->addWidget(FieldBox);
  AddLabel(*searchBar, QStringLiteral("Search Value"));
  SearchEdit = new QLineEdit(central);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->setMaxLength(kMaxEditLength);
  searchBar->addWidget(SearchEdit, 1);
  LocateButton = new QPushButton(QStringLiteral("Locate"), central);
  LocateButton->setObjectName(QStringLiteral("LocateButton"));
  searchBar->addWidget(LocateButton);
  layout->addLayout(searchBar);

  auto* filterBar = new QHBoxLayout;
  AddLabel(*filterBar, QStringLiteral("Filter Type"));
  FilterTypeComboBox = new QComboBox(central);
  FilterTypeComboBox->setObjectName(QStringLiteral("FilterTypeComboBox"));
  // The order is relied on: FilterTypeComboBoxChange takes position 1 for keywords, and OpenMode
  // selects position 0 for a condition.
  FilterTypeComboBox->addItems({QStringLiteral("Condition"), QStringLiteral("Keywords")});
  filterBar->addWidget(FilterTypeComboBox);
  AddLabel(*filterBar, QStringLiteral("Filter"));
  FilterEdit = new QLineEdit(central);
  FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
  FilterEdit->setMaxLength(kMaxEditLength);
  filterBar->addWidget(FilterEdit, 1);
  FilterCheckBox = new QCheckBox(QStringLiteral("Activate"), central);
  FilterCheckBox->setObjectName(QStringLiteral("FilterCheckBox"));
  filterBar->addWidget(FilterCheckBox);
  layout->addLayout(filterBar);

  Grid = new vLDbGrid::TvLDbGrid(central);
  Grid->SetDataSource(QlnDataSource.get());
  layout->addWidget(Grid, 1);
  setCentralWidget(central);

  // Panels 0 and 2 keep these captions, while panels 1 and 3 receive the record count and record
  // number from RefreshStatusBar.
  const std::array<const char*, 5> captions{"Records", "", "RecNo", "", ""};
  for (size_t i = 0; i < StatusPanels.size(); ++i) {
    StatusPanels[i] = new QLabel(QString::fromLatin1(captions[i]), this);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    // Captions (even positions) need less room than numbers (odd positions). The last panel alone
    // has a stretch factor and takes the rest of the bar.
    StatusPanels[i]->setMinimumWidth(i % 2 == 0 ? 50 : 80);
    statusBar()->addWidget(StatusPanels[i], i == StatusPanels.size() - 1 ? 1 : 0);
  }

  // Only the user's own changes run the handlers, as in the component
  // library: values set in code fire none of them.
  connect(IndexBox, &QComboBox::activated, this, [this](int index) { Handle([&] { IndexBoxSelect(index); }); });
  connect(LocateButton, &QPushButton::clicked, this, [this] { Handle([this] { LocateExecute(); }); });
  connect(SearchEdit, &QLineEdit::returnPressed, this, [this] { Handle([this] { LocateExecute(); }); });
  // textEdited is not emitted by clear(), so CloseAll and OpenMode can empty the edit without
  // running FilterEditChange in the middle of their work.
  connect(FilterEdit, &QLineEdit::textEdited, this, [this] { Handle([this] { FilterEditChange(); }); });
  connect(FilterCheckBox, &QCheckBox::clicked, this, [this] { Handle([this] { FilterCheckBoxClick(); }); });
  connect(FilterTypeComboBox, &QComboBox::activated, this, [this] { Handle([this] { FilterTypeComboBoxChange(); }); });
}

void TQuillonViewerFrm::SetTimer() {
  // The setting is in seconds and the timer counts milliseconds: 30 becomes 30000. Zero means no
  // refreshing, and the timer must then be stopped, since a running Qt timer with interval 0 fires
  // on each pass of the event loop.
  RefreshTimer->setInterval(settings_.RefreshSeconds * 1000);
  if (settings_.RefreshSeconds != 0)
    RefreshTimer->start();
  else
    RefreshTimer->stop();
}

// Each item remembers its position in the list, not its table, so the menu has to be rebuilt
// whenever the list changes; otherwise an item would open a different entry from the one it names.
void TQuillonViewerFrm::RebuildReopenMenu() {
  ReopenMenu->clear();
  const std::vector<std::string>& entries = settings_.RecentTables.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    QString caption = gui::FromAnsi(ViewerSettings::RecentEntryCaption(entries[i]));
    // A single "&" in a menu text marks a shortcut letter and is not shown. Doubled, it is
    // displayed: "R&D" is passed as "R&&D" and appears as "R&D".
    QAction* item = ReopenMenu->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setObjectName(QStringLiteral("RecentTableMItem%1").arg(i + 1));
    connect(item, &QAction::triggered, this, [this, i] { Handle([&] { ReopenRecentTable(static_cast<int>(i)); }); });
  }
  ReopenMenu->menuAction()->setVisible(!entries.empty());
}

QlnDataSet::TQlnDataSet* TQuillonViewerFrm::ShownDataSet() const {
  // Null when the source has no dataset or one of another kind, so callers test the result before
  // using it.
  return dynamic_cast<QlnDataSet::TQlnDataSet*>(QlnDataSource->DataSet());
}

void TQuillonViewerFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The command line runs once the window is up, as at its activation.
  if (firstActivation_) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TQuillonViewerFrm::FormActivate() {
  if (!firstActivation_) return;
  // Cleared before the work starts. Several show events may each have queued a call, and one that
  // arrives while a dialog opened below is running must find nothing to do.
  firstActivation_ = false;
  Handle([this] { HandleCommandLine(); });
}

void TQuillonViewerFrm::HandleCommandLine() {
  std::string path;
  // A path with blanks may arrive as several parameters and is put together again: "C:\my" and
  // "data\a.dat" give "C:\my data\a.dat".
  for (const std::string& param : params_) path += " " + param;
  // Removes the leading blank left by the join. When there is nothing but blanks, the whole text
  // is erased and the method returns on the next line.
  path.erase(0, path.find_first_not_of(' ') == std::string::npos ? path.size() : path.find_first_not_of(' '));
  if (path.empty()) return;
  CloseAll();
  // A name without a directory is a file of the current directory.
  path = win::ExpandFileName(path);
  if (data::SameName(FileExt(path), ".qlnd")) {
    // The single-file database is connected; a table of it is chosen
    // through the table assistant.
    ChangeLocation(path);
    OpenTableAct->Execute();
    return;
  }
  // The table name is set after ChangeLocation, which has closed the earlier table and connected
  // the directory, and before OpenMode opens it.
  ChangeLocation(vlUtils::ExtractFilePath(path));
  UserQlnTable->SetTableName(vlUtils::ExtractFileName(path));
  OpenMode(TViewerMode::Table);
}

void TQuillonViewerFrm::CloseAll() {
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  // A pending edit is posted before anything else is touched. If Post throws, nothing below runs
  // and the dataset stays open with the record as the user left it.
  if (dataSet != nullptr && Editing(*dataSet)) dataSet->Post();
  FieldBox->clear();
  // The memo and picture windows belong to the shown record, so they go before its dataset closes.
  Grid->CloseWindows();
  FilterCheckBox->setChecked(false);
  if (dataSet != nullptr) dataSet->SetFilterText("");
  FilterEdit->clear();
  // The password and key are dropped so that neither is carried over to the next table.
  UserQlnTable->SetPassword("");
  UserQlnTable->SetKey(0);
  if (dataSet != nullptr) dataSet->Close();
  // No keyword filter carries over to the next table, which may have no
  // keyword table.
  UserQlnTable->SetFullTextTable(nullptr);
  UserQlnTable->SetWordFilter("");
  UserQlnTable->SetFiltered(false);
  // The main table's pointer to its keyword table was set to null above. Clear frees that table,
  // so the reverse order would leave the pointer dangling.
  subTables_.Clear();
  UserDatabase->Close();
  RefreshStatusBar();
}

void TQuillonViewerFrm::OpenMode(TViewerMode mode) {
  // mode is what was asked for and mode_ what is reached: a failed open or a dataset that is not
  // active turns mode_ back to None, and everything after the opening goes by mode_.
  mode_ = mode;
  FilterTypeComboBox->setCurrentIndex(0);
  UserQlnTable->SetFilterType(TQlnFilterType::tftCondition);
  FilterTypeComboBox->setEnabled(false);
  IndexBox->setCurrentIndex(0);
  // The index name of an earlier table may not exist in the next one, so it is cleared before
  // opening.
  UserQlnTable->SetIndexName("");
  update();
  if (mode == TViewerMode::Query) OpenQueryMode();
  if (mode == TViewerMode::Table) {
    QlnDataSource->SetDataSet(UserQlnTable.get());
    try {
      // The cursor object lives inside the try block. On an exception it is destroyed before the
      // handler starts, so the message is shown with the normal cursor.
      gui::WaitCursor wait;
      UserQlnTable->Open();
      OpenSubTables();
      Grid->AdjustColumns();
      // Searches the sub-tables, so it must follow OpenSubTables. It may also enable the filter
      // type box, which was disabled above for tables without a keyword table.
      ConnectFTTable();
    } catch (...) {
      gui::ShowException(std::current_exception());
      mode_ = TViewerMode::None;
      // Nothing half-open stays behind a window showing nothing.
      gui::Guard([this] { CloseAll(); });
    }
  }
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  SearchEdit->clear();
  FilterCheckBox->setChecked(false);
  if (dataSet != nullptr) dataSet->SetFilterText("");
  FilterEdit->clear();
  // Stays disabled until FilterEditChange sees text that is not blank.
  FilterCheckBox->setEnabled(false);
  setWindowTitle(QString::fromLatin1(kBaseCaption));
  // The common check for every way of ending without data: mode None, a failed open, or a query
  // that left no active dataset.
  if (dataSet == nullptr || !dataSet->Active()) {
    FieldBox->clear();
    mode_ = TViewerMode::None;
  }
  if (mode_ == TViewerMode::Table) {
    setWindowTitle(QString::fromLatin1(kBaseCaption) + QStringLiteral(" - ") +
                   gui::FromAnsi(vlUtils::ExtractFileName(UserQlnTable->TableName())));
    // Done only after the table has opened, so a failed attempt does not enter the recent list.
    AddRecentTable();
  }
  if (mode_ == TViewerMode::Query) setWindowTitle(QString::fromLatin1(kBaseCaption) + QStringLiteral(" - Query"));
  QueryMenu->menuAction()->setEnabled(mode_ == TViewerMode::Query);
  TableMenu->menuAction()->setEnabled(mode_ == TViewerMode::Table);
  // Comes after the last change of mode_, from which the enabled states are derived.
  ActionList->UpdateActions();
  RefreshStatusBar();
}

void TQuillonViewerFrm::ChangeLocation(const std::string& path) {
  // The timer is paused while the location changes and comes back as it
  // was, also when connecting fails.
  struct TTimerPause {
    QTimer& timer;
    // Read when pause is constructed, so pause has to be declared before the timer is stopped;
    // otherwise the timer would never be started again. A timer switched off in the settings stays
    // off.
    bool wasActive = timer.isActive();
    ~TTimerPause() {
      if (wasActive) timer.start();
    }
  } pause{*RefreshTimer};
  RefreshTimer->stop();
  // The window reaches the empty state before connecting is tried. If Open throws, the caller gets
  // the exception and the window shows nothing from the old location.
  OpenMode(TViewerMode::None);
  CloseAll();
  UserDatabase->Close();
  // "C:\data\" becomes "C:\data". Callers can therefore pass the result of ExtractFilePath as it
  // is.
  UserDatabase->SetLocation(vlUtils::ExcludeTrailingPathDelimiter(path));
  UserDatabase->Open();
}

void TQuillonViewerFrm::AddRecentTable() {
  const std::string& location = UserDatabase->Location();
  const std::string& table = UserQlnTable->TableName();
  // The two kinds of database have their own entry forms, which SplitRecentEntry takes apart again
  // when the entry is reopened.
  settings_.RecentTables.Add(UserDatabase->DatabaseType() == QlnDataSet::TQlnDatabaseType::dbtSingleFile
                                 ? ViewerSettings::SingleFileEntry(location, table)
                                 : ViewerSettings::DirectoryEntry(location, table));
  RebuildReopenMenu();
}

void TQuillonViewerFrm::ReopenRecentTable(int index) {
  const std::vector<std::string>& entries = settings_.RecentTables.Entries();
  // A position outside the current list is ignored, before the open table is disturbed.
  if (index < 0 || index >= static_cast<int>(entries.size())) return;
  // Split before the table opens, because a successful OpenMode adds to this same list and may
  // change what stands at index.
  ViewerSettings::TRecentEntryParts parts = ViewerSettings::SplitRecentEntry(entries[static_cast<size_t>(index)]);
  CloseAll();
  ChangeLocation(parts.Location);
  UserQlnTable->SetTableName(parts.TableName);
  OpenMode(TViewerMode::Table);
}

void TQuillonViewerFrm::UserQlnTableAfterOpen() {
  IndexBox->clear();
  // "(None)" takes position 0, so index definition i stands at position i + 1. IndexBoxSelect
  // reverses this, and the two must change together.
  IndexBox->addItem(QStringLiteral("(None)"));
  data::TIndexDefs& indexes = UserQlnTable->IndexDefs();
  indexes.Update();
  for (int i = 0; i < indexes.Count(); ++i) IndexBox->addItem(gui::FromAnsi(IndexEntry(*indexes.Items(i))));
  IndexBox->setCurrentIndex(0);
  // Called directly, because the table's AfterOpen event leads to this method, while the query's
  // leads straight to DataSetAfterOpen.
  DataSetAfterOpen(*UserQlnTable);
}

void TQuillonViewerFrm::DataSetAfterOpen(QlnDataSet::TQlnDataSet& dataSet) {
  FieldBox->clear();
  data::TFieldDefs& defs = dataSet.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) FieldBox->addItem(gui::FromAnsi(defs.Items(i)->Name()));
  if (FieldBox->count() > 0) FieldBox->setCurrentIndex(0);
  for (int i = 0; i < dataSet.Fields().Count(); ++i) {
    data::TField* field = dataSet.Fields().Fields(i);
    switch (field->DataType()) {
      case data::TFieldType::ftString:
      case data::TFieldType::ftWideString:
        if (field->DisplayWidth() > kMaxDisplayWidth) field->SetDisplayWidth(kMaxDisplayWidth);
        break;
      // The number of zeros comes from the field definition: a precision of 2 gives "0.00", and 25
      // is cut to 18 zeros. A field without a definition or with precision 0 keeps its own format.
      // The cast is to a reference, so a float field of another class would throw and not be
      // skipped.
      case data::TFieldType::ftFloat:
        if (field->DisplayWidth() < kMinFloatDisplayWidth) field->SetDisplayWidth(kMinFloatDisplayWidth);
        // A column with decimals shows each of them: "0.00" for two.
        if (const QlnDataSet::TQlnFieldDef* def = dataSet.FieldDefsQln().Find(field->FieldName());
            def != nullptr && def->Precision() > 0)
          dynamic_cast<data::TFloatField&>(*field).SetDisplayFormat(
              "0." + std::string(static_cast<size_t>(std::min(def->Precision(), kMaxFloatDecimals)), '0'));
        break;
      default:
        break;
    }
  }
  // The grid built its columns when the dataset opened: it takes the
  // widths now.
  Grid->BuildColumns();
}

void TQuillonViewerFrm::OpenSubTables() {
  QlnDataSet::TQlnFieldDefs& defs = UserQlnTable->FieldDefsQln();
  for (int i = 0; i < defs.Count(); ++i) {
    QlnDataSet::TQlnFieldDef* def = defs.Items(i);
    // Only link and relation columns name another table, held in their Specification.
    if (def->DataTypeQln() != TQlnDataType::dtLink && def->DataTypeQln() != TQlnDataType::dtRelation) continue;
    // The table is appended before it is opened, so after a failure RemoveLast takes away exactly
    // this one and the loop goes on with the next column.
    TQlnTable& table = subTables_.Add(UserQlnTable->DatabaseName(), def->Specification());
    try {
      table.Open();
    } catch (...) {
      // A table that cannot be opened is left out.
      subTables_.RemoveLast();
    }
  }
}

void TQuillonViewerFrm::ConnectFTTable() {
  // Starts from no keyword table, so each early return below leaves keyword filtering off.
  UserQlnTable->SetFullTextTable(nullptr);
  std::array<char, 1024> names{};
  // The buffer is filled with zeros and the engine is told one byte less than its size, 1023 of
  // 1024, so the last byte stays zero and the text is always terminated. A result other than 0
  // ends the search.
  if (QlnEngineCalls::Engine().QlnRltnFullTextIndexGetIndexNames(UserQlnTable->RelationHandle(), names.data(),
                                                                   static_cast<int16_t>(names.size() - 1)) != 0)
    return;
  // Reads up to the first zero byte. An empty result matches no table, as IsKeywordTable refuses
  // an empty name.
  const std::string first(names.data());
  for (int i = 0; i < subTables_.Count(); ++i) {
    TQlnTable& table = subTables_.Items(i);
    if (IsKeywordTable(table.TableName(), first)) {
      // The pointer refers to a table owned by subTables_. It must be cleared before that table is
      // removed, as CloseAll does.
      UserQlnTable->SetFullTextTable(&table);
      FilterTypeComboBox->setEnabled(true);
      return;
    }
  }
}

void TQuillonViewerFrm::IndexBoxSelect(int index) {
  data::TIndexDefs& indexes = UserQlnTable->IndexDefs();
  // Position 3 in the box is definition 2, after "(None)" at position 0. Position 0 and anything
  // out of range give an empty name, which selects no index.
  UserQlnTable->SetIndexName(index >= 1 && index <= indexes.Count() ? indexes.Items(index - 1)->Name() : "");
  RefreshStatusBar();
}

void TQuillonViewerFrm::LocateExecute() {
  // Nothing to look for yet: the user is taken to the search box, and the
  // keys typed next go there, not into the record.
  if (SearchEdit->text().isEmpty()) {
    SearchEdit->setFocus(Qt::ShortcutFocusReason);
    return;
  }
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  if (dataSet == nullptr || FieldBox->count() == 0) return;
  const std::string field = gui::ToAnsi(FieldBox->currentText());
  const std::string value = gui::ToAnsi(SearchEdit->text());
  // The typed text goes in as a value, not as part of an expression, so quotes or operators in it
  // have no special meaning. The options ignore case and accept a partial match.
  if (!dataSet->Locate(field, data::VarFromString(value), data::loCaseInsensitive | data::loPartialKey))
    gui::ShowMessage(gui::FromAnsi(rtl::Format("There is no record containing (%s) in %s", {value, field})));
}

void TQuillonViewerFrm::FilterEditChange() {
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  // Once the text is edited, the active filter no longer matches what the edit shows. It is
  // switched off, and the user activates the new text by ticking the box.
  if (dataSet != nullptr && dataSet->Filtered()) {
    FilterCheckBox->setChecked(false);
    dataSet->SetFiltered(false);
  }
  // Text made only of blanks counts as empty, so a blank filter cannot be activated.
  FilterCheckBox->setEnabled(!FilterEdit->text().trimmed().isEmpty());
}

void TQuillonViewerFrm::FilterCheckBoxClick() {
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  if (dataSet == nullptr) return;
  // clicked is emitted after the box has toggled, so this is the state the user wants, not the old
  // one.
  const bool checked = FilterCheckBox->isChecked();
  // Only the table component has a word filter; a query result takes the condition path whatever
  // the filter type.
  const bool isTable = dataSet == UserQlnTable.get();
  try {
    if (!checked) {
      // FilterEdit keeps its text, so ticking the box again applies the same filter.
      dataSet->SetFilterText("");
      if (isTable) UserQlnTable->SetWordFilter("");
    } else if (isTable && UserQlnTable->FilterType() == TQlnFilterType::tftKeywords) {
      UserQlnTable->SetWordFilter(gui::ToAnsi(FilterEdit->text()));
    } else {
      dataSet->SetFilterText(gui::ToAnsi(FilterEdit->text()));
    }
    // Comes after the text has been set, so that filtering starts with the new filter and not with
    // an earlier one.
    dataSet->SetFiltered(checked);
  } catch (...) {
    gui::ShowException(std::current_exception());
    FilterCheckBox->setChecked(false);
    // The refused filter is not left waiting for the next activation.
    gui::Guard([&] {
      dataSet->SetFiltered(false);
      dataSet->SetFilterText("");
      if (isTable) UserQlnTable->SetWordFilter("");
    });
  }
  RefreshStatusBar();
}

void TQuillonViewerFrm::FilterTypeComboBoxChange() {
  // Both kinds of filter are switched off and emptied before the type changes, since the text of
  // one kind has no meaning for the other. FilterEdit keeps what was typed.
  UserQlnTable->SetFiltered(false);
  UserQlnTable->SetFilterText("");
  UserQlnTable->SetWordFilter("");
  FilterCheckBox->setChecked(false);
  // Keywords need both the second entry of the box and a connected keyword table; everything else
  // falls back to a condition.
  UserQlnTable->SetFilterType(UserQlnTable->FullTextTable() != nullptr && FilterTypeComboBox->currentIndex() == 1
                                  ? TQlnFilterType::tftKeywords
                                  : TQlnFilterType::tftCondition);
  RefreshStatusBar();
}

void TQuillonViewerFrm::EmptyTableExecute() {
  // Any answer but Yes leaves the table untouched. The window is busy while the question is open,
  // so no refresh runs behind it.
  if (gui::MessageDlg(QStringLiteral("You are going to delete all records in the current table. Are You sure?"),
                      gui::MsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo) != gui::mrYes)
    return;
  UserQlnTable->EmptyTable();
  // Reopening starts from the emptied table and runs UserQlnTableAfterOpen, which fills the field
  // and sort boxes again.
  UserQlnTable->Close();
  UserQlnTable->Open();
  RefreshStatusBar();
}

void TQuillonViewerFrm::DeleteTableExecute() {
  if (gui::MessageDlg(
          QStringLiteral("You are going to delete the current table and all of its components. Are You sure?"),
          gui::MsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo) != gui::mrYes)
    return;
  UserQlnTable->Close();
  UserQlnTable->DeleteTable();
  // The table is already closed and deleted here. CloseAll clears the rest: sub-tables, filters,
  // password and the database connection.
  CloseAll();
  OpenMode(TViewerMode::None);
}

void TQuillonViewerFrm::RenameTableExecute() {
  const std::string oldName = WithoutExt(UserQlnTable->TableName());
  // An extension typed by the user is dropped, so "orders.dat" and "orders" mean the same new
  // name.
  const std::string newName = WithoutExt(gui::ToAnsi(
      gui::InputBox(QStringLiteral("Rename Table"), QStringLiteral("New Table Name: "), gui::FromAnsi(oldName))));
  // A blank or unchanged name does nothing. The comparison ignores case, so "Orders" for "orders"
  // also counts as unchanged.
  if (data::Trim(newName).empty() || data::SameName(newName, oldName)) return;
  // No table is renamed onto another one, in either kind of database.
  std::unique_ptr<data::TStringList> tables = UserDatabase->CreateTableNameList();
  for (int i = 0; i < tables->Count(); ++i) {
    // The list entries are reduced to bare names, as they may carry a path or an extension that
    // newName lacks.
    if (data::SameName(WithoutExt(vlUtils::ExtractFileName(tables->Get(i))), newName)) {
      gui::MessageDlg(QStringLiteral("Table already exists."), gui::MsgDlgType::mtError, gui::mbOK);
      return;
    }
  }
  UserQlnTable->Close();
  // The table comes back, under its new name or, after a failure, its old.
  const rtl::TScopeExit reopened([this] { OpenMode(TViewerMode::Table); });
  // If this throws, the scope exit above reopens the table while the exception is on its way to
  // the guard in Handle.
  UserQlnTable->RenameTable(newName);
}

// A tick that cannot run is dropped and not queued; the next interval tries again.
void TQuillonViewerFrm::RefreshTimerTimer() {
  // Never inside another engine call, a modal window or an edit the user
  // has not finished (a refresh would post it).
  if (busy_ > 0 || QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr)
    return;
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  if (dataSet != nullptr && Editing(*dataSet)) return;
  if (!UserDatabase->Connected()) return;
  // Running through Handle raises the busy count, so a further tick during a slow refresh returns
  // at the first test.
  Handle([this] {
    UserDatabase->RefreshDataSets();
    RefreshStatusBar();
  });
}

void TQuillonViewerFrm::RefreshStatusBar() {
  QlnDataSet::TQlnDataSet* dataSet = ShownDataSet();
  // Both numbers are blank without an active dataset, so CloseAll can call this after closing to
  // remove the old values. It also runs after each scroll, so anything slow added here is felt on
  // every move through the records.
  if (dataSet != nullptr && dataSet->Active()) {
    StatusPanels[1]->setText(QString::number(dataSet->RecordCount()));
    StatusPanels[3]->setText(QString::number(dataSet->RecNo()));
  } else {
    StatusPanels[1]->clear();
    StatusPanels[3]->clear();
  }
}

}  // namespace QuillonViewerFrm
