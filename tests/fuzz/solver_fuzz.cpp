// Fuzz target: the expression solver. The input is token code, run
// statement by statement in mode 0 (checking), 2 (join pre-filter) and 3
// (evaluating), all without action permission, over a session with a few
// variables. Every run must end with 0, -1 (not computable now) or an
// engine error number, must not read beyond the code, and the runs in mode
// 0 and 2 must not store into any variable.
#include <string>

#include "ExprFuzz.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  qlnfuzz::Scratch();
  qlnfuzz::ExprSession session;
  const std::string code(reinterpret_cast<const char*>(data), size);
  for (const uint8_t mode : {0, 2}) {
    const auto before = session.Snapshot();
    const int16_t e = session.Run(code, mode);
    FUZZ_REQUIRE(e >= -1 && e <= QlnError::MaxMsg, "a checking run failed outside the engine's numbers");
    FUZZ_REQUIRE(session.Snapshot() == before, "a checking run stored into a variable");
  }
  const int16_t e = session.Run(code, 3);
  FUZZ_REQUIRE(e >= -1 && e <= QlnError::MaxMsg, "a run failed outside the engine's numbers");
  return 0;
}
