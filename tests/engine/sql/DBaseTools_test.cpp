// dBase files against the tools people use for them: Debian's Python
// dbfread reads what we write, files that Python's dbf package writes (dBase
// III with a .dbt, FoxPro with an .fpt) read correctly with us, and dbview
// lists what we write. The tools run as real processes
// (scripts/install-deps.sh installs them); a test skips only when its tool
// is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "DBaseFiles.h"
#include "Hex.h"
#include "HostTools.h"
#include "TempDir.h"
#include "platform/CodePages.h"

namespace {

namespace dt = QlnDataFile;
using qlntest::DbfColumn;
using qlntest::DbfRow;
using qlntest::ReadDbf;
using qlntest::ReadHostFile;
using qlntest::WriteDbf;
using qlntest::WriteHostFile;

// Debian's Python, whose packages hold dbfread and dbf.
const char* const kPython = "/usr/bin/python3";

using qlntest::ParseHexRows;
using qlntest::RunTool;
using qlntest::Unhex;
using qlntest::W;

class DBaseToolTest : public testing::Test {
 protected:
  void NeedModule(const char* module) {
    if (RunTool(std::string(kPython) + " -c 'import " + module + "'", dir.File("err.txt")) != 0)
      GTEST_SKIP() << "Python's " << module << " is not installed (scripts/install-deps.sh installs it)";
  }
  void Python(const std::string& script, const std::string& args) {
    WriteHostFile(dir.File("script.py"), script);
    const int status = RunTool(std::string(kPython) + " " + dir.File("script.py") + " " + args, dir.File("err.txt"));
    ASSERT_EQ(status, 0) << ReadHostFile(dir.File("err.txt"));
  }
  qlntest::TempDir dir;
};

// Reads a .dbf with dbfread; writes the field list (name:type:length:decimals
// in hex) and then one line per record, each value as hex of its text
// in Windows-1252 ("-" for none): dates as dd.mm.yyyy, logicals as True or
// False, numbers with the field's decimals.
const char* const kDbfreadRead = R"(import sys, dbfread
path, out = sys.argv[1:3]
t = dbfread.DBF(path, encoding='cp1252', char_decode_errors='strict')
def text(f, v):
    if v is None: return '-'
    if isinstance(v, bool): s = 'True' if v else 'False'
    elif f.type == 'D': s = v.strftime('%d.%m.') + '%04d' % v.year
    elif f.type in 'NF': s = '%.*f' % (f.decimal_count, v)
    else: s = v
    return s.encode('cp1252').hex() or '-'
with open(out, 'w') as o:
    o.write(' '.join(('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count)).encode().hex()
                     for f in t.fields) + '\n')
    for r in t.records:
        o.write(' '.join(text(f, r[f.name]) for f in t.fields) + '\n')
)";

TEST_F(DBaseToolTest, DbfreadReadsWhatWeWrite) {
  NeedModule("dbfread");
  const std::vector<DbfColumn> columns = {{"Name", dt::ctString, 40, ""}, {"Count", dt::ctInteger, 0, ""},
                                          {"Price", dt::ctFloat, 2, ""},  {"Small", dt::ctSmallInt, 0, ""},
                                          {"Ok", dt::ctBoolean, 0, ""},   {"Day", dt::ctDate, 0, ""},
                                          {"Note", dt::ctMemo, 0, ""},    {W("Größe"), dt::ctChar, 0, ""}};
  const std::vector<DbfRow> rows = {
      {W("Grüße € Œuvre"), "-2147483648", "-1234567.89", "-32768", "True", "29.02.2024",
       std::string(510, 'm'), "x"},
      {"with \"quotes\", commas; and 'apostrophes'", "2147483647", "0.01", "32767", "False", "01.01.1900",
       "first line\r\nsecond line " + std::string(300, 'l') + "\r\n\r\nlast", "y"},
      {"", "", "", "", "", "", "", ""},
      {"x", "0", "0", "0", "True", "31.12.2099", std::string(512, 'z'), "z"},
  };
  WriteDbf(dir.File("out.dbf"), columns, rows);
  Python(kDbfreadRead, dir.File("out.dbf") + " " + dir.File("rows.txt"));
  std::vector<DbfRow> read = ParseHexRows(ReadHostFile(dir.File("rows.txt")));
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read[0], (DbfRow{"NAME:C:40:0", "COUNT:N:11:0", "PRICE:N:15:2", "SMALL:N:6:0", "OK:L:1:0", "DAY:D:8:0",
                             "NOTE:M:10:0", "GROESSE:C:1:0"}));
  read.erase(read.begin());
  std::vector<DbfRow> expected = rows;
  expected[3][2] = "0.00";
  EXPECT_EQ(read, expected);
}

// Writes a dBase III table with a .dbt and a FoxPro table with an .fpt
// through Python's dbf package, one record deleted in each.
const char* const kDbfWrite = R"(import sys, datetime, dbf
path, kind = sys.argv[1:3]
t = dbf.Table(path, 'NAME C(30); QTY N(5,0); BIG N(12,0); PRICE N(10,2); OK L; DAY D; NOTE M',
              dbf_type=kind, codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('Gr\u00fc\u00dfe \u20ac', 42, 123456789012, 3.25, True, datetime.date(2024, 2, 29),
          'x' * 600 + '\r\n' + 'long line ' * 40 + '\r\nend'))
t.append(('gone', 1, 1, 1.5, False, datetime.date(2000, 1, 1), 'deleted'))
t.append(('blank', None, None, None, None, None, None))
t.append(('neg', -9999, -12345678901, -0.5, False, datetime.date(1901, 12, 31), 'short\r\n'))
dbf.delete(t[1])
t.close()
)";

TEST_F(DBaseToolTest, FilesOfPythonsDbfPackageReadCorrectly) {
  NeedModule("dbf");
  const std::string memo = std::string(600, 'x') + "\r\n" + [] {
    std::string s;
    for (int k = 0; k < 40; ++k) s += "long line ";
    return s;
  }() + "\r\nend";
  for (const char* kind : {"db3", "fp"}) {
    SCOPED_TRACE(kind);
    const std::string path = dir.File(std::string("py_") + kind + ".dbf");
    Python(kDbfWrite, path + " " + kind);
    const std::vector<DbfRow> rows = ReadDbf(path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (DbfRow{W("Grüße €"), "42", "123456789012", "3.25", "True", "29.02.2024", memo}));
    EXPECT_EQ(rows[1][0], "blank");
    EXPECT_EQ(rows[1][1], "");
    EXPECT_EQ(rows[1][4], "") << "an unknown logical is neither true nor false";
    EXPECT_EQ(rows[1][5], "") << "a blank date is no date";
    EXPECT_EQ(rows[1][6], "");
    EXPECT_EQ(rows[2], (DbfRow{"neg", "-9999", "-12345678901", "-0.50", "False", "31.12.1901", "short\r\n"}));
  }
}

TEST_F(DBaseToolTest, DbviewListsWhatWeWrite) {
  if (std::system("command -v dbview >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dbview is not installed (scripts/install-deps.sh installs it)";
  WriteDbf(dir.File("view.dbf"),
           {{"Name", dt::ctString, 10, ""}, {"Qty", dt::ctInteger, 0, ""}, {"Ok", dt::ctBoolean, 0, ""},
            {"Day", dt::ctDate, 0, ""}, {"Note", dt::ctMemo, 0, ""}},
           {{"first", "12", "True", "01.02.2003", "memo one"}, {"second", "-7", "False", "", ""}});
  ASSERT_EQ(RunTool("dbview -b -t -d '|' " + dir.File("view.dbf") + " >" + dir.File("view.txt"), dir.File("err.txt")),
            0)
      << ReadHostFile(dir.File("err.txt"));
  EXPECT_EQ(ReadHostFile(dir.File("view.txt")),
            "first|12|T|20030201|1|\n"
            "second|-7|F|||\n");
  ASSERT_EQ(RunTool("dbview -i " + dir.File("view.dbf") + " >" + dir.File("info.txt"), dir.File("err.txt")), 0);
  const std::string info = ReadHostFile(dir.File("info.txt"));
  EXPECT_NE(info.find("Number of recs: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("File version  : 131"), std::string::npos) << info;
}

}  // namespace
