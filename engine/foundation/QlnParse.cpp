/*
 * Takes words, quoted strings, paths and numbers out of a text at a moving position. The text
 * scanners build a Reader on the position passed to them and hold it by reference, so the moved
 * position also tells the caller how far the scan got, and the next call goes on from there. The
 * templates hold each scanning rule once; the exported functions settle the character type, the
 * position type and the length limit. ExtractWord reads binary token code instead and does without
 * a Reader.
 */
#include "QlnParse.h"

#include <algorithm>
#include <limits>

#include "QlnString.h"

namespace QlnParse {

namespace {

// The two overloads let the templates below test a character without knowing whether the text is
// 8-bit or UTF-16.
bool IsWordChar(char c) { return QlnString::Letter(c); }
bool IsWordChar(char16_t c) { return QlnString::LetterW(c); }

template <typename C>
bool IsBlank(C c) {
  return c == C(' ') || c == C('\t');
}

template <typename C>
bool IsDigit(C c) {
  return c >= C('0') && c <= C('9');
}

// A reader over a text at a 1-based position of type P: it never reads
// beyond the text, and stops where P could not count one position further.
template <typename C, typename P>
class Reader {
 public:
  Reader(std::basic_string_view<C> text, P& pos) : text_(text), pos_(pos) {
    // This changes the caller's variable too, even when nothing is read afterwards.
    if (pos_ < 1) pos_ = 1;
    // With a 16-bit position the last character read is number 65534 and the position ends at
    // 65535 at most; one more step would wrap it to 0 and the scan would start over.
    const size_t maxPos = static_cast<size_t>(std::numeric_limits<P>::max()) - 1;
    last_ = std::min(text.size(), maxPos);
  }
  bool AtEnd() const { return static_cast<size_t>(pos_) > last_; }
  // Call it only while AtEnd is false, as the index is not checked.
  C Peek() const { return text_[static_cast<size_t>(pos_) - 1]; }
  void Step() { ++pos_; }
  size_t Offset() const { return static_cast<size_t>(pos_) - 1; }
  // Advances while the character satisfies `accept`; answers the run.
  template <typename Accept>
  std::basic_string_view<C> Run(Accept accept) {
    // The answer is a view into the text, not a copy. `accept` is called once for each character
    // in order, which the number readers rely on because theirs also adds up the value.
    const size_t start = Offset();
    while (!AtEnd() && accept(Peek())) Step();
    return text_.substr(start, Offset() - start);
  }
  void SkipBlanks() {
    Run([](C c) { return IsBlank(c); });
  }

 private:
  std::basic_string_view<C> text_;
  P& pos_;
  size_t last_;
};

// The run without its trailing characters that are not word characters.
template <typename C>
std::basic_string_view<C> DropTrailing(std::basic_string_view<C> run) {
  while (!run.empty() && !IsWordChar(run.back())) run.remove_suffix(1);
  return run;
}

// Limits only the result. The Reader has already passed the whole run, so the next call does not
// see the characters cut off here.
template <typename C>
std::basic_string<C> Cut(std::basic_string_view<C> s, size_t maxLen) {
  return std::basic_string<C>(s.substr(0, maxLen));
}

template <typename C, typename P>
std::basic_string<C> ReadWord(std::basic_string_view<C> text, C extra, P& pos, size_t maxLen) {
  Reader<C, P> r(text, pos);
  r.SkipBlanks();
  // Peek needs a character, and the blanks may have been the last thing in the text.
  if (r.AtEnd()) return {};
  const C quote = r.Peek();
  if (quote == C('\'') || quote == C('"')) {
    // Only the same kind of quote ends the text, so an apostrophe may stand between double quotes.
    // The closing quote stays unread: a caller must step over it, or the next ReadWord takes it
    // for an opening one.
    r.Step();
    return Cut(r.Run([quote](C c) { return c != quote; }), maxLen);
  }
  auto run = r.Run([extra](C c) { return IsWordChar(c) || c == C('.') || (extra != 0 && c == extra); });
  // For "abc..," the word is "abc" while the position is 6, on the comma, so full stops that end a
  // sentence are passed but not returned.
  return Cut(DropTrailing(run), maxLen);
}

template <typename C, typename P>
std::basic_string<C> ReadIdentifier(std::basic_string_view<C> text, C extra, P& pos) {
  // Quotes mean nothing here: one at the position gives an empty result, and the position moves
  // over the blanks only.
  Reader<C, P> r(text, pos);
  r.SkipBlanks();
  auto run = r.Run([extra](C c) { return IsWordChar(c) || (extra != 0 && c == extra); });
  return std::basic_string<C>(DropTrailing(run));
}

template <typename C>
std::basic_string<C> ReadPath(std::basic_string_view<C> text, uint16_t& pos, size_t maxLen) {
  Reader<C, uint16_t> r(text, pos);
  r.SkipBlanks();
  // Nothing is trimmed at the end, so "C:\" keeps its colon and backslash.
  return Cut(r.Run([](C c) { return IsWordChar(c) || c == C(':') || c == C('\\'); }), maxLen);
}

template <typename P>
void ReadSmallNumber(std::string_view text, P& pos, uint16_t& value) {
  Reader<char, P> r(text, pos);
  // Blanks are not skipped here. Without a digit at the position the value is 0 and the position
  // stays, which is how a caller can tell it from a written 0.
  value = 0;
  r.Run([&value](char c) {
    if (!IsDigit(c)) return false;
    // The largest result is 6499 * 10 + 9 = 64999, which fits 16 bits. "65000" gives 6500: that
    // value is reached after four digits and the last one is dropped.
    if (value < 6500) value = static_cast<uint16_t>(value * 10 + (c - '0'));
    return true;
  });
}

template <typename P>
void ReadInt32(std::string_view text, P& pos, int32_t& value) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  Reader<char, P> r(text, pos);
  value = 0;
  r.Run([&value](char c) {
    if (!IsDigit(c)) return false;
    const int32_t digit = c - '0';
    // The test comes before the multiplication, which could overflow. At 214748364 a digit 7 still
    // passes and gives 2147483647; for a digit 8 the bound is 214748363, so the value becomes kMax
    // and stays there.
    if (value < kMax) value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    return true;
  });
}

}  // namespace

void Skip(std::string_view Text, uint16_t& Pos) { Reader<char, uint16_t>(Text, Pos).SkipBlanks(); }
void SkipL(std::string_view Text, int32_t& Pos) { Reader<char, int32_t>(Text, Pos).SkipBlanks(); }
void SkipW(std::u16string_view Text, int32_t& Pos) {
  Reader<char16_t, int32_t>(Text, Pos).SkipBlanks();
}

void NextWord(std::string_view Text, char Extra, int32_t& Pos, std::string& Word) {
  // The result is a string of its own before it is assigned, so Text may be a view of Word.
  Word = ReadWord(Text, Extra, Pos, 255);
}

void NextWordW(std::u16string_view Text, char16_t Extra, int32_t& Pos, std::u16string& Word) {
  Word = ReadWord(Text, Extra, Pos, std::u16string::npos);
}

void NextIdentifier(std::string_view Text, char Extra, int32_t& Pos, std::string& Word) {
  Word = ReadIdentifier(Text, Extra, Pos);
}

void NextIdentifierW(std::u16string_view Text, char16_t Extra, int32_t& Pos, std::u16string& Word) {
  Word = ReadIdentifier(Text, Extra, Pos);
}

void ScanPath(std::string_view Text, uint16_t& Pos, std::string& Path) {
  Path = ReadPath(Text, Pos, 255);
}

void ScanPathW(std::u16string_view Text, uint16_t& Pos, std::u16string& Path) {
  Path = ReadPath(Text, Pos, std::u16string::npos);
}

void LiesWord(std::string_view Text, uint16_t& Pos, uint16_t& Value) {
  ReadSmallNumber(Text, Pos, Value);
}

void LiesWordL(std::string_view Text, int32_t& Pos, uint16_t& Value) {
  ReadSmallNumber(Text, Pos, Value);
}

void LiesInt32(std::string_view Text, uint16_t& Pos, int32_t& Value) { ReadInt32(Text, Pos, Value); }

void LiesInt32L(std::string_view Text, int32_t& Pos, int32_t& Value) { ReadInt32(Text, Pos, Value); }

uint16_t ExtractWord(std::string_view Code, int32_t& Pos, int16_t& Error) {
  // 64-bit arithmetic keeps p + 2 and p + 3 from overflowing near the end of the 32-bit range.
  const int64_t p = std::max<int32_t>(Pos, 1);
  const auto size = static_cast<int64_t>(Code.size());
  if (p >= size) return 0;
  // char may be signed; without the cast a byte from 0x80 up would turn negative and spoil the
  // combined word.
  const auto byte = [&](int64_t at) { return static_cast<uint8_t>(Code[static_cast<size_t>(at - 1)]); };
  if (byte(p) == 0x43) {
    Pos = static_cast<int32_t>(p + 2);
    return byte(p + 1);
  }
  if (byte(p) == 0x42 && p + 2 <= size) {
    Pos = static_cast<int32_t>(p + 3);
    // The low byte comes first: 42 34 12 gives 0x1234.
    return static_cast<uint16_t>(byte(p + 1) | (byte(p + 2) << 8));
  }
  // Error is written only here and never cleared, so a caller must set it to 0 beforehand to
  // recognise a failure.
  Error = 41;
  return 0;
}

void NameExtrakt(std::string_view Text, std::string& Name) {
  const size_t paren = Text.find('(');
  if (paren == std::string_view::npos) {
    Name.clear();
    return;
  }
  // `paren` counts from 0 and positions from 1, and the bracket itself is passed: in "F(abc)"
  // paren is 1 and pos is 3, the "a".
  int32_t pos = static_cast<int32_t>(paren) + 2;
  NextWord(Text, 0, pos, Name);
}

void ExtractShortString(std::string_view Source, std::string& Text) { Text = std::string(Source); }

}  // namespace QlnParse
