// Text files of the expression language: at most three open files for the
// whole process, the memory text, and the process's standard input and
// output.
//
// Handles (unsigned 16 bits): 1 to 3 the slot of that number; 255 the
// memory text (QlnRamFiles, "RAMTEXT"); 0 the process's standard input
// (reading) and output (writing), but only while the host has set
// StandardText: otherwise handle 0 names no file, so that a caller that
// writes to the 0 of a failed open gets error 18 instead of writing to
// standard output. Any other number names nothing (18).
//
// Files are 8-bit (Windows-1252) texts. Lines written end with CR LF;
// reading takes CR LF and LF alone as line ends, and a Ctrl-Z (26) that is
// the last byte of the file as its end.
//
// Result codes of RWText and the errors of OpenText: 0 success; the I/O
// result of a failed operation (rtl::IoResultOf: 2 file not found, 3 path
// not found, 5 access denied, 101 disk write error, 104 not open for input,
// 105 not open for output, ...); 18 a handle that names no open file; 26 an
// invalid file name; for the memory text QlnRamFiles::RamTextResult (1 full,
// 2 read past the end).
//
// Thread rules: the slots, the memory text and StandardText are process-
// wide and unguarded; the engine is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace UserText {

constexpr uint16_t RamTextHandle = 255;
constexpr uint16_t MaxTextFiles = 3;
// A line of a file longer than MaxLineLength characters (the solver's
// text cap): ReadLn reads its first MaxLineLength characters and answers
// QlnErr::IllegalOperand (the solver's error of a text too long), the rest
// of the line stays unread.
constexpr size_t MaxLineLength = 16 * 1024 * 1024;

// Whether handle 0 is the standard input and output. False at start.
extern bool StandardText;

// Operations of RWText.
enum : uint8_t { opWrite = 3, opWriteLn = 4, opRead = 5, opReadLn = 6, opEof = 7, opClose = 8 };
// Modes of OpenText.
enum : uint8_t { omRead = 1, omRewrite = 2, omAppend = 9 };

// Opens Name (blanks around it removed; at most 255 characters) and
// answers its handle, 0 when it did not open. A name equal to "RAMTEXT"
// (case-insensitive) answers 255: omRead rewinds the memory text, omRewrite
// and omAppend empty it. Otherwise: an empty file name sets Error 26; with
// three files open the answer is 0 and Error stays; omRead of a file that
// does not exist answers 0 with Error 0 (the way to test for a file); any
// other failure answers 0 with its I/O result in Error. omRewrite creates
// or empties the file, omAppend opens an existing one at its end; when its
// last byte is a Ctrl-Z, the appended text takes its place (reading would
// end at that Ctrl-Z). The lowest free slot is taken.
[[nodiscard]] uint16_t OpenText(std::string_view Name, uint8_t Mode, int16_t& Error);

// opWrite writes S; opWriteLn S and CR LF; opRead appends up to N
// characters to S (at most 255 of a file; N below 1 reads none; the line
// ends are characters too; the memory text replaces S instead); opReadLn
// reads the rest of the line into S (empty at the end, no error; at most
// MaxLineLength characters, see MaxLineLength); opEof
// answers 1 at the end, else 0 (18 for a handle without a file); opClose
// closes the file and frees its slot (nothing for handle 0). Another op is
// 18.
[[nodiscard]] int16_t RWText(uint16_t Handle, uint8_t Op, std::string& S, uint16_t N);
// RWText of S as 8-bit text; S becomes the text afterwards.
[[nodiscard]] int16_t RWTextW(uint16_t Handle, uint8_t Op, std::u16string& S, uint16_t N);

// The name a handle's file was opened under: "RAMTEXT" for 255, "" for 0
// and for a handle without a file.
std::string TextFileName(uint16_t Handle);

// Closes every open slot (their close results are dropped).
void CloseAllTextFiles();

}  // namespace UserText
