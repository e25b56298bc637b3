// A restructuring process killed at random moments (real processes): the
// table opens afterwards with the old or the new structure, whole, and a
// reader meanwhile sees one of them. The long version: restructure_stress.
#include <gtest/gtest.h>

#include "RestructureKillRound.h"

namespace {

TEST(RestructureKill, AKilledRestructureLeavesTheOldOrTheNewTable) {
  qlntest::restructure::KillFigures figures;
  qlntest::restructure::RunKillRounds(5, 400, 20261215, figures);
  for (const std::string& problem : figures.problems) ADD_FAILURE() << problem;
  RecordProperty("MidOperation", figures.midOperation);
  RecordProperty("NewStructure", figures.newStructure);
  EXPECT_EQ(figures.rounds, 5);
  EXPECT_EQ(figures.kills, 4);
  // The kills came while the restructure ran.
  EXPECT_GE(figures.midOperation, 1);
}

}  // namespace
