// The export engine: a table cursor's rows into delimited text, dBase files
// and engine tables, with conditions, progress, cancel and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CursorTableFixture.h"
#include "DBaseFiles.h"
#include "PlainTextRows.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "sql/QlnDBase.h"
#include "sql/QlnExtQlnTable.h"
#include "sql/QlnImportExport.h"

namespace {

namespace dt = QlnDataFile;
using QlnImportExport::ExportTable;
using Row = std::vector<std::string>;

// The callback receives only two numbers, so the tests steer it and read it back through these two
// globals. With g_stopAt at 0 it counts calls and lets the export run on.
int32_t g_calls = 0;
int32_t g_stopAt = 0;
// Returns 1, the request to cancel, from the first call whose position has reached g_stopAt. It
// keeps returning 1 for later positions at or above that value.
extern "C" int16_t CountingProgress(int32_t position, int32_t) {
  ++g_calls;
  return g_stopAt > 0 && position >= g_stopAt ? 1 : 0;
}

// Fixture with an open cursor over 30 records whose contents follow from their number k. Tests
// export through the cursor, read the target back and compare it with Expected(k). Record 2
// carries a 2000-character memo and even records have an empty Day, so long and blank values pass
// through the exports as well.
class Export : public qlntest::CursorTableTest {
 protected:
  void SetUp() override {
    CursorTableTest::SetUp();
    ASSERT_EQ(qlntest::MakeTable(*s, "items.dat",
                                 {{"Name", dt::ctString, 12}, {"Qty", dt::ctInteger, 0}, {"Note", dt::ctMemo, 0},
                                  {"Day", dt::ctDate, 0}}),
              0);
    OpenTable("items");
    // These formulas are repeated in Expected and must change together with it. Qty is k * 10,
    // which the conditions in the tests rely on to select known records.
    for (int k = 1; k <= 30; ++k)
      ASSERT_EQ(qlntest::AppendTexts(Rel(), {"n" + std::to_string(k), std::to_string(k * 10),
                                             k == 2 ? std::string(2000, 'm') : "memo " + std::to_string(k),
                                             k % 2 ? "01.02.2003" : ""}),
                0);
    OpenCursor();
    // The globals outlive a single test, so a count or a stop position left by an earlier one is
    // cleared here.
    g_calls = 0;
    g_stopAt = 0;
  }
  // Rebuilds record k as text: Expected(3) is n3, 30, memo 3, 01.02.2003, while Expected(2) ends
  // in an empty date.
  Row Expected(int k) const {
    return {"n" + std::to_string(k), std::to_string(k * 10), k == 2 ? std::string(2000, 'm') : "memo " + std::to_string(k),
            k % 2 ? "01.02.2003" : ""};
  }
};

TEST_F(Export, EveryRowOrThoseOfTheConditionReachDelimitedText) {
  QlnExtTable::TPlainTextTable t;
  t.SetTableName(dir.File("all.txt"));
  // The width of 10 does not cut values in delimited text: record 2's memo is expected back with
  // all 2000 characters.
  for (const char* n : {"Name", "Qty", "Note", "Day"}) t.AddColumn(n, dt::ctString, 10);
  EXPECT_EQ(ExportTable(tableHdl, t, u"", CountingProgress), 30);
  EXPECT_GT(g_calls, 2);
  qlntest::TextRows rows = qlntest::ReadPlainText(dir.File("all.txt"), {',', '"', false, QlnExtTable::tcsAnsi,
                                                                        1 << 20, 100});
  ASSERT_EQ(rows.size(), 30u);
  for (int k = 1; k <= 30; ++k) EXPECT_EQ(rows[static_cast<size_t>(k - 1)], Expected(k));

  QlnExtTable::TPlainTextTable some;
  some.SetTableName(dir.File("some.txt"));
  for (const char* n : {"Name", "Qty", "Note", "Day"}) some.AddColumn(n, dt::ctString, 10);
  // Qty > 250 first holds for record 26 (260), which leaves records 26 to 30. A null progress
  // callback is accepted.
  EXPECT_EQ(ExportTable(tableHdl, some, u"Qty > 250", nullptr), 5);
  rows = qlntest::ReadPlainText(dir.File("some.txt"), {',', '"', false, QlnExtTable::tcsAnsi, 1 << 20, 100});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], Expected(26));

  QlnExtTable::TPlainTextTable bad;
  bad.SetTableName(dir.File("bad.txt"));
  // The condition lacks its right operand, so the export fails and leaves an error in the session.
  EXPECT_EQ(ExportTable(tableHdl, bad, u"Qty >", nullptr), QlnCode::ExportFailed);
  EXPECT_NE(s->Services->LastError, 0);
  EXPECT_EQ(ExportTable(0, bad, u"", nullptr), QlnCode::InvalidTableHdl);
  EXPECT_EQ(ExportTable(255, bad, u"", nullptr), QlnCode::InvalidTableHdl);
}

TEST_F(Export, DBaseAndEngineTablesTakeEachColumnIntoItsOwnField) {
  QlnDBase::TDBaseTable d;
  d.SetTableName(dir.File("items"));
  // The target takes its fields from the source relation, so no AddColumn calls are needed.
  d.CopyQlnStructure(rltn);
  EXPECT_EQ(ExportTable(tableHdl, d, u"", nullptr), 30);
  const std::vector<qlntest::DbfRow> rows = qlntest::ReadDbf(dir.File("items.dbf"));
  ASSERT_EQ(rows.size(), 30u);
  for (int k = 1; k <= 30; ++k) EXPECT_EQ(rows[static_cast<size_t>(k - 1)], Expected(k));

  QlnExtQlnTable::TExtQlnTable e(handle);
  e.SetTableName(dir.File("copy"));
  e.CopyQlnStructure(rltn);
  // Only records 1 and 2 have a Qty of 10 or 20.
  EXPECT_EQ(ExportTable(tableHdl, e, u"Qty <= 20", nullptr), 2);
  QlnExtQlnTable::TExtQlnTable back(handle);
  back.SetTableName(dir.File("copy.dat"));
  back.Open();
  std::vector<Row> got;
  for (back.First(); !back.Eof(); back.Next()) {
    Row row;
    for (int32_t i = 0; i < back.GetColumnCount(); ++i) row.push_back(back.GetFieldString(i));
    got.push_back(row);
  }
  back.Close();
  EXPECT_EQ(got, (std::vector<Row>{Expected(1), Expected(2)}));
}

// A value the target cannot hold fails the export with a negative result,
// the rows exported before it counted in the error position text; a cancel
// keeps the rows written and sets error 114.
TEST_F(Export, FailuresAndCancelsAnswerAsTheyShould) {
  QlnDBase::TDBaseTable narrow;
  narrow.SetTableName(dir.File("narrow"));
  // Day is declared as a number here to provoke the failure, while Qty values such as 20 still fit
  // a byte.
  auto structure = qlntest::DbfStructure({{"Name", dt::ctString, 12, ""}, {"Qty", dt::ctByte, 0, ""},
                                          {"Note", dt::ctMemo, 0, ""}, {"Day", dt::ctByte, 0, ""}});
  narrow.CopyStructure(*structure);
  std::string pos;
  // Row 2 has no date and goes; row 3's date does not fit a number field.
  EXPECT_EQ(ExportTable(tableHdl, narrow, u"Qty >= 20", nullptr, &pos), QlnCode::ExportFailed);
  EXPECT_EQ(s->Services->LastError, -3);
  // Qty >= 20 starts at record 2, so one row was exported before record 3 failed.
  EXPECT_EQ(pos, "Erfolgreich exportiert: 1");
  EXPECT_EQ(qlntest::ReadDbf(dir.File("narrow.dbf")),
            (std::vector<qlntest::DbfRow>{{"n2", "20", std::string(2000, 'm'), ""}}))
      << "the failed row is not posted";

  // Position 1 is enough to cancel. The test does not fix the row at which that happens, so it
  // checks a range of 1 to 29.
  g_stopAt = 1;
  QlnExtTable::TPlainTextTable t;
  t.SetTableName(dir.File("cancel.txt"));
  for (const char* n : {"Name", "Qty", "Note", "Day"}) t.AddColumn(n, dt::ctString, 10);
  const int32_t written = ExportTable(tableHdl, t, u"", CountingProgress);
  EXPECT_GE(written, 1);
  EXPECT_LT(written, 30);
  EXPECT_EQ(s->Services->LastError, -114);
  // The returned count must match the rows actually in the file, also after a cancel.
  EXPECT_EQ(qlntest::ReadPlainText(dir.File("cancel.txt"), {',', '"', false, QlnExtTable::tcsAnsi, 1 << 20, 100})
                .size(),
            static_cast<size_t>(written));
  // The cancel must not leave the session's break flag set.
  EXPECT_FALSE(s->BreakRequested);
}

}  // namespace
