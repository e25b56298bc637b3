// Rounding and small arithmetic helpers of the engine.
#pragma once

#include <cstdint>

namespace QlnMath {

// X rounded to the nearest integer, halves to even; 2147483647 above
// 2147483647 and -2147483647 below -2147483647. A NaN raises
// rtl::EConvertError.
int32_t RROUND(double X);

// Rounds X to Decimals (0 and up) decimal places, halves away from zero, on
// the value as the engine shows it (QlnString::RealStr, ten significant
// digits): 2.345 becomes 2.35, -2.345 becomes -2.35. A value with at most
// Decimals decimals is not changed.
void Runde(double& X, int Decimals);

uint16_t Min(uint16_t A, uint16_t B);
uint16_t Max(uint16_t A, uint16_t B);
// N div 100, at least 1: the step between progress reports over N items.
int32_t lMin(int32_t N);

}  // namespace QlnMath
