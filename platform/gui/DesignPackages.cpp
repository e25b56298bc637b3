/*
 * Loads a package's library, looks up its exported Register and runs it on the host's registry,
 * unloading the library only when that procedure is absent.
 */
#include "platform/gui/DesignPackages.h"

#include "platform/Discard.h"
#include "platform/WinLibrary.h"

namespace gui {

void LoadDesignPackage(const std::string& path, TDesignRegistry& registry) {
  win::HMODULE module = win::LoadLibrary(path);
  if (module == nullptr) throw EPackageError("Cannot load package " + path + ".");
  auto* registerProc = reinterpret_cast<TRegisterProc>(win::GetProcAddress(module, "Register"));
  if (registerProc == nullptr) {
    rtl::Discard(win::FreeLibrary(module), "the package is refused either way; its missing procedure is reported");
    throw EPackageError("Package " + path + " has no Register procedure.");
  }
  // The library stays loaded even if this raises, because entries already recorded may hold
  // factories whose code lies in it.
  registerProc(&registry);
}

}  // namespace gui
