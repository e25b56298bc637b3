// Text formatting and number conversion of the run-time library, the way
// the engine relies on them. Nothing here depends on the machine's locale:
// the decimal separator is "." unless a settings object names another,
// digits are ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace rtl {

// The separators and formats that conversions between text and numbers or
// dates use when they take a settings object; the machine's locale never
// takes part. Defaults: dates day.month.year with "." ("dd.mm.yyyy"),
// times with ":" ("hh:nn:ss"), "." as decimal point; numbers are never
// grouped into thousands, neither written nor read.
// Routines without a settings argument keep their own documented fixed
// rules.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  // The order of day, month and year in dates read (the first of "d", "m"
  // and "y" in either case decides: "dd.mm.yyyy", "mm/dd/yyyy",
  // "yyyy-mm-dd"); also the format of dates written.
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
};

// One argument of Format: an integer (for %d, %u, %x) or a text (for %s).
using FormatArg = std::variant<int64_t, std::string_view>;

// Delphi-style Format: "%s", "%d", "%u", "%x" and "%%", each directive with
// an optional "-" (left-justify), width and, for %d/%u/%x, precision (minimum
// digits) or, for %s, maximum length, e.g. "%-10s", "%5d", "%.3d". An
// argument of the wrong kind or a missing one raises EConvertError with the
// text "Format '<format>' invalid or incompatible with argument".
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);
// The same with an argument list built at run time.
std::string Format(std::string_view format, std::span<const FormatArg> args);

std::string IntToStr(int64_t value);

// The shortest text with at most 15 significant digits (general format):
// fixed notation when the value has at most 15 digits before the point and
// its magnitude is at least 0.00001 (or it is 0); otherwise scientific
// notation with a mantissa, "E", a "-" only for negative exponents and no
// leading zeros ("1E15", "1.5E-6"). "NAN", "INF", "-INF" for non-numbers.
std::string FloatToStr(double value);

// Fixed notation with exactly `decimals` decimals (0..18): the value is
// first taken to 15 significant digits, then rounded half away from zero at
// the last decimal ("0.125" -> "0.13", "2.5" with 0 decimals -> "3").
std::string FloatToStrFixed(double value, int decimals);
// The same text written to out, which has room for FixedTextRoom
// characters (no terminating zero); answers its length.
constexpr size_t FixedTextRoom = 332;
size_t FloatToFixedChars(double value, int decimals, char* out);

// Banker's rounding to the nearest integer (halves to even), as the run-time
// library's Round. Values outside the 64-bit range are an EConvertError.
int64_t Round(double value);

// Strict conversions of a whole text ("." as decimal point, optional sign,
// exponent allowed for floats, leading and trailing blanks allowed);
// false when the text is not a number.
[[nodiscard]] bool TryStrToFloat(std::string_view text, double& value);
// The same with the settings' decimal separator in place of "." ("." is then
// refused unless it is the separator); digit grouping is not accepted.
[[nodiscard]] bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);
// FloatToStr with the settings' decimal separator.
std::string FloatToStr(double value, const TFormatSettings& settings);
[[nodiscard]] bool TryStrToInt(std::string_view text, int64_t& value);

// The run-time library's Val for a floating-point variable: leading blanks
// are skipped, then the whole rest must be a number in TryStrToFloat's syntax
// (trailing blanks included, so "12 " fails). Answers 0 with the value, or
// the 1-based position in text of the first character that does not fit
// (length + 1 when the text ends too early or the number is too large)
// with value 0. Texts of any length are read whole.
[[nodiscard]] int ValFloat(std::string_view text, double& value);

}  // namespace rtl
