#include "QlnSolver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "QlnCoder.h"
#include "QlnExpression.h"
#include "QlnExtCalls.h"
#include "QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnText.h"
#include "platform/RtlFormat.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace QlnToken;
using QlnVariant::QlnVariantClear;
using QlnVariant::QlnVariantSetDoubleValue;
using QlnVariant::QlnVariantSetStringValue;

namespace {

constexpr int16_t tyNull = -1;

bool IsReal(const TQlnVariant& V) { return V.DataType == tyReal; }

// The relation vector of Solve and Berechne: 62 entries, all 0.
const std::array<TQlnRltnIdx, 62> kNoRelations{};

}  // namespace

// One nesting level for the life of the object; Ok false when the limit is
// reached.
struct TQlnCoreSolver::TDepth {
  explicit TDepth(TQlnCoreSolver& S) : s(S) { Ok = ++s.depth_ <= MaxDepth; }
  ~TDepth() { --s.depth_; }
  TQlnCoreSolver& s;
  bool Ok;
};

TQlnCoreSolver::TQlnCoreSolver(QlnServices::TQlnServices& Services, QlnExprTables::TQlnExprTables* Tables)
    : Qln02::TQlnSolver(Services.SessionHandle), services_(Services), tables_(Tables) {
  services_.Variables->CalcDef = [this](const std::string& Tokens, uint8_t Test, TQlnRelationVector Relations,
                                        TQlnVariant& V, uint16_t& H) {
    return CalcDef(Tokens, Test, Relations, V, H);
  };
}

TQlnCoreSolver::~TQlnCoreSolver() {
  if (services_.Variables) services_.Variables->CalcDef = nullptr;
}

// --- Small routines

int16_t TQlnCoreSolver::CombineErrors(int16_t New, int16_t Old) {
  if (New == 0) return Old;
  if (New == -1) return -1;
  if (Old == 0) return New;
  return Old;
}

void TQlnCoreSolver::TestFC() {
  if (Mode != 3 && Error == 0) Error = -1;
}

void TQlnCoreSolver::FailWith(int16_t E, std::string_view Missed) {
  if (Error > 0 || E == 0) return;
  QlnError::Missed = Missed;
  Fail(E);
}

void TQlnCoreSolver::SetText(TQlnVariant& V, std::string_view Ansi) {
  QlnVariantSetStringValue(V, rtl::AnsiToWide(Ansi));
}

bool TQlnCoreSolver::TextFits(size_t Length) {
  if (Length <= MaxTextLength) return true;
  Fail(errTextTooLong);
  return false;
}

void TQlnCoreSolver::SetTypeMismatch(int16_t Given, int16_t Wanted) {
  FailWith(44, QlnVars::GetTypeName(static_cast<uint16_t>(Given)) + "->" +
                   QlnVars::GetTypeName(static_cast<uint16_t>(Wanted)));
}

uint8_t TQlnCoreSolver::PeekOperator(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  if (Error > 0 || Pos < 1 || Pos > static_cast<int32_t>(Code.size())) return 0;
  const auto b = static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]);
  if (b == 0 || (b != A && b != B && b != C && b != D)) return 0;
  ++Pos;
  return b;
}

bool TQlnCoreSolver::ReadIf(uint8_t B) {
  if (Pos < 1 || Pos > static_cast<int32_t>(Code.size())) return false;
  if (static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]) != B) return false;
  ++Pos;
  return true;
}

bool TQlnCoreSolver::Expect(uint8_t B) {
  if (ReadIf(B)) return true;
  const char c = static_cast<char>(B);
  FailWith(56, std::string_view(&c, 1));
  return false;
}

bool TQlnCoreSolver::Argument(TQlnVariant& V, uint16_t Wanted) {
  Expression(V);
  if (Error > 0) return false;
  if (Wanted == 0 || V.DataType == static_cast<int16_t>(Wanted)) return true;
  const bool object = QlnVars::IsClassType(static_cast<uint16_t>(V.DataType));
  if (Wanted == QlnVars::dtObject && object) return true;
  if (Wanted == tyReal && object) return true;
  SetTypeMismatch(V.DataType, static_cast<int16_t>(Wanted));
  return false;
}

bool TQlnCoreSolver::OpenArgument(TQlnVariant& V, uint16_t Wanted) {
  return Expect(tkOpen) && Argument(V, Wanted);
}

bool TQlnCoreSolver::NextArgument(TQlnVariant& V, uint16_t Wanted) {
  return ReadIf(tkAnd) && Argument(V, Wanted);
}

bool TQlnCoreSolver::SeparatedArgument(TQlnVariant& V, uint16_t Wanted) {
  return Expect(tkAnd) && Argument(V, Wanted);
}

bool TQlnCoreSolver::ArgumentReadingNull(TQlnVariant& V, uint16_t Wanted, bool& ReadNull) {
  const bool before = nullFlag_;
  nullFlag_ = false;
  const bool ok = Argument(V, Wanted);
  ReadNull = nullFlag_;
  nullFlag_ = nullFlag_ || before;
  return ok;
}

void TQlnCoreSolver::Close() {
  if (Error <= 0) Expect(tkClose);
}

int32_t TQlnCoreSolver::IntegerOf(const TQlnVariant& V) {
  const double d = V.AsDouble();
  if (std::isnan(d)) return 0;
  return QlnMath::RROUND(d);
}

int32_t TQlnCoreSolver::TruncatedOf(const TQlnVariant& V) {
  const double d = V.AsDouble();
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(d);
}

// --- The levels

void TQlnCoreSolver::Expression(TQlnVariant& V) {
  Term(V);
  TQlnVariant w;
  for (;;) {
    const int16_t before = Error;
    const uint8_t op = PeekOperator(tkAdd, tkSubtract);
    if (op == 0) break;
    Term(w);
    if (Error > 0) break;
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
    if (!std::isfinite(r)) {
      QlnVariantClear(V);
      if (Mode == 3) Fail(43);
      continue;
    }
    QlnVariantSetDoubleValue(V, r);
  }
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
      const int64_t l = QlnMath::RROUND(left);
      const int64_t d = QlnMath::RROUND(right);
      if (d == 0) fault = true;
      else result = static_cast<double>(op == tkDiv ? l / d : l % d);
    }
    if (fault || !std::isfinite(result)) {
      result = 0;
      if (Mode == 3) Fail(43);
    }
    QlnVariantSetDoubleValue(V, result);
  }
}

void TQlnCoreSolver::Factor(TQlnVariant& V) {
  const auto size = static_cast<int32_t>(Code.size());
  TDepth depth(*this);
  if (!depth.Ok) {
    Fail(60);
    Pos = size + 1;
    QlnVariantClear(V);
    return;
  }
  if (Pos < 1 || Pos > size) {
    QlnVariantClear(V);
    Fail(41);
    return;
  }
  const auto token = static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]);
  ++Pos;
  QlnVariantClear(V);
  uint8_t b = 0;
  uint16_t w = 0;
  double d = 0;
  switch (token) {
    case tkOpen: {
      Expression(V);
      Expect(tkClose);
      return;
    }
    case tkAdd: case tkSubtract:
      Factor(V);
      if (Error > 0) return;
      if (!IsReal(V)) {
        FailWith(42, "");
        return;
      }
      if (token == tkSubtract) QlnVariantSetDoubleValue(V, -V.AsDouble());
      return;
    case tkNull:
      QlnVariant::QlnVariantSetNull(V);
      return;
    case tkDouble:
      if (!ReadDouble(Code, Pos, d)) return Fail(41);
      QlnVariantSetDoubleValue(V, d);
      return;
    case tkString: {
      std::u16string s;
      if (!ReadString(Code, Pos, s)) return Fail(41);
      QlnVariantSetStringValue(V, s);
      return;
    }
    case tkWord:
      if (!ReadWord(Code, Pos, w)) return Fail(41);
      QlnVariantSetDoubleValue(V, w);
      return;
    case tkByte:
      if (!ReadByte(Code, Pos, b)) return Fail(41);
      QlnVariantSetDoubleValue(V, b);
      return;
    case tkTable:
      if (!ReadByte(Code, Pos, b)) return Fail(41);
      if (tables_ != nullptr) RaiseH(tables_->RltnPosFromIdx(relations_, b));
      QlnVariantSetDoubleValue(V, b);
      return;
    case tkFontNr:
      if (!ReadWord(Code, Pos, w)) return Fail(41);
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
      if (SystemFunctions == nullptr) break;
      SystemFunctions->Evaluate(*this, token, V);
      return;
    case tkExternal: case tkRegistered:
      ExecuteSystemFunction(token, V);
      return;
    case tkProperty: case tkMethod:
      FailWith(126, "");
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
  FailWith(45, std::string_view(&c, 1));
}

// --- Operands

void TQlnCoreSolver::Variable(uint8_t Token, TQlnVariant& V) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t number = 0;
  if (!ReadWord(Code, Pos, number)) {
    Fail(41);
    return;
  }
  if (ReadIf(tkAssign)) {
    if (vars.IsVarConstant(number)) {
      Fail(125);
      return;
    }
    Expression(V);
    if (Error > 0) return;
    // A checking run asks the store in its test mode: the value must fit
    // (an array named without its indices, a text for a number are
    // errors), but nothing is written. An empty value is what a checking
    // run's arithmetic fault leaves; evaluating, that is error 43.
    if (!Stores() && V.DataType == 0) return;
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
    while (Error <= 0 && ReadIf(tkDot)) {
      if (!QlnVars::IsClassType(static_cast<uint16_t>(V.DataType))) {
        FailWith(126, "");
        return;
      }
      uint8_t member = 0;
      if (!ReadByte(Code, Pos, member)) {
        Fail(41);
        return;
      }
      if (member != tkProperty && member != tkMethod) {
        const char c = static_cast<char>(member);
        FailWith(45, std::string_view(&c, 1));
        return;
      }
      // A property followed by ":=" (behind its 16-bit number) is written.
      const bool write = member == tkProperty && Pos + 2 <= static_cast<int32_t>(Code.size()) &&
                         static_cast<uint8_t>(Code[static_cast<size_t>(Pos + 1)]) == tkAssign;
      ExecuteSystemFunction(member == tkMethod ? skMethod : write ? skPropertyWrite : skPropertyRead, V);
    }
  }
}

void TQlnCoreSolver::ArrayElement(TQlnVariant& V) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t number = 0;
  uint8_t dims = 0;
  if (!ReadWord(Code, Pos, number) || !ReadByte(Code, Pos, dims)) {
    Fail(41);
    return;
  }
  if (!Expect(tkBracket)) return;
  std::array<uint16_t, QlnVars::MaxDims> indices{};
  const size_t count = dims > QlnVars::MaxDims ? QlnVars::MaxDims + 1u : dims;
  TQlnVariant index;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && !Expect(tkAnd)) return;
    if (!Argument(index, tyReal)) return;
    if (i < indices.size()) indices[i] = static_cast<uint16_t>(IntegerOf(index));
  }
  if (!Expect(tkBracketClose)) return;
  if (count > QlnVars::MaxDims) {
    Fail(81);
    return;
  }
  // Always with the index: an element beyond the array is refused in every
  // run, never taken for the first one.
  uint8_t* address = nullptr;
  const int16_t type = vars.GetArrayVar(number, true, address, std::span<const uint16_t>(indices.data(), count));
  if (type < 0 || address == nullptr) {
    if (ReadIf(tkAssign)) Expression(V);
    QlnVariantClear(V);
    Fail(81);
    return;
  }
  const bool bits = type == QlnVars::dtBits;
  const uint32_t bit = indices[0];
  if (ReadIf(tkAssign)) {
    Expression(V);
    if (Error > 0) return;
    const bool fits = (type == tyReal && IsReal(V)) || (bits && IsReal(V)) ||
                      (type == QlnVars::dtString8 && V.DataType == tyString);
    if (!fits) {
      SetTypeMismatch(V.DataType, type);
      return;
    }
    if (!Stores() || vars.TestMode) return;
    if (type == tyReal) {
      const double value = V.AsDouble();
      std::memcpy(address, &value, sizeof value);
    } else if (bits) {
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
    Fail(41);
    return;
  }
  if (tables_ == nullptr || table == 0 || table > 62 || !tables_->IsOpenRelation(table)) {
    if (ReadIf(tkAssign)) Expression(V);
    QlnVariantClear(V);
    Fail(58);
    return;
  }
  RaiseH(tables_->RltnPosFromIdx(relations_, table));
  bool isNull = false;
  if (ReadIf(tkAssign)) {
    Expression(V);
    if (Error > 0) return;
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
  if (isNull) nullFlag_ = true;
  TestFC();
}

void TQlnCoreSolver::LinkPath(TQlnVariant& V) {
  uint8_t k = 0;
  if (!ReadByte(Code, Pos, k)) {
    Fail(41);
    return;
  }
  std::vector<QlnExprTables::TLinkStep> steps(static_cast<size_t>(k) + 1);
  for (auto& s : steps) {
    if (!ReadByte(Code, Pos, s.RltnIdx) || !ReadWord(Code, Pos, s.Column)) {
      Fail(41);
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
  if (final == 0) {
    if (ReadIf(tkAssign)) Expression(V);
    return;
  }
  if (ReadIf(tkAssign)) {
    tables_->PopChain(final);
    Expression(V);
    if (Error > 0 || !Actions()) return;
    const int16_t e = tables_->PutLinkedField(final, column, V, recNo);
    if (e != 0) Fail(e);
    return;
  }
  bool isNull = false;
  const int16_t e = tables_->GetField(final, column, Mode, V, isNull);
  tables_->PopChain(final);
  if (e != 0) Fail(e);
  if (isNull) nullFlag_ = true;
}

void TQlnCoreSolver::ShortBlockText(uint8_t Token, TQlnVariant& V) {
  std::string_view block;
  if (!ReadShortBlock(Code, Pos, block)) {
    Fail(41);
    return;
  }
  QlnVariantSetStringValue(V, rtl::AnsiToWide(block));
  if (Token == tkBracket) TestFC();
  if (Token == tkPrint && Actions() && QlnExpression::FormPrint != nullptr) {
    const int16_t r = QlnExpression::FormPrint(SessionHdl, std::string(block));
    if (r != 0) Fail(r);
  }
}

// --- Control forms

bool TQlnCoreSolver::ClosingZero() {
  if (Pos < 1 || Pos > static_cast<int32_t>(Code.size())) {
    Fail(41);
    return false;
  }
  const char c = Code[static_cast<size_t>(Pos - 1)];
  if (c != 0) {
    FailWith(45, std::string_view(&c, 1));
    return false;
  }
  ++Pos;
  return true;
}

bool TQlnCoreSolver::PartEndsAt(int32_t End) {
  if (Error > 0) return false;
  if (Pos == End) return true;
  FailWith(56, ",");
  return false;
}

void TQlnCoreSolver::Choice(TQlnVariant& V) {
  std::u16string table;
  if (!ReadString(Code, Pos, table) || table.size() < 2) {
    Fail(41);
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
    if (start > size) {
      Fail(41);
      return;
    }
    if (start <= previous + (i == n - 1 ? 0 : 1) || (i < n - 1 && Code[static_cast<size_t>(start - 2)] != ',')) {
      FailWith(56, ",");
      return;
    }
  }
  const int32_t zero = at(n - 1);
  // The end of alternative i (0-based): the comma before the next one, or
  // the closing 0.
  const auto end = [&](int32_t i) { return i < n - 2 ? at(i + 1) - 1 : zero; };
  TQlnVariant selector;
  if (!Argument(selector, tyReal) || !PartEndsAt(at(0) - 1)) return;
  int32_t k = IntegerOf(selector);
  if (k < 1 || k >= n) k = n - 1;  // the last alternative is the default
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
  ClosingZero();
}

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
    if (Error <= 0) Fail(41);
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
  if (!ReadIf(tkVar)) {
    Fail(89);
  } else if (!ReadWord(Code, Pos, number)) {
    Fail(41);
  } else if (SeparatedArgument(count, tyReal)) {
    n = IntegerOf(count);
    const int32_t body = Pos;
    QlnVars::TQlnVariables& vars = *services_.Variables;
    // The body is the rest of the block, expressions after commas.
    if (Actions() && n >= 0) {
      for (int64_t i = 0; i <= n && Error <= 0; ++i) {
        vars.VarSetValue(number, QlnVars::dtReal, static_cast<double>(i), 0);
        Pos = body;
        while (Error <= 0 && ReadIf(tkAnd)) Argument(item, 0);
        if (!PartEndsAt(bodyEnd)) break;
      }
    } else {
      ++quiet_;  // the body is checked once, without effect
      while (Error <= 0 && ReadIf(tkAnd)) Argument(item, 0);
      PartEndsAt(bodyEnd);
      --quiet_;
    }
  }
  Code = savedCode;
  Pos = after;
  QlnVariantSetDoubleValue(V, n);
}

void TQlnCoreSolver::SetFunction(uint8_t Token, TQlnVariant& V) {
  uint64_t set = 0;
  std::string_view block;
  if (!ReadRelationSet(Code, Pos, set) || !ReadShortBlock(Code, Pos, block)) {
    Fail(41);
    return;
  }
  ReadIf(tkSuffixS);  // the S option: read with its set function, no further effect
  RaiseH(1);
  QlnVariantSetDoubleValue(V, DoADL(Token, set, std::string(block), relations_));
}

void TQlnCoreSolver::JobCall(TQlnVariant& V) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t jobNo = 0;
  if (!ReadWord(Code, Pos, jobNo)) {
    Fail(41);
    return;
  }
  if (jobNo == 0) return;  // Default
  QlnVars::TJobRec* job = vars.GetJob(jobNo);
  if (job == nullptr) {
    FailWith(50, "");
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
        Fail(41);
        break;
      }
      const uint16_t source = vars.NormVarNr(number);
      if (!vars.SetVarReference(target, source)) {
        Fail(param->IsArray != 0 ? 44 : 89);
        break;
      }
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
  if (job->ParamCount > 0 && Error <= 0) Expect(tkClose);
  vars.FrameBase = newBase;
  bool failed = false;  // the body ran and failed
  QlnVariantClear(V);
  if (Error <= 0 && Actions()) {
    TDepth depth(*this);
    int16_t e = 0;
    if (!depth.Ok) e = 60;
    else if (ProcedureRunner) e = ProcedureRunner(*this, jobNo, V);
    if (e != 0) Fail(e);
    failed = e != 0;
  } else {
    V.DataType = static_cast<int16_t>(job->JobType);
    TestFC();
  }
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

void TQlnCoreSolver::ExecMacro(TQlnVariant& V) {
  TQlnVariant path;
  if (!OpenArgument(path, tyString) || QlnExpression::LoadMakro == nullptr ||
      !QlnExpression::LoadMakro(SessionHdl, rtl::WideToAnsi(path.StrValue))) {
    if (Error <= 0) Fail(25);
    return;
  }
  while (Error <= 0 && ReadIf(tkAnd)) Argument(V, 0);
  Close();
  if (QlnExpression::UnloadMakro != nullptr) QlnExpression::UnloadMakro(SessionHdl);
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
  for (std::string& s : FiveStr) std::string().swap(s);
}

uint8_t TQlnCoreSolver::PLookTokenSort() const {
  if (Pos < 1 || Pos > static_cast<int32_t>(Code.size())) return 0;
  return static_cast<uint8_t>(Code[static_cast<size_t>(Pos - 1)]) == tkField ? 1 : 2;
}

bool TQlnCoreSolver::PReadFieldToken(TQlnRltnIdx& RltnIdx, uint16_t& Field) {
  if (PLookTokenSort() != 1) return false;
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
  Solver.Fail(45);
}

// --- Runs

void TQlnCoreSolver::Report(int16_t E, std::string_view Tokens, int32_t Start, int32_t Reached) {
  if (E <= 0 || services_.Coder == nullptr) return;
  services_.Coder->SetReconvert(E, std::string(Tokens), static_cast<uint16_t>(std::clamp<int32_t>(Start, 1, 0xFFFF)),
                                static_cast<uint16_t>(std::clamp<int32_t>(Reached, 1, 0xFFFF)), false);
}

int16_t TQlnCoreSolver::CalcExpression(const std::string& Tokens, int32_t& StartPos, uint8_t RunMode,
                                       TQlnRelationVector Relations, TQlnVariant& VarResult, uint16_t& H) {
  const uint8_t savedMode = Mode;
  const int32_t savedPos = Pos;
  const int16_t savedError = Error;
  const std::string_view savedCode = Code;
  const TQlnRelationVector savedRelations = relations_;
  const uint16_t savedH = h_;
  const bool savedNull = nullFlag_;
  Mode = RunMode;
  Code = Tokens;
  Pos = StartPos;
  Error = 0;
  relations_ = Relations;
  h_ = 0;
  nullFlag_ = false;
  Expression(VarResult);
  const int16_t error = Error;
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
      e = 56;
      Report(e, Tokens, 1, pos);
      break;
    }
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
  QlnVariant::QlnVariantGetOldQlnVariant(v, Typ, Res, 255);
  return e;
}

int16_t TQlnCoreSolver::CalcDef(const std::string& Tokens, uint8_t ATest, TQlnRelationVector Relations,
                                TQlnVariant& VarResult, uint16_t& H) {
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
  if (StartPos < 1 || StartPos + 1 > size || static_cast<uint8_t>(Tokens[static_cast<size_t>(StartPos - 1)]) != tkColon)
    return 0;
  const auto next = static_cast<uint8_t>(Tokens[static_cast<size_t>(StartPos)]);
  int16_t e = 0;
  if (next == tkByte || next == tkWord) {
    int32_t p = StartPos + 1;
    const uint16_t n = QlnParse::ExtractWord(Tokens, p, e);
    if (e != 0 || p == StartPos + 1) return 0;
    StartPos = p;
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

// --- Aggregates

bool TQlnCoreSolver::ColumnValue(std::string_view Tokens, TQlnVariant& V) {
  uint8_t table = 0;
  uint16_t column = 0;
  if (!QlnToken::SingleField(Tokens, table, column)) return false;
  if (tables_ == nullptr || table == 0 || table > 62 || !tables_->IsOpenRelation(table)) return false;
  bool isNull = false;
  if (tables_->GetField(table, column, 3, V, isNull) != 0) return false;
  LastRunNull = isNull;
  return true;
}

void TQlnCoreSolver::CheckSummen(TQlnRltnIdxSet RltnSet) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  if (vars.AggregateGuard > 0) return;
  ++vars.AggregateGuard;
  for (uint16_t n = 2; n <= vars.VarGetCountVariables(); ++n) {
    if (!vars.VarIsDef(n)) continue;
    auto* v = dynamic_cast<QlnVars::TQlnDefVariable*>(vars.VarGetVariable(n));
    if (v == nullptr || !QlnVars::StatFun(v->Name) || v->Name.size() < 2) continue;
    if ((v->Tables & 1) != (RltnSet & 1) || !QlnServices::Subset(v->Tables, RltnSet)) continue;
    const std::string& code = v->Name;
    if (SkipVariableAggregates && code.size() == 5 && static_cast<uint8_t>(code[2]) == tkVar) continue;
    TQlnVariant value;
    if (!ColumnValue(std::string_view(code).substr(2), value)) {
      int32_t pos = 3;
      uint16_t h = 0;
      CalcExpression(code, pos, 3, kNoRelations, value, h);
    }
    const auto op = static_cast<uint8_t>(code[0]);
    if (!IsReal(value) && op != tkCount && op != tkZCount) continue;
    const double x = value.AsDouble();
    double sum = 0;
    double count = 0;
    std::memcpy(&sum, v->Result1, sizeof sum);
    std::memcpy(&count, v->Result2, sizeof count);
    switch (op) {
      case tkSum: case tkZSum: v->SetDouble(v->AsDouble() + x); break;
      case tkMax: if (v->Computed == 0 || x > v->AsDouble()) v->SetDouble(x); break;
      case tkMin: if (v->Computed == 0 || x < v->AsDouble()) v->SetDouble(x); break;
      case tkCount: case tkZCount: v->SetDouble(v->AsDouble() + 1); break;
      case tkAvg:
        sum += x;
        count += 1;
        v->SetDouble(sum / count);
        break;
      default: break;
    }
    std::memcpy(v->Result1, &sum, sizeof sum);
    std::memcpy(v->Result2, &count, sizeof count);
    v->Computed = 1;
  }
  --vars.AggregateGuard;
}

void TQlnCoreSolver::ClearSummen(uint16_t Level, TQlnRltnIdxSet RltnSet, bool OnlyZ) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  const TQlnRltnIdxSet all = ~static_cast<TQlnRltnIdxSet>(1);
  const TQlnRltnIdxSet set = Level > 0 || OnlyZ ? all : RltnSet;
  for (uint16_t n = 2; n <= vars.VarGetCountVariables(); ++n) {
    if (!vars.VarIsDef(n)) continue;
    auto* v = dynamic_cast<QlnVars::TQlnDefVariable*>(vars.VarGetVariable(n));
    if (v == nullptr || !QlnVars::StatFun(v->Name) || v->Name.size() < 2) continue;
    const auto op = static_cast<uint8_t>(v->Name[0]);
    const auto level = static_cast<uint8_t>(v->Name[1]);
    if (Level > 0 && level != Level) continue;
    if (Level == 0 && OnlyZ && op != tkZSum && op != tkZCount) continue;
    if (!QlnServices::Subset(v->Tables, set)) continue;
    if (SkipVariableAggregates && v->Name.size() == 5 && static_cast<uint8_t>(v->Name[2]) == tkVar) continue;
    v->SetDouble(0);
    std::memset(v->Result1, 0, sizeof v->Result1);
    std::memset(v->Result2, 0, sizeof v->Result2);
    v->Computed = 0;
  }
}

// --- Search conditions

namespace {

// The relation of index RltnIdx of the session SessionHandle; nullptr for
// none or a closed one.
QlnRelation::TQlnRelation* OpenRelationOf(int16_t SessionHandle, TQlnRltnIdx RltnIdx) {
  if (QlnRelation::DF == nullptr || RltnIdx == 0 || RltnIdx > QlnRelation::MaxRltnIdx) return nullptr;
  QlnRelation::TQlnRelation* r = QlnRelation::DF->GetSessionRelation(SessionHandle, RltnIdx);
  return r != nullptr && r->GetActive() ? r : nullptr;
}

// A number as a key text that reads back as exactly the same value; false
// when there is none (a float with more digits than the short text holds).
bool ExactNumberText(double X, std::string& Text) {
  Text = QlnString::RealStr(X);
  double back = 0;
  return rtl::ValFloat(Text, back) == 0 && back == X;
}

// The text of a key bound for a REAL value of a column of type Type, in
// the notation the key conversion reads; false when the type or the value
// has none, so that no range is derived.
bool BoundText(uint8_t Type, double X, std::string& Text) {
  using namespace QlnDataFile;
  if (std::isnan(X)) return false;
  // The key conversion keeps the low bytes of an integer: a bound beyond
  // the column's values is held to them, so that the range still holds
  // every record the comparison may accept.
  const auto within = [&](double Low, double High) { return ExactNumberText(std::clamp(X, Low, High), Text); };
  switch (Type) {
    case ctSmallInt: return within(-32768, 32767);
    case ctByte: return within(0, 255);
    case ctAutoInc:
    case ctLink:
    case ctInteger: return within(-2147483648.0, 2147483647.0);
    case ctInt64: return within(-9e18, 9e18);
    case ctChar:
    case ctFloat:
    case ctMemo:
    case ctBlob:
    case ctRelation:
      return ExactNumberText(X, Text);
    default:
      break;
  }
  if (std::fabs(X) > 2147483647.0) return false;
  switch (Type) {
    case ctBoolean:
      Text = QlnMath::RROUND(X) != 0 ? "Ja" : "Nein";
      return true;
    case ctDate:
      QlnDate::DatumToString(QlnDate::TageInDatum(QlnMath::RROUND(X)), Text);
      return true;
    case ctEnum: {
      // The key conversion reads one character up to 15 as the value
      // number; anything else would be taken for a value name.
      const int32_t v = QlnMath::RROUND(X);
      if (v < 0 || v > 15) return false;
      Text = std::string(1, static_cast<char>(v));
      return true;
    }
    case ctTime: {
      const int32_t v = QlnMath::RROUND(X);
      if (v < 0 || v > 0xFFFF) return false;
      QlnDate::ZeitToString(static_cast<uint16_t>(v), Text);
      return true;
    }
    case ctDateTime:
      QlnDate::QlnTimeStampToString(QlnDate::QlnDateTimeToQlnTimeStamp(X), Text);
      return true;
    default:  // texts, GUIDs: a number has no key text there
      return false;
  }
}

std::string TypeNames(std::initializer_list<const TQlnVariant*> Values) {
  std::string s;
  for (const TQlnVariant* v : Values) {
    if (!s.empty()) s += ':';
    s += QlnVars::GetTypeName(static_cast<uint16_t>(v->DataType));
  }
  return s;
}

bool IsMemoType(int16_t T) { return T == 7 || T == 11 || T == 19; }

// Legacy integer codes of a column value: true as a bare value only when
// the column keeps a null flag and holds no value.
bool IsIntegerCode(int16_t T) {
  switch (T) {
    case 2: case 4: case 5: case 6: case 8: case 13: case 16: case 17: case 20: return true;
    default: return false;
  }
}

}  // namespace

bool DecideOrder(uint8_t Op, int32_t C) {
  switch (Op) {
    case tkLess: return C < 0;
    case tkLessEqual: return C <= 0;
    case tkEqual: return C == 0;
    case tkNotEqual: return C != 0;
    case tkGreaterEqual: return C >= 0;
    default: return C > 0;  // tkGreater
  }
}

struct TQlnCoreSolver::TCondition {
  TQlnCoreSolver& S;
  const std::string& Tokens;
  uint8_t Mode;
  int32_t Pos = 1;
  uint16_t Deepest;
  // The key-range bounds of the first key part that the condition set so
  // far (texts; empty is open).
  std::string Lower, Upper;

  struct TResult {
    uint8_t Value;  // 0 satisfied, 1 not satisfied, 2 undecided
    uint16_t Low, High;
  };

  static uint8_t And(uint8_t a, uint8_t b, uint8_t mode) {
    static constexpr uint8_t normal[3][3] = {{0, 1, 2}, {1, 1, 1}, {2, 1, 2}};
    static constexpr uint8_t check[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 2}};
    return mode == 0 ? check[a][b] : normal[a][b];
  }
  static uint8_t Or(uint8_t a, uint8_t b, uint8_t mode) {
    static constexpr uint8_t normal[3][3] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}};
    static constexpr uint8_t check[3][3] = {{1, 1, 2}, {1, 1, 2}, {2, 2, 2}};
    return mode == 0 ? check[a][b] : normal[a][b];
  }
  uint8_t Peek(int32_t At = 0) const {
    const int32_t p = Pos + At;
    return p >= 1 && p <= static_cast<int32_t>(Tokens.size()) ? static_cast<uint8_t>(Tokens[static_cast<size_t>(p - 1)])
                                                              : 0;
  }
  bool AtEnd() const { return Pos > static_cast<int32_t>(Tokens.size()); }
  static bool IsOperator(uint8_t b) { return b >= tkVon && b <= 0x8B; }

  // The primary table when the run may narrow its current index.
  QlnRelation::TQlnRelation* Primary() const {
    return S.tables_ != nullptr ? OpenRelationOf(S.services_.SessionHandle, S.tables_->GetPrimaryRelation()) : nullptr;
  }

  TResult OrLevel(int Depth) {
    TResult r = AndLevel(Depth);
    while (!AtEnd() && S.Error <= 0 && Peek() == tkOr) {
      ++Pos;
      if (Mode == 0 && Depth == 0 && S.SetIndexRanges) {
        // An alternative makes a key range useless.
        if (QlnRelation::TQlnRelation* primary = Primary(); primary != nullptr) {
          primary->ClrFilter();
          S.SetIndexRanges = false;
        }
      }
      const TResult n = AndLevel(Depth);
      r = {Or(r.Value, n.Value, Mode), std::max(r.Low, n.Low), std::min(r.High, n.High)};
    }
    return r;
  }
  TResult AndLevel(int Depth) {
    TResult r = Factor(Depth);
    while (!AtEnd() && S.Error <= 0 && Peek() == tkAnd) {
      ++Pos;
      const TResult n = Factor(Depth);
      r = {And(r.Value, n.Value, Mode), std::min(r.Low, n.Low), std::max(r.High, n.High)};
    }
    return r;
  }
  TResult Factor(int Depth) {
    TDepth depth(S);
    if (!depth.Ok) {
      S.Fail(60);
      Pos = static_cast<int32_t>(Tokens.size()) + 1;
    }
    if (S.Error > 0 || AtEnd()) return {2, 0, Deepest};
    if (Peek() == tkNot) {
      ++Pos;
      const TResult r = Factor(Depth + 1);
      static constexpr uint8_t normal[3] = {1, 0, 2};
      static constexpr uint8_t check[3] = {1, 1, 2};
      return {Mode == 0 ? check[r.Value] : normal[r.Value], r.High, r.Low};
    }
    if (Peek() == tkOpen) {
      const int32_t save = Pos;
      const int16_t savedError = S.Error;
      ++Pos;
      const TResult r = OrLevel(Depth + 1);
      if (S.Error > 0) return r;
      if (Peek() != tkClose) {
        S.FailWith(56, ")");
        return {2, 0, Deepest};
      }
      ++Pos;
      if (!IsOperator(Peek())) return r;
      // "(1 + 1) = 2": the parentheses belong to the left operand.
      Pos = save;
      S.Error = savedError;
    }
    return Comparison(Depth);
  }

  // Evaluates one operand at Pos into V; its H into h, P raised to it.
  int16_t Operand(TQlnVariant& V, uint16_t& P, uint16_t& h) {
    h = 0;
    const int16_t e = S.CalcExpression(Tokens, Pos, Mode, S.relations_, V, h);
    P = std::max(P, h);
    return e;
  }
  static int16_t Combine(int16_t New, int16_t Old) { return New > 0 ? New : CombineErrors(New, Old); }

  TResult Comparison(int Depth) {
    // The column of the primary table that the left operand is alone.
    uint16_t column = 0;
    const bool columnToken = Peek() == tkField && Pos + 3 <= static_cast<int32_t>(Tokens.size());
    if (columnToken) {
      column = static_cast<uint16_t>(Peek(2) | (Peek(3) << 8));
      if (S.tables_ == nullptr || Peek(1) != S.tables_->GetPrimaryRelation()) column = 0;
    }
    const int32_t start = Pos;
    QlnDataFile::CheckUnDef = QlnDataFile::UnDef = false;
    TQlnVariant l, r, u;
    uint16_t p = 0, hl = 0, hr = 0, hu = 0;
    int16_t e = Operand(l, p, hl);
    if (e > 0) {
      S.Fail(e);
      return {2, p, Deepest};
    }
    const bool singleColumn = columnToken && Pos == start + 4;
    const bool nullable = singleColumn && QlnDataFile::CheckUnDef;
    const bool isNull = singleColumn && S.LastRunNull;
    if (!singleColumn || !IsOperator(Peek()) || Peek() == tkIn) column = 0;
    uint8_t op = 0;
    bool decided = false;
    if (!IsOperator(Peek())) {
      decided = BareValue(l, singleColumn, nullable, isNull, e);
    } else {
      op = Peek();
      ++Pos;
      const uint8_t rightToken = Peek();
      e = Combine(Operand(r, p, hr), e);
      if (l.DataType == tyString) QlnString::SwitchStringW(l.StrValue);
      if (r.DataType == tyString && op != tkIn) QlnString::SwitchStringW(r.StrValue);
      if (e <= 0 && op == tkVon) {
        if (Peek() != tkLessEqual) {
          e = 48;
        } else {
          ++Pos;
          e = Combine(Operand(u, p, hu), e);
          if (u.DataType == tyString) QlnString::SwitchStringW(u.StrValue);
          if (e <= 0) decided = Between(l, r, u, e);
        }
      } else if (e <= 0 && op == tkIn) {
        decided = In(rightToken, l, r, p, e);
      } else if (e <= 0) {
        decided = Compare(op, l, r, e);
      }
    }
    if (e > 0) {
      S.Fail(e);
      return {2, p, Deepest};
    }
    if (Mode == 0 && column != 0 && Depth == 0 && hr == 0 && hu == 0) IndexRange(column, op, l, r, u);
    if (e < 0) return {2, p, Deepest};
    return decided ? TResult{0, Deepest, p} : TResult{1, p, Deepest};
  }

  // A value standing alone as a comparison.
  bool BareValue(const TQlnVariant& l, bool SingleColumn, bool Nullable, bool IsNull, int16_t& e) {
    if (IsReal(l)) return SingleColumn && Nullable ? !IsNull : l.AsDouble() != 0.0;
    if (l.DataType == tyString) return !l.StrValue.empty();
    if (IsMemoType(l.DataType)) return S.services_.MemoBlock != 0;
    if (IsIntegerCode(l.DataType)) return QlnDataFile::CheckUnDef && QlnDataFile::UnDef;
    if (e == 0) e = 48;
    return false;
  }

  bool Between(const TQlnVariant& l, const TQlnVariant& r, const TQlnVariant& u, int16_t& e) {
    if (l.DataType != r.DataType || l.DataType != u.DataType || (l.DataType != tyReal && l.DataType != tyString)) {
      e = 44;
      QlnError::Missed = TypeNames({&l, &r, &u});
      return false;
    }
    if (IsReal(l)) return r.AsDouble() <= l.AsDouble() && l.AsDouble() <= u.AsDouble();
    const auto& options = S.services_.CompareOptions;
    return S.services_.StrCompareW(r.StrValue, l.StrValue, options) <= 0 &&
           S.services_.StrCompareW(l.StrValue, u.StrValue, options) <= 0;
  }

  // The text of the memo read last as a line list: in mode 3 only (other
  // modes have no text to look at); the caller frees it.
  int16_t MemoLines(int16_t Type, QlnText::TTextZeile*& Lines) {
    Lines = nullptr;
    if (Mode != 3) return 0;
    QlnRelation::TQlnRelation* rel =
        QlnRelation::DF != nullptr ? QlnRelation::DF->GetRelation(S.services_.MemoRltnHdl) : nullptr;
    if (rel == nullptr || !rel->GetActive()) return 58;
    const auto block = static_cast<int32_t>(S.services_.MemoBlock);
    const int16_t r = Type == 7 ? rel->ReadMemoTextList(block, Lines) : rel->ReadBlobTextList(block, Lines);
    return QlnResult::ErrorNumber(r);
  }

  // "in": the right operand is a set literal, its value the elements' code.
  bool In(uint8_t RightToken, const TQlnVariant& l, const TQlnVariant& r, uint16_t& P, int16_t& e) {
    if (RightToken == tkAlles) {
      e = 44;
      QlnError::Missed = QlnVars::GetTypeName(static_cast<uint16_t>(l.DataType)) + "->STRING";
      return false;
    }
    if (RightToken != tkBracket || r.DataType != tyString) {
      e = 44;
      QlnError::Missed = "";
      return false;
    }
    // A memo matches an element when one of its lines matches it as a
    // pattern; the elements are texts.
    const bool memo = l.DataType == 7 || l.DataType == 19;
    QlnText::TTextZeile* lines = nullptr;
    if (memo) {
      if (const int16_t m = MemoLines(l.DataType, lines); m != 0) {
        e = m;
        return false;
      }
    }
    const int16_t wanted = memo ? tyString : l.DataType;
    const std::string elements = rtl::WideToAnsi(r.StrValue);
    const auto size = static_cast<int32_t>(elements.size());
    int32_t pos = 1;
    TQlnVariant element;
    bool found = false;
    while (!found && pos <= size) {
      uint16_t h = 0;
      const int16_t ee = S.CalcExpression(elements, pos, Mode, S.relations_, element, h);
      P = std::max(P, h);
      if (ee > 0) {
        e = ee;
        break;
      }
      if (ee < 0) e = -1;
      if (pos <= size && static_cast<uint8_t>(elements[static_cast<size_t>(pos - 1)]) == tkAnd) {
        ++pos;
      } else if (pos <= size) {
        e = 45;
        QlnError::Missed = std::string(1, elements[static_cast<size_t>(pos - 1)]);
        break;
      }
      if (element.DataType != wanted) {
        e = 44;
        QlnError::Missed = "";
        break;
      }
      if (Mode == 0 || ee < 0) continue;  // checking: every element is looked at
      if (memo) found = QlnText::MemoMatch(lines, rtl::WideToAnsi(element.StrValue));
      else if (IsReal(l)) found = l.AsDouble() == element.AsDouble();
      else
        found = (!element.StrValue.empty() && QlnString::MatchW(l.StrValue, element.StrValue)) ||
                l.StrValue == element.StrValue ||
                (!l.StrValue.empty() && QlnString::MatchW(element.StrValue, l.StrValue));
    }
    QlnText::LoescheText(lines);
    return found && e <= 0;
  }

  // has and like over the lines of the memo read last.
  bool MemoCompare(uint8_t op, const TQlnVariant& l, const TQlnVariant& r, int16_t& e) {
    if (op != tkContains && op != tkLike) {
      e = 49;
      return false;
    }
    QlnText::TTextZeile* lines = nullptr;
    if (const int16_t m = MemoLines(l.DataType, lines); m != 0) {
      e = m;
      return false;
    }
    const std::string pattern = rtl::WideToAnsi(r.StrValue);
    bool found = false;
    for (const QlnText::TTextZeile* line = lines; line != nullptr && !found; line = line->Next) {
      const std::string_view text = QlnText::LineText(*line);
      found = op == tkContains ? text.find(pattern) != std::string_view::npos : QlnString::Match(text, pattern);
    }
    QlnText::LoescheText(lines);
    return found;
  }

  bool Compare(uint8_t op, const TQlnVariant& l, const TQlnVariant& r, int16_t& e) {
    if (l.DataType == tyNull || r.DataType == tyNull) return false;  // NULL compares false
    if (IsReal(l) && IsReal(r)) {
      const double a = l.AsDouble();
      const double b = r.AsDouble();
      if (op > tkGreater) {
        e = 49;
        return false;
      }
      if (std::isnan(a) || std::isnan(b)) return false;
      return DecideOrder(op, a < b ? -1 : a > b ? 1 : 0);
    }
    if (l.DataType == tyString && r.DataType == tyString) {
      switch (op) {
        case tkContains: return QlnString::NPosW(r.StrValue, l.StrValue, 1) > 0;
        case tkLike: return QlnString::MatchW(l.StrValue, r.StrValue);
        case tkSimilar: return QlnString::Soundex(l.StrValue) == QlnString::Soundex(r.StrValue);
        default:
          if (op > tkGreater) {
            e = 49;
            return false;
          }
          return DecideOrder(op, S.services_.StrCompareW(l.StrValue, r.StrValue, S.services_.CompareOptions));
      }
    }
    if ((l.DataType == 7 || l.DataType == 19) && r.DataType == tyString) return MemoCompare(op, l, r, e);
    // Two values of another equal type (memos, objects) have no order.
    if (l.DataType == r.DataType) return false;
    e = 44;
    QlnError::Missed = TypeNames({&l, &r});
    return false;
  }


  // The key bounds that a comparison of column (alone on the left) allows:
  // p the quality, 0 when it gives none.
  uint8_t Bounds(uint8_t Type, uint8_t op, const TQlnVariant& l, const TQlnVariant& r, const TQlnVariant& u,
                 std::string& b1, std::string& b2) {
    std::string rt, ut;
    if (IsReal(l)) {
      if (!IsReal(r) || !BoundText(Type, r.AsDouble(), rt)) return 0;
      if (op == tkVon && (!IsReal(u) || !BoundText(Type, u.AsDouble(), ut))) return 0;
    } else if (l.DataType == tyString && r.DataType == tyString) {
      // A wide text the key conversion's 8-bit form cannot hold would give
      // a wrong bound.
      const auto narrow = [](const std::u16string& w, std::string& a) {
        a = rtl::WideToAnsi(w);
        return rtl::AnsiToWide(a) == w;
      };
      if (!narrow(r.StrValue, rt)) return 0;
      if (op == tkVon && (u.DataType != tyString || !narrow(u.StrValue, ut))) return 0;
    } else {
      return 0;
    }
    switch (op) {
      case tkEqual:
        b1 = rt;
        b2 = rt;
        QlnString::SwitchString(b2, 255);
        return 4;
      case tkLike:
      case tkSimilar: {
        const size_t n = op == tkLike ? std::min(rt.find_first_of("*?^"), rt.size()) : std::min<size_t>(rt.size(), 1);
        if (n == 0 || !IsTextType(Type)) return 0;
        b1 = rt.substr(0, n);
        b2 = b1 + QlnServices::TQlnServices::MaximumStringL(static_cast<int32_t>(255 - n));
        return 3;
      }
      case tkVon:
        b1 = rt;
        b2 = ut;
        return 2;
      case tkGreater:
      case tkGreaterEqual:
        b1 = rt;
        b2.clear();
        return 1;
      case tkLess:
      case tkLessEqual:
        b1.clear();
        b2 = rt;
        return 1;
      default:
        return 0;
    }
  }
  // Prefix ranges of like and similar hold for 8-bit texts only: the
  // greatest string of the key conversion is an 8-bit one.
  static bool IsTextType(uint8_t Type) { return Type == QlnDataFile::ctString || Type == QlnDataFile::ctChar; }

  // Narrows the primary table's current index to the range of a
  // comparison of its column Column (mode 0, depth 0).
  void IndexRange(uint16_t Column, uint8_t op, const TQlnVariant& l, const TQlnVariant& r, const TQlnVariant& u) {
    if (S.Error > 0 || !S.SetIndexRanges) return;
    QlnRelation::TQlnRelation* rel = Primary();
    if (rel == nullptr || rel->AccessKind != QlnRelation::IndexZgr || !rel->CheckIndexOpen(rel->CurIndex, false))
      return;
    const QlnDataFile::TIndexVector& vector = rel->IndexFiles[rel->CurIndex]->Header.Vector;
    const Qln00::TIndexPart first = Qln00::GetPart(vector, 0);
    const Qln00::TIndexPart second = Qln00::GetPart(vector, 1);
    const auto columnOf = [](const Qln00::TIndexPart& part) -> uint16_t {
      if (part.FieldNo == Qln00::fnExpression || (part.FieldNo & Qln00::fnVariable) != 0) return 0;
      return static_cast<uint16_t>(part.FieldNo & 0x3FFF);
    };
    const QlnDataFile::TColumnDefinition* maske = rel->GetMaske();
    if (Column == 0 || Column > rel->DataFile->ColumnCount || maske == nullptr) return;
    const uint8_t type = maske[Column - 1].DataType;
    std::string b1, b2;
    if (columnOf(first) == Column) {
      const uint8_t q = Bounds(type, op, l, r, u, b1, b2);
      if (q == 0) return;
      if ((first.FieldNo & Qln00::fnDescending) != 0) std::swap(b1, b2);
      Lower = b1;
      Upper = b2;
      if (!Lower.empty()) rel->SetFirstInd(Lower);
      if (!Upper.empty()) rel->SetLastInd(Upper);
      S.Priority = q;
    } else if (S.Priority == 4 && columnOf(second) == Column) {
      const uint8_t q = Bounds(type, op, l, r, u, b1, b2);
      if (q == 0) return;
      if ((second.FieldNo & Qln00::fnDescending) != 0) std::swap(b1, b2);
      if (!Lower.empty() && !b1.empty()) rel->AppendFirstInd(Lower, b1);
      if (!Upper.empty() && !b2.empty()) rel->AppendLastInd(Upper, b2);
      S.Priority = static_cast<uint8_t>(S.Priority + q);
    }
  }
};

bool TQlnCoreSolver::X_Passt(const std::string& Tokens, uint8_t RunMode, TQlnRelationVector Relations,
                             int16_t& ErrorOut, uint16_t& H) {
  ErrorOut = 0;
  const uint16_t deepest = tables_ != nullptr ? tables_->RltnPosFromIdx(Relations, 0)
                                              : static_cast<uint16_t>(Relations.empty() ? 2 : Relations.size());
  if (Tokens.empty()) {
    H = deepest;
    return true;
  }
  // Deciding (3), pre-filtering (2) and checking (0) are the only modes; any
  // other one decides nothing.
  if (RunMode != 0 && RunMode != 2 && RunMode != 3) {
    H = 0;
    return false;
  }
  // A condition selects records; it never acts, whoever tests it.
  ActionScope noActions(*this, false);
  const int16_t savedError = Error;
  const TQlnRelationVector savedRelations = relations_;
  Error = 0;
  relations_ = Relations;
  TCondition c{*this, Tokens, RunMode, 1, deepest, {}, {}};
  const TCondition::TResult r = c.OrLevel(0);
  H = r.Low;
  if (Error <= 0 && !c.AtEnd()) {
    QlnError::Missed = std::string(1, static_cast<char>(c.Peek()));
    Error = 45;
  }
  if (Error < 0) Error = 0;
  ErrorOut = Error;
  // A condition that failed somewhere is undecided, whatever its other
  // parts gave: never satisfied.
  const uint8_t value = Error != 0 ? 2 : r.Value;
  if (Error != 0) {
    H = 0;
    Report(Error, Tokens, 1, c.Pos);
  }
  Error = savedError;
  relations_ = savedRelations;
  switch (RunMode) {
    case 3: return value == 0;
    case 2: return value != 1;
    default: return value == 2;
  }
}

int16_t TQlnCoreSolver::TestSelektion(const std::string& Tokens, uint16_t RunMode) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  const bool saved = vars.TestMode;
  vars.TestMode = true;
  int16_t e = 0;
  uint16_t h = 0;
  X_Passt(Tokens, static_cast<uint8_t>(RunMode), {}, e, h);
  vars.TestMode = saved;
  return e;
}


// --- Set functions

double TQlnCoreSolver::DoADL(uint8_t Op, TQlnRltnIdxSet RltnSet, const std::string& Cond,
                             TQlnRelationVector Relations) {
  if (tables_ != nullptr) QlnServices::ExcludeRltnIdx(RltnSet, tables_->GetPrimaryRelation());
  const bool savedSkip = SkipVariableAggregates;
  SkipVariableAggregates = true;
  if (Op == tkLink) ClearSummen(0, RltnSet, false);
  double result = 0;
  // The argument is checked in every run, before any record is read.
  const int16_t checked = TestSelektion(Cond, 2);
  Fail(checked);
  if (Mode != 3 || checked != 0) {
    TestFC();
  } else if (tables_ == nullptr) {
    Fail(58);
  } else if (Op == tkLink && RltnSet == 0) {
    Fail(CompleteFileOp(Cond, result));
  } else {
    const bool savedRanges = SetIndexRanges;
    SetIndexRanges = false;
    int16_t e = 0;
    result = tables_->SetFunction(*this, Op, RltnSet, Cond, Relations, e);
    Fail(e);
    SetIndexRanges = savedRanges;
  }
  SkipVariableAggregates = savedSkip;
  return result;
}

int16_t TQlnCoreSolver::CompleteFileOp(const std::string& Cond, double& Res) {
  Res = 0;
  const TQlnRltnIdx primary = tables_ != nullptr ? tables_->GetPrimaryRelation() : 0;
  QlnRelation::TQlnRelation* rel = OpenRelationOf(services_.SessionHandle, primary);
  if (rel == nullptr) return 58;
  TQlnRltnIdxSet own = 0;
  QlnServices::IncludeRltnIdx(own, primary);
  rel->Push();
  ClearSummen(0, own, false);
  if (rel->WaitRead() != 0) {
    rel->Pop();
    return 103;
  }
  // A choice the caller made stays its own: this one is undone at the end.
  const bool savedRanges = SetIndexRanges;
  uint8_t savedIndex = 0;
  QlnRelation::ZugriffsArt savedAccess = QlnRelation::NummerZgr;
  rel->CheckIndexAutomatik(Cond, savedIndex, savedAccess);
  int16_t result = 0;
  int16_t code = 0;
  for (int32_t recNo = rel->ErsteRecNr(true, code); code == 0; recNo = rel->NaechsteRecNr(true, code)) {
    rel->DataFile->CurRecNo = recNo;
    result = rel->ReadDat();
    if (result != 0) break;
    int16_t e = 0;
    uint16_t h = 0;
    if (X_Passt(Cond, 3, {}, e, h)) {
      Res = 1.0;
      CheckSummen(own);
    }
  }
  // An index step that failed is no end of the range.
  if (result == 0 && code > 1 && code != 19) result = code;
  rel->ClearIndexAutomatik(savedIndex, savedAccess);
  SetIndexRanges = savedRanges;
  rel->EndRead();
  rel->Pop();
  return QlnResult::ErrorNumber(result);
}


// --- Finding records by key

int32_t TQlnCoreSolver::SetFindRec(int16_t RltnHdl, const std::string& Key, const std::string& IndexName,
                                   int16_t Exact) {
  using QlnRelation::TRelationList;
  QlnRelation::TQlnRelation* rel = nullptr;
  if (tables_ != nullptr && TRelationList::GetSessionHandle(RltnHdl) == services_.SessionHandle)
    rel = tables_->TableRelation(TRelationList::GetRltnIdx(RltnHdl));
  int16_t slot = -1;
  if (rel != nullptr) {
    if (!IndexName.empty()) slot = rel->GetIndexNo(IndexName);
    else if (rel->AccessKind == QlnRelation::IndexZgr) slot = rel->CurIndex;
  }
  if (slot < 0 || !rel->CheckIndexOpen(slot, false)) {
    FailWith(36, "");
    return 0;
  }
  Qln00::TIndexFile& file = *rel->IndexFiles[static_cast<size_t>(slot)];
  Qln00::TIndexInfo wanted{};
  if (const int16_t r = Qln00::StringToIndex(*rel, file.Header.Vector, Key, Qln00::FirstKeyMode, ',', wanted);
      r != 0) {
    FailWith(QlnResult::ErrorNumber(r), "");
    return 0;
  }
  if (rel->GetFileSize() == 0) return 0;
  Qln00::TIndexInfo found = wanted;
  const int16_t r = file.Suche_Index(found);
  if (r != 0) {
    // 1: no key at or after Key; a failure is reported, never taken for
    // "not found".
    if (r < 0) FailWith(static_cast<int16_t>(-r), "");
    return 0;
  }
  if (Exact != 0 && !Qln00::Gleicher_Index(*rel, wanted, found, file.Header.Vector)) return 0;
  return Qln00::KeyRecNo(found);
}


// --- System functions

namespace {

// A signature's letter, as the user stack takes it: results other than I,
// R, S and O are none (X).
char ResultLetter(std::string_view Signature) {
  const char r = Signature.empty() ? 'X' : Signature[0];
  return r == 'I' || r == 'R' || r == 'S' || r == 'O' ? r : 'X';
}

// The number of a value an I or R parameter takes: an object gives its
// handle.
double NumberOf(const TQlnVariant& V) {
  return QlnVars::IsClassType(static_cast<uint16_t>(V.DataType)) ? V.AsInt32() : V.AsDouble();
}

// An I parameter's number: rounded half away from zero (2.5 gives 3), held
// to -2147483647..2147483647.
int32_t RoundedOf(double D) {
  if (std::isnan(D)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(D), -2147483647.0, 2147483647.0));
}

}  // namespace

int16_t TQlnCoreSolver::ExecuteExtCall(uint16_t K, const Qln02::TUserStackEntries& Entries) {
  if (QlnExtCalls::ExternalCalls == nullptr) return -2;
  return QlnExtCalls::ExternalCalls->CallExtCall(QlnExtCalls::ExtCallGroup, K, Entries);
}

bool TQlnCoreSolver::GetExtCallAttributes(uint16_t K, Qln02::TMemberAttributes& Attributes) {
  return QlnCoder::TQlnCoreCoder::GetExtCallAttributes(K, Attributes);
}

bool TQlnCoreSolver::PushSystemArgument(char PassMode, char Type) {
  TQlnVariant a;
  if (PassMode == 'V' && Type != 'O') {
    uint16_t number = 0;
    if (!ReadIf(tkVar)) {
      FailWith(56, "variable");
      return false;
    }
    if (!ReadWord(Code, Pos, number)) {
      Fail(41);
      return false;
    }
    uint16_t level = 0;
    const int16_t r = services_.Variables->GetVarAsVariant(number, Mode, relations_, level, a);
    if (r != 0) {
      Fail(r);
      return false;
    }
    RaiseH(level);
    if (level > 0) TestFC();
    const bool text = a.DataType == 1 || a.DataType == tyString;
    if (Type == 'S' ? !text : !IsReal(a)) {
      SetTypeMismatch(a.DataType, Type == 'S' ? tyString : tyReal);
      return false;
    }
    UserStack.PushInt16(static_cast<int16_t>(number));
  } else if (PassMode != ' ' || (Type != 'I' && Type != 'R' && Type != 'S' && Type != 'O')) {
    FailWith(44, std::string{PassMode, Type});
    return false;
  } else if (Type == 'S' && PLookTokenSort() == 1 && PLookType() == QlnDataFile::ctMemo) {
    return PushMemoArgument();
  } else if (!Argument(a, Type == 'S' ? tyString : Type == 'O' ? QlnVars::dtObject : tyReal)) {
    return false;
  }
  switch (Type) {
    case 'I': UserStack.PushInt32(RoundedOf(NumberOf(a))); break;
    case 'R': UserStack.PushDouble(NumberOf(a)); break;
    case 'S': UserStack.PushString(rtl::WideToAnsi(a.StrValue)); break;
    default: UserStack.PushInt32(a.AsInt32()); break;
  }
  return true;
}

bool TQlnCoreSolver::PushMemoArgument() {
  TQlnVariant a;
  if (!Argument(a, 0)) return false;
  // Reading the column made its memo the memo read last.
  QlnRelation::TQlnRelation* rel =
      QlnRelation::DF != nullptr ? QlnRelation::DF->GetRelation(services_.MemoRltnHdl) : nullptr;
  if (rel == nullptr || !rel->GetActive()) {
    Fail(58);
    return false;
  }
  QlnText::TTextZeile* lines = nullptr;
  const int16_t r = rel->ReadMemoTextList(static_cast<int32_t>(services_.MemoBlock), lines);
  const std::unique_ptr<QlnText::TTextZeile, void (*)(QlnText::TTextZeile*)> owned(
      lines, [](QlnText::TTextZeile* l) { QlnText::LoescheText(l); });
  if (r != 0) {
    Fail(QlnResult::ErrorNumber(r));
    return false;
  }
  UserStack.PushText(lines);
  return true;
}

void TQlnCoreSolver::PopSystemArgument(char PassMode, char Type, bool WriteBack) {
  double number = 0;
  std::string text;
  switch (Type) {
    case 'R': number = UserStack.PopDouble(); break;
    case 'S': UserStack.PopString(text); break;
    default: number = UserStack.PopInt32(); break;
  }
  if (PassMode != 'V' || Type == 'O') return;
  const auto variable = static_cast<uint16_t>(UserStack.PopInt16());
  if (!WriteBack) return;
  QlnVars::TQlnVariables& vars = *services_.Variables;
  Fail(Type == 'S' ? vars.VarSetValue(variable, 1, text, 0) : vars.VarSetValue(variable, tyReal, number, 0));
}

void TQlnCoreSolver::ExecuteSystemFunction(uint8_t Kind, TQlnVariant& V) {
  const uint32_t depth = UserStack.Top();
  uint16_t number = 0;
  if (!ReadWord(Code, Pos, number)) {
    Fail(41);
    return;
  }
  const bool member = Kind == skPropertyRead || Kind == skPropertyWrite || Kind == skMethod;
  const int32_t handle = member ? V.AsInt32() : 0;
  uint16_t classId = 0;
  if (member) {
    const auto type = static_cast<uint16_t>(V.DataType);
    classId = type == QlnVars::dtObject ? GetObjectClassId(handle) : type;
    if (classId == 0) {
      FailWith(133, "");
      return;
    }
  }

  Qln02::TMemberAttributes attributes;
  bool known = false;
  switch (Kind) {
    case skExternal: known = GetExtCallAttributes(number, attributes); break;
    case skRegistered: known = GetFunctionAttributes(number, attributes) == 0; break;
    case skPropertyRead:
    case skPropertyWrite:
    case skMethod: known = Qln02::GetMemberAttributes(classId, number, attributes) == 0; break;
    default: rtl::Assert(false, "QlnSolver");
  }
  if (!known) {
    if (Kind == skExternal) FailWith(119, "");
    else FailWith(136, "");
    return;
  }
  std::string signature = attributes.Signature;
  if (Kind == skPropertyRead || Kind == skPropertyWrite) {
    const uint16_t t = attributes.DataType;
    const char letter = t == tyReal ? 'R' : t == 1 || t == tyString ? 'S' : 'O';
    signature = Kind == skPropertyRead ? std::string(1, letter) : std::string{'X', ' ', letter};
  }
  if (signature.empty()) signature = "X";
  signature[0] = ResultLetter(signature);
  const size_t params = (signature.size() - 1) / 2;
  if (params + 2 > Qln02::MaxUserStackEntries) {
    FailWith(44, signature.substr(0, 40));
    return;
  }

  // The frame: the result slot, the object, the parameters.
  size_t pushed = 0;
  bool read = false;
  try {
    switch (signature[0]) {
      case 'I': case 'O': UserStack.PushInt32(0); break;
      case 'R': UserStack.PushDouble(0); break;
      case 'S': UserStack.PushString(""); break;
      default: break;
    }
    UserStack.PushInt32(handle);
    for (; pushed < params; ++pushed) {
      if (!(Kind == skPropertyWrite ? Expect(tkAssign) : Expect(pushed == 0 ? tkOpen : tkAnd))) break;
      read = true;
      if (!PushSystemArgument(signature[2 * pushed + 1], signature[2 * pushed + 2])) break;
    }
  } catch (const Qln02::EBriskStackError&) {
    Fail(60);
  }
  if (read && Kind != skPropertyWrite && Error <= 0) Expect(tkClose);
  if (Error > 0) {
    UserStack.Unwind(depth);
    return;
  }

  // The call.
  bool succeeded = false;
  if (Actions()) {
    Qln02::TUserStackEntries entries;
    UserStack.GetUserStack(signature, entries);
    int16_t e = 0;
    switch (Kind) {
      case skExternal: {
        const int16_t r = ExecuteExtCall(number, entries);
        if (r == -2) FailWith(119, attributes.Name.substr(0, 40));
        else if (r == -1) FailWith(118, attributes.Name.substr(0, 40));
        succeeded = r == 0;
        break;
      }
      case skRegistered: e = ExecuteFunction(number, entries, true); break;
      case skPropertyRead: e = handle == 0 ? 133 : GetPropertyValue(handle, number, entries, true); break;
      default: e = handle == 0 ? 133 : ExecuteMethod(handle, number, entries, true); break;
    }
    if (Kind != skExternal) {
      if (e > 0 && member && e != 133) FailWith(e, GetLastObjectErrorMsg());
      else if (e != 0) FailWith(e, "");
      succeeded = e == 0;
    }
  } else {
    TestFC();
  }

  // Take the frame off: the parameters last to first, the object, the
  // result.
  for (size_t i = params; i >= 1; --i) PopSystemArgument(signature[2 * i - 1], signature[2 * i], succeeded);
  UserStack.PopInt32();
  switch (signature[0]) {
    case 'I': QlnVariantSetDoubleValue(V, UserStack.PopInt32()); break;
    case 'R': QlnVariantSetDoubleValue(V, UserStack.PopDouble()); break;
    case 'S': {
      std::string s;
      UserStack.PopString(s);
      QlnVariantSetStringValue(V, rtl::AnsiToWide(s));
      break;
    }
    case 'O': {
      const int32_t result = UserStack.PopInt32();
      const auto type = QlnVars::IsClassType(attributes.DataType) ? attributes.DataType : QlnVars::dtObject;
      QlnVariant::QlnVariantSetObjectValue(V, type, result);
      break;
    }
    default: break;
  }
  rtl::Assert(UserStack.Top() == depth, "QlnSolver");
}


}  // namespace QlnSolver
