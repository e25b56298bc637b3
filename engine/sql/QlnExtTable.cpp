/*
 * Moves rows of text values between memory and delimited text files. Control runs through three
 * layers: the table holds the column names and the current row, the parser turns one row into one
 * line or back, and the buffered file moves the bytes in blocks. While reading, the parser holds
 * one character ahead, and that character decides the next step. Settings must be made before
 * Open, which copies them into a new parser. A writer should end with Close, because it reports a
 * failed last write, which the destructors swallow.
 */
#include "QlnExtTable.h"

#include <algorithm>

#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "tables/QlnDataFile.h"
#include "platform/RtlFiles.h"
#include "platform/RtlIoResult.h"
#include "platform/WinErrors.h"

namespace QlnExtTable {

namespace {

[[noreturn]] void IndexError(int32_t i) { throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {i})); }

template <typename T>
const T& At(const std::vector<T>& list, int32_t i) {
  // The sign is tested before the cast, and the error shows the index as the caller gave it.
  if (i < 0 || static_cast<size_t>(i) >= list.size()) IndexError(i);
  return list[static_cast<size_t>(i)];
}

}  // namespace

std::string NameWithExtension(const std::string& name, std::string_view ext) {
  std::string dir, base, current;
  QlnFile::FSplit(name, dir, base, current);
  // Only the extension decides; the other two parts are split off because FSplit delivers them.
  // With ".txt", "orders" becomes "orders.txt".
  return current.empty() ? name + std::string(ext) : name;
}

std::u16string WideValueText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2 + 1);
  // The low byte comes first: AC 20 gives U+20AC. The casts to uint8_t keep a byte from 80 up from
  // being sign-extended into the high half. The bound i + 1 leaves a last odd byte to the line
  // after the loop.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  if (bytes.size() % 2 != 0) text.push_back(u'\uFFFD');
  return text;
}

// ---------------------------------------------------------------------------
// TExternalTable

void TExternalTable::SetTableName(std::string_view name) { tableName_.assign(name); }

void TExternalTable::TableError(std::string message, int16_t code) { throw ETable(std::move(message), code); }

// ---------------------------------------------------------------------------
// TFileTable

int32_t TFileTable::GetColumnCount() { return static_cast<int32_t>(columnNames_.size()); }
std::string TFileTable::GetColumnName(int32_t i) { return At(columnNames_, i); }
int32_t TFileTable::GetColumnType(int32_t i) { return At(columnTypes_, i); }
int32_t TFileTable::GetColumnWidth(int32_t i) { return At(columnWidths_, i); }
std::string TFileTable::GetFieldString(int32_t i) { return At(row_, i); }
// Assigns straight into the caller's string, where the inherited version would build a temporary
// string for each value.
void TFileTable::CopyFieldString(int32_t i, std::string& value) { value.assign(At(row_, i)); }

void TFileTable::SetFieldString(int32_t i, std::string_view text) {
  // Tested before the row grows, so a stray index raises instead of allocating a huge row.
  if (i < 0 || i > MaxColumnIndex) IndexError(i);
  if (row_.size() <= static_cast<size_t>(i)) row_.resize(static_cast<size_t>(i) + 1);
  row_[static_cast<size_t>(i)].assign(text);
}

// Sizes the row by the declared columns, so AddColumn calls come first. Values that SetFieldString
// put beyond the last column are dropped here.
void TFileTable::Append() {
  if (!Writing) TableError("Must be in writing mode to append", 0);
  // Emptied in place: the values keep their room for the next row.
  row_.resize(columnNames_.size());
  for (std::string& value : row_) value.clear();
}

// The three lists grow together, so one index means the same column in each.
void TFileTable::AddColumn(std::string_view name, int32_t type, int32_t width) {
  columnNames_.emplace_back(name);
  columnTypes_.push_back(type);
  columnWidths_.push_back(width);
}

// ---------------------------------------------------------------------------
// TBufferedTextFile

TBufferedTextFile::~TBufferedTextFile() { Abandon(); }

void TBufferedTextFile::OpenRead(std::string_view name) {
  Abandon();
  name_.assign(name);
  handle_ = win::FileOpen(name, win::fmOpenRead | win::fmShareDenyNone);
  if (handle_ == win::INVALID_HANDLE_VALUE) Fail();
  writing_ = false;
  // The length is fixed at opening. Others may still write to the shared file, and AtLastByte goes
  // on comparing with this value.
  openSize_ = win::GetFileSize(handle_);
  if (openSize_ < 0) Fail();
  if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(BufferSize);
  pos_ = len_ = 0;
  filePos_ = 0;
}

void TBufferedTextFile::Create(std::string_view name) {
  Abandon();
  name_.assign(name);
  handle_ = win::FileCreate(name);
  if (handle_ == win::INVALID_HANDLE_VALUE) Fail();
  writing_ = true;
  if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(BufferSize);
  // In writing mode len_ counts the bytes waiting in the buffer and pos_ stays 0; in reading mode
  // they are the filled length and the next byte to give.
  pos_ = len_ = 0;
  filePos_ = 0;
}

void TBufferedTextFile::Close() {
  if (!IsOpen()) return;
  if (writing_) {
    try {
      Flush();
    } catch (...) {
      // A failed flush gives up the buffered bytes and closes the handle before the error goes on,
      // so the object ends up closed either way.
      Abandon();
      throw;
    }
  }
  const win::Handle h = handle_;
  // Cleared before the handle is closed, so that IsOpen is already false if Fail raises below and
  // the destructor does not close the handle a second time.
  handle_ = win::INVALID_HANDLE_VALUE;
  buffer_.reset();
  if (!win::FileClose(h)) Fail();
}

void TBufferedTextFile::Abandon() noexcept {
  if (IsOpen()) QlnResult::Discard(win::FileClose(handle_), "abandoned: what it wrote is given up");
  handle_ = win::INVALID_HANDLE_VALUE;
  buffer_.reset();
  pos_ = len_ = 0;
}

// Called by Get when the buffer is used up, so replacing its content loses nothing. At the end of
// the file both pos_ and len_ become 0, and a further Get tries to read again.
bool TBufferedTextFile::Fill() {
  if (!IsOpen() || writing_) return false;
  const int32_t n = win::FileRead(handle_, buffer_.get(), BufferSize);
  if (n < 0) Fail();
  pos_ = 0;
  len_ = n;
  filePos_ += n;
  return n > 0;
}

void TBufferedTextFile::Flush() {
  if (len_ == 0) return;
  const int32_t n = win::FileWrite(handle_, buffer_.get(), len_);
  if (n != len_) {
    // A short write is no error to the platform, so a disk-full error is set for Fail to report. A
    // negative count keeps the error the platform has set.
    if (n >= 0) win::SetLastError(win::ERROR_DISK_FULL);
    Fail();
  }
  filePos_ += n;
  len_ = 0;
}

void TBufferedTextFile::Write(std::string_view text) {
  while (!text.empty()) {
    // Flushes only when more text meets a full buffer. Writing 10000 bytes into an empty buffer
    // stores 8192, flushes them and leaves 1808 waiting for a later Write or Close.
    if (len_ == BufferSize) Flush();
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(BufferSize - len_));
    std::copy_n(text.data(), n, buffer_.get() + len_);
    len_ += static_cast<int32_t>(n);
    text.remove_prefix(n);
  }
}

int64_t TBufferedTextFile::FileSize() {
  if (!IsOpen()) return 0;
  const int64_t size = win::GetFileSize(handle_);
  if (size < 0) Fail();
  // The bytes still in the buffer count too, since the file on disk does not have them yet.
  return writing_ ? std::max(size, filePos_ + len_) : size;
}

void TBufferedTextFile::Fail() {
  const uint16_t code = rtl::LastIoResult();
  throw rtl::EInOutError(std::string(rtl::IoResultText(code)) + ": \"" + name_ + "\"", code);
}

// ---------------------------------------------------------------------------
// TTextFileParser

TTextFileParser::TTextFileParser(int32_t mode) : mode_(mode) {}

TTextFileParser::~TTextFileParser() {
  try {
    // Without this call file_ would be destroyed with its buffer unwritten, as its own destructor
    // only abandons.
    file_.Close();
  } catch (...) {  // the file is closed all the same; a destructor raises nothing
  }
}

void TTextFileParser::CheckSettings() const {
  if (Separator == 0 || IsLineEnd(Separator)) throw ETextFileParser("Invalid separator character.");
  if (IsLineEnd(Quote)) throw ETextFileParser("Invalid quote character.");
  // A quote of 0 passes all three tests, because the separator is already known not to be 0.
  if (Quote == Separator) throw ETextFileParser("The separator and the quote character are the same.");
}

void TTextFileParser::MarkStops() {
  markedSeparator_ = Separator;
  markedQuote_ = Quote;
  stopsMarked_ = true;
  std::fill(std::begin(stops_), std::end(stops_), uint8_t{0});
  // These two bytes end both kinds of run because ReadChar must see them: it turns a zero byte
  // into a blank and tests whether a Ctrl-Z is the last byte.
  for (const char c : {'\0', '\x1a'}) stops_[static_cast<uint8_t>(c)] = StopsUnquoted | StopsQuoted;
  for (const char c : {Separator, '\r', '\n'}) stops_[static_cast<uint8_t>(c)] |= StopsUnquoted;
  stops_[static_cast<uint8_t>(Quote)] |= StopsQuoted;
}

void TTextFileParser::Open() {
  CheckSettings();
  end_ = false;
  lineNo_ = 0;
  if (mode_ != 0) {
    file_.Create(FileName);
  } else {
    file_.OpenRead(FileName);
    current_ = 0;
    ReadChar();
  }
}

void TTextFileParser::Close() { file_.Close(); }

void TTextFileParser::Reset() {
  file_.Close();
  end_ = false;
  lineNo_ = 0;
  file_.OpenRead(FileName);
  // With no current character, ReadChar does not count one. Otherwise a character left from the
  // earlier pass would be added to the old lineBytes_ and could raise a line length error.
  current_ = 0;
  ReadChar();
}

void TTextFileParser::ReadChar() {
  // The character taken is a byte of the record being read (the first
  // character, read ahead, is taken only by the steps of a record).
  if (current_ != 0 && ++lineBytes_ > MaxLineLength) LineTooLong();
  char c;
  // A Ctrl-Z anywhere but in the last place is an ordinary character. Since a zero byte becomes a
  // blank, current_ is 0 only when there is nothing more to read.
  if (!file_.Get(c) || (c == 26 && file_.AtLastByte()))
    current_ = 0;
  else
    current_ = c == 0 ? ' ' : c;
}

void TTextFileParser::LineTooLong() const {
  throw ETextFileParser(rtl::Format("Line %d is longer than %d bytes.", {int64_t{lineNo_}, MaxLineLength}));
}

// Needs a current character other than 0. For "abc," with "a" current it appends "a", takes "bc"
// from the buffer in one piece and leaves the separator current. A run also stops where the buffer
// ends; the callers loop, and ReadChar refills the buffer in between.
void TTextFileParser::TakeRun(std::string& value, bool quoted) {
  value.push_back(current_);
  const std::string_view pending = file_.Pending();
  // The marks are made again when a setting has changed, since both characters are public and may
  // be set between reads.
  if (!stopsMarked_ || markedSeparator_ != Separator || markedQuote_ != Quote) MarkStops();
  const uint8_t stop = quoted ? StopsQuoted : StopsUnquoted;
  size_t n = 0;
  while (n < pending.size() && (stops_[static_cast<uint8_t>(pending[n])] & stop) == 0) ++n;
  if (n > 0) {
    // Each byte of the run was the current character once.
    lineBytes_ += static_cast<int64_t>(n);
    if (lineBytes_ > MaxLineLength) LineTooLong();
    value.append(pending.data(), n);
    file_.Skip(static_cast<int32_t>(n));
  }
  ReadChar();
}

// CR LF counts as one line end, while LF CR counts as two and gives an empty record between them.
void TTextFileParser::ReadEndOfLine() {
  if (current_ == '\r') ReadChar();
  if (current_ == '\n') ReadChar();
}

std::string TTextFileParser::ReadItem() {
  std::string value;
  ReadItem(value);
  return value;
}

void TTextFileParser::ReadItem(std::string& value) {
  // Only the first character makes a value quoted. In an unquoted value a quote character is plain
  // text, also after leading blanks.
  if (Quote != 0 && current_ == Quote)
    ReadQuotedString(value);
  else
    ReadString(value);
  while (current_ != 0 && current_ != Separator && !IsLineEnd(current_)) ReadChar();
  // Converted last, so separators, quotes and blanks are recognised by the bytes as they stand in
  // the file.
  if (CharSet == tcsOem) QlnString::ConvertToAnsiL(value);
}

void TTextFileParser::ReadString(std::string& value) {
  value.clear();
  while (current_ != 0 && current_ != Separator && !IsLineEnd(current_)) TakeRun(value, false);
  const auto blank = [](char c) { return static_cast<uint8_t>(c) <= 32; };
  // The end is trimmed first; a value of blanks only is empty after this line, and the next one
  // finds nothing to erase.
  value.erase(std::find_if_not(value.rbegin(), value.rend(), blank).base(), value.end());
  value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), blank));
}

void TTextFileParser::ReadQuotedString(std::string& value) {
  ReadLiteral(Quote);
  value.clear();
  for (;;) {
    if (current_ == 0) throw ETextFileParser(std::string(1, Quote) + " expected.");
    if (current_ == Quote) {
      ReadChar();
      // A quote followed by another is a doubled one, and TakeRun appends the second: "a""b" in
      // the file reads as a"b. Followed by anything else, the end of the file included, it closes
      // the value.
      if (current_ != Quote) return;
    }
    TakeRun(value, true);
  }
}

void TTextFileParser::ReadLiteral(char C) {
  if (C != 0 && current_ != C) throw ETextFileParser(std::string(1, C) + " expected.");
  ReadChar();
}

void TTextFileParser::ReadSeparator() {
  if (IsLineEnd(current_))
    ReadEndOfLine();
  else
    ReadLiteral(Separator);
}

void TTextFileParser::ReadTextLine(std::vector<std::string>& List) {
  // The values go into the strings the list holds, their room kept.
  size_t count = 0;
  const auto next = [&]() -> std::string& {
    if (count == List.size()) List.emplace_back();
    return List[count++];
  };
  try {
    // An item is read even when nothing stands there, so an empty line gives one empty value and
    // "a,b," gives three values, the last one empty.
    ReadItem(next());
    while (current_ == Separator) {
      // A separator announces one more value, so the limit is tested before that value is read.
      // With a limit of 2, "a,b" passes and "a,b,c" raises at the second separator.
      if (static_cast<int64_t>(count) >= MaxLineValues)
        throw ETextFileParser(rtl::Format("Line %d holds more than %d values.", {int64_t{lineNo_}, int64_t{MaxLineValues}}));
      ReadSeparator();
      ReadItem(next());
    }
  } catch (...) {
    // No values of another record stay behind a failure.
    List.clear();
    throw;
  }
  // Removes strings left over from an earlier, longer record.
  List.resize(count);
  if (IsLineEnd(current_)) ReadEndOfLine();
}

void TTextFileParser::ReadOneLine(std::vector<std::string>& List) {
  if (current_ == 0) {
    List.clear();
    // The flag is set by the call that finds nothing, not by the one that reads the last record,
    // so a loop testing it still handles that record. A line break at the end of the file adds no
    // empty record.
    end_ = true;
    return;
  }
  ++lineNo_;
  lineBytes_ = 0;
  ReadTextLine(List);
  end_ = false;
}

void TTextFileParser::CheckUnquoted(std::string_view value) const {
  const auto blank = [](char c) { return static_cast<uint8_t>(c) <= 32; };
  // The value must not be empty, as front and back are read; WriteOneLine skips empty values
  // before it calls this.
  if (value.find(Separator) != std::string_view::npos || value.find_first_of("\r\n") != std::string_view::npos ||
      blank(value.front()) || blank(value.back()))
    throw ETextFileParser("A value holding the separator, a line break or leading or trailing blanks "
                          "cannot be written without a quote character.");
}

void TTextFileParser::WriteOneLine(const std::vector<std::string>& List) {
  // The line and an OEM value are made in buffers kept from line to line.
  std::string& line = line_;
  line.clear();
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) line.push_back(Separator);
    if (List[i].empty()) continue;
    std::string_view value = List[i];
    if (value.find('\0') != std::string_view::npos)
      throw ETextFileParser("A value holding a zero character cannot be written to a text file.");
    if (CharSet == tcsOem) {
      // Converted before quoting, so that the quotes are doubled in the bytes the reader will look
      // at.
      oemValue_.assign(value);
      QlnString::ConvertToOemL(oemValue_);
      value = oemValue_;
    }
    if (Quote == 0) {
      CheckUnquoted(value);
      line += value;
      continue;
    }
    line.push_back(Quote);
    // Runs without a quote go whole; a quote is doubled.
    for (size_t at = 0; at < value.size();) {
      const size_t quote = value.find(Quote, at);
      if (quote == std::string_view::npos) {
        line.append(value, at);
        break;
      }
      // Takes the text up to and including the quote, then the next line adds the second one: a"b
      // is written as "a""b".
      line.append(value, at, quote + 1 - at);
      line.push_back(Quote);
      at = quote + 1;
    }
    line.push_back(Quote);
  }
  line += rtl::sLineBreak;
  // The limits are tested on the finished line before any of it reaches the file, so a refused
  // record leaves no partial line and does not advance the line number.
  if (static_cast<int64_t>(line.size()) > MaxLineLength)
    throw ETextFileParser(rtl::Format("Line %d is longer than %d bytes.", {int64_t{lineNo_ + 1}, MaxLineLength}));
  if (static_cast<int64_t>(List.size()) > MaxLineValues)
    throw ETextFileParser(rtl::Format("Line %d holds more than %d values.", {int64_t{lineNo_ + 1}, int64_t{MaxLineValues}}));
  file_.Write(line);
  ++lineNo_;
}

int32_t TTextFileParser::GetFilePos() {
  // Counting in buffer units keeps the progress of files over 2 GB within 32 bits. A file of 20000
  // bytes has size 2 and ends at position 2.
  return static_cast<int32_t>(file_.FilePosition() / TBufferedTextFile::BufferSize);
}

int32_t TTextFileParser::GetFileSize() {
  return static_cast<int32_t>(file_.FileSize() / TBufferedTextFile::BufferSize);
}

bool TTextFileParser::IsAlpha(char C) const {
  return C != 0 && C != Quote && C != Separator && !IsLineEnd(C);
}

// ---------------------------------------------------------------------------
// TPlainTextTable

TPlainTextTable::~TPlainTextTable() = default;

TTextFileParser& TPlainTextTable::Parser() {
  if (!parser_) TableError("Table is not open", 0);
  return *parser_;
}

void TPlainTextTable::Open() {
  parser_ = std::make_unique<TTextFileParser>(Writing ? 1 : 0);
  // The name is stored back, so TableName gives the name of the file really used.
  tableName_ = NameWithExtension(tableName_, ".txt");
  TTextFileParser& p = *parser_;
  p.FileName = tableName_;
  p.Quote = Quote;
  p.Separator = Separator;
  p.CharSet = CharSet;
  p.MaxLineLength = MaxLineLength;
  p.MaxLineValues = MaxLineValues;
  try {
    p.Open();
    if (Writing) {
      if (Header) p.WriteOneLine(columnNames_);
    } else if (Header) {
      ReadRecord();
      columnNames_ = row_;
    } else {
      ReadRecord();
      for (size_t i = 1; i <= row_.size(); ++i) columnNames_.push_back(rtl::Format("Column%d", {int64_t(i)}));
    }
  } catch (...) {
    // Drops the parser and with it the open file, so that after a failed Open the table counts as
    // not open and Eof is true.
    parser_.reset();
    throw;
  }
}

void TPlainTextTable::Close() {
  if (!parser_) return;
  // The parser is taken out of the member first, so the table is closed even when the last write
  // raises here.
  std::unique_ptr<TTextFileParser> p = std::move(parser_);
  p->Close();
}

void TPlainTextTable::First() {
  TTextFileParser& p = Parser();
  p.Reset();
  // Passes over the header line; its values in row_ are replaced by the first record.
  if (Header) p.ReadOneLine(row_);
  ReadRecord();
}

void TPlainTextTable::Next() { ReadRecord(); }

void TPlainTextTable::ReadRecord() {
  Parser().ReadOneLine(row_);
  // Short records are padded, but longer ones keep their extra values. At the end of the file the
  // row becomes all empty values, so reading a named column then gives an empty string instead of
  // raising.
  if (row_.size() < columnNames_.size()) row_.resize(columnNames_.size());
}

void TPlainTextTable::Post() {
  if (!Writing) TableError("Cannot post in non-writing mode", 0);
  TTextFileParser& p = Parser();
  bool wide = false;
  for (size_t i = 0; i < row_.size() && i < columnTypes_.size(); ++i) wide = wide || columnTypes_[i] == QlnDataFile::ctWideMemo;
  if (!wide) {
    p.WriteOneLine(row_);
    return;
  }
  // The conversion works on a copy, so row_ keeps the stored UTF-16LE bytes. Tables without a wide
  // column have returned above and avoid the copy.
  std::vector<std::string> values = row_;
  for (size_t i = 0; i < values.size() && i < columnTypes_.size(); ++i)
    if (columnTypes_[i] == QlnDataFile::ctWideMemo) values[i] = rtl::WideToAnsi(WideValueText(values[i]));
  p.WriteOneLine(values);
}

// A table that is not open counts as being at its end, so a reading loop stops at once.
bool TPlainTextTable::Eof() { return !parser_ || parser_->GetError(); }

int32_t TPlainTextTable::GetSize() { return parser_ ? parser_->GetFileSize() : 0; }

int32_t TPlainTextTable::GetPosition() { return parser_ ? parser_->GetFilePos() : 0; }

}  // namespace QlnExtTable
