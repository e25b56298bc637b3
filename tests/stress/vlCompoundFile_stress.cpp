// Stress program: rounds of three writer processes on one container, one of
// them killed at a random moment in each round (see ContainerStressRound.h).
// Not a ctest test: it runs for minutes.
//
//   container_stress [rounds (200)] [seed (from the clock)]
//
// Prints the figures and every problem found; exit status 1 when there was
// one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ContainerStressRound.h"
#include "TempDir.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  auto seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                       : static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  qlntest::TempDir dir;
  qlntest::stress::StressRun run(dir.Path(), seed);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    run.Round();
    if ((i + 1) % 10 == 0) {
      std::printf("%d rounds, %zu problems\n", i + 1, run.figures.problems.size());
      std::fflush(stdout);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& f = run.figures;
  std::printf("seed %u\nrounds %d in %.0f s\nkills %d\ntransactions committed %d\n", seed, f.rounds, seconds,
              f.kills, f.transactions);
  std::printf("kills inside a transaction %d (found committed %d, found undone %d)\n", f.pendingAtKill,
              f.pendingCommitted, f.pendingUndone);
  std::printf("hot journals left by the killed writer %d, read soundly read-only through them %d\n",
              f.hotJournals, f.readThrough);
  std::printf("checks with findings %d\nproblems %zu\n", f.findings, f.problems.size());
  for (const auto& problem : f.problems) std::printf("  %s\n", problem.c_str());
  return f.problems.empty() ? 0 : 1;
}
