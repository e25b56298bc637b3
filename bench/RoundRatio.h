// Like-with-like comparisons in one run: the two sides of a benchmark run
// round by round, and the benchmark reports both medians (in milliseconds
// per round) and their ratio (ours / the peer's).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace qlnbench {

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
    state.counters["ours_ms"] = Median(ours_);
    state.counters["peer_ms"] = Median(peer_);
    state.counters["ratio"] = Median(ours_) / Median(peer_);
  }

 private:
  template <class Work>
  static double TimeMs(Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::vector<double> ours_, peer_;
};

}  // namespace qlnbench
