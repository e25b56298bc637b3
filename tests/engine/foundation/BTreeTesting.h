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
  win::FileClose(h);
}
inline void PatchWord(const std::string& path, int64_t pos, uint16_t value) { Patch(path, pos, &value, 2); }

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
