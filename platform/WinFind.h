// Directory listing with Windows masks and attribute filtering.
//
// FindFirst lists the entries of one directory whose names match the last
// component of the mask ("*" any run, "?" one character, compared without
// regard to case in Windows-1252; a trailing ".*" also matches a name
// without any dot, so "*.*" matches every name and "DATA.*" matches
// "DATA"). The directory part resolves like every other path (WinPaths.h).
// A last component without wildcards names one entry, resolved as a file
// name is (exact first), so the listing gives its name as it is on disk.
// Like Windows, a listing of a directory other than a root (the host's root
// or the drive root) includes "." and "..". Entries come in a deterministic
// order: "." and ".." first, then by upper-cased name, then by raw bytes.
// The listing is a snapshot taken by FindFirst.
//
// Attribute filter: an entry is skipped when it carries one of the
// attributes hidden (2), system (4), volume (8) or directory (16) that
// attr does not admit; 63 (faAnyFile) admits everything, 0 plain files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace win {

enum : uint32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faAnyFile = 0x3F,
};

struct FindState;  // the snapshot behind a search record

// The platform's search record. The caller owns it; FindClose releases the
// snapshot (a record that is destroyed without FindClose releases it too).
struct SearchRec {
  uint32_t Time = 0;  // packed DOS date-time, local time
  int64_t Size = 0;   // file size in bytes
  uint32_t Attr = 0;  // attribute bits, 16 = directory
  std::string Name;   // entry name without directory, Windows-1252
  std::shared_ptr<FindState> State;
};

// 0 when rec holds the first entry; otherwise the Windows error: 2 when no
// entry matches, 3 when the directory does not exist, 123 for a refused name.
[[nodiscard]] uint32_t FindFirst(std::string_view mask, uint32_t attr, SearchRec& rec);
// 0 when rec holds the next entry, 18 at the end.
[[nodiscard]] uint32_t FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);

// Windows mask matching of one name as FindFirst applies it.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace win
