// An in-memory implementation of the framework's table and query components
// (TMemoryTable, TMemoryQuery), for the tests that need such a dataset
// without an engine (the framework's, the import wizards'). It keeps its
// rows in a process-wide store of tables (TMemoryStore) found by database
// name and table name without regard to case: two table components with the same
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
#include "platform/data/DbTables.h"

namespace data {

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
