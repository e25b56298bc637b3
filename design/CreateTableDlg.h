// The table assistant: where the user chooses the database and the name of
// a table for a table component, an existing table (select mode) or one
// still to be created (new-table mode). The table editor's verbs, the
// import wizard (embedded) and the viewer's open and new table use it.
//
// Besides the database components of the process-wide list the assistant
// keeps a private database component of its own, named " " (one blank),
// for locations that no component names. Closing the dialog in any way
// disconnects it; destroying the dialog frees it.
//
// Calling order: create, SetDialogType, SetQlnTable, (HideDatabasePanel,
// ShowLocationButton,) ShowModal, read ResultDatabase and ResultTableName,
// free. Embedded (Embed): the caller runs CloseCheck in place of OK.
//
// Decisions the assistant keeps:
// - A table name that leads out of the current database's directory (a
//   ".." step, another drive, or an absolute path outside its Location) is
//   refused on OK with "Table name "<name>" leads out of the database." and
//   the dialog stays open. Without a location an absolute name is taken as
//   it is: the caller makes its directory the location.
// - A file chosen with "..." outside the directory of the current
//   directory-based database component does not keep that database (its
//   name would lead out of it): the private database moves to the file's
//   directory, as for a file chosen while no component is current.
// - A table name the file system cannot hold is refused on OK with
//   "Invalid table name.".
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <memory>
#include <string>

#include "QlnTable.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"

namespace CreateTableDlg {

enum class TTableDialogType { dtSelectTable, dtNewTable };

inline constexpr const char* SInvalidTableName = "Invalid table name.";

class TTableAssistantDlg : public gui::Form {
 public:
  // Makes the private database (" ", a directory database without
  // location), which is current.
  explicit TTableAssistantDlg(QWidget* owner = nullptr);
  ~TTableAssistantDlg() override;

  // --- controls
  QWidget* DatabasePanel;      // the database list and the location display
  QLabel* DatabaseLabel;       // the text over the database list
  QComboBox* DatabaseBox;      // "Database", sorted
  QLabel* LocationLabel;       // "Database Location" display; its hint holds the whole location
  QLineEdit* TableNameEdit;    // "Table Name" in new-table mode
  QComboBox* TableNameBox;     // "Table Name" in select mode
  QPushButton* BrowseBtn;      // "...", the location button
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // --- mode and preset
  // dtNewTable: caption "Create a New Quillon Table", the database text
  // "Select a database component for the new table", the name edit.
  // dtSelectTable: "Select a Quillon Table", "Optionally choose an existing
  // database component", the name list.
  void SetDialogType(TTableDialogType type);
  TTableDialogType DialogType() const { return dialogType_; }
  // Presets database and table from table (not owned; kept for the name
  // to select). A DatabaseName no component has becomes the private
  // database's location when a file or directory of that name exists.
  // Raises the engine's error for a location that cannot be opened.
  void SetQlnTable(QlnDataSet::TQlnTable* table);

  // --- results
  QlnDataSet::TQlnDatabase* ResultDatabase() const { return currentDatabase_; }
  // Single-file database: the file-name part of the name; a name with a
  // directory part for a caller whose names change the location
  // (LetNamesChangeLocation): the name; directory database with a
  // location: an absolute name relative to the location; otherwise the
  // name as chosen or typed.
  std::string ResultTableName() const;
  // True unless the current database is a single-file database.
  bool IsDirectoryBasedTable() const;
  QlnDataSet::TQlnDatabase& PrivateDatabase() { return *privateDatabase_; }

  // The name as chosen or typed (possibly a full path); setting it shows
  // ResultTableName in the name controls.
  const std::string& NewTableName() const { return newTableName_; }
  void SetNewTableName(const std::string& name);

  // --- the viewer's and the wizard's uses
  // Hides the database list, the location display and the location button.
  void HideDatabasePanel();
  // Shows the location button (after HideDatabasePanel).
  void ShowLocationButton();
  // For a caller that moves to the directory a typed name names (the
  // viewer): a name with a directory part, absolute or relative, is then
  // the result as typed, and it is checked to stay inside that directory,
  // not inside the current location.
  void LetNamesChangeLocation() { namesChangeLocation_ = true; }
  // Makes the assistant a borderless part of page, filling it, with OK and
  // Cancel hidden; the page's owner then calls CloseCheck.
  void Embed(QWidget* page);
  // The checks of OK (new-table mode: existing table, blank name; both
  // modes: names that lead out or that the file system cannot hold, named
  // in the message as typed), without closing: true when they pass.
  [[nodiscard]] bool CloseCheck();

  // --- handlers
  void BrowseBtnClick();
  // CloseCheck, then closes with mrOk when it passed.
  void OKBtnClick();
  // Choosing an entry of the database list.
  void DatabaseBoxChange();

  // Closing in any way disconnects the private database.
  void done(int result) override;

 private:
  void MakeCurrent(QlnDataSet::TQlnDatabase* database);
  void FillDatabaseList();
  void RefreshTableEntries();
  void ShowLocation(const std::string& location);
  // Points the private database at location (kind type) and makes it
  // current.
  void UsePrivateDatabase(QlnDataSet::TQlnDatabaseType type, const std::string& location);
  // The current database's directory for the file dialogs (the directory
  // part of a single-file database's location).
  std::string InitialDirectory() const;
  // A table file chosen with "...".
  void TableFileChosen(const std::string& file);
  // The name shown in the name control of the mode.
  QString ShownName() const;

  std::unique_ptr<QlnDataSet::TQlnDatabase> privateDatabase_;
  QlnDataSet::TQlnDatabase* currentDatabase_ = nullptr;
  QlnDataSet::TQlnTable* table_ = nullptr;
  std::string newTableName_;
  TTableDialogType dialogType_ = TTableDialogType::dtSelectTable;
  bool filling_ = false;
  bool namesChangeLocation_ = false;
};

// The path of file relative to the directory base (with or without its
// trailing delimiter), as the file system compares names (without case):
// "..\" for each level up; file unchanged when the two have different
// drives or roots.
std::string ExtractRelativePath(const std::string& base, const std::string& file);

}  // namespace CreateTableDlg
