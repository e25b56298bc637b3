/*
 * Stores bulk data in an unnamed file that is reached by offset. Create obtains the descriptor
 * that Write and Read need, and both hand it to one transfer loop that carries on after short or
 * interrupted calls. A failed transfer comes back as false with the last error set.
 */
#include "WinWorkFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "WinErrors.h"
#include "WinPaths.h"

namespace win {

namespace {

// size bytes at at through io (pread or pwrite), in as many calls as it takes.
template <class Io, class Byte>
bool WorkFileTransfer(int fd, Io io, int64_t at, Byte* data, size_t size) {
  while (size > 0) {
    const ssize_t n = io(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A count of 0 sets no errno, so it needs a code of its own; looping on it would never end.
      SetLastError(n == 0 ? ERROR_HANDLE_EOF : ErrnoToWinError(errno));
      return false;
    }
    // Asking for 10 bytes at 100 and getting 4 goes on with 6 bytes at 104.
    data += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TWorkFile::~TWorkFile() { Close(); }

void TWorkFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TWorkFile::Create(const std::string& dir) {
  Close();
  std::string host;
  if (!ToHostPath(dir, host)) return false;
  fd_ = ::open(host.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // A file system without unnamed files: a new name, gone at once.
  std::string name = host + (host.ends_with('/') ? "" : "/") + "qlnwkXXXXXX";
  // mkostemp replaces the X's inside name, so the same buffer then holds the real path for unlink.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    SetLastError(ErrnoToWinError(errno));
    return false;
  }
  ::unlink(name.c_str());
  return true;
}

bool TWorkFile::Write(int64_t at, const uint8_t* data, size_t size) {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return WorkFileTransfer(fd_, ::pwrite, at, data, size);
}

bool TWorkFile::Read(int64_t at, uint8_t* data, size_t size) {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return WorkFileTransfer(fd_, ::pread, at, data, size);
}

}  // namespace win
