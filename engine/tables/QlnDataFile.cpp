#include "tables/QlnDataFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "foundation/Crypt.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/RtlGuid.h"

namespace QlnDataFile {

const std::array<uint8_t, 22> A_Norm = {1, 1, 3, 3, 3, 3, 3, 7, 3, 3, 3, 11, 12, 3, 3, 15, 3, 3, 18, 19, 3, 1};
const char* const JaNein[2] = {"Nein", "Ja"};
const char* const JaNeinE[2] = {"False", "True"};
const char* const SMemo[2] = {"", "Memo"};
const char* const SBlob[2] = {"", "Image"};
bool UnDef = false;
bool CheckUnDef = false;

namespace {

constexpr const char* Unit = "QlnDataFile";

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A short string of capacity cap at p (cap + 1 bytes) as text; a length byte
// beyond the capacity counts as the capacity.
std::string GetShort(const uint8_t* p, size_t cap) {
  size_t n = std::min<size_t>(p[0], cap);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes text as a short string of capacity cap at p; unused bytes 0.
void PutShort(uint8_t* p, std::string_view text, size_t cap) {
  std::memset(p, 0, cap + 1);
  size_t n = std::min(text.size(), cap);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
}

std::string ToAnsi(std::string s) {
  QlnString::ConvertToAnsi(s);
  return s;
}
std::string ToOem(std::string s) {
  QlnString::ConvertToOem(s);
  return s;
}

bool HasNullByte(const TColumnDefinition& d) { return MayBeUndef(d.DataType) && (d.Flags & cfNullable) != 0; }

bool Stored(const TColumnDefinition& d) { return d.Width != 0; }

// The value bytes a stored column of the type must have (0: any of at least
// minimum, see ValidLength).
bool ValidLength(const TColumnDefinition& d, int level) {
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
int64_t ValueBytes(int type, int32_t size, int level) {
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

bool ValidType(int type) { return type >= 0 && type <= MaxColumnType && type != 14 && type != 15; }

// --- Column descriptors

constexpr int DescSize(int level) { return level >= 3 ? 54 : 46; }
constexpr int IndexBlockSize(int level) { return level == 1 ? 67 : 677; }

bool IsLinkType(uint8_t type) { return type == ctLink || type == ctRelation; }

// Descriptors of levels 1 and 2 keep the type in 4 bits: the integer type
// (level 2) is written as the free code 14.
constexpr uint8_t StoredIntegerCode = 14;

TColumnDefinition ColDef1ToNew(const uint8_t* p, int level) {
  TColumnDefinition d;
  d.X = p[0];
  d.Y = p[1];
  d.DataType = p[45] & 15;
  if (d.DataType == StoredIntegerCode && level == 2) d.DataType = ctInteger;
  d.Flags = p[45] >> 4;
  if (IsLinkType(d.DataType)) {
    d.Name = GetShort(p + 2, 35);
    d.LinkRltnHdl = p[38];
    d.LinkData1 = p[39];
    d.LinkData2 = p[40];
    d.LinkData3 = Get16(p + 41);
  } else {
    d.Name = GetShort(p + 2, 40);
  }
  d.Size = p[43];
  d.Width = p[44];
  return d;
}

void ColDefNewTo1(const TColumnDefinition& d, uint8_t* p) {
  uint8_t type = d.DataType == ctInteger ? StoredIntegerCode : d.DataType;
  rtl::Assert(type < 15, Unit, "Invalid data type for level 2 table");
  p[0] = d.X;
  p[1] = d.Y;
  if (IsLinkType(d.DataType)) {
    PutShort(p + 2, d.Name.View(), 35);
    p[38] = static_cast<uint8_t>(d.LinkRltnHdl);
    p[39] = static_cast<uint8_t>(d.LinkData1);
    p[40] = d.LinkData2;
    Put16(p + 41, d.LinkData3);
  } else {
    PutShort(p + 2, d.Name.View(), 40);
  }
  p[43] = static_cast<uint8_t>(d.Size);
  p[44] = static_cast<uint8_t>(d.Width);
  p[45] = static_cast<uint8_t>(type | ((d.Flags & 15) << 4));
}

TColumnDefinition ColDef3ToNew(const uint8_t* p) {
  TColumnDefinition d;
  d.X = p[0];
  d.Y = p[1];
  d.Name = GetShort(p + 2, 40);
  d.Size = Get16(p + 43);
  d.Width = Get16(p + 45);
  d.DataType = p[47];
  d.Flags = p[48];
  return d;
}

void ColDefNewTo3(const TColumnDefinition& d, uint8_t* p) {
  std::memset(p, 0, 54);
  p[0] = d.X;
  p[1] = d.Y;
  PutShort(p + 2, d.Name.View(), 40);
  Put16(p + 43, d.Size);
  Put16(p + 45, d.Width);
  p[47] = d.DataType;
  p[48] = d.Flags;
}

}  // namespace

// --- Field values between a record and their in-memory form

void CopyFieldTemp(const TColumnDefinition& d, int level, const uint8_t* field, void* temp, bool& isNull) {
  int length = ValueLength(d);
  auto* out = static_cast<uint8_t*>(temp);
  if (d.DataType == ctFloat && level == 1) {
    Store(out, RealToDouble(field));
  } else if (d.DataType == ctString) {
    // The length byte never says more than the column holds.
    size_t n = std::min<size_t>(field[0], static_cast<size_t>(length - 1));
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, field + 1, n);
    if (level == 1) {
      std::string s = ToAnsi(std::string(reinterpret_cast<const char*>(out + 1), n));
      std::memcpy(out + 1, s.data(), std::min<size_t>(s.size(), n));
    }
  } else {
    std::memcpy(out, field, static_cast<size_t>(length));
  }
  isNull = HasNullByte(d) && field[length] == 0;
}

void CopyTempField(const TColumnDefinition& d, int level, uint8_t* field, const void* temp, bool isNull) {
  int length = ValueLength(d);
  const auto* in = static_cast<const uint8_t*>(temp);
  if (d.DataType == ctFloat && level == 1) {
    DoubleToReal(Load<double>(in), field);
  } else if (d.DataType == ctString) {
    size_t n = std::min<size_t>(in[0], static_cast<size_t>(length - 1));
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
  if (HasNullByte(d)) field[length] = isNull ? 0 : 1;
}

namespace {

// The characters of the counted wide string at field of a column with
// length value bytes.
std::u16string WideFromField(const uint8_t* field, int length) {
  size_t n = std::min<size_t>(Get16(field), static_cast<size_t>((length - 2) / 2));
  std::u16string s(n, u'\0');
  std::memcpy(s.data(), field + 2, 2 * n);
  return s;
}

void WideToField(uint8_t* field, int length, std::u16string_view s) {
  size_t n = std::min(s.size(), static_cast<size_t>((length - 2) / 2));
  std::memset(field, 0, static_cast<size_t>(length));
  Put16(field, static_cast<uint32_t>(n));
  std::memcpy(field + 2, s.data(), 2 * n);
}

// Stores an integer in the value bytes of a numeric column (the low bytes).
void StoreInteger(uint8_t* out, int length, int64_t value) {
  for (int k = 0; k < length && k < 8; ++k) out[k] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
}

int64_t LoadInteger(uint8_t type, const uint8_t* in) {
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

int64_t LoadInteger(const TColumnDefinition& d, const uint8_t* in) { return LoadInteger(d.DataType, in); }

int64_t ClampToInt64(double x) {
  constexpr double limit = 9223372036854775808.0;
  if (!(x > -limit)) return std::numeric_limits<int64_t>::min();
  if (!(x < limit)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::nearbyint(x));
}

}  // namespace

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
  return Type < A_Norm.size() && A_Norm[Type] == 3 && Type != ctLink;
}

bool HasUndefFlag(const TColumnDefinition* Columns, uint16_t c) { return HasNullByte(Columns[c - 1]); }

bool ShowLabel(const TColumnDefinition& Definition) {
  return !Definition.Name.Empty() && (Definition.Width != 0 || Definition.DataType == ctRelation);
}

int ValueLength(const TColumnDefinition& Definition) {
  return Definition.Size + 1 - (HasNullByte(Definition) ? 1 : 0);
}

double RealToDouble(const uint8_t* Real) {
  if (Real[0] == 0) return 0.0;
  uint64_t mantissa = 0;  // 39 bits
  for (int k = 5; k >= 1; --k) mantissa = (mantissa << 8) | Real[k];
  mantissa &= (uint64_t{1} << 39) - 1;
  double value = std::ldexp(static_cast<double>(mantissa | (uint64_t{1} << 39)), Real[0] - 129 - 39);
  return (Real[5] & 0x80) != 0 ? -value : value;
}

void DoubleToReal(double X, uint8_t* Real) {
  std::memset(Real, 0, 6);
  if (std::isnan(X) || X == 0.0) return;
  bool negative = std::signbit(X);
  double magnitude = std::fabs(X);
  uint64_t mantissa;  // 40 bits with the leading one
  int exponent;       // biased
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
    if (mantissa == (uint64_t{1} << 40)) {
      mantissa >>= 1;
      ++e;
    }
    exponent = e + 128;  // value = 1.f * 2^(e - 1), bias 129
    if (exponent < 1) return;  // below the smallest magnitude: 0
    if (exponent > 255) {
      mantissa = (uint64_t{1} << 40) - 1;
      exponent = 255;
    }
  }
  Real[0] = static_cast<uint8_t>(exponent);
  uint64_t bits = mantissa & ((uint64_t{1} << 39) - 1);
  for (int k = 1; k <= 5; ++k) Real[k] = static_cast<uint8_t>(bits >> (8 * (k - 1)));
  if (negative) Real[5] |= 0x80;
}

int ColumnOffset(const TColumnDefinition* Columns, uint16_t c) {
  int offset = 0;
  for (uint16_t k = 1; k < c; ++k)
    if (Stored(Columns[k - 1])) offset += Columns[k - 1].Size + 1;
  return offset;
}

void CopyRecTemp(uint16_t c, const uint8_t* Rec, void* Temp, bool& IsNull, const TColumnDefinition* Columns,
                 int Level) {
  const TColumnDefinition& d = Columns[c - 1];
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
  UnDef = false;
  CheckUnDef = false;
  uint8_t* raw = reinterpret_cast<uint8_t*>(&Value);
  std::memset(raw, 0, sizeof Value);
  if (d.DataType == ctWideString) {
    // The legacy buffer holds a counted wide string of at most 127 characters.
    if (Stored(d)) {
      std::u16string s = WideFromField(Rec + ColumnOffset(Columns, c), ValueLength(d));
      s.resize(std::min<size_t>(s.size(), 127));
      Put16(raw, static_cast<uint32_t>(s.size()));
      std::memcpy(raw + 2, s.data(), 2 * s.size());
    }
    return ctWideString;
  }
  double x = 0;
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
  return d.DataType == ctFloat && Level != 1 && Stored(d) && ValueLength(d) == sizeof(double);
}

}  // namespace

int PlainDoubleOffset(uint16_t c, const TColumnDefinition* Columns, int Level, bool& NullFlag) {
  const TColumnDefinition& d = Columns[c - 1];
  NullFlag = HasNullByte(d);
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
      return false;
  }
  bool isNull = false;
  // A number's in-memory form takes at most 8 bytes.
  uint8_t temp[FieldTempSize];
  std::memset(temp, 0, 16);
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
  CopyTempRec(c, Rec, temp, HasNullByte(d) && IsNull, Columns, Level);
  return true;
}

void PutData(uint16_t c, uint8_t* Rec, const TColumnDefinition* Columns, const TOldBriskVariable& Value,
             int Level) {
  const TColumnDefinition& d = Columns[c - 1];
  if (!Stored(d) || d.DataType == ctAutoInc) return;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&Value);
  int length = ValueLength(d);
  uint8_t temp[FieldTempSize] = {};
  switch (d.DataType) {
    case ctChar:
      temp[0] = Value.Empty() ? 0 : static_cast<uint8_t>(Value.Chars[0]);
      break;
    case ctString: {
      std::u16string w = QlnString::XStrPas(std::span<const uint8_t>(raw, 256));
      std::string s = rtl::WideToAnsi(w);
      PutShort(temp, s, static_cast<size_t>(length - 1));
      break;
    }
    case ctWideString:
      WideToField(Rec + ColumnOffset(Columns, c), length, QlnString::XStrPas(std::span<const uint8_t>(raw, 256)));
      return;
    case ctGuid:
      // Numbers do not become GUIDs: the column is left unchanged.
      return;
    default:
      PutNumberData(c, Rec, Columns, Load<double>(raw), UnDef, Level);
      return;
  }
  CopyTempRec(c, Rec, temp, HasNullByte(d) && UnDef, Columns, Level);
}

void ScramblePassWord(QlnString::Str10& Password) {
  size_t n = std::min<size_t>(Password.Len, 10);
  char reversed[10];
  for (size_t i = 0; i < n; ++i) reversed[i] = static_cast<char>(Password.Chars[n - 1 - i] ^ PasswordMask);
  Password.Len = static_cast<uint8_t>(n);
  std::memcpy(Password.Chars, reversed, n);
}

bool IsTempIndexName(std::string_view Name) { return Name.find(".$$") != std::string_view::npos; }

// ---------------------------------------------------------------------------
// The record cache

namespace {
uint64_t NextRecordStamp() {
  static uint64_t last = 0;
  return ++last;
}
size_t recordCacheLimit = size_t{32} << 20;
}  // namespace

void TQlnDataFile::SetRecordCacheLimit(size_t Bytes) { recordCacheLimit = Bytes; }
size_t TQlnDataFile::RecordCacheLimit() { return recordCacheLimit; }

// Record r lives in its home entry r mod Count, or in the entry after it
// (the first entry after the last), or nowhere: two neighbouring places,
// so that records whose homes collide can both be kept, and a record found
// is still one or two cache lines away. An entry is its tag (8 bytes: the
// generation in the high half, the record number in the low one, with
// GuestBit set for a guest, a record whose home is the entry before)
// followed by the record. An entry holds a record while its tag's
// generation is the cache's; emptying the cache starts a new generation.
//
// Placing a record that is in neither place: its home when that is free,
// else the next entry when that is free, else the one of the two that
// holds a guest (home first), else its home. A record at home is so put
// out only by a record of the same home: a cache with as many entries as
// the table has records ends up holding every record at home.
struct TQlnDataFile::TRecordCache {
  static constexpr size_t TagSize = sizeof(uint64_t);
  uint16_t RecordSize = 0;
  size_t Stride = 0;  // bytes per entry
  int32_t First = 0;  // the starting size
  int32_t Count = 0;
  uint32_t Generation = 1;
  // Records read from the file one by one since the cache was emptied or
  // last grew.
  int32_t Misses = 0;
  // Count * Stride bytes, zeroed by calloc: a large block comes zeroed
  // from the system and costs no pass over its pages.
  struct TFree {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], TFree> Entries;

  explicit TRecordCache(uint16_t recordSize) : RecordSize(recordSize), Stride(TagSize + recordSize) {
    First = recordSize == 0 ? CacheLimit : std::max(1, std::min(32767 / recordSize, CacheLimit));
    Resize(First);
  }
  // A guest's tag has this bit set in its record number's half (record
  // numbers are positive and below it), so that telling a guest costs no
  // division.
  static constexpr uint64_t GuestBit = uint64_t{1} << 31;
  uint64_t TagOf(int32_t recNo) const { return uint64_t{Generation} << 32 | static_cast<uint32_t>(recNo); }
  uint8_t* Entry(size_t slot) { return Entries.get() + slot * Stride; }
  static uint64_t Tag(const uint8_t* entry) {
    uint64_t tag;
    std::memcpy(&tag, entry, TagSize);
    return tag;
  }
  // Count entries, keeping the records of the current generation (where
  // they find a place among the new entries).
  void Resize(int32_t count) {
    std::unique_ptr<uint8_t[], TFree> entries(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), Stride)));
    if (!entries) throw std::bad_alloc();
    const std::unique_ptr<uint8_t[], TFree> old = std::exchange(Entries, std::move(entries));
    const int32_t oldCount = std::exchange(Count, count);
    for (int32_t i = 0; i < oldCount; ++i) {
      const uint8_t* from = old.get() + static_cast<size_t>(i) * Stride;
      const uint64_t tag = Tag(from);
      if (tag >> 32 != Generation) continue;
      uint64_t placed = 0;
      uint8_t* to = Place(static_cast<int32_t>(tag & (GuestBit - 1)), placed);
      std::memcpy(to, &placed, TagSize);
      std::memcpy(to + TagSize, from + TagSize, RecordSize);
    }
    Misses = 0;
  }
  // After a record was read from the file on its own: a cache that missed
  // an eighth as many records as it holds doubles, up to the process-wide
  // limit and the table's records. Growing this early lets records read
  // at random a second time mostly be found (a cache whose records have
  // two places each still needs room beyond the records it holds); a cache that hits stays as it is.
  void Missed(int32_t recCount) {
    if (++Misses < Count / 8) return;
    Misses = 0;
    const int64_t limit = RecordSize == 0 ? 0 : static_cast<int64_t>(recordCacheLimit / RecordSize);
    const int64_t count = std::min({int64_t{Count} * 2, limit, int64_t{recCount}});
    if (count > Count) Resize(static_cast<int32_t>(count));
  }
  size_t Home(int32_t recNo) const { return static_cast<uint32_t>(recNo) % static_cast<uint32_t>(Count); }
  size_t After(size_t slot) const { return slot + 1 == static_cast<size_t>(Count) ? 0 : slot + 1; }
  bool Free(size_t slot) { return Tag(Entry(slot)) >> 32 != Generation; }
  bool Guest(size_t slot) { return (Tag(Entry(slot)) & GuestBit) != 0; }
  // The entry that holds recNo, else the one it is to take (see above), and
  // the tag it has there.
  uint8_t* Place(int32_t recNo, uint64_t& tag) {
    const uint64_t atHome = TagOf(recNo);
    const size_t home = Home(recNo);
    const size_t next = After(home);
    tag = atHome;
    if (Tag(Entry(home)) == atHome) return Entry(home);
    if (Tag(Entry(next)) == (atHome | GuestBit) || (!Free(home) && Free(next)) ||
        (!Free(home) && !Guest(home) && Guest(next))) {
      tag = atHome | GuestBit;
      return Entry(next);
    }
    return Entry(home);
  }
  uint8_t* Find(int32_t recNo) {
    const uint64_t tag = TagOf(recNo);
    const size_t home = Home(recNo);
    if (uint8_t* entry = Entry(home); Tag(entry) == tag) return entry + TagSize;
    if (uint8_t* entry = Entry(After(home)); Tag(entry) == (tag | GuestBit)) return entry + TagSize;
    return nullptr;
  }
  void Put(int32_t recNo, const uint8_t* buffer) {
    uint64_t tag = 0;
    uint8_t* entry = Place(recNo, tag);
    std::memcpy(entry, &tag, TagSize);
    std::memcpy(entry + TagSize, buffer, RecordSize);
  }
  // O(1) at any size: the tags are rewritten only when the generation
  // number wraps.
  void Clear() {
    Stamp = NextRecordStamp();
    if (++Generation == 0) {
      for (int32_t i = 0; i < Count; ++i) std::memset(Entry(static_cast<size_t>(i)), 0, TagSize);
      Generation = 1;
    }
    Misses = 0;
    WindowCount = 0;
    LastRead = PrevRead = 0;
  }
  // Back to the starting size, empty.
  void Restart() {
    Clear();
    Resize(First);
  }

  // The read-ahead window: records WindowFirst..WindowFirst+WindowCount-1.
  int32_t WindowFirst = 0;
  int32_t WindowCount = 0;
  std::vector<uint8_t> Window;
  // The records ReadDirect gave last and the one before (0: none), so that
  // a run of reads that alternates with reads elsewhere (a deletion reads
  // its record and the last one) is still seen as a run.
  int32_t LastRead = 0;
  int32_t PrevRead = 0;
  void Remember(int32_t recNo) {
    if (recNo == LastRead) return;
    PrevRead = LastRead;
    LastRead = recNo;
  }
  // 1 when recNo follows one of them, -1 when it precedes one, else 0.
  int Direction(int32_t recNo) const {
    if (recNo == LastRead + 1 || recNo == PrevRead + 1) return 1;
    return recNo == LastRead - 1 || recNo == PrevRead - 1 ? -1 : 0;
  }

  uint64_t Stamp = NextRecordStamp();  // see RecordStamp

  // The record count of the current write access (see PutFileSize).
  bool CountWritten = false;
  bool CountPending = false;
  int32_t PendingCount = 0;
  // The records written inside the write access and not yet in the file
  // (see StartGathering): their plain bytes, one after the other in the
  // order each was first kept, and their numbers in that order. While each
  // number came above all before it (a walk forwards), a number is found
  // by halving; after the first that did not, by an open-addressed table
  // (0 for an empty slot, else the place + 1; a power of two of slots, at
  // most half used), which is kept from then on.
  int GatherDepth = 0;
  std::function<int16_t()> BeforeFlush;
  std::vector<uint8_t> Gathered;
  std::vector<int32_t> GatheredNo;
  std::vector<uint32_t> GatheredSlots;  // empty while the numbers ascend
  int GatheredShift = 32;               // 32 - log2(slots / 8)
  int32_t GatheredLast = 0;             // the highest record number kept
  // The header's auto-increment counter inside the write access: read
  // from the file at its first use, written back before the first kept
  // record goes out and when the access ends (see DoGetRecordId).
  bool CounterHeld = false;
  bool CounterChanged = false;
  int32_t Counter = 0;
  bool GatheredAscending() const { return GatheredSlots.empty(); }
  // The table's slot that holds recNo, or the empty one where it would go.
  // Eight neighbouring numbers share a run of slots (a walk stays in few
  // cache lines); the runs are spread by multiplying with 2^32 / golden
  // ratio, so numbers in any stride spread too.
  uint32_t& GatheredSlot(int32_t recNo) {
    const size_t mask = GatheredSlots.size() - 1;
    const auto n = static_cast<uint32_t>(recNo);
    size_t i = (size_t{(n >> 3) * 2654435769u >> GatheredShift} << 3 | (n & 7)) & mask;
    while (GatheredSlots[i] != 0 && GatheredNo[GatheredSlots[i] - 1] != recNo) i = (i + 1) & mask;
    return GatheredSlots[i];
  }
  uint8_t* GatheredRecord(int32_t recNo) {
    if (recNo > GatheredLast || GatheredNo.empty()) return nullptr;
    size_t place = 0;
    if (GatheredAscending()) {
      const auto at = std::lower_bound(GatheredNo.begin(), GatheredNo.end(), recNo);
      if (at == GatheredNo.end() || *at != recNo) return nullptr;
      place = static_cast<size_t>(at - GatheredNo.begin());
    } else {
      const uint32_t slot = GatheredSlot(recNo);
      if (slot == 0) return nullptr;
      place = slot - 1;
    }
    return Gathered.data() + place * RecordSize;
  }
  // Calls Place(i, kept) for the records First + i (0 <= i < Count), kept
  // the bytes kept of the record or nullptr. While the kept numbers ascend
  // they are walked in step with the records, not looked up for each.
  template <class F>
  void EachGathered(int32_t First, int32_t Count, F Place) {
    if (GatheredNo.empty() || First > GatheredLast || !GatheredAscending()) {
      for (int32_t i = 0; i < Count; ++i) Place(i, GatheredRecord(First + i));
      return;
    }
    auto at = std::lower_bound(GatheredNo.begin(), GatheredNo.end(), First);
    for (int32_t i = 0; i < Count; ++i) {
      const uint8_t* kept = nullptr;
      if (at != GatheredNo.end() && *at == First + i) {
        kept = Gathered.data() + static_cast<size_t>(at - GatheredNo.begin()) * RecordSize;
        ++at;
      }
      Place(i, kept);
    }
  }
  void Gather(int32_t recNo, const uint8_t* buffer) {
    // Reserved whole once: growing would copy what is kept again and again.
    if (Gathered.capacity() == 0) Gathered.reserve(GatherLimit + RecordSize);
    if (uint8_t* kept = GatheredRecord(recNo)) {
      std::memcpy(kept, buffer, RecordSize);
      return;
    }
    const bool ascends = recNo > GatheredLast && GatheredAscending();
    GatheredNo.push_back(recNo);
    Gathered.insert(Gathered.end(), buffer, buffer + RecordSize);
    GatheredLast = std::max(GatheredLast, recNo);
    if (ascends) return;
    if (2 * GatheredNo.size() > GatheredSlots.size()) {
      GrowGatheredSlots();
    } else {
      GatheredSlot(recNo) = static_cast<uint32_t>(GatheredNo.size());
    }
  }
  // Twice the slots (at least 1024), every kept number entered anew.
  void GrowGatheredSlots() {
    const size_t slots = std::max<size_t>(1024, 2 * GatheredSlots.size());
    GatheredSlots.assign(slots, 0);
    GatheredShift = 32 - std::countr_zero(slots / 8);
    for (size_t place = 0; place < GatheredNo.size(); ++place)
      GatheredSlot(GatheredNo[place]) = static_cast<uint32_t>(place + 1);
  }
  void DropGathered() {
    Gathered.clear();
    GatheredNo.clear();
    std::vector<uint32_t>().swap(GatheredSlots);
    GatheredLast = 0;
  }
  uint8_t* InWindow(int32_t recNo) {
    const int64_t k = int64_t{recNo} - WindowFirst;
    return k >= 0 && k < WindowCount ? Window.data() + static_cast<size_t>(k) * RecordSize : nullptr;
  }
};

// ---------------------------------------------------------------------------
// Lifecycle

TQlnDataFile::TQlnDataFile() = default;

TQlnDataFile::TQlnDataFile(const TQlnDataFile& Source, int16_t NewLevel) : TDataFileFields(Source) {
  // Taken over whole, the calculation texts and range limits included, so
  // that the flags that mark those columns stay true in a header written
  // from the copy. Set differently: the level, no records and numbering
  // from 1 (a new table), and the enumerations made anew from their
  // specifications.
  Level = NewLevel;
  RecCount = 0;
  NextAutoNumber = 1;
  for (const TEnumNode& node : Source.EnumList) MakeSelekt(node.Column, Source.CalcEnumSpec(node.Column));
  if ((Source.Level == 1) != (NewLevel == 1)) {
    int delta = NewLevel == 1 ? -2 : 2;
    for (TColumnDefinition& d : Columns) {
      if (d.DataType != ctFloat || !Stored(d)) continue;
      d.Size = static_cast<uint16_t>(d.Size + delta);
      RecordSize = static_cast<uint16_t>(RecordSize + delta);
    }
  }
}

TQlnDataFile::~TQlnDataFile() {
  // The owner should Close first; a stream still open is closed here.
  if (Stream && !IsView && Stream.use_count() == 1) Stream->Close();
}

void TQlnDataFile::SetFileSystem(vlFileSystem::TvlFileSystem* fileSystem) {
  rtl::Assert(!GetIsOpen(), Unit);
  FileSystem = fileSystem;
}

void TQlnDataFile::SetFileName(const std::string& Full) {
  size_t cut = Full.find_last_of("\\/:");
  Directory = cut == std::string::npos ? std::string() : Full.substr(0, cut + 1);
  FileName = cut == std::string::npos ? Full : Full.substr(cut + 1);
}

int32_t TQlnDataFile::GetStreamSize() {
  if (!Stream) return 0;
  const int32_t size = Stream->Size();
  if (size < 0 || !cache_ || cache_->GatheredLast == 0) return size;
  const int64_t gathered = HeaderSize + int64_t{cache_->GatheredLast} * RecordSize;
  return static_cast<int32_t>(std::max<int64_t>(size, gathered));
}

void TQlnDataFile::UpdateDir() {
  if (Stream) Stream->Close();
}

int32_t TQlnDataFile::GetFilePosRecordCount() const {
  switch (Level) {
    case 1:
      return 0;
    case 2:
      return 6;
    case 3:
      return 10;
    default:
      rtl::Assert(false, Unit, "Unknown table level in GetFilePosRecordCount");
      return 0;
  }
}

int16_t TQlnDataFile::Open() {
  rtl::Assert(Stream == nullptr && !forTranslate_, Unit);
  rtl::Assert(FileSystem != nullptr, Unit);
  Stream = std::make_shared<QlnStream::TQlnLowFile>(FileSystem);
  if (Stream->Reset(GetFileName(), FileMode) < 0) {
    int32_t error = FileSystem->GetLastError();
    Stream.reset();
    if (error == 5 && FileMode != fmReadOnlyShared) return errNoWriteAccess;
    if (error == 32) return errInUse;
    return errFileNotFound;
  }
  int16_t result = ReadHeader();
  if (result != 0) {
    FreeStructures();
    Stream->Close();
    Stream.reset();
  }
  return result;
}

int16_t TQlnDataFile::ReadHeader() {
  Level = 1;
  HeaderSize = 0;
  Columns.clear();
  EnumList.clear();
  CalcList.clear();
  RangeList.clear();
  IndexNames.clear();
  LangDriver = std::string();
  HasAutoInc = HasMemo = HasBlob = false;
  AutoIncColumn = 0;
  VisibleCount = 0;
  auto read = [&](void* buffer, size_t count) {
    if (count > 65535 || Stream->ReadNBytes(HeaderSize, static_cast<uint16_t>(count), buffer, 0) != 0)
      return false;
    HeaderSize += static_cast<int32_t>(count);
    return true;
  };
  uint8_t b[16];
  if (!read(b, 4)) return errRead;
  if (Get32(b) == Signature) {
    if (!read(b, 2)) return errRead;
    uint16_t level = Get16(b);
    if (level != 2 && level != 3) return errRead;
    Level = static_cast<int16_t>(level);
    if (Level >= 3) {
      if (!read(b, 4)) return errRead;
      LangDriver = GetShort(b, 3);
    }
    if (!read(b, 4)) return errRead;
  }
  RecCount = static_cast<int32_t>(Get32(b));
  if (!read(b, 4)) return errRead;
  RecordSize = Get16(b);
  ColumnCount = Get16(b + 2) & 0x7FFF;
  if (ColumnCount == 0 || ColumnCount > MaxColumns || RecordSize == 0 || RecordSize > MaxRecordSize)
    return errRead;
  if (ReadIndNames(0) != 0) return errCannotOpen;
  HeaderSize += IndexBlockSize(Level);

  const int descSize = DescSize(Level);
  std::vector<uint8_t> descs(static_cast<size_t>(ColumnCount) * descSize);
  if (!read(descs.data(), descs.size())) return errRead;
  Columns.resize(ColumnCount);
  for (uint16_t c = 0; c < ColumnCount; ++c) {
    const uint8_t* p = descs.data() + static_cast<size_t>(c) * descSize;
    Columns[c] = Level >= 3 ? ColDef3ToNew(p) : ColDef1ToNew(p, Level);
  }
  uint8_t pw[11];
  if (!read(pw, 11)) return errRead;
  Password = GetShort(pw, 10);

  int stored = 0;
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    TColumnDefinition& d = Columns[c - 1];
    if (!ValidType(d.DataType)) return errRead;
    if (!MayBeUndef(d.DataType)) d.Flags &= static_cast<uint8_t>(~cfNullable);
    if (ShowLabel(d)) ++VisibleCount;
    switch (d.DataType) {
      case ctString:
        if (d.Width == d.Size) {
          int room = 77 - d.X - static_cast<int>(d.Name.Length());
          // The display width never makes the column unstored.
          if (room < d.Width) d.Width = static_cast<uint16_t>(std::max(room, 1));
        }
        break;
      case ctMemo:
        if (!d.Name.Empty()) HasMemo = true;
        break;
      case ctBlob:
        if (d.Size <= 10)
          HasBlob = true;
        else
          d.DataType = ctString;
        break;
      case ctWideMemo:
        HasBlob = true;
        break;
      case ctAutoInc:
        HasAutoInc = true;
        AutoIncColumn = c;
        break;
      default:
        break;
    }
    if (Stored(d)) {
      if (!ValidLength(d, Level)) return errRead;
      stored += d.Size + 1;
    }
  }
  if (stored > RecordSize) return errRead;

  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (d.DataType != ctEnum) continue;
    int k = d.Width & 15;
    uint8_t values[MaxEnumValues * 21];
    if (!read(values, static_cast<size_t>(k) * 21)) return errRead;
    TEnumNode node;
    node.Column = c;
    for (int i = 0; i < k; ++i) node.Values.emplace_back(GetShort(values + 21 * i, 20));
    EnumList.push_back(std::move(node));
  }
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    if ((Columns[c - 1].Flags & cfCalculated) == 0) continue;
    uint8_t text[256];
    if (!read(text, 256)) return errRead;
    CalcList.push_back({c, GetShort(text, 255), {}});
  }
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    if ((Columns[c - 1].Flags & cfRange) == 0) continue;
    uint8_t limits[16];
    TRangeNode node{c, 0, 0};
    if (Level == 1) {
      if (!read(limits, 12)) return errRead;
      node.Min = RealToDouble(limits);
      node.Max = RealToDouble(limits + 6);
    } else {
      if (!read(limits, 16)) return errRead;
      node.Min = Load<double>(limits);
      node.Max = Load<double>(limits + 8);
    }
    RangeList.push_back(node);
  }
  if (HasAutoInc) {
    if (!read(IDIndexVector.data(), IDIndexVector.size())) return errRead;
    if (!read(b, 4)) return errRead;
    NextAutoNumber = static_cast<int32_t>(Get32(b));
  } else {
    IDIndexVector = EmptyIndexVector;
    NextAutoNumber = 0;
  }
  if (Level == 1) {
    for (TColumnDefinition& d : Columns) d.Name = ToAnsi(d.Name.Str());
    for (TEnumNode& node : EnumList)
      for (QlnString::Str20& v : node.Values) v = ToAnsi(v.Str());
    for (TCalcNode& node : CalcList) node.Text = ToAnsi(node.Text);
  }

  int32_t size = Stream->Size();
  if (size < 0) return errRead;
  int32_t holds = (size - HeaderSize) / RecordSize;
  if (holds < 0) holds = 0;
  const bool lowered = RecCount > holds;
  if (lowered) RecCount = holds;
  BuildStructures();
  ScramblePassWord(Password);
  if (ExpectedPassword && !(*ExpectedPassword == Password)) return errWrongKey;
  if (!RecOkay()) return errWrongKey;
  // Repaired on disk only when the table is opened for writing, and only
  // after the password and the key were found right.
  if (lowered && CanWrite()) {
    uint8_t count[4];
    Put32(count, static_cast<uint32_t>(RecCount));
    if (Stream->WriteNBytes(GetFilePosRecordCount(), 4, count, 0) != 0) return errRead;
  }
  return 0;
}

namespace {

// The 677- or 67-byte index-name block of names, and at level 1 the
// 130-byte side block of names 6..15 (empty when there are at most 5).
void BuildIndexNameBlocks(int level, const std::vector<std::string>& names, std::vector<uint8_t>& block,
                          std::vector<uint8_t>& side) {
  size_t count = std::min<size_t>(names.size(), MaxIndexNames);
  block.assign(static_cast<size_t>(IndexBlockSize(level)), 0);
  side.clear();
  Put16(block.data(), static_cast<uint32_t>(count));
  if (level != 1) {
    for (size_t i = 0; i < count; ++i) PutShort(block.data() + 2 + 45 * i, names[i], 44);
    return;
  }
  for (size_t i = 0; i < std::min<size_t>(count, 5); ++i)
    PutShort(block.data() + 2 + 13 * i, ToOem(names[i].substr(0, 12)), 12);
  if (count > 5) {
    side.assign(130, 0);
    for (size_t i = 5; i < count; ++i) PutShort(side.data() + 13 * (i - 5), ToOem(names[i].substr(0, 12)), 12);
  }
}

}  // namespace

std::string TQlnDataFile::CinFileName() const {
  std::string name = FileName;
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return Directory + name + std::string(CinExt);
}

int16_t TQlnDataFile::ReadCinNames(std::vector<std::string>& names) {
  // Through the table's own file system, so that a container keeps it.
  QlnStream::TQlnLowFile cin(FileSystem);
  if (cin.Reset(CinFileName(), 0x40) != 0) return -1;  // read-only, shared
  uint8_t side[130];
  int16_t r = cin.ReadNBytes(0, sizeof side, side, 0);
  cin.Close();
  if (r != 0) return r;
  for (int i = 0; i < 10; ++i) names.push_back(ToAnsi(GetShort(side + 13 * i, 12)));
  return 0;
}

int16_t TQlnDataFile::WriteCinNames() {
  std::vector<uint8_t> block, side;
  BuildIndexNameBlocks(Level, IndexNames, block, side);
  if (side.empty()) return 0;
  QlnStream::TQlnLowFile cin(FileSystem);
  int16_t r = cin.Rewrite(CinFileName(), 0x12, {QlnStream::lfrReadUser, QlnStream::lfrWriteUser,
                                                 QlnStream::lfrReadGroup, QlnStream::lfrWriteGroup});
  if (r == 0) r = cin.WriteNBytes(0, static_cast<uint16_t>(side.size()), side.data(), 0);
  cin.Close();
  return r;
}

int16_t TQlnDataFile::ReadIndNames(uint16_t) {
  uint8_t block[677];
  int size = IndexBlockSize(Level);
  int16_t r = Stream->ReadNBytes(GetFilePosIndexNames(), static_cast<uint16_t>(size), block, 0);
  if (r != 0) return r;
  int count = Get16(block) & 15;
  IndexNames.clear();
  if (Level != 1) {
    for (int i = 0; i < count; ++i) IndexNames.push_back(GetShort(block + 2 + 45 * i, 44));
    return 0;
  }
  std::vector<std::string> more;
  if (count > 5 && ReadCinNames(more) != 0) count = 5;  // a missing side file is no error
  for (int i = 0; i < count; ++i)
    IndexNames.push_back(i < 5 ? ToAnsi(GetShort(block + 2 + 13 * i, 12)) : more[static_cast<size_t>(i - 5)]);
  return 0;
}

int16_t TQlnDataFile::WriteIndexNames() {
  std::vector<uint8_t> block, side;
  BuildIndexNameBlocks(Level, IndexNames, block, side);
  int16_t r = Stream->WriteNBytes(GetFilePosIndexNames(), static_cast<uint16_t>(block.size()), block.data(), 0);
  if (r != 0) return r;
  return Level == 1 ? WriteCinNames() : 0;
}

int16_t TQlnDataFile::WriteVersion() {
  if (Level == 1) return 0;
  uint8_t word[2];
  Put16(word, static_cast<uint32_t>(Level));
  return Stream->WriteNBytes(4, 2, word, 0);
}

int16_t TQlnDataFile::NewFile() {
  rtl::Assert(Stream == nullptr && !forTranslate_, Unit);
  rtl::Assert(FileSystem != nullptr, Unit);
  auto stream = std::make_shared<QlnStream::TQlnLowFile>(FileSystem);
  int16_t r = stream->Rewrite(GetFileName(), FileMode, {QlnStream::lfrReadUser, QlnStream::lfrWriteUser,
                                                         QlnStream::lfrReadGroup, QlnStream::lfrWriteGroup});
  if (r < 0) return r;
  Stream = stream;

  // The whole header in memory, then written front to back.
  std::vector<uint8_t> h;
  auto put = [&](const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    h.insert(h.end(), bytes, bytes + n);
  };
  auto text = [&](const std::string& s) { return Level == 1 ? ToOem(s) : s; };
  uint8_t b[16];
  if (Level != 1) {
    Put32(b, Signature);
    Put16(b + 4, static_cast<uint32_t>(Level));
    put(b, 6);
    if (Level >= 3) {
      PutShort(b, LangDriver.View(), 3);
      put(b, 4);
    }
  }
  Put32(b, static_cast<uint32_t>(RecCount));
  Put16(b + 4, RecordSize);
  Put16(b + 6, ColumnCount);
  put(b, 8);
  std::vector<uint8_t> block, side;
  BuildIndexNameBlocks(Level, IndexNames, block, side);
  put(block.data(), block.size());
  for (const TColumnDefinition& column : Columns) {
    TColumnDefinition d = column;
    d.Name = text(d.Name.Str());
    uint8_t desc[54];
    if (Level >= 3) {
      ColDefNewTo3(d, desc);
    } else {
      ColDefNewTo1(d, desc);
    }
    put(desc, static_cast<size_t>(DescSize(Level)));
  }
  QlnString::Str10 scrambled = Password;
  ScramblePassWord(scrambled);
  PutShort(b, scrambled.View(), 10);
  put(b, 11);
  for (const TEnumNode& node : EnumList)
    for (const QlnString::Str20& v : node.Values) {
      uint8_t value[21];
      PutShort(value, text(v.Str()), 20);
      put(value, 21);
    }
  for (const TCalcNode& node : CalcList) {
    uint8_t calc[256];
    PutShort(calc, text(node.Text), 255);
    put(calc, 256);
  }
  for (const TRangeNode& node : RangeList) {
    if (Level == 1) {
      DoubleToReal(node.Min, b);
      DoubleToReal(node.Max, b + 6);
      put(b, 12);
    } else {
      Store(b, node.Min);
      Store(b + 8, node.Max);
      put(b, 16);
    }
  }
  if (HasAutoInc) {
    put(IDIndexVector.data(), IDIndexVector.size());
    Put32(b, static_cast<uint32_t>(NextAutoNumber));
    put(b, 4);
  }
  HeaderSize = 0;
  while (static_cast<size_t>(HeaderSize) < h.size()) {
    size_t n = std::min<size_t>(h.size() - static_cast<size_t>(HeaderSize), 65535);
    r = Stream->WriteNBytes(HeaderSize, static_cast<uint16_t>(n), h.data() + HeaderSize, 0);
    if (r != 0) return r;
    HeaderSize += static_cast<int32_t>(n);
  }
  if (Level == 1 && !side.empty()) {
    r = WriteCinNames();
    if (r != 0) return r;
  }
  BuildStructures();
  return 0;
}

void TQlnDataFile::BuildStructures() {
  VisibleCount = 0;
  for (const TColumnDefinition& d : Columns)
    if (ShowLabel(d)) ++VisibleCount;
  RecBuffer.clear();
  NewDat();
  InitHashTable();
  InitFieldIdxList();
  InitBufferMap();
  InitCache();
}

void TQlnDataFile::FreeStructures() {
  OldDat();
  ExitCache();
  ExitBufferMap();
  ExitHashTable();
  ExitFieldIdxList();
  Columns.clear();
  EnumList.clear();
  CalcList.clear();
  RangeList.clear();
  IndexNames.clear();
}

int16_t TQlnDataFile::Close() {
  if (forTranslate_) {
    CloseForTranslate();
    return 0;
  }
  if (!Stream) return 0;
  if (!IsView) {
    FlushRecords();
    PutPendingFileSize();
    Stream->Close();
  }
  Stream.reset();
  FreeStructures();
  IsView = false;
  return 0;
}

int16_t TQlnDataFile::OpenVirtual(TQlnDataFile& Source) {
  rtl::Assert(!GetIsOpen() && Source.Stream != nullptr, Unit);
  IsView = true;
  Stream = Source.Stream;
  cache_ = Source.cache_;
  IndexNames = Source.IndexNames;
  nameHash_ = Source.nameHash_;
  fieldIdxList_ = Source.fieldIdxList_;
  EnumList = Source.EnumList;
  // Taken over whole (an encrypted table's view reads and writes with the
  // table's key). Set differently: the view keeps its own file mode and
  // starts before the first record.
  const uint8_t ownMode = FileMode;
  static_cast<TDataFileFields&>(*this) = Source;
  FileMode = ownMode;
  CurRecNo = 0;
  RecBuffer.clear();
  NewDat();
  InitBufferMap();
  return 0;
}

void TQlnDataFile::OpenForTranslate() {
  rtl::Assert(!GetIsOpen(), Unit);
  InitHashTable();
  InitFieldIdxList();
  forTranslate_ = true;
}

void TQlnDataFile::CloseForTranslate() {
  ExitHashTable();
  ExitFieldIdxList();
  forTranslate_ = false;
}

// ---------------------------------------------------------------------------
// Columns

int16_t TQlnDataFile::AddColumn(const std::string& Name, int16_t DataType, int32_t Size, uint16_t Flags,
                                const std::string& Spec) {
  if (ColumnCount >= MaxColumns) return errTooManyColumns;
  if (!ValidType(DataType)) return errUnknownType;
  // A record keeps one length byte for a string at every level.
  if (DataType == ctString && Size >= 256) return errStructure;
  if ((DataType == ctString || DataType == ctWideString) && Size <= 0) return errSizeZero;
  if (DataType == ctInteger && Level == 1) return errStructure;
  if (DataType >= ctDateTime && Level < 3) return errStructure;
  if (DataType == ctLink && GetLinkFieldCount() >= MaxLinkColumns) return errTooManyLinks;
  if (DataType == ctAutoInc && Spec.empty()) return errStructure;
  // A record beyond the limit could be written but never opened again.
  const int64_t bytes = ValueBytes(DataType, Size, Level);
  const bool nullable = MayBeUndef(static_cast<uint16_t>(DataType)) && (Flags & cfNullable) != 0;
  if (RecordSize + bytes + (nullable ? 1 : 0) > MaxRecordSize) return errStructure;

  ++ColumnCount;
  uint16_t c = ColumnCount;
  Columns.emplace_back();
  TColumnDefinition& d = Columns.back();
  d.X = 1;
  d.Y = static_cast<uint8_t>(c);
  d.DataType = static_cast<uint8_t>(DataType);
  if (DataType == ctLink || DataType == ctRelation) {
    std::string target = Spec;
    if (DataType == ctLink) QlnFile::F_Name(Spec, target);
    d.Name = Name.substr(0, 40) + "(" + target + ")";
  } else {
    d.Name = Name;
  }
  d.Flags = static_cast<uint8_t>(Flags);
  if (!MayBeUndef(static_cast<uint16_t>(DataType))) d.Flags &= static_cast<uint8_t>(~cfNullable);
  uint16_t width = 2;
  switch (DataType) {
    case ctString:
    case ctWideString:
      width = static_cast<uint16_t>(std::min(Size, 40));
      break;
    case ctFloat:
      width = static_cast<uint16_t>(0xF0 | (Size & 15));
      break;
    case ctEnum:
      width = MakeSelekt(c, Spec);
      break;
    case ctAutoInc:
      if (Size >= 0) {
        NextAutoNumber = Size;
        width = 10;
        AutoIncColumn = c;
      } else {
        NextAutoNumber = 1;
        width = 0;
        AutoIncColumn = 0;
      }
      break;
    case ctLink:
      width = 1;
      break;
    case ctRelation:
      width = 0;
      break;
    default:
      break;
  }
  d.Width = width;
  d.Size = static_cast<uint16_t>(HasNullByte(d) ? bytes : bytes - 1);
  if (d.Width == 0 && DataType != ctRelation) return errSizeZero;
  if (DataType == ctMemo) HasMemo = true;
  if (DataType == ctBlob || DataType == ctWideMemo) HasBlob = true;
  if (DataType == ctAutoInc) HasAutoInc = true;
  RecordSize = static_cast<uint16_t>(RecordSize + d.Size + 1);
  if ((d.Flags & cfCalculated) != 0) CalcList.push_back({c, Spec.substr(0, 255), {}});
  if ((d.Flags & cfRange) != 0) {
    size_t semi = Spec.find(';');
    TRangeNode node{c, 0, 0};
    if (semi == std::string::npos || !rtl::TryStrToFloat(std::string_view(Spec).substr(0, semi), node.Min) ||
        !rtl::TryStrToFloat(std::string_view(Spec).substr(semi + 1), node.Max))
      return errRange;
    RangeList.push_back(node);
  }
  return 0;
}

uint8_t TQlnDataFile::MakeSelekt(uint16_t c, const std::string& Spec) {
  TEnumNode node;
  node.Column = c;
  int32_t pos = 1;
  const int32_t length = static_cast<int32_t>(Spec.size());
  auto skipBlanks = [&] {
    while (pos <= length && (Spec[pos - 1] == ' ' || Spec[pos - 1] == '\t')) ++pos;
  };
  skipBlanks();
  while (pos <= length && node.Values.size() < MaxEnumValues) {
    skipBlanks();
    std::string word;
    int32_t before = pos;
    QlnParse::NextWord(Spec, '^', pos, word);
    // A quoted word leaves the position on its closing quote.
    if (pos <= length && (Spec[pos - 1] == '\'' || Spec[pos - 1] == '"') && before <= length &&
        pos > before)
      ++pos;
    if (pos == before && pos <= length && Spec[pos - 1] != ',') ++pos;  // a character no word takes
    word.resize(std::min<size_t>(word.size(), 20));
    node.Values.emplace_back(word.empty() ? std::string(" ") : word);
    skipBlanks();
    if (pos <= length && Spec[pos - 1] == ',') ++pos;
  }
  if (node.Values.empty()) return 0;
  uint8_t count = static_cast<uint8_t>(node.Values.size());
  EnumList.push_back(std::move(node));
  return static_cast<uint8_t>(0xF0 | count);
}

std::string TQlnDataFile::MakeEnumString(std::string_view Value) {
  std::string s;
  for (char ch : Value) {
    if (ch == '^') continue;
    s += ch == ' ' ? '_' : ch;
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

const TEnumNode* TQlnDataFile::GetSelectionList(uint16_t c) const {
  for (const TEnumNode& node : EnumList)
    if (node.Column == c) return &node;
  return nullptr;
}

std::string TQlnDataFile::CalcEnumSpec(uint16_t c) const {
  std::string spec;
  const TEnumNode* node = GetSelectionList(c);
  if (node == nullptr) return spec;
  for (size_t i = 0; i < node->Values.size(); ++i) {
    if (i > 0) spec += ',';
    spec += MakeEnumString(node->Values[i].View());
  }
  return spec;
}

uint16_t TQlnDataFile::SelektLength(uint16_t c) const {
  uint16_t total = 0;
  if (const TEnumNode* node = GetSelectionList(c))
    for (const QlnString::Str20& v : node->Values)
      total = static_cast<uint16_t>(total + MakeEnumString(v.View()).size() + 1);
  return total;
}

std::string TQlnDataFile::SelektNrToString(uint16_t c, uint16_t k) const {
  const TEnumNode* node = GetSelectionList(c);
  if (node == nullptr || k == 0 || k > node->Values.size()) return std::string();
  return MakeEnumString(node->Values[k - 1].View());
}

uint16_t TQlnDataFile::StringToSelektNr(uint16_t c, std::string_view S) const {
  const TEnumNode* node = GetSelectionList(c);
  if (node == nullptr || S.empty()) return 0;
  for (size_t i = 0; i < node->Values.size(); ++i)
    if (MakeEnumString(node->Values[i].View()) == S) return static_cast<uint16_t>(i + 1);
  return 0;
}

uint16_t TQlnDataFile::GetLinkFieldCount() const {
  return static_cast<uint16_t>(
      std::count_if(Columns.begin(), Columns.end(), [](const TColumnDefinition& d) {
        return d.DataType == ctLink;
      }));
}

bool TQlnDataFile::AreMemosLong() const {
  for (const TColumnDefinition& d : Columns)
    if (d.DataType == ctMemo) return d.Size == 3;
  return false;
}

bool TQlnDataFile::EmptyRec(const uint8_t* Rec) const {
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d) || d.DataType == ctAutoInc || d.DataType == ctRelation) continue;
    std::vector<uint8_t> temp(static_cast<size_t>(std::max(ValueLength(d), 8)), 0);
    bool isNull;
    CopyFieldTemp(d, Level, Rec + Offset(c), temp.data(), isNull);
    int length = d.DataType == ctFloat ? 8 : ValueLength(d);
    for (int k = 0; k < length; ++k)
      if (temp[static_cast<size_t>(k)] != 0) return false;
  }
  return true;
}

bool TQlnDataFile::CompareRec(const uint8_t* A, const uint8_t* B, uint16_t Length) {
  return Length == 0 || std::memcmp(A, B, Length) == 0;
}

void TQlnDataFile::GetRange(uint16_t Column, double& Min, double& Max) const {
  Min = Max = 0;
  for (const TRangeNode& node : RangeList)
    if (node.Column == Column) {
      Min = node.Min;
      Max = node.Max;
      return;
    }
}

std::string TQlnDataFile::CalcExpressionSpec(uint16_t Column) const {
  for (const TCalcNode& node : CalcList)
    if (node.Column == Column) return node.Text.substr(0, 255);
  return std::string();
}

void TQlnDataFile::DeleteIndexName(uint8_t k) {
  if (k >= 1 && k <= IndexNames.size()) IndexNames.erase(IndexNames.begin() + (k - 1));
}

// ---------------------------------------------------------------------------
// Header maintenance

int16_t TQlnDataFile::DoGetFileSize() {
  if (cache_ && cache_->CountPending) {
    // Still inside the access: later counts may be kept back again.
    const bool written = cache_->CountWritten;
    const int16_t r = PutPendingFileSize();
    cache_->CountWritten = written;
    if (r != 0) return r;
  }
  uint8_t b[4];
  int16_t r = Stream->ReadNBytes(GetFilePosRecordCount(), 4, b, 0);
  if (r == 0) RecCount = static_cast<int32_t>(Get32(b));
  return r;
}

int16_t TQlnDataFile::DoPutFileSize() {
  if (const int16_t r = FlushRecords(); r != 0) return r;
  if (cache_) cache_->CountPending = false;
  uint8_t b[4];
  Put32(b, static_cast<uint32_t>(RecCount));
  return Stream->WriteNBytes(GetFilePosRecordCount(), 4, b, 0);
}

int16_t TQlnDataFile::PutFileSize(bool Defer) {
  if (!cache_) return DoPutFileSize();
  if (Defer && cache_->CountWritten) {
    cache_->CountPending = true;
    cache_->PendingCount = RecCount;
    return 0;
  }
  cache_->CountWritten = Defer;
  return DoPutFileSize();
}

int16_t TQlnDataFile::PutPendingFileSize() {
  if (!cache_) return 0;
  cache_->CountWritten = false;
  if (!cache_->CountPending) return 0;
  if (const int16_t r = FlushRecords(); r != 0) return r;
  cache_->CountPending = false;
  uint8_t b[4];
  Put32(b, static_cast<uint32_t>(cache_->PendingCount));
  return Stream->WriteNBytes(GetFilePosRecordCount(), 4, b, 0);
}

int16_t TQlnDataFile::DoGetRecordId(int32_t& Value) {
  const bool hold = cache_ && cache_->GatherDepth > 0;
  if (hold && cache_->CounterHeld) {
    Value = cache_->Counter;
    return 0;
  }
  uint8_t b[4];
  int16_t r = Stream->ReadNBytes(HeaderSize - 4, 4, b, 0);
  if (r != 0) return r;
  Value = static_cast<int32_t>(Get32(b));
  if (hold) {
    cache_->CounterHeld = true;
    cache_->Counter = Value;
  }
  return 0;
}

int16_t TQlnDataFile::DoPutRecordId(int32_t Value) {
  if (cache_ && cache_->GatherDepth > 0) {
    cache_->CounterHeld = true;
    cache_->CounterChanged = true;
    cache_->Counter = Value;
    return 0;
  }
  return WriteRecordId(Value);
}

int16_t TQlnDataFile::WriteRecordId(int32_t Value) {
  uint8_t b[4];
  Put32(b, static_cast<uint32_t>(Value));
  return Stream->WriteNBytes(HeaderSize - 4, 4, b, 0);
}

int16_t TQlnDataFile::PutHeldRecordId() {
  if (!cache_ || !cache_->CounterChanged) return 0;
  const int16_t r = WriteRecordId(cache_->Counter);
  if (r == 0) cache_->CounterChanged = false;
  return r;
}

int16_t TQlnDataFile::SetAutoNum() {
  int16_t r = DoGetRecordId(NextAutoNumber);
  if (r != 0) return r;
  int32_t id;
  if (GetRecordId(RecBuffer.data(), id) == 4 && id >= NextAutoNumber) NextAutoNumber = id;
  SetRecordId(RecBuffer.data(), NextAutoNumber);
  ++NextAutoNumber;
  return DoPutRecordId(NextAutoNumber);
}

int16_t TQlnDataFile::CheckAutoNum() {
  // The header holds the counter of every session: it only ever moves on,
  // past the number of the record being written.
  if (int16_t r = DoGetRecordId(NextAutoNumber); r != 0) return r;
  int32_t id;
  if (GetRecordId(RecBuffer.data(), id) != 4 || id < NextAutoNumber) return 0;
  NextAutoNumber = id + 1;
  return DoPutRecordId(NextAutoNumber);
}

int16_t TQlnDataFile::DecAutoNum() {
  int32_t stored;
  int16_t r = DoGetRecordId(stored);
  if (r != 0) return r;
  if (stored == NextAutoNumber) {
    --NextAutoNumber;
    return DoPutRecordId(NextAutoNumber);
  }
  return 0;
}

int16_t TQlnDataFile::Truncate() {
  int64_t end = HeaderSize + (RecCount > 0 ? static_cast<int64_t>(RecordSize) * RecCount : 0);
  if (end > std::numeric_limits<int32_t>::max()) return -QlnStream::secWrite;
  if (const int16_t r = FlushRecords(); r != 0) return r;
  if (cache_ && cache_->Count > std::max(cache_->First, RecCount)) cache_->Restart();
  return Stream->Cut(static_cast<int32_t>(end));
}

bool TQlnDataFile::RecOkay() {
  if (RecCount <= 0) return true;
  if (ReadRec(1) != 0) return false;
  CurRecNo = 1;
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d)) continue;
    const uint8_t* field = RecBuffer.data() + Offset(c);
    switch (d.DataType) {
      case ctString:
        if (field[0] > d.Size) return false;
        break;
      case ctEnum:
        if (field[0] > MaxEnumValues) return false;
        break;
      case ctLink:
        if (Load<int32_t>(field) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Records

void TQlnDataFile::NewDat() {
  RecBuffer.resize(RecordSize);
  std::fill(RecBuffer.begin(), RecBuffer.end(), 0);
}

void TQlnDataFile::OldDat() { RecBuffer = std::vector<uint8_t>(); }

void TQlnDataFile::InitCache() { cache_ = std::make_shared<TRecordCache>(RecordSize); }

void TQlnDataFile::ExitCache() { cache_.reset(); }

int32_t TQlnDataFile::CacheCount() const { return cache_ ? cache_->Count : 0; }

uint64_t TQlnDataFile::RecordStamp() const { return cache_ ? cache_->Stamp : 0; }

bool TQlnDataFile::InCache(int32_t RecNo, uint8_t* Buffer) {
  if (!cache_ || RecNo <= 0) return false;
  if (const uint8_t* windowed = cache_->InWindow(RecNo)) {
    std::memcpy(Buffer, windowed, RecordSize);
    return true;
  }
  const uint8_t* cached = cache_->Find(RecNo);
  if (cached == nullptr) return false;
  std::memcpy(Buffer, cached, RecordSize);
  return true;
}

void TQlnDataFile::ToCache(int32_t RecNo, const uint8_t* Buffer) {
  if (!cache_ || RecNo <= 0) return;
  if (uint8_t* windowed = cache_->InWindow(RecNo)) std::memcpy(windowed, Buffer, RecordSize);
  cache_->Put(RecNo, Buffer);
}

void TQlnDataFile::ClrCache() {
  if (cache_) cache_->Clear();
}

int16_t TQlnDataFile::ReadRecords(int32_t First, int32_t Count, uint8_t* Buffer) {
  rtl::Assert(Stream != nullptr && Count >= 1, Unit);
  const int64_t bytes = int64_t{Count} * RecordSize;
  const int64_t pos = HeaderSize + (int64_t{First} - 1) * RecordSize;
  if (First <= 0 || bytes > 65535 || pos + bytes > std::numeric_limits<int32_t>::max()) return -QlnStream::secRead;
  int16_t r = Stream->ReadNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(bytes), Buffer, 0);
  if (r != 0) return r;
  auto place = [&](int32_t i, const uint8_t* kept) {
    uint8_t* record = Buffer + static_cast<size_t>(i) * RecordSize;
    if (kept != nullptr) std::memcpy(record, kept, RecordSize);
    else if (Key != 0) Crypt::Decrypt(record, RecordSize, static_cast<int32_t>(Key));
  };
  if (cache_) {
    cache_->EachGathered(First, Count, place);
  } else {
    for (int32_t i = 0; i < Count; ++i) place(i, nullptr);
  }
  return 0;
}

bool TQlnDataFile::ReadAhead(int32_t RecNo) {
  TRecordCache& c = *cache_;
  const int direction = c.Direction(RecNo);
  const bool forward = direction > 0;
  if (RecordSize == 0 || RecNo > RecCount || direction == 0) return false;
  // A new run starts with about 1 KB of records; a run that goes on past
  // the window doubles it, up to a block, so that a short run (a deletion
  // reading the record before its own) costs little more than one read.
  // A run goes on also when it found records past the window in the cache
  // (less than a window's length of them).
  const int32_t past = forward ? RecNo - (c.WindowFirst + c.WindowCount) : c.WindowFirst - 1 - RecNo;
  const bool goesOn = c.WindowCount > 0 && past >= 0 && past < c.WindowCount;
  const int32_t size = std::min(RecordsPerBlock(), goesOn ? 2 * c.WindowCount : std::max(2, 1024 / RecordSize));
  const int32_t first = forward ? RecNo : std::max<int32_t>(1, RecNo - size + 1);
  const int32_t count = forward ? std::min(size, RecCount - RecNo + 1) : RecNo - first + 1;
  if (count < 2) return false;
  c.Window.resize(static_cast<size_t>(count) * RecordSize);
  c.WindowCount = 0;
  if (ReadRecords(first, count, c.Window.data()) != 0) return false;
  c.WindowFirst = first;
  c.WindowCount = count;
  return true;
}

int16_t TQlnDataFile::ReadDirect(uint8_t* Buffer, int32_t RecNo) {
  rtl::Assert(Stream != nullptr, Unit);
  if (InCache(RecNo, Buffer)) {
    cache_->Remember(RecNo);
    return 0;
  }
  int64_t pos = HeaderSize + (static_cast<int64_t>(RecNo) - 1) * RecordSize;
  if (RecNo <= 0 || pos + RecordSize > std::numeric_limits<int32_t>::max()) return -QlnStream::secRead;
  if (const uint8_t* kept = cache_ ? cache_->GatheredRecord(RecNo) : nullptr) {
    std::memcpy(Buffer, kept, RecordSize);
    ToCache(RecNo, Buffer);
    cache_->Remember(RecNo);
    return 0;
  }
  // A window that cannot be read leaves the record to a read of its own.
  if (cache_ && ReadAhead(RecNo) && InCache(RecNo, Buffer)) {
    cache_->Remember(RecNo);
    return 0;
  }
  int16_t r = Stream->ReadNBytes(static_cast<int32_t>(pos), RecordSize, Buffer, static_cast<int32_t>(Key));
  if (r == 0 && cache_) {
    cache_->Missed(RecCount);
    ToCache(RecNo, Buffer);
    cache_->Remember(RecNo);
  }
  return r;
}

int16_t TQlnDataFile::ReadFromEnd(uint8_t* Buffer, int32_t RecNo) {
  if (!cache_ || RecordSize == 0 || RecNo <= 1 || InCache(RecNo, Buffer)) return ReadDirect(Buffer, RecNo);
  // About 4 KB of records, leaving most of the cache to other records.
  const int32_t count = std::min({RecNo, RecordsPerBlock(), std::max(2, 4096 / RecordSize), cache_->Count / 2});
  if (count < 2) return ReadDirect(Buffer, RecNo);
  const int32_t first = RecNo - count + 1;
  std::vector<uint8_t> block(static_cast<size_t>(count) * RecordSize);
  if (ReadRecords(first, count, block.data()) != 0) return ReadDirect(Buffer, RecNo);
  for (int32_t i = 0; i < count; ++i) ToCache(first + i, block.data() + static_cast<size_t>(i) * RecordSize);
  std::memcpy(Buffer, block.data() + static_cast<size_t>(count - 1) * RecordSize, RecordSize);
  cache_->Remember(RecNo);
  return 0;
}

int16_t TQlnDataFile::WriteDirect(const uint8_t* Buffer, int32_t RecNo) {
  rtl::Assert(Stream != nullptr, Unit);
  int64_t pos = HeaderSize + (static_cast<int64_t>(RecNo) - 1) * RecordSize;
  if (RecNo <= 0 || pos + RecordSize > std::numeric_limits<int32_t>::max()) return -QlnStream::secWrite;
  // A write that fails may still have changed the record.
  if (cache_) cache_->Stamp = NextRecordStamp();
  if (cache_ && cache_->GatherDepth > 0) {
    cache_->Gather(RecNo, Buffer);
    ToCache(RecNo, Buffer);
    return cache_->Gathered.size() > GatherLimit ? FlushRecords() : int16_t{0};
  }
  int16_t r = Stream->WriteNBytes(static_cast<int32_t>(pos), RecordSize, Buffer, static_cast<int32_t>(Key));
  if (r == 0) ToCache(RecNo, Buffer);
  return r;
}

void TQlnDataFile::StartGathering(std::function<int16_t()> BeforeFlush) {
  if (!cache_) return;
  if (cache_->GatherDepth++ == 0) cache_->BeforeFlush = std::move(BeforeFlush);
}

int16_t TQlnDataFile::StopGathering() {
  if (!cache_ || cache_->GatherDepth == 0) return 0;
  int16_t r = FlushRecords();
  if (--cache_->GatherDepth > 0) return r;
  cache_->BeforeFlush = nullptr;
  // The counter only moves on: what the access took goes out even when
  // its records could not, and the next access reads it anew.
  if (const int16_t counted = PutHeldRecordId(); r == 0) r = counted;
  cache_->CounterHeld = cache_->CounterChanged = false;
  if (r != 0) {
    DropGatheredRecords();
    ClrCache();
  }
  return r;
}

int16_t TQlnDataFile::FlushRecords() {
  if (!cache_ || cache_->GatheredNo.empty()) return 0;
  TRecordCache& c = *cache_;
  // A record that reaches the file never has a number the header's
  // counter has not passed, also when the process dies before the access
  // ends.
  if (const int16_t r = PutHeldRecordId(); r != 0) return r;
  if (c.BeforeFlush)
    if (const int16_t r = c.BeforeFlush(); r != 0) return r;
  // The places of the kept records in record order: kept in ascending
  // order, that is the order they were kept in.
  const bool ascending = c.GatheredAscending();
  std::vector<uint32_t> places;
  if (!ascending) {
    places.resize(c.GatheredNo.size());
    for (uint32_t k = 0; k < places.size(); ++k) places[k] = k;
    std::sort(places.begin(), places.end(), [&c](uint32_t a, uint32_t b) { return c.GatheredNo[a] < c.GatheredNo[b]; });
  }
  const auto placeAt = [&](size_t k) { return ascending ? k : size_t{places[k]}; };
  const auto numberAt = [&](size_t k) { return c.GatheredNo[placeAt(k)]; };
  const size_t kept = c.GatheredNo.size();
  // Runs of records, each record scrambled on its own (as ReadRecords
  // reads them), in transfers of whole records. Records at most MaxGap
  // bytes apart share a transfer: the records between them are read first,
  // in one transfer, and written back as the file holds them (so a kill
  // inside the transfer leaves them as they were); where that read fails,
  // only contiguous records share one.
  constexpr int32_t MaxGap = 4096;
  const auto perTransfer = static_cast<int32_t>(std::max<size_t>(1, 65535 / std::max<size_t>(RecordSize, 1)));
  const int32_t maxGap = std::max<int32_t>(1, MaxGap / std::max<int32_t>(RecordSize, 1));
  std::vector<uint8_t> run;
  for (size_t i = 0; i < kept;) {
    const int32_t first = numberAt(i);
    const int64_t pos = HeaderSize + (int64_t{first} - 1) * RecordSize;
    auto runEnd = [&](int32_t gap) {
      size_t end = i + 1;
      while (end < kept && numberAt(end) - first < perTransfer && numberAt(end) - numberAt(end - 1) <= gap) ++end;
      return end;
    };
    size_t end = runEnd(maxGap);
    auto span = [&] { return static_cast<size_t>(numberAt(end - 1) - first + 1) * RecordSize; };
    run.resize(span());
    if (end - i < run.size() / RecordSize &&
        (pos + static_cast<int64_t>(run.size()) > std::numeric_limits<int32_t>::max() ||
         Stream->ReadNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(run.size()), run.data(), 0) != 0)) {
      end = runEnd(1);
      run.resize(span());
    }
    for (; i < end; ++i) {
      uint8_t* record = run.data() + static_cast<size_t>(numberAt(i) - first) * RecordSize;
      std::memcpy(record, c.Gathered.data() + placeAt(i) * RecordSize, RecordSize);
      if (Key != 0) Crypt::Encrypt(record, RecordSize, static_cast<int32_t>(Key));
    }
    if (pos + static_cast<int64_t>(run.size()) > std::numeric_limits<int32_t>::max()) return -QlnStream::secWrite;
    if (const int16_t r = Stream->WriteNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(run.size()), run.data(), 0);
        r != 0)
      return r;
  }
  c.DropGathered();
  return 0;
}

void TQlnDataFile::DropGatheredRecords() {
  if (!cache_) return;
  cache_->DropGathered();
  // A count kept back covered them.
  cache_->CountPending = false;
}

bool TQlnDataFile::InRec(std::string_view Pattern) const {
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d) || d.DataType != ctString) continue;
    uint8_t temp[FieldTempSize];
    bool isNull;
    CopyFieldTemp(d, Level, RecBuffer.data() + Offset(c), temp, isNull);
    if (QlnString::Match(std::string_view(reinterpret_cast<const char*>(temp + 1), temp[0]), Pattern)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Names and maps

namespace {
size_t NameKey(std::string_view name) {
  unsigned sum = 0;
  for (char ch : name) sum += static_cast<uint8_t>(ch);
  return sum & 127;
}
}  // namespace

void TQlnDataFile::InitHashTable() {
  for (auto& bucket : nameHash_) bucket.clear();
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d) && d.DataType != ctRelation) continue;
    std::string name = d.Name.Str();
    std::replace(name.begin(), name.end(), ' ', '_');
    std::string label = QlnString::LabString(name);
    std::memcpy(d.Name.Chars, label.data(), std::min(label.size(), d.Name.Length()));
    nameHash_[NameKey(label)].push_back(c);
  }
}

void TQlnDataFile::ExitHashTable() {
  for (auto& bucket : nameHash_) bucket.clear();
}

uint16_t TQlnDataFile::L_Nr(std::string_view Name, bool Hide) {
  Name = Name.substr(0, 40);
  for (uint16_t& c : nameHash_[NameKey(Name)]) {
    if (c == 0 || QlnString::LabString(Columns[c - 1].Name.View()) != Name) continue;
    uint16_t found = c;
    if (Hide) c = 0;
    return found;
  }
  return 0;
}

std::string TQlnDataFile::LabelString(uint16_t Column, bool Raw) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  if (Raw && d.DataType == ctLink) return d.Name.Str();
  return QlnString::LabString(d.Name.View());
}

void TQlnDataFile::InitFieldIdxList() {
  rtl::Assert(fieldIdxList_.empty(), Unit);
  fieldIdxList_.assign(std::max<size_t>(ColumnCount, 1), 0);
  size_t k = 0;
  for (uint16_t c = 1; c <= ColumnCount; ++c)
    if (ShowLabel(Columns[c - 1])) fieldIdxList_[k++] = c;
}

void TQlnDataFile::ExitFieldIdxList() { fieldIdxList_.clear(); }

void TQlnDataFile::InitBufferMap() {
  rtl::Assert(!mapsReady_, Unit);
  bufferMap_.assign(std::max<size_t>(ColumnCount, 1), -1);
  columnOffsets_.assign(ColumnCount, 0);
  int p = 0;
  size_t k = 0;
  for (size_t c = 0; c < Columns.size(); ++c) {
    const TColumnDefinition& d = Columns[c];
    columnOffsets_[c] = p;
    if (ShowLabel(d)) bufferMap_[k++] = static_cast<int16_t>(p);
    if (Stored(d)) p += d.Size + 1;
  }
  mapsReady_ = true;
}

void TQlnDataFile::ExitBufferMap() {
  bufferMap_.clear();
  columnOffsets_.clear();
  mapsReady_ = false;
}

uint16_t TQlnDataFile::GetFieldIndex(uint16_t Field) const {
  rtl::Assert(Field >= 1 && Field <= ColumnCount && Field <= fieldIdxList_.size(), Unit);
  return fieldIdxList_[Field - 1];
}

int16_t TQlnDataFile::GetFieldPos(uint16_t Field) const {
  rtl::Assert(Field >= 1 && Field <= ColumnCount && Field <= bufferMap_.size() && bufferMap_[Field - 1] >= 0,
              Unit);
  return bufferMap_[Field - 1];
}

uint16_t TQlnDataFile::VRecNr(uint16_t Column) const {
  uint16_t field = 0;
  for (uint16_t c = 1; c <= Column && c <= ColumnCount; ++c)
    if (ShowLabel(Columns[c - 1])) ++field;
  return field;
}

uint8_t TQlnDataFile::GetDataType(uint16_t Field) const { return Columns[GetFieldIndex(Field) - 1].DataType; }

// ---------------------------------------------------------------------------
// Typed field access

int TQlnDataFile::Offset(uint16_t c) const {
  return c <= columnOffsets_.size() ? columnOffsets_[c - 1] : ColumnOffset(Columns.data(), c);
}

int TQlnDataFile::FieldSlot(uint16_t Field, std::initializer_list<uint8_t> Types, uint16_t& c) const {
  int offset = GetFieldPos(Field);
  c = GetFieldIndex(Field);
  rtl::Assert(c >= 1 && std::find(Types.begin(), Types.end(), Columns[c - 1].DataType) != Types.end() &&
                  Stored(Columns[c - 1]),
              Unit);
  return offset;
}

template <typename T>
int16_t TQlnDataFile::GetTyped(const uint8_t* Rec, uint16_t Field, std::initializer_list<uint8_t> Types,
                               T& Value) const {
  uint16_t c;
  int o = FieldSlot(Field, Types, c);
  const TColumnDefinition& d = Columns[c - 1];
  if (HasNullByte(d) && Rec[o + ValueLength(d)] == 0) return 0;  // null: Value unchanged
  Value = Load<T>(Rec + o);
  return sizeof(T);
}

template <typename T>
int16_t TQlnDataFile::SetTyped(uint8_t* Rec, uint16_t Field, std::initializer_list<uint8_t> Types, bool IsNull,
                               T Value) const {
  uint16_t c;
  int o = FieldSlot(Field, Types, c);
  const TColumnDefinition& d = Columns[c - 1];
  Store(Rec + o, Value);
  if (HasNullByte(d)) Rec[o + ValueLength(d)] = IsNull ? 0 : 1;
  return 0;
}

int16_t TQlnDataFile::GetSmallInt(const uint8_t* Rec, uint16_t Field, int16_t& Value) const {
  return GetTyped(Rec, Field, {ctSmallInt}, Value);
}

int16_t TQlnDataFile::GetTime(const uint8_t* Rec, uint16_t Field, int16_t& Value) const {
  return GetTyped(Rec, Field, {ctTime}, Value);
}

int16_t TQlnDataFile::GetDate(const uint8_t* Rec, uint16_t Field, int32_t& Value) const {
  int16_t r = GetTyped(Rec, Field, {ctDate}, Value);
  if (r == 0) Value = 0;
  return r;
}

int16_t TQlnDataFile::GetInteger(const uint8_t* Rec, uint16_t Field, int32_t& Value) const {
  return GetTyped(Rec, Field, {ctInteger}, Value);
}

int16_t TQlnDataFile::GetInt64(const uint8_t* Rec, uint16_t Field, int64_t& Value) const {
  return GetTyped(Rec, Field, {ctInt64}, Value);
}

int16_t TQlnDataFile::GetDouble(const uint8_t* Rec, uint16_t Field, double& Value) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctFloat}, c);
  const TColumnDefinition& d = Columns[c - 1];
  if (HasNullByte(d) && Rec[o + ValueLength(d)] == 0) {
    Value = 0;
    return 0;
  }
  Value = Level == 1 ? RealToDouble(Rec + o) : Load<double>(Rec + o);
  return 8;
}

int16_t TQlnDataFile::GetShortString(const uint8_t* Rec, uint16_t Field, std::string& S, int MaxLen) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctString}, c);
  uint8_t temp[FieldTempSize];
  bool isNull;
  CopyFieldTemp(Columns[c - 1], Level, Rec + o, temp, isNull);
  size_t n = std::min<size_t>(temp[0], static_cast<size_t>(std::clamp(MaxLen, 0, 255)));
  S.assign(reinterpret_cast<const char*>(temp + 1), n);
  return static_cast<int16_t>(n);
}

int16_t TQlnDataFile::GetWideString(const uint8_t* Rec, uint16_t Field, std::u16string& WS) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctWideString}, c);
  WS = WideFromField(Rec + o, ValueLength(Columns[c - 1]));
  return static_cast<int16_t>(WS.size());
}

int16_t TQlnDataFile::GetLinkValue(const uint8_t* Rec, uint16_t Field, int32_t& Value) const {
  return GetTyped(Rec, Field, {ctLink}, Value);
}

int16_t TQlnDataFile::GetBlockIdx(const uint8_t* Rec, uint16_t Field, int32_t& Value) const {
  return GetTyped(Rec, Field, {ctMemo, ctBlob, ctWideMemo}, Value);
}

int16_t TQlnDataFile::SetSmallInt(uint8_t* Rec, uint16_t Field, bool IsNull, int16_t Value) const {
  return SetTyped(Rec, Field, {ctSmallInt}, IsNull, Value);
}

int16_t TQlnDataFile::SetTime(uint8_t* Rec, uint16_t Field, bool IsNull, int16_t Value) const {
  return SetTyped(Rec, Field, {ctTime}, IsNull, Value);
}

int16_t TQlnDataFile::SetDate(uint8_t* Rec, uint16_t Field, bool IsNull, int32_t Value) const {
  return SetTyped(Rec, Field, {ctDate}, IsNull, Value);
}

int16_t TQlnDataFile::SetInteger(uint8_t* Rec, uint16_t Field, bool IsNull, int32_t Value) const {
  return SetTyped(Rec, Field, {ctInteger}, IsNull, Value);
}

int16_t TQlnDataFile::SetInt64(uint8_t* Rec, uint16_t Field, bool IsNull, int64_t Value) const {
  return SetTyped(Rec, Field, {ctInt64}, IsNull, Value);
}

int16_t TQlnDataFile::SetDouble(uint8_t* Rec, uint16_t Field, bool IsNull, double Value) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctFloat}, c);
  CopyTempField(Columns[c - 1], Level, Rec + o, &Value, IsNull);
  return 0;
}

int16_t TQlnDataFile::SetShortString(uint8_t* Rec, uint16_t Field, std::string_view S) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctString}, c);
  uint8_t temp[FieldTempSize];
  PutShort(temp, S, 255);
  CopyTempField(Columns[c - 1], Level, Rec + o, temp, false);
  return 0;
}

int16_t TQlnDataFile::SetWideString(uint8_t* Rec, uint16_t Field, std::u16string_view WS) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctWideString}, c);
  WideToField(Rec + o, ValueLength(Columns[c - 1]), WS);
  return 0;
}

int16_t TQlnDataFile::SetLinkValue(uint8_t* Rec, uint16_t Field, int32_t Value) const {
  return SetTyped(Rec, Field, {ctLink}, false, Value);
}

int16_t TQlnDataFile::SetBlockIdx(uint8_t* Rec, uint16_t Field, int32_t Value) const {
  return SetTyped(Rec, Field, {ctMemo, ctBlob, ctWideMemo}, false, Value);
}

int8_t TQlnDataFile::GetRecordId(const uint8_t* Rec, int32_t& Id) const {
  if (AutoIncColumn == 0) {
    Id = std::numeric_limits<int32_t>::min();
    return -1;
  }
  Id = Load<int32_t>(Rec + Offset(AutoIncColumn));
  return 4;
}

int16_t TQlnDataFile::SetRecordId(uint8_t* Rec, int32_t Id) const {
  if (AutoIncColumn == 0) return -1;
  const TColumnDefinition& d = Columns[AutoIncColumn - 1];
  Store(Rec + Offset(AutoIncColumn), Id);
  if (HasNullByte(d)) Rec[Offset(AutoIncColumn) + ValueLength(d)] = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Text conversion

int16_t TQlnDataFile::GetAsString(const uint8_t* Rec, uint16_t Column, std::string& S, int MaxLen) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  S.clear();
  if (!Stored(d)) return 0;
  const uint8_t* field = Rec + Offset(Column);
  if (d.DataType == ctWideString) {
    S = rtl::WideToAnsi(WideFromField(field, ValueLength(d)));
  } else {
    uint8_t temp[FieldTempSize] = {};
    bool isNull;
    CopyFieldTemp(d, Level, field, temp, isNull);
    if (isNull) return 0;
    switch (d.DataType) {
      case ctChar:
        if (temp[0] != 0) S.assign(1, static_cast<char>(temp[0]));
        break;
      case ctString:
        S.assign(reinterpret_cast<const char*>(temp + 1), temp[0]);
        break;
      case ctFloat: {
        double x = Load<double>(temp);
        int decimals = d.Width & 15;
        if (decimals != 1) {
          S = rtl::FloatToStrFixed(x, decimals);
        } else {
          S = rtl::FloatToStrFixed(x, 9);
          while (!S.empty() && S.back() == '0') S.pop_back();
          if (!S.empty() && S.back() == '.') S += '0';
        }
        break;
      }
      case ctBoolean:
        S = JaNein[temp[0] != 0 ? 1 : 0];
        break;
      case ctDate:
        QlnDate::DatumToString(Load<int32_t>(temp), S);
        break;
      case ctMemo:
      case ctWideMemo:
        S = SMemo[Load<int32_t>(temp) != 0 ? 1 : 0];
        break;
      case ctBlob:
        S = SBlob[Load<int32_t>(temp) != 0 ? 1 : 0];
        break;
      case ctEnum:
        S = SelektNrToString(Column, temp[0]);
        break;
      case ctTime:
        QlnDate::ZeitToString(Load<uint16_t>(temp), S);
        break;
      case ctDateTime:
        QlnDate::QlnTimeStampToString(Load<QlnDate::TQlnTimeStamp>(temp), S);
        break;
      case ctGuid:
        S = rtl::GUIDToString(Load<rtl::TGUID>(temp));
        break;
      default:  // the integer types
        S = rtl::IntToStr(LoadInteger(d, temp));
        break;
    }
  }
  S.resize(std::min(S.size(), static_cast<size_t>(std::clamp(MaxLen, 0, 255))));
  return 0;
}

int16_t TQlnDataFile::GetAsStringW(const uint8_t* Rec, uint16_t Column, std::u16string& WS) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  if (d.DataType == ctWideString && Stored(d)) {
    WS = WideFromField(Rec + Offset(Column), ValueLength(d));
    return 0;
  }
  std::string s;
  int16_t r = GetAsString(Rec, Column, s, 255);
  WS = rtl::AnsiToWide(s);
  return r;
}

int16_t TQlnDataFile::SetAsString(uint8_t* Rec, uint16_t Column, std::string_view S) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  rtl::Assert(d.DataType != ctMemo && d.DataType != ctBlob && d.DataType != ctWideMemo, Unit,
              "Unknown data type in TQlnDataFile.SetAsString");
  if (!Stored(d) || d.DataType == ctRelation) return 0;
  S = S.substr(0, 255);
  uint8_t* field = Rec + Offset(Column);
  const int length = ValueLength(d);
  size_t p = 0;  // the first character after leading blanks
  while (p < S.size() && S[p] == ' ') ++p;
  const bool blank = p >= S.size();
  std::string_view from = S.substr(p);
  uint8_t value[FieldTempSize] = {};
  int16_t result = 0;
  switch (d.DataType) {
    case ctChar:
      value[0] = S.empty() ? 0 : static_cast<uint8_t>(S[0]);
      break;
    case ctString:
      PutShort(value, S, static_cast<size_t>(length - 1));
      break;
    case ctSmallInt:
    case ctFloat:
    case ctByte:
    case ctAutoInc:
    case ctLink:
    case ctInteger:
    case ctInt64: {
      std::string copy(S);
      std::replace(copy.begin(), copy.end(), ',', '.');
      while (copy.size() > p + 1 && static_cast<uint8_t>(copy.back()) >= 58) copy.pop_back();
      std::string_view number = std::string_view(copy).substr(std::min(p, copy.size()));
      double x = 0;
      int error = rtl::ValFloat(number, x);
      if (error != 0) {
        result = static_cast<int16_t>(-error);
        x = 0;
      }
      if (d.DataType == ctFloat) {
        Store(value, x);
      } else if (d.DataType == ctInt64) {
        // The whole 64-bit range: an integer text is taken exactly.
        int64_t whole;
        Store(value, error == 0 && rtl::TryStrToInt(number, whole) ? whole : ClampToInt64(x));
      } else {
        StoreInteger(value, length, QlnMath::RROUND(x));
      }
      break;
    }
    case ctBoolean:
      if (S.empty()) {
        result = -1;
      } else {
        char first = QlnString::Caps(S[0]);
        value[0] = first == 'N' || first == 'F' ? 0 : 1;
      }
      break;
    case ctDate: {
      int32_t date = 0;
      if (QlnDate::StringToDatum(from.substr(0, 10), date) != 0) {
        result = errTypeMismatch;
        date = 0;
      }
      Store(value, date);
      break;
    }
    case ctEnum:
      // A single character up to 15 is the value number itself; any other
      // text is a value's display form (0 when none has it).
      if (S.size() == 1 && static_cast<uint8_t>(S[0]) <= MaxEnumValues)
        value[0] = static_cast<uint8_t>(S[0]);
      else
        value[0] = static_cast<uint8_t>(StringToSelektNr(Column, S));
      break;
    case ctTime: {
      int16_t minutes = 0;
      if (QlnDate::StringToZeit(from.substr(0, 5), minutes) != 0) {
        result = -1;
        minutes = 0;
      }
      Store(value, minutes);
      break;
    }
    case ctDateTime: {
      QlnDate::TQlnTimeStamp ts{0, 0};
      if (QlnDate::StringToQlnTimeStamp(from.substr(0, 23), ts) != 0) {
        result = errTypeMismatch;
        ts = {0, 0};
      }
      Store(value, ts);
      break;
    }
    case ctWideString:
      WideToField(field, length, rtl::AnsiToWide(S));
      return 0;
    case ctGuid: {
      rtl::TGUID guid;
      if (!S.empty() && !rtl::TryStringToGUID(S, guid)) result = errTypeMismatch;
      if (!S.empty() && result == 0) Store(value, guid);
      break;
    }
    default:
      break;
  }
  bool isNull = false;
  if (HasNullByte(d)) {
    if (blank) {
      isNull = true;
      result = 0;
    } else if (result != 0) {
      return result;  // reported, and the field keeps its value
    }
  }
  CopyTempField(d, Level, field, value, isNull);
  return result;
}

int16_t TQlnDataFile::SetAsStringW(uint8_t* Rec, uint16_t Column, std::u16string_view WS) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  if (d.DataType == ctWideString) {
    if (Stored(d))
      WideToField(Rec + Offset(Column), ValueLength(d), WS.substr(0, std::min<size_t>(WS.size(), 127)));
    return 0;
  }
  return SetAsString(Rec, Column, rtl::WideToAnsi(WS.substr(0, std::min<size_t>(WS.size(), 255))));
}

}  // namespace QlnDataFile
