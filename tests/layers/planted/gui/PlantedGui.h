// The header of the layer above that PlantedSubfolderInclude.cpp reaches.
#pragma once

constexpr int PlantedGuiValue = 1;
