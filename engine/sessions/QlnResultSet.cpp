#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnResultSet.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "foundation/QlnResult.h"
#include "foundation/QlnSort.h"
#include "foundation/QlnString.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"

namespace QlnResultSet {

using namespace QlnCursor;  // NOLINT: the codes and types of the cursor base
using QlnCursorColumns::TCursorColumn;
using QlnRelation::MarkZgr;
using QlnRelation::NummerZgr;
using QlnRelation::TKeyBuffer;
using QlnRelation::TQlnRelation;

namespace {
constexpr const char* kUnit = "QlnResultSet";
constexpr int16_t ErrInvalidQuery = QlnCode::InvalidQuery;
// Engine errors: 11 "Index key size must not exceed 256 bytes", 18 for a
// plan that cannot be prepared, 98 "Invalid index specification", 99 "Not
// enough memory".
// The most rows collecting takes room for before they come, and the rows
// it takes room for when it cannot tell how many will come.
constexpr size_t MaxExpectedRows = size_t{1} << 24;
constexpr size_t FirstRows = 16;

// Room for n items, when there is: it only spares growing later.
template <class Array>
void Reserve(Array& a, size_t n) {
  try {
    a.reserve(n);
  } catch (const std::bad_alloc&) {
  }
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

TQlnResultSet::TQlnResultSet(int16_t tableHdl, QlnSession::TQlnSession* session) : TQlnCursor(tableHdl, session) {}

TQlnResultSet::~TQlnResultSet() = default;

void TQlnResultSet::SetQueryExecutionPlan(std::unique_ptr<QlnQueryPlan::TQlnQueryExecutionPlan> plan) {
  rtl::Assert(plan_ == nullptr, kUnit, "TQlnResultSet has a plan already");
  plan_ = std::move(plan);
}

void TQlnResultSet::GiveParts(TParts& parts) {
  parts.Plan = std::move(plan_);
  parts.Schema.Columns = std::move(Columns);
  parts.Schema.Sort = sort_;
  parts.Schema.KeySize = keySize_;
  // The vectors swap, so that each side keeps room for the next time.
  Columns = {};
  parts.RecBuffer.swap(RecBuffer);
  parts.OldRecBuffer.swap(OldRecBuffer);
  parts.Relations.swap(relations_);
  parts.Copies.swap(copies_);
  // Closed, the kept records hold none, but their blocks from the heap
  // (and those of the rows) serve the next rows.
  parts.Kept.swap(kept_);
  if (rows_.capacityBytes() < rtl::LargeBlockBytes) std::swap(parts.Rows, rows_);
  std::swap(parts.KeptAt, keptAt_);
  width_ = 0;
}

void TQlnResultSet::TakeParts(TParts& parts) {
  SetQueryExecutionPlan(std::move(parts.Plan));
  TakePlanRelation();
  Columns = std::move(parts.Schema.Columns);
  sort_ = parts.Schema.Sort;
  keySize_ = parts.Schema.KeySize;
  RecBuffer.swap(parts.RecBuffer);
  OldRecBuffer.swap(parts.OldRecBuffer);
  relations_.swap(parts.Relations);
  copies_.swap(parts.Copies);
  kept_.swap(parts.Kept);
  std::swap(rows_, parts.Rows);
  std::swap(keptAt_, parts.KeptAt);
}

void TQlnResultSet::TakePlanRelation() {
  rtl::Assert(plan_ != nullptr && plan_->RelationCount() > 0, kUnit, "TQlnResultSet.SetSchema without a plan");
  BrowseRelations = 0;
  RltnIdx = plan_->GetRltnIdx(0);
  RltnHdl = Session->CalcRltnHdl(RltnIdx);
  NoteGeneration();
}

void TQlnResultSet::UseSchema(const TSchema& schema) {
  TakePlanRelation();
  Columns = schema.Columns;
  sort_ = schema.Sort;
  keySize_ = schema.KeySize;
}

int16_t TQlnResultSet::SetSchema(const std::vector<TQlnRltnIdx>&, const std::string& columns, const std::string& names,
                                 const std::string& sort) {
  TakePlanRelation();
  if (const int16_t e = CalcColumns(columns, names, plan_->RelationVector()); e != 0) return e;
  Columns.MarkAbsentRelations(plan_->OptionalRelations());
  sort_ = {};
  keySize_ = 4;
  int parts = 0;
  size_t pos = 0;
  while (pos <= sort.size() && parts < MaxSortParts) {
    const size_t comma = std::min(sort.find(',', pos), sort.size());
    std::string item = Trimmed(sort.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) {
      if (comma >= sort.size()) break;
      continue;
    }
    bool descending = false;
    if (item[0] == '-' || item[0] == '+') {
      descending = item[0] == '-';
      item = Trimmed(item.substr(1));
    }
    const int16_t col = Columns.FindField(*Session, item);
    if (col <= 0) {
      sort_ = {};
      Session->Services->SetLastError(QlnErr::InvalidSpecifications, item);
      return ErrInvalidQuery;
    }
    const TCursorColumn& c = *Columns.Column(col);
    // A character column sorts as a text of one character, as the session
    // compares texts (its own key kind orders by the byte, so that 'B'
    // would come between 'A' and 'a').
    const bool character = c.Definition.DataType == QlnDataFile::ctChar;
    Qln00::SetPart(sort_, parts++,
                   {static_cast<uint16_t>(col | (descending ? Qln00::fnDescending : 0)),
                    static_cast<uint16_t>(character ? 2 : QlnCursorColumns::ColumnSize(c.Definition)),
                    character ? static_cast<uint8_t>(QlnDataFile::ctString) : c.Definition.DataType});
  }
  if (parts < Qln00::MaxParts) Qln00::SetPart(sort_, parts, {0, 0, Qln00::kindUniqueMark});
  Qln00::CalcIndSize(sort_, keySize_);
  if (keySize_ > MaxSortKeySize) {
    sort_ = {};
    keySize_ = 4;
    Session->Services->SetLastError(QlnErr::IndexTooLarge, "");
    return ErrInvalidQuery;
  }
  return 0;
}

// --- Rows

std::vector<int32_t> TQlnResultSet::RowTuple(int32_t rowNo) const {
  if (rowNo < 1 || rowNo > RowCount()) return {};
  const int32_t* t = Tuple(rowNo - 1);
  return {t, t + width_};
}

bool TQlnResultSet::RelationsAlive() const {
  if (!Alive() || plan_ == nullptr || relations_.size() != width_) return false;
  // A relation closed, reopened or restructured has left its slot (a new
  // generation); one still there keeps its object and its columns.
  for (const TRowRelation& e : relations_)
    if (Session->SlotGeneration(e.RltnIdx) != e.Generation || !e.Relation->GetActive() ||
        e.Relation->DataFile->RecordSize != e.RecordSize)
      return false;
  return true;
}

int16_t TQlnResultSet::NoteRelations() {
  relations_.clear();
  copies_.clear();
  expressions_ = false;
  relations_.reserve(plan_->RelationVector().size());
  copies_.reserve(static_cast<size_t>(std::max<int32_t>(Columns.Count(), 0)));
  for (TQlnRltnIdx idx : plan_->RelationVector()) {
    if (!Session->IsValidRltnIdx(idx)) {
      relations_.clear();
      return QlnCode::InvalidRltnHdl;
    }
    TQlnRelation* r = Session->GetRelation(idx);
    relations_.push_back({r, idx, Session->SlotGeneration(idx), r->DataFile->RecordSize});
  }
  const auto recordSize = static_cast<int32_t>(RecBuffer.size());
  for (int32_t i = 1; i <= Columns.Count(); ++i) {
    const TCursorColumn& c = *Columns.Column(i);
    expressions_ = expressions_ || c.Kind == QlnCursorColumns::ckExpression;
    if (c.Kind != QlnCursorColumns::ckField) continue;
    const auto found = std::find_if(relations_.begin(), relations_.end(),
                                    [&c](const TRowRelation& e) { return e.RltnIdx == c.RltnIdx; });
    if (found == relations_.end()) continue;
    const QlnDataFile::TQlnDataFile& f = *found->Relation->DataFile;
    const int32_t stored = QlnCursorColumns::ColumnSize(c.Definition);
    const int32_t size = c.OwnNullFlag ? stored - 1 : stored;
    const int16_t at = f.GetFieldPos(c.FieldNo);
    if (size > 0 && at >= 0 && at + size <= static_cast<int32_t>(f.RecBuffer.size()) &&
        c.Position + stored <= recordSize)
      copies_.push_back({static_cast<size_t>(found - relations_.begin()), at, c.Position, size, c.OwnNullFlag});
  }
  return 0;
}

int16_t TQlnResultSet::LockRelations(bool take) {
  return take ? Session->AcquireLocks(BrowseRelations, false) : Session->ReleaseLocks(BrowseRelations, false);
}

void TQlnResultSet::FetchFields() {
  if (RecBuffer.size() < static_cast<size_t>(std::max(GetRecordSize(), 0))) return;
  uint8_t* record = RecBuffer.data();
  for (const TFieldCopy& c : copies_) {
    const QlnDataFile::TQlnDataFile& f = *relations_[c.Relation].Relation->DataFile;
    std::memcpy(record + c.To, f.RecBuffer.data() + c.From, static_cast<size_t>(c.Size));
    // A relation without part in the row (an outer join's empty record)
    // gives null.
    if (c.OwnNull) record[c.To + c.Size] = f.CurRecNo != 0 ? 1 : 0;
  }
  if (!expressions_) return;
  for (int32_t i = 1; i <= Columns.Count(); ++i) {
    const TCursorColumn& c = *Columns.Column(i);
    if (c.Kind == QlnCursorColumns::ckExpression)
      QlnCursorColumns::EvaluateRowColumn(*Session, c, RecBuffer.data(), plan_->RelationVector());
  }
}

void TQlnResultSet::FillAggregateRecord(uint8_t* dest) {
  const size_t size = std::min(OldRecBuffer.size(), static_cast<size_t>(std::max(GetRecordSize(), 0)));
  std::memcpy(dest, OldRecBuffer.data(), size);
  for (int32_t i = 1; i <= Columns.Count(); ++i) {
    const TCursorColumn& c = *Columns.Column(i);
    if (c.Kind == QlnCursorColumns::ckAggregate)
      QlnCursorColumns::EvaluateAggregateColumn(*Session, c, dest, plan_ != nullptr ? plan_->RelationVector()
                                                                                    : std::vector<TQlnRltnIdx>{});
  }
}

bool TQlnResultSet::PrepareKeyParts() {
  keyParts_.clear();
  bool direct = true;
  for (int32_t i = 1; i <= Columns.Count(); ++i)
    if (Columns.Column(i)->Kind == QlnCursorColumns::ckExpression) direct = false;
  for (int i = 0; i < MaxSortParts; ++i) {
    const Qln00::TIndexPart p = Qln00::GetPart(sort_, i);
    if (p.FieldNo == 0) break;
    const TCursorColumn& c = *Columns.Column(p.FieldNo & 0x3FFF);
    TKeyPart k{p, &c, QlnDataFile::ValueLength(c.Definition), 0, false, nullptr, 0};
    k.ValueBytes = std::min(k.Length, Qln00::MaxKeyPartBytes - 1);
    // A null flag of the column record's own (an outer join's) leaves the
    // order as the empty record gives it.
    k.NullFlag = QlnDataFile::HasUndefFlag(&c.Definition, 1) && !c.OwnNullFlag;
    // A table's field that FetchFields would copy whole, null flag and all.
    const int32_t size = QlnCursorColumns::ColumnSize(c.Definition);
    if (c.Kind == QlnCursorColumns::ckField && !c.OwnNullFlag && Session->IsValidRltnIdx(c.RltnIdx) &&
        k.ValueBytes <= size && (!k.NullFlag || k.Length < size)) {
      const QlnDataFile::TQlnDataFile& f = *Session->GetRelation(c.RltnIdx)->DataFile;
      k.At = f.GetFieldPos(c.FieldNo);
      if (k.At >= 0 && k.At + size <= static_cast<int32_t>(f.RecBuffer.size())) k.File = &f;
    }
    if (k.File == nullptr) direct = false;
    keyParts_.push_back(k);
  }
  return direct;
}

size_t TQlnResultSet::ExpectedRows() const {
  // One table walked whole gives at most its records; a join or a range
  // may give any number.
  if (plan_->RelationCount() != 1) return 0;
  const TQlnRltnIdx idx = plan_->GetRltnIdx(0);
  const QlnQueryPlan::TQlnQueryRelationNode* node = plan_->Root()->FindRelation(idx);
  if (node == nullptr || node->RangeStart != nullptr || node->RangeEnd != nullptr) return 0;
  return std::min(static_cast<size_t>(std::max(Session->GetRelation(idx)->DataFile->RecCount, 0)), MaxExpectedRows);
}

void TQlnResultSet::MakeSortKey(int32_t rowNo, TKeyBuffer& key) {
  std::fill_n(key.data(), keySize_, 0);
  Qln00::SetKeyRecNo(key, rowNo);
  size_t offset = 4;
  for (const TKeyPart& k : keyParts_) {
    const Qln00::TIndexPart& p = k.Part;
    // The value as an index key holds a field of its type.
    uint8_t buffer[Qln00::MaxKeyPartBytes] = {};
    const uint8_t* field = k.File != nullptr ? k.File->RecBuffer.data() + k.At : RecBuffer.data() + k.Column->Position;
    const int valueBytes = k.ValueBytes;
    std::memcpy(buffer, field, static_cast<size_t>(valueBytes));
    if (k.NullFlag) buffer[valueBytes] = field[k.Length] != 0 ? 1 : 0;
    if (k.Column->Definition.DataType == QlnDataFile::ctChar) {
      // The character as a text of one character (none for the byte 0).
      buffer[1] = field[0];
      buffer[0] = field[0] != 0 ? 1 : 0;
    } else if (p.Kind == QlnDataFile::ctString) {
      const size_t length = static_cast<size_t>(std::clamp<int>(buffer[0], 0, std::max(valueBytes - 1, 0)));
      const size_t partChars = static_cast<size_t>(std::max(p.Size - 1, 0));
      // Only a text with a "^" changes its form; any other is cut.
      if (std::memchr(buffer + 1, '^', length) != nullptr) {
        std::string s(reinterpret_cast<const char*>(buffer + 1), length);
        QlnString::SwitchString(s, static_cast<int>(partChars));
        buffer[0] = static_cast<uint8_t>(std::min(s.size(), partChars));
        std::memcpy(buffer + 1, s.data(), buffer[0]);
      } else {
        buffer[0] = static_cast<uint8_t>(std::min(length, partChars));
      }
    } else if (p.Kind == QlnDataFile::ctWideString && valueBytes >= 2) {
      uint16_t chars = 0;
      std::memcpy(&chars, buffer, 2);
      chars = std::min<uint16_t>(chars, static_cast<uint16_t>((valueBytes - 2) / 2));
      std::memcpy(buffer, &chars, 2);
      QlnString::SwitchStringX(std::span<uint8_t>(buffer, static_cast<size_t>(valueBytes)));
      std::memcpy(&chars, buffer, 2);
      chars = std::min<uint16_t>(chars, static_cast<uint16_t>(std::max(p.Size - 2, 0) / 2));
      std::memcpy(buffer, &chars, 2);
    }
    std::memcpy(key.data() + offset, buffer, p.Size);
    offset += p.Size;
  }
}

uint32_t TQlnResultSet::Keep(size_t i, const QlnDataFile::TQlnDataFile& f, size_t& bytes) {
  TKeptRecords& k = kept_[i];
  if (k.Stamp == 0 || f.CurRecNo == 0) return 0;
  if ((!frozen_ && f.RecordStamp() != k.Stamp) || f.RecBuffer.size() != k.Size || k.Count == UINT32_MAX) {
    k = {};
    return 0;
  }
  if (f.CurRecNo == k.LastRecNo) return k.Count;
  k.Records.append(f.RecBuffer.data(), f.RecBuffer.size());
  bytes += k.Size;
  k.LastRecNo = f.CurRecNo;
  return ++k.Count;
}

void TQlnResultSet::DropKept() {
  // A block from the heap stays for the next rows (a lookup's few rows
  // then take none); a mapped one goes back to the work blocks.
  for (TKeptRecords& k : kept_) {
    if (k.Records.capacityBytes() >= rtl::LargeBlockBytes) k.Records = {};
    k.Records.clear();
    k.Count = 0;
    k.Stamp = 0;
    k.Size = 0;
    k.LastRecNo = 0;
  }
  if (keptAt_.capacityBytes() >= rtl::LargeBlockBytes) keptAt_ = {};
  keptAt_.clear();
}

bool TQlnResultSet::TakeKept(size_t i, uint32_t place, int32_t recNo) {
  if (kept_[i].Stamp == 0) return false;
  TQlnRelation& r = *relations_[i].Relation;
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  // The look at the table is what shows another session's change (none
  // needed while no session ended a write since); a deletion among them
  // (RecordDeleted) drops every kept record.
  // One pointer captured, so that the check is no allocation per row.
  struct {
    std::vector<TKeptRecords>& kept;
    QlnDataFile::TQlnDataFile& f;
    size_t i;
    uint32_t place;
    int32_t recNo;
    bool same = false;
  } take{kept_, f, i, place, recNo};
  const int16_t looked = QlnCursor::UseKept(r, [t = &take] {
    if (t->i >= t->kept.size()) return;
    TKeptRecords& k = t->kept[t->i];
    t->same = k.Stamp != 0 && t->f.RecordStamp() == k.Stamp && t->recNo <= t->f.RecCount &&
              t->f.RecBuffer.size() == k.Size;
    if (t->same) std::memcpy(t->f.RecBuffer.data(), k.At(t->place), k.Size);
    else k = {};
  });
  return looked == 0 && take.same;
}

int16_t TQlnResultSet::CollectRows() {
  try {
    plan_->Initialize();
  } catch (const QlnQueryPlan::EQlnQueryPlan& e) {
    Session->Services->SetLastError(QlnErr::NoFileInDir, e.Message());
    return ErrInvalidQuery;
  }
  const size_t expected = ExpectedRows();
  // Room for the rows expected, or for a few when that is unknown, so that
  // a short result does not grow its arrays step by step.
  const size_t room = expected != 0 ? expected : FirstRows;
  DropKept();
  kept_.resize(width_);
  for (size_t i = 0; i < width_; ++i) {
    TQlnRelation& r = *relations_[i].Relation;
    TKeptRecords& k = kept_[i];
    k.Size = r.DataFile->RecordSize;
    // Frozen rows keep every record, whatever its table.
    if (frozen_ && k.Size > 0) k.Stamp = std::max<uint64_t>(r.DataFile->RecordStamp(), 1);
    else if (!r.IndexOnly() && k.Size > 0) k.Stamp = r.DataFile->RecordStamp();
    if (k.Stamp != 0 && room <= MaxKeptBytes / std::max<size_t>(k.Size, 1)) Reserve(k.Records, room * k.Size);
  }
  // Without a sort part the rows keep the order the plan gives them, and
  // the sorter is not needed: the collected rows are the result.
  const bool sorted = Qln00::GetPart(sort_, 0).FieldNo != 0;
  // Without expression columns, and with every sort value in its table's
  // record, collecting needs no column record.
  const bool direct = !sorted || PrepareKeyParts();
  QlnSort::TQlnSorter& sorter = *Session->Services->Sorter;
  TQlnRelation& relation = *Session->GetRelation(RltnIdx);
  // Unsorted, the rows are collected into the blocks of the last rows.
  TWorkArray<int32_t> found = sorted ? TWorkArray<int32_t>() : std::move(rows_);
  TWorkArray<uint32_t> foundAt = sorted ? TWorkArray<uint32_t>() : std::move(keptAt_);
  found.clear();
  foundAt.clear();
  Reserve(found, room * width_);
  Reserve(foundAt, room * width_);
  size_t keptBytes = 0;
  bool keeping = true;
  // A sorter item: the sort key, its word and whether the word was given.
  // The words are whole words (Qln00::WholeKeyWord: the items are sorted
  // by them alone) when the first key gives one, else leading words
  // (Qln00::LeadingWord); the two kinds never meet in one sort.
  enum class TWords : uint8_t { Undecided, Whole, Leading };
  TWords words = TWords::Undecided;
  const size_t wordAt = keySize_;
  const size_t itemSize = wordAt + sizeof(uint64_t) + 1;
  TKeyBuffer key{};
  std::array<uint8_t, sizeof(TKeyBuffer) + sizeof(uint64_t) + 1> item{};
  bool overflow = false;
  if (sorted) {
    sorter.InitSort();
    sorter.Expect(expected);
  }
  try {
    int32_t rowNo = 0;
    for (bool more = plan_->FindFirst(); more; more = plan_->FindNext()) {
      // Unsorted (or filtered while collecting), a row the filter drops is
      // never kept.
      if (filter_ && (!sorted || filterCollecting_)) {
        FetchFields();
        if (!filter_()) continue;
      }
      for (const TRowRelation& r : relations_) found.push_back(r.Relation->DataFile->CurRecNo);
      if (keeping) {
        keptBytes += width_ * sizeof(uint32_t);
        for (size_t i = 0; i < width_; ++i) foundAt.push_back(Keep(i, *relations_[i].Relation->DataFile, keptBytes));
        if (keptBytes > MaxKeptBytes) {
          keeping = false;
          DropKept();
          foundAt = {};
        }
      }
      if (!sorted) continue;
      if (!direct) FetchFields();
      MakeSortKey(++rowNo, key);
      std::memcpy(item.data(), key.data(), wordAt);
      uint64_t word = 0;
      bool given = false;
      if (words != TWords::Leading) {
        given = Qln00::WholeKeyWord(relation, key.data(), sort_, word);
        if (words == TWords::Undecided) words = given ? TWords::Whole : TWords::Leading;
      }
      if (words == TWords::Leading) given = Qln00::LeadingWord(relation, key.data(), sort_, word);
      item[wordAt + sizeof word] = given ? 1 : 0;
      std::memcpy(item.data() + wordAt, &word, sizeof word);
      sorter.ToSort(item.data(), static_cast<int16_t>(itemSize));
      if (sorter.Overflow()) {
        overflow = true;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // The rows do not fit into memory: as when they overflow the sorter.
    overflow = true;
  }
  keyParts_.clear();
  if (!overflow && !sorted) {
    rows_ = std::move(found);
    if (keeping) keptAt_ = std::move(foundAt);
  } else if (!overflow) {
    // Two keys whose words differ are ordered by them; the others by the
    // key order of the cursor's relation.
    sorter.SortStart([&relation, wordAt, this](const void* a, const void* b, void*, bool& flag) {
      const uint8_t* x = static_cast<const uint8_t*>(a);
      const uint8_t* y = static_cast<const uint8_t*>(b);
      if ((x[wordAt + sizeof(uint64_t)] & y[wordAt + sizeof(uint64_t)]) != 0) {
        uint64_t wx, wy;
        std::memcpy(&wx, x + wordAt, sizeof wx);
        std::memcpy(&wy, y + wordAt, sizeof wy);
        if (wx != wy) return wx < wy;
      }
      return Qln00::IndexLess(relation, x, y, sort_, flag);
    }, wordAt, wordAt + sizeof(uint64_t));
    rows_.resize(found.size());
    if (keeping) keptAt_.resize(foundAt.size());
    int32_t* row = rows_.data();
    uint32_t* at = keptAt_.data();
    while (!sorter.SortEmpty()) {
      sorter.FromSort(item.data());
      int32_t from = 0;
      std::memcpy(&from, item.data(), sizeof from);
      const size_t first = static_cast<size_t>(from - 1) * width_;
      std::copy_n(found.data() + first, width_, row);
      row += width_;
      if (keeping) {
        std::copy_n(foundAt.data() + first, width_, at);
        at += width_;
      }
    }
  }
  if (sorted) sorter.ExitSort();
  Session->ClearStatLinks();
  if (!overflow) return sorted && filter_ && !filterCollecting_ ? FilterRows() : 0;
  DropKept();
  Session->Services->SetLastError(QlnErr::NotEnoughMemory, "");
  return -QlnErr::NotEnoughMemory;
}

int16_t TQlnResultSet::FilterRows() {
  const int32_t n = RowCount();
  size_t kept = 0;
  for (int32_t p = 0; p < n; ++p) {
    position_ = p;
    if (const int16_t e = ReadRel(); e != 0) return e;
    if (!filter_()) continue;
    const size_t from = static_cast<size_t>(p) * width_;
    if (kept != from) {
      std::copy_n(rows_.data() + from, width_, rows_.data() + kept);
      if (!keptAt_.empty()) std::copy_n(keptAt_.data() + from, width_, keptAt_.data() + kept);
    }
    kept += width_;
  }
  rows_.resize(kept);
  if (!keptAt_.empty()) keptAt_.resize(kept);
  return 0;
}

size_t TQlnResultSet::HeldBytes() const {
  size_t bytes = (rows_.size() + keptAt_.size()) * sizeof(int32_t);
  for (const TKeptRecords& k : kept_) bytes += k.Records.size();
  return bytes;
}

int16_t TQlnResultSet::Open() {
  if (plan_ == nullptr || !Alive()) return QlnCode::InvalidRltnHdl;
  const int32_t size = std::max(GetRecordSize(), 0);
  RecBuffer.assign(static_cast<size_t>(size), 0);
  OldRecBuffer.assign(static_cast<size_t>(size), 0);
  rows_.clear();
  DropKept();
  width_ = static_cast<size_t>(plan_->RelationCount());
  position_ = 0;
  if (NoteRelations() != 0) return QlnCode::InvalidRltnHdl;
  BrowseRelations = 0;
  for (TQlnRltnIdx idx : plan_->RelationVector()) QlnServices::IncludeRltnIdx(BrowseRelations, idx);
  DependentRelations = BrowseRelations;
  if (const int16_t e = LockRelations(true); e != 0) return QlnCode::TableLocked;
  const TQlnRltnIdx savedPrimary = Session->GetPrimaryRelation();
  const ZugriffsArt savedAccess = AccessKind;
  Session->SetPrimaryRelation(RltnIdx);
  // Put back and given back however the run ends (its rows may find no
  // memory).
  const rtl::TScopeExit restore([&] {
    Session->SetPrimaryRelation(savedPrimary);
    AccessKind = savedAccess;
    QlnResult::Discard(LockRelations(false), QlnNet::ReleaseOwed);
  });
  int16_t result = 0;
  {
    // The plan walks the relations; what it leaves there does not outlive
    // the run. The first relation's loan (a lookup's only one) lives here.
    std::optional<TRelationLoan> first;
    std::vector<std::unique_ptr<TRelationLoan>> others;
    for (TQlnRltnIdx idx : plan_->RelationVector()) {
      TQlnRelation& r = *Session->GetRelation(idx);
      if (first.has_value())
        others.push_back(std::make_unique<TRelationLoan>(r));
      else
        first.emplace(r);
    }
    result = CollectRows();
    // The loans put the relations' own ranges back: the plan keeps the
    // buffers of those it gave them for its next run.
    plan_->TakeBackRanges();
  }
  if (result != 0) {
    rows_.clear();
    DropKept();
  }
  position_ = RowCount();
  return result;
}

void TQlnResultSet::Close() {
  rows_.clear();
  DropKept();
  position_ = 0;
  TQlnCursor::Close();
}

int16_t TQlnResultSet::Recalc() {
  rtl::AssertionFailed(kUnit, "Not yet implemented", std::source_location::current());
}

int32_t TQlnResultSet::SetSequenceNo(int32_t) {
  rtl::AssertionFailed(kUnit, "TQlnResultSet.SetSequenceNo", std::source_location::current());
}

int16_t TQlnResultSet::GetDataType(int32_t colNo) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  const TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Kind == QlnCursorColumns::ckField && Session->IsValidRltnIdx(c->RltnIdx))
    return Session->GetRelation(c->RltnIdx)->GetDataType(c->FieldNo);
  return c->Definition.DataType;
}

int32_t TQlnResultSet::GetPhysicalRecordNo() { return position_ < RowCount() ? Tuple(position_)[0] : 0; }

void TQlnResultSet::SetDateiZeiger(int32_t rowNo) { position_ = std::clamp(rowNo - 1, 0, RowCount()); }

// --- Reading rows

int16_t TQlnResultSet::ReadRel() {
  if (!RelationsAlive()) return QlnCode::InvalidRltnHdl;
  if (position_ >= RowCount()) return 0;
  const int32_t* t = Tuple(position_);
  const uint32_t* at = keptAt_.empty() ? nullptr : keptAt_.data() + static_cast<size_t>(position_) * width_;
  for (size_t i = 0; i < width_; ++i) {
    TQlnRelation& r = *relations_[i].Relation;
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    if (t[i] == 0) {
      f.CurRecNo = 0;
      f.NewDat();
      continue;
    }
    if (at != nullptr && at[i] != 0) {
      // Frozen rows read as they were kept, with no look at the table.
      if (frozen_ && at[i] <= kept_[i].Count) {
        std::memcpy(f.RecBuffer.data(), kept_[i].At(at[i]), kept_[i].Size);
        f.CurRecNo = t[i];
        continue;
      }
      if (TakeKept(i, at[i], t[i])) {
        f.CurRecNo = t[i];
        continue;
      }
      // A deletion the lock let in dropped the kept records and may have
      // moved the rows: the row is read anew.
      if (keptAt_.empty()) return ReadRel();
    }
    if (r.ReadRecord(t[i], f.RecBuffer.data(), r.KeyBuffer, 0, NummerZgr) != 0) return QlnCode::ReadFailed;
    f.CurRecNo = t[i];
  }
  FetchFields();
  // Rows are mostly read one after another, and the kept records of the
  // rows ahead lie anywhere: have those of the row a few places on fetched
  // into the cache meanwhile, so that several are on their way at a time.
  constexpr int32_t kAhead = 8;
  if (at != nullptr && position_ + kAhead < RowCount())
    for (size_t i = 0; i < width_; ++i) {
      const TKeptRecords& k = kept_[i];
      if (const uint32_t ahead = at[kAhead * width_ + i]; ahead != 0 && k.Stamp != 0) {
        __builtin_prefetch(k.At(ahead));
        __builtin_prefetch(k.At(ahead) + k.Size - 1);
      }
    }
  return 0;
}

int16_t TQlnResultSet::GetRecord(uint8_t* dest) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  std::memcpy(dest, RecBuffer.data(), std::min(RecBuffer.size(), static_cast<size_t>(std::max(GetRecordSize(), 0))));
  return 0;
}

const uint8_t* TQlnResultSet::HeldRecord() {
  return Alive() && RecBuffer.size() >= static_cast<size_t>(std::max(GetRecordSize(), 0)) ? RecBuffer.data()
                                                                                          : nullptr;
}

int16_t TQlnResultSet::GetRecordField(const uint8_t* record, int32_t colNo, uint16_t mode, void* dest,
                                      int32_t destSize, bool& isSet) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return Columns.ReadValue(*Session, record, colNo, mode, dest, destSize, isSet);
}

int16_t TQlnResultSet::GetFieldAsString(const uint8_t* record, const std::string& name, std::string& dest,
                                        int32_t maxLen) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  const int16_t col = Columns.FindField(*Session, name);
  if (col <= 0) return QlnCode::InvalidExpression;
  char text[256] = {};
  bool isSet = false;
  if (const int16_t e = GetRecordField(record != nullptr ? record : RecBuffer.data(), col, QlnRelation::gfText, text,
                                       sizeof text, isSet);
      e != 0)
    return e;
  dest.assign(text, std::min<size_t>(std::strlen(text), static_cast<size_t>(std::max(maxLen, 0))));
  return 0;
}

TQlnRelation* TQlnResultSet::FieldRecord(int32_t colNo, std::vector<uint8_t>& record, uint16_t& fieldNo) {
  const TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr || c->Kind != QlnCursorColumns::ckField || !Session->IsValidRltnIdx(c->RltnIdx)) return nullptr;
  TQlnRelation* r = Session->GetRelation(c->RltnIdx);
  record.assign(r->DataFile->RecordSize, 0);
  const int16_t at = r->DataFile->GetFieldPos(c->FieldNo);
  const int32_t size = QlnCursorColumns::ColumnSize(c->Definition);
  if (at < 0 || at + size > static_cast<int32_t>(record.size())) return nullptr;
  std::memcpy(record.data() + at, RecBuffer.data() + c->Position, static_cast<size_t>(size));
  fieldNo = c->FieldNo;
  return r;
}

int16_t TQlnResultSet::ReadChain(int32_t colNo, bool blob, std::string& data) {
  if (!RelationsAlive()) return QlnCode::InvalidRltnHdl;
  if (Columns.Column(colNo) == nullptr) return QlnCode::UnknownColumn;
  std::vector<uint8_t> record;
  uint16_t field = 0;
  TQlnRelation* r = FieldRecord(colNo, record, field);
  if (r == nullptr) return QlnCode::Unspecified;
  return blob ? r->ReadBlobData(record.data(), field, data)
              : r->ReadMemoString(record.data(), field, data, 0x7FFFFFFF, false);
}

// --- Navigation

int16_t TQlnResultSet::FirstOrLast(bool first) {
  const int32_t n = RowCount();
  int32_t p = first ? 0 : n - 1;
  if (AccessKind == MarkZgr)
    while (p >= 0 && p < n && !QlnMarks::TestMark(AccessMarks, p + 1)) p += first ? 1 : -1;
  if (p < 0 || p >= n) return QlnCode::NoRecord;
  position_ = p;
  return ReadRel() == 0 ? 1 : QlnCode::ReadFailed;
}

int32_t TQlnResultSet::NeighbourMark(bool forward) {
  int16_t status = 0;
  const int32_t n = QlnMarks::WalkNextMark(AccessMarks, position_ + 1, forward, markAt_, status);
  return status == 0 ? n : 0;
}

int16_t TQlnResultSet::FirstRecNo(bool first) {
  const int32_t n = RowCount();
  switch (AccessKind) {
    case NummerZgr:
      if (n == 0) return 1;
      position_ = first ? 0 : n - 1;
      return 0;
    case MarkZgr: {
      int16_t status = 0;
      const int32_t m = QlnMarks::WalkEndMark(AccessMarks, first, markAt_, status);
      return ToRow(status == 0 ? m : 0);
    }
    default: return WrongAccess();
  }
}

int16_t TQlnResultSet::ToRow(int32_t rowNo) {
  if (rowNo < 1 || rowNo > RowCount()) return 1;
  position_ = rowNo - 1;
  return 0;
}

int16_t TQlnResultSet::WrongAccess() {
  rtl::AssertionFailed(kUnit, "TQlnResultSet: access kind", std::source_location::current());
}

int16_t TQlnResultSet::NextRecNo(bool forward) {
  const int32_t n = RowCount();
  switch (AccessKind) {
    case NummerZgr:
      if (forward && position_ + 1 < n) {
        ++position_;
        return 0;
      }
      if (!forward && position_ > 0 && position_ < n) {
        --position_;
        return 0;
      }
      position_ = n;
      return 1;
    case MarkZgr: return ToRow(NeighbourMark(forward));
    default: return WrongAccess();
  }
}

int16_t TQlnResultSet::MoveBy(int32_t count) {
  const int32_t n = RowCount();
  const int step = count > 0 ? 1 : -1;
  for (int32_t left = std::abs(count); left > 0;) {
    int32_t p = position_ + step;
    if (AccessKind == MarkZgr)
      while (p >= 0 && p < n && !QlnMarks::TestMark(AccessMarks, p + 1)) p += step;
    if (p < 0 || p >= n) {
      // Past the end: the last (first) row of the access stays current.
      p = step > 0 ? n - 1 : 0;
      if (AccessKind == MarkZgr)
        while (p >= 0 && p < n && !QlnMarks::TestMark(AccessMarks, p + 1)) p -= step;
      if (p >= 0 && p < n) {
        position_ = p;
        QlnResult::Discard(ReadRel(), "the answer is NoRecord; the row stays current");
      }
      return QlnCode::NoRecord;
    }
    position_ = p;
    --left;
  }
  return ReadRel() != 0 ? QlnCode::ReadFailed : 1;
}

int32_t TQlnResultSet::SetRecordNo(int32_t rowNo) {
  if (rowNo < 1 || rowNo > RowCount()) return QlnCode::NoRecord;
  position_ = rowNo - 1;
  if (const int16_t e = ReadRel(); e != 0) return e;
  return rowNo;
}

int16_t TQlnResultSet::GotoMark(int32_t direction, bool fromStart) {
  if (FilterMarks.Count == 0) return QlnCode::NoRecord;
  const int32_t saved = position_;
  const int32_t savedMarkAt = markAt_;
  if (LockRelations(true) != 0) return QlnCode::TableLocked;
  const bool forward = direction >= 1;
  bool ok = (fromStart ? FirstRecNo(forward) : NextRecNo(forward)) == 0;
  while (ok && !QlnMarks::TestMark(FilterMarks, position_ + 1)) ok = NextRecNo(forward) == 0;
  QlnResult::Discard(LockRelations(false), QlnNet::ReleaseOwed);
  if (ok && ReadRel() == 0) return 1;
  position_ = saved;
  markAt_ = savedMarkAt;
  return QlnCode::NoRecord;
}

int16_t TQlnResultSet::SetAccess(const std::string& name, bool) {
  if (QlnString::StrCmpIAnsi(name, TQlnRelation::NumStr) == 0) {
    AccessKind = NummerZgr;
  } else if (QlnString::StrCmpIAnsi(name, TQlnRelation::MrkStr) == 0 && !name.empty()) {
    AccessKind = MarkZgr;
  } else {
    return QlnCode::InvalidAccess;
  }
  return 0;
}

void TQlnResultSet::SetToRelations(bool fetch) {
  if (!RelationsAlive()) return;
  const int32_t* t = position_ < RowCount() ? Tuple(position_) : nullptr;
  for (size_t i = 0; i < width_; ++i) {
    TQlnRelation& r = *Session->GetRelation(plan_->GetRltnIdx(static_cast<int32_t>(i)));
    r.DataFile->CurRecNo = t != nullptr ? t[i] : 0;
    r.AccessKind = NummerZgr;
    r.CurIndex = 0;
    r.RangeStart.reset();
    r.RangeEnd.reset();
  }
  if (!fetch || ReadRel() != 0) return;
  for (int32_t i = 1; i <= Columns.Count(); ++i) {
    const TCursorColumn& c = *Columns.Column(i);
    if (c.Kind != QlnCursorColumns::ckField || !Session->IsValidRltnIdx(c.RltnIdx)) continue;
    QlnDataFile::TQlnDataFile& f = *Session->GetRelation(c.RltnIdx)->DataFile;
    const int32_t size = QlnCursorColumns::ColumnSize(c.Definition);
    const int16_t at = f.GetFieldPos(c.FieldNo);
    if (size > 0 && at >= 0 && at + size <= static_cast<int32_t>(f.RecBuffer.size()))
      std::memcpy(f.RecBuffer.data() + at, RecBuffer.data() + c.Position, static_cast<size_t>(size));
  }
}

// --- Search

int32_t TQlnResultSet::Search(const std::string& code, uint16_t mode, QlnCursorFilter::TQlnProgress progress) {
  if (!RelationsAlive()) return QlnCode::InvalidRltnHdl;
  if (!QlnCursorFilter::ValidMode(mode)) return QlnCode::Unspecified;
  const int32_t saved = GetRecordNo();
  if (LockRelations(true) != 0) return QlnCode::TableLocked;
  // The lock goes however the search ends (the progress callback may
  // throw through it).
  const rtl::TScopeExit unlock([this] { QlnResult::Discard(LockRelations(false), QlnNet::ReleaseOwed); });
  const int32_t total = GetRowCount();
  QlnServices::TQlnServices& services = *Session->Services;
  const QlnString::TStrCmpOptions savedOptions = services.CompareOptions;
  services.CompareOptions = QlnCursorFilter::StrCmpOptionsFromMode(mode);
  const rtl::TScopeExit restore([&] { services.CompareOptions = savedOptions; });
  const uint16_t op = QlnCursorFilter::Operation(mode);
  int32_t hits = 0;
  int32_t looked = 0;
  bool stop = progress != nullptr && progress(0, total) != 0;
  bool moved = !stop && First() == 1;
  while (!stop && moved) {
    int16_t error = 0;
    uint16_t h = 0;
    if (services.Solver->X_Passt(code, 3, plan_->RelationVector(), error, h)) {
      ++hits;
      if (op == QlnCursorFilter::moStop || op == QlnCursorFilter::moStopAndRead) break;
      if (QlnCursorFilter::ApplyToList(FilterMarks, GetRecordNo(), mode) != 0) {
        hits = -99;  // no memory left for the mark
        break;
      }
    }
    ++looked;
    stop = progress != nullptr && progress(looked, total) != 0;
    moved = !stop && MoveBy(1) == 1;
  }
  if (op != QlnCursorFilter::moStopAndRead) {
    if (saved != 0) QlnResult::Discard(SetRecordNo(saved), "puts back the row the search started from");
    else position_ = RowCount();
  }
  return hits;
}

// --- Deleted records

void TQlnResultSet::RecordDeleted(int16_t rltnHdl, int32_t deleted, int32_t moved) {
  if (plan_ == nullptr || width_ == 0 || Session == nullptr || SessionHdl() == 0 || Frozen()) return;
  for (size_t i = 0; i < width_; ++i) {
    if (Session->CalcRltnHdl(plan_->GetRltnIdx(static_cast<int32_t>(i))) != rltnHdl) continue;
    DropKept();
    int32_t kept = 0;
    const int32_t n = RowCount();
    // The current row stays current; when it goes, the row after it.
    int32_t current = position_ < n ? -1 : n;
    for (int32_t p = 0; p < n; ++p) {
      const int32_t* t = Tuple(p);
      if (p == position_) current = kept;
      if (t[i] == deleted) {
        // The marks keep naming their rows: those after it move up.
        const int32_t rowNo = kept + 1;
        for (QlnMarks::MarkList* list : {&AccessMarks, &FilterMarks, &SavedAccessMarks}) {
          QlnMarks::DeleteMark(*list, rowNo);
          for (QlnMarks::TMarkItem* m = list->First; m != nullptr; m = m->Next)
            if (m->RecNo > rowNo) --m->RecNo;
          QlnMarks::MarksChanged(*list);
        }
        continue;
      }
      if (kept != p) std::copy(t, t + width_, rows_.data() + static_cast<size_t>(kept) * width_);
      if (moved != deleted && rows_[static_cast<size_t>(kept) * width_ + i] == moved)
        rows_[static_cast<size_t>(kept) * width_ + i] = deleted;
      ++kept;
    }
    rows_.resize(static_cast<size_t>(kept) * width_);
    position_ = std::clamp(current, 0, RowCount());
  }
}

}  // namespace QlnResultSet
