// The commit journal: its bytes, torn journals, and what a container does
// with a journal that a dead writer left beside it.
#include "foundation/vlCompoundJournal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CompoundFileTesting.h"
#include "foundation/vlCompoundFile.h"
#include "platform/RtlExceptions.h"

namespace {

namespace fs = std::filesystem;
using qlntest::ContainerTest;
using qlntest::Int32At;
using qlntest::Pattern;
using qlntest::ReadHostFile;
using qlntest::WriteHostFile;
using vlCompoundFile::EvlCompoundFileError;
using vlCompoundJournal::TvlJournalContents;
using vlCompoundJournal::TvlJournalState;
using vlCompoundJournal::TvlJournalWriter;

constexpr int32_t kJournalPS = 2048;
constexpr size_t RecordSize = 8 + kJournalPS;

TEST(CompoundJournal, Crc32IsTheStandardOne) {
  EXPECT_EQ(vlCompoundJournal::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(vlCompoundJournal::Crc32("", 0), 0u);
  // 64 bytes and more go through another path than short pieces: the CRC of
  // a whole buffer equals the one continued over pieces of 7 bytes, for
  // every length, start and starting value.
  const std::string data = Pattern(1400, 9);
  for (size_t length = 0; length <= 1200; ++length) {
    for (size_t start : {0, 1, 13}) {
      const auto seed = static_cast<uint32_t>(length * 2654435761u + start);
      uint32_t pieces = seed;
      for (size_t at = 0; at < length; at += 7)
        pieces = vlCompoundJournal::Crc32(data.data() + start + at, std::min<size_t>(7, length - at), pieces);
      ASSERT_EQ(vlCompoundJournal::Crc32(data.data() + start, length, seed), pieces) << length << " from " << start;
    }
  }
}

class JournalTest : public ::testing::Test {
 protected:
  // A journal of pages 1 and 0 of a three-page container of 5000 bytes, as
  // its writer leaves it when it dies.
  void WriteJournal() {
    TvlJournalWriter writer;
    writer.Begin(name, kJournalPS, 3, 5000);
    EXPECT_TRUE(writer.NeedsSaving(1));
    EXPECT_FALSE(writer.NeedsSaving(3));  // added by this access: nothing to undo
    EXPECT_FALSE(fs::exists(name));       // created by the first page only
    ASSERT_TRUE(writer.Save(1, reinterpret_cast<const uint8_t*>(page1.data())));
    EXPECT_FALSE(writer.NeedsSaving(1));
    ASSERT_TRUE(writer.Save(0, reinterpret_cast<const uint8_t*>(page0.data())));
    TvlJournalContents contents;
    EXPECT_EQ(vlCompoundJournal::ReadJournal(name, contents), TvlJournalState::Busy);  // its writer lives
  }

  TvlJournalState Read(TvlJournalContents& contents) { return vlCompoundJournal::ReadJournal(name, contents); }

  qlntest::TempDir dir;
  std::string name = dir.File("c.qlnd.jnl");
  std::string page0 = Pattern(kJournalPS, 3), page1 = Pattern(kJournalPS, 4);
};

TEST_F(JournalTest, BytesOfHeaderAndRecords) {
  WriteJournal();
  std::string bytes = ReadHostFile(name);
  ASSERT_EQ(bytes.size(), 32 + 2 * RecordSize);
  EXPECT_EQ(bytes.substr(0, 4), "QLNJ");
  EXPECT_EQ(Int32At(bytes, 4), 1);
  EXPECT_EQ(Int32At(bytes, 8), kJournalPS);
  EXPECT_EQ(Int32At(bytes, 12), 3);
  EXPECT_EQ(Int32At(bytes, 16), 5000);  // 64-bit length, low half
  EXPECT_EQ(Int32At(bytes, 20), 0);
  const auto salt = static_cast<uint32_t>(Int32At(bytes, 24));
  EXPECT_NE(salt, 0u);
  EXPECT_EQ(static_cast<uint32_t>(Int32At(bytes, 28)), vlCompoundJournal::Crc32(bytes.data(), 28));
  EXPECT_EQ(Int32At(bytes, 32), 1);
  uint32_t pageNo = 1;
  EXPECT_EQ(static_cast<uint32_t>(Int32At(bytes, 36)),
            vlCompoundJournal::Crc32(page1.data(), kJournalPS, vlCompoundJournal::Crc32(&pageNo, 4, salt)));
  EXPECT_EQ(bytes.substr(40, kJournalPS), page1);
  EXPECT_EQ(Int32At(bytes, 32 + RecordSize), 0);
  EXPECT_EQ(bytes.substr(40 + RecordSize, kJournalPS), page0);

  TvlJournalContents contents;
  ASSERT_EQ(Read(contents), TvlJournalState::Hot);
  EXPECT_EQ(contents.PageSize, kJournalPS);
  EXPECT_EQ(contents.PageCount, 3);
  EXPECT_EQ(contents.FileSize, 5000);
  ASSERT_EQ(contents.Pages.size(), 2u);
  EXPECT_EQ(std::string(contents.Pages[0].begin(), contents.Pages[0].end()), page0);
  EXPECT_EQ(std::string(contents.Pages[1].begin(), contents.Pages[1].end()), page1);
}

// A writer that dies while it writes the journal has not touched the
// container beyond the last complete record.
TEST_F(JournalTest, TornJournals) {
  WriteJournal();
  const std::string whole = ReadHostFile(name);
  struct Case {
    const char* what;
    std::string bytes;
    TvlJournalState state;
    size_t pages;
  } cases[] = {
      {"header cut", whole.substr(0, 20), TvlJournalState::Torn, 0},
      {"header damaged", std::string(whole).replace(13, 1, 1, '\x7F'), TvlJournalState::Torn, 0},
      {"header zeroed (committed)", std::string(32, '\0') + whole.substr(32), TvlJournalState::Torn, 0},
      {"first record cut", whole.substr(0, 32 + 100), TvlJournalState::Hot, 0},
      {"second record cut", whole.substr(0, whole.size() - 1), TvlJournalState::Hot, 1},
      {"second record damaged", std::string(whole).replace(whole.size() - 7, 1, 1, '\x01'), TvlJournalState::Hot, 1},
      {"empty", "", TvlJournalState::Torn, 0},
  };
  for (const Case& c : cases) {
    WriteHostFile(name, c.bytes);
    TvlJournalContents contents;
    EXPECT_EQ(Read(contents), c.state) << c.what;
    EXPECT_EQ(contents.Pages.size(), c.pages) << c.what;
    if (c.pages == 1) {
      EXPECT_EQ(contents.Pages.count(1), 1u) << c.what;
    }
  }
  ASSERT_TRUE(vlCompoundJournal::Discard(name));
  TvlJournalContents contents;
  EXPECT_EQ(Read(contents), TvlJournalState::None);
  EXPECT_TRUE(vlCompoundJournal::Discard(name));  // a missing one counts as removed
}

TEST_F(JournalTest, RollBackWritesThePagesBackAndRestoresTheLength) {
  WriteJournal();
  std::string container = dir.File("c.qlnd");
  WriteHostFile(container, std::string(4 * kJournalPS + 17, 'x'));  // pages 0 and 1 changed, a page added
  win::Handle h = win::FileOpen(container, win::fmOpenReadWrite);
  ASSERT_GE(h, 0);
  TvlJournalContents contents;
  ASSERT_EQ(Read(contents), TvlJournalState::Hot);
  EXPECT_TRUE(vlCompoundJournal::RollBack(h, contents));
  EXPECT_TRUE(win::FileClose(h));
  std::string bytes = ReadHostFile(container);
  ASSERT_EQ(bytes.size(), 5000u);
  EXPECT_EQ(bytes.substr(0, kJournalPS), page0);
  EXPECT_EQ(bytes.substr(kJournalPS, kJournalPS), page1);
  EXPECT_EQ(bytes.substr(2 * kJournalPS), std::string(5000 - 2 * kJournalPS, 'x'));
}

TEST_F(JournalTest, FinishZeroesTheHeaderAndAnAccessWithoutSavesLeavesNone) {
  TvlJournalWriter writer;
  writer.Begin(name, kJournalPS, 3, 5000);
  EXPECT_TRUE(writer.Finish());
  EXPECT_FALSE(fs::exists(name));
  writer.Begin(name, kJournalPS, 3, 5000);
  ASSERT_TRUE(writer.Save(2, reinterpret_cast<const uint8_t*>(page0.data())));
  EXPECT_TRUE(fs::exists(name));
  EXPECT_TRUE(writer.Finish());
  TvlJournalContents contents;
  EXPECT_EQ(Read(contents), TvlJournalState::Torn);  // committed: the file stays for the next access
  EXPECT_EQ(ReadHostFile(name).substr(0, 32), std::string(32, '\0'));
}

// The file is used again: records of a longer journal before it lie behind
// the end of the next one and must not count for it.
TEST_F(JournalTest, RecordsOfAnEarlierJournalDoNotCount) {
  {
    TvlJournalWriter writer;
    writer.Begin(name, kJournalPS, 3, 5000);
    ASSERT_TRUE(writer.Save(0, reinterpret_cast<const uint8_t*>(page0.data())));
    ASSERT_TRUE(writer.Save(1, reinterpret_cast<const uint8_t*>(page1.data())));
    ASSERT_TRUE(writer.Save(2, reinterpret_cast<const uint8_t*>(page1.data())));
    ASSERT_TRUE(writer.Finish());
    writer.Begin(name, kJournalPS, 3, 5000);
    ASSERT_TRUE(writer.Save(1, reinterpret_cast<const uint8_t*>(page0.data())));
  }  // dies with the second journal live
  EXPECT_EQ(ReadHostFile(name).size(), 32 + 3 * RecordSize);
  TvlJournalContents contents;
  ASSERT_EQ(Read(contents), TvlJournalState::Hot);
  ASSERT_EQ(contents.Pages.size(), 1u);
  EXPECT_EQ(std::string(contents.Pages[1].begin(), contents.Pages[1].end()), page0);
}

// Pages free when the access began, and pages beyond its page count, are not
// saved: nothing refers to their old contents.
TEST_F(JournalTest, FreePagesAreNotSaved) {
  TvlJournalWriter writer;
  writer.Begin(name, kJournalPS, 6, 6 * kJournalPS);
  EXPECT_FALSE(writer.FreePagesKnown());
  writer.SetFreePages({2, 4, 9});
  EXPECT_TRUE(writer.FreePagesKnown());
  EXPECT_TRUE(writer.NeedsSaving(3));
  EXPECT_FALSE(writer.NeedsSaving(2));
  EXPECT_FALSE(writer.NeedsSaving(4));
  EXPECT_FALSE(writer.NeedsSaving(6));
  ASSERT_TRUE(writer.Save(3, reinterpret_cast<const uint8_t*>(page0.data())));
  ASSERT_TRUE(writer.Finish());
  // The next access knows nothing yet.
  writer.Begin(name, kJournalPS, 6, 6 * kJournalPS);
  EXPECT_FALSE(writer.FreePagesKnown());
  EXPECT_TRUE(writer.NeedsSaving(2));
}

// --- containers with a journal that a dead writer left ------------------------------

class HotJournalTest : public ContainerTest {
 protected:
  HotJournalTest() : ContainerTest(kJournalPS) {}

  // Commits a first state, then changes it (state after) and leaves the
  // journal that a writer that died right before its commit would leave.
  void DieBeforeTheCommit() {
    Put("a.dat", Pattern(3 * kJournalPS, 1));
    Put("gone.dat", Pattern(100, 2));
    cf.Close();
    before = ReadHostFile(path);
    cf.Open();
    Put("a.dat", Pattern(5 * kJournalPS + 3, 5));
    Put("b.dat", Pattern(kJournalPS + 1, 6));
    ASSERT_TRUE(cf.DeleteFile("gone.dat"));
    cf.Close();
    const std::string after = ReadHostFile(path);
    const auto pageCount = static_cast<int32_t>(Int32At(before, 12));
    TvlJournalWriter writer;
    writer.Begin(vlCompoundJournal::JournalName(path), kJournalPS, pageCount, static_cast<int64_t>(before.size()));
    for (int32_t p = 0; p < pageCount; ++p) {
      std::string old = before.substr(static_cast<size_t>(p) * kJournalPS, kJournalPS);
      old.resize(kJournalPS, '\0');
      if (old != after.substr(static_cast<size_t>(p) * kJournalPS, kJournalPS)) {
        ASSERT_TRUE(writer.Save(p, reinterpret_cast<const uint8_t*>(old.data())));
      }
    }
  }  // the writer's handle closes as a dying process's would

  // A journal that the next writer must roll back lies beside the container.
  bool HotJournalLeft() {
    TvlJournalContents contents;
    return vlCompoundJournal::ReadJournal(journal, contents) == TvlJournalState::Hot;
  }

  std::string journal = vlCompoundJournal::JournalName(path);
  std::string before;
};

TEST_F(HotJournalTest, AReadOnlyOpenerReadsTheStateBeforeTheTornCommit) {
  DieBeforeTheCommit();
  ASSERT_TRUE(HotJournalLeft());
  cf.SetReadOnly(true);
  cf.Open();
  EXPECT_EQ(Get("a.dat"), Pattern(3 * kJournalPS, 1));
  EXPECT_EQ(Get("gone.dat"), Pattern(100, 2));
  EXPECT_EQ(Get("b.dat"), "<missing>");
  cf.Close();
  EXPECT_TRUE(HotJournalLeft());  // only a writer rolls it back
}

TEST_F(HotJournalTest, TheNextWriterRollsBackBeforeAnythingElse) {
  DieBeforeTheCommit();
  cf.Open();
  EXPECT_FALSE(HotJournalLeft());
  EXPECT_EQ(ReadHostFile(path), before);  // byte for byte
  EXPECT_EQ(Get("a.dat"), Pattern(3 * kJournalPS, 1));
  EXPECT_EQ(Get("b.dat"), "<missing>");
  Put("c.dat", "new");
  cf.Close();
  EXPECT_EQ(Check(), (std::vector<std::string>{"Checking of compound file completed."}));
}

// A reader that holds the container open meets the journal when it takes its
// next lock; a writer of the same process rolls it back.
TEST_F(HotJournalTest, AnOpenContainerMeetsTheJournalAtItsNextLock) {
  Put("a.dat", Pattern(3 * kJournalPS, 1));
  Commit();
  vlCompoundFile::TvlCompoundFile reader;
  reader.SetFileName(path);
  reader.Open();
  DieBeforeTheCommit();
  ASSERT_TRUE(HotJournalLeft());
  int32_t h = reader.OpenFile("a.dat", 0);
  ASSERT_GE(h, 32);
  std::string data(3 * kJournalPS, '\0');
  EXPECT_EQ(reader.FileRead(h, 0, data.data(), 3 * kJournalPS), 3 * kJournalPS);
  EXPECT_EQ(data, Pattern(3 * kJournalPS, 1));
  reader.CloseFile(h);
  Commit(reader);
  ASSERT_EQ(reader.LockFile(0, 0, 0, true), vlFileSystem::TvlLockResult::Locked);
  EXPECT_FALSE(HotJournalLeft());
  EXPECT_TRUE(reader.UnlockFile(0, 0, 0, true));
  reader.Close();
}

TEST_F(HotJournalTest, ATornJournalIsLeftAndTheContainerKept) {
  Put("a.dat", Pattern(3 * kJournalPS, 1));
  cf.Close();
  const std::string bytes = ReadHostFile(path);
  {
    TvlJournalWriter writer;
    writer.Begin(journal, kJournalPS, 5, static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(writer.Save(2, reinterpret_cast<const uint8_t*>(Pattern(kJournalPS, 9).data())));
  }
  WriteHostFile(journal, ReadHostFile(journal).substr(0, 30));  // died inside the header
  cf.Open();
  EXPECT_FALSE(HotJournalLeft());
  EXPECT_EQ(Get("a.dat"), Pattern(3 * kJournalPS, 1));
  cf.Close();
  EXPECT_EQ(ReadHostFile(path), bytes);
}

// A journal whose writer still holds it open is no hot journal: nobody rolls
// it back, and write access waits for it like for the lock.
TEST_F(HotJournalTest, AJournalWhoseWriterLivesIsLeftAlone) {
  Put("a.dat", "a");
  Commit();
  const std::string bytes = ReadHostFile(path);
  TvlJournalWriter writer;
  writer.Begin(journal, kJournalPS, 2, kJournalPS + 109);
  ASSERT_TRUE(writer.Save(0, reinterpret_cast<const uint8_t*>(bytes.data())));
  qlntest::PatchInt32(path, 24, Int32At(bytes, 24) + 1);  // its first change: page 0 with its counter
  EXPECT_EQ(cf.LockFile(0, 0, 0, true), vlFileSystem::TvlLockResult::Busy);
  EXPECT_EQ(cf.GetLastError(), 32);
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_THROW(cf.GetFreePagesCount(), EvlCompoundFileError);  // a reader waits for it as well
  EXPECT_TRUE(writer.Finish());
  EXPECT_EQ(Get("a.dat"), "a");
  Put("b.dat", "b");
  EXPECT_EQ(Get("b.dat"), "b");
}

// Pages that the free list held when a write access began are taken without
// saving them; the FAT and directory pages that refer to them are saved.
TEST_F(HotJournalTest, PagesTakenFromTheFreeListAreNotSaved) {
  Put("a.dat", Pattern(10 * kJournalPS, 1));
  Put("b.dat", "b");  // behind a.dat: its pages stay in the free list
  Commit();
  ASSERT_TRUE(cf.DeleteFile("a.dat"));
  cf.Close();
  fs::remove(journal);
  cf.Open();
  Put("c.dat", Pattern(10 * kJournalPS, 2));
  cf.Close();
  // Page 0 (header and FAT) and the root directory only.
  EXPECT_EQ(ReadHostFile(journal).size(), 32 + 2 * RecordSize);
  EXPECT_EQ(Check(), (std::vector<std::string>{"Checking of compound file completed."}));
  cf.Open();
  EXPECT_EQ(Get("c.dat"), Pattern(10 * kJournalPS, 2));
}

// Whole pages of a file written over are not saved: the new bytes go to
// pages that were free (or new), the file's chain is relinked, and the old
// pages join the free list at the commit. Written over again, the file takes
// them back, and the container does not grow.
TEST_F(HotJournalTest, WholePagesWrittenOverMoveInsteadOfBeingSaved) {
  Put("a.dat", Pattern(10 * kJournalPS, 1));
  Put("b.dat", "b");
  cf.Close();
  fs::remove(journal);
  std::vector<uintmax_t> lengths;
  for (unsigned round = 2; round <= 4; ++round) {
    cf.Open();
    const std::string fresh = Pattern(10 * kJournalPS, round);
    const int32_t h = cf.OpenFile("a.dat", 0);
    ASSERT_GE(h, 32);
    // In two pieces, the second over the first page again.
    ASSERT_EQ(cf.FileWrite(h, kJournalPS, fresh.data() + kJournalPS, 9 * kJournalPS), 9 * kJournalPS);
    ASSERT_EQ(cf.FileWrite(h, 0, fresh.data(), kJournalPS), kJournalPS);
    cf.CloseFile(h);
    cf.Close();
    // Page 0 (header and FAT) and the root directory (the entry's start
    // page) only.
    EXPECT_EQ(ReadHostFile(journal).size(), 32 + 2 * RecordSize) << "round " << round;
    EXPECT_EQ(Check(), (std::vector<std::string>{"Checking of compound file completed."}));
    lengths.push_back(fs::file_size(path));
    cf.Open();
    EXPECT_EQ(Get("a.dat"), fresh);
    EXPECT_EQ(Get("b.dat"), "b");
    EXPECT_EQ(cf.GetFreePagesCount(), 10);  // the pages the file left
    cf.Close();
  }
  EXPECT_EQ(lengths[1], lengths[0]);
  EXPECT_EQ(lengths[2], lengths[0]);
}

// A page freed in the same write access would have to be saved before it
// takes new bytes: the page written over stays where it is, and is saved.
TEST_F(HotJournalTest, PagesFreedInTheSameAccessAreNotTakenForMovedPages) {
  Put("a.dat", Pattern(4 * kJournalPS, 1));
  Put("gone.dat", Pattern(4 * kJournalPS, 2));
  Put("b.dat", "b");
  cf.Close();
  cf.Open();
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), vlFileSystem::TvlLockResult::Locked);
  ASSERT_TRUE(cf.DeleteFile("gone.dat"));
  const std::string fresh = Pattern(4 * kJournalPS, 3);
  const int32_t h = cf.OpenFile("a.dat", 0);
  ASSERT_EQ(cf.FileWrite(h, 0, fresh.data(), 4 * kJournalPS), 4 * kJournalPS);
  cf.CloseFile(h);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  cf.Close();
  EXPECT_EQ(Check(), (std::vector<std::string>{"Checking of compound file completed."}));
  cf.Open();
  EXPECT_EQ(Get("a.dat"), fresh);
  EXPECT_EQ(cf.GetFreePagesCount(), 4);  // those of gone.dat
}

TEST_F(HotJournalTest, ANewContainerDiscardsAJournalOfAnEarlierOne) {
  DieBeforeTheCommit();
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_TRUE(fs::remove(path));
  cf.NewFile();
  EXPECT_FALSE(fs::exists(journal));
  cf.Open();
  EXPECT_EQ(Get("a.dat"), "<missing>");
}

}  // namespace
