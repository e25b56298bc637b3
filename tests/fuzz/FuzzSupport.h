// Shared parts of the fuzz targets.
//
// Each target is one source file defining LLVMFuzzerTestOneInput: it takes
// the input as a file (or memory image) of one kind, runs the operations a
// user would run on it and checks what must hold afterwards. A broken
// promise is a finding: FUZZ_REQUIRE prints what failed and traps, so that
// libFuzzer (or the corpus runner under the sanitizers) stops and keeps the
// input. Refusing a damaged input with an error code is never a finding.
//
// Built with clang and libFuzzer (QLN_FUZZ) each target is a fuzzer; built
// otherwise the same targets link CorpusRunner.cpp, which feeds them every
// file of the directories or files named on its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace QlnSession {
class TQlnSession;
}

namespace qlnfuzz {

// Loads the engine once per process and answers a scratch directory (host
// path, no trailing delimiter) that lives as long as the process.
const std::string& Scratch();

// Host path of a file in the scratch directory.
std::string ScratchFile(std::string_view name);

// Creates or replaces the host file with exactly these bytes.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Prints the finding and traps.
[[noreturn]] void Finding(const char* what, const char* file, int line);

// Reads the input front to back: small numbers that steer a target, then
// the rest as file contents.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next byte, 0 when none is left.
  uint8_t Byte();
  // What is left.
  const uint8_t* Rest() const { return data_ + pos_; }
  size_t RestSize() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One column of a table that TableSession makes.
struct Column {
  const char* Name;
  int16_t Type;
  int32_t Size;
  uint16_t Flags;
};

// A session on the scratch directory with the empty level-3 table t.dat of
// these columns open as relation 1; the caller appends its records.
// Findings when any of it fails. The session is never freed: a target
// keeps it for the whole process.
QlnSession::TQlnSession& TableSession(std::initializer_list<Column> Columns);

// Deterministic bytes for what a target writes: n bytes from seed.
std::string Pattern(size_t n, uint32_t seed);

// The table key of the scrambled memo and blob seeds.
constexpr int32_t kTableKey = 0x5A17C0DE;

}  // namespace qlnfuzz

#define FUZZ_REQUIRE(condition, what) \
  do {                                \
    if (!(condition)) ::qlnfuzz::Finding(what, __FILE__, __LINE__); \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
