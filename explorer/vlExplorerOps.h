// The explorer's operations on the contents of a container, apart from the
// window: listing, unique names, copying, moving and deleting directory
// trees, and adding operating-system files.
//
// Container paths use "\": a directory path ends with "\" (the root is
// "\"), a file path is its directory's path followed by the name. The file
// system is the open container; the walks over directory trees need the
// container itself.
//
// Walks over container directories refuse a directory that refers back to
// one of its parents, which only a damaged container holds: its entry then
// points at that parent's pages, so each walk compares the start page of
// every directory it enters with those of the directories it is in. The walk
// then raises (copy, move, delete) or does not go deeper (the directory
// tree). Directories that merely list alike are told apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "foundation/vlUtils.h"

namespace vlExplorerOps {

using vlFileSystem::TvlFileSystem;

struct TvlEntry {
  std::string Name;
  int32_t Size = 0;
  int32_t Time = 0;  // packed DOS date-time
  int32_t Attr = 0;
  bool IsDirectory() const { return (Attr & 16) != 0; }
};
using TvlListing = std::vector<TvlEntry>;

using vlUtils::ExtractFileName;
// The extension of a name without its point ("" when there is none).
std::string ExtractExtension(std::string_view name);

// A name that can stand for one entry inside a directory: not empty, not
// "." or "..", no delimiter, no drive colon and none of the characters
// Windows refuses in names.
bool IsPlainName(std::string_view name);

// The entries of directory dir (a path ending with "\"), in the order the
// file system gives them, without "." and "..".
TvlListing ListDirectory(TvlFileSystem& fs, const std::string& dir);

// The directories a walk is in, by their start pages.
class TvlWalk {
 public:
  // Enters directory dir (a path ending with "\"); false, entering nothing,
  // when dir refers back to a directory the walk is in.
  [[nodiscard]] bool Enter(vlCompoundFile::TvlCompoundFile& fs, const std::string& dir);
  // Enter, but a directory that refers back raises rtl::EInOutError
  // "Directory %s refers back to one of its parent directories.".
  void EnterChecked(vlCompoundFile::TvlCompoundFile& fs, const std::string& dir);
  void Leave() { path_.pop_back(); }

 private:
  std::vector<int32_t> path_;
};

// "New Directory", else "New Directory (1)", "New Directory (2)", ...: the
// first that is not a directory in dir.
std::string NewDirectoryName(TvlFileSystem& fs, const std::string& dir);

// The prefix a pasted file gets in dir: "", else "Copy of ", else
// "Copy (1) of ", ...: the first for which dir + prefix + name is not a file.
std::string PastePrefix(TvlFileSystem& fs, const std::string& dir, const std::string& name);

// Copies directory source (ending with "\") into dir as dir + its last
// component: creates it (an existing one is used), copies each file into it
// and each subdirectory recursively. True when every file was copied.
// Raises for a directory that refers back to a parent, and refuses (false,
// nothing done) a target that lies within source.
[[nodiscard]] bool CopyDirectoryInto(vlCompoundFile::TvlCompoundFile& fs, const std::string& source,
                                     const std::string& dir);

// Deletes directory dir (ending with "\") with its files and
// subdirectories; true when the directory is gone.
[[nodiscard]] bool DeleteDirectory(vlCompoundFile::TvlCompoundFile& fs, const std::string& dir);

// Moves directory from (ending with "\") to the path to (ending with "\"):
// creates every missing directory along to, moves the subdirectories, copies
// each file and deletes it once its copy succeeded, and removes from. True
// when from is gone.
[[nodiscard]] bool MoveDirectory(vlCompoundFile::TvlCompoundFile& fs, const std::string& from, const std::string& to);

// Whether a path lies within directory dir (both ending with "\"), compared
// without regard to case; a directory lies within itself.
bool IsWithin(std::string_view path, std::string_view dir);

// Adds the operating-system file osFile as target. False when the container
// refuses to create the target (the file is then skipped). Raises
// rtl::EInOutError when the file cannot be read or the target not written;
// a target that could not be written whole is deleted again.
[[nodiscard]] bool AddOSFile(TvlFileSystem& fs, const std::string& osFile, const std::string& target);

}  // namespace vlExplorerOps
