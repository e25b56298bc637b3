// Query execution plans: the nested-loop joins that a SELECT over one or
// more tables runs on.
//
// A plan is a binary tree. Its leaves (relation nodes) are the open tables
// of one session, each at most once; its inner nodes (operator nodes) join
// the rows of their two subtrees. The plan enumerates the combinations of
// current records, one per relation, that satisfy the joins and the query's
// condition: FindFirst / FindNext leave each relation's record buffer and
// current record number (DataFile->CurRecNo) on the row, 0 and an empty
// record (NewDat) for a relation that takes no part in an outer row.
//
// Joins are nested loops: for every row of the left subtree the right
// subtree is walked again, through an index on the right table's link
// fields when the operator has an equate link (found or, for a table of at
// most 1000 records, created as a temporary index by DefineLinks),
// otherwise over all records. Join types: inner, left, right and full outer
// and the cross join (tjtNone, no link). The unmatched records of the right
// side of a right or full outer join are found by logging every record of
// the right link relation that matches a left row and walking the records
// not logged afterwards, paired with empty left records. A record matches
// when its link key equals the key of the left link relation's current
// record; a left link relation without current record (the empty side of
// an outer row further down) matches nothing, as a null matches nothing.
//
// Fail position: when the condition fails, the solver names the relation
// whose values made it fail (its 1-based position in the relation vector,
// QlnServices::TQlnSolverBase::X_Passt) and the plan advances that relation
// directly, skipping the combinations nested inside it, which cannot pass
// either. A skip never hides a match from a right outer join's log: the
// logged relation logs every matching record when it searches them (not as
// it reaches them), and a skip that would pass over left rows of a right
// outer join still in its matching phase is not taken (the plan advances
// the innermost relation instead). The same rule serves before a join's
// right side is walked: each new left row is tested first, and when the
// solver pins the failure on a left relation the row is passed over
// without its inner walk. This early test stays out of a side an outer
// join pads (there "no row passes" must still differ from "no row") and
// off a right outer join's left rows (their matches must be logged).
//
// Key ranges (SetFilter) narrow a relation's walk to an index range; the
// side an outer join pads takes none, for the same reason.
//
// Key walks (SetKeyWalk): a relation that walks an index may take its rows
// from the index's keys alone, without reading a record, when its first
// Parts parts each hold a column's stored bytes (with its null-flag byte)
// and no text: each row is then an empty record (NewDat) with those
// columns put back from the key and the key's record number, and of
// consecutive keys with the same bytes in those parts only the first gives
// a row. The rows of such a walk are a subset of the walk's records that
// holds, for each different value of those columns, the record of the
// first key that has it; a node that cannot walk so when it starts (another
// session may change the table, an index-only table, a log or link walk)
// gives every record as before. Only for rows that need nothing but those
// columns, as a DISTINCT of them does.
//
// The relation vector lists the relations of the tree left to right; for a
// left-deep tree that is the nesting of the loops, outermost first.
//
// Link fields (TLinkFields) have the layout of an index vector (Qln00):
// up to 10 parts of (column number, size, kind), column number 0 ending
// them. Both sides of a link must describe keys of the same bytes.
//
// Failures: building errors that a caller can make raise EQlnQueryPlan
// ("Invalid link", "Could not open indexes.", "Could not create index.");
// building out of order, a relation added twice and an operator over fewer
// than two nodes raise rtl::EAssertionFailed with the texts below. While
// rows are enumerated a failing read ends the enumeration (FindNext false)
// with the session's last error saying why (95 "Index is damaged" for a
// link index that gives one record twice).
//
// Relations, indexes and ranges are those of the session's relations: the
// plan changes their current record, record buffer, access kind, index and
// range; whoever runs it saves their state first (QlnCursor::TRelationLoan).
//
// Thread rules: those of the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QlnMarks.h"
#include "platform/RtlExceptions.h"
#include "sessions/QlnNativeCondition.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace QlnQueryPlan {

using QlnRelation::TKeyBuffer;
using QlnServices::TQlnRltnIdx;
using TLinkFields = QlnDataFile::TIndexVector;

enum TQlnJoinType : uint8_t { tjtNone, tjtInnerJoin, tjtLeftOuterJoin, tjtRightOuterJoin, tjtFullOuterJoin };
enum TQlnQueryFindResult : uint8_t { tqfNone, tqfError, tqfSuccess, tqfFailure };
enum TQlnQueryBrowseMode : uint8_t { qbmNormal, qbmLog, qbmOuter };

inline bool IsLeftOuter(TQlnJoinType t) { return t == tjtLeftOuterJoin || t == tjtFullOuterJoin; }
inline bool IsRightOuter(TQlnJoinType t) { return t == tjtRightOuterJoin || t == tjtFullOuterJoin; }
// The join type with its sides swapped.
TQlnJoinType MirrorJoin(TQlnJoinType t);

// A plan that cannot be built or prepared.
class EQlnQueryPlan : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

inline constexpr const char* TextInvalidLink = "Invalid link";
inline constexpr const char* TextCannotOpenIndexes = "Could not open indexes.";
inline constexpr const char* TextCannotCreateIndex = "Could not create index.";
inline constexpr const char* TextRelationTwice =
    "TQlnQueryExecutionPlan cannot add relation already contained in the plan.";

class TQlnQueryRelationNode;

class TQlnQueryExecNode {
 public:
  virtual ~TQlnQueryExecNode() = default;
  // A deep copy of the subtree: relations, joins, links, filters; no walk
  // state.
  virtual std::unique_ptr<TQlnQueryExecNode> Clone() const = 0;
  // The relation node of rltnIdx in the subtree, or nullptr.
  virtual TQlnQueryRelationNode* FindRelation(TQlnRltnIdx rltnIdx) = 0;
  // Sets the browse mode of the relation node of rltnIdx: whether it changed.
  virtual bool SwitchMode(TQlnRltnIdx rltnIdx, TQlnQueryBrowseMode mode) = 0;
  // 0 when every index of the subtree opens, else -1.
  [[nodiscard]] virtual int16_t CheckIndexesOpen() = 0;
  // The relation node of rltnIdx finds its records through index indexNo
  // by the key of the current record of sourceIdx on linkFields (kept by
  // reference: the owning operator's).
  virtual void DefineLink(TQlnRltnIdx rltnIdx, uint8_t indexNo, TQlnRltnIdx sourceIdx,
                          const TLinkFields* linkFields) = 0;
  // An operator without join type links the two relations (either order).
  virtual bool HasLink(TQlnRltnIdx r1, TQlnRltnIdx r2) const = 0;
  // Attaches an equate link to the lowest operator without join type that
  // separates the two relations: true when attached.
  [[nodiscard]] virtual bool SetLink(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2, const TLinkFields& f1,
                       const TLinkFields& f2) = 0;
  // Limits the relation node of rltnIdx to a key range of an index (copies
  // of the keys; nullptr: unbounded), unless the node has an index already
  // or lies on the side an outer join pads with empty records: true when
  // set. The condition is still tested on every row: a range only spares
  // reading records that cannot pass.
  [[nodiscard]] virtual bool SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart,
                         const TKeyBuffer* rangeEnd) = 0;
  // Prepares the link indexes of the subtree; raises EQlnQueryPlan.
  virtual void DefineLinks(QlnSession::TQlnSession&) {}
  // Gives the operators of the subtree the plan's early test (nullptr:
  // none): the relation whose values alone make the condition fail on the
  // current records, 0 when none does (TQlnQueryExecutionPlan::FailingRelation).
  virtual void SetEarlyTest(const std::function<TQlnRltnIdx()>*) {}
  // Appends the relation indexes of the subtree, left to right.
  virtual void GetRltnIdxVector(std::vector<TQlnRltnIdx>& vector) const = 0;
  // Prepares the relations for walking; raises EQlnQueryPlan for a relation
  // that is not open.
  virtual void Initialize() = 0;
  // The first row of the subtree.
  [[nodiscard]] virtual bool FindFirst() = 0;
  // The next row; only at relation rltnIdx (and what is nested inside it)
  // when rltnIdx is not 0; tqfNone when rltnIdx is not in the subtree.
  virtual TQlnQueryFindResult FindNext(TQlnRltnIdx rltnIdx) = 0;
  // Every relation of the subtree without current record, its record
  // buffer empty.
  virtual void SetEmpty() = 0;
  // Whether advancing at rltnIdx would pass over left rows of a right
  // outer join in its matching phase.
  virtual bool SkipHidesMatches(TQlnRltnIdx rltnIdx) = 0;
  // The last relation of the subtree in vector order (its innermost loop).
  virtual TQlnRltnIdx LastRelation() const = 0;
};

class TQlnQueryRelationNode : public TQlnQueryExecNode {
 public:
  TQlnQueryRelationNode(QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx);

  QlnSession::TQlnSession* Session;  // not owned
  TQlnRltnIdx RltnIdx;
  QlnRelation::TQlnRelation* Relation = nullptr;  // not owned; set by Initialize
  uint8_t IndexNo = 0;                            // link or filter index, 0 none
  // Whether the node walks an index: a filter index, or the link index,
  // which may be slot 0 (the ID index of a table with an auto-increment
  // column).
  bool Indexed() const { return IndexNo != 0 || LinkSource != 0; }
  std::unique_ptr<TKeyBuffer> RangeStart, RangeEnd;
  uint8_t KeyParts = 0;  // a key walk of the first KeyParts parts; 0 none
  TQlnRltnIdx LinkSource = 0;
  const TLinkFields* LinkFields = nullptr;  // the owning operator's
  TQlnQueryBrowseMode Mode = qbmNormal;
  QlnMarks::MarkList Log;  // owned items
  QlnMarks::TMarkItem* OuterCursor = nullptr;

  ~TQlnQueryRelationNode() override;
  std::unique_ptr<TQlnQueryExecNode> Clone() const override;
  TQlnQueryRelationNode* FindRelation(TQlnRltnIdx rltnIdx) override;
  bool SwitchMode(TQlnRltnIdx rltnIdx, TQlnQueryBrowseMode mode) override;
  [[nodiscard]] int16_t CheckIndexesOpen() override;
  void DefineLink(TQlnRltnIdx rltnIdx, uint8_t indexNo, TQlnRltnIdx sourceIdx,
                  const TLinkFields* linkFields) override;
  bool HasLink(TQlnRltnIdx, TQlnRltnIdx) const override { return false; }
  [[nodiscard]] bool SetLink(TQlnJoinType, TQlnRltnIdx, TQlnRltnIdx, const TLinkFields&, const TLinkFields&) override {
    return false;
  }
  [[nodiscard]] bool SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart,
                 const TKeyBuffer* rangeEnd) override;
  void GetRltnIdxVector(std::vector<TQlnRltnIdx>& vector) const override { vector.push_back(RltnIdx); }
  void Initialize() override;
  [[nodiscard]] bool FindFirst() override;
  TQlnQueryFindResult FindNext(TQlnRltnIdx rltnIdx) override;
  void SetEmpty() override;
  bool SkipHidesMatches(TQlnRltnIdx) override { return false; }
  TQlnRltnIdx LastRelation() const override { return RltnIdx; }
  // See TQlnQueryExecutionPlan::TakeBackRanges.
  void TakeBackRange();
  // Whether every one of the first KeyParts parts of the node's index is
  // a column a key walk can put back (KeyParts at least 1).
  bool KeyWalkPossible() const { return KeyParts != 0 && KeyColumns().size() == KeyParts; }
  // Whether the walk under way is a key walk whose rows are apart in the
  // values of its columns, each value once: every column of a type whose
  // key order tells two values apart exactly when their bytes differ (no
  // float, no boolean), and no null whose value bytes are not zeros (the
  // key order puts such a null apart from the others).
  bool KeysApart() const { return keyWalk_ && keysApart_; }

 private:
  // Reads record recNo as the relation's current record: success or error.
  TQlnQueryFindResult Take(int32_t recNo);
  // The link key of the source's current record into linkKey_; false when
  // the source has no current record or the key holds a null, which
  // matches no key (a comparison with null is false).
  [[nodiscard]] bool MakeLinkKey();
  // The link key's parts as copies from the source's record
  // (Qln00::PlainKeyCopies), made by Initialize; empty when MachIndex must
  // make the whole key. The bytes of linkKey_ outside the copied ones stay
  // zeros.
  void MakeLinkCopies();
  std::vector<Qln00::TKeyCopy> linkCopies_;
  QlnRelation::TQlnRelation* linkSource_ = nullptr;  // LinkSource's relation while linkCopies_ serve
  // The buffers of the relation's key range taken back (TakeBackRange),
  // which Initialize fills with RangeStart and RangeEnd; nullptr: none.
  std::unique_ptr<TKeyBuffer> spareStart_, spareEnd_;
  // The index key key has the link key's parts, none of them null.
  bool KeyMatches(const TKeyBuffer& key);
  // The first key of the link index with the link key's parts into key_:
  // whether there is one. Where the index has further parts after the
  // link's, a key whose further parts sort below the zeros of the link key
  // stands before the key the search finds.
  bool FindLinkKey(Qln00::TIndexFile& file);
  bool linkTail_ = false;
  // The character parts of the link key. The session compares texts as
  // its comparison has it (without regard to case), while a character's
  // key orders by its byte: each such part takes in turn every byte whose
  // text the comparison finds equal to the source's (its own first), and
  // the link walks the keys of each combination. StartAlike sets the first
  // combination into the link key; NextAlike the next one, false after the
  // last (the first one set again).
  struct TCharPart {
    uint16_t At = 0;  // in the key, after the record number
    const std::vector<uint8_t>* Alike = nullptr;
    size_t Turn = 0;
  };
  void StartAlike();
  [[nodiscard]] bool NextAlike();
  // The first key of a combination from the current one on that the link
  // index holds, into key_: whether there is one.
  [[nodiscard]] bool FindAlikeKey(Qln00::TIndexFile& file);
  // The bytes whose text equals the text of byte c, c first; made once a
  // walk for each byte asked for.
  const std::vector<uint8_t>& Alike(uint8_t c);
  std::vector<TCharPart> charParts_;
  std::vector<std::vector<uint8_t>> alike_;
  // Where a link column and the index's column differ in definition (type,
  // width, null flag), the source's values converted to the index column's
  // in this record, from which the link key is made: the key bytes of the
  // two definitions would not compare as the values do. Empty where the
  // definitions agree.
  [[nodiscard]] bool ConvertLinkValues(const QlnRelation::TQlnRelation& source);
  std::vector<std::pair<uint16_t, uint16_t>> convertColumns_;  // source column, index column
  std::vector<uint8_t> converted_;
  // The null-flag bytes of the link key's parts (Qln00::NullFlagOffsets of
  // the link fields), and those of the link index's keys where the link key
  // holds no null flag of its own, so that a null of the index's key could
  // equal its bytes: made by Initialize.
  std::vector<uint16_t> linkNulls_, keyNulls_;
  // The next record from recNo on that is not in the (sorted) log.
  TQlnQueryFindResult NextUnlogged(int32_t recNo);
  void AddToLog(int32_t recNo);
  Qln00::TIndexFile* LinkIndex();

  // A walk by record number reads its records a block at a time, in one
  // transfer under one read access, and takes them from the block while
  // nothing can have changed them since: no record of the table was
  // written and no cache emptied (the data file's record stamp is the
  // block's), and no other session can have written, because the session
  // holds a lock on the table or the table is not shared (a read outside
  // a held lock takes the lock for each record, which is what shows
  // another session's change, so such a walk reads each on its own).
  struct TScanBlock {
    std::vector<uint8_t> Records;
    int32_t First = 0;  // record numbers First..First+Count-1
    int32_t Count = 0;
    uint64_t Stamp = 0;
  };
  // No other session can change the table now: the session holds a lock
  // on it, or the table is not shared.
  bool Settled() const;
  // Whether the walk may take record recNo from a block (read when needed).
  bool ScansBlocks() const;
  // Take of record recNo when the block holds it, still as the file has
  // it: false otherwise.
  [[nodiscard]] bool TakeFromBlock(int32_t recNo);
  // Take of a record of the walk by record number: from the block, else
  // from a block read from it on, else on its own.
  TQlnQueryFindResult TakeScanned(int32_t recNo);
  TScanBlock block_;

  // The key walk: where each part's column lies in the record, the keys
  // gathered when the walk starts (their record numbers and the parts'
  // bytes, keyBytes_ apart; one per run of equal parts) and the next one.
  struct TKeyColumn {
    uint16_t KeyAt = 0;  // in the key, after the record number
    uint16_t RecordAt = 0;
    uint16_t Size = 0;  // the value's bytes and its null-flag byte
    uint16_t ValueBytes = 0;
    bool Exact = false;  // the key order tells values apart by their bytes
  };
  // The columns of the first KeyParts parts of the walk's index, empty
  // when a part is not a stored, non-text column.
  std::vector<TKeyColumn> KeyColumns() const;
  // Starts the key walk: false when the node walks its records instead.
  [[nodiscard]] bool StartKeyWalk();
  TQlnQueryFindResult TakeKey();
  std::vector<TKeyColumn> keyColumns_;
  std::vector<uint8_t> walkKeys_;
  size_t keyBytes_ = 0, keyAt_ = 0;
  bool keyWalk_ = false;
  bool keysApart_ = false;

  TKeyBuffer linkKey_{};
  TKeyBuffer key_{};
  TLinkFields compare_{};  // the link index's vector cut to the link's parts

  // Lookups by the link key through a table in memory. Once the lookups of
  // a walk number a 32nd of the link index's keys (at least MinTableLookups;
  // reading a key into the table costs about a 32nd of a lookup through the
  // index), the index is read once, whole and in key order, into
  // a table from each key to its run of records, and further lookups take
  // their records from there: the same records in the same order as the
  // index gives them. Only for a link index whose parts are the link's
  // parts, compare by their bytes (no text part) and take at most 8 bytes
  // together (the key's word), of at most MaxTableKeys keys, on a table that
  // is not index-only, in a walk without log, while no other session can
  // change the table (Settled); the table goes when the records may have
  // changed (the data file's record stamp or record count) and with
  // Initialize.
  static constexpr uint32_t MinTableLookups = 64;
  static constexpr int32_t MaxTableKeys = 1 << 20;
  struct TLinkSlot {
    uint64_t Word = 0;
    uint32_t First = 0;  // in Records
    uint32_t Count = 0;  // 0: a free slot
  };
  struct TLinkTable {
    std::vector<TLinkSlot> Slots;  // open addressing; a power of two
    std::vector<int32_t> Records;  // in the index's order
    uint64_t Stamp = 0;
    int32_t RecCount = 0;
    uint64_t Seed = 0;  // of SlotOf, random per table
  };
  // The bytes of the link's parts, when the link may use a table: else 0.
  size_t TableKeyBytes(const Qln00::TIndexFile& file) const;
  // The word of a key's parts (the bytes after its record number).
  uint64_t KeyWord(const uint8_t* parts) const;
  // Whether the table is built and still holds the index's keys (the
  // records unchanged since) for a walk that may use it; a table that no
  // longer holds them goes.
  bool TableHolds();
  // Whether this lookup takes the table (built now when it is time): false
  // for a lookup through the index.
  bool UseLinkTable(Qln00::TIndexFile& file);
  // The run of linkKey_ in the table (TableHolds): tableAt_, tableEnd_.
  void LookUpInTable();
  void BuildLinkTable(Qln00::TIndexFile& file);
  // Take of the record at tableAt_ of the table, key_ its key.
  TQlnQueryFindResult TakeFromTable();
  TLinkTable table_;
  bool tableBuilt_ = false;
  bool tableRefused_ = false;  // the link or the index cannot use a table
  size_t tableKeyBytes_ = 0;
  uint32_t lookups_ = 0;
  // The run of the current link key in the table: Records[tableAt_ ..
  // tableEnd_ - 1]; tableEnd_ 0 while the walk goes through the index.
  uint32_t tableAt_ = 0, tableEnd_ = 0;
};

class TQlnQueryOperatorNode : public TQlnQueryExecNode {
 public:
  TQlnQueryOperatorNode(std::unique_ptr<TQlnQueryExecNode> left, std::unique_ptr<TQlnQueryExecNode> right);

  std::unique_ptr<TQlnQueryExecNode> Left, Right;
  TQlnJoinType JoinType = tjtNone;
  TQlnRltnIdx LeftLink = 0, RightLink = 0;  // both 0 without link
  TLinkFields LeftFields{}, RightFields{};

  std::unique_ptr<TQlnQueryExecNode> Clone() const override;
  TQlnQueryRelationNode* FindRelation(TQlnRltnIdx rltnIdx) override;
  bool SwitchMode(TQlnRltnIdx rltnIdx, TQlnQueryBrowseMode mode) override;
  [[nodiscard]] int16_t CheckIndexesOpen() override;
  void DefineLink(TQlnRltnIdx rltnIdx, uint8_t indexNo, TQlnRltnIdx sourceIdx,
                  const TLinkFields* linkFields) override;
  bool HasLink(TQlnRltnIdx r1, TQlnRltnIdx r2) const override;
  [[nodiscard]] bool SetLink(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2, const TLinkFields& f1,
               const TLinkFields& f2) override;
  [[nodiscard]] bool SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart,
                 const TKeyBuffer* rangeEnd) override;
  void DefineLinks(QlnSession::TQlnSession& session) override;
  void SetEarlyTest(const std::function<TQlnRltnIdx()>* test) override;
  void GetRltnIdxVector(std::vector<TQlnRltnIdx>& vector) const override;
  void Initialize() override;
  [[nodiscard]] bool FindFirst() override;
  TQlnQueryFindResult FindNext(TQlnRltnIdx rltnIdx) override;
  void SetEmpty() override;
  bool SkipHidesMatches(TQlnRltnIdx rltnIdx) override;
  TQlnRltnIdx LastRelation() const override { return Right->LastRelation(); }

 private:
  bool Linked() const { return LeftLink != 0 && RightLink != 0; }
  // Passes over the left rows on which the condition fails whatever the
  // right side holds (the early test names a left relation), without
  // walking the right side for them: tqfSuccess on a left row that may
  // pass, else the left side's end or error. A right outer join passes
  // over none (each left row must log its matches).
  TQlnQueryFindResult SkipFailingLeftRows();
  const std::function<TQlnRltnIdx()>* earlyTest_ = nullptr;
  // The right outer join's unmatched rows begin: the left side empties.
  TQlnQueryFindResult StartOuterRows();
};

class TQlnQueryExecutionPlan {
 public:
  explicit TQlnQueryExecutionPlan(QlnSession::TQlnSession* session);
  // A copy with a cloned tree and the same relation vector; the condition
  // and fail position are not copied.
  TQlnQueryExecutionPlan(const TQlnQueryExecutionPlan& source);
  TQlnQueryExecutionPlan& operator=(const TQlnQueryExecutionPlan&) = delete;

  QlnSession::TQlnSession* Session;  // not owned
  // Token code of the query's search condition; empty: every row.
  std::string Condition;

  // Building: BeginBuild, AddRelation / AddOperator in postfix order,
  // EndBuild. Out of order: rtl::EAssertionFailed.
  void BeginBuild();
  void AddRelation(TQlnRltnIdx rltnIdx);
  // Joins the two top nodes (the top one the right side). r1 = r2 = 0: a
  // join without link (f1 kept as both link fields). Otherwise r1 and r2
  // name one relation of each side, in either order; "Invalid link"
  // (EQlnQueryPlan) when they do not.
  void AddOperator(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2, const TLinkFields& f1,
                   const TLinkFields& f2);
  // The one node left becomes the root; "Could not open indexes." when a
  // filter index does not open.
  void EndBuild();

  [[nodiscard]] bool SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart, const TKeyBuffer* rangeEnd);
  // Moves the key range of relation rltnIdx, whose walk has both ends of a
  // range of index indexNo already (a plan run again with another key):
  // the ends become rangeStart and rangeEnd, copied into place. False, the
  // plan unchanged, for a relation without such a range.
  [[nodiscard]] bool MoveRange(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer& rangeStart,
                               const TKeyBuffer& rangeEnd);
  // Asks the relation node of rltnIdx for a key walk of the first parts
  // parts of index indexNo (see the unit's text): a node without index
  // walks that index whole from now on. False, and nothing changed, when
  // the node walks another index, is linked, or a part of those is no
  // stored, non-text column.
  [[nodiscard]] bool SetKeyWalk(TQlnRltnIdx rltnIdx, uint8_t indexNo, uint8_t parts);
  [[nodiscard]] bool SetLink(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2, const TLinkFields& f1,
               const TLinkFields& f2);
  bool HasLink(TQlnRltnIdx r1, TQlnRltnIdx r2) const;

  // DefineLinks (the link indexes found or made: "Could not create index.")
  // and the relations prepared.
  void Initialize();
  // Takes back from each relation of the plan the key range buffers it
  // holds (Initialize gave it the plan's ranges in them), the relation left
  // without a range, so that the next Initialize copies into them instead
  // of making new ones. Only while the relations' own ranges are put back
  // afterwards (QlnCursor::TRelationLoan).
  void TakeBackRanges();
  // The next row that passes the condition: false at the end (and after a
  // failed read, the last error set).
  [[nodiscard]] bool FindFirst();
  [[nodiscard]] bool FindNext();

  int32_t RelationCount() const { return static_cast<int32_t>(vector_.size()); }
  const std::vector<TQlnRltnIdx>& RelationVector() const { return vector_; }
  // The relation index at position i (0-based) of the vector; 0 outside.
  TQlnRltnIdx GetRltnIdx(int32_t i) const {
    return i >= 0 && i < RelationCount() ? vector_[static_cast<size_t>(i)] : 0;
  }
  // The 1-based vector position of the relation that made the condition
  // fail last, 0 when none was named.
  uint16_t FailPosition() const { return failPosition_; }
  TQlnQueryExecNode* Root() const { return root_.get(); }
  // The relations an outer join may leave out of a row: the inner side of
  // a left or right outer join and both sides of a full one, with every
  // relation below them.
  std::vector<TQlnRltnIdx> OptionalRelations() const;

 private:
  // The condition on the current records, as X_Passt in mode 3 answers:
  // natively when it compiled to native tests, else by the solver.
  [[nodiscard]] bool Test(int16_t& error, uint16_t& h);
  // Tests the condition on the current row; notes the fail position.
  bool Passes();
  // The relation at the fail position of the condition on the current
  // records, 0 when it passes or names none.
  TQlnRltnIdx FailingRelation();
  std::function<TQlnRltnIdx()> earlyTest_;
  // The condition's native tests (Initialize), nullptr when it is not
  // simple enough for them.
  std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> native_;
  // OptionalRelations as a set (Initialize): their columns read as null
  // in the condition where a row leaves them out, as in the result.
  QlnServices::TQlnRltnIdxSet optional_ = 0;

  std::unique_ptr<TQlnQueryExecNode> root_;
  std::vector<std::unique_ptr<TQlnQueryExecNode>> stack_;
  std::vector<TQlnRltnIdx> vector_;
  uint16_t failPosition_ = 0;
};

}  // namespace QlnQueryPlan
