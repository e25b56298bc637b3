#include "EngineLoad.h"

#include "expressions/QlnExtCalls.h"
#include "foundation/QlnBitArray.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnRamFiles.h"
#include "platform/RtlMemory.h"
#include "tables/QlnRelation.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnSession.h"
#include "sql/QlnEng.h"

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
  QlnDate::Initialization();
  QlnRamFiles::Initialization();
  QlnBitArray::Initialization();
  QlnRelation::Initialization();
  QlnExtCalls::Initialization();
  QlnSession::Initialization();
  QlnCursor::Initialization();
  QlnEng::Initialization();
}

void UnloadEngine() {
  if (loadCount == 0 || --loadCount > 0) return;
  QlnEng::Finalization();
  QlnCursor::Finalization();
  QlnSession::Finalization();
  QlnExtCalls::Finalization();
  QlnRelation::Finalization();
  QlnBitArray::Finalization();
  QlnRamFiles::Finalization();
  QlnFile::Finalization();
  QlnError::Finalization();
  // The work blocks kept for the next sort or result go back to the system.
  rtl::ReleaseKeptBlocks();
}

}  // namespace EngineLoad
