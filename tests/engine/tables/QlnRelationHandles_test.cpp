// The process-wide relation handle table.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"
#include "platform/RtlExceptions.h"
#include "tables/QlnRelation.h"

using QlnRelation::TQlnRelation;
using QlnRelation::TRelationList;

namespace {

// Checks the table that maps a relation handle, computed as (session - 1) * 256 + index, to a
// relation pointer: the arithmetic, the search for a free handle, the bounds and removal. The
// fixture owns the relation objects and never opens them, while the table merely points to them.
// Tests of the table work on the fixture's own list, but the base relation test registers its
// chain in the shared QlnRelation::DF, since GetBaseRltn takes just a handle.
TEST(RelationHandles, Arithmetic) {
  struct Case {
    int16_t Session;
    uint8_t Index;
    int16_t Handle;
  };
  // Session 25 with index 62 gives 24 * 256 + 62 = 6206. Index 0 still decodes to its session: 512
  // is 2 * 256, so session 3.
  for (Case c : {Case{1, 1, 1}, Case{2, 1, 257}, Case{25, 62, 6206}, Case{1, 62, 62}, Case{3, 0, 512}}) {
    SCOPED_TRACE(testing::Message() << "session " << c.Session << " index " << int(c.Index));
    EXPECT_EQ(TRelationList::CalcRltnHdl(c.Session, c.Index), c.Handle);
    EXPECT_EQ(TRelationList::GetRltnIdx(c.Handle), c.Index);
    EXPECT_EQ(TRelationList::GetSessionHandle(c.Handle), c.Session);
  }
  // Sets carry relation indexes only: sessions look alike.
  EXPECT_EQ(QlnServices::MakeRltnIdxSetFromHdl(257), QlnServices::MakeRltnIdxSetFromHdl(1));
  // Handle 257 has index 1, so bit 1 alone is set, which is 2.
  EXPECT_EQ(QlnServices::MakeRltnIdxSetFromHdl(257), uint64_t{2});
}

class RelationListTest : public testing::Test {
 protected:
  RelationListTest() : services(1) {}
  // A relation object that is not open (the table only keeps pointers).
  TQlnRelation* Relation() {
    // The TQlnRelation constructor asserts both file systems, so they must be in place before the
    // first relation is made.
    if (!services.LockFileSystem) {
      services.SetLockFileSystem(std::make_unique<vlFileSystem::TvlOSFileSystem>());
      services.SetDataFileSystem(std::make_unique<vlFileSystem::TvlOSFileSystem>());
    }
    owned.push_back(std::make_unique<TQlnRelation>(&services));
    return owned.back().get();
  }
  QlnServices::TQlnServices services;
  // Declared after services so that the relations are destroyed before the services they were
  // built with.
  std::vector<std::unique_ptr<TQlnRelation>> owned;
  TRelationList list;
};

TEST_F(RelationListTest, FreeHandleIsTheLowestEmptyIndex) {
  for (uint8_t i : {1, 2, 4}) list.SetRelation(TRelationList::CalcRltnHdl(1, i), Relation());
  EXPECT_EQ(list.GetFreeHandle(1), 3);
  EXPECT_EQ(list.GetFreeHandle(2), 257);  // other sessions are not touched
  // Fills all 62 indexes, replacing the entries already at 1, 2 and 4; the answer 0 then means
  // that no handle is free.
  for (uint8_t i = 1; i <= 62; ++i) list.SetRelation(TRelationList::CalcRltnHdl(1, i), Relation());
  EXPECT_EQ(list.GetFreeHandle(1), 0);
  list.RemoveRelation(40);
  EXPECT_EQ(list.GetFreeHandle(1), 40);
  // A session without slots never gets a handle.
  EXPECT_EQ(list.GetFreeHandle(26), 0);
  EXPECT_EQ(list.GetFreeHandle(0), 0);
  EXPECT_EQ(list.GetFreeHandle(-1), 0);
}

TEST_F(RelationListTest, HandlesOutsideTheTableAreNeverReadNorWritten) {
  TQlnRelation* r = Relation();
  for (int16_t h : {int16_t(0), int16_t(6401), int16_t(-1), int16_t(-32768), int16_t(32767)}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(list.SetRelation(h, r));
    EXPECT_EQ(list.GetRelation(h), nullptr);
    EXPECT_FALSE(list.IsValidRltnHdl(h));
    list.RemoveRelation(h);
  }
  // Session 26 computes handles beyond the table.
  EXPECT_FALSE(list.SetRelation(TRelationList::CalcRltnHdl(26, 1), r));
  // 6400 is the last handle the table accepts, one below the 6401 refused above.
  EXPECT_TRUE(list.SetRelation(6400, r));
  EXPECT_EQ(list.GetRelation(6400), r);
}

TEST_F(RelationListTest, OnlyOpenRelationsAreValidAndRemovingFreesNothing) {
  TQlnRelation* r = Relation();
  list.SetRelation(257, r);
  EXPECT_EQ(list.GetSessionRelation(2, 1), r);
  EXPECT_FALSE(list.IsValidRltnHdl(257));  // in the table but closed
  EXPECT_FALSE(list.IsValidRelation(2, 1));
  list.RemoveRelation(257);
  EXPECT_EQ(list.GetRelation(257), nullptr);
  r->SetRltnIdx(5);  // the object still exists
  EXPECT_EQ(r->RltnIdx, 5);
}

TEST(RelationObject, NeedsTheSessionsFileSystems) {
  QlnServices::TQlnServices services(1);
  services.SetLockFileSystem(std::make_unique<vlFileSystem::TvlOSFileSystem>());
  // The data file system is still unset here, so having one of the two is not enough.
  EXPECT_THROW(TQlnRelation r(&services), rtl::EAssertionFailed);
  EXPECT_THROW(TQlnRelation r(nullptr), rtl::EAssertionFailed);
}

TEST_F(RelationListTest, BaseRelationIsFoundThroughTheChain) {
  ASSERT_NE(QlnRelation::DF, nullptr);
  TQlnRelation* base = Relation();
  base->SetRltnIdx(1);
  TQlnRelation* mid = Relation();
  mid->BaseRltn = 1;
  TQlnRelation* top = Relation();
  top->BaseRltn = 2;
  QlnRelation::DF->SetRelation(1, base);
  QlnRelation::DF->SetRelation(2, mid);
  QlnRelation::DF->SetRelation(3, top);
  // The walk goes from 3 to 2 to 1 and ends there, as base names no further relation.
  EXPECT_EQ(QlnRelation::GetBaseRltn(3), 1);
  EXPECT_EQ(QlnRelation::GetBaseRltn(0), 0);
  // A loop ends instead of hanging.
  base->BaseRltn = 3;
  // The chain is now 3, 2, 1, 3; which of them is returned is left open.
  EXPECT_NE(QlnRelation::GetBaseRltn(3), 0);
  // DF outlives this test but the relations do not, so leftover entries would dangle.
  for (int16_t h : {1, 2, 3}) QlnRelation::DF->RemoveRelation(h);
}

}  // namespace
