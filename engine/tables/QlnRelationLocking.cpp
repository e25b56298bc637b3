// The relation: table locking through the base relation's lock file.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"

namespace QlnRelation {

using namespace QlnDataFile;

// ---------------------------------------------------------------------------
// Table locking

bool TQlnRelation::MayLook() const {
  return LockFile != nullptr && LockFile->NetMode && OnOperatingSystemFiles();
}

int16_t TQlnRelation::WaitRead() {
  if (const int16_t owed = ReplayOwedForRead(); owed != 0) return owed;
  const int16_t r = LockFile ? LockFile->WaitRead() : 0;
  NoteLockFailure(r);
  return r;
}

int16_t TQlnRelation::WaitWrite() {
  const int16_t r = LockFile ? LockFile->WaitWrite() : 0;
  NoteLockFailure(r);
  if (r != 0) return r;
  CountWriteAccess();
  if (writeDepth_ == 1)
    if (const int16_t owed = CatchUpOnStart(); owed != 0) {
      QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
      return owed;
    }
  return 0;
}

int16_t TQlnRelation::CatchUpOnStart() {
  if (const int16_t owed = ReplayOwedJournal(); owed != 0) return owed;
  // A write that started from the count of an undone access would write
  // its records past the file's last one.
  const int16_t r = ReadBackUndone();
  if (r != 0) Error(QlnErr::ReadError, DataFile->GetFileName());
  return r;
}

void TQlnRelation::NoteLockFailure(int16_t Code) {
  // A table that stays in use is the caller's to tell; any other refusal
  // is a lock-file call that failed, which the caller's answer cannot name.
  if (Code != 0 && Code != -QlnErr::TableInUse) Error(QlnErr::WriteError, DataFile->GetFileName());
}

void TQlnRelation::LockRefused(int16_t Code) {
  if (Code == -QlnErr::TableInUse) Error(QlnErr::TableInUse, DataFile->GetFileName());
}

void TQlnRelation::LockRefused() {
  if (owedReplayFailed_) return;
  const int16_t failure = LockFile ? LockFile->CheckFailure() : 0;
  LockRefused(failure == 0 ? static_cast<int16_t>(-QlnErr::TableInUse) : failure);
}

int16_t TQlnRelation::EndGathering() {
  if (!gathering_) return 0;
  gathering_ = false;
  return DataFile->StopGathering();
}

void TQlnRelation::CountWriteAccess() {
  if (writeDepth_ == 0 && DataFile->FileSystem) {
    undoneAtStart_ = DataFile->FileSystem->UndoneWriteAccesses();
    if (commitsHeldOn_ == nullptr) {
      commitsHeldOn_ = DataFile->FileSystem;
      commitsHeldOn_->HoldCommits();
    }
  }
  // A batch this session kept and could not close stops every peer's
  // moves: it is closed first thing.
  if (writeDepth_ == 0) JournalOwner()->CloseLeftBatch();
  if (writeDepth_++ > 0 || gathering_) return;
  // The journal entries that undo the records go out before them.
  gathering_ = true;
  DataFile->StartGathering([this] { return JournalOwner()->WriteJournalBatch(); });
}

void TQlnRelation::LetCommitsPass() {
  if (commitsHeldOn_ == nullptr) return;
  commitsHeldOn_->ReleaseCommits();
  commitsHeldOn_ = nullptr;
}

int16_t TQlnRelation::EndRead() { return LockFile ? LockFile->EndRead() : 0; }

int16_t TQlnRelation::EndWrite() {
  // A container that undid the access took what the access wrote with it:
  // what this relation still keeps of it is forgotten first, and nothing
  // of it is settled below, so that none of it is written into an access
  // of its own.
  const bool undone = AccessUndone();
  if (undone) ForgetUndoneWrites();
  // The record count that appends inside the access kept back goes out
  // while the lock is still held.
  if (writeDepth_ > 0) --writeDepth_;
  // An exception on the way (a buffer that finds no memory) still gives
  // the level up, and the container its commits: either left would keep
  // every other session out for good.
  bool levelGiven = false;
  const rtl::TScopeExit giveUp([&] {
    if (levelGiven) return;
    if (writeDepth_ == 0) LetCommitsPass();
    if (LockFile) QlnResult::Discard(LockFile->EndWrite(), QlnNet::ReleaseOwed);
  });
  int16_t settled = 0;
  if (writeDepth_ == 0) {
    groupDeletions_ = false;
    // The keys of the records the access replaced (or whose deletions it
    // grouped), and the moves of those deletions, reach their files before
    // the journal that would undo them goes.
    if (!undone) settled = SettleReplacements();
    undoGroup_ = false;
    const int16_t counted = undone ? int16_t{0} : DataFile->PutPendingFileSize();
    // The header does not count what the access added past its last
    // count: the next open shows the file's count, and so does this
    // session from now on (read while the records kept back are there).
    if (counted != 0) TakeFileCount();
    // The records gathered in the access reach the file before the journal
    // that would undo them goes, and before the container commits.
    const int16_t gathered = EndGathering();
    if (counted != 0 || gathered != 0) {
      Error(QlnErr::WriteError, DataFile->GetFileName());
      if (settled == 0) settled = counted != 0 ? counted : gathered;
    }
    // The journal of an undone access is left as the container holds it.
    JournalOwner()->EndDeletionJournal(!undone && counted == 0 && gathered == 0);
    // Another process reads the indexes from their files: the pages
    // changed in this access go out before the lock does (they stay
    // cached).
    if (!undone && LockFile && LockFile->NetMode) WriteChangedIndexes();
  }
  // Another process must never adopt a stale record count: the count goes
  // to the lock file before the lock does. No other process reads it while
  // this access lasts, so nested accesses leave it to the outermost one.
  if (writeDepth_ == 0 && LockFile && flushPending_ && LockFile->NetMode)
    QlnResult::Discard(FlushNet(), "the changes stand: a change answered as stored is never retried");
  // What the outermost write access changed is committed before the caller
  // hears of it (a container otherwise keeps it, and its lock, until its
  // commit thread's next pass), so a process killed afterwards loses
  // nothing acknowledged; and before the table's lock goes, so the next
  // writer finds the container free. Nested accesses, also those of views
  // on this table, leave it to the outermost one.
  if (writeDepth_ == 0) LetCommitsPass();
  const bool nested = writeDepth_ > 0 || (LockFile && LockFile->NetMode && LockFile->WriteCount > 1);
  vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;
  // A container that gave up its write access inside this one (a failed
  // call told only to the call, say) undid it as well.
  const bool committed =
      nested || fs == nullptr || (fs->CommitNow() && fs->UndoneWriteAccesses() == undoneAtStart_);
  if (!committed) {
    // The access was undone: what this process holds of the table is read
    // anew from what the file system holds, and no session follows its
    // moves. The count it kept back went with it. A read that fails now
    // (the failure that undid the access, say) leaves the count and the
    // memo headers to the next check or write access: the undone access's
    // are never taken for the file's.
    Error(QlnErr::WriteError, DataFile->GetFileName());
    JournalOwner()->DropMoveBatch();
    DataFile->ForgetPendingCount();
    undoneStale_ = true;
    if (ReadBackUndone() == 0 && LockFile && LockFile->NetMode)
      QlnResult::Discard(FlushNet(), QlnResult::EarlierFailure);
  } else if (!nested) {
    // A nested access leaves its moves open until the outermost one
    // commits (or a transaction ends).
    JournalOwner()->CloseMoveBatch();
  }
  // The level is given up whatever the lock file answers: a release the
  // file does not take now is owed and paid at this session's next lock
  // call, liveness pass, keep-alive or close of the table. That is no
  // failure of the access: a caller told so might store a kept change
  // twice.
  levelGiven = true;
  if (LockFile) QlnResult::Discard(LockFile->EndWrite(), QlnNet::ReleaseOwed);
  return committed && settled == 0 ? int16_t{0} : int16_t{3};
}

int16_t TQlnRelation::ReadBackUndone() {
  if (!undoneStale_) return 0;
  int16_t r = DataFile->DoGetFileSize();
  if (r == 0) r = ReadChainHeaders();
  if (r == 0) undoneStale_ = false;
  // The caches go either way: they may hold what the access wrote.
  UpdateFile(LockFile ? LockFile->LastUpdateCounter : 0, DataFile->RecCount, static_cast<uint16_t>(IndexCount));
  return r;
}

void TQlnRelation::TakeFileCount() {
  const int32_t kept = DataFile->RecCount;
  int32_t counted = 0;
  // Unreadable, or a count a deletion journal kept puts back at the next
  // open: what this session holds stays.
  if (DataFile->ReadFileCount(counted) != 0 || counted >= kept) return;
  DataFile->ForgetPendingCount();
  std::vector<uint8_t> rec(DataFile->RecordSize);
  for (int32_t n = counted + 1; n <= kept; ++n)
    if (DataFile->ReadDirect(rec.data(), n) == 0) TakeKeysOut(rec.data(), n, IndexCount + 1);
  DataFile->RecCount = counted;
  if (DataFile->CurRecNo > counted) DataFile->CurRecNo = counted;
  DataFile->ClrCache();
  RecordCountChanged();
}

bool TQlnRelation::WriteChangedIndexes() {
  bool written = true;
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    const Qln00::TIndexFile* file = IndexAt(slot);
    if (file == nullptr || !file->IsOpen || !file->BTree || !file->BTree->PagesChanged() || FlushInd(slot) == 0) continue;
    if (written) Error(QlnErr::WriteError, file->Name);
    written = false;
  }
  return written;
}

bool TQlnRelation::CheckRead() { return LockFile && LockFile->CheckRead(); }
bool TQlnRelation::CheckWrite() { return CountWrite(LockFile && LockFile->CheckWrite()); }
bool TQlnRelation::Check1Write() { return CountWrite(LockFile && LockFile->Check1Write()); }

bool TQlnRelation::CountWrite(bool Taken) {
  owedReplayFailed_ = false;
  // A lock file that could not be read or written says so.
  if (!Taken) {
    if (LockFile) NoteLockFailure(LockFile->CheckFailure());
    return false;
  }
  CountWriteAccess();
  // As in WaitWrite: the access starts on the table as it was before the
  // access whose undo is owed.
  if (writeDepth_ == 1 && CatchUpOnStart() != 0) {
    owedReplayFailed_ = true;
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    return false;
  }
  return true;
}
int16_t TQlnRelation::CheckEdit() { return LockFile ? LockFile->CheckEdit(DataFile->CurRecNo) : 0; }
int16_t TQlnRelation::EndEdit() { return LockFile ? LockFile->EndEdit(DataFile->CurRecNo) : 0; }
int16_t TQlnRelation::IncWaiters() { return LockFile ? LockFile->IncWaiters() : 0; }
int16_t TQlnRelation::DecWaiters() { return LockFile ? LockFile->DecWaiters() : 0; }
int32_t TQlnRelation::NetUsers() { return LockFile ? LockFile->NetUsers() : 0; }

bool TQlnRelation::MustUpdate(int32_t& UpdateCounter, int32_t& RecordCount, uint16_t& Count) {
  return LockFile && LockFile->MustUpdate(UpdateCounter, RecordCount, Count);
}

int16_t TQlnRelation::TestEdit(int32_t OldRecNo, int32_t NewRecNo) {
  return LockFile ? LockFile->TestEdit(OldRecNo, NewRecNo) : 0;
}

int16_t TQlnRelation::SetFlag(QlnNet::Flags Flag, bool Take, bool CountUpdate) {
  return LockFile ? LockFile->SetFlag(Flag, Take, CountUpdate) : 0;
}

void TQlnRelation::RegisterLock(bool ForWrite) {
  if (RltnIdx == 0) return;
  QlnServices::IncludeRltnIdx(ForWrite ? Services->WriteLockSet : Services->ReadLockSet, RltnIdx);
}

void TQlnRelation::UnregisterLock(bool ForWrite) {
  if (RltnIdx == 0) return;
  QlnServices::ExcludeRltnIdx(ForWrite ? Services->WriteLockSet : Services->ReadLockSet, RltnIdx);
}

void TQlnRelation::LockSendFiles() {
  if (OnSendFiles) OnSendFiles();
}

int32_t TQlnRelation::CheckUpdate() {
  if (derived_) {
    TQlnRelation* base = DF != nullptr ? DF->GetRelation(GetBaseRltn(BaseRltn)) : nullptr;
    return base != nullptr && base != this && !base->derived_ ? base->CheckUpdate() : 0;
  }
  // Read back here when the end of an undone access could not.
  const bool readBack = undoneStale_ && ReadBackUndone() == 0;
  int32_t counter = 0, records = 0;
  uint16_t indexes = 0;
  if (!MustUpdate(counter, records, indexes)) return readBack ? 1 : 0;
  UpdateFile(counter, records, indexes);
  return 1;
}

void TQlnRelation::UpdateFile(int32_t UpdateCounter, int32_t RecordCount, uint16_t Count) {
  bool& busy = Services->InUpdateFile[RltnIdx];
  if (busy) return;
  busy = true;
  // However the update ends (an index or a page may find no memory): a
  // flag left set would keep this session from ever taking in another's
  // changes.
  const rtl::TScopeExit done([&busy] { busy = false; });
  ForgetIDInfos();
  DataFile->ClrCache();
  ReleasePageCaches();
  DataFile->RecCount = RecordCount;
  if (DataFile->HasAutoInc) DataFile->DoGetRecordId(DataFile->NextAutoNumber);
  if (Count != IndexCount && WaitRead() == 0) {
    const rtl::TScopeExit endRead([this] { QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed); });
    // The names are cleared and read again, so that an index another
    // process created is picked up; unsafe names leave the old list.
    const std::vector<std::string> oldNames = DataFile->IndexNames;
    if (DataFile->ReadIndNames(IndexCount) != 0 || !TakeIndexNames()) DataFile->IndexNames = oldNames;
    else
      OpenAllIndexFiles(0);
  }
  UpdateIndex();
  LockFile->LastUpdateCounter = UpdateCounter;
  ApplyMoves();
  if (SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, 0);
}

void TQlnRelation::ApplyMoves() {
  if (!LockFile->NetMode || !LockFile->MovStream) return;
  bool reread = false;
  const int32_t size = LockFile->MovStream->Size();
  uint8_t entry[QlnNet::MovEntrySize];
  while (size >= 0 && LockFile->MovPosition + QlnNet::MovEntrySize <= size &&
         LockFile->MovStream->ReadNBytes(LockFile->MovPosition, QlnNet::MovEntrySize, entry, 0) == 0) {
    int32_t deleted, moved;
    std::memcpy(&deleted, entry, 4);
    std::memcpy(&moved, entry + 4, 4);
    // The moves of an open batch count once it is closed; their writer
    // closes it, or drops it, before its write lock goes, and so does the
    // session that finds it dead (after the journal it left, which this
    // reading must not forestall). One met under this session's write
    // lock otherwise belongs to no access under way.
    if (deleted == QlnNet::MovBatchOpen) {
      int32_t header = 0;
      if (LockFile->WriteCount == 0 || LockFile->RemovingWriter || !HeaderRecordCount(header) ||
          SettleMoveBatch(LockFile->MovPosition, header == -1 - moved, false) != 0)
        break;
      continue;
    }
    if (deleted < 1) {
      LockFile->MovPosition += QlnNet::MovEntrySize;
      continue;
    }
    int32_t& cur = DataFile->CurRecNo;
    if (cur == deleted) {
      int16_t status = 0;
      switch (AccessKind) {
        case NummerZgr:
          cur = deleted < DataFile->RecCount ? deleted + 1 : deleted - 1;
          break;
        case MarkZgr: {
          int32_t next = QlnMarks::FindNextMark(Marks, deleted, status);
          if (status != 0) next = QlnMarks::FindPrevMark(Marks, deleted, status);
          // The next mark may be the record that moved: it now stands
          // at the deleted number.
          cur = status != 0 ? 0 : next == moved ? deleted : next;
          break;
        }
        case IndexZgr:
          cur = SeekKeyBuffer();
          break;
        case SortZgr:
          break;
      }
      reread = true;
    } else if (cur == moved) {
      cur = deleted;
    }
    // An edit of this session on the moved record goes on at its new
    // number; a mark that cannot follow now fails the edit's write.
    QlnResult::Discard(LockFile->FollowOwnEditMark(moved, deleted),
                       "a mark left behind answers the edit's write as a record edited elsewhere");
    if (ReplaceMarks) ReplaceMarks(GetRltnHdl(), deleted, moved);
    QlnMarks::DeleteMark(Marks, deleted);
    QlnMarks::ReplaceMark(Marks, moved, deleted);
    LockFile->MovPosition += QlnNet::MovEntrySize;
  }
  if (reread && DataFile->CurRecNo >= 1 && DataFile->CurRecNo <= DataFile->RecCount)
    DataFile->ReadRec(DataFile->CurRecNo);
}

// ---------------------------------------------------------------------------
// Dead writers and the record-move file

int16_t TQlnRelation::CheckDeadSession() {
  // A session that died inside a transaction or a write access left its
  // journal; this relation's own open transaction, or the replacements of
  // its own write access, are never replayed from here, and a relation
  // still opening replays it once its data file is open (CheckRollBack).
  if (inTransaction_ || replacementEntries_) return 0;
  if (!DataFile->GetIsOpen()) {
    deadWriterFound_ = deadWriterFound_ || LockFile->RemovingWriter;
    return 0;
  }
  return LockFile->RemovingWriter ? RecoverDeadWriter(false) : RollBackLeftJournal(false);
}

bool TQlnRelation::HeaderRecordCount(int32_t& Count) {
  const int32_t adopted = DataFile->RecCount;
  const bool read = DataFile->DoGetFileSize() == 0;
  Count = DataFile->RecCount;
  DataFile->RecCount = adopted;
  return read && CountFitsFile(Count);
}

int16_t TQlnRelation::RecoverDeadWriter(bool Wait) {
  if (const int16_t t = TakeWriteToRecover(Wait); t != 0) return t < 0 ? t : int16_t{0};
  // What the file holds, as a fresh opener finds it: the header's count
  // (taking the write lock adopted the lock file's), then the journal's.
  const int32_t adopted = DataFile->RecCount;
  if (int32_t header = 0; HeaderRecordCount(header)) DataFile->RecCount = header;
  if (DataFile->RecCount != adopted) {
    RecordCountChanged();
    DataFile->ClrCache();
  }
  int16_t r = JournalState();
  bool undone = false;
  if (r > 0) {
    undone = LeftJournalUndoes();
    r = StartRollBack();
    if (r == 0) r = DropJournal();
  }
  QlnResult::Discard(FlushNet(), QlnNet::CountsKept);
  // The dead writer's moves count when the table kept its access: no
  // journal left that undoes it, and the count the batch names (an access
  // undone may have appended as many records as it deleted).
  int32_t at = 0, records = 0;
  if (LockFile->MovStream && FindOpenMoveBatch(at, records)) {
    if (SettleMoveBatch(at, r == 0 && !undone && records == DataFile->RecCount, true) != 0)
      Error(QlnErr::WriteError, LockFile->MovStream->FileName);
    ApplyMoves();
  }
  if (const int16_t ended = EndWrite(); ended != 0 && r == 0) r = QlnResult::NegatedCode(ended);
  return r;
}

bool TQlnRelation::LeftJournalUndoes() {
  // A handle of its own: this relation's journal may be open.
  QlnStream::TQlnLowFile journal(DataFile->FileSystem);
  if (journal.Reset(JournalName(), win::fmOpenRead | win::fmShareDenyNone) != 0) return true;
  // The count, and the record number of the first entry.
  int32_t head[2] = {0, 0};
  const int32_t size = journal.Size();
  bool undoes = size >= 4;
  if (size >= 8 && journal.ReadNBytes(0, sizeof head, head, 0) == 0) undoes = head[1] != head[0] + 1;
  QlnResult::Discard(journal.Close(), QlnResult::ReadOnlyClose);
  return undoes;
}

int32_t TQlnRelation::FileRecords() {
  const int32_t recordSize = DataFile->RecordSize;
  const int32_t dataSize = DataFile->GetStreamSize();
  return recordSize == 0 || dataSize < DataFile->HeaderSize ? 0 : (dataSize - DataFile->HeaderSize) / recordSize;
}

bool TQlnRelation::CountFitsFile(int32_t Count) {
  return Count >= 0 ? Count <= FileRecords() : DataFile->RecCount < 0;
}

namespace {
// Record-move entries per transfer: 4 KB, which a kill does not cut short.
constexpr int32_t kMovesPerTransfer = 512;
}  // namespace

bool TQlnRelation::FindOpenMoveBatch(int32_t& At, int32_t& Records) {
  QlnStream::TQlnStream& mov = *LockFile->MovStream;
  const int32_t size = mov.Size();
  std::vector<int32_t> entries(2 * kMovesPerTransfer);
  // From the newest entry back to the newest entry that moves nothing.
  for (int32_t end = size < 0 ? 0 : size - size % QlnNet::MovEntrySize; end > 0;) {
    const int32_t begin = std::max(0, end - kMovesPerTransfer * QlnNet::MovEntrySize);
    if (mov.ReadNBytes(begin, static_cast<uint16_t>(end - begin), entries.data(), 0) != 0) return false;
    for (int32_t k = (end - begin) / QlnNet::MovEntrySize - 1; k >= 0; --k) {
      const int32_t deleted = entries[static_cast<size_t>(2 * k)];
      if (deleted == QlnNet::MovBatchOpen) {
        At = begin + k * QlnNet::MovEntrySize;
        Records = -1 - entries[static_cast<size_t>(2 * k + 1)];
        return true;
      }
      if (deleted < 1) return false;
    }
    end = begin;
  }
  return false;
}

int16_t TQlnRelation::NeutraliseMoves(int32_t At, int32_t End) {
  static const std::vector<int32_t> neutral(2 * kMovesPerTransfer, QlnNet::MovNeutral);
  // Whole entries: a torn last one is written over too.
  const int32_t entries = std::max(1, (End - At + QlnNet::MovEntrySize - 1) / QlnNet::MovEntrySize);
  for (int32_t done = 0; done < entries;) {
    const int32_t n = std::min(kMovesPerTransfer, entries - done);
    const int16_t r = LockFile->MovStream->WriteNBytes(At + done * QlnNet::MovEntrySize,
                                                       static_cast<uint16_t>(n * QlnNet::MovEntrySize), neutral.data(), 0);
    if (r != 0) return r;
    done += n;
  }
  return 0;
}

int16_t TQlnRelation::SettleMoveBatch(int32_t At, bool Kept, bool ToEnd) {
  QlnStream::TQlnStream& mov = *LockFile->MovStream;
  int32_t end = At + QlnNet::MovEntrySize;
  if (!Kept && ToEnd) {
    end = mov.Size();
  } else if (!Kept) {
    // Its moves follow it up to the next entry that moves nothing.
    for (int32_t entry[2]; mov.ReadNBytes(end, sizeof entry, entry, 0) == 0 && entry[0] >= 1;)
      end += QlnNet::MovEntrySize;
  }
  return NeutraliseMoves(At, end);
}

int16_t TQlnRelation::WriteMoveBatch(int32_t Records) {
  if (groupedMoves_.empty()) return 0;
  const int32_t opening[2] = {QlnNet::MovBatchOpen, -1 - Records};
  std::vector<int32_t> batch;
  // A batch still open (its access settled before, in a single-file
  // database, which commits the whole access at its end) gets the moves
  // after its own, then the new count.
  if (moveBatchAt_ < 0) batch.assign(opening, opening + 2);
  batch.insert(batch.end(), groupedMoves_.begin(), groupedMoves_.end());
  groupedMoves_.clear();
  if (!LockFile || !LockFile->NetMode || !LockFile->MovStream) return 0;
  QlnStream::TQlnStream& mov = *LockFile->MovStream;
  const int32_t size = mov.Size();
  int16_t r = size < 0 ? static_cast<int16_t>(size) : CloseLeftBatch();
  if (r == 0 && moveBatchAt_ < 0) moveBatchAt_ = size;
  // The opening entry goes out with the first moves, never after them.
  const size_t perTransfer = 2 * kMovesPerTransfer;
  for (size_t at = 0; r == 0 && at < batch.size(); at += perTransfer) {
    const size_t n = std::min(perTransfer, batch.size() - at);
    r = mov.WriteNBytes(size + static_cast<int32_t>(at * 4), static_cast<uint16_t>(n * 4), batch.data() + at, 0);
  }
  if (r == 0 && moveBatchAt_ != size) r = mov.WriteNBytes(moveBatchAt_, sizeof opening, opening, 0);
  if (r != 0) {
    Error(QlnErr::WriteError, LockFile->MovStream->FileName);
    // The moves of this call go. Those before them in the batch, of
    // deletions of this access that stay, stay with the count the opening
    // entry named (no session reads past an open batch, and none writes
    // while this one holds the write lock: the file is cut back).
    const bool openedHere = moveBatchAt_ < 0 || moveBatchAt_ == size;
    if (openedHere || size < 0 || mov.Cut(size) != 0) DropMoveBatch();
    return 3;
  }
  LockFile->MovPosition = size + static_cast<int32_t>(batch.size() * 4);
  return 0;
}

void TQlnRelation::CloseMoveBatch() {
  if (moveBatchAt_ < 0) return;
  unclosedBatchAt_ = moveBatchAt_;
  moveBatchAt_ = -1;
  // Once more at once; then at the next write access, or by a peer that
  // meets it under its write lock.
  if (CloseLeftBatch() != 0) CloseLeftBatch();
}

int16_t TQlnRelation::CloseLeftBatch() {
  if (unclosedBatchAt_ < 0) return 0;
  if (!LockFile || !LockFile->MovStream ||
      NeutraliseMoves(unclosedBatchAt_, unclosedBatchAt_ + QlnNet::MovEntrySize) == 0) {
    unclosedBatchAt_ = -1;
    return 0;
  }
  Error(QlnErr::WriteError, LockFile->MovStream->FileName);
  return 3;
}

void TQlnRelation::WithdrawMove(int32_t EntryAt, bool OpenedBefore, int32_t Records) {
  if (moveBatchAt_ < 0) return;
  if (!OpenedBefore) return DropMoveBatch();
  const int32_t opening[2] = {QlnNet::MovBatchOpen, -1 - Records};
  if (NeutraliseMoves(EntryAt, EntryAt + QlnNet::MovEntrySize) != 0 ||
      LockFile->MovStream->WriteNBytes(moveBatchAt_, sizeof opening, opening, 0) != 0)
    DropMoveBatch();
}

void TQlnRelation::DropMoveBatch() {
  // The moves of deletions undone before they were told go with them: a
  // later batch of this relation must not tell them.
  groupedMoves_.clear();
  if (moveBatchAt_ < 0) return;
  if (NeutraliseMoves(moveBatchAt_, LockFile->MovStream->Size()) != 0) Error(QlnErr::WriteError, LockFile->MovStream->FileName);
  moveBatchAt_ = -1;
}

}  // namespace QlnRelation
