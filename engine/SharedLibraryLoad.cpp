// Start-up and close-down of the run-time package as a shared library: the
// loader runs these when an application loads or unloads the library.
#include "EngineLoad.h"

namespace {

__attribute__((constructor)) void LoadQuillon() {
  try {
    EngineLoad::LoadEngine();
  } catch (...) {
    // Nothing may escape into the loader; the engine reports errors later.
  }
}

__attribute__((destructor)) void UnloadQuillon() {
  try {
    EngineLoad::UnloadEngine();
  } catch (...) {
  }
}

}  // namespace
