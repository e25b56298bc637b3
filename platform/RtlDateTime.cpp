/*
 * Converts date-time values, doubles holding whole days plus a fraction of a day, to and from
 * calendar fields, millisecond time stamps, packed file dates and text. Decoding goes through
 * DateTimeToTimeStamp, whose rounding to whole milliseconds makes date, time and weekday agree on
 * the day. Before the epoch the fraction still counts forward in the day, so -1.25 is day -1 at
 * 06:00, and code that joins a date and a time has to respect that sign. The Try functions answer
 * false for bad input, while the Encode functions raise EConvertError. Formatting and parsing take
 * their order and separators from TFormatSettings, and the long day names are shared state that
 * SetLongDayNames replaces.
 */
#include "platform/RtlDateTime.h"

#include <cmath>
#include <ctime>

#include "platform/RtlExceptions.h"

namespace rtl {

namespace {

// The first index is the result of IsLeapYear, the second is the month less one.
constexpr uint16_t kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Starts with Sunday to match DayOfWeek less one; the table of long names must keep the same
// order.
constexpr std::array<const char*, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kShortMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The names are built on first use, and the reference lets SetLongDayNames overwrite them in
// place.
TDayNames& DayNames() {
  static TDayNames names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
  return names;
}

// Days from 1 January 0001 (day 1) to the given valid date.
int32_t DayCount(uint16_t year, uint16_t month, uint16_t day) {
  // Counts the complete years before this one, with a leap day for each fourth, less the
  // centuries, plus each 400th. For 1 March 2000 that is 729635 + 499 - 19 + 4 + 1 = 730120, and
  // January and February add 60 to give 730180.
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

// Only text is folded, so word must be given in lower case. pos must not exceed the text's size,
// or the subtraction wraps around.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (ToLowerAscii(text[pos + i]) != word[i]) return false;
  return true;
}

// digits is a minimum: 7 with two digits gives "07", while 12 with one digit still gives "12".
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
  // Zero days for a month that does not exist also keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year)][month - 1];
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  // DayCount numbers days from the year 1; subtracting DateDelta moves that to the epoch of
  // TDateTime. On failure value is left untouched, which TryStrToDateTime relies on.
  value = static_cast<double>(DayCount(year, month, day) - DateDelta);
  return true;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& value) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
  // The factors are doubles, and the result is a fraction below 1: 18:00 gives 64800000 / 86400000
  // = 0.75.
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
  // Refusing NaN, infinities and far values first keeps the integer conversions below within
  // range.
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
  // A day before 1 January 0001 is refused here, although DateTimeToTimeStamp can produce one.
  if (stamp.Time < 0 || stamp.Time >= MSecsPerDay || stamp.Date < 1)
    throw EConvertError("'" + std::to_string(stamp.Time) + "." + std::to_string(stamp.Date) +
                        "' is not a valid timestamp");
  const double days = static_cast<double>(stamp.Date - DateDelta);
  const double fraction = static_cast<double>(stamp.Time) / MSecsPerDay;
  // Before the epoch the time is subtracted, so day -1 at 06:00 becomes -1.25, which
  // DateTimeToTimeStamp splits back into the same parts.
  return days < 0 ? days - fraction : days + fraction;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  int32_t t = DateTimeToTimeStamp(value).Date;
  // Days before 1 January 0001 have no calendar date here and give three zeros, which callers such
  // as FormatDateTime must expect.
  if (t <= 0) {
    year = month = day = 0;
    return;
  }
  // Lengths in days of 1, 4, 100 and 400 years: 365, 1461, 36524 and 146097. The date is peeled
  // off from the longest cycle to the shortest, on a day number counted from 0.
  constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  t -= 1;
  int32_t y = 1 + (t / D400) * 400;
  t %= D400;
  int32_t i = t / D100;
  int32_t d = t % D100;
  // The last day of a 400-year cycle divides out as a fifth century and is put back into the
  // fourth. For 31 December 2000 the remainder 146096 gives i = 4 and d = 0, corrected to 3 and
  // 36524.
  if (i == 4) {
    i = 3;
    d += D100;
  }
  y += i * 100;
  y += (d / D4) * 4;
  d %= D4;
  i = d / D1;
  d %= D1;
  // The same correction for the last day of a leap year: 31 December 2000 arrives as i = 4, d = 0
  // and becomes i = 3, d = 365, so y goes from 1997 to 2000.
  if (i == 4) {
    i = 3;
    d += D1;
  }
  y += i;
  const bool leap = IsLeapYear(static_cast<uint16_t>(y));
  int m = 1;
  // d is the day of the year from 0, so it always runs out by December.
  while (d >= kMonthDays[leap][m - 1]) {
    d -= kMonthDays[leap][m - 1];
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d + 1);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  // Each division takes one field and leaves the rest: 45296789 gives 12:34:56.789.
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
  // Sunday is 1 and Saturday 7. The second modulo keeps days before the year 1 in range: day -1
  // gives 6 + 1 = 7.
  return ((date % 7) + 7) % 7 + 1;
}

uint32_t DateTimeToFileDate(TDateTime value) {
  // Written as a negated range so that NaN also gives 0 here instead of raising in DecodeDate.
  if (!(value > -3000000.0 && value < 3000000.0)) return 0;
  uint16_t year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  if (year < 1980 || year > 2107) return 0;
  DecodeTime(value, hour, min, sec, msec);
  // Seven bits hold the years 1980 to 2107, and seconds are stored halved, so 45 is kept as 22 and
  // reads back as 44.
  return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | min << 5 | sec / 2);
}

TDateTime Now() {
  // One reading of the clock supplies both the seconds and the milliseconds, so they belong to the
  // same instant.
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
  // Now is called once, so the date removed is the date of this very moment, even around midnight.
  const TDateTime now = Now();
  return now - std::floor(now);
}

const TDayNames& LongDayNames() { return DayNames(); }

void SetLongDayNames(const TDayNames& names) { DayNames() = names; }

std::string FormatDateTime(std::string_view format, TDateTime value) {
  TFormatSettings slashes;
  // The separators are set explicitly, so "/" and ":" in the format come out as themselves.
  slashes.DateSeparator = '/';
  slashes.TimeSeparator = ':';
  return FormatDateTime(format, value, slashes);
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  uint16_t year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  // DayOfWeek starts at 1 and the name tables at 0.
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
    // Counts a letter's repeats in either case. The branches below cut run to the longest form
    // they know, and what is left over starts the next token, so "hhh" is read as "hh" and "h".
    size_t run = 1;
    while (i + run < format.size() && ToLowerAscii(format[i + run]) == lc) ++run;
    // Quoted text is copied without its quotes; when the closing quote is absent it reaches to the
    // end of the format.
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? format.size() : close;
      out.append(format.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? end : end + 1;
      continue;
    }
    if (lc == 'a') {
      if (StartsWithNoCase(format, i, "am/pm")) {
        // hour stays in 24-hour form, so this test also holds when the hours are printed in
        // 12-hour form.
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
        // In "hh:mm" the "mm" prints minutes, because ":" leaves afterHour set; in "dd/mm" it
        // prints the month. Three or more letters mean the month's name even after an hour.
        if (afterHour && run <= 2) AppendNumber(out, min, static_cast<int>(run));
        else if (run <= 2) AppendNumber(out, month, static_cast<int>(run));
        else if (month != 0)  // before 1 January 0001 there is no month name
          out += (run == 3 ? kShortMonthNames : kLongMonthNames)[month - 1];
        afterHour = false;
        break;
      case 'y':
        // One or two letters give 2024 as "24"; longer runs are consumed whole and give at least
        // four digits.
        if (run <= 2) AppendNumber(out, year % 100, 2);
        else AppendNumber(out, year, 4);
        afterHour = false;
        break;
      case 'h': {
        run = run > 2 ? 2 : run;
        int h = hour;
        if (twelveHour) {
          // Midnight and noon both print as 12, and 13 as 1.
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
        // With 7 milliseconds "zzz" gives "007" and "z" gives "7".
        run = run >= 3 ? 3 : 1;
        AppendNumber(out, msec, static_cast<int>(run));
        afterHour = false;
        break;
      case '/':
        // Separators are handled one character at a time and leave afterHour alone, so minutes are
        // still recognised behind them.
        run = 1;
        out += settings.DateSeparator;
        break;
      case ':':
        run = 1;
        out += settings.TimeSeparator;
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

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // The limit is that of DateTimeToTimeStamp shifted by DateDelta, since these milliseconds count
  // from day 0 of the stamp; it also keeps the day within 32 bits.
  if (!std::isfinite(msecs) || std::fabs(msecs) > (kMaxDays + DateDelta) * MSecsPerDay)
    throw EConvertError("Invalid date-time value");
  const double whole = std::round(msecs);
  // Rounding down rather than toward zero keeps Time from going negative: -1 millisecond becomes
  // day -1 with Time 86399999.
  const double days = std::floor(whole / MSecsPerDay);
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(days);
  stamp.Time = static_cast<int32_t>(whole - days * MSecsPerDay);
  return stamp;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  std::string text = DateToStr(value, settings);
  // Midnight is shown as the date alone. The rounded stamp decides, so a value a hair off midnight
  // counts as midnight, just as it does for the date printed.
  if (DateTimeToTimeStamp(value).Time != 0) text += ' ' + TimeToStr(value, settings);
  return text;
}

namespace {

std::string_view TrimBlankEnds(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Reads 1..maxDigits digits at pos; answers the number of digits read (0:
// none, or more than maxDigits in a row).
size_t ReadNumber(std::string_view text, size_t& pos, size_t maxDigits, int& number) {
  size_t start = pos;
  number = 0;
  while (pos < text.size() && IsDigitChar(text[pos])) {
    // Another digit after maxDigits makes the whole number fail: "12345" with a limit of 4 answers
    // 0. pos has moved by then, so a caller must not go on from it. The small limits in use also
    // keep number from overflowing.
    if (pos - start == maxDigits) return 0;
    number = number * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos - start;
}

// The order of day, month and year in dates: indexes 0 (day), 1 (month),
// 2 (year) in the order the short date format names them.
std::array<int, 3> DateOrder(std::string_view format) {
  std::array<int, 3> order{};
  int count = 0;
  bool seen[3] = {false, false, false};
  for (char c : format) {
    const char lc = ToLowerAscii(c);
    const int part = lc == 'd' ? 0 : lc == 'm' ? 1 : lc == 'y' ? 2 : -1;
    // Only the first appearance of a letter counts, so "yyyy-mm-dd" gives 2, 1, 0.
    if (part >= 0 && !seen[part]) {
      seen[part] = true;
      order[static_cast<size_t>(count++)] = part;
    }
  }
  // Parts the format does not name go last, so order always holds each part once, as ReadDate
  // needs.
  for (int part = 0; part < 3; ++part)
    if (!seen[part]) order[static_cast<size_t>(count++)] = part;
  return order;
}

bool ReadDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  int numbers[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  size_t count = 0, pos = 0;
  for (;;) {
    digits[count] = ReadNumber(text, pos, 4, numbers[count]);
    if (digits[count] == 0) return false;
    ++count;
    if (pos == text.size() || count == 3) break;
    if (text[pos] != settings.DateSeparator) return false;
    ++pos;
  }
  // Rejects text left after the third number and a lone number; two numbers are enough.
  if (pos != text.size() || count < 2) return false;
  const std::array<int, 3> order = DateOrder(settings.ShortDateFormat);
  int parts[3] = {0, 0, 0};  // day, month, year
  // Stays 4 when the year is not typed, so the century rule below leaves the current year alone.
  size_t yearDigits = 4;
  if (count == 3) {
    for (size_t k = 0; k < 3; ++k) parts[order[k]] = numbers[k];
    for (size_t k = 0; k < 3; ++k)
      if (order[k] == 2) yearDigits = digits[k];
  } else {
    // Two numbers are day and month in the format's order, skipping the year, which is then taken
    // from today's date.
    size_t k = 0;
    for (int part : order)
      if (part != 2) parts[part] = numbers[k++];
    uint16_t year, month, day;
    DecodeDate(Date(), year, month, day);
    parts[2] = year;
  }
  // A year of one or two digits gets a century: 49 becomes 2049 and 50 becomes 1950. Digits typed
  // are what count, so "0024" stays the year 24.
  if (yearDigits <= 2) parts[2] += parts[2] < 50 ? 2000 : 1900;
  // At most four digits were read per part, so the casts lose nothing; TryEncodeDate turns down
  // impossible dates such as 30 February.
  return TryEncodeDate(static_cast<uint16_t>(parts[2]), static_cast<uint16_t>(parts[1]),
                       static_cast<uint16_t>(parts[0]), value);
}

bool ReadTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  int half = 0;  // 1: AM, 2: PM
  if (text.size() >= 2) {
    const std::string_view tail = text.substr(text.size() - 2);
    if (StartsWithNoCase(tail, 0, "am")) half = 1;
    else if (StartsWithNoCase(tail, 0, "pm")) half = 2;
    if (half != 0) {
      text = text.substr(0, text.size() - 2);
      // The marker needs a blank before it: "10:30 pm" is read, "10:30pm" is not.
      if (text.empty() || text.back() != ' ') return false;
      text = TrimBlankEnds(text);
    }
  }
  int parts[3] = {0, 0, 0};  // hours, minutes, seconds
  size_t count = 0, pos = 0;
  for (;;) {
    if (ReadNumber(text, pos, 2, parts[count]) == 0) return false;
    ++count;
    // A lone hour is enough, so "10" means 10:00. Any other character ends the loop and is judged
    // by the fraction check below.
    if (pos == text.size() || count == 3 || text[pos] != settings.TimeSeparator) break;
    ++pos;
  }
  int msec = 0;
  if (pos < text.size()) {  // only the seconds take a fraction
    if (count != 3 || text[pos] != settings.DecimalSeparator) return false;
    ++pos;
    int fraction = 0;
    const size_t n = ReadNumber(text, pos, 3, fraction);
    if (n == 0 || pos != text.size()) return false;
    // The digits are scaled by their place: ".5" is 500 milliseconds, ".05" is 50 and ".005" is 5.
    msec = fraction * (n == 1 ? 100 : n == 2 ? 10 : 1);
  }
  int hour = parts[0];
  if (half != 0) {
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    hour = hour % 12 + (half == 2 ? 12 : 0);
  }
  return TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(parts[1]),
                       static_cast<uint16_t>(parts[2]), static_cast<uint16_t>(msec), value);
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  return ReadDate(TrimBlankEnds(text), value, settings);
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  return ReadTime(TrimBlankEnds(text), value, settings);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  text = TrimBlankEnds(text);
  // Both must start at 0: the sum below adds the part that was not read, and a failed read leaves
  // its variable unchanged.
  TDateTime date = 0, time = 0;
  if (ReadDate(text, date, settings) || ReadTime(text, time, settings)) {
    value = date + time;  // one of the two is 0
    return true;
  }
  // The whole text has already been tried as a time, so "10:30 pm" never gets here. Splitting at
  // the first blank leaves a marker with the time, as in a date followed by "10:30 pm".
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  if (!ReadDate(text.substr(0, blank), date, settings) ||
      !ReadTime(TrimBlankEnds(text.substr(blank)), time, settings))
    return false;
  // Before the epoch the time is subtracted, by the same rule as in TimeStampToDateTime.
  value = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace rtl
