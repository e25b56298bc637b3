// Dynamic libraries.
//
// LoadLibrary takes an engine path (Windows-1252, either delimiter) and
// loads exactly that file: a name without a directory is not searched for
// on any path, so callers decide where libraries may come from (a relative
// path is taken from the current directory). Loading is immediate and
// local: every symbol is bound at load, none becomes visible to other
// libraries. Failure answers nullptr with ERROR_MOD_NOT_FOUND (126);
// GetProcAddress answers nullptr with ERROR_PROC_NOT_FOUND (127). A module
// that LoadLibrary did not answer (or that has been freed as often as it
// was loaded) fails with ERROR_INVALID_HANDLE and never reaches the loader.
// Thread-safe.
#pragma once

#include <string_view>

namespace win {

using HMODULE = void*;

HMODULE LoadLibrary(std::string_view path);
void* GetProcAddress(HMODULE module, const char* name);
[[nodiscard]] bool FreeLibrary(HMODULE module);

}  // namespace win
