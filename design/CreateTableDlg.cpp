/*
 * Runs the dialog in which the user picks a database and a table name. MakeCurrent is the hub: a
 * listed database, or the private one that UsePrivateDatabase points at a path, becomes current
 * there, and the location display and name controls are refilled. Names from typing, the list or
 * the file dialog meet in SetNewTableName, and ResultTableName derives the caller's form from the
 * name, the current database and namesChangeLocation_. While code refills the name controls,
 * filling_ silences their handlers. CloseCheck vets the name before OKBtnClick closes, and done
 * disconnects the private database.
 */
#include "CreateTableDlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>
#include <vector>

#include "QlnConsts.h"
#include "QlnDbDialogs.h"
#include "platform/RtlFormat.h"
#include "platform/WinErrors.h"
#include "platform/WinPaths.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/vlShared.h"

namespace CreateTableDlg {

using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnDatabaseType;

namespace {

const QString SNoLocation = QStringLiteral("<no location defined>");
constexpr int LocationWidth = 320;

// The components of a path without its drive part.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (win::IsPathDelimiter(c)) {
      // Empty parts are dropped, so leading, doubled and trailing delimiters vanish: "\data\\sub\"
      // gives "data" and "sub".
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The directory of file for a database location: without its trailing
// delimiter, except a root ("C:\", "\"), which keeps it.
std::string LocationOfFile(const std::string& file) {
  const std::string dir = vlUtils::ExtractFilePath(file);
  const std::string bare = vlUtils::ExcludeTrailingPathDelimiter(dir);
  // For "C:\t.dat" bare is "C:", only the drive part, so "C:\" is returned; for "\t.dat" bare is
  // empty and "\" is returned. "C:\data\t.dat" gives "C:\data".
  if (bare.empty() || (bare.size() == win::DrivePartLength(bare) && !bare.empty())) return dir;
  return bare;
}

}  // namespace

std::string ExtractRelativePath(const std::string& base, const std::string& file) {
  const size_t baseDrive = win::DrivePartLength(base);
  const size_t fileDrive = win::DrivePartLength(file);
  // No chain of "..\" steps leads from one drive to another, so the file keeps its full path.
  if (!data::SameName(base.substr(0, baseDrive), file.substr(0, fileDrive))) return file;
  const std::vector<std::string> from = Components(std::string_view(base).substr(baseDrive));
  const std::vector<std::string> to = Components(std::string_view(file).substr(fileDrive));
  // The last component of file is kept out of the match, so the result always ends in the file
  // name. Base "C:\data\a" and file "C:\data\b\t.dat" share one component: one "..\" for "a", then
  // "b\t.dat", makes "..\b\t.dat".
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && data::SameName(from[common], to[common])) ++common;
  std::string result;
  for (size_t i = common; i < from.size(); ++i) result += "..\\";
  for (size_t i = common; i < to.size(); ++i) {
    result += to[i];
    if (i + 1 < to.size()) result += '\\';
  }
  return result;
}

TTableAssistantDlg::TTableAssistantDlg(QWidget* owner)
    : gui::Form(owner, QStringLiteral("TableAssistantDlg")),
      privateDatabase_(std::make_unique<TQlnDatabase>(nullptr)) {
  privateDatabase_->SetDatabaseName(" ");
  privateDatabase_->SetLocation("");
  privateDatabase_->SetDatabaseType(TQlnDatabaseType::dbtDirectory);

  auto* layout = new QVBoxLayout(this);
  DatabasePanel = new QWidget(this);
  DatabasePanel->setObjectName(QStringLiteral("DatabasePanel"));
  auto* databaseLayout = new QVBoxLayout(DatabasePanel);
  databaseLayout->setContentsMargins(0, 0, 0, 0);
  DatabaseLabel = new QLabel(DatabasePanel);
  DatabaseLabel->setObjectName(QStringLiteral("DatabaseLabel"));
  DatabaseBox = new QComboBox(DatabasePanel);
  DatabaseBox->setObjectName(QStringLiteral("DatabaseBox"));
  DatabaseLabel->setBuddy(DatabaseBox);
  auto* locationCaption = new QLabel(QStringLiteral("Database Location"), DatabasePanel);
  LocationLabel = new QLabel(DatabasePanel);
  LocationLabel->setObjectName(QStringLiteral("LocationLabel"));
  // ShowLocation measures its text against this width, so it must be fixed before the first
  // MakeCurrent at the end of the constructor.
  LocationLabel->setFixedWidth(LocationWidth);
  LocationLabel->setFrameShape(QFrame::StyledPanel);
  databaseLayout->addWidget(DatabaseLabel);
  databaseLayout->addWidget(DatabaseBox);
  databaseLayout->addWidget(locationCaption);
  databaseLayout->addWidget(LocationLabel);
  layout->addWidget(DatabasePanel);

  auto* nameCaption = new QLabel(QStringLiteral("Table Name"), this);
  layout->addWidget(nameCaption);
  auto* nameRow = new QHBoxLayout;
  TableNameEdit = new QLineEdit(this);
  TableNameEdit->setObjectName(QStringLiteral("TableNameEdit"));
  TableNameBox = new QComboBox(this);
  TableNameBox->setObjectName(QStringLiteral("TableNameBox"));
  TableNameBox->setEditable(true);
  // A name typed and confirmed with Enter must not become an entry of the list, which shows the
  // tables of the database.
  TableNameBox->setInsertPolicy(QComboBox::NoInsert);
  BrowseBtn = new QPushButton(QStringLiteral("..."), this);
  BrowseBtn->setObjectName(QStringLiteral("BrowseBtn"));
  BrowseBtn->setFixedWidth(32);
  nameRow->addWidget(TableNameEdit, 1);
  nameRow->addWidget(TableNameBox, 1);
  nameRow->addWidget(BrowseBtn);
  layout->addLayout(nameRow);
  layout->addStretch();

  // OK carries mrNone because closing is left to OKBtnClick, which may refuse.
  QlnDbDialogs::AddOkCancelButtons(*this, *layout, QStringLiteral("OK"), gui::mrNone, OKBtn, CancelBtn);
  setMinimumWidth(LocationWidth + 40);

  connect(OKBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { OKBtnClick(); }));
  connect(BrowseBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { BrowseBtnClick(); }));
  // The activated signal comes only from a user's choice, so the setCurrentIndex calls in
  // MakeCurrent and FillDatabaseList do not switch databases.
  connect(DatabaseBox, &QComboBox::activated, this, gui::Guarded([this](auto&&...) { DatabaseBoxChange(); }));
  // This signal and the box's currentTextChanged also fire when code changes the text; without the
  // filling_ test, clearing and refilling the controls would set half-finished names.
  connect(TableNameEdit, &QLineEdit::textChanged, this, gui::Guarded([this](const QString& text) {
            if (!filling_) SetNewTableName(gui::ToAnsi(text));
          }));
  connect(TableNameEdit, &QLineEdit::editingFinished, this,
          gui::Guarded([this] { SetNewTableName(gui::ToAnsi(TableNameEdit->text())); }));
  connect(TableNameBox, &QComboBox::currentTextChanged, this, gui::Guarded([this](const QString& text) {
            if (!filling_) SetNewTableName(gui::ToAnsi(text));
          }));

  // These two calls write to the controls made above, so they come last. The mode goes first
  // because MakeCurrent fills the name list according to it.
  SetDialogType(TTableDialogType::dtSelectTable);
  MakeCurrent(privateDatabase_.get());
}

// Covers an assistant that goes without done having run, such as an embedded one. An exception
// leaving a destructor would end the program.
TTableAssistantDlg::~TTableAssistantDlg() {
  try {
    privateDatabase_->Close();
  } catch (...) {
    // A failure to close cannot be reported while the dialog goes.
  }
}

// Switches only the texts and the visible name control. The name list is filled later by
// MakeCurrent, so the mode has to be set before SetQlnTable.
void TTableAssistantDlg::SetDialogType(TTableDialogType type) {
  dialogType_ = type;
  const bool newTable = type == TTableDialogType::dtNewTable;
  setWindowTitle(newTable ? QStringLiteral("Create a New Quillon Table") : QStringLiteral("Select a Quillon Table"));
  DatabaseLabel->setText(newTable ? QStringLiteral("Select a database component for the new table")
                                  : QStringLiteral("Optionally choose an existing database component"));
  TableNameEdit->setVisible(newTable);
  TableNameBox->setVisible(!newTable);
}

void TTableAssistantDlg::SetQlnTable(QlnDataSet::TQlnTable* table) {
  // Stored before any MakeCurrent, since RefreshTableEntries uses it to preselect the table's
  // name.
  table_ = table;
  const std::string name = table != nullptr ? table->DatabaseName() : std::string();
  TQlnDatabase* listed = name.empty() ? nullptr : QlnDataSet::FindQlnDatabase(name);
  if (listed != nullptr) {
    MakeCurrent(listed);
  } else {
    const std::string location = !name.empty() && QlnDbDialogs::FileOrDirectoryExists(name) ? name : std::string();
    UsePrivateDatabase(TQlnDatabaseType::dbtDirectory, location);
  }
  // MakeCurrent has looked for its database in the old entries; rebuilding the list afterwards
  // selects it among the new ones.
  FillDatabaseList();
}

void TTableAssistantDlg::UsePrivateDatabase(TQlnDatabaseType type, const std::string& location) {
  // The old connection is closed before type and location change. If Open raises, MakeCurrent is
  // not reached and currentDatabase_ stays what it was.
  privateDatabase_->Close();
  privateDatabase_->SetDatabaseType(type);
  privateDatabase_->SetLocation(location);
  privateDatabase_->Open();
  MakeCurrent(privateDatabase_.get());
}

void TTableAssistantDlg::FillDatabaseList() {
  filling_ = true;
  DatabaseBox->clear();
  QStringList names;
  {
    // The lock covers only the walk over the shared list; the names are copied, so sorting and
    // filling the box run without it.
    QlnDataSet::TQlnDatabaseListLock locked;
    for (int i = 0; TQlnDatabase* database = QlnDataSet::GetQlnDatabase(i); ++i)
      if (!database->DatabaseName().empty()) names << gui::FromAnsi(database->DatabaseName());
  }
  names.sort(Qt::CaseInsensitive);
  DatabaseBox->addItems(names);
  // Filling an empty box selects its first entry by itself. Setting the index explicitly corrects
  // that: a database not in the list gives -1, no selection.
  if (currentDatabase_ != nullptr)
    DatabaseBox->setCurrentIndex(DatabaseBox->findText(gui::FromAnsi(currentDatabase_->DatabaseName()),
                                                       Qt::MatchFixedString | Qt::MatchCaseSensitive));
  filling_ = false;
}

void TTableAssistantDlg::DatabaseBoxChange() {
  newTableName_.clear();
  // The box holds names only, so the component is looked up again; when none is found, the current
  // database stays.
  TQlnDatabase* chosen = QlnDataSet::FindQlnDatabase(gui::ToAnsi(DatabaseBox->currentText()));
  if (chosen != nullptr) MakeCurrent(chosen);
}

void TTableAssistantDlg::ShowLocation(const std::string& location) {
  // Empty and all-blank locations both count as undefined.
  const QString whole = location.find_first_not_of(' ') == std::string::npos ? SNoLocation : gui::FromAnsi(location);
  LocationLabel->setToolTip(whole);
  const QFontMetrics metrics(LocationLabel->font());
  const int room = LocationLabel->width() - 2 * LocationLabel->frameWidth() - 4;
  QString shown = whole;
  if (metrics.horizontalAdvance(shown) > room) {
    while (!shown.isEmpty() && metrics.horizontalAdvance(shown) > room) shown.chop(1);
    // Four characters make way for the four of " ...": if 50 characters fit, 46 remain and 50 are
    // shown. A text shorter than four becomes empty.
    shown.chop(4);
    shown += QStringLiteral(" ...");
  }
  LocationLabel->setText(shown);
}

void TTableAssistantDlg::MakeCurrent(TQlnDatabase* database) {
  currentDatabase_ = database;
  ShowLocation(database->Location());
  filling_ = true;
  DatabaseBox->setCurrentIndex(
      DatabaseBox->findText(gui::FromAnsi(database->DatabaseName()), Qt::MatchFixedString | Qt::MatchCaseSensitive));
  filling_ = false;
  // Every change of database discards the name entered so far, so a caller or handler that wants a
  // name sets it after this call.
  RefreshTableEntries();
}

void TTableAssistantDlg::RefreshTableEntries() {
  filling_ = true;
  newTableName_.clear();
  TableNameEdit->clear();
  TableNameBox->setEditText(QString());
  if (dialogType_ == TTableDialogType::dtSelectTable) {
    if (!currentDatabase_->Location().empty()) {
      try {
        // The names are fetched before clear(), so a failure leaves the old entries untouched.
        std::unique_ptr<data::TStringList> names = currentDatabase_->CreateTableNameList();
        TableNameBox->clear();
        for (int i = 0; i < names->Count(); ++i) TableNameBox->addItem(gui::FromAnsi(names->Get(i)));
      } catch (const std::exception&) {
        // The list stays as it was: the names are a help, not a must.
      }
    } else {
      TableNameBox->clear();
    }
  }
  // In a single-file database the name has to be picked from the list; in a directory the user may
  // also type one.
  TableNameBox->setEditable(IsDirectoryBasedTable());
  if (TableNameBox->isEditable()) TableNameBox->setInsertPolicy(QComboBox::NoInsert);
  filling_ = false;
  if (dialogType_ == TTableDialogType::dtSelectTable && TableNameBox->count() > 0) {
    // The preset table is looked up without regard to case; when there is none or it is not
    // listed, the first entry is taken.
    int index = table_ != nullptr ? TableNameBox->findText(gui::FromAnsi(table_->TableName()), Qt::MatchFixedString)
                                  : -1;
    if (index < 0) index = 0;
    filling_ = true;
    TableNameBox->setCurrentIndex(index);
    filling_ = false;
    // The index was set silently under filling_, so the name has to be recorded here.
    SetNewTableName(gui::ToAnsi(TableNameBox->itemText(index)));
  } else {
    TableNameBox->setCurrentIndex(-1);
  }
}

QString TTableAssistantDlg::ShownName() const {
  return dialogType_ == TTableDialogType::dtNewTable ? TableNameEdit->text() : TableNameBox->currentText();
}

void TTableAssistantDlg::SetNewTableName(const std::string& name) {
  // The setters below raise signals that call this method again; this test and the one on the
  // edit's text end that recursion. With location "C:\data", the name "C:\data\t.dat" gives
  // "t.dat"; setting the edit calls back with "t.dat", which is then the stored name.
  if (name == newTableName_) return;
  newTableName_ = name;
  const QString result = gui::FromAnsi(ResultTableName());
  // The edit is kept in step even in select mode, where it is hidden, because this comparison
  // relies on it.
  if (TableNameEdit->text() == result) return;
  TableNameEdit->setText(result);
  if (TableNameBox->isEditable()) {
    TableNameBox->setEditText(result);
  } else {
    TableNameBox->setCurrentIndex(TableNameBox->findText(result, Qt::MatchFixedString));
  }
}

bool TTableAssistantDlg::IsDirectoryBasedTable() const {
  return currentDatabase_ == nullptr || currentDatabase_->DatabaseType() != TQlnDatabaseType::dbtSingleFile;
}

std::string TTableAssistantDlg::ResultTableName() const {
  if (!IsDirectoryBasedTable()) return vlUtils::ExtractFileName(newTableName_);
  // The caller moves to the directory the name names: it stays as typed.
  if (namesChangeLocation_ && !vlUtils::ExtractFilePath(newTableName_).empty()) return newTableName_;
  // With location "C:\data", "C:\data\sub\t.dat" becomes "sub\t.dat" and "C:\other\t.dat" becomes
  // "..\other\t.dat", which CloseCheck refuses. A path on another drive stays absolute.
  if (vlUtils::vlIsAbsolutePath(newTableName_) && currentDatabase_ != nullptr && !currentDatabase_->Location().empty())
    return ExtractRelativePath(vlUtils::IncludeTrailingPathDelimiter(currentDatabase_->Location()), newTableName_);
  return newTableName_;
}

std::string TTableAssistantDlg::InitialDirectory() const {
  if (currentDatabase_ == nullptr) return {};
  if (!IsDirectoryBasedTable()) return vlUtils::ExtractFilePath(currentDatabase_->Location());
  return currentDatabase_->Location();
}

void TTableAssistantDlg::HideDatabasePanel() {
  DatabasePanel->hide();
  BrowseBtn->hide();
}

void TTableAssistantDlg::ShowLocationButton() { BrowseBtn->show(); }

void TTableAssistantDlg::Embed(QWidget* page) {
  // Qt::Widget drops the dialog's window flags. The page is now the Qt parent and deletes the
  // assistant with itself, unless it is freed earlier.
  setParent(page, Qt::Widget);
  // A page that has a layout keeps it, with its margins; the assistant is then added to it.
  if (page->layout() == nullptr) {
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
  }
  page->layout()->addWidget(this);
  OKBtn->hide();
  CancelBtn->hide();
}

void TTableAssistantDlg::TableFileChosen(const std::string& file) {
  // Both conditions are worked out before UsePrivateDatabase can change the current database and
  // its location.
  const bool listedDirectory = currentDatabase_ != privateDatabase_.get() && IsDirectoryBasedTable();
  const std::string& location = currentDatabase_->Location();
  const bool inside = location.empty() || !QlnDataSet::LeavesDirectory(ExtractRelativePath(
                                              vlUtils::IncludeTrailingPathDelimiter(location), file));
  // A database file names no table, so the method returns without setting one; RefreshTableEntries
  // has already picked an entry if there are tables.
  if (dialogType_ == TTableDialogType::dtSelectTable && data::SameName(QlnDbDialogs::ExtractFileExt(file), ".qlnd")) {
    UsePrivateDatabase(TQlnDatabaseType::dbtSingleFile, file);
    return;
  }
  // Only a listed directory database that contains the file, or has no location, is kept. A
  // private database moves even for a file below its present directory.
  if (!(listedDirectory && inside)) UsePrivateDatabase(TQlnDatabaseType::dbtDirectory, LocationOfFile(file));
  // Has to follow the switch, which clears the name and decides what it is relative to:
  // "D:\new\t.dat" moves the private database to "D:\new" and gives "t.dat".
  SetNewTableName(file);
}

void TTableAssistantDlg::BrowseBtnClick() {
  gui::FileDialogRequest request;
  request.FileName = gui::EnginePathToHost(newTableName_);
  request.InitialDir = gui::EnginePathToHost(InitialDirectory());
  request.DefaultExt = QStringLiteral("dat");
  QString chosen;
  if (dialogType_ == TTableDialogType::dtSelectTable) {
    request.DialogKind = gui::FileDialogRequest::Kind::Open;
    request.Filter = QStringLiteral(
        "Quillon Files (*.dat;*.qlnd)|*.dat;*.qlnd|Quillon Database File (*.qlnd)|*.qlnd|Quillon Table File "
        "(*.dat)|*.dat");
    QStringList files;
    // Cancelling returns before anything has changed, so database and name stay.
    if (!gui::ExecuteOpenDialog(request, files) || files.isEmpty()) return;
    chosen = files.front();
  } else {
    request.DialogKind = gui::FileDialogRequest::Kind::Save;
    request.Filter = QStringLiteral("Quillon Table (*.dat)|*.dat");
    if (!gui::ExecuteSaveDialog(request, chosen)) return;
  }
  TableFileChosen(gui::HostPathToEngine(chosen));
}

bool TTableAssistantDlg::CloseCheck() {
  // Read before SetNewTableName, which may rewrite the control with the relative name.
  const std::string typed = gui::ToAnsi(ShownName());
  SetNewTableName(typed);
  const std::string result = ResultTableName();
  const bool hasLocation = currentDatabase_ != nullptr && !currentDatabase_->Location().empty();
  // A name with a directory part moves such a caller to that directory:
  // what has to stay inside is the name there.
  const bool movesThere = namesChangeLocation_ && !vlUtils::ExtractFilePath(typed).empty();
  // An empty name skips these checks: select mode accepts it, while new-table mode refuses it at
  // the end.
  if (!result.empty() || movesThere) {
    const bool takenAsItIs = !hasLocation && vlUtils::vlIsAbsolutePath(result);
    // For a caller that moves, only the file name counts: "sub\t.dat" is checked as "t.dat", and
    // "sub\" is refused because nothing is left.
    const std::string inside = movesThere ? vlUtils::ExtractFileName(typed) : result;
    if (!takenAsItIs && (inside.empty() || QlnDataSet::LeavesDirectory(inside))) {
      gui::MessageDlg(gui::FromAnsi(rtl::Format(QlnConsts::STableOutsideDatabase, {typed})),
                      gui::MsgDlgType::mtError, gui::mbOK);
      return false;
    }
    if (win::CheckPathName(result) != win::ERROR_SUCCESS) {
      gui::MessageDlg(QString::fromLatin1(SInvalidTableName), gui::MsgDlgType::mtError, gui::mbOK);
      return false;
    }
  }
  if (dialogType_ != TTableDialogType::dtNewTable) return true;

  const std::string name = gui::ToAnsi(TableNameEdit->text());
  // A name without extension is looked up as the table file it would become: "orders" in "C:\data"
  // is searched as "C:\data\orders.dat".
  const std::string file = QlnDbDialogs::ExtractFileExt(name).empty() ? name + ".dat" : name;
  bool exists = false;
  if (IsDirectoryBasedTable()) {
    const std::string path =
        hasLocation && !vlUtils::vlIsAbsolutePath(file)
            ? win::ExpandFileName(vlUtils::IncludeTrailingPathDelimiter(currentDatabase_->Location()) + file)
            : file;
    exists = QlnDbDialogs::FileExists(path);
  } else {
    try {
      // IsDirectoryBasedTable returned false, so currentDatabase_ is not null here. Names are
      // compared with and without the added ".dat".
      std::unique_ptr<data::TStringList> names = currentDatabase_->CreateTableNameList();
      for (int i = 0; i < names->Count() && !exists; ++i)
        exists = data::SameName(names->Get(i), name) || data::SameName(names->Get(i), file);
    } catch (const std::exception&) {
      // Without the list the name is taken as new; creating it reports.
    }
  }
  // Any answer but Yes makes the check fail, which keeps the dialog open for another name.
  if (exists)
    return gui::MessageDlg(QStringLiteral("Table already exists, overwrite?"), gui::MsgDlgType::mtConfirmation,
                           gui::mbYes | gui::mbNo) == gui::mrYes;
  // An extension alone is no name: "  .dat" leaves two blanks and fails, "orders.dat" leaves
  // "orders" and passes.
  const std::string bare = name.substr(0, name.size() - QlnDbDialogs::ExtractFileExt(name).size());
  return bare.find_first_not_of(" \t") != std::string::npos;
}

void TTableAssistantDlg::OKBtnClick() {
  if (CloseCheck()) done(gui::mrOk);
}

void TTableAssistantDlg::done(int result) {
  // Only the connection ends here. The component lives until the dialog is destroyed, so
  // ResultDatabase may still return it after ShowModal.
  privateDatabase_->Close();
  gui::Form::done(result);
}

}  // namespace CreateTableDlg
