// Checked positioned 4 KB reads and writes through TvlOSFileSystem against
// plain pread/pwrite on the same file. The difference is the cost of the
// platform layer: handle lookup and the check that no other handle has
// locked the range (the mandatory effect of Windows byte locks).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

constexpr int32_t BlockSize = 4096;
constexpr int64_t FileSize = 16 << 20;
constexpr int64_t Blocks = FileSize / BlockSize;

// One file, opened both ways, for the whole program.
struct Setup {
  std::string path;
  vlFileSystem::TvlOSFileSystem fs;
  int32_t handle;
  int fd;

  Setup() {
    path = (std::filesystem::temp_directory_path() / ("qln_osfs_bench_" + std::to_string(getpid()))).string();
    handle = fs.CreateFile(path);
    if (handle < 0) throw std::runtime_error("cannot create " + path);
    std::vector<char> block(BlockSize, 'x');
    for (int64_t pos = 0; pos < FileSize; pos += BlockSize) fs.FileWrite(handle, pos, block.data(), BlockSize);
    fs.CloseFile(handle);
    handle = fs.OpenFile(path, win::fmOpenReadWrite | win::fmShareDenyNone);
    fd = open(path.c_str(), O_RDWR);
    if (handle < 0 || fd < 0) throw std::runtime_error("cannot open " + path);
    // A lock elsewhere in the file, as a lock file or container has, so the
    // check has something to look at.
    fs.LockFile(handle, FileSize + 100, FileSize + 101, true);
  }
  ~Setup() {
    fs.CloseFile(handle);
    close(fd);
    std::filesystem::remove(path);
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// Positions of the blocks visited: in order, or a fixed random sequence.
std::vector<int64_t> Positions(bool random) {
  std::vector<int64_t> positions(Blocks);
  std::mt19937_64 rng(42);
  for (int64_t i = 0; i < Blocks; ++i) positions[i] = (random ? static_cast<int64_t>(rng() % Blocks) : i) * BlockSize;
  return positions;
}

// Transfers one block at each position in turn; transfer answers the bytes
// moved.
template <class Transfer>
void Run(benchmark::State& state, bool random, Transfer transfer) {
  std::vector<int64_t> positions = Positions(random);
  std::vector<char> buffer(BlockSize, 'y');
  size_t i = 0;
  for (auto _ : state) {
    if (transfer(positions[i++ % positions.size()], buffer.data()) != BlockSize) state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * BlockSize);
}

template <bool Write, bool Random>
void OSFileSystem(benchmark::State& state) {
  Setup& s = Shared();
  Run(state, Random, [&](int64_t pos, char* buffer) {
    return Write ? s.fs.FileWrite(s.handle, pos, buffer, BlockSize) : s.fs.FileRead(s.handle, pos, buffer, BlockSize);
  });
}

template <bool Write, bool Random>
void Posix(benchmark::State& state) {
  Setup& s = Shared();
  Run(state, Random, [&](int64_t pos, char* buffer) {
    return Write ? pwrite(s.fd, buffer, BlockSize, pos) : pread(s.fd, buffer, BlockSize, pos);
  });
}

// The platform's transfer without the lock check, to tell the check's cost
// from the rest of the layer's.
template <bool Write, bool Random>
void Unchecked(benchmark::State& state) {
  Setup& s = Shared();
  Run(state, Random, [&](int64_t pos, char* buffer) {
    return Write ? win::FileWriteAtUnchecked(s.handle, pos, buffer, BlockSize)
                 : win::FileReadAtUnchecked(s.handle, pos, buffer, BlockSize);
  });
}

BENCHMARK(OSFileSystem<false, false>)->Name("ReadSequential4K/TvlOSFileSystem");
BENCHMARK(Posix<false, false>)->Name("ReadSequential4K/pread");
BENCHMARK(OSFileSystem<false, true>)->Name("ReadRandom4K/TvlOSFileSystem");
BENCHMARK(Posix<false, true>)->Name("ReadRandom4K/pread");
BENCHMARK(Unchecked<false, true>)->Name("ReadRandom4K/unchecked");
BENCHMARK(OSFileSystem<true, false>)->Name("WriteSequential4K/TvlOSFileSystem");
BENCHMARK(Posix<true, false>)->Name("WriteSequential4K/pwrite");
BENCHMARK(OSFileSystem<true, true>)->Name("WriteRandom4K/TvlOSFileSystem");
BENCHMARK(Posix<true, true>)->Name("WriteRandom4K/pwrite");
BENCHMARK(Unchecked<true, true>)->Name("WriteRandom4K/unchecked");

}  // namespace
