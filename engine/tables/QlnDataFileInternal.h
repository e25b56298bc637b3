// Helpers that the data file's topic files (QlnDataFile*.cpp) share; not
// for use outside the data file unit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/QlnString.h"
#include "tables/QlnDataFile.h"

namespace QlnDataFile::Internal {

inline constexpr const char* Unit = "QlnDataFile";

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A short string of capacity cap at p (cap + 1 bytes) as text; a length byte
// beyond the capacity counts as the capacity.
inline std::string GetShort(const uint8_t* p, size_t cap) {
  size_t n = std::min<size_t>(p[0], cap);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes text as a short string of capacity cap at p; unused bytes 0.
inline void PutShort(uint8_t* p, std::string_view text, size_t cap) {
  std::memset(p, 0, cap + 1);
  size_t n = std::min(text.size(), cap);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
}

inline std::string ToAnsi(std::string s) {
  QlnString::ConvertToAnsi(s);
  return s;
}
inline std::string ToOem(std::string s) {
  QlnString::ConvertToOem(s);
  return s;
}

inline bool HasNullByte(const TColumnDefinition& d) { return MayBeUndef(d.DataType) && (d.Flags & cfNullable) != 0; }

inline bool Stored(const TColumnDefinition& d) { return d.Width != 0; }

// The value bytes a stored column of the type must have (0: any of at least
// minimum, see ValidLength).
inline bool ValidLength(const TColumnDefinition& d, int level) {
  int length = ValueLength(d);
  switch (d.DataType) {
    case ctString:
      return length >= 1 && length <= 256;
    case ctWideString:
      return length >= 2;
    case ctDateTime:
    case ctInt64:
      return length == 8;
    case ctInteger:
    case ctWideMemo:
      return length == 4;
    case ctGuid:
      return length == 16;
    case ctRelation:
      return false;  // never stored
    default:
      return d.DataType <= ctTime && length == GetColumnSize(d.DataType, level);
  }
}

// The value bytes of a new column (its null-flag byte not counted).
inline int64_t ValueBytes(int type, int32_t size, int level) {
  switch (type) {
    case ctString:
      return static_cast<int64_t>(size) + 1;
    case ctWideString:
      return 2 * static_cast<int64_t>(size) + 2;
    case ctRelation:
      return 1;
    case ctWideMemo:
      return 4;
    case ctInt64:
      return 8;
    case ctGuid:
      return 16;
    default:
      return GetColumnSize(type, level);
  }
}

inline bool ValidType(int type) { return type >= 0 && type <= MaxColumnType && type != 14 && type != 15; }

// The characters of the counted wide string at field of a column with
// length value bytes.
inline std::u16string WideFromField(const uint8_t* field, int length) {
  size_t n = std::min<size_t>(Get16(field), static_cast<size_t>((length - 2) / 2));
  std::u16string s(n, u'\0');
  std::memcpy(s.data(), field + 2, 2 * n);
  return s;
}

inline void WideToField(uint8_t* field, int length, std::u16string_view s) {
  size_t n = std::min(s.size(), static_cast<size_t>((length - 2) / 2));
  std::memset(field, 0, static_cast<size_t>(length));
  Put16(field, static_cast<uint32_t>(n));
  std::memcpy(field + 2, s.data(), 2 * n);
}

// Stores an integer in the value bytes of a numeric column (the low bytes).
inline void StoreInteger(uint8_t* out, int length, int64_t value) {
  for (int k = 0; k < length && k < 8; ++k) out[k] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
}

inline int64_t LoadInteger(uint8_t type, const uint8_t* in) {
  switch (type) {
    case ctSmallInt:
    case ctTime:
      return Load<int16_t>(in);
    case ctByte:
    case ctBoolean:
    case ctEnum:
    case ctChar:
      return in[0];
    case ctInt64:
      return Load<int64_t>(in);
    default:
      return Load<int32_t>(in);
  }
}

inline int64_t LoadInteger(const TColumnDefinition& d, const uint8_t* in) { return LoadInteger(d.DataType, in); }

inline int64_t ClampToInt64(double x) {
  constexpr double limit = 9223372036854775808.0;
  if (!(x > -limit)) return std::numeric_limits<int64_t>::min();
  if (!(x < limit)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::nearbyint(x));
}

}  // namespace QlnDataFile::Internal
