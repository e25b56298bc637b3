// Stress program: many processes open and close one table at the same
// moment, over and over, in a directory database and in a single-file one;
// no open may fail. Takes the test program's options (--gtest_repeat and so
// on); QLN_OPEN_PROCESSES and QLN_OPEN_ROUNDS set the size (default 8
// processes, 300 rounds each).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "OpenAtOnce.h"
#include "SharedTableFixture.h"

namespace {

int Setting(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : otherwise;
}

class OpenAtOnceStress : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    CreateTable();
  }
};

TEST_P(OpenAtOnceStress, EveryOpenSucceeds) {
  qlntest::OpenAtOnce(dir, TableName(), InContainer() ? dir.File("db.qlnd") : "",
                      Setting("QLN_OPEN_PROCESSES", 8), Setting("QLN_OPEN_ROUNDS", 300));
}

INSTANTIATE_TEST_SUITE_P(Databases, OpenAtOnceStress, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Container" : "Directory"; });

}  // namespace
