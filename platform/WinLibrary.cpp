#include "platform/WinLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/WinErrors.h"
#include "platform/WinPaths.h"

namespace win {

namespace {

// Modules loaded here and how often, so that a handle that did not come from
// LoadLibrary is refused instead of reaching the loader.
struct ModuleTable {
  std::mutex mutex;
  std::map<HMODULE, int> loads;
};

// Never destroyed, so that libraries freed during process exit stay safe.
ModuleTable& Modules() {
  static auto* table = new ModuleTable;
  return *table;
}

bool IsLoaded(HMODULE module) {
  auto& table = Modules();
  std::lock_guard<std::mutex> guard(table.mutex);
  return table.loads.count(module) != 0;
}

}  // namespace

HMODULE LoadLibrary(std::string_view path) {
  std::string host;
  if (path.empty() || !ToHostPath(path, host)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A name without a directory would make the loader search its paths.
  if (host.find('/') == std::string::npos) host = "./" + host;
  auto& table = Modules();
  std::lock_guard<std::mutex> guard(table.mutex);
  HMODULE module = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++table.loads[module];
  return module;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || !IsLoaded(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = name != nullptr ? dlsym(module, name) : nullptr;
  if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return symbol;
}

bool FreeLibrary(HMODULE module) {
  auto& table = Modules();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.loads.find(module);
  if (it == table.loads.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (--it->second == 0) table.loads.erase(it);
  dlclose(module);
  return true;
}

}  // namespace win
