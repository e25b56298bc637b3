#include "EngineLoad.h"

#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"

namespace EngineLoad {

namespace {
int loadCount = 0;
}

// Units add their initialisation here in the engine's start-up order and
// their finalisation in reverse order in UnloadEngine.
void LoadEngine() {
  if (loadCount++ > 0) return;
  QlnError::Initialization();
  QlnFile::Initialization();
}

void UnloadEngine() {
  if (loadCount == 0 || --loadCount > 0) return;
  QlnFile::Finalization();
  QlnError::Finalization();
}

}  // namespace EngineLoad
