// Helpers of the B-tree tests: keys that memcmp orders by value, patching
// of index files on disk, and a fixture with a file system on a temporary
// directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace qlntest::btree {

using QlnBTree::_error;
using QlnBTree::_fault;
using QlnBTree::_success;
using QlnBTree::TQlnBTree;

constexpr uint8_t kMode = win::fmOpenReadWrite | win::fmShareDenyNone;

// Keys are big-endian numbers in the first bytes, so that memcmp orders
// them by value.
template <size_t N>
std::array<uint8_t, N> MakeKey(uint64_t value) {
  std::array<uint8_t, N> key{};
  for (size_t i = 0; i < 8 && i < N; ++i) key[i] = static_cast<uint8_t>(value >> (8 * (std::min<size_t>(N, 8) - 1 - i)));
  return key;
}

template <size_t N>
uint64_t KeyValue(const std::array<uint8_t, N>& key) {
  uint64_t v = 0;
  for (size_t i = 0; i < std::min<size_t>(N, 8); ++i) v = (v << 8) | key[i];
  return v;
}

inline QlnBTree::TQlnBTreeLess MemLess(size_t size) {
  return [size](const void* a, const void* b, void*, bool&) { return std::memcmp(a, b, size) < 0; };
}

inline uint16_t Word(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Overwrites bytes of a host file in place.
inline void Patch(const std::string& path, int64_t pos, const void* data, int32_t count) {
  win::Handle h = win::FileOpen(path, win::fmOpenReadWrite);
  ASSERT_GT(h, 0);
  EXPECT_EQ(win::FileWriteAt(h, pos, data, count), count);
  EXPECT_TRUE(win::FileClose(h));
}
inline void PatchWord(const std::string& path, int64_t pos, uint16_t value) { Patch(path, pos, &value, 2); }

// Checks the structure of a closed index file from its bytes: every page
// reached once from the root, its items in ascending order (memcmp over
// keySize bytes) and inside the range its parents give it, every page but
// the root holding MinItems..MaxItems items, every leaf at level Depth, and
// the free list and the reached pages together making up PageCount. Adds a
// test failure for each fault; answers the keys in order (values of their
// first 8 bytes).
inline std::vector<uint64_t> CheckTreeFile(const std::string& f, uint16_t keySize) {
  std::vector<uint64_t> keys;
  if (f.size() < 14) {
    ADD_FAILURE() << "no header";
    return keys;
  }
  const uint16_t pageSize = Word(f, 0), depth = Word(f, 6), pageCount = Word(f, 8), minItems = Word(f, 10),
                 maxItems = Word(f, 12), itemSize = static_cast<uint16_t>(keySize + 2);
  EXPECT_EQ(Word(f, 2), keySize);
  EXPECT_EQ(f.size(), (size_t{pageCount} + 1) * pageSize);
  if (f.size() < (size_t{pageCount} + 1) * pageSize) return keys;
  std::vector<bool> seen(size_t{pageCount} + 1, false);
  auto key = [&](uint16_t page, int i) { return f.data() + size_t{page} * pageSize + 4 + (i - 1) * itemSize + 2; };
  auto value = [&](const char* k) {
    uint64_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(keySize, 8); ++i) v = (v << 8) | static_cast<uint8_t>(k[i]);
    return v;
  };
  auto walk = [&](auto&& self, uint16_t page, int level, const char* lower, const char* upper) -> void {
    if (page == 0 || page > pageCount || seen[page]) {
      ADD_FAILURE() << "page " << page << " out of range or reached twice";
      return;
    }
    seen[page] = true;
    const size_t at = size_t{page} * pageSize;
    const int count = Word(f, at + 2);
    EXPECT_LE(count, maxItems) << "page " << page;
    EXPECT_GE(count, page == 1 ? 1 : minItems) << "page " << page;
    if (count > maxItems) return;
    const bool leaf = level == depth;
    for (int i = 0; i <= count; ++i) {
      const char* before = i == 0 ? lower : key(page, i);
      const char* after = i == count ? upper : key(page, i + 1);
      if (before != nullptr && after != nullptr) {
        EXPECT_LT(std::memcmp(before, after, keySize), 0) << "page " << page;
      }
      const uint16_t child = i == 0 ? Word(f, at) : Word(f, at + 4 + (i - 1) * itemSize);
      if (leaf) {
        EXPECT_EQ(child, 0) << "page " << page;
      } else {
        self(self, child, level + 1, before, after);
      }
      if (i < count) keys.push_back(value(key(page, i + 1)));
    }
  };
  if (depth > 0) walk(walk, 1, 1, nullptr, nullptr);
  size_t reached = static_cast<size_t>(std::count(seen.begin(), seen.end(), true));
  for (uint16_t free = Word(f, pageSize - 2); free != 0 && free <= pageCount && !seen[free];) {
    seen[free] = true;
    ++reached;
    free = static_cast<uint16_t>(0u - Word(f, size_t{free} * pageSize));
  }
  EXPECT_EQ(reached, pageCount);
  return keys;
}

class BTreeFixture : public ::testing::Test {
 protected:
  BTreeFixture() { fs.SetBaseDirectory(dir.Path()); }

  // A new file "t.ind"; the user block is 'user'.
  void Create(TQlnBTree& tree, uint16_t pageSize, uint16_t keySize) {
    ASSERT_EQ(tree.NewFile("t.ind", pageSize, MemLess(keySize), user, sizeof user, kMode, keySize), 0);
  }
  // A closed file of pageSize pages holding the keys 1..count.
  void Build(uint16_t pageSize, uint16_t keySize, uint64_t count) {
    TQlnBTree tree(&fs);
    Create(tree, pageSize, keySize);
    for (uint64_t v = 1; v <= count; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  }
  int16_t Reopen(TQlnBTree& tree, uint16_t keySize) {
    return tree.Open("t.ind", MemLess(keySize), user, sizeof user, kMode);
  }
  std::string File() { return qlntest::ReadHostFile(dir.File("t.ind")); }

  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  char user[7] = {'u', 's', 'e', 'r', 'b', 'l', 'k'};
};

}  // namespace qlntest::btree
