// Index definitions and keys: the index vector, its definition text, the
// keys built from records and from texts, and the key order that the index
// files and the sorter use.
//
// Index vector (TIndexVector, 50 bytes, the same in memory, in an index
// file's header and in the data file header): 10 slots of 5 bytes,
//   0  u16  FieldNo  0 ends the vector; bits 0..13 the column number
//                    (1-based), bit 14 a variable of the variable store,
//                    bit 15 descending; $FFFF in slot 1 an expression index
//   2  u16  Size     bytes of the part in the key
//   4  u8   Kind     column type code of the value; 25 a linked record number
// Slot 10 = (0, 0, 255) marks a unique index, so a field index has at most
// 9 parts. An expression index keeps its text as a short string (length
// byte and at most 39 characters) at bytes 10..49.
//
// Index key (TIndexInfo, 260 bytes): the record number (i32) at offset 0,
// then the parts in slot order, each exactly its Size bytes, unused bytes 0.
// A part holds the column's stored bytes without level conversion (level-1
// floats stay 6-byte reals, level-1 strings stay OEM); a column with a
// null-flag byte has it after the value (0 null, 1 value). Strings pass
// through QlnString::SwitchString and are cut to Size - 1 characters, wide
// strings through SwitchStringX with at most (Size - 2) div 2 characters.
// Descending parts are stored like ascending ones; only the order reverses.
//
// Key order (IndexLess): part by part; strings by the session's comparison
// (a loaded language driver) without regard to case, level-1 strings by the
// OEM comparison; numbers as signed values; GUIDs by QlnTools::CompareGuids;
// equal values with different null flags: a null first in an ascending
// part, last in a descending one; all parts equal: the record numbers.
// Floats order -0 and +0 as equal and a NaN after every number; a part kind
// the vector should not hold orders by its bytes, unsigned. Vectors and keys
// come from files: no vector or key makes these routines read or write
// outside the 260 key bytes, the 50 vector bytes or the record.
//
// The routines work for a table (TKeyTable: its columns, level and services,
// and the expression and variable parts it computes), which the relation
// is; the forms that take an index number come with the index files.
//
// Expression index: the definition "(Expression)[:Length]"; slot 1 =
// ($FFFF, Size, Kind) with Kind 1 for a text expression (a short string
// part, Size 256 without a length, else Length + 1) or 3 for a number (a
// double, Size 8; level 1 the 6-byte real, Size 6). The expression is
// compiled and evaluated by the relation (TQlnRelation::IVWert): only the
// table's own columns, never an effect outside the expression. Its value is
// the part, stored like a column's (texts switched around "^" and cut);
// the key order treats the part as ascending.
//
// Not yet: variable parts (a name that is not a column is error 14) and
// linked record numbers (kind 25), whose value needs the linked table's
// index: LinkedRecNo is the seam the index files fill.
//
// Index file: a B-tree file (QlnBTree) whose 57-byte user block at file
// offset 14 is the header block TIndexHeader:
//   0  50  the index vector (slot 10 = (0, 0, 255) for a unique index)
//  50  u8  distinct flag: 1 while no insertion met two keys with equal parts
//  51  i32 key count: the records the index holds keys for
//  55  u16 key size (4 + the parts' sizes)
// Page size of a new file: the services' IndexPageSize; for 8-byte keys 512
// when that is at most 4096, else IndexPageSize div 8. Pages are never
// scrambled. An opened file whose vector, key size and tree key size do not
// agree is refused (13), so the key order never reads past a stored key.
//
// Thread rules: those of the relation.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnBTree.h"
#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"
#include "tables/QlnDataFile.h"

namespace Qln00 {

using QlnDataFile::TIndexVector;
// A key: the record number, then up to 256 key bytes.
using TIndexInfo = std::array<uint8_t, 260>;

// A part of a key that MachIndex makes by copying a stored column: Bytes
// of the record at RecordAt go to KeyAt of the key's parts (the bytes
// after its record number); when Flag, the key holds the record's null
// flag (byte FlagAt) as 0 or 1 right after them. The rest of the part is 0.
struct TKeyCopy {
  uint16_t KeyAt = 0;
  uint16_t RecordAt = 0;
  uint16_t Bytes = 0;
  uint16_t FlagAt = 0;
  bool Flag = false;
};

// The table whose keys the routines below make and order: the relation
// (QlnRelation::TQlnRelation) is one, and documents each step.
class TKeyTable {
 public:
  TKeyTable(QlnServices::TQlnServices* Services, std::unique_ptr<QlnDataFile::TQlnDataFile> DataFile)
      : Services(Services), DataFile(std::move(DataFile)) {}
  virtual ~TKeyTable() = default;
  TKeyTable(const TKeyTable&) = delete;
  TKeyTable& operator=(const TKeyTable&) = delete;

  QlnServices::TQlnRltnIdx RltnIdx = 0;
  QlnServices::TQlnServices* Services;
  std::unique_ptr<QlnDataFile::TQlnDataFile> DataFile;
  // The keep-alive step of long work (the relation sends its files to the
  // lock file); empty: none.
  std::function<void()> OnSendFiles;
  // MachIndex's copies (PlainKeyCopies, or that there are none) for the
  // index vectors it met last, kept while the maps of the data file they
  // were worked out from stay (its layout stamp).
  struct TKnownKeyCopies {
    TIndexVector Vector{};
    uint64_t Layout = 0;
    std::optional<std::vector<TKeyCopy>> Copies;
  };
  std::array<TKnownKeyCopies, 4> KnownKeyCopies;
  size_t NextKnownKeyCopies = 0;

  virtual void Error(int16_t Code, const std::string& Description) = 0;
  virtual int16_t IndexExpressionKind(const std::string& Text, uint8_t& Kind) = 0;
  virtual void ExpressionPart(const uint8_t* Rec, int32_t RecNo, const std::string& Text, uint8_t* Dest) = 0;
  virtual int16_t VariableKind(uint16_t VarNo, uint8_t& Kind) = 0;
  virtual void VariablePart(const uint8_t* Rec, int32_t RecNo, uint16_t VarNo, uint8_t* Dest) = 0;
  virtual bool TestFormel(const TIndexVector& Vector, TIndexInfo& Key, int32_t RecNo, const std::string& Text,
                          int16_t& Code) = 0;
};

// A file name of an index: no "\", "/", ":" and no "..", not empty.
bool IsSafeIndexName(std::string_view Name);

constexpr int MaxParts = 10;
constexpr int MaxKeyPartBytes = 256;
constexpr uint16_t fnExpression = 0xFFFF;
constexpr uint16_t fnDescending = 0x8000;
constexpr uint16_t fnVariable = 0x4000;
constexpr uint8_t kindLinkedRecNo = 25;
constexpr uint8_t kindUniqueMark = 255;
constexpr int32_t FirstKeyMode = 1;
constexpr int32_t LastKeyMode = 0x7FFFFFFF;

struct TIndexPart {
  uint16_t FieldNo = 0;
  uint16_t Size = 0;
  uint8_t Kind = 0;
};

// Slot i (0..9) of a vector.
TIndexPart GetPart(const TIndexVector& Vector, int i);
void SetPart(TIndexVector& Vector, int i, const TIndexPart& Part);
// The parts of a vector before its first unused slot.
int PartCount(const TIndexVector& Vector);
bool IsUnique(const TIndexVector& Vector);
bool IsExpressionIndex(const TIndexVector& Vector);
// Bit 15 set, and no expression part (which orders ascending).
bool IsDescending(const TIndexPart& Part);
// The text of an expression index: the short string at bytes 10..49 (at
// most 39 characters, whatever its length byte says).
std::string ExpressionText(const TIndexVector& Vector);

int32_t KeyRecNo(const TIndexInfo& Key);
inline void SetKeyRecNo(TIndexInfo& Key, int32_t RecNo) { std::memcpy(Key.data(), &RecNo, 4); }

// 4 + the sizes of the slots before the first FieldNo 0.
void CalcIndSize(const TIndexVector& Vector, uint16_t& Size);

// Parses a definition into Vector: a field list "[+|-]Column[:Length], ..."
// or an expression index "(Expression)[:Length]". A column is its label,
// or as the expression language writes it: "$" and its label, or "$" and
// its visible number ("$1"). A variable of the
// session's variable store may stand in place of a column (FieldNo its
// number with fnVariable): its kind is that of its value now (1 text, Size
// the length + 1 or 255; 3 number, the level's float size), and keys take
// its value when they are made (a definition computed for the record);
// such vectors serve the sorting of marked records, never an index file. 0, or the negated error
// number, reported as the session's last error with an empty text unless a
// syntax position is recorded (the coder records its own errors): 11 parts
// above 256 bytes, 14 not a column of this table (also text after the
// expression's closing parenthesis other than a length), 36 a part
// "Table.Column" of another open table or an expression that reads
// another table (a part may name its own table so), 41 an empty definition, part or expression, 44
// a memo, wide memo, blob or relation column, or an expression whose value
// is neither a text nor a number, 60 a tenth part or an expression text of
// 40 characters or more; the coder's and the trial evaluation's errors
// (the expression is evaluated once on an empty record to learn its type;
// a real overflow there counts as none).
int16_t CheckIV(TKeyTable& Rel, const std::string& Definition, TIndexVector& Vector);

// Whether a stored vector fits the table: every column part names a column
// of its kind, the total size is 1..256; an expression index has kind 1
// (size 1..256) or 3 (the float size of the level) and a text whose value
// on an empty record is of that kind (TQlnRelation::IndexExpressionKind,
// as CheckIV made it). A string column
// stored as kind 11 by older files (size of at least 10) is changed to
// kind 1.
bool IV_Okay(TKeyTable& Rel, TIndexVector& Vector);
// Whether a part of Vector is a variable.
bool HasVariablePart(const TIndexVector& Vector);
// Whether the parts of a key of Vector may depend on the record's number
// (an expression or a variable is given it). Otherwise a record that only
// changes its number keeps its key with the new number (SetKeyRecNo).
bool PartsNeedRecNo(const TIndexVector& Vector);

// The definition text of a vector: parts joined by ", ", "-" before a
// descending one, the column label (WithNumbers: "$" and its visible
// number), WithSizes ":" and the size (one less for strings; a 256-byte
// string part is ":255"). CheckIV of the text with sizes gives the vector
// back.
std::string IndDefStr(TKeyTable& Rel, const TIndexVector& Vector, bool WithSizes,
                      bool WithNumbers);

// The key of record Rec (RecordSize bytes) with record number RecNo. An
// expression part is the value of the expression for Rec as record RecNo
// (TQlnRelation::ExpressionPart); an expression that fails leaves it 0.
void MachIndex(TKeyTable& Rel, const uint8_t* Rec, const TIndexVector& Vector, int32_t RecNo,
               TIndexInfo& Key);
// The copies that make the parts of a key of Vector from a record of Rel
// byte for byte as MachIndex makes them, when every part is a column's
// stored value taken as it is; none when a part is an expression, a
// variable, a linked record number, a text or wide text (turned for their
// order), or lies outside the record. A column that is not stored has no
// copy: its part is 0.
std::optional<std::vector<TKeyCopy>> PlainKeyCopies(const TKeyTable& Rel, const TIndexVector& Vector);
// The parts that Copies make from record Rec, into Parts (a key's bytes
// after its record number); bytes no copy writes are left as they are.
inline void CopyKeyParts(std::span<const TKeyCopy> Copies, const uint8_t* Rec, uint8_t* Parts) {
  for (const TKeyCopy& c : Copies) {
    // Integer columns and links, the most common parts, without a call.
    if (c.Bytes == 4)
      std::memcpy(Parts + c.KeyAt, Rec + c.RecordAt, 4);
    else
      std::memcpy(Parts + c.KeyAt, Rec + c.RecordAt, c.Bytes);
    if (c.Flag) Parts[c.KeyAt + c.Bytes] = Rec[c.FlagAt] != 0 ? 1 : 0;
  }
}
// Whether records A and B surely have equal keys apart from the record
// number: every part names a column of the table and its stored bytes
// (value and null flag) are the same in both. False for expression,
// variable and linked record number parts, whose values may differ for
// equal bytes; false says only that MachIndex must tell.
bool SameKeyColumns(const TKeyTable& Rel, const uint8_t* A, const uint8_t* B,
                    const TIndexVector& Vector);
// Whether a key of Vector may differ between two records that differ only
// in the columns Columns (column numbers of the data file): a part names
// one of them, or is an expression, variable or linked record number part.
bool KeyUsesColumns(const TKeyTable& Rel, const TIndexVector& Vector,
                    std::span<const uint16_t> Columns);

// A key from a text of part values separated by Separator (a piece in
// parentheses may hold the separator); RecNo := Mode (FirstKeyMode for the
// start of a range, LastKeyMode for its end). An empty piece after the
// first that bounds the range from above (ascending part of a last key,
// descending part of a first key) takes the greatest value of its kind
// (an enumeration part the byte 255, above every value name).
// A piece of a link column that is no integer names the linked record by
// its key text in the linked table's index 1 (separated by Separator as
// well): the piece becomes that record's auto-increment number when a key
// equal to it is found (at most 8 tables deep), and stays otherwise.
// An expression index takes the whole Text as its value
// (TQlnRelation::TestFormel). 0, or the field conversion's error code for a
// piece it cannot read, or the negated error number of an expression
// text that cannot be evaluated (the key then stays cleared).
// Depth: the links followed to get here (0 for a caller's own text).
int16_t StringToIndex(TKeyTable& Rel, const TIndexVector& Vector, const std::string& Text,
                      int32_t Mode, char Separator, TIndexInfo& Key, int Depth = 0);
// A bound of a key range from its text: StringToIndex with Mode
// FirstKeyMode (First) or LastKeyMode, where an empty piece after the first
// that bounds the range from below (ascending part of a first key,
// descending part of a last key) takes the least value of its kind with
// the null flag of a null, so that the range holds every value and every
// null of that part (negative numbers, dates before the day numbers' start
// included). StringToIndex leaves such a piece empty (0, null), as an
// exact lookup of a key text expects.
int16_t RangeBoundKey(TKeyTable& Rel, const TIndexVector& Vector, const std::string& Text, bool First,
                      char Separator, TIndexInfo& Key);
// A bound of a key range from values, one for each leading part of the
// index in its order, each as its column takes it (SetAsString: nothing in
// a value separates, lays out, groups or names a linked record); the parts
// after the values, and an empty value of a later part, as RangeBoundKey
// takes a missing piece. -1 for an expression index and for more values
// than parts (the key cleared), else RangeBoundKey's codes.
int16_t RangeBoundFromValues(TKeyTable& Rel, const TIndexVector& Vector, std::span<const std::string> Values,
                             bool First, TIndexInfo& Key);
// The linked record a piece of a link column (definition Def) names by its
// key text: Piece becomes the record's auto-increment number, or stays as it
// is (StringToIndex above, Depth the links followed including this one).
// Filled by the index files; unset, pieces stay as they are.
using TLinkedKeyTextProc =
    std::function<void(const QlnDataFile::TColumnDefinition& Def, std::string& Piece, char Separator, int Depth)>;
extern TLinkedKeyTextProc LinkedKeyText;

// The way back from a key to its values: the text (TQlnDataFile::
// GetAsString) of the value that part i (0..9) of Key holds; strings as the
// key holds them (switched around "^" and cut). "" for a part that is not a
// column of its own kind (expression, variable, linked record number).
std::string KeyPartText(TKeyTable& Rel, const TIndexInfo& Key, const TIndexVector& Vector, int i);

// The text of a large value of a part kind and size, one a field accepts:
// the greatest value for texts and whole numbers; for reals, dates, times
// and timestamps StringToIndex raises the key's value to the greatest of
// the kind.
std::string GreatestValueText(uint8_t Kind, uint16_t Size);

// 0 when the parts are equal; strings negative, 0 or positive by their
// order; other kinds the bytes left from the first difference on.
int32_t IstGleich(TKeyTable& Rel, const uint8_t* A, const uint8_t* B, uint16_t Size,
                  uint16_t Kind);

// Whether key A sorts before key B (see the top). Calls the relation's
// OnSendFiles once. Ties in every part clear Distinct and nothing else
// writes it. A and B hold at least CalcIndSize(Vector) bytes. The vector is
// decoded into the steps of the comparison again only when it differs from
// the one of the last call.
bool IndexLess(TKeyTable& Rel, const uint8_t* A, const uint8_t* B, const TIndexVector& Vector,
               bool& Distinct);
inline bool IndexLess(TKeyTable& Rel, const TIndexInfo& A, const TIndexInfo& B,
                      const TIndexVector& Vector, bool& Distinct) {
  return IndexLess(Rel, A.data(), B.data(), Vector, Distinct);
}

// The leading word of a key: 64 bits whose unsigned order is the order of
// the key's first part (or, for a vector without parts, of its record
// number), descending parts reversed. False when the part does not reduce
// to such a word: a text part of a table with a language driver or of level
// 1, a text whose first 8 characters hold one outside 1..127 or a "^" (or
// that ends in "*" under partial comparison), a wide string, a NaN, a GUID,
// a part of bytes. For two keys whose words were both given: different
// words order the keys as IndexLess does; equal words decide nothing, so
// that a sort compares the two keys with IndexLess then. Reads only the
// first part's bytes (CalcIndSize(Vector) bytes of Key at most).
bool LeadingWord(TKeyTable& Rel, const uint8_t* Key, const TIndexVector& Vector, uint64_t& Word);

// A word whose unsigned order is the whole order of IndexLess, the record
// number included, for a key of a vector of one part that compares as an
// integer of up to 32 bits (the parts whose leading word holds a byte, a
// 16-bit or a 32-bit integer), with a null flag of 0 or 1 when the part has
// one and a record number that is not negative. False for any other key:
// such a key is compared with IndexLess, also against a key with a word
// (whole words are not to be mixed with leading words).
bool WholeKeyWord(TKeyTable& Rel, const uint8_t* Key, const TIndexVector& Vector, uint64_t& Word);

// The offsets in a key's parts (the bytes after its record number) of the
// null-flag bytes of Vector's column parts: a part of a number, date, time
// or GUID kind whose Size exceeds its value bytes holds one right after
// them (0 null, 1 value). Expression, variable and linked record number
// parts have none.
std::vector<uint16_t> NullFlagOffsets(const TKeyTable& Rel, const TIndexVector& Vector);

// Every part equal and B's record number not 0.
bool Gleicher_Index(TKeyTable& Rel, const TIndexInfo& A, const TIndexInfo& B,
                    const TIndexVector& Vector);

// The record number that a kind-25 part holds for linked value L of column
// FieldNo; filled by the index files. Unset: the part's bytes stay 0.
using TLinkedRecNoProc = std::function<int32_t(TKeyTable& Rel, uint16_t FieldNo, int32_t L)>;
extern TLinkedRecNoProc LinkedRecNo;

// --- Index files

#pragma pack(push, 1)
struct TIndexHeader {
  TIndexVector Vector{};
  uint8_t Distinct = 0;
  int32_t KeyCount = 0;
  uint16_t KeySize = 0;
};
#pragma pack(pop)
static_assert(sizeof(TIndexHeader) == 57);
constexpr uint16_t IndFileSize = 57;
constexpr uint16_t IndHeaderTail = 50;  // distinct flag, key count, key size

// imErsetz: a key takes another's place (the key count stays).
enum IndMode : uint8_t { imEgal, imEinf, imLoesch, imErsetz };

// 0 when the table lock was obtained.
using TQlnLockFunction = std::function<int16_t(bool ForWrite)>;
using TQlnErrorFunction = std::function<void(int16_t Code, const std::string& Description)>;

// Gives back the page buffers of every open B-tree (QlnBTree::ReleaseTrees)
// when less than Size bytes of memory are available (QlnTools::MaxAvail).
void CheckMem(int32_t Size);

// The page size of a new index file for a key size (see the top).
int32_t IndexPageSize(uint16_t KeySize, int32_t ServicesPageSize);
// The file name of an index: levels 2 and 3 the base name's first 40
// characters + Extension; level 1 the first 8 characters of the base name
// without directory and extension + the first 4 of Extension.
std::string IndexFileName(std::string_view BaseName, std::string_view Extension, int Level);
// The key order of Rel for its index files: IndexLess on the vector of the
// tree's user block (a TIndexHeader), without the keep-alive hook, which
// would cost a clock reading on each of a search's comparisons (the
// relation's index files give it its turn once per operation, in their
// lock function). The returned order (and its copies) keeps the vector
// decoded and decodes it again when it changes; a vector of one part is
// compared in that part's way with no choice made per comparison. It
// prepares (TQlnBTreeLess::Prepare): a tree looks at the vector and the
// session's text comparison settings once per key operation, not on each
// comparison.
QlnBTree::TQlnBTreeLess KeyOrder(TKeyTable& Rel);

class TIndexFile {
 public:
  // On FileSystem (not owned; it must outlive the object); not open.
  explicit TIndexFile(vlFileSystem::TvlFileSystem* FileSystem);
  // Source's header-write setting, directory, name, mode and level.
  TIndexFile(const TIndexFile& Source, vlFileSystem::TvlFileSystem* FileSystem);
  TIndexFile(const TIndexFile&) = delete;
  TIndexFile& operator=(const TIndexFile&) = delete;

  // Unset lock functions count as obtained; an unset ErrorFunc is not
  // called.
  TQlnLockFunction LockFunc;
  TQlnLockFunction UnlockFunc;
  TQlnErrorFunction ErrorFunc;
  std::string Directory;  // with trailing delimiter
  uint8_t Mode = 0;       // the stream's open mode
  QlnBTree::TQlnBTreeLess Compare;
  TIndexHeader Header;
  std::string Name;  // at most 44 characters
  std::unique_ptr<QlnBTree::TQlnBTree> BTree;
  bool Unique = false;
  bool IsOpen = false;
  bool Damaged = false;  // opening failed
  int16_t Level = 0;

  std::string GetFileName() const { return Directory + Name; }
  // Name := IndexFileName(BaseName, Extension, Level); false (Name kept)
  // when the result is not a safe index file name (a path, "..").
  bool SetName(std::string_view BaseName, std::string_view Extension);

  // Creates a new empty file (replacing one) with the key size of the
  // vector and the unique mark when Unique: 0 or the negated tree code.
  // A unique expression index whose text reaches into slot 10 is kept
  // without the mark (the text stays whole).
  int16_t Erzeuge_Index(int32_t PageSize);
  // 0; -103 the lock failed; -13 a header whose vector, key size and tree
  // key size disagree (the file is closed again, not damaged: it can be
  // rebuilt); the negated tree code (Damaged set).
  int16_t Open_Index();
  // 0 when not open; the negated tree code, error 10 with the name.
  int16_t Schliesse_Index(bool WriteHeader);
  // Changed pages and the tree header, then the whole header block (Full)
  // or its last 7 bytes.
  int16_t Flush(bool Full);
  int16_t Clear_Index();
  void UpdateDir();

  // Key operations on a 260-byte key: 0 done, 1 not found or no further
  // key (an equal key present for Add), negative on failure: -1 the file
  // cannot be opened, or reading or deleting on an empty index; the lock's
  // code; the negated tree code (errors 91 reading, 90 writing, with the
  // name). The key count changes with each successful insert or delete.
  int16_t Suche_Index(TIndexInfo& Key);
  int16_t Erster_Index(TIndexInfo& Key);
  int16_t Letzter_Index(TIndexInfo& Key);
  int16_t Naechster_Index(TIndexInfo& Key);
  int16_t Vorheriger_Index(TIndexInfo& Key);
  // The keys from From (nullptr: the first) up to To (nullptr: the last),
  // ascending, in runs (QlnBTree::TQlnBTree::WalkRange), under one read
  // lock: 0 (an empty index or range included); the lock's code; the
  // negated tree code (error 91 with the name), the keys before the
  // failure handed out. An exception of Run passes, the lock released.
  int16_t WalkRange(const TIndexInfo* From, const TIndexInfo* To, const QlnBTree::TQlnBTree::TKeyRun& Run);
  // Held: the caller holds the table's write lock for the operation and
  // gives the keep-alive its turn itself, so that no lock function is
  // called (a deletion changes a record's keys under one lock).
  int16_t Add_Index(TIndexInfo& Key, bool Held = false);
  int16_t Add_Index_Reg(TIndexInfo& Key);  // the caller holds the write lock
  int16_t Loesche_Index(TIndexInfo& Key, bool Held = false);
  // Gives Old's entry the key New in place when New sorts between Old's
  // neighbours (QlnBTree::ReplaceKey): 0 done; 1 not done, nothing changed
  // (Old absent, or New belongs elsewhere: delete and add then); the
  // failures of Loesche_Index. The distinct flag follows as for an
  // insertion of New.
  int16_t Replace_Index(TIndexInfo& Old, const TIndexInfo& New, bool Held = false);
  // Fills the empty tree (a new or cleared file) bottom up from the keys
  // that Next hands out in ascending order (false after the last), under
  // the lock an insertion takes (the write lock when Lockable). Keys equal
  // to the one before are left out; the key count and the distinct flag
  // follow the keys taken. 0, the lock's code, or the negated tree code
  // (error 90 with the name); after a failure the tree is empty and the
  // header on disk as it was.
  int16_t Build_Index(const std::function<bool(TIndexInfo& Key)>& Next, bool Lockable);
  // Build_Index with the keys handed out in blocks: Next writes up to Max
  // keys one after the other (the tree's key size each) to Keys and
  // answers how many (0 after the last).
  using TKeyBlocks = std::function<size_t(uint8_t* Keys, size_t Max)>;
  [[nodiscard]] int16_t Build_IndexBlocks(const TKeyBlocks& Next, bool Lockable);

 private:
  using IndexProc = std::function<QlnBTree::TQlnBTreeResultState(void* Key)>;
  // Lockable: a change takes the write lock, else the read lock; Held: no
  // lock at all (see Add_Index).
  int16_t IndProc(TIndexInfo& Key, IndMode Mode, const IndexProc& Operation, bool Lockable, bool Held = false);
  int16_t Lock(bool ForWrite) { return LockFunc ? LockFunc(ForWrite) : 0; }
  void Unlock(bool ForWrite) {
    if (UnlockFunc) UnlockFunc(ForWrite);
  }
  void ReportError(int16_t Code) {
    if (ErrorFunc) ErrorFunc(Code, Name);
  }
};

}  // namespace Qln00
