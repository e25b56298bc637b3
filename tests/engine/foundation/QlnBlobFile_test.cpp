#include "foundation/QlnBlobFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "FailingFileSystem.h"
#include "TempDir.h"
#include "foundation/QlnText.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

using QlnBlobFile::TQlnBlobFile;
using QlnBlobFile::TQlnBlockedBinaryFile;
using QlnBlobFile::TQlnMemoFile;

constexpr uint8_t kMemoMode = win::fmOpenReadWrite | win::fmShareDenyNone;

using qlntest::FailingFileSystem;

std::string Int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

int32_t MemoInt32At(const std::string& s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

void PatchFileInt32(const std::string& path, int64_t pos, int32_t value, uint32_t mode = win::fmOpenReadWrite) {
  win::Handle h = win::FileOpen(path, mode);
  ASSERT_GT(h, 0);
  EXPECT_EQ(win::FileWriteAt(h, pos, &value, 4), 4);
  EXPECT_TRUE(win::FileClose(h));
}

// Memo block n of the file loses its end byte (a full payload) and links to
// link.
void PatchFullMemoBlock(const std::string& path, int32_t n, int32_t link) {
  const std::string full(252, 'c');
  win::Handle h = win::FileOpen(path, win::fmOpenReadWrite);
  ASSERT_GT(h, 0);
  EXPECT_EQ(win::FileWriteAt(h, n * 256, &link, 4), 4);
  EXPECT_EQ(win::FileWriteAt(h, n * 256 + 4, full.data(), 252), 252);
  EXPECT_TRUE(win::FileClose(h));
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

class BlobFileTest : public ::testing::Test {
 protected:
  BlobFileTest() { fs.SetBaseDirectory(dir.Path()); }

  void Prepare(TQlnBlockedBinaryFile& file, const std::string& name, int32_t key = 0) {
    file.SetFileSystem(&fs);
    file.FileName = name;
    file.Mode = kMemoMode;
    file.Key = key;
  }
  void CreateOpen(TQlnBlockedBinaryFile& file, const std::string& name, int32_t key = 0) {
    Prepare(file, name, key);
    ASSERT_EQ(file.NewFile(), 0);
    ASSERT_EQ(file.Open(), 0);
  }
  std::string File(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }

  qlntest::TempDir dir;
  FailingFileSystem fs;
};

// --- memo files

TEST_F(BlobFileTest, NewMemoAndShortTextLayout) {
  TQlnMemoFile memo;
  Prepare(memo, "t.mmo");
  ASSERT_EQ(memo.NewFile(), 0);
  std::string header = Int32(1) + Int32(0) + Int32(256);
  EXPECT_EQ(File("t.mmo"), header + std::string(244, '\0'));

  ASSERT_EQ(memo.Open(), 0);
  EXPECT_FALSE(memo.Damaged);
  EXPECT_EQ(memo.WriteString(0, "abc"), 1);
  const std::string f = File("t.mmo");
  ASSERT_EQ(f.size(), 512u);
  EXPECT_EQ(f.substr(0, 12), Int32(2) + Int32(1) + Int32(256));
  EXPECT_EQ(f.substr(256, 8), Int32(2) + "abc" + std::string(1, '\0'));
  EXPECT_EQ(f.substr(264), std::string(248, '\0'));
  std::string s;
  EXPECT_EQ(memo.ReadString(1, s), 0);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(memo.Close(), 0);
}

TEST_F(BlobFileTest, MemoTextFillingABlockTakesAnotherForTheEnd) {
  TQlnMemoFile memo;
  CreateOpen(memo, "t.mmo");
  const std::string text(252, 'x');
  EXPECT_EQ(memo.WriteString(0, text), 1);
  EXPECT_EQ(memo.Highest, 2);
  const std::string f = File("t.mmo");
  EXPECT_EQ(MemoInt32At(f, 256), 2);            // block 1 links to 2
  EXPECT_EQ(f[2 * 256 + 4], '\0');          // block 2 holds only the end byte
  std::string s;
  EXPECT_EQ(memo.ReadString(1, s), 0);
  EXPECT_EQ(s, text);
  EXPECT_EQ(memo.CalcMemoLength(1), 252);
  EXPECT_EQ(memo.Close(), 0);
}

TEST_F(BlobFileTest, MemoLineBreaksAndEndBytes) {
  struct Case {
    std::string text, stored, read, oneLine;
  };
  const Case cases[] = {
      {"a\r\nb", "a\rb", "a\r\nb", "a b"},
      {"a\nb", "a\rb", "a\r\nb", "a b"},
      {"a\rb", "a\rb", "a\r\nb", "a b"},
      {"a\n\rb", "a\r\rb", "a\r\n\r\nb", "a  b"},
      {"a\r\n", "a\r", "a\r\n", "a "},
      {std::string("ab\0cd", 5), std::string("ab\0cd", 5), "ab", "ab"},
      {"ab\x1a" "cd", "ab\x1a" "cd", "ab", "ab"},
  };
  TQlnMemoFile memo;
  CreateOpen(memo, "t.mmo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const int32_t block = memo.WriteString(0, c.text);
    ASSERT_GT(block, 0);
    const std::string f = File("t.mmo");
    EXPECT_EQ(f.substr(block * 256 + 4, c.stored.size() + 1), c.stored + std::string(1, '\0'));
    std::string s;
    EXPECT_EQ(memo.ReadMemo(block, s, -1, false), 0);
    EXPECT_EQ(s, c.read);
    EXPECT_EQ(memo.ReadMemo(block, s, -1, true), 0);
    EXPECT_EQ(s, c.oneLine);
    EXPECT_EQ(memo.CalcMemoLength(block), static_cast<int32_t>(c.read.size()));
  }
  EXPECT_EQ(memo.Close(), 0);
}

TEST_F(BlobFileTest, MemoReadStopsAtMaxLenWithoutHalfALineBreak) {
  TQlnMemoFile memo;
  CreateOpen(memo, "t.mmo");
  const int32_t block = memo.WriteString(0, "abc\r\ndef");
  std::string s;
  const std::pair<int32_t, std::string> cases[] = {{3, "abc"}, {4, "abc"}, {5, "abc\r\n"}, {6, "abc\r\nd"}, {0, ""}};
  for (const auto& [maxLen, expected] : cases) {
    EXPECT_EQ(memo.ReadMemo(block, s, maxLen, false), 0);
    EXPECT_EQ(s, expected) << maxLen;
  }
  EXPECT_EQ(memo.Close(), 0);
}

TEST_F(BlobFileTest, DeletedChainIsReusedInChainOrder) {
  TQlnMemoFile memo;
  CreateOpen(memo, "t.mmo");
  const std::string two(300, 'a');
  ASSERT_EQ(memo.WriteString(0, two), 1);       // blocks 1, 2
  ASSERT_EQ(memo.WriteString(0, "keep"), 3);    // block 3
  ASSERT_EQ(memo.DeleteChain(1), 0);
  EXPECT_EQ(memo.FreeHead, 1);
  EXPECT_EQ(MemoInt32At(File("t.mmo"), 0), 1);
  // Three blocks: the two freed ones in chain order, then a new one.
  ASSERT_EQ(memo.WriteString(0, std::string(600, 'b')), 1);
  EXPECT_EQ(memo.Highest, 4);
  const std::string f = File("t.mmo");
  EXPECT_EQ(MemoInt32At(f, 256), 2);
  EXPECT_EQ(MemoInt32At(f, 512), 4);
  std::string s;
  EXPECT_EQ(memo.ReadString(3, s), 0);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(memo.Check(), 0);
  EXPECT_EQ(memo.Close(), 0);
}

// Two objects on one file take turns as two sessions do under the memo
// sub-lock: each reads the header again before it allocates or frees.
TEST_F(BlobFileTest, ReadHeaderTakesAnotherObjectsAllocationsAndFrees) {
  TQlnMemoFile a, b;
  CreateOpen(a, "t.mmo");
  Prepare(b, "t.mmo");
  ASSERT_EQ(b.Open(), 0);
  ASSERT_EQ(a.WriteString(0, std::string(300, 'a')), 1);  // blocks 1, 2
  ASSERT_EQ(b.ReadHeader(), 0);
  EXPECT_EQ(b.FreeHead, 3);
  EXPECT_EQ(b.Highest, 2);
  ASSERT_EQ(b.WriteString(0, "b"), 3);
  ASSERT_EQ(b.DeleteChain(3), 0);
  ASSERT_EQ(a.ReadHeader(), 0);
  EXPECT_EQ(a.FreeHead, 3);
  ASSERT_EQ(a.WriteString(0, "c"), 3);
  std::string s;
  ASSERT_EQ(b.ReadHeader(), 0);
  EXPECT_EQ(b.ReadString(1, s), 0);
  EXPECT_EQ(s, std::string(300, 'a'));
  EXPECT_EQ(b.ReadString(3, s), 0);
  EXPECT_EQ(s, "c");
  EXPECT_EQ(b.Check(), 0);
  EXPECT_FALSE(a.Damaged || b.Damaged);
  // A header that another writer damaged is taken as damage.
  PatchFileInt32(dir.File("t.mmo"), 4, -1, kMemoMode);
  ASSERT_EQ(b.ReadHeader(), 0);
  EXPECT_TRUE(b.Damaged);
  EXPECT_EQ(b.ReadString(1, s), -QlnErr::MemoDamaged);
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.Close(), 0);
}

TEST_F(BlobFileTest, ReplacingAMemoFreesTheOldChainAfterTheNewOneIsWritten) {
  TQlnMemoFile memo;
  CreateOpen(memo, "t.mmo");
  const int32_t old = memo.WriteString(0, std::string(400, 'o'));  // blocks 1, 2
  ASSERT_EQ(old, 1);
  // The new value does not overwrite the old one: it goes to blocks 3..5.
  EXPECT_EQ(memo.WriteString(old, std::string(600, 'n')), 3);
  EXPECT_EQ(memo.FreeHead, 1);
  std::string s;
  EXPECT_EQ(memo.ReadString(3, s), 0);
  EXPECT_EQ(s, std::string(600, 'n'));
  EXPECT_EQ(memo.Check(), 0);
  EXPECT_EQ(memo.Close(), 0);
}

// A rewrite whose writing fails halfway leaves the old value readable and
// the header as it was: nothing is lost and no block leaks.
TEST_F(BlobFileTest, FailedRewriteKeepsOldValueAndLeaksNothing) {
  for (int failAt = 0; failAt < 6; ++failAt) {
    SCOPED_TRACE(failAt);
    TQlnMemoFile memo;
    CreateOpen(memo, "f.mmo");
    const std::string old(700, 'o');  // blocks 1..3
    ASSERT_EQ(memo.WriteString(0, old), 1);
    ASSERT_EQ(memo.WriteString(0, "x"), 4);
    ASSERT_EQ(memo.DeleteChain(4), 0);  // one free block in the chain
    const std::string before = File("f.mmo").substr(0, 12);
    const int32_t freeHead = memo.FreeHead, highest = memo.Highest;

    fs.failAt = failAt;  // blocks of the new value, then the header
    const int32_t r = memo.WriteString(1, std::string(900, 'n'));
    fs.failAt = -1;
    EXPECT_LT(r, 0);
    EXPECT_EQ(memo.FreeHead, freeHead);
    EXPECT_EQ(memo.Highest, highest);
    EXPECT_EQ(File("f.mmo").substr(0, 12), before);
    std::string s;
    EXPECT_EQ(memo.ReadString(1, s), 0);
    EXPECT_EQ(s, old);
    EXPECT_EQ(memo.Check(), 0);
    // Every block is still accounted for: freeing the old value makes room
    // for a value of all blocks without growing the file.
    ASSERT_EQ(memo.DeleteChain(1), 0);
    EXPECT_GT(memo.WriteString(0, std::string(4 * 252 - 1, 'z')), 0);
    EXPECT_EQ(memo.Highest, highest);
    EXPECT_EQ(memo.Close(), 0);
  }
}

TEST_F(BlobFileTest, FailedBlobRewriteKeepsOldValue) {
  TQlnBlobFile blob;
  blob.SetBlockSize(512);
  CreateOpen(blob, "f.blb");
  const std::string old = RandomBytes(2000, 1);
  ASSERT_EQ(blob.WriteString(0, old), 1);
  const int32_t highest = blob.Highest;
  fs.failAt = 2;
  EXPECT_LT(blob.WriteString(1, RandomBytes(3000, 2)), 0);
  fs.failAt = -1;
  EXPECT_EQ(blob.Highest, highest);
  EXPECT_EQ(blob.FreeHead, highest + 1);
  std::string s;
  EXPECT_EQ(blob.ReadString(1, s), 0);
  EXPECT_EQ(s, old);
  EXPECT_EQ(blob.Close(), 0);
}

// Replacing a value whose old chain turns out damaged keeps the old
// reference valid and allocates nothing.
TEST_F(BlobFileTest, DamagedOldChainRollsTheRewriteBack) {
  TQlnMemoFile memo;
  CreateOpen(memo, "t.mmo");
  ASSERT_EQ(memo.WriteString(0, std::string(300, 'a')), 1);
  EXPECT_EQ(memo.Close(), 0);
  PatchFileInt32(dir.File("t.mmo"), 256, 77);  // block 1 links outside the file
  ASSERT_EQ(memo.Open(), 0);
  const int32_t freeHead = memo.FreeHead, highest = memo.Highest;
  EXPECT_EQ(memo.WriteString(1, "new"), -112);
  EXPECT_TRUE(memo.Damaged);
  EXPECT_EQ(memo.FreeHead, freeHead);
  EXPECT_EQ(memo.Highest, highest);
  EXPECT_EQ(memo.Close(), 0);
}

// Chains of a damaged file answer 112 and never loop.
TEST_F(BlobFileTest, DamagedMemoChainsAnswer112) {
  struct Case {
    const char* what;
    int32_t link;  // the link of block 2 in a two-block chain
  };
  const Case cases[] = {{"loop to itself", 2}, {"loop to its start", 1}, {"link 0", 0}, {"beyond highest", 3}, {"negative", -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQlnMemoFile memo;
    CreateOpen(memo, "d.mmo");
    ASSERT_EQ(memo.WriteString(0, std::string(600, 'a')), 1);  // blocks 1..3
    ASSERT_EQ(memo.DeleteChain(1), 0);
    ASSERT_EQ(memo.WriteString(0, std::string(400, 'b')), 1);  // blocks 1, 2
    EXPECT_EQ(memo.Close(), 0);
    // Block 2 loses its end byte and links elsewhere.
    PatchFullMemoBlock(dir.File("d.mmo"), 2, c.link);
    PatchFileInt32(dir.File("d.mmo"), 4, 2);  // Highest 2
    PatchFileInt32(dir.File("d.mmo"), 0, 3);

    ASSERT_EQ(memo.Open(), 0);
    std::string s;
    EXPECT_EQ(memo.ReadString(1, s), -112);
    EXPECT_EQ(memo.CalcMemoLength(1), -112);
    EXPECT_EQ(memo.DeleteChain(1), -112);
    EXPECT_TRUE(memo.Damaged);
    EXPECT_EQ(memo.ReadString(-4, s), -112);
    EXPECT_EQ(memo.ReadString(99, s), -112);
    EXPECT_EQ(memo.Close(), 0);
  }
}

// A header whose Highest lies beyond the file's end is damage; a chain is
// followed only over the blocks the file holds, so that a loop or a length
// of gigabytes is refused at once instead of after millions of reads.
TEST_F(BlobFileTest, HighestBeyondTheFileIsDamage) {
  {
    TQlnMemoFile memo;
    CreateOpen(memo, "h.mmo");
    ASSERT_EQ(memo.WriteString(0, std::string(600, 'a')), 1);  // 1 -> 2 -> 3
    EXPECT_EQ(memo.Close(), 0);
    // Block 3 loses its end byte and continues in block 1: a loop.
    PatchFullMemoBlock(dir.File("h.mmo"), 3, 1);
    PatchFileInt32(dir.File("h.mmo"), 4, 8000000);
    ASSERT_EQ(memo.Open(), 0);
    ASSERT_TRUE(memo.Damaged);
    std::string s;
    EXPECT_EQ(memo.ReadString(1, s), -112);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(memo.CalcMemoLength(1), -112);
    EXPECT_EQ(memo.DeleteChain(1), -112);
    EXPECT_EQ(memo.Check(), -112);
    EXPECT_EQ(memo.Close(), 0);
  }
  TQlnBlobFile blob;
  blob.SetBlockSize(512);
  CreateOpen(blob, "h.blb");
  ASSERT_EQ(blob.WriteString(0, RandomBytes(2000, 5)), 1);  // blocks 1..4
  EXPECT_EQ(blob.Close(), 0);
  PatchFileInt32(dir.File("h.blb"), 4, 4000000);
  PatchFileInt32(dir.File("h.blb"), 512 + 4, 2000000000);
  ASSERT_EQ(blob.Open(), 0);
  ASSERT_TRUE(blob.Damaged);
  std::string s;
  EXPECT_EQ(blob.ReadString(1, s), -113);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(blob.CalcBlobLength(1), -113);
  EXPECT_EQ(blob.DeleteChain(1), -113);
  EXPECT_EQ(blob.Close(), 0);
}

// A tiny file whose header claims millions of blocks is damage at once: no
// walk reads a single block of them (a read would fail here and answer the
// read error instead).
TEST_F(BlobFileTest, HeaderClaimingMoreBlocksThanTheFileHolds) {
  const std::string header = Int32(2000001) + Int32(2000000) + Int32(256);
  qlntest::WriteHostFile(dir.File("tiny.mmo"), header + std::string(14, 'x'));  // 26 bytes
  TQlnMemoFile memo;
  Prepare(memo, "tiny.mmo");
  ASSERT_EQ(memo.Open(), 0);
  EXPECT_TRUE(memo.Damaged);
  fs.failReadAt = 0;
  std::vector<QlnBlobFile::TMemoBlockInfo> list;
  EXPECT_EQ(memo.CreateBlockList(list), -112);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(memo.Check(), -112);
  std::string s;
  EXPECT_EQ(memo.ReadString(1999999, s), -112);
  EXPECT_EQ(memo.CalcMemoLength(1999999), -112);
  EXPECT_EQ(memo.DeleteChain(1999999), -112);
  EXPECT_EQ(fs.failReadAt, 0) << "a block was read";
  fs.failReadAt = -1;
  // A write would append at the claimed end: refused, the file stays.
  EXPECT_EQ(memo.WriteString(0, "new text"), -112);
  EXPECT_EQ(memo.Close(), 0);
  EXPECT_EQ(File("tiny.mmo"), header + std::string(14, 'x'));
  // The same for a blob file whose header claims blocks it does not hold.
  const std::string blobHeader = Int32(4001) + Int32(4000) + Int32(512);
  qlntest::WriteHostFile(dir.File("tiny.blb"), blobHeader + std::string(500, 'x'));
  TQlnBlobFile blob;
  Prepare(blob, "tiny.blb");
  ASSERT_EQ(blob.Open(), 0);
  EXPECT_TRUE(blob.Damaged);
  EXPECT_EQ(blob.WriteString(0, RandomBytes(700, 2)), -113);
  EXPECT_EQ(blob.Close(), 0);
  EXPECT_EQ(File("tiny.blb"), blobHeader + std::string(500, 'x'));
}

TEST_F(BlobFileTest, CheckFindsLoopsAndSharedBlocks) {
  TQlnMemoFile memo;
  CreateOpen(memo, "c.mmo");
  ASSERT_EQ(memo.WriteString(0, std::string(300, 'a')), 1);  // 1 -> 2
  ASSERT_EQ(memo.WriteString(0, std::string(300, 'b')), 3);  // 3 -> 4
  ASSERT_EQ(memo.Check(), 0);
  EXPECT_EQ(memo.Close(), 0);
  // Block 1 (full) continues in block 4, the continuation of block 3.
  PatchFileInt32(dir.File("c.mmo"), 256, 4);
  ASSERT_EQ(memo.Open(), 0);
  EXPECT_EQ(memo.Check(), 2);
  EXPECT_EQ(memo.Close(), 0);
  // Block 2 loses its end byte and continues in block 1: a loop.
  PatchFileInt32(dir.File("c.mmo"), 256, 2);
  PatchFullMemoBlock(dir.File("c.mmo"), 2, 1);
  ASSERT_EQ(memo.Open(), 0);
  EXPECT_EQ(memo.Check(), 1);
  EXPECT_EQ(memo.Close(), 0);
}

TEST_F(BlobFileTest, LoopingFreeChainIsNotHandedOutTwice) {
  TQlnMemoFile memo;
  CreateOpen(memo, "l.mmo");
  ASSERT_EQ(memo.WriteString(0, "one"), 1);
  ASSERT_EQ(memo.WriteString(0, "two"), 2);
  ASSERT_EQ(memo.DeleteChain(2), 0);
  EXPECT_EQ(memo.Close(), 0);
  PatchFileInt32(dir.File("l.mmo"), 2 * 256, 2);  // the free block links to itself
  ASSERT_EQ(memo.Open(), 0);
  EXPECT_EQ(memo.WriteString(0, std::string(600, 'x')), -112);
  EXPECT_EQ(memo.FreeHead, 2);
  std::string s;
  EXPECT_EQ(memo.ReadString(1, s), 0);
  EXPECT_EQ(s, "one");
  EXPECT_EQ(memo.Close(), 0);
}

// A freed block whose link leaves 1..Highest ends the free chain: the block
// after it is appended, and the written chain links there (not to the
// damaged link), so that the value reads back.
TEST_F(BlobFileTest, FreeLinkBeyondTheFileEndsTheFreeChain) {
  const struct {
    const char* what;
    int32_t link;
    bool damaged;
  } cases[] = {
      {"link far beyond", 0x08787878, true},
      {"link 0", 0, true},
      {"link to Highest + 1", 5, false},
  };
  for (const auto& c : cases) {
    TQlnBlobFile blob;
    blob.SetBlockSize(256);
    CreateOpen(blob, "f.blb");
    ASSERT_EQ(blob.WriteString(0, "kept"), 1);
    ASSERT_EQ(blob.WriteString(0, std::string(600, 'x')), 2);  // blocks 2, 3, 4
    ASSERT_EQ(blob.DeleteChain(2), 0);
    EXPECT_EQ(blob.Close(), 0);
    PatchFileInt32(dir.File("f.blb"), 2 * 256, c.link);
    ASSERT_EQ(blob.Open(), 0);
    ASSERT_FALSE(blob.Damaged) << c.what;
    const std::string value = RandomBytes(360, 3);  // two blocks
    ASSERT_EQ(blob.WriteString(0, value), 2) << c.what;
    EXPECT_EQ(blob.Damaged, c.damaged) << c.what;
    EXPECT_EQ(blob.Highest, 5) << c.what;
    EXPECT_EQ(blob.FreeHead, 6) << c.what;
    std::string s;
    EXPECT_EQ(blob.ReadString(2, s), 0) << c.what;
    EXPECT_EQ(s, value) << c.what;
    EXPECT_EQ(blob.ReadString(1, s), 0) << c.what;
    EXPECT_EQ(s, "kept") << c.what;
    EXPECT_EQ(blob.Close(), 0);
  }
}

TEST_F(BlobFileTest, ScrambledMemoKeepsHeaderInTheClear) {
  TQlnMemoFile memo;
  CreateOpen(memo, "k.mmo", 0x12345678);
  const std::string text = "secret text\r\nsecond line";
  ASSERT_EQ(memo.WriteString(0, text), 1);
  const std::string f = File("k.mmo");
  EXPECT_EQ(f.substr(0, 12), Int32(2) + Int32(1) + Int32(256));
  EXPECT_EQ(f.find("secret"), std::string::npos);
  std::string s;
  EXPECT_EQ(memo.ReadString(1, s), 0);
  EXPECT_EQ(s, text);
  EXPECT_EQ(memo.Close(), 0);
}

TEST_F(BlobFileTest, MemoTextListsAndCopies) {
  TQlnMemoFile memo, other;
  CreateOpen(memo, "a.mmo");
  CreateOpen(other, "b.mmo");
  QlnText::TTextZeile* list = QlnText::CreateTextListFromAnsiString("first\r\nsecond");
  const int32_t block = memo.WriteTextList(0, list);
  QlnText::LoescheText(list);
  ASSERT_GT(block, 0);
  ASSERT_EQ(memo.ReadTextList(block, list), 0);
  std::string s;
  QlnText::TextListToAnsiString(list, s);
  QlnText::LoescheText(list);
  EXPECT_EQ(s, "first\r\nsecond");
  const int32_t copy = other.CopyFrom(memo, block);
  ASSERT_GT(copy, 0);
  EXPECT_EQ(other.ReadString(copy, s), 0);
  EXPECT_EQ(s, "first\r\nsecond");
  const int32_t highest = other.Highest;
  EXPECT_EQ(other.CopyFrom(memo, 0), 0);  // an empty value copies nothing
  EXPECT_EQ(other.Highest, highest);
  EXPECT_EQ(memo.Close(), 0);
  EXPECT_EQ(other.Close(), 0);
}

// --- blob files

TEST_F(BlobFileTest, BlobBlockBoundaries) {
  TQlnBlobFile blob;
  blob.SetBlockSize(512);
  Prepare(blob, "t.blb");
  ASSERT_EQ(blob.NewFile(), 0);
  EXPECT_EQ(File("t.blb"), Int32(1) + Int32(0) + Int32(512) + std::string(500, '\0'));
  ASSERT_EQ(blob.Open(), 0);

  EXPECT_EQ(blob.WriteString(0, ""), 0);
  EXPECT_EQ(blob.Highest, 0);
  const std::string one = RandomBytes(504, 7);
  EXPECT_EQ(blob.WriteString(0, one), 1);  // exactly one block
  EXPECT_EQ(blob.Highest, 1);
  const std::string two = RandomBytes(505, 8);
  EXPECT_EQ(blob.WriteString(0, two), 2);  // one byte more: a second block
  EXPECT_EQ(blob.Highest, 3);
  const std::string f = File("t.blb");
  ASSERT_EQ(f.size(), 4u * 512);
  EXPECT_EQ(f.substr(512, 8), Int32(2) + Int32(504));
  EXPECT_EQ(f.substr(520, 504), one);
  EXPECT_EQ(f.substr(1024, 8), Int32(3) + Int32(505));
  EXPECT_EQ(f.substr(1032, 504), two.substr(0, 504));
  EXPECT_EQ(f.substr(1536, 5), Int32(4) + two.substr(504));
  EXPECT_EQ(f.substr(1541), std::string(507, '\0'));

  std::string s;
  for (int32_t len : {1, 504, 505, 504 + 508, 504 + 508 + 1, 10000}) {
    const std::string data = RandomBytes(static_cast<size_t>(len), static_cast<uint32_t>(len));
    const int32_t block = blob.WriteString(0, data);
    ASSERT_GT(block, 0);
    EXPECT_EQ(blob.CalcBlobLength(block), len);
    EXPECT_EQ(blob.ReadString(block, s), 0);
    EXPECT_EQ(s, data) << len;
    EXPECT_EQ(blob.DeleteChain(block), 0);
  }
  EXPECT_EQ(blob.Close(), 0);
}

TEST_F(BlobFileTest, ScrambledBlobRoundTrip) {
  TQlnBlobFile blob;
  blob.SetBlockSize(256);
  CreateOpen(blob, "k.blb", -99);
  const std::string data = std::string(1000, 'p');
  ASSERT_EQ(blob.WriteString(0, data), 1);
  EXPECT_EQ(File("k.blb").find(std::string(40, 'p')), std::string::npos);
  std::string s;
  EXPECT_EQ(blob.ReadString(1, s), 0);
  EXPECT_EQ(s, data);
  EXPECT_EQ(blob.Close(), 0);
}

TEST_F(BlobFileTest, BlobHeaderBlockSizes) {
  std::string s;
  {
    // 0 in the header stands for 4096.
    TQlnBlobFile blob;
    blob.SetBlockSize(4096);
    CreateOpen(blob, "z.blb");
    ASSERT_EQ(blob.WriteString(0, "data"), 1);
    EXPECT_EQ(blob.Close(), 0);
    PatchFileInt32(dir.File("z.blb"), 8, 0);
    ASSERT_EQ(blob.Open(), 0);
    EXPECT_EQ(blob.BlockSize, 4096);
    EXPECT_FALSE(blob.Damaged);
    EXPECT_EQ(blob.ReadString(1, s), 0);
    EXPECT_EQ(s, "data");
    EXPECT_EQ(blob.Close(), 0);
  }
  // Block sizes outside 256..65535 make every block operation refuse.
  for (int32_t stored : {255, -512, 65536, 65768, 1 << 30}) {
    SCOPED_TRACE(stored);
    TQlnBlobFile blob;
    blob.SetBlockSize(512);
    CreateOpen(blob, "h.blb");
    ASSERT_EQ(blob.WriteString(0, "data"), 1);
    EXPECT_EQ(blob.Close(), 0);
    PatchFileInt32(dir.File("h.blb"), 8, stored);
    TQlnBlobFile again;
    Prepare(again, "h.blb");
    ASSERT_EQ(again.Open(), 0);
    EXPECT_EQ(again.BlockSize, stored);
    EXPECT_TRUE(again.Damaged);
    EXPECT_EQ(again.ReadString(1, s), -113);
    EXPECT_EQ(again.CalcBlobLength(1), -113);
    EXPECT_EQ(again.WriteString(0, "more"), -113);
    EXPECT_EQ(again.DeleteChain(1), -113);
    EXPECT_EQ(again.Close(), 0);
  }
}

TEST_F(BlobFileTest, DamagedBlobHeadersAndLengths) {
  TQlnBlobFile blob;
  blob.SetBlockSize(512);
  CreateOpen(blob, "d.blb");
  ASSERT_EQ(blob.WriteString(0, RandomBytes(2000, 3)), 1);  // blocks 1..4
  EXPECT_EQ(blob.Close(), 0);
  std::string s;

  // A free head beyond the end: damaged but usable.
  PatchFileInt32(dir.File("d.blb"), 0, 50);
  ASSERT_EQ(blob.Open(), 0);
  EXPECT_TRUE(blob.Damaged);
  EXPECT_EQ(blob.ReadString(1, s), 0);
  EXPECT_EQ(blob.WriteString(0, "appended"), 5);  // appended after Highest
  EXPECT_EQ(blob.Close(), 0);

  // Lengths that are negative or larger than the file can hold.
  for (int32_t len : {-1, 2000 + 512 * 4, 2147483647}) {
    SCOPED_TRACE(len);
    PatchFileInt32(dir.File("d.blb"), 512 + 4, len);
    TQlnBlobFile again;
    Prepare(again, "d.blb");
    ASSERT_EQ(again.Open(), 0);
    EXPECT_EQ(again.ReadString(1, s), -113);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(again.CalcBlobLength(1), -113);
    EXPECT_EQ(again.DeleteChain(1), -113);
    EXPECT_TRUE(again.Damaged);
    EXPECT_EQ(again.Close(), 0);
  }

  // More blocks than 2 GiB hold: every operation refuses.
  PatchFileInt32(dir.File("d.blb"), 4, 1 << 23);
  TQlnBlobFile huge;
  Prepare(huge, "d.blb");
  ASSERT_EQ(huge.Open(), 0);
  EXPECT_TRUE(huge.Damaged);
  EXPECT_EQ(huge.ReadString(1, s), -113);
  EXPECT_EQ(huge.WriteString(0, "x"), -113);
  EXPECT_EQ(huge.Close(), 0);

  // Assigning from a fresh object clears the flag.
  TQlnBlobFile fresh;
  huge.Assign(fresh);
  EXPECT_FALSE(huge.Damaged);
}

TEST_F(BlobFileTest, BlobLargerThanAFileCanHoldIsRefusedUpFront) {
  TQlnBlobFile blob;
  blob.SetBlockSize(65535);
  CreateOpen(blob, "big.blb");
  // 2 GiB / 65535 bytes: at most 32767 blocks of 65531 bytes.
  std::string s(1, 'x');
  EXPECT_EQ(blob.WriteData(0, s.data(), 2147483647), -156);
  EXPECT_EQ(blob.Highest, 0);
  EXPECT_EQ(blob.Close(), 0);
}

TEST_F(BlobFileTest, ContractViolationsAreAssertions) {
  TQlnMemoFile memo;
  EXPECT_THROW(memo.NewFile(), rtl::EAssertionFailed);  // no file system
  CreateOpen(memo, "a.mmo");
  EXPECT_THROW(memo.NewFile(), rtl::EAssertionFailed);
  EXPECT_THROW(memo.SetFileSystem(&fs), rtl::EAssertionFailed);
  std::string s;
  EXPECT_THROW(memo.ReadString(0, s), rtl::EAssertionFailed);
  EXPECT_EQ(memo.Close(), 0);
  TQlnBlobFile blob;
  blob.SetBlockSize(100);
  Prepare(blob, "a.blb");
  EXPECT_THROW(blob.NewFile(), rtl::EAssertionFailed);
}

}  // namespace
