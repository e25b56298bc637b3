// The container: the consistency check.
#include "foundation/vlCompoundFile.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "foundation/vlCompoundFileInternal.h"
#include "platform/ScopeExit.h"

namespace vlCompoundFile {

using namespace Internal;

// --- consistency check ----------------------------------------------------------------

void TvlCompoundFile::PerformCheck(const TvlCompoundFileDefectEvent& onDefect) {
  if (IsOpen())
    throw rtl::EInOutError(
        rtl::Format("Compound file %s must not be open in order to perform check.", {fileName_}));
  bool wasExclusive = exclusive_;
  struct Restore {
    TvlCompoundFile& file;
    bool exclusive;
    ~Restore() {
      file.exclusive_ = exclusive;
      file.checking_ = false;
    }
  } restore{*this, wasExclusive};
  exclusive_ = true;
  checking_ = true;
  Open();
  try {
    rtl::Assert(BeginRead(), Unit);
    const rtl::TScopeExit endRead([&] { EndRead(); });
    CheckContainer(onDefect);
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The check's own failure is the one to report.
    }
    throw;
  }
  Close();
}

namespace {

// The check's picture of the pages: what the FAT links, and which chain and
// entry each page belongs to.
struct CheckPages {
  explicit CheckPages(int32_t count)
      : next(static_cast<size_t>(count), EndOfChain),
        previous(static_cast<size_t>(count), NoPage),
        labels(static_cast<size_t>(count)),
        sizes(static_cast<size_t>(count), -1) {}
  std::vector<int32_t> next;
  std::vector<int32_t> previous;
  std::vector<std::string> labels;
  std::vector<int64_t> sizes;
};

}  // namespace

void TvlCompoundFile::CheckContainer(const TvlCompoundFileDefectEvent& onDefect) {
  auto report = [&](const std::string& text) {
    if (onDefect) onDefect(text);
  };
  try {
    const int32_t n = GetPageCount();
    const int64_t ps = pageSize_;
    auto inRange = [n](int64_t page) { return page >= 0 && page < n; };

    // Pages that the file holds, at least in part.
    const int64_t fileSize = std::max<int64_t>(ContainerFileSize(), 0);
    const auto held = static_cast<int32_t>(std::min<int64_t>((fileSize + ps - 1) / ps, n));
    if (held < n)
      report(rtl::Format("Compound file %s is too short: its %d bytes end in page %d of %d pages.",
                         {fileName_, fileSize, int64_t{held - 1}, int64_t{n}}));
    std::vector<uint8_t> page(static_cast<size_t>(ps));
    auto readPage = [&](int32_t p) { return p < held && ReadRaw(p * ps, page.data(), static_cast<int32_t>(ps)) >= 0; };

    // The FAT, along its own chain from page 0; entries that cannot be read
    // end their chains.
    CheckPages pages(n);
    // Pages whose FAT entry was read.
    std::vector<uint8_t> known(static_cast<size_t>(n), 0);
    {
      const int64_t fatSize = FATHeaderSize + 4 * int64_t{n};
      const auto fatPages = static_cast<int32_t>((fatSize + ps - 1) / ps);
      std::vector<uint8_t> inFat(static_cast<size_t>(n), 0);
      int32_t current = 0;
      int64_t entriesRead = 0;
      for (int32_t k = 0; k < fatPages; ++k) {
        if (k > 0) {
          int32_t following = known[current] ? pages.next[current] : NoPage;
          if (!inRange(following) || inFat[following]) break;  // the <FAT> chain's findings follow
          current = following;
        }
        if (!readPage(current)) break;
        inFat[current] = 1;
        for (int64_t offset = std::max<int64_t>(k * ps, FATHeaderSize); offset < (k + 1) * ps && offset < fatSize;
             offset += 4) {
          int64_t entry = (offset - FATHeaderSize) / 4;
          std::memcpy(&pages.next[entry], page.data() + (offset - k * ps), 4);
          known[entry] = 1;
          entriesRead = entry + 1;
        }
      }
      if (entriesRead < n)
        report(rtl::Format("FAT entries of pages %d to %d cannot be read.", {entriesRead, int64_t{n - 1}}));
    }

    // Chains: every page to its successor, and that to its predecessor; a
    // walk does not link back to the page it started from, so a chain that
    // runs in a circle keeps a first page.
    {
      std::vector<uint8_t> walked(static_cast<size_t>(n), 0);
      for (int32_t p = 0; p < n; ++p) {
        if (walked[p]) continue;
        walked[p] = 1;
        for (int32_t current = p;;) {
          int32_t following = pages.next[current];
          if (!inRange(following) || following == p || pages.previous[following] != NoPage) break;
          pages.previous[following] = current;
          current = following;
          walked[current] = 1;
        }
      }
    }

    pages.labels[0] = "<FAT>";
    pages.sizes[0] = FATHeaderSize + 4 * int64_t{n};
    pages.labels[1].assign(1, '\\');  // the root directory
    pages.sizes[1] = GetRootDirSize();
    const int32_t firstFree = GetFirstFreePage();
    if (inRange(firstFree)) {
      pages.labels[firstFree] = "<Free list>";
      pages.sizes[firstFree] = 0;
    }

    // The bytes of a directory, as far as its chain and the file hold them.
    // A page that a directory read before ends the chain (the chain check
    // reports it), so that no page is read twice.
    std::vector<uint8_t> readAsDirectory(static_cast<size_t>(n), 0);
    auto readDirectory = [&](int32_t start, int64_t size) {
      std::vector<uint8_t> bytes;
      for (int32_t p = start; inRange(p) && !readAsDirectory[p] && static_cast<int64_t>(bytes.size()) < size;
           p = pages.next[p]) {
        readAsDirectory[p] = 1;
        if (!readPage(p)) break;
        bytes.insert(bytes.end(), page.begin(),
                     page.begin() + std::min<int64_t>(ps, size - static_cast<int64_t>(bytes.size())));
      }
      return bytes;
    };

    // Directories, depth first in entry order. A directory is walked only
    // when its start page is labelled by it, so a directory that points
    // back is met as a shared start page.
    struct Pending {
      std::string label;
      int32_t start;
      int64_t size;
    };
    std::vector<Pending> directories{{std::string(1, '\\'), 1, GetRootDirSize()}};
    while (!directories.empty()) {
      Pending dir = std::move(directories.back());
      directories.pop_back();
      if (dir.size % DirectoryEntrySize != 0)
        report(rtl::Format("Size of directory %s (%d) is not a multiple of %d.",
                           {dir.label, dir.size, int64_t{DirectoryEntrySize}}));
      std::vector<uint8_t> bytes = dir.start >= 0 ? readDirectory(dir.start, dir.size) : std::vector<uint8_t>{};
      std::vector<Pending> subdirectories;
      std::set<std::string> names;
      for (size_t at = 0; at + DirectoryEntrySize <= bytes.size(); at += DirectoryEntrySize) {
        TvlDirectoryEntry entry;
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.IsFree()) continue;
        std::string name = entry.GetName();
        std::string label = dir.label + name + "\\";
        if (!names.insert(QlnString::ToUpperL(name)).second)
          report(rtl::Format("Directory %s lists the name %s twice.", {dir.label, name}));
        const int64_t size = entry.Size;
        if (size < 0) report(rtl::Format("Size for file %s is negative (%d).", {label, size}));
        int32_t start = entry.StartPage;
        if (start == EndOfChain) {
          if (size > 0)
            report(rtl::Format("Size for file %s is different for directory (%d) and FAT (%d).",
                               {label, size, int64_t{0}}));
          continue;
        }
        if (!inRange(start)) {
          report(rtl::Format("File %s starts at page %d, beyond the page count (%d).",
                             {label, int64_t{start}, int64_t{n}}));
          continue;
        }
        if (!pages.labels[start].empty()) {
          report("Two directory entries use the same start page.");
          continue;
        }
        pages.labels[start] = label;
        pages.sizes[start] = size;
        if (entry.IsDirectory()) subdirectories.push_back({label, start, std::max<int64_t>(size, 0)});
      }
      // Entry order: the first subdirectory is walked next.
      directories.insert(directories.end(), subdirectories.rbegin(), subdirectories.rend());
    }

    // The chains as the walk above linked them: each page lies on the chain
    // of one first page (its head), and each chain ends where its last page
    // leads nowhere, beyond the page count, back into itself or into the
    // pages of another chain.
    std::vector<int32_t> head(static_cast<size_t>(n), NoPage);
    std::vector<int32_t> last(static_cast<size_t>(n), NoPage);
    for (int32_t p = 0; p < n; ++p) {
      if (pages.previous[p] != NoPage) continue;
      int32_t x = p;
      head[x] = p;
      for (int32_t following = pages.next[x]; inRange(following) && pages.previous[following] == x;
           following = pages.next[x]) {
        x = following;
        head[x] = p;
      }
      last[p] = x;
    }
    // The pages reached from each page along the FAT, each counted once:
    // the size a file from there has by the FAT. A walk follows pages not
    // yet counted; the pages of a circle count the circle.
    std::vector<int32_t> reach(static_cast<size_t>(n), 0);
    {
      std::vector<int32_t> walk;
      std::vector<uint8_t> onWalk(static_cast<size_t>(n), 0);
      for (int32_t p = 0; p < n; ++p) {
        int32_t x = p;
        while (inRange(x) && reach[x] == 0 && !onWalk[x]) {
          onWalk[x] = 1;
          walk.push_back(x);
          x = pages.next[x];
        }
        int32_t tail = inRange(x) ? reach[x] : 0;
        if (inRange(x) && onWalk[x]) {
          // A circle from x to the end of the walk.
          auto from = std::find(walk.begin(), walk.end(), x);
          const auto circle = static_cast<int32_t>(walk.end() - from);
          for (auto it = from; it != walk.end(); ++it) {
            reach[*it] = circle;
            onWalk[*it] = 0;
          }
          walk.erase(from, walk.end());
          tail = circle;
        }
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
          reach[*it] = ++tail;
          onWalk[*it] = 0;
        }
        walk.clear();
      }
    }

    // Chains without an entry get names first, so that every finding names
    // both of its files. Pages whose FAT entry could not be read are not
    // reported one by one (the FAT finding covers them).
    std::vector<uint8_t> nameless(static_cast<size_t>(n), 0);
    int32_t namelessCount = 0;
    for (int32_t p = 0; p < n; ++p)
      if (pages.previous[p] == NoPage && pages.labels[p].empty() && known[p]) {
        nameless[p] = 1;
        pages.labels[p] = rtl::Format("<CreatedFile%d>", {int64_t{++namelessCount}});
      }
    for (int32_t p = 0; p < n; ++p) {
      if (pages.previous[p] != NoPage) {
        if (!pages.labels[p].empty())
          report(rtl::Format("File %s starts within file %s.", {pages.labels[p], pages.labels[head[p]]}));
        continue;
      }
      if (pages.labels[p].empty()) continue;
      const std::string& label = pages.labels[p];
      if (nameless[p])
        report(rtl::Format("Page chain starting at page no %d has no corresponding directory entry.", {int64_t{p}}));
      const int32_t following = pages.next[last[p]];
      if (following >= n)
        report(rtl::Format("File %s continues at page %d, beyond the page count (%d).",
                           {label, int64_t{following}, int64_t{n}}));
      else if (following >= 0 && head[following] == p)
        report(rtl::Format("File %s runs in a circle.", {label}));
      else if (following >= 0)
        report(rtl::Format("File %s and file %s share common pages.", {label, pages.labels[head[following]]}));
      if (p == firstFree) continue;
      const int64_t size = pages.sizes[p];
      const int64_t bytes = ps * reach[p];
      if (!(bytes - ps < size && size <= bytes))
        report(rtl::Format("Size for file %s is different for directory (%d) and FAT (%d).", {label, size, bytes}));
    }
  } catch (const std::exception& e) {
    // Whatever stopped the check is a finding too.
    report(e.what());
  }
  report("Checking of compound file completed.");
}

}  // namespace vlCompoundFile
