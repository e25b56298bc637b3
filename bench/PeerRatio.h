// Times our code and its peers on the same workload in one run: the sides
// take turns, round after round, and the side that goes first turns with
// each round, so that a change in the machine's load and the caches one
// side leaves behind fall on all of them alike. Each side's time is the
// median of its rounds, reported with the fastest and slowest round, and
// each peer's ratio (ours / peer, the medians) with the lowest and highest
// ratio of one round's times; beside them the machine's load (the
// one-minute load average at the end). CompareMedians runs a list of
// sides; RoundRatio times two sides a round at a time for benchmarks that
// drive the rounds themselves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace qlnbench {

struct Side {
  std::string Name;
  // Run before and after every timed round, outside the time.
  std::function<void()> Prepare;
  std::function<void()> Timed;
  std::function<void()> Finish;
};

inline double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The order in which count sides run in round round: each round starts one
// side further on, so that every side goes first as often as the others
// (two sides alternate).
inline std::vector<size_t> TurnOrder(size_t round, size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = (round + i) % count;
  return order;
}

// The one-minute load average of the machine (-1 where it cannot be read).
inline double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// The counters of a side's rounds (milliseconds): "<name>_ms" the median,
// "<name>_min_ms" and "<name>_max_ms".
inline void ReportTimes(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  state.counters[name + "_ms"] = MedianOf(ms);
  state.counters[name + "_min_ms"] = *std::min_element(ms.begin(), ms.end());
  state.counters[name + "_max_ms"] = *std::max_element(ms.begin(), ms.end());
}

// The counters of a peer's ratio: counter the ratio of the medians,
// "<counter>_min" and "<counter>_max" those of single rounds.
inline void ReportRatio(benchmark::State& state, const std::string& counter, const std::vector<double>& ours,
                        const std::vector<double>& peer) {
  state.counters[counter] = MedianOf(ours) / MedianOf(peer);
  std::vector<double> rounds(std::min(ours.size(), peer.size()));
  for (size_t i = 0; i < rounds.size(); ++i) rounds[i] = ours[i] / peer[i];
  state.counters[counter + "_min"] = *std::min_element(rounds.begin(), rounds.end());
  state.counters[counter + "_max"] = *std::max_element(rounds.begin(), rounds.end());
  state.counters["load"] = LoadAverage();
}

template <class Work>
double TimeMs(Work& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// perf record started with its events disabled and a control pipe
// (`perf record -D -1 --control=fifo:CTL,ACK`) samples only our side's
// timed work when QLN_BENCH_PERF_CTL="CTL,ACK" names the same two pipes:
// the set-up and the peers stay out of the profile.
class PerfControl {
 public:
  static PerfControl& Get() {
    static PerfControl control;
    return control;
  }
  void Enable() { Send("enable\n"); }
  void Disable() { Send("disable\n"); }

 private:
  PerfControl() {
    const char* pipes = std::getenv("QLN_BENCH_PERF_CTL");
    if (pipes == nullptr) return;
    const char* comma = std::strchr(pipes, ',');
    if (comma == nullptr) return;
    const std::string ctl(pipes, comma);
    ctl_ = std::fopen(ctl.c_str(), "w");
    ack_ = std::fopen(comma + 1, "r");
  }
  void Send(const char* command) {
    if (ctl_ == nullptr || ack_ == nullptr) return;
    std::fputs(command, ctl_);
    std::fflush(ctl_);
    char reply[16];
    (void)std::fgets(reply, sizeof reply, ack_);
  }
  FILE* ctl_ = nullptr;
  FILE* ack_ = nullptr;
};

// Times our side's work, inside the profile when PerfControl samples.
template <class Work>
double TimeOursMs(Work& work) {
  PerfControl::Get().Enable();
  const double ms = TimeMs(work);
  PerfControl::Get().Disable();
  return ms;
}

// sides[0] is ours. Sets the counters of ReportTimes for each side and
// "ratio_<peer>" (with its spread, ReportRatio) for each peer.
inline void CompareMedians(benchmark::State& state, int rounds, const std::vector<Side>& sides) {
  std::vector<std::vector<double>> ms(sides.size());
  size_t round = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r, ++round) {
      for (size_t i : TurnOrder(round, sides.size())) {
        const Side& side = sides[i];
        if (side.Prepare) side.Prepare();
        ms[i].push_back(i == 0 ? TimeOursMs(side.Timed) : TimeMs(side.Timed));
        if (side.Finish) side.Finish();
      }
    }
  }
  if (ms[0].empty()) return;
  for (size_t i = 0; i < sides.size(); ++i) {
    ReportTimes(state, sides[i].Name, ms[i]);
    if (i > 0) ReportRatio(state, "ratio_" + sides[i].Name, ms[0], ms[i]);
  }
}

class RoundRatio {
 public:
  // Times one round of each side, in the order TurnOrder gives.
  template <class OurWork, class PeerWork>
  void Round(OurWork ours, PeerWork peer) {
    for (size_t i : TurnOrder(ours_.size(), 2)) {
      if (i == 0) ours_.push_back(TimeOursMs(ours));
      else peer_.push_back(TimeMs(peer));
    }
  }
  // Sets the counters of ours and peer (ReportTimes) and ratio.
  void Report(benchmark::State& state) const {
    if (ours_.empty() || peer_.empty()) return;
    ReportTimes(state, "ours", ours_);
    ReportTimes(state, "peer", peer_);
    ReportRatio(state, "ratio", ours_, peer_);
  }

 private:
  std::vector<double> ours_, peer_;
};

}  // namespace qlnbench
