#include "RtlIoResult.h"

#include "WinErrors.h"

namespace rtl {

uint16_t IoResultOf(uint32_t WinError) {
  switch (WinError) {
    case win::ERROR_HANDLE_EOF: return IoReadBeyondEnd;
    case win::ERROR_DISK_FULL: case win::ERROR_WRITE_FAULT: return IoDiskWrite;
    case win::ERROR_INVALID_HANDLE: return IoFileNotOpen;
    default: return WinError > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(WinError);
  }
}

uint16_t LastIoResult() { return IoResultOf(win::GetLastError()); }

}  // namespace rtl
