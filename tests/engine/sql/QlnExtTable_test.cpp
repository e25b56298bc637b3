// Delimited text through TPlainTextTable and TTextFileParser: what the
// reader makes of given bytes, the exact bytes the writer makes, round trips
// of hostile values, and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "HostTools.h"
#include "PlainTextRows.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "platform/Discard.h"
#include "sql/QlnExtTable.h"
#include "tables/QlnDataFile.h"

namespace {

using QlnExtTable::ETable;
using QlnExtTable::ETextFileParser;
using QlnExtTable::TPlainTextTable;
using QlnExtTable::TQlnCharSet;
using QlnExtTable::TTextFileParser;
using qlntest::ConfigurePlainText;
using qlntest::ReadHostFile;
using qlntest::ReadPlainText;
using qlntest::WritePlainText;
using qlntest::WriteHostFile;
using Row = qlntest::TextRow;
using Rows = qlntest::TextRows;

using Settings = qlntest::PlainTextSettings;

// Windows-1252 text of a UTF-8 literal.
using qlntest::W;

// One input file and what the reader must make of it: the exact bytes, the settings to read them
// with, the column names reported and the rows.
struct ReadCase {
  const char* what;
  std::string bytes;
  Settings settings;
  Row columns;
  Rows rows;
};

// GoogleTest finds this by argument type and prints the case's description in place of a dump of
// the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class PlainTextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PlainTextRead, GivesTheRowsOfTheFile) {
  const ReadCase& c = GetParam();
  qlntest::TempDir dir;
  WriteHostFile(dir.File("in.txt"), c.bytes);
  Row columns;
  EXPECT_EQ(ReadPlainText(dir.File("in.txt"), c.settings, &columns), c.rows) << c.what;
  EXPECT_EQ(columns, c.columns) << c.what;
}

// The fields are separator, quote character, header flag and character set, in that order. The
// default stands for a comma, double quotes and no header line.
const Settings kComma{};
const Settings kSemicolon{';', '"'};
const Settings kApostrophe{',', '\''};
// A quote character of 0 turns quoting off, so quote marks in the file become part of the value.
const Settings kNoQuote{',', 0};
const Settings kHeader{',', '"', true};
const Settings kOem{',', '"', false, QlnExtTable::tcsOem};
// Without a header line the reader numbers its columns from 1, with as many as the first record
// has values.
const Row kC3{"Column1", "Column2", "Column3"};

// The first record fixes the column count: later lines are padded or cut to it. An empty line
// counts as a row, but the line end of the last record does not start another one. The zero byte
// case needs its explicit length of 8, as the literal would otherwise end at the first zero; the
// inner zero becomes a blank, and the outer ones are trimmed like blanks. Cases are named by index
// because GoogleTest takes only letters, digits and underscores in test names, which the
// descriptions break.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextRead,
    testing::Values(
        ReadCase{"three values, no header", "a,b,c\r\nd,e,f\r\n", kComma, kC3, {{"a", "b", "c"}, {"d", "e", "f"}}},
        ReadCase{"doubled quotes", "\"say \"\"hi\"\"\";x\r\n", kSemicolon, {"Column1", "Column2"}, {{"say \"hi\"", "x"}}},
        ReadCase{"a quoted line break", "\"one\r\ntwo\",b\r\nc,d\r\n", kComma, {"Column1", "Column2"},
                 {{"one\r\ntwo", "b"}, {"c", "d"}}},
        ReadCase{"LF and CR inside quotes, LF line ends", "\"a\nb\",\"c\rd\"\nx,y\n", kComma, {"Column1", "Column2"},
                 {{"a\nb", "c\rd"}, {"x", "y"}}},
        ReadCase{"dropped after the closing quote", "\"a\"xyz,b\r\n", kComma, {"Column1", "Column2"}, {{"a", "b"}}},
        ReadCase{"blanks: unquoted trimmed, quoted kept", "  a  ,\" b \"\r\n", kComma, {"Column1", "Column2"},
                 {{"a", " b "}}},
        ReadCase{"empty lines give empty rows", "a,b\r\n\r\nc,d\r\n\r\n", kComma, {"Column1", "Column2"},
                 {{"a", "b"}, {"", ""}, {"c", "d"}, {"", ""}}},
        ReadCase{"short lines padded, long lines keep the column count", "a,b,c\nd\ne,f,g,h\n", kComma, kC3,
                 {{"a", "b", "c"}, {"d", "", ""}, {"e", "f", "g"}}},
        ReadCase{"LF, CR and CR LF line ends and no last line end", "a,b\nc,d\re,f\r\ng,h", kComma,
                 {"Column1", "Column2"}, {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},
        ReadCase{"zero bytes read as blanks", std::string("a\0b,\0c\0\n", 8), kComma, {"Column1", "Column2"},
                 {{"a b", "c"}}},
        ReadCase{"apostrophe as quote character", "'it''s','a,b'\n", kApostrophe, {"Column1", "Column2"},
                 {{"it's", "a,b"}}},
        ReadCase{"no quote character", "\"a\",b\n", kNoQuote, {"Column1", "Column2"}, {{"\"a\"", "b"}}},
        ReadCase{"header line", "Name,\"Big Town\"\nx,\"y\"\n", kHeader, {"Name", "Big Town"}, {{"x", "y"}}},
        ReadCase{"OEM converted to ANSI", "\x84\x94\x81\xE1\n", kOem, {"Column1"}, {{W("äöüß")}}},
        ReadCase{"bytes of no code page taken as they are", "\x81\xFF\xC3(\n", kComma, {"Column1"},
                 {{"\x81\xFF\xC3("}}},
        ReadCase{"a Ctrl-Z as the last byte ends the file", "a,\"\x1A\x1A\"\r\nb,c\r\n\x1A", kComma,
                 {"Column1", "Column2"}, {{"a", "\x1A\x1A"}, {"b", "c"}}},
        ReadCase{"an empty file", "", kComma, {}, {}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return "Case" + std::to_string(info.index); });

// The exact bytes of the writer.
// Values crossing the reader's buffer (8192 bytes) at every kind of byte:
// the file is made here byte by byte from the values, with each setting,
// and reads back as those values. Quoted values hold doubled quote
// characters, separators, CR, LF and CR LF; unquoted ones have blanks and
// tabs around them (trimmed), a zero byte (a blank) and a Ctrl-Z (kept)
// inside.
TEST(PlainTextRead, ValuesAcrossTheReadBufferReadWhole) {
  for (const Settings& s : {kComma, kSemicolon, kApostrophe, kNoQuote}) {
    SCOPED_TRACE(std::string("separator ") + s.Separator + ", quote " + std::to_string(int(s.Quote)));
    // The seed is fixed, so a failing row can be reproduced by running the test again.
    std::mt19937 random(17);
    std::string bytes;
    Rows expected;
    // 6 * 8192 is 49,152 bytes, so the file spans several buffers. Values of 0 to 399 letters make
    // the borders fall at changing places within the records.
    while (bytes.size() < 6 * 8192) {
      Row row;
      for (int v = 0; v < 3; ++v) {
        if (v > 0) bytes += s.Separator;
        std::string value(random() % 400, 'x');
        for (char& c : value) c = static_cast<char>('a' + random() % 26);
        if (s.Quote != 0 && random() % 2 == 0) {
          // Puts one of each special character at a random place. An empty value takes position 0,
          // which avoids a remainder by zero. After this loop the value has at least four
          // characters, so the CR LF insert below needs no such check.
          for (const char c : {s.Quote, s.Separator, '\r', '\n'})
            value.insert(value.empty() ? 0 : random() % value.size(), 1, c);
          value.insert(random() % value.size(), "\r\n");
          bytes += s.Quote;
          // A quote character inside the value is written twice, while value itself keeps one for
          // the comparison.
          for (const char c : value) bytes.append(c == s.Quote ? 2 : 1, c);
          bytes += s.Quote;
        } else {
          // From here written is what goes into the file and value is what must be read. They
          // differ only where a zero byte is to come back as a blank.
          std::string written = value;
          if (value.size() > 2) {
            // The position lies between 1 and size - 2, never at either end, where the resulting
            // blank would be trimmed away. With three characters, 1 + random() % 1 is always 1.
            const size_t zero = 1 + random() % (value.size() - 2);
            written[zero] = '\0';
            value[zero] = ' ';
            // This may hit the same place as the zero byte. Both strings are then overwritten
            // alike, so they still agree.
            const size_t ctrlZ = 1 + random() % (value.size() - 2);
            written[ctrlZ] = value[ctrlZ] = '\x1a';
          }
          // The padding is left out of value, because the reader must trim it.
          bytes += " \t " + written + "\t ";
        }
        row.push_back(value);
      }
      bytes += random() % 2 == 0 ? "\r\n" : "\n";
      expected.push_back(row);
    }
    qlntest::TempDir dir;
    WriteHostFile(dir.File("b.txt"), bytes);
    Row columns;
    const Rows rows = ReadPlainText(dir.File("b.txt"), s, &columns);
    // The sizes are asserted before the loop, which indexes both lists by the same i.
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(columns, kC3);
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << "row " << i + 1;
  }
}

// A record longer than the buffer counts every byte against the limit,
// quoted or not: one of exactly the limit reads, one byte more fails.
TEST(PlainTextDamage, TheLineLimitCountsRecordsLongerThanTheBuffer) {
  struct TCase {
    const char* what;
    std::string record;  // 20,000 bytes, its line end included
    std::string value;
  };
  // Each record adds up to 20,000 bytes: 19998 + 2 unquoted; 1 + 19996 + 1 + 2 quoted; 1 + 9000 +
  // 2 + 10995 + 1 + 1 with a doubled quote. The last one yields only 19,996 characters, so the
  // limit applies to bytes in the file and not to the length of the value.
  const std::vector<TCase> cases = {
      {"unquoted", std::string(19998, 'u') + "\r\n", std::string(19998, 'u')},
      {"quoted", "\"" + std::string(19996, 'q') + "\"\r\n", std::string(19996, 'q')},
      {"quoted, doubled quotes", "\"" + std::string(9000, 'q') + "\"\"" + std::string(10995, 'q') + "\"\n",
       std::string(9000, 'q') + "\"" + std::string(10995, 'q')},
  };
  qlntest::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.record.size(), 20000u);
    WriteHostFile(dir.File("r.txt"), "a\n" + c.record);
    Settings s = kComma;
    s.MaxLineLength = 20000;
    EXPECT_EQ(ReadPlainText(dir.File("r.txt"), s), (Rows{{"a"}, {c.value}}));
    // The same file is now one byte over the limit.
    s.MaxLineLength = 19999;
    try {
      ReadPlainText(dir.File("r.txt"), s);
      FAIL() << "read a line longer than the limit";
    } catch (const ETextFileParser& e) {
      EXPECT_EQ(e.Message(), "Line 2 is longer than 19999 bytes.");
    }
  }
}

TEST(PlainTextWrite, WritesQuotedValuesAndLineFeeds) {
  qlntest::TempDir dir;
  const std::string f = dir.File("w.txt");
  // An empty value is written as nothing at all, not as a pair of quotes. Records end in LF, while
  // the CR LF inside a value is kept. Without the header setting the column names do not reach the
  // file.
  WritePlainText(f, kComma, {"A", "B", "C"}, {{"a", "", "c"}, {"say \"hi\"", "x,y", "1\r\n2"}});
  EXPECT_EQ(ReadHostFile(f), "\"a\",,\"c\"\n\"say \"\"hi\"\"\",\"x,y\",\"1\r\n2\"\n");
  // Only the quote character in use is doubled; the double quotes pass through as ordinary text.
  WritePlainText(f, kApostrophe, {"A"}, {{"it's"}, {"\"q\""}});
  EXPECT_EQ(ReadHostFile(f), "'it''s'\n'\"q\"'\n");
  // Header names are quoted and doubled by the same rules as values.
  WritePlainText(f, kHeader, {"Name", "Big \"Town\""}, {{"x", "y"}});
  EXPECT_EQ(ReadHostFile(f), "\"Name\",\"Big \"\"Town\"\"\"\n\"x\",\"y\"\n");
  // With no quote character the values stand bare, and an empty last value leaves the separator at
  // the end of the line.
  WritePlainText(f, kNoQuote, {"A", "B"}, {{"a b", ""}, {"c", "d"}});
  EXPECT_EQ(ReadHostFile(f), "a b,\nc,d\n");
  WritePlainText(f, kOem, {"A"}, {{W("äöüß")}});
  EXPECT_EQ(ReadHostFile(f), "\"\x84\x94\x81\xE1\"\n");
}

TEST(PlainTextWrite, WritesWideMemosAsTheirText) {
  qlntest::TempDir dir;
  const std::string f = dir.File("w.txt");
  const std::u16string text = u"Grüße Ω";
  // The field takes the raw UTF-16 bytes, two for each unit: the seven units here make 14 bytes.
  // The column type ctWideMemo is what tells the writer to convert them.
  const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  WritePlainText(f, kComma, {"M"}, {{bytes}}, QlnDataFile::ctWideMemo);
  // Windows-1252 has no Omega, so it is written as a question mark.
  EXPECT_EQ(ReadHostFile(f), "\"" + W("Grüße") + " ?\"\n");
}

TEST(PlainTextWrite, ATableFreedWithoutCloseWritesItsRows) {
  qlntest::TempDir dir;
  {
    // The inner block ends without Close, so the destructor has to bring the posted row to disk
    // before the file is read below.
    TPlainTextTable t;
    ConfigurePlainText(t, dir.File("open.txt"), kComma, true);
    t.AddColumn("A", 1, 10);
    t.Open();
    t.Append();
    t.SetFieldString(0, "kept");
    t.Post();
  }
  EXPECT_EQ(ReadHostFile(dir.File("open.txt")), "\"kept\"\n");
}

TEST(PlainTextWrite, NameWithoutExtensionGetsTxt) {
  qlntest::TempDir dir;
  TPlainTextTable t;
  ConfigurePlainText(t, dir.File("plain"), kComma, true);
  t.AddColumn("A", 1, 10);
  t.Open();
  // Open completes the name, so callers must ask TableName for the file actually written.
  EXPECT_EQ(t.TableName(), dir.File("plain.txt"));
  t.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.File("plain.txt")));
  TPlainTextTable u;
  // A name that already has an extension keeps it. This table is also opened for writing without
  // any column, which Open accepts.
  ConfigurePlainText(u, dir.File("data.csv"), kComma, true);
  u.Open();
  EXPECT_EQ(u.TableName(), dir.File("data.csv"));
  u.Close();
}

// Values that every setting must give back unchanged.
std::vector<std::string> NastyValues() {
  return {"plain", "", "with,comma", "with;semicolon", "with\ttab", "with blank", " leading", "trailing ",
          "\"quoted\"", "it's", "''", "\"\"", "line\r\nbreak", "cr\ronly", "lf\nonly", "\r\n", "\n",
          W("Grüße €uro"), std::string(3000, 'x'), "\x81\x8D\x8F\x90\x9D", "a\"b'c,d;e\tf g\r\nh"};
}

// Runs five separators, two quote characters and the header on and off, 20 files in all. Blank and
// tab are among the separators, so blanks in a value must be protected by its quotes.
TEST(PlainTextRoundTrip, NastyValuesReadBackUnchangedWithEveryQuoteCharacter) {
  qlntest::TempDir dir;
  const std::vector<std::string> values = NastyValues();
  for (const char sep : {',', ';', '\t', ' ', '|'}) {
    for (const char quote : {'"', '\''}) {
      for (const bool header : {false, true}) {
        SCOPED_TRACE(std::string("separator ") + sep + " quote " + quote + (header ? " header" : ""));
        Rows rows;
        // Pairing value i with those 1 and 7 places on, wrapping at the end, brings every value
        // into each of the three columns. For the last of the 21 values, i = 20, the partners are
        // values 0 and 6.
        for (size_t i = 0; i < values.size(); ++i)
          rows.push_back({values[i], values[(i + 1) % values.size()], values[(i + 7) % values.size()]});
        // Empty values are written as nothing, so this line holds only two separators. When the
        // separator is a blank or a tab, the reader must still find three values there and not
        // trim the line away.
        rows.push_back({"", "", ""});
        const Row columns{"First", "Second, with comma", "Third \"q\""};
        const Settings s{sep, quote, header};
        WritePlainText(dir.File("rt.txt"), s, columns, rows);
        Row back;
        EXPECT_EQ(ReadPlainText(dir.File("rt.txt"), s, &back), rows);
        // Without a header the file does not hold the names, so there is nothing to compare.
        if (header) {
          EXPECT_EQ(back, columns);
        }
      }
    }
  }
}

TEST(PlainTextRoundTrip, RandomValuesReadBack) {
  qlntest::TempDir dir;
  std::mt19937 rng(4711);
  // Most of the alphabet has a meaning to the parser, so values of at most seven characters often
  // put quotes, separators and line breaks side by side.
  const std::string alphabet = std::string("ab ,;\"'\r\n\t") + W("äé€");
  for (int round = 0; round < 20; ++round) {
    Rows rows;
    for (int r = 0; r < 30; ++r) {
      Row row;
      for (int c = 0; c < 4; ++c) {
        std::string v;
        for (int n = static_cast<int>(rng() % 8); n > 0; --n) v.push_back(alphabet[rng() % alphabet.size()]);
        row.push_back(v);
      }
      rows.push_back(row);
    }
    // The two remainders run through all four pairs of separator and quote in the first four
    // rounds: comma with apostrophe, semicolon with double quote, comma with double quote,
    // semicolon with apostrophe.
    const Settings s{round % 2 ? ';' : ',', round % 3 ? '"' : '\''};
    WritePlainText(dir.File("r.txt"), s, {"A", "B", "C", "D"}, rows);
    ASSERT_EQ(ReadPlainText(dir.File("r.txt"), s), rows) << "round " << round;
  }
}

TEST(PlainTextRoundTrip, OemTextConvertedBothWays) {
  qlntest::TempDir dir;
  // The values are Windows-1252 text in memory; only the file is OEM. The comma in the second one
  // also needs the quotes to survive.
  const Rows rows{{W("Äpfel"), W("Müller, Jörg"), W("ß é ñ ç")}};
  WritePlainText(dir.File("oem.txt"), kOem, {"A", "B", "C"}, rows);
  EXPECT_EQ(ReadPlainText(dir.File("oem.txt"), kOem), rows);
  // The file holds code page 850, which read as ANSI gives other letters.
  EXPECT_NE(ReadPlainText(dir.File("oem.txt"), kComma), rows);
}

TEST(PlainTextRoundTrip, WithoutQuoteCharacterUnwritableValuesAreRefused) {
  qlntest::TempDir dir;
  const std::string f = dir.File("nq.txt");
  // Without quotes a separator or line break would split the value and blanks at its ends would be
  // trimmed, so it would read back changed. The writer refuses such a value instead of losing
  // data.
  for (const std::string bad : {"a,b", "a\r\nb", "a\nb", "a\rb", " lead", "trail ", "\t", "x\x1F"}) {
    TPlainTextTable t;
    ConfigurePlainText(t, f, kNoQuote, true);
    t.AddColumn("A", 1, 10);
    t.Open();
    t.Append();
    t.SetFieldString(0, bad);
    // SetFieldString takes the value; the check comes in Post, when the record is formed.
    EXPECT_THROW(t.Post(), ETextFileParser) << bad;
    t.Close();
  }
  // A zero character reads as a blank, quoted or not.
  TPlainTextTable t;
  ConfigurePlainText(t, f, kComma, true);
  t.AddColumn("A", 1, 10);
  t.Open();
  t.Append();
  // The length of 3 is needed, as the literal alone would end at the zero.
  t.SetFieldString(0, std::string("a\0b", 3));
  EXPECT_THROW(t.Post(), ETextFileParser);
  t.Close();
}

TEST(PlainTextSettings, SettingsThatCannotWorkAreRefused) {
  qlntest::TempDir dir;
  // A separator must not be zero or a line end, a quote character must not be a line end, and the
  // two must differ, or the parser could not tell them apart.
  for (const Settings s : {Settings{0, '"'}, Settings{'\n', '"'}, Settings{'\r', '"'}, Settings{',', ','},
                           Settings{',', '\n'}}) {
    for (const bool writing : {true, false}) {
      // The file is there in every pass, so a reading Open fails because of the settings and not
      // because of a missing file.
      WriteHostFile(dir.File("s.txt"), "a,b\n");
      TPlainTextTable t;
      ConfigurePlainText(t, dir.File("s.txt"), s, writing);
      EXPECT_THROW(t.Open(), ETextFileParser);
      // After a refused Open the table stands at its end, so a loop on Eof does nothing.
      EXPECT_TRUE(t.Eof());
    }
  }
}

TEST(PlainTextTable, ModesAreChecked) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("m.txt"), "a\n");
  TPlainTextTable t;
  ConfigurePlainText(t, dir.File("m.txt"), kComma, false);
  t.Open();
  try {
    t.Append();
    FAIL() << "append while reading";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), "Must be in writing mode to append");
    EXPECT_EQ(e.Code, 0);
  }
  EXPECT_THROW(t.Post(), ETable);
  // The file has one column, so index 1 does not exist until a field is set beyond it.
  EXPECT_THROW(t.GetFieldString(1), rtl::EListError);
  EXPECT_THROW(t.SetFieldString(TPlainTextTable::MaxColumnIndex + 1, "x"), rtl::EListError);
  EXPECT_THROW(t.SetFieldString(-1, "x"), rtl::EListError);
  EXPECT_THROW(rtl::Discard(t.GetColumnType(0), "it throws before it answers"), rtl::EListError);  // read columns have no types
  // Setting a field needs no writing mode, and it widens the row as far as the index, up to
  // MaxColumnIndex. Index 2, skipped here, then reads as empty and no longer throws.
  t.SetFieldString(3, "d");
  EXPECT_EQ(t.GetFieldString(3), "d");
  EXPECT_EQ(t.GetFieldString(2), "");
  t.Close();
}

TEST(PlainTextTable, MissingFileAndFailingWritesRaiseInOutErrors) {
  qlntest::TempDir dir;
  TPlainTextTable t;
  ConfigurePlainText(t, dir.File("missing.txt"), kComma, false);
  try {
    t.Open();
    FAIL() << "opened a missing file";
  } catch (const rtl::EInOutError& e) {
    // Code 2 is the Windows error for a file that was not found.
    EXPECT_EQ(e.ErrorCode, 2);
  }

  qlntest::FailingFileApi api;
  // The failing API stays in place until scope is destroyed. The table w is declared after it and
  // so is freed first, while the API is still there.
  win::ScopedFileApi scope(&api);
  TPlainTextTable w;
  ConfigurePlainText(w, dir.File("full.txt"), kComma, true);
  w.AddColumn("A", 1, 10);
  w.Open();
  // Armed only after Open, so that creating the file succeeds and the failure falls on writing the
  // row.
  api.Arm(qlntest::fcWrite, 0, true);
  w.Append();
  w.SetFieldString(0, std::string(20000, 'x'));
  // Post and Close stand together because the error may come from either one, depending on when
  // the buffered bytes are written out.
  EXPECT_THROW(
      {
        w.Post();
        w.Close();
      },
      rtl::EInOutError);
  // Shows that the armed failure was really reached during the test.
  EXPECT_TRUE(api.Fired());
}

TEST(PlainTextTable, ProgressCountsUnitsOf8192Bytes) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("small.txt"), "a,b\n");
  TPlainTextTable s;
  ConfigurePlainText(s, dir.File("small.txt"), kComma, false);
  s.Open();
  // Four bytes are less than one unit and the division rounds down, so a caller working out a
  // percentage must expect a size of 0.
  EXPECT_EQ(s.GetSize(), 0);
  s.Close();

  std::string big;
  // The lines add up to 83,890 bytes, which is 10 whole units.
  for (int i = 0; i < 5000; ++i) big += "value" + std::to_string(i) + ",second\n";
  WriteHostFile(dir.File("big.txt"), big);
  TPlainTextTable t;
  ConfigurePlainText(t, dir.File("big.txt"), kComma, false);
  t.Open();
  EXPECT_EQ(t.GetSize(), static_cast<int32_t>(big.size() / 8192));
  int32_t last = 0;
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    // The position may stand still from row to row but must not go back, and on the last row it
    // has reached the size.
    EXPECT_GE(t.GetPosition(), last);
    last = t.GetPosition();
    ++rows;
  }
  EXPECT_EQ(rows, 5000);
  EXPECT_EQ(last, static_cast<int32_t>(big.size() / 8192));
  t.Close();
}

// Damaged and hostile files: an error naming what is wrong, never a crash.
TEST(PlainTextDamage, UnmatchedQuoteIsAnError) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("q.txt"), "a,b\n\"open,c\nd,e\n");
  TPlainTextTable t;
  ConfigurePlainText(t, dir.File("q.txt"), kComma, false);
  // Open reads the first record to find the columns. That one is sound, so the damage shows only
  // when Next reaches the second.
  t.Open();
  t.First();
  EXPECT_EQ(t.GetFieldString(0), "a");
  try {
    // The opening quote takes the rest of the file, line ends included, into the value, and the
    // end of the file comes before a closing quote. The message starts with the quote character
    // that was set.
    t.Next();
    FAIL() << "read an unterminated quoted value";
  } catch (const ETextFileParser& e) {
    EXPECT_EQ(e.Message(), "\" expected.");
  }
}

TEST(PlainTextDamage, LongLinesAndTooManyValuesAreErrors) {
  qlntest::TempDir dir;
  TPlainTextTable t;
  WriteHostFile(dir.File("l.txt"), "ok\n" + std::string(101, 'x') + "\nafter\n");
  ConfigurePlainText(t, dir.File("l.txt"), kComma, false);
  // The limit is set before Open, because Open already reads a record.
  t.MaxLineLength = 100;
  t.Open();
  t.First();
  EXPECT_EQ(t.GetFieldString(0), "ok");
  try {
    t.Next();
    FAIL() << "read a line longer than the limit";
  } catch (const ETextFileParser& e) {
    EXPECT_EQ(e.Message(), "Line 2 is longer than 100 bytes.");
  }
  t.Close();

  // A record of exactly the limit, its line end included, reads.
  WriteHostFile(dir.File("e.txt"), std::string(99, 'y') + "\n");
  TPlainTextTable e;
  ConfigurePlainText(e, dir.File("e.txt"), kComma, false);
  e.MaxLineLength = 100;
  e.Open();
  e.First();
  EXPECT_EQ(e.GetFieldString(0), std::string(99, 'y'));
  e.Close();

  // Fifty separators make 51 values, one more than allowed. It is the first record, so Open itself
  // throws.
  WriteHostFile(dir.File("v.txt"), std::string(50, ',') + "\n");
  TPlainTextTable v;
  ConfigurePlainText(v, dir.File("v.txt"), kComma, false);
  v.MaxLineValues = 50;
  EXPECT_THROW(v.Open(), ETextFileParser);

  // The writer keeps to the same limits.
  TPlainTextTable w;
  ConfigurePlainText(w, dir.File("w.txt"), kComma, true);
  w.MaxLineLength = 100;
  w.AddColumn("A", 1, 10);
  w.Open();
  w.Append();
  // The file checked at the end holds all 97 characters, so the 10 given to AddColumn does not cut
  // the value.
  w.SetFieldString(0, std::string(97, 'z'));  // quotes and line end: 100 bytes
  w.Post();
  // One character more gives 98 + 2 + 1 = 101 bytes. The refused row must leave no part of itself
  // in the file, which the comparison below confirms.
  w.SetFieldString(0, std::string(98, 'z'));
  EXPECT_THROW(w.Post(), ETextFileParser);
  w.Close();
  EXPECT_EQ(ReadHostFile(dir.File("w.txt")), "\"" + std::string(97, 'z') + "\"\n");
}

TEST(PlainTextDamage, AHundredMegabyteLineWithoutLineEndIsAnError) {
  qlntest::TempDir dir;
  const std::string f = dir.File("huge.txt");
  {
    // Sparse: 100 MB of zero bytes, which read as blanks.
    WriteHostFile(f, "");
    std::filesystem::resize_file(f, 100u * 1024 * 1024);
  }
  TPlainTextTable t;
  ConfigurePlainText(t, f, kComma, false);
  // No limit is set in this test, so the default has to stop the read. Open throws because it
  // needs the first record for the columns.
  EXPECT_THROW(t.Open(), ETextFileParser);
  // The table has to let go of the file before it is written again under the same name.
  t.Close();
  // Quoted, the value stops at the same bound.
  WriteHostFile(f, "\"");
  std::filesystem::resize_file(f, 100u * 1024 * 1024);
  TPlainTextTable q;
  ConfigurePlainText(q, f, kComma, false);
  EXPECT_THROW(q.Open(), ETextFileParser);
}

TEST(TextFileParser, StepsAndCharacterClasses) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("p.txt"), "x;y\r\n");
  TTextFileParser p(0);
  p.FileName = dir.File("p.txt");
  p.Separator = ';';
  p.Open();
  // Current shows the next character without taking it, and Open has already placed the parser on
  // the first one.
  EXPECT_EQ(p.Current(), 'x');
  try {
    // A failed ReadLiteral must not move on, as the ReadItem after it still gets the whole "x".
    p.ReadLiteral('z');
    FAIL() << "ReadLiteral took a character it did not expect";
  } catch (const ETextFileParser& e) {
    EXPECT_EQ(e.Message(), "z expected.");
  }
  EXPECT_EQ(p.ReadItem(), "x");
  // Values, separators and line ends are separate steps, which the caller has to take in the order
  // they have in the file.
  p.ReadSeparator();
  EXPECT_EQ(p.ReadItem(), "y");
  p.ReadEndOfLine();
  // At the end of the file Current gives 0.
  EXPECT_EQ(p.Current(), 0);
  // The old entry shows that ReadOneLine empties the list even when there is no line left.
  // GetError is then set, which tells this case from a line that was read.
  std::vector<std::string> list{"old"};
  p.ReadOneLine(list);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(p.GetError());
  // Reset goes back to the start of the file, so the same line can be read again, this time
  // without an error.
  p.Reset();
  p.ReadOneLine(list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(p.GetError());
  p.Close();
  // IsAlpha is true for characters that can stand in an unquoted value, not just for letters. It
  // follows the settings: with ';' as the separator, the comma below is an ordinary character.
  for (const char c : {'\0', '"', ';', '\n', '\r'}) EXPECT_FALSE(p.IsAlpha(c)) << int(c);
  EXPECT_TRUE(p.IsAlpha('a'));
  EXPECT_TRUE(p.IsAlpha(','));
}

}  // namespace
