/*
 * Checks the rounding and small integer helpers against tables of inputs and expected results.
 * RROUND returns a 32-bit integer and sends halves to the even neighbour, whereas Runde changes a
 * double in place and sends halves away from zero, so the two disagree on 2.5: 2 against 3.
 */
#include "foundation/QlnMath.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/RtlExceptions.h"

namespace {

// Results are held between -2147483647 and 2147483647, so the lowest 32-bit value is not returned
// even for -2147483648.0. Infinities end at the same limits, but NaN has no nearest number and
// throws.
TEST(QlnMath, RROUND) {
  const std::pair<double, int32_t> cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.49, 0},
      {-0.51, -1},
      {1e10, 2147483647},
      {-1e10, -2147483647},
      {2147483647.4, 2147483647},
      {2147483646.5, 2147483646},
      {-2147483647.0, -2147483647},
      {-2147483647.5, -2147483647},
      {-2147483648.0, -2147483647},
      {HUGE_VAL, 2147483647},
      {-HUGE_VAL, -2147483647},
  };
  for (const auto& [x, expected] : cases) EXPECT_EQ(QlnMath::RROUND(x), expected) << x;
  EXPECT_THROW(QlnMath::RROUND(std::nan("")), rtl::EConvertError);
}

struct RundeCase {
  double x;
  int decimals;
  double expected;
};

// Halves are judged by the decimal number as written: 2.675 is stored slightly below the half and
// still gives 2.68.
TEST(QlnMath, RundeRoundsHalfAwayFromZero) {
  const RundeCase cases[] = {
      {2.345, 2, 2.35},
      {-2.345, 2, -2.35},
      {2.3, 2, 2.3},
      {2.5, 0, 3},
      {-2.5, 0, -3},
      {0.125, 2, 0.13},
      {1.005, 2, 1.01},
      {2.344, 2, 2.34},
      {9.995, 2, 10},
      {0.0005, 3, 0.001},
      {123.456789, 4, 123.4568},
      {42, 0, 42},
      {1.15, 1, 1.2},
      {1.25, 1, 1.3},
      {2.675, 2, 2.68},  // binary 2.67499999999999982...
      {5.55, -1, 6},     // negative decimals count as 0
  };
  for (const RundeCase& c : cases) {
    double x = c.x;
    QlnMath::Runde(x, c.decimals);
    EXPECT_DOUBLE_EQ(x, c.expected) << c.x << " to " << c.decimals;
  }
}

// 12345678901 does not fit in 32 bits, so an integer step of that width would break these cases.
TEST(QlnMath, RundeRoundsNumbersWithTenOrMoreDigitsBeforeThePoint) {
  const RundeCase cases[] = {
      {1234567890.6, 0, 1234567891},
      {12345678901.5, 0, 12345678902},
      {12345678901.25, 1, 12345678901.3},
      {12345678901.25, 2, 12345678901.25},
      {-98765432101.5, 0, -98765432102},
  };
  for (const RundeCase& c : cases) {
    double x = c.x;
    QlnMath::Runde(x, c.decimals);
    EXPECT_DOUBLE_EQ(x, c.expected) << c.x << " to " << c.decimals;
  }
}

TEST(QlnMath, RundeLeavesNonNumbersAlone) {
  double x = HUGE_VAL;
  QlnMath::Runde(x, 2);
  EXPECT_EQ(x, HUGE_VAL);
  x = std::nan("");
  QlnMath::Runde(x, 2);
  EXPECT_TRUE(std::isnan(x));
}

// lMin divides by 100, drops the fraction and returns at least 1: 250 gives 2, 99 gives 0 and is
// raised to 1.
TEST(QlnMath, MinMaxAndProgressStep) {
  EXPECT_EQ(QlnMath::Min(3, 65535), 3);
  EXPECT_EQ(QlnMath::Max(3, 65535), 65535);
  EXPECT_EQ(QlnMath::lMin(0), 1);
  EXPECT_EQ(QlnMath::lMin(99), 1);
  EXPECT_EQ(QlnMath::lMin(100), 1);
  EXPECT_EQ(QlnMath::lMin(250), 2);
  EXPECT_EQ(QlnMath::lMin(2147483647), 21474836);
}

}  // namespace
