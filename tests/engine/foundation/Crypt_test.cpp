#include "foundation/Crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> CryptBytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Encrypted(std::vector<uint8_t> b, int32_t key) {
  Crypt::Encrypt(b.data(), static_cast<uint16_t>(b.size()), key);
  return b;
}

// Encrypted tables written by any version must read back in every later one:
// these bytes fix the scrambler and its six constants.
TEST(Crypt, GoldenVectors) {
  EXPECT_EQ(Encrypted(CryptBytes("Quillon scrambles records."), 0x12345678),
            (std::vector<uint8_t>{0x6f, 0x73, 0xf2, 0xda, 0xd7, 0x75, 0xd2, 0xff, 0xbe,
                                  0x69, 0x80, 0x19, 0x34, 0xaa, 0x8b, 0x6e, 0xeb, 0x4e,
                                  0xe9, 0xac, 0x7f, 0x79, 0x18, 0xac, 0x18, 0x23}));
  EXPECT_EQ(Encrypted(std::vector<uint8_t>(16, 0), 1),
            (std::vector<uint8_t>{0x80, 0xe2, 0xdb, 0xd5, 0xcc, 0xd1, 0x32, 0xf6, 0x12,
                                  0x19, 0x54, 0x97, 0x8c, 0x8c, 0x47, 0x31}));
  EXPECT_EQ(Encrypted({0x00}, -1), std::vector<uint8_t>{0xd1});
}

TEST(Crypt, DecryptRestoresEveryLengthAndKey) {
  const int32_t keys[] = {1, -1, 0x12345678, INT32_MIN, INT32_MAX, 0x00010000, 0x0000FFFF};
  const size_t lengths[] = {1, 2, 3, 17, 255, 4096, 65535};
  for (int32_t key : keys) {
    for (size_t length : lengths) {
      std::vector<uint8_t> plain(length);
      for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 131 + length);
      std::vector<uint8_t> b = Encrypted(plain, key);
      EXPECT_NE(b, plain) << "key " << key << " length " << length;
      Crypt::Decrypt(b.data(), static_cast<uint16_t>(length), key);
      EXPECT_EQ(b, plain) << "key " << key << " length " << length;
    }
  }
}

TEST(Crypt, WrongKeyDoesNotRestore) {
  std::vector<uint8_t> plain = CryptBytes("customer 4711, credit limit 5000");
  std::vector<uint8_t> b = Encrypted(plain, 42);
  Crypt::Decrypt(b.data(), static_cast<uint16_t>(b.size()), 43);
  EXPECT_NE(b, plain);
}

// The backward pass carries every byte into the scrambling of the bytes
// before it: two records that differ only in their last byte differ from the
// first byte on.
TEST(Crypt, LastByteReachesFirst) {
  std::vector<uint8_t> a = CryptBytes("same prefix, other end: A");
  std::vector<uint8_t> b = CryptBytes("same prefix, other end: B");
  std::vector<uint8_t> ea = Encrypted(a, 0x5A5A5A5A);
  std::vector<uint8_t> eb = Encrypted(b, 0x5A5A5A5A);
  EXPECT_NE(ea.front(), eb.front());
}

TEST(Crypt, CountZeroLeavesBufferAlone) {
  uint8_t b[4] = {1, 2, 3, 4};
  Crypt::Encrypt(b, 0, 99);
  Crypt::Decrypt(b, 0, 99);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
