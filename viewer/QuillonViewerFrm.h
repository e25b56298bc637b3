// The database viewer's main window: one table of a database at a time in
// the viewer's grid, with the actions that close, empty, delete and rename
// it, a sort box, a search bar, a filter bar, a status bar and the list of
// recently opened tables (ViewerSettings.h).
//
// Modes (TViewerMode): nothing shown, a query result shown, a table shown. Every change of location passes through
// None; a failed open shows its message and leaves None.
//
// What the user types never becomes engine code: the filter edit holds a
// filter in the framework's filter syntax, which only the table
// component's translator turns into a condition (quoting every literal and
// refusing anything beyond its grammar); keywords and the locate text are
// values.
//
// The engine is used by one caller at a time: every action and handler of
// the window counts as busy while it runs, and the refresh timer does
// nothing while the window is busy or a modal window is open (a dialog, a
// password prompt, a progress report inside an engine call), so it never
// enters the engine from inside another engine call.
//
// Sub-tables: each link or relation column of the open table has a table
// component of its own on the table it names, opened beside the table (one
// that cannot be opened is left out); the first of them that is the
// table's full-text keyword table (found by its whole name, without path,
// extension or case) becomes its FullTextTable and enables keyword
// filtering.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QlnTable.h"
#include "QlnQuery.h"
#include "ViewerSettings.h"
#include "platform/data/DataSet.h"
#include "platform/gui/Actions.h"
#include "platform/gui/DbCtrls.h"
#include "vLDbGrid.h"

namespace QuillonViewerFrm {

inline constexpr const char* kBaseCaption = "Quillon Viewer";
inline constexpr const char* kDatabaseName = "QuillonData";

// What the window shows.
enum class TViewerMode { None = 0, Query = 1, Table = 2 };

// The tables that the link and relation columns of the open table name.
// Each item owns its table component; removing an item closes and frees
// its table.
class TSubTableCollection {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  QlnDataSet::TQlnTable& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  // A new table component on databaseName / tableName (not opened).
  QlnDataSet::TQlnTable& Add(const std::string& databaseName, const std::string& tableName);
  // Closes and frees the last item.
  void RemoveLast();
  void Clear();

 private:
  std::vector<std::unique_ptr<QlnDataSet::TQlnTable>> items_;
};

// Whether keywordTable is the full-text keyword table that the engine
// names keywordName (a file name without extension): the file-name part of
// keywordTable without its extension equals keywordName, without regard
// to case.
bool IsKeywordTable(const std::string& tableName, const std::string& keywordName);

// The sort box's entry of an index definition: its expression for an
// expression index; else each field of its list, ";" between them, as
// " Name" or, for a field in the descending list, " -Name".
std::string IndexEntry(const data::TIndexDef& index);

class TQuillonViewerFrm : public QMainWindow {
 public:
  // params: the command-line parameters (engine text); joined with blanks
  // they name a table file or a single-file database to open at the first
  // activation. Loads the settings.
  explicit TQuillonViewerFrm(const std::vector<std::string>& params, QWidget* parent = nullptr);
  // Closes everything and saves the settings (a failure is ignored).
  ~TQuillonViewerFrm() override;

  // --- the components: UserDatabase, UserQlnTable, UserQlnQuery and the
  // data source that shows one of the two. Widgets, menus and actions are
  // not exposed: they are found by object name (see the members below).
  QlnDataSet::TQlnDatabase& Database() const { return *UserDatabase; }
  QlnDataSet::TQlnTable& Table() const { return *UserQlnTable; }
  QlnDataSet::TQlnQuery& Query() const { return *UserQlnQuery; }
  data::TDataSource& DataSource() const { return *QlnDataSource; }

  // --- opening and creating tables and databases, the password prompt and
  // the about box (QuillonViewerFrmDialogs.cpp) -----------------------------
  // Open and New Table choose the table in the table assistant (its
  // database panel hidden; its location button shown for a new table and
  // whenever the viewer has no location yet); New Database asks in the
  // new-database dialog and makes the database; Info shows the about box.
  // The password prompt is installed while the window exists: a protected
  // table asks for its password however it is opened.
  // The table designer for a new table: shows it modally on the table
  // component (named, level 3, no field definitions yet) and answers
  // whether it made the table. The window sets the table designer here;
  // a test may put its own.
  std::function<bool(QlnDataSet::TQlnTable&)> NewTableDesigner;

  // --- state ---------------------------------------------------------------
  TViewerMode Mode() const { return mode_; }
  bool FirstActivation() const { return firstActivation_; }
  const TSubTableCollection& SubTables() const { return subTables_; }
  const ViewerSettings::TSettings& Settings() const { return settings_; }
  const QString& SettingsFileName() const { return settingsFileName_; }
  bool Busy() const { return busy_ > 0; }

  // --- operations ----------------------------------------------------------
  // Ends what is shown: posts a pending edit, closes the memo and picture
  // windows, clears the filter and the remembered password, closes the
  // dataset and the sub-tables, disconnects the database.
  void CloseAll();
  // Switches to mode None, Query or Table (opening the query or the table;
  // a failure is shown and leaves None; a statement without a result
  // shows the number of rows it changed).
  void OpenMode(TViewerMode mode);
  // Points the database at path (a trailing delimiter removed) and
  // connects it; the refresh timer is paused meanwhile and restored also
  // when connecting fails (which raises).
  void ChangeLocation(const std::string& path);
  // The first activation: opens what the command line names (later calls
  // do nothing).
  void FormActivate();
  // Opens the recent table at position index of the Reopen menu.
  void ReopenRecentTable(int index);
  // One tick of the refresh timer.
  void RefreshTimerTimer();
  void RefreshStatusBar();

  // --- moving records and full-text indexes (QuillonViewerFrmTransfer.cpp):
  // "&Export/Import Records..." runs the batch-move wizard on the open
  // table, which is closed and opened again afterwards; "&Create Fulltext
  // Index..." (a table shown) runs the full-text index wizard on it when the
  // wizard is ready, and opens everything again after a build.
  void TransferExecute();
  void FulltextIndexExecute();

  // --- queries: the SQL window, query files (QuillonViewerFrmQuery.cpp) ----
  // Shows the SQL window at the database's Location (prefill: with the
  // current statement when a query is shown) until its statement opens or the
  // user cancels; a statement without a result shows the rows it changed
  // and the window comes again. locationFromFile: the location is only
  // shown, nothing connects to it before OK.
  void ShowSQLWindow(bool prefill, bool locationFromFile = false);
  // Loads a query file chosen by the user and shows it in the SQL window.
  void OpenQueryExecute();
  // Saves the statement and the database's Location to a query file.
  void SaveQueryExecute();

  // --- the table designer and the index manager (QuillonViewerFrmDesign.cpp):
  // Alter Table and Indexes on the open table; New Table's designer
  // (NewTableDesigner).
  void CreateDesignActions();
  void AlterTableExecute();
  void IndexManagerExecute();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Counts the window as busy (engine in use) for its lifetime.
  class TBusy {
   public:
    explicit TBusy(TQuillonViewerFrm& form) : form_(form) { ++form_.busy_; }
    ~TBusy() { --form_.busy_; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TQuillonViewerFrm& form_;
  };
  // handler under the GUI guard, with the window busy.
  void Handle(const std::function<void()>& handler);

  void CreateComponents();
  void CreateActions();
  // A new action of the window's action list whose execution runs through
  // Handle (errors shown, never thrown into the event loop).
  gui::Action* MakeAction(const char* name, const char* caption, std::function<void()> execute);
  void CreateMenus();
  void CreateBars();
  void CreateTransferActions();
  void ActionListUpdate();
  void RebuildReopenMenu();
  void SetTimer();

  void HandleCommandLine();
  void UserQlnTableAfterOpen();
  void DataSetAfterOpen(QlnDataSet::TQlnDataSet& dataSet);
  void OpenSubTables();
  void ConnectFTTable();
  void IndexBoxSelect(int index);
  void LocateExecute();
  void FilterEditChange();
  void FilterCheckBoxClick();
  void FilterTypeComboBoxChange();
  void EmptyTableExecute();
  void DeleteTableExecute();
  void RenameTableExecute();
  void AddRecentTable();
  QlnDataSet::TQlnDataSet* ShownDataSet() const;
  // Queries (QuillonViewerFrmQuery.cpp).
  void CreateQueryActions();
  void CreateQueryMenus();
  void QueryActionsUpdate();
  // Opens the query for mode Query; a failure is shown and leaves None.
  void OpenQueryMode();

  // QuillonViewerFrmDialogs.cpp
  void CreateDialogActions();
  void CreateDialogMenus(QMenu& dataSetMenu);
  void TableAssistantExecute(bool newTable);
  void NewDatabaseExecute();
  void InfoExecute();

  // The components, named as the window's handlers name them.
  std::unique_ptr<QlnDataSet::TQlnDatabase> UserDatabase;
  std::unique_ptr<QlnDataSet::TQlnTable> UserQlnTable;
  std::unique_ptr<QlnDataSet::TQlnQuery> UserQlnQuery;
  std::unique_ptr<data::TDataSource> QlnDataSource;
  // Widgets, menus and actions. Each has its member's name as object name
  // (which is how tests find them), but the grid ("vLDbGrid"), the
  // navigator ("DBNavigator") and the status panels ("StatusPanel0" to
  // "StatusPanel4").
  QTimer* RefreshTimer;
  vLDbGrid::TvLDbGrid* Grid;
  gui::DBNavigator* Navigator;
  QComboBox* IndexBox;
  QComboBox* FieldBox;
  QLineEdit* SearchEdit;
  QPushButton* LocateButton;
  QComboBox* FilterTypeComboBox;
  QLineEdit* FilterEdit;
  QCheckBox* FilterCheckBox;
  std::array<QLabel*, 5> StatusPanels{};
  QMenu* TableMenu;
  QMenu* ReopenMenu;

  gui::ActionList* ActionList;
  gui::Action* CloseAct;
  gui::Action* ExitAct;
  gui::Action* SortByAct;
  gui::Action* EmptyTableAct;
  gui::Action* DeleteTableAct;
  gui::Action* RenameTableAct;
  gui::Action* FilterAct;
  gui::Action* LocateAct;
  gui::Action* RefreshStatusBarAct;
  QMenu* NewMenu;   // "&New"
  QMenu* OpenMenu;  // "&Open"
  QMenu* HelpMenu;  // "&Help"
  gui::Action* NewTableAct;
  gui::Action* NewDatabaseAct;
  gui::Action* OpenTableAct;
  gui::Action* InfoAct;
  gui::Action* TransferAct = nullptr;
  gui::Action* FulltextIndexAct = nullptr;
  QMenu* QueryMenu = nullptr;
  gui::Action* NewQueryAct = nullptr;
  gui::Action* OpenQueryAct = nullptr;
  gui::Action* EditQueryAct = nullptr;
  gui::Action* SaveQueryAct = nullptr;
  gui::Action* AlterTableAct;
  gui::Action* IndexManagerAct;

  std::vector<std::string> params_;
  TViewerMode mode_ = TViewerMode::None;
  bool firstActivation_ = true;
  int busy_ = 0;
  TSubTableCollection subTables_;
  ViewerSettings::TSettings settings_;
  QString settingsFileName_;
};

}  // namespace QuillonViewerFrm
