/*
 * Holds tables of variant rows in one process-wide map and lets table and query components walk
 * them through a shared cursor template. Opening a component asks its Rows() for the store table,
 * loads the field definitions and keeps a bare pointer to that table. From then on GetRecord moves
 * a row position and writes only the row's index into the record buffer, and GetFieldData and
 * CreateBlobStream go from that index back to the stored value and convert it through a TParam.
 * Since the cursor does not own the table, close it before the table is replaced, dropped or
 * cleared.
 */
#include "MemoryTables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/RtlStreams.h"
#include "platform/data/DbConsts.h"

namespace data {

namespace {

std::string Upper(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

using StoreKey = std::pair<std::string, std::string>;

// Being a function-local static, the map is built on first use, so it can also be reached during
// static initialisation. The unique_ptr keeps a table at one address while other tables come and
// go.
std::map<StoreKey, std::unique_ptr<TMemoryTableData>>& Store() {
  static std::map<StoreKey, std::unique_ptr<TMemoryTableData>> store;
  return store;
}

// Both parts are folded to upper case, so ("Main", "Parts") and ("MAIN", "parts") meet in one
// entry. Every access by name has to build its key here.
StoreKey KeyOf(std::string_view databaseName, std::string_view tableName) {
  return {Upper(databaseName), Upper(tableName)};
}

bool HasValue(const rtl::Variant& value) { return !VarIsEmpty(value) && !VarIsNull(value); }

// The next word of a text (letters, digits, "_", "*" or any other single
// character), blanks and line breaks before it skipped.
std::string_view NextWord(std::string_view& text) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  // A word runs to the next blank or ";", so "Parts;" gives "Parts" and then ";", while "a,b"
  // stays one word.
  size_t end = start;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ';') ++end;
  // A ";" stops the loop above at once; taking it as a word of its own keeps the scan moving. An
  // empty word therefore means the end of the text.
  if (end == start && end < text.size()) ++end;
  std::string_view word = text.substr(start, end - start);
  // The caller's view is shortened in place, so successive calls walk through the text.
  text.remove_prefix(end);
  return word;
}

}  // namespace

// --- the store

void TMemoryTableData::AddRow(std::vector<rtl::Variant> values) {
  // Checked before anything is stored, so a rejected row leaves the table as it was.
  if (values.size() != FieldDefs.size())
    DatabaseError("A row of " + std::to_string(values.size()) + " values does not fit a table of " +
                  std::to_string(FieldDefs.size()) + " fields");
  Rows.push_back(std::move(values));
}

TMemoryTableData& TMemoryStore::CreateTable(const std::string& databaseName, const std::string& tableName,
                                            std::vector<TMemoryFieldDef> fieldDefs) {
  auto data = std::make_unique<TMemoryTableData>();
  data->FieldDefs = std::move(fieldDefs);
  auto& slot = Store()[KeyOf(databaseName, tableName)];
  // Assigning destroys a former table of that name, and with it every reference or pointer to its
  // data.
  slot = std::move(data);
  return *slot;
}

TMemoryTableData* TMemoryStore::FindTable(std::string_view databaseName, std::string_view tableName) {
  auto it = Store().find(KeyOf(databaseName, tableName));
  return it == Store().end() ? nullptr : it->second.get();
}

TMemoryTableData& TMemoryStore::GetTable(std::string_view databaseName, std::string_view tableName) {
  TMemoryTableData* data = FindTable(databaseName, tableName);
  // DatabaseError raises, so the dereference below is reached only with a table.
  if (data == nullptr)
    DatabaseError("Table '" + std::string(tableName) + "' not found in database '" + std::string(databaseName) + "'");
  return *data;
}

void TMemoryStore::DropTable(std::string_view databaseName, std::string_view tableName) {
  Store().erase(KeyOf(databaseName, tableName));
}

void TMemoryStore::Clear() { Store().clear(); }

std::string MemoryQueryTableName(std::string_view sql) {
  std::string_view rest = sql;
  // The || operands run left to right and each call consumes one word, so their order is the
  // grammar. The blanks are required: "SELECT*FROM" is read as one word and refused.
  if (Upper(NextWord(rest)) != "SELECT" || NextWord(rest) != "*" || Upper(NextWord(rest)) != "FROM") return {};
  std::string table(NextWord(rest));
  if (table.empty() || table == ";") return {};
  std::string_view tail = NextWord(rest);
  if (tail == ";") tail = NextWord(rest);
  // Anything after the optional ";" refuses the text. "select * from Parts ;" gives "Parts" with
  // its case kept, whereas "SELECT * FROM Parts WHERE" leaves "WHERE" as the tail and gives an
  // empty result.
  return tail.empty() ? table : std::string();
}

// --- the cursor

template <class Base>
int TMemoryCursor<Base>::RowCount() const {
  // Counted afresh at each call, so rows added through the store while the cursor is open are
  // included.
  return data_ != nullptr ? static_cast<int>(data_->Rows.size()) : 0;
}

template <class Base>
int32_t TMemoryCursor<Base>::RowIndex(TRecordBuffer buffer) {
  int32_t index;
  std::memcpy(&index, buffer, 4);
  return index;
}

template <class Base>
TRecordBuffer TMemoryCursor<Base>::AllocRecordBuffer() {
  // Zeroed memory makes each presence byte of the calculated part start as "no value". With 12
  // bytes of calculated fields the buffer takes 5 + 12 = 17 bytes. It comes from calloc, so it
  // must go back through free.
  auto* buffer = static_cast<TRecordBuffer>(std::calloc(static_cast<size_t>(kRecordSize + this->CalcFieldsSize()), 1));
  if (buffer == nullptr) throw rtl::EOutOfMemory("Out of memory");
  return buffer;
}

template <class Base>
void TMemoryCursor<Base>::FreeRecordBuffer(TRecordBuffer& buffer) {
  std::free(buffer);
  buffer = nullptr;
}

template <class Base>
void TMemoryCursor<Base>::InternalInitFieldDefs() {
  // Fetched first, so that a missing table raises before the present definitions are cleared.
  TMemoryTableData& rows = Rows();
  TFieldDefs& defs = this->FieldDefs();
  defs.Clear();
  for (const TMemoryFieldDef& def : rows.FieldDefs) defs.Add(def.Name, def.DataType, def.Size, def.Required);
}

template <class Base>
void TMemoryCursor<Base>::InternalOpen() {
  TMemoryTableData& rows = Rows();
  // Marking the definitions as not updated makes Update read them again, so a table recreated with
  // other fields is picked up at the next open.
  this->FieldDefs().SetUpdated(false);
  this->FieldDefs().Update();
  // Fields that already exist are kept; default ones are made only when there are none.
  if (this->Fields().Count() == 0) this->CreateFields();
  this->BindFields(true);
  // The size of the 32-bit row index that serves as the bookmark.
  this->SetBookmarkSize(4);
  position_ = -1;
  // Set last, because IsCursorOpen goes by this pointer: if an earlier step raises, the cursor
  // still counts as closed.
  data_ = &rows;
}

template <class Base>
void TMemoryCursor<Base>::InternalClose() {
  // Cleared before the fields are unbound, so a read in between finds no value instead of a row.
  data_ = nullptr;
  this->BindFields(false);
  if (this->DefaultFields()) this->DestroyFields();
}

template <class Base>
TGetResult TMemoryCursor<Base>::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  // Repeats only to step over rows that the filter rejects. The position runs from -1 (before the
  // first row) to the row count (after the last).
  for (;;) {
    const int count = RowCount();
    // The store may have lost rows since the last call; this brings the position back to just
    // after the last row.
    if (position_ > count) position_ = count;
    switch (mode) {
      case TGetMode::gmNext:
        // With 3 rows, position 1 moves to 2 and is delivered; the next call finds 2 >= 2, parks
        // at 3 and reports the end. An empty table goes from -1 to 0 and reports the end at once.
        if (position_ >= count - 1) {
          position_ = count;
          return TGetResult::grEOF;
        }
        ++position_;
        break;
      case TGetMode::gmPrior:
        // After InternalLast on 3 rows the position is 3, so the first step back lands on row 2,
        // the last one.
        if (position_ <= 0) {
          position_ = -1;
          return TGetResult::grBOF;
        }
        --position_;
        break;
      case TGetMode::gmCurrent:
        if (position_ >= count) return TGetResult::grEOF;
        if (position_ < 0) return TGetResult::grBOF;
        break;
    }
    auto index = static_cast<int32_t>(position_);
    std::memcpy(buffer, &index, 4);
    buffer[4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
    // Comes before the filter, so that a filter handler can read calculated fields of this row.
    this->CalculateFields(buffer);
    // The current row is answered without asking the filter: this mode does not move, so a
    // rejected row would repeat the loop forever.
    if (mode == TGetMode::gmCurrent || this->AcceptRecord(buffer)) return TGetResult::grOK;
  }
}

template <class Base>
void TMemoryCursor<Base>::InternalSetToRecord(TRecordBuffer buffer) {
  // The limits include both outside positions, so an index past the end becomes "after the last
  // row" and never an invalid row.
  position_ = std::clamp(RowIndex(buffer), -1, RowCount());
}

template <class Base>
void TMemoryCursor<Base>::InternalGotoBookmark(const uint8_t* bookmark) {
  int32_t index;
  std::memcpy(&index, bookmark, 4);
  position_ = std::clamp(index, -1, RowCount());
}

template <class Base>
void TMemoryCursor<Base>::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer, 4);
}

template <class Base>
void TMemoryCursor<Base>::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  // Data values are looked up by this index, so changing it makes the buffer show another row.
  std::memcpy(buffer, data, 4);
}

template <class Base>
TBookmarkFlag TMemoryCursor<Base>::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[4]);
}

template <class Base>
void TMemoryCursor<Base>::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[4] = static_cast<uint8_t>(value);
}

template <class Base>
int TMemoryCursor<Base>::CompareBookmarks(const uint8_t* a, const uint8_t* b) {
  // A missing bookmark sorts before an existing one, and two missing ones are equal.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  // Gives -1, 0 or 1 without subtracting the indexes, which could overflow.
  return (x > y) - (x < y);
}

template <class Base>
void TMemoryCursor<Base>::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, kRecordSize);
}

template <class Base>
void TMemoryCursor<Base>::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + kRecordSize, 0, static_cast<size_t>(this->CalcFieldsSize()));
}

template <class Base>
void TMemoryCursor<Base>::InternalPost() {
  DatabaseError(SDataSetReadOnly, this->Name());
}

template <class Base>
void TMemoryCursor<Base>::InternalDelete() {
  DatabaseError(SDataSetReadOnly, this->Name());
}

template <class Base>
void TMemoryCursor<Base>::InternalAddRecord(TRecordBuffer, bool) {
  DatabaseError(SDataSetReadOnly, this->Name());
}

template <class Base>
int TMemoryCursor<Base>::GetRecNo() {
  TRecordBuffer record = this->GetStateBuffer();
  // Record numbers start at 1 and row indexes at 0; 0 means there is no current buffer.
  return record != nullptr ? RowIndex(record) + 1 : 0;
}

template <class Base>
void TMemoryCursor<Base>::SetRecNo(int value) {
  this->CheckBrowseMode();
  if (RowCount() == 0) return;
  this->DoBeforeScroll();
  // Out-of-range numbers go to the nearest row: with 3 rows, 10 becomes 3 and then index 2, and 0
  // becomes index 0.
  position_ = std::clamp(value, 1, RowCount()) - 1;
  this->Resync(rmCenter);
  this->DoAfterScroll();
}

template <class Base>
bool TMemoryCursor<Base>::GetFieldData(TField& field, void* buffer) {
  TRecordBuffer record = data_ != nullptr ? this->GetStateBuffer() : nullptr;
  if (record == nullptr) return false;
  if (field.Calculated() || field.Lookup()) {
    // Calculated values live in the buffer itself, after the 5 fixed bytes: one presence byte at
    // the field's offset, then the value.
    const uint8_t* slot = record + kRecordSize + field.Offset();
    if (slot[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  const int32_t row = RowIndex(record);
  const int column = field.FieldNo() - 1;
  // FieldNo counts from 1, so a field without a column gives a negative column here and reads as
  // having no value.
  if (row < 0 || row >= RowCount() || column < 0 || column >= static_cast<int>(data_->FieldDefs.size())) return false;
  const std::vector<rtl::Variant>& values = data_->Rows[static_cast<size_t>(row)];
  // Rows is public and can be filled without AddRow, so the length of this row is checked as well.
  if (static_cast<size_t>(column) >= values.size() || !HasValue(values[static_cast<size_t>(column)])) return false;
  // A null buffer only asks whether there is a value.
  if (buffer == nullptr) return true;
  const auto size = static_cast<size_t>(field.DataSize());
  if (size == 0) return true;
  TParam converter(nullptr);
  converter.SetDataType(field.DataType());
  converter.SetValue(values[static_cast<size_t>(column)]);
  std::vector<uint8_t> bytes(static_cast<size_t>(converter.GetDataSize()));
  converter.GetData(bytes.data());
  std::memset(buffer, 0, size);
  // Texts longer than the field are cut; the last character stays the
  // terminating zero.
  const bool text = field.DataType() == TFieldType::ftString || field.DataType() == TFieldType::ftFixedChar ||
                    field.DataType() == TFieldType::ftGuid || field.DataType() == TFieldType::ftWideString;
  // One character is held back for the terminator, two bytes for wide text. A string field of 11
  // bytes takes at most 10 from the value, and the zeroing above supplies the end.
  const size_t room = text ? size - (field.DataType() == TFieldType::ftWideString ? 2 : 1) : size;
  std::memcpy(buffer, bytes.data(), std::min(bytes.size(), room));
  return true;
}

template <class Base>
void TMemoryCursor<Base>::SetFieldData(TField& field, const void* buffer) {
  TRecordBuffer record = this->GetStateBuffer();
  if (record == nullptr || !(field.Calculated() || field.Lookup())) DatabaseError(SDataSetReadOnly, this->Name());
  uint8_t* slot = record + kRecordSize + field.Offset();
  // A null buffer clears the value: the old bytes stay behind, but a zero presence byte keeps them
  // from being read.
  slot[0] = buffer != nullptr ? 1 : 0;
  if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
  // Announced after the bytes are stored, so that whoever reacts reads the new value.
  this->FieldChanged(field);
}

template <class Base>
std::unique_ptr<rtl::TStream> TMemoryCursor<Base>::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (mode != TBlobStreamMode::bmRead) DatabaseError(SDataSetReadOnly, this->Name());
  // Without a current row or a stored value the caller gets this stream empty, not a null pointer.
  auto stream = std::make_unique<rtl::TMemoryStream>();
  TRecordBuffer record = data_ != nullptr ? this->GetStateBuffer() : nullptr;
  const int32_t row = record != nullptr ? RowIndex(record) : -1;
  const int column = field.FieldNo() - 1;
  if (row >= 0 && row < RowCount() && column >= 0 && column < static_cast<int>(data_->FieldDefs.size())) {
    const rtl::Variant& value = data_->Rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    if (HasValue(value)) {
      TParam converter(nullptr);
      converter.SetDataType(field.DataType());
      converter.SetValue(value);
      std::vector<uint8_t> bytes(static_cast<size_t>(converter.GetDataSize()));
      converter.GetData(bytes.data());
      if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      // Writing left the position at the end; readers have to start at the first byte.
      stream->Seek(0, rtl::TSeekOrigin::soBeginning);
    }
  }
  return stream;
}

// The template's larger members are defined only in this source, so these instantiations supply
// them to other units. A further base class needs its line here and the matching extern line in
// the header.
template class TMemoryCursor<TTable>;
template class TMemoryCursor<TQuery>;

// --- TMemoryTable, TMemoryQuery

const TClassInfo& TMemoryTable::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TMemoryTable", &TTable::StaticClass());
    i.NewComponent = [](TComponent* owner) -> TComponent* { return new TMemoryTable(owner); };
    return i;
  }();
  return info;
}

// Registration happens on construction, so the class is registered from here only once a first
// object is made.
TMemoryTable::TMemoryTable(TComponent* owner) : TMemoryCursor<TTable>(owner) { RegisterClass(StaticClass()); }

// Closed here, because once this destructor and the cursor's have run, virtual calls no longer
// reach the cursor's InternalClose.
TMemoryTable::~TMemoryTable() { Close(); }

TMemoryTableData& TMemoryTable::Rows() { return TMemoryStore::GetTable(DatabaseName(), TableName()); }

void TMemoryTable::UpdateIndexDefs() {
  const TMemoryTableData* rows = TMemoryStore::FindTable(DatabaseName(), TableName());
  // A missing table is no error here; the index definitions stay as they were.
  if (rows == nullptr) return;
  TIndexDefs& defs = IndexDefs();
  defs.Clear();
  for (const TMemoryIndexDef& index : rows->IndexDefs) {
    TIndexDef* def = defs.Add(index.Name, index.Fields, index.Options);
    def->SetDescFields(index.DescFields);
    def->SetExpression(index.Expression);
  }
}

const TClassInfo& TMemoryQuery::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TMemoryQuery", &TQuery::StaticClass());
    i.NewComponent = [](TComponent* owner) -> TComponent* { return new TMemoryQuery(owner); };
    return i;
  }();
  return info;
}

TMemoryQuery::TMemoryQuery(TComponent* owner) : TMemoryCursor<TQuery>(owner) { RegisterClass(StaticClass()); }

// Closed at this level for the same reason as in TMemoryTable.
TMemoryQuery::~TMemoryQuery() { Close(); }

TMemoryTableData& TMemoryQuery::Rows() {
  // The text is parsed again at each call, so a changed SQL text counts from the next open. The
  // table name keeps its case, as the store lookup ignores it.
  const std::string table = MemoryQueryTableName(SQL().Text());
  if (table.empty()) DatabaseError("An in-memory query answers only SELECT * FROM <table>", Name());
  return TMemoryStore::GetTable(DatabaseName(), table);
}

}  // namespace data
