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
// The routines work for a relation (its columns, level and services); the
// forms that take an index number come with the index files.
//
// Not yet: expression parts (an expression index definition is refused with
// error 14 "Not a data field"), variable parts (a name that is not a column
// is error 14) and linked record numbers (kind 25), whose value needs the
// linked table's index: LinkedRecNo is the seam the index files fill.
//
// Thread rules: those of the relation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace Qln00 {

using QlnDataFile::TIndexVector;
using TIndexInfo = QlnRelation::TKeyBuffer;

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
bool IsUnique(const TIndexVector& Vector);
bool IsExpressionIndex(const TIndexVector& Vector);

int32_t KeyRecNo(const TIndexInfo& Key);
void SetKeyRecNo(TIndexInfo& Key, int32_t RecNo);

// 4 + the sizes of the slots before the first FieldNo 0.
void CalcIndSize(const TIndexVector& Vector, uint16_t& Size);

// Parses a field-list definition "[+|-]Column[:Length], ..." into Vector:
// 0, or the negated error number, reported as the session's last error with
// an empty text unless a syntax position is recorded: 11 parts above 256
// bytes, 14 not a column of this table (an expression index too, for now),
// 41 an empty definition or part, 44 a memo, wide memo, blob or relation
// column, 60 a tenth part.
int16_t CheckIV(QlnRelation::TQlnRelation& Rel, const std::string& Definition, TIndexVector& Vector);

// Whether a stored vector fits the table: every column part names a column
// of its kind, the total size is 1..256. A string column stored as kind 11
// by older files (size of at least 10) is changed to kind 1.
bool IV_Okay(QlnRelation::TQlnRelation& Rel, TIndexVector& Vector);

// The definition text of a vector: parts joined by ", ", "-" before a
// descending one, the column label (WithNumbers: "$" and its visible
// number), WithSizes ":" and the size (one less for strings; a 256-byte
// string part is ":255"). CheckIV of the text with sizes gives the vector
// back.
std::string IndDefStr(QlnRelation::TQlnRelation& Rel, const TIndexVector& Vector, bool WithSizes,
                      bool WithNumbers);

// The key of record Rec (RecordSize bytes) with record number RecNo.
void MachIndex(QlnRelation::TQlnRelation& Rel, const uint8_t* Rec, const TIndexVector& Vector, int32_t RecNo,
               TIndexInfo& Key);

// A key from a text of part values separated by Separator (a piece in
// parentheses may hold the separator); RecNo := Mode (FirstKeyMode for the
// start of a range, LastKeyMode for its end). An empty piece after the
// first that bounds the range from above (ascending part of a last key,
// descending part of a first key) takes the greatest value of its kind
// (an enumeration part the byte 255, above every value name).
// 0, or the field conversion's error code for a piece it cannot read (the
// key then stays cleared); -14 for an expression index (for now).
int16_t StringToIndex(QlnRelation::TQlnRelation& Rel, const TIndexVector& Vector, const std::string& Text,
                      int32_t Mode, char Separator, TIndexInfo& Key);

// The text of the greatest value of a part kind and size.
std::string GreatestValueText(uint8_t Kind, uint16_t Size);

// 0 when the parts are equal; strings negative, 0 or positive by their
// order; other kinds the bytes left from the first difference on.
int32_t IstGleich(QlnRelation::TQlnRelation& Rel, const uint8_t* A, const uint8_t* B, uint16_t Size,
                  uint16_t Kind);

// Whether key A sorts before key B (see the top). Calls the relation's
// OnSendFiles once. Ties in every part clear Distinct and nothing else
// writes it.
bool IndexLess(QlnRelation::TQlnRelation& Rel, const TIndexInfo& A, const TIndexInfo& B,
               const TIndexVector& Vector, bool& Distinct);

// Every part equal and B's record number not 0.
bool Gleicher_Index(QlnRelation::TQlnRelation& Rel, const TIndexInfo& A, const TIndexInfo& B,
                    const TIndexVector& Vector);

// The record number that a kind-25 part holds for linked value L of column
// FieldNo; filled by the index files. Unset: the part's bytes stay 0.
using TLinkedRecNoProc = std::function<int32_t(QlnRelation::TQlnRelation& Rel, uint16_t FieldNo, int32_t L)>;
extern TLinkedRecNoProc LinkedRecNo;

}  // namespace Qln00
