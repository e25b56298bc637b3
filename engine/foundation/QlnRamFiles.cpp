/*
 * Keeps data in memory in two forms: RamFile buffers that stand for files on disk, and one global
 * text. A RamFile is loaded whole by ResetRamFile or started by RewriteRamFile, is then read and
 * written at its position, and reaches the disk only through CloseRamFile. The text functions
 * share one buffer with its size, access offset and read count, so a write, an insertion or a
 * rewind by one caller affects the next. Failures are left in RamFileResult and RamTextResult,
 * which a later successful read or write does not clear, or are returned as a code.
 */
#include "QlnRamFiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "QlnFile.h"
#include "foundation/QlnResult.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace QlnRamFiles {

// Shared by all RamFiles. Because successful transfers leave it alone, one check after a series of
// them shows whether any failed.
int16_t RamFileResult = 0;
// 1 after a write that did not fit, 2 after a read at the end of the text. RewriteRamText and
// ResetRamText set it back to 0.
int16_t RamTextResult = 0;

namespace {

constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';
constexpr int16_t kDoesNotFit = 2;
constexpr size_t kMaxSavedTexts = 20;

// Call it directly after the failed call and before FileClose, which may replace the system's
// error value.
int16_t LastError() { return static_cast<int16_t>(win::GetLastError()); }

// --- Memory files

// Whether F's position lies on its data (0..Size).
bool PositionValid(const RamFile& F) {
  return F.IsOpen && F.Position >= 0 && F.Position <= F.Size;
}

void MoveTo(RamFile& F, int32_t pos) {
  // Changes of position go through here so that Current stays in step with Position. IsOpen,
  // Buffer and Size must already be set, since Current is worked out from them.
  F.Position = pos;
  F.Current = F.IsOpen && pos >= 0 && pos <= F.Size ? F.Buffer.get() + pos : nullptr;
}

// Room left behind the position; -1 when the position is off the data.
int64_t Room(const RamFile& F) {
  // 0 means the end of the data, where a transfer of 0 bytes still succeeds; at -1 even that
  // fails.
  return PositionValid(F) ? int64_t{F.Size} - F.Position : -1;
}

// Copies Count bytes between the position and `outside`, all or nothing.
bool Transfer(RamFile& F, void* outside, int32_t Count, bool read) {
  // On failure neither the position nor any byte changes.
  if (Count < 0 || Room(F) < Count) {
    RamFileResult = kDoesNotFit;
    return false;
  }
  // For 0 bytes `outside` may be null, which memcpy does not allow.
  if (Count > 0) {
    uint8_t* here = F.Buffer.get() + F.Position;
    if (read) std::memcpy(outside, here, static_cast<size_t>(Count));
    else std::memcpy(here, outside, static_cast<size_t>(Count));
  }
  MoveTo(F, F.Position + Count);
  return true;
}

// Reads the 32-bit length of a string and checks it against what is left.
bool ReadLength(RamFile& F, int32_t& length, int32_t max) {
  // When the length is then refused, the position stays 4 bytes further on, behind the length.
  if (!Transfer(F, &length, sizeof length, true)) return false;
  if (length < 0 || length > max || Room(F) < length) {
    RamFileResult = kDoesNotFit;
    return false;
  }
  return true;
}

// --- The memory text

std::array<uint8_t, RamTextCapacity> text;
int32_t textSize = 0;
int32_t current = 0;    // offset where the next write stores and read takes
// Counted apart from `current`, because InsertRamText can put `current` at the start of a later
// stretch while the count begins at 0.
int32_t readCount = 0;  // bytes read since the last rewind

struct SavedText {
  std::string Name;
  std::vector<uint8_t> Bytes;
};
std::vector<SavedText> savedTexts;

TClipboardHook& Clipboard() {
  // Created on the first call, so a hook can be set even while other globals are still being
  // initialised.
  static TClipboardHook hook;
  return hook;
}

// Offset of the first 0 byte of the buffer (its size when there is none).
int32_t ZeroEnd() {
  return static_cast<int32_t>(std::find(text.begin(), text.end(), 0) - text.begin());
}

// Start of the stretch between 0 bytes that holds offset `pos`.
int32_t StretchStart(int32_t pos) {
  // The search starts just before `pos`: for "ab", a 0 byte and "cd", offset 4 gives 3, the "c".
  for (int32_t i = std::min(pos, RamTextCapacity) - 1; i >= 0; --i)
    if (text[static_cast<size_t>(i)] == 0) return i + 1;
  return 0;
}

// First occurrence of marker in [0, end); -1 when absent.
int32_t Find(std::string_view marker, int32_t end) {
  const auto* first = reinterpret_cast<const char*>(text.data());
  const std::string_view haystack(first, static_cast<size_t>(end));
  const size_t found = haystack.find(marker);
  return found == std::string_view::npos ? -1 : static_cast<int32_t>(found);
}

// The marker as a zero-terminated text of at most 255 characters.
std::string_view MarkerText(std::string_view marker) {
  // The cut comes first, so a 0 byte after the first 255 characters plays no part.
  marker = marker.substr(0, 255);
  return marker.substr(0, marker.find('\0'));
}

// Replaces `length` bytes at `at` by `with` (the caller checked that the
// result fits); the bytes freed behind a shorter text become 0.
void Replace(int32_t at, int32_t length, std::string_view with) {
  // The rest is moved before `with` is copied in, as a longer replacement would overwrite it;
  // `with` must therefore not point into the text buffer. Replacing 2 bytes at offset 2 of a
  // 6-byte text by 3 bytes moves the rest from 4 to 5 and gives size 7.
  const int32_t oldSize = textSize;
  const int32_t restStart = at + length;
  const auto lt = static_cast<int32_t>(with.size());
  std::memmove(text.data() + at + lt, text.data() + restStart,
               static_cast<size_t>(oldSize - restStart));
  std::memcpy(text.data() + at, with.data(), with.size());
  textSize = oldSize + lt - length;
  if (textSize < oldSize)
    std::memset(text.data() + textSize, 0, static_cast<size_t>(oldSize - textSize));
  else if (textSize < RamTextCapacity)
    text[static_cast<size_t>(textSize)] = 0;
}

void MarkFull() {
  RamTextResult = 1;
  // With the size at capacity every further write fails as well, until the text is started anew or
  // replaced.
  textSize = RamTextCapacity;
}

// The next bytes to read (at most `max`, N taken as 16-bit); false with
// result 2 when everything was read.
bool TakeBytes(int32_t N, size_t max, std::string_view& bytes) {
  // Only a call that finds nothing left sets the result. With 5 bytes left, N = 10 gives those 5
  // without an error, and the next call reports 2.
  if (readCount >= textSize) {
    RamTextResult = kDoesNotFit;
    return false;
  }
  // Only the low 16 bits count: 65537 asks for 1 byte and 65536 for none.
  size_t n = N < 0 ? 0 : static_cast<uint16_t>(N);
  n = std::min({n, static_cast<size_t>(textSize - readCount), max,
                static_cast<size_t>(RamTextCapacity - std::min(current, RamTextCapacity))});
  // A view into the live buffer, so the callers copy it at once.
  bytes = std::string_view(reinterpret_cast<const char*>(text.data()) + current, n);
  current += static_cast<int32_t>(n);
  readCount += static_cast<int32_t>(n);
  return true;
}

// Only CR directly followed by LF ends a line; either one alone stays in the text. A pair just
// behind the limit is left for the next call: with limit 3, "abc" and CR LF give "abc" with
// e_none, then an empty line with e_hard. At the end of the text, or with limit 0, nothing is
// consumed and RamTextResult is not set, so loops must ask EOFRamText.
QlnText::TEOLState TakeLine(std::string& S, size_t limit) {
  size_t c = 0;
  bool pair = false;
  auto inText = [](size_t k) {
    return readCount + static_cast<int64_t>(k) < textSize && current + static_cast<int64_t>(k) < RamTextCapacity;
  };
  while (c < limit && inText(c)) {
    if (text[current + c] == CR && inText(c + 1) && text[current + c + 1] == LF) {
      pair = true;
      break;
    }
    ++c;
  }
  S.assign(reinterpret_cast<const char*>(text.data()) + current, c);
  const auto consumed = static_cast<int32_t>(c + (pair ? 2 : 0));
  current += consumed;
  readCount += consumed;
  return pair ? QlnText::e_hard : QlnText::e_none;
}

}  // namespace

// --- Memory files

void ResetRamFile(RamFile& F, std::string_view FileName) {
  // On any failure below F counts as closed. Data written to F earlier must be saved with
  // CloseRamFile first, because it is not written here.
  F.IsOpen = false;
  const win::Handle h = win::FileOpen(FileName, win::fmOpenRead | win::fmShareDenyNone);
  if (h == win::INVALID_HANDLE_VALUE) {
    RamFileResult = LastError();
    return;
  }
  const int64_t size = win::GetFileSize(h);
  if (size < 0) {
    RamFileResult = LastError();
  } else if (size >= RamFileLimit) {
    RamFileResult = 1;
  } else {
    // Loaded into a buffer of its own, so F takes it over only when the whole file has been read.
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    const int32_t n = win::FileReadAt(h, 0, buffer.get(), static_cast<int32_t>(size));
    if (n < 0) {
      RamFileResult = LastError();
    } else if (n != size) {
      RamFileResult = 100;  // the file ended early: read beyond its end
    } else {
      F.Buffer = std::move(buffer);
      F.Size = static_cast<int32_t>(size);
      F.IsOpen = true;
      // Without a name CloseRamFile writes nothing back, which is what makes this a file for
      // reading only.
      F.FileName.reset();
      // Must follow the assignments above, as MoveTo uses all three.
      MoveTo(F, 0);
      RamFileResult = 0;
    }
  }
  QlnResult::Discard(win::FileClose(h), QlnResult::ReadOnlyClose);
}

void RewriteRamFile(RamFile& F, std::string_view FileName) {
  F.Buffer = std::make_unique<uint8_t[]>(RamFileCapacity);
  // For a file being written Size is the room available, not the amount written; the length of the
  // file is settled by the position at closing. The buffer starts as zeros, so bytes skipped by a
  // seek are 0.
  F.Size = RamFileCapacity;
  F.IsOpen = true;
  QlnString::MakeDynString(FileName, F.FileName);
  MoveTo(F, 0);
  RamFileResult = 0;
}

void CloseRamFile(RamFile& F) {
  if (!F.IsOpen) return;
  if (F.FileName) {
    std::string name;
    QlnString::MakeStatString(F.FileName, name, 255);
    F.FileName.reset();
    // What lies before the position is saved: after writing 100 bytes and seeking back to 10, the
    // file gets 10 bytes.
    const int32_t length = std::clamp(F.Position, 0, F.Size);
    RamFileResult = WriteWholeFile(
        name, std::string_view(reinterpret_cast<const char*>(F.Buffer.get()), static_cast<size_t>(length)));
  }
  // The data is released even when writing failed; RamFileResult then holds the only trace of it.
  F.Buffer.reset();
  F.Current = nullptr;
  F.IsOpen = false;
}

void ReadRamFile(RamFile& F, void* Buf, int32_t Count) { Transfer(F, Buf, Count, true); }

void WriteRamFile(RamFile& F, const void* Buf, int32_t Count) {
  // The cast is only for the shared signature: with `read` false Transfer does not write through
  // the pointer.
  Transfer(F, const_cast<void*>(Buf), Count, false);
}

char ReadCharRamFile(RamFile& F) {
  // The 26 looks the same as a stored byte 26, and RamFileResult is not set, so use EORamFile to
  // recognise the end.
  if (Room(F) <= 0) return 26;
  const auto c = static_cast<char>(F.Buffer[static_cast<size_t>(F.Position)]);
  MoveTo(F, F.Position + 1);
  return c;
}

std::string ReadStrRamFile(RamFile& F) {
  int32_t length;
  // ReadLength has compared the length with the bytes left, so a damaged length cannot cause a
  // huge allocation.
  if (!ReadLength(F, length, std::numeric_limits<int32_t>::max())) return {};
  std::string s(static_cast<size_t>(length), '\0');
  Transfer(F, s.data(), length, true);
  return s;
}

void ReadDynStrRamFile(RamFile& F, QlnString::PDynString& P) {
  // Released first, so P is empty when the length cannot be read or is above 255.
  P.reset();
  int32_t length;
  if (!ReadLength(F, length, 255)) return;
  QlnString::CreateDynString(P, length);
  Transfer(F, P.get() + 1, length, true);
}

void WriteStrRamFile(RamFile& F, std::string_view S) {
  // Length and characters are checked together, so no length is stored without its text: "abc"
  // needs 4 + 3 = 7 bytes. The format is the one ReadStrRamFile reads; ReadDynStrRamFile accepts
  // it up to 255 characters.
  const int64_t needed = int64_t{4} + static_cast<int64_t>(S.size());
  if (Room(F) < needed) {
    RamFileResult = kDoesNotFit;
    return;
  }
  const auto length = static_cast<int32_t>(S.size());
  Transfer(F, const_cast<int32_t*>(&length), sizeof length, false);
  Transfer(F, const_cast<char*>(S.data()), length, false);
}

QlnText::TEOLState ReadLineRamFile(RamFile& F, std::string& S, int32_t MaxLen) {
  S.clear();
  // Off the data the answer is an empty hard line without an error, so a reading loop must stop on
  // EORamFile.
  if (Room(F) < 0) return QlnText::e_hard;
  const int32_t maxLen = std::clamp(MaxLen, 2, 256);
  const uint8_t* data = F.Buffer.get();
  const int32_t start = F.Position;
  // Looks at up to maxLen characters, one more than a returned line can hold; reaching that many
  // means the line has to be broken.
  int32_t p = start;
  while (p < F.Size && data[p] != CR && data[p] != LF && p - start <= maxLen - 1) ++p;
  const auto line = [&](int32_t end) {
    S.assign(reinterpret_cast<const char*>(data) + start, static_cast<size_t>(end - start));
  };
  QlnText::TEOLState state;
  if (p - start < maxLen) {
    line(p);
    state = QlnText::e_hard;
    // CR LF is passed as one line end; a single CR or LF counts as one too.
    if (p < F.Size && data[p] == CR && p + 1 < F.Size && data[p + 1] == LF) ++p;
    ++p;  // past the line end; beyond the data at its end
  } else {
    // Breaks at the last blank, which is dropped: with MaxLen 8, "hello world" gives "hello" and
    // goes on at "world". A blank in first place is not used, as it would give an empty line.
    int32_t blank = p - 1;
    while (blank > start && data[blank] != ' ') --blank;
    if (blank > start) {
      line(blank);
      p = blank + 1;
      state = QlnText::e_soft;
    } else {
      // No blank to break at: "abcdefghij" with MaxLen 8 gives the 7 characters "abcdefg" and goes
      // on at "h".
      p = start + maxLen - 1;
      line(p);
      state = QlnText::e_none;
    }
  }
  MoveTo(F, p);
  return state;
}

void SeekRamFile(RamFile& F, int32_t NewPos) {
  // The position is taken over even when it is off the data; transfers then fail until a valid
  // seek.
  MoveTo(F, NewPos);
  if (NewPos < 0 || NewPos > F.Size) RamFileResult = kDoesNotFit;
}

int32_t RamFilePos(const RamFile& F) { return F.Position; }

bool EORamFile(const RamFile& F) { return !F.IsOpen || F.Position >= F.Size; }

int16_t WriteWholeFile(std::string_view FileName, std::string_view Data, bool Append) {
  win::Handle h = win::INVALID_HANDLE_VALUE;
  if (Append) {
    h = win::FileOpen(FileName, win::fmOpenWrite | win::fmShareDenyWrite);
    // Only a missing file leads on to FileCreate; another error must not, or an existing file
    // could be replaced instead of extended.
    if (h == win::INVALID_HANDLE_VALUE && win::GetLastError() != win::ERROR_FILE_NOT_FOUND) return LastError();
    if (h != win::INVALID_HANDLE_VALUE && win::FileSeek(h, 0, win::FILE_END) < 0) {
      const int16_t error = LastError();
      QlnResult::Discard(win::FileClose(h), QlnResult::EarlierFailure);
      return error;
    }
  }
  if (h == win::INVALID_HANDLE_VALUE) h = win::FileCreate(FileName);
  if (h == win::INVALID_HANDLE_VALUE) return LastError();
  // FileWrite takes a 32-bit count, so large data goes out in pieces of 1 MiB.
  constexpr size_t kChunk = size_t{1} << 20;
  int16_t error = 0;
  for (size_t done = 0; done < Data.size() && error == 0;) {
    const auto n = static_cast<int32_t>(std::min(kChunk, Data.size() - done));
    const int32_t written = win::FileWrite(h, Data.data() + done, n);
    if (written < 0) error = LastError();
    else if (written < n) error = win::ERROR_DISK_FULL;
    else done += static_cast<size_t>(n);
  }
  // A failed close counts as a failed write, but does not hide an earlier error.
  if (!win::FileClose(h) && error == 0) error = LastError();
  return error;
}

int32_t TRamFileStream::Read(void* Buffer, int32_t Count) {
  // All or nothing: if fewer than Count bytes are left the answer is 0, not a short read, and
  // RamFileResult becomes 2.
  return Transfer(*F_, Buffer, Count, true) ? Count : 0;
}

int32_t TRamFileStream::Write(const void* Buffer, int32_t Count) {
  return Transfer(*F_, const_cast<void*>(Buffer), Count, false) ? Count : 0;
}

int32_t TRamFileStream::Seek(int32_t Offset, uint16_t Origin) {
  int64_t target;
  switch (Origin) {
    // Worked out in 64 bits so that the sum cannot overflow before it is clamped. Origin 2 counts
    // back from the end: Offset 10 in 100 bytes gives 90.
    case 0: target = Offset; break;
    case 1: target = int64_t{F_->Position} + Offset; break;
    case 2: target = int64_t{F_->Size} - Offset; break;
    default: return F_->Position;
  }
  SeekRamFile(*F_, static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
  return F_->Position;
}

int64_t TRamFileStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  const auto offset = static_cast<int32_t>(std::clamp<int64_t>(Offset, INT32_MIN, INT32_MAX));
  // The numeric value of Origin is passed on, so it must match the cases 0 to 2 of the other Seek.
  return Seek(offset, static_cast<uint16_t>(Origin));
}

// For a stream on a RamFile being written this is its capacity, not the number of bytes written.
int64_t TRamFileStream::Size() { return F_->Size; }

// --- The memory text

void RewriteRamText() {
  // ZeroEnd and StretchStart search for 0 bytes, so remains of an older, longer text would be
  // taken for part of the new one.
  text.fill(0);
  textSize = 0;
  readCount = 0;
  current = 0;
  RamTextResult = 0;
}

void ResetRamText() {
  // Only rewinds: the text and its size stay, so a text marked full remains full.
  readCount = 0;
  current = 0;
  RamTextResult = 0;
}

void CloseRamText() {
  if (textSize < RamTextCapacity) text[static_cast<size_t>(textSize)] = 0;
}

void WriteRamTextL(std::string_view S) {
  const auto length = static_cast<int64_t>(S.size());
  // The first test keeps one byte free for the closing 0. A piece that does not fit is left out
  // whole, and the text is marked full.
  if (textSize + length >= RamTextCapacity || current + length > RamTextCapacity) {
    MarkFull();
    return;
  }
  std::memcpy(text.data() + current, S.data(), S.size());
  current += static_cast<int32_t>(length);
  textSize += static_cast<int32_t>(length);
}

void WriteRamText(std::string_view S) { WriteRamTextL(S.substr(0, 255)); }

void WriteLnRamTextL(std::string_view S) {
  WriteRamTextL(S);
  // RamTextResult must be 0 beforehand: any earlier result, even the 2 of a read at the end, leads
  // to MarkFull here.
  if (RamTextResult == 0 && textSize < RamTextCapacity - 1) WriteRamText("\r\n");
  else MarkFull();
}

void WriteLnRamText(std::string_view S) { WriteLnRamTextL(S.substr(0, 255)); }

void ReadRamText(std::string& S, int32_t N) {
  std::string_view bytes;
  // At the end of the text S keeps its old contents.
  if (TakeBytes(N, 255, bytes)) S = bytes;
}

void ReadRamTextL(std::string& S, int32_t N) {
  std::string_view bytes;
  if (TakeBytes(N, std::string::npos, bytes)) S = bytes;
}

void ReadRamTextStr(char* P, int32_t N) {
  std::string_view bytes;
  // P needs room for the bytes asked for and a closing 0. At the end of the text nothing is
  // written, not even that 0.
  if (!TakeBytes(N, std::string::npos, bytes)) return;
  std::memcpy(P, bytes.data(), bytes.size());
  P[bytes.size()] = 0;
}

QlnText::TEOLState ReadLnRamText(std::string& S, int32_t N) {
  return TakeLine(S, static_cast<size_t>(std::clamp(N, 0, 255)));
}

QlnText::TEOLState ReadLnRamTextL(std::string& S) { return TakeLine(S, std::string::npos); }

bool EOFRamText() { return RamTextResult == kDoesNotFit || readCount >= textSize; }

int32_t RamTextSize() { return textSize; }

std::string_view RamTextView() {
  // The view covers 0 bytes inside the text and shows later changes to the buffer.
  return std::string_view(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(textSize));
}

int16_t InsertRamTextPChar(std::string_view Marker, const char* Text) {
  const std::string_view marker = MarkerText(Marker);
  const std::string_view with = Text ? std::string_view(Text) : std::string_view();
  const auto lm = static_cast<int64_t>(marker.size());
  if (textSize + static_cast<int64_t>(with.size()) - lm > RamTextCapacity || marker.empty()) return 0;
  // Only the part before the first 0 byte is searched, and only the first marker is replaced. The
  // answer is 1 for a replacement, the opposite of InsertRamText.
  const int32_t at = Find(marker, std::min(ZeroEnd(), textSize));
  if (at < 0) return 0;
  Replace(at, static_cast<int32_t>(lm), with);
  // The next write therefore appends to the text.
  current = textSize;
  return 1;
}

int16_t InsertRamText(std::string_view Marker, std::string_view Text) {
  ResetRamText();
  const std::string_view marker = MarkerText(Marker);
  const std::string_view with = Text.substr(0, 255);
  const auto lm = static_cast<int32_t>(marker.size());
  const int32_t at = marker.empty() ? -1 : Find(marker, textSize);
  if (at < 0) {
    // Without a marker, access starts at the last stretch, found by looking back from the marker's
    // length before the end.
    current = textSize >= lm ? StretchStart(textSize - lm) : 0;
    return 1;
  }
  // Reading then starts with the stretch that held the marker, also when the replacement does not
  // fit and the text stays as it was.
  current = StretchStart(at);
  if (textSize + static_cast<int64_t>(with.size()) - lm > RamTextCapacity) return 1;
  Replace(at, lm, with);
  return 0;
}

int32_t InsertString(std::string_view Marker, std::string& S, int16_t Html) {
  QlnText::TTextZeile* first = nullptr;
  QlnText::TTextZeile* last = nullptr;
  QlnText::AppendString(S, first, last, QlnText::e_none);
  // This local hides the global text buffer. It owns the converted characters, so the list can be
  // released before they are inserted.
  std::unique_ptr<char[]> text;
  const int32_t size = QlnText::TLToPChar(first, text, Html == 1);
  QlnText::LoescheText(first);
  return size < 0 ? 0 : InsertRamTextPChar(Marker, text.get());
}

int16_t ToRamText(std::string_view FileName) {
  const win::Handle h = win::FileOpen(FileName, win::fmOpenRead | win::fmShareDenyNone);
  if (h == win::INVALID_HANDLE_VALUE) return LastError();
  RewriteRamText();
  // At most the capacity is read, and a longer file is cut there without an error code. The old
  // text is lost only once the file has been opened.
  const int32_t n = win::FileRead(h, text.data(), RamTextCapacity);
  int16_t error = n < 0 ? LastError() : 0;
  textSize = std::max(n, 0);
  if (!win::FileClose(h) && error == 0) error = LastError();
  return error;
}

int16_t FromRamText(std::string_view FileName) {
  if (QlnString::StrCmpIAnsi(FileName, "CON") == 0) {
    // The console gets the text up to the first 0 byte, while a file gets all textSize bytes.
    CGIOutRamText();
    return 0;
  }
  ResetRamText();
  return WriteWholeFile(FileName, RamTextView());
}

int16_t DoCopyFile(std::string_view Source, std::string_view Dest) {
  if (QlnString::StrCmpIAnsi(Source, SysText) == 0) return FromRamText(Dest);
  if (QlnString::StrCmpIAnsi(Dest, SysText) == 0) return ToRamText(Source);
  return QlnFile::CopyFile(std::string(Source), std::string(Dest));
}

void CGIOutRamText() {
  std::fwrite(text.data(), 1, static_cast<size_t>(ZeroEnd()), stdout);
  std::fflush(stdout);
}

int16_t ReadTextRam(QlnText::TTextZeile*& List, bool, int32_t) {
  // An earlier list is not released here; that is up to the caller.
  List = nullptr;
  QlnText::TTextZeile* last = nullptr;
  std::string line;
  auto append = [&](QlnText::TEOLState state) {
    // An empty rest without a line end is not a line, so a text ending in CR LF gets no extra
    // empty one. Nothing here empties `line`, so the loop depends on AppendString doing it.
    if (!line.empty() || state != QlnText::e_none) QlnText::AppendString(line, List, last, state);
  };
  for (int32_t i = 0; i < textSize; ++i) {
    const uint8_t b = text[static_cast<size_t>(i)];
    if (b == 0 || b == 26) break;
    if (b == LF) {
      append(QlnText::e_hard);
    } else if (b == CR) {
      append(QlnText::e_hard);
      if (i + 1 < textSize && text[static_cast<size_t>(i + 1)] == LF) ++i;
    } else {
      // Long lines are split: 300 characters become 255 with e_none and 45 with the real line end.
      if (line.size() >= 255) append(QlnText::e_none);
      line += static_cast<char>(b);
    }
  }
  append(QlnText::e_none);
  return 0;
}

int16_t WriteTextRam(const QlnText::TTextZeile* List, bool Ansi) {
  RewriteRamText();
  std::string line;
  for (const QlnText::TTextZeile* l = List; l && RamTextResult == 0; l = l->Next) {
    line = QlnText::LineText(*l);
    // Trailing blanks go only before a hard end; a soft end gets one blank below, in place of the
    // one dropped when the line was broken.
    if (l->EOL == QlnText::e_hard) QlnString::QlnTrimRightL(line, ' ');
    if (!Ansi) QlnString::ConvertToAnsi(line);
    WriteRamText(line);
    if (l->EOL == QlnText::e_hard) WriteLnRamText("");
    else if (l->EOL == QlnText::e_soft) WriteRamText(" ");
  }
  CloseRamText();
  return RamTextResult;
}

void SaveRamText(std::string_view Name) {
  const std::vector<uint8_t> copy(text.begin(), text.begin() + textSize);
  for (SavedText& saved : savedTexts) {
    if (QlnString::StrCmpIAnsi(saved.Name, Name) == 0) {
      saved.Bytes = copy;
      return;
    }
  }
  // A new name beyond the limit is dropped without notice, and RestoreRamText then does not find
  // it; known names can still be replaced.
  if (savedTexts.size() < kMaxSavedTexts)
    savedTexts.push_back(SavedText{std::string(Name.substr(0, 255)), copy});
}

bool RestoreRamText(std::string_view Name) {
  bool matched = false;
  for (const SavedText& saved : savedTexts) {
    if (QlnString::StrCmpIAnsi(saved.Name, Name) != 0) continue;
    // Runs only on a match, so an unknown name leaves the current text untouched.
    RewriteRamText();
    std::copy(saved.Bytes.begin(), saved.Bytes.end(), text.begin());
    textSize = static_cast<int32_t>(saved.Bytes.size());
    matched = true;
  }
  return matched;
}

void ClearAllRamTexts() {
  savedTexts.clear();
  savedTexts.shrink_to_fit();
}

void SetClipboardHook(TClipboardHook Hook) { Clipboard() = std::move(Hook); }

void SysTextToClipBoard(TWindowHandle Window) {
  if (!Clipboard().PutText) return;
  Clipboard().PutText(Window, std::string_view(reinterpret_cast<const char*>(text.data()),
                                               static_cast<size_t>(std::min(ZeroEnd(), textSize))));
}

void SysTextFromClipBoard(TWindowHandle Window) {
  std::string clip;
  // The current text is replaced only after the hook has delivered something.
  if (!Clipboard().GetText || !Clipboard().GetText(Window, clip)) return;
  const std::string_view plain = std::string_view(clip).substr(0, clip.find('\0'));
  RewriteRamText();
  const size_t n = std::min(plain.size(), static_cast<size_t>(RamTextCapacity));
  std::memcpy(text.data(), plain.data(), n);
  textSize = static_cast<int32_t>(n);
}

void Initialization() {
  RewriteRamText();
  ClearAllRamTexts();
  RamFileResult = 0;
}

void Finalization() {
  ClearAllRamTexts();
  // Dropping the hook also releases whatever its functions hold.
  Clipboard() = TClipboardHook{};
}

}  // namespace QlnRamFiles
