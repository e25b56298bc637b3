// The session: opening and closing tables, views and copies, lock sets
// and the keep-alive.
#include "sessions/QlnSession.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/vlFileSystem.h"
#include "foundation/vlUtils.h"
#include "platform/WinClock.h"
#include "platform/WinPaths.h"
#include "sessions/QlnRestructure.h"
#include "sessions/QlnSessionInternal.h"

namespace QlnSession {

using namespace Internal;

// --- Opening and closing tables

std::string TQlnSession::TablePath(const std::string& name) const {
  if (Services == nullptr || Services->DatabaseType != QlnServices::dbtDbDirectory || location_.empty() ||
      vlUtils::vlIsAbsolutePath(name))
    return name;
  return vlUtils::MakeAbsolutePath(location_, name);
}

int16_t TQlnSession::OpenRelation(const std::string& name, const std::string& password, uint32_t key, uint16_t mode,
                                  bool withRelTables, bool checkDuplicate) {
  if (Services == nullptr) return -QlnErr::FileNotFound;
  const TQlnRltnIdxSet before = GetCurrentRltnSet();
  const int16_t handle = FreeHandle();
  if (handle == 0) {
    SetLastError(QlnErr::TooManyOpenTables, "");
    return -QlnErr::TooManyOpenTables;
  }
  const TQlnRltnIdx index = GetRltnIdx(handle);
  const std::string path = TablePath(name);
  std::string dir, bare, ext;
  QlnFile::FSplit(path, dir, bare, ext);
  if (checkDuplicate && FindRltnIdx(bare + ext) != 0) {
    SetLastError(QlnErr::TableAlreadyOpen, bare + ext);
    return -QlnErr::TableAlreadyOpen;
  }
  auto relation = std::make_unique<TQlnRelation>(Services.get());
  relation->OnAcquireLocks = [this](TQlnRltnIdxSet set, bool forWrite) { return AcquireLocks(set, forWrite); };
  relation->OnReleaseLocks = [this](TQlnRltnIdxSet set, bool forWrite) { return ReleaseLocks(set, forWrite); };
  relation->OnSendFiles = [this] { SendFiles(); };
  relation->SetDirtyBrowsersProc = QlnRelation::SetDirtyBrowsers;
  TQlnRelation& r = *relation;
  SetRelation(index, std::move(relation));

  if (ReadOnly) mode &= 0xFFF0;
  if (Exclusive) mode |= ModeExclusive;
  r.OpenMode = mode;
  r.IsRelTable = QlnString::StrCmpIAnsi(ext, std::string(QlnDataFile::RelExt)) == 0;
  r.DataFile->SetFileName(ext.empty() ? path + std::string(QlnDataFile::DatExt) : path);
  r.DataFile->Key = key;
  // Checked by the relation before it writes anything.
  r.Password = QlnString::Str10(password);
  // A restructure of the table left half done by a dead process is
  // finished or undone first; one under way is waited for. One that begins
  // while this open runs is waited for too: the table is closed again.
  const std::string fileName = r.DataFile->GetFileName();
  for (int attempt = 1;; ++attempt) {
    if (const int16_t result = RecoverRestructure(fileName, RestructureWaitTries); result != 0) {
      FreeRelation(index);
      SetLastError(result == -QlnErr::TableInUse ? 103 : 17, fileName);
      return result == -QlnErr::TableInUse ? -QlnErr::TableInUse : -QlnErr::RelationHandleUsed;
    }
    if (const int16_t result = r.Open(); result < 0) {
      // A restructure that began after the check above may be putting the
      // new files in place of the old ones: it is waited for as well.
      if (attempt < 3 && RestructureUnderWay(fileName)) continue;
      FreeRelation(index);
      return result;
    }
    if (!RestructureUnderWay(fileName)) break;
    // Opened only to be opened again once the restructure is done.
    QlnResult::Discard(r.Close(), "the table is opened again at once or refused as in use");
    if (attempt == 3) {
      FreeRelation(index);
      SetLastError(QlnErr::TableInUse, fileName);
      return -QlnErr::TableInUse;
    }
  }
  if (withRelTables) {
    if (const int16_t result = OpenRelTables(); result != 0) {
      QlnResult::Discard(CloseFiles(GetCurrentRltnSet() & ~before), QlnResult::EarlierFailure);
      return static_cast<int16_t>(-result);
    }
  }
  CheckFiles(1);
  return handle;
}

int16_t TQlnSession::OpenRelTables() {
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    const TQlnRltnIdxSet before = GetCurrentRltnSet();
    TQlnRelation& owner = *GetRelation(i);
    for (uint16_t c = 1; c <= owner.DataFile->ColumnCount; ++c) {
      if (owner.DataFile->Column(c).DataType != QlnDataFile::ctRelation) continue;
      const std::string path = RelTablePath(owner, c);
      if (FindRltnIdx(path) != 0) continue;
      int16_t failure = 0;
      if (GetRelationCount() >= MaxIdx) failure = 99;
      else if (OpenRelation(path, "", 0, owner.OpenMode, false, true) < 0) failure = 1;
      if (failure != 0) {
        QlnResult::Discard(CloseFiles(GetCurrentRltnSet() & ~before), QlnResult::EarlierFailure);
        return failure;
      }
    }
  }
  return 0;
}

int16_t TQlnSession::CloseRelation(TQlnRltnIdx rltnIdx, TRelFieldsMode mode) {
  TQlnRelation* relation = GetRelation(rltnIdx);
  if (relation == nullptr || Services == nullptr) {
    SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  int16_t result = 0;
  if (mode != rfmNone) {
    for (uint16_t c = 1; c <= relation->DataFile->ColumnCount && result >= 0; ++c) {
      if (relation->DataFile->Column(c).DataType != QlnDataFile::ctRelation) continue;
      const TQlnRltnIdx table = RelTableIdx(*relation, c);
      if (table != 0 && table != rltnIdx) result = CloseRelation(table, mode);
    }
  }
  if (result >= 0) {
    // The table is closed whatever its close answers: it is freed, and a
    // failure is the answer.
    result = relation->Close();
    FreeRelation(rltnIdx);
    if (primary_ == rltnIdx) primary_ = 0;
    QlnServices::ExcludeRltnIdx(treeSet_, rltnIdx);
  }
  // The driver stays while another open table names one.
  bool driverInUse = false;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i) && !GetRelation(i)->DataFile->LangDriver.View().empty()) driverInUse = true;
  if (!driverInUse) Services->ResetLangDriver();
  return result;
}

int16_t TQlnSession::CloseFiles(TQlnRltnIdxSet relations) {
  int16_t result = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations) || !IsValidRltnIdx(i)) continue;
    if (const int16_t closed = CloseRelation(i, rfmNone); closed == 0) QlnServices::ExcludeRltnIdx(checkedSet_, i);
    else if (result == 0) result = closed;
  }
  primary_ = 0;
  TestRelRec();
  const int16_t linked = TestLinks();
  return result != 0 ? result : linked;
}

TQlnRltnIdx TQlnSession::FindRltnIdx(const std::string& name) {
  std::string dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  auto search = [&](const std::string& fileName) -> TQlnRltnIdx {
    for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
      if (!IsValidRltnIdx(i)) continue;
      const TQlnRelation& r = *GetRelation(i);
      if (!win::SameName(r.DataFile->FileName, bare + (ext.empty() ? fileName : ext))) continue;
      if (dir.empty()) return i;
      vlFileSystem::TvlFileSystem& fs = *r.DataFile->FileSystem;
      const std::string full = fs.ExpandFileName(TablePath(dir) + bare + (ext.empty() ? fileName : ext));
      return win::SameName(full, fs.ExpandFileName(r.DataFile->GetFileName())) ? i : 0;
    }
    return 0;
  };
  if (!ext.empty()) return search("");
  const TQlnRltnIdx found = search(std::string(QlnDataFile::DatExt));
  return found != 0 ? found : search(std::string(QlnDataFile::RelExt));
}

bool TQlnSession::NamesTable(const std::string& name, TQlnRltnIdx rltnIdx) const {
  if (!IsValidRltnIdx(rltnIdx)) return false;
  const TQlnRelation& r = *GetRelation(rltnIdx);
  std::string dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  const std::string path = TablePath(ext.empty() ? name + std::string(QlnDataFile::DatExt) : name);
  vlFileSystem::TvlFileSystem& fs = *r.DataFile->FileSystem;
  return win::SameName(fs.ExpandFileName(path), fs.ExpandFileName(r.DataFile->GetFileName()));
}

// --- Views and copies

int16_t TQlnSession::OpenVirtualRelation(const std::string& name, TQlnRelation* base) {
  if (Services == nullptr) return -QlnErr::FileNotFound;
  TQlnRltnIdx baseIdx = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (base != nullptr && GetRelation(i) == base && base->GetActive()) baseIdx = i;
  if (baseIdx == 0) {
    SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  const int16_t handle = FreeHandle();
  if (handle == 0) {
    SetLastError(QlnErr::TooManyOpenTables, "");
    return -QlnErr::TooManyOpenTables;
  }
  auto relation = std::make_unique<TQlnRelation>(*base, Services.get());
  relation->OnAcquireLocks = base->OnAcquireLocks;
  relation->OnReleaseLocks = base->OnReleaseLocks;
  // The session's own call: a run of the base's records (TQlnKeepAliveRun)
  // may stand in the base's slot now and end before the view does.
  relation->OnSendFiles = [this] { SendFiles(); };
  relation->SetDirtyBrowsersProc = base->SetDirtyBrowsersProc;
  std::string dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  if (const int16_t r = relation->DataFile->OpenVirtual(*base->DataFile); r != 0) return r;
  // The view answers to its own name; it reads the base's file.
  relation->DataFile->FileName = bare + (ext.empty() ? std::string(QlnDataFile::DatExt) : ext);
  SetRelation(GetRltnIdx(handle), std::move(relation));
  return handle;
}

int32_t TQlnSession::CountVirtualRelations(TQlnRltnIdx rltnIdx) const {
  if (GetRelation(rltnIdx) == nullptr) return 0;
  int32_t count = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i) && GetRelation(i)->BaseRltn == CalcRltnHdl(rltnIdx)) ++count;
  return count;
}

void TQlnSession::FollowBases(const std::vector<TQlnRltnIdx>& relations) {
  for (TQlnRltnIdx idx : relations) {
    TQlnRelation* view = IsValidRltnIdx(idx) ? GetRelation(idx) : nullptr;
    if (view == nullptr || view->BaseRltn == 0) continue;
    if (TQlnRelation* base = BaseOf(idx); base != view && base->BaseRltn == 0) view->FollowBase(*base);
  }
}

void TQlnSession::MarkVirtualFiles() { virtualSet_ = GetCurrentRltnSet(); }

void TQlnSession::ClearVirtualFiles(bool checkLinks) {
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    TQlnRelation* relation = GetRelation(i);
    if (relation == nullptr || !InSet(i, virtualSet_) || relation->BaseRltn == 0) continue;
    // A view drops its temporary indexes and marks; its table's files stay
    // open under their base relation.
    QlnResult::Discard(relation->Close(), "a view's data file is its base's: closing it writes nothing");
    FreeRelation(i);
  }
  RemoveLinks();
  if (!IsValidRltnIdx(primary_)) primary_ = 0;
  TestRelRec();
  if (checkLinks) CheckLinkFiles();
}

int16_t TQlnSession::CloneRelation(TQlnRltnIdx rltnIdx, const std::string& newName, int32_t nextAutoNumber,
                                   int16_t level) {
  const TQlnRelation* source = IsValidRltnIdx(rltnIdx) ? GetRelation(rltnIdx) : nullptr;
  if (source == nullptr) {
    SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  TQlnRelation copy(*source, level, Services.get());
  copy.IndexCount = 0;
  copy.DataFile->IndexNames.clear();
  copy.DataFile->SetNextAutoNumber(nextAutoNumber);
  copy.DataFile->SetFileName(TablePath(newName));
  copy.DataFile->Password = QlnString::Str10();
  copy.DataFile->Key = 0;
  copy.OpenMode = ModeNewTable;
  return copy.NewFile();
}

// --- Lock sets and keep-alive

TQlnRelation* TQlnSession::BaseOf(TQlnRltnIdx rltnIdx) const {
  TQlnRelation* relation = GetRelation(rltnIdx);
  if (relation == nullptr || relation->BaseRltn == 0) return relation;
  TQlnRelation* base = QlnRelation::DF->GetRelation(QlnRelation::GetBaseRltn(CalcRltnHdl(rltnIdx)));
  return base != nullptr ? base : relation;
}

template <class Step>
int16_t TQlnSession::ForEachBase(TQlnRltnIdxSet relations, Step step) {
  // The members in increasing order, without visiting every slot.
  for (; relations != 0; relations &= relations - 1) {
    const auto i = static_cast<TQlnRltnIdx>(std::countr_zero(relations));
    if (i > MaxIdx || !IsValidRltnIdx(i)) continue;
    if (const int16_t r = step(*BaseOf(i)); r != 0) return r;
  }
  return 0;
}

int16_t TQlnSession::WaitReadFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.WaitRead(); });
}
int16_t TQlnSession::WaitWriteFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.WaitWrite(); });
}
int16_t TQlnSession::EndReadFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.EndRead(); });
}
int16_t TQlnSession::EndWriteFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.EndWrite(); });
}
int16_t TQlnSession::AcquireLocks(TQlnRltnIdxSet relations, bool forWrite) {
  return forWrite ? WaitWriteFiles(relations) : WaitReadFiles(relations);
}
int16_t TQlnSession::ReleaseLocks(TQlnRltnIdxSet relations, bool forWrite) {
  return forWrite ? EndWriteFiles(relations) : EndReadFiles(relations);
}

TQlnRltnIdxSet TQlnSession::SignalledTables() const {
  if (Services == nullptr) return 0;
  TQlnRltnIdxSet tables = 0;
  for (TQlnRltnIdxSet holding = Services->ReadLockSet | Services->WriteLockSet; holding != 0;
       holding &= holding - 1) {
    const auto i = static_cast<TQlnRltnIdx>(std::countr_zero(holding));
    if (!IsValidRltnIdx(i)) continue;
    const TQlnRelation& relation = *GetRelation(i);
    if (relation.LockFile != nullptr && relation.LockFile->NetMode) tables |= TQlnRltnIdxSet{1} << i;
  }
  return tables;
}

void TQlnSession::SignalAlive(TQlnRltnIdxSet tables, int32_t signal) {
  for (; tables != 0; tables &= tables - 1)
    BaseOf(static_cast<TQlnRltnIdx>(std::countr_zero(tables)))->LockFile->Send(signal);
}

void TQlnSession::SendFiles() {
  // Every key comparison comes here. With nothing to signal no pass is
  // taken and the clock is not read.
  const TQlnRltnIdxSet tables = SignalledTables();
  if (tables != 0 && TakeKeepAlivePass()) SignalAlive(tables, KeepAliveSignal);
}

void TQlnKeepAliveRun::TPassOn::operator()() const {
  if (Run->calls_++ % KeepAliveRunCalls == 0) Run->saved_();
}

TQlnKeepAliveRun::TQlnKeepAliveRun(TQlnRelation& relation) : relation_(relation), saved_(relation.OnSendFiles) {
  // A run inside a run of the same relation leaves the outer one's count.
  if (!saved_ || saved_.target<TPassOn>() != nullptr) return;
  relation_.OnSendFiles = TPassOn{this};
}

TQlnKeepAliveRun::~TQlnKeepAliveRun() { relation_.OnSendFiles = std::move(saved_); }

void TQlnSession::SendLong() { SignalAlive(SignalledTables(), LongPauseSignal); }

// --- Read access of a piece of work

namespace {

bool SameState(const QlnNet::TNetState& a, const QlnNet::TNetState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool OthersWait(const QlnNet::TNetState& s) { return s.Waiters > 0 || s.WaitingWriters > 0; }

}  // namespace

TQlnReadAccess::TQlnReadAccess(TQlnSession& session, TQlnRltnIdxSet relations, bool mayYield)
    : session_(session), outer_(session.readAccess_), yielding_(mayYield) {
  // A copy of a table (a self-join) may make its link index under the
  // access: only a set of one table read as itself starts with a look.
  const bool single = std::has_single_bit(relations);
  for (; relations != 0; relations &= relations - 1) {
    const auto i = static_cast<TQlnRltnIdx>(std::countr_zero(relations));
    if (i > MaxIdx || !session.IsValidRltnIdx(i)) continue;
    TQlnRelation* base = session.BaseOf(i);
    if (std::any_of(held_.begin(), held_.end(), [base](const THeld& h) { return h.Relation == base; })) continue;
    held_.push_back({base, base->RltnIdx});
  }
  bool shared = false;
  // One table of its own: a look at it may be enough for the whole work
  // (a lookup, a short range), and it grows into the semaphore at the
  // first check (LookToRead).
  if (single && held_.size() == 1 && held_[0].Relation == session.GetRelation(held_[0].RltnIdx) &&
      held_[0].Relation->MayLook()) {
    bool looking = false;
    result_ = held_[0].Relation->LockFile->BeginLook(looking);
    if (looking) {
      look_ = held_[0];
      shared = true;
      held_.clear();
    }
  }
  // The tables are held from the first on; those before a refusal go.
  size_t waited = 0;
  for (; waited < held_.size() && result_ == 0; ++waited) {
    TQlnRelation* base = held_[waited].Relation;
    const QlnNet::TQlnLockFile* lock = base->LockFile.get();
    const bool net = lock != nullptr && lock->NetMode;
    // What the session held before is its caller's, and must hold.
    if (net && (lock->ReadCount > 0 || lock->WriteCount > 0)) yielding_ = false;
    if (const int16_t r = base->WaitRead(); r != 0) {
      result_ = r;
      break;
    }
    shared = shared || net;
  }
  if (result_ != 0) {
    while (waited > 0) QlnResult::Discard(held_[--waited].Relation->EndRead(), QlnNet::ReleaseOwed);
    held_.clear();
  }
  yielding_ = yielding_ && shared && result_ == 0;
  if (!yielding_ && look_.Relation == nullptr) checkAt_ = INT32_MAX;
  sliceStart_ = win::GetTickCount();
  session.readAccess_ = this;
}

TQlnReadAccess::~TQlnReadAccess() {
  session_.readAccess_ = outer_;
  if (HeldValid(look_)) look_.Relation->LockFile->EndLook();
  for (auto h = held_.rbegin(); h != held_.rend(); ++h)
    if (HeldValid(*h)) QlnResult::Discard(h->Relation->EndRead(), QlnNet::ReleaseOwed);
}

void TQlnReadAccess::LookToRead() {
  const THeld look = std::exchange(look_, THeld{});
  // The work cannot go on without its table.
  if (!HeldValid(look) || look.Relation->LockFile->LookToRead() != 0) {
    changed_ = true;
    return;
  }
  held_.push_back(look);
  sliceStart_ = win::GetTickCount();
}

bool TQlnReadAccess::HeldValid(const THeld& held) const {
  return held.Relation != nullptr && session_.IsValidRltnIdx(held.RltnIdx) &&
         session_.GetRelation(held.RltnIdx) == held.Relation;
}

bool TQlnReadAccess::Check() {
  rows_ = 0;
  if (look_.Relation != nullptr) LookToRead();
  if (changed_) {
    checkAt_ = 0;
    return false;
  }
  if (!yielding_) {
    checkAt_ = INT32_MAX;
    return true;
  }
  checkAt_ = ReadSliceRows;
  if (win::GetTickCount() - sliceStart_ < ReadSlice) return true;
  if (WriterWaits()) Yield();
  sliceStart_ = win::GetTickCount();
  if (changed_) checkAt_ = 0;
  return !changed_;
}

bool TQlnReadAccess::WriterWaits() {
  // The states of the held tables are noted from the first check on.
  seen_.resize(held_.size());
  ignored_.resize(held_.size());
  bool waits = false;
  for (size_t k = 0; k < held_.size(); ++k) {
    if (!HeldValid(held_[k])) continue;
    QlnNet::TQlnLockFile& lock = *held_[k].Relation->LockFile;
    if (!lock.NetMode || lock.ReadSharedState() != 0) continue;
    seen_[k] = lock.State;
    // While this session reads, whoever waits wants to write.
    if (OthersWait(lock.State) && !SameState(lock.State, ignored_[k])) waits = true;
  }
  return waits;
}

void TQlnReadAccess::Yield() {
  // Every level this session holds goes, and as many come back: the levels
  // of the work's own nested reads stay as they were.
  std::vector<uint16_t> levels(held_.size(), 0);
  for (size_t k = 0; k < held_.size(); ++k) {
    if (!HeldValid(held_[k])) continue;
    const QlnNet::TQlnLockFile& lock = *held_[k].Relation->LockFile;
    // A write of the work's own cannot be given up.
    if (lock.NetMode && lock.WriteCount > 0) return;
    if (lock.NetMode) levels[k] = lock.ReadCount;
  }
  for (size_t k = 0; k < held_.size(); ++k)
    for (uint16_t n = levels[k]; n > 0; --n) QlnResult::Discard(held_[k].Relation->EndRead(), QlnNet::ReleaseOwed);
  // The writer's turn: until it has taken the semaphore, or written, or no
  // one waits any more. One that does not come within WriterTurn is not
  // waited for again while the state stays as it is.
  const uint32_t start = win::GetTickCount();
  for (uint32_t pause = 1;; pause = std::min<uint32_t>(pause * 2, 16)) {
    bool pending = false;
    for (size_t k = 0; k < held_.size(); ++k) {
      if (levels[k] == 0 || !OthersWait(seen_[k]) || SameState(seen_[k], ignored_[k])) continue;
      QlnNet::TQlnLockFile& lock = *held_[k].Relation->LockFile;
      if (lock.ReadSharedState() != 0) continue;
      const QlnNet::TNetState& now = lock.State;
      if (now.UpdateCounter == seen_[k].UpdateCounter && now.Sema >= 0 && OthersWait(now)) pending = true;
    }
    if (!pending) break;
    if (win::GetTickCount() - start >= WriterTurn) {
      for (size_t k = 0; k < held_.size(); ++k)
        if (levels[k] > 0) ignored_[k] = held_[k].Relation->LockFile->State;
      break;
    }
    win::Sleep(pause);
  }
  for (size_t k = 0; k < held_.size(); ++k) {
    if (levels[k] == 0) continue;
    TQlnRelation& r = *held_[k].Relation;
    if (r.WaitRead() != 0) {
      // The work cannot go on without its tables.
      changed_ = true;
      held_[k].Relation = nullptr;
      continue;
    }
    for (uint16_t n = 1; n < levels[k]; ++n) QlnResult::Discard(r.WaitRead(), "a nested level only counts");
    if (r.LockFile->State.UpdateCounter != seen_[k].UpdateCounter) changed_ = true;
  }
}
}  // namespace QlnSession
