// The dataset components' unit: how engine failures reach applications as
// exceptions, the engine's callbacks into the components (password request,
// progress, record deleted), the components' data types and field
// definitions, and the database component with the process-wide database
// list.
//
// The components reach the engine only through the exported functions of
// <quillon.h>, called through the table of QlnEngineCalls.h.
//
// Decisions this unit keeps:
// - EQuillonError::Reason holds the engine error number as a positive
//   number (the session's last error is kept negated by the engine), 0 when
//   the session had none.
// - ProgressFunc computes the percentage in 64 bits and clamps it to 0..100,
//   so a position beyond the maximum or a negative one cannot wrap.
// - Passwords are handed to the engine and to the handlers only: they are
//   never logged, never part of a message and never written to a property
//   stream.
// - An exception raised inside an engine callback (a password handler, a
//   progress handler, a dataset following a deleted record) must not unwind
//   through the engine's frames: the callback catches it, keeps it for the
//   calling thread and answers "give up" or "stop" to the engine; the
//   component that made the engine call rethrows it once the call has
//   returned (EngineCall, RethrowCallbackException).
// - VersionText shows every digit of the engine's version (6013 reads
//   6.0.13, not 6.0.3).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QlnComponentsExport.h"
#include "platform/data/Collections.h"
#include "platform/data/Components.h"
#include "platform/data/Connection.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbStrings.h"
#include "platform/data/DbValues.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"
#include "platform/data/Params.h"
#include "platform/RtlStreams.h"
#include "quillon.h"

namespace QlnDataSet {

// ===== Engine errors as exceptions =====

// A failed engine call: the engine interface's result code and the
// session's last engine error number at the time.
class QLN_COMPONENTS_EXPORT EQuillonError : public data::EDatabaseError {
 public:
  EQuillonError(int16_t errorCode, int16_t reason, std::string message);
  // The message is Format(format, args).
  EQuillonError(int16_t errorCode, int16_t reason, std::string_view format, data::TConstArgs args);

  // The engine interface's result code of the call that failed.
  int16_t ErrorCode() const { return errorCode_; }
  // The engine error number (positive), 0 when the session had none.
  int16_t Reason() const { return reason_; }

 private:
  int16_t errorCode_;
  int16_t reason_;
};

// Raises the failure of an engine call on a session, Msg naming the
// operation in the caller's words (often a message text with its object):
// - the session is unknown to the engine: EDatabaseError
//   "Invalid session handle";
// - the session has no last error: EQuillonError(Code, 0,
//   "<Msg>: <interface text of Code>.");
// - Code is -100 (the interface's generic "Error in Quillon Engine"):
//   EQuillonError(Code, error, "<Msg>: <last error text>.");
// - else EQuillonError(Code, error,
//   "<Msg>: <interface text of Code>. <last error text>.").
// Asking for the last error clears it in the engine. Never returns.
[[noreturn]] QLN_COMPONENTS_EXPORT void QlnDatabaseError(int16_t sessionHandle, std::string_view msg,
                                                         int32_t code);
// The same with Msg made by Format(format, args).
[[noreturn]] QLN_COMPONENTS_EXPORT void QlnDatabaseErrorFmt(int16_t sessionHandle, std::string_view format,
                                                            data::TConstArgs args, int32_t code);

// ===== Moving records between tables and files =====

// The formats of the batch move's files: dBase, delimited text, XML data
// packet (written only), engine table.
enum class TQlnTableFormat : uint8_t { tffDBase, tffSDF, tffMyBase, tffQln };
// How moved records meet the target's records; the values are the engine's
// import modes: append; update the record with the same key; update it or
// append; empty the target (a dataset target: make it anew) and append;
// delete the record with the same key.
enum class TQlnBatchMode : uint8_t { tbmAppend, tbmUpdate, tbmAppendUpdate, tbmCopy, tbmDelete };
// The character set of text and dBase files (the engine's 0 and 1).
enum class TQlnCharSet : uint8_t { tcsAnsi, tcsOem };

// ===== Events =====

// Asked for the password of a table: the handler may set Password and Key
// and sets Retry to have the engine try again with them.
using TQlnPasswordEvent = std::function<void(data::TComponent* sender, const std::string& tableName,
                                             std::string& password, int32_t& key, bool& retry)>;
// Progress of a long operation; setting Stop asks the engine to stop it.
using TQlnProgressEvent = std::function<void(data::TComponent* sender, uint8_t percentDone, bool& stop)>;
// Asked for the record a link field refers to.
using TResolveLinkEvent = std::function<void(data::TComponent* sender, int32_t fieldNo, const std::string& linkInfo,
                                             int32_t& recordId, bool& cancel)>;

// ===== The dataset as this unit's callbacks and the database component see it =====

// What the callbacks and the database component need of a dataset of this
// unit; the dataset component implements it.
class QLN_COMPONENTS_EXPORT TQlnDataSetHooks {
 public:
  virtual ~TQlnDataSetHooks() = default;
  // The dataset's table handle, 0 while it has none.
  virtual int16_t TableHandle() const = 0;
  // Calls the dataset's OnProgress with the percentage when one is
  // assigned; answers whether the handler asked to stop (false without
  // one).
  virtual bool Progress(uint8_t percentDone) = 0;
  // A record of the dataset's table was deleted and MovedRecNo moved into
  // its place: the buffers showing either follow.
  virtual void Changed(int32_t deletedRecNo, int32_t movedRecNo) = 0;
  // The name of the database the dataset works through (automatic database
  // names rename the datasets of their owner); setting it forgets the
  // database found before.
  virtual std::string DatabaseName() const = 0;
  virtual void SetDatabaseName(const std::string& value) = 0;
};

// The version a dataset shows: "4.0.9/" and the engine's version v
// (QlnGetVersion) as v div 1000, (v mod 1000) div 100 and v mod 100, every
// digit shown (6000 reads 4.0.9/6.0.0, 6013 reads 4.0.9/6.0.13).
QLN_COMPONENTS_EXPORT std::string VersionText();

// ===== Password, progress and record-deleted callbacks =====

// The process-wide password handler that answers for sessions whose
// database has no OnPassword of its own; an empty handler clears it.
QLN_COMPONENTS_EXPORT void SetGlobalOnPassword(TQlnPasswordEvent handler);

// The calling thread's progressing dataset (nil clears it): the dataset
// whose OnProgress receives ProgressFunc's reports. Each operation that
// reports progress sets it just before its engine call and clears it right
// after.
QLN_COMPONENTS_EXPORT void SetProgressingDataSet(TQlnDataSetHooks* dataSet);
QLN_COMPONENTS_EXPORT TQlnDataSetHooks* ProgressingDataSet();

// The engine's progress callback: with a progressing dataset on the calling
// thread, PercentDone = Position * 100 / Maximum (100 when Maximum <= 0),
// computed in 64 bits and clamped to 0..100, goes to its Progress. Answers
// 1 (stop) when the handler asked to stop, else 0; a handler's exception is
// kept for the calling thread (see EngineCall) and answered with 1.
QLN_COMPONENTS_EXPORT int16_t ProgressFunc(int32_t position, int32_t maximum);

// The engine's password callback, registered for every session a database
// connects. Asks, in this order, the first database of the list on the
// session with an OnPassword, else the global handler (sender nil each
// time). On Retry the password, in upper case and at most 40 characters,
// goes into the engine's buffer (which holds 41) and the answer is 0; else
// (no handler, or no Retry) the answer is 1. An exception from a handler
// is kept for the calling thread (see EngineCall) and answered with 1.
QLN_COMPONENTS_EXPORT int16_t PasswordCallback(int16_t sessionHandle, const char* tableName, char* password,
                                               int32_t* key);

// The engine's record-deleted callback, registered for every table handle a
// dataset opens: TableChanged of every database of the list on the session.
QLN_COMPONENTS_EXPORT void RecordDeletedCallback(int16_t sessionHandle, int16_t tableHandle, int32_t deletedRecNo,
                                                 int32_t movedRecNo);

// Rethrows, once, the exception a handler raised inside an engine callback
// on this thread, if any; ClearCallbackException forgets it.
QLN_COMPONENTS_EXPORT void RethrowCallbackException();
QLN_COMPONENTS_EXPORT void ClearCallbackException();

// Makes an engine call that may call back into the components: the
// exception a handler raised during the call is rethrown after the call
// has returned through the engine's frames.
template <class Function, class... Args>
[[nodiscard]] auto EngineCall(Function function, Args&&... args) {
  ClearCallbackException();
  auto result = function(std::forward<Args>(args)...);
  RethrowCallbackException();
  return result;
}

// ===== Component data types and field definitions =====

// The components' data types, with their engine column type codes and the
// framework's field types (the mapping routines below).
enum class TQlnDataType : uint8_t {
  dtUnknown,     // -1, ftUnknown
  dtString,      // 1, ftString
  dtInteger,     // 16, ftInteger
  dtSmallInt,    // 2, ftSmallint
  dtFloat,       // 3, ftFloat
  dtByte,        // 4, ftSmallint
  dtBoolean,     // 5, ftBoolean
  dtDate,        // 6, ftDate
  dtMemo,        // 7, ftMemo
  dtEnum,        // 8, ftString
  dtAutoInc,     // 9, ftAutoInc
  dtLink,        // 10, ftString
  dtBlob,        // 11, ftBlob
  dtTime,        // 13, ftTime
  dtRelation,    // 12, ftString
  dtDateTime,    // 17, ftDateTime
  dtWideString,  // 18, ftWideString
  dtWideMemo,    // 19, ftBlob
  dtLargeInt,    // 20, ftLargeint
  dtGuid,        // 21, ftGuid
};
inline constexpr int QlnDataTypeCount = 20;

// The engine column type code of a data type (-1 for dtUnknown).
QLN_COMPONENTS_EXPORT int16_t GetEngDataTypeFromQlnDataType(TQlnDataType dataType);
// The framework's field type of a data type.
QLN_COMPONENTS_EXPORT data::TFieldType GetFieldTypeFromQlnDataType(TQlnDataType dataType);
// The data type of an engine column type code (1 to 13, 16 to 21); any
// other code is an internal error (rtl::EAssertionFailed "Unknown QLN data
// type in GetQlnDataTypeFromEngDataType").
QLN_COMPONENTS_EXPORT TQlnDataType GetQlnDataTypeFromEngDataType(int16_t engDataType);
// The data type of a field type: ftString dtString; ftSmallint dtSmallInt;
// ftInteger, ftWord dtInteger; ftBoolean dtBoolean; ftFloat, ftCurrency,
// ftBCD dtFloat; ftDate, ftTime, ftDateTime their own; ftBytes,
// ftVarBytes, ftBlob, ftGraphic, ftTypedBinary dtBlob; ftAutoInc
// dtAutoInc; ftMemo, ftFmtMemo dtMemo; ftWideString, ftLargeint, ftGuid
// their own; every other type dtUnknown.
QLN_COMPONENTS_EXPORT TQlnDataType GetQlnDataTypeFromFieldType(data::TFieldType fieldType);
// The engine column type code of a field type, for a plain field
// definition turned into a column: ftString 1; ftSmallint, ftWord 2;
// ftInteger 16; ftBoolean 5; ftFloat, ftCurrency, ftBCD 3; ftDate 6;
// ftTime 13; ftDateTime 17; ftBytes, ftVarBytes, ftBlob, ftGraphic,
// ftFmtMemo, ftParadoxOle 11; ftAutoInc 9; ftMemo 7; ftWideString 18;
// ftLargeint 20; every other type -1.
QLN_COMPONENTS_EXPORT int16_t GetEngDataTypeFromFieldType(data::TFieldType fieldType);

class TQlnFieldDefs;

// A field definition of the components: extends one TFieldDef of a
// dataset's FieldDefs (its base, found by its collection identifier) with
// the components' data type, the expression of a calculated column, the
// specification of enumeration, auto-increment, link and relation columns
// and the table column it was read from. Name, size, precision, required,
// field type, attributes, field number and internal-calc flag live in the
// base; reading or writing them without a base raises EDatabaseError
// "FieldDef does not exist.".
class QLN_COMPONENTS_EXPORT TQlnFieldDef : public data::TCollectionItem {
  QLN_DATA_CLASS()
 public:
  // A definition with a new base definition added to the base collection.
  explicit TQlnFieldDef(TQlnFieldDefs* collection);
  // A definition for the base definition with identifier baseId (a
  // negative baseId: a new base definition, as above). A base of field
  // type ftAutoInc gives the specification "$1".
  TQlnFieldDef(TQlnFieldDefs* collection, int baseId);
  // Also deletes the base definition.
  ~TQlnFieldDef() override;

  // The base definition, nullptr when there is none.
  data::TFieldDef* FindBase() const;
  int BaseId() const { return baseId_; }

  const std::string& Name() const;
  void SetName(const std::string& value);
  int Size() const;
  void SetSize(int value);
  int Precision() const;
  void SetPrecision(int value);
  bool Required() const;
  void SetRequired(bool value);
  bool Nullable() const { return !Required(); }
  data::TFieldType DataType() const;
  void SetDataType(data::TFieldType value);
  uint32_t Attributes() const;
  void SetAttributes(uint32_t value);
  int FieldNo() const;
  void SetFieldNo(int value);
  bool InternalCalcField() const;
  void SetInternalCalcField(bool value);

  // The data type; when it maps to a field type other than the base's, the
  // base's field type decides (a type changed on the plain TFieldDef wins).
  TQlnDataType DataTypeQln() const;
  // Stores the data type and gives the base its field type.
  void SetDataTypeQln(TQlnDataType value);
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& value);
  const std::string& Specification() const { return specification_; }
  void SetSpecification(const std::string& value);
  // The 1-based table column the definition was read from, 0 for one the
  // application made.
  int16_t SourceColumn() const { return sourceColumn_; }
  void SetSourceColumn(int16_t value);

  // Moves the definition and its base to position value.
  void SetIndex(int value) override;
  std::string GetDisplayName() const override;
  void SetDisplayName(const std::string& value) override;
  // From a TFieldDef: name, field type, data type (mapped; an auto-increment
  // gets the specification "$1"), size, precision, attributes,
  // internal-calc flag. From a TQlnFieldDef: the same with its own data
  // type, and source column, expression and specification.
  void Assign(const data::TPersistent* source) override;

 private:
  friend class TQlnFieldDefs;
  data::TFieldDef& Base() const;
  data::TFieldDefs* BaseDefs() const;
  void TypeChanged();

  int16_t sourceColumn_ = 0;
  TQlnDataType dataType_ = TQlnDataType::dtUnknown;
  std::string expression_;
  std::string specification_;
  int baseId_ = -1;
};

// The components' field definitions of a dataset, shadowing its FieldDefs
// (the base collection): Count and the order are the base's, item i extends
// base item i.
class QLN_COMPONENTS_EXPORT TQlnFieldDefs : public data::TOwnedCollection {
  QLN_DATA_CLASS()
 public:
  // Owned by the dataset; base is the collection extended (normally the
  // dataset's FieldDefs).
  TQlnFieldDefs(data::TDataSet* owner, data::TFieldDefs* base);
  ~TQlnFieldDefs() override;

  data::TFieldDefs* BaseDefs() const { return base_; }
  void SetBaseDefs(data::TFieldDefs* base) { base_ = base; }

  int Count() const;
  // The definition of base item i, made when there is none yet; its data
  // type follows a field type changed on the base item.
  TQlnFieldDef* Items(int index);
  void SetFieldDef(int index, const TQlnFieldDef* value);
  using TCollection::Add;
  // A new definition: name, data type (and the base's field type from it),
  // size only when size > 0, required. An enumeration starts with the
  // specification "one,two,three", an auto-increment with "$1".
  TQlnFieldDef* Add(const std::string& name, TQlnDataType dataType, int size, bool required);
  // By name without regard to case; nullptr when none.
  TQlnFieldDef* Find(std::string_view name);
  // Find, raising EDatabaseError "Field <name> not found." when none.
  TQlnFieldDef* FieldByName(std::string_view name);
  int IndexOf(std::string_view name) const;
  // The definition of the base identifier; nullptr when none.
  TQlnFieldDef* FindForId(int id) const;
  void MoveFieldDef(int from, int to);
  // Deletes every definition and every base definition.
  void Clear();

  // From a TQlnFieldDefs or a plain TFieldDefs: cleared, then one
  // definition per source item, in order.
  void Assign(const data::TPersistent* source) override;

 protected:
  // Changes of single definitions do not notify the owner.
  void Update(data::TCollectionItem* item) override;

 private:
  data::TFieldDefs* base_;
};

// Reads the columns of a table handle into defs (clearing them and their
// base first): per column its name, data type, field number and source
// column, required (not nullable), size, precision, specification,
// expression and read-only attribute as the column's type asks. A failed
// engine call raises through QlnDatabaseError; an unknown column type code
// is an internal error.
QLN_COMPONENTS_EXPORT void ReadFieldDefs(int16_t tableHandle, TQlnFieldDefs& defs);

// The column description of a definition for creating or restructuring a
// table: source column, name (at most 40 characters), engine type code,
// flags (1 calculated with its expression, 8 nullable - for an
// auto-increment: a unique record id), size and specification as the type
// asks. Raises EDatabaseError before spec is touched when the
// specification an enumeration, auto-increment, link or relation needs is
// empty, or when the data type has no column type.
QLN_COMPONENTS_EXPORT void GetFieldSpec(const TQlnFieldDef& def, TQlnFieldSpec& spec);

// An index definition as the engine takes it: a text starting with "(" is
// an expression and stays; otherwise every comma-separated field gets "$"
// in front unless it has one, after the "-" of a descending field
// ("Name,-Number" -> "$Name,-$Number"). An empty text is an internal error.
QLN_COMPONENTS_EXPORT std::string TransformIndexSpec(std::string_view spec);

// ===== Database component and the process-wide database list =====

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
class QLN_COMPONENTS_EXPORT TQlnDatabase : public data::TCustomConnection {
  QLN_DATA_CLASS()
 public:
  explicit TQlnDatabase(data::TComponent* owner);
  // Closes the connection (a failure then cannot be reported) and leaves
  // the list.
  ~TQlnDatabase() override;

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
  void SetLocation(const std::string& value) { location_ = value; }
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
  // raises.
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

// ===== Link and relation fields =====

// One link of a relation field being edited: the record id linked when the
// list was read (-1 for a link added in this edit), the record id to link
// from now on (0: the link goes at post), and the linked record's display
// text.
struct TRelation {
  int32_t OldId = -1;
  int32_t NewId = 0;
  std::string Text;
};

// The links of one relation field of one record, in order. Entries whose
// NewId is below 1 are links the post removes (or, with OldId below 1,
// nothing at all): GetText leaves them out.
class QLN_COMPONENTS_EXPORT TRelations {
 public:
  // The entries, empty places included (a place is empty while null).
  std::vector<std::unique_ptr<TRelation>>& Items() { return items_; }
  const std::vector<std::unique_ptr<TRelation>>& Items() const { return items_; }
  void Clear() { items_.clear(); }
  // The texts of the entries still linked, in order, separated by "/".
  std::string GetText() const;
  // Extends the list with empty places up to index, makes a new entry
  // (old id -1) where the place is empty, then sets its new id and text.
  void SetLink(size_t index, int32_t recordId, const std::string& text);

 private:
  std::vector<std::unique_ptr<TRelation>> items_;
};

// ===== Literals of the expression language =====

// The literal of the engine's expression language that reads back as value,
// a value of a field of type dataType, for conditions such as
// "$Field = <literal>" (filters, locate, lookup, detail conditions). Text a
// user typed reaches the expression language only through here:
// - texts (dtString, dtWideString, dtGuid, memos, blobs, relations,
//   dtUnknown): in double quotes, in single quotes when the text holds a
//   double quote, and when it holds both, pieces of either kind joined by
//   "+" in parentheses ('say "hi" it' + "'s"); never escaped or cut;
// - whole numbers (dtInteger, dtSmallInt, dtByte, dtAutoInc, dtLargeInt):
//   a whole number (a numeric value, or a text read as one), in decimal
//   digits with "-" for a negative one;
// - dtFloat: a number (a text read with the decimal separator of
//   data::FormatSettings() or "."), written with 15 decimals and ".";
// - dtBoolean: True or False: a boolean value; a number (true unless it
//   rounds to 0); or a text, one of the words True, Yes, Ja, 1 for true and
//   False, No, Nein, 0 for false, in any case;
// - dtDate "dd.mm.yyyy", dtTime "hh:nn", dtDateTime
//   "dd.mm.yyyy_hh:nn:ss.zzz", whatever data::FormatSettings() says: a
//   date-time value or a number (a TDateTime), or a text read by
//   data::FormatSettings() as a date, time or date-time;
// - dtEnum: the value's number (1 for the first of enumValues): the value's
//   text must be one of enumValues, the column's values as the field's
//   Specification lists them (EnumValues; compared without regard to case,
//   blanks standing for "_"); the coder gives a value's name the same
//   number, and a number cannot be taken for a built-in or a column;
// - dtLink: a whole number (the linked record's id) when the value is one,
//   else the text quoted as above.
// A value that is not one of its type raises EDatabaseError before anything
// is written: "\"<text>\" is not a valid integer." (number, boolean value,
// date, time, datetime likewise), "'<text>' is not a valid enumeration
// value.", and for a text with a null character. A null or empty value has
// no literal (EDatabaseError): a condition tests it as "not $Field".
QLN_COMPONENTS_EXPORT std::u16string ExpressionLiteral(TQlnDataType dataType, const data::Variant& value,
                                                       const std::vector<std::string>& enumValues = {});

// The values of an enumeration column as its definition's Specification
// lists them (split at ",", blanks around a value dropped; an empty piece is
// a value too, as the engine numbers them): the enumValues of
// ExpressionLiteral and the lines of an enumeration value set.
QLN_COMPONENTS_EXPORT std::vector<std::string> EnumValues(const TQlnFieldDef& def);

// ===== The filter translator =====
//
// A dataset's Filter is a small boolean language over field names and
// literals, translated into a condition of the engine's expression language
// by one TFilterParser, which lives for one translation:
//   expression = term ["or" expression]
//   term       = factor ["and" term]
//   factor     = ["not"] ( "(" expression ")" | operand [operator operand] )
//   operator   = "=" | ">" | "<" | "<>" | ">=" | "<=" | "has" | "like"
// Words (or, and, not, has, like, True, False) are read without regard to
// case. Tokens: blanks, carriage returns and line feeds separate them; a
// number starts with one of ",.+-" or a digit and goes on with ",." and
// digits; an operator is a run of "=<>"; a text runs from "'" to the next
// "'" ("''" stands for one quote); a name starts with a letter (a-z, A-Z,
// äöüßÄÖÜ) and goes on with letters, digits, "_" and "-"; "$" followed by
// such characters is a name as well (a field named the engine's way);
// "(" and ")" stand alone; any other character raises "Unexpected
// character in filter expression: <c>".
//
// Translation: a name becomes "$" and the name ("$" kept when written) and
// must name a field of the field definitions ("Field <name> not found.");
// True and False stay; and, or and not are written in lower case between
// blanks, a sub-expression in parentheses. Every literal is checked and
// written so that the engine reads back exactly its value (see
// ExpressionLiteral), and when the other side of one of the six
// comparisons is a field, as a value of that field's type: a text in
// single quotes (double quotes when it holds a single quote, pieces joined
// by "+" when it holds both), for a boolean field True or False, for a
// date, time or date-time field the engine's form ("dd.mm.yyyy", "hh:nn",
// "dd.mm.yyyy_hh:nn:ss.zzz", read by data::FormatSettings()), for an
// enumeration field the value's number; a number in digits with "." (15
// decimals for a float field, the date form for a date field). So
// Name = 'Smith' and not (Age < 30 or Active = 'yes') becomes
// $Name = 'Smith' and not ($Age < 30 or $Active = True).
//
// Errors are EDatabaseError, raised before anything reaches the engine:
// "( expected" (a missing operand), ") expected", "Unexpected token in
// filter expression: <token>" (a token left over, or one that cannot be an
// operand), "Filter expression nested too deeply" (more than
// MaxFilterNesting parentheses), "Field <name> not found." and the
// literal errors of ExpressionLiteral.
inline constexpr int MaxFilterNesting = 100;

class TFilterBooleanExpression;

// An operand: a field name, a number, a boolean constant or a text
// literal (Text keeps the token: a text literal its opening quote too).
class QLN_COMPONENTS_EXPORT TFilterFactor {
 public:
  enum TKind : uint8_t { fkFieldName, fkNumber, fkBoolean, fkString };
  TKind Kind = fkFieldName;
  std::u16string Text;
};

// One factor: a comparison (Left, with Operator and Right when there is
// one) or a sub-expression in parentheses, optionally negated.
class QLN_COMPONENTS_EXPORT TFilterBooleanFactor {
 public:
  TFilterBooleanFactor();
  ~TFilterBooleanFactor();
  bool Negated = false;
  std::unique_ptr<TFilterFactor> Left;
  std::unique_ptr<TFilterFactor> Right;
  std::u16string Operator;
  std::unique_ptr<TFilterBooleanExpression> SubExpression;
};

// Factors joined by "and" (Next: the rest of the term).
class QLN_COMPONENTS_EXPORT TFilterBooleanTerm {
 public:
  TFilterBooleanTerm();
  // Frees the chain one link after the other (a long chain of "and" needs
  // no deep recursion).
  ~TFilterBooleanTerm();
  std::unique_ptr<TFilterBooleanFactor> Factor;
  std::unique_ptr<TFilterBooleanTerm> Next;
};

// Terms joined by "or" (Next: the rest of the expression).
class QLN_COMPONENTS_EXPORT TFilterBooleanExpression {
 public:
  TFilterBooleanExpression();
  ~TFilterBooleanExpression();
  std::unique_ptr<TFilterBooleanTerm> Term;
  std::unique_ptr<TFilterBooleanExpression> Next;
};

class QLN_COMPONENTS_EXPORT TFilterParser {
 public:
  // Field names are checked, and literals converted, by fieldDefs.
  explicit TFilterParser(TQlnFieldDefs& fieldDefs);
  ~TFilterParser();
  // The condition of the engine's expression language for source; an empty
  // source gives an empty condition. Raises as above.
  std::u16string Parse(const std::u16string& source);
  // The tree of the last Parse (nullptr for an empty source).
  const TFilterBooleanExpression* Root() const { return root_.get(); }

 private:
  void NextToken();
  std::unique_ptr<TFilterBooleanExpression> Expression(int depth);
  std::unique_ptr<TFilterBooleanFactor> BooleanFactor(int depth);
  std::unique_ptr<TFilterFactor> Factor();
  bool IsWord(std::u16string_view word) const;
  std::u16string Translate(const TFilterBooleanExpression& expression) const;
  std::u16string Translate(const TFilterBooleanFactor& factor) const;
  std::u16string Operand(const TFilterFactor& factor, const TFilterFactor* other, bool compared) const;
  const TQlnFieldDef& FieldOf(const TFilterFactor& factor) const;

  TQlnFieldDefs& fieldDefs_;
  int position_ = 1;  // 1-based index of the next character of the source
  std::u16string source_;
  std::u16string token_;
  bool tokenIsName_ = false;  // token_ is a name token
  std::unique_ptr<TFilterBooleanExpression> root_;
};

// ===== The dataset base: record buffers, navigation, field data, editing =====

// Where the cursor of a dataset stands besides on a record.
enum class TOutOfTableState : uint8_t { ootNone, ootBOT, ootEOT };

// The filter kinds of a dataset: a condition, or keywords of a full-text
// index.
enum class TQlnFilterType : uint8_t { tftCondition, tftKeywords };

// The largest content a blob field holds: the engine reports a blob's
// length, its 2-byte header included, as a signed 32-bit number.
inline constexpr int64_t MaxBlobContentSize = INT32_MAX - 2;

// The abstract dataset component over one engine table cursor (a table
// handle): it runs the framework's record-buffer protocol over the cursor,
// moves field values between the framework's fields and the engine's
// record image through the engine's typed field calls, keeps bookmarks
// (record numbers), edits, posts and deletes records, and caches memo and
// blob contents per record buffer. A descendant supplies the cursor
// (CreateHandle); every engine call goes through QlnEngineCalls::Engine().
//
// Record buffer (zero-filled when allocated), in this order:
//   engine record   RecordSize bytes, the record image as QlnTableGetRecord
//                   delivers it (opaque: read and written only through
//                   QlnTableGetRecordField / QlnTableSetRecordField);
//   calculated part CalcFieldsSize bytes (per calculated or lookup field at
//                   its Offset a presence byte, then the value);
//   blob cache      8 bytes per blob field, in blob-field order (a field's
//                   Offset): a pointer to the slot that holds the cached
//                   content, its loaded and changed flags (null: nothing
//                   cached). Slots are freed with the buffer and whenever
//                   the cache is cleared;
//   record info     20 bytes, the last of the buffer:
//                     offset 0  int32  record number of the record
//                            4  uint8  bookmark flag (TBookmarkFlag)
//                            5  int32  bookmark: the record number at fetch
//                            9  uint8  deleted flag (another cursor deleted
//                                      the record)
//                           10  ...    unused
// A bookmark is the record number, 4 bytes, little-endian.
//
// Decisions this unit keeps:
// - Record numbers in buffers follow the engine's record-deleted
//   notification (Changed): a buffer of the deleted record is marked
//   deleted (editing and deleting it are refused with "This record has
//   been deleted"); one of the record that moved into its place takes the
//   deleted record's number as record number and as bookmark.
// - CompareBookmarks is negative when the first bookmark's record comes
//   first; BookmarkValid asks the engine whether the record still exists.
// - RecordCount under OnFilterRecord walks the records with a spare buffer
//   and puts the cursor and its before-first/after-last state back.
// - Constraints run where the framework checks them (before InternalPost
//   and InternalAddRecord), on the record copied into the engine first; a
//   condition that does not compile reports its position and its text.
// - Posting is all or nothing: the record, its memos and blobs are written
//   by the engine at the confirm, or not at all (a failure before the
//   confirm leaves the edit open in the dataset and nothing stored). Every
//   transfer call's answer is checked at once; a transfer a failure left
//   open ends when the edit is cancelled.
// - A byte column takes 0..255: a value beyond raises the framework's range
//   error instead of being cut.
// - A blob that links a file (odd header) reads the file only from inside
//   the database's directory (the directory of a directory database, the
//   one holding the container file of a single-file database), only a
//   regular file, and at most MaxBlobContentSize bytes; anything else
//   raises EDatabaseError naming the link.
class QLN_COMPONENTS_EXPORT TQlnDataSet : public data::TDataSet, public TQlnDataSetHooks {
  QLN_DATA_CLASS()
 public:
  explicit TQlnDataSet(data::TComponent* owner);
  // Closes the dataset.
  ~TQlnDataSet() override;

  // --- properties
  std::string DatabaseName() const override { return databaseName_; }
  // A trailing backslash is removed; the database found before is
  // forgotten. Refused while active.
  void SetDatabaseName(const std::string& value) override;
  // "4.0.9/" and the engine's version (VersionText); writing is ignored.
  std::string Version() const { return VersionText(); }
  void SetVersion(const std::string&) {}
  // Active read from a property stream takes effect when the stream is
  // done: the dataset opens then, after its database was read.
  void Loaded() override;
  TQlnFieldDefs& FieldDefsQln() { return *fieldDefsQln_; }
  // Notes whether the record is an edited one or a new one before the
  // BeforePost handler runs: a post that the handler cancelled names in its
  // error what it was doing.
  void Post() override;
  const std::string& WordFilter() const { return wordFilter_; }
  // See "filters" below.
  virtual void SetWordFilter(const std::string& value);
  TQlnProgressEvent OnProgress;
  TResolveLinkEvent OnResolveLink;

  // The dataset's database after CheckDatabaseOpen: found or made, and
  // connected. The dataset keeps it until its DatabaseName changes or the
  // database is destroyed.
  TQlnDatabase& Database();
  void Notification(data::TComponent* component, data::TOperation operation) override;
  // The table directory of the database named exactly DatabaseName, else
  // DatabaseName itself; a relative one expanded against the current
  // directory ("" stays "": a single-file database's tables).
  std::string GetDirectory();
  // Name when it is a root path; else the directory, a delimiter and Name
  // (Name alone when the directory is empty); ".dat" appended when the
  // result has no extension.
  std::string GetTablePath(const std::string& name);

  // --- TQlnDataSetHooks
  int16_t TableHandle() const override { return handle_; }
  bool Progress(uint8_t percentDone) override;
  // Follows a record deleted by any cursor of the table (see above). A
  // negative movedRecNo is an internal error and changes nothing.
  void Changed(int32_t deletedRecNo, int32_t movedRecNo) override;

  TOutOfTableState OutOfTableState() const { return outOfTable_; }
  virtual TQlnFilterType GetFilterType() const { return TQlnFilterType::tftCondition; }

  // --- field data
  [[nodiscard]] bool GetFieldData(data::TField& field, void* buffer) override;
  void SetFieldData(data::TField& field, const void* buffer) override;
  [[nodiscard]] bool GetFieldData(data::TField& field, void* buffer, bool nativeFormat) override;
  void SetFieldData(data::TField& field, const void* buffer, bool nativeFormat) override;
  // The ordinal of an enumeration value of the column fieldNo; raises
  // "Retrieving enumeration value <text>" on failure.
  int16_t GetEnumValue(int16_t fieldNo, const std::string& text);
  // Evaluates an expression of the engine's language on the current record
  // and answers its result text (at most 255 characters; numbers with two
  // decimals). The expression is the program's own and runs with its
  // rights: text a user typed belongs inside it as a quoted literal only.
  // A text that does not compile raises "Evaluating expression '<text>'".
  std::u16string CalcExpressionAsString(const std::u16string& expression);
  const data::TClassInfo* GetFieldClass(data::TFieldType type) override;

  // --- blobs
  std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField& field, data::TBlobStreamMode mode) override;
  // The cached content of a blob field in a buffer ("" when none).
  std::string GetBlobData(data::TField& field, data::TRecordBuffer buffer);
  void SetBlobData(data::TField& field, data::TRecordBuffer buffer, const std::string& value);
  // Reads the stored content of the blob field of the active record.
  void LoadBlob(data::TField& field, std::string& content);
  // The components' data type of the column fieldNo (dtUnknown for none).
  TQlnDataType ColumnType(int fieldNo) const;

  // --- navigation and state
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) override;
  bool BookmarkValid(const uint8_t* bookmark) override;
  bool IsSequenced() override;

  // --- link and relation fields
  //
  // A link field reads as the display text of the linked record; writing a
  // text looks it up in the linked table (which must be open in the
  // session) through its ".id" index: only a record whose key matches the
  // text exactly is linked; otherwise OnResolveLink is asked (Cancel
  // starting true, RecordId the nearest record's number) and, unless it
  // names a record, the link becomes null. No text (or an empty one) makes
  // the link null.
  //
  // A relation field reads as the texts of its links joined by "/". Writing
  // a text (pieces separated by "/") edits the record's links in the
  // relations list, which the post writes after the record is confirmed:
  // piece i replaces the i-th stored link, stored links beyond the last
  // piece are removed, pieces beyond the stored links are added. A piece
  // not found exactly asks OnResolveLink as for link fields; a piece
  // neither found nor resolved (or cancelled) ends the edit there, and the
  // stored links from its place on stay as they are. An empty text removes
  // every link of the record in that field; writing no value (Clear)
  // changes nothing. The list is dropped by any scroll, by Cancel and
  // after the post.
  //
  // When writing the links at post fails, the links already written are
  // taken back and EDatabaseError says that the record was saved and
  // whether its links were left unchanged or, when taking back failed too,
  // how many of them were changed.

  // The record id stored in the link field of the state buffer (0: none).
  // A field that is not a link field raises SNotALinkField.
  int32_t GetLinkData(data::TField& field);
  // Stores value as the link's record id (0 stores null).
  void SetLinkData(data::TField& field, int32_t value);
  // The stored links of the relation field for the record in buffer,
  // owned by the caller; nullptr when the record has no relation table.
  std::unique_ptr<TRelations> CreateRelations(data::TField& field, data::TRecordBuffer buffer);
  // Puts the cursor on the active record (a detail or another table asks).
  void UpdateCursorPosition() { UpdateCursorPos(); }

  // --- filters, locate, lookup, find and replace
  //
  // Filter (Windows-1252) and FilterW (UTF-16) are one filter text in the
  // language of TFilterParser; WordFilter holds keywords of a full-text
  // index (the table component's keyword filter). The engine marks the
  // records the filter lets through (the filter's flags: 1, 16 with
  // foCaseInsensitive, 32 unless foNoPartialCompare: a text ending in "*"
  // then matches the texts it begins) and, with Filtered, shows only
  // those; OnFilterRecord judges the records after the engine.
  // On an inactive dataset the setters only store; opening and Refresh
  // install the filter. On an active one each first posts a pending edit:
  // - SetFilterText / SetFilterW: a different text marks the filter stale
  //   and, with Filtered, installs it at once (a text that does not
  //   translate raises before anything changes); then the text is kept and,
  //   with Filtered, the dataset goes to its first record.
  // - SetWordFilter, SetFilterOptions: likewise.
  // - SetFiltered: on, installs a stale filter and switches the engine's
  //   filter on when there is a filter text or keywords; off, switches it
  //   off; then the first record (also when the value stays).
  // - SetOnFilterRecord: kept; the first record when filtered.
  void SetFilterText(const std::string& value) override;
  const std::u16string& FilterW() const { return filterW_; }
  virtual void SetFilterW(const std::u16string& value);
  void SetFiltered(bool value) override;
  void SetFilterOptions(uint8_t value) override;
  void SetOnFilterRecord(const data::TFilterRecordEvent& value) override;
  // The installed condition in the engine's language ("" for none).
  const std::u16string& EngineFilter() const { return engineFilter_; }

  // The first record, through the filter, whose key fields (";" between
  // names) hold the key values (one value, or an array with one per field):
  // the engine searches for "$Field = <literal>" joined by " and " ("not
  // $Field" for a null value), each literal written by ExpressionLiteral
  // for the field's type; a text key with loPartialKey is a key the text
  // begins with, with loCaseInsensitive compared without regard to case.
  // A key that is no value of its field raises EDatabaseError before the
  // engine is asked. Locate moves to the record (BeforeScroll and, when
  // found, AfterScroll); Lookup answers the values of resultFields (one, or
  // an array) of that record with its calculated fields, or null, and
  // stays where it is.
  [[nodiscard]] bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options) override;
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                      const std::string& resultFields) override;
  // FindFirst, FindLast, FindNext and FindPrior: with Filtered, the next
  // record the dataset shows; otherwise the next record of the filter's
  // marks when there is a filter text or keywords (Filtered or not), else
  // of the table; OnFilterRecord, when assigned, must accept it. Not found:
  // the dataset stays on its record.
  [[nodiscard]] bool FindRecord(bool restart, bool goForward) override;
  // Whether the active record meets condition, a condition of the engine's
  // language (the program's own text: what a user typed belongs inside it
  // only as ExpressionLiteral's literals). One that does not compile raises
  // "Evaluating condition '<condition>'".
  bool IsConditionValid(const std::u16string& condition);
  // Sets fieldNames (comma-separated) to expressions (comma-separated,
  // commas inside quotes kept; an empty piece ends the list) in every
  // record of the filter that meets condition (empty: every record); the
  // number of records changed. Condition and expressions are the program's
  // own (see IsConditionValid). Raises "Number of fields differs from
  // number of expressions", "Checking filter expression <condition>" (a
  // condition that does not compile), "Checking replacement expression
  // <list>" and "Replacing <list>", each before anything is changed but the
  // last; OnProgress reports and may stop it.
  int32_t Replace(const std::string& condition, const std::string& fieldNames, const std::string& expressions);

  // Exports the dataset's records into fileName in format through a batch
  // move of its own (export, tbmCopy, this dataset's OnProgress; delimited
  // text with commas, double quotes and a header line); the number of
  // records written. Raises what the batch move raises. Defined with the
  // batch move (QlnBatchMoveDataSets.cpp).
  int32_t SaveToFile(const std::string& fileName, TQlnTableFormat format);

 protected:
  // Installs filter (translated by TFilterParser; raising before the engine
  // is touched) with the flags of options: with Filtered the engine's
  // filter is switched off around the change and on again when there is a
  // filter text or keywords; the filter is then valid. The base has no
  // keywords of its own: a descendant with a full-text index overrides it
  // and calls SetKeywordFilter after the base.
  virtual void SetFilterData(const std::u16string& filter, const std::string& wordFilter, uint8_t options);
  // Marks the records whose full-text index, the relation column of this
  // dataset's table (relationHandle) that leads to the keyword table
  // (keywordRelationHandle, opened by the active dataset fullTextTable
  // under keywordTableName), meets wordFilter: refining the condition
  // filter's marks when filter is not empty. Raises "Keyword table must be
  // defined and active for keyword filtering." without an active
  // fullTextTable, "The full text table is not linked via a relation field
  // or its first column is not alphanumeric." when no relation column leads
  // there, and "Setting filter" for a failed search. The filter is then
  // valid.
  void SetKeywordFilter(TQlnDataSet* fullTextTable, int16_t relationHandle, int16_t keywordRelationHandle,
                        const std::string& keywordTableName, const std::u16string& filter,
                        const std::string& wordFilter);

 private:
  // The search of Locate and Lookup: true when found (syncCursor: the
  // cursor stands on the record).
  [[nodiscard]] bool LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options,
                                  bool syncCursor);
  // Switches the engine's filter on or off when it is not so yet.
  void ActivateEngineFilter(bool active);
  // Goes to the first record when the dataset is active and filtered.
  void FirstWhenFiltered();

  std::u16string filterW_;
  std::u16string engineFilter_;
  bool engineFilterActive_ = false;

 protected:
  // Makes the cursor and sets the table handle (SetTableHandle), or
  // raises; the base class cannot (an internal error).
  virtual void CreateHandle();
  void SetTableHandle(int16_t handle) { handle_ = handle; }
  // Deletes the cursor (handle 0) and lets the database close the tables
  // no cursor uses any more.
  void DestroyHandle();
  // Installs the filter in the engine (SetFilterData with FilterW,
  // WordFilter and FilterOptions); called with the filter marked stale on
  // open and on refresh, and before a search with a stale filter.
  virtual void UpdateFilter();
  bool FilterValid() const { return filterValid_; }
  void SetFilterValid(bool value) { filterValid_ = value; }

  // The record-buffer protocol.
  data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
  int GetRecordSize() override { return recordSize_; }
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(data::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(data::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(data::TRecordBuffer buffer, const uint8_t* data) override;
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override;
  void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag value) override;
  void InternalInitRecord(data::TRecordBuffer buffer) override;
  void InitRecord(data::TRecordBuffer buffer) override;
  void ClearCalcFields(data::TRecordBuffer buffer) override;
  void OpenCursor(bool infoQuery) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return handle_ > 0; }
  void InternalInitFieldDefs() override;
  void InternalHandleException() override {}
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  bool GetCurrentRecord(data::TRecordBuffer buffer) override;
  bool GetCanModify() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int value) override;
  bool EvaluateConstraint(const data::TCheckConstraint& constraint) override;
  // Empties the relations list, then BeforeScroll.
  void DoBeforeScroll() override;
  void SetOutOfTableState(TOutOfTableState value) { outOfTable_ = value; }

  // Fetching one record into a buffer (with doCheck a failure raises
  // "Fetching record").
  data::TGetResult InternalGetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck);
  // Fills a buffer from the cursor's record.
  void FetchRecord(data::TRecordBuffer buffer);

  // Raises an engine failure of this dataset's session.
  [[noreturn]] void EngineError(std::string_view context, int32_t code) const;
  [[noreturn]] void EngineErrorFmt(std::string_view format, data::TConstArgs args, int32_t code) const;

 private:
  friend class TQlnBlobStream;
  // A blob cache slot: the cached content, whether it was loaded, whether
  // a stream changed it (written at post).
  struct TBlobSlot {
    std::string content;
    bool loaded = false;
    bool changed = false;
  };

  // Record info of a buffer.
  int32_t BufferRecNo(data::TRecordBuffer buffer) const;
  void SetBufferRecNo(data::TRecordBuffer buffer, int32_t value) const;
  bool BufferDeleted(data::TRecordBuffer buffer) const;
  void SetBufferDeleted(data::TRecordBuffer buffer, bool value) const;
  // The blob cache slot of a blob field in a buffer (made when make is
  // set, else null when there is none).
  TBlobSlot* BlobSlot(data::TRecordBuffer buffer, const data::TField& field, bool make);
  void ClearBlobCache(data::TRecordBuffer buffer);
  // Writes the changed memos and blobs of the active buffer into the
  // engine's open record.
  void WriteBlobs();
  // The buffer field values go to and come from in the current state.
  data::TRecordBuffer StateBuffer();
  // Reads the stored content of the blob field of the record in buffer.
  void LoadBlobOf(data::TRecordBuffer buffer, data::TField& field, std::string& content);
  // The directory linked blob files must lie in.
  std::string BlobLinkDirectory();
  // Clears the framework's modified mark of the blob fields.
  void ResetBlobModified();
  // Refuses to edit or delete a buffer of a record another cursor deleted.
  void CheckNotDeleted(data::TRecordBuffer buffer) const;
  // Moves the cursor back to where a cancelled insert stood.
  void ReturnFromInsert(data::TRecordBuffer buffer);
  int16_t Session() const;

  std::unique_ptr<TQlnFieldDefs> fieldDefsQln_;
  std::vector<data::TRecordBuffer> allocated_;
  std::vector<TQlnDataType> columnTypes_;
  bool blobCacheOn_ = true;
  int recordSize_ = 0;
  int blobCacheOffset_ = 0;
  int recordInfoOffset_ = 0;
  int bufferSize_ = 0;
  std::string wordFilter_;
  bool streamedActive_ = false;
  int16_t handle_ = 0;
  std::string databaseName_;
  TQlnDatabase* database_ = nullptr;
  TOutOfTableState outOfTable_ = TOutOfTableState::ootNone;
  bool filterValid_ = false;
  // The engine has an append of this dataset open (InternalInsert).
  bool appendOpen_ = false;
  // The post under way writes an edited record (else it appends).
  bool postingEdit_ = false;

  // --- link and relation fields (QlnDataSetLinks.cpp)
  std::string ReadLinkText(data::TField& field, data::TRecordBuffer record);
  std::string ReadRelationText(data::TField& field, data::TRecordBuffer record);
  void WriteLink(data::TField& field, data::TRecordBuffer record, const char* text);
  void WriteRelation(data::TField& field, const std::string& text);
  // The relation handle of the table a link or relation field names, or
  // raises SLinkTableMustBeOpen.
  int16_t LinkedRelation(data::TField& field);
  // Looks text up in the linked table through the cursor: the record id to
  // link, 0 when none was found or resolved.
  int32_t ResolveLink(int16_t cursor, data::TField& field, const std::string& text);
  // Writes the relations list for the record just confirmed (recordId).
  void WriteRelations(int32_t recordId);
  void ClearRelations() { relations_.clear(); }
  // Position FieldNo - 1: the relation edits of that field (null: none).
  std::vector<std::unique_ptr<TRelations>> relations_;
};

// A 64-bit integer field whose variant assignment converts to 64 bits.
class QLN_COMPONENTS_EXPORT TQlnLargeIntField : public data::TLargeintField {
  QLN_DATA_CLASS()
 public:
  explicit TQlnLargeIntField(data::TComponent* owner) : TLargeintField(owner) {}

 protected:
  void SetVarValue(const rtl::Variant& value) override;
};

// The field class of blob and wide-memo columns: a wide memo reads and
// writes UTF-16 text (two bytes per character), a blob bytes.
class QLN_COMPONENTS_EXPORT TQlnBlobField : public data::TBlobField {
  QLN_DATA_CLASS()
 public:
  explicit TQlnBlobField(data::TComponent* owner) : TBlobField(owner) {}
  // A wide-string variant for a wide-memo column, else a string variant.
  rtl::Variant AsVariant() const override;
  // The whole content as UTF-16: (size + 1) div 2 characters.
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;

 protected:
  // A wide-string variant goes through SetAsWideString.
  void SetVarValue(const rtl::Variant& value) override;

 private:
  bool WideMemo() const;
};

// A stream on the cached content of a blob field in the buffer of the
// dataset's state when it was made: without a buffer it stays closed
// (reads and writes do nothing, size 0). Read mode loads the content once
// (LoadBlob); write mode starts from an empty content, read-write from the
// stored one (so appends and patches work); both need the edit or insert
// state and a writable field. The first change (opening in write mode, or
// the first write or resize) marks the field modified and the cache slot
// changed and tells the framework (then, not when the stream goes: a
// destructor cannot pass on what a change handler raises); a read-write
// stream that wrote nothing leaves the blob as it was. The changed slots
// are written when the record is posted.
class QLN_COMPONENTS_EXPORT TQlnBlobStream : public rtl::TStream {
 public:
  TQlnBlobStream(TQlnDataSet& dataSet, data::TBlobField& field, data::TBlobStreamMode mode);
  ~TQlnBlobStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  int64_t Size() override;
  // Cuts or extends (with zeros) the content.
  void SetSize(int64_t size) override;

 private:
  std::string* Content();
  // The first change: the cache slot is marked changed, the field
  // modified, and the framework told.
  void MarkChanged();

  TQlnDataSet& dataSet_;
  data::TBlobField& field_;
  data::TBlobStreamMode mode_;
  data::TRecordBuffer buffer_ = nullptr;
  bool opened_ = false;
  int32_t position_ = 0;
  bool changed_ = false;
};

// ===== String fields and the table component =====

// The field class of text fields (string, enumeration, link and relation
// columns): AsInteger of a link field is its record id (GetLinkData /
// SetLinkData), of any other field the text's number.
class QLN_COMPONENTS_EXPORT TQlnStringField : public data::TStringField {
  QLN_DATA_CLASS()
 public:
  explicit TQlnStringField(data::TComponent* owner) : TStringField(owner) {}
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;

 private:
  bool IsLink() const;
};

// The index-file form of an index name: "" stays; a name whose extension
// is ".IND", ".ID", ".INR" or ".IN1" to ".IN9" (any case) stays; a name
// ending in "." gets "ind", any other ".ind" (Orders -> Orders.ind,
// Orders.IN0 -> Orders.IN0.ind).
QLN_COMPONENTS_EXPORT std::string IndexFileName(const std::string& name);

// The master's fields of a link description "Detail[parts]=Master[parts]"
// (QlnRltnGetMasterLink): every part of the master's list, without a "$"
// in front and without the ":length" of a string part, joined by ";".
QLN_COMPONENTS_EXPORT std::string AutomaticLinkFields(std::string_view link);

// The link of a detail table to its master; Automatic when its field
// names come from the table's own link to the master, not MasterFields.
class QLN_COMPONENTS_EXPORT TQlnMasterDataLink : public data::TMasterDataLink {
 public:
  explicit TQlnMasterDataLink(data::TDataSet* detail) : TMasterDataLink(detail) {}
  bool Automatic() const { return automatic_; }
  void SetAutomatic(bool value) { automatic_ = value; }

 private:
  bool automatic_ = false;
};

// The dataset over one table of a database: a table cursor over all its
// records, or over the records that belong to the master's current record
// (MasterSource): with a table master the engine links the cursors (the
// fields MasterFields / DetailFields, or the table's own link to the
// master when MasterFields is empty); with any other master the cursor
// marks the records whose DetailFields equal the master's MasterFields
// values, every value quoted as a literal of the expression language. It
// keeps the active index (IndexName, in index-file form), the index
// definitions and the key search.
//
// TableName stays inside the database: a name with a drive, an absolute
// one or one with a ".." step is refused (STableOutsideDatabase). A table
// that cannot be opened for writing is opened read-only when neither the
// table nor the database asked for read-only. GetExists asks the database
// (a single-file database's tables are inside its container).
// The lock kinds of TQlnTable::LockTable (the engine's lock modes 1 and 2).
enum class TQlnLockType : uint8_t { tltWriteLock, tltTotalLock };

class QLN_COMPONENTS_EXPORT TQlnTable : public TQlnDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TQlnTable(data::TComponent* owner);
  ~TQlnTable() override;

  // --- properties
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& value);
  int32_t Key() const { return key_; }
  void SetKey(int32_t value) { key_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Exclusive() const { return exclusive_; }
  // Refused while active.
  void SetExclusive(bool value);
  const std::string& IndexName() const { return indexName_; }
  // Stores the index-file form; on an open table applies the index and
  // goes to the first record.
  void SetIndexName(const std::string& value);
  void SetIndexDefs(const data::TIndexDefs& value);
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  TQlnTable* FullTextTable() const { return fullTextTable_; }
  // Not owned: the reference is dropped when that table is freed.
  void SetFullTextTable(TQlnTable* value);
  data::TDataSource* MasterSource() const { return masterSource_; }
  // Refuses a circular link (SCircularDataLink).
  void SetMasterSource(data::TDataSource* value);
  // The stored value while closed; while open "" for an automatic link,
  // else the link's field names.
  std::string MasterFields() const;
  void SetMasterFields(const std::string& value);
  const std::string& DetailFields() const { return detailFields_; }
  void SetDetailFields(const std::string& value);
  const std::string& LangDriver() const { return langDriver_; }
  void SetLangDriver(const std::string& value) { langDriver_ = value; }
  int32_t TableLevel() const { return tableLevel_; }
  // 1 to 3, else SInvalidTableLevel.
  void SetTableLevel(int32_t value);
  TQlnFlushMode FlushMode() const { return flushMode_; }
  void SetFlushMode(TQlnFlushMode value) { flushMode_ = value; }
  TQlnFilterType FilterType() const { return filterType_; }
  void SetFilterType(TQlnFilterType value) { filterType_ = value; }
  TQlnMasterDataLink& MasterLink() { return *masterLink_; }
  int16_t RelationHandle() const { return relationHandle_; }

  // The full file name: GetTablePath(TableName).
  std::string GetTableFileName() { return GetTablePath(tableName_); }
  // Opens the table's relation (and the tables it links to).
  void CheckRelationOpen();
  // The users of the table (active dataset).
  void GetUsage(TQlnTableUsage& usage);
  // Active, or TableName names a table of the database.
  bool GetExists();

  // --- key search
  void SetKey();
  void EditKey();
  [[nodiscard]] bool GotoKey();
  void GotoNearest();
  [[nodiscard]] bool FindKey(const std::vector<rtl::Variant>& values);
  void FindNearest(const std::vector<rtl::Variant>& values);
  void GotoCurrent(TQlnTable& table);
  // The field of the active index at position index.
  data::TField* GetIndexField(int index);

  // The link condition of a detail over a table master:
  // "_<detail table>[<detail fields>]=_<master table>[<master fields>]"
  // (file-name parts without extension, ";" in the lists as ","; the detail
  // fields are MasterFields when DetailFields is empty); "" without
  // MasterFields.
  std::string CalcEquateJoin();
  // The marking condition of a detail over any other master: per pair of
  // MasterFields / DetailFields "<detail field> = <master's value>" joined
  // by " and "; the value a literal that reads back as the same value.
  // A field of another type raises SCannotLink.
  std::u16string DetailCondition();

  // --- table maintenance (QlnTableMaintenance.cpp)
  //
  // Every engine failure raises EQuillonError with the operation's context
  // ("Creating table "<file>"", ...); the component's own checks raise
  // EDatabaseError before the engine is called. Passwords go to the engine
  // in upper case. Table and index names stay inside the database
  // (STableOutsideDatabase, SIndexOutsideDatabase).
  //
  // Closed: creates the table file from FieldDefsQln, then the indexes of
  // IndexDefs whose name has no extension or ".ind" (any case); when an
  // index fails, the new table is closed and deleted again and the index's
  // failure raised.
  void CreateTable();
  // Active: restructures the table to FieldDefsQln, then closes and opens
  // the dataset again and refreshes it.
  void AlterTable();
  // Closed: deletes the table with its files.
  void DeleteTable();
  // Deletes every record (a closed table is opened for it and closed
  // again); the dataset then shows the first record.
  void EmptyTable();
  // Closed: renames the table's files in their directory (a new name with
  // a directory part raises SCannotMove; no extension: ".dat") and takes
  // the new TableName.
  void RenameTable(const std::string& newTableName);
  // Creates index name over fields (";" or "," between them; with
  // ixExpression fields is the key expression) under IndexFileName(name);
  // descFields (a part of fields) sort descending. A closed table is
  // opened for it and closed again, also after a failure.
  void AddIndex(const std::string& name, const std::string& fields, uint32_t options,
                const std::string& descFields = std::string());
  void DeleteIndex(const std::string& name);
  // The columns of index name as AddIndex takes them, joined by ";": each
  // as its name, or as "<name>:<length>" when the index holds only the
  // first length characters of a string column ("" for an expression
  // index). IndexDefs cannot tell such a prefix from the whole column.
  std::string IndexFieldsWithLengths(const std::string& name);
  // Active: rebuilds index name (empty: every index).
  void UpdateIndex(const std::string& name);
  // Active: takes or gives back a lock of the table at once (no waiting);
  // a lock another session holds raises "Locking table <TableName>".
  void LockTable(TQlnLockType lockType);
  void UnlockTable(TQlnLockType lockType);
  // Active: builds the full-text index of relation field relationField
  // over fields (comma text; "$" put in front of each name without one).
  // Without the relation field, first makes the keyword table
  // "<TableName>_Keywords" (".dat" kept at the end) and the relation field
  // to it. FullTextTable, when assigned and active, is the keyword table;
  // otherwise a table component of its own opens the keyword table for the
  // build. When the build fails, what this call made is taken back, or the
  // message says what was left.
  void AddFulltextIndex(const std::string& fields, const std::string& relationField,
                        const std::string& stopWordFile, int32_t maxFrequency);
  // Active, FullTextTable assigned and active (else
  // SFullTextTableNotAssigned): defines and builds the index.
  void UpdateFulltextIndex(const std::string& fields, const std::string& relationField,
                           const std::string& stopWordFile, int32_t maxFrequency);
  // Active: builds the stored index of relationField again.
  void UpdateFulltextIndex(const std::string& relationField);
  // Active: removes the relation field (AlterTable), then deletes its
  // keyword table (the field's Specification).
  void DeleteFulltextIndex(const std::string& relationField);

  // Moves the records of source into this table through a batch move of
  // its own (import, mode, this table's OnProgress); the number of records
  // moved. Raises what the batch move raises. Defined with the batch move
  // (QlnBatchMoveDataSets.cpp).
  int32_t BatchMove(data::TDataSet* source, TQlnBatchMode mode);

  // From a TQlnTable: DatabaseName, TableName, Exclusive, ReadOnly.
  void Assign(const data::TPersistent* source) override;
  // A definition changed by the user: StoreDefs := true (not while the
  // table reads its definitions from the file when it opens).
  void DefChanged(data::TPersistent* sender) override;
  data::TDataSource* GetDataSource() const override { return masterLink_->DataSource(); }
  void UpdateIndexDefs() override;
  void Notification(data::TComponent* component, data::TOperation operation) override;

 protected:
  void CreateHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  // The condition filter, then, with WordFilter, the keywords through the
  // full-text index that leads to FullTextTable (which must be active).
  void SetFilterData(const std::u16string& filter, const std::string& wordFilter, uint8_t options) override;

 private:
  void ApplyIndex();
  // Creates one index on the open relation (see AddIndex).
  void DoAddIndex(const std::string& name, const std::string& fields, uint32_t options,
                  const std::string& descFields);
  // Refuses an empty table name and one that leads out of the database.
  void CheckTableName() const;
  // Closes the relation of this table in the session.
  void CloseRelation();
  // Fills the definition and builds the index through keywords.
  void BuildFulltextIndex(TQlnTable& keywords, const std::string& fields, const std::string& relationField,
                          const std::string& stopWordFile, int32_t maxFrequency);
  // Fills the key buffer: the i-th value goes to GetIndexField(i).
  void SetKeyValues(const std::vector<rtl::Variant>& values);
  void MasterSourceChanged();
  void MasterChanged();
  void MasterDisabled();
  // Recreates the cursor (the master moved or went).
  void RecreateHandle();

  std::string tableName_;
  int32_t key_ = 0;
  std::string password_;
  int16_t relationHandle_ = 0;
  bool readOnly_ = false;
  bool exclusive_ = false;
  std::string indexName_;
  bool storeDefs_ = false;
  // The table is filling its definitions from the file: DefChanged leaves
  // StoreDefs alone.
  bool readingDefs_ = false;
  TQlnTable* fullTextTable_ = nullptr;
  std::unique_ptr<TQlnMasterDataLink> masterLink_;
  data::TDataSource* masterSource_ = nullptr;
  // The cursor is a detail: it keeps to the master's records in the order
  // it was made with.
  bool detailCursor_ = false;
  std::string masterFields_;
  std::string detailFields_;
  std::string langDriver_;
  int32_t tableLevel_ = 3;
  TQlnFlushMode flushMode_ = TQlnFlushMode::tfmDefault;
  TQlnFilterType filterType_ = TQlnFilterType::tftCondition;
};

}  // namespace QlnDataSet
