// The XML data packet: its exact bytes for every column type, the escaping
// of values and column names, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/CodePages.h"
#include "sql/QlnXmlTable.h"

namespace {

using QlnExtTable::ETable;
using QlnXmlTable::ColumnNameToXmlName;
using QlnXmlTable::TXmlTable;
using QlnXmlTable::XmlNameToColumnName;
using qlntest::ReadHostFile;

// Drives a TXmlTable through a fixed order of calls and compares what lands on disk with text
// spelled out byte for byte. A Column holds what one AddColumn call needs plus the text its field
// gets. WritePacket names the table, adds the columns, sets Writing, opens, then runs Append,
// SetFieldString and Post per row before Close. Tests that expect a refusal or leave Close out
// make those calls themselves, to stop at the step that matters. The name tests need no table:
// they call the two name conversions directly, one as the inverse of the other.
struct Column {
  std::string name;
  int32_t type;
  int32_t width;
  std::string value;
};

// Copies the UTF-16 code units as they lie in memory, two bytes each and without a terminator. The
// three units of u"Ω€\t" become six bytes, the form the type 19 columns here take their value in.
std::string XmlWideBytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Writes the columns with zero or more rows of their values.
void WritePacket(const std::string& name, const std::vector<Column>& columns, int rows) {
  TXmlTable t;
  t.SetTableName(name);
  for (const Column& c : columns) t.AddColumn(c.name, c.type, c.width);
  // Must come before Open: a table opened without Writing throws ETable, as a test below shows.
  t.Writing = true;
  t.Open();
  for (int r = 0; r < rows; ++r) {
    t.Append();
    // Field indexes count from 0 in the order of the AddColumn calls, so i serves both lists.
    for (size_t i = 0; i < columns.size(); ++i) t.SetFieldString(static_cast<int32_t>(i), columns[i].value);
    t.Post();
  }
  t.Close();
}

// FIELD lines belong between kHead and kMiddle, ROW lines between kMiddle and kTail. A packet
// without rows is these three texts with just the field lines inserted.
const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<DATAPACKET Version=\"2.0\">\n"
    "  <METADATA>\n"
    "    <FIELDS>\n";
const char* const kMiddle =
    "    </FIELDS>\n"
    "  </METADATA>\n"
    "  <ROWDATA>\n";
const char* const kTail =
    "  </ROWDATA>\n"
    "</DATAPACKET>\n";

// One row covers all the conversions at once. The decimal comma of "3,25" becomes a point,
// "24.12.2026" turns into 20261224, and the date-time loses its comma, so 12:34:56,789 ends as
// 12:34:56789. Types 10, 11 and 12 keep their field line but write an empty value, and the type 21
// column appears nowhere. Kind is declared with width 2 yet gets WIDTH 40. The value of Big is
// 2^53 + 1, which a double cannot hold, so a detour through floating point would change its last
// digit.
TEST(XmlTable, EveryColumnTypeGivesItsFieldLineAndValue) {
  qlntest::TempDir dir;
  const std::vector<Column> columns{
      {"Ch", 0, 1, "c"},
      {"Name", 1, 20, "x & <y> \"z\""},
      {"Small", 2, 2, "-5"},
      {"Amount", 3, 8, "3,25"},
      {"Byte", 4, 1, "7"},
      {"Flag", 5, 1, "True"},
      {"Day", 6, 4, "24.12.2026"},
      {"Notes", 7, 10, "two\r\nlines"},
      {"Kind", 8, 2, "red"},
      {"Id", 9, 4, "1"},
      {"Link", 10, 4, "3"},
      {"Pic", 11, 10, "ignored"},
      {"Rel", 12, 4, "ignored"},
      {"At", 13, 4, "12:34:56"},
      {"Count", 16, 4, "42"},
      {"Stamp", 17, 8, "24.12.2026 12:34:56,789"},
      {"WName", 18, 30, rtl::Utf8ToAnsi("Grüße")},
      {"WMemo", 19, 10, XmlWideBytes(u"Ω€\t")},
      {"Big", 20, 8, "9007199254740993"},
      {"Guid", 21, 38, "{00000000-0000-0000-0000-000000000000}"},
  };
  WritePacket(dir.File("all.xml"), columns, 1);
  // The std::string around kHead is needed because two char pointers cannot be added.
  const std::string expected = std::string(kHead) +
                               "      <FIELD attrname=\"Ch\" fieldtype=\"string\" WIDTH=\"1\" />\n"
                               "      <FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\" />\n"
                               "      <FIELD attrname=\"Small\" fieldtype=\"i2\" />\n"
                               "      <FIELD attrname=\"Amount\" fieldtype=\"r8\" />\n"
                               "      <FIELD attrname=\"Byte\" fieldtype=\"i2\" />\n"
                               "      <FIELD attrname=\"Flag\" fieldtype=\"boolean\" />\n"
                               "      <FIELD attrname=\"Day\" fieldtype=\"date\" />\n"
                               "      <FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" />\n"
                               "      <FIELD attrname=\"Kind\" fieldtype=\"string\" WIDTH=\"40\" />\n"
                               "      <FIELD attrname=\"Id\" fieldtype=\"i4\" />\n"
                               "      <FIELD attrname=\"Link\" fieldtype=\"i4\" />\n"
                               "      <FIELD attrname=\"Pic\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" />\n"
                               "      <FIELD attrname=\"Rel\" fieldtype=\"\" />\n"
                               "      <FIELD attrname=\"At\" fieldtype=\"time\" />\n"
                               "      <FIELD attrname=\"Count\" fieldtype=\"i4\" />\n"
                               "      <FIELD attrname=\"Stamp\" fieldtype=\"dateTime\" />\n"
                               "      <FIELD attrname=\"WName\" fieldtype=\"string\" WIDTH=\"30\" />\n"
                               "      <FIELD attrname=\"WMemo\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" />\n"
                               "      <FIELD attrname=\"Big\" fieldtype=\"i8\" />\n" +
                               kMiddle +
                               "    <ROW RowState=\"4\" Ch=\"c\" Name=\"x &amp; &lt;y&gt; &quot;z&quot;\" Small=\"-5\""
                               " Amount=\"3.25\" Byte=\"7\" Flag=\"TRUE\" Day=\"20261224\" Notes=\"two&#13;&#10;lines\""
                               " Kind=\"red\" Id=\"1\" Link=\"\" Pic=\"\" Rel=\"\" At=\"12:34:56:00000\" Count=\"42\""
                               " Stamp=\"20261224T12:34:56789\" WName=\"Grüße\" WMemo=\"Ω€&#9;\""
                               " Big=\"9007199254740993\" />\n" +
                               kTail;
  EXPECT_EQ(ReadHostFile(dir.File("all.xml")), expected);
}

// A name without an extension gets ".xml", so "ab" is read back as ab.xml, while "none.dat" keeps
// its own. The second packet has zero rows: its column values go unused and nothing stands between
// the ROWDATA tags.
TEST(XmlTable, OneStringAndOneIntegerColumnWithoutRowsAndNameWithoutExtension) {
  qlntest::TempDir dir;
  WritePacket(dir.File("ab"), {{"A", 1, 20, "x"}, {"B", 16, 4, "5"}}, 1);
  const std::string fields =
      "      <FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"20\" />\n"
      "      <FIELD attrname=\"B\" fieldtype=\"i4\" />\n";
  EXPECT_EQ(ReadHostFile(dir.File("ab.xml")),
            kHead + fields + kMiddle + "    <ROW RowState=\"4\" A=\"x\" B=\"5\" />\n" + kTail);
  WritePacket(dir.File("none.dat"), {{"A", 1, 20, "x"}, {"B", 16, 4, "5"}}, 0);
  EXPECT_EQ(ReadHostFile(dir.File("none.dat")), kHead + fields + kMiddle + kTail);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.dat.xml")));
}

// The inner block ends the table's life before the file is read, so the closing tags can only come
// from the destructor. Reading inside the block would not prove that.
TEST(XmlTable, APacketFreedWithoutCloseIsComplete) {
  qlntest::TempDir dir;
  {
    TXmlTable t;
    t.SetTableName(dir.File("open.xml"));
    t.AddColumn("A", 1, 20);
    t.Writing = true;
    t.Open();
    t.Append();
    t.SetFieldString(0, "x");
    t.Post();
    // A table being written reports its end even right after a row was posted.
    EXPECT_TRUE(t.Eof());
  }
  EXPECT_EQ(ReadHostFile(dir.File("open.xml")),
            kHead + std::string("      <FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"20\" />\n") + kMiddle +
                "    <ROW RowState=\"4\" A=\"x\" />\n" + kTail);
}

TEST(XmlTable, EdgeValuesOfTheConvertedTypes) {
  qlntest::TempDir dir;
  // Empty booleans, times, dates and date-times; short texts. A date-time
  // without its date (a short text, or the time alone as the engine writes
  // one never set) is empty, as an empty date is.
  WritePacket(dir.File("e.xml"),
              {{"F", 5, 1, ""}, {"T", 13, 4, ""}, {"D", 6, 4, ""}, {"S", 17, 8, "1.2"}, {"U", 17, 8, "00:00:00.000"},
               {"E", 17, 8, ""}, {"R", 3, 8, "1,5,6"}},
              1);
  const std::string text = ReadHostFile(dir.File("e.xml"));
  // The time is its text plus ":00000", so an empty one leaves just the suffix. In the float only
  // the first comma turns into a point: "1,5,6" gives "1.5,6".
  EXPECT_NE(text.find("<ROW RowState=\"4\" F=\"FALSE\" T=\":00000\" D=\"\" S=\"\" U=\"\" E=\"\" R=\"1.5,6\" />"),
            std::string::npos)
      << text;
}

TEST(XmlTable, ForbiddenCharactersAreRefused) {
  qlntest::TempDir dir;
  // The explicit length 4 keeps the NUL in the value; built from the literal alone, the string
  // would stop after "nul". The two type 19 values carry their forbidden character as UTF-16
  // bytes, the other two as single chars.
  for (const Column& c : {Column{"M", 7, 10, "bell\x07"}, Column{"S", 1, 10, std::string("nul\0", 4)},
                          Column{"W", 19, 10, XmlWideBytes(u"\uFFFE")}, Column{"V", 19, 10, XmlWideBytes(u"esc\x1B")}}) {
    TXmlTable t;
    t.SetTableName(dir.File("bad.xml"));
    t.AddColumn(c.name, c.type, c.width);
    t.Writing = true;
    t.Open();
    t.Append();
    t.SetFieldString(0, c.value);
    try {
      // The refusal is expected here and not in SetFieldString, which stands outside the try
      // block, so an exception from it would fail the test.
      t.Post();
      FAIL() << "wrote a forbidden character of column " << c.name;
    } catch (const ETable& e) {
      EXPECT_NE(e.Message().find("Column " + c.name), std::string::npos) << e.Message();
    }
    // Close has to work after a refused row too; an exception from it would fail the test.
    t.Close();
  }
}

TEST(XmlTable, UnknownTypesReadingAndBadNamesAreRefused) {
  qlntest::TempDir dir;
  TXmlTable unknown;
  unknown.SetTableName(dir.File("u.xml"));
  // No case of the first test uses type 14. Open answers it with an assertion failure, not with
  // the ETable that the other refusals here throw.
  unknown.AddColumn("X", 14, 4);
  unknown.Writing = true;
  try {
    unknown.Open();
    FAIL() << "opened with an unknown type";
  } catch (const rtl::EAssertionFailed& e) {
    // rfind with start position 0 matches only at the beginning, so the message may go on after
    // this text.
    EXPECT_EQ(e.Message().rfind("Unknown data type in TXmlTable.Open", 0), 0u) << e.Message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("u.xml")));

  TXmlTable reading;
  reading.SetTableName(dir.File("u.xml"));
  EXPECT_THROW(reading.Open(), ETable);
  try {
    reading.Post();
    FAIL() << "posted while reading";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), "Cannot post in non-writing mode");
    EXPECT_EQ(e.Code, 0);
  }

  // Column names become attribute names, which XML wants to be unique within a tag and not empty.
  // Both faults show at Open, before any row exists.
  for (const std::vector<std::string>& names : {std::vector<std::string>{"A", "A"}, std::vector<std::string>{""}}) {
    TXmlTable t;
    t.SetTableName(dir.File("n.xml"));
    for (const std::string& n : names) t.AddColumn(n, 1, 10);
    t.Writing = true;
    EXPECT_THROW(t.Open(), ETable);
  }
  // Two GUID columns of one name are left out and do not clash.
  WritePacket(dir.File("g.xml"), {{"G", 21, 38, "x"}, {"G", 21, 38, "y"}}, 1);
  EXPECT_NE(ReadHostFile(dir.File("g.xml")).find("<ROW RowState=\"4\" />"), std::string::npos);
}

// A character that cannot stand where it is becomes _xHHHH_ with four uppercase hex digits, so the
// space in "First Name" gives _x0020_. Digits and "-" are encoded at the start but kept further
// on. A name equal to RowState or starting with xml, in any case shown, has its first letter
// encoded; RowState is already an attribute of each ROW. An underscore before "x" is encoded as
// well, or decoding "_x0041_" would yield "A".
TEST(XmlNames, InvalidNamesAreEncodedReversibly) {
  struct Case {
    std::string name, xml;
  };
  const std::vector<Case> cases{
      {"Name", "Name"},
      {"First Name", "First_x0020_Name"},
      {"1st", "_x0031_st"},
      {"a-b.c_d9", "a-b.c_d9"},
      {"-x", "_x002D_x"},
      {"RowState", "_x0052_owState"},
      {"rowstate", "_x0072_owstate"},
      {"xmlns", "_x0078_mlns"},
      {"XMLdata", "_x0058_MLdata"},
      {"a:b", "a_x003A_b"},
      {"_x0041_", "_x005F_x0041_"},
      {"_x00", "_x005F_x00"},
      {"_x0041 ", "_x005F_x0041_x0020_"},
      {"a_b_", "a_b_"},
      {rtl::Utf8ToAnsi("Preis €"), "Preis_x0020__x20AC_"},
      {rtl::Utf8ToAnsi("Größe"), rtl::Utf8ToAnsi("Größe")},
      {rtl::Utf8ToAnsi("a×b"), "a_x00D7_b"},
      {"q\"<&>'", "q_x0022__x003C__x0026__x003E__x0027_"},
      {"tab\there", "tab_x0009_here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColumnNameToXmlName(c.name), c.xml) << c.name;
    EXPECT_EQ(XmlNameToColumnName(ColumnNameToXmlName(c.name)), c.name) << c.name;
  }
  // Every single character and every pair of characters round-trips.
  for (int a = 1; a < 256; ++a) {
    // The second character is a itself or one of '_', 'x' and '0', which could complete or imitate
    // the start of an escape.
    for (const int b : {a, 0x5F, 0x78, 0x30}) {
      const std::string name{static_cast<char>(a), static_cast<char>(b)};
      // Prints the character codes, as many of these names are not readable text.
      ASSERT_EQ(XmlNameToColumnName(ColumnNameToXmlName(name)), name) << a << " " << b;
    }
  }
  // Names made of the characters that take part in the hex form.
  std::mt19937 rng(7);
  const std::string alphabet = "_x0Af -." + rtl::Utf8ToAnsi("é€");
  for (int n = 0; n < 5000; ++n) {
    std::string name;
    // rng() % 12 lies in 0 to 11, so the length is 1 to 12 and the name is never empty.
    for (int k = 1 + static_cast<int>(rng() % 12); k > 0; --k) name.push_back(alphabet[rng() % alphabet.size()]);
    ASSERT_EQ(XmlNameToColumnName(ColumnNameToXmlName(name)), name) << name;
  }
}

}  // namespace
