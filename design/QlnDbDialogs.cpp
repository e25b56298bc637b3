/*
 * Provides the dialogs that ask for a database location, a database name or a table password, and
 * connects the password dialog to the engine's global password callback. The browse handlers hand
 * the current text to a chooser and write its answer back, so a cancelled chooser leaves the text
 * alone. The dialog for a new database checks its input before closing, while the others close
 * directly with mrOk and leave the checks to their caller. Controls hold QString, and the text is
 * converted at the border to the engine's strings. The password requester is a single shared
 * object that must be installed before the callback can reach it.
 */
#include "QlnDbDialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QShowEvent>
#include <QVBoxLayout>
#include <charconv>
#include <functional>

#include "QlnConsts.h"
#include "QlnDatabase.h"
#include "platform/CodePages.h"
#include "platform/Discard.h"
#include "platform/RtlFormat.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/vlShared.h"
#include "vlDialogs.h"

namespace QlnDbDialogs {

namespace {

const QString SDatabaseFileFilter = QStringLiteral("Quillon Database File (*.qlnd)|*.qlnd");

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// Each dialog starts with its own request made here, so a change to one, such as the title cleared
// in TDatabaseNameDlg, does not reach the others.
gui::FileDialogRequest DatabaseFileRequest() {
  gui::FileDialogRequest request;
  request.DialogKind = gui::FileDialogRequest::Kind::Open;
  request.Title = QStringLiteral("Select a Quillon Database File");
  request.DefaultExt = QStringLiteral("qlnd");
  request.Filter = SDatabaseFileFilter;
  return request;
}

// Only spaces and tabs count as blank; an empty text is blank too, because the search finds
// nothing in it.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

// Puts field and a browse button in one row and fills menu, file and directory for the caller. The
// field must already have its parent, since the button is created on that parent and the
// connections use it as their context. The created objects belong to their Qt parents, so the
// caller must not delete them.
QPushButton* AddBrowseRow(QBoxLayout& layout, QWidget* field, QMenu*& menu, QAction*& file, QAction*& directory,
                          const std::function<void()>& onFile, const std::function<void()>& onDirectory,
                          const QString& fileCaption, const QString& directoryCaption) {
  QWidget* parent = field->parentWidget();
  auto* button = new QPushButton(QStringLiteral("..."), parent);
  button->setObjectName(QStringLiteral("BrowseBtn"));
  button->setFixedWidth(32);
  menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("BrowseMenu"));
  file = menu->addAction(fileCaption);
  file->setObjectName(QStringLiteral("DatabaseFile1"));
  directory = menu->addAction(directoryCaption);
  directory->setObjectName(QStringLiteral("DatabaseDirectory1"));
  // With a menu set, a click opens the menu, so the button needs no click handler of its own.
  button->setMenu(menu);
  // The callbacks are captured by value. The parameters are references, often to temporaries made
  // from lambdas at the call, and would dangle by the time the user picks an entry.
  QObject::connect(file, &QAction::triggered, parent, gui::Guarded([onFile](auto&&...) { onFile(); }));
  QObject::connect(directory, &QAction::triggered, parent, gui::Guarded([onDirectory](auto&&...) { onDirectory(); }));
  auto* row = new QHBoxLayout;
  row->addWidget(field, 1);
  row->addWidget(button);
  layout.addLayout(row);
  return button;
}

// Starts in the directory part of location and takes the first file of the answer. On false,
// chosen keeps its value, so callers write to their control only after true.
bool ChooseDatabaseFile(gui::FileDialogRequest& request, const std::string& location, std::string& chosen) {
  request.InitialDir = gui::EnginePathToHost(vlUtils::ExtractFilePath(location));
  QStringList files;
  if (!gui::ExecuteOpenDialog(request, files) || files.isEmpty()) return false;
  chosen = gui::HostPathToEngine(files.front());
  return true;
}

bool ChooseDatabaseDirectory(const std::string& location, std::string& chosen) {
  // Serves as both input and output: the selection starts at the present location, and the picked
  // directory comes back in the same variable.
  std::u16string directory = rtl::AnsiToWide(location);
  if (!vlDialogs::vlSelectDirectory(u"Database Directory...", u"", directory)) return false;
  chosen = rtl::WideToAnsi(directory);
  return true;
}

// The extension includes its dot and starts at the last one: "a.b.qlnd" gives ".qlnd" and "name."
// gives ".". The file name is cut out first, so a dot in a directory name does not count.
std::string ExtractFileExt(const std::string& path) {
  const std::string name = vlUtils::ExtractFileName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// True for files and directories alike; FileExists is the one that leaves directories out.
bool FileOrDirectoryExists(const std::string& path) {
  return !path.empty() && win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  // Read once, so that both tests below judge the same answer of the file system.
  const uint32_t attributes = win::GetFileAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Checks the form of the path, not whether anything exists there. The cheap tests on the last name
// come first and the check of the whole path comes last.
bool IsValidLocation(const std::string& location) {
  if (IsBlank(location)) return false;
  // The trailing delimiter goes first, otherwise "C:\data\" would have an empty last name and be
  // refused; this way the name tested is "data".
  const std::string name = vlUtils::ExtractFileName(vlUtils::ExcludeTrailingPathDelimiter(location));
  // "." and ".." refer to directories that are there already and give no name of their own for a
  // database.
  if (IsBlank(name) || name == "." || name == "..") return false;
  return win::CheckPathName(location) == win::ERROR_SUCCESS;
}

// okResult decides who closes the dialog: mrOk lets the button do it, while mrNone leaves it to
// the caller's own click handler. Both buttons are returned through the reference parameters.
void AddOkCancelButtons(gui::Form& form, QBoxLayout& layout, const QString& okCaption, int okResult,
                        QPushButton*& ok, QPushButton*& cancel) {
  ok = form.AddButton(okCaption, okResult, true);
  ok->setObjectName(QStringLiteral("OKBtn"));
  cancel = form.AddButton(QStringLiteral("Cancel"), gui::mrCancel);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout.addLayout(row);
}

// ===== New database =====

TCreateDBDialog::TCreateDBDialog(QWidget* owner) : gui::Form(owner, QStringLiteral("CreateDBDialog")) {
  setWindowTitle(QStringLiteral("Create a New Quillon Database"));
  auto* layout = new QVBoxLayout(this);

  auto* typeBox = new QGroupBox(QStringLiteral("Database Type"), this);
  typeBox->setObjectName(QStringLiteral("DatabaseTypeBox"));
  auto* typeLayout = new QVBoxLayout(typeBox);
  SingleFileBtn = new QRadioButton(QStringLiteral("Single-File Database"), typeBox);
  SingleFileBtn->setObjectName(QStringLiteral("SingleFileBtn"));
  // Single file is the default choice; OKBtnClick and BrowseBtnClick read only this button and
  // take unchecked to mean a directory.
  SingleFileBtn->setChecked(true);
  DirectoryBtn = new QRadioButton(QStringLiteral("Database Directory"), typeBox);
  DirectoryBtn->setObjectName(QStringLiteral("DirectoryBtn"));
  typeLayout->addWidget(SingleFileBtn);
  typeLayout->addWidget(DirectoryBtn);
  layout->addWidget(typeBox);

  auto* row = new QHBoxLayout;
  LocationEdit = new QLineEdit(this);
  LocationEdit->setObjectName(QStringLiteral("LocationEdit"));
  LocationEdit->setMinimumWidth(320);
  BrowseBtn = new QPushButton(QStringLiteral("..."), this);
  BrowseBtn->setObjectName(QStringLiteral("BrowseBtn"));
  BrowseBtn->setFixedWidth(32);
  row->addWidget(LocationEdit);
  row->addWidget(BrowseBtn);
  layout->addWidget(Caption(QStringLiteral("Location"), LocationEdit, this));
  layout->addLayout(row);

  // OK carries mrNone so that a click cannot close the dialog by itself; OKBtnClick calls done
  // once its checks have passed.
  AddOkCancelButtons(*this, *layout, QStringLiteral("OK"), gui::mrNone, OKBtn, CancelBtn);

  SaveDialog.DialogKind = gui::FileDialogRequest::Kind::Save;
  SaveDialog.DefaultExt = QStringLiteral("qlnd");
  SaveDialog.Filter = SDatabaseFileFilter;

  connect(BrowseBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { BrowseBtnClick(); }));
  connect(OKBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) {
            rtl::Discard(OKBtnClick(), "a check that does not pass was shown or declined; the dialog stays open");
          }));
}

std::string TCreateDBDialog::Location() const { return gui::ToAnsi(LocationEdit->text()); }

void TCreateDBDialog::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  // DirectoryBtn is made the opposite of SingleFileBtn, so exactly one of the two is chosen when
  // the dialog appears.
  DirectoryBtn->setChecked(!SingleFileBtn->isChecked());
  LocationEdit->setFocus();
}

// One request serves both modes, so title, extension and filter are set on every click; otherwise
// the values of the mode used before would remain.
void TCreateDBDialog::BrowseBtnClick() {
  if (SingleFileBtn->isChecked()) {
    SaveDialog.Title = QStringLiteral("Enter a Database File Name");
    SaveDialog.DefaultExt = QStringLiteral("qlnd");
    SaveDialog.Filter = SDatabaseFileFilter;
  } else {
    SaveDialog.Title = QStringLiteral("Enter a Directory Name");
    // A leftover default extension could be added to the directory name the user enters.
    SaveDialog.DefaultExt.clear();
    SaveDialog.Filter = QStringLiteral("Database Directory|*");
  }
  SaveDialog.FileName = gui::EnginePathToHost(Location());
  QString chosen;
  if (gui::ExecuteSaveDialog(SaveDialog, chosen)) LocationEdit->setText(gui::FromAnsi(gui::HostPathToEngine(chosen)));
}

// Runs the checks in order and closes the dialog only when all have passed. Each false return
// leaves it open with the text in place, so the user can correct it.
bool TCreateDBDialog::OKBtnClick() {
  std::string location = Location();
  if (!IsValidLocation(location)) {
    gui::MessageDlg(QString::fromLatin1(SInvalidLocation), gui::MsgDlgType::mtError, gui::mbOK);
    return false;
  }
  if (ExtractFileExt(location).empty()) {
    location += ".qlnd";
    // Written back to the edit because Location reads from there: the caller then gets the same
    // name that is checked below. "C:\data\test" becomes "C:\data\test.qlnd".
    LocationEdit->setText(gui::FromAnsi(location));
  }
  const bool directory = !SingleFileBtn->isChecked();
  // A plain file of this name stops both modes, since a directory cannot take its place either. An
  // existing directory passes this test, because FileExists does not count directories.
  if (FileExists(location)) {
    gui::MessageDlg(QStringLiteral("A file with this name already exists."),
                    directory ? gui::MsgDlgType::mtError : gui::MsgDlgType::mtInformation, gui::mbOK);
    return false;
  }
  // Only directory mode creates something on disk here. In single-file mode a good location is
  // just accepted, and making the database is left to the caller.
  if (directory && !vlUtils::vlDirectoryExists(location)) {
    if (gui::MessageDlg(QStringLiteral("Directory does not exist, create it?"), gui::MsgDlgType::mtConfirmation,
                        gui::mbYes | gui::mbNo) != gui::mrYes)
      return false;
    // Both the call's result and the directory itself are checked, so the dialog does not close
    // with mrOk unless the directory is really there.
    if (!vlUtils::vlForceDirectories(location) || !vlUtils::vlDirectoryExists(location)) {
      gui::MessageDlg(gui::FromAnsi(rtl::Format(QlnConsts::SCannotCreateDirectory, {location})),
                      gui::MsgDlgType::mtError, gui::mbOK);
      return false;
    }
  }
  done(gui::mrOk);
  return true;
}

// ===== Select database =====

TSelectDBDialog::TSelectDBDialog(QWidget* owner)
    : gui::Form(owner, QStringLiteral("SelectDBDialog")), OpenDialog(DatabaseFileRequest()) {
  setWindowTitle(QStringLiteral("Select Database"));
  auto* layout = new QVBoxLayout(this);
  LocationEdit = new QLineEdit(this);
  LocationEdit->setObjectName(QStringLiteral("LocationEdit"));
  LocationEdit->setMinimumWidth(320);
  layout->addWidget(Caption(QStringLiteral("Database Location"), LocationEdit, this));
  // The menu and its two actions are stored in this dialog's members through the reference
  // parameters. The lambdas may capture this because the connections end with the dialog, which is
  // the parent of the edit.
  BrowseBtn = AddBrowseRow(*layout, LocationEdit, BrowseMenu, DatabaseFile1, DatabaseDirectory1,
                           [this] { DatabaseFile1Click(); }, [this] { DatabaseDirectory1Click(); });
  // The button closes the dialog with mrOk directly, so Location can return any typed text, even
  // an empty one; the caller has to check it.
  AddOkCancelButtons(*this, *layout, QStringLiteral("OK"), gui::mrOk, OKBtn, CancelBtn);
}

std::string TSelectDBDialog::Location() const { return gui::ToAnsi(LocationEdit->text()); }

void TSelectDBDialog::DatabaseFile1Click() {
  std::string chosen;
  if (ChooseDatabaseFile(OpenDialog, Location(), chosen)) LocationEdit->setText(gui::FromAnsi(chosen));
}

void TSelectDBDialog::DatabaseDirectory1Click() {
  std::string chosen;
  if (ChooseDatabaseDirectory(Location(), chosen)) LocationEdit->setText(gui::FromAnsi(chosen));
}

// ===== Database name =====

TDatabaseNameDlg::TDatabaseNameDlg(QWidget* owner)
    : gui::Form(owner, QStringLiteral("DatabaseNameDlg")), OpenDialog(DatabaseFileRequest()) {
  setWindowTitle(QStringLiteral("Database Name"));
  OpenDialog.Title.clear();
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      QStringLiteral("Choose a database name  from the list or browse for a new location."), this);
  text->setObjectName(QStringLiteral("InfoLabel"));
  text->setWordWrap(true);
  layout->addWidget(text);
  DatabaseNameBox = new QComboBox(this);
  DatabaseNameBox->setObjectName(QStringLiteral("DatabaseNameBox"));
  DatabaseNameBox->setEditable(true);
  // Without this, pressing Enter in the editable box would add the typed text to the list of
  // databases.
  DatabaseNameBox->setInsertPolicy(QComboBox::NoInsert);
  DatabaseNameBox->setMinimumWidth(320);
  BrowseBtn = AddBrowseRow(*layout, DatabaseNameBox, BrowseMenu, DatabaseFile1, DatabaseDirectory1,
                           [this] { DatabaseFile1Click(); }, [this] { DatabaseDirectory1Click(); });
  AddOkCancelButtons(*this, *layout, QStringLiteral("OK"), gui::mrOk, OKBtn, CancelBtn);

  // The database components of the process, without the default database
  // (the first entry of the list) and without the unnamed ones.
  {
    // Held for the whole loop because the databases are reached by index and the pointers are used
    // to read their names. The box keeps only copies of the names, so nothing refers to a database
    // after the lock is released.
    QlnDataSet::TQlnDatabaseListLock locked;
    for (int i = 1; QlnDataSet::TQlnDatabase* database = QlnDataSet::GetQlnDatabase(i); ++i)
      if (!database->DatabaseName().empty()) DatabaseNameBox->addItem(gui::FromAnsi(database->DatabaseName()));
  }
  if (DatabaseNameBox->count() > 0) DatabaseNameBox->setCurrentIndex(0);
}

// Selects name if it is listed and otherwise appends and selects it, so a path can be preset as
// well as a known name. An empty name that is not listed leaves the selection unchanged.
void TDatabaseNameDlg::SetDatabaseName(const std::string& name) {
  const QString text = gui::FromAnsi(name);
  // MatchFixedString alone ignores case; with the second flag "SALES" does not select an entry
  // "Sales" but is added as a name of its own.
  const int index = DatabaseNameBox->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  if (index >= 0) {
    DatabaseNameBox->setCurrentIndex(index);
  } else if (!name.empty()) {
    DatabaseNameBox->addItem(text);
    DatabaseNameBox->setCurrentIndex(DatabaseNameBox->count() - 1);
  }
}

// Reads the edit text, not the selected entry, so typed names and browsed paths are returned too.
std::string TDatabaseNameDlg::GetDatabaseName() const { return gui::ToAnsi(DatabaseNameBox->currentText()); }

void TDatabaseNameDlg::DatabaseFile1Click() {
  std::string chosen;
  // Changes the edit text only; the chosen path does not become an entry of the list.
  if (ChooseDatabaseFile(OpenDialog, GetDatabaseName(), chosen)) DatabaseNameBox->setEditText(gui::FromAnsi(chosen));
}

void TDatabaseNameDlg::DatabaseDirectory1Click() {
  std::string chosen;
  if (ChooseDatabaseDirectory(GetDatabaseName(), chosen)) DatabaseNameBox->setEditText(gui::FromAnsi(chosen));
}

// ===== Table password =====

TQlnPasswordDlg::TQlnPasswordDlg(QWidget* owner) : gui::Form(owner, QStringLiteral("QlnPasswordDlg")) {
  setWindowTitle(QStringLiteral("Quillon Password"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("The table is protected. Please enter the password. If the table is "
                                         "encrpyted you must enter a key as well."),
                          this);
  text->setObjectName(QStringLiteral("InfoLabel"));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* grid = new QGridLayout;
  TableEdit = new QLineEdit(this);
  TableEdit->setObjectName(QStringLiteral("TableEdit"));
  // The table name is shown for information, so the user knows which table is asking, and cannot
  // be edited.
  TableEdit->setReadOnly(true);
  PasswordEdit = gui::NewSecretEdit(this, QStringLiteral("PasswordEdit"));
  KeyEdit = gui::NewSecretEdit(this, QStringLiteral("KeyEdit"));
  grid->addWidget(Caption(QStringLiteral("Table"), TableEdit, this), 0, 0);
  grid->addWidget(TableEdit, 0, 1);
  grid->addWidget(Caption(QStringLiteral("Password"), PasswordEdit, this), 1, 0);
  grid->addWidget(PasswordEdit, 1, 1);
  grid->addWidget(Caption(QStringLiteral("Key"), KeyEdit, this), 2, 0);
  grid->addWidget(KeyEdit, 2, 1);
  layout->addLayout(grid);
  AddOkCancelButtons(*this, *layout, QStringLiteral("Ok"), gui::mrOk, OKBtn, CancelBtn);
  setMinimumWidth(380);
  PasswordEdit->setFocus();
}

TQlnPasswordDlg::~TQlnPasswordDlg() {
  // The edits still exist here, because Qt deletes child widgets in the base class destructor,
  // which runs after this body.
  PasswordEdit->clear();
  KeyEdit->clear();
}

void TQlnPasswordDlg::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  // Repeated on each show, so a dialog that is shown again also starts in the password field.
  PasswordEdit->setFocus();
}

namespace {

// The key text as a decimal 32-bit integer, 0 when it is none.
int32_t KeyOf(const QString& text) {
  // Blanks around the key are removed because std::from_chars does not skip them; " 42 " is read
  // as 42. A leading minus is accepted, a leading plus is not.
  const std::string digits = text.trimmed().toStdString();
  int32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [at, error] = std::from_chars(digits.data(), end, value);
  // Reading must succeed and use up the whole text: "12ab" stops early and "99999999999" does not
  // fit into 32 bits, so both give 0.
  return error == std::errc() && at == end && !digits.empty() ? value : 0;
}

}  // namespace

// password and key are both input and output: they preset the edits and are overwritten only after
// OK. On cancel the function answers false and both keep their values.
bool EnterQlnTablePassword(const std::string& tableName, std::string& password, int32_t& key) {
  TQlnPasswordDlg dialog(nullptr);
  dialog.TableEdit->setText(gui::FromAnsi(tableName));
  dialog.PasswordEdit->setText(gui::FromAnsi(password));
  dialog.KeyEdit->setText(QString::number(key));
  if (dialog.ShowModal() != gui::mrOk) return false;
  password = gui::ToAnsi(dialog.PasswordEdit->text());
  key = KeyOf(dialog.KeyEdit->text());
  return true;
}

void TPasswordRequester::RequestPassword(data::TComponent* /*sender*/, const std::string& tableName,
                                         std::string& password, int32_t& key, bool& retry) {
  // The dialog's answer becomes retry: OK asks for another attempt with the entered values, cancel
  // asks for none.
  retry = EnterQlnTablePassword(tableName, password, key);
}

namespace {

// The holder is created on first use, so it does not depend on the order in which static objects
// are initialized.
std::unique_ptr<TPasswordRequester>& Installed() {
  static std::unique_ptr<TPasswordRequester> requester;
  return requester;
}

}  // namespace

void InstallPasswordRequester() {
  std::unique_ptr<TPasswordRequester>& installed = Installed();
  // A second call changes nothing, so the installed requester and the pointer held by the callback
  // stay valid.
  if (installed) return;
  installed = std::make_unique<TPasswordRequester>();
  // The callback gets a plain pointer, because ownership stays with the static holder. The pointer
  // is good until RemovePasswordRequester resets that holder.
  TPasswordRequester* requester = installed.get();
  QlnDataSet::SetGlobalOnPassword([requester](data::TComponent* sender, const std::string& tableName,
                                              std::string& password, int32_t& key, bool& retry) {
    requester->RequestPassword(sender, tableName, password, key, retry);
  });
}

void RemovePasswordRequester() {
  std::unique_ptr<TPasswordRequester>& installed = Installed();
  if (!installed) return;
  // The callback is taken away before the object is freed; in the other order a password request
  // in between would call a deleted requester.
  QlnDataSet::SetGlobalOnPassword(nullptr);
  installed.reset();
}

// Null before installation and after removal. The caller does not own the object and must not keep
// the pointer beyond RemovePasswordRequester.
TPasswordRequester* PasswordRequester() { return Installed().get(); }

}  // namespace QlnDbDialogs
