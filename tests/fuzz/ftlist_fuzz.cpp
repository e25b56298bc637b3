// Fuzz target: a table's full-text list file (".qlf"). The input is the
// file. Loading must take all of it or nothing; what it takes must be
// written back to bytes that load again into the same bytes.
#include <string>

#include "FuzzSupport.h"
#include "foundation/QlnFTIndex.h"
#include "foundation/vlFileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = qlnfuzz::Scratch();
  qlnfuzz::WriteFile(qlnfuzz::ScratchFile("t.qlf"), data, size);
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(dir);
  QlnFTIndex::TFullTextIndexes slots;
  FUZZ_REQUIRE(slots.LoadFullTextFile(fs, "t.dat") == 0, "loading answered an error");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  QlnFTIndex::TFullTextIndexes parsed;
  const bool taken = parsed.Parse(bytes);
  FUZZ_REQUIRE(taken || slots.GetFullTextIndexCount() == 0, "a refused file left descriptors");
  FUZZ_REQUIRE(slots.GetFullTextIndexCount() == parsed.GetFullTextIndexCount(), "loading and parsing differ");
  if (!taken) return 0;
  FUZZ_REQUIRE(slots.SaveFullTextFile(fs, "t.dat") == 0, "a loaded list cannot be saved");
  const std::string written = slots.Serialize();
  QlnFTIndex::TFullTextIndexes again;
  FUZZ_REQUIRE(again.Parse(written), "a saved list does not load");
  FUZZ_REQUIRE(again.Serialize() == written, "a saved list loads into other descriptors");
  return 0;
}
