// dBase tables: a ".dbf" data file with an optional memo file (".dbt" of
// dBase III or IV, or a FoxPro ".fpt"), read and written through a
// low-level API over TDBaseFile, and the external table TDBaseTable that
// imports and exports use.
//
// Data file (all integers little-endian)
//   offset size
//   0      1    version: written 03h, or 83h with a memo column; read 03h,
//               83h (dBase III), 8Bh (dBase IV with memo), F5h (FoxPro with
//               memo); anything else is refused (dbfUnsupportedVersion)
//   1      3    date of the last update (year - 1900, month, day): written
//               5Ah 06h 1Ah; not read
//   4      4    record count (u32)
//   8      2    header length (u16): written 32 * (fields + 1) + 1
//   10     2    record length (u16): 1 + the sum of the field lengths
//   12     20   reserved, written zero
//   32     32   one descriptor per field; the list ends at a byte 0Dh where
//               a descriptor would start (other writers may leave spare
//               bytes between it and the records), at the latest where the
//               header length leaves no room for another descriptor
//   ...    1    0Dh
//   header length: the records, record k (from 1) at header length +
//               (k - 1) * record length; after the last one 1Ah.
//
// Field descriptor (32 bytes): name 11 bytes padded with 00h (read up to
// the first 00h); type letter at 11 (C, N, L, D, M written; C, D, F, N, L, M
// read, any other letter refused); field offset u32 at 12 (written, not
// read); length u8 at 16; decimal count u8 at 17; 14 bytes zero.
//
// Record: byte 0 the deletion flag (blank; "*" marks a deleted record), then
// the fields in order, each exactly its length. Values: C text left-aligned,
// padded with blanks; N, F decimal text right-aligned; L one of T t Y y J j
// (true), F f N n (false), ? or blank (unknown); D yyyymmdd, blank (or all
// zeros) for no date; M the memo's first block number, decimal text
// right-aligned in the field, blank for no memo.
//
// Memo files. A memo field names block b of the memo file, at b * block
// length; block 0 is the header.
//   dBase III (".dbt" of a 83h table): header u32 LE next free block; block
//     length 512; a memo is its text up to the first 1Ah (or 00h).
//     Written: the text followed by 1Ah 1Ah, the rest of its last block
//     filled with 1Ah, each memo from a block of its own; the next free
//     block is written into the header when the file is closed.
//   dBase IV (".dbt" of a 8Bh table): header u32 LE next free block, block
//     length u16 LE at 20 (512 when 0); a memo block begins with FFh FFh 08h
//     00h and the u32 LE length of the memo with these 8 bytes.
//   FoxPro (".fpt"): header u32 BE next free block, block length u16 BE at
//     6; a memo block begins with the u32 BE type and the u32 BE length of
//     the text that follows.
//   A memo with a length keeps every byte of it; read memos keep their line
//   ends as stored. The memo file is found by the data file's name with the
//   extension "DBT" or "FPT" (FoxPro tables look for "FPT" first); names are
//   matched without regard to case. A table whose memo file is missing
//   opens; reading one of its memos then fails.
//
// Limits: a memo read or written holds at most MaxMemoLength bytes; a block
// number must lie inside the memo file.
//
// Results are 16-bit: 0 success, a negated stream code (QlnStream: -1 open,
// -2 read, -3 write) or one of the codes below. The API is used by one
// thread at a time per TDBaseFile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QlnExtTable.h"
#include "foundation/QlnStream.h"
#include "tables/QlnDataFile.h"

namespace QlnDBase {

enum : int16_t {
  // The version byte is not one that is read.
  dbfUnsupportedVersion = -200,
  // The header, a field descriptor, a memo reference or a memo block is
  // damaged, or a field has a type letter that is not read.
  dbfDamaged = -201,
  // A value that the field cannot hold: a number wider than the field or
  // not a number, a text that is not a date, a memo holding 00h or 1Ah.
  dbfValueDoesNotFit = -202,
  // A column the dBase file cannot represent (engine error 152).
  dbfNotRepresentable = -152,
};

constexpr int32_t MaxMemoLength = 16 * 1024 * 1024;

// One field of the table.
struct TDbfField {
  std::string Name;  // up to 10 characters (11 bytes on disk)
  char Type = 'C';
  uint32_t Offset = 0;  // 1-based offset of the field's bytes in the record
  uint8_t Length = 0;
  uint8_t Decimals = 0;
};

enum class TMemoKind : uint8_t { None, DBase3, DBase4, FoxPro };

// One open dBase file.
struct TDBaseFile {
  std::string FileName;
  QlnStream::TQlnOldLowFile Data;
  QlnStream::TQlnOldLowFile Memo;
  bool MemoLookedUp = false;
  TMemoKind MemoKind = TMemoKind::None;
  bool MemoWriting = false;  // created by DbfCreateTable
  uint32_t NextMemoBlock = 0;
  uint32_t MemoBlockLength = 512;
  int64_t MemoSize = 0;

  // The 32 header bytes.
  std::array<uint8_t, 32> Header{};
  std::vector<TDbfField> Fields;
  // For a table made by DbfCopyStructure: the field number (1-based) of each
  // column of the engine table (0-based), 0 for a column the file leaves
  // out.
  std::vector<int32_t> ColumnFields;
  std::vector<uint8_t> Record;

  uint8_t Version() const { return Header[0]; }
  uint32_t RecordCount() const;
  void SetRecordCount(uint32_t count);
  uint16_t HeaderLength() const;
  uint16_t RecordLength() const;

  ~TDBaseFile();

  // Buffered records (see QlnDBase.cpp).
  bool Writing = false;
  int64_t DataSize = 0;
  std::vector<uint8_t> Pending;  // appended records not yet written
  std::vector<uint8_t> Cache;    // records read ahead
  uint32_t CacheFirst = 0;       // record number of Cache's first record
  uint32_t CacheCount = 0;
};

// Opens the ".dbf" for reading (shared with everyone), reads and checks the
// header and the field descriptors and looks up the memo file. 0, the
// data file's negated open or read error, dbfUnsupportedVersion or
// dbfDamaged (the file is then closed).
[[nodiscard]] int16_t DbfOpenTable(const std::string& name, TDBaseFile& file);

// Creates the ".dbf" from the header and fields DbfCopyStructure prepared
// and, for a version byte above 128, the ".dbt" beside it. 0 or a negated
// stream error.
[[nodiscard]] int16_t DbfCreateTable(const std::string& name, TDBaseFile& file);

// The dBase field name for a column name: its leading identifier part,
// umlauts replaced by their two-letter forms, cut to 10 characters, upper
// case; made unique against Taken by a numeric ending ("NAME1", "NAME2",
// ...), "FIELD" for a name without identifier part.
std::string DbfFieldName(std::string_view columnName, const std::vector<TDbfField>& taken);

// Fills the header and the fields of a table to be created from the first
// maxFields columns of Table (all when maxFields is not positive or too
// large). Columns of display width 0 are left out (ColumnFields says so).
// Types: char C 1; string C of its length; small integer N 6, byte N 3,
// integer N 11; float N 15 with its decimals; boolean L 1; date D 8; memo
// M 10; enumeration C of its longest value; auto-increment and link N 10;
// blob C 9; time C 5.
// 0, or dbfNotRepresentable for a relation, date-time, wide, 64-bit integer
// or GUID column.
[[nodiscard]] int16_t DbfCopyStructure(TDBaseFile& file, const QlnDataFile::TQlnDataFile& table, int32_t maxFields);
// The same for the visible fields of the open relation with this handle,
// in field order (external column k is field k + 1, as a cursor's columns
// are); dbfNotRepresentable also for an invalid handle.
[[nodiscard]] int16_t DbfCopyQlnStructure(TDBaseFile& file, int16_t rltnHdl, int32_t maxFields);

// Reads record n (from 1) into the record buffer: 0 or -2 (also beyond the
// end of the file).
[[nodiscard]] int16_t DbfReadRecord(TDBaseFile& file, uint32_t n);
// Writes the record buffer as record n; n = -1 appends it. Appended records
// are buffered and written, with the record count and the end mark, at the
// latest by DbfCloseTable. 0 or -3.
[[nodiscard]] int16_t DbfWriteRecord(TDBaseFile& file, int64_t n);
// Makes the record buffer a new record: deletion flag blank, every field
// blank.
void DbfNewRecord(TDBaseFile& file);
// Whether the record in the buffer is marked deleted.
bool DbfRecordDeleted(const TDBaseFile& file);

// The text of field i (from 1) of the buffer:
//   C, F, N: the bytes without leading and trailing blanks.
//   D: dd.mm.yyyy; blank or zeros give an empty text; any other content
//      than eight digits is given as it stands (blanks removed), so that a
//      conversion of it fails.
//   L: "True", "False", or an empty text for unknown.
//   M: the memo's text; blank gives an empty text.
// 0, -2 (memo file read) or dbfDamaged (memo reference or block).
[[nodiscard]] int16_t DbfGetString(TDBaseFile& file, int32_t i, std::string& text);

// Sets field i (from 1) of the buffer from text:
//   C: left-aligned, padded with blanks, cut to the length.
//   D: a day.month.year text as yyyymmdd; an empty text gives blanks.
//   L: "T" for a text beginning with T, Y or J, "F" for one beginning with
//      F or N (any case), "?" for an empty text.
//   M: written to the memo file as a new memo; an empty text gives blanks.
//   N, F: the number (decimal point or comma) right-aligned with the
//      field's decimals; an empty text gives blanks.
// 0, dbfValueDoesNotFit (the buffer's field unchanged) or a memo write's
// -3.
[[nodiscard]] int16_t DbfSetString(TDBaseFile& file, int32_t i, std::string_view text);

// Writes what is buffered, the record count and, for a memo file that
// DbfCreateTable made, its header; closes both files and frees the fields.
// 0 or the first negated error (the files are closed all the same).
[[nodiscard]] int16_t DbfCloseTable(TDBaseFile& file);

// --- Whole-table conversions
//
// Progress (position, maximum) is called every twentieth part of the
// records and at the end; an answer of 1 cancels. Both answer 0 or a
// negated engine error number, which is also the session's last error:
//   Dat2Dbf: -152 a column dBase cannot hold; -3 the dBase file cannot be
//   created or written, or a value does not fit its field (the text names
//   the record and field); -2 a record of the table cannot be read; -114
//   cancelled; the table open's code. A failed or cancelled conversion
//   leaves no dBase file behind.
//   Dbf2Dat: -22 the table exists; -129 the version is not read; -1 the
//   dBase file cannot be opened or is damaged; -3 the table cannot be
//   created or written; -2 a record or memo cannot be read or a value does
//   not convert into its column (the text names the record and field);
//   -114 cancelled. A failed or cancelled conversion leaves no table
//   behind. Records marked deleted are not converted.
using TProgress = std::function<int16_t(int32_t Position, int32_t Maximum)>;

// Writes the records of the table (opened for reading when the session has
// it not open) in record-number order into a new dBase file; the first
// maxFields columns (all when not positive). Tables below file level 2
// hold OEM text, written as such.
[[nodiscard]] int16_t Dat2Dbf(int16_t sessionHandle, const std::string& tableName, const std::string& dbfName, int32_t maxFields,
                const TProgress& progress);
// Creates the table (file level 3) from the dBase file's fields and fills
// it: C of length 1 char, other C string of its length; D date; N and F
// with decimals float, else length 1 to 4 small integer, 5 to 8 integer,
// 9 and more float; L boolean (null when unknown); M memo. C texts lose their
// trailing blanks only. Blank numbers
// are 0, blank dates the empty date. With oem the texts are converted from
// OEM to ANSI.
[[nodiscard]] int16_t Dbf2Dat(int16_t sessionHandle, const std::string& dbfName, const std::string& tableName, bool oem,
                const TProgress& progress);

// A dBase file as an external table. Reading offers the fields as columns
// "Column1", "Column2", ... and skips records marked deleted; writing takes
// its columns from CopyQlnStructure (or CopyStructure), one per column of
// the engine table, and writes each value into that column's own field.
class TDBaseTable : public QlnExtTable::TExternalTable {
 public:
  ~TDBaseTable() override;

  // Adds ".dbf" to a name without extension.
  void SetTableName(std::string_view name) override;
  [[nodiscard]] int32_t GetColumnCount() override;
  std::string GetColumnName(int32_t i) override;
  // Not offered: raise ETable.
  [[nodiscard]] int32_t GetColumnType(int32_t i) override;
  [[nodiscard]] int32_t GetColumnWidth(int32_t i) override;
  // The length of the file and the byte offset of the current record.
  int32_t GetSize() override;
  [[nodiscard]] int32_t GetPosition() override;
  // ETable "Error while reading dBase field value." with the code.
  std::string GetFieldString(int32_t i) override;
  // ETable "Error while setting dBase field value." with the code; a column
  // the file leaves out takes nothing.
  void SetFieldString(int32_t i, std::string_view text) override;
  // ETable "Cannot create dBase file "%s"." / "Cannot open dBase file
  // "%s"." with the code.
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Append() override;
  // ETable "Error while appending to dBase file." with the code.
  void Post() override;
  bool Eof() override { return eof_; }
  // Not supported (assertion): the columns come from CopyQlnStructure.
  void AddColumn(std::string_view name, int32_t type, int32_t width) override;

  // ETable "Cannot copy structure to dBase table %s." with the code.
  void CopyQlnStructure(int16_t rltnHdl);
  void CopyStructure(const QlnDataFile::TQlnDataFile& table);

  // The texts of the file: OEM (code page 850) texts are written from and
  // read into the engine's ANSI; dBase files hold no wide texts.
  QlnExtTable::TQlnCharSet CharSet = QlnExtTable::tcsAnsi;
  const TDBaseFile& File() const { return file_; }

 private:
  // Reads records from n on up to the first one not marked deleted.
  void ReadFrom(uint32_t n);

  TDBaseFile file_;
  bool open_ = false;
  uint32_t current_ = 0;
  bool eof_ = true;
};

}  // namespace QlnDBase
