// The run-time library's disk queries.
//
// Drive numbers: 0 the drive of the current directory, 1 "A", 2 "B" and so
// on to 26 "Z". Every drive letter leads to the drive root of WinPaths, so
// all letters answer for the same host file system.
#pragma once

#include <cstdint>

namespace rtl {

// Free bytes on drive Drive that the process may use; -1 for a drive number
// above 26 or when the file system cannot be asked.
[[nodiscard]] int64_t DiskFree(uint8_t Drive);

}  // namespace rtl
