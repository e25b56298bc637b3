// The solver: search conditions (testing a record, key bounds from a
// condition).
#include "QlnSolver.h"

#include <algorithm>
#include <cmath>

#include "QlnSolverInternal.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "foundation/QlnDate.h"
#include "platform/RtlFormat.h"
#include "tables/Qln00.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace Internal;

// --- Search conditions

namespace {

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
    case ctInteger: return within(-2147483647.0, 2147483647.0);  // -2147483648 is never stored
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
      S.Fail(QlnErr::ExpressionTooComplex);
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
        S.FailWith(QlnErr::ExpressionExpected, ")");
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
    // The right operands before the switch below, kept while index ranges
    // are asked for.
    TQlnVariant asGiven[2];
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
      // The key bounds come from the values as the column holds them; the
      // key's own conversion switches them as it switches stored values.
      const bool keepGiven = S.SetIndexRanges && column != 0;
      if (keepGiven) asGiven[0] = r;
      if (l.DataType == tyString) QlnString::SwitchStringW(l.StrValue);
      if (r.DataType == tyString && op != tkIn) QlnString::SwitchStringW(r.StrValue);
      if (e <= 0 && op == tkVon) {
        if (Peek() != tkLessEqual) {
          e = 48;
        } else {
          ++Pos;
          e = Combine(Operand(u, p, hu), e);
          if (keepGiven) asGiven[1] = u;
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
    if (Mode == 0 && column != 0 && Depth == 0 && hr == 0 && hu == 0)
      IndexRange(column, op, l, asGiven[0], asGiven[1]);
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
    if (Type == QlnDataFile::ctChar && l.DataType == tyString) return CharBounds(op, r, u, b1, b2);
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
  // The bounds of a comparison of a character column. Its key holds the
  // character's byte and orders by it, while the comparison reads texts as
  // the session compares them (without regard to case): the range runs
  // from the least to the greatest byte whose text passes, so that it holds
  // every record the comparison accepts. p is 4 only for one character.
  uint8_t CharBounds(uint8_t op, const TQlnVariant& r, const TQlnVariant& u, std::string& b1, std::string& b2) {
    if (r.DataType != tyString || (op == tkVon && u.DataType != tyString)) return 0;
    if (op != tkEqual && op != tkVon && op != tkGreater && op != tkGreaterEqual && op != tkLess && op != tkLessEqual)
      return 0;
    QlnServices::TQlnServices& services = S.services_;
    int least = -1, greatest = -1;
    for (int byte = 0; byte < 256; ++byte) {
      const std::u16string text =
          byte == 0 ? std::u16string() : rtl::AnsiToWide(std::string(1, static_cast<char>(byte)));
      const bool passes =
          op == tkVon ? services.StrCompareW(text, r.StrValue, services.CompareOptions) >= 0 &&
                            services.StrCompareW(text, u.StrValue, services.CompareOptions) <= 0
                      : DecideOrder(op, services.StrCompareW(text, r.StrValue, services.CompareOptions));
      if (!passes) continue;
      if (least < 0) least = byte;
      greatest = byte;
    }
    // No character passes: the comparison alone decides.
    if (least < 0) return 0;
    // The byte 0 is the empty text, which leaves its end of the range open.
    b1 = least == 0 ? std::string() : std::string(1, static_cast<char>(least));
    b2 = greatest == 0 ? std::string() : std::string(1, static_cast<char>(greatest));
    return least == greatest && least != 0 ? 4 : 2;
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
  if (RunMode != 0) ++RecordTests;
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
  QlnResult::Discard(X_Passt(Tokens, static_cast<uint8_t>(RunMode), {}, e, h), "a check without records: its error is the answer");
  vars.TestMode = saved;
  return e;
}

}  // namespace QlnSolver
