/*
 * Answers existence tests, listings and copies for any file system through its virtual operations,
 * and carries those operations out on the operating system's files. Two local guards close
 * listings and files on each way out of the shared helpers. Failures travel as false or a negative
 * handle with the cause in the last error, so that error is read or saved before a close can
 * replace it; only the tree copy turns it into an exception. In the operating-system half,
 * OpenFile records which handles want lock tests, FileRead and FileWrite look that up at each
 * transfer, and CloseFile forgets the handle.
 */
#include "vlFileSystem.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/QlnResult.h"
#include "platform/RtlFormat.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"
#include "vlUtils.h"

namespace vlFileSystem {

namespace {

// dir with a trailing delimiter ("\" alone for an empty dir) followed by
// name: how paths below a directory are formed on every file system.
std::string JoinPath(const std::string& dir, const std::string& name) {
  return vlUtils::IncludeTrailingPathDelimiter(dir) + name;
}

// The entry name at the end of a path.
std::string NamePart(const std::string& path) {
  // Scans back from the end to the nearest path or drive delimiter, so a name given relative to a
  // drive loses the drive part too. A path that ends in a delimiter gives an empty name.
  size_t i = path.size();
  while (i > 0 && !win::IsPathDelimiter(path[i - 1]) && path[i - 1] != win::DriveDelim) --i;
  return path.substr(i);
}

// The error code comes in by value, so it is fixed before unwinding closes any file or listing.
[[noreturn]] void RaiseInOutError(std::string_view format, const std::string& path, int32_t error) {
  throw rtl::EInOutError(rtl::Format(format, {path}), error);
}

// Ends a listing when it goes out of scope.
class Listing {
 public:
  explicit Listing(TvlFileSystem& fs) : fs_(fs) {}
  // Runs while an exception from the listing unwinds, so it must not raise.
  ~Listing() {
    try {
      fs_.FindFileClose(rec);
    } catch (...) {
    }
  }
  // A copied guard would close the same listing a second time.
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  TvlFindFileRec rec;

 private:
  TvlFileSystem& fs_;
};

// Closes a file when it goes out of scope, keeping the file system's last
// error as it was before the close. Close passes on what the file system
// raises; the destructor, which may run while another exception unwinds,
// swallows it.
class FileGuard {
 public:
  // Accepts the negative handle of a failed open as it is: Close then does nothing, and the caller
  // asks IsOpen.
  FileGuard(TvlFileSystem& fs, int32_t handle) : fs_(fs), handle_(handle) {}
  ~FileGuard() {
    try {
      Close();
    } catch (...) {
    }
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  int32_t Handle() const { return handle_; }
  bool IsOpen() const { return handle_ >= 0; }
  void Close() {
    if (handle_ < 0) return;
    const int32_t handle = std::exchange(handle_, -1);  // closed once, even when that raises
    int32_t error = fs_.GetLastError();
    fs_.CloseFile(handle);
    fs_.SetLastError(error);
  }

 private:
  TvlFileSystem& fs_;
  // Negative when the open failed or once Close has begun; otherwise this guard owns the handle.
  int32_t handle_;
};

// Closes and deletes a copy that failed half-way, so that it is not left
// looking whole; the file system's last error stays that of the failure.
void DiscardCopy(TvlFileSystem& fs, FileGuard& out, const std::string& name) {
  // The close comes first because CreateFile opens without sharing, and a file still held that way
  // cannot be deleted. It also leaves the last error as it was, so the value read next is still
  // that of the failed copy.
  out.Close();
  int32_t error = fs.GetLastError();
  fs.DeleteFile(name);
  fs.SetLastError(error);
}

}  // namespace

// --- TvlFileSystem

TvlFileSystem::TvlFileSystem() : scratch_(std::make_unique<uint8_t[]>(ScratchBufferSize)) {}

TvlFileSystem::~TvlFileSystem() = default;

std::string TvlFileSystem::GetBaseDirectory() { return std::string(1, win::PathDelim); }

void TvlFileSystem::Open() {}

void TvlFileSystem::Close() {}

bool TvlFileSystem::CommitNow() { return true; }

// The trailing delimiter goes because the listing looks for an entry by its name. Asking for
// directories does not shut out plain files, so the attribute of the entry found decides.
bool TvlFileSystem::DirectoryExists(const std::string& name) {
  Listing listing(*this);
  return FindFirstFile(vlUtils::ExcludeTrailingPathDelimiter(name), win::faDirectory, listing.rec) &&
         (listing.rec.Attr & win::faDirectory) != 0;
}

TvlFileState TvlFileSystem::FileState(const std::string& name) {
  Listing listing(*this);
  if (FindFirstFile(name, 0, listing.rec))
    return (listing.rec.Attr & win::faDirectory) == 0 ? TvlFileState::Present : TvlFileState::Absent;
  // The error is read while the listing is still open, since closing it may set another one.
  switch (GetLastError()) {
    case 0:
    case win::ERROR_FILE_NOT_FOUND:
    case win::ERROR_PATH_NOT_FOUND:
    case win::ERROR_NO_MORE_FILES:
      return TvlFileState::Absent;
    default:
      return TvlFileState::Failed;
  }
}

bool TvlFileSystem::FileExists(const std::string& name) { return FileState(name) == TvlFileState::Present; }

std::vector<std::string> TvlFileSystem::FileNames(const std::string& mask) {
  std::vector<std::string> names;
  Listing listing(*this);
  for (bool found = FindFirstFile(mask, 0, listing.rec); found; found = FindNextFile(listing.rec))
    if ((listing.rec.Attr & win::faDirectory) == 0) names.push_back(listing.rec.Name);
  return names;
}

bool TvlFileSystem::CopyFile(const std::string& source, const std::string& dest) {
  std::string target = DirectoryExists(dest) ? JoinPath(dest, NamePart(source)) : dest;
  // The source is opened before the target is created, so a missing source neither creates an
  // empty target nor truncates an existing one.
  FileGuard in(*this, OpenFile(source, win::fmOpenRead));
  if (!in.IsOpen()) return false;
  FileGuard out(*this, CreateFile(target));
  if (!out.IsOpen()) return false;

  constexpr int32_t ChunkSize = 4096;
  std::vector<uint8_t> chunk(ChunkSize);
  int64_t pos = 0;
  for (;;) {
    // The test for a negative n comes first, so a read error never reaches FileWrite as a count.
    int32_t n = FileRead(in.Handle(), pos, chunk.data(), ChunkSize);
    if (n < 0 || FileWrite(out.Handle(), pos, chunk.data(), n) != n) break;
    pos += n;
    // A short read marks the end. A file of 10000 bytes gives 4096, 4096 and 1808, and pos ends at
    // 10000; one of 8192 bytes needs a third read that answers 0. A failed GetFileSize answers -1,
    // which pos can never equal.
    if (n < ChunkSize) {
      // A source whose length cannot be learnt, or that changed meanwhile,
      // gives no copy that is known to be whole.
      if (pos != GetFileSize(in.Handle())) break;
      out.Close();
      in.Close();
      return true;
    }
  }
  DiscardCopy(*this, out, target);
  return false;
}

// Creates the directories below destDir but not destDir itself, which the caller must provide.
void TvlFileSystem::CopyFrom(TvlFileSystem& source, const std::string& sourceDir, const std::string& destDir) {
  constexpr int32_t BufferSize = 32768;
  std::vector<uint8_t> buffer(BufferSize);
  Listing listing(source);
  bool found = source.FindFirstFile(JoinPath(sourceDir, "*.*"), win::faAnyFile, listing.rec);
  for (; found; found = source.FindNextFile(listing.rec)) {
    std::string from = JoinPath(sourceDir, listing.rec.Name);
    std::string to = JoinPath(destDir, listing.rec.Name);
    if ((listing.rec.Attr & win::faDirectory) != 0) {
      if (!CreateDir(to)) RaiseInOutError("Cannot create directory \"%s\".", to, GetLastError());
      // The listing of this level stays open during the recursion, so the source must allow
      // several listings at once. Each level has its own buffer.
      CopyFrom(source, from, to);
      continue;
    }
    FileGuard in(source, source.OpenFile(from, win::fmOpenRead));
    if (!in.IsOpen()) RaiseInOutError("Cannot open source file \"%s\".", from, source.GetLastError());
    FileGuard out(*this, CreateFile(to));
    // The code is taken from this file system here and from source above: each keeps its own last
    // error.
    if (!out.IsOpen()) RaiseInOutError("Cannot create file \"%s\".", to, GetLastError());
    try {
      // The length is read once. Bytes added to the source later are not copied, and a source that
      // shrinks meanwhile gives a short read, which raises.
      const int64_t size = source.GetFileSize(in.Handle());
      if (size < 0) RaiseInOutError("Cannot read source file \"%s\".", from, source.GetLastError());
      for (int64_t pos = 0; pos < size;) {
        // The minimum is taken in 64 bits before the cast, so a remainder above 2 GB cannot wrap.
        // A file of 70000 bytes goes in pieces of 32768, 32768 and 4464.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(BufferSize, size - pos));
        if (source.FileRead(in.Handle(), pos, buffer.data(), n) != n)
          RaiseInOutError("Cannot read source file \"%s\".", from, source.GetLastError());
        if (FileWrite(out.Handle(), pos, buffer.data(), n) != n)
          RaiseInOutError("Cannot write file \"%s\".", to, GetLastError());
        pos += n;
      }
    } catch (...) {
      // The target already exists when the size is asked for, so a failure there must delete it as
      // well as one in the loop.
      DiscardCopy(*this, out, to);
      throw;
    }
    out.Close();
    in.Close();
  }
}

// --- TvlOSFileSystem

std::string TvlOSFileSystem::MakePath(const std::string& name) const {
  return baseDirectory_.empty() ? name : vlUtils::MakeAbsolutePath(baseDirectory_, name);
}

std::string TvlOSFileSystem::GetBaseDirectory() { return baseDirectory_; }

void TvlOSFileSystem::SetLastError(int32_t code) { win::SetLastError(static_cast<uint32_t>(code)); }

int32_t TvlOSFileSystem::GetLastError() { return static_cast<int32_t>(win::GetLastError()); }

int32_t TvlOSFileSystem::CreateFile(const std::string& name) { return win::FileCreate(MakePath(name)); }

int32_t TvlOSFileSystem::OpenFile(const std::string& name, int32_t mode) {
  // The platform does not know the lock-test bit, so it is masked out: mode 0x0048 is opened as
  // 0x0040 and the handle is noted in the set. Handles from CreateFile are never noted, so their
  // transfers go untested.
  const int32_t handle = win::FileOpen(MakePath(name), static_cast<uint32_t>(mode & ~fmCheckLocks));
  if (handle >= 0 && (mode & fmCheckLocks) != 0) checkedHandles_.insert(handle);
  return handle;
}

namespace {

// A transfer at pos with the lock test when checked; a negative pos
// transfers nothing (131).
int32_t OSRead(int32_t handle, int64_t pos, void* buffer, int32_t count, bool checked) {
  // The answer is 0 rather than a negative count, so a reader can tell this from the end of the
  // file only by the last error.
  if (pos < 0) {
    win::SetLastError(win::ERROR_NEGATIVE_SEEK);
    return 0;
  }
  return checked ? win::FileReadAt(handle, pos, buffer, count) : win::FileReadAtUnchecked(handle, pos, buffer, count);
}

int32_t OSWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count, bool checked) {
  if (pos < 0) {
    win::SetLastError(win::ERROR_NEGATIVE_SEEK);
    return 0;
  }
  return checked ? win::FileWriteAt(handle, pos, buffer, count) : win::FileWriteAtUnchecked(handle, pos, buffer, count);
}

}  // namespace

int32_t TvlOSFileSystem::FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) {
  return OSRead(handle, pos, buffer, count, Checked(handle));
}

int32_t TvlOSFileSystem::FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) {
  return OSWrite(handle, pos, buffer, count, Checked(handle));
}

int32_t TvlOSFileSystem::FileReadUnchecked(int32_t handle, int64_t pos, void* buffer, int32_t count) {
  // Passes false even for a handle noted in checkedHandles_; a negative position is still refused.
  return OSRead(handle, pos, buffer, count, false);
}

int32_t TvlOSFileSystem::FileWriteUnchecked(int32_t handle, int64_t pos, const void* buffer, int32_t count) {
  return OSWrite(handle, pos, buffer, count, false);
}

int64_t TvlOSFileSystem::GetFileSize(int32_t handle) { return win::GetFileSize(handle); }

bool TvlOSFileSystem::SetFileSize(int32_t handle, int64_t size) { return vlUtils::vlSetFileSize(handle, size); }

// For size 100, position 99 answers false and 100 true. A failed GetFileSize gives -1, so any
// position from 0 up then counts as the end.
bool TvlOSFileSystem::EndOfFile(int32_t handle, int64_t pos) { return GetFileSize(handle) <= pos; }

void TvlOSFileSystem::CloseFile(int32_t handle) {
  // The platform may give the same number to a file opened later, which would inherit the lock
  // test if the entry stayed.
  checkedHandles_.erase(handle);
  QlnResult::Discard(win::FileClose(handle), "the handle goes whatever close answers; every write answered itself");
}

TvlLockResult TvlOSFileSystem::LockFile(int32_t handle, int64_t start, int64_t stop, bool) {
  // The range is half-open: start 100 and stop 110 lock the 10 bytes 100 to 109. Equal bounds pass
  // this test and ask the platform for length 0.
  if (start < 0 || stop < start) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return TvlLockResult::Error;
  }
  if (win::LockFile(handle, static_cast<uint64_t>(start), static_cast<uint64_t>(stop - start)))
    return TvlLockResult::Locked;
  // Only a lock violation counts as Busy, because RetryLock tries again after Busy alone; with no
  // limit on tries, a lasting error reported as Busy would keep it looping.
  return win::GetLastError() == win::ERROR_LOCK_VIOLATION ? TvlLockResult::Busy : TvlLockResult::Error;
}

bool TvlOSFileSystem::UnlockFile(int32_t handle, int64_t start, int64_t stop, bool) {
  if (start < 0 || stop < start) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  return win::UnlockFile(handle, static_cast<uint64_t>(start), static_cast<uint64_t>(stop - start));
}

bool TvlOSFileSystem::CreateDir(const std::string& name) { return win::CreateDirectory(MakePath(name)); }

bool TvlOSFileSystem::RemoveDir(const std::string& name) { return win::RemoveDirectory(MakePath(name)); }

namespace {
// The platform's search functions return their error code, so it is stored as the last error here,
// where FileState looks for it. On failure the fields of rec keep their earlier values.
bool TakeEntry(uint32_t error, TvlFindFileRec& rec) {
  if (error != win::ERROR_SUCCESS) {
    win::SetLastError(error);
    return false;
  }
  rec.Time = static_cast<int32_t>(rec.FindData.Time);
  // Keeps the low 32 bits, so large files show a misleading number: 3 GiB reads as -1073741824 and
  // 5 GiB as 1073741824. GetFileSize gives the full length.
  rec.Size = static_cast<int32_t>(static_cast<uint32_t>(rec.FindData.Size));
  rec.Attr = static_cast<int32_t>(rec.FindData.Attr);
  rec.Name = rec.FindData.Name;
  return true;
}
}  // namespace

bool TvlOSFileSystem::FindFirstFile(const std::string& mask, int32_t attr, TvlFindFileRec& rec) {
  return TakeEntry(win::FindFirst(MakePath(mask), static_cast<uint32_t>(attr), rec.FindData), rec);
}

// Continues from the search state in rec.FindData, so it needs the same record that FindFirstFile
// filled.
bool TvlOSFileSystem::FindNextFile(TvlFindFileRec& rec) { return TakeEntry(win::FindNext(rec.FindData), rec); }

void TvlOSFileSystem::FindFileClose(TvlFindFileRec& rec) { win::FindClose(rec.FindData); }

bool TvlOSFileSystem::DeleteFile(const std::string& name) { return win::DeleteFile(MakePath(name)); }

// Both names are resolved separately, so a new name without a directory does not stay in the old
// file's directory: with a base directory set, it lands there.
bool TvlOSFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  return win::MoveFile(MakePath(oldName), MakePath(newName));
}

std::string TvlOSFileSystem::ExpandFileName(const std::string& name) { return win::ExpandFileName(name); }

}  // namespace vlFileSystem
