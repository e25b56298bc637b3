// The relation: table locking through the base relation's lock file.
#include "tables/QlnRelation.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tables/Qln00.h"

namespace QlnRelation {

using namespace QlnDataFile;

// ---------------------------------------------------------------------------
// Table locking

int16_t TQlnRelation::WaitRead() { return LockFile ? LockFile->WaitRead() : 0; }
int16_t TQlnRelation::WaitWrite() {
  const int16_t r = LockFile ? LockFile->WaitWrite() : 0;
  if (r == 0) CountWriteAccess();
  return r;
}

int16_t TQlnRelation::EndGathering() {
  if (!gathering_) return 0;
  gathering_ = false;
  return DataFile->StopGathering();
}

void TQlnRelation::CountWriteAccess() {
  if (writeDepth_++ > 0 || gathering_) return;
  // The journal entries that undo the records go out before them.
  gathering_ = true;
  DataFile->StartGathering([this] { return JournalOwner()->WriteJournalBatch(); });
}
int16_t TQlnRelation::EndRead() { return LockFile ? LockFile->EndRead() : 0; }

int16_t TQlnRelation::EndWrite() {
  // The record count that appends inside the access kept back goes out
  // while the lock is still held.
  if (writeDepth_ > 0) --writeDepth_;
  int16_t settled = 0;
  if (writeDepth_ == 0) {
    groupDeletions_ = false;
    // The keys of the records the access replaced (or whose deletions it
    // grouped) reach their files before the journal that would undo them
    // goes.
    settled = SettleReplacements();
    const int16_t counted = DataFile->PutPendingFileSize();
    // The records gathered in the access reach the file before the journal
    // that would undo them goes, and before the container commits.
    const int16_t gathered = EndGathering();
    if (gathered != 0) {
      Error(3, DataFile->GetFileName());
      if (settled == 0) settled = gathered;
    }
    JournalOwner()->EndDeletionJournal(counted == 0 && gathered == 0);
    // Another process reads the indexes from their files: the pages
    // changed in this access go out before the lock does (they stay
    // cached).
    if (LockFile && LockFile->NetMode) WriteChangedIndexes();
  }
  // Another process must never adopt a stale record count: the count goes
  // to the lock file before the lock does. No other process reads it while
  // this access lasts, so nested accesses leave it to the outermost one.
  if (writeDepth_ == 0 && LockFile && flushPending_ && LockFile->NetMode) FlushNet();
  // What the outermost write access changed is committed before the caller
  // hears of it (a container otherwise keeps it, and its lock, until its
  // commit thread's next pass), so a process killed afterwards loses
  // nothing acknowledged; and before the table's lock goes, so the next
  // writer finds the container free. Nested accesses, also those of views
  // on this table, leave it to the outermost one.
  const bool nested = writeDepth_ > 0 || (LockFile && LockFile->NetMode && LockFile->WriteCount > 1);
  vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;
  const bool committed = nested || fs == nullptr || fs->CommitNow();
  if (!committed) {
    // The access was undone: what this process holds of the table is read
    // anew from what the file system holds.
    Error(3, DataFile->GetFileName());
    DataFile->DoGetFileSize();
    UpdateFile(LockFile ? LockFile->LastUpdateCounter : 0, DataFile->RecCount, static_cast<uint16_t>(IndexCount));
    if (LockFile && LockFile->NetMode) FlushNet();
  }
  const int16_t r = LockFile ? LockFile->EndWrite() : 0;
  if (r != 0 && LockFile->NetStream) Error(r, LockFile->NetStream->FileName);
  return committed && settled == 0 ? r : int16_t{3};
}

bool TQlnRelation::WriteChangedIndexes() {
  bool written = true;
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    const Qln00::TIndexFile* file = IndexAt(slot);
    if (file == nullptr || !file->IsOpen || !file->BTree || !file->BTree->PagesChanged() || FlushInd(slot) == 0) continue;
    if (written) Error(3, file->Name);
    written = false;
  }
  return written;
}

bool TQlnRelation::CheckRead() { return LockFile && LockFile->CheckRead(); }
bool TQlnRelation::CheckWrite() { return CountWrite(LockFile && LockFile->CheckWrite()); }
bool TQlnRelation::Check1Write() { return CountWrite(LockFile && LockFile->Check1Write()); }

bool TQlnRelation::CountWrite(bool Taken) {
  if (Taken) CountWriteAccess();
  return Taken;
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
  int32_t counter = 0, records = 0;
  uint16_t indexes = 0;
  if (!MustUpdate(counter, records, indexes)) return 0;
  UpdateFile(counter, records, indexes);
  return 1;
}

void TQlnRelation::UpdateFile(int32_t UpdateCounter, int32_t RecordCount, uint16_t Count) {
  bool& busy = Services->InUpdateFile[RltnIdx];
  if (busy) return;
  busy = true;
  ForgetIDInfos();
  DataFile->ClrCache();
  ReleasePageCaches();
  DataFile->RecCount = RecordCount;
  if (DataFile->HasAutoInc) DataFile->DoGetRecordId(DataFile->NextAutoNumber);
  if (Count != IndexCount && WaitRead() == 0) {
    // The names are cleared and read again, so that an index another
    // process created is picked up; unsafe names leave the old list.
    const std::vector<std::string> oldNames = DataFile->IndexNames;
    if (DataFile->ReadIndNames(IndexCount) != 0 || !TakeIndexNames()) DataFile->IndexNames = oldNames;
    else
      OpenAllIndexFiles(0);
    EndRead();
  }
  UpdateIndex();
  LockFile->LastUpdateCounter = UpdateCounter;
  bool reread = false;
  if (LockFile->NetMode && LockFile->MovStream) {
    const int32_t size = LockFile->MovStream->Size();
    uint8_t entry[8];
    while (size >= 0 && LockFile->MovPosition + 8 <= size &&
           LockFile->MovStream->ReadNBytes(LockFile->MovPosition, 8, entry, 0) == 0) {
      int32_t deleted, moved;
      std::memcpy(&deleted, entry, 4);
      std::memcpy(&moved, entry + 4, 4);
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
      if (ReplaceMarks) ReplaceMarks(GetRltnHdl(), deleted, moved);
      QlnMarks::DeleteMark(Marks, deleted);
      QlnMarks::ReplaceMark(Marks, moved, deleted);
      LockFile->MovPosition += 8;
    }
  }
  if (reread && DataFile->CurRecNo >= 1 && DataFile->CurRecNo <= DataFile->RecCount)
    DataFile->ReadRec(DataFile->CurRecNo);
  if (SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, 0);
  busy = false;
}

}  // namespace QlnRelation
