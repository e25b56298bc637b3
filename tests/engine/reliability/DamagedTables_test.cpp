// Damaged tables read through the engine interface: every walk stays within
// what the table can hold and reaches every record once, a header that
// counts fewer than no records does not open, and every damage of a memo
// file answers -112 with the file's name as the last error.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "DamagedTable.h"
#include "TempDir.h"

namespace {

using namespace qlntest::damaged;

void Zero(const std::string& file, size_t at, size_t n) {
  std::string bytes = qlntest::ReadHostFile(file);
  for (size_t k = at; k < at + n && k < bytes.size(); ++k) bytes[k] = 0;
  qlntest::WriteHostFile(file, bytes);
}

void Cut(const std::string& file, size_t keep) {
  std::string bytes = qlntest::ReadHostFile(file);
  bytes.resize(keep);
  qlntest::WriteHostFile(file, bytes);
}

void PutCount(const std::string& dat, int32_t count) {
  std::string bytes = qlntest::ReadHostFile(dat);
  std::memcpy(&bytes[10], &count, 4);  // level 3: the record count at 10
  qlntest::WriteHostFile(dat, bytes);
}

class DamagedTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sound_ = new qlntest::TempDir;
    ASSERT_EQ(MakeTable(sound_->Path()), 0);
  }
  static void TearDownTestSuite() {
    delete sound_;
    sound_ = nullptr;
  }
  // A copy of the sound table in copy.
  static void CopyInto(const qlntest::TempDir& copy) {
    for (const auto& e : std::filesystem::directory_iterator(sound_->Path()))
      std::filesystem::copy(e.path(), copy.File(e.path().filename().string()));
  }
  static qlntest::TempDir* sound_;
};

qlntest::TempDir* DamagedTableTest::sound_ = nullptr;

// A zeroed 4 KB page of the data file holds records whose keys are not
// where the indexes keep them. A walk goes on in the index's order: every
// index, both ways, reaches all records once and ends, and so does an
// export through an index.
TEST_F(DamagedTableTest, RecordsThatDisagreeWithTheirIndexesAreWalkedOnceInIndexOrder) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "a zeroed page" : "sound");
    qlntest::TempDir copy;
    CopyInto(copy);
    if (damaged) Zero(copy.File("t.dat"), 4096, 4096);
    const Reading r = ReadEverything(copy.Path(), 0, copy.File("out.txt"));
    ASSERT_GT(r.open, 0);
    EXPECT_FALSE(r.overrun);
    for (const std::string& walk : r.walks) EXPECT_EQ(walk, std::to_string(kRows) + " -11");
    EXPECT_EQ(r.exported, kRows);
  }
}

// A record count below -1 (which marks an index-only table) is a damaged
// header: the table does not open (-1, last error 134).
TEST_F(DamagedTableTest, NegativeRecordCountDoesNotOpen) {
  for (const int32_t count : {-2, -5, INT32_MIN}) {
    SCOPED_TRACE(count);
    qlntest::TempDir copy;
    CopyInto(copy);
    PutCount(copy.File("t.dat"), count);
    for (const uint16_t mode : {uint16_t{0}, uint16_t{0x0F}}) {
      const Reading r = ReadEverything(copy.Path(), mode, "");
      EXPECT_EQ(r.open, QLN_ERR_CANNOT_OPEN_TABLE) << mode;
      EXPECT_EQ(r.openError, -134) << mode;
    }
  }
}

// Every kind of memo damage answers -112 for the records it hits, with
// last error 112 naming the memo file; the records it misses read whole.
TEST_F(DamagedTableTest, EveryMemoDamageAnswersMemoFileIsDamaged) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"cut in half", [](const std::string& d) { Cut(d + "/t.mmo", qlntest::ReadHostFile(d + "/t.mmo").size() / 2); }},
      {"cut inside a block", [](const std::string& d) { Cut(d + "/t.mmo", 20000 + 100); }},
      {"links out of the file",
       [](const std::string& d) {
         std::string bytes = qlntest::ReadHostFile(d + "/t.mmo");
         for (size_t block = 80; block < 120; ++block) bytes.replace(block * 256, 4, "\xFF\xFF\xFF\x0F");
         qlntest::WriteHostFile(d + "/t.mmo", bytes);
       }},
      {"header zeroed", [](const std::string& d) { Zero(d + "/t.mmo", 0, 256); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlntest::TempDir copy;
    CopyInto(copy);
    c.damage(copy.Path());
    const Reading r = ReadEverything(copy.Path(), 0, "");
    ASSERT_GT(r.open, 0);
    ASSERT_FALSE(r.memoCodes.empty());
    for (size_t k = 0; k < r.memoCodes.size(); ++k) {
      EXPECT_EQ(r.memoCodes[k], QLN_ERR_MEMO_DAMAGED);
      EXPECT_EQ(r.memoErrors[k], -112);
      EXPECT_NE(r.memoErrorTexts[k].find("Memo file is damaged"), std::string::npos) << r.memoErrorTexts[k];
      EXPECT_NE(r.memoErrorTexts[k].find("t.mmo"), std::string::npos) << r.memoErrorTexts[k];
    }
  }
  char text[64] = {};
  QlnGetErrorMsg(QLN_ERR_MEMO_DAMAGED, text, 63);
  EXPECT_STREQ(text, "Memo file is damaged");
  QlnGetErrorMsg(QLN_ERR_BLOB_DAMAGED, text, 63);
  EXPECT_STREQ(text, "Blob file is damaged");
}

}  // namespace

namespace {

using Files = std::map<std::string, std::string>;

Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = qlntest::ReadHostFile(e.path().string());
  return files;
}

// Opening and reading a damaged table writes nothing when it opens for
// reading. Opened for writing it may write the record count of a header
// that counts more records than the file holds (bytes 10..13 of t.dat) and
// rebuild index files (*.ind); every other byte stays.
TEST_F(DamagedTableTest, OpeningAndReadingWritesOnlyTheCountAndRebuiltIndexes) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"sound", [](const std::string&) {}},
      {"data page zeroed", [](const std::string& d) { Zero(d + "/t.dat", 4096, 4096); }},
      {"data cut in half", [](const std::string& d) { Cut(d + "/t.dat", 4784); }},
      {"data cut inside the header", [](const std::string& d) { Cut(d + "/t.dat", 700); }},
      {"count negative", [](const std::string& d) { PutCount(d + "/t.dat", -5); }},
      {"count too large", [](const std::string& d) { PutCount(d + "/t.dat", 100000); }},
      {"index header zeroed", [](const std::string& d) { Zero(d + "/byname.ind", 0, 4096); }},
      {"index page zeroed", [](const std::string& d) { Zero(d + "/byname.ind", 4096, 4096); }},
      {"memo cut in half", [](const std::string& d) { Cut(d + "/t.mmo", 76928); }},
      {"memo links zeroed", [](const std::string& d) { Zero(d + "/t.mmo", 20000, 8192); }},
  };
  for (const Case& c : cases) {
    for (const uint16_t mode : {uint16_t{0}, uint16_t{0x0F}}) {
      SCOPED_TRACE(std::string(c.what) + (mode == 0 ? ", read only" : ", read and write"));
      qlntest::TempDir copy, out;
      CopyInto(copy);
      c.damage(copy.Path());
      const Files before = Snapshot(copy.Path());
      const Reading r = ReadEverything(copy.Path(), mode, out.File("out.txt"));
      EXPECT_FALSE(r.overrun);
      const Files after = Snapshot(copy.Path());
      for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        ASSERT_EQ(after.count(name), 1u);
        const std::string& now = after.at(name);
        if (mode != 0 && name.ends_with(".ind")) continue;
        if (mode != 0 && name == "t.dat" && now.size() == bytes.size() && bytes.size() >= 14) {
          EXPECT_EQ(now.substr(0, 10), bytes.substr(0, 10));
          EXPECT_EQ(now.substr(14), bytes.substr(14));
          continue;
        }
        EXPECT_TRUE(now == bytes) << "changed: " << bytes.size() << " -> " << now.size() << " bytes";
      }
      for (const auto& [name, bytes] : after) EXPECT_EQ(before.count(name), 1u) << "new file " << name;
    }
  }
}

}  // namespace

namespace {

// A damaged index is never read as if it were sound: each walk through it
// reaches every record, or the index is refused with last error 95 (it is
// damaged) or 13 (it disagrees with the records and cannot be rebuilt
// here); never a short or empty walk without an error.
TEST_F(DamagedTableTest, DamagedIndexIsNeverWalkedShortWithoutAnError) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"header zeroed", [](const std::string& d) { Zero(d + "/byname.ind", 0, 4096); }},
      {"page zeroed", [](const std::string& d) { Zero(d + "/byname.ind", 4096, 4096); }},
      {"last page zeroed", [](const std::string& d) { Zero(d + "/byname.ind", 12288, 4096); }},
      {"header bits flipped",
       [](const std::string& d) {
         std::string bytes = qlntest::ReadHostFile(d + "/byname.ind");
         for (size_t k = 0; k < 100; ++k) bytes[k] = static_cast<char>(bytes[k] ^ 0x40);
         qlntest::WriteHostFile(d + "/byname.ind", bytes);
       }},
  };
  for (const Case& c : cases) {
    for (const uint16_t mode : {uint16_t{0}, uint16_t{0x0F}}) {
      SCOPED_TRACE(std::string(c.what) + (mode == 0 ? ", read only" : ", read and write"));
      qlntest::TempDir copy;
      CopyInto(copy);
      c.damage(copy.Path());
      const Reading r = ReadEverything(copy.Path(), mode, "");
      ASSERT_GT(r.open, 0);
      EXPECT_FALSE(r.overrun);
      for (size_t k = 0; k < 2; ++k) {
        if (r.walks[k] == std::to_string(kRows) + " -11") continue;
        EXPECT_EQ(r.walks[k], "set -32");
        EXPECT_TRUE(r.walkErrors[k] == -95 || r.walkErrors[k] == -13) << r.walkErrors[k];
      }
    }
  }
}

}  // namespace
