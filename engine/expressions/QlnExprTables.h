// What the coder and the solver need of a session's open tables: the seam
// between the expression language and the table and session layers.
//
// The expression language resolves table, column and link names when it
// compiles and reads and writes columns and linked records when it
// evaluates, but it does not own tables: the session does. The session
// implements this interface over its relations and hands it to its coder
// and solver (TQlnCoreCoder::Create, TQlnCoreSolver::Create). A coder or
// solver made without one works on no tables at all: no name resolves to a
// table or column (so such words end in "Unknown identifier"), and token
// code that refers to a table is answered with "Table name expected" (58).
//
// Relation indexes are 1..62 (QlnServices::TQlnRltnIdx); column numbers are
// 1-based as the table's column list numbers them; names compare without
// regard to case. Token code is outside input: every routine is called with
// whatever indexes and numbers the code holds and answers "none" or an
// error for ones that name nothing.
//
// Thread rules: as the session; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/QlnServices.h"
#include "foundation/QlnVariant.h"
#include "tables/QlnRelation.h"

namespace QlnExprTables {

using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

// Column type codes the coder looks at.
constexpr uint8_t ctEnumeration = 8;
constexpr uint8_t ctLink = 10;
constexpr uint8_t ctRelation = 12;

// One column as the coder sees it.
struct TColumnInfo {
  uint8_t Type = 0;           // column type code
  // Link columns (10): the table the link leads to (0: not open).
  // Relation columns (12): the relation table (0: not open), the column of
  // it that holds this side (1 or 2, from the direction flag) and the
  // partner table the relation leads to.
  TQlnRltnIdx LinkedTable = 0;
  uint16_t RelationColumn = 0;
  TQlnRltnIdx PartnerTable = 0;
};

// One step of a link path: a table and a column of it.
struct TLinkStep {
  TQlnRltnIdx RltnIdx = 0;
  uint16_t Column = 0;
};

class TQlnExprTables {
 public:
  virtual ~TQlnExprTables() = default;

  // --- Names (the coder)

  // The session's primary table (0: none) and setting it; a compile
  // restores the one it found.
  virtual TQlnRltnIdx GetPrimaryRelation() = 0;
  virtual void SetPrimaryRelation(TQlnRltnIdx RltnIdx) = 0;
  // The relation indexes of the session's open tables.
  virtual TQlnRltnIdxSet OpenRelations() = 0;
  // Whether RltnIdx is one of them (asked for every column read, so a
  // view that knows cheaper than the whole set answers here).
  virtual bool IsOpenRelation(TQlnRltnIdx RltnIdx) { return QlnServices::InSetRltnIdx(RltnIdx, OpenRelations()); }
  // The relation index of the open table named Name (a name without
  // extension also as ".dat" and ".rel"); 0 when none.
  virtual TQlnRltnIdx FindRltnIdx(const std::string& Name) = 0;
  // The name of table RltnIdx as expressions write it; empty when RltnIdx
  // names no open table.
  virtual std::string TableName(TQlnRltnIdx RltnIdx) = 0;
  // The column of table RltnIdx named Name, or numbered by Name when it is
  // a decimal number; 0 when none.
  [[nodiscard]] virtual uint16_t FindColumn(TQlnRltnIdx RltnIdx, const std::string& Name) = 0;
  // The name and description of a column; false when it names none.
  [[nodiscard]] virtual bool GetColumn(TQlnRltnIdx RltnIdx, uint16_t Column, std::string& Name, TColumnInfo& Info) = 0;
  // The number of the value Name of the enumeration column; false when the
  // column has no such value.
  [[nodiscard]] virtual bool FindEnumValue(TQlnRltnIdx RltnIdx, uint16_t Column, const std::string& Name,
                             uint16_t& Value) = 0;
  // The text of value Value of the enumeration column as it is shown; empty
  // when Value is 0 or above the column's values, or the column is no
  // enumeration of an open table.
  virtual std::string EnumValueText(TQlnRltnIdx RltnIdx, uint16_t Column, uint16_t Value) = 0;
  // The size in bytes of one record of table RltnIdx (a RECORD variable
  // holds one); -1 when RltnIdx names no open table.
  [[nodiscard]] virtual int32_t RecordSize(TQlnRltnIdx RltnIdx) = 0;

  // --- Values (the solver)

  // The 1-based position of RltnIdx in Relations (the tables of the current
  // record combination), with the rules of the session for an empty vector
  // (1 for the primary table, else 2) and RltnIdx 0 (the deepest position).
  virtual uint16_t RltnPosFromIdx(QlnServices::TQlnRelationVector Relations, TQlnRltnIdx RltnIdx) = 0;
  // Reads a column of the current record of RltnIdx in the solver's Mode: 0
  // or an engine error number (58 for a relation index that names no open
  // table). IsNull: the column carries a null flag and holds no value.
  [[nodiscard]] virtual int16_t GetField(TQlnRltnIdx RltnIdx, uint16_t Column, uint8_t Mode,
                           QlnVariant::TQlnVariant& Value, bool& IsNull) = 0;
  // Whether a value of type ValueType may be assigned to the column.
  virtual bool FieldAcceptsType(TQlnRltnIdx RltnIdx, uint16_t Column, int16_t ValueType) = 0;
  // Writes Value into the column of the current record buffer (memo
  // columns take a copy of the memo): 0 or an engine error number.
  [[nodiscard]] virtual int16_t PutField(TQlnRltnIdx RltnIdx, uint16_t Column, const QlnVariant::TQlnVariant& Value) = 0;
  // Follows the link columns of Steps from the current record of the first
  // step's table and positions the final table on the linked record
  // (saving its previous position for PopChain): the final table, column
  // and record number. 0 or an engine error number; Final 0 for a broken
  // link.
  [[nodiscard]] virtual int16_t GetChain(std::span<const TLinkStep> Steps, TQlnRltnIdx& Final, uint16_t& Column,
                           int32_t& RecNo) = 0;
  // Restores the position GetChain saved for table RltnIdx.
  virtual void PopChain(TQlnRltnIdx RltnIdx) = 0;
  // Writes Value into the column of record RecNo of table RltnIdx (the
  // target of a link path): 0 or an engine error number.
  [[nodiscard]] virtual int16_t PutLinkedField(TQlnRltnIdx RltnIdx, uint16_t Column, const QlnVariant::TQlnVariant& Value,
                                 int32_t RecNo) = 0;
  // A set function (token Token: Sel, Link, Exists, LinkCount, LinkSum)
  // over the records linked to the current ones, Set the tables its
  // condition or expression Code reads: the result, Error 0 or an engine
  // error number. The session walks the record combinations and calls back
  // into Solver (X_Passt, Solve, CheckSummen) for each. The solver has
  // checked Code as a condition (TestSelektion in mode 2) before it calls.
  virtual double SetFunction(QlnServices::TQlnSolverBase& Solver, uint8_t Token, TQlnRltnIdxSet Set,
                             const std::string& Code, QlnServices::TQlnRelationVector Relations,
                             int16_t& Error) = 0;

  // --- The table built-ins (QlnTableBuiltIns)
  // An implementation without them works as one without tables: no table
  // number names a table.

  // The open table RltnIdx of this session, the built-ins' way to its
  // records, marks, indexes, memos and blobs; nullptr when RltnIdx names no
  // open table of this session (never another session's table).
  virtual QlnRelation::TQlnRelation* TableRelation(TQlnRltnIdx) { return nullptr; }
  // Makes table RltnIdx the session's primary table (the link tree built
  // anew): the primary table's relation handle afterwards.
  [[nodiscard]] virtual int16_t MakePrimary(TQlnRltnIdx) { return 0; }
  // Creates the empty table file Name with the structure of table RltnIdx
  // (level 0..3, another value keeps the source's): 0 or an engine error.
  [[nodiscard]] virtual int16_t CloneTable(TQlnRltnIdx, const std::string& /*Name*/, int32_t /*NextAutoNumber*/,
                             int16_t /*Level*/) {
    return 58;
  }
  // Whether a break was asked for; the request is then reset to the
  // session's break-enabled setting.
  [[nodiscard]] virtual bool TakeBreakRequest() { return false; }
};

}  // namespace QlnExprTables
