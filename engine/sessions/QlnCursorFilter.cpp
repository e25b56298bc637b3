#include "sessions/QlnCursorFilter.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/QlnError.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "tables/Qln00.h"

namespace QlnCursorFilter {

QlnString::TStrCmpOptions StrCmpOptionsFromMode(uint16_t mode) {
  QlnString::TStrCmpOptions options;
  if ((mode & ModeIgnoreCase) == 0) options.Include(QlnString::scoCaseSensitive);
  if ((mode & ModePartial) != 0) options.Include(QlnString::scoPartialCompare);
  return options;
}

int16_t ApplyToList(QlnMarks::MarkList& list, int32_t recNo, uint16_t mode) {
  switch (Operation(mode)) {
    case moAdd:
      return QlnMarks::TestMark(list, recNo) ? int16_t{0} : QlnMarks::SetMark(list, recNo);
    case moToggle:
      return QlnMarks::FlipMark(list, recNo);
    case moRemove:
      QlnMarks::ResetMark(list, recNo);
      return 0;
    default:
      return 0;
  }
}

void MoveMarks(QlnMarks::MarkList& from, QlnMarks::MarkList& to) {
  if (&from == &to) return;
  QlnMarks::DeleteMarks(to);
  to = from;
  QlnMarks::InitMarkList(from);
  QlnMarks::MarksChanged(to);
}

int16_t TokenizeSelection(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx, std::string& code,
                          const std::u16string& text) {
  QlnServices::TQlnServices& services = *session.Services;
  const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
  session.SetPrimaryRelation(rltnIdx);
  services.ErrorPosCode = 0;
  QlnServices::TQlnRltnIdxSet tables = 0;
  code.clear();
  int16_t result = services.Coder->Transform(session.CalcRltnHdl(rltnIdx), code, tables, text);
  int16_t error = static_cast<int16_t>(std::abs(result));
  if (result == 0) {
    error = services.Solver->TestSelektion(code, 0);
    if (error > 0) result = ErrInvalidCondition;
  }
  if (error > 0) services.SetLastError(error, QlnError::Missed.Str());
  session.SetPrimaryRelation(savedPrimary);
  return result;
}

}  // namespace QlnCursorFilter

namespace {

// A mode word whose operation is not 1..5: ErrInvalidMode, with the text
// as the session's last error.
int16_t RefuseMode(QlnServices::TQlnServices& services) {
  static_assert(QlnCursorFilter::ErrInvalidMode == QlnCursor::ErrUnspecified);
  return QlnCursor::Refuse(services, "Invalid mode in TQlnBrowser.Search");
}

// Compiles condition for relation r (slot RltnIdx, handle RltnHdl) of
// session into code and checks it (mode 0): whether both went through.
// The check reads the relation's current record: the relation's own state
// comes back afterwards.
bool CompileChecked(QlnSession::TQlnSession& session, QlnRelation::TQlnRelation& r, QlnServices::TQlnRltnIdx RltnIdx,
                    int16_t RltnHdl, const std::u16string& condition, std::string& code) {
  QlnServices::TQlnServices& services = *session.Services;
  const QlnCursor::TRelationLoan loan(r);
  const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
  session.SetPrimaryRelation(RltnIdx);
  QlnServices::TQlnRltnIdxSet tables = 0;
  bool ok = false;
  if (services.Coder->Transform(RltnHdl, code, tables, condition) == 0) {
    int16_t error = 0;
    uint16_t h = 0;
    services.Solver->X_Passt(code, 0, {}, error, h);
    ok = error <= 0;
  }
  session.SetPrimaryRelation(savedPrimary);
  return ok;
}

}  // namespace

// --- The cursor methods of filters, marks and search

namespace QlnCursor {

using namespace QlnCursorFilter;  // NOLINT: the mode word and its helpers

int16_t TQlnCursor::TokenizeSelection(std::string& code, const std::u16string& text) {
  if (!Alive()) return ErrStale;
  return QlnCursorFilter::TokenizeSelection(*Session, RltnIdx, code, text);
}

int16_t TQlnCursor::TokenizeExpression(std::string&, const std::u16string&) {
  rtl::Assert(false, "QlnCursorFilter");
  return ErrUnspecified;
}

int16_t TQlnCursor::SetFilter(const std::u16string& filter, uint16_t mode) {
  if (!Alive()) return ErrStale;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  if (TokenizeSelection(code, filter) != 0) return ErrInvalidCondition;
  FilterCode = code;
  FilterMode = mode;
  QlnMarks::DeleteMarks(FilterMarks);
  const int32_t result = Search(FilterCode, mode, nullptr);
  return result < 0 ? static_cast<int16_t>(result) : int16_t{0};
}

int16_t TQlnCursor::ActivateFilter(bool active) {
  if (!Alive()) return ErrStale;
  if (!active) {
    if (!FilterActive) return ErrInvalidAccess;
    QlnMarks::DeleteMarks(FilterMarks);
    MoveMarks(AccessMarks, FilterMarks);
    MoveMarks(SavedAccessMarks, AccessMarks);
    AccessKind = SavedAccessKind;
    FilterActive = false;
    SavedAccessKind = QlnRelation::NummerZgr;
    return 0;
  }
  MoveMarks(AccessMarks, SavedAccessMarks);
  SavedAccessKind = AccessKind;
  MoveMarks(FilterMarks, AccessMarks);
  if (IndexNo != 0 && AccessMarks.Count > 1) {
    QlnRelation::TQlnRelation& r = *Relation();
    if (r.CheckIndexOpen(IndexNo, false)) {
      TRelationLoan loan(r);
      r.DoSortMarkList(Qln00::IndDefStr(r, r.IndexFiles[IndexNo]->Header.Vector, false, false), AccessMarks);
    }
  }
  AccessKind = QlnRelation::MarkZgr;
  FilterActive = true;
  if (!QlnMarks::TestMark(AccessMarks, GetPhysicalRecordNo())) {
    // A record that does not match has no next mark: the cursor comes to
    // the last match.
    if (NextRecNo(true) != 0 && FirstRecNo(false) != 0) return 1;
    ReadRel();
  }
  return 0;
}

int32_t TQlnCursor::Mark(const std::u16string& condition, uint16_t mode, TQlnProgress progress) {
  QlnRelation::TQlnRelation* r = Relation();
  if (r == nullptr) return ErrStale;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  return CompileChecked(*Session, *r, RltnIdx, RltnHdl, condition, code) ? Search(code, mode, progress)
                                                                          : ErrInvalidExpression;
}

int16_t TQlnCursor::UnMark() {
  QlnMarks::DeleteMarks(FilterMarks);
  return 0;
}

}  // namespace QlnCursor

namespace QlnBrowser {

using namespace QlnCursor;        // NOLINT
using namespace QlnCursorFilter;  // NOLINT
using QlnRelation::TQlnRelation;

int16_t TQlnBrowser::SetSubsetFilter(const std::u16string& filter, uint16_t mode) {
  if (!Alive()) return ErrStale;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  const int16_t result = TokenizeSelection(code, filter);
  SubsetCode = result == 0 ? code : std::string();
  SubsetMode = mode;
  return result == 0 ? int16_t{0} : ErrInvalidCondition;
}

int32_t TQlnBrowser::Search(const std::string& code, uint16_t mode, TQlnProgress progress) {
  // In mark access the search covers the access marks only: none, no hit
  // (an empty source would otherwise stand for every record).
  if (AccessKind == QlnRelation::MarkZgr && AccessMarks.Count == 0) return Alive() ? 0 : ErrStale;
  QlnMarks::MarkList none;
  return MarkRecords(code, mode, AccessKind == QlnRelation::MarkZgr ? AccessMarks : none, FilterMarks, progress);
}

int32_t TQlnBrowser::MarkRecords(const std::string& code, uint16_t mode, QlnMarks::MarkList& source,
                                 QlnMarks::MarkList& target, TQlnProgress progress) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return ErrStale;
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
  {
    TRelationLoan loan(*r);
    r->ClrFilter();
    uint8_t savedIndex = r->CurIndex;
    ZugriffsArt savedAccess = r->AccessKind;
    bool pretest = false;
    if (source.Count > 0) {
      r->Marks = source;  // shared; the loan takes it back without freeing
      r->AccessKind = QlnRelation::MarkZgr;
    } else if (r->IndexOnly()) {
      r->AccessKind = QlnRelation::IndexZgr;
      r->CurIndex = r->IndexOnlySlot();
    } else {
      r->AccessKind = QlnRelation::NummerZgr;
      r->CheckIndexAutomatik(code, savedIndex, savedAccess);
      if (!solver.SetIndexRanges) pretest = r->CheckIndexAccess(code);
    }
    if (LockBrowse(true) != 0) {
      result = ErrLocked;
    } else {
      int32_t count = 0;
      int16_t status = 0;
      int32_t n = r->ErsteRecNr(true, status);
      while (status == 0) {
        ++count;
        if (count % step == 0 && progress != nullptr && progress(count, total) == 1) break;
        r->DataFile->CurRecNo = n;
        int16_t error = 0;
        uint16_t h = 0;
        bool candidate = !pretest || solver.X_Passt(code, 2, {}, error, h);
        if (candidate) {
          if (const int16_t e = r->ReadDat(); e != 0) {
            result = e < 0 ? e : -e;
            break;
          }
          if (solver.X_Passt(code, 3, {}, error, h)) {
            ++hits;
            if (Operation(mode) >= moStop) {
              stoppedAt = n;
              break;
            }
            if (ApplyToList(target, n, mode) != 0) {
              result = -99;
              break;
            }
          }
        }
        n = r->NaechsteRecNr(true, status);
      }
      if (progress != nullptr) progress(total, total);
      LockBrowse(false);
    }
    r->ClearIndexAutomatik(savedIndex, savedAccess);
    // The lent list goes back to its owner.
    if (source.Count > 0) QlnMarks::InitMarkList(r->Marks);
  }
  Session->SetPrimaryRelation(savedPrimary);
  services.CompareOptions = savedOptions;
  if (stoppedAt != 0) {
    CurRecNo = stoppedAt;
    if (Operation(mode) == moStopAndRead) {
      ReadRel();
      MakePosition();
    }
  }
  return result < 0 ? result : hits;
}

int32_t TQlnBrowser::SelectRecords(const std::u16string& condition, uint16_t mode, std::vector<int32_t>& Records,
                                   std::unique_ptr<QlnNativeCondition::TQlnNativeCondition>* Deferred) {
  Records.clear();
  if (Deferred != nullptr) Deferred->reset();
  TQlnRelation* r = Relation();
  if (r == nullptr) return ErrStale;
  std::string code;
  if (!CompileChecked(*Session, *r, RltnIdx, RltnHdl, condition, code)) return ErrInvalidExpression;
  QlnServices::TQlnServices& services = *Session->Services;
  const uint16_t options = mode & static_cast<uint16_t>(~ModeOperationMask);
  std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> test;
  if (!r->IndexOnly()) test = QlnNativeCondition::TQlnNativeCondition::Compile(*Session, code, {RltnIdx});
  if (test != nullptr && !test->ReadsOnly(r->DataFile->RecBuffer)) test.reset();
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
    TRelationLoan loan(*r);
    r->AccessKind = QlnRelation::NummerZgr;
    uint8_t savedIndex = r->CurIndex;
    ZugriffsArt savedAccess = r->AccessKind;
    r->CheckIndexAutomatik(code, savedIndex, savedAccess);
    const bool locked = LockBrowse(true) == 0;
    if (!locked) {
      result = ErrLocked;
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
    if (locked) LockBrowse(false);
  }
  Session->SetPrimaryRelation(savedPrimary);
  services.CompareOptions = savedOptions;
  if (result < 0) {
    Records.clear();
    return result;
  }
  if (Deferred != nullptr) *Deferred = std::move(test);
  return static_cast<int32_t>(Records.size());
}

int16_t TQlnBrowser::Recalc() {
  if (!Alive()) return ErrStale;
  QlnMarks::DeleteMarks(SavedAccessMarks);
  QlnMarks::DeleteMarks(AccessMarks);
  QlnMarks::DeleteMarks(FilterMarks);
  AccessKind = QlnRelation::NummerZgr;
  int32_t error = 0;
  QlnMarks::MarkList none;
  if (!SubsetCode.empty()) {
    error = MarkRecords(SubsetCode, SubsetMode, none, FilterActive ? SavedAccessMarks : AccessMarks, nullptr);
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
  QlnMarks::SetMark(list, recNo);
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
