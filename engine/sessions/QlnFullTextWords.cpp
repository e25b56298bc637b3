/*
 * Splits column text, memos and text files into words for the full-text index, with the character
 * table, entity decoding and stop word list this needs. TakeColumn resets the scanner with
 * StartColumn, fetches the text by column type and passes it to TakeText, directly or through
 * TakeLines and TakeFile. The scanner's state and its unfinished word live on between calls of
 * TakeText, so a word may be spread over several pieces. Finished words pass the stop word test in
 * Store and go to store_. ConvMemoNew stands apart: it rewrites a memo after ConvertHTMLW has
 * converted its lines.
 */
#include "QlnFullTextWords.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "tables/QlnDataFile.h"

namespace QlnFullTextWords {

namespace {

// Digits are not in the table, so "B12" gives the word "B" unless digits are passed as extra
// characters. The index is the unsigned byte value, hence the casts at the callers.
constexpr std::array<bool, 256> MakeWordChars() {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c : {138, 140, 154, 156, 159, 181}) t[static_cast<size_t>(c)] = true;
  for (int c = 192; c <= 255; ++c) t[static_cast<size_t>(c)] = c != 215 && c != 247;
  return t;
}
constexpr std::array<bool, 256> WordChars = MakeWordChars();

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && QlnString::StrCmpIAnsi(a, b) == 0;
}

bool EndsWith(std::string_view name, std::string_view suffix, size_t prefixLength) {
  return name.size() == prefixLength + suffix.size() && SameText(name.substr(prefixLength), suffix);
}

// One letter, then one of the accent suffixes: the accented vowel, the
// letter itself for another letter.
char Accented(char letter, std::string_view vowels, std::string_view accented) {
  // The two strings run in parallel and must have the same length: 'u' is at 5 in "AOUaou" and
  // takes the byte at 5 of accented.
  const size_t at = vowels.find(letter);
  return at == std::string_view::npos ? letter : accented[at];
}

// Takes '#' and a code from 1 to 255. Three digits at most keep code from overflowing, and c is
// written only on success, so the caller's '?' survives a refusal.
bool NumericName(std::string_view name, char& c) {
  if (name.size() < 2 || name.size() > 4 || name[0] != '#') return false;
  int code = 0;
  for (char d : name.substr(1)) {
    if (d < '0' || d > '9') return false;
    code = code * 10 + (d - '0');
  }
  if (code < 1 || code > 255) return false;
  c = static_cast<char>(code);
  return true;
}

}  // namespace

bool IsWordChar(uint8_t c) { return WordChars[c]; }

// Expects the name without '&' and ';'. For an unknown name it gives '?', on which ConvertHTMLW
// keeps the text as it stands. A letter without an accented form here comes back bare, so "xuml"
// gives 'x'.
char DecodeEntity(std::string_view name, bool numeric) {
  char c = '?';
  if (numeric && NumericName(name, c)) return c;
  const bool letter = !name.empty() && IsWordChar(static_cast<uint8_t>(name[0]));
  if (letter) {
    const char l = name[0];
    if (EndsWith(name, "uml", 1)) return Accented(l, "AOUaou", "\xC4\xD6\xDC\xE4\xF6\xFC");
    if (EndsWith(name, "ring", 1)) return Accented(l, "Aa", "\xC5\xE5");
    if (EndsWith(name, "slash", 1)) return Accented(l, "Ooc", "\xD8\xF8\xA2");
    if (EndsWith(name, "tilde", 1)) return Accented(l, "Nn", "\xD1\xF1");
    if (EndsWith(name, "acute", 1)) return Accented(l, "AEIOUaeiou", "\xC1\xC9\xCD\xD3\xDA\xE1\xE9\xED\xF3\xFA");
    if (EndsWith(name, "grave", 1)) return Accented(l, "AEIOUaeiou", "\xC0\xC8\xCC\xD2\xD9\xE0\xE8\xEC\xF2\xF9");
    if (EndsWith(name, "circ", 1)) return Accented(l, "AEIOUaeiou", "\xC2\xCA\xCE\xD4\xDB\xE2\xEA\xEE\xF4\xFB");
    // Two letters stand before "lig", compared with letter case; a pair not listed gives its first
    // letter, so "oelig" becomes 'o'.
    if (name.size() == 5 && IsWordChar(static_cast<uint8_t>(name[1])) && EndsWith(name, "lig", 2)) {
      const std::string_view pair = name.substr(0, 2);
      if (pair == "AE") return '\xC6';
      if (pair == "ae") return '\xE6';
      if (pair == "sz") return '\xDF';
      return l;
    }
  }
  // None of these results is a word character, so each of them ends the word in TakeText.
  static constexpr std::pair<std::string_view, char> Named[] = {
      {"copy", '\xA9'}, {"amp", '&'}, {"quot", '"'}, {"lt", '<'},
      {"gt", '>'},      {"reg", '\xAE'}, {"trade", '\x99'}, {"nbsp", ' '},
  };
  for (const auto& [n, ch] : Named)
    if (SameText(name, n)) return ch;
  return '?';
}

// Must use the same comparison as IsStopWord, whose binary search would miss words in any other
// order. Of equal entries the first one stays.
void SortStopWords(std::vector<std::string>& list) {
  auto less = [](const std::string& a, const std::string& b) { return QlnString::StrCmpIAnsi(a, b) < 0; };
  std::stable_sort(list.begin(), list.end(), less);
  list.erase(std::unique(list.begin(), list.end(),
                         [](const std::string& a, const std::string& b) { return QlnString::StrCmpIAnsi(a, b) == 0; }),
             list.end());
}

// Each line is one stop word. Without a name, or if the file cannot be read, the list is empty and
// no word is held back.
std::vector<std::string> ReadContraIndex(const std::string& fileName) {
  std::vector<std::string> list;
  if (fileName.empty()) return list;
  QlnText::TTextZeile* lines = nullptr;
  if (QlnText::ReadTextNew(fileName, lines, false, 255) != 0) return list;
  for (const QlnText::TTextZeile* l = lines; l != nullptr; l = l->Next) list.emplace_back(QlnText::LineText(*l));
  QlnText::LoescheText(lines);
  SortStopWords(list);
  return list;
}

bool IsStopWord(const std::vector<std::string>& list, std::string_view word) {
  auto it = std::lower_bound(list.begin(), list.end(), word, [](const std::string& a, std::string_view b) {
    return QlnString::StrCmpIAnsi(a, b) < 0;
  });
  return it != list.end() && QlnString::StrCmpIAnsi(*it, word) == 0;
}

// Removes tags and decodes entities in one pass. Decoded characters are not read again, so
// "a&lt;b" becomes "a<b" and its '<' is not taken for a tag. A '<' without a '>' drops the rest of
// the text.
void ConvertHTMLW(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'<') {
      const size_t close = text.find(u'>', i + 1);
      i = close == std::u16string::npos ? n : close + 1;
    } else if (c == u'&' && i + 1 < n && text[i + 1] != u' ') {
      const size_t semi = text.find(u';', i + 1);
      const size_t end = semi == std::u16string::npos ? n : semi;
      const std::u16string_view name(text.data() + i + 1, end - i - 1);
      char decoded = '?';
      if (name.size() <= MaxWordLength) decoded = DecodeEntity(rtl::WideToAnsi(name), true);
      // An entity that is not decoded is copied whole, with its ';'. Without a ';' end is n, and
      // the min keeps the copy within the text.
      if (decoded == '?')
        out.append(text, i, std::min(n, end + 1) - i);
      else
        out.push_back(rtl::AnsiToWideChar(static_cast<unsigned char>(decoded)));
      i = std::min(n, end + 1);
    } else {
      out.push_back(c);
      ++i;
    }
  }
  text = std::move(out);
}

// Accepts relative names without a step upwards: "docs/a.txt" passes, while "docs/../a.txt", a
// leading separator and a ':' anywhere are refused.
bool IsConfinedName(std::string_view name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // Windows drops trailing points and blanks of a name: "..." and ". ." are "..".
    while (!part.empty() && (part.back() == ' ' || part.back() == '.') && part != "." && part != "..") {
      if (part.find_first_not_of(". ") == std::string_view::npos) return false;
      part.remove_suffix(1);
    }
    if (part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The stop word list is kept as a pointer, so it must outlive the scanner and be sorted by
// SortStopWords. Null or an empty list filters nothing.
TWordScanner::TWordScanner(uint16_t options, std::string_view extraChars, const std::vector<std::string>* stopWords,
                           TStore store)
    : Options(options), stopWords_(stopWords), store_(std::move(store)) {
  for (int c = 0; c < 256; ++c) wordOrExtra_[static_cast<size_t>(c)] = WordChars[static_cast<size_t>(c)];
  for (char c : extraChars) wordOrExtra_[static_cast<uint8_t>(c)] = true;
  // TakeColumn may read a memo as one text only while line ends and blanks separate words; as
  // extra characters they would join them.
  plainLines_ = !wordOrExtra_['\r'] && !wordOrExtra_['\n'] && !wordOrExtra_[' '];
  word_.reserve(MaxWordLength);
}

// A tag left open stays open, so text of the next column is skipped up to a '>'.
void TWordScanner::StartColumn() {
  word_.clear();
  if (state_ != sTag) state_ = sBetween;
}

// The word is a view into word_ or the scanned text, so store_ must copy what it wants to keep.
void TWordScanner::Store(std::string_view word) {
  if (!word.empty() && (stopWords_ == nullptr || stopWords_->empty() || !IsStopWord(*stopWords_, word)))
    store_(word);
}

void TWordScanner::HandOver() {
  Store(word_);
  word_.clear();
}

// Returns the end of the whole run even if word_ is full: with 3 places left a run of 5 adds 3
// characters and moves on by 5. The inner min keeps the unsigned subtraction from wrapping.
size_t TWordScanner::TakeRun(std::string_view text, size_t from) {
  const size_t end = RunEnd(text, from);
  word_.append(text.data() + from, std::min(end - from, MaxWordLength - std::min(word_.size(), MaxWordLength)));
  return end;
}

// With endsWord false a word at the end of text waits in word_: "Hau", then "s" with endsWord
// true, stores "Haus". In HTML "M&uuml;ller" goes through sWord, sEntity and sWord again and is
// stored as one word.
void TWordScanner::TakeText(std::string_view text, bool endsWord) {
  const bool html = (Options & ftoHtml) != 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<uint8_t>(ch);
    switch (state_) {
      case sBetween:
        if (c == '<' && html) {
          state_ = sTag;
        } else if (IsWordOrExtra(c)) {
          const size_t end = RunEnd(text, i);
          const bool inside = end < text.size();
          // In HTML an '&' may continue the word, so it has to be collected in word_, as has a
          // word that the next text may continue.
          if (inside ? !(html && text[end] == '&') : endsWord) {
            // A word that begins and ends within the text goes over as it
            // stands there, without a copy; the character after it is taken.
            Store(text.substr(i, std::min(end - i, MaxWordLength)));
            // The character at end is consumed here without passing the switch, so a '<' must open
            // its tag now.
            state_ = inside && html && text[end] == '<' ? sTag : sBetween;
            i = end;
          } else {
            word_.clear();
            i = TakeRun(text, i) - 1;
            state_ = sWord;
          }
        } else if (c == '&' && html) {
          entity_.clear();
          state_ = sEntity;
        }
        break;
      case sWord:
        if (IsWordOrExtra(c)) {
          i = TakeRun(text, i) - 1;
        } else if (c == '&' && html) {
          entity_.clear();
          state_ = sEntity;
        } else {
          HandOver();
          state_ = c == '<' && html ? sTag : sBetween;
        }
        break;
      case sTag:
        if (c == '>') state_ = sBetween;
        break;
      case sEntity:
        if (IsWordChar(c)) {
          if (entity_.size() < MaxWordLength) entity_.push_back(ch);
        } else if (c == ';') {
          const char decoded = DecodeEntity(entity_, false);
          // A decoded letter continues the word and anything else ends it: "a&nbsp;b" gives "a"
          // and "b".
          if (IsWordChar(static_cast<uint8_t>(decoded))) {
            if (word_.size() < MaxWordLength) word_.push_back(decoded);
            state_ = sWord;
          } else {
            HandOver();
            state_ = sBetween;
          }
        }
        break;
    }
  }
  if (!endsWord) return;
  if (state_ == sWord) HandOver();
  word_.clear();
  if (state_ != sTag) state_ = sBetween;
}

// A line with e_none lets its last word run on into the next line; the last line ends the word in
// any case.
void TWordScanner::TakeLines(const QlnText::TTextZeile* lines) {
  for (const QlnText::TTextZeile* l = lines; l != nullptr; l = l->Next)
    TakeText(QlnText::LineText(*l), l->EOL != QlnText::e_none || l->Next == nullptr);
}

// FileDirectory must not be empty, because path.back() is read; TakeColumn tests that first. A
// refused name or unreadable file adds no words and is not reported.
void TWordScanner::TakeFile(std::string_view name) {
  if (!IsConfinedName(name)) return;
  std::string path = FileDirectory;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  QlnText::TTextZeile* lines = nullptr;
  if (QlnText::ReadTextNew(path, lines, false, FileLineWidth) != 0) return;
  TakeLines(lines);
  QlnText::LoescheText(lines);
}

int16_t TWordScanner::TakeColumn(QlnRelation::TQlnRelation& relation, uint16_t column, const uint8_t* rec) {
  StartColumn();
  const QlnDataFile::TQlnDataFile& data = *relation.DataFile;
  if (column == 0 || column > data.ColumnCount) return 0;
  const uint8_t type = data.Column(column).DataType;
  if (type == QlnDataFile::ctMemo) {
    int32_t block = 0;
    if (data.GetBlockIdx(rec, data.VRecNr(column), block) < 0 || block == 0) return 0;
    if (plainLines_ && !(Options & ftoHtml)) {
      // Its lines, each ending the word, are the memo's text cut at line
      // ends, at blanks or within a long run: taken as one text, the line
      // ends and blanks end words alike, and a run cut within is one word.
      const int16_t r = relation.ReadMemoString(rec, data.VRecNr(column), memo_, -1, false);
      if (r == 0) TakeText(memo_, true);
      return r < 0 ? r : 0;
    }
    QlnText::TTextZeile* lines = nullptr;
    const int16_t r = relation.ReadMemoTextList(block, lines);
    if (r == 0) TakeLines(lines);
    QlnText::LoescheText(lines);
    return r < 0 ? r : 0;
  }
  std::string text;
  if (type == QlnDataFile::ctWideString) {
    std::u16string wide;
    data.GetAsStringW(rec, column, wide);
    text = rtl::WideToAnsi(wide.substr(0, std::min<size_t>(wide.size(), 255)));
  } else if (type != QlnDataFile::ctRelation && type != QlnDataFile::ctBlob && type != QlnDataFile::ctWideMemo) {
    data.GetAsString(rec, column, text, 255);
  }
  const bool isString = type == QlnDataFile::ctString || type == QlnDataFile::ctChar;
  // With a FileDirectory set, "#letter.txt" in a string column stands for that file, whose content
  // is scanned in place of the value.
  if (isString && !FileDirectory.empty() && !text.empty() && text[0] == '#')
    TakeFile(std::string_view(text).substr(1));
  else
    TakeText(text, true);
  return 0;
}

// Works on the record in RecBuffer and gives 44 for a column that is no memo. Lines are converted
// one by one, so an unclosed tag takes only the rest of its own line.
int16_t ConvMemoNew(QlnRelation::TQlnRelation& relation, uint16_t column) {
  QlnDataFile::TQlnDataFile& data = *relation.DataFile;
  if (column == 0 || column > data.ColumnCount || data.Column(column).DataType != QlnDataFile::ctMemo) return 44;
  const uint16_t field = data.VRecNr(column);
  int32_t block = 0;
  if (data.GetBlockIdx(data.RecBuffer.data(), field, block) < 0 || block == 0) return 0;
  QlnText::TTextZeile* lines = nullptr;
  if (int16_t r = relation.ReadMemoTextList(block, lines); r != 0) {
    QlnText::LoescheText(lines);
    return r;
  }
  bool changed = false;
  for (QlnText::TTextZeile* l = lines; l != nullptr; l = l->Next) {
    std::u16string wide = rtl::AnsiToWide(QlnText::LineText(*l));
    const std::u16string before = wide;
    ConvertHTMLW(wide);
    // Untouched lines keep their text, and if no line changed nothing is written.
    if (wide == before) continue;
    changed = true;
    QlnString::MakeDynString(rtl::WideToAnsi(wide), l->Text);
  }
  int16_t result = 0;
  if (changed) {
    // The old record is needed twice: ReplaceRecord takes it, and if that fails RecBuffer is set
    // back to it, so that it names the former memo block again.
    const std::vector<uint8_t> old = data.RecBuffer;
    result = relation.WriteMemoTextList(block, lines);
    if (result == 0) {
      data.SetBlockIdx(data.RecBuffer.data(), field, block);
      bool keysChanged = false;
      result = relation.ReplaceRecord(old.data(), keysChanged, false, true, true, 0);
      if (result != 0) {
        relation.FreeNewChains();
        data.RecBuffer = old;
      }
    }
  }
  QlnText::LoescheText(lines);
  return result;
}

}  // namespace QlnFullTextWords
