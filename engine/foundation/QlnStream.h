// Engine streams: record-level file access with 16-bit result codes.
//
// The engine reads and writes its files (table data, indexes, lock files,
// memos and blobs, full-text lists, dBase files) through streams that address
// a file by byte position, move at most 65535 bytes per call, answer with
// result codes instead of exceptions, can lock the file or a byte range for
// multi-user work, and can scramble the bytes of a call with a 32-bit key.
//
// Implementations:
// - TvlFileSystemStream: a file of a vlFileSystem::TvlFileSystem (directory
//   or container); TQlnLowFile is the engine's usual class for data, index,
//   lock and full-text list files; memo and blob files use
//   TvlFileSystemStream itself.
// - TQlnOldLowFile: a platform file of its own, outside the session's file
//   systems (dBase import and export).
// - TQlnMemoryStream: a file in memory.
//
// Result codes: every operation that answers a code answers 0 or the negated
// code and keeps the positive code in StreamError:
//   1 opening the file failed
//   2 a read failed or returned fewer bytes than asked
//   3 a write failed or returned fewer bytes; creating, cutting or erasing
//     the file failed; a count that is too large
//   6 taking the lock failed (the file system answered with an error)
//   9 a read or write met a byte range locked by another handle or process
//  99 out of memory (TQlnMemoryStream)
// TQlnOldLowFile answers the platform's error number (win::GetLastError)
// for opening, cutting, erasing, sizing and closing; see there.
//
// Keys: a non-zero key scrambles the bytes of a write and unscrambles those
// of a read (Crypt). The key is an obfuscation key, not an encryption key:
// see Crypt.h. Key 0 means no scrambling.
//
// No stream operation raises for a missing, unreadable, locked or full file.
// Contract violations (documented per operation) raise rtl::EAssertionFailed.
//
// Thread rules: a stream belongs to one object and one thread at a time.
// Streams of one file system share its scratch buffer, each within one call.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vlFileSystem.h"
#include "platform/RtlFiles.h"
#include "platform/WinFiles.h"

namespace QlnStream {

// Codes kept in StreamError (see above).
enum : uint16_t {
  secNone = 0,
  secOpen = 1,
  secRead = 2,
  secWrite = 3,
  secLock = 6,
  secLockedByOther = 9,
  secOutOfMemory = 99,
  // TQlnOldLowFile: the run-time library's "file not open".
  secNotOpen = 103,
};

// Access rights for a new file; every implementation ignores them.
enum TQlnLowFileRight : uint8_t {
  lfrReadUser,
  lfrWriteUser,
  lfrReadGroup,
  lfrWriteGroup,
  lfrReadOthers,
  lfrWriteOthers,
};

class TQlnLowFileRights {
 public:
  constexpr TQlnLowFileRights() = default;
  constexpr TQlnLowFileRights(std::initializer_list<TQlnLowFileRight> rights) {
    for (TQlnLowFileRight r : rights) bits_ = static_cast<uint8_t>(bits_ | (1u << r));
  }
  constexpr bool Contains(TQlnLowFileRight r) const { return (bits_ >> r) & 1u; }

 private:
  uint8_t bits_ = 0;
};

// The abstract engine stream. Pos is a signed 32-bit byte position from the
// start of the file, Count an unsigned 16-bit byte count.
class TQlnStream {
 public:
  virtual ~TQlnStream() = default;

  // Positive code of the last failure, 0 when none.
  uint16_t StreamError = 0;

  // 0: opens an existing file with the open mode (win::fmOpen*/fmShare*).
  virtual int16_t Reset(const std::string& name, uint8_t mode) = 0;
  // 1: creates the file empty (replacing an existing one) and opens it.
  virtual int16_t Rewrite(const std::string& name, uint8_t mode, TQlnLowFileRights rights) = 0;
  // 2
  [[nodiscard]] virtual int16_t Close() = 0;
  // 3: reads exactly count bytes at pos, then unscrambles them with a
  // non-zero key.
  virtual int16_t ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) = 0;
  // 4: writes exactly count bytes at pos, scrambled with a non-zero key;
  // buffer itself is never changed.
  virtual int16_t WriteNBytes(int32_t pos, uint16_t count, const void* buffer, int32_t key) = 0;
  // 5: writes the bytes at pos unscrambled.
  virtual int16_t TestNBytes(int32_t pos, uint16_t count, const void* buffer) = 0;
  // 6: the file size, or a negated code.
  virtual int32_t Size() = 0;
  // 7: sets the end of the file to pos.
  virtual int16_t Cut(int32_t pos) = 0;
  // 8: deletes the file.
  virtual int16_t Erase() = 0;
  // 9: counted lock of byte 0 of the file, waiting while another handle or
  // process holds it: 1 when held, -6 when taking it failed; never 0.
  virtual int16_t Lock() = 0;
  // 10: counted release of Lock; Unlock without Lock is an assertion failure.
  virtual void Unlock() = 0;
  // 11: locks len bytes from start at once, without waiting.
  virtual bool LockRange(int32_t start, int32_t len, bool exclusive) = 0;
  // 12: releases such a range.
  virtual bool UnlockRange(int32_t start, int32_t len, bool exclusive) = 0;

 protected:
  int16_t Fail(uint16_t code) {
    StreamError = code;
    return static_cast<int16_t>(-static_cast<int32_t>(code));
  }
  int16_t Succeed() {
    StreamError = secNone;
    return 0;
  }
};

// A file of a TvlFileSystem.
//
// A stream is closed after creation, open after a successful Reset or
// Rewrite, and closed by Close. A failed read or write (other than a lock
// violation) closes the file and the next ReadNBytes, WriteNBytes, Size,
// Cut or Lock opens it again with the stored name and mode - except while the
// stream holds a lock (Lock or LockRange): then the handle stays open, since
// closing it would drop the locks that other sessions rely on to see this
// one alive, or while KeepsHandle is set: then too the failure is reported
// all the same.
//
// Lock waits while the file system answers Busy: 200 ms plus a random 0 to
// 199 ms between attempts (win::Sleep, win::Random), without limit; an Error
// answer gives -6 at once, and so does a Lock while this stream's own
// LockRange holds byte 0 (the file system would answer Busy to it for ever).
// Close releases every lock of the handle and forgets them all.
//
// A stream should be closed before it is destroyed; the destructor closes a
// handle that is still open.
class TvlFileSystemStream : public TQlnStream {
 public:
  // fileSystem: not owned, required (assertion); it must outlive the stream.
  explicit TvlFileSystemStream(vlFileSystem::TvlFileSystem* fileSystem);
  ~TvlFileSystemStream() override;
  TvlFileSystemStream(const TvlFileSystemStream&) = delete;
  TvlFileSystemStream& operator=(const TvlFileSystemStream&) = delete;

  // Read-only for callers.
  vlFileSystem::TvlFileSystem* FileSystem;
  int32_t Handle = 0;    // 0 while the file is not open
  std::string FileName;  // at most 255 characters
  uint8_t Mode = 0;      // open mode
  int32_t LockCount = 0; // nesting depth of Lock
  // Set by the owner of a file that other sessions delete or replace once
  // no session has it open (a lock file's record-move file): a failed
  // transfer leaves the handle open, so that the file stays this one's.
  bool KeepsHandle = false;

  int16_t Reset(const std::string& name, uint8_t mode) override;
  // Creating fails with 3, reopening with mode with 1.
  int16_t Rewrite(const std::string& name, uint8_t mode, TQlnLowFileRights rights) override;
  [[nodiscard]] int16_t Close() override;
  int16_t ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) override;
  // With a key the bytes are scrambled in the file system's scratch buffer.
  int16_t WriteNBytes(int32_t pos, uint16_t count, const void* buffer, int32_t key) override;
  int16_t TestNBytes(int32_t pos, uint16_t count, const void* buffer) override;
  // The low 32 bits of the size; -1 when the file cannot be opened, -2 when
  // the file system cannot tell the size.
  int32_t Size() override;
  int16_t Cut(int32_t pos) override;
  // Deletes FileName through the file system without closing the stream.
  int16_t Erase() override;
  // Exclusive when Mode opens for writing (low two bits not 0).
  int16_t Lock() override;
  void Unlock() override;
  // Does not reopen a closed stream (false then).
  bool LockRange(int32_t start, int32_t len, bool exclusive) override;
  bool UnlockRange(int32_t start, int32_t len, bool exclusive) override;

  // Opens the file again when an error closed it: 0 or -1.
  int16_t Reopen();

  // ReadNBytes and WriteNBytes without a key and without the file system's
  // test for other handles' locks (FileReadUnchecked): only for bytes that
  // this stream's own locks keep every other handle from locking.
  [[nodiscard]] int16_t ReadOwnBytes(int32_t pos, uint16_t count, void* buffer);
  [[nodiscard]] int16_t WriteOwnBytes(int32_t pos, uint16_t count, const void* buffer);

 private:
  int16_t ReadAt(int32_t pos, uint16_t count, void* buffer, int32_t key, bool checked);
  int16_t WriteAt(int32_t pos, uint16_t count, const void* buffer, int32_t key, bool checked);
  int16_t InternalOpen();
  void CloseHandle();
  int16_t ShortTransfer(uint16_t code);
  bool HoldsLocks() const { return LockCount > 0 || !ranges_.empty(); }
  bool ExclusiveMode() const { return (Mode & 3) != 0; }

  // Ranges [start, stop) taken by LockRange and not released.
  std::vector<std::pair<int64_t, int64_t>> ranges_;
};

// The engine's usual stream class.
class TQlnLowFile : public TvlFileSystemStream {
 public:
  using TvlFileSystemStream::TvlFileSystemStream;
};

// A platform file of its own (the run-time library's file record F, used
// through the win::File* functions), outside any file system.
//
// Opening (Reset, Rewrite) first clears the file's read-only attribute:
// with a mode that opens for reading and writing a failure to do so is
// final; mode 160 leaves the attributes alone; other modes ignore a failure.
// Reset, Rewrite, Erase, Size and the Close of an open file answer the
// negated platform error number (win::GetLastError; secNotOpen when the file
// is not open) and record their outcome in StreamError. Reads answer -2,
// writes -3. A recorded error sticks: while StreamError is not 0 reads answer
// -2 and writes -3 without touching the file, and Cut answers the recorded
// code, until a Reset, Rewrite, Erase, Size or Close succeeds. A failed read
// or write closes the file unless it holds the Lock.
//
// Scrambled writes, LockRange and UnlockRange are not supported (assertion).
// The destructor closes a file that is still open.
class TQlnOldLowFile : public TQlnStream {
 public:
  TQlnOldLowFile() = default;
  ~TQlnOldLowFile() override;
  TQlnOldLowFile(const TQlnOldLowFile&) = delete;
  TQlnOldLowFile& operator=(const TQlnOldLowFile&) = delete;

  // Read-only for callers.
  int16_t LockCount = 0;
  bool IsOpen = false;
  uint8_t Mode = 0;
  rtl::FileRec F;  // the platform file: its name and, while open, its handle

  // Makes the read-only attribute follow attr (only that bit of attr
  // counts): 0 or the negated platform error; a failed write records 3.
  int16_t SetAttr(uint32_t attr);

  int16_t Reset(const std::string& name, uint8_t mode) override;
  int16_t Rewrite(const std::string& name, uint8_t mode, TQlnLowFileRights rights) override;
  [[nodiscard]] int16_t Close() override;
  int16_t ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) override;
  // key must be 0 (assertion).
  int16_t WriteNBytes(int32_t pos, uint16_t count, const void* buffer, int32_t key) override;
  // count at most 1024 (else -3); writes only when the file does not hold
  // exactly these bytes at pos already.
  int16_t TestNBytes(int32_t pos, uint16_t count, const void* buffer) override;
  int32_t Size() override;
  // Cuts only a file longer than pos.
  int16_t Cut(int32_t pos) override;
  // Closes the file, clears its read-only attribute and deletes it.
  int16_t Erase() override;
  // As TvlFileSystemStream, on byte 0 of the platform file, always exclusive.
  int16_t Lock() override;
  void Unlock() override;
  bool LockRange(int32_t start, int32_t len, bool exclusive) override;
  bool UnlockRange(int32_t start, int32_t len, bool exclusive) override;

 private:
  int16_t InternalReset();
  int16_t FailPlatform();
  // False when the platform reported a failure of the close.
  bool CloseHandle();
  void CloseUnlessLocked();
};

// A file in memory. Rewrite empties it (keeping its memory) and names it;
// Reset opens it again only under the same name (else -1); Close and Erase
// only mark it closed. A closed stream answers reads with -2 and writes with
// -3 without recording anything; a failed read or write closes the stream
// and keeps its code. Writes grow the block to exactly the end of the write
// (a gap before pos is zero-filled); failure to grow gives -99. Lock and
// LockRange always succeed.
class TQlnMemoryStream : public TQlnStream {
 public:
  TQlnMemoryStream() = default;
  TQlnMemoryStream(const TQlnMemoryStream&) = delete;
  TQlnMemoryStream& operator=(const TQlnMemoryStream&) = delete;

  int16_t Reset(const std::string& name, uint8_t mode) override;
  int16_t Rewrite(const std::string& name, uint8_t mode, TQlnLowFileRights rights) override;
  [[nodiscard]] int16_t Close() override;
  int16_t ReadNBytes(int32_t pos, uint16_t count, void* buffer, int32_t key) override;
  int16_t WriteNBytes(int32_t pos, uint16_t count, const void* buffer, int32_t key) override;
  int16_t TestNBytes(int32_t pos, uint16_t count, const void* buffer) override;
  int32_t Size() override { return static_cast<int32_t>(size_); }
  // pos must lie below Size (else -3).
  int16_t Cut(int32_t pos) override;
  int16_t Erase() override;
  int16_t Lock() override { return 1; }
  void Unlock() override {}
  bool LockRange(int32_t, int32_t, bool) override { return true; }
  bool UnlockRange(int32_t, int32_t, bool) override { return true; }

  // End of the last write.
  uint32_t Position() const { return position_; }
  bool IsOpen() const { return isOpen_; }
  const std::string& Name() const { return name_; }

 private:
  struct TFree {
    void operator()(void* p) const;
  };
  std::unique_ptr<uint8_t, TFree> data_;
  uint32_t position_ = 0;
  uint32_t size_ = 0;
  bool isOpen_ = false;
  std::string name_;
};

}  // namespace QlnStream
