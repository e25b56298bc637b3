// Helpers that the container's topic files (vlCompoundFile*.cpp) share; not
// for use outside the container unit.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/vlCompoundFile.h"
#include "foundation/vlUtils.h"
#include "platform/WinErrors.h"
#include "platform/WinPaths.h"

namespace vlCompoundFile {

using vlVirtualFile::fpfModified;
using vlVirtualFile::TvlPageSlot;
using TvlVirtualFile = TvlCompoundFile::TvlVirtualFile;
using TvlVirtualDirectory = TvlCompoundFile::TvlVirtualDirectory;

namespace Internal {

inline constexpr const char* Unit = "vlCompoundFile";

// Header field offsets.
inline constexpr int32_t OffPageCount = 12;
inline constexpr int32_t OffRootDirSize = 16;
inline constexpr int32_t OffFirstFreePage = 20;
inline constexpr int32_t OffChangeCounter = 24;

// --- names -------------------------------------------------------------------

inline bool IsSeparator(char c) { return win::IsPathDelimiter(c); }

// The directory part without its trailing "\" unless that follows a drive
// or another delimiter ("\a" gives "\", "C:\a" gives "C:\", "a" gives ""),
// and the name part.
inline std::string ExtractFileDir(const std::string& path) {
  std::string dir = vlUtils::ExtractFilePath(path);
  if (dir.size() > 1 && IsSeparator(dir.back()) && !IsSeparator(dir[dir.size() - 2]) &&
      dir[dir.size() - 2] != win::DriveDelim)
    dir.pop_back();
  return dir;
}

using vlUtils::ExtractFileName;

inline bool HasControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// A name a new entry may get: 1 to 79 characters, none that Windows
// refuses in a file name, not "." or "..". (A name part never holds a
// delimiter: paths are split at them.)
inline bool IsValidNewName(const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(MaxNameLength) || name == "." || name == "..") return false;
  return win::CheckPathName(name) == win::ERROR_SUCCESS;
}

// A name with a ":" that is not the colon of a leading drive ("C:" alone or
// followed by a delimiter): no entry can have it, and the platform's path
// routines would take what precedes it for a drive.
inline bool HasStrayColon(const std::string& name) {
  size_t colon = name.find(win::DriveDelim);
  if (colon == std::string::npos) return false;
  bool leadingDrive = colon == 1 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
                      (name.size() == 2 || IsSeparator(name[2]));
  return !leadingDrive || name.find(win::DriveDelim, colon + 1) != std::string::npos;
}

// An entry name that, appended to an export folder, stays inside it.
inline bool IsSafeExportName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || HasControlCharacter(name)) return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

inline bool HeaderIsSound(const TvlCompoundFileHeader& h) {
  return IsValidPageSize(h.PageSize) && h.PageCount >= 2 &&
         int64_t{h.PageCount} * h.PageSize <= MaxContainerSize && h.RootDirSize >= 0 &&
         h.RootDirSize <= MaxContainerSize - 2 * int64_t{h.PageSize} && h.FirstFreePage < h.PageCount &&
         (h.FirstFreePage < 0 || h.FirstFreePage >= 2);
}

}  // namespace Internal

// --- the access of one operation ---------------------------------------------------

class TvlCompoundFile::AccessScope {
 public:
  AccessScope(TvlCompoundFile& file, bool forWrite)
      : file_(file), forWrite_(forWrite), held_(forWrite ? file.BeginWrite() : file.BeginRead()) {}
  ~AccessScope() {
    if (!held_) return;
    if (forWrite_) file_.EndWrite();
    else file_.EndRead();
  }
  AccessScope(const AccessScope&) = delete;
  AccessScope& operator=(const AccessScope&) = delete;
  bool Held() const { return held_; }

 private:
  TvlCompoundFile& file_;
  bool forWrite_;
  bool held_;
};

// Runs one file-system operation: a failure of the container (damaged,
// full, a page that cannot be written) becomes the operation's failure
// result with its error number.
template <class Result, class Body>
Result TvlCompoundFile::Guarded(Result failure, Body&& body) {
  try {
    return body();
  } catch (const EvlCompoundFileError& e) {
    lastError_ = e.Code() != 0 ? e.Code() : static_cast<int32_t>(win::ERROR_WRITE_FAULT);
    return failure;
  }
}

// Runs one operation under read or write access: the open check, the last
// error cleared, the access taken (when it is refused: the failure result
// with the Begin's error) and given back on every path. A change that
// fails part-way on a page that could not be written or read must not
// leave what it did so far for the commit: the write access is undone as a
// whole while it is still held, as a failed commit is.
template <class Result, class Body>
Result TvlCompoundFile::Operation(bool forWrite, Result failure, Body&& body) {
  CheckOpen(forWrite);
  lastError_ = 0;
  return Guarded(failure, [&]() -> Result {
    AccessScope access(*this, forWrite);
    if (!access.Held()) return failure;
    if (!forWrite) return body();
    try {
      return body();
    } catch (const EvlCompoundFileError& e) {
      // Only a failed read or write undoes the access: a change refused
      // for damage or a full container leaves the rest of it standing.
      const int32_t code = e.Code();
      if (code == 0 || code == static_cast<int32_t>(win::ERROR_READ_FAULT) ||
          code == static_cast<int32_t>(win::ERROR_WRITE_FAULT))
        AbandonCache(e);
      throw;
    }
  });
}

// An operation on a handle: a read on any loaded file, a change only on a
// plain file that CreateFile or OpenFile gave out; a bad handle fails with
// 6 before any access is taken.
template <class Result, class Body>
Result TvlCompoundFile::FileOperation(int32_t handle, bool forWrite, Result failure, Body&& body) {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (!IsOpen() || (forWrite ? CheckFileHandle(handle) : CheckHandle(handle)))
    return Operation(forWrite, failure, [&] { return body(GetVirtualFile(handle)); });
  CheckOpen(forWrite);
  return failure;
}

}  // namespace vlCompoundFile
