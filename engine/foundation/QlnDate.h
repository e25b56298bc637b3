// Dates and times in the engine's representations, their texts, and the
// run-time library's date-time values.
//
// Representations:
// - packed date ("Datum"): year * 512 + month * 32 + day (day in bits 0-4,
//   month in bits 5-8, year from bit 9); 0 means no date;
// - day number ("Tage"): days of the proleptic Gregorian calendar with
//   1 January of year 0 as day 1 (year 0 is a leap year, so 1 January of
//   year 1 is day 367); 0 means no date;
// - time ("Zeit"): minutes since midnight, 0..1440;
// - milliseconds of the day ("MSecs"): 0..86400000;
// - engine date-time number: a double, day number plus the time as a
//   fraction of the day;
// - TQlnTimeStamp: a packed date and milliseconds of the day;
// - the run-time library's TDateTime (days from 30 December 1899) and
//   TTimeStamp (days from 1 January 0001 as day 1; TimeStampDayOffset = 366
//   is the difference from a day number of the same day).
//
// Parsers answer 0 for a valid text and 1 for an invalid one (a flag, not an
// engine error number) and give a zero value for an invalid text. None of
// them depends on the date scheme, the machine's locale or its time zone;
// only Heute, jetzt and QlnTimeToQlnDateTime read the clock (local time).
//
// The date scheme (SetDateTimeScheme) is process-wide state, set once when
// the engine loads (Initialization: month/day/year, 12-hour time, English
// weekday names) and not locked; everything else here is pure computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RtlDateTime.h"

namespace QlnDate {

// Stored in records as 8 bytes: Date at offset 0, Time at offset 4 (the
// natural layout, so the record needs no packing).
struct TQlnTimeStamp {
  int32_t Date;  // packed date
  int32_t Time;  // milliseconds of the day
};
static_assert(sizeof(TQlnTimeStamp) == 8);
static_assert(offsetof(TQlnTimeStamp, Date) == 0 && offsetof(TQlnTimeStamp, Time) == 4);

constexpr int32_t TimeStampDayOffset = 366;

// Calendar.
int32_t NormDate(uint16_t Year, uint16_t Month, uint16_t Day);
// Year := Date shr 9 (16 bits), Month := bits 5-8 (0 taken as 1, above 12
// as 12), Day := Date mod 32 (the remainder keeps the sign of Date).
void SplitDate(int32_t Date, uint16_t& Year, uint16_t& Month, uint16_t& Day);
bool SchaltJahr(uint16_t Year);
uint16_t DaysInMonth(uint16_t Year, uint16_t Month);
// Packed date -> day number (of its absolute value; 0 for 0) and back.
int32_t DatumInTage(int32_t Date);
int32_t TageInDatum(int32_t Days);

// "d.m.y", "m/d/y" (when the text has no ".") or "y-m-d" (neither "." nor
// "/"); a year of one or two digits below 30 means 2000 + year, below 100
// 1900 + year (a missing year counts as 0, so 2000); a year of more digits
// stands as written ("0050" is the year 50, so that DatumToString's texts
// read back unchanged); the whole text must be read and the date must exist
// (years 0..9999). An empty text is valid with Date 0.
int16_t StringToDatum(std::string_view S, int32_t& Date);
// "dd.mm.yyyy"; empty for 0.
void DatumToString(int32_t Date, std::string& S);

// "h:m", or "h[.m] AM|PM" (12 counts as 0, PM adds 12); valid up to 23:59
// and exactly 24:00. An empty text is valid with 0.
int16_t StringToZeit(std::string_view S, int16_t& Zeit);
// "hh:nn", always five characters.
void ZeitToString(uint16_t Zeit, std::string& S);

// "h[:m[:s[.z]]]" with z milliseconds (not a fraction), valid up to
// 23:59:59.999 and exactly 24:00:00.000; or that form followed by one blank
// and "AM"/"PM" (hours 1..12). An empty text is valid with 0.
int16_t StringToQlnMSecs(std::string_view S, int32_t& MSecs);
// "hh:nn" (Precision 1), "hh:nn:ss" (2) or "hh:nn:ss.zzz" (3), at most 20
// characters; 86400000 gives "24:00", "24:00:00", "24:00:00.000". Another
// precision is an internal error (EAssertionFailed "Invalid precision in
// QlnMSecsToString"); a value outside 0..86400000 raises EConvertError
// "Invalid argument to time encode".
void QlnMSecsToString(int32_t MSecs, int32_t Precision, std::string& S);

// "<date>_<time>" or "<date> <time>" (the first "_", else the first blank,
// separates them); without either a text holding ":" is a time (date 0),
// otherwise a date (time 0). A separator at the first position answers 1
// and leaves TS unchanged; any other invalid text answers 1 with TS zero.
int16_t StringToQlnTimeStamp(std::string_view S, TQlnTimeStamp& TS);
// "dd.mm.yyyy_hh:nn:ss.zzz" (just the time when the date is 0), at most 30
// characters. Raises as QlnMSecsToString.
void QlnTimeStampToString(const TQlnTimeStamp& TS, std::string& S);
// The same text in Text, taking nothing from the heap: a view of it.
constexpr size_t TimeStampTextSize = 32;
std::string_view QlnTimeStampToChars(const TQlnTimeStamp& TS, char (&Text)[TimeStampTextSize]);

// The run-time library's date-time values. DateTimeToQlnTimeStamp raises
// rtl::EConvertError for a value that is not a date-time; QlnTimeStampTo-
// DateTime raises it for a date or time the library cannot encode (a time
// of exactly 24:00 is the next midnight).
TQlnTimeStamp DateTimeToQlnTimeStamp(rtl::TDateTime X);
rtl::TDateTime QlnTimeStampToDateTime(const TQlnTimeStamp& TS);

// The engine date-time number. A value beyond the 32-bit day range counts
// as the nearest day of that range; a value that is not a number as 0.
TQlnTimeStamp QlnDateTimeToQlnTimeStamp(double X);
double QlnTimeStampToQlnDateTime(const TQlnTimeStamp& TS);
// Today's day number + Zeit / 1440.
double QlnTimeToQlnDateTime(uint16_t Zeit);
// Parts of the time of X (of QlnDateTimeToQlnTimeStamp(X).Time).
uint16_t ExtractHour(double X);
uint16_t ExtractMinute(double X);
uint16_t ExtractSecond(double X);
uint16_t ExtractMSec(double X);

// The run-time library's TTimeStamp.
int32_t TimeStampDateInTage(int32_t PlatformDate);
int32_t TimeStampTimeInZeit(int32_t MSecs);
rtl::TTimeStamp TageUndZeitInTimeStamp(int32_t Days, uint16_t Zeit);

// A DOS file date (packed like the engine's date, years from 1980: valid for
// 1980..2107) as a day number; a DOS file time (hours in bits 11-15,
// minutes in bits 5-10, two-second units in bits 0-4) as minutes, rounded up
// when the two-second field is above 30.
int32_t DosDateToQlnDate(int16_t D);
int16_t DosTimeToQlnTime(int16_t T);

// Today as a packed date; now as minutes since midnight with fraction.
int32_t Heute();
double jetzt();

// The German weekday name of a day number (empty for 0); for a number below
// 1 the weekday the calendar continued backwards would give.
void WoTag(int32_t Days, std::string& S);
// Calendar week of a packed date: 0 for 0 and for days before the year's
// first week; days at the end of December stay in week 52 or 53 of their
// year.
uint8_t KWoche(int32_t Date);

// Date schemes: 0 "dd.mm.yyyy", 1 "dd.mm.yy", 2 "mm/dd/yy"; time schemes
// 0 and 1 "hh:nn", 2 "hh:nn am/pm". Sets the run-time library's long
// weekday names: German for date schemes 0 and 1, English for 2. Another
// number is an internal error (EAssertionFailed "Unknown date format" /
// "Unknown time format"), changing nothing.
void SetDateTimeScheme(int16_t DateScheme, int16_t TimeScheme);
// The format texts of the current scheme.
std::string_view DateSchemeFormat();
std::string_view TimeSchemeFormat();

// Engine load: SetDateTimeScheme(2, 2).
void Initialization();

}  // namespace QlnDate
