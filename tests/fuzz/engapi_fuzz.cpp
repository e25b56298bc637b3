// Fuzz target: the texts callers hand to the engine interface. The input is
// a steering byte (which function takes the text) followed by the text.
// Over a table of three records with an index: an index definition is
// checked without making anything, a key text finds a record of the table
// or none, a record id finds one record or none, a date or time that
// parses formats back into a text that parses to the same number, and an
// access name is taken or refused with its code, leaving the cursor able
// to read. Steering bytes from 0xF0 on feed the editing family: an
// assignment list is checked without changing the record, a sort text
// sorts the marks or is refused leaving them, and an id text opens an
// append or is refused, the table unchanged after the cancel. Steering
// bytes from 0x80 to 0xEF feed an SQL text, which is parsed (a syntax
// error has a row and column) and prepared without being executed,
// answering a code and changing no record.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TableDefsFixture.h"
#include "platform/CodePages.h"
#include "sql/quillon.h"

namespace {

struct Table {
  int16_t session = 0;
  int16_t rel = 0;
  int16_t cursor = 0;
};

TQlnFieldSpec Column(const char* name, uint16_t type, int32_t size, const char* spec) {
  TQlnFieldSpec f;
  std::memset(&f, 0, sizeof f);
  std::strcpy(f.Name, name);
  std::strcpy(f.Specification, spec);
  f.DataType = type;
  f.Size = size;
  return f;
}

// The session and table, made once per process.
const Table& TheTable() {
  static const Table table = [] {
    Table t;
    const std::string dir = qlnfuzz::ScratchFile("engapi");
    std::filesystem::create_directories(dir);
    t.session = QlnCreateSession();
    FUZZ_REQUIRE(QlnSessOpen(t.session, dir.c_str(), 0) == 0, "the fuzz database does not open");
    const TQlnFieldSpec fields[] = {Column("Nr", 9, 1, "Nr"), Column("Name", 1, 20, "")};
    FUZZ_REQUIRE(QlnSessCreateRelation(t.session, "t", "", "", 0, 3, 2, fields, 0) == 0, "no fuzz table");
    t.rel = QlnSessOpenRelation(t.session, "t", "", 0, 0x0F, 0);
    FUZZ_REQUIRE(t.rel > 0, "the fuzz table does not open");
    QlnRelation::TQlnRelation& relation = *QlnRelation::DF->GetRelation(t.rel);
    for (const char* name : {"Miller", "Adams", "Young"})
      FUZZ_REQUIRE(qlntest::AppendTexts(relation, {"", name}) == 0, "no fuzz record");
    FUZZ_REQUIRE(QlnRltnCreateIndex(t.rel, "byname", "Name", 0, nullptr) == 0, "no fuzz index");
    t.cursor = QlnTableCreate(t.rel);
    FUZZ_REQUIRE(t.cursor > 0, "no fuzz cursor");
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  const Table& t = TheTable();
  qlnfuzz::Input in(data, size);
  const uint8_t which = in.Byte();
  const std::string text(reinterpret_cast<const char*>(in.Rest()), std::min<size_t>(in.RestSize(), 1000));
  const char* c = text.c_str();  // cut at a zero as a C caller's text would be
  const int32_t records = QlnRltnRecordCount(t.rel);
  if (which >= 0xF0) {
    char before[32], after[32];
    FUZZ_REQUIRE(QlnTableSetRecNo(t.cursor, 1) == 1 && QlnTableGetStr(t.cursor, "Name", before, 31) == 0,
                 "the cursor cannot read record 1");
    switch (which & 3) {
      case 0:
        FUZZ_REQUIRE(QlnTableCheckReplacement(t.cursor, c) <= 0, "an assignment check answers a positive code");
        break;
      case 1: {
        static const uint16_t all[] = {0};
        FUZZ_REQUIRE(QlnTableMark(t.cursor, all, 1, nullptr) == records, "not every record was marked");
        QlnTableSortMarkedRecs(t.cursor, c);
        FUZZ_REQUIRE(QlnTableGetNumMarks(t.cursor) == records, "sorting the marks lost or made marks");
        QlnTableUnmark(t.cursor);
        break;
      }
      default:
        FUZZ_REQUIRE(QlnTableAppendWithIDInfo(t.cursor, c) <= 0, "an append answers a positive code");
        QlnTableAppendCancel(t.cursor);
        break;
    }
    FUZZ_REQUIRE(QlnRltnRecordCount(t.rel) == records, "the record count changed");
    FUZZ_REQUIRE(QlnTableSetRecNo(t.cursor, 1) == 1 && QlnTableGetStr(t.cursor, "Name", after, 31) == 0 &&
                     std::strcmp(before, after) == 0,
                 "record 1 changed");
    return 0;
  }
  // Otherwise the steering byte's high bit: an SQL text; else its low
  // bits choose among the other texts.
  switch ((which & 0x80) != 0 ? 6 : which % 6) {
    case 0: {
      char names[256];
      QlnRltnGetIndexNames(t.rel, names, 255);
      const std::string before = names;
      FUZZ_REQUIRE(QlnCheckIndexDescription(t.rel, c) >= 0, "an index definition check answers a negative code");
      QlnRltnGetIndexNames(t.rel, names, 255);
      FUZZ_REQUIRE(before == names, "checking an index definition changed the indexes");
      break;
    }
    case 1: {
      uint8_t exact = 9;
      const int32_t r = QlnTableFindRec(t.cursor, "byname.ind", c, &exact);
      FUZZ_REQUIRE(exact <= 1, "Exact is neither true nor false");
      FUZZ_REQUIRE((r >= 1 && r <= records) || (r < 0 && exact == 0), "a key found no record of the table");
      break;
    }
    case 2: {
      const int32_t r = QlnRltnGetAutoNo(t.rel, c);
      FUZZ_REQUIRE(r >= -47 && r <= records, "a record id found a record outside the table");
      break;
    }
    case 3: {
      int16_t error = 0;
      const int32_t date = DateStrToLongInt(c, &error);
      if (error == 0) {
        char back[16];
        LongIntToDateStr(date, back, 15);
        FUZZ_REQUIRE(DateStrToLongInt(back, &error) == date && error == 0, "a date does not read back");
      }
      break;
    }
    case 4: {
      int16_t error = 0;
      const int32_t time = TimeStrToLongInt(c, &error);
      if (error == 0) {
        char back[16];
        LongIntToTimeStr(time, back, 15);
        FUZZ_REQUIRE(TimeStrToLongInt(back, &error) == time && error == 0, "a time does not read back");
      }
      break;
    }
    case 6: {
      const int16_t statement = QlnSessCreateStatement(t.session);
      FUZZ_REQUIRE(statement > 0, "no statement");
      const std::u16string wide = rtl::AnsiToWide(c);
      const std::vector<uint16_t> sql(wide.c_str(), wide.c_str() + wide.size() + 1);
      const int16_t r = QlnStmtSetSQLText(statement, sql.data());
      FUZZ_REQUIRE(r == 0 || r == -59 || r == -203, "an SQL text answers an unknown code");
      int32_t row = -1, column = -1;
      FUZZ_REQUIRE(QlnStmtGetErrorPos(statement, &row, &column) == 0 && row >= 0 && column >= 0,
                   "a syntax error has no position");
      if (r == 0) FUZZ_REQUIRE(QlnStmtPrepare(statement, "") <= 0, "a prepare answers a positive code");
      FUZZ_REQUIRE(QlnStmtDelete(statement) == 0, "the statement cannot be deleted");
      FUZZ_REQUIRE(QlnRltnRecordCount(t.rel) == records, "preparing a statement changed the table");
      break;
    }
    default: {
      const int16_t r = (which & 8) != 0 ? QlnTableSetIndex(t.cursor, c) : QlnTableSetAccess(t.cursor, c, 0);
      FUZZ_REQUIRE(r <= 0, "an access name answers a positive code");
      // Range bounds are texts the index reads: an answer, never a fault.
      if ((which & 8) != 0 && r == 0) {
        FUZZ_REQUIRE(QlnTableSetRange(t.cursor, c, c) <= 0 && QlnTableRecordCount(t.cursor) >= 0,
                     "a range answers a positive code");
        // A walk of the range by steps that copy their records.
        std::vector<uint8_t> record(static_cast<size_t>(std::max(QlnTableGetRecordSize(t.cursor), 1)));
        int32_t walked = QlnTableFirst(t.cursor) == 1 ? 1 : 0;
        for (int32_t recNo = 0; walked > 0 && walked <= records &&
                                QlnTableMoveByGetRecord(t.cursor, 1, record.data(), &recNo) == 0;
             ++walked)
          FUZZ_REQUIRE(recNo >= 1 && recNo <= records, "a step landed outside the table");
        FUZZ_REQUIRE(walked == QlnTableRecordCount(t.cursor), "a walk of a range missed or repeated records");
        FUZZ_REQUIRE(QlnTableSetRange(t.cursor, nullptr, nullptr) == 0, "a range cannot be removed");
        // And the same text as values, one for each part.
        const char* values[] = {c, c};
        FUZZ_REQUIRE(QlnTableSetRangeValues(t.cursor, 2, values, nullptr) <= 0 && QlnTableRecordCount(t.cursor) >= 0,
                     "a range of values answers a positive code");
        FUZZ_REQUIRE(QlnTableSetRangeValues(t.cursor, 0, nullptr, nullptr) == 0, "a range of values cannot be removed");
      }
      char name[32];
      FUZZ_REQUIRE(QlnTableSetAccess(t.cursor, "Nummer", 0) == 0 && QlnTableFirst(t.cursor) == 1 &&
                       QlnTableGetStr(t.cursor, "Name", name, 31) == 0,
                   "the cursor cannot read after an access name");
      break;
    }
  }
  return 0;
}
