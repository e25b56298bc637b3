// The dataset framework's cost per row: a forward scan through Next with
// one field read per row against a plain loop over the same rows reading
// the same value, in the same run; and re-reading a 50-row window.
#include <benchmark/benchmark.h>

#include "MemDataSet.h"
#include "PeerRatio.h"

namespace {

constexpr int kRows = 1000000;

void FillRows(memds::TMemDataSet& ds, int rows) {
  ds.rows.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) ds.AddRow(i, "");
}

void BM_ForwardScanVsPlainLoop(benchmark::State& state) {
  memds::TMemDataSet ds;
  FillRows(ds, kRows);
  ds.Open();
  data::TField* id = ds.FieldByName("ID");
  int64_t sum = 0;
  qlnbench::CompareMedians(state, 5,
                           {{"dataset", [&] { ds.First(); },
                             [&] {
                               for (; !ds.Eof(); ds.Next()) sum += id->AsInteger();
                             },
                             nullptr},
                            {"plain", nullptr,
                             [&] {
                               for (const memds::Row& row : ds.rows) sum += row.id;
                               benchmark::ClobberMemory();
                             },
                             nullptr}});
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ForwardScanVsPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ResyncFiftyRowWindow(benchmark::State& state) {
  memds::TMemDataSet ds;
  FillRows(ds, 10000);
  data::TDataSource source(nullptr);
  source.SetDataSet(&ds);
  memds::SpyLink link;
  link.SetBufferCount(50);
  link.SetDataSource(&source);
  ds.Open();
  ds.MoveBy(5000);
  for (auto _ : state) {
    ds.Resync(data::rmCenter);
    link.events.clear();
  }
}
BENCHMARK(BM_ResyncFiftyRowWindow);

}  // namespace
