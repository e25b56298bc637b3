// A planted fault for the layer checks (compiled by the checks only, and
// refused): a foundation unit that reaches the engine interface's header
// by going up out of its own layer's include root.
#include "foundation/../sql/quillon.h"

namespace QlnCommon {

int PlantedEscapeToInterface() { return QLN_INTERFACE_VERSION + static_cast<int>(sizeof(TQlnNetParams)); }

}  // namespace QlnCommon
