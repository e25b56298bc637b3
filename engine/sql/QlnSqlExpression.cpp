/*
 * Turns the parsed tree of an SQL expression or condition into text of the engine's expression
 * language, or back into SQL text. Conditions hold terms, terms hold factors, and these hold
 * expressions down to single values, columns and functions; each level joins the texts of the
 * level below and bounds the length. Prepare has to run before a condition is translated: it
 * fetches column types and null flags through ColumnTypeProc and adapts literals to the column
 * they are compared with. Parameter values land in the same fields as literals, so they can be
 * set, cleared and translated again on one tree. Since a comparison with null is neither true nor
 * false in SQL, Translate is told which truth is wanted and adds tests that nullable columns have
 * a value.
 */
#include "foundation/QlnErrorNumbers.h"
#include "sql/QlnSqlExpression.h"

#include <cstring>

#include "expressions/QlnToken.h"
#include "foundation/QlnDate.h"
#include "platform/CodePages.h"
#include "platform/WinPaths.h"

namespace QlnSqlExpression {

using QlnSqlLexer::ESqlParser;
using namespace QlnSqlLexer;  // the function ids

namespace {

// Names, operators and canonical dates are held as ANSI text, translations as UTF-16; this is the
// step between them.
std::u16string W(std::string_view S) { return rtl::AnsiToWide(S); }

// Raises ESqlParser 60 for a translation that grew too long.
const std::u16string& Bounded(const std::u16string& S) {
  // Checked at every level of the tree, not just at the end, because some translations write an
  // operand twice (SUBSTRING, the null test): nested, they would double the text at each step.
  if (S.size() > MaxTranslation) throw ESqlParser(QlnErr::ExpressionTooComplex, "", 0, 0);
  return S;
}

// The texts of the items (Text(item)) joined by Separator, bounded.
template <class Items, class Text>
std::u16string Joined(const Items& List, std::u16string_view Separator, Text&& TextOf) {
  std::u16string s;
  for (const auto& item : List) {
    // The separator depends on the text so far, not on the item's position, so an item with empty
    // text at the start leaves no stray separator.
    if (!s.empty()) s += Separator;
    s += TextOf(*item);
  }
  return Bounded(s);
}

// Types whose values ValueText may write as bare digits and which AdaptEnumValue takes as already
// being a number.
bool IsNumericType(uint8_t T) {
  switch (T) {
    case 2: case 3: case 4: case 9: case 10: case 12: case 16: case 20: return true;
    default: return false;
  }
}

// For columns of these types the bare column name serves as the test for a value, whatever their
// null flag says.
bool IsMemoOrBlob(uint8_t T) { return T == 7 || T == 11 || T == 19; }

// A double-quoted SQL string: the SQL lexer reads it back as Text.
std::u16string SqlQuote(std::u16string_view Text) {
  // A quote inside the text is doubled: a"b becomes "a""b".
  std::u16string s = u"\"";
  for (char16_t c : Text) {
    if (c == u'"') s += u'"';
    s += c;
  }
  return s + u"\"";
}

std::u16string SignPrefix(TSqlFactorSign Sign) { return Sign == sfsMinus ? u"-" : Sign == sfsPlus ? u"+" : u""; }

}  // namespace

// Picks the first form that can hold the text: double quotes, then single quotes, then %"..." with
// escapes. So a"b becomes 'a"b', while a"b'c becomes %"a%0022b'c". Only in the third form is the
// percent sign escaped too, since there it introduces an escape; the first two forms keep it as it
// is.
std::u16string QuoteText(std::u16string_view Text) {
  if (Text.find(u'"') == std::u16string_view::npos) return u"\"" + std::u16string(Text) + u"\"";
  if (Text.find(u'\'') == std::u16string_view::npos) return u"'" + std::u16string(Text) + u"'";
  std::u16string s = u"%\"";
  for (char16_t c : Text) {
    if (c == u'"') s += u"%0022";
    else if (c == u'%') s += u"%0025";
    else s += c;
  }
  return s + u"\"";
}

// The wildcards are exchanged before quoting, so that a percent sign meant as a wildcard is gone
// before QuoteText could escape it: A_b% becomes "A?b*".
std::u16string PatternText(std::u16string_view Text) {
  std::u16string p(Text);
  for (char16_t& c : p) {
    if (c == u'%') c = u'*';
    else if (c == u'_') c = u'?';
  }
  return QuoteText(p);
}

// Accepts unsigned text only, so callers take off a minus first. The first character must be a
// digit and the last may not be a dot: both .5 and 12. are refused.
bool IsNumberText(std::u16string_view Text) {
  if (Text.empty() || Text.back() == u'.') return false;
  for (char16_t c : Text)
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u':' || c == u'_')) return false;
  if (Text[0] < u'0' || Text[0] > u'9') return false;
  // The generated code is thrown away; only the result 0 counts, which says that the expression
  // language itself reads the text as a number.
  std::string code;
  return QlnToken::AppendNumericText(code, Text) == 0;
}

// Writes a value as an operand of the expression language. Only null, a listed truth word or text
// that passed IsNumberText is written bare; everything else ends in QuoteText, so a value cannot
// bring operators or names into the translation.
std::u16string ValueText(std::u16string_view Text, uint8_t Type) {
  if (Type == ctNullValue) return u"null";
  if (IsNumericType(Type) || Type == 5) {
    // The spelling returned is the one of the list, not that of the value: TRUE becomes True.
    // Other texts of this type go on to the number check, so 1 stays 1.
    if (Type == 5) {
      const std::string ansi = rtl::WideToAnsi(Text);
      for (std::string_view word : {"True", "False", "Ja", "Nein"})
        if (win::SameName(ansi, word)) return W(word);
    }
    // A negative number gets parentheses because an operator may stand before it: a minus the
    // value -5 becomes "a - (-5)".
    const bool negative = !Text.empty() && Text[0] == u'-';
    const std::u16string_view digits = negative ? Text.substr(1) : Text;
    if (IsNumberText(digits)) return negative ? u"(-" + std::u16string(digits) + u")" : std::u16string(digits);
    return QuoteText(Text);
  }
  const std::string ansi = rtl::WideToAnsi(Text);
  // Characters without an ANSI counterpart change on the way there and back. Such a text must not
  // be read as a date from its altered form, so it goes straight to the quotes.
  const bool ansiOnly = rtl::AnsiToWide(ansi) == Text;
  if (ansiOnly && !ansi.empty()) {
    std::string canonical;
    try {
      if (Type == 6) {
        int32_t date = 0;
        // A failed conversion, or a date of 0, leaves canonical empty, and the text is then quoted
        // instead of raising an error; refusing bad literals is the work of CheckDateTimeLiteral.
        if (QlnDate::StringToDatum(ansi, date) == 0 && date != 0) QlnDate::DatumToString(date, canonical);
      } else if (Type == 13) {
        int32_t ms = 0;
        if (QlnDate::StringToQlnMSecs(ansi, ms) == 0) QlnDate::QlnMSecsToString(ms, 1, canonical);
      } else if (Type == 17) {
        QlnDate::TQlnTimeStamp ts{};
        if (QlnDate::StringToQlnTimeStamp(ansi, ts) == 0) QlnDate::QlnTimeStampToString(ts, canonical);
      }
    } catch (const rtl::Exception&) {
      canonical.clear();  // a value the date routines cannot write
    }
    if (!canonical.empty() && IsNumberText(W(canonical))) return W(canonical);
  }
  return QuoteText(Text);
}

// --- Factor

bool TSqlFactor::IsColumn() const {
  // A column is what remains when the factor is no value, function, parenthesis or parameter.
  // Setting a parameter's value therefore never turns it into a column, nor does clearing it.
  return !HasValue && Function == nullptr && SubExpression == nullptr && ParamName.empty();
}

std::u16string TSqlFactor::GetQlnExpression() const {
  // Null comes before the sign, so -NULL is written as plain null.
  if (IsNullValue()) return u"null";
  std::u16string s = SignPrefix(Sign);
  if (SubExpression != nullptr) s += u"(" + SubExpression->GetQlnExpression() + u")";
  else if (Function != nullptr) s += Function->GetQlnExpression();
  else if (HasValue && GetIsParam() && !Mark.empty()) s += Marked();
  else if (HasValue) s += ValueText(Text, ColumnType);
  else if (GetIsParam()) s += ColumnType == 1 || ColumnType == 18 ? u"\"\"" : u"null";
  else s += ColumnText();
  return Bounded(s);
}

const std::u16string& TSqlFactor::Marked() const {
  // Counted although the method is const, so each translation of a marked parameter adds to the
  // count.
  ++MarkWrites;
  return Mark;
}

std::u16string TSqlFactor::ColumnText() const {
  // For a bound column only the part from the dot on is kept and the qualifier comes from the
  // table reference: t1.Name with the qualifier name orders gives $orders.Name. The name must
  // contain a dot, or substr throws.
  if (Source != nullptr) return W("$" + Source->QualifierName() + ColumnName.substr(ColumnName.find('.')));
  return W("$" + ColumnName);
}

// A value is written as a quoted string whatever its type, so the number 5 comes out as "5". A
// parameter shows its value once it has one, and :name before that.
std::u16string TSqlFactor::GetSqlExpression() const {
  if (IsNullValue()) return u"NULL";
  std::u16string s = SignPrefix(Sign);
  if (SubExpression != nullptr) s += u"(" + SubExpression->GetSqlExpression() + u")";
  else if (Function != nullptr) s += Function->GetSqlExpression();
  else if (HasValue) s += SqlQuote(Text);
  else if (GetIsParam()) s += W(":" + ParamName);
  else s += W(ColumnName);
  return Bounded(s);
}

// Types rise from the leaves: a parenthesis or function hands up its own type and a column asks
// the callback. Literals and parameters keep the type they already have.
void TSqlFactor::CalcColumnType() {
  if (SubExpression != nullptr) {
    SubExpression->CalcColumnType();
    ColumnType = SubExpression->ColumnType;
  } else if (Function != nullptr) {
    Function->CalcColumnType();
    ColumnType = Function->ColumnType;
  } else if (IsColumn()) {
    // Cleared first because the callback leaves the fields alone when no table has the column;
    // otherwise the results of an earlier Prepare would remain. Type 0 thus means unknown.
    ColumnType = 0;
    Nullable = false;
    EnumValue = nullptr;
    if (ColumnTypeProc) ColumnTypeProc(ColumnName, Source, ColumnType, Nullable, EnumValue);
  }
}

void TSqlFactor::SetParameter(std::string_view Name, const char16_t* Value, int32_t Size, uint8_t DataType) {
  if (GetIsParam() && win::SameName(ParamName, Name)) TakeValue(Value, Size, DataType);
}

// A null pointer or a Size of 0 gives an empty text, yet the parameter counts as set from then on.
void TSqlFactor::TakeValue(const char16_t* Value, int32_t Size, uint8_t DataType) {
  Text.clear();
  if (Value != nullptr && Size < 0) {
    Text = Value;
  } else if (Value != nullptr && Size > 0) {
    // Raw bytes (a blob): exactly Size of them, the last unit padded with a
    // zero byte when Size is odd.
    Text.assign((static_cast<size_t>(Size) + 1) / 2, u'\0');
    // With Size 5 the text has (5 + 1) / 2 = 3 units, six bytes, of which the last keeps the zero
    // from assign.
    std::memcpy(Text.data(), Value, static_cast<size_t>(Size));
  }
  ColumnType = DataType;
  HasValue = true;
}

void TSqlFactor::ClearParameterValues() {
  // Literals use the same HasValue and Text, so they must be passed over here. ColumnType stays as
  // it was and still decides how the unset parameter is written.
  if (!GetIsParam()) return;
  HasValue = false;
  Text.clear();
}

void TSqlFactor::GetInvolvedTables(std::set<std::string>& Tables) const {
  if (SubExpression != nullptr) SubExpression->GetInvolvedTables(Tables);
  if (Function != nullptr)
    for (const auto& a : Function->Arguments) a->GetInvolvedTables(Tables);
  if (IsColumn()) {
    const size_t dot = ColumnName.find('.');
    // An unqualified column enters the empty name, which tells the caller that a column is
    // involved whose table the text does not give.
    Tables.insert(dot == std::string::npos ? std::string() : ColumnName.substr(0, dot));
  }
}

// Looks at the factor's own function only, not into its arguments or a parenthesis.
bool TSqlFactor::GetIsAggregation() const { return Function != nullptr && Function->IsAggregate(); }

// Brings a literal or parameter value into the canonical form of a date (6), time (13) or
// date-time (17). Afterwards the factor has that type, so ValueText can write it as a bare number
// instead of a string. Values without text, null values and other types are left unchanged.
void TSqlFactor::CheckDateTimeLiteral(uint8_t Type) {
  if (ColumnType >= ctNullValue || !HasValue) return;
  if (Text.empty()) {
    // No date, time or timestamp: as a parameter's value a type mismatch.
    if (GetIsParam() && (Type == 6 || Type == 13 || Type == 17)) throw ESqlCommand(QlnErr::TypeMismatch, "");
    return;
  }
  const std::string text = rtl::WideToAnsi(Text);
  const bool ansiOnly = rtl::AnsiToWide(text) == Text;
  std::string canonical;
  int16_t error = 0;
  // Failures are only noted in here and raised after the handler, where a single place decides
  // between the error for a literal and the one for a parameter.
  try {
    if (Type == 6) {
      int32_t date = 0;
      if (!ansiOnly || QlnDate::StringToDatum(text, date) != 0 || date == 0) error = QlnErr::InvalidDate;
      else QlnDate::DatumToString(date, canonical);
    } else if (Type == 13) {
      int32_t ms = 0;
      if (!ansiOnly || QlnDate::StringToQlnMSecs(text, ms) != 0) error = QlnErr::InvalidTime;
      else QlnDate::QlnMSecsToString(ms, 1, canonical);
    } else if (Type == 17) {
      QlnDate::TQlnTimeStamp ts{};
      if (!ansiOnly || QlnDate::StringToQlnTimeStamp(text, ts) != 0) error = QlnErr::InvalidDateTime;
      else QlnDate::QlnTimeStampToString(ts, canonical);
    } else {
      return;
    }
  } catch (const rtl::Exception&) {
    error = Type == 6 ? QlnErr::InvalidDate : Type == 13 ? QlnErr::InvalidTime : QlnErr::InvalidDateTime;
  }
  // A parameter's value is data given at execution: one of another type is
  // a type mismatch, not an error of the statement's text.
  if (error != 0 && GetIsParam()) throw ESqlCommand(QlnErr::TypeMismatch, text);
  if (error != 0) throw ESqlParser(error, text, 0, 0);
  Text = W(canonical);
  ColumnType = Type;
}

// Replaces the name of an enumeration value by its number, since that is what the column is
// compared by. If Values gives 2 for green, the text becomes 2 with type ctFloat. A value that is
// already numeric stays, and without a value list the comparison is made as text.
void TSqlFactor::AdaptEnumValue(const TEnumValueProc* Values) {
  if (!HasValue || IsNullValue() || IsNumericType(ColumnType)) return;
  if (Values == nullptr || !*Values) {
    ColumnType = QlnDataFile::ctString;
    return;
  }
  const std::string text = rtl::WideToAnsi(Text);
  // 0 stands for "no such value"; a text that ANSI cannot hold gets it without asking the
  // callback.
  const uint16_t value = rtl::AnsiToWide(text) == Text ? (*Values)(text) : uint16_t{0};
  if (value == 0) throw ESqlCommand(QlnErr::InvalidStrValue, text);
  Text = W(std::to_string(value));
  ColumnType = QlnDataFile::ctFloat;
}

// The factor itself comes before its contents, and a parenthesis or function is visited as well as
// what it holds, so Visit must expect factors that are neither value nor column.
void TSqlFactor::ForEachFactor(const std::function<void(TSqlFactor&)>& Visit) {
  Visit(*this);
  if (SubExpression != nullptr) SubExpression->ForEachFactor(Visit);
  if (Function != nullptr)
    for (auto& a : Function->Arguments) a->ForEachFactor(Visit);
}

// --- Function

bool TSqlFunction::IsAggregate() const { return Function >= sftMax && Function <= sftCount; }

std::u16string TSqlFunction::GetQlnExpression() const {
  // A missing argument gives empty text rather than an access past the end of the list.
  const auto arg = [this](size_t i) { return i < Arguments.size() ? Arguments[i]->GetQlnExpression() : u""; };
  // TRIM keeps the characters to remove as argument 0 and the text as argument 1; the other
  // functions have their operand in argument 0.
  const std::u16string x = Function == sftTrimBoth || Function == sftTrimLeading || Function == sftTrimTrailing
                               ? arg(1)
                               : arg(0);
  const auto call = [&x](std::string_view name) { return W(name) + u"(" + x + u")"; };
  std::u16string s;
  switch (Function) {
    case sftMax: s = call("MAX"); break;
    case sftMin: s = call("MIN"); break;
    case sftAvg: s = call("AVG"); break;
    case sftSum: s = call("SUM"); break;
    // COUNT(*) has no operand, so a constant takes its place.
    case sftCount: s = CountAll ? u"COUNT(0)" : call("COUNT"); break;
    case sftUpper: s = call("UPPER"); break;
    case sftLower: s = call("LOWER"); break;
    case sftExtractYear: s = call("Year"); break;
    case sftExtractMonth: s = call("Month"); break;
    case sftExtractDay: s = call("DAY"); break;
    case sftExtractWeekDayName: s = call("DayOfWeek"); break;
    case sftExtractWeek: s = call("Week"); break;
    case sftExtractHour:
    case sftExtractMinute:
    case sftExtractSecond: {
      const std::u16string name = Function == sftExtractHour ? u"HOUR(" : Function == sftExtractMinute ? u"MINUTE(" : u"SECOND(";
      const bool time = !Arguments.empty() && Arguments[0]->ColumnType == 13;
      // The time form depends on the argument's type, so CalcColumnType must have run. The inner
      // parentheses keep a sum whole under the division: a + b gives HOUR((a + b)/1440).
      s = time ? name + u"(" + x + u")/1440)" : name + x + u")";
      break;
    }
    case sftSubString:
      // Built from the right part and then the left part of that. For abcdef FROM 3 FOR 2,
      // RightStr takes 6 - 3 + 1 = 4 characters, cdef, and LeftStr leaves cd. Without FOR the
      // first step is the result.
      s = u"RightStr(" + x + u", Length(" + x + u") - " + arg(1) + u" + 1)";
      if (Arguments.size() > 2) s = u"LeftStr(" + s + u"," + arg(2) + u")";
      break;
    case sftTrimBoth: s = u"LTrim(RTrim(" + x + u", " + arg(0) + u"), " + arg(0) + u")"; break;
    case sftTrimLeading: s = u"LTrim(" + x + u", " + arg(0) + u")"; break;
    case sftTrimTrailing: s = u"RTrim(" + x + u", " + arg(0) + u")"; break;
    case sftLen: s = call("Length"); break;
    case sftSin: s = call("Sin"); break;
    case sftCos: s = call("Cos"); break;
    case sftATan: s = call("ArcTan"); break;
    case sftExp: s = call("Exp"); break;
    case sftSqrt: s = call("Sqrt"); break;
    // A new function id needs a case here and in GetSqlExpression as well; both assert on an id
    // they do not know.
    default: rtl::Assert(false, "QlnSqlExpression", "Function without translation");
  }
  return Bounded(s);
}

std::u16string TSqlFunction::GetSqlExpression() const {
  const auto arg = [this](size_t i) { return i < Arguments.size() ? Arguments[i]->GetSqlExpression() : u""; };
  const auto call = [&](std::string_view name) { return W(name) + u"(" + arg(0) + u")"; };
  // The part passed in already contains the opening parenthesis, so only the closing one is added.
  const auto extract = [&](std::string_view part) { return W(part) + arg(0) + u")"; };
  const auto trim = [&](std::string_view mode) { return W(mode) + arg(0) + u" FROM " + arg(1) + u")"; };
  std::u16string s;
  switch (Function) {
    case sftMax: s = call("MAX"); break;
    case sftMin: s = call("MIN"); break;
    case sftAvg: s = call("AVG"); break;
    case sftSum: s = call("SUM"); break;
    case sftCount: s = CountAll ? u"COUNT(*)" : call("COUNT"); break;
    case sftUpper: s = call("UPPER"); break;
    case sftLower: s = call("LOWER"); break;
    case sftExtractYear: s = extract("EXTRACT(YEAR FROM "); break;
    case sftExtractMonth: s = extract("EXTRACT( MONTH FROM "); break;
    case sftExtractDay: s = extract("EXTRACT(DAY FROM "); break;
    case sftExtractWeekDayName: s = extract("EXTRACT(WEEKDAYNAME FROM "); break;
    case sftExtractWeek: s = extract("EXTRACT(WEEK FROM "); break;
    case sftExtractHour: s = extract("EXTRACT(HOUR FROM "); break;
    case sftExtractMinute: s = extract("EXTRACT(MINUTE FROM "); break;
    case sftExtractSecond: s = extract("EXTRACT(SECOND FROM "); break;
    case sftSubString:
      s = u"SUBSTRING(" + arg(0) + u" FROM " + arg(1);
      if (Arguments.size() > 2) s += u" FOR " + arg(2);
      s += u")";
      break;
    case sftTrimBoth: s = trim("TRIM(BOTH "); break;
    case sftTrimLeading: s = trim("TRIM(LEADING "); break;
    case sftTrimTrailing: s = trim("TRIM(TRAILING "); break;
    case sftLen: s = call("LEN"); break;
    case sftSin: s = call("SIN"); break;
    case sftCos: s = call("COS"); break;
    case sftATan: s = call("ATAN"); break;
    case sftExp: s = call("EXP"); break;
    case sftSqrt: s = call("SQRT"); break;
    default: rtl::Assert(false, "QlnSqlExpression", "Function without SQL text");
  }
  return Bounded(s);
}

void TSqlFunction::CalcColumnType() {
  switch (Function) {
    case sftUpper: case sftLower: case sftSubString: case sftTrimBoth: case sftTrimLeading: case sftTrimTrailing:
    case sftExtractWeekDayName:  // the weekday's name
      ColumnType = 1;
      break;
    default: ColumnType = 3;
  }
  // The result type does not depend on the arguments, but they need their own types: the time form
  // of HOUR and the null tests of ValueTests read them from the argument's factors.
  for (auto& a : Arguments) a->CalcColumnType();
}

// --- Term and expression

std::u16string TSqlTerm::GetQlnExpression() const {
  std::u16string s = First->GetQlnExpression();
  // No parentheses are added: a sum can stand inside a term only as a factor's SubExpression,
  // which writes its own.
  for (const TRest& r : Rest) s += (r.Multiply ? u" * " : u" / ") + r.Factor->GetQlnExpression();
  return Bounded(s);
}

std::u16string TSqlTerm::GetSqlExpression() const {
  std::u16string s = First->GetSqlExpression();
  for (const TRest& r : Rest) s += (r.Multiply ? u" * " : u" / ") + r.Factor->GetSqlExpression();
  return Bounded(s);
}

void TSqlTerm::CalcColumnType() {
  First->CalcColumnType();
  ColumnType = First->ColumnType;
  for (TRest& r : Rest) {
    r.Factor->CalcColumnType();
    // Factors of a product must have exactly the same type code; being numeric on both sides is
    // not enough.
    if (r.Factor->ColumnType != ColumnType) throw ESqlParser(QlnErr::TypeMismatch, "", 0, 0);
  }
}

std::u16string TQlnSqlExpression::GetQlnExpression() const {
  std::u16string s = First->GetQlnExpression();
  for (const TRest& r : Rest) s += (r.Minus ? u" - " : u" + ") + r.Term->GetQlnExpression();
  return Bounded(s);
}

std::u16string TQlnSqlExpression::GetSqlExpression() const {
  std::u16string s = First->GetSqlExpression();
  for (const TRest& r : Rest) s += (r.Minus ? u" - " : u" + ") + r.Term->GetSqlExpression();
  return Bounded(s);
}

void TQlnSqlExpression::CalcColumnType() {
  First->CalcColumnType();
  // The first term decides the type and the others are not compared with it, so a date column plus
  // a number remains a date and a literal on the other side of the comparison is checked as one.
  ColumnType = First->ColumnType;
  for (TRest& r : Rest) r.Term->CalcColumnType();
}

void TQlnSqlExpression::GetInvolvedTables(std::set<std::string>& Tables) const {
  First->First->GetInvolvedTables(Tables);
  for (const auto& r : First->Rest) r.Factor->GetInvolvedTables(Tables);
  for (const TRest& r : Rest) {
    r.Term->First->GetInvolvedTables(Tables);
    for (const auto& f : r.Term->Rest) f.Factor->GetInvolvedTables(Tables);
  }
}

std::string TQlnSqlExpression::GetInvolvedTables() const {
  std::set<std::string> tables;
  GetInvolvedTables(tables);
  std::string s;
  // The set is sorted, so the empty name of unqualified columns comes first: an unqualified column
  // and one of table a give ",a".
  for (const std::string& t : tables) s += (&t == &*tables.begin() ? "" : ",") + t;
  return s;
}

// Succeeds only for a single numeric value made of digits; otherwise returns false and leaves
// Value untouched. The digits are summed up without a sign and the range is checked afterwards, so
// that the lowest 64-bit value can be read too.
bool TQlnSqlExpression::GetIntegerValue(int64_t& Value) const {
  const TSqlFactor* f = SingleFactor();
  if (f == nullptr || !f->HasValue || f->IsNullValue() || !IsNumericType(f->ColumnType)) return false;
  std::u16string_view text = f->Text;
  bool negative = f->Sign == sfsMinus;
  // A parameter's value may carry its own sign.
  if (f->GetIsParam() && !text.empty() && text.front() == u'-') {
    // The two signs cancel out: -:p with the value -5 gives 5.
    negative = !negative;
    text.remove_prefix(1);
  }
  // The largest unsigned 64-bit number has 20 digits, so longer texts are refused before the loop.
  if (text.empty() || text.size() > 20) return false;
  uint64_t magnitude = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    const auto digit = static_cast<uint64_t>(c - u'0');
    // Tested before multiplying, because an unsigned overflow would wrap around unnoticed.
    if (magnitude > (UINT64_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  constexpr uint64_t limit = uint64_t{1} << 63;  // the magnitude of the lowest value
  // 9223372036854775808 is accepted with a minus only; the largest positive value is one less.
  if (magnitude > (negative ? limit : limit - 1)) return false;
  // Negated while still unsigned, since the magnitude 2^63 has no positive signed counterpart.
  Value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Gives nullptr as soon as the expression has any operator of its own. The factor returned may
// still be a parenthesis or a function.
TSqlFactor* TQlnSqlExpression::SingleFactor() const {
  return Rest.empty() && First->Rest.empty() ? First->First.get() : nullptr;
}

void TQlnSqlExpression::ForEachFactor(const std::function<void(TSqlFactor&)>& Visit) {
  First->First->ForEachFactor(Visit);
  for (auto& r : First->Rest) r.Factor->ForEachFactor(Visit);
  for (TRest& r : Rest) {
    r.Term->First->ForEachFactor(Visit);
    for (auto& f : r.Term->Rest) f.Factor->ForEachFactor(Visit);
  }
}

// --- Conditions

namespace {

// A condition that holds for no row.
constexpr std::u16string_view NeverTrue = u"(1 = 0)";

// "IS NULL" (Null) or "IS NOT NULL" of an operand (see the top).
std::u16string NullTest(const TQlnSqlExpression& Operand, bool Null) {
  const TSqlFactor* f = Operand.SingleFactor();
  // NULL itself and an unset parameter are known to be null, so the test becomes a constant.
  if (f != nullptr && (f->IsNullValue() || f->IsUnsetParam())) return Null ? u"(1 = 1)" : u"(1 = 0)";
  const std::u16string x = Operand.GetQlnExpression();
  // A column of known type is tested by its bare name, which holds when it has a value. If it can
  // never be null, the answer is constant. A column of unknown type goes on to the general form
  // below.
  if (f != nullptr && f->GetIsColumnName() && f->ColumnType != 0) {
    if (IsMemoOrBlob(f->ColumnType) || f->Nullable) return Null ? u"NOT " + x : x;
    return Null ? u"(1 = 0)" : u"(1 = 1)";
  }
  // Any other operand is compared with itself, and the failure of that comparison is taken as
  // null.
  return Bounded((Null ? u"NOT (" : u"(") + x + u" = " + x + u")");
}

// LIKE's pattern: a literal one or a parameter's value with the SQL
// wildcards turned into the expression language's. A marked parameter is
// written as its mark; its value comes in as PatternText.
std::u16string LikePattern(const TQlnSqlExpression& Pattern) {
  const TSqlFactor* f = Pattern.SingleFactor();
  // Patterns made of several factors, signed ones and null are translated like any other operand,
  // without exchanging wildcards.
  if (f == nullptr || !f->HasValue || f->IsNullValue() || f->Sign != sfsNone ||
      (f->LikePattern && !f->Mark.empty()))
    return Pattern.GetQlnExpression();
  return PatternText(f->Text);
}

bool IsUnset(const TQlnSqlExpression& E) {
  const TSqlFactor* f = E.SingleFactor();
  // Types 1 and 18 are excluded because such a parameter is written as empty text and can be
  // compared as usual.
  return f != nullptr && f->IsUnsetParam() && f->ColumnType != 1 && f->ColumnType != 18;
}

}  // namespace

std::u16string TSqlBooleanFactor::Predicate() const {
  if (Operator == "IS NULL") return NullTest(*Left, true);
  if (Operator == "IS NOT NULL") return NullTest(*Left, false);
  // Right holds the upper bound and Lower the lower one: x BETWEEN 1 AND 5 becomes "x VON 1 BIS
  // 5".
  if (Operator == "BETWEEN")
    return Bounded(Left->GetQlnExpression() + u" VON " + Lower->GetQlnExpression() + u" BIS " +
                   Right->GetQlnExpression());
  if (Operator == "LIKE") return Bounded(Left->GetQlnExpression() + u" LIKE " + LikePattern(*Right));
  const bool leftUnset = IsUnset(*Left);
  const bool rightUnset = IsUnset(*Right);
  if (leftUnset || rightUnset) {
    const TQlnSqlExpression& other = leftUnset ? *Right : *Left;
    // Comparing with an unset parameter becomes a null test of the other side: Name = :p finds the
    // rows without a name. If both sides are unset, the other side is null as well and = yields (1
    // = 1).
    if (Operator == "=") return NullTest(other, true);
    if (Operator == "<>") return NullTest(other, false);
    const std::u16string l = leftUnset ? u"NULL" : Left->GetSqlExpression();
    const std::u16string r = rightUnset ? u"NULL" : Right->GetSqlExpression();
    // An order comparison has no meaning with null, so it is refused; the message shows NULL in
    // place of the parameter, as in "Price < NULL".
    throw ESqlParser(QlnErr::TypeMismatch, rtl::WideToAnsi(l + u" " + W(Operator) + u" " + r), 0, 0);
  }
  return Bounded(Left->GetQlnExpression() + u" " + W(Operator) + u" " + Right->GetQlnExpression());
}

// Collects the bare names of the columns that must have a value for the comparison to be true or
// false at all. Null tests and comparisons with an unset parameter need none, because they have an
// answer for null too. A nested condition looks after its own factors.
std::vector<std::u16string> TSqlBooleanFactor::ValueTests() const {
  std::vector<std::u16string> tests;
  if (Condition != nullptr || Operator == "IS NULL" || Operator == "IS NOT NULL" || IsUnset(*Left) ||
      IsUnset(*Right))
    return tests;
  auto add = [&tests](std::u16string test) {
    if (std::find(tests.begin(), tests.end(), test) == tests.end()) tests.push_back(std::move(test));
  };
  bool null = false;
  // The walk only reads: the factors are not changed.
  auto& self = const_cast<TSqlBooleanFactor&>(*this);
  for (TQlnSqlExpression* e : {self.Left.get(), self.Right.get(), self.Lower.get()}) {
    if (e == nullptr) continue;
    // The walk also enters functions and parentheses, so UPPER(Name) = "X" yields a test of $Name.
    // Columns of unknown type are passed over.
    e->ForEachFactor([&](const TSqlFactor& f) {
      if (f.IsNullValue())
        null = true;
      else if (f.IsColumn() && f.ColumnType != 0 && (f.Nullable || IsMemoOrBlob(f.ColumnType)))
        add(f.ColumnText());
    });
  }
  // With NULL as an operand no row can satisfy the comparison, so this one entry replaces the
  // tests collected so far; Translate recognises it by its text.
  if (null) return {std::u16string(NeverTrue)};
  return tests;
}

bool TSqlBooleanFactor::MayBeUnknown() const {
  return Condition != nullptr ? Condition->MayBeUnknown() : !ValueTests().empty();
}

// Gives a text that holds exactly where the factor has the wanted truth; where it is unknown,
// neither version holds. For a nullable column a, a = 1 becomes "$a AND $a = 1", and its negation
// "($a AND NOT ($a = 1))". A plain NOT around the first text would also let in the rows where a is
// null.
std::u16string TSqlBooleanFactor::Translate(bool Truth) const {
  // NOT in front of the factor swaps the wanted truth, so two negations cancel out.
  const bool holds = Negated ? !Truth : Truth;
  if (Condition != nullptr) {
    // If nothing inside can be unknown, a NOT around the whole is enough. Otherwise the wanted
    // truth is handed down, so that each comparison places its own tests inside the negation.
    if (!Condition->MayBeUnknown())
      return Bounded((holds ? u"(" : u"NOT (") + Condition->GetQlnExpression() + u")");
    return Bounded(u"(" + Condition->Translate(holds) + u")");
  }
  const std::u16string predicate = Predicate();
  const std::vector<std::u16string> tests = ValueTests();
  if (tests.empty()) return holds ? predicate : Bounded(u"NOT " + predicate);
  if (tests.front() == NeverTrue) return std::u16string(NeverTrue);  // NULL itself is an operand
  std::u16string s;
  for (const std::u16string& t : tests) s += t + u" AND ";
  // Holding, the tests and the predicate join the AND chain they stand in
  // (and binds tighter than or): a comparison of a column outside
  // parentheses can narrow the walk to a key range of its index.
  if (holds) return Bounded(s + predicate);
  return Bounded(u"(" + s + u"NOT (" + predicate + u"))");
}

std::u16string TSqlBooleanFactor::GetQlnExpression() const { return Translate(true); }

// Writes the condition as it was parsed; the value tests appear only in the translation.
std::u16string TSqlBooleanFactor::GetSqlExpression() const {
  std::u16string s = Negated ? u"NOT " : u"";
  if (Condition != nullptr) return Bounded(s + u"(" + Condition->GetSqlExpression() + u")");
  if (Operator == "IS NULL" || Operator == "IS NOT NULL") return Bounded(s + Left->GetSqlExpression() + u" " + W(Operator));
  if (Operator == "BETWEEN")
    return Bounded(s + Left->GetSqlExpression() + u" BETWEEN " + Lower->GetSqlExpression() + u" AND " +
                   Right->GetSqlExpression());
  return Bounded(s + Left->GetSqlExpression() + u" " + W(Operator) + u" " + Right->GetSqlExpression());
}

// Types first, literals second: a literal is adapted to the type of another operand, which may
// stand on either side, so all operands need their types before the second loop begins.
void TSqlBooleanFactor::Prepare() {
  if (Condition != nullptr) {
    Condition->Prepare();
    return;
  }
  TQlnSqlExpression* operands[3] = {Left.get(), Right.get(), Lower.get()};
  for (TQlnSqlExpression* e : operands)
    if (e != nullptr) e->CalcColumnType();
  for (TQlnSqlExpression* e : operands) {
    if (e == nullptr) continue;
    const uint8_t type = e->ColumnType;
    if (type != 6 && type != 8 && type != 13 && type != 17) continue;
    // A pattern matches an enumeration value's name.
    if (type == 8 && Operator == "LIKE") continue;
    // The values of an enumeration column, when e is one.
    const TEnumValueProc* values = type == 8 && e->GetIsColumnName() ? &e->First->First->EnumValue : nullptr;
    // Each date, time or enumeration operand adapts every literal beside it, so for a date column
    // BETWEEN two literals both bounds are checked.
    for (TQlnSqlExpression* other : operands) {
      if (other == nullptr || other == e || !other->GetIsLiteral()) continue;
      if (type == 8) other->First->First->AdaptEnumValue(values);
      else other->First->First->CheckDateTimeLiteral(type);
    }
  }
}

void TSqlBooleanFactor::ForEachFactor(const std::function<void(TSqlFactor&)>& Visit) {
  if (Condition != nullptr) Condition->ForEachFactor(Visit);
  for (TQlnSqlExpression* e : {Left.get(), Right.get(), Lower.get()})
    if (e != nullptr) e->ForEachFactor(Visit);
}

std::u16string TSqlBooleanTerm::GetQlnExpression() const { return Translate(true); }

std::u16string TSqlBooleanTerm::Translate(bool Truth) const {
  // AND binds tighter than the OR that joins the terms, so the true form needs no parentheses.
  if (Truth) return Joined(Factors, u" AND ", [](const auto& item) { return item.Translate(true); });
  // A conjunction is false when any of its factors is false, hence the OR. The parentheses keep it
  // together, because the terms of a false condition are joined by AND: NOT (a AND b OR c) becomes
  // (not a OR not b) AND not c.
  const std::u16string s = Joined(Factors, u" OR ", [](const auto& item) { return item.Translate(false); });
  return Factors.size() > 1 ? Bounded(u"(" + s + u")") : s;
}

bool TSqlBooleanTerm::MayBeUnknown() const {
  return std::any_of(Factors.begin(), Factors.end(), [](const auto& f) { return f->MayBeUnknown(); });
}

std::u16string TSqlBooleanTerm::GetSqlExpression() const {
  return Joined(Factors, u" AND ", [](const auto& item) { return item.GetSqlExpression(); });
}

void TSqlBooleanTerm::Prepare() {
  for (auto& f : Factors) f->Prepare();
}

bool TSqlBooleanTerm::DeleteFactor(const TSqlBooleanFactor* Factor) {
  // Erasing frees the factor, so the caller's pointer is invalid afterwards. The return value says
  // that the term is empty; it must then be removed, since an empty term would translate to empty
  // text.
  std::erase_if(Factors, [Factor](const auto& f) { return f.get() == Factor; });
  return Factors.empty();
}

void TSqlBooleanTerm::ForEachFactor(const std::function<void(TSqlFactor&)>& Visit) {
  for (auto& f : Factors) f->ForEachFactor(Visit);
}

std::u16string TSqlSearchCondition::GetQlnExpression() const { return Translate(true); }

std::u16string TSqlSearchCondition::Translate(bool Truth) const {
  // The result has no parentheses around it; a factor that nests the condition adds them.
  return Joined(Terms, Truth ? u" OR " : u" AND ", [Truth](const auto& item) { return item.Translate(Truth); });
}

bool TSqlSearchCondition::MayBeUnknown() const {
  return std::any_of(Terms.begin(), Terms.end(), [](const auto& t) { return t->MayBeUnknown(); });
}

std::u16string TSqlSearchCondition::GetSqlExpression() const {
  return Joined(Terms, u" OR ", [](const auto& item) { return item.GetSqlExpression(); });
}

void TSqlSearchCondition::Prepare() {
  for (auto& t : Terms) t->Prepare();
}

// Searches the factors directly in the terms, not those of nested conditions. True means that no
// term is left and the condition itself should go.
bool TSqlSearchCondition::DeleteFactor(const TSqlBooleanFactor* Factor) {
  for (auto it = Terms.begin(); it != Terms.end(); ++it) {
    const auto& factors = (*it)->Factors;
    if (std::none_of(factors.begin(), factors.end(), [Factor](const auto& f) { return f.get() == Factor; })) continue;
    if ((*it)->DeleteFactor(Factor)) Terms.erase(it);
    // Leaving the loop is required after the erase, which invalidates the iterator; the factor
    // belongs to one term only, so there is nothing more to find.
    break;
  }
  return Terms.empty();
}

void TSqlSearchCondition::ForEachFactor(const std::function<void(TSqlFactor&)>& Visit) {
  for (auto& t : Terms) t->ForEachFactor(Visit);
}

}  // namespace QlnSqlExpression
