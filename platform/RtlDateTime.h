// The run-time library's date-time values.
//
// TDateTime is a double counting days from 30 December 1899 (day 0) with the
// time of day as its fraction. Days before that epoch are negative; their
// time of day is the magnitude of the fraction (-1.25 is 29 December 1899,
// 06:00). Dates run from 1 January 0001 to 31 December 9999 in the
// proleptic Gregorian calendar.
//
// TTimeStamp is the same moment split in two integers: Time, milliseconds of
// the day (0..86399999), and Date, days with 1 January 0001 as day 1.
//
// Nothing here depends on the machine's locale: the date separator is "/",
// the time separator ":", the month and short day names English, "AM" and
// "PM" the half-day texts. The long day names are one process-wide table
// (English at start) that the engine's date scheme replaces; like every
// process-wide setting of the engine it is changed only at load time and is
// not locked. Only Now, Date and Time read the clock and the local time zone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RtlFormat.h"

namespace rtl {

using TDateTime = double;

struct TTimeStamp {
  int32_t Time;  // milliseconds of the day
  int32_t Date;  // days, 1 January 0001 = 1
};

constexpr int32_t MSecsPerDay = 86400000;
// TTimeStamp.Date of 30 December 1899, the day TDateTime counts from.
constexpr int32_t DateDelta = 693594;

bool IsLeapYear(uint16_t year);
// 28..31; 0 for a month outside 1..12.
uint16_t DaysInAMonth(uint16_t year, uint16_t month);

// False (value unchanged) unless year is 1..9999, month 1..12 and day a day
// of that month.
[[nodiscard]] bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& value);
// False unless hour < 24, min < 60, sec < 60 and msec < 1000.
[[nodiscard]] bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& value);
// The same, raising EConvertError "Invalid argument to date encode" /
// "Invalid argument to time encode".
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);

// The moment rounded to the nearest millisecond. Raises EConvertError
// "Invalid date-time value" for a value that is not a number or lies beyond
// the range of dates (more than 3,000,000 days from the epoch).
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError "'<time>.<date>' is not a valid timestamp" for a Time
// outside 0..86399999 or a Date below 1.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// The time stamp as milliseconds counted from the start of day 0 (31
// December 0000): Date * MSecsPerDay + Time. A moment before 1 January 0001
// has Date 0 or less; one before day 0 gives a negative count.
double TimeStampToMSecs(const TTimeStamp& stamp);
// The inverse: whole days and the milliseconds of the day (the count
// rounded to whole milliseconds). Raises EConvertError "Invalid date-time
// value" for a count that is not a number or lies beyond the range of
// dates.
TTimeStamp MSecsToTimeStamp(double msecs);

// Date parts; all three are 0 for a moment before 1 January 0001. Raise as
// DateTimeToTimeStamp.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 for Sunday .. 7 for Saturday.
int DayOfWeek(TDateTime value);

// The moment as a packed DOS date-time (date in the high word: years since
// 1980 << 9 | month << 5 | day; time in the low word: hour << 11 |
// minute << 5 | second / 2), as file dates and listings carry it. 0 for a
// moment outside 1980..2107 or a value that is no date.
uint32_t DateTimeToFileDate(TDateTime value);

// The current local date and time, the date alone and the time alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Long day names, Sunday first.
using TDayNames = std::array<std::string, 7>;
const TDayNames& LongDayNames();
void SetLongDayNames(const TDayNames& names);

// The moment as text by a format of these specifiers (letters in either
// case): d, dd (day), ddd, dddd (short and long day name), m, mm (month, or
// minutes right after an hour), mmm, mmmm (month names), yy, yyyy (a run of
// one or two y: two digits; longer: four), h, hh, n, nn, s, ss, z, zzz
// (three-digit milliseconds), am/pm, a/p, ampm (12-hour clock for the
// hours of the format), "/" and ":" (the date and time separators), text
// in single or double quotes (copied without its quotes); every other
// character is copied. A moment before 1 January 0001 has the date parts 0
// and empty month names. Raises as DateTimeToTimeStamp.
std::string FormatDateTime(std::string_view format, TDateTime value);
// The same with the settings' date and time separators standing for "/"
// and ":".
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);

// The settings' ShortDateFormat (DateToStr), LongTimeFormat (TimeToStr), or
// both with a blank between them, the time left out when it is midnight
// (DateTimeToStr).
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// Reading dates and times by the settings; leading and trailing blanks are
// ignored, anything else that does not fit fails (value unchanged).
// - A date is three numbers (or two: day and month, of the current year)
//   separated by DateSeparator, in the order of ShortDateFormat. A year of
//   one or two digits lies in 1950..2049 (00..49 -> 2000..2049, 50..99 ->
//   1950..1999); three or four digits are the year itself.
// - A time is hours, optionally followed by TimeSeparator and minutes, and
//   again by TimeSeparator and seconds, these optionally by DecimalSeparator
//   and one to three digits of a second's fraction ("5" is 500 ms); after
//   blanks an "AM" or "PM" (either case) takes hours 1..12 on a 12-hour
//   clock.
// - A date-time is a date, or a time, or a date and a time separated by
//   blanks.
[[nodiscard]] bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
[[nodiscard]] bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
[[nodiscard]] bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);

}  // namespace rtl
