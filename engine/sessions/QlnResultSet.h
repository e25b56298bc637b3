// The query result set: the read-only cursor over the rows of a query
// execution plan (QlnQueryPlan).
//
// A result set runs its plan once when it opens, keeps every row as the
// tuple of record numbers that produced it (one per relation of the plan in
// the plan's relation-vector order; 0 for a relation that contributed an
// empty record to an outer row), sorts the rows by its sort description and
// then serves them like a table cursor. Column values are read from the
// tables each time a row becomes current (ReadRel); the record buffer holds
// the current row as a column record (QlnCursorColumns).
//
// Kept records: while the plan runs, the records it read for the rows are
// kept beside the rows (a record that consecutive rows share once), so that
// a row that becomes current takes its records from there instead of
// reading them again - for as long as the table's record stamp
// (QlnDataFile::RecordStamp, checked under the table's read lock as the
// record cache is) is the one they were read under. A table whose stamp
// moved (a record written, another session's change seen) gives up its kept
// records and is read as before; so does every table once a record is
// deleted, and an index-only table always. A result whose kept records
// would pass MaxKeptBytes keeps none.
//
// Memory: the rows, the kept records and the sorter's run live in work
// blocks (rtl::TWorkArray), so that a result of the size of the last one
// fills memory that is mapped already, and a result that outgrows its room
// is remapped rather than copied. A plan that walks one table whole
// takes room for as many rows as the table has records before the first
// row comes. Blocks from the heap (below rtl::LargeBlockBytes) stay with
// the result set when it closes and go on with its parts (GiveParts), so
// that a lookup run again takes none. Without expression columns, the sort keys are made straight
// from the tables' records while collecting, with no column record.
//
// Row numbers: the 1-based position of a row in sorted order. For a result
// set the record numbers of the cursor interface are row numbers: the
// access and filter marks hold row numbers. Rows are fixed once open,
// except that a record deleted through any cursor removes every row built
// from it (RecordDeleted); the mark lists follow, so that each mark keeps
// naming the row it named (a mark of a removed row goes).
//
// Sort description: up to 9 parts, each a column of the result (column
// number, bit 15 for descending, the column's stored size and type), in the
// layout of an index vector (Qln00), ended by the part (0, 0, 255). The sort
// key of a row is its row number followed by each part's value in its key
// form, as an index key holds a field's value; keys compare as index keys
// of the cursor's relation (Qln00::IndexLess): the parts in order, then the
// row numbers, so equal values keep the order the plan produced them in.
// The sorter holds each key followed by its leading word
// (Qln00::LeadingWord) and a byte that says whether the word was given:
// two keys with different given words are ordered by them, the others by
// the key order, which gives the same order in less time. Without a sort
// part that order is the plan's own: the rows are kept as the plan gives
// them and do not pass through the sorter.
//
// Results (interface codes): SetSchema 0 or -46 (last error 98 a sort name
// that is no column, 11 a sort key above 260 bytes, or a column error);
// Open 0, -46 for a plan that cannot be prepared (its text the last error
// 18), the lock's code, or -99 when the rows do not fit into the session's
// sorter or into memory (last error 99, "Not enough memory": the result set stays empty,
// and says so); navigation -11 outside the rows, -15 an unknown access name,
// -201 a row's record that cannot be read; QlnCode::InvalidRltnHdl when the plan's first
// relation is gone or another of its relations closed or changed its record
// size since Open. Misuse by the engine's own callers (a second plan,
// SetSequenceNo, Recalc) raises rtl::EAssertionFailed; mode words of Search
// are outside input (ErrInvalidMode).
//
// Row filter (SetRowFilter): a result set can keep only some of the rows
// its plan gives, as a DISTINCT keeps the first of equal rows. The filter
// sees each row with its records in their relations' record buffers and
// its column record made (FetchFields), in the result's order: while
// collecting when there is no sort part (a row it drops is not kept at
// all, nor are its records), else once the rows are sorted - or, when it
// was set to see the rows while collecting, as they come in the plan's
// order before they are sorted (a grouping that keeps the first row of each
// group). Rows it drops are gone before Open returns, as if the plan had
// not given them.
//
// Frozen rows (SetFrozen): the rows read as they were when Open collected
// them, whatever their tables go through later, as rows copied to a work
// table would: every record is kept (an index-only table's too, and
// whatever the table's record stamp does), a row that becomes current
// takes its records from there without a look at the tables, and a
// deleted record leaves the rows as they are. Rows whose records would
// pass MaxKeptBytes keep none and are not frozen (Frozen). Memos and blobs
// are read from their tables' files.
//
// Thread rules: those of the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/RtlMemory.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnQueryPlan.h"
#include "tables/Qln00.h"

namespace QlnResultSet {

using QlnServices::TQlnRltnIdx;

constexpr int MaxSortParts = 9;
// The longest sort key: the row number and the parts.
constexpr int MaxSortKeySize = 260;
// The most bytes of kept records (with their row references) a result set
// holds.
constexpr size_t MaxKeptBytes = size_t{256} << 20;

class TQlnResultSet : public QlnCursor::TQlnCursor {
 public:
  TQlnResultSet(int16_t tableHdl, QlnSession::TQlnSession* session);
  ~TQlnResultSet() override;

  // The result set owns the plan from now on (built, with its condition
  // set; Open prepares it). A second plan: rtl::EAssertionFailed.
  void SetQueryExecutionPlan(std::unique_ptr<QlnQueryPlan::TQlnQueryExecutionPlan> plan);
  QlnQueryPlan::TQlnQueryExecutionPlan* Plan() const { return plan_.get(); }

  // Columns (QlnCursorColumns::TCursorColumns::CalcColumns over the plan's
  // relations) and the sort order: a comma-separated list of column names,
  // each with an optional "-" (descending) or "+"; items after the ninth
  // are not read. rltnIdxs is not used. 0 or -46.
  [[nodiscard]] int16_t SetSchema(const std::vector<TQlnRltnIdx>& rltnIdxs, const std::string& columns, const std::string& names,
                    const std::string& sort);
  // Which rows Open keeps (see the unit's text): true keeps the row. Set
  // before Open; the filter must outlive it. With whileCollecting it sees
  // the rows in the plan's order also when they are sorted.
  using TRowFilter = std::function<bool()>;
  void SetRowFilter(TRowFilter filter, bool whileCollecting = false) {
    filter_ = std::move(filter);
    filterCollecting_ = whileCollecting;
  }
  // The bytes the rows and their kept records take.
  size_t HeldBytes() const;
  // Frozen rows (see the unit's text); set before Open.
  void SetFrozen(bool frozen) { frozen_ = frozen; }
  // Whether the rows are frozen: asked for, and every record kept.
  bool Frozen() const { return frozen_ && keptAt_.size() == rows_.size(); }

  // What SetSchema computed: the columns and the sort order.
  struct TSchema {
    QlnCursorColumns::TCursorColumns Columns;
    QlnDataFile::TIndexVector Sort{};
    uint16_t KeySize = 4;
  };
  // The schema of this result set (after a SetSchema that gave 0).
  TSchema Schema() const { return {Columns, sort_, keySize_}; }
  // Takes schema as SetSchema would compute it again: the schema of a
  // result set whose plan had the same relations, with their tables still
  // in the slots (and of the structure) they were in then, and whose
  // SetSchema had the same texts. The plan must be set.
  void UseSchema(const TSchema& schema);
  const QlnDataFile::TIndexVector& SortDescription() const { return sort_; }

  // What a closed result set hands on to the next result set of the same
  // query: its plan, its schema and the room of its buffers, per-relation
  // lists, rows and kept records (their contents are made again by Open).
  struct TParts;
  // Moves the parts of this result set into parts; it is left closed,
  // without a plan. Only after Close.
  void GiveParts(TParts& parts);
  // Takes the parts out of parts instead of SetQueryExecutionPlan and
  // UseSchema: the plan (built, its condition set) and the schema they
  // carry must be what those would be given. A second plan:
  // rtl::EAssertionFailed.
  void TakeParts(TParts& parts);

  // Copies the old-record buffer into dest (GetRecordSize bytes) and
  // computes every aggregate column into it.
  void FillAggregateRecord(uint8_t* dest);
  // The column record of the relations' current records: field columns
  // copied, expression columns computed, aggregate columns left. Only
  // while the relations are those of Open (RelationsAlive); nothing before
  // Open.
  void FetchFields();

  // --- The cursor's operations
  [[nodiscard]] int32_t GetRecordCount() override { return RowCount(); }
  int32_t GetRecordNo() override { return position_ < RowCount() ? position_ + 1 : 0; }
  [[nodiscard]] int32_t Search(const std::string& code, uint16_t mode, QlnCursorFilter::TQlnProgress progress) override;
  [[nodiscard]] int16_t FirstRecNo(bool first) override;
  [[nodiscard]] int16_t NextRecNo(bool forward) override;
  void SetDateiZeiger(int32_t rowNo) override;
  [[nodiscard]] int16_t Open() override;
  void Close() override;
  [[nodiscard]] int16_t Recalc() override;
  bool CanModify() override { return false; }
  [[nodiscard]] int16_t GetDataType(int32_t colNo) override;
  int32_t GetPhysicalRecordNo() override;
  [[nodiscard]] int16_t First() override { return FirstOrLast(true); }
  [[nodiscard]] int16_t Last() override { return FirstOrLast(false); }
  [[nodiscard]] int16_t MoveBy(int32_t count) override;
  [[nodiscard]] int32_t SetRecordNo(int32_t rowNo) override;
  bool IsSequenced() override { return true; }
  int32_t GetSequenceNo() override { return -1; }
  [[nodiscard]] int32_t SetSequenceNo(int32_t sequenceNo) override;
  [[nodiscard]] int16_t GotoMark(int32_t direction, bool fromStart) override;
  [[nodiscard]] int16_t GetRecord(uint8_t* dest) override;
  // The row's record buffer while the result set is alive.
  const uint8_t* HeldRecord() override;
  [[nodiscard]] int16_t GetRecordField(const uint8_t* record, int32_t colNo, uint16_t mode, void* dest, int32_t destSize,
                         bool& isSet) override;
  [[nodiscard]] int16_t GetFieldAsString(const uint8_t* record, const std::string& name, std::string& dest,
                           int32_t maxLen) override;
  [[nodiscard]] int16_t ReadRel() override;
  [[nodiscard]] int16_t GetMemo(int32_t colNo, std::string& text) override { return ReadChain(colNo, false, text); }
  [[nodiscard]] int16_t GetBlob(int32_t colNo, std::string& data) override { return ReadChain(colNo, true, data); }
  [[nodiscard]] int16_t SetAccess(const std::string& name, bool takeMarks) override;
  void SetToRelations(bool fetch) override;
  void GetFromRelations() override {
    if (RelationsAlive()) FetchFields();
  }
  void RecordDeleted(int16_t rltnHdl, int32_t deleted, int32_t moved) override;
  [[nodiscard]] int16_t Update() override { return 0; }
  void RelationEmptied(int16_t) override {}

  // The record numbers of row rowNo (1-based), one per relation of the
  // plan; empty outside the rows.
  std::vector<int32_t> RowTuple(int32_t rowNo) const;

 private:
  int32_t RowCount() const { return width_ == 0 ? 0 : static_cast<int32_t>(rows_.size() / width_); }
  const int32_t* Tuple(int32_t position) const { return rows_.data() + static_cast<size_t>(position) * width_; }
  // The plan's relations are the ones Open found in their slots (the slot
  // generations unchanged), open, with the record sizes noted then.
  bool RelationsAlive() const;
  // Notes the plan's relations (relations_) and what FetchFields copies
  // from them (copies_): 0, or QlnCode::InvalidRltnHdl when one is not open.
  [[nodiscard]] int16_t NoteRelations();
  // The cursor's relation becomes the plan's first one.
  void TakePlanRelation();
  [[nodiscard]] int16_t FirstOrLast(bool first);
  // Takes or gives back the read locks of the plan's relations.
  [[nodiscard]] int16_t LockRelations(bool take);
  // An array of the rows' size, in a work block that grows without being
  // copied.
  template <class T>
  using TWorkArray = rtl::TWorkArray<T>;
  // A sort part as the collection takes it: the value of the column from
  // the column record, or straight from its table's record.
  struct TKeyPart {
    Qln00::TIndexPart Part;
    const QlnCursorColumns::TCursorColumn* Column;
    int Length;      // of the value in the column's stored form
    int ValueBytes;  // of them in the key
    bool NullFlag;   // a null flag of the table's follows the value
    const QlnDataFile::TQlnDataFile* File;  // holds the value at At; nullptr: the column record
    int16_t At;
  };
  // The sort parts for collecting; whether every part comes from its table
  // record, so that no column record need be made while collecting.
  [[nodiscard]] bool PrepareKeyParts();
  // The number of rows the plan will likely give, 0 when unknown.
  size_t ExpectedRows() const;
  // The sort key of row rowNo from the current records.
  void MakeSortKey(int32_t rowNo, QlnRelation::TKeyBuffer& key);
  // Runs the plan into the rows: 0, -46, -99.
  [[nodiscard]] int16_t CollectRows();
  // Drops the sorted rows that the row filter drops: 0, or the code of a
  // row that could not be read.
  [[nodiscard]] int16_t FilterRows();
  // The records of one relation kept while collecting.
  struct TKeptRecords {
    TWorkArray<uint8_t> Records;  // side by side
    uint32_t Count = 0;
    uint64_t Stamp = 0;     // the table's record stamp they were read under; 0: none kept
    uint16_t Size = 0;      // of a record
    int32_t LastRecNo = 0;  // the record kept last
    const uint8_t* At(uint32_t place) const { return Records.data() + static_cast<size_t>(place - 1) * Size; }
  };
  // While collecting: the 1-based place of relation i's current record
  // among its kept records (kept now when new), 0 when not kept; bytes
  // counts what is kept so far.
  uint32_t Keep(size_t i, const QlnDataFile::TQlnDataFile& f, size_t& bytes);
  void DropKept();
  // Copies relation i's kept record at place into its record buffer when
  // its table's record stamp is still the kept one; false (and the kept
  // records given up when the stamp moved) otherwise. Taking the table's
  // read lock may let another session's deletion in, which drops all kept
  // records (keptAt_ then empty) and may move the rows.
  [[nodiscard]] bool TakeKept(size_t i, uint32_t place, int32_t recNo);
  // A field column's value as a record of its relation (for memos and
  // blobs); nullptr for another column.
  QlnRelation::TQlnRelation* FieldRecord(int32_t colNo, std::vector<uint8_t>& record, uint16_t& fieldNo);
  // The memo or blob of a field column of the current row.
  [[nodiscard]] int16_t ReadChain(int32_t colNo, bool blob, std::string& data);
  // The access mark after (forward) or before the current row number in
  // mark access; 0 when none.
  int32_t NeighbourMark(bool forward);
  // Row rowNo becomes current: 0, or 1 outside the rows.
  [[nodiscard]] int16_t ToRow(int32_t rowNo);
  // An access kind other than record order and marks: an internal error.
  [[noreturn]] int16_t WrongAccess();

  // The members leave no gaps between them: a result set, made for every
  // execution of a query, stays small enough for the allocator's caches of
  // small blocks (1 KB).
  std::unique_ptr<QlnQueryPlan::TQlnQueryExecutionPlan> plan_;
  QlnDataFile::TIndexVector sort_{};
  uint16_t keySize_ = 4;
  int32_t position_ = 0;        // 0-based; RowCount() when no row is current
  // Where the walk in mark order stands in AccessMarks (0-based), so that
  // a row marked twice is passed, not met again.
  int32_t markAt_ = 0;
  size_t width_ = 0;            // relations per row
  TWorkArray<int32_t> rows_;    // the tuples side by side, in row order
  // Each relation of the plan as Open found it: valid while RelationsAlive.
  struct TRowRelation {
    QlnRelation::TQlnRelation* Relation;
    TQlnRltnIdx RltnIdx;
    uint32_t Generation;  // of its slot
    uint16_t RecordSize;
  };
  std::vector<TRowRelation> relations_;
  // A field column's value copied from the record buffer of relation
  // Relation (of relations_) at From to the column record at To; with
  // OwnNull, the byte after it says whether the relation has a record.
  struct TFieldCopy {
    size_t Relation;
    int32_t From;
    int32_t To;
    int32_t Size;
    bool OwnNull;
  };
  std::vector<TFieldCopy> copies_;
  std::vector<TKeptRecords> kept_;     // per relation of the plan
  TWorkArray<uint32_t> keptAt_;        // beside rows_: the places of Keep; empty: nothing kept
  std::vector<TKeyPart> keyParts_;     // while collecting
  TRowFilter filter_;
  bool filterCollecting_ = false;
  bool frozen_ = false;
  bool expressions_ = false;  // some column is an expression column
};

struct TQlnResultSet::TParts {
  std::unique_ptr<QlnQueryPlan::TQlnQueryExecutionPlan> Plan;
  TSchema Schema;
  std::vector<uint8_t> RecBuffer;
  std::vector<uint8_t> OldRecBuffer;
  std::vector<TRowRelation> Relations;
  std::vector<TFieldCopy> Copies;
  std::vector<TKeptRecords> Kept;
  TWorkArray<int32_t> Rows;
  TWorkArray<uint32_t> KeptAt;
};

}  // namespace QlnResultSet
