/*
 * Works on directory trees inside a compound file, and copies operating-system files into one. The
 * entry points for copying and moving a tree first refuse a target inside the source; like the one
 * for deleting, they then hand a fresh TvlWalk to a recursive helper. Each helper level enters its
 * directory in the walk, takes a listing, handles the entries and leaves again, so a directory
 * that leads back to one of its parents raises an error instead of recursing without end.
 * Directory paths carry a trailing delimiter, so that entry names can be appended directly.
 */
#include "vlExplorerOps.h"

#include <algorithm>
#include <memory>

#include "foundation/vlUtils.h"
#include "platform/Discard.h"
#include "platform/RtlExceptions.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinMessages.h"
#include "platform/WinPaths.h"

namespace vlExplorerOps {

namespace {

constexpr int32_t kAnyFile = 63;
// Operating-system files are added in pieces of this size.
constexpr int32_t kCopyChunk = 1 << 20;

using vlCompoundFile::TvlCompoundFile;
using vlUtils::ExcludeTrailingPathDelimiter;

bool CopyTree(TvlCompoundFile& fs, const std::string& source, const std::string& target, TvlWalk& walk) {
  fs.CreateDir(ExcludeTrailingPathDelimiter(target));  // an existing directory is used
  // This test, not the result of CreateDir, decides whether to go on. It comes before the walk is
  // entered, so returning here needs no Leave.
  if (!fs.DirectoryExists(ExcludeTrailingPathDelimiter(target))) return false;
  walk.EnterChecked(fs, source);
  TvlListing listing = ListDirectory(fs, source);
  bool copied = true;
  for (const TvlEntry& entry : listing) {
    // The call stands to the left of && so that it still runs after an earlier failure: one failed
    // entry makes the result false but does not stop the others.
    if (entry.IsDirectory())
      copied = CopyTree(fs, source + entry.Name + "\\", target + entry.Name + "\\", walk) && copied;
    else
      copied = fs.CopyFile(source + entry.Name, target + entry.Name) && copied;
  }
  walk.Leave();
  return copied;
}

// Files go first, then subdirectories, and the directory itself last. Results for the entries are
// not collected; the answer is that of the final RemoveDir alone.
bool DeleteTree(TvlCompoundFile& fs, const std::string& dir, TvlWalk& walk) {
  walk.EnterChecked(fs, dir);
  TvlListing listing = ListDirectory(fs, dir);
  for (const TvlEntry& entry : listing)
    if (!entry.IsDirectory()) fs.DeleteFile(dir + entry.Name);
  for (const TvlEntry& entry : listing)
    if (entry.IsDirectory()) DeleteTree(fs, dir + entry.Name + "\\", walk);
  walk.Leave();
  return fs.RemoveDir(ExcludeTrailingPathDelimiter(dir));
}

bool MoveTree(TvlCompoundFile& fs, const std::string& from, const std::string& to, TvlWalk& walk) {
  // Creates the missing directories down to the target itself, which is reached because the path
  // ends with a delimiter: "\a\b\" gives "\a", then "\a\b". The search starts at 1 to skip the
  // root delimiter.
  for (size_t at = to.find_first_of("\\/", 1); at != std::string::npos; at = to.find_first_of("\\/", at + 1)) {
    std::string prefix = to.substr(0, at);
    if (!fs.DirectoryExists(prefix)) fs.CreateDir(prefix);
  }
  walk.EnterChecked(fs, from);
  TvlListing listing = ListDirectory(fs, from);
  for (const TvlEntry& entry : listing) {
    // A source file is deleted only after its copy succeeded, so one that could not be copied
    // stays where it was.
    if (entry.IsDirectory()) MoveTree(fs, from + entry.Name + "\\", to + entry.Name + "\\", walk);
    else if (fs.CopyFile(from + entry.Name, to + entry.Name)) fs.DeleteFile(from + entry.Name);
  }
  walk.Leave();
  return fs.RemoveDir(ExcludeTrailingPathDelimiter(from));
}

[[noreturn]] void RaiseOSError(const std::string& format, const std::string& name, uint32_t code) {
  throw rtl::EInOutError(format + name + ". " + win::SysErrorMessage(code), static_cast<int>(code));
}

}  // namespace

// Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz", while "name" and
// "name." both give an empty string.
std::string ExtractExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos &&
         win::CheckPathName(name) == win::ERROR_SUCCESS;
}

// Collects the entries before returning, so callers can create and delete entries without
// disturbing a running search. A search that finds nothing gives an empty listing.
TvlListing ListDirectory(TvlFileSystem& fs, const std::string& dir) {
  TvlListing listing;
  vlFileSystem::TvlFindFileRec rec;
  if (fs.FindFirstFile(dir + "*", kAnyFile, rec)) {
    do {
      if (rec.Name == "." || rec.Name == "..") continue;
      listing.push_back({rec.Name, rec.Size, rec.Time, rec.Attr});
    } while (fs.FindNextFile(rec));
  }
  fs.FindFileClose(rec);
  return listing;
}

bool TvlWalk::Enter(TvlCompoundFile& fs, const std::string& dir) {
  // A directory without pages holds nothing, so it leads nowhere; one that
  // cannot be looked up now cannot be listed either.
  int32_t start = fs.GetStartPage(ExcludeTrailingPathDelimiter(dir));
  // Directories are recognised by start page, not by path, since a loop would give a new, longer
  // path on each round. After false nothing was pushed, so Leave must not follow.
  if (start >= 0 && std::find(path_.begin(), path_.end(), start) != path_.end()) return false;
  // Negative start pages are pushed too, which keeps each successful Enter paired with one Leave.
  path_.push_back(start);
  return true;
}

void TvlWalk::EnterChecked(TvlCompoundFile& fs, const std::string& dir) {
  if (!Enter(fs, dir))
    throw rtl::EInOutError("Directory " + ExcludeTrailingPathDelimiter(dir) + " refers back to one of its parent directories.");
}

std::string NewDirectoryName(TvlFileSystem& fs, const std::string& dir) {
  const std::string base = "New Directory";
  std::string name = base;
  for (int n = 1; fs.DirectoryExists(dir + name); ++n) name = base + " (" + std::to_string(n) + ")";
  return name;
}

// For a taken "a.txt" the names tried are "Copy of a.txt", "Copy (1) of a.txt", "Copy (2) of
// a.txt" and so on. Files and directories both count as taken.
std::string PastePrefix(TvlFileSystem& fs, const std::string& dir, const std::string& name) {
  auto taken = [&](const std::string& prefix) {
    return fs.FileExists(dir + prefix + name) || fs.DirectoryExists(dir + prefix + name);
  };
  if (!taken("")) return "";
  std::string prefix = "Copy of ";
  for (int n = 1; taken(prefix); ++n) prefix = "Copy (" + std::to_string(n) + ") of ";
  return prefix;
}

// A plain prefix comparison, so dir must end with a delimiter: without it "\ab\" would count as
// within "\a". Equal paths count as within.
bool IsWithin(std::string_view path, std::string_view dir) {
  std::string upperPath = win::UpperCaseName(path);
  std::string upperDir = win::UpperCaseName(dir);
  std::replace(upperPath.begin(), upperPath.end(), '/', '\\');
  std::replace(upperDir.begin(), upperDir.end(), '/', '\\');
  return upperPath.compare(0, upperDir.size(), upperDir) == 0;
}

bool CopyDirectoryInto(TvlCompoundFile& fs, const std::string& source, const std::string& dir) {
  std::string target = dir + ExtractFileName(ExcludeTrailingPathDelimiter(source)) + "\\";
  // Also refuses pasting a directory into its own parent: "\a\b\" into "\a\" gives the target
  // "\a\b\", the source itself.
  if (IsWithin(target, source)) return false;
  TvlWalk walk;
  return CopyTree(fs, source, target, walk);
}

bool DeleteDirectory(TvlCompoundFile& fs, const std::string& dir) {
  TvlWalk walk;
  return DeleteTree(fs, dir, walk);
}

bool MoveDirectory(TvlCompoundFile& fs, const std::string& from, const std::string& to) {
  if (IsWithin(to, from)) return false;
  TvlWalk walk;
  return MoveTree(fs, from, to, walk);
}

// The source is opened before the target is created, so an unreadable source leaves nothing behind
// in the container. False means the target could not be created; failures to open, read or write
// are raised.
bool AddOSFile(TvlFileSystem& fs, const std::string& osFile, const std::string& target) {
  win::Handle source = win::FileOpen(osFile, win::fmOpenRead | win::fmShareDenyWrite);
  if (source == win::INVALID_HANDLE_VALUE) RaiseOSError("Cannot open file ", osFile, win::GetLastError());
  struct SourceFile {
    win::Handle Handle;
    ~SourceFile() { rtl::Discard(win::FileClose(Handle), "opened for reading only: its close loses nothing"); }
  } sourceFile{source};

  int32_t handle = fs.CreateFile(target);
  if (handle < 0) return false;
  // Closes the target and, unless it was written whole, deletes it again.
  struct TargetFile {
    TvlFileSystem& Fs;
    int32_t Handle;
    const std::string& Name;
    bool Complete = false;
    ~TargetFile() {
      try {
        Fs.CloseFile(Handle);
        if (!Complete) Fs.DeleteFile(Name);
      } catch (...) {
        // Already failing: the first error is the one reported.
      }
    }
  } targetFile{fs, handle, target};

  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  // A file of 2.5 MiB is read as 1048576, 1048576 and 524288 bytes, then 0, which ends the loop.
  // An empty file ends at once and leaves an empty target.
  for (int64_t pos = 0;;) {
    int32_t count = win::FileReadAt(source, pos, buffer.get(), kCopyChunk);
    if (count < 0) RaiseOSError("Cannot read file ", osFile, win::GetLastError());
    if (count == 0) break;
    if (fs.FileWrite(handle, pos, buffer.get(), count) != count)
      RaiseOSError("Cannot write file ", target, static_cast<uint32_t>(fs.GetLastError()));
    pos += count;
  }
  targetFile.Complete = true;
  return true;
}

}  // namespace vlExplorerOps
