/*
 * Checks the in-memory layout of the fixed-capacity string, its cutting of long input, and
 * assignment from its own characters.
 */
#include "platform/ShortString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ShortString, LayoutIsTheLengthByteAndTheCharacters) {
  rtl::ShortString<4> s("ab");
  static_assert(sizeof s == 5);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(std::memcmp(bytes + 1, "ab", 2), 0);
  s = "abcdefg";  // cut to the capacity
  EXPECT_EQ(s.Str(), "abcd");
  EXPECT_EQ(bytes[0], 4);
}

TEST(ShortString, ADamagedLengthByteReadsAsTheCapacity) {
  rtl::ShortString<3> s("xyz");
  // The length byte claims 200 characters; reading must stop at the capacity of 3.
  reinterpret_cast<unsigned char*>(&s)[0] = 200;
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Str(), "xyz");
}

TEST(ShortString, AssigningAPartOfItself) {
  rtl::ShortString<10> s("abcdef");
  // Source and destination overlap here, so the copy must not overwrite characters before reading
  // them.
  s = s.View().substr(2);
  EXPECT_EQ(s.Str(), "cdef");
  s = "abcdef";
  s = std::string_view(s.Chars + 1, 5);
  EXPECT_EQ(s.Str(), "bcdef");
}

}  // namespace
