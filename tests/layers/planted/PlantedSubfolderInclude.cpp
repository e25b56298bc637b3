// A planted fault for the layer checks (never compiled): a unit of a layer
// whose folder holds a layer above it (as platform holds platform/gui)
// reaches that layer's header beside itself, past the include roots.
#include "gui/PlantedGui.h"

int PlantedSubfolderInclude() { return PlantedGuiValue; }
