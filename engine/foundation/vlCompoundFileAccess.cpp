// The container: read and write access, locks, commits and the page cache.
#include "foundation/vlCompoundFile.h"

#include <cstring>

#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFileInternal.h"
#include "platform/ScopeExit.h"

namespace vlCompoundFile {

using namespace Internal;

// --- access and locks ------------------------------------------------------------

bool TvlCompoundFile::TakePendingFailure() {
  if (pendingFailure_ == 0) return false;
  lastError_ = pendingFailure_;
  pendingFailure_ = 0;
  pendingMessage_.clear();
  return true;
}

bool TvlCompoundFile::BeginRead() {
  rtl::Assert(readCount_ >= 0, Unit);
  Acquire();
  if (TakePendingFailure()) {
    Release();
    return false;
  }
  if (physicalLock_ != pltNone) {
    ++readCount_;
    return true;
  }
  if (!Lock(false)) {
    Release();
    return false;
  }
  physicalLock_ = pltRead;
  ++readCount_;
  try {
    DoUpdate();
  } catch (...) {
    --readCount_;
    if (readCount_ == 0 && writeCount_ == 0) {
      Unlock(false);
      physicalLock_ = pltNone;
    }
    Release();
    throw;
  }
  return true;
}

bool TvlCompoundFile::BeginWrite() {
  rtl::Assert(writeCount_ >= 0, Unit);
  Acquire();
  if (TakePendingFailure()) {
    Release();
    return false;
  }
  if (readOnly_) {
    lastError_ = win::ERROR_ACCESS_DENIED;
    Release();
    return false;
  }
  if (physicalLock_ == pltWrite) {
    ++writeCount_;
    return true;
  }
  if (physicalLock_ == pltRead) {
    Unlock(false);
    physicalLock_ = pltNone;
  }
  bool locked = Lock(true);
  const bool mayBeLeft = locked && JournalMayBeLeft();
  if (mayBeLeft && !RecoverJournal()) {
    int32_t error = lastError_;
    Unlock(true);
    lastError_ = error;
    locked = false;
  }
  if (!locked) {
    // A read of this process that is under way keeps its protection.
    int32_t error = lastError_;
    if (readCount_ > 0 && Lock(false)) {
      physicalLock_ = pltRead;
      try {
        DoUpdate();
      } catch (...) {
        // Reported by the failure below; the next Begin reads anew.
        cacheStale_ = true;
      }
    }
    lastError_ = error;
    Release();
    return false;
  }
  physicalLock_ = pltWrite;
  ++writeCount_;
  try {
    // The counter on disk as this process left it: the cache is valid.
    if (mayBeLeft) DoUpdate();
    else freeListChecked_ = false;
    // The journal must know the length to cut the file back to; without it
    // a crash in this write access could not be undone, so there is none.
    if (KnownFileLength() < 0)
      throw EvlCompoundFileError(win::ERROR_READ_FAULT, "Cannot read compound file %s.", {fileName_});
    BeginJournal();
    SaveBeforeChange(*fatFile_->FindSlot(0));
    SetChangeCounter(static_cast<int32_t>(static_cast<uint32_t>(GetChangeCounter()) + 1), true);
  } catch (...) {
    --writeCount_;
    if (writeCount_ == 0) {
      Unlock(true);
      physicalLock_ = pltNone;
      if (readCount_ > 0 && Lock(false)) physicalLock_ = pltRead;
      cacheStale_ = true;
    }
    Release();
    throw;
  }
  return true;
}

void TvlCompoundFile::EndRead() {
  if (readCount_ < 1) throw EvlCompoundFileError(0, "EndRead without BeginRead called.");
  --readCount_;
  Release();
}

void TvlCompoundFile::EndWrite() {
  if (writeCount_ < 1) throw EvlCompoundFileError(0, "EndWrite without BeginWrite called.");
  --writeCount_;
  if (writeCount_ == 0 && OnWriteAccessEnd) OnWriteAccessEnd();
  Release();
}

bool TvlCompoundFile::Lock(bool forWrite) {
  rtl::Assert(physicalLock_ == pltNone, Unit);
  if (exclusive_) return true;
  using vlFileSystem::TvlLockResult;
  auto refused = [] {
    return win::GetLastError() == win::ERROR_LOCK_VIOLATION ? TvlLockResult::Busy : TvlLockResult::Error;
  };
  // A reader tries the byte it had last, then the others from byte 0 on.
  auto tryLock = [&]() -> TvlLockResult {
    if (forWrite) return win::LockFile(handle_, 0, LockByteCount) ? TvlLockResult::Locked : refused();
    for (int32_t i = -1; i < LockByteCount; ++i) {
      if (i == lastReadByte_) continue;
      const int32_t byte = i < 0 ? lastReadByte_ : i;
      if (win::LockFile(handle_, static_cast<uint64_t>(byte), 1)) {
        lastReadByte_ = byte;
        return TvlLockResult::Locked;
      }
      if (refused() == TvlLockResult::Error) return TvlLockResult::Error;
    }
    return TvlLockResult::Busy;
  };
  // Other processes hold the container for as long as they write and
  // commit: rounds of retries until LockWait has passed.
  const uint32_t start = win::GetTickCount();
  for (;;) {
    switch (vlFileSystem::RetryLock(vlFileSystem::ContainerLockPause, MaxLockTries + 1, tryLock)) {
      case TvlLockResult::Locked:
        return true;
      case TvlLockResult::Busy:
        if (win::GetTickCount() - start < LockWait) continue;
        return Fail(win::ERROR_SHARING_VIOLATION);
      case TvlLockResult::Error:
        break;
    }
    return Fail(ErrorOtherLockFailure);
  }
}

void TvlCompoundFile::Unlock(bool forWrite) {
  if (exclusive_) return;
  // A lock of this handle goes with it at the latest; a peer meets it as busy
  // until then.
  if (forWrite) QlnResult::Discard(win::UnlockFile(handle_, 0, LockByteCount), "the handle's close releases it");
  else QlnResult::Discard(win::UnlockFile(handle_, static_cast<uint64_t>(lastReadByte_), 1), "the handle's close releases it");
}

void TvlCompoundFile::DoCommit() {
  if (physicalLock_ == pltWrite && writeCount_ == 0) {
    writeCount_ = 1;
    const rtl::TScopeExit reset([&] { writeCount_ = 0; });
    DoEndWrite();
  } else if (physicalLock_ == pltRead && writeCount_ == 0 && readCount_ == 0) {
    readCount_ = 1;
    DoEndRead();
    readCount_ = 0;
  }
}

bool TvlCompoundFile::CommitNow() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (writeCount_ != 0) return true;
  // A write access undone since the last commit (a call that failed, a
  // pass of the commit thread) was not committed either.
  const bool undone = TakePendingFailure();
  if (physicalLock_ == pltWrite) CommitStep();
  const bool failed = TakePendingFailure();
  return !undone && !failed;
}

void TvlCompoundFile::HoldCommits() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  ++commitHolds_;
}

void TvlCompoundFile::ReleaseCommits() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (commitHolds_ > 0) --commitHolds_;
}

int32_t TvlCompoundFile::CachedPageCount() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  int32_t count = 0;
  for (const auto& file : openFiles_)
    if (file) count += file->CachedSlotCount();
  return count;
}

void TvlCompoundFile::CommitPass() {
  // A write access made of several calls commits as a whole: a pass
  // between two of them would leave its first part behind a failure of
  // the next.
  if (commitHolds_ > 0 && physicalLock_ == pltWrite) return;
  CommitStep();
}

void TvlCompoundFile::CommitStep() {
  try {
    DoCommit();
  } catch (const EvlCompoundFileError& e) {
    AbandonCache(e, e.Code() != 0 ? e.Code() : static_cast<int32_t>(win::ERROR_WRITE_FAULT));
  } catch (const std::exception& e) {
    AbandonCache(e, win::ERROR_WRITE_FAULT);
  } catch (...) {
    AbandonCache(rtl::Exception("Fatal compound file error: Cannot commit page"), win::ERROR_WRITE_FAULT);
  }
}

void TvlCompoundFile::AbandonCache(const std::exception& cause) {
  auto* failure = dynamic_cast<const EvlCompoundFileError*>(&cause);
  AbandonCache(cause, failure != nullptr && failure->Code() != 0 ? failure->Code()
                                                               : static_cast<int32_t>(win::ERROR_WRITE_FAULT));
}

void TvlCompoundFile::AbandonCache(const std::exception& cause, int32_t code) {
  // The write access is undone as a whole; a journal that cannot be rolled
  // back stays for the next writer, and no page is written until then.
  pendingCount_ = 0;
  ForgetDeferredPages();
  page0Out_ = false;
  // The roll-back puts the retired pages back into their chains.
  retiredFirst_ = retiredLast_ = -1;
  fileLength_ = -1;
  if (physicalLock_ == pltWrite) {
    ++undoneWrites_;
    journal_.RollBackOwn(handle_);
  }
  for (auto& file : openFiles_)
    if (file) file->AbandonBuffers();
  if (readCount_ == 0 && writeCount_ == 0) {
    if (physicalLock_ != pltNone) Unlock(physicalLock_ == pltWrite);
    physicalLock_ = pltNone;
    cacheStale_ = true;
  } else {
    // An access of this process goes on under the lock it holds: it
    // continues from what the disk holds.
    try {
      fatFile_->LoadLockedPage0();
      rootDirectory_->size_ = GetRootDirSize();
      // The rolled-back page 0 holds the counter from before this access.
      if (physicalLock_ == pltWrite)
        SetChangeCounter(static_cast<int32_t>(static_cast<uint32_t>(GetChangeCounter()) + 1), true);
    } catch (...) {
      cacheStale_ = true;
    }
  }
  pendingFailure_ = code;
  pendingMessage_ = cause.what();
}

void TvlCompoundFile::DoEndWrite() {
  rtl::Assert(physicalLock_ == pltWrite && writeCount_ == 1, Unit);
  DoFlush();
  // The commit: once the journal's header is zeroed the changes stand.
  if (!journal_.Finish()) throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
  TrimFile();
  Unlock(true);
  physicalLock_ = pltNone;
  if (readCount_ > 0) {
    if (!Lock(false)) throw EvlCompoundFileError(0, "Could not downgrade compound file locking");
    physicalLock_ = pltRead;
    DoUpdate();
  }
}

void TvlCompoundFile::DoEndRead() {
  rtl::Assert(physicalLock_ == pltRead && readCount_ == 1 && writeCount_ == 0, Unit);
  Unlock(false);
  physicalLock_ = pltNone;
}

void TvlCompoundFile::DoFlush() {
  // The pages go out at the end, after all their journal records in one
  // transfer, unless a read needs them earlier.
  deferring_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{deferring_};
  // Files first, then the root directory, the FAT last. Writing a file's
  // entry changes its directory, which may lie at any position: repeat
  // until no file below the root holds a modified page.
  size_t count = openFiles_.size();
  for (size_t pass = 0; pass <= count; ++pass) {
    bool dirty = false;
    for (size_t i = count; i-- > 2;) {
      TvlVirtualFile* file = openFiles_[i].get();
      if (file != nullptr && (pass == 0 || file->HasDirtySlots())) file->Flush();
    }
    for (size_t i = 2; i < count && !dirty; ++i) dirty = openFiles_[i] && openFiles_[i]->HasDirtySlots();
    if (!dirty) break;
  }
  ReleaseRetiredPages();
  rootDirectory_->Flush();
  fatFile_->Flush();
  WriteDeferredPages();
  WritePendingPages();
}

void TvlCompoundFile::DoUpdate() {
  freeListChecked_ = false;
  // The counter on disk as this process left it: nothing changed.
  if (!JournalMayBeLeft()) return;
  // Under a read lock a journal without writer stands in for the pages it
  // holds; under the write lock it was rolled back already.
  if (physicalLock_ != pltRead) overlay_.reset();
  else if (JournalMayBeLeft()) RefreshOverlay();
  CheckIntact(!overlay_ || overlay_->PageSize == pageSize_);
  int32_t onDisk = 0;
  bool read = ReadRaw(OffChangeCounter, &onDisk, 4) == 4;
  CheckIntact(read);
  if (cacheStale_ || onDisk != GetChangeCounter()) {
    // Page 0 now holds what the disk holds, counter included: a header found
    // damaged must be read again next time, whatever the counter says.
    cacheStale_ = true;
    DiscardBuffers();
    cacheStale_ = false;
    SetChangeCounter(onDisk, false);
  }
}

void TvlCompoundFile::DiscardBuffers() {
  fileLength_ = -1;
  for (auto& file : openFiles_)
    if (file) file->DiscardBuffers();
  fatFile_->LoadLockedPage0();
  TvlCompoundFileHeader header;
  std::memcpy(&header, fatFile_->FindSlot(0)->Data.get(), sizeof header);
  CheckIntact(header.Signature == CompoundFileSignature && header.PageSize == static_cast<uint32_t>(pageSize_) &&
              HeaderIsSound(header) && (checking_ || FileHoldsPages(header.PageCount)));
  rootDirectory_->size_ = header.RootDirSize;
}

}  // namespace vlCompoundFile
