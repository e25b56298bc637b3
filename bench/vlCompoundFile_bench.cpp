// The container against plain files, like with like in one run: the same
// work through TvlCompoundFile (one virtual file in a container) and through
// TvlOSFileSystem (one operating-system file), or raw pread, taking turns
// round after round, which side goes first alternating (PeerRatio.h); each
// prints the ratio container / peer of the medians.
//   - sequential write of 100 MB in 64 KB pieces into a new file, closed
//     (and so committed); the file of the round before is deleted outside
//     the time on both sides;
//   - the same 100 MB written over the existing file in place (opened, not
//     emptied): on both sides every byte lands on space the file has
//     already (the container moves whole pages written over to its free
//     pages and frees the old ones at the commit, so after the first round,
//     which extends the container, it writes over pages the file gave up
//     the round before);
//   - the existing file emptied by CreateFile and written anew on both
//     sides (the container takes its freed pages again, the plain file
//     system new blocks);
//   - sequential read of those 100 MB;
//   - random 4 KB reads at 4 KB boundaries, against raw pread on the plain
//     file.
// And the container alone: 10,000 files in one directory, each created and
// closed (one commit each), then opened by name.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ScratchDir.h"
#include "engine/foundation/vlCompoundFile.h"
#include "engine/foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

constexpr int32_t Piece = 64 << 10;
constexpr int64_t FileSize = 100 << 20;
constexpr int32_t Block = 4096;
constexpr int32_t RandomReads = 20000;
constexpr int FileCount = 10000;
constexpr int Rounds = 7;

// A plain file system on a scratch directory and a container in it, each
// holding the 100 MB file that the read benchmarks read.
struct Setup {
  qlnbench::ScratchDir dir;
  vlFileSystem::TvlOSFileSystem plain;
  vlCompoundFile::TvlCompoundFile container;
  std::string plainName = dir.Path() + "/plain.bin";
  std::vector<char> data = std::vector<char>(Piece, 'q');

  Setup() {
    container.SetFileName(dir.Path() + "/bench.qlnd");
    container.NewFile();
    container.Open();
    WriteAll(0);
    WriteAll(1);
  }
  ~Setup() { container.Close(); }
  vlFileSystem::TvlFileSystem& System(int kind) {
    return kind == 0 ? static_cast<vlFileSystem::TvlFileSystem&>(plain) : container;
  }
  std::string Name(int kind) const { return kind == 0 ? plainName : "data.bin"; }

  // The pending commit of the container, now (as its thread would do).
  void Commit() {
    container.Acquire();
    container.DoCommit();
    container.Release();
  }
  void Delete(int kind) {
    if (!System(kind).DeleteFile(Name(kind))) throw std::runtime_error("cannot delete the benchmark file");
    if (kind == 1) Commit();
  }
  void WriteAll(int kind) {
    auto& fs = System(kind);
    int32_t h = fs.CreateFile(Name(kind));
    if (h < 0) throw std::runtime_error("cannot create the benchmark file");
    for (int64_t pos = 0; pos < FileSize; pos += Piece)
      if (fs.FileWrite(h, pos, data.data(), Piece) != Piece) throw std::runtime_error("write failed");
    fs.CloseFile(h);
  }
  // The existing file written over from its start, not emptied first.
  void OverwriteAll(int kind) {
    auto& fs = System(kind);
    int32_t h = fs.OpenFile(Name(kind), win::fmOpenReadWrite | win::fmShareDenyNone);
    if (h < 0) throw std::runtime_error("cannot open the benchmark file");
    for (int64_t pos = 0; pos < FileSize; pos += Piece)
      if (fs.FileWrite(h, pos, data.data(), Piece) != Piece) throw std::runtime_error("write failed");
    fs.CloseFile(h);
  }
  void ReadAll(int kind) {
    auto& fs = System(kind);
    std::vector<char> buffer(Piece);
    int32_t h = fs.OpenFile(Name(kind), win::fmOpenRead | win::fmShareDenyNone);
    if (h < 0) throw std::runtime_error("cannot open the benchmark file");
    for (int64_t pos = 0; pos < FileSize; pos += Piece)
      if (fs.FileRead(h, pos, buffer.data(), Piece) != Piece) throw std::runtime_error("read failed");
    fs.CloseFile(h);
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// Counters ours_ms (the container), peer_ms and ratio.
void BM_SequentialWriteNewFile(benchmark::State& state) {
  Setup& s = Shared();
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    for (int round = 0; round < Rounds; ++round) {
      s.Delete(0);
      s.Delete(1);
      ratio.Round([&] { s.WriteAll(1); }, [&] { s.WriteAll(0); });
    }
  }
  ratio.Report(state);
}
BENCHMARK(BM_SequentialWriteNewFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rounds of one piece of work on both sides (kind 1 the container, 0 the
// plain file), the container's pending commit done before each.
template <class Work>
void CommittedRounds(benchmark::State& state, Work work) {
  Setup& s = Shared();
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    for (int round = 0; round < Rounds; ++round) {
      s.Commit();
      ratio.Round([&] { work(s, 1); }, [&] { work(s, 0); });
    }
  }
  ratio.Report(state);
}

void BM_SequentialRead(benchmark::State& state) {
  CommittedRounds(state, [](Setup& s, int kind) { s.ReadAll(kind); });
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer is raw pread on the plain file.
void BM_RandomRead4K(benchmark::State& state) {
  Setup& s = Shared();
  std::vector<int64_t> positions(RandomReads);
  std::mt19937_64 random(42);
  for (auto& pos : positions) pos = static_cast<int64_t>(random() % (FileSize / Block)) * Block;
  std::vector<char> buffer(Block);
  int32_t h = s.container.OpenFile("data.bin", 0);
  int fd = ::open(s.plainName.c_str(), O_RDONLY);
  if (h < 0 || fd < 0) throw std::runtime_error("cannot open the benchmark file");
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    for (int round = 0; round < Rounds; ++round) {
      ratio.Round(
          [&] {
            for (int64_t pos : positions)
              if (s.container.FileRead(h, pos, buffer.data(), Block) != Block) throw std::runtime_error("read failed");
          },
          [&] {
            for (int64_t pos : positions)
              if (::pread(fd, buffer.data(), Block, pos) != Block) throw std::runtime_error("read failed");
          });
    }
  }
  ratio.Report(state);
  ::close(fd);
  s.container.CloseFile(h);
}
BENCHMARK(BM_RandomRead4K)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both files exist with 100 MB: written over in place.
void BM_SequentialOverwrite(benchmark::State& state) {
  CommittedRounds(state, [](Setup& s, int kind) { s.OverwriteAll(kind); });
}
BENCHMARK(BM_SequentialOverwrite)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both files exist with 100 MB: emptied by CreateFile and written anew.
void BM_SequentialRecreate(benchmark::State& state) {
  CommittedRounds(state, [](Setup& s, int kind) { s.WriteAll(kind); });
}
BENCHMARK(BM_SequentialRecreate)->Unit(benchmark::kMillisecond)->Iterations(1);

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
  qlnbench::ScratchDir dir;
  std::string path = dir.Path() + "/many.qlnd";
  for (auto _ : state) {
    vlCompoundFile::TvlCompoundFile cf;
    MakeManyFiles(cf, path);
    cf.Close();
  }
  state.SetItemsProcessed(state.iterations() * FileCount);
}
BENCHMARK(BM_TenThousandFilesCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TenThousandFilesOpenByName(benchmark::State& state) {
  qlnbench::ScratchDir dir;
  vlCompoundFile::TvlCompoundFile cf;
  MakeManyFiles(cf, dir.Path() + "/many_open.qlnd");
  for (auto _ : state) {
    for (int i = 0; i < FileCount; ++i) {
      int32_t h = cf.OpenFile(FileName(i), 0);
      if (h < 0) throw std::runtime_error("missing file");
      cf.CloseFile(h);
    }
  }
  cf.Close();
  state.SetItemsProcessed(state.iterations() * FileCount);
}
BENCHMARK(BM_TenThousandFilesOpenByName)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
