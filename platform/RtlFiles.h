// The run-time library's file records and its process-wide file mode.
//
// FileRec is the record that the run-time library's untyped and text files
// are kept in: the name it is bound to and, while open, the platform handle.
// Binding (AssignFile) only records the name; opening, reading and writing
// belong to the units that use such files.
//
// The file mode is the open-mode word (win::fmOpen* | win::fmShare*) that
// the run-time library uses when it opens a file record by name without an
// explicit mode. It is one process-wide value, 2 (read and write) at start;
// routines that change it for a while and restore it are not safe to run on
// two threads at once, which their own contracts state.
//
// sLineBreak is the line end of text that the run-time library writes on
// this platform: a line feed alone. Readers of text files take CR LF, CR
// and LF alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/WinFiles.h"

namespace rtl {

struct FileRec {
  std::string Name;  // engine path the record is bound to
  win::Handle Handle = win::INVALID_HANDLE_VALUE;
};
using TextFile = FileRec;

// Binds f to name; f must be closed.
void AssignFile(FileRec& f, std::string_view name);

inline constexpr std::string_view sLineBreak = "\n";

constexpr uint32_t DefaultFileMode = win::fmOpenReadWrite;
uint32_t GetFileMode();
void SetFileMode(uint32_t mode);

}  // namespace rtl
