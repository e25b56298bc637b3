// The database component and the process-wide database list.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <source_location>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSetErrors.h"
#include "QlnDatabase.h"
#include "QlnDataSetCallbacksInternal.h"
#include "QlnFilePaths.h"
#include "QlnEngineCalls.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

namespace {

using QlnEngineCalls::Engine;

// The oldest engine interface the components work with.
constexpr int16_t MinEngineVersion = 6000;
// The page size of a new single-file database.
constexpr uint16_t DatabasePageSize = 8192;
// What of the network parameters the engine takes.
constexpr size_t PrivateDirChars = 127;
// Longer user names are cut to this length by CopyText.
constexpr size_t UserNameChars = 40;
// The relation indexes a session can have open.
constexpr int16_t MaxRelationIndex = 64;
// Table file names the engine hands out: at most a host path.
constexpr int32_t FileNameSize = 4096;
// The rights word of a table open.
constexpr uint16_t RightsReadWrite = 0xFCFF;
// Bits 0x100 and 0x200 are clear in RightsReadWrite, so GetTableRights can add the three words
// without a carry: 0xFCFF + 0x100 + 0x200 = 0xFFFF.
constexpr uint16_t RightsExclusive = 0x100;
constexpr uint16_t RightsSecureFlush = 0x200;

bool HasRelationTableExtension(const std::string& fileName) {
  constexpr std::string_view ext = ".rel";
  // The length is compared first because size() - ext.size() would wrap around for a name shorter
  // than the extension.
  return fileName.size() >= ext.size() &&
         data::SameName(std::string_view(fileName).substr(fileName.size() - ext.size()), ext);
}

// The tables the link and relation columns of the open table relation
// name (LinkedTableName), read through a temporary cursor: 0, or the
// failure of that cursor.
int16_t LinkedTableNames(int16_t relation, std::vector<std::string>& names) {
  const auto& engine = Engine();
  const int16_t cursor = engine.QlnTableCreate(relation);
  if (cursor < 1) return cursor;
  const int16_t columns = engine.QlnTableGetNumFields(cursor);
  // Columns count from 1. A negative count, as from a failed call, skips the loop and leaves names
  // as it was.
  for (int16_t c = 1; c <= columns; ++c) {
    TQlnFieldSpec spec{};
    // A column whose definition cannot be read is passed over, so the result can be 0 with that
    // column's table absent from names.
    if (engine.QlnTableGetFieldSpec(cursor, c, &spec) != 0) continue;
    if (spec.DataType != QLN_FT_LINK && spec.DataType != QLN_FT_RELATION) continue;
    // A table named by two columns is added twice. Both callers cope: CheckRelationOpen finds it
    // open the second time, and CheckRelationsClose checks its needed list.
    if (std::string name = LinkedTableName(spec.Specification); !name.empty()) names.push_back(std::move(name));
  }
  rtl::Discard(engine.QlnTableDelete(cursor), "a cursor that only read column definitions holds nothing to lose");
  return 0;
}

// Copies text into a zero-terminated character array, at most chars
// characters.
template <size_t N>
void CopyText(char (&dest)[N], const std::string& text, size_t chars) {
  // The shortest of three limits wins, and N - 1 keeps room for the terminator. A text of 200
  // characters with chars 127 and an array of 128 gives 127 characters and the zero at index 127.
  const size_t n = std::min({text.size(), chars, N - 1});
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

// The engine's table list "a.dat";"b.rel" as names.
void SplitTableNames(std::string_view text, data::TStringList& names) {
  // For "a.dat";"b.rel" the first quote at 0 finds its partner at 6 and adds a.dat; i goes to 7,
  // skips the semicolon, and the quote at 8 yields b.rel. A semicolon inside quotes belongs to the
  // name.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';') {
      ++i;
      continue;
    }
    size_t end;
    if (text[i] == '"') {
      end = text.find('"', i + 1);
      // Without a closing quote the rest of the text is the name, and i passes the end, which
      // stops the loop.
      if (end == std::string_view::npos) end = text.size();
      names.Add(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // An unquoted name runs to the next semicolon, which the following pass skips.
      end = text.find(';', i);
      if (end == std::string_view::npos) end = text.size();
      names.Add(text.substr(i, end - i));
      i = end;
    }
  }
}

// The exception QlnDatabaseErrorFmt raises for a failed call, made while
// the session still exists so that it carries the session's last error.
std::exception_ptr EngineFailure(int16_t sessionHandle, std::string_view format, data::TConstArgs args, int32_t code) {
  // Raising and catching the exception here turns it into a value, so DoConnect and DoDisconnect
  // can finish with the session and rethrow afterwards.
  try {
    QlnDatabaseErrorFmt(sessionHandle, format, args, code);
  } catch (...) {
    return std::current_exception();
  }
}

// The datasets of the connection and of an owner, as this unit sees them.
TQlnDataSetHooks* Hooks(data::TDataSet* dataSet) { return dynamic_cast<TQlnDataSetHooks*>(dataSet); }

}  // namespace

// Tells whether a table name could point outside the directory it is joined to; OpenTable refuses
// such names. An absolute path, a drive delimiter anywhere or a part that is exactly ".." counts:
// "sub\..\x.dat" does, "a..b.dat" does not.
bool LeavesDirectory(std::string_view name) {
  if (win::IsAbsolutePath(name) || name.find(win::DriveDelim) != std::string_view::npos) return true;
  size_t start = 0;
  // The loop includes i == size() so that the last part, which no delimiter follows, is tested
  // too.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !win::IsPathDelimiter(name[i])) continue;
    if (name.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

// --- The list

// The list of every database of the process. It is made when first needed,
// with the default database as its first item, and like that database it
// lives until the process ends.
struct TQlnDatabaseList {
  // Refers to its databases: each one leaves the list when destroyed.
  vlUtils::TvlSynchronizedObjectList<TQlnDatabase> Items;

  TQlnDatabaseList() { Items.SetOwnsObjects(false); }

  // The list, without making the default database.
  static TQlnDatabaseList& Raw() {
    // Allocated and not deleted, so a database destroyed late in the process's exit still finds a
    // list to leave.
    static TQlnDatabaseList* const list = new TQlnDatabaseList;
    return *list;
  }
  // The list with its default database.
  static TQlnDatabaseList& Get() {
    // The initialization of this static runs the default database's constructor, which must
    // therefore use Raw: a call of Get from in there would enter the same initialization again.
    static TQlnDatabase* const defaultDatabase = new TQlnDatabase(TQlnDatabase::TDefaultTag{});
    (void)defaultDatabase;
    return Raw();
  }
  // The databases in list order; the caller holds the lock while it uses
  // them.
  static std::vector<TQlnDatabase*> All() {
    // The vector is a copy, but its pointers stay valid only as long as the lock keeps databases
    // from leaving the list.
    auto& items = Raw().Items;
    std::vector<TQlnDatabase*> all;
    for (int32_t i = 0; i < items.GetCount(); ++i) all.push_back(items.GetItem(i));
    return all;
  }
};

// The default database is made before the lock is taken: a thread that
// made it under the lock would wait for a thread waiting for it.
TQlnDatabaseListLock::TQlnDatabaseListLock() { TQlnDatabaseList::Get().Items.Acquire(); }

TQlnDatabaseListLock::~TQlnDatabaseListLock() { TQlnDatabaseList::Raw().Items.Release(); }

namespace {

// Answers the engine's password question for a session. The first database in list order that is
// on that session and has a handler decides, and its handler fills password, key and retry; false
// means that no handler was found and the three are unchanged. The list stays locked while the
// handler runs.
bool AskListPassword(int16_t sessionHandle, const std::string& tableName, std::string& password, int32_t& key,
                     bool& retry) {
  TQlnDatabaseListLock lock;
  for (TQlnDatabase* database : TQlnDatabaseList::All()) {
    if (database->SessionHandle() != sessionHandle || !database->OnPassword) continue;
    // The open that asks goes on with the database: held only.
    TQlnBusyScope busy(database, nullptr, false);
    // The handler gets no database as its first argument here, unlike in CheckRelationOpen, which
    // passes itself.
    database->OnPassword(nullptr, tableName, password, key, retry);
    return true;
  }
  return false;
}

// Passes a deletion in a table on to the databases of the session, whose TableChanged looks for
// the dataset on that table handle.
void ListRecordDeleted(int16_t sessionHandle, int16_t tableHandle, int32_t deletedRecNo, int32_t movedRecNo) {
  TQlnDatabaseListLock lock;
  for (TQlnDatabase* database : TQlnDatabaseList::All())
    if (database->SessionHandle() == sessionHandle) database->TableChanged(tableHandle, deletedRecNo, movedRecNo);
}

}  // namespace

// Gives nullptr for an index outside the list. Without the caller's own lock, the database may be
// gone once the call returns.
TQlnDatabase* GetQlnDatabase(int index) {
  auto& items = TQlnDatabaseList::Get().Items;
  TQlnDatabaseListLock lock;
  return index >= 0 && index < items.GetCount() ? items.GetItem(index) : nullptr;
}

int QlnDatabaseCount() { return TQlnDatabaseList::Get().Items.GetCount(); }

namespace {

// Counts the calls of FindQlnDatabaseIndex, those made through FindQlnDatabase and
// FindDataSetDatabase included.
std::atomic<int64_t> databaseLookups{0};
// Grows with each call of DirectoryMoved. A reader that kept an earlier value sees from a
// difference that an earlier lookup by name or location may no longer hold. Relaxed order is
// enough for the number itself but publishes no other data.
std::atomic<uint64_t> directoryStamp{0};

// A database came or went, or its name, location or type changed.
void DirectoryMoved() { directoryStamp.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

int64_t QlnDatabaseLookups() { return databaseLookups.load(std::memory_order_relaxed); }

uint64_t QlnDatabaseDirectoryStamp() { return directoryStamp.load(std::memory_order_relaxed); }

// The first match in list order wins, and -1 means none. The index holds only while the list is
// unchanged, so a caller that goes on to use it needs the lock around both steps.
int FindQlnDatabaseIndex(const std::string& name) {
  databaseLookups.fetch_add(1, std::memory_order_relaxed);
  TQlnDatabaseListLock lock;
  const std::vector<TQlnDatabase*> all = TQlnDatabaseList::All();
  for (size_t i = 0; i < all.size(); ++i)
    if (data::SameName(all[i]->DatabaseName(), name)) return static_cast<int>(i);
  return -1;
}

TQlnDatabase* FindQlnDatabase(const std::string& name) {
  // The lock is held across both calls so that the index still means the same database in the
  // second. Both take the lock again, so it has to allow nested acquiring by one thread. An index
  // of -1 comes out as nullptr.
  TQlnDatabaseListLock lock;
  return GetQlnDatabase(FindQlnDatabaseIndex(name));
}

// Finds the database for a dataset's database name in four steps: a database of that name; the
// default database when the name is no existing file; an unnamed database whose location is that
// file; and last a new implicit one. The lock spans them all, so two threads asking for the same
// file cannot both make one.
TQlnDatabase* FindDataSetDatabase(const std::string& name) {
  TQlnDatabaseListLock lock;
  if (TQlnDatabase* named = FindQlnDatabase(name)) return named;
  if (!FileExists(name)) return GetQlnDatabase(0);
  for (TQlnDatabase* database : TQlnDatabaseList::All())
    if (database->DatabaseName().empty() && SameFileName(database->Location(), name)) return database;
  auto* made = new TQlnDatabase(nullptr);
  // The fields are set directly, past the setters, so DirectoryMoved has to be called afterwards.
  // The constructor moved the stamp too, but before the name and location were there. As its name
  // is the file name, the next lookup ends at the first step.
  made->implicit_ = true;
  made->databaseName_ = name;
  made->location_ = name;
  DirectoryMoved();
  return made;
}

// Fills the caller's pointer on first use and does not look it up again while it is set. The
// caller has to reset it when the name changes or the database goes away.
TQlnDatabase& CheckDatabaseOpen(TQlnDatabase*& cached, const std::string& databaseName) {
  if (cached == nullptr) cached = FindDataSetDatabase(databaseName);
  cached->Open();
  return *cached;
}

// --- The component

const data::TClassInfo& TQlnDatabase::StaticClass() {
  // Built once, on the first call, and shared by all instances; the parent's information is made
  // on the way.
  static const data::TClassInfo info = [] {
    using data::TPropKind;
    data::TClassInfo i("TQlnDatabase", &data::TCustomConnection::StaticClass());
    data::TPropInfo autoName = data::OrdProp("AutoDatabaseName", TPropKind::Bool, &TQlnDatabase::AutoDatabaseName,
                                             &TQlnDatabase::SetAutoDatabaseName);
    autoName.HasDefault = true;
    i.Props.push_back(std::move(autoName));
    data::TPropInfo name = data::StrProp("DatabaseName", &TQlnDatabase::DatabaseName, &TQlnDatabase::SetDatabaseName);
    // Lets StoreDatabaseName decide whether the name is written. The cast relies on this
    // information being used for TQlnDatabase objects only.
    name.Stored = [](const data::TPersistent& o) { return static_cast<const TQlnDatabase&>(o).StoreDatabaseName(); };
    i.Props.push_back(std::move(name));
    i.Props.push_back(data::StrProp("Location", &TQlnDatabase::Location, &TQlnDatabase::SetLocation));
    i.Props.push_back(data::StrProp("PrivateDir", &TQlnDatabase::PrivateDir, &TQlnDatabase::SetPrivateDir));
    for (data::TPropInfo p : {data::OrdProp("Exclusive", TPropKind::Bool, &TQlnDatabase::Exclusive,
                                            &TQlnDatabase::SetExclusive),
                              data::OrdProp("ReadOnly", TPropKind::Bool, &TQlnDatabase::ReadOnly,
                                            &TQlnDatabase::SetReadOnly)}) {
      p.HasDefault = true;
      i.Props.push_back(std::move(p));
    }
    data::TPropInfo type = data::OrdProp("DatabaseType", TPropKind::Enum, &TQlnDatabase::DatabaseType,
                                         &TQlnDatabase::SetDatabaseType);
    type.Names = {"dbtDirectory", "dbtSingleFile"};
    type.HasDefault = true;
    i.Props.push_back(std::move(type));
    data::TPropInfo flush =
        data::OrdProp("FlushMode", TPropKind::Enum, &TQlnDatabase::FlushMode, &TQlnDatabase::SetFlushMode);
    flush.Names = {"tfmDefault", "tfmSecure", "tfmFast"};
    flush.HasDefault = true;
    i.Props.push_back(std::move(flush));
    // Objects made from the class information run the ordinary constructor, so ValidateAutoSession
    // and the entry in the list apply to them as well.
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnDatabase(owner); };
    return i;
  }();
  return info;
}

TQlnDatabase::TQlnDatabase(data::TComponent* owner) : TCustomConnection(owner) {
  // Has to come before the list entry: when it raises, the destructor does not run, and a database
  // already added would leave a dangling pointer in the list.
  ValidateAutoSession(owner, false);
  // Get makes the default database first if need be.
  TQlnDatabaseList::Get().Items.Add(this);
  DirectoryMoved();
}

TQlnDatabase::TQlnDatabase(TDefaultTag) : TCustomConnection(nullptr), implicit_(true) {
  // Inserted at 0, where FindDataSetDatabase expects the default database.
  TQlnDatabaseList::Raw().Items.Insert(0, this);
  DirectoryMoved();
}

TQlnDatabase::~TQlnDatabase() {
  try {
    // Closing has to happen in this destructor: once the base class's destructor runs, virtual
    // calls no longer reach DoDisconnect of this class.
    Close();
  } catch (...) {
    // A destructor cannot report it; the session is gone all the same.
  }
  // The database leaves the list after closing, so that callbacks during the close can still find
  // it by its session.
  TQlnDatabaseList::Raw().Items.Remove(this);
  DirectoryMoved();
}

// --- Properties

void TQlnDatabase::SetAutoDatabaseName(bool value) {
  if (value == autoDatabaseName_) return;
  // Switching off keeps the name with its number; nothing restores the earlier one.
  if (!value) {
    autoDatabaseName_ = false;
    return;
  }
  if (Connected()) data::DatabaseError(QlnConsts::SAlreadyConnected, Name());
  // Raises when the owner holds another database, since SetSessionNames gives this one's name to
  // all the owner's datasets.
  ValidateAutoSession(Owner(), true);
  {
    TQlnDatabaseListLock lock;
    // The number becomes one above the highest of the other databases: with 0 and 3 in the list it
    // goes from 0 to 1 and then to 4. With no other number from 0 up it stays 0. The lock keeps
    // the list still meanwhile.
    autoNumber_ = 0;
    for (const TQlnDatabase* database : TQlnDatabaseList::All())
      if (database != this && database->autoNumber_ >= autoNumber_) autoNumber_ = database->autoNumber_ + 1;
  }
  autoDatabaseName_ = true;
  ApplyAutoName();
}

void TQlnDatabase::SetDatabaseName(const std::string& value) {
  // The name is fixed while connected, as DoConnect checks its uniqueness only when connecting.
  if (Connected()) data::DatabaseError(QlnConsts::SAlreadyConnected, Name());
  databaseName_ = value;
  DirectoryMoved();
  if (autoDatabaseName_) ApplyAutoName();
}

// Appends the number to the current name: "Orders" with number 2 becomes "Orders_2". A second call
// without a new base name would give "Orders_2_2", so a caller sets the plain name first when it
// changes.
void TQlnDatabase::ApplyAutoName() {
  databaseName_ = data::Format("%s_%d", {databaseName_, autoNumber_});
  DirectoryMoved();
  SetSessionNames();
}

std::string TQlnDatabase::GetDatabaseName() const { return databaseName_.empty() ? Name() : databaseName_; }

void TQlnDatabase::SetExclusive(bool value) {
  if (value == exclusive_) return;
  // Closing comes before the assignment: the flags take part only in DoConnect, and if the close
  // raises, for instance because the database is busy, the property keeps its old value.
  Close();
  exclusive_ = value;
}

void TQlnDatabase::SetReadOnly(bool value) {
  // Closes even when the value stays the same, unlike SetExclusive.
  Close();
  readOnly_ = value;
}

void TQlnDatabase::SetDatabaseType(TQlnDatabaseType value) {
  if (value == databaseType_) return;
  Close();
  // Decides what CreateDatabase makes; connecting replaces it with the type the engine finds.
  databaseType_ = value;
  DirectoryMoved();
}

void TQlnDatabase::SetLocation(const std::string& value) {
  location_ = value;
  // FindDataSetDatabase also matches by location, so a new location can change a lookup's result.
  DirectoryMoved();
}

void TQlnDatabase::SetName(const std::string& value) {
  // The base class goes first because Name() is read right after it. Only an empty database name
  // follows the component's name; later renames leave it alone.
  TCustomConnection::SetName(value);
  if (databaseName_.empty()) {
    databaseName_ = Name();
    DirectoryMoved();
    if (autoDatabaseName_) ApplyAutoName();
  }
}

void TQlnDatabase::Loaded() {
  TCustomConnection::Loaded();
  // Hands the name out again after loading, since the owner may now hold datasets that were not
  // there when the name was set.
  if (autoDatabaseName_) SetSessionNames();
}

// Gives the database name to the datasets of the same owner. Without an owner there are none to
// reach, and a dataset that already has the name is not set again.
void TQlnDatabase::SetSessionNames() {
  const data::TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* dataSet = dynamic_cast<data::TDataSet*>(owner->Components(i));
    TQlnDataSetHooks* hooks = dataSet != nullptr ? Hooks(dataSet) : nullptr;
    if (hooks != nullptr && !data::SameName(hooks->DatabaseName(), databaseName_)) hooks->SetDatabaseName(databaseName_);
  }
}

// Keeps an automatically named database the only one of its owner. When the option is being
// enabled, any other database there is an error; when a database is being constructed, only
// another with the option on is.
void TQlnDatabase::ValidateAutoSession(data::TComponent* owner, bool enabling) const {
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    const auto* other = dynamic_cast<const TQlnDatabase*>(owner->Components(i));
    if (other == nullptr || other == this) continue;
    if (enabling) data::DatabaseError(QlnConsts::SAutoSessionExclusive);
    if (other->AutoDatabaseName()) data::DatabaseErrorFmt(QlnConsts::SAutoSessionActive, {other->Name()});
  }
}

// --- Connecting

void TQlnDatabase::DoConnect() {
  TCustomConnection::DoConnect();
  // Only implicit databases, such as the default one, may connect without a name.
  if (databaseName_.empty() && !implicit_) data::DatabaseErrorFmt(QlnConsts::SNoDatabaseName, {Name()});
  {
    TQlnDatabaseListLock lock;
    // Two connected databases may not have the same name. The lock covers only this check and is
    // released before the engine opens anything.
    for (const TQlnDatabase* other : TQlnDatabaseList::All())
      if (other != this && other->Connected() && other->databaseName_ == databaseName_)
        data::DatabaseErrorFmt(QlnConsts::SDuplicateDatabaseName, {Name()});
  }
  const auto& engine = Engine();
  if (engine.QlnGetVersion() < MinEngineVersion) data::DatabaseError(QlnConsts::SOldEngineVersion, Name());
  uint16_t flags = 0;
  if (readOnly_) flags |= QLN_OPEN_READONLY;
  if (exclusive_) flags |= QLN_OPEN_EXCLUSIVE;
  // tfmDefault counts as flushing: only tfmFast leaves the flag out, matching the choice in
  // GetTableRights.
  if (flushMode_ != TQlnFlushMode::tfmFast) flags |= QLN_OPEN_FLUSH;
  // From here on the session belongs to this call: each failure below deletes it before raising,
  // as sessionHandle_ is not yet set and nothing else would.
  const int16_t session = engine.QlnCreateSession();
  if (session < 1) data::DatabaseErrorFmt(QlnConsts::SCannotCreateSession, {location_}, Name());
  if (engine.QlnSessOpen(session, location_.c_str(), flags) != 0) {
    rtl::Discard(engine.QlnSessDelete(session), "a session that did not open holds nothing; its failure is reported");
    data::DatabaseErrorFmt(QlnConsts::SCannotOpenDatabase, {location_}, Name());
  }
  TQlnNetParams params;
  engine.QlnGetDefaultNetParams(&params);
  params.NetPaths[0] = '\0';
  // The first connection adopts the engine's default id and keeps it; later ones send the kept id,
  // so the database reconnects under the same one.
  if (connectionId_ == 0)
    connectionId_ = params.ConnectionId;
  else
    params.ConnectionId = connectionId_;
  CopyText(params.PrivateDir, privateDir_, PrivateDirChars);
  CopyText(params.UserName, userName_, UserNameChars);
  // r carries the first failure through the following steps, each of which runs only while it is
  // 0, down to the one place that reports it.
  int16_t r = engine.QlnSessSetNetParams(session, &params);
  // The password callback asks the databases of the list on its session.
  (void)SetDatabaseListCallbacks({&AskListPassword, &ListRecordDeleted});
  if (r == 0) r = engine.QlnSessSetPasswordCallback(session, &PasswordCallback);
  const int16_t singleFile = r == 0 ? engine.QlnSessIsSingleFile(session) : int16_t{0};
  if (r == 0 && singleFile < 0) r = singleFile;
  if (r != 0) {
    const std::exception_ptr failure = EngineFailure(session, QlnConsts::SCannotOpenDatabase, {location_}, r);
    rtl::Discard(engine.QlnSessDelete(session),
                 "a session without tables holds nothing; the failure above is reported");
    std::rethrow_exception(failure);
  }
  // Set only after every step succeeded, so a failed connect leaves no handle of a deleted session
  // behind.
  sessionHandle_ = session;
  databaseType_ = singleFile == 1 ? TQlnDatabaseType::dbtSingleFile : TQlnDatabaseType::dbtDirectory;
  DirectoryMoved();
}

void TQlnDatabase::CloseClients() {
  // Runs backwards and compares with the count again, because closing one dataset may take others
  // off the list as well.
  for (int i = DataSetCount() - 1; i >= 0; --i)
    if (i < DataSetCount()) DataSets(i)->Close();
}

// A database is busy while an operation runs on it or on one of its datasets; DoDisconnect refuses
// during that time.
bool TQlnDatabase::Busy() const {
  if (TQlnBusy::Busy()) return true;
  for (int i = 0; i < DataSetCount(); ++i)
    if (const auto* dataSet = dynamic_cast<const TQlnBusy*>(DataSets(i)); dataSet != nullptr && dataSet->Busy())
      return true;
  return false;
}

void TQlnDatabase::DoDisconnect() {
  // Nothing is closed while a running operation needs it.
  if (Busy()) data::DatabaseErrorFmt(QlnConsts::SDatabaseBusy, {Name()}, Name());
  // Datasets close before the engine's tables, so that they can still use their cursors and the
  // session.
  CloseClients();
  const auto& engine = Engine();
  const int16_t session = sessionHandle_;
  std::exception_ptr failure;
  // A failure is kept instead of raised, so the session is still closed and deleted. Only the
  // first one is reported.
  if (const int16_t r = engine.QlnSessCloseAllRelations(session); r != 0)
    failure = EngineFailure(session, QlnConsts::SClosingDatabase, {location_}, r);
  if (const int16_t r = engine.QlnSessClose(session); r != 0 && failure == nullptr)
    failure = EngineFailure(session, QlnConsts::SClosingDatabase, {location_}, r);
  rtl::Discard(engine.QlnSessDelete(session), "its tables were closed and their changes committed or reported above");
  // Cleared before the kept failure is raised: the database counts as disconnected even when
  // closing went wrong.
  sessionHandle_ = 0;
  TCustomConnection::DoDisconnect();
  if (failure != nullptr) std::rethrow_exception(failure);
}

// --- Tables

std::string TQlnDatabase::GetTableDirectory() const {
  // The tables of a single-file database are named without a directory.
  return databaseType_ == TQlnDatabaseType::dbtSingleFile ? std::string() : location_;
}

// Builds the rights word for opening a table. The database's read-only and exclusive settings
// apply to every table, and a table can add to them but not lift them. A writable, exclusive table
// with default flushing gets 0xFFFF; a shared read-only one with tfmFast gets 0.
uint16_t TQlnDatabase::GetTableRights(bool exclusive, bool readOnly, TQlnFlushMode flushMode) const {
  uint16_t rights = readOnly || readOnly_ ? 0 : RightsReadWrite;
  if (exclusive || exclusive_) rights += RightsExclusive;
  // The table's own flush mode comes first, then the database's; if both are tfmDefault, secure
  // flushing is used.
  TQlnFlushMode effective = flushMode != TQlnFlushMode::tfmDefault ? flushMode : flushMode_;
  if (effective == TQlnFlushMode::tfmDefault) effective = TQlnFlushMode::tfmSecure;
  if (effective != TQlnFlushMode::tfmFast) rights += RightsSecureFlush;
  return rights;
}

void TQlnDatabase::OpenTable(const std::string& tableName, const std::string& password, int32_t key, bool exclusive,
                             bool readOnly, TQlnFlushMode flushMode) {
  if (!Connected()) data::DatabaseError(QlnConsts::SDatabaseClosed, Name());
  if (LeavesDirectory(tableName)) data::DatabaseErrorFmt(QlnConsts::STableOutsideDatabase, {tableName}, Name());
  // A relative directory is the current one's: the engine would take it
  // relative to the session's location, which is that directory itself.
  const std::string directory = GetTableDirectory();
  const std::string fileName =
      JoinPath(directory.empty() ? directory : win::ExpandFileName(directory), tableName);
  // The handle is not kept here: the session holds the open table, and a later call finds it by
  // file name.
  const int16_t r = CheckRelationOpen(fileName, password, key, GetTableRights(exclusive, readOnly, flushMode));
  if (r < 0) QlnDatabaseErrorFmt(sessionHandle_, QlnConsts::SOpeningTableNamed, {tableName}, r);
}

int16_t TQlnDatabase::CheckRelationOpen(const std::string& fileName, const std::string& password, int32_t key,
                                        uint16_t rights) {
  const auto& engine = Engine();
  // A table already open is returned without asking for a password. That also ends the recursion
  // through OpenLinkedTables: if A links to B and B back to A, A is already open when B asks for
  // it.
  if (const int16_t open = engine.QlnSessFindRltnHdl(sessionHandle_, fileName.c_str()); open != 0) return open;
  std::string typed = password;
  int32_t typedKey = key;
  for (;;) {
    const int16_t r = engine.QlnSessOpenRelation(sessionHandle_, fileName.c_str(),
                                                 win::UpperCaseName(typed).c_str(), typedKey, rights, 1);
    if (r > 0) return OpenLinkedTables(r, fileName, typed, typedKey, rights);
    // Only a refused password leads to a question; other failures go straight back to the caller.
    if (r != QLN_ERR_INVALID_PASSWORD) return r;
    // The refused password and key are cleared, so the handler starts from empty values and they
    // are not tried again by accident.
    typed.clear();
    typedKey = 0;
    bool retry = false;
    // The open goes on with the database: held only.
    TQlnBusyScope busy(this, nullptr, false);
    // The component's own handler takes precedence over the global one. With neither, retry stays
    // false and the password error is returned.
    if (OnPassword) {
      OnPassword(this, fileName, typed, typedKey, retry);
    } else if (const TQlnPasswordEvent global = GetGlobalOnPassword()) {
      global(this, fileName, typed, typedKey, retry);
    }
    if (!retry) return r;
  }
}

// Opens the tables that the relation's columns link to, with the same password, key and rights,
// and through CheckRelationOpen their links in turn. Returns the relation itself, or the failure
// of reading its links after closing it, so that the caller gets no handle of a closed table.
int16_t TQlnDatabase::OpenLinkedTables(int16_t relation, const std::string& fileName, const std::string& password,
                                       int32_t key, uint16_t rights) {
  std::vector<std::string> linked;
  if (const int16_t r = LinkedTableNames(relation, linked); r != 0) {
    rtl::Discard(Engine().QlnRltnClose(relation),
                 "a table whose links were not read is closed unchanged; that reading's failure is reported");
    return r;
  }
  // The directory and name are joined by plain concatenation, so the directory must keep its
  // trailing delimiter; for a single-file database it is empty.
  const std::string directory = vlUtils::ExtractFilePath(fileName);
  for (const std::string& name : linked) {
    rtl::Discard(CheckRelationOpen(directory + name, password, key, rights),
                 "a linked table that does not open leaves its link columns without texts; the table is open");
  }
  return relation;
}

// Closes the tables of the session that no cursor uses and no table in use links to, directly or
// through others. If A is in use and links to B, B links to C, and D stands alone, only D is
// closed.
void TQlnDatabase::CheckRelationsClose() {
  const auto& engine = Engine();
  // The tables in use, and the tables they link to, one link after the
  // other, stay open: their link columns read them.
  // Those in use are kept on the stack: a dataset closes often, mostly
  // with none to close.
  std::array<int16_t, MaxRelationIndex> inUse{};
  // Cannot pass the array's end: the walk visits at most MaxRelationIndex slots and adds at most
  // one entry for each.
  size_t inUseCount = 0;
  std::vector<int16_t> unused;
  std::vector<int16_t> needed;
  // The slots after the last open table hold none: the walk ends when it
  // has met as many tables as the session has open (a dataset closes
  // often, and every call takes the session list's lock).
  const int16_t open = engine.QlnSessGetNumRelations(sessionHandle_);
  int16_t met = 0;
  // With two tables open in slots 1 and 3 the walk ends after 3. When the count itself failed
  // (negative), all slots are visited.
  for (int16_t index = 1; index <= MaxRelationIndex && (open < 0 || met < open); ++index) {
    const int16_t relation = engine.QlnSessGetRltnHdl(sessionHandle_, index);
    if (relation <= 0) continue;
    const int16_t users = engine.QlnRltnGetCountTables(relation);
    // A table whose user count cannot be read is neither counted nor sorted into a list, so it
    // stays open.
    if (users >= 0) ++met;
    if (users > 0) inUse[inUseCount++] = relation;
    if (users == 0) unused.push_back(relation);
  }
  // Nothing to close: the links need not be followed (each table read
  // costs a cursor, and a dataset closes often).
  if (unused.empty()) return;
  std::vector<int16_t> work(inUse.begin(), inUse.begin() + static_cast<std::ptrdiff_t>(inUseCount));
  // Follows the links from the tables in use with a work list instead of recursion.
  while (!work.empty()) {
    const int16_t relation = work.back();
    work.pop_back();
    std::vector<std::string> linked;
    if (LinkedTableNames(relation, linked) != 0) continue;
    for (const std::string& name : linked) {
      const int16_t target = engine.QlnSessFindRltnHdl(sessionHandle_, name.c_str());
      // Names that are not open need no keeping. The check against needed lets each table enter
      // only once, so tables that link to each other do not loop forever.
      if (target <= 0 || std::find(needed.begin(), needed.end(), target) != needed.end()) continue;
      needed.push_back(target);
      work.push_back(target);
    }
  }
  for (const int16_t relation : unused) {
    if (std::find(needed.begin(), needed.end(), relation) != needed.end()) continue;
    std::vector<char> name(FileNameSize + 1, '\0');
    // A table whose name cannot be read stays open, as the name decides whether it may be closed;
    // the next line but one keeps .rel tables open too.
    if (engine.QlnRltnGetName(relation, name.data(), FileNameSize, 1) != 0) continue;
    const std::string fileName = name.data();
    if (HasRelationTableExtension(fileName)) continue;
    if (const int16_t r = engine.QlnRltnClose(relation); r != 0)
      QlnDatabaseErrorFmt(sessionHandle_, QlnConsts::SClosingTable, {fileName}, r);
  }
}

// Closes the datasets and then the tables, but keeps the session, so the database stays connected,
// unlike after DoDisconnect.
void TQlnDatabase::CloseDataSets() {
  CloseClients();
  if (const int16_t r = Engine().QlnSessCloseAllRelations(sessionHandle_); r != 0)
    QlnDatabaseErrorFmt(sessionHandle_, QlnConsts::SClosingDatabase, {location_}, r);
}

// Makes the directory or the file at the location without connecting to it. Every known type
// returns from its case, so only a value outside the enum reaches the assertion.
void TQlnDatabase::CreateDatabase() {
  if (Connected()) data::DatabaseError(QlnConsts::SAlreadyConnected, Name());
  switch (databaseType_) {
    case TQlnDatabaseType::dbtDirectory:
      if (!vlUtils::vlForceDirectories(location_))
        data::DatabaseErrorFmt(QlnConsts::SCannotCreateDirectory, {location_}, Name());
      return;
    case TQlnDatabaseType::dbtSingleFile:
      if (Engine().QlnCreateDatabaseFile(location_.c_str(), DatabasePageSize) < 0)
        data::DatabaseErrorFmt(QlnConsts::SCannotCreateFile, {location_}, Name());
      return;
  }
  rtl::AssertionFailed("QlnDataSet", QlnConsts::SUnknownDatabaseType, std::source_location::current());
}

std::unique_ptr<data::TStringList> TQlnDatabase::CreateTableNameList() {
  const bool connected = Connected();
  // A closed database is connected just for this call, and disconnected again on both ways out.
  if (!connected) DoConnect();
  auto names = std::make_unique<data::TStringList>();
  try {
    const auto& engine = Engine();
    // The call without a buffer returns the length needed; the second fills a buffer one character
    // longer, so the text is always terminated.
    const int32_t length = engine.QlnSessGetTableNames(sessionHandle_, nullptr, 0);
    if (length < 0) QlnDatabaseErrorFmt(sessionHandle_, QlnConsts::SReadingTableNames, {location_}, length);
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    const int32_t r = engine.QlnSessGetTableNames(sessionHandle_, text.data(), length);
    if (r < 0) QlnDatabaseErrorFmt(sessionHandle_, QlnConsts::SReadingTableNames, {location_}, r);
    SplitTableNames(text.data(), *names);
  } catch (...) {
    if (!connected) {
      try {
        DoDisconnect();
      } catch (...) {
        // The failure being raised is the one to report.
      }
    }
    throw;
  }
  // Outside the try block, so a failure to disconnect reaches the caller here, while after an
  // earlier failure it is dropped in favour of that one.
  if (!connected) DoDisconnect();
  return names;
}

void TQlnDatabase::RefreshDataSets() {
  // Refreshing happens only when the engine reports a positive result; 0 and failures alike end
  // the call quietly.
  if (!Connected() || Engine().QlnSessRegisterModifications(sessionHandle_) <= 0) return;
  for (int i = 0; i < DataSetCount(); ++i)
    if (data::TDataSet* dataSet = DataSets(i); dataSet->Active()) dataSet->Refresh();
}

// Tells the dataset on the given table handle that a record was deleted. The search ends at the
// first match, so at most one dataset of this database hears of it; datasets without the hooks are
// passed over.
void TQlnDatabase::TableChanged(int16_t tableHandle, int32_t deletedRecNo, int32_t movedRecNo) {
  for (int i = 0; i < DataSetCount(); ++i) {
    TQlnDataSetHooks* hooks = Hooks(DataSets(i));
    if (hooks == nullptr || hooks->TableHandle() != tableHandle) continue;
    hooks->Changed(deletedRecNo, movedRecNo);
    return;
  }
}

}  // namespace QlnDataSet
