// The lock file: one reader/writer semaphore round trip with 1 and with 5
// sessions logged in, the keep-alive check that runs on every key
// comparison against a bare tick-count read, and how long a writer waits
// while four other processes take and give back the write semaphore in a
// tight loop (like appends do).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDir.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnResult.h"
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
      QlnResult::Discard(lf.EndWrite(), QlnNet::ReleaseOwed);
    } else {
      lf.WaitRead();
      QlnResult::Discard(lf.EndRead(), QlnNet::ReleaseOwed);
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

// A process that writes in a loop until the stop file exists: each write
// holds the semaphore for about a millisecond and is taken again at once.
[[noreturn]] void LoopingWriter(const std::string& dir, uint32_t id) {
  Session s(dir);
  s.lf.NetMode = true;
  if (s.lf.LogIn("bench.dat", false, id, "LOOP" + std::to_string(id)) != 0) _exit(1);
  const std::filesystem::path stop = std::filesystem::path(dir) / "stop";
  while (!std::filesystem::exists(stop)) {
    if (s.lf.WaitWrite() != 0) {
      s.lf.DecWaiters();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QlnResult::Discard(s.lf.EndWrite(), QlnNet::ReleaseOwed);
  }
  s.lf.LogOut();
  _exit(0);
}

// One write of this process while four others write in a loop: the time
// from asking to holding. Reported: the mean (the benchmark's time), the
// longest wait and the waits refused after the whole wait (-103).
void BM_WriteWaitUnderContention(benchmark::State& state) {
  qlnbench::ScratchDir dir;
  Session self(dir.Path());
  self.lf.NetMode = true;
  self.lf.LogIn("bench.dat", false, 1, "WAITER");
  std::vector<pid_t> writers;
  for (uint32_t i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) LoopingWriter(dir.Path(), 10 + i);
    writers.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double longest = 0;
  int refused = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int16_t r = self.lf.WaitWrite();
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (r == 0) {
      QlnResult::Discard(self.lf.EndWrite(), QlnNet::ReleaseOwed);
    } else {
      self.lf.DecWaiters();
      ++refused;
    }
    longest = std::max(longest, waited.count());
    state.SetIterationTime(waited.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::create_directory(std::filesystem::path(dir.Path()) / "stop");
  for (pid_t pid : writers) waitpid(pid, nullptr, 0);
  self.lf.LogOut();
  state.counters["longest_ms"] = longest * 1000;
  state.counters["refused"] = refused;
}

}  // namespace

BENCHMARK(BM_WriteWaitUnderContention)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_SemaphoreRoundTrip)->ArgNames({"sessions", "write"})->ArgsProduct({{1, 5}, {0, 1}});
BENCHMARK(BM_TickCount);
BENCHMARK(BM_KeepAliveCheck);
