// The component editors of the design-time package for the table, the
// database, the enumeration value set and the batch move components: the
// context menu (verbs) a form designer shows for each of them, and
// GetNewDatabaseConnection, which offers to put a database component on
// the form for a location a dataset is to use.
//
// Verb numbering: an editor's own verbs follow the verbs of its base. The
// table and query editors derive from the framework's dataset editor,
// whose verb count is gui::DataSetEditorVerbCount (0 on this platform: it
// has no fields editor), so their own verbs start at that number; the
// other editors derive from the plain component editor, which has none.
// A verb below the own ones goes to the base editor.
//
// ExecuteVerb runs the verb, then tells the designer that the form
// changed, for every index (a separator and a base verb included).
// Exceptions of the actions reach the caller (the host shows them), apart
// from "Select Table...", which shows the message itself.
//
// Decisions the editors keep:
// - "Create Table..." opens the table only when the table designer closed
//   with OK. When the user cancels the assistant nothing changes; when he
//   cancels the table designer the table stays closed with the
//   DatabaseName and TableName chosen in the assistant and its FieldDefsQln
//   as the designer left them (empty: a new table starts without columns),
//   so that "Create Table..." or "Alter Table..." can be tried again.
// - GetNewDatabaseConnection uses only a component the designer made: when
//   the designer answers nullptr that is reported in a message box and the
//   answer is empty, as after an exception; a database component made but
//   not usable (its location cannot be connected) is freed again rather
//   than left on the form unconnected.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "QlnTable.h"
#include "platform/gui/DesignIntf.h"

namespace QlnTableEditor {

inline constexpr const char* SClosedTable = "Cannot perform this on a closed table";
inline constexpr const char* SCreateDatabaseComponent =
    "Do you want a database component to be created for this location?";
inline constexpr const char* SDatabaseComponentNotCreated =
    "The database component for this location could not be created.";
inline constexpr const char* SAboutVerb = "About Quillon...";
inline constexpr const char* SPrivateDirCaption = "Private Directory...";
inline constexpr const char* SDatabaseDefaultExt = "qlnd";
inline constexpr const char* SDatabaseFilter = "Qln Database (*.qlnd)|*.qlnd";

// The database name dataSet should use for location. Asks (Yes, No)
// whether a database component is to be made for the location. No: the
// location itself. Yes: the designer makes a TQlnDatabase owned by the
// dataset's owner, its icon 32 pixels right of the dataset's at the same
// top (width and height 1), selects the dataset again, and the new
// component gets Location and is connected; the answer is its automatic
// DatabaseName (the component's name) and the designer is told of the
// change. Any failure on the way (nothing made, an exception) answers ""
// and raises nothing.
std::string GetNewDatabaseConnection(QlnDataSet::TQlnDataSet& dataSet, gui::IDesigner& designer,
                                     const std::string& location);

// How every editor of the package runs a verb: runs it, then tells the
// designer (when there is one) that the form changed, also when the verb
// raised (the component may have changed before), and lets the exception
// go on.
void RunVerb(gui::IDesigner* designer, const std::function<void()>& verb);

// The text of an editor's own verb number own (counted from its first own
// verb) from the texts in order; "" beyond them.
std::string OwnVerb(int own, std::initializer_list<const char*> verbs);

// Whether the owner of component (its form or data module) owns a
// component of componentClass or a class derived from it; false without
// an owner.
bool OwnerOwns(const data::TComponent& component, const data::TClassInfo& componentClass);

// TQlnTable: "-", "Create Table...", "Select Table...", "Alter Table...",
// "Manage Indexes...", "Convert BDE Table...", "About Quillon...".
class TQlnTableEditor : public gui::TDataSetEditor {
 public:
  // The own verbs, each counted from gui::DataSetEditorVerbCount.
  enum TVerb { vSeparator, vCreateTable, vSelectTable, vAlterTable, vManageIndexes, vConvertBdeTable, vAbout, vCount };

  using gui::TDataSetEditor::TDataSetEditor;
  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;
  // Enables "Alter Table..." and "Manage Indexes..." only while the table
  // is active and "Convert BDE Table..." only when the table's owner owns
  // a data::TTable; every other verb, the base's included, is enabled.
  void PrepareItem(int index, QAction& item) override;

  QlnDataSet::TQlnTable& Table() const;

  // --- the actions
  // The assistant in new-table mode, then the table designer for a new
  // table; the table opens when the designer closed with OK.
  void CreateTable();
  // The assistant in select mode; then the chosen table opens. A failure
  // is shown in a message box and leaves the table closed.
  void SelectTable();
  // The table designer (newTable: it makes the table). Allowed with
  // newTable and a TableName, or on an active table; else shows
  // SClosedTable and answers mrCancel. Answers the designer's modal result.
  int Restructure(bool newTable);
  // The index manager of an active table; else shows SClosedTable.
  void ManageIndexes();
  // The import wizard of a framework table, bound to the table.
  void ConvertBdeTable();

 private:
  // The DatabaseName for the database the assistant chose: its own private
  // database (named " ") goes through GetNewDatabaseConnection.
  // Without a designer no component can be made: the location itself.
  std::string ChosenDatabaseName(QlnDataSet::TQlnDatabase& chosen);
};

// TQlnDatabase: "Create New Database...", "Select Database...", "Private
// Directory...", "About Quillon...".
class TQlnDatabaseEditor : public gui::TComponentEditor {
 public:
  enum TVerb { vCreateDatabase, vSelectDatabase, vPrivateDirectory, vAbout, vCount };

  using gui::TComponentEditor::TComponentEditor;
  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;

  QlnDataSet::TQlnDatabase& Database() const;

  // The new-database dialog: on OK the database is disconnected, takes the
  // location and kind, is made (CreateDatabase) and connected.
  void CreateDatabase();
  // The select-database dialog: on OK with another location the database
  // is disconnected, takes it (single-file when a file of that name
  // exists) and is connected; the same location changes nothing.
  void SelectDatabase();
  // The folder dialog: on OK the chosen folder becomes PrivateDir.
  void PrivateDirectory();
};

// TQlnEnumValueSet: "-", "About Quillon...".
class TQlnEnumSetEditor : public gui::TComponentEditor {
 public:
  enum TVerb { vSeparator, vAbout, vCount };

  using gui::TComponentEditor::TComponentEditor;
  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;
};

// TQlnBatchMove: "About Quillon...".
class TQlnBatchMoveEditor : public gui::TComponentEditor {
 public:
  enum TVerb { vAbout, vCount };

  using gui::TComponentEditor::TComponentEditor;
  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;
};

}  // namespace QlnTableEditor
