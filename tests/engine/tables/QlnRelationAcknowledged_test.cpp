// What a writer was told is done outlives it, with real processes: a child
// appends records one write access each, answers, and is killed at once
// (SIGKILL, nothing of it runs afterwards); the next process finds every
// record and every key. In a single-file database the container is also
// free for others from the answer on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "foundation/QlnServices.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

// t.dat with its ID index on Name and a second index "bytag" on Tag.
class AcknowledgedAppendTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    CreateTableWithTagIndex();
  }
};

TEST_P(AcknowledgedAppendTest, AppendsAnsweredBeforeAKillAreAllThere) {
  constexpr int32_t kAppends = 40;
  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-keyed 1 0 " + std::to_string(kAppends)), "ok");
  if (InContainer()) {
    // Neither a write lock nor a read lock of the container is left to a
    // commit pass that comes later.
    const win::Handle h = win::FileOpen(dir.File("db.qlnd"), win::fmOpenRead | win::fmShareDenyNone);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(win::IsRangeLockedByOther(h, 0, 10));
    win::FileClose(h);
  }
  child->Kill();

  auto services = Session();
  TQlnRelation r(services.get());
  r.DataFile->SetFileName(TableName());
  r.OpenMode = 0x0F;
  ASSERT_EQ(r.Open(), 0);
  ASSERT_EQ(r.DataFile->RecCount, kAppends);
  for (int32_t i = 0; i < kAppends; ++i) {
    ASSERT_EQ(r.ReadRec(i + 1), 0);
    std::string name;
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, name, 255);
    EXPECT_EQ(name, qlntest::KeyedName(1, i));
    EXPECT_EQ(r.AutoNr(), i + 1);
  }
  EXPECT_EQ(r.IndexCount, 2);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, AcknowledgedAppendTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Container") : std::string("Directory");
                         });

}  // namespace
