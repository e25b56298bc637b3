// A process-wide hook (a procedure variable the engine calls) installed for
// one scope: the hook before comes back when the scope ends, also when a
// failed assertion leaves a test early, so no test leaves a hook behind
// that points into its finished stack frame.
#pragma once

#include <utility>

namespace qlntest {

template <typename Hook>
class ScopedHook {
 public:
  ScopedHook(Hook& slot, Hook value) : slot_(slot), saved_(std::move(slot)) { slot_ = std::move(value); }
  ~ScopedHook() { slot_ = std::move(saved_); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  Hook& slot_;
  Hook saved_;
};

}  // namespace qlntest
