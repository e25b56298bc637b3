// The relation: field value conversion between a column's record form and
// the generic formats, and field, memo and blob access.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnDate.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/RtlGuid.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

namespace {

// The caller's buffer of FieldToGeneric; nothing is written beyond Size.
struct TOut {
  void* Buffer;
  int Size;

  bool Raw(const void* p, size_t n) {
    // A value is copied whole or not at all. The sign is tested first, since a negative Size cast
    // to size_t would look huge.
    if (Size < 0 || static_cast<size_t>(Size) < n) return false;
    std::memcpy(Buffer, p, n);
    return true;
  }
  bool Int32(int64_t v) {
    // A value outside 32 bits fails here rather than losing its high bits: 3000000000 is refused.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    int32_t x = static_cast<int32_t>(v);
    return Raw(&x, sizeof x);
  }
  bool Double(double v) { return Raw(&v, sizeof v); }
  bool Int64(int64_t v) { return Raw(&v, sizeof v); }
  // Zero-terminated, cut to Size - 1 characters.
  bool Text(std::string_view s) {
    // "Berlin" into Size 5 gives "Berl" and the zero; Size 1 holds just the zero.
    if (Size < 1) return false;
    size_t n = std::min(s.size(), static_cast<size_t>(Size - 1));
    auto* out = static_cast<char*>(Buffer);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
    return true;
  }
  // A short string cut to Size - 1 characters and 255.
  bool Short(std::string_view s) {
    if (Size < 1) return false;
    // One byte of Size goes to the length, which as a single byte limits the text to 255.
    size_t n = std::min({s.size(), static_cast<size_t>(Size - 1), size_t{255}});
    auto* out = static_cast<uint8_t*>(Buffer);
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, s.data(), n);
    return true;
  }
  // Zero-terminated UTF-16 of at most max of the count code units stored
  // at units (any alignment), and what fits.
  bool Wide(const void* units, size_t count, size_t max) {
    if (Size < 2) return false;
    // Size counts bytes, so Size 9 leaves 9 / 2 - 1 = 3 units and the terminator. Bytes are copied
    // because neither side needs to be aligned.
    size_t n = std::min({count, max, static_cast<size_t>(Size / 2 - 1)});
    auto* out = static_cast<uint8_t*>(Buffer);
    std::memcpy(out, units, 2 * n);
    std::memset(out + 2 * n, 0, 2);
    return true;
  }
  // Format 3 or 4 of a text; any other format fails.
  bool Textual(uint16_t format, std::string_view s) {
    if (format == gfText) return Text(s);
    if (format == gfShortString) return Short(s);
    return false;
  }
  // Format 3 or 4 of the ANSI text of count UTF-16 code units stored at
  // units (any alignment), converted straight into the buffer.
  bool AnsiOfWide(uint16_t format, const void* units, size_t count) {
    if (Size < 1) return false;
    auto* out = static_cast<char*>(Buffer);
    if (format == gfText) {
      // The converter returns the count it wrote, which is where the terminator goes; Size - 1
      // keeps room for it.
      out[rtl::WideUnitsToAnsi(units, count, out, static_cast<size_t>(Size - 1))] = 0;
      return true;
    }
    if (format != gfShortString) return false;
    const size_t room = std::min(static_cast<size_t>(Size - 1), size_t{255});
    out[0] = static_cast<char>(rtl::WideUnitsToAnsi(units, count, out + 1, room));
    return true;
  }
};

std::string Ansi(std::string s, int level) {
  if (level == 1) QlnString::ConvertToAnsi(s);
  return s;
}

// The text of a generic source in format 3 or 4.
std::string_view SourceText(const void* source, uint16_t format) {
  // The view points into source and copies nothing, so it is valid just as long as source.
  // Anything but gfText is read as a short string, with its length in the first byte.
  if (format == gfText) return std::string_view(static_cast<const char*>(source));
  const auto* p = static_cast<const uint8_t*>(source);
  return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

bool IsTextFormat(uint16_t format) { return format == gfText || format == gfShortString; }

bool ReadInteger(std::string_view text, int64_t lo, int64_t hi, int64_t& value) {
  // Both limits count as valid. A false result may still leave a number in value, because the text
  // can be a number outside the limits.
  return rtl::TryStrToInt(text, value) && value >= lo && value <= hi;
}

[[noreturn]] void NotAnInteger(std::string_view text) {
  throw rtl::EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

// Converts one stored field to Format in Buffer; Value points at the field, not at the start of
// the record. False means that the type does not offer the format, that the buffer is too small or
// that the value cannot be expressed. A null field is no failure: it sets IsNull and the result
// depends on the conversion alone.
bool FieldToGeneric(const uint8_t* Value, const TColumnDefinition& Definition, int Level, void* Buffer,
                    int BufSize, bool& IsNull, uint16_t Format) {
  IsNull = false;
  TOut out{Buffer, BufSize};
  const int length = ValueLength(Definition);
  bool ok = false;
  switch (Definition.DataType) {
    case ctChar: {
      char ch = static_cast<char>(Value[0]);
      if (Level == 1) ch = Ansi(std::string(1, ch), Level)[0];
      switch (Format) {
        case gfInteger:
          ok = out.Int32(Value[0]);
          break;
        case gfDouble:
          ok = out.Double(Value[0]);
          break;
        case gfText:
        case gfShortString:
          // In a buffer of one byte, Textual would cut the character away and still succeed, so
          // room for it and the terminator or length byte is required here.
          ok = BufSize >= 2 && out.Textual(Format, std::string_view(&ch, 1));
          break;
        case gfWideText: {
          const char16_t wide = rtl::AnsiToWideChar(static_cast<uint8_t>(ch));
          ok = BufSize >= 4 && out.Wide(&wide, 1, 1);
          break;
        }
      }
      break;
    }
    case ctString: {
      uint8_t temp[FieldTempSize];
      bool unused;
      // The stored length is limited to the column's room, so a damaged length byte cannot lead
      // the copy past the field.
      size_t n = std::min<size_t>(Value[0], static_cast<size_t>(length - 1));
      IsNull = n == 0;
      // The native form hands out the stored characters as they are; the text formats go through
      // CopyFieldTemp, which is given the level.
      if (Format == gfNative) {
        ok = out.Short(std::string_view(reinterpret_cast<const char*>(Value + 1), n));
      } else {
        CopyFieldTemp(Definition, Level, Value, temp, unused);
        ok = out.Textual(Format, std::string_view(reinterpret_cast<const char*>(temp + 1), temp[0]));
      }
      break;
    }
    case ctSmallInt:
    case ctByte:
    case ctInteger:
    case ctAutoInc:
    case ctLink:
    case ctEnum:
    case ctInt64: {
      const uint8_t type = Definition.DataType;
      // Widens to 64 bits according to the stored size. Bytes and enumeration numbers are read
      // unsigned, so 200 stays 200.
      int64_t v = type == ctSmallInt ? Load<int16_t>(Value)
                  : type == ctByte || type == ctEnum ? Value[0]
                  : type == ctInt64                  ? Load<int64_t>(Value)
                                                     : Load<int32_t>(Value);
      const bool wide = type == ctInt64;
      switch (Format) {
        case gfNative:
          ok = out.Raw(Value, static_cast<size_t>(length));
          break;
        case gfInteger:
          ok = out.Int32(v);  // a 64-bit value beyond 32 bits does not fit
          break;
        case gfDouble:
          // The formats differ by type: a double is offered for small integers, bytes and
          // automatic numbers, while gfText is refused for enumerations, automatic numbers and
          // links, which gfShortString does accept.
          ok = (type == ctSmallInt || type == ctByte || type == ctAutoInc) && out.Double(static_cast<double>(v));
          break;
        case gfText:
          ok = type != ctEnum && type != ctAutoInc && type != ctLink && out.Text(rtl::IntToStr(v));
          break;
        case gfShortString:
          ok = out.Short(rtl::IntToStr(v));
          break;
        case gfInt64:
          ok = wide && out.Int64(v);
          break;
      }
      break;
    }
    case ctFloat: {
      double x = Level == 1 ? RealToDouble(Value) : Load<double>(Value);
      switch (Format) {
        // The native form is the stored one, so at level 1 the caller receives the 6-byte real and
        // not a double.
        case gfNative:
          ok = out.Raw(Value, static_cast<size_t>(length));
          break;
        case gfDouble:
          ok = out.Double(x);
          break;
        case gfText:
          if (BufSize >= 1) {
            QlnString::QlnFloatToPChar(static_cast<char*>(Buffer), BufSize, x);
            ok = true;
          }
          break;
        case gfShortString:
          ok = out.Short(QlnString::QlnFloatToStr(x));
          break;
      }
      break;
    }
    case ctBoolean:
      switch (Format) {
        case gfNative:
          ok = out.Raw(Value, 1);
          break;
        case gfInteger:
          ok = out.Int32(Value[0]);
          break;
        case gfDouble:
          ok = out.Double(Value[0]);
          break;
        default:
          ok = out.Textual(Format, JaNeinE[Value[0] != 0 ? 1 : 0]);
          break;
      }
      break;
    case ctDate: {
      int32_t date = Load<int32_t>(Value);
      switch (Format) {
        case gfNative:
        case gfInteger:
          ok = out.Int32(date);
          break;
        case gfDouble:
          // Date 0 is no date: it yields 0 with IsNull set instead of being converted.
          if (date == 0) {
            IsNull = true;
            ok = out.Double(0);
          } else {
            try {
              ok = out.Double(QlnDate::QlnTimeStampToDateTime({date, 0}));
            } catch (const rtl::EConvertError&) {
              ok = false;  // a date the run-time library cannot encode
            }
          }
          break;
        default: {
          std::string s;
          QlnDate::DatumToString(date, s);
          ok = out.Textual(Format, s);
          break;
        }
      }
      break;
    }
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      int32_t block = Load<int32_t>(Value);
      IsNull = block == 0;
      // The native form is the number of the chain's first block, 0 without content. Text formats
      // give a marker that shows whether there is content; ReadMemoString and ReadBlobData fetch
      // the content itself.
      if (Format == gfNative || Format == gfInteger) {
        ok = out.Int32(block);
      } else if (Definition.DataType != ctBlob) {
        ok = out.Textual(Format, SMemo[block != 0 ? 1 : 0]);
      } else if (Format == gfText) {
        ok = out.Text(block == 0 ? "(Blob)" : "(BLOB)");
      } else if (Format == gfShortString) {
        ok = out.Short(block == 0 ? "(Memo)" : "(MEMO)");
      }
      break;
    }
    case ctRelation:
      // A relation column has no value of its own to show, so the text formats get an empty text
      // and the other formats fail.
      ok = out.Textual(Format, "");
      break;
    case ctTime: {
      int16_t minutes = Load<int16_t>(Value);
      switch (Format) {
        case gfNative:
          ok = out.Raw(Value, 2);
          break;
        case gfInteger:
          ok = out.Int32(minutes);
          break;
        case gfDouble:
          // Minutes since midnight become a fraction of a day: 720 / 1440.0 = 0.5 for noon.
          ok = out.Double(minutes / 1440.0);
          break;
        default: {
          std::string s;
          QlnDate::ZeitToString(static_cast<uint16_t>(minutes), s);
          ok = out.Textual(Format, s);
          break;
        }
      }
      break;
    }
    case ctDateTime: {
      auto ts = Load<QlnDate::TQlnTimeStamp>(Value);
      switch (Format) {
        case gfNative:
          ok = out.Raw(Value, 8);
          break;
        case gfDouble:
          if (ts.Date == 0) {
            IsNull = true;
            ok = out.Double(0);
          } else {
            try {
              ok = out.Double(QlnDate::QlnTimeStampToDateTime(ts));
            } catch (const rtl::EConvertError&) {
              // Unlike in a date column, a value that cannot be encoded is reported as null with
              // 0, not as a failure.
              IsNull = true;
              ok = out.Double(0);
            }
          }
          break;
        case gfText:
        case gfShortString:
          try {
            char text[QlnDate::TimeStampTextSize];
            ok = out.Textual(Format, QlnDate::QlnTimeStampToChars(ts, text));
          } catch (const rtl::EConvertError&) {
            ok = false;  // a damaged time of day
          }
          break;
      }
      break;
    }
    case ctWideString: {
      // The code units, at any alignment in the record, go on as bytes.
      const size_t count = std::min<size_t>(Load<uint16_t>(Value), static_cast<size_t>((length - 2) / 2));
      const uint8_t* units = Value + 2;
      IsNull = count == 0;
      // Units that fit beside a 2-byte count and a terminator: 20 bytes leave 20 / 2 - 2 = 8.
      // Buffers below 4 bytes get 0, since the subtraction would go negative and turn huge as
      // size_t.
      size_t m = BufSize >= 4 ? static_cast<size_t>(BufSize / 2 - 2) : 0;
      switch (Format) {
        case gfNative:
          if (BufSize >= 2) {
            size_t n = std::min(count, m);
            auto* p = static_cast<uint8_t*>(Buffer);
            uint16_t n16 = static_cast<uint16_t>(n);
            std::memcpy(p, &n16, 2);
            std::memcpy(p + 2, units, 2 * n);
            ok = true;
          }
          break;
        case gfWideText:
          ok = out.Wide(units, count, m);
          break;
        default:
          ok = out.AnsiOfWide(Format, units, count);
          break;
      }
      break;
    }
    case ctGuid: {
      if (Format == gfNative) {
        ok = out.Raw(Value, 16);
      } else {
        ok = out.Textual(Format, rtl::GUIDToString(Load<rtl::TGUID>(Value)));
      }
      break;
    }
    default:
      return false;
  }
  if (!ok) return false;
  // The null flag is the byte after the value, 0 for null. Definition is passed as an array of one
  // column, hence index 1. A null found above, such as an empty text, stands whatever the flag
  // says.
  if (!IsNull && HasUndefFlag(&Definition, 1)) IsNull = Value[length] == 0;
  return true;
}

// Converts a generic value into the field at Dest. Most types are first built in value and then
// stored by CopyTempField, which is given the level and the null state; native floats and wide
// texts are written directly. Returns false for a format the type does not take or a value that
// does not fit, and throws EConvertError for a GUID or short enumeration text that cannot be read.
bool GenericToField(const void* Source, bool IsNull, uint16_t Format, uint8_t* Dest,
                    const TColumnDefinition& Definition, int Level) {
  const int length = ValueLength(Definition);
  const auto* src = static_cast<const uint8_t*>(Source);
  uint8_t value[FieldTempSize] = {};  // the in-memory form of the value
  const uint8_t type = Definition.DataType;
  // A null reads nothing from Source (which may be absent): the column gets
  // the empty value the table stores for it (zero, an empty text, no link),
  // flagged as null where the column keeps a null flag.
  if (IsNull) {
    switch (type) {
      case ctChar: case ctString: case ctSmallInt: case ctByte: case ctInteger: case ctAutoInc: case ctLink:
      case ctEnum: case ctInt64: case ctFloat: case ctBoolean: case ctDate: case ctMemo: case ctBlob:
      case ctWideMemo: case ctTime: case ctDateTime: case ctWideString: case ctGuid:
        break;
      default:  // relation columns and unknown types take nothing
        return false;
    }
    // A wide text of zeros has count 0, which FieldToGeneric reads as null. It is written
    // directly, like a wide text with content further down.
    if (type == ctWideString) {
      std::memset(Dest, 0, static_cast<size_t>(length));
      return true;
    }
    CopyTempField(Definition, Level, Dest, value, true);
    return true;
  }
  auto integer = [&]() -> int64_t { return Load<int32_t>(src); };
  switch (type) {
    case ctChar:
      if (Format == gfNative) {
        value[0] = src[0];
      } else if (IsTextFormat(Format)) {
        std::string_view s = SourceText(Source, Format);
        // Only the first character counts; an empty text stores 0.
        value[0] = s.empty() ? 0 : static_cast<uint8_t>(s[0]);
      } else {
        return false;
      }
      break;
    case ctString: {
      std::string_view s;
      if (Format == gfNative || Format == gfShortString) {
        s = SourceText(Source, gfShortString);
      } else if (Format == gfText) {
        s = SourceText(Source, gfText);
      } else {
        return false;
      }
      // One byte of the field holds the length: a field of 21 bytes takes 20 characters, and the
      // rest is cut without an error.
      s = s.substr(0, static_cast<size_t>(length - 1));
      value[0] = static_cast<uint8_t>(s.size());
      std::memcpy(value + 1, s.data(), s.size());
      break;
    }
    case ctSmallInt:
    case ctByte:
    case ctInteger:
    case ctAutoInc:
    case ctLink:
    case ctEnum: {
      int64_t v = 0;
      const int64_t lo = type == ctSmallInt ? INT16_MIN : type == ctByte || type == ctEnum ? 0 : INT32_MIN;
      const int64_t hi = type == ctSmallInt ? INT16_MAX
                         : type == ctByte    ? 255
                         : type == ctEnum    ? MaxEnumValues
                                             : INT32_MAX;
      switch (Format) {
        case gfNative:
          v = type == ctSmallInt ? Load<int16_t>(src) : type == ctByte || type == ctEnum ? src[0] : integer();
          break;
        case gfInteger:
          v = integer();
          // Wrapping comes before the range test, so 65537 becomes 1 in a small integer and 300
          // becomes 44 in a byte, without an error. An enumeration number can still fail the test
          // afterwards.
          if (type == ctSmallInt) v = static_cast<int16_t>(v);  // the low 16 bits
          if (type == ctByte || type == ctEnum) v = static_cast<uint8_t>(v);
          break;
        case gfDouble:
          if (type != ctByte && type != ctInteger && type != ctAutoInc) return false;
          v = QlnMath::RROUND(Load<double>(src));
          // A byte column keeps the low 8 bits of the rounded number, so 256.0 is stored as 0.
          if (type == ctByte) v = static_cast<uint8_t>(v);
          break;
        case gfText:
        case gfShortString: {
          if (type == ctAutoInc || ((type == ctLink || type == ctEnum) && Format == gfText)) return false;
          std::string_view s = SourceText(Source, Format);
          if (type == ctLink) {
            if (!ReadInteger(s, lo, hi, v)) v = 0;  // an unreadable link is no link
          } else if (!ReadInteger(s, lo, hi, v)) {
            // An enumeration text has three outcomes: one that is no number throws, a number
            // outside the limits returns false, and a valid number is stored.
            if (type == ctEnum && !rtl::TryStrToInt(s, v)) NotAnInteger(s);
            return false;
          }
          break;
        }
        default:
          return false;
      }
      // An enumeration keeps only values its record check accepts.
      if (v < lo || v > hi) return false;
      std::memcpy(value, &v, sizeof v);  // the column takes the low bytes
      break;
    }
    case ctInt64: {
      int64_t v = 0;
      switch (Format) {
        case gfNative:
        case gfInt64:
          v = Load<int64_t>(src);
          break;
        case gfInteger:
          v = integer();
          break;
        case gfDouble: {
          double x = Load<double>(src);
          // Written as a negation so that NaN, for which the comparison is false, is refused too.
          // As a double the literal rounds to 2^63, the first value that no longer fits.
          if (!(std::fabs(x) < 9223372036854775807.0)) return false;
          v = rtl::Round(x);
          break;
        }
        case gfText:
        case gfShortString:
          if (!rtl::TryStrToInt(SourceText(Source, Format), v)) return false;
          break;
        default:
          return false;
      }
      std::memcpy(value, &v, 8);
      break;
    }
    case ctFloat: {
      double x = 0;
      switch (Format) {
        case gfNative:
          // The stored form as it is, 6 bytes at level 1.
          std::memcpy(Dest, src, static_cast<size_t>(length));
          // Storing directly bypasses CopyTempField, which is given an 8-byte double for the other
          // formats, so the null flag has to be set here.
          if (HasUndefFlag(&Definition, 1)) Dest[length] = IsNull ? 0 : 1;
          return true;
        case gfInteger:
          x = static_cast<double>(integer());
          break;
        case gfDouble:
          x = Load<double>(src);
          break;
        case gfText:
        case gfShortString:
          if (!rtl::TryStrToFloat(SourceText(Source, Format), x)) return false;
          break;
        default:
          return false;
      }
      std::memcpy(value, &x, 8);
      break;
    }
    case ctBoolean:
      if (Format == gfNative) {
        value[0] = src[0];
      } else if (Format == gfInteger) {
        value[0] = integer() != 0 ? 1 : 0;
      } else if (IsTextFormat(Format)) {
        // Just "true", in upper or lower case, sets the field; "1", "yes" and an empty text all
        // store 0.
        value[0] = QlnString::ToUpper(SourceText(Source, Format)) == "TRUE" ? 1 : 0;
      } else {
        return false;
      }
      break;
    case ctDate: {
      int32_t date = 0;
      if (Format == gfNative) {
        date = Load<int32_t>(src);
      } else if (Format == gfDouble) {
        if (!IsNull) {
          try {
            date = QlnDate::DateTimeToQlnTimeStamp(Load<double>(src)).Date;
          } catch (const rtl::EConvertError&) {
            return false;
          }
        }
      } else if (IsTextFormat(Format)) {
        // A text that is no date stores date 0, whereas the date and time column below refuses an
        // unreadable text.
        if (QlnDate::StringToDatum(SourceText(Source, Format), date) != 0) date = 0;
      } else {
        return false;
      }
      std::memcpy(value, &date, 4);
      break;
    }
    case ctMemo:
    case ctBlob:
    case ctWideMemo:
      // Takes a block number alone. Content goes through WriteMemoString and WriteBlobData, which
      // create the chain first.
      if (Format != gfNative) return false;
      std::memcpy(value, src, 4);
      break;
    case ctTime: {
      int16_t minutes = 0;
      if (Format == gfNative || Format == gfInteger) {
        minutes = Format == gfNative ? Load<int16_t>(src) : static_cast<int16_t>(integer());
      } else if (Format == gfDouble) {
        try {
          // Time is in milliseconds and whole minutes remain, so 5430000 becomes 90 and the half
          // minute is dropped.
          minutes = static_cast<int16_t>(QlnDate::DateTimeToQlnTimeStamp(Load<double>(src)).Time / 60000);
        } catch (const rtl::EConvertError&) {
          return false;
        }
      } else if (IsTextFormat(Format)) {
        // Five characters cover "12:30"; seconds after them, as in "12:30:45", are ignored.
        if (QlnDate::StringToZeit(SourceText(Source, Format).substr(0, 5), minutes) != 0) return false;
      } else {
        return false;
      }
      std::memcpy(value, &minutes, 2);
      break;
    }
    case ctDateTime: {
      QlnDate::TQlnTimeStamp ts{0, 0};
      if (Format == gfNative) {
        std::memcpy(&ts, src, 8);
      } else if (Format == gfDouble) {
        if (!IsNull) {
          try {
            ts = QlnDate::DateTimeToQlnTimeStamp(Load<double>(src));
          } catch (const rtl::EConvertError&) {
            return false;
          }
        }
      } else if (IsTextFormat(Format)) {
        if (QlnDate::StringToQlnTimeStamp(SourceText(Source, Format), ts) != 0) return false;
      } else {
        return false;
      }
      std::memcpy(value, &ts, 8);
      break;
    }
    case ctWideString: {
      std::u16string s;
      if (Format == gfNative || Format == gfWideText) {
        // Source must end with a zero unit in both formats, since no length is passed.
        s = static_cast<const char16_t*>(Source);
      } else if (IsTextFormat(Format)) {
        s = rtl::AnsiToWide(SourceText(Source, Format));
      } else {
        return false;
      }
      // With Size 21, (21 - 1) / 2 = 10 units fit. Clearing the field before the copy leaves no
      // rest of a longer old text behind the new one.
      size_t n = std::min(s.size(), static_cast<size_t>((Definition.Size - 1) / 2));
      std::memset(Dest, 0, static_cast<size_t>(length));
      uint16_t n16 = static_cast<uint16_t>(n);
      std::memcpy(Dest, &n16, 2);
      std::memcpy(Dest + 2, s.data(), 2 * n);
      return true;
    }
    case ctGuid:
      if (Format == gfNative) {
        std::memcpy(value, src, 16);
      } else if (IsTextFormat(Format)) {
        rtl::TGUID guid;
        std::string_view s = SourceText(Source, Format);
        if (!rtl::TryStringToGUID(s, guid))
          throw rtl::EConvertError("'" + std::string(s) + "' is not a valid GUID value");
        std::memcpy(value, &guid, 16);
      } else {
        return false;
      }
      break;
    default:  // relation columns and unknown types take nothing
      return false;
  }
  CopyTempField(Definition, Level, Dest, value, IsNull);
  return true;
}

// Describes a column in general terms: a single character becomes a text of size 1, the size of a
// wide text is given in characters rather than bytes, and a link names its table, which is taken
// from the column name.
void ColumnDefToFieldSpec(const TColumnDefinition& Definition, QlnTypes::TQlnFieldSpec& Spec) {
  Spec = QlnTypes::TQlnFieldSpec();
  std::string name = QlnString::LabString(Definition.Name.View());
  std::memcpy(Spec.Name, name.data(), std::min<size_t>(name.size(), 40));
  Spec.Flags = Definition.Flags;
  Spec.DataType = Definition.DataType;
  switch (Definition.DataType) {
    case ctChar:
      Spec.DataType = ctString;
      Spec.Size = 1;
      break;
    case ctString:
      Spec.Size = Definition.Size;
      break;
    case ctFloat:
      Spec.Size = Definition.Width & 15;
      break;
    case ctLink: {
      std::string table;
      QlnParse::NameExtrakt(Definition.Name.View(), table);
      std::memcpy(Spec.Specification, table.data(), std::min<size_t>(table.size(), 255));
      break;
    }
    case ctWideString:
      Spec.Size = (Definition.Size - 1) / 2;
      break;
    default:
      break;
  }
}

void QlnVariantGetOldBriskVariable(const QlnVariant::TQlnVariant& V, uint16_t& TypeCode,
                                   TOldBriskVariable& Value) {
  QlnVariant::QlnVariantGetOldQlnVariant(V, TypeCode, Value, 255);
}

void QlnVariantSetOldBriskVariable(QlnVariant::TQlnVariant& V, uint16_t TypeCode, const TOldBriskVariable& Value) {
  QlnVariant::QlnVariantSetOldQlnVariant(V, TypeCode, Value);
}

// --- Field, memo and blob access

namespace {
}  // namespace

// Field numbers count the visible columns from 1, while column numbers run over all columns. The
// result 0 means a closed table or no such field, and callers test for it before they touch a
// column.
uint16_t TQlnRelation::FieldColumn(uint16_t FieldNo) const {
  if (!DataFile->GetIsOpen() || FieldNo < 1 || FieldNo > DataFile->VisibleCount) return 0;
  return DataFile->GetFieldIndex(FieldNo);
}

bool TQlnRelation::ReadField(const uint8_t* FieldPtr, uint16_t FieldNo, int32_t& NotNull, int BufLen, void* Buffer,
                             uint16_t GenericType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return false;
  const TColumnDefinition& d = DataFile->Column(c);
  // An enumeration's text needs the value names kept by DataFile, which FieldToGeneric does not
  // receive, so it is answered here. It does not count as null.
  if (d.DataType == ctEnum && (GenericType == gfText || GenericType == gfShortString)) {
    TOut out{Buffer, BufLen};
    NotNull = 1;
    return out.Textual(GenericType, DataFile->SelektNrToString(c, FieldPtr[0]));
  }
  bool isNull = false;
  const bool ok = FieldToGeneric(FieldPtr, d, DataFile->Level, Buffer, BufLen, isNull, GenericType);
  NotNull = isNull ? 0 : 1;
  return ok;
}

bool TQlnRelation::WriteField(uint8_t* FieldPtr, uint16_t FieldNo, uint8_t Flag, const void* Buffer,
                              uint16_t GenericType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return false;
  const TColumnDefinition& d = DataFile->Column(c);
  // A null passes on to GenericToField, because Buffer may then be absent and must not be read.
  if (d.DataType == ctEnum && Flag == 0 && (GenericType == gfText || GenericType == gfShortString)) {
    FieldPtr[0] = static_cast<uint8_t>(GetEnumValue(FieldNo, SourceText(Buffer, GenericType)));
    return true;
  }
  return GenericToField(Buffer, Flag != 0, GenericType, FieldPtr, d, DataFile->Level);
}

bool TQlnRelation::GetRecordField(const uint8_t* Rec, uint16_t FieldNo, int32_t& NotNull, int BufLen, void* Buffer,
                                  uint16_t GenericType) {
  if (FieldColumn(FieldNo) == 0) return false;
  return ReadField(RecordOf(Rec) + DataFile->GetFieldPos(FieldNo), FieldNo, NotNull, BufLen, Buffer, GenericType);
}

bool TQlnRelation::SetRecordField(uint8_t* Rec, uint16_t FieldNo, uint8_t Flag, const void* Buffer,
                                  uint16_t GenericType) {
  if (FieldColumn(FieldNo) == 0) return false;
  return WriteField(RecordOf(Rec) + DataFile->GetFieldPos(FieldNo), FieldNo, Flag, Buffer, GenericType);
}

// With mode 3 the value comes from the record buffer and the result is 0. Other modes try the
// index key first: 0 means that it supplied the value, -1 that the record buffer had to. A wrong
// field number gives -NotADataField and a cleared value.
int16_t TQlnRelation::GetField(int16_t Mode, uint16_t FieldNo, TOldBriskVariable& Value, uint16_t& DataType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) {
    std::memset(static_cast<void*>(&Value), 0, sizeof Value);
    DataType = 0;
    return -QlnErr::NotADataField;
  }
  if (Mode != 3 && GetFromIndex(c, &Value, DataType)) return 0;
  DataType = GetData(c, DataFile->RecBuffer.data(), DataFile->ColumnArray(), Value, DataFile->Level);
  // For a memo or blob the value is just the number of the first block, so table, block and field
  // are noted in Services to let the content be found afterwards.
  if (DataType == ctMemo || DataType == ctBlob || DataType == ctWideMemo) {
    Services->MemoRltnHdl = GetRltnHdl();
    std::memcpy(&Services->MemoBlock, &Value, 4);
    Services->MemoField = FieldNo;
  }
  return Mode != 3 ? -1 : 0;
}

int16_t TQlnRelation::GetField(int16_t Mode, uint16_t FieldNo, QlnVariant::TQlnVariant& Value) {
  // A number of the current record goes straight into the value.
  if (const uint16_t c = Mode == 3 ? FieldColumn(FieldNo) : 0; c != 0) {
    double x = 0;
    // These null states outlast a single read, so what an earlier read left behind is cleared
    // first.
    UnDef = CheckUnDef = false;
    if (GetNumberData(c, DataFile->RecBuffer.data(), DataFile->ColumnArray(), DataFile->Level, x)) {
      QlnVariant::QlnVariantSetDoubleValue(Value, x);
      return 0;
    }
  }
  TOldBriskVariable old;
  uint16_t type = 0;
  const int16_t r = GetField(Mode, FieldNo, old, type);
  QlnVariantSetOldBriskVariable(Value, type, old);
  return r;
}

// The type of the value decides the way. A text, type 1, becomes a new chain for a memo, the
// number of a found or appended record for a link, and records of another table for a relation
// column. A number goes to PutData, so a memo takes it as a block number and a link as a record's
// automatic number.
int16_t TQlnRelation::PutField(uint16_t FieldNo, const TOldBriskVariable& Value, uint16_t DataType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return -QlnErr::NotADataField;
  uint8_t* rec = DataFile->RecBuffer.data();
  switch (DataFile->Column(c).DataType) {
    case ctMemo:
      if (DataType == 1) return WriteMemoString(nullptr, FieldNo, Value.Str());
      if (DataType != 3)
        throw rtl::EAssertionFailed(rtl::Format("Wrong data type %d in PutField for table %d, field %d",
                                                {DataType, GetRltnHdl(), FieldNo}));
      break;
    case ctLink:
      if (DataType == 1) return DataFile->SetLinkValue(rec, FieldNo, ReplaceLink(FieldNo, Value.Str()));
      break;
    case ctRelation:
      if (DataType != 1) return -QlnErr::TypeMismatch;
      // The record itself does not change, so nothing is left for PutData to store.
      ReplaceRel(FieldNo, Value.Str());
      return 0;
    default:
      break;
  }
  PutData(c, rec, DataFile->ColumnArray(), Value, DataFile->Level);
  return 0;
}

// The order of the tests matters: memos take their text whole, texts for links and relations must
// name records instead of being stored as text, and a null is caught before the detour through the
// old value form.
int16_t TQlnRelation::PutField(uint16_t FieldNo, const QlnVariant::TQlnVariant& Value) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return -QlnErr::NotADataField;
  const uint8_t columnType = DataFile->Column(c).DataType;
  if (columnType == ctMemo)
    return WriteMemoString(nullptr, FieldNo, QlnVariant::QlnVariantGetLongStringValue(Value));
  // A text names the linked records, whichever width it has.
  if ((columnType == ctLink || columnType == ctRelation) && (Value.DataType == 1 || Value.DataType == 18))
    return PutField(FieldNo, TOldBriskVariable(rtl::WideToAnsi(Value.StrValue)), 1);
  // A text goes into a text column whole: the legacy value buffer below
  // holds at most 127 wide characters.
  if ((Value.DataType == 1 || Value.DataType == 18) &&
      PutTextData(c, DataFile->RecBuffer.data(), DataFile->ColumnArray(), Value.StrValue, DataFile->Level))
    return 0;
  if (QlnVariant::QlnVariantIsNull(Value)) {
    const uint8_t zero[FieldTempSize] = {};
    // Stores zeros together with the null state, as GenericToField does for a null.
    CopyTempRec(c, DataFile->RecBuffer.data(), zero, true, DataFile->ColumnArray(), DataFile->Level);
    return 0;
  }
  TOldBriskVariable old;
  uint16_t type = 0;
  QlnVariantGetOldBriskVariable(Value, type, old);
  // A value is stored as a value: the null state that the last field read
  // left behind does not travel into this field's null flag.
  QlnDataFile::UnDef = false;
  return PutField(FieldNo, old, type);
}

// Memo and blob values

QlnBlobFile::TQlnBlockedBinaryFile* TQlnRelation::ChainFile(uint16_t FieldNo, bool Memo) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return nullptr;
  const uint8_t type = DataFile->Column(c).DataType;
  // Memos lie in MemoFile, blobs and wide memos in BlobFile. Null tells the caller that the field
  // is not of the wanted kind, which callers report as TypeMismatch.
  if (Memo) return type == ctMemo ? MemoFile.get() : nullptr;
  return type == ctBlob || type == ctWideMemo ? BlobFile.get() : nullptr;
}

// On success the memo sub-lock is held and the caller must release it; on failure it is not held.
// Outside network mode the headers in memory stay valid, so they are not read again.
int16_t TQlnRelation::TakeMemoLock() {
  if (int16_t r = SetFlag(QlnNet::F_Memo, true, false); r != 0) return r;
  if (!LockFile || !LockFile->NetMode) return 0;
  // Another session may have allocated or freed blocks since this one last
  // held the sub-lock.
  const int16_t r = ReadChainHeaders();
  // Callers take an error to mean that nothing is locked, so the sub-lock has to be given back
  // here.
  if (r != 0) SetFlag(QlnNet::F_Memo, false, false);
  return r;
}

// Opens a span in which UnderMemoReadLock reads without taking the sub-lock each time. The first
// call takes it once to refresh the headers and releases it at once; nested calls just count. Each
// call that returned 0 needs one EndMemoReads, while a failed call has not been counted.
int16_t TQlnRelation::BeginMemoReads() {
  if (memoReads_ == 0) {
    if (int16_t r = TakeMemoLock(); r != 0) return r;
    QlnResult::Discard(SetFlag(QlnNet::F_Memo, false, false), QlnNet::ReleaseOwed);
  }
  ++memoReads_;
  return 0;
}

void TQlnRelation::EndMemoReads() {
  if (memoReads_ > 0) --memoReads_;
}

int16_t TQlnRelation::ReadChainHeaders() {
  for (QlnBlobFile::TQlnBlockedBinaryFile* file :
       {static_cast<QlnBlobFile::TQlnBlockedBinaryFile*>(MemoFile.get()),
        static_cast<QlnBlobFile::TQlnBlockedBinaryFile*>(BlobFile.get())})
    if (file != nullptr && file->IsOpen())
      if (const int16_t r = file->ReadHeader(); r != 0) return r;
  return 0;
}

// Runs Do under the sub-lock. If the lock is refused, Do does not run and the code comes back
// negated; otherwise the result of Do is returned, in which callers take negative values as
// errors.
template <typename Operation>
int32_t TQlnRelation::UnderMemoLock(Operation&& Do) {
  if (int16_t r = TakeMemoLock(); r != 0) return QlnResult::NegatedCode(r);
  const int32_t result = Do();
  SetFlag(QlnNet::F_Memo, false, false);
  return result;
}

template <typename Operation>
int32_t TQlnRelation::UnderMemoReadLock(Operation&& Do) {
  return memoReads_ > 0 ? static_cast<int32_t>(Do()) : UnderMemoLock(std::forward<Operation>(Do));
}

int16_t TQlnRelation::ChainReadResult(int32_t r, const QlnBlobFile::TQlnBlockedBinaryFile& file) {
  if (r == -QlnErr::MemoDamaged || r == -QlnErr::BlobDamaged) {
    // The message names no file: the name follows it.
    Error(static_cast<int16_t>(-r), file.FileName);
    Services->LastErrorText += ": \"" + file.FileName + "\"";
  }
  return static_cast<int16_t>(r);
}

int16_t TQlnRelation::ReadMemoString(const uint8_t* Rec, uint16_t FieldNo, std::string& S, int32_t MaxLen,
                                     bool OneLine) {
  S.clear();
  if (ChainFile(FieldNo, true) == nullptr) return -QlnErr::TypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  // Block 0 is an empty memo, not an error, and needs no lock.
  if (block == 0) return 0;
  return ChainReadResult(UnderMemoReadLock([&] { return MemoFile->ReadMemo(block, S, MaxLen, OneLine); }), *MemoFile);
}

int16_t TQlnRelation::ReadBlobData(const uint8_t* Rec, uint16_t FieldNo, std::string& Data) {
  Data.clear();
  if (ChainFile(FieldNo, false) == nullptr) return -QlnErr::TypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  if (block == 0) return 0;
  return ChainReadResult(UnderMemoReadLock([&] { return BlobFile->ReadString(block, Data); }), *BlobFile);
}

int16_t TQlnRelation::ReadMemoTextList(int32_t Block, QlnText::TTextZeile*& Lines) {
  Lines = nullptr;
  if (Block == 0) return 0;
  return ChainReadResult(UnderMemoReadLock([&] { return MemoFile->ReadTextList(Block, Lines); }), *MemoFile);
}

int16_t TQlnRelation::ReadBlobTextList(int32_t Block, QlnText::TTextZeile*& Lines) {
  Lines = nullptr;
  if (Block == 0) return 0;
  return ChainReadResult(UnderMemoReadLock([&] { return BlobFile->ReadTextList(Block, Lines); }), *BlobFile);
}

// Merges repeated changes of the same field in the same kind of buffer. If chain 10 is replaced by
// 20 and then 20 by 30, the second change matches the pending entry's new chain, so 20 is freed at
// once and the entry becomes 10 to 30. Both callers hold the memo sub-lock at this point.
void TQlnRelation::NoteChainChange(TChainChange Change) {
  // Changes without a field number come from WriteMemoTextList and are kept separately, since they
  // cannot be matched to a field.
  if (Change.FieldNo != 0) {
    for (TChainChange& pending : chainChanges_) {
      if (pending.FieldNo != Change.FieldNo || pending.OwnBuffer != Change.OwnBuffer || pending.File != Change.File ||
          pending.NewChain != Change.OldChain)
        continue;
      // The first new chain was never on disk in a record: it goes now.
      FreeChainNow(pending.File == BlobFile.get(), pending.NewChain);
      pending.NewChain = Change.NewChain;
      return;
    }
  }
  chainChanges_.push_back(Change);
}

// Writes new content as a separate chain and enters its number in the record in memory. The change
// stays pending: FreeReplacedChains gives up the old chain, FreeNewChains the new one. Do returns
// the number of the new chain, 0 for none or a negative error, after which the field keeps its old
// chain.
template <typename Write>
int16_t TQlnRelation::ReplaceChain(uint8_t* Rec, uint16_t FieldNo, bool Memo, Write&& Do) {
  QlnBlobFile::TQlnBlockedBinaryFile* file = ChainFile(FieldNo, Memo);
  if (file == nullptr) return -QlnErr::TypeMismatch;
  uint8_t* rec = RecordOf(Rec);
  int32_t old = 0;
  DataFile->GetBlockIdx(rec, FieldNo, old);
  const int32_t chain = UnderMemoLock([&]() -> int32_t {
    // A new chain of its own: the old one stays until the record that
    // names the new one is written.
    const int32_t written = Do(*file);
    // Going from no chain to no chain leaves nothing to free later, so it is not noted.
    if (written >= 0 && (written != 0 || old != 0))
      NoteChainChange({file, FieldNo, Rec == nullptr || Rec == DataFile->RecBuffer.data(), old, written});
    return written;
  });
  if (chain < 0) return static_cast<int16_t>(chain);
  DataFile->SetBlockIdx(rec, FieldNo, chain);
  return 0;
}

int16_t TQlnRelation::WriteMemoString(uint8_t* Rec, uint16_t FieldNo, const std::string& S) {
  return ReplaceChain(Rec, FieldNo, true, [&](QlnBlobFile::TQlnBlockedBinaryFile& f) {
    // An empty text needs no chain: with 0, ReplaceChain clears the block number in the field and
    // notes the old chain for release.
    return S.empty() ? 0 : f.WriteString(0, S);
  });
}

int16_t TQlnRelation::WriteBlobData(uint8_t* Rec, uint16_t FieldNo, const std::string& Data) {
  return ReplaceChain(Rec, FieldNo, false, [&](QlnBlobFile::TQlnBlockedBinaryFile&) {
    return BlobFile->WriteData(0, Data.data(), static_cast<int32_t>(Data.size()));
  });
}

int16_t TQlnRelation::WriteBlobDataWide(uint8_t* Rec, uint16_t FieldNo, const std::u16string& Data) {
  return ReplaceChain(Rec, FieldNo, false, [&](QlnBlobFile::TQlnBlockedBinaryFile&) {
    // The length is counted in bytes, two per UTF-16 unit: 5 units give 10.
    return BlobFile->WriteData(0, Data.data(), static_cast<int32_t>(2 * Data.size()));
  });
}

int16_t TQlnRelation::WriteMemoTextList(int32_t& Block, QlnText::TTextZeile*& Lines) {
  const int32_t chain = UnderMemoLock([&]() -> int32_t {
    const int32_t written = Lines == nullptr ? 0 : MemoFile->WriteTextList(0, Lines);
    // The entry carries no field number, so FreeNewChains can free the new chain but cannot put
    // the old number back into Block; a caller that may need it must keep it.
    if (written >= 0 && (written != 0 || Block != 0)) NoteChainChange({MemoFile.get(), 0, false, Block, written});
    return written;
  });
  if (chain < 0) return static_cast<int16_t>(chain);
  Block = chain;
  return 0;
}

// A negative result is an error code, so callers must test the sign before using the length.
int32_t TQlnRelation::GetMemoLength(const uint8_t* Rec, uint16_t FieldNo) {
  if (ChainFile(FieldNo, true) == nullptr) return -QlnErr::TypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  return block == 0 ? 0 : UnderMemoLock([&] { return MemoFile->CalcMemoLength(block); });
}

int32_t TQlnRelation::GetBlobLength(const uint8_t* Rec, uint16_t FieldNo) {
  if (ChainFile(FieldNo, false) == nullptr) return -QlnErr::TypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  return block == 0 ? 0 : UnderMemoLock([&] { return BlobFile->CalcBlobLength(block); });
}

// Settles the pending changes in favour of the new chains by releasing the old ones. The loop goes
// on after an error, the first error is returned, and the list is empty afterwards.
int16_t TQlnRelation::FreeReplacedChains() {
  TQlnRelation* owner = JournalOwner();
  int16_t result = 0;
  for (const TChainChange& change : chainChanges_) {
    // Replacements undone from the journal leave the new chain to no record.
    if (owner->replacementEntries_ && !owner->inTransaction_ && change.NewChain != 0)
      owner->replacingChains_.push_back({change.File == BlobFile.get(), change.NewChain});
    const int16_t r = ReleaseChain(change.File == BlobFile.get(), change.OldChain);
    if (result == 0) result = r;
  }
  chainChanges_.clear();
  return result;
}

// Compares the file system's count of undone write accesses with undoneAtStart_. Outside a write
// access the answer is false, whatever the counter says.
bool TQlnRelation::AccessUndone() const {
  const vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;
  return InWriteAccess() && fs != nullptr && fs->UndoneWriteAccesses() != undoneAtStart_;
}

void TQlnRelation::ForgetUndoneWrites() {
  // Gathered records and cached pages may still hold what was undone, so they are dropped before
  // the headers are read again.
  DataFile->DropGatheredRecords();
  ReleasePageCaches();
  // One that cannot be read is read again at the next memo sub-lock in
  // shared use.
  ReadChainHeaders();
  TQlnRelation* owner = JournalOwner();
  // The journal went back with the access, and the replacements it held
  // with it: the records they replaced name their old chains again, and
  // the new chains went too. None of them is settled or freed.
  if (owner->replacementEntries_) {
    owner->replacementEntries_ = false;
    std::fill(owner->replacedRecords_.begin(), owner->replacedRecords_.end(), uint64_t{0});
    owner->journalBatch_.clear();
    owner->replacingChains_.clear();
    owner->pendingChains_.clear();
  }
  // A transaction lies inside the write access that its start took: its
  // journal and the chains it gave up went back with the access, and the
  // transaction ends with its own part of the access.
  if (owner->inTransaction_) {
    // The flag and the lists are cleared before EndWrite, so that the access does not end with a
    // transaction still marked as open.
    owner->inTransaction_ = false;
    owner->pendingChains_.clear();
    owner->DropMoveBatch();
    QlnResult::Discard(owner->EndWrite(), "the access was undone before: whoever forgets it reports that");
  }
}

// The counterpart of FreeReplacedChains for a record that was not written: the new chains are
// freed and the record buffer names the old ones again. For 10 replaced by 30, chain 30 goes and
// the field shows 10.
int16_t TQlnRelation::FreeNewChains() {
  // A container that undid the write access took the new chains back with
  // it: freeing them again would free blocks that are free or another's.
  const bool undone = AccessUndone();
  int16_t result = 0;
  for (const TChainChange& change : chainChanges_) {
    // The new chains were never named by a record on disk.
    const int16_t r = undone ? int16_t{0} : FreeChainNow(change.File == BlobFile.get(), change.NewChain);
    if (result == 0) result = r;
    // A record passed in by a caller is not reached here, because the entry notes just whether the
    // change was made in the relation's own buffer.
    if (change.OwnBuffer && change.FieldNo != 0 && FieldColumn(change.FieldNo) != 0)
      DataFile->SetBlockIdx(DataFile->RecBuffer.data(), change.FieldNo, change.OldChain);
  }
  chainChanges_.clear();
  return result;
}

// Checks that each memo block belongs either to the free list or to one record's chain. With
// blocks 1 to 5, of which 2 is free and 1 and 3 form a chain, blocks 4 and 5 have no owner and the
// result is 1. -3 means a block number out of range, -4 a free block in a chain, -5 a block met
// twice. The record buffer and CurRecNo are overwritten.
int16_t TQlnRelation::CheckMemos() {
  if (!DataFile->HasMemo) return 0;
  std::vector<QlnBlobFile::TMemoBlockInfo> blocks;
  int16_t result = static_cast<int16_t>(UnderMemoLock([&] { return MemoFile->CreateBlockList(blocks); }));
  if (result != 0) return result;
  if (WaitRead() != 0) return QlnCode::TableLocked;
  const int32_t count = static_cast<int32_t>(blocks.size()) - 1;  // entry 0 unused
  // 1 free, 2 in a record's chain.
  std::vector<uint8_t> owner(blocks.size(), 0);
  // Besides its regular end, the walk stops on a damaged list at a number out of range, at a block
  // met before or after as many steps as there are blocks.
  for (int32_t b = MemoFile->FreeHead, steps = 0; b >= 1 && b <= count && owner[b] == 0 && steps < count; ++steps) {
    owner[b] = 1;
    b = blocks[b].Link;
  }
  std::vector<uint16_t> memoFields;
  for (uint16_t f = 1; f <= DataFile->VisibleCount; ++f)
    if (DataFile->Column(DataFile->GetFieldIndex(f)).DataType == ctMemo) memoFields.push_back(f);
  for (int32_t recNo = 1; recNo <= DataFile->RecCount && result == 0; ++recNo) {
    if (int16_t r = DataFile->ReadRec(recNo); r != 0) {
      result = r;
      break;
    }
    DataFile->CurRecNo = recNo;
    for (uint16_t f : memoFields) {
      int32_t block = 0;
      DataFile->GetBlockIdx(DataFile->RecBuffer.data(), f, block);
      // Block count + 1, one past the last, ends a chain just as 0 does.
      while (block != 0 && block != count + 1) {
        if (block < 0 || block > count + 1) result = -3;
        else if (owner[block] == 1) result = -4;
        else if (owner[block] == 2) result = -5;  // a loop ends here too
        if (result != 0) break;
        owner[block] = 2;
        if (blocks[block].EndFlag) break;
        block = blocks[block].Link;
      }
      if (result != 0) break;
    }
  }
  // Reached after errors in the loop as well, so the read lock taken above is given back either
  // way.
  QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed);
  if (result == 0 && std::find(owner.begin() + 1, owner.end(), 0) != owner.end()) result = 1;
  return result;
}

// Column accessors

uint16_t TQlnRelation::GetFieldCount() { return DataFile->VisibleCount; }

uint16_t TQlnRelation::GetFieldIndex(uint16_t FieldNo) { return FieldColumn(FieldNo); }

const TColumnDefinition* TQlnRelation::GetMaske() { return DataFile->ColumnArray(); }

bool TQlnRelation::GetColumnDefinition(uint16_t FieldNo, TColumnDefinition& Def) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return false;
  Def = DataFile->Column(c);
  return true;
}

uint8_t TQlnRelation::GetDataType(uint16_t FieldNo) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return 0;
  const uint8_t type = DataFile->Column(c).DataType;
  return type == ctChar ? static_cast<uint8_t>(ctString) : type;
}

std::string TQlnRelation::GetFieldName(uint16_t FieldNo) {
  const uint16_t c = FieldColumn(FieldNo);
  return c == 0 ? std::string() : QlnString::LabString(DataFile->Column(c).Name.View());
}

uint16_t TQlnRelation::GetFieldSize(uint16_t FieldNo) {
  const uint16_t c = FieldColumn(FieldNo);
  return c == 0 ? 0 : static_cast<uint16_t>(DataFile->Column(c).Size + 1);
}

uint16_t TQlnRelation::GetFieldBytes(uint16_t FieldNo) {
  const uint16_t c = FieldColumn(FieldNo);
  // A column of Width 0 counts as 0 bytes here, while GetFieldSize still gives Size + 1.
  if (c == 0 || DataFile->Column(c).Width == 0) return 0;
  return static_cast<uint16_t>(DataFile->Column(c).Size + 1);
}

bool TQlnRelation::GetNullable(uint16_t FieldNo) {
  const uint16_t c = FieldColumn(FieldNo);
  return c != 0 && HasUndefFlag(DataFile->ColumnArray(), c);
}

void TQlnRelation::GetEnumString(uint16_t FieldNo, uint16_t Value, std::string& S) {
  const uint16_t c = FieldColumn(FieldNo);
  S = c == 0 ? std::string() : DataFile->SelektNrToString(c, Value);
}

uint16_t TQlnRelation::GetEnumValue(uint16_t FieldNo, std::string_view S) {
  const uint16_t c = FieldColumn(FieldNo);
  return c == 0 ? 0 : DataFile->StringToSelektNr(c, S);
}

uint16_t TQlnRelation::FindField(const std::string& Name) {
  // RecNr finds a column, and VRecNr turns it into the field number that the other accessors
  // expect; 0 means that the name is unknown.
  const uint16_t c = RecNr(Name);
  return c == 0 ? 0 : DataFile->VRecNr(c);
}

int32_t TQlnRelation::GetFileSize() {
  // When RecCount is negative, the key count of index 1 stands in for it, or 0 if that index
  // cannot be opened.
  if (DataFile->RecCount >= 0) return DataFile->RecCount;
  Qln00::TIndexFile* first = IndexCount >= 1 ? OpenIndexAt(1) : nullptr;
  return first != nullptr ? first->Header.KeyCount : 0;
}

bool TQlnRelation::GetFieldSpec(uint16_t FieldNo, QlnTypes::TQlnFieldSpec& Spec) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) {
    Spec = QlnTypes::TQlnFieldSpec();
    return false;
  }
  const TColumnDefinition& d = DataFile->Column(c);
  ColumnDefToFieldSpec(d, Spec);
  Spec.FieldNo = FieldNo;
  // Cuts to 255 characters and adds the zero, so dest needs 256 bytes.
  auto copy = [](char* dest, std::string_view text) {
    const size_t n = std::min<size_t>(text.size(), 255);
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
  };
  switch (d.DataType) {
    case ctEnum:
      copy(Spec.Specification, DataFile->CalcEnumSpec(c));
      break;
    case ctAutoInc:
      Spec.Size = 1;
      copy(Spec.Specification, Qln00::IndDefStr(*this, DataFile->IDIndexVector, true, false));
      // A unique index 1 is reported through cfNullable in the flags of the automatic number.
      if (Qln00::TIndexFile* id = IndexCount >= 1 ? OpenIndexAt(1) : nullptr; id != nullptr && id->Unique)
        Spec.Flags |= cfNullable;
      break;
    case ctRelation:
      copy(Spec.Specification, RelatedTable(c));
      break;
    default:
      break;
  }
  // Expression serves two purposes, and a calculated column takes precedence over a range. A range
  // is given as two lines, the lower and then the upper bound, each cut to 15 characters.
  if (d.Flags & cfCalculated) {
    copy(Spec.Expression, DataFile->CalcExpressionSpec(c));
  } else if (d.Flags & cfRange) {
    double lo = 0, hi = 0;
    DataFile->GetRange(c, lo, hi);
    copy(Spec.Expression, QlnString::QlnFloatToStr(lo).substr(0, 15) + "\r\n" + QlnString::QlnFloatToStr(hi).substr(0, 15));
  }
  return true;
}

}  // namespace QlnRelation
