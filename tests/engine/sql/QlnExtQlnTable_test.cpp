// Engine tables as import sources and export targets: the rows read in
// record order, the columns a written table gets, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "sessions/QlnSession.h"
#include "sql/QlnExtQlnTable.h"

namespace {

namespace dt = QlnDataFile;
using QlnExtQlnTable::TExtQlnTable;
using QlnExtTable::ETable;
using qlntest::Col;
using Row = std::vector<std::string>;

// Each test gets its own directory with a session opened on it. The tests make their tables
// through session and hand handle to each TExtQlnTable, so both sides work on the same database.
class ExtQlnTable : public testing::Test {
 protected:
  ExtQlnTable() {
    listed.Open(dir.Path());
    handle = listed.handle;
    session = listed.session;
  }

  // Opens the table for reading through a new TExtQlnTable and walks it from First to Eof, taking
  // each field as text. Names and types are appended to the caller's vectors without clearing
  // them, so pass empty ones.
  std::vector<Row> ReadAll(const std::string& name, Row* names = nullptr, std::vector<int32_t>* types = nullptr) {
    TExtQlnTable t(handle);
    t.SetTableName(name);
    t.Open();
    for (int32_t i = 0; i < t.GetColumnCount(); ++i) {
      if (names) names->push_back(t.GetColumnName(i));
      if (types) types->push_back(t.GetColumnType(i));
    }
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      Row row;
      for (int32_t i = 0; i < t.GetColumnCount(); ++i) row.push_back(t.GetFieldString(i));
      rows.push_back(row);
    }
    t.Close();
    return rows;
  }

  // Members are destroyed in reverse order, so listed goes before the directory it was opened on.
  // Keep dir declared first.
  qlntest::TempDir dir;
  qlntest::SessionInList listed;
  int16_t handle = 0;
  QlnSession::TQlnSession* session = nullptr;
};

TEST_F(ExtQlnTable, ReadsEveryRecordInRecordOrderWithMemoText) {
  ASSERT_EQ(qlntest::MakeTable(*session, "src.dat",
                               {{"Name", dt::ctString, 20}, {"Count", dt::ctInteger, 0}, {"Day", dt::ctDate, 0},
                                {"Note", dt::ctMemo, 0}}),
            0);
  const int16_t h = session->OpenRelation("src", "", 0, 0x0F, false, true);
  ASSERT_GT(h, 0);
  QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(h);
  // The memo is long and holds a line break; both must come back unchanged.
  const std::string longMemo = std::string(3000, 'm') + "\r\nline two";
  // "b" is appended before "a", so a reader that sorted by name would fail the comparison below.
  ASSERT_EQ(qlntest::AppendTexts(r, {"b", "2", "29.02.2024", longMemo}), 0);
  ASSERT_EQ(qlntest::AppendTexts(r, {"a", "-1", "", ""}), 0);
  ASSERT_EQ(session->CloseRelation(QlnRelation::TRelationList::GetRltnIdx(h), QlnSession::rfmNone), 0);

  Row names;
  std::vector<int32_t> types;
  EXPECT_EQ(ReadAll("src", &names, &types),
            (std::vector<Row>{{"b", "2", "29.02.2024", longMemo}, {"a", "-1", "", ""}}));
  EXPECT_EQ(names, (Row{"Name", "Count", "Day", "Note"}));
  EXPECT_EQ(types, (std::vector<int32_t>{dt::ctString, dt::ctInteger, dt::ctDate, dt::ctMemo}));

  // A table without records must be at Eof right after First. The name is given with its extension
  // here and without it above; both forms open.
  ASSERT_EQ(qlntest::MakeTable(*session, "none.dat", {{"Name", dt::ctString, 20}}), 0);
  EXPECT_TRUE(ReadAll("none.dat").empty());
}

TEST_F(ExtQlnTable, WritesANewTableWithAutoIncrementAndRelationColumnsAsPlainColumns) {
  {
    TExtQlnTable t(handle);
    t.SetTableName(dir.Path() + "/out");
    t.AddFieldSpec(Col("Nr", dt::ctAutoInc, 1, "Nr"));
    t.AddFieldSpec(Col("Name", dt::ctString, 10));
    t.AddFieldSpec(Col("Day", dt::ctDate));
    t.AddFieldSpec(Col("Rel", dt::ctRelation, 0, "other"));
    t.AddFieldSpec(Col("Note", dt::ctMemo));
    t.Writing = true;
    t.Open();
    EXPECT_EQ(t.TableName(), dir.Path() + "/out.dat");
    // The second row leaves the number empty, which reads back as "0", while an empty date, text
    // and memo stay "".
    const std::vector<Row> rows = {{"77", "x", "01.02.2003", "r1", "memo text"}, {"", "y", "", "", ""}};
    for (const Row& row : rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int32_t>(i), row[i]);
      t.Post();
    }
    // This record is never posted. The read below expects just two rows, so Close must drop it.
    t.Append();
    EXPECT_THROW(t.SetFieldString(2, "not a date"), ETable);
    t.Close();
  }
  std::vector<int32_t> types;
  EXPECT_EQ(ReadAll("out", nullptr, &types),
            (std::vector<Row>{{"77", "x", "01.02.2003", "r1", "memo text"}, {"0", "y", "", "", ""}}));
  // The auto-increment column comes back as a plain integer, which is how the given 77 survives,
  // and the relation column as a string holding "r1".
  EXPECT_EQ(types, (std::vector<int32_t>{dt::ctInteger, dt::ctString, dt::ctDate, dt::ctString, dt::ctMemo}));
}

TEST_F(ExtQlnTable, ExistingTablesAndNamesOutsideTheDatabaseAreRefused) {
  ASSERT_EQ(qlntest::MakeTable(*session, "taken.dat", {{"Name", dt::ctString, 20}}), 0);
  // The third name begins with the database directory and then leaves it through "..", so
  // comparing the start of the path would not be enough to refuse it.
  for (const std::string& name : {std::string("taken"), std::string("../outside"), dir.Path() + "/../outside"}) {
    TExtQlnTable t(handle);
    t.SetTableName(name);
    t.AddFieldSpec(Col("A", dt::ctString, 5));
    t.Writing = true;
    try {
      t.Open();
      // ADD_FAILURE lets the loop go on to the remaining names, where FAIL would leave the test.
      ADD_FAILURE() << name << " was created";
    } catch (const ETable& e) {
      EXPECT_NE(std::string(e.Message()).find("Could not create file"), std::string::npos) << e.Message();
      EXPECT_LT(e.Code, 0);
    }
  }
  TExtQlnTable missing(handle);
  missing.SetTableName("missing");
  EXPECT_THROW(missing.Open(), ETable);
}

}  // namespace
