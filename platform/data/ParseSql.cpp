/*
 * Walks an SQL text once from left to right and records each colon that begins a parameter name.
 * Scan serves the narrow and the wide ParseSQL alike; at each position one branch takes a whole
 * token, so a colon inside a string, comment or number is passed over with it.
 */
#include "platform/data/ParseSql.h"

namespace data {

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsUmlaut(char16_t c) {
  return c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xC4 || c == 0xD6 || c == 0xDC;
}
bool IsNumberPart(char16_t c) { return IsDigit(c) || c == u'_' || c == u'.' || c == u':'; }

template <typename Char>
char16_t At(std::basic_string_view<Char> text, size_t i) {
  // Past the end this gives 0, which begins no token, so Scan may look one character ahead. The
  // unsigned cast below keeps byte 0xE4 from becoming 0xFFE4.
  if (i >= text.size()) return 0;
  if constexpr (sizeof(Char) == 1)
    return static_cast<unsigned char>(text[i]);  // the umlauts keep their code points
  else
    return text[i];
}

template <typename Char, typename Ref>
std::vector<Ref> Scan(std::basic_string_view<Char> text) {
  std::vector<Ref> found;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = At(text, i);
    const char16_t next = At(text, i + 1);
    if (c == u'/' && next == u'/') {
      while (i < n && At(text, i) != u'\n') ++i;
    } else if (c == u'/' && next == u'*') {
      i += 2;
      while (i < n && !(At(text, i) == u'*' && At(text, i + 1) == u'/')) ++i;
      i = i < n ? i + 2 : n;
    } else if (c == u'\'' || c == u'"') {
      ++i;
      while (i < n) {
        if (At(text, i) == c) {
          if (At(text, i + 1) != c) break;
          ++i;  // a doubled quote
        }
        ++i;
      }
      if (i < n) ++i;  // the closing quote
    } else if (IsDigit(c)) {
      while (i < n && IsNumberPart(At(text, i))) ++i;
    } else if (IsSqlNameStart(c)) {
      while (i < n && IsSqlNamePart(At(text, i))) ++i;
    } else if (c == u':' && next == u':') {
      // Taking both colons leaves the name in "::a" an ordinary word.
      i += 2;
    } else if (c == u':' && IsSqlNameStart(next)) {
      const size_t start = i + 1;
      i = start;
      while (i < n && IsSqlNamePart(At(text, i))) ++i;
      found.push_back(Ref{std::basic_string<Char>(text.substr(start, i - start)), start - 1});
    } else if (c == u'|') {
      // May pass the end by one when the bar comes last; the loop test allows for it.
      i += 2;
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace

bool IsSqlNameStart(char16_t c) { return IsAsciiLetter(c) || IsUmlaut(c); }

bool IsSqlNamePart(char16_t c) {
  return IsSqlNameStart(c) || IsDigit(c) || c == 0xDF || c == u'-' || c == u'_';
}

std::vector<TSqlParamRef> ParseSQL(std::string_view sql) { return Scan<char, TSqlParamRef>(sql); }

std::vector<TSqlParamRefW> ParseSQL(std::u16string_view sql) { return Scan<char16_t, TSqlParamRefW>(sql); }

}  // namespace data
