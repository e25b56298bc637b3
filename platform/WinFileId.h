// The identity of a file or directory, as Windows' GetFileInformationByHandle
// gives it: the serial number of the volume and the index of the file on
// it. Two names denote the same file - through links, another spelling or
// another letter case - exactly when their identities are equal.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

namespace win {

struct FileId {
  uint64_t VolumeSerialNumber = 0;
  uint64_t FileIndex = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file or directory name (symbolic links followed).
// False with the last error (2, 3, 5, 123, ...) when it cannot be had.
[[nodiscard]] bool GetFileId(std::string_view name, FileId& id);

// Whether two host status records describe one file or directory.
inline bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace win
