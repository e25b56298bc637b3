// Stress program: a restructuring process killed with SIGKILL at a random
// moment, 50 rounds on a table of 5,000 records (RestructureKillRound.h).
// Not a ctest test. restructure_stress [rounds] [records] [seed]; exit
// status 1 when a round found a problem or no kill landed mid-operation.
#include <cstdio>
#include <cstdlib>

#include "EngineLoad.h"
#include "RestructureKillRound.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const int records = argc > 2 ? std::atoi(argv[2]) : 5000;
  const auto seed = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
  EngineLoad::LoadEngine();
  qlntest::restructure::KillFigures figures;
  // The first round runs to its end; every other one is killed.
  qlntest::restructure::RunKillRounds(rounds + 1, records, seed, figures);
  for (const std::string& problem : figures.problems) std::printf("problem: %s\n", problem.c_str());
  std::printf("rounds %d, kills %d, landed mid-operation %d, new structure after %d, reader answers after a kill %d\n",
              figures.rounds, figures.kills, figures.midOperation, figures.newStructure, figures.readerWaited);
  EngineLoad::UnloadEngine();
  return figures.problems.empty() && figures.midOperation > 0 ? 0 : 1;
}
