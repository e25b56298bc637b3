// Loading a design-time package into a host: the shared library is loaded
// (win::LoadLibrary: exactly that file, its symbols kept to itself) and its
// exported "Register" (gui::TRegisterProc) is called once with the host's
// registry. The package stays loaded for the rest of the process: the
// editors the registry makes run its code.
#pragma once

#include <string>

#include "platform/RtlExceptions.h"
#include "platform/gui/DesignIntf.h"

namespace gui {

// A package that cannot be loaded or exports no Register.
class EPackageError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Loads the package at path (engine path form) and runs its Register into
// registry. Raises EPackageError "Cannot load package <path>." for a file
// that is missing or no loadable library, "Package <path> has no Register
// procedure." when it exports none (the library is freed again); what
// Register raises passes through.
void LoadDesignPackage(const std::string& path, TDesignRegistry& registry);

}  // namespace gui
