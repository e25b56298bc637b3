// The container against plain files: the same work through TvlCompoundFile
// (one virtual file in a container) and through TvlOSFileSystem (one
// operating-system file). Argument 0 runs it on the plain file, 1 in the
// container; the ratio of the two times is the container's cost.
//   - sequential write of 100 MB in 64 KB pieces, closed (and so committed);
//   - sequential read of those 100 MB;
//   - random 4 KB reads at 4 KB boundaries.
// And the container alone: 10,000 files in one directory, created, then
// opened by name.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/vlCompoundFile.h"
#include "engine/foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

constexpr int32_t Piece = 64 << 10;
constexpr int64_t FileSize = 100 << 20;
constexpr int32_t Block = 4096;
constexpr int FileCount = 10000;

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("qln_cf_bench_" + std::to_string(getpid()) + "_" + name)).string();
}

// A plain file system on the temporary directory and a container in it,
// each holding the 100 MB file that the read benchmarks read.
struct Setup {
  vlFileSystem::TvlOSFileSystem plain;
  vlCompoundFile::TvlCompoundFile container;
  std::string plainName = TempPath("plain.bin");
  std::string containerPath = TempPath("bench.qlnd");
  std::vector<char> data = std::vector<char>(Piece, 'q');

  Setup() {
    container.SetFileName(containerPath);
    container.NewFile();
    container.Open();
    WriteAll(0);
    WriteAll(1);
  }
  ~Setup() {
    container.Close();
    std::filesystem::remove(plainName);
    std::filesystem::remove(containerPath);
  }
  vlFileSystem::TvlFileSystem& System(int64_t kind) {
    return kind == 0 ? static_cast<vlFileSystem::TvlFileSystem&>(plain) : container;
  }
  std::string Name(int64_t kind) const { return kind == 0 ? plainName : "data.bin"; }

  void WriteAll(int64_t kind) {
    auto& fs = System(kind);
    int32_t h = fs.CreateFile(Name(kind));
    if (h < 0) throw std::runtime_error("cannot create the benchmark file");
    for (int64_t pos = 0; pos < FileSize; pos += Piece)
      if (fs.FileWrite(h, pos, data.data(), Piece) != Piece) throw std::runtime_error("write failed");
    fs.CloseFile(h);
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

const char* Label(int64_t kind) { return kind == 0 ? "plain file" : "container"; }

void BM_SequentialWrite(benchmark::State& state) {
  Setup& setup = Shared();
  for (auto _ : state) setup.WriteAll(state.range(0));
  state.SetBytesProcessed(state.iterations() * FileSize);
  state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_SequentialWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SequentialRead(benchmark::State& state) {
  Setup& setup = Shared();
  auto& fs = setup.System(state.range(0));
  std::vector<char> buffer(Piece);
  for (auto _ : state) {
    int32_t h = fs.OpenFile(setup.Name(state.range(0)), win::fmOpenRead | win::fmShareDenyNone);
    for (int64_t pos = 0; pos < FileSize; pos += Piece) benchmark::DoNotOptimize(fs.FileRead(h, pos, buffer.data(), Piece));
    fs.CloseFile(h);
  }
  state.SetBytesProcessed(state.iterations() * FileSize);
  state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_SequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RandomRead4K(benchmark::State& state) {
  Setup& setup = Shared();
  auto& fs = setup.System(state.range(0));
  std::vector<char> buffer(Block);
  std::mt19937_64 random(42);
  int32_t h = fs.OpenFile(setup.Name(state.range(0)), win::fmOpenRead | win::fmShareDenyNone);
  for (auto _ : state) {
    int64_t pos = static_cast<int64_t>(random() % (FileSize / Block)) * Block;
    benchmark::DoNotOptimize(fs.FileRead(h, pos, buffer.data(), Block));
  }
  fs.CloseFile(h);
  state.SetBytesProcessed(state.iterations() * Block);
  state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_RandomRead4K)->Arg(0)->Arg(1);

std::string FileName(int i) { return "dir\\file" + std::to_string(i) + ".dat"; }

// A new container at path with 10,000 empty files in one directory, open.
void MakeManyFiles(vlCompoundFile::TvlCompoundFile& cf, const std::string& path) {
  cf.SetFileName(path);
  cf.NewFile();
  cf.Open();
  cf.CreateDir("dir");
  for (int i = 0; i < FileCount; ++i) cf.CloseFile(cf.CreateFile(FileName(i)));
}

void BM_TenThousandFilesCreate(benchmark::State& state) {
  std::string path = TempPath("many.qlnd");
  for (auto _ : state) {
    vlCompoundFile::TvlCompoundFile cf;
    MakeManyFiles(cf, path);
    cf.Close();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * FileCount);
}
BENCHMARK(BM_TenThousandFilesCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TenThousandFilesOpenByName(benchmark::State& state) {
  std::string path = TempPath("many_open.qlnd");
  vlCompoundFile::TvlCompoundFile cf;
  MakeManyFiles(cf, path);
  for (auto _ : state) {
    for (int i = 0; i < FileCount; ++i) {
      int32_t h = cf.OpenFile(FileName(i), 0);
      if (h < 0) throw std::runtime_error("missing file");
      cf.CloseFile(h);
    }
  }
  cf.Close();
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * FileCount);
}
BENCHMARK(BM_TenThousandFilesOpenByName)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
