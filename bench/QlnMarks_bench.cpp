// Scans over mark lists: stepping through n marks by record number and
// testing every record of a table against the marks. Both must grow
// linearly with n (the look-up index beside the list), where a plain linear
// search per step would make them quadratic.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/foundation/QlnMarks.h"

namespace {

using namespace QlnMarks;

void Fill(MarkList& list, int64_t n) {
  // Every other record, each once, in a scattered order (n is a power of two).
  for (int64_t i = 0; i < n; ++i) SetMark(list, static_cast<int32_t>((i * 7919) % n * 2 + 1));
}

void BM_WalkByFindNextMark(benchmark::State& state) {
  MarkList list;
  Fill(list, state.range(0));
  for (auto _ : state) {
    int16_t status;
    int64_t steps = 0;
    for (int32_t r = FindFirstMark(list, status); status == 0; r = FindNextMark(list, r, status)) ++steps;
    benchmark::DoNotOptimize(steps);
  }
  state.SetComplexityN(state.range(0));
  DeleteMarks(list);
}
BENCHMARK(BM_WalkByFindNextMark)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity(benchmark::oN);

void BM_TestEveryRecord(benchmark::State& state) {
  MarkList list;
  Fill(list, state.range(0));
  for (auto _ : state) {
    int64_t marked = 0;
    for (int32_t r = 1; r <= 2 * state.range(0); ++r) marked += TestMark(list, r);
    benchmark::DoNotOptimize(marked);
  }
  state.SetComplexityN(state.range(0));
  DeleteMarks(list);
}
BENCHMARK(BM_TestEveryRecord)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity(benchmark::oN);

void BM_DeleteFromTheFront(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MarkList list;
    Fill(list, state.range(0));
    TestMark(list, 1);  // the index exists, as in a cursor that was used
    state.ResumeTiming();
    int16_t status;
    while (list.First) ResetMark(list, FindFirstMark(list, status));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeleteFromTheFront)->RangeMultiplier(8)->Range(1 << 10, 1 << 17)->Complexity(benchmark::oN);

}  // namespace
