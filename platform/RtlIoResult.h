// The run-time library's input/output result numbers.
//
// A failed file operation of the run-time library reports the operating
// system's error number as its I/O result (2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle, 32
// sharing violation, 123 invalid name, ...). Conditions that the library
// names itself have numbers of their own, which this table gives:
//   100 read beyond the end of a file (ERROR_HANDLE_EOF),
//   101 disk write error (ERROR_DISK_FULL, ERROR_WRITE_FAULT),
//   103 file not open (ERROR_INVALID_HANDLE of a closed file record),
//   104 file not open for input, 105 file not open for output.
// Every unit that answers I/O results maps the platform's last error here
// and nowhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace rtl {

constexpr uint16_t IoReadBeyondEnd = 100;
constexpr uint16_t IoDiskWrite = 101;
constexpr uint16_t IoFileNotOpen = 103;
constexpr uint16_t IoNotForInput = 104;
constexpr uint16_t IoNotForOutput = 105;

// The I/O result of the Windows error WinError (0 for success); numbers
// above 65535 become 65535.
uint16_t IoResultOf(uint32_t WinError);
// IoResultOf of win::GetLastError().
uint16_t LastIoResult();
// What the I/O result Code says, in a few words ("file not found", "disk
// write error", ...); "I/O error" for a number without a text of its own.
std::string_view IoResultText(uint16_t Code);

}  // namespace rtl
