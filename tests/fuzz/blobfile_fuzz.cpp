// Fuzz target: memo and blob files. The input is a steering byte (bit 0:
// blob file, else memo file; bit 1: scrambled with a table key), three more
// steering bytes and the file. Opens it, checks it (memo), reads the chain
// of every block and checks that length and contents agree; writes a value,
// replaces it by another and checks that each reads back as written, also
// after closing and reopening. A damaged file may refuse anything with its
// damage error or a stream error; only what the file answered as done is
// checked.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "foundation/QlnBlobFile.h"
#include "platform/WinFiles.h"

namespace {

using QlnBlobFile::TQlnBlobFile;
using QlnBlobFile::TQlnBlockedBinaryFile;
using QlnBlobFile::TQlnMemoFile;

constexpr uint8_t kMode = win::fmOpenReadWrite | win::fmShareDenyNone;
constexpr int32_t kMaxStarts = 48;

// A memo text as ReadString answers it: letters, blanks and CR LF pairs.
std::string MemoText(size_t n, uint32_t seed) {
  std::string s = qlnfuzz::Pattern(n, seed);
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b % 29 == 0 && i + 1 < s.size()) {
      s[i] = '\r';
      s[++i] = '\n';
    } else {
      s[i] = b % 7 == 0 ? ' ' : static_cast<char>('a' + b % 26);
    }
  }
  return s;
}

int32_t Length(TQlnBlockedBinaryFile& file, bool blob, int32_t start) {
  return blob ? static_cast<TQlnBlobFile&>(file).CalcBlobLength(start)
              : static_cast<TQlnMemoFile&>(file).CalcMemoLength(start);
}

// Reads chain start and checks what its reads promise.
void ReadChain(TQlnBlockedBinaryFile& file, bool blob, int32_t start) {
  std::string s;
  const int16_t r = file.ReadString(start, s);
  const int32_t length = Length(file, blob, start);
  if (r != 0) {
    FUZZ_REQUIRE(s.empty(), "a failed read leaves part of a value behind");
    return;
  }
  FUZZ_REQUIRE(length < 0 || static_cast<size_t>(length) == s.size(), "the length of a chain differs from its value");
  if (blob) return;
  std::string head;
  if (static_cast<TQlnMemoFile&>(file).ReadMemo(start, head, 9, false) == 0)
    FUZZ_REQUIRE(head.size() <= 9 && s.compare(0, head.size(), head) == 0, "a shortened memo read is no prefix");
}

// Writes value as a new chain replacing chain start; 0 when refused, else
// the first block, checked to read back as written.
int32_t WriteChecked(TQlnBlockedBinaryFile& file, bool blob, int32_t start, const std::string& value) {
  const int32_t n = file.WriteString(start, value);
  if (n <= 0) {
    FUZZ_REQUIRE(n < 0 || value.empty(), "a value was written without a chain");
    return 0;
  }
  std::string back;
  FUZZ_REQUIRE(file.ReadString(n, back) == 0, "a value just written cannot be read");
  FUZZ_REQUIRE(back == value, "a value just written reads back changed");
  FUZZ_REQUIRE(Length(file, blob, n) == static_cast<int32_t>(value.size()), "a value just written has another length");
  return n;
}

void Run(qlnfuzz::Input& input, const uint8_t* file, size_t size) {
  const uint8_t mode = input.Byte();
  const bool blob = (mode & 1) != 0;
  const std::string name = blob ? "fuzz.blb" : "fuzz.mmo";
  qlnfuzz::WriteFile(qlnfuzz::ScratchFile(name), file, size);

  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(qlnfuzz::Scratch());
  TQlnMemoFile memo;
  TQlnBlobFile blobFile;
  TQlnBlockedBinaryFile& f = blob ? static_cast<TQlnBlockedBinaryFile&>(blobFile) : memo;
  f.SetFileSystem(&fs);
  f.FileName = name;
  f.Mode = kMode;
  f.Key = (mode & 2) != 0 ? qlnfuzz::kTableKey : 0;
  if (f.Open() != 0) return;

  if (!blob) {
    std::vector<QlnBlobFile::TMemoBlockInfo> list;
    if (memo.CreateBlockList(list) == 0)
      FUZZ_REQUIRE(list.size() == static_cast<size_t>(memo.Highest) + 1, "the block list misses blocks");
    memo.Check();
  }
  for (int32_t start = 1; start <= f.Highest && start <= kMaxStarts; ++start) ReadChain(f, blob, start);

  const size_t firstSize = input.Byte() * size_t{9};
  const size_t secondSize = input.Byte() * size_t{5};
  const uint32_t seed = input.Byte();
  const std::string first = blob ? qlnfuzz::Pattern(firstSize, seed) : MemoText(firstSize, seed);
  const std::string second = blob ? qlnfuzz::Pattern(secondSize, seed + 1) : MemoText(secondSize, seed + 1);
  const int32_t a = WriteChecked(f, blob, 0, first);
  const int32_t b = WriteChecked(f, blob, a, second);
  FUZZ_REQUIRE(f.Close() == 0, "a written file cannot be closed");
  if (b <= 0 || f.Open() != 0) return;
  std::string back;
  FUZZ_REQUIRE(f.ReadString(b, back) == 0 && back == second, "a written value is lost after closing and reopening");
  FUZZ_REQUIRE(f.Close() == 0, "a read file cannot be closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Input input(data, size);
  uint8_t steer[4];
  for (uint8_t& b : steer) b = input.Byte();
  qlnfuzz::Input steering(steer, sizeof steer);
  try {
    Run(steering, input.Rest(), input.RestSize());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    FUZZ_REQUIRE(false, "a memo or blob file raised an exception instead of answering a result");
  }
  return 0;
}
