/*
 * Reads and writes query files and runs the dialog in which the user picks a database and types a
 * statement. LocationChange turns the location text into a database and leaves its answer in
 * current_; OK, the builder and the two name callbacks work from that pointer. ShowLocation only
 * marks a change as owed through pending_, and the OK and builder handlers run it before they need
 * the database. TemporaryBase is the fallback when no listed database matches the location, and it
 * is closed when the window hides or is destroyed.
 */
#include "EditSQLFrm.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QSaveFile>
#include <QVBoxLayout>

#include "QlnDbDialogs.h"
#include "QlnSQLBuilder.h"
#include "QlnTable.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/vlShared.h"

namespace EditSQLFrm {

namespace {

// Horizontal dialog units per average character width.
constexpr double kDialogUnitsPerChar = 4.0;
// Ten units at four per character make a tab stop of 2.5 average character widths.
constexpr double kTabStopDialogUnits = 10.0;

// Cuts at the last point only when it lies after the last path delimiter, so a point in a
// directory name does not count: "a.b\c" stays whole, while "a.b\c.d" becomes "a.b\c".
std::string WithoutExt(const std::string& name) {
  const size_t point = name.rfind('.');
  const size_t delimiter = name.find_last_of("\\/");
  return point == std::string::npos || (delimiter != std::string::npos && point < delimiter) ? name
                                                                                              : name.substr(0, point);
}

// Only spaces and tabs count as blank, and so does empty text; LocationChange does not try to open
// such a location.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// The name a dataset reaches the database by.
std::string DataSetDatabaseName(const QlnDataSet::TQlnDatabase& database) {
  return database.DatabaseName().empty() ? database.Location() : database.DatabaseName();
}

}  // namespace

// --- query files ---------------------------------------------------------------

std::string ReadQueryFile(const QString& hostPath) {
  QFile file(hostPath);
  const std::string name = gui::HostPathToEngine(hostPath);
  if (!file.open(QIODevice::ReadOnly)) throw rtl::EInOutError(rtl::Format("Cannot open file %s.", {name}));
  // The reported size refuses a large file before any of it is read into memory.
  if (file.size() > MaxQueryFileSize)
    throw rtl::EInOutError(rtl::Format("The file %s is too large for a query.", {name}));
  // Asks for one byte more than the limit, so that a file which grew after the size check gives
  // too long a result and is refused below instead of being cut off silently.
  const QByteArray bytes = file.read(MaxQueryFileSize + 1);
  if (bytes.size() > MaxQueryFileSize)
    throw rtl::EInOutError(rtl::Format("The file %s is too large for a query.", {name}));
  return bytes.toStdString();
}

void WriteQueryFile(const QString& hostPath, const std::string& location, const data::TStrings& sql) {
  const std::string bytes = kDbNamePrefix + location + "\r\n" + sql.Text();
  // QSaveFile writes to a temporary file and puts it in place on commit. If the open fails or the
  // write comes up short, commit is not reached and the temporary file is dropped with the object,
  // so the file that was there stays.
  QSaveFile file(hostPath);
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                           static_cast<qint64>(bytes.size()) &&
                       file.commit();
  if (!written)
    throw rtl::EInOutError(rtl::Format("Cannot create file %s.", {gui::HostPathToEngine(hostPath)}));
}

bool TakeLocationLine(data::TStrings& sql, std::string& location) {
  const std::string_view prefix(kDbNamePrefix);
  if (sql.Count() == 0) return false;
  const std::string first = sql.Get(0);
  // The prefix must stand at the very start and in capitals: "DBNAME=C:\data" gives "C:\data",
  // while "dbname=C:\data" counts as statement text. On false, both location and sql are left as
  // they were.
  if (first.compare(0, prefix.size(), prefix) != 0) return false;
  location = first.substr(prefix.size());
  sql.Delete(0);
  return true;
}

// --- the window ----------------------------------------------------------------

TEditSQLFrm::TEditSQLFrm(QWidget* owner) : gui::Form(owner, QStringLiteral("EditSQLFrm")) {
  setWindowTitle(QStringLiteral("SQL Query"));
  auto* layout = new QVBoxLayout(this);

  LocationEdit = new QLineEdit(this);
  LocationEdit->setObjectName(QStringLiteral("LocationEdit"));
  auto* locationLabel = new QLabel(QStringLiteral("Database Location"), this);
  locationLabel->setBuddy(LocationEdit);
  layout->addWidget(locationLabel);
  // The button drops its menu down at its lower left corner.
  BrowseBtn = QlnDbDialogs::AddBrowseRow(
      *layout, LocationEdit, BrowseMenu, DatabaseFile1, DatabaseDirectory1, [this] { DatabaseFile1Click(); },
      [this] { DatabaseDirectory1Click(); }, QStringLiteral("Database File ..."),
      QStringLiteral("Database Directory ..."));

  SQLMemo = new QPlainTextEdit(this);
  SQLMemo->setObjectName(QStringLiteral("SQLMemo"));
  SQLMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  SQLMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  SQLMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SQLMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SQLMemo->setTabChangesFocus(false);
  SQLMemo->setTabStopDistance(QFontMetricsF(SQLMemo->font()).averageCharWidth() * kTabStopDialogUnits /
                              kDialogUnitsPerChar);
  SQLMemo->setPlainText(QStringLiteral("SELECT * FROM"));
  auto* sqlLabel = new QLabel(QStringLiteral("SQL Statement"), this);
  sqlLabel->setBuddy(SQLMemo);
  layout->addWidget(sqlLabel);
  layout->addWidget(SQLMemo, 1);

  auto* buttons = new QHBoxLayout;
  BuilderBtn = AddButton(QStringLiteral("Query Builder..."), gui::mrNone);
  BuilderBtn->setObjectName(QStringLiteral("BuilderBtn"));
  buttons->addWidget(BuilderBtn);
  buttons->addStretch();
  // OK has no modal result of its own, because OKBtnClick may refuse to close the window; Cancel
  // closes with its result directly.
  OKBtn = AddButton(QStringLiteral("&Ok"), gui::mrNone, true);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  CancelBtn = AddButton(QStringLiteral("&Cancel"), gui::mrCancel);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  resize(560, 380);

  OpenDialog.DialogKind = gui::FileDialogRequest::Kind::Open;
  OpenDialog.Filter = QStringLiteral("Qln Database (*.qlnd)|*.qlnd");
  OpenDialog.DefaultExt = QStringLiteral("qlnd");

  TemporaryBase = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
  TemporaryBase->SetName("TemporaryBase");

  // The signal comes when the user presses Enter or leaves the edit, not from setText. Code that
  // sets the text must therefore call LocationChange itself or mark it as pending.
  connect(LocationEdit, &QLineEdit::editingFinished, this, gui::Guarded([this] { LocationChange(); }));
  connect(BuilderBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { BuilderBtnClick(); }));
  connect(OKBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { OKBtnClick(); }));
}

TEditSQLFrm::~TEditSQLFrm() {
  // The guard keeps an exception raised by Close from leaving the destructor, which would end the
  // program.
  gui::Guard([this] { TemporaryBase->Close(); });
}

void TEditSQLFrm::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  gui::CenterOnScreen(*this);
}

void TEditSQLFrm::hideEvent(QHideEvent* event) {
  gui::Form::hideEvent(event);
  // Only the window's own database is closed; one that was found in the database list belongs to
  // others and stays as it is.
  gui::Guard([this] { TemporaryBase->Close(); });
}

std::string TEditSQLFrm::Location() const { return gui::ToAnsi(LocationEdit->text()); }

void TEditSQLFrm::SetLocation(const std::string& text) {
  LocationEdit->setText(gui::FromAnsi(text));
  LocationChange();
}

void TEditSQLFrm::ShowLocation(const std::string& text) {
  LocationEdit->setText(gui::FromAnsi(text));
  // The old database does not belong to the new text, so it is dropped at once; pending_ records
  // that the location change is still owed.
  current_ = nullptr;
  pending_ = true;
}

void TEditSQLFrm::RunPendingLocationChange() {
  if (pending_) LocationChange();
}

std::u16string TEditSQLFrm::Statement() const {
  // The memo separates its lines with LF alone: "a\nb" is answered as "a\r\nb".
  return SQLMemo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdU16String();
}

void TEditSQLFrm::SetStatement(std::u16string_view text) {
  QString plain = QString::fromStdU16String(std::u16string(text));
  // CR LF has to be replaced before the single CR, otherwise each pair would turn into two line
  // ends. "a\r\nb\rc" becomes "a\nb\nc".
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // The text ends with its last line, not with an empty one.
  if (plain.endsWith(QLatin1Char('\n'))) plain.chop(1);
  SQLMemo->setPlainText(plain);
}

void TEditSQLFrm::LocationChange() {
  // Both members are reset first, so that the early return for a blank location leaves no change
  // owed and no database chosen.
  pending_ = false;
  current_ = nullptr;
  const std::string location = Location();
  if (IsBlank(location)) return;
  {
    // The list is walked by index under its lock until a null entry ends it. TemporaryBase is
    // passed over because it may still carry an earlier location; it is set up afresh below, after
    // the lock has been released.
    QlnDataSet::TQlnDatabaseListLock locked;
    for (int i = 0; QlnDataSet::TQlnDatabase* database = QlnDataSet::GetQlnDatabase(i); ++i)
      if (database != TemporaryBase.get() && data::SameName(database->Location(), location)) {
        current_ = database;
        return;
      }
  }
  // It may still be connected to the location chosen before, so it is closed before it gets the
  // new one.
  TemporaryBase->Close();
  TemporaryBase->SetLocation(location);
  try {
    TemporaryBase->Open();
    // Set only after Open has succeeded, so current_ does not point to the own database when the
    // connection failed.
    current_ = TemporaryBase.get();
  } catch (...) {
    // A location that cannot be opened leaves the window without a
    // database; OK says so.
    gui::Guard([this] { TemporaryBase->Close(); });
  }
}

void TEditSQLFrm::DatabaseFile1Click() {
  std::string chosen;
  if (QlnDbDialogs::ChooseDatabaseFile(OpenDialog, Location(), chosen)) LocationEdit->setText(gui::FromAnsi(chosen));
  LocationChange();
}

void TEditSQLFrm::DatabaseDirectory1Click() {
  std::string chosen;
  // The directory choice starts from the path part of the present location. Cancelling leaves both
  // the edit and the database alone.
  if (!QlnDbDialogs::ChooseDatabaseDirectory(vlUtils::ExtractFilePath(Location()), chosen)) return;
  LocationEdit->setText(gui::FromAnsi(chosen));
  LocationChange();
}

void TEditSQLFrm::GetTableNames(data::TStrings& list) const {
  // The list is emptied before the check, so that without a database the builder gets no names
  // rather than old ones.
  list.Clear();
  if (current_ == nullptr) return;
  std::unique_ptr<data::TStringList> names = current_->CreateTableNameList();
  for (int i = 0; i < names->Count(); ++i) list.Add(WithoutExt(names->Get(i)));
}

void TEditSQLFrm::GetFieldNames(const std::string& tableName, data::TStrings& list) const {
  list.Clear();
  if (current_ == nullptr) return;
  // The field definitions are read by opening a table component local to this call, so no table
  // that is open elsewhere is touched.
  QlnDataSet::TQlnTable table(nullptr);
  table.SetDatabaseName(DataSetDatabaseName(*current_));
  table.SetTableName(tableName);
  try {
    table.Open();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) list.Add(table.FieldDefs().Items(i)->Name());
  } catch (...) {
    // A table that cannot be opened lists no fields.
    list.Clear();
  }
  // Runs after success and failure alike; the guard keeps an error on closing from reaching the
  // builder.
  gui::Guard([&] { table.Close(); });
}

void TEditSQLFrm::BuilderBtnClick() {
  // The callbacks below read current_, so a location that was only shown has to be connected
  // first.
  RunPendingLocationChange();
  QString text = SQLMemo->toPlainText();
  // EditSQL works on the local copy in text; the memo takes it over only when the call answers
  // true.
  if (QlnSQLBuilder::EditSQL(
          text, [this](data::TStrings& list, bool) { GetTableNames(list); },
          [this](const std::string& table, data::TStrings& list) { GetFieldNames(table, list); }))
    SQLMemo->setPlainText(text);
}

void TEditSQLFrm::OKBtnClick() {
  // Runs the change again when it is owed, when the last attempt found no database (the location
  // may open by now), or when the edit no longer names the location of current_.
  if (pending_ || current_ == nullptr || !data::SameName(current_->Location(), Location())) LocationChange();
  if (current_ == nullptr) {
    gui::MessageDlg(gui::FromAnsi(rtl::Format("There is no database at the location \"%s\".", {Location()})),
                    gui::MsgDlgType::mtError, gui::mbOK);
    return;
  }
  done(gui::mrOk);
}

}  // namespace EditSQLFrm
