// The lock file: one reader/writer semaphore round trip with 1 and with 5
// sessions logged in, and the keep-alive check that runs on every key
// comparison against a bare tick-count read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    std::string pattern = (std::filesystem::temp_directory_path() / "qlnbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    for (int i = 0; i < sessions; ++i) {
      auto s = std::make_unique<Session>(dir_);
      s->lf.NetMode = true;
      s->lf.LogIn("bench.dat", false, static_cast<uint32_t>(i + 1), "USER" + std::to_string(i));
      sessions_.push_back(std::move(s));
    }
  }
  ~Table() {
    for (auto& s : sessions_) s->lf.LogOut();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  QlnNet::TQlnLockFile& First() { return sessions_.front()->lf; }

 private:
  std::string dir_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

void BM_ReadRoundTrip(benchmark::State& state) {
  Table table(static_cast<int>(state.range(0)));
  auto& lf = table.First();
  for (auto _ : state) {
    lf.WaitRead();
    lf.EndRead();
  }
}

void BM_WriteRoundTrip(benchmark::State& state) {
  Table table(static_cast<int>(state.range(0)));
  auto& lf = table.First();
  for (auto _ : state) {
    lf.WaitWrite();
    lf.EndWrite();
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

BENCHMARK(BM_ReadRoundTrip)->Arg(1)->Arg(5);
BENCHMARK(BM_WriteRoundTrip)->Arg(1)->Arg(5);
BENCHMARK(BM_TickCount);
BENCHMARK(BM_KeepAliveCheck);
