// A table another program has open, on a directory and on a single-file
// database: deleting it or emptying it through the engine interface is
// refused (nothing touched) while the child program holds its handle, and
// done once the child has let it go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EngTableFixture.h"
#include "TempDir.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;

class EngSharedTableProcess : public ::testing::TestWithParam<DbKind> {
 protected:
  // Table "t" (Name string 20, Note memo) of three records, open here and
  // in the child.
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    rel = qlntest::CreateAndOpenTable(db->hdl, {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                                qlntest::FieldSpec("Note", QlnDataFile::ctMemo)});
    ASSERT_GT(rel, 0);
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    for (const char* name : {"r1", "r2", "r3"}) {
      ASSERT_EQ(QlnTableAppend(table), 0);
      ASSERT_EQ(QlnTableSetStr(table, "Name", name), 0);
      ASSERT_EQ(QlnTableAppendConfirm(table), 0);
    }
    const std::string opened = child.Command("eng-open " + Location() + " t");
    ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
  }
  void TearDown() override { db.reset(); }
  std::string Location() const { return GetParam() == DbKind::Container ? dir.File("db.qlnd") : dir.Path(); }
  // The records the child counts: "ok <count>".
  std::string ChildCount() { return child.Command("eng-count"); }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
  qlntest::ChildProcess child;
  int16_t rel = 0;
  int16_t table = 0;
};

TEST_P(EngSharedTableProcess, ATableAnotherProgramHasOpenIsNeitherDeletedNorEmptied) {
  EXPECT_EQ(QlnTableEmpty(table), QLN_ERR_ENGINE);
  EXPECT_NE(db->LastError().rfind("0 ", 0), 0u);
  EXPECT_EQ(QlnRltnRecordCount(rel), 3);
  EXPECT_EQ(ChildCount(), "ok 3");

  ASSERT_EQ(QlnTableDelete(table), 0);
  ASSERT_EQ(QlnRltnClose(rel), 0);
  EXPECT_EQ(QlnSessDeleteRelation(db->hdl, "t", nullptr, 0), QLN_ERR_CANNOT_DELETE_RELATION);
  EXPECT_NE(db->LastError().rfind("0 ", 0), 0u);
  EXPECT_EQ(ChildCount(), "ok 3");
  rel = QlnSessOpenRelation(db->hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(rel, 0) << db->LastError();
  EXPECT_EQ(QlnRltnRecordCount(rel), 3);

  // The child lets it go: both are done.
  ASSERT_EQ(child.Command("eng-close"), "ok 0");
  table = QlnTableCreate(rel);
  ASSERT_GT(table, 0);
  EXPECT_EQ(QlnTableEmpty(table), 0) << db->LastError();
  EXPECT_EQ(QlnRltnRecordCount(rel), 0);
  ASSERT_EQ(QlnTableDelete(table), 0);
  ASSERT_EQ(QlnRltnClose(rel), 0);
  EXPECT_EQ(QlnSessDeleteRelation(db->hdl, "t", nullptr, 0), 0) << db->LastError();
  EXPECT_LT(QlnSessOpenRelation(db->hdl, "t", nullptr, 0, 0x0F, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngSharedTableProcess, testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
