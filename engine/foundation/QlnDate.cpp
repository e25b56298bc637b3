/*
 * Converts dates and times between text, packed integers, day counts and the run-time library's
 * TDateTime. A packed date holds year, month and day in bit fields, with 0 for no date;
 * DatumInTage and TageInDatum lead to day counts and back, and the floating-point and DOS date
 * conversions go through them. The text parsers share ReadNumber, accept an empty text as 0 and
 * answer 0 for success or 1; the writers fill fixed buffers through PutTwoDigits.
 * SetDateTimeScheme changes shared state that affects the format strings and the long day names,
 * but neither parsing nor writing.
 */
#include "QlnDate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/RtlExceptions.h"

namespace QlnDate {

namespace {

constexpr uint16_t kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const rtl::TDayNames kGermanDays = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                        "Donnerstag", "Freitag", "Samstag"};
const rtl::TDayNames kEnglishDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

constexpr std::array<std::string_view, 3> kDateFormats = {"dd.mm.yyyy", "dd.mm.yy", "mm/dd/yy"};
constexpr std::array<std::string_view, 3> kTimeFormats = {"hh:nn", "hh:nn", "hh:nn am/pm"};

int16_t dateScheme = 2;
int16_t timeScheme = 2;

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int64_t MonthLength(int64_t year, int month) {
  return kDaysPerMonth[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

// Leap days in the years before `year` (year 0 counts as a leap year).
int64_t LeapDaysBefore(int64_t year) {
  if (year == 0) return 0;
  const int64_t y = year - 1;
  // The + 1 is year 0: for 2001, y = 2000 gives 500 + 1 - 20 + 5 = 486.
  return y / 4 + 1 - y / 100 + y / 400;
}

// Days of the months before `month` in `year`.
int64_t DaysBeforeMonth(int64_t year, int month) {
  int64_t days = 0;
  for (int m = 1; m < month; ++m) days += MonthLength(year, m);
  return days;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The number reader of the parsers. With a separator, that character must
// stand at pos (else the number is 0 and pos stays); then the decimal digits
// there (none: 0), their count into *digits when asked. A number beyond
// 65535 reads as 65535, which no part of a date or time accepts.
uint16_t ReadNumber(std::string_view s, size_t& pos, char separator = 0, size_t* digits = nullptr) {
  if (digits) *digits = 0;
  if (separator != 0) {
    if (pos >= s.size() || s[pos] != separator) return 0;
    ++pos;
  }
  const size_t start = pos;
  uint32_t value = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(s[pos] - '0'), 65535);
    ++pos;
  }
  if (digits) *digits = pos - start;
  return static_cast<uint16_t>(value);
}

// "AM" (false) or "PM" (true) at pos, letters in either case.
bool ReadHalfDay(std::string_view s, size_t pos, bool& pm) {
  if (s.size() - pos < 2 || UpCase(s[pos + 1]) != 'M') return false;
  const char c = UpCase(s[pos]);
  if (c != 'A' && c != 'P') return false;
  pm = c == 'P';
  return true;
}

// Two digits of n (its tens and units digit) at p: the end.
char* PutTwoDigits(char* p, uint32_t n) {
  // The remainders keep this to two characters for any n, which the callers' fixed buffers rely
  // on: 123 gives "23".
  p[0] = static_cast<char>('0' + (n / 10) % 10);
  p[1] = static_cast<char>('0' + n % 10);
  return p + 2;
}

}  // namespace

int32_t NormDate(uint16_t Year, uint16_t Month, uint16_t Day) {
  // The day takes the low 5 bits, the month the next 4, the year the rest: 24.12.2023 is 2023 *
  // 512 + 12 * 32 + 24 = 1036184. Packed dates therefore compare in calendar order, as long as
  // month and day fit their fields, which is not checked here.
  return static_cast<int32_t>(Year) * 512 + Month * 32 + Day;
}

void SplitDate(int32_t Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  Year = static_cast<uint16_t>(static_cast<uint32_t>(Date) >> 9);
  Month = static_cast<uint16_t>((static_cast<uint32_t>(Date) >> 5) & 15);
  // The field can hold 0 to 15; forcing it into 1 to 12 keeps later lookups in the month table
  // within bounds. The day is passed on as stored, even 0.
  if (Month == 0) Month = 1;
  if (Month > 12) Month = 12;
  Day = static_cast<uint16_t>(Date % 32);
}

bool SchaltJahr(uint16_t Year) { return IsLeap(Year); }

uint16_t DaysInMonth(uint16_t Year, uint16_t Month) {
  if (Month < 1 || Month > 12) return 0;
  return static_cast<uint16_t>(MonthLength(Year, Month));
}

int32_t DatumInTage(int32_t Date) {
  if (Date == 0) return 0;
  const uint32_t magnitude = Date < 0 ? 0u - static_cast<uint32_t>(Date) : static_cast<uint32_t>(Date);
  uint16_t year, month, day;
  SplitDate(static_cast<int32_t>(magnitude), year, month, day);
  // Day 1 is 1 January of year 0. For 1.1.2000 the sum is 2000 * 365 + 485 + 0 + 1 = 730486.
  return static_cast<int32_t>(year * int64_t{365} + LeapDaysBefore(year) +
                              DaysBeforeMonth(year, month) + day);
}

int32_t TageInDatum(int32_t Days) {
  if (Days == 0) return 0;
  const int64_t n = std::abs(int64_t{Days});
  // Dividing by 365 ignores leap days, so the year can only come out too late; the loop steps
  // back, adding the length of each year it enters. For 730486: year 2001, remainder 121, less 486
  // leap days is -365; the step to 2000 adds 366 and leaves day 1, so 1.1.2000.
  int64_t year = n / 365;
  int64_t d = n % 365 - LeapDaysBefore(year);
  while (d < 1) {
    --year;
    d += 365 + (IsLeap(year) ? 1 : 0);
  }
  int month = 1;
  while (month < 12 && d > MonthLength(year, month)) {
    d -= MonthLength(year, month);
    ++month;
  }
  return NormDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                  static_cast<uint16_t>(d));
}

int16_t StringToDatum(std::string_view S, int32_t& Date) {
  Date = 0;
  if (S.empty()) return 0;
  // The separator chooses the order of the parts: day.month.year, month/day/year or
  // year-month-day. A '.' anywhere outranks '/', and with neither '-' is assumed.
  char separator = '-';
  if (S.find('.') != std::string_view::npos) separator = '.';
  else if (S.find('/') != std::string_view::npos) separator = '/';
  size_t pos = 0, digitsA, digitsC;
  const uint16_t a = ReadNumber(S, pos, 0, &digitsA);
  const uint16_t b = ReadNumber(S, pos, separator);
  const uint16_t c = ReadNumber(S, pos, separator, &digitsC);
  // A part whose separator is missing leaves pos where it was, so foreign characters and trailing
  // text are caught here.
  if (pos != S.size()) return 1;
  uint16_t day = a, month = b, year = c;
  size_t yearDigits = digitsC;
  if (separator == '/') {
    month = a;
    day = b;
  } else if (separator == '-') {
    year = a;
    day = c;
    yearDigits = digitsA;
  }
  if (year > 9999) return 1;
  // The century rule is for years of one or two digits; a year written with
  // more ("0050", as DatumToString writes it) stands as written, so that
  // every date reads back as it was written.
  if (yearDigits <= 2) {
    // 29 becomes 2029, 30 becomes 1930.
    if (year < 30) year += 2000;
    else if (year < 100) year += 1900;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 1;
  Date = NormDate(year, month, day);
  return 0;
}

namespace {

// DatumToString's text at p (at most ten characters): its end.
char* PutDatum(char* p, int32_t Date) {
  if (Date == 0) return p;
  uint16_t year, month, day;
  SplitDate(Date, year, month, day);
  p = PutTwoDigits(p, day);
  *p++ = '.';
  p = PutTwoDigits(p, month);
  *p++ = '.';
  p = PutTwoDigits(p, year / 100u);
  return PutTwoDigits(p, year % 100u);
}

// QlnMSecsToString's text at p (at most twelve characters): its end. The
// end of the day, which the parsers accept and the run-time library has no
// time value for, comes out as they read it: 24:00:00.000.
char* PutMSecs(char* p, int32_t MSecs, int32_t Precision) {
  rtl::Assert(Precision >= 1 && Precision <= 3, "QlnDate", "Invalid precision in QlnMSecsToString");
  if (MSecs < 0 || MSecs > rtl::MSecsPerDay) throw rtl::EConvertError("Invalid argument to time encode");
  const auto ms = static_cast<uint32_t>(MSecs);
  p = PutTwoDigits(p, ms / 3600000u);
  *p++ = ':';
  p = PutTwoDigits(p, ms / 60000u % 60u);
  // Parts left out are cut off, not rounded: 59999 ms with precision 1 gives "00:00".
  if (Precision >= 2) {
    *p++ = ':';
    p = PutTwoDigits(p, ms / 1000u % 60u);
  }
  if (Precision == 3) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + ms % 1000u / 100u);
    p = PutTwoDigits(p, ms % 100u);
  }
  return p;
}

}  // namespace

void DatumToString(int32_t Date, std::string& S) {
  char text[10];
  S.assign(text, PutDatum(text, Date));
}

int16_t StringToZeit(std::string_view S, int16_t& Zeit) {
  Zeit = 0;
  if (S.empty()) return 0;
  size_t pos = 0;
  uint32_t hours = ReadNumber(S, pos);
  uint32_t minutes = 0;
  // With ':' the text is a 24-hour time and must end after the minutes. Otherwise the minutes are
  // optional and follow a '.', and AM or PM is required: "3 pm" gives 15 * 60 = 900.
  if (pos < S.size() && S[pos] == ':') {
    minutes = ReadNumber(S, pos, ':');
    if (pos != S.size()) return 1;
  } else {
    minutes = ReadNumber(S, pos, '.');
    while (pos < S.size() && (S[pos] == ' ' || S[pos] == '\t')) ++pos;
    bool pm;
    if (!ReadHalfDay(S, pos, pm)) return 1;
    // 12 is the first hour of each half day: 12 am becomes 0, 12 pm becomes 0 + 12.
    if (hours == 12) hours = 0;
    if (pm) hours += 12;
  }
  if (!((hours < 24 && minutes < 60) || (hours == 24 && minutes == 0))) return 1;
  Zeit = static_cast<int16_t>(hours * 60 + minutes);
  return 0;
}

void ZeitToString(uint16_t Zeit, std::string& S) {
  char text[5];
  char* p = PutTwoDigits(text, Zeit / 60u);
  *p++ = ':';
  S.assign(text, PutTwoDigits(p, Zeit % 60u));
}

int16_t StringToQlnMSecs(std::string_view S, int32_t& MSecs) {
  MSecs = 0;
  if (S.empty()) return 0;
  size_t pos = 0;
  uint32_t hours = ReadNumber(S, pos);
  const uint32_t minutes = ReadNumber(S, pos, ':');
  const uint32_t seconds = ReadNumber(S, pos, ':');
  const uint32_t millis = ReadNumber(S, pos, '.');
  if (pos == S.size()) {
    const bool inDay = hours < 24 && minutes < 60 && seconds < 60 && millis <= 999;
    const bool endOfDay = hours == 24 && minutes == 0 && seconds == 0 && millis == 0;
    if (!inDay && !endOfDay) return 1;
  } else {
    bool pm;
    // What is left must be exactly one blank and the two letters, after an hour of 1 to 12: "12:30
    // AM" gives 1800000.
    if (S.size() - pos != 3 || S[pos] != ' ' || !ReadHalfDay(S, pos + 1, pm)) return 1;
    if (hours < 1 || hours > 12 || minutes >= 60 || seconds >= 60 || millis > 999) return 1;
    if (hours == 12) hours = 0;
    if (pm) hours += 12;
  }
  MSecs = static_cast<int32_t>(hours * 3600000 + minutes * 60000 + seconds * 1000 + millis);
  return 0;
}

void QlnMSecsToString(int32_t MSecs, int32_t Precision, std::string& S) {
  char text[12];
  S.assign(text, PutMSecs(text, MSecs, Precision));
}

int16_t StringToQlnTimeStamp(std::string_view S, TQlnTimeStamp& TS) {
  // '_' is what QlnTimeStampToChars writes; a blank is looked for only without one. With neither,
  // a ':' marks the text as a time alone, and anything else is read as a date alone.
  size_t separator = S.find('_');
  if (separator == std::string_view::npos) separator = S.find(' ');
  if (separator == 0) return 1;
  TQlnTimeStamp result{0, 0};
  int16_t status;
  if (separator == std::string_view::npos) {
    status = S.find(':') != std::string_view::npos ? StringToQlnMSecs(S, result.Time)
                                                   : StringToDatum(S, result.Date);
  } else {
    status = StringToDatum(S.substr(0, separator), result.Date);
    if (status == 0 && separator + 1 < S.size())
      status = StringToQlnMSecs(S.substr(separator + 1), result.Time);
  }
  // Both parts were parsed into a local, so a bad time does not leave TS holding just the date.
  TS = status == 0 ? result : TQlnTimeStamp{0, 0};
  return status;
}

std::string_view QlnTimeStampToChars(const TQlnTimeStamp& TS, char (&Text)[TimeStampTextSize]) {
  char* p = PutDatum(Text, TS.Date);
  // Without a date the text is the time alone, which StringToQlnTimeStamp recognises by its ':'.
  // The longest text has 10 + 1 + 12 = 23 characters. The answer points into Text and is valid no
  // longer than that buffer.
  if (p != Text) *p++ = '_';
  return {Text, static_cast<size_t>(PutMSecs(p, TS.Time, 3) - Text)};
}

void QlnTimeStampToString(const TQlnTimeStamp& TS, std::string& S) {
  char text[TimeStampTextSize];
  S = QlnTimeStampToChars(TS, text);
}

TQlnTimeStamp DateTimeToQlnTimeStamp(rtl::TDateTime X) {
  uint16_t year, month, day, hour, min, sec, msec;
  rtl::DecodeDate(X, year, month, day);
  rtl::DecodeTime(X, hour, min, sec, msec);
  return TQlnTimeStamp{NormDate(year, month, day), ((hour * 60 + min) * 60 + sec) * 1000 + msec};
}

rtl::TDateTime QlnTimeStampToDateTime(const TQlnTimeStamp& TS) {
  uint16_t year, month, day;
  SplitDate(TS.Date, year, month, day);
  rtl::TDateTime date = year == 0 ? 0.0 : rtl::EncodeDate(year, month, day);
  if (TS.Time == rtl::MSecsPerDay) return date + 1.0;  // 24:00 is the next midnight
  if (TS.Time < 0 || TS.Time > rtl::MSecsPerDay) throw rtl::EConvertError("Invalid argument to time encode");
  const auto ms = static_cast<uint32_t>(TS.Time);
  const rtl::TDateTime time =
      rtl::EncodeTime(static_cast<uint16_t>(ms / 3600000), static_cast<uint16_t>(ms / 60000 % 60),
                      static_cast<uint16_t>(ms / 1000 % 60), static_cast<uint16_t>(ms % 1000));
  // In a TDateTime before day 0 the fraction still counts forward from midnight, so it is
  // subtracted from a negative date: day -1 at 06:00 is -1.25.
  return date >= 0 ? date + time : date - time;
}

TQlnTimeStamp QlnDateTimeToQlnTimeStamp(double X) {
  // NaN and infinity must not reach the integer casts, whose result would be undefined: NaN
  // becomes 0, and an infinite X loses its fraction and is clamped to the largest day number.
  if (std::isnan(X)) X = 0;
  const double whole = std::trunc(X);
  double fraction = X - whole;
  if (!std::isfinite(fraction)) fraction = 0;
  constexpr double kMaxDay = std::numeric_limits<int32_t>::max();
  const double day = std::clamp(whole, -kMaxDay, kMaxDay);
  // Rounding to the nearest millisecond can give 86400000 for a fraction just below 1; the date is
  // not advanced, and PutMSecs writes that time as 24:00.
  return TQlnTimeStamp{TageInDatum(static_cast<int32_t>(day)),
                       static_cast<int32_t>(std::nearbyint(fraction * rtl::MSecsPerDay))};
}

double QlnTimeStampToQlnDateTime(const TQlnTimeStamp& TS) {
  return DatumInTage(TS.Date) + static_cast<double>(TS.Time) / rtl::MSecsPerDay;
}

double QlnTimeToQlnDateTime(uint16_t Zeit) { return DatumInTage(Heute()) + Zeit / 1440.0; }

uint16_t ExtractHour(double X) {
  // Goes through rounded milliseconds, like the three functions below, so that 10:00 held as a
  // fraction slightly under 10/24 does not come out as hour 9.
  return static_cast<uint16_t>(QlnDateTimeToQlnTimeStamp(X).Time / 3600000);
}

uint16_t ExtractMinute(double X) {
  return static_cast<uint16_t>(QlnDateTimeToQlnTimeStamp(X).Time / 60000 % 60);
}

uint16_t ExtractSecond(double X) {
  return static_cast<uint16_t>(QlnDateTimeToQlnTimeStamp(X).Time % 60000 / 1000);
}

uint16_t ExtractMSec(double X) {
  return static_cast<uint16_t>(QlnDateTimeToQlnTimeStamp(X).Time % 1000);
}

int32_t TimeStampDateInTage(int32_t PlatformDate) {
  return static_cast<int32_t>(int64_t{PlatformDate} + TimeStampDayOffset);
}

int32_t TimeStampTimeInZeit(int32_t MSecs) { return MSecs / 60000; }

rtl::TTimeStamp TageUndZeitInTimeStamp(int32_t Days, uint16_t Zeit) {
  return rtl::TTimeStamp{static_cast<int32_t>(int64_t{Zeit} * 60000),
                         static_cast<int32_t>(int64_t{Days} - TimeStampDayOffset)};
}

int32_t DosDateToQlnDate(int16_t D) {
  // The year field takes all seven high bits, so dates of 2044..2107 keep
  // their year instead of turning negative.
  const auto w = static_cast<uint16_t>(D);
  // Answers a day count, not a packed date: the word 22424 holds year 43, month 12 and day 24,
  // which is 24.12.2023 or day 739244.
  return DatumInTage(NormDate(static_cast<uint16_t>(1980 + (w >> 9)), (w >> 5) & 15, w & 31));
}

int16_t DosTimeToQlnTime(int16_t T) {
  // From 16:00 on the top bit is set and T is negative; shifted as a signed value, its hours would
  // come out negative.
  const auto w = static_cast<uint16_t>(T);
  return static_cast<int16_t>((w >> 11) * 60 + ((w >> 5) & 63) + ((w & 31) > 30 ? 1 : 0));
}

int32_t Heute() {
  uint16_t year, month, day;
  rtl::DecodeDate(rtl::Now(), year, month, day);
  return NormDate(year, month, day);
}

double jetzt() {
  uint16_t hour, min, sec, msec;
  rtl::DecodeTime(rtl::Now(), hour, min, sec, msec);
  // Minutes since midnight, with the seconds as the fraction: 01:30:30 gives 90.5.
  return hour * 60 + min + sec / 60.0 + msec / 60000.0;
}

void WoTag(int32_t Days, std::string& S) {
  S.clear();
  if (Days == 0) return;
  // Sunday is index 0: day 730486 (1.1.2000) gives 730491 % 7 = 6, Samstag. Adding 7 and taking
  // the remainder again keeps the index from being negative for a negative day count.
  const int64_t index = ((int64_t{Days} + 5) % 7 + 7) % 7;
  S = kGermanDays[static_cast<size_t>(index)];
}

uint8_t KWoche(int32_t Date) {
  if (Date == 0) return 0;
  uint16_t year, month, day;
  SplitDate(Date, year, month, day);
  int64_t d = day + DaysBeforeMonth(year, month);
  const int64_t w = (DatumInTage(NormDate(year, 1, 1)) + 4) % 7;  // Monday = 0
  // Week 1 is the first with at least four days in the new year, and the shift puts its Monday at
  // 7. In 2000, w = 5 adds 4, so 3 January gives 7 / 7 = 1 and the two days before it give 0.
  d += w < 4 ? w + 6 : w - 1;
  return static_cast<uint8_t>(d / 7);
}

void SetDateTimeScheme(int16_t DateScheme, int16_t TimeScheme) {
  rtl::Assert(DateScheme >= 0 && DateScheme <= 2, "QlnDate", "Unknown date format");
  rtl::Assert(TimeScheme >= 0 && TimeScheme <= 2, "QlnDate", "Unknown time format");
  dateScheme = DateScheme;
  timeScheme = TimeScheme;
  // Only scheme 2 installs the English names; WoTag answers German ones under each scheme.
  rtl::SetLongDayNames(DateScheme == 2 ? kEnglishDays : kGermanDays);
}

std::string_view DateSchemeFormat() { return kDateFormats[dateScheme]; }
std::string_view TimeSchemeFormat() { return kTimeFormats[timeScheme]; }

void Initialization() { SetDateTimeScheme(2, 2); }

}  // namespace QlnDate
