// dBase files: the exact bytes we write, the values we read from files of
// other writers, and what we refuse rather than store or read wrongly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBaseFiles.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "sql/QlnDBase.h"

namespace {

namespace dt = QlnDataFile;
using QlnDBase::TDBaseTable;
using QlnExtTable::ETable;
using qlntest::DbfColumn;
using qlntest::DbfRow;
using qlntest::RawDbf;
using qlntest::RawField;
using qlntest::ReadDbf;
using qlntest::ReadHostFile;
using qlntest::WriteDbf;
using qlntest::WriteHostFile;

// Checks the dBase reader and writer against files whose bytes are spelled out here. Written files
// are compared with strings built from Bytes and Descriptor, while files of other writers come
// from RawDbf, with memo files assembled by hand where needed, and are read back through ReadDbf
// or TDBaseTable. Refusals are checked by their code, either returned by the file functions or
// carried by the ETable that the table class throws. Each test works in its own temporary
// directory, so the files share nothing between tests.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Builds one 32-byte field descriptor: name from byte 0 padded with zeros, type at 11, offset in
// the record at 12, length at 16, decimals at 17. Offset and length are stored in a single byte
// here, so both must stay below 256. A name may have at most 10 characters, which leaves its
// closing zero in place.
std::string Descriptor(const std::string& name, char type, int offset, int length, int decimals) {
  std::string d(32, '\0');
  d.replace(0, name.size(), name);
  d[11] = type;
  d[12] = static_cast<char>(offset);
  d[16] = static_cast<char>(length);
  d[17] = static_cast<char>(decimals);
  return d;
}

// The third value is the length for a string column and the number of decimals for a float column.
// The fields become 12, 11, 15, 1, 8 and 10 characters wide, which with the deletion mark gives
// records of 58 bytes.
const std::vector<DbfColumn> kSample = {{"Name", dt::ctString, 12, ""}, {"Number", dt::ctInteger, 0, ""},
                                        {"Price", dt::ctFloat, 2, ""},  {"Flag", dt::ctBoolean, 0, ""},
                                        {"Day", dt::ctDate, 0, ""},     {"Note", dt::ctMemo, 0, ""}};

TEST(DBaseFile, WrittenHeaderDescriptorsRecordAndMemoAreByteExact) {
  qlntest::TempDir dir;
  WriteDbf(dir.File("sample"), kSample, {{"Anna", "42", "3,25", "True", "29.02.2024", "Hello\r\nWorld"}});
  // The header length is 32 + 6 * 32 + 1 = 225, written as E1h, and the record length is 58. The
  // three bytes after the version are compared as constants, so the writer must not let them
  // follow the clock.
  std::string expected = Bytes({0x83, 0x5A, 0x06, 0x1A, 1, 0, 0, 0, 0xE1, 0, 58, 0}) + std::string(20, '\0');
  // Offsets start at 1 because byte 0 of a record is the deletion mark; each next one adds the
  // length before it, as in 1 + 12 = 13 and 13 + 11 = 24.
  expected += Descriptor("NAME", 'C', 1, 12, 0) + Descriptor("NUMBER", 'N', 13, 11, 0) +
              Descriptor("PRICE", 'N', 24, 15, 2) + Descriptor("FLAG", 'L', 39, 1, 0) +
              Descriptor("DAY", 'D', 40, 8, 0) + Descriptor("NOTE", 'M', 48, 10, 0) + "\r";
  // Text is padded on the right, numbers and the memo's block number on the left. The decimal
  // comma of "3,25" is stored as a point.
  expected += " Anna        " + std::string(9, ' ') + "42" + std::string(11, ' ') + "3.25" + "T" + "20240229" +
              std::string(9, ' ') + "1" + "\x1a";
  EXPECT_EQ(ReadHostFile(dir.File("sample.dbf")), expected);

  // Block 0 is the memo header, whose first four bytes name the next free block, here 2. The 12
  // characters of text and 500 bytes of 1Ah fill block 1 exactly.
  std::string memo = Bytes({2, 0, 0, 0}) + std::string(508, '\0') + "Hello\r\nWorld" + std::string(500, '\x1a');
  EXPECT_EQ(ReadHostFile(dir.File("sample.dbt")), memo);
  EXPECT_EQ(ReadDbf(dir.File("sample.dbf")),
            (std::vector<DbfRow>{{"Anna", "42", "3.25", "True", "29.02.2024", "Hello\r\nWorld"}}));
}

TEST(DBaseFile, AnEmptyExportIsAHeaderAndTheEndMark) {
  qlntest::TempDir dir;
  WriteDbf(dir.File("empty.dbf"), {{"A", dt::ctString, 3, ""}}, {});
  const std::string f = ReadHostFile(dir.File("empty.dbf"));
  // 32 bytes of header, 32 for one descriptor, the 0Dh and the 1Ah. The version byte is 03h
  // instead of 83h because there is no memo column.
  ASSERT_EQ(f.size(), 66u);
  EXPECT_EQ(f.substr(0, 12), Bytes({0x03, 0x5A, 0x06, 0x1A, 0, 0, 0, 0, 65, 0, 4, 0}));
  EXPECT_EQ(f.substr(64), "\r\x1a");
  EXPECT_TRUE(ReadDbf(dir.File("empty.dbf")).empty());
}

TEST(DBaseFile, ValuesReadBackAsWritten) {
  qlntest::TempDir dir;
  const std::vector<DbfColumn> columns = {{"C", dt::ctString, 30, ""},  {"S", dt::ctSmallInt, 0, ""},
                                          {"B", dt::ctByte, 0, ""},      {"I", dt::ctInteger, 0, ""},
                                          {"F", dt::ctFloat, 3, ""},     {"L", dt::ctBoolean, 0, ""},
                                          {"D", dt::ctDate, 0, ""},      {"M", dt::ctMemo, 0, ""},
                                          {"E", dt::ctEnum, 0, "rot,gruen,blau"}, {"T", dt::ctTime, 0, ""}};
  // The second row shows that empty values stay empty in every column type, numbers included.
  // -2147483648 has 11 characters, the full width of an integer field, and the memo of 3102
  // characters spans seven blocks.
  const std::vector<DbfRow> rows = {
      {rtl::Utf8ToAnsi("Grüße €"), "-32768", "255", "-2147483648", "-123456789.125", "True", "01.01.1900",
       std::string(3000, 'x') + "\r\n" + std::string(100, 'y'), "gruen", "12:30"},
      {"", "", "", "", "", "", "", "", "", ""},
      {"a\"b'c,;", "0", "0", "2147483647", "0.001", "False", "31.12.9999", "line\nonly\rcr\ttab", "blau", ""},
  };
  WriteDbf(dir.File("values.dbf"), columns, rows);
  std::vector<DbfRow> expected = rows;
  expected[0][4] = "-123456789.125";
  expected[2][4] = "0.001";
  EXPECT_EQ(ReadDbf(dir.File("values.dbf")), expected);
}

// Values a field cannot hold are refused for their row, never cut to the
// leftmost digits or stored half.
TEST(DBaseFile, ValuesThatDoNotFitAreRefused) {
  qlntest::TempDir dir;
  auto structure = qlntest::DbfStructure(
      {{"N", dt::ctByte, 0, ""}, {"F", dt::ctFloat, 2, ""}, {"D", dt::ctDate, 0, ""}, {"M", dt::ctMemo, 0, ""},
       {"L", dt::ctBoolean, 0, ""}});
  TDBaseTable t;
  t.SetTableName(dir.File("refuse.dbf"));
  t.CopyStructure(*structure);
  t.Writing = true;
  t.Open();
  t.Append();
  // "1000" and "-100" each need four characters, one more than the 255 accepted below. A 1Ah
  // inside a memo would read as its end. The literal is split before "b" because b is a hex digit
  // and would join the escape, and the text with a zero byte needs its explicit length to get past
  // it.
  const struct {
    int32_t column;
    std::string text;
  } cases[] = {{0, "1000"},     {0, "-100"},       {0, "12abc"},      {0, "1,2,3"},         {1, "1e20"},
               {1, "nan"},      {1, "inf"},        {2, "2024-02-29"}, {2, "32.01.2024"},    {2, "1.1.24"},
               {3, "a\x1a" "b"}, {3, std::string("a\0b", 3)},      {4, "x"}};
  for (const auto& c : cases) {
    try {
      t.SetFieldString(c.column, c.text);
      ADD_FAILURE() << "column " << c.column << " took " << c.text;
    } catch (const ETable& e) {
      EXPECT_EQ(e.Code, QlnDBase::dbfValueDoesNotFit) << c.text;
    }
  }
  // The same row is still open after all the refusals and can be posted. "-99999999999.99" has 15
  // characters, the full width of a float field with two decimals, and the columns left blank show
  // that no refused text was kept.
  t.SetFieldString(0, "255");
  t.SetFieldString(1, "-99999999999.99");
  t.Post();
  t.Close();
  EXPECT_EQ(ReadDbf(dir.File("refuse.dbf")), (std::vector<DbfRow>{{"255", "-99999999999.99", "", "", ""}}));
}

TEST(DBaseFile, LogicalAndDateFieldsOfOtherWritersRead) {
  qlntest::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> logicals = {
      {"T", "True"},  {"t", "True"},   {"Y", "True"},   {"y", "True"}, {"J", "True"}, {"F", "False"},
      {"f", "False"}, {"N", "False"},  {"n", "False"},  {"?", ""},     {" ", ""}};
  // A date that cannot be read as one comes back as its raw text, while blanks and zeros both mean
  // no date.
  const std::vector<std::pair<std::string, std::string>> dates = {
      {"20240229", "29.02.2024"}, {"        ", ""}, {"00000000", ""}, {"2024 2 1", "2024 2 1"}};
  std::vector<std::string> records;
  // The four dates repeat along the eleven logical values, so record 4 pairs with date 0 again;
  // the check below uses the same k % dates.size().
  for (size_t k = 0; k < logicals.size(); ++k) records.push_back(" " + logicals[k].first + dates[k % dates.size()].first);
  WriteHostFile(dir.File("other.dbf"), RawDbf(0x03, {{"L", 'L', 1, 0}, {"D", 'D', 8, 0}}, records));
  const std::vector<DbfRow> rows = ReadDbf(dir.File("other.dbf"));
  ASSERT_EQ(rows.size(), logicals.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k][0], logicals[k].second) << logicals[k].first;
    EXPECT_EQ(rows[k][1], dates[k % dates.size()].second) << dates[k % dates.size()].first;
  }
}

TEST(DBaseFile, RecordsMarkedDeletedAreSkipped) {
  qlntest::TempDir dir;
  // Deleted records stand at the start, twice in a row and at the end, so skipping has to work on
  // the first step, over several records and right before the end of the file.
  WriteHostFile(dir.File("del.dbf"), RawDbf(0x03, {{"A", 'C', 2, 0}}, {"*x1", " k1", "*x2", "*x3", " k2", "*x4"}));
  EXPECT_EQ(ReadDbf(dir.File("del.dbf")), (std::vector<DbfRow>{{"k1"}, {"k2"}}));
}

// Every memo ends with 1Ah 1Ah inside its blocks, also one that fills its
// last block; the next memo starts at the block after.
TEST(DBaseFile, MemosOfEveryLengthEndAsReadersExpect) {
  qlntest::TempDir dir;
  // The lengths surround the block borders: 510 + 2 end marks fill one block exactly, 511 needs a
  // second; 1022 fills two, 1023 needs a third.
  const std::vector<size_t> lengths = {1, 509, 510, 511, 512, 1022, 1023, 1024, 5000};
  std::vector<DbfRow> rows;
  for (size_t k = 0; k < lengths.size(); ++k) rows.push_back({std::string(lengths[k], static_cast<char>('a' + k))});
  WriteDbf(dir.File("memo.dbf"), {{"M", dt::ctMemo, 0, ""}}, rows);
  EXPECT_EQ(ReadDbf(dir.File("memo.dbf")), rows);
  const std::string memo = ReadHostFile(dir.File("memo.dbt"));
  size_t block = 1;
  for (size_t k = 0; k < lengths.size(); ++k) {
    const size_t at = block * 512;
    ASSERT_LE(at + lengths[k] + 2, memo.size());
    EXPECT_EQ(memo.substr(at, lengths[k]), rows[k][0]);
    EXPECT_EQ(memo.substr(at + lengths[k], 2), "\x1a\x1a") << lengths[k];
    // Rounds text and end marks up to whole blocks: for 511 it is (511 + 2 + 511) / 512 = 2. This
    // has to match the writer's own step, or every later memo is looked for in the wrong place.
    block += (lengths[k] + 2 + 511) / 512;
  }
  EXPECT_EQ(memo.size(), block * 512);
  // The header's next free block, lowest byte first, equals the number of blocks in the file. The
  // nine memos take 25 blocks, so with the header it is 26.
  EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(memo[0]) | static_cast<uint8_t>(memo[1]) << 8), block);
}

TEST(DBaseFile, FieldNamesAreCutUpperCasedAndMadeUnique) {
  qlntest::TempDir dir;
  WriteDbf(dir.File("names.dbf"),
           {{rtl::Utf8ToAnsi("Straße"), dt::ctString, 5, ""},
            {"LongColumnNameA", dt::ctString, 1, ""},
            {"LongColumnNameB", dt::ctString, 1, ""},
            {"longcolumnnameC", dt::ctString, 1, ""},
            {"_", dt::ctString, 1, ""},
            {"_", dt::ctString, 1, ""}},
           {});
  const std::string f = ReadHostFile(dir.File("names.dbf"));
  std::vector<std::string> names;
  // Descriptor k starts at 32 * k, after the 32-byte file header. All 11 bytes are compared, so
  // the zero padding counts too.
  for (size_t k = 1; k <= 6; ++k) names.push_back(f.substr(32 * k, 11));
  // Names are cut to 10 characters, and a number that makes a name unique replaces its last
  // character when there is no room to append: LONGCOLUMN, then LONGCOLUM1, but FIELD1 after
  // FIELD. A name with no usable character becomes FIELD.
  EXPECT_EQ(names, (std::vector<std::string>{std::string("STRASSE\0\0\0\0", 11), std::string("LONGCOLUMN\0", 11),
                                             std::string("LONGCOLUM1\0", 11), std::string("LONGCOLUM2\0", 11),
                                             std::string("FIELD\0\0\0\0\0\0", 11), std::string("FIELD1\0\0\0\0\0", 11)}));
}

// A column the file leaves out (a relation column has no stored value)
// takes nothing, and the columns after it keep their own fields.
TEST(DBaseFile, ColumnsLeftOutDoNotShiftLaterValues) {
  qlntest::TempDir dir;
  WriteDbf(dir.File("rel.dbf"),
           {{"A", dt::ctString, 3, ""}, {"R", dt::ctRelation, 0, "other"}, {"B", dt::ctString, 3, ""}},
           {{"a", "ignored", "b"}});
  EXPECT_EQ(ReadDbf(dir.File("rel.dbf")), (std::vector<DbfRow>{{"a", "b"}}));
}

TEST(DBaseFile, ColumnsDBaseCannotHoldAreRefused) {
  for (int16_t type : {dt::ctDateTime, dt::ctWideString, dt::ctWideMemo, dt::ctInt64, dt::ctGuid}) {
    auto structure = qlntest::DbfStructure({{"A", dt::ctString, 3, ""}, {"X", type, 4, ""}});
    QlnDBase::TDBaseFile file;
    // The last argument limits how many leading columns are taken, and 0 means all of them. The
    // second call reuses the same file object, so the refusal must not spoil it for later.
    EXPECT_EQ(QlnDBase::DbfCopyStructure(file, *structure, 0), QlnDBase::dbfNotRepresentable) << type;
    EXPECT_EQ(QlnDBase::DbfCopyStructure(file, *structure, 1), 0) << "the first column alone fits";
  }
}

// Header bytes after the 0Dh terminator are not descriptors.
TEST(DBaseFile, SpareHeaderBytesAfterTheTerminatorAreSkipped) {
  qlntest::TempDir dir;
  // Two descriptors and the terminator would end at byte 97. With spare bytes after them, records
  // can only be found through the header length.
  WriteHostFile(dir.File("spare.dbf"), RawDbf(0x03, {{"A", 'C', 3, 0}, {"N", 'N', 5, 2}}, {" abc 1.50"}, 263));
  EXPECT_EQ(ReadDbf(dir.File("spare.dbf")), (std::vector<DbfRow>{{"abc", "1.50"}}));
}

// Each byte is converted to int because a braced list does not accept a narrowing from uint32_t.
std::string BigEndian32(uint32_t v) { return Bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }

// A FoxPro memo file: block length from its header, lengths of four bytes,
// every byte of the text kept (1Ah and 00h included).
TEST(DBaseFile, FoxProMemosUseTheHeaderBlockLengthAndFourByteLengths) {
  qlntest::TempDir dir;
  // More than 65535 characters, so a reader that takes only the low two bytes of the length fails.
  const std::string big = std::string(70000, 'q') + "\x1a\0 end" + std::string(100, 'z');
  const std::string small = "two\r\nlines";
  // The header is exactly one block of 32 bytes, which makes the first memo block 1.
  std::string fpt = BigEndian32(0) + Bytes({0, 0, 0, 32}) + std::string(24, '\0');  // block length 32
  const size_t firstBlock = fpt.size() / 32;
  fpt += BigEndian32(1) + BigEndian32(static_cast<uint32_t>(big.size())) + big;
  // Pads to the next multiple of 32, since a memo can only be referred to by a whole block number.
  fpt.resize((fpt.size() + 31) / 32 * 32, '\0');
  const size_t secondBlock = fpt.size() / 32;
  fpt += BigEndian32(1) + BigEndian32(static_cast<uint32_t>(small.size())) + small;
  // Right-aligns the block number in the 10 characters of a memo field. Block 0 is the header, so
  // a reference of 0 stands for an empty memo.
  const auto ref = [](size_t b) {
    std::string s = std::to_string(b);
    return std::string(10 - s.size(), ' ') + s;
  };
  WriteHostFile(dir.File("fox.dbf"),
                RawDbf(0xF5, {{"M", 'M', 10, 0}}, {" " + ref(firstBlock), " " + ref(secondBlock), " " + ref(0)}));
  WriteHostFile(dir.File("fox.FPT"), fpt);
  EXPECT_EQ(ReadDbf(dir.File("fox.dbf")), (std::vector<DbfRow>{{big}, {small}, {""}}));
}

// dBase III memos from a file whose extension is upper case; dBase IV
// memos with their block header.
TEST(DBaseFile, DBaseThreeAndFourMemosReadWhateverTheCaseOfTheirExtension) {
  qlntest::TempDir dir;
  const std::string line = std::string(200, 'w') + " " + std::string(200, 'v');
  // The memo starts at block 1, byte 512, and has 401 + 2 + 401 characters, so it runs over into
  // block 2 before its end marks.
  std::string dbt = Bytes({3, 0, 0, 0}) + std::string(508, '\0') + line + "\r\n" + line + "\x1a\x1a";
  dbt.resize(1536, '\x1a');
  WriteHostFile(dir.File("three.dbf"), RawDbf(0x83, {{"M", 'M', 10, 0}}, {"          1"}));
  // The base name is upper case as well, so on a case-sensitive file system the memo file must be
  // found by comparing whole names without case.
  WriteHostFile(dir.File("THREE.DBT"), dbt);
  EXPECT_EQ(ReadDbf(dir.File("three.dbf")), (std::vector<DbfRow>{{line + "\r\n" + line}}));

  const std::string text = "dBase IV memo\x1a with 1Ah inside";
  // This header is 256 bytes long and gives the block length at byte 20, lowest byte first: 0, 1
  // is 256. Block 1 therefore starts right after it.
  std::string dbt4 = Bytes({2, 0, 0, 0}) + std::string(16, '\0') + Bytes({0, 1}) + std::string(234, '\0');
  // The stored length counts the 8 bytes of the block header too: 30 characters of text give 38.
  // Because the length decides where the memo ends, the 1Ah inside belongs to the text.
  dbt4 += Bytes({0xFF, 0xFF, 0x08, 0x00}) + Bytes({static_cast<int>(text.size() + 8), 0, 0, 0}) + text;
  dbt4.resize(512, '\0');
  WriteHostFile(dir.File("four.dbf"), RawDbf(0x8B, {{"M", 'M', 10, 0}}, {"          1"}));
  WriteHostFile(dir.File("four.dbt"), dbt4);
  EXPECT_EQ(ReadDbf(dir.File("four.dbf")), (std::vector<DbfRow>{{text}}));
}

TEST(DBaseFile, UnsupportedAndDamagedFilesAreRefusedWithTheirCode) {
  qlntest::TempDir dir;
  const std::string good = RawDbf(0x03, {{"A", 'C', 3, 0}}, {" abc"});
  // Each variant changes one header value of a good file: a header length of 20, below the fixed
  // 32 bytes; a field type that does not exist; a field length of 0; and a record length of 2,
  // although the mark and a three-character field need 4.
  std::string shortHeader = good;
  shortHeader[8] = 20;
  std::string badType = good;
  badType[32 + 11] = 'X';
  std::string zeroLength = good;
  zeroLength[32 + 16] = 0;
  std::string longRecordFields = good;
  longRecordFields[10] = 2;
  const struct {
    std::string name;
    std::string bytes;
    int16_t code;
  } cases[] = {{"v30", RawDbf(0x30, {{"A", 'C', 3, 0}}, {" abc"}), QlnDBase::dbfUnsupportedVersion},
               {"tiny", good.substr(0, 20), QlnDBase::dbfDamaged},
               {"short", shortHeader, QlnDBase::dbfDamaged},
               {"type", badType, QlnDBase::dbfDamaged},
               {"zero", zeroLength, QlnDBase::dbfDamaged},
               {"record", longRecordFields, QlnDBase::dbfDamaged},
               {"nofields", RawDbf(0x03, {}, {}), QlnDBase::dbfDamaged}};
  for (const auto& c : cases) {
    WriteHostFile(dir.File(c.name + ".dbf"), c.bytes);
    QlnDBase::TDBaseFile file;
    // Both ways in are tried: DbfOpenTable returns the code, and TDBaseTable throws it with a
    // message. The table gets the name without .dbf and must still find the file.
    EXPECT_EQ(QlnDBase::DbfOpenTable(dir.File(c.name + ".dbf"), file), c.code) << c.name;
    TDBaseTable t;
    t.SetTableName(dir.File(c.name));
    try {
      t.Open();
      ADD_FAILURE() << c.name << " opened";
    } catch (const ETable& e) {
      EXPECT_EQ(e.Code, c.code);
      EXPECT_NE(std::string(e.Message()).find("Cannot open dBase file"), std::string::npos);
    }
  }
}

// A memo reference outside the memo file, or a memo file that is missing,
// fails the read of that value instead of giving an empty or wrong text.
TEST(DBaseFile, BrokenMemoReferencesFailTheirValue) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("broken.dbf"),
                RawDbf(0x83, {{"M", 'M', 10, 0}}, {"         99", "         1x", "           "}));
  // 4 + 1020 bytes make two blocks, so block 99 of the first record lies far past the end.
  WriteHostFile(dir.File("broken.dbt"), Bytes({2, 0, 0, 0}) + std::string(1020, '\0'));
  WriteHostFile(dir.File("nomemo.dbf"), RawDbf(0x83, {{"M", 'M', 10, 0}}, {"          1"}));
  for (const char* name : {"broken", "nomemo"}) {
    TDBaseTable t;
    t.SetTableName(dir.File(name));
    // Opening succeeds even when the memo file is absent; the error belongs to reading the value,
    // so the other columns of such a file stay readable.
    t.Open();
    t.First();
    ASSERT_FALSE(t.Eof());
    EXPECT_THROW(t.GetFieldString(0), ETable) << name;
    t.Close();
  }
}

}  // namespace
