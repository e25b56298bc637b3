// The test's side of the dying-writers stress (ContainerStress.h): rounds of
// three qln_child writers on one container, one of them killed at a random
// moment; after each round the container is checked and every writer's
// files are compared with what its log says was committed.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ContainerStress.h"
#include "TempDir.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlCompoundJournal.h"

namespace qlntest::stress {

constexpr int Writers = 3;

struct Figures {
  int rounds = 0;
  int kills = 0;
  int transactions = 0;      // seen committed by their writers
  int pendingAtKill = 0;     // a killed writer had begun one it did not see committed
  int pendingCommitted = 0;  // ... which the container holds
  int pendingUndone = 0;     // ... which the container does not hold
  int hotJournals = 0;       // a journal was left behind by the killed writer
  int readThrough = 0;       // read-only opens that read a sound state through one
  int findings = 0;          // checks that found anything
  std::vector<std::string> problems;
};

class StressRun {
 public:
  StressRun(const std::string& dir, uint32_t seed) : dir_(dir), path_(dir + "/stress.qlnd"), rng_(seed) {
    vlCompoundFile::TvlCompoundFile cf;
    cf.SetPageSize(2048);  // small pages: long chains and a FAT of several pages
    cf.SetFileName(path_);
    cf.NewFile();
  }

  void Round() {
    const int round = ++figures.rounds;
    std::array<std::string, Writers> logs, stops;
    std::array<std::unique_ptr<ChildProcess>, Writers> children;
    // Whatever ends the round, the writers find their stop files: a child
    // that is told to exit ends only after its transactions.
    struct StopAll {
      std::array<std::string, Writers>& stops;
      ~StopAll() {
        for (const auto& stop : stops)
          if (!stop.empty()) WriteHostFile(stop, "");
      }
    } stopAll{stops};  // before the children go
    // All open before any writes: an open needs the write lock.
    for (int w = 0; w < Writers; ++w) {
      children[w] = std::make_unique<ChildProcess>();
      std::string reply = children[w]->Command("cfopen " + path_);
      if (!ChildProcess::IsOk(reply)) {
        Problem("writer " + std::to_string(w) + " cannot open: " + reply);
        return;
      }
    }
    for (int w = 0; w < Writers; ++w) {
      logs[w] = dir_ + "/log" + std::to_string(round) + "_" + std::to_string(w);
      stops[w] = dir_ + "/stop" + std::to_string(round) + "_" + std::to_string(w);
      children[w]->Send("cfstress " + logs[w] + " " + stops[w] + " " + std::to_string(w) + " " +
                        std::to_string(rng_()));
    }
    const int victim = static_cast<int>(rng_() % Writers);
    const bool alone = rng_() % 2 == 0;  // the others stop before the kill
    auto stopOthers = [&] {
      for (int w = 0; w < Writers; ++w) {
        if (w == victim) continue;
        WriteHostFile(stops[w], "");
        std::string reply = children[w]->Reply("cfstress");
        if (!ChildProcess::IsOk(reply)) Problem("writer " + std::to_string(w) + ": " + reply);
        children[w]->Command("cfclose");
      }
    };
    Pause(20 + rng_() % 250);
    if (alone) {
      stopOthers();
      Pause(rng_() % 80);
    }
    children[victim]->Kill();
    ++figures.kills;
    if (!alone) {
      Pause(rng_() % 50);
      stopOthers();
    }
    children = {};

    for (int w = 0; w < Writers; ++w) {
      Log log = ReadLog(logs[w]);
      for (const auto& transaction : log.committed)
        for (const Step& step : transaction) Apply(models_[w], step);
      figures.transactions += static_cast<int>(log.committed.size());
      if (w == victim) pending_ = log.pending;
      else if (log.pending) Problem("writer " + std::to_string(w) + " stopped inside a transaction");
    }
    if (pending_) ++figures.pendingAtKill;

    const bool hot = HotJournal();
    if (hot) {
      ++figures.hotJournals;
      if (Compare(victim, true)) ++figures.readThrough;
    }
    std::vector<std::string> findings;
    vlCompoundFile::TvlCompoundFile check;
    check.SetFileName(path_);
    check.PerformCheck([&](const std::string& text) { findings.push_back(text); });
    if (findings != std::vector<std::string>{"Checking of compound file completed."}) {
      ++figures.findings;
      std::string all;
      for (const auto& f : findings) all += f + " | ";
      Problem("check: " + all);
    }
    if (HotJournal()) Problem("journal left after the check");
    Compare(victim, false);
  }

  Figures figures;

 private:
  bool HotJournal() const {
    vlCompoundJournal::TvlJournalContents contents;
    return vlCompoundJournal::ReadJournal(vlCompoundJournal::JournalName(path_), contents) ==
           vlCompoundJournal::TvlJournalState::Hot;
  }
  static void Pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  bool Problem(const std::string& text) {
    figures.problems.push_back("round " + std::to_string(figures.rounds) + ": " + text);
    return false;
  }

  // Reads every writer's files and compares them with the models; the
  // victim's pending transaction may have happened or not. readOnly: a
  // look through a hot journal, which leaves the models as they are.
  bool Compare(int victim, bool readOnly) {
    vlCompoundFile::TvlCompoundFile cf;
    cf.SetFileName(path_);
    cf.SetReadOnly(readOnly);
    try {
      cf.Open();
    } catch (const std::exception& e) {
      return Problem(std::string(readOnly ? "read-only " : "") + "open: " + e.what());
    }
    bool sound = true;
    std::set<std::string> expected, listed;
    for (int w = 0; w < Writers; ++w) {
      Model actual;
      for (int slot = 0; slot < Slots; ++slot) actual[slot] = ReadFile(cf, SlotName(w, slot));
      Model wanted = models_[w];
      bool match = actual == wanted;
      if (!match && w == victim && pending_) {
        for (const Step& step : *pending_) Apply(wanted, step);
        match = actual == wanted;
        if (match && !readOnly) ++figures.pendingCommitted;
      } else if (match && w == victim && pending_ && !readOnly) {
        ++figures.pendingUndone;
      }
      if (!match) sound = Problem(std::string(readOnly ? "read-only: " : "") + "files of writer " +
                                  std::to_string(w) + " differ from what was committed");
      if (!readOnly) models_[w] = wanted;
      for (int slot = 0; slot < Slots; ++slot)
        if (actual[slot]) expected.insert(SlotName(w, slot));
    }
    vlFileSystem::TvlFindFileRec rec;
    for (bool found = cf.FindFirstFile("*", 0, rec); found; found = cf.FindNextFile(rec)) listed.insert(rec.Name);
    cf.FindFileClose(rec);
    if (listed != expected) sound = Problem("the root lists other names than the writers' files");
    cf.Close();
    return sound;
  }

  static std::optional<std::string> ReadFile(vlCompoundFile::TvlCompoundFile& cf, const std::string& name) {
    int32_t h = cf.OpenFile(name, 0);
    if (h < 0) return std::nullopt;
    std::string data(static_cast<size_t>(std::max<int64_t>(cf.GetFileSize(h), 0)), '\0');
    int32_t n = cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size()));
    cf.CloseFile(h);
    if (n != static_cast<int32_t>(data.size())) data = "<unreadable>";
    return data;
  }

  std::string dir_;
  std::string path_;
  std::mt19937 rng_;
  std::array<Model, Writers> models_;
  std::optional<std::vector<Step>> pending_;
};

}  // namespace qlntest::stress
