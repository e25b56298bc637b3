// Work blocks: contents survive resizing between the heap and mappings,
// large blocks given back serve the next request of their size, and the
// kept blocks stay within their limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/RtlMemory.h"

namespace {

void Fill(uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i += 4093) p[i] = static_cast<uint8_t>(seed + i / 4093);
  if (n > 0) p[n - 1] = static_cast<uint8_t>(seed ^ 0x5A);
}

// Whether the first n bytes hold what Fill(p, filled, seed) wrote there.
bool Holds(const uint8_t* p, size_t n, size_t filled, uint8_t seed) {
  for (size_t i = 0; i < n; i += 4093)
    if (p[i] != static_cast<uint8_t>(seed + i / 4093)) return false;
  return n < filled || p[filled - 1] == static_cast<uint8_t>(seed ^ 0x5A);
}

class RtlMemoryTest : public testing::Test {
 protected:
  void SetUp() override { rtl::ReleaseKeptBlocks(); }
  void TearDown() override { rtl::ReleaseKeptBlocks(); }
};

TEST_F(RtlMemoryTest, ResizingKeepsTheContentsWhereverTheBlockLives) {
  constexpr size_t kSmall = 1000, kLarge = 3 * rtl::LargeBlockBytes + 17, kLarger = 9 * rtl::LargeBlockBytes + 5;
  struct TCase {
    size_t From, To;
  };
  for (const TCase c : {TCase{kSmall, 2 * kSmall}, TCase{kSmall, kLarge}, TCase{kLarge, kLarger},
                        TCase{kLarger, kLarge}, TCase{kLarge, kSmall}, TCase{kLarge, kLarge + 100}}) {
    auto* p = static_cast<uint8_t*>(rtl::AllocateBlock(c.From));
    ASSERT_NE(p, nullptr);
    Fill(p, c.From, 7);
    auto* q = static_cast<uint8_t*>(rtl::ResizeBlock(p, c.From, c.To));
    ASSERT_NE(q, nullptr) << c.From << " -> " << c.To;
    EXPECT_TRUE(Holds(q, std::min(c.From, c.To), c.From, 7)) << c.From << " -> " << c.To;
    // The whole new size can be written.
    Fill(q, c.To, 9);
    EXPECT_TRUE(Holds(q, c.To, c.To, 9));
    rtl::FreeBlock(q, c.To);
  }
}

TEST_F(RtlMemoryTest, ALargeBlockGivenBackServesTheNextRequestOfItsSize) {
  constexpr size_t kBytes = 8 * rtl::LargeBlockBytes;
  const size_t inUse = rtl::LargeBlockBytesInUse();
  auto* p = static_cast<uint8_t*>(rtl::AllocateBlock(kBytes));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(rtl::LargeBlockBytesInUse(), inUse + kBytes);
  Fill(p, kBytes, 3);
  rtl::FreeBlock(p, kBytes);
  EXPECT_EQ(rtl::LargeBlockBytesInUse(), inUse);
  EXPECT_GE(rtl::KeptBlockBytes(), kBytes);
  // A much smaller request leaves it for one of its size.
  void* small = rtl::AllocateBlock(2 * rtl::LargeBlockBytes);
  EXPECT_NE(small, p);
  EXPECT_EQ(rtl::AllocateBlock(kBytes - 1000), p);
  EXPECT_EQ(rtl::KeptBlockBytes(), 0u);
  // Kept or not, it is whole and writable.
  Fill(p, kBytes, 4);
  EXPECT_TRUE(Holds(p, kBytes, kBytes, 4));
  rtl::FreeBlock(p, kBytes - 1000);
  rtl::FreeBlock(small, 2 * rtl::LargeBlockBytes);
  rtl::ReleaseKeptBlocks();
  EXPECT_EQ(rtl::KeptBlockBytes(), 0u);
  // Heap blocks are never kept.
  rtl::FreeBlock(rtl::AllocateBlock(1000), 1000);
  EXPECT_EQ(rtl::KeptBlockBytes(), 0u);
}

TEST_F(RtlMemoryTest, KeptBlocksStayWithinTheirLimits) {
  constexpr size_t kBytes = 40 * rtl::LargeBlockBytes;
  std::vector<void*> blocks;
  for (size_t i = 0; i < 2 * rtl::KeptBlocksLimit / kBytes; ++i) {
    blocks.push_back(rtl::AllocateBlock(kBytes));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 1, 4096);
  }
  for (void* b : blocks) rtl::FreeBlock(b, kBytes);
  EXPECT_LE(rtl::KeptBlockBytes(), rtl::KeptBlocksLimit);
  EXPECT_GE(rtl::KeptBlockBytes(), kBytes);
  // Many small large blocks: no more than the most blocks kept.
  blocks.clear();
  for (size_t i = 0; i < 2 * rtl::KeptBlocksMax; ++i) blocks.push_back(rtl::AllocateBlock(rtl::LargeBlockBytes));
  rtl::ReleaseKeptBlocks();
  for (void* b : blocks) rtl::FreeBlock(b, rtl::LargeBlockBytes);
  EXPECT_LE(rtl::KeptBlockBytes(), rtl::KeptBlocksMax * 2 * rtl::LargeBlockBytes);
  // A block beyond the limit is not kept at all.
  void* huge = rtl::AllocateBlock(rtl::KeptBlocksLimit + 1);
  ASSERT_NE(huge, nullptr);
  rtl::ReleaseKeptBlocks();
  rtl::FreeBlock(huge, rtl::KeptBlocksLimit + 1);
  EXPECT_EQ(rtl::KeptBlockBytes(), 0u);
}


// A work array grows from the heap into a mapping and on, by items, by runs
// and by resizing, keeping every item; what resizing adds is zero, and a
// growth that cannot be had leaves the array as it was.
TEST_F(RtlMemoryTest, AWorkArrayKeepsItsItemsAsItGrows) {
  rtl::TWorkArray<uint32_t> a;
  EXPECT_TRUE(a.empty());
  constexpr size_t kItems = 3 * rtl::LargeBlockBytes / sizeof(uint32_t) + 5;
  for (uint32_t i = 0; i < kItems; ++i) a.push_back(i * 7);
  ASSERT_EQ(a.size(), kItems);
  const std::vector<uint32_t> run(100000, 0xABCDEF01u);
  a.append(run.data(), run.size());
  a.resize(a.size() + 3);
  ASSERT_EQ(a.size(), kItems + run.size() + 3);
  bool same = true;
  for (uint32_t i = 0; i < kItems; ++i) same = same && a[i] == i * 7;
  for (size_t i = 0; i < run.size(); ++i) same = same && a[kItems + i] == 0xABCDEF01u;
  EXPECT_TRUE(same);
  EXPECT_EQ(a[a.size() - 1], 0u);
  EXPECT_EQ(a[a.size() - 3], 0u);
  EXPECT_THROW(a.reserve(static_cast<size_t>(-1) / 2), std::bad_alloc);
  EXPECT_EQ(a.size(), kItems + run.size() + 3);
  EXPECT_EQ(a[kItems - 1], static_cast<uint32_t>(kItems - 1) * 7);
  // Moved, the items go along and the source is empty.
  rtl::TWorkArray<uint32_t> b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved from is empty
  EXPECT_EQ(b[1], 7u);
  a = std::move(b);
  EXPECT_EQ(a[2], 14u);
  a.resize(2);
  a.resize(4);
  EXPECT_EQ(a[1], 7u);
  EXPECT_EQ(a[3], 0u) << "resizing again clears what it adds";
  a.clear();
  EXPECT_TRUE(a.empty());
}

}  // namespace
