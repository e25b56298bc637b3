/*
 * Gives expressions byte-wise text input and output over a small table of open files, a memory
 * text and the standard streams. OpenText claims a free slot and hands out its number as the
 * handle; RWText sends an operation, by that handle, to the memory text or to FileOp. Writes go
 * straight to the file, while reads pass through a buffer that Peek looks into and Fill refills.
 * Slots and buffers outlive the calls, so a read goes on where the previous one stopped.
 */
#include "UserText.h"

#include <array>
#include <cstdio>
#include <memory>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnRamFiles.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlFiles.h"
#include "platform/RtlIoResult.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace UserText {

bool StandardText = false;

namespace {

constexpr char CtrlZ = 26;
constexpr int32_t Chunk = 4096;

// An open text file: its record, and for reading the bytes read ahead.
struct TTextFile {
  rtl::TextFile File;
  bool Output = false;
  bool Standard = false;  // standard input and output
  // Bytes read ahead; those from Pos on are still unread, so the file's own position can be ahead
  // of what the caller has seen.
  std::string Buffer;
  size_t Pos = 0;
  bool Ended = false;  // nothing more comes from the file
  int16_t Io = 0;      // the I/O result of the last read ahead
};

std::array<std::unique_ptr<TTextFile>, MaxTextFiles + 1> slots;  // slot 0 unused
// One record serves both directions: RWText sets Output before each operation, and bytes read
// ahead survive writes in between.
TTextFile standardText;

// Reads more bytes behind the unread ones: true when some came.
bool Fill(TTextFile& F) {
  if (F.Ended) return false;
  // Drops only the consumed bytes. Peek may call with a Ctrl-Z still unread, which must stay in
  // front of the new bytes.
  F.Buffer.erase(0, F.Pos);
  F.Pos = 0;
  char chunk[Chunk];
  int32_t n = 0;
  if (F.Standard) {
    // Stops after a line end, so that typed input is answered line by line instead of waiting for
    // a full chunk.
    for (int c; n < Chunk && (c = std::getc(stdin)) != EOF;) {
      chunk[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  } else {
    n = win::FileRead(F.File.Handle, chunk, Chunk);
    if (n < 0) F.Io = static_cast<int16_t>(rtl::LastIoResult());
  }
  // A failed read ends the text just as the real end does; the difference is kept in Io, which
  // FileOp returns.
  if (n <= 0) {
    F.Ended = true;
    return false;
  }
  F.Buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// The next byte, -1 at the end; a Ctrl-Z that is the file's last byte is
// its end.
int Peek(TTextFile& F) {
  if (F.Pos >= F.Buffer.size() && !Fill(F)) return -1;
  const char c = F.Buffer[F.Pos];
  // A Ctrl-Z at the end of the buffer is undecided: if Fill brings more bytes it is an ordinary
  // character, otherwise it stays unread and later calls answer -1 again.
  if (c == CtrlZ && F.Pos + 1 >= F.Buffer.size() && !Fill(F)) return -1;
  // Unsigned, so that byte 255 is not taken for the -1 of the end.
  return static_cast<unsigned char>(c);
}

int16_t Write(TTextFile& F, std::string_view S) {
  if (!F.Output) return static_cast<int16_t>(rtl::IoNotForOutput);
  if (F.Standard) {
    if (std::fwrite(S.data(), 1, S.size(), stdout) != S.size() || std::fflush(stdout) != 0) return rtl::IoDiskWrite;
    return 0;
  }
  if (S.empty()) return 0;
  if (win::FileWrite(F.File.Handle, S.data(), static_cast<int32_t>(S.size())) != static_cast<int32_t>(S.size()))
    return static_cast<int16_t>(rtl::LastIoResult());
  return 0;
}

int16_t FileOp(TTextFile& F, uint8_t Op, std::string& S, uint16_t N) {
  switch (Op) {
    case opWrite: return Write(F, S);
    case opWriteLn: {
      const int16_t r = Write(F, S);
      return r != 0 ? r : Write(F, "\r\n");
    }
    case opRead: case opReadLn: {
      if (F.Output) return static_cast<int16_t>(rtl::IoNotForInput);
      // Cleared so that the result does not repeat the error of an earlier call.
      F.Io = 0;
      if (Op == opRead) {
        const uint16_t count = F.Standard ? N : std::min<uint16_t>(N, 255);
        for (uint16_t i = 0; i < count; ++i) {
          const int c = Peek(F);
          if (c < 0) break;
          S += static_cast<char>(c);
          ++F.Pos;
        }
        return F.Io;
      }
      S.clear();
      // For "ab", CR, LF the loop stores "ab" and CR, consumes the LF and stops; the CR is removed
      // below. A CR inside a line stays in the text.
      for (int c = Peek(F); c >= 0; c = Peek(F)) {
        ++F.Pos;
        if (c == '\n') break;
        // At the cap only the CR of a line end may follow.
        if (S.size() > MaxLineLength || (S.size() == MaxLineLength && c != '\r')) {
          // The byte was already counted as consumed; stepping back leaves it for the next read.
          --F.Pos;
          S.resize(MaxLineLength);
          return QlnErr::IllegalOperand;
        }
        S += static_cast<char>(c);
      }
      if (!S.empty() && S.back() == '\r') S.pop_back();
      return F.Io;
    }
    case opEof:
      if (F.Output) return 1;
      return Peek(F) < 0 ? 1 : 0;
    default: return QlnErr::NoFileInDir;
  }
}

int16_t RamTextOp(uint8_t Op, std::string& S, uint16_t N) {
  // Reset first, so that the value returned below belongs to this operation.
  QlnRamFiles::RamTextResult = 0;
  switch (Op) {
    case opWrite: QlnRamFiles::WriteRamTextL(S); break;
    case opWriteLn: QlnRamFiles::WriteLnRamTextL(S); break;
    case opRead: QlnRamFiles::ReadRamTextL(S, N); break;
    case opReadLn: QlnRamFiles::ReadLnRamTextL(S); break;
    case opEof: return QlnRamFiles::EOFRamText() ? 1 : 0;
    case opClose: QlnRamFiles::CloseRamText(); break;
    default: return QlnErr::NoFileInDir;
  }
  return QlnRamFiles::RamTextResult;
}

// Moves to where appended text goes: the end of the file, or its last byte
// when that is the Ctrl-Z that ends the text (reading stops there, so text
// written behind it would never be read). False, the error set, when the
// file cannot be read or positioned.
bool AtTextEnd(win::Handle H) {
  // An empty file is already positioned. Otherwise reading the last byte leaves the position at
  // the end: in a 10-byte file the read at offset 9 moves to 10, and only a Ctrl-Z makes the final
  // seek go back to 9.
  const int64_t end = win::FileSeek(H, 0, 2);
  if (end <= 0) return end == 0;
  char last = 0;
  if (win::FileSeek(H, end - 1, 0) < 0 || win::FileRead(H, &last, 1) != 1) return false;
  return last != CtrlZ || win::FileSeek(H, end - 1, 0) >= 0;
}

void CloseSlot(uint16_t Slot, int16_t* Result) {
  // Empties the slot before closing, so it is free again even when the close fails. The slot must
  // hold a file, since the record is used unchecked.
  std::unique_ptr<TTextFile> f = std::move(slots[Slot]);
  const bool ok = win::FileClose(f->File.Handle);
  if (Result != nullptr) *Result = ok ? 0 : static_cast<int16_t>(rtl::LastIoResult());
}

}  // namespace

uint16_t OpenText(std::string_view Name, uint8_t Mode, int16_t& Error) {
  const std::string given(Name.substr(0, 255));
  std::string name = given;
  QlnString::NoBlanks(name, 255);
  // Tested before the slot search, so the memory text opens even with all slots taken.
  if (QlnString::StrCmpIAnsi(name, QlnRamFiles::SysText) == 0) {
    if (Mode == omRead) QlnRamFiles::ResetRamText();
    else QlnRamFiles::RewriteRamText();
    return RamTextHandle;
  }
  std::string dir, file, ext;
  QlnFile::FSplit(name, dir, file, ext);
  if (file.empty() && ext.empty()) {
    Error = QlnErr::InvalidFileName;
    return 0;
  }
  uint16_t slot = 1;
  while (slot <= MaxTextFiles && slots[slot]) ++slot;
  if (slot > MaxTextFiles) return 0;
  // Held locally until the file is open; a failure below discards the record and leaves the slot
  // free.
  auto f = std::make_unique<TTextFile>();
  QlnFile::TextAssign(f->File, given);
  win::Handle h = win::INVALID_HANDLE_VALUE;
  if (Mode == omRewrite) {
    h = win::FileCreate(given);
  } else if (Mode == omAppend) {
    // Needs read access too, because AtTextEnd inspects the last byte.
    h = win::FileOpen(given, win::fmOpenReadWrite | win::fmShareDenyWrite);
    if (h != win::INVALID_HANDLE_VALUE && !AtTextEnd(h)) {
      // Closing may replace the last error, so it is saved and put back for the common failure
      // branch below.
      const uint32_t e = win::GetLastError();
      QlnResult::Discard(win::FileClose(h), "nothing written: the end of the text is the answer");
      win::SetLastError(e);
      h = win::INVALID_HANDLE_VALUE;
    }
  } else {
    h = win::FileOpen(given, win::fmOpenRead | win::fmShareDenyNone);
  }
  if (h == win::INVALID_HANDLE_VALUE) {
    const uint32_t e = win::GetLastError();
    Error = Mode == omRead && e == win::ERROR_FILE_NOT_FOUND ? 0 : static_cast<int16_t>(rtl::IoResultOf(e));
    return 0;
  }
  f->File.Handle = h;
  f->Output = Mode != omRead;
  slots[slot] = std::move(f);
  Error = 0;
  return slot;
}

int16_t RWText(uint16_t Handle, uint8_t Op, std::string& S, uint16_t N) {
  if (Handle == RamTextHandle) return RamTextOp(Op, S, N);
  if (Handle == 0) {
    if (!StandardText) return QlnErr::NoFileInDir;
    if (Op == opClose) return 0;
    standardText.Standard = true;
    standardText.Output = Op == opWrite || Op == opWriteLn;
    return FileOp(standardText, Op, S, N);
  }
  // The range test comes first, as it guards the array access.
  if (Handle > MaxTextFiles || !slots[Handle]) return QlnErr::NoFileInDir;
  // Handled here because closing needs the slot number, which FileOp does not get.
  if (Op == opClose) {
    int16_t r = 0;
    CloseSlot(Handle, &r);
    return r;
  }
  return FileOp(*slots[Handle], Op, S, N);
}

int16_t RWTextW(uint16_t Handle, uint8_t Op, std::u16string& S, uint16_t N) {
  std::string s = rtl::WideToAnsi(S);
  const int16_t r = RWText(Handle, Op, s, N);
  S = rtl::AnsiToWide(s);
  return r;
}

std::string TextFileName(uint16_t Handle) {
  if (Handle == RamTextHandle) return std::string(QlnRamFiles::SysText);
  if (Handle == 0 || Handle > MaxTextFiles || !slots[Handle]) return {};
  return slots[Handle]->File.Name;
}

void CloseAllTextFiles() {
  for (uint16_t slot = 1; slot <= MaxTextFiles; ++slot)
    if (slots[slot]) CloseSlot(slot, nullptr);
}

}  // namespace UserText
