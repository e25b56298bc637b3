/*
 * Keeps a tagged value and converts it to and from an older layout made of a type code and a raw
 * buffer. DataType decides which part counts: strings live in StrValue, while numbers, block
 * numbers and object references lie as raw bytes in Value. The setters clear the variant first and
 * then store the tag with its content, so no old string stays behind. QlnVariantGetOldQlnVariant
 * and QlnVariantSetOldQlnVariant are counterparts and must agree on how each type lies in the
 * buffer.
 */
#include "QlnVariant.h"

#include <algorithm>
#include <cmath>

#include "QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"

namespace QlnVariant {

namespace {

constexpr int16_t kNull = -1, kEmpty = 0, kString = 1, kDouble = 3, kMemo = 7, kBlob = 11,
                  kInt32 = 16, kWideString = 18, kWideMemo = 19, kInt64 = 20, kObject = 32,
                  kFirstClass = 1000;

// Object values use their class number as the data type, so every code from 1000 up counts as an
// object besides the general code 32.
bool IsObjectType(int32_t type) { return type == kObject || type >= kFirstClass; }

template <typename T>
void StoreValue(TQlnVariant& V, int16_t type, T value) {
  static_assert(sizeof(T) <= sizeof V.Value);
  QlnVariantClear(V);
  V.DataType = type;
  // Copies only the bytes of T; the rest of Value keeps its old content, so it has to be read back
  // as the type that DataType names.
  std::memcpy(V.Value, &value, sizeof value);
}

uint8_t* Bytes(TOldValueBuffer& Buffer) { return reinterpret_cast<uint8_t*>(&Buffer); }
const uint8_t* Bytes(const TOldValueBuffer& Buffer) {
  return reinterpret_cast<const uint8_t*>(&Buffer);
}

template <typename T>
void PutOld(TOldValueBuffer& Buffer, T value) {
  // memcpy lets a number be stored in the byte buffer whatever its alignment; bytes past the value
  // stay unchanged.
  std::memcpy(Bytes(Buffer), &value, sizeof value);
}

template <typename T>
T GetOld(const TOldValueBuffer& Buffer) {
  T value;
  std::memcpy(&value, Bytes(Buffer), sizeof value);
  return value;
}

}  // namespace

void QlnVariantInit(TQlnVariant& V) { V.DataType = kEmpty; }

void QlnVariantDone(TQlnVariant&) {}

// Value keeps its bytes; the empty tag alone marks them as meaningless.
void QlnVariantClear(TQlnVariant& V) {
  V.DataType = kEmpty;
  V.StrValue.clear();
}

void QlnVariantCopy(TQlnVariant& Dest, const TQlnVariant& Source) {
  // Without this test, copying a variant onto itself would clear the source before it is read.
  if (&Dest == &Source) return;
  QlnVariantClear(Dest);
  Dest.DataType = Source.DataType;
  Dest.StrValue = Source.StrValue;
  std::memcpy(Dest.Value, Source.Value, sizeof Dest.Value);
}

// Null (-1) and empty (0) are different states: a variant that was just cleared is not null.
bool QlnVariantIsNull(const TQlnVariant& V) { return V.DataType == kNull; }

void QlnVariantSetNull(TQlnVariant& V) {
  QlnVariantClear(V);
  V.DataType = kNull;
}

void QlnVariantSetDoubleValue(TQlnVariant& V, double D) { StoreValue(V, kDouble, D); }
void QlnVariantSetInt32Value(TQlnVariant& V, int32_t I) { StoreValue(V, kInt32, I); }
void QlnVariantSetInt64Value(TQlnVariant& V, int64_t I) { StoreValue(V, kInt64, I); }
void QlnVariantSetMemoValue(TQlnVariant& V, int32_t Block) { StoreValue(V, kMemo, Block); }
void QlnVariantSetBlobValue(TQlnVariant& V, int32_t Block) { StoreValue(V, kBlob, Block); }
void QlnVariantSetWideMemoValue(TQlnVariant& V, int32_t Block) { StoreValue(V, kWideMemo, Block); }

void QlnVariantSetStringValue(TQlnVariant& V, const std::u16string& S) {
  // The clear comes before the assignment, so S must not be V's own StrValue.
  QlnVariantClear(V);
  V.DataType = kWideString;
  V.StrValue = S;
}

void QlnVariantSetXStrValue(TQlnVariant& V, std::span<const uint8_t> X) {
  QlnVariantSetStringValue(V, QlnString::XStrPas(X));
}

void QlnVariantSetDefValue(TQlnVariant& V, const std::string& S) {
  QlnVariantClear(V);
  V.DataType = kBlob;
  V.StrValue = rtl::AnsiToWide(S);
}

// ClassId becomes the data type, so it has to be 32 or lie in 1000 to 32767. A larger number turns
// negative in the cast: 65535 would become -1, the code for null.
void QlnVariantSetObjectValue(TQlnVariant& V, uint16_t ClassId, int32_t Ref) {
  StoreValue(V, static_cast<int16_t>(ClassId), Ref);
}

// Null and empty both give an empty string; block numbers and object references appear as decimal
// numbers.
std::string QlnVariantGetLongStringValue(const TQlnVariant& V) {
  switch (V.DataType) {
    case kNull:
    case kEmpty:
      return {};
    case kString:
    case kWideString:
      return rtl::WideToAnsi(V.StrValue);
    case kDouble:
      return rtl::FloatToStr(V.AsDouble());
    case kInt64:
      return rtl::IntToStr(V.AsInt64());
    case kMemo:
    case kBlob:
    case kInt32:
    case kWideMemo:
      return rtl::IntToStr(V.AsInt32());
    default:
      rtl::Assert(IsObjectType(V.DataType), "QlnVariant",
                  "Unknown data type in QlnVariantGetOldQlnVariant");
      return rtl::IntToStr(V.AsInt32());
  }
}

void QlnVariantGetOldQlnVariant(const TQlnVariant& V, uint16_t& TypeCode, TOldValueBuffer& Buffer,
                                int32_t MaxLen) {
  // Keeps the length within one byte and limits the clearing below to 256 bytes, since it covers
  // MaxLen + 1.
  MaxLen = std::clamp<int32_t>(MaxLen, 0, 255);
  switch (V.DataType) {
    case kNull:
    case kEmpty:
      // Null shares code 0 with empty, so a null variant sent through the old layout comes back
      // empty.
      TypeCode = 0;
      std::memset(Bytes(Buffer), 0, static_cast<size_t>(MaxLen) + 1);
      return;
    case kString: {
      TypeCode = kString;
      const std::string text = rtl::WideToAnsi(V.StrValue);
      Buffer.Assign(std::string_view(text).substr(0, static_cast<size_t>(MaxLen)));
      return;
    }
    case kWideString:
      TypeCode = kWideString;
      // MaxLen plays no part for wide strings; the limit here is 127 characters, further bounded
      // by the size of the buffer.
      QlnString::XStrPLCopy(std::span<uint8_t>(Bytes(Buffer), sizeof Buffer), V.StrValue, 127);
      return;
    case kDouble:
      TypeCode = kDouble;
      PutOld(Buffer, V.AsDouble());
      return;
    case kMemo:
    case kBlob:
    case kInt32:
    case kWideMemo:
      TypeCode = static_cast<uint16_t>(V.DataType);
      PutOld(Buffer, V.AsInt32());
      return;
    case kInt64:
      TypeCode = kInt64;
      PutOld(Buffer, V.AsInt64());
      return;
    default:
      rtl::Assert(IsObjectType(V.DataType), "QlnVariant",
                  "Unknown data type in QlnVariantGetOldQlnVariant");
      TypeCode = static_cast<uint16_t>(V.DataType);
      // A double holds every 32-bit integer exactly, so the reference survives the trip there and
      // back.
      PutOld(Buffer, static_cast<double>(V.AsInt32()));
      return;
  }
}

void QlnVariantSetOldQlnVariant(TQlnVariant& V, uint16_t TypeCode, const TOldValueBuffer& Buffer) {
  switch (TypeCode) {
    case kEmpty:
      QlnVariantClear(V);
      return;
    case kString:
      // ANSI text is widened here, so a value that arrives as kString is held as kWideString and
      // goes out again under that code.
      QlnVariantSetStringValue(V, rtl::AnsiToWide(Buffer.View()));
      return;
    case kDouble:
      QlnVariantSetDoubleValue(V, GetOld<double>(Buffer));
      return;
    case kMemo:
      QlnVariantSetMemoValue(V, GetOld<int32_t>(Buffer));
      return;
    case kBlob:
      QlnVariantSetBlobValue(V, GetOld<int32_t>(Buffer));
      return;
    case kInt32:
      QlnVariantSetInt32Value(V, GetOld<int32_t>(Buffer));
      return;
    case kWideMemo:
      QlnVariantSetWideMemoValue(V, GetOld<int32_t>(Buffer));
      return;
    case kInt64:
      QlnVariantSetInt64Value(V, GetOld<int64_t>(Buffer));
      return;
    case kWideString:
      QlnVariantSetXStrValue(V, std::span<const uint8_t>(Bytes(Buffer), sizeof Buffer));
      return;
    default: {
      // A code above 32767 is no 16-bit data type, so no class either.
      rtl::Assert(IsObjectType(static_cast<int16_t>(TypeCode)), "QlnVariant",
                  "Unknown data type in QlnVariantSetOldQlnVariant");
      // The older layout carries the reference as a double.
      const double d = std::nearbyint(GetOld<double>(Buffer));
      // Casting a double outside the int32_t range is undefined, so the range is tested first: 2.6
      // has been rounded to 3 and fits, while 3000000000 becomes reference 0.
      const bool fits = d >= INT32_MIN && d <= INT32_MAX;  // false for NaN
      QlnVariantSetObjectValue(V, TypeCode, fits ? static_cast<int32_t>(d) : 0);
      return;
    }
  }
}

}  // namespace QlnVariant
