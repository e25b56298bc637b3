/*
 * Turns a failed Assert into an exception carrying the caller's line, captured by Assert's default
 * argument.
 */
#include "platform/RtlExceptions.h"

namespace rtl {

void AssertionFailed(const char* unit, const char* message, std::source_location where) {
  throw EAssertionFailed(std::string(message) + " (" + unit + ", line " +
                         std::to_string(where.line()) + ")");
}

}  // namespace rtl
