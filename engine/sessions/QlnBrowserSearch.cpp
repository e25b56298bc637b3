// The table cursor: its subset filter, search, marking and selecting records
// by a condition, and recalculating its mark lists.
#include "sessions/QlnBrowser.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnCursorInternal.h"
#include "sessions/QlnSession.h"
#include "tables/Qln00.h"

namespace QlnBrowser {

using namespace QlnCursor;        // NOLINT
using namespace QlnCursorFilter;  // NOLINT
using namespace QlnCursor::Internal;
using QlnRelation::TQlnRelation;

namespace {

// The records a scan under the read semaphore has the solver decide before
// it asks for the condition's native test: a scan of one record (a key's)
// does not pay for compiling one. A scan that may take a look instead asks
// first (the test tells that the condition reads this table alone).
constexpr int32_t kSolverDecidesFirst = 1;

uint64_t recordBitmapsMade = 0;

// The record numbers (> 0) a walk came to: the first few in a short list,
// so that a walk of a key's few records costs nothing that grows with the
// table; past them one bit for each record number of the table.
class TSeenRecords {
 public:
  explicit TSeenRecords(int32_t recordCount) : recordCount_(std::max(recordCount, 0)) {}
  // Whether the walk came to recNo before; it has now.
  bool SeenBefore(int32_t recNo) {
    if (bits_.empty()) {
      if (std::find(few_.begin(), few_.end(), recNo) != few_.end()) return true;
      if (few_.size() < FewRecords) {
        few_.push_back(recNo);
        return false;
      }
      ++recordBitmapsMade;
      bits_.resize(static_cast<size_t>(recordCount_) + 1);
      for (const int32_t n : few_) Mark(n);
      few_.clear();
    }
    return Mark(recNo);
  }

 private:
  static constexpr size_t FewRecords = 64;
  // Sets recNo's bit; whether it was set.
  bool Mark(int32_t recNo) {
    const auto at = static_cast<size_t>(recNo);
    if (at >= bits_.size()) bits_.resize(std::max(at + 1, 2 * bits_.size()));
    const bool before = bits_[at];
    bits_[at] = true;
    return before;
  }
  int32_t recordCount_;
  std::vector<int32_t> few_;
  std::vector<bool> bits_;
};

// The columns that code names as fields (a field token, a table, the
// column), of every table: the columns an index choice may narrow by.
std::vector<uint16_t> NamedColumns(const std::string& code) {
  std::vector<uint16_t> columns;
  for (size_t p = 0; p + 3 < code.size(); ++p)
    if (static_cast<uint8_t>(code[p]) == QlnToken::tkField)
      columns.push_back(static_cast<uint16_t>(static_cast<uint8_t>(code[p + 2]) | static_cast<uint8_t>(code[p + 3]) << 8));
  return columns;
}

// The record numbers of the keys of r's index range from its current key
// (KeyBuffer) on, into rest, taken leaf by leaf; whether they start with
// current, the record of that key (otherwise the caller goes on key by
// key). r's range stays.
bool RangeFromHere(TQlnRelation& r, int32_t current, std::vector<int32_t>& rest) {
  std::unique_ptr<QlnRelation::TKeyBuffer> start =
      std::exchange(r.RangeStart, std::make_unique<QlnRelation::TKeyBuffer>(r.KeyBuffer));
  const int16_t walked = r.RangeRecNrs(rest);
  r.RangeStart = std::move(start);
  return walked == 0 && !rest.empty() && rest.front() == current;
}

}  // namespace

uint64_t RecordBitmapsMade() { return recordBitmapsMade; }

int16_t TQlnBrowser::SetSubsetFilter(const std::u16string& filter, uint16_t mode) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  const int16_t result = TokenizeSelection(code, filter);
  SubsetCode = result == 0 ? code : std::string();
  SubsetMode = mode;
  return result == 0 ? int16_t{0} : QlnCode::InvalidCondition;
}

int32_t TQlnBrowser::Search(const std::string& code, uint16_t mode, TQlnProgress progress) {
  // In mark access the search covers the access marks only: none, no hit
  // (an empty source would otherwise stand for every record).
  if (AccessKind == QlnRelation::MarkZgr && AccessMarks.Count == 0) return Alive() ? 0 : QlnCode::InvalidRltnHdl;
  QlnMarks::MarkList none;
  return MarkRecords(code, mode, AccessKind == QlnRelation::MarkZgr ? AccessMarks : none, FilterMarks, progress);
}

int32_t TQlnBrowser::MarkRecords(const std::string& code, uint16_t mode, QlnMarks::MarkList& source,
                                 QlnMarks::MarkList& target, TQlnProgress progress, const TKnownRange* known) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  QlnServices::TQlnServices& services = *Session->Services;
  QlnServices::TQlnSolverBase& solver = *services.Solver;
  const int32_t total = source.Count > 0 ? source.Count : GetRecordCount();
  const int32_t step = std::max(total / 100, 1);
  if (progress != nullptr) progress(0, total);

  const QlnString::TStrCmpOptions savedOptions = services.CompareOptions;
  services.CompareOptions = StrCmpOptionsFromMode(mode);
  const QlnServices::TQlnRltnIdx savedPrimary = Session->GetPrimaryRelation();
  Session->SetPrimaryRelation(RltnIdx);
  int32_t hits = 0;
  int32_t result = 0;
  int32_t stoppedAt = 0;
  // The native test Mark keeps for its condition serves the search Mark
  // filled it for; any other compiles its own.
  const bool keptNative = KeptCondition.Native != nullptr && progress == nullptr && KeptCondition.NativeCode == code;
  // Held here for the search: the kept test shared, one compiled now
  // owned (no block of the heap beyond its own).
  std::shared_ptr<const QlnNativeCondition::TQlnNativeCondition> keptHeld;
  std::unique_ptr<const QlnNativeCondition::TQlnNativeCondition> compiled;
  const auto nativeTest = [&]() -> const QlnNativeCondition::TQlnNativeCondition* {
    if (keptNative) {
      keptHeld = KeptCondition.Native;
      return keptHeld.get();
    }
    compiled = NativeTest(*Session, RltnIdx, *r, code);
    return compiled.get();
  };
  const QlnNativeCondition::TQlnNativeCondition* native = nullptr;
  bool nativeTried = false;
  int32_t solverDecided = 0;
  bool locked = false;
  bool looking = false;
  // A look or a read lock left standing would keep every writer out: it
  // ends however the scan does (a callback or an allocation may throw).
  const rtl::TScopeExit endAccess([&] {
    if (looking) r->LockFile->EndLook();
    else if (locked) QlnResult::Discard(LockBrowse(false), QlnNet::ReleaseOwed);
  });
  {
    const rtl::TScopeExit restore([&] {
      Session->SetPrimaryRelation(savedPrimary);
      services.CompareOptions = savedOptions;
    });
    TRelationLoan loan(*r);
    r->ClrFilter();
    uint8_t savedIndex = r->CurIndex;
    ZugriffsArt savedAccess = r->AccessKind;
    bool pretest = false;
    // The records of a known range pass without a test.
    bool answered = false;
    if (source.Count > 0) {
      r->Marks = source;  // shared; the loan takes it back without freeing
      r->AccessKind = QlnRelation::MarkZgr;
    } else if (r->IndexOnly()) {
      r->AccessKind = QlnRelation::IndexZgr;
      r->CurIndex = r->IndexOnlySlot();
    } else if (known != nullptr && Operation(mode) == moAdd && r->CheckIndexOpen(known->Slot, false)) {
      savedAccess = QlnRelation::NummerZgr;
      r->CurIndex = known->Slot;
      r->AccessKind = QlnRelation::IndexZgr;
      r->RangeStart = std::make_unique<QlnRelation::TKeyBuffer>(known->Start);
      r->RangeEnd = std::make_unique<QlnRelation::TKeyBuffer>(known->End);
      solver.SetIndexRanges = true;
      answered = true;
    } else {
      r->AccessKind = QlnRelation::NummerZgr;
      // The equality of a column with a text (a key's search) has its
      // choice and range made without running it.
      uint16_t column = 0;
      std::u16string text;
      if (!TextEquality(code, RltnIdx, column, text) ||
          !r->CheckTextEqualityAutomatik(column, text, savedIndex, savedAccess)) {
        const std::vector<uint16_t> named = NamedColumns(code);
        r->CheckIndexAutomatik(code, savedIndex, savedAccess, &named);
      }
      if (!solver.SetIndexRanges) pretest = r->CheckIndexAccess(code);
    }
    // A walk of record numbers comes to each record once: into a target
    // that starts empty an addition needs no look for the record first.
    // Another walk (an index's, a mark list's) may come to a record again:
    // its additions into an empty target are told apart by a bit for each
    // record number, so that the target's look-up index is not kept up to
    // date record by record but built once, when it is first asked.
    const bool adding = Operation(mode) == moAdd && target.Count == 0;
    const bool fresh = adding && r->AccessKind == QlnRelation::NummerZgr;
    TSeenRecords added(r->DataFile->RecCount);
    if (adding) QlnMarks::MarksChanged(target);
    // A search of this table alone whose condition has a native test runs
    // no code but that test and reads nothing but this table's files: it
    // starts under one look at the lock file (no semaphore, nothing
    // written), as a read of a few rows does, and a key's search needs no
    // more. Nothing is called back meanwhile (no progress), so the look
    // stays short: a walk past a slice of rows turns it into the read
    // semaphore.
    if (progress == nullptr && OwnTableAlone() == r && DependentRelations == BrowseRelations && r->MayLook()) {
      nativeTried = true;
      native = nativeTest();
      if (native != nullptr) {
        if (r->ReplayOwedForRead() != 0 || r->LockFile->BeginLook(looking) != 0) result = QlnCode::TableLocked;
      }
    }
    locked = looking || (result == 0 && LockBrowse(true) == 0);
    if (!locked) {
      if (result == 0) result = QlnCode::TableLocked;
    } else {
      // Each step reads and tests one record under the walk's access.
      QlnSession::TQlnKeepAliveRun keepAlive(*r);
      const auto markHit = [&](int32_t n) -> int16_t {
        return fresh                  ? QlnMarks::SetMark(target, n)
               : !adding || n <= 0    ? ApplyToList(target, n, mode)
               : added.SeenBefore(n) ? int16_t{0}
                                      : QlnMarks::SetMark(target, n);
      };
      // A walk of an index that goes on past its first slice of keys takes
      // the rest of its range leaf by leaf instead of key by key (a search
      // that stops at its first hit does not). Its records are then read
      // without making their keys again: no step starts from them.
      const bool mayGather = r->AccessKind == QlnRelation::IndexZgr && !pretest && !r->IndexOnly() &&
                             Operation(mode) < moStop;
      std::vector<int32_t> rest;
      size_t restAt = 0;
      bool gathered = false;
      int32_t count = 0;
      int16_t status = 0;
      int32_t n = r->ErsteRecNr(true, status);
      while (status == 0) {
        ++count;
        if (looking && count > QlnSession::TQlnReadAccess::ReadSliceRows) {
          looking = false;
          if (r->LockFile->LookToRead() != 0) {
            locked = false;
            result = QlnCode::TableLocked;
            break;
          }
        }
        if (mayGather && count == QlnSession::TQlnReadAccess::ReadSliceRows + 1) {
          gathered = RangeFromHere(*r, n, rest);
          restAt = 1;
        }
        if (progress != nullptr && count % step == 0 && progress(count, total) == 1) break;
        r->DataFile->CurRecNo = n;
        int16_t error = 0;
        uint16_t h = 0;
        bool candidate = !pretest || solver.X_Passt(code, 2, {}, error, h);
        if (answered) {
          ++hits;
          if (markHit(n) != 0) {
            result = -99;
            break;
          }
        } else if (candidate) {
          if (const int16_t e = gathered ? r->ReadRecord(n, r->DataFile->RecBuffer.data(), r->KeyBuffer,
                                                         r->CurIndex, QlnRelation::NummerZgr)
                                         : r->ReadDat();
              e != 0) {
            result = QlnResult::NegatedCode(e);
            break;
          }
          // A walk past its first few records goes on with the condition's
          // native test when it has one: the same answer without
          // interpreting the code for every record. A kept one, which
          // costs no compile, tests from the first record on.
          if (!nativeTried && (keptNative || ++solverDecided > kSolverDecidesFirst)) {
            nativeTried = true;
            native = nativeTest();
          }
          if (native != nullptr ? native->Passes(h) : solver.X_Passt(code, 3, {}, error, h)) {
            ++hits;
            if (Operation(mode) >= moStop) {
              stoppedAt = n;
              break;
            }
            if (markHit(n) != 0) {
              result = -99;
              break;
            }
          }
        }
        if (!gathered) {
          n = r->NaechsteRecNr(true, status);
        } else {
          // The keep-alive signals go out as a step sends them.
          if (r->OnSendFiles) r->OnSendFiles();
          status = restAt < rest.size() ? int16_t{0} : int16_t{1};
          if (status == 0) n = rest[restAt++];
        }
      }
      if (progress != nullptr) progress(total, total);
    }
    r->ClearIndexAutomatik(savedIndex, savedAccess);
    // Marks a walk of record numbers made alone ascend by number (a walk of
    // an index leaves them in its order).
    if (fresh) KeepRecordOrder(target, true);
    // The lent list goes back to its owner.
    if (source.Count > 0) QlnMarks::InitMarkList(r->Marks);
  }
  if (stoppedAt != 0) {
    CurRecNo = stoppedAt;
    // The record found is read under the search's lock: the one that
    // passed, without another look at the table.
    if (Operation(mode) == moStopAndRead) {
      QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
      MakePosition();
    }
  }
  // The subset the cursor walks next: its first row is read under the
  // search's look, and the cursor stays before it.
  if (readFirstMarked_ && locked && result >= 0 && r->MayLook()) {
    const int32_t recNo = CurRecNo;
    const int32_t markAt = accessMarkAt_;
    const QlnRelation::TKeyBuffer position = Position;
    const std::vector<uint8_t> record = RecBuffer;
    const ZugriffsArt access = std::exchange(AccessKind, QlnRelation::MarkZgr);
    bool found = false;
    if (ReadEnd(*r, true, found) != 0) DropAhead();
    AccessKind = access;
    CurRecNo = recNo;
    accessMarkAt_ = markAt;
    Position = position;
    RecBuffer = record;
  }
  return result < 0 ? result : hits;
}

int32_t TQlnBrowser::SelectRecords(const std::u16string& condition, uint16_t mode, std::vector<int32_t>& Records,
                                   std::unique_ptr<QlnNativeCondition::TQlnNativeCondition>* Deferred) {
  Records.clear();
  if (Deferred != nullptr) Deferred->reset();
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  std::string code;
  if (!CompileChecked(*Session, *r, RltnIdx, RltnHdl, condition, code)) return QlnCode::InvalidExpression;
  QlnServices::TQlnServices& services = *Session->Services;
  const uint16_t options = mode & static_cast<uint16_t>(~ModeOperationMask);
  std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> test = NativeTest(*Session, RltnIdx, *r, code);
  if (test == nullptr) {
    // The solver tests each record of the walk, as a search does.
    QlnMarks::MarkList found, all;
    const int32_t hits = MarkRecords(code, moAdd | options, all, found, nullptr);
    for (const QlnMarks::TMarkItem* m = found.First; m != nullptr && hits >= 0; m = m->Next) Records.push_back(m->RecNo);
    QlnMarks::DeleteMarks(found);
    std::sort(Records.begin(), Records.end());
    Records.erase(std::unique(Records.begin(), Records.end()), Records.end());
    return hits < 0 ? hits : static_cast<int32_t>(Records.size());
  }

  const QlnString::TStrCmpOptions savedOptions = services.CompareOptions;
  services.CompareOptions = StrCmpOptionsFromMode(options);
  const QlnServices::TQlnRltnIdx savedPrimary = Session->GetPrimaryRelation();
  Session->SetPrimaryRelation(RltnIdx);
  int32_t result = 0;
  {
    const rtl::TScopeExit restore([&] {
      Session->SetPrimaryRelation(savedPrimary);
      services.CompareOptions = savedOptions;
    });
    TRelationLoan loan(*r);
    r->AccessKind = QlnRelation::NummerZgr;
    uint8_t savedIndex = r->CurIndex;
    ZugriffsArt savedAccess = r->AccessKind;
    const std::vector<uint16_t> named = NamedColumns(code);
    r->CheckIndexAutomatik(code, savedIndex, savedAccess, &named);
    const bool locked = LockBrowse(true) == 0;
    const rtl::TScopeExit unlock([&] {
      if (locked) QlnResult::Discard(LockBrowse(false), QlnNet::ReleaseOwed);
    });
    if (!locked) {
      result = QlnCode::TableLocked;
    } else if (r->AccessKind == QlnRelation::IndexZgr) {
      // The keys of the range, leaf by leaf: no record is read for the walk.
      // An index walk that failed is no end of the range.
      if (const int16_t e = r->RangeRecNrs(Records); e != 0) result = QlnResult::NegatedCode(e);
      // A range of an index in record order (the order records were added
      // in) needs no sorting.
      if (!std::is_sorted(Records.begin(), Records.end())) std::sort(Records.begin(), Records.end());
      Records.erase(std::unique(Records.begin(), Records.end()), Records.end());
    } else {
      Records.resize(static_cast<size_t>(std::max(r->DataFile->RecCount, 0)));
      for (size_t i = 0; i < Records.size(); ++i) Records[i] = static_cast<int32_t>(i + 1);
    }
    r->ClearIndexAutomatik(savedIndex, savedAccess);
    if (locked && result == 0 && Deferred == nullptr) {
      // Record-number order: the reads go through the file front to back.
      r->AccessKind = QlnRelation::NummerZgr;
      size_t kept = 0;
      for (const int32_t n : Records) {
        r->DataFile->CurRecNo = n;
        if (const int16_t e = r->ReadDat(); e != 0) {
          result = QlnResult::NegatedCode(e);
          break;
        }
        uint16_t h = 0;
        if (test->Passes(h)) Records[kept++] = n;
      }
      Records.resize(kept);
    }
  }
  if (result < 0) {
    Records.clear();
    return result;
  }
  if (Deferred != nullptr) *Deferred = std::move(test);
  return static_cast<int32_t>(Records.size());
}

int16_t TQlnBrowser::Recalc() {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  QlnMarks::DeleteMarks(SavedAccessMarks);
  QlnMarks::DeleteMarks(AccessMarks);
  QlnMarks::DeleteMarks(FilterMarks);
  AccessKind = QlnRelation::NummerZgr;
  int32_t error = 0;
  QlnMarks::MarkList none;
  if (!SubsetCode.empty()) {
    const std::optional<TKnownRange> known = std::exchange(SubsetRange, std::nullopt);
    readFirstMarked_ = !FilterActive && FilterCode.empty() && Sorting.empty() && !Relation()->IndexOnly();
    error = MarkRecords(SubsetCode, SubsetMode, none, FilterActive ? SavedAccessMarks : AccessMarks, nullptr,
                        known ? &*known : nullptr);
    readFirstMarked_ = false;
    if (error > 0) error = 0;
  }
  if (error == 0 && !FilterCode.empty()) {
    error = MarkRecords(FilterCode, FilterMode, none, FilterActive ? AccessMarks : FilterMarks, nullptr);
    if (error > 0) error = 0;
  }
  if (error == 0 && !Sorting.empty()) error = SortMarkLists(Sorting);
  TQlnRelation* r = Relation();
  if (FilterActive || !SubsetCode.empty()) {
    AccessKind = QlnRelation::MarkZgr;
  } else if (!Sorting.empty()) {
    const int16_t slot = r->FindIndex(Sorting);
    if (slot > 0) {
      AccessKind = QlnRelation::IndexZgr;
      IndexNo = static_cast<uint8_t>(slot);
    }
  }
  if (r->IndexOnly()) {
    AccessKind = QlnRelation::IndexZgr;
    IndexNo = r->IndexOnlySlot();
  }
  Dirty = false;
  return static_cast<int16_t>(error);
}

void TQlnBrowser::InsertIntoList(QlnMarks::MarkList& list, int32_t recNo) {
  TQlnRelation* r = Relation();
  if (IndexNo != 0 && r->CheckIndexOpen(IndexNo, false)) {
    TRelationLoan loan(*r);
    if (r->InsertRecordIntoMarkList(recNo, list, IndexNo) == 0) return;
  }
  // A record added after the last mark keeps a list in record order so.
  const bool ordered = InRecordOrder(list) && (list.Last == nullptr || list.Last->RecNo < recNo);
  QlnMarks::SetMark(list, recNo);
  KeepRecordOrder(list, ordered);
}

bool TQlnBrowser::Passes(const std::string& code, uint16_t mode) {
  QlnServices::TQlnServices& services = *Session->Services;
  const QlnString::TStrCmpOptions savedOptions = services.CompareOptions;
  services.CompareOptions = StrCmpOptionsFromMode(mode);
  int16_t error = 0;
  uint16_t h = 0;
  const bool pass = services.Solver->X_Passt(code, 3, {}, error, h);
  services.CompareOptions = savedOptions;
  return pass;
}

void TQlnBrowser::AddRecordToMarkLists() {
  // Without conditions only a walk of marked records takes the record.
  const bool marked = FilterActive ? SavedAccessKind == QlnRelation::MarkZgr : AccessKind == QlnRelation::MarkZgr;
  if (CurRecNo == 0 || (FilterCode.empty() && SubsetCode.empty() && !marked)) return;
  TQlnRelation* r = Relation();
  if (r == nullptr) return;
  bool filterPass = false, subsetPass = false;
  if (!FilterCode.empty() || !SubsetCode.empty()) {
    // The conditions test the cursor's record as the relation's current one.
    TRelationLoan loan(*r);
    r->DataFile->RecBuffer = RecBuffer;
    r->DataFile->CurRecNo = CurRecNo;
    const QlnServices::TQlnRltnIdx savedPrimary = Session->GetPrimaryRelation();
    Session->SetPrimaryRelation(RltnIdx);
    filterPass = !FilterCode.empty() && Passes(FilterCode, FilterMode);
    subsetPass = !SubsetCode.empty() && Passes(SubsetCode, SubsetMode);
    Session->SetPrimaryRelation(savedPrimary);
  }
  auto add = [&](QlnMarks::MarkList& list) {
    if (!QlnMarks::TestMark(list, CurRecNo)) InsertIntoList(list, CurRecNo);
  };
  if (filterPass) add(FilterActive ? AccessMarks : FilterMarks);
  if (subsetPass) add(FilterActive ? SavedAccessMarks : AccessMarks);
  if (SubsetCode.empty() && marked) add(FilterActive ? SavedAccessMarks : AccessMarks);
}

}  // namespace QlnBrowser
