// Length-prefixed short strings with a fixed capacity, as records store them.
//
// ShortString<N> is exactly N + 1 bytes: a length byte followed by N
// character bytes (Windows-1252); bytes behind the length are unspecified
// but kept, so a record read from disk and written back is unchanged.
// Assigning a longer text cuts it to N characters; the text assigned may be
// a part of the string itself. Routines pass short-string values as
// std::string; this type is for records with a byte layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rtl {

#pragma pack(push, 1)
template <size_t N>
struct ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 characters");
  static constexpr size_t Capacity = N;

  uint8_t Len = 0;
  char Chars[N] = {};

  ShortString() = default;
  ShortString(std::string_view s) { Assign(s); }  // NOLINT: implicit like the language's

  void Assign(std::string_view s) {
    Len = static_cast<uint8_t>(std::min(s.size(), N));
    if (Len != 0) std::memmove(Chars, s.data(), Len);  // s may be a part of this string; an empty view may hold no address
  }
  ShortString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  // The stored length, never more than the capacity (a damaged record may
  // hold a larger length byte).
  size_t Length() const { return std::min<size_t>(Len, N); }
  std::string_view View() const { return std::string_view(Chars, Length()); }
  std::string Str() const { return std::string(View()); }
  operator std::string() const { return Str(); }  // NOLINT
  bool Empty() const { return Length() == 0; }
  friend bool operator==(const ShortString& a, const ShortString& b) { return a.View() == b.View(); }
};
#pragma pack(pop)

static_assert(sizeof(ShortString<255>) == 256);
static_assert(sizeof(ShortString<40>) == 41);

}  // namespace rtl
