// The framework converts numbers and dates by its own format settings only.
// This program takes the process locale from the environment before any
// test runs, so that the second ctest run (LC_ALL=de_DE.UTF-8, "," as the
// C library's decimal separator) shows that no locale reaches the
// conversions; that run sets QLN_EXPECT_DECIMAL_COMMA and the test below
// checks that the locale really took effect.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>

#include <gtest/gtest.h>

namespace {

const bool kLocaleTaken = [] {
  if (std::setlocale(LC_ALL, "") == nullptr) return false;
  try {
    std::locale::global(std::locale(""));
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}();

TEST(ProcessLocale, TheEnvironmentsLocaleIsInEffect) {
  const char* expectComma = std::getenv("QLN_EXPECT_DECIMAL_COMMA");
  if (expectComma == nullptr || std::string(expectComma) != "1")
    GTEST_SKIP() << "checked in the run under the decimal-comma locale";
  ASSERT_TRUE(kLocaleTaken) << "the locale of LC_ALL is missing: run scripts/install-deps.sh";
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 2.5);
  EXPECT_STREQ(text, "2,5");
}

}  // namespace
