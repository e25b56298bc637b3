// The session's sorter as index building uses it: 1 million keys of 12
// bytes (an 8-byte key part and a 4-byte record number, as index keys end),
// added, sorted and read back in order. Reports the time per whole run and
// the memory the items occupy at their peak (the sorter's own count and the
// growth of the heap in use, so the allocator's overhead shows).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/QlnSort.h"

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

bool KeyLess(const void* a, const void* b, void*, bool&) {
  int c = std::memcmp(a, b, 8);
  if (c != 0) return c < 0;
  int32_t ra, rb;
  std::memcpy(&ra, static_cast<const uint8_t*>(a) + 8, 4);
  std::memcpy(&rb, static_cast<const uint8_t*>(b) + 8, 4);
  return ra < rb;
}

void BM_SortMillionKeys(benchmark::State& state) {
  const std::vector<Key> keys = MakeKeys();
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter(stack);
  size_t sorterBytes = 0;
  size_t heapBytes = 0;
  for (auto _ : state) {
    size_t heapBefore = mallinfo2().uordblks;
    sorter.InitSort();
    for (const Key& k : keys) sorter.ToSort(&k, KeySize);
    sorterBytes = sorter.MemoryUsed();
    heapBytes = mallinfo2().uordblks - heapBefore;
    sorter.SortStart(KeyLess);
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

BENCHMARK(BM_SortMillionKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
