// Table cursors of a shared table walked while the session holds the
// table's lock, and written meanwhile by other parts of the same session
// (an SQL statement, a second relation of the table): each step shows the
// row as it is now.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngFieldSpec.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::CField;

class EngLockedWalks : public ::testing::Test {
 protected:
  static constexpr int kRows = 300;
  void SetUp() override {
    hdl = QlnCreateSession();
    ASSERT_GT(hdl, 0);
    ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
    const TQlnFieldSpec fields[] = {CField("Nr", QlnDataFile::ctInteger, 4), CField("Name", QlnDataFile::ctString, 20)};
    ASSERT_EQ(QlnSessCreateRelation(hdl, "ITEMS", nullptr, nullptr, 0, 3, 2, fields, 0), 0);
    rel = QlnSessOpenRelation(hdl, "ITEMS", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(rel);
    ASSERT_TRUE(r.LockFile->NetMode);
    for (int i = 1; i <= kRows; ++i) ASSERT_EQ(qlntest::AppendTexts(r, {std::to_string(i), "N" + std::to_string(i)}), 0);
  }
  void TearDown() override {
    if (hdl > 0) {
      EXPECT_EQ(QlnSessDelete(hdl), 0);
    }
  }
  std::string Str(int16_t table, const char* field) {
    char buffer[41] = {};
    EXPECT_EQ(QlnTableGetStr(table, field, buffer, 40), 0) << field;
    return buffer;
  }
  int16_t Sql(const std::string& text) {
    const int16_t s = QlnSessCreateStatement(hdl);
    if (s <= 0) return s;
    const std::u16string sql = rtl::AnsiToWide(text);
    int16_t r = QlnStmtSetSQLText(s, reinterpret_cast<const uint16_t*>(sql.c_str()));
    if (r == 0) r = QlnStmtPrepare(s, "");
    if (r == 0) r = QlnStmtExecute(s, 0);
    EXPECT_EQ(QlnStmtDelete(s), 0);
    return r;
  }
  qlntest::TempDir dir;
  int16_t hdl = 0;
  int16_t rel = 0;
};

// Under the session's own write lock a cursor walks some rows (and reads
// ahead); another writer of the same session changes a row ahead of it;
// the walk reaches that row and shows it changed.
TEST_F(EngLockedWalks, AWriteOfTheSessionAheadOfALockedWalkIsSeen) {
  struct TCase {
    const char* Name;
    std::function<void(int nr, const std::string& name)> Change;
  };
  const int16_t sameRel = QlnTableCreate(rel);
  ASSERT_GT(sameRel, 0);
  const auto editBy = [&](int16_t table, int nr, const std::string& name) {
    ASSERT_EQ(QlnTableSetRecNo(table, nr), nr);
    ASSERT_EQ(QlnTableEdit(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Name", name.c_str()), 0);
    ASSERT_EQ(QlnTableEditConfirm(table), 0);
  };
  const std::vector<TCase> cases = {
      {"another cursor of the relation", [&](int nr, const std::string& name) { editBy(sameRel, nr, name); }},
      {"an UPDATE statement",
       [&](int nr, const std::string& name) {
         EXPECT_EQ(Sql("UPDATE ITEMS SET Name = '" + name + "' WHERE Nr = " + std::to_string(nr)), 0);
       }},
  };
  const int16_t t = QlnTableCreate(rel);
  ASSERT_GT(t, 0);
  int round = 0;
  for (const int16_t lockType : {int16_t{2}, int16_t{1}}) {
    for (const TCase& c : cases) {
      if (lockType == 1 && std::string(c.Name) != "another cursor of the relation") continue;
      SCOPED_TRACE(std::string(c.Name) + (lockType == 1 ? ", read lock" : ", write lock"));
      ASSERT_EQ(QlnTableLock(t, lockType, 1), 0);
      ASSERT_EQ(QlnTableFirst(t), 1);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(QlnTableMoveBy(t, 1), 0);
      // Two rows on: among those the steps read ahead.
      const int nr = QlnTableGetRecNo(t) + 2;
      const std::string name = "X" + std::to_string(++round);
      c.Change(nr, name);
      if (HasFatalFailure()) return;
      while (QlnTableGetRecNo(t) < nr) ASSERT_EQ(QlnTableMoveBy(t, 1), 0);
      EXPECT_EQ(Str(t, "Name"), name);
      ASSERT_EQ(QlnTableUnlock(t, lockType), 0);
    }
  }
}

}  // namespace
