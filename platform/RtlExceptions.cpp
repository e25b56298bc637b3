#include "platform/RtlExceptions.h"

namespace rtl {

void Assert(bool condition, const char* unit, std::source_location where) {
  if (condition) return;
  throw EAssertionFailed("Assertion failure (" + std::string(unit) + ", line " +
                         std::to_string(where.line()) + ")");
}

}  // namespace rtl
