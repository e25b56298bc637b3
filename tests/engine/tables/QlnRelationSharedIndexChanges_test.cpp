// Index trees remember the leaves of their latest operations: another
// process (qln_child) that changes the indexes between two of ours makes
// the next of ours forget them, so that the indexes stay whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "tables/Qln00.h"

namespace {

class SharedIndexChangesTest : public qlntest::SharedTableFixture {};

TEST_F(SharedIndexChangesTest, ChangesOfAnotherProcessBetweenOursKeepTheIndexesWhole) {
  CreateTableWithTagIndex();
  ASSERT_FALSE(HasFatalFailure());
  auto services = Session();
  auto r = Open(*services);
  auto child = Child(2);
  int32_t appended = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Ours: appends at the right edge of the name index and deletions that
    // move the last record's keys, each near the leaves of the one before.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, appended++), 0);
    ASSERT_EQ(qlntest::DeleteRandomRecords(*r, static_cast<uint32_t>(round), 12, 4), 0);
    // Theirs, in between: appends, deletions and replacements of tags.
    EXPECT_EQ(child->Command("tbl-churn " + std::to_string(100 + round) + " 30").rfind("ok", 0), 0u);
  }
  ASSERT_EQ(qlntest::DeleteRandomRecords(*r, 99, 12, 4), 0);
  // The trees did work near remembered leaves.
  uint32_t hits = 0;
  for (const auto& file : r->IndexFiles)
    if (file != nullptr && file->IsOpen) hits += file->BTree->LeafHits();
  EXPECT_GT(hits, 0u);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  ASSERT_EQ(r->Close(), 0);

  auto again = Open(*services);
  qlntest::ExpectIndexesAgreeWithRecords(*again);
}

}  // namespace
