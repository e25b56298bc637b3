// Time, waiting and chance, each replaceable for tests.
//
// GetTickCount is the wrapping 32-bit millisecond counter of a monotonic
// clock; Sleep waits. Both go through the installed Clock, so that tests of
// waits and timeouts run fast and deterministically with ManualClock.
// Random is the run-time library's generator: a 32-bit linear congruential
// sequence (seed * 0x08088405 + 1) whose state RandSeed is process-wide,
// reproducible after SetRandSeed.
#pragma once

#include <atomic>
#include <cstdint>

namespace win {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t TickCount() = 0;
  // TickCount for throttles that need no better than a few milliseconds;
  // a clock that has no cheaper source answers TickCount.
  virtual uint32_t CoarseTickCount() { return TickCount(); }
  virtual void Sleep(uint32_t ms) = 0;
  // A pause of about 50 microseconds, for a wait whose other side is
  // expected within microseconds. It does not move the tick count, so a
  // wait made of naps is bounded by their number; every clock naps for
  // real unless it says otherwise.
  virtual void Nap();
};

// The installed clock's tick count and sleep.
uint32_t GetTickCount();
// The installed clock's coarse tick count: the system clock's comes from the
// coarse monotonic clock (a few milliseconds behind at most, and read
// without a system call where the precise one needs one); for code that
// calls it very often, such as the keep-alive throttle. Compare it only
// with other coarse readings.
uint32_t GetCoarseTickCount();
void Sleep(uint32_t ms);
void Nap();

// Installs a clock (not owned; it must outlive its installation) and answers
// the previous one; nullptr reinstalls the system clock. Thread-safe.
Clock* SetClock(Clock* clock);

// A clock that stands still until a test moves it; Sleep advances it by the
// time slept instead of waiting. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint32_t start = 0) : now_(start) {}
  uint32_t TickCount() override { return now_.load(); }
  void Sleep(uint32_t ms) override { now_.fetch_add(ms); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }
  void Set(uint32_t tick) { now_.store(tick); }

 private:
  std::atomic<uint32_t> now_;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) : previous_(SetClock(clock)) {}
  ~ScopedClock() { SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// The run-time library's random generator.
// Random(range): 0 <= result < range (0 for range <= 0).
int32_t Random(int32_t range);
// A double in [0, 1).
double RandomFloat();
void SetRandSeed(uint32_t seed);
uint32_t GetRandSeed();
// Seeds from the system clock.
void Randomize();

}  // namespace win
