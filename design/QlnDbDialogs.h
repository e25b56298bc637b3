// The database location and password dialogs of the design-time package,
// which the viewer builds in too:
// - TCreateDBDialog: the location and kind of a new database;
// - TSelectDBDialog: the location of an existing database;
// - TDatabaseNameDlg: a database component's name or a location;
// - TQlnPasswordDlg with EnterQlnTablePassword and TPasswordRequester: the
//   prompt for the password (and key) of a protected table.
//
// A location is a directory (directory database) or the path of a ".qlnd"
// file (single-file database), in the engine's path form. Every dialog is
// created for one use, shown modally (through the dialog service) and freed
// by its caller, which reads its result after OK.
//
// Decisions these dialogs keep:
// - A location typed by the user is checked before anything is created: an
//   empty or blank name, or one the file system cannot hold, is refused
//   with "Invalid database location." in an error box and the dialog stays
//   open.
// - A password lives in the dialog's edits only while it shows: the edits
//   show "*" for every character, are cleared when the dialog goes, and
//   the password reaches only the caller's variable; nothing logs or
//   stores it.
// - The password requester is installed and removed by the program (or the
//   package) explicitly, never by a static initializer; removing it clears
//   the process-wide password event before the requester goes.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/data/Components.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"

class QAction;
class QBoxLayout;
class QMenu;

namespace QlnDbDialogs {

// The text shown for a location that is refused before anything is made.
inline constexpr const char* SInvalidLocation = "Invalid database location.";

// Path helpers of the design dialogs (engine path form):
// the extension of the file-name part with its point ("" when none),
// whether a file (not a directory) of that name exists, whether a file or
// a directory of that name exists.
std::string ExtractFileExt(const std::string& path);
bool FileExists(const std::string& path);
bool FileOrDirectoryExists(const std::string& path);

// Whether location (engine path form) is a name a database may be made at:
// not blank, its file-name part not blank, and a name the file system can
// hold.
bool IsValidLocation(const std::string& location);

// A row of field and the browse button "..." (BrowseBtn) with its
// two-item menu (BrowseMenu: DatabaseFile1, DatabaseDirectory1) that opens
// under the button; the items run onFile and onDirectory.
QPushButton* AddBrowseRow(QBoxLayout& layout, QWidget* field, QMenu*& menu, QAction*& file, QAction*& directory,
                          const std::function<void()>& onFile, const std::function<void()>& onDirectory,
                          const QString& fileCaption = QStringLiteral("Database &File..."),
                          const QString& directoryCaption = QStringLiteral("Database &Directory..."));
// The open-file dialog request (its filter, default extension and title
// set) starting in the directory part of location; true with the file
// chosen (engine form).
[[nodiscard]] bool ChooseDatabaseFile(gui::FileDialogRequest& request, const std::string& location,
                                      std::string& chosen);
// The folder dialog captioned "Database Directory..." starting at
// location; true with the directory chosen.
[[nodiscard]] bool ChooseDatabaseDirectory(const std::string& location, std::string& chosen);

// OK (caption okCaption, closing with okResult; mrNone: its handler
// closes) and Cancel at the right of a row of their own at the end of
// layout, named OKBtn and CancelBtn.
void AddOkCancelButtons(gui::Form& form, QBoxLayout& layout, const QString& okCaption, int okResult,
                        QPushButton*& ok, QPushButton*& cancel);

// ===== New database =====

// Caption "Create a New Quillon Database". The caller may preset
// LocationEdit, the type buttons and SaveDialog (filter, default
// extension) and reads LocationEdit and SingleFileBtn after OK.
//
// OK: a location without extension gets ".qlnd" (both kinds); then
// - no file of that name: a directory database whose directory is missing
//   asks "Directory does not exist, create it?" and on Yes makes it with
//   every missing parent; the dialog closes only when the directory exists
//   now. A single-file database closes (the caller makes the file).
// - a file of that name exists: "A file with this name already exists." in
//   an error box (directory database) or an information box (single-file
//   database), and the dialog stays open.
// Cancel always closes.
class TCreateDBDialog : public gui::Form {
 public:
  explicit TCreateDBDialog(QWidget* owner = nullptr);

  QRadioButton* SingleFileBtn;    // "Single-File Database", checked at first
  QRadioButton* DirectoryBtn;     // "Database Directory"
  QLineEdit* LocationEdit;        // "Location"
  QPushButton* BrowseBtn;         // "..."
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  gui::FileDialogRequest SaveDialog;  // the save-file dialog behind "..."

  // The location as the dialog closed with OK (with its extension).
  std::string Location() const;
  bool IsSingleFile() const { return SingleFileBtn->isChecked(); }

  // "...": the save dialog set up for the checked kind; its choice becomes
  // the location.
  void BrowseBtnClick();
  // The checks of OK; closes the dialog with mrOk when they pass and
  // answers whether it did.
  [[nodiscard]] bool OKBtnClick();

 protected:
  // On showing: "Database Directory" checked exactly when "Single-File
  // Database" is not; the location edit gets the focus.
  void showEvent(QShowEvent* event) override;
};

// ===== Select database =====

// Caption "Select Database". The caller presets and reads LocationEdit
// ("Database Location"). The browse button opens a menu under itself with
// "Database &File..." (an open-file dialog that starts in the directory of
// the current location) and "Database &Directory..." (the folder dialog
// captioned "Database Directory...").
class TSelectDBDialog : public gui::Form {
 public:
  explicit TSelectDBDialog(QWidget* owner = nullptr);

  QLineEdit* LocationEdit;
  QPushButton* BrowseBtn;
  QMenu* BrowseMenu;
  QAction* DatabaseFile1;       // "Database &File..."
  QAction* DatabaseDirectory1;  // "Database &Directory..."
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  gui::FileDialogRequest OpenDialog;  // the open-file dialog of the menu

  std::string Location() const;
  void DatabaseFile1Click();
  void DatabaseDirectory1Click();
};

// ===== Database name =====

// Caption "Database Name": an editable list of the names of the process's
// database components (all but the first entry of the list, the default
// database) with the first selected, and a browse button with the same
// two-item menu as TSelectDBDialog, whose choice becomes the list's text.
class TDatabaseNameDlg : public gui::Form {
 public:
  explicit TDatabaseNameDlg(QWidget* owner = nullptr);

  QComboBox* DatabaseNameBox;
  QPushButton* BrowseBtn;
  QMenu* BrowseMenu;
  QAction* DatabaseFile1;
  QAction* DatabaseDirectory1;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  gui::FileDialogRequest OpenDialog;

  // Selects name when listed; otherwise a name that is not empty is added
  // to the list and shown.
  void SetDatabaseName(const std::string& name);
  // The text of the list: the chosen name or location.
  std::string GetDatabaseName() const;

  void DatabaseFile1Click();
  void DatabaseDirectory1Click();
};

// ===== Table password =====

// Caption "Quillon Password": the table (read only), the password and the
// key (both masked), "Ok" and "Cancel"; the password edit has the focus.
class TQlnPasswordDlg : public gui::Form {
 public:
  explicit TQlnPasswordDlg(QWidget* owner = nullptr);
  // Clears the edits: the password goes with the dialog.
  ~TQlnPasswordDlg() override;

  QLineEdit* TableEdit;
  QLineEdit* PasswordEdit;
  QLineEdit* KeyEdit;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void showEvent(QShowEvent* event) override;
};

// Shows the password dialog for tableName with password and key (decimal)
// filled in. OK: true, password := the password typed, key := the key
// typed as a decimal 32-bit integer (0 when it is none). Otherwise false,
// both unchanged.
[[nodiscard]] bool EnterQlnTablePassword(const std::string& tableName, std::string& password, int32_t& key);

// The process-wide password prompt: asks EnterQlnTablePassword and has the
// engine try again exactly when the user pressed OK.
class TPasswordRequester {
 public:
  void RequestPassword(data::TComponent* sender, const std::string& tableName, std::string& password,
                       int32_t& key, bool& retry);
};

// Makes the requester and installs it as the process-wide password event
// (SetGlobalOnPassword). Installing twice keeps the one requester.
void InstallPasswordRequester();
// Clears the process-wide password event and frees the requester; nothing
// when none is installed.
void RemovePasswordRequester();
// The installed requester, nullptr when none.
TPasswordRequester* PasswordRequester();

}  // namespace QlnDbDialogs
