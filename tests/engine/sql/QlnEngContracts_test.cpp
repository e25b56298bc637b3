// What the header promises a C caller of the engine interface, checked
// through the exported functions alone: the answers of editing calls in
// the wrong state, refused arguments and the last errors that name them,
// values a column cannot hold, the life of sessions whose open failed,
// and appended records that a later flush could not write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "EngTableFixture.h"
#include "HostTools.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using qlntest::FieldSpec;

using stmttest::DbKind;
using stmttest::StmtSession;

std::string Str(int16_t table, const char* field) {
  char text[64] = {};
  EXPECT_GE(QlnTableGetStr(table, field, text, 63), 0);
  return text;
}

// --- Editing calls in the wrong state

class EngContracts : public qlntest::EngTable {
 protected:
  void SetUp() override {
    MakeTable({FieldSpec("Name", QLN_FT_STRING, 20), FieldSpec("Qty", QLN_FT_INTEGER),
               FieldSpec("Small", QLN_FT_SMALLINT), FieldSpec("Tiny", QLN_FT_BYTE)},
              3);
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
  }
  int16_t table = 0;
};

TEST_F(EngContracts, DeletingWhileThisCursorAppendsOrEditsIsAWrongContext) {
  ASSERT_EQ(QlnTableAppend(table), 0);
  EXPECT_EQ(QlnTableDeleteRecord(table), -19);
  ASSERT_EQ(QlnTableAppendCancel(table), 0);
  ASSERT_EQ(QlnTableSetRecNo(table, 2), 2);
  ASSERT_EQ(QlnTableEdit(table), 0);
  EXPECT_EQ(QlnTableDeleteRecord(table), -19);
  ASSERT_EQ(QlnTableEditCancel(table), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 3);
  // Without a current record the answer stays -5.
  const int16_t fresh = QlnTableCreate(rel);
  EXPECT_EQ(QlnTableDeleteRecord(fresh), -5);
}

TEST_F(EngContracts, SetRecordFieldRefusesANullRecordAndSaysWhichArgument) {
  const int32_t value = 5;
  EXPECT_EQ(QlnTableSetRecordField(table, nullptr, 2, 1, &value, 0), -203);
  const auto [error, text] = LastError();
  EXPECT_EQ(error, -123);
  EXPECT_NE(text.find("Record"), std::string::npos) << text;
  // With a column record it writes.
  std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(table)));
  ASSERT_EQ(QlnTableInitRecord(table, record.data()), 0);
  EXPECT_EQ(QlnTableSetRecordField(table, record.data(), 2, 1, &value, 0), 0);
  int32_t back = 0;
  int32_t isNull = 1;
  EXPECT_EQ(QlnTableGetRecordField(table, record.data(), 2, 1, &back, sizeof back, &isNull), 0);
  EXPECT_EQ(back, 5);
}

// Setting a null through the C interface, for every column type with and
// without the null flag, in every representation, with no value given:
// never a crash; the column gets the bytes of a fresh record's empty value
// (the record's other bytes unchanged), and reads back as null exactly
// where the column keeps a null flag (texts: where they are empty). Memo,
// blob and relation columns take nothing through this call.
TEST(EngSetNull, EveryColumnTypeTakesANullWithoutAValue) {
  // text: a value that differs from the empty one (null: the column is
  // refused); flagged: reads back as null when the column keeps a null flag
  // (an enumeration reads as its empty text).
  struct Case {
    const char *name, *spec, *text;
    uint16_t type;
    int32_t size;
    bool flagged;
  };
  const Case cases[] = {
      {"Id", "Int", "5", QLN_FT_AUTOINC, 1, false},
      {"Ch", "", "x", QLN_FT_CHAR, 0, false},
      {"Str", "", "abc", QLN_FT_STRING, 20, false},
      {"Small", "", "-12", QLN_FT_SMALLINT, 0, true},
      {"Flt", "", "2.5", QLN_FT_FLOAT, 15 * 16 + 2, true},
      {"Byt", "", "7", QLN_FT_BYTE, 0, true},
      {"Bool", "", "TRUE", QLN_FT_BOOLEAN, 0, true},
      {"Dat", "", "12/24/2020", QLN_FT_DATE, 0, true},
      {"Memo", "", nullptr, QLN_FT_MEMO, 0, false},
      {"Enm", "red;green", "green", QLN_FT_ENUM, 0, false},
      {"Lnk", "u", "2", QLN_FT_LINK, 0, false},
      {"Blb", "", nullptr, QLN_FT_BLOB, 0, false},
      {"Rel", "tags", nullptr, QLN_FT_RELATION, 0, false},
      {"Tim", "", "08:30", QLN_FT_TIME, 0, true},
      {"Int", "", "42", QLN_FT_INTEGER, 0, true},
      {"DT", "", "12/24/2020 08:30:00", QLN_FT_DATETIME, 0, true},
      {"Wide", "", "wide", QLN_FT_WIDESTRING, 20, false},
      {"WMemo", "", nullptr, QLN_FT_WIDEMEMO, 0, false},
      {"Big", "", "-9000000000", QLN_FT_INT64, 0, true},
      {"Gid", "", "{00112233-4455-6677-8899-AABBCCDDEEFF}", QLN_FT_GUID, 0, true},
  };
  for (const uint8_t flags : {uint8_t{0}, uint8_t{8}}) {
    qlntest::TempDir dir;
    stmttest::StmtSession db(dir, stmttest::DbKind::Directory);
    const TQlnFieldSpec key = qlntest::FieldSpec("Name", QLN_FT_STRING, 10);
    ASSERT_EQ(QlnSessCreateRelation(db.hdl, "u", nullptr, nullptr, 0, 3, 1, &key, 0), 0);
    // A relation column needs record ids on both sides.
    const TQlnFieldSpec tags[] = {qlntest::FieldSpec("Id", QLN_FT_AUTOINC, 1, "Tag"),
                                  qlntest::FieldSpec("Tag", QLN_FT_STRING, 20)};
    ASSERT_EQ(QlnSessCreateRelation(db.hdl, "tags", nullptr, nullptr, 0, 3, 2, tags, 0), 0);
    std::vector<TQlnFieldSpec> columns;
    for (const Case& c : cases) {
      columns.push_back(qlntest::FieldSpec(c.name, c.type, c.size, c.spec));
      columns.back().Flags = flags;
    }
    ASSERT_EQ(QlnSessCreateRelation(db.hdl, "t", nullptr, nullptr, 0, 3, static_cast<int16_t>(columns.size()),
                                    columns.data(), 0),
              0);
    const int16_t rel = QlnSessOpenRelation(db.hdl, "t", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    const int16_t table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    const size_t size = static_cast<size_t>(QlnTableGetRecordSize(table));
    std::vector<uint8_t> empty(size);
    ASSERT_EQ(QlnTableInitRecord(table, empty.data()), 0);
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
      const Case& c = cases[i];
      const int32_t fieldNo = i + 1;
      for (int32_t mode = 0; mode <= 6; ++mode) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags) + " mode " + std::to_string(mode));
        std::vector<uint8_t> record = empty;
        if (c.text == nullptr) {
          EXPECT_EQ(QlnTableSetRecordField(table, record.data(), fieldNo, mode, nullptr, 1), -203);
          EXPECT_EQ(record, empty);
          continue;
        }
        // The value as a short string; an auto-increment number as an
        // integer (it takes no text).
        std::string shortString(1, static_cast<char>(std::strlen(c.text)));
        shortString += c.text;
        const int32_t number = std::atoi(c.text);
        if (c.type == QLN_FT_AUTOINC)
          ASSERT_EQ(QlnTableSetRecordField(table, record.data(), fieldNo, 1, &number, 0), 0);
        else
          ASSERT_EQ(QlnTableSetRecordField(table, record.data(), fieldNo, 4, shortString.data(), 0), 0);
        ASSERT_NE(record, empty);
        ASSERT_EQ(QlnTableSetRecordField(table, record.data(), fieldNo, mode, nullptr, 1), 0);
        EXPECT_EQ(record, empty);
        uint8_t text[64] = {9};
        int32_t isNull = -1;
        ASSERT_EQ(QlnTableGetRecordField(table, record.data(), fieldNo, 4, text, sizeof text, &isNull), 0);
        const std::string read(reinterpret_cast<const char*>(text + 1), text[0]);
        const bool isText = c.type == QLN_FT_STRING || c.type == QLN_FT_CHAR || c.type == QLN_FT_WIDESTRING;
        EXPECT_EQ(isNull, (c.flagged && flags != 0) || (isText && read.empty()) ? 1 : 0) << read;
      }
    }
    EXPECT_EQ(QlnTableDelete(table), 0);
  }
}

// A session alone on its table keeps the changed index pages cached past
// the end of a write access; closing the table writes them with their
// headers: the index file counts every key, and the next open uses it as
// it is (no rebuild, which would report error 13).
TEST(EngExclusiveClose, ClosingWritesTheIndexesAppendsUnderTheWriteLockChanged) {
  qlntest::TempDir dir;
  const int16_t hdl = QlnCreateSession();
  ASSERT_GT(hdl, 0);
  ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), QLN_OPEN_EXCLUSIVE), 0);
  const TQlnFieldSpec id = qlntest::FieldSpec("Id", QLN_FT_INTEGER);
  ASSERT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, 1, &id, 0), 0);
  int16_t rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(rel, 0);
  int16_t table = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableLock(table, 2, 1), 0);
  ASSERT_EQ(QlnRltnCreateIndex(rel, "byid", "Id", 0, nullptr), 0);
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(QlnTableAppend(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Id", std::to_string(i).c_str()), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0);
  }
  ASSERT_EQ(QlnTableUnlock(table, 2), 0);
  ASSERT_EQ(QlnTableDelete(table), 0);
  ASSERT_EQ(QlnRltnClose(rel), 0);
  // The key count in the index file's header block.
  const std::string file = qlntest::ReadHostFile(dir.File("byid.ind"));
  int32_t keys = -1;
  ASSERT_GE(file.size(), size_t{65 + 4});
  std::memcpy(&keys, file.data() + 65, 4);
  EXPECT_EQ(keys, 50);
  rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  table = QlnTableCreate(rel);
  stmttest::LastErrorOf(hdl);
  ASSERT_EQ(QlnTableSetAccess(table, "byid.ind", 0), 0);
  EXPECT_EQ(QlnTableLast(table), 1);
  char text[16] = {};
  EXPECT_EQ(QlnTableGetStr(table, "Id", text, 15), 0);
  EXPECT_STREQ(text, "50");
  EXPECT_NE(stmttest::LastErrorOf(hdl).first, -13);
  EXPECT_EQ(QlnTableDelete(table), 0);
  EXPECT_EQ(QlnSessDelete(hdl), 0);
}

TEST_F(EngContracts, GetStrOfAnUnknownColumnIsAnInvalidExpression) {
  ASSERT_EQ(QlnTableSetRecNo(table, 1), 1);
  char text[16] = "#";
  EXPECT_EQ(QlnTableGetStr(table, "NoSuchColumn", text, 15), -7);
}

TEST_F(EngContracts, IntegerTextsThatDoNotFitTheirColumnAreRefused) {
  ASSERT_EQ(QlnTableSetRecNo(table, 1), 1);
  ASSERT_EQ(QlnTableEdit(table), 0);
  struct Case {
    const char* column;
    const char* text;
    bool fits;
  };
  const Case cases[] = {
      {"Qty", "2147483647", true},   {"Qty", "-2147483647", true}, {"Qty", "2147483648", false},
      {"Qty", "-2147483648", false}, {"Qty", "-2147483649", false}, {"Qty", "1e12", false},
      {"Small", "32767", true},      {"Small", "-32768", true},    {"Small", "32768", false},
      {"Small", "-32769", false},    {"Tiny", "255", true},        {"Tiny", "0", true},
      {"Tiny", "256", false},        {"Tiny", "-1", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(QlnTableSetStr(table, c.column, "7"), 0);
    const int16_t r = QlnTableSetStr(table, c.column, c.text);
    if (c.fits) {
      EXPECT_EQ(r, 0) << c.column << " " << c.text;
      EXPECT_EQ(Str(table, c.column), c.text);
    } else {
      EXPECT_EQ(r, -7) << c.column << " " << c.text;
      EXPECT_EQ(Str(table, c.column), "7") << c.column << " " << c.text;  // the value stays
    }
  }
  ASSERT_EQ(QlnTableEditCancel(table), 0);
}

TEST_F(EngContracts, RestructureRefusesAColumnWithoutNameAsCreationDoes) {
  TQlnFieldSpec fields[2] = {FieldSpec("Name", QLN_FT_STRING, 20), FieldSpec("", QLN_FT_CHAR)};
  fields[0].FieldNo = 1;
  EXPECT_EQ(QlnSessCreateRelation(hdl, "bad", nullptr, nullptr, 0, 3, 2, fields, 0), -14);
  EXPECT_EQ(QlnRltnRestructure(rel, nullptr, nullptr, 0, 3, 2, fields, nullptr), -21);
  EXPECT_NE(LastError().first, 0);
  // The table is as it was.
  EXPECT_EQ(QlnTableGetNumFields(QlnTableCreate(rel)), 4);
  EXPECT_EQ(QlnRltnRecordCount(rel), 3);
}

TEST_F(EngContracts, ImportingATableIntoItselfIsRefusedAtOnce) {
  const int16_t map[4] = {1, 2, 3, 4};
  int32_t errors = -1;
  EXPECT_EQ(QlnTableImportFromQln(table, "t", nullptr, 0, 0, map, 4, nullptr, 0, nullptr, &errors), -205);
  const auto [error, text] = LastError();
  EXPECT_NE(error, 0);
  EXPECT_NE(text.find("itself"), std::string::npos) << text;
  EXPECT_EQ(QlnTableImportFromQln(table, "T.DAT", nullptr, 0, 0, map, 4, nullptr, 0, nullptr, &errors), -205);
  EXPECT_EQ(QlnRltnRecordCount(rel), 3);
}

TEST_F(EngContracts, GetFieldSpecOfAnAutoIncrementColumnReportsSizeOneAndItsIdIndex) {
  TQlnFieldSpec fields[2] = {FieldSpec("Id", QLN_FT_AUTOINC, 100, "Id"), FieldSpec("Name", QLN_FT_STRING, 10)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "auto", nullptr, nullptr, 0, 3, 2, fields, 0), 0);
  const int16_t autoRel = QlnSessOpenRelation(hdl, "auto", nullptr, 0, 0x0F, 0);
  ASSERT_GT(autoRel, 0);
  const int16_t cursor = QlnTableCreate(autoRel);
  TQlnFieldSpec spec;
  ASSERT_EQ(QlnTableGetFieldSpec(cursor, 1, &spec), 0);
  const uint16_t type = spec.DataType;
  const int32_t size = spec.Size;
  EXPECT_EQ(type, QLN_FT_AUTOINC);
  EXPECT_EQ(size, 1);
  EXPECT_STREQ(spec.Specification, "Id:4");  // with its key size
  ASSERT_EQ(QlnTableAppend(cursor), 0);
  ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  EXPECT_EQ(QlnTableGetAutoNo(cursor), 100);  // the first number
}

// --- Exports read by the tools people use

// Table "t" with a date, a float of width 9 with 2 decimals and, when
// asked, a date-time; record 1 holds values, record 2 was never given any.
class EngExportValues : public qlntest::EngTable {
 protected:
  void Fill(bool withStamp) {
    std::vector<TQlnFieldSpec> fields{FieldSpec("Name", QLN_FT_STRING, 10), FieldSpec("Day", QLN_FT_DATE),
                                      FieldSpec("Price", QLN_FT_FLOAT, 9 * 16 + 2)};
    if (withStamp) fields.push_back(FieldSpec("Stamp", QLN_FT_DATETIME));
    MakeTable(fields, 0);
    table = QlnTableCreate(rel);
    ASSERT_EQ(QlnTableAppend(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Name", "set"), 0);
    if (withStamp) {
      ASSERT_EQ(QlnTableSetStr(table, "Stamp", "24.12.2026 12:34:56"), 0);
    }
    ASSERT_EQ(QlnTableSetStr(table, "Day", "24.12.2026"), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Price", "1234.5"), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0);
    ASSERT_EQ(QlnTableAppend(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Name", "unset"), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0);
  }
  // What Debian's Python (whose packages hold dbfread) prints for script
  // with the file as its argument.
  std::string Python(const std::string& script, const std::string& file) {
    const std::string out = dir.File("py.txt");
    EXPECT_EQ(qlntest::RunTool("/usr/bin/python3 -c \"" + script + "\" " + file + " > " + out, dir.File("err.txt")), 0)
        << qlntest::ReadHostFile(dir.File("err.txt"));
    return qlntest::ReadHostFile(out);
  }
  int16_t table = 0;
};

TEST_F(EngExportValues, ADateTimeNeverSetIsAnEmptyValueInTheXmlPacket) {
  if (!qlntest::ToolPresent("python3")) GTEST_SKIP() << "python3 is not installed";
  Fill(true);
  const std::string xml = dir.File("out.xml");
  ASSERT_EQ(QlnTableExportToMyBase(table, xml.c_str(), nullptr, nullptr), 2);
  EXPECT_EQ(Python("import sys, xml.etree.ElementTree as E; "
                   "print('|'.join(r.get('Name') + '=' + r.get('Stamp') + '/' + r.get('Day') "
                   "for r in E.parse(sys.argv[1]).iter('ROW')))",
                   xml),
            "set=20261224T12:34:56000/20261224|unset=/\n");
}

TEST_F(EngExportValues, AFloatKeepsItsWidthInTheDBaseFile) {
  if (qlntest::RunTool("/usr/bin/python3 -c 'import dbfread'", dir.File("err.txt")) != 0)
    GTEST_SKIP() << "Python's dbfread is not installed (scripts/install-deps.sh installs it)";
  Fill(false);
  const std::string dbf = dir.File("out.dbf");
  ASSERT_EQ(QlnTableExportToDBase(table, dbf.c_str(), 0, nullptr, nullptr), 2);
  EXPECT_EQ(Python("import sys, dbfread; t = dbfread.DBF(sys.argv[1]); "
                   "f = [f for f in t.fields if f.name == 'PRICE'][0]; "
                   "print(f.type, f.length, f.decimal_count, [r['PRICE'] for r in t])",
                   dbf),
            "N 9 2 [1234.5, 0.0]\n");
}

// --- Sessions in any state

TEST(EngSessions, ASessionWhoseOpenFailedOrThatWasNeverOpenedIsFreed) {
  qlntest::TempDir dir;
  const std::string missing = dir.Path() + "/no/such/dir";
  // Far more than the session list's slots would hold if failed opens kept
  // theirs: every one is given back.
  for (int i = 0; i < 300; ++i) {
    const int16_t hdl = QlnCreateSession();
    ASSERT_GT(hdl, 0) << i;
    if (i % 2 == 0) {
      EXPECT_NE(QlnSessOpen(hdl, missing.c_str(), 0), 0);
    }
    ASSERT_EQ(QlnSessDelete(hdl), 0) << i;
    EXPECT_EQ(QlnSessDelete(hdl), -105);
  }
  // Freed slots are taken again: the handles stay low.
  const int16_t a = QlnCreateSession();
  const int16_t b = QlnCreateSession();
  EXPECT_LT(a, 10);
  EXPECT_LT(b, 10);
  EXPECT_EQ(QlnSessDelete(a), 0);
  EXPECT_EQ(QlnSessDelete(b), 0);
}

// --- Appended records that a later flush drops

// Table "q" with an Id column under a unique index, opened by two sessions.
class EngDroppedAppends : public ::testing::Test {
 protected:
  void SetUp() override {
    TQlnFieldSpec fields[2] = {FieldSpec("Id", QLN_FT_INTEGER), FieldSpec("Name", QLN_FT_STRING, 10)};
    ASSERT_EQ(QlnSessCreateRelation(holder.hdl, "q", nullptr, nullptr, 0, 3, 2, fields, 0), 0);
    holderRel = QlnSessOpenRelation(holder.hdl, "q", nullptr, 0, 0x0F, 0);
    ASSERT_GT(holderRel, 0);
    ASSERT_EQ(QlnRltnCreateIndex(holderRel, "byid", "Id", 1, nullptr), 0);
    queuerRel = QlnSessOpenRelation(queuer.hdl, "q", nullptr, 0, 0x0F, 0);
    ASSERT_GT(queuerRel, 0);
    holderTable = QlnTableCreate(holderRel);
    queuerTable = QlnTableCreate(queuerRel);
    ASSERT_GT(holderTable, 0);
    ASSERT_GT(queuerTable, 0);
  }
  void Append(int16_t table, const char* id, const char* name) {
    ASSERT_EQ(QlnTableAppend(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Id", id), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Name", name), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0);
  }
  struct Dropped {
    int16_t left = 0;
    int16_t table = 0;
    int16_t code = 0;
    int32_t id = 0;
    std::string name;
    std::string reason;
  };
  Dropped NextDropped() {
    Dropped d;
    std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(queuerTable)));
    char reason[256] = "#";
    d.left = QlnSessGetDroppedRecord(queuer.hdl, &d.table, record.data(), static_cast<int32_t>(record.size()),
                                     &d.code, reason, 255);
    d.reason = reason;
    if (d.left > 0) {
      int32_t isNull = 0;
      EXPECT_EQ(QlnTableGetRecordField(d.table, record.data(), 1, 1, &d.id, sizeof d.id, &isNull), 0);
      char name[16] = {};
      EXPECT_EQ(QlnTableGetRecordField(d.table, record.data(), 2, 3, name, 15, &isNull), 0);
      d.name = name;
    }
    return d;
  }

  qlntest::TempDir dir;
  StmtSession holder{dir, DbKind::Directory};
  StmtSession queuer{dir, DbKind::Directory};
  int16_t holderRel = 0, queuerRel = 0, holderTable = 0, queuerTable = 0;
};

TEST_F(EngDroppedAppends, TheModificationCheckNamesEveryRecordItCouldNotWrite) {
  // While the holder has the write lock the queuer's appends are queued.
  ASSERT_EQ(QlnTableLock(holderTable, 2, 0), 0);
  Append(queuerTable, "7", "mine7");
  Append(queuerTable, "8", "mine8");
  Append(queuerTable, "9", "mine9");
  Append(holderTable, "7", "his7");
  Append(holderTable, "8", "his8");
  ASSERT_EQ(QlnTableUnlock(holderTable, 2), 0);
  EXPECT_EQ(NextDropped().left, 0);  // nothing dropped yet

  // Changes were seen; the queue went in as far as it could.
  EXPECT_EQ(QlnSessRegisterModifications(queuer.hdl), 1);
  EXPECT_EQ(QlnRltnRecordCount(queuerRel), 3);

  const Dropped first = NextDropped();
  EXPECT_EQ(first.left, 2);
  EXPECT_EQ(first.table, queuerTable);
  EXPECT_EQ(first.code, -26);
  EXPECT_EQ(first.id, 7);
  EXPECT_EQ(first.name, "mine7");
  EXPECT_FALSE(first.reason.empty());
  const Dropped second = NextDropped();
  EXPECT_EQ(second.left, 1);
  EXPECT_EQ(second.id, 8);
  EXPECT_EQ(second.name, "mine8");
  EXPECT_EQ(NextDropped().left, 0);

  // Record 9 went in.
  const int16_t reader = QlnTableCreate(queuerRel);
  ASSERT_EQ(QlnTableSetRecNo(reader, 3), 3);
  EXPECT_EQ(Str(reader, "Name"), "mine9");
}

TEST_F(EngDroppedAppends, ARecordDroppedByTheNextConfirmIsNamedToo) {
  ASSERT_EQ(QlnTableLock(holderTable, 2, 0), 0);
  Append(queuerTable, "7", "mine7");
  Append(holderTable, "7", "his7");
  ASSERT_EQ(QlnTableUnlock(holderTable, 2), 0);
  // The next confirm writes the queue first: the queued record fails and
  // this one stays open.
  ASSERT_EQ(QlnTableAppend(queuerTable), 0);
  ASSERT_EQ(QlnTableSetStr(queuerTable, "Id", "10"), 0);
  EXPECT_EQ(QlnTableAppendConfirm(queuerTable), -26);
  const Dropped d = NextDropped();
  EXPECT_EQ(d.left, 1);
  EXPECT_EQ(d.id, 7);
  EXPECT_EQ(QlnTableAppendConfirm(queuerTable), 0);
  EXPECT_EQ(QlnRltnRecordCount(queuerRel), 2);
}

TEST_F(EngDroppedAppends, FreeingTheCursorForgetsItsDroppedRecords) {
  ASSERT_EQ(QlnTableLock(holderTable, 2, 0), 0);
  Append(queuerTable, "7", "mine7");
  Append(holderTable, "7", "his7");
  ASSERT_EQ(QlnTableUnlock(holderTable, 2), 0);
  EXPECT_EQ(QlnSessRegisterModifications(queuer.hdl), 1);
  ASSERT_EQ(QlnTableDelete(queuerTable), 0);
  int16_t table = 0;
  char reason[8] = "#";
  EXPECT_EQ(QlnSessGetDroppedRecord(queuer.hdl, &table, nullptr, 0, nullptr, reason, 7), 0);
  EXPECT_EQ(QlnSessGetDroppedRecord(-3, &table, nullptr, 0, nullptr, reason, 7), -105);
}

}  // namespace
