// Memory files and the memory text.
//
// Memory files (RamFile): a file of less than 256000 bytes read into memory
// in one piece and parsed from there, or a file's content of at most 255999
// bytes built in memory and written in one piece when it is closed. The
// caller owns the record: it opens it with ResetRamFile or RewriteRamFile
// and must close it with CloseRamFile, which frees the block. The string
// form of a memory file is a signed 32-bit little-endian length followed by
// that many 8-bit characters.
//
// The memory text ("RAMTEXT", SysText): one process-wide text buffer of
// 65535 bytes, written and read sequentially at a current position, loaded
// from and saved to files, filled into templates by replacing markers, kept
// under up to 20 names, written to the standard output and exchanged with
// the clipboard. While the text is shorter than the buffer a 0 byte follows
// it. Writing starts with RewriteRamText and reading with ResetRamText; a
// read never goes beyond the text or the buffer, whatever the positions say.
//
// Nothing raises: memory-file routines report through RamFileResult (0 done;
// 1 file too large; 2 a transfer that does not fit or a seek beyond the
// data; otherwise the platform's error number of opening, writing or
// closing), memory-text routines through RamTextResult (0; 1 the text is
// full; 2 no more text to read). Both variables, the memory text and its
// saved copies are process-wide and not locked: the engine is used by one
// thread at a time, and a caller reads a result right after its own call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "QlnString.h"
#include "QlnTextLines.h"
#include "platform/RtlStreams.h"

namespace QlnRamFiles {

// --- Memory files

constexpr int32_t RamFileLimit = 256000;  // a file to read must be smaller
constexpr int32_t RamFileCapacity = 255999;

struct RamFile {
  std::unique_ptr<uint8_t[]> Buffer;  // the data block while open
  uint8_t* Current = nullptr;         // Buffer + Position while it lies in 0..Size
  int32_t Position = 0;
  int32_t Size = 0;  // data bytes when read; RamFileCapacity when written
  bool IsOpen = false;
  QlnString::PDynString FileName;  // the file to write on closing; none when read
};

extern int16_t RamFileResult;

// Opens FileName for reading and reads it whole (result 1, F closed, for a
// file of RamFileLimit bytes or more).
void ResetRamFile(RamFile& F, std::string_view FileName);
// Opens a memory file for writing to FileName when it is closed; nothing
// touches the disk before that.
void RewriteRamFile(RamFile& F, std::string_view FileName);
// Writes the first Position bytes of a file opened for writing to a new (or
// emptied) file, frees the block and closes F; a closed F is left alone.
void CloseRamFile(RamFile& F);
// Count bytes at the position, all or none (result 2 when they do not fit).
void ReadRamFile(RamFile& F, void* Buf, int32_t Count);
void WriteRamFile(RamFile& F, const void* Buf, int32_t Count);
// The next byte; 26 (without moving) at the end.
char ReadCharRamFile(RamFile& F);
// A string in the string form; empty, with result 2, when its length field
// is negative or longer than what is left (the position then stands after
// the length field).
std::string ReadStrRamFile(RamFile& F);
// The same into a new dynamic short string; P is left empty, with result 2,
// for a length outside 0..255 or longer than what is left.
void ReadDynStrRamFile(RamFile& F, QlnString::PDynString& P);
// Writes S in the string form, all or nothing.
void WriteStrRamFile(RamFile& F, std::string_view S);
// One line of at most MaxLen - 1 characters (MaxLen taken into 2..256): a
// CR, a LF or the end of the data ends it (e_hard; a LF right after the CR
// is skipped); a longer line is wrapped at its last blank, which is dropped
// (e_soft), or cut (e_none).
QlnText::TEOLState ReadLineRamFile(RamFile& F, std::string& S, int32_t MaxLen);
// Position := NewPos; result 2 when it lies outside 0..Size.
void SeekRamFile(RamFile& F, int32_t NewPos);
int32_t RamFilePos(const RamFile& F);
// True when F is not open or the position is at or beyond the end.
bool EORamFile(const RamFile& F);

// Creates (or empties) FileName and writes Data to it: 0 or the platform's
// error number. With Append an existing file keeps its bytes and Data goes
// after them (a missing one is created). The memory files and the text
// line lists write files through it.
int16_t WriteWholeFile(std::string_view FileName, std::string_view Data, bool Append = false);

// A memory file as a stream (F is not owned and must stay open). Read and
// Write are all or nothing and answer the count moved (0 when it did not
// fit; RamFileResult tells). Seek from the end counts Offset back from Size
// (Seek(3, soEnd) on 10 bytes is 7). The size is Size; SetSize does nothing.
class TRamFileStream : public rtl::TStream {
 public:
  explicit TRamFileStream(RamFile* F) : F_(F) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t) override {}
  // The 16-bit origin form: 0 from the start, 1 from the position, 2 back
  // from the end; another origin does not move. Answers the position.
  int32_t Seek(int32_t Offset, uint16_t Origin);

 private:
  RamFile* F_;
};

// --- The memory text

inline constexpr std::string_view SysText = "RAMTEXT";
constexpr int32_t RamTextCapacity = 65535;

extern int16_t RamTextResult;

// Zeroes the buffer; size, read count and result 0; position at the start.
void RewriteRamText();
// Read count and result 0, position at the start; the text is kept.
void ResetRamText();
// Puts a 0 byte after the text when it is shorter than the buffer.
void CloseRamText();
// Appends at the position. A write that would make the text reach 65535
// bytes stores nothing, sets result 1 and marks the text full (size 65535).
void WriteRamText(std::string_view S);
void WriteRamTextL(std::string_view S);
// The same, then CR LF (when the text is still below 65534 bytes; else
// result 1 and full).
void WriteLnRamText(std::string_view S);
void WriteLnRamTextL(std::string_view S);
// The next min(N, size - read count) bytes (N taken as 16-bit, at most 255
// for the short string; a negative N reads nothing); result 2, S unchanged,
// when everything was read. ReadRamTextStr stores them at P with a 0 after
// them: P holds N + 1 bytes.
void ReadRamText(std::string& S, int32_t N);
void ReadRamTextL(std::string& S, int32_t N);
void ReadRamTextStr(char* P, int32_t N);
// One line up to CR LF (consumed, not part of the line: e_hard), up to
// min(N, 255) characters or up to the end of the text (e_none). At the end
// S is empty and no error is set.
QlnText::TEOLState ReadLnRamText(std::string& S, int32_t N);
QlnText::TEOLState ReadLnRamTextL(std::string& S);
bool EOFRamText();
int32_t RamTextSize();
// The bytes of the text (RamTextSize of them).
std::string_view RamTextView();

// Replaces the first occurrence of Marker by Text. InsertRamText answers 0
// when it replaced and 1 when not (marker absent or the text would exceed
// 65535 bytes); InsertRamTextPChar answers 1 when it replaced and 0 when
// not. An empty marker is never found.
int16_t InsertRamText(std::string_view Marker, std::string_view Text);
int16_t InsertRamTextPChar(std::string_view Marker, const char* Text);
// Replaces Marker by S (emptied; each character in its HTML form when Html
// is 1): 1 when replaced, else 0.
int32_t InsertString(std::string_view Marker, std::string& S, int16_t Html);

// Loads at most the first 65535 bytes of a file / saves the text to a file
// ("CON": to the standard output) / copies between files and the memory
// text (a name equal to SysText, compared by QlnString::StrCmpIAnsi, is the
// memory text). Answer 0 or the platform's error number.
int16_t ToRamText(std::string_view FileName);
int16_t FromRamText(std::string_view FileName);
int16_t DoCopyFile(std::string_view Source, std::string_view Dest);
// Writes the text up to its first 0 byte to the standard output and flushes.
void CGIOutRamText();

// The text as a new line list: CR, LF and CR LF end lines (e_hard), lines
// are cut at 255 characters (e_none), a 0 byte or 26 ends the text. Oem and
// Width have no effect. Answers 0.
int16_t ReadTextRam(QlnText::TTextZeile*& List, bool Oem, int32_t Width);
// Rewrites the text from a list (trailing blanks of e_hard lines dropped,
// OEM converted to ANSI unless Ansi is set); answers RamTextResult.
int16_t WriteTextRam(const QlnText::TTextZeile* List, bool Ansi);

// Saved copies of the text under names compared by QlnString::StrCmpIAnsi:
// a known name replaces its copy, a new one is added while fewer than 20 are
// saved (else nothing happens). RestoreRamText answers false, the text
// unchanged, for an unknown name.
void SaveRamText(std::string_view Name);
bool RestoreRamText(std::string_view Name);
void ClearAllRamTexts();

// The clipboard. The engine has no clipboard of its own: until a program
// installs a hook (SetClipboardHook) both routines do nothing. PutText
// answers whether the clipboard took the text; GetText answers whether it
// holds plain text, handing it over. A text of 65535 bytes or more is cut
// to 65535.
using TWindowHandle = void*;
struct TClipboardHook {
  std::function<bool(TWindowHandle Window, std::string_view Text)> PutText;
  std::function<bool(TWindowHandle Window, std::string& Text)> GetText;
};
void SetClipboardHook(TClipboardHook Hook);
void SysTextToClipBoard(TWindowHandle Window);
void SysTextFromClipBoard(TWindowHandle Window);

// Engine load: the text is emptied and no copies are saved; unload frees
// the saved copies.
void Initialization();
void Finalization();

}  // namespace QlnRamFiles
