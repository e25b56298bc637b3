// Processes that open and close one table at the same moment: every open
// succeeds (or waits), in a directory database and in a single-file one.
// The stress program open_stress runs the same with more processes and
// rounds.
#include <gtest/gtest.h>

#include "OpenAtOnce.h"
#include "SharedTableFixture.h"

namespace {

class OpenAtOnceTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    CreateTable();
  }
};

TEST_P(OpenAtOnceTest, EveryOpenSucceeds) {
  qlntest::OpenAtOnce(dir, TableName(), InContainer() ? dir.File("db.qlnd") : "", 4, 60);
}

INSTANTIATE_TEST_SUITE_P(Databases, OpenAtOnceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Container" : "Directory"; });

}  // namespace
