// Fuzz target: a restructure journal left behind (QlnRestructure::Recover).
// The input is the journal, with "DB/" standing for the table's directory
// (whose name differs from run to run). The table's directory holds a few files, and a
// file lies beside that directory. Recover must answer one of its codes,
// must never touch the file outside the table's directory, and must leave
// every file alone when it refuses the journal (-QlnErr::WriteError).
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/vlFileSystem.h"
#include "sessions/QlnRestructure.h"

namespace {

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string db = qlnfuzz::ScratchFile("db");
  const std::string outside = qlnfuzz::ScratchFile("outside.dat");
  fs::remove_all(db);
  fs::create_directory(db);
  for (const char* name : {"t.dat", "t.id", "~tmp.dat", "~tmp.id"})
    qlnfuzz::WriteFile(db + "/" + name, reinterpret_cast<const uint8_t*>(name), 4);
  qlnfuzz::WriteFile(outside, reinterpret_cast<const uint8_t*>("keep"), 4);
  const std::string journal = db + "/t.rsj";
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = text.find("DB/"); at != std::string::npos; at = text.find("DB/", at + db.size() + 1))
    text.replace(at, 3, db + "/");
  qlnfuzz::WriteFile(journal, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const auto before = Files(db);

  vlFileSystem::TvlOSFileSystem fsys;
  const int16_t answer = QlnRestructure::Recover(fsys, fsys, journal, db + "/", 0);
  FUZZ_REQUIRE(answer == 0 || answer == -QlnErr::WriteError || answer == QlnCode::InvalidRltnHdl,
               "an answer Recover does not give");
  FUZZ_REQUIRE(fs::exists(outside) && fs::file_size(outside) == 4, "a file outside the table's directory changed");
  if (answer == -QlnErr::WriteError) FUZZ_REQUIRE(Files(db) == before, "a refused journal changed files");
  if (answer == 0) FUZZ_REQUIRE(!fs::exists(journal), "a journal brought to an end stays");
  return 0;
}
