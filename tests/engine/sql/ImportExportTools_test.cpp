// Delimited text and XML data packets against the tools people use for
// them: Python's csv module reads what we write and writes what we read,
// xmllint accepts every packet and Python's xml.etree reads its values.
// The tools run as real processes (scripts/install-deps.sh installs them);
// a test skips only when its tool is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Hex.h"
#include "HostTools.h"
#include "PlainTextRows.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "sql/QlnExtTable.h"
#include "sql/QlnXmlTable.h"

namespace {

using qlntest::ReadHostFile;
using qlntest::WriteHostFile;
using Row = qlntest::TextRow;
using Rows = qlntest::TextRows;

using qlntest::ParseHexRows;
using qlntest::RunTool;
using qlntest::Unhex;
using qlntest::W;
using qlntest::ToolPresent;

std::string Hex(const std::string& s) { return s.empty() ? "-" : qlntest::ToHex(s.data(), s.size()); }

std::string HexRows(const Rows& rows) {
  std::string text;
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? " " : "") + Hex(row[i]);
    text += "\n";
  }
  return text;
}

class ToolTest : public testing::Test {
 protected:
  void Need(const char* tool) {
    if (!ToolPresent(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
  }
  // Runs a Python script with arguments; fails the test with its error
  // output when it does not end with status 0.
  void Python(const std::string& script, const std::string& args) {
    WriteHostFile(dir.File("script.py"), script);
    const int status = RunTool("python3 " + dir.File("script.py") + " " + args, dir.File("err.txt"));
    ASSERT_EQ(status, 0) << ReadHostFile(dir.File("err.txt"));
  }
  qlntest::TempDir dir;
};

// Reads a delimited file in its code page with csv.reader and writes each
// row as hex of the values in Windows-1252, the engine's text.
const char* const kCsvRead = R"(import csv, sys
path, enc, delim, quote, out = sys.argv[1:6]
with open(path, newline='', encoding=enc) as f, open(out, 'w') as o:
    for row in csv.reader(f, delimiter=chr(int(delim)), quotechar=chr(int(quote)), doublequote=True, strict=True):
        o.write(' '.join(v.encode('cp1252').hex() or '-' for v in row) + '\n')
)";

// Writes the hex rows of a file with csv.writer in a dialect.
const char* const kCsvWrite = R"(import csv, sys
src, path, enc, dialect = sys.argv[1:5]
rows = [[bytes.fromhex(v).decode(enc) if v != '-' else '' for v in line.split(' ')]
        for line in open(src).read().splitlines()]
kinds = {
    'excel': dict(dialect='excel'),
    'excel-tab': dict(dialect='excel-tab'),
    'unix': dict(dialect='unix'),
    'semicolon-apostrophe': dict(delimiter=';', quotechar="'"),
    'nonnumeric': dict(dialect='excel', quoting=csv.QUOTE_NONNUMERIC),
}
with open(path, 'w', newline='', encoding=enc) as f:
    csv.writer(f, **kinds[dialect]).writerows(rows)
)";

// Values of every kind that a delimited file must carry, in Windows-1252
// that Python's cp1252 codec takes; the first row is the header.
Rows NastyRows(bool blanksAtTheEnds) {
  std::vector<std::string> v{"plain",      "with,comma",   "with;semicolon", "with\ttab",        "\"quoted\"",
                             "it's",       "a\"b'c",       "line\r\nbreak",  "cr\ronly",         "lf\nonly",
                             "\r\n",       W("Grüße €"),   W("Œuvre ½ ©"),   "",                 "x",
                             "12345",      "3.25",         "a \"\" b",       std::string(500, 'y'), "|pipe|"};
  if (blanksAtTheEnds) {
    v.push_back(" leading");
    v.push_back("trailing ");
    v.push_back("  ");
  }
  Rows rows{{"Id", "First, Name", W("Größe \"cm\"")}};
  for (size_t i = 0; i < v.size(); ++i) rows.push_back({v[i], v[(i + 3) % v.size()], v[(i + 11) % v.size()]});
  rows.push_back({"", "", ""});  // an empty or NULL value in every column
  return rows;
}

struct Dialect {
  const char* what;
  char separator;
  char quote;
  QlnExtTable::TQlnCharSet charSet;
};

TEST_F(ToolTest, PythonCsvReadsOurDelimitedFiles) {
  Need("python3");
  for (const Dialect& d : {Dialect{"comma", ',', '"', QlnExtTable::tcsAnsi}, Dialect{"semicolon", ';', '"', QlnExtTable::tcsAnsi},
                           Dialect{"tab", '\t', '"', QlnExtTable::tcsAnsi},
                           Dialect{"apostrophe", ',', '\'', QlnExtTable::tcsAnsi},
                           Dialect{"oem", ';', '"', QlnExtTable::tcsOem}}) {
    SCOPED_TRACE(d.what);
    // Code page 850 lacks some Windows-1252 letters (the euro sign).
    const Rows rows = d.charSet == QlnExtTable::tcsOem
                          ? Rows{{"Id", W("Größe")}, {W("Äpfel ½"), W("Müller; \"Jörg\"")}, {W("ß é ñ ç"), "a\r\nb"}, {"", ""}}
                          : NastyRows(true);
    const std::string file = dir.File("ours.txt");
    qlntest::WritePlainText(file, {d.separator, d.quote, true, d.charSet}, rows[0], Rows(rows.begin() + 1, rows.end()));
    const char* enc = d.charSet == QlnExtTable::tcsOem ? "cp850" : "cp1252";
    ASSERT_NO_FATAL_FAILURE(Python(kCsvRead, file + " " + enc + " " + std::to_string(int(d.separator)) + " " +
                                                 std::to_string(int(d.quote)) + " " + dir.File("out.txt")));
    EXPECT_EQ(ParseHexRows(ReadHostFile(dir.File("out.txt"))), rows);
  }
}

TEST_F(ToolTest, WeReadWhatPythonCsvWrites) {
  Need("python3");
  struct Case {
    const char* dialect;
    char separator;
    char quote;
    bool quotesEveryValue;
  };
  for (const Case& c : {Case{"excel", ',', '"', false}, Case{"excel-tab", '\t', '"', false}, Case{"unix", ',', '"', true},
                        Case{"semicolon-apostrophe", ';', '\'', false}, Case{"nonnumeric", ',', '"', true}}) {
    SCOPED_TRACE(c.dialect);
    // Unquoted values lose their blanks at the ends (the format's rule), so
    // dialects that quote only where they must get none.
    const Rows rows = NastyRows(c.quotesEveryValue);
    WriteHostFile(dir.File("rows.hex"), HexRows(rows));
    const std::string file = dir.File("theirs.csv");
    ASSERT_NO_FATAL_FAILURE(Python(kCsvWrite, dir.File("rows.hex") + " " + file + " cp1252 " + c.dialect));
    Row columns;
    Rows back = qlntest::ReadPlainText(file, {c.separator, c.quote, true}, &columns);
    EXPECT_EQ(columns, rows[0]);
    back.insert(back.begin(), columns);
    EXPECT_EQ(back, rows);
  }
}

// Reads a packet with xml.etree: "F <attrname> <fieldtype>" per field and
// "R name=value ..." per row, all as hex of UTF-8.
const char* const kXmlRead = R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
h = lambda s: s.encode('utf-8').hex() or '-'
with open(sys.argv[2], 'w') as o:
    for f in root.iter('FIELD'):
        o.write('F %s %s\n' % (h(f.get('attrname')), h(f.get('fieldtype'))))
    for r in root.iter('ROW'):
        o.write('R ' + ' '.join(h(k) + '=' + h(v) for k, v in r.attrib.items()) + '\n')
)";

std::string WideBytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

TEST_F(ToolTest, XmllintAcceptsOurPacketsAndPythonReadsTheirValues) {
  Need("xmllint");
  Need("python3");
  struct Column {
    std::string name;
    int32_t type;
    std::vector<std::string> values;  // Windows-1252, or UTF-16LE bytes for type 19
    std::vector<std::string> utf8;    // what a reader must get
  };
  const std::vector<Column> columns{
      {"First Name", 1, {"& < > \" '", "]]> <!-- -->", ""}, {"& < > \" '", "]]> <!-- -->", ""}},
      {"1st", 7, {"line\r\nbreak\ttab", "cr\ronly", "lf\nonly"}, {"line\r\nbreak\ttab", "cr\ronly", "lf\nonly"}},
      {"RowState", 18, {W("Grüße €"), "  blanks  ", "x"}, {"Grüße €", "  blanks  ", "x"}},
      {"xmlns", 1, {"ns", "", "y"}, {"ns", "", "y"}},
      {"a:b", 16, {"1", "-2", "3"}, {"1", "-2", "3"}},
      {W("Größe €"), 19, {WideBytes(u"Ω → 😀\r\n"), WideBytes(u"&amp;"), ""}, {"Ω → 😀\r\n", "&amp;", ""}},
      {"q\"<&>'", 3, {"3,25", "1", ""}, {"3.25", "1", ""}},
      {"_x0041_", 5, {"True", "False", ""}, {"TRUE", "FALSE", "FALSE"}},
  };
  const std::string file = dir.File("packet.xml");
  {
    QlnXmlTable::TXmlTable t;
    t.SetTableName(file);
    for (const Column& c : columns) t.AddColumn(c.name, c.type, 30);
    t.Writing = true;
    t.Open();
    for (size_t r = 0; r < 3; ++r) {
      t.Append();
      for (size_t i = 0; i < columns.size(); ++i) t.SetFieldString(static_cast<int32_t>(i), columns[i].values[r]);
      t.Post();
    }
    t.Close();
  }
  EXPECT_EQ(RunTool("xmllint --noout " + file, dir.File("lint.txt")), 0) << ReadHostFile(dir.File("lint.txt"));
  EXPECT_EQ(ReadHostFile(dir.File("lint.txt")), "");
  ASSERT_NO_FATAL_FAILURE(Python(kXmlRead, file + " " + dir.File("out.txt")));

  std::istringstream lines(ReadHostFile(dir.File("out.txt")));
  std::string line;
  size_t field = 0, row = 0;
  while (std::getline(lines, line)) {
    std::istringstream parts(line);
    std::string kind;
    parts >> kind;
    if (kind == "F") {
      ASSERT_LT(field, columns.size());
      std::string name, type;
      parts >> name >> type;
      EXPECT_EQ(QlnXmlTable::XmlNameToColumnName(rtl::Utf8ToAnsi(Unhex(name))), columns[field].name);
      ++field;
      continue;
    }
    ASSERT_EQ(kind, "R");
    ASSERT_LT(row, 3u);
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string pair;
    while (parts >> pair) {
      const size_t eq = pair.find('=');
      attributes.emplace_back(Unhex(pair.substr(0, eq)), Unhex(pair.substr(eq + 1)));
    }
    ASSERT_EQ(attributes.size(), columns.size() + 1);
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"RowState", "4"}));
    for (size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(QlnXmlTable::XmlNameToColumnName(rtl::Utf8ToAnsi(attributes[i + 1].first)), columns[i].name);
      EXPECT_EQ(attributes[i + 1].second, columns[i].utf8[row]) << columns[i].name << " row " << row;
    }
    ++row;
  }
  EXPECT_EQ(field, columns.size());
  EXPECT_EQ(row, 3u);

  // A packet whose export stopped at a refused value is a document too.
  {
    QlnXmlTable::TXmlTable t;
    t.SetTableName(dir.File("stopped.xml"));
    t.AddColumn("A", 1, 10);
    t.Writing = true;
    t.Open();
    t.Append();
    t.SetFieldString(0, "fine");
    t.Post();
    t.SetFieldString(0, "bell\x07");
    EXPECT_THROW(t.Post(), QlnExtTable::ETable);
    t.Close();
  }
  EXPECT_EQ(RunTool("xmllint --noout " + dir.File("stopped.xml"), dir.File("lint.txt")), 0)
      << ReadHostFile(dir.File("lint.txt"));
  EXPECT_NE(ReadHostFile(dir.File("stopped.xml")).find("A=\"fine\""), std::string::npos);

  // A packet without rows and one whose only column is a GUID are documents too.
  for (const int32_t type : {1, 21}) {
    QlnXmlTable::TXmlTable t;
    t.SetTableName(dir.File("small.xml"));
    t.AddColumn("A", type, 38);
    t.Writing = true;
    t.Open();
    t.Close();
    EXPECT_EQ(RunTool("xmllint --noout " + dir.File("small.xml"), dir.File("lint.txt")), 0)
        << ReadHostFile(dir.File("lint.txt"));
  }
}

}  // namespace
