#include "tables/QlnRelation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/Crypt.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/RtlGuid.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"
#include "foundation/vlUtils.h"
#include "foundation/QlnError.h"
#include "foundation/QlnSort.h"
#include "foundation/QlnTools.h"
#include "foundation/QlnVars.h"
#include "tables/Qln00.h"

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

// ---------------------------------------------------------------------------
// Relation handles

TRelationList* DF = nullptr;
TSetDirtyBrowsersProc SetDirtyBrowsers;
TReplaceMarksProc ReplaceMarks;
TRelationEmptiedProc RelationEmptied;
TRelationHooks Hooks;

namespace {
int loadCounter = 0;
constexpr const char* Unit = "QlnRelation";
bool InSlots(int16_t handle) { return handle >= 1 && handle <= MaxRelationHandles; }
// A relation needs a session with both file systems.
vlFileSystem::TvlFileSystem* LockFileSystemOf(QlnServices::TQlnServices* services) {
  rtl::Assert(services != nullptr && services->LockFileSystem && services->DataFileSystem, Unit,
              "Relation without the session's file systems");
  return services->LockFileSystem.get();
}
}  // namespace

void Initialization() {
  if (loadCounter-- == 0) DF = new TRelationList;
  Qln00::LinkedRecNo = TQlnRelation::LinkedRecordNumber;
}

void Finalization() {
  if (++loadCounter == 0) {
    delete DF;
    DF = nullptr;
  }
}

int16_t TRelationList::CalcRltnHdl(int16_t SessionHandle, TQlnRltnIdx RltnIdx) {
  return static_cast<int16_t>(static_cast<uint16_t>((SessionHandle - 1) * 256 + RltnIdx));
}

int16_t TRelationList::GetFreeHandle(int16_t SessionHandle) const {
  if (SessionHandle < 1 || SessionHandle > MaxSessionHandle) return 0;
  for (TQlnRltnIdx i = 1; i <= MaxRltnIdx; ++i) {
    int16_t handle = CalcRltnHdl(SessionHandle, i);
    if (slots_[handle] == nullptr) return handle;
  }
  return 0;
}

TQlnRelation* TRelationList::GetRelation(int16_t Handle) const { return InSlots(Handle) ? slots_[Handle] : nullptr; }

TQlnRelation* TRelationList::GetSessionRelation(int16_t SessionHandle, TQlnRltnIdx RltnIdx) const {
  return GetRelation(CalcRltnHdl(SessionHandle, RltnIdx));
}

bool TRelationList::SetRelation(int16_t Handle, TQlnRelation* Relation) {
  if (!InSlots(Handle)) return false;
  slots_[Handle] = Relation;
  return true;
}

void TRelationList::RemoveRelation(int16_t Handle) {
  if (InSlots(Handle)) slots_[Handle] = nullptr;
}

bool TRelationList::IsValidRltnHdl(int16_t Handle) const {
  if (!InSlots(Handle)) return false;
  const TQlnRelation* relation = slots_[Handle];
  return relation != nullptr && relation->GetActive();
}

bool TRelationList::IsValidRelation(int16_t SessionHandle, TQlnRltnIdx RltnIdx) const {
  return IsValidRltnHdl(CalcRltnHdl(SessionHandle, RltnIdx));
}

int16_t GetBaseRltn(int16_t Handle) {
  // A chain longer than the table has slots is a loop: stop there.
  for (int steps = 0; DF != nullptr && steps < MaxRelationHandles; ++steps) {
    const TQlnRelation* relation = DF->GetRelation(Handle);
    if (relation == nullptr || relation->BaseRltn < 1) break;
    Handle = relation->BaseRltn;
  }
  return Handle;
}

bool IsSafeIndexName(std::string_view Name) {
  return !Name.empty() && Name.find_first_of("\\/:") == std::string_view::npos &&
         Name.find("..") == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// The relation: creation

TQlnRelation::TQlnRelation(QlnServices::TQlnServices* services)
    : Services(services),
      DataFile(std::make_unique<TQlnDataFile>()),
      FullTextIndexes(std::make_shared<QlnFTIndex::TFullTextIndexes>()),
      MemoFile(std::make_shared<QlnBlobFile::TQlnMemoFile>()),
      BlobFile(std::make_shared<QlnBlobFile::TQlnBlobFile>()),
      LockFile(std::make_shared<QlnNet::TQlnLockFile>(LockFileSystemOf(services))) {
  InstallLockFileCallbacks();
}

TQlnRelation::TQlnRelation(const TQlnRelation& Source, int16_t Level, QlnServices::TQlnServices* services)
    : Services(services),
      DataFile(std::make_unique<TQlnDataFile>(*Source.DataFile,
                                              Level < 1 || Level > 3 ? Source.DataFile->Level : Level)),
      FullTextIndexes(std::make_shared<QlnFTIndex::TFullTextIndexes>()),
      MemoFile(std::make_shared<QlnBlobFile::TQlnMemoFile>()),
      BlobFile(std::make_shared<QlnBlobFile::TQlnBlobFile>()),
      LockFile(std::make_shared<QlnNet::TQlnLockFile>(LockFileSystemOf(services))) {
  IdIndex = Source.IdIndex;
  SysIndexCount = Source.SysIndexCount;
  LinkActive = Source.LinkActive;
  LinkVector = Source.LinkVector;
  AccessKind = Source.AccessKind;
  IdIndexOption = Source.IdIndexOption;
  BaseRltn = Source.BaseRltn;
  MemoFile->Assign(*Source.MemoFile);
  BlobFile->Assign(*Source.BlobFile);
  IndexCount = DataFile->HasAutoInc ? 2 : 0;
  for (int i = DataFile->HasAutoInc ? 0 : 1; i <= IndexCount; ++i) {
    IndexNames[i] = Source.IndexNames[i];
    if (Source.IndexFiles[i])
      IndexFiles[i] = std::make_shared<Qln00::TIndexFile>(*Source.IndexFiles[i], Services->DataFileSystem.get());
  }
  HasLinks = Source.HasLinks;
  IsRelTable = Source.IsRelTable;
  LinkedRltns = Source.LinkedRltns;
  IDInfos = Source.IDInfos;
  IDInfoPos = Source.IDInfoPos;
  OpenMode = Source.OpenMode;
  TempResult = Source.TempResult;
  Journal = Source.Journal;
  inTransaction_ = Source.inTransaction_;
}

TQlnRelation::TQlnRelation(TQlnRelation& Base, QlnServices::TQlnServices* services)
    : Services(services),
      DataFile(std::make_unique<TQlnDataFile>()),
      FullTextIndexes(Base.FullTextIndexes),
      MemoFile(Base.MemoFile),
      BlobFile(Base.BlobFile),
      LockFile(Base.LockFile),
      derived_(true) {
  BaseRltn = Base.GetRltnHdl();
  CurIndex = Base.CurIndex;
  LinkIndex = Base.LinkIndex;
  SysIndexCount = Base.SysIndexCount;
  LinkVector = Base.LinkVector;
  IdIndexOption = Base.IdIndexOption;
  AccessKind = Base.AccessKind == MarkZgr ? NummerZgr : Base.AccessKind;
  IndexCount = Base.IndexCount;
  IndexNames = Base.IndexNames;
  IndexFiles = Base.IndexFiles;
  Journal = Base.Journal;
  KeyBuffer = Base.KeyBuffer;
  OpenMode = Base.OpenMode;
  HasLinks = Base.HasLinks;
  IsRelTable = Base.IsRelTable;
  LinkedRltns = Base.LinkedRltns;
  IDInfos = Base.IDInfos;
  IDInfoPos = Base.IDInfoPos;
}

TQlnRelation::~TQlnRelation() {
  // A derived relation may keep the shared lock file alive: it must not
  // call back into this object any more.
  if (!derived_ && LockFile) {
    LockFile->OnRegisterLock = nullptr;
    LockFile->OnUnregisterLock = nullptr;
    LockFile->OnUpdate = nullptr;
    LockFile->OnSendFiles = nullptr;
    LockFile->OnError = nullptr;
    LockFile->OnCheckRollback = nullptr;
  }
  QlnMarks::DeleteMarks(Marks);
}

void TQlnRelation::InstallLockFileCallbacks() {
  LockFile->OnRegisterLock = [this](bool forWrite) { RegisterLock(forWrite); };
  LockFile->OnUnregisterLock = [this](bool forWrite) { UnregisterLock(forWrite); };
  LockFile->OnUpdate = [this](int32_t counter, int32_t records, uint16_t indexes) {
    UpdateFile(counter, records, indexes);
  };
  LockFile->OnSendFiles = [this] { LockSendFiles(); };
  LockFile->OnError = [this](int16_t code, const std::string& text) { Error(code, text); };
  // A session that died inside a transaction left its journal; this
  // relation's own open transaction is never replayed from here.
  LockFile->OnCheckRollback = [this]() -> int16_t { return inTransaction_ ? 0 : RollBackLeftJournal(false); };
}

int16_t TQlnRelation::GetRltnHdl() const { return TRelationList::CalcRltnHdl(Services->SessionHandle, RltnIdx); }

void TQlnRelation::Error(int16_t Code, const std::string& Description) {
  Services->SetLastError(static_cast<int16_t>(Code < 0 ? -Code : Code), Description);
}

void TQlnRelation::ForgetIDInfos() {
  for (TIDInfo& info : IDInfos) info = TIDInfo{};
  IDInfoPos = 0;
}

// ---------------------------------------------------------------------------
// Files

void TQlnRelation::DetermineDataFileSystem() {
  std::string dir = vlUtils::ExcludeTrailingPathDelimiter(DataFile->Directory);
  vlFileSystem::TvlFileSystem* fs = dir.empty() ? Services->DataFileSystem.get() : Services->LockFileSystem.get();
  if (!DataFile->GetIsOpen()) DataFile->SetFileSystem(fs);
  if (!derived_) {
    if (!MemoFile->IsOpen()) MemoFile->SetFileSystem(fs);
    if (!BlobFile->IsOpen()) BlobFile->SetFileSystem(fs);
  }
  DataFile->SetFileName(Services->DataFileSystem->ExpandFileName(DataFile->GetFileName()));
}

std::string TQlnRelation::GetPhysicalDirectory() {
  if (Services->DatabaseType == QlnServices::dbtDbDirectory) return DataFile->Directory;
  return vlUtils::IncludeTrailingPathDelimiter(Services->LockFileSystem->BaseDirectory());
}

namespace {
std::string WithExt(const QlnDataFile::TQlnDataFile& f, std::string_view ext) {
  std::string name;
  QlnFile::MakeFileName(f.Directory, f.FileName, std::string(ext), name);
  return name;
}
}  // namespace

int16_t TQlnRelation::NewMemoFile() {
  MemoFile->FileName = WithExt(*DataFile, MmoExt);
  MemoFile->Mode = DataFile->FileMode;
  MemoFile->Key = static_cast<int32_t>(DataFile->Key);
  return MemoFile->NewFile();
}

int16_t TQlnRelation::NewBlobFile() {
  BlobFile->FileName = WithExt(*DataFile, BlbExt);
  BlobFile->Mode = DataFile->FileMode;
  BlobFile->Key = static_cast<int32_t>(DataFile->Key);
  BlobFile->SetBlockSize(Services->BlobBlockSize);
  return BlobFile->NewFile();
}

int16_t TQlnRelation::NewFile() {
  DetermineDataFileSystem();
  DataFile->FileMode = win::fmOpenReadWrite | win::fmShareExclusive;
  LockFile->NetMode = false;
  NormIndFiles();
  const bool hasMemo = DataFile->HasMemo;
  const bool hasBlob = DataFile->HasBlob;
  int16_t r = DataFile->NewFile();
  if (r != 0) {
    DataFile->Close();
    Error(r, DataFile->GetFileName());
    return r;
  }
  DataFile->Close();
  CreateSystemIndexes();
  if (hasMemo && (r = NewMemoFile()) != 0) return r;
  if (hasBlob && (r = NewBlobFile()) != 0) return r;
  return 0;
}

int16_t TQlnRelation::LogIn() {
  const std::string dir = GetPhysicalDirectory();
  if (QlnString::InPath(Services->LocalPaths, dir, false, false)) {
    LockFile->LocalMode = true;
    return 0;
  }
  bool shared = true;
  if (OpenMode & 0x100) shared = QlnString::InPath(Services->NetPaths, dir, true, QlnString::IsNet(dir));
  LockFile->NetMode = shared;
  if (!shared) return 0;
  if (Services->ConnectionId == 0) {
    Error(107, "");
    LockFile->NetMode = false;
    return 107;
  }
  if (Services->UserName.empty()) Services->UserName = "Conn" + std::to_string(1 + win::Random(999));
  int16_t r = LockFile->LogIn(dir + DataFile->FileName, IsRelTable, Services->ConnectionId,
                              Services->UserName.substr(0, 12));
  return static_cast<int16_t>(r < 0 ? -r : r);
}

bool TQlnRelation::TakeIndexNames() {
  for (const std::string& name : DataFile->IndexNames)
    if (!IsSafeIndexName(name)) return false;
  IndexCount = 0;
  for (const std::string& name : DataFile->IndexNames) {
    if (IndexCount >= 15) break;
    IndexNames[++IndexCount] = name.substr(0, 44);
  }
  return true;
}

void TQlnRelation::CloseMemoAndBlob() {
  if (MemoFile->IsOpen()) MemoFile->Close();
  if (BlobFile->IsOpen()) BlobFile->Close();
}

void TQlnRelation::FailOpen(int16_t code, const std::string& text, bool readLocked) {
  CloseMemoAndBlob();
  EntladeIndex(false);
  for (std::string& name : IndexNames) name.clear();
  IndexCount = 0;
  DataFile->Close();
  if (readLocked) LockFile->EndRead();
  if (LockFile->NetStream) LockFile->LogOut();
  LockFile->NetMode = false;
  LockFile->CheckUpdates = true;
  Error(code, text);
}

int16_t TQlnRelation::Open() {
  rtl::Assert(!derived_ && !GetActive(), Unit, "Open of a derived or open relation");
  DetermineDataFileSystem();
  const bool writeAsked = (OpenMode & 0x0F) != 0;
  uint8_t mode = writeAsked ? win::fmOpenReadWrite | win::fmShareDenyNone : win::fmOpenRead | win::fmShareDenyNone;
  const std::string name = DataFile->GetFileName();
  if (!DataFile->FileSystem->FileExists(name)) {
    Error(37, name);
    return -37;
  }
  LockFile->CheckUpdates = false;
  LockFile->LocalMode = false;
  if (int16_t r = LogIn(); r != 0) {
    static constexpr struct {
      int16_t login, code;
    } map[] = {{5, -115}, {107, -107}, {6, -110}, {7, -141}, {8, -142}, {3, -3}};
    int16_t code = -106;
    for (const auto& m : map)
      if (m.login == r) code = m.code;
    LockFile->CheckUpdates = true;
    Error(code, name);
    return code;
  }
  if (!LockFile->NetMode)
    mode = !writeAsked || LockFile->LocalMode ? win::fmOpenRead | win::fmShareDenyNone
                                              : win::fmOpenReadWrite | win::fmShareExclusive;
  if (int16_t r = LockFile->WaitRead(); r != 0) {
    FailOpen(r, name, false);
    return r;
  }
  auto fail = [&](int16_t code, const std::string& text) {
    FailOpen(code, text, true);
    return code;
  };
  DataFile->FileMode = mode;
  DataFile->ExpectedPassword = Password;
  if (int16_t r = DataFile->Open(); r != 0) return fail(r, name);
  if (int16_t r = Services->LoadLangDriver(DataFile->LangDriver.Str()); r < 0) return fail(r, "");
  // Memo references of the old short form never get here: the data file
  // refuses them as a damaged header.
  AccessKind = NummerZgr;
  countChanged_ = flushPending_ = false;
  if (!TakeIndexNames()) return fail(QlnDataFile::errRead, name);
  IdIndex = IndexCount != 0 ? 1 : 0;
  TakeIndexObjects(1);
  NormIndFiles();
  if (DataFile->HasMemo) {
    MemoFile->FileName = WithExt(*DataFile, MmoExt);
    MemoFile->Mode = mode;
    MemoFile->Key = static_cast<int32_t>(DataFile->Key);
    if (MemoFile->Open() != 0) return fail(-31, MemoFile->FileName);
  }
  if (DataFile->HasBlob) {
    BlobFile->FileName = WithExt(*DataFile, BlbExt);
    BlobFile->Mode = mode;
    BlobFile->Key = static_cast<int32_t>(DataFile->Key);
    if (BlobFile->Open() != 0) return fail(-111, BlobFile->FileName);
  }
  LadeIndex();
  if (Hooks.LoadFullTextFile)
    if (int16_t r = Hooks.LoadFullTextFile(*this); r != 0) return fail(static_cast<int16_t>(r < 0 ? r : -r), "");
  if (CheckRollBack() != 0) return fail(QlnDataFile::errCannotOpen, "");
  FlushNet();
  LockFile->EndRead();
  LockFile->CheckUpdates = true;
  return 0;
}

int16_t TQlnRelation::FlushNet() {
  flushPending_ = false;
  return LockFile ? LockFile->FlushNet(DataFile->RecCount, static_cast<int16_t>(IndexCount)) : 0;
}

bool TQlnRelation::DropIndexes(bool derivedClose) {
  bool removed = false;
  for (int i = 1; i <= IndexCount;) {
    const std::string& name = IndexNames[i];
    bool drop = derivedClose ? QlnFile::TestExt(name, std::string(TmpExt))
                             : IsTempIndexName(name) || (IndexAt(i) != nullptr && IndexAt(i)->Damaged &&
                                                         QlnFile::TestExt(name, ".ind"));
    if (!drop) {
      ++i;
      continue;
    }
    if (Qln00::TIndexFile* file = IndexAt(i)) file->Schliesse_Index(!derivedClose);
    DataFile->DeleteIndexName(static_cast<uint8_t>(i));
    DeleteIndex(i);
    removed = true;
  }
  return removed;
}

int16_t TQlnRelation::Close() {
  if (derived_) {
    DropIndexes(true);
    QlnMarks::DeleteMarks(Marks);
    return DataFile->Close();
  }
  if (!GetActive()) return 0;
  const bool send = Services->SendActive;
  Services->SendActive = false;
  LockFile->IncWaiters();
  if (LockFile->Check1Write()) {
    const bool canWrite = (DataFile->FileMode & 3) != 0;
    if (DropIndexes(false) && canWrite) DataFile->WriteIndexNames();
    // Only a relation that changed the record count cuts the file: opening
    // and closing never changes a file's bytes. An open transaction, or a
    // journal left behind, keeps the records the journal may bring back.
    if (canWrite && countChanged_ && !inTransaction_ && DataFile->DoGetFileSize() == 0 &&
        !DataFile->FileSystem->FileExists(JournalName()))
      DataFile->Truncate();
    EndWrite();
  } else {
    LockFile->DecWaiters();
  }
  CloseMemoAndBlob();
  EntladeIndex(false);
  ForgetIDInfos();
  int16_t r = DataFile->Close();
  if (LockFile->NetStream) LockFile->LogOut();
  countChanged_ = flushPending_ = false;
  Services->SendActive = send;
  return r;
}

int16_t TQlnRelation::Rename(const std::string& NewName) {
  // The table's structure tells which files it has: a closed table is
  // opened first.
  if (!GetActive())
    if (int16_t r = Open(); r != 0) return r;
  std::string dir, oldName, oldExt, newDir, newName, newExt;
  QlnFile::FSplit(DataFile->GetFileName(), dir, oldName, oldExt);
  QlnFile::FSplit(NewName, newDir, newName, newExt);
  if (newExt.empty()) newExt = oldExt;
  const std::string oldFull = DataFile->GetFileName();
  Close();
  const bool hasAuto = DataFile->HasAutoInc, hasMemo = DataFile->HasMemo, hasBlob = DataFile->HasBlob;
  const int level = DataFile->Level;
  const int indexFiles = hasAuto ? IndexCount - 1 : IndexCount;
  vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;

  // Every file of the table as (old name, new name); the table stays in
  // its directory.
  std::vector<std::pair<std::string, std::string>> files;
  auto add = [&](const std::string& oldFile, const std::string& newFile) { files.emplace_back(oldFile, newFile); };
  add(dir + oldName + oldExt, dir + newName + newExt);
  for (std::string_view ext : {QlnDataFile::DatExt, QlnDataFile::RelExt, QlnDataFile::CinExt})
    if (!QlnFile::TestExt(oldExt, std::string(ext))) add(dir + oldName + std::string(ext), dir + newName + std::string(ext));
  auto indexFile = [&](const std::string& table, const std::string& ext) {
    std::string result;
    if (level < 2) QlnFile::MakeOldIndexFileName(dir, table, ext, result);
    else result = dir + table.substr(0, 44) + ext;
    return result;
  };
  if (hasAuto)
    for (std::string_view ext : {InrExt, IdExt}) add(indexFile(oldName, std::string(ext)), indexFile(newName, std::string(ext)));
  if (hasMemo) add(dir + oldName + std::string(MmoExt), dir + newName + std::string(MmoExt));
  if (hasBlob) add(dir + oldName + std::string(BlbExt), dir + newName + std::string(BlbExt));
  for (int i = 1; i <= indexFiles; ++i) {
    std::string ext = ".in" + std::string(1, static_cast<char>(48 + i));
    add(indexFile(oldName, ext), indexFile(newName, ext));
  }

  std::vector<size_t> done;
  int16_t result = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (!fs->FileExists(files[k].first)) continue;
    if (!fs->RenameFile(files[k].first, files[k].second)) {
      // Put back what was renamed; the table keeps its old name.
      for (auto it = done.rbegin(); it != done.rend(); ++it) fs->RenameFile(files[*it].second, files[*it].first);
      Error(3, files[k].first);
      result = -3;
      break;
    }
    done.push_back(k);
  }
  DataFile->SetFileName(result == 0 ? dir + newName + newExt : oldFull);
  int16_t opened = Open();
  // The system indexes are named after the table: the header's names
  // follow the files.
  if (opened == 0 && (DataFile->FileMode & 3) != 0) WriteIndNames();
  return result != 0 ? result : opened;
}

bool TQlnRelation::Empty() {
  if (DataFile->RecCount == 0) return true;
  if (AccessKind == MarkZgr) return Marks.Count == 0;
  if (AccessKind == IndexZgr && (RangeStart || RangeEnd)) {
    const TKeyBuffer saved = KeyBuffer;
    int16_t code = 0;
    ErsteRecNr(true, code);
    KeyBuffer = saved;
    return code != 0;
  }
  return false;
}

int16_t TQlnRelation::ClearDat() {
  LockFile->IncWaiters();
  if (!CheckWrite()) {
    LockFile->DecWaiters();
    Error(103, "");
    return -103;
  }
  // A neutral deletion entry does not fit an empty table.
  if (int16_t r = ForgetNeutralDeletion(); r != 0) {
    EndWrite();
    return r;
  }
  // Every step runs; the first failure is the answer.
  int16_t result = 0;
  auto step = [&](int16_t code) {
    if (result == 0 && code < 0) result = code;
  };
  DataFile->RecCount = 0;
  RecordCountChanged();
  step(DataFile->DoPutFileSize());
  step(RegenIndex(nullptr));
  DataFile->NextAutoNumber = 1;
  if (DataFile->HasMemo) {
    MemoFile->Close();
    step(NewMemoFile());
    step(MemoFile->Open());
  }
  if (DataFile->HasBlob) {
    BlobFile->Close();
    step(NewBlobFile());
    step(BlobFile->Open());
  }
  if (RelationEmptied) RelationEmptied(GetRltnHdl());
  ForgetIDInfos();
  if (DataFile->HasAutoInc) step(DataFile->DoPutRecordId(DataFile->NextAutoNumber));
  step(DataFile->Truncate());
  DataFile->ClrCache();
  EndWrite();
  if (SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, 0);
  if (result != 0) Error(result, DataFile->GetFileName());
  return result;
}

// ---------------------------------------------------------------------------
// Table locking

int16_t TQlnRelation::WaitRead() { return LockFile ? LockFile->WaitRead() : 0; }
int16_t TQlnRelation::WaitWrite() {
  const int16_t r = LockFile ? LockFile->WaitWrite() : 0;
  if (r == 0) ++writeDepth_;
  return r;
}
int16_t TQlnRelation::EndRead() { return LockFile ? LockFile->EndRead() : 0; }

int16_t TQlnRelation::EndWrite() {
  // The record count that appends inside the access kept back goes out
  // while the lock is still held.
  if (writeDepth_ > 0) --writeDepth_;
  if (writeDepth_ == 0) {
    const int16_t counted = DataFile->PutPendingFileSize();
    JournalOwner()->EndDeletionJournal(counted == 0);
    // Another process reads the indexes from their files: the pages
    // changed in this access go out before the lock does (they stay
    // cached).
    if (LockFile && LockFile->NetMode) WriteChangedIndexes();
  }
  // Another process must never adopt a stale record count.
  if (LockFile && flushPending_ && LockFile->NetMode) FlushNet();
  // What the outermost write access changed is committed before the caller
  // hears of it (a container otherwise keeps it, and its lock, until its
  // commit thread's next pass), so a process killed afterwards loses
  // nothing acknowledged; and before the table's lock goes, so the next
  // writer finds the container free. Nested accesses, also those of views
  // on this table, leave it to the outermost one.
  const bool nested = writeDepth_ > 0 || (LockFile && LockFile->NetMode && LockFile->WriteCount > 1);
  vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;
  const bool committed = nested || fs == nullptr || fs->CommitNow();
  if (!committed) {
    // The access was undone: what this process holds of the table is read
    // anew from what the file system holds.
    Error(3, DataFile->GetFileName());
    DataFile->DoGetFileSize();
    UpdateFile(LockFile ? LockFile->LastUpdateCounter : 0, DataFile->RecCount, static_cast<uint16_t>(IndexCount));
    if (LockFile && LockFile->NetMode) FlushNet();
  }
  const int16_t r = LockFile ? LockFile->EndWrite() : 0;
  return committed ? r : int16_t{3};
}

void TQlnRelation::WriteChangedIndexes() {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    const Qln00::TIndexFile* file = IndexAt(slot);
    if (file != nullptr && file->IsOpen && file->BTree && file->BTree->PagesChanged()) FlushInd(slot);
  }
}

bool TQlnRelation::CheckRead() { return LockFile && LockFile->CheckRead(); }
bool TQlnRelation::CheckWrite() { return CountWrite(LockFile && LockFile->CheckWrite()); }
bool TQlnRelation::Check1Write() { return CountWrite(LockFile && LockFile->Check1Write()); }

bool TQlnRelation::CountWrite(bool Taken) {
  if (Taken) ++writeDepth_;
  return Taken;
}
int16_t TQlnRelation::CheckEdit() { return LockFile ? LockFile->CheckEdit(DataFile->CurRecNo) : 0; }
int16_t TQlnRelation::EndEdit() { return LockFile ? LockFile->EndEdit(DataFile->CurRecNo) : 0; }
int16_t TQlnRelation::IncWaiters() { return LockFile ? LockFile->IncWaiters() : 0; }
int16_t TQlnRelation::DecWaiters() { return LockFile ? LockFile->DecWaiters() : 0; }
int32_t TQlnRelation::NetUsers() { return LockFile ? LockFile->NetUsers() : 0; }

bool TQlnRelation::MustUpdate(int32_t& UpdateCounter, int32_t& RecordCount, uint16_t& Count) {
  return LockFile && LockFile->MustUpdate(UpdateCounter, RecordCount, Count);
}

int16_t TQlnRelation::TestEdit(int32_t OldRecNo, int32_t NewRecNo) {
  return LockFile ? LockFile->TestEdit(OldRecNo, NewRecNo) : 0;
}

int16_t TQlnRelation::SetFlag(QlnNet::Flags Flag, bool Take, bool CountUpdate) {
  return LockFile ? LockFile->SetFlag(Flag, Take, CountUpdate) : 0;
}

void TQlnRelation::RegisterLock(bool ForWrite) {
  if (RltnIdx == 0) return;
  QlnServices::IncludeRltnIdx(ForWrite ? Services->WriteLockSet : Services->ReadLockSet, RltnIdx);
}

void TQlnRelation::UnregisterLock(bool ForWrite) {
  if (RltnIdx == 0) return;
  QlnServices::ExcludeRltnIdx(ForWrite ? Services->WriteLockSet : Services->ReadLockSet, RltnIdx);
}

void TQlnRelation::LockSendFiles() {
  if (OnSendFiles) OnSendFiles();
}

int32_t TQlnRelation::CheckUpdate() {
  if (derived_) {
    TQlnRelation* base = DF != nullptr ? DF->GetRelation(GetBaseRltn(BaseRltn)) : nullptr;
    return base != nullptr && base != this && !base->derived_ ? base->CheckUpdate() : 0;
  }
  int32_t counter = 0, records = 0;
  uint16_t indexes = 0;
  if (!MustUpdate(counter, records, indexes)) return 0;
  UpdateFile(counter, records, indexes);
  return 1;
}

void TQlnRelation::UpdateFile(int32_t UpdateCounter, int32_t RecordCount, uint16_t Count) {
  bool& busy = Services->InUpdateFile[RltnIdx];
  if (busy) return;
  busy = true;
  ForgetIDInfos();
  DataFile->ClrCache();
  ReleasePageCaches();
  DataFile->RecCount = RecordCount;
  if (DataFile->HasAutoInc) DataFile->DoGetRecordId(DataFile->NextAutoNumber);
  if (Count != IndexCount && WaitRead() == 0) {
    // The names are cleared and read again, so that an index another
    // process created is picked up; unsafe names leave the old list.
    const std::vector<std::string> oldNames = DataFile->IndexNames;
    if (DataFile->ReadIndNames(IndexCount) != 0 || !TakeIndexNames()) DataFile->IndexNames = oldNames;
    else
      OpenAllIndexFiles(0);
    EndRead();
  }
  UpdateIndex();
  LockFile->LastUpdateCounter = UpdateCounter;
  bool reread = false;
  if (LockFile->NetMode && LockFile->MovStream) {
    const int32_t size = LockFile->MovStream->Size();
    uint8_t entry[8];
    while (size >= 0 && LockFile->MovPosition + 8 <= size &&
           LockFile->MovStream->ReadNBytes(LockFile->MovPosition, 8, entry, 0) == 0) {
      int32_t deleted, moved;
      std::memcpy(&deleted, entry, 4);
      std::memcpy(&moved, entry + 4, 4);
      int32_t& cur = DataFile->CurRecNo;
      if (cur == deleted) {
        int16_t status = 0;
        switch (AccessKind) {
          case NummerZgr:
            cur = deleted < DataFile->RecCount ? deleted + 1 : deleted - 1;
            break;
          case MarkZgr: {
            int32_t next = QlnMarks::FindNextMark(Marks, deleted, status);
            if (status != 0) next = QlnMarks::FindPrevMark(Marks, deleted, status);
            // The next mark may be the record that moved: it now stands
            // at the deleted number.
            cur = status != 0 ? 0 : next == moved ? deleted : next;
            break;
          }
          case IndexZgr:
            cur = SeekKeyBuffer();
            break;
          case SortZgr:
            break;
        }
        reread = true;
      } else if (cur == moved) {
        cur = deleted;
      }
      if (ReplaceMarks) ReplaceMarks(GetRltnHdl(), deleted, moved);
      QlnMarks::DeleteMark(Marks, deleted);
      QlnMarks::ReplaceMark(Marks, moved, deleted);
      LockFile->MovPosition += 8;
    }
  }
  if (reread && DataFile->CurRecNo >= 1 && DataFile->CurRecNo <= DataFile->RecCount)
    DataFile->ReadRec(DataFile->CurRecNo);
  if (SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, 0);
  busy = false;
}

// --- Index files: slots, opening and naming

namespace {

bool IsUserIndexName(std::string_view Name) { return QlnFile::TestExt(std::string(Name), ".ind"); }

bool EmptyVector(const QlnDataFile::TIndexVector& Vector) { return Qln00::GetPart(Vector, 0).FieldNo == 0; }

// Temporary indexes outside the table's directory lie in the operating
// system's file system, also for a single-file database.
vlFileSystem::TvlFileSystem* FileSystemFor(const TQlnRelation& Rel, const std::string& Dir) {
  return Dir == Rel.DataFile->Directory ? Rel.DataFile->FileSystem : Rel.Services->LockFileSystem.get();
}

// Process-wide numbering of temporary index files.
std::atomic<uint32_t> tempIndexCounter{0};

}  // namespace

int32_t TQlnRelation::LinkedRecordNumber(TQlnRelation& Rel, uint16_t FieldNo, int32_t L) {
  if (FieldNo < 1 || FieldNo > Rel.DataFile->ColumnCount || DF == nullptr) return 0;
  const auto handle = static_cast<int16_t>(Rel.DataFile->Column(FieldNo).LinkRltnHdl);
  TQlnRelation* other = DF->IsValidRltnHdl(handle) ? DF->GetRelation(handle) : nullptr;
  if (other == nullptr) return 0;
  int32_t result = other->DataFile->RecCount + 1;
  if (other->DataFile->RecCount > 0 && other->CheckIndexOpen(0, false)) {
    const TKeyBuffer saved = other->KeyBuffer;
    TKeyBuffer& key = other->KeyBuffer;
    key.fill(0);
    std::memcpy(key.data() + 4, &L, 4);
    int32_t found = 0;
    if (other->IndexFiles[0]->Suche_Index(key) == 0) std::memcpy(&found, key.data() + 4, 4);
    if (found == L) result = Qln00::KeyRecNo(key);
    other->KeyBuffer = saved;
  }
  return result;
}

namespace {

// Records read in blocks for a pass over the whole table, each as ReadRec
// gives it (descrambled on its own).
class TRecordBlocks {
 public:
  explicit TRecordBlocks(QlnDataFile::TQlnDataFile& File)
      : file_(File), perBlock_(File.RecordsPerBlock()) {}
  // nullptr when the record cannot be read.
  const uint8_t* Record(int32_t RecNo) {
    const int32_t size = file_.RecordSize;
    if (RecNo < first_ || RecNo >= first_ + count_) {
      const int32_t count = std::min(perBlock_, file_.RecCount - RecNo + 1);
      if (count < 1 || RecNo < 1) return nullptr;
      buffer_.resize(static_cast<size_t>(count) * static_cast<size_t>(size));
      first_ = RecNo;
      count_ = 0;
      if (file_.ReadRecords(RecNo, count, buffer_.data()) != 0) return nullptr;
      count_ = count;
    }
    return buffer_.data() + static_cast<size_t>(RecNo - first_) * static_cast<size_t>(size);
  }

 private:
  QlnDataFile::TQlnDataFile& file_;
  const int32_t perBlock_;
  std::vector<uint8_t> buffer_;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

}  // namespace

int TQlnRelation::FirstIndexSlot() const { return DataFile->HasAutoInc ? 0 : 1; }

Qln00::TIndexFile* TQlnRelation::IndexAt(int Slot) const {
  return Slot >= 0 && Slot < static_cast<int>(IndexFiles.size()) ? IndexFiles[static_cast<size_t>(Slot)].get()
                                                                 : nullptr;
}

std::string TQlnRelation::GetIndexDir(int Slot) const {
  const std::string& name = IndexNames[static_cast<size_t>(Slot)];
  if (!IsTempIndexName(name) || (!derived_ && LockFile && LockFile->NetMode) || Services->PrivateDir.empty())
    return DataFile->Directory;
  return Services->PrivateDir;
}

uint8_t TQlnRelation::GetIndexMode(int Slot) const {
  if (IsTempIndexName(IndexNames[static_cast<size_t>(Slot)])) return win::fmOpenReadWrite | win::fmShareDenyNone;
  return DataFile->FileMode;
}

void TQlnRelation::NewInd(uint8_t Slot, const std::string& BaseName, const std::string& Extension, int16_t& Code) {
  Code = 0;
  if (Slot >= IndexFiles.size()) {
    Code = -99;
    return;
  }
  const int16_t level = DataFile->Level;
  const std::string name = Qln00::IndexFileName(BaseName, Extension, level);
  // Any name but an empty one (a slot whose stored name follows) must be a
  // plain file name.
  if (!name.empty() && (name.size() > 44 || !IsSafeIndexName(name))) {
    Code = -2;
    return;
  }
  std::string& slotName = IndexNames[Slot];
  slotName = name;
  const std::string dir = GetIndexDir(Slot);
  vlFileSystem::TvlFileSystem* fs = FileSystemFor(*this, dir);
  auto& file = IndexFiles[Slot];
  try {
    if (!file) file = std::make_shared<Qln00::TIndexFile>(fs);
  } catch (const std::bad_alloc&) {
    Code = -99;
    return;
  }
  file->Level = level;
  file->Name = name;
  file->Directory = dir;
  file->Mode = GetIndexMode(Slot);
  file->Compare = Qln00::KeyOrder(*this);
  file->LockFunc = [this](bool forWrite) { return AcquireLock(forWrite); };
  file->UnlockFunc = [this](bool forWrite) { return ReleaseLock(forWrite); };
  file->ErrorFunc = [this](int16_t code, const std::string& text) { Error(code, text); };
}

void TQlnRelation::NewTempInd(uint8_t Slot, int16_t& Code) {
  std::string table, dir, ext;
  QlnFile::FSplit(DataFile->FileName, dir, table, ext);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint32_t n = ++tempIndexCounter;
    char base[48];
    if (DataFile->Level < 2)
      std::snprintf(base, sizeof base, "%08X", ((pid & 0xFFFFFu) << 12) ^ (n & 0xFFFu) ^ ((n >> 12) << 20));
    else
      std::snprintf(base, sizeof base, "%.16s~%X_%d_%X", table.c_str(), pid, Services->SessionHandle, n);
    NewInd(Slot, base, std::string(TmpExt), Code);
    if (Code != 0) return;
    bool taken = false;
    for (int i = 0; i < static_cast<int>(IndexFiles.size()); ++i)
      if (i != Slot && IndexFiles[static_cast<size_t>(i)] && QlnString::StrCmpIAnsi(IndexNames[static_cast<size_t>(i)], IndexNames[Slot]) == 0)
        taken = true;
    Qln00::TIndexFile& file = *IndexFiles[Slot];
    if (!taken && !file.BTree->IsOpen() && !FileSystemFor(*this, file.Directory)->FileExists(file.GetFileName())) return;
  }
  Code = -99;
}

void TQlnRelation::NormIndFiles() {
  std::string dir, base, ext;
  QlnFile::FSplit(DataFile->GetFileName(), dir, base, ext);
  const bool autoInc = DataFile->HasAutoInc;
  SysIndexCount = autoInc ? 1 : 0;
  int16_t code = 0;
  for (uint16_t c = 1; c <= DataFile->ColumnCount; ++c) {
    const QlnDataFile::TColumnDefinition& column = DataFile->Column(c);
    if (column.DataType != QlnDataFile::ctLink || column.Width == 0 || QlnDataFile::HasUndefFlag(DataFile->ColumnArray(), c))
      continue;
    if (SysIndexCount >= 15) break;
    ++SysIndexCount;
    const int number = autoInc ? SysIndexCount - 1 : SysIndexCount;
    std::string linkExt = ".in" + std::to_string(number % 10);
    NewInd(SysIndexCount, base, linkExt, code);
    if (Qln00::TIndexFile* file = IndexAt(SysIndexCount); file != nullptr && code == 0) {
      file->Header.Vector = {};
      Qln00::SetPart(file->Header.Vector, 0, {c, 4, QlnDataFile::ctLink});
    }
  }
  if (autoInc) {
    NewInd(0, base, std::string(InrExt), code);
    if (Qln00::TIndexFile* file = IndexAt(0); file != nullptr && code == 0) {
      file->Header.Vector = {};
      Qln00::SetPart(file->Header.Vector, 0, {DataFile->AutoIncColumn, 4, QlnDataFile::ctAutoInc});
    }
    NewInd(1, base, std::string(IdExt), code);
    if (Qln00::TIndexFile* file = IndexAt(1); file != nullptr && code == 0) file->Header.Vector = DataFile->IDIndexVector;
  }
  if (SysIndexCount > IndexCount) IndexCount = SysIndexCount;
}

void TQlnRelation::CreateSystemIndexes() {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    auto& file = IndexFiles[static_cast<size_t>(slot)];
    if (!file) continue;
    file->Header.Distinct = 1;
    uint16_t size = 0;
    Qln00::CalcIndSize(file->Header.Vector, size);
    file->Header.KeySize = size;
    file->Unique = slot == 1 && IdIndexOption;
    if (file->Erzeuge_Index(Services->IndexPageSize) == 0)
      file->Schliesse_Index(true);
    else
      Error(4, file->GetFileName());
    file.reset();
    IndexNames[static_cast<size_t>(slot)].clear();
  }
}

void TQlnRelation::TakeIndexObjects(int From) {
  int16_t code = 0;
  for (int slot = std::max(From, 1); slot <= IndexCount; ++slot) {
    auto& file = IndexFiles[static_cast<size_t>(slot)];
    const std::string name = IndexNames[static_cast<size_t>(slot)];
    // An object that now stands for another index is dropped.
    if (file && QlnString::StrCmpIAnsi(file->Name, name) != 0) {
      file->Schliesse_Index(false);
      file.reset();
    }
    NewInd(static_cast<uint8_t>(slot), "", "", code);
    IndexNames[static_cast<size_t>(slot)] = name;
    if (file) {
      file->Name = name;
      file->Directory = GetIndexDir(slot);
      file->Mode = GetIndexMode(slot);
    }
  }
  for (int slot = IndexCount + 1; slot < static_cast<int>(IndexFiles.size()); ++slot) {
    auto& file = IndexFiles[static_cast<size_t>(slot)];
    if (file) file->Schliesse_Index(false);
    file.reset();
    IndexNames[static_cast<size_t>(slot)].clear();
  }
}

int16_t TQlnRelation::OpenIndexFile(uint8_t Slot, bool Locked) { return OpenIndex(Slot, Locked, true); }

int16_t TQlnRelation::OpenIndex(uint8_t Slot, bool Locked, bool Compare) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  if (file == nullptr) return -2;
  if (!file->IsOpen && !file->Damaged) {
    // Taken before any lock of this opening.
    const bool writing = writeDepth_ > 0 || (LockFile && LockFile->WriteCount > 0);
    // The file and the record count are read under one read lock, so that
    // both belong to one state of the table.
    if (AcquireLock(false) != 0) return Locked ? -103 : 0;
    int16_t r = InspectIndex(Slot, false, Compare, writing);
    ReleaseLock(false);
    if (r != RepairNeeded) return r;
    // Others may read the file: it changes only under the write lock, and
    // never through a handle that cannot write. Left untouched, the index
    // is not damaged: the next opening tries again.
    const bool readOnly = (file->Mode & 3) == 0;
    if (readOnly || AcquireLock(true) != 0) {
      file->Damaged = false;
      if (readOnly) Error(13, file->Name);
      else Error(103, DataFile->GetFileName());
      return -1;
    }
    r = InspectIndex(Slot, true, Compare, writing);
    ReleaseLock(true);
    return r;
  }
  if (file->Damaged && file->BTree->ResultCode == 2 && IsUserIndexName(file->Name)) {
    DropDamagedIndex(Slot);
    return -2;
  }
  return -2;
}

int32_t TQlnRelation::RecordCountUnderLock(bool Writing) {
  if (!Writing && DataFile->DoGetFileSize() != 0) return -1;
  return DataFile->RecCount < 0 ? -1 : DataFile->RecCount;
}

int16_t TQlnRelation::InspectIndex(uint8_t Slot, bool Repair, bool Compare, bool Writing) {
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  const bool systemOrTemp = !IsUserIndexName(file.Name);
  // A system or temporary index's vector comes from the table; a file
  // that cannot be read must not replace it.
  const QlnDataFile::TIndexVector tableVector = file.Header.Vector;
  const int32_t recordCount = Compare ? RecordCountUnderLock(Writing) : -1;
  const int16_t r = file.Open_Index();
  auto leave = [&] {
    file.Schliesse_Index(false);
    file.Header.Vector = tableVector;
    return RepairNeeded;
  };
  // A header that promises more pages than the file holds: a writer died
  // between writing the header and its pages. The definition in the
  // header is whole. Other sessions may hold the file open, so it is not
  // made anew: it gets its pages back and its keys are built again in
  // place from the records.
  if (r == -QlnBTree::btrDamaged && !IndexOnly()) return Repair ? RebuildLostPages(Slot, Writing) : leave();
  bool recreated = false;
  if (r != 0 && systemOrTemp && (r == -2 || r == -13 || r == -QlnBTree::btrBadHeader) &&
      !EmptyVector(tableVector)) {
    if (!Repair) return leave();
    file.Header.Vector = tableVector;
    if (file.Erzeuge_Index(Services->IndexPageSize) != 0) return 0;
    file.Damaged = false;
    recreated = true;
  } else if (r == -13) {
    // The header does not fit its own file: the definition is lost.
    file.Damaged = true;
    return 0;
  } else if (r != 0) {
    return 0;
  }
  if (!recreated && Qln00::IV_Okay(*this, file.Header.Vector) &&
      (recordCount < 0 || file.Header.KeyCount == recordCount))
    return 0;
  if (!Repair) return leave();
  Error(13, file.Name);
  file.IsOpen = true;
  if (ErzeugeIndexFile(Slot, true, nullptr, 0, 0) == 0) return 0;
  file.Schliesse_Index(false);
  return -1;
}

int16_t TQlnRelation::RebuildLostPages(uint8_t Slot, bool Writing) {
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  // Another session may have repaired it meanwhile; the record count is
  // the header's, which a writer writes before the indexes.
  if (RecordCountUnderLock(Writing) >= 0 &&
      file.BTree->Lengthen(file.GetFileName(), &file.Header, Qln00::IndFileSize, file.Mode) == 0 &&
      file.Open_Index() == 0 && Qln00::IV_Okay(*this, file.Header.Vector)) {
    Error(13, file.Name);
    if (ErzeugeIndexFile(Slot, true, nullptr, 0, 0) == 0) return 0;
    file.Schliesse_Index(false);
    return -1;
  }
  file.Schliesse_Index(false);
  return 0;
}

void TQlnRelation::DropDamagedIndex(int Slot) {
  DataFile->DeleteIndexName(static_cast<uint8_t>(Slot));
  ShiftIndexSlots(Slot);
}

void TQlnRelation::ShiftIndexSlots(int From) {
  for (int k = From; k < IndexCount; ++k) {
    IndexFiles[static_cast<size_t>(k)] = std::move(IndexFiles[static_cast<size_t>(k + 1)]);
    IndexNames[static_cast<size_t>(k)] = IndexNames[static_cast<size_t>(k + 1)];
  }
  if (IndexCount >= From) {
    IndexFiles[IndexCount].reset();
    IndexNames[IndexCount].clear();
    --IndexCount;
  }
}

bool TQlnRelation::CheckIndexOpen(int Slot, bool Locked) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  if (file == nullptr) return false;
  if (!file->IsOpen) OpenIndexFile(static_cast<uint8_t>(Slot), Locked);
  file = IndexAt(Slot);  // a damaged one may have left the slot
  return file != nullptr && file->IsOpen;
}

int16_t TQlnRelation::OpenAllIndexFiles(int After) {
  TakeIndexObjects(After + 1);
  NormIndFiles();
  for (int slot = After + 1; slot <= IndexCount; ++slot) {
    Qln00::TIndexFile* file = IndexAt(slot);
    if (file == nullptr || file->IsOpen) continue;
    if (int16_t r = OpenIndexFile(static_cast<uint8_t>(slot), true); r < 0) return r;
  }
  return 0;
}

int16_t TQlnRelation::LadeIndex() {
  IdIndex = 0;
  if (IndexCount > 15) IndexCount = 0;
  if (DataFile->HasAutoInc && IndexCount > 0) IdIndex = 1;
  return 0;
}

void TQlnRelation::EntladeIndex(bool KeepFiles) {
  if (!KeepFiles)
    for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
      if (Qln00::TIndexFile* file = IndexAt(slot)) file->Schliesse_Index(false);
  for (auto& file : IndexFiles) file.reset();
}

int16_t TQlnRelation::FindIndex(const std::string& Definition) {
  QlnDataFile::TIndexVector vector{};
  if (Qln00::CheckIV(*this, Definition, vector) != 0) {
    QlnError::Missed = Definition;
    return -98;
  }
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    if (!CheckIndexOpen(slot, false)) continue;
    const QlnDataFile::TIndexVector& other = IndexFiles[static_cast<size_t>(slot)]->Header.Vector;
    bool same = true;
    for (int i = 0; i < Qln00::MaxParts && same; ++i) {
      const uint16_t a = Qln00::GetPart(vector, i).FieldNo, b = Qln00::GetPart(other, i).FieldNo;
      same = a == b && (i > 0 || a != Qln00::fnExpression || SameIndexExpression(vector, other));
      if (a == 0) break;
    }
    if (same) return static_cast<int16_t>(slot);
  }
  return 0;
}

int16_t TQlnRelation::GetIndexNo(const std::string& Name) {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (CheckIndexOpen(slot, false) && QlnString::StrCmpIAnsi(IndexFiles[static_cast<size_t>(slot)]->Name, Name) == 0)
      return static_cast<int16_t>(slot);
  return -1;
}

int16_t TQlnRelation::IndCount() const {
  int16_t n = 0;
  for (int slot = 1; slot <= IndexCount; ++slot)
    if (IndexFiles[static_cast<size_t>(slot)] && IsUserIndexName(IndexFiles[static_cast<size_t>(slot)]->Name)) ++n;
  return n;
}

int16_t TQlnRelation::WriteIndNames() {
  if (int16_t r = WaitWrite(); r != 0) return r;
  DataFile->IndexNames.clear();
  for (int slot = 1; slot <= IndexCount; ++slot) {
    const auto& file = IndexFiles[static_cast<size_t>(slot)];
    DataFile->IndexNames.push_back(file ? file->Name : IndexNames[static_cast<size_t>(slot)]);
  }
  const int16_t r = DataFile->WriteIndexNames();
  FlushNet();
  EndWrite();
  return r;
}

void TQlnRelation::UpdateIndex() {
  int32_t stored = -2;  // read at the first index that needs it
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    Qln00::TIndexFile* file = IndexAt(slot);
    if (file == nullptr || !file->IsOpen) continue;
    CheckIndexOpen(slot, false);
    const bool read = file->BTree->Update(&file->Header, Qln00::IndFileSize, Qln00::IndHeaderTail) == 0;
    if (!read) Error(2, file->Name);
    // An index that a writer left half-written (it died, or its removal
    // advanced the counter) is closed: its next opening checks it against
    // the records and repairs it under the write lock.
    if (!read || !IndexLooksWhole(*file, stored)) {
      file->BTree->FileChanged();
      file->Schliesse_Index(false);
    }
  }
}

int32_t TQlnRelation::StoredRecordCount() {
  if (IndexOnly()) return -1;
  const int32_t kept = DataFile->RecCount;
  const int32_t stored = RecordCountUnderLock(false);
  DataFile->RecCount = kept;
  return stored;
}

bool TQlnRelation::IndexLooksWhole(Qln00::TIndexFile& File, int32_t& Stored) {
  // Another session's temporary index is no concern of others' writers.
  if (IsTempIndexName(File.Name)) return true;
  if (File.BTree->FileLength() != 0) return false;
  if (Stored == -2) Stored = StoredRecordCount();
  return Stored < 0 || File.Header.KeyCount == Stored;
}

void TQlnRelation::ReleasePageCaches() {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (Qln00::TIndexFile* file = IndexAt(slot); file != nullptr && file->IsOpen) file->BTree->FileChanged();
}

// --- Index maintenance and building

bool TQlnRelation::OpenForKeys(int& Slot) {
  const Qln00::TIndexFile* before = IndexAt(Slot);
  if (CheckIndexOpen(Slot, false)) return true;
  // A dropped index leaves its slot to the next one: that one comes next.
  if (IndexAt(Slot) != before) --Slot;
  return false;
}

int16_t TQlnRelation::AddRecordToIndex() {
  const TKeyBuffer saved = KeyBuffer;
  const int32_t recNo = DataFile->RecCount;
  const uint8_t* rec = DataFile->RecBuffer.data();
  int16_t result = 0;
  int slot = FirstIndexSlot();
  for (; slot <= IndexCount; ++slot) {
    // An index that cannot be opened is rebuilt or dropped when it is
    // opened next.
    if (!OpenForKeys(slot)) continue;
    Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
    Qln00::MachIndex(*this, rec, file.Header.Vector, recNo, KeyBuffer);
    result = file.Add_Index(KeyBuffer);
    // A tree that cannot be read (a writer died between its page
    // transfers) is built again from the records, this one included.
    if (result < 0 && TreeUnreadable(file) && RebuildOpenIndex(static_cast<uint8_t>(slot))) result = 1;
    // The key is there already when opening the index rebuilt it from
    // the records, this one included.
    if (result == 1) result = 0;
    if (result != 0) break;
  }
  if (result != 0) {
    Error(4, IndexFiles[static_cast<size_t>(slot)]->Name);
    for (int k = FirstIndexSlot(); k < slot; ++k) {
      Qln00::TIndexFile* file = IndexAt(k);
      if (file == nullptr || !file->IsOpen) continue;
      Qln00::MachIndex(*this, rec, file->Header.Vector, recNo, KeyBuffer);
      file->Loesche_Index(KeyBuffer);
    }
  }
  KeyBuffer = saved;
  return result;
}

bool TQlnRelation::TreeUnreadable(const Qln00::TIndexFile& File) {
  const int16_t code = File.BTree->ResultCode;
  return File.IsOpen && (code == QlnBTree::btrDamaged || code == QlnStream::secRead || code == QlnBTree::btrBadHeader);
}

bool TQlnRelation::RebuildOpenIndex(uint8_t Slot) {
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  // Its cached pages belong to the tree that failed.
  file.BTree->FileChanged();
  file.Schliesse_Index(false);
  RebuildLostPages(Slot, true);
  return file.IsOpen;
}

bool TQlnRelation::ReplaceRecordToIndex(const uint8_t* OldRec, int32_t RecNo) {
  const TKeyBuffer saved = KeyBuffer;
  bool result = false;
  TKeyBuffer newKey{}, oldKey{};
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    if (!OpenForKeys(slot)) continue;
    Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
    Qln00::MachIndex(*this, DataFile->RecBuffer.data(), file.Header.Vector, RecNo, newKey);
    Qln00::MachIndex(*this, OldRec, file.Header.Vector, RecNo, oldKey);
    if (Qln00::Gleicher_Index(*this, newKey, oldKey, file.Header.Vector)) continue;
    if (slot == CurIndex) result = true;
    KeyBuffer = oldKey;
    if (file.Loesche_Index(KeyBuffer) != 0) {
      // Built again from the records, it holds the new key.
      if (TreeUnreadable(file) && RebuildOpenIndex(static_cast<uint8_t>(slot))) continue;
      Error(5, file.Name);
    } else {
      KeyBuffer = newKey;
      if (file.Add_Index(KeyBuffer) != 0) {
        if (TreeUnreadable(file) && RebuildOpenIndex(static_cast<uint8_t>(slot))) continue;
        Error(4, file.Name);
        // The record keeps its old key rather than none.
        KeyBuffer = oldKey;
        file.Add_Index(KeyBuffer);
      }
    }
    if (LockFile && LockFile->NetMode) FlushInd(slot);
  }
  KeyBuffer = saved;
  return result;
}

bool TQlnRelation::Doppelt(uint8_t Slot, const TKeyBuffer& Key) {
  if (!CheckIndexOpen(Slot, false)) return false;
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  const TKeyBuffer saved = KeyBuffer;
  KeyBuffer = Key;
  Qln00::SetKeyRecNo(KeyBuffer, 0);
  const TKeyBuffer probe = KeyBuffer;
  if (file.Suche_Index(KeyBuffer) != 0) KeyBuffer = probe;
  const bool result = Qln00::Gleicher_Index(*this, Key, KeyBuffer, file.Header.Vector);
  KeyBuffer = saved;
  return result;
}

bool TQlnRelation::InsertInterleaved(int N, uint16_t ItemSize, const std::function<bool(uint8_t*)>& Next,
                                     const std::function<bool(const uint8_t*)>& Insert) {
  std::vector<uint8_t> held;  // items held back, the last on top
  TKeyBuffer item{};
  auto insertHeld = [&] {
    while (!held.empty()) {
      const size_t at = held.size() - ItemSize;
      if (!Insert(held.data() + at)) return false;
      held.resize(at);
    }
    return true;
  };
  bool more = true;
  for (int i = 0; i < N && (more = Next(item.data())); ++i)
    if (!Insert(item.data())) return false;
  while (more) {
    for (int i = 0; i < N && (more = Next(item.data())); ++i) held.insert(held.end(), item.data(), item.data() + ItemSize);
    for (int i = 0; i <= N && more && (more = Next(item.data())); ++i)
      if (!Insert(item.data())) return false;
    if (!insertHeld()) return false;
  }
  return true;
}

int16_t TQlnRelation::ErzeugeIndexFile(uint8_t Slot, bool Regenerate, const TProgress& Progress,
                                       uint16_t LinkColumn, uint16_t WithWeight) {
  // Held: an index that fails to open may leave its slot.
  const std::shared_ptr<Qln00::TIndexFile> held = Slot < IndexFiles.size() ? IndexFiles[Slot] : nullptr;
  Qln00::TIndexFile* index = held.get();
  if (index == nullptr) return -1;
  QlnBTree::TQlnBTree& tree = *index->BTree;
  tree.ResultCode = 0;
  // Nothing of the file changes before the lock is held, and nobody sees
  // it half built: a refused lock leaves the index as it was.
  const bool forWrite = Regenerate || LinkColumn != 0;
  if (AcquireLock(forWrite) != 0) {
    Error(103, DataFile->GetFileName());
    return -103;
  }
  // An index about to be built anyway is not compared with the table.
  if (Regenerate && !index->IsOpen) OpenIndex(Slot, false, false);
  Qln00::TIndexHeader& header = index->Header;
  int16_t result = 0;
  if (Regenerate && (IndexAt(Slot) != index || !index->IsOpen)) {
    tree.ResultCode = 1;
    result = -1;
  } else if (!Qln00::IV_Okay(*this, header.Vector)) {
    Error(28, index->Name);
    tree.ResultCode = 1;
    result = -28;
  }
  uint16_t keySize = 0;
  if (result == 0) {
    Qln00::CalcIndSize(header.Vector, keySize);
    header.KeyCount = 0;
    int16_t prepared;
    if (LinkColumn != 0) {
      index->Schliesse_Index(true);
      Qln00::SetPart(header.Vector, 1, {LinkColumn, 4, Qln00::kindLinkedRecNo});
      if (WithWeight != 0) Qln00::SetPart(header.Vector, 2, {Qln00::fnExpression, 2, QlnDataFile::ctSmallInt});
      Qln00::CalcIndSize(header.Vector, keySize);
      prepared = index->Erzeuge_Index(Services->IndexPageSize);
    } else if (Regenerate) {
      // The emptied tree goes out with its count of 0.
      prepared = index->Clear_Index();
      if (prepared == 0) prepared = index->Flush(false);
    } else {
      prepared = index->Erzeuge_Index(Services->IndexPageSize);
    }
    if (prepared != 0) {
      Error(4, index->Name);
      tree.ResultCode = 1;
      result = -4;
    }
  }
  if (result != 0) {
    ReleaseLock(forWrite);
    return result;
  }

  QlnSort::TQlnSorter& sorter = *Services->Sorter;
  const uint32_t cacheSize = tree.CacheSize();
  const std::vector<uint8_t> savedRecord = DataFile->RecBuffer;
  const TKeyBuffer savedKey = KeyBuffer;
  DataFile->ClrCache();
  sorter.InitSort();
  sorter.InitSortVar(&header);
  index->IsOpen = true;
  header.Distinct = 1;
  const QlnBTree::TQlnBTreeLess less = Qln00::KeyOrder(*this);

  const int32_t records = std::max<int32_t>(DataFile->RecCount, 0);
  const int32_t total = 2 * records;
  const int32_t step = std::max<int32_t>(total / 100, 1);
  int32_t count = 0;
  auto progress = [&] {
    ++count;
    if (Progress && count % step == 0) Progress(count, total);
  };
  auto sendFiles = [&] {
    if (OnSendFiles) OnSendFiles();
  };
  tree.HeaderWrite = 0;
  // Every batch reaches into the whole tree: a build keeps the tree's
  // pages in memory up to BuildCacheSize and writes them when it ends.
  tree.SetCacheSize(std::max(cacheSize, BuildCacheSize));
  if (Progress) Progress(0, total);
  DataFile->ClrCache();
  const int32_t batch = int32_t{tree.MaxItems()} * 100;
  const int n = tree.MinItems();
  TKeyBuffer key{};
  auto insert = [&](const uint8_t* k) -> bool {
    progress();
    std::memcpy(key.data(), k, keySize);
    const int16_t r = Regenerate ? index->Add_Index_Reg(key) : index->Add_Index(key);
    if (r < 0) {
      Error(4, index->Name);
      result = -4;
      return false;
    }
    return true;
  };
  auto flushBatch = [&]() -> bool {
    sorter.SortStart(less);
    sendFiles();
    const bool done = InsertInterleaved(
        n, keySize,
        [&](uint8_t* item) {
          if (sorter.SortEmpty()) return false;
          sorter.FromSort(item);
          return true;
        },
        [&](const uint8_t* item) {
          sendFiles();
          return insert(item);
        });
    sorter.ClearSort();
    return done;
  };
  int32_t collected = 0;
  TRecordBlocks blocks(*DataFile);
  for (int32_t r = 1; r <= records && result == 0; ++r) {
    const uint8_t* record = blocks.Record(r);
    if (record == nullptr) {
      Error(2, "");
      result = -2;
      break;
    }
    Qln00::MachIndex(*this, record, header.Vector, r, key);
    progress();
    sorter.ToSort(key.data(), static_cast<int16_t>(keySize));
    sendFiles();
    if (sorter.Overflow()) {
      Error(99, index->Name);
      result = -99;
      break;
    }
    if ((++collected == batch || r == records) && !flushBatch()) break;
    if (collected == batch) collected = 0;
  }
  // The header and the last pages go out before the lock is given back.
  if (result == 0) {
    if (index->Schliesse_Index(true) != 0) {
      Error(4, index->Name);
      result = -4;
      tree.ResultCode = 1;
    }
  } else {
    index->Schliesse_Index(false);
    tree.ResultCode = 1;
  }
  tree.SetCacheSize(cacheSize);
  tree.HeaderWrite = 1;
  if (Progress) Progress(total, total);
  sorter.ExitSort();
  KeyBuffer = savedKey;
  DataFile->RecBuffer = savedRecord;
  ReleaseLock(forWrite);
  // Just built from the records: opened without comparing again.
  if (result == 0) OpenIndex(Slot, false, false);
  return result;
}

int16_t TQlnRelation::NewIndex(const std::string& Definition, const std::string& Name, bool Unique,
                               const TProgress& Progress) {
  if (!GetActive() || (OpenMode & 0x0F) == 0) {
    Error(149, Name);
    return 0;
  }
  std::string fileName = Name;
  if (!fileName.empty() && fileName.back() == '.') fileName.pop_back();
  if (!QlnFile::TestExt(fileName, ".ind")) fileName += ".ind";
  std::string dir, base, ext;
  QlnFile::FSplit(fileName, dir, base, ext);
  if (!dir.empty() || base.empty() || !IsSafeIndexName(fileName)) {
    Error(34, Name);
    return 0;
  }
  if (GetIndexNo(fileName) >= 0) {
    Error(22, fileName);
    return 0;
  }
  if (WaitRead() != 0) {
    Error(103, DataFile->GetFileName());
    return 0;
  }
  int16_t result = 0;
  QlnDataFile::TIndexVector vector{};
  if (Qln00::CheckIV(*this, Definition, vector) != 0) {
    // reported by the check
  } else if (IndexCount >= 15) {
    Error(67, fileName);
  } else {
    const uint8_t slot = static_cast<uint8_t>(++IndexCount);
    int16_t code = 0;
    NewInd(slot, base, ".ind", code);
    if (code != 0) {
      IndexFiles[slot].reset();
      IndexNames[slot].clear();
      --IndexCount;
      Error(code == -2 ? 34 : 99, fileName);
    } else {
      Qln00::TIndexFile& file = *IndexFiles[slot];
      file.Header = Qln00::TIndexHeader{};
      file.Header.Vector = vector;
      file.Unique = Unique;
      if (ErzeugeIndexFile(slot, false, Progress, 0, 0) == 0) {
        WriteIndNames();
        result = slot;
      } else {
        DeleteIndex(slot);
      }
    }
  }
  EndRead();
  return result;
}

int16_t TQlnRelation::CreateIndex(const std::string& Definition, const std::string& Name, bool Unique,
                                  const TProgress& Progress) {
  const int16_t slot = NewIndex(Definition, Name, Unique, Progress);
  if (slot < 1) return -18;
  if (!CheckIndexOpen(slot, true)) return -32;
  Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
  if (!Unique || file.Header.Distinct != 0) return 0;
  Error(30, file.Name);
  if (Qln00::IsUnique(file.Header.Vector)) Qln00::SetPart(file.Header.Vector, Qln00::MaxParts - 1, {});
  file.Unique = false;
  if (WaitWrite() != 0) return -47;
  FlushIV(slot);
  EndWrite();
  return 1;
}

void TQlnRelation::DeleteIndex(int Slot) {
  if (Slot < 0 || Slot >= static_cast<int>(IndexFiles.size())) return;
  std::string name = IndexNames[static_cast<size_t>(Slot)], dir = DataFile->Directory;
  if (Qln00::TIndexFile* file = IndexAt(Slot)) {
    file->Schliesse_Index(false);
    name = file->Name;
    dir = file->Directory;
  }
  // Only a plain name is ever deleted.
  if (IsSafeIndexName(name))
    if (vlFileSystem::TvlFileSystem* fs = FileSystemFor(*this, dir)) fs->DeleteFile(dir + name);
  ShiftIndexSlots(Slot);
}

int16_t TQlnRelation::DelInd(uint8_t Slot) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  const std::string name = file != nullptr ? file->Name : IndexNames[Slot < 16 ? Slot : 0];
  int16_t n = 0;
  if (!Services->CanDeleteIndex(RltnIdx, Slot)) {
    n = 116;
  } else if (file == nullptr || Slot > IndexCount || !IsUserIndexName(name)) {
    n = 34;
  } else {
    IncWaiters();
    if (!Check1Write()) {
      DecWaiters();
      n = 103;
    } else {
      if ((OpenMode & 0x0F) == 0) {
        n = 34;
      } else if (file->Schliesse_Index(false) != 0) {
        n = 3;
      } else {
        DeleteIndex(Slot);
        WriteIndNames();
      }
      EndWrite();
    }
  }
  if (n == 0) {
    Services->IndexDeleted(RltnIdx, Slot);
    return 0;
  }
  std::string shown = name, dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  if (ext.empty()) shown += ".ind";
  Error(n, DataFile->Directory + shown);
  return static_cast<int16_t>(-n);
}

int16_t TQlnRelation::RegenIndex(const TProgress& Progress) {
  if ((OpenMode & 0x0F) == 0) return 0;
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (IndexAt(slot) != nullptr)
      if (int16_t r = ErzeugeIndexFile(static_cast<uint8_t>(slot), true, Progress, 0, 0); r != 0) return r;
  return 0;
}

int16_t TQlnRelation::xRelIndex(int16_t Slot, uint16_t WithWeight) {
  if (Slot != 1 && Slot != 2) {
    Error(58, "");
    return 58;
  }
  return static_cast<int16_t>(
      -ErzeugeIndexFile(static_cast<uint8_t>(Slot), false, nullptr, static_cast<uint16_t>(3 - Slot), WithWeight));
}

int16_t TQlnRelation::FlushIndex(int Slot, bool Full) {
  if (!CheckIndexOpen(Slot, false)) return 0;
  // The stored key count is the count of keys the tree holds, never the
  // table's record count: after a crash between writing the data header
  // and the index, the two differ and the next open rebuilds the index.
  return IndexFiles[static_cast<size_t>(Slot)]->Flush(Full);
}

int16_t TQlnRelation::FlushInd(int Slot) { return FlushIndex(Slot, false); }
int16_t TQlnRelation::FlushIV(int Slot) { return FlushIndex(Slot, true); }

// --- Record reading, writing and deletion

bool TQlnRelation::KeyOf(int Slot, const uint8_t* Rec, int32_t RecNo, TKeyBuffer& Key) {
  if (!CheckIndexOpen(Slot, false)) return false;
  Qln00::MachIndex(*this, Rec, IndexFiles[static_cast<size_t>(Slot)]->Header.Vector, RecNo, Key);
  return true;
}

int16_t TQlnRelation::ReadDirect(int32_t RecNo, uint8_t* Buffer, TKeyBuffer& Key, uint8_t Slot, ZugriffsArt Access) {
  if (RecNo == 0) {
    std::fill_n(Buffer, DataFile->RecordSize, uint8_t{0});
    return 0;
  }
  if (WaitRead() != 0) return -103;
  // Bytes beyond the record count are no record, even when the file still
  // holds them.
  int16_t r = RecNo < 0 || RecNo > DataFile->RecCount ? -QlnStream::secRead : DataFile->ReadDirect(Buffer, RecNo);
  EndRead();
  if (r == 0 && Access == IndexZgr) KeyOf(Slot, Buffer, RecNo, Key);
  return r;
}

int16_t TQlnRelation::ReadRec(int32_t RecNo) {
  return ReadDirect(RecNo, DataFile->RecBuffer.data(), KeyBuffer, CurIndex, AccessKind);
}

int16_t TQlnRelation::ReadRecord(int32_t RecNo, uint8_t* Buffer, TKeyBuffer& Key, uint8_t Slot, ZugriffsArt Access) {
  if (!IndexOnly() || RecNo <= 0) return ReadDirect(RecNo, Buffer, Key, Slot, Access);
  // The record lives in its key only.
  if (DataFile->InCache(RecNo, Buffer)) {
    if (Access == IndexZgr) KeyOf(Slot, Buffer, RecNo, Key);
  } else {
    IndexToDat(KeyBuffer, Buffer);
  }
  DataFile->ToCache(RecNo, Buffer);
  return 0;
}

int16_t TQlnRelation::ReadDat() {
  return ReadRecord(DataFile->CurRecNo, DataFile->RecBuffer.data(), KeyBuffer, CurIndex, AccessKind);
}

void TQlnRelation::DatToCache() { DataFile->ToCache(DataFile->CurRecNo, DataFile->RecBuffer.data()); }

int16_t TQlnRelation::SchreibDat(int32_t RecNo) { return WriteRecord(RecNo, true); }

int16_t TQlnRelation::WriteRecord(int32_t RecNo, bool CheckCounter) {
  int16_t r;
  if (RecNo <= 0 || RecNo > DataFile->RecCount + 1) {
    r = 99;
  } else if (WaitWrite() != 0) {
    r = 103;
  } else {
    if (OnSendFiles) OnSendFiles();
    TQlnRelation* owner = JournalOwner();
    // Slots that a deletion inside the transaction gave up hold records
    // the journal may have to bring back, too.
    const int32_t kept = std::max(DataFile->RecCount, owner->journalCount_);
    r = owner->inTransaction_ && RecNo <= kept ? owner->JournalRecord(RecNo) : 0;
    // A neutral deletion entry would overwrite a record past the count.
    if (r == 0 && RecNo > DataFile->RecCount) r = ForgetNeutralDeletion();
    if (r == 0) r = DataFile->WriteRec(RecNo);
    if (r == 0 && CheckCounter) r = UnderAutoLock(&QlnDataFile::TQlnDataFile::CheckAutoNum);
    if (const int16_t ended = EndWrite(); ended > 0 && r == 0) r = ended;
  }
  ForgetIDInfos();
  return r;
}

int16_t TQlnRelation::UnderAutoLock(int16_t (QlnDataFile::TQlnDataFile::*Counter)()) {
  if (!DataFile->HasAutoInc) return 0;
  // The sub-lock is taken inside a write access only, so every session
  // takes the table's lock, then the sub-lock, then the database file. A
  // session that held the sub-lock outside one would wait for a
  // single-file database that a writer holds while that writer waits for
  // the sub-lock. Taking the lock may read the current record and the
  // counter anew: the record that gets the number stays the caller's, and
  // the number this session took last stays its own (DecAutoNum gives it
  // back only while the counter is just past it).
  const bool outer = writeDepth_ == 0;
  std::vector<uint8_t> record;
  if (outer) record = DataFile->RecBuffer;
  const int32_t ownNext = DataFile->NextAutoNumber;
  if (int16_t r = WaitWrite(); r != 0) return r;
  if (outer) {
    DataFile->RecBuffer = std::move(record);
    DataFile->NextAutoNumber = ownNext;
  }
  int16_t r = SetFlag(QlnNet::F_Auto, true, false);
  if (r == 0) {
    r = (DataFile.get()->*Counter)();
    SetFlag(QlnNet::F_Auto, false, false);
  }
  if (const int16_t ended = EndWrite(); ended > 0 && r == 0) r = ended;
  return r;
}

void TQlnRelation::NotifyChange(int16_t CursorHdl) {
  if (Services->NotifyChanges && SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, CursorHdl);
}

int16_t TQlnRelation::AppendRec(bool Flush, int16_t CursorHdl) {
  // Taking the lock re-reads the current record when another session
  // deleted it: the record to append stays the caller's.
  const std::vector<uint8_t> record = DataFile->RecBuffer;
  if (WaitWrite() != 0) return -47;
  DataFile->RecBuffer = record;
  if (Flush) DataFile->DoGetFileSize();
  const uint8_t* rec = DataFile->RecBuffer.data();
  int16_t result = 0;
  if (IndexOnly()) {
    const int slot = IsRelTable ? 2 : 1;
    if (!CheckIndexOpen(slot, false)) {
      Error(95, IndexNames[static_cast<size_t>(slot)]);
      EndWrite();
      return 95;
    }
    Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
    const int32_t recNo = slot == 1 ? DataFile->NextAutoNumber : file.Header.KeyCount + 1;
    KeyOf(slot, rec, recNo, KeyBuffer);
    const int16_t r = file.Add_Index(KeyBuffer);
    result = r == 0 ? 0 : r > 0 ? 30 : static_cast<int16_t>(-r);
    if (result == 0) {
      DataFile->CurRecNo = recNo;
      DataFile->ToCache(recNo, rec);
    }
  } else {
    const int32_t n = DataFile->RecCount + 1;
    TKeyBuffer key{};
    for (int slot = FirstIndexSlot(); slot <= IndexCount && result == 0; ++slot) {
      if (!CheckIndexOpen(slot, false)) {
        Error(95, IndexNames[static_cast<size_t>(slot)]);
        EndWrite();
        return 95;
      }
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      if (!Qln00::IsUnique(file.Header.Vector)) continue;
      KeyOf(slot, rec, n, key);
      if (Doppelt(static_cast<uint8_t>(slot), key)) {
        result = 30;
        Error(30, file.Name);
        Services->ErrorPos = static_cast<int16_t>(slot);
        Flush = false;
      }
    }
    if (result != 0) {
      // A duplicate: nothing written.
    } else if (int16_t w = SchreibDat(n); w != 0) {
      Error(3, "");
      result = w;
    } else {
      DataFile->RecCount = n;
      RecordCountChanged();
      if (int16_t r = AddRecordToIndex(); r != 0) {
        // The keys already went out again; the record is not counted.
        result = static_cast<int16_t>(-r);
        DataFile->RecCount = n - 1;
      } else {
        DataFile->CurRecNo = n;
        if (AccessKind == IndexZgr) KeyOf(CurIndex, rec, n, KeyBuffer);
        // The header holds the count, so that the next append's re-reading
        // (in any session or view) never goes back; inside an outer write
        // access after the access's first one it goes out when that ends.
        if (!Flush) DataFile->PutFileSize(writeDepth_ > 1);
        FreeReplacedChains();
      }
    }
  }
  if (Flush) {
    this->Flush(true);
    NotifyChange(CursorHdl);
  }
  if (const int16_t ended = EndWrite(); ended > 0 && result == 0) result = ended;
  return result;
}

int16_t TQlnRelation::TestEditLock() {
  const int16_t r = CheckEdit();
  if (r != 0) {
    Error(r, DataFile->GetFileName());
    return static_cast<int16_t>(r < 0 ? -r : r);
  }
  EndEdit();
  return 0;
}

int16_t TQlnRelation::ReplaceRecord(const uint8_t* OldRecord, bool& KeysChanged, bool Recalc, bool Notify,
                                    bool CheckEditLock, int16_t CursorHdl) {
  KeysChanged = false;
  if (Recalc) BerechneFormeln(nullptr, false);
  const uint16_t size = DataFile->RecordSize;
  const uint8_t* rec = DataFile->RecBuffer.data();
  if (std::memcmp(rec, OldRecord, size) == 0) return 0;
  if (CheckEditLock)
    if (int16_t r = TestEditLock(); r != 0) return r;
  // Taking the lock re-reads the current record when another session
  // deleted it: the record in the buffer is then another one, which the
  // caller's must not overwrite. The caller keeps its record.
  const std::vector<uint8_t> record = DataFile->RecBuffer;
  if (WaitWrite() != 0) return 103;
  if (DataFile->RecBuffer != record) {
    DataFile->RecBuffer = record;
    Error(19, DataFile->GetFileName());
    EndWrite();
    return 19;
  }
  int16_t result = 3;
  const int32_t recNo = DataFile->CurRecNo;
  if (IndexOnly()) {
    const int slot = IsRelTable ? 2 : 1;
    TKeyBuffer key{};
    if (KeyOf(slot, OldRecord, recNo, key)) {
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      file.Loesche_Index(key);
      KeyOf(slot, rec, recNo, KeyBuffer);
      const int16_t r = file.Add_Index(KeyBuffer);
      result = r == 0 ? 0 : static_cast<int16_t>(r < 0 ? -r : 30);
      DataFile->ToCache(recNo, rec);
    }
  } else if (recNo >= 1 && recNo <= DataFile->RecCount) {
    result = 0;
    // No index may describe a record that is not on disk: uniqueness first,
    // then the record, then its keys.
    TKeyBuffer key{}, found{};
    for (int slot = 1; slot <= IndexCount && result == 0; ++slot) {
      if (!CheckIndexOpen(slot, false)) {
        EndWrite();
        return 3;
      }
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      if (!Qln00::IsUnique(file.Header.Vector)) continue;
      KeyOf(slot, rec, recNo, key);
      found = key;
      Qln00::SetKeyRecNo(found, 0);
      if (file.Suche_Index(found) == 0 && Qln00::Gleicher_Index(*this, key, found, file.Header.Vector) &&
          Qln00::KeyRecNo(found) != recNo) {
        result = 30;
        Services->ErrorPos = static_cast<int16_t>(slot);
      }
    }
    if (result == 0) result = SchreibDat(recNo);
    if (result > 0 && result != 30) Error(3, DataFile->GetFileName());
    if (result == 0) {
      // Re-keying reports its failures through the last error only.
      const int16_t savedError = Services->LastError;
      const std::string savedText = Services->LastErrorText;
      Services->LastError = 0;
      KeysChanged = ReplaceRecordToIndex(OldRecord, recNo);
      const int16_t rekeyError = Services->LastError;
      if (rekeyError == -4 || rekeyError == -5) {
        // The old record goes back with its keys.
        const std::vector<uint8_t> wanted(rec, rec + size);
        std::memcpy(DataFile->RecBuffer.data(), OldRecord, size);
        SchreibDat(recNo);
        ReplaceRecordToIndex(wanted.data(), recNo);
        std::memcpy(DataFile->RecBuffer.data(), wanted.data(), size);
        Services->SetLastError(static_cast<int16_t>(-rekeyError), DataFile->GetFileName());
        KeysChanged = false;
        result = static_cast<int16_t>(-rekeyError);
      } else if (rekeyError == 0) {
        Services->LastError = savedError;
        Services->LastErrorText = savedText;
      }
      if (result == 0) {
        if (AccessKind == IndexZgr) KeyOf(CurIndex, rec, recNo, KeyBuffer);
        FreeReplacedChains();
      }
    }
  }
  if (Notify) {
    Flush(false);
    NotifyChange(CursorHdl);
  }
  if (const int16_t ended = EndWrite(); ended > 0 && result == 0) result = ended;
  return result;
}

int16_t TQlnRelation::JournalDeletion(int32_t Deleted, int32_t Records, const uint8_t* Old) {
  // A liveness pass may have taken the emptied journal away meanwhile.
  if (!deletionJournal_ || !JournalOpen()) {
    if (int16_t r = CreateJournal(); r != 0) {
      DropJournal();
      return r;
    }
    deletionJournal_ = true;
  }
  // The count and the record number first: a journal that ends before the
  // record's last byte holds no entry and gives back the count, which is
  // still the table's own then. Over a neutral entry the new one is written
  // in place: a transfer of at most InPlaceEntrySize bytes, which a kill
  // never cuts short (longer entries were emptied instead).
  // One transfer: the count, the record number and the record, whose bytes
  // keep the table's scrambling on their way through the journal (records
  // are at most QlnDataFile::MaxRecordSize bytes).
  deletionNeutral_ = false;
  const uint16_t size = DataFile->RecordSize;
  std::vector<uint8_t>& entry = deletionEntry_;
  entry.resize(8 + size_t{size});
  std::memcpy(entry.data(), &Records, 4);
  std::memcpy(entry.data() + 4, &Deleted, 4);
  std::memcpy(entry.data() + 8, Old, size);
  if (DataFile->Key != 0) Crypt::Encrypt(entry.data() + 8, size, static_cast<int32_t>(DataFile->Key));
  const int16_t r = Journal->WriteNBytes(0, static_cast<uint16_t>(entry.size()), entry.data(), 0);
  if (r != 0) {
    Error(3, JournalName());
    // Whatever it holds replays to the state before this deletion.
    ClearDeletionJournal();
  }
  return r;
}

int16_t TQlnRelation::NeutraliseDeletionJournal(int32_t Records) {
  if (deletionEntry_.size() <= InPlaceEntrySize) {
    const int32_t head[2] = {Records, Records + 1};
    if (Journal->WriteNBytes(0, sizeof head, head, 0) == 0) {
      deletionNeutral_ = true;
      return 0;
    }
  }
  return ClearDeletionJournal();
}

int16_t TQlnRelation::ClearDeletionJournal() {
  deletionNeutral_ = false;
  // A count kept back goes to the header before the journal that holds it
  // goes.
  if (DataFile->PutPendingFileSize() == 0 && Journal->Cut(0) == 0) return 0;
  KeepDeletionJournal();
  Error(3, JournalName());
  return -3;
}

int16_t TQlnRelation::ForgetNeutralDeletion() {
  TQlnRelation* owner = JournalOwner();
  return owner->deletionJournal_ && owner->deletionNeutral_ ? owner->ClearDeletionJournal() : int16_t{0};
}

void TQlnRelation::KeepDeletionJournal() {
  Journal->Close();
  deletionJournal_ = deletionNeutral_ = false;
}

bool TQlnRelation::JournalOpen() const {
  const auto* file = dynamic_cast<const QlnStream::TvlFileSystemStream*>(Journal.get());
  return file != nullptr && file->Handle != 0;
}

void TQlnRelation::EndDeletionJournal(bool CountWritten) {
  if (!deletionJournal_) return;
  // The header lacks the count the journal holds: the journal stays.
  if (!CountWritten) return KeepDeletionJournal();
  deletionJournal_ = deletionNeutral_ = false;
  // Closed: a replay of a left journal took the emptied one away.
  if (JournalOpen()) DropJournal();
}

int16_t TQlnRelation::DelRec(bool Flush, bool FixMarks, int16_t CursorHdl, bool& NotAdvanced) {
  const int32_t deleted = DataFile->CurRecNo;
  int32_t newPos = deleted;
  NotAdvanced = true;
  if (int16_t r = TestEditLock(); r != 0) return r;
  if (WaitWrite() != 0) {
    Error(103, DataFile->GetFileName());
    return 103;
  }
  if (Flush) DataFile->DoGetFileSize();
  if (IndexOnly()) {
    const int slot = IsRelTable ? 2 : 1;
    if (CheckIndexOpen(slot, false)) {
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      const TKeyBuffer saved = KeyBuffer;
      TKeyBuffer key = KeyBuffer;
      file.Loesche_Index(key);
      key = saved;
      const int16_t found = file.Suche_Index(key);
      bool distinct = true;
      NotAdvanced = Qln00::IndexLess(*this, key, saved, file.Header.Vector, distinct);
      if (found == 0) {
        KeyBuffer = key;
        DataFile->CurRecNo = Qln00::KeyRecNo(key);
        ReadDat();
      }
      if (Flush) FlushInd(slot);
    }
    const int16_t ended = EndWrite();
    return ended > 0 ? ended : int16_t{0};
  }
  // The first failure is kept in the last error and is the result.
  int16_t failure = 0;
  auto fail = [&](int16_t code, const std::string& text) {
    if (failure == 0) {
      failure = code;
      Error(code, text);
    }
  };
  // Steps in the access order; sorted access steps by record number.
  auto step = [&](bool first, bool forward, int16_t& code) {
    const ZugriffsArt access = AccessKind;
    if (access == SortZgr) AccessKind = NummerZgr;
    const int32_t n = first ? ErsteRecNr(forward, code) : NaechsteRecNr(forward, code);
    AccessKind = access;
    return n;
  };
  bool before = true;  // a record before the deleted one exists
  bool removed = false;
  bool countWritten = false;
  TQlnRelation* owner = JournalOwner();
  const bool journaled = !owner->inTransaction_;
  const bool keepCountBack = journaled && owner == this && writeDepth_ > 1;
  std::vector<TPendingChain> chains;
  int32_t count = DataFile->RecCount;
  if (deleted >= 1 && deleted <= count) {
    TKeyBuffer key{};
    if (ReadRec(deleted) != 0) {
      fail(2, DataFile->GetFileName());
    } else {
      const std::vector<uint8_t> old = DataFile->RecBuffer;
      int16_t code = 0;
      newPos = step(false, false, code);
      DataFile->CurRecNo = deleted;
      before = code == 0;
      if (before && newPos == count) newPos = deleted;
      int slot = FirstIndexSlot();
      for (; slot <= IndexCount && failure == 0; ++slot)
        if (KeyOf(slot, old.data(), deleted, key) && IndexFiles[static_cast<size_t>(slot)]->Loesche_Index(key) != 0)
          fail(5, IndexFiles[static_cast<size_t>(slot)]->Name);
      if (failure == 0 && deleted < count) {
        // The last record moves into the hole, with its keys and its
        // auto-increment number, which the counter passed long ago. The
        // lower count goes out before the hole is written, so the moved
        // record is never twice in the table; until both are written the
        // journal holds the count and the hole's record (a transaction's
        // journal does that anyway), so that a process killed in between
        // loses no record: the next open or liveness pass puts the table
        // back as it was. The journal goes before any chain is freed.
        // Inside an outer write access the journal holds the count from the
        // first deletion on, so the header takes it when the access ends, as
        // it takes the count of appends.
        if (DataFile->ReadFromEnd(DataFile->RecBuffer.data(), count) != 0) {
          fail(2, DataFile->GetFileName());
        } else if (journaled && owner->JournalDeletion(deleted, count, old.data()) != 0) {
          fail(3, owner->JournalName());
        } else if (DataFile->RecCount = count - 1; (keepCountBack ? DataFile->PutFileSize(true)
                                                                  : DataFile->DoPutFileSize()) != 0 ||
                                                   WriteRecord(deleted, false) != 0 ||
                                                   (journaled && owner->NeutraliseDeletionJournal(count - 1) != 0)) {
          // Undone; when that fails too, the journal stays to undo it at
          // the next open.
          DataFile->RecCount = count;
          const bool restored = DataFile->WriteDirect(old.data(), deleted) == 0 && DataFile->DoPutFileSize() == 0;
          if (journaled && owner->deletionJournal_) {
            if (restored) owner->ClearDeletionJournal();
            else owner->KeepDeletionJournal();
          }
          fail(3, DataFile->GetFileName());
        } else {
          removed = countWritten = true;
          const std::vector<uint8_t> moved = DataFile->RecBuffer;
          for (int k = FirstIndexSlot(); k <= IndexCount && failure == 0; ++k) {
            if (!KeyOf(k, moved.data(), count, key)) continue;
            Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(k)];
            if (file.Loesche_Index(key) != 0) {
              fail(5, file.Name);
            } else {
              KeyOf(k, moved.data(), deleted, key);
              if (file.Add_Index(key) != 0) fail(4, file.Name);
            }
          }
        }
      } else if (failure == 0) {
        removed = true;
      }
      if (!removed) {
        // The record stays: so do its keys.
        for (int k = FirstIndexSlot(); k < slot - (failure == 5 ? 1 : 0); ++k)
          if (KeyOf(k, old.data(), deleted, key)) IndexFiles[static_cast<size_t>(k)]->Add_Index(key);
      } else {
        // The chains of memo, blob and wide-memo columns go once the
        // record is gone.
        for (uint16_t c = 1; c <= DataFile->ColumnCount; ++c) {
          const uint8_t type = DataFile->Column(c).DataType;
          if ((type != ctMemo && type != ctBlob && type != ctWideMemo) || DataFile->Column(c).Width == 0) continue;
          int32_t block = 0;
          std::memcpy(&block, old.data() + ColumnOffset(DataFile->ColumnArray(), c), 4);
          if (block != 0) chains.push_back({type != ctMemo, block});
        }
        DataFile->RecCount = --count;
        RecordCountChanged();
      }
    }
  }
  if (Flush) this->Flush(!countWritten);
  // The count reaches the header (see AppendRec), or the journal that
  // holds it until the header does, before any chain is freed: no record
  // may name a freed chain, not even after a crash.
  // The last record went, with no entry of its own: the neutral entry an
  // earlier deletion left still holds the count before this one. It is
  // made this deletion's (a kill before that brings the record back whole:
  // its chains are not freed yet), and holds the count from then on.
  const bool neutral = owner->deletionJournal_ && owner->deletionNeutral_;
  if (removed && !Flush && !countWritten) {
    if (keepCountBack && neutral) DataFile->PutFileSize(true);
    else DataFile->DoPutFileSize();
  }
  if (removed && !countWritten) {
    if (neutral && owner->NeutraliseDeletionJournal(count) != 0) {
      // The journal stays and brings the record back at the next open, so
      // its chains stay too.
      chains.clear();
      fail(3, owner->JournalName());
    }
  }
  if (!chains.empty()) {
    for (const TPendingChain& chain : chains)
      if (int16_t r = ReleaseChain(chain.Blob, chain.Start); r != 0) Error(r, chain.Blob ? BlobFile->FileName : MemoFile->FileName);
  }
  if (FixMarks && removed) {
    QlnMarks::DeleteMark(Marks, deleted);
    if (QlnMarks::TestMark(Marks, count + 1)) QlnMarks::ReplaceMark(Marks, count + 1, deleted);
    if (Flush) NotifyChange(CursorHdl);
  }
  int16_t code = 0;
  if (!before) {
    DataFile->CurRecNo = step(true, true, code);
    if (code != 0) DataFile->CurRecNo = 0;
  } else if (AccessKind != MarkZgr || FixMarks) {
    DataFile->CurRecNo = newPos;
    // Stepping by index starts from the key that reading the record
    // builds; by number or mark it needs no record.
    if (AccessKind != IndexZgr || ReadDat() == 0) {
      const int32_t next = step(false, true, code);
      if (code == 0) {
        DataFile->CurRecNo = next;
        NotAdvanced = false;
      }
    }
  } else {
    DataFile->CurRecNo = deleted;
    const int32_t next = step(false, true, code);
    if (code == 0) {
      DataFile->CurRecNo = next > count ? deleted : next;
      NotAdvanced = false;
    } else {
      DataFile->CurRecNo = newPos;
    }
  }
  const int16_t read = ReadDat();
  if (LockFile && LockFile->NetMode && removed && LockFile->MovStream) {
    const int32_t last = count + 1;
    if (count >= deleted) TestEdit(last, deleted);
    uint8_t entry[8];
    std::memcpy(entry, &deleted, 4);
    std::memcpy(entry + 4, &last, 4);
    QlnStream::TQlnStream& mov = *LockFile->MovStream;
    const int32_t size = mov.Size();
    if (size >= 0 && mov.WriteNBytes(size, 8, entry, 0) == 0) LockFile->MovPosition = size + 8;
  }
  if (const int16_t ended = EndWrite(); ended > 0 && failure == 0) failure = ended;
  return failure != 0 ? failure : read;
}

void TQlnRelation::Push() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  stack.Push(&DataFile->CurRecNo, 4);
  stack.Push(DataFile->RecBuffer.data(), DataFile->RecordSize);
  stack.Push(&AccessKind, 1);
  stack.Push(&CurIndex, 1);
  stack.Push(&LinkIndex, 1);
  stack.Push(&LinkActive, 2);
  stack.Push(KeyBuffer.data(), static_cast<uint16_t>(KeyBuffer.size()));
}

void TQlnRelation::Pop() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  stack.Pop(KeyBuffer.data(), static_cast<uint16_t>(KeyBuffer.size()));
  stack.Pop(&LinkActive, 2);
  stack.Pop(&LinkIndex, 1);
  stack.Pop(&CurIndex, 1);
  stack.Pop(&AccessKind, 1);
  stack.Pop(DataFile->RecBuffer.data(), DataFile->RecordSize);
  stack.Pop(&DataFile->CurRecNo, 4);
}

int16_t TQlnRelation::Flush(bool Full) {
  if ((DataFile->FileMode & 3) != 0) {
    // The record count goes out before the indexes: a process killed in
    // between leaves key counts that differ from it, and the next open
    // rebuilds those indexes.
    if (Full && DataFile->DoPutFileSize() != 0) Error(2, DataFile->GetFileName());
    for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) FlushInd(slot);
    if (LockFile && LockFile->NetMode) FlushNet();
  }
  if ((OpenMode & 0x200) == 0 && FlushCounter < 1000) {
    ++FlushCounter;
    return 0;
  }
  DataFile->UpdateDir();
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (Qln00::TIndexFile* file = IndexAt(slot); file != nullptr && file->IsOpen) file->UpdateDir();
  if (BlobFile->IsOpen()) BlobFile->UpdateDir();
  if (MemoFile->IsOpen()) MemoFile->UpdateDir();
  FlushCounter = 0;
  return 0;
}

int32_t TQlnRelation::AutoNr() {
  int32_t id = 0;
  return DataFile->GetRecordId(DataFile->RecBuffer.data(), id) == 4 ? id : 0;
}

int16_t TQlnRelation::SetAutoNum() { return UnderAutoLock(&QlnDataFile::TQlnDataFile::SetAutoNum); }

int16_t TQlnRelation::DecAutoNum() { return UnderAutoLock(&QlnDataFile::TQlnDataFile::DecAutoNum); }

int32_t TQlnRelation::AutoLinkNummer(int32_t RecNo) {
  if (!DataFile->HasAutoInc) return 0;
  std::vector<uint8_t> record(DataFile->RecordSize);
  TKeyBuffer key{};
  if (ReadDirect(RecNo, record.data(), key, 0, NummerZgr) != 0) {
    Error(2, DataFile->GetFileName());
    return 0;
  }
  int32_t id = 0;
  DataFile->GetRecordId(record.data(), id);
  return id;
}

// --- Transaction journal

TQlnRelation* TQlnRelation::JournalOwner() {
  if (!derived_) return this;
  TQlnRelation* base = DF != nullptr ? DF->GetRelation(GetBaseRltn(BaseRltn)) : nullptr;
  return base != nullptr && !base->derived_ ? base : this;
}

bool TQlnRelation::InTransaction() { return JournalOwner()->inTransaction_; }

std::string TQlnRelation::JournalName() const { return WithExt(*DataFile, TraExt); }

int16_t TQlnRelation::StartTransAktion() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->StartTransAktion();
  if (derived_) return 0;
  // A transaction does not nest: the open one keeps its journal.
  if (inTransaction_) return 0;
  if (WaitWrite() != 0) {
    Error(103, DataFile->GetFileName());
    return -103;
  }
  // The deletions' neutral entry is emptied, not replayed (when that fails
  // it is replayed, which changes nothing visible either).
  ForgetNeutralDeletion();
  // A journal that a dead session left is replayed, never overwritten.
  if (int16_t r = RollBackLeftJournal(true); r != 0) {
    EndWrite();
    return r;
  }
  const int32_t records = DataFile->RecCount;
  if (int16_t r = NewJournal(records); r != 0) {
    EndWrite();
    Error(3, JournalName());
    return r;
  }
  journalCount_ = records;
  inTransaction_ = true;
  return 0;
}

int16_t TQlnRelation::CreateJournal() {
  if (!Journal) Journal = std::make_shared<QlnStream::TQlnLowFile>(DataFile->FileSystem);
  deletionJournal_ = deletionNeutral_ = false;
  using namespace QlnStream;
  return Journal->Rewrite(JournalName(), win::fmOpenReadWrite | win::fmShareDenyNone,
                          {lfrReadUser, lfrWriteUser, lfrReadGroup, lfrWriteGroup, lfrReadOthers, lfrWriteOthers});
}

int16_t TQlnRelation::NewJournal(int32_t Records) {
  uint8_t count[4];
  std::memcpy(count, &Records, 4);
  // The transaction's journal from now on.
  int16_t r = CreateJournal();
  if (r == 0) r = Journal->WriteNBytes(0, 4, count, 0);
  Journal->Close();
  if (r != 0) DropJournal();
  return r;
}

int16_t TQlnRelation::JournalRecord(int32_t RecNo) {
  const uint16_t size = DataFile->RecordSize;
  std::vector<uint8_t> old(size);
  int16_t r = DataFile->ReadDirect(old.data(), RecNo);
  if (r == 0) {
    const int32_t end = Journal->Size();
    uint8_t ref[4];
    std::memcpy(ref, &RecNo, 4);
    r = end < 4 ? -QlnStream::secRead : Journal->WriteNBytes(end, 4, ref, 0);
    // The bytes keep the table's scrambling on their way through the
    // journal.
    if (r == 0) r = Journal->WriteNBytes(end + 4, size, old.data(), static_cast<int32_t>(DataFile->Key));
  }
  Journal->Close();
  if (r != 0) Error(3, JournalName());
  return r;
}

int16_t TQlnRelation::DropJournal() {
  Journal->Close();
  if (Journal->Erase() == 0) return 0;
  // A journal that cannot go is emptied: it then replays nothing.
  int16_t r = Journal->Cut(0);
  Journal->Close();
  if (r != 0) {
    Error(3, JournalName());
    return -3;
  }
  return 0;
}

int16_t TQlnRelation::FreeChainNow(bool Blob, int32_t Start) {
  QlnBlobFile::TQlnBlockedBinaryFile& file = Blob ? static_cast<QlnBlobFile::TQlnBlockedBinaryFile&>(*BlobFile)
                                                  : static_cast<QlnBlobFile::TQlnBlockedBinaryFile&>(*MemoFile);
  if (Start == 0 || !file.IsOpen()) return 0;
  if (int16_t r = TakeMemoLock(); r != 0) return r;
  int16_t r = file.DeleteChain(Start);
  SetFlag(QlnNet::F_Memo, false, false);
  return r;
}

int16_t TQlnRelation::ReleaseChain(bool Blob, int32_t Start) {
  TQlnRelation* owner = JournalOwner();
  if (owner->inTransaction_) {
    if (Start != 0) owner->pendingChains_.push_back({Blob, Start});
    return 0;
  }
  return FreeChainNow(Blob, Start);
}

int16_t TQlnRelation::EndTransAktion() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->EndTransAktion();
  if (!inTransaction_) return 0;
  // The journal goes first: a chain freed while a journal could still bring
  // back its record would be referred to after a replay.
  if (int16_t r = DropJournal(); r != 0) return r;
  inTransaction_ = false;
  for (const TPendingChain& chain : pendingChains_)
    if (int16_t r = FreeChainNow(chain.Blob, chain.Start); r != 0) Error(r, chain.Blob ? BlobFile->FileName : MemoFile->FileName);
  pendingChains_.clear();
  return EndWrite();
}

int16_t TQlnRelation::ReplayJournal() {
  if (!Journal) Journal = std::make_shared<QlnStream::TQlnLowFile>(DataFile->FileSystem);
  const std::string name = JournalName();
  if (int16_t r = Journal->Reset(name, win::fmOpenReadWrite | win::fmShareDenyNone); r != 0) {
    Error(2, name);
    return r;
  }
  auto fail = [&](int16_t code) {
    Journal->Close();
    Error(code == -3 ? 3 : 2, code == -3 ? DataFile->GetFileName() : name);
    return code;
  };
  const int32_t size = Journal->Size();
  // Shorter than its count: the transaction never started.
  if (size >= 0 && size < 4) {
    Journal->Close();
    return 0;
  }
  int32_t count = 0;
  if (size < 0 || Journal->ReadNBytes(0, 4, &count, 0) != 0) return fail(QlnDataFile::errRead);
  const int32_t recordSize = DataFile->RecordSize;
  const int32_t entrySize = 4 + recordSize;
  // A last entry that was only partly written is no entry: its record was
  // not changed yet.
  const int32_t entries = (size - 4) / entrySize;
  const int32_t dataSize = DataFile->GetStreamSize();
  const int32_t fileRecords = recordSize == 0 || dataSize < DataFile->HeaderSize ? 0 : (dataSize - DataFile->HeaderSize) / recordSize;
  // Everything must fit the table before a byte is written.
  const bool countFits = count >= 0 ? count <= fileRecords : DataFile->RecCount < 0;
  if (!countFits) return fail(QlnDataFile::errRead);
  for (int32_t k = 0; k < entries; ++k) {
    int32_t recNo = 0;
    if (Journal->ReadNBytes(4 + k * entrySize, 4, &recNo, 0) != 0) return fail(QlnDataFile::errRead);
    if (recNo < 1 || recNo > fileRecords) return fail(QlnDataFile::errRead);
  }
  std::vector<uint8_t> entry(static_cast<size_t>(recordSize));
  for (int32_t k = entries - 1; k >= 0; --k) {
    const int32_t pos = 4 + k * entrySize;
    int32_t recNo = 0;
    if (Journal->ReadNBytes(pos, 4, &recNo, 0) != 0 ||
        Journal->ReadNBytes(pos + 4, static_cast<uint16_t>(recordSize), entry.data(), static_cast<int32_t>(DataFile->Key)) != 0)
      return fail(QlnDataFile::errRead);
    if (DataFile->WriteDirect(entry.data(), recNo) != 0) return fail(-3);
  }
  DataFile->RecCount = count;
  RecordCountChanged();
  if (DataFile->FlushFileSize() != 0) return fail(-3);
  // The transaction goes on, if it is open, with no entries.
  Journal->Cut(4);
  Journal->Close();
  RegenIndex(nullptr);
  DataFile->ClrCache();
  return 0;
}

int16_t TQlnRelation::StartRollBack() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->StartRollBack();
  if (derived_) return 0;
  if (WaitWrite() != 0) {
    Error(103, DataFile->GetFileName());
    return -103;
  }
  int16_t r = ReplayJournal();
  // The records that refer to the chains given up inside the transaction
  // are back.
  if (r == 0) pendingChains_.clear();
  FlushNet();
  EndWrite();
  return r;
}

int16_t TQlnRelation::RollBackLeftJournal(bool Wait) {
  if (!DataFile->FileSystem || !DataFile->FileSystem->FileExists(JournalName())) return 0;
  if (Wait) {
    if (WaitWrite() != 0) {
      Error(103, DataFile->GetFileName());
      return -103;
    }
  } else {
    IncWaiters();
    if (!CheckWrite()) {
      DecWaiters();
      return 0;
    }
  }
  int16_t r = 0;
  // Another session may have replayed it meanwhile.
  if (DataFile->FileSystem->FileExists(JournalName())) {
    r = StartRollBack();
    if (r == 0) r = DropJournal();
  }
  EndWrite();
  return r;
}

int16_t TQlnRelation::CheckRollBack() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->CheckRollBack();
  if (derived_) return 0;
  int16_t r = RollBackLeftJournal(true);
  if (inTransaction_) {
    inTransaction_ = false;
    // Not replayed: its journal stays for the next try, and every chain it
    // names stays too.
    pendingChains_.clear();
    EndWrite();
  }
  return r;
}

// --- Marks and selections

int32_t TQlnRelation::FirstMark() { return Marks.First != nullptr ? Marks.First->RecNo : 0; }

int32_t TQlnRelation::LastMark() {
  // Emptiness is asked of the first item.
  return Marks.First != nullptr && Marks.Last != nullptr ? Marks.Last->RecNo : 0;
}

int32_t TQlnRelation::NextMark() {
  int16_t status = 0;
  const int32_t next = QlnMarks::FindNextMark(Marks, DataFile->CurRecNo, status);
  return status == 0 ? next : 0;
}

int32_t TQlnRelation::PrevMark() {
  int16_t status = 0;
  const int32_t prev = QlnMarks::FindPrevMark(Marks, DataFile->CurRecNo, status);
  return status == 0 ? prev : 0;
}

void TQlnRelation::ReplaceMark(int32_t Old, int32_t New) { QlnMarks::ReplaceMark(Marks, Old, New); }

void TQlnRelation::KillMark() { QlnMarks::DeleteMarks(Marks); }

int16_t TQlnRelation::DoSortMarkList(const std::string& IndexDef, QlnMarks::MarkList& List) {
  Qln00::TIndexVector vector{};
  if (Qln00::CheckIV(*this, IndexDef, vector) != 0) {
    QlnError::Missed = IndexDef.substr(0, 255);
    Services->SetLastError(98, IndexDef);
    return 98;
  }
  uint16_t keySize = 0;
  Qln00::CalcIndSize(vector, keySize);
  const int64_t needed = static_cast<int64_t>(keySize + 8) * List.Count;
  if (static_cast<int64_t>(QlnTools::MaxAvail()) - needed < 20000) {
    Services->SetLastError(99, "");
    return 99;
  }
  if (int16_t r = WaitRead(); r != 0) return r;
  QlnSort::TQlnSorter& sorter = *Services->Sorter;
  sorter.InitSort();
  sorter.InitSortVar(this);
  int16_t result = 0;
  std::vector<uint8_t> record(DataFile->RecordSize);
  Qln00::TIndexInfo key{};
  for (QlnMarks::TMarkItem* item = List.First; item != nullptr && result == 0; item = item->Next) {
    if (int16_t r = ReadRec(item->RecNo); r != 0) {
      result = static_cast<int16_t>(r < 0 ? r : -r);
      break;
    }
    Qln00::MachIndex(*this, DataFile->RecBuffer.data(), vector, item->RecNo, key);
    sorter.ToSort(key.data(), static_cast<int16_t>(keySize));
    if (sorter.Overflow()) {
      Services->SetLastError(99, "");
      result = 99;
    }
  }
  if (result == 0) {
    sorter.SortStart([this, &vector](const void* a, const void* b, void*, bool& distinct) {
      return Qln00::IndexLess(*this, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), vector,
                              distinct);
    });
    QlnMarks::DeleteMarks(List);
    while (!sorter.SortEmpty()) {
      key.fill(0);
      sorter.FromSort(key.data());
      if (QlnMarks::SetMark(List, Qln00::KeyRecNo(key)) != 0) {
        Services->SetLastError(99, "");
        result = 99;
        break;
      }
    }
  }
  sorter.ExitSort();
  EndRead();
  return result;
}

int16_t TQlnRelation::InsertRecordIntoMarkList(int32_t RecNo, QlnMarks::MarkList& List, uint8_t IndexSlot) {
  if (int16_t r = WaitRead(); r != 0) return r;
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(IndexSlot, vector)) {
    EndRead();
    return -1;
  }
  const ZugriffsArt access = AccessKind;
  const uint8_t index = CurIndex;
  AccessKind = IndexZgr;
  CurIndex = IndexSlot;
  int16_t result = 0;
  auto keyOf = [&](int32_t recNo, TKeyBuffer& key) {
    if (result == 0) result = ReadRec(recNo);
    if (result == 0) Qln00::MachIndex(*this, DataFile->RecBuffer.data(), vector, recNo, key);
  };
  bool distinct = true;
  auto before = [&](const TKeyBuffer& a, const TKeyBuffer& b) { return Qln00::IndexLess(*this, a, b, vector, distinct); };
  TKeyBuffer newKey{}, key{};
  keyOf(RecNo, newKey);
  int32_t low = 0, high = List.Count;
  while (result == 0 && low + 1 < high) {
    const int32_t mid = (low + high) / 2;
    keyOf(QlnMarks::GetMark(List, mid)->RecNo, key);
    if (before(newKey, key)) high = mid;
    else low = mid;
  }
  if (result == 0 && low < List.Count) {
    keyOf(QlnMarks::GetMark(List, low)->RecNo, key);
    if (result == 0 && !before(newKey, key)) ++low;
  }
  if (result == 0) QlnMarks::InsertMark(List, RecNo, low);
  const int32_t current = DataFile->CurRecNo;
  if (current >= 1 && current <= DataFile->RecCount) ReadRec(current);
  CurIndex = index;
  AccessKind = access;
  const int16_t end = EndRead();
  return result != 0 ? result : end;
}

TQlnRelation* TQlnRelation::MarkRelation(int16_t Hdl) {
  return DF != nullptr && DF->IsValidRltnHdl(Hdl) ? DF->GetRelation(Hdl) : nullptr;
}

int32_t TQlnRelation::AnzMarkiert(int16_t Hdl) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr ? r->Marks.Count : 0;
}

int32_t TQlnRelation::MarkNr(int16_t Hdl, int32_t RecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr ? QlnMarks::FindMarkIdx(r->Marks, RecNo) + 1 : 0;
}

bool TQlnRelation::IsMark(int16_t Hdl, int32_t RecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr && QlnMarks::TestMark(r->Marks, RecNo);
}

bool TQlnRelation::TableTestMark(int16_t Hdl) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr && QlnMarks::TestMark(r->Marks, r->DataFile->CurRecNo);
}

int16_t TQlnRelation::markiere(int16_t Hdl, int32_t RecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  if (r == nullptr) return -17;
  if (RecNo == 0) return 19;
  return QlnMarks::SetMark(r->Marks, RecNo);
}

void TQlnRelation::loeschmark(int16_t Hdl, int32_t RecNo) {
  if (TQlnRelation* r = MarkRelation(Hdl)) QlnMarks::ResetMark(r->Marks, RecNo);
}

void TQlnRelation::nomark(int16_t Hdl) {
  if (TQlnRelation* r = MarkRelation(Hdl)) r->KillMark();
}

void TQlnRelation::CheckMarkList(int16_t Hdl, int32_t MaxRecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  if (r == nullptr) return;
  QlnMarks::MarkList& list = r->Marks;
  QlnMarks::TMarkItem** link = &list.First;
  list.Last = nullptr;
  while (*link != nullptr) {
    QlnMarks::TMarkItem* item = *link;
    if (item->RecNo > MaxRecNo) {
      *link = item->Next;
      QlnMarks::DisposeMarkItem(item);
      --list.Count;
    } else {
      list.Last = item;
      link = &item->Next;
    }
  }
  QlnMarks::MarksChanged(list);
}

// --- Field, memo and blob access

namespace {
constexpr int16_t errNotAField = -14;
int16_t Negative(int32_t code) { return static_cast<int16_t>(code < 0 ? code : -code); }
}  // namespace

uint16_t TQlnRelation::FieldColumn(uint16_t FieldNo) const {
  if (!DataFile->GetIsOpen() || FieldNo < 1 || FieldNo > DataFile->VisibleCount) return 0;
  return DataFile->GetFieldIndex(FieldNo);
}

bool TQlnRelation::ReadField(const uint8_t* FieldPtr, uint16_t FieldNo, int32_t& NotNull, int BufLen, void* Buffer,
                             uint16_t GenericType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return false;
  const TColumnDefinition& d = DataFile->Column(c);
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
  if (d.DataType == ctEnum && (GenericType == gfText || GenericType == gfShortString)) {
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

int16_t TQlnRelation::GetField(int16_t Mode, uint16_t FieldNo, TOldBriskVariable& Value, uint16_t& DataType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) {
    std::memset(static_cast<void*>(&Value), 0, sizeof Value);
    DataType = 0;
    return errNotAField;
  }
  if (Mode != 3 && GetFromIndex(c, &Value, DataType)) return 0;
  DataType = GetData(c, DataFile->RecBuffer.data(), DataFile->ColumnArray(), Value, DataFile->Level);
  if (DataType == ctMemo || DataType == ctBlob || DataType == ctWideMemo) {
    Services->MemoRltnHdl = GetRltnHdl();
    std::memcpy(&Services->MemoBlock, &Value, 4);
    Services->MemoField = FieldNo;
  }
  return Mode != 3 ? -1 : 0;
}

int16_t TQlnRelation::GetField(int16_t Mode, uint16_t FieldNo, QlnVariant::TQlnVariant& Value) {
  TOldBriskVariable old;
  uint16_t type = 0;
  const int16_t r = GetField(Mode, FieldNo, old, type);
  QlnVariantSetOldBriskVariable(Value, type, old);
  return r;
}

int16_t TQlnRelation::PutField(uint16_t FieldNo, const TOldBriskVariable& Value, uint16_t DataType) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return errNotAField;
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
      if (DataType != 1) return QlnDataFile::errTypeMismatch;
      ReplaceRel(FieldNo, Value.Str());
      return 0;
    default:
      break;
  }
  PutData(c, rec, DataFile->ColumnArray(), Value, DataFile->Level);
  return 0;
}

int16_t TQlnRelation::PutField(uint16_t FieldNo, const QlnVariant::TQlnVariant& Value) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return errNotAField;
  const uint8_t columnType = DataFile->Column(c).DataType;
  if (columnType == ctMemo)
    return WriteMemoString(nullptr, FieldNo, QlnVariant::QlnVariantGetLongStringValue(Value));
  // A text names the linked records, whichever width it has.
  if ((columnType == ctLink || columnType == ctRelation) && (Value.DataType == 1 || Value.DataType == 18))
    return PutField(FieldNo, TOldBriskVariable(rtl::WideToAnsi(Value.StrValue)), 1);
  if (QlnVariant::QlnVariantIsNull(Value)) {
    const uint8_t zero[264] = {};
    CopyTempRec(c, DataFile->RecBuffer.data(), zero, true, DataFile->ColumnArray(), DataFile->Level);
    return 0;
  }
  TOldBriskVariable old;
  uint16_t type = 0;
  QlnVariantGetOldBriskVariable(Value, type, old);
  return PutField(FieldNo, old, type);
}

// Memo and blob values

QlnBlobFile::TQlnBlockedBinaryFile* TQlnRelation::ChainFile(uint16_t FieldNo, bool Memo) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return nullptr;
  const uint8_t type = DataFile->Column(c).DataType;
  if (Memo) return type == ctMemo ? MemoFile.get() : nullptr;
  return type == ctBlob || type == ctWideMemo ? BlobFile.get() : nullptr;
}

int16_t TQlnRelation::TakeMemoLock() {
  if (int16_t r = SetFlag(QlnNet::F_Memo, true, false); r != 0) return r;
  if (!LockFile || !LockFile->NetMode) return 0;
  // Another session may have allocated or freed blocks since this one last
  // held the sub-lock.
  for (QlnBlobFile::TQlnBlockedBinaryFile* file :
       {static_cast<QlnBlobFile::TQlnBlockedBinaryFile*>(MemoFile.get()),
        static_cast<QlnBlobFile::TQlnBlockedBinaryFile*>(BlobFile.get())}) {
    if (file == nullptr || !file->IsOpen()) continue;
    if (int16_t r = file->ReadHeader(); r != 0) {
      SetFlag(QlnNet::F_Memo, false, false);
      return r;
    }
  }
  return 0;
}

template <typename Operation>
int32_t TQlnRelation::UnderMemoLock(Operation&& Do) {
  if (int16_t r = TakeMemoLock(); r != 0) return Negative(r);
  const int32_t result = Do();
  SetFlag(QlnNet::F_Memo, false, false);
  return result;
}

int16_t TQlnRelation::ReadMemoString(const uint8_t* Rec, uint16_t FieldNo, std::string& S, int32_t MaxLen,
                                     bool OneLine) {
  S.clear();
  if (ChainFile(FieldNo, true) == nullptr) return QlnDataFile::errTypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  if (block == 0) return 0;
  return static_cast<int16_t>(UnderMemoLock([&] { return MemoFile->ReadMemo(block, S, MaxLen, OneLine); }));
}

int16_t TQlnRelation::ReadBlobData(const uint8_t* Rec, uint16_t FieldNo, std::string& Data) {
  Data.clear();
  if (ChainFile(FieldNo, false) == nullptr) return QlnDataFile::errTypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  if (block == 0) return 0;
  return static_cast<int16_t>(UnderMemoLock([&] { return BlobFile->ReadString(block, Data); }));
}

int16_t TQlnRelation::ReadMemoTextList(int32_t Block, QlnText::TTextZeile*& Lines) {
  Lines = nullptr;
  if (Block == 0) return 0;
  return static_cast<int16_t>(UnderMemoLock([&] { return MemoFile->ReadTextList(Block, Lines); }));
}

int16_t TQlnRelation::ReadBlobTextList(int32_t Block, QlnText::TTextZeile*& Lines) {
  Lines = nullptr;
  if (Block == 0) return 0;
  return static_cast<int16_t>(UnderMemoLock([&] { return BlobFile->ReadTextList(Block, Lines); }));
}

void TQlnRelation::NoteChainChange(TChainChange Change) {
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

template <typename Write>
int16_t TQlnRelation::ReplaceChain(uint8_t* Rec, uint16_t FieldNo, bool Memo, Write&& Do) {
  QlnBlobFile::TQlnBlockedBinaryFile* file = ChainFile(FieldNo, Memo);
  if (file == nullptr) return QlnDataFile::errTypeMismatch;
  uint8_t* rec = RecordOf(Rec);
  int32_t old = 0;
  DataFile->GetBlockIdx(rec, FieldNo, old);
  const int32_t chain = UnderMemoLock([&]() -> int32_t {
    // A new chain of its own: the old one stays until the record that
    // names the new one is written.
    const int32_t written = Do(*file);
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
    return BlobFile->WriteData(0, Data.data(), static_cast<int32_t>(2 * Data.size()));
  });
}

int16_t TQlnRelation::WriteMemoTextList(int32_t& Block, QlnText::TTextZeile*& Lines) {
  const int32_t chain = UnderMemoLock([&]() -> int32_t {
    const int32_t written = Lines == nullptr ? 0 : MemoFile->WriteTextList(0, Lines);
    if (written >= 0 && (written != 0 || Block != 0)) NoteChainChange({MemoFile.get(), 0, false, Block, written});
    return written;
  });
  if (chain < 0) return static_cast<int16_t>(chain);
  Block = chain;
  return 0;
}

int32_t TQlnRelation::GetMemoLength(const uint8_t* Rec, uint16_t FieldNo) {
  if (ChainFile(FieldNo, true) == nullptr) return QlnDataFile::errTypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  return block == 0 ? 0 : UnderMemoLock([&] { return MemoFile->CalcMemoLength(block); });
}

int32_t TQlnRelation::GetBlobLength(const uint8_t* Rec, uint16_t FieldNo) {
  if (ChainFile(FieldNo, false) == nullptr) return QlnDataFile::errTypeMismatch;
  int32_t block = 0;
  DataFile->GetBlockIdx(RecordOf(Rec), FieldNo, block);
  return block == 0 ? 0 : UnderMemoLock([&] { return BlobFile->CalcBlobLength(block); });
}

int16_t TQlnRelation::FreeReplacedChains() {
  int16_t result = 0;
  for (const TChainChange& change : chainChanges_) {
    const int16_t r = ReleaseChain(change.File == BlobFile.get(), change.OldChain);
    if (result == 0) result = r;
  }
  chainChanges_.clear();
  return result;
}

int16_t TQlnRelation::FreeNewChains() {
  int16_t result = 0;
  for (const TChainChange& change : chainChanges_) {
    // The new chains were never named by a record on disk.
    const int16_t r = FreeChainNow(change.File == BlobFile.get(), change.NewChain);
    if (result == 0) result = r;
    if (change.OwnBuffer && change.FieldNo != 0 && FieldColumn(change.FieldNo) != 0)
      DataFile->SetBlockIdx(DataFile->RecBuffer.data(), change.FieldNo, change.OldChain);
  }
  chainChanges_.clear();
  return result;
}

int16_t TQlnRelation::CheckMemos() {
  if (!DataFile->HasMemo) return 0;
  std::vector<QlnBlobFile::TMemoBlockInfo> blocks;
  int16_t result = static_cast<int16_t>(UnderMemoLock([&] { return MemoFile->CreateBlockList(blocks); }));
  if (result != 0) return result;
  if (WaitRead() != 0) return -47;
  const int32_t count = static_cast<int32_t>(blocks.size()) - 1;  // entry 0 unused
  // 1 free, 2 in a record's chain.
  std::vector<uint8_t> owner(blocks.size(), 0);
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
  EndRead();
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
  const uint16_t c = RecNr(Name);
  return c == 0 ? 0 : DataFile->VRecNr(c);
}

int32_t TQlnRelation::GetFileSize() {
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
      if (Qln00::TIndexFile* id = IndexCount >= 1 ? OpenIndexAt(1) : nullptr; id != nullptr && id->Unique)
        Spec.Flags |= cfNullable;
      break;
    case ctRelation:
      copy(Spec.Specification, RelatedTable(c));
      break;
    default:
      break;
  }
  if (d.Flags & cfCalculated) {
    copy(Spec.Expression, DataFile->CalcExpressionSpec(c));
  } else if (d.Flags & cfRange) {
    double lo = 0, hi = 0;
    DataFile->GetRange(c, lo, hi);
    copy(Spec.Expression, QlnString::QlnFloatToStr(lo).substr(0, 15) + "\r\n" + QlnString::QlnFloatToStr(hi).substr(0, 15));
  }
  return true;
}

// --- Navigation and ranges

Qln00::TIndexFile* TQlnRelation::OpenIndexAt(uint8_t Slot) {
  return Slot < IndexFiles.size() && CheckIndexOpen(Slot, false) ? IndexFiles[Slot].get() : nullptr;
}

bool TQlnRelation::IndexVectorOf(uint8_t Slot, QlnDataFile::TIndexVector& Vector) {
  Qln00::TIndexFile* file = OpenIndexAt(Slot);
  if (file == nullptr) return false;
  Vector = file->Header.Vector;
  return true;
}

int32_t TQlnRelation::SeekKeyBuffer() {
  Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
  if (file == nullptr) return 0;
  int16_t r = file->Suche_Index(KeyBuffer);
  if (r == 1) r = file->Letzter_Index(KeyBuffer);
  return r == 0 ? Qln00::KeyRecNo(KeyBuffer) : 0;
}

void TQlnRelation::SetAccess(const std::string& Name) {
  CheckUpdate();
  ClrFilter();
  if (QlnString::StrCmpIAnsi(Name, MrkStr) == 0) {
    AccessKind = MarkZgr;
  } else if (QlnString::StrCmpIAnsi(Name, NumStr) == 0) {
    AccessKind = NummerZgr;
  } else if (const int16_t slot = GetIndexNo(Name); slot >= 0) {
    AccessKind = IndexZgr;
    CurIndex = static_cast<uint8_t>(slot);
  }
}

int32_t TQlnRelation::FirstNumberInRange() const {
  return RangeStart ? std::max(Qln00::KeyRecNo(*RangeStart), 1) : 1;
}

int32_t TQlnRelation::LastNumberInRange() const {
  const int32_t count = DataFile->RecCount;
  return RangeEnd ? std::min(Qln00::KeyRecNo(*RangeEnd), count) : count;
}

int32_t TQlnRelation::ErsteRecNr(bool First, int16_t& Code) {
  Code = 0;
  const int32_t count = DataFile->RecCount;
  if (count < 0) {
    AccessKind = IndexZgr;
    CurIndex = 1;
    return 0;
  }
  if (count == 0) {
    Code = 1;
    return 0;
  }
  int32_t result = 0;
  switch (AccessKind) {
    case NummerZgr: {
      const int32_t start = FirstNumberInRange();
      const int32_t end = LastNumberInRange();
      if (start > end) Code = 1;
      else result = First ? start : end;
      break;
    }
    case MarkZgr:
      result = First ? FirstMark() : LastMark();
      if (result == 0) Code = 19;
      break;
    case IndexZgr: {
      Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
      if (file == nullptr) {
        Code = 1;
        break;
      }
      if (First && RangeStart) {
        KeyBuffer = *RangeStart;
        Code = file->Suche_Index(KeyBuffer);
        if (Code == 0) Code = TestOwnFilterRange();
      } else if (!First && RangeEnd) {
        KeyBuffer = *RangeEnd;
        // The first key after the range, else the last key; one step back
        // when it lies outside.
        Code = file->Suche_Index(KeyBuffer);
        if (Code == 1) Code = file->Letzter_Index(KeyBuffer);
        if (Code == 0 && TestOwnFilterRange() != 0) Code = file->Vorheriger_Index(KeyBuffer);
        if (Code == 0) Code = TestOwnFilterRange();
      } else {
        const int16_t r = First ? file->Erster_Index(KeyBuffer) : file->Letzter_Index(KeyBuffer);
        Code = static_cast<int16_t>(r < 0 ? -r : r);
      }
      result = Qln00::KeyRecNo(KeyBuffer);
      break;
    }
    case SortZgr:
      rtl::Assert(false, Unit, "ErsteRecNr under sorted access");
      return 0;
  }
  return Code == 0 ? result : DataFile->CurRecNo;
}

int32_t TQlnRelation::NaechsteRecNr(bool Forward, int16_t& Code) {
  Code = 0;
  if (OnSendFiles) OnSendFiles();
  const int32_t cur = DataFile->CurRecNo;
  int32_t result = 0;
  switch (AccessKind) {
    case NummerZgr:
      if (Forward) {
        const int32_t end = LastNumberInRange();
        if (cur < end) result = cur + 1;
        else Code = 1;
      } else {
        const int32_t start = FirstNumberInRange();
        if (cur > start) result = cur - 1;
        else Code = 1;
      }
      break;
    case MarkZgr:
      result = Forward ? NextMark() : PrevMark();
      if (result == 0) Code = 19;
      break;
    case IndexZgr: {
      Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
      if (file == nullptr) {
        Code = 1;
        break;
      }
      const TKeyBuffer saved = KeyBuffer;
      const int16_t r = Forward ? file->Naechster_Index(KeyBuffer) : file->Vorheriger_Index(KeyBuffer);
      Code = static_cast<int16_t>(-r);
      if (Code < 0) Code = 1;
      if (Code == 0) {
        bool distinct = true;
        const QlnDataFile::TIndexVector& vector = file->Header.Vector;
        if (Forward && RangeEnd && Qln00::IndexLess(*this, *RangeEnd, KeyBuffer, vector, distinct)) Code = 1;
        if (!Forward && RangeStart && Qln00::IndexLess(*this, KeyBuffer, *RangeStart, vector, distinct)) Code = 1;
      }
      if (Code == 0) result = Qln00::KeyRecNo(KeyBuffer);
      else KeyBuffer = saved;
      break;
    }
    case SortZgr:
      rtl::Assert(false, Unit, "NaechsteRecNr under sorted access");
      return 0;
  }
  return Code == 0 ? result : cur;
}

int16_t TQlnRelation::SetInd(const std::string& Text, std::unique_ptr<TKeyBuffer>& Bound, bool First, char Separator) {
  std::string text = Text;
  QlnString::SwitchString(text, static_cast<int>(text.size()));
  if (!Bound) Bound = std::make_unique<TKeyBuffer>();
  if (AccessKind != IndexZgr) {
    int64_t n = 0;
    if (!rtl::TryStrToInt(text, n) || n < 0 || n > std::numeric_limits<int32_t>::max()) n = 0;
    Qln00::SetKeyRecNo(*Bound, static_cast<int32_t>(n));
    return 0;
  }
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(CurIndex, vector)) {
    Bound->fill(0);
    return -1;
  }
  return Qln00::StringToIndex(*this, vector, text, First ? Qln00::FirstKeyMode : Qln00::LastKeyMode, Separator,
                              *Bound);
}

int16_t TQlnRelation::SetFirstInd(const std::string& Text) { return SetInd(Text, RangeStart, true, '\0'); }

int16_t TQlnRelation::SetLastInd(const std::string& Text) { return SetInd(Text, RangeEnd, false, '\0'); }

int16_t TQlnRelation::AppendFirstInd(const std::string& Prefix, const std::string& Value) {
  return SetInd(Prefix + '\0' + Value, RangeStart, true, '\0');
}

int16_t TQlnRelation::AppendLastInd(const std::string& Prefix, const std::string& Value) {
  return SetInd(Prefix + '\0' + Value, RangeEnd, false, '\0');
}

int16_t TQlnRelation::AppendBothInd(const std::u16string& Prefix, const std::u16string& Value) {
  const std::string p = Prefix.empty() ? std::string() : rtl::WideToAnsi(Prefix) + '\0';
  const std::string value = p + rtl::WideToAnsi(Value);
  QlnDataFile::TIndexVector vector{};
  const Qln00::TIndexPart first = IndexVectorOf(CurIndex, vector) ? Qln00::GetPart(vector, 0) : Qln00::TIndexPart{};
  if (first.Kind != ctString && first.Kind != ctWideString) {
    const int16_t r = SetFirstInd(value);
    const int16_t r2 = SetLastInd(value);
    return r != 0 ? r : r2;
  }
  // Every text that begins with Value lies between Value and Value followed
  // by the greatest characters.
  const std::string beyond = value + QlnServices::TQlnServices::MaximumStringL(first.Size);
  const bool descending = Qln00::IsDescending(first);
  const int16_t r = SetFirstInd(descending ? beyond : value);
  const int16_t r2 = SetLastInd(descending ? value : beyond);
  return r != 0 ? r : r2;
}

int16_t TQlnRelation::SetBothInd(const std::u16string& Text) { return AppendBothInd(std::u16string(), Text); }

void TQlnRelation::SetFirstIndexInfo(const TKeyBuffer& Key) { RangeStart = std::make_unique<TKeyBuffer>(Key); }

void TQlnRelation::SetLastIndexInfo(const TKeyBuffer& Key) { RangeEnd = std::make_unique<TKeyBuffer>(Key); }

void TQlnRelation::SetFilter(const std::string& FirstText, const std::string& LastText) {
  ClrFilter();
  if (AccessKind != IndexZgr || FirstText.empty()) return;
  if (!LastText.empty()) {
    SetFirstInd(FirstText);
    SetLastInd(LastText);
  } else {
    SetBothInd(rtl::AnsiToWide(FirstText));
  }
}

void TQlnRelation::ClrFilter() {
  RangeStart.reset();
  RangeEnd.reset();
}

void TQlnRelation::SetBereich() {
  if (!RangeStart) RangeStart = std::make_unique<TKeyBuffer>();
  if (!RangeEnd) RangeEnd = std::make_unique<TKeyBuffer>();
}

int16_t TQlnRelation::TestFilterRange(uint8_t Slot, const TKeyBuffer* Start, const TKeyBuffer* End,
                                      const TKeyBuffer& Key) {
  Qln00::TIndexFile* file = OpenIndexAt(Slot);
  if (file == nullptr) return 0;
  bool distinct = true;
  const QlnDataFile::TIndexVector& vector = file->Header.Vector;
  if (End && Qln00::IndexLess(*this, *End, Key, vector, distinct)) return 1;
  if (Start && Qln00::IndexLess(*this, Key, *Start, vector, distinct)) return 1;
  return 0;
}

int16_t TQlnRelation::TestOwnFilterRange() {
  return TestFilterRange(CurIndex, RangeStart.get(), RangeEnd.get(), KeyBuffer);
}

void TQlnRelation::IndexToDat(const TKeyBuffer& Key, uint8_t* Rec) {
  std::fill_n(Rec, DataFile->RecordSize, uint8_t{0});
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(IdIndex, vector)) return;
  const TColumnDefinition* columns = DataFile->ColumnArray();
  size_t offset = 4;
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
    if (part.FieldNo == 0 || part.FieldNo == Qln00::fnExpression) break;
    const uint16_t c = part.FieldNo & ~Qln00::fnDescending;
    if (offset + part.Size > Key.size()) break;
    const uint8_t* value = Key.data() + offset;
    offset += part.Size;
    // Only a part of its own column's kind and size holds that column's bytes.
    if (c < 1 || c > DataFile->ColumnCount || (part.FieldNo & Qln00::fnVariable) != 0 || part.Size == 0 ||
        columns[c - 1].DataType != part.Kind || columns[c - 1].Width == 0 || part.Size != columns[c - 1].Size + 1)
      continue;
    uint8_t temp[264] = {};
    std::memcpy(temp, value, part.Size);
    const bool isNull = HasUndefFlag(columns, c) && value[part.Size - 1] == 0;
    if (part.Kind == ctString) {
      std::string s(reinterpret_cast<const char*>(temp + 1), std::min<size_t>(temp[0], part.Size - 1u));
      QlnString::SwitchString(s, static_cast<int>(s.size()));
      temp[0] = static_cast<uint8_t>(s.size());
      std::memcpy(temp + 1, s.data(), s.size());
    }
    CopyTempRec(c, Rec, temp, isNull, columns, 3);
  }
}

int16_t TQlnRelation::IndexNummer(const QlnDataFile::TIndexVector& Vector, bool Exact, bool Create) {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    QlnDataFile::TIndexVector v{};
    if (!IndexVectorOf(static_cast<uint8_t>(slot), v)) continue;
    for (int i = 0; i < Qln00::MaxParts; ++i) {
      const Qln00::TIndexPart want = Qln00::GetPart(Vector, i), have = Qln00::GetPart(v, i);
      if (want.FieldNo == 0) {
        if (!Exact || have.FieldNo == 0) return static_cast<int16_t>(slot);
        break;
      }
      if (want.FieldNo != have.FieldNo || want.Size != have.Size) break;
      if (i == 0 && want.FieldNo == Qln00::fnExpression && !SameIndexExpression(Vector, v)) break;
    }
  }
  if (!Create || DataFile->RecCount < 0 || DataFile->RecCount > 1000 || IndexCount >= 15) return -1;
  const uint8_t slot = static_cast<uint8_t>(++IndexCount);
  int16_t code = 0;
  NewTempInd(slot, code);
  if (code != 0) {
    IndexFiles[slot].reset();
    IndexNames[slot].clear();
    --IndexCount;
    Error(99, "");
    return -1;
  }
  Qln00::TIndexFile& file = *IndexFiles[slot];
  file.Header = Qln00::TIndexHeader{};
  file.Header.Vector = Vector;
  // Slot 10 of an expression index may hold the end of its text.
  if (Qln00::IsUnique(Vector)) Qln00::SetPart(file.Header.Vector, Qln00::MaxParts - 1, {});
  file.Unique = false;
  if (ErzeugeIndexFile(slot, false, nullptr, 0, 0) != 0 || WaitWrite() != 0) {
    DeleteIndex(slot);
    return -1;
  }
  if (!derived_) WriteIndNames();
  EndWrite();
  return slot;
}

bool TQlnRelation::GetFromIndex(uint16_t Column, void* Dest, uint16_t& ResultType) {
  QlnDataFile::TIndexVector vector{};
  if (AccessKind != IndexZgr || !IndexVectorOf(CurIndex, vector)) return false;
  QlnDataFile::UnDef = false;
  QlnDataFile::CheckUnDef = false;
  if (Column < 1 || Column > DataFile->ColumnCount) return false;
  const TColumnDefinition& d = DataFile->Column(Column);
  int offset = 4;
  int slot = 0;
  for (; slot < Qln00::MaxParts; ++slot) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, slot);
    if (part.FieldNo == 0) return false;
    if ((part.FieldNo & ~Qln00::fnDescending) == Column) break;
    offset += part.Size;
  }
  if (slot == Qln00::MaxParts) return false;
  const uint16_t size = Qln00::GetPart(vector, slot).Size;
  if (size != d.Size + 1 || offset + size > static_cast<int>(KeyBuffer.size())) return false;
  const uint8_t* p = KeyBuffer.data() + offset;
  auto* out = static_cast<uint8_t*>(Dest);
  std::memset(out, 0, sizeof(TOldBriskVariable));
  auto text = [&](std::string s) {
    s.resize(std::min<size_t>(s.size(), 255));
    out[0] = static_cast<uint8_t>(s.size());
    std::memcpy(out + 1, s.data(), s.size());
    ResultType = 1;
    return true;
  };
  double x = 0;
  switch (d.DataType) {
    case ctChar:
      return text(p[0] == 0 ? std::string() : std::string(1, static_cast<char>(p[0])));
    case ctString: {
      std::string s(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], size - 1u));
      QlnString::SwitchString(s, 255);
      return text(s);
    }
    case ctWideString: {
      std::vector<uint8_t> part(p, p + size);
      QlnString::SwitchStringX(part);
      uint16_t count = Load<uint16_t>(part.data());
      const size_t n = std::min<size_t>({count, size / 2u - 1, 127});
      const uint16_t n16 = static_cast<uint16_t>(n);
      std::memcpy(out, &n16, 2);
      std::memcpy(out + 2, part.data() + 2, 2 * n);
      ResultType = ctWideString;
      return true;
    }
    case ctGuid:
      return text(rtl::GUIDToString(Load<rtl::TGUID>(p)));
    case ctSmallInt:
    case ctTime:
      x = Load<int16_t>(p);
      break;
    case ctByte:
    case ctEnum:
      x = p[0];
      break;
    case ctBoolean:
      x = static_cast<int8_t>(p[0]);
      break;
    case ctAutoInc:
    case ctLink:
    case ctInteger:
      x = Load<int32_t>(p);
      break;
    case ctFloat:
      x = DataFile->Level == 1 ? RealToDouble(p) : Load<double>(p);
      break;
    case ctDate:
      x = QlnDate::DatumInTage(Load<int32_t>(p));
      break;
    case ctDateTime: {
      const auto ts = Load<QlnDate::TQlnTimeStamp>(p);
      x = ts.Date == 0 && ts.Time == 0 ? 0.0 : QlnDate::QlnTimeStampToQlnDateTime(ts);
      break;
    }
    default:
      return false;
  }
  std::memcpy(out, &x, sizeof x);
  ResultType = 3;
  QlnDataFile::UnDef = p[size - 1] == 0;
  QlnDataFile::CheckUnDef = HasUndefFlag(DataFile->ColumnArray(), Column);
  return true;
}

uint16_t TQlnRelation::RecNr(const std::string& Text) {
  if (Text.empty() || !DataFile->GetIsOpen()) return 0;
  uint16_t pos = 1, n = 0;
  const bool digits = std::all_of(Text.begin(), Text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digits) {
    QlnParse::LiesWord(Text, pos, n);
    return FieldColumn(n);
  }
  return DataFile->L_Nr(QlnString::LabString(Text), false);
}


// --- Calculated, link and relation columns

namespace {

// Whether a value of the solver's type ValueType (3 a number, 1 or 18 a
// text) may be stored into a calculated column of type ColumnType: a number
// into a numeric column, a text into a text, link or relation column; never
// into a memo or auto-increment column.
bool CalculatedValueFits(uint8_t ColumnType, int16_t ValueType) {
  if (ColumnType >= A_Norm.size() || ColumnType == ctMemo || ColumnType == ctAutoInc) return false;
  const uint8_t kind = A_Norm[ColumnType];
  if (ValueType == 3) return kind == 3;
  if (ValueType == 1 || ValueType == 18)
    return kind == 1 || kind == 18 || ColumnType == ctLink || ColumnType == ctRelation;
  return false;
}

std::string TrimBlanks(std::string_view S) {
  const size_t first = S.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  return std::string(S.substr(first, S.find_last_not_of(' ') - first + 1));
}

}  // namespace

int16_t TQlnRelation::BerechneFormeln(const uint8_t* Buffer, bool SkipFlagged) {
  rtl::Assert(Buffer == nullptr, "QlnRelation", "BerechneFormeln with foreign record buffer is untested.");
  std::vector<TCalcNode>& formulas = DataFile->CalcList;
  if (formulas.empty()) return 0;
  rtl::Assert(Services->Coder != nullptr && Services->Solver != nullptr && OnAcquireLocks && OnReleaseLocks,
              "QlnRelation", "Calculated columns are computed only in a session.");
  const int16_t handle = GetRltnHdl();
  if (OnSwitchPrimFile)
    if (const int16_t refused = OnSwitchPrimFile(handle); refused != 0) return static_cast<int16_t>(-refused);
  int16_t result = 0;
  {
    const uint16_t size = DataFile->RecordSize;
    std::vector<uint8_t> work(DataFile->RecBuffer.begin(), DataFile->RecBuffer.begin() + size);
    QlnVars::TQlnVarScope scope(*Services->Variables);
    TQlnRltnIdxSet read = 0;
    for (TCalcNode& node : formulas) {
      node.Code.clear();
      std::string code;
      TQlnRltnIdxSet tables = 0;
      if (Services->Coder->Transform(handle, code, tables, rtl::AnsiToWide(node.Text)) == 0) {
        node.Code = std::move(code);
        read |= tables;
      } else if (result == 0) {
        result = 25;
      }
    }
    if (result != 0) Error(result, "");
    // One pass: every calculated column computed and stored; the first
    // error ends it.
    auto pass = [&]() -> int16_t {
      for (const TCalcNode& node : formulas) {
        const TColumnDefinition& d = DataFile->Column(node.Column);
        if (SkipFlagged && (d.Flags & cfSkipWhenFlagged) != 0) continue;
        QlnVariant::TQlnVariant value;
        uint16_t h = 0;
        // Stored text, whoever computes it: evaluated without actions.
        int16_t e = Services->Solver->CalcDef(node.Code, 3, {}, value, h);
        if (e == 43) {
          QlnVariant::QlnVariantSetDoubleValue(value, 0);
          e = 0;
        }
        if (e != 0) return e;
        if (!CalculatedValueFits(d.DataType, value.DataType)) {
          QlnError::Missed = (QlnVars::GetTypeName(static_cast<uint16_t>(value.DataType)) + "->" +
                              QlnString::LabString(d.Name.View())).substr(0, 255);
          Services->SetLastErrorPos(44, 1, node.Text, true);
          return 44;
        }
        const uint16_t field = ShowLabel(d) ? DataFile->VRecNr(node.Column) : 0;
        if (const int16_t r = PutField(field, value); r != 0) return static_cast<int16_t>(r < 0 ? -r : r);
      }
      return 0;
    };
    if (result == 0) {
      const TQlnRltnIdxSet locks = read ^ QlnServices::MakeRltnIdxSetFromIdx(RltnIdx);
      const int16_t locked = OnAcquireLocks(locks, false);
      result = locked;
      try {
        for (uint16_t n = 0; locked == 0 && n < DataFile->ColumnCount; ++n) {
          result = pass();
          if (result != 0) break;
          bool changed = false;
          for (const TCalcNode& node : formulas) {
            std::string now, before;
            DataFile->GetAsString(DataFile->RecBuffer.data(), node.Column, now, 255);
            DataFile->GetAsString(work.data(), node.Column, before, 255);
            changed = changed || now != before;
          }
          if (!changed) break;
          std::copy_n(DataFile->RecBuffer.begin(), size, work.begin());
        }
      } catch (...) {
        // An internal error leaves no table locked.
        if (locked == 0) OnReleaseLocks(locks, false);
        throw;
      }
      if (locked == 0) OnReleaseLocks(locks, false);
    }
  }
  if (OnRestorePrimFile) OnRestorePrimFile();
  return result;
}

// Link texts

bool TQlnRelation::GetIDInfo(int32_t Key, std::string& S) const {
  if (Key == 0) {
    S.clear();
    return true;
  }
  for (const TIDInfo& info : IDInfos) {
    if (info.Key != Key) continue;
    S = info.Text;
    return true;
  }
  return false;
}

void TQlnRelation::InsertIDInfo(int32_t Key, const std::string& S) {
  IDInfoPos = IDInfoPos >= IDInfos.size() ? 1 : static_cast<uint16_t>(IDInfoPos + 1);
  IDInfos[IDInfoPos - 1u] = TIDInfo{Key, S};
}

void TQlnRelation::DoGetLinkString(int32_t LinkValue, std::string& S) {
  S.clear();
  if (LinkValue == 0) return;
  if (!DataFile->HasAutoInc) {
    Error(98, DataFile->GetFileName());
    return;
  }
  if (GetIDInfo(LinkValue, S)) return;
  const TKeyBuffer savedKey = KeyBuffer;
  TKeyBuffer key{};
  std::memcpy(key.data() + 4, &LinkValue, 4);
  if (CheckIndexOpen(0, false) && IndexFiles[0]->Suche_Index(key) == 0 && Load<int32_t>(key.data() + 4) == LinkValue) {
    Push();
    AccessKind = NummerZgr;
    if (ReadRec(Qln00::KeyRecNo(key)) == 0) IndString(IdIndex, S);
    Pop();
  }
  KeyBuffer = savedKey;
  InsertIDInfo(LinkValue, S);
}

TQlnRelation* TQlnRelation::LinkedRelation(uint16_t Handle) {
  const auto handle = static_cast<int16_t>(Handle);
  return DF != nullptr && DF->IsValidRltnHdl(handle) ? DF->GetRelation(handle) : nullptr;
}

int32_t TQlnRelation::FindOrAppendLinked(TQlnRelation& Linked, const std::string& Text) {
  if (!Linked.DataFile->HasAutoInc || Linked.IdIndex == 0 || !Linked.CheckIndexOpen(Linked.IdIndex, false)) return 0;
  Qln00::TIndexFile& file = *Linked.IndexFiles[Linked.IdIndex];
  const QlnDataFile::TIndexVector vector = file.Header.Vector;
  int32_t id = 0;
  Linked.Push();
  TKeyBuffer key{};
  if (Qln00::StringToIndex(Linked, vector, Text, Qln00::FirstKeyMode, ',', key) == 0) {
    Linked.IndexToDat(key, Linked.DataFile->RecBuffer.data());
    TKeyBuffer found = key;
    Qln00::SetKeyRecNo(found, 0);
    if (file.Suche_Index(found) == 0 && Qln00::Gleicher_Index(Linked, key, found, vector)) {
      Linked.AccessKind = NummerZgr;
      Linked.DataFile->CurRecNo = Qln00::KeyRecNo(found);
      if (Linked.ReadRec(Linked.DataFile->CurRecNo) == 0) id = Linked.AutoNr();
    } else if (Linked.SetAutoNum() == 0) {
      // The linked record is made from the text; a link never names a
      // record that could not be written.
      id = Linked.AppendRec(true, 0) == 0 ? Linked.AutoNr() : 0;
    }
  }
  Linked.Pop();
  return id;
}

int32_t TQlnRelation::ReplaceLink(uint16_t FieldNo, const std::string& Text) {
  const uint16_t c = FieldColumn(FieldNo);
  TQlnRelation* linked = c != 0 ? LinkedRelation(DataFile->Column(c).LinkRltnHdl) : nullptr;
  if (Text.empty() || linked == nullptr) return 0;
  return FindOrAppendLinked(*linked, Text);
}

void TQlnRelation::ReplaceRel(uint16_t FieldNo, const std::string& Text) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return;
  TQlnRelation* rel = LinkedRelation(DataFile->Column(c).LinkRltnHdl);
  TQlnRelation* linked = LinkedRelation(DataFile->Column(c).LinkData1);
  if (rel == nullptr || linked == nullptr || rel->DataFile->RecordSize < 8) return;
  const int32_t own = AutoNr();
  std::string_view rest = Text;
  for (;;) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) break;
    const size_t slash = rest.find('/');
    const std::string item = TrimBlanks(rest.substr(0, std::min<size_t>(slash, 60)));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (item.empty()) break;
    const int32_t other = FindOrAppendLinked(*linked, item);
    if (other == 0) continue;
    bool checked = false;
    QlnDataFile::TIndexVector vector{};
    if (rel->IndexCount > 2) {
      if (!rel->CheckIndexOpen(3, false)) return;
      vector = rel->IndexFiles[3]->Header.Vector;
      checked = Qln00::GetPart(vector, 0).FieldNo == 1 && Qln00::GetPart(vector, 1).FieldNo == 2;
    }
    uint8_t* rec = rel->DataFile->RecBuffer.data();
    std::fill_n(rec, rel->DataFile->RecordSize, uint8_t{0});
    std::memcpy(rec, &own, 4);
    std::memcpy(rec + 4, &other, 4);
    if (checked) {
      TKeyBuffer key{};
      Qln00::MachIndex(*rel, rec, vector, 0, key);
      TKeyBuffer found = key;
      const size_t pair = Qln00::GetPart(vector, 0).Size + Qln00::GetPart(vector, 1).Size;
      if (rel->IndexFiles[3]->Suche_Index(found) == 0 && Qln00::KeyRecNo(found) != 0 &&
          std::memcmp(key.data() + 4, found.data() + 4, std::min(pair, key.size() - 4)) == 0)
        continue;
    }
    rel->AppendRec(true, 0);
  }
}

// Relation tables

void TQlnRelation::CalcRelTableName(const std::string& Name, std::string& TableName) const {
  TableName = (DataFile->Level < 2 ? Name.substr(0, 8) : Name) + std::string(RelExt);
}

bool TQlnRelation::HasRelTable(const std::string& Name) const {
  for (const TColumnDefinition& d : DataFile->Columns) {
    if (d.DataType != ctRelation || d.Width != 0) continue;
    std::string table;
    CalcRelTableName(QlnString::LabString(d.Name.View()), table);
    if (QlnString::StrCmpIAnsi(table, Name) == 0) return true;
  }
  return false;
}

std::string TQlnRelation::RelatedTable(uint16_t Column) {
  if (!Services->OnFindRltnIdx || !Services->OnCalcRltnHdl) return std::string();
  std::string table;
  CalcRelTableName(QlnString::LabString(DataFile->Column(Column).Name.View()), table);
  const TQlnRltnIdx index = Services->FindRltnIdx(table);
  TQlnRelation* rel = index != 0 ? LinkedRelation(static_cast<uint16_t>(Services->CalcRltnHdl(index))) : nullptr;
  std::string related;
  if (rel != nullptr && rel->DataFile->ColumnCount >= 2)
    QlnParse::NameExtrakt(rel->DataFile->Column(2).Name.View(), related);
  return related;
}

// Change listeners

void TQlnRelation::AddListener(const TQlnRecordChangeEvent& Listener) { Listeners.push_back(Listener); }

void TQlnRelation::RemoveListener(const TQlnRecordChangeEvent& Listener) {
  using TPlain = void (*)(TChangeType, int32_t);
  const auto sameCode = [&](const TQlnRecordChangeEvent& entry) {
    if (entry.target_type() != Listener.target_type()) return false;
    const TPlain* a = entry.target<TPlain>();
    const TPlain* b = Listener.target<TPlain>();
    return a == nullptr || b == nullptr || *a == *b;
  };
  if (auto it = std::find_if(Listeners.begin(), Listeners.end(), sameCode); it != Listeners.end()) Listeners.erase(it);
}


// --- Expression index parts

int16_t TQlnRelation::CompileIndexExpression(const std::string& Text, std::string& Code) {
  Code.clear();
  if (Services->Coder == nullptr || Services->Solver == nullptr) return 58;
  TQlnRltnIdxSet tables = 0;
  const int16_t r = Services->Coder->Transform(GetRltnHdl(), Code, tables, rtl::AnsiToWide(Text));
  if (r != 0) return static_cast<int16_t>(r < 0 ? -r : r);
  if (Code.empty()) return 41;
  if ((tables & ~QlnServices::MakeRltnIdxSetFromIdx(RltnIdx)) != 0) return 36;
  return 0;
}

int16_t TQlnRelation::EvaluateIndexExpression(const std::string& Text, bool Evaluate,
                                              QlnVariant::TQlnVariant& Value) {
  std::string code;
  int16_t e = CompileIndexExpression(Text, code);
  if (e != 0 || !Evaluate) return e;
  const ZugriffsArt access = AccessKind;
  AccessKind = NummerZgr;
  const TQlnRltnIdx relations[1] = {RltnIdx};
  uint16_t h = 0;
  // A stored definition's run: it never acts outside the expression.
  e = Services->Solver->CalcDef(code, 3, relations, Value, h);
  AccessKind = access;
  if (e == 43) {
    QlnVariant::QlnVariantSetDoubleValue(Value, 0);
    e = 0;
  }
  return e;
}

namespace {

// A value of the expression language as an expression part's kind: 1 text,
// 3 number, 0 neither.
uint8_t ExpressionKind(const QlnVariant::TQlnVariant& V) {
  switch (V.DataType) {
    case 1: case 18: return ctString;
    case 3: case 16: case 20: return ctFloat;
    default: return 0;
  }
}

double NumberOf(const QlnVariant::TQlnVariant& V) {
  switch (V.DataType) {
    case 16: return V.AsInt32();
    case 20: return static_cast<double>(V.AsInt64());
    default: return V.AsDouble();
  }
}

// Text as the short string of a key part of Size bytes at Dest, converted
// to OEM for level 1.
void PutKeyText(std::string Text, int Level, uint16_t Size, uint8_t* Dest) {
  Text.resize(std::min<size_t>(Text.size(), std::min<size_t>(255, Size > 0 ? Size - 1u : 0u)));
  if (Level == 1) QlnString::ConvertToOem(Text);
  Dest[0] = static_cast<uint8_t>(Text.size());
  std::memcpy(Dest + 1, Text.data(), Text.size());
}

}  // namespace

void TQlnRelation::IVWert(const std::string& Text, uint8_t* Dest, bool Evaluate, int16_t& Code) {
  QlnVariant::TQlnVariant value;
  Code = EvaluateIndexExpression(Text, Evaluate, value);
  if (Code != 0 || !Evaluate) return;
  std::memset(Dest, 0, Qln00::MaxKeyPartBytes);
  switch (ExpressionKind(value)) {
    case ctString:
      PutKeyText(rtl::WideToAnsi(value.StrValue), DataFile->Level, Qln00::MaxKeyPartBytes, Dest);
      break;
    case ctFloat: {
      const double x = NumberOf(value);
      if (DataFile->Level == 1) DoubleToReal(x, Dest);
      else std::memcpy(Dest, &x, sizeof x);
      break;
    }
    default:
      break;
  }
}

int16_t TQlnRelation::IndexExpressionKind(const std::string& Text, uint8_t& Kind) {
  const std::vector<uint8_t> record = DataFile->RecBuffer;
  const int32_t recNo = DataFile->CurRecNo;
  std::fill(DataFile->RecBuffer.begin(), DataFile->RecBuffer.end(), uint8_t{0});
  QlnVariant::TQlnVariant value;
  const int16_t e = EvaluateIndexExpression(Text, true, value);
  std::copy(record.begin(), record.end(), DataFile->RecBuffer.begin());
  DataFile->CurRecNo = recNo;
  if (e != 0) return e;
  Kind = ExpressionKind(value);
  return Kind == 0 ? 44 : 0;
}

void TQlnRelation::ExpressionPart(const uint8_t* Rec, int32_t RecNo, const std::string& Text, uint8_t* Dest) {
  std::vector<uint8_t>& buffer = DataFile->RecBuffer;
  const int32_t recNo = DataFile->CurRecNo;
  std::vector<uint8_t> saved;
  if (Rec != buffer.data()) {
    saved = buffer;
    std::memcpy(buffer.data(), Rec, std::min<size_t>(DataFile->RecordSize, buffer.size()));
  }
  DataFile->CurRecNo = RecNo;
  int16_t code = 0;
  IVWert(Text, Dest, true, code);
  // Callers hold pointers into the record buffer: its storage stays.
  if (!saved.empty()) std::copy(saved.begin(), saved.end(), buffer.begin());
  DataFile->CurRecNo = recNo;
}

bool TQlnRelation::TestFormel(const QlnDataFile::TIndexVector& Vector, TKeyBuffer& Key, int32_t RecNo,
                              const std::string& Text, int16_t& Code) {
  const Qln00::TIndexPart part = Qln00::GetPart(Vector, 0);
  if (part.FieldNo != Qln00::fnExpression) return false;
  uint8_t* parts = Key.data() + 4;
  if (part.Kind == ctString) {
    std::memset(parts, 0, Qln00::MaxKeyPartBytes);
    PutKeyText(Text, DataFile->Level, part.Size, parts);
    Code = 0;
  } else {
    IVWert(Text, parts, true, Code);
  }
  Qln00::SetKeyRecNo(Key, RecNo);
  return true;
}

bool TQlnRelation::SameIndexExpression(const QlnDataFile::TIndexVector& A, const QlnDataFile::TIndexVector& B) {
  return Services->Coder != nullptr &&
         Services->Coder->IstGleicheFormel(GetRltnHdl(), Qln00::ExpressionText(A), Qln00::ExpressionText(B));
}

void TQlnRelation::IndFormel(uint8_t IndexNo, const TKeyBuffer& Key, std::string& Text) {
  Text.clear();
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(IndexNo, vector) || !Qln00::IsExpressionIndex(vector)) return;
  const Qln00::TIndexPart part = Qln00::GetPart(vector, 0);
  const uint8_t* value = Key.data() + 4;
  if (part.Kind == ctString) {
    Text.assign(reinterpret_cast<const char*>(value + 1), std::min<int>(value[0], std::max(part.Size - 1, 0)));
    return;
  }
  double x = part.Size == 6 ? RealToDouble(value) : Load<double>(value);
  if (x == 0) x = 0;  // no "-0.0000"
  char digits[512];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, 4);
  if (error == std::errc()) Text.assign(digits, end);
}

void TQlnRelation::IndString(uint8_t IndexNo, std::string& Text) {
  Text.clear();
  const uint8_t slot = IndexNo == 0 ? 1 : IndexNo;
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(slot, vector)) return;
  const uint8_t* rec = DataFile->RecBuffer.data();
  if (Qln00::IsExpressionIndex(vector)) {
    TKeyBuffer key{};
    Qln00::MachIndex(*this, rec, vector, DataFile->CurRecNo, key);
    IndFormel(slot, key, Text);
    return;
  }
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
    if (part.FieldNo == 0) break;
    const uint16_t c = part.FieldNo & 0x3FFF;
    if ((part.FieldNo & Qln00::fnVariable) != 0 || c < 1 || c > DataFile->ColumnCount) continue;
    std::string value;
    DataFile->GetAsString(rec, c, value, 255);
    value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
    if (DataFile->Column(c).DataType == ctString)
      value.resize(std::min<size_t>(value.size(), std::max(part.Size - 1, 0)));
    if (!Text.empty()) Text += ", ";
    Text += value;
  }
}


// --- Automatic index choice

void TQlnRelation::CheckIndexAutomatik(const std::string& Condition, uint8_t& SavedIndex, ZugriffsArt& SavedAccess) {
  SavedIndex = CurIndex;
  SavedAccess = AccessKind;
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  if (solver == nullptr) return;
  if (RangeStart || RangeEnd || AccessKind == MarkZgr) {
    solver->SetIndexRanges = false;
    return;
  }
  const bool all = AccessKind == NummerZgr || (AccessKind == IndexZgr && IndexAt(CurIndex) == nullptr);
  const int from = all ? FirstIndexSlot() : CurIndex;
  const int to = all ? static_cast<int>(IndexCount) : CurIndex;
  AccessKind = IndexZgr;
  std::fill(KeyBuffer.begin() + 4, KeyBuffer.end(), uint8_t{0});
  int best = -1;
  uint16_t bestRating = 0;
  for (int slot = from; slot <= to; ++slot) {
    if (!CheckIndexOpen(slot, false)) continue;
    CurIndex = static_cast<uint8_t>(slot);
    ClrFilter();
    solver->SetIndexRanges = true;
    solver->ClearPriority();
    solver->TestSelektion(Condition, 0);
    if ((RangeStart || RangeEnd) && solver->GetPriority() > bestRating) {
      bestRating = solver->GetPriority();
      best = slot;
    }
  }
  ClrFilter();
  if (best >= 0) {
    CurIndex = static_cast<uint8_t>(best);
    solver->SetIndexRanges = true;
    solver->ClearPriority();
    solver->TestSelektion(Condition, 0);
    solver->SetIndexRanges = true;
    return;
  }
  CurIndex = SavedIndex;
  AccessKind = SavedAccess;
  solver->SetIndexRanges = false;
}

void TQlnRelation::ClearIndexAutomatik(uint8_t SavedIndex, ZugriffsArt SavedAccess) {
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  if (solver == nullptr || !solver->SetIndexRanges) return;
  ClrFilter();
  AccessKind = SavedAccess;
  CurIndex = SavedIndex;
  solver->SetIndexRanges = false;
}

bool TQlnRelation::CheckIndexAccess(const std::string& Condition) {
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  for (int slot = 1; solver != nullptr && slot <= static_cast<int>(IndexCount); ++slot) {
    CurIndex = static_cast<uint8_t>(slot);
    AccessKind = IndexZgr;
    int16_t error = 0;
    uint16_t h = 0;
    if (!solver->X_Passt(Condition, 0, {}, error, h)) return true;
  }
  AccessKind = NummerZgr;
  return false;
}


}  // namespace QlnRelation
