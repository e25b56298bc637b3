// A table cursor that searches again and again with one condition for
// other values (as Locate does) compiles the condition once: the values
// go into the kept code as texts. A change of the table's indexes, made in
// this process or in another one, has the search after the change is known
// compile anew, and every search finds what a fresh cursor finds (the
// index choice of the new index made without a run of the condition).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "expressions/QlnCoder.h"
#include "sessions/QlnNativeCondition.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using stmttest::DbKind;
using stmttest::StmtSession;
using stmttest::Wide;

class KeptSearches : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    ASSERT_EQ(db->Exec("CREATE TABLE t (Id INTEGER, Name VARCHAR(20))"), 0) << db->LastError();
    std::string inserts;
    for (int id = 1; id <= 40; ++id)
      inserts += "INSERT INTO t VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id % 13) + "');";
    ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE INDEX byid ON t (Id)"), 0) << db->LastError();
    rel = QlnSessFindRltnHdl(db->hdl, "t.dat");
    if (rel <= 0) rel = QlnSessOpenRelation(db->hdl, "t.dat", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0) << db->LastError();
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
  }
  void TearDown() override {
    if (table > 0) {
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
  }

  // Locate's search for name: the record found, 0 for none. Its index
  // choice, with or without an index of the names, runs no condition.
  static int32_t Found(int16_t cursor, const std::string& name) {
    const std::vector<uint16_t> condition = Wide("$Name = \"" + name + "\"");
    const uint64_t runs = QlnRelation::IndexChoiceRuns();
    const int32_t hits = QlnTableMark(cursor, condition.data(), 5, nullptr);
    EXPECT_EQ(QlnRelation::IndexChoiceRuns(), runs);
    EXPECT_GE(hits, 0);
    return hits > 0 ? QlnTableGetRecNo(cursor) : 0;
  }
  // What a cursor of its own, which has searched for nothing, finds.
  int32_t FoundFresh(const std::string& name) const {
    const int16_t fresh = QlnTableCreate(rel);
    EXPECT_GT(fresh, 0);
    const int32_t found = Found(fresh, name);
    EXPECT_EQ(QlnTableDelete(fresh), 0);
    return found;
  }
  // The conditions the cursor compiled for the searches of names after the
  // first; each finds what a fresh cursor finds.
  uint64_t CompiledAfterFirst(const std::vector<std::string>& names) {
    uint64_t compiled = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const uint64_t before = QlnCoder::TransformRuns();
      const int32_t found = Found(table, names[i]);
      if (i > 0) compiled += QlnCoder::TransformRuns() - before;
      EXPECT_EQ(found, FoundFresh(names[i]));
    }
    return compiled;
  }
  // Whether the cursor compiled its search for name; it finds what a fresh
  // cursor finds.
  bool Compiles(const std::string& name) {
    const uint64_t before = QlnCoder::TransformRuns();
    const int32_t found = Found(table, name);
    const bool compiled = QlnCoder::TransformRuns() != before;
    EXPECT_EQ(found, FoundFresh(name));
    return compiled;
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
  int16_t rel = 0;
  int16_t table = 0;
};

TEST_P(KeptSearches, AnIndexMadeOrDroppedHereOrByAnotherProcessDropsTheKeptSearch) {
  EXPECT_EQ(CompiledAfterFirst({"n1", "n5", "n12", "none", "n0"}), 0u);
  // Made and dropped in this process.
  ASSERT_GE(QlnRltnCreateIndex(rel, "byname", "Name", 0, nullptr), 0) << db->LastError();
  EXPECT_TRUE(Compiles("n3"));
  EXPECT_FALSE(Compiles("n4"));
  ASSERT_EQ(QlnRltnDeleteIndex(rel, "byname.ind"), 0) << db->LastError();
  EXPECT_TRUE(Compiles("n8"));
  EXPECT_FALSE(Compiles("n6"));
  // Made by another process while this one holds the table (which keeps
  // that process from dropping one): the search that learns of it, at its
  // look at the table, searches as a fresh compile before the look would,
  // and the next one compiles anew.
  ChildProcess child;
  ASSERT_EQ(child.Command("sql-open " + db->Location()), "ok");
  EXPECT_FALSE(Compiles("n2"));
  ASSERT_EQ(child.Command("sql CREATE INDEX byname ON t (Name)"), "ok 0");
  EXPECT_FALSE(Compiles("n10"));
  EXPECT_TRUE(Compiles("n11"));
  EXPECT_FALSE(Compiles("n12"));
  EXPECT_EQ(child.Command("sql DROP INDEX t.byname").substr(0, 7), "err -60");
}

// The kept search's native test takes each search's texts: the searches
// after the first compile no test of their own, and each finds what a
// fresh cursor finds, also for texts with quotes, switched parts ("^"),
// none at all or those of an earlier search.
TEST_P(KeptSearches, SearchesForOtherTextsFillTheKeptNativeTest) {
  ASSERT_EQ(db->Exec("INSERT INTO t VALUES (41, 'b^a'); INSERT INTO t VALUES (42, 'it''s')"), 0) << db->LastError();
  uint64_t compiled = 0;
  const std::vector<std::string> names{"n1", "b^a", "it's", "none", "a^b", "", "n12", "b^a", "n1"};
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const uint64_t before = QlnNativeCondition::Compiles();
    const int32_t found = Found(table, names[i]);
    if (i > 0) compiled += QlnNativeCondition::Compiles() - before;
    EXPECT_EQ(found, FoundFresh(names[i]));
    if (names[i] == "none" || names[i].empty()) {
      EXPECT_EQ(found, 0);
    }
    if (names[i] == "b^a" || names[i] == "it's") {
      EXPECT_GT(found, 40);
    }
  }
  EXPECT_EQ(compiled, 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, KeptSearches, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
