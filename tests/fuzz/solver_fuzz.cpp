// Fuzz target: the expression solver. The input is token code, run
// statement by statement in mode 0 (checking), 2 (join pre-filter) and 3
// (evaluating), all without action permission, over a session with a few
// variables and the built-in library. Every run must end with 0, -1 (not
// computable now) or an engine error number, must not read beyond the
// code, the runs in mode 0 and 2 must not store into any variable, and
// code that the checking run accepts must not turn out malformed when it is
// evaluated (see ExprSession::CheckAndRun).
#include <string>

#include "ExprFuzz.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  qlnfuzz::Scratch();
  qlnfuzz::ExprSession session;
  session.CheckAndRun(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
