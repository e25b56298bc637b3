// The lock file: how sessions in one or several processes share a table.
//
// Beside a table lie its lock file (".net"; ".rnt" for relation tables) and
// its record-move file (".mov"; ".rmv"). The lock file holds a state block
// (record and index counts, a reader/writer semaphore, an update counter,
// user and waiter counts, two exclusive sub-locks) and one record per session
// (user id and name, the semaphore it holds, the record it edits, a liveness
// countdown). TQlnLockFile is one session's view of the lock file of one base
// table. With NetMode false every operation succeeds at once and touches no
// file: a table opened by one session alone.
//
// Lock file layout (little-endian, packed):
//   0   i32  RecordCount     the table's record count (FlushNet)
//   4   u8   IndexCount      the table's index count (FlushNet)
//   5   i8   Sema            0 free, n > 0 n sessions read, -1 one writes
//   6   i32  UpdateCounter   +1 at every end of a write, every counted
//                            F_Auto sub-lock and every removal of a dead
//                            session that wrote or held a sub-lock
//  10   i8   Users           logged-in sessions
//  11   i8   Waiters         sessions waiting for the semaphore
//  12   i8   WaitingWriters  readers waiting to upgrade to write
//  13   u8   AutoFlag        1 while a session holds F_Auto
//  14   u8   MemoFlag        1 while a session holds F_Memo
//  then session records of 28 bytes at 15 + 28k, to the end of the file:
//   0   u32  UserId          0 in a cleared record
//   4   13   UserName        length byte and up to 12 characters
//  17   u8   Active          1 logged in, 0 free
//  18   u8   Flag            sub-lock held: 0 none, 2 F_Memo, 1 F_Auto or
//                            both
//  19   i8   Sema            0 none, 1 reading, -1 writing
//  20   i32  Countdown       liveness countdown; its 4 bytes are byte-locked
//                            by the owning session for its whole login
//  24   i32  EditRecord      the record the session edits, 0 none
//
// Record-move file: 8-byte entries, the number of a deleted record and the
// former number of the last record, which moved into its place (two i32).
// The relation appends and replays them; the lock file creates, opens and
// deletes the file and keeps the read position MovPosition. An entry whose
// first number is below 1 moves no record (a session of an earlier build
// takes it for the move of records that do not exist, which moves none of
// its positions and marks: none is below 1):
//   MovNeutral, MovNeutral    nothing (a batch closed, or a move undone)
//   MovBatchOpen, -1 - H      opens the moves that follow it, those of one
//                             write access whose deletions were grouped and
//                             which leaves H records: they count only once
//                             the entry is closed (written over with a
//                             neutral one); moves of an access that was
//                             undone are written over with neutral entries
// Entries go out in transfers of at most 4 KB (whole entries), which a
// kill does not cut short.
//
// Order of a write access. A writer changes the table in this order, and
// each kill point leaves what a session that finds it dead (the liveness
// pass below, the relation's OnCheckRollback) or a fresh opener puts right
// without the writer:
//   1. the journal entry that undoes a change, before the change reaches
//      the data file (a kill until 4 leaves the journal: replayed, it puts
//      back the records and the count it holds);
//   2. the records, the header's record count and the index pages (pages
//      still cached go out before 6; an index whose key count differs
//      from the header's count is rebuilt by the next session that reads
//      it);
//   3. the moves of the access's deletions, opened as one batch (a kill
//      from here until 5 leaves the batch open): grouped deletions write
//      theirs together once their records are written, a deletion of its
//      own writes its move before it changes the table (a deletion whose
//      move cannot be written does not happen, and the batch keeps the
//      moves written before, of deletions that stay; one that then fails
//      takes its move back); in a transaction the batch gathers the moves
//      of all its deletions;
//   4. the journal emptied or deleted, or a deletion's entry made neutral
//      (the commit point; in a single-file database the container's commit
//      at the end of the access; for a transaction its end);
//   5. the batch closed; a rollback writes its moves over with neutral
//      entries instead. When the closing entry cannot be written, the
//      writer writes it again at once and then at its next write access,
//      before any other batch of its own;
//   6. the counts into the state block and the write semaphore given back
//      (EndWrite).
// The session that removes a dead writer (a session still opening the
// table does so once its data file is open, waiting for the write
// semaphore; any other takes it once, within the liveness pass and past a
// writer that holds the priority) replays the journal if one is left,
// then trusts the data file's header
// for the record count (the state block's count is the one from before the
// access until 6: a peer that adopted it would see deleted records again,
// without their keys, or miss appended ones), and settles an open batch:
// closed when the table kept the access (no journal was left that undoes
// it, that is one holding a count whose first entry is not a kept
// deletion's neutral one, and the header holds the batch's count; the
// count alone would take an undone access that appended as many records
// as it deleted for a kept one), else written over with neutral entries,
// so that no session moves its marks and positions for an access that was
// undone. While a session holds the write semaphore no other
// access is under way: an open batch it meets while it reads the moves was
// left open (its closing entry failed, or its dead writer was not put
// right), and it settles it the same way by the header's count, its moves
// reaching up to the next entry that moves nothing.
//
// Protocol. Every change of the shared state is a read-modify-write while
// byte 0 of the lock file is locked (nested through a count, so operations
// that call each other do not deadlock). A live session's countdown bytes are
// locked by its handle; the lock file is opened with
// vlFileSystem::fmCheckLocks, which makes those locks mandatory for the reads
// and writes of other handles, so another session reads a live countdown as
// a lock violation (taken as 2147483647) and cannot write a live session's
// record at all. When a process dies the operating system drops its
// locks; the next liveness pass (CheckUser) of another session counts the
// dead record's countdown down to 0 and then removes its share of the state.
//
// Waits. Every wait lasts in all as long as its checks with their long
// pauses would: at byte 0, 21 tries 200 + Random(200) ms apart, then -130;
// for the semaphore, an upgrade from read to write and a sub-lock, 20
// checks 200 + Random(500) ms apart, then -103 (drawn when the wait starts,
// 4 to 13 seconds). The pauses within start at 1 ms and double up to the
// long pause, and start short again whenever a check finds the state moved
// on, since holders that append let go within a millisecond or so. A wait
// at byte 0, which its holder keeps for a few reads and writes only, first
// tries 20 more times with naps of about 50 microseconds (win::Nap) in
// between. Every pause goes through win::Sleep and every time through
// win::GetTickCount.
//
// Releases. The end of a semaphore tries each file call three times. A
// release whose state, or own record, the file still cannot take is owed:
// the session has given the level up, and its next lock call, read without
// the semaphore, liveness pass or keep-alive writes it into the file first
// (its record's Sema against what it holds now), so that peers are kept
// out only until then, not for the session's life.
//
// Waiters. A session that waits for the semaphore counts itself in
// Waiters (an upgrade in WaitingWriters too) until it holds the semaphore
// or gives up; a refused wait takes its marks back. A waiter whose mark a
// liveness pass removed with a dead session's share counts itself again.
// The short pauses let a waiter find the free moments between the turns of
// sessions that take and give back the semaphore all the time.
//
// Fairness. A writer that waits while eight writes per logged-in session
// end (the update counter moves on by that much) has been passed over: it
// takes the priority, a byte-range lock beyond the file's data (byte
// 0x40000000, which no read or write reaches), when no other writer holds
// it. While one writer holds the priority, no other write takes the free
// semaphore (CheckWrite and Check1Write neither), so writers in a loop
// cannot keep a waiting one out until its wait runs out; only a session
// removing a dead one (inside OnCheckRollback) takes it, since it holds
// byte 0 until it has given it back; the holder checks
// at least every 4 to 8 ms and gives the priority back when its wait ends.
// A writer that dies gives it back with its locks. Readers and upgrades
// take no priority. Nothing of it is stored in the file. Below that many
// writes the semaphore goes to whoever finds it free, which keeps a
// process that writes in a loop on its cached pages.
//
// Exclusive holders. A session that must have the table alone although
// the data file's sharing keeps out only its own process (an exclusive
// open in a single-file database) stays logged in and holds the exclusive
// byte, a byte-range lock beyond the file's data (byte 0x40000001, beside
// the priority byte; nothing of it is stored), for as long as it has the
// table open. It takes the byte under the file lock once a liveness pass
// counts it as the only session logged in; a session that logs in shared
// looks at the byte once its login is written, and leaves again when
// another holds it. Both steps are ordered by byte 0, so either the holder
// counts the newcomer or the newcomer finds the byte held. The holder's
// countdown stays locked, so others see it live; a holder that dies gives
// the byte back with its locks, and the next liveness pass removes its
// record.
//
// Dead sessions. Removing a dead session's share (a liveness pass, or a
// login that takes over a dead record of its user; both then let the
// relation put right what the dead session left) advances UpdateCounter
// when the dead session held the write semaphore or a sub-lock, as the end
// of a write does, so that every session (the remover too) reads the table
// afresh: the dead session may have changed it half-way.
//
// Results: 0, or a negated engine error number or stream code: -2 a damaged
// lock file at login (or a read error), -103 the semaphore or sub-lock was
// not granted, or the table is held by an exclusive holder (or cannot be
// held because another session is logged in), -105 the record is edited by another session, -106 the table
// has 127 sessions already, -107 no user id, -130 byte 0 could not be locked,
// and the stream codes -1, -3, -6, -9 (QlnStream).
//
// Thread rules: one object is used by one session's thread. Between sessions
// and processes the only exclusion is the lock on byte 0.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QlnStream.h"
#include "platform/FunctionRef.h"
#include "platform/ShortString.h"
#include "vlFileSystem.h"

namespace QlnNet {

enum Flags : uint8_t { F_NoFlag = 0, F_Auto = 1, F_Memo = 2 };
enum TSemaState : uint8_t { s_read = 0, s_write = 1, s_testw = 2, s_testw1 = 3, s_testr = 4 };

using TNetStationName = rtl::ShortString<12>;

#pragma pack(push, 1)
struct TNetState {
  int32_t RecordCount;
  uint8_t IndexCount;
  int8_t Sema;
  int32_t UpdateCounter;
  int8_t Users;
  int8_t Waiters;
  int8_t WaitingWriters;
  uint8_t AutoFlag;
  uint8_t MemoFlag;
};
struct TNetRec {
  uint32_t UserId;
  TNetStationName UserName;
  uint8_t Active;
  uint8_t Flag;
  int8_t Sema;
  int32_t Countdown;
  int32_t EditRecord;
};

// One session of a table as GetTableUsage and ReadLockFile report it.
struct TQlnTableUser {
  rtl::ShortString<255> UserName;
  uint32_t UserId;
  uint8_t Active;
  bool HoldsAuto;  // Flag = 1
  bool HoldsMemo;  // Flag = 2
  int32_t Sema;
  int32_t Countdown;
  int32_t EditRecord;
};
struct TQlnTableUsage {
  int32_t Sema;
  int32_t UpdateCounter;
  int32_t Users;
  int32_t Waiters;
  int32_t WaitingWriters;
  uint8_t AutoFlag;
  uint8_t MemoFlag;
  std::array<TQlnTableUser, 1000> Entries;
};
#pragma pack(pop)

static_assert(sizeof(TNetState) == 15);
static_assert(offsetof(TNetState, Sema) == 5 && offsetof(TNetState, UpdateCounter) == 6 &&
              offsetof(TNetState, Users) == 10 && offsetof(TNetState, MemoFlag) == 14);
static_assert(sizeof(TNetRec) == 28);
static_assert(offsetof(TNetRec, UserName) == 4 && offsetof(TNetRec, Active) == 17 &&
              offsetof(TNetRec, Flag) == 18 && offsetof(TNetRec, Sema) == 19 &&
              offsetof(TNetRec, Countdown) == 20 && offsetof(TNetRec, EditRecord) == 24);
static_assert(sizeof(TQlnTableUser) == 256 + 4 + 1 + 2 + 12);
static_assert(offsetof(TQlnTableUsage, Entries) == 22);

constexpr int32_t StateSize = sizeof(TNetState);
constexpr int32_t NetRecSize = sizeof(TNetRec);
// Offset of session record k (0-based).
constexpr int32_t NetRecPos(int32_t k) { return StateSize + NetRecSize * k; }
// How another session reads a live session's countdown.
constexpr int32_t LiveCountdown = 2147483647;
// The first number of a record-move entry that moves nothing (see the
// record-move file above).
constexpr int32_t MovNeutral = -1;
constexpr int32_t MovBatchOpen = -2;
constexpr int32_t MovEntrySize = 8;

// Callbacks the relation installs. OnRegisterLock, OnUpdate and
// OnCheckRollback run while this session holds byte 0; one that raises gets
// its exception back after byte 0 was given up.
using TQlnNetSendFilesEvent = std::function<void()>;
using TQlnNetRegisterLockEvent = std::function<void(bool ForWrite)>;
using TQlnNetUpdateEvent = std::function<void(int32_t UpdateCounter, int32_t RecordCount, uint16_t IndexCount)>;
using TQlnNetErrorEvent = std::function<void(int16_t Code, const std::string& Description)>;
using TQlnNetCheckRollback = std::function<int16_t()>;

// The reason a caller gives when it drops the answer of a lock's release
// (EndRead, EndWrite below): the level is given up whatever the file
// answers, and a release it could not take stays owed.
inline constexpr char ReleaseOwed[] = "the level is given up; a release the lock file could not take stays owed";
// The reason for dropping FlushNet's answer inside a write access, where
// the counts are only kept for its end.
inline constexpr char CountsKept[] = "inside a write access the counts are kept for its end";

class TQlnLockFile {
 public:
  // fileSystem: the lock file system (an operating-system directory), not
  // owned; it must outlive the object. Not logged in, NetMode false.
  explicit TQlnLockFile(vlFileSystem::TvlFileSystem* fileSystem);
  // Does not log out; the streams are closed, which releases this session's
  // locks (other sessions then see it as dead).
  ~TQlnLockFile();
  TQlnLockFile(const TQlnLockFile&) = delete;
  TQlnLockFile& operator=(const TQlnLockFile&) = delete;

  vlFileSystem::TvlFileSystem* FileSystem;
  uint32_t UserId = 0;
  TNetStationName UserName;
  // Owned; null while logged out. Read-only for callers.
  std::unique_ptr<QlnStream::TQlnLowFile> NetStream;
  std::unique_ptr<QlnStream::TQlnLowFile> MovStream;
  // Read position in the record-move file (the relation advances it).
  int32_t MovPosition = 0;
  // Name and countdown of the last other live session CheckUser met.
  TNetStationName LastUserName;
  int32_t LastCountdown = 0;
  // The state block and the own record as last read or written.
  TNetState State{};
  TNetRec OwnRec{};
  int32_t OwnPosition = 0;
  int8_t SavedSema = 0;  // the state's Sema before this session's write
  uint16_t EditCount = 0;
  uint16_t MemoFlagCount = 0;
  uint16_t AutoFlagCount = 0;
  TQlnNetSendFilesEvent OnSendFiles;
  TQlnNetRegisterLockEvent OnRegisterLock;
  TQlnNetRegisterLockEvent OnUnregisterLock;
  TQlnNetUpdateEvent OnUpdate;
  TQlnNetErrorEvent OnError;
  TQlnNetCheckRollback OnCheckRollback;
  // While OnCheckRollback runs: the dead session held the write semaphore,
  // so it may have left the table changed half-way.
  bool RemovingWriter = false;
  bool NetMode = false;
  bool LocalMode = false;  // set by the relation, not read here
  uint16_t ReadCount = 0;
  uint16_t WriteCount = 0;
  int32_t LastUpdateCounter = 0;
  bool CheckUpdates = true;  // false: changes by others are not reported
  // How many write semaphores (the outermost levels) this session has been
  // granted since it was made: two answers that are equal, with WriteCount
  // above 0 at both, lie inside one write access, so no other session
  // wrote or read the table in between; with WriteCount 0 at both, this
  // session wrote nothing in between.
  uint32_t WriteAccessNo() const { return writeAccesses_; }

  // Joins the table whose file is fileName (its extension replaced by
  // ".net"/".mov", or ".rnt"/".rmv" with relTable). The caller sets NetMode
  // before. A lock file left by sessions that all ended is deleted first.
  // The session takes a free record, or the record a dead earlier session of
  // the same user left (whose share of the state it removes, calling
  // OnCheckRollback once logged in, as a liveness pass does), never the
  // record of a live session; it locks its countdown bytes until LogOut. On
  // failure the shared state is as it was, both streams are released and
  // NetMode is false.
  int16_t LogIn(const std::string& fileName, bool relTable, uint32_t userId, const std::string& userName);
  // Leaves the table; the last session to leave deletes both files. A
  // failure to lock the file keeps the session logged in.
  int16_t LogOut();

  // Take one level of the read or write semaphore, waiting (a write over
  // this session's own read is an upgrade). 0 or -103 (see Waits and
  // Fairness); -103 leaves the waiter counts as they were before the call.
  int16_t WaitRead();
  int16_t WaitWrite();
  // One attempt without waiting: true when NetMode is false or the
  // semaphore is now held. Check1Write succeeds only for the table's only
  // user; CheckWrite and Check1Write expect the caller's IncWaiters.
  bool CheckRead();
  bool CheckWrite();
  bool Check1Write();
  // Whether a lock file of this process owes a release (see Releases).
  static bool AnyReleaseOwed() { return owing_.load() > 0; }
  // Gives an owed release back now: 0 when nothing is owed or it was given
  // back, else the code of the file call that kept failing.
  [[nodiscard]] int16_t GiveBackOwedRelease() { return PayOwedRelease(); }
  // Why the last of these attempts took nothing: 0 when the semaphore was
  // busy, else the code of the lock-file call that failed.
  int16_t CheckFailure() const { return checkFailure_; }
  // A read that needs the table for a moment only: while no session holds
  // the write semaphore, read runs with byte 0 locked (no writer can begin
  // meanwhile), after OnUpdate has been told of other sessions' changes,
  // and done is set; no semaphore is taken, so nothing is written. done
  // stays false when NetMode is false, when this session holds a semaphore
  // (its own lock covers the read) or when a session writes: the caller
  // then reads under WaitRead. 0 or the file lock's code. The caller keeps
  // read short and free of waits for other locks (a writer waits for byte
  // 0 while read runs). While read runs the session counts as reading this
  // table: WaitRead and EndRead only count, a nested ReadWithoutSemaphore
  // reads at once, MustUpdate answers false, and a write wait is refused
  // (-103), since no semaphore stands behind the read.
  int16_t ReadWithoutSemaphore(rtl::TFunctionRef<void()> read, bool& done);
  // The same look held open across a piece of work between calls: BeginLook
  // starts it (looking stays false, and nothing is held, where
  // ReadWithoutSemaphore would leave done false; 0 or the file lock's code),
  // EndLook ends it, and LookToRead turns it into the read semaphore for
  // work that grows longer than a look may last (taken as WaitRead takes
  // it, with nothing to wait for, since no writer could begin meanwhile;
  // EndRead gives it back): 0, or the code of the file call that failed,
  // and then nothing is held. While the look stands the session counts as
  // reading, as inside ReadWithoutSemaphore.
  [[nodiscard]] int16_t BeginLook(bool& looking);
  void EndLook();
  [[nodiscard]] int16_t LookToRead();
  // Whether no session has ended a write since this session last took the
  // shared state in (the update counter stands at LastUpdateCounter), told
  // by a view of the lock file's state block with no file call at all:
  // false when there is no view (the lock file system offers none), when
  // NetMode is false or when a release or sub-lock is owed (a look pays
  // it). A write still under way counts as none: what it writes is not
  // the table's until it ends. For work that reads nothing of the table's
  // files, only what the session kept of them before, this is all a look
  // would tell.
  bool Unchanged() const;
  // The shared state as it stands, read under the file lock (nothing is
  // written, no callback runs): 0 or the file lock's code. State holds
  // what was read. 0 and nothing read when NetMode is false.
  int16_t ReadSharedState();
  // Release one level. The end of a write while this session still holds
  // a read (the write was an upgrade, or a read was taken inside it) leaves
  // the session reading. The level is given up in any case. 0, or the code
  // of a file call that kept failing when tried again: before the state was
  // written the file still records the level, and the release is owed: the
  // session's next lock call, liveness pass (CheckUser) or keep-alive
  // (Send) gives it back in the file first, so that a failure for a moment
  // does not keep the other sessions out for this one's life; after, only
  // this session's record lags behind, and is owed the same way (a liveness
  // pass takes the state's totals from the records).
  [[nodiscard]] int16_t EndRead();
  [[nodiscard]] int16_t EndWrite();

  // The edit mark: one record per session, nested. -105 when another live
  // session marks recNo or this session marks another record. A taking
  // that fails leaves no mark: what its failed write may have left in the
  // file is owed, like a mark given up whose clearing failed (EndEdit's
  // code); the next lock call, liveness pass or keep-alive clears it
  // first, and CheckEdit and TestEditMark fail while it cannot. The changes
  // of other sessions taken in first may renumber the record (a deletion
  // moves the last record into the freed place): recNo is read again after
  // them, so that the mark goes to the record at its new number.
  int16_t CheckEdit(const int32_t& recNo);
  int16_t EndEdit(int32_t recNo);
  // Whether recNo may be changed: the answers of CheckEdit (-105 when
  // another live session marks it or this session marks another record),
  // without taking the mark, in one pass under the file lock that writes
  // nothing. 0 for recNo 0 or without NetMode, and 0 without a file call
  // while the state block's view shows this session as the table's only
  // one (Alone) and its own record holds no mark. Inside a write access
  // the other sessions' marks are read once, at the access's first test
  // (OthersMarks): a record none of them marked then passes without a file
  // call; only a marked one is tested under the file lock. A session that
  // marks a record later in the access reads it only after the access, so
  // the answer stays that of a test at the first one.
  int16_t TestEditMark(int32_t recNo);
  // Whether the view of the state block shows this session as the only
  // one logged in, without a file call (false without a view or NetMode,
  // or with a release owed). A session that joins later counts itself
  // there before it marks a record, so the answer holds for the moment it
  // was read, as a look under the file lock would.
  bool Alone() const;
  // Moves other sessions' marks from oldRec to newRec; a live session's
  // record cannot be written (the answer is then 3, the lock violation).
  // Nothing to move, and no file call, while this session is Alone or,
  // inside a write access, while no other session marked oldRec at the
  // access's first test (a mark moved here moves in that list too).
  int16_t TestEdit(int32_t oldRec, int32_t newRec);
  // This session's own mark follows its record from oldRec to newRec,
  // where another session's deletion moved it (the record-move file tells
  // of it): the edit stays this session's and can be written. Nothing to
  // do, and no file call, while this session marks no record.
  int16_t FollowOwnEditMark(int32_t oldRec, int32_t newRec);

  // Takes or releases one level of a sub-lock; taking waits like the
  // semaphore (-103). countUpdate advances the
  // update counter on taking.
  int16_t SetFlag(Flags flag, bool take, bool countUpdate);

  int16_t IncWaiters();
  int16_t DecWaiters();
  // Advances the update counter by one, as the end of a write does, so
  // that every other session of the table takes its state afresh at its
  // next semaphore (for a change of a file beside the table made outside a
  // write). This session's LastUpdateCounter follows only when it was
  // current (changes of others stay to be taken). Under this session's
  // write semaphore nothing is done: its end advances the counter. 0, or
  // the code of the file lock or the state's write.
  int16_t CountUpdate();
  // Whether another session changed the table since LastUpdateCounter, with
  // the state's counts; false while this session holds a semaphore.
  bool MustUpdate(int32_t& updateCounter, int32_t& recordCount, uint16_t& indexCount);
  // Stores the counts in the state block. While this session writes they
  // go with the state that the end of its write semaphore writes anyway
  // (no other session reads them before that end advances the update
  // counter), else at once.
  [[nodiscard]] int16_t FlushNet(int32_t recordCount, int16_t indexCount);
  // Logged-in sessions after a liveness pass; 0 when NetMode is false.
  int32_t NetUsers();
  // The table held by this session alone (see Exclusive holders): after a
  // liveness pass under the file lock, when this session is the only one
  // logged in, it takes the exclusive byte until it logs out. 0, -103 when
  // another session is logged in or holds the byte, or the code of the
  // file lock or of the pass. Only while logged in with NetMode.
  int16_t HoldExclusive();
  // Whether this session holds the exclusive byte. It stays logged in with
  // NetMode false for its own work; LogOut logs it out all the same.
  bool HoldsExclusive() const { return exclusive_; }
  // 0 when no other live session holds the table exclusively, -103 when
  // one does, or the code of the file lock. Only while logged in.
  [[nodiscard]] int16_t RefuseExclusiveHolder();
  // Re-arms the own countdown to Users * n (keep-alive), after paying an
  // owed release. Never fails.
  void Send(int32_t n);
  void SendLong() { Send(100); }
  // One liveness pass over all records: dead sessions lose their share.
  // An owed release of this session is paid first. When a record cannot be
  // read the totals stay as they were and the read error is the answer.
  int16_t CheckUser();
  int16_t GetTableUsage(TQlnTableUsage& usage);
  // Would close the lock file's handle so that the file system updates its
  // directory entry; it does nothing, because while logged in the handle
  // holds this session's countdown lock, and closing it would make the
  // session look dead to the others.
  void UpdateDir() {}

 private:
  int16_t WaitSema(TSemaState state, uint16_t& count);
  int16_t EndSema(TSemaState state, uint16_t& count);
  bool TrySema(TSemaState state, uint16_t& count) {
    checkFailure_ = WaitSema(state, count);
    return checkFailure_ == 0 && count > 0;
  }
  int16_t AcquireSema(TSemaState state, uint16_t& count, bool waited, bool upgrading);
  // Gives back in the file what this session no longer holds (see EndSema):
  // 0 when nothing is owed or it was given back, else the code of the file
  // call that kept failing (the release stays owed). A session that others
  // removed as dead owes nothing and leaves NetMode.
  int16_t PayOwedRelease();
  // Upgrade wait: until every other reader has gone or waits to upgrade
  // too. Called and answering 0 with the file locked; unlocked otherwise.
  int16_t WaitForUpgrade();

  // The priority of a passed-over writer (see Fairness).
  bool PriorityHeldByOther();
  void TakePriority();
  void GivePriority();

  int16_t DoLockFile();
  void DoUnlockFile();
  // Calls an installed callback while byte 0 is held; when it raises, byte 0
  // is given up (all levels) before the exception goes on.
  template <class F>
  void CallLocked(F&& callback);
  // Transfers of the state block and of this session's own record skip the
  // test for other handles' locks while that test could only answer
  // "free": the only bytes of the file that sessions lock are byte 0 (the
  // file lock), each session's countdown bytes, and the priority and
  // exclusive bytes beyond any record. The state block is therefore free
  // of others' locks while this session holds byte 0, and its own record
  // while it holds its own countdown bytes. Other sessions' records are
  // always read and written with the test: a live one's locked countdown
  // is what tells it from a dead one and keeps it from change.
  int16_t ReadState();
  int16_t PutState();
  int16_t GetNetRec(int32_t pos, TNetRec& rec, bool* live = nullptr);
  int16_t GetOwnRec();
  int16_t PutNetRec(int32_t pos, const TNetRec& rec);
  int16_t InitNetRec(int8_t sema, bool clearEdit);
  int32_t RecordCount();
  // Takes a dead session's share off the state.
  void RemoveShare(const TNetRec& rec);
  // Calls OnCheckRollback for a dead session whose share went, wrote: it
  // held the write semaphore (RemovingWriter while the callback runs).
  void TellRemoval(bool wrote);
  // Another active session marks recNo.
  int16_t FindEditMark(int32_t recNo, bool& found);
  void Release();
  void ResetCounts();

  int32_t fileLocks_ = 0;  // nesting of DoLockFile
  bool priority_ = false;  // this session holds the priority byte
  bool exclusive_ = false;  // this session holds the exclusive byte
  bool ownCountdown_ = false;  // this session holds its countdown bytes
  bool inRemoval_ = false;  // OnCheckRollback runs for a dead session
  int16_t checkFailure_ = 0;   // see CheckFailure
  // Sets releaseOwed_, counting the lock files that owe one in owing_.
  void SetReleaseOwed(bool owed);
  // Counts this lock file in owing_ while it owes a release or a sub-lock.
  void CountOwing();
  // Gives back in the file the sub-locks this session gave up but whose
  // release could not be written (owedFlags_): the state's byte of each
  // (no other session can have taken it while the byte stayed set) and
  // this session's record. 0 or the code of the file call that kept
  // failing (what is not written stays owed).
  int16_t PayOwedFlags();
  // The sub-lock this session's record shows for what it holds now.
  Flags OwnFlag() const;
  static std::atomic<int32_t> owing_;
  bool releaseOwed_ = false;  // the file still records a level given up
  // Releases the file still lacks: the state's F_Auto byte, its F_Memo
  // byte, this session's record for the sub-locks, and its edit mark (a
  // mark given up, or one whose taking failed, that the record may still
  // show).
  enum : uint8_t { owedAutoByte = 1, owedMemoByte = 2, owedFlagRecord = 4, owedMark = 8 };
  uint8_t owedFlags_ = 0;
  bool counted_ = false;  // counted in owing_
  uint32_t writeAccesses_ = 0;  // see WriteAccessNo
  uint16_t fileLockReads_ = 0;  // reads running inside a look (BeginLook)
  // The state block as every session writes it (see Unchanged); nullptr
  // while logged out or where the file system maps nothing.
  const void* stateView_ = nullptr;
  // This session's record in the file holds no edit mark, as this session
  // last read or wrote it: only this session sets its mark, and other
  // sessions only move a mark that is there (TestEdit).
  bool ownMarkClear_ = false;
  // The records other sessions' records in the file marked when this write
  // access first tested a mark (sorted), valid while marksRead_ and the
  // access lasts.
  std::vector<int32_t> othersMarks_;
  bool marksRead_ = false;
  // Reads othersMarks_ under the file lock: 0 or the stream's code.
  int16_t ReadOthersMarks();
  // Whether othersMarks_ answers for recNo without a file call: inside a
  // write access, with the list read, this session marking nothing.
  bool MarksKnown() const { return marksRead_ && WriteCount > 0 && ownMarkClear_; }
  bool recordOwed_ = false;   // of it, only this session's record
  // While the record is owed: the level of this session the state counts
  // (the one held when the state was last put), which may differ from the
  // record's (an upgrade's end that kept the read, then the read's end).
  int8_t stateLevel_ = 0;
  // A level not granted whose count the state kept (its record could not
  // be written, nor the state put back): the totals are taken from the
  // records (CheckUser) before the next level is.
  bool totalsOwed_ = false;
  // Counts that FlushNet keeps for the end of the write semaphore.
  bool countsPending_ = false;
  int32_t pendingRecordCount_ = 0;
  uint8_t pendingIndexCount_ = 0;
};

// Reads a lock file by name without logging in (the file is opened for
// reading, sharing everything, through the platform's files): the state and
// every record, in file order, into usage entries from the second on (at
// most 999; the first is left as it was). A live session's countdown reads as
// LiveCountdown. Answers the number of records copied, or the negated
// platform error when the file cannot be opened (-130 when it stays locked).
// unused is not used.
int32_t ReadLockFile(const std::string& fileName, TQlnTableUsage& usage, int32_t unused);

// The keep-alive timer of a session: Due answers true, and starts the next
// interval, when more than intervalMs have passed since it last answered
// true (the first call is due). Costs one coarse tick-count read
// (win::GetCoarseTickCount) and a comparison.
class TQlnSendThrottle {
 public:
  explicit TQlnSendThrottle(uint32_t intervalMs = 1000);
  bool Due();

 private:
  uint32_t interval_;
  uint32_t last_;
};

}  // namespace QlnNet
