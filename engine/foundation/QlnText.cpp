/*
 * Turns strings, character blocks and files into lists of text lines, searches such lists and
 * writes them out. Each line is gathered in a std::string and handed with its end state to
 * AppendString, which empties the string for the next line. The functions that make a fresh list
 * work through a ListBuilder, so a list given up halfway is freed and the caller receives one only
 * through Take at the end. Both file readers pass the memory text's name on to QlnRamFiles before
 * they touch the disk.
 */
#include "QlnText.h"

#include <algorithm>
#include <cstring>

#include "QlnRamFiles.h"
#include "foundation/QlnResult.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace QlnText {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
// A stored line keeps its length in a single byte (see LineText), so 255 is the most one line can
// hold.
constexpr size_t kMaxLine = 255;
constexpr int32_t kTextBufferSize = 32767;

bool IsMemoryText(std::string_view FileName) {
  return QlnString::StrCmpIAnsi(FileName, QlnRamFiles::SysText) == 0;
}

// Builds a list line by line, converting from OEM when asked.
class ListBuilder {
 public:
  explicit ListBuilder(bool oem) : oem_(oem) {}
  // Frees whatever was not taken, so a reader can return early without leaking lines; after Take
  // there is nothing left to free.
  ~ListBuilder() { LoescheText(first_); }
  void Add(std::string& line, TEOLState state) {
    if (oem_) QlnString::ConvertToAnsi(line);
    AppendString(line, first_, last_, state);
  }
  // Hands the list over.
  TTextZeile* Take() {
    TTextZeile* list = first_;
    first_ = last_ = nullptr;
    return list;
  }

 private:
  bool oem_;
  TTextZeile* first_ = nullptr;
  TTextZeile* last_ = nullptr;
};

// Reads a text file through a buffer of kTextBufferSize bytes.
class TextFileReader {
 public:
  explicit TextFileReader(std::string_view name)
      : handle_(win::FileOpen(name, win::fmOpenRead | win::fmShareDenyNone)),
        buffer_(new char[kTextBufferSize]) {}
  ~TextFileReader() {
    if (handle_ != win::INVALID_HANDLE_VALUE) QlnResult::Discard(win::FileClose(handle_), QlnResult::ReadOnlyClose);
  }
  bool IsOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
  // The next byte; false at the end of the file or on a read error (then
  // Error() tells).
  bool Next(char& c) {
    // The buffer is refilled only once it is used up. When false is returned, c keeps its old
    // value.
    if (pos_ == end_) {
      const int32_t n = win::FileRead(handle_, buffer_.get(), kTextBufferSize);
      if (n < 0) error_ = static_cast<int16_t>(win::GetLastError());
      if (n <= 0) return false;
      pos_ = 0;
      end_ = n;
    }
    c = buffer_[static_cast<size_t>(pos_++)];
    return true;
  }
  int16_t Error() const { return error_; }

 private:
  win::Handle handle_;
  std::unique_ptr<char[]> buffer_;
  int32_t pos_ = 0;
  int32_t end_ = 0;
  int16_t error_ = 0;
};

}  // namespace

TTextZeile* CreateTextListFromAnsiString(std::string_view S) {
  ListBuilder list(false);
  size_t p = 0;
  // Every pass takes at least one character or line break, so the loop ends. "ab\r\n\r\ncd" gives
  // "ab" e_hard, an empty e_hard line and "cd" e_none; 300 letters give lines of 255 and 45, both
  // e_none.
  while (p < S.size()) {
    size_t n = 0;
    while (n < kMaxLine && p + n < S.size() && S[p + n] != CR && S[p + n] != LF) ++n;
    std::string line(S.substr(p, n));
    p += n;
    TEOLState state = e_none;
    if (p < S.size() && (S[p] == CR || S[p] == LF)) {
      state = e_hard;
      if (S[p++] == CR && p < S.size() && S[p] == LF) ++p;
    } else if (p < S.size() && S[p] == ' ') {
      state = e_soft;
      ++p;
    }
    list.Add(line, state);
  }
  return list.Take();
}

// Each line is tested on its own, so a phrase that wrapping has split over two lines is not found.
bool MemoMatch(const TTextZeile* List, std::string_view Pattern) {
  for (const TTextZeile* line = List; line; line = line->Next)
    if (QlnString::Match(LineText(*line), Pattern)) return true;
  return false;
}

void PCharToTL(const char* Text, uint16_t Len, TTextZeile*& First, TTextZeile*& Last) {
  constexpr size_t kWrap = 70;
  std::string buffer;
  std::string part;
  size_t blank = std::string::npos;  // position of the buffer's last blank
  // Wraps the buffer at its last blank or after kWrap characters.
  auto wrap = [&] {
    if (blank != std::string::npos) {
      part = buffer.substr(0, blank);
      AppendString(part, First, Last, e_soft);
      buffer.erase(0, blank + 1);
    } else {
      part = buffer.substr(0, kWrap);
      AppendString(part, First, Last, e_none);
      buffer.erase(0, kWrap);
    }
    blank = std::string::npos;
  };
  for (uint16_t i = 0; i < Len && Text[i] != 0; ++i) {
    const char c = Text[i];
    if (c == LF) continue;
    if (c == CR) {
      AppendString(buffer, First, Last, e_hard);
      blank = std::string::npos;
    } else if (c == ' ') {
      // A run of blanks must not grow a line beyond what a line holds.
      if (buffer.size() >= kMaxLine) wrap();
      // Only the last blank is remembered, so the rest that wrap leaves behind holds no blank and
      // the position can be reset. With 71 characters and the last blank at 65, the next letter
      // stores 65 characters, drops the blank and keeps 5.
      blank = buffer.size();
      buffer += c;
    } else {
      if (buffer.size() > kWrap) wrap();
      buffer += c;
    }
  }
  // Runs even when the buffer is empty, so a call with Len 0 still appends one empty line.
  AppendString(buffer, First, Last, e_none);
}

int16_t ReadTextLong(std::string_view FileName, TTextZeile*& List, bool Oem, uint16_t Width) {
  List = nullptr;
  if (IsMemoryText(FileName)) return QlnRamFiles::ReadTextRam(List, Oem, Width);
  TextFileReader file(FileName);
  if (!file.IsOpen()) return static_cast<int16_t>(win::GetLastError());
  const size_t width = Width == 0 || Width > kMaxLine ? kMaxLine : Width;
  ListBuilder list(Oem);
  std::string line;
  std::string part;
  size_t blank = std::string::npos;  // position of the line's last blank
  bool afterCR = false;
  auto endLine = [&](std::string& text, TEOLState state) {
    list.Add(text, state);
    blank = std::string::npos;
  };
  char c;
  while (file.Next(c)) {
    if (c == 0 || c == 26) return 1;
    if (c == LF) {
      // The LF of a CR LF pair is skipped because the CR has already ended the line; two LFs in a
      // row end two lines.
      if (!afterCR) endLine(line, e_hard);
      afterCR = false;
      continue;
    }
    afterCR = c == CR;
    if (c == CR) {
      endLine(line, e_hard);
      continue;
    }
    line += c;
    // Width 10 turns "abc defghi" into "abc" (e_soft) with "defghi" carried on, while "abcdefghij"
    // is cut whole as e_none. A line break right after such a cut adds an empty e_hard line, which
    // keeps the joined text the same.
    if (line.size() >= width) {
      if (blank != std::string::npos) {
        part = line.substr(0, blank);
        line.erase(0, blank + 1);
        endLine(part, e_soft);
      } else {
        endLine(line, e_none);
      }
    }
    // Comes after the wrap because wrapping shifts the positions and resets blank. If the blank
    // itself filled the line and was stored with it, line is empty and there is nothing to
    // remember.
    if (c == ' ' && !line.empty() && line.back() == ' ') blank = line.size() - 1;
  }
  if (file.Error() != 0) return file.Error();
  if (!line.empty()) endLine(line, e_none);
  List = list.Take();
  return 0;
}

int16_t ReadTextNew(std::string_view FileName, TTextZeile*& List, bool Oem, uint16_t Width) {
  List = nullptr;
  if (IsMemoryText(FileName)) return QlnRamFiles::ReadTextRam(List, Oem, Width);
  QlnRamFiles::RamFile file;
  QlnRamFiles::ResetRamFile(file, FileName);
  // ResetRamFile reports through this shared variable, so it is read directly after the call.
  if (QlnRamFiles::RamFileResult != 0) return 37;
  ListBuilder list(Oem);
  std::string line;
  while (!QlnRamFiles::EORamFile(file)) {
    const TEOLState state = QlnRamFiles::ReadLineRamFile(file, line, Width);
    list.Add(line, state);
  }
  QlnRamFiles::CloseRamFile(file);
  List = list.Take();
  return 0;
}

int16_t WriteText(std::string_view FileName, const TTextZeile* List, bool Ansi, bool Append) {
  std::string text;
  std::string line;
  for (const TTextZeile* l = List; l; l = l->Next) {
    // Works on a copy because the conversion changes the string in place and the list must stay as
    // it is.
    line = LineText(*l);
    if (!Ansi) QlnString::ConvertToAnsi(line);
    text += line;
    if (l->EOL == e_hard) text += "\r\n";
    else if (l->EOL == e_soft) text += ' ';
  }
  return QlnRamFiles::WriteWholeFile(FileName, text, Append);
}

}  // namespace QlnText
