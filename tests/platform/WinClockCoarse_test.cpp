// The coarse tick count: the installed clock's, cheap on the system clock.
#include <gtest/gtest.h>

#include "platform/WinClock.h"

namespace {

TEST(WinClockCoarseTest, AnInstalledClockDrivesTheCoarseTicksToo) {
  win::ManualClock clock(0xFFFFFFF0u);
  win::ScopedClock use(&clock);
  EXPECT_EQ(win::GetCoarseTickCount(), 0xFFFFFFF0u);
  clock.Advance(0x20);
  EXPECT_EQ(win::GetCoarseTickCount(), 0x10u) << "it wraps like the tick count";
  win::Sleep(5);
  EXPECT_EQ(win::GetCoarseTickCount(), win::GetTickCount());
}

TEST(WinClockCoarseTest, SystemCoarseTicksFollowTheTickCount) {
  // A coarse reading lies between a precise reading before it, less a
  // scheduler tick, and a precise reading after it; it never runs backwards.
  uint32_t last = win::GetCoarseTickCount();
  for (int i = 0; i < 1000; ++i) {
    const uint32_t before = win::GetTickCount();
    const uint32_t coarse = win::GetCoarseTickCount();
    const uint32_t after = win::GetTickCount();
    EXPECT_GE(static_cast<int32_t>(coarse - before), -100) << i;
    EXPECT_LE(static_cast<int32_t>(coarse - after), 0) << i;
    EXPECT_GE(static_cast<int32_t>(coarse - last), 0) << i;
    last = coarse;
  }
}

}  // namespace
