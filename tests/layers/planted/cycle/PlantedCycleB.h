// A planted fault for the include-cycle check (never compiled): see
// PlantedCycleA.h.
#pragma once
