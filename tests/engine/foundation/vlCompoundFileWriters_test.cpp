// Writers that die: real processes change one container while one of them is
// killed; the container stays sound and keeps every committed change. A few
// rounds here; tests/stress runs the long version.
#include <gtest/gtest.h>

#include "ContainerStressRound.h"
#include "TempDir.h"

namespace {

TEST(ContainerWritersThatDie, EachRoundLeavesASoundContainerWithEveryCommittedChange) {
  qlntest::TempDir dir;
  qlntest::stress::StressRun run(dir.Path(), testing::UnitTest::GetInstance()->random_seed() + 11);
  for (int round = 0; round < 4; ++round) run.Round();
  const auto& figures = run.figures;
  for (const auto& problem : figures.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(figures.kills, 4);
  EXPECT_GT(figures.transactions, 0);
  EXPECT_EQ(figures.findings, 0);
}

}  // namespace
