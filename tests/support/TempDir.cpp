/*
 * Makes uniquely named directories under the system's temporary path and transfers whole files as
 * unconverted bytes.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qlntest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qlntest-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so path_ is copied only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteHostFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qlntest
