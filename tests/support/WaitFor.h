// Waiting in a test for something another process or thread does: the
// condition is polled until it holds. The limit only ends a test that would
// otherwise hang; no outcome depends on how long the wait takes.
#pragma once

#include <chrono>
#include <thread>

namespace qlntest {

template <class Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qlntest
