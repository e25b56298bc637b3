// The database component: the connection of the datasets and the
// process-wide database list.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "QlnComponentsExport.h"
#include "QlnDataSetCallbacks.h"
#include "platform/data/Collections.h"
#include "platform/data/Components.h"
#include "platform/data/Connection.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Params.h"

namespace QlnDataSet {

// The flush mode of tables: tfmDefault takes the database's mode (secure
// when that is the default too); tfmSecure writes every change through;
// tfmFast leaves it to the system.
enum class TQlnFlushMode : uint8_t { tfmDefault, tfmSecure, tfmFast };
// What a database is: a directory of table files or one ".qlnd" file.
enum class TQlnDatabaseType : uint8_t { dbtDirectory, dbtSingleFile };

// The connection component of the datasets: one engine session on one
// database (a directory of table files or a ".qlnd" file), the options
// every table opened through it inherits, and the answer to the engine's
// password requests for its session.
//
// Every database of the process is in one list (made when first needed,
// with the unnamed default database as its first item): a database adds
// itself when made and leaves when destroyed. Datasets find their database
// by name in it (FindDataSetDatabase), the engine's callbacks by session.
//
// Connecting refuses, with EDatabaseError: a database that is not implicit
// without DatabaseName ("<Name>: Database name missing."); a DatabaseName
// another connected database has, letter case counting ("Duplicate
// database name: "<Name>""); an engine older than 6000; a session the
// engine cannot make or open (the session is deleted again). Then the
// session gets the network parameters (UserName, ConnectionId,
// PrivateDir) and the password callback, and DatabaseType follows what was
// opened. Disconnecting closes the datasets, last first, and the session;
// a failure to close the session is raised once the session is gone.
//
// While one of its datasets runs an operation that calls a handler (or
// its own OnPassword runs), disconnecting is refused with SDatabaseBusy
// and freeing it is deferred (TQlnBusy).
class QLN_COMPONENTS_EXPORT TQlnDatabase : public data::TCustomConnection, public TQlnBusy {
  QLN_DATA_CLASS()
 public:
  explicit TQlnDatabase(data::TComponent* owner);
  // Closes the connection (a failure then cannot be reported) and leaves
  // the list.
  ~TQlnDatabase() override;
  // A database freed while busy is destroyed when the operation has ended.
  static void operator delete(TQlnDatabase* database, std::destroying_delete_t) { DestroyOrDefer(database); }
  // Its own OnPassword runs, or an operation of one of its datasets.
  bool Busy() const override;

  // --- properties
  bool AutoDatabaseName() const { return autoDatabaseName_; }
  // On: refused while connected (SAlreadyConnected) and when the owner has
  // another database (ValidateAutoSession); the database takes the next
  // automatic number above every other database's and DatabaseName gets
  // it as "<name>_<number>", which the datasets of the owner take too.
  // Off: the name stays.
  void SetAutoDatabaseName(bool value);
  const std::string& DatabaseName() const { return databaseName_; }
  // Refused while connected (SAlreadyConnected); with AutoDatabaseName the
  // automatic number is appended again.
  void SetDatabaseName(const std::string& value);
  // DatabaseName, or the component's name when that is empty.
  std::string GetDatabaseName() const;
  // Whether DatabaseName goes into a property stream: set and not automatic.
  bool StoreDatabaseName() const { return !databaseName_.empty() && !autoDatabaseName_; }
  const std::string& Location() const { return location_; }
  void SetLocation(const std::string& value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value) { privateDir_ = value; }
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& value) { userName_ = value; }
  // 0 until the first connect, which takes the engine's default.
  int32_t ConnectionId() const { return connectionId_; }
  void SetConnectionId(int32_t value) { connectionId_ = value; }
  bool Exclusive() const { return exclusive_; }
  // A change closes a connected database first.
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  // Closes a connected database first.
  void SetReadOnly(bool value);
  TQlnFlushMode FlushMode() const { return flushMode_; }
  void SetFlushMode(TQlnFlushMode value) { flushMode_ = value; }
  TQlnDatabaseType DatabaseType() const { return databaseType_; }
  // A change closes a connected database first.
  void SetDatabaseType(TQlnDatabaseType value);
  // Set for the default database and the databases datasets make for
  // themselves: such a database needs no DatabaseName.
  bool Implicit() const { return implicit_; }
  // The engine session, 0 when not connected.
  int16_t SessionHandle() const { return sessionHandle_; }
  // The number AutoDatabaseName appends.
  int32_t AutoNumber() const { return autoNumber_; }

  // Asked (sender this database) for the password of a table that refused
  // the one given.
  TQlnPasswordEvent OnPassword;

  // --- tables
  // Makes sure the table TableName of the database, and every table it
  // links to, is open in the session: refused on a closed database
  // (SDatabaseClosed) and for a name that leads out of the database's
  // directory (absolute, with a drive or a ".." step:
  // STableOutsideDatabase); a failure raises EQuillonError "Opening table
  // "<TableName>"...".
  void OpenTable(const std::string& tableName, const std::string& password, int32_t key, bool exclusive,
                 bool readOnly, TQlnFlushMode flushMode);
  // Opens the table file fileName (a full name) in the session unless it
  // is open, with the password (sent upper case) and key, then, once, each
  // table its link and relation columns name in the same directory with
  // the same password, key and rights. A wrong password asks OnPassword
  // (else the global handler) for another while the handler sets Retry.
  // Answers the relation handle or the engine's negative code; raises only
  // what a password handler raises.
  [[nodiscard]] int16_t CheckRelationOpen(const std::string& fileName, const std::string& password, int32_t key,
                                          uint16_t rights);
  // The rights word of a table open: 0 read-only, else $FCFF; $100 more
  // exclusive, $200 more unless the flush mode (the database's for
  // tfmDefault, secure when that is tfmDefault too) is tfmFast. The
  // database's ReadOnly and Exclusive count as well.
  uint16_t GetTableRights(bool exclusive, bool readOnly, TQlnFlushMode flushMode) const;
  // The directory table names are relative to: Location, or "" for a
  // single-file database, whose tables are named without one.
  std::string GetTableDirectory() const;
  // Closes every table of the session that no cursor uses, except
  // relation tables (".rel"), which close with their owner, and the tables
  // that a table in use links to (one link after the other), which its
  // link columns read.
  void CheckRelationsClose();
  // Closes every dataset of the connection (last first) and every table of
  // the session; the session stays open.
  void CloseDataSets();
  // Makes the database at Location: the directory with every missing one
  // above it, or an empty ".qlnd" file. Refused while connected.
  void CreateDatabase();
  // The names of the database's tables, without the engine's quotes, in
  // the engine's order; connects for the call (without the connect events)
  // when not connected.
  std::unique_ptr<data::TStringList> CreateTableNameList();
  // Runs one statement through a temporary query on this database (Params,
  // when given, become its parameters) and answers the number of rows it
  // inserted, changed or deleted. The query reaches this very database:
  // the default database by the empty name, any other one, also a
  // database made for a file, by its DatabaseName. Raises what the query
  // raises. Defined with the query (QlnQuery.cpp).
  int32_t Execute(const std::string& sql, const data::TParams* params = nullptr);
  // When other programs changed tables of the session since the last call:
  // Refresh of every active dataset of the connection.
  void RefreshDataSets();
  // A record of the table handle's table was deleted (the record-deleted
  // callback): the first dataset of the connection on that handle follows.
  void TableChanged(int16_t tableHandle, int32_t deletedRecNo, int32_t movedRecNo);

  // Checks the other databases of owner: enabling AutoDatabaseName is
  // refused when there is one (SAutoSessionExclusive), a database is not
  // added beside one that has it on (SAutoSessionActive).
  void ValidateAutoSession(data::TComponent* owner, bool enabling) const;

  // A new component name becomes the DatabaseName when that is empty.
  void SetName(const std::string& value) override;
  // With AutoDatabaseName the datasets of the owner take the name.
  void Loaded() override;

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return sessionHandle_ > 0; }

 private:
  friend struct TQlnDatabaseList;
  friend TQlnDatabase* FindDataSetDatabase(const std::string& name);
  struct TDefaultTag {};
  // The default database (implicit, without owner and name), first in the
  // list.
  explicit TQlnDatabase(TDefaultTag);

  // Opens the tables the link and relation columns of the open table
  // relation (file fileName) name: the relation handle, or the failure of
  // its temporary cursor (the table is closed again).
  [[nodiscard]] int16_t OpenLinkedTables(int16_t relation, const std::string& fileName, const std::string& password,
                                         int32_t key, uint16_t rights);
  // The datasets of the owner take DatabaseName.
  void SetSessionNames();
  // DatabaseName with the automatic number when AutoDatabaseName is on.
  void ApplyAutoName();
  // Closes the datasets of the connection, last first.
  void CloseClients();

  bool implicit_ = false;
  int16_t sessionHandle_ = 0;
  std::string userName_;
  int32_t connectionId_ = 0;
  std::string privateDir_;
  std::string databaseName_;
  int32_t autoNumber_ = 0;
  std::string location_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  TQlnFlushMode flushMode_ = TQlnFlushMode::tfmDefault;
  TQlnDatabaseType databaseType_ = TQlnDatabaseType::dbtDirectory;
  bool autoDatabaseName_ = false;
};

// Whether a table name relative to the database's directory leads out of
// it: an absolute name, one with a drive, or one with a ".." step. Such a
// name is refused as a table name (STableOutsideDatabase).
QLN_COMPONENTS_EXPORT bool LeavesDirectory(std::string_view name);

// The database at position index of the process-wide list (0: the default
// database), nullptr outside 0..count-1.
QLN_COMPONENTS_EXPORT TQlnDatabase* GetQlnDatabase(int index);
QLN_COMPONENTS_EXPORT int QlnDatabaseCount();
// The first database of the list whose DatabaseName is name without
// regard to case; nullptr when none.
QLN_COMPONENTS_EXPORT TQlnDatabase* FindQlnDatabase(const std::string& name);
// Its position, -1 when none.
QLN_COMPONENTS_EXPORT int FindQlnDatabaseIndex(const std::string& name);
// The lookups of a database by name so far, process-wide: paths that keep
// what a lookup found count them to show they do not repeat it.
QLN_COMPONENTS_EXPORT int64_t QlnDatabaseLookups();
// Changes whenever the directory of a dataset's tables may move: a
// database made or freed, renamed, given another location or type. What
// was found for a DatabaseName stays true while this stays the same.
QLN_COMPONENTS_EXPORT uint64_t QlnDatabaseDirectoryStamp();
// The database of a dataset whose DatabaseName is name, not yet connected:
// the database of that name; else, when name is no existing file, the
// default database; else an implicit database (no DatabaseName but name as
// Location, or made: DatabaseName and Location name). The dataset keeps it
// until its DatabaseName changes.
QLN_COMPONENTS_EXPORT TQlnDatabase* FindDataSetDatabase(const std::string& name);
// A dataset's database, connected: the one cached, else the one found for
// databaseName (FindDataSetDatabase), which the cache then keeps.
QLN_COMPONENTS_EXPORT TQlnDatabase& CheckDatabaseOpen(TQlnDatabase*& cached, const std::string& databaseName);

// Holds the lock of the database list for its lifetime: the list does not
// change under it (other threads wait). The same thread may nest it.
class QLN_COMPONENTS_EXPORT TQlnDatabaseListLock {
 public:
  TQlnDatabaseListLock();
  ~TQlnDatabaseListLock();
  TQlnDatabaseListLock(const TQlnDatabaseListLock&) = delete;
  TQlnDatabaseListLock& operator=(const TQlnDatabaseListLock&) = delete;
};

}  // namespace QlnDataSet
