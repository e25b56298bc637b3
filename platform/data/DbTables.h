// The framework's own table and query components, as the component
// library's data-access layer has them over its database engine: TTable
// (the rows of one table, named by DatabaseName and TableName) and TQuery
// (the result of an SQL text with parameters). Both are abstract: the
// record-buffer protocol is left to a descendant that knows where the rows
// live. Programs that move from these components to the Quillon ones (the
// design-time import wizards) read them only through the properties and
// operations declared here.
//
// The in-memory implementation (TMemoryTable, TMemoryQuery) keeps its rows
// in a process-wide store of tables (TMemoryStore) found by database name
// and table name without regard to case: two table components with the same
// DatabaseName and TableName see the same rows, field and index
// definitions. It is read-only through the dataset (CanModify is false):
// rows are put in through the store. Filter texts are kept but not applied
// (there is no expression language here); OnFilterRecord filters as in any
// dataset. A memory query answers only the text "SELECT * FROM <table>"
// (any case, blanks and line breaks between the words, an optional ";"),
// the rows of that table of its DatabaseName; its parameters are kept, not
// used.
//
// Both components are made through their class descriptions (registered,
// with NewComponent): a program that holds one can make a second of the
// same class with ClassType().NewComponent(owner).
//
// Record buffer of the in-memory components (raw memory, nothing with a
// destructor): the row's index in the store table (32-bit signed, the
// bookmark, 4 bytes), the bookmark flag (1 byte), then the calculated part
// (CalcFieldsSize bytes: per calculated or lookup field at its Offset a
// presence byte and the value). Data field values are not copied into the
// buffer: GetFieldData converts the stored value into the field's layout
// (Fields.h) when it is read.
//
// Like the rest of the framework, the store is used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlVariant.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Params.h"

namespace data {

// --- the abstract components

// A dataset of a named database (the component library's database alias or
// directory).
class TDBDataSet : public TDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TDBDataSet(TComponent* owner);

  const std::string& DatabaseName() const { return databaseName_; }
  // Refused on an open dataset (SDataSetOpen).
  void SetDatabaseName(const std::string& value);
  // The published Active: while the component is being loaded from a
  // stream the open waits for Loaded.
  void SetStreamedActive(bool value);
  void Loaded() override;

 private:
  std::string databaseName_;
  bool streamedActive_ = false;
};

class TTable : public TDBDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TTable(TComponent* owner);

  const std::string& TableName() const { return tableName_; }
  // Refused on an open table (SDataSetOpen); the definitions are out of
  // date afterwards.
  void SetTableName(const std::string& value);
  // The names of the table's indexes, in the order of its index
  // definitions, which are read again first (IndexDefs().Update()).
  void GetIndexNames(TStrings& list);

 private:
  std::string tableName_;
};

class TQuery : public TDBDataSet {
  QLN_DATA_CLASS()
 public:
  // ParamCheck true; RequestLive and UniDirectional false.
  explicit TQuery(TComponent* owner);
  ~TQuery() override;

  // The statement lines. A change closes the query and, with ParamCheck,
  // makes Params again from the text (":name"), keeping the values of the
  // parameters that keep their name.
  TStringList& SQL() { return *sql_; }
  const TStringList& SQL() const { return *sql_; }
  void SetSQL(const TStrings& value) { sql_->Assign(value); }
  TParams& Params() { return *params_; }
  const TParams& Params() const { return *params_; }
  // Copies every parameter of value (the list becomes value's).
  void SetParams(const TParams& value) { params_->Assign(&value); }
  TParam* ParamByName(std::string_view name) const { return params_->ParamByName(name); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value) { requestLive_ = value; }
  bool UniDirectional() const { return uniDirectional_; }
  void SetUniDirectional(bool value) { uniDirectional_ = value; }
  // The master's data source (not owned; dropped when it is freed).
  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* value);
  TDataSource* GetDataSource() const override { return dataSource_; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void QueryChanged();

  std::unique_ptr<TStringList> sql_;
  std::unique_ptr<TParams> params_;
  TDataSource* dataSource_ = nullptr;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  bool uniDirectional_ = false;
};

// --- the in-memory store

struct TMemoryFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
};

// As the framework's index definitions have them: with ixExpression the
// key is Expression, otherwise Fields (";" between names) with DescFields
// (a part of them) sorting descending.
struct TMemoryIndexDef {
  std::string Name;
  std::string Fields;
  uint32_t Options = 0;
  std::string DescFields;
  std::string Expression;
};

// One table of the store: its definitions and rows (one value per field
// definition; null or unassigned: no value).
struct TMemoryTableData {
  std::vector<TMemoryFieldDef> FieldDefs;
  std::vector<TMemoryIndexDef> IndexDefs;
  std::vector<std::vector<rtl::Variant>> Rows;

  // Appends a row; a row with another number of values than there are
  // field definitions raises EDatabaseError.
  void AddRow(std::vector<rtl::Variant> values);
};

class TMemoryStore {
 public:
  // Makes the table (an existing one of that name is replaced) and answers
  // it; the reference stays valid until the table is dropped.
  static TMemoryTableData& CreateTable(const std::string& databaseName, const std::string& tableName,
                                       std::vector<TMemoryFieldDef> fieldDefs);
  // nullptr when the store has no such table.
  static TMemoryTableData* FindTable(std::string_view databaseName, std::string_view tableName);
  // Raises EDatabaseError "Table '<table>' not found in database '<database>'".
  static TMemoryTableData& GetTable(std::string_view databaseName, std::string_view tableName);
  static void DropTable(std::string_view databaseName, std::string_view tableName);
  // Drops every table.
  static void Clear();
};

// --- the in-memory components

// The read-only cursor over the rows of a store table, on top of a table or
// query component (Base); the component says which table (Rows).
template <class Base>
class TMemoryCursor : public Base {
 public:
  explicit TMemoryCursor(TComponent* owner) : Base(owner) {}

  [[nodiscard]] bool GetFieldData(TField& field, void* buffer) override;
  // Calculated and lookup fields only (in their states); the rows are
  // read-only.
  void SetFieldData(TField& field, const void* buffer) override;
  // Blob and memo fields: a stream over the stored bytes (read only).
  std::unique_ptr<rtl::TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

 protected:
  // The store table the component reads; raises EDatabaseError when there
  // is none.
  virtual TMemoryTableData& Rows() = 0;

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() override { return kRecordSize; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = RowCount(); }
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return data_ != nullptr; }
  // The store table's field definitions.
  void InternalInitFieldDefs() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  bool GetCanModify() override { return false; }
  int GetRecordCount() override { return RowCount(); }
  int GetRecNo() override;
  void SetRecNo(int value) override;

  static constexpr int kRecordSize = 5;
  // The rows at the open (0 while closed).
  int RowCount() const;
  // The row of a buffer.
  static int32_t RowIndex(TRecordBuffer buffer);

 private:
  TMemoryTableData* data_ = nullptr;
  int position_ = -1;
};

extern template class TMemoryCursor<TTable>;
extern template class TMemoryCursor<TQuery>;

// A TTable over the store table DatabaseName / TableName; its index
// definitions are that table's.
class TMemoryTable : public TMemoryCursor<TTable> {
  QLN_DATA_CLASS()
 public:
  explicit TMemoryTable(TComponent* owner);
  ~TMemoryTable() override;
  void UpdateIndexDefs() override;

 protected:
  TMemoryTableData& Rows() override;
};

// A TQuery over "SELECT * FROM <table>" of the store (see above); another
// text raises EDatabaseError on open.
class TMemoryQuery : public TMemoryCursor<TQuery> {
  QLN_DATA_CLASS()
 public:
  explicit TMemoryQuery(TComponent* owner);
  ~TMemoryQuery() override;

 protected:
  TMemoryTableData& Rows() override;
};

// The table name of a text "SELECT * FROM <table>" (see above); empty for
// any other text.
std::string MemoryQueryTableName(std::string_view sql);

}  // namespace data
