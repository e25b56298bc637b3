// File-linked blobs: reading a stored link, placing its file inside the
// database's directory and reading it.
#include "QlnBlobLinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QlnConsts.h"
#include "QlnFilePaths.h"
#include "platform/WinPaths.h"
#include "platform/data/DbErrors.h"

namespace QlnDataSet {

namespace {

constexpr size_t MaxLinkName = 255;
// Linked files are read in blocks of this size.
constexpr int32_t FileBlockSize = 4096;

// The canonical host path of an engine path; false when it cannot be
// resolved.
bool CanonicalHostPath(std::string_view path, std::string& canonical) {
  std::string host;
  if (!win::ToHostPath(path, host)) return false;
  // realpath needs an existing path and resolves symbolic links and ".." steps, so that two
  // results can be compared as plain text. Its buffer is malloc'ed and must be freed.
  char* resolved = ::realpath(host.c_str(), nullptr);
  if (resolved == nullptr) return false;
  canonical = resolved;
  std::free(resolved);
  return true;
}

}  // namespace

TBlobLinkKind ParseBlobLink(std::string_view stored, std::string& content, std::string& name) {
  content.clear();
  name.clear();
  if (stored.empty()) return TBlobLinkKind::blkContent;
  if (stored.size() < 2) return TBlobLinkKind::blkDamaged;
  // Little-endian whatever the host's byte order: bytes 01 00 give 1, odd, so a link follows; 00
  // 00 gives 0 and the rest is content.
  const auto header = static_cast<uint16_t>(static_cast<uint8_t>(stored[0]) | static_cast<uint8_t>(stored[1]) << 8);
  if (header % 2 == 0) {
    content.assign(stored.substr(2));
    return TBlobLinkKind::blkContent;
  }
  if (stored.size() < 4) return TBlobLinkKind::blkDamaged;
  const size_t length = static_cast<uint8_t>(stored[2]) | static_cast<size_t>(static_cast<uint8_t>(stored[3])) << 8;
  // At least four bytes are present here, so the subtraction cannot wrap. With 01 00 05 00 and
  // "a.txt" the size is 9 and a length of 5 fits; a length of 6 would be damaged. Bytes after the
  // name are ignored.
  if (length > MaxLinkName || length > stored.size() - 4) return TBlobLinkKind::blkDamaged;
  name.assign(stored.substr(4, length));
  return TBlobLinkKind::blkLink;
}

bool ResolveBlobLink(std::string_view baseDir, std::string_view name, std::string& path) {
  path.clear();
  if (name.empty() || win::IsAbsolutePath(name) || name.find(win::DriveDelim) != std::string_view::npos) return false;
  // The host calls take C strings, which a null character would cut short: the file opened would
  // not be the one named.
  if (name.find('\0') != std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !win::IsPathDelimiter(name[i])) continue;
    const std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A step above the database's directory leaves it.
      if (parts.empty()) return false;
      // Works on the text alone, without looking at the disk: "a\..\b" becomes "b", while
      // "a\..\..\b" finds the list empty at its second ".." and is refused.
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // A name such as "a\.." leaves no part and would mean the directory itself.
  if (parts.empty()) return false;
  path = baseDir;
  for (const std::string_view part : parts) path = JoinPath(path, part);
  return true;
}

void ReadLinkedBlobFile(std::string_view baseDir, const std::string& path, const std::string& name,
                        const std::string& fieldName, int64_t maxSize, std::string& content) {
  content.clear();
  std::string base;
  std::string file;
  // Both paths are made canonical before they are compared as text; the delimiter checked after
  // the prefix keeps "/data/db2/x" from passing as inside "/data/db".
  if (!CanonicalHostPath(path, file)) throw rtl::EFOpenError(data::Format("Cannot open file \"%s\".", {path}), errno);
  // Symbolic links followed, the file must still lie below the directory.
  if (!CanonicalHostPath(baseDir, base) || file.size() <= base.size() + 1 ||
      file.compare(0, base.size(), base) != 0 || (base != "/" && file[base.size()] != '/'))
    data::DatabaseErrorFmt(QlnConsts::SBlobLinkOutside, {name, fieldName});
  // The path was resolved above, so a symbolic link now in its last place was put there since, and
  // O_NOFOLLOW refuses it. O_NONBLOCK keeps the open from waiting on a pipe without a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw rtl::EFOpenError(data::Format("Cannot open file \"%s\".", {path}), errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor, not the path, so the answer is about the very file that is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) data::DatabaseErrorFmt(QlnConsts::SBlobLinkNotFile, {name, fieldName});
  if (info.st_size > maxSize) data::DatabaseErrorFmt(QlnConsts::SBlobLinkTooLarge, {name, fieldName});
  // The file may grow while it is read: never more than maxSize bytes.
  std::array<char, FileBlockSize> block;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) throw rtl::EReadError(data::Format("Cannot read file \"%s\".", {path}));
    if (got == 0) break;
    // Checked before the append: with maxSize 5000, a block of 4096 is kept and a next one of 1000
    // raises, since 5096 is beyond.
    if (static_cast<int64_t>(content.size()) + got > maxSize)
      data::DatabaseErrorFmt(QlnConsts::SBlobLinkTooLarge, {name, fieldName});
    content.append(block.data(), static_cast<size_t>(got));
  }
}

}  // namespace QlnDataSet
