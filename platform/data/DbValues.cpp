/*
 * Builds variants from plain C++ values, reads them back as text, numbers, dates or booleans,
 * compares them, and formats messages from argument lists. The code in VType decides which storage
 * member holds the value, so makers and readers must agree on it and change together. The number
 * conversions deal with empty first, then the number kinds, then text, and end in a cast error for
 * what is left. VarToInteger builds on VarToInt64, while VarToDateTime and VarToBoolean pass
 * numbers through VarToFloat. One process-wide settings object supplies the defaults.
 */
#include "platform/data/DbValues.h"

#include <cmath>
#include <limits>
#include <span>

#include "platform/CodePages.h"
#include "platform/data/DbConsts.h"

namespace data {

namespace {

// The object is built on first use, so a conversion that runs during another file's static
// initialization still finds it ready. SetFormatSettings assigns into the same object, so
// references handed out by FormatSettings stay valid and show the new values.
TFormatSettings& Settings() {
  static TFormatSettings settings;
  return settings;
}

// A currency amount is held in VInt64 as a count of ten-thousandths: 1.25 is stored as 12500.
constexpr int64_t kCurrencyScale = 10000;
constexpr uint16_t kVarArrayType = rtl::varArray | rtl::varVariant;

// Being noreturn, this may stand as the last statement of a function that returns a value.
[[noreturn]] void CastError(const Variant& value, uint16_t target) {
  throw EVariantError(rtl::Format(SVarTypeCast, {VarTypeName(value.VType), VarTypeName(target)}));
}

[[noreturn]] void RangeError(uint16_t target) {
  throw EVariantError(rtl::Format(SVarRangeCheck, {VarTypeName(target)}));
}

// Integer division rounding half to even (divisor positive).
int64_t DivideHalfEven(int64_t value, int64_t divisor) {
  // C++ division truncates toward zero, so the remainder decides whether to step away from zero.
  // With divisor 10000, 25000 gives 2 rest 5000, a tie on an even quotient, and stays 2; 35000
  // gives 3 and becomes 4. The step takes its sign from value, because the quotient may be 0:
  // -7000 gives 0 and becomes -1.
  int64_t quotient = value / divisor;
  int64_t rest = value % divisor;
  int64_t twice = 2 * (rest < 0 ? -rest : rest);
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) quotient += value < 0 ? -1 : 1;
  return quotient;
}

// Round half to even within the 64-bit range, else a range error of target.
int64_t RoundTo64(double value, uint16_t target) {
  // The overflow error of rtl::Round is turned into an EVariantError, which VarToInteger relies on
  // to catch it and name its own kind.
  try {
    return rtl::Round(value);
  } catch (const rtl::EConvertError&) {
    RangeError(target);
  }
}

bool IsIntegerKind(uint16_t type) {
  switch (type) {
    case rtl::varSmallint: case rtl::varInteger: case rtl::varShortInt: case rtl::varByte:
    case rtl::varWord: case rtl::varLongWord: case rtl::varInt64: return true;
    default: return false;
  }
}

// Dates count here because they share VDouble with the floats; VarIsNumeric leaves them out.
bool IsFloatKind(uint16_t type) {
  return type == rtl::varSingle || type == rtl::varDouble || type == rtl::varDate;
}

// Must match the makers: LongWord goes through MakeInt64 because values above 2147483647 do not
// fit the 32-bit VInteger.
int64_t IntegerOf(const Variant& value) {
  return value.VType == rtl::varLongWord || value.VType == rtl::varInt64 ? value.VInt64 : value.VInteger;
}

std::string CurrencyText(int64_t scaled, char separator) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic keeps the lowest 64-bit value defined, where negating the
  // signed number would overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string text = std::to_string(magnitude / kCurrencyScale);
  uint64_t fraction = magnitude % kCurrencyScale;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Leading zeros must be restored before trailing ones are cut: 10500 gives whole part 1 and
    // fraction 500, padded to "0500", cut to "05", so the text is "1.05". The loop stops because
    // the fraction is not 0.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += separator;
    text += digits;
  }
  return negative ? "-" + text : text;
}

// Folds the ASCII letters A to Z and no others, so the result does not depend on the process
// locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The narrow text of a string variant.
std::string TextOf(const Variant& value) {
  // Expects a string kind; callers check that first, since another kind would be read from the
  // VOleStr member.
  return value.VType == rtl::varString ? value.VString : rtl::WideToAnsi(value.VOleStr);
}

}  // namespace

const TFormatSettings& FormatSettings() { return Settings(); }

void SetFormatSettings(const TFormatSettings& settings) { Settings() = settings; }

Variant VarEmpty() { return Variant{}; }

Variant VarNull() {
  Variant v;
  v.VType = rtl::varNull;
  return v;
}

namespace {
// These three makers fix the storage member: VInteger, VInt64 or VDouble. A kind made with the
// wrong one would be read back from a member that was never set.
Variant MakeInteger(uint16_t type, int32_t value) {
  Variant v;
  v.VType = type;
  v.VInteger = value;
  return v;
}
Variant MakeInt64(uint16_t type, int64_t value) {
  Variant v;
  v.VType = type;
  v.VInt64 = value;
  return v;
}
Variant MakeDouble(uint16_t type, double value) {
  Variant v;
  v.VType = type;
  v.VDouble = value;
  return v;
}
}  // namespace

Variant VarFromSmallint(int16_t value) { return MakeInteger(rtl::varSmallint, value); }
Variant VarFromInteger(int32_t value) { return MakeInteger(rtl::varInteger, value); }
Variant VarFromShortInt(int8_t value) { return MakeInteger(rtl::varShortInt, value); }
Variant VarFromByte(uint8_t value) { return MakeInteger(rtl::varByte, value); }
Variant VarFromWord(uint16_t value) { return MakeInteger(rtl::varWord, value); }
Variant VarFromLongWord(uint32_t value) { return MakeInt64(rtl::varLongWord, value); }
Variant VarFromInt64(int64_t value) { return MakeInt64(rtl::varInt64, value); }
Variant VarFromSingle(float value) { return MakeDouble(rtl::varSingle, value); }
Variant VarFromDouble(double value) { return MakeDouble(rtl::varDouble, value); }
Variant VarFromDate(TDateTime value) { return MakeDouble(rtl::varDate, value); }
// True is stored as -1, the number VarToInt64 and VarToFloat also give for it; readers test for
// nonzero.
Variant VarFromBoolean(bool value) { return MakeInteger(rtl::varBoolean, value ? -1 : 0); }

Variant VarFromCurrency(double value) {
  // 15 significant digits first (as the amount was written), then half to
  // even at the fourth decimal.
  constexpr double limit = 922337203685477.5807;
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, is
  // refused too.
  if (!(std::fabs(value) <= limit)) RangeError(rtl::varCurrency);
  double scaled = 0;
  // 0.00015 scales to about 1.5; the text reads back as 1.5 even if the product was slightly off,
  // and the tie goes to 2, giving 0.0002. Close to the limit the 15 digits can round up past the
  // 64-bit range, which RoundTo64 then reports.
  if (!rtl::TryStrToFloat(rtl::FloatToStr(value * kCurrencyScale), scaled)) RangeError(rtl::varCurrency);
  return MakeInt64(rtl::varCurrency, RoundTo64(scaled, rtl::varCurrency));
}

Variant VarFromString(std::string_view value) {
  Variant v;
  v.VType = rtl::varString;
  v.VString = value;
  return v;
}

Variant VarFromOleStr(std::u16string_view value) {
  Variant v;
  v.VType = rtl::varOleStr;
  v.VOleStr = value;
  return v;
}

Variant VarArrayOf(std::vector<Variant> elements) {
  Variant v;
  v.VType = kVarArrayType;
  v.VArray = std::move(elements);
  return v;
}

uint16_t VarType(const Variant& value) { return value.VType; }
bool VarIsEmpty(const Variant& value) { return value.VType == rtl::varEmpty; }
bool VarIsNull(const Variant& value) { return value.VType == rtl::varNull; }
bool VarIsClear(const Variant& value) { return VarIsEmpty(value) || VarIsNull(value); }
// Tests the array bit alone, so the element kind in the other bits does not matter.
bool VarIsArray(const Variant& value) { return (value.VType & rtl::varArray) != 0; }
bool VarIsNumeric(const Variant& value) {
  return IsIntegerKind(value.VType) || value.VType == rtl::varSingle || value.VType == rtl::varDouble ||
         value.VType == rtl::varCurrency;
}
bool VarIsStr(const Variant& value) {
  return value.VType == rtl::varString || value.VType == rtl::varOleStr || value.VType == rtl::varStrArg;
}

int VarArrayHighBound(const Variant& value) {
  if (!VarIsArray(value)) CastError(value, kVarArrayType);
  return static_cast<int>(value.VArray.size()) - 1;
}

const Variant& VarArrayGet(const Variant& value, int index) {
  if (!VarIsArray(value) || index < 0 || index >= static_cast<int>(value.VArray.size()))
    throw EVariantError(SVarArrayBounds);
  // The reference points into the array held by value, so it must not outlive that variant or a
  // change to its elements.
  return value.VArray[static_cast<size_t>(index)];
}

std::string VarTypeName(uint16_t type) {
  // Tested before the switch because the array bit is combined with an element code, and the sum
  // matches none of the cases.
  if ((type & rtl::varArray) != 0) return "Array";
  switch (type) {
    case rtl::varEmpty: return "Empty";
    case rtl::varNull: return "Null";
    case rtl::varSmallint: return "Smallint";
    case rtl::varInteger: return "Integer";
    case rtl::varSingle: return "Single";
    case rtl::varDouble: return "Double";
    case rtl::varCurrency: return "Currency";
    case rtl::varDate: return "Date";
    case rtl::varOleStr: case rtl::varStrArg: return "OleStr";
    case rtl::varBoolean: return "Boolean";
    case rtl::varShortInt: return "ShortInt";
    case rtl::varByte: return "Byte";
    case rtl::varWord: return "Word";
    case rtl::varLongWord: return "LongWord";
    case rtl::varInt64: return "Int64";
    case rtl::varString: return "String";
    default: return "Unknown";
  }
}

std::string VarToStr(const Variant& value, const TFormatSettings& settings) {
  const uint16_t type = value.VType;
  // Null is accepted here, unlike in the number, date and boolean conversions, where it ends in
  // CastError.
  if (VarIsClear(value)) return {};
  if (IsIntegerKind(type)) return rtl::IntToStr(IntegerOf(value));
  switch (type) {
    case rtl::varSingle: case rtl::varDouble: return rtl::FloatToStr(value.VDouble, settings);
    case rtl::varCurrency: return CurrencyText(value.VInt64, settings.DecimalSeparator);
    case rtl::varDate: return rtl::DateTimeToStr(value.VDouble, settings);
    case rtl::varBoolean: return value.VInteger != 0 ? "True" : "False";
    case rtl::varString: case rtl::varOleStr: case rtl::varStrArg: return TextOf(value);
    default: CastError(value, rtl::varString);
  }
}

std::u16string VarToWideStr(const Variant& value, const TFormatSettings& settings) {
  // Wide text is returned directly, since a trip through VarToStr would lose the characters that
  // the narrow code page lacks.
  if (value.VType == rtl::varOleStr || value.VType == rtl::varStrArg) return value.VOleStr;
  return rtl::AnsiToWide(VarToStr(value, settings));
}

int64_t VarToInt64(const Variant& value, const TFormatSettings& settings) {
  const uint16_t type = value.VType;
  if (type == rtl::varEmpty) return 0;
  if (IsIntegerKind(type)) return IntegerOf(value);
  if (IsFloatKind(type)) return RoundTo64(value.VDouble, rtl::varInt64);
  if (type == rtl::varCurrency) return DivideHalfEven(value.VInt64, kCurrencyScale);
  if (type == rtl::varBoolean) return value.VInteger != 0 ? -1 : 0;
  if (VarIsStr(value)) {
    const std::string text = TextOf(value);
    int64_t number = 0;
    // Reading as an integer first keeps large values exact that a double could not hold. "12.5"
    // fails here, is read as a float and rounds to the even 12; "13.5" gives 14.
    if (rtl::TryStrToInt(text, number)) return number;
    double real = 0;
    if (rtl::TryStrToFloat(text, real, settings)) return RoundTo64(real, rtl::varInt64);
    throw rtl::EConvertError(rtl::Format(SInvalidInteger, {text}));
  }
  CastError(value, rtl::varInt64);
}

int32_t VarToInteger(const Variant& value, const TFormatSettings& settings) {
  int64_t number = 0;
  // Text that does not read raises a plain EConvertError, which this handler does not catch, so
  // its message reaches the caller unchanged.
  try {
    number = VarToInt64(value, settings);
  } catch (const EVariantError&) {
    // The same failure, named for the kind asked.
    if (VarIsNull(value) || VarIsArray(value)) CastError(value, rtl::varInteger);
    RangeError(rtl::varInteger);
  }
  // Catches values that fit 64 bits but not 32, such as 3000000000.
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
    RangeError(rtl::varInteger);
  return static_cast<int32_t>(number);
}

double VarToFloat(const Variant& value, const TFormatSettings& settings) {
  const uint16_t type = value.VType;
  if (type == rtl::varEmpty) return 0;
  if (IsIntegerKind(type)) return static_cast<double>(IntegerOf(value));
  if (IsFloatKind(type)) return value.VDouble;
  if (type == rtl::varCurrency) return static_cast<double>(value.VInt64) / kCurrencyScale;
  if (type == rtl::varBoolean) return value.VInteger != 0 ? -1 : 0;
  if (VarIsStr(value)) {
    const std::string text = TextOf(value);
    double real = 0;
    if (rtl::TryStrToFloat(text, real, settings)) return real;
    throw rtl::EConvertError(rtl::Format(SInvalidFloat, {text}));
  }
  CastError(value, rtl::varDouble);
}

TDateTime VarToDateTime(const Variant& value, const TFormatSettings& settings) {
  const uint16_t type = value.VType;
  if (type == rtl::varEmpty) return 0;
  // Booleans are in neither group and fall through to CastError, although VarToFloat would accept
  // them.
  if (VarIsNumeric(value) || type == rtl::varDate) {
    const double number = VarToFloat(value, settings);
    // Infinity and NaN can be held by a float variant but name no moment, so they are refused
    // before they reach date code.
    if (!std::isfinite(number)) RangeError(rtl::varDate);
    return number;
  }
  if (VarIsStr(value)) {
    const std::string text = TextOf(value);
    TDateTime moment = 0;
    // Text is read as a date or time and gets no second try as a plain number, unlike in
    // VarToBoolean.
    if (rtl::TryStrToDateTime(text, moment, settings)) return moment;
    throw rtl::EConvertError(rtl::Format(SInvalidDateTime, {text}));
  }
  CastError(value, rtl::varDate);
}

bool VarToBoolean(const Variant& value, const TFormatSettings& settings) {
  const uint16_t type = value.VType;
  if (type == rtl::varEmpty) return false;
  if (type == rtl::varBoolean) return value.VInteger != 0;
  if (VarIsNumeric(value) || type == rtl::varDate) return VarToFloat(value, settings) != 0;
  if (VarIsStr(value)) {
    const std::string text = TextOf(value);
    // The two words are tried before the number, so "TRUE" gives true, "0.0" gives false, and
    // "yes" raises the conversion error.
    if (EqualsNoCase(text, "true")) return true;
    if (EqualsNoCase(text, "false")) return false;
    double real = 0;
    if (rtl::TryStrToFloat(text, real, settings)) return real != 0;
    throw rtl::EConvertError(rtl::Format(SInvalidBoolean, {text}));
  }
  CastError(value, rtl::varBoolean);
}

bool VarSameValue(const Variant& a, const Variant& b) {
  // The order of the tests matters: each step settles one family, so the number comparisons at the
  // end see neither arrays, empty or null values, texts, booleans nor dates.
  if (VarIsArray(a) || VarIsArray(b)) {
    if (!VarIsArray(a) || !VarIsArray(b) || a.VArray.size() != b.VArray.size()) return false;
    for (size_t i = 0; i < a.VArray.size(); ++i)
      if (!VarSameValue(a.VArray[i], b.VArray[i])) return false;
    return true;
  }
  if (VarIsClear(a) || VarIsClear(b)) return a.VType == b.VType;
  if (VarIsStr(a) || VarIsStr(b)) {
    // Text never equals a number here: "5" and 5 differ, although VarToInt64 would read both as 5.
    if (!VarIsStr(a) || !VarIsStr(b)) return false;
    if (a.VType == rtl::varString && b.VType == rtl::varString) return a.VString == b.VString;
    // With at least one wide side, both are compared wide; narrowing could turn different
    // characters into the same "?".
    return VarToWideStr(a) == VarToWideStr(b);
  }
  if (a.VType == rtl::varBoolean || b.VType == rtl::varBoolean)
    return a.VType == b.VType && (a.VInteger != 0) == (b.VInteger != 0);
  if (a.VType == rtl::varDate || b.VType == rtl::varDate)
    return a.VType == b.VType && a.VDouble == b.VDouble;
  const bool aExact = IsIntegerKind(a.VType), bExact = IsIntegerKind(b.VType);
  // Integers are compared as 64-bit numbers because two large neighbours can become the same
  // double.
  if (aExact && bExact) return IntegerOf(a) == IntegerOf(b);
  if (a.VType == rtl::varCurrency && b.VType == rtl::varCurrency) return a.VInt64 == b.VInt64;
  // The mixed pairs meet as doubles: integer 2 and a currency stored as 20000 both give 2.0 and
  // are equal.
  return VarToFloat(a) == VarToFloat(b);
}

Variant TVarRec::Make64(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) RangeError(rtl::varInt64);
  return VarFromInt64(static_cast<int64_t>(value));
}

std::vector<Variant> ArgsToVariants(TConstArgs args) {
  std::vector<Variant> values;
  values.reserve(args.size());
  for (const TVarRec& arg : args) values.push_back(arg.Value());
  return values;
}

std::string Format(std::string_view format, TConstArgs args) {
  // Texts made for the arguments live here while rtl::Format reads them.
  std::vector<std::string> texts;
  // The reservation is required, not just faster: formatArgs keeps views into these strings, and a
  // reallocation would move them and leave the views dangling. One argument adds at most one text,
  // so the capacity is enough.
  texts.reserve(args.size());
  std::vector<rtl::FormatArg> formatArgs;
  formatArgs.reserve(args.size());
  for (const TVarRec& arg : args) {
    const Variant& value = arg.Value();
    if (IsIntegerKind(value.VType)) {
      formatArgs.emplace_back(IntegerOf(value));
    } else if (VarIsArray(value)) {
      // Refused here so that the caller gets a format error naming the format text, not the cast
      // error VarToStr would raise.
      throw rtl::EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
    } else {
      texts.push_back(VarToStr(value));
      formatArgs.emplace_back(std::string_view(texts.back()));
    }
  }
  return rtl::Format(format, std::span<const rtl::FormatArg>(formatArgs));
}

}  // namespace data
