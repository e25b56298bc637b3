// An unnamed work file: private to its process, gone when closed (a
// process that dies included), for data too large for memory that no one
// else reads. Made in a given folder, with the file system's unnamed files
// where it has them, else under a new name removed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win {

class TWorkFile {
 public:
  TWorkFile() = default;
  ~TWorkFile();
  TWorkFile(const TWorkFile&) = delete;
  TWorkFile& operator=(const TWorkFile&) = delete;

  // Makes the file in the folder dir (a path as the file API takes it).
  // False with the last error when it cannot; a file made before is closed.
  [[nodiscard]] bool Create(const std::string& dir);
  // Writes or reads size bytes at the offset at, all of them or none
  // reported: false with the last error (ERROR_HANDLE_EOF for a read past
  // the end).
  [[nodiscard]] bool Write(int64_t at, const uint8_t* data, size_t size);
  [[nodiscard]] bool Read(int64_t at, uint8_t* data, size_t size);

 private:
  void Close();
  int fd_ = -1;
};

}  // namespace win
