/*
 * Checks a linked list of text lines against strings, C buffers, host files and an in-memory text.
 * Each node holds up to 255 characters and an end mark: e_hard stands for CR LF, e_soft for one
 * blank, and e_none for nothing. A test builds a list from some input, takes a snapshot of text
 * and marks to see where lines were split, then often turns the list back into text to see that no
 * character was lost. The file tests work in a temporary directory, while the in-memory text is
 * shared state and is cleared around its use.
 */
#include "foundation/QlnText.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TempDir.h"
#include "foundation/QlnRamFiles.h"

namespace {

using namespace QlnText;

// Copies the text out of a node, so a snapshot stays valid after the list is freed. The defaulted
// comparison lets whole vectors be checked at once.
struct Line {
  std::string text;
  TEOLState eol;
  bool operator==(const Line&) const = default;
};

// Follows Next until null, so a null list gives an empty vector.
std::vector<Line> Lines(const TTextZeile* list) {
  std::vector<Line> v;
  for (const TTextZeile* l = list; l; l = l->Next) v.push_back({std::string(LineText(*l)), l->EOL});
  return v;
}

// A list freed at the end of a test.
struct List {
  TTextZeile* first = nullptr;
  // Kept up to date by AppendString and PCharToTL. It stays null when first is assigned from
  // CreateTextListFromAnsiString, so such a list must not be appended to through last.
  TTextZeile* last = nullptr;
  ~List() { LoescheText(first); }
  std::vector<Line> lines() const { return Lines(first); }
  std::string text() const {
    std::string s;
    TextListToAnsiString(first, s);
    return s;
  }
};

using qlntest::ReadHostFile;
using qlntest::WriteHostFile;

TEST(QlnText, FromAnAnsiStringAndBack) {
  List l;
  l.first = CreateTextListFromAnsiString("abc\r\ndef");
  EXPECT_EQ(l.lines(), (std::vector<Line>{{"abc", e_hard}, {"def", e_none}}));
  // The hard end counts as two characters though no line stores them: 3 + 2 + 3 = 8.
  EXPECT_EQ(CalcTextListLength(l.first), 8);
  EXPECT_EQ(l.text(), "abc\r\ndef");

  // Empty text gives no node at all, not one empty line.
  EXPECT_EQ(CreateTextListFromAnsiString(""), nullptr);
  EXPECT_EQ(CalcTextListLength(nullptr), 0);

  List breaks;  // CR LF, CR and LF each end one line; LF CR ends two
  // The closing CR LF only marks "e" as hard and adds no empty line after it.
  breaks.first = CreateTextListFromAnsiString("a\r\nb\rc\nd\n\re\r\n");
  EXPECT_EQ(breaks.lines(), (std::vector<Line>{{"a", e_hard},
                                               {"b", e_hard},
                                               {"c", e_hard},
                                               {"d", e_hard},
                                               {"", e_hard},
                                               {"e", e_hard}}));
}

TEST(QlnText, LongLinesAreCutOrWrappedAt255) {
  List cut;
  cut.first = CreateTextListFromAnsiString(std::string(300, 'x'));
  // Without a blank to wrap at, the text is cut after 255 characters. The mark is e_none, so
  // joining the lines adds nothing: 255 + 45 = 300.
  EXPECT_EQ(cut.lines(), (std::vector<Line>{{std::string(255, 'x'), e_none}, {std::string(45, 'x'), e_none}}));
  EXPECT_EQ(cut.text(), std::string(300, 'x'));

  // The blank is character 256. It is taken out of both lines and survives as the e_soft mark,
  // which text() turns back into a blank.
  const std::string withBlank = std::string(255, 'x') + ' ' + std::string(44, 'y');
  List soft;
  soft.first = CreateTextListFromAnsiString(withBlank);
  EXPECT_EQ(soft.lines(), (std::vector<Line>{{std::string(255, 'x'), e_soft}, {std::string(44, 'y'), e_none}}));
  EXPECT_EQ(soft.text(), withBlank);
}

TEST(QlnText, TextsWithCrLfBreaksRoundTrip) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // CR LF is the sole break here because a lone CR or LF also becomes e_hard and would come back
  // as CR LF. The long run pushes lines past 255 characters, with and without blanks to wrap at.
  const char* pieces[] = {"a", "b", " ", "\r\n", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
  for (int round = 0; round < 200; ++round) {
    std::string s;
    const size_t n = rng() % 60;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % 5];
    List l;
    l.first = CreateTextListFromAnsiString(s);
    for (const Line& line : l.lines()) ASSERT_LE(line.text.size(), 255u);
    ASSERT_EQ(CalcTextListLength(l.first), static_cast<int32_t>(s.size()));
    ASSERT_EQ(l.text(), s);
  }
}

TEST(QlnText, AppendStringEmptiesItsArgument) {
  List l;
  std::string s = "one";
  AppendString(s, l.first, l.last, e_soft);
  EXPECT_TRUE(s.empty());
  // Unlike CreateTextListFromAnsiString, AppendString adds a single line: of 300 characters 255
  // are kept and the other 45 are dropped.
  s = std::string(300, 'z');
  AppendString(s, l.first, l.last, e_hard);
  EXPECT_EQ(l.lines(), (std::vector<Line>{{"one", e_soft}, {std::string(255, 'z'), e_hard}}));
  EXPECT_EQ(l.last->Next, nullptr);
}

TEST(QlnText, MemoMatch) {
  List l;
  l.first = CreateTextListFromAnsiString("first\r\nHello\r\nlast");
  EXPECT_TRUE(MemoMatch(l.first, "H*"));
  // Upper and lower case are treated alike, and one matching line anywhere in the list is enough.
  EXPECT_TRUE(MemoMatch(l.first, "hello"));
  EXPECT_FALSE(MemoMatch(l.first, "X*"));
  // A null list has no line to match, so even "*" fails.
  EXPECT_FALSE(MemoMatch(nullptr, "*"));
}

TEST(QlnText, PCharToTLWrapsAfter70Characters) {
  std::string words;
  // Gives 100 characters with blanks at indexes 4, 9 and so on up to 69. The blank at index 69
  // becomes the soft end, leaving 69 characters before it and 30 after: 69 + 1 + 30 = 100.
  for (int i = 0; i < 20; ++i) words += "abcd ";
  List wrapped;
  PCharToTL(words.c_str(), static_cast<uint16_t>(words.size()), wrapped.first, wrapped.last);
  const std::vector<Line> lines = wrapped.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), 69u);
  EXPECT_EQ(lines[0].eol, e_soft);
  EXPECT_EQ(lines[1].eol, e_none);
  EXPECT_EQ(wrapped.text(), words);

  const std::string solid(100, 'x');
  List cut;
  PCharToTL(solid.c_str(), 100, cut.first, cut.last);
  EXPECT_EQ(cut.lines(), (std::vector<Line>{{std::string(70, 'x'), e_none}, {std::string(30, 'x'), e_none}}));

  List breaks;
  // The count of 100 exceeds the string, so reading ends at the zero byte. CR alone ends the line,
  // which is why "cd" and "ef" join.
  PCharToTL("ab\r\ncd\nef", 100, breaks.first, breaks.last);  // LF is ignored
  EXPECT_EQ(breaks.lines(), (std::vector<Line>{{"ab", e_hard}, {"cdef", e_none}}));

  List limited;
  // The embedded zero stops reading before the count of 7 is used up. In the next call the count
  // of 2 stops it first, and "gh" starts a new line although "abc" has no line end.
  PCharToTL("abc\0def", 7, limited.first, limited.last);
  PCharToTL("ghijk", 2, limited.first, limited.last);
  EXPECT_EQ(limited.lines(), (std::vector<Line>{{"abc", e_none}, {"gh", e_none}}));

  // A long run of blanks is wrapped before a line outgrows 255 characters.
  const std::string blanks = "a" + std::string(300, ' ') + "b";
  List spaced;
  PCharToTL(blanks.c_str(), static_cast<uint16_t>(blanks.size()), spaced.first, spaced.last);
  for (const Line& line : spaced.lines()) EXPECT_LE(line.text.size(), 255u);
  EXPECT_EQ(spaced.text(), blanks);
}

TEST(QlnText, TextListToPCharNeverWritesBeyondSize) {
  List l;
  l.first = CreateTextListFromAnsiString("abc\r\ndef gh");
  EXPECT_EQ(l.text(), "abc\r\ndef gh");
  // Pairs a buffer size with the exact bytes expected. The text has 11 characters, so size 12 has
  // room for the closing zero and size 11 does not: the result is terminated only if a byte is
  // left over. Expected values ending in zero need an explicit length, or std::string would drop
  // it.
  struct Case {
    int32_t size;
    std::string written;
  } cases[] = {
      {20, std::string("abc\r\ndef gh\0", 12)},
      {11, "abc\r\ndef gh"},
      {12, std::string("abc\r\ndef gh\0", 12)},
      {6, std::string("abc\r\nd", 6)},
      {5, "abc\r\n"},
      {4, std::string("abc\0", 4)},  // CR LF does not fit: stop, then the zero
      {3, "abc"},
      {2, "ab"},
      {0, ""},
  };
  for (const Case& c : cases) {
    // '#' does not occur in the text and the buffer is larger than the biggest size, so a stray
    // write past the expected bytes shows up, padding included.
    std::vector<char> buffer(32, '#');
    TextListToPChar(l.first, buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.data(), c.written.size()), c.written) << c.size;
    for (size_t i = c.written.size(); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], '#') << "size " << c.size << " byte " << i;
  }
}

TEST(QlnText, TLToPChar) {
  List l;
  std::string s = "a<b";
  AppendString(s, l.first, l.last, e_hard);
  s = "c";
  AppendString(s, l.first, l.last, e_soft);
  std::unique_ptr<char[]> text;
  // The result counts the closing zero: "a&lt;b" is 6, CR LF 2, "c" 1, the soft blank 1 and the
  // zero 1, together 11. Without escaping, "a<b" takes 3 instead of 6, hence 8 below.
  EXPECT_EQ(TLToPChar(l.first, text, true), 11);
  EXPECT_STREQ(text.get(), "a&lt;b\r\nc ");
  EXPECT_EQ(TLToPChar(l.first, text, false), 8);
  EXPECT_STREQ(text.get(), "a<b\r\nc ");

  // The text must stay below 65535 bytes.
  List big;
  for (int i = 0; i < 256; ++i) {
    // Has to be refilled in each round because AppendString empties it.
    s = std::string(255, 'x');
    AppendString(s, big.first, big.last, e_none);
  }
  // Fills the text up to exactly 65534 bytes: 256 * 255 = 65280, plus 254. With the zero that
  // gives 65535, the largest result accepted here; one more "z" makes the call return -1.
  s = std::string(65534 - 256 * 255, 'y');
  AppendString(s, big.first, big.last, e_none);
  EXPECT_EQ(TLToPChar(big.first, text, false), 65535);
  s = "z";
  AppendString(s, big.first, big.last, e_none);
  // A fresh pointer, since text still holds the previous buffer and could not show that a refused
  // call allocates nothing.
  std::unique_ptr<char[]> untouched;
  EXPECT_EQ(TLToPChar(big.first, untouched, false), -1);
  EXPECT_EQ(untouched, nullptr);
}

// GoogleTest builds a new fixture for each test, so every test gets its own TempDir object.
class QlnTextFiles : public ::testing::Test {
 protected:
  qlntest::TempDir dir;
};

TEST_F(QlnTextFiles, ReadTextLongAcceptsEveryLineEnd) {
  WriteHostFile(dir.File("t.txt"), "line1\r\nline2\nline3\rline4\r\n\r\nlast");
  List l;
  ASSERT_EQ(ReadTextLong(dir.File("t.txt"), l.first, false, 80), 0);
  EXPECT_EQ(l.lines(), (std::vector<Line>{{"line1", e_hard},
                                          {"line2", e_hard},
                                          {"line3", e_hard},
                                          {"line4", e_hard},
                                          {"", e_hard},
                                          {"last", e_none}}));
}

TEST_F(QlnTextFiles, ReadTextLongWrapsAtWidth) {
  WriteHostFile(dir.File("w.txt"), "hello world again");
  List soft;
  ASSERT_EQ(ReadTextLong(dir.File("w.txt"), soft.first, false, 10), 0);
  // Ten characters would end inside "world", so the line is broken at the blank before it, which
  // becomes the soft end.
  EXPECT_EQ(soft.lines(), (std::vector<Line>{{"hello", e_soft}, {"world", e_soft}, {"again", e_none}}));
  EXPECT_EQ(soft.text(), "hello world again");

  WriteHostFile(dir.File("c.txt"), "abcdefghij");
  List cut;
  ASSERT_EQ(ReadTextLong(dir.File("c.txt"), cut.first, false, 4), 0);
  EXPECT_EQ(cut.lines(), (std::vector<Line>{{"abcd", e_none}, {"efgh", e_none}, {"ij", e_none}}));

  const std::string longLine(1000, 'q');
  WriteHostFile(dir.File("l.txt"), longLine);
  List wide;  // width 0 or above 255 means 255
  ASSERT_EQ(ReadTextLong(dir.File("l.txt"), wide.first, false, 0), 0);
  for (const Line& line : wide.lines()) EXPECT_LE(line.text.size(), 255u);
  EXPECT_EQ(wide.text(), longLine);
}

TEST_F(QlnTextFiles, ReadTextLongConvertsOemAndRefusesBinaryFiles) {
  WriteHostFile(dir.File("oem.txt"), "gr\x81n");  // OEM 0x81 is u with umlaut
  List oem;
  ASSERT_EQ(ReadTextLong(dir.File("oem.txt"), oem.first, true, 80), 0);
  EXPECT_EQ(oem.lines(), (std::vector<Line>{{"gr\xFCn", e_none}}));

  // A zero byte or 0x1A makes ReadTextLong return 1 and leave the list null. The explicit length
  // keeps the zero in the string, and the split literal keeps "cd" from being read as more hex
  // digits.
  for (const std::string& binary : {std::string("ab\0cd", 5), std::string("ab\x1A" "cd")}) {
    WriteHostFile(dir.File("bin.dat"), binary);
    TTextZeile* list = nullptr;
    EXPECT_EQ(ReadTextLong(dir.File("bin.dat"), list, false, 80), 1);
    EXPECT_EQ(list, nullptr);
  }
  TTextZeile* none = nullptr;
  EXPECT_EQ(ReadTextLong(dir.File("missing.txt"), none, false, 80), 2);
  EXPECT_EQ(none, nullptr);
}

TEST_F(QlnTextFiles, ReadTextNewReadsThroughTheMemoryFileReader) {
  WriteHostFile(dir.File("n.txt"), "hello world\r\nab\ncd");
  List l;
  ASSERT_EQ(ReadTextNew(dir.File("n.txt"), l.first, false, 10), 0);
  // ReadTextNew marks the last line e_hard even though the file does not end with a line break,
  // where ReadTextLong gives e_none.
  EXPECT_EQ(l.lines(), (std::vector<Line>{{"hello", e_soft}, {"world", e_hard}, {"ab", e_hard}, {"cd", e_hard}}));

  WriteHostFile(dir.File("oem.txt"), "\x81");
  List oem;
  ASSERT_EQ(ReadTextNew(dir.File("oem.txt"), oem.first, true, 256), 0);
  EXPECT_EQ(oem.lines(), (std::vector<Line>{{"\xFC", e_hard}}));

  TTextZeile* none = nullptr;
  EXPECT_EQ(ReadTextNew(dir.File("missing.txt"), none, false, 128), 37);
  EXPECT_EQ(none, nullptr);
  // A file of 256000 bytes is refused with the same code as a missing one, and the list stays
  // null.
  WriteHostFile(dir.File("big.txt"), std::string(256000, 'x'));
  EXPECT_EQ(ReadTextNew(dir.File("big.txt"), none, false, 128), 37);
  EXPECT_EQ(none, nullptr);
}

TEST_F(QlnTextFiles, RamtextNamesTheMemoryText) {
  // Clears text left by earlier code, as the memory text outlives a single test.
  QlnRamFiles::RewriteRamText();
  QlnRamFiles::WriteLnRamText("first");
  QlnRamFiles::WriteRamText("second");
  // The bare name, in either spelling, selects the memory text instead of a file on disk.
  for (const char* name : {"RAMTEXT", "ramText"}) {
    List fromLong, fromNew;
    ASSERT_EQ(ReadTextLong(name, fromLong.first, false, 80), 0);
    ASSERT_EQ(ReadTextNew(name, fromNew.first, false, 80), 0);
    // The unfinished last line is e_none for both readers here, unlike ReadTextNew with a host
    // file.
    const std::vector<Line> expected = {{"first", e_hard}, {"second", e_none}};
    EXPECT_EQ(fromLong.lines(), expected);
    EXPECT_EQ(fromNew.lines(), expected);
  }
  QlnRamFiles::RewriteRamText();
}

TEST_F(QlnTextFiles, WriteTextWritesCrLfAndConvertsFromOem) {
  List l;
  std::string s = "gr\x81n  ";
  AppendString(s, l.first, l.last, e_hard);
  s = "a";
  AppendString(s, l.first, l.last, e_soft);
  s = "b";
  AppendString(s, l.first, l.last, e_none);
  s = "c";
  AppendString(s, l.first, l.last, e_hard);
  // The list holds OEM bytes: false converts them on writing, so 0x81 becomes 0xFC, and true
  // writes them unchanged. The soft end gives "a b" and the e_none end joins "c" directly.
  ASSERT_EQ(WriteText(dir.File("out.txt"), l.first, false), 0);
  EXPECT_EQ(ReadHostFile(dir.File("out.txt")), "gr\xFCn  \r\na bc\r\n");
  ASSERT_EQ(WriteText(dir.File("out.txt"), l.first, true), 0);
  EXPECT_EQ(ReadHostFile(dir.File("out.txt")), "gr\x81n  \r\na bc\r\n");

  // Written and read back, the text is the same.
  List back;
  // Reads the unconverted file without conversion, so the bytes match. Only the text is compared,
  // since "a bc" now comes back as one line instead of three.
  ASSERT_EQ(ReadTextLong(dir.File("out.txt"), back.first, false, 255), 0);
  EXPECT_EQ(back.text(), "gr\x81n  \r\na bc\r\n");

  EXPECT_EQ(WriteText(dir.File("no/such/dir/out.txt"), l.first, true), 3);
  // A null list is valid input and produces an empty file.
  ASSERT_EQ(WriteText(dir.File("empty.txt"), nullptr, true), 0);
  EXPECT_EQ(ReadHostFile(dir.File("empty.txt")), "");
}

}  // namespace
