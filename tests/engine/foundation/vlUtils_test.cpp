#include "engine/foundation/vlUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Hex.h"
#include "TempDir.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace vlUtils;

template <class F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// --- Paths

TEST(vlUtilsPaths, AbsolutePathTest) {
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

TEST(vlUtilsPaths, MakeAbsolutePath) {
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

TEST(vlUtilsPaths, DelimiterHelpers) {
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a\\"), "a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a"), "a");
  EXPECT_EQ(ExtractFilePath("C:\\db\\x.dat"), "C:\\db\\");
  EXPECT_EQ(ExtractFilePath("C:x.dat"), "C:");
  EXPECT_EQ(ExtractFilePath("x.dat"), "");
  EXPECT_EQ(ExtractFilePath("/a/b"), "/a/");
}

TEST(vlUtilsPaths, ForceDirectoriesCreatesEveryLevel) {
  qlntest::TempDir dir;
  std::string deep = dir.Path() + "\\a\\b\\c\\";
  EXPECT_FALSE(vlDirectoryExists(dir.File("a")));
  EXPECT_TRUE(vlForceDirectories(deep));
  EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
  EXPECT_TRUE(vlDirectoryExists(dir.File("a")));
  EXPECT_TRUE(vlDirectoryExists(deep));
  EXPECT_TRUE(vlForceDirectories(dir.File("a/b")));  // existing: true, nothing changes

  // Shorter than 3 characters: true without creating anything.
  EXPECT_TRUE(vlForceDirectories("C:\\"));
  EXPECT_TRUE(vlForceDirectories("\\"));

  // A file in the way.
  std::ofstream(dir.File("file")) << "x";
  EXPECT_FALSE(vlForceDirectories(dir.File("file/sub")));
  EXPECT_FALSE(vlDirectoryExists(dir.File("file")));
  EXPECT_FALSE(vlForceDirectories(dir.File("bad\x01name/sub")));
  EXPECT_EQ(win::GetLastError(), 123u);
}

// --- Platform file handles

TEST(vlUtilsHandles, SizesAndLocks) {
  qlntest::TempDir dir;
  win::Handle h = win::FileCreate(dir.File("f.dat"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(vlGetFileSize(h), 0);
  EXPECT_TRUE(vlSetFileSize(h, 100));
  EXPECT_EQ(vlGetFileSize(h), 100);
  EXPECT_FALSE(vlSetFileSize(h, -1));
  EXPECT_EQ(vlGetFileSize(h), 100);
  EXPECT_EQ(MessageOf([] { vlGetFileSize(4711); }), "Cannot determine file size.");
  win::FileClose(h);

  win::Handle a = win::FileOpen(dir.File("f.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  win::Handle b = win::FileOpen(dir.File("f.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  EXPECT_EQ(vlLockFile(a, 10, 20, true), 1);
  EXPECT_EQ(vlLockFile(b, 19, 20, false), 0);
  EXPECT_EQ(vlGetLastError(), 33u);
  EXPECT_EQ(vlLockFile(b, 20, 21, false), 1);
  EXPECT_EQ(vlLockFile(b, 9, 10, false), 1);
  EXPECT_EQ(vlLockFile(b, 30, 29, false), 0);
  EXPECT_EQ(vlGetLastError(), 87u);
  EXPECT_TRUE(vlUnlockFile(a, 10, 20, true));
  EXPECT_FALSE(vlUnlockFile(a, 10, 20, true));
  EXPECT_EQ(vlLockFile(b, 10, 20, false), 1);
  win::FileClose(a);
  win::FileClose(b);

  vlSetLastError(1234);
  EXPECT_EQ(vlGetLastError(), 1234u);
}

TEST(vlUtilsHandles, ClockGoesThroughTheInstalledClock) {
  win::ManualClock clock(1000);
  win::ScopedClock scoped(&clock);
  EXPECT_EQ(vlGetTickCount(), 1000u);
  vlSleep(250);
  EXPECT_EQ(vlGetTickCount(), 1250u);
}

TEST(vlUtilsMisc, PreconditionRaisesWithItsText) {
  EXPECT_NO_THROW(vlPrecondition(true, "never"));
  EXPECT_THROW(vlPrecondition(false, "broken"), EvlPreconditionFailed);
  EXPECT_EQ(MessageOf([] { vlPrecondition(false, "broken"); }), "broken");
}

// --- Texts

TEST(vlUtilsTexts, FindPositionCountsEveryKindOfLineBreakOnce) {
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

  EXPECT_EQ(vlFindPosition(u"", 1, 1), 1);
  EXPECT_EQ(vlFindPosition(u"", 2, 1), -1);
  EXPECT_EQ(vlFindPosition(u"x\n", 2, 1), 3);
  // LF followed by CR is two breaks around an empty line.
  EXPECT_EQ(vlFindPosition(u"a\n\rb", 2, 1), 3);
  EXPECT_EQ(vlFindPosition(u"a\n\rb", 3, 1), 4);
  EXPECT_EQ(vlFindPosition(u"a\r\n\r\nb", 3, 1), 6);
}

TEST(vlUtilsTexts, SmallStringRoutines) {
  EXPECT_EQ(FindFirstDiff("abc", "abd"), 3);
  EXPECT_EQ(FindFirstDiff("abc", "abc"), 4);
  EXPECT_EQ(FindFirstDiff("ab", "abc"), 3);
  EXPECT_EQ(FindFirstDiff("abc", "ab"), 3);
  EXPECT_EQ(FindFirstDiff("", "x"), 1);
  EXPECT_EQ(FindRevChar('a', "banana"), 6);
  EXPECT_EQ(FindRevChar('b', "banana"), 1);
  EXPECT_EQ(FindRevChar('x', "banana"), 0);
  EXPECT_TRUE(StrEmpty(nullptr));
  EXPECT_TRUE(StrEmpty(""));
  EXPECT_FALSE(StrEmpty("a"));
  EXPECT_EQ(UpCaseW(u'a'), u'A');
  EXPECT_EQ(UpCaseW(u'z'), u'Z');
  EXPECT_EQ(UpCaseW(u'A'), u'A');
  EXPECT_EQ(UpCaseW(u'1'), u'1');
  EXPECT_EQ(UpCaseW(u'\u00E4'), u'\u00E4');
}

TEST(vlUtilsTexts, RandomStringDrawsLettersFromThePlatformGenerator) {
  win::SetRandSeed(42);
  std::string first = RandomString(5, 9);
  win::SetRandSeed(42);
  EXPECT_EQ(RandomString(5, 9), first);
  for (int i = 0; i < 50; ++i) {
    std::string s = RandomString(3, 6);
    EXPECT_GE(s.size(), 3u);
    EXPECT_LE(s.size(), 6u);
    for (char c : s) EXPECT_TRUE(c >= 'a' && c <= 'z') << s;
  }
  EXPECT_EQ(RandomString(8, 8).size(), 8u);
  EXPECT_EQ(RandomString(4, 2).size(), 4u);
  EXPECT_EQ(RandomString(0, 0), "");
  EXPECT_EQ(RandomString(-5, -1), "");
  EXPECT_EQ(RandomString(INT32_MIN, INT32_MAX), "");  // a range beyond 32 bits
}

TEST(vlUtilsTexts, WideZeroTerminatedTexts) {
  EXPECT_EQ(WStrLen(u"abc"), 3);
  EXPECT_EQ(WStrLen(u""), 0);
  EXPECT_EQ(WStrLen(nullptr), 0);

  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(WStrLCopy(buf, u"abcdef", 3), buf);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(buf[4], u'#');
  WStrLCopy(buf, u"ab", 5);
  EXPECT_EQ(std::u16string(buf), u"ab");
  WStrLCopy(buf, nullptr, 5);
  EXPECT_EQ(buf[0], 0);

  EXPECT_EQ(WStrPas(u"xyz"), u"xyz");
  EXPECT_EQ(WStrPas(nullptr), u"");
  std::fill(std::begin(buf), std::end(buf), u'#');
  WStrPLCopy(buf, u"hello", 4);
  EXPECT_EQ(std::u16string(buf), u"hell");
  EXPECT_EQ(buf[5], u'#');
  WStrPLCopy(buf, u"hi", 4);
  EXPECT_EQ(std::u16string(buf), u"hi");

  EXPECT_EQ(WStrIComp(u"abc", u"abd"), -1);
  EXPECT_EQ(WStrIComp(u"abd", u"abc"), 1);
  EXPECT_EQ(WStrIComp(u"abc", u"abc"), 0);
  EXPECT_EQ(WStrIComp(u"ab", u"abc"), -1);
  EXPECT_EQ(WStrIComp(u"abc", u"ab"), 1);
  EXPECT_EQ(WStrIComp(u"a", u"A"), 1);  // ordinal: codes as they are
  EXPECT_EQ(WStrIComp(u"\u0100", u"z"), 1);
  EXPECT_EQ(WStrIComp(nullptr, u""), 0);
}

// --- X-strings

std::vector<uint8_t> X(std::u16string_view s, size_t room = 0) {
  std::vector<uint8_t> x(2 + 2 * std::max(s.size(), room));
  x[0] = static_cast<uint8_t>(s.size());
  x[1] = static_cast<uint8_t>(s.size() >> 8);
  for (size_t i = 0; i < s.size(); ++i) {
    x[2 + 2 * i] = static_cast<uint8_t>(s[i]);
    x[3 + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
  }
  return x;
}

TEST(vlUtilsXStrings, FindCopyAndTheSharedRoutines) {
  std::vector<uint8_t> abc = X(u"abca\u0100");
  EXPECT_EQ(XFindChar(abc, u'a'), 1);
  EXPECT_EQ(XFindChar(abc, u'c'), 3);
  EXPECT_EQ(XFindChar(abc, u'\u0100'), 5);
  EXPECT_EQ(XFindChar(abc, u'z'), 0);
  EXPECT_EQ(XFindChar(X(u""), u'a'), 0);

  std::vector<uint8_t> dest(2 + 2 * 8, 0xEE);
  XStrCopy(dest, abc);
  EXPECT_EQ(XStrLen(dest), 5);
  EXPECT_EQ(XStrPas(dest), u"abca\u0100");
  EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + 12), abc);
  XStrLCopy(dest, abc, 2);
  EXPECT_EQ(XStrPas(dest), u"ab");
  XStrCopy(dest, dest);  // onto itself
  EXPECT_EQ(XStrPas(dest), u"ab");
  std::vector<uint8_t> small(2 + 2 * 3);
  XStrCopy(small, abc);  // at most what dest holds
  EXPECT_EQ(XStrPas(small), u"abc");

  // The routines QlnString implements are the same under this unit's name.
  XStrPLCopy(dest, u"wide", 10);
  EXPECT_EQ(XStrPas(dest), u"wide");
  EXPECT_EQ(XStrIComp(X(u"ab"), X(u"abc")), -1);
  char16_t buf[4];
  WStrWXLCopy(buf, X(u"hello"), 3);
  EXPECT_EQ(std::u16string(buf), u"hel");
}

// --- Stream routines

std::string HexOf(rtl::TMemoryStream& s) { return qlntest::ToHex(s.Memory(), static_cast<size_t>(s.Size())); }

TEST(vlUtilsStreams, StringsWithA32BitLength) {
  rtl::TMemoryStream s;
  StreamWriteStr(s, "abc");
  StreamWriteStr(s, nullptr);
  StreamWriteString(s, std::string("x\0y", 3));
  StreamWriteWideString(s, u"h\u00E9");
  EXPECT_EQ(HexOf(s), "03000000616263" "00000000" "03000000780079" "020000006800e900");

  s.SetPosition(0);
  char buf[4] = {'#', '#', '#', '#'};
  StreamReadStr(s, buf, sizeof buf);
  EXPECT_STREQ(buf, "abc");
  StreamReadStr(s, buf, 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(StreamReadString(s), std::string("x\0y", 3));
  EXPECT_EQ(StreamReadWideString(s), u"h\u00E9");
  EXPECT_THROW(StreamReadString(s), rtl::EReadError);  // at the end
}

TEST(vlUtilsStreams, DamagedLengthsRaiseWithoutOverrunningTheBuffer) {
  rtl::TMemoryStream s;
  StreamWriteStr(s, "abcdef");
  s.SetPosition(0);
  char buf[6] = {'#', '#', '#', '#', '#', '#'};
  EXPECT_THROW(StreamReadStr(s, buf, sizeof buf), rtl::EReadError);  // needs 7 bytes
  EXPECT_EQ(std::string(buf, 6), "######");

  for (int32_t length : {-1, 7, 0x7FFFFFFF}) {
    rtl::TMemoryStream bad;
    bad.WriteBuffer(&length, 4);
    bad.WriteBuffer("abcdef", 6);
    bad.SetPosition(0);
    EXPECT_THROW(StreamReadString(bad), rtl::EReadError) << length;
    bad.SetPosition(0);
    EXPECT_THROW(StreamReadWideString(bad), rtl::EReadError) << length;
    bad.SetPosition(0);
    EXPECT_THROW(StreamReadStr(bad, buf, sizeof buf), rtl::EReadError) << length;
  }
  rtl::TMemoryStream cut;
  cut.WriteBuffer("\x02\x00", 2);  // the length itself ends early
  cut.SetPosition(0);
  EXPECT_THROW(StreamReadString(cut), rtl::EReadError);
}

TEST(vlUtilsStreams, VariantsRoundTripWithTheirLayout) {
  rtl::Variant empty, null, small, integer, single, dbl, ole, arg, str;
  null.VType = rtl::varNull;
  small.VType = rtl::varSmallint;
  small.VInteger = -2;
  integer.VType = rtl::varInteger;
  integer.VInteger = 0x12345678;
  single.VType = rtl::varSingle;
  single.VDouble = 0.1;
  dbl.VType = rtl::varDouble;
  dbl.VDouble = 1.5;
  ole.VType = rtl::varOleStr;
  ole.VOleStr = u"w";
  arg.VType = rtl::varStrArg;
  arg.VOleStr = u"";
  str.VType = rtl::varString;
  str.VString = "ab";

  rtl::TMemoryStream s;
  for (auto* v : {&empty, &null, &small, &integer, &single, &dbl, &ole, &arg, &str}) StreamWriteVariant(s, *v);
  EXPECT_EQ(HexOf(s),
            "00000000"
            "01000000"
            "02000000" "feffffff"
            "03000000" "78563412"
            "04000000" "9a9999999999b93f"
            "05000000" "000000000000f83f"
            "08000000" "01000000" "7700"
            "48000000" "00000000"
            "00010000" "02000000" "6162");

  s.SetPosition(0);
  for (auto* v : {&empty, &null, &small, &integer, &single, &dbl, &ole, &arg, &str}) {
    rtl::Variant r = StreamReadVariant(s);
    EXPECT_EQ(r.VType, v->VType);
    EXPECT_EQ(r.VInteger, v->VInteger);
    if (v == &single)
      EXPECT_EQ(r.VDouble, static_cast<double>(0.1f));  // back at single precision
    else
      EXPECT_EQ(r.VDouble, v->VDouble);
    EXPECT_EQ(r.VOleStr, v->VOleStr);
    EXPECT_EQ(r.VString, v->VString);
  }
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(vlUtilsStreams, UnexpectedVariantTypesAreContractViolations) {
  rtl::TMemoryStream s;
  rtl::Variant date;
  date.VType = 7;
  EXPECT_EQ(MessageOf([&] { StreamWriteVariant(s, date); }), "Unexpected variant type in StreamWriteVariant.");
  EXPECT_EQ(s.Size(), 0);  // nothing written
  int32_t code = 11;
  s.WriteBuffer(&code, 4);
  s.SetPosition(0);
  EXPECT_THROW(StreamReadVariant(s), EvlPreconditionFailed);
  s.SetPosition(0);
  EXPECT_EQ(MessageOf([&] { StreamReadVariant(s); }), "Unexpected variant type in StreamReadVariant.");
}

// --- Date-time order

TEST(vlUtilsDates, CompareDateTimeRespectsNegativeDates) {
  struct Case {
    double a, b;
    int32_t expected;
  } cases[] = {
      {1.5, 2.5, -1},    {2.5, 2.5, 0},    {2.75, 2.25, 1},
      {-1.25, -1.5, -1},  // same day before 1899-12-30: 06:00 before 12:00
      {-1.5, -1.25, 1},   {-1.5, -1.5, 0},
      {-2.5, -1.5, -1},   // an earlier day
      {-2.25, -1.75, -1},
      {-0.5, 0.75, -1},   // 30 Dec 1899 12:00 before 18:00
      {-0.5, 0.25, 1},    // 12:00 after 06:00
      {-0.5, 0.5, 0},     // the same moment written two ways
      {-0.25, 1.0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vlCompareDateTime(c.a, c.b), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(vlCompareDateTime(c.b, c.a), -c.expected) << c.b << " " << c.a;  // antisymmetric
  }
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
    EXPECT_EQ(list.Extract(a), a);  // out without freeing
    EXPECT_EQ(Tracked::live, 3);
    delete a;
    list.Delete(0);
    EXPECT_EQ(Tracked::live, 1);
    list.SetItem(0, new Tracked(5));  // frees b
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(list.GetItem(0)->value, 5);
    EXPECT_EQ(list.Remove(list.GetItem(0)), 0);
    EXPECT_EQ(Tracked::live, 0);
    list.Add(new Tracked(7));
    EXPECT_EQ(MessageOf([&] { list.GetItem(3); }), "List index out of bounds (3)");
  }
  EXPECT_EQ(Tracked::live, 0);  // destroying the list freed the rest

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
  list.Lock();
  list.Acquire();  // nested by the same thread
  list.Add(new Tracked(1));
  std::atomic<bool> done{false};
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
  other.get();
  EXPECT_TRUE(done);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(SynchronizedObjectList, AFailingOperationLeavesTheLock) {
  TvlSynchronizedObjectList<Tracked> list;
  EXPECT_THROW(list.Delete(0), rtl::EListError);
  auto other = std::async(std::launch::async, [&] { return list.GetCount(); });
  EXPECT_EQ(other.get(), 0);
}

}  // namespace
