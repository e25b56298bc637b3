// A planted fault for the include-cycle check (never compiled): code of the
// unit PlantedCycleB (its name begins with the header's) that includes
// PlantedCycleA.h, closing the cycle.
#include "PlantedCycleA.h"
