// The SQL statement: one object per statement handle of the engine
// interface, bound to one session. It holds the commands parsed from its
// text (QlnSqlParser, QlnSqlCommand), prepares them (opens every table they
// name, checks and adapts their literals, builds a query execution plan for
// each SELECT and each INSERT ... SELECT), takes parameter values, executes
// the commands and keeps the result cursor of the last SELECT until the
// engine interface takes it over as a table handle.
//
// Life: SetText (commands, unprepared) -> Prepare (tables open, plans
// built) -> Execute any number of times, with ClearParams / SetParamValue
// between -> Unprepare or a new SetText -> ... -> destruction. The tables a
// Prepare opened stay open in the session after the statement is gone;
// they are closed with the session or by the caller. A failed Prepare
// closes the tables it opened itself.
//
// Table names. Every table name of a command lies inside the database (the
// parser refuses any other); the directory given to Prepare is put in front
// of it in a directory database, nothing in a container.
//
// SELECT results:
// - a live table cursor (QlnBrowser::TQlnBrowser) when Live is asked for,
//   the query names one table, is neither grouped nor DISTINCT, and its
//   ORDER BY (if any) is the definition of an index of that table;
// - otherwise a static result set (QlnResultSet::TQlnResultSet) over the
//   statement's query execution plan, or, for a DISTINCT query, a table
//   cursor over a temporary table that holds each different row once, in
//   the query's order;
// - a grouped query (GROUP BY, or an aggregate among the select
//   expressions) is computed into a temporary table whose rows are the
//   groups that pass HAVING, and answered by a table cursor over it, in the
//   ORDER BY order. HAVING names result columns (their labels, or the names
//   the result set gives unlabeled columns), not the source tables' columns.
// - ORDER BY names result columns (a name that is none: QlnCode::InvalidQuery,
//   last error 98 naming it); only a live cursor, which walks an index of
//   the ORDER BY's definition, may order by a column it does not show;
// - in the rows of an outer join every column of the absent side reads as
//   null (QlnResultSet), also in the work tables below;
// - memo, blob and wide-memo values are copied into the work tables of
//   grouped and DISTINCT queries, and DISTINCT compares their contents;
// - conditions have SQL's meaning for nulls (QlnSqlExpression): a
//   comparison with a null is neither true nor false;
// - parameter values are values of their type, never code, however they
//   are written; a prepared SELECT compiles its WHERE once for each shape
//   its parameters give it and puts each execution's values into that
//   code (ConditionCode), and a condition that the key range of an index
//   answers exactly is not tested again on the rows; a lookup whose only
//   parameter gets a new whole number just takes the key range of that
//   number (BindKey); a caller that gives such a lookup's result back when
//   done with it (LendResultCursor, TakeBack - the engine interface does
//   so when the result's handle is freed) lets the next execution take
//   over its plan and the room of its buffers.
// Kept preparations. What a statement made of its text - the commands,
// their plans, the compiled shapes of their conditions, the result set
// schemas - outlives QlnStmtUnPrepare and the statement itself, so that
// the same text prepared again for the same session and directory takes
// it instead of parsing, planning and compiling anew (a query component
// prepares its text at every open). QlnStmtUnPrepare leaves it in the
// statement; QlnStmtDelete and a new text (Retire) put it among the
// session's kept preparations (at most KeptPerSession, the one used
// longest ago going first), and a statement given that text takes it
// back. Prepare takes it
// only while every table the commands name is open in the same slot as
// then, with the same record size, columns and indexes, and no index was
// made or deleted in the process since (QlnRelation::
// IndexDefinitionSerial); otherwise the text is parsed and prepared anew,
// and the parameter values given since the last ClearParams go to the new
// commands. Only texts of SELECT, INSERT, UPDATE and DELETE commands are
// kept; a kept preparation loses its parameter values; closing or deleting
// the session forgets its kept preparations.
//
// Temporary tables live in the session's private directory, each in a
// directory of its own made for it under an unpredictable name (a name that
// is taken is never reused, and no file of the table can be one placed
// there beforehand). The cursor over a temporary table owns it: freeing the
// cursor closes the table and deletes its files and directory (see
// TQlnTempTableBrowser).
//
// Changes:
// - INSERT ... VALUES appends one record; INSERT ... SELECT appends every
//   row of the query through the batch move, the i-th select expression
//   into the i-th column of the INSERT's list (the i-th column of the
//   table without a list);
// - UPDATE first collects the record numbers that satisfy its WHERE, then
//   changes each of them once, so a SET that moves a record within the
//   index the search walks neither visits it twice nor loops; a text that
//   a number column cannot read as a number (SET Qty = 'x') stops it
//   before any record changes, as it stops an INSERT before the append;
// - memo, blob and wide-memo columns take the value of any expression;
// - DELETE marks the matching records and deletes them; without WHERE the
//   table is emptied;
// - UPDATE and DELETE select their records as a SELECT's WHERE does, texts
//   compared the session's way (without regard to case);
// - a text given for an enumeration column goes in as the number of the
//   value it names (a name of no value is refused);
// - RowsAffected counts the records each Execute inserted, changed and
//   deleted.
// Groups and DISTINCT tell texts apart by the session's comparison too: a
// group shows its first row in the sort order. Other values DISTINCT
// compares as values (a float 1.0 is 1 and -0 is 0, a null is no zero, a
// counter or link by its number), nulls as one value.
//
// Results are 16-bit engine-interface codes: 0 success and the negative
// codes below; the session's last error carries the engine's reason where
// a code says so. No exception leaves Prepare or Execute: a failure of the
// engine (an EQlnEngine, an internal consistency check) becomes
// QlnCode::Unspecified, or the engine error's code, with the session's last error
// set; what the failed call opened (tables, cursors) is closed again.
//
// Thread rules: the session's (one thread at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnVariant.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnQueryPlan.h"
#include "sessions/QlnResultSet.h"
#include "sessions/QlnSession.h"
#include "sql/QlnEngShared.h"
#include "sql/QlnSqlCommand.h"
#include "sql/QlnSqlLexer.h"

namespace QlnStatement {

using QlnQueryPlan::TQlnQueryExecutionPlan;
using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;
using QlnSqlCommand::TQlnSqlCommand;
using QlnSqlExpression::TQlnSqlExpression;

// The kind of result cursor a caller asks for; the executors treat every
// kind alike.
enum TQlnCursorType : uint8_t { tctUnspecified, tctStatic, tctFirehouse, tctDirtyRead };

// The work the statements of the process did that kept preparations and
// compiled condition shapes save: texts parsed into commands, query plans
// built, WHERE conditions of SELECTs compiled from their translation, the
// session's tables searched for a name (FindTable), the columns of live
// results computed from their texts (TakeLiveColumns), the filters of live
// results compiled from their text instead of taking the condition's code,
// and the commands walked to clear their parameters' values.
// Read by the tests that guard how often it is done.
struct TWorkCounts {
  uint64_t Parses = 0;
  uint64_t Plans = 0;
  uint64_t ConditionCompiles = 0;
  uint64_t TableSearches = 0;
  uint64_t LiveColumnSetups = 0;
  uint64_t LiveFilterCompiles = 0;
  uint64_t ParameterWalks = 0;
};
const TWorkCounts& WorkCounts();

// How many preparations a session keeps for texts prepared again.
constexpr size_t KeptPerSession = 8;

// Parameter values marked in a translation (TSqlFactor::Mark), so that the
// code compiled around them can take any value's code in their place: the
// value of the k-th parameter (Variant 0) or of the same in a second
// compile (Variant 1, one character longer), private-use characters that
// name the parameter; and its code as the coder writes the text literal.
std::u16string MarkValue(size_t k, int Variant);
std::string MarkCode(size_t k, int Variant);
// Whether Code holds nothing but literals: texts, numbers, NULL, the minus
// sign and parentheses (how a value's text compiles on its own).
bool IsLiteralCode(const std::string& Code);

// How often the password callback is asked for one table before the open
// is given up.
constexpr int PasswordAttempts = 3;
// How many unpredictable names a temporary table tries before giving up.
constexpr int TempNameAttempts = 100;

// The table cursor over a temporary table of the statement (a grouped or a
// DISTINCT query). It owns the table: its destruction closes the table in
// the session and deletes the table's files, whoever frees the cursor.
class TQlnTempTableBrowser : public QlnBrowser::TQlnBrowser {
 public:
  // rltnIdx: an open work table of CreateTempTable.
  TQlnTempTableBrowser(QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx);
  ~TQlnTempTableBrowser() override;

 private:
  std::string directory_;  // the table's own directory, removed with it
};

class TQlnStatement : public QlnEng::TStatement {
 public:
  // An empty statement of the open session (not owned; it must outlive the
  // statement's use).
  explicit TQlnStatement(QlnSession::TQlnSession* session);
  // Frees plans and commands. A result cursor still held is freed too (the
  // engine interface detaches it first when it hands it out).
  ~TQlnStatement() override;

  // The relations of the plan built last while the statement is prepared
  // (counted as users of those tables by the engine interface), none
  // otherwise: a statement whose preparation is only kept for a later
  // Prepare holds no table open (that Prepare finds a table gone).
  TQlnRltnIdxSet RelationSet() const override { return prepared_ ? relationSet_ : 0; }

  // Parses Text into commands, replacing the old ones (and their plans); the
  // statement is no longer prepared. The session's kept preparation of
  // Text, if any, takes the place of the parse (see the top). 0;
  // QlnCode::SqlSyntax with ErrorRow / ErrorColumn and the session's last
  // error (the error's number and token) set, the commands before the
  // error kept; QlnCode::Unspecified.
  [[nodiscard]] int16_t SetText(const std::u16string& Text);
  // Opens the tables of every command (Directory put in front of relative
  // names in a directory database), prepares the commands and builds the
  // plans - of the commands parsed again from the text when an earlier
  // preparation readied them, unless it is kept and still holds (see the
  // top); a command that names a table a CREATE TABLE before it in the
  // text makes is readied at its turn in Execute instead (so a text may
  // create a table and then index, fill and query it). 0 (prepared);
  // QlnCode::CannotOpenTable (the open's engine error the last error; a
  // password-protected table asks the session's password callback at most
  // PasswordAttempts times); QlnCode::InvalidQuery (last error set) for a
  // semantic error (an unknown column of a join's ON among them) or a plan
  // that cannot be built; QlnCode::SqlSyntax
  // for a type error; QlnCode::Unspecified (last error: the internal error's text)
  // for anything else, e.g. a join on a calculated value.
  [[nodiscard]] int16_t Prepare(std::string_view Directory);
  // The statement is no longer prepared; the tables stay open. A
  // preparation that may be kept stays in the statement for the next
  // Prepare (see the top); any other is freed.
  void Unprepare();
  // Before the statement goes or gets a new text (the engine interface
  // calls it): its preparation, when it may be kept, goes among the
  // session's kept preparations; the statement is left empty.
  void Retire();
  // Forgets the kept preparations of session (of every session with
  // nullptr).
  static void ForgetKept(const QlnSession::TQlnSession* session);
  bool IsPrepared() const { return prepared_; }
  // Removes every parameter value from the commands.
  void ClearParams();
  // The value of parameter Name (zero-terminated UTF-16; without regard to
  // case) for every command: Size < 0 a zero-terminated text, else Size
  // raw bytes; DataType an engine column type code. Null pointers and
  // unknown names change nothing.
  void SetParamValue(const char16_t* Name, const char16_t* Value, int32_t Size, int16_t DataType);
  // Checks the prepared commands' literals again (a SELECT, or an INSERT
  // of values, only when its PrepareInputs changed) and runs them in order, readying each command
  // that Prepare left to its turn just before it runs; the first non-zero
  // result ends the run and is the result. A SELECT leaves its cursor as
  // the result cursor (replacing and freeing an earlier one).
  // QlnCode::InvalidQuery, with the session's last error saying so, when the
  // statement is not prepared (after each SetText and Unprepare).
  [[nodiscard]] int16_t Execute(TQlnCursorType CursorType, bool Live);
  // The rows the last Execute inserted, changed or deleted (its INSERT,
  // UPDATE and DELETE commands summed; after a failure, those of the
  // commands before the failing one).
  [[nodiscard]] int32_t RowsAffected() const { return rowsAffected_; }
  bool HasResultCursor() const { return resultCursor_ != nullptr; }
  // The result cursor, which the caller owns from now on (unregistered;
  // nullptr when there is none).
  std::unique_ptr<QlnCursor::TQlnCursor> DetachResultCursor();
  // DetachResultCursor for a caller that gives the cursor back to
  // TakeBack when done with it: a point lookup's result set then hands its
  // plan and the room of its buffers on to the next execution, which takes
  // them instead of making them.
  std::unique_ptr<QlnCursor::TQlnCursor> LendResultCursor();
  // The stamp of the columns of the cursor lent last: the same non-zero
  // number for every cursor whose columns are those of one kept column
  // set (the kept columns of a live SELECT, a kept result set schema),
  // unique in the process; 0 for columns made for that cursor alone.
  // Two cursors of one stamp describe their columns alike while both
  // live (a change of their table's definition ends both).
  uint64_t LentColumnStamp() const { return lentStamp_; }
  // Closes and frees cursor; the result set that LendResultCursor gave out
  // last keeps its parts for the next execution of its SELECT (nothing of
  // its rows, position or marks goes on).
  void TakeBack(std::unique_ptr<QlnCursor::TQlnCursor> cursor);
  // A built plan of the FROM items of Select (joins with their links, a
  // cross product between items, equate joins of the WHERE taken as links
  // and removed from it). Raises ESqlCommand 50 (Unknown identifier) for a
  // join side that names a column the joined tables do not have,
  // rtl::EAssertionFailed "Field %s not found in CreateQueryExecutionPlan."
  // / "Fatal Error: QuillonSQL does not support calculated joins" for a
  // join side that is no column, QlnQueryPlan::EQlnQueryPlan for a link
  // that cannot be made.
  std::unique_ptr<TQlnQueryExecutionPlan> CreateQueryExecutionPlan(QlnSqlCommand::TQlnSqlSelectCommand& Select);

  // Row and column of the last syntax error (0 before any).
  [[nodiscard]] int32_t ErrorRow() const { return errorRow_; }
  [[nodiscard]] int32_t ErrorColumn() const { return errorColumn_; }
  // The table directory with a trailing delimiter; empty in a container or
  // when Prepare was given none.
  const std::string& Directory() const { return directory_; }
  [[nodiscard]] int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
  TQlnSqlCommand* Command(int32_t Index) const { return commands_.at(static_cast<size_t>(Index)).get(); }
  // The plan of command Index, nullptr when it has none.
  TQlnQueryExecutionPlan* Plan(int32_t Index) const { return plans_.at(static_cast<size_t>(Index)).get(); }
  QlnSession::TQlnSession* Session() const { return session_; }

  // --- The executors (each a result code as at the top; Execute calls them)
  [[nodiscard]] int16_t ExecuteSelectCommand(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                               TQlnCursorType CursorType, bool Live);
  [[nodiscard]] int16_t ExecuteInsertCommand(QlnSqlCommand::TQlnSqlInsertCommand& Insert, TQlnQueryExecutionPlan* Plan);
  [[nodiscard]] int16_t ExecuteUpdateCommand(QlnSqlCommand::TQlnSqlUpdateCommand& Update);
  [[nodiscard]] int16_t ExecuteDeleteCommand(QlnSqlCommand::TQlnSqlDeleteCommand& Delete);
  [[nodiscard]] int16_t ExecuteCreateTableCommand(QlnSqlCommand::TQlnSqlCreateTableCommand& Create);
  [[nodiscard]] int16_t ExecuteCreateIndexCommand(QlnSqlCommand::TQlnSqlCreateIndexCommand& Create);
  [[nodiscard]] int16_t ExecuteAlterTableCommand(QlnSqlCommand::TQlnSqlAlterTableCommand& Alter);
  [[nodiscard]] int16_t ExecuteDropCommand(QlnSqlCommand::TQlnSqlDropCommand& Drop);
  // Writes Values[i] into column Columns[i] of the record buffer of the
  // session's primary relation (of session SessionHandle): 0; QlnCode::UnknownColumn
  // (last error 50 with the name); QlnCode::CannotWriteRecord (auto-increment column:
  // last error 157; a memo or blob that cannot be written); QlnCode::InvalidQuery
  // (a value that does not compile or cannot be stored; a text that a
  // number column cannot read as a number, last error 44). Memo, blob and
  // wide-memo columns take the computed value of any expression.
  [[nodiscard]] int16_t AssignColumnValues(int16_t SessionHandle, const std::vector<std::string>& Columns,
                             const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values);

 private:
  // The texts a SELECT is run with, in the expression language: the select
  // expressions (one line each; empty for SELECT *), their labels (one
  // line each, quoted, or empty), the ORDER BY and GROUP BY sort lists
  // ("$col" or "-$col", joined by ","), the HAVING condition, and whether
  // the query is grouped. The WHERE condition is compiled by
  // ConditionCode.
  struct TSelectTexts {
    std::string Columns;
    std::string Labels;
    std::string Order;
    std::string Group;
    std::u16string Having;
    bool Grouped = false;
  };
  class TOpenedTables;

  // Preparation: the tables of one command opened (0 or a negative
  // result); one table opened, asking the password callback when needed;
  // the copies of tables a SELECT names more than once.
  [[nodiscard]] int16_t OpenCommandTables(TQlnSqlCommand& Command);
  // Prepares command Index and builds its plan (a SELECT, an INSERT ...
  // SELECT); raises what the command's Prepare and the plan raise.
  void PrepareCommand(size_t Index);
  // Whether Command names one of the tables (paths as TablePath gives
  // them) in Created.
  bool NamesCreatedTable(TQlnSqlCommand& Command, const std::vector<std::string>& Created) const;
  [[nodiscard]] int16_t OpenTable(const std::string& Path);
  [[nodiscard]] int16_t OpenSelfJoinCopies(QlnSqlCommand::TQlnSqlSelectCommand& Select);
  // A table name of a command as the session opens it (the directory in
  // front, ".dat" added to a name without extension).
  std::string TablePath(const std::string& Name) const;
  // The relation index of an open table of a command (0 when not open).
  // Asked again while no slot of the session changed (its slot
  // generations), the answer of the last search stands.
  TQlnRltnIdx FindTable(const std::string& Name) const;
  // Plans: a FROM item into the plan; an equate predicate of the WHERE as
  // a link (true when it became one).
  void AddJoinLinks(TQlnQueryExecutionPlan& Plan, QlnSqlCommand::TQlnSqlTableReference& Item, TQlnRltnIdxSet& Set);
  [[nodiscard]] bool WhereLink(TQlnQueryExecutionPlan& Plan, const QlnSqlExpression::TSqlBooleanFactor& Factor, TQlnRltnIdxSet Set);

  [[nodiscard]] int16_t ExecuteCommand(TQlnSqlCommand& Command, TQlnQueryExecutionPlan* Plan, TQlnCursorType CursorType,
                         bool Live);
  // What preparing Command (a prepared SELECT with its Plan) takes from
  // outside its text: each table of the plan (slot, slot generation, record
  // size, column count) and whether each parameter of its conditions has a
  // value and of which type. Empty when preparing it would also read the
  // parameters' values (an operand of a date, time, timestamp or
  // enumeration type, whose literals the preparation checks and rewrites)
  // or Command is no such SELECT: it is then prepared on every execution.
  // For an INSERT of values, whose preparation reads no parameter: the
  // table of its kept preparation (as for a SELECT's tables), while that
  // holds (InsertKept); empty before the first execution.
  std::string PrepareInputs(TQlnSqlCommand& Command, const TQlnQueryExecutionPlan* Plan) const;
  // Appends table Idx to Inputs as PrepareInputs takes it; false when Idx
  // is no open table of the session.
  [[nodiscard]] bool TableInputs(TQlnRltnIdx Idx, std::string& Inputs) const;
  // The texts of Select: those kept from an earlier execution while the
  // command has not been prepared again since (its translations are the
  // same) and no parameter outside its WHERE gives them a value; else made
  // into Made.
  const TSelectTexts& SelectTexts(QlnSqlCommand::TQlnSqlSelectCommand& Select, TSelectTexts& Made);
  // A SELECT's rows as a cursor (Result, owned by the caller).
  [[nodiscard]] int16_t RunSelect(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                    TQlnCursorType CursorType, bool Live, std::unique_ptr<QlnCursor::TQlnCursor>& Result);
  // The rows of an ungrouped SELECT: a live table cursor (Live, one table,
  // no order or an index for it), else a result set; with Distinct a
  // result set of the first of equal rows (compared as MakeDistinct does),
  // frozen (TQlnResultSet::SetFrozen) unless a column is a memo, blob,
  // counter, link or relation: such rows go to a work table (MakeDistinct).
  // Without Distinct, Fold (when given) sees the rows of a result set as
  // they are collected, in the plan's order, and keeps those it answers
  // true for (TQlnResultSet::SetRowFilter while collecting).
  using TRowFold = std::function<bool(QlnCursor::TQlnCursor&)>;
  [[nodiscard]] int16_t ExecuteSimpleQuery(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                             const TSelectTexts& Texts, bool Live, bool Distinct,
                             std::unique_ptr<QlnCursor::TQlnCursor>& Result, const TRowFold& Fold = {});
  // ExecuteSimpleQuery, also for an ORDER BY that names columns of the
  // tables the select list leaves out: the rows are sorted with those
  // columns added, then kept in a work table that shows the select list's
  // columns only (not with Distinct: QlnCode::InvalidQuery, last error 98).
  [[nodiscard]] int16_t ExecuteSortedQuery(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                             const TSelectTexts& Texts, bool Live, bool Distinct,
                             std::unique_ptr<QlnCursor::TQlnCursor>& Result);
  // The groups of a grouped SELECT in a work table, in the order of its
  // ORDER BY, else of its groups. Groups whose GROUP BY values are number,
  // date or truth columns are made as the rows come (only the groups are
  // sorted) while they fit into the work memory; the others from the rows
  // sorted by their groups. Either way the same rows in the same order.
  [[nodiscard]] int16_t ExecuteGroupedQuery(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                              const TSelectTexts& Texts, std::unique_ptr<QlnCursor::TQlnCursor>& Result);
  // The rows of Source, each different row once, in Source's order, in a
  // work table answered by a cursor over it: the rows of a grouped query,
  // and distinct rows that take more than the session's work memory
  // (TQlnServices::WorkTableMemory) as a result set.
  [[nodiscard]] int16_t MakeDistinct(QlnCursor::TQlnCursor& Source, std::unique_ptr<QlnCursor::TQlnCursor>& Result);
  // The rows of Source from its first, each that Keep lets through (every
  // row without Keep), in Source's order in a work table, answered by a
  // cursor over it that shows the first Shown columns (every column when
  // Shown is negative).
  [[nodiscard]] int16_t StoreRows(QlnCursor::TQlnCursor& Source, int32_t Shown, const std::function<bool(const uint8_t*)>& Keep,
                    std::unique_ptr<QlnCursor::TQlnCursor>& Result);
  // A new, empty work table with Fields in a new directory of its own in
  // the private directory, both under one unpredictable name, opened
  // exclusively: 0 with its relation index, or QlnCode::SqlExecute (nothing
  // left behind).
  [[nodiscard]] int16_t CreateTempTable(std::vector<QlnTypes::TQlnFieldSpec>& Fields, TQlnRltnIdx& RltnIdx);
  // The columns of a cursor as the columns of a work table.
  static void ColumnSpecs(QlnCursor::TQlnCursor& Source, std::vector<QlnTypes::TQlnFieldSpec>& Fields);
  // The values of a column record of Source into the record buffer of a
  // work table made with ColumnSpecs; memos and blobs (of Source's current
  // row) are copied into the work table's files. 0 or QlnCode::SqlExecute.
  [[nodiscard]] static int16_t CopyColumns(QlnCursor::TQlnCursor& Source, const uint8_t* Record, QlnRelation::TQlnRelation& Target);
  // Compiles and checks a condition for the table RltnIdx: 0, or the
  // error (the session's last error set).
  [[nodiscard]] int16_t CompileCondition(TQlnRltnIdx RltnIdx, const std::u16string& Text, std::string& Code);
  // Compiles Text for the table RltnIdx without checking it: 0 or the
  // coder's error. Tables, when given, gets the tables the code names.
  [[nodiscard]] int16_t Transform(TQlnRltnIdx RltnIdx, std::u16string_view Text, std::string& Code,
                    TQlnRltnIdxSet* Tables = nullptr);
  // Checks a compiled condition for the table RltnIdx: 0, or the error
  // (the session's last error set).
  [[nodiscard]] int16_t CheckCondition(TQlnRltnIdx RltnIdx, const std::string& Code);
  // The session's last error := Error, unless one is set; Error.
  [[nodiscard]] int16_t ConditionFailed(int16_t Error);
  // A compiled shape of a WHERE (see ConditionCode).
  struct TConditionShape {
    std::u16string Shape;  // the translation, each parameter value marked
    // Whether each parameter of the WHERE had a value, and its type, when
    // the translation last gave Shape: all that the translation takes from
    // them but the values (the tables' columns are fixed by Tables).
    std::string Signature;
    // The tables the code names (and the one it was compiled for) with
    // their slot generations at the compile, and the TableDefinition of
    // each then (see CarryColumns).
    std::vector<std::pair<TQlnRltnIdx, uint32_t>> Tables;
    std::vector<std::string> Definitions;
    // False: the shape does not take values through its marks, and each
    // execution compiles the text.
    bool Usable = false;
    // The code between the marks (one more than Gaps) and, for each gap,
    // the parameter (in the order of ForEachFactor) whose value goes there.
    std::vector<std::string> Pieces;
    std::vector<size_t> Gaps;
    // The kind of each value in the code assembled last: 's' a text, '#'
    // a number.
    std::string Kinds;
    // The index chosen for each relation of the plan (Slot -1: none) with
    // the relation's index count then, for values of ChoiceKinds; empty
    // before the first choice.
    struct TChoice {
      TQlnRltnIdx RltnIdx = 0;
      int Slot = -1;
      uint16_t IndexCount = 0;
    };
    std::vector<TChoice> Choices;
    std::string ChoiceKinds;
    // The slot of the index whose key range answered the whole condition
    // at the last choice (0: none did), that index's vector then, and the
    // bounds of that range.
    uint8_t AnswerSlot = 0;
    QlnDataFile::TIndexVector AnswerVector{};
    QlnRelation::TKeyBuffer AnswerStart{};
    QlnRelation::TKeyBuffer AnswerEnd{};
    // The column of that equality, and whether its code tests the column
    // for a value beside the comparison (see EqualityCode).
    uint16_t AnswerColumn = 0;
    bool AnswerValueTest = false;
    // The WHERE's only parameter (nullptr when it has none or more than
    // one, or none has a value) and the type of its value, as the code
    // assembled last took them; cleared whenever the command is prepared
    // again.
    QlnSqlExpression::TSqlFactor* Single = nullptr;
    uint8_t SingleType = 0;
    // The record the key of a number is made from (one byte more than the
    // record), kept between executions.
    std::vector<uint8_t> KeyRecord;
  };
  // The compiled and checked WHERE of Select for the table RltnIdx (empty
  // without one): 0, or the error as CompileCondition gives it. Text gets
  // the WHERE's translation when WantText is set or the condition had to
  // be compiled from it (else it stays empty).
  //
  // A WHERE is compiled from its text once for every shape it takes: its
  // translation with each parameter value marked (TSqlFactor::Mark). Each
  // execution puts the code of every value, compiled on its own and
  // accepted only when it is a literal (a text, a number, a negative number
  // in parentheses), into the places of the marks; so a value stays a
  // value, whatever it holds. A shape is taken only when its marks come out
  // of the coder as they went in, at any length of theirs, and the
  // assembled code equals the code compiled from the text; it is compiled
  // again when the shape changes (parameters set, cleared, of another
  // type) or a table that its code names was closed, reopened or
  // restructured since.
  // Shape: the shape whose code was taken, nullptr when the code was
  // compiled from the text.
  // The code of a parameter's value on its own for the table RltnIdx: a
  // number's text as the coder makes it, else the value's translation
  // compiled, taken only when it is a literal (false otherwise).
  [[nodiscard]] bool LiteralCode(TQlnRltnIdx RltnIdx, const QlnSqlExpression::TSqlFactor& Param, std::string& Code);
  [[nodiscard]] int16_t ConditionCode(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnRltnIdx RltnIdx, bool WantText,
                        std::u16string& Text, std::string& Code, TConditionShape*& Shape);
  // Narrows each relation of Plan (a copy for one run) to the key range of
  // the index that serves the compiled condition Code best, as far as the
  // condition's comparisons of that relation's columns with values allow
  // (parameters are values). The relations' own index, range and position
  // stay as they were. True when the range answers the whole condition for
  // every record, so that no row needs testing: the condition is one
  // equality of a whole-number column of the plan's only relation with a
  // whole number that column can hold, and the range is that of the first
  // part of the index chosen, a key part of that column itself.
  // With Shape (the shape Code was assembled from) the indexes chosen for
  // the shape's values of the same kinds are taken again (each still
  // narrowed to the range of this Code), else chosen anew and kept there.
  [[nodiscard]] bool SetKeyRanges(TQlnQueryExecutionPlan& Plan, const std::string& Code, TConditionShape* Shape);
  // The shortcut of SetKeyRanges for a shape whose last choice answered
  // the whole condition with an equality range: the range of the same
  // index for Code's number - the bounds of the last range with their
  // first key part (the column's) made from a record that holds the
  // number, as the index makes its keys - set on Plan's only relation when
  // it still answers Code (true). False, Plan unchanged, when the index
  // changed or Code is no such equality of a number the column can hold.
  [[nodiscard]] bool AnswerAgain(TQlnQueryExecutionPlan& Plan, const std::string& Code, TConditionShape& Shape);
  // AnswerAgain for the equality of the shape's column with Value; with
  // Kept, Plan is one that ran with such a range and has it moved
  // (TQlnQueryExecutionPlan::MoveRange).
  [[nodiscard]] bool AnswerNumber(TQlnQueryExecutionPlan& Plan, double Value, TConditionShape& Shape,
                                  bool Kept = false);
  // The bounds of the answered range of the shape's column for Value
  // (see AnswerNumber), in Low and High; false when the shape's answer no
  // longer holds for the table or Value.
  [[nodiscard]] bool AnswerBounds(double Value, TConditionShape& Shape, QlnRelation::TKeyBuffer& Low,
                                  QlnRelation::TKeyBuffer& High);
  // A live cursor over the one table of Plan given Code as its subset:
  // when the shape's range answers Code (the first such execution of the
  // shape makes its choice as a static one would, on a copy of Plan), the
  // cursor takes that range, and marks its records without an index
  // choice or a test of each (TQlnBrowser::SubsetRange).
  void KnowLiveRange(const TQlnQueryExecutionPlan& Plan, const std::string& Code, TConditionShape* Shape,
                     QlnBrowser::TQlnBrowser& Browser);
  // A prepared point lookup bound to its new value: when the last
  // execution of Select took an answered equality range of its shape
  // (AnswerAgain) for its only parameter, and that parameter now holds a
  // whole number written in decimal digits, of the same type, with the
  // tables as they were, the range of that number is set on Plan (a copy
  // for one run) and the condition is neither assembled nor checked nor
  // tested on the rows (true): what ConditionCode and SetKeyRanges would
  // give for it. False, Plan unchanged, otherwise. With Kept, Plan is the
  // plan of the result set the last execution lent (see TSpareResult),
  // whose range is moved.
  [[nodiscard]] bool BindKey(QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                             bool Kept = false);
  // The schema of a SELECT's result set (columns, sort order) as computed
  // for its texts over its plan's tables, kept while those tables stay in
  // their slots with their record size, and only when every column is a
  // field column (an expression column's code may compile otherwise later).
  // Each table of a plan: its slot, the slot's generation, its record size.
  using TSchemaTables = std::vector<std::tuple<TQlnRltnIdx, uint32_t, uint16_t>>;
  struct TSchemaEntry {
    std::string Columns, Labels, Order;
    TSchemaTables Tables;
    QlnResultSet::TQlnResultSet::TSchema Schema;
    uint64_t Serial = 0;  // tells this entry from every other one of the statement
    uint64_t Stamp = 0;   // see LentColumnStamp
    std::string Definitions;  // TableDefinition of each table; empty: not carried
  };
  // The kept schema entry of Select that still holds for Plan's tables and
  // Texts; nullptr (and a stale entry dropped) otherwise.
  const TSchemaEntry* KeptSchema(const QlnSqlCommand::TQlnSqlSelectCommand& Select, const TQlnQueryExecutionPlan& Plan,
                                 const TSelectTexts& Texts);
  // A table of a plan as a schema entry notes it.
  std::tuple<TQlnRltnIdx, uint32_t, uint16_t> SchemaTable(TQlnRltnIdx Idx) const;
  // The columns of a live cursor over one table, as computed for a
  // SELECT's texts, kept while the table is in its slot as it was then
  // (TableInputs), and only when every column is a field column.
  struct TLiveColumns {
    std::string Columns, Labels, Inputs;
    QlnCursorColumns::TCursorColumns Computed;
    uint64_t Stamp = 0;  // see LentColumnStamp
    TQlnRltnIdx RltnIdx = 0;
    std::string Definition;  // TableDefinition of RltnIdx; empty: not carried
  };
  // Everything of the definition of the table in slot Idx that the columns
  // of a cursor over it describe (file, record and column layout, names,
  // calculations, ranges, enumerations, indexes), without the slot's
  // generation: the same for the same table closed and opened again into
  // the same slot unchanged. Empty for a slot without a table, a view, and
  // a table whose columns hold run-time state of the open (links, related
  // tables, a counter whose index may change its flags).
  std::string TableDefinition(TQlnRltnIdx Idx) const;
  // The kept column sets and condition shapes of the commands, by their
  // place in the text.
  struct TCarriedColumns {
    std::vector<std::pair<size_t, TLiveColumns>> Live;
    std::vector<std::pair<size_t, TSchemaEntry>> Schemas;
    std::vector<std::pair<size_t, TConditionShape>> Shapes;
  };
  // Takes the kept column sets and condition shapes out of the commands
  // before the text is parsed again; CarryColumns gives each to the command
  // at its place when its tables are back in their slots with the
  // definitions they had, a column set keeping its stamp (LentColumnStamp)
  // and a shape its code and index choice under the tables' new slot
  // generations: a query that closes its tables between two runs of one
  // text keeps describing its columns alike, and compiles its condition
  // and chooses its index once.
  TCarriedColumns TakeColumnSets();
  void CarryColumns(TCarriedColumns& Carried);
  // SetColumns of Browser (on RltnIdx) for the texts of Select, or the
  // columns kept from an earlier run of the same texts: 0 or SetColumns'
  // result.
  [[nodiscard]] int16_t TakeLiveColumns(const QlnSqlCommand::TQlnSqlSelectCommand& Select, TQlnRltnIdx RltnIdx,
                                        const TSelectTexts& Texts, QlnBrowser::TQlnBrowser& Browser);
  // SetSchema of Rows (whose plan is set) for the texts of Select over
  // Plan, or the schema kept from an earlier run of the same texts: 0 or
  // SetSchema's result.
  [[nodiscard]] int16_t TakeSchema(const QlnSqlCommand::TQlnSqlSelectCommand& Select, const TQlnQueryExecutionPlan& Plan,
                     const TSelectTexts& Texts, QlnResultSet::TQlnResultSet& Rows);
  // One assignment of an INSERT or UPDATE, resolved once for the primary
  // relation and run on each record: the column's field number and type,
  // and the compiled value and assignment (compiled at their first use).
  // Failure, when not 0, is the assignment's result at its turn (an
  // unknown column, an auto-increment column), with FailText for the last
  // error.
  struct TAssignment {
    size_t Index = 0;  // in the command's lists
    uint16_t FieldNo = 0;
    uint16_t Column = 0;  // of the data file, for FieldNo
    uint16_t DataType = 0;
    // A number column: a text value goes in by the column's own conversion.
    bool NumberColumn = false;
    // The value may be a text that the number column cannot read: every
    // value for a number column but a literal number (checked on every
    // record before an UPDATE changes one).
    bool TextCheck = false;
    int16_t Failure = 0;
    int16_t FailError = 0;
    std::string FailText;
    std::string ValueCode;
    std::string Code;
    // A float, integer, small integer or byte column whose value is a
    // number literal (ntConstant: Number) or the column itself plus or
    // minus a number literal (ntOffset: the column's value + Number, or
    // - Number with Minus): stored straight from the record buffer, with
    // the very number the expression language computes; a record whose
    // column holds no value, or whose sum is no finite number, takes the
    // assignment.
    enum TNative : uint8_t { ntNone, ntConstant, ntOffset };
    TNative Native = ntNone;
    bool Minus = false;
    double Number = 0;
    // For a native value: the column's place in the record when it holds
    // a plain double (QlnDataFile::PlainDoubleOffset), else -1.
    int DoubleOffset = -1;
    bool DoubleNullFlag = false;
    // The value names a parameter: its compiled codes hold the parameter's
    // value of their compile.
    bool HasParams = false;
    // A value that is one parameter alone: the assignment compiled once
    // around a mark in the value's place (MarkValue), as the code before
    // and after it, for the parameter's type BoundType; each run puts the
    // code of the value of the run there (LiteralCode). Bound: the code
    // was taken, which it is only when the mark comes out of the coder as
    // it went in, at two lengths, and the code of the first value put
    // there equals the assignment compiled with that value.
    bool Bound = false;
    int16_t BoundType = -1;
    std::string Before, After;
    // Code is the bound one, and the value put there a number (not a
    // text): the assignment stores it, also in a number column.
    bool NumberValue = false;
  };
  // The code of the assignment a of Value, Param's value put in place
  // (TAssignment::Bound): false when it cannot be (a is then compiled
  // whole from its text).
  [[nodiscard]] bool BoundAssignment(TAssignment& a, TQlnSqlExpression& Value, QlnSqlExpression::TSqlFactor& Param,
                       std::string& Code);
  // The assignments of Columns and Values for the primary relation, in
  // their order; QlnCode::CannotOpenTable without a primary relation, else 0 (a
  // column that does not take the value fails at its turn).
  [[nodiscard]] int16_t PrepareAssignments(const std::vector<std::string>& Columns,
                             const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                             std::vector<TAssignment>& Assignments);
  // Sets Assignment's native form (see TAssignment) when Value has one for
  // the column of Relation; the literal is computed once, by the
  // expression language.
  void PrepareNative(QlnRelation::TQlnRelation& Relation, const TQlnSqlExpression& Value, TAssignment& Assignment);
  // The native assignment's value for the current record: false when the
  // assignment must compute it (no native form, no value in the column, a
  // sum that is no finite number).
  [[nodiscard]] static bool NativeValue(QlnRelation::TQlnRelation& Relation, const TAssignment& Assignment, double& Value);
  // Runs the assignments on the record buffer in order, each as
  // AssignColumnValues describes; the first failure ends them.
  [[nodiscard]] int16_t RunAssignments(const std::vector<std::string>& Columns,
                         const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                         std::vector<TAssignment>& Assignments);
  // NumberFromText (checking only) of every assignment with TextCheck for
  // the primary relation's current record, nothing stored: 0 or the
  // first failure.
  [[nodiscard]] int16_t CheckAssignments(const std::vector<std::string>& Columns,
                           const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                           std::vector<TAssignment>& Assignments);
  // The value of an expression over the primary relation's current record,
  // compiled into Code when Code is empty: 0 or QlnCode::InvalidQuery (does not
  // compile or compute).
  [[nodiscard]] int16_t Evaluate(const TQlnSqlExpression& Value, std::string& Code, QlnVariant::TQlnVariant& Result) {
    return Evaluate(Value.GetQlnExpression(), Code, Result);
  }
  [[nodiscard]] int16_t Evaluate(const std::u16string& Text, std::string& Code, QlnVariant::TQlnVariant& Result);
  // A text value for a number column (FieldNo of Relation, named Column),
  // and for a 64-bit integer column also a whole number (an integer
  // literal or a parameter's value, TQlnSqlExpression::GetIntegerValue):
  // read by the column's own text conversion, into the record buffer when
  // Store (Stored then true), else only checked; the expression language's
  // assignment would store 0 for any text and take a number beyond 2^53
  // through a double. 0 (also for other columns and
  // values, and the empty text, which the assignment stores as no value),
  // QlnCode::InvalidQuery with last error 44 (Column and the value) for a text
  // that is no number of the column, or Evaluate's error. Code: as
  // Evaluate's.
  [[nodiscard]] int16_t NumberFromText(QlnRelation::TQlnRelation& Relation, uint16_t FieldNo, const std::string& Column,
                         const TQlnSqlExpression& Value, std::string& Code, bool Store, bool& Stored);
  // The text a memo, blob or wide memo gets from Value, none for NULL or
  // an empty value: 0, QlnCode::InvalidQuery (does not compute), QlnCode::CannotWriteRecord
  // with last error 44 (no text: another chain, an object).
  [[nodiscard]] int16_t ChainValue(const TQlnSqlExpression& Value, std::optional<std::u16string>& Text);
  // Parses Text into commands (the statement emptied first, see Forget):
  // SetText's results.
  [[nodiscard]] int16_t Parse(const std::u16string& Text);
  // Empties the statement: no commands, plans or anything made of them,
  // not prepared; the result cursor stays.
  void Forget();
  // Whether the preparation may be kept: a text parsed whole, of SELECT,
  // INSERT, UPDATE and DELETE commands only, all readied by Prepare.
  bool Keepable() const;
  // What the preparation took from the definitions of the tables its
  // commands name (see the top) into Stamp; false when one is not open.
  [[nodiscard]] bool DefinitionStamp(std::string& Stamp) const;
  // The directory Prepare works in for the Directory it is given: empty in
  // a single-file database, else absolute with its delimiter at the end.
  const std::string& WorkDirectory(std::string_view Directory);
  // Takes the session's kept preparation of Text, if any (true).
  [[nodiscard]] bool TakeKept(const std::u16string& Text);
  // A syntax error's row, column and last error: QlnCode::SqlSyntax.
  [[nodiscard]] int16_t SyntaxError(const QlnSqlLexer::ESqlParser& Error);
  // A failure raised inside the engine (the current exception) as the
  // session's last error: an engine exception's error, else 123 with the
  // exception's text. QlnCode::Unspecified.
  int16_t Failed();

  QlnSession::TQlnSession* session_;
  std::string directory_;
  std::vector<std::unique_ptr<TQlnSqlCommand>> commands_;
  // The parameter factors of the commands (ForEachParameterFactor) of each
  // name that SetParamValue met since the text was set and that names a
  // parameter: a further value of the name goes straight to them. Emptied
  // with the commands and when a factor of theirs is freed.
  struct TParamFactors {
    std::u16string Given;  // the name as the first value came with it
    std::string Name;
    std::vector<QlnSqlExpression::TSqlFactor*> Factors;
  };
  std::vector<TParamFactors> paramFactors_;
  // Factors of the commands may hold values that paramFactors_ does not
  // list: ClearParams walks the commands.
  bool valuesUnlisted_ = false;
  std::vector<std::unique_ptr<TQlnQueryExecutionPlan>> plans_;
  // The syntax error of the text SetText was given last, if it had one.
  std::optional<QlnSqlLexer::ESqlParser> textError_;
  int32_t errorRow_ = 0;
  int32_t errorColumn_ = 0;
  bool prepared_ = false;
  // By command: readied (tables opened, prepared, planned) at its turn in
  // Execute rather than by Prepare, since it names a table that a CREATE
  // TABLE before it in the text makes.
  std::vector<bool> deferred_;
  TQlnRltnIdxSet relationSet_ = 0;
  std::unique_ptr<QlnCursor::TQlnCursor> resultCursor_;
  int32_t rowsAffected_ = 0;
  // The compiled shapes of the SELECTs' WHERE conditions, by command
  // (emptied with the commands and whenever the statement is prepared).
  std::map<const TQlnSqlCommand*, TConditionShape> shapes_;
  // The kept result set schemas of the SELECTs, by command (emptied as the
  // shapes are).
  std::map<const TQlnSqlCommand*, TSchemaEntry> schemas_;
  uint64_t schemaSerial_ = 0;  // of the last schema entry made
  // The kept columns of the live SELECTs, by command (emptied as the
  // shapes are).
  std::map<const TQlnSqlCommand*, TLiveColumns> liveColumns_;
  // A result set of a bound key (BindKey) this execution made, its SELECT
  // and its schema entry's serial; nullptr when none.
  const QlnCursor::TQlnCursor* bound_ = nullptr;
  // The cursor whose columns this execution took from a kept column set,
  // and that set's stamp (see LentColumnStamp); nullptr when none.
  const QlnCursor::TQlnCursor* stamped_ = nullptr;
  uint64_t stampedColumns_ = 0;
  uint64_t lentStamp_ = 0;
  const TQlnSqlCommand* boundCommand_ = nullptr;
  uint64_t boundSchema_ = 0;
  // The result set lent last (LendResultCursor) and what it was made for,
  // and the parts a lent result set handed back (TakeBack) for the next
  // execution of its SELECT.
  struct TSpareResult {
    const TQlnSqlCommand* Command = nullptr;  // nullptr: no parts held
    uint64_t Schema = 0;
  };
  const QlnCursor::TQlnCursor* lent_ = nullptr;
  TSpareResult lentShape_;
  TSpareResult spare_;
  QlnResultSet::TQlnResultSet::TParts spareParts_;
  // Forgets the result set lent and the parts handed back.
  void DropSpare();
  // For each SELECT, what its last preparation took from outside its text
  // (PrepareInputs) and, once made, its texts (SelectTexts); emptied as the
  // shapes are, an entry whenever its command is prepared again.
  struct TPreparation {
    std::string Inputs;
    std::optional<TSelectTexts> Texts;
  };
  std::map<const TQlnSqlCommand*, TPreparation> preparations_;
  // For each INSERT of values: its target columns and their assignments,
  // resolved for its table and kept while the table stays in its slot with
  // its record size and columns (emptied as the shapes are). Executed
  // again, it compiles again only what its parameters' values change.
  struct TInsertPreparation {
    TQlnRltnIdx RltnIdx = 0;
    uint32_t Generation = 0;
    uint16_t RecordSize = 0;
    uint16_t ColumnCount = 0;
    std::vector<std::string> Columns;
    std::vector<TAssignment> Assignments;
  };
  std::map<const TQlnSqlCommand*, TInsertPreparation> inserts_;
  // Whether Kept still holds: its table is in its slot with its record size
  // and columns (the slot's table is the one its name found then).
  bool InsertKept(const TInsertPreparation& Kept) const;

  // The text of the commands (set when it parsed whole); whether it did;
  // whether the commands are as parsed, never readied (Prepare parses the
  // text again otherwise: readying changes them).
  std::u16string text_;
  bool parsedWhole_ = false;
  bool fresh_ = true;
  // A finished preparation that Unprepare left or that was taken back,
  // not prepared now, and what it took from the tables' definitions.
  bool kept_ = false;
  std::string stamp_;
  // What the check of a kept preparation found (DefinitionStamp).
  std::string checkedStamp_;
  // The directory WorkDirectory was given last and what it made of it.
  struct TWorkDirectory {
    std::string Given;
    std::string Path;
  };
  TWorkDirectory workDirectory_;
  // The parameter values given since the last ClearParams, for commands
  // parsed again.
  struct TGivenValue {
    std::u16string Name;
    std::u16string Value;  // Size < 0: the text; else the raw bytes
    int32_t Size = -1;
    int16_t DataType = 0;
  };
  std::vector<TGivenValue> given_;
  // The answers of FindTable by name, good while the session's slot
  // generations and the statement's directory are those noted with them.
  mutable std::map<std::string, TQlnRltnIdx, std::less<>> found_;
  mutable QlnSession::TSlotGenerations foundAt_;
  mutable std::string foundDirectory_;
  // The table names of each command (its table list split), made by
  // DefinitionStamp; emptied with the commands and whenever a command is
  // prepared.
  mutable std::map<const TQlnSqlCommand*, std::vector<std::string>> tableNames_;
  // A preparation kept for its session (see the top).
  struct TKept;
  static std::vector<std::unique_ptr<TKept>>& KeptList();
};

}  // namespace QlnStatement
