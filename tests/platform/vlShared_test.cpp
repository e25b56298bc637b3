// The routines the engine and the components share: paths and directory
// creation, text positions, bounded copies and the synchronized list.
#include "platform/vlShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "platform/WinErrors.h"

namespace {

namespace fs = std::filesystem;
using namespace vlUtils;

// --- Paths

TEST(vlSharedPaths, AbsolutePathTest) {
  // A leading slash of either kind or a drive letter with its colon makes a path absolute. That
  // includes C:x, which has no slash after the colon. IsRootPath must agree on every row.
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"", false},          {"x", false},       {"..\\x", false},       {".", false},
      {"\\", true},         {"\\x", true},      {"/x", true},           {"C:\\x", true},
      {"C:x", true},        {"c:", true},       {"\\\\srv\\share\\x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vlIsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(IsRootPath(c.path), c.absolute) << c.path;
  }
}

// An absolute path comes back unchanged. Otherwise each leading parent step takes one level off
// the base, and the rest is joined with a backslash, even to a base written with forward slashes.
// For C:\db\sub and ..\..\x the steps drop sub and then db, which gives C:\x. Surplus steps are
// swallowed at the root, and a share such as \\srv\share counts as one.
TEST(vlSharedPaths, MakeAbsolutePath) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\db\\sub", "..\\..\\x", "C:\\x"},
      {"C:\\db", "\\x", "\\x"},
      {"C:\\db", "D:\\x", "D:\\x"},
      {"C:\\db", "D:x", "D:x"},
      {"C:\\db", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\db", "", "C:\\db\\"},
      {"C:\\db\\", "", "C:\\db\\"},
      {"C:\\db", "x.dat", "C:\\db\\x.dat"},
      {"C:\\db\\", "x.dat", "C:\\db\\x.dat"},
      {"C:\\db", "..\\x.dat", "C:\\x.dat"},
      {"C:\\db", "..\\..\\..\\x.dat", "C:\\x.dat"},  // stays at the root
      {"C:\\", "..\\x.dat", "C:\\x.dat"},
      {"C:\\db", "sub\\..\\x.dat", "C:\\db\\sub\\..\\x.dat"},  // only leading steps
      {"C:\\db", "..x", "C:\\db\\..x"},
      {"C:\\db", "../x.dat", "C:\\x.dat"},
      {"/home/u/db", "../x", "/home/u\\x"},
      {"/home", "../../x", "/x"},
      {"\\\\srv\\share\\db", "..\\..\\x", "\\\\srv\\share\\x"},
      {"db\\sub", "..\\x", "db\\x"},
      {"db", "..\\x", "x"},  // a relative base used up stays relative
      {"db", "..\\..\\x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeAbsolutePath(c.base, c.path), c.expected) << c.base << " + " << c.path;
}

TEST(vlSharedPaths, DelimiterHelpers) {
  // Either slash is accepted as a delimiter already there, but a missing one is added as a
  // backslash, even to an empty string.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a\\"), "a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a"), "a");
  // The last delimiter or the drive colon stays in the result, so a file name can be appended
  // directly.
  EXPECT_EQ(ExtractFilePath("C:\\db\\x.dat"), "C:\\db\\");
  EXPECT_EQ(ExtractFilePath("C:x.dat"), "C:");
  EXPECT_EQ(ExtractFilePath("x.dat"), "");
  EXPECT_EQ(ExtractFilePath("/a/b"), "/a/");
}

TEST(vlSharedPaths, ForceDirectoriesCreatesEveryLevel) {
  qlntest::TempDir dir;
  // Written with backslashes and a trailing one, while the check below uses forward slashes; both
  // must name the same directory.
  std::string deep = dir.Path() + "\\a\\b\\c\\";
  EXPECT_FALSE(vlDirectoryExists(dir.File("a")));
  EXPECT_TRUE(vlForceDirectories(deep));
  EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
  EXPECT_TRUE(vlDirectoryExists(dir.File("a")));
  EXPECT_TRUE(vlDirectoryExists(deep));
  EXPECT_TRUE(vlForceDirectories(dir.File("a/b")));  // existing: true, nothing changes

  // A root: true without creating anything.
  EXPECT_TRUE(vlForceDirectories("C:\\"));
  EXPECT_TRUE(vlForceDirectories("\\"));

  // Relative names, short ones too, are made in the current directory.
  {
    qlntest::ScopedCurrentDirectory cwd(dir.Path());
    // a exists from the calls above, so a/../h makes h beside it.
    for (const char* relative : {"d", "db", "./e", "f\\g", "a/../h"}) EXPECT_TRUE(vlForceDirectories(relative)) << relative;
  }
  for (const char* made : {"d", "db", "e", "f/g", "h"}) EXPECT_TRUE(fs::is_directory(dir.File(made))) << made;

  // A file in the way.
  std::ofstream(dir.File("file")) << "x";
  EXPECT_FALSE(vlForceDirectories(dir.File("file/sub")));
  // The name exists but belongs to a regular file, which does not count as a directory.
  EXPECT_FALSE(vlDirectoryExists(dir.File("file")));
  // The escape ends before the n, so the name holds one control character. The failure must also
  // leave its code for GetLastError.
  EXPECT_FALSE(vlForceDirectories(dir.File("bad\x01name/sub")));
  EXPECT_EQ(win::GetLastError(), 123u);
}

// --- Texts

TEST(vlSharedTexts, FindPositionCountsEveryKindOfLineBreakOnce) {
  // Lines: "ab" CRLF "cd" CR "ef" LF "gh"
  std::u16string text = u"ab\r\ncd\ref\ngh";
  struct Case {
    int32_t line, column, expected;
  } cases[] = {
      {1, 1, 1},  {1, 2, 2},   {1, 3, 3},   {1, 4, -1},  // column 3 is the break
      {2, 1, 5},  {2, 3, 7},   {3, 1, 8},   {3, 3, 10},  {4, 1, 11},
      {4, 3, 13},  // length + 1 at the end of the text
      {4, 4, -1}, {5, 1, -1},  {0, 1, -1},  {1, 0, -1},  {-1, -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vlFindPosition(text, c.line, c.column), c.expected) << c.line << "," << c.column;

  // Even an empty text has one line, and a text ending in a break has an empty line after it.
  EXPECT_EQ(vlFindPosition(u"", 1, 1), 1);
  EXPECT_EQ(vlFindPosition(u"", 2, 1), -1);
  EXPECT_EQ(vlFindPosition(u"x\n", 2, 1), 3);
  // LF followed by CR is two breaks around an empty line.
  EXPECT_EQ(vlFindPosition(u"a\n\rb", 2, 1), 3);
  EXPECT_EQ(vlFindPosition(u"a\n\rb", 3, 1), 4);
  EXPECT_EQ(vlFindPosition(u"a\r\n\r\nb", 3, 1), 6);
}

TEST(vlSharedTexts, BoundedWideCopy) {
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  // The limit leaves out the terminator: four characters fill buf[0] to buf[3], the zero goes to
  // buf[4], and buf[5] keeps its filler.
  WStrPLCopy(buf, u"hello", 4);
  EXPECT_EQ(std::u16string(buf), u"hell");
  EXPECT_EQ(buf[5], u'#');
  WStrPLCopy(buf, u"hi", 4);
  EXPECT_EQ(std::u16string(buf), u"hi");
}

// --- Synchronized object list

struct Tracked {
  static inline int live = 0;
  explicit Tracked(int v) : value(v) { ++live; }
  ~Tracked() { --live; }
  int value;
};

TEST(SynchronizedObjectList, OwnsItsItemsUnlessToldOtherwise) {
  Tracked::live = 0;
  {
    TvlSynchronizedObjectList<Tracked> list;
    EXPECT_TRUE(list.GetOwnsObjects());
    Tracked* a = new Tracked(1);
    Tracked* b = new Tracked(2);
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.Add(b), 1);
    list.Insert(0, new Tracked(0));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetItem(0)->value, 0);
    EXPECT_EQ(list.IndexOf(b), 2);
    // The list now holds the values 0, 1 and 2. Extract takes out the middle item and hands it to
    // the caller, who has to delete it.
    EXPECT_EQ(list.Extract(a), a);  // out without freeing
    EXPECT_EQ(Tracked::live, 3);
    delete a;
    // Frees the item with value 0, which leaves b alone at index 0.
    list.Delete(0);
    EXPECT_EQ(Tracked::live, 1);
    list.SetItem(0, new Tracked(5));  // frees b
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(list.GetItem(0)->value, 5);
    // Remove frees the item and returns the index it had.
    EXPECT_EQ(list.Remove(list.GetItem(0)), 0);
    EXPECT_EQ(Tracked::live, 0);
    list.Add(new Tracked(7));
    try {
      list.GetItem(3);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (3)");
    }
  }
  EXPECT_EQ(Tracked::live, 0);  // destroying the list freed the rest

  // kept is on the stack, so neither Delete nor the list's destructor may free it once ownership
  // is off.
  Tracked kept(9);
  {
    TvlSynchronizedObjectList<Tracked> list;
    list.SetOwnsObjects(false);
    EXPECT_FALSE(list.GetOwnsObjects());
    list.Add(&kept);
    list.Delete(0);
    list.Add(&kept);
  }
  EXPECT_EQ(Tracked::live, 1);
}

TEST(SynchronizedObjectList, LockIsReentrantAndKeepsOtherThreadsOut) {
  TvlSynchronizedObjectList<Tracked> list;
  // Lock and Acquire enter the same lock, so it takes both Release and Unlock to let another
  // thread in.
  list.Lock();
  list.Acquire();  // nested by the same thread
  list.Add(new Tracked(1));
  std::atomic<bool> done{false};
  // The async policy forces a separate thread; a deferred call would run inside get() on this
  // thread, which the lock lets in.
  auto other = std::async(std::launch::async, [&] {
    list.Add(new Tracked(2));
    done = true;
  });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(done);
  EXPECT_EQ(list.GetCount(), 1);
  list.Release();
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);  // still held once
  list.Unlock();
  // Waits for the thread to finish, so the second item is certain to be in the list when it is
  // counted.
  other.get();
  EXPECT_TRUE(done);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(SynchronizedObjectList, AFailingOperationLeavesTheLock) {
  TvlSynchronizedObjectList<Tracked> list;
  EXPECT_THROW(list.Delete(0), rtl::EListError);
  // The count is asked for on another thread because the lock is reentrant: this thread would get
  // in even if Delete had left it locked. In that case get() would never return.
  auto other = std::async(std::launch::async, [&] { return list.GetCount(); });
  EXPECT_EQ(other.get(), 0);
}

TEST(vlSharedTexts, ExtractPartialString) {
  const std::string text = "a,\"b,c\",d";
  // pos counts from 1 and is moved past each field and its separator, so repeated calls walk
  // through the text. Separators inside quotes do not split, and the quotes stay in the field.
  int pos = 1;
  std::string field;
  ASSERT_TRUE(ExtractPartialString(text, ',', '"', pos, field, 255));
  EXPECT_EQ(field, "a");
  ASSERT_TRUE(ExtractPartialString(text, ',', '"', pos, field, 255));
  EXPECT_EQ(field, "\"b,c\"");
  ASSERT_TRUE(ExtractPartialString(text, ',', '"', pos, field, 255));
  EXPECT_EQ(field, "d");
  int end = pos;
  // At the end of the text the call returns false and leaves both pos and field as they were.
  EXPECT_FALSE(ExtractPartialString(text, ',', '"', pos, field, 255));
  EXPECT_EQ(pos, end);
  EXPECT_EQ(field, "d");
  pos = 1;
  // A separator right at the start position gives false too, and pos stays put.
  EXPECT_FALSE(ExtractPartialString(",x", ',', '"', pos, field, 255));
  EXPECT_EQ(pos, 1);
  // The limit shortens only the field: abc is kept of abcdef, yet pos goes past the separator at 7
  // to 8.
  ASSERT_TRUE(ExtractPartialString("abcdef;g", ';', '"', pos, field, 3));
  EXPECT_EQ(field, "abc");
  EXPECT_EQ(pos, 8);
  // A start of 0 is accepted and reads from the first character.
  pos = 0;
  ASSERT_TRUE(ExtractPartialString("\"open,x", ',', '"', pos, field, 255));
  EXPECT_EQ(field, "\"open,x");  // an unclosed quote runs to the end
}

}  // namespace
