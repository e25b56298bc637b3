/*
 * Runs a join query row by row over a binary tree. A leaf steps through one relation, by record
 * number, index range or a link key taken from another relation's current row; an operator node
 * joins two subtrees as a nested loop, starting the right side again after a step of the left. A
 * plan is built on a stack, Initialize hands the links to the leaves and binds them to their
 * relations, and FindFirst and FindNext then leave the row in the relations' record buffers. The
 * condition is tested there, and the relation it fails on is passed back down, so that the walk
 * can skip rows.
 */
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnHash.h"
#include "sessions/QlnQueryPlan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"

namespace QlnQueryPlan {

using QlnRelation::IndexZgr;
using QlnRelation::NummerZgr;
using QlnRelation::TQlnRelation;

namespace {
constexpr const char* kUnit = "QlnQueryPlan";

// Error 95, "Index is damaged".

// The value bytes of a column type whose key order tells two values apart
// exactly when their bytes differ (numbers as signed values, a GUID by its
// fields, a byte or enumeration value by its byte); 0 for other types.
int ExactWidth(uint8_t type) {
  switch (type) {
    case QlnDataFile::ctByte:
    case QlnDataFile::ctEnum: return 1;
    case QlnDataFile::ctSmallInt:
    case QlnDataFile::ctTime: return 2;
    case QlnDataFile::ctDate:
    case QlnDataFile::ctAutoInc:
    case QlnDataFile::ctLink:
    case QlnDataFile::ctInteger: return 4;
    case QlnDataFile::ctDateTime:
    case QlnDataFile::ctInt64: return 8;
    case QlnDataFile::ctGuid: return 16;
    // KeyColumns compares this width with the column's value length, so a column of such a type is
    // not marked exact and a key walk over it does not claim that different key bytes mean
    // different values.
    default: return 0;
  }
}

// Whether a key's parts (the bytes after its record number) hold a null
// flag that says null at one of the offsets.
bool HoldsNull(const std::vector<uint16_t>& offsets, const uint8_t* parts) {
  // The offsets count from the byte behind the 4-byte record number, so callers pass key + 4. An
  // empty list gives false.
  return std::any_of(offsets.begin(), offsets.end(), [parts](uint16_t at) { return parts[at] == 0; });
}

}  // namespace

// Gives the join type that holds once the two sides change places. SetLink needs it when the
// caller's first relation stands in the right subtree.
TQlnJoinType MirrorJoin(TQlnJoinType t) {
  switch (t) {
    case tjtLeftOuterJoin: return tjtRightOuterJoin;
    case tjtRightOuterJoin: return tjtLeftOuterJoin;
    default: return t;
  }
}

// --- Relation node

TQlnQueryRelationNode::TQlnQueryRelationNode(QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx)
    : Session(session), RltnIdx(rltnIdx) {}

// The node owns the log, a linked list; OuterCursor only points into it.
TQlnQueryRelationNode::~TQlnQueryRelationNode() { QlnMarks::DeleteMarks(Log); }

// Copies the definition of the walk, with range buffers of its own. The link is left out because
// LinkFields points into an operator node of the source tree; DefineLinks sets it again for the
// copy. Log, block and link table belong to a run and start empty.
std::unique_ptr<TQlnQueryExecNode> TQlnQueryRelationNode::Clone() const {
  auto copy = std::make_unique<TQlnQueryRelationNode>(Session, RltnIdx);
  copy->IndexNo = IndexNo;
  copy->KeyParts = KeyParts;
  if (RangeStart) copy->RangeStart = std::make_unique<TKeyBuffer>(*RangeStart);
  if (RangeEnd) copy->RangeEnd = std::make_unique<TKeyBuffer>(*RangeEnd);
  return copy;
}

TQlnQueryRelationNode* TQlnQueryRelationNode::FindRelation(TQlnRltnIdx rltnIdx) {
  return rltnIdx == RltnIdx ? this : nullptr;
}

// The result tells whether the mode changed, not whether the relation was found: StartOuterRows
// relies on it to begin the outer rows once. Switching to qbmOuter keeps the log and sorts it for
// NextUnlogged, while the other modes empty it.
bool TQlnQueryRelationNode::SwitchMode(TQlnRltnIdx rltnIdx, TQlnQueryBrowseMode mode) {
  if (rltnIdx != RltnIdx) return false;
  const bool changed = mode != Mode;
  Mode = mode;
  block_.Count = 0;
  if (mode == qbmOuter) {
    QlnMarks::SortMarks(Log);
    OuterCursor = Log.First;
  } else {
    QlnMarks::DeleteMarks(Log);
    OuterCursor = nullptr;
  }
  // Before Initialize there is no relation to adjust. The outer rows are walked by record number,
  // so the index is set aside for them and comes back with another mode.
  if (Relation != nullptr) {
    const bool indexed = mode != qbmOuter && Indexed();
    Relation->AccessKind = indexed ? IndexZgr : NummerZgr;
    Relation->CurIndex = indexed ? IndexNo : 0;
  }
  return changed;
}

int16_t TQlnQueryRelationNode::CheckIndexesOpen() {
  if (!Indexed()) return 0;
  TQlnRelation* r = Session->IsValidRltnIdx(RltnIdx) ? Session->GetRelation(RltnIdx) : nullptr;
  return r != nullptr && r->CheckIndexOpen(IndexNo, false) ? 0 : -1;
}

// The operator passes the call to its whole subtree, and the nodes of other relations ignore it.
// LinkFields is borrowed from the operator that defines the link; that operator owns this node and
// so outlives it.
void TQlnQueryRelationNode::DefineLink(TQlnRltnIdx rltnIdx, uint8_t indexNo, TQlnRltnIdx sourceIdx,
                                       const TLinkFields* linkFields) {
  if (rltnIdx != RltnIdx) return;
  IndexNo = indexNo;
  LinkSource = sourceIdx;
  LinkFields = linkFields;
}

// Takes a range only while the node has no index, so the first filter wins and an index already
// chosen is not displaced. A null bound leaves that end of the range open.
bool TQlnQueryRelationNode::SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart,
                                      const TKeyBuffer* rangeEnd) {
  if (rltnIdx != RltnIdx || IndexNo != 0) return false;
  IndexNo = indexNo;
  RangeStart = rangeStart != nullptr ? std::make_unique<TKeyBuffer>(*rangeStart) : nullptr;
  RangeEnd = rangeEnd != nullptr ? std::make_unique<TKeyBuffer>(*rangeEnd) : nullptr;
  return true;
}

// The relation keeps ownership of the file. nullptr stands for a node without an index, a slot
// beyond the relation's indexes or an index that does not open.
Qln00::TIndexFile* TQlnQueryRelationNode::LinkIndex() {
  if (!Indexed() || IndexNo >= Relation->IndexFiles.size() || !Relation->CheckIndexOpen(IndexNo, false))
    return nullptr;
  return Relation->IndexFiles[IndexNo].get();
}

namespace {

// A copy of range (nullptr for none), in spare when that holds a buffer.
std::unique_ptr<TKeyBuffer> RangeCopy(const std::unique_ptr<TKeyBuffer>& range, std::unique_ptr<TKeyBuffer>& spare) {
  if (range == nullptr) return nullptr;
  // The first run allocates a buffer; later runs write into the one that TakeBackRange brought
  // back.
  if (spare == nullptr) return std::make_unique<TKeyBuffer>(*range);
  *spare = *range;
  // The move leaves spare null, which is how TakeBackRange sees that it may store a buffer there
  // again.
  return std::move(spare);
}

}  // namespace

// Binds the node to the relation now in its slot and clears the log, block, link table and key
// walk of an earlier run, so that a plan can run again. DefineLink must come first, as the link
// key is prepared here. Throws when the slot has no relation or the link's index does not open.
void TQlnQueryRelationNode::Initialize() {
  Relation = Session->IsValidRltnIdx(RltnIdx) ? Session->GetRelation(RltnIdx) : nullptr;
  if (Relation == nullptr) throw EQlnQueryPlan(TextCannotOpenIndexes);
  Relation->CurIndex = IndexNo;
  Relation->AccessKind = Indexed() ? IndexZgr : NummerZgr;
  // The relation owns these copies during the run. The node's originals stay as they are for the
  // next Initialize and for MoveRange.
  Relation->RangeStart = RangeCopy(RangeStart, spareStart_);
  Relation->RangeEnd = RangeCopy(RangeEnd, spareEnd_);
  compare_ = {};
  linkCopies_.clear();
  linkSource_ = nullptr;
  if (LinkSource != 0 && LinkFields != nullptr) {
    Qln00::TIndexFile* file = LinkIndex();
    if (file == nullptr) throw EQlnQueryPlan(TextCannotOpenIndexes);
    const int parts = Qln00::PartCount(*LinkFields);
    // Only the parts the link fills are compared. With a link on two columns and an index on
    // three, compare_ holds the first two, so keys that differ in the third still match.
    for (int i = 0; i < parts; ++i) Qln00::SetPart(compare_, i, Qln00::GetPart(file->Header.Vector, i));
    TQlnRelation* source = Session->IsValidRltnIdx(LinkSource) ? Session->GetRelation(LinkSource) : nullptr;
    linkNulls_ = source != nullptr ? Qln00::NullFlagOffsets(*source, *LinkFields) : std::vector<uint16_t>();
    // MakeLinkKey turns down a link key with a null at linkNulls_, so an index key equal to it has
    // none there either. Only the other flags of the index key need a test of their own: index
    // flags at 4 and 9 and a link flag at 4 leave 9.
    keyNulls_.clear();
    for (uint16_t at : Qln00::NullFlagOffsets(*Relation, compare_))
      if (std::find(linkNulls_.begin(), linkNulls_.end(), at) == linkNulls_.end()) keyNulls_.push_back(at);
    // With index parts behind the link's the link key is only the front of an index key, and
    // FindLinkKey has to look for the start of the run that shares it.
    linkTail_ = Qln00::PartCount(file->Header.Vector) > parts;
    charParts_.clear();
    // One list for each byte value, filled by Alike on first use. Clearing them here makes a new
    // run compare under the session's present options.
    alike_.assign(256, {});
    for (int i = 0, at = 0; i < parts; ++i) {
      const Qln00::TIndexPart p = Qln00::GetPart(compare_, i);
      // Characters that compare equal as text can have different bytes and so different keys,
      // which StartAlike and NextAlike try in turn. The part is noted by its offset behind the
      // record number: a character after a 5-byte part gets offset 5.
      if (p.Kind == QlnDataFile::ctChar && p.FieldNo != Qln00::fnExpression && (p.FieldNo & Qln00::fnVariable) == 0)
        charParts_.push_back({static_cast<uint16_t>(at), nullptr, 0});
      at += p.Size;
    }
    convertColumns_.clear();
    converted_.clear();
    if (source != nullptr) {
      const auto& from = source->DataFile->Columns;
      const auto& to = Relation->DataFile->Columns;
      bool differ = false;
      for (int i = 0; i < parts; ++i) {
        // The mask leaves the column number, which counts from 1, hence the a - 1U below. Parts
        // that name no column are passed over.
        const uint16_t a = Qln00::GetPart(*LinkFields, i).FieldNo & 0x3FFF;
        const uint16_t b = Qln00::GetPart(compare_, i).FieldNo & 0x3FFF;
        if (a < 1 || a > from.size() || b < 1 || b > to.size()) continue;
        const QlnDataFile::TColumnDefinition& x = from[a - 1U];
        const QlnDataFile::TColumnDefinition& y = to[b - 1U];
        differ = differ || x.DataType != y.DataType || QlnDataFile::ValueLength(x) != QlnDataFile::ValueLength(y) ||
                 QlnDataFile::HasUndefFlag(from.data(), a) != QlnDataFile::HasUndefFlag(to.data(), b) ||
                 source->DataFile->Level != Relation->DataFile->Level;
        convertColumns_.emplace_back(a, b);
      }
      // One column that differs in type, length, null flag or file level sends all link columns
      // through ConvertLinkValues. The key is then made from converted_, a record in the layout of
      // the indexed table; otherwise the source's own record gives the key.
      if (differ) {
        converted_.assign(Relation->DataFile->RecordSize, 0);
        // These offsets belong to a key in the source's layout. ConvertLinkValues finds the nulls
        // itself.
        linkNulls_.clear();
      } else {
        convertColumns_.clear();
      }
    }
    if (convertColumns_.empty()) MakeLinkCopies();
  }
  Mode = qbmNormal;
  QlnMarks::DeleteMarks(Log);
  OuterCursor = nullptr;
  block_.Count = 0;
  table_ = {};
  tableBuilt_ = tableRefused_ = false;
  tableKeyBytes_ = 0;
  lookups_ = tableAt_ = tableEnd_ = 0;
  keyWalk_ = keysApart_ = false;
  walkKeys_.clear();
  // An empty list makes StartKeyWalk decline, and the records themselves are walked.
  keyColumns_ = KeyParts != 0 ? KeyColumns() : std::vector<TKeyColumn>();
}

// Brings the buffers lent by Initialize back for the next run and leaves the relation without a
// range. If the node already has a spare, the relation's buffer is simply freed.
void TQlnQueryRelationNode::TakeBackRange() {
  // The relation of the node's slot now: a failed Initialize may have left
  // Relation at another one.
  TQlnRelation* r = Session->IsValidRltnIdx(RltnIdx) ? Session->GetRelation(RltnIdx) : nullptr;
  if (r == nullptr) return;
  if (spareStart_ == nullptr) spareStart_ = std::move(r->RangeStart);
  if (spareEnd_ == nullptr) spareEnd_ = std::move(r->RangeEnd);
  r->RangeStart.reset();
  r->RangeEnd.reset();
}

// The checks and the take of every row of a walk by record number, kept
// inline.
inline bool TQlnQueryRelationNode::Settled() const {
  // True while the records cannot change under the node: the table has no lock file, is not in net
  // mode, or a read or write lock is already held. Blocks, kept keys, the link table and cached
  // records are used only then.
  const QlnNet::TQlnLockFile* lock = Relation->LockFile.get();
  return lock == nullptr || !lock->NetMode || lock->ReadCount > 0 || lock->WriteCount > 0;
}

// Block reads pay only for a plain walk in record number order; a link or an index jumps between
// records. The record buffer must have exactly the record size, because TakeFromBlock copies that
// many bytes into it.
inline bool TQlnQueryRelationNode::ScansBlocks() const {
  if (LinkSource != 0 || Mode == qbmOuter || Relation->AccessKind != NummerZgr || Relation->IndexOnly()) return false;
  const QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  return f.RecordSize != 0 && f.RecBuffer.size() == f.RecordSize && Settled();
}

inline bool TQlnQueryRelationNode::TakeFromBlock(int32_t recNo) {
  QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  // With First 101 and Count 50 the block serves records 101 to 150; 151 gives a difference of 50
  // and is refused. The test against First comes before the subtraction, so the difference is not
  // negative. A changed stamp means that records were changed after the block was read.
  if (recNo < block_.First || recNo - block_.First >= block_.Count || recNo > f.RecCount ||
      block_.Stamp != f.RecordStamp())
    return false;
  std::memcpy(f.RecBuffer.data(), block_.Records.data() + static_cast<size_t>(recNo - block_.First) * f.RecordSize,
              f.RecordSize);
  f.CurRecNo = recNo;
  ++Relation->RecordsRead;
  if (Mode == qbmLog) AddToLog(recNo);
  return true;
}

// Maps the first KeyParts parts of the index to the places of their columns in a record, so that
// TakeKey can fill the columns from a key alone. A single part that cannot be copied back byte for
// byte makes the whole list empty.
std::vector<TQlnQueryRelationNode::TKeyColumn> TQlnQueryRelationNode::KeyColumns() const {
  TQlnRelation* r = Session->IsValidRltnIdx(RltnIdx) ? Session->GetRelation(RltnIdx) : nullptr;
  if (r == nullptr || IndexNo == 0 || IndexNo >= r->IndexFiles.size() || !r->CheckIndexOpen(IndexNo, false))
    return {};
  const QlnDataFile::TIndexVector& vector = r->IndexFiles[IndexNo]->Header.Vector;
  const auto& columns = r->DataFile->Columns;
  std::vector<TKeyColumn> found;
  size_t keyAt = 0;
  for (int i = 0; i < KeyParts; ++i) {
    const Qln00::TIndexPart p = Qln00::GetPart(vector, i);
    if (p.FieldNo == 0 || p.FieldNo == Qln00::fnExpression || (p.FieldNo & Qln00::fnVariable) != 0 ||
        p.Kind == Qln00::kindLinkedRecNo)
      return {};
    const uint16_t c = p.FieldNo & 0x3FFF;
    if (c < 1 || c > columns.size()) return {};
    const QlnDataFile::TColumnDefinition& d = columns[c - 1U];
    // The key holds the column's stored bytes and its null flag as 0 or 1
    // (a record's flag says null as 0 too): texts are turned and cut there.
    const uint8_t type = d.DataType;
    const int size = QlnDataFile::ValueLength(d) + (QlnDataFile::HasUndefFlag(columns.data(), c) ? 1 : 0);
    if (d.Width == 0 || p.Kind != type || type == QlnDataFile::ctChar || type == QlnDataFile::ctString ||
        type == QlnDataFile::ctWideString || type == QlnDataFile::ctRelation || type == QlnDataFile::ctMemo ||
        type == QlnDataFile::ctWideMemo || type == QlnDataFile::ctBlob || p.Size != size ||
        keyAt + p.Size > Qln00::MaxKeyPartBytes)
      return {};
    const int at = QlnDataFile::ColumnOffset(columns.data(), c);
    if (at < 0 || at + size > r->DataFile->RecordSize) return {};
    const int value = QlnDataFile::ValueLength(d);
    // An integer of 4 value bytes with a null flag as the first part gives KeyAt 0, a size of 5
    // and 4 value bytes; the next part then starts at KeyAt 5.
    found.push_back({static_cast<uint16_t>(keyAt), static_cast<uint16_t>(at), static_cast<uint16_t>(size),
                     static_cast<uint16_t>(value), ExactWidth(type) == value});
    keyAt += p.Size;
  }
  return found;
}

// Gathers the first key of each distinct combination of the leading key columns within the
// relation's range. The walk then hands out one row for each combination without reading records.
// False leaves the node to the ordinary walk.
bool TQlnQueryRelationNode::StartKeyWalk() {
  keyWalk_ = false;
  walkKeys_.clear();
  if (keyColumns_.empty() || LinkSource != 0 || Mode != qbmNormal || Relation->AccessKind != IndexZgr ||
      Relation->IndexOnly() || !Settled() || Relation->DataFile->RecBuffer.size() != Relation->DataFile->RecordSize)
    return false;
  const TKeyColumn& last = keyColumns_.back();
  const size_t parts = last.KeyAt + size_t{last.Size};
  // A kept key is the record number and the parts in use. One integer with a null flag gives 5
  // bytes of parts and 9 bytes for the key.
  keyBytes_ = 4 + parts;
  const bool exact = std::all_of(keyColumns_.begin(), keyColumns_.end(), [](const TKeyColumn& k) { return k.Exact; });
  // A null with value bytes other than zeros, which the key order puts
  // apart from the other nulls.
  const auto strayNull = [this](const uint8_t* key) {
    for (const TKeyColumn& k : keyColumns_) {
      const uint8_t* part = key + 4 + k.KeyAt;
      if (k.Size > k.ValueBytes && part[k.ValueBytes] == 0 &&
          std::any_of(part, part + k.ValueBytes, [](uint8_t b) { return b != 0; }))
        return true;
    }
    return false;
  };
  const uint8_t* previous = nullptr;
  // A key of no record of the table (a damaged index) ends the key walk.
  const int32_t records = Relation->DataFile->RecCount;
  bool strayKey = false;
  // The first callback empties everything the second one gathers, so that a walk begun anew does
  // not add to older keys.
  const int16_t r = Relation->RangeKeys(
      [&] {
        walkKeys_.clear();
        previous = nullptr;
        strayKey = false;
        keysApart_ = exact;
      },
      [&](const uint8_t* keys, int count, size_t stride) {
        // Keys equal in the parts stand side by side: the first of each run.
        for (int i = 0; i < count; ++i, keys += stride) {
          if (previous != nullptr && std::memcmp(previous + 4, keys + 4, parts) == 0) continue;
          int32_t recNo = 0;
          std::memcpy(&recNo, keys, sizeof recNo);
          strayKey = strayKey || recNo < 1 || recNo > records;
          // Two nulls with different value bytes are different keys for the same value, so from
          // here on the kept keys no longer stand for distinct values.
          if (keysApart_ && strayNull(keys)) keysApart_ = false;
          walkKeys_.insert(walkKeys_.end(), keys, keys + keyBytes_);
          // The pointer goes to the copy in walkKeys_, not into keys, which need not last until
          // the next call. It is set after the insert, because the insert may move the vector's
          // storage.
          previous = walkKeys_.data() + walkKeys_.size() - keyBytes_;
        }
      });
  // A walk that failed is left to the walk of the records, which reports
  // the failure as it meets it.
  if (r != 0 || strayKey) {
    walkKeys_.clear();
    return false;
  }
  keyWalk_ = true;
  keyAt_ = 0;
  return true;
}

// Makes the current row from the next kept key, under the record number of the first record of its
// run. When the keys are used up the relation is left empty.
TQlnQueryFindResult TQlnQueryRelationNode::TakeKey() {
  QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  if (keyAt_ + keyBytes_ > walkKeys_.size()) {
    SetEmpty();
    return tqfFailure;
  }
  const uint8_t* key = walkKeys_.data() + keyAt_;
  keyAt_ += keyBytes_;
  // Columns outside the key read as zero bytes, so a key walk suits only a query that needs the
  // key columns alone.
  std::fill(f.RecBuffer.begin(), f.RecBuffer.end(), 0);
  for (const TKeyColumn& k : keyColumns_) std::memcpy(f.RecBuffer.data() + k.RecordAt, key + 4 + k.KeyAt, k.Size);
  std::memcpy(&f.CurRecNo, key, sizeof f.CurRecNo);
  ++Relation->RecordsRead;
  return tqfSuccess;
}

// Gives the size of the link key if it can serve as one 64-bit word of the link table, otherwise
// 0. An integer with a null flag takes 5 bytes and fits; a GUID takes 16 and does not.
size_t TQlnQueryRelationNode::TableKeyBytes(const Qln00::TIndexFile& file) const {
  if (Relation->IndexOnly() || file.Header.KeyCount > MaxTableKeys) return 0;
  const int parts = Qln00::PartCount(*LinkFields);
  size_t bytes = 0;
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart p = Qln00::GetPart(file.Header.Vector, i);
    if (p.FieldNo == 0) break;
    // A key of more parts than the link's would not be the link key.
    // A character part takes several keys for one link key (StartAlike).
    if (i >= parts || p.FieldNo == Qln00::fnExpression || (p.FieldNo & Qln00::fnVariable) != 0 ||
        p.Kind == QlnDataFile::ctString || p.Kind == QlnDataFile::ctWideString || p.Kind == QlnDataFile::ctChar ||
        p.Kind == Qln00::kindLinkedRecNo)
      return 0;
    bytes += p.Size;
  }
  return bytes <= sizeof(uint64_t) ? bytes : 0;
}

// The bytes behind the key stay zero, so equal keys give equal words. tableKeyBytes_ must have
// been set by UseLinkTable and is at most 8.
uint64_t TQlnQueryRelationNode::KeyWord(const uint8_t* parts) const {
  uint64_t word = 0;
  std::memcpy(&word, parts, tableKeyBytes_);
  return word;
}

namespace {
// The keys come from a table file, outside input: each table's slots are
// chosen by a mix of the key with a random seed, so that no choice of keys
// can pile them into one run of slots.
size_t SlotOf(uint64_t word, uint64_t seed, size_t mask) {
  // mask is the number of slots less one, and that number must be a power of two. The shifts and
  // multiplications carry the high bits of the word into the low bits that the mask keeps.
  uint64_t h = word ^ seed;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<size_t>(h ^ (h >> 31)) & mask;
}
}  // namespace

// Reads the whole index once and groups its record numbers by link key. Link keys 7, 7, 9 with
// records 3, 5, 2 give Records 3, 5, 2, one run for 7 starting at 0 with count 2, and one for 9
// starting at 2 with count 1. The table is put together aside and moved into table_ only when
// complete.
void TQlnQueryRelationNode::BuildLinkTable(Qln00::TIndexFile& file) {
  const QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  TLinkTable t;
  t.Stamp = f.RecordStamp();
  t.RecCount = f.RecCount;
  t.Seed = QlnHash::RandomSeed();
  const int32_t keys = file.Header.KeyCount;
  t.Records.reserve(static_cast<size_t>(std::max(keys, 0)));
  std::vector<TLinkSlot> runs;
  const size_t stride = file.BTree != nullptr ? file.BTree->ItemSize() : 0;
  // The keys come strictly ascending: equal link keys stand side by side.
  // A key is its record number, then its parts.
  const int16_t r = file.WalkRange(nullptr, nullptr, [&](const uint8_t* keys, int count) {
    for (int i = 0; i < count; ++i, keys += stride) {
      // A null equals no link value, so the record is left out, just as KeyMatches turns it down
      // in a walk of the index.
      if (HoldsNull(keyNulls_, keys + 4)) continue;
      const uint64_t word = KeyWord(keys + 4);
      if (runs.empty() || runs.back().Word != word)
        runs.push_back({word, static_cast<uint32_t>(t.Records.size()), 0});
      ++runs.back().Count;
      int32_t recNo = 0;
      std::memcpy(&recNo, keys, sizeof recNo);
      t.Records.push_back(recNo);
    }
  });
  // A refusal holds until the next Initialize, and the lookups stay with the index. A stride of 0
  // means that there was no tree to give the key size.
  if (r != 0 || stride == 0 || t.Records.size() > static_cast<size_t>(MaxTableKeys)) {
    tableRefused_ = true;
    return;
  }
  // The size is a power of two for the mask and at least twice the number of runs: 20 runs go from
  // 16 over 32 to 64. At least half of the slots stay empty, which is what ends the probing here
  // and in LookUpInTable.
  size_t capacity = 16;
  while (capacity < runs.size() * 2) capacity *= 2;
  t.Slots.resize(capacity);
  for (const TLinkSlot& run : runs) {
    size_t at = SlotOf(run.Word, t.Seed, capacity - 1);
    while (t.Slots[at].Count != 0) at = (at + 1) & (capacity - 1);
    t.Slots[at] = run;
  }
  table_ = std::move(t);
  tableBuilt_ = true;
}

// The table stands for the index only while stamp and record count are those of its build.
// Otherwise it is dropped and the lookups are counted from 0 again, so a table that keeps changing
// is not rebuilt at each lookup.
bool TQlnQueryRelationNode::TableHolds() {
  if (!tableBuilt_ || Mode != qbmNormal || !Settled()) return false;
  const QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  const uint64_t stamp = f.RecordStamp();
  if (table_.Stamp == stamp && table_.RecCount == f.RecCount && stamp != 0) return true;
  table_ = {};
  tableBuilt_ = false;
  lookups_ = 0;
  return false;
}

// True means that the table was asked, not that it has the key: the caller must still compare
// tableAt_ with tableEnd_. A tableEnd_ of 0 also tells FindNext that the walk goes by the index.
bool TQlnQueryRelationNode::UseLinkTable(Qln00::TIndexFile& file) {
  tableEnd_ = 0;
  if (tableRefused_ || Mode != qbmNormal || !Settled()) return false;
  if (!TableHolds()) {
    const QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
    const int32_t keys = file.Header.KeyCount;
    // Building costs a walk through the whole index, so it waits until enough lookups have come.
    // An index of 6400 keys needs 200 of them, or MinTableLookups if that is more.
    if (++lookups_ < std::max<uint32_t>(MinTableLookups, static_cast<uint32_t>(std::max(keys, 0)) / 32)) return false;
    // Without a stamp a later change of the records could not be noticed, so there is no table
    // then.
    if (f.RecordStamp() == 0 || (tableKeyBytes_ = TableKeyBytes(file)) == 0) {
      tableRefused_ = true;
      return false;
    }
    BuildLinkTable(file);
    if (!tableBuilt_) return false;
  }
  LookUpInTable();
  return true;
}

// Probes from the word's own slot up to the first empty one. A key without records leaves
// tableEnd_ at 0. linkKey_ must have been made for the present source row.
void TQlnQueryRelationNode::LookUpInTable() {
  tableEnd_ = 0;
  const size_t mask = table_.Slots.size() - 1;
  const uint64_t word = KeyWord(linkKey_.data() + 4);
  for (size_t at = SlotOf(word, table_.Seed, mask); table_.Slots[at].Count != 0; at = (at + 1) & mask)
    if (table_.Slots[at].Word == word) {
      tableAt_ = table_.Slots[at].First;
      tableEnd_ = tableAt_ + table_.Slots[at].Count;
      break;
    }
}

// key_ becomes what an index walk would have found, the link key with this record's number,
// because Take hands it on to the relation.
TQlnQueryFindResult TQlnQueryRelationNode::TakeFromTable() {
  const int32_t recNo = table_.Records[tableAt_];
  key_ = linkKey_;
  Qln00::SetKeyRecNo(key_, recNo);
  return Take(recNo);
}

// A current record number of 0 means that the relation has no row: FindNext stops on it, and a
// node linked to this relation finds no match.
void TQlnQueryRelationNode::SetEmpty() {
  if (Relation == nullptr) return;
  Relation->DataFile->CurRecNo = 0;
  Relation->DataFile->NewDat();
}

// Serves a record from the block, reading a new block that starts at recNo when the present one
// does not hold it. Where a block cannot be used, Take reads the one record.
TQlnQueryFindResult TQlnQueryRelationNode::TakeScanned(int32_t recNo) {
  if (TakeFromBlock(recNo)) return tqfSuccess;
  QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  block_.Count = 0;
  // The block ends with the range, so no record beyond it is handed out: record 90 with a last
  // number of 100 gives at most 100 - 90 + 1 = 11 records.
  const int32_t count = std::min(f.RecordsPerBlock(), Relation->LastNumberInRange() - recNo + 1);
  // A single record, a data file without record cache (and so without a
  // record stamp) and a block that cannot be read: the record on its own.
  if (count < 2 || f.RecordStamp() == 0 || Relation->WaitRead() != 0) return Take(recNo);
  int16_t r = 0;
  {
    // The lock goes however the read ends (the block may find no memory).
    const rtl::TScopeExit endRead([this] { QlnResult::Discard(Relation->EndRead(), QlnNet::ReleaseOwed); });
    block_.Records.resize(static_cast<size_t>(count) * f.RecordSize);
    r = f.ReadRecords(recNo, count, block_.Records.data());
    // A record the cache holds is read from there, as a read of its own
    // would read it.
    if (r == 0) f.OverCached(recNo, count, block_.Records.data());
    // Noted before the read access ends, so that a change made after it shows up as a different
    // stamp in TakeFromBlock.
    block_.Stamp = f.RecordStamp();
  }
  if (r != 0) return Take(recNo);
  block_.First = recNo;
  block_.Count = count;
  return TakeFromBlock(recNo) ? tqfSuccess : Take(recNo);
}

// Makes recNo the current record and loads it from the cache or by a read. A failed read gives
// tqfError, which the operators pass up instead of treating it as the end of the rows.
TQlnQueryFindResult TQlnQueryRelationNode::Take(int32_t recNo) {
  QlnDataFile::TQlnDataFile& f = *Relation->DataFile;
  f.CurRecNo = recNo;
  // The link walk keeps its own key; the relation's key serves an
  // index-only table's record.
  if (LinkSource != 0) Relation->KeyBuffer = key_;
  // A walk of the relation's own index holds the key its step found, the
  // record's key: the record is read by its number, without making that
  // key again from it (an index-only table's record is made from its key).
  const bool ownKey = Relation->AccessKind == IndexZgr && Mode != qbmOuter && !Relation->IndexOnly();
  const QlnRelation::ZugriffsArt access = LinkSource != 0 || ownKey ? NummerZgr : Relation->AccessKind;
  // While no other session can change the table a record the cache holds
  // is the one a read gives (a read under a held lock takes no lock of its
  // own that could show a change).
  if (access == NummerZgr && recNo > 0 && recNo <= f.RecCount && f.RecBuffer.size() == f.RecordSize && Settled() &&
      f.InCache(recNo, f.RecBuffer.data())) {
    ++Relation->RecordsRead;
  } else if (Relation->ReadRecord(recNo, f.RecBuffer.data(), Relation->KeyBuffer, Relation->CurIndex, access) != 0) {
    return tqfError;
  }
  if (Mode == qbmLog) AddToLog(recNo);
  return tqfSuccess;
}

// A right record may match several left rows; the test keeps it from being entered again.
void TQlnQueryRelationNode::AddToLog(int32_t recNo) {
  if (!QlnMarks::TestMark(Log, recNo)) QlnMarks::SetMark(Log, recNo);
}

// Prepares a short way to the link key for fields whose key bytes are plain copies of record
// bytes. If one is not, linkSource_ stays null and MakeLinkKey builds the key with MachIndex. The
// key is zeroed first because the copies fill only the bytes behind the record number.
void TQlnQueryRelationNode::MakeLinkCopies() {
  linkCopies_.clear();
  linkSource_ = nullptr;
  TQlnRelation* source = Session->IsValidRltnIdx(LinkSource) ? Session->GetRelation(LinkSource) : nullptr;
  if (source == nullptr || LinkFields == nullptr) return;
  std::optional<std::vector<Qln00::TKeyCopy>> copies = Qln00::PlainKeyCopies(*source, *LinkFields);
  if (!copies) return;
  linkKey_ = {};
  linkCopies_ = std::move(*copies);
  linkSource_ = source;
}

// Writes the source row's link values into converted_ in the form of the indexed columns. False
// means that no index key can equal them, so the row has no match.
bool TQlnQueryRelationNode::ConvertLinkValues(const TQlnRelation& source) {
  const QlnDataFile::TQlnDataFile& from = *source.DataFile;
  QlnDataFile::TQlnDataFile& to = *Relation->DataFile;
  for (const auto& [a, b] : convertColumns_) {
    const QlnDataFile::TColumnDefinition& x = from.Columns[a - 1U];
    const QlnDataFile::TColumnDefinition& y = to.Columns[b - 1U];
    const auto isText = [](uint8_t type) { return type == QlnDataFile::ctString || type == QlnDataFile::ctChar; };
    if (isText(x.DataType) && isText(y.DataType)) {
      // A text longer than the index column holds equals none of its texts.
      // A character column holds its character alone, a string column a
      // counted text.
      uint8_t temp[QlnDataFile::FieldTempSize] = {};
      bool isNull = false;
      QlnDataFile::CopyRecTemp(a, from.RecBuffer.data(), temp, isNull, from.ColumnArray(), from.Level);
      if (isNull) return false;
      // Brings a single character into the form of a counted text: 'A' becomes count 1 and 'A', a
      // zero byte becomes count 0. The length test below then works for both kinds.
      if (x.DataType == QlnDataFile::ctChar) {
        temp[1] = temp[0];
        temp[0] = temp[1] != 0 ? 1 : 0;
      }
      // The value length of a string column includes its count byte, so 11 bytes hold 10
      // characters.
      const int capacity = y.DataType == QlnDataFile::ctChar ? 1 : QlnDataFile::ValueLength(y) - 1;
      if (temp[0] > capacity) return false;
      if (y.DataType == QlnDataFile::ctChar) temp[0] = temp[0] != 0 ? temp[1] : 0;
      QlnDataFile::CopyTempRec(b, converted_.data(), temp, false, to.ColumnArray(), to.Level);
      continue;
    }
    // A number the index column cannot hold exactly equals none of its
    // values; a null equals nothing.
    double value = 0, back = 0;
    // The null flag stands directly behind the value bytes: a 4-byte value at offset 10 has its
    // flag at 14.
    const size_t at = static_cast<size_t>(QlnDataFile::ColumnOffset(from.ColumnArray(), a) +
                                          QlnDataFile::ValueLength(x));
    if (QlnDataFile::HasUndefFlag(from.ColumnArray(), a) && at < from.RecBuffer.size() && from.RecBuffer[at] == 0)
      return false;
    if (!QlnDataFile::GetNumberData(a, from.RecBuffer.data(), from.ColumnArray(), from.Level, value)) return false;
    if (y.DataType == QlnDataFile::ctAutoInc) {
      // PutNumberData leaves an auto-increment column alone: its 32-bit
      // value is written here.
      if (value != std::floor(value) || value < INT32_MIN || value > INT32_MAX) return false;
      const int32_t whole = static_cast<int32_t>(value);
      std::memcpy(converted_.data() + QlnDataFile::ColumnOffset(to.ColumnArray(), b), &whole, sizeof whole);
      continue;
    }
    // Reading the value back shows whether the column holds it exactly. 2.5 does not survive an
    // integer column, so it matches no key instead of the key of a rounded number.
    if (!QlnDataFile::PutNumberData(b, converted_.data(), to.ColumnArray(), value, false, to.Level) ||
        !QlnDataFile::GetNumberData(b, converted_.data(), to.ColumnArray(), to.Level, back) || back != value)
      return false;
  }
  return true;
}

// Lists the bytes whose characters compare equal to c, with c itself first. Where the options
// ignore case, 'a' gives 'a' and 'A'. StartAlike keeps pointers to these lists; they stay valid
// because alike_ is resized only in Initialize.
const std::vector<uint8_t>& TQlnQueryRelationNode::Alike(uint8_t c) {
  std::vector<uint8_t>& alike = alike_[c];
  if (!alike.empty()) return alike;
  QlnServices::TQlnServices& services = *Session->Services;
  const auto text = [](int byte) {
    return byte == 0 ? std::u16string() : rtl::AnsiToWide(std::string(1, static_cast<char>(byte)));
  };
  const std::u16string own = text(c);
  alike.push_back(c);
  for (int byte = 0; byte < 256; ++byte)
    if (byte != c && services.StrCompareW(own, text(byte), services.CompareOptions) == 0)
      alike.push_back(static_cast<uint8_t>(byte));
  return alike;
}

// Takes the characters of the link key as the first turn, so it must run after MakeLinkKey and
// before NextAlike.
void TQlnQueryRelationNode::StartAlike() {
  for (TCharPart& part : charParts_) {
    part.Alike = &Alike(linkKey_[4U + part.At]);
    part.Turn = 0;
  }
}

// Steps linkKey_ to the next spelling, the last character part turning fastest: a and b, each with
// its capital, give ab, aB, Ab, AB. After the last one the key is back at its first spelling and
// the result is false; without character parts it is false at once.
bool TQlnQueryRelationNode::NextAlike() {
  for (size_t i = charParts_.size(); i-- > 0;) {
    TCharPart& part = charParts_[i];
    const bool more = ++part.Turn < part.Alike->size();
    if (!more) part.Turn = 0;
    linkKey_[4U + part.At] = (*part.Alike)[part.Turn];
    if (more) return true;
  }
  return false;
}

// Tries the present spelling and then the following ones until one has a record. linkKey_ stays at
// the spelling found, which KeyMatches and FindNext go on with.
bool TQlnQueryRelationNode::FindAlikeKey(Qln00::TIndexFile& file) {
  bool found = FindLinkKey(file);
  while (!found && NextAlike()) found = FindLinkKey(file);
  return found;
}

// Sets key_ to the first index key that matches the link key. Without further index parts the
// search alone settles it. With them the search may end inside the run of matches or behind it, so
// the start is found by stepping back, from the last key if the search finds none.
bool TQlnQueryRelationNode::FindLinkKey(Qln00::TIndexFile& file) {
  key_ = linkKey_;
  bool found = file.Suche_Index(key_) == 0;
  if (!linkTail_) return found && KeyMatches(key_);
  if (!found) {
    key_ = linkKey_;
    found = file.Letzter_Index(key_) == 0;
  }
  bool matches = found && KeyMatches(key_);
  // For link value 5 and keys (5,1), (5,2), (6,1), a search that ends on (6,1) steps back over
  // (5,2) to (5,1). Stepping works on a copy, so key_ keeps the last key that matched.
  for (TKeyBuffer back = key_; found && file.Vorheriger_Index(back) == 0 && KeyMatches(back);) {
    key_ = back;
    matches = true;
  }
  return matches;
}

// Builds the key from the source relation's current row, by conversion, plain copies or MachIndex.
// False means that the row can match nothing: the source has no row, or a link value is null,
// which equals nothing, not even another null.
bool TQlnQueryRelationNode::MakeLinkKey() {
  if (!convertColumns_.empty()) {
    TQlnRelation* source = Session->GetRelation(LinkSource);
    if (source == nullptr || source->DataFile->CurRecNo == 0 || !ConvertLinkValues(*source)) return false;
    Qln00::MachIndex(*Relation, converted_.data(), compare_, 0, linkKey_);
    return !HoldsNull(keyNulls_, linkKey_.data() + 4);
  }
  if (linkSource_ != nullptr) {
    const QlnDataFile::TQlnDataFile& f = *linkSource_->DataFile;
    if (f.CurRecNo == 0) return false;
    Qln00::CopyKeyParts(linkCopies_, f.RecBuffer.data(), linkKey_.data() + 4);
  } else {
    TQlnRelation* source = Session->GetRelation(LinkSource);
    if (source == nullptr || source->DataFile->CurRecNo == 0) return false;
    Qln00::MachIndex(*source, source->DataFile->RecBuffer.data(), *LinkFields, 0, linkKey_);
  }
  return !HoldsNull(linkNulls_, linkKey_.data() + 4);
}

bool TQlnQueryRelationNode::KeyMatches(const TKeyBuffer& key) {
  return Qln00::Gleicher_Index(*Relation, linkKey_, key, compare_) && !HoldsNull(keyNulls_, key.data() + 4);
}

// Goes through the record numbers and the sorted log side by side, so the cursor only moves
// forward. With 5 records and 2 and 4 in the log it gives 1, 3 and 5.
TQlnQueryFindResult TQlnQueryRelationNode::NextUnlogged(int32_t recNo) {
  const int32_t count = std::max(Relation->DataFile->RecCount, 0);
  for (; recNo <= count; ++recNo) {
    while (OuterCursor != nullptr && OuterCursor->RecNo < recNo) OuterCursor = OuterCursor->Next;
    if (OuterCursor != nullptr && OuterCursor->RecNo == recNo) continue;
    return Take(recNo);
  }
  SetEmpty();
  return tqfFailure;
}

// Chooses the way of the walk and takes its first record. For a link the source relation must
// already stand on its row, which the operator ensures by placing its left side first.
bool TQlnQueryRelationNode::FindFirst() {
  if (Mode == qbmOuter) return NextUnlogged(1) == tqfSuccess;
  int16_t code = 0;
  int32_t recNo = 0;
  if (LinkSource != 0) {
    // While the table holds the index's keys the lookup needs no index.
    const bool made = MakeLinkKey();
    if (made) StartAlike();
    const bool table = made && TableHolds();
    Qln00::TIndexFile* file = made && !table ? LinkIndex() : nullptr;
    if (table) LookUpInTable();
    if (table || (file != nullptr && UseLinkTable(*file))) {
      if (tableAt_ < tableEnd_) return TakeFromTable() == tqfSuccess;
    } else if (file != nullptr) {
      if (FindAlikeKey(*file)) recNo = Qln00::KeyRecNo(key_);
      // A right outer join logs every record that matches this left row
      // now: a skip of the condition may leave the walk before its end.
      if (recNo != 0 && Mode == qbmLog) {
        // The logging below runs through every spelling and its matches and moves the keys and
        // turns. They are put back afterwards so that FindNext goes on from the first match.
        const TKeyBuffer first = key_, link = linkKey_;
        const std::vector<TCharPart> turns = charParts_;
        for (bool more = true; more; more = NextAlike() && FindAlikeKey(*file)) {
          TKeyBuffer k = key_;
          do AddToLog(Qln00::KeyRecNo(k));
          while (file->Naechster_Index(k) == 0 && KeyMatches(k));
        }
        key_ = first;
        linkKey_ = link;
        charParts_ = turns;
      }
    }
  } else {
    if (StartKeyWalk()) return TakeKey() == tqfSuccess;
    recNo = Relation->ErsteRecNr(true, code);
    if (code != 0) recNo = 0;
  }
  if (recNo == 0) {
    SetEmpty();
    return false;
  }
  return (ScansBlocks() ? TakeScanned(recNo) : Take(recNo)) == tqfSuccess;
}

TQlnQueryFindResult TQlnQueryRelationNode::FindNext(TQlnRltnIdx rltnIdx) {
  // tqfNone says that the relation to step is not in this node, so an operator looks for it on its
  // other side. A rltnIdx of 0 steps whichever node is asked.
  if (rltnIdx != 0 && rltnIdx != RltnIdx) return tqfNone;
  const int32_t current = Relation->DataFile->CurRecNo;
  if (current == 0) return tqfFailure;
  if (Mode == qbmOuter) return NextUnlogged(current + 1);
  int32_t recNo = 0;
  if (keyWalk_) return TakeKey();
  if (LinkSource != 0 && tableEnd_ != 0) {
    // The run of the link key in the table.
    if (++tableAt_ < tableEnd_) {
      if (table_.Records[tableAt_] != current) return TakeFromTable();
      Session->Services->SetLastError(QlnErr::DamagedIndex, LinkIndex() != nullptr ? LinkIndex()->Name : "");
      return tqfError;
    }
  } else if (LinkSource != 0) {
    Qln00::TIndexFile* file = LinkIndex();
    if (file != nullptr && file->Naechster_Index(key_) == 0 && KeyMatches(key_)) {
      recNo = Qln00::KeyRecNo(key_);
      // A step that gives the current record again makes no headway. Reporting the damage ends a
      // walk that might otherwise go round without end.
      if (recNo == current) {
        Session->Services->SetLastError(QlnErr::DamagedIndex, file->Name);
        return tqfError;
      }
    } else if (file != nullptr && NextAlike() && FindAlikeKey(*file)) {
      // The matches of one spelling are used up, and the walk goes on with the first match of the
      // next one.
      recNo = Qln00::KeyRecNo(key_);
    }
  } else if (ScansBlocks()) {
    // Inside the block the next record is the following one (the block
    // ends inside the range); past it the relation steps.
    if (current < INT32_MAX && TakeFromBlock(current + 1)) return tqfSuccess;
    int16_t code = 0;
    recNo = Relation->NaechsteRecNr(true, code);
    if (code != 0) recNo = 0;
    if (recNo != 0) return TakeScanned(recNo);
  } else {
    int16_t code = 0;
    recNo = Relation->NaechsteRecNr(true, code);
    if (code != 0) recNo = 0;
  }
  if (recNo == 0) {
    SetEmpty();
    return tqfFailure;
  }
  return Take(recNo);
}

// --- Operator node

TQlnQueryOperatorNode::TQlnQueryOperatorNode(std::unique_ptr<TQlnQueryExecNode> left,
                                             std::unique_ptr<TQlnQueryExecNode> right)
    : Left(std::move(left)), Right(std::move(right)) {}

// The link fields are copied by value; the copy's own DefineLinks later hands out pointers to
// them.
std::unique_ptr<TQlnQueryExecNode> TQlnQueryOperatorNode::Clone() const {
  auto copy = std::make_unique<TQlnQueryOperatorNode>(Left->Clone(), Right->Clone());
  copy->JoinType = JoinType;
  copy->LeftLink = LeftLink;
  copy->RightLink = RightLink;
  copy->LeftFields = LeftFields;
  copy->RightFields = RightFields;
  return copy;
}

TQlnQueryRelationNode* TQlnQueryOperatorNode::FindRelation(TQlnRltnIdx rltnIdx) {
  TQlnQueryRelationNode* n = Left->FindRelation(rltnIdx);
  return n != nullptr ? n : Right->FindRelation(rltnIdx);
}

// AddRelation keeps a relation from standing twice in a plan, so at most one side can report a
// change.
bool TQlnQueryOperatorNode::SwitchMode(TQlnRltnIdx rltnIdx, TQlnQueryBrowseMode mode) {
  return Left->SwitchMode(rltnIdx, mode) || Right->SwitchMode(rltnIdx, mode);
}

int16_t TQlnQueryOperatorNode::CheckIndexesOpen() {
  return Left->CheckIndexesOpen() == 0 && Right->CheckIndexesOpen() == 0 ? 0 : -1;
}

void TQlnQueryOperatorNode::DefineLink(TQlnRltnIdx rltnIdx, uint8_t indexNo, TQlnRltnIdx sourceIdx,
                                       const TLinkFields* linkFields) {
  Left->DefineLink(rltnIdx, indexNo, sourceIdx, linkFields);
  Right->DefineLink(rltnIdx, indexNo, sourceIdx, linkFields);
}

// Reports a pair of linked relations, named in either order, whose operator still has the type
// tjtNone. A link under another join type does not count.
bool TQlnQueryOperatorNode::HasLink(TQlnRltnIdx r1, TQlnRltnIdx r2) const {
  if (JoinType == tjtNone && Linked() && ((LeftLink == r1 && RightLink == r2) || (LeftLink == r2 && RightLink == r1)))
    return true;
  return Left->HasLink(r1, r2) || Right->HasLink(r1, r2);
}

// Gives the link to the operator that has the two relations on opposite sides, provided its type
// is still tjtNone. False means that no operator could take it.
bool TQlnQueryOperatorNode::SetLink(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2, const TLinkFields& f1,
                                    const TLinkFields& f2) {
  if (Left->SetLink(joinType, r1, r2, f1, f2) || Right->SetLink(joinType, r1, r2, f1, f2)) return true;
  if (JoinType != tjtNone) return false;
  if (Left->FindRelation(r1) != nullptr && Right->FindRelation(r2) != nullptr) {
    JoinType = joinType;
    LeftLink = r1, LeftFields = f1;
    RightLink = r2, RightFields = f2;
    return true;
  }
  if (Left->FindRelation(r2) != nullptr && Right->FindRelation(r1) != nullptr) {
    // The caller's first relation is on the right here. A left outer join of r1 with r2 becomes a
    // right outer join of r2 with r1, and the fields change sides with their relations.
    JoinType = MirrorJoin(joinType);
    LeftLink = r2, LeftFields = f2;
    RightLink = r1, RightFields = f1;
    return true;
  }
  return false;
}

bool TQlnQueryOperatorNode::SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart,
                                      const TKeyBuffer* rangeEnd) {
  // The side an outer join pads with empty records takes no range: a
  // narrower walk there would turn "no record passes" into "no record",
  // which the join answers with a padded row.
  return (!IsRightOuter(JoinType) && Left->SetFilter(rltnIdx, indexNo, rangeStart, rangeEnd)) ||
         (!IsLeftOuter(JoinType) && Right->SetFilter(rltnIdx, indexNo, rangeStart, rangeEnd));
}

// Turns a link into index lookups: the right relation's node gets an index on its link fields and
// takes the values from the left relation's row. An operator of type tjtNone gets no lookup and
// pairs its sides freely, with the condition choosing the rows. Must run before the nodes'
// Initialize.
void TQlnQueryOperatorNode::DefineLinks(QlnSession::TQlnSession& session) {
  Left->DefineLinks(session);
  Right->DefineLinks(session);
  if (JoinType == tjtNone || !Linked()) return;
  TQlnRelation* right = session.IsValidRltnIdx(RightLink) ? session.GetRelation(RightLink) : nullptr;
  const int16_t index = right != nullptr ? right->IndexNummer(RightFields, false, true) : -1;
  // Slot 0 is the ID index of a table with an auto-increment column.
  if (index < 0) throw EQlnQueryPlan(TextCannotCreateIndex);
  Right->DefineLink(RightLink, static_cast<uint8_t>(index), LeftLink, &LeftFields);
}

// The test is borrowed from the plan, which owns both the function and this tree.
void TQlnQueryOperatorNode::SetEarlyTest(const std::function<TQlnRltnIdx()>* test) {
  earlyTest_ = test;
  // A side the join pads with empty records must show whether it has rows
  // at all, not only rows that may pass: no test inside it.
  Left->SetEarlyTest(IsRightOuter(JoinType) ? nullptr : test);
  Right->SetEarlyTest(IsLeftOuter(JoinType) ? nullptr : test);
}

// Steps the left side on while the condition already fails on one of its relations, which saves
// searching the right side for rows that cannot pass. Any result other than tqfSuccess means that
// no left row is left to join.
TQlnQueryFindResult TQlnQueryOperatorNode::SkipFailingLeftRows() {
  // A right outer join must join every left row. The right records matching a skipped one would be
  // missing from the log and come back as unmatched.
  if (earlyTest_ == nullptr || IsRightOuter(JoinType)) return tqfSuccess;
  for (;;) {
    // The right side still holds an earlier row: a failure the test pins
    // on a left relation holds for any right records.
    const TQlnRltnIdx at = (*earlyTest_)();
    if (at == 0 || Left->FindRelation(at) == nullptr || Left->SkipHidesMatches(at)) return tqfSuccess;
    if (const TQlnQueryFindResult r = Left->FindNext(at); r != tqfSuccess) return r;
  }
}

namespace {

// A relation is optional as soon as one operator above it may pad its side, so the flag is handed
// down and not cleared again. For (A left join B) left join C the result is B and C.
void CollectOptional(const TQlnQueryExecNode* node, bool optional, std::vector<TQlnRltnIdx>& relations) {
  if (node == nullptr) return;
  if (const auto* op = dynamic_cast<const TQlnQueryOperatorNode*>(node)) {
    CollectOptional(op->Left.get(), optional || IsRightOuter(op->JoinType), relations);
    CollectOptional(op->Right.get(), optional || IsLeftOuter(op->JoinType), relations);
  } else if (optional) {
    node->GetRltnIdxVector(relations);
  }
}

}  // namespace

std::vector<TQlnRltnIdx> TQlnQueryExecutionPlan::OptionalRelations() const {
  std::vector<TQlnRltnIdx> relations;
  CollectOptional(root_.get(), false, relations);
  return relations;
}

void TQlnQueryOperatorNode::GetRltnIdxVector(std::vector<TQlnRltnIdx>& vector) const {
  Left->GetRltnIdxVector(vector);
  Right->GetRltnIdxVector(vector);
}

void TQlnQueryOperatorNode::Initialize() {
  Left->Initialize();
  Right->Initialize();
}

void TQlnQueryOperatorNode::SetEmpty() {
  Left->SetEmpty();
  Right->SetEmpty();
}

// Tells whether stepping rltnIdx directly would pass over left rows whose right matches are not in
// the log yet. The matches of the present left row were logged when the right side was started, so
// stepping the last left relation loses none; stepping an earlier one skips combinations with
// those behind it.
bool TQlnQueryOperatorNode::SkipHidesMatches(TQlnRltnIdx rltnIdx) {
  if (IsRightOuter(JoinType) && Linked()) {
    const TQlnQueryRelationNode* logged = Right->FindRelation(RightLink);
    if (logged != nullptr && logged->Mode == qbmLog && Left->FindRelation(rltnIdx) != nullptr &&
        Left->LastRelation() != rltnIdx)
      return true;
  }
  return Left->SkipHidesMatches(rltnIdx) || Right->SkipHidesMatches(rltnIdx);
}

// Begins the last phase of a right outer join: the right records without a match, beside an empty
// left side. SwitchMode reports a change only the first time, so a call after these rows are used
// up gives tqfFailure and the join ends.
TQlnQueryFindResult TQlnQueryOperatorNode::StartOuterRows() {
  if (!IsRightOuter(JoinType) || !Linked() || !Right->SwitchMode(RightLink, qbmOuter)) return tqfFailure;
  Left->SetEmpty();
  if (Right->FindFirst()) return tqfSuccess;
  Right->SetEmpty();
  return tqfFailure;
}

bool TQlnQueryOperatorNode::FindFirst() {
  // Set before the first search of the right side, since the log must take in the matches from the
  // first left row on. It also ends the outer phase of an earlier walk.
  if (Linked()) Right->SwitchMode(RightLink, IsRightOuter(JoinType) ? qbmLog : qbmNormal);
  if (!Left->FindFirst()) {
    // No left row: a right outer join still has every right record.
    Left->SetEmpty();
    return StartOuterRows() == tqfSuccess;
  }
  // A right outer join does not come in here, as the skip always succeeds for it, so no outer rows
  // are lost by stopping.
  if (const TQlnQueryFindResult r = SkipFailingLeftRows(); r != tqfSuccess) {
    Left->SetEmpty();
    Right->SetEmpty();
    return false;
  }
  if (Right->FindFirst()) return true;
  if (IsLeftOuter(JoinType)) {
    Right->SetEmpty();
    return true;
  }
  return FindNext(0) == tqfSuccess;
}

// Steps the right side first, then the left with a fresh start of the right. tqfNone from the
// right means that the failing relation is on the left, so the remaining right rows are passed
// over: a failure on A at (A1, B1) goes on with (A2, B1), not (A1, B2). If neither side has the
// relation, tqfNone goes up to the operator above.
TQlnQueryFindResult TQlnQueryOperatorNode::FindNext(TQlnRltnIdx rltnIdx) {
  TQlnQueryFindResult r = Right->FindNext(rltnIdx);
  if (r == tqfSuccess || r == tqfError) return r;
  // The fail position counts for the row it failed on only: the first
  // step of the left side may skip, later ones advance it row by row.
  TQlnRltnIdx at = r == tqfFailure ? 0 : rltnIdx;
  for (;;) {
    r = Left->FindNext(at);
    if (r == tqfSuccess) r = SkipFailingLeftRows();
    if (r != tqfSuccess) break;
    at = 0;
    if (Right->FindFirst()) return tqfSuccess;
    if (IsLeftOuter(JoinType)) {
      Right->SetEmpty();
      return tqfSuccess;
    }
  }
  // Only the plain end of the left side opens the outer rows; an error or tqfNone goes up
  // unchanged.
  if (r != tqfFailure) return r;
  return StartOuterRows();
}

// --- The plan

TQlnQueryExecutionPlan::TQlnQueryExecutionPlan(QlnSession::TQlnSession* session) : Session(session) {}

// The copy gets its own nodes and needs its own Initialize before it runs. The early test could
// not be shared, since it captures the address of its plan.
TQlnQueryExecutionPlan::TQlnQueryExecutionPlan(const TQlnQueryExecutionPlan& source)
    : Session(source.Session), root_(source.root_ ? source.root_->Clone() : nullptr), vector_(source.vector_) {}

// Starts a build in postfix order: AddRelation pushes a leaf, AddOperator joins the two topmost
// nodes, and EndBuild takes the single node left. A, B, join, C, join gives (A join B) join C.
void TQlnQueryExecutionPlan::BeginBuild() {
  rtl::Assert(stack_.empty(), kUnit, "TQlnQueryExecutionPlan.BeginBuild while building");
  root_.reset();
  vector_.clear();
}

void TQlnQueryExecutionPlan::AddRelation(TQlnRltnIdx rltnIdx) {
  // A relation has one record buffer and one current record, so it cannot serve two places of a
  // plan.
  for (const auto& node : stack_) rtl::Assert(node->FindRelation(rltnIdx) == nullptr, kUnit, TextRelationTwice);
  stack_.push_back(std::make_unique<TQlnQueryRelationNode>(Session, rltnIdx));
}

// The node pushed last becomes the right side. r1 and r2 may come in either order, and their
// fields follow them, while joinType is kept as given and refers to the order on the stack. Both 0
// means an operator without a link.
void TQlnQueryExecutionPlan::AddOperator(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2,
                                         const TLinkFields& f1, const TLinkFields& f2) {
  rtl::Assert(stack_.size() >= 2, kUnit, "TQlnQueryExecutionPlan.AddOperator needs two nodes");
  rtl::Assert(joinType <= tjtFullOuterJoin, kUnit, "TQlnQueryExecutionPlan.AddOperator: unknown join type");
  auto right = std::move(stack_.back());
  stack_.pop_back();
  auto left = std::move(stack_.back());
  stack_.pop_back();
  auto op = std::make_unique<TQlnQueryOperatorNode>(std::move(left), std::move(right));
  op->JoinType = joinType;
  if (r1 == 0 && r2 == 0) {
    op->LeftFields = f1;
    op->RightFields = f2;
  } else if (op->Left->FindRelation(r1) != nullptr && op->Right->FindRelation(r2) != nullptr) {
    op->LeftLink = r1, op->LeftFields = f1;
    op->RightLink = r2, op->RightFields = f2;
  } else if (op->Left->FindRelation(r2) != nullptr && op->Right->FindRelation(r1) != nullptr) {
    op->LeftLink = r2, op->LeftFields = f2;
    op->RightLink = r1, op->RightFields = f1;
  } else {
    // The two nodes go back: the build may go on after the caller's error.
    stack_.push_back(std::move(op->Left));
    stack_.push_back(std::move(op->Right));
    throw EQlnQueryPlan(TextInvalidLink);
  }
  stack_.push_back(std::move(op));
}

void TQlnQueryExecutionPlan::EndBuild() {
  rtl::Assert(stack_.size() == 1, kUnit, "TQlnQueryExecutionPlan.EndBuild needs exactly one node");
  rtl::Assert(root_ == nullptr, kUnit, "TQlnQueryExecutionPlan.EndBuild with a root");
  root_ = std::move(stack_.back());
  stack_.clear();
  if (root_->CheckIndexesOpen() != 0) throw EQlnQueryPlan(TextCannotOpenIndexes);
  vector_.clear();
  // The leaves from left to right give the positions that the condition test reports: a fail
  // position of 2 stands for entry 1 of this list.
  root_->GetRltnIdxVector(vector_);
}

bool TQlnQueryExecutionPlan::SetFilter(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer* rangeStart,
                                       const TKeyBuffer* rangeEnd) {
  return root_ != nullptr && root_->SetFilter(rltnIdx, indexNo, rangeStart, rangeEnd);
}

// Overwrites the bounds that SetFilter stored, so that the same plan can run with new values. The
// index must be the same and both bounds present. It takes effect at the next Initialize, since
// the relation works on copies.
bool TQlnQueryExecutionPlan::MoveRange(TQlnRltnIdx rltnIdx, uint8_t indexNo, const TKeyBuffer& rangeStart,
                                       const TKeyBuffer& rangeEnd) {
  TQlnQueryRelationNode* node = root_ != nullptr ? root_->FindRelation(rltnIdx) : nullptr;
  if (node == nullptr || indexNo == 0 || node->IndexNo != indexNo || node->RangeStart == nullptr ||
      node->RangeEnd == nullptr)
    return false;
  *node->RangeStart = rangeStart;
  *node->RangeEnd = rangeEnd;
  return true;
}

bool TQlnQueryExecutionPlan::SetKeyWalk(TQlnRltnIdx rltnIdx, uint8_t indexNo, uint8_t parts) {
  TQlnQueryRelationNode* node = root_ != nullptr ? root_->FindRelation(rltnIdx) : nullptr;
  if (node == nullptr || indexNo == 0 || (node->IndexNo != 0 && node->IndexNo != indexNo) || node->LinkSource != 0 ||
      parts == 0 || parts >= Qln00::MaxParts)
    return false;
  // KeyWalkPossible is asked with the new index and part count already in the node, so the old
  // state is kept here and put back if the answer is no.
  const uint8_t was = node->IndexNo;
  node->IndexNo = indexNo;
  node->KeyParts = parts;
  if (node->KeyWalkPossible()) return true;
  node->IndexNo = was;
  node->KeyParts = 0;
  return false;
}

bool TQlnQueryExecutionPlan::SetLink(TQlnJoinType joinType, TQlnRltnIdx r1, TQlnRltnIdx r2, const TLinkFields& f1,
                                     const TLinkFields& f2) {
  return root_ != nullptr && root_->SetLink(joinType, r1, r2, f1, f2);
}

bool TQlnQueryExecutionPlan::HasLink(TQlnRltnIdx r1, TQlnRltnIdx r2) const {
  return root_ != nullptr && root_->HasLink(r1, r2);
}


// The order matters: the nodes' Initialize reads the links that DefineLinks sets, and the
// condition is compiled with the set of optional relations collected just before.
void TQlnQueryExecutionPlan::Initialize() {
  rtl::Assert(root_ != nullptr, kUnit, "TQlnQueryExecutionPlan.Initialize without a plan");
  root_->DefineLinks(*Session);
  root_->Initialize();
  optional_ = 0;
  for (TQlnRltnIdx idx : OptionalRelations()) QlnServices::IncludeRltnIdx(optional_, idx);
  native_ = QlnNativeCondition::TQlnNativeCondition::Compile(*Session, Condition, vector_, optional_);
  earlyTest_ = [this] { return FailingRelation(); };
  // Without a condition no row can fail, and the operators are spared a test for each left row.
  root_->SetEarlyTest(Condition.empty() ? nullptr : &earlyTest_);
}

// Ends the loan of the range buffers after a run; otherwise the ranges would stay in force on the
// relations.
void TQlnQueryExecutionPlan::TakeBackRanges() {
  if (root_ == nullptr) return;
  for (TQlnRltnIdx idx : vector_)
    if (TQlnQueryRelationNode* node = root_->FindRelation(idx); node != nullptr) node->TakeBackRange();
}

bool TQlnQueryExecutionPlan::Test(int16_t& error, uint16_t& h) {
  if (native_ == nullptr) {
    // The solver learns from the session which relations may have no row. The former set is put
    // back, so that this plan's set does not reach other users of the session.
    const QlnServices::TQlnRltnIdxSet was = Session->SetMayLackRow(optional_);
    const bool passes = Session->Services->Solver->X_Passt(Condition, 3, vector_, error, h);
    Session->SetMayLackRow(was);
    return passes;
  }
  error = 0;
  return native_->Passes(h);
}

bool TQlnQueryExecutionPlan::Passes() {
  int16_t error = 0;
  uint16_t h = 0;
  if (Test(error, h)) {
    failPosition_ = 0;
    return true;
  }
  // A position outside the list becomes 0, for no known position, and the next step is then taken
  // row by row.
  failPosition_ = h <= vector_.size() ? h : 0;
  return false;
}

// Names the relation the present row fails on, for the early test. 0 stands for a row that passes
// and also for a test that ended with an error, so an error does not cause a left row to be
// skipped.
TQlnRltnIdx TQlnQueryExecutionPlan::FailingRelation() {
  uint16_t h = 0;
  // Once per row the plan walks: the native tests without a call between.
  if (native_ != nullptr) return native_->Passes(h) ? 0 : GetRltnIdx(h - 1);
  int16_t error = 0;
  if (Test(error, h) || error != 0) return 0;
  return GetRltnIdx(h - 1);
}

// The first joined row may fail the condition; FindNext then goes on from the fail position that
// Passes has just stored.
bool TQlnQueryExecutionPlan::FindFirst() {
  failPosition_ = 0;
  if (root_ == nullptr || !root_->FindFirst()) return false;
  return Passes() || FindNext();
}

// Goes on until a row passes or the tree is used up. A failure on one relation steps that relation
// directly, without trying the other rows of the relations behind it; after a row that passed the
// position is 0 and the step is a plain one.
bool TQlnQueryExecutionPlan::FindNext() {
  if (root_ == nullptr) return false;
  for (;;) {
    // The work under a read access that became void ends here.
    if (Session != nullptr && !Session->PassRow()) return false;
    TQlnRltnIdx at = GetRltnIdx(failPosition_ - 1);
    // A right outer join below still has matches to log, so the skip is given up for a plain step.
    if (at != 0 && root_->SkipHidesMatches(at)) at = 0;
    if (root_->FindNext(at) != tqfSuccess) return false;
    if (Passes()) return true;
  }
}

}  // namespace QlnQueryPlan
