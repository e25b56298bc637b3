// The conversions of the engine interface: dates and times between their
// texts and their numbers, and a real number as text.
#include <algorithm>
#include <string>
#include <string_view>

#include "foundation/QlnDate.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnString.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"

namespace {

// The texts of dates and times are handed out only into buffers of at
// least this size.
constexpr int16_t MinDateTimeSize = 10;

// The first n characters of a caller's text (a null text is empty).
std::string_view Head(const char* text, size_t n) {
  if (text == nullptr) return {};
  return std::string_view(text, strnlen(text, n));
}

}  // namespace

extern "C" {

int32_t DateStrToLongInt(const char* Text, int16_t* Error) {
  return QlnEng::Guard<int32_t>(0, 0, [&]() -> int32_t {
    int32_t date = 0;
    const bool ok = QlnDate::StringToDatum(Head(Text, 10), date) == 0;
    if (Error != nullptr) *Error = ok ? 0 : 1;
    return ok ? date : 0;
  });
}

void LongIntToDateStr(int32_t Date, char* Buffer, int16_t Size) {
  QlnEng::Guard<int16_t>(0, 0, [&]() -> int16_t {
    std::string text;
    if (Size >= MinDateTimeSize) QlnDate::DatumToString(Date, text);
    QlnEng::CopyText(text, Buffer, Size);
    return 0;
  });
}

int32_t TimeStrToLongInt(const char* Text, int16_t* Error) {
  return QlnEng::Guard<int32_t>(0, 0, [&]() -> int32_t {
    int16_t time = 0;
    const int16_t error = QlnDate::StringToZeit(Head(Text, 5), time);
    if (Error != nullptr) *Error = error;
    return time;
  });
}

void LongIntToTimeStr(int32_t Time, char* Buffer, int16_t Size) {
  QlnEng::Guard<int16_t>(0, 0, [&]() -> int16_t {
    std::string text;
    if (Size >= MinDateTimeSize) QlnDate::ZeitToString(static_cast<uint16_t>(Time & 0xFFFF), text);
    QlnEng::CopyText(text, Buffer, Size);
    return 0;
  });
}

int16_t RealToStr(int16_t SessHdl, double Value, int16_t Decimals, char* Buffer, int16_t Size) {
  return QlnEng::Guard<int16_t>(SessHdl, QlnCode::Unspecified, [&]() -> int16_t {
    QlnSession::TQlnSession* session = QlnEng::OpenSession(SessHdl);
    if (session == nullptr) return QlnCode::InvalidSessionHdl;
    const auto decimals = static_cast<uint16_t>(std::clamp<int16_t>(Decimals, 0, 11));
    QlnEng::CopyText(QlnString::StrForm(Value, 1, decimals, 0, 0, session->GetDecimalChar()), Buffer, Size);
    return 0;
  });
}

}  // extern "C"
