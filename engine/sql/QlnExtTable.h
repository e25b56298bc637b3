// External tables: the row-and-column interface through which imports read
// and exports write files of other formats, its in-memory base for files,
// and delimited text ("SDF") with its reader and writer.
//
// An external table offers a file as a sequence of rows of text values with
// named columns. The export engine fills one row by row (AddColumn per
// column, Writing set, Open, then per row Append, SetFieldString, Post,
// finally Close); the import engine reads one (Writing clear, Open, First,
// then while not Eof: GetFieldString, Next; finally Close). Values are
// Windows-1252 text, except the values of wide-memo columns (type code 19),
// which hold the stored UTF-16LE bytes of the value.
//
// Delimited text
//   One record per line; values separated by Separator; a value may be
//   enclosed in the quote character Quote, inside which a doubled quote
//   character stands for one and separators, CR and LF are part of the
//   value. An unquoted value ends at the separator, a CR, a LF or the end
//   of the file and loses leading and trailing characters with codes up to
//   32; characters between a closing quote and the next separator or line
//   end are dropped. A line ends with CR LF, CR or LF; lines are written
//   with rtl::sLineBreak (LF). A zero byte reads as a blank; a Ctrl-Z (26)
//   as the last byte of the file ends it, as in other text files. The file is
//   Windows-1252 (tcsAnsi) or OEM code page 850 (tcsOem), converted from
//   OEM on reading and to OEM on writing.
//
//   Writing keeps every value readable as written: with a quote character
//   each non-empty value is quoted and each quote character inside it
//   doubled (an empty value writes nothing); without one, a value holding
//   the separator, CR or LF, or beginning or ending with a character up to
//   32, raises ETextFileParser instead of writing another value. A value
//   holding a zero byte can never be written (it would read as a blank) and
//   raises ETextFileParser too.
//
//   Reading is bounded: a record may take at most MaxLineLength bytes of
//   the file, its line end included, and hold at most MaxLineValues values;
//   a longer one, and a quoted value the end of the file cuts off, raise
//   ETextFileParser. Writing refuses a record longer than MaxLineLength the
//   same way, so that what is written reads back.
//
// Errors: misuse raises ETable (message and code), parse failures
// ETextFileParser, file failures rtl::EInOutError with the platform's I/O
// result, column numbers outside the lists rtl::EListError. An object is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/WinFiles.h"

namespace QlnExtTable {

// Character set of a delimited text file.
enum TQlnCharSet : uint8_t { tcsAnsi = 0, tcsOem = 1 };

// A failure of an external table: a message and an engine error number (or
// 0).
class ETable : public rtl::Exception {
 public:
  ETable(std::string message, int16_t code) : rtl::Exception(std::move(message)), Code(code) {}
  // The message made by rtl::Format.
  ETable(std::string_view format, std::initializer_list<rtl::FormatArg> args, int16_t code)
      : rtl::Exception(rtl::Format(format, args)), Code(code) {}
  int16_t Code;
};

// A delimited text that cannot be read, or a value that cannot be written.
class ETextFileParser : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Name itself when its file name has an extension, otherwise name + ext
// (given with its dot).
std::string NameWithExtension(const std::string& name, std::string_view ext);

// The UTF-16 text that the stored bytes of a wide value stand for (UTF-16LE
// pairs; a last odd byte becomes U+FFFD).
std::u16string WideValueText(std::string_view bytes);

// The source or target of an import or export (abstract). Columns are
// numbered from 0.
class TExternalTable {
 public:
  virtual ~TExternalTable() = default;

  virtual void SetTableName(std::string_view name);
  [[nodiscard]] virtual int32_t GetColumnCount() = 0;
  virtual std::string GetColumnName(int32_t i) = 0;
  // An engine column type code.
  [[nodiscard]] virtual int32_t GetColumnType(int32_t i) = 0;
  [[nodiscard]] virtual int32_t GetColumnWidth(int32_t i) = 0;
  // Progress maximum of a reading pass, and the position in its unit.
  virtual int32_t GetSize() = 0;
  [[nodiscard]] virtual int32_t GetPosition() = 0;
  // Value i of the current row.
  virtual std::string GetFieldString(int32_t i) = 0;
  // The same into value, whose room is kept from row to row.
  virtual void CopyFieldString(int32_t i, std::string& value) { value = GetFieldString(i); }
  virtual void SetFieldString(int32_t i, std::string_view text) = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Reading: to the first row, to the next row; Eof when no row is current.
  virtual void First() = 0;
  virtual void Next() = 0;
  // Writing: start a new empty row, write the current row.
  virtual void Append() = 0;
  virtual void Post() = 0;
  virtual bool Eof() = 0;
  // Declares a column of a table to be written.
  virtual void AddColumn(std::string_view name, int32_t type, int32_t width) = 0;

  // Raises ETable.
  [[noreturn]] static void TableError(std::string message, int16_t code);

  const std::string& TableName() const { return tableName_; }
  // True: opened as an export target; false: as an import source. Set
  // before Open.
  bool Writing = false;

 protected:
  std::string tableName_;
};

// A file table: columns and the current row in memory.
class TFileTable : public TExternalTable {
 public:
  [[nodiscard]] int32_t GetColumnCount() override;
  std::string GetColumnName(int32_t i) override;
  // Types and widths exist for columns added with AddColumn only.
  [[nodiscard]] int32_t GetColumnType(int32_t i) override;
  [[nodiscard]] int32_t GetColumnWidth(int32_t i) override;
  std::string GetFieldString(int32_t i) override;
  void CopyFieldString(int32_t i, std::string& value) override;
  // Pads the current row with empty values until it holds value i; an i
  // outside 0..MaxColumnIndex raises rtl::EListError.
  static constexpr int32_t MaxColumnIndex = 65535;
  void SetFieldString(int32_t i, std::string_view text) override;
  // Raises ETable "Must be in writing mode to append" (0) when reading;
  // otherwise the current row becomes one empty value per column.
  void Append() override;
  void AddColumn(std::string_view name, int32_t type, int32_t width) override;

 protected:
  std::vector<std::string> columnNames_;
  std::vector<int32_t> columnTypes_;
  std::vector<int32_t> columnWidths_;
  std::vector<std::string> row_;
};

// A text file read or written through one buffer of BufferSize bytes.
// Raises rtl::EInOutError (the platform's I/O result and the file name) when
// the file cannot be opened, read or written; closes its file when it goes.
class TBufferedTextFile {
 public:
  static constexpr int32_t BufferSize = 8192;

  TBufferedTextFile() = default;
  ~TBufferedTextFile();
  TBufferedTextFile(const TBufferedTextFile&) = delete;
  TBufferedTextFile& operator=(const TBufferedTextFile&) = delete;

  // Opens name for reading (shared with everyone), or creates or truncates
  // it for writing.
  void OpenRead(std::string_view name);
  void Create(std::string_view name);
  bool IsOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
  // Writes what the buffer holds (writing) and closes; nothing when closed.
  // The file is closed also when this raises.
  void Close();

  // Reading: the next byte into c; false at the end of the file.
  [[nodiscard]] bool Get(char& c) {
    if (pos_ == len_ && !Fill()) return false;
    c = static_cast<char>(buffer_[pos_++]);
    return true;
  }
  // Reading: the bytes taken from the file that Get has not given yet, and
  // passing over n of them (n at most their number).
  [[nodiscard]] std::string_view Pending() const {
    return {reinterpret_cast<const char*>(buffer_.get()) + pos_, static_cast<size_t>(len_ - pos_)};
  }
  void Skip(int32_t n) { pos_ += n; }
  // Reading: whether the byte Get gave last was the file's last one (by its
  // length when it was opened).
  bool AtLastByte() const { return filePos_ - (len_ - pos_) == openSize_; }
  // Writing.
  void Write(std::string_view text);

  // Bytes taken from the file (reading) or handed to it (writing); the
  // length of the file.
  [[nodiscard]] int64_t FilePosition() const { return filePos_; }
  [[nodiscard]] int64_t FileSize();

 private:
  [[nodiscard]] bool Fill();
  void Flush();
  // Closes without writing the buffer, never raising.
  void Abandon() noexcept;
  [[noreturn]] void Fail();

  std::string name_;
  win::Handle handle_ = win::INVALID_HANDLE_VALUE;
  bool writing_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t pos_ = 0;
  int32_t len_ = 0;
  int64_t filePos_ = 0;
  int64_t openSize_ = 0;
};

// Reader and writer of delimited text (see the top of this file).
class TTextFileParser {
 public:
  static constexpr int64_t DefaultMaxLineLength = 16 * 1024 * 1024;
  static constexpr int32_t DefaultMaxLineValues = 32767;

  // Mode 0 reads, any other value writes.
  explicit TTextFileParser(int32_t mode);
  // Closes a still open file, writing what the buffer holds; a failure to
  // write it is not reported.
  ~TTextFileParser();
  TTextFileParser(const TTextFileParser&) = delete;
  TTextFileParser& operator=(const TTextFileParser&) = delete;

  std::string FileName;
  char Separator = ',';
  // 0: no quoting.
  char Quote = '"';
  TQlnCharSet CharSet = tcsAnsi;
  int64_t MaxLineLength = DefaultMaxLineLength;
  int32_t MaxLineValues = DefaultMaxLineValues;

  // Opens FileName (creating or truncating it when writing) and, reading,
  // reads the first character. Raises ETextFileParser for a separator of
  // 0, CR or LF, a quote character of CR or LF, or a separator equal to the
  // quote character.
  void Open();
  void Close();
  // Closes and opens the file again for reading.
  void Reset();
  // Clears List; at the end of the file sets the end flag, otherwise reads
  // one record into List and clears the end flag. The strings List holds
  // keep their room for the values of the record (a list read into again
  // and again does not allocate for every value).
  void ReadOneLine(std::vector<std::string>& List);
  // Writes List as one record and a line end; an empty list writes an empty
  // line.
  void WriteOneLine(const std::vector<std::string>& List);
  // The end flag.
  [[nodiscard]] bool GetError() const { return end_; }
  // Whole units of 8192 bytes taken from the file so far; of the file.
  [[nodiscard]] int32_t GetFilePos();
  int32_t GetFileSize();
  // C is none of 0, the quote character, the separator, LF and CR.
  bool IsAlpha(char C) const;

  // The steps of reading. Current is the character under the read position,
  // 0 at the end of the file.
  char Current() const { return current_; }
  void ReadChar();
  void ReadEndOfLine();
  std::string ReadItem();
  // The item, the unquoted value and the quoted one into value (cleared
  // first).
  void ReadItem(std::string& value);
  void ReadString(std::string& value);
  void ReadQuotedString(std::string& value);
  // Raises ETextFileParser "<C> expected." when C is not 0 and differs from
  // the current character; otherwise consumes the current character.
  void ReadLiteral(char C);
  void ReadSeparator();
  void ReadTextLine(std::vector<std::string>& List);

 private:
  bool IsLineEnd(char C) const { return C == '\r' || C == '\n'; }
  // Appends the current character and the bytes after it up to the next
  // one that needs a step of its own (0, Ctrl-Z, the quote character in a
  // quoted value, the separator and the line ends in an unquoted one), and
  // reads the character after them: what ReadChar would do byte by byte.
  void TakeRun(std::string& value, bool quoted);
  // Marks the bytes that end a run of TakeRun: StopsUnquoted, StopsQuoted.
  void MarkStops();
  static constexpr uint8_t StopsUnquoted = 1;
  static constexpr uint8_t StopsQuoted = 2;
  [[noreturn]] void LineTooLong() const;
  void CheckSettings() const;
  // The value as written without quotes; raises ETextFileParser when it
  // would read back otherwise.
  void CheckUnquoted(std::string_view value) const;

  int32_t mode_;
  TBufferedTextFile file_;
  char current_ = 0;
  bool end_ = false;
  int64_t lineBytes_ = 0;  // bytes of the current record taken so far
  int32_t lineNo_ = 0;     // number of the current record
  std::string line_;       // the line WriteOneLine makes
  std::string oemValue_;   // a value WriteOneLine converts
  // MarkStops' marks by byte, and the settings they were made for.
  uint8_t stops_[256] = {};
  bool stopsMarked_ = false;
  char markedSeparator_ = 0;
  char markedQuote_ = 0;
};

// A delimited text file as an external table. Settings are made before
// Open; the file name gets ".txt" when it has no extension.
class TPlainTextTable : public TFileTable {
 public:
  TQlnCharSet CharSet = tcsAnsi;
  // The first line holds the column names.
  bool Header = false;
  char Quote = '"';
  char Separator = ',';
  // Limits handed to the parser (see TTextFileParser).
  int64_t MaxLineLength = TTextFileParser::DefaultMaxLineLength;
  int32_t MaxLineValues = TTextFileParser::DefaultMaxLineValues;

  ~TPlainTextTable() override;

  // Writing with Header writes the column names as the first line; reading
  // takes the column names from the header line, or names the columns of
  // the first line "Column1", "Column2", ...
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  // Raises ETable "Cannot post in non-writing mode" (0) when reading. The
  // values of wide-memo columns are written as their Windows-1252 text.
  void Post() override;
  bool Eof() override;
  int32_t GetSize() override;
  [[nodiscard]] int32_t GetPosition() override;
  // Reads the next line into the current row, padded with empty values to
  // the column count.
  void ReadRecord();

 private:
  TTextFileParser& Parser();

  std::unique_ptr<TTextFileParser> parser_;
};

}  // namespace QlnExtTable
