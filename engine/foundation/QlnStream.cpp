/*
 * Moves bytes at given positions between callers and three kinds of storage: a file of a
 * file-system object, a platform file, and a block of memory. In the first, a transfer reopens the
 * file when needed, makes one guarded call and scrambles before or unscrambles after it; a short
 * count goes to ShortTransfer, which decides whether the handle survives. Both file streams share
 * CountedLock, so nested locks touch the file once. Reset or Rewrite has to come first, as they
 * store the name and mode that later opens use. Closing a handle also forgets its locks, so the
 * counts stay true to the handle.
 */
#include "QlnStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Crypt.h"
#include "QlnResult.h"
#include "platform/RtlExceptions.h"
#include "platform/WinErrors.h"

namespace QlnStream {

namespace {

constexpr size_t kMaxName = 255;

std::string CutName(const std::string& name) { return name.substr(0, kMaxName); }

// The answer of a file-system call, or fallback when the call raises: no
// exception leaves a stream operation.
template <class T, class TCall>
T Guarded(T fallback, TCall call) {
  try {
    return call();
  } catch (const std::exception&) {
    // The fallback has to be a value the caller already takes for failure: -1 can never equal a
    // 16-bit byte count, and Error ends a lock attempt instead of repeating it.
    return fallback;
  }
}

// The counted whole-file lock of both file streams. A nested Lock only
// counts; the first one opens the file when needed (open answers whether it
// is open) and then takes the lock, pausing LockFilePause after every Busy
// answer of tryLock, without limit. 1 when held, -6 on failure.
template <class TCount, class TOpen, class TTryLock>
int16_t CountedLock(uint16_t& streamError, TCount& lockCount, TOpen open, TTryLock tryLock) {
  if (lockCount > 0) {
    ++lockCount;
    return 1;
  }
  // open runs first, so that tryLock is not called for a file that could not be opened. On failure
  // lockCount stays 0 and the caller owes no Unlock.
  if (!open() || vlFileSystem::RetryLock(vlFileSystem::LockFilePause, vlFileSystem::UnlimitedTries, tryLock) !=
                     vlFileSystem::TvlLockResult::Locked) {
    streamError = secLock;
    return -secLock;
  }
  lockCount = 1;
  streamError = secNone;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TvlFileSystemStream

TvlFileSystemStream::TvlFileSystemStream(vlFileSystem::TvlFileSystem* fileSystem)
    : FileSystem(fileSystem) {
  rtl::Assert(fileSystem != nullptr, "vlFileSystemStream");
}

TvlFileSystemStream::~TvlFileSystemStream() {
  // Owners close their streams; a stream destroyed open (an owner left by an
  // exception) must not keep the file and its locks.
  CloseHandle();
}

void TvlFileSystemStream::CloseHandle() {
  if (Handle != 0) {
    // The handle is gone either way.
    Guarded(false, [&] {
      FileSystem->CloseFile(Handle);
      return true;
    });
    Handle = 0;
  }
  // Done even when no handle was open: a LockCount left above 0 would make the next Lock only
  // count, without holding anything in the file.
  LockCount = 0;
  ranges_.clear();
}

int16_t TvlFileSystemStream::InternalOpen() {
  CloseHandle();
  int32_t h = Guarded(-1, [&] { return FileSystem->OpenFile(FileName, Mode); });
  // A handle of 0 is refused like a negative one, because Handle uses 0 for a closed file.
  if (h <= 0) return Fail(secOpen);
  Handle = h;
  return Succeed();
}

int16_t TvlFileSystemStream::Reopen() { return Handle == 0 ? InternalOpen() : int16_t{0}; }

int16_t TvlFileSystemStream::Reset(const std::string& name, uint8_t mode) {
  FileName = CutName(name);
  Mode = mode;
  return InternalOpen();
}

int16_t TvlFileSystemStream::Rewrite(const std::string& name, uint8_t mode, TQlnLowFileRights) {
  // Our own handle would make the create fail with a sharing violation.
  CloseHandle();
  FileName = CutName(name);
  Mode = mode;
  bool created = Guarded(false, [&] {
    // The handle from CreateFile is given back at once, and InternalOpen takes a new one with
    // Mode. If that close raises, the creation counts as failed, with code 3.
    int32_t h = FileSystem->CreateFile(FileName);
    if (h > 0) FileSystem->CloseFile(h);
    return h > 0;
  });
  if (!created) return Fail(secWrite);
  return InternalOpen();
}

int16_t TvlFileSystemStream::Close() {
  CloseHandle();
  return Succeed();
}

int16_t TvlFileSystemStream::ShortTransfer(uint16_t code) {
  // The last error has to be read before CloseHandle, which calls the file system again. A range
  // locked by others keeps the handle, and code 9 takes the place of the caller's 2 or 3.
  if (FileSystem->GetLastError() == win::ERROR_LOCK_VIOLATION) return Fail(secLockedByOther);
  if (!HoldsLocks() && !KeepsHandle) CloseHandle();
  return Fail(code);
}

int16_t TvlFileSystemStream::ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) {
  return ReadAt(pos, count, buffer, key, true);
}

int16_t TvlFileSystemStream::WriteNBytes(int32_t pos, uint16_t count, const void* buffer,
                                         int32_t key) {
  return WriteAt(pos, count, buffer, key, true);
}

int16_t TvlFileSystemStream::ReadOwnBytes(int32_t pos, uint16_t count, void* buffer) {
  return ReadAt(pos, count, buffer, 0, false);
}

int16_t TvlFileSystemStream::WriteOwnBytes(int32_t pos, uint16_t count, const void* buffer) {
  return WriteAt(pos, count, buffer, 0, false);
}

int16_t TvlFileSystemStream::ReadAt(int32_t pos, uint16_t count, void* buffer, int32_t key, bool checked) {
  if (Reopen() != 0) return Fail(secRead);
  // Without this a lock violation left from an earlier call would turn a plain short read into
  // code 9.
  FileSystem->SetLastError(0);
  int32_t n = Guarded(-1, [&] {
    return checked ? FileSystem->FileRead(Handle, pos, buffer, count)
                   : FileSystem->FileReadUnchecked(Handle, pos, buffer, count);
  });
  // A partial count is a failure as well: 60 of 100 bytes at the end of the file answers -2, and
  // buffer may already be partly filled. Unscrambling waits until all bytes are there.
  if (n != count) return ShortTransfer(secRead);
  if (key != 0 && count > 0) Crypt::Decrypt(buffer, count, key);
  return Succeed();
}

int16_t TvlFileSystemStream::WriteAt(int32_t pos, uint16_t count, const void* buffer, int32_t key,
                                     bool checked) {
  if (Reopen() != 0) return Fail(secWrite);
  const void* source = buffer;
  if (key != 0 && count > 0) {
    // buffer is the caller's and const, so scrambling works on a copy. The scratch buffer must
    // hold count bytes, up to 65535, and its content matters only until the write below, as other
    // streams use it too.
    uint8_t* scratch = FileSystem->ScratchBuffer();
    std::memcpy(scratch, buffer, count);
    Crypt::Encrypt(scratch, count, key);
    source = scratch;
  }
  FileSystem->SetLastError(0);
  int32_t n = Guarded(-1, [&] {
    return checked ? FileSystem->FileWrite(Handle, pos, source, count)
                   : FileSystem->FileWriteUnchecked(Handle, pos, source, count);
  });
  if (n != count) return ShortTransfer(secWrite);
  return Succeed();
}

int16_t TvlFileSystemStream::TestNBytes(int32_t pos, uint16_t count, const void* buffer) {
  return WriteNBytes(pos, count, buffer, 0);
}

int32_t TvlFileSystemStream::Size() {
  if (Reopen() != 0) return -secOpen;
  int64_t size = Guarded(int64_t{-1}, [&] { return FileSystem->GetFileSize(Handle); });
  if (size < 0) return Fail(secRead);
  Succeed();
  // A size from 2^31 on comes out negative: 3221225472 gives -1073741824. StreamError, set to 0
  // just before, tells it from a failure.
  return static_cast<int32_t>(static_cast<uint32_t>(size));
}

int16_t TvlFileSystemStream::Cut(int32_t pos) {
  if (Reopen() != 0) return Fail(secWrite);
  bool done = Guarded(false, [&] { return FileSystem->SetFileSize(Handle, pos); });
  return done ? Succeed() : Fail(secWrite);
}

int16_t TvlFileSystemStream::Erase() {
  bool done = Guarded(false, [&] { return FileSystem->DeleteFile(FileName); });
  return done ? Succeed() : Fail(secWrite);
}

int16_t TvlFileSystemStream::Lock() {
  // Ranges are half-open: LockRange(0, 10) is kept as [0, 10) and covers byte 0, LockRange(1, 10)
  // as [1, 11) does not, and an empty [0, 0) does not either.
  const bool ownRangeOnByteZero = std::any_of(ranges_.begin(), ranges_.end(), [](const auto& range) {
    return range.first <= 0 && range.second > 0;
  });
  if (LockCount == 0 && ownRangeOnByteZero) return Fail(secLock);
  return CountedLock(StreamError, LockCount, [&] { return Reopen() == 0; },
                     [&] {
    return Guarded(vlFileSystem::TvlLockResult::Error,
                   [&] { return FileSystem->LockFile(Handle, 0, 1, ExclusiveMode()); });
  });
}

void TvlFileSystemStream::Unlock() {
  rtl::Assert(LockCount >= 1, "vlFileSystemStream");
  // Mode is the one Lock used, because Reset and Rewrite drop the lock when they change it. They
  // and Close set the count to 0, so an Unlock after them fails the assertion.
  if (--LockCount == 0)
    Guarded(false, [&] { return FileSystem->UnlockFile(Handle, 0, 1, ExclusiveMode()); });
}

bool TvlFileSystemStream::LockRange(int32_t start, int32_t len, bool exclusive) {
  if (Handle == 0) return false;
  // Added in 64 bits: start 2147483647 with len 1 ends at 2147483648, which 32 bits cannot hold.
  const int64_t stop = int64_t{start} + len;
  bool locked = Guarded(vlFileSystem::TvlLockResult::Error, [&] {
                  return FileSystem->LockFile(Handle, start, stop, exclusive);
                }) == vlFileSystem::TvlLockResult::Locked;
  if (locked) ranges_.emplace_back(start, stop);
  return locked;
}

bool TvlFileSystemStream::UnlockRange(int32_t start, int32_t len, bool exclusive) {
  if (Handle == 0) return false;
  const int64_t stop = int64_t{start} + len;
  bool released = Guarded(false, [&] { return FileSystem->UnlockFile(Handle, start, stop, exclusive); });
  if (released) {
    // Only an exact pair is removed, one entry at a time: a range listed twice stays until its
    // second release.
    auto range = std::find(ranges_.begin(), ranges_.end(), std::make_pair(int64_t{start}, stop));
    if (range != ranges_.end()) ranges_.erase(range);
  }
  return released;
}

// ---------------------------------------------------------------------------
// TQlnOldLowFile

TQlnOldLowFile::~TQlnOldLowFile() { CloseHandle(); }

bool TQlnOldLowFile::CloseHandle() {
  bool closed = !IsOpen || win::FileClose(F.Handle);
  IsOpen = false;
  F.Handle = win::INVALID_HANDLE_VALUE;
  LockCount = 0;
  return closed;
}

// The platform drops a handle's locks with the handle, so a failed transfer may not close the file
// under a held Lock.
void TQlnOldLowFile::CloseUnlessLocked() {
  if (LockCount == 0) CloseHandle();
}

int16_t TQlnOldLowFile::FailPlatform() {
  // Has to follow the failed call directly, before another platform call changes the last error.
  // Results are 16-bit: 0 would read as success and a code above 32767 has no negative
  // counterpart, so both are replaced.
  uint32_t error = win::GetLastError();
  // A failure always records a code, whatever the last error says.
  return Fail(error == 0 || error > 0x7FFF ? uint16_t{win::ERROR_ACCESS_DENIED}
                                           : static_cast<uint16_t>(error));
}

int16_t TQlnOldLowFile::SetAttr(uint32_t attr) {
  uint32_t current = win::GetFileAttributes(F.Name);
  if (current == win::INVALID_FILE_ATTRIBUTES) return FailPlatform();
  if (((current ^ attr) & win::FILE_ATTRIBUTE_READONLY) != 0) {
    uint32_t written = attr | (current & win::FILE_ATTRIBUTE_ARCHIVE);
    if (!win::SetFileAttributes(F.Name, written)) return Fail(secWrite);
  }
  return Succeed();
}

int16_t TQlnOldLowFile::InternalReset() {
  constexpr uint8_t kKeepAttributes = 160;
  if ((Mode & win::fmOpenReadWrite) != 0) {
    int16_t code = SetAttr(0);
    if (code != 0) return code;
  } else if (Mode != kKeepAttributes) {
    SetAttr(0);
  }
  // Only the access and sharing bits are an open mode.
  win::Handle h = win::FileOpen(F.Name, Mode & 0x73u);
  if (h < 0) return FailPlatform();
  F.Handle = h;
  IsOpen = true;
  return Succeed();
}

int16_t TQlnOldLowFile::Reset(const std::string& name, uint8_t mode) {
  CloseHandle();
  rtl::AssignFile(F, name);
  Mode = mode;
  return InternalReset();
}

int16_t TQlnOldLowFile::Rewrite(const std::string& name, uint8_t mode, TQlnLowFileRights) {
  CloseHandle();
  rtl::AssignFile(F, name);
  Mode = mode;
  win::Handle h = win::FileCreate(F.Name);
  if (h < 0) return FailPlatform();
  QlnResult::Discard(win::FileClose(h), "an empty file, opened again at once by the reset");
  return InternalReset();
}

int16_t TQlnOldLowFile::Close() {
  // StreamError is left alone, so the code of a failed transfer that closed the file is still
  // there after Close.
  if (!IsOpen) return 0;
  return CloseHandle() ? Succeed() : FailPlatform();
}

int16_t TQlnOldLowFile::ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) {
  if (StreamError == 0 && IsOpen && win::FileReadAt(F.Handle, pos, buffer, count) == count) {
    if (key != 0 && count > 0) Crypt::Decrypt(buffer, count, key);
    return 0;
  }
  CloseUnlessLocked();
  return Fail(secRead);
}

int16_t TQlnOldLowFile::WriteNBytes(int32_t pos, uint16_t count, const void* buffer, int32_t key) {
  rtl::Assert(key == 0, "QlnStream");
  if (StreamError == 0 && IsOpen && win::FileWriteAt(F.Handle, pos, buffer, count) == count)
    return 0;
  CloseUnlessLocked();
  return Fail(secWrite);
}

int16_t TQlnOldLowFile::TestNBytes(int32_t pos, uint16_t count, const void* buffer) {
  constexpr uint16_t kMaxCompare = 1024;
  if (count > kMaxCompare) return Fail(secWrite);
  // Success of Size also sets StreamError to 0, without which ReadNBytes would refuse after an
  // earlier error.
  int32_t size = Size();
  if (size < 0) return static_cast<int16_t>(size);
  // Only a range wholly inside the file is compared, as a read past the end would fail and close
  // it. With size 100, pos 90 and count 20 the end is 110, so the bytes are written directly.
  if (pos >= 0 && int64_t{size} >= int64_t{pos} + count) {
    uint8_t stored[kMaxCompare];
    int16_t code = ReadNBytes(pos, count, stored, 0);
    if (code != 0) return code;
    if (std::memcmp(stored, buffer, count) == 0) return 0;
  }
  return WriteNBytes(pos, count, buffer, 0);
}

int32_t TQlnOldLowFile::Size() {
  if (!IsOpen) return Fail(secNotOpen);
  int64_t size = win::GetFileSize(F.Handle);
  if (size < 0) return FailPlatform();
  Succeed();
  return static_cast<int32_t>(static_cast<uint32_t>(size));
}

int16_t TQlnOldLowFile::Cut(int32_t pos) {
  if (StreamError != 0) return static_cast<int16_t>(-static_cast<int32_t>(StreamError));
  if (!IsOpen) return Fail(secNotOpen);
  int64_t size = win::GetFileSize(F.Handle);
  if (size < 0) return FailPlatform();
  if (size > pos && !win::SetFileSize(F.Handle, pos)) return FailPlatform();
  return 0;
}

int16_t TQlnOldLowFile::Erase() {
  QlnResult::Discard(Close(), "the file is deleted next, which answers");
  // Windows refuses to delete a read-only file. The outcome is ignored here, because the deletion
  // sets the final code.
  SetAttr(0);
  return win::DeleteFile(F.Name) ? Succeed() : FailPlatform();
}

int16_t TQlnOldLowFile::Lock() {
  // A closed file is not opened again here, so Lock answers -6 for it. Only a lock violation
  // counts as Busy and is retried; another error ends the wait.
  return CountedLock(StreamError, LockCount, [&] { return IsOpen; }, [&] {
    if (win::LockFile(F.Handle, 0, 1)) return vlFileSystem::TvlLockResult::Locked;
    return win::GetLastError() == win::ERROR_LOCK_VIOLATION ? vlFileSystem::TvlLockResult::Busy
                                                            : vlFileSystem::TvlLockResult::Error;
  });
}

namespace {
constexpr char ByteUnlocked[] = "the handle's close releases the byte at the latest";
}  // namespace

void TQlnOldLowFile::Unlock() {
  rtl::Assert(LockCount >= 1, "QlnStream");
  if (--LockCount == 0) QlnResult::Discard(win::UnlockFile(F.Handle, 0, 1), ByteUnlocked);
}

bool TQlnOldLowFile::LockRange(int32_t, int32_t, bool) {
  rtl::Assert(false, "QlnStream");
  return false;
}

bool TQlnOldLowFile::UnlockRange(int32_t, int32_t, bool) {
  rtl::Assert(false, "QlnStream");
  return false;
}

// ---------------------------------------------------------------------------
// TQlnMemoryStream

void TQlnMemoryStream::TFree::operator()(void* p) const { std::free(p); }

int16_t TQlnMemoryStream::Reset(const std::string& name, uint8_t) {
  // The bytes and the name outlive Close and Erase, which only clear isOpen_, so the old content
  // is readable again after this.
  if (name != name_) return Fail(secOpen);
  isOpen_ = true;
  position_ = 0;
  return Succeed();
}

int16_t TQlnMemoryStream::Rewrite(const std::string& name, uint8_t, TQlnLowFileRights) {
  size_ = 0;
  position_ = 0;
  isOpen_ = true;
  name_ = CutName(name);
  return Succeed();
}

int16_t TQlnMemoryStream::Close() {
  isOpen_ = false;
  return 0;
}

int16_t TQlnMemoryStream::Erase() { return Close(); }

int16_t TQlnMemoryStream::ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) {
  if (!isOpen_) return -secRead;
  if (pos < 0 || uint64_t(pos) + count > size_) {
    isOpen_ = false;
    return Fail(secRead);
  }
  if (count > 0) {
    std::memcpy(buffer, data_.get() + pos, count);
    if (key != 0) Crypt::Decrypt(buffer, count, key);
  }
  return Succeed();
}

int16_t TQlnMemoryStream::WriteNBytes(int32_t pos, uint16_t count, const void* buffer,
                                      int32_t key) {
  if (!isOpen_) return -secWrite;
  if (pos < 0) {
    isOpen_ = false;
    return Fail(secWrite);
  }
  uint32_t end = static_cast<uint32_t>(pos) + count;
  if (end > size_) {
    // If realloc fails, the old block is still valid and owned by data_. If it succeeds, the old
    // pointer is dead, so data_ has to release it before reset; otherwise it would be freed a
    // second time.
    void* grown = std::realloc(data_.get(), end);
    if (grown == nullptr) {
      isOpen_ = false;
      return Fail(secOutOfMemory);
    }
    (void)data_.release();
    data_.reset(static_cast<uint8_t*>(grown));
    // With size_ 100, pos 120 and count 10, bytes 100 to 119 are cleared. This needs the old
    // size_, so size_ is set afterwards.
    if (static_cast<uint32_t>(pos) > size_) std::memset(data_.get() + size_, 0, pos - size_);
    size_ = end;
  }
  if (count > 0) {
    std::memcpy(data_.get() + pos, buffer, count);
    if (key != 0) Crypt::Encrypt(data_.get() + pos, count, key);
  }
  position_ = end;
  return Succeed();
}

int16_t TQlnMemoryStream::TestNBytes(int32_t pos, uint16_t count, const void* buffer) {
  return WriteNBytes(pos, count, buffer, 0);
}

int16_t TQlnMemoryStream::Cut(int32_t pos) {
  // pos equal to the size is refused too: with 100 bytes, 99 works and 100 answers -3. The block
  // itself is not made smaller.
  if (pos < 0 || static_cast<uint32_t>(pos) >= size_) return Fail(secWrite);
  size_ = static_cast<uint32_t>(pos);
  return Succeed();
}

}  // namespace QlnStream
