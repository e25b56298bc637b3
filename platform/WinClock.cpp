#include "platform/WinClock.h"

#include <time.h>

#include <cerrno>

namespace win {

namespace {

// Milliseconds of a clock, cut to 32 bits.
uint32_t Milliseconds(clockid_t id) {
  struct timespec now;
  clock_gettime(id, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// The system's clock: CLOCK_MONOTONIC, coarse ticks CLOCK_MONOTONIC_COARSE.
class SystemClock : public Clock {
 public:
  uint32_t TickCount() override { return Milliseconds(CLOCK_MONOTONIC); }
  uint32_t CoarseTickCount() override { return Milliseconds(CLOCK_MONOTONIC_COARSE); }
  void Sleep(uint32_t ms) override {
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

// Never destroyed, so that waits during process exit stay safe.
SystemClock& TheSystemClock() {
  static auto* clock = new SystemClock;
  return *clock;
}

// The installed clock; nullptr is the system clock.
std::atomic<Clock*> installed{nullptr};

Clock& Current() {
  Clock* clock = installed.load();
  return clock != nullptr ? *clock : TheSystemClock();
}

// The generator's state, RandSeed.
std::atomic<uint32_t> randSeed{0};

// Advances RandSeed one step and answers the new value.
uint32_t NextSeed() {
  uint32_t seed = randSeed.load();
  uint32_t next;
  do {
    next = seed * 0x08088405u + 1u;
  } while (!randSeed.compare_exchange_weak(seed, next));
  return next;
}

}  // namespace

void Clock::Nap() {
  struct timespec wait{0, 50000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint32_t GetTickCount() { return Current().TickCount(); }

uint32_t GetCoarseTickCount() { return Current().CoarseTickCount(); }

void Sleep(uint32_t ms) { Current().Sleep(ms); }

void Nap() { Current().Nap(); }

Clock* SetClock(Clock* clock) { return installed.exchange(clock); }

int32_t Random(int32_t range) {
  const uint32_t seed = NextSeed();
  if (range <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(seed) * static_cast<uint32_t>(range)) >> 32);
}

double RandomFloat() { return static_cast<double>(NextSeed()) / 4294967296.0; }

void SetRandSeed(uint32_t seed) { randSeed.store(seed); }

uint32_t GetRandSeed() { return randSeed.load(); }

void Randomize() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  SetRandSeed(static_cast<uint32_t>(now.tv_sec) * 1000003u ^ static_cast<uint32_t>(now.tv_nsec));
}

}  // namespace win
