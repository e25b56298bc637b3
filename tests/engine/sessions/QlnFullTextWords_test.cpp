// Full-text word extraction: word characters, tags, entities, stop words,
// line continuation, the HTML conversion and the confinement of file names.
#include "sessions/QlnFullTextWords.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnText.h"
#include "platform/CodePages.h"

namespace {

using QlnFullTextWords::TWordScanner;

// One scanner takes the texts in order, so what outlasts a text, such as a tag still open, reaches
// the next one. The flag true ends the word at the end of each text. The callback's view is copied
// into a string at once, so the result doesn't depend on how long the view stays valid.
std::vector<std::string> Words(const std::vector<std::string>& texts, uint16_t options,
                               const std::string& extra = "", const std::vector<std::string>* stop = nullptr) {
  std::vector<std::string> found;
  TWordScanner s(options, extra, stop, [&](std::string_view w) { found.emplace_back(w); });
  for (const std::string& t : texts) s.TakeText(t, true);
  return found;
}

using W = std::vector<std::string>;

// Rows are filled by position, so the order of the fields matters. With options 8 tags and
// entities are interpreted; with 0 "M&uuml;ller" falls into "M", "uuml" and "ller". The characters
// in extra count as word characters besides the letters.
struct TCase {
  const char* name;
  std::vector<std::string> texts;
  uint16_t options;
  std::string extra;
  W words;
};

TEST(FullTextWords, TextsGiveTheirWords) {
  // Expected words are Windows-1252 bytes. A literal such as "\xDF" "e" is split because a hex
  // escape takes every hex digit that follows and would swallow the e. A word over 255 characters
  // loses its tail, which doesn't come back as a second word.
  const TCase cases[] = {
      {"entity in a word", {"M&uuml;ller"}, 8, "", {"M\xFCller"}},
      {"entity without html", {"M&uuml;ller"}, 0, "", {"M", "uuml", "ller"}},
      {"bold tag", {"<b>Word</b> next"}, 8, "", {"Word", "next"}},
      {"tag splits a word", {"ab<i>cd</i>ef"}, 8, "", {"ab", "cd", "ef"}},
      {"tag names are no words", {"<table border=1><tr>x"}, 8, "", {"x"}},
      {"copyright ends the word", {"abc&copy;def"}, 8, "", {"abc", "def"}},
      {"unknown entity ends the word", {"abc&foo;def"}, 8, "", {"abc", "def"}},
      {"numeric reference ends the word", {"ab&#252;cd"}, 8, "", {"ab", "cd"}},
      {"ligatures continue the word", {"&AElig;ther stra&szlig;e"}, 8, "", {"\xC6ther", "stra\xDF" "e"}},
      {"accents", {"caf&eacute; &Agrave;la na&iuml;ve"}, 8, "", {"caf\xE9", "\xC0la", "naive"}},
      {"ring slash tilde", {"&aring;l &Oslash;re se&ntilde;or"}, 8, "", {"\xE5l", "\xD8re", "se\xF1or"}},
      {"amp is no word character", {"R&amp;D"}, 8, "", {"R", "D"}},
      {"digits split words", {"abc123def"}, 0, "", {"abc", "def"}},
      {"extra characters join them", {"abc123def x-y"}, 0, "0123456789-", {"abc123def", "x-y"}},
      {"extra characters are no entity names", {"a&b1uml;c"}, 8, "1", {"abc"}},
      {"Windows-1252 letters", {"Stra\xDF" "e \xC6r\xF8 na\xEFve \xD7 \xF7 \x8A\x9C\x9F\xB5"}, 0, "",
       {"Stra\xDF" "e", "\xC6r\xF8", "na\xEFve", "\x8A\x9C\x9F\xB5"}},
      {"a text ending in an entity drops it and the word", {"abc&uuml", "next"}, 8, "", {"next"}},
      {"a tag stays open across texts", {"a<b", "c>d"}, 8, "", {"a", "d"}},
      {"each text ends the word", {"ab", "cd"}, 0, "", {"ab", "cd"}},
      {"long words are cut", {std::string(300, 'x')}, 0, "", {std::string(255, 'x')}},
      {"long words are cut within a text", {std::string(300, 'x') + " y"}, 0, "", {std::string(255, 'x'), "y"}},
      {"empty texts", {"", " ", "&;"}, 8, "", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Words(c.texts, c.options, c.extra), c.words) << c.name;
}

// A text cut anywhere into two, the first part continuing its word, gives
// the words of the whole text.
TEST(FullTextWords, TextsCutAnywhereGiveTheSameWords) {
  const std::vector<std::string> stop = {"and"};
  const struct {
    std::string text;
    uint16_t options;
  } cases[] = {
      {"one two  three", 0},
      {"and cat and", 0},
      {"M&uuml;ller and <b>Word</b>&nbsp;x ab<i>cd</i>ef R&amp;D abc&copy;def", 8},
      {"stra&szlig;e &AElig;ther a&b;c <", 8},
      {std::string(260, 'y') + " " + std::string(256, 'z'), 0},
  };
  // The last text has words of 260 and 256 characters, so some cuts fall beyond the 255 that are
  // kept. After a cut at 258 the remaining two y must still be dropped, not reported as a new
  // word.
  for (const auto& c : cases) {
    auto scan = [&](size_t cut) {
      W found;
      TWordScanner s(c.options, "", &stop, [&](std::string_view w) { found.emplace_back(w); });
      // False leaves the word open, so a cut inside a word, a tag or an entity such as "&uu" and
      // "ml;" has to be resumed by the next call.
      s.TakeText(std::string_view(c.text).substr(0, cut), false);
      s.TakeText(std::string_view(c.text).substr(cut), true);
      return found;
    };
    // Here the second part is empty, so the reference result itself relies on an empty text with
    // true ending the last word.
    const W whole = scan(c.text.size());
    // Without this check two empty results would compare equal and the cuts would prove nothing.
    EXPECT_FALSE(whole.empty()) << c.text;
    for (size_t cut = 0; cut < c.text.size(); ++cut) EXPECT_EQ(scan(cut), whole) << c.text << " cut at " << cut;
  }
}

TEST(FullTextWords, StopWordsInAnyCase) {
  std::vector<std::string> stop = {"the", "AND", "and", "Of"};
  // "AND" and "and" are equal when case is ignored, so one of them goes and four entries become
  // three.
  QlnFullTextWords::SortStopWords(stop);
  EXPECT_EQ(stop.size(), 3u);
  EXPECT_EQ(Words({"The cat AND the hat of"}, 0, "", &stop), (W{"cat", "hat"}));

  qlntest::TempDir dir;
  // The second "the" must vanish on reading, and the carriage returns must not become part of the
  // words.
  qlntest::WriteHostFile(dir.File("stop.txt"), "the\r\nOf\r\nthe\r\nand\r\n");
  const std::vector<std::string> read = QlnFullTextWords::ReadContraIndex(dir.File("stop.txt"));
  // The order ignores case: by byte values "Of" would come before "and".
  EXPECT_EQ(read, (W{"and", "Of", "the"}));
  EXPECT_TRUE(QlnFullTextWords::IsStopWord(read, "OF"));
  EXPECT_FALSE(QlnFullTextWords::IsStopWord(read, "off"));
  // An empty name and a missing file both give an empty list, so a caller can't tell them from a
  // file without words.
  EXPECT_TRUE(QlnFullTextWords::ReadContraIndex("").empty());
  EXPECT_TRUE(QlnFullTextWords::ReadContraIndex(dir.File("missing.txt")).empty());
}

TEST(FullTextWords, MemoLinesContinueWords) {
  // Builds a linked list with one node per part. Both pointers start as null, the empty list, and
  // AppendString moves them along.
  auto lines = [](std::vector<std::pair<std::string, QlnText::TEOLState>> parts) {
    QlnText::TTextZeile *first = nullptr, *last = nullptr;
    for (auto& [text, state] : parts) QlnText::AppendString(text, first, last, state);
    return first;
  };
  // Frees the list it is given, so each call needs a fresh one from lines.
  auto scan = [](QlnText::TTextZeile* list, uint16_t options) {
    W found;
    TWordScanner s(options, "", nullptr, [&](std::string_view w) { found.emplace_back(w); });
    s.TakeLines(list);
    QlnText::LoescheText(list);
    return found;
  };
  // Only e_none joins a line to the next: "data" and "base" become one word here, while the hard
  // and soft line ends below keep them apart.
  EXPECT_EQ(scan(lines({{"one data", QlnText::e_none}, {"base two", QlnText::e_hard}}), 0), (W{"one", "database", "two"}));
  EXPECT_EQ(scan(lines({{"data", QlnText::e_hard}, {"base", QlnText::e_none}}), 0), (W{"data", "base"}));
  EXPECT_EQ(scan(lines({{"data", QlnText::e_soft}, {"base", QlnText::e_none}}), 0), (W{"data", "base"}));
  // The last line ends the word even when it was cut.
  EXPECT_EQ(scan(lines({{"tail", QlnText::e_none}}), 0), (W{"tail"}));
  // After a hard line end a word that begins with an entity is a new word.
  EXPECT_EQ(scan(lines({{"abc", QlnText::e_hard}, {"&uuml;ber", QlnText::e_none}}), 8), (W{"abc", "\xFC" "ber"}));
}

TEST(FullTextWords, EntityNames) {
  using QlnFullTextWords::DecodeEntity;
  // The case of the first letter carries over to the result, while the rest of the name matches in
  // any case, as "xUML" shows.
  EXPECT_EQ(DecodeEntity("Ouml", false), '\xD6');
  EXPECT_EQ(DecodeEntity("xUML", false), 'x');  // another letter: itself
  EXPECT_EQ(DecodeEntity("OElig", false), 'O');
  EXPECT_EQ(DecodeEntity("cslash", false), '\xA2');
  EXPECT_EQ(DecodeEntity("QUOT", false), '"');
  EXPECT_EQ(DecodeEntity("nbsp", false), ' ');
  EXPECT_EQ(DecodeEntity("trade", false), '\x99');
  // '?' is the result for whatever can't be decoded: an empty name, a number when numbers are off,
  // or a number out of range such as 0 or 99999.
  EXPECT_EQ(DecodeEntity("", false), '?');
  EXPECT_EQ(DecodeEntity("#252", false), '?');  // numbers only when asked for
  EXPECT_EQ(DecodeEntity("#252", true), '\xFC');
  EXPECT_EQ(DecodeEntity("#99999", true), '?');
  EXPECT_EQ(DecodeEntity("#0", true), '?');
}

TEST(FullTextWords, ConvertHtmlKeepsUnknownEntities) {
  // ConvertHTMLW changes the wide string in place; converting there and back lets the cases be
  // written as single-byte literals.
  auto convert = [](const std::string& s) {
    std::u16string w = rtl::AnsiToWide(s);
    QlnFullTextWords::ConvertHTMLW(w);
    return rtl::WideToAnsi(w);
  };
  // Numeric references are decoded here, whereas the word scanner ends the word at them.
  EXPECT_EQ(convert("a&#252;b"), "a\xFC" "b");
  EXPECT_EQ(convert("x &foo; <p>y</p> & z &amp;"), "x &foo; y & z &");
  EXPECT_EQ(convert("M&uuml;ller &copy; 2024"), "M\xFCller \xA9 2024");
  // A tag that is never closed takes the rest of the text with it.
  EXPECT_EQ(convert("open <tag"), "open ");
  EXPECT_EQ(convert("end &"), "end &");
  // At the end of the text a known entity is decoded even without its semicolon; the word scanner
  // drops it together with its word.
  EXPECT_EQ(convert("to the end &uuml"), "to the end \xFC");
  EXPECT_EQ(convert("to the end &unknown"), "to the end &unknown");
}

TEST(FullTextWords, FileNamesStayInTheirDirectory) {
  using QlnFullTextWords::IsConfinedName;
  // Dots are harmless within a name or as a single leading one; only parts such as ".." are
  // refused.
  for (const char* good : {"a.txt", "sub/a.txt", "sub\\a.txt", "a..b.txt", ".hidden"}) EXPECT_TRUE(IsConfinedName(good)) << good;
  // Both kinds of slash count as separators, and "C:x" is refused though it has none. "sub/.." is
  // refused as well, although it wouldn't leave the directory.
  for (const char* bad : {"", "/etc/passwd", "\\x", "c:\\x", "C:x", "\\\\server\\share\\x", "../x", "a/../../x",
                          "a\\..\\x", "..", "sub/..", "... /x", "RAMTEXT:"})
    EXPECT_FALSE(IsConfinedName(bad)) << bad;
}

}  // namespace
