// Finding the parameters of an SQL text: ParseSQL, which the parameter
// list (TParams) calls to learn the parameters a statement names.
//
// A parameter is a colon followed by a name, as the dialect's lexer reads
// it: a name starts with an ASCII letter or one of the umlauts ä ö ü Ä Ö Ü
// (Windows-1252 0xE4, 0xF6, 0xFC, 0xC4, 0xD6, 0xDC) and goes on with those,
// digits, "ß" (0xDF), "-" and "_". The text is scanned the way the lexer
// cuts it into tokens, so that a colon is a parameter only where the
// lexer would read one:
// - strings in apostrophes or double quotes (a doubled quote stands for
//   one; an unclosed string runs to the end) and comments ("//" to the next
//   line feed, "/*" to the first "*/" or the end) are skipped;
// - a number (a digit and the digits, "_", "." and ":" after it) is one
//   token: the colons of 12:30:00 are no parameters;
// - a word's characters belong to the word ("a-b:c" is the word a-b and
//   the parameter c); a vertical bar takes the character after it along;
// - "::" is a literal double colon, no parameter (the engine's parser
//   judges it); a colon followed by anything but a name is left as well.
// The text itself is never changed. Scanning is linear in the text's
// length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace data {

struct TSqlParamRef {
  std::string Name;  // as written, without the colon
  size_t Position;   // 0-based index of the colon in the text
};

struct TSqlParamRefW {
  std::u16string Name;
  size_t Position;
};

// Every parameter of the text in order of appearance; a name written twice
// appears twice. The narrow form reads Windows-1252 text, the wide form
// UTF-16 (whose umlauts and "ß" have the same code points).
std::vector<TSqlParamRef> ParseSQL(std::string_view sql);
std::vector<TSqlParamRefW> ParseSQL(std::u16string_view sql);

// Whether c may begin, or continue, a parameter name.
bool IsSqlNameStart(char16_t c);
bool IsSqlNamePart(char16_t c);

}  // namespace data
