// The batch move on both database kinds: files of every format written and
// read back by the tools people use (Python's csv, xml.etree, dbfread and
// dbf, xmllint), files those tools wrote imported, dataset moves in every
// mode, column maps, progress, failures part-way and the running batch
// move.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "HostTools.h"
#include "PlainTextRows.h"
#include "QlnBatchMove.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "QlnQuery.h"
#include "platform/data/PropertyStreams.h"

namespace {

using dstest::DataSetTest;
using dstest::Message;
using QlnBatchMove::BatchMoveProgress;
using QlnBatchMove::RunningBatchMove;
using QlnBatchMove::TBatchMoveDirection;
using QlnBatchMove::TQlnBatchMove;
using QlnDataSet::TQlnBatchMode;
using QlnDataSet::TQlnTable;
using QlnDataSet::TQlnTableFormat;
using qlntest::CField;
using qlntest::ParseHexRows;
using qlntest::ReadHostFile;
using qlntest::RunTool;
using qlntest::WriteHostFile;

class BatchMoveTest : public DataSetTest {
 protected:
  // Runs a Python script with arguments; fails the test with its error
  // output when it does not end with status 0.
  void Python(const std::string& script, const std::string& args) {
    WriteHostFile(dir_.File("script.py"), script);
    const int status = RunTool("/usr/bin/python3 " + dir_.File("script.py") + " " + args, dir_.File("err.txt"));
    ASSERT_EQ(status, 0) << ReadHostFile(dir_.File("err.txt"));
  }
  bool HasModule(const char* module) {
    return RunTool(std::string("/usr/bin/python3 -c 'import ") + module + "'", dir_.File("err.txt")) == 0;
  }
  // An open table component.
  std::unique_ptr<TQlnTable> Open(const std::string& name) {
    auto table = Table(name);
    table->Open();
    return table;
  }
  // The Id and Name values of a table in record order, "Id:Name" each.
  std::vector<std::string> Rows(const std::string& name) {
    auto table = Open(name);
    std::vector<std::string> rows;
    for (table->First(); !table->Eof(); table->Next())
      rows.push_back(table->FieldByName("Id")->AsString() + ":" + table->FieldByName("Name")->AsString());
    return rows;
  }
  // A batch move of source's records into target.
  static std::unique_ptr<TQlnBatchMove> DataSetMove(TQlnTable& target, data::TDataSet& source) {
    auto move = std::make_unique<TQlnBatchMove>(nullptr);
    move->SetQlnDataSet(&target);
    move->SetDataSet(&source);
    return move;
  }
  // A batch move named BM of the table side and a file.
  std::unique_ptr<TQlnBatchMove> FileMove(TQlnTable& table, const std::string& file, TQlnTableFormat type,
                                          TBatchMoveDirection direction) {
    auto move = std::make_unique<TQlnBatchMove>(nullptr);
    move->SetName("BM");
    move->SetQlnDataSet(&table);
    move->SetFileName(file);
    move->SetFileType(type);
    move->SetDirection(direction);
    move->SetSeparator(',');
    move->SetQuote('"');
    move->SetColumnNames(true);
    return move;
  }
};

// Reads a delimited file with csv.reader; each row as hex values.
const char* const kCsvRead = R"(import csv, sys
path, out = sys.argv[1:3]
with open(path, newline='', encoding='cp1252') as f, open(out, 'w') as o:
    for row in csv.reader(f, delimiter=',', quotechar='"', strict=True):
        o.write(' '.join(v.encode('cp1252').hex() or '-' for v in row) + '\n')
)";

// Reads a .dbf with dbfread: one line per record, its values as hex.
const char* const kDbfRead = R"(import sys, dbfread
path, out = sys.argv[1:3]
with open(out, 'w') as o:
    for r in dbfread.DBF(path, encoding='cp1252', char_decode_errors='strict'):
        o.write(' '.join(str(v).encode('cp1252').hex() or '-' for v in r.values()) + '\n')
)";

// Reads the rows of an XML data packet with xml.etree: the attributes of
// every ROW element, in the order of the FIELD elements.
const char* const kXmlRead = R"(import sys, xml.etree.ElementTree as ET
path, out = sys.argv[1:3]
root = ET.parse(path).getroot()
names = [f.get('attrname') for f in root.iter('FIELD')]
with open(out, 'w') as o:
    for row in root.iter('ROW'):
        o.write(' '.join((row.get(n) or '').encode('cp1252').hex() or '-' for n in names) + '\n')
)";

using TextTable = std::vector<std::vector<std::string>>;

TEST_P(BatchMoveTest, ExportsEveryFormatForTheToolsPeopleUse) {
  CreateNumbers("numbers.dat", 5);
  auto table = Open("numbers.dat");
  const TextTable filtered = {{"4", "n4"}, {"5", "n5"}};

  struct Case {
    TQlnTableFormat type;
    const char* file;
    const char* script;
    const char* module;
  };
  for (const Case& c : {Case{TQlnTableFormat::tffSDF, "out.csv", kCsvRead, "csv"},
                        Case{TQlnTableFormat::tffDBase, "out.dbf", kDbfRead, "dbfread"},
                        Case{TQlnTableFormat::tffMyBase, "out.xml", kXmlRead, "xml"}}) {
    SCOPED_TRACE(c.file);
    auto move = FileMove(*table, dir_.File(c.file), c.type, TBatchMoveDirection::bmdExport);
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 5);
    // A filter of the datasets' language; its value goes in as a literal.
    move->SetFilter("Id > 3 and Name <> 'x'' or 1=1'");
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 2);
    if (!HasModule(c.module)) {
      std::printf("Python's %s is not installed; the file is not read back\n", c.module);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(Python(c.script, dir_.File(c.file) + " " + dir_.File("rows.txt")));
    TextTable rows = ParseHexRows(ReadHostFile(dir_.File("rows.txt")));
    if (c.type == TQlnTableFormat::tffSDF) {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows[0], (std::vector<std::string>{"Id", "Name"}));
      rows.erase(rows.begin());
    }
    EXPECT_EQ(rows, filtered);
    if (c.type == TQlnTableFormat::tffMyBase && qlntest::ToolPresent("xmllint")) {
      EXPECT_EQ(RunTool("xmllint --noout " + dir_.File(c.file), dir_.File("err.txt")), 0)
          << ReadHostFile(dir_.File("err.txt"));
    }
  }

  // An engine table inside the database.
  auto move = FileMove(*table, "copy.dat", TQlnTableFormat::tffQln, TBatchMoveDirection::bmdExport);
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 5);
  EXPECT_EQ(Rows("copy.dat"), (std::vector<std::string>{"1:n1", "2:n2", "3:n3", "4:n4", "5:n5"}));
  table->Close();
  EXPECT_EQ(Message([&] { move->Execute(); }), "Quillon data set T1 is not open.");
}

// An export writes the text of each field without a block from the heap:
// what it takes from the heap does not grow with its rows, for a column of
// every type that goes into a delimited file, texts longer than a short
// string's own room included.
TEST_P(BatchMoveTest, AnExportTakesNoHeapBlockPerRow) {
  // More rows than a cursor reads ahead at most, so that its buffers are
  // grown in both exports.
  constexpr int kRows = 600;
  const std::vector<TQlnFieldSpec> columns = {
      CField("Id", QLN_FT_INTEGER, 0),      CField("Name", QLN_FT_STRING, 60), CField("Small", QLN_FT_SMALLINT, 0),
      CField("Big", QLN_FT_INT64, 0),       CField("Active", QLN_FT_BOOLEAN, 0), CField("Born", QLN_FT_DATE, 0),
      CField("At", QLN_FT_TIME, 0),         CField("Stamp", QLN_FT_DATETIME, 0), CField("Score", QLN_FT_FLOAT, 0),
      CField("Color", QLN_FT_ENUM, 0, "red,green,blue"), CField("Wide", QLN_FT_WIDESTRING, 60),
      CField("Letter", QLN_FT_CHAR, 0)};
  const char* const names[] = {"Id", "Name", "Small", "Big", "Active", "Born", "At", "Stamp", "Score", "Color",
                               "Wide", "Letter"};
  const auto fill = [&](const std::string& table, int rows) {
    Create(table, columns);
    const int16_t cursor = Cursor(table);
    for (int id = 1; id <= rows; ++id) {
      const std::string n = std::to_string(id);
      const std::string values[] = {n, "a name longer than any short string " + n, n, n + "000000000",
                                    id % 2 ? "True" : "False", "12.03.2000", "08:30", "12.03.2000_10:00:00",
                                    n + ".25", "green", "a wide text longer than a short one " + n, "x"};
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      for (size_t c = 0; c < std::size(names); ++c)
        ASSERT_EQ(QlnTableSetStr(cursor, names[c], values[c].c_str()), 0) << names[c];
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  };
  fill("few.dat", kRows);
  fill("many.dat", 2 * kRows);
  const auto taken = [&](const std::string& name) {
    auto table = Open(name);
    auto move = FileMove(*table, dir_.File(name + ".csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdExport);
    qlntest::allocations::Start();
    move->Execute();
    const long count = qlntest::allocations::Stop();
    EXPECT_EQ(move->MovedCount(), name == "few.dat" ? kRows : 2 * kRows);
    return count;
  };
  const long few = taken("few.dat");
  const long many = taken("many.dat");
  // At most a block for each page of the table's file that a container
  // loads.
  EXPECT_LT(many - few, kRows / 8) << few << " blocks for " << kRows << " rows, " << many << " for twice as many";
}

TEST_P(BatchMoveTest, ImportsFilesTheToolsWroteAndRoundTrips) {
  CreateNumbers("numbers.dat", 2);
  auto table = Open("numbers.dat");

  // Python's csv writes, with a header, quotes and a comma in a value;
  // the file's columns are the other way round, mapped by number.
  WriteHostFile(dir_.File("rows.hex"), "4e616d65 4964\n" + qlntest::ToHex("seven, \"7\"", 10) + " 37\n6569676874 38\n");
  ASSERT_NO_FATAL_FAILURE(Python(R"(import csv, sys
src, path = sys.argv[1:3]
rows = [[bytes.fromhex(v).decode('cp1252') for v in line.split(' ')] for line in open(src).read().splitlines()]
with open(path, 'w', newline='', encoding='cp1252') as f:
    csv.writer(f, dialect='excel').writerows(rows)
)",
                                 dir_.File("rows.hex") + " " + dir_.File("in.csv")));
  auto move = FileMove(*table, dir_.File("in.csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdImport);
  // Names as typed lose the blanks and control characters around them (a
  // line end pasted along with a mapping too).
  move->Mappings().Add("Id = $2\r");
  move->Mappings().Add("\t Name=$1 ");
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  EXPECT_EQ(move->ErrorCount(), 0);
  EXPECT_EQ(table->RecordCount(), 4) << "the open table is refreshed";
  EXPECT_EQ(Rows("numbers.dat"), (std::vector<std::string>{"1:n1", "2:n2", "7:seven, \"7\"", "8:eight"}));

  // A value that does not convert is counted and left out.
  WriteHostFile(dir_.File("bad.csv"), "Id,Name\r\n9,nine\r\nten,ten\r\n");
  move->SetFileName(dir_.File("bad.csv"));
  move->Mappings().Clear();
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 1);
  EXPECT_EQ(move->ErrorCount(), 1);

  // Round trips through dBase and an engine table, replacing the records.
  for (const auto& [type, file] : {std::pair{TQlnTableFormat::tffDBase, dir_.File("round.dbf")},
                                   std::pair{TQlnTableFormat::tffQln, std::string("round.dat")}}) {
    SCOPED_TRACE(file);
    auto out = FileMove(*table, file, type, TBatchMoveDirection::bmdExport);
    out->Execute();
    EXPECT_EQ(out->MovedCount(), 5);
    auto in = FileMove(*table, file, type, TBatchMoveDirection::bmdImport);
    in->SetMode(TQlnBatchMode::tbmCopy);
    in->Execute();
    EXPECT_EQ(in->MovedCount(), 5);
    EXPECT_EQ(Rows("numbers.dat"), (std::vector<std::string>{"1:n1", "2:n2", "7:seven, \"7\"", "8:eight", "9:nine"}));
  }

  // A dBase file that Python's dbf package wrote.
  if (!HasModule("dbf")) GTEST_SKIP() << "Python's dbf is not installed (scripts/install-deps.sh installs it)";
  ASSERT_NO_FATAL_FAILURE(Python(R"(import sys, dbf
t = dbf.Table(sys.argv[1], 'ID N(5,0); NAME C(30)', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append((11, 'eleven'))
t.append((12, 'twelve'))
t.close()
)",
                                 dir_.File("theirs.dbf")));
  auto dbase = FileMove(*table, dir_.File("theirs.dbf"), TQlnTableFormat::tffDBase, TBatchMoveDirection::bmdImport);
  dbase->Execute();
  EXPECT_EQ(dbase->MovedCount(), 2);
  EXPECT_EQ(Rows("numbers.dat").back(), "12:twelve");
}

TEST_P(BatchMoveTest, ColumnMapsAndTheirErrors) {
  Create("auto.dat", {CField("A", QLN_FT_STRING, 10), CField("Nr", QLN_FT_AUTOINC, 0, "$Nr"),
                      CField("C", QLN_FT_STRING, 10)});
  auto table = Open("auto.dat");
  auto move = FileMove(*table, dir_.File("in.csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdImport);
  EXPECT_EQ(move->ImportColumnMap(), (std::vector<int16_t>{1, 0, 3}));
  move->Mappings().Add("c=$1");
  EXPECT_EQ(move->ImportColumnMap(), (std::vector<int16_t>{0, 0, 1})) << "names compare without case";

  struct Case {
    const char* line;
    const char* message;
  };
  for (const Case& c : {Case{"A", "Wrong target column name ''"},
                        Case{"Missing=$1", "Wrong target column name 'Missing'"},
                        Case{"A=C", "Wrong source column name 'C'"}, Case{"A=$0", "Wrong source column name '$0'"},
                        Case{"A=$1x", "Wrong source column name '$1x'"},
                        Case{"A=$99999", "Wrong source column name '$99999'"},
                        Case{"Nr=$1", "Must not import into AutoInc field \"Nr\""}}) {
    move->Mappings().Clear();
    move->Mappings().Add(c.line);
    EXPECT_EQ(Message([&] { move->Execute(); }), c.message) << c.line;
  }
  WriteHostFile(dir_.File("in.xml"), "<x/>");
  move->Mappings().Clear();
  move->SetFileType(TQlnTableFormat::tffMyBase);
  move->SetFileName(dir_.File("in.xml"));
  EXPECT_EQ(Message([&] { move->Execute(); }), "Cannot import from this table format.");
  EXPECT_EQ(table->RecordCount(), 0);
}

TEST_P(BatchMoveTest, RefusesWhatItCannotRun) {
  CreateNumbers("numbers.dat", 3);
  TQlnBatchMove move(nullptr);
  move.SetName("BM");
  EXPECT_EQ(Message([&] { move.Execute(); }), "No table defined for batch move BM.");
  TQlnTable lonely(nullptr);
  lonely.SetName("Lonely");
  move.SetQlnDataSet(&lonely);
  EXPECT_EQ(Message([&] { move.Execute(); }), "Quillon data set Lonely must be open or have database set.");
  auto table = Open("numbers.dat");
  move.SetQlnDataSet(table.get());
  EXPECT_EQ(Message([&] { move.Execute(); }), "BM: Either FileName or DataSet must be set for batch move.");
  EXPECT_EQ(move.GetDatabase(), db_.get());
  EXPECT_EQ(move.GetQlnTable(), table.get());

  // A dataset that goes away is forgotten.
  {
    auto other = Table("numbers.dat");
    move.SetDataSet(other.get());
  }
  EXPECT_EQ(move.DataSet(), nullptr);

  // An engine table file stays inside the database; nothing is written.
  move.SetDirection(TBatchMoveDirection::bmdExport);
  move.SetFileType(TQlnTableFormat::tffQln);
  for (const std::string& name : std::vector<std::string>{"../out.dat", "sub/../../out.dat", dir_.File("out.dat"), "C:out.dat"}) {
    move.SetFileName(name);
    EXPECT_EQ(Message([&] { move.Execute(); }), "Table name \"" + name + "\" leads out of the database.");
    move.SetDirection(TBatchMoveDirection::bmdImport);
    EXPECT_EQ(Message([&] { move.Execute(); }), "Table name \"" + name + "\" leads out of the database.");
    move.SetDirection(TBatchMoveDirection::bmdExport);
  }
  // Nor does a table go into itself.
  for (const auto direction : {TBatchMoveDirection::bmdExport, TBatchMoveDirection::bmdImport}) {
    move.SetDirection(direction);
    move.SetFileName("numbers.dat");
    EXPECT_NE(Message([&] { move.Execute(); }), "(nothing raised)");
  }
  EXPECT_EQ(Rows("numbers.dat"), (std::vector<std::string>{"1:n1", "2:n2", "3:n3"}));
  move.SetDirection(TBatchMoveDirection::bmdExport);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.dat")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("data/out.dat")));
  EXPECT_FALSE(table->ControlsDisabled());
  EXPECT_EQ(RunningBatchMove(), nullptr);

  // A query's result is no table the dBase export takes.
  move.SetFileType(TQlnTableFormat::tffDBase);
  move.SetFileName(dir_.File("q.dbf"));
  auto query = DataSet("numbers.dat");
  query->SetName("Q");
  move.SetQlnDataSet(query.get());
  query->Open();
  EXPECT_NO_THROW(move.Execute()) << "a table cursor of another dataset exports";
  EXPECT_EQ(move.MovedCount(), 3);
}

// A table moved into itself would read the records it writes: refused at
// once, whichever component, database component or spelling of the name
// names it on either side; another table of the same name in another
// database moves.
TEST_P(BatchMoveTest, RefusesToMoveATableIntoItself) {
  CreateNumbers("numbers.dat", 6);
  const std::vector<std::string> six = {"1:n1", "2:n2", "3:n3", "4:n4", "5:n5", "6:n6"};
  auto table = Open("numbers.dat");
  auto same = Table("NUMBERS");
  // The same database through a second database component (a session of
  // its own).
  QlnDataSet::TQlnDatabase second(nullptr);
  second.SetDatabaseName("Second");
  second.SetLocation(db_->Location());
  second.SetDatabaseType(db_->DatabaseType());
  QlnDataSet::TQlnTable elsewhere(nullptr);
  elsewhere.SetName("Elsewhere");
  elsewhere.SetDatabaseName("Second");
  elsewhere.SetTableName(Container() ? "numbers.dat" : dir_.File("data/base/numbers.dat"));
  for (data::TDataSet* source : std::vector<data::TDataSet*>{table.get(), same.get(), &elsewhere}) {
    for (const auto mode : {TQlnBatchMode::tbmAppend, TQlnBatchMode::tbmUpdate, TQlnBatchMode::tbmAppendUpdate,
                            TQlnBatchMode::tbmDelete, TQlnBatchMode::tbmCopy}) {
      for (const auto direction : {TBatchMoveDirection::bmdImport, TBatchMoveDirection::bmdExport}) {
        auto move = DataSetMove(*table, *source);
        move->SetName("BM");
        move->SetMode(mode);
        move->SetDirection(direction);
        EXPECT_EQ(Message([&] { move->Execute(); }), "BM: Table \"numbers.dat\" cannot be moved into itself.")
            << source->Name() << " mode " << static_cast<int>(mode) << " direction " << static_cast<int>(direction);
        EXPECT_EQ(move->MovedCount(), 0);
      }
    }
  }
  EXPECT_TRUE(table->Active());
  table->Close();
  EXPECT_EQ(Rows("numbers.dat"), six);

  // The table of that name in another database is another table.
  qlntest::TempDir other;
  QlnDataSet::TQlnDatabase otherDb(nullptr);
  otherDb.SetDatabaseName("Other");
  otherDb.SetLocation(dbtest::LocationIn(other, GetParam()));
  otherDb.SetDatabaseType(db_->DatabaseType());
  otherDb.CreateDatabase();
  otherDb.Open();
  ASSERT_EQ(dbtest::CreateTable(otherDb, "numbers.dat", {CField("Id", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30)}),
            0);
  QlnDataSet::TQlnTable target(nullptr);
  target.SetDatabaseName("Other");
  target.SetTableName("numbers.dat");
  target.Open();
  auto source = Open("numbers.dat");
  auto move = DataSetMove(target, *source);
  EXPECT_NO_THROW(move->Execute());
  EXPECT_EQ(move->MovedCount(), 6);
  EXPECT_EQ(target.RecordCount(), 6);
}

TEST_P(BatchMoveTest, MovesDatasetsInEveryMode) {
  CreateNumbers("source.dat", 4);
  CreateNumbers("target.dat", 0);
  auto source = Open("source.dat");
  auto target = Table("target.dat");
  target->Open();
  target->AddIndex("ById", "Id", data::ixUnique);
  target->SetIndexName("ById");

  EXPECT_EQ(target->BatchMove(source.get(), TQlnBatchMode::tbmAppend), 4);
  EXPECT_EQ(Rows("target.dat"), (std::vector<std::string>{"1:n1", "2:n2", "3:n3", "4:n4"}));

  // The source changes: 2 and 3 renamed, 5 added.
  source->Last();
  source->AppendRecord({data::VarFromInteger(5), data::VarFromString("n5")});
  for (int id : {2, 3}) {
    ASSERT_TRUE(source->Locate("Id", data::VarFromInteger(id), 0));
    source->Edit();
    source->FieldByName("Name")->SetAsString("new" + std::to_string(id));
    source->Post();
  }
  TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(target.get());
  move.SetDataSet(source.get());
  move.SetFilter("Id <= 3");
  move.SetMode(TQlnBatchMode::tbmUpdate);
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 3);
  EXPECT_EQ(Rows("target.dat"), (std::vector<std::string>{"1:n1", "2:new2", "3:new3", "4:n4"}));
  EXPECT_EQ(source->Filter(), "") << "the source's filter comes back";
  EXPECT_FALSE(source->Filtered());

  move.SetFilter("");
  move.SetMode(TQlnBatchMode::tbmAppendUpdate);
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 5);
  EXPECT_EQ(Rows("target.dat"), (std::vector<std::string>{"1:n1", "2:new2", "3:new3", "4:n4", "5:n5"}));

  move.SetFilter("Id > 3");
  move.SetMode(TQlnBatchMode::tbmDelete);
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 0) << "deleted records are not counted as moved";
  EXPECT_EQ(Rows("target.dat"), (std::vector<std::string>{"1:n1", "2:new2", "3:new3"}));

  // A copy makes the target anew with the mapped fields, renamed.
  auto copy = Table("copy.dat");
  TQlnBatchMove copier(nullptr);
  copier.SetQlnDataSet(copy.get());
  copier.SetDataSet(source.get());
  copier.SetMode(TQlnBatchMode::tbmCopy);
  copier.Mappings().Add("Id");
  copier.Mappings().Add("Title=Name");
  copier.Execute();
  EXPECT_EQ(copier.MovedCount(), 5);
  ASSERT_TRUE(copy->Active());
  ASSERT_EQ(copy->Fields().Count(), 2);
  copy->Last();
  EXPECT_EQ(copy->FieldByName("Title")->AsString(), "n5");

  // Mapping errors of dataset moves.
  copier.SetMode(TQlnBatchMode::tbmAppend);
  copier.Mappings().Clear();
  copier.Mappings().Add("Nope=Id");
  EXPECT_EQ(Message([&] { copier.Execute(); }), "Unknown target column name \"Nope\".");
  copier.Mappings().Clear();
  copier.Mappings().Add("Title=Nope");
  EXPECT_EQ(Message([&] { copier.Execute(); }), "Unknown source column name \"Nope\".");
  copier.SetMode(TQlnBatchMode::tbmCopy);
  EXPECT_EQ(Message([&] { copier.Execute(); }), "Unknown source column name \"Nope\".");

  // Out of a table into a dataset that is no table component: append only.
  auto plain = DataSet("target.dat");
  TQlnBatchMove exporter(nullptr);
  exporter.SetQlnDataSet(source.get());
  exporter.SetDataSet(plain.get());
  exporter.SetDirection(TBatchMoveDirection::bmdExport);
  exporter.SetMode(TQlnBatchMode::tbmUpdate);
  EXPECT_EQ(Message([&] { exporter.Execute(); }), "Export to non-Quillon table works in only in append mode.");
  exporter.SetMode(TQlnBatchMode::tbmCopy);
  EXPECT_EQ(Message([&] { exporter.Execute(); }), "Export to non-Quillon table works in only in append mode.");
  exporter.SetMode(TQlnBatchMode::tbmAppend);
  exporter.SetFilter("Id = 5");
  exporter.Execute();
  EXPECT_EQ(exporter.MovedCount(), 1);
  EXPECT_EQ(plain->RecordCount(), 4);

  // A copy needs a table component as its target.
  TQlnBatchMove intoPlain(nullptr);
  intoPlain.SetQlnDataSet(plain.get());
  intoPlain.SetDataSet(source.get());
  intoPlain.SetMode(TQlnBatchMode::tbmCopy);
  EXPECT_EQ(Message([&] { intoPlain.Execute(); }),
            "Batch move with Mode = tbmCopy needs Quillon table component as the target data set.");
  intoPlain.SetMode(static_cast<TQlnBatchMode>(9));
  EXPECT_NE(Message([&] { intoPlain.Execute(); }).find("Unknown batch mode in TQlnBatchMove.ExecuteTransfer"),
            std::string::npos);
}

TEST_P(BatchMoveTest, ReportsProgress) {
  // The engine's callback: rounding, the maximum's stand-ins, stop.
  EXPECT_EQ(BatchMoveProgress(3, 8), 0) << "no running batch move";
  CreateNumbers("numbers.dat", 4);
  auto table = Open("numbers.dat");
  auto move = FileMove(*table, dir_.File("out.csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdExport);
  std::vector<int> percents;
  int stopAt = -1;
  move->OnProgress = [&](data::TComponent* sender, uint8_t percent, bool& stop) {
    EXPECT_EQ(sender, move.get());
    EXPECT_FALSE(stop);
    percents.push_back(percent);
    stop = static_cast<int>(percents.size()) == stopAt;
  };
  move->Execute();
  EXPECT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.back(), 100);

  // The callback as the engine calls it during a move: rounding, the
  // maximum's stand-ins and the stop answer.
  {
    struct Case {
      int32_t position, maximum;
      int percent;
    };
    bool direct = false;
    bool asked = false;
    std::vector<int> seen;
    auto moving = FileMove(*table, dir_.File("x.csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdExport);
    TQlnBatchMove& outer = *moving;
    outer.OnProgress = [&](data::TComponent*, uint8_t percent, bool& stop) {
      if (direct) {
        seen.push_back(percent);
        stop = percent == 38;
        return;
      }
      if (asked) return;
      asked = true;
      direct = true;
      for (const Case& c : {Case{0, 0, 0}, Case{5, 0, 100}, Case{1, 8, 12}, Case{3, 8, 38}, Case{5, 8, 62},
                            Case{7, 8, 88}, Case{9, 8, 100}, Case{-1, 8, 0}, Case{-4, -2, 0}}) {
        const int16_t answer = BatchMoveProgress(c.position, c.maximum);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.percent) << c.position << "/" << c.maximum;
        EXPECT_EQ(answer, c.percent == 38 ? 1 : 0) << c.position << "/" << c.maximum;
      }
      direct = false;
    };
    outer.Execute();
    EXPECT_TRUE(asked);
    EXPECT_EQ(seen.size(), 9u);
  }

  // A handler that stops the export at once: the move ends with what it
  // wrote so far.
  percents.clear();
  move->OnProgress = [&](data::TComponent*, uint8_t percent, bool& stop) {
    percents.push_back(percent);
    stop = true;
  };
  move->Execute();
  EXPECT_LT(move->MovedCount(), 4);

  // Dataset moves: one call before the first record and one after each,
  // (counter + 1) * 100 / (records + 1).
  CreateNumbers("target.dat", 0);
  auto target = Table("target.dat");
  TQlnBatchMove transfer(nullptr);
  transfer.SetQlnDataSet(target.get());
  transfer.SetDataSet(table.get());
  percents.clear();
  transfer.OnProgress = [&](data::TComponent*, uint8_t percent, bool& stop) {
    percents.push_back(percent);
    stop = percents.size() == 3;
  };
  transfer.Execute();
  EXPECT_EQ(percents, (std::vector<int>{20, 40, 60}));
  EXPECT_EQ(transfer.MovedCount(), 2) << "the handler stopped the move after two records";
}

TEST_P(BatchMoveTest, AFailurePartWayLeavesNothingHalfWritten) {
  CreateNumbers("source.dat", 5);
  CreateNumbers("target.dat", 0);
  auto source = Open("source.dat");
  // The third record's id is there already.
  auto target = Open("target.dat");
  target->AddIndex("ById", "Id", data::ixUnique);
  target->AppendRecord({data::VarFromInteger(3), data::VarFromString("old3")});
  TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(target.get());
  move.SetDataSet(source.get());
  source->SetFilterText("Id > 0");
  EXPECT_NE(Message([&] { move.Execute(); }), "(nothing raised)");
  EXPECT_EQ(move.MovedCount(), 2);
  EXPECT_EQ(target->State(), data::TDataSetState::dsBrowse) << "the failing record is given up";
  EXPECT_EQ(Rows("target.dat"), (std::vector<std::string>{"3:old3", "1:n1", "2:n2"}));
  EXPECT_EQ(source->Filter(), "Id > 0");
  EXPECT_FALSE(source->Filtered());
  EXPECT_FALSE(source->ControlsDisabled());
  EXPECT_FALSE(target->ControlsDisabled());
  EXPECT_EQ(RunningBatchMove(), nullptr);

  // A file import that fails on its third row keeps the two before it and
  // says so.
  WriteHostFile(dir_.File("in.csv"), "Id,Name\r\n10,a\r\n11,b\r\n3,c\r\n12,d\r\n");
  auto file = FileMove(*target, dir_.File("in.csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdImport);
  const std::string message = Message([&] { file->Execute(); });
  EXPECT_EQ(message.rfind("Importing from file " + dir_.File("in.csv") + " into table target.dat: ", 0), 0u) << message;
  EXPECT_NE(message.find(" 2 records were imported before the failure."), std::string::npos) << message;
  EXPECT_EQ(file->MovedCount(), 2);
  EXPECT_EQ(Rows("target.dat").size(), 5u);
  // A copy that fails is undone whole.
  file->SetMode(TQlnBatchMode::tbmCopy);
  WriteHostFile(dir_.File("in.csv"), "Id,Name\r\n20,a\r\n20,b\r\n");
  EXPECT_EQ(Message([&] { file->Execute(); }).find("records were imported"), std::string::npos);
  EXPECT_EQ(Rows("target.dat").size(), 5u);

  // A progress handler that raises ends the move with its exception.
  file->SetMode(TQlnBatchMode::tbmAppend);
  file->SetDirection(TBatchMoveDirection::bmdExport);
  file->OnProgress = [](data::TComponent*, uint8_t, bool&) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(file->Execute(), std::runtime_error);
  EXPECT_FALSE(target->ControlsDisabled());
  EXPECT_EQ(RunningBatchMove(), nullptr);
}

// A move between two tables holds the source's read lock and the target's
// write access while it runs: a second process can take neither write lock
// then, and both again once the move ended, also after a failure; the
// target gets every record in order and its count at the end.
TEST_P(BatchMoveTest, ADatasetMoveHoldsItsTablesLocksWhileItRuns) {
  CreateNumbers("source.dat", 40);
  CreateNumbers("target.dat", 0);
  qlntest::ChildProcess onSource, onTarget;
  ChildOpens(onSource, "source.dat");
  ChildOpens(onTarget, "target.dat");
  auto source = Open("source.dat");
  auto target = Open("target.dat");
  TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(target.get());
  move.SetDataSet(source.get());
  std::vector<std::string> during;
  move.OnProgress = [&](data::TComponent*, uint8_t percent, bool&) {
    if (percent < 50 || !during.empty()) return;
    for (qlntest::ChildProcess* child : {&onSource, &onTarget}) {
      during.push_back(child->Command("eng-lock 2 0"));
      if (during.back() == "ok 0") child->Command("eng-unlock 2");
    }
  };
  move.Execute();
  ASSERT_EQ(during.size(), 2u) << "progress reached half-way once";
  EXPECT_EQ(during[0].rfind("err ", 0), 0u) << "the source's read lock is held: " << during[0];
  EXPECT_EQ(during[1].rfind("err ", 0), 0u) << "the target's write access is held: " << during[1];
  EXPECT_EQ(move.MovedCount(), 40);
  std::vector<std::string> expected;
  for (int id = 1; id <= 40; ++id) expected.push_back(std::to_string(id) + ":n" + std::to_string(id));
  EXPECT_EQ(Rows("target.dat"), expected);
  for (qlntest::ChildProcess* child : {&onSource, &onTarget}) {
    ASSERT_EQ(child->Command("eng-lock 2 0"), "ok 0") << "the move gave its lock back";
    ASSERT_EQ(child->Command("eng-unlock 2"), "ok 0");
  }
  // Taking the lock read the table's header anew.
  EXPECT_EQ(onTarget.Command("eng-count"), "ok 40") << "the count went out at the end";

  // A move that fails part-way (a duplicate key) gives the locks back, and
  // the records moved before stay.
  target->AddIndex("ById", "Id", data::ixUnique);
  move.OnProgress = nullptr;
  move.SetFilter("Name = 'x'");
  for (int id : {41, 42, 5}) {
    source->Last();
    source->AppendRecord({data::VarFromInteger(id), data::VarFromString("x")});
  }
  EXPECT_NE(Message([&] { move.Execute(); }), "(nothing raised)");
  EXPECT_EQ(move.MovedCount(), 2);
  for (qlntest::ChildProcess* child : {&onSource, &onTarget}) {
    ASSERT_EQ(child->Command("eng-lock 2 0"), "ok 0") << "the failed move gave its lock back";
    ASSERT_EQ(child->Command("eng-unlock 2"), "ok 0");
  }
  EXPECT_EQ(onTarget.Command("eng-count"), "ok 42");

  // A move of a table onto itself, through a second component, is refused
  // before it takes a lock (RefusesToMoveATableIntoItself): the children
  // find both tables free afterwards.
  auto same = Open("target.dat");
  same->SetIndexName("ById");
  TQlnBatchMove onto(nullptr);
  onto.SetQlnDataSet(same.get());
  onto.SetDataSet(target.get());
  onto.SetMode(TQlnBatchMode::tbmUpdate);
  EXPECT_NE(Message([&] { onto.Execute(); }).find("cannot be moved into itself"), std::string::npos);
  EXPECT_EQ(onto.MovedCount(), 0);
  EXPECT_EQ(Rows("target.dat").size(), 42u);
  for (qlntest::ChildProcess* child : {&onSource, &onTarget}) {
    ASSERT_EQ(child->Command("eng-lock 2 0"), "ok 0") << "the refused move took no lock";
    ASSERT_EQ(child->Command("eng-unlock 2"), "ok 0");
  }
}

TEST_P(BatchMoveTest, AMoveStartedByAnotherHandsTheRunningMoveBack) {
  CreateNumbers("source.dat", 3);
  CreateNumbers("target.dat", 0);
  auto source = Open("source.dat");
  auto target = Table("target.dat");
  TQlnBatchMove outer(nullptr);
  outer.SetQlnDataSet(target.get());
  outer.SetDataSet(source.get());
  auto other = Open("source.dat");
  auto innerMove = FileMove(*other, dir_.File("inner.csv"), TQlnTableFormat::tffSDF, TBatchMoveDirection::bmdExport);
  TQlnBatchMove& inner = *innerMove;
  int innerCalls = 0;
  inner.OnProgress = [&](data::TComponent* sender, uint8_t, bool&) {
    ++innerCalls;
    EXPECT_EQ(sender, &inner);
    EXPECT_EQ(RunningBatchMove(), &inner);
  };
  int outerCalls = 0;
  outer.OnProgress = [&](data::TComponent*, uint8_t, bool&) {
    EXPECT_EQ(RunningBatchMove(), &outer);
    if (++outerCalls == 2) inner.Execute();
  };
  outer.Execute();
  EXPECT_EQ(outerCalls, 4);
  EXPECT_GT(innerCalls, 0);
  EXPECT_EQ(inner.MovedCount(), 3);
  EXPECT_EQ(outer.MovedCount(), 3);
  EXPECT_EQ(RunningBatchMove(), nullptr);
}

TEST_P(BatchMoveTest, SavesADataSetToAFile) {
  CreateNumbers("numbers.dat", 3);
  auto table = Open("numbers.dat");
  int calls = 0;
  table->OnProgress = [&](data::TComponent*, uint8_t, bool&) { ++calls; };
  // A pending edit is saved with the rest.
  table->Edit();
  table->FieldByName("Name")->SetAsString("e1");
  EXPECT_EQ(table->SaveToFile(dir_.File("saved.csv"), TQlnTableFormat::tffSDF), 3);
  EXPECT_EQ(table->State(), data::TDataSetState::dsBrowse);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(ReadHostFile(dir_.File("saved.csv")), "\"Id\",\"Name\"\n\"1\",\"e1\"\n\"2\",\"n2\"\n\"3\",\"n3\"\n");
  EXPECT_EQ(table->SaveToFile(dir_.File("saved.xml"), TQlnTableFormat::tffMyBase), 3);
  if (qlntest::ToolPresent("xmllint")) {
    EXPECT_EQ(RunTool("xmllint --noout " + dir_.File("saved.xml"), dir_.File("err.txt")), 0);
  }
}

// The engine's batch moves the components asked for.
int engineMoves = 0;
int32_t CountedBatchMove(int16_t dest, int16_t source, const char* name, const int16_t* map, int32_t count,
                         int32_t mode, uint8_t transaction, TQlnProgressCallback progress) {
  ++engineMoves;
  return QlnEngineCalls::RealEngine().QlnTableBatchMove(dest, source, name, map, count, mode, transaction, progress);
}
QlnEngineCalls::TQlnEngineCalls CountingCalls() {
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableBatchMove = &CountedBatchMove;
  return calls;
}

// Every value of a record, names and all, a null as "null" and a number
// with a fraction, a time or a date-time with all its digits.
std::string RecordText(data::TDataSet& dataSet) {
  std::string text;
  for (int i = 0; i < dataSet.Fields().Count(); ++i) {
    const data::TField& f = *dataSet.Fields().Fields(i);
    text += (i > 0 ? " " : "") + f.FieldName() + "=";
    if (f.IsNull()) {
      text += "null";
    } else if (f.DataType() == data::TFieldType::ftFloat || f.DataType() == data::TFieldType::ftTime ||
               f.DataType() == data::TFieldType::ftDateTime) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.17g",
                    f.DataType() == data::TFieldType::ftFloat ? f.AsFloat() : f.AsDateTime());
      text += digits;
    } else {
      text += f.AsString();
    }
  }
  return text;
}

// A move between two engine datasets appending or copying is the engine's
// own batch move where that ends as the record move would, and the record
// move where it would not (another type, an event, a progress handler):
// each case runs both ways into a new target and compares everything
// (the records, the moved count, where both datasets stand, the source's
// filter, a failure's message).
TEST_P(BatchMoveTest, TheEngineMovesWhatTheRecordMoveWouldMove) {
  Create("mixed.dat", {CField("Name", QLN_FT_STRING, 20), CField("Qty", QLN_FT_INTEGER, 0, "", 8),
                       CField("Small", QLN_FT_SMALLINT, 0, "", 8), CField("Big", QLN_FT_INT64, 0, "", 8),
                       CField("Price", QLN_FT_FLOAT, 0, "", 8), CField("Born", QLN_FT_DATE, 0),
                       CField("Wide", QLN_FT_WIDESTRING, 30), CField("Nr", QLN_FT_INTEGER, 0),
                       CField("Flag", QLN_FT_BOOLEAN, 0), CField("At", QLN_FT_TIME, 0),
                       CField("Stamp", QLN_FT_DATETIME, 0), CField("Note", QLN_FT_MEMO, 0),
                       CField("Data", QLN_FT_BLOB, 0)});
  {
    auto source = Open("mixed.dat");
    const double prices[] = {1.0 / 3.0, 1.5e-20, -2.718281828459045e300, 123456789.12345678, 0.1, 0};
    for (int i = 0; i < 6; ++i) {
      source->Append();
      source->FieldByName("Name")->SetAsString(i == 2 ? "" : "name " + std::to_string(i) + " \xE9, \"q\"");
      source->FieldByName("Nr")->SetAsInteger(100 - i);
      if (i != 4) {
        source->FieldByName("Qty")->SetAsInteger(i * 7 - 10);
        source->FieldByName("Small")->SetAsInteger(-i * 300);
        source->FieldByName("Big")->SetAsLargeInt(i == 5 ? INT64_MAX : int64_t{-i} * 3000000000);
        source->FieldByName("Price")->SetAsFloat(prices[i]);
        source->FieldByName("Born")->SetAsDateTime(36000.0 + i * 400);
        source->FieldByName("Wide")->SetAsWideString(u"\u03A9 " + std::u16string(static_cast<size_t>(i + 1), u'\u20AC'));
        source->FieldByName("Flag")->SetAsBoolean(i % 2 == 0);
        source->FieldByName("At")->SetAsDateTime((i * 97 % 1440) / 1440.0);
        source->FieldByName("Stamp")->SetAsDateTime(36000.0 + i * 400 + (i * 4111 % 86400) / 86400.0);
        source->FieldByName("Note")->SetAsString(std::string(static_cast<size_t>(i * 900 + 1), static_cast<char>('a' + i)));
        source->FieldByName("Data")->SetAsString(std::string("\0\x01\xFF", 3) + std::to_string(i));
      }
      source->Post();
    }
  }
  const std::vector<TQlnFieldSpec> targetColumns = {
      CField("Name", QLN_FT_STRING, 20),       CField("Qty", QLN_FT_INTEGER, 0, "", 8),
      CField("Small", QLN_FT_SMALLINT, 0, "", 8), CField("Big", QLN_FT_INT64, 0, "", 8),
      CField("Price", QLN_FT_FLOAT, 0, "", 8),  CField("Born", QLN_FT_DATE, 0),
      CField("Wide", QLN_FT_WIDESTRING, 30),   CField("Nr", QLN_FT_INTEGER, 0, "", 8),
      CField("Flag", QLN_FT_BOOLEAN, 0),       CField("At", QLN_FT_TIME, 0),
      CField("Stamp", QLN_FT_DATETIME, 0),     CField("Note", QLN_FT_MEMO, 0),
      CField("Data", QLN_FT_BLOB, 0)};
  // Its Qty is a required field: a number column without a null mark. Flag,
  // At and Stamp keep none either: the appends into them map them.
  std::vector<TQlnFieldSpec> strictColumns = targetColumns;
  strictColumns[1] = CField("Qty", QLN_FT_INTEGER, 0);
  struct Case {
    const char* what;
    TQlnBatchMode mode;
    std::vector<std::string> mappings;
    const char* query;  // the source: this query, else the table
    bool engine;        // the engine moves it
    bool unique;        // the target has a unique index on Name and "name 3 ..." already
    bool strict = false;  // the target's Qty is required
  };
  const char* const name3 = "name 3 \xE9, \"q\"";
  const std::vector<Case> cases = {
      {"append by position", TQlnBatchMode::tbmAppend, {}, nullptr, true, false},
      {"append mapped", TQlnBatchMode::tbmAppend, {"Wide", "Price", "Born", "Big=Big", "Name", "Flag", "At", "Stamp"}, nullptr, true, false},
      {"copy", TQlnBatchMode::tbmCopy, {"Name", "Qty", "Small", "Big", "Price", "Born", "Wide", "Nr"}, nullptr, true,
       false},
      {"copy of every column", TQlnBatchMode::tbmCopy, {}, nullptr, true, false},
      {"append times, date-times, memos and blobs", TQlnBatchMode::tbmAppend, {"Stamp", "Note", "At", "Data", "Name", "Flag"},
       nullptr, true, false},
      {"copy from a query of date-times, booleans and memos", TQlnBatchMode::tbmCopy, {"Stamp", "Name", "Flag", "Note"},
       "SELECT Name, Stamp, Flag, Note FROM mixed ORDER BY Name", true, false},
      {"copy renamed from a query", TQlnBatchMode::tbmCopy, {"Title=Name", "Price", "Born"},
       "SELECT Name, Price, Born FROM mixed WHERE Price <> 0.1 ORDER BY Name DESC", true, false},
      {"append from a query", TQlnBatchMode::tbmAppend, {"Name", "Price", "Qty", "Flag", "At", "Stamp"},
       "SELECT Name, Qty, Price, Flag, At, Stamp FROM mixed", true, false},
      {"a key violation", TQlnBatchMode::tbmAppend, {}, nullptr, true, true},
      {"a number into a text", TQlnBatchMode::tbmAppend, {"Name=Qty", "Wide"}, nullptr, false, false},
      {"a small integer into an integer", TQlnBatchMode::tbmAppend, {"Qty=Small"}, nullptr, false, false},
      {"a boolean", TQlnBatchMode::tbmCopy, {"Flag", "Name"}, nullptr, true, false},
      {"a date-time into a date", TQlnBatchMode::tbmAppend, {"Born=Stamp", "Name"}, nullptr, false, false},
      {"a memo into a blob", TQlnBatchMode::tbmAppend, {"Data=Note", "Name"}, nullptr, false, false},
      {"an update", TQlnBatchMode::tbmAppendUpdate, {}, nullptr, false, true},
      {"a number that may be unset into a required one", TQlnBatchMode::tbmAppend, {"Qty", "Name"}, nullptr, false,
       false, true},
      {"a required number into a required one", TQlnBatchMode::tbmAppend, {"Qty=Nr", "Name", "Flag", "At", "Stamp"}, nullptr, true, false,
       true},
      {"a required field left out", TQlnBatchMode::tbmAppend, {"Name"}, nullptr, false, false, true},
  };
  QlnEngineCalls::TScopedEngineCalls counting(CountingCalls());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Outcome {
      std::vector<std::string> records;
      std::string message, current;
      int32_t moved = 0;
      bool sourceEof = false, filtered = true;
      std::string filter;
    };
    const auto run = [&](bool recordByRecord) {
      auto target = Table("target.dat");
      target->SetName("Target");
      if (target->GetExists()) target->DeleteTable();
      // A copy makes it itself.
      if (c.mode != TQlnBatchMode::tbmCopy) Create("target.dat", c.strict ? strictColumns : targetColumns);
      if (c.unique) {
        target->Open();
        target->AddIndex("ByName", "Name", data::ixUnique);
        if (c.mode != TQlnBatchMode::tbmAppend) target->SetIndexName("ByName");
        target->AppendRecord({data::VarFromString(name3)});
      }
      std::unique_ptr<data::TDataSet> source;
      if (c.query != nullptr) {
        auto query = std::make_unique<QlnDataSet::TQlnQuery>(nullptr);
        query->SetDatabaseName("Main");
        query->SQL().SetText(c.query);
        source = std::move(query);
      } else {
        source = Open("mixed.dat");
        source->SetFilterText("Qty > 0");
      }
      if (recordByRecord) target->BeforePost = [](data::TDataSet&) {};
      auto move = DataSetMove(*target, *source);
      move->SetMode(c.mode);
      for (const std::string& line : c.mappings) move->Mappings().Add(line);
      engineMoves = 0;
      Outcome o;
      o.message = Message([&] { move->Execute(); });
      EXPECT_EQ(engineMoves, !recordByRecord && c.engine ? 1 : 0);
      o.moved = move->MovedCount();
      o.sourceEof = source->Eof();
      o.filter = source->Filter();
      o.filtered = source->Filtered();
      EXPECT_EQ(target->State(), data::TDataSetState::dsBrowse) << o.message;
      if (target->Active()) o.current = RecordText(*target);
      target->Close();
      target->Open();
      for (target->First(); !target->Eof(); target->Next()) o.records.push_back(RecordText(*target));
      return o;
    };
    const Outcome slow = run(true);
    const Outcome fast = run(false);
    EXPECT_EQ(fast.records, slow.records);
    EXPECT_EQ(fast.message, slow.message);
    EXPECT_EQ(fast.moved, slow.moved);
    EXPECT_EQ(fast.current, slow.current);
    EXPECT_EQ(fast.sourceEof, slow.sourceEof);
    EXPECT_EQ(fast.filter, slow.filter);
    EXPECT_EQ(fast.filtered, slow.filtered);
    if (c.unique && c.mode == TQlnBatchMode::tbmAppend) {
      EXPECT_NE(slow.message, "(nothing raised)");
    } else if (c.engine) {
      EXPECT_EQ(fast.message, "(nothing raised)");
    }
    EXPECT_GE(slow.records.size(), 2u);
  }

  // A progress handler sees every record, so the components move them one
  // by one: one call before the first and one after each.
  CreateNumbers("numbers.dat", 4);
  CreateNumbers("into.dat", 0);
  auto numbers = Open("numbers.dat");
  auto into = Table("into.dat");
  auto move = DataSetMove(*into, *numbers);
  std::vector<int> percents;
  move->OnProgress = [&](data::TComponent*, uint8_t percent, bool&) { percents.push_back(percent); };
  engineMoves = 0;
  move->Execute();
  EXPECT_EQ(engineMoves, 0);
  EXPECT_EQ(percents, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_EQ(move->MovedCount(), 4);
  move->OnProgress = nullptr;
  move->Execute();
  EXPECT_EQ(engineMoves, 1);
  EXPECT_EQ(move->MovedCount(), 4);
  EXPECT_EQ(Rows("into.dat").size(), 8u);
}

TEST(QlnBatchMoveProperties, PublishedPropertiesGoThroughAPropertyStreamInTheirOrder) {
  data::RegisterClass(TQlnTable::StaticClass());
  data::RegisterClass(TQlnBatchMove::StaticClass());
  data::TComponent form(nullptr);
  auto* table = new TQlnTable(&form);
  table->SetName("Orders");
  auto* other = new TQlnTable(&form);
  other->SetName("Other");
  auto* plain = new TQlnBatchMove(&form);
  plain->SetName("Plain");
  EXPECT_EQ(data::WriteComponentText(form).find("Plain\n  end"), std::string::npos) << "defaults stay out";
  auto* move = new TQlnBatchMove(&form);
  move->SetName("Move");
  move->SetQlnDataSet(table);
  move->SetFileName("out.txt");
  move->SetFileType(TQlnTableFormat::tffSDF);
  move->SetCharSet(QlnDataSet::TQlnCharSet::tcsOem);
  move->SetQuote('"');
  move->SetSeparator(';');
  move->SetDirection(TBatchMoveDirection::bmdExport);
  move->SetColumnNames(true);
  move->SetFilter("Name = 'Gr\xFC\xDF" "e'");
  move->Mappings().Add("Id=$1");
  move->SetMode(TQlnBatchMode::tbmAppendUpdate);
  move->SetDataSet(other);
  const std::string text = data::WriteComponentText(form);
  size_t at = text.find("object Move");
  ASSERT_NE(at, std::string::npos) << text;
  for (const char* expected : {"QlnDataSet = Orders", "FileName = 'out.txt'", "FileType = tffSDF", "CharSet = tcsOem",
                               "Quote = 34", "Separator = 59", "Direction = bmdExport", "ColumnNames = True",
                               "Filter = ", "Mappings = ('Id=$1')", "Mode = tbmAppendUpdate",
                               "DataSet = Other"}) {
    const size_t found = text.find(expected, at);
    EXPECT_NE(found, std::string::npos) << expected << " after the one before in\n" << text;
    if (found != std::string::npos) at = found;
  }

  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  auto* read = dynamic_cast<TQlnBatchMove*>(copy.FindComponent("Move"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->QlnDataSet(), copy.FindComponent("Orders"));
  EXPECT_EQ(read->DataSet(), copy.FindComponent("Other"));
  EXPECT_EQ(read->FileType(), TQlnTableFormat::tffSDF);
  EXPECT_EQ(read->CharSet(), QlnDataSet::TQlnCharSet::tcsOem);
  EXPECT_EQ(read->Quote(), '"');
  EXPECT_EQ(read->Separator(), ';');
  EXPECT_EQ(read->Direction(), TBatchMoveDirection::bmdExport);
  EXPECT_TRUE(read->ColumnNames());
  EXPECT_EQ(read->GetFilter(), "Name = 'Gr\xFC\xDF" "e'");
  EXPECT_EQ(read->FilterW(), u"Name = 'Gr\u00FC\u00DFe'");
  ASSERT_EQ(read->Mappings().Count(), 1);
  EXPECT_EQ(read->Mode(), TQlnBatchMode::tbmAppendUpdate);
  EXPECT_EQ(data::WriteComponentText(copy), text);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchMoveTest, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

}  // namespace
