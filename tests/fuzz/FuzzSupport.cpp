#include "FuzzSupport.h"

#include <cstdio>
#include <fstream>

#include "EngineLoad.h"
#include "TempDir.h"

namespace qlnfuzz {

const std::string& Scratch() {
  static const bool loaded = (EngineLoad::LoadEngine(), true);
  static const qlntest::TempDir dir;  // removed when the process ends
  (void)loaded;
  return dir.Path();
}

std::string ScratchFile(std::string_view name) { return Scratch() + "/" + std::string(name); }

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Finding(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nFUZZ FINDING at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

uint8_t Input::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace qlnfuzz
