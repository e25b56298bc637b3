/*
 * Exercises the helper routines of `vlUtils` directly, from platform wrappers (file size,
 * byte-range locks, last error, clock) through narrow, wide and length-prefixed texts to stream
 * records and date comparison. Expected values are literals, so the tests pin exact positions,
 * error codes and byte layouts. Stream tests write into a memory stream, compare its hex dump,
 * rewind and read back in the order of writing. The clock and the random generator are global to
 * the process, which is why the tests install a manual clock for one scope and set the seed
 * themselves.
 */
#include "engine/foundation/vlUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "TempDir.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

using namespace vlUtils;

// Turns a raised `rtl::Exception` into its text so that a test can compare it. When `f` returns
// normally the placeholder comes back, and the comparison fails showing that nothing was raised.
// Exceptions of other types pass through to the test framework.
template <class F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// --- Platform file handles

TEST(vlUtilsHandles, SizesAndLocks) {
  qlntest::TempDir dir;
  win::Handle h = win::FileCreate(dir.File("f.dat"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(vlGetFileSize(h), 0);
  EXPECT_TRUE(vlSetFileSize(h, 100));
  EXPECT_EQ(vlGetFileSize(h), 100);
  // A negative size is refused, and the next check shows that the refusal left the file at 100
  // bytes.
  EXPECT_FALSE(vlSetFileSize(h, -1));
  EXPECT_EQ(vlGetFileSize(h), 100);
  EXPECT_EQ(MessageOf([] { vlGetFileSize(4711); }), "Cannot determine file size.");
  EXPECT_TRUE(win::FileClose(h));

  // Two handles on one file are needed to see a conflict, and both opens must deny nothing or the
  // second could not coexist with the first.
  win::Handle a = win::FileOpen(dir.File("f.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  win::Handle b = win::FileOpen(dir.File("f.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  // The end of a range is exclusive: 10, 20 covers bytes 10 to 19. So 19, 20 collides on byte 19,
  // while 20, 21 and 9, 10 merely touch the range and are granted. An end before the start, as in
  // 30, 29, is refused with a different error code than a conflict.
  EXPECT_EQ(vlLockFile(a, 10, 20, true), 1);
  EXPECT_EQ(vlLockFile(b, 19, 20, false), 0);
  EXPECT_EQ(vlGetLastError(), 33u);
  EXPECT_EQ(vlLockFile(b, 20, 21, false), 1);
  EXPECT_EQ(vlLockFile(b, 9, 10, false), 1);
  EXPECT_EQ(vlLockFile(b, 30, 29, false), 0);
  EXPECT_EQ(vlGetLastError(), 87u);
  EXPECT_TRUE(vlUnlockFile(a, 10, 20, true));
  // The first unlock released the range, so a repeat has nothing to release and fails; the other
  // handle can then take the same bytes.
  EXPECT_FALSE(vlUnlockFile(a, 10, 20, true));
  EXPECT_EQ(vlLockFile(b, 10, 20, false), 1);
  EXPECT_TRUE(win::FileClose(a));
  EXPECT_TRUE(win::FileClose(b));

  vlSetLastError(1234);
  EXPECT_EQ(vlGetLastError(), 1234u);
}

TEST(vlUtilsHandles, ClockGoesThroughTheInstalledClock) {
  win::ManualClock clock(1000);
  win::ScopedClock scoped(&clock);
  EXPECT_EQ(vlGetTickCount(), 1000u);
  // Sleeping advances the installed clock instead of waiting: 1000 + 250 gives 1250 at once.
  vlSleep(250);
  EXPECT_EQ(vlGetTickCount(), 1250u);
}

TEST(vlUtilsMisc, PreconditionRaisesWithItsText) {
  EXPECT_NO_THROW(vlPrecondition(true, "never"));
  EXPECT_THROW(vlPrecondition(false, "broken"), EvlPreconditionFailed);
  EXPECT_EQ(MessageOf([] { vlPrecondition(false, "broken"); }), "broken");
}

// --- Texts

TEST(vlUtilsTexts, SmallStringRoutines) {
  // Positions count from 1. Equal texts answer one past their length, so "abc" twice gives 4, and
  // a text that is a prefix of the other differs just after its own end.
  EXPECT_EQ(FindFirstDiff("abc", "abd"), 3);
  EXPECT_EQ(FindFirstDiff("abc", "abc"), 4);
  EXPECT_EQ(FindFirstDiff("ab", "abc"), 3);
  EXPECT_EQ(FindFirstDiff("abc", "ab"), 3);
  EXPECT_EQ(FindFirstDiff("", "x"), 1);
  // The search finds the last occurrence, counted from 1: the letter a stands at 2, 4 and 6 in
  // "banana". Zero means not found.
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
  // Letters outside ASCII stay as they are, even where an upper-case form exists.
  EXPECT_EQ(UpCaseW(u'\u00E4'), u'\u00E4');
}

TEST(vlUtilsTexts, RandomStringDrawsLettersFromThePlatformGenerator) {
  win::SetRandSeed(42);
  std::string first = RandomString(5, 9);
  // Setting the same seed again must reproduce the same length and letters, which shows that no
  // other source of randomness is involved.
  win::SetRandSeed(42);
  EXPECT_EQ(RandomString(5, 9), first);
  for (int i = 0; i < 50; ++i) {
    std::string s = RandomString(3, 6);
    EXPECT_GE(s.size(), 3u);
    EXPECT_LE(s.size(), 6u);
    for (char c : s) EXPECT_TRUE(c >= 'a' && c <= 'z') << s;
  }
  EXPECT_EQ(RandomString(8, 8).size(), 8u);
  // A maximum below the minimum yields the minimum length, here 4; negative bounds yield an empty
  // text.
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
  // The limit counts characters without the terminator, so a limit of 3 writes four elements,
  // indexes 0 to 3, and the caller's buffer needs one element more than the limit. Index 4 must
  // keep its filler.
  EXPECT_EQ(WStrLCopy(buf, u"abcdef", 3), buf);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(buf[4], u'#');
  WStrLCopy(buf, u"ab", 5);
  EXPECT_EQ(std::u16string(buf), u"ab");
  // A null source still terminates the buffer, leaving an empty text.
  WStrLCopy(buf, nullptr, 5);
  EXPECT_EQ(buf[0], 0);

  EXPECT_EQ(WStrPas(u"xyz"), u"xyz");
  EXPECT_EQ(WStrPas(nullptr), u"");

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
  // Builds a text as a 16-bit character count followed by 16-bit characters, both low byte first.
  // For example, "ab" becomes 02 00 61 00 62 00.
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

  // The filler bytes make untouched space visible. Five characters take 2 + 2 * 5 = 12 bytes,
  // which is the span compared with the source below.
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
  // Three characters plus the terminator fill this buffer exactly.
  char16_t buf[4];
  WStrWXLCopy(buf, X(u"hello"), 3);
  EXPECT_EQ(std::u16string(buf), u"hel");
}

// --- Stream routines

std::string StreamHexOf(rtl::TMemoryStream& s) { return qlntest::ToHex(s.Memory(), static_cast<size_t>(s.Size())); }

// A record is a 32-bit count, low byte first, then the characters without a terminator. A null
// text is written like an empty one, embedded zeros survive, and for wide texts the count is in
// characters: 2 is followed by four bytes.
TEST(vlUtilsStreams, StringsWithA32BitLength) {
  rtl::TMemoryStream s;
  StreamWriteStr(s, "abc");
  StreamWriteStr(s, nullptr);
  StreamWriteString(s, std::string("x\0y", 3));
  StreamWriteWideString(s, u"h\u00E9");
  EXPECT_EQ(StreamHexOf(s), "03000000616263" "00000000" "03000000780079" "020000006800e900");

  s.SetPosition(0);
  char buf[4] = {'#', '#', '#', '#'};
  StreamReadStr(s, buf, sizeof buf);
  EXPECT_STREQ(buf, "abc");
  // A one-byte buffer is enough for the empty text, since it has to hold just the terminator.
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
  // The length is checked against the buffer before anything is copied, so a refused read leaves
  // the buffer as it was.
  EXPECT_EQ(std::string(buf, 6), "######");

  // The stream has six bytes after the length, so 7 is the smallest count too large for the narrow
  // read. The largest count, doubled for wide characters, no longer fits 32 bits, so a size
  // computed in 32 bits would slip past a check.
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
  // Each value starts with its four-byte type code; empty and null have nothing more. A small
  // integer still takes four bytes, and a single is stored as the full eight-byte double of 0.1,
  // so its precision is lost in reading, not in writing.
  EXPECT_EQ(StreamHexOf(s),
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
    // Fields that the type doesn't use are compared too, so reading must leave them at their
    // defaults.
    EXPECT_EQ(r.VInteger, v->VInteger);
    if (v == &single)
      EXPECT_EQ(r.VDouble, static_cast<double>(0.1f));  // back at single precision
    else
      EXPECT_EQ(r.VDouble, v->VDouble);
    EXPECT_EQ(r.VOleStr, v->VOleStr);
    EXPECT_EQ(r.VString, v->VString);
  }
  // Reading must consume exactly what was written, or the next value would start at the wrong
  // byte.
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
  // The failed read has already consumed the type code, so without rewinding the second try would
  // meet the end of the stream instead.
  s.SetPosition(0);
  EXPECT_EQ(MessageOf([&] { StreamReadVariant(s); }), "Unexpected variant type in StreamReadVariant.");
}

// --- Date-time order

TEST(vlUtilsDates, CompareDateTimeRespectsNegativeDates) {
  // The whole part of a date is the day and the size of its fraction is the time of day, also
  // below zero. So -1.25 is 06:00 and -1.5 is 12:00 of the same day, and the numerically larger
  // value is the earlier one. A plain comparison of doubles would get these cases wrong.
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

}  // namespace
