/*
 * Checks that a GUID's braced text form is written in upper case, read in either case, and refused
 * when malformed.
 */
#include "platform/RtlGuid.h"

#include <gtest/gtest.h>

namespace {

TEST(RtlGuid, TextFormRoundTrips) {
  rtl::TGUID g;
  g.D1 = 0x01234567;
  g.D2 = 0x89AB;
  g.D3 = 0xCDEF;
  const uint8_t d4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::copy(d4, d4 + 8, g.D4);
  EXPECT_EQ(rtl::GUIDToString(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  rtl::TGUID back;
  ASSERT_TRUE(rtl::TryStringToGUID("{01234567-89ab-cdef-0123-456789abcdef}", back));
  EXPECT_EQ(rtl::GUIDToString(back), rtl::GUIDToString(g));
  // The bad texts lack the closing brace, lack both braces at the right length, contain a G, or
  // have a plus for a dash.
  for (const char* bad : {"", "{01234567-89AB-CDEF-0123-456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEF00",
                          "{01234567-89AB-CDEF-0123-456789ABCDEG}", "{01234567+89AB-CDEF-0123-456789ABCDEF}"}) {
    rtl::TGUID unchanged = g;
    EXPECT_FALSE(rtl::TryStringToGUID(bad, unchanged)) << bad;
    EXPECT_EQ(rtl::GUIDToString(unchanged), rtl::GUIDToString(g));
  }
}

}  // namespace
