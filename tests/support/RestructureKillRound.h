// Rounds of a restructure killed with SIGKILL at a random moment: a
// qln_child restructures the table of RestructureRounds.h into the other
// structure while a second child opens it to read it; once the restructure
// has begun (its journal exists) the first child is killed after a random
// pause. The reader must see the old or the new table, whole; afterwards
// the table must open in this process with exactly the old or the new
// structure, every record and indexes that agree with the records, and no
// temporary file or journal may be left.
//
// The first round is not killed: it measures how long a restructure runs
// from the journal's appearance; the second is held by the child at its
// first progress call (the journal written) and killed there, and the
// pauses of the later rounds are drawn from the measured span. A
// kill counts as landed mid-operation when the journal still existed at
// the moment of the kill.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "RestructureRounds.h"
#include "TempDir.h"
#include "sessions/QlnSession.h"

namespace qlntest::restructure {

struct KillFigures {
  int rounds = 0;
  int kills = 0;
  int midOperation = 0;  // the journal existed when the kill came
  int newStructure = 0;  // rounds after which the table has the new structure
  int readerWaited = 0;  // reader answers that came after the kill
  std::vector<std::string> problems;
};

inline void RunKillRounds(int rounds, int records, uint32_t seed, KillFigures& figures) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  const std::string journal = dir.File("people.rsj");
  {
    ChildProcess maker;
    maker.Command("rs-open " + dir.Path());
    const std::string made = maker.Command("rs-make people " + std::to_string(records));
    if (made != "ok") {
      figures.problems.push_back("make: " + made);
      return;
    }
  }
  QlnSession::TQlnSession checker;
  checker.SetLocation(dir.Path());
  if (checker.Open(1) != 0) {
    figures.problems.push_back("checker session");
    return;
  }
  std::mt19937 random(seed);
  int structure = 0;
  int64_t spanMs = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string tag = "round " + std::to_string(round) + ": ";
    ++figures.rounds;
    ChildProcess alter;
    alter.Command("rs-open " + dir.Path());
    ChildProcess reader;
    reader.Command("rs-open " + dir.Path());
    const int target = 1 - structure;
    // The first killed round holds the restructure at its first progress
    // call, its journal written, so that its kill lands inside the
    // operation however the machine's load stretches the others.
    const std::string held = dir.File("held" + std::to_string(round));
    alter.Send("rs-alter people " + std::to_string(target) + (round == 1 ? " hold " + held : std::string()));
    const std::string& awaited = round == 1 ? held : journal;
    const auto start = Clock::now();
    while (!fs::exists(awaited) && Clock::now() - start < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto begun = Clock::now();
    reader.Send("rs-read people");
    std::string readAnswer;
    if (round == 0) {
      const std::string answer = alter.Reply("rs-alter", 120000);
      spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
      if (answer.rfind("ok", 0) != 0) figures.problems.push_back(tag + "restructure: " + answer);
      readAnswer = reader.Reply("rs-read", 120000);
    } else {
      // The held round is killed at once; the others at random within the
      // span.
      const int64_t pause =
          round == 1 ? 0 : std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(spanMs, 1))(random);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      const bool mid = fs::exists(journal);
      alter.Kill();
      ++figures.kills;
      if (mid) ++figures.midOperation;
      readAnswer = reader.Reply("rs-read", 120000);
      ++figures.readerWaited;
    }
    // The reader saw one table, whole.
    const std::string last = "name" + std::to_string(records);
    if (readAnswer != "ok 4 " + std::to_string(records) + " " + last &&
        readAnswer != "ok 5 " + std::to_string(records) + " " + last)
      figures.problems.push_back(tag + "reader: " + readAnswer);
    int now = -1;
    if (const std::string problem = CheckTable(checker, "people", records, now); !problem.empty())
      figures.problems.push_back(tag + problem +
                                 (fs::exists(journal) ? " (journal: " + ReadHostFile(journal) + ")" : std::string()));
    if (now == target) ++figures.newStructure;
    if (round == 0 && now != target) figures.problems.push_back(tag + "not restructured");
    structure = now < 0 ? structure : now;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name[0] == '~' || (name.size() > 4 && name.substr(name.size() - 4) == ".rsj"))
        figures.problems.push_back(tag + "left: " + name);
    }
  }
}

}  // namespace qlntest::restructure
