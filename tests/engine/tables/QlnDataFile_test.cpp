/*
 * Checks the table file format byte by byte, and the record, cache and text conversion behaviour
 * of TQlnDataFile, against expected values written out by hand. The Bytes helpers build a header
 * independently of the class, and the fixture gives each test a temporary directory with a file
 * system rooted in it. A typical test sets the public fields, adds columns, calls NewFile and
 * Close, then opens the table again and compares its fields or the raw host bytes. TextTest adds
 * one open table with columns of many types and works mostly on its record buffer. File calls
 * answer 0 or a negative code, and the exact code matters.
 */
#include "tables/QlnDataFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "TempDir.h"
#include "foundation/QlnDate.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

using namespace QlnDataFile;

namespace {

// Deny-none sharing lets a second handle onto the file while a table has it open. Tests rely on
// that: Host reads the bytes of tables that are still open, and the cache test writes through a
// second TQlnLowFile.
constexpr uint8_t kReadOnly = win::fmOpenRead | win::fmShareDenyNone;        // $40
constexpr uint8_t kReadWrite = win::fmOpenReadWrite | win::fmShareDenyNone;  // $42

using Bytes = std::vector<uint8_t>;

// Values arrive as int so that masks and shifted parts can be listed without casts. Only the low 8
// bits are kept, so a number such as 0xC83 has to go through Le16 instead.
void Append(Bytes& b, std::initializer_list<int> values) {
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
}
void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
// Low byte first: 1001 (0x3E9) becomes E9 03, the form the damaged headers below write out by
// hand.
void Le16(Bytes& b, int v) { Append(b, {v & 255, (v >> 8) & 255}); }
// Length byte, text, then zeros up to cap, so cap + 1 bytes in all: "Qty" with cap 40 gives 3, the
// three letters and 37 zeros. The text must not be longer than cap, because cap - s.size() is
// unsigned and would wrap to a huge count.
void Short(Bytes& b, const std::string& s, size_t cap) {
  b.push_back(static_cast<uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  Zeros(b, cap - s.size());
}
// A level-1/2 descriptor: X, Y, name[40], Size, Width, type | flags << 4.
void Desc46(Bytes& b, int y, const std::string& name, int size, int width, int typeFlags) {
  // 2 + 41 + 3 = 46 bytes, which puts Size at offset 43, Width at 44 and the type byte at 45.
  // Later tests patch and read files at these offsets, so they have to change together.
  Append(b, {1, y});
  Short(b, name, 40);
  Append(b, {size, width, typeFlags});
}
// The level-3 descriptor: Size and Width take two bytes each, and type and flags no longer share
// one. 2 + 41 + 4 + 2 + 5 = 54 bytes, with Width starting at offset 45.
void Desc54(Bytes& b, int y, const std::string& name, int size, int width, int type, int flags) {
  Append(b, {1, y});
  Short(b, name, 40);
  Le16(b, size);
  Le16(b, width);
  Append(b, {type, flags});
  Zeros(b, 5);
}

// Tables are given the address of fs, so it has to outlive them. It does: fixture members are
// destroyed after a test's local tables, and base members after the table that TextTest adds.
class DataFileTest : public testing::Test {
 protected:
  // Relative names such as "l2.dat" now resolve into the temporary directory. Host and PutHost
  // build their paths from the same directory, so they see the very files the tables write.
  void SetUp() override { fs.SetBaseDirectory(dir.Path()); }

  // char, string(10), float with 2 decimals, nullable small integer.
  void AddSampleColumns(TQlnDataFile& f, bool autoInc) {
    // Tests use the offsets that follow from this order as plain numbers: C at 0, Name at 1
    // (length byte and 10 characters), Price at 12, Qty at 18 on level 1 and at 20 above it. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(f.AddColumn("C", ctChar, 0, 0, ""), 0);
    ASSERT_EQ(f.AddColumn("Name", ctString, 10, 0, ""), 0);
    ASSERT_EQ(f.AddColumn("Price", ctFloat, 2, 0, ""), 0);
    ASSERT_EQ(f.AddColumn("Qty", ctSmallInt, 0, cfNullable, ""), 0);
    if (autoInc) {
      // Comes last, so its 4 bytes extend the record without moving the other columns. The
      // specification is required: AddColumnRefusals shows -117 for an auto-increment column
      // without one.
      ASSERT_EQ(f.AddColumn("ID", ctAutoInc, 1, 0, "ID"), 0);
    }
  }
  // Creates name at level with the sample columns and closes it.
  void Create(const std::string& name, int16_t level, bool autoInc = false, uint32_t key = 0) {
    TQlnDataFile f;
    // Level has to be set before the columns are added, since it decides which types are accepted
    // and how many bytes a float takes. Closing at the end makes each test read the table back
    // from disk.
    f.Level = level;
    f.FileSystem = &fs;
    f.FileMode = kReadWrite;
    f.Key = key;
    f.SetFileName(name);
    AddSampleColumns(f, autoInc);
    ASSERT_EQ(f.NewFile(), 0);
    EXPECT_EQ(f.Close(), 0);
  }
  // Returns the code of Open instead of asserting it, so tests can expect refusals too, and an
  // ASSERT in the test body really ends the test. The same f may be opened repeatedly; level and
  // columns then come from the header.
  int16_t OpenFile(TQlnDataFile& f, const std::string& name, uint8_t mode = kReadWrite, uint32_t key = 0) {
    f.FileSystem = &fs;
    f.FileMode = mode;
    f.Key = key;
    f.SetFileName(name);
    return f.Open();
  }
  // Goes past the table's file system straight to the host directory, so it shows what is really
  // on disk, not what a table or its cache holds.
  std::string Host(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }
  void PutHost(const std::string& name, const std::string& data) { qlntest::WriteHostFile(dir.File(name), data); }

  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
};

// ---------------------------------------------------------------------------
// Header format

TEST_F(DataFileTest, GoldenHeadersOfTheThreeLevels) {
  struct Case {
    int16_t Level;
    bool AutoInc;
  };
  for (Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{1, true}, Case{2, true}, Case{3, true}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " auto-increment " << c.AutoInc);
    // Level 1 stores floats as 6-byte reals, the later levels as 8-byte doubles. The record is
    // therefore 1 + 11 + 6 + 3 = 21 bytes at level 1 and 23 above, plus 4 for the auto-increment
    // number.
    const int floatSize = c.Level == 1 ? 6 : 8;
    const int recordSize = 1 + 11 + floatSize + 3 + (c.AutoInc ? 4 : 0);
    const int columns = c.AutoInc ? 5 : 4;
    Bytes expected;
    if (c.Level > 1) {
      // Levels 2 and 3 begin with a four-byte signature and the level word; level 1 begins
      // directly with the record count. The count therefore lies at byte 0, 6 or 10, depending on
      // the level.
      Append(expected, {0x64, 0xAA, 0x57, 0xFF});
      Le16(expected, c.Level);
    }
    if (c.Level == 3) Zeros(expected, 4);  // no language driver
    Zeros(expected, 4);                    // no records
    Le16(expected, recordSize);
    Le16(expected, columns);
    Zeros(expected, c.Level == 1 ? 67 : 677);  // no index names
    // The start of the first descriptor: 4 + 2 + 2 + 67 = 75 at level 1, 4 + 2 + 4 + 2 + 2 + 677 =
    // 691 at level 2, and four more for the language driver at level 3. Other tests use these sums
    // as file offsets.
    ASSERT_EQ(expected.size(), c.Level == 1 ? 75u : c.Level == 2 ? 691u : 695u);
    if (c.Level == 3) {
      // Size is one less than the bytes the column takes in the record: 0 for the char, 10 for the
      // string with its length byte, 7 for the double, 2 for the small integer with its null byte,
      // 3 for the ID. 0xF2 stands for a float with 2 decimals and no width given.
      Desc54(expected, 1, "C", 0, 2, 0, 0);
      Desc54(expected, 2, "Name", 10, 10, 1, 0);
      Desc54(expected, 3, "Price", 7, 0xF2, 3, 0);
      Desc54(expected, 4, "Qty", 2, 2, 2, 8);
      if (c.AutoInc) Desc54(expected, 5, "ID", 3, 10, 9, 0);
    } else {
      Desc46(expected, 1, "C", 0, 2, 0x00);
      Desc46(expected, 2, "Name", 10, 10, 0x01);
      Desc46(expected, 3, "Price", floatSize - 1, 0xF2, 0x03);
      // 0x82 packs the nullable flag 8 into the high four bits and type 2 into the low four; level
      // 3 writes the same two values as separate bytes.
      Desc46(expected, 4, "Qty", 2, 2, 0x82);
      if (c.AutoInc) Desc46(expected, 5, "ID", 3, 10, 0x09);
    }
    Zeros(expected, 11);  // no password
    if (c.AutoInc) {
      // These 54 bytes exist only with an auto-increment column. Otherwise the header ends with
      // the password, so the place where record 1 starts depends on the columns as well as on the
      // level.
      Zeros(expected, 50);              // the ID index vector
      Append(expected, {1, 0, 0, 0});  // the next auto-increment number
    }
    const std::string name = "t" + std::to_string(c.Level) + (c.AutoInc ? "a" : "") + ".dat";
    Create(name, c.Level, c.AutoInc);
    std::string file = Host(name);
    // No record has been written, so the file is the header alone and the comparison covers its
    // length too: 75 + 4 * 46 + 11 = 270 bytes at level 1 without the ID.
    EXPECT_EQ(Bytes(file.begin(), file.end()), expected);

    TQlnDataFile f;
    ASSERT_EQ(OpenFile(f, name), 0);
    EXPECT_EQ(f.Level, c.Level);
    EXPECT_EQ(f.RecordSize, recordSize);
    EXPECT_EQ(f.HeaderSize, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(f.ColumnCount, columns);
    EXPECT_EQ(f.Column(4).Flags, cfNullable);
    EXPECT_EQ(f.HasAutoInc, c.AutoInc);
    if (c.AutoInc) {
      int32_t next = 0;
      ASSERT_EQ(f.DoGetRecordId(next), 0);  // exactly the last 4 header bytes
      EXPECT_EQ(next, 1);
      // 77 fits into one byte, so the first of the four little-endian bytes is enough to show that
      // the number reached the disk while the table is still open.
      ASSERT_EQ(f.DoPutRecordId(77), 0);
      EXPECT_EQ(static_cast<uint8_t>(Host(name)[expected.size() - 4]), 77);
    }
    EXPECT_EQ(f.Close(), 0);
  }
}

TEST_F(DataFileTest, RecordLayoutNullByteAndOemStrings) {
  Create("l2.dat", 2);
  TQlnDataFile f;
  ASSERT_EQ(OpenFile(f, "l2.dat"), 0);
  // Points into the table's own buffer, so it is used only up to the Close below. The level-1 half
  // works on a separate vector of the new record size.
  uint8_t* rec = f.RecBuffer.data();
  EXPECT_EQ(f.SetAsString(rec, 4, "7"), 0);
  // C, Name and Price take 1 + 11 + 8 = 20 bytes, so the value of Qty lies at 20 and 21 and the
  // null byte follows it at 22. There 1 means a value and 0 means null; blank text counts as null,
  // not as a syntax error.
  EXPECT_EQ(rec[22], 1);  // the small integer's null byte
  EXPECT_EQ(f.SetAsString(rec, 4, "  "), 0);
  EXPECT_EQ(rec[22], 0);
  EXPECT_EQ(f.Close(), 0);

  Create("l1.dat", 1);
  ASSERT_EQ(OpenFile(f, "l1.dat"), 0);
  ASSERT_EQ(f.RecordSize, 21);
  std::vector<uint8_t> rec1(f.RecordSize, 0);
  ASSERT_EQ(f.SetAsString(rec1.data(), 2, "M\xFC"
                                           "ller"),
            0);  // Windows-1252 u-umlaut
  // Name begins at 1 with its length byte and M lies at 2, so the second character is at 3.
  // Reading converts it back to Windows-1252.
  EXPECT_EQ(rec1[3], 0x81);  // stored in code page 850
  ASSERT_EQ(f.SetAsString(rec1.data(), 3, "-2.5"), 0);
  // -2.5 is -1.25 * 2^1. The first byte is the exponent plus 129, here 0x82; the last holds the
  // sign in its top bit and 0.25 * 128 = 0x20 below it, together 0xA0.
  const uint8_t real[6] = {0x82, 0, 0, 0, 0, 0xA0};
  EXPECT_EQ(std::memcmp(rec1.data() + 12, real, 6), 0);
  std::string s;
  f.GetAsString(rec1.data(), 2, s, 255);
  EXPECT_EQ(s, "M\xFCller");
  f.GetAsString(rec1.data(), 3, s, 255);
  EXPECT_EQ(s, "-2.50");
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(DataFileTest, SixByteRealsConvertExactly) {
  struct Case {
    double Value;
    uint8_t Real[6];
  };
  // The leading 1 of the mantissa is not stored, so powers of two have only an exponent byte: 1024
  // = 2^10 gives 129 + 10 = 0x8B and zeros. 0.75 = 1.5 * 2^-1 gives 0x80 and 0.5 * 128 = 0x40. An
  // exponent byte of 0 means the number zero.
  const Case cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-2.5, {0x82, 0, 0, 0, 0, 0xA0}},
      {0.75, {0x80, 0, 0, 0, 0, 0x40}},
      {1024.0, {0x8B, 0, 0, 0, 0, 0}},
      // 0.1 = 1.6 * 2^-4; 0.6 * 2^39 rounds up to 0x4CCCCCCCCD.
      {0.1, {0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    uint8_t real[6];
    DoubleToReal(c.Value, real);
    EXPECT_EQ(std::memcmp(real, c.Real, 6), 0);
  }
  // Every 40-bit mantissa survives both ways; the rest rounds to nearest.
  for (double x : {1.0, -2.5, 123456.75, std::ldexp(3.0, -102), std::ldexp(74565.0, 90), 1099511627775.0}) {
    uint8_t real[6];
    // 39 stored bits and the implied leading 1 make 40. The last value, 2^40 - 1, needs all of
    // them, while the two ldexp values try a very small and a very large exponent.
    DoubleToReal(x, real);
    EXPECT_EQ(RealToDouble(real), x);
  }
  uint8_t real[6];
  DoubleToReal(0.1, real);
  // Rounding to nearest is off by at most half of the last stored bit, a relative error of 2^-40.
  // The tolerance of 2^-39 leaves a factor of two.
  EXPECT_NEAR(RealToDouble(real), 0.1, 0.1 * std::ldexp(1.0, -39));
  // Exponent bytes 1 to 255 cover magnitudes from 2^-128, about 2.9e-39, to just below 2^127,
  // about 1.7e38. A smaller number becomes zero; a larger one gets the top exponent byte instead
  // of wrapping round to a small number.
  DoubleToReal(1e-40, real);  // below the smallest magnitude
  EXPECT_EQ(RealToDouble(real), 0.0);
  DoubleToReal(1e40, real);  // beyond the largest
  EXPECT_EQ(real[0], 0xFF);
}

TEST_F(DataFileTest, PasswordIsStoredScrambled) {
  struct Case {
    std::string Plain;
    Bytes Stored;
  };
  // Scrambling reverses the characters and combines each with PasswordMask by exclusive or,
  // leaving the length byte plain. Both steps undo themselves, so a second call restores the text,
  // as the end of the loop checks.
  const Case cases[] = {
      {"", {0}},
      {"abc", {3, 'c' ^ PasswordMask, 'b' ^ PasswordMask, 'a' ^ PasswordMask}},
  };
  for (const Case& c : cases) {
    QlnString::Str10 pw(c.Plain);
    ScramblePassWord(pw);
    // Reads the bytes straight out of the object, which relies on the length byte coming first
    // with the characters directly behind it. Stopping at 1 + Len leaves out the unused rest of
    // the 10 characters.
    Bytes stored(reinterpret_cast<uint8_t*>(&pw), reinterpret_cast<uint8_t*>(&pw) + 1 + pw.Len);
    EXPECT_EQ(stored, c.Stored);
    ScramblePassWord(pw);
    EXPECT_EQ(pw.Str(), c.Plain);
  }
  TQlnDataFile f;
  f.Level = 2;
  f.FileSystem = &fs;
  f.FileMode = kReadWrite;
  f.SetFileName("pw.dat");
  f.Password = "secretword-longer";  // keeps its first 10
  AddSampleColumns(f, false);
  ASSERT_EQ(f.NewFile(), 0);
  EXPECT_EQ(f.Close(), 0);
  // The password follows the four descriptors at 691 + 184 = 875. Its first byte is the length,
  // readable because scrambling leaves it alone.
  EXPECT_EQ(static_cast<uint8_t>(Host("pw.dat")[691 + 4 * 46]), 10);
  ASSERT_EQ(OpenFile(f, "pw.dat"), 0);
  EXPECT_EQ(f.Password.Str(), "secretword");
}

TEST_F(DataFileTest, LevelOneKeepsIndexNamesSixToFifteenInTheSideFile) {
  TQlnDataFile f;
  f.Level = 1;
  f.FileSystem = &fs;
  f.FileMode = kReadWrite;
  f.SetFileName("names.dat");
  AddSampleColumns(f, false);
  // Seven names, so two have to go to the side file, which takes the table's name with the
  // extension cin. The sixth starts with a non-ASCII letter to show that names are converted to
  // the OEM code page there.
  f.IndexNames = {"one", "two", "three", "four", "five", "\xC4six", "seven"};
  ASSERT_EQ(f.NewFile(), 0);
  EXPECT_EQ(f.Close(), 0);
  std::string cin = Host("names.cin");
  // Ten slots of 13 bytes, each with its length byte first, written in full although only two are
  // used. The seventh name therefore starts at 13.
  ASSERT_EQ(cin.size(), 130u);
  EXPECT_EQ(cin.substr(0, 5), std::string("\x04\x8Esix", 5));  // OEM
  EXPECT_EQ(cin.substr(13, 6), std::string("\x05seven", 6));
  // Byte 8 follows the level-1 record count, record size and column count (4 + 2 + 2). It counts
  // all seven names, not just the five kept in the header.
  EXPECT_EQ(Host("names.dat")[8], 7);
  ASSERT_EQ(OpenFile(f, "names.dat"), 0);
  EXPECT_EQ(f.IndexNames,
            (std::vector<std::string>{"one", "two", "three", "four", "five", "\xC4six", "seven"}));
  EXPECT_EQ(f.Close(), 0);
  // Without the side file the table shows its first five names.
  ASSERT_TRUE(fs.DeleteFile("names.cin"));
  ASSERT_EQ(OpenFile(f, "names.dat"), 0);
  EXPECT_EQ(f.IndexNames.size(), 5u);
}

TEST_F(DataFileTest, AContainerKeepsTheSideFileInside) {
  vlCompoundFile::TvlCompoundFile container;
  container.SetFileName(dir.File("db.qlnd"));
  // The container has to be created and opened before a table can use it as its file system, and
  // it is closed only after the table, whose reads and writes pass through it.
  container.NewFile();
  container.Open();
  TQlnDataFile f;
  f.Level = 1;
  f.FileSystem = &container;
  f.FileMode = kReadWrite;
  // Names inside the container begin with a backslash. The side file's name keeps it and changes
  // only the extension.
  f.SetFileName("\\names.dat");
  AddSampleColumns(f, false);
  f.IndexNames = {"a", "b", "c", "d", "e", "f"};
  ASSERT_EQ(f.NewFile(), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_TRUE(container.FileExists("\\names.cin"));
  // Empty text here means that no side file was written into the host directory beside the
  // container.
  EXPECT_TRUE(Host("names.cin").empty());
  // Nothing has to be set again: file system, mode and name survive Close.
  ASSERT_EQ(f.Open(), 0);
  EXPECT_EQ(f.IndexNames.size(), 6u);
  EXPECT_EQ(f.Close(), 0);
  container.Close();
}

// ---------------------------------------------------------------------------
// Damaged headers and opening

TEST_F(DataFileTest, DamagedHeadersAreRefusedAndNeverWritten) {
  Create("good.dat", 2);
  const std::string good = Host("good.dat");
  // Returns a copy of the good file with some bytes replaced from pos on, so each row has a single
  // damage. At level 2 the level word is at 4, the record size at 10 and the column count at 12.
  // The bytes must lie inside the file, as indexing does not extend the string.
  auto with = [&](size_t pos, std::initializer_list<int> bytes) {
    std::string s = good;
    for (int b : bytes) s[pos++] = static_cast<char>(b);
    return s;
  };
  struct Case {
    const char* What;
    std::string File;
    int16_t Code;
  };
  const size_t desc = 691;
  // Descriptors start at 691, 46 bytes apart, with the size byte at 43 and the type byte at 45 in
  // each. The words are little-endian: E9 03 is 1001 and 11 27 is 10001. As sizes are stored less
  // one, 1 makes the float 2 bytes long and 0xFF makes the string 256 bytes long, in a record of
  // 23.
  const Case cases[] = {
      {"ends inside the fixed part", good.substr(0, 10), -2},
      {"ends inside the index names", good.substr(0, 300), -1},
      {"ends inside the descriptors", good.substr(0, desc + 50), -2},
      {"ends inside the password", good.substr(0, good.size() - 3), -2},
      {"level word 4", with(4, {4, 0}), -2},
      {"level word 1", with(4, {1, 0}), -2},
      {"no columns", with(12, {0, 0}), -2},
      {"1001 columns", with(12, {0xE9, 0x03}), -2},
      {"record size 0", with(10, {0, 0}), -2},
      {"record size 10001", with(10, {0x11, 0x27}), -2},
      {"columns larger than the record", with(10, {10, 0}), -2},
      {"a float of 2 bytes", with(desc + 2 * 46 + 43, {1}), -2},
      {"a string of 300 bytes as its descriptor says", with(desc + 46 + 43, {0xFF}), -2},
      {"unknown type 14", with(desc + 45, {0x0E}), -2},
      {"more columns than descriptors", with(12, {50, 0}), -2},
      {"enumeration values beyond the file", with(desc + 45, {0x08}), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PutHost("bad.dat", c.File);
    // Write mode is tried as well, because opening for writing may correct a header on disk. A
    // refused file has to stay byte for byte as it was.
    for (uint8_t mode : {kReadOnly, kReadWrite}) {
      TQlnDataFile f;
      EXPECT_EQ(OpenFile(f, "bad.dat", mode), c.Code);
      EXPECT_FALSE(f.GetIsOpen());
      EXPECT_EQ(Host("bad.dat"), c.File);
    }
  }
  // Bit 15 of the column count is ignored.
  PutHost("bit15.dat", with(13, {0x80}));
  TQlnDataFile f;
  EXPECT_EQ(OpenFile(f, "bit15.dat", kReadOnly), 0);
  EXPECT_EQ(f.ColumnCount, 4);
}

TEST_F(DataFileTest, RecordCountBeyondTheFileIsRepairedOnDiskOnlyForWriting) {
  Create("rc.dat", 2);
  {
    TQlnDataFile f;
    ASSERT_EQ(OpenFile(f, "rc.dat"), 0);
    for (int r = 1; r <= 3; ++r) {
      f.SetAsString(f.RecBuffer.data(), 2, "rec" + std::to_string(r));
      ASSERT_EQ(f.WriteRec(r), 0);
    }
    // The test sets the record count itself after writing by number; DoPutFileSize then puts it
    // into the header.
    f.RecCount = 3;
    ASSERT_EQ(f.DoPutFileSize(), 0);
  }
  // Two and a half records on disk; the header claims 9.
  std::string file = Host("rc.dat");
  // Three records are 69 bytes. Cutting 23 / 2 = 11 leaves 58, which holds 58 / 23 = 2 whole
  // records and 12 bytes over. Byte 6 is the low byte of the record count at level 2.
  file.resize(file.size() - 23 / 2);
  file[6] = 9;
  PutHost("rc.dat", file);
  TQlnDataFile f;
  // Read-only comes first on purpose: it corrects the count in memory and leaves the disk alone.
  // Opening for writing first would repair the header and leave nothing to show here.
  ASSERT_EQ(OpenFile(f, "rc.dat", kReadOnly), 0);
  EXPECT_EQ(f.RecCount, 2);
  EXPECT_EQ(Host("rc.dat"), file);
  EXPECT_EQ(f.Close(), 0);
  ASSERT_EQ(OpenFile(f, "rc.dat", kReadWrite), 0);
  EXPECT_EQ(f.RecCount, 2);
  EXPECT_EQ(Host("rc.dat")[6], 2);
}

TEST_F(DataFileTest, AWrongKeyIsCaughtOnRecordOne) {
  Create("key.dat", 2, false, 0x1234567);
  {
    TQlnDataFile f;
    ASSERT_EQ(OpenFile(f, "key.dat", kReadWrite, 0x1234567), 0);  // empty: never refused
    f.SetAsString(f.RecBuffer.data(), 2, "abc");
    ASSERT_EQ(f.WriteRec(1), 0);
    // The header must announce the record. With a count of 0 the table would open as empty, and a
    // wrong key would have nothing to be checked against.
    f.RecCount = 1;
    ASSERT_EQ(f.DoPutFileSize(), 0);
  }
  const std::string before = Host("key.dat");
  TQlnDataFile f;
  // The wrong keys include 0, some small numbers and one that differs from the right key in its
  // last bit only. Close answers 0 even after a refused Open.
  for (uint32_t wrong : {0u, 1u, 2u, 3u, 0x1234566u}) {
    EXPECT_EQ(OpenFile(f, "key.dat", kReadOnly, wrong), -38) << wrong;
    EXPECT_FALSE(f.GetIsOpen());
    EXPECT_EQ(f.Close(), 0);
  }
  EXPECT_EQ(Host("key.dat"), before);
  ASSERT_EQ(OpenFile(f, "key.dat", kReadOnly, 0x1234567), 0);
  std::string s;
  // No ReadRec is needed: after a successful Open of a table with records, record 1 is already in
  // RecBuffer.
  f.GetAsString(f.RecBuffer.data(), 2, s, 255);
  EXPECT_EQ(s, "abc");
}

// A file system whose every open fails with a given last error.
class RefusingFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  int32_t Error = 0;
  int32_t OpenFile(const std::string&, int32_t) override {
    // The error is set directly before returning, so no other system call can replace it before
    // the table asks for it.
    SetLastError(Error);
    return -1;
  }
};

TEST_F(DataFileTest, OpenFailuresAreMappedByTheFileSystemsLastError) {
  struct Case {
    int32_t Error;
    uint8_t Mode;
    int16_t Code;
  };
  // On Windows 5 is access denied, 32 a sharing violation and 2 file not found. Access denied has
  // its own code, -115, when writing was asked for; for the read-only mode it becomes the general
  // -37, like a missing file.
  const Case cases[] = {
      {5, kReadWrite, -115}, {5, fmReadOnlyShared, -37}, {32, kReadWrite, -130}, {2, kReadWrite, -37},
  };
  RefusingFileSystem refusing;
  for (const Case& c : cases) {
    refusing.Error = c.Error;
    TQlnDataFile f;
    f.FileSystem = &refusing;
    f.FileMode = c.Mode;
    f.SetFileName("x.dat");
    EXPECT_EQ(f.Open(), c.Code) << c.Error;
    EXPECT_FALSE(f.GetIsOpen());
  }
  TQlnDataFile f;
  EXPECT_EQ(OpenFile(f, "missing.dat"), -37);
}

// ---------------------------------------------------------------------------
// Columns

TEST_F(DataFileTest, AddColumnRefusals) {
  struct Case {
    const char* What;
    int16_t Level;
    int16_t Type;
    int32_t Size;
    std::string Spec;
    int16_t Code;
  };
  // Codes depend on level as well as type: the 64-bit integer, date-time and GUID rows are refused
  // at level 2, yet TextTest adds the same types at level 3. The wide string of 5000 needs 10000
  // bytes for its characters alone, so whatever is stored beside them passes the record limit.
  const Case cases[] = {
      {"type -1", 3, -1, 0, "", -144},
      {"type 14", 3, 14, 0, "", -144},
      {"type 15", 3, 15, 0, "", -144},
      {"type 22", 3, 22, 0, "", -144},
      {"string of 256 at level 2", 2, ctString, 256, "", -117},
      {"string of 256 at level 3", 3, ctString, 256, "", -117},
      {"string of size 0", 3, ctString, 0, "", -143},
      {"wide string of size 0", 3, ctWideString, 0, "", -143},
      {"integer at level 1", 1, ctInteger, 0, "", -117},
      {"date-time at level 2", 2, ctDateTime, 0, "", -117},
      {"64-bit integer at level 2", 2, ctInt64, 0, "", -117},
      {"GUID at level 2", 2, ctGuid, 0, "", -117},
      {"auto-increment without specification", 3, ctAutoInc, 1, "", -117},
      {"empty enumeration", 3, ctEnum, 0, "", -143},
      {"record beyond 10000 bytes", 3, ctWideString, 5000, "", -117},
      {"range without ';'", 3, ctFloat, 2, "1 10", -70},
      {"range whose maximum is no number", 3, ctFloat, 2, "1;x", -70},
  };
  for (const Case& c : cases) {
    TQlnDataFile f;
    f.Level = c.Level;
    // The label decides the flag: only rows whose text starts with "range" pass cfRange, which
    // makes Spec be read as limits. Rewording such a label changes what the row tests.
    uint16_t flags = std::string(c.What).find("range") == 0 ? cfRange : 0;
    EXPECT_EQ(f.AddColumn("F", c.Type, c.Size, flags, c.Spec), c.Code) << c.What;
  }
  TQlnDataFile f;
  f.Level = 2;
  EXPECT_EQ(f.AddColumn("I", ctInteger, 0, 0, ""), 0);
  // Nine links are accepted and the tenth gets -73. The target goes into the column name without
  // directory and extension, so "dir\\t.dat" turns L0 into L0(t).
  for (int k = 0; k < 9; ++k) ASSERT_EQ(f.AddColumn("L" + std::to_string(k), ctLink, 0, 0, "dir\\t.dat"), 0);
  EXPECT_EQ(f.AddColumn("L9", ctLink, 0, 0, "t"), -73);
  EXPECT_EQ(f.Column(2).Name.Str(), "L0(t)");
  while (f.ColumnCount < MaxColumns) ASSERT_EQ(f.AddColumn("B", ctByte, 0, 0, ""), 0);
  // The filler columns are all called B, so repeated names are accepted here; it is the number of
  // columns, once at MaxColumns, that is refused.
  EXPECT_EQ(f.AddColumn("B", ctByte, 0, 0, ""), -59);
}

TEST_F(DataFileTest, ColumnsTakeTheirWidthsAndRelationsTakeNoPlace) {
  TQlnDataFile f;
  f.Level = 2;
  ASSERT_EQ(f.AddColumn("A", ctString, 5, 0, ""), 0);
  ASSERT_EQ(f.AddColumn("R", ctRelation, 0, 0, "other"), 0);
  ASSERT_EQ(f.AddColumn("B", ctSmallInt, 0, 0, ""), 0);
  ASSERT_EQ(f.AddColumn("V", ctFloat, 2, cfRange, "1;10"), 0);
  // A takes 5 + 1 bytes, R adds 1, B takes 2 and V takes 8, together 17. Offsets are counted
  // differently: B, column 3, starts at 6, directly behind A.
  EXPECT_EQ(f.RecordSize, 6 + 1 + 2 + 8);
  EXPECT_EQ(f.Column(2).Name.Str(), "R(other)");
  EXPECT_EQ(ColumnOffset(f.ColumnArray(), 3), 6);  // the relation moves nothing
  double lo, hi;
  f.GetRange(4, lo, hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 10);
  EXPECT_EQ(f.AddColumn("S", ctString, 5, cfNullable, ""), 0);
  EXPECT_EQ(f.Column(5).Flags, 0);  // strings carry no null byte
}

TEST_F(DataFileTest, LevelTwoIntegersTravelAsTheFreeCode14) {
  TQlnDataFile f;
  f.Level = 2;
  f.FileSystem = &fs;
  f.FileMode = kReadWrite;
  f.SetFileName("int.dat");
  ASSERT_EQ(f.AddColumn("N", ctInteger, 0, cfNullable, ""), 0);
  ASSERT_EQ(f.NewFile(), 0);
  EXPECT_EQ(f.Close(), 0);
  // 0x8E is the nullable flag 8 in the high four bits and code 14 in the low four. The code is
  // only the stored form; Open turns it back into ctInteger.
  EXPECT_EQ(static_cast<uint8_t>(Host("int.dat")[691 + 45]), 0x8E);
  ASSERT_EQ(OpenFile(f, "int.dat"), 0);
  EXPECT_EQ(f.Column(1).DataType, ctInteger);
  // Four bytes for the number and one for its null byte.
  EXPECT_EQ(f.RecordSize, 5);
}

// A float's width field keeps the decimals in its low four bits and the
// width it was created with (Size = width * 16 + decimals) above them, as
// far as the descriptor holds it (one byte below level 3); 0xF0 otherwise.
TEST_F(DataFileTest, FloatsKeepTheirWidthBesideTheirDecimals) {
  struct Case {
    int16_t Level;
    int32_t Size;
    uint16_t Width;
  };
  // 9 * 16 + 2 is 0x92, and 200 * 16 + 3 is 0xC83, which fits the two bytes of level 3. A width of
  // 256 is not kept even there, giving 0xF1. At level 2, 20 * 16 + 3 = 0x143 is too large for one
  // byte, so 0xF3 remains. At level 1, 15 * 16 is 0xF0, the same as no width at all.
  const Case cases[] = {
      {3, 9 * 16 + 2, 0x92}, {3, 200 * 16 + 3, 0xC83}, {3, 2, 0xF2},     {3, 256 * 16 + 1, 0xF1},
      {2, 9 * 16 + 2, 0x92}, {2, 20 * 16 + 3, 0xF3},   {1, 15 * 16, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " size " << c.Size);
    TQlnDataFile f;
    f.Level = c.Level;
    f.FileSystem = &fs;
    f.FileMode = kReadWrite;
    f.SetFileName("float.dat");
    ASSERT_EQ(f.AddColumn("P", ctFloat, c.Size, 0, ""), 0);
    EXPECT_EQ(f.Column(1).Width, c.Width);
    ASSERT_EQ(f.NewFile(), 0);
    EXPECT_EQ(f.Close(), 0);
    const std::string bytes = Host("float.dat");
    // The width follows the two leading bytes, the 41-byte name and the size, which takes two
    // bytes at level 3 and one below. That gives offset 45 or 44 behind the fixed part of the
    // header.
    const size_t at = c.Level == 3 ? 695 + 45 : c.Level == 2 ? 691 + 44 : 75 + 44;
    EXPECT_EQ(static_cast<uint8_t>(bytes[at]), c.Width & 0xFF);
    if (c.Level == 3) {
      EXPECT_EQ(static_cast<uint8_t>(bytes[at + 1]), c.Width >> 8);
    }
    ASSERT_EQ(OpenFile(f, "float.dat"), 0);
    EXPECT_EQ(f.Column(1).Width, c.Width);
    EXPECT_EQ(f.Close(), 0);
    // Each case uses the same name, so the file is removed to let the next one start from nothing.
    ASSERT_TRUE(fs.DeleteFile("float.dat"));
  }
}

TEST_F(DataFileTest, EnumerationLists) {
  TQlnDataFile f;
  f.Level = 2;
  ASSERT_EQ(f.AddColumn("Colour", ctEnum, 0, 0, " red , green , 'dark blue' "), 0);
  // The low four bits hold the number of values, here 3. Their largest number is 15, so the list
  // of 17 below ends up as 0xFF with v15 as its last value.
  EXPECT_EQ(f.Column(1).Width, 0xF3);
  // Outer blanks and quotes are gone and the inner blank is an underscore. Searching compares with
  // this stored form and its case, so "dark blue" and "Dark_blue" both give 0, the answer for no
  // value.
  EXPECT_EQ(f.CalcEnumSpec(1), "red,green,dark_blue");
  EXPECT_EQ(f.SelektNrToString(1, 3), "dark_blue");
  EXPECT_EQ(f.SelektNrToString(1, 4), "");
  EXPECT_EQ(f.StringToSelektNr(1, "dark_blue"), 3);
  EXPECT_EQ(f.StringToSelektNr(1, "Dark_blue"), 0);
  EXPECT_EQ(f.StringToSelektNr(1, "dark blue"), 0);
  // One byte more than the text for each value: 3 + 1, 5 + 1 and 9 + 1, together 20.
  EXPECT_EQ(f.SelektLength(1), 4 + 6 + 10);
  std::string many;
  for (int k = 1; k <= 17; ++k) many += "v" + std::to_string(k) + ",";
  ASSERT_EQ(f.AddColumn("Many", ctEnum, 0, 0, many), 0);
  EXPECT_EQ(f.Column(2).Width, 0xFF);
  EXPECT_EQ(f.SelektNrToString(2, 15), "v15");
  // The inner blank becomes an underscore, the caret is dropped and trailing blanks are cut.
  EXPECT_EQ(TQlnDataFile::MakeEnumString("a b^c  "), "a_bc");
}

TEST_F(DataFileTest, StructureCopiesAcrossLevels) {
  TQlnDataFile src;
  src.Level = 3;
  ASSERT_EQ(src.AddColumn("A", ctFloat, 2, 0, ""), 0);
  ASSERT_EQ(src.AddColumn("B", ctFloat, 2, cfNullable | cfRange, "0;5"), 0);
  ASSERT_EQ(src.AddColumn("E", ctEnum, 0, 0, "x,'y z'"), 0);
  ASSERT_EQ(src.AddColumn("K", ctInteger, 0, cfCalculated, "A+B"), 0);
  TQlnDataFile l1(src, 1), l2(src, 2);
  // Only the two floats change size at level 1, from 8 to 6 bytes each, hence 4 less. The other
  // columns keep their sizes.
  EXPECT_EQ(l1.RecordSize, src.RecordSize - 4);
  EXPECT_EQ(l2.RecordSize, src.RecordSize);
  EXPECT_EQ(l1.CalcEnumSpec(3), "x,y_z");
  // The copy keeps the texts and limits its flags announce.
  l2.FileSystem = &fs;
  l2.FileMode = kReadWrite;
  l2.SetFileName("copy.dat");
  ASSERT_EQ(l2.NewFile(), 0);
  EXPECT_EQ(l2.Close(), 0);
  TQlnDataFile f;
  ASSERT_EQ(OpenFile(f, "copy.dat"), 0);
  EXPECT_EQ(f.CalcExpressionSpec(4), "A+B");
  double lo, hi;
  f.GetRange(2, lo, hi);
  EXPECT_EQ(hi, 5);
}

// ---------------------------------------------------------------------------
// Names and maps

TEST_F(DataFileTest, NamesAreFoundThroughTheHashInLabelForm) {
  TQlnDataFile f;
  f.Level = 2;
  f.FileSystem = &fs;
  f.FileMode = kReadWrite;
  f.SetFileName("names.dat");
  ASSERT_EQ(f.AddColumn("First Name", ctString, 10, 0, ""), 0);
  ASSERT_EQ(f.AddColumn("", ctByte, 0, 0, ""), 0);  // no name: not visible
  ASSERT_EQ(f.AddColumn("Age", ctByte, 0, 0, ""), 0);
  ASSERT_EQ(f.NewFile(), 0);
  // The name is changed when the column is added, so lookups need the underscore form, and case
  // counts.
  EXPECT_EQ(f.Column(1).Name.Str(), "First_Name");
  EXPECT_EQ(f.L_Nr("First_Name", false), 1);
  EXPECT_EQ(f.L_Nr("first_name", false), 0);
  EXPECT_EQ(f.VisibleCount, 2);
  // Column numbers count each column, field numbers only the visible ones, both from 1. The
  // unnamed column 2 is left out, so field 2 is column 3, and VRecNr goes the other way. The
  // unnamed column still takes its byte in the record, which puts Age at 11 + 1 = 12.
  EXPECT_EQ(f.GetFieldIndex(2), 3);
  EXPECT_EQ(f.VRecNr(3), 2);
  EXPECT_EQ(f.GetFieldPos(2), 11 + 1);
  EXPECT_EQ(f.L_Nr("Age", true), 3);
  EXPECT_EQ(f.L_Nr("Age", false), 0);  // hidden
  EXPECT_THROW(f.GetFieldPos(0), rtl::EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Records and the cache

TEST_F(DataFileTest, CacheSizeFollowsTheRecordSize) {
  struct Case {
    int StringSize;
    uint16_t Entries;
  };
  // The records are 33, 16 and 100 bytes long. 33 * 992 = 32736 and 100 * 327 = 32700 stay just
  // within 32 KB; one entry more would exceed it. 16-byte records would allow over 2000 entries,
  // so there the upper limit of 2000 applies.
  for (Case c : {Case{32, 992}, Case{15, 2000}, Case{99, 327}}) {
    TQlnDataFile f;
    f.Level = 2;
    f.FileSystem = &fs;
    f.FileMode = kReadWrite;
    f.SetFileName("c.dat");
    ASSERT_EQ(f.AddColumn("S", ctString, c.StringSize, 0, ""), 0);
    ASSERT_EQ(f.NewFile(), 0);
    EXPECT_EQ(f.CacheCount(), c.Entries) << f.RecordSize;
  }
}

// Record r has the one entry r mod CacheCount.
TEST_F(DataFileTest, CacheIsDirectMappedAndKeepsWrites) {
  TQlnDataFile f;
  f.Level = 2;
  f.FileSystem = &fs;
  f.FileMode = kReadWrite;
  f.SetFileName("rr.dat");
  ASSERT_EQ(f.AddColumn("N", ctInteger, 0, 0, ""), 0);  // 4 bytes: 2000 entries
  ASSERT_EQ(f.NewFile(), 0);
  ASSERT_EQ(f.CacheCount(), 2000);
  // One record more than there are entries: 2001 mod 2000 = 1, so the last write pushes record 1
  // out, while the others stay cached by their own writes.
  for (int32_t r = 1; r <= 2001; ++r) {
    std::memcpy(f.RecBuffer.data(), &r, 4);
    ASSERT_EQ(f.WriteRec(r), 0);
  }
  // Change records 1 and 3 behind the cache's back.
  QlnStream::TQlnLowFile other(&fs);
  // A second handle bypasses the table, so its cache learns nothing of the change. Record r starts
  // at HeaderSize + (r - 1) * 4, so offsets 0 and 8 are records 1 and 3.
  ASSERT_EQ(other.Reset("rr.dat", kReadWrite), 0);
  const int32_t changed = -5;
  ASSERT_EQ(other.WriteNBytes(f.HeaderSize, 4, &changed, 0), 0);
  ASSERT_EQ(other.WriteNBytes(f.HeaderSize + 8, 4, &changed, 0), 0);
  int32_t v = 0;
  ASSERT_EQ(f.ReadDirect(reinterpret_cast<uint8_t*>(&v), 1), 0);
  EXPECT_EQ(v, -5);  // record 2001 took the entry of record 1
  // Record 1 in turn took it back; records 2 and 3 are still cached.
  EXPECT_FALSE(f.InCache(2001, reinterpret_cast<uint8_t*>(&v)));
  EXPECT_TRUE(f.InCache(2, reinterpret_cast<uint8_t*>(&v)));
  EXPECT_EQ(v, 2);
  // The old 3 comes back although the file now holds -5, which proves that the read was answered
  // from the cache. Only ClrCache below brings the new value in.
  ASSERT_EQ(f.ReadDirect(reinterpret_cast<uint8_t*>(&v), 3), 0);
  EXPECT_EQ(v, 3);
  f.ClrCache();
  ASSERT_EQ(f.ReadDirect(reinterpret_cast<uint8_t*>(&v), 3), 0);
  EXPECT_EQ(v, -5);
  // A failed read caches nothing.
  EXPECT_EQ(f.ReadDirect(reinterpret_cast<uint8_t*>(&v), 5000), -2);
  EXPECT_FALSE(f.InCache(5000, reinterpret_cast<uint8_t*>(&v)));
  EXPECT_EQ(f.ReadDirect(reinterpret_cast<uint8_t*>(&v), 0), -2);
  EXPECT_EQ(other.Close(), 0);
}

TEST_F(DataFileTest, ViewsShareTheFileTheKeyAndTheCache) {
  Create("v.dat", 3, false, 0xBEEF);
  TQlnDataFile base;
  ASSERT_EQ(OpenFile(base, "v.dat", kReadWrite, 0xBEEF), 0);
  TQlnDataFile view;
  ASSERT_EQ(view.OpenVirtual(base), 0);
  EXPECT_EQ(view.Key, 0xBEEFu);
  // Each table edits its own RecBuffer, so a change becomes visible to the other only after
  // WriteRec here and ReadRec there.
  base.SetAsString(base.RecBuffer.data(), 2, "first");
  ASSERT_EQ(base.WriteRec(1), 0);
  ASSERT_EQ(view.ReadRec(1), 0);
  std::string s;
  view.GetAsString(view.RecBuffer.data(), 2, s, 255);
  EXPECT_EQ(s, "first");
  view.SetAsString(view.RecBuffer.data(), 2, "second");
  ASSERT_EQ(view.WriteRec(1), 0);
  ASSERT_EQ(base.ReadRec(1), 0);
  base.GetAsString(base.RecBuffer.data(), 2, s, 255);
  EXPECT_EQ(s, "second");
  EXPECT_NE(view.RecBuffer.data(), base.RecBuffer.data());
  // The record went to disk scrambled with the table's key.
  std::string file = Host("v.dat");
  EXPECT_EQ(file.find("second"), std::string::npos);
  EXPECT_EQ(view.Close(), 0);
  EXPECT_TRUE(base.GetIsOpen());
  // Emptying the cache sends the next read to the file, which shows that closing the view left the
  // base's handle usable and that "second" is really stored.
  base.ClrCache();
  ASSERT_EQ(base.ReadRec(1), 0);
  base.GetAsString(base.RecBuffer.data(), 2, s, 255);
  EXPECT_EQ(s, "second");
}

// The record stamp stays while records are only read and moves with every
// record written (through the file or a view; a write that fails in the
// file too), every
// emptying of the cache and every reopening; stamps are never reused.
TEST_F(DataFileTest, TheRecordStampMovesWithEveryChangeAndOnlyThen) {
  Create("s.dat", 3, false, 0);
  TQlnDataFile f;
  EXPECT_EQ(f.RecordStamp(), 0u);
  ASSERT_EQ(OpenFile(f, "s.dat", kReadWrite, 0), 0);
  for (int r = 1; r <= 3; ++r) ASSERT_EQ(f.WriteRec(r), 0);
  f.RecCount = 3;
  // Keeps each stamp seen so far. Insert reports false for a value already present, so moved()
  // catches both a stamp that stood still and one that came back later.
  std::set<uint64_t> seen = {f.RecordStamp()};
  const auto moved = [&](const char* what) {
    EXPECT_TRUE(seen.insert(f.RecordStamp()).second) << what;
  };
  const uint64_t before = f.RecordStamp();
  for (int r = 1; r <= 3; ++r) ASSERT_EQ(f.ReadRec(r), 0);
  // The buffer must hold count * RecordSize bytes. The temporary vector lives until the whole
  // expression ends, so its pointer stays valid during the call.
  ASSERT_EQ(f.ReadRecords(1, 3, std::vector<uint8_t>(3 * f.RecordSize).data()), 0);
  EXPECT_EQ(f.RecordStamp(), before) << "reads";
  ASSERT_EQ(f.WriteRec(2), 0);
  moved("a write");
  TQlnDataFile view;
  ASSERT_EQ(view.OpenVirtual(f), 0);
  ASSERT_EQ(view.WriteRec(1), 0);
  moved("a write through a view");
  EXPECT_EQ(view.RecordStamp(), f.RecordStamp());
  EXPECT_EQ(view.Close(), 0);
  const uint64_t kept = f.RecordStamp();
  // Record 0 is refused before anything is written, so the stamp stays. The armed failure below
  // happens in the write itself, and there the stamp has to move.
  EXPECT_NE(f.WriteDirect(f.RecBuffer.data(), 0), 0);
  EXPECT_EQ(f.RecordStamp(), kept) << "a write refused before it reached the file";
  {
    qlntest::FailingFileApi api;
    // Installed for this block only, so the later calls reach the real files again. Fired()
    // confirms that the refusal came from the armed write and not from an earlier check.
    win::ScopedFileApi installed(&api);
    api.Arm(qlntest::fcWrite, 0, true);
    EXPECT_NE(f.WriteRec(3), 0);
    EXPECT_TRUE(api.Fired());
  }
  moved("a write that failed in the file");
  f.ClrCache();
  moved("the cache emptied");
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(OpenFile(f, "s.dat", kReadWrite, 0), 0);
  moved("reopened");
}

// A copy of the structure and a view take the table's fields over whole;
// what each sets differently is listed beside TDataFileFields.
TEST_F(DataFileTest, ACopyAndAViewTakeTheTablesFieldsWithTheirOwnDifferences) {
  Create("c.dat", 3, true, 0xBEEF);
  TQlnDataFile base;
  ASSERT_EQ(OpenFile(base, "c.dat", kReadWrite, 0xBEEF), 0);
  for (int r = 1; r <= 3; ++r) ASSERT_EQ(base.WriteRec(r), 0);
  // Values set by hand that differ from those of a new table, so that fields taken over can be
  // told from fields reset.
  base.RecCount = 3;
  base.CurRecNo = 2;
  base.NextAutoNumber = 7;
  const auto sameTable = [&](const TQlnDataFile& other) {
    EXPECT_EQ(other.FileSystem, base.FileSystem);
    EXPECT_EQ(other.GetFileName(), base.GetFileName());
    EXPECT_EQ(other.Key, base.Key);
    EXPECT_EQ(other.Password.Str(), base.Password.Str());
    EXPECT_EQ(other.RecordSize, base.RecordSize);
    EXPECT_EQ(other.ColumnCount, base.ColumnCount);
    EXPECT_EQ(other.Columns.size(), base.Columns.size());
    EXPECT_EQ(other.HeaderSize, base.HeaderSize);
    EXPECT_EQ(other.AutoIncColumn, base.AutoIncColumn);
    EXPECT_EQ(other.HasAutoInc, base.HasAutoInc);
    EXPECT_EQ(other.IDIndexVector, base.IDIndexVector);
  };

  // Copied at the table's own level on purpose: another level could change the size of floats, and
  // with it RecordSize and HeaderSize, which sameTable compares.
  const TQlnDataFile copy(base, 3);
  sameTable(copy);
  EXPECT_EQ(copy.FileMode, base.FileMode);
  EXPECT_EQ(copy.CurRecNo, 2);
  EXPECT_EQ(copy.RecCount, 0);  // a new table
  EXPECT_EQ(copy.NextAutoNumber, 1);

  TQlnDataFile view;
  // Set before OpenVirtual and different from the base's mode, so the check below shows that the
  // view does not take the mode over.
  view.FileMode = kReadOnly;
  ASSERT_EQ(view.OpenVirtual(base), 0);
  sameTable(view);
  EXPECT_EQ(view.FileMode, kReadOnly);  // its own
  EXPECT_EQ(view.CurRecNo, 0);
  EXPECT_EQ(view.RecCount, 3);
  EXPECT_EQ(view.NextAutoNumber, 7);
  EXPECT_EQ(view.Close(), 0);
}

TEST_F(DataFileTest, TruncateCutsBehindTheLastRecord) {
  Create("tr.dat", 2);
  TQlnDataFile f;
  ASSERT_EQ(OpenFile(f, "tr.dat"), 0);
  for (int r = 1; r <= 4; ++r) ASSERT_EQ(f.WriteRec(r), 0);
  // Lowering RecCount changes only the number in memory; Truncate then cuts the file to the header
  // and 2 * 23 bytes.
  f.RecCount = 2;
  ASSERT_EQ(f.Truncate(), 0);
  EXPECT_EQ(f.GetStreamSize(), f.HeaderSize + 2 * 23);
  f.UpdateDir();  // the next access opens the file again
  // The writes above left records in the cache. It is emptied so that the reads are answered from
  // the shortened file.
  f.ClrCache();
  EXPECT_EQ(f.ReadRec(2), 0);
  EXPECT_EQ(f.ReadRec(3), -2);
}

TEST_F(DataFileTest, OpenForTranslateAnswersNamesWithoutAFile) {
  TQlnDataFile f;
  f.Level = 3;
  ASSERT_EQ(f.AddColumn("Alpha", ctInteger, 0, 0, ""), 0);
  // Neither file system nor file name has been set; the column definitions alone are enough to
  // answer names.
  f.OpenForTranslate();
  EXPECT_TRUE(f.GetIsOpen());
  EXPECT_EQ(f.L_Nr("Alpha", false), 1);
  f.CloseForTranslate();
  EXPECT_FALSE(f.GetIsOpen());
}

// ---------------------------------------------------------------------------
// Text conversion

class TextTest : public DataFileTest {
 protected:
  void SetUp() override {
    // Has to run first: it roots fs in the temporary directory, where NewFile below creates
    // text.dat.
    DataFileTest::SetUp();
    f.Level = 3;
    struct Column {
      const char* Name;
      int16_t Type;
      int32_t Size;
      uint16_t Flags;
      const char* Spec;
    };
    const Column columns[] = {
        {"Ch", ctChar, 0, 0, ""},
        {"St", ctString, 5, 0, ""},
        {"Si", ctSmallInt, 0, 0, ""},
        {"SiN", ctSmallInt, 0, cfNullable, ""},
        {"F2", ctFloat, 2, 0, ""},
        {"F1", ctFloat, 1, 0, ""},
        {"By", ctByte, 0, 0, ""},
        {"Bo", ctBoolean, 0, 0, ""},
        {"Da", ctDate, 0, cfNullable, ""},
        {"En", ctEnum, 0, cfNullable, "red,green,'dark blue'"},
        {"Ti", ctTime, 0, 0, ""},
        {"In", ctInteger, 0, cfNullable, ""},
        {"Dt", ctDateTime, 0, 0, ""},
        {"Ws", ctWideString, 4, 0, ""},
        {"I64", ctInt64, 0, cfNullable, ""},
        {"Gu", ctGuid, 0, 0, ""},
        {"Mo", ctMemo, 0, 0, ""},
        {"Bl", ctBlob, 0, 0, ""},
        {"I64b", ctInt64, 0, 0, ""},
    };
    for (const Column& c : columns) ASSERT_EQ(f.AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Spec), 0) << c.Name;
    f.FileSystem = &fs;
    f.FileMode = kReadWrite;
    f.SetFileName("text.dat");
    // NewFile leaves the table open, with the lookup of names ready for Col and a record buffer in
    // place.
    ASSERT_EQ(f.NewFile(), 0);
    // Valid only while the buffer stays where it is, so tests here should not reopen f and go on
    // using rec.
    rec = f.RecBuffer.data();
  }
  // An unknown name gives 0, which is no column number, as columns count from 1.
  uint16_t Col(const char* name) { return f.L_Nr(name, false); }
  std::string Get(const char* name) {
    std::string s;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(f.GetAsString(rec, Col(name), s, 255), 0);
    return s;
  }
  TQlnDataFile f;
  uint8_t* rec = nullptr;
};

TEST_F(TextTest, SetAsStringAndGetAsStringPerType) {
  struct Case {
    const char* Column;
    std::string Text;
    int16_t Result;
    std::string Shown;
  };
  // The rows run in order on one record, so a refused row may show what an earlier row stored, as
  // the two dates do. For numbers the result is minus the position where reading stopped: "12x3"
  // stops at its third character and gives -3. On an error the column without a null flag falls
  // back to 0, while the nullable one keeps its value.
  const Case cases[] = {
      {"Ch", "xyz", 0, "x"},
      {"St", "abcdefgh", 0, "abcde"},
      {"Si", "-123", 0, "-123"},
      {"Si", "12kg", 0, "12"},       // trailing letters dropped
      {"Si", "12 kg", -3, "0"},      // the blank stays and stops the number
      {"Si", "abc", -1, "0"},
      {"F2", "3,5", 0, "3.50"},      // comma as decimal separator
      {"F2", "3.14159", 0, "3.14"},
      {"F1", "3.14159", 0, "3.14159"},
      {"F1", "2", 0, "2.0"},
      {"F2", "1234567890.1234567", 0, "1234567890.12"},  // read whole, not cut at 15
      {"By", "200", 0, "200"},
      {"Bo", "no", 0, "Nein"},
      {"Bo", "False", 0, "Nein"},
      {"Bo", "x", 0, "Ja"},
      {"Bo", "", -1, "Nein"},
      {"Da", "24.12.2026", 0, "24.12.2026"},
      {"Da", "31.02.2026", -44, "24.12.2026"},  // nullable: reported, the value stays
      {"Da", "", 0, ""},                        // blank: null
      {"En", "green", 0, "green"},
      {"En", "dark_blue", 0, "dark_blue"},
      {"En", "\x03", 0, "dark_blue"},  // a value number itself
      {"En", "\xFF", 0, ""},           // not a value: 0, which the record check accepts
      {"Ti", "13:45", 0, "13:45"},
      {"Ti", "25:00", -1, "00:00"},
      {"In", "2147483647", 0, "2147483647"},
      {"In", "12x3", -3, "2147483647"},  // nullable: reported, the value stays
      {"Dt", "24.12.2026_13:45:10.500", 0, "24.12.2026_13:45:10.500"},
      {"Ws", "wide text", 0, "wide"},
      {"I64", "9223372036854775807", 0, "9223372036854775807"},
      {"I64", "-9223372036854775808", 0, "-9223372036854775808"},
      {"I64", "1.5e3", 0, "1500"},
      {"I64b", "123456789012345678", 0, "123456789012345678"},
      {"Gu", "{01234567-89AB-CDEF-0123-456789ABCDEF}", 0, "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"Gu", "{nonsense}", -44, "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " <- '" + c.Text + "'");
    EXPECT_EQ(f.SetAsString(rec, Col(c.Column), c.Text), c.Result);
    EXPECT_EQ(Get(c.Column), c.Shown);
  }
}

TEST_F(TextTest, NullsZerosAndTheFixedTexts) {
  EXPECT_EQ(Get("SiN"), "");  // a new record is null throughout
  EXPECT_EQ(Get("Si"), "0");
  EXPECT_EQ(f.SetAsString(rec, Col("SiN"), "0"), 0);
  EXPECT_EQ(Get("SiN"), "0");
  // A nullable number with a syntax error reports it and stores nothing.
  EXPECT_EQ(f.SetAsString(rec, Col("SiN"), "7"), 0);
  // Reading stops at the blank, the second character, hence -2.
  EXPECT_EQ(f.SetAsString(rec, Col("SiN"), "7 x"), -2);
  EXPECT_EQ(Get("SiN"), "7");
  // The text is well formed but too large for a double. The result points one behind its five
  // characters, and the column stays null.
  EXPECT_EQ(f.SetAsString(rec, Col("I64"), "1e400"), -6);
  EXPECT_EQ(Get("I64"), "");
  // Memo and blob texts.
  EXPECT_EQ(Get("Mo"), "");
  EXPECT_EQ(Get("Bl"), "");
  // A memo or blob column holds only a block number in the record. Any text for it is a fixed
  // word, shown once that number is set, and text cannot be assigned to it.
  ASSERT_EQ(f.SetBlockIdx(rec, Col("Mo"), 3), 0);
  ASSERT_EQ(f.SetBlockIdx(rec, Col("Bl"), 4), 0);
  EXPECT_EQ(Get("Mo"), "Memo");
  EXPECT_EQ(Get("Bl"), "Image");
  EXPECT_THROW(f.SetAsString(rec, Col("Mo"), "x"), rtl::EAssertionFailed);
  // MaxLen cuts; a negative or zero one gives nothing.
  f.SetAsString(rec, Col("St"), "abcde");
  // Filled beforehand to show that the result is replaced, also when the length allows nothing.
  std::string s = "untouched";
  f.GetAsString(rec, Col("St"), s, 2);
  EXPECT_EQ(s, "ab");
  f.GetAsString(rec, Col("St"), s, -1);
  EXPECT_EQ(s, "");
  // Wide forms.
  EXPECT_EQ(f.SetAsStringW(rec, Col("Ws"), u"\u0416\u0417xyz"), 0);
  std::u16string ws;
  f.GetAsStringW(rec, Col("Ws"), ws);
  EXPECT_EQ(ws, u"\u0416\u0417xy");
  f.GetAsStringW(rec, Col("Si"), ws);
  EXPECT_EQ(ws, u"0");
}

TEST_F(TextTest, TypedAccessorsAndRecordIds) {
  int16_t v = 99;
  // The typed accessors take field numbers, so the column number goes through VRecNr first. They
  // return the bytes read, 2 or 8 here, and 0 for null.
  uint16_t sin = f.VRecNr(Col("SiN"));
  EXPECT_EQ(f.GetSmallInt(rec, sin, v), 0);  // null: Value unchanged
  EXPECT_EQ(v, 99);
  f.SetSmallInt(rec, sin, false, -4);
  EXPECT_EQ(f.GetSmallInt(rec, sin, v), 2);
  EXPECT_EQ(v, -4);
  int64_t big = 0;
  f.SetInt64(rec, f.VRecNr(Col("I64")), false, INT64_MIN);
  EXPECT_EQ(f.GetInt64(rec, f.VRecNr(Col("I64")), big), 8);
  EXPECT_EQ(big, INT64_MIN);
  f.SetShortString(rec, f.VRecNr(Col("St")), std::string(30, 'q'));
  std::string s;
  // The 30 characters were cut to the column's 5 when stored; for strings the result is the
  // length.
  EXPECT_EQ(f.GetShortString(rec, f.VRecNr(Col("St")), s, 255), 5);
  EXPECT_THROW(f.GetSmallInt(rec, f.VRecNr(Col("St")), v), rtl::EAssertionFailed);
  int32_t id = 0;
  // This table has no auto-increment column. Both calls answer -1, and reading also sets id to the
  // smallest 32-bit integer.
  EXPECT_EQ(f.GetRecordId(rec, id), -1);
  EXPECT_EQ(static_cast<uint32_t>(id), 0x80000000u);
  EXPECT_EQ(f.SetRecordId(rec, 5), -1);
}

TEST_F(TextTest, InRecMatchesStringColumnsOfTheCurrentRecord) {
  f.SetAsString(rec, Col("St"), "Hello");
  // Matching ignores case, so the small h finds "Hello".
  EXPECT_TRUE(f.InRec("h*"));
  EXPECT_FALSE(f.InRec("x*"));
  EXPECT_EQ(f.LabelString(Col("St"), false), "St");
}

TEST_F(TextTest, EmptyRecAndRecOkay) {
  EXPECT_TRUE(f.EmptyRec(rec));
  f.SetAsString(rec, Col("By"), "1");
  EXPECT_FALSE(f.EmptyRec(rec));
  EXPECT_TRUE(TQlnDataFile::CompareRec(rec, rec, f.RecordSize));
}

TEST_F(TextTest, LegacyValuesThroughGetDataAndPutData) {
  TOldBriskVariable value;
  const TColumnDefinition* cols = f.ColumnArray();
  f.SetAsString(rec, Col("Da"), "02.01.0001");
  // Numbers of each type tested here, dates included, come out as a double in the first 8 bytes of
  // value, with result 3. Whether the column was null is told only through the shared UnDef.
  EXPECT_EQ(GetData(Col("Da"), rec, cols, value, 3), 3);
  double days;
  std::memcpy(&days, &value, 8);
  EXPECT_EQ(days, 368);  // 1 January of year 1 is day 367
  EXPECT_TRUE(CheckUnDef);
  EXPECT_FALSE(UnDef);
  EXPECT_EQ(GetData(Col("SiN"), rec, cols, value, 3), 3);
  EXPECT_TRUE(UnDef);
  f.SetAsString(rec, Col("St"), "abc");
  EXPECT_EQ(GetData(Col("St"), rec, cols, value, 3), ctString);
  EXPECT_EQ(value.Str(), "abc");
  // PutData: numbers rounded into the column; null from UnDef.
  double x = 41.5;
  // The cast to void* allows raw bytes to be copied over a class object, placing the double where
  // GetData would leave it.
  std::memcpy(static_cast<void*>(&value), &x, 8);
  // PutData takes null from UnDef, which the last GetData may have set, so it has to be assigned
  // before each change of meaning.
  UnDef = false;
  PutData(Col("In"), rec, cols, value, 3);
  EXPECT_EQ(Get("In"), "42");
  UnDef = true;
  PutData(Col("In"), rec, cols, value, 3);
  EXPECT_EQ(Get("In"), "");
  UnDef = false;
  x = 255;  // no enumeration value: the column keeps its value
  std::memcpy(static_cast<void*>(&value), &x, 8);
  f.SetAsString(rec, Col("En"), "green");
  PutData(Col("En"), rec, cols, value, 3);
  EXPECT_EQ(Get("En"), "green");
}

// PutNumberData stores a number as GetNumberData reads it back: floats as
// they are, the other number types rounded, null only where the column
// has a null flag; text and GUID columns refuse it and stay as they were.
TEST_F(TextTest, NumbersGoStraightIntoTheirColumns) {
  const TColumnDefinition* cols = f.ColumnArray();
  struct TCase {
    const char* Column;
    double Value;
    bool IsNull;
    bool Taken;
    const char* Text;  // the column afterwards
  };
  // Rows for the same column build on each other: Si holds -4 when the null row arrives, and since
  // it has no null flag the 7 itself is stored.
  const TCase cases[] = {
      {"F2", -12.25, false, true, "-12.25"},
      {"Si", 41.5, false, true, "42"},
      {"Si", -3.5, false, true, "-4"},
      {"SiN", 7, true, true, ""},
      {"Si", 7, true, true, "7"},  // no null flag: the value stays
      {"By", 200.2, false, true, "200"},
      {"In", -2147483647.0, false, true, "-2147483647"},
      {"I64", -2000000000.0, false, true, "-2000000000"},
      {"Da", 368, false, true, "02.01.0001"},
      {"St", 5, false, false, "abc"},
      {"Ws", 5, false, false, "wide"},
  };
  // Filled first, so that a refused number can be seen to leave the text in place.
  f.SetAsString(rec, Col("St"), "abc");
  f.SetAsString(rec, Col("Ws"), "wide");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " " + std::to_string(c.Value));
    EXPECT_EQ(PutNumberData(Col(c.Column), rec, cols, c.Value, c.IsNull, f.Level), c.Taken);
    EXPECT_EQ(Get(c.Column), c.Text);
    double back = 0;
    // Refused rows and rows that became null have no number to read back, and F2 is left out
    // because it keeps its fraction, which the comparison with round would lose.
    if (c.Taken && c.Text[0] != '\0' && std::strcmp(c.Column, "F2") != 0) {
      ASSERT_TRUE(GetNumberData(Col(c.Column), rec, cols, f.Level, back));
      EXPECT_FALSE(UnDef);
      // std::round takes halves away from zero, which agrees with halves to even for 41.5 and
      // -3.5. A row with 2.5 would tell the two rules apart: 3 against 2.
      EXPECT_EQ(back, std::round(c.Value));
    }
  }
  // Stored whole, the float reads back as the very number.
  ASSERT_TRUE(PutNumberData(Col("F2"), rec, cols, 0.1, false, f.Level));
  double back = 0;
  ASSERT_TRUE(GetNumberData(Col("F2"), rec, cols, f.Level, back));
  EXPECT_EQ(back, 0.1);
}

// The place PlainDoubleOffset finds is where GetNumberData and
// PutNumberData keep a float: bytes read and written there agree with
// them. Other number types, and floats of level 1, have no such place.
TEST_F(TextTest, FloatsHaveAPlaceOfTheirOwn) {
  const TColumnDefinition* cols = f.ColumnArray();
  // Starts as true, so the false expected below must have been set by the call.
  bool nullFlag = true;
  const int at = PlainDoubleOffset(Col("F2"), cols, f.Level, nullFlag);
  ASSERT_GE(at, 0);
  EXPECT_FALSE(nullFlag);
  ASSERT_TRUE(PutNumberData(Col("F2"), rec, cols, -7.125, false, f.Level));
  double x = 0;
  EXPECT_TRUE(ReadPlainDouble(rec, at, nullFlag, x));
  EXPECT_EQ(x, -7.125);
  WritePlainDouble(rec, at, nullFlag, 0.1, false);
  ASSERT_TRUE(GetNumberData(Col("F2"), rec, cols, f.Level, x));
  EXPECT_EQ(x, 0.1);
  EXPECT_FALSE(UnDef);
  // Asks about the same column as if at level 1, where a float is a 6-byte real and cannot be
  // copied as a double.
  EXPECT_EQ(PlainDoubleOffset(Col("F2"), cols, 1, nullFlag), -1);
  for (const char* column : {"Si", "In", "I64", "Da", "Dt", "St"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(PlainDoubleOffset(Col(column), cols, f.Level, nullFlag), -1);
  }
}

// A 64-bit integer column takes a number whole, through PutData and
// PutNumberData alike: rounded halves to even, held at the type's limits
// beyond them; a 32-bit column keeps holding its own limits.
TEST_F(TextTest, NumbersBeyond32BitsKeepTheirValueWhereTheColumnHoldsThem) {
  const TColumnDefinition* cols = f.ColumnArray();
  struct TCase {
    const char* Column;
    double Value;
    const char* Text;  // the column afterwards
  };
  // The rows go around the limits of both types. Halves go to even: 9000000001.5 becomes
  // 9000000002 and -9000000000.5 becomes -9000000000. 2^63 is one more than the largest value and
  // is held there, while -2^63 still fits. The 32-bit column ends at -2147483647, not one lower.
  const TCase cases[] = {
      {"I64", 2147483647.0, "2147483647"},
      {"I64", 2147483648.0, "2147483648"},
      {"I64", -2147483649.0, "-2147483649"},
      {"I64", 9000000000.0, "9000000000"},
      {"I64", -9000000000.5, "-9000000000"},
      {"I64", 9000000001.5, "9000000002"},
      {"I64", 9007199254740992.0, "9007199254740992"},        // 2^53
      {"I64", -9007199254740994.0, "-9007199254740994"},      // beyond 2^53, still exact
      {"I64", 4611686018427387904.0, "4611686018427387904"},  // 2^62
      {"I64", -9223372036854775808.0, "-9223372036854775808"},
      {"I64", 9223372036854775808.0, "9223372036854775807"},  // 2^63 does not fit
      {"I64", 1e30, "9223372036854775807"},
      {"I64", -1e30, "-9223372036854775808"},
      {"In", 2147483648.0, "2147483647"},
      {"In", -9000000000.0, "-2147483647"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " " + std::to_string(c.Value));
    // Reset to 1 before each of the two ways, so a call that stored nothing would show, and the
    // second cannot pass on the first one's result.
    f.SetAsString(rec, Col(c.Column), "1");
    ASSERT_TRUE(PutNumberData(Col(c.Column), rec, cols, c.Value, false, f.Level));
    EXPECT_EQ(Get(c.Column), c.Text);
    f.SetAsString(rec, Col(c.Column), "1");
    TOldBriskVariable value;
    std::memcpy(static_cast<void*>(&value), &c.Value, sizeof c.Value);
    UnDef = false;
    PutData(Col(c.Column), rec, cols, value, f.Level);
    EXPECT_EQ(Get(c.Column), c.Text);
  }
}

TEST_F(DataFileTest, AutoIncrementNumbersComeFromTheHeader) {
  Create("auto.dat", 3, true);
  TQlnDataFile f;
  ASSERT_EQ(OpenFile(f, "auto.dat"), 0);
  // Takes the number 1 from the header into the current record and leaves 2 there for the next
  // one.
  ASSERT_EQ(f.SetAutoNum(), 0);
  int32_t id = 0;
  EXPECT_EQ(f.GetRecordId(f.RecBuffer.data(), id), 4);
  EXPECT_EQ(id, 1);
  int32_t next = 0;
  f.DoGetRecordId(next);
  EXPECT_EQ(next, 2);
  ASSERT_EQ(f.DecAutoNum(), 0);  // gives the number back
  f.DoGetRecordId(next);
  EXPECT_EQ(next, 1);
  f.SetRecordId(f.RecBuffer.data(), 50);
  // The record's own number, 50, is not below the header's next one, so the header moves on to 51
  // and later numbers cannot repeat it.
  ASSERT_EQ(f.CheckAutoNum(), 0);
  f.DoGetRecordId(next);
  EXPECT_EQ(next, 51);
}

}  // namespace
