// A planted fault for the include-cycle check (never compiled): the unit
// PlantedCycleA needs PlantedCycleB's header, whose own code needs this one.
#pragma once

#include "PlantedCycleB.h"
