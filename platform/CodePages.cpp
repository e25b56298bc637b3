#include "platform/CodePages.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

namespace rtl {

namespace {

// Windows-1252 codes 0x80..0x9F; the five undefined codes keep their value.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr char16_t kReplacement = 0xFFFD;

// Answers the 1252 code of c, or -1 when code page 1252 cannot hold it.
int AnsiCodeOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kHigh1252[i] == c) return 0x80 + i;
  return -1;
}

// A high surrogate at s[i] followed by a low one.
bool IsSurrogatePair(std::u16string_view s, size_t i) {
  return s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
         s[i + 1] <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes the code point at s[i] and advances i. An ill-formed sequence
// yields U+FFFD and advances by its maximal well-formed prefix (at least one
// byte), as the Unicode standard recommends.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i++);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return kReplacement;
    unsigned char b = byte(i);
    if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

// The code unit of an ANSI byte; inline here so the loops over texts need
// no call per byte.
inline char16_t WideOfAnsi(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : c; }

}  // namespace

char16_t AnsiToWideChar(unsigned char c) { return WideOfAnsi(c); }

unsigned char WideToAnsiChar(char16_t c) {
  int code = AnsiCodeOf(c);
  return code < 0 ? '?' : static_cast<unsigned char>(code);
}

bool IsAnsiChar(char16_t c) { return AnsiCodeOf(c) >= 0; }

std::u16string AnsiToWide(std::string_view s) {
  // One code unit per byte.
  std::u16string out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = WideOfAnsi(static_cast<unsigned char>(s[i]));
  return out;
}

size_t WideUnitsToAnsi(const void* units, size_t count, char* out, size_t room) {
  const auto* bytes = static_cast<const unsigned char*>(units);
  // Each unit is copied out of the bytes: the text need not be aligned.
  char16_t pair[2] = {};
  size_t n = 0;
  for (size_t i = 0; i < count && n < room; ++i) {
    // A unit below 0x80 or from 0xA0 to 0xFF is its own byte.
    char16_t unit = 0;
    std::memcpy(&unit, bytes + 2 * i, sizeof unit);
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      out[n++] = static_cast<char>(unit);
      continue;
    }
    std::memcpy(pair, bytes + 2 * i, std::min<size_t>(count - i, 2) * sizeof(char16_t));
    if (IsSurrogatePair(std::u16string_view(pair, std::min<size_t>(count - i, 2)), 0)) ++i;  // one character: one "?"
    out[n++] = static_cast<char>(WideToAnsiChar(pair[0]));
  }
  return n;
}

std::string WideToAnsi(std::u16string_view s) {
  std::string out(s.size(), '\0');
  out.resize(WideUnitsToAnsi(s.data(), s.size(), out.data(), out.size()));
  return out;
}

std::string AnsiToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) AppendUtf8(out, WideOfAnsi(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view s) { return WideToAnsi(Utf8ToWide(s)); }

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) AppendUtf16(out, DecodeUtf8(s, i));
  return out;
}

// A lone surrogate has no UTF-8 form and becomes U+FFFD.
std::string WideToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (IsSurrogatePair(s, i)) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {

// The C library's built-in "C.UTF-8" locale, made once: its case tables
// are Unicode's simple mappings and do not depend on the machine's
// settings. Null when the library has none.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char16_t MapCase(char16_t c, wint_t (*map)(wint_t, locale_t)) {
  const locale_t locale = UnicodeLocale();
  if (locale == static_cast<locale_t>(nullptr) || (c >= 0xD800 && c <= 0xDFFF)) return c;
  const wint_t mapped = map(static_cast<wint_t>(c), locale);
  return mapped > 0xFFFF || (mapped >= 0xD800 && mapped <= 0xDFFF) ? c : static_cast<char16_t>(mapped);
}

}  // namespace

char16_t WideUpperChar(char16_t c) { return MapCase(c, towupper_l); }
char16_t WideLowerChar(char16_t c) { return MapCase(c, towlower_l); }

}  // namespace rtl
