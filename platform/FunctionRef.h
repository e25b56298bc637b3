// A call of work the caller owns, handed down without a copy.
//
// Where a function only calls the work it is given while it runs, a
// std::function would copy the caller's lambda, and one that captures more
// than a pointer or two goes to the heap on every call. A TFunctionRef
// points at the caller's callable: it costs no allocation, and it must not
// outlive the call it was made for.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace rtl {

template <class Signature>
class TFunctionRef;

template <class R, class... Args>
class TFunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TFunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  // NOLINTNEXTLINE(google-explicit-constructor): made in place of the callable it points at
  TFunctionRef(F&& work) noexcept
      : work_(const_cast<void*>(static_cast<const void*>(std::addressof(work)))),
        call_([](void* work, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(work))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(work_, std::forward<Args>(args)...); }

 private:
  void* work_;
  R (*call_)(void*, Args...);
};

}  // namespace rtl
