#include "QlnMath.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "QlnString.h"
#include "platform/RtlFormat.h"

namespace QlnMath {

namespace {

// Reads back a number text the engine made itself.
double ReadNumber(const std::string& text, double fallback) {
  double value = fallback;
  return rtl::TryStrToFloat(text, value) ? value : fallback;
}

}  // namespace

int32_t RROUND(double X) {
  if (X > 2147483647.0) return 2147483647;
  if (X < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(rtl::Round(X));
}

void Runde(double& X, int Decimals) {
  Decimals = std::max(Decimals, 0);
  std::string text = QlnString::RealStr(X);
  size_t point = text.find('.');
  if (point == std::string::npos) {
    // RealStr drops the decimals of numbers with ten or more digits before
    // the point; those are rounded on their own value.
    if (std::isfinite(X) && X != std::trunc(X))
      X = ReadNumber(rtl::FloatToStrFixed(X, std::min(Decimals, 18)), X);
    return;
  }
  size_t decimals = text.size() - point - 1;
  if (decimals <= static_cast<size_t>(Decimals)) return;
  // Make a dropped "5" a "6" so that reading it back cannot land just below
  // the half, then keep one digit behind the last decimal.
  size_t firstDropped = point + 1 + static_cast<size_t>(Decimals);
  if (text[firstDropped] >= '5') text[firstDropped] = '6';
  text.resize(firstDropped + 1);
  X = ReadNumber(text, X);
  X = ReadNumber(rtl::FloatToStrFixed(X, Decimals), X);
}

uint16_t Min(uint16_t A, uint16_t B) { return A < B ? A : B; }
uint16_t Max(uint16_t A, uint16_t B) { return A > B ? A : B; }

int32_t lMin(int32_t N) {
  int32_t step = N / 100;
  return step == 0 ? 1 : step;
}

}  // namespace QlnMath
