// Windows path semantics on a POSIX file system.
//
// Engine code keeps Windows path forms: "\" and "/" both separate components,
// "C:" is a drive part, "\\server\share" a network share. Every name the
// platform layer receives is Windows-1252 text; every name it hands to the
// host is UTF-8. The conversion happens here and nowhere else.
//
// Mapping to host paths:
// - A drive part ("C:") maps to the drive root (default "/", settable for
//   tests and installations); "C:\db\x.dat" -> "<root>/db/x.dat". Every
//   drive letter leads to the same root; "C:x" counts as "C:\x".
// - A network share "\\server\share" is the host directory /server/share
//   (there is no network client here).
// - A path starting with "\" or "/" is absolute on the host.
// - A relative path is relative to the process's current directory.
// - "." and ".." are resolved on the text, as Windows does, before the disk
//   is asked; ".." never climbs above the drive root or the share, so a
//   drive path cannot leave its root. Empty components vanish; a trailing
//   delimiter stays (the host then refuses a file where a directory is
//   meant).
// - Each existing component is matched exactly first; when the exact name is
//   absent, case-insensitively (Windows-1252 upper-casing), choosing the
//   byte-wise smallest of several candidates so the choice is deterministic.
//   A component that does not exist keeps the case it was given.
//
// Names Windows refuses ("<", ">", "\"", "|", "?", "*", control characters,
// ":" outside the drive part) are refused with ERROR_INVALID_NAME before the
// host sees them, so a name never means something else here than on Windows.
// Listing masks may carry "*" and "?" in their last component. A component
// longer than the host allows (255 bytes of UTF-8) or a host path longer
// than PATH_MAX fails with ERROR_FILENAME_EXCED_RANGE, again before the host
// is asked.
//
// Functions that answer paths (GetCurrentDirectory, GetTempPath,
// GetModuleFileName, ExpandFileName) answer engine text (Windows-1252).
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace win {

constexpr char PathDelim = '\\';
constexpr char DriveDelim = ':';

bool IsPathDelimiter(char c);

// Length of the drive part: 2 for "C:...", the length of "\\server\share"
// for a network share, 0 otherwise.
size_t DrivePartLength(std::string_view path);

// True for "\x", "/x", "C:\x", "C:x" and "\\server\share\x".
bool IsAbsolutePath(std::string_view path);

// Host directory that drive letters lead to. Default "/".
void SetDriveRoot(std::string_view hostDir);
std::string GetDriveRoot();

// ERROR_SUCCESS or ERROR_INVALID_NAME. With allowWildcards, "*" and "?" are
// accepted in the last component (listing masks).
[[nodiscard]] uint32_t CheckPathName(std::string_view path, bool allowWildcards = false);

// Resolves an engine path to the host path (UTF-8), matching existing
// components case-insensitively as described above. False (last error set:
// 123 for a refused name) when the name cannot be mapped. likelyNew: the
// last component is probably absent (a file about to be created), so its
// directory is looked at first; the answer is the same.
[[nodiscard]] bool ToHostPath(std::string_view path, std::string& hostPath, bool allowWildcards = false,
                              bool likelyNew = false);

// What resolving a name about to be created learnt about it. absent: the
// directory of the last component exists and its index held no entry of
// that name in any case when it last took in the directory's changes (which
// may be a while ago: CheckNewEntry brings it up to date); the host path
// then ends in the name as given. The other fields serve CheckNewEntry, at
// most once.
class NewEntry {
 public:
  NewEntry() = default;
  ~NewEntry();
  NewEntry(const NewEntry&) = delete;
  NewEntry& operator=(const NewEntry&) = delete;

  bool absent = false;
  uint64_t directory = 0;
  std::string key;
  uint64_t ticket = 0;
};

// ToHostPath with likelyNew, telling in entry (fresh) what it learnt.
[[nodiscard]] bool ToHostPathOfNewEntry(std::string_view path, std::string& hostPath, NewEntry& entry);

// What the directory's index, brought up to date, says of an entry that was
// absent and that the caller has just created exclusively under its host
// path: Alone when that create is the only change of the name since the
// lookup (nothing deleted, renamed or replaced it meanwhile) and no entry of
// the name in another case exists; OtherCase when the create is the only
// change but an entry of another case exists too (it came after the
// lookup); Unknown when the index cannot tell. Changes by any process on
// this machine are seen once the changing call has returned.
enum class NewEntryCheck { Alone, OtherCase, Unknown };
NewEntryCheck CheckNewEntry(NewEntry& entry);

// A host path or name (UTF-8) as engine text (Windows-1252; characters that
// code page cannot hold become "?").
std::string FromHostPath(std::string_view hostPath);

// Windows' upper-casing of file names, by which names compare without
// regard to case: a..z and the Windows-1252 letters 224..246 and 248..254
// go 32 down, 255 becomes 159; every other byte stays.
constexpr char UpperCaseNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 224 && u <= 246) || (u >= 248 && u <= 254)) return static_cast<char>(u - 32);
  return u == 255 ? static_cast<char>(159) : c;
}
std::string UpperCaseName(std::string_view name);
// Whether two names are the same name: equal after UpperCaseNameChar, byte
// by byte, whatever their length. Every name the system stores (tables,
// columns, indexes, fields, parameters) is compared by this one rule.
bool SameName(std::string_view a, std::string_view b);

// A host directory opened for listing, closed however the listing ends (an
// entry may find no memory); empty when it does not open, errno saying why.
using DirListing = std::unique_ptr<DIR, int (*)(DIR*)>;
DirListing OpenDirListing(const std::string& hostDir);

// The Windows error for a host call on hostPath that failed with errno err:
// ENOENT becomes ERROR_FILE_NOT_FOUND when the directory that should hold
// the entry exists, ERROR_PATH_NOT_FOUND when it does not; other values as
// ErrnoToWinError.
uint32_t HostPathError(std::string_view hostPath, int err);

// Full form of a path against the current directory, with "." and ".."
// components resolved, as Windows' GetFullPathName does. A path with a
// drive part keeps it and uses "\"; other paths come back in host form
// (absolute, "/"-separated). No file-system access besides reading the
// current directory.
std::string ExpandFileName(std::string_view path);

// The current directory in host form, without a trailing delimiter.
std::string GetCurrentDirectory();
[[nodiscard]] bool SetCurrentDirectory(std::string_view path);
// The current directory of drive letter (any letter: all lead to the drive
// root) as Windows names it: "X:\" followed by the path of the current
// directory below the drive root with "\" between components, or "X:\"
// alone when the current directory does not lie below the root.
std::string GetDriveCurrentDirectory(char letter);

// The directory for temporary files ($TMPDIR or /tmp) with a trailing "/".
std::string GetTempPath();

// The running program's own file: an absolute "/"-separated path, as engine
// text (Windows-1252) like every path this unit answers.
std::string GetModuleFileName();

// Windows drive types as GetDriveType answers them.
enum : uint32_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// Type of the file system that holds path: DRIVE_REMOTE for network file
// systems (NFS, SMB/CIFS, SMB2, 9P, AFS, Ceph, Lustre and the like, and FUSE
// mounts other than block-device ones, which serve sshfs, s3fs, virtiofs
// ...), DRIVE_CDROM for ISO 9660 and UDF, DRIVE_FIXED for local ones,
// DRIVE_NO_ROOT_DIR when the path does not exist.
uint32_t GetDriveType(std::string_view path);

}  // namespace win
