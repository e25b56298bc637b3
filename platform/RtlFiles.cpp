/*
 * Binds file records to names and holds the shared open mode.
 */
#include "platform/RtlFiles.h"

#include <atomic>

namespace rtl {

namespace {
std::atomic<uint32_t> fileMode{DefaultFileMode};
}

void AssignFile(FileRec& f, std::string_view name) {
  f.Name.assign(name);
  // Overwrites the handle without closing it, so an open one would leak.
  f.Handle = win::INVALID_HANDLE_VALUE;
}

uint32_t GetFileMode() { return fileMode.load(); }

void SetFileMode(uint32_t mode) { fileMode.store(mode); }

}  // namespace rtl
