// The solver: its life, small routines, the helpers of the built-in library
// and the runs (calculating an expression, a definition, a form number).
#include "QlnSolver.h"

#include <algorithm>
#include <cmath>

#include "QlnExpression.h"
#include "QlnSolverInternal.h"
#include "foundation/QlnError.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace Internal;

// Runs token code and holds the reading routines the rest of the solver builds on. The runs Solve,
// Berechne and CalcDef go through CalcExpression, which sets up code, mode and position, calls
// Expression and puts the previous run's state back, so runs can nest. The reading routines share
// Pos, the 1-based next byte, and Error, whose first positive value is kept. The constructor hands
// CalcDef to the variable store, through which stored definitions come back into the solver.
TQlnCoreSolver::TQlnCoreSolver(QlnServices::TQlnServices& Services, QlnExprTables::TQlnExprTables* Tables)
    : Qln02::TQlnSolver(Services.SessionHandle), services_(Services), tables_(Tables) {
  services_.Variables->CalcDef = [this](const std::string& Tokens, uint8_t Test, TQlnRelationVector Relations,
                                        TQlnVariant& V, uint16_t& H) {
    return CalcDef(Tokens, Test, Relations, V, H);
  };
}

TQlnCoreSolver::~TQlnCoreSolver() {
  // The function in the slot holds this solver's address, so it must not outlive the solver.
  if (services_.Variables) services_.Variables->CalcDef = nullptr;
}

// --- Small routines

int16_t TQlnCoreSolver::CombineErrors(int16_t New, int16_t Old) {
  if (New == 0) return Old;
  // Here -1 wins even over a positive error, unlike in Fail: New -1 on Old 44 gives -1, New 45 on
  // Old 44 gives 44.
  if (New == -1) return -1;
  if (Old == 0) return New;
  return Old;
}

void TQlnCoreSolver::TestFC() {
  if (Mode != 3 && Error == 0) Error = -1;
}

void TQlnCoreSolver::FailWith(int16_t E, std::string_view Missed) {
  // Tested before Missed is written, so that the text keeps belonging to the error that survives.
  if (Error > 0 || E == 0) return;
  QlnError::Missed = Missed;
  Fail(E);
}

void TQlnCoreSolver::SetText(TQlnVariant& V, std::string_view Ansi) {
  QlnVariantSetStringValue(V, rtl::AnsiToWide(Ansi));
}

bool TQlnCoreSolver::TextFits(size_t Length) {
  if (Length <= MaxTextLength) return true;
  Fail(QlnErr::IllegalOperand);
  return false;
}

void TQlnCoreSolver::SetTypeMismatch(int16_t Given, int16_t Wanted) {
  FailWith(QlnErr::TypeMismatch, QlnVars::GetTypeName(static_cast<uint16_t>(Given)) + "->" +
                   QlnVars::GetTypeName(static_cast<uint16_t>(Wanted)));
}

uint8_t TQlnCoreSolver::PeekOperator(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  if (Error > 0 || Pos < 1 || Pos > static_cast<int32_t>(Code.size())) return 0;
  const auto b = static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]);
  // Unused parameters are 0; without the test for b == 0 a zero byte in the code would match them
  // and be consumed as an operator.
  if (b == 0 || (b != A && b != B && b != C && b != D)) return 0;
  ++Pos;
  return b;
}

bool TQlnCoreSolver::ReadIf(uint8_t B) {
  // Unlike PeekOperator this ignores a pending error; only the bounds and the byte decide.
  if (Pos < 1 || Pos > static_cast<int32_t>(Code.size())) return false;
  if (static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]) != B) return false;
  ++Pos;
  return true;
}

bool TQlnCoreSolver::Expect(uint8_t B) {
  if (ReadIf(B)) return true;
  const char c = static_cast<char>(B);
  FailWith(QlnErr::ExpressionExpected, std::string_view(&c, 1));
  return false;
}

bool TQlnCoreSolver::Argument(TQlnVariant& V, uint16_t Wanted) {
  Expression(V);
  // Only a positive error stops here. After -1 the type is still checked, so a checking run
  // reports mismatches in code it cannot compute.
  if (Error > 0) return false;
  if (Wanted == 0 || V.DataType == static_cast<int16_t>(Wanted)) return true;
  const bool object = QlnVars::IsClassType(static_cast<uint16_t>(V.DataType));
  if (Wanted == QlnVars::dtObject && object) return true;
  // An object is let through where a REAL is wanted, with V left as the object; the caller must
  // not take DataType 3 for granted.
  if (Wanted == tyReal && object) return true;
  SetTypeMismatch(V.DataType, static_cast<int16_t>(Wanted));
  return false;
}

bool TQlnCoreSolver::OpenArgument(TQlnVariant& V, uint16_t Wanted) {
  return Expect(tkOpen) && Argument(V, Wanted);
}

bool TQlnCoreSolver::NextArgument(TQlnVariant& V, uint16_t Wanted) {
  // The argument is optional: without the separator the answer is false and no error is set, so a
  // caller tells a missing argument from a failed one by Error. SeparatedArgument makes the
  // separator compulsory.
  return ReadIf(tkAnd) && Argument(V, Wanted);
}

bool TQlnCoreSolver::SeparatedArgument(TQlnVariant& V, uint16_t Wanted) {
  return Expect(tkAnd) && Argument(V, Wanted);
}

bool TQlnCoreSolver::ArgumentReadingNull(TQlnVariant& V, uint16_t Wanted, bool& ReadNull) {
  const bool before = nullFlag_;
  // Cleared so that ReadNull reflects this argument alone; the earlier state is merged back below,
  // or the run would forget a null read before it.
  nullFlag_ = false;
  const bool ok = Argument(V, Wanted);
  ReadNull = nullFlag_;
  nullFlag_ = nullFlag_ || before;
  return ok;
}

void TQlnCoreSolver::Close() {
  if (Error <= 0) QlnResult::Discard(Expect(tkClose), Internal::ErrorRecorded);
}

int32_t TQlnCoreSolver::IntegerOf(const TQlnVariant& V) {
  const double d = V.AsDouble();
  if (std::isnan(d)) return 0;
  return QlnMath::RROUND(d);
}

int32_t TQlnCoreSolver::TruncatedOf(const TQlnVariant& V) {
  const double d = V.AsDouble();
  if (std::isnan(d)) return 0;
  // The limits are applied before the cast because converting a double outside the int32_t range
  // is undefined. 3e9 gives 2147483647, -2.7 gives -2.
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(d);
}

// --- Helpers of the built-in library

int16_t TQlnCoreSolver::HaltPrg() {
  Halted = true;
  return 0;
}

void TQlnCoreSolver::Init5Str() {
  for (std::string& s : FiveStr) s.clear();
}

void TQlnCoreSolver::Exit5Str() {
  // Swapping with an empty string drops the buffer; clear, as in Init5Str, may keep the capacity.
  for (std::string& s : FiveStr) std::string().swap(s);
}

uint8_t TQlnCoreSolver::PLookTokenSort() const {
  if (Pos < 1 || Pos > static_cast<int32_t>(Code.size())) return 0;
  return static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]) == tkField ? 1 : 2;
}

bool TQlnCoreSolver::PReadFieldToken(TQlnRltnIdx& RltnIdx, uint16_t& Field) {
  if (PLookTokenSort() != 1) return false;
  // Reads through a copy, so code that ends inside the token leaves Pos and both results
  // untouched.
  int32_t p = Pos + 1;
  uint8_t table = 0;
  uint16_t column = 0;
  if (!ReadByte(Code, p, table) || !ReadWord(Code, p, column)) return false;
  RltnIdx = table;
  Field = column;
  Pos = p;
  return true;
}

bool TQlnCoreSolver::PReadColumnToken(TQlnRltnIdx& RltnIdx, uint16_t& Field) {
  if (PReadFieldToken(RltnIdx, Field)) return true;
  int32_t p = Pos;
  uint8_t k = 0;
  if (!ReadIf(tkPath) || !ReadByte(Code, Pos, k)) {
    Pos = p;
    return false;
  }
  uint8_t table = 0;
  uint16_t column = 0;
  // The count byte k is followed by k + 1 pairs of table and column: k = 2 reads three. Each pair
  // overwrites the one before, which leaves the last step's.
  for (int step = 0; step <= k; ++step) {
    if (!ReadByte(Code, Pos, table) || !ReadWord(Code, Pos, column)) {
      Pos = p;
      return false;
    }
  }
  RltnIdx = table;
  Field = column;
  return true;
}

int16_t TQlnCoreSolver::PLookType() {
  const int32_t saved = Pos;
  TQlnRltnIdx table = 0;
  uint16_t column = 0;
  if (!PReadColumnToken(table, column)) return -1;
  // A look ahead only: the token stays unread for the caller. On failure PReadColumnToken has
  // already put Pos back.
  Pos = saved;
  std::string name;
  QlnExprTables::TColumnInfo info;
  if (tables_ == nullptr || !tables_->GetColumn(table, column, name, info)) return -1;
  return info.Type;
}

std::string TQlnCoreSolver::EnumValueText(TQlnRltnIdx RltnIdx, uint16_t Column, uint16_t Value) {
  return tables_ != nullptr ? tables_->EnumValueText(RltnIdx, Column, Value) : std::string();
}

void TQlnSystemFunctions::PassOn(TQlnSystemFunctions* Next, TQlnCoreSolver& Solver, uint8_t Token, TQlnVariant& V) {
  if (Next != nullptr) {
    Next->Evaluate(Solver, Token, V);
    return;
  }
  if (Solver.Error > 0) return;
  QlnError::Missed = std::string(1, static_cast<char>(Token));
  Solver.Fail(QlnErr::IllegalCharacter);
}

// --- Runs

void TQlnCoreSolver::Report(int16_t E, std::string_view Tokens, int32_t Start, int32_t Reached) {
  // The -1 of a run that is not computable now is no fault and is not recorded.
  if (E <= 0 || services_.Coder == nullptr) return;
  // The coder takes 16-bit positions, so larger ones are held at 65535 instead of wrapping round.
  services_.Coder->SetReconvert(E, std::string(Tokens), static_cast<uint16_t>(std::clamp<int32_t>(Start, 1, 0xFFFF)),
                                static_cast<uint16_t>(std::clamp<int32_t>(Reached, 1, 0xFFFF)), false);
}

int16_t TQlnCoreSolver::CalcExpression(const std::string& Tokens, int32_t& StartPos, uint8_t RunMode,
                                       TQlnRelationVector Relations, TQlnVariant& VarResult, uint16_t& H) {
  // depth_ and quiet_ are deliberately absent from the saved state: they count across nested runs,
  // so an inner run neither resets the nesting limit nor starts storing inside a check.
  const uint8_t savedMode = Mode;
  const int32_t savedPos = Pos;
  const int16_t savedError = Error;
  const std::string_view savedCode = Code;
  const TQlnRelationVector savedRelations = relations_;
  const uint16_t savedH = h_;
  const bool savedNull = nullFlag_;
  Mode = RunMode;
  // Code is only a view, so Tokens must stay alive and unchanged until the run ends.
  Code = Tokens;
  Pos = StartPos;
  Error = 0;
  relations_ = Relations;
  h_ = 0;
  nullFlag_ = false;
  Expression(VarResult);
  const int16_t error = Error;
  // Must come before StartPos is overwritten, since the report needs both where the run began and
  // where it stopped.
  if (error > 0) Report(error, Tokens, StartPos, Pos);
  StartPos = Pos;
  H = h_;
  LastRunNull = nullFlag_;
  Mode = savedMode;
  Pos = savedPos;
  Error = savedError;
  Code = savedCode;
  relations_ = savedRelations;
  h_ = savedH;
  nullFlag_ = savedNull;
  return error;
}

int16_t TQlnCoreSolver::Solve(const std::string& Tokens, uint16_t& ResultType) {
  int32_t pos = 1;
  uint16_t h = 0;
  const auto size = static_cast<int32_t>(Tokens.size());
  int16_t e = CalcExpression(Tokens, pos, 3, kNoRelations, Result, h);
  while (e <= 0 && pos <= size) {
    if (static_cast<uint8_t>(Tokens[static_cast<size_t>(pos - 1)]) != tkSemicolon) {
      QlnError::Missed = ";";
      // Error already holds the outer run's value again, so this error is returned and reported
      // directly instead of through Fail.
      e = 56;
      Report(e, Tokens, 1, pos);
      break;
    }
    // A closing semicolon is allowed: for a statement in bytes 1 to 4 and ";" at 5, pos becomes 6
    // and Result keeps that statement's value.
    if (++pos > size) break;
    e = CalcExpression(Tokens, pos, 3, kNoRelations, Result, h);
  }
  ResultType = static_cast<uint16_t>(Result.DataType);
  return e;
}

int16_t TQlnCoreSolver::Berechne(const std::string& Tokens, int32_t& StartPos, uint8_t RunMode,
                                 QlnVariant::TOldValueBuffer& Res, uint16_t& Typ) {
  TQlnVariant v;
  uint16_t h = 0;
  const int16_t e = CalcExpression(Tokens, StartPos, RunMode, kNoRelations, v, h);
  // The conversion is made whatever e is, so the caller has to look at the returned error before
  // using Res.
  QlnVariant::QlnVariantGetOldQlnVariant(v, Typ, Res, 255);
  return e;
}

int16_t TQlnCoreSolver::CalcDef(const std::string& Tokens, uint8_t ATest, TQlnRelationVector Relations,
                                TQlnVariant& VarResult, uint16_t& H) {
  // With the constants 1000 and 50, depth 950 is still accepted and 951 refused. A refusal leaves
  // VarResult and H unset and is not reported here.
  if (depth_ + DefinitionReserve > MaxDepth) return 99;
  TDepth depth(*this);
  // A definition's code may come from anywhere (a table, a stored
  // expression): reading it never acts.
  ActionScope noActions(*this, false);
  int32_t pos = 1;
  return CalcExpression(Tokens, pos, ATest, Relations, VarResult, H);
}

uint16_t TQlnCoreSolver::FormNr(int32_t& StartPos, const std::string& Tokens) {
  const auto size = static_cast<int32_t>(Tokens.size());
  // Needs the colon and at least one byte after it; StartPos moves only when a number was read.
  if (StartPos < 1 || StartPos + 1 > size || static_cast<uint8_t>(Tokens[static_cast<size_t>(StartPos - 1)]) != tkColon)
    return 0;
  // StartPos is 1-based and the string index 0-based, so this index is the byte after the colon.
  const auto next = static_cast<uint8_t>(Tokens[static_cast<size_t>(StartPos)]);
  int16_t e = 0;
  if (next == tkByte || next == tkWord) {
    int32_t p = StartPos + 1;
    const uint16_t n = QlnParse::ExtractWord(Tokens, p, e);
    // An unmoved p means that no number was read, even if e is 0.
    if (e != 0 || p == StartPos + 1) return 0;
    StartPos = p;
    // One is added so that 0 can mean "no form number": a coded 0 is answered as 1.
    return static_cast<uint16_t>(n + 1);
  }
  if (next == tkVar) {
    int32_t p = StartPos + 1;
    const uint16_t n = QlnExpression::GetVarWord(Tokens, p, e, *services_.Variables);
    if (e != 0) return 0;
    StartPos = p;
    return static_cast<uint16_t>(n + 1);
  }
  return 0;
}

}  // namespace QlnSolver
