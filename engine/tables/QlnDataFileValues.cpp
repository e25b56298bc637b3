// The table data file: field values between a record and their in-memory
// form, number conversions and the unit routines on column definitions.
#include "tables/QlnDataFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/QlnDate.h"
#include "foundation/QlnMath.h"
#include "platform/CodePages.h"
#include "platform/RtlGuid.h"
#include "tables/QlnDataFileInternal.h"

namespace QlnDataFile {

using namespace Internal;

// --- Field values between a record and their in-memory form

void CopyFieldTemp(const TColumnDefinition& d, int level, const uint8_t* field, void* temp, bool& isNull) {
  // The length leaves out the null flag, so field[length] is the flag byte in a column that has
  // one. A string's length counts its length byte too, which is why at most length - 1 characters
  // fit.
  int length = ValueLength(d);
  auto* out = static_cast<uint8_t*>(temp);
  if (d.DataType == ctFloat && level == 1) {
    Store(out, RealToDouble(field));
  } else if (d.DataType == ctString) {
    // The length byte never says more than the column holds.
    size_t n = std::min<size_t>(field[0], static_cast<size_t>(length - 1));
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, field + 1, n);
    // Level 1 keeps text in the OEM code page and memory holds ANSI. The length byte stays n, so
    // at most n converted bytes are copied back.
    if (level == 1) {
      std::string s = ToAnsi(std::string(reinterpret_cast<const char*>(out + 1), n));
      std::memcpy(out + 1, s.data(), std::min<size_t>(s.size(), n));
    }
  } else {
    std::memcpy(out, field, static_cast<size_t>(length));
  }
  // A zero flag byte means null. The value bytes are copied either way, so a caller must look at
  // isNull before it uses them.
  isNull = HasNullByte(d) && field[length] == 0;
}

void CopyTempField(const TColumnDefinition& d, int level, uint8_t* field, const void* temp, bool isNull) {
  int length = ValueLength(d);
  const auto* in = static_cast<const uint8_t*>(temp);
  if (d.DataType == ctFloat && level == 1) {
    DoubleToReal(Load<double>(in), field);
  } else if (d.DataType == ctString) {
    size_t n = std::min<size_t>(in[0], static_cast<size_t>(length - 1));
    // Clearing the whole field first keeps the tail of a longer earlier text from staying in the
    // record behind the new one.
    std::memset(field, 0, static_cast<size_t>(length));
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, in + 1, n);
    if (level == 1) {
      std::string s = ToOem(std::string(reinterpret_cast<const char*>(field + 1), n));
      std::memcpy(field + 1, s.data(), std::min(s.size(), n));
    }
  } else {
    std::memcpy(field, in, static_cast<size_t>(length));
  }
  // The flag is stored inverted against isNull, matching the test in CopyFieldTemp.
  if (HasNullByte(d)) field[length] = isNull ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Unit routines

int GetColumnSize(int Type, int Level) {
  switch (Type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum:
      return 1;
    case ctString:
    case ctRelation:
      return 0;
    case ctSmallInt:
    case ctTime:
      return 2;
    // The six bytes are the packed real that RealToDouble reads; from level 2 on a float is a
    // plain double.
    case ctFloat:
      return Level < 2 ? 6 : 8;
    case ctDate:
    case ctMemo:
    case ctAutoInc:
    case ctLink:
    case ctBlob:
    case ctInteger:
      return 4;
    case ctDateTime:
      return 8;
    default:
      rtl::Assert(false, Unit, "Unknown data type in GetColumnSize.");
      return 0;
  }
}

bool MayBeUndef(uint16_t Type) {
  if (Type == ctGuid) return true;
  // The size test must come before the index, so that a type number beyond the table gives false
  // instead of reading past its end.
  return Type < A_Norm.size() && A_Norm[Type] == 3 && Type != ctLink;
}

// Column numbers count from 1 in these routines, so c = 0 would read in front of the array.
bool HasUndefFlag(const TColumnDefinition* Columns, uint16_t c) { return HasNullByte(Columns[c - 1]); }

bool ShowLabel(const TColumnDefinition& Definition) {
  // A relation column gets its label even at width 0; an empty name rules the label out for every
  // type.
  return !Definition.Name.Empty() && (Definition.Width != 0 || Definition.DataType == ctRelation);
}

int ValueLength(const TColumnDefinition& Definition) {
  // Size is one less than the bytes the column takes in the record, null flag included. A double
  // with a flag takes 9 bytes, so Size is 8 and the value length is 8 + 1 - 1 = 8.
  return Definition.Size + 1 - (HasNullByte(Definition) ? 1 : 0);
}

double RealToDouble(const uint8_t* Real) {
  // A zero exponent byte means 0, whatever the other five bytes hold.
  if (Real[0] == 0) return 0.0;
  uint64_t mantissa = 0;  // 39 bits
  // Byte 5 is the most significant. Its top bit is the sign and lands on bit 39, which the mask
  // below removes.
  for (int k = 5; k >= 1; --k) mantissa = (mantissa << 8) | Real[k];
  mantissa &= (uint64_t{1} << 39) - 1;
  // The leading one is not stored and is put back as bit 39. Bytes 82 00 00 00 00 A0 (hex) give
  // exponent 130 - 129 = 1, fraction 1.25 and a set sign bit: -2.5.
  double value = std::ldexp(static_cast<double>(mantissa | (uint64_t{1} << 39)), Real[0] - 129 - 39);
  return (Real[5] & 0x80) != 0 ? -value : value;
}

void DoubleToReal(double X, uint8_t* Real) {
  std::memset(Real, 0, 6);
  // The six bytes are already zero here, so NaN and negative zero both end up as plain 0.
  if (std::isnan(X) || X == 0.0) return;
  bool negative = std::signbit(X);
  double magnitude = std::fabs(X);
  uint64_t mantissa;  // 40 bits with the leading one
  int exponent;       // biased
  // Infinity has no form in six bytes and becomes the largest magnitude, with its sign kept.
  if (std::isinf(magnitude)) {
    mantissa = (uint64_t{1} << 40) - 1;
    exponent = 255;
  } else {
    int e;
    double fraction = std::frexp(magnitude, &e);  // [0.5, 1)
    // 2^40 * fraction in [2^39, 2^40): round the 52-bit mantissa to 40 bits.
    double scaled = std::ldexp(fraction, 40);
    double whole = std::nearbyint(scaled);  // ties to even in the default mode
    mantissa = static_cast<uint64_t>(whole);
    // Rounding can carry into a 41st bit. For 1 - 2^-53, e is 0 and whole becomes 2^40; halving it
    // and raising e to 1 gives exactly 1.0.
    if (mantissa == (uint64_t{1} << 40)) {
      mantissa >>= 1;
      ++e;
    }
    exponent = e + 128;  // value = 1.f * 2^(e - 1), bias 129
    // The range tests come after the carry, since that can still raise the exponent by one.
    if (exponent < 1) return;  // below the smallest magnitude: 0
    if (exponent > 255) {
      mantissa = (uint64_t{1} << 40) - 1;
      exponent = 255;
    }
  }
  Real[0] = static_cast<uint8_t>(exponent);
  // Dropping the leading one frees bit 39, the top bit of byte 5, for the sign.
  uint64_t bits = mantissa & ((uint64_t{1} << 39) - 1);
  for (int k = 1; k <= 5; ++k) Real[k] = static_cast<uint8_t>(bits >> (8 * (k - 1)));
  if (negative) Real[5] |= 0x80;
}

int ColumnOffset(const TColumnDefinition* Columns, uint16_t c) {
  int offset = 0;
  // Columns that are not stored take no room. With Sizes 3, 7 and 20 and the second not stored,
  // column 3 starts at 3 + 1 = 4.
  for (uint16_t k = 1; k < c; ++k)
    if (Stored(Columns[k - 1])) offset += Columns[k - 1].Size + 1;
  return offset;
}

void CopyRecTemp(uint16_t c, const uint8_t* Rec, void* Temp, bool& IsNull, const TColumnDefinition* Columns,
                 int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  // Temp and IsNull stay untouched for a column that is not stored, so callers must set both
  // beforehand.
  if (!Stored(d)) return;
  CopyFieldTemp(d, Level, Rec + ColumnOffset(Columns, c), Temp, IsNull);
}

void CopyTempRec(uint16_t c, uint8_t* Rec, const void* Temp, bool IsNull, const TColumnDefinition* Columns,
                 int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  if (!Stored(d)) return;
  CopyTempField(d, Level, Rec + ColumnOffset(Columns, c), Temp, IsNull);
}

uint16_t GetData(uint16_t c, const uint8_t* Rec, const TColumnDefinition* Columns, TOldBriskVariable& Value,
                 int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  // These two flags are shared state beside the return value. GetNumberData sets them for number
  // columns; for the other types they stay false, even for a null GUID.
  UnDef = false;
  CheckUnDef = false;
  uint8_t* raw = reinterpret_cast<uint8_t*>(&Value);
  std::memset(raw, 0, sizeof Value);
  if (d.DataType == ctWideString) {
    // The legacy buffer holds a counted wide string of at most 127 characters.
    if (Stored(d)) {
      std::u16string s = WideFromField(Rec + ColumnOffset(Columns, c), ValueLength(d));
      // A two-byte count and 127 characters of two bytes make 256 bytes, the span that PutData
      // reads back.
      s.resize(std::min<size_t>(s.size(), 127));
      Put16(raw, static_cast<uint32_t>(s.size()));
      std::memcpy(raw + 2, s.data(), 2 * s.size());
    }
    return ctWideString;
  }
  double x = 0;
  // Number columns all leave here as a double with result 3, so the switch below only deals with
  // the remaining types.
  if (GetNumberData(c, Rec, Columns, Level, x)) {
    Store(raw, x);
    return 3;
  }
  bool isNull = false;
  uint8_t temp[FieldTempSize] = {};
  if (Stored(d)) CopyRecTemp(c, Rec, temp, isNull, Columns, Level);
  switch (d.DataType) {
    case ctChar:
      Value = temp[0] == 0 ? std::string() : std::string(1, static_cast<char>(temp[0]));
      return 1;
    case ctString:
      std::memcpy(raw, temp, 256);
      return ctString;
    case ctMemo:
    case ctBlob:
    case ctWideMemo:
      std::memcpy(raw, temp, 4);
      return d.DataType;
    case ctGuid:
      Value = isNull ? std::string() : rtl::GUIDToString(Load<rtl::TGUID>(temp));
      return 1;
    default:
      rtl::Assert(false, Unit);
      return 0;
  }
}

double NumberValue(uint8_t DataType, const uint8_t* Value) {
  switch (DataType) {
    case ctFloat:
      return Load<double>(Value);
    case ctDate:
      return QlnDate::DatumInTage(Load<int32_t>(Value));
    case ctDateTime: {
      const auto ts = Load<QlnDate::TQlnTimeStamp>(Value);
      // An all-zero timestamp stands for 0 and skips the conversion.
      return ts.Date == 0 && ts.Time == 0 ? 0.0 : QlnDate::QlnTimeStampToQlnDateTime(ts);
    }
    case ctRelation:
      return 0;
    default:
      return static_cast<double>(LoadInteger(DataType, Value));
  }
}

namespace {

// The most common number column: a float whose stored bytes are the value
// (a double, then the null flag if any).
bool PlainDouble(const TColumnDefinition& d, int Level) {
  // Level 1 is excluded because its floats are packed in six bytes and need converting.
  return d.DataType == ctFloat && Level != 1 && Stored(d) && ValueLength(d) == sizeof(double);
}

}  // namespace

int PlainDoubleOffset(uint16_t c, const TColumnDefinition* Columns, int Level, bool& NullFlag) {
  const TColumnDefinition& d = Columns[c - 1];
  NullFlag = HasNullByte(d);
  // -1 sends the caller down the general path; NullFlag is set in both cases.
  return PlainDouble(d, Level) ? ColumnOffset(Columns, c) : -1;
}

bool GetNumberData(uint16_t c, const uint8_t* Rec, const TColumnDefinition* Columns, int Level, double& X) {
  const TColumnDefinition& d = Columns[c - 1];
  bool nullFlag = false;
  if (const int at = PlainDoubleOffset(c, Columns, Level, nullFlag); at >= 0) {
    UnDef = !ReadPlainDouble(Rec, at, nullFlag, X);
    CheckUnDef = nullFlag;
    return true;
  }
  switch (d.DataType) {
    case ctFloat:
    case ctDate:
    case ctDateTime:
    case ctRelation:
    case ctSmallInt:
    case ctTime:
    case ctByte:
    case ctBoolean:
    case ctEnum:
    case ctAutoInc:
    case ctLink:
    case ctInteger:
    case ctInt64:
      break;
    default:
      // X, UnDef and CheckUnDef are left as they were when the column is not a number.
      return false;
  }
  bool isNull = false;
  // A number's in-memory form takes at most 8 bytes.
  uint8_t temp[FieldTempSize];
  std::memset(temp, 0, 16);
  // A column that is not stored is evaluated from the zeroed buffer and counts as not null.
  if (Stored(d)) CopyRecTemp(c, Rec, temp, isNull, Columns, Level);
  X = NumberValue(d.DataType, temp);
  CheckUnDef = HasNullByte(d);
  UnDef = CheckUnDef && isNull;
  return true;
}

bool PutNumberData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns, double X, bool IsNull, int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  bool nullFlag = false;
  if (const int at = PlainDoubleOffset(c, Columns, Level, nullFlag); at >= 0) {
    WritePlainDouble(Rec, at, nullFlag, X, IsNull);
    return true;
  }
  uint8_t temp[FieldTempSize] = {};
  switch (d.DataType) {
    case ctChar: case ctString: case ctWideString: case ctGuid:
      return false;
    default:
      // True means the column needs no other handling, not that something was written: unstored
      // and auto-increment columns stay as they are.
      if (!Stored(d) || d.DataType == ctAutoInc) return true;
  }
  switch (d.DataType) {
    case ctFloat:
      Store(temp, X);
      break;
    case ctDate:
      Store(temp, QlnDate::TageInDatum(QlnMath::RROUND(X)));
      break;
    case ctDateTime:
      Store(temp, QlnDate::QlnDateTimeToQlnTimeStamp(X));
      break;
    case ctEnum: {
      // Only values that the table's record check accepts are stored.
      const int32_t v = QlnMath::RROUND(X);
      if (v < 0 || v > MaxEnumValues) return true;
      temp[0] = static_cast<uint8_t>(v);
      break;
    }
    case ctInt64:
      Store(temp, ClampToInt64(X));
      break;
    default:
      StoreInteger(temp, ValueLength(d), QlnMath::RROUND(X));
      break;
  }
  // IsNull is dropped for a column without a flag byte, and X is stored as an ordinary value.
  CopyTempRec(c, Rec, temp, HasNullByte(d) && IsNull, Columns, Level);
  return true;
}

bool PutTextData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns, std::u16string_view Text, int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  const uint8_t type = d.DataType;
  if (type != ctChar && type != ctString && type != ctWideString) return false;
  if (!Stored(d)) return true;
  const int length = ValueLength(d);
  if (type == ctWideString) {
    // Wide text goes straight into the record; neither the temporary buffer nor the level plays a
    // part.
    WideToField(Rec + ColumnOffset(Columns, c), length, Text);
    return true;
  }
  uint8_t temp[FieldTempSize] = {};
  const std::string s = rtl::WideToAnsi(Text);
  // Only the first character is kept. Empty text is stored as 0, which GetData turns back into an
  // empty string.
  if (type == ctChar) temp[0] = s.empty() ? 0 : static_cast<uint8_t>(s[0]);
  else PutShort(temp, s, static_cast<size_t>(length - 1));
  // Written text is marked as not null, even when it is empty.
  CopyTempRec(c, Rec, temp, false, Columns, Level);
  return true;
}

void PutData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns, const TOldBriskVariable& Value,
             int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  if (!Stored(d) || d.DataType == ctAutoInc) return;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&Value);
  // A text comes as a counted wide string, for a character column too.
  if (PutTextData(c, Rec, Columns, QlnString::XStrPas(std::span<const uint8_t>(raw, 256)), Level)) return;
  // Numbers do not become GUIDs: the column is left unchanged.
  if (d.DataType != ctGuid) PutNumberData(c, Rec, Columns, Load<double>(raw), UnDef, Level);
}

void ScramblePassWord(QlnString::Str10& Password) {
  size_t n = std::min<size_t>(Password.Len, 10);
  char reversed[10];
  // Each character is masked and the order reversed, so a second call restores a password of up to
  // 10 characters; longer ones are cut. The separate buffer is needed because writing in place
  // would overwrite characters still to be read.
  for (size_t i = 0; i < n; ++i) reversed[i] = static_cast<char>(Password.Chars[n - 1 - i] ^ PasswordMask);
  Password.Len = static_cast<uint8_t>(n);
  std::memcpy(Password.Chars, reversed, n);
}

// The marker counts anywhere in the name, not just at its end.
bool IsTempIndexName(std::string_view Name) { return Name.find(".$$") != std::string_view::npos; }

}  // namespace QlnDataFile
