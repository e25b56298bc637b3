// An operating-system file system whose writes can be made to fail, for
// tests of what a failed write leaves behind.
#pragma once

#include <cstdint>

#include "foundation/vlFileSystem.h"
#include "platform/WinErrors.h"

namespace qlntest {

class FailingFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  // The write numbered failAt (0-based, counted from the arming) answers -1
  // with "disk full"; -1 arms nothing.
  int failAt = -1;

  int32_t FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) override {
    if (failAt >= 0 && failAt-- == 0) {
      SetLastError(win::ERROR_DISK_FULL);
      return -1;
    }
    return TvlOSFileSystem::FileWrite(handle, pos, buffer, count);
  }
};

}  // namespace qlntest
