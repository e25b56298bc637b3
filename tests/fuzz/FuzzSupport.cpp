/*
 * Gives the fuzz targets their scratch directory, input reader, test bytes and a session with an
 * open table. Everything on disk goes through Scratch(), whose first call loads the engine, so a
 * target needs no set-up of its own. A failed check ends in Finding, which does not return.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <fstream>

#include "EngineLoad.h"
#include "TempDir.h"
#include "sessions/QlnSession.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace qlnfuzz {

const std::string& Scratch() {
  // The comma operator makes the call an initialiser, so it runs once, before the directory is
  // made.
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

QlnSession::TQlnSession& TableSession(std::initializer_list<Column> Columns) {
  const std::string d = Scratch();
  auto* s = new QlnSession::TQlnSession;
  s->SetLocation(d);
  // The block closes the relation that made the table before the session opens the same file.
  FUZZ_REQUIRE(s->Open(1) == 0, "the scratch database does not open");
  {
    QlnRelation::TQlnRelation r(s->Services.get());
    r.DataFile->SetFileName(d + "/t.dat");
    r.DataFile->Level = 3;
    for (const Column& c : Columns)
      FUZZ_REQUIRE(r.DataFile->AddColumn(c.Name, c.Type, c.Size, c.Flags, "") == 0, "a column was not added");
    FUZZ_REQUIRE(r.NewFile() == 0, "the table was not made");
  }
  FUZZ_REQUIRE(s->OpenRelation("t", "", 0, 0x0F, false, true) == 1, "the table does not open");
  return *s;
}

uint8_t Input::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    // Unsigned arithmetic wraps at 32 bits by definition, so equal seeds give equal bytes
    // everywhere. The top byte is taken because the low bits of such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace qlnfuzz
