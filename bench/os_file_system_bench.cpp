// The operating-system file system against the host's own calls, like with
// like in one run: random 4 KB reads of one cached file (TvlOSFileSystem's
// FileRead against pread on a descriptor of the same file) and creating
// 10,000 new files in one empty directory (CreateFile and CloseFile against
// open(O_CREAT) and close). Each benchmark alternates the two sides round
// by round and reports both medians and their ratio (ours / host's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ScratchDir.h"
#include "engine/foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

constexpr int32_t BlockSize = 4096;
constexpr int64_t FileSize = 16 << 20;
constexpr int ReadsPerRound = 50000;

void BM_RandomRead4K(benchmark::State& state) {
  qlnbench::ScratchDir dir;
  const std::string path = dir.Path() + "/data.bin";
  vlFileSystem::TvlOSFileSystem fs;
  int32_t h = fs.CreateFile(path);
  std::vector<char> block(BlockSize, 'x');
  for (int64_t pos = 0; pos < FileSize; pos += BlockSize) fs.FileWrite(h, pos, block.data(), BlockSize);
  fs.CloseFile(h);
  // Shared, as the engine opens table files; a lock elsewhere in the file.
  h = fs.OpenFile(path, win::fmOpenReadWrite | win::fmShareDenyNone);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (h < 0 || fd < 0) throw std::runtime_error("cannot open " + path);
  fs.LockFile(h, FileSize + 100, FileSize + 101, true);

  std::mt19937_64 rng(42);
  std::vector<int64_t> positions(ReadsPerRound);
  for (auto& p : positions) p = static_cast<int64_t>(rng() % (FileSize / BlockSize)) * BlockSize;
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    ratio.Round(
        [&] {
          for (int64_t p : positions) benchmark::DoNotOptimize(fs.FileRead(h, p, block.data(), BlockSize));
        },
        [&] {
          for (int64_t p : positions) benchmark::DoNotOptimize(pread(fd, block.data(), BlockSize, p));
        });
  }
  ratio.Report(state);
  fs.CloseFile(h);
  close(fd);
}

constexpr int FilesPerRound = 10000;

std::string FileName(int i) { return "File" + std::to_string(i) + ".dat"; }

void BM_Create10000Files(benchmark::State& state) {
  qlnbench::RoundRatio ratio;
  vlFileSystem::TvlOSFileSystem fs;
  for (auto _ : state) {
    // Each side fills an empty directory of its own.
    qlnbench::ScratchDir ourDir, peerDir;
    fs.SetBaseDirectory(ourDir.Path());
    ratio.Round(
        [&] {
          for (int i = 0; i < FilesPerRound; ++i) fs.CloseFile(fs.CreateFile(FileName(i)));
        },
        [&] {
          for (int i = 0; i < FilesPerRound; ++i)
            close(open((peerDir.Path() + "/" + FileName(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        });
  }
  ratio.Report(state);
}

}  // namespace

BENCHMARK(BM_RandomRead4K)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Create10000Files)->Iterations(7)->Unit(benchmark::kMillisecond);
