// Clean-up that runs however a scope ends.
//
// A clean-up written once: in place of "catch (...) { X; throw; }" with X
// again after the try, a guard made before the work runs X when it goes.
#pragma once

#include <exception>
#include <utility>

namespace rtl {

// Runs cleanup when it goes out of scope, after the work or while an
// exception leaves the scope. What cleanup raises after the work travels
// on; while an exception is under way it cannot travel beside it and is
// dropped, and the exception under way goes on.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F cleanup) : cleanup_(std::move(cleanup)), exceptions_(std::uncaught_exceptions()) {}
  ~TScopeExit() noexcept(false) {
    if (std::uncaught_exceptions() <= exceptions_) {
      cleanup_();
      return;
    }
    try {
      cleanup_();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F cleanup_;
  int exceptions_;
};

}  // namespace rtl
