// The solver: the levels of an expression (expression, term, factor) and
// its operands (variables, array elements, columns, link paths, texts).
#include "QlnSolver.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "QlnExpression.h"
#include "QlnSolverInternal.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace Internal;

// --- The levels

void TQlnCoreSolver::Expression(TQlnVariant& V) {
  // Works from left to right with V as the running result: 10 - 4 - 3 goes through 10 and 6 to 3.
  // Two texts are joined by the add operator, and Term has already dealt with the operators that
  // bind tighter.
  Term(V);
  TQlnVariant w;
  for (;;) {
    const int16_t before = Error;
    const uint8_t op = PeekOperator(tkAdd, tkSubtract);
    if (op == 0) break;
    Term(w);
    if (Error > 0) break;
    // Codes of 0 or below do not stop the run. The one held before the right operand is merged
    // with the one after it, so neither is simply overwritten.
    Error = CombineErrors(Error, before);
    if (w.DataType != V.DataType || (V.DataType != tyReal && V.DataType != tyString) ||
        (op == tkSubtract && w.DataType == tyString)) {
      // Two memos, NULLs or objects have no sum either: their raw bytes are
      // no numbers.
      SetTypeMismatch(w.DataType, V.DataType);
      break;
    }
    if (w.DataType == tyString) {
      if (!TextFits(V.StrValue.size() + w.StrValue.size())) break;
      V.StrValue += w.StrValue;
      continue;
    }
    const double r = op == tkAdd ? V.AsDouble() + w.AsDouble() : V.AsDouble() - w.AsDouble();
    // A sum beyond the range of double, such as 1e308 + 1e308, leaves V empty; it is an error in
    // Mode 3 and tolerated in the other modes.
    if (!std::isfinite(r)) {
      QlnVariantClear(V);
      if (Mode == 3) Fail(QlnErr::RealOverflow);
      continue;
    }
    QlnVariantSetDoubleValue(V, r);
  }
  // An optional suffix of three bytes applies to the finished sum: tkSemicolon, tkByte and the
  // argument for Runde, capped at 10. With Pos at 7 they are bytes 7, 8 and 9, and Pos becomes 10.
  // If the pattern is incomplete nothing is consumed, and the semicolon is left to the caller.
  if (IsReal(V) && Error <= 0 && Pos + 1 <= static_cast<int32_t>(Code.size()) &&
      static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]) == tkSemicolon &&
      static_cast<uint8_t>(Code[static_cast<size_t>(Pos)]) == tkByte && Pos + 2 <= static_cast<int32_t>(Code.size())) {
    const auto n = static_cast<uint8_t>(Code[static_cast<size_t>(Pos + 1)]);
    Pos += 3;
    double d = V.AsDouble();
    QlnMath::Runde(d, n > 10 ? 10 : n);
    QlnVariantSetDoubleValue(V, d);
  }
}

void TQlnCoreSolver::Term(TQlnVariant& V) {
  Factor(V);
  // Texts, objects and NULL have no operators at this level, so they go back to Expression
  // unchanged.
  if (!IsReal(V)) return;
  TQlnVariant r;
  for (;;) {
    const int16_t before = Error;
    const uint8_t op = PeekOperator(tkMultiply, tkDivide, tkDiv, tkMod);
    if (op == 0) break;
    const double left = V.AsDouble();
    Factor(r);
    if (Error > 0) break;
    Error = CombineErrors(Error, before);
    if (!IsReal(r)) {
      SetTypeMismatch(r.DataType, tyReal);
      break;
    }
    const double right = r.AsDouble();
    double result = 0;
    bool fault = false;
    if (op == tkMultiply) {
      result = left * right;
    } else if (op == tkDivide) {
      if (right == 0.0) fault = true;
      else result = left / right;
    } else if (std::isnan(left) || std::isnan(right)) {
      fault = true;
    } else {
      // Both operands become 64-bit integers first, so a divisor that RROUND turns into 0 is a
      // fault even if it was not 0 itself. Division truncates toward zero and the remainder takes
      // the sign of the left operand: for -7 and 3 the results are -2 and -1.
      const int64_t l = QlnMath::RROUND(left);
      const int64_t d = QlnMath::RROUND(right);
      if (d == 0) fault = true;
      else result = static_cast<double>(op == tkDiv ? l / d : l % d);
    }
    // Unlike a faulty sum, which empties V, a fault here leaves the number 0. The value stays
    // real, so a checking run can go on through the rest of the term.
    if (fault || !std::isfinite(result)) {
      result = 0;
      if (Mode == 3) Fail(QlnErr::RealOverflow);
    }
    QlnVariantSetDoubleValue(V, result);
  }
}

// Reads one token, steps behind it and dispatches, so each handler finds Pos at the first byte of
// its own data. Parentheses, signs and arguments lead back here, which is why the nesting is
// counted on entry; the destructor of depth counts it down on every return.
void TQlnCoreSolver::Factor(TQlnVariant& V) {
  const auto size = static_cast<int32_t>(Code.size());
  TDepth depth(*this);
  if (!depth.Ok) {
    Fail(QlnErr::ExpressionTooComplex);
    // Moves behind the code so that the enclosing levels find nothing more to read while they
    // unwind.
    Pos = size + 1;
    QlnVariantClear(V);
    return;
  }
  if (Pos < 1 || Pos > size) {
    QlnVariantClear(V);
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  const auto token = static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]);
  ++Pos;
  // Handlers rely on this: one that returns without setting V, such as JobCall for job number 0,
  // yields an empty value.
  QlnVariantClear(V);
  uint8_t b = 0;
  uint16_t w = 0;
  double d = 0;
  switch (token) {
    case tkOpen: {
      Expression(V);
      QlnResult::Discard(Expect(tkClose), Internal::ErrorRecorded);
      return;
    }
    // The sign takes a single factor, so it binds tighter than multiplication: -2 * 3 is (-2) * 3.
    // Signs may be stacked, since the operand can itself begin with one.
    case tkAdd: case tkSubtract:
      Factor(V);
      if (Error > 0) return;
      if (!IsReal(V)) {
        FailWith(QlnErr::OperatorNotAllowedForOperand, "");
        return;
      }
      if (token == tkSubtract) QlnVariantSetDoubleValue(V, -V.AsDouble());
      return;
    case tkNull:
      QlnVariant::QlnVariantSetNull(V);
      return;
    case tkDouble:
      if (!ReadDouble(Code, Pos, d)) return Fail(QlnErr::IncompleteExpression);
      QlnVariantSetDoubleValue(V, d);
      return;
    case tkString: {
      std::u16string s;
      if (!ReadString(Code, Pos, s)) return Fail(QlnErr::IncompleteExpression);
      QlnVariantSetStringValue(V, s);
      return;
    }
    case tkWord:
      if (!ReadWord(Code, Pos, w)) return Fail(QlnErr::IncompleteExpression);
      QlnVariantSetDoubleValue(V, w);
      return;
    case tkByte:
      if (!ReadByte(Code, Pos, b)) return Fail(QlnErr::IncompleteExpression);
      QlnVariantSetDoubleValue(V, b);
      return;
    case tkTable:
      if (!ReadByte(Code, Pos, b)) return Fail(QlnErr::IncompleteExpression);
      if (tables_ != nullptr) RaiseH(tables_->RltnPosFromIdx(relations_, b));
      QlnVariantSetDoubleValue(V, b);
      return;
    case tkFontNr:
      if (!ReadWord(Code, Pos, w)) return Fail(QlnErr::IncompleteExpression);
      QlnVariantSetStringValue(V, u"");
      return;
    case tkVar: case tkObject:
      Variable(token, V);
      return;
    case tkArray:
      ArrayElement(V);
      return;
    case tkField:
      Column(V);
      return;
    case tkPath:
      LinkPath(V);
      return;
    case tkBracket: case tkPrint: case tkFields:
      ShortBlockText(token, V);
      return;
    case tgDates: case tgStrings: case tgMath: case tgTables: case tgTextFiles: case tgFiles: case tgMisc:
    case tgFonts:
      // With no function object set, these tokens end as illegal characters like an unknown one.
      if (SystemFunctions == nullptr) break;
      SystemFunctions->Evaluate(*this, token, V);
      return;
    case tkExternal: case tkRegistered:
      ExecuteSystemFunction(token, V);
      return;
    // Members are legal behind an object and a tkDot, where Variable reads them; at the start of
    // an operand there is no object to apply them to.
    case tkProperty: case tkMethod:
      FailWith(QlnErr::ObjectExpected, "");
      return;
    case tkAlles:
      QlnVariantSetStringValue(V, std::u16string(1, static_cast<char16_t>(tkAlles)));
      RaiseH(1);
      TestFC();
      return;
    case tkChoice:
      Choice(V);
      return;
    case tkChoicePrepass:
      ChoicePrepass(V);
      return;
    case tkNLoop:
      NLoop(V);
      return;
    case tkSel: case tkLink: case tkExists: case tkLinkCount: case tkLinkSum:
      SetFunction(token, V);
      return;
    case tkJob:
      JobCall(V);
      return;
    case tkExecMacro:
      ExecMacro(V);
      return;
    default:
      break;
  }
  // A token that starts no operand.
  QlnVariantClear(V);
  const char c = static_cast<char>(token);
  FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
}

// --- Operands

void TQlnCoreSolver::Variable(uint8_t Token, TQlnVariant& V) {
  // Handles both reading and assignment; the value of an assignment is the assigned value, which
  // stays in V.
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t number = 0;
  if (!ReadWord(Code, Pos, number)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  if (ReadIf(tkAssign)) {
    // Tested before the right side is evaluated, so a refused assignment does not trigger the
    // effects of its expression.
    if (vars.IsVarConstant(number)) {
      Fail(QlnErr::CannotAssignToConst);
      return;
    }
    Expression(V);
    if (Error > 0) return;
    // A checking run asks the store in its test mode: the value must fit
    // (an array named without its indices, a text for a number are
    // errors), but nothing is written. An empty value is what a checking
    // run's arithmetic fault leaves; evaluating, that is error 43.
    if (!Stores() && V.DataType == 0) return;
    // The mode is switched only now, after the right side has run under the setting it came with,
    // and it is put back before the result is looked at so that a failure cannot leave it on.
    const bool savedTest = vars.TestMode;
    if (!Stores()) vars.TestMode = true;
    const int16_t r = vars.VarSetValueAsVariant(number, V, 0);
    vars.TestMode = savedTest;
    if (r != 0) Fail(r);
    return;
  }
  uint16_t level = 0;
  const int16_t r = vars.GetVarAsVariant(number, Mode, relations_, level, V);
  if (r != 0) Fail(r);
  RaiseH(level);
  if (level > 0) TestFC();
  if (Token == tkObject) {
    // Each member works on the V left by the one before, so in a chain of two the first must
    // deliver an object for the second.
    while (Error <= 0 && ReadIf(tkDot)) {
      if (!QlnVars::IsClassType(static_cast<uint16_t>(V.DataType))) {
        FailWith(QlnErr::ObjectExpected, "");
        return;
      }
      uint8_t member = 0;
      if (!ReadByte(Code, Pos, member)) {
        Fail(QlnErr::IncompleteExpression);
        return;
      }
      if (member != tkProperty && member != tkMethod) {
        const char c = static_cast<char>(member);
        FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
        return;
      }
      // A property followed by ":=" (behind its 16-bit number) is written.
      const bool write = member == tkProperty && Pos + 2 <= static_cast<int32_t>(Code.size()) &&
                         static_cast<uint8_t>(Code[static_cast<size_t>(Pos + 1)]) == tkAssign;
      // The look ahead leaves Pos unchanged: with Pos at 20 the number fills bytes 20 and 21, and
      // the assignment token would be byte 22, which is Code[21].
      ExecuteSystemFunction(member == tkMethod ? skMethod : write ? skPropertyWrite : skPropertyRead, V);
    }
  }
}

void TQlnCoreSolver::ArrayElement(TQlnVariant& V) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t number = 0;
  uint8_t dims = 0;
  if (!ReadWord(Code, Pos, number) || !ReadByte(Code, Pos, dims)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  if (!Expect(tkBracket)) return;
  std::array<uint16_t, QlnVars::MaxDims> indices{};
  // A dims byte above MaxDims is cut to MaxDims + 1: enough to be refused below, without reading
  // up to 255 indices. The extra index is evaluated but not stored, as the array has no place for
  // it.
  const size_t count = dims > QlnVars::MaxDims ? QlnVars::MaxDims + 1u : dims;
  TQlnVariant index;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && !Expect(tkAnd)) return;
    if (!Argument(index, tyReal)) return;
    if (i < indices.size()) indices[i] = static_cast<uint16_t>(IntegerOf(index));
  }
  if (!Expect(tkBracketClose)) return;
  if (count > QlnVars::MaxDims) {
    Fail(QlnErr::RangeOverflow);
    return;
  }
  // Always with the index: an element beyond the array is refused in every
  // run, never taken for the first one.
  uint8_t* address = nullptr;
  const int16_t type = vars.GetArrayVar(number, true, address, std::span<const uint16_t>(indices.data(), count));
  if (type < 0 || address == nullptr) {
    // The right side is still read, so that Pos ends behind the whole assignment before the error
    // is recorded.
    if (ReadIf(tkAssign)) Expression(V);
    QlnVariantClear(V);
    Fail(QlnErr::RangeOverflow);
    return;
  }
  const bool bits = type == QlnVars::dtBits;
  const uint32_t bit = indices[0];
  if (ReadIf(tkAssign)) {
    Expression(V);
    if (Error > 0) return;
    // Element types are matched exactly, without conversion between number and text; a bit element
    // takes any number and stores whether it differs from 0.
    const bool fits = (type == tyReal && IsReal(V)) || (bits && IsReal(V)) ||
                      (type == QlnVars::dtString8 && V.DataType == tyString);
    if (!fits) {
      SetTypeMismatch(V.DataType, type);
      return;
    }
    // The type check above holds in every run; a checking run stops here, before memory is
    // touched.
    if (!Stores() || vars.TestMode) return;
    if (type == tyReal) {
      const double value = V.AsDouble();
      // Copied bytewise because address is a plain byte pointer that need not be aligned for a
      // double.
      std::memcpy(address, &value, sizeof value);
    } else if (bits) {
      // Bits are packed eight to a byte, lowest first: index 10 is bit 2 of address[1], with mask
      // 4.
      const auto mask = static_cast<uint8_t>(1u << (bit % 8));
      if (V.AsDouble() != 0.0) address[bit / 8] |= mask;
      else address[bit / 8] &= static_cast<uint8_t>(~mask);
    } else {
      QlnVars::WriteArrayString(address, rtl::WideToAnsi(V.StrValue));
    }
    return;
  }
  if (type == tyReal) {
    double value = 0;
    std::memcpy(&value, address, sizeof value);
    QlnVariantSetDoubleValue(V, value);
  } else if (bits) {
    QlnVariantSetDoubleValue(V, (address[bit / 8] >> (bit % 8)) & 1);
  } else if (type == QlnVars::dtString8) {
    QlnVariantSetStringValue(V, rtl::AnsiToWide(QlnVars::ReadArrayString(address)));
  } else {
    SetTypeMismatch(type, tyReal);
  }
  TestFC();
}

void TQlnCoreSolver::Column(TQlnVariant& V) {
  uint8_t table = 0;
  uint16_t column = 0;
  if (!ReadByte(Code, Pos, table) || !ReadWord(Code, Pos, column)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  // The number must be between 1 and 62 and belong to an open relation before it is used to look
  // up a position in relations_.
  if (tables_ == nullptr || table == 0 || table > 62 || !tables_->IsOpenRelation(table)) {
    if (ReadIf(tkAssign)) Expression(V);
    QlnVariantClear(V);
    Fail(QlnErr::TableNameExpected);
    return;
  }
  RaiseH(tables_->RltnPosFromIdx(relations_, table));
  bool isNull = false;
  if (ReadIf(tkAssign)) {
    Expression(V);
    if (Error > 0) return;
    // Checked in every run, so a wrong type shows up before anything is executed; the write itself
    // depends on Actions().
    if (!tables_->FieldAcceptsType(table, column, V.DataType)) {
      SetTypeMismatch(V.DataType, 0);
      return;
    }
    if (Actions()) {
      const int16_t r = tables_->PutField(table, column, V);
      if (r != 0) Fail(r);
    }
    return;
  }
  const int16_t r = tables_->GetField(table, column, Mode, V, isNull);
  if (r != 0) Fail(r);
  // The flag is only ever set here, so one NULL column marks the run even if later columns have
  // values.
  if (isNull) nullFlag_ = true;
  TestFC();
}

// The path is a count k followed by k + 1 steps of three bytes each, a table byte and a 16-bit
// column: k == 2 means two links and a final column, 9 bytes in all. Every step is read before the
// limits are tested, so Pos stands behind the path on those errors too.
void TQlnCoreSolver::LinkPath(TQlnVariant& V) {
  uint8_t k = 0;
  if (!ReadByte(Code, Pos, k)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  std::vector<QlnExprTables::TLinkStep> steps(static_cast<size_t>(k) + 1);
  for (auto& s : steps) {
    if (!ReadByte(Code, Pos, s.RltnIdx) || !ReadWord(Code, Pos, s.Column)) {
      Fail(QlnErr::IncompleteExpression);
      return;
    }
  }
  if (tables_ == nullptr || k >= 16) {
    if (ReadIf(tkAssign)) Expression(V);
    QlnVariantClear(V);
    Fail(tables_ == nullptr ? 58 : 60);
    return;
  }
  // Token code is outside input: each step must name a column of an open
  // table, and each step but the last a link column, before the tables
  // follow the path.
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string name;
    QlnExprTables::TColumnInfo info;
    const bool valid = tables_->GetColumn(steps[i].RltnIdx, steps[i].Column, name, info);
    if (valid && (i + 1 == steps.size() || info.Type == QlnExprTables::ctLink)) continue;
    if (ReadIf(tkAssign)) Expression(V);
    QlnVariantClear(V);
    Fail(tables_->TableName(steps[i].RltnIdx).empty() ? 58 : 14);  // no such table; no such link
    return;
  }
  RaiseH(tables_->RltnPosFromIdx(relations_, steps[0].RltnIdx));
  TQlnRltnIdx final = 0;
  uint16_t column = 0;
  int32_t recNo = 0;
  const int16_t r = tables_->GetChain(steps, final, column, recNo);
  if (r != 0) Fail(r);
  TestFC();
  // The path led to no table: the right side of an assignment is still read but not stored, and a
  // read leaves V as Factor cleared it.
  if (final == 0) {
    if (ReadIf(tkAssign)) Expression(V);
    return;
  }
  if (ReadIf(tkAssign)) {
    // Given up before the right side runs, as that may follow link paths of its own. The target
    // stays known through final, column and recNo, and the early return below has nothing left to
    // release.
    tables_->PopChain(final);
    Expression(V);
    if (Error > 0 || !Actions()) return;
    const int16_t e = tables_->PutLinkedField(final, column, V, recNo);
    if (e != 0) Fail(e);
    return;
  }
  bool isNull = false;
  const int16_t e = tables_->GetField(final, column, Mode, V, isNull);
  // Follows the read, which needs the chain in place, and precedes the error handling, so success
  // and failure both release it.
  tables_->PopChain(final);
  if (e != 0) Fail(e);
  if (isNull) nullFlag_ = true;
}

// All three tokens yield the block as text without evaluating it. tkPrint also hands the
// unconverted bytes to FormPrint, but only when actions are allowed and a callback is set;
// otherwise the text is the sole result.
void TQlnCoreSolver::ShortBlockText(uint8_t Token, TQlnVariant& V) {
  std::string_view block;
  if (!ReadShortBlock(Code, Pos, block)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  QlnVariantSetStringValue(V, rtl::AnsiToWide(block));
  if (Token == tkBracket) TestFC();
  if (Token == tkPrint && Actions() && QlnExpression::FormPrint != nullptr) {
    const int16_t r = QlnExpression::FormPrint(SessionHdl, std::string(block));
    if (r != 0) Fail(r);
  }
}

}  // namespace QlnSolver
