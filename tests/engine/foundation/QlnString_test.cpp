/*
 * Pins down the QlnString text routines with expected results, most of them as tables of input and
 * output walked by a loop. Characters above 127 are given by their code, in Windows-1252 or, for
 * the OEM conversions and the OEM comparison, in code page 850, and small helpers turn such codes
 * into strings and back. The 8-bit and the wide comparison share one table, and so do the two
 * expression scanners, so a row added there binds both forms. The random generator's seed and
 * QlnError::Missed are global state that the tests set before a call; the edits in place work on
 * copies or on fresh buffers.
 */
#include "foundation/QlnString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QlnError.h"
#include "platform/CodePages.h"
#include "platform/WinClock.h"

namespace {

using namespace QlnString;

// Lets the tables give characters as codes from 0 to 255. Where char is signed a code such as 223
// becomes a negative char, which is why Byte exists for the way back.
char C(int code) { return static_cast<char>(code); }
// Goes through unsigned char so that a code above 127 comes back as itself, 223 and not -33,
// before it widens to int.
int Byte(char c) { return static_cast<unsigned char>(c); }
std::string S1(int code) { return std::string(1, C(code)); }
// Reduces a comparison result to -1, 0 or 1, for a function whose result is checked by its sign
// alone.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Characters

TEST(QlnStringChars, CaseTables) {
  // The rows sit on the edges of the mapped ranges: 246 and 248 move down by 32, but 247, the
  // division sign between them, stays. 255 goes to 159, outside that pattern, and 154, 156 and 181
  // stay although they are lower case letters.
  const std::pair<int, int> upper[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {224, 192}, {246, 214}, {247, 247},
      {248, 216}, {254, 222}, {255, 159}, {223, 223}, {154, 154}, {156, 156}, {181, 181},
  };
  for (auto [in, out] : upper) EXPECT_EQ(Byte(Caps(C(in))), out) << in;
  // The mirror of the table above: 215, the multiplication sign, stays between the mapped 214 and
  // 216, and 159 goes back to 255.
  const std::pair<int, int> lower[] = {
      {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {192, 224}, {214, 246}, {215, 215},
      {216, 248}, {222, 254}, {159, 255}, {223, 223}, {138, 138}, {140, 140},
  };
  for (auto [in, out] : lower) EXPECT_EQ(Byte(LoChar(C(in))), out) << in;
}

TEST(QlnStringChars, WideCaseFollowsWindows1252) {
  // Input and output are Unicode here, so the partner of U+00FF is U+0178 and not the number 159
  // that the 8-bit table uses.
  const std::pair<char16_t, char16_t> upper[] = {
      {u'a', u'A'},          {u'\u00E9', u'\u00C9'}, {u'\u00FF', u'\u0178'},  // ÿ -> Ÿ
      {u'\u00F7', u'\u00F7'}, {u'\u0101', u'\u0101'},  // not in 1252: unchanged
      {u'\u009F', u'\u009F'},                         // C1 control, not 1252's Ÿ
      {u'\u0161', u'\u0161'},                         // š has no partner in the table
  };
  for (auto [in, out] : upper) EXPECT_EQ(CapsW(in), out) << int(in);
  EXPECT_EQ(LoCharW(u'\u0178'), u'\u00FF');
  EXPECT_EQ(LoCharW(u'\u00C4'), u'\u00E4');
  // The single-character form leaves a letter outside Windows-1252 alone, whereas ToLowerW below
  // does map the same letter.
  EXPECT_EQ(LoCharW(u'\u0141'), u'\u0141');
  // The whole-text forms map what 1252 lacks by Unicode's simple mapping
  // (ł, Greek, Cyrillic), and keep what has no case (中).
  EXPECT_EQ(ToUpperW(u"stra\u00DFe \u00E4\u00FF\u0142\u03B1\u0436\u4E2D"),
            u"STRA\u00DFE \u00C4\u0178\u0141\u0391\u0416\u4E2D");
  EXPECT_EQ(ToLowerW(u"\u00C4\u0178X\u0141\u0391"), u"\u00E4\u00FFx\u0142\u03B1");
}

TEST(QlnStringChars, LetterTest) {
  // Digits, hyphen, underscore and the at sign count as letters, and so do the German umlauts and
  // sharp s. Other accented letters, such as those with codes C9 and E9 in the next list, do not.
  const std::string letters = "azAZ09-_@\xC4\xD6\xDC\xE4\xF6\xFC\xDF";
  for (char c : letters) EXPECT_TRUE(Letter(c)) << Byte(c);
  const std::string others = " .,;:!?*+/\\()[]{}$#\"'\xC9\xE9\xC0\xFF\x8A\xB5";
  for (char c : others) EXPECT_FALSE(Letter(c)) << Byte(c);
  EXPECT_TRUE(LetterW(u'\u00E4'));
  EXPECT_TRUE(LetterW(u'x'));
  EXPECT_FALSE(LetterW(u'\u0141'));
  EXPECT_FALSE(LetterW(u'\u0084'));  // C1 control, not 1252's 132
  EXPECT_TRUE(Digit('0') && Digit('9'));
  EXPECT_FALSE(Digit('a') || Digit('/') || Digit(':'));
}

TEST(QlnStringChars, ShortFormsCutToMaxLen) {
  EXPECT_EQ(ToUpper("m\xfcller", 255), "M\xdcLLER");
  // The second argument limits the length of the result, so six letters with a limit of 3 leave
  // three.
  EXPECT_EQ(ToUpper("abcdef", 3), "ABC");
  EXPECT_EQ(ToLower("ABC\xC4", 255), "abc\xE4");
  EXPECT_EQ(ToUpperL(std::string(300, 'a')), std::string(300, 'A'));
  // Without a limit the short form still cuts at 255, while ToUpperL above keeps all 300
  // characters.
  EXPECT_EQ(ToUpper(std::string(300, 'a')), std::string(255, 'A'));
  EXPECT_EQ(ToLowerL("X\x9F"), "x\xFF");
}

// ---------------------------------------------------------------------------
// OEM and ANSI

uint8_t OemToAnsi(int c) {
  // The conversion edits a string in place, so a single code is wrapped in a string of one
  // character and read back from its first position.
  std::string s = S1(c);
  ConvertToAnsi(s);
  return Byte(s[0]);
}

uint8_t AnsiToOem(int c) {
  std::string s = S1(c);
  ConvertToOem(s);
  return Byte(s[0]);
}

TEST(QlnStringOem, NamedBestFitEntries) {
  // Several OEM codes share one ANSI character, for example 176 to 180 all give 166, so this
  // direction cannot be undone for all of them. The round trip test below lists which codes are
  // lost.
  const std::pair<int, int> oemToAnsi[] = {
      {176, 166}, {177, 166}, {178, 166}, {179, 166}, {180, 166}, {185, 166}, {186, 166},
      {204, 166}, {219, 166}, {254, 166}, {191, '+'}, {192, '+'}, {217, '+'}, {218, '+'},
      {187, '+'}, {188, '+'}, {200, '+'}, {201, '+'}, {196, '-'}, {205, '-'}, {213, 'i'},
      {220, '_'}, {223, 175}, {242, '='}, {15, 164},  {20, 182},  {21, 167},  {255, 255},
      // ordinary letters of code page 850
      {0x81, 0xFC}, {0x84, 0xE4}, {0x8E, 0xC4}, {0x99, 0xD6}, {0x9A, 0xDC}, {0xE1, 0xDF},
      {0x9F, 0x83}, {0x98, 0xFF}, {0xD5, 'i'}, {'A', 'A'}, {0, 0}, {14, 14}, {127, 127},
  };
  for (auto [oem, ansi] : oemToAnsi) EXPECT_EQ(OemToAnsi(oem), ansi) << oem;
  // Characters that code page 850 lacks get a similar one or an underscore: 147 and 148, the curly
  // quotes, both become the plain double quote, and 128, the euro sign, becomes an underscore.
  const std::pair<int, int> ansiToOem[] = {
      {128, '_'}, {129, '_'}, {141, '_'}, {143, '_'}, {144, '_'}, {157, '_'}, {145, '\''},
      {146, '\''}, {147, '"'}, {148, '"'}, {133, '.'}, {149, 7},   {150, '-'}, {151, '-'},
      {152, '~'}, {153, 'T'}, {138, 'S'}, {154, 's'}, {140, 'O'}, {156, 'o'}, {142, 'Z'},
      {158, 'z'}, {159, 'Y'}, {139, '<'}, {155, '>'}, {136, '^'}, {137, '%'}, {134, 197},
      {135, 206}, {255, 255}, {0xFC, 0x81}, {0xE4, 0x84}, {0xDF, 0xE1}, {0x83, 0x9F},
      {160, 255}, {'z', 'z'},
  };
  for (auto [ansi, oem] : ansiToOem) EXPECT_EQ(AnsiToOem(ansi), oem) << ansi;
}

TEST(QlnStringOem, RoundTripLosesOnlyTheBestFitCharacters) {
  // The OEM codes that do not come back after a trip to ANSI and back. 176 and 177 both turn into
  // 166, so at most one of them could return, and neither does.
  const std::set<int> oemLost = {15,  20,  21,  152, 176, 177, 178, 179, 180, 185, 186, 187,
                                 188, 191, 192, 193, 194, 195, 196, 197, 200, 201, 202, 203,
                                 204, 205, 206, 213, 217, 218, 219, 220, 223, 242, 254};
  // Compares two truth values for each code, so the test fails both when an unlisted code is lost
  // and when a listed one survives. A change to one conversion table therefore usually needs a
  // change here.
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(AnsiToOem(OemToAnsi(c)) != c, oemLost.count(c) == 1) << "OEM " << c;
  // 160 is lost because it becomes OEM 255, and OEM 255 comes back as ANSI 255.
  std::set<int> ansiLost = {15, 20, 21, 160};
  for (int c = 128; c < 160; ++c)
    if (c != 131) ansiLost.insert(c);  // "ƒ" exists in both
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(OemToAnsi(AnsiToOem(c)) != c, ansiLost.count(c) == 1) << "ANSI " << c;
}

TEST(QlnStringOem, Variants) {
  std::string oem = "M\x81ller \xE1";
  std::string s = oem;
  ConvertToAnsiL(s);
  EXPECT_EQ(s, "M\xFCller \xDF");
  ConvertToOemL(s);
  EXPECT_EQ(s, oem);
  // A writable array and not a pointer to a literal, because the conversion overwrites the
  // characters where they stand. One byte replaces one byte, so the text keeps its length.
  char buffer[] = "\x84\x94\x81";
  ConvertToAnsiP(buffer);
  EXPECT_STREQ(buffer, "\xE4\xF6\xFC");
  ConvertToOemP(buffer);
  EXPECT_STREQ(buffer, "\x84\x94\x81");
  // A null pointer must be accepted and do nothing.
  ConvertToAnsiP(nullptr);
  // Wide: a character Windows-1252 holds stands for its 8-bit code.
  std::u16string w = u"\u0081\u00E1\u0141x";  // OEM ü, OEM ß, not in 1252, x
  ConvertToAnsiW(w);
  EXPECT_EQ(w, u"\u00FC\u00DF\u0141x");
  ConvertToOemW(w);
  EXPECT_EQ(w, u"\u0081\u00E1\u0141x");
  // The euro sign has code 128 in Windows-1252, and the wide form gives the same underscore that
  // the 8-bit table above lists for 128.
  std::u16string euro = u"\u20AC";
  ConvertToOemW(euro);
  EXPECT_EQ(euro, u"_");
}

// ---------------------------------------------------------------------------
// Positions and small edits

TEST(QlnStringPositions, Table) {
  // Positions count from 1, so 0 is free to mean that the character was not found.
  EXPECT_EQ(CPos('b', "abcb"), 2);
  EXPECT_EQ(CPos('x', "abc"), 0);
  EXPECT_EQ(CPos('a', ""), 0);
  EXPECT_EQ(nChar('c', "abc"), 3);
  // Unlike CPos, nChar reports a missing character as the length plus one: 4 for three characters
  // and 1 for an empty text.
  EXPECT_EQ(nChar('x', "abc"), 4);
  EXPECT_EQ(nChar('x', ""), 1);
  EXPECT_EQ(PPos("12.5"), 3);
  EXPECT_EQ(PPos("125"), 0);
  // The last argument is the position where the search starts. The matches in this text begin at 2
  // and 4, so a start at 3 finds 4 and a start at 5 finds none.
  EXPECT_EQ(NPos("ab", "xabab", 1), 2);
  EXPECT_EQ(NPos("ab", "xabab", 3), 4);
  EXPECT_EQ(NPos("ab", "xabab", 5), 0);
  EXPECT_EQ(NPos("ab", "xabab", 99), 0);
  // A start before the text counts as its beginning, and one far behind its end, as in the line
  // above, simply finds nothing.
  EXPECT_EQ(NPos("ab", "xabab", -3), 2);
  EXPECT_EQ(NPos("", "abc", 1), 0);
  EXPECT_EQ(NPosW(u"\u0141", u"a\u0141\u0141", 3), 3);
  EXPECT_EQ(DiffPos("abc", "abd"), 3);
  // When one text is the beginning of the other, the result is the position just behind the
  // shorter one. Equal texts give their length plus one, so 4 for three characters does not by
  // itself mean that they differ.
  EXPECT_EQ(DiffPos("abc", "abcde"), 4);
  EXPECT_EQ(DiffPos("abc", "abc"), 4);
  EXPECT_EQ(DiffPos("", "x"), 1);
  // The search covers the first 20 characters: the letter is found at position 20 and no longer at
  // position 21.
  EXPECT_TRUE(InStr('t', std::string(19, '.') + "t"));
  EXPECT_FALSE(InStr('t', std::string(20, '.') + "t"));
  // Tab, carriage return and line feed are not counted, which leaves a, b, c and the umlaut.
  EXPECT_EQ(l_length("ab\tc\r\n\xE4"), 4);
}

// An in-place edit of a text, its input and what it must leave.
template <class Str>
struct EditCase {
  const char* name;
  // A plain function pointer, so the lambdas in the tables must capture nothing. Each one
  // therefore contains its own limit and fill character.
  void (*edit)(Str&);
  Str in, out;
};

TEST(QlnStringEdits, Table) {
  // In the row with the limit of 3 the blanks go first and the cut comes second: two blanks and
  // abcdef become abcdef and then abc. In the other order only a single letter would remain.
  const EditCase<std::string> narrow[] = {
      {"ChangeChar", [](std::string& s) { ChangeChar(s, '.', ','); }, "a.b.c", "a,b,c"},
      {"SkipChar", [](std::string& s) { SkipChar(s, 255, '0'); }, "000120", "120"},
      {"SkipChar cut", [](std::string& s) { SkipChar(s, 3, ' '); }, "  abcdef", "abc"},
      {"SkipCharL", [](std::string& s) { SkipCharL(s, '0'); }, "0000", ""},
      {"QlnTrimRight", [](std::string& s) { QlnTrimRight(s, 255, ' '); }, "abc   ", "abc"},
      {"QlnTrimRight cut", [](std::string& s) { QlnTrimRight(s, 2, '.'); }, "abc...", "ab"},
      {"QlnTrimRightL", [](std::string& s) { QlnTrimRightL(s, '-'); }, "----", ""},
      {"NoBlanks", [](std::string& s) { NoBlanks(s, 255); }, "  a b  ", "a b"},
      {"NoBlanks all", [](std::string& s) { NoBlanks(s, 255); }, "   ", ""},
  };
  for (const auto& c : narrow) {
    // The edits work in place and the table is const, so each row runs on a copy.
    std::string s = c.in;
    c.edit(s);
    EXPECT_EQ(s, c.out) << c.name;
  }
  // SkipCharW removes the run at the front only, so the star behind the x stays.
  const EditCase<std::u16string> wide[] = {
      {"ChangeCharW", [](std::u16string& s) { ChangeCharW(s, u'\u0141', u'L'); }, u"\u0141x\u0141",
       u"LxL"},
      {"SkipCharW", [](std::u16string& s) { SkipCharW(s, u'*'); }, u"**x*", u"x*"},
      {"QlnTrimRightW", [](std::u16string& s) { QlnTrimRightW(s, u'\u0141'); }, u"x\u0141\u0141",
       u"x"},
  };
  for (const auto& c : wide) {
    std::u16string s = c.in;
    c.edit(s);
    EXPECT_EQ(s, c.out) << c.name;
  }
}

TEST(QlnStringEdits, RandomStringDrawsLowerCaseLetters) {
  // Kept so that the last line of the test can put the generator back where it was.
  const uint32_t seed = win::GetRandSeed();
  win::SetRandSeed(20240607);
  const std::string first = RandomString(200);
  // Setting the same seed again must give the same 200 letters, so the text may depend on nothing
  // but the generator.
  win::SetRandSeed(20240607);
  EXPECT_EQ(RandomString(200), first);  // reproducible from the generator's seed
  ASSERT_EQ(first.size(), 200u);
  std::set<char> seen(first.begin(), first.end());
  for (char c : seen) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
  // 200 draws from 26 letters should show nearly all of them. The bound of 20 catches a generator
  // that is stuck on a few letters, and the fixed seed keeps the result the same on each run.
  EXPECT_GE(seen.size(), 20u);
  EXPECT_EQ(RandomString(0), "");
  // A negative length counts as zero, and one above 255 is cut to 255.
  EXPECT_EQ(RandomString(-5), "");
  EXPECT_EQ(RandomString(300).size(), 255u);
  win::SetRandSeed(seed);
}

// ---------------------------------------------------------------------------
// Dynamic short strings

TEST(QlnStringDyn, LayoutAndLifetime) {
  PDynString p;
  MakeDynString("abc", p);
  ASSERT_NE(p, nullptr);
  // The block starts with a length byte, followed by the characters. The literal is split because
  // the hex escape would otherwise take the letters a, b and c as further hex digits.
  EXPECT_EQ(0, std::memcmp(p.get(), "\x03" "abc", 4));
  std::string s;
  MakeStatString(p, s, 255);
  EXPECT_EQ(s, "abc");
  // The limit applies to the target string and leaves the block itself unchanged.
  MakeStatString(p, s, 2);
  EXPECT_EQ(s, "ab");
  MakeDynString(std::string(300, 'x'), p);
  // One length byte can count no further than 255, so 300 characters are cut.
  EXPECT_EQ(p[0], 255);
  ForgetDynString(p);
  EXPECT_EQ(p, nullptr);
  s = "old";
  // A null block stands for the empty text, and the old content of the target must be gone
  // afterwards.
  MakeStatString(p, s, 255);
  EXPECT_EQ(s, "");
  CreateDynString(p, 4);
  // A block created by length alone has its length byte set and its characters zeroed.
  EXPECT_EQ(0, std::memcmp(p.get(), "\x04\0\0\0\0", 5));
  CreateDynString(p, 999);
  EXPECT_EQ(p[0], 255);
}

TEST(QlnStringDyn, CreateDynAnsiStrCopy) {
  struct Case {
    // Both bounds count from 1 and are inclusive, so 2 to 4 of abcdef gives bcd. Bounds outside
    // the text are clipped, 0 to 2 giving ab, and a range that is reversed or lies behind the end
    // gives an empty block, not a null one.
    int from, to;
    std::string expected;
  } cases[] = {{2, 4, "bcd"}, {1, 99, "abcdef"}, {6, 6, "f"}, {7, 9, ""},
               {4, 2, ""},    {0, 2, "ab"},      {-5, 1, "a"}};
  for (const Case& c : cases) {
    PDynString p = CreateDynAnsiStrCopy("abcdef", c.from, c.to);
    ASSERT_NE(p, nullptr);
    std::string s;
    MakeStatString(p, s, 255);
    EXPECT_EQ(s, c.expected) << c.from << ".." << c.to;
  }
  PDynString p = CreateDynAnsiStrCopy(std::string(400, 'q'), 1, 400);
  EXPECT_EQ(p[0], 255);
}

// ---------------------------------------------------------------------------
// X-strings

std::vector<uint8_t> XBuffer(std::u16string_view s, size_t extraChars = 0) {
  // Two bytes for the length word and two for each character. The fill value EE shows later which
  // bytes were never written, and the extra characters leave room behind the text for that check.
  std::vector<uint8_t> x(2 + 2 * (s.size() + extraChars), 0xEE);
  // 65535 is the most that the 16-bit length word can count.
  XStrPLCopy(x, s, 65535);
  return x;
}

TEST(QlnStringX, LayoutIsLengthWordAndLittleEndianCharacters) {
  // Ten bytes less the length word leave room for four characters, the bound that the later lines
  // of this test run into.
  std::vector<uint8_t> x(10, 0xEE);
  XStrPLCopy(x, u"A\u0141", 255);
  const uint8_t expected[] = {2, 0, 'A', 0, 0x41, 0x01, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 10), x);
  EXPECT_EQ(XStrLen(x), 2);
  EXPECT_EQ(XStrPas(x), u"A\u0141");
  XStrPLCopy(x, u"abcdef", 3);
  EXPECT_EQ(XStrPas(x), u"abc");
  XStrPLCopy(x, u"abcdefgh", 100);  // the buffer holds 4 characters
  EXPECT_EQ(XStrPas(x), u"abcd");
  XSetLength(x, 1);
  EXPECT_EQ(XStrPas(x), u"a");
  // A length beyond the buffer is reduced to the four characters that fit.
  XSetLength(x, 9);
  EXPECT_EQ(XStrLen(x), 4);
}

TEST(QlnStringX, DamagedOrShortBuffersStayInside) {
  // The length word claims 1000, but 7 bytes less 2 leave 5, which is two whole characters. The
  // odd last byte is ignored.
  std::vector<uint8_t> damaged = {0xE8, 0x03, 'x', 0, 'y', 0, 'z'};  // claims 1000
  EXPECT_EQ(XStrLen(damaged), 2);
  EXPECT_EQ(XStrPas(damaged), u"xy");
  char16_t dest[8];
  // The limit counts characters without the closing zero, so 7 is the most that an array of 8 can
  // take.
  WStrWXLCopy(dest, damaged, 7);
  EXPECT_EQ(std::u16string(dest), u"xy");
  // One byte cannot hold even the length word. Reading gives an empty text, and both writing calls
  // must leave the byte as it is.
  std::vector<uint8_t> tiny = {5};
  EXPECT_EQ(XStrLen(tiny), 0);
  EXPECT_EQ(XStrPas(tiny), u"");
  XSetLength(tiny, 3);
  XStrPLCopy(tiny, u"abc", 3);
  EXPECT_EQ(tiny[0], 5);
  EXPECT_EQ(XStrPas({}), u"");
}

TEST(QlnStringX, CopyAndCompare) {
  auto x = XBuffer(u"hello");
  char16_t dest[8];
  std::fill(std::begin(dest), std::end(dest), u'#');
  WStrWXLCopy(dest, x, 3);
  EXPECT_EQ(std::u16string(dest), u"hel");
  // Three characters and the closing zero fill positions 0 to 3, so position 4 must still hold the
  // fill character.
  EXPECT_EQ(dest[4], u'#');
  // A limit of 0 still writes the closing zero.
  WStrWXLCopy(dest, x, 0);
  EXPECT_EQ(dest[0], u'\0');
  // The order is that of the character codes: a is 97 and comes after A with 65, and U+FFFF comes
  // last because codes compare as unsigned. A text that begins another one comes before it.
  struct Case {
    std::u16string a, b;
    int expected;
  } cases[] = {
      {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"abd", u"abc", 1},
      {u"ab", u"abc", -1}, {u"abc", u"ab", 1},   {u"", u"", 0},
      {u"a", u"A", 1},     {u"\uFFFF", u"a", 1}, {u"", u"a", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XStrIComp(XBuffer(c.a), XBuffer(c.b)), c.expected);
}

// ---------------------------------------------------------------------------
// Sorting forms and replacements

TEST(QlnStringSwitch, AllVariants) {
  std::string s = "Name^First";
  SwitchString(s, 255);
  EXPECT_EQ(s, "First^Name");
  s = "no caret";
  SwitchString(s, 255);
  EXPECT_EQ(s, "no caret");
  // The split is at the first caret, and everything behind it moves to the front as one piece: a
  // and b^c become b^c^a.
  s = "a^b^c";
  SwitchStringL(s);
  EXPECT_EQ(s, "b^c^a");
  s = "^x";
  SwitchStringL(s);
  EXPECT_EQ(s, "x^");
  std::u16string w = u"M\u00FCller^\u0141ukasz";
  SwitchStringW(w);
  EXPECT_EQ(w, u"\u0141ukasz^M\u00FCller");
  auto x = XBuffer(u"Doe^John", 3);
  SwitchStringX(x);
  EXPECT_EQ(XStrPas(x), u"John^Doe");
  // The text has 8 characters, so the first byte behind it is at 2 plus 16. It must still hold the
  // fill value from XBuffer.
  EXPECT_EQ(x[2 + 2 * 8], 0xEE);  // nothing written behind the text
}

TEST(QlnStringTausch, ReplacesLeftToRight) {
  std::u16string w = u"a-b-c";
  TauschW(w, u"-", u"--");
  EXPECT_EQ(w, u"a--b--c");
  w = u"aaa";
  TauschW(w, u"a", u"aa");  // continues behind each replacement
  EXPECT_EQ(w, u"aaaaaa");
  w = u"aaa";
  TauschW(w, u"aa", u"b");
  EXPECT_EQ(w, u"ba");
  // An empty search text changes nothing, and the call must return.
  w = u"abc";
  TauschW(w, u"", u"x");
  EXPECT_EQ(w, u"abc");
  // Characters Windows-1252 cannot hold are distinct: "Ł" is no "Ń", and "?"
  // stands only for itself.
  w = u"\u0141x?";
  TauschW(w, u"\u0143x", u"N");
  EXPECT_EQ(w, u"\u0141x?");
  TauschW(w, u"?", u"!");
  EXPECT_EQ(w, u"\u0141x!");
  std::string s = "ab ab ab";
  // The limit applies to the result: the full replacement would be xyz xyz xyz, of which five
  // characters stay.
  Tausch(s, 5, "ab", "xyz");
  EXPECT_EQ(s, "xyz x");
  s = "M\xFCller";
  TauschL(s, "\xFC", "ue");
  EXPECT_EQ(s, "Mueller");
}

TEST(QlnStringTransform, UmlauteEliminieren) {
  // Umlauts of either case become two capitals and sharp s becomes SS, the hyphen is dropped and
  // other accented letters stay. The result is never longer than 10 characters here, even with a
  // limit of 255, and a smaller limit cuts further, as AErger with 3 gives AEr.
  struct Case {
    std::string in;
    int maxLen;
    std::string out;
  } cases[] = {
      {"Gr\xF6\xDF" "e", 255, "GrOESSe"},
      {"\xE4\xC4\xF6\xD6\xFC\xDC", 255, "AEAEOEOEUE"},  // 12 characters, 10 survive
      {"a-b", 255, "ab"},
      {"ABCDEFGHIJKL", 255, "ABCDEFGHIJ"},
      {"\xE4rger", 3, "AEr"},
      {"\xE9t\xE9", 255, "\xE9t\xE9"},
  };
  for (Case& c : cases) {
    UmlauteEliminieren(c.in, c.maxLen);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(QlnStringTransform, FormLinksAndRechts) {
  // FormLinks fills at the end and FormRechts at the start, but both cut at the end. FormRechtsL
  // also fills at the end. A tab does not count towards the width, so a, tab, b has width 2 and
  // still gets one fill character for a width of 3.
  const EditCase<std::string> cases[] = {
      {"pad end", [](std::string& s) { FormLinks(s, 6, '.'); }, "abc", "abc..."},
      {"pad start", [](std::string& s) { FormRechts(s, 6, '.'); }, "abc", "...abc"},
      {"cut left form", [](std::string& s) { FormLinks(s, 4, ' '); }, "abcdef", "abcd"},
      {"cut right form", [](std::string& s) { FormRechts(s, 4, ' '); }, "abcdef", "abcd"},
      {"tab not counted", [](std::string& s) { FormLinks(s, 3, '-'); }, "a\tb", "a\tb-"},
      // A fill character that is not printable still ends the padding.
      {"fill 0", [](std::string& s) { FormRechts(s, 5, '\0'); }, "ab", std::string("\0\0\0ab", 5)},
      {"at most 255", [](std::string& s) { FormLinks(s, 400, '*'); }, "x",
       "x" + std::string(254, '*')},
      {"long pad", [](std::string& s) { FormRechtsL(s, 5, '0'); }, "abc", "abc00"},
      {"long cut", [](std::string& s) { FormRechtsL(s, 2, '0'); }, "abcdef", "ab"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    c.edit(s);
    EXPECT_EQ(s, c.out) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Matching

TEST(QlnStringMatch, WildcardTable) {
  // An empty pattern matches any text. A star at the very end also matches nothing at all, but a
  // star before it needs at least one character left in the text. So a** matches ab and not a, and
  // abc** does not match abc.
  struct Case {
    std::u16string text, pattern;
    bool expected;
  } cases[] = {
      {u"abc", u"A*", true},      {u"abc", u"a?c", true},   {u"abc", u"", true},
      {u"abc", u"abc**", false},  {u"ab", u"a*c", false},   {u"", u"*", true},
      {u"", u"", true},           {u"", u"**", false},      {u"", u"?", false},
      {u"abc", u"*", true},       {u"abc", u"ABC", true},   {u"abc", u"ab", false},
      {u"ab", u"abc", false},     {u"abc", u"*c", true},    {u"abc", u"*b", false},
      {u"abc", u"a*b*c", true},   {u"abc", u"a**c", true},  {u"ab", u"a**", true},
      {u"a", u"a**", false},      {u"abc", u"*?", true},    {u"abc", u"???", true},
      {u"abc", u"????", false},   {u"axbxc", u"*x*", true}, {u"\u00E4rger", u"\u00C4R*", true},
      {u"\u0141", u"\u0142", false},                       {u"x*y", u"x*y", true},
      {u"mississippi", u"m*iss*ppi", true},                 {u"mississippi", u"m*iss*x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchW(c.text, c.pattern), c.expected)
        << rtl::WideToUtf8(c.text) << " ~ " << rtl::WideToUtf8(c.pattern);
  EXPECT_TRUE(Match("Stra\xDF" "e", "STRA\xDF*"));
  EXPECT_TRUE(Match1("M\xFCller", "m\xDC?ler"));
  EXPECT_FALSE(Match2("abc", "abc**"));
}

TEST(QlnStringMatch, ManyStarsStayFast) {
  // A backtracking matcher needs exponential time here.
  std::u16string text(3000, u'a');
  std::u16string pattern;
  for (int i = 0; i < 40; ++i) pattern += u"*a";
  // The text has no b, so the match has to fail, and only after the stars could have been spread
  // over the text in a vast number of ways.
  EXPECT_FALSE(MatchW(text, pattern + u"*b"));
  EXPECT_TRUE(MatchW(text, pattern + u"*"));
}

TEST(QlnStringMatch, Soundex) {
  // The first character is kept as a capital and up to three digits follow, without zeros to fill
  // up. Equal digits in a row merge, but a letter between them separates them: in Ashcraft s and c
  // both give 2 with h between, then r gives 6. The first character never suppresses a digit, so
  // the f in Pfister still gives 1.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Robert", u"R163"}, {u"Rupert", u"R163"}, {u"Pfister", u"P123"}, {u"A", u"A"},
      {u"", u""},           {u"Tymczak", u"T522"}, {u"Ashcraft", u"A226"}, {u"Lee", u"L"},
      {u"Bbbb", u"B1"},     {u"bob", u"B1"},      {u"\u00E4bc", u"\u00C412"},
      {u"1abc", u"112"},    {u"Sabs", u"S12"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(Soundex(in), key) << rtl::WideToUtf8(in);
}

// ---------------------------------------------------------------------------
// The built-in comparison

const TStrCmpOptions kNone{};
const TStrCmpOptions kCase{scoCaseSensitive};
const TStrCmpOptions kPartial{scoPartialCompare};

int CmpL(std::string_view a, std::string_view b, TStrCmpOptions o) {
  // The lengths are passed along because a string_view need not end with a zero.
  return StrCmpL(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()), o);
}

int CmpU(std::u16string_view a, std::u16string_view b, TStrCmpOptions o) {
  return StrCmpU(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()), o);
}

// One comparison with its exact result. Folded letters first compare like their plain ones, and a
// fold decides only when the texts are otherwise equal: Müller comes after Muller, but Äpfel comes
// before Zebra. Sharp s compares as ss, so alone it is greater than s and less than st. A closing
// star ends the comparison only with the partial option.
struct CmpCase {
  std::string a, b;
  TStrCmpOptions options;
  int expected;
};

// Cases that hold for the 8-bit comparison and, on the wide forms of the
// same texts, for the wide one.
const CmpCase kCmpCases[] = {
    {"strasse", "stra\xDF" "e", kNone, 0},
    {"stra\xDF" "e", "strasse", kNone, 0},
    {"Muller", "M\xFCller", kNone, -1},  // the later folded character is greater
    {"M\xFCller", "Muller", kNone, 1},
    {"M\xFCll\xE9r", "M\xFCller", kNone, 1},
    {"\xC9" "a", "Ea", kNone, 0},  // a fold at index 0 does not count
    {"x\xE9", "xe", kNone, 1},
    {"abc*", "abcdef", kPartial, 0},
    {"abcdef", "abc*", kPartial, 0},
    {"abc*", "abd", kPartial, -1},
    {"ab*", "a*", kPartial, 0},
    {"abc*", "abcdef", kNone, -1},
    {"abc", "ABC", kNone, 0},
    {"abc", "ABC", kCase, 1},
    {"ABC", "abd", kNone, -1},
    {"a^b", "a b", kNone, 0},
    {"\xDF", "s", kNone, 1},
    {"\xDF", "ss", kNone, 0},
    {"\xDF" "a", "ssb", kNone, -1},
    {"\xDF", "st", kNone, -1},
    {"abc", "abcd", kNone, -1},
    {"abcd", "abc", kNone, 1},
    {"", "", kNone, 0},
    {"", "a", kNone, -1},
    {"\x8A" "x", "Sx", kNone, 0},  // Š folds to S
    {"x\x8A", "xs", kNone, 1},
    {"x\x8A", "xs", kCase, -1},  // S < s
    {"\xC4pfel", "Apfel", kCase, 0},
    {"x\xC4", "xa", kCase, -1},
    {"Zebra", "\xC4pfel", kNone, 1},
};

TEST(QlnStringCompare, StrCmpL) {
  for (const CmpCase& c : kCmpCases)
    EXPECT_EQ(CmpL(c.a, c.b, c.options), c.expected) << c.a << " : " << c.b;
  // 255 folds to "y" in the 8-bit comparison.
  EXPECT_EQ(CmpL("x\xFF", "xy", kNone), 1);
  // 255 counts as y and so comes before z. Only against a plain y, where the texts are otherwise
  // equal, does the fold make it greater.
  EXPECT_EQ(CmpL("x\xFF", "xz", kNone), -1);
  // Negative lengths count as empty.
  EXPECT_EQ(StrCmpL("a", "b", -1, -1, kNone), 0);
}

TEST(QlnStringCompare, StrCmpUAgreesWithStrCmpLOn1252Text) {
  for (const CmpCase& c : kCmpCases)
    EXPECT_EQ(CmpU(rtl::AnsiToWide(c.a), rtl::AnsiToWide(c.b), c.options), c.expected)
        << c.a << " : " << c.b;
}

TEST(QlnStringCompare, StrCmpUKeepsCharactersOutside1252Apart) {
  // Reduced to its low 8 bits U+0141 would be "A".
  EXPECT_EQ(CmpU(u"\u0141", u"A", kNone), 1);
  // The same pair the other way round must give the opposite sign, as a sort relies on it.
  EXPECT_EQ(CmpU(u"A", u"\u0141", kNone), -1);
  EXPECT_EQ(CmpU(u"x\u0141", u"xA", kNone), 1);
  EXPECT_EQ(CmpU(u"\u0141", u"\u0142", kNone), -1);  // no case folding outside 1252
  EXPECT_EQ(CmpU(u"\u0141", u"\u0141", kNone), 0);
  EXPECT_NE(CmpU(u"\u0080", u"\u20AC", kNone), 0);    // C1 control versus the euro sign
  EXPECT_EQ(CmpU(u"\u0100", u"\u00FF", kCase), 1);    // after every 1252 character
  // In the wide comparison 255 is not folded.
  EXPECT_EQ(CmpU(u"x\u00FF", u"xz", kNone), 1);
}

TEST(QlnStringCompare, ShortStringForms) {
  // Only the sign is checked here, since the size of the result is not part of what the test
  // demands.
  EXPECT_EQ(Sign(StrCmpAnsi("abc", "ABC")), 1);
  // The short forms take a closing star as the end of the comparison without being given an
  // option.
  EXPECT_EQ(StrCmpAnsi("abc*", "abcdef"), 0);
  EXPECT_EQ(StrCmpIAnsi("abc", "ABC"), 0);
  EXPECT_EQ(StrCmpIAnsi("ABC*", "abcdef"), 0);
  EXPECT_EQ(StrCmpIAnsi("C_Form", "CreateObject"), 1);  // "_" sorts after letters
  EXPECT_EQ(StrCmpIAnsi("\xC4hnlich", "Alles"), -1);     // Ä sorts with A
  EXPECT_EQ(StrCmpIAnsi("Access", "\xC4hnlich"), -1);
  // OEM ü is ü: it folds to u and sorts after the plain u.
  EXPECT_EQ(StrCmpIOem("M\x81LLER", "muller"), 1);
  // OEM code 8E is Ä, which folds to A and equals the a, so the second characters decide and b
  // comes before c.
  EXPECT_EQ(StrCmpIOem("\x8E" "b", "ac"), -1);
}

// ---------------------------------------------------------------------------
// HTML

TEST(QlnStringHtml, CharToHtml) {
  // Characters with an entity name in the table use it, others above 127 are written as their
  // decimal code, and plain ones such as the apostrophe pass unchanged.
  const std::pair<int, const char*> cases[] = {
      {'<', "&lt;"},       {'>', "&gt;"},     {'&', "&amp;"},       {'"', "&quot;"},
      {233, "&eacute;"},   {162, "&cslash;"}, {195, "&#195;"},      {'a', "a"},
      {169, "&copy;"},     {198, "&AElig;"},  {223, "&szlig;"},     {252, "&uuml;"},
      {128, "&#128;"},     {255, "&#255;"},   {160, "&#160;"},      {'\'', "'"},
  };
  for (auto [c, html] : cases) EXPECT_EQ(CharToHtml(C(c)), html) << c;
  for (int c = 0; c < 256; ++c) EXPECT_LE(CharToHtml(C(c)).size(), 10u);
  EXPECT_EQ(CharToHtmlW(u'\u00E9'), u"&eacute;");
  // The number is the Windows-1252 code of the euro sign, not its Unicode value. A character that
  // Windows-1252 lacks passes through unchanged, as the next line shows.
  EXPECT_EQ(CharToHtmlW(u'\u20AC'), u"&#128;");
  EXPECT_EQ(CharToHtmlW(u'\u0141'), u"\u0141");
  EXPECT_EQ(CharToHtmlW(u'<'), u"&lt;");
}

TEST(QlnStringHtml, ToHtmlKeepsListedCharacters) {
  std::u16string w = u"<b>M\u00FCller & \u0141</b>";
  // The second argument lists the characters to leave alone. The angle brackets stay, while the
  // ampersand, which is not listed, becomes an entity.
  EXPECT_EQ(ToHTMLW(w, u"<>"), 0);
  EXPECT_EQ(w, u"<b>M&uuml;ller &amp; \u0141</b>");
  std::string s = "a<\xE4";
  EXPECT_EQ(ToHTMLL(s, ""), 0);
  EXPECT_EQ(s, "a&lt;&auml;");
  s = std::string(100, '<');
  ToHTML(s, "");
  // 100 signs of four characters each make 400. The short form cuts that at 255, even in the
  // middle of an entity, and the long form below keeps it whole.
  EXPECT_EQ(s.size(), 255u);
  s = std::string(100, '<');
  ToHTMLL(s, "");
  EXPECT_EQ(s.size(), 400u);
}

// ---------------------------------------------------------------------------
// Numbers as text

TEST(QlnStringNumbers, StrForm) {
  struct Case {
    double x;
    // The width is a minimum that is filled from the left: the first row has 12 characters and
    // gets three stars to reach 15. A longer number is not cut to it.
    uint16_t width, decimals;
    // A separator of 0 means no grouping. The sign does not count as a digit, so -123456 becomes
    // -123.456 with no separator right behind the minus.
    char sep, fill, point;
    std::string expected;
  } cases[] = {
      {1234567.891, 15, 2, '.', '*', ',', "***1.234.567,89"},
      {-123456, 1, 0, '.', ' ', ',', "-123.456"},
      {-1234567, 1, 0, '.', ' ', ',', "-1.234.567"},
      {-123.5, 1, 1, '.', ' ', ',', "-123,5"},
      {123456.5, 12, 2, '\0', ' ', '.', "   123456.50"},
      {2.345, 1, 2, '\0', ' ', ',', "2,35"},
      {-2.345, 1, 2, '\0', ' ', ',', "-2,35"},
      {0.5, 1, 0, '\0', ' ', ',', "1"},
      {1.0 / 3.0, 1, 20, '\0', ' ', '.', "0.33333333333"},  // at most 11 decimals
      {7, 200, 0, '\0', '0', '.', std::string(79, '0') + "7"},  // width at most 80
      {7, 5, 0, '\0', '\0', '.', "7"},                          // fill 0: none
      {1000, 1, 0, '\'', ' ', '.', "1'000"},
      {100, 1, 0, '\'', ' ', '.', "100"},
      {1e20, 1, 0, ',', ' ', '.', "100,000,000,000,000,000,000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrForm(c.x, c.width, c.decimals, c.sep, c.fill, c.point), c.expected)
        << c.expected;
  // 1e300 has 301 digits before the point, so the result is cut at 255 characters.
  EXPECT_EQ(StrForm(1e300, 1, 11, '\0', ' ', '.').size(), 255u);
}

TEST(QlnStringNumbers, RealStr) {
  // Up to nine decimals are kept and closing zeros dropped, but a large number loses them:
  // 1234567890.1 gives 1234567890, while 12345678901.5 is rounded up. Negative zero has no sign,
  // and 1e20 is still written out where 1e300 takes an exponent.
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},
      {3, "3"},
      {-3, "-3"},
      {0, "0"},
      {-0.0, "0"},
      {1234567890.1, "1234567890"},
      {12345678901.5, "12345678902"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.3"},
      {2.0000000000001, "2."},  // the decimals vanish, the point stays
      {1e20, "100000000000000000000"},
      {1e300, "1E300"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(RealStr(x), text) << text;
}

TEST(QlnStringNumbers, FloatTexts) {
  EXPECT_EQ(QlnFloatToStr(2.5), "2.500000000000000");
  EXPECT_EQ(QlnFloatToStr(-0.1), "-0.100000000000000");
  EXPECT_EQ(QlnFloatToStr(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(QlnFloatToStr(123456.789), "123456.789000000000000");
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // The size includes the closing zero: five characters and the zero fill positions 0 to 5, so
  // position 6 keeps its fill character.
  QlnFloatToPChar(buffer, 6, 2.5);
  EXPECT_STREQ(buffer, "2.500");
  EXPECT_EQ(buffer[6], '#');
  // With a size of 0 nothing is written, not even a closing zero, so the text of the previous call
  // is still there.
  QlnFloatToPChar(buffer, 0, 2.5);
  EXPECT_STREQ(buffer, "2.500");
  char big[40];
  QlnFloatToPChar(big, sizeof big, -7);
  EXPECT_STREQ(big, "-7.000000000000000");
}

// The texts that exports write for floats, byte for byte: 15 significant
// digits, 15 decimals, at most 255 characters, no negative zero.
TEST(QlnStringNumbers, FloatTextsOfEdgeValues) {
  // Rounding to 15 digits comes before the decimals are written: 999999999999999.9 carries over to
  // 1 with 15 zeros, and 9007199254740993 ends in 990. 5e-16 is half of the last decimal and
  // rounds up to it. 1e300 is cut at 255 characters, before its point is reached.
  const std::pair<double, std::string> cases[] = {
      {-0.0, "0.000000000000000"},
      {0.1, "0.100000000000000"},
      {0.1 + 0.2, "0.300000000000000"},  // shortest form has 17 digits
      {-2.0 / 3.0, "-0.666666666666667"},
      {1e15, "1000000000000000.000000000000000"},
      {999999999999999.9, "1000000000000000.000000000000000"},
      {9007199254740993.0, "9007199254740990.000000000000000"},
      {-123456789012345678.0, "-123456789012346000.000000000000000"},
      {1e300, "1" + std::string(254, '0')},
      {5e-324, "0.000000000000000"},
      {5e-16, "0.000000000000001"},
      {std::nan(""), "NAN"},
      {-HUGE_VAL, "-INF"},
  };
  for (const auto& [x, text] : cases) {
    EXPECT_EQ(QlnFloatToStr(x), text) << x;
    // 300 bytes hold the longest text of 255 characters and its zero, so both functions must give
    // the same text here.
    char buffer[300];
    QlnFloatToPChar(buffer, sizeof buffer, x);
    EXPECT_EQ(std::string(buffer), text) << x;
  }
}

TEST(QlnStringNumbers, NumToStrAndZahlString) {
  EXPECT_EQ(NumToStr(5, 1), "5");
  // The width is a minimum that blanks fill on the right. It is honoured only up to a bound, as
  // the row with 20 shows.
  EXPECT_EQ(NumToStr(-12, 5), "-12  ");
  EXPECT_EQ(NumToStr(32767, 0), "32767");
  EXPECT_EQ(NumToStr(-32768, 1), "-32768");
  EXPECT_EQ(NumToStr(1, 20), "1         ");
  EXPECT_EQ(ZahlString(123), "one*two*three");
  // Each decimal digit becomes a word, joined by stars, and the sign is dropped.
  EXPECT_EQ(ZahlString(-40), "four*zero");
  EXPECT_EQ(ZahlString(0), "zero");
  EXPECT_EQ(ZahlString(7), "seven");
  // The smallest 32-bit value has no positive counterpart of the same type, so dropping its sign
  // by a plain 32-bit negation would overflow. The expected digits are those of 2147483648.
  EXPECT_EQ(ZahlString(std::numeric_limits<int32_t>::min()),
            "two*one*four*seven*four*eight*three*six*four*eight");
}

// ---------------------------------------------------------------------------
// Expression text

struct SkipCase {
  std::string text;
  // Counts from 1. The last row starts at 0 and gives the same end as a start at 1.
  int start;
  int16_t result;
  // The position behind the skipped form, or where the scan stopped on an error. For (a[b]c) with
  // its 7 characters it is 8, and for (a] it is 3, the bracket that does not fit.
  int end;
  // The closing character that the scan was waiting for, taken from the innermost open bracket:
  // {[( misses the round one. Brackets inside quotes do not count, nor does one behind a caret, so
  // in (^)x) only the last bracket closes.
  const char* missed;  // nullptr: Missed is not checked
};

const SkipCase kSkipCases[] = {
    {"(a[b]c)", 1, 0, 8, nullptr},
    {"(a]", 1, 56, 3, ")"},
    {"x+y", 1, 0, 2, nullptr},
    {"x+(y)", 3, 0, 6, nullptr},
    {"'abc'd", 1, 0, 6, nullptr},
    {"\"a)\"", 1, 0, 5, nullptr},
    {"'abc", 1, 56, 5, "'"},
    {"(a'b)'c)", 1, 0, 9, nullptr},
    {"(^)x)", 1, 0, 6, nullptr},
    {")", 1, 56, 1, " "},
    {"", 1, 56, 1, " "},
    {"(", 1, 56, 2, ")"},
    {"{[(", 1, 56, 4, ")"},
    {"{[()]}z", 1, 0, 7, nullptr},
    {"(]", 1, 56, 2, ")"},
    {"^", 1, 0, 2, nullptr},
    {"(a^", 1, 56, 4, ")"},
    {"abc", 0, 0, 2, nullptr},
};

TEST(QlnStringScan, SkipForm) {
  for (const SkipCase& c : kSkipCases) {
    // Missed is global, so it is set to a value that no row expects. A result left over from the
    // row before cannot pass for a new one.
    QlnError::Missed = "?";
    int pos = c.start;
    EXPECT_EQ(SkipForm(c.text, pos), c.result) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
    if (c.missed) {
      EXPECT_EQ(QlnError::Missed.Str(), c.missed) << c.text;
    }
  }
  // Leaves the global as a blank for the tests that run later.
  QlnError::Missed = " ";
}

TEST(QlnStringScan, SkipFormW) {
  for (const SkipCase& c : kSkipCases) {
    QlnError::Missed = "?";
    int pos = c.start;
    EXPECT_EQ(SkipFormW(rtl::AnsiToWide(c.text), pos), c.result) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
    if (c.missed) {
      // The wide scanner reports through the same global as the 8-bit one, so the expected texts
      // need no wide form.
      EXPECT_EQ(QlnError::Missed.Str(), c.missed) << c.text;
    }
  }
  int pos = 1;
  EXPECT_EQ(SkipFormW(u"(\u0141[\u2022])", pos), 0);
  // The text has six characters, so the scan ends at 7, counted in characters and not in bytes.
  EXPECT_EQ(pos, 7);
  QlnError::Missed = " ";
}

TEST(QlnStringScan, SkipFormHoldsAHundredLevels) {
  std::string hundred = std::string(100, '(') + std::string(100, ')');
  int pos = 1;
  EXPECT_EQ(SkipForm(hundred, pos), 0);
  // 100 opening and 100 closing brackets are skipped as one form, which ends behind character 200.
  EXPECT_EQ(pos, 201);
  std::string deeper = std::string(101, '[') + std::string(101, ']');
  pos = 1;
  EXPECT_EQ(SkipForm(deeper, pos), 60);
  // The scan stops on the bracket that would open level 101, although the text is balanced and
  // would close it again.
  EXPECT_EQ(pos, 101);
  std::u16string wide(5000, u'{');
  pos = 1;
  EXPECT_EQ(SkipFormW(wide, pos), 60);
}

TEST(QlnStringScan, LabString) {
  // The label is the longest run of allowed characters from the start, at most 40 of them, without
  // its closing underscores. The point is allowed, so Art.Nr_ gives Art.Nr, and é ends the label.
  const std::pair<std::string, std::string> cases[] = {
      {"Name_1 x", "Name_1"},
      {"Art.Nr_ (x)", "Art.Nr"},
      {"Gr\xF6\xDF" "e", "Gr\xF6\xDF" "e"},
      {"__", ""},
      {" lead", ""},
      {"caf\xE9", "caf"},
      {"A-B@c$", "A-B@c"},
      {std::string(45, 'x'), std::string(40, 'x')},
  };
  for (const auto& [in, label] : cases) EXPECT_EQ(LabString(in), label) << in;
}

TEST(QlnStringScan, InPath) {
  struct Case {
    // The list is split at semicolons, commas and blanks, and an entry fits when the directory
    // begins with it, with case counting. So C:\DATA covers C:\DATA\X but not the shorter C:\DAT.
    std::string paths, dir;
    // AUTO fits only in capitals and only when both flags are set; the rows turn off one condition
    // at a time.
    bool allowAuto, netDrive, expected;
  } cases[] = {
      {"C:\\DATA;D:\\NET", "C:\\DATA\\X", false, false, true},
      {"C:\\DATA D:\\NET", "D:\\NET\\Y", false, false, true},
      {"C:\\DATA,,D:\\NET", "D:\\NET", false, false, true},
      {"c:\\data", "C:\\DATA", false, false, false},
      {"AUTO", "X:\\", true, true, true},
      {"AUTO", "X:\\", true, false, false},
      {"AUTO", "X:\\", false, true, false},
      {"auto", "X:\\", true, true, false},
      {"C", "C:\\", false, false, false},          // one character: never examined
      {"C:\\A;D", "D:\\", false, false, false},    // starts at the last character
      {"C:\\A;DD", "DD\\x", false, false, true},
      {"", "C:\\", false, false, false},
      {";;;", "C:\\", false, false, false},
      {"C:\\DATA", "C:\\DAT", false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InPath(c.paths, c.dir, c.allowAuto, c.netDrive), c.expected)
        << c.paths << " / " << c.dir;
}

TEST(QlnStringScan, IsNetIsFalseForLocalDrives) {
  EXPECT_FALSE(IsNet("C:\\"));
  EXPECT_FALSE(IsNet("C:\\tmp\\x.dat"));
  EXPECT_FALSE(IsNet("relative\\x.dat"));
}

TEST(QlnStringOptions, SetBehavesLikeTheFlags) {
  TStrCmpOptions o;
  EXPECT_EQ(o.Bits(), 0);
  o.Include(scoPartialCompare);
  EXPECT_TRUE(o.Contains(scoPartialCompare));
  EXPECT_FALSE(o.Contains(scoCaseSensitive));
  // The bit values are fixed here, 1 for case sensitive and 2 for partial, because Bits and
  // FromBits pass the set on as a number.
  EXPECT_EQ(o.Bits(), 2);
  EXPECT_EQ((TStrCmpOptions{scoCaseSensitive, scoPartialCompare}.Bits()), 3);
  EXPECT_EQ(TStrCmpOptions::FromBits(1), TStrCmpOptions{scoCaseSensitive});
  o.Exclude(scoPartialCompare);
  EXPECT_EQ(o, TStrCmpOptions{});
  // Checked when compiling: each short string type takes exactly one byte more than its capacity,
  // so no padding or extra member may be added.
  static_assert(sizeof(Str40) == 41 && sizeof(Str3) == 4 && sizeof(Str255) == 256);
}

}  // namespace
