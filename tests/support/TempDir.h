// A fresh, empty directory for one test, removed with everything in it when
// the object goes away; and whole-file access to host files, for preparing
// and checking what the code under test reads and writes.
#pragma once

#include <string>

namespace qlntest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Host path of the directory, without a trailing delimiter.
  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates or replaces the host file with exactly these bytes.
void WriteHostFile(const std::string& path, const std::string& data);
// The bytes of the host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);

}  // namespace qlntest
