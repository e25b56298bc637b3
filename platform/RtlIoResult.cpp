/*
 * Maps Windows error numbers to I/O result numbers and these to short texts. Errors without a
 * number of their own pass through unchanged, which is why the text table mixes Windows codes with
 * the Io constants.
 */
#include "RtlIoResult.h"

#include "WinErrors.h"

namespace rtl {

uint16_t IoResultOf(uint32_t WinError) {
  switch (WinError) {
    case win::ERROR_HANDLE_EOF: return IoReadBeyondEnd;
    case win::ERROR_DISK_FULL: case win::ERROR_WRITE_FAULT: return IoDiskWrite;
    case win::ERROR_INVALID_HANDLE: return IoFileNotOpen;
    // A plain cast would turn 65536 into 0, which reads as success.
    default: return WinError > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(WinError);
  }
}

uint16_t LastIoResult() { return IoResultOf(win::GetLastError()); }

std::string_view IoResultText(uint16_t Code) {
  // The views point at string literals, so they stay valid as long as the program runs.
  switch (Code) {
    case win::ERROR_FILE_NOT_FOUND: return "file not found";
    case win::ERROR_PATH_NOT_FOUND: return "path not found";
    case win::ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case win::ERROR_ACCESS_DENIED: return "access denied";
    case win::ERROR_SHARING_VIOLATION: return "file in use by another process";
    case win::ERROR_LOCK_VIOLATION: return "part of the file is locked";
    case win::ERROR_FILE_EXISTS: case win::ERROR_ALREADY_EXISTS: return "file exists";
    // IoResultOf turns this error into IoDiskWrite, so this text appears only for a code that did
    // not come from there.
    case win::ERROR_DISK_FULL: return "disk full";
    case win::ERROR_INVALID_NAME: return "invalid file name";
    case win::ERROR_FILENAME_EXCED_RANGE: return "file name too long";
    case win::ERROR_DIRECTORY: return "not a directory";
    case IoReadBeyondEnd: return "read beyond end of file";
    case IoDiskWrite: return "disk write error";
    case IoFileNotOpen: return "file not open";
    case IoNotForInput: return "file not open for input";
    case IoNotForOutput: return "file not open for output";
    default: return "I/O error";
  }
}

}  // namespace rtl
