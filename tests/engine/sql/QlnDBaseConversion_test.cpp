// Whole-table conversions between engine tables and dBase files: the values
// that travel, the column types made, and that every failure answers a
// negative code and leaves no half-made file or table behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBaseFiles.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "sessions/QlnSession.h"
#include "sql/QlnDBase.h"
#include "sql/QlnExtQlnTable.h"

namespace {

namespace dt = QlnDataFile;
namespace fs = std::filesystem;
using qlntest::DbfRow;
using qlntest::RawDbf;
using qlntest::ReadDbf;
using qlntest::WriteHostFile;
using Row = std::vector<std::string>;

// Runs whole-table conversions in a live session and judges them by their return code, the
// session's last error and the files they leave. Fill makes an engine table and closes it, the
// conversion works through the session's handle, and ReadTable or ReadDbf reads the result back as
// text. The constructor opens the session on a temporary directory that the steps of one test
// share, so a later step can meet the tables and files an earlier one made there.
class DBaseConversion : public testing::Test {
 protected:
  DBaseConversion() {
    listed.Open(dir.Path());
    handle = listed.handle;
    session = listed.session;
  }

  // Rows are given as texts in column order. A failed ASSERT in here leaves only Fill, not the
  // test that called it, so the conversion after it would still run.
  void Fill(const std::string& name, const std::vector<qlntest::TColumn>& columns, const std::vector<Row>& rows) {
    ASSERT_EQ(qlntest::MakeTable(*session, name, columns), 0);
    const int16_t h = session->OpenRelation(name, "", 0, 0x0F, false, true);
    ASSERT_GT(h, 0);
    for (const Row& row : rows) ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(h), row), 0);
    // CloseRelation wants the index in the relation list, so the handle is converted first.
    // Closing here means the setup holds no relation open while a conversion runs.
    ASSERT_EQ(session->CloseRelation(QlnRelation::TRelationList::GetRltnIdx(h), QlnSession::rfmNone), 0);
  }

  // Reads every row as texts through the fixture's session. Types are appended to the vector, so a
  // caller that compares it whole must pass an empty one.
  std::vector<Row> ReadTable(const std::string& name, std::vector<int32_t>* types = nullptr) {
    QlnExtQlnTable::TExtQlnTable t(handle);
    t.SetTableName(name);
    t.Open();
    if (types)
      for (int32_t i = 0; i < t.GetColumnCount(); ++i) types->push_back(t.GetColumnType(i));
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      Row row;
      for (int32_t i = 0; i < t.GetColumnCount(); ++i) row.push_back(t.GetFieldString(i));
      rows.push_back(row);
    }
    t.Close();
    return rows;
  }

  int16_t LastError() const { return session->Services->LastError; }
  std::string LastErrorText() const { return session->Services->LastErrorText; }

  // Declared before listed, and so destroyed after it: the session goes first, while its directory
  // object still exists.
  qlntest::TempDir dir;
  qlntest::SessionInList listed;
  int16_t handle = 0;
  QlnSession::TQlnSession* session = nullptr;
};

TEST_F(DBaseConversion, ATableTravelsToDBaseAndBack) {
  // 700 + 2 + 90 = 792 characters, more than one 512-byte memo block, so the text has to continue
  // across a block border.
  const std::string memo = std::string(700, 'm') + "\r\n" + std::string(90, 'n');
  Fill("src.dat",
       {{"Name", dt::ctString, 20}, {"Small", dt::ctSmallInt, 0}, {"Price", dt::ctFloat, 2}, {"Ok", dt::ctBoolean, 0},
        {"Day", dt::ctDate, 0}, {"Note", dt::ctMemo, 0}, {"Big", dt::ctInteger, 0}},
       {{"  lead", "-32768", "-12345.5", "Ja", "29.02.2024", memo, "2147483647"},
        {"b", "7", "0", "Nein", "", "", "-5"}});
  int32_t calls = 0;
  // The .txt of the target gives way to .DBF, as the check below shows. The comma expression
  // counts the call and still returns 0, which lets the conversion go on; a nonzero answer cancels
  // it.
  ASSERT_EQ(QlnDBase::Dat2Dbf(handle, dir.File("src"), dir.File("out.txt"), 0,
                              [&](int32_t, int32_t) -> int16_t { return static_cast<int16_t>(++calls, 0); }),
            0);
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(fs::exists(dir.File("out.DBF")));
  // The leading blanks of "  lead" are missing only from what ReadDbf returns. They are in the
  // file, since the import further down gets them back.
  EXPECT_EQ(ReadDbf(dir.File("out.DBF")),
            (std::vector<DbfRow>{{"lead", "-32768", "-12345.50", "True", "29.02.2024", memo, "2147483647"},
                                 {"b", "7", "0.00", "False", "", "", "-5"}}));

  ASSERT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("out"), dir.File("back"), false, nullptr), 0);
  std::vector<int32_t> types;
  const std::vector<Row> back = ReadTable(dir.File("back"), &types);
  // The way back is not symmetric, because a dBase number field tells only its width. The field
  // for -32768 needs six characters and could hold 999999, so Small returns as ctInteger; one wide
  // enough for any 32-bit integer can hold larger numbers, so Big returns as ctFloat.
  EXPECT_EQ(types, (std::vector<int32_t>{dt::ctString, dt::ctInteger, dt::ctFloat, dt::ctBoolean, dt::ctDate,
                                         dt::ctMemo, dt::ctFloat}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0][0], "  lead");
  EXPECT_EQ(back[0][1], "-32768");
  EXPECT_EQ(back[0][4], "29.02.2024");
  EXPECT_EQ(back[0][5], memo);
  EXPECT_EQ(back[1][4], "");
  EXPECT_EQ(back[1][5], "");
  EXPECT_EQ(back[1][1], "7");
}

TEST_F(DBaseConversion, OtherWritersValuesImportSoundly) {
  // The first character of a record is its deletion mark. " ?         5z" thus splits into a blank
  // mark, "?", eight blanks for the date, " 5" and "z".
  WriteHostFile(dir.File("other.dbf"),
                RawDbf(0x03, {{"L", 'L', 1, 0}, {"D", 'D', 8, 0}, {"N", 'N', 2, 0}, {"C", 'C', 1, 0}},
                       {" Y20240101-9x", "*T20240101 1y", " ?         5z", " n00000000  w"}));
  ASSERT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("other.dbf"), dir.File("other"), false, nullptr), 0);
  std::vector<int32_t> types;
  const std::vector<Row> rows = ReadTable(dir.File("other"), &types);
  EXPECT_EQ(types[2], dt::ctSmallInt) << "a two-digit field holds -9";
  ASSERT_EQ(rows.size(), 3u) << "the deleted record is not imported";
  EXPECT_EQ(rows[0][2], "-9");
  EXPECT_EQ(rows[1][1], "") << "a blank date is the empty date";
  EXPECT_EQ(rows[1][2], "5");
  EXPECT_EQ(rows[2][1], "");
  // The engine column gets 0 for a number field of blanks.
  EXPECT_EQ(rows[2][2], "0");
  EXPECT_NE(rows[0][0], rows[2][0]) << "Y and n differ";
  EXPECT_NE(rows[1][0], rows[0][0]) << "unknown is neither true";
  EXPECT_NE(rows[1][0], rows[2][0]) << "nor false";
}

// Every failure answers a negative code with the last error set, and no
// half-made file or table stays.
TEST_F(DBaseConversion, FailuresAnswerNegativeCodesAndLeaveNothingBehind) {
  Fill("wide.dat", {{"Name", dt::ctString, 5}, {"At", dt::ctDateTime, 0}}, {{"a", ""}});
  // ctDateTime has no dBase counterpart, so the structure is refused and no target file appears.
  EXPECT_EQ(QlnDBase::Dat2Dbf(handle, dir.File("wide"), dir.File("wide"), 0, nullptr), -152);
  EXPECT_EQ(LastError(), -152);
  EXPECT_FALSE(fs::exists(dir.File("wide.DBF")));

  Fill("huge.dat", {{"Name", dt::ctString, 5}, {"F", dt::ctFloat, 2}}, {{"a", "1"}, {"b", "1e20"}});
  EXPECT_EQ(QlnDBase::Dat2Dbf(handle, dir.File("huge"), dir.File("huge"), 0, nullptr), -3);
  EXPECT_EQ(LastError(), -3);
  // Records are counted from 1 in the message: the first row fits and the second, with 1e20, does
  // not.
  EXPECT_NE(LastErrorText().find("record 2"), std::string::npos) << LastErrorText();
  EXPECT_FALSE(fs::exists(dir.File("huge.DBF"))) << "never the leftmost digits";

  Fill("many.dat", {{"Name", dt::ctString, 5}, {"Note", dt::ctMemo, 0}},
       std::vector<Row>(100, Row{"x", "memo"}));
  // The callback cancels once pos reaches 40, when the export is already under way, so both the
  // record file and its memo file have to be removed again.
  EXPECT_EQ(QlnDBase::Dat2Dbf(handle, dir.File("many"), dir.File("many"), 0,
                              [](int32_t pos, int32_t) -> int16_t { return pos >= 40 ? 1 : 0; }),
            -114);
  EXPECT_EQ(LastError(), -114);
  EXPECT_FALSE(fs::exists(dir.File("many.DBF")));
  EXPECT_FALSE(fs::exists(dir.File("many.dbt")));

  // This export must succeed: it supplies the many.DBF that the next two imports read. The first
  // of them meets the many.dat made by Fill and refuses to replace it.
  ASSERT_EQ(QlnDBase::Dat2Dbf(handle, dir.File("many"), dir.File("many"), 0, nullptr), 0);
  EXPECT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("many"), dir.File("many"), false, nullptr), -22) << "the table exists";
  EXPECT_EQ(LastError(), -22);
  EXPECT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("many"), dir.File("copy"), false,
                              [](int32_t pos, int32_t) -> int16_t { return pos >= 40 ? 1 : 0; }),
            -114);
  EXPECT_FALSE(fs::exists(dir.File("copy.dat")));

  EXPECT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("missing"), dir.File("m2"), false, nullptr), -1);
  EXPECT_EQ(LastError(), -1);
  WriteHostFile(dir.File("v30.dbf"), RawDbf(0x30, {{"A", 'C', 3, 0}}, {" abc"}));
  EXPECT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("v30"), dir.File("v30"), false, nullptr), -129);
  EXPECT_EQ(LastError(), -129);
  EXPECT_FALSE(fs::exists(dir.File("v30.dat")));

  // Without the deletion mark the fields are "  12" and "1a2 ". The first record imports, so the
  // table already exists when the second fails and must be deleted.
  WriteHostFile(dir.File("bad.dbf"), RawDbf(0x03, {{"N", 'N', 4, 0}}, {"   12", " 1a2 "}));
  EXPECT_EQ(QlnDBase::Dbf2Dat(handle, dir.File("bad"), dir.File("bad"), false, nullptr), -2);
  EXPECT_NE(LastErrorText().find("record 2"), std::string::npos) << LastErrorText();
  EXPECT_FALSE(fs::exists(dir.File("bad.dat"))) << "no value is imported as another";
}

}  // namespace
