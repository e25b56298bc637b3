/*
 * Maps a drive number to a host path and asks statvfs for its free space.
 */
#include "RtlDisk.h"

#include <sys/statvfs.h>

#include <string>

#include "WinPaths.h"

namespace rtl {

int64_t DiskFree(uint8_t Drive) {
  if (Drive > 26) return -1;
  std::string host;
  if (Drive == 0) {
    host = win::GetCurrentDirectory();
  } else {
    const std::string root{static_cast<char>('A' + Drive - 1), ':', '\\'};
    if (!win::ToHostPath(root, host)) return -1;
  }
  struct statvfs fs;
  if (statvfs(host.c_str(), &fs) != 0) return -1;
  // f_bavail leaves out blocks reserved for the superuser; its unit is f_frsize, not f_bsize.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace rtl
