// Times our code and its peers on the same workload in one run: the sides
// take turns, round after round, so that a change in the machine's load
// falls on all of them alike, and each side's time is the median of its
// rounds. The benchmark reports every side's median and each peer's ratio
// (ours / peer) as counters. CompareMedians runs a list of sides; RoundRatio
// times two sides a round at a time for benchmarks that drive the rounds
// themselves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

// sides[0] is ours. Sets the counters "<name>_ms" and "ratio_<peer>".
inline void CompareMedians(benchmark::State& state, int rounds, const std::vector<Side>& sides) {
  std::vector<std::vector<double>> seconds(sides.size());
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < sides.size(); ++i) {
        const Side& side = sides[i];
        if (side.Prepare) side.Prepare();
        const auto start = std::chrono::steady_clock::now();
        side.Timed();
        seconds[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (side.Finish) side.Finish();
      }
    }
  }
  const double ours = MedianOf(seconds[0]);
  for (size_t i = 0; i < sides.size(); ++i) {
    const double median = MedianOf(seconds[i]);
    state.counters[sides[i].Name + "_ms"] = median * 1000;
    if (i > 0) state.counters["ratio_" + sides[i].Name] = ours / median;
  }
}

class RoundRatio {
 public:
  // Times one round of each side; which side goes first alternates, so that
  // neither always finds the caches as the other left them.
  template <class OurWork, class PeerWork>
  void Round(OurWork ours, PeerWork peer) {
    if (ours_.size() % 2 == 0) {
      ours_.push_back(TimeMs(ours));
      peer_.push_back(TimeMs(peer));
    } else {
      peer_.push_back(TimeMs(peer));
      ours_.push_back(TimeMs(ours));
    }
  }
  // Sets the counters ours_ms, peer_ms and ratio.
  void Report(benchmark::State& state) const {
    if (ours_.empty() || peer_.empty()) return;
    state.counters["ours_ms"] = MedianOf(ours_);
    state.counters["peer_ms"] = MedianOf(peer_);
    state.counters["ratio"] = MedianOf(ours_) / MedianOf(peer_);
  }

 private:
  template <class Work>
  static double TimeMs(Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  std::vector<double> ours_, peer_;
};

}  // namespace qlnbench
