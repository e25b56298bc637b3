/*
 * Checks how engine path names become host paths and back: drive and share parts, refused names,
 * drive letters mapped below a settable root, lookup without regard to case, and conversion
 * between Windows-1252 and UTF-8. Many tests use the local Host helper, which folds the result or
 * the last error into one string. In lookups an exact name wins, otherwise the byte-wise smallest
 * match; later tests change directories between lookups to see that the index follows. The drive
 * root, current directory and TMPDIR are shared by the process, so tests restore what they change.
 */
#include "platform/WinPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ChildProcess.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

using qlntest::ScopedCurrentDirectory;
using qlntest::TempDir;

// The temporary stream closes at the end of the statement, so the file is on disk when the next
// lookup runs.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

// Sets the drive root for the lifetime of the guard.
class ScopedDriveRoot {
 public:
  // The old root is read in the initializer, before the body sets the new one. Guards may nest, as
  // they are destroyed in reverse order and each puts back the root it found.
  explicit ScopedDriveRoot(const std::string& root) : saved_(win::GetDriveRoot()) { win::SetDriveRoot(root); }
  ~ScopedDriveRoot() { win::SetDriveRoot(saved_); }

 private:
  std::string saved_;
};

std::string Host(std::string_view path, bool allowWildcards = false) {
  std::string host;
  // Cleared first, so that the number in "error N" was set by this call and not by an earlier one.
  win::SetLastError(0);
  if (!win::ToHostPath(path, host, allowWildcards)) return "error " + std::to_string(win::GetLastError());
  return host;
}

TEST(WinPathsTest, DelimitersDrivesAndAbsolutePaths) {
  EXPECT_TRUE(win::IsPathDelimiter('\\'));
  EXPECT_TRUE(win::IsPathDelimiter('/'));
  EXPECT_FALSE(win::IsPathDelimiter(':'));

  struct Case {
    const char* path;
    size_t drive;
    bool absolute;
  };
  // The drive part of a share is the server and share name together: "\\srv\share" has 2 + 3 + 1 +
  // 5 = 11 characters, and "\\srv" alone has 5. A drive counts as absolute even with no delimiter
  // after it ("C:x.dat"), while a digit is no drive letter, so "1:\x" is relative.
  const Case cases[] = {
      {"C:\\db\\x.dat", 2, true}, {"c:/db", 2, true},          {"C:x.dat", 2, true},
      {"C:", 2, true},            {"\\db\\x", 0, true},        {"/db/x", 0, true},
      {"db\\x", 0, false},        {"x", 0, false},             {"", 0, false},
      {"1:\\x", 0, false},        {"\\\\srv\\share\\x", 11, true}, {"//srv/share", 11, true},
      {"\\\\srv", 5, true},       {"..\\x", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::DrivePartLength(c.path), c.drive) << c.path;
    EXPECT_EQ(win::IsAbsolutePath(c.path), c.absolute) << c.path;
  }
}

TEST(WinPathsTest, RefusedNames) {
  struct Case {
    // A std::string and not a char pointer, since one case has a zero byte inside: it is built
    // with its length 3, where a C string would end after "a".
    std::string path;
    bool wildcards;
    uint32_t expected;
  };
  // A colon is accepted only as part of a drive, so "db:x" and "C:\a:b" are refused. The wildcard
  // flag frees the last component alone: "C:\db\*\" fails even with it, because a delimiter
  // follows the star. The server part of a share is checked like any other.
  const Case cases[] = {
      {"C:\\db\\x.dat", false, 0},
      {"x y.dat", false, 0},
      {"\xE4\xFC\xDF.dat", false, 0},  // Windows-1252 letters
      {"a<b", false, 123},
      {"a>b", false, 123},
      {"a\"b", false, 123},
      {"a|b", false, 123},
      {"a\tb", false, 123},
      {std::string("a\0b", 3), false, 123},
      {"db:x", false, 123},
      {"C:\\a:b", false, 123},
      {"C:\\db\\*.dat", false, 123},
      {"C:\\db\\*.dat", true, 0},
      {"C:\\db\\x?.dat", true, 0},
      {"C:\\d*\\x.dat", true, 123},  // wildcards only in the last component
      {"C:\\db\\*\\", true, 123},
      {"\\\\srv|x\\share\\a", false, 123},
  };
  for (const auto& c : cases) EXPECT_EQ(win::CheckPathName(c.path, c.wildcards), c.expected) << c.path;
}

TEST(WinPathsTest, DriveLettersMapToTheDriveRoot) {
  TempDir dir;
  // The root is given with a trailing slash and kept without it, so that joining a path to it
  // yields a single slash.
  ScopedDriveRoot root(dir.Path() + "/");
  EXPECT_EQ(win::GetDriveRoot(), dir.Path());
  EXPECT_EQ(Host("C:\\db\\x.dat"), dir.Path() + "/db/x.dat");
  // The letter itself makes no difference: "C:" and "d:" lead to the same root.
  EXPECT_EQ(Host("d:/db\\x.dat"), dir.Path() + "/db/x.dat");
  EXPECT_EQ(Host("C:x.dat"), dir.Path() + "/x.dat");
  EXPECT_EQ(Host("C:\\"), dir.Path());
  EXPECT_EQ(Host("C:"), dir.Path());
  // ".." never leaves the drive.
  EXPECT_EQ(Host("C:\\..\\..\\etc\\passwd"), dir.Path() + "/etc/passwd");
  // The first ".." cancels "db" and the second has nothing left to cancel, so it is dropped.
  EXPECT_EQ(Host("C:\\db\\..\\..\\x"), dir.Path() + "/x");
  // Paths rooted in a delimiter are host paths; doubled delimiters collapse.
  EXPECT_EQ(Host("\\usr\\\\lib"), "/usr/lib");
  EXPECT_EQ(Host("/usr/./lib/../lib"), "/usr/lib");
  EXPECT_EQ(Host("\\"), "/");
  // A trailing delimiter stays, so that the host tells a file from a directory.
  EXPECT_EQ(Host("C:\\db\\"), dir.Path() + "/db/");
  EXPECT_EQ(Host(""), "error 3");
  EXPECT_EQ(Host("C:\\a|b"), "error 123");
  {
    // A root of "/" must not give "//tmp/x". The inner guard ends with this block, so the files
    // made below go to the temporary directory again.
    ScopedDriveRoot slash("/");
    EXPECT_EQ(Host("C:\\tmp\\x"), "/tmp/x");
  }
  // Files made through the drive letter land below the root.
  ASSERT_TRUE(win::CreateDirectory("C:\\Db"));
  // "db" finds the directory "Db" made just above, while the new file's name, which matches
  // nothing yet, keeps the case given.
  win::Handle h = win::FileCreate("c:/db/New.Dat");
  ASSERT_GE(h, 0);
  EXPECT_TRUE(win::FileClose(h));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Db/New.Dat")));
}

TEST(WinPathsTest, RelativePathsFollowTheCurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("Sub/Deeper"));
  Touch(dir.File("Sub/File.txt"));
  ScopedCurrentDirectory cwd(dir.File("Sub"));
  // The answer stays relative: components take their spelling on disk, but the current directory
  // is not put in front.
  EXPECT_EQ(Host("file.TXT"), "File.txt");
  EXPECT_EQ(Host(".\\deeper\\"), "Deeper/");
  EXPECT_EQ(Host("..\\sub\\file.txt"), "../Sub/File.txt");
  // "x" does not exist, so ".." is worked out on the text of the path: "x" and the first ".."
  // cancel, and the second stays because a relative path may climb above its start.
  EXPECT_EQ(Host("x\\..\\..\\y"), "../y");
  EXPECT_EQ(Host("."), ".");
  // The file functions take the same route, so a name with "deeper\.." in the middle and the wrong
  // case still opens File.txt.
  win::Handle h = win::FileOpen("deeper\\..\\FILE.txt", win::fmOpenRead | win::fmShareDenyNone);
  EXPECT_GE(h, 0);
  EXPECT_TRUE(win::FileClose(h));
}

// Three files whose names differ only in case, which needs a file system that tells case apart. In
// bytes "ABC" (65 66 67) is smallest, then "aBc" (97 66 99), then "abc" (97 98 99).
class WinPathsCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("Data/Tables"));
    Touch(dir_.File("Data/Tables/Orders.DAT"));
    Touch(dir_.File("Data/Tables/abc"));
    Touch(dir_.File("Data/Tables/ABC"));
    Touch(dir_.File("Data/Tables/aBc"));
  }
  TempDir dir_;
};

TEST_F(WinPathsCaseTest, ExactNamesComeFirstThenTheSmallestMatch) {
  const std::string tables = dir_.File("Data/Tables/");
  EXPECT_EQ(Host(dir_.File("Data/Tables/Orders.DAT")), tables + "Orders.DAT");
  EXPECT_EQ(Host(dir_.File("DATA\\tables\\orders.dat")), tables + "Orders.DAT");
  EXPECT_EQ(Host(dir_.File("data/TABLES")), dir_.File("Data/Tables"));
  // Exact matches win; otherwise the byte-wise smallest candidate.
  EXPECT_EQ(Host(dir_.File("data/tables/abc")), tables + "abc");
  EXPECT_EQ(Host(dir_.File("data/tables/aBc")), tables + "aBc");
  EXPECT_EQ(Host(dir_.File("data/tables/ABC")), tables + "ABC");
  // "Abc" is none of the three files, so the smallest match is taken: 'A' (65) is below 'a' (97),
  // which gives "ABC".
  EXPECT_EQ(Host(dir_.File("data/tables/Abc")), tables + "ABC");
  EXPECT_EQ(Host(dir_.File("data/tables/abC")), tables + "ABC");
  // Components that do not exist keep the case given, and so do all after them.
  EXPECT_EQ(Host(dir_.File("data/New/Sub/X.dat")), dir_.File("Data/New/Sub/X.dat"));
  EXPECT_EQ(Host(dir_.File("DATA/tables/New.Dat")), tables + "New.Dat");
  // The last component of a mask is not resolved.
  EXPECT_EQ(Host(dir_.File("data/tables/ORD*.dat"), true), tables + "ORD*.dat");
}

// A name about to be created is looked up through its directory first; the
// answer is the one of the ordinary lookup, for names present in any case
// and absent ones alike.
TEST_F(WinPathsCaseTest, NamesAboutToBeCreatedResolveAsAnyName) {
  const std::string tables = dir_.File("Data/Tables/");
  for (const std::string& name :
       {tables + "Orders.DAT", dir_.File("DATA\\tables\\orders.dat"), tables + "abc", tables + "aBc", tables + "ABC",
        tables + "Abc", tables + "abC", tables + "New.Dat", dir_.File("data/New/Sub/X.dat"), tables + "x\\..\\abc",
        tables + "sub\\", dir_.File("data/TABLES")}) {
    std::string ordinary, likelyNew;
    ASSERT_TRUE(win::ToHostPath(name, ordinary));
    // The last argument says that the name is probably absent. It may change how the lookup goes
    // about its work but not the answer, so both results must be equal, for missing directories
    // and ".." parts too.
    ASSERT_TRUE(win::ToHostPath(name, likelyNew, false, true));
    EXPECT_EQ(likelyNew, ordinary) << name;
  }
  // Created and removed meanwhile: the index follows.
  Touch(tables + "Fresh.dat");
  std::string host;
  ASSERT_TRUE(win::ToHostPath(tables + "FRESH.DAT", host, false, true));
  EXPECT_EQ(host, tables + "Fresh.dat");
  std::filesystem::remove(tables + "Fresh.dat");
  ASSERT_TRUE(win::ToHostPath(tables + "FRESH.DAT", host, false, true));
  // With the file gone, the name comes back in the case asked for; "Fresh.dat" here would mean
  // that a stale entry was used.
  EXPECT_EQ(host, tables + "FRESH.DAT");
}

TEST_F(WinPathsCaseTest, ANewEntryIsCheckedAgainstEveryChangeOfItsNameSinceTheLookup) {
  // After the lookup of an absent name, what happens in the directory (the
  // caller's exclusive create included, as host calls like another
  // process's) and what the index then says of the create.
  const std::string tables = dir_.File("Data/Tables/");
  auto create = [](const std::string& path) {
    // O_EXCL makes open fail if the exact name exists, so a valid descriptor proves that this call
    // made the entry. A failed ASSERT in here leaves only the lambda, and the test around it goes
    // on.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  };
  // One thing that can happen between lookup and check, with the answer expected. Alone is right
  // only when the create is the single change to that name: create, remove and create again leaves
  // a file of the same name, yet must give Unknown, since the entry is no longer the one first
  // made.
  struct Case {
    std::string what;
    std::function<void(const std::string&)> after;
    win::NewEntryCheck check;
  };
  const Case cases[] = {
      {"created", create, win::NewEntryCheck::Alone},
      {"not created", [](const std::string&) {}, win::NewEntryCheck::Unknown},
      {"deleted after the create and made anew",
       [&](const std::string& path) {
         create(path);
         std::filesystem::remove(path);
         create(path);
       },
       win::NewEntryCheck::Unknown},
      {"renamed away after the create",
       [&](const std::string& path) {
         create(path);
         std::filesystem::rename(path, path + ".moved");
       },
       win::NewEntryCheck::Unknown},
      {"replaced by a rename after the create",
       [&](const std::string& path) {
         create(path);
         Touch(path + ".other");
         std::filesystem::rename(path + ".other", path);
       },
       win::NewEntryCheck::Unknown},
      {"another case came before the create",
       [&](const std::string& path) {
         // "LATE.DAT" does not stop the exclusive create of "Late.dat", because the host sees two
         // different names. Only the check afterwards can report the clash.
         Touch(tables + "LATE.DAT");
         create(path);
       },
       win::NewEntryCheck::OtherCase},
  };
  std::string host;
  // A lookup of an absent name in this directory before the cases begin, so that none of them is
  // the first to ask about it.
  ASSERT_TRUE(win::ToHostPath(tables + "indexed", host, false, true));
  int n = 0;
  for (const auto& c : cases) {
    // Cases leave their files behind, so each takes a name of its own: New1, New2 and so on. The
    // other-case run needs the fixed name "Late.dat" to collide with the "LATE.DAT" its step
    // creates.
    const std::string name = c.check == win::NewEntryCheck::OtherCase ? "Late.dat" : "New" + std::to_string(++n);
    win::NewEntry entry;
    ASSERT_TRUE(win::ToHostPathOfNewEntry(tables + name, host, entry)) << c.what;
    ASSERT_TRUE(entry.absent) << c.what;
    EXPECT_EQ(host, tables + name) << c.what;
    c.after(host);
    EXPECT_EQ(win::CheckNewEntry(entry), c.check) << c.what;
  }
  // A name that exists, in any case, is no new entry.
  win::NewEntry existing;
  ASSERT_TRUE(win::ToHostPathOfNewEntry(tables + "ORDERS.dat", host, existing));
  // A match in another case is enough for the name not to be new, and the host path then has the
  // spelling on disk.
  EXPECT_FALSE(existing.absent);
  EXPECT_EQ(host, tables + "Orders.DAT");
}

TEST_F(WinPathsCaseTest, EveryOperationResolvesNamesTheSameWay) {
  const std::string tables = dir_.File("Data/Tables/");
  EXPECT_EQ(win::GetFileAttributes(dir_.File("DATA/TABLES/ORDERS.DAT")), win::FILE_ATTRIBUTE_ARCHIVE);
  // The source is found in any case, while the target has no match and so gets the name exactly as
  // written.
  ASSERT_TRUE(win::MoveFile(dir_.File("data/tables/orders.dat"), dir_.File("DATA/Tables/Orders2.dat")));
  EXPECT_TRUE(std::filesystem::exists(tables + "Orders2.dat"));
  ASSERT_TRUE(win::DeleteFile(dir_.File("data/TABLES/ORDERS2.DAT")));
  EXPECT_FALSE(std::filesystem::exists(tables + "Orders2.dat"));
  // The smallest match is the one deleted.
  ASSERT_TRUE(win::DeleteFile(dir_.File("data/tables/Abc")));
  EXPECT_FALSE(std::filesystem::exists(tables + "ABC"));
  EXPECT_TRUE(std::filesystem::exists(tables + "aBc"));
  EXPECT_TRUE(std::filesystem::exists(tables + "abc"));
}

// A name that does not exist exactly is looked up in an index of its
// directory; what another process changes there is found at once.
TEST(WinPathsIndexTest, ChangesOfAnotherProcessAreFoundAtOnce) {
  TempDir dir;
  // The changes below are made by another process, so the index cannot learn of them from calls
  // made in this one.
  qlntest::ChildProcess child;
  const std::string d = dir.Path() + "/Dir";
  std::filesystem::create_directories(d);
  Touch(d + "/Start.dat");
  EXPECT_EQ(Host(d + "/start.DAT"), d + "/Start.dat");
  // This answer, that nothing matches, must not outlive the create that follows: the same question
  // is asked again right after it.
  EXPECT_EQ(Host(d + "/new.dat"), d + "/new.dat");

  const std::string created = child.Command("create " + d + "/New.DAT");
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(created)) << created;
  // The reply to "create" carries the child's handle, which has to be handed back to close the
  // file.
  EXPECT_EQ(child.Command("close " + std::to_string(qlntest::ChildProcess::Value(created))), "ok");
  EXPECT_EQ(Host(d + "/new.dat"), d + "/New.DAT");
  EXPECT_EQ(child.Command("rename " + d + "/New.DAT " + d + "/Other.dat"), "ok");
  EXPECT_EQ(Host(d + "/new.dat"), d + "/new.dat");
  EXPECT_EQ(Host(d + "/OTHER.DAT"), d + "/Other.dat");
  EXPECT_EQ(child.Command("delete " + d + "/Other.dat"), "ok");
  EXPECT_EQ(Host(d + "/other.dat"), d + "/other.dat");

  // The same path naming another directory.
  std::filesystem::rename(d, dir.Path() + "/Old");
  // A different directory now stands at the old path. An index that went by the path alone would
  // still find "Start.dat" in it; the lookups below must see the new contents here and the old
  // ones under "Old".
  std::filesystem::create_directories(d);
  Touch(d + "/Fresh.DAT");
  EXPECT_EQ(Host(d + "/fresh.dat"), d + "/Fresh.DAT");
  EXPECT_EQ(Host(d + "/start.dat"), d + "/start.dat");
  EXPECT_EQ(Host(dir.Path() + "/old/START.DAT"), dir.Path() + "/Old/Start.dat");
}

// More directories than the index keeps: each still answers as a scan does.
TEST(WinPathsIndexTest, ManyDirectoriesStayExact) {
  TempDir dir;
  constexpr int Count = 100;
  for (int i = 0; i < Count; ++i) {
    const std::string d = dir.File("D" + std::to_string(i));
    std::filesystem::create_directories(d);
    Touch(d + "/Name.DAT");
    EXPECT_EQ(Host(d + "/name.dat"), d + "/Name.DAT");
  }
  // The second pass starts again at D0, the directory looked up longest ago. Each file has been
  // renamed since its first lookup, so an entry that was kept and one that must be built anew both
  // have to give the present name.
  for (int i = 0; i < Count; ++i) {
    const std::string d = dir.File("D" + std::to_string(i));
    std::filesystem::rename(d + "/Name.DAT", d + "/Renamed.dat");
    EXPECT_EQ(Host(d + "/name.dat"), d + "/name.dat");
    EXPECT_EQ(Host(d + "/RENAMED.DAT"), d + "/Renamed.dat");
  }
}

TEST(WinPathsTest, NamesAreWindows1252InTheEngineAndUtf8OnDisk) {
  TempDir dir;
  // "Ärger €.dat" in Windows-1252.
  const std::string name = "\xC4rger \x80.dat";
  const std::string onDisk = "\xC3\x84rger \xE2\x82\xAC.dat";
  // The name goes in as Windows-1252 and lands on disk as UTF-8: 0xC4 becomes two bytes and the
  // euro sign 0x80 becomes three.
  win::Handle h = win::FileCreate(dir.File(name));
  ASSERT_GE(h, 0);
  EXPECT_TRUE(win::FileClose(h));
  EXPECT_TRUE(std::filesystem::exists(dir.File(onDisk)));
  EXPECT_EQ(Host(dir.File(name)), dir.File(onDisk));
  // "ärger €.DAT": lower-case letters of Windows-1252 fold too.
  EXPECT_EQ(Host(dir.File("\xE4RGER \x80.DAT")), dir.File(onDisk));
  // "ÿ" (255) and "Ÿ" (159) are one letter in two cases.
  Touch(dir.File("\xC3\xBF.txt"));
  // Both sides fold to 159: the name asked for is already the capital, and the "ÿ" on disk is
  // upper-cased to it.
  EXPECT_EQ(Host(dir.File("\x9F.TXT")), dir.File("\xC3\xBF.txt"));
  EXPECT_EQ(win::FromHostPath(onDisk), name);
  // A host name Windows-1252 cannot hold comes back with "?", which no
  // operation accepts.
  EXPECT_EQ(win::FromHostPath("\xC5\x82.txt"), "?.txt");

  std::filesystem::create_directory(dir.File("D\xC3\xA4"));
  ScopedCurrentDirectory cwd(dir.File("D\xC3\xA4"));
  // The way back is converted as well: the host reports the directory with the two bytes C3 A4,
  // and the engine gets the single byte E4.
  EXPECT_EQ(win::GetCurrentDirectory(), dir.Path() + "/D\xE4");
  EXPECT_EQ(win::ExpandFileName("x"), dir.Path() + "/D\xE4/x");
}

TEST(WinPathsTest, UpperCasingOfNames) {
  EXPECT_EQ(win::UpperCaseName("orders.dat"), "ORDERS.DAT");
  EXPECT_EQ(win::UpperCaseName("A-z_09[]{}~"), "A-Z_09[]{}~");
  // Windows-1252: 224..246 and 248..254 move down 32; 247 (division sign),
  // 223 (sharp s) and 181 (micro sign) stay; 255 becomes 159.
  const struct {
    // Pairs of a byte and its upper case. The two ranges are tested at their ends and 247, between
    // them, must not become 215. 192 is a capital already, and 154 and 128 come back unchanged.
    unsigned char in, out;
  } letters[] = {{224, 192}, {233, 201}, {246, 214}, {247, 247}, {248, 216}, {254, 222},
                 {255, 159}, {223, 223}, {181, 181}, {192, 192}, {154, 154}, {0x80, 0x80}};
  for (auto [in, out] : letters) {
    // Cast back to unsigned before comparing, since plain char may be signed and 192 would then
    // read as -64.
    EXPECT_EQ(static_cast<unsigned char>(win::UpperCaseNameChar(static_cast<char>(in))), out) << int(in);
  }
}

TEST(WinPathsTest, ExpandFileName) {
  TempDir dir;
  ScopedCurrentDirectory cwd(dir.Path());
  // Paths with a drive or share come out with backslashes, the others with slashes. ".." stops at
  // the root, and for a share that root includes the share name, so "//srv/share/../x" stays in
  // the share. Dots inside a name are no component (".a", "b..", "c."). A trailing delimiter is
  // kept, but a final "." or ".." leaves none behind.
  const struct {
    const char* in;
    // A std::string because the relative cases are built at run time from the current directory;
    // the one with ".." cuts off the last component at the final slash.
    std::string out;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"c:/x/y/", "c:\\x\\y\\"},
      {"C:", "C:\\"},
      {"C:x", "C:\\x"},
      {"C:\\..\\..", "C:\\"},
      {"\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
      {"//srv/share/../x", "\\\\srv\\share\\x"},
      {"\\a\\..\\b", "/b"},
      {"/a//b/", "/a/b/"},
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/.a/b../c.", "/.a/b../c."},
      {"/a/./b", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/..", "/"},
      {"/a\\b", "/a/b"},
      {"x\\y", dir.Path() + "/x/y"},
      {"..\\x", dir.Path().substr(0, dir.Path().rfind('/')) + "/x"},
      {".", dir.Path()},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(win::ExpandFileName(c.in), c.out) << c.in;
}

TEST(WinPathsTest, CurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("Work"));
  Touch(dir.File("file"));
  const std::string saved = win::GetCurrentDirectory();
  EXPECT_EQ(saved, std::filesystem::current_path().string());
  // Wrong case, a backslash and a trailing delimiter all at once; the directory reported
  // afterwards has the spelling on disk and no trailing delimiter.
  ASSERT_TRUE(win::SetCurrentDirectory(dir.Path() + "\\WORK\\"));
  EXPECT_EQ(win::GetCurrentDirectory(), dir.File("Work"));
  EXPECT_EQ(win::ExpandFileName("x.dat"), dir.File("Work/x.dat"));
  // Three failures with three codes: only the last component is missing, a directory above it is
  // missing, or the name is there but is a file. The current directory is then still the one set
  // before.
  EXPECT_FALSE(win::SetCurrentDirectory(dir.File("absent")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(win::SetCurrentDirectory(dir.File("absent/deeper")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(win::SetCurrentDirectory(dir.File("file")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
  ASSERT_TRUE(win::SetCurrentDirectory(saved));
  EXPECT_EQ(win::GetCurrentDirectory(), saved);
}

TEST(WinPathsTest, TempPathModuleAndDriveType) {
  const char* old = std::getenv("TMPDIR");
  // Copied before the first setenv, which may change or free the storage that getenv points to.
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(win::GetTempPath(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(win::GetTempPath(), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(win::GetTempPath(), "/tmp/");
  // Set back only if it was set before. Otherwise it stays unset, which is not the same as being
  // set to an empty value.
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1);

  const std::string self = win::GetModuleFileName();
  // The expected name is that of the test executable, so renaming the build target means changing
  // it here as well.
  EXPECT_EQ(std::filesystem::path(self).filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(self));

  TempDir dir;
  const uint32_t type = win::GetDriveType(dir.Path());
  // Both types are accepted, because the temporary directory may lie on a network file system on
  // some machines.
  EXPECT_TRUE(type == win::DRIVE_FIXED || type == win::DRIVE_REMOTE) << type;
  EXPECT_EQ(win::GetDriveType("/proc"), win::DRIVE_FIXED);
  EXPECT_EQ(win::GetDriveType(dir.File("absent")), win::DRIVE_NO_ROOT_DIR);
}

TEST(WinPathsTest, HostPathError) {
  TempDir dir;
  // ENOENT does not say which part of a path is missing, so the answer depends on the parent
  // directory: if it exists the file is missing, otherwise the path is. A trailing slash does not
  // make the name its own parent, and a bare name has the current directory as its parent.
  EXPECT_EQ(win::HostPathError(dir.File("absent"), ENOENT), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::HostPathError(dir.File("absent/"), ENOENT), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::HostPathError(dir.File("nodir/absent"), ENOENT), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win::HostPathError("absent-in-cwd", ENOENT), win::ERROR_FILE_NOT_FOUND);
  // "x" does not exist either, yet EACCES gives access denied: the error passed in decides here,
  // not what is on disk.
  EXPECT_EQ(win::HostPathError(dir.File("x"), EACCES), win::ERROR_ACCESS_DENIED);
}

}  // namespace
