// Text line lists: memo texts as singly linked lists of lines of at most
// 255 characters, each recording how it was separated from the next, so
// that wrapping a text into lines and joining them again gives the text
// back. The lines, building a list line by line, freeing it and turning it
// back into text are in QlnTextLines.h, which this header includes.
//
// A list is a pointer to its first line (nullptr: the empty text) and owns
// its lines and their strings; LoescheText frees it. Routines that build a
// new list store it in a List argument that must not hold a list (it is
// overwritten, not freed).
//
// Text files are Windows-1252 (or OEM code page 850 where a routine says
// so) with lines ended by CR LF when written; CR, LF and CR LF each end a
// line when read. File routines answer 0 or an error code and never raise
// for a missing, unreadable or damaged file. Lists are used by one thread at
// a time; the unit has no state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "QlnString.h"
#include "QlnTextLines.h"

namespace QlnText {

// Lines of up to 255 characters: CR LF, CR and LF each end a line (e_hard),
// a blank right after a full line is dropped (e_soft), a full line followed
// by another character is cut (e_none), the last line is e_none. An empty S
// gives nullptr; a final line break gives no empty last line.
TTextZeile* CreateTextListFromAnsiString(std::string_view S);
// True when a line matches the wildcard pattern (QlnString::Match); false
// for nullptr.
bool MemoMatch(const TTextZeile* List, std::string_view Pattern);
// Appends at most Len characters of Text (up to a zero character), wrapped
// once a line holds more than 70 characters: at its last blank (e_soft) or
// after 70 characters (e_none); CR ends a line (e_hard), LF is ignored. The
// rest ends as an e_none line.
void PCharToTL(const char* Text, uint16_t Len, TTextZeile*& First, TTextZeile*& Last);

// Reads a text file into a new list, lines wrapped at Width characters (0 or
// above 255: 255) at their last blank (e_soft) or cut (e_none); Oem converts
// every line from OEM to ANSI. "RAMTEXT" (any case) reads the memory text
// instead (QlnRamFiles::ReadTextRam). Answers 0; the platform's error number
// when the file cannot be opened or read; 1, with no list, for binary
// content (a zero byte or the end-of-file mark 26).
int16_t ReadTextLong(std::string_view FileName, TTextZeile*& List, bool Oem, uint16_t Width);
// Reads a text file of less than 256000 bytes into a new list through the
// memory-file reader (QlnRamFiles::ReadLineRamFile with MaxLen Width, taken
// into 2..256); Oem converts every line from OEM to ANSI. "RAMTEXT" reads
// the memory text instead. Answers 0, or 37 with no list when the file
// cannot be read.
int16_t ReadTextNew(std::string_view FileName, TTextZeile*& List, bool Oem, uint16_t Width);

// Writes the list to a new (or emptied) text file: CR LF after e_hard lines,
// a blank after e_soft lines; each line converted from OEM to ANSI unless
// Ansi is set; with Append after the bytes an existing file holds. Answers
// 0 or the platform's error number of creating or writing the file.
int16_t WriteText(std::string_view FileName, const TTextZeile* List, bool Ansi, bool Append = false);

}  // namespace QlnText
