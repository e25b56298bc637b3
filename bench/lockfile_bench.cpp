// The lock file: one reader/writer semaphore round trip with 1 and with 5
// sessions logged in, and the keep-alive check that runs on every key
// comparison against a bare tick-count read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "foundation/QlnNet.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinClock.h"

namespace {

struct Session {
  explicit Session(const std::string& dir) { fs.SetBaseDirectory(dir); }
  vlFileSystem::TvlOSFileSystem fs;
  QlnNet::TQlnLockFile lf{&fs};
};

class Table {
 public:
  explicit Table(int sessions) {
    for (int i = 0; i < sessions; ++i) {
      auto s = std::make_unique<Session>(dir_.Path());
      s->lf.NetMode = true;
      s->lf.LogIn("bench.dat", false, static_cast<uint32_t>(i + 1), "USER" + std::to_string(i));
      sessions_.push_back(std::move(s));
    }
  }
  ~Table() {
    for (auto& s : sessions_) s->lf.LogOut();
  }
  QlnNet::TQlnLockFile& First() { return sessions_.front()->lf; }

 private:
  qlnbench::ScratchDir dir_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

// One semaphore taken and given back by the first session; range(0) is the
// number of sessions logged in, range(1) 1 for the write semaphore.
void BM_SemaphoreRoundTrip(benchmark::State& state) {
  Table table(static_cast<int>(state.range(0)));
  auto& lf = table.First();
  const bool write = state.range(1) != 0;
  for (auto _ : state) {
    if (write) {
      lf.WaitWrite();
      lf.EndWrite();
    } else {
      lf.WaitRead();
      lf.EndRead();
    }
  }
}

void BM_TickCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(win::GetTickCount());
}

void BM_KeepAliveCheck(benchmark::State& state) {
  QlnNet::TQlnSendThrottle throttle;
  for (auto _ : state) benchmark::DoNotOptimize(throttle.Due());
}

}  // namespace

BENCHMARK(BM_SemaphoreRoundTrip)->ArgNames({"sessions", "write"})->ArgsProduct({{1, 5}, {0, 1}});
BENCHMARK(BM_TickCount);
BENCHMARK(BM_KeepAliveCheck);
