// The import engine: rows of delimited text, dBase files and engine tables
// applied to a table cursor's table in every batch mode, with the column
// map, conditions, progress, cancel, conversion failures and failed sources.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CursorTableFixture.h"
#include "DBaseFiles.h"
#include "IndexAgreement.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "sql/QlnDBase.h"
#include "sql/QlnExtQlnTable.h"
#include "sql/QlnImportExport.h"
#include "foundation/QlnInterfaceCodes.h"

namespace {

namespace dt = QlnDataFile;
namespace ie = QlnImportExport;
using qlntest::WriteHostFile;

// One record of the target as its texts: Id, Name, Qty, Note, Day.
using Record = std::vector<std::string>;
using Model = std::map<std::string, Record>;  // by Name

int32_t g_importCalls = 0;
int32_t g_stopAtCall = 0;
extern "C" int16_t StoppingProgress(int32_t, int32_t) {
  ++g_importCalls;
  return g_stopAtCall > 0 && g_importCalls == g_stopAtCall ? 1 : 0;
}

class Import : public qlntest::CursorTableTest {
 protected:
  void SetUp() override {
    CursorTableTest::SetUp();
    ASSERT_EQ(qlntest::MakeTable(*s, "items.dat",
                                 {{"Id", dt::ctAutoInc, 1, "Id"},
                                  {"Name", dt::ctString, 12},
                                  {"Qty", dt::ctInteger, 0},
                                  {"Note", dt::ctMemo, 0},
                                  {"Day", dt::ctDate, 0}}),
              0);
    OpenTable("items");
    ASSERT_EQ(Rel().CreateIndex("Name", "byname", false, nullptr), 0);
    for (const char* n : {"a", "b", "c"})
      ASSERT_EQ(qlntest::AppendTexts(Rel(), {"", n, std::to_string(n[0] - 'a' + 1), std::string("m") + n,
                                             "01.02.2003"}),
                0);
    OpenCursor();
    ASSERT_EQ(cursor->SetAccess("byname.ind", false), 0);
    g_importCalls = 0;
    g_stopAtCall = 0;
  }

  // The table's records by name, read from the files.
  Model Table() {
    Model m;
    QlnRelation::TQlnRelation& r = Rel();
    for (int32_t n = 1; n <= r.DataFile->RecCount; ++n) {
      EXPECT_EQ(r.DataFile->ReadRec(n), 0);
      Record rec;
      for (uint16_t c = 1; c <= 5; ++c) {
        std::string text;
        if (c == 4)
          r.ReadMemoString(nullptr, c, text, 1 << 20, false);
        else
          r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), c, text, 255);
        rec.push_back(text.substr(text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                                    : text.find_first_not_of(' ')));
      }
      EXPECT_EQ(m.count(rec[1]), 0u) << "two records named " << rec[1];
      m[rec[1]] = rec;
    }
    qlntest::ExpectIndexesAgreeWithRecords(r);
    // No record names a free or foreign block. (A rolled-back transaction
    // leaves the chains of the records it took back allocated: 1.)
    EXPECT_GE(r.CheckMemos(), 0);
    return m;
  }

  // A delimited text source.
  std::unique_ptr<QlnExtTable::TPlainTextTable> Text(const std::string& name, const std::string& content) {
    WriteHostFile(dir.File(name), content);
    auto t = std::make_unique<QlnExtTable::TPlainTextTable>();
    t->SetTableName(dir.File(name));
    return t;
  }

  // Runs a script with Debian's Python (which holds the dbf package); skips
  // the test when the module it needs is missing.
  void Python(const char* module, const std::string& script, const std::string& args) {
    const std::string err = dir.File("python.err");
    auto run = [&](const std::string& line) {
      const int status = std::system((line + " 2>" + err).c_str());
      return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (run(std::string("/usr/bin/python3 -c 'import ") + module + "'") != 0)
      GTEST_SKIP() << "Python's " << module << " is not installed (scripts/install-deps.sh installs it)";
    WriteHostFile(dir.File("script.py"), script);
    ASSERT_EQ(run("/usr/bin/python3 " + dir.File("script.py") + " " + args), 0) << qlntest::ReadHostFile(err);
  }

  int32_t Run(QlnExtTable::TExternalTable& source, ie::TQlnBatchMode mode, const std::vector<int16_t>& map,
              const std::u16string& condition = u"", bool transaction = false, std::string* pos = nullptr) {
    errors = -1;
    return ie::ImportTable(tableHdl, source, mode, map, condition, transaction, StoppingProgress, errors, pos);
  }

  int32_t errors = 0;
};

// The source of the mode cases: an existing key (b), two new ones (d, e)
// and a row whose quantity does not convert (c, existing).
const char* const kImportRows = "b,20,nb\nd,40,nd\nc,x9,nc\ne,50,ne\n";
const std::vector<int16_t> kMap{0, 1, 2, 3};  // Id not imported; Day left out

Record R(const char* id, const char* name, const char* qty, const char* note, const char* day) {
  return {id, name, qty, note, day};
}

TEST_F(Import, EachBatchModeAgainstAModelOfTheTable) {
  const Model before{{"a", R("1", "a", "1", "ma", "01.02.2003")},
                     {"b", R("2", "b", "2", "mb", "01.02.2003")},
                     {"c", R("3", "c", "3", "mc", "01.02.2003")}};
  struct Case {
    ie::TQlnBatchMode mode;
    int32_t applied;
    Model after;
  } cases[] = {
      // Appends keep the duplicate b (the index is not unique).
      {ie::tbmAppend, 3, {}},
      // b's imported columns change; its Id and its Day, not imported, stay.
      {ie::tbmUpdate,
       1,
       {{"a", before.at("a")}, {"b", R("2", "b", "20", "nb", "01.02.2003")}, {"c", before.at("c")}}},
      {ie::tbmAppendUpdate,
       3,
       {{"a", before.at("a")},
        {"b", R("2", "b", "20", "nb", "01.02.2003")},
        {"c", before.at("c")},
        {"d", R("4", "d", "40", "nd", "")},
        {"e", R("5", "e", "50", "ne", "")}}},
      // The table is emptied first; the counter goes on.
      {ie::tbmCopy,
       3,
       {{"b", R("4", "b", "20", "nb", "")}, {"d", R("5", "d", "40", "nd", "")}, {"e", R("6", "e", "50", "ne", "")}}},
      // The row of c does not convert: c is not deleted.
      {ie::tbmDelete, 1, {{"a", before.at("a")}, {"c", before.at("c")}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    ASSERT_EQ(Table(), before);
    auto src = Text("rows.txt", kImportRows);
    std::string pos = "untouched";
    EXPECT_EQ(Run(*src, k.mode, kMap, u"", false, &pos), k.applied);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(pos, "untouched") << "a successful import leaves the error position text alone";
    if (k.mode == ie::tbmAppend) {
      EXPECT_EQ(Rel().DataFile->RecCount, 6);
      ASSERT_EQ(Rel().DataFile->ReadRec(4), 0);
      EXPECT_EQ(qlntest::ColumnText(Rel(), 3), "20");
      EXPECT_EQ(qlntest::ColumnText(Rel(), 1), "4");
    } else {
      EXPECT_EQ(Table(), k.after);
    }
    EXPECT_EQ(Rel().CheckMemos(), 0) << "the chains of rows not applied and of replaced memos are freed";
    // Back to the three records for the next case.
    auto reset = Text("reset.txt", "a,1,ma,01.02.2003\nb,2,mb,01.02.2003\nc,3,mc,01.02.2003\n");
    ASSERT_EQ(Rel().ClearDat(), 0);
    ASSERT_EQ(Run(*reset, ie::tbmAppend, {0, 1, 2, 3, 4}), 3);
  }
}

TEST_F(Import, UpdatesChangeOnlyTheImportedColumnsAndKeepTheRecordId) {
  auto src = Text("rows.txt", "b,20,nb\n");
  EXPECT_EQ(Run(*src, ie::tbmUpdate, {0, 1, 2}), 1);  // Note not imported
  EXPECT_EQ(Table().at("b"), R("2", "b", "20", "mb", "01.02.2003"));
  // A memo replaced by an update frees the old one (the memo check passes)
  // and reads back whole.
  const std::string big(3000, 'z');
  auto memo = Text("memo.txt", "b,21," + big + "\n");
  EXPECT_EQ(Run(*memo, ie::tbmAppendUpdate, kMap, u"", true), 1);
  EXPECT_EQ(Table().at("b"), R("2", "b", "21", big.c_str(), "01.02.2003"));
}

// Without an index as the cursor's access nothing matches: updates and
// deletes change nothing, an append-update appends.
TEST_F(Import, WithoutACurrentIndexNothingMatches) {
  ASSERT_EQ(cursor->SetAccess("Nummer", false), 0);
  for (ie::TQlnBatchMode mode : {ie::tbmUpdate, ie::tbmDelete}) {
    auto src = Text("rows.txt", kImportRows);
    EXPECT_EQ(Run(*src, mode, kMap), 0);
    EXPECT_EQ(Rel().DataFile->RecCount, 3);
  }
  auto src = Text("rows.txt", "a,7,x\n");
  EXPECT_EQ(Run(*src, ie::tbmAppendUpdate, kMap), 1);
  EXPECT_EQ(Rel().DataFile->RecCount, 4);
}

TEST_F(Import, TheColumnMapAndTheCondition) {
  // Id mapped: auto-increment columns never take imported values; a map
  // entry beyond the source's columns and a negative one leave their column
  // at its default; columns beyond the map too.
  auto src = Text("rows.txt", "99,f,60\n98,g,70\n");
  EXPECT_EQ(Run(*src, ie::tbmAppend, {1, 2, 3, 9, -1}), 2);
  Model m = Table();
  EXPECT_EQ(m.at("f"), R("4", "f", "60", "", ""));
  EXPECT_EQ(m.at("g"), R("5", "g", "70", "", ""));
  // The map may also reorder and repeat source columns.
  auto swapped = Text("swapped.txt", "80,h,long note\n");
  EXPECT_EQ(Run(*swapped, ie::tbmAppend, {0, 2, 1, 3, 0}), 1);
  EXPECT_EQ(Table().at("h"), R("6", "h", "80", "long note", ""));

  // The condition sees the new record.
  auto some = Text("some.txt", "i,5\nj,500\nk,50\n");
  EXPECT_EQ(Run(*some, ie::tbmAppend, {0, 1, 2}, u"Qty > 10"), 2);
  m = Table();
  EXPECT_EQ(m.count("i"), 0u);
  EXPECT_EQ(m.count("j"), 1u);
  EXPECT_EQ(m.count("k"), 1u);
  // A condition that does not compile fails before anything is read.
  auto again = Text("again.txt", "l,1\n");
  EXPECT_EQ(Run(*again, ie::tbmAppend, {0, 1, 2}, u"Qty >"), QlnCode::ImportFailed);
  EXPECT_NE(s->Services->LastError, 0);
  EXPECT_EQ(Table().count("l"), 0u);
}

TEST_F(Import, ProgressIsCalledPerRowAndCancels) {
  auto src = Text("rows.txt", "d,4\ne,5\nf,6\ng,7\n");
  EXPECT_EQ(Run(*src, ie::tbmAppend, {0, 1, 2}), 4);
  EXPECT_EQ(g_importCalls, 6) << "(0, size), one call per row, (100, 100)";

  // Cancelled at the second row: the rows applied so far stay and count.
  g_importCalls = 0;
  g_stopAtCall = 3;
  auto more = Text("more.txt", "h,8\ni,9\nj,10\n");
  EXPECT_EQ(Run(*more, ie::tbmAppend, {0, 1, 2}), 2);
  EXPECT_EQ(s->Services->LastError, -114);
  EXPECT_EQ(Rel().DataFile->RecCount, 9);
  EXPECT_FALSE(s->BreakRequested);

  // With a transaction the cancelled import is undone.
  g_importCalls = 0;
  auto undone = Text("undone.txt", "k,8\nl,9\nm,10\n");
  EXPECT_EQ(Run(*undone, ie::tbmAppend, {0, 1, 2}, u"", true), 2);
  EXPECT_EQ(s->Services->LastError, -114);
  EXPECT_EQ(Rel().DataFile->RecCount, 9);
  EXPECT_EQ(Table().count("k"), 0u);
}

// A source that fails in the middle: the result is negative, the error
// position text holds the rows applied and the last value read (cut); a
// transaction undoes the rows; a copy never leaves the table emptied.
TEST_F(Import, AFailingSourceAnswersNegativeAndUndoesWhatItShould) {
  const std::string longNote(100, 'q');
  const std::string content = "d,4,x\ne,5," + longNote + "\n\"f,6,y\n";  // the quote never closes
  for (bool transaction : {true, false}) {
    SCOPED_TRACE(transaction);
    auto src = Text("bad.txt", content);
    std::string pos;
    EXPECT_EQ(Run(*src, ie::tbmAppend, kMap, u"", transaction, &pos), QlnCode::ImportFailed);
    EXPECT_EQ(s->Services->LastError, -2);
    EXPECT_EQ(pos, "Erfolgreich importiert: 2, Feld: " + longNote.substr(0, ie::MaxErrorValueLength));
    EXPECT_EQ(Table().size(), transaction ? 3u : 5u);
  }
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction);
    auto src = Text("bad.txt", content);
    const Model before = Table();
    EXPECT_EQ(Run(*src, ie::tbmCopy, kMap, u"", transaction), QlnCode::ImportFailed);
    EXPECT_EQ(Table(), before);
  }
  // A source that cannot be opened.
  QlnExtTable::TPlainTextTable missing;
  missing.SetTableName(dir.File("missing.txt"));
  std::string pos;
  EXPECT_EQ(Run(missing, ie::tbmCopy, kMap, u"", false, &pos), QlnCode::ImportFailed);
  EXPECT_EQ(s->Services->LastError, -2);
  EXPECT_EQ(pos, "Erfolgreich importiert: 0, Feld: ");
  EXPECT_EQ(Table().size(), 5u);

  // A mode that is none.
  EXPECT_EQ(ie::ImportTable(tableHdl, missing, static_cast<ie::TQlnBatchMode>(5), kMap, u"", false, nullptr, errors),
            QlnCode::ImportFailed);
  EXPECT_EQ(s->Services->LastError, -36);
  // Handles: invalid, and a cursor whose table cannot be changed.
  EXPECT_EQ(ie::ImportTable(0, missing, ie::tbmAppend, kMap, u"", false, nullptr, errors), QlnCode::InvalidTableHdl);
  EXPECT_EQ(ie::ImportTable(255, missing, ie::tbmAppend, kMap, u"", false, nullptr, errors),
            QlnCode::InvalidTableHdl);
  ASSERT_EQ(qlntest::MakeTable(*s, "ro.dat", {{"Name"}}), 0);
  const int16_t ro = s->OpenRelation("ro", "", 0, 0x08, false, true);
  ASSERT_GT(ro, 0);
  QlnBrowser::TQlnBrowser roCursor(0, s, QlnRelation::TRelationList::GetRltnIdx(ro));
  const int16_t roHdl = roCursor.RegisterHandle();
  ASSERT_EQ(roCursor.CalcColumns("", "", {roCursor.RltnIdx}), 0);
  ASSERT_EQ(roCursor.Open(), 0);
  auto src = Text("one.txt", "x\n");
  EXPECT_EQ(ie::ImportTable(roHdl, *src, ie::tbmAppend, {1}, u"", false, nullptr, errors), QlnCode::ReadOnly);
  EXPECT_EQ(s->Services->LastError, -34);
}

// A unique index refuses a duplicate: the import stops there with a
// negative result and the record's engine error.
TEST_F(Import, ARefusedRecordFailsTheImport) {
  ASSERT_EQ(Rel().CreateIndex("Qty", "byqty", true, nullptr), 0);
  auto src = Text("dup.txt", "d,4\ne,2\nf,6\n");
  std::string pos;
  EXPECT_EQ(Run(*src, ie::tbmAppend, {0, 1, 2}, u"", false, &pos), QlnCode::ImportFailed);
  EXPECT_EQ(s->Services->LastError, -30);
  EXPECT_EQ(pos, "Erfolgreich importiert: 1, Feld: 2");
  EXPECT_EQ(Table().size(), 4u);
}

// Engine tables as the source: memos whole, every record in order.
TEST_F(Import, EngineTablesAreASource) {
  ASSERT_EQ(qlntest::MakeTable(*s, "src.dat", {{"Name"}, {"Qty", dt::ctInteger, 0}, {"Note", dt::ctMemo, 0}}), 0);
  const int16_t src = s->OpenRelation("src", "", 0, 0x0F, false, true);
  ASSERT_GT(src, 0);
  QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(src);
  const std::string memo(5000, 'w');
  ASSERT_EQ(qlntest::AppendTexts(r, {"b", "22", memo}), 0);
  ASSERT_EQ(qlntest::AppendTexts(r, {"z", "26", "short"}), 0);
  ASSERT_EQ(s->CloseRelation(QlnRelation::TRelationList::GetRltnIdx(src), QlnSession::rfmNone), 0);
  QlnExtQlnTable::TExtQlnTable source(handle);
  source.SetTableName(dir.File("src.dat"));
  EXPECT_EQ(Run(source, ie::tbmAppendUpdate, kMap), 2);
  EXPECT_EQ(errors, 0);
  const Model m = Table();
  EXPECT_EQ(m.at("b"), R("2", "b", "22", memo.c_str(), "01.02.2003"));
  EXPECT_EQ(m.at("z"), R("4", "z", "26", "short", ""));
}

// dBase files of Python's dbf package, dBase III with a .dbt and FoxPro
// with an .fpt: deleted records are skipped, blank dates are empty dates,
// logicals Y y T t are true, F false, ? and blank unknown (null). The
// logical bytes are set by hand after the package wrote the file.
const char* const kImportDbfWrite = R"(import sys, datetime, dbf
path, kind = sys.argv[1:3]
t = dbf.Table(path, 'NAME C(12); QTY N(6,0); OK L; DAY D; NOTE M', dbf_type=kind, codepage='cp1252')
t.open(dbf.READ_WRITE)
rows = [('r0', 1, 'Y', datetime.date(2024, 2, 29), 'memo zero\r\n' + 'x' * 700),
        ('gone', 2, 'T', datetime.date(2000, 1, 1), 'deleted'),
        ('r2', 3, 'y', None, None), ('r3', 4, 't', None, ''), ('r4', 5, '?', None, None),
        ('r5', 6, ' ', None, None), ('r6', -7, 'F', datetime.date(1901, 12, 31), 'six'), ('r7', 8, 'T', None, None)]
for name, qty, ok, day, note in rows:
    t.append((name, qty, True, day, note))
dbf.delete(t[1])
t.close()
data = bytearray(open(path, 'rb').read())
header, length = int.from_bytes(data[8:10], 'little'), int.from_bytes(data[10:12], 'little')
offset, at = 1, 32
while data[at] != 0x0D:
    if chr(data[at + 11]) == 'L':
        break
    offset += data[at + 16]
    at += 32
for k, row in enumerate(rows):
    data[header + k * length + offset] = ord(row[2])
open(path, 'wb').write(bytes(data))
)";

TEST_F(Import, DBaseFilesOfPythonsDbfPackage) {
  ASSERT_EQ(qlntest::MakeTable(*s, "dbf.dat",
                               {{"Name", dt::ctString, 12},
                                {"Qty", dt::ctInteger, 0},
                                {"Ok", dt::ctBoolean, 0, "", dt::cfNullable},
                                {"Day", dt::ctDate, 0},
                                {"Note", dt::ctMemo, 0}}),
            0);
  cursor.reset();
  OpenTable("dbf");
  OpenCursor();
  const std::string firstMemo = "memo zero\r\n" + std::string(700, 'x');
  for (const char* kind : {"db3", "fp"}) {
    SCOPED_TRACE(kind);
    const std::string path = dir.File(std::string("py_") + kind + ".dbf");
    Python("dbf", kImportDbfWrite, path + " " + kind);
    QlnDBase::TDBaseTable source;
    source.SetTableName(path);
    EXPECT_EQ(Run(source, ie::tbmCopy, {1, 2, 3, 4, 5}), 7);
    EXPECT_EQ(errors, 0);
    QlnRelation::TQlnRelation& r = Rel();
    ASSERT_EQ(r.DataFile->RecCount, 7);
    std::vector<Record> got;
    for (int32_t n = 1; n <= 7; ++n) {
      ASSERT_EQ(r.DataFile->ReadRec(n), 0);
      Record rec;
      for (uint16_t c = 1; c <= 4; ++c) rec.push_back(qlntest::ColumnText(r, c));
      std::string memo;
      ASSERT_EQ(r.ReadMemoString(nullptr, 5, memo, 1 << 20, false), 0);
      rec.push_back(memo);
      rec[1].erase(0, rec[1].find_first_not_of(' '));
      got.push_back(rec);
    }
    const std::vector<Record> expected{
        {"r0", "1", "Ja", "29.02.2024", firstMemo}, {"r2", "3", "Ja", "", ""},
        {"r3", "4", "Ja", "", ""},                  {"r4", "5", "", "", ""},
        {"r5", "6", "", "", ""},                    {"r6", "-7", "Nein", "31.12.1901", "six"},
        {"r7", "8", "Ja", "", ""}};
    EXPECT_EQ(got, expected);
    for (int32_t n : {4, 5}) {
      uint8_t value[8] = {};
      int32_t notNull = 1;
      ASSERT_EQ(r.DataFile->ReadRec(n), 0);
      EXPECT_TRUE(r.GetRecordField(nullptr, 3, notNull, sizeof value, value, QlnRelation::gfInteger));
      EXPECT_EQ(notNull, 0) << "an unknown logical imports as null: record " << n;
    }
  }
}

// Delimited text that Python's csv module writes: quoted separators, quote
// characters and line ends inside values, empty values.
const char* const kImportCsvWrite = R"(import csv, sys
with open(sys.argv[1], 'w', newline='', encoding='cp1252') as f:
    w = csv.writer(f, lineterminator='\r\n')
    w.writerow(['Name', 'Qty', 'Note'])
    w.writerow(['p,1', '10', 'say "hi"'])
    w.writerow(['p2', '', 'two\r\nlines'])
    w.writerow(['p\u00e43', '-30', ''])
)";

TEST_F(Import, DelimitedTextOfPythonsCsvModule) {
  Python("csv", kImportCsvWrite, dir.File("py.csv"));
  QlnExtTable::TPlainTextTable source;
  source.SetTableName(dir.File("py.csv"));
  source.Header = true;
  EXPECT_EQ(Run(source, ie::tbmAppend, {0, 1, 2, 3}), 3);
  EXPECT_EQ(errors, 0);
  const Model m = Table();
  EXPECT_EQ(m.at("p,1"), R("4", "p,1", "10", "say \"hi\"", ""));
  EXPECT_EQ(m.at("p2"), R("5", "p2", "0", "two\r\nlines", "")) << "a blank number is 0 in a column without null";
  const std::string umlaut = "p\xe4" "3";
  EXPECT_EQ(m.at(umlaut), R("6", umlaut.c_str(), "-30", "", ""));
}

// Wide memos take the stored UTF-16 of a wide source column whole, and any
// other text as Windows-1252; wide strings take text as Windows-1252.
TEST_F(Import, WideColumnsFromWideSourcesAndFromText) {
  ASSERT_EQ(qlntest::MakeTable(*s, "wsrc.dat", {{"Name", dt::ctString, 12}, {"Body", dt::ctWideMemo, 0}}), 0);
  const int16_t src = s->OpenRelation("wsrc", "", 0, 0x0F, false, true);
  ASSERT_GT(src, 0);
  QlnRelation::TQlnRelation& w = *QlnRelation::DF->GetRelation(src);
  const std::u16string greek = u"\u03b1\u03b2\u03b3 \u20ac x";
  ASSERT_EQ(w.WaitWrite(), 0);
  w.DataFile->NewDat();
  ASSERT_EQ(w.DataFile->SetAsString(w.DataFile->RecBuffer.data(), 1, "g"), 0);
  ASSERT_EQ(w.WriteBlobDataWide(nullptr, 2, greek), 0);
  ASSERT_EQ(w.AppendRec(true, 0), 0);
  ASSERT_EQ(w.EndWrite(), 0);
  ASSERT_EQ(s->CloseRelation(QlnRelation::TRelationList::GetRltnIdx(src), QlnSession::rfmNone), 0);

  ASSERT_EQ(qlntest::MakeTable(*s, "wide.dat",
                               {{"Name", dt::ctString, 12}, {"Title", dt::ctWideString, 20}, {"Body", dt::ctWideMemo, 0}}),
            0);
  cursor.reset();
  OpenTable("wide");
  OpenCursor();
  QlnExtQlnTable::TExtQlnTable wide(handle);
  wide.SetTableName(dir.File("wsrc.dat"));
  EXPECT_EQ(Run(wide, ie::tbmAppend, {1, 0, 2}), 1);
  auto text = Text("wide.txt", "t,\xe9t\xe9,caf\xe9\n");
  EXPECT_EQ(Run(*text, ie::tbmAppend, {1, 2, 3}), 1);

  QlnRelation::TQlnRelation& r = Rel();
  ASSERT_EQ(r.DataFile->RecCount, 2);
  const std::u16string bodies[] = {greek, u"caf\u00e9"};
  const std::u16string titles[] = {u"", u"\u00e9t\u00e9"};
  for (int32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(r.DataFile->ReadRec(n), 0);
    std::string bytes;
    ASSERT_EQ(r.ReadBlobData(nullptr, 3, bytes), 0);
    EXPECT_EQ(QlnExtTable::WideValueText(bytes), bodies[n - 1]);
    std::u16string title;
    r.DataFile->GetAsStringW(r.DataFile->RecBuffer.data(), 2, title);
    EXPECT_EQ(title, titles[n - 1]);
  }
}

}  // namespace
