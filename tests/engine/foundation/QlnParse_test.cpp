/*
 * Checks the text-scanning helpers of QlnParse: words, identifiers, paths, blanks, decimal
 * numbers, binary number tokens and names in parentheses. The scanners take the text and a
 * position by reference, and return their result through an output argument or, for ExtractWord,
 * as the return value. Positions count from 1, and a scan that runs off the text leaves the
 * position one past the last character. Most cases therefore check both the result and where the
 * scan stopped, because a following call continues from there.
 */
#include "foundation/QlnParse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QlnParse;

TEST(QlnParse, NextWord) {
  // pos is the start and after the expected stop, both counted from 1. A zero extra adds no word
  // character: "x^y z" gives "x^y" with '^' but only "x" without it.
  struct Case {
    const char* text;
    char extra;
    int32_t pos;
    const char* word;
    int32_t after;
  } cases[] = {
      {"  a-b.c. x", 0, 1, "a-b.c", 9},     // trailing full stop dropped, position kept
      {"Table.Column=1", 0, 1, "Table.Column", 13},
      {"'abc' rest", 0, 1, "abc", 5},       // position left on the closing quote
      {"\"a b\"", 0, 1, "a b", 5},
      {"'open", 0, 1, "open", 6},           // no closing quote: to the end
      {"x^y z", '^', 1, "x^y", 4},
      {"x^y z", 0, 1, "x", 2},
      {"abc^", '^', 1, "abc", 5},           // a trailing extra character is dropped
      {"\t\tword", 0, 1, "word", 7},
      {"\xC4rger \xDF", 0, 1, "\xC4rger", 6},  // umlauts are word characters
      {"+5", 0, 1, "", 1},
      {"abc", 0, 4, "", 4},
      {"abc", 0, 0, "abc", 4},              // a position before the text counts as 1
      {"", 0, 1, "", 1},
  };
  for (const Case& c : cases) {
    int32_t pos = c.pos;
    // The old content must be replaced even when no word is found, as with "+5", which expects an
    // empty word.
    std::string word = "junk";
    NextWord(c.text, c.extra, pos, word);
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(pos, c.after) << c.text;
  }
  // A word is a short string.
  int32_t pos = 1;
  std::string word;
  // Only the stored word is cut to 255 characters; the position still passes all 300, so the rest
  // is not read as a second word.
  NextWord(std::string(300, 'a'), 0, pos, word);
  EXPECT_EQ(word.size(), 255u);
  EXPECT_EQ(pos, 301);
}

TEST(QlnParse, WideVariantsDecideTheSame) {
  int32_t pos = 1;
  std::u16string word;
  NextWordW(u"  a-b.c. x", 0, pos, word);
  EXPECT_EQ(word, u"a-b.c");
  EXPECT_EQ(pos, 9);
  pos = 1;
  // Inside quotes, characters outside code page 1252 are kept, although they end an unquoted word.
  // The position stays on the closing quote, the fourth character.
  NextWordW(u"'\u4E00\u4E01' x", 0, pos, word);
  EXPECT_EQ(word, u"\u4E00\u4E01");
  EXPECT_EQ(pos, 4);
  pos = 1;
  NextWordW(u"\u00C4x\u4E00", 0, pos, word);  // a character 1252 lacks is no word character
  EXPECT_EQ(word, u"\u00C4x");
  pos = 1;
  NextIdentifierW(u" id_1.x", 0, pos, word);
  EXPECT_EQ(word, u"id_1");
  EXPECT_EQ(pos, 6);
  pos = 1;
  SkipW(u" \t x", pos);
  EXPECT_EQ(pos, 4);
  uint16_t pos16 = 1;
  ScanPathW(u" C:\\dir\\file.txt", pos16, word);
  EXPECT_EQ(word, u"C:\\dir\\file");
}

TEST(QlnParse, NextIdentifier) {
  // Unlike NextWord, an identifier ends at a full stop and a quote does not open one, so
  // "'quoted'" gives nothing and leaves the position at 1.
  struct Case {
    const char* text;
    char extra;
    const char* word;
    int32_t after;
  } cases[] = {
      {" name.field", 0, "name", 6},
      {"a$b c", '$', "a$b", 4},
      {"ab$ c", '$', "ab", 4},
      {"'quoted'", 0, "", 1},
      {"_x-1@", 0, "_x-1@", 6},
  };
  for (const Case& c : cases) {
    int32_t pos = 1;
    std::string word;
    NextIdentifier(c.text, c.extra, pos, word);
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(pos, c.after) << c.text;
  }
}

TEST(QlnParse, ScanPathStopsAtAFullStop) {
  uint16_t pos = 1;
  std::string path;
  ScanPath("  C:\\dir\\file.txt", pos, path);
  EXPECT_EQ(path, "C:\\dir\\file");
  // Two blanks and the eleven characters of "C:\dir\file" put the full stop at 14, and the scan
  // stays on it.
  EXPECT_EQ(pos, 14);
  pos = 1;
  ScanPath("\\\\server\\share\\x y", pos, path);
  EXPECT_EQ(path, "\\\\server\\share\\x");
  // A 16-bit position stops at 65535 instead of wrapping around.
  const std::string longPath(70000, 'a');
  pos = 1;
  ScanPath(longPath, pos, path);
  EXPECT_EQ(pos, 65535);
  EXPECT_EQ(path.size(), 255u);
}

TEST(QlnParse, SkipLeavesThePositionOnTheFirstNonBlank) {
  uint16_t pos = 1;
  Skip(" \t x", pos);
  EXPECT_EQ(pos, 4);
  int32_t lpos = 2;
  SkipL("a  ", lpos);
  // All of the text from position 2 is blank, so the position ends at 4, one past the three
  // characters.
  EXPECT_EQ(lpos, 4);
}

TEST(QlnParse, SmallNumbers) {
  // A digit is added only while the value is below 6500, which keeps it within 16 bits: 6499 takes
  // another 9 and becomes 64999, but 6500 ignores the last 0 of "65000". The position passes the
  // ignored digits too.
  struct Case {
    const char* text;
    uint16_t value;
    uint16_t after;
  } cases[] = {
      {"65535", 6553, 6},  // digits beyond 6500 are read but ignored
      {"64999", 64999, 6},
      {"65000", 6500, 6},
      {"6500", 6500, 5},
      {"12a", 12, 3},
      {"-5", 0, 1},  // no sign
      {"", 0, 1},
      {"0000000000000000000001", 1, 23},
  };
  for (const Case& c : cases) {
    uint16_t pos = 1, value = 999;
    LiesWord(c.text, pos, value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(pos, c.after) << c.text;
    // The same rows run with a 32-bit position, so both widths must agree on value and stop.
    int32_t lpos = 1;
    LiesWordL(c.text, lpos, value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(lpos, c.after) << c.text;
  }
}

TEST(QlnParse, Int32Numbers) {
  // Too large a number is held at the maximum, yet its remaining digits are consumed: the 14-digit
  // row ends at 15.
  struct Case {
    const char* text;
    int32_t value;
    uint16_t after;
  } cases[] = {
      {"2147483647", 2147483647, 11},
      {"2147483648", 2147483647, 11},  // too large: the largest value
      {"99999999999999", 2147483647, 15},
      {"214748364x", 214748364, 10},
      {"0", 0, 2},
  };
  for (const Case& c : cases) {
    uint16_t pos = 1;
    int32_t value = -1;
    LiesInt32(c.text, pos, value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(pos, c.after) << c.text;
    int32_t lpos = 1;
    LiesInt32L(c.text, lpos, value);
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(QlnParse, ExtractWordReadsNumberTokens) {
  const std::string code("\x42\x2C\x01\x43\x07\x99\x42\x05", 8);
  int32_t pos = 1;
  int16_t error = 0;
  // Token 0x42 is followed by two bytes, low byte first: 0x2C + 0x01 * 256 = 300. Token 0x43 is
  // followed by one byte, so the next call gives 7 and moves from 4 to 6.
  EXPECT_EQ(ExtractWord(code, pos, error), 300);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(ExtractWord(code, pos, error), 7);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ExtractWord(code, pos, error), 0);  // 0x99 is no number token
  EXPECT_EQ(error, 41);
  EXPECT_EQ(pos, 6);
  // Cleared so that the next 41 must come from the new call and is not left over from the last
  // one.
  error = 0;
  pos = 7;  // 0x42 cut off by the end of the code
  EXPECT_EQ(ExtractWord(code, pos, error), 0);
  EXPECT_EQ(error, 41);
  EXPECT_EQ(pos, 7);
  error = 0;
  pos = 8;  // the last byte
  // Starting on the last byte or beyond the code gives 0 without an error, unlike a 0x42 token
  // whose two bytes are incomplete.
  EXPECT_EQ(ExtractWord(code, pos, error), 0);
  EXPECT_EQ(error, 0);
  pos = 100;
  EXPECT_EQ(ExtractWord(code, pos, error), 0);
  EXPECT_EQ(error, 0);
}

TEST(QlnParse, NameExtraktAndShortStrings) {
  std::string name = "x";
  NameExtrakt("Kunde (Kunden.dat) ", name);
  EXPECT_EQ(name, "Kunden.dat");
  // Blanks after the parenthesis and the quotes are removed, while the blank inside the quoted
  // name stays.
  NameExtrakt("Kunde(  'Alte Kunden')", name);
  EXPECT_EQ(name, "Alte Kunden");
  // Without a parenthesis the result is emptied, so the name from the previous call does not
  // survive.
  NameExtrakt("no parenthesis", name);
  EXPECT_EQ(name, "");
  NameExtrakt("trailing(", name);
  EXPECT_EQ(name, "");
  std::string text;
  ExtractShortString("short", text);
  EXPECT_EQ(text, "short");
}

}  // namespace
