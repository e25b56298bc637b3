#include "sessions/QlnNativeCondition.h"

#include <algorithm>
#include <cstring>

#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace QlnNativeCondition {

using namespace QlnToken;
using QlnDataFile::TColumnDefinition;

namespace {

// How an operand gets its value.
enum TKind : uint8_t {
  okNumber,  // a numeric literal
  okText,    // a text literal (switched)
  okColumn,  // a number column of a table of level 2 or above
  okReal48,  // a float column of a level 1 table (its 6-byte real)
  okString,  // 8-bit counted text of a table of level 2 or above
};

// How a number column's value bytes read (okColumn): the common types
// directly, the others (dates, date-times) through the data file's
// decoding.
enum TDecode : uint8_t { dcByte, dcInt16, dcInt32, dcInt64, dcDouble, dcOther };

// The deepest nesting of not and parentheses that compiles.
constexpr int MaxNesting = 64;

bool IsOrder(uint8_t op) { return op >= tkLess && op <= tkGreater; }

template <class T>
double Stored(const uint8_t* field) {
  T v;
  std::memcpy(&v, field, sizeof v);
  return static_cast<double>(v);
}

// An order comparison of two numbers, as the solver decides it: a NaN on
// either side makes every one false (not equal too).
bool NumberOrder(uint8_t op, double l, double r) {
  switch (op) {
    case tkLess: return l < r;
    case tkLessEqual: return l <= r;
    case tkEqual: return l == r;
    case tkNotEqual: return l < r || l > r;
    case tkGreaterEqual: return l >= r;
    default: return l > r;  // tkGreater
  }
}

}  // namespace

struct TQlnNativeCondition::TOperand {
  TKind Kind = okNumber;
  uint8_t DataType = 0;                           // okColumn: the column's type
  TDecode Decode = dcOther;                       // okColumn: how its bytes read
  const std::vector<uint8_t>* Record = nullptr;  // the column's record buffer
  uint32_t Offset = 0;                            // of the column's value bytes
  uint32_t Length = 0;                            // value bytes
  bool Nullable = false;                          // a null byte follows them (0: null)
  const int32_t* RecNo = nullptr;                 // a relation that may lack a row: its current record
  double Number = 0;                              // okNumber
  std::u16string Text;                            // okText

  bool IsText() const { return Kind == okText || Kind == okString; }
  const uint8_t* Field() const { return Record->data() + Offset; }

  double NumberValue() const {
    switch (Kind) {
      case okColumn: {
        const uint8_t* f = Field();
        switch (Decode) {
          case dcByte: return f[0];
          case dcInt16: return Stored<int16_t>(f);
          case dcInt32: return Stored<int32_t>(f);
          case dcInt64: return Stored<int64_t>(f);
          case dcDouble: return Stored<double>(f);
          default: return QlnDataFile::NumberValue(DataType, f);
        }
      }
      case okReal48: return QlnDataFile::RealToDouble(Field());
      default: return Number;
    }
  }

  // The text as the solver holds it: a column's bytes as wide text.
  std::u16string TextValue() const {
    if (Kind == okText) return Text;
    const uint8_t* f = Field();
    const size_t n = std::min<size_t>(f[0], Length - 1);
    return rtl::AnsiToWide(std::string_view(reinterpret_cast<const char*>(f + 1), n));
  }
};

struct TQlnNativeCondition::TTest {
  TOperand Left, Right, Upper;  // Upper: the upper bound of von..bis
  uint8_t Op = 0;               // 0: the left column alone
  bool Negate = false;
  uint16_t Position = 0;  // the deepest relation position the test reads
  // Whether the test holds on the current records: a test of a common
  // form by a function of its own (chosen by Compile), any other by
  // TQlnNativeCondition::Holds.
  bool (*Test)(const TQlnNativeCondition&, const TTest&) = nullptr;
};

namespace {

using TTest = TQlnNativeCondition::TTest;

// The text of o as a comparison reads it: a literal as it stands (it was
// switched when compiled), a column's switched into held.
const std::u16string& ComparedText(const TQlnNativeCondition::TOperand& o, std::u16string& held) {
  if (o.Kind == okText) return o.Text;
  held = o.TextValue();
  if (o.Kind == okString) QlnString::SwitchStringW(held);
  return held;
}

// A nullable number column alone: not null.
bool NotNull(const TQlnNativeCondition&, const TTest& t) { return t.Left.Field()[t.Left.Length] != 0; }

// A number column of value type T compared with a number by Op.
template <class T, uint8_t Op>
bool ColumnWithNumber(const TQlnNativeCondition&, const TTest& t) {
  return NumberOrder(Op, Stored<T>(t.Left.Field()), t.Right.Number);
}

template <class T>
auto ColumnWithNumberBy(uint8_t op) -> bool (*)(const TQlnNativeCondition&, const TTest&) {
  switch (op) {
    case tkLess: return ColumnWithNumber<T, tkLess>;
    case tkLessEqual: return ColumnWithNumber<T, tkLessEqual>;
    case tkEqual: return ColumnWithNumber<T, tkEqual>;
    case tkNotEqual: return ColumnWithNumber<T, tkNotEqual>;
    case tkGreaterEqual: return ColumnWithNumber<T, tkGreaterEqual>;
    default: return ColumnWithNumber<T, tkGreater>;
  }
}

// The function of a test of a common form, nullptr for any other.
auto CommonTest(const TTest& t) -> bool (*)(const TQlnNativeCondition&, const TTest&) {
  if (t.Op == 0) return t.Left.Kind == okColumn && t.Left.Nullable && t.Left.RecNo == nullptr ? NotNull : nullptr;
  if (!IsOrder(t.Op) || t.Left.Kind != okColumn || t.Right.Kind != okNumber) return nullptr;
  switch (t.Left.Decode) {
    case dcByte: return ColumnWithNumberBy<uint8_t>(t.Op);
    case dcInt16: return ColumnWithNumberBy<int16_t>(t.Op);
    case dcInt32: return ColumnWithNumberBy<int32_t>(t.Op);
    case dcInt64: return ColumnWithNumberBy<int64_t>(t.Op);
    case dcDouble: return ColumnWithNumberBy<double>(t.Op);
    default: return nullptr;
  }
}

}  // namespace

// Reads token code into tests, in the solver's grammar of conditions;
// false for anything outside the simple forms.
class TCompiler {
 public:
  TCompiler(QlnSession::TQlnSession& Session, const std::string& Tokens, const std::vector<TQlnRltnIdx>& Relations,
            QlnServices::TQlnRltnIdxSet MayLackRow, TQlnNativeCondition& Target)
      : session_(Session), code_(Tokens), relations_(Relations), mayLackRow_(MayLackRow), target_(Target) {}

  bool Run() { return Chain(0) && AtEnd(); }

 private:
  using TOperand = TQlnNativeCondition::TOperand;
  using TTest = TQlnNativeCondition::TTest;

  bool AtEnd() const { return pos_ > static_cast<int32_t>(code_.size()); }
  uint8_t Peek() const { return AtEnd() ? 0 : static_cast<uint8_t>(code_[static_cast<size_t>(pos_ - 1)]); }
  // What may follow a whole operand: the solver's operand runs stop there.
  bool AtOperandEnd() const { return AtEnd() || Peek() == tkAnd || Peek() == tkClose; }

  bool Chain(int depth) {
    if (!Factor(depth, false)) return false;
    while (Peek() == tkAnd) {
      ++pos_;
      if (!Factor(depth, false)) return false;
    }
    return true;
  }

  bool Factor(int depth, bool negate) {
    if (depth > MaxNesting || AtEnd()) return false;
    if (Peek() == tkNot) {
      ++pos_;
      return Factor(depth + 1, !negate);
    }
    if (Peek() == tkOpen) {
      ++pos_;
      const size_t first = target_.tests_.size();
      if (!Chain(depth + 1) || Peek() != tkClose) return false;
      ++pos_;
      // An operator after ")" makes the parentheses part of an operand.
      if (!AtOperandEnd()) return false;
      if (!negate) return true;
      // not over an and of several tests is an or: not simple.
      if (target_.tests_.size() != first + 1) return false;
      target_.tests_.back().Negate = !target_.tests_.back().Negate;
      return true;
    }
    return Comparison(negate);
  }

  bool Comparison(bool negate) {
    TTest t;
    t.Negate = negate;
    if (!Operand(t.Left, t.Position)) return false;
    if (AtOperandEnd()) {
      // A column alone: a number holds when it is not null (nullable) or
      // not 0, a text when it is not empty.
      if (t.Left.Record == nullptr) return false;
      return Add(t);
    }
    t.Op = Peek();
    ++pos_;
    if (!IsOrder(t.Op) && t.Op != tkVon && t.Op != tkContains && t.Op != tkLike) return false;
    if (!Operand(t.Right, t.Position)) return false;
    if (t.Op == tkVon) {
      if (Peek() != tkLessEqual) return false;
      ++pos_;
      if (!Operand(t.Upper, t.Position) || t.Upper.IsText() != t.Left.IsText()) return false;
    }
    if (!AtOperandEnd() || t.Left.IsText() != t.Right.IsText()) return false;
    if (!t.Left.IsText() && !IsOrder(t.Op) && t.Op != tkVon) return false;
    if (t.Left.Record == nullptr && t.Right.Record == nullptr && t.Upper.Record == nullptr) return false;
    return Add(t);
  }

  bool Add(TTest& t) {
    target_.tests_.push_back(std::move(t));
    return true;
  }

  // A literal or a column; Position raised to a column's relation.
  bool Operand(TOperand& o, uint16_t& position) {
    const uint8_t token = Peek();
    if (token == tkField) return Column(o, position);
    if (token == tkString) {
      ++pos_;
      if (!ReadString(code_, pos_, o.Text)) return false;
      QlnString::SwitchStringW(o.Text);
      o.Kind = okText;
      return true;
    }
    if (!Number(o.Number)) return false;
    o.Kind = okNumber;
    return true;
  }

  // A numeric literal with any signs before it.
  bool Number(double& value) {
    uint8_t b = 0;
    uint16_t w = 0;
    const uint8_t token = Peek();
    ++pos_;
    switch (token) {
      case tkAdd: return Number(value);
      case tkSubtract:
        if (!Number(value)) return false;
        value = -value;
        return true;
      case tkByte:
        if (!ReadByte(code_, pos_, b)) return false;
        value = b;
        return true;
      case tkWord:
        if (!ReadWord(code_, pos_, w)) return false;
        value = w;
        return true;
      case tkDouble: return ReadDouble(code_, pos_, value);
      default: return false;
    }
  }

  bool Column(TOperand& o, uint16_t& position) {
    ++pos_;
    uint8_t table = 0;
    uint16_t column = 0;
    if (!ReadByte(code_, pos_, table) || !ReadWord(code_, pos_, column)) return false;
    QlnRelation::TQlnRelation* relation = session_.TableRelation(table);
    if (relation == nullptr) return false;
    const QlnDataFile::TQlnDataFile& file = *relation->DataFile;
    const uint16_t c = relation->FieldColumn(QlnSession::TQlnSession::FieldOf(*relation, column));
    if (c == 0) return false;
    const TColumnDefinition& d = file.Column(c);
    if (d.Width == 0) return false;  // calculated, not stored
    const auto length = static_cast<uint32_t>(QlnDataFile::ValueLength(d));
    if (!Kind(d, file.Level, length, o.Kind)) return false;
    o.DataType = d.DataType;
    o.Decode = Decoding(d.DataType);
    o.Record = &file.RecBuffer;
    o.Offset = static_cast<uint32_t>(QlnDataFile::ColumnOffset(file.ColumnArray(), c));
    o.Length = length;
    o.Nullable = QlnDataFile::MayBeUndef(d.DataType) && (d.Flags & QlnDataFile::cfNullable) != 0;
    if (QlnServices::InSetRltnIdx(table, mayLackRow_)) o.RecNo = &file.CurRecNo;
    // The column's bytes (value and null byte) lie inside the record.
    if (o.Offset + static_cast<uint32_t>(d.Size) + 1 > file.RecBuffer.size()) return false;
    position = std::max(position, session_.RltnPosFromIdx(relations_, table));
    return true;
  }

  // How the value bytes of a number column of the type read (QlnDataFile::
  // NumberValue's decoding, the value bytes having the type's size).
  static TDecode Decoding(uint8_t type) {
    using namespace QlnDataFile;
    switch (type) {
      case ctByte: case ctBoolean: case ctEnum: return dcByte;
      case ctSmallInt: case ctTime: return dcInt16;
      case ctInteger: case ctAutoInc: case ctLink: return dcInt32;
      case ctInt64: return dcInt64;
      case ctFloat: return dcDouble;
      default: return dcOther;
    }
  }

  // The decoding of a column of the solver's number or text types whose
  // value bytes have their type's size.
  static bool Kind(const TColumnDefinition& d, int level, uint32_t length, TKind& kind) {
    using namespace QlnDataFile;
    if (d.DataType == ctString) {
      kind = okString;
      return level >= 2 && length >= 1;
    }
    switch (d.DataType) {
      case ctByte: case ctBoolean: case ctEnum: case ctSmallInt: case ctTime: case ctInteger: case ctAutoInc:
      case ctLink: case ctInt64: case ctDate: case ctDateTime: kind = okColumn; break;
      case ctFloat: kind = level < 2 ? okReal48 : okColumn; break;
      default: return false;
    }
    // GetColumnSize knows the types of the oldest level only.
    return static_cast<int>(length) == (d.DataType == ctInt64 ? 8 : GetColumnSize(d.DataType, level));
  }

  QlnSession::TQlnSession& session_;
  const std::string& code_;
  const std::vector<TQlnRltnIdx>& relations_;
  QlnServices::TQlnRltnIdxSet mayLackRow_;
  TQlnNativeCondition& target_;
  int32_t pos_ = 1;
};

TQlnNativeCondition::TQlnNativeCondition() = default;
TQlnNativeCondition::~TQlnNativeCondition() = default;

namespace {

uint64_t compiles = 0;

}  // namespace

uint64_t Compiles() { return compiles; }

std::unique_ptr<TQlnNativeCondition> TQlnNativeCondition::Compile(QlnSession::TQlnSession& Session,
                                                                  const std::string& Tokens,
                                                                  const std::vector<TQlnRltnIdx>& Relations,
                                                                  QlnServices::TQlnRltnIdxSet MayLackRow) {
  if (Tokens.empty()) return nullptr;
  ++compiles;
  std::unique_ptr<TQlnNativeCondition> c(new TQlnNativeCondition());
  if (!TCompiler(Session, Tokens, Relations, MayLackRow, *c).Run()) return nullptr;
  // Tests of outer relations first: the first failing one then has the
  // lowest position of all failing ones, the position the solver reports.
  std::stable_sort(c->tests_.begin(), c->tests_.end(),
                   [](const TTest& a, const TTest& b) { return a.Position < b.Position; });
  for (TTest& t : c->tests_) {
    t.Test = CommonTest(t);
    if (t.Test == nullptr)
      t.Test = [](const TQlnNativeCondition& n, const TTest& test) { return n.Holds(test); };
  }
  c->deepest_ = Session.RltnPosFromIdx(Relations, 0);
  c->services_ = Session.Services.get();
  return c;
}

bool TQlnNativeCondition::Passes(uint16_t& H) const {
  for (const TTest& t : tests_)
    if (t.Test(*this, t) == t.Negate) {
      H = t.Position;
      return false;
    }
  H = deepest_;
  return true;
}

bool TQlnNativeCondition::Holds(const TTest& t) const {
  if (t.Op == 0) {
    if (t.Left.IsText()) return !t.Left.TextValue().empty();
    // A column of a relation that may lack a row: not null.
    if (t.Left.RecNo != nullptr) return *t.Left.RecNo != 0 && (!t.Left.Nullable || t.Left.Field()[t.Left.Length] != 0);
    if (t.Left.Nullable) return t.Left.Field()[t.Left.Length] != 0;
    return t.Left.NumberValue() != 0.0;
  }
  if (!t.Left.IsText()) {
    const double l = t.Left.NumberValue();
    const double r = t.Right.NumberValue();
    if (t.Op == tkVon) return r <= l && l <= t.Upper.NumberValue();
    return NumberOrder(t.Op, l, r);
  }
  std::u16string leftHeld, rightHeld;
  const std::u16string& l = ComparedText(t.Left, leftHeld);
  const std::u16string& r = ComparedText(t.Right, rightHeld);
  const QlnString::TStrCmpOptions options = services_->CompareOptions;
  switch (t.Op) {
    case tkContains: return QlnString::NPosW(r, l, 1) > 0;
    case tkLike: return QlnString::MatchW(l, r);
    case tkVon: {
      std::u16string upperHeld;
      const std::u16string& u = ComparedText(t.Upper, upperHeld);
      return services_->StrCompareW(r, l, options) <= 0 && services_->StrCompareW(l, u, options) <= 0;
    }
    default: return QlnSolver::DecideOrder(t.Op, services_->StrCompareW(l, r, options));
  }
}

namespace {

// The text literal i of tests (in the order of the tests, each's left,
// right and upper operand), nullptr past the last.
template <class TTests>
auto NthText(TTests& tests, size_t i) -> decltype(&tests.front().Left) {
  for (auto& t : tests)
    for (auto* o : {&t.Left, &t.Right, &t.Upper})
      if (o->Kind == okText && i-- == 0) return o;
  return nullptr;
}

}  // namespace

size_t TQlnNativeCondition::TextCount() const {
  size_t n = 0;
  while (NthText(tests_, n) != nullptr) ++n;
  return n;
}

const std::u16string& TQlnNativeCondition::Text(size_t I) const { return NthText(tests_, I)->Text; }

void TQlnNativeCondition::SetText(size_t I, std::u16string_view Text) {
  TOperand& o = *NthText(tests_, I);
  o.Text.assign(Text);
  QlnString::SwitchStringW(o.Text);
}

bool TQlnNativeCondition::ReadsOnly(const std::vector<uint8_t>& Record) const {
  const auto own = [&](const TOperand& o) { return o.Record == nullptr || o.Record == &Record; };
  return std::all_of(tests_.begin(), tests_.end(),
                     [&](const TTest& t) { return own(t.Left) && own(t.Right) && own(t.Upper); });
}

}  // namespace QlnNativeCondition
