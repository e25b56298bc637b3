// Fuzz target: reading dates, times, date-times and floats by format
// settings. The first input byte picks the settings (separators, order of
// day, month and year); the rest is the text. For every text
// - reading never raises and answers a value only when it succeeds;
// - a date read is a whole day of 1..9999 that, written by the settings'
//   date format, reads back as the same day;
// - a time read lies in one day and, written with its milliseconds, reads
//   back as the same time;
// - a float read is written by the settings and that text reads again.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Input input(data, size);
  const uint8_t pick = input.Byte();
  rtl::TFormatSettings settings;
  static const char kDecimal[] = {'.', ','};
  static const char kDate[] = {'.', '/', '-', ' '};
  static const char* const kOrder[] = {"dd.mm.yyyy", "mm/dd/yyyy", "yyyy-mm-dd", "dd.mm.yyyy"};
  settings.DecimalSeparator = kDecimal[pick & 1];
  settings.DateSeparator = kDate[(pick >> 1) & 3];
  settings.ShortDateFormat = kOrder[(pick >> 3) & 3];
  settings.TimeSeparator = (pick & 0x20) != 0 ? '.' : ':';
  const std::string text(reinterpret_cast<const char*>(input.Rest()), input.RestSize());

  rtl::TDateTime date = 0;
  if (rtl::TryStrToDate(text, date, settings)) {
    FUZZ_REQUIRE(date == std::floor(date) && date >= rtl::EncodeDate(1, 1, 1) && date <= rtl::EncodeDate(9999, 12, 31),
                 "a date read is no day of 1..9999");
    rtl::TDateTime back = 0;
    const std::string written = rtl::FormatDateTime(settings.ShortDateFormat, date, settings);
    FUZZ_REQUIRE(rtl::TryStrToDate(written, back, settings) && back == date, "a date written does not read back");
  }
  rtl::TDateTime time = 0;
  if (rtl::TryStrToTime(text, time, settings)) {
    FUZZ_REQUIRE(time >= 0 && time < 1, "a time read lies outside the day");
    std::string format = "hh:nn:ss";
    format += settings.DecimalSeparator;
    format += "zzz";
    rtl::TDateTime back = 0;
    const std::string written = rtl::FormatDateTime(format, time, settings);
    FUZZ_REQUIRE(rtl::TryStrToTime(written, back, settings) &&
                     rtl::DateTimeToTimeStamp(back).Time == rtl::DateTimeToTimeStamp(time).Time,
                 "a time written does not read back");
  }
  rtl::TDateTime moment = 0;
  if (rtl::TryStrToDateTime(text, moment, settings))
    FUZZ_REQUIRE(std::isfinite(moment), "a date-time read is no number");
  double number = 0;
  if (rtl::TryStrToFloat(text, number, settings) && std::isfinite(number)) {
    double back = 0;
    FUZZ_REQUIRE(rtl::TryStrToFloat(rtl::FloatToStr(number, settings), back, settings),
                 "a float written does not read back");
  }
  return 0;
}
