// The solver: evaluates token code (QlnToken) to values over variables,
// columns and linked records.
//
// One TQlnCoreSolver exists per session, owned by its services object. It
// reads token code by recursive descent directly over the bytes, with a
// 1-based read position: Expression (+ and -), Term (*, /, Div, Mod) and
// Factor (one operand, introduced by one token). Nothing is parsed into a
// tree and nothing is kept between runs.
//
// Values are QlnVariant::TQlnVariant records: REAL (3) for numbers, dates,
// times and truth values, WIDESTRING (18) for every text, NULL (-1), memo
// (7), blob (11), wide memo (19) and objects (32, 1000 and up).
//
// Modes: 3 evaluates; 0 checks (types and errors) and 2 pre-filters a join.
// Outside mode 3, a construct whose value depends on tables, variables or
// chance makes the run "not computable now" (error -1, TestFC), arithmetic
// faults are not reported, and nothing is stored: checking runs never
// change variables, array elements or columns (an assignment asks the
// variable store in its test mode whether the value fits). A checking run
// reads all the code an evaluating run could read: every alternative of
// Choice, the argument of a set function (as a condition, in every mode).
// Malformed code is an error in every mode: a Choice table or an NLoop
// block that does not fit the code, a part of either that ends elsewhere
// (56 ","), a missing closing 0 (41, another byte 45).
//
// Action switch. AllowActions lets constructs with effects outside the
// solver act (column assignments, Print, job bodies, the built-ins that
// change files, tables or the host); they act only while it is set and the
// run is in mode 3, and otherwise check their arguments and answer their
// neutral value. It is cleared at creation and set only around the engine
// interface's solve and macro calls and SQL INSERT and UPDATE; never while
// anything from a stored file or a search is evaluated (calculated
// columns, index expressions, stored definitions, filters, conditions,
// checking runs); definitions (CalcDef) and search conditions (X_Passt)
// are always evaluated without it. ActionScope sets it for a scope.
//
// Errors never raise: the first positive error of a run survives and ends
// the run (CombineErrors, Fail), also after a part that was not computable
// now; the error is recorded with its source position
// through the session's coder (SetReconvert). Numbers: 41 expression not
// complete, 14 a link path step that names no column or steps over a
// column that is no link, 42 operator not allowed for operand, 43 real overflow (mode 3),
// 44 type mismatch (QlnError::Missed "given->wanted"), 45 invalid token
// (Missed: the byte), 49 a text longer than MaxTextLength, 56 something expected (Missed: the character), 58 no
// such table, 60 expression too complex (nesting deeper than MaxDepth), 81
// array index out of range, 89 variable expected, 99 definitions nested
// too deep, 125 assignment to a constant, 126 member after a non-object.
//
// Depth. Token code is outside input: every nesting (parentheses, signs,
// definitions that read definitions, jobs calling jobs, nested runs) counts
// against one limit per solver, MaxDepth levels, so no input reaches a
// stack overflow. CalcDef refuses a definition with error 99 when fewer
// than DefinitionReserve levels remain.
//
// What the solver hands on: built-in functions of the catalogue groups go
// to the system functions (TQlnSystemFunctions, installed by the built-in
// library; while none is installed such a token is error 45); external
// and registered functions and object members are called through
// ExecuteSystemFunction (QlnExtCalls, the registered classes of Qln02);
// the bodies of jobs go to the
// procedure runner (unset: a body that does nothing); columns, link paths
// and set functions go to the session's tables (QlnExprTables; without
// them error 58).
//
// Thread rules: the engine's (QlnServices.h): one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "QlnExprTables.h"
#include "expressions/Qln02.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnVariant.h"

namespace QlnVars {
class TQlnDefVariable;
}

namespace QlnSolver {

using QlnServices::TQlnRelationVector;
using TAggregateState = QlnServices::TQlnSolverBase::TAggregateState;

// Adds the number X of one row to State, the state of an aggregate whose
// operation token is Op, as CheckSummen adds a value that counts.
void AddAggregateValue(uint8_t Op, double X, TAggregateState& State);
using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;
using QlnVariant::TQlnVariant;

class TQlnCoreSolver;

// The value types of the results that the solver and its built-in
// libraries make and ask for.
inline constexpr int16_t tyReal = 3;
inline constexpr int16_t tyString = 18;
// A search condition's order operator (0x80 <, 0x81 <=, 0x82 =, 0x83 <>,
// 0x84 >=, 0x85 >) on the sign C of the comparison of its operands.
bool DecideOrder(uint8_t Op, int32_t C);

// The built-in library's entry: evaluates the token Token that the solver
// has just read (a group byte 0xC8..0xD1, whose code byte follows at Pos)
// into V, reading its arguments with the solver's reading routines.
class TQlnSystemFunctions {
 public:
  virtual ~TQlnSystemFunctions() = default;
  virtual void Evaluate(TQlnCoreSolver& Solver, uint8_t Token, TQlnVariant& V) = 0;
  // A library's way with a token it does not handle: Next evaluates it;
  // without Next it is error 45 (the byte as text).
  static void PassOn(TQlnSystemFunctions* Next, TQlnCoreSolver& Solver, uint8_t Token, TQlnVariant& V);
};

// Runs the body of job JobNo, its parameters in place: 0 or an engine
// error number, the job's value in Result.
using TQlnProcedureRunner = std::function<int16_t(TQlnCoreSolver& Solver, uint16_t JobNo, TQlnVariant& Result)>;

class TQlnCoreSolver : public Qln02::TQlnSolver {
 public:
  // Services: the session's, which must outlive the solver; the solver
  // fills its variable store's CalcDef slot (and empties it again when it
  // is destroyed). Tables: the session's tables, nullptr for none; not
  // owned.
  TQlnCoreSolver(QlnServices::TQlnServices& Services, QlnExprTables::TQlnExprTables* Tables);
  ~TQlnCoreSolver() override;

  static constexpr int MaxDepth = 1000;
  static constexpr int DefinitionReserve = 50;
  // The longest text a run makes, in UTF-16 code units: an operation whose
  // result would be longer (joining with +, the built-ins that build
  // texts) is error 49 before anything is allocated.
  static constexpr size_t MaxTextLength = 16 * 1024 * 1024;

  bool AllowActions = false;
  TQlnVariant Result;  // the value of the last Solve
  bool Halted = false;
  bool NoDirtyCheck = false;
  bool SkipVariableAggregates = false;
  uint8_t Priority = 0;
  // Whether a nullable column read during the last run held no value.
  bool LastRunNull = false;
  // The five string slots: the texts a built-in hands on together (the
  // memo-to-HTML call), filled between Init5Str and Exit5Str.
  std::array<std::string, 5> FiveStr;

  TQlnSystemFunctions* SystemFunctions = nullptr;  // not owned
  TQlnProcedureRunner ProcedureRunner;
  // The dot-command handler that the built-in SetPara calls with (0, 0, 0,
  // text); unset, nothing is called.
  std::function<void(int16_t, int16_t, int16_t, const std::string&)> DotCommand;
  // The session's note (the built-in Note).
  std::string Note;

  // --- The operations of the services interface

  uint16_t GetPriority() override { return Priority; }
  void CheckSummen(TQlnRltnIdxSet RltnSet) override;
  void ClearSummen(uint16_t Level, TQlnRltnIdxSet RltnSet, bool OnlyZ) override;
  std::vector<uint16_t> Aggregates(TQlnRltnIdxSet RltnSet) override;
  void AddAggregates(const std::vector<uint16_t>& Names, TAggregateState* States) override;
  void SetAggregates(const std::vector<uint16_t>& Names, const TAggregateState* States) override;
  // Evaluates the statements of Tokens (separated by ";") in mode 3; the
  // value of the last one in Result. An operand where a statement should
  // end is error 56 ("; expected").
  [[nodiscard]] int16_t Solve(const std::string& Tokens, uint16_t& ResultType) override;
  [[nodiscard]] int16_t Berechne(const std::string& Tokens, int32_t& Pos, uint8_t Mode, QlnVariant::TOldValueBuffer& Res,
                   uint16_t& Typ) override;
  [[nodiscard]] int16_t CalcExpression(const std::string& Tokens, int32_t& Pos, uint8_t Mode, TQlnRelationVector Relations,
                         TQlnVariant& VarResult, uint16_t& H) override;
  [[nodiscard]] int16_t CalcDef(const std::string& Tokens, uint8_t ATest, TQlnRelationVector Relations, TQlnVariant& VarResult,
                  uint16_t& H) override;
  void ClearPriority() override { Priority = 0; }
  // A search condition: comparisons joined by and (0x2C), or (0x5C), not
  // (0x7E) and parentheses, in three-valued logic (satisfied, not
  // satisfied, undecided). Mode 3: satisfied; mode 2: not definitely
  // unsatisfied; mode 0: undecided.
  [[nodiscard]] bool X_Passt(const std::string& Tokens, uint8_t Mode, TQlnRelationVector Relations, int16_t& Error,
               uint16_t& H) override;
  [[nodiscard]] int16_t TestSelektion(const std::string& Tokens, uint16_t Mode) override;
  uint16_t FormNr(int32_t& Pos, const std::string& Code) override;

  // --- The run, for the built-in library

  int16_t Error = 0;
  uint8_t Mode = 3;
  std::string_view Code;  // the token code of the current run
  int32_t Pos = 1;

  void Expression(TQlnVariant& V);
  void Term(TQlnVariant& V);
  void Factor(TQlnVariant& V);

  bool PositiveError() const { return Error > 0; }
  // The byte at Pos when it is one of the given ones (and no positive error
  // is pending): consumed and answered; else 0.
  uint8_t PeekOperator(uint8_t A, uint8_t B = 0, uint8_t C = 0, uint8_t D = 0);
  bool ReadIf(uint8_t B);
  // ReadIf; when the byte is not there, error 56 with the byte as text.
  [[nodiscard]] bool Expect(uint8_t B);
  // One Expression into V of type Wanted (0 any, 3 REAL, 18 WIDESTRING,
  // 32 any object): false, error 44, when it does not fit.
  [[nodiscard]] bool Argument(TQlnVariant& V, uint16_t Wanted);
  [[nodiscard]] bool OpenArgument(TQlnVariant& V, uint16_t Wanted);
  [[nodiscard]] bool NextArgument(TQlnVariant& V, uint16_t Wanted);
  [[nodiscard]] bool SeparatedArgument(TQlnVariant& V, uint16_t Wanted);
  // Argument that also tells whether the value read a nullable column that
  // held no value (the run's null-column flag keeps it as well).
  [[nodiscard]] bool ArgumentReadingNull(TQlnVariant& V, uint16_t Wanted, bool& ReadNull);
  void Close();
  // The REAL of V rounded (ties to even) / truncated, held to
  // -2147483647..2147483647.
  static int32_t IntegerOf(const TQlnVariant& V);
  static int32_t TruncatedOf(const TQlnVariant& V);
  // The first error of a chain survives; -1 replaces any earlier one.
  static int16_t CombineErrors(int16_t New, int16_t Old);
  // Records error E of the run: a positive E unless a positive error is
  // pending (the first one survives, and it takes the place of a -1 that an
  // earlier part left: a fault is never hidden behind "not computable
  // now"); -1 only when no error is pending.
  void Fail(int16_t E) {
    if (E != 0 && Error <= 0 && (E > 0 || Error == 0)) Error = E;
  }
  // Fail(E) with Missed as the message's %s; nothing when E is 0 or a
  // positive error is pending (the first one survives).
  void FailWith(int16_t E, std::string_view Missed = {});
  // V := the Windows-1252 text Ansi (as the solver's wide text).
  static void SetText(TQlnVariant& V, std::string_view Ansi);
  // Whether a text of Length code units may be made (MaxTextLength);
  // otherwise error 49.
  [[nodiscard]] bool TextFits(size_t Length);
  // Outside mode 3, with no error: error -1 (not computable now).
  void TestFC();
  // Whether constructs with effects outside the solver act now.
  bool Actions() const { return AllowActions && Mode == 3 && quiet_ == 0; }
  // Whether assignments store now (mode 3, outside a checking run).
  bool Stores() const { return Mode == 3 && quiet_ == 0; }
  void RaiseH(uint16_t Position) {
    if (Position > h_) h_ = Position;
  }
  QlnServices::TQlnServices& Services() { return services_; }
  // The relation vector of the current run.
  TQlnRelationVector Relations() const { return relations_; }

  // --- Helpers of the built-in library

  // Ends the program: Halted is set. 0.
  int16_t HaltPrg();
  // Init5Str empties the five string slots; Exit5Str gives their memory
  // back.
  void Init5Str();
  void Exit5Str();
  // 0 when Pos is beyond the code, 1 at a column token (0xB9), 2 otherwise.
  uint8_t PLookTokenSort() const;
  // The column type code of the column token or link path (0xFE: its last
  // column) at Pos; -1 when the code holds no whole one there or the column
  // names nothing.
  [[nodiscard]] int16_t PLookType();
  // The relation index and column of the column token at Pos, Pos moved
  // behind it; false, nothing moved, when the code holds none there.
  [[nodiscard]] bool PReadFieldToken(TQlnRltnIdx& RltnIdx, uint16_t& Field);
  // As PReadFieldToken, and for a link path the table and column of its
  // last step (the column whose value the path reads).
  [[nodiscard]] bool PReadColumnToken(TQlnRltnIdx& RltnIdx, uint16_t& Field);
  // The text of value Value of an enumeration column
  // (QlnExprTables::EnumValueText); empty without tables.
  std::string EnumValueText(TQlnRltnIdx RltnIdx, uint16_t Column, uint16_t Value);

 public:
  // --- Set functions

  // The set function Op (Sel, Link, Exists, LinkCount, LinkSum) over the
  // records linked to the current ones, RltnSet the tables Cond reads (the
  // primary table taken out). Cond is checked as a condition first; outside
  // mode 3 the run is not computable now (0). Link without linked tables
  // is CompleteFileOp. The session walks the record combinations (the
  // tables' TQlnExprTables::SetFunction) with the automatic index choice's
  // switch off. Errors go into the run's Error. Sel, Exists, Link: 1 for a
  // hit, else 0; LinkCount the hits; LinkSum the sum of Cond's values.
  double DoADL(uint8_t Op, TQlnRltnIdxSet RltnSet, const std::string& Cond, TQlnRelationVector Relations);
  // Link over the primary table alone: every record of the range that the
  // automatic index choice gives Cond is read and tested; Res 1.0 when one
  // satisfies it (the aggregates of the primary table then count it), else
  // 0. 0, 58 without a primary table, 103 without read access, or the
  // error of the record read last; the table's position, index and range
  // are as before.
  [[nodiscard]] int16_t CompleteFileOp(const std::string& Cond, double& Res);

 public:
  // --- Finding records by key

  // The record of table RltnHdl (a handle of this solver's session) whose
  // key in index IndexName (any case; "" the current index, which must then
  // be the access order) is the first at or after Key, a text of part
  // values separated by ",": its record number; 0 when no key lies there or
  // the table is empty, and with Exact <> 0 when the key found is not Key.
  // A table that is not open, an unknown index or one that does not open
  // is error 36 ("Invalid access") with 0; a failed search is its error
  // number with 0.
  [[nodiscard]] int32_t SetFindRec(int16_t RltnHdl, const std::string& Key, const std::string& IndexName, int16_t Exact);

 public:
  // --- System functions

  // The kinds of call ExecuteSystemFunction makes: a function of an
  // external library, a function of a registered function library, and
  // the members of an object: a property read, a property write (Obj.P :=
  // value, a call of the member with that one argument) and a method.
  static constexpr uint8_t skExternal = 0xE7;
  static constexpr uint8_t skRegistered = 0xE8;
  static constexpr uint8_t skPropertyRead = 0xE9;
  static constexpr uint8_t skPropertyWrite = 0xEA;
  static constexpr uint8_t skMethod = 0xEB;

  // Calls the function or member whose 16-bit number is at Pos (read
  // there), Kind telling which, and leaves its value in V; for the member
  // kinds V holds the object on entry. The callee's signature (its
  // attributes; for properties made from the property's data type: R for
  // 3, S for texts 1 and 18, O otherwise) says what is read: each argument
  // after "(" and "," (a property write after ":="), then ")"; a callee
  // without parameters takes no parentheses. The arguments go onto the
  // user stack (result slot, object handle, the parameters; a by-reference
  // parameter must be a plain variable and pushes its number first; an I
  // parameter's number is rounded half away from zero) and the callee sees
  // them through the stack's entries.
  // The callee runs only when Actions() holds; otherwise the run is not
  // computable now outside mode 3 and the value is the empty result (0, "",
  // object 0). By-reference arguments are written back into their
  // variables only after a call that ran and succeeded. The stack is left
  // as it was found, whatever happens.
  // Errors: 41 code ends early, 44 an argument of the wrong type or a
  // parameter letter that cannot be passed, 56 a missing "(", ",", ")",
  // ":=" or variable, 60 the user stack is full, 118 the external function
  // raised an exception, 119 it cannot be found (both with its name as
  // text), 133 a member of no object, 136 a number that names no function
  // or member, and what a registered function or member answers (with the
  // object's last error text).
  void ExecuteSystemFunction(uint8_t Kind, TQlnVariant& V);
  // Calls external function K with the call frame Entries
  // (QlnExtCalls::ExternalCalls): 0, -1 when the called code raised an
  // exception, -2 when the function has no address or names none.
  [[nodiscard]] int16_t ExecuteExtCall(uint16_t K, const Qln02::TUserStackEntries& Entries);
  // The attributes of external function K: false when it names none.
  [[nodiscard]] bool GetExtCallAttributes(uint16_t K, Qln02::TMemberAttributes& Attributes);

 private:
  // Reads parameter (PassMode, Type) of a system function's call and pushes it.
  [[nodiscard]] bool PushSystemArgument(char PassMode, char Type);
  // A memo column given for a by-value text parameter: its whole text, as
  // a text entry (not cut to a short string). False, the error set, when
  // the memo cannot be read.
  [[nodiscard]] bool PushMemoArgument();
  // Pops parameter (PassMode, Type); a by-reference one is written back into
  // its variable when WriteBack is set.
  void PopSystemArgument(char PassMode, char Type, bool WriteBack);

 private:
  struct TDepth;
  void Variable(uint8_t Token, TQlnVariant& V);
  void ArrayElement(TQlnVariant& V);
  void Column(TQlnVariant& V);
  // The value of token code that is one column of an open table and
  // nothing else, read as CalcExpression in mode 3 reads it (LastRunNull
  // set likewise): false, with nothing done, for any other code and for a
  // read that fails (CalcExpression reports it).
  [[nodiscard]] bool ColumnValue(std::string_view Tokens, TQlnVariant& V);
  // The aggregate variable n when CheckSummen(RltnSet) adds to it, else
  // nullptr.
  QlnVars::TQlnDefVariable* AggregateOf(uint16_t n, TQlnRltnIdxSet RltnSet);
  // Adds the current records to State as CheckSummen adds them to the
  // aggregate whose code is Code; false (State as it was) for a value that
  // does not count: no REAL (but for Count and ZCount), or a null one while
  // SkipNullAggregateValues is set.
  [[nodiscard]] bool AddAggregate(const std::string& Code, TAggregateState& State);
  void LinkPath(TQlnVariant& V);
  void Choice(TQlnVariant& V);
  void ChoicePrepass(TQlnVariant& V);
  void NLoop(TQlnVariant& V);
  void SetFunction(uint8_t Token, TQlnVariant& V);
  void JobCall(TQlnVariant& V);
  void ExecMacro(TQlnVariant& V);
  void ShortBlockText(uint8_t Token, TQlnVariant& V);
  // The zero byte that closes Choice and NLoop, read: 41 when the code ends
  // before it, 45 (the byte) for another byte.
  [[nodiscard]] bool ClosingZero();
  // What Expression read of a part of a construct ends at End: 56 ","
  // when another token follows first (or the part runs over End).
  [[nodiscard]] bool PartEndsAt(int32_t End);
  void SetTypeMismatch(int16_t Given, int16_t Wanted);
  void Report(int16_t E, std::string_view Tokens, int32_t Start, int32_t Reached);

  // Search conditions.
  struct TCondition;

  QlnServices::TQlnServices& services_;
  QlnExprTables::TQlnExprTables* tables_;
  TQlnRelationVector relations_;
  uint16_t h_ = 0;
  bool nullFlag_ = false;
  int depth_ = 0;
  int quiet_ = 0;  // checking a body without effects
};

// Sets the solver's AllowActions for the life of the object and restores
// the previous value at its end.
class ActionScope {
 public:
  ActionScope(TQlnCoreSolver& Solver, bool Allow) : solver_(Solver), saved_(Solver.AllowActions) {
    solver_.AllowActions = Allow;
  }
  ~ActionScope() { solver_.AllowActions = saved_; }
  ActionScope(const ActionScope&) = delete;
  ActionScope& operator=(const ActionScope&) = delete;

 private:
  TQlnCoreSolver& solver_;
  bool saved_;
};

}  // namespace QlnSolver
