// Deleting a user index of a table in a directory, with each write or file
// deletion failing in turn (once, and every one from it on): the table's
// header and the index files stay in step. A deletion that answers success
// took the index out of the header (its file may stay behind, named by
// nothing); one that fails, with the session's last error set, leaves the
// index listed and whole, as a second session finds it, and the retry
// deletes it. The table and its records open either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;

// The Qty values of t in the order of index "byqty" through a new table
// handle of rel; {-1} when the index cannot be set.
std::vector<int> QtyInIndexOrder(int16_t rel) {
  const int16_t table = QlnTableCreate(rel);
  if (table <= 0) return {-2};
  std::vector<int> qty;
  if (QlnTableSetIndex(table, "byqty.ind") != 0) {
    qty = {-1};
  } else if (QlnTableFirst(table) == 1) {
    do {
      char text[32] = {};
      EXPECT_EQ(QlnTableGetStr(table, "Qty", text, sizeof text), 0);
      qty.push_back(std::stoi(text));
    } while (QlnTableMoveBy(table, 1) == 0 && qty.size() < 100);
  }
  EXPECT_EQ(QlnTableDelete(table), 0);
  return qty;
}

// The records of t through a new table handle of rel.
int CountRecords(int16_t rel) {
  const int16_t table = QlnTableCreate(rel);
  if (table <= 0) return -1;
  int records = 0;
  if (QlnTableFirst(table) == 1) {
    do ++records;
    while (QlnTableMoveBy(table, 1) == 0 && records < 100);
  }
  EXPECT_EQ(QlnTableDelete(table), 0);
  return records;
}

class IndexDeletionFaults : public ::testing::TestWithParam<bool> {
 protected:
  // A fresh directory with t (Name, Qty) holding three records and the
  // user index byqty.
  void Make() {
    dir = std::make_unique<qlntest::TempDir>();
    db = std::make_unique<StmtSession>(*dir, DbKind::Directory);
    const std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                               qlntest::FieldSpec("Qty", QlnDataFile::ctInteger)};
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, "t", nullptr, nullptr, 0, 3, 2, fields.data(), 0), 0);
    rel = QlnSessOpenRelation(db->hdl, "t", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    const int16_t table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    for (int qty : {3, 1, 2}) {
      ASSERT_EQ(QlnTableAppend(table), 0);
      ASSERT_EQ(QlnTableSetStr(table, "Name", ("r" + std::to_string(qty)).c_str()), 0);
      ASSERT_EQ(QlnTableSetStr(table, "Qty", std::to_string(qty).c_str()), 0);
      ASSERT_EQ(QlnTableAppendConfirm(table), 0);
    }
    ASSERT_EQ(QlnTableDelete(table), 0);
    ASSERT_EQ(QlnRltnCreateIndex(rel, "byqty", "Qty", 0, nullptr), 0) << db->LastError();
    ASSERT_EQ(QtyInIndexOrder(rel), (std::vector<int>{1, 2, 3}));
  }

  // Whether a second session finds byqty, after checking that it opens
  // the table with its records and, when listed, reads the index whole.
  bool OtherSessionFindsIndex() {
    StmtSession other(*dir, DbKind::Directory, true);
    const int16_t otherRel = QlnSessOpenRelation(other.hdl, "t", nullptr, 0, 0x0F, 0);
    EXPECT_GT(otherRel, 0) << other.LastError();
    if (otherRel <= 0) return false;
    EXPECT_EQ(CountRecords(otherRel), 3);
    const std::vector<int> order = QtyInIndexOrder(otherRel);
    if (order == std::vector<int>{-1}) return false;
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    return true;
  }

  std::unique_ptr<qlntest::TempDir> dir;
  std::unique_ptr<StmtSession> db;
  int16_t rel = 0;
};

TEST_P(IndexDeletionFaults, TheHeaderAndTheIndexFilesStayInStep) {
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  int failures = 0;
  const int64_t faults =
      qlntest::SweepFaults(api, qlntest::fcWrite | qlntest::fcDelete, GetParam(), [&](qlntest::FaultStep& step) {
        Make();
        if (HasFatalFailure()) return;
        db->LastError();  // cleared
        step.Arm();
        const int16_t r = QlnRltnDeleteIndex(rel, "byqty.ind");
        step.Disarm();
        if (r == 0) {
          EXPECT_EQ(QtyInIndexOrder(rel), (std::vector<int>{-1}));
          EXPECT_FALSE(OtherSessionFindsIndex());
        } else {
          ++failures;
          EXPECT_NE(db->LastError(), "0 ") << r;
          EXPECT_EQ(QtyInIndexOrder(rel), (std::vector<int>{1, 2, 3})) << r;
          EXPECT_TRUE(OtherSessionFindsIndex()) << r;
          EXPECT_EQ(QlnRltnDeleteIndex(rel, "byqty.ind"), 0) << db->LastError();
          EXPECT_FALSE(OtherSessionFindsIndex());
        }
        EXPECT_EQ(CountRecords(rel), 3);
        db.reset();
        dir.reset();
      });
  EXPECT_GT(faults, 0);
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Directory, IndexDeletionFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Sticky" : "Once");
                         });

}  // namespace
