/*
 * Checks conversions among the forms in which dates and times are kept: packed dates, day numbers
 * counted from 1 January of year 0, minutes and milliseconds of the day, text, and the run-time
 * library's and DOS formats. Tables cover the parsers, which return 0 for success and 1 for
 * refusal, and sweeps convert values one way and back. Output variables are preloaded with junk so
 * that a result left unset shows up. The test of date schemes changes shared settings, so it
 * expects scheme (2, 2) at its start and restores it at its end.
 */
#include "foundation/QlnDate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/RtlExceptions.h"

namespace {

using namespace QlnDate;

int32_t D(uint16_t y, uint16_t m, uint16_t d) { return NormDate(y, m, d); }
// Milliseconds since midnight. H(10, 20, 30, 5) is 37230 seconds and 5 milliseconds, so 37230005;
// the last argument is a count of milliseconds, not a fraction.
constexpr int32_t H(int h, int n = 0, int s = 0, int ms = 0) {
  return ((h * 60 + n) * 60 + s) * 1000 + ms;
}

TEST(QlnDate, PackedDatesSplitIntoTheirParts) {
  // The day takes the five low bits and the month the four above them, giving 1024033 here. With
  // the year on top, valid packed dates sort in calendar order.
  EXPECT_EQ(NormDate(2000, 1, 1), 2000 * 512 + 1 * 32 + 1);
  uint16_t y, m, d;
  SplitDate(D(2003, 2, 1), y, m, d);
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{2003, 2, 1}));
  SplitDate(D(2003, 0, 5), y, m, d);  // month 0 is taken as 1
  EXPECT_EQ(m, 1);
  // 15 still fits the four bits of the month, so the year is not disturbed; the limit is applied
  // when splitting.
  SplitDate(D(2003, 15, 5), y, m, d);  // above 12 as 12
  EXPECT_EQ(m, 12);
  SplitDate(-1, y, m, d);  // the day keeps the sign of the date
  // The day of -1 lands in an unsigned 16-bit variable and reads as 65535.
  EXPECT_EQ(d, static_cast<uint16_t>(-1));
}

TEST(QlnDate, LeapYearsIncludeYearZero) {
  struct Case {
    uint16_t year;
    bool leap;
  } cases[] = {{0, true}, {1, false}, {4, true}, {1900, false}, {2000, true}, {2004, true}, {2100, false}};
  for (const Case& c : cases) EXPECT_EQ(SchaltJahr(c.year), c.leap) << c.year;
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2001, 4), 30);
  // A month that does not exist has 0 days, so no day number fits into it.
  EXPECT_EQ(DaysInMonth(2001, 13), 0);
}

TEST(QlnDate, DayNumbersRoundTripOverEveryDayOfYears0To9999) {
  // Counting starts at 1, which leaves 0 free to mean no date. Year 0 is a leap year of 366 days,
  // so 1 January of year 1 is day 367.
  EXPECT_EQ(DatumInTage(D(0, 1, 1)), 1);
  EXPECT_EQ(DatumInTage(D(1, 1, 1)), 367);
  EXPECT_EQ(DatumInTage(0), 0);
  EXPECT_EQ(TageInDatum(0), 0);
  EXPECT_EQ(DatumInTage(-D(2000, 1, 1)), DatumInTage(D(2000, 1, 1)));  // the absolute value

  // y, m and d form a calendar that is advanced by plain counting, so both conversions are checked
  // against it and not merely against each other. ASSERT stops at the first mismatch instead of
  // reporting up to 3.65 million of them.
  uint16_t y = 0, m = 1, d = 1;
  const int32_t last = DatumInTage(D(9999, 12, 31));
  for (int32_t n = 1; n <= last; ++n) {
    ASSERT_EQ(TageInDatum(n), D(y, m, d)) << n;
    ASSERT_EQ(DatumInTage(D(y, m, d)), n);
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // The step after the last day has rolled over to 1 January 10000, which shows that the final
  // number was exactly 31 December 9999.
  EXPECT_EQ(y, 10000);
}

TEST(QlnDate, DayNumbersMeetTheRunTimeLibrarysTimeStamps) {
  // A day number is the library's TTimeStamp.Date + 366.
  for (int32_t date : {D(1, 1, 1), D(1899, 12, 30), D(2000, 2, 29), D(9999, 12, 31)}) {
    uint16_t y, m, d;
    SplitDate(date, y, m, d);
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(rtl::EncodeDate(y, m, d));
    EXPECT_EQ(TimeStampDateInTage(stamp.Date), DatumInTage(date));
    EXPECT_EQ(TageUndZeitInTimeStamp(DatumInTage(date), 90).Date, stamp.Date);
  }
  EXPECT_EQ(TimeStampDateInTage(1), 367);
  // 90 minutes are 90 * 60000 = 5400000 milliseconds. The way back cuts instead of rounding: 59999
  // more milliseconds still give minute 90.
  EXPECT_EQ(TageUndZeitInTimeStamp(367, 90).Time, 5400000);
  EXPECT_EQ(TimeStampTimeInZeit(5400000 + 59999), 90);
  EXPECT_EQ(TimeStampDayOffset, 366);
}

// The separator picks the order of the parts: dots for day.month.year, dashes for year-month-day,
// slashes for month/day/year. "02/01/03" is therefore 1 February, and "2003/2/1" fails because
// 2003 would be the month.
TEST(QlnDate, StringToDatum) {
  struct Case {
    const char* text;
    int16_t result;
    int32_t date;
  } cases[] = {
      {"", 0, 0},
      {"1.2.03", 0, D(2003, 2, 1)},
      {"2003-02-01", 0, D(2003, 2, 1)},
      {"02/01/03", 0, D(2003, 2, 1)},
      {"01.02.2003", 0, D(2003, 2, 1)},
      {"29.2.1900", 1, 0},
      {"29.2.2000", 0, D(2000, 2, 29)},
      {"31.4.2001", 1, 0},
      {"30.4.2001", 0, D(2001, 4, 30)},
      {"31.12.2001", 0, D(2001, 12, 31)},
      {"1.2.2003x", 1, 0},
      {" 1.2.2003", 1, 0},
      {"0.1.2000", 1, 0},
      {"1.13.2000", 1, 0},
      {"1.2.29", 0, D(2029, 2, 1)},  // below 30: 2000 + year
      {"1.2.30", 0, D(1930, 2, 1)},  // below 100: 1900 + year
      {"1.2.99", 0, D(1999, 2, 1)},
      {"1.2.100", 0, D(100, 2, 1)},
      // Only a year of one or two digits is a two-digit year: what
      // DatumToString writes for years 0..99 reads back as written.
      {"1.2.030", 0, D(30, 2, 1)},
      {"01.01.0000", 0, D(0, 1, 1)},
      {"0003-02-01", 0, D(3, 2, 1)},
      {"02/01/0099", 0, D(99, 2, 1)},
      {"1.2.3", 0, D(2003, 2, 1)},
      {"31.12.9999", 0, D(9999, 12, 31)},
      {"1.1.10000", 1, 0},
      {"1.1.70000", 1, 0},  // does not wrap into year 4464
      {"1.2.-3", 1, 0},
      {"1.2", 0, D(2000, 2, 1)},  // a missing year reads as 0, so 2000
      {"1-2-3", 0, D(2001, 2, 3)},
      {"2003/2/1", 1, 0},  // "/" means month/day/year
  };
  for (const Case& c : cases) {
    // The junk value shows that a refused text sets the date to 0 and does not leave the old one
    // standing.
    int32_t date = 12345;
    EXPECT_EQ(StringToDatum(c.text, date), c.result) << c.text;
    EXPECT_EQ(date, c.date) << c.text;
  }
}

TEST(QlnDate, DatumToStringRoundTripsThroughTheParser) {
  std::string s = "x";
  DatumToString(0, s);
  EXPECT_EQ(s, "");
  DatumToString(D(2003, 2, 1), s);
  EXPECT_EQ(s, "01.02.2003");
  // The year is padded to four digits because a two-digit "05" would be read back as 2005.
  DatumToString(D(5, 11, 9), s);
  EXPECT_EQ(s, "09.11.0005");
  // ASSERT_EQ leaves just this lambda, so after a failure the loops below go on with the next
  // date.
  auto roundTrip = [&s](int32_t n) {
    DatumToString(TageInDatum(n), s);
    int32_t back;
    ASSERT_EQ(StringToDatum(s, back), 0) << s;
    ASSERT_EQ(back, TageInDatum(n)) << s;
  };
  for (int32_t n = 1; n <= DatumInTage(D(9999, 12, 31)); n += 97) roundTrip(n);
  // Years 0 to 99 are the ones the two-digit rule could misread, so each gets a check of its own
  // besides the samples taken 97 days apart.
  for (uint16_t year = 0; year < 100; ++year) roundTrip(DatumInTage(D(year, 12, 31)));
}

// The result is in minutes of the day, and 24:00 is accepted as 1440. With am or pm, a dot
// separates the minutes: "12.30 PM" is 750, while the colon form is refused. "11.5 am" is 11 * 60
// + 5 = 665, so the part after the dot is minutes, not a fraction of an hour.
TEST(QlnDate, StringToZeit) {
  struct Case {
    const char* text;
    int16_t result;
    int16_t zeit;
  } cases[] = {
      {"", 0, 0},          {"10:20", 0, 620},     {"24:00", 0, 1440},   {"24:01", 1, 0},
      {"23:59", 0, 1439},  {"10:60", 1, 0},       {"10:20 ", 1, 0},     {"10", 1, 0},
      {"12 AM", 0, 0},     {"12 PM", 0, 720},     {"12:30 PM", 1, 0},   {"12.30 PM", 0, 750},
      {"1 pm", 0, 780},    {"11.5 am", 0, 665},   {"13 PM", 1, 0},      {"13 AM", 0, 780},
      {"5PMxyz", 0, 1020}, {"5 XM", 1, 0},        {"5 A", 1, 0},
  };
  for (const Case& c : cases) {
    int16_t zeit = 77;
    EXPECT_EQ(StringToZeit(c.text, zeit), c.result) << c.text;
    EXPECT_EQ(zeit, c.zeit) << c.text;
  }
  std::string s;
  ZeitToString(620, s);
  EXPECT_EQ(s, "10:20");
  ZeitToString(0, s);
  EXPECT_EQ(s, "00:00");
  ZeitToString(1440, s);
  EXPECT_EQ(s, "24:00");
  ZeitToString(65535, s);  // garbage in, still five characters out
  EXPECT_EQ(s.size(), 5u);
}

// Unlike StringToZeit, this parser takes an hour alone and allows colons with am or pm, which must
// follow exactly one blank. The part after the dot is a number of milliseconds up to 999 and may
// follow the minutes directly. With am or pm the hour must be 1 to 12, so "0 AM" is refused and
// "12 AM" is 0.
TEST(QlnDate, StringToQlnMSecs) {
  struct Case {
    const char* text;
    int16_t result;
    int32_t msecs;
  } cases[] = {
      {"", 0, 0},
      {"10", 0, H(10)},
      {"10:20", 0, H(10, 20)},
      {"10:20:30.5", 0, H(10, 20, 30, 5)},  // milliseconds, not a fraction
      {"10:20.5", 0, H(10, 20, 0, 5)},
      {"23:59:59.999", 0, H(23, 59, 59, 999)},
      {"24:00", 0, H(24)},
      {"24:00:00.000", 0, H(24)},
      {"24:00:00.001", 1, 0},
      {"24:01", 1, 0},
      {"10:20:30.1000", 1, 0},
      {"10:60", 1, 0},
      {"12 AM", 0, 0},
      {"12 PM", 0, H(12)},
      {"12:30 PM", 0, H(12, 30)},
      {"1:02:03.4 pm", 0, H(13, 2, 3, 4)},
      {"11:59:59.999 am", 0, H(11, 59, 59, 999)},
      {"0 AM", 1, 0},
      {"13 PM", 1, 0},
      {"10:20  PM", 1, 0},
      {"10:20 PMX", 1, 0},
      {"10:20PM", 1, 0},
      {"10:20 ", 1, 0},
  };
  for (const Case& c : cases) {
    int32_t ms = 77;
    EXPECT_EQ(StringToQlnMSecs(c.text, ms), c.result) << c.text;
    EXPECT_EQ(ms, c.msecs) << c.text;
  }
}

TEST(QlnDate, QlnMSecsToStringAndBack) {
  std::string s;
  // Lower precisions cut the rest off: 30.005 seconds is more than half a minute, yet the text is
  // "10:20" and not "10:21".
  QlnMSecsToString(H(10, 20, 30, 5), 1, s);
  EXPECT_EQ(s, "10:20");
  QlnMSecsToString(H(10, 20, 30, 5), 2, s);
  EXPECT_EQ(s, "10:20:30");
  QlnMSecsToString(H(10, 20, 30, 5), 3, s);
  EXPECT_EQ(s, "10:20:30.005");
  QlnMSecsToString(H(24), 3, s);
  EXPECT_EQ(s, "24:00:00.000");
  QlnMSecsToString(H(24), 1, s);
  EXPECT_EQ(s, "24:00");

  // Back through the parser, and the run-time library's text of each
  // precision for every time it has a value of.
  for (int32_t ms = 0; ms <= H(24); ms += 7919) {
    QlnMSecsToString(ms, 3, s);
    int32_t back;
    ASSERT_EQ(StringToQlnMSecs(s, back), 0) << s;
    ASSERT_EQ(back, ms) << s;
    const rtl::TDateTime time = rtl::EncodeTime(static_cast<uint16_t>(ms / 3600000), static_cast<uint16_t>(ms / 60000 % 60),
                                                static_cast<uint16_t>(ms / 1000 % 60), static_cast<uint16_t>(ms % 1000));
    const char* const formats[] = {"hh:nn", "hh:nn:ss", "hh:nn:ss.zzz"};
    for (int32_t precision = 1; precision <= 3; ++precision) {
      QlnMSecsToString(ms, precision, s);
      ASSERT_EQ(s, rtl::FormatDateTime(formats[precision - 1], time)) << ms;
    }
  }

  try {
    QlnMSecsToString(0, 4, s);
    FAIL();
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Invalid precision in QlnMSecsToString"), std::string::npos);
  }
  // A precision outside 1 to 3 fails an assertion, whereas a time outside 0 to 24:00 raises a
  // conversion error.
  EXPECT_THROW(QlnMSecsToString(0, 0, s), rtl::EAssertionFailed);
  EXPECT_THROW(QlnMSecsToString(-1, 3, s), rtl::EConvertError);
  EXPECT_THROW(QlnMSecsToString(H(24) + 1, 3, s), rtl::EConvertError);
}

TEST(QlnDate, StringToQlnTimeStamp) {
  // An underscore or a blank divides the date from the time. A text without either is accepted as
  // a date alone or a time alone, and the other field becomes 0.
  struct Case {
    const char* text;
    int16_t result;
    TQlnTimeStamp ts;
  } cases[] = {
      {"1.2.2003_10:20:30.5", 0, {D(2003, 2, 1), H(10, 20, 30, 5)}},
      {"1.2.2003 10:20:30.5", 0, {D(2003, 2, 1), H(10, 20, 30, 5)}},
      {"1.2.2003_10:20 PM", 0, {D(2003, 2, 1), H(22, 20)}},
      {"1.2.2003 10:20 PM", 0, {D(2003, 2, 1), H(22, 20)}},
      {"10:20", 0, {0, H(10, 20)}},
      {"1.2.2003", 0, {D(2003, 2, 1), 0}},
      {"1.2.2003_", 0, {D(2003, 2, 1), 0}},
      {"2003-02-01_24:00", 0, {D(2003, 2, 1), H(24)}},
      {"31.2.2003_10:00", 1, {0, 0}},
      {"1.2.2003_25:00", 1, {0, 0}},
      {"10:20 PM", 1, {0, 0}},  // the blank separates, "10:20" is no date
      {"", 0, {0, 0}},
  };
  for (const Case& c : cases) {
    // A refused half clears both fields: "31.2.2003_10:00" has a good time but still gives {0, 0}.
    TQlnTimeStamp ts{99, 99};
    EXPECT_EQ(StringToQlnTimeStamp(c.text, ts), c.result) << c.text;
    EXPECT_EQ(ts.Date, c.ts.Date) << c.text;
    EXPECT_EQ(ts.Time, c.ts.Time) << c.text;
  }
  // A separator at the first position leaves the record as it was.
  for (const char* text : {"_10:20", " 1.2.2003"}) {
    TQlnTimeStamp ts{99, 98};
    EXPECT_EQ(StringToQlnTimeStamp(text, ts), 1) << text;
    EXPECT_EQ(ts.Date, 99);
    EXPECT_EQ(ts.Time, 98);
  }
}

TEST(QlnDate, QlnTimeStampToString) {
  std::string s;
  QlnTimeStampToString({D(2003, 2, 1), H(10, 20, 30, 5)}, s);
  EXPECT_EQ(s, "01.02.2003_10:20:30.005");
  // A date of 0 means a time alone, so the date and its underscore are left out.
  QlnTimeStampToString({0, H(10, 20, 30, 5)}, s);
  EXPECT_EQ(s, "10:20:30.005");
  TQlnTimeStamp back{};
  // 24:00 stays on its own day in this record and in its text; it does not become 0:00 of the next
  // day.
  QlnTimeStampToString({D(9999, 12, 31), H(24)}, s);
  EXPECT_EQ(StringToQlnTimeStamp(s, back), 0);
  EXPECT_EQ(back.Date, D(9999, 12, 31));
  EXPECT_EQ(back.Time, H(24));
  QlnTimeStampToString({D(50, 6, 15), H(1, 2, 3, 4)}, s);
  EXPECT_EQ(s, "15.06.0050_01:02:03.004");
  EXPECT_EQ(StringToQlnTimeStamp(s, back), 0);
  EXPECT_EQ(back.Date, D(50, 6, 15));
  EXPECT_EQ(back.Time, H(1, 2, 3, 4));
}

TEST(QlnDate, RunTimeLibraryDateTimes) {
  const rtl::TDateTime t = rtl::EncodeDate(2003, 2, 1) + rtl::EncodeTime(10, 20, 30, 5);
  const TQlnTimeStamp ts = DateTimeToQlnTimeStamp(t);
  EXPECT_EQ(ts.Date, D(2003, 2, 1));
  EXPECT_EQ(ts.Time, H(10, 20, 30, 5));
  EXPECT_DOUBLE_EQ(QlnTimeStampToDateTime(ts), t);

  // Before the library's epoch the time is subtracted from the date part.
  const TQlnTimeStamp old{D(1800, 7, 4), H(6)};
  const rtl::TDateTime oldValue = QlnTimeStampToDateTime(old);
  // The whole part of a TDateTime carries the sign, and the size of the fraction is the time of
  // day. So -1.25 is 6:00 on 29 December 1899, and 6:00 has to be subtracted here.
  EXPECT_DOUBLE_EQ(oldValue, rtl::EncodeDate(1800, 7, 4) - 0.25);
  const TQlnTimeStamp oldBack = DateTimeToQlnTimeStamp(oldValue);
  EXPECT_EQ(oldBack.Date, old.Date);
  EXPECT_EQ(oldBack.Time, old.Time);

  // Every date the library holds, before and after its epoch, at the first
  // and the last millisecond of the day, comes back as it went in.
  for (int32_t n = DatumInTage(D(1, 1, 1)); n <= DatumInTage(D(9999, 12, 31)); n += 89) {
    // The last millisecond of a day is the critical one: a small rounding error in the fraction
    // could push it into the next day.
    for (int32_t ms : {0, H(12, 34, 56, 789), H(23, 59, 59, 999)}) {
      const TQlnTimeStamp in{TageInDatum(n), ms};
      const TQlnTimeStamp out = DateTimeToQlnTimeStamp(QlnTimeStampToDateTime(in));
      ASSERT_EQ(out.Date, in.Date) << n << " " << ms;
      ASSERT_EQ(out.Time, in.Time) << n << " " << ms;
    }
  }

  EXPECT_DOUBLE_EQ(QlnTimeStampToDateTime({0, H(18)}), 0.75);  // a time alone
  // 24:00 is the next midnight.
  EXPECT_DOUBLE_EQ(QlnTimeStampToDateTime({D(2003, 2, 1), H(24)}), rtl::EncodeDate(2003, 2, 2));
  // 30 February can be packed, since the packed form just holds three numbers. The conversion is
  // where it gets refused.
  EXPECT_THROW(QlnTimeStampToDateTime({D(2003, 2, 30), 0}), rtl::EConvertError);
  EXPECT_THROW(QlnTimeStampToDateTime({D(2003, 2, 1), -5}), rtl::EConvertError);
  EXPECT_THROW(DateTimeToQlnTimeStamp(NAN), rtl::EConvertError);
}

TEST(QlnDate, EngineDateTimeNumbers) {
  const int32_t days = DatumInTage(D(2003, 2, 1));
  // The engine's own number is the day number plus the fraction of the day, here about
  // 731613.4309. Doubles of this size are about 0.01 milliseconds apart, so a fraction cut instead
  // of rounded could come out one millisecond short.
  const double x = days + H(10, 20, 30, 5) / 86400000.0;
  const TQlnTimeStamp ts = QlnDateTimeToQlnTimeStamp(x);
  EXPECT_EQ(ts.Date, D(2003, 2, 1));
  EXPECT_EQ(ts.Time, H(10, 20, 30, 5));
  EXPECT_DOUBLE_EQ(QlnTimeStampToQlnDateTime(ts), x);
  EXPECT_EQ(ExtractHour(x), 10);
  EXPECT_EQ(ExtractMinute(x), 20);
  EXPECT_EQ(ExtractSecond(x), 30);
  EXPECT_EQ(ExtractMSec(x), 5);

  // Values that are no date-time never crash.
  const TQlnTimeStamp nan = QlnDateTimeToQlnTimeStamp(NAN);
  EXPECT_EQ(nan.Date, 0);
  EXPECT_EQ(nan.Time, 0);
  // These values do not fit an integer day number, and converting such a double to an integer is
  // undefined in C++, so they must be sorted out before the conversion.
  EXPECT_EQ(QlnDateTimeToQlnTimeStamp(INFINITY).Time, 0);
  EXPECT_EQ(QlnDateTimeToQlnTimeStamp(1e300).Time, 0);
  EXPECT_EQ(QlnDateTimeToQlnTimeStamp(-1e300).Time, 0);
}

TEST(QlnDate, TimeOfDayOnToday) {
  // Midnight may pass between the calls, so the day is taken before and after and either one is
  // accepted. 720 minutes are half a day, hence 0.5.
  const int32_t before = DatumInTage(Heute());
  const double value = QlnTimeToQlnDateTime(720);
  const int32_t after = DatumInTage(Heute());
  EXPECT_TRUE(value == before + 0.5 || value == after + 0.5) << value;

  uint16_t y, m, d;
  rtl::DecodeDate(rtl::Date(), y, m, d);
  const int32_t today = Heute();
  // The same reasoning applies here: Heute is called after the library's Date, so it may already
  // be one day ahead.
  EXPECT_TRUE(today == NormDate(y, m, d) || today == TageInDatum(DatumInTage(NormDate(y, m, d)) + 1));
  const double now = jetzt();
  EXPECT_GE(now, 0.0);
  EXPECT_LT(now, 1440.0);
}

TEST(QlnDate, DosDatesAndTimes) {
  // The DOS word holds the years since 1980 in its top seven bits, then four bits of month and
  // five of day. The converted result is a day number, not a packed date.
  auto dosDate = [](int y, int m, int d) { return static_cast<int16_t>(((y - 1980) << 9) | (m << 5) | d); };
  EXPECT_EQ(DosDateToQlnDate(dosDate(1980, 1, 1)), DatumInTage(D(1980, 1, 1)));
  EXPECT_EQ(DosDateToQlnDate(dosDate(1980, 1, 1)), 723181);
  EXPECT_EQ(DosDateToQlnDate(dosDate(2000, 2, 29)), DatumInTage(D(2000, 2, 29)));
  EXPECT_EQ(DosDateToQlnDate(dosDate(2043, 12, 31)), DatumInTage(D(2043, 12, 31)));
  // The years whose word has the sign bit set keep their dates.
  EXPECT_EQ(DosDateToQlnDate(dosDate(2044, 1, 1)), DatumInTage(D(2044, 1, 1)));
  // 2044 is 64 years after 1980, and 64 << 9 is 32768, so from that year on the signed word is
  // negative. 2107 is 1980 + 127, the last year seven bits can hold.
  EXPECT_EQ(DosDateToQlnDate(dosDate(2107, 12, 31)), DatumInTage(D(2107, 12, 31)));

  // DOS counts seconds in units of two, so 15 stands for 30 seconds, which the result in minutes
  // drops.
  auto dosTime = [](int h, int n, int twoSeconds) {
    return static_cast<int16_t>((h << 11) | (n << 5) | twoSeconds);
  };
  EXPECT_EQ(DosTimeToQlnTime(dosTime(10, 20, 15)), 620);
  // 31 units are 62 seconds, and the excess carries into the next minute.
  EXPECT_EQ(DosTimeToQlnTime(dosTime(10, 20, 31)), 621);
  // 23 << 11 is 47104, above 32767, so this word is negative as a signed number as well.
  EXPECT_EQ(DosTimeToQlnTime(dosTime(23, 59, 29)), 23 * 60 + 59);
}

TEST(QlnDate, WeekdayNames) {
  std::string s = "x";
  WoTag(0, s);
  EXPECT_EQ(s, "");
  const char* names[] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                         "Donnerstag", "Freitag", "Samstag"};
  const int32_t sunday = DatumInTage(D(2004, 1, 4));
  // Two full weeks show that the names repeat after seven days.
  for (int i = 0; i < 14; ++i) {
    WoTag(sunday + i, s);
    EXPECT_EQ(s, names[i % 7]) << i;
  }
  WoTag(DatumInTage(D(2000, 1, 1)), s);
  EXPECT_EQ(s, "Samstag");
  WoTag(1, s);  // 1 January of year 0
  EXPECT_EQ(s, "Samstag");
  // Day 1 is a Saturday, so counting back makes day 0 a Friday and day -1 a Thursday, although 0
  // itself yields no name.
  WoTag(-1, s);  // the calendar continued backwards
  EXPECT_EQ(s, "Donnerstag");
  // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow. The check
  // asks just for some name.
  WoTag(INT32_MIN, s);
  EXPECT_FALSE(s.empty());
}

TEST(QlnDate, CalendarWeeks) {
  // Weeks begin on Monday, and week 1 is the one with the year's first Thursday, as in ISO 8601.
  // The number stays within the date's own year, though: 1 January 2005 gives 0 where ISO has week
  // 53, and 31 December 2003 gives 53 where ISO has week 1 of 2004.
  struct Case {
    int32_t date;
    int week;
  } cases[] = {
      {0, 0},
      {D(2004, 1, 4), 1},    // a Sunday; 1 January 2004 was a Thursday
      {D(2004, 1, 5), 2},
      {D(2004, 3, 1), 10},
      {D(2005, 1, 1), 0},    // a Saturday before the first week
      {D(2005, 1, 3), 1},
      {D(2003, 12, 31), 53}, // December stays in its year
      {D(2003, 1, 1), 1},    // a Wednesday
  };
  for (const Case& c : cases) EXPECT_EQ(KWoche(c.date), c.week) << c.date;
}

TEST(QlnDate, DateSchemesSetTheWeekdayNames) {
  // The engine loaded with scheme (2, 2).
  EXPECT_EQ(DateSchemeFormat(), "mm/dd/yy");
  EXPECT_EQ(TimeSchemeFormat(), "hh:nn am/pm");
  EXPECT_EQ(rtl::LongDayNames()[0], "Sunday");

  // The first argument selects the date format and the second the time format. The date scheme
  // also sets the weekday names: German for 0 and 1, English for 2.
  SetDateTimeScheme(0, 1);
  EXPECT_EQ(DateSchemeFormat(), "dd.mm.yyyy");
  EXPECT_EQ(TimeSchemeFormat(), "hh:nn");
  EXPECT_EQ(rtl::LongDayNames()[0], "Sonntag");
  SetDateTimeScheme(1, 0);
  EXPECT_EQ(DateSchemeFormat(), "dd.mm.yy");
  EXPECT_EQ(rtl::LongDayNames()[6], "Samstag");

  try {
    SetDateTimeScheme(3, 0);
    FAIL();
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Unknown date format"), std::string::npos);
  }
  try {
    SetDateTimeScheme(0, -1);
    FAIL();
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Unknown time format"), std::string::npos);
  }
  // The second refused call had a valid date scheme, 0, whose format is "dd.mm.yyyy". That
  // "dd.mm.yy" remains shows that both arguments are checked before either takes effect.
  EXPECT_EQ(DateSchemeFormat(), "dd.mm.yy");  // a refused scheme changes nothing

  // The parsers do not depend on the scheme.
  int32_t date;
  EXPECT_EQ(StringToDatum("02/01/03", date), 0);
  EXPECT_EQ(date, D(2003, 2, 1));

  // The settings are shared, so without this the names and formats of scheme 1 would stay in force
  // for tests that run later.
  SetDateTimeScheme(2, 2);
  EXPECT_EQ(rtl::LongDayNames()[0], "Sunday");
}

}  // namespace
