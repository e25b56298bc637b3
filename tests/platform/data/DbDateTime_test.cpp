// Dates, times and floats read and written by explicit format settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/RtlDateTime.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"

namespace {

using rtl::TFormatSettings;

// Month-first dates go with a decimal comma here. The comma matters to the time cases:
// "12:30:15,25" reads under these settings and "12:30:15.25" does not. The time separator keeps
// its default.
TFormatSettings UsSettings() {
  TFormatSettings s;
  s.DateSeparator = '/';
  s.ShortDateFormat = "mm/dd/yyyy";
  s.DecimalSeparator = ',';
  return s;
}

// Puts the year first, so in "24-5-1" the two-digit part is the year and expands to 2024.
TFormatSettings IsoSettings() {
  TFormatSettings s;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  return s;
}

// Year 0 can stand for failure because no row expects that year from a successful read.
struct DateCase {
  const char* text;
  int settings;  // 0 default, 1 US, 2 ISO
  int year, month, day;  // year 0: does not read
};

// Any number other than 1 or 2 falls through to the default settings.
TFormatSettings SettingsOf(int which) {
  return which == 1 ? UsSettings() : which == 2 ? IsoSettings() : TFormatSettings();
}

// The rows pin the year rules. One or two digits are expanded, with the turn between 49 (2049) and
// 50 (1950). Three or four digits are taken as written, so "0024" is the year 24 and "123" the
// year 123, and a fifth digit is refused. Blanks around the date are accepted, but a sign, a
// trailing separator or further text is not.
TEST(DateParsing, ByTheSettingsOrderAndSeparator) {
  const DateCase cases[] = {
      {"01.05.2024", 0, 2024, 5, 1},  {"1.5.2024", 0, 2024, 5, 1},     {" 1.5.2024 ", 0, 2024, 5, 1},
      {"1.5.24", 0, 2024, 5, 1},      {"1.5.49", 0, 2049, 5, 1},       {"1.5.50", 0, 1950, 5, 1},
      {"1.5.0024", 0, 24, 5, 1},      {"1.5.123", 0, 123, 5, 1},       {"29.2.2024", 0, 2024, 2, 29},
      {"31.12.9999", 0, 9999, 12, 31}, {"29.2.2023", 0, 0, 0, 0},      {"31.4.2024", 0, 0, 0, 0},
      {"0.1.2024", 0, 0, 0, 0},       {"1/5/2024", 0, 0, 0, 0},        {"1..2024", 0, 0, 0, 0},
      {"1.5.2024.", 0, 0, 0, 0},      {"1.5.10000", 0, 0, 0, 0},       {"12345.1.1", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},               {"1", 0, 0, 0, 0},               {"1.5.2024 x", 0, 0, 0, 0},
      {"+1.5.2024", 0, 0, 0, 0},      {"05/01/2024", 1, 2024, 5, 1},   {"13/01/2024", 1, 0, 0, 0},
      {"01.05.2024", 1, 0, 0, 0},     {"2024-05-01", 2, 2024, 5, 1},   {"24-5-1", 2, 2024, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // -1 is a value that no row expects, so the check after a failed read can tell whether the
    // output was touched.
    rtl::TDateTime value = -1;
    const bool read = rtl::TryStrToDate(c.text, value, SettingsOf(c.settings));
    EXPECT_EQ(read, c.year != 0);
    // EXPECT_EQ does not stop the loop, so both conditions are needed: a row that reads against
    // expectation would otherwise pass year 0 to EncodeDate.
    if (read && c.year != 0) {
      EXPECT_EQ(value, rtl::EncodeDate(c.year, c.month, c.day));
    }
    // A failed read must leave the caller's variable as it was.
    if (!read) {
      EXPECT_EQ(value, -1);
    }
  }
}

TEST(DateParsing, DayAndMonthAloneTakeTheCurrentYear) {
  uint16_t year, month, day;
  // The current year is taken before the parse, so the parsed year can be equal or one later, but
  // not earlier.
  rtl::DecodeDate(rtl::Date(), year, month, day);
  rtl::TDateTime value = 0;
  ASSERT_TRUE(rtl::TryStrToDate("3.7", value, TFormatSettings()));
  uint16_t y, m, d;
  rtl::DecodeDate(value, y, m, d);
  EXPECT_TRUE(y == year || y == year + 1);  // the year may turn between the two readings
  EXPECT_EQ(m, 7);
  EXPECT_EQ(d, 3);
  // With the month first, "7/3" must give the same 3 July as "3.7" gave by the defaults.
  ASSERT_TRUE(rtl::TryStrToDate("7/3", value, UsSettings()));
  rtl::DecodeDate(value, y, m, d);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(d, 3);
}

// An hour of -1 marks failure, since 0 is a real hour (midnight).
struct TimeCase {
  const char* text;
  bool comma;  // UsSettings (decimal ",")
  int hour, min, sec, msec;  // hour -1: does not read
};

// The fraction is a decimal part of a second with up to three digits, so ".5" is 500 ms and ".05"
// is 50 ms, and it needs the seconds before it: "12:30.5" fails. A half-day mark needs a blank
// before it and an hour from 1 to 12, where "12 am" is hour 0 and "12:00 PM" stays 12.
TEST(TimeParsing, HoursMinutesSecondsFractionAndHalfDays) {
  const TimeCase cases[] = {
      {"12:30", false, 12, 30, 0, 0},       {"12:30:15", false, 12, 30, 15, 0},
      {"12:30:15.5", false, 12, 30, 15, 500}, {"12:30:15.05", false, 12, 30, 15, 50},
      {"12:30:15.123", false, 12, 30, 15, 123}, {"12:30:15,25", true, 12, 30, 15, 250},
      {"7", false, 7, 0, 0, 0},             {"7 pm", false, 19, 0, 0, 0},
      {"12 am", false, 0, 0, 0, 0},         {"12:00 PM", false, 12, 0, 0, 0},
      {"11:59:59 Pm", false, 23, 59, 59, 0}, {"0:0:0", false, 0, 0, 0, 0},
      {"12:30:15.1234", false, -1, 0, 0, 0}, {"12:30:15.25", true, -1, 0, 0, 0},
      {"24:00", false, -1, 0, 0, 0},        {"12:60", false, -1, 0, 0, 0},
      {"12:30.", false, -1, 0, 0, 0},       {"12.30", false, -1, 0, 0, 0},
      {"12:30.5", false, -1, 0, 0, 0},      {"13 pm", false, -1, 0, 0, 0},
      {"0 am", false, -1, 0, 0, 0},         {"7pm", false, -1, 0, 0, 0},
      {"pm", false, -1, 0, 0, 0},           {"", false, -1, 0, 0, 0},
      {"123", false, -1, 0, 0, 0},          {"1:2:3:4", false, -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at 0 would hide a read that reports success without storing anything, because
    // "0:0:0" and "12 am" expect exactly 0.
    rtl::TDateTime value = -1;
    const bool read = rtl::TryStrToTime(c.text, value, c.comma ? UsSettings() : TFormatSettings());
    EXPECT_EQ(read, c.hour >= 0);
    if (read && c.hour >= 0) {
      // The comparison is exact, so the parser and EncodeTime have to arrive at the same double.
      EXPECT_EQ(value, rtl::EncodeTime(c.hour, c.min, c.sec, c.msec));
    }
  }
}

// A lone date, a lone time, or a date followed by blanks and a time is accepted, in that order. A
// time is a fraction of a day, so "18:00" is 18/24 = 0.75. Dates before day 0 are negative and
// their time is subtracted, which is why 06:00 in 1800 expects the day's value minus 0.25.
TEST(DateTimeParsing, DateTimeOrBoth) {
  const TFormatSettings settings;
  const rtl::TDateTime may1 = rtl::EncodeDate(2024, 5, 1);
  struct Case {
    const char* text;
    bool read;
    rtl::TDateTime value;
  };
  const Case cases[] = {
      {"1.5.2024 12:30:15.000", true, may1 + rtl::EncodeTime(12, 30, 15, 0)},
      {"1.5.2024   12:30", true, may1 + rtl::EncodeTime(12, 30, 0, 0)},
      {"1.5.2024", true, may1},
      {"18:00", true, 0.75},
      {"1.1.1800 06:00", true, rtl::EncodeDate(1800, 1, 1) - 0.25},
      {"1.5.2024 x", false, 0},
      {"1.5.2024_12:30", false, 0},
      {"12:30 1.5.2024", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rtl::TDateTime value = 0;
    EXPECT_EQ(rtl::TryStrToDateTime(c.text, value, settings), c.read);
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// In a pattern, "/" and ":" stand for the separators of the settings, while "." and "_" are copied
// as they are. Text in single or double quotes is also copied, so its letters are not taken as
// pattern letters.
TEST(DateTimeFormatting, PatternLettersAndTheSettingsSeparators) {
  // The 7 ms show that "zzz" pads with zeros to "007".
  const rtl::TDateTime moment = rtl::EncodeDate(2024, 5, 1) + rtl::EncodeTime(12, 30, 15, 7);
  TFormatSettings dots;
  dots.TimeSeparator = '.';
  dots.DateSeparator = '-';
  struct Case {
    const char* format;
    rtl::TDateTime value;
    const TFormatSettings* settings;
    const char* text;
  };
  const TFormatSettings defaults;
  const Case cases[] = {
      {"dd.mm.yyyy", rtl::EncodeDate(2024, 5, 1), &defaults, "01.05.2024"},
      {"d.m.yyyy_hh:nn:ss.zzz", moment, &defaults, "1.5.2024_12:30:15.007"},
      {"hh:nn", 0.75, &defaults, "18:00"},
      {"hh:nn", moment, &dots, "12.30"},
      {"dd/mm/yyyy", moment, &dots, "01-05-2024"},
      {"dd/mm/yyyy", moment, &defaults, "01.05.2024"},
      {"dddd d mmmm yy", moment, &defaults, "Wednesday 1 May 24"},
      {"h:n:s am/pm", moment, &defaults, "12:30:15 PM"},
      {"'at' hh\"h\"", moment, &defaults, "at 12h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(rtl::FormatDateTime(c.format, c.value, *c.settings), c.text);
  }
  // Without settings the separators stay "/" and ":".
  EXPECT_EQ(rtl::FormatDateTime("dd/mm/yyyy hh:nn", moment), "01/05/2024 12:30");
  // DateTimeToStr drops the 7 ms of the moment, and drops the time altogether when the value falls
  // on midnight, as the next line shows.
  EXPECT_EQ(rtl::DateTimeToStr(moment, defaults), "01.05.2024 12:30:15");
  EXPECT_EQ(rtl::DateTimeToStr(rtl::EncodeDate(2024, 5, 1), defaults), "01.05.2024");
  EXPECT_EQ(rtl::TimeToStr(0.75, UsSettings()), "18:00:00");
}

// A stamp holds a day number, with 1 January of year 1 as day 1, and the milliseconds since
// midnight. Its total is Date * 86400000 + Time, so the start of day 1 is already 86400000 and not
// 0.
TEST(TimeStamps, DayOneIsTheFirstOfJanuaryOfYearOne) {
  const rtl::TDateTime first = rtl::EncodeDate(1, 1, 1);
  const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(first);
  EXPECT_EQ(stamp.Date, 1);
  EXPECT_EQ(stamp.Time, 0);
  EXPECT_EQ(rtl::TimeStampToMSecs(stamp), 86400000.0);
  EXPECT_EQ(rtl::DateTimeToTimeStamp(0).Date, rtl::DateDelta);

  struct Case {
    rtl::TDateTime value;
    double msecs;
  };
  const Case cases[] = {
      {first, 86400000.0},
      {first - 0.5, 86400000.0 + 43200000.0},  // before 1899 the fraction counts forward
      {rtl::EncodeDate(2024, 5, 1) + 0.75, (739007.0 + 0.75) * 86400000.0},
      {first - 1, 0.0},                        // day 0: not yet negative
      {first - 2, -86400000.0},                // before the epoch: negative
  };
  for (const auto& c : cases) {
    const double msecs = rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(c.value));
    EXPECT_EQ(msecs, c.msecs) << c.value;
    // Stamps before day 1 have no date to go back to; converting one raises EConvertError, as
    // checked below for 0 ms. The round trip therefore starts at day 1.
    if (msecs >= 86400000.0) {
      EXPECT_EQ(rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(msecs)), c.value);
    }
  }
  // The split rounds the day down so that Time stays non-negative: -1 * 86400000 + 86399999 = -1.
  const rtl::TTimeStamp early = rtl::MSecsToTimeStamp(-1);
  EXPECT_EQ(early.Date, -1);
  EXPECT_EQ(early.Time, 86399999);
  EXPECT_THROW(rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(0)), rtl::EConvertError);
  EXPECT_THROW(rtl::MSecsToTimeStamp(std::nan("")), rtl::EConvertError);
  EXPECT_THROW(rtl::MSecsToTimeStamp(1e300), rtl::EConvertError);
}

// The decimal separator of the settings is the one mark accepted, and a thousands point as in
// "1.000,5" is refused. A digit may be missing before the separator, but a separator alone is no
// number.
TEST(FloatParsing, ByTheSettingsDecimalSeparator) {
  struct Case {
    const char* text;
    char separator;
    bool read;
    double value;
  };
  const Case cases[] = {
      {"2.5", '.', true, 2.5},   {"2,5", ',', true, 2.5},    {"2.5", ',', false, 0},
      {"2,5", '.', false, 0},    {"-1,5E3", ',', true, -1500}, {" 7 ", ',', true, 7},
      {"1.000,5", ',', false, 0}, {",5", ',', true, 0.5},     {"", ',', false, 0},
      {",", ',', false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TFormatSettings s;
    s.DecimalSeparator = c.separator;
    double value = 0;
    EXPECT_EQ(rtl::TryStrToFloat(c.text, value, s), c.read);
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // Writing follows the same separator, in the exponent form too, and a whole number gets none.
  EXPECT_EQ(rtl::FloatToStr(1234.5, comma), "1234,5");
  EXPECT_EQ(rtl::FloatToStr(1.5e-7, comma), "1,5E-7");
  EXPECT_EQ(rtl::FloatToStr(-2, comma), "-2");
}

}  // namespace
