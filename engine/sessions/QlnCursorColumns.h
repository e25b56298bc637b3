// The columns of a cursor: which values a cursor shows, where each sits in
// the column record, and how a value of a row is read.
//
// A cursor shows its rows as a list of columns. A column is a field of one
// of the cursor's relations (kind ckField), an expression of the expression
// language evaluated per row (ckExpression) or the value of an aggregate
// variable (ckAggregate, used by grouped queries). Two record layouts exist
// for every cursor:
// - the table record: the relation's own layout (a table cursor's record
//   buffer holds its current record so);
// - the column record: the columns side by side in column order, each at
//   its Position and of its size (ColumnSize: the stored size, 0 for a
//   relation column, which keeps its values in its relation table). Values
//   keep the column format of their definition (QlnRelation::FieldToGeneric
//   reads them); an expression column holds a float as 8 bytes and any
//   other value in 256 bytes.
//
// Column names: a field column keeps its field's name, other columns are
// named "Column<n>" (n its 1-based number) unless a display name is given.
// The second and later columns of one name (any case) become the name's
// identifier part followed by a counter and " :" ("NAME1 :"), and
// GetFieldName shows identifier parts only, so they read NAME1, NAME2.
//
// The calculated-column state of a relation (SaveFormelList) is the type and
// flag byte of each of its columns and its calculation list; a cursor saves
// it when it opens and gives it back when it closes, so that it may change
// the calculated columns of its relation for its own lifetime.
//
// Results: 0 or the engine interface's codes: -7 not a link column or no
// field, -10 no such column, -46 a column line that does not compile or
// evaluate (the session's last error says why), -203 a value that cannot be
// converted. Column numbers are outside input: any number outside 1..count
// answers -10, never an internal error.
//
// Thread rules: those of the session the columns read from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/QlnServices.h"
#include "sessions/QlnSession.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnTypes.h"

namespace QlnCursorColumns {

using QlnServices::TQlnRltnIdx;

enum TColumnKind : uint8_t { ckField = 0, ckExpression = 1, ckAggregate = 2 };

// How the bytes of a column's value in a column record read, for a caller
// that reads plain values out of the record itself (TFieldPlace).
enum TPlaceForm : uint16_t {
  pfAsk = 0,        // only through ReadValue
  pfUInt8 = 1,      // one unsigned byte
  pfInt16 = 2,      // little-endian, signed
  pfInt32 = 3,      // little-endian, signed
  pfInt64 = 4,      // little-endian, signed
  pfDouble = 5,     // little-endian IEEE double
  pfShortText = 6,  // a length byte (at most Length - 1 counts), then the characters
};

// Where a column keeps its value in a column record: Length bytes from
// Offset, read as Form; NullFlag the offset of its null-flag byte (0
// there: no value), -1 for a column without one. A form other than pfAsk
// promises that the bytes read so give what ReadValue gives in the
// matching generic format (pfUInt8, pfInt16, pfInt32: gfInteger; pfInt64:
// gfInt64; pfDouble: gfDouble; pfShortText: gfShortString, an empty text
// being no value), null flag included.
struct TFieldPlace {
  int32_t Offset = 0;
  int32_t Length = 0;
  int32_t NullFlag = -1;
  TPlaceForm Form = pfAsk;
};

struct TCursorColumn {
  int32_t Position = 0;  // in the column record
  QlnDataFile::TColumnDefinition Definition;
  TColumnKind Kind = ckField;
  TQlnRltnIdx RltnIdx = 0;  // ckField: the field's relation
  uint16_t FieldNo = 0;     // ckField: visible field number in that relation
  std::string Code;         // ckExpression, ckAggregate: token code
  // ckField: the column record keeps a null-flag byte after the value
  // that the relation's column has not (Definition has it); it says null
  // in a row the relation takes no part in (the empty side of an outer
  // join).
  bool OwnNullFlag = false;
  // ckExpression: the relations its code reads, and those of them that may
  // take no part in a row (MarkAbsentRelations): in a row without one of
  // these the column is null (zeros: an empty text, a number's null flag
  // clear).
  QlnServices::TQlnRltnIdxSet Reads = 0;
  QlnServices::TQlnRltnIdxSet NullWithout = 0;
};

// The bytes a column takes in the column record.
[[nodiscard]] int32_t ColumnSize(const QlnDataFile::TColumnDefinition& Definition);
// The identifier part of a name (QlnString::LabString).
std::string IdentifierPart(const std::string& Name);

// The calculated-column state of a relation.
struct TFormelState {
  bool Saved = false;
  std::vector<uint8_t> TypeFlags;  // type and flag byte of each column
  std::vector<QlnDataFile::TCalcNode> CalcList;
};
void SaveFormelList(QlnRelation::TQlnRelation& Relation, TFormelState& State);
// Only when saved, and only onto a relation with the saved column count.
void RestoreFormelList(QlnRelation::TQlnRelation& Relation, TFormelState& State);

// Evaluates the code of an expression or aggregate column for the current
// records of the relations (in join order; empty: the primary relation's)
// into the column's bytes of a column record: a float column as a double,
// any other as its text; zeros when the evaluation fails.
void EvaluateColumn(QlnServices::TQlnSolverBase& solver, const TCursorColumn& column, uint8_t* record,
                    QlnServices::TQlnRelationVector relations);
// EvaluateColumn, then null when a relation of the column's NullWithout has
// no current record (the empty side of an outer join).
void EvaluateRowColumn(QlnSession::TQlnSession& session, const TCursorColumn& column, uint8_t* record,
                       QlnServices::TQlnRelationVector relations);
// EvaluateColumn of an aggregate column, then null when its aggregate (any
// but a count) has no value: it added none, as when every value was null.
void EvaluateAggregateColumn(QlnSession::TQlnSession& session, const TCursorColumn& column, uint8_t* record,
                             QlnServices::TQlnRelationVector relations);

class TCursorColumns {
 public:
  // Computes the list for the cursor whose primary relation is rltnIdx of
  // session. columns: one expression per line (line feeds), empty for every
  // shown column of every relation of rltnIdxs (non-zero entries) in their
  // order; names: display names, separated by commas or line feeds
  // (quoted names may hold commas), name i for column i. 0 or -46; on -46
  // the list holds the columns before the failing line.
  [[nodiscard]] int16_t CalcColumns(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, const std::string& columns,
                      const std::string& names, std::span<const TQlnRltnIdx> rltnIdxs);
  void Clear();
  // Gives each number column without a null flag of the relations that
  // may take no part in a row a null flag of its own in the column record
  // (OwnNullFlag), so that it can read as null; other columns of theirs
  // read as null from the empty record already. An expression column that
  // reads one of the relations notes them (NullWithout) and, when it holds
  // a number, gets a null flag of its own too. The positions follow.
  void MarkAbsentRelations(std::span<const TQlnRltnIdx> rltnIdxs);

  int16_t Count() const { return static_cast<int16_t>(columns_.size()); }
  // Another number after every change of the list, never the number of
  // another list (a copy takes it with the columns it describes).
  uint64_t Version() const { return version_; }
  // nullptr outside 1..Count.
  const TCursorColumn* Column(int32_t colNo) const;
  // The 1-based column of a name: "$n" or "n" a column number; "TABLE.FIELD"
  // a field column of the relation whose data file is TABLE.dat; else the
  // first column whose identifier part is the name (any case). -10.
  [[nodiscard]] int16_t FindField(QlnSession::TQlnSession& session, std::string name) const;
  [[nodiscard]] int32_t GetFieldPos(int32_t colNo) const;
  int32_t GetFieldSize(int32_t colNo) const;
  // The position of the last column plus its size; 0 without columns.
  int32_t GetRecordSize() const;
  // 0 or -10.
  [[nodiscard]] int16_t GetFieldName(int32_t colNo, std::string& name) const;
  // A field column: its relation's specification under the column's
  // identifier name; other columns: from the column definition. 0 or -10.
  [[nodiscard]] int16_t GetFieldSpec(QlnSession::TQlnSession& session, int32_t colNo, QlnTypes::TQlnFieldSpec& spec) const;
  // A field column: its relation's data file name and field name; other
  // columns: empty texts. 0 or -10.
  [[nodiscard]] int16_t GetBaseField(QlnSession::TQlnSession& session, int32_t colNo, std::string& tableName,
                       std::string& fieldName) const;
  // The ordinal of an enumeration value text of a field column; -10 for
  // another column.
  [[nodiscard]] int16_t GetEnumValue(QlnSession::TQlnSession& session, int32_t colNo, const std::string& text) const;
  // The value of column colNo of a column record in a generic format
  // (QlnRelation::TGenericFormat): a field column through its relation's
  // field reader, other columns from their definition. 0, -10 no such
  // column, -203 no record or buffer, or a value that does not convert.
  [[nodiscard]] int16_t ReadValue(QlnSession::TQlnSession& session, const uint8_t* record, int32_t colNo, uint16_t mode, void* dest,
                    int32_t destSize, bool& isSet) const;
  // Where column colNo keeps its value and how it reads (TFieldPlace): 0,
  // -10 no such column. Columns whose values need more than their bytes
  // (a conversion, a text of another code page, a null flag of the row's
  // own) are pfAsk.
  [[nodiscard]] int16_t Place(QlnSession::TQlnSession& session, int32_t colNo, TFieldPlace& place) const;

 private:
  // One line of a non-empty column text: 0 or -46 (last error set).
  [[nodiscard]] int16_t AddLine(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, const std::string& line,
                  const std::string& name, int32_t& position);
  void RenameDuplicates();
  void Changed();

  std::vector<TCursorColumn> columns_;
  uint64_t version_ = 0;
};

}  // namespace QlnCursorColumns
