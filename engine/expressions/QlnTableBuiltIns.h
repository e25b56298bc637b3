// The built-ins that work on the session's tables: the table group (group
// byte 0xCB: navigation, records, locks, columns, marks, indexes, access
// order, transactions, table-level operations, full-text scanning and
// marking) and the codes of the miscellaneous group (0xCF) that work on a
// column, a memo, a blob or the links between tables (MemoStr, MemoLen,
// ReadMemo, CopyMemo, Memo2Html, LinkBlob, EmbedBlob, GetLinkedFile,
// BlobSize, PlaySound, FSum, RelIndex, MarkRel, ExecProg, DbfToDat).
//
// The library that needs no table (QlnBuiltIns) hands these tokens to this
// one through its Next; tokens this one does not handle go on to Next in
// turn (while Next is nullptr they are error 45, the byte as text).
//
// Tables. The first argument of a table function is a table (a table name
// used as a value gives its relation index). Tables are looked up only
// among the calling session's open tables (TQlnExprTables::TableRelation),
// so a number never reaches another session's table. While the solver
// acts (Actions(): AllowActions set, mode 3) a number that names no open
// table is error 58 ("Table name expected").
//
// Checking runs. A run without the action permission reads and type-checks
// every argument but touches no table: no record, mark, index, variable or
// file changes (GetRec, PutRec, GetMarks and PutMarks included). Column,
// record-number, memo-length and blob-size reads answer in mode 3 without
// the permission too.
//
// Refusals are errors, never empty successes: ReadRec, WriteRec and DelRec
// report a refused table lock (its error number) and a missing right (115,
// "No write access to file", the table's file name); a write or delete
// that the record layer refuses is its error number. Lock(t, mode, 2)
// answers 1 only when the lock was taken and no break was asked for; a lock
// taken while a break was asked for is given back.
//
// Details:
// - Record functions take the table's read (ReadRec) or write lock for the
//   call and give it back on every path. WriteRec above the record count
//   appends (with the next auto number); otherwise it replaces record n by
//   the record buffer. DelRec's flag 0 deletes without change notification;
//   the services' notification switch is put back to what it was.
// - FirstRec, LastRec, NextRec and PrevRec answer the record number of the
//   current access order (0 when there is none, never an error); they do
//   not read the record.
// - Index names are the index files' names (as IndName gives them).
//   FindRec goes through TQlnCoreSolver::SetFindRec.
// - GetType's letters: C S I F B J D M A N L P R Z for type codes 0..13,
//   "?" above; a string column adds its size right-aligned in three places;
//   at most 4 characters, then padded with blanks to the width asked for.
// - LabelNo finds the column by its label without regard to case.
// - EditOn answers 0 when another table handle of the process edits the
//   record (CheckLocalEdit), else 1 when the record's edit lock is taken.
// - SetAuto(t, n) sets the table's next auto number (n <> 0) under the
//   auto-number sub-lock and answers the number now in effect.
// - Memo writes (ReadMemo, LinkBlob) write a new chain and free the one it
//   replaces only after the record is on disk; a record that cannot be
//   written gives the new chain back.
// - MemoStr(c, length) reads at most length characters of the memo; length
//   0 (the default) the whole text.
// - CopyMemo(c, file, append) writes the memo as text (CR LF line ends),
//   after an existing file's bytes when append <> 0.
// - MarkRel(source, relation table, mode, filter) walks the relation
//   table's relation index (1 when its first column links to the source,
//   else 2) for the source's current record id: mode 0 marks the linked
//   records, 1 keeps only marked ones that are linked, 2 unmarks linked
//   ones; entries are taken when their flag word (the index's weight part)
//   shares a bit with filter, or filter is 0. The answer is the number of
//   records marked (unmarked for mode 2). A relation table without that
//   relation index is error 36 with 0, its position restored. No limit on
//   the marks copied.
// - The hooks below are filled by the engine interface and the host; an
//   unset hook is never called and its function answers 0 (the full-text
//   functions, ExecProg, Memo2Html, EmbedBlob, PlaySound, DbfToDat,
//   DatToDbf), -1 (NMarks of a table handle) or does nothing (SetRecord;
//   EditOn then sees no other handle).
//
// Thread rules: the engine's (QlnServices.h): one thread at a time; the
// hooks are process-wide and set at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "QlnExprTables.h"
#include "QlnSolver.h"
#include "foundation/QlnText.h"

namespace QlnTableBuiltIns {

// --- Hooks

// The mark count of the last table handle (cursor) open on a relation; -1
// when there is none.
extern std::function<int32_t(int16_t RltnHdl)> TableMarkCount;
// Copies the current record of Source into the record buffer of Dest,
// columns matched by name and type.
extern std::function<void(int16_t Source, int16_t Dest)> SetRecord;
// Whether a table handle of the process other than Except (0: none) edits
// record RecNo (0: the current record) of the relation.
extern std::function<bool(int16_t Except, int16_t RltnHdl, int32_t RecNo)> CheckLocalEdit;
// A new table handle on a relation (positive), else a negative error; and
// freeing it.
extern std::function<int16_t(int16_t RltnHdl)> NewTableHdl;
extern std::function<void(int16_t TableHdl)> DeleteTableHdl;
// Stores a picture or sound file as the value of a blob column (Field a
// visible field number).
extern std::function<int32_t(int16_t RltnHdl, uint16_t Field, const std::string& FileName)> EmbedBlob;
// Runs a text (a program) in the session.
extern std::function<int16_t(int16_t SessionHdl, const QlnText::TTextZeile* Text)> ExecText;
// Writes a memo as HTML with five texts and one more.
extern std::function<int16_t(int16_t RltnHdl, uint16_t Field, const std::array<std::string, 5>& Texts,
                             const std::string& More)>
    Memo2Html;
// Plays a sound column of a table handle.
extern std::function<int16_t(int16_t TableHdl, const std::string& ColumnName)> PlaySound;
// dBase export of an open table and import of a dBase file into a new
// table: 0 or an engine error number.
extern std::function<int16_t(int16_t SessionHdl, const std::string& TableName, const std::string& DbfName,
                             int16_t Option)>
    Dat2Dbf;
extern std::function<int16_t(int16_t SessionHdl, const std::string& DbfName, const std::string& TableName)> Dbf2Dat;

// The filter marks ("stars") of the table cursor that Qln02::TableHdlOf
// names for a relation (a relation without one has no stars):
// - PutStars: the marks become the record numbers of Values (each rounded),
//   in order, up to the first 0 or Count values; 0.
// - GetStars: the Count values of Values become the marked record numbers
//   in list order, the rest 0; 0.
// - GetStarNum: the number of marks, -1 without a cursor.
// - IsStar: whether RecNo (0: the cursor's current record) is marked.
extern std::function<int16_t(int16_t RltnHdl, const double* Values, int16_t Count)> PutStars;
extern std::function<int16_t(int16_t RltnHdl, double* Values, int16_t Count)> GetStars;
extern std::function<int32_t(int16_t RltnHdl)> GetStarNum;
extern std::function<bool(int16_t RltnHdl, int32_t RecNo)> IsStar;

// The full-text hooks of ScanRecs / ScanRec and MarkTable.
struct TScanRequest {
  int16_t RltnHdl = 0;
  bool AllRecords = true;  // ScanRecs; ScanRec: the current record
  std::string Fields;      // the column list (Fields(...))
  int16_t RelTable = 0;    // relation indexes
  int16_t KeywordTable = 0;
  std::string Separator;
  int32_t Maximum = 2147483647;
  std::string StopWordFile;
  int32_t Option = 0;
  int32_t Number = 0;
  int32_t Option2 = 0;
  std::string Text;
};
extern std::function<int16_t(const TScanRequest& Request)> ScanRecords;
struct TMarkRequest {
  int16_t RltnHdl = 0;
  int16_t KeywordTable = 0;
  std::string Search;
  std::string First;
  std::string Second;
  int32_t Mode = 0;
  std::array<int16_t, 10> RelTables{};  // relation handles
};
extern std::function<int16_t(const TMarkRequest& Request)> MarkTable;

// The record modification: the record buffer of Rel replaces record
// RecNo, whose bytes on disk are the old image (the edit lock checked when
// CheckEditLock). 0 or the engine's code; on a failure the buffer keeps
// what it held.
[[nodiscard]] int16_t ModifyRecord(QlnRelation::TQlnRelation& Rel, int32_t RecNo, bool CheckEditLock);

// --- The library

class TQlnTableBuiltIns : public QlnSolver::TQlnSystemFunctions {
 public:
  // The library for the tokens this one does not handle; not owned.
  QlnSolver::TQlnSystemFunctions* Next = nullptr;
  // The session's tables; without them every table is unknown (58 while
  // acting). Not owned.
  QlnExprTables::TQlnExprTables* Tables = nullptr;

  void Evaluate(QlnSolver::TQlnCoreSolver& Solver, uint8_t Token, QlnVariant::TQlnVariant& V) override;

  // Subst's column form (QlnBuiltIns::TQlnBuiltIns::FieldToRamText): the
  // value of visible column Column of the current record of table Table (a
  // relation index of this session) as text in place of the first Marker
  // in the memory text, a memo's whole text, each character in its HTML
  // form when Flag is 1. 1 replaced, 0 not (marker absent, an empty memo,
  // a text too long); -2 no such open table, -3 no such column.
  [[nodiscard]] int32_t FieldToRamText(int32_t Table, int32_t Column, const std::string& Marker, int32_t Flag);
};

}  // namespace QlnTableBuiltIns
