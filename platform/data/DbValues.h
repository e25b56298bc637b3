// Run-time values of the data-access framework: the platform's variant
// (platform/RtlVariant.h, with its type codes) made, inspected and
// converted; variant arrays for the values of multi-field keys; the
// tagged-argument list of Format-style messages and key-value calls; the
// format settings of every conversion between text and numbers or dates.
//
// Conversions between kinds:
// - to text (VarToStr): empty and null give ""; integers their decimal
//   digits; floats FloatToStr with the settings' decimal separator; a
//   currency amount its digits with at most 4 decimals (trailing zeros
//   dropped); a date DateTimeToStr; a boolean "True" or "False"; a wide
//   string its Windows-1252 text ("?" for what 1252 lacks).
// - to an integer: empty gives 0; floats, currency and dates are rounded
//   half to even; a boolean gives -1 (true) or 0; a text is read as an
//   integer, else as a float by the settings and rounded.
// - to a float: empty gives 0; a boolean -1 or 0; a text is read by the
//   settings.
// - to a date-time: empty gives 0; numbers are taken as a TDateTime; a
//   text is read by TryStrToDateTime with the settings.
// - to a boolean: empty gives false; numbers are true unless 0; a text is
//   "True" or "False" in any case, or a number.
// Null and arrays convert to none of them but text (null gives "") and
// raise EVariantError "Could not convert variant of type (Null) into type
// (Integer)"; a text that does not read raises EConvertError with the
// framework's message ("'abc' is not a valid integer value"); a value
// outside the range of the kind asked raises EVariantError "Variant value
// out of range for type (Integer)".
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlDateTime.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/RtlVariant.h"

namespace data {

using rtl::TDateTime;
using rtl::TFormatSettings;
using rtl::TTimeStamp;
using rtl::Variant;

// The framework's format settings: rtl::TFormatSettings as constructed (dates
// "dd.mm.yyyy", times "hh:nn:ss", "." as decimal point, no grouping), used
// by every conversion that is given no settings. Like the run-time
// library's other process-wide settings it is changed only at start-up and
// is not locked.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// A variant that does not convert to the kind asked, or a bad array index.
class EVariantError : public rtl::EConvertError {
 public:
  using EConvertError::EConvertError;
};

// Making variants of each kind.
Variant VarEmpty();
Variant VarNull();
Variant VarFromSmallint(int16_t value);
Variant VarFromInteger(int32_t value);
Variant VarFromShortInt(int8_t value);
Variant VarFromByte(uint8_t value);
Variant VarFromWord(uint16_t value);
Variant VarFromLongWord(uint32_t value);
Variant VarFromInt64(int64_t value);
Variant VarFromSingle(float value);
Variant VarFromDouble(double value);
// The amount rounded half to even to 4 decimals; EVariantError when it lies
// beyond the currency range (about 9.2E14).
Variant VarFromCurrency(double value);
Variant VarFromDate(TDateTime value);
Variant VarFromBoolean(bool value);
Variant VarFromString(std::string_view value);  // Windows-1252 text
Variant VarFromOleStr(std::u16string_view value);
// A variant array (varArray | varVariant) of the elements, index 0 first.
Variant VarArrayOf(std::vector<Variant> elements);

uint16_t VarType(const Variant& value);
bool VarIsEmpty(const Variant& value);
bool VarIsNull(const Variant& value);
// Empty or null.
bool VarIsClear(const Variant& value);
bool VarIsArray(const Variant& value);
// A variant of a number kind (integers, floats, currency).
bool VarIsNumeric(const Variant& value);
// A narrow or wide string.
bool VarIsStr(const Variant& value);

// The highest index of a variant array (-1 for none); EVariantError for a
// value that is no array.
int VarArrayHighBound(const Variant& value);
// An element; EVariantError "Variant array index out of bounds" for an
// index outside 0..VarArrayHighBound, or a value that is no array.
const Variant& VarArrayGet(const Variant& value, int index);

// The kind's name in messages ("Integer", "String", "Null", ...; "Array"
// for arrays, "Unknown" for codes of no kind).
std::string VarTypeName(uint16_t type);

std::string VarToStr(const Variant& value, const TFormatSettings& settings = FormatSettings());
// VarToStr, but a wide string is kept whole and a narrow one widened from
// Windows-1252.
std::u16string VarToWideStr(const Variant& value, const TFormatSettings& settings = FormatSettings());
int64_t VarToInt64(const Variant& value, const TFormatSettings& settings = FormatSettings());
int32_t VarToInteger(const Variant& value, const TFormatSettings& settings = FormatSettings());
double VarToFloat(const Variant& value, const TFormatSettings& settings = FormatSettings());
TDateTime VarToDateTime(const Variant& value, const TFormatSettings& settings = FormatSettings());
bool VarToBoolean(const Variant& value, const TFormatSettings& settings = FormatSettings());

// Same kind family and equal value: integers (and currency) with integers
// and floats by number, texts (narrow or wide) by their characters, null
// with null, empty with empty, arrays element by element. Different
// families are never equal.
bool VarSameValue(const Variant& a, const Variant& b);

// One argument of an open argument list: a value tagged with its kind, made
// implicitly from the language's values (bool -> varBoolean; signed
// integers up to 32 bits and unsigned up to 16 -> varInteger; uint32 ->
// varLongWord; 64-bit -> varInt64; floats -> varDouble; narrow text ->
// varString; wide text -> varOleStr) or from a variant.
class TVarRec {
 public:
  template <std::integral T>
  TVarRec(T value)  // NOLINT(google-explicit-constructor): an argument list
      : value_(Make(value)) {}
  TVarRec(double value) : value_(VarFromDouble(value)) {}  // NOLINT
  TVarRec(const char* value) : value_(VarFromString(value)) {}  // NOLINT
  TVarRec(std::string_view value) : value_(VarFromString(value)) {}  // NOLINT
  TVarRec(const std::string& value) : value_(VarFromString(value)) {}  // NOLINT
  TVarRec(const char16_t* value) : value_(VarFromOleStr(value)) {}  // NOLINT
  TVarRec(std::u16string_view value) : value_(VarFromOleStr(value)) {}  // NOLINT
  TVarRec(const std::u16string& value) : value_(VarFromOleStr(value)) {}  // NOLINT
  TVarRec(Variant value) : value_(std::move(value)) {}  // NOLINT

  const Variant& Value() const { return value_; }

 private:
  template <std::integral T>
  static Variant Make(T value) {
    if constexpr (std::same_as<T, bool>) return VarFromBoolean(value);
    else if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) return VarFromInteger(static_cast<int32_t>(value));
    else if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) return VarFromInteger(static_cast<int32_t>(value));
    else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 4) return VarFromLongWord(static_cast<uint32_t>(value));
    else if constexpr (std::is_signed_v<T>) return VarFromInt64(static_cast<int64_t>(value));
    else return Make64(static_cast<uint64_t>(value));
  }
  // Unsigned 64-bit: EVariantError above the int64 range.
  static Variant Make64(uint64_t value);

  Variant value_;
};

using TConstArgs = std::initializer_list<TVarRec>;

// The values of an argument list as variants, in order.
std::vector<Variant> ArgsToVariants(TConstArgs args);

// rtl::Format over an argument list: integers fill %d, %u and %x; texts
// fill %s; floats, currency, dates and booleans fill %s with their VarToStr
// text, null and empty with "". A kind that does not fit its directive
// raises EConvertError as rtl::Format does.
std::string Format(std::string_view format, TConstArgs args);

}  // namespace data
