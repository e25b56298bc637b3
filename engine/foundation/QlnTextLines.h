// Text line lists: memo texts as singly linked lists of lines of at most
// 255 characters, each recording how it was separated from the next, so
// that wrapping a text into lines and joining them again gives the text
// back. This header holds a list's lines, building a list line by line,
// freeing it and turning it back into text; QlnText.h makes lists from
// strings and files and writes them to files.
//
// A list is a pointer to its first line (nullptr: the empty text) and owns
// its lines and their strings; LoescheText frees it. Lists are used by one
// thread at a time; the unit has no state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "QlnString.h"

namespace QlnText {

enum TEOLState : uint8_t {
  e_hard = 0,  // a line break: CR LF written back
  e_soft = 1,  // wrapped at a blank: one blank written back
  e_none = 2,  // cut without separator: nothing written back
};

struct TTextZeile {
  QlnString::PDynString Text;  // the line, a dynamic short string
  TTextZeile* Next;            // the next line, owned; nullptr for the last
  TEOLState EOL;
};

// The characters of a line.
std::string_view LineText(const TTextZeile& Line);

// Appends a line holding S (cut to 255) with State after Last (as First when
// the list is empty), makes it Last and empties S.
void AppendString(std::string& S, TTextZeile*& First, TTextZeile*& Last, TEOLState State);
// Length of the text the list stands for: the lines plus 2 for each e_hard
// and 1 for each e_soft line.
int32_t CalcTextListLength(const TTextZeile* List);
// Frees every line; List becomes nullptr.
void LoescheText(TTextZeile*& List);

// S := the whole text.
void TextListToAnsiString(const TTextZeile* List, std::string& S);
// Writes the text into Buffer, never more than Size bytes: as much of it as
// fits, followed by a zero when there is room for one.
void TextListToPChar(const TTextZeile* List, char* Buffer, int32_t Size);
// Buffer := a new block holding the whole text and a zero, every character
// in its HTML form (QlnString::CharToHtml) when Html is set; answers its
// size with the zero. A text that would reach 65535 bytes answers -1 and
// leaves Buffer unchanged.
int32_t TLToPChar(const TTextZeile* List, std::unique_ptr<char[]>& Buffer, bool Html);

}  // namespace QlnText
