// The value record: one value of any kind that the expression language and
// the table layer exchange, and its conversion to and from the older value
// layout (a type code and 256 bytes) that older parts of the engine use.
//
// DataType codes:
//   -1 null                     0 empty (no value)
//    1 string (StrValue; read, never produced: text setters give 18)
//    3 double (Value)           7 memo reference (block number, Value[0..3])
//   11 blob reference (block)  16 32-bit integer (Value[0..3])
//   18 wide string (StrValue)  19 wide-memo reference (block number)
//   20 64-bit integer (Value)  32 object reference of no particular class
//   1000 and above: object reference of the registered class of that id
//   (object references are 32-bit, in Value[0..3]).
//
// Older value layout (the 256-byte buffer, given as a short string of 255
// characters), by type code:
//   0 nothing (zero bytes); 1 a short string; 3 the 8 bytes of a double;
//   7, 11, 16, 19 a 32-bit number in bytes 0..3; 20 a 64-bit integer in
//   bytes 0..7; 18 a counted wide string (16-bit count, then at most 127
//   UTF-16 characters); 32 and 1000 and above the object reference as a
//   double in bytes 0..7 (the form the variable store and the solver read).
// All numbers little-endian. Readers never look beyond the 256 bytes,
// whatever a count says.
//
// A record is a value owned by its holder; setting a value clears the
// previous one first. Internal errors (an unknown type code) raise
// rtl::EAssertionFailed naming this unit.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/ShortString.h"

namespace QlnVariant {

struct TQlnVariant {
  int16_t DataType = 0;
  std::u16string StrValue;
  uint8_t Value[8] = {};

  double AsDouble() const { return Get<double>(); }
  int32_t AsInt32() const { return Get<int32_t>(); }
  int64_t AsInt64() const { return Get<int64_t>(); }

 private:
  template <typename T>
  T Get() const {
    T v;
    std::memcpy(&v, Value, sizeof v);
    return v;
  }
};

// The 256 bytes of the older layout.
using TOldValueBuffer = rtl::ShortString<255>;
static_assert(sizeof(TOldValueBuffer) == 256);

void QlnVariantInit(TQlnVariant& V);
void QlnVariantDone(TQlnVariant& V);
// DataType 0 and no text; the bytes of Value stay.
void QlnVariantClear(TQlnVariant& V);
void QlnVariantCopy(TQlnVariant& Dest, const TQlnVariant& Source);

bool QlnVariantIsNull(const TQlnVariant& V);
void QlnVariantSetNull(TQlnVariant& V);
void QlnVariantSetDoubleValue(TQlnVariant& V, double D);
void QlnVariantSetInt32Value(TQlnVariant& V, int32_t I);
void QlnVariantSetInt64Value(TQlnVariant& V, int64_t I);
void QlnVariantSetMemoValue(TQlnVariant& V, int32_t Block);
void QlnVariantSetBlobValue(TQlnVariant& V, int32_t Block);
void QlnVariantSetWideMemoValue(TQlnVariant& V, int32_t Block);
void QlnVariantSetStringValue(TQlnVariant& V, const std::u16string& S);
// A counted wide string (16-bit count, then the characters); a count beyond
// the buffer counts as the characters it holds.
void QlnVariantSetXStrValue(TQlnVariant& V, std::span<const uint8_t> X);
// DataType 11 with the 8-bit text S widened into StrValue.
void QlnVariantSetDefValue(TQlnVariant& V, const std::string& S);
void QlnVariantSetObjectValue(TQlnVariant& V, uint16_t ClassId, int32_t Ref);

// The value as 8-bit text: empty for null and empty; the decimal number for
// 16, 7, 11, 19, 20, 32 and class codes; StrValue in Windows-1252 for 1 and
// 18; the shortest decimal text for 3. Other codes are internal errors.
std::string QlnVariantGetLongStringValue(const TQlnVariant& V);

// To the older layout. MaxLen (0..255; others are taken as the nearer end)
// limits a short string and, for null and empty, the MaxLen + 1 bytes that
// are zeroed; the other forms write the bytes they need.
void QlnVariantGetOldQlnVariant(const TQlnVariant& V, uint16_t& TypeCode, TOldValueBuffer& Buffer,
                                int32_t MaxLen);
// From the older layout. An object reference whose double is no 32-bit
// number gives reference 0.
void QlnVariantSetOldQlnVariant(TQlnVariant& V, uint16_t TypeCode, const TOldValueBuffer& Buffer);

}  // namespace QlnVariant
