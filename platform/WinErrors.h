// Windows error numbers and the thread's last error.
//
// Every function of the platform layer that fails sets the calling thread's
// last error to one of the numbers below (Windows' own numbering, which the
// engine tests and stores); successful calls leave it unchanged unless they
// say otherwise. The last error is thread-local.
#pragma once

#include <cstdint>

namespace win {

enum : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_INVALID_NAME = 123,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_NOT_LOCKED = 158,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_DIRECTORY = 267,
};

// The calling thread's last error.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The Windows number for a POSIX errno value (ENOENT -> 2, EACCES -> 5, ...);
// unknown values map to ERROR_ACCESS_DENIED.
uint32_t ErrnoToWinError(int err);

}  // namespace win
