// The table data file: typed and text access to single fields of a record.
#include "tables/QlnDataFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/QlnDate.h"
#include "foundation/QlnMath.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/RtlGuid.h"
#include "tables/QlnDataFileInternal.h"

namespace QlnDataFile {

using namespace Internal;

namespace {

// Whether x, rounded, is a value of the integer column type: small
// integer -32768..32767, byte 0..255, the 32-bit types -2147483647 ..
// 2147483647 (QlnMath::RROUND's range: -2147483648 is never stored).
bool FitsInteger(uint8_t type, double x) {
  double lo = -2147483647.0, hi = 2147483647.0;
  if (type == ctSmallInt) {
    lo = -32768.0;
    hi = 32767.0;
  } else if (type == ctByte) {
    lo = 0.0;
    hi = 255.0;
  }
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  // It also keeps huge values away from Round, while the margin of 1 lets values just past a limit
  // through to be judged after rounding.
  if (!(x > lo - 1.0 && x < hi + 1.0)) return false;
  const auto rounded = static_cast<double>(rtl::Round(x));
  // For a small integer 32767.4 rounds to 32767 and fits, while 32767.6 rounds to 32768 and does
  // not.
  return rounded >= lo && rounded <= hi;
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed field access

int TQlnDataFile::Offset(uint16_t c) const {
  // c is a column number from 1 up. The table built by InitBufferMap is used when it is there;
  // otherwise the offset is worked out from the definitions, so this works before the maps exist.
  return c <= columnOffsets_.size() ? columnOffsets_[c - 1] : ColumnOffset(Columns.data(), c);
}

int TQlnDataFile::FieldSlot(uint16_t Field, std::initializer_list<uint8_t> Types, uint16_t& c) const {
  // Turns a field number into a byte offset and, through c, a column number. Both the buffer map
  // and the field index list must have been built. A column of a type not listed in Types fails
  // the assertion, so an accessor cannot read a field as the wrong type.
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
  // The null flag is the byte right after the value, and 0 means null. The caller sees null as a
  // result of 0; otherwise the result is the size of the value.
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
  // The value is written even when IsNull is set; only the flag byte makes the field null. In a
  // column without that byte IsNull has no effect and Value simply counts.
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
  // A null date reads as 0, whereas the other callers of GetTyped leave Value as it was.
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
  // Level 1 keeps floats in a different form that has to be converted. The result is 8, the size
  // of the double handed out, at either form.
  Value = Level == 1 ? RealToDouble(Rec + o) : Load<double>(Rec + o);
  return 8;
}

int16_t TQlnDataFile::GetShortString(const uint8_t* Rec, uint16_t Field, std::string& S, int MaxLen) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctString}, c);
  uint8_t temp[FieldTempSize];
  bool isNull;
  CopyFieldTemp(Columns[c - 1], Level, Rec + o, temp, isNull);
  // The first byte of the buffer is the length and the text follows it. MaxLen is held to 0..255,
  // so a negative one gives an empty text.
  size_t n = std::min<size_t>(temp[0], static_cast<size_t>(std::clamp(MaxLen, 0, 255)));
  S.assign(reinterpret_cast<const char*>(temp + 1), n);
  return static_cast<int16_t>(n);
}

int16_t TQlnDataFile::GetWideString(const uint8_t* Rec, uint16_t Field, std::u16string& WS) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctWideString}, c);
  WS = WideFromField(Rec + o, ValueLength(Columns[c - 1]));
  // The result counts UTF-16 units, not bytes.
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
  // Goes through CopyTempField rather than SetTyped because the stored form of a float depends on
  // Level, the counterpart of the choice in GetDouble.
  CopyTempField(Columns[c - 1], Level, Rec + o, &Value, IsNull);
  return 0;
}

int16_t TQlnDataFile::SetShortString(uint8_t* Rec, uint16_t Field, std::string_view S) const {
  uint16_t c;
  int o = FieldSlot(Field, {ctString}, c);
  uint8_t temp[FieldTempSize];
  // The buffer gets the length-prefixed form that CopyTempField expects for a string, which is
  // then given the column's definition to store it by.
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
  // Block numbers are written as not null. A field without a block is recognised by the number 0,
  // which is what GetAsString tests for memos and blobs.
  return SetTyped(Rec, Field, {ctMemo, ctBlob, ctWideMemo}, false, Value);
}

int8_t TQlnDataFile::GetRecordId(const uint8_t* Rec, int32_t& Id) const {
  if (AutoIncColumn == 0) {
    // Without an automatic number column there is no id: the result is -1 and Id gets the lowest
    // 32-bit value. This test also keeps column 0 away from Offset.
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
  // A record that has been given an id must not read as null, so the flag is set along with the
  // number.
  if (HasNullByte(d)) Rec[Offset(AutoIncColumn) + ValueLength(d)] = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Text conversion

int16_t TQlnDataFile::GetAsString(const uint8_t* Rec, uint16_t Column, std::string& S, int MaxLen) const {
  // The text methods take column numbers, whereas the typed accessors above take field numbers.
  // The two differ as soon as a column is hidden.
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
    // A null field gives an empty text and the result 0, so from the result alone it looks like a
    // field with a value.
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
        // The low four bits of Width are the decimals: 130 is 8 * 16 + 2, so two decimals.
        int decimals = d.Width & 15;
        if (decimals != 1) {
          S = rtl::FloatToStrFixed(x, decimals);
        } else {
          // One decimal means as many as needed, up to nine: 2.25 becomes "2.250000000" and then
          // "2.25". A whole number keeps one zero, so 3 goes through "3." to "3.0".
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
        // An enumeration field holds the value's number, and 0 or a number outside the list gives
        // an empty text.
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
  // The text is cut to MaxLen, at most 255 characters, whatever the type; a negative MaxLen leaves
  // it empty.
  S.resize(std::min(S.size(), static_cast<size_t>(std::clamp(MaxLen, 0, 255))));
  return 0;
}

int16_t TQlnDataFile::GetAsStringW(const uint8_t* Rec, uint16_t Column, std::u16string& WS) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  if (d.DataType == ctWideString && Stored(d)) {
    // Wide strings are handed over directly, without the detour through the ANSI code page and
    // without the limit of 255 that the other types get from GetAsString.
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
  // Columns without stored data accept the call and ignore the text, with a result of 0.
  if (!Stored(d) || d.DataType == ctRelation) return 0;
  S = S.substr(0, 255);
  uint8_t* field = Rec + Offset(Column);
  const int length = ValueLength(d);
  // Numbers, dates and times are read from the first non-blank character. Characters, strings,
  // booleans, enumerations and GUIDs use S with its leading blanks.
  size_t p = 0;  // the first character after leading blanks
  while (p < S.size() && S[p] == ' ') ++p;
  const bool blank = p >= S.size();
  std::string_view from = S.substr(p);
  // Zeros where the value goes (the field's bytes): the rest is never read.
  uint8_t value[FieldTempSize];
  std::memset(value, 0, std::clamp<size_t>(static_cast<size_t>(std::max(length, 0)), 1, FieldTempSize));
  int16_t result = 0;
  switch (d.DataType) {
    case ctChar:
      value[0] = S.empty() ? 0 : static_cast<uint8_t>(S[0]);
      break;
    case ctString:
      // One byte of the field is the length, so the text itself has room for length - 1
      // characters.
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
      // A decimal comma is accepted as a point. The loop below then drops trailing characters from
      // ':' upwards, letters among them, so "12,5kg" is read as 12.5. It stops at one character,
      // so a text of letters still reaches ValFloat and is reported as an error.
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
        // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 read through x
        // would become 9007199254740992. Text that is a number but not an integer, such as "1.5",
        // takes the way through x.
        Store(value, error == 0 && rtl::TryStrToInt(number, whole) ? whole : ClampToInt64(x));
      } else if (error == 0 && !FitsInteger(d.DataType, x)) {
        // Refused, never cut or held to the range: the field keeps its value.
        return -QlnErr::RangeOverflow;
      } else {
        StoreInteger(value, length, QlnMath::RROUND(x));
      }
      break;
    }
    case ctBoolean:
      if (S.empty()) {
        result = -1;
      } else {
        // Only the first character decides, in either case: "No" and "false" give 0, and any other
        // start gives 1.
        char first = QlnString::Caps(S[0]);
        value[0] = first == 'N' || first == 'F' ? 0 : 1;
      }
      break;
    case ctDate: {
      int32_t date = 0;
      // At most 10 characters are read, so text after the date is left out. A failed conversion
      // stores date 0 in a column without a null flag.
      if (QlnDate::StringToDatum(from.substr(0, 10), date) != 0) {
        result = -QlnErr::TypeMismatch;
        date = 0;
      }
      Store(value, date);
      break;
    }
    // The digit '1' has the code 49, which is above 15, so it is looked up as text like any other.
    // A text that matches no value stores 0 and still returns 0, without an error.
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
        result = -QlnErr::TypeMismatch;
        ts = {0, 0};
      }
      Store(value, ts);
      break;
    }
    case ctWideString:
      // Writes to the field directly and returns, so the null handling below does not apply to
      // wide strings.
      WideToField(field, length, rtl::AnsiToWide(S));
      return 0;
    case ctGuid: {
      rtl::TGUID guid;
      // An empty text leaves the zeroed buffer as it is, and so stores a GUID of zeros in a column
      // without a null flag.
      if (!S.empty() && !rtl::TryStringToGUID(S, guid)) result = -QlnErr::TypeMismatch;
      if (!S.empty() && result == 0) Store(value, guid);
      break;
    }
    default:
      break;
  }
  bool isNull = false;
  if (HasNullByte(d)) {
    // Blank text means null, and this clears an error set above, such as the -1 for an empty
    // boolean.
    if (blank) {
      isNull = true;
      result = 0;
    } else if (result != 0) {
      return result;  // reported, and the field keeps its value
    }
  }
  // An error gets this far only in a column without a null flag. There the field is overwritten
  // and the error returned as well: "abc" in such an integer column stores 0 and gives a negative
  // result.
  CopyTempField(d, Level, field, value, isNull);
  return result;
}

int16_t TQlnDataFile::SetAsStringW(uint8_t* Rec, uint16_t Column, std::u16string_view WS) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  // Wide columns take the text without a code page conversion, cut to 127 units. Other types are
  // converted to ANSI and follow the rules of SetAsString, its results included.
  if (d.DataType == ctWideString) {
    if (Stored(d))
      WideToField(Rec + Offset(Column), ValueLength(d), WS.substr(0, std::min<size_t>(WS.size(), 127)));
    return 0;
  }
  return SetAsString(Rec, Column, rtl::WideToAnsi(WS.substr(0, std::min<size_t>(WS.size(), 255))));
}

}  // namespace QlnDataFile
