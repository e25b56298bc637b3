// Fuzz target: a sound table of 300 records with a memo column and two
// indexes (DamagedTable.h), damaged as the input says, then opened and read
// whole through the engine interface: every index walked both ways, an
// export through an index, every memo. The input is a list of damages,
// each a file byte (0 t.dat, 1 byname.ind, 2 byn.ind, 3 t.mmo), an
// operation byte (0 zero a range, 1 overwrite with the bytes that follow,
// 2 cut the file), a 32-bit offset and a 16-bit length, little-endian.
// What must hold: no walk takes more steps than the data file has room for
// records (the work limit), and a memo that cannot be read answers -112
// with last error 112. A table that does not open is no finding.
#include <cstring>
#include <filesystem>
#include <string>

#include "DamagedTable.h"
#include "FuzzSupport.h"
#include "TempDir.h"

namespace {

using namespace qlntest::damaged;

const char* const kFiles[] = {"t.dat", "byname.ind", "byn.ind", "t.mmo"};

// The sound table, made once per process.
const std::string& SoundTable() {
  static const std::string dir = [] {
    const std::string d = qlnfuzz::ScratchFile("sound");
    std::filesystem::create_directories(d);
    FUZZ_REQUIRE(MakeTable(d) == 0, "the sound table was not made");
    return d;
  }();
  return dir;
}

uint32_t Number(qlnfuzz::Input& in, int bytes) {
  uint32_t n = 0;
  for (int k = 0; k < bytes; ++k) n |= uint32_t{in.Byte()} << (8 * k);
  return n;
}

// Applies the input's damages to the table in dir.
void Damage(const std::string& dir, const uint8_t* data, size_t size) {
  qlnfuzz::Input in(data, size);
  for (int damages = 0; in.RestSize() >= 8 && damages < 16; ++damages) {
    const std::string file = dir + "/" + kFiles[in.Byte() % 4];
    const uint8_t operation = in.Byte() % 3;
    const uint32_t offset = Number(in, 4);
    const size_t length = Number(in, 2);
    std::string bytes = qlntest::ReadHostFile(file);
    if (bytes.empty()) continue;
    const size_t at = offset % bytes.size();
    if (operation == 2) {
      bytes.resize(at);
    } else {
      for (size_t k = 0; k < length && at + k < bytes.size(); ++k)
        bytes[at + k] = operation == 0 || in.RestSize() == 0 ? '\0' : static_cast<char>(in.Byte());
    }
    qlntest::WriteHostFile(file, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  const std::string& sound = SoundTable();
  const std::string dir = qlnfuzz::ScratchFile("damaged");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& e : std::filesystem::directory_iterator(sound))
    std::filesystem::copy(e.path(), dir + "/" + e.path().filename().string());
  Damage(dir, data, std::min<size_t>(size, 4096));
  const Reading r = ReadEverything(dir, 0, dir + "/out.txt");
  FUZZ_REQUIRE(!r.overrun, "a walk took more steps than the table has room for records");
  for (size_t k = 0; k < r.memoCodes.size(); ++k) {
    FUZZ_REQUIRE(r.memoCodes[k] == QLN_ERR_MEMO_DAMAGED, "a memo failed otherwise than as damaged");
    FUZZ_REQUIRE(r.memoErrors[k] == -112, "a damaged memo left no last error 112");
  }
  return 0;
}
