// The solver: control forms (choices, loops, set functions, jobs, macros).
#include "QlnSolver.h"

#include <vector>

#include "QlnExpression.h"
#include "QlnSolverInternal.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace Internal;

// --- Control forms

bool TQlnCoreSolver::ClosingZero() {
  // Pos is 1-based, so Pos == size() still names a byte: with the 0 as the last of 9 bytes, Pos
  // goes from 9 to 10.
  if (Pos < 1 || Pos > static_cast<int32_t>(Code.size())) {
    Fail(QlnErr::IncompleteExpression);
    return false;
  }
  const char c = Code[static_cast<size_t>(Pos - 1)];
  if (c != 0) {
    FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    return false;
  }
  ++Pos;
  return true;
}

// Catches a part that stopped short of its given end or ran past it. An error already recorded is
// kept, not replaced by a second one.
bool TQlnCoreSolver::PartEndsAt(int32_t End) {
  if (Error > 0) return false;
  if (Pos == End) return true;
  FailWith(QlnErr::ExpressionExpected, ",");
  return false;
}

// The table in front holds one 1-based offset per alternative, counted from the byte behind the
// table, and a last one for the closing 0. With base 10 and a first entry of 5, the first
// alternative starts at 14 and its comma stands at 13.
void TQlnCoreSolver::Choice(TQlnVariant& V) {
  std::u16string table;
  if (!ReadString(Code, Pos, table) || table.size() < 2) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  // The table is outside input like the rest of the code: each alternative
  // must start behind a comma inside the code, the last end at the closing
  // 0, and each part must end where the next begins.
  const int32_t base = Pos;
  const auto size = static_cast<int32_t>(Code.size());
  const auto n = static_cast<int32_t>(table.size());
  const auto at = [&](int32_t i) { return base + static_cast<int32_t>(table[static_cast<size_t>(i)]) - 1; };
  for (int32_t i = 0; i < n; ++i) {
    const int32_t start = at(i);
    const int32_t previous = i == 0 ? base : at(i - 1);
    // Must come before the comma test, which reads the byte in front of start. The offsets must
    // also rise far enough to leave each part at least one byte besides its comma.
    if (start > size) {
      Fail(QlnErr::IncompleteExpression);
      return;
    }
    if (start <= previous + (i == n - 1 ? 0 : 1) || (i < n - 1 && Code[static_cast<size_t>(start - 2)] != ',')) {
      FailWith(QlnErr::ExpressionExpected, ",");
      return;
    }
  }
  const int32_t zero = at(n - 1);
  // The end of alternative i (0-based): the comma before the next one, or
  // the closing 0.
  const auto end = [&](int32_t i) { return i < n - 2 ? at(i + 1) - 1 : zero; };
  TQlnVariant selector;
  if (!Argument(selector, tyReal) || !PartEndsAt(at(0) - 1)) return;
  // With n == 4 there are three alternatives: a selector of 2 gives k = 2, while 0, -1 or 7 give k
  // = 3.
  int32_t k = IntegerOf(selector);
  if (k < 1 || k >= n) k = n - 1;  // the last alternative is the default
  // Mode 3 jumps straight to the selected part, so the alternatives passed over have no effects.
  if (Mode == 3) {
    Pos = at(k - 1);
    Expression(V);
    if (!PartEndsAt(end(k - 1))) return;
  } else {
    // Checking: every alternative, the value of the selected one.
    TQlnVariant other;
    for (int32_t i = 0; i < n - 1; ++i) {
      Pos = at(i);
      Expression(i == k - 1 ? V : other);
      if (!PartEndsAt(end(i))) return;
    }
  }
  Pos = zero;
  QlnResult::Discard(ClosingZero(), Internal::ErrorRecorded);
}

// Builds the offsets in the form Choice reads, noting Pos whenever a separator has been consumed.
// With base 10, a selector up to 12 and the separator at 13, the entry is 14 - 10 + 1 = 5.
void TQlnCoreSolver::ChoicePrepass(TQlnVariant& V) {
  const int32_t base = Pos;
  std::u16string table;
  TQlnVariant item;
  if (Argument(item, tyReal)) {
    while (Error <= 0 && ReadIf(tkAnd)) {
      table += static_cast<char16_t>(Pos - base + 1);
      if (!Argument(item, 0)) break;
    }
  }
  table += static_cast<char16_t>(Pos - base + 1);
  QlnVariantSetStringValue(V, table);
  TestFC();
}

void TQlnCoreSolver::NLoop(TQlnVariant& V) {
  if (!Expect(tkNLoopBlock)) return;
  std::string_view block;
  if (!ReadShortBlock(Code, Pos, block) || !ClosingZero()) {
    if (Error <= 0) Fail(QlnErr::IncompleteExpression);
    return;
  }
  const int32_t after = Pos;
  const std::string_view savedCode = Code;
  Code = block;
  Pos = 1;
  const auto bodyEnd = static_cast<int32_t>(block.size()) + 1;
  uint16_t number = 0;
  TQlnVariant count;
  TQlnVariant item;
  int32_t n = 0;
  // From here until Code and Pos are restored no path may return early, or the caller would go on
  // reading inside the block; hence the else chain.
  if (!ReadIf(tkVar)) {
    Fail(QlnErr::VariableExpected);
  } else if (!ReadWord(Code, Pos, number)) {
    Fail(QlnErr::IncompleteExpression);
  } else if (SeparatedArgument(count, tyReal)) {
    n = IntegerOf(count);
    const int32_t body = Pos;
    QlnVars::TQlnVariables& vars = *services_.Variables;
    // The body is the rest of the block, expressions after commas.
    if (Actions() && n >= 0) {
      // The count is inclusive: n == 2 runs the body for 0, 1 and 2. The 64-bit counter can pass n
      // even when n is the largest int32_t.
      for (int64_t i = 0; i <= n && Error <= 0; ++i) {
        vars.VarSetValue(number, QlnVars::dtReal, static_cast<double>(i), 0);
        Pos = body;
        while (Error <= 0 && ReadIf(tkAnd)) QlnResult::Discard(Argument(item, 0), Internal::ErrorRecorded);
        if (!PartEndsAt(bodyEnd)) break;
      }
    } else {
      ++quiet_;  // the body is checked once, without effect
      while (Error <= 0 && ReadIf(tkAnd)) QlnResult::Discard(Argument(item, 0), Internal::ErrorRecorded);
      QlnResult::Discard(PartEndsAt(bodyEnd), Internal::ErrorRecorded);
      --quiet_;
    }
  }
  Code = savedCode;
  Pos = after;
  // The value is the count, not the number of passes, and 0 when the count could not be read.
  QlnVariantSetDoubleValue(V, n);
}

void TQlnCoreSolver::SetFunction(uint8_t Token, TQlnVariant& V) {
  uint64_t set = 0;
  std::string_view block;
  if (!ReadRelationSet(Code, Pos, set) || !ReadShortBlock(Code, Pos, block)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  ReadIf(tkSuffixS);  // the S option: read with its set function, no further effect
  RaiseH(1);
  QlnVariantSetDoubleValue(V, DoADL(Token, set, std::string(block), relations_));
}

// Binds the arguments, runs the body through ProcedureRunner and clears the job's variables again.
// FrameBase stays the caller's while the arguments are read, and is newBase only for the body and
// the cleanup.
void TQlnCoreSolver::JobCall(TQlnVariant& V) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t jobNo = 0;
  if (!ReadWord(Code, Pos, jobNo)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  if (jobNo == 0) return;  // Default
  QlnVars::TJobRec* job = vars.GetJob(jobNo);
  if (job == nullptr) {
    FailWith(QlnErr::UnknownIdentifier, "");
    return;
  }
  const uint16_t savedBase = vars.FrameBase;
  const uint16_t newBase = vars.GetMaxVarNo();
  int16_t r = 0;
  try {
    r = vars.InitVars(job->First.get(), true);
  } catch (const std::exception&) {
    r = 99;
  }
  if (r != 0) {
    vars.FrameBase = newBase;
    vars.ClearVars();
    vars.FrameBase = savedBase;
    Fail(r);
    return;
  }
  // By-reference scalars: their values before the call, put back when the
  // call does not run or fails.
  struct TSaved {
    uint16_t VarNo;
    TQlnVariant Value;
  };
  std::vector<TSaved> saved;
  TQlnVariant arg;
  QlnVars::TParamRec* param = job->First.get();
  for (uint16_t i = 0; i < job->ParamCount && param != nullptr && Error <= 0; ++i, param = param->Next.get()) {
    // Every parameter needs its argument: a call with fewer than ParamCount fails here on the
    // missing separator.
    if (!Expect(i == 0 ? tkOpen : tkAnd)) break;
    const uint16_t target = param->Chain.empty() ? 0 : param->Chain.back();
    if (param->ByRef != 0) {
      const uint8_t want = param->IsArray != 0 ? tkArray : tkVar;
      uint16_t number = 0;
      uint8_t dims = 0;
      if (!ReadIf(want)) {
        Fail(param->IsArray != 0 ? 44 : 89);
        break;
      }
      if (!ReadWord(Code, Pos, number) || (want == tkArray && !ReadByte(Code, Pos, dims))) {
        Fail(QlnErr::IncompleteExpression);
        break;
      }
      const uint16_t source = vars.NormVarNr(number);
      if (!vars.SetVarReference(target, source)) {
        Fail(param->IsArray != 0 ? 44 : 89);
        break;
      }
      // Only scalars are remembered; what a failed body wrote into a by-reference array stays.
      if (param->IsArray == 0) {
        TSaved s{source, {}};
        uint16_t level = 0;
        ++quiet_;
        vars.GetVarAsVariant(source, 0, {}, level, s.Value);
        --quiet_;
        saved.push_back(std::move(s));
      }
    } else {
      const uint16_t wanted = param->DataType == tyReal || param->DataType == tyString ? param->DataType : 0;
      if (!Argument(arg, wanted)) break;
      const int16_t e = vars.VarSetValueAsVariant(target, arg, 0);
      if (e != 0) Fail(e);
    }
  }
  if (job->ParamCount > 0 && Error <= 0) QlnResult::Discard(Expect(tkClose), Internal::ErrorRecorded);
  vars.FrameBase = newBase;
  bool failed = false;  // the body ran and failed
  QlnVariantClear(V);
  if (Error <= 0 && Actions()) {
    // Shares its counter with Factor, so nested job calls and nested operands in this solver draw
    // on one limit.
    TDepth depth(*this);
    int16_t e = 0;
    if (!depth.Ok) e = 60;
    else if (ProcedureRunner) e = ProcedureRunner(*this, jobNo, V);
    if (e != 0) Fail(e);
    failed = e != 0;
  } else {
    // Without a run, V carries just the job's type, which is what the surrounding expression needs
    // for its type checks.
    V.DataType = static_cast<int16_t>(job->JobType);
    TestFC();
  }
  // An error in the arguments leaves failed false, so nothing is put back then.
  if (failed) {
    for (const TSaved& s : saved) {
      if (s.Value.DataType == tyReal || s.Value.DataType == tyString || QlnVars::IsClassType(static_cast<uint16_t>(s.Value.DataType)))
        vars.VarSetValueAsVariant(s.VarNo, s.Value, 0);
    }
  }
  vars.ClearVars();
  vars.FrameBase = savedBase;
  vars.ExitVars(job->First.get());
}

// The arguments are evaluated one after the other into the same V while the macro is loaded, so
// the last one gives the value.
void TQlnCoreSolver::ExecMacro(TQlnVariant& V) {
  TQlnVariant path;
  if (!OpenArgument(path, tyString) || QlnExpression::LoadMakro == nullptr ||
      !QlnExpression::LoadMakro(SessionHdl, rtl::WideToAnsi(path.StrValue))) {
    if (Error <= 0) Fail(QlnErr::SyntaxError);
    return;
  }
  while (Error <= 0 && ReadIf(tkAnd)) QlnResult::Discard(Argument(V, 0), Internal::ErrorRecorded);
  Close();
  // Reached after a failed argument too, so that a successful load is followed by its unload.
  if (QlnExpression::UnloadMakro != nullptr) QlnExpression::UnloadMakro(SessionHdl);
}

}  // namespace QlnSolver
