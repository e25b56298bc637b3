// An operating-system file system whose reads or writes can be made to
// fail, for tests of what a failed transfer leaves behind.
#pragma once

#include <cstdint>

#include "foundation/vlFileSystem.h"
#include "platform/WinErrors.h"

namespace qlntest {

class FailingFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  // The write numbered failAt (0-based, counted from the arming) answers -1
  // with "disk full", and so do the failingWrites - 1 writes after it; -1
  // arms nothing.
  int failAt = -1;
  int failingWrites = 1;
  // The same for reads, which answer -1 with "read fault".
  int failReadAt = -1;

  int32_t FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) override {
    return ReadFails() ? -1 : TvlOSFileSystem::FileRead(handle, pos, buffer, count);
  }
  int32_t FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) override {
    return WriteFails() ? -1 : TvlOSFileSystem::FileWrite(handle, pos, buffer, count);
  }
  // The transfers without the lock test count and fail alike.
  int32_t FileReadUnchecked(int32_t handle, int64_t pos, void* buffer, int32_t count) override {
    return ReadFails() ? -1 : TvlOSFileSystem::FileReadUnchecked(handle, pos, buffer, count);
  }
  int32_t FileWriteUnchecked(int32_t handle, int64_t pos, const void* buffer, int32_t count) override {
    return WriteFails() ? -1 : TvlOSFileSystem::FileWriteUnchecked(handle, pos, buffer, count);
  }

 private:
  bool ReadFails() {
    if (failReadAt < 0 || failReadAt-- != 0) return false;
    SetLastError(win::ERROR_READ_FAULT);
    return true;
  }
  bool WriteFails() {
    if (failAt < 0 || failAt-- != 0) return false;
    if (--failingWrites > 0) failAt = 0;
    SetLastError(win::ERROR_DISK_FULL);
    return true;
  }
};

}  // namespace qlntest
