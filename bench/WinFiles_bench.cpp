// Costs of the Windows file semantics: what a checked transfer, a byte lock,
// an open with its sharing markers and a case-insensitive name lookup add.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace {

// A scratch directory with one 1 MiB file and 1000 small ones.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qlnbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    std::ofstream(File("data.bin"), std::ios::binary) << std::string(1 << 20, 'x');
    for (int i = 0; i < 1000; ++i) std::ofstream(File("Entry" + std::to_string(i) + ".DAT")) << i;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void Read4K(benchmark::State& state, bool checked) {
  win::Handle h = win::FileOpen(TheScratch().File("data.bin"), win::fmOpenReadWrite | win::fmShareDenyNone);
  win::Handle other = win::FileOpen(TheScratch().File("data.bin"), win::fmOpenReadWrite | win::fmShareDenyNone);
  win::LockFile(other, 0, 1);  // a lock elsewhere in the file, as in shared use
  std::vector<char> buffer(4096);
  int64_t pos = 4096;
  for (auto _ : state) {
    int32_t n = checked ? win::FileReadAt(h, pos, buffer.data(), 4096)
                        : win::FileReadAtUnchecked(h, pos, buffer.data(), 4096);
    benchmark::DoNotOptimize(n);
    pos = pos + 4096 >= (1 << 20) ? 4096 : pos + 4096;
  }
  win::FileClose(other);
  win::FileClose(h);
}

void BM_CheckedRead4K(benchmark::State& state) { Read4K(state, true); }
void BM_UncheckedRead4K(benchmark::State& state) { Read4K(state, false); }

void BM_LockUnlock(benchmark::State& state) {
  win::Handle h = win::FileOpen(TheScratch().File("data.bin"), win::fmOpenReadWrite | win::fmShareDenyNone);
  for (auto _ : state) {
    win::LockFile(h, 100, 4);
    win::UnlockFile(h, 100, 4);
  }
  win::FileClose(h);
}

void BM_OpenClose(benchmark::State& state) {
  const std::string path = TheScratch().File("data.bin");
  for (auto _ : state) win::FileClose(win::FileOpen(path, win::fmOpenReadWrite | win::fmShareDenyWrite));
}

void BM_ResolveExactName(benchmark::State& state) {
  const std::string path = TheScratch().File("Entry500.DAT");
  std::string host;
  for (auto _ : state) benchmark::DoNotOptimize(win::ToHostPath(path, host));
}

void BM_ResolveNameInOtherCase(benchmark::State& state) {
  const std::string path = TheScratch().File("entry500.dat");
  std::string host;
  for (auto _ : state) benchmark::DoNotOptimize(win::ToHostPath(path, host));
}

BENCHMARK(BM_CheckedRead4K);
BENCHMARK(BM_UncheckedRead4K);
BENCHMARK(BM_LockUnlock);
BENCHMARK(BM_OpenClose);
BENCHMARK(BM_ResolveExactName);
BENCHMARK(BM_ResolveNameInOtherCase);

}  // namespace
