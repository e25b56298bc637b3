// The session's sorter as index building uses it: 1 million keys of 12
// bytes (an 8-byte key part and a 4-byte record number, as index keys end),
// added, sorted and read back in order. Reports the time per whole run and
// the peak memory: the sorter's own count of its items and the growth of the
// memory in use while the sort runs - heap and work blocks (the records with
// the unused end of their array, plus the merge's scratch). The second case sorts in place, as the
// sorter does when the scratch does not fit under its memory limit. The
// last case compares the sorter with std::sort of the same keys under the
// same comparison (copied into a vector, sorted, read out) and prints the
// ratio of the median times.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "PeerRatio.h"
#include "engine/foundation/QlnSort.h"
#include "platform/RtlMemory.h"

namespace {

constexpr int32_t KeyCount = 1'000'000;
constexpr int16_t KeySize = 12;

struct Key {
  uint8_t Part[8];
  int32_t RecNo;
};
static_assert(sizeof(Key) == KeySize);

std::vector<Key> MakeKeys() {
  std::mt19937_64 random(42);
  std::vector<Key> keys(KeyCount);
  for (int32_t i = 0; i < KeyCount; ++i) {
    uint64_t part = random();
    std::memcpy(keys[i].Part, &part, 8);
    keys[i].RecNo = i + 1;
  }
  return keys;
}

// Heap and work blocks in use.
size_t MemoryInUse() { return mallinfo2().uordblks + rtl::LargeBlockBytesInUse(); }

// Memory in use when the sort first compares, its peak.
size_t heapDuringSort = 0;

bool KeyLess(const void* a, const void* b, void*, bool&) {
  if (heapDuringSort == 0) heapDuringSort = MemoryInUse();
  int c = std::memcmp(a, b, 8);
  if (c != 0) return c < 0;
  int32_t ra, rb;
  std::memcpy(&ra, static_cast<const uint8_t*>(a) + 8, 4);
  std::memcpy(&rb, static_cast<const uint8_t*>(b) + 8, 4);
  return ra < rb;
}

void SortMillionKeys(benchmark::State& state, bool inPlace) {
  const std::vector<Key> keys = MakeKeys();
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter(stack);
  size_t sorterBytes = 0;
  size_t heapBytes = 0;
  for (auto _ : state) {
    size_t heapBefore = MemoryInUse();
    sorter.InitSort();
    for (const Key& k : keys) sorter.ToSort(&k, KeySize);
    sorterBytes = sorter.MemoryUsed();
    if (inPlace) sorter.SetMemoryLimit(sorterBytes + 1);
    heapDuringSort = 0;
    sorter.SortStart(KeyLess);
    heapBytes = heapDuringSort - heapBefore;
    sorter.SetMemoryLimit(0);
    Key k;
    while (!sorter.SortEmpty()) sorter.FromSort(&k);
    benchmark::DoNotOptimize(k);
    sorter.ExitSort();
  }
  state.counters["keys"] = KeyCount;
  state.counters["peak_sorter_MB"] = static_cast<double>(sorterBytes) / (1 << 20);
  state.counters["peak_heap_MB"] = static_cast<double>(heapBytes) / (1 << 20);
  state.counters["heap_bytes_per_key"] = static_cast<double>(heapBytes) / KeyCount;
}

void BM_SortMillionKeys(benchmark::State& state) { SortMillionKeys(state, false); }
void BM_SortMillionKeysInPlace(benchmark::State& state) { SortMillionKeys(state, true); }

void BM_SorterVsStdSort(benchmark::State& state) {
  const std::vector<Key> keys = MakeKeys();
  heapDuringSort = 1;  // no heap measurement here
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter(stack);
  Key out{};
  auto ours = [&] {
    sorter.InitSort();
    for (const Key& k : keys) sorter.ToSort(&k, KeySize);
    sorter.SortStart(KeyLess);
    while (!sorter.SortEmpty()) {
      sorter.FromSort(&out);
      benchmark::DoNotOptimize(out);
    }
    sorter.ExitSort();
  };
  auto stdSort = [&] {
    std::vector<Key> v(keys.begin(), keys.end());
    std::sort(v.begin(), v.end(), [](const Key& a, const Key& b) {
      bool flag = false;
      return KeyLess(&a, &b, nullptr, flag);
    });
    for (const Key& k : v) {
      out = k;
      benchmark::DoNotOptimize(out);
    }
  };
  qlnbench::CompareMedians(state, 5, {{"sorter", {}, ours, {}}, {"std_sort", {}, stdSort, {}}});
  heapDuringSort = 0;
}

BENCHMARK(BM_SortMillionKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortMillionKeysInPlace)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SorterVsStdSort)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
