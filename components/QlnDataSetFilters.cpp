// The dataset's filters: literals of the expression language for values of
// a field.
#include <cmath>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "platform/CodePages.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlFormat.h"

namespace QlnDataSet {

namespace {

using data::Variant;

[[noreturn]] void Invalid(std::string_view format, std::string_view text) { data::DatabaseErrorFmt(format, {text}); }

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') + 1 - first));
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (rtl::WideUpperChar(rtl::AnsiToWideChar(static_cast<unsigned char>(a[i]))) !=
        rtl::WideUpperChar(rtl::AnsiToWideChar(static_cast<unsigned char>(b[i]))))
      return false;
  return true;
}

// A text in quotes that the coder reads back as the text itself: it has no
// escapes, a quoted text ends at the next quote of its kind.
std::u16string QuotedText(std::u16string_view text) {
  if (text.find(u'\0') != std::u16string_view::npos) data::DatabaseError(QlnConsts::SNulInLiteral);
  const bool hasDouble = text.find(u'"') != std::u16string_view::npos;
  const bool hasSingle = text.find(u'\'') != std::u16string_view::npos;
  if (!hasDouble) return u"\"" + std::u16string(text) + u"\"";
  if (!hasSingle) return u"'" + std::u16string(text) + u"'";
  // Both kinds: pieces that each lack one kind, joined by "+".
  std::u16string result = u"(";
  std::u16string piece;
  char16_t inside = 0;  // the quote kind the piece holds, 0 for none yet
  auto flush = [&] {
    const char16_t quote = inside == u'"' ? u'\'' : u'"';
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
  flush();
  return result + u")";
}

std::u16string Ascii(const std::string& text) { return rtl::AnsiToWide(text); }

// The value as a whole number; false when it is none.
bool WholeNumber(const Variant& value, int64_t& number) {
  if (data::VarIsNumeric(value)) {
    const double d = data::VarToFloat(value);
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
    number = data::VarToInt64(value);
    return true;
  }
  if (!data::VarIsStr(value)) return false;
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
    ok = rtl::TryStrToFloat(text, number, data::FormatSettings()) || rtl::TryStrToFloat(text, number);
  }
  if (!ok || !std::isfinite(number)) Invalid(QlnConsts::SInvalidNumber, data::VarToStr(value));
  return Ascii(rtl::FloatToStrFixed(number, 15));
}

// The words of a boolean text.
constexpr std::string_view TrueWords[] = {"True", "Yes", "Ja", "1"};
constexpr std::string_view FalseWords[] = {"False", "No", "Nein", "0"};

std::u16string BooleanLiteral(const Variant& value) {
  bool truth = false;
  if (data::VarType(value) == rtl::varBoolean) {
    truth = data::VarToBoolean(value);
  } else if (data::VarIsNumeric(value)) {
    const double d = data::VarToFloat(value);
    if (!std::isfinite(d)) Invalid(QlnConsts::SInvalidBoolean, data::VarToStr(value));
    truth = std::fabs(d) > 0.5;  // rounds to a number other than 0
  } else {
    const std::string text = Trimmed(data::VarToStr(value));
    bool known = false;
    for (std::string_view word : TrueWords)
      if (SameWord(text, word)) known = truth = true;
    for (std::string_view word : FalseWords)
      if (SameWord(text, word)) known = true;
    if (!known || !data::VarIsStr(value)) Invalid(QlnConsts::SInvalidBoolean, data::VarToStr(value));
  }
  return truth ? u"True" : u"False";
}

enum class TMoment : uint8_t { Date, Time, DateTime };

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
    if (c == '^') continue;
    name += c == ' ' ? '_' : c;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

std::u16string EnumLiteral(const Variant& value, const std::vector<std::string>& enumValues) {
  const std::string text = data::VarIsStr(value) || data::VarIsNumeric(value) ? data::VarToStr(value) : std::string();
  const std::string name = EnumName(Trimmed(text));
  for (size_t i = 0; i < enumValues.size() && !name.empty(); ++i)
    if (SameWord(EnumName(Trimmed(enumValues[i])), name)) return Ascii(rtl::IntToStr(static_cast<int64_t>(i + 1)));
  data::DatabaseErrorFmt(QlnConsts::SInvalidEnumValue, {text});
}

}  // namespace

std::u16string ExpressionLiteral(TQlnDataType dataType, const data::Variant& value,
                                 const std::vector<std::string>& enumValues) {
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

}  // namespace QlnDataSet
