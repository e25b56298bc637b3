// The consistency check on containers of many pages: its work grows with
// the page count, never with its square, and a file too short for the page
// count its header claims is reported at once, not page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "CompoundFileTesting.h"
#include "foundation/vlCompoundFile.h"

namespace {

using qlntest::ContainerTest;
using qlntest::PatchInt32;
using vlCompoundFile::TvlDirectoryEntry;
using V = std::vector<std::string>;

constexpr int32_t kSmallPS = 2048;
const std::string kSizeCheckCompleted = "Checking of compound file completed.";

// The findings that start with prefix and end with suffix.
size_t Count(const V& findings, const std::string& prefix, const std::string& suffix = "") {
  return static_cast<size_t>(std::count_if(findings.begin(), findings.end(), [&](const std::string& f) {
    return f.rfind(prefix, 0) == 0 && f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0;
  }));
}

class CheckSizeTest : public ContainerTest {
 protected:
  CheckSizeTest() : ContainerTest(kSmallPS) {}

  // Writes the container anew with pages 0..next.size() - 1: the FAT in
  // page 0 and the pages after the root directory that it needs, the given
  // FAT entries for the pages after those, and a root directory with one
  // file, "spine.dat", of spineSize bytes from spineStart. The host file is
  // as long as its pages (sparse).
  static int32_t FirstDataPage(int32_t n) { return (1024 + 4 * n + kSmallPS - 1) / kSmallPS + 1; }
  void Write(std::vector<int32_t> next, int32_t spineStart, int64_t spineSize) {
    const auto n = static_cast<int32_t>(next.size());
    const int32_t fatPages = FirstDataPage(n) - 1;
    // The FAT: page 0, then pages 2..fatPages.
    next[0] = fatPages > 1 ? 2 : -1;
    for (int32_t k = 2; k <= fatPages; ++k) next[k] = k < fatPages ? k + 1 : -1;
    next[1] = -1;
    std::string bytes(static_cast<size_t>(fatPages + 1) * kSmallPS, '\0');
    const int32_t header[7] = {static_cast<int32_t>(vlCompoundFile::CompoundFileSignature), 1, kSmallPS, n, 109,
                               vlCompoundFile::NoPage, 1};
    std::memcpy(bytes.data(), header, sizeof header);
    std::string fat(reinterpret_cast<const char*>(next.data()), next.size() * 4);
    // FAT offset o lies in FAT page o / PS: page 0, then 2, 3, ...
    for (size_t o = 0; o < fat.size(); ++o) {
      const size_t at = 1024 + o;
      const size_t fatPage = at / kSmallPS;
      bytes[(fatPage == 0 ? 0 : fatPage + 1) * kSmallPS + at % kSmallPS] = fat[o];
    }
    TvlDirectoryEntry entry{};
    entry.SetName("spine.dat");
    entry.Size = spineSize;
    entry.StartPage = spineStart;
    std::memcpy(bytes.data() + kSmallPS, &entry, sizeof entry);
    cf.Close();
    qlntest::WriteHostFile(path, bytes);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(n) * kSmallPS);
  }
};

// A file that holds five pages of a header that claims 262,154.
TEST_F(CheckSizeTest, AFileFarTooShortIsReportedAtOnce) {
  Put("a.dat", qlntest::Pattern(3 * kSmallPS));
  Put("b.dat", qlntest::Pattern(kSmallPS - 10));
  cf.Close();
  ASSERT_EQ(Check(), V{kSizeCheckCompleted});
  PatchInt32(path, 12, 262154);
  std::filesystem::resize_file(path, 9450);
  const V findings = Check();
  ASSERT_GE(findings.size(), 3u);
  EXPECT_EQ(findings[0], "Compound file " + path + " is too short: its 9450 bytes end in page 4 of 262154 pages.");
  EXPECT_EQ(findings[1], "FAT entries of pages 256 to 262153 cannot be read.");
  EXPECT_EQ(findings.back(), kSizeCheckCompleted);
  // The pages whose FAT entries were not read are not reported one by one.
  EXPECT_LT(findings.size(), 1000u);
}

// Many chains that run into the pages of one: each is reported once, with
// the file whose pages it shares; the check does not walk the shared pages
// again for every chain that meets them.
TEST_F(CheckSizeTest, ManyChainsIntoOneAreReportedOnceEach) {
  constexpr int32_t n = 65536;
  const int32_t d = FirstDataPage(n);
  struct Case {
    const char* what;
    // Fills the FAT entries of pages d..n-1; answers the spine's start and
    // its pages.
    std::function<std::pair<int32_t, int32_t>(std::vector<int32_t>&)> lay;
  } cases[] = {
      {"a comb: every other chain runs into the second page of one long chain",
       [d](std::vector<int32_t>& next) {
         const int32_t spine = (n - d) / 2;
         for (int32_t p = d; p < d + spine; ++p) next[p] = p + 1 < d + spine ? p + 1 : -1;
         for (int32_t p = d + spine; p < n; ++p) next[p] = d + 1;
         return std::pair{d, spine};
       }},
      {"a staircase: chain i of two pages runs into the second page of chain i + 1",
       [d](std::vector<int32_t>& next) {
         // Chain i is h(i) -> x(i) = h(i) + 1 -> x(i + 1) -> ...; the last
         // chain has the lowest pages, so that each chain's own pages are
         // found before the chain that runs into it.
         const int32_t k = (n - d) / 2;
         auto h = [&](int32_t i) { return d + 2 * (k - 1 - i); };
         for (int32_t i = 0; i < k; ++i) {
           next[h(i)] = h(i) + 1;
           next[h(i) + 1] = i + 1 < k ? h(i + 1) + 1 : -1;
         }
         return std::pair{h(0), k + 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> next(n, -1);
    const auto [start, pages] = c.lay(next);
    const int32_t chains = (n - d) - pages;  // the pages that run into another chain's
    Write(next, start, int64_t{pages} * kSmallPS);
    const V findings = Check();
    EXPECT_EQ(Count(findings, "Page chain starting at page no "), static_cast<size_t>(chains));
    EXPECT_EQ(Count(findings, "File ", " share common pages."), static_cast<size_t>(chains));
    EXPECT_EQ(Count(findings, "Size for file <CreatedFile"), static_cast<size_t>(chains));
    EXPECT_EQ(findings.size(), 3 * static_cast<size_t>(chains) + 1);
    EXPECT_EQ(findings.back(), kSizeCheckCompleted);
  }
}

}  // namespace
