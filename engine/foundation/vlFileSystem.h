// The abstract file system every engine file goes through, and its
// implementation on the operating system's files.
//
// A database lives either in an operating-system directory
// (TvlOSFileSystem) or inside one container file (TvlCompoundFile, unit
// vlCompoundFile). Both answer the 25 virtual operations below; where the
// container answers differently, the operation says so.
//
// Contract common to all implementations:
// - Names are Windows-1252 engine paths; "\" and "/" both separate.
// - Handles are 32-bit; a negative handle means failure, the cause is in
//   GetLastError (Windows numbering: 2, 3, 5, 6, 32 sharing violation,
//   33 lock violation, 123, 183, ...).
// - Open modes are the platform's open-mode word (win::fmOpen*/fmShare*).
// - FileRead answers the bytes read, 0 when Pos cannot be reached (at or
//   beyond the end), negative on a read error; FileWrite answers the bytes
//   written and extends the file when Pos lies beyond its end.
// - GetFileSize answers the size, or -1 on failure; SetFileSize answers
//   true, or false on failure. The cause is in GetLastError: 6 for a bad
//   handle, 131 for a negative size, 112 when the size cannot be reached,
//   the file system's own error otherwise. Neither raises.
// - Booleans answer false on failure; nothing raises except CopyFrom.
// - Lock answers have one typed form, TvlLockResult, for both file systems:
//   the operating-system file system locks a byte range for one handle; the
//   container ignores the range and begins a read (Exclusive false) or write
//   (Exclusive true) access to the whole container.
// - Lock waits: a caller that retries a busy lock does so through RetryLock
//   with one of the named pauses below.
//
// Thread rules: an object is used by one thread at a time; the container
// guards itself against its own commit thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "platform/WinFind.h"

namespace vlFileSystem {

// An open-mode bit of the operating-system file system, beside the access
// and sharing bits: reads and writes through the handle fail as a whole
// with 33, transferring nothing, over bytes that another handle has locked
// (the mandatory effect of Windows locks). Without it transfers ignore other
// handles' locks and cost no lock test. Only a file whose protocol reads
// another handle's locked bytes to learn something needs it: the lock file,
// whose live sessions keep their countdown locked. The container ignores it.
constexpr int32_t fmCheckLocks = 0x0008;

// Answer of FileState.
enum class TvlFileState : int8_t {
  Absent = 0,
  Present = 1,
  Failed = -1,
};

// Answer of LockFile.
enum class TvlLockResult : int32_t {
  Locked = 0,  // the lock (or the container access) is held
  Busy = 1,    // another handle or process holds a conflicting lock
  Error = -1,  // any other failure; GetLastError tells which
};

// The pause after a busy answer of a lock attempt: Base + Random(Spread)
// milliseconds through win::Sleep, so that waits follow the installed clock.
struct TvlLockPause {
  uint32_t Base;
  uint32_t Spread;
};
// Lock files and the engine streams' whole-file lock.
constexpr TvlLockPause LockFilePause{200, 200};
// The container's byte locks.
constexpr TvlLockPause ContainerLockPause{10, 10};
// maxTries of RetryLock: retry without limit.
constexpr int32_t UnlimitedTries = 0;

// Calls tryLock until it answers Locked or Error, pausing after every Busy
// answer; after maxTries answers in all (maxTries > 0) the last Busy is the
// result. tryLock sets the last error of its Busy and Error answers.
template <class TTryLock>
TvlLockResult RetryLock(TvlLockPause pause, int32_t maxTries, TTryLock&& tryLock) {
  for (int32_t tries = 1;; ++tries) {
    const TvlLockResult result = tryLock();
    if (result != TvlLockResult::Busy || (maxTries > 0 && tries >= maxTries)) return result;
    win::Sleep(pause.Base + static_cast<uint32_t>(win::Random(static_cast<int32_t>(pause.Spread))));
  }
}

// Search record of FindFirstFile / FindNextFile. The caller owns it and
// calls FindFileClose after every FindFirstFile.
struct TvlFindFileRec {
  int32_t Time = 0;  // packed DOS date-time
  int32_t Size = 0;  // low 32 bits of the file size
  int32_t Attr = 0;  // attribute bits, 16 = directory
  std::string Name;  // entry name without its directory
  win::SearchRec FindData;            // the operating-system listing
  std::shared_ptr<void> State;        // an implementation's own search state
};

// The unit's exception class; no operation of the engine raises it.
class EvlFileSystem : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TvlFileSystem {
 public:
  static constexpr int32_t ScratchBufferSize = 65535;

  TvlFileSystem();
  virtual ~TvlFileSystem();
  TvlFileSystem(const TvlFileSystem&) = delete;
  TvlFileSystem& operator=(const TvlFileSystem&) = delete;

  // 0: the root "\" in the base class.
  virtual std::string GetBaseDirectory();
  // 1
  virtual void SetLastError(int32_t code) = 0;
  // 2, 3: make the file system usable / end that; nothing in the base class.
  virtual void Open();
  virtual void Close();
  // 4
  virtual int32_t GetLastError() = 0;
  // 5: creates or truncates, opens for reading and writing without sharing.
  virtual int32_t CreateFile(const std::string& name) = 0;
  // 6: opens an existing file in the given open mode.
  virtual int32_t OpenFile(const std::string& name, int32_t mode) = 0;
  // 7, 8
  virtual int32_t FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) = 0;
  virtual int32_t FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) = 0;
  // 7a, 8a: FileRead and FileWrite without the test for other handles'
  // locks that a handle opened with fmCheckLocks makes before each
  // transfer. Only for bytes that the caller's own locks keep every other
  // handle from locking (so the test could only answer "free"); a file
  // system without such tests answers them as FileRead and FileWrite.
  virtual int32_t FileReadUnchecked(int32_t handle, int64_t pos, void* buffer, int32_t count) {
    return FileRead(handle, pos, buffer, count);
  }
  virtual int32_t FileWriteUnchecked(int32_t handle, int64_t pos, const void* buffer, int32_t count) {
    return FileWrite(handle, pos, buffer, count);
  }
  // 9, 10
  virtual int64_t GetFileSize(int32_t handle) = 0;
  virtual bool SetFileSize(int32_t handle, int64_t size) = 0;
  // 11: size <= pos.
  virtual bool EndOfFile(int32_t handle, int64_t pos) = 0;
  // 12
  virtual void CloseFile(int32_t handle) = 0;
  // 13, 14: bytes start .. stop - 1.
  virtual TvlLockResult LockFile(int32_t handle, int64_t start, int64_t stop, bool exclusive) = 0;
  virtual bool UnlockFile(int32_t handle, int64_t start, int64_t stop, bool exclusive) = 0;
  // 15, 16
  virtual bool CreateDir(const std::string& name) = 0;
  virtual bool RemoveDir(const std::string& name) = 0;
  // 17, 18, 19: attr 16 admits directories, 63 every entry.
  virtual bool FindFirstFile(const std::string& mask, int32_t attr, TvlFindFileRec& rec) = 0;
  virtual bool FindNextFile(TvlFindFileRec& rec) = 0;
  virtual void FindFileClose(TvlFindFileRec& rec) = 0;
  // 20, 21, 22
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual std::string ExpandFileName(const std::string& name) = 0;
  // Makes the changes of every finished access survive the death of this
  // process, before it returns: the container commits its write access now
  // (rather than at its commit thread's next pass) and gives its locks back
  // when no access is under way; files of the operating system hold a write
  // as soon as it returns, so the base answers true at once. False when the
  // commit failed: the changes since the last commit are undone and
  // GetLastError tells why. Raises nothing.
  virtual bool CommitNow();
  // How many write accesses of this process the file system has undone so
  // far, at a failed commit or at a change that failed part-way: an access
  // that sees the number move was undone, whatever its own calls answered
  // since. Files of the operating system undo none (0).
  virtual uint32_t UndoneWriteAccesses() const { return 0; }
  // Holds back the commits that would come on their own (a container's
  // commit thread) until as many ReleaseCommits have come: the changes of
  // an access made of several calls then reach the file, or are undone,
  // together. CommitNow still commits; closing ends every hold. Files of
  // the operating system commit nothing on their own: no-ops there.
  virtual void HoldCommits() {}
  virtual void ReleaseCommits() {}
  // Whether the files are the operating system's own (TvlOSFileSystem and
  // what derives from it), not a container's. Asked on every record read,
  // so it is a plain answer rather than a type test.
  virtual bool OperatingSystemFiles() const { return false; }

  // Built on the virtual operations, so they work on every implementation.
  bool DirectoryExists(const std::string& name);
  // Whether name is a file, by a listing of name with Attr 0 (always
  // closed): Present; Absent when the listing finds no entry, only a
  // directory of that name, or no such directory (errors 2, 3, 18, or none
  // set); Failed when the listing itself failed (a read error, access
  // denied, an invalid name: GetLastError tells which). A caller that would
  // create, replace or skip a file on its absence goes by this answer.
  TvlFileState FileState(const std::string& name);
  // FileState is Present: a failed listing answers false, as an absent
  // file does. Only for callers to which both mean the same safe step.
  bool FileExists(const std::string& name);
  // The names (without directory) of the files, not directories, that a
  // listing of mask finds; none when the listing fails.
  std::vector<std::string> FileNames(const std::string& mask);
  // Copies one file within this file system; into an existing directory the
  // copy keeps the source's name. Never raises for a missing source; a
  // copy that cannot be made whole answers false and leaves no target.
  bool CopyFile(const std::string& source, const std::string& dest);
  // Copies a directory tree from another file system into this one; raises
  // rtl::EInOutError on failure. A file whose bytes could not all be copied
  // is deleted again; what was copied before it stays. The source must not
  // list "." and "..".
  void CopyFrom(TvlFileSystem& source, const std::string& sourceDir, const std::string& destDir);

  std::string BaseDirectory() { return GetBaseDirectory(); }

  // The 65535-byte scratch buffer that streams on this file system use to
  // scramble a record before writing it. Valid for the object's lifetime.
  uint8_t* ScratchBuffer() { return scratch_.get(); }

 private:
  std::unique_ptr<uint8_t[]> scratch_;
};

// The operating system's files below a base directory. Reads and writes
// ignore other handles' locks unless the handle was opened with
// fmCheckLocks (win::FileReadAt then, win::FileReadAtUnchecked otherwise);
// FileReadUnchecked and FileWriteUnchecked never test.
class TvlOSFileSystem : public TvlFileSystem {
 public:
  void SetBaseDirectory(const std::string& dir) { baseDirectory_ = dir; }
  // Name unchanged when the base directory is empty; otherwise
  // vlUtils::MakeAbsolutePath(BaseDirectory, Name).
  std::string MakePath(const std::string& name) const;

  bool OperatingSystemFiles() const final { return true; }
  std::string GetBaseDirectory() override;
  void SetLastError(int32_t code) override;
  int32_t GetLastError() override;
  int32_t CreateFile(const std::string& name) override;
  int32_t OpenFile(const std::string& name, int32_t mode) override;
  int32_t FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) override;
  int32_t FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) override;
  int32_t FileReadUnchecked(int32_t handle, int64_t pos, void* buffer, int32_t count) override;
  int32_t FileWriteUnchecked(int32_t handle, int64_t pos, const void* buffer, int32_t count) override;
  int64_t GetFileSize(int32_t handle) override;
  bool SetFileSize(int32_t handle, int64_t size) override;
  bool EndOfFile(int32_t handle, int64_t pos) override;
  void CloseFile(int32_t handle) override;
  // Locked, or Busy when another handle holds an overlapping lock (last
  // error 33), or Error. Exclusive is ignored: every byte lock is exclusive.
  TvlLockResult LockFile(int32_t handle, int64_t start, int64_t stop, bool exclusive) override;
  bool UnlockFile(int32_t handle, int64_t start, int64_t stop, bool exclusive) override;
  bool CreateDir(const std::string& name) override;
  bool RemoveDir(const std::string& name) override;
  bool FindFirstFile(const std::string& mask, int32_t attr, TvlFindFileRec& rec) override;
  bool FindNextFile(TvlFindFileRec& rec) override;
  void FindFileClose(TvlFindFileRec& rec) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  // Against the process's current directory; the base directory plays no part.
  std::string ExpandFileName(const std::string& name) override;

 private:
  bool Checked(int32_t handle) const { return checkedHandles_.count(handle) != 0; }

  std::string baseDirectory_;
  std::unordered_set<int32_t> checkedHandles_;  // opened with fmCheckLocks
};

}  // namespace vlFileSystem
