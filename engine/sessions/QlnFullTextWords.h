// Full-text word extraction: which characters make words, how the texts of
// a record's columns are cut into words (HTML tags skipped and character
// entities decoded on request), the stop words that are left out, and the
// HTML-to-text conversion of whole texts and memo columns.
//
// Characters. Texts are Windows-1252. The standard word characters are
// A-Z, a-z and the codes 138, 140, 154, 156, 159, 181, 192..214, 216..246
// and 248..255; digits, blanks, punctuation, 215 and 247 are not. The
// extra word characters of an index definition count as word characters
// wherever words are taken, but never inside an entity name.
//
// Scanning (TWordScanner). The scanner keeps its state from one text to
// the next: between words, in a word, in a tag, in an entity. A text that
// ends the word (a column value, a hard line end) hands over the word in
// progress; a continuation line (a memo line cut without separator that
// has a next line) does not, so a word cut across two memo lines is one
// word. A tag left open carries over to the next text; an entity left
// open is dropped together with the word before it. Words are at most 255
// characters (further characters are dropped), entity names too.
//
// Entities (DecodeEntity): "uml", "ring", "slash", "tilde", "acute",
// "grave" and "circ" after one letter, "lig" after two, the names copy,
// amp, quot, lt, gt, reg, trade and nbsp, and (for ConvertHTMLW only) "#"
// with a decimal code; anything else is unknown ('?'). The suffixes and
// names compare without regard to case; the letters are taken as written.
// "&aring;" gives the small letter and "&quot;" the double quote.
//
// Stop words: a list sorted by QlnString::StrCmpIAnsi without duplicates,
// compared without regard to case.
//
// Files named by record data. A string column whose value begins with "#"
// names a text file whose words are indexed in place of the value, only
// when the scanner has a file directory (TWordScanner::FileDirectory, set
// from the index definition; empty, the default, indexes the value as
// text). The name is taken below that directory only: an empty name, an
// absolute name (a leading "\" or "/", a drive or share), a ":" anywhere
// and a ".." component are refused and add no words.
//
// Outside input: texts, memo lines, entity names and files are bounded by
// their lengths; nothing is read past a text, nothing written past the
// 255-character word and name buffers. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnText.h"
#include "tables/QlnRelation.h"

namespace QlnFullTextWords {

// Option bit of an index definition: the texts are HTML.
constexpr uint16_t ftoHtml = 8;
// The longest word and entity name kept.
constexpr size_t MaxWordLength = 255;
// Lines of a file named by "#" are read with this width.
constexpr uint16_t FileLineWidth = 128;

// The standard set.
bool IsWordChar(uint8_t c);

// The character an entity name stands for; '?' for an unknown name. With
// numeric, "#" and a decimal code 1..255 give that character.
char DecodeEntity(std::string_view name, bool numeric);

// A new stop-word list from a text file, one word per line (lines of up
// to 255 characters), sorted, without duplicates (any case). An empty
// name or a file that cannot be read gives an empty list.
std::vector<std::string> ReadContraIndex(const std::string& fileName);
// Sorts a list and drops duplicates (any case), as ReadContraIndex does.
void SortStopWords(std::vector<std::string>& list);
// Whether word is in a list sorted by SortStopWords (any case).
bool IsStopWord(const std::vector<std::string>& list, std::string_view word);

// The plain text of an HTML text: tags (from "<" to the next ">" or the
// end) removed, entities ("&" not followed by a blank, up to the next ";"
// or the end) decoded, an unknown entity kept as written.
void ConvertHTMLW(std::u16string& text);

// Whether name, relative to a file directory, stays inside it (see the top).
bool IsConfinedName(std::string_view name);

class TWordScanner {
 public:
  // Receives every word found that is not a stop word; the view holds
  // only for the call (it may point into the text being scanned).
  using TStore = std::function<void(std::string_view word)>;

  TWordScanner(uint16_t options, std::string_view extraChars, const std::vector<std::string>* stopWords,
               TStore store);

  uint16_t Options;
  // The directory of the files that "#" values name; empty: no files.
  std::string FileDirectory;

  // Empties the word in progress (before each column); a tag stays open.
  void StartColumn();
  // Scans text; endsWord: the text ends the word in progress (see the top).
  void TakeText(std::string_view text, bool endsWord);
  // Each line of a list, a continuation line with a next line not ending
  // the word.
  void TakeLines(const QlnText::TTextZeile* lines);
  // The words of column (a column number) of record rec of relation: a
  // string column's value (or the file it names), a memo's lines, another
  // column's text of up to 255 characters. A column without value adds
  // nothing. 0, or a memo read's negative code.
  [[nodiscard]] int16_t TakeColumn(QlnRelation::TQlnRelation& relation, uint16_t column, const uint8_t* rec);
  // The extra characters or the standard set.
  bool IsWordOrExtra(uint8_t c) const { return wordOrExtra_[c]; }

 private:
  enum TState : uint8_t { sBetween, sWord, sTag, sEntity };
  // Hands word over unless it is a stop word.
  void Store(std::string_view word);
  // Hands over the word in progress and empties it.
  void HandOver();
  // The end of the run of word characters of text from from.
  size_t RunEnd(std::string_view text, size_t from) const {
    size_t end = from;
    while (end < text.size() && wordOrExtra_[static_cast<uint8_t>(text[end])]) ++end;
    return end;
  }
  // Appends the run of word characters of text from from to the word (up
  // to its length): the end of the run.
  size_t TakeRun(std::string_view text, size_t from);
  void TakeFile(std::string_view name);

  std::array<bool, 256> wordOrExtra_{};
  const std::vector<std::string>* stopWords_;
  TStore store_;
  TState state_ = sBetween;
  std::string word_;
  std::string entity_;
  // Line ends and blanks are no word characters: without HTML a memo's
  // text is scanned as it is read, not as its list of lines.
  bool plainLines_ = false;
  std::string memo_;
};

// Converts the HTML text of memo column column (a column number) of the
// relation's current record into plain text; when a line changed, the
// text is stored as a new memo and the record replaced. 0, a memo read's
// or write's negative code, or the replacement's error; 44 for a column
// that is no memo.
[[nodiscard]] int16_t ConvMemoNew(QlnRelation::TQlnRelation& relation, uint16_t column);

}  // namespace QlnFullTextWords
