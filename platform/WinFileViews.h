// Views of the start of an open file (part of the file unit, WinFiles.h):
// read-only POSIX mmap views of the same handles, defined in WinFiles.cpp, in a
// header of their own for the few callers that map a file.
#pragma once
#include <cstdint>

#include "platform/WinFiles.h"

namespace win {

// A read-only view of the file's first length bytes, shared with every
// writer of the file (what any handle writes shows in it at once, with no
// call), or nullptr when the file is shorter than length or cannot be
// mapped (the last error tells why). The view outlives the handle and
// stays until UnmapFileView; the file must not shrink below length while
// it is mapped. The installed file API plays no part: a view is made of
// the system's file behind the handle.
const void* MapFileView(Handle h, int64_t length);
void UnmapFileView(const void* view, int64_t length);

}  // namespace win
