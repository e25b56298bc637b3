// Memo files: writing and reading texts of 64 KB.
#include <benchmark/benchmark.h>

#include <string>

#include "ScratchDir.h"
#include "foundation/QlnBlobFile.h"
#include "foundation/QlnResult.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

// 64 KB of text in lines of 80 characters.
std::string Text() {
  // Stops at the first length of 65,454 or more, so the 82-byte lines never pass 65,536: 798 lines
  // give 65,436, one more gives 65,518. The length grows along with i, so letters advance by two:
  // a, c, e.
  std::string text;
  while (text.size() < 65536 - 82) {
    for (int i = 0; i < 80; ++i) text += static_cast<char>('a' + (text.size() + i) % 26);
    text += "\r\n";
  }
  return text;
}

class Memo {
 public:
  Memo() {
    fs_.SetBaseDirectory(dir_.Path());
    file.SetFileSystem(&fs_);
    file.FileName = "bench.mmo";
    file.Mode = win::fmOpenReadWrite | win::fmShareDenyNone;
    file.NewFile();
    file.Open();
  }
  // Closed in the body because members are destroyed in reverse order: fs_ and dir_ go before file
  // does.
  ~Memo() { QlnResult::Discard(file.Close(), "the measured file is thrown away"); }
  QlnBlobFile::TQlnMemoFile file;

 private:
  qlnbench::ScratchDir dir_;
  vlFileSystem::TvlOSFileSystem fs_;
};

// Each write replaces the previous value, as editing a record does.
void BM_MemoWrite64K(benchmark::State& state) {
  Memo memo;
  const std::string text = Text();
  int32_t block = 0;
  // The first pass starts from block 0; each later one hands back the number the previous write
  // returned.
  for (auto _ : state) block = memo.file.WriteString(block, text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MemoRead64K(benchmark::State& state) {
  Memo memo;
  const std::string text = Text();
  // Written once, before the loop, so the time covers reads alone.
  const int32_t block = memo.file.WriteString(0, text);
  std::string s;
  for (auto _ : state) {
    memo.file.ReadString(block, s);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_MemoWrite64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoRead64K)->Unit(benchmark::kMicrosecond);
