// The table component: the dataset over one table of a database, its
// master-detail link, key search and table maintenance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QlnBatchMoveTypes.h"
#include "QlnComponentsExport.h"
#include "QlnDataSet.h"
#include "QlnDatabase.h"
#include "platform/data/DataSet.h"

namespace QlnDataSet {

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
// table nor the database asked for read-only. GetExists tests the table's
// file in a directory database (without connecting it) and asks a
// single-file database's list (its tables are inside its container).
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
  // Active, or TableName names a table of the database: its file exists
  // (a directory database), or the database lists it (a single-file one).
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
  // MasterFields / DetailFields (MasterFields when empty) "<detail field> =
  // <master's value>" joined by " and "; the value a literal of the master
  // field's type, or with columnsOf of the type of that cursor's detail
  // column, as a link takes it, that reads back as the same value. A field
  // of another type raises SCannotLink.
  std::u16string DetailCondition(int16_t columnsOf = 0);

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
  // Who has the file IndexFileName(name) in the table's directory or
  // single-file database, where the index files of all its tables lie side
  // by side: Free (also a file no table lists, as a failed build may
  // leave), Own (an index of this table), OtherTable (another table lists
  // it, or one that cannot be read may; owner, when given, gets that
  // table's file name) or Invalid (no plain file name). The table's
  // relation is opened for the question.
  enum class TIndexFileUse { Free, Own, OtherTable, Invalid };
  TIndexFileUse IndexFileUse(const std::string& name, std::string* owner = nullptr);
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
  // After an index was added or deleted: the definitions are read from the
  // table again, at once while it is open.
  void IndexDefsChanged();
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
  // Whether this detail of master follows it by a range: its link fields,
  // whole numbers or texts on both sides, pair by pair the first parts
  // (in either direction) of the detail's index in their order.
  bool RangeLinkable(TQlnTable& master);
  // A cursor on the index, its range at the master's value: 0 when the
  // engine refuses either (the caller links by the engine then).
  int16_t CreateRangeCursor();
  // Moves the range of cursor handle to the master's current values: false
  // when the master shows no value to follow (the cursor is then made
  // again, linked by the engine) or the engine refused. Values equal to
  // those the range was last moved to leave the range as it is.
  bool MoveLinkRange(int16_t handle);
  // Restricts cursor handle to the records that meet
  // DetailCondition(columnsOf) (QlnTableMark with mode), sorted by the index
  // definition order unless it is empty; a failure frees the cursor and
  // raises SOpeningDetailTable.
  void ShowMarkedDetails(int16_t handle, int16_t mode, const std::string& order, int16_t columnsOf);
  // The link a range was made for: the field lists and the index.
  std::string RangeLinkFields() const;
  // The master's current values of the link's fields, none for a null.
  std::vector<std::optional<std::string>> MasterLinkValues() const;
  // Recreates the cursor (the master moved or went).
  void RecreateHandle();

  std::string tableName_;
  int32_t key_ = 0;
  std::string password_;
  int16_t relationHandle_ = 0;
  bool readOnly_ = false;
  bool exclusive_ = false;
  std::string indexName_;
  // The field list of the active index as GetIndexField last took it apart.
  std::string indexFieldsText_;
  std::vector<std::string> indexFieldNames_;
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
  // The detail's cursor keeps its index and follows the master by moving
  // its range.
  bool rangeLink_ = false;
  std::string rangeLinkFields_;
  // The master's fields a range follows, and for each the size of the
  // detail's text column its value bounds; 0 for a whole-number field.
  struct TRangeLinkPart {
    std::string MasterField;
    int32_t TextSize = 0;
  };
  std::vector<TRangeLinkPart> rangeLinkParts_;
  // The master's values the cursor's range was last moved to, as handed to
  // the engine; empty when not known (a new cursor, a refused move).
  std::vector<std::string> rangeValues_;
  // The master's link values the detail's cursor was made for: a master
  // taken into its edit with them leaves the cursor as it is.
  std::vector<std::optional<std::string>> linkedValues_;
  std::string masterFields_;
  std::string detailFields_;
  std::string langDriver_;
  int32_t tableLevel_ = 3;
  TQlnFlushMode flushMode_ = TQlnFlushMode::tfmDefault;
  TQlnFilterType filterType_ = TQlnFilterType::tftCondition;
};

}  // namespace QlnDataSet
