// The result conventions of the engine's layers, in one place, and the
// conversions between them.
//
// - Engine error numbers: positive numbers that name a failure (17 invalid
//   table, 25 expression syntax, ...; texts in QlnMessages), 0 for success.
//   The session's last error (TQlnServices::SetLastError), the solver and
//   the built-ins of the expression language answer error numbers.
// - Negated codes: the operations of the table and session layers answer 0
//   or a negated error number (-17) as int16_t; where an operation answers
//   a count, handle or position on success, its header says so, and only
//   negative answers are errors.
// - Booleans with the last error: an operation that answers bool reports
//   a failure as false and leaves its error number as the session's last
//   error.
// - Interface codes: the engine interface's exported C functions answer the
//   codes their own header names, converted from the above there, and never
//   let an exception out.
// A layer that passes a result on to a caller of another convention
// converts it with the routines below, never with an inline sign flip.
//
// A function whose result reports a failure is [[nodiscard]]. A caller
// handles that result, or drops it with Discard (the platform's
// rtl::Discard), which names the reason in a string literal (a clean-up
// after a failure already reported, a release the lock file keeps owed,
// ...); a bare cast to void is not used.
#pragma once

#include <cstdint>

#include "platform/Discard.h"

namespace QlnResult {

// The engine error number of a result in either form: |Result|.
constexpr int16_t ErrorNumber(int32_t Result) { return static_cast<int16_t>(Result < 0 ? -Result : Result); }

// The negated code of a result in either form: -|Result|.
constexpr int16_t NegatedCode(int32_t Result) { return static_cast<int16_t>(Result < 0 ? Result : -Result); }

// Reasons that many callers give.
inline constexpr char EarlierFailure[] = "a failure before this one is the answer";
inline constexpr char ReadOnlyClose[] = "opened for reading only: its close loses nothing";

// Drops a failure-reporting result on purpose (platform/Discard.h).
using rtl::Discard;

}  // namespace QlnResult
