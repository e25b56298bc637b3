// Conditions of the engine's expression language: literals for values of a
// field and the translator of a dataset's filter.
#include "QlnFilterParser.h"

#include <cmath>

#include "QlnConsts.h"
#include "QlnDataSetTypesInternal.h"
#include "platform/CodePages.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlFormat.h"

namespace QlnDataSet {

namespace {

using data::Variant;

// Raises with the offending text put into the message. It does not return, so callers need no path
// after it.
[[noreturn]] void Invalid(std::string_view format, std::string_view text) { data::DatabaseErrorFmt(format, {text}); }

// A text in quotes that the coder reads back as the text itself: it has no
// escapes, a quoted text ends at the next quote of its kind. preferred is
// the quote used when the text lacks it.
std::u16string QuotedText(std::u16string_view text, char16_t preferred = u'"') {
  // A zero character is refused outright, since the language has no escape to write it with.
  if (text.find(u'\0') != std::u16string_view::npos) data::DatabaseError(QlnConsts::SNulInLiteral);
  const bool hasDouble = text.find(u'"') != std::u16string_view::npos;
  const bool hasSingle = text.find(u'\'') != std::u16string_view::npos;
  // The text between two quotes of a kind, made in one block.
  const auto between = [text](char16_t quote) {
    std::u16string quoted;
    quoted.reserve(text.size() + 2);
    quoted += quote;
    quoted += text;
    quoted += quote;
    return quoted;
  };
  // The preferred single quote is used only when the text has none. Otherwise double quotes are
  // tried, then single ones: with the default preference, it's becomes "it's" and say "x" becomes
  // 'say "x"'.
  if (preferred == u'\'' && !hasSingle) return between(u'\'');
  if (!hasDouble) return between(u'"');
  if (!hasSingle) return between(u'\'');
  // Both kinds: pieces that each lack one kind, joined by "+".
  std::u16string result = u"(";
  // A piece grows until the other kind of quote turns up and is then written in the kind it lacks.
  // The text a"b'c gives ('a"b' + "'c"): the piece a"b ends at the single quote, which starts the
  // next piece.
  std::u16string piece;
  char16_t inside = 0;  // the quote kind the piece holds, 0 for none yet
  auto flush = [&] {
    const char16_t quote = inside == u'"' ? u'\'' : u'"';
    // A result longer than the opening parenthesis already holds a piece, so a plus sign is
    // needed.
    if (result.size() > 1) result += u" + ";
    result += quote;
    result += piece;
    result += quote;
    piece.clear();
    inside = 0;
  };
  for (char16_t c : text) {
    if (c == u'"' || c == u'\'') {
      if (inside != 0 && inside != c) flush();
      inside = c;
    }
    piece += c;
  }
  // The last piece is still open when the loop ends. The closing parenthesis keeps the sum
  // together as one operand in the condition around it.
  flush();
  return result + u")";
}

std::u16string Ascii(const std::string& text) { return rtl::AnsiToWide(text); }

// The value as a whole number; false when it is none.
bool WholeNumber(const Variant& value, int64_t& number) {
  if (data::VarIsNumeric(value)) {
    const double d = data::VarToFloat(value);
    // The range is tested on the double before the conversion: 9.2e18 lies just below the largest
    // 64-bit integer, about 9.22e18. NaN, infinity and fractions such as 2.5 are refused here too.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
    number = data::VarToInt64(value);
    return true;
  }
  if (!data::VarIsStr(value)) return false;
  // Text goes straight to an integer without passing through a double, so long numbers keep their
  // digits.
  return rtl::TryStrToInt(Trimmed(data::VarToStr(value)), number);
}

std::u16string IntegerLiteral(const Variant& value) {
  int64_t number = 0;
  if (!WholeNumber(value, number)) Invalid(QlnConsts::SInvalidInteger, data::VarToStr(value));
  return Ascii(rtl::IntToStr(number));
}

std::u16string FloatLiteral(const Variant& value) {
  double number = 0;
  bool ok = false;
  if (data::VarIsNumeric(value)) {
    number = data::VarToFloat(value);
    ok = true;
  } else if (data::VarIsStr(value)) {
    const std::string text = Trimmed(data::VarToStr(value));
    // The user's settings are tried first, then the function's default notation. With a decimal
    // comma set, "1,5" is accepted by the first attempt.
    ok = rtl::TryStrToFloat(text, number, data::FormatSettings()) || rtl::TryStrToFloat(text, number);
  }
  if (!ok || !std::isfinite(number)) Invalid(QlnConsts::SInvalidNumber, data::VarToStr(value));
  return Ascii(rtl::FloatToStrFixed(number, 15));
}

// The words of a boolean text.
constexpr std::string_view TrueWords[] = {"True", "Yes", "Ja", "1"};
constexpr std::string_view FalseWords[] = {"False", "No", "Nein", "0"};

// Accepts a boolean, a number or one of the words above, compared without case and surrounding
// blanks. Anything else raises instead of counting as False.
std::u16string BooleanLiteral(const Variant& value) {
  bool truth = false;
  if (data::VarType(value) == rtl::varBoolean) {
    truth = data::VarToBoolean(value);
  } else if (data::VarIsNumeric(value)) {
    const double d = data::VarToFloat(value);
    if (!std::isfinite(d)) Invalid(QlnConsts::SInvalidBoolean, data::VarToStr(value));
    // 0.6 and -1 give True, while 0.5 and 0.2 give False.
    truth = std::fabs(d) > 0.5;  // rounds to a number other than 0
  } else {
    const std::string text = Trimmed(data::VarToStr(value));
    bool known = false;
    for (std::string_view word : TrueWords)
      if (data::SameName(text, word)) known = truth = true;
    for (std::string_view word : FalseWords)
      if (data::SameName(text, word)) known = true;
    // The type is tested as well, so a value that is no string is refused even if its text happens
    // to match a word.
    if (!known || !data::VarIsStr(value)) Invalid(QlnConsts::SInvalidBoolean, data::VarToStr(value));
  }
  return truth ? u"True" : u"False";
}

enum class TMoment : uint8_t { Date, Time, DateTime };

// Numbers and dates are taken as the moment they stand for, and text is read with the user's
// settings for the kind asked for. The output has a fixed pattern, so it does not follow the order
// of day and month in those settings.
std::u16string MomentLiteral(const Variant& value, TMoment kind) {
  const char* const message = kind == TMoment::Date   ? QlnConsts::SInvalidDate
                              : kind == TMoment::Time ? QlnConsts::SInvalidTime
                                                      : QlnConsts::SInvalidDateTime;
  rtl::TDateTime moment = 0;
  bool ok = false;
  if (data::VarIsNumeric(value) || data::VarType(value) == rtl::varDate) {
    moment = data::VarToDateTime(value);
    ok = true;
  } else if (data::VarIsStr(value)) {
    const std::string text = data::VarToStr(value);
    const rtl::TFormatSettings& settings = data::FormatSettings();
    ok = kind == TMoment::Date   ? rtl::TryStrToDate(text, moment, settings)
         : kind == TMoment::Time ? rtl::TryStrToTime(text, moment, settings)
                                 : rtl::TryStrToDateTime(text, moment, settings);
  }
  std::string written;
  if (ok) {
    try {
      // A moment before 1 January 0001 has no date to write.
      if (kind != TMoment::Time && rtl::DateTimeToTimeStamp(moment).Date < 1) ok = false;
      else written = rtl::FormatDateTime(kind == TMoment::Date   ? "dd.mm.yyyy"
                                         : kind == TMoment::Time ? "hh:nn"
                                                                 : "dd.mm.yyyy_hh:nn:ss.zzz",
                                         moment);
    } catch (const rtl::EConvertError&) {
      // A moment that cannot be written is handled like a text that cannot be read: both end in
      // the message for the kind, below.
      ok = false;
    }
  }
  if (!ok) Invalid(message, data::VarToStr(value));
  return Ascii(written);
}

// An enumeration value as the engine names it: blanks as "_", "^" left
// out, no "_" at the end.
std::string EnumName(std::string_view value) {
  std::string name;
  for (char c : value) {
    // Example: "Very good^ " loses the caret, its blanks become underscores, and the one at the
    // end is removed, which gives "Very_good".
    if (c == '^') continue;
    name += c == ' ' ? '_' : c;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The literal is the value's position in the list, counted from 1, not its name: with the values
// red, green and blue, "Green" gives 2. Both sides go through EnumName, so "dark blue" and
// "dark_blue" match. The first match wins, and a name that is empty after the conversion matches
// nothing.
std::u16string EnumLiteral(const Variant& value, const std::vector<std::string>& enumValues) {
  const std::string text = data::VarIsStr(value) || data::VarIsNumeric(value) ? data::VarToStr(value) : std::string();
  const std::string name = EnumName(Trimmed(text));
  for (size_t i = 0; i < enumValues.size() && !name.empty(); ++i)
    if (data::SameName(EnumName(Trimmed(enumValues[i])), name)) return Ascii(rtl::IntToStr(static_cast<int64_t>(i + 1)));
  data::DatabaseErrorFmt(QlnConsts::SInvalidEnumValue, {text});
}

}  // namespace

std::u16string ExpressionLiteral(TQlnDataType dataType, const data::Variant& value,
                                 const std::vector<std::string>& enumValues) {
  // Tested ahead of the conversions, so an empty value gets its own message instead of one about a
  // wrong number or date.
  if (data::VarIsClear(value)) data::DatabaseError(QlnConsts::SNullLiteral);
  try {
    switch (dataType) {
      case TQlnDataType::dtInteger:
      case TQlnDataType::dtSmallInt:
      case TQlnDataType::dtByte:
      case TQlnDataType::dtAutoInc:
      case TQlnDataType::dtLargeInt:
        return IntegerLiteral(value);
      case TQlnDataType::dtFloat:
        return FloatLiteral(value);
      case TQlnDataType::dtBoolean:
        return BooleanLiteral(value);
      case TQlnDataType::dtDate:
        return MomentLiteral(value, TMoment::Date);
      case TQlnDataType::dtTime:
        return MomentLiteral(value, TMoment::Time);
      case TQlnDataType::dtDateTime:
        return MomentLiteral(value, TMoment::DateTime);
      case TQlnDataType::dtEnum:
        return EnumLiteral(value, enumValues);
      case TQlnDataType::dtLink: {
        int64_t id = 0;
        // A link value that reads as a whole number is written as a number, even when it arrives
        // as text: "17" gives 17. Other text is written in quotes.
        if (WholeNumber(value, id)) return Ascii(rtl::IntToStr(id));
        return QuotedText(data::VarToWideStr(value));
      }
      default:
        return QuotedText(data::VarToWideStr(value));
    }
  } catch (const data::EVariantError&) {
    // An array, or a kind that converts to no text.
    data::DatabaseErrorFmt(QlnConsts::SNoLiteral, {data::VarTypeName(data::VarType(value))});
  }
}

// Commas split the specification and blanks are cut from both ends of each part: "red, dark blue"
// gives "red" and "dark blue". Empty parts are kept, because the position of a value is its number
// in EnumLiteral and its line in the value set. An empty specification therefore gives one empty
// value, not an empty list.
std::vector<std::string> EnumValues(const TQlnFieldDef& def) {
  std::vector<std::string> values;
  const std::string& spec = def.Specification();
  size_t start = 0;
  const auto add = [&values](const std::string& value) {
    const size_t first = value.find_first_not_of(' ');
    values.push_back(first == std::string::npos ? std::string()
                                                : value.substr(first, value.find_last_not_of(' ') - first + 1));
  };
  for (size_t comma = spec.find(','); comma != std::string::npos; comma = spec.find(',', start)) {
    add(spec.substr(start, comma - start));
    start = comma + 1;
  }
  // The part after the last comma has no comma behind it and is added here; without any comma it
  // is the whole specification.
  add(spec.substr(start));
  return values;
}

// ===== The filter translator =====

namespace {

bool IsFilterLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\u00e4' || c == u'\u00f6' ||
         c == u'\u00fc' || c == u'\u00df' || c == u'\u00c4' || c == u'\u00d6' || c == u'\u00dc';
}

// A hyphen belongs to a name, so a-1 is read as one name and not as a subtraction.
bool IsNameChar(char16_t c) { return IsFilterLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-'; }

bool IsIn(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

bool SameWordW(std::u16string_view a, std::u16string_view b) {
  // Comparing character by character is enough because words of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (rtl::WideUpperChar(a[i]) != rtl::WideUpperChar(b[i])) return false;
  return true;
}

// Whether a number token reads as a number (a whole one, or one with the
// decimal separator of data::FormatSettings() or ".").
bool IsNumber(const std::u16string& token) {
  const std::string text = rtl::WideToAnsi(token);
  int64_t whole = 0;
  double value = 0;
  return rtl::TryStrToInt(text, whole) || rtl::TryStrToFloat(text, value, data::FormatSettings()) ||
         rtl::TryStrToFloat(text, value);
}

// A number of the filter (digits, one decimal separator: "." or the
// settings' one, an optional sign) in the engine's digits.
std::u16string NumberLiteral(const std::u16string& token) {
  const std::string text = rtl::WideToAnsi(token);
  int64_t whole = 0;
  // Whole numbers are tried first, so that they are not rounded on the way through a double.
  if (rtl::TryStrToInt(text, whole)) return Ascii(rtl::IntToStr(whole));
  return FloatLiteral(data::VarFromString(text));
}

}  // namespace

TFilterBooleanFactor::TFilterBooleanFactor() = default;
TFilterBooleanFactor::~TFilterBooleanFactor() = default;
TFilterBooleanTerm::TFilterBooleanTerm() = default;
TFilterBooleanExpression::TFilterBooleanExpression() = default;

TFilterBooleanTerm::~TFilterBooleanTerm() {
  // The chain is taken apart in a loop. Each move empties the node's Next before the node is
  // deleted, so its destructor finds nothing to follow. Left to the members' own destructors, a
  // long "and" chain would recurse once for each term.
  std::unique_ptr<TFilterBooleanTerm> next = std::move(Next);
  while (next) next = std::move(next->Next);
}

TFilterBooleanExpression::~TFilterBooleanExpression() {
  // The same unrolling for the "or" chain; the terms of each node are freed by their own loop.
  std::unique_ptr<TFilterBooleanExpression> next = std::move(Next);
  while (next) next = std::move(next->Next);
}

TFilterParser::TFilterParser(TQlnFieldDefs& fieldDefs) : fieldDefs_(fieldDefs) {}

TFilterParser::~TFilterParser() = default;

// Reads the next token into token_ and moves position_ behind it. An empty token_ means the end of
// the filter. The first character decides the kind of token, and tokenIsName_ is set only for
// names and words.
void TFilterParser::NextToken() {
  const int length = static_cast<int>(source_.size());
  // Positions count from 1, so the last character is at position length.
  auto at = [&](int position) { return source_[static_cast<size_t>(position - 1)]; };
  while (position_ <= length && IsIn(at(position_), u"\n\r ")) ++position_;
  token_.clear();
  tokenIsName_ = false;
  if (position_ > length) return;
  const char16_t first = at(position_);
  auto run = [&](auto belongs) {
    token_ += at(position_++);
    while (position_ <= length && belongs(at(position_))) token_ += at(position_++);
  };
  if (IsIn(first, u",.+-0123456789")) {
    // A sign is taken only as the first character. Several separators in a row of digits are
    // accepted, which lets a date such as 1.1.2000 through as one token; Operand decides later how
    // to read it.
    run([](char16_t c) { return IsIn(c, u",.0123456789"); });
  } else if (IsIn(first, u"=<>")) {
    // A run of these characters becomes one token, so >= is not split. A run that is no operator,
    // such as ==, is rejected by the parser when it finds the token left over.
    run([](char16_t c) { return IsIn(c, u"=<>"); });
  } else if (first == u'\'') {
    // The opening quote stays in the token as a mark of its kind. It keeps an empty text from
    // looking like the end of the filter and the text '(' from looking like a parenthesis.
    token_ = u"'";
    ++position_;
    while (position_ <= length) {
      const char16_t c = at(position_++);
      if (c != u'\'') {
        // Two quotes in a row stand for one: 'it''s' gives the text it's.
        token_ += c;
      } else if (position_ <= length && at(position_) == u'\'') {
        token_ += c;
        ++position_;
      } else {
        break;
      }
    }
  } else if (IsFilterLetter(first) || (first == u'$' && position_ < length && IsNameChar(at(position_ + 1)))) {
    run(IsNameChar);
    tokenIsName_ = true;
  } else if (first == u'(' || first == u')') {
    token_ = first;
    ++position_;
  } else {
    data::DatabaseErrorFmt(QlnConsts::SUnexpectedCharacter, {std::u16string(1, first)});
  }
}

// Comparing text alone would not do: tokenIsName_ limits the match to tokens read as names.
bool TFilterParser::IsWord(std::u16string_view word) const { return tokenIsName_ && SameWordW(token_, word); }

// Works in two passes: the tokens are read into a tree under root_, then the tree is written out.
// Syntax errors are raised in the first pass; unknown fields and unsuitable values are raised in
// the second. A filter that is empty or holds only blanks gives an empty text.
std::u16string TFilterParser::Parse(const std::u16string& source) {
  root_.reset();
  source_ = source;
  position_ = 1;
  NextToken();
  if (token_.empty()) return {};
  root_ = Expression(0);
  // A complete expression has been read, so a token still waiting, such as a surplus closing
  // parenthesis, is an error.
  if (!token_.empty()) data::DatabaseErrorFmt(QlnConsts::SUnexpectedToken, {token_});
  return Translate(*root_);
}

std::unique_ptr<TFilterBooleanExpression> TFilterParser::Expression(int depth) {
  // The chains are read in loops: a long chain of "or" or "and" needs no
  // deep recursion.
  auto expression = std::make_unique<TFilterBooleanExpression>();
  TFilterBooleanExpression* expressionTail = expression.get();
  for (;;) {
    // Each node of the outer chain holds one "and" chain, which makes "and" bind tighter than
    // "or": a or b and c becomes two nodes, a, and b with c.
    expressionTail->Term = std::make_unique<TFilterBooleanTerm>();
    TFilterBooleanTerm* termTail = expressionTail->Term.get();
    termTail->Factor = BooleanFactor(depth);
    while (IsWord(u"and")) {
      NextToken();
      termTail->Next = std::make_unique<TFilterBooleanTerm>();
      termTail = termTail->Next.get();
      termTail->Factor = BooleanFactor(depth);
    }
    if (!IsWord(u"or")) break;
    NextToken();
    expressionTail->Next = std::make_unique<TFilterBooleanExpression>();
    expressionTail = expressionTail->Next.get();
  }
  return expression;
}

// Reads an optional "not", then either an expression in parentheses or an operand with an optional
// comparison. An operand alone is accepted, which allows a boolean field as a whole condition.
std::unique_ptr<TFilterBooleanFactor> TFilterParser::BooleanFactor(int depth) {
  auto factor = std::make_unique<TFilterBooleanFactor>();
  if (IsWord(u"not")) {
    factor->Negated = true;
    NextToken();
  }
  // Factor looks at the first character of the token, so the end of the filter has to be caught
  // before it is called.
  if (token_.empty()) data::DatabaseError(QlnConsts::SOpenParenExpected);
  if (token_ == u"(") {
    // Each level of parentheses costs a round of recursion through Expression. The limit raises an
    // error before deep nesting can use up the stack.
    if (depth >= MaxFilterNesting) data::DatabaseError(QlnConsts::SFilterTooDeep);
    NextToken();
    factor->SubExpression = Expression(depth + 1);
    if (token_ != u")") data::DatabaseError(QlnConsts::SCloseParenExpected);
    NextToken();
    return factor;
  }
  factor->Left = Factor();
  static constexpr std::u16string_view comparisons[] = {u"=", u">", u"<", u"<>", u">=", u"<="};
  bool isOperator = IsWord(u"has") || IsWord(u"like");
  // The whole token must equal one of the operators. If it does not, no token is consumed, and the
  // caller decides whether it may stand there.
  for (std::u16string_view op : comparisons) isOperator = isOperator || token_ == op;
  if (isOperator) {
    // The word operators are stored in lower case however they were typed, because Translate
    // compares them exactly.
    factor->Operator = tokenIsName_ ? (IsWord(u"has") ? u"has" : u"like") : token_;
    NextToken();
    if (token_.empty()) data::DatabaseError(QlnConsts::SOpenParenExpected);
    factor->Right = Factor();
  }
  return factor;
}

// Sorts the current token into one of four kinds and moves on to the next. The token must not be
// empty; BooleanFactor checks that before both calls.
std::unique_ptr<TFilterFactor> TFilterParser::Factor() {
  auto factor = std::make_unique<TFilterFactor>();
  factor->Text = token_;
  const char16_t first = token_[0];
  // The separator is a single char; going through unsigned char keeps a value above 127 from
  // turning into a different character by sign extension.
  const char16_t decimal = static_cast<char16_t>(static_cast<unsigned char>(data::FormatSettings().DecimalSeparator));
  if (first == u'\'') {
    factor->Kind = TFilterFactor::fkString;
  } else if (first == u'+' || first == u'-' || (first >= u'0' && first <= u'9') || first == decimal) {
    factor->Kind = TFilterFactor::fkNumber;
  } else if (IsWord(u"True") || IsWord(u"False")) {
    // Tested before the general case of names, so a field called True has to be written as $True.
    factor->Kind = TFilterFactor::fkBoolean;
  } else if (tokenIsName_) {
    factor->Kind = TFilterFactor::fkFieldName;
  } else {
    // An operator, a parenthesis or a number in a foreign notation cannot
    // stand for an operand.
    data::DatabaseErrorFmt(QlnConsts::SUnexpectedToken, {token_});
  }
  NextToken();
  return factor;
}

const TQlnFieldDef& TFilterParser::FieldOf(const TFilterFactor& factor) const {
  // The dollar sign is only a mark in the filter and not part of the column's name.
  const std::u16string name = factor.Text[0] == u'$' ? factor.Text.substr(1) : factor.Text;
  TQlnFieldDef* def = fieldDefs_.Find(rtl::WideToAnsi(name));
  if (def == nullptr) data::DatabaseErrorFmt(QlnConsts::SFieldNotFound, {name});
  return *def;
}

// Writes one operand for the engine. A literal takes its form from the column it is compared with:
// for an enumeration column with the values red and green, the text 'green' becomes 2. Without
// such a column, or with "has" and "like", it stays a plain number or a quoted text.
std::u16string TFilterParser::Operand(const TFilterFactor& factor, const TFilterFactor* other, bool compared) const {
  switch (factor.Kind) {
    case TFilterFactor::fkFieldName: {
      // Called only for its check: an unknown field raises here. The name is then written as it
      // was typed, with one dollar sign in front.
      FieldOf(factor);
      return factor.Text[0] == u'$' ? factor.Text : u"$" + factor.Text;
    }
    case TFilterFactor::fkBoolean:
      return SameWordW(factor.Text, u"True") ? u"True" : u"False";
    default:
      break;
  }
  // A literal: converted for the field on the other side of a comparison.
  const TQlnFieldDef* field =
      compared && other != nullptr && other->Kind == TFilterFactor::fkFieldName ? &FieldOf(*other) : nullptr;
  // The type dtUnknown leads to the default branches below, which write the literal without regard
  // to a column.
  const TQlnDataType type = field != nullptr ? field->DataTypeQln() : TQlnDataType::dtUnknown;
  if (factor.Kind == TFilterFactor::fkNumber) {
    switch (type) {
      case TQlnDataType::dtFloat:
        return ExpressionLiteral(type, data::VarFromOleStr(factor.Text));
      case TQlnDataType::dtDate:
      case TQlnDataType::dtDateTime:
        // A number stays a number; a token that is none ("1.1.2000") is
        // read as a date.
        return IsNumber(factor.Text) ? NumberLiteral(factor.Text)
                                     : ExpressionLiteral(type, data::VarFromOleStr(factor.Text));
      default:
        return NumberLiteral(factor.Text);
    }
  }
  // Drops the quote that NextToken left in front as the mark of a text.
  const std::u16string text = factor.Text.substr(1);
  switch (type) {
    case TQlnDataType::dtBoolean:
    case TQlnDataType::dtDate:
    case TQlnDataType::dtTime:
    case TQlnDataType::dtDateTime:
      return ExpressionLiteral(type, data::VarFromOleStr(text));
    case TQlnDataType::dtEnum:
      // The list is taken from the column's specification, since the literal is a position in it.
      // The type is dtEnum only when field is set, so the pointer can be used here.
      return ExpressionLiteral(type, data::VarFromOleStr(text), EnumValues(*field));
    default:
      // Single quotes are preferred, as in the filter itself; QuotedText changes to double ones
      // when the text holds a single quote.
      return QuotedText(text, u'\'');
  }
}

std::u16string TFilterParser::Translate(const TFilterBooleanFactor& factor) const {
  std::u16string result = factor.Negated ? u"not " : u"";
  // The parentheses of the filter are written again, so the grouping and the reach of "not" stay
  // as they were: with integer columns, not (a = 1 or b < 2) becomes not ($a = 1 or $b < 2).
  if (factor.SubExpression) return result + u"(" + Translate(*factor.SubExpression) + u")";
  // With "has" and "like" the right side is a piece of text or a pattern and need not be a value
  // of the column, so it is not converted to the column's type.
  const bool compared = !factor.Operator.empty() && factor.Operator != u"has" && factor.Operator != u"like";
  result += Operand(*factor.Left, factor.Right.get(), compared);
  // Each side is given the other as its partner, so 5 = a is converted by the type of a just as a
  // = 5 is.
  if (factor.Right) result += u" " + factor.Operator + u" " + Operand(*factor.Right, factor.Left.get(), compared);
  return result;
}

// Walks both chains in loops, as Expression built them, so only parentheses lead to recursion. No
// parentheses are added around the "and" groups; the text relies on "and" binding tighter than
// "or" in the engine too.
std::u16string TFilterParser::Translate(const TFilterBooleanExpression& expression) const {
  std::u16string result;
  for (const TFilterBooleanExpression* e = &expression; e != nullptr; e = e->Next.get()) {
    if (e != &expression) result += u" or ";
    for (const TFilterBooleanTerm* t = e->Term.get(); t != nullptr; t = t->Next.get()) {
      if (t != e->Term.get()) result += u" and ";
      result += Translate(*t->Factor);
    }
  }
  return result;
}

}  // namespace QlnDataSet
