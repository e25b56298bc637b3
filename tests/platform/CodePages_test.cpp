#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePages, AnsiToWideFollowsWindows1252) {
  const std::pair<unsigned char, char16_t> cases[] = {
      {0x00, 0x0000}, {'A', u'A'},     {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
      {0x82, 0x201A}, {0x83, 0x0192},  {0x8A, 0x0160}, {0x8C, 0x0152}, {0x8D, 0x008D},
      {0x8E, 0x017D}, {0x8F, 0x008F},  {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122},
      {0x9D, 0x009D}, {0x9F, 0x0178},  {0xA0, 0x00A0}, {0xDF, 0x00DF}, {0xFF, 0x00FF},
  };
  for (const auto& [ansi, wide] : cases) {
    EXPECT_EQ(rtl::AnsiToWideChar(ansi), wide) << int(ansi);
    EXPECT_EQ(rtl::WideToAnsiChar(wide), ansi) << int(ansi);
    EXPECT_TRUE(rtl::IsAnsiChar(wide));
  }
}

TEST(CodePages, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(rtl::WideToAnsi(rtl::AnsiToWide(all)), all);
  // A text converts byte by byte as each byte does alone.
  const std::u16string wide = rtl::AnsiToWide(all);
  ASSERT_EQ(wide.size(), all.size());
  for (int c = 0; c < 256; ++c) EXPECT_EQ(wide[static_cast<size_t>(c)], rtl::AnsiToWideChar(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(rtl::Utf8ToAnsi(rtl::AnsiToUtf8(all)), all);
}

TEST(CodePages, CharactersOutside1252BecomeQuestionMarks) {
  const char16_t outside[] = {0x0080, 0x009F, 0x0100, 0x0141, 0x20AD, 0xFFFD};
  for (char16_t c : outside) {
    EXPECT_FALSE(rtl::IsAnsiChar(c)) << int(c);
    EXPECT_EQ(rtl::WideToAnsiChar(c), '?') << int(c);
  }
  // A surrogate pair is one character.
  EXPECT_EQ(rtl::WideToAnsi(u"a\U0001F600b"), "a?b");
  EXPECT_EQ(rtl::Utf8ToAnsi("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xC5\x81"), "Gr\xFC\xDF \x80 ?");
}

// Code units stored at any alignment (as in a record) convert as the same
// text does, cut to the room given without splitting a surrogate pair.
TEST(CodePages, WideUnitsConvertAtAnyAlignmentWithinTheirRoom) {
  struct Case {
    std::u16string text;
    size_t room;
    std::string expected;
  };
  const Case cases[] = {
      {u"", 5, ""},
      {u"plain", 9, "plain"},
      {u"plain", 3, "pla"},
      {u"\u20AC\u00E9\u0141", 9, "\x80\xE9?"},
      {u"a\U0001F600b", 9, "a?b"},
      {u"a\U0001F600b", 2, "a?"},
      {u"ab\U0001F600", 9, "ab?"},
      {u"a\xD800", 9, "a?"},  // a lone high surrogate at the end
      {u"\xDC00\xD800x", 9, "??x"},
  };
  for (const Case& c : cases) {
    for (size_t offset : {0, 1, 3}) {
      SCOPED_TRACE(std::to_string(offset) + " " + c.expected);
      std::string bytes(offset, 'z');
      bytes.append(reinterpret_cast<const char*>(c.text.data()), 2 * c.text.size());
      std::string out(c.room + 1, '#');
      const size_t n = rtl::WideUnitsToAnsi(bytes.data() + offset, c.text.size(), out.data(), c.room);
      EXPECT_EQ(out.substr(0, n), c.expected);
      EXPECT_EQ(out.substr(n), std::string(c.room + 1 - n, '#'));  // nothing written beyond
      if (c.room >= c.text.size()) {
        EXPECT_EQ(rtl::WideToAnsi(c.text), c.expected);
      }
    }
  }
}

TEST(CodePages, Utf8AndUtf16AreExact) {
  const std::u16string wide = u"A\u00E9\u20AC\U0001F600\u0800\u07FF\uFFFF";
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE0\xA0\x80\xDF\xBF\xEF\xBF\xBF";
  EXPECT_EQ(rtl::WideToUtf8(wide), utf8);
  EXPECT_EQ(rtl::Utf8ToWide(utf8), wide);
  EXPECT_EQ(rtl::AnsiToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
}

TEST(CodePages, InvalidUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\x80", u"\uFFFD"},                        // lone continuation byte
      {"a\xC3", u"a\uFFFD"},                      // cut sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},                  // maximal prefix replaced once
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& [utf8, wide] : cases) EXPECT_EQ(rtl::Utf8ToWide(utf8), wide);
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(rtl::WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
