#include "platform/RtlDateTime.h"

#include <cmath>
#include <ctime>

#include "platform/RtlExceptions.h"

namespace rtl {

namespace {

constexpr uint16_t kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

constexpr std::array<const char*, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kShortMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

TDayNames& DayNames() {
  static TDayNames names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
  return names;
}

// Days from 1 January 0001 (day 1) to the given valid date.
int32_t DayCount(uint16_t year, uint16_t month, uint16_t day) {
  const int32_t y = year - 1;
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400 + day;
  const bool leap = IsLeapYear(year);
  for (int m = 1; m < month; ++m) days += kMonthDays[leap][m - 1];
  return days;
}

// The furthest a date-time value may lie from the epoch; a little beyond
// the range of dates so that every date of 1..9999 decodes.
constexpr double kMaxDays = 3000000.0;

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (ToLowerAscii(text[pos + i]) != word[i]) return false;
  return true;
}

void AppendNumber(std::string& out, int value, int digits) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < digits) out.append(digits - s.size(), '0');
  out += s;
}

}  // namespace

bool IsLeapYear(uint16_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint16_t DaysInAMonth(uint16_t year, uint16_t month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year)][month - 1];
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  value = static_cast<double>(DayCount(year, month, day) - DateDelta);
  return true;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& value) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
  value = ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
  TDateTime value;
  if (!TryEncodeDate(year, month, day, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
  TDateTime value;
  if (!TryEncodeTime(hour, min, sec, msec, value))
    throw EConvertError("Invalid argument to time encode");
  return value;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  if (!std::isfinite(value) || std::fabs(value) > kMaxDays)
    throw EConvertError("Invalid date-time value");
  // The whole days, and the time of day as the fraction's magnitude (also
  // before the epoch) rounded to whole milliseconds first, so that a time a
  // hair below midnight becomes the next day rather than hour 24.
  const double days = std::trunc(value);
  int64_t day = static_cast<int64_t>(days);
  int64_t ms = std::llround(std::fabs(value - days) * MSecsPerDay);
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++day;
  }
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(DateDelta + day);
  stamp.Time = static_cast<int32_t>(ms);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Time < 0 || stamp.Time >= MSecsPerDay || stamp.Date < 1)
    throw EConvertError("'" + std::to_string(stamp.Time) + "." + std::to_string(stamp.Date) +
                        "' is not a valid timestamp");
  const double days = static_cast<double>(stamp.Date - DateDelta);
  const double fraction = static_cast<double>(stamp.Time) / MSecsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  int32_t t = DateTimeToTimeStamp(value).Date;
  if (t <= 0) {
    year = month = day = 0;
    return;
  }
  constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  t -= 1;
  int32_t y = 1 + (t / D400) * 400;
  t %= D400;
  int32_t i = t / D100;
  int32_t d = t % D100;
  if (i == 4) {
    i = 3;
    d += D100;
  }
  y += i * 100;
  y += (d / D4) * 4;
  d %= D4;
  i = d / D1;
  d %= D1;
  if (i == 4) {
    i = 3;
    d += D1;
  }
  y += i;
  const bool leap = IsLeapYear(static_cast<uint16_t>(y));
  int m = 1;
  while (d >= kMonthDays[leap][m - 1]) {
    d -= kMonthDays[leap][m - 1];
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d + 1);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int32_t ms = DateTimeToTimeStamp(value).Time;
  hour = static_cast<uint16_t>(ms / 3600000);
  ms %= 3600000;
  min = static_cast<uint16_t>(ms / 60000);
  ms %= 60000;
  sec = static_cast<uint16_t>(ms / 1000);
  msec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  // Day 1 (1 January 0001) was a Monday.
  const int32_t date = DateTimeToTimeStamp(value).Date;
  return ((date % 7) + 7) % 7 + 1;
}

uint32_t DateTimeToFileDate(TDateTime value) {
  if (!(value > -3000000.0 && value < 3000000.0)) return 0;
  uint16_t year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  if (year < 1980 || year > 2107) return 0;
  DecodeTime(value, hour, min, sec, msec);
  return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | min << 5 | sec / 2);
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  return EncodeDate(static_cast<uint16_t>(local.tm_year + 1900),
                    static_cast<uint16_t>(local.tm_mon + 1), static_cast<uint16_t>(local.tm_mday)) +
         EncodeTime(static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                    // a leap second counts as the last second of its minute
                    static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
                    static_cast<uint16_t>(now.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
  const TDateTime now = Now();
  return now - std::floor(now);
}

const TDayNames& LongDayNames() { return DayNames(); }

void SetLongDayNames(const TDayNames& names) { DayNames() = names; }

std::string FormatDateTime(std::string_view format, TDateTime value) {
  uint16_t year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  const int weekday = DayOfWeek(value) - 1;

  // A half-day marker anywhere in the format switches hours to 12-hour form.
  bool twelveHour = false;
  for (size_t i = 0; i < format.size(); ++i)
    if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
        StartsWithNoCase(format, i, "ampm"))
      twelveHour = true;

  std::string out;
  bool afterHour = false;  // "m" right after an hour means minutes
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    const char lc = ToLowerAscii(c);
    size_t run = 1;
    while (i + run < format.size() && ToLowerAscii(format[i + run]) == lc) ++run;
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? format.size() : close;
      out.append(format.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? end : end + 1;
      continue;
    }
    if (lc == 'a') {
      if (StartsWithNoCase(format, i, "am/pm")) {
        out += hour < 12 ? "AM" : "PM";
        i += 5;
      } else if (StartsWithNoCase(format, i, "a/p")) {
        out += hour < 12 ? 'A' : 'P';
        i += 3;
      } else if (StartsWithNoCase(format, i, "ampm")) {
        out += hour < 12 ? "AM" : "PM";
        i += 4;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    switch (lc) {
      case 'd':
        if (run == 1 || run == 2) AppendNumber(out, day, static_cast<int>(run));
        else if (run == 3) out += kShortDayNames[weekday];
        else out += LongDayNames()[weekday];
        run = run > 4 ? 4 : run;
        afterHour = false;
        break;
      case 'm':
        run = run > 4 ? 4 : run;
        if (afterHour && run <= 2) AppendNumber(out, min, static_cast<int>(run));
        else if (run <= 2) AppendNumber(out, month, static_cast<int>(run));
        else if (month != 0)  // before 1 January 0001 there is no month name
          out += (run == 3 ? kShortMonthNames : kLongMonthNames)[month - 1];
        afterHour = false;
        break;
      case 'y':
        if (run <= 2) AppendNumber(out, year % 100, 2);
        else AppendNumber(out, year, 4);
        afterHour = false;
        break;
      case 'h': {
        run = run > 2 ? 2 : run;
        int h = hour;
        if (twelveHour) {
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, static_cast<int>(run));
        afterHour = true;
        break;
      }
      case 'n':
        run = run > 2 ? 2 : run;
        AppendNumber(out, min, static_cast<int>(run));
        afterHour = false;
        break;
      case 's':
        run = run > 2 ? 2 : run;
        AppendNumber(out, sec, static_cast<int>(run));
        afterHour = false;
        break;
      case 'z':
        run = run >= 3 ? 3 : 1;
        AppendNumber(out, msec, static_cast<int>(run));
        afterHour = false;
        break;
      case '/':
        run = 1;
        out += '/';
        break;
      case ':':
        run = 1;
        out += ':';
        break;
      default:
        run = 1;
        out += c;
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace rtl
