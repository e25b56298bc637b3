#include "QlnNet.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "QlnResult.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinFileViews.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace QlnNet {

static_assert(std::endian::native == std::endian::little, "the file layout is read in place");

namespace {

constexpr const char* kUnit = "QlnNet";
// Read and write, sharing everything. Transfers of the lock file are checked
// against other sessions' locks, since a live session's locked countdown is
// how it is told from a dead one and what keeps others from changing its
// record; the record-move file has no locks to check.
constexpr uint8_t kMovMode = win::fmOpenReadWrite | win::fmShareDenyNone;
constexpr uint8_t kOpenMode = kMovMode | vlFileSystem::fmCheckLocks;
constexpr uint8_t kReadMode = win::fmOpenRead | win::fmShareDenyNone | vlFileSystem::fmCheckLocks;
const QlnStream::TQlnLowFileRights kAllRights{QlnStream::lfrReadUser,   QlnStream::lfrWriteUser,
                                              QlnStream::lfrReadGroup,  QlnStream::lfrWriteGroup,
                                              QlnStream::lfrReadOthers, QlnStream::lfrWriteOthers};
// A wait at byte 0 lasts as long as kLockTries tries with LockFilePause
// between them; a semaphore or sub-lock wait as long as kMaxChecks checks
// with kCheckPause between them.
constexpr int kLockTries = 21;
constexpr int kMaxChecks = 20;
constexpr vlFileSystem::TvlLockPause kCheckPause{200, 500};
// The first pause of a wait; the pauses double up to the long pause.
constexpr uint32_t kFirstPause = 1;
// Writes per session that end while a writer waits before it takes the
// priority, and the longest pause of a writer that holds it.
constexpr int32_t kPassedOver = 8;
constexpr uint32_t kPriorityPause = 4;
// Naps before the pauses of a wait at byte 0.
constexpr int kByteZeroNaps = 20;
constexpr int8_t kMaxUsers = 127;
// The priority byte: a byte-range lock far beyond the records (the file
// never reaches it, so no read or write meets it), held by the writer that
// has the next turn.
constexpr int32_t kPriorityByte = 0x40000000;
constexpr int32_t kExclusiveByte = 0x40000001;
// Tries of each file call that ends a semaphore: a release that fails for
// a moment must not leave the table held.
constexpr int kReleaseTries = 3;

// call, tried again while it fails, kReleaseTries times in all: its last
// answer.
template <class F>
int16_t Retried(F&& call) {
  int16_t r = call();
  for (int k = 1; r != 0 && k < kReleaseTries; ++k) r = call();
  return r;
}

enum : int16_t {
  errDamaged = -2,
  errNotGranted = -103,
  errRecordEdited = -105,
  errTooManyUsers = -106,
  errNoUserId = -107,
  errFileLocked = -130,
  errUnknownNetwork = 109,
  errTimeout = 108,
};

// Name with its extension replaced by ext.
std::string ChangeExt(const std::string& name, const char* ext) {
  const size_t cut = name.find_last_of(".\\/:");
  const size_t end = cut != std::string::npos && name[cut] == '.' ? cut : name.size();
  return name.substr(0, end) + ext;
}

uint32_t Draw(vlFileSystem::TvlLockPause pause) {
  return pause.Base + static_cast<uint32_t>(win::Random(static_cast<int32_t>(pause.Spread)));
}

// The pauses and the length of one wait. The wait lasts as long as
// checks - 1 long pauses would (drawn when it first has to pause, so that
// a wait that never pauses costs no draws); its last pause is cut to what
// is left. The pauses start short and double up to the long
// pause, since the holders of byte 0 and of a semaphore taken for a write
// or an append let go within a millisecond or so; they start short again
// whenever a check finds the shared state moved on (the holder changes
// hands, so the next free moment comes soon). Every pause is win::Sleep,
// every time the installed clock's.
class TWait {
 public:
  TWait(vlFileSystem::TvlLockPause longPause, int checks)
      : long_(longPause), checks_(checks), start_(win::GetTickCount()) {}
  uint32_t Elapsed() const { return win::GetTickCount() - start_; }
  bool Over() { return Elapsed() >= Budget(); }
  // Notes the state a check found: a change starts the short pauses again.
  void Saw(const TNetState& s) {
    const uint64_t key = uint64_t(uint32_t(s.UpdateCounter)) << 32 | uint32_t(uint8_t(s.Sema)) << 24 |
                         uint32_t(uint8_t(s.Waiters)) << 16 | uint32_t(uint8_t(s.WaitingWriters)) << 8 |
                         uint32_t(s.AutoFlag | s.MemoFlag << 1);
    if (key == seen_) return;
    seen_ = key;
    step_ = kFirstPause;
  }
  // A writer that holds the priority keeps its pauses short: it is the
  // only one that may take the semaphore when it comes free.
  void Pause(bool priority = false) {
    if (priority) step_ = std::min(step_, kPriorityPause);
    uint32_t ms = step_;
    if (step_ < long_.Base) {
      ms += static_cast<uint32_t>(win::Random(static_cast<int32_t>(step_)));
      step_ *= 2;
    } else {
      ms = Draw(long_);
    }
    const uint32_t elapsed = Elapsed(), budget = Budget();
    win::Sleep(elapsed >= budget ? 0 : std::min(ms, budget - elapsed));
  }

 private:
  uint32_t Budget() {
    for (; checks_ > 1; --checks_) budget_ += Draw(long_);
    return budget_;
  }
  vlFileSystem::TvlLockPause long_;
  int checks_;
  uint32_t start_;
  uint32_t budget_ = 0;
  uint32_t step_ = kFirstPause;
  uint64_t seen_ = ~uint64_t{0};
};

// Locks byte 0 of the stream's file, waiting as long as kLockTries tries
// with LockFilePause would. 0, -130 when another handle keeps it, -6 on
// another failure.
int16_t LockByteZero(QlnStream::TvlFileSystemStream& stream) {
  if (stream.Reopen() != 0) return -QlnStream::secLock;
  TWait wait(vlFileSystem::LockFilePause, kLockTries);
  for (int naps = 0;; ++naps) {
    stream.FileSystem->SetLastError(0);
    if (stream.LockRange(0, 1, true)) return 0;
    if (stream.FileSystem->GetLastError() != win::ERROR_LOCK_VIOLATION) return -QlnStream::secLock;
    // Its holder reads and writes a few records and gives it back within
    // microseconds: pauses of a millisecond would idle the writer that
    // needs it between checks of sessions that wait for the semaphore.
    if (naps < kByteZeroNaps) {
      win::Nap();
      continue;
    }
    if (wait.Over()) return errFileLocked;
    wait.Pause();
  }
}

// Reads the session record at pos in three pieces, so that a live
// session's locked countdown does not hide the rest: the countdown then
// reads as LiveCountdown and *live is set.
int16_t ReadNetRec(QlnStream::TQlnStream& stream, int32_t pos, TNetRec& rec, bool* live) {
  if (live != nullptr) *live = false;
  int16_t r = stream.ReadNBytes(pos, offsetof(TNetRec, Countdown), &rec, 0);
  if (r != 0) return r;
  r = stream.ReadNBytes(pos + offsetof(TNetRec, Countdown), 4, &rec.Countdown, 0);
  if (r == -QlnStream::secLockedByOther) {
    rec.Countdown = LiveCountdown;
    if (live != nullptr) *live = true;
  } else if (r != 0) {
    return r;
  }
  return stream.ReadNBytes(pos + offsetof(TNetRec, EditRecord), 4, &rec.EditRecord, 0);
}

void CopyUser(const TNetRec& rec, TQlnTableUser& user) {
  user.UserName = rec.UserName.View();
  user.UserId = rec.UserId;
  user.Active = rec.Active;
  user.HoldsAuto = rec.Flag == F_Auto;
  user.HoldsMemo = rec.Flag == F_Memo;
  user.Sema = rec.Sema;
  user.Countdown = rec.Countdown;
  user.EditRecord = rec.EditRecord;
}

void CopyState(const TNetState& state, TQlnTableUsage& usage) {
  usage.Sema = state.Sema;
  usage.UpdateCounter = state.UpdateCounter;
  usage.Users = state.Users;
  usage.Waiters = state.Waiters;
  usage.WaitingWriters = state.WaitingWriters;
  usage.AutoFlag = state.AutoFlag;
  usage.MemoFlag = state.MemoFlag;
}

// Opens the file, creating it when it does not exist. Other sessions may
// create or delete it at the same time: while a deletion or a creation of
// another holds the file for a moment, opening and creating both meet a
// sharing violation, and the pair is tried again after a pause, as long as
// a wait at byte 0 lasts. Any other failure is answered at once.
int16_t OpenOrCreate(QlnStream::TQlnLowFile& stream, const std::string& name, uint8_t mode) {
  TWait wait(vlFileSystem::LockFilePause, kLockTries);
  for (int attempt = 0;; ++attempt) {
    stream.FileSystem->SetLastError(0);
    if (stream.Reset(name, mode) == 0) return 0;
    bool busy = stream.FileSystem->GetLastError() == win::ERROR_SHARING_VIOLATION;
    stream.FileSystem->SetLastError(0);
    const int16_t r = stream.Rewrite(name, mode, kAllRights);
    if (r == 0) return 0;
    busy = busy || stream.FileSystem->GetLastError() == win::ERROR_SHARING_VIOLATION;
    // The first tries follow each other at once, as the other's moment
    // passes within microseconds.
    if (attempt < 3) continue;
    if (!busy || wait.Over()) return r;
    wait.Pause();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, file lock and records

TQlnLockFile::TQlnLockFile(vlFileSystem::TvlFileSystem* fileSystem) : FileSystem(fileSystem) {
  rtl::Assert(fileSystem != nullptr, kUnit);
}

// Why the close of a lock file's handle may be dropped: its state went
// out before.
constexpr char kHandleOnly[] = "the state is written before: closing the handle only gives its locks back";

TQlnLockFile::~TQlnLockFile() {
  Release();
  owedFlags_ = 0;
  SetReleaseOwed(false);
}

std::atomic<int32_t> TQlnLockFile::owing_{0};

void TQlnLockFile::SetReleaseOwed(bool owed) {
  releaseOwed_ = owed;
  CountOwing();
}

void TQlnLockFile::CountOwing() {
  const bool owes = releaseOwed_ || owedFlags_ != 0;
  if (owes != counted_) owing_ += owes ? 1 : -1;
  counted_ = owes;
}

void TQlnLockFile::Release() {
  priority_ = exclusive_ = ownCountdown_ = false;  // closing the handle gives its locks back
  ownMarkClear_ = marksRead_ = false;
  if (stateView_ != nullptr) win::UnmapFileView(std::exchange(stateView_, nullptr), StateSize);
  if (NetStream) QlnResult::Discard(NetStream->Close(), kHandleOnly);
  if (MovStream) QlnResult::Discard(MovStream->Close(), kHandleOnly);
  NetStream.reset();
  MovStream.reset();
  fileLocks_ = 0;
}

void TQlnLockFile::ResetCounts() {
  ReadCount = WriteCount = EditCount = MemoFlagCount = AutoFlagCount = 0;
  marksRead_ = false;
  SavedSema = 0;
  fileLocks_ = 0;
  countsPending_ = false;
  owedFlags_ = 0;
  SetReleaseOwed(false);
  recordOwed_ = false;
}

int16_t TQlnLockFile::DoLockFile() {
  if (fileLocks_ > 0) {
    // A failed nested lock is not counted: its caller does not unlock.
    if (int16_t r = ReadState(); r != 0) return r;
    ++fileLocks_;
    return 0;
  }
  if (int16_t r = LockByteZero(*NetStream); r != 0) return r;
  fileLocks_ = 1;
  if (int16_t r = ReadState(); r != 0) {
    DoUnlockFile();
    return r;
  }
  return 0;
}

void TQlnLockFile::DoUnlockFile() {
  rtl::Assert(fileLocks_ > 0, kUnit);
  if (--fileLocks_ == 0) NetStream->UnlockRange(0, 1, true);
}

template <class F>
void TQlnLockFile::CallLocked(F&& callback) {
  try {
    callback();
  } catch (...) {
    // No caller on the way out unlocks: every level goes at once.
    fileLocks_ = 0;
    NetStream->UnlockRange(0, 1, true);
    throw;
  }
}

int16_t TQlnLockFile::ReadState() {
  // Under the file lock no session writes the state: the view shows it as
  // the file holds it, without a call.
  if (stateView_ != nullptr && fileLocks_ > 0) {
    std::memcpy(&State, stateView_, StateSize);
    return 0;
  }
  return fileLocks_ > 0 ? NetStream->ReadOwnBytes(0, StateSize, &State) : NetStream->ReadNBytes(0, StateSize, &State, 0);
}

int16_t TQlnLockFile::PutState() {
  return fileLocks_ > 0 ? NetStream->WriteOwnBytes(0, StateSize, &State) : NetStream->WriteNBytes(0, StateSize, &State, 0);
}

int16_t TQlnLockFile::GetNetRec(int32_t pos, TNetRec& rec, bool* live) {
  return ReadNetRec(*NetStream, pos, rec, live);
}

int16_t TQlnLockFile::GetOwnRec() {
  // This handle holds the countdown lock itself: one read does.
  const int16_t r = ownCountdown_ ? NetStream->ReadOwnBytes(OwnPosition, NetRecSize, &OwnRec)
                                  : NetStream->ReadNBytes(OwnPosition, NetRecSize, &OwnRec, 0);
  ownMarkClear_ = r == 0 && OwnRec.EditRecord == 0;
  return r;
}

int16_t TQlnLockFile::PutNetRec(int32_t pos, const TNetRec& rec) {
  int16_t r = pos == OwnPosition && ownCountdown_ ? NetStream->WriteOwnBytes(pos, NetRecSize, &rec)
                                                 : NetStream->WriteNBytes(pos, NetRecSize, &rec, 0);
  // A record that may not have been written leaves this session's mark
  // unknown.
  if (pos == OwnPosition) {
    ownMarkClear_ = r == 0 && rec.EditRecord == 0;
    if (ownMarkClear_ && (owedFlags_ & owedMark) != 0) {
      owedFlags_ = static_cast<uint8_t>(owedFlags_ & ~owedMark);
      CountOwing();
    }
  }
  // A live session's record: nothing was written.
  return r == -QlnStream::secLockedByOther ? int16_t{3} : r;
}

int16_t TQlnLockFile::InitNetRec(int8_t sema, bool clearEdit) {
  OwnRec.UserId = UserId;
  OwnRec.UserName = UserName;
  OwnRec.Sema = sema;
  OwnRec.Countdown = 0;
  OwnRec.Active = 1;
  // A mark given up goes with any write of the record.
  if (clearEdit || (owedFlags_ & owedMark) != 0) OwnRec.EditRecord = 0;
  return PutNetRec(OwnPosition, OwnRec);
}

int32_t TQlnLockFile::RecordCount() {
  const int32_t size = NetStream->Size();
  return size < StateSize ? 0 : (size - StateSize) / NetRecSize;
}

void TQlnLockFile::RemoveShare(const TNetRec& rec) {
  // A session that died writing, or holding a sub-lock over the
  // auto-increment counter or the memo and blob files, may have changed the
  // table half-way: every session must read it afresh, this one too.
  if (rec.Sema < 0 || rec.Flag != F_NoFlag) ++State.UpdateCounter;
  State.Sema = static_cast<int8_t>(State.Sema - rec.Sema);
  if (rec.Active != 0 && State.Users > 0) --State.Users;
  if (State.Waiters > 0) --State.Waiters;
  // Flag 1 may stand for both sub-locks, but only F_Auto is certain.
  if (rec.Flag == F_Auto) State.AutoFlag = 0;
  if (rec.Flag == F_Memo) State.MemoFlag = 0;
}

void TQlnLockFile::TellRemoval(bool wrote) {
  if (!OnCheckRollback) return;
  struct Removing {
    bool& writer;
    bool& removal;
    ~Removing() { writer = removal = false; }
  } removing{RemovingWriter, inRemoval_};
  RemovingWriter = wrote;
  inRemoval_ = true;
  CallLocked(OnCheckRollback);
}

// ---------------------------------------------------------------------------
// Priority of a passed-over writer

bool TQlnLockFile::PriorityHeldByOther() {
  if (priority_) return false;
  if (!NetStream->LockRange(kPriorityByte, 1, true)) return true;
  NetStream->UnlockRange(kPriorityByte, 1, true);
  return false;
}

void TQlnLockFile::TakePriority() {
  if (!priority_) priority_ = NetStream->LockRange(kPriorityByte, 1, true);
}

void TQlnLockFile::GivePriority() {
  if (priority_) NetStream->UnlockRange(kPriorityByte, 1, true);
  priority_ = false;
}

// ---------------------------------------------------------------------------
// Login and logout

int16_t TQlnLockFile::LogIn(const std::string& fileName, bool relTable, uint32_t userId,
                            const std::string& userName) {
  rtl::Assert(!NetStream && !MovStream, kUnit);
  ResetCounts();
  UserId = userId;
  UserName = userName;
  auto fail = [&](int16_t code) {
    Release();
    NetMode = false;
    return code;
  };
  if (userId == 0) return fail(errNoUserId);

  // Files left by sessions that have all ended go first; the deletion fails
  // harmlessly while any session has them open.
  const std::string netName = ChangeExt(fileName, relTable ? ".rnt" : ".net");
  const std::string movName = ChangeExt(fileName, relTable ? ".rmv" : ".mov");
  FileSystem->DeleteFile(netName);
  NetStream = std::make_unique<QlnStream::TQlnLowFile>(FileSystem);
  // Both files go with the last handle (above): a failed transfer leaves
  // this session's open, as they must stay while it is logged in.
  NetStream->KeepsHandle = true;
  if (int16_t r = OpenOrCreate(*NetStream, netName, kOpenMode); r != 0) return fail(r);
  FileSystem->DeleteFile(movName);
  MovStream = std::make_unique<QlnStream::TQlnLowFile>(FileSystem);
  MovStream->KeepsHandle = true;
  if (int16_t r = OpenOrCreate(*MovStream, movName, kMovMode); r != 0) return fail(r);
  const int32_t movSize = MovStream->Size();
  if (movSize < 0) return fail(static_cast<int16_t>(movSize));
  MovPosition = movSize;

  if (int16_t r = LockByteZero(*NetStream); r != 0) return fail(r);
  fileLocks_ = 1;
  auto failLocked = [&](int16_t code) {
    DoUnlockFile();
    return fail(code);
  };
  // A new file gets its zero state block here, under the lock.
  const int32_t size = NetStream->Size();
  if (size < 0) return failLocked(static_cast<int16_t>(size));
  int16_t r;
  if (size < StateSize) {
    State = TNetState{};
    r = PutState();
  } else {
    r = ReadState();
  }
  if (r != 0) return failLocked(r);
  const TNetState before = State;

  // Check every record; choose the own one: first a dead record of the same
  // user, then a free one, else a new one at the end. A live session's
  // record is never taken.
  const int32_t records = RecordCount();
  int32_t sameUser = -1, free = -1;
  TNetRec sameUserRec{};
  for (int32_t k = 0; k < records; ++k) {
    TNetRec rec{};
    bool live = false;
    if ((r = GetNetRec(NetRecPos(k), rec, &live)) != 0) return failLocked(r);
    if (rec.Active > 1 || rec.Sema < -1 || rec.Sema > 1) return failLocked(errDamaged);
    if (live) continue;
    if (sameUser < 0 && rec.UserId == userId) {
      sameUser = k;
      sameUserRec = rec;
    }
    if (free < 0 && rec.Active == 0) free = k;
  }
  // A dead earlier session of this user leaves its share with its record.
  const bool takesOverDead = sameUser >= 0 && (sameUserRec.Active != 0 || sameUserRec.Sema != 0);
  if (takesOverDead) RemoveShare(sameUserRec);
  if (State.Users >= kMaxUsers) return failLocked(errTooManyUsers);
  ++State.Users;
  if (State.Users == 1) State.Waiters = State.WaitingWriters = 0;
  LastUpdateCounter = State.UpdateCounter;
  OwnPosition = NetRecPos(sameUser >= 0 ? sameUser : free >= 0 ? free : records);

  // The countdown lock first: once the record is written, the session is
  // live.
  if (!NetStream->LockRange(OwnPosition + offsetof(TNetRec, Countdown), 4, true))
    return failLocked(-QlnStream::secLock);
  ownCountdown_ = true;
  OwnRec = TNetRec{};
  if ((r = PutState()) == 0 && (r = InitNetRec(0, true)) != 0) {
    State = before;
    PutState();
  }
  if (r != 0) return failLocked(r);
  NetMode = true;
  // The state block stays where it is for as long as any session has the
  // file open: a view of it shows the others' ends of writes at no cost
  // (the operating system's files only; elsewhere Unchanged answers false).
  // A network file system does not show another machine's writes in a
  // view: there the state is read from the file.
  if (auto* os = dynamic_cast<vlFileSystem::TvlOSFileSystem*>(FileSystem);
      os != nullptr && win::GetDriveType(os->MakePath(NetStream->FileName)) == win::DRIVE_FIXED)
    stateView_ = win::MapFileView(NetStream->Handle, StateSize);
  // The dead session is put right as a liveness pass puts it right (its
  // journal, its open batch of moves), before any session reads past it.
  if (takesOverDead) TellRemoval(sameUserRec.Sema < 0);
  DoUnlockFile();
  return 0;
}

int16_t TQlnLockFile::LogOut() {
  // An exclusive holder works with NetMode false but is logged in.
  const bool holder = exclusive_ && NetStream;
  if (holder) NetMode = true;
  if (!NetMode) return 0;
  CheckUser();
  if (int16_t r = DoLockFile(); r != 0) {
    if (holder) NetMode = false;
    return r;
  }
  if (exclusive_) NetStream->UnlockRange(kExclusiveByte, 1, true);
  exclusive_ = false;
  NetStream->UnlockRange(OwnPosition + offsetof(TNetRec, Countdown), 4, true);
  ownCountdown_ = false;
  if (State.Users > 0) --State.Users;
  PutState();
  OwnRec = TNetRec{};
  PutNetRec(OwnPosition, OwnRec);
  DoUnlockFile();
  // The last session to leave removes both files; while others have them
  // open (a view counts) the deletion fails harmlessly.
  if (stateView_ != nullptr) win::UnmapFileView(std::exchange(stateView_, nullptr), StateSize);
  QlnResult::Discard(NetStream->Close(), kHandleOnly);
  QlnResult::Discard(MovStream->Close(), kHandleOnly);
  NetStream->Erase();
  MovStream->Erase();
  Release();
  ResetCounts();
  NetMode = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Liveness

int16_t TQlnLockFile::CheckUser() {
  // A release the file did not take is tried again first, so that the
  // totals count this session's record as it should stand.
  PayOwedRelease();
  if (!NetMode) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  int32_t active = 0, absSum = 0, autoHolders = 0, memoHolders = 0;
  int32_t semaSum = State.Sema < 0 ? -State.WaitingWriters : 0;
  int16_t result = 0;
  int16_t readError = 0;  // of a record that could not be read
  const int32_t records = RecordCount();
  for (int32_t k = 0; k < records; ++k) {
    const int32_t pos = NetRecPos(k);
    TNetRec rec{};
    bool live = false;
    if ((result = GetNetRec(pos, rec, &live)) != 0) {
      readError = result;
      continue;
    }
    if (pos != OwnPosition && rec.Active != 0) {
      if (live) {
        LastUserName = rec.UserName;
        LastCountdown = rec.Countdown;
      } else if (rec.Countdown <= 0) {
        // Dead: its share leaves the state.
        const bool wrote = rec.Sema < 0;
        RemoveShare(rec);
        rec.Sema = 0;
        rec.Active = 0;
        rec.Flag = F_NoFlag;
        PutState();
        TellRemoval(wrote);
        result = PutNetRec(pos, rec);
      } else {
        --rec.Countdown;
        result = PutNetRec(pos, rec);
      }
    }
    // The totals count each record as it stands after this pass.
    if (rec.Active != 0) ++active;
    semaSum += rec.Sema;
    absSum += std::abs(rec.Sema);
    if (rec.Flag == F_Auto) ++autoHolders;
    if (rec.Flag == F_Memo) ++memoHolders;
  }
  if (readError != 0) {
    // A record that could not be read may hold anything: no totals.
    DoUnlockFile();
    return readError;
  }
  bool changed = false;
  auto set = [&](auto& field, auto value) {
    if (field != value) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(value);
      changed = true;
    }
  };
  active = std::min(active, int32_t{kMaxUsers});
  if (State.Users != active) {
    set(State.Users, active);
    if (active <= 1) {
      set(State.Waiters, 0);
      set(State.WaitingWriters, 0);
    }
  }
  set(State.Sema, absSum == 0 ? 0 : semaSum);
  // Flag 1 may stand for both sub-locks: F_Memo is free only when no
  // session holds either.
  if (autoHolders == 0) set(State.AutoFlag, 0);
  if (autoHolders == 0 && memoHolders == 0) set(State.MemoFlag, 0);
  if (changed) PutState();
  DoUnlockFile();
  // A live session's record refuses the write (3): that is no failure.
  return result == 3 ? int16_t{0} : result;
}

int32_t TQlnLockFile::NetUsers() {
  if (!NetMode) return 0;
  if (int16_t r = CheckUser(); r < 0) return r;
  return State.Users;
}

int16_t TQlnLockFile::HoldExclusive() {
  rtl::Assert(NetMode && NetStream, kUnit);
  if (exclusive_) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  int16_t r = CheckUser();
  if (r == 0 && (State.Users != 1 || !NetStream->LockRange(kExclusiveByte, 1, true))) r = errNotGranted;
  exclusive_ = r == 0;
  DoUnlockFile();
  return r;
}

int16_t TQlnLockFile::RefuseExclusiveHolder() {
  if (exclusive_ || !NetStream) return 0;
  // The byte is tried under the file lock: another session trying it at
  // the same moment must not look like a holder.
  if (int16_t r = DoLockFile(); r != 0) return r;
  const bool held = !NetStream->LockRange(kExclusiveByte, 1, true);
  if (!held) NetStream->UnlockRange(kExclusiveByte, 1, true);
  DoUnlockFile();
  if (held) return errNotGranted;
  return 0;
}

void TQlnLockFile::Send(int32_t n) {
  PayOwedRelease();
  if (!NetMode || DoLockFile() != 0) return;
  OwnRec.Countdown = State.Users * n;
  const int32_t at = OwnPosition + offsetof(TNetRec, Countdown);
  QlnResult::Discard(ownCountdown_ ? NetStream->WriteOwnBytes(at, 4, &OwnRec.Countdown)
                                   : NetStream->WriteNBytes(at, 4, &OwnRec.Countdown, 0),
                     "a keep-alive that does not land is made again by the next one");
  DoUnlockFile();
}

// ---------------------------------------------------------------------------
// Semaphore

int16_t TQlnLockFile::WaitRead() { return WaitSema(s_read, ReadCount); }
int16_t TQlnLockFile::WaitWrite() { return WaitSema(s_write, WriteCount); }
bool TQlnLockFile::CheckRead() { return !NetMode || TrySema(s_testr, ReadCount); }
bool TQlnLockFile::CheckWrite() { return !NetMode || TrySema(s_testw, WriteCount); }
bool TQlnLockFile::Check1Write() {
  if (!NetMode) return true;
  CheckUser();
  return TrySema(s_testw1, WriteCount);
}
int16_t TQlnLockFile::EndRead() { return EndSema(s_read, ReadCount); }
int16_t TQlnLockFile::EndWrite() { return EndSema(s_write, WriteCount); }

int16_t TQlnLockFile::ReadWithoutSemaphore(rtl::TFunctionRef<void()> read, bool& done) {
  done = false;
  if (!NetMode) return 0;
  // Inside such a read the file lock is held already.
  if (fileLockReads_ > 0) {
    read();
    done = true;
    return 0;
  }
  bool looking = false;
  if (int16_t r = BeginLook(looking); r != 0 || !looking) return r;
  CallLocked([&] {
    struct TEnd {
      uint16_t& reads;
      ~TEnd() { --reads; }
    } end{fileLockReads_};
    read();
  });
  DoUnlockFile();
  done = true;
  return 0;
}

int16_t TQlnLockFile::BeginLook(bool& looking) {
  looking = false;
  if (!NetMode || fileLockReads_ > 0 || ReadCount > 0 || WriteCount > 0) return 0;
  // A level given up before is given back in the file first, as by a lock
  // call.
  if (int16_t r = PayOwedRelease(); r != 0 || !NetMode) return r;
  if (int16_t r = DoLockFile(); r != 0) return r;
  // As a read semaphore would be free.
  if (State.Sema < 0) {
    DoUnlockFile();
    return 0;
  }
  CallLocked([&] {
    if (CheckUpdates && LastUpdateCounter != State.UpdateCounter && OnUpdate)
      OnUpdate(State.UpdateCounter, State.RecordCount, State.IndexCount);
  });
  ++fileLockReads_;
  looking = true;
  return 0;
}

void TQlnLockFile::EndLook() {
  if (fileLockReads_ > 0) --fileLockReads_;
  // A failure inside may have let every level of the byte lock go at once.
  if (fileLocks_ > 0) DoUnlockFile();
}

int16_t TQlnLockFile::LookToRead() {
  rtl::Assert(fileLockReads_ > 0 && fileLocks_ > 0, kUnit);
  --fileLockReads_;
  // No writer could begin while the byte lock was held: the read semaphore
  // is free as the look found it, and is taken as WaitRead takes it (the
  // levels counted under the look stay the session's).
  return AcquireSema(s_read, ReadCount, false, false);
}

bool TQlnLockFile::Unchanged() const {
  if (stateView_ == nullptr || !NetMode || releaseOwed_ || owedFlags_ != 0) return false;
  // Byte by byte as another process writes them: a counter caught in the
  // middle of a write differs from the last one taken in unless every byte
  // that moves was still the old one, which is the state before that write.
  const auto* bytes = static_cast<const volatile uint8_t*>(stateView_) + offsetof(TNetState, UpdateCounter);
  uint8_t counter[sizeof(int32_t)];
  for (size_t i = 0; i < sizeof counter; ++i) counter[i] = bytes[i];
  int32_t value = 0;
  std::memcpy(&value, counter, sizeof value);
  return value == LastUpdateCounter;
}

int16_t TQlnLockFile::ReadSharedState() {
  if (!NetMode) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  DoUnlockFile();
  return 0;
}

int16_t TQlnLockFile::WaitSema(TSemaState state, uint16_t& count) {
  if (!NetMode) return 0;
  const bool reading = state == s_read || state == s_testr;
  if (count > 0 || (reading && (WriteCount > 0 || fileLockReads_ > 0))) {
    ++count;  // nested; a read inside a write, or under the file lock, only counts
    return 0;
  }
  // No semaphore stands behind a read under the file lock: a write taken
  // there would count as an upgrade of a read the file does not record.
  if (fileLockReads_ > 0) return errNotGranted;
  // A level given up before is first given back in the file, or none is
  // taken.
  if (int16_t r = PayOwedRelease(); r != 0 || !NetMode) return r;
  if (totalsOwed_) {
    if (int16_t r = CheckUser(); r != 0) return r;
    totalsOwed_ = false;
  }
  const bool test = state == s_testw || state == s_testw1 || state == s_testr;
  bool waited = state == s_testw || state == s_testw1;
  // However this wait ends, the priority goes with it.
  struct GivePriorityOnExit {
    TQlnLockFile* lockFile;
    ~GivePriorityOnExit() { lockFile->GivePriority(); }
  } give{this};
  int32_t waitedSince = 0;  // the update counter when this writer began to wait
  TWait wait(kCheckPause, kMaxChecks);
  for (;;) {
    if (int16_t r = DoLockFile(); r != 0) return r;
    const bool upgrading = state == s_write && ReadCount > 0;
    // Priority is for plain writes; an upgrade holds a read already and
    // waits for the other readers only.
    const bool plainWrite = state == s_write && !upgrading;
    bool free;
    switch (state) {
      case s_read:
      case s_testr:
        free = State.Sema >= 0;
        break;
      case s_testw1:
        free = State.Sema == 0 && State.Users == 1;
        break;
      default:
        free = State.Sema == 0 || (State.Sema == 1 && ReadCount > 0);
        break;
    }
    if (test) {
      // One attempt: the waiter counts stay as they are. A write does not
      // pass a writer with priority, whatever Waiters says: the holder's
      // mark may be gone for a moment (a dead session's removal or a
      // caller's miscount takes it; the holder counts itself again at its
      // next check).
      // The removal of a dead session passes it: it holds byte 0 until it
      // has given the semaphore back, so the holder loses no turn, and the
      // dead session's half-done change is put right before anyone reads.
      if (free && state != s_testr && !inRemoval_ && PriorityHeldByOther()) free = false;
      if (free) return AcquireSema(state, count, waited, upgrading);
      DoUnlockFile();
      return 0;
    }
    // Fairness: a writer that waits while kPassedOver writes per logged-in
    // session end has been passed over and takes the priority when it is free;
    // while another writer holds it, a free semaphore is that writer's.
    if (plainWrite && waited && State.UpdateCounter - waitedSince >= kPassedOver * std::max<int32_t>(State.Users, 1))
      TakePriority();
    if (free && plainWrite && State.Waiters > (waited ? 1 : 0) && PriorityHeldByOther()) free = false;
    wait.Saw(State);
    if (free) return AcquireSema(state, count, waited, upgrading);
    if (!waited) {
      if (upgrading) ++State.WaitingWriters;
      ++State.Waiters;
      PutState();
      waited = true;
      waitedSince = State.UpdateCounter;
    } else if (State.Waiters == 0) {
      // The mark went with a dead session's share meanwhile.
      ++State.Waiters;
      PutState();
    }
    wait.Saw(State);  // its own mark is no move of the others
    if (upgrading) {
      if (int16_t r = WaitForUpgrade(); r != 0) return r;
      return AcquireSema(state, count, waited, upgrading);
    }
    if (wait.Over()) {
      // No longer waiting: its mark goes with it.
      if (State.Waiters > 0) --State.Waiters;
      PutState();
      DoUnlockFile();
      return errNotGranted;
    }
    DoUnlockFile();
    wait.Pause(priority_);
    CheckUser();
  }
}

int16_t TQlnLockFile::WaitForUpgrade() {
  // This session no longer waits when it gives up: left counted, its
  // upgrade mark would let another reader take the write lock while this
  // one still reads.
  auto giveUp = [&](int16_t code) {
    if (State.WaitingWriters > 0) --State.WaitingWriters;
    if (State.Waiters > 0) --State.Waiters;
    PutState();
    DoUnlockFile();
    return code;
  };
  TWait wait(kCheckPause, kMaxChecks);
  for (;;) {
    if (State.Sema == 0 || State.WaitingWriters == State.Sema) return 0;
    if (wait.Over()) return giveUp(errNotGranted);
    wait.Saw(State);
    DoUnlockFile();
    wait.Pause();
    if (OnSendFiles) OnSendFiles();
    if (int16_t r = DoLockFile(); r != 0) {
      if (DoLockFile() != 0) return r;
      return giveUp(r);
    }
  }
}

int16_t TQlnLockFile::AcquireSema(TSemaState state, uint16_t& count, bool waited, bool upgrading) {
  const bool forWrite = state == s_write || state == s_testw || state == s_testw1;
  int16_t r = GetOwnRec();
  const TNetRec recorded = OwnRec;
  bool stateWritten = false;
  if (r == 0) {
    SavedSema = State.Sema;
    int8_t own;
    if (forWrite) {
      State.Sema = -1;
      own = -1;
    } else {
      ++State.Sema;
      own = 1;
    }
    if (waited && State.Waiters > 0) --State.Waiters;
    // The upgrade's own mark goes whatever became of Waiters meanwhile (a
    // dead session's removal counts it down too).
    if (upgrading && State.WaitingWriters > 0) --State.WaitingWriters;
    if ((r = PutState()) == 0) {
      stateWritten = true;
      r = InitNetRec(own, false);
    }
  }
  if (r != 0) {
    // Not granted: a state that counts the level without this session's
    // record would keep every writer out. When it cannot be put back now,
    // the next semaphore call takes the totals from the records first.
    if (stateWritten) {
      State.Sema = SavedSema;
      OwnRec = recorded;
      if (PutState() != 0) totalsOwed_ = true;
    }
    DoUnlockFile();
    return r;
  }
  ++count;
  if (forWrite) ++writeAccesses_;
  // A level whose taking ends in an exception (the callbacks take in
  // other sessions' changes, and may run out of memory) has no caller to
  // give it back: it goes on the way out, or it keeps every writer out.
  bool taken = false;
  const rtl::TScopeExit giveBack([&] {
    if (!taken) QlnResult::Discard(EndSema(forWrite ? s_write : s_read, count), ReleaseOwed);
  });
  CallLocked([&] {
    if (OnRegisterLock) OnRegisterLock(forWrite);
    if (CheckUpdates && LastUpdateCounter != State.UpdateCounter && OnUpdate)
      OnUpdate(State.UpdateCounter, State.RecordCount, State.IndexCount);
  });
  taken = true;
  DoUnlockFile();
  return 0;
}

int16_t TQlnLockFile::EndSema(TSemaState state, uint16_t& count) {
  if (count > 1000) throw rtl::Exception("Locking error");
  if (!NetMode) return 0;
  if (count == 0) {
    if (OnError) OnError(errUnknownNetwork, "");
    return 0;
  }
  if (count > 1 || (state == s_read && (WriteCount > 0 || fileLockReads_ > 0))) {
    --count;
    return 0;
  }
  rtl::Assert(state == s_read || state == s_write, kUnit);
  // The level is given up here; the file follows at once or, when it
  // keeps failing, later (PayOwedRelease).
  --count;
  // The next write access reads the other sessions' marks anew.
  if (WriteCount == 0) marksRead_ = false;
  SetReleaseOwed(true);
  const int16_t r = PayOwedRelease();
  if (OnUnregisterLock) OnUnregisterLock(state == s_write);
  return r;
}

int16_t TQlnLockFile::PayOwedRelease() {
  if (const int16_t r = PayOwedFlags(); r != 0) return r;
  if (!releaseOwed_ || !NetMode) return 0;
  if (int16_t r = Retried([&] { return DoLockFile(); }); r != 0) return r;
  if (int16_t r = Retried([&] { return GetOwnRec(); }); r != 0) {
    DoUnlockFile();
    return r;
  }
  // What the file records of this session, and what it holds now.
  const int8_t recorded = OwnRec.Sema;
  const int8_t held = WriteCount > 0 ? int8_t{-1} : ReadCount > 0 ? int8_t{1} : int8_t{0};
  auto settled = [&] {
    SetReleaseOwed(false);
    recordOwed_ = false;
    DoUnlockFile();
    return int16_t{0};
  };
  if (OwnRec.Active == 0) {
    // Other sessions removed this one as dead, and its share with it.
    settled();
    NetMode = false;
    if (OnError) OnError(errTimeout, "");
    return 0;
  }
  if (recorded == held) return settled();
  // The level the state counts of this session: the record's, unless only
  // the record lagged behind the state's last change.
  const int8_t counted = recordOwed_ ? stateLevel_ : recorded;
  if (State.Sema == 0 || counted == held) {
    // The state took the release before (only the record lags behind), or
    // no longer records the semaphore: the record follows, since a
    // liveness pass takes the state's totals from the records.
    const bool told = !recordOwed_;
    const int16_t r = Retried([&] { return InitNetRec(held, false); });
    if (r != 0) {
      DoUnlockFile();
      return r;
    }
    settled();
    if (told && OnError) OnError(errUnknownNetwork, "");
    return 0;
  }
  // Otherwise the state gives up the level it counts (a read it still
  // counts after an upgrade's end, say), and the record follows.
  const bool writeEnds = counted < 0;
  if (writeEnds) {
    // The end of an upgrade gives back the readers it found; a read taken
    // inside a plain write (SavedSema 0) becomes a read of its own.
    State.Sema = held > 0 ? std::max(SavedSema, int8_t{1}) : int8_t{0};
    ++State.UpdateCounter;
    LastUpdateCounter = State.UpdateCounter;
    if (countsPending_) {
      State.RecordCount = pendingRecordCount_;
      State.IndexCount = pendingIndexCount_;
    }
  } else {
    --State.Sema;
  }
  if (int16_t r = Retried([&] { return PutState(); }); r != 0) {
    DoUnlockFile();
    return r;
  }
  if (writeEnds) countsPending_ = false;
  const int16_t result = Retried([&] { return InitNetRec(held, false); });
  // A record that still shows the level stays owed: a liveness pass would
  // make it the state's again.
  recordOwed_ = result != 0;
  stateLevel_ = held;
  SetReleaseOwed(recordOwed_);
  DoUnlockFile();
  return result;
}

// ---------------------------------------------------------------------------
// Edit marks, sub-locks, counts

int16_t TQlnLockFile::FindEditMark(int32_t recNo, bool& found) {
  found = false;
  const int32_t records = RecordCount();
  for (int32_t k = 0; k < records && !found; ++k) {
    const int32_t pos = NetRecPos(k);
    if (pos == OwnPosition) continue;
    TNetRec rec{};
    if (int16_t r = GetNetRec(pos, rec); r != 0) return r;
    found = rec.Active != 0 && rec.EditRecord == recNo;
  }
  return 0;
}

int16_t TQlnLockFile::CheckEdit(const int32_t& recNo) {
  if (recNo == 0 || !NetMode) return 0;
  // A mark given up before leaves the file first: still there, it would
  // count as this session's mark of the record, or of another one.
  if (int16_t r = PayOwedFlags(); r != 0) return r;
  if (int16_t r = DoLockFile(); r != 0) return r;
  int32_t updateCounter, recordCount;
  uint16_t indexCount;
  if (MustUpdate(updateCounter, recordCount, indexCount) && OnUpdate)
    CallLocked([&] { OnUpdate(updateCounter, recordCount, indexCount); });
  // The record's number once those changes are in.
  const int32_t record = recNo;
  if (record == 0) {
    DoUnlockFile();
    return 0;
  }
  int16_t r = GetOwnRec();
  if (r == 0) {
    if (OwnRec.EditRecord == record) {
      ++EditCount;
    } else if (OwnRec.EditRecord != 0) {
      r = errRecordEdited;
    } else {
      bool found = false;
      r = FindEditMark(record, found);
      if (r == 0 && found) {
        CheckUser();
        r = FindEditMark(record, found);
      }
      if (r == 0 && found) r = errRecordEdited;
      if (r == 0) {
        OwnRec.EditRecord = record;
        r = InitNetRec(OwnRec.Sema, false);
        // The mark is not taken; a write that failed may still have left
        // it in the file, which the next call clears.
        if (r != 0) {
          owedFlags_ |= owedMark;
          CountOwing();
        }
      }
    }
  }
  DoUnlockFile();
  return r;
}

bool TQlnLockFile::Alone() const {
  if (stateView_ == nullptr || !NetMode || releaseOwed_ || owedFlags_ != 0) return false;
  // One byte, written by each session under the file lock: a session that
  // joins counts itself there before it can mark a record.
  const auto* users = static_cast<const volatile uint8_t*>(stateView_) + offsetof(TNetState, Users);
  return static_cast<int8_t>(*users) == 1;
}

int16_t TQlnLockFile::TestEditMark(int32_t recNo) {
  if (recNo == 0 || !NetMode) return 0;
  // The only session, marking nothing: no mark can stand in the way. One
  // that logs in after the test finds the record as it would after a test
  // under the file lock.
  if (ownMarkClear_ && Alone()) return 0;
  if (int16_t r = PayOwedFlags(); r != 0) return r;
  if (MarksKnown() && !std::binary_search(othersMarks_.begin(), othersMarks_.end(), recNo)) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  int16_t r = GetOwnRec();
  if (r == 0 && OwnRec.EditRecord != recNo) {
    bool found = OwnRec.EditRecord != 0;
    if (!found) r = FindEditMark(recNo, found);
    if (r == 0 && found && OwnRec.EditRecord == 0) {
      // The mark may be a dead session's.
      CheckUser();
      r = FindEditMark(recNo, found);
    }
    if (r == 0 && found) r = errRecordEdited;
  }
  // The first test of a write access reads the other sessions' marks for
  // the tests after it (after CheckUser dropped a dead session's).
  if (r == 0 && WriteCount > 0 && !marksRead_ && ownMarkClear_) r = ReadOthersMarks();
  DoUnlockFile();
  return r;
}

int16_t TQlnLockFile::ReadOthersMarks() {
  othersMarks_.clear();
  const int32_t records = RecordCount();
  for (int32_t k = 0; k < records; ++k) {
    const int32_t pos = NetRecPos(k);
    if (pos == OwnPosition) continue;
    TNetRec rec{};
    if (int16_t r = GetNetRec(pos, rec); r != 0) {
      othersMarks_.clear();
      return r;
    }
    // A logged-out session's mark too: TestEdit moves it as well.
    if (rec.EditRecord != 0) othersMarks_.push_back(rec.EditRecord);
  }
  std::sort(othersMarks_.begin(), othersMarks_.end());
  marksRead_ = true;
  return 0;
}

int16_t TQlnLockFile::EndEdit(int32_t) {
  if (!NetMode) return 0;
  // A nested level is this session's count alone.
  if (EditCount > 0) {
    --EditCount;
    return 0;
  }
  // The mark is given up here; the file follows at once or, when it keeps
  // failing, at the next lock call (PayOwedFlags).
  owedFlags_ |= owedMark;
  CountOwing();
  return PayOwedFlags();
}

int16_t TQlnLockFile::TestEdit(int32_t oldRec, int32_t newRec) {
  if (!NetMode) return 0;
  // The only session of the table has no other session's mark to move:
  // the mark of a record that no session holds any more is never read.
  if (Alone()) return 0;
  const bool known = MarksKnown();
  const auto marked = std::equal_range(othersMarks_.begin(), othersMarks_.end(), oldRec);
  if (known && marked.first == marked.second) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  int16_t result = 0;
  const int32_t records = RecordCount();
  for (int32_t k = 0; k < records; ++k) {
    const int32_t pos = NetRecPos(k);
    TNetRec rec{};
    if (pos == OwnPosition || GetNetRec(pos, rec) != 0 || rec.EditRecord != oldRec) continue;
    rec.EditRecord = newRec;
    result = PutNetRec(pos, rec);
  }
  DoUnlockFile();
  // The list follows the marks it holds; one that could not be moved
  // leaves the list unknown.
  if (known && result == 0) {
    const auto moved = marked.second - marked.first;
    othersMarks_.erase(marked.first, marked.second);
    othersMarks_.insert(std::upper_bound(othersMarks_.begin(), othersMarks_.end(), newRec), static_cast<size_t>(moved), newRec);
  } else if (result != 0) {
    marksRead_ = false;
  }
  return result;
}

int16_t TQlnLockFile::FollowOwnEditMark(int32_t oldRec, int32_t newRec) {
  if (!NetMode || ownMarkClear_ || oldRec == newRec) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  int16_t r = GetOwnRec();
  if (r == 0 && OwnRec.EditRecord == oldRec && (owedFlags_ & owedMark) == 0) {
    OwnRec.EditRecord = newRec;
    r = PutNetRec(OwnPosition, OwnRec);
  }
  DoUnlockFile();
  return r;
}

Flags TQlnLockFile::OwnFlag() const {
  // Flag 1 stands for F_Auto, alone or with F_Memo.
  return AutoFlagCount > 0 ? F_Auto : MemoFlagCount > 0 ? F_Memo : F_NoFlag;
}

int16_t TQlnLockFile::PayOwedFlags() {
  if (owedFlags_ == 0) return 0;
  if (!NetMode) {
    owedFlags_ = 0;
    CountOwing();
    return 0;
  }
  if (int16_t r = Retried([&] { return DoLockFile(); }); r != 0) return r;
  if (int16_t r = Retried([&] { return GetOwnRec(); }); r != 0) {
    DoUnlockFile();
    return r;
  }
  int16_t r = 0;
  // A session that others removed as dead lost its sub-locks with its
  // share.
  if (OwnRec.Active != 0) {
    if ((owedFlags_ & (owedAutoByte | owedMemoByte)) != 0) {
      if ((owedFlags_ & owedAutoByte) != 0 && AutoFlagCount == 0) State.AutoFlag = 0;
      if ((owedFlags_ & owedMemoByte) != 0 && MemoFlagCount == 0) State.MemoFlag = 0;
      r = Retried([&] { return PutState(); });
      if (r == 0) owedFlags_ &= static_cast<uint8_t>(~(owedAutoByte | owedMemoByte));
    }
    if (r == 0) {
      OwnRec.Flag = OwnFlag();
      // A mark given up is cleared as the end of an edit clears it.
      if ((owedFlags_ & owedMark) != 0)
        r = Retried([&] { return InitNetRec(OwnRec.Sema, true); });
      else
        r = Retried([&] { return PutNetRec(OwnPosition, OwnRec); });
    }
  }
  if (r == 0) owedFlags_ = 0;
  CountOwing();
  DoUnlockFile();
  return r;
}

int16_t TQlnLockFile::SetFlag(Flags flag, bool take, bool countUpdate) {
  if (!NetMode) return 0;
  rtl::Assert(flag == F_Auto || flag == F_Memo, kUnit);
  uint16_t& nesting = flag == F_Auto ? AutoFlagCount : MemoFlagCount;
  uint8_t& stateByte = flag == F_Auto ? State.AutoFlag : State.MemoFlag;
  const uint8_t owedByte = flag == F_Auto ? owedAutoByte : owedMemoByte;
  if (!take) {
    if (nesting == 0) return 0;
    if (--nesting > 0) return 0;
    // The sub-lock is given up here; the file follows at once or, when it
    // keeps failing, later (PayOwedFlags, PayOwedRelease): a failed write
    // never leaves it held.
    owedFlags_ |= static_cast<uint8_t>(owedByte | owedFlagRecord);
    CountOwing();
    return PayOwedFlags();
  }
  // What an earlier release owes goes first.
  if (int16_t r = PayOwedFlags(); r != 0) return r;
  if (nesting == 0) {
    TWait wait(kCheckPause, kMaxChecks);
    for (;;) {
      if (int16_t r = DoLockFile(); r != 0) return r;
      if (int16_t r = GetOwnRec(); r != 0) {
        DoUnlockFile();
        return r;
      }
      if (OwnRec.Flag == flag || stateByte == 0) break;
      CheckUser();
      wait.Saw(State);
      DoUnlockFile();
      if (wait.Over()) return errNotGranted;
      wait.Pause();
    }
    stateByte = 1;
    if (countUpdate) {
      ++State.UpdateCounter;
      LastUpdateCounter = State.UpdateCounter;
    }
    ++nesting;
    OwnRec.Flag = OwnFlag();
    int16_t r = PutState();
    const bool stateWritten = r == 0;
    if (r == 0) r = PutNetRec(OwnPosition, OwnRec);
    DoUnlockFile();
    if (r != 0) {
      --nesting;
      // A state that took the sub-lock without the record gives it back.
      if (stateWritten) {
        owedFlags_ |= static_cast<uint8_t>(owedByte | owedFlagRecord);
        CountOwing();
        QlnResult::Discard(PayOwedFlags(), "the take's failure is the answer; the release stays owed");
      }
      return r;
    }
    return 0;
  }
  ++nesting;
  return 0;
}

int16_t TQlnLockFile::IncWaiters() {
  if (!NetMode) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  if (State.Waiters < kMaxUsers) ++State.Waiters;
  int16_t r = PutState();
  DoUnlockFile();
  return r;
}

int16_t TQlnLockFile::DecWaiters() {
  if (!NetMode) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  if (State.Waiters > 0) --State.Waiters;
  int16_t r = PutState();
  DoUnlockFile();
  return r;
}

int16_t TQlnLockFile::CountUpdate() {
  if (!NetMode || WriteCount > 0) return 0;
  if (int16_t r = DoLockFile(); r != 0) return r;
  const bool current = LastUpdateCounter == State.UpdateCounter;
  ++State.UpdateCounter;
  const int16_t r = PutState();
  if (r == 0 && current) LastUpdateCounter = State.UpdateCounter;
  DoUnlockFile();
  return r;
}

bool TQlnLockFile::MustUpdate(int32_t& updateCounter, int32_t& recordCount, uint16_t& indexCount) {
  if (!CheckUpdates || !NetMode || ReadCount > 0 || WriteCount > 0 || fileLockReads_ > 0) return false;
  // A counter that the shared view shows as the one taken in last needs
  // no lock to say so.
  if (Unchanged()) return false;
  if (DoLockFile() != 0) return false;
  updateCounter = State.UpdateCounter;
  recordCount = State.RecordCount;
  indexCount = State.IndexCount;
  DoUnlockFile();
  return LastUpdateCounter != updateCounter;
}

int16_t TQlnLockFile::FlushNet(int32_t recordCount, int16_t indexCount) {
  if (!NetMode) return 0;
  if (WriteCount > 0) {
    countsPending_ = true;
    pendingRecordCount_ = recordCount;
    pendingIndexCount_ = static_cast<uint8_t>(indexCount);
    return 0;
  }
  countsPending_ = false;
  if (int16_t r = DoLockFile(); r != 0) return r;
  State.RecordCount = recordCount;
  State.IndexCount = static_cast<uint8_t>(indexCount);
  int16_t r = PutState();
  DoUnlockFile();
  return r;
}

// ---------------------------------------------------------------------------
// Usage

int16_t TQlnLockFile::GetTableUsage(TQlnTableUsage& usage) {
  usage = TQlnTableUsage{};
  if (!NetMode) {
    usage.Users = 1;
    return 0;
  }
  if (int16_t r = DoLockFile(); r != 0) return r;
  CopyState(State, usage);
  CheckUser();
  const int32_t records = RecordCount();
  size_t entry = 0;
  for (int32_t k = 0; k < records && entry < usage.Entries.size(); ++k) {
    TNetRec rec{};
    if (GetNetRec(NetRecPos(k), rec) != 0 || rec.UserId == 0) continue;
    CopyUser(rec, usage.Entries[entry++]);
  }
  DoUnlockFile();
  return 0;
}

int32_t ReadLockFile(const std::string& fileName, TQlnTableUsage& usage, int32_t) {
  vlFileSystem::TvlOSFileSystem fileSystem;
  QlnStream::TQlnLowFile stream(&fileSystem);
  if (stream.Reset(fileName, kReadMode) != 0) {
    const uint32_t error = fileSystem.GetLastError();
    QlnResult::Discard(stream.Close(), QlnResult::ReadOnlyClose);
    return -static_cast<int32_t>(error != 0 ? error : win::ERROR_ACCESS_DENIED);
  }
  // A consistent picture: no session changes the file meanwhile.
  int32_t copied = 0;
  int32_t result = LockByteZero(stream);
  if (result == 0) {
    TNetState state{};
    if (stream.ReadNBytes(0, StateSize, &state, 0) == 0) CopyState(state, usage);
    const int32_t size = stream.Size();
    const int32_t records = size < StateSize ? 0 : (size - StateSize) / NetRecSize;
    for (int32_t k = 0; k < records && copied + 1 < static_cast<int32_t>(usage.Entries.size()); ++k) {
      TNetRec rec{};
      if (ReadNetRec(stream, NetRecPos(k), rec, nullptr) != 0) break;
      CopyUser(rec, usage.Entries[static_cast<size_t>(++copied)]);
    }
    stream.UnlockRange(0, 1, true);
    result = copied;
  }
  QlnResult::Discard(stream.Close(), QlnResult::ReadOnlyClose);
  return result;
}

// ---------------------------------------------------------------------------
// Keep-alive timer

TQlnSendThrottle::TQlnSendThrottle(uint32_t intervalMs)
    : interval_(intervalMs), last_(win::GetCoarseTickCount() - intervalMs - 1) {}

bool TQlnSendThrottle::Due() {
  const uint32_t now = win::GetCoarseTickCount();
  if (now - last_ <= interval_) return false;
  last_ = now;
  return true;
}

}  // namespace QlnNet
