// The table data file ".dat": its byte format for the three table levels,
// the column types and the record layout, the in-memory object that holds a
// table's header with its record cache, name hash and field maps, and the
// typed and text access to single fields of a record.
//
// File layout (offsets for level 1 / level 2 / level 3; little-endian):
//
//   - / 0 / 0      4   signature 64 AA 57 FF (absent at level 1)
//   - / 4 / 4      2   level word, 2 or 3 (absent at level 1)
//   - / - / 6      4   language driver, short string[3] (level 3 only)
//   0 / 6 / 10     4   record count, signed (negative: an index-only table,
//                      whose records live in its index 1 alone)
//   4 / 10 / 14    2   record size, 1..10000
//   6 / 12 / 16    2   column count, 1..1000 (bit 15 ignored, written 0)
//   8 / 14 / 18    67 / 677 / 677  index-name block:
//                      levels 2, 3: count u16 (low 4 bits used), 15 slots of
//                      short string[44]; level 1: count u16, 5 slots of
//                      short string[12] in OEM, names 6..15 in the side file
//                      "<table>.cin" (10 slots of 13 bytes, 130 bytes)
//   75 / 691 / 695 column descriptors, 46 bytes (levels 1, 2) or 54 (level 3)
//   then           11  password, short string[10], scrambled (ScramblePassWord)
//   then           21 x k  values of each enumeration column (k = Width and
//                      15), short string[20] each, in column order
//   then           256 calculation text of each calculated column
//   then           12 (level 1: two 6-byte reals) or 16 (two doubles):
//                      minimum and maximum of each range-checked column
//   then           50  ID index vector     } only with an auto-increment
//   then           4   next auto number    } column; the last header bytes
//   header size    the records, RecordSize bytes each, scrambled with Key
//
// Level-3 descriptor (54 bytes): X u8, Y u8, name short string[40], Size u16
// at 43, Width u16 at 45, type u8 at 47, flags u8 at 48, 5 bytes 0.
// Level-1/2 descriptor (46 bytes): X, Y, name short string[40] at 2 (for
// link and relation columns short string[35] at 2, then LinkRltnHdl low
// byte at 38, LinkData1 low byte at 39, LinkData2 at 40, LinkData3 u16 at
// 41), Size low byte at 43, Width low byte at 44, type in bits 0..3 and
// flags bits 0..3 in bits 4..7 at 45. Level 1 keeps every header text and
// the values of string columns in OEM (code page 850) and floats as 6-byte
// reals; every read converts them.
//
// Column flags: bit 0 calculated, bit 1 range-checked, bit 3 a null-flag byte
// follows the value (0: null, 1: a value). A record holds the stored columns
// (Width <> 0) in column order, Size + 1 bytes each; a relation column takes
// no place there but counts one byte of the record size.
//
// Headers are outside input: Open checks every count, size and width
// against the header's own bytes and the column types and refuses a damaged
// header with -2 (a record count below -1, the mark of an index-only table,
// with -134) without reading outside a buffer or writing to the file.
//
// Errors: operations answer 16-bit result codes (0, or a negated engine
// error number or stream code) and raise nothing for file contents. Internal
// consistency checks (programming errors) raise rtl::EAssertionFailed naming
// this unit.
//
// Views: OpenVirtual makes a second object on an open data file (a derived
// relation). A view shares the source's stream and record cache, so a write
// through either is seen by the other at once, and takes over its key,
// password and definitions; it keeps its own record buffer. The source must
// stay open while views of it are in use.
//
// Thread rules: the engine's (QlnServices.h): one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnStream.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVariant.h"
#include "foundation/vlFileSystem.h"

namespace QlnDataFile {

// --- Column types

enum TColumnType : uint8_t {
  ctChar = 0,
  ctString = 1,
  ctSmallInt = 2,
  ctFloat = 3,
  ctByte = 4,
  ctBoolean = 5,
  ctDate = 6,
  ctMemo = 7,
  ctEnum = 8,
  ctAutoInc = 9,
  ctLink = 10,
  ctBlob = 11,
  ctRelation = 12,
  ctTime = 13,
  ctInteger = 16,
  ctDateTime = 17,
  ctWideString = 18,
  ctWideMemo = 19,
  ctInt64 = 20,
  ctGuid = 21,
};
constexpr int MaxColumnType = 21;

// Column flags.
enum : uint8_t { cfCalculated = 1, cfRange = 2, cfNullable = 8 };

// The class of each type code: 1 text, 3 numeric and other fixed values,
// 7 memo, 11 blob, 12 relation, 15 (code 15), 18 wide string, 19 wide memo.
extern const std::array<uint8_t, 22> A_Norm;

// Limits of a table.
constexpr int MaxColumns = 1000;
constexpr int MaxRecordSize = 10000;
constexpr int MaxLinkColumns = 9;
constexpr int MaxEnumValues = 15;
constexpr int MaxIndexNames = 15;
constexpr int CacheLimit = 2000;

inline constexpr uint32_t Signature = 0xFF57AA64u;
inline constexpr std::string_view DatExt = ".dat";
inline constexpr std::string_view RelExt = ".rel";
inline constexpr std::string_view CinExt = ".cin";

// Display texts: index 0 false / empty, 1 true / filled.
extern const char* const JaNein[2];   // "Nein", "Ja"
extern const char* const JaNeinE[2];  // "False", "True"
extern const char* const SMemo[2];    // "", "Memo"
extern const char* const SBlob[2];    // "", "Image"

// The data file answers engine error numbers (foundation/QlnErrorNumbers.h)
// negated.

// The open mode of a read-only open (the relation passes it).
constexpr uint8_t fmReadOnlyShared = 0xA0;

// The in-memory column definition (the relation's mask).
struct TColumnDefinition {
  uint8_t X = 0;
  uint8_t Y = 0;
  QlnString::Str40 Name;
  uint16_t Size = 0;   // stored bytes (null-flag byte included) - 1
  uint16_t Width = 0;  // per-type attribute; 0: not stored in the record
  uint8_t DataType = 0;
  uint8_t Flags = 0;
  uint16_t LinkRltnHdl = 0;  // run-time link state, filled by the session
  uint16_t LinkData1 = 0;
  uint8_t LinkData2 = 0;
  uint16_t LinkData3 = 0;
};

// The 50-byte ID index vector (ten key parts of the index layer).
using TIndexVector = std::array<uint8_t, 50>;

// The legacy value buffer of GetData and PutData: 256 bytes.
using TOldBriskVariable = QlnVariant::TOldValueBuffer;

inline constexpr TIndexVector EmptyIndexVector{};

// An enumeration column's values (at most 15, each at most 20 characters).
struct TEnumNode {
  uint16_t Column = 0;
  std::vector<QlnString::Str20> Values;
};
// A calculated column's expression text; Code is the token code that the
// relation keeps for it.
struct TCalcNode {
  uint16_t Column = 0;
  std::string Text;  // at most 255 characters
  std::string Code;
};
struct TRangeNode {
  uint16_t Column = 0;
  double Min = 0;
  double Max = 0;
};

// --- Unit routines

// Stored value bytes of a fixed-size type (0 for string and relation; 6 or 8
// for float by level). An unknown code or 18..21 is an internal error.
int GetColumnSize(int Type, int Level);
// Whether a column of the type may carry a null-flag byte.
bool MayBeUndef(uint16_t Type);
// Columns is 1-based: Columns[c - 1] is column c.
bool HasUndefFlag(const TColumnDefinition* Columns, uint16_t c);
bool ShowLabel(const TColumnDefinition& Definition);
// The value bytes of a column (its stored bytes without the null-flag byte).
int ValueLength(const TColumnDefinition& Definition);

// The 6-byte real of level-1 tables: exponent byte (bias 129, 0 = zero),
// 39 mantissa bits, sign in bit 7 of byte 5. RealToDouble is exact;
// DoubleToReal rounds to nearest (ties to even), gives 0 below the smallest
// magnitude, the largest magnitude beyond it (infinities too) and 0 for NaN.
double RealToDouble(const uint8_t* Real);
void DoubleToReal(double X, uint8_t* Real);

// Copies the value of column c between record Rec (offset of the column
// computed from Columns) and the in-memory form in Temp: a level-1 float as
// a double, a level-1 string in ANSI. Temp holds at least the column's value
// bytes and 8. IsNull: the column has a null-flag byte and it says null.
// Nothing happens for a column that is not stored.
void CopyRecTemp(uint16_t c, const uint8_t* Rec, void* Temp, bool& IsNull,
                 const TColumnDefinition* Columns, int Level);
void CopyTempRec(uint16_t c, uint8_t* Rec, const void* Temp, bool IsNull,
                 const TColumnDefinition* Columns, int Level);
// Bytes that hold the in-memory form of any one column's value: the longest
// stored value (a short string of 255 characters and its length byte) and 8.
constexpr size_t FieldTempSize = 264;
// The same on one column: Field is the column's first byte in a record.
void CopyFieldTemp(const TColumnDefinition& Definition, int Level, const uint8_t* Field, void* Temp,
                   bool& IsNull);
void CopyTempField(const TColumnDefinition& Definition, int Level, uint8_t* Field, const void* Temp,
                   bool IsNull);
// Record offset of column c (sum of Size + 1 over stored columns before it).
int ColumnOffset(const TColumnDefinition* Columns, uint16_t c);

// The legacy value exchange; UnDef and CheckUnDef are process-wide.
extern bool UnDef;
extern bool CheckUnDef;
uint16_t GetData(uint16_t c, const uint8_t* Rec, const TColumnDefinition* Columns,
                 TOldBriskVariable& Value, int Level);
// GetData of a column that it answers as a number (type 3: floats,
// integers, dates, times, time stamps, enumerations, links, relations) into
// X, without the legacy buffer; false, and nothing set, for another column.
bool GetNumberData(uint16_t c, const uint8_t* Rec, const TColumnDefinition* Columns, int Level, double& X);
// Where GetNumberData and PutNumberData keep column c's number as the 8
// bytes of a double (a float column of a table above level 1): its offset
// in the record, NullFlag telling whether the column's null flag byte
// follows (0: null); -1 for any other column. For work on one column of
// many records, which finds the place once.
int PlainDoubleOffset(uint16_t c, const TColumnDefinition* Columns, int Level, bool& NullFlag);
// The double at Offset (from PlainDoubleOffset) of Rec into X: false when
// the null flag (NullFlag) says the column holds no value.
inline bool ReadPlainDouble(const uint8_t* Rec, int Offset, bool NullFlag, double& X) {
  std::memcpy(&X, Rec + Offset, sizeof X);
  return !NullFlag || Rec[Offset + sizeof X] != 0;
}
// X into the double at Offset of Rec, with the null flag (when NullFlag)
// set to IsNull.
inline void WritePlainDouble(uint8_t* Rec, int Offset, bool NullFlag, double X, bool IsNull) {
  std::memcpy(Rec + Offset, &X, sizeof X);
  if (NullFlag) Rec[Offset + sizeof X] = IsNull ? 0 : 1;
}
// The number a value of such a column holds, from its in-memory bytes
// (what CopyRecTemp gives; for every such type but a level-1 float these are
// the stored bytes): a float, a date as its day number, a time stamp as
// the engine date-time (0 when empty), a relation 0, any integer its value.
double NumberValue(uint8_t DataType, const uint8_t* Value);
void PutData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns,
             const TOldBriskVariable& Value, int Level);
// PutData of the text Text, whole: a character column takes its first
// character, a string or wide-string column as many as it holds. True
// then (also for a column that is not stored); false, and nothing written,
// for a column of any other type.
bool PutTextData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns, std::u16string_view Text, int Level);
// PutData of the number X: a float as it is, for the other types rounded,
// halves to even (a date from its day number, a time stamp from the engine
// date-time; a 64-bit integer whole, held at its type's limits beyond
// them; a narrower integer held at +-2147483647, then cut to its bytes; an
// enumeration value out of range, an auto-increment column and a column
// that is not stored left as they are; memos and blobs take it as their
// chain's block), null when IsNull and the column has a null flag. True
// then; false, and nothing written, for a character, string, wide string
// or GUID column.
bool PutNumberData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns, double X, bool IsNull, int Level);

// The table-password scrambler, self-inverse: length clamped to 10, the
// characters reversed and each combined with PasswordMask.
constexpr uint8_t PasswordMask = 0x5A;
void ScramblePassWord(QlnString::Str10& Password);

// An index name that contains ".$$" is a temporary index.
bool IsTempIndexName(std::string_view Name);

// --- The data file object

// What the data file object knows of its table: where the file lies, the
// fields of its header (structure, counts, key, password) and the current
// record number. A copy of the structure and a view take it over whole;
// TQlnDataFile's copy constructor and OpenVirtual say what they set
// differently.
struct TDataFileFields {
  vlFileSystem::TvlFileSystem* FileSystem = nullptr;  // not owned
  std::string Directory;  // with trailing delimiter
  std::string FileName;   // with extension
  uint8_t FileMode = 0;
  int16_t Level = 0;
  QlnString::Str3 LangDriver;
  int32_t RecCount = 0;
  uint16_t RecordSize = 0;
  uint16_t ColumnCount = 0;
  std::vector<TColumnDefinition> Columns;  // Columns[c - 1] is column c
  int32_t HeaderSize = 0;
  int32_t CurRecNo = 0;
  QlnString::Str10 Password;  // plain
  uint32_t Key = 0;
  uint16_t AutoIncColumn = 0;
  uint16_t VisibleCount = 0;
  bool HasAutoInc = false;
  bool HasMemo = false;
  bool HasBlob = false;
  std::vector<TCalcNode> CalcList;
  std::vector<TRangeNode> RangeList;
  TIndexVector IDIndexVector{};
  int32_t NextAutoNumber = 0;
};

class TQlnDataFile : public TDataFileFields {
 public:
  TQlnDataFile();
  // A closed object with Source's structure converted to Level, ready for
  // SetFileName and NewFile (calculation texts and range limits included).
  TQlnDataFile(const TQlnDataFile& Source, int16_t Level);
  ~TQlnDataFile();
  TQlnDataFile(const TQlnDataFile&) = delete;
  TQlnDataFile& operator=(const TQlnDataFile&) = delete;

  // --- State, read and set by the relation (with TDataFileFields)
  std::shared_ptr<QlnStream::TQlnStream> Stream;  // shared with views
  std::vector<uint8_t> RecBuffer;
  std::vector<TEnumNode> EnumList;
  std::vector<std::string> IndexNames;  // at most 15
  bool IsView = false;
  // When set, Open refuses a table whose stored password differs with -38
  // before it writes anything (the record-count repair comes after the
  // password and key checks).
  std::optional<QlnString::Str10> ExpectedPassword;

  const TColumnDefinition* ColumnArray() const { return Columns.data(); }
  const TColumnDefinition& Column(uint16_t c) const { return Columns[c - 1]; }

  // --- Lifecycle
  // Reads and checks the header (see the top): 0, -1, -2, -37, -38, -115,
  // -130 or -134 (a record count below -1). The stream's open failure is mapped by the file system's last
  // error: 5 -115 (-37 with FileMode $A0), 32 -130, any other -37. A record
  // count beyond the records the file holds is lowered; on disk only when
  // FileMode opens for writing and the password and key were right.
  int16_t Open();
  // Creates the file (replacing one) and writes the header: 0 or the
  // stream's negative result (the partly written file stays).
  int16_t NewFile();
  // Writes the records it still gathers and the count it kept back, then
  // closes the stream (a view only lets go of its base's): 0, or the first
  // of those that failed.
  [[nodiscard]] int16_t Close();
  // Makes this closed object a view of the open Source.
  int16_t OpenVirtual(TQlnDataFile& Source);
  // A view takes its source's state again (record count, header fields,
  // definitions, stream), keeps its own name and file mode, and stands
  // before the first record.
  void FollowSource(TQlnDataFile& Source);
  // Only the name hash and field index list, for translating names while
  // the file does not exist yet; no record I/O.
  void OpenForTranslate();
  void CloseForTranslate();
  bool GetIsOpen() const { return Stream != nullptr || forTranslate_; }
  int32_t GetStreamSize();
  // Closes the file's handle so that its directory entry is brought up to
  // date (the locks the handle held go with it); the next access opens the
  // file again.
  void UpdateDir();
  void SetFileSystem(vlFileSystem::TvlFileSystem* fileSystem);
  std::string GetFileName() const { return Directory + FileName; }
  void SetFileName(const std::string& Full);

  // --- Columns (AddColumn: 0 or -59, -70, -73, -117, -143, -144)
  int16_t AddColumn(const std::string& Name, int16_t DataType, int32_t Size, uint16_t Flags,
                    const std::string& Spec);
  uint8_t MakeSelekt(uint16_t c, const std::string& Spec);
  static std::string MakeEnumString(std::string_view Value);
  std::string CalcEnumSpec(uint16_t c) const;
  uint16_t SelektLength(uint16_t c) const;
  std::string SelektNrToString(uint16_t c, uint16_t k) const;
  uint16_t StringToSelektNr(uint16_t c, std::string_view S) const;
  const TEnumNode* GetSelectionList(uint16_t c) const;
  uint16_t GetLinkFieldCount() const;
  bool AreMemosLong() const;
  bool EmptyRec(const uint8_t* Rec) const;
  static bool CompareRec(const uint8_t* A, const uint8_t* B, uint16_t Length);
  void GetRange(uint16_t Column, double& Min, double& Max) const;
  std::string CalcExpressionSpec(uint16_t Column) const;
  void GetIDIndexVector(TIndexVector& V) const { V = IDIndexVector; }
  void SetIDIndexVector(const TIndexVector& V) { IDIndexVector = V; }
  void SetNextAutoNumber(int32_t N) { NextAutoNumber = N; }
  void DeleteIndexName(uint8_t k);

  // --- Header maintenance
  int16_t ReadIndNames(uint16_t Count);
  int16_t WriteIndexNames();
  int16_t WriteVersion();
  int32_t GetFilePosRecordCount() const;
  int32_t GetFilePosIndexNames() const { return GetFilePosRecordCount() + 8; }
  // The record count from / into the header. DoGetFileSize writes a count
  // that PutFileSize kept back first.
  int16_t DoGetFileSize();
  int16_t DoPutFileSize();
  // The record count into the header at once, unless Defer and a count
  // went out already since the last PutPendingFileSize: then it is kept
  // back (for this file and its views) until PutPendingFileSize, which the
  // relation calls when its outermost write access ends. The first count
  // of an access always goes out, so that a process killed inside the
  // access leaves a header count that differs from the key counts its
  // indexes had before, and the next open rebuilds them; the appends kept
  // back are lost with the process, as they never were visible to others.
  int16_t PutFileSize(bool Defer);
  // A count that cannot be written stays kept back (its code is the
  // answer); ForgetPendingCount drops it, for a caller that takes the
  // header's count instead.
  [[nodiscard]] int16_t PutPendingFileSize();
  void ForgetPendingCount();
  // The record count the header holds, whatever is kept back: 0 or the
  // stream's code.
  int16_t ReadFileCount(int32_t& Count);
  int16_t FlushFileSize() { return DoPutFileSize(); }
  // The auto-increment counter from / into the header. Inside a write
  // access that gathers records (for this file and its views together)
  // the counter is read from the file once and then kept in memory:
  // writes change the kept value, which goes to the file before the first
  // record that FlushRecords writes and when the outermost StopGathering
  // ends the access (also when its records fail). Other sessions only
  // touch the counter under the table's write lock, so the kept value
  // stays the current one. 0 or the stream's code.
  int16_t DoGetRecordId(int32_t& Value);
  int16_t DoPutRecordId(int32_t Value);
  int16_t SetAutoNum();
  // Re-reads the counter from the header and moves it past the record
  // buffer's number when that has reached it; it never goes back.
  int16_t CheckAutoNum();
  int16_t DecAutoNum();
  // Cuts the file behind record RecCount (kept records are written first);
  // a record cache with more entries than records remain starts again at
  // its first size. 0 or the stream's code.
  [[nodiscard]] int16_t Truncate();
  bool RecOkay();

  // --- Records (stream results: 0, -2, -3, -9, ...)
  void NewDat();
  void OldDat();
  int16_t ReadDirect(uint8_t* Buffer, int32_t RecNo);
  int16_t WriteDirect(const uint8_t* Buffer, int32_t RecNo);
  int16_t ReadRec(int32_t RecNo) { return ReadDirect(RecBuffer.data(), RecNo); }
  int16_t WriteRec(int32_t RecNo) { return WriteDirect(RecBuffer.data(), RecNo); }
  // Reads record RecNo as ReadDirect does, for a caller that walks the
  // records backwards from the end (a deletion moves the last record into
  // the hole): on a cache miss the records of a block that ends at RecNo
  // are read in one transfer into the cache.
  int16_t ReadFromEnd(uint8_t* Buffer, int32_t RecNo);
  // Count records from First, read in one transfer and each descrambled on
  // its own (as ReadDirect gives it) into Buffer (Count * RecordSize
  // bytes); bypasses the cache. 0, -2 (also for a range beyond the 32-bit
  // file positions or more than 65535 bytes) or the stream's result.
  int16_t ReadRecords(int32_t First, int32_t Count, uint8_t* Buffer);
  // --- Gathered record writes
  // Inside a write access (StartGathering .. StopGathering, counted for a
  // data file and its views together) WriteDirect keeps the records it
  // writes in memory instead of writing each at once; FlushRecords writes
  // them in record order, in transfers of up to 64 KB of records at most
  // 4 KB apart (the records between them written back as read). They
  // go out before a record count reaches the header (DoPutFileSize,
  // PutPendingFileSize: a count never covers a record not yet written),
  // before the file is cut, when more than GatherLimit bytes are kept, and
  // whenever the relation needs them on disk (the end of its outermost
  // write access, before its journal gives up or replaces an entry). Reads
  // through this object or a view see them (ReadDirect, ReadRecords,
  // ReadFromEnd, GetStreamSize). Other processes never read a table while
  // a session writes it, so they never see a record kept back.
  static constexpr size_t GatherLimit = size_t{8} << 20;
  // BeforeFlush runs before the first byte of a flush goes out (the
  // relation writes there the journal entries that undo the records); set
  // by the outermost start, it is kept by nested ones.
  void StartGathering(std::function<int16_t()> BeforeFlush);
  // Flushes what is kept; after the outermost stop records are written
  // directly again. 0, or FlushRecords' code: the outermost stop then drops
  // the kept records and empties the record cache (the file holds what the
  // caller's journal or the next write puts back).
  [[nodiscard]] int16_t StopGathering();
  // 0 (also with nothing kept), BeforeFlush's code (nothing written), or
  // the stream's code: the records stay kept, and a later flush writes them
  // all again.
  int16_t FlushRecords();
  // Forgets the kept records and a record count kept back with them: a
  // journal replay puts back what they changed and the record count drops
  // those past it.
  void DropGatheredRecords();
  // Records per read-ahead window (at least 1): 32768 bytes of records.
  int32_t RecordsPerBlock() const { return std::max<int32_t>(1, 32768 / std::max<int32_t>(RecordSize, 1)); }
  // The record cache, shared by a data file and its views. It starts with
  // min(32767 div RecordSize, 2000) entries (2000 for record size 0) and is
  // two-way: record r has its home entry r mod CacheCount and the entry
  // after it, so a record is found, stored or replaced in constant time, and
  // records whose homes collide can both be kept. A table read at
  // random or written makes it grow: once ReadDirect has read an eighth
  // as many records from the file one by one (not through the read-ahead
  // window) as the cache holds, since it was emptied or last grew, the
  // cache grows: at once to RecCount entries when RecordCacheLimit bytes
  // of records hold them, else it doubles, to at most the limit (each
  // entry takes 8 bytes more for its record number). A record that
  // WriteDirect writes and the cache did not hold counts as such a read;
  // when its number lies past the cache's entries the cache doubles, also
  // beyond RecCount, so that a table being appended to keeps what it
  // appended (a later read of it needs no transfer). A cache that serves
  // its reads stays as it is. It is
  // allocated as it grows, and given back with the object (Close) or when
  // Truncate cuts the table to fewer records than the cache holds (it then
  // starts again at its first size). ClrCache costs the same at any size
  // and keeps the size.
  //
  // Read-ahead: when ReadDirect misses the cache for the record next to one
  // of the two it read before (either direction) it reads a window of
  // records in that direction, within RecCount, in one transfer: about 1 KB
  // for a new run, twice the last window for a run that goes on past it,
  // at most RecordsPerBlock records. Later reads inside the window cost no
  // transfer. The window is part of the cache: ToCache writes through to
  // it, ClrCache empties it.
  // It is as coherent between processes as the cache itself: filled under
  // the caller's read or write lock, and emptied by the relation (ClrCache)
  // when taking a lock shows that another session changed the table.
  bool InCache(int32_t RecNo, uint8_t* Buffer);
  // InCache for each of the records First..First + Count - 1 (Count records
  // one after the other in Buffer): the records the cache holds are copied
  // over their places, the others left as they are.
  void OverCached(int32_t First, int32_t Count, uint8_t* Buffer);
  void ToCache(int32_t RecNo, const uint8_t* Buffer);
  void ClrCache();
  // The cache's entries (its current size); 0 without a cache.
  int32_t CacheCount() const;
  // The bytes of records one table's record cache may grow to, for every
  // table of the process: 32 MB unless set (like the page cache of one
  // index tree, which counts its pages' bytes).
  // A cache larger than a new limit keeps its size; the starting size is
  // never cut.
  static void SetRecordCacheLimit(size_t Bytes);
  static size_t RecordCacheLimit();
  // A number, unique in the process, that changes whenever the records may
  // no longer be what was read: a record written through this file or a
  // view that shares its cache (also a write that failed), the cache
  // emptied (taking a lock showed another session's change, a journal was
  // played back) or made anew. Records read under one stamp are still the
  // file's while the stamp stays, as far as the cache itself is coherent.
  // 0 without a cache.
  uint64_t RecordStamp() const;
  bool InRec(std::string_view Pattern) const;

  // --- Names and maps
  uint16_t L_Nr(std::string_view Name, bool Hide);
  std::string LabelString(uint16_t Column, bool Raw) const;
  uint16_t GetFieldIndex(uint16_t Field) const;
  int16_t GetFieldPos(uint16_t Field) const;
  // Another number each time the maps are made, never one another file's
  // maps had; 0 while the file has none. What was worked out from the
  // maps and the column definitions holds while a stamp other than 0
  // stays.
  uint64_t LayoutStamp() const { return layoutStamp_; }
  uint16_t VRecNr(uint16_t Column) const;
  uint8_t GetDataType(uint16_t Field) const;
  void InitHashTable();
  void InitFieldIdxList();
  void InitBufferMap();
  void ExitHashTable();
  void ExitFieldIdxList();
  void ExitBufferMap();

  // --- Typed field access (visible field numbers; the type must match)
  int16_t GetSmallInt(const uint8_t* Rec, uint16_t Field, int16_t& Value) const;
  int16_t GetTime(const uint8_t* Rec, uint16_t Field, int16_t& Value) const;
  int16_t GetDate(const uint8_t* Rec, uint16_t Field, int32_t& Value) const;
  int16_t GetInteger(const uint8_t* Rec, uint16_t Field, int32_t& Value) const;
  int16_t GetInt64(const uint8_t* Rec, uint16_t Field, int64_t& Value) const;
  int16_t GetDouble(const uint8_t* Rec, uint16_t Field, double& Value) const;
  int16_t GetShortString(const uint8_t* Rec, uint16_t Field, std::string& S, int MaxLen) const;
  int16_t GetWideString(const uint8_t* Rec, uint16_t Field, std::u16string& WS) const;
  int16_t GetLinkValue(const uint8_t* Rec, uint16_t Field, int32_t& Value) const;
  int16_t GetBlockIdx(const uint8_t* Rec, uint16_t Field, int32_t& Value) const;
  int16_t SetSmallInt(uint8_t* Rec, uint16_t Field, bool IsNull, int16_t Value) const;
  int16_t SetTime(uint8_t* Rec, uint16_t Field, bool IsNull, int16_t Value) const;
  int16_t SetDate(uint8_t* Rec, uint16_t Field, bool IsNull, int32_t Value) const;
  int16_t SetInteger(uint8_t* Rec, uint16_t Field, bool IsNull, int32_t Value) const;
  int16_t SetInt64(uint8_t* Rec, uint16_t Field, bool IsNull, int64_t Value) const;
  int16_t SetDouble(uint8_t* Rec, uint16_t Field, bool IsNull, double Value) const;
  int16_t SetShortString(uint8_t* Rec, uint16_t Field, std::string_view S) const;
  int16_t SetWideString(uint8_t* Rec, uint16_t Field, std::u16string_view WS) const;
  int16_t SetLinkValue(uint8_t* Rec, uint16_t Field, int32_t Value) const;
  int16_t SetBlockIdx(uint8_t* Rec, uint16_t Field, int32_t Value) const;
  // 4, or -1 with Id $80000000 when the table has no auto-increment column.
  int8_t GetRecordId(const uint8_t* Rec, int32_t& Id) const;
  int16_t SetRecordId(uint8_t* Rec, int32_t Id) const;

  // --- Text conversion (column numbers)
  // The text form cut to MaxLen (0..255); "" for a null field.
  int16_t GetAsString(const uint8_t* Rec, uint16_t Column, std::string& S, int MaxLen) const;
  // The argument order the session layer uses.
  int16_t GetAsString(const uint8_t* Rec, uint16_t Column, int MaxLen, std::string& S) const {
    return GetAsString(Rec, Column, S, MaxLen);
  }
  int16_t GetAsStringW(const uint8_t* Rec, uint16_t Column, std::u16string& WS) const;
  // 0; -n a number with a syntax error at position n (of the text from its
  // first non-blank); -1 an empty boolean text or an invalid time; -44 an
  // invalid date, date-time or GUID; -81 a number outside the range of an
  // integer column (small integer -32768..32767, byte 0..255, integer, link
  // and auto-increment -2147483647..2147483647), which is never cut. A
  // blank text nulls a column with a null-flag byte; a failed conversion
  // changes nothing in such a column and stores the zero value in one
  // without (an integer out of range changes nothing in either).
  int16_t SetAsString(uint8_t* Rec, uint16_t Column, std::string_view S) const;
  int16_t SetAsStringW(uint8_t* Rec, uint16_t Column, std::u16string_view WS) const;

 private:
  int16_t WriteRecordId(int32_t Value);
  // The kept counter into the header when it changed: 0 or the stream's code.
  int16_t PutHeldRecordId();
  struct TRecordCache;
  // Name hash: 128 buckets of column numbers (0: hidden).
  std::array<std::vector<uint16_t>, 128> nameHash_;
  std::vector<uint16_t> fieldIdxList_;  // column of visible field k (k - 1)
  std::vector<int16_t> bufferMap_;      // record offset of visible field k
  std::vector<int32_t> columnOffsets_;  // record offset of column c (c - 1)
  std::shared_ptr<TRecordCache> cache_;
  bool forTranslate_ = false;
  bool mapsReady_ = false;
  uint64_t layoutStamp_ = 0;

  int16_t ReadHeader();
  int16_t ReadCinNames(std::vector<std::string>& names);
  int16_t WriteCinNames();
  std::string CinFileName() const;
  void BuildStructures();
  void FreeStructures();
  void InitCache();
  void ExitCache();
  // Fills the read-ahead window from RecNo on (or up to it) when one of the
  // last two reads was its neighbour; true when the window now holds RecNo.
  bool ReadAhead(int32_t RecNo);
  // A record missed outside the read-ahead window. From a table whose
  // records the cache has grown to hold all: the records of its block
  // (about 4 KB, the block's first record number a multiple of the block's
  // records plus one) are read in one transfer and cached, so that a later
  // read of a neighbour costs none; the neighbours take only free entries
  // (they put out no record the cache holds). From a cache short of its
  // table: a block in the direction of a run when the record lies next to
  // where a recent miss ended (a walk coming back to the neighbours of
  // what it read before), its records putting out others; a miss at
  // random is left to a read of its own. True when a block was read and
  // cached.
  bool ReadAround(int32_t RecNo);
  // Reads records First..First + Count - 1 in one transfer into the cache;
  // with Asked (not 0) only that record goes in as ToCache puts it, the
  // others only where the cache does not hold them already: into free
  // entries, with Displace also over other records. 0 or ReadRecords' code
  // (nothing cached then).
  int16_t ReadIntoCache(int32_t First, int32_t Count, int32_t Asked, bool Displace);
  bool CanWrite() const { return (FileMode & 3) != 0; }
  int Offset(uint16_t c) const;
  // Offset and column of a visible field whose type is one of the given.
  int FieldSlot(uint16_t Field, std::initializer_list<uint8_t> Types, uint16_t& c) const;
  template <typename T>
  int16_t GetTyped(const uint8_t* Rec, uint16_t Field, std::initializer_list<uint8_t> Types, T& Value) const;
  template <typename T>
  int16_t SetTyped(uint8_t* Rec, uint16_t Field, std::initializer_list<uint8_t> Types, bool IsNull, T Value) const;
};

}  // namespace QlnDataFile
