/*
 * Checks how variants turn into text, numbers, dates and booleans, how two of them compare, and
 * how mixed argument lists are formatted. Most tests are tables run by one loop, where a row holds
 * either the expected value or the message of the expected exception. Conversions that read or
 * write text depend on format settings, so many rows run with the defaults and with CommaSettings.
 * Narrow strings are Windows-1252 bytes and wide ones are UTF-16, so some rows also cross between
 * the two.
 */
#include "platform/data/DbValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/data/DbErrors.h"

namespace {

using data::Variant;

// Differs from the defaults in decimal separator, date separator and date order, so a conversion
// that ignores the settings passed to it gives a visibly different result. The time separator
// stays the same.
rtl::TFormatSettings CommaSettings() {
  rtl::TFormatSettings s;
  s.DecimalSeparator = ',';
  s.DateSeparator = '/';
  s.ShortDateFormat = "mm/dd/yyyy";
  return s;
}

// The codes are fixed numbers of the platform, so a renumbering in the header has to fail here.
TEST(VariantCodes, AreThePlatformsTypeCodes) {
  const std::pair<uint16_t, uint16_t> codes[] = {
      {rtl::varEmpty, 0},     {rtl::varNull, 1},      {rtl::varSmallint, 2}, {rtl::varInteger, 3},
      {rtl::varSingle, 4},    {rtl::varDouble, 5},    {rtl::varCurrency, 6}, {rtl::varDate, 7},
      {rtl::varOleStr, 8},    {rtl::varBoolean, 11},  {rtl::varShortInt, 16}, {rtl::varByte, 17},
      {rtl::varWord, 18},     {rtl::varLongWord, 19}, {rtl::varInt64, 20},   {rtl::varString, 256},
  };
  for (const auto& [code, expected] : codes) EXPECT_EQ(code, expected);
  // An array made this way has the array bit 0x2000 joined with 0x0C, the code for elements that
  // are variants themselves.
  EXPECT_EQ(data::VarArrayOf({}).VType, 0x200C);
}

struct StrCase {
  const char* what;
  Variant value;
  std::string text;       // default settings
  std::string commaText;  // CommaSettings()
};

// Empty and null both give an empty text without an error, whereas null raises one in the numeric
// conversions. Currency drops trailing zeros, and a date at midnight is written without its time.
// Characters that Windows-1252 lacks become "?", as U+4E2D does, while the euro sign maps to 0x80.
TEST(VariantToStr, EachKind) {
  // The literals are split before "e" because a hex escape takes in as many hex digits as follow;
  // unsplit, the "e" would become part of the escape.
  const StrCase cases[] = {
      {"empty", data::VarEmpty(), "", ""},
      {"null", data::VarNull(), "", ""},
      {"smallint", data::VarFromSmallint(-5), "-5", "-5"},
      {"integer", data::VarFromInteger(42), "42", "42"},
      {"shortint", data::VarFromShortInt(-8), "-8", "-8"},
      {"byte", data::VarFromByte(255), "255", "255"},
      {"word", data::VarFromWord(65535), "65535", "65535"},
      {"longword", data::VarFromLongWord(4294967295u), "4294967295", "4294967295"},
      {"int64", data::VarFromInt64(std::numeric_limits<int64_t>::min()), "-9223372036854775808",
       "-9223372036854775808"},
      {"single", data::VarFromSingle(0.5f), "0.5", "0,5"},
      {"double", data::VarFromDouble(2.5), "2.5", "2,5"},
      {"large double", data::VarFromDouble(1e20), "1E20", "1E20"},
      {"currency", data::VarFromCurrency(12.345), "12.345", "12,345"},
      {"small currency", data::VarFromCurrency(-0.0001), "-0.0001", "-0,0001"},
      {"whole currency", data::VarFromCurrency(3), "3", "3"},
      {"date", data::VarFromDate(rtl::EncodeDate(2024, 5, 1)), "01.05.2024", "05/01/2024"},
      {"date-time", data::VarFromDate(rtl::EncodeDate(2024, 5, 1) + rtl::EncodeTime(12, 30, 15, 0)),
       "01.05.2024 12:30:15", "05/01/2024 12:30:15"},
      {"true", data::VarFromBoolean(true), "True", "True"},
      {"false", data::VarFromBoolean(false), "False", "False"},
      {"string", data::VarFromString("Gr\xFC\xDF" "e"), "Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},
      {"wide string", data::VarFromOleStr(u"Gr\u00FC\u00DFe \u20AC \u4E2D"), "Gr\xFC\xDF" "e \x80 ?",
       "Gr\xFC\xDF" "e \x80 ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data::VarToStr(c.value), c.text);
    EXPECT_EQ(data::VarToStr(c.value, CommaSettings()), c.commaText);
  }
  // The wide conversion keeps the character that the narrow one above replaces with "?", and it
  // widens 0x80 to the euro sign instead of U+0080.
  EXPECT_EQ(data::VarToWideStr(data::VarFromOleStr(u"\u4E2D")), u"\u4E2D");
  EXPECT_EQ(data::VarToWideStr(data::VarFromString("\x80")), u"\u20AC");
}

// A conversion's expected outcome: the value, or the exception's message.
struct NumberCase {
  const char* what;
  Variant value;
  bool comma;  // convert with CommaSettings()
  // Not looked at when the row expects an error; such rows just carry 0.
  int64_t integer;
  const char* error;  // nullptr: converts
};

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 2.51 is past the half and
// gives 3. A text may hold a decimal number in the form of the settings, which is then rounded
// likewise: "3,5" gives 4 with the comma. True is -1, and empty counts as 0 where null is an
// error.
TEST(VariantToInt64, RoundsHalfToEvenAndReadsTexts) {
  const NumberCase cases[] = {
      {"empty", data::VarEmpty(), false, 0, nullptr},
      {"null", data::VarNull(), false, 0, "Could not convert variant of type (Null) into type (Int64)"},
      {"2.5", data::VarFromDouble(2.5), false, 2, nullptr},
      {"3.5", data::VarFromDouble(3.5), false, 4, nullptr},
      {"-2.5", data::VarFromDouble(-2.5), false, -2, nullptr},
      {"2.51", data::VarFromDouble(2.51), false, 3, nullptr},
      {"currency 2.5", data::VarFromCurrency(2.5), false, 2, nullptr},
      {"currency -3.5", data::VarFromCurrency(-3.5), false, -4, nullptr},
      {"date", data::VarFromDate(1.75), false, 2, nullptr},
      {"true", data::VarFromBoolean(true), false, -1, nullptr},
      {"longword", data::VarFromLongWord(4000000000u), false, 4000000000, nullptr},
      {"text", data::VarFromString(" 12 "), false, 12, nullptr},
      {"float text", data::VarFromString("2.5"), false, 2, nullptr},
      {"comma float text", data::VarFromString("3,5"), true, 4, nullptr},
      {"point under comma", data::VarFromString("3.5"), true, 0, "'3.5' is not a valid integer value"},
      {"wide text", data::VarFromOleStr(u"-7"), false, -7, nullptr},
      {"bad text", data::VarFromString("abc"), false, 0, "'abc' is not a valid integer value"},
      {"empty text", data::VarFromString(""), false, 0, "'' is not a valid integer value"},
      {"huge double", data::VarFromDouble(1e19), false, 0, "Variant value out of range for type (Int64)"},
      {"array", data::VarArrayOf({data::VarFromInteger(1)}), false, 0,
       "Could not convert variant of type (Array) into type (Int64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const rtl::TFormatSettings settings = c.comma ? CommaSettings() : rtl::TFormatSettings();
    try {
      EXPECT_EQ(data::VarToInt64(c.value, settings), c.integer);
      // Reports a row that should have failed but converted.
      EXPECT_EQ(c.error, nullptr);
    } catch (const rtl::EConvertError& e) {
      // This has to be an ASSERT: going on with a null pointer would compare the message with no
      // string at all. The handler takes bad texts and bad variant kinds alike, so both must
      // arrive as EConvertError or a class derived from it.
      ASSERT_NE(c.error, nullptr) << e.Message();
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

// The lowest 32-bit value still converts, while 2147483648 is one above the highest. The message
// names the type asked for, so 1e30 reports Integer although it would not fit 64 bits either.
TEST(VariantToInteger, ChecksTheRange) {
  EXPECT_EQ(data::VarToInteger(data::VarFromInt64(-2147483648LL)), std::numeric_limits<int32_t>::min());
  const std::pair<Variant, const char*> failures[] = {
      {data::VarFromInt64(2147483648LL), "Variant value out of range for type (Integer)"},
      {data::VarFromDouble(1e30), "Variant value out of range for type (Integer)"},
      {data::VarNull(), "Could not convert variant of type (Null) into type (Integer)"},
  };
  for (const auto& [value, message] : failures) {
    try {
      (void)data::VarToInteger(value);
      ADD_FAILURE() << message;
    } catch (const data::EVariantError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

struct FloatCase {
  const char* what;
  Variant value;
  bool comma;
  double number;
  const char* error;
};

// Text has to use the decimal separator of the settings, and a blank text is an error and not 0.
// The message quotes the text as given, blanks included.
TEST(VariantToFloat, ReadsTextsByTheSettings) {
  const FloatCase cases[] = {
      {"point", data::VarFromString("1.5"), false, 1.5, nullptr},
      {"comma", data::VarFromString("1,5"), true, 1.5, nullptr},
      {"comma under point", data::VarFromString("1,5"), false, 0, "'1,5' is not a valid floating point value"},
      {"point under comma", data::VarFromString("1.5"), true, 0, "'1.5' is not a valid floating point value"},
      {"exponent", data::VarFromString("1E3"), false, 1000, nullptr},
      {"blank", data::VarFromString(" "), false, 0, "' ' is not a valid floating point value"},
      {"currency", data::VarFromCurrency(12.3456), false, 12.3456, nullptr},
      {"false", data::VarFromBoolean(false), false, 0, nullptr},
      {"int64", data::VarFromInt64(1LL << 53), false, 9007199254740992.0, nullptr},
      {"null", data::VarNull(), false, 0, "Could not convert variant of type (Null) into type (Double)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const rtl::TFormatSettings settings = c.comma ? CommaSettings() : rtl::TFormatSettings();
    try {
      // An exact comparison, which 2 to the power 53 passes because a double still holds that
      // integer without loss.
      EXPECT_EQ(data::VarToFloat(c.value, settings), c.number);
      EXPECT_EQ(c.error, nullptr);
    } catch (const rtl::EConvertError& e) {
      ASSERT_NE(c.error, nullptr) << e.Message();
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

TEST(VariantToDateTime, ReadsTextsByTheSettings) {
  const double may1 = rtl::EncodeDate(2024, 5, 1);
  EXPECT_EQ(data::VarToDateTime(data::VarFromString("01.05.2024")), may1);
  // The settings decide that 05/01 is 1 May, and 18:00 adds three quarters of a day.
  EXPECT_EQ(data::VarToDateTime(data::VarFromString("05/01/2024 18:00"), CommaSettings()), may1 + 0.75);
  // A number is taken as the day value itself, and an empty variant as day 0.
  EXPECT_EQ(data::VarToDateTime(data::VarFromDouble(may1)), may1);
  EXPECT_EQ(data::VarToDateTime(data::VarEmpty()), 0);
  try {
    (void)data::VarToDateTime(data::VarFromString("05/01/2024"));
    ADD_FAILURE();
  } catch (const rtl::EConvertError& e) {
    // The default settings expect dots, so the text that was read above with CommaSettings fails
    // here.
    EXPECT_EQ(e.Message(), "'05/01/2024' is not a valid date and time");
  }
  // A boolean is refused as a date, although the numeric conversions accept it.
  EXPECT_THROW((void)data::VarToDateTime(data::VarFromBoolean(true)), data::EVariantError);
}

// The words true and false are read in any case, and a numeric text counts as true unless it is 0.
// The double -0.5 must be true, so the value is compared with 0 before any rounding, which would
// turn it into 0.
TEST(VariantToBoolean, TextsAndNumbers) {
  const std::pair<Variant, bool> cases[] = {
      {data::VarFromString("TRUE"), true}, {data::VarFromString("false"), false},
      {data::VarFromString("0"), false},   {data::VarFromString("2"), true},
      {data::VarFromInteger(0), false},    {data::VarFromDouble(-0.5), true},
      {data::VarEmpty(), false},           {data::VarFromBoolean(true), true},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(data::VarToBoolean(value), expected) << data::VarToStr(value);
  try {
    (void)data::VarToBoolean(data::VarFromString("yes"));
    ADD_FAILURE();
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'yes' is not a valid boolean value");
  }
}

// Currency is stored as an integer of ten-thousandths. So 1.23456 becomes 12345.6 and is rounded
// to 12346, while 0.00015 and 0.00025 lie on halves, 1.5 and 2.5, and both give 2.
TEST(VariantCurrency, RoundsHalfToEvenAtTheFourthDecimal) {
  const std::pair<double, int64_t> cases[] = {
      {0.00005, 0}, {0.00015, 2}, {0.00025, 2}, {-0.00015, -2}, {1.23456, 12346}, {123456789.12345, 1234567891234}, {123456789.12355, 1234567891236},
  };
  for (const auto& [amount, scaled] : cases) EXPECT_EQ(data::VarFromCurrency(amount).VInt64, scaled) << amount;
  // Scaled by 10000 this is 1e19, beyond the largest 64-bit integer of about 9.22e18.
  EXPECT_THROW(data::VarFromCurrency(1e15), data::EVariantError);
  EXPECT_THROW(data::VarFromCurrency(std::numeric_limits<double>::quiet_NaN()), data::EVariantError);
}

TEST(VariantArrays, HoldKeyValues) {
  const Variant key = data::VarArrayOf({data::VarFromString("Smith"), data::VarFromInteger(7), data::VarNull()});
  EXPECT_TRUE(data::VarIsArray(key));
  // The bound is the last index and not the count: three elements run from 0 to 2. The loop below
  // tries the nearest index outside at either end.
  EXPECT_EQ(data::VarArrayHighBound(key), 2);
  EXPECT_EQ(data::VarToStr(data::VarArrayGet(key, 0)), "Smith");
  EXPECT_TRUE(data::VarIsNull(data::VarArrayGet(key, 2)));
  for (int bad : {-1, 3}) {
    try {
      (void)data::VarArrayGet(key, bad);
      ADD_FAILURE();
    } catch (const data::EVariantError& e) {
      EXPECT_EQ(e.Message(), "Variant array index out of bounds");
    }
  }
  // Asking a plain value for its bound and asking an array for its text are both errors of kind.
  EXPECT_THROW((void)data::VarArrayHighBound(data::VarFromInteger(1)), data::EVariantError);
  EXPECT_THROW((void)data::VarToStr(key), data::EVariantError);
}

// Numbers compare by value across integer, float and currency, and strings across narrow and wide,
// with case respected. Text never equals a number, and null equals null but not empty. True
// differs from -1 even though it converts to it. Arrays must agree in length and element by
// element, where the same rules apply.
TEST(VariantSameValue, ComparesWithinKindFamilies) {
  struct Case {
    Variant a, b;
    bool same;
  };
  const Case cases[] = {
      {data::VarFromInteger(5), data::VarFromInt64(5), true},
      {data::VarFromInteger(5), data::VarFromDouble(5.0), true},
      {data::VarFromCurrency(2.5), data::VarFromDouble(2.5), true},
      {data::VarFromString("\xE4"), data::VarFromOleStr(u"\u00E4"), true},
      {data::VarFromString("a"), data::VarFromString("A"), false},
      {data::VarFromString("5"), data::VarFromInteger(5), false},
      {data::VarNull(), data::VarNull(), true},
      {data::VarNull(), data::VarEmpty(), false},
      {data::VarFromBoolean(true), data::VarFromInteger(-1), false},
      {data::VarArrayOf({data::VarFromInteger(1), data::VarNull()}),
       data::VarArrayOf({data::VarFromDouble(1), data::VarNull()}), true},
      {data::VarArrayOf({data::VarFromInteger(1)}), data::VarArrayOf({}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data::VarSameValue(c.a, c.b), c.same) << data::VarTypeName(c.a.VType) << " " << data::VarTypeName(c.b.VType);
    // Swapping the operands must not change the answer.
    EXPECT_EQ(data::VarSameValue(c.b, c.a), c.same);
  }
}

// Argument types are reduced to a few variant kinds: 16-bit integers widen to Integer, float
// widens to double, and an unsigned 64-bit value is stored as Int64.
TEST(VarRec, TagsTheLanguagesValues) {
  const std::pair<data::TVarRec, uint16_t> cases[] = {
      {data::TVarRec(true), rtl::varBoolean},
      {data::TVarRec(5), rtl::varInteger},
      {data::TVarRec(int16_t{5}), rtl::varInteger},
      {data::TVarRec(uint16_t{5}), rtl::varInteger},
      {data::TVarRec(uint32_t{5}), rtl::varLongWord},
      {data::TVarRec(int64_t{5}), rtl::varInt64},
      {data::TVarRec(uint64_t{5}), rtl::varInt64},
      {data::TVarRec(2.5), rtl::varDouble},
      {data::TVarRec(2.5f), rtl::varDouble},
      {data::TVarRec("x"), rtl::varString},
      {data::TVarRec(std::string("x")), rtl::varString},
      {data::TVarRec(u"x"), rtl::varOleStr},
      {data::TVarRec(data::VarNull()), rtl::varNull},
  };
  for (const auto& [arg, type] : cases) EXPECT_EQ(arg.Value().VType, type);
  // This is the first unsigned value that no longer fits a signed 64-bit integer, so it raises
  // instead of turning negative.
  EXPECT_THROW(data::TVarRec(uint64_t{1} << 63), data::EVariantError);
  // Text and number can share one braced list because each element is converted to TVarRec by
  // itself.
  const auto values = data::ArgsToVariants({"Smith", 7});
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].VInteger, 7);
}

struct FormatCase {
  // Serves as the label of the row in a failure; the format actually used stands in the lambda,
  // and for some rows the two differ.
  const char* format;
  // The call is stored and run later, so that an exception is raised inside the loop's try block
  // and not while the table is being built.
  std::function<std::string()> run;
  const char* expected;  // nullptr: raises EConvertError
};

// A width pads on the left, or on the right with "-", and a precision on "%d" sets the least
// number of digits, so 7 becomes "007". "%s" takes scalar kinds through their text, with null as
// nothing. "%d" is strict: 2.5 is an error here, although VarToInt64 would round it.
TEST(FormatWithArgs, FillsDirectivesByKind) {
  const FormatCase cases[] = {
      {"%s has %d rows", [] { return data::Format("%s has %d rows", {"T", 5}); }, "T has 5 rows"},
      {"%5d|%-4s|", [] { return data::Format("%5d|%-4s|", {42, "ab"}); }, "   42|ab  |"},
      {"%.3d", [] { return data::Format("%.3d", {int64_t{7}}); }, "007"},
      {"%x", [] { return data::Format("%x", {uint32_t{255}}); }, "FF"},
      {"%s float", [] { return data::Format("%s", {2.5}); }, "2.5"},
      {"%s wide", [] { return data::Format("%s", {u"Gr\u00FC\u00DFe"}); }, "Gr\xFC\xDF" "e"},
      {"%s bool", [] { return data::Format("%s", {true}); }, "True"},
      {"%s null", [] { return data::Format("[%s]", {data::VarNull()}); }, "[]"},
      {"%%", [] { return data::Format("100%%", {}); }, "100%"},
      {"%d text", [] { return data::Format("%d", {"x"}); }, nullptr},
      {"%d float", [] { return data::Format("%d", {2.5}); }, nullptr},
      {"%s missing", [] { return data::Format("%s %s", {"a"}); }, nullptr},
      {"%s array", [] { return data::Format("%s", {data::VarArrayOf({})}); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    try {
      const std::string text = c.run();
      // Stops the row if a text came back where an error was expected; comparing it with a null
      // pointer next would not be valid.
      ASSERT_NE(c.expected, nullptr) << text;
      EXPECT_EQ(text, c.expected);
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(c.expected, nullptr) << e.Message();
    }
  }
}

// The arguments are filled in first, and the component name then goes in front in the form
// "Table1: ". Without a component there is no prefix.
TEST(FormatWithArgs, DatabaseErrorFmtFormatsAndPrefixes) {
  try {
    data::DatabaseErrorFmt("Invalid value for parameter \"%s\": %s", {"Id", "x"});
    FAIL();
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Invalid value for parameter \"Id\": x");
  }
  try {
    data::DatabaseErrorFmt("Record %d not found", {12}, "Table1");
    FAIL();
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Table1: Record 12 not found");
  }
}

// Texts expected elsewhere with default settings, such as "01.05.2024" and "2.5", follow from
// these values, so a change here affects those tables too.
TEST(FormatSettingsDefaults, AreTheDocumentedOnes) {
  const rtl::TFormatSettings& s = data::FormatSettings();
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  // The fixed 15-decimal text the query component sends for floats.
  EXPECT_EQ(rtl::FloatToStrFixed(2.5, 15), "2.500000000000000");
  // Round also sends halves to the even neighbour, on the negative side as well.
  EXPECT_EQ(rtl::Round(2.5), 2);
  EXPECT_EQ(rtl::Round(-3.5), -4);
}

}  // namespace
