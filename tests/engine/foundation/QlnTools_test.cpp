#include "engine/foundation/QlnTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/WinClock.h"

namespace {

using QlnTools::CompareGuids;

rtl::TGUID Guid(uint32_t d1, uint16_t d2, uint16_t d3, std::vector<uint8_t> d4) {
  rtl::TGUID g;
  g.D1 = d1;
  g.D2 = d2;
  g.D3 = d3;
  std::copy(d4.begin(), d4.end(), g.D4);
  return g;
}

TEST(CompareGuids, OrdersByEveryPartInTurn) {
  rtl::TGUID base = Guid(5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5});
  struct Case {
    rtl::TGUID other;  // differs from base in one part
    int32_t expected;  // CompareGuids (base, other)
  } cases[] = {
      {Guid(6, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}), -1},   // D1 decides first
      {Guid(0x80000000u, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}), -1},  // unsigned
      {Guid(5, 4, 9, {9, 9, 9, 9, 9, 9, 9, 9}), 1},
      {Guid(5, 5, 6, {0, 0, 0, 0, 0, 0, 0, 0}), -1},   // D3 decides
      {Guid(5, 5, 4, {9, 9, 9, 9, 9, 9, 9, 9}), 1},
      {Guid(5, 5, 5, {4, 6, 0, 0, 0, 0, 0, 0}), -1},   // D4[1] is the high byte
      {Guid(5, 5, 5, {6, 4, 9, 9, 9, 9, 9, 9}), 1},
      {Guid(5, 5, 5, {5, 5, 6, 0, 0, 0, 0, 0}), -1},   // then the last six bytes
      {Guid(5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 6}), -1},
      {Guid(5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 4}), 1},
      {Guid(5, 5, 5, {5, 5, 5, 5, 5, 5, 0xFF, 0}), -1},
      {Guid(5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareGuids(base, c.other), c.expected) << c.other.D1 << " " << int(c.other.D4[7]);
    EXPECT_EQ(CompareGuids(c.other, base), -c.expected);
  }
}

TEST(CompareGuids, DistinctGuidsAreNeverEqual) {
  // Two GUIDs that agree in everything but one of the last six bytes, as a
  // unique index would see them.
  for (int byte = 2; byte < 8; ++byte) {
    rtl::TGUID a = Guid(1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11});
    rtl::TGUID b = a;
    b.D4[byte] ^= 0x80;
    EXPECT_NE(CompareGuids(a, b), 0) << byte;
  }
}

TEST(QlnTools, MemoryBlocks) {
  void* p = nullptr;
  QlnTools::Allocate(p, 100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 100);
  QlnTools::DeAllocate(p, 100);
  EXPECT_EQ(p, nullptr);
  QlnTools::DeAllocate(p, 100);  // nothing for nullptr
  QlnTools::Allocate(p, 0);
  EXPECT_NE(p, nullptr);
  QlnTools::DeAllocate(p, 0);

  EXPECT_EQ(QlnTools::MaxAvail(), 2147483646);
  EXPECT_TRUE(QlnTools::MemFree(1 << 30));
  EXPECT_EQ(QlnTools::StackFree(), 30000);
}

TEST(QlnTools, WaitSleepsOnTheInstalledClock) {
  win::ManualClock clock(0);
  win::ScopedClock scoped(&clock);
  QlnTools::Wait(1500);
  EXPECT_EQ(clock.TickCount(), 1500u);
}

}  // namespace
