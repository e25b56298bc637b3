#include "QlnSolver.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "QlnExpression.h"
#include "QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace QlnToken;
using QlnVariant::QlnVariantClear;
using QlnVariant::QlnVariantSetDoubleValue;
using QlnVariant::QlnVariantSetStringValue;

namespace {

constexpr int16_t tyNull = -1;
constexpr int16_t tyReal = 3;
constexpr int16_t tyString = 18;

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
  if (Error > 0) return;
  QlnError::Missed = Missed;
  Fail(E);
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
    case tgFonts: case tkExternal: case tkRegistered:
      if (SystemFunctions == nullptr) break;
      SystemFunctions->Evaluate(*this, token, V);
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
      if ((member != tkProperty && member != tkMethod) || SystemFunctions == nullptr) {
        const char c = static_cast<char>(member);
        FailWith(45, std::string_view(&c, 1));
        return;
      }
      SystemFunctions->Evaluate(*this, member, V);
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
  if (tables_ == nullptr || !QlnServices::InSetRltnIdx(table < 63 ? table : 0, tables_->OpenRelations()) ||
      table == 0 || table > 62) {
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
  QlnVariantSetDoubleValue(V, 0);
  // The argument is checked in every run, before any record is read.
  const int16_t checked = TestSelektion(std::string(block), 2);
  if (checked > 0) {
    Fail(checked);
    return;
  }
  if (Mode != 3) {
    TestFC();
    return;
  }
  if (tables_ == nullptr) {
    Fail(58);
    return;
  }
  int16_t e = 0;
  const double r = tables_->SetFunction(*this, Token, set, std::string(block), relations_, e);
  if (e != 0) Fail(e);
  QlnVariantSetDoubleValue(V, r);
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

void TQlnCoreSolver::CheckSummen(TQlnRltnIdxSet RltnSet) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  if (vars.AggregateGuard > 0) return;
  ++vars.AggregateGuard;
  for (uint16_t n = 2; n <= vars.VarGetCountVariables(); ++n) {
    if (!vars.VarIsDef(n)) continue;
    auto* v = dynamic_cast<QlnVars::TQlnDefVariable*>(vars.VarGetVariable(n));
    if (v == nullptr || !QlnVars::StatFun(v->Name) || v->Name.size() < 2) continue;
    if ((v->Tables & 1) != (RltnSet & 1) || !QlnServices::Subset(v->Tables, RltnSet)) continue;
    const std::string code = v->Name;
    if (SkipVariableAggregates && code.size() == 5 && static_cast<uint8_t>(code[2]) == tkVar) continue;
    TQlnVariant value;
    int32_t pos = 3;
    uint16_t h = 0;
    CalcExpression(code, pos, 3, kNoRelations, value, h);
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

struct TQlnCoreSolver::TCondition {
  TQlnCoreSolver& S;
  const std::string& Tokens;
  uint8_t Mode;
  int32_t Pos = 1;
  uint16_t Deepest;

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
  uint8_t Peek() const {
    return Pos <= static_cast<int32_t>(Tokens.size()) ? static_cast<uint8_t>(Tokens[static_cast<size_t>(Pos - 1)]) : 0;
  }
  bool AtEnd() const { return Pos > static_cast<int32_t>(Tokens.size()); }

  TResult OrLevel(int Depth) {
    TResult r = AndLevel(Depth);
    while (!AtEnd() && S.Error <= 0 && Peek() == tkOr) {
      ++Pos;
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
      const uint8_t next = Peek();
      if (next < tkVon || next > 0x8B) return r;
      // "(1 + 1) = 2": the parentheses belong to the left operand.
      Pos = save;
      S.Error = savedError;
    }
    return Comparison();
  }

  // Evaluates one operand at Pos into V; P is raised to its H.
  int16_t Operand(TQlnVariant& V, uint16_t& P) {
    uint16_t h = 0;
    const int16_t e = S.CalcExpression(Tokens, Pos, Mode, S.relations_, V, h);
    P = std::max(P, h);
    return e;
  }

  TResult Comparison() {
    TQlnVariant l;
    TQlnVariant r;
    uint16_t p = 0;
    int16_t e = Operand(l, p);
    if (e > 0) {
      S.Fail(e);
      return {2, p, Deepest};
    }
    const uint8_t op = Peek();
    bool decided = false;
    if (op < tkVon || op > 0x8B) {
      if (e == 0) {
        if (IsReal(l)) decided = l.AsDouble() != 0.0;
        else if (l.DataType == tyString) decided = !l.StrValue.empty();
        else e = 48;
      }
    } else {
      ++Pos;
      const uint8_t rightToken = Peek();
      const int16_t e2 = Operand(r, p);
      e = e2 > 0 ? e2 : CombineErrors(e2, e);
      // Decided also when not computable now: the types are checked in
      // every mode, and a type error overrides the -1.
      if (op == tkVon && e <= 0) {
        TQlnVariant u;
        if (Peek() != tkLessEqual) {
          e = 48;
        } else {
          ++Pos;
          const int16_t e3 = Operand(u, p);
          e = e3 > 0 ? e3 : CombineErrors(e3, e);
          if (e <= 0) decided = Between(l, r, u, e);
        }
      } else if (op == tkIn && e <= 0) {
        decided = In(rightToken, l, r, p, e);
      } else if (e <= 0) {
        decided = Compare(op, l, r, e);
      }
    }
    if (e > 0) {
      S.Fail(e);
      return {2, p, Deepest};
    }
    if (e < 0) return {2, p, Deepest};
    return decided ? TResult{0, Deepest, p} : TResult{1, p, Deepest};
  }

  bool Between(TQlnVariant& l, TQlnVariant& r, TQlnVariant& u, int16_t& e) {
    if (l.DataType != r.DataType || l.DataType != u.DataType || (l.DataType != tyReal && l.DataType != tyString)) {
      e = 44;
      QlnError::Missed = QlnVars::GetTypeName(static_cast<uint16_t>(l.DataType)) + ":" +
                         QlnVars::GetTypeName(static_cast<uint16_t>(r.DataType)) + ":" +
                         QlnVars::GetTypeName(static_cast<uint16_t>(u.DataType));
      return false;
    }
    if (IsReal(l)) return r.AsDouble() <= l.AsDouble() && l.AsDouble() <= u.AsDouble();
    for (TQlnVariant* v : {&l, &r, &u}) QlnString::SwitchStringW(v->StrValue);
    const auto& options = S.services_.CompareOptions;
    return S.services_.StrCompareW(r.StrValue, l.StrValue, options) <= 0 &&
           S.services_.StrCompareW(l.StrValue, u.StrValue, options) <= 0;
  }

  // "in": the right operand is a set literal, its value the elements' code.
  bool In(uint8_t RightToken, TQlnVariant& l, const TQlnVariant& r, uint16_t& P, int16_t& e) {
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
    if (l.DataType == tyString) QlnString::SwitchStringW(l.StrValue);
    const std::string elements = rtl::WideToAnsi(r.StrValue);
    const auto size = static_cast<int32_t>(elements.size());
    int32_t pos = 1;
    TQlnVariant element;
    while (pos <= size) {
      uint16_t h = 0;
      const int16_t ee = S.CalcExpression(elements, pos, Mode, S.relations_, element, h);
      P = std::max(P, h);
      if (ee > 0) {
        e = ee;
        return false;
      }
      if (ee < 0) e = -1;
      if (pos <= size && static_cast<uint8_t>(elements[static_cast<size_t>(pos - 1)]) == tkAnd) ++pos;
      else if (pos <= size) {
        e = 45;
        QlnError::Missed = std::string(1, elements[static_cast<size_t>(pos - 1)]);
        return false;
      }
      if (element.DataType != l.DataType) {
        e = 44;
        QlnError::Missed = "";
        return false;
      }
      if (Mode == 0 || ee < 0) continue;  // checking: every element is looked at
      if (IsReal(l) ? l.AsDouble() == element.AsDouble()
                    : (!element.StrValue.empty() && QlnString::MatchW(l.StrValue, element.StrValue)) ||
                          l.StrValue == element.StrValue ||
                          (!l.StrValue.empty() && QlnString::MatchW(element.StrValue, l.StrValue)))
        return true;
    }
    return false;
  }

  bool Compare(uint8_t op, TQlnVariant& l, TQlnVariant& r, int16_t& e) {
    if (l.DataType == tyNull || r.DataType == tyNull) return false;  // NULL compares false
      if (l.DataType != r.DataType || (l.DataType != tyReal && l.DataType != tyString)) {
      e = 44;
      QlnError::Missed = QlnVars::GetTypeName(static_cast<uint16_t>(l.DataType)) + ":" +
                         QlnVars::GetTypeName(static_cast<uint16_t>(r.DataType));
      return false;
    }
    int32_t c = 0;
    if (IsReal(l)) {
      const double a = l.AsDouble();
      const double b = r.AsDouble();
      c = a < b ? -1 : a > b ? 1 : 0;
      if (std::isnan(a) || std::isnan(b)) return false;
    } else {
      QlnString::SwitchStringW(l.StrValue);
      QlnString::SwitchStringW(r.StrValue);
      switch (op) {
        case tkContains: return QlnString::NPosW(r.StrValue, l.StrValue, 1) > 0;
        case tkLike: return QlnString::MatchW(l.StrValue, r.StrValue);
        case tkSimilar: return QlnString::Soundex(l.StrValue) == QlnString::Soundex(r.StrValue);
        default: break;
      }
      c = S.services_.StrCompareW(l.StrValue, r.StrValue, S.services_.CompareOptions);
    }
    switch (op) {
      case tkLess: return c < 0;
      case tkLessEqual: return c <= 0;
      case tkEqual: return c == 0;
      case tkNotEqual: return c != 0;
      case tkGreaterEqual: return c >= 0;
      case tkGreater: return c > 0;
      default:
        e = 45;
        QlnError::Missed = std::string(1, static_cast<char>(op));
        return false;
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
  rtl::Assert(RunMode == 0 || RunMode == 2 || RunMode == 3, "QlnExpression");
  // A condition selects records; it never acts, whoever tests it.
  ActionScope noActions(*this, false);
  const int16_t savedError = Error;
  const TQlnRelationVector savedRelations = relations_;
  Error = 0;
  relations_ = Relations;
  TCondition c{*this, Tokens, RunMode, 1, deepest};
  const TCondition::TResult r = c.OrLevel(0);
  H = r.Low;
  if (Error <= 0 && !c.AtEnd()) {
    QlnError::Missed = std::string(1, static_cast<char>(c.Peek()));
    Error = 45;
  }
  if (Error < 0) Error = 0;
  ErrorOut = Error;
  if (Error != 0) {
    H = 0;
    Report(Error, Tokens, 1, c.Pos);
  }
  Error = savedError;
  relations_ = savedRelations;
  switch (RunMode) {
    case 3: return r.Value == 0;
    case 2: return r.Value != 1;
    default: return r.Value == 2;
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


// --- Finding records by key


// --- System functions


}  // namespace QlnSolver
