// Test main: loads the engine once for the whole test program, as the shared
// library's loader would, and unloads it at the end.
#include <gtest/gtest.h>

#include "EngineLoad.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  EngineLoad::LoadEngine();
  int result = RUN_ALL_TESTS();
  EngineLoad::UnloadEngine();
  return result;
}
