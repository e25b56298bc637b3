#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace qlntest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qlntest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qlntest
