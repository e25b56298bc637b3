// Dropping a result that reports a failure, on purpose.
//
// A function whose result reports a failure is [[nodiscard]], in every
// layer. A caller handles that result, or drops it with Discard, which
// names the reason in a string literal (a clean-up after a failure already
// reported, a temporary file that the next run removes, ...); a bare cast
// to void is not used. The engine reaches it as QlnResult::Discard.
#pragma once

#include <cstddef>

namespace rtl {

// Drops a failure-reporting result on purpose; Reason says why the caller
// need not act on it.
template <class T, std::size_t N>
constexpr void Discard(const T& /*Result*/, const char (& /*Reason*/)[N]) {
  static_assert(N > 8, "a reason that says why the result may be dropped");
}

}  // namespace rtl
