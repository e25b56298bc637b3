#include "platform/RtlFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/RtlExceptions.h"

namespace rtl {

namespace {

[[noreturn]] void FormatError(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Reads a width or precision; false when it is too large to be meant.
bool ReadCount(std::string_view format, size_t& i, size_t& count) {
  count = 0;
  size_t digits = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (++digits > 6) return false;
    count = count * 10 + static_cast<size_t>(format[i++] - '0');
  }
  return true;
}

std::string UnsignedText(uint64_t value, int base) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  std::string text(buffer, result.ptr);
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// %u and %x show a negative argument as the run-time library shows a
// negative Integer: its 32-bit two's complement (64-bit beyond that range).
uint64_t AsUnsigned(int64_t value) {
  if (value < 0 && value >= std::numeric_limits<int32_t>::min())
    return static_cast<uint32_t>(static_cast<int32_t>(value));
  return static_cast<uint64_t>(value);
}

bool IsBlank(char c) { return c == ' '; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the first significant digit of a number text that
// passed the syntax check (digits [. digits] [e [sign] digits], no sign);
// very negative for a zero mantissa.
long LeadingExponent(std::string_view number) {
  size_t e = number.find_first_of("eE");
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits)
      if (exponent < 1000000) exponent = exponent * 10 + (c - '0');
    if (negative) exponent = -exponent;
  }
  std::string_view mantissa = number.substr(0, e);
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) return static_cast<long>(whole.size() - first - 1) + exponent;
  first = fraction.find_first_not_of('0');
  if (first == std::string_view::npos) return std::numeric_limits<long>::min() / 2;
  return exponent - static_cast<long>(first + 1);
}

// ---------------------------------------------------------------------------
// Decimal digits of a double

// A finite, non-zero magnitude as 15 significant digits (correctly rounded)
// and the decimal exponent of the first one: value = d.dddd * 10^exponent.
struct Decimal15 {
  char digits[16];  // one place more for a carry past the first digit
  int exponent;
};

Decimal15 ToDecimal15(double magnitude) {
  char buffer[40];
  Decimal15 d;
  // The shortest text that reads back as the value is its correct rounding
  // to 15 digits whenever it has no more: for a normal double the 15-digit
  // grid is more than four times coarser than the double's spacing, so the
  // one grid point within half a spacing is the nearest. (Not so for
  // denormals, whose spacing is fixed.)
  if (magnitude >= std::numeric_limits<double>::min()) {
    // A value of a few decimal places is a whole number N of at most 15
    // digits over 10^k whose nearest double it is: N's digits are the
    // shortest text's, or it with zeros behind.
    constexpr double kScales[] = {1, 10, 100, 1000, 10000};
    for (int k = 0; k < 5; ++k) {
      const double whole = std::round(magnitude * kScales[k]);
      if (whole >= 1e15) break;
      if (whole < 1 || whole / kScales[k] != magnitude) continue;
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(whole)).ptr;
      const int count = static_cast<int>(end - buffer);
      for (int i = 0; i < 15; ++i) d.digits[i] = i < count ? buffer[i] : '0';
      d.exponent = count - 1 - k;
      return d;
    }
    auto shortest = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    // buffer holds "d[.ddd]e[+-]xx"
    const char* e = std::find(buffer, shortest.ptr, 'e');
    const int count = e - buffer > 2 ? static_cast<int>(e - buffer) - 1 : 1;
    if (count <= 15) {
      d.digits[0] = buffer[0];
      for (int k = 1; k < 15; ++k) d.digits[k] = k < count ? buffer[k + 1] : '0';
      ++e;
      int exponent = 0;
      std::from_chars(*e == '+' ? e + 1 : e, shortest.ptr, exponent);
      d.exponent = exponent;
      return d;
    }
  }
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14);
  // buffer holds "d.ddddddddddddde[+-]xx"
  d.digits[0] = buffer[0];
  for (int k = 1; k < 15; ++k) d.digits[k] = buffer[k + 1];
  const char* e = buffer + 17;  // behind the "e"
  int exponent = 0;
  std::from_chars(*e == '+' ? e + 1 : e, result.ptr, exponent);
  d.exponent = exponent;
  return d;
}

const char* NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  return Format(format, std::span<const FormatArg>(args.begin(), args.size()));
}

std::string Format(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    size_t width = 0, precision = 0;
    bool hasPrecision = false;
    if (!ReadCount(format, i, width)) FormatError(format);
    if (i < format.size() && format[i] == '.') {
      ++i;
      hasPrecision = true;
      if (!ReadCount(format, i, precision)) FormatError(format);
    }
    if (i >= format.size() || next == args.end()) FormatError(format);
    char type = format[i++];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    const FormatArg& arg = *next++;
    std::string field;
    if (type == 's') {
      const auto* text = std::get_if<std::string_view>(&arg);
      if (text == nullptr) FormatError(format);
      field = hasPrecision ? text->substr(0, precision) : *text;
    } else if (type == 'd' || type == 'u' || type == 'x') {
      const auto* number = std::get_if<int64_t>(&arg);
      if (number == nullptr) FormatError(format);
      bool negative = type == 'd' && *number < 0;
      uint64_t magnitude = type != 'd' ? AsUnsigned(*number)
                           : negative  ? 0 - static_cast<uint64_t>(*number)
                                       : static_cast<uint64_t>(*number);
      std::string digits = UnsignedText(magnitude, type == 'x' ? 16 : 10);
      if (hasPrecision && digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
      field = negative ? "-" + digits : digits;
    } else {
      FormatError(format);
    }
    if (field.size() < width) {
      if (left)
        field.append(width - field.size(), ' ');
      else
        field.insert(0, width - field.size(), ' ');
    }
    out += field;
  }
  return out;
}

std::string IntToStr(int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FloatToStr(double value) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (value == 0) return "0";
  Decimal15 d = ToDecimal15(std::fabs(value));
  int count = 15;
  while (count > 1 && d.digits[count - 1] == '0') --count;
  std::string text = value < 0 ? "-" : "";
  const int e = d.exponent;
  if (e >= -5 && e <= 14) {
    if (e < 0) {
      text += "0.";
      text.append(static_cast<size_t>(-e - 1), '0');
      text.append(d.digits, static_cast<size_t>(count));
    } else {
      for (int k = 0; k <= e; ++k) text += k < count ? d.digits[k] : '0';
      if (count > e + 1) {
        text += '.';
        text.append(d.digits + e + 1, static_cast<size_t>(count - e - 1));
      }
    }
  } else {
    text += d.digits[0];
    if (count > 1) {
      text += '.';
      text.append(d.digits + 1, static_cast<size_t>(count - 1));
    }
    text += 'E';
    text += IntToStr(e);
  }
  return text;
}

size_t FloatToFixedChars(double value, int decimals, char* out) {
  if (!std::isfinite(value)) {
    const char* text = NonFiniteText(value);
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
  }
  decimals = decimals < 0 ? 0 : decimals > 18 ? 18 : decimals;
  // digits[0..count) with exponent: value = 0.digits * 10^(exponent + 1).
  Decimal15 d{};
  char* digits = d.digits;
  int count = 0;
  int exponent = 0;
  if (value != 0) {
    d = ToDecimal15(std::fabs(value));
    count = 15;
    exponent = d.exponent;
    // Round half away from zero behind the last decimal that is kept.
    const int keep = exponent + 1 + decimals;
    if (keep < 15) {
      const bool up = keep >= 0 && digits[keep] >= '5';
      count = keep > 0 ? keep : 0;
      if (up) {
        int k = count - 1;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k >= 0) {
          ++digits[k];
        } else {  // carried past the first digit (or rounded up from nothing)
          std::memmove(digits + 1, digits, static_cast<size_t>(count));
          digits[0] = '1';
          ++count;
          ++exponent;
        }
      }
    }
  }
  // The text is made in place: a sign, the whole digits, the point and the
  // decimals. Every digit kept is written, and the first one is not 0: a
  // value shows a digit other than 0 (and a sign) when one is kept.
  size_t at = 0;
  // Writes the digits digits[from..to], 0 outside digits[0..count).
  const auto put = [&](int from, int to) {
    const int n = to - from + 1;
    std::memset(out + at, '0', static_cast<size_t>(n));
    const int first = std::max(from, 0), last = std::min(to, count - 1);
    if (first <= last) std::memcpy(out + at + (first - from), digits + first, static_cast<size_t>(last - first + 1));
    at += static_cast<size_t>(n);
  };
  if (value < 0 && count > 0) out[at++] = '-';
  // digits[exponent] is worth 1: the whole digits start at the one worth
  // 10^exponent, or at the 0 before the point.
  put(std::min(exponent, 0), exponent);
  if (decimals > 0) {
    out[at++] = '.';
    put(exponent + 1, exponent + decimals);
  }
  return at;
}

std::string FloatToStrFixed(double value, int decimals) {
  char text[FixedTextRoom];
  return std::string(text, FloatToFixedChars(value, decimals, text));
}

int64_t Round(double value) {
  // 2^63 is exactly representable; everything at or above it overflows.
  constexpr double limit = 9223372036854775808.0;
  double whole = std::trunc(value);
  double rest = value - whole;  // exact for doubles
  if (std::fabs(rest) > 0.5 || (std::fabs(rest) == 0.5 && std::fmod(whole, 2.0) != 0))
    whole += value < 0 ? -1.0 : 1.0;
  if (!(whole >= -limit && whole < limit))
    throw EConvertError("Invalid floating point operation: " + FloatToStr(value) +
                        " is out of the 64-bit integer range");
  return static_cast<int64_t>(whole);
}

bool TryStrToFloat(std::string_view text, double& value) {
  text = TrimBlanks(text);
  // [sign] digits [. digits] [e [sign] digits], at least one mantissa digit.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  size_t mantissaDigits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;

  // from_chars takes no leading "+": the sign is applied here.
  double magnitude = 0;
  auto result = std::from_chars(text.data() + start, text.data() + text.size(), magnitude,
                                std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large fails; too small is zero, as the run-time library has it.
    if (LeadingExponent(text.substr(start)) >= 0) return false;
    magnitude = 0;
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  const char separator = settings.DecimalSeparator;
  if (separator == '.') return TryStrToFloat(text, value);
  // Only the settings' separator stands for the point; the text is carried
  // over with it as "." (a "." of the text stays and fails).
  std::string carried(text);
  for (char& c : carried) {
    if (c == '.') return false;
    if (c == separator) c = '.';
  }
  return TryStrToFloat(carried, value);
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  std::string text = FloatToStr(value);
  if (settings.DecimalSeparator != '.' && std::isfinite(value))
    if (size_t point = text.find('.'); point != std::string::npos) text[point] = settings.DecimalSeparator;
  return text;
}

bool TryStrToInt(std::string_view text, int64_t& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  uint64_t magnitude = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (result.ec != std::errc()) return false;
  constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > maxPositive + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int ValFloat(std::string_view text, double& value) {
  value = 0;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  const int end = static_cast<int>(text.size()) + 1;
  auto at = [&](size_t k) { return static_cast<int>(k) + 1; };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissaDigits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return i < text.size() ? at(i) : end;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return i < text.size() ? at(i) : end;
  }
  if (i != text.size()) return at(i);
  double number = 0;
  if (!TryStrToFloat(text, number)) return end;
  value = number;
  return 0;
}

}  // namespace rtl
