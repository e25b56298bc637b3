// A clock for tests of waits: it stands still except for the sleeps, which
// it records and passes at once; after the sleep numbered actAt (1-based) it
// runs action, so that a test can end a wait at a chosen point.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/WinClock.h"

namespace qlntest {

class RecordingClock : public win::Clock {
 public:
  uint32_t TickCount() override { return now_; }
  void Sleep(uint32_t ms) override {
    now_ += ms;
    sleeps.push_back(ms);
    if (sleeps.size() == actAt && action) action();
  }
  std::vector<uint32_t> sleeps;
  size_t actAt = 0;
  std::function<void()> action;

 private:
  uint32_t now_ = 0;
};

}  // namespace qlntest
