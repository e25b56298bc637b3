#include "tables/QlnRelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/QlnDate.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/RtlGuid.h"

namespace QlnRelation {

using namespace QlnDataFile;

namespace {

template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The caller's buffer of FieldToGeneric; nothing is written beyond Size.
struct TOut {
  void* Buffer;
  int Size;

  bool Raw(const void* p, size_t n) {
    if (Size < 0 || static_cast<size_t>(Size) < n) return false;
    std::memcpy(Buffer, p, n);
    return true;
  }
  bool Int32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    int32_t x = static_cast<int32_t>(v);
    return Raw(&x, sizeof x);
  }
  bool Double(double v) { return Raw(&v, sizeof v); }
  bool Int64(int64_t v) { return Raw(&v, sizeof v); }
  // Zero-terminated, cut to Size - 1 characters.
  bool Text(std::string_view s) {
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
    size_t n = std::min({s.size(), static_cast<size_t>(Size - 1), size_t{255}});
    auto* out = static_cast<uint8_t*>(Buffer);
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, s.data(), n);
    return true;
  }
  // Zero-terminated UTF-16 of at most max characters (and what fits).
  bool Wide(std::u16string_view s, size_t max) {
    if (Size < 2) return false;
    size_t n = std::min({s.size(), max, static_cast<size_t>(Size / 2 - 1)});
    auto* out = static_cast<uint8_t*>(Buffer);
    std::memcpy(out, s.data(), 2 * n);
    std::memset(out + 2 * n, 0, 2);
    return true;
  }
  // Format 3 or 4 of a text; any other format fails.
  bool Textual(uint16_t format, std::string_view s) {
    if (format == gfText) return Text(s);
    if (format == gfShortString) return Short(s);
    return false;
  }
};

std::string Ansi(std::string s, int level) {
  if (level == 1) QlnString::ConvertToAnsi(s);
  return s;
}

// The text of a generic source in format 3 or 4.
std::string_view SourceText(const void* source, uint16_t format) {
  if (format == gfText) return std::string_view(static_cast<const char*>(source));
  const auto* p = static_cast<const uint8_t*>(source);
  return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

bool IsTextFormat(uint16_t format) { return format == gfText || format == gfShortString; }

bool ReadInteger(std::string_view text, int64_t lo, int64_t hi, int64_t& value) {
  return rtl::TryStrToInt(text, value) && value >= lo && value <= hi;
}

[[noreturn]] void NotAnInteger(std::string_view text) {
  throw rtl::EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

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
          ok = BufSize >= 2 && out.Textual(Format, std::string_view(&ch, 1));
          break;
        case gfWideText:
          ok = BufSize >= 4 && out.Wide(std::u16string(1, rtl::AnsiToWideChar(static_cast<uint8_t>(ch))), 1);
          break;
      }
      break;
    }
    case ctString: {
      uint8_t temp[264];
      bool unused;
      size_t n = std::min<size_t>(Value[0], static_cast<size_t>(length - 1));
      IsNull = n == 0;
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
              IsNull = true;
              ok = out.Double(0);
            }
          }
          break;
        case gfText:
        case gfShortString:
          try {
            std::string s;
            QlnDate::QlnTimeStampToString(ts, s);
            ok = out.Textual(Format, s);
          } catch (const rtl::EConvertError&) {
            ok = false;  // a damaged time of day
          }
          break;
      }
      break;
    }
    case ctWideString: {
      size_t count = std::min<size_t>(Load<uint16_t>(Value), static_cast<size_t>((length - 2) / 2));
      std::u16string s(count, u'\0');
      std::memcpy(s.data(), Value + 2, 2 * count);
      IsNull = count == 0;
      size_t m = BufSize >= 4 ? static_cast<size_t>(BufSize / 2 - 2) : 0;
      switch (Format) {
        case gfNative:
          if (BufSize >= 2) {
            size_t n = std::min(count, m);
            auto* p = static_cast<uint8_t*>(Buffer);
            uint16_t n16 = static_cast<uint16_t>(n);
            std::memcpy(p, &n16, 2);
            std::memcpy(p + 2, s.data(), 2 * n);
            ok = true;
          }
          break;
        case gfWideText:
          ok = out.Wide(s, m);
          break;
        default:
          ok = out.Textual(Format, rtl::WideToAnsi(s));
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
  if (!IsNull && HasUndefFlag(&Definition, 1)) IsNull = Value[length] == 0;
  return true;
}

bool GenericToField(const void* Source, bool IsNull, uint16_t Format, uint8_t* Dest,
                    const TColumnDefinition& Definition, int Level) {
  const int length = ValueLength(Definition);
  const auto* src = static_cast<const uint8_t*>(Source);
  uint8_t value[264] = {};  // the in-memory form of the value
  const uint8_t type = Definition.DataType;
  auto integer = [&]() -> int64_t { return Load<int32_t>(src); };
  switch (type) {
    case ctChar:
      if (Format == gfNative) {
        value[0] = src[0];
      } else if (IsTextFormat(Format)) {
        std::string_view s = SourceText(Source, Format);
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
          if (type == ctSmallInt) v = static_cast<int16_t>(v);  // the low 16 bits
          if (type == ctByte || type == ctEnum) v = static_cast<uint8_t>(v);
          break;
        case gfDouble:
          if (type != ctByte && type != ctInteger && type != ctAutoInc) return false;
          v = QlnMath::RROUND(Load<double>(src));
          if (type == ctByte) v = static_cast<uint8_t>(v);
          break;
        case gfText:
        case gfShortString: {
          if (type == ctAutoInc || ((type == ctLink || type == ctEnum) && Format == gfText)) return false;
          std::string_view s = SourceText(Source, Format);
          if (type == ctLink) {
            if (!ReadInteger(s, lo, hi, v)) v = 0;  // an unreadable link is no link
          } else if (!ReadInteger(s, lo, hi, v)) {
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
      if (Format != gfNative) return false;
      std::memcpy(value, src, 4);
      break;
    case ctTime: {
      int16_t minutes = 0;
      if (Format == gfNative || Format == gfInteger) {
        minutes = Format == gfNative ? Load<int16_t>(src) : static_cast<int16_t>(integer());
      } else if (Format == gfDouble) {
        try {
          minutes = static_cast<int16_t>(QlnDate::DateTimeToQlnTimeStamp(Load<double>(src)).Time / 60000);
        } catch (const rtl::EConvertError&) {
          return false;
        }
      } else if (IsTextFormat(Format)) {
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
        s = static_cast<const char16_t*>(Source);
      } else if (IsTextFormat(Format)) {
        s = rtl::AnsiToWide(SourceText(Source, Format));
      } else {
        return false;
      }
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

}  // namespace QlnRelation
