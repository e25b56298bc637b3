// Bytes as lower-case hex text and back (the child-process protocol).
#pragma once

#include <string>
#include <vector>

namespace qlntest {

// Each byte gives two digits, high half first: 0x2f becomes "2f". Reading through unsigned char
// keeps both table indexes within 0 to 15.
inline std::string ToHex(const void* data, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  auto p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < count; ++i) {
    hex += digits[p[i] >> 4];
    hex += digits[p[i] & 15];
  }
  return hex;
}

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  // Comparing i + 1 keeps empty text from wrapping below zero and drops an odd last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace qlntest
