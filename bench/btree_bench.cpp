// B-tree index files: insertion, search and deletion of one million random
// 12-byte keys, at the two usual page sizes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

constexpr size_t kKeys = 1000000;
constexpr uint16_t kKeySize = 12;
using Key = std::array<uint8_t, kKeySize>;

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::mt19937_64 random(42);
    std::vector<Key> k(kKeys);
    for (Key& key : k)
      for (auto& b : key) b = static_cast<uint8_t>(random());
    return k;
  }();
  return keys;
}

struct Tree {
  explicit Tree(uint16_t pageSize) : tree(&fs) {
    fs.SetBaseDirectory(dir.Path());
    tree.NewFile("bench.ind", pageSize,
                 [](const void* a, const void* b, void*, bool&) { return std::memcmp(a, b, kKeySize) < 0; },
                 user, sizeof user, win::fmOpenReadWrite | win::fmShareDenyNone, kKeySize);
  }
  ~Tree() { tree.Close(user, sizeof user, true); }
  void InsertAll() {
    for (const Key& key : Keys()) tree.InsertKey(key.data());
  }
  qlnbench::ScratchDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  QlnBTree::TQlnBTree tree;
  char user[57] = {};
};

void BM_BTreeInsert(benchmark::State& state) {
  Keys();
  for (auto _ : state) {
    Tree t(static_cast<uint16_t>(state.range(0)));
    t.InsertAll();
    t.tree.Flush(t.user, sizeof t.user, 0);
    state.counters["pages"] = t.tree.PageCount();
    state.counters["depth"] = t.tree.Depth();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_BTreeFind(benchmark::State& state) {
  Tree t(static_cast<uint16_t>(state.range(0)));
  t.InsertAll();
  t.tree.Flush(t.user, sizeof t.user, 0);
  for (auto _ : state) {
    for (const Key& key : Keys()) {
      Key probe = key;
      benchmark::DoNotOptimize(t.tree.FindKey(probe.data()));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_BTreeDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tree t(static_cast<uint16_t>(state.range(0)));
    t.InsertAll();
    t.tree.Flush(t.user, sizeof t.user, 0);
    state.ResumeTiming();
    for (const Key& key : Keys()) t.tree.DeleteKey(key.data());
    t.tree.Flush(t.user, sizeof t.user, 0);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

}  // namespace

BENCHMARK(BM_BTreeInsert)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeFind)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeDelete)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
