/*
 * Checks directory searches through win::FindFirst, FindNext and FindClose, and the name matching
 * of win::MatchesMask, mostly against real files in a temporary directory. The fixture fills that
 * directory with names that differ only in case, start with a dot or belong to directories. List
 * runs a whole search and flattens it into a vector, so most expectations compare one listing or
 * one error. Tests that look at record fields, or change the directory between two steps, drive
 * the SearchRec themselves. The drive root and the current directory belong to the whole process,
 * so tests that move them put them back.
 */
#include "platform/WinFind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace {

using qlntest::TempDir;

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the function returns.
void WriteFindFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The names a listing gives, in order; "error N" when FindFirst fails.
std::vector<std::string> List(const std::string& mask, uint32_t attr) {
  std::vector<std::string> names;
  win::SearchRec rec;
  uint32_t rc = win::FindFirst(mask, attr, rec);
  // A search that matches nothing also ends here: FindFirst answers 2, so an empty listing reads
  // "error 2" and not as an empty vector.
  if (rc != 0) return {"error " + std::to_string(rc)};
  // FindFirst has already put the first entry into rec, so the name is taken before FindNext is
  // asked for another.
  do {
    names.push_back(rec.Name);
  } while (win::FindNext(rec) == 0);
  win::FindClose(rec);
  return names;
}

using Names = std::vector<std::string>;

// "A.dat" and "a.DAT" are two files here, so the tests need a file system that tells case apart.
// They are equal once upper-cased, which leaves the byte order to decide between them, and
// "data.dat.bak" holds ".dat" where "*.dat" must not match.
class WinFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.dat", "A.dat", "a.DAT", "c.txt", "noext", ".hidden", "data.dat.bak"})
      WriteFindFile(dir_.File(name), name);
    std::filesystem::create_directory(dir_.File("Sub"));
    std::filesystem::create_directory(dir_.File(".git"));
  }
  // Joins with a backslash, so that a mask mixes it with the slashes of the host path.
  std::string Mask(const std::string& pattern) const { return dir_.Path() + "\\" + pattern; }
  TempDir dir_;
};

TEST_F(WinFindTest, OrderIsDotsThenUpperCasedNameThenBytes) {
  // "Sub" comes last because it sorts as "SUB", after "NOEXT"; by plain bytes it would stand
  // before "a.DAT". "A.dat" and "a.DAT" both sort as "A.DAT", so 'A' (65) goes before 'a' (97).
  EXPECT_EQ(List(Mask("*"), win::faAnyFile),
            (Names{".", "..", ".git", ".hidden", "A.dat", "a.DAT", "b.dat", "c.txt", "data.dat.bak", "noext", "Sub"}));
}

TEST_F(WinFindTest, AttributeFilter) {
  EXPECT_EQ(List(Mask("*"), 0), (Names{"A.dat", "a.DAT", "b.dat", "c.txt", "data.dat.bak", "noext"}));
  // faDirectory adds "Sub" and the dot entries to the ordinary files. ".git" is still left out, as
  // it is hidden as well as a directory and needs both bits; likewise it is missing under faHidden
  // alone below.
  EXPECT_EQ(List(Mask("*"), win::faDirectory),
            (Names{".", "..", "A.dat", "a.DAT", "b.dat", "c.txt", "data.dat.bak", "noext", "Sub"}));
  EXPECT_EQ(List(Mask("*"), win::faHidden),
            (Names{".hidden", "A.dat", "a.DAT", "b.dat", "c.txt", "data.dat.bak", "noext"}));
  // Read-only and archive do not filter.
  EXPECT_EQ(List(Mask("c.txt"), win::faReadOnly), Names{"c.txt"});
}

TEST_F(WinFindTest, Masks) {
  EXPECT_EQ(List(Mask("*.dat"), win::faAnyFile), (Names{"A.dat", "a.DAT", "b.dat"}));
  EXPECT_EQ(List(Mask("*.DAT"), 0), (Names{"A.dat", "a.DAT", "b.dat"}));
  EXPECT_EQ(List(Mask("?.dat"), 0), (Names{"A.dat", "a.DAT", "b.dat"}));
  // "*.*" takes "noext" although it has no dot, and so does "noext.*" below: a final ".*" may
  // stand for nothing.
  EXPECT_EQ(List(Mask("*.*"), 0), (Names{"A.dat", "a.DAT", "b.dat", "c.txt", "data.dat.bak", "noext"}));
  EXPECT_EQ(List(Mask("noext.*"), 0), Names{"noext"});
  EXPECT_EQ(List(Mask("*.bak"), 0), Names{"data.dat.bak"});
  EXPECT_EQ(List(Mask("S*"), win::faDirectory), Names{"Sub"});
  EXPECT_EQ(List(Mask("S*"), 0), Names{"error 2"}) << "a directory needs faDirectory";
  // Each "?" needs one character, and the .dat files here have a single letter before the dot.
  EXPECT_EQ(List(Mask("??.dat"), 0), Names{"error 2"});
}

TEST_F(WinFindTest, OneNameGivesTheNameOnDisk) {
  // A mask without wildcards is still a search: the record gives the spelling found on disk, not
  // the one asked for, and the attribute filter applies, so "sub" without faDirectory is not
  // found.
  EXPECT_EQ(List(Mask("NOEXT"), 0), Names{"noext"});
  EXPECT_EQ(List(Mask("sub"), win::faDirectory), Names{"Sub"});
  EXPECT_EQ(List(Mask("sub"), 0), Names{"error 2"});
  EXPECT_EQ(List(dir_.File("SUB"), win::faDirectory), Names{"Sub"});
  EXPECT_EQ(List(Mask("absent"), win::faAnyFile), Names{"error 2"});
  // The directory part resolves without regard to case too.
  WriteFindFile(dir_.File("Sub/Inner.dat"), "x");
  EXPECT_EQ(List(dir_.Path() + "/SUB/*.DAT", 0), Names{"Inner.dat"});
}

TEST_F(WinFindTest, Errors) {
  // The code tells where the search broke down: 3 when the directory part is absent or is a file,
  // 123 for a forbidden character or a wildcard before the last component, 2 when nothing is named
  // after the last delimiter.
  EXPECT_EQ(List(dir_.File("absent/*"), win::faAnyFile), Names{"error 3"});
  EXPECT_EQ(List(dir_.File("c.txt/*"), win::faAnyFile), Names{"error 3"});
  EXPECT_EQ(List(dir_.File("a|b*"), win::faAnyFile), Names{"error 123"});
  EXPECT_EQ(List(dir_.File("S*/x"), win::faAnyFile), Names{"error 123"});
  EXPECT_EQ(List(dir_.Path() + "/", win::faAnyFile), Names{"error 2"});
  win::SearchRec rec;
  EXPECT_EQ(win::FindNext(rec), win::ERROR_NO_MORE_FILES) << "never started";
}

TEST_F(WinFindTest, RecordContents) {
  WriteFindFile(dir_.File("sized.bin"), std::string(1234, 'x'));
  win::Handle h = win::FileOpen(dir_.File("sized.bin"), win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_GE(h, 0);
  // A fixed stamp lets rec.Time be compared exactly below, whatever the time of the run.
  ASSERT_TRUE(win::FileSetDate(h, 0x52640000u | 0x28C3u));
  EXPECT_TRUE(win::FileClose(h));
  win::SearchRec rec;
  ASSERT_EQ(win::FindFirst(Mask("sized.bin"), 0, rec), 0u);
  EXPECT_EQ(rec.Name, "sized.bin");
  EXPECT_EQ(rec.Size, 1234);
  EXPECT_EQ(rec.Attr, win::faArchive);
  EXPECT_EQ(rec.Time, 0x52640000u | 0x28C3u);
  EXPECT_EQ(win::FindNext(rec), win::ERROR_NO_MORE_FILES);
  // Asking again past the end gives the same answer, so a finished search stays finished.
  EXPECT_EQ(win::FindNext(rec), win::ERROR_NO_MORE_FILES);
  win::FindClose(rec);

  ASSERT_EQ(win::FindFirst(Mask("Su*"), win::faDirectory, rec), 0u);
  EXPECT_EQ(rec.Attr, win::faDirectory);
  EXPECT_EQ(rec.Size, 0);
  // No FindClose comes before this call: FindFirst starts a new search on a record that still
  // holds the one for "Su*".
  ASSERT_EQ(win::FindFirst(Mask(".hidden"), win::faAnyFile, rec), 0u) << "a record is reusable";
  EXPECT_EQ(rec.Attr, win::faHidden | win::faArchive);
  win::FindClose(rec);
  EXPECT_EQ(win::FindNext(rec), win::ERROR_NO_MORE_FILES) << "after FindClose";
}

TEST_F(WinFindTest, NamesComeBackInWindows1252) {
  const std::string sub = dir_.File("Sub/");
  WriteFindFile(sub + "\xC3\x84rger \xE2\x82\xAC.dat", "");  // "Ärger €.dat" in UTF-8
  WriteFindFile(sub + "\xC3\xA4lter.dat", "");                // "älter.dat"
  WriteFindFile(sub + "\xC5\x82.dat", "");                    // a letter outside Windows-1252
  WriteFindFile(sub + "zz.dat", "");
  // Ordered by upper-cased Windows-1252 name: "?" (63), "ZZ" (90), "ÄLTER" and "ÄRGER" (196).
  EXPECT_EQ(List(sub + "*.dat", 0), (Names{"?.dat", "zz.dat", "\xE4lter.dat", "\xC4rger \x80.dat"}));
  // The mask is in Windows-1252 like the names returned, and 0xC4 and 0xE4 fold together, so one
  // mask finds both. "älter" comes first because after the equal first letter 'L' (76) is below
  // 'R' (82).
  EXPECT_EQ(List(sub + "\xC4*", 0), (Names{"\xE4lter.dat", "\xC4rger \x80.dat"}));
  EXPECT_EQ(List(sub + "\xE4RGER \x80.DAT", 0), Names{"\xC4rger \x80.dat"});
}

TEST_F(WinFindTest, TheListingIsASnapshot) {
  win::SearchRec rec;
  ASSERT_EQ(win::FindFirst(Mask("*.dat"), 0, rec), 0u);
  EXPECT_EQ(rec.Name, "A.dat");
  // Both changes would show if FindNext read the directory again: "b.dat" would be gone, and
  // "B2.dat" would follow it, since '.' (46) sorts before '2' (50).
  WriteFindFile(dir_.File("B2.dat"), "");
  std::filesystem::remove(dir_.File("b.dat"));
  ASSERT_EQ(win::FindNext(rec), 0u);
  EXPECT_EQ(rec.Name, "a.DAT");
  ASSERT_EQ(win::FindNext(rec), 0u);
  EXPECT_EQ(rec.Name, "b.dat");
  EXPECT_EQ(win::FindNext(rec), win::ERROR_NO_MORE_FILES);
  win::FindClose(rec);
}

TEST_F(WinFindTest, RootsListNoDotEntries) {
  const std::string saved = win::GetDriveRoot();
  // With the drive root set to the fixture's directory, "C:\*" lists the root of a drive, which
  // has no "." and ".."; the empty "Sub" one level down has both.
  win::SetDriveRoot(dir_.Path());
  EXPECT_EQ(List("C:\\*", win::faDirectory), (Names{"A.dat", "a.DAT", "b.dat", "c.txt", "data.dat.bak", "noext", "Sub"}));
  EXPECT_EQ(List("C:\\sub\\*", win::faDirectory), (Names{".", ".."}));
  win::SetDriveRoot(saved);
  // What the host's own root holds differs between machines, so only the absence of the dot
  // entries is checked.
  const Names root = List("/*", win::faAnyFile);
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
}

TEST_F(WinFindTest, RelativeMasksListTheCurrentDirectory) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  EXPECT_EQ(List("*.txt", 0), Names{"c.txt"});
  EXPECT_EQ(List("sub\\*", win::faDirectory), (Names{".", ".."}));
  std::filesystem::current_path(saved);
}

// The table holds the edges of the rules: "*" matches the empty name and may stand for nothing
// ("ab" with "a*b*"), "?" needs exactly one character (".." fails, "order.dat" fails
// "order?.dat"), and the mask must cover the whole name ("x.da" does not match "x.dat"). Letters
// fold as in Windows-1252, so 0xFF matches 0x9F.
TEST(WinFindMaskTest, MatchesMask) {
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"orders.dat", "*.dat", true},     {"ORDERS.DAT", "*.dat", true},  {"orders.dat", "ORDERS.DAT", true},
      {"orders.dat", "*", true},         {"orders", "*.*", true},        {"orders.dat", "*.*", true},
      {"orders", "orders.*", true},      {"orders.d", "orders.*", true}, {"orders", "*.dat", false},
      {"orders.dat", "order?.dat", true}, {"order.dat", "order?.dat", false}, {"orders.dat", "o*s*.d?t", true},
      {"orders.dat.bak", "*.dat", false}, {"a", "?", true},              {"", "*", true},
      {"ab", "a*b*", true},              {"\xE9t\xE9", "\xC9T\xC9", true}, {"\xFF", "\x9F", true},
      {"x.dat", "x.da", false},          {".", "*", true},               {"..", "?", false},
  };
  for (const auto& c : cases) EXPECT_EQ(win::MatchesMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
}

}  // namespace
