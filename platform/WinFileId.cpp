/*
 * Turns a name into a host path and takes the device and inode numbers stat finds there as its
 * identity.
 */
#include "platform/WinFileId.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/WinErrors.h"
#include "platform/WinPaths.h"

namespace win {

bool GetFileId(std::string_view name, FileId& id) {
  std::string host;
  if (!ToHostPath(name, host)) return false;
  struct stat info;
  if (stat(host.c_str(), &info) != 0) {
    SetLastError(HostPathError(host, errno));
    return false;
  }
  // Written only after stat succeeded, so a failure leaves id unchanged.
  id.VolumeSerialNumber = static_cast<uint64_t>(info.st_dev);
  id.FileIndex = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace win
