// Costs of the Windows file semantics against the host's own calls, like
// with like in one run (see PeerRatio.h): a checked and an unchecked 4 KB
// read against pread, a byte lock and its release against the bare
// open-file-description lock calls, an open with its sharing markers
// against open, and the lookup of a name given in another case than on disk
// against an lstat of the exact name.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ScratchDir.h"
#include "platform/Discard.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace {

// Calls each side makes per round. BM_OpenClose divides it by 10, so it makes 2,000 open and close
// pairs.
constexpr int CallsPerRound = 20000;

// A scratch directory with one 1 MiB file and 1000 small ones.
class Scratch {
 public:
  Scratch() {
    // The temporary stream is destroyed at the end of the statement, so the file is written out
    // and closed before a benchmark opens it. The small files below are handled the same way.
    std::ofstream(File("data.bin"), std::ios::binary) << std::string(1 << 20, 'x');
    for (int i = 0; i < 1000; ++i) std::ofstream(File("Entry" + std::to_string(i) + ".DAT")) << i;
  }
  // Only joins the path and checks nothing, so a caller may ask for a name whose case differs from
  // the file on disk.
  std::string File(const std::string& name) const { return dir_.Path() + "/" + name; }

 private:
  qlnbench::ScratchDir dir_;
};

// The files are made on the first call and then shared by all benchmarks here. Each benchmark
// calls this before its timed loop, so the setup is not measured.
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void Read4K(benchmark::State& state, bool checked) {
  const std::string path = TheScratch().File("data.bin");
  win::Handle h = win::FileOpen(path, win::fmOpenReadWrite | win::fmShareDenyNone);
  // A second handle on the same file, so that the lock belongs to a handle other than the one that
  // reads.
  win::Handle other = win::FileOpen(path, win::fmOpenReadWrite | win::fmShareDenyNone);
  // A lock elsewhere in the file, as in shared use.
  if (!win::LockFile(other, 0, 1)) state.SkipWithError("the other handle's lock was refused");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(4096);
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    ratio.Round(
        [&] {
          for (int i = 0; i < CallsPerRound; ++i) {
            // i % 255 runs from 0 to 254, so reads start at 4096 and the last ends at 4096 + 254 *
            // 4096 + 4096 = 1048576, the exact file size. The first block, which holds the locked
            // byte, is never read, and no read comes up short.
            const int64_t pos = 4096 + int64_t{i % 255} * 4096;
            benchmark::DoNotOptimize(checked ? win::FileReadAt(h, pos, buffer.data(), 4096)
                                             : win::FileReadAtUnchecked(h, pos, buffer.data(), 4096));
          }
        },
        [&] {
          // The same sequence of positions as above, so both sides touch the same blocks.
          for (int i = 0; i < CallsPerRound; ++i)
            benchmark::DoNotOptimize(pread(fd, buffer.data(), 4096, 4096 + int64_t{i % 255} * 4096));
        });
  }
  ratio.Report(state);
  close(fd);
  rtl::Discard(win::FileClose(other), "opened for reading only: its close loses nothing");
  rtl::Discard(win::FileClose(h), "opened for reading only: its close loses nothing");
}

void BM_CheckedRead4K(benchmark::State& state) { Read4K(state, true); }
void BM_UncheckedRead4K(benchmark::State& state) { Read4K(state, false); }

int OfdLock(int fd, short type, off_t start, off_t length) {
  // The braces zero the whole struct. Open-file-description locks need l_pid to be 0, or fcntl
  // fails with EINVAL.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  // F_OFD_SETLK does not wait: a conflicting lock gives -1 at once.
  return fcntl(fd, F_OFD_SETLK, &fl);
}

void BM_LockUnlock(benchmark::State& state) {
  const std::string path = TheScratch().File("data.bin");
  win::Handle h = win::FileOpen(path, win::fmOpenReadWrite | win::fmShareDenyNone);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    ratio.Round(
        [&] {
          for (int i = 0; i < CallsPerRound; ++i) {
            // The lock is given back within the same pass, so each pass starts with the range
            // free.
            benchmark::DoNotOptimize(win::LockFile(h, 100, 4));
            benchmark::DoNotOptimize(win::UnlockFile(h, 100, 4));
          }
        },
        [&] {
          for (int i = 0; i < CallsPerRound; ++i) {
            OfdLock(fd, F_WRLCK, 100, 4);
            OfdLock(fd, F_UNLCK, 100, 4);
          }
        });
  }
  ratio.Report(state);
  close(fd);
  rtl::Discard(win::FileClose(h), "nothing written: its close loses nothing");
}

void BM_OpenClose(benchmark::State& state) {
  const std::string path = TheScratch().File("data.bin");
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    ratio.Round(
        [&] {
          // The handle is closed before the next open, so neither descriptors nor sharing modes
          // pile up over the loop.
          for (int i = 0; i < CallsPerRound / 10; ++i)
            benchmark::DoNotOptimize(win::FileClose(win::FileOpen(path, win::fmOpenReadWrite | win::fmShareDenyWrite)));
        },
        [&] {
          for (int i = 0; i < CallsPerRound / 10; ++i) close(open(path.c_str(), O_RDWR | O_CLOEXEC));
        });
  }
  ratio.Report(state);
}

void BM_ResolveNameInOtherCase(benchmark::State& state) {
  // Both names mean the file made for i = 500. The same name is resolved in every call, so this
  // measures repeated lookups, not first ones.
  const std::string given = TheScratch().File("entry500.dat"), exact = TheScratch().File("Entry500.DAT");
  std::string host;
  struct stat st;
  qlnbench::RoundRatio ratio;
  for (auto _ : state) {
    ratio.Round(
        [&] {
          for (int i = 0; i < CallsPerRound; ++i) benchmark::DoNotOptimize(win::ToHostPath(given, host));
        },
        [&] {
          for (int i = 0; i < CallsPerRound; ++i) benchmark::DoNotOptimize(lstat(exact.c_str(), &st));
        });
  }
  ratio.Report(state);
}

}  // namespace

// The fixed count replaces the library's own choice: 7 rounds of 20,000 calls, 140,000 per side.
BENCHMARK(BM_CheckedRead4K)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncheckedRead4K)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockUnlock)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenClose)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveNameInOtherCase)->Iterations(7)->Unit(benchmark::kMillisecond);
