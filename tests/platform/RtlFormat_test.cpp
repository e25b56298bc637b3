/*
 * Pins the exact text and the failure behaviour of the conversions between numbers and strings,
 * and of rounding to whole numbers. Most tests walk a table of literal inputs and expected
 * results. Two others draw many values from generators with fixed seeds and build the expected
 * text from the C library's snprintf, so a failure repeats on the next run. Digits15 supplies the
 * reference digits for the second of these. The parsing tests preload the output variable with a
 * marker, to show whether a failed call wrote to it.
 */
#include "platform/RtlFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/RtlExceptions.h"

namespace {

using rtl::Format;

TEST(RtlFormat, FormatDirectives) {
  EXPECT_EQ(Format("Error while reading from file \"%s\"", {"a.dat"}),
            "Error while reading from file \"a.dat\"");
  // Surplus arguments are ignored, whereas a directive without an argument raises, as "%s %s" does
  // in the next test.
  EXPECT_EQ(Format("Record not found", {"ignored"}), "Record not found");
  // For integers the precision is a minimum count of digits that leaves out the sign: -5 under
  // %.3d gives -005, four characters.
  EXPECT_EQ(Format("%d|%5d|%-5d|%.3d|%.3d", {int64_t{-42}, int64_t{7}, int64_t{7}, int64_t{5},
                                             int64_t{-5}}),
            "-42|    7|7    |005|-005");
  // Hex digits come out in upper case for %x as well as %X. A negative value that fits 32 bits
  // shows as 32 bits, so -1 gives eight F's and not sixteen; -4294967296 below does not fit and
  // shows all 64.
  EXPECT_EQ(Format("%u %x %X %x", {int64_t{42}, int64_t{255}, int64_t{48879}, int64_t{-1}}),
            "42 FF BEEF FFFFFFFF");
  EXPECT_EQ(Format("%u", {int64_t{-1}}), "4294967295");
  EXPECT_EQ(Format("%x", {int64_t{-4294967296LL}}), "FFFFFFFF00000000");
  // For strings the precision cuts first and the width pads afterwards: "abc" under %5.1s becomes
  // "a", then four blanks and "a".
  EXPECT_EQ(Format("[%8s][%-8s][%.2s][%5.1s]", {"abc", "abc", "abc", "abc"}),
            "[     abc][abc     ][ab][    a]");
  EXPECT_EQ(Format("100%% %s", {"sure"}), "100% sure");
  EXPECT_EQ(Format("Error %d (GetUserErrMsg callback not available).", {int64_t{-1000}}),
            "Error -1000 (GetUserErrMsg callback not available).");
  // The argument carries its own length, so a zero byte inside it must not end the text.
  EXPECT_EQ(Format("%s", {std::string_view("a\0b", 3)}), std::string("a\0b", 3));
  // The smallest int64_t has no positive counterpart, so producing its digits by negating it as a
  // signed value would overflow.
  EXPECT_EQ(Format("%d", {std::numeric_limits<int64_t>::min()}), "-9223372036854775808");
}

TEST(RtlFormat, FormatRejectsMismatches) {
  // Each format gets one string argument. "%d" wants another type, "%s %s" runs out of arguments,
  // "%q" is no known directive, and "abc %" and "%-" end before their type letter.
  const char* invalid[] = {"%d", "%s %s", "%q", "abc %", "%-", "%1234567d"};
  for (const char* format : invalid)
    EXPECT_THROW(Format(format, {"text"}), rtl::EConvertError) << format;
  EXPECT_THROW(Format("%s", {int64_t{1}}), rtl::EConvertError);
  try {
    Format("%d", {"x"});
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST(RtlFormat, IntToStr) {
  EXPECT_EQ(rtl::IntToStr(0), "0");
  EXPECT_EQ(rtl::IntToStr(-123), "-123");
  EXPECT_EQ(rtl::IntToStr(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(RtlFormat, FloatToStrGeneralFormat) {
  // The value is rounded to 15 significant digits and trailing zeros are dropped, which is why 0.1
  // + 0.2 reads 0.3. Plain notation covers first-digit exponents from -5 to 14: 0.00001 stays
  // plain, while 0.0000099 and 1e15 switch to E notation, written without a plus sign or padding
  // zeros.
  const FloatCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.5e15, "1.5E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.0000099, "9.9E-6"},
      {1.5e-6, "1.5E-6"},
      {-1e-300, "-1E-300"},
      {1e308, "1E308"},
      {0.1 + 0.2, "0.3"},
      {100.0, "100"},
      {12.5e3, "12500"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::nan(""), "NAN"},
      {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::FloatToStr(c.value), c.text) << c.text;
}

struct FixedCase {
  double value;
  int decimals;
  const char* text;
};

TEST(RtlFormat, FloatToStrFixedRoundsHalfAwayAfter15Digits) {
  // Rounding happens twice: first to 15 significant digits, then half away from zero at the
  // requested decimals. Digits past the fifteenth become zeros, so 123456789012345678 ends in 6000
  // and a third with 18 decimals ends in 000. The sign is dropped when only zeros remain: -0.001
  // with 2 decimals gives 0.00, but -0.005 gives -0.01.
  const FixedCase cases[] = {
      {0.125, 2, "0.13"},
      {-0.125, 2, "-0.13"},
      {2.5, 0, "3"},
      {3.5, 0, "4"},
      {-2.5, 0, "-3"},
      {1.005, 2, "1.01"},  // binary 1.00499999999999989..., 15 digits 1.005
      {2.345, 2, "2.35"},
      {0.5, 0, "1"},
      {0.49, 0, "0"},
      {9.995, 2, "10.00"},
      {999.9996, 3, "1000.000"},
      {0.0, 3, "0.000"},
      {-0.001, 2, "0.00"},  // no negative zero
      {-0.005, 2, "-0.01"},
      {0.0004, 3, "0.000"},
      {0.0005, 3, "0.001"},
      {0.00005, 0, "0"},
      {0.6, 0, "1"},
      {1234567.891, 2, "1234567.89"},
      {2.5, 15, "2.500000000000000"},
      {0.1, 18, "0.100000000000000000"},
      {1e20, 2, "100000000000000000000.00"},
      {123456789012345678.0, 0, "123456789012346000"},
      {1.0 / 3.0, 15, "0.333333333333333"},
      {1.0 / 3.0, 18, "0.333333333333333000"},
      {-1234.5, 0, "-1235"},
      {5e-324, 2, "0.00"},
      {std::nan(""), 2, "NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rtl::FloatToStrFixed(c.value, c.decimals), c.text) << c.text;
}

// Against the C library's fixed notation wherever both must agree: values
// whose decimal digits are exact within 15 significant digits (whole
// numbers, and quarters with at least two decimals), of every size up to
// 10^14, either sign, with 0 to 18 decimals.
TEST(RtlFormat, FloatToStrFixedAgreesWithPrintfOnExactValues) {
  std::mt19937_64 random(5);
  for (int n = 0; n < 20000; ++n) {
    const int magnitude = static_cast<int>(random() % 15);
    // The shift leaves 53 random bits, which a double holds exactly; scaling by 2^-53 makes a
    // fraction below 1, and floor after the multiplication gives a whole number of up to about
    // magnitude digits.
    double value = std::floor(std::ldexp(static_cast<double>(random() >> 11), -53) * std::pow(10.0, magnitude));
    // Quarters need two more digits, so the magnitude stays at 12 or less to keep the value within
    // 15 significant digits.
    const bool quarters = random() % 2 == 0 && magnitude < 13;
    if (quarters) value += static_cast<double>(random() % 4) / 4;
    if (random() % 2 == 0) value = -value;
    const int decimals = static_cast<int>(random() % 19);
    // With fewer than two decimals a quarter could be a tie, where the two sides may differ: 2.5
    // with 0 decimals is 3 here, while printf commonly rounds to even and gives 2.
    if (quarters && decimals < 2) continue;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
    std::string text = expected;
    // The C library writes a negative zero; the text of a value that shows
    // no digit other than 0 has no sign.
    if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
    ASSERT_EQ(rtl::FloatToStrFixed(value, decimals), text) << value << " with " << decimals;
  }
}

// The 15 significant digits of |value| (correctly rounded, by the C
// library) and the exponent of the first one.
std::pair<std::string, int> Digits15(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  const std::string s = text;
  // The text has the form d.dddddddddddddde+XX: the first digit at 0, the point at 1, fourteen
  // digits from 2, the letter e at 16 and the signed exponent from 17. For 2.5 this yields
  // "250000000000000" and 0.
  return {s.substr(0, 1) + s.substr(2, 14), std::stoi(s.substr(17))};
}

// Against the C library's 15 digits over every kind of double (random bit
// patterns: denormals, huge and tiny values, long shortest forms, few
// decimal places): the
// general text, and the fixed text where its rounding does not touch them.
TEST(RtlFormat, FloatTextsTakeTheCorrectlyRounded15Digits) {
  std::mt19937_64 random(11);
  for (int n = 0; n < 200000; ++n) {
    uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // A third of the values are 53-bit integers scaled by 2^-90 to 2^29, which keeps them in
    // ordinary ranges; raw bit patterns mostly give extreme exponents.
    if (n % 3 == 1) value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(random() % 120) - 90);
    // Few decimal places, as people write numbers.
    if (n % 3 == 2)
      value = static_cast<double>(static_cast<int64_t>(bits % static_cast<uint64_t>(std::pow(10.0, 1 + random() % 16)))) /
              std::pow(10.0, static_cast<double>(random() % 7));
    // Infinities and NaN have no digits to compare, and a zero would leave the mantissa below
    // empty.
    if (!std::isfinite(value) || value == 0) continue;
    auto [digits, exponent] = Digits15(value);
    // General notation: the digits without trailing zeros.
    std::string mantissa = digits.substr(0, digits.find_last_not_of('0') + 1);
    std::string expected = value < 0 ? "-" : "";
    if (exponent >= -5 && exponent <= 14) {
      if (exponent < 0) {
        // Exponent -5 puts four zeros after the point, so the digit 1 becomes 0.00001.
        expected += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
      } else {
        // Trimming may have removed zeros that belong before the point: 100 has mantissa "1" and
        // exponent 2, and is padded back to "100".
        if (mantissa.size() < static_cast<size_t>(exponent + 1)) mantissa.resize(static_cast<size_t>(exponent + 1), '0');
        expected += mantissa.substr(0, static_cast<size_t>(exponent + 1));
        if (mantissa.size() > static_cast<size_t>(exponent + 1)) expected += "." + mantissa.substr(static_cast<size_t>(exponent + 1));
      }
    } else {
      expected += mantissa.substr(0, 1) + (mantissa.size() > 1 ? "." + mantissa.substr(1) : "") + "E" +
                  std::to_string(exponent);
    }
    ASSERT_EQ(rtl::FloatToStr(value), expected) << bits;
    // Fixed notation that keeps all 15 digits needs no rounding of its own.
    if (exponent >= 0 && exponent <= 14) {
      // With 14 - exponent decimals the last one is the fifteenth digit; up to three more can only
      // be zeros. For exponent 2 that means 12 to 15 decimals.
      const int decimals = 14 - exponent + static_cast<int>(random() % 4);
      std::string fraction = digits.substr(static_cast<size_t>(exponent + 1));
      fraction.resize(static_cast<size_t>(decimals), '0');
      const std::string fixed = (value < 0 ? "-" : "") + digits.substr(0, static_cast<size_t>(exponent + 1)) +
                                (decimals > 0 ? "." + fraction : "");
      ASSERT_EQ(rtl::FloatToStrFixed(value, decimals), fixed) << bits;
      char out[rtl::FixedTextRoom];
      // The text is taken from the buffer together with the call's result, so the comparison does
      // not rely on a terminating zero.
      ASSERT_EQ(std::string(out, rtl::FloatToFixedChars(value, decimals, out)), fixed) << bits;
    }
  }
}

TEST(RtlFormat, RoundIsBankers) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, unlike the fixed text above, which
  // rounds them to 3 and 4.
  const std::pair<double, int64_t> cases[] = {
      {2.5, 2},   {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2},  {2.4999, 2},
      {2.5001, 3}, {-0.4, 0}, {-0.6, -1}, {1e15 + 0.5, 1000000000000000},
      {9007199254740993.0, 9007199254740992},  // already whole
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(rtl::Round(value), expected) << value;
  // This is 2^63, one more than int64_t can hold, while -2^63 in the table still fits.
  EXPECT_THROW(rtl::Round(9223372036854775808.0), rtl::EConvertError);
  EXPECT_THROW(rtl::Round(-1e19), rtl::EConvertError);
  EXPECT_THROW(rtl::Round(std::nan("")), rtl::EConvertError);
  EXPECT_THROW(rtl::Round(HUGE_VAL), rtl::EConvertError);
}

TEST(RtlFormat, TryStrToFloatIsStrict) {
  // Blanks around the number are accepted, but a tab is not. A value too small for a double
  // becomes 0, whereas one too large, such as 1e400, is refused. A zero mantissa stays 0 however
  // large its exponent.
  const std::pair<const char*, double> good[] = {
      {"0", 0},       {"1.5", 1.5},     {"-2.25", -2.25}, {"+3", 3},        {" 4.5 ", 4.5},
      {".5", 0.5},    {"5.", 5},        {"1e3", 1000},    {"1E-2", 0.01},   {"-1.5e+2", -150},
      {"1e-400", 0},  {"0.1", 0.1},     {"007", 7},       {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0e999999999999", 0},
  };
  for (const auto& [text, expected] : good) {
    double value = -99;
    EXPECT_TRUE(rtl::TryStrToFloat(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  const char* bad[] = {"",    " ",    "-",   ".",    "1,5",  "1.5x", "e3",  "1e",     "1e+",
                       "inf", "nan",  "0x1", "1e400", "--1", "1 2",  "\t1", "1.2.3", "+-1"};
  for (const char* text : bad) {
    double value = -99;
    EXPECT_FALSE(rtl::TryStrToFloat(text, value)) << text;
    // A refused text must leave the caller's variable untouched.
    EXPECT_EQ(value, -99) << text;
  }
}

TEST(RtlFormat, TryStrToIntIsStrict) {
  const std::pair<const char*, int64_t> good[] = {
      {"0", 0}, {"-12", -12}, {"+12", 12}, {" 42 ", 42},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, expected] : good) {
    int64_t value = -99;
    EXPECT_TRUE(rtl::TryStrToInt(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // Hex notation is refused, and so are the numbers one past either end of the int64_t range.
  const char* bad[] = {"", "-", "1.0", "1e3", "12a", "$FF", "9223372036854775808",
                       "-9223372036854775809", "1 2"};
  for (const char* text : bad) {
    int64_t value = -99;
    EXPECT_FALSE(rtl::TryStrToInt(text, value)) << text;
    EXPECT_EQ(value, -99) << text;
  }
}

}  // namespace

// ValFloat returns 0 on success and otherwise a position counted from 1, which is one past the end
// when the text stops too early: "1e" gives 3. An overflowing number is reported there too, so
// "1e999" gives 6. Leading blanks are skipped, trailing ones are not.
TEST(RtlFormat, ValFloatAnswersThePositionOfTheFirstBadCharacter) {
  struct Case {
    const char* Text;
    int Error;
    double Value;
  };
  const Case cases[] = {
      {"12", 0, 12},
      {"  -1.5e2", 0, -150},
      {".5", 0, 0.5},
      {"12345678901234567890.5", 0, 12345678901234567890.5},  // read whole
      {"12 ", 3, 0},   // a trailing blank is an error
      {"1x2", 2, 0},
      {"", 1, 0},
      {"-", 2, 0},
      {"1e", 3, 0},
      {"1e999", 6, 0},  // too large
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that a failed call stores 0, unlike TryStrToFloat, which leaves the
    // variable alone.
    double value = -1;
    EXPECT_EQ(rtl::ValFloat(c.Text, value), c.Error) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
  }
}
