// Fuzz target: the stored bytes of a blob column as the dataset reads them
// (a header word, then the content or a file link of a length-prefixed
// name), with the linked name resolved inside a database directory and the
// file read from there. The directory holds a file "a", a directory "d", a
// file "d/b" and a symbolic link "s" to a file outside it. For every input
// - the bytes are content, a link with a name of at most 255 characters
//   that lies within the bytes, or damaged;
// - a resolved name is the directory (a host path) followed by plain
//   components separated by "/": no "." or ".." step, no drive and no
//   empty component;
// - reading the linked file either gives the content of a regular file
//   inside the directory (at most the limit) or refuses with an error.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "QlnDataSetInternal.h"
#include "TempDir.h"
#include "platform/RtlExceptions.h"

namespace {

struct Directory {
  qlntest::TempDir outside;
  qlntest::TempDir base;
  Directory() {
    qlntest::WriteHostFile(base.File("a"), "inside");
    ::mkdir(base.File("d").c_str(), 0700);
    qlntest::WriteHostFile(base.File("d/b"), "deeper");
    qlntest::WriteHostFile(outside.File("secret"), "secret");
    (void)::symlink(outside.File("secret").c_str(), base.File("s").c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Directory dir;
  const std::string stored(reinterpret_cast<const char*>(data), size);
  std::string content, name;
  const QlnDataSet::TBlobLinkKind kind = QlnDataSet::ParseBlobLink(stored, content, name);
  if (kind == QlnDataSet::TBlobLinkKind::blkContent)
    FUZZ_REQUIRE(stored.empty() || content == stored.substr(2), "content follows the header");
  if (kind != QlnDataSet::TBlobLinkKind::blkLink) return 0;
  FUZZ_REQUIRE(name.size() <= 255 && name.size() + 4 <= stored.size(), "the name lies within the bytes");
  const std::string base = dir.base.File("");
  std::string path;
  if (!QlnDataSet::ResolveBlobLink(base, name, path)) return 0;
  FUZZ_REQUIRE(path.compare(0, base.size(), base) == 0 && path.size() > base.size(), "inside the directory");
  const std::string rest = path.substr(base.size());
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '/') continue;
    const std::string part = rest.substr(start, i - start);
    FUZZ_REQUIRE(!part.empty() && part != "." && part != ".." && part.find('\\') == std::string::npos &&
                     part.find(':') == std::string::npos,
                 "plain components");
    start = i + 1;
  }
  try {
    QlnDataSet::ReadLinkedBlobFile(base, path, name, "Pic", 6, content);
    FUZZ_REQUIRE(content == "inside" || content == "deeper", "only files inside are read");
  } catch (const rtl::Exception&) {
    // A refusal: outside, not a regular file, missing or too large.
  }
  return 0;
}
