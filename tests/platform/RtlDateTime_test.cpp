/*
 * Checks date-time values held as a double: whole days counted from 30 December 1899, with the
 * time of day in the fraction. Values go from calendar and clock parts to that number and on to
 * decoded parts, millisecond stamps, weekday numbers, formatted text and packed file dates, so
 * most tests build their input with EncodeDate and EncodeTime. Much of the work lies at the edges:
 * days before the epoch, rounding across midnight, and values a target form cannot hold. The long
 * day names are process-wide state, so the test that changes them has to put them back.
 */
#include "platform/RtlDateTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/RtlExceptions.h"

namespace {

using rtl::TDateTime;

TEST(RtlDateTime, EncodeDateCountsFromTheEpochAcrossTheWholeRange) {
  EXPECT_EQ(rtl::EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(rtl::EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(rtl::EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(rtl::EncodeDate(9999, 12, 31), 2958465.0);

  // Every day of years 1..9999 decodes to the calendar's next date.
  uint16_t y = 1, m = 1, d = 1;
  // The counter y, m, d starts at 1 January 0001 and steps by DaysInAMonth, so DecodeDate is
  // compared with a separately advanced calendar. ASSERT ends the test at the first wrong day
  // instead of reporting up to 3652059 of them.
  for (int32_t day = -693593; day <= 2958465; ++day) {
    uint16_t year, month, dayOfMonth;
    rtl::DecodeDate(day, year, month, dayOfMonth);
    ASSERT_EQ(year, y) << day;
    ASSERT_EQ(month, m) << day;
    ASSERT_EQ(dayOfMonth, d) << day;
    if (++d > rtl::DaysInAMonth(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // After the last pass, for 31 December 9999, the counter has rolled over to 1 January 10000,
  // which shows that the day range and the calendar end together.
  EXPECT_EQ(y, 10000);
}

TEST(RtlDateTime, EncodingRefusesWhatTheCalendarAndTheClockDoNotHave) {
  // The 42 is a marker: a refused Try call must leave its output untouched, which is checked after
  // all the refusals.
  TDateTime value = 42;
  // A century year is a leap year only when 400 divides it: 1900 has no 29 February, 2000 has one.
  EXPECT_FALSE(rtl::TryEncodeDate(1900, 2, 29, value));
  EXPECT_FALSE(rtl::TryEncodeDate(0, 1, 1, value));
  EXPECT_FALSE(rtl::TryEncodeDate(10000, 1, 1, value));
  EXPECT_FALSE(rtl::TryEncodeDate(2001, 4, 31, value));
  EXPECT_FALSE(rtl::TryEncodeDate(2001, 13, 1, value));
  EXPECT_FALSE(rtl::TryEncodeTime(24, 0, 0, 0, value));
  EXPECT_FALSE(rtl::TryEncodeTime(0, 60, 0, 0, value));
  EXPECT_FALSE(rtl::TryEncodeTime(0, 0, 0, 1000, value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(rtl::TryEncodeDate(2000, 2, 29, value));
  EXPECT_THROW(rtl::EncodeDate(1900, 2, 29), rtl::EConvertError);
  EXPECT_THROW(rtl::EncodeTime(24, 0, 0, 0), rtl::EConvertError);
  EXPECT_DOUBLE_EQ(rtl::EncodeTime(18, 0, 0, 0), 0.75);
}

TEST(RtlDateTime, NegativeValuesKeepTheirTimeOfDayInTheFractionsMagnitude) {
  uint16_t y, m, d, h, n, s, ms;
  // -1.25 is day -1 (29 December 1899) plus a quarter day, 06:00. Rounding down to -2 with 0.75
  // left over would wrongly give 18:00 on the 28th.
  rtl::DecodeDate(-1.25, y, m, d);
  rtl::DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ((std::array<int, 5>{y, m, d, h, n}), (std::array<int, 5>{1899, 12, 29, 6, 0}));

  const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(stamp.Date, rtl::DateDelta - 1);
  EXPECT_EQ(stamp.Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(rtl::TimeStampToDateTime(stamp), -1.25);
}

TEST(RtlDateTime, TimeStampsRoundToTheMillisecond) {
  // A hair below midnight is the next day, not hour 24.
  const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(std::nextafter(1.0, 0.0));
  EXPECT_EQ(stamp.Date, rtl::DateDelta + 1);
  EXPECT_EQ(stamp.Time, 0);
  // Stamp days count from 1 January 0001 as day 1, while the serial of that date is -693593, so
  // DateDelta is 693594.
  EXPECT_EQ(rtl::DateTimeToTimeStamp(rtl::EncodeDate(1, 1, 1)).Date, 1);
  // Before the epoch too: the fraction's magnitude is the time of day, and
  // rounding it up to a whole day moves forward to the next midnight.
  const rtl::TTimeStamp before = rtl::DateTimeToTimeStamp(-2.0 + 1e-10);
  // -1.9999999999 is day -1 with a time that rounds to 24:00, which carries to day 0, DateDelta
  // itself. In the next case the whole part is 0, so the carry gives DateDelta + 1.
  EXPECT_EQ(before.Date, rtl::DateDelta);
  EXPECT_EQ(before.Time, 0);
  const rtl::TTimeStamp justBefore = rtl::DateTimeToTimeStamp(-1.0 + 1e-10);
  EXPECT_EQ(justBefore.Date, rtl::DateDelta + 1);
  EXPECT_EQ(justBefore.Time, 0);
  // Before the epoch, subtracting enlarges the fraction's magnitude, so this is about 9
  // microseconds after midnight of the same day and rounds to 0 ms.
  const rtl::TTimeStamp early = rtl::DateTimeToTimeStamp(rtl::EncodeDate(1800, 7, 4) - 0.0000000001);
  EXPECT_EQ(early.Date, rtl::DateTimeToTimeStamp(rtl::EncodeDate(1800, 7, 4)).Date);
  EXPECT_EQ(early.Time, 0);
  EXPECT_THROW(rtl::DateTimeToTimeStamp(NAN), rtl::EConvertError);
  EXPECT_THROW(rtl::DateTimeToTimeStamp(1e20), rtl::EConvertError);
  // The time comes first in the braces. It must stay below MSecsPerDay, and the day must be at
  // least 1.
  EXPECT_THROW(rtl::TimeStampToDateTime({rtl::MSecsPerDay, 1}), rtl::EConvertError);
  EXPECT_THROW(rtl::TimeStampToDateTime({0, 0}), rtl::EConvertError);
}

TEST(RtlDateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(rtl::DayOfWeek(rtl::EncodeDate(2000, 1, 1)), 7);    // a Saturday
  EXPECT_EQ(rtl::DayOfWeek(rtl::EncodeDate(2004, 1, 4)), 1);    // a Sunday
  // This serial and the next are negative, where the C++ remainder is negative too, so a bare % 7
  // would not land in 1 to 7.
  EXPECT_EQ(rtl::DayOfWeek(rtl::EncodeDate(1, 1, 1)), 2);       // a Monday
  EXPECT_EQ(rtl::DayOfWeek(rtl::EncodeDate(1899, 12, 29)), 6);  // a Friday
}

TEST(RtlDateTime, FormatDateTimeSpecifiers) {
  const TDateTime t = rtl::EncodeDate(2003, 2, 1) + rtl::EncodeTime(13, 5, 30, 5);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"hh:nn", "13:05"},
      {"hh:nn:ss.zzz", "13:05:30.005"},
      {"dd.mm.yyyy", "01.02.2003"},
      {"d.m.yyyy_hh:nn:ss.zzz", "1.2.2003_13:05:30.005"},
      {"yy/mm/dd", "03/02/01"},
      {"h:mm am/pm", "1:05 PM"},   // m right after an hour is minutes
      {"h:mm a/p", "1:05 P"},
      {"hh ampm", "01 PM"},
      {"ddd, d mmm", "Sat, 1 Feb"},
      {"mmmm", "February"},
      {"'at' h\"h\"", "at 13h"},
      {"H:N:S Z", "13:5:30 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(rtl::FormatDateTime(c.format, t), c.text) << c.format;
  EXPECT_EQ(rtl::FormatDateTime("hh am/pm", rtl::EncodeTime(0, 30, 0, 0)), "12 AM");
  // A moment before 1 January 0001 has no month: its parts are 0 and its
  // month names empty.
  EXPECT_EQ(rtl::FormatDateTime("d.m.yyyy mmm|mmmm", rtl::EncodeDate(1, 1, 1) - 10), "0.0.0000 |");
}

TEST(RtlDateTime, LongDayNamesAreOneProcessWideTable) {
  const rtl::TDayNames saved = rtl::LongDayNames();
  rtl::TDayNames names = saved;
  // The table starts with Sunday at index 0, so Saturday, DayOfWeek 7, is index 6.
  names[6] = "Samstag";
  rtl::SetLongDayNames(names);
  EXPECT_EQ(rtl::FormatDateTime("dddd", rtl::EncodeDate(2000, 1, 1)), "Samstag");
  // EXPECT lets the test run on after a mismatch, so the saved names are restored even then.
  rtl::SetLongDayNames(saved);
  EXPECT_EQ(rtl::FormatDateTime("dddd", rtl::EncodeDate(2000, 1, 1)), saved[6]);
}

// The high word holds year - 1980, month and day, the low word hour, minute and seconds halved: 31
// s is stored as 15. Seven bits of year reach from 1980 to 2107; anything outside, NaN included,
// gives 0, which no real date packs to because month and day start at 1.
TEST(RtlDateTime, FileDatesPackDateAndTimeInTwoWords) {
  struct Case {
    rtl::TDateTime value;
    uint32_t packed;
  } cases[] = {
      {rtl::EncodeDate(1980, 1, 1), 0x00210000},
      {rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 31, 999), (44u << 25) | (2u << 21) | (29u << 16) |
                                                                            (13u << 11) | (45u << 5) | 15u},
      {rtl::EncodeDate(2107, 12, 31) + rtl::EncodeTime(23, 59, 59, 0), 0xFF9FBF7D},
      {rtl::EncodeDate(1979, 12, 31) + rtl::EncodeTime(23, 59, 59, 0), 0},
      {rtl::EncodeDate(2108, 1, 1), 0},
      {0.0, 0},  // 30 December 1899
      {std::nan(""), 0},
      {1e300, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rtl::DateTimeToFileDate(c.value), c.packed) << c.value;
}

TEST(RtlDateTime, NowIsTodayPlusTheTimeOfDay) {
  const TDateTime before = rtl::Now();
  const TDateTime date = rtl::Date();
  const TDateTime time = rtl::Time();
  const TDateTime after = rtl::Now();
  EXPECT_LE(before, after);
  EXPECT_EQ(date, std::floor(date));
  EXPECT_GE(time, 0.0);
  EXPECT_LT(time, 1.0);
  // Unless midnight passed during the test, date + time lies between the
  // two readings.
  if (std::floor(before) == std::floor(after)) {
    // The slack of 1e-9 day, about 86 microseconds, absorbs floating-point rounding in the sum.
    EXPECT_GE(date + time, before - 1e-9);
    EXPECT_LE(date + time, after + 1e-9);
  }
}

}  // namespace
