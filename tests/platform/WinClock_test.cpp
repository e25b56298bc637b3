/*
 * Pins the platform layer's tick count, sleep and random numbers to known values. A ScopedClock
 * puts a ManualClock in place of the system clock, so those cases move time themselves and take no
 * real time; one case runs on the system clock. The random cases share one seed for the whole
 * process, so each sets it before it draws.
 */
#include "platform/WinClock.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(WinClockTest, ManualClockDrivesTickAndSleep) {
  win::ManualClock clock(1000);
  win::ScopedClock use(&clock);
  EXPECT_EQ(win::GetTickCount(), 1000u);
  win::Sleep(250);
  EXPECT_EQ(win::GetTickCount(), 1250u) << "sleeping moves the clock instead of waiting";
  clock.Advance(50);
  EXPECT_EQ(win::GetTickCount(), 1300u);
}

TEST(WinClockTest, TickCountWrapsAndElapsedTimeSurvivesTheWrap) {
  // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10. The unsigned difference 0x10 - 0xFFFFFFF0 is
  // still 0x20, which is why elapsed time is taken by subtracting and not by comparing readings.
  win::ManualClock clock(0xFFFFFFF0u);
  win::ScopedClock use(&clock);
  const uint32_t start = win::GetTickCount();
  win::Sleep(0x20);
  EXPECT_EQ(win::GetTickCount(), 0x10u);
  EXPECT_EQ(win::GetTickCount() - start, 0x20u);
  clock.Set(UINT32_MAX);
  clock.Advance(1);
  EXPECT_EQ(win::GetTickCount(), 0u);
}

// Each guard puts back the clock it found, so they must end in reverse order: 20 inside, 10 after
// it, then none, which SetClock reports as null.
TEST(WinClockTest, ScopedClocksNestAndRestore) {
  win::ManualClock outer(10), inner(20);
  {
    win::ScopedClock useOuter(&outer);
    {
      win::ScopedClock useInner(&inner);
      EXPECT_EQ(win::GetTickCount(), 20u);
    }
    EXPECT_EQ(win::GetTickCount(), 10u);
  }
  // The system clock is back: it moves on its own.
  EXPECT_EQ(win::SetClock(nullptr), nullptr);
}

TEST(WinClockTest, SystemClockIsMonotonicAndSleeps) {
  const uint32_t before = win::GetTickCount();
  win::Sleep(2);
  const uint32_t after = win::GetTickCount();
  EXPECT_GE(after - before, 1u);
  EXPECT_LT(after - before, 60000u);
}

TEST(WinClockTest, RandomSequenceIsTheRunTimeLibrarys) {
  win::SetRandSeed(42);
  const int32_t expected[] = {317, 877, 205, 156, 19, 847};
  for (int32_t value : expected) EXPECT_EQ(win::Random(1000), value);
  EXPECT_EQ(win::GetRandSeed(), 0xD8E23EBCu);

  // Seed 0 steps to 0 * 0x08088405 + 1 = 1, and 1 * 7 / 2^32 truncates to 0. The next step gives
  // 0x08088406, which RandomFloat divides by 2^32.
  win::SetRandSeed(0);
  EXPECT_EQ(win::Random(7), 0);
  EXPECT_EQ(win::GetRandSeed(), 1u);
  EXPECT_DOUBLE_EQ(win::RandomFloat(), 0x08088406 / 4294967296.0);
  EXPECT_EQ(win::Random(7), 6);
}

TEST(WinClockTest, RandomStaysInRange) {
  win::SetRandSeed(12345);
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t r = win::Random(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen.insert(r);
    const int32_t big = win::Random(INT32_MAX);
    ASSERT_GE(big, 0);
    ASSERT_LT(big, INT32_MAX);
    EXPECT_EQ(win::Random(1), 0);
    const double f = win::RandomFloat();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
  EXPECT_EQ(seen.size(), 10u) << "every value turns up";
  EXPECT_EQ(win::Random(0), 0);
  EXPECT_EQ(win::Random(-5), 0);
  // The same seed gives the same sequence.
  win::SetRandSeed(777);
  std::vector<int32_t> first, second;
  for (int i = 0; i < 20; ++i) first.push_back(win::Random(1000000));
  win::SetRandSeed(777);
  for (int i = 0; i < 20; ++i) second.push_back(win::Random(1000000));
  EXPECT_EQ(first, second);
}

TEST(WinClockTest, RandomIsSafeAcrossThreads) {
  // Every step of the generator is taken exactly once: after n draws in
  // total the seed is the n-th successor of the start, whatever the threads.
  win::SetRandSeed(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) win::Random(100);
    });
  for (auto& t : threads) t.join();
  // Replays the 4 * 1000 draws in one thread; two draws stepping from the same seed would lose a
  // step and end elsewhere.
  uint32_t seed = 1;
  for (int i = 0; i < 4000; ++i) seed = seed * 0x08088405u + 1u;
  EXPECT_EQ(win::GetRandSeed(), seed);
}

}  // namespace
