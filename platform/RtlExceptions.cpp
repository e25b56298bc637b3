#include "platform/RtlExceptions.h"

namespace rtl {

void Assert(bool condition, const char* unit, std::source_location where) {
  Assert(condition, unit, "Assertion failure", where);
}

void Assert(bool condition, const char* unit, const char* message, std::source_location where) {
  if (condition) return;
  throw EAssertionFailed(std::string(message) + " (" + unit + ", line " +
                         std::to_string(where.line()) + ")");
}

}  // namespace rtl
