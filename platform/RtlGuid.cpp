/*
 * Turns a TGUID into its braced hexadecimal text and back. Both directions use the same fixed
 * positions, so a change to the layout in one must be made in the other.
 */
#include "platform/RtlGuid.h"

namespace rtl {

namespace {

const char HexDigits[] = "0123456789ABCDEF";

void PutHex(std::string& out, uint64_t value, int digits) {
  // Goes from the highest digit down, so leading zeros are kept: value 10 with 4 digits gives
  // "000A".
  for (int k = digits - 1; k >= 0; --k) out += HexDigits[(value >> (4 * k)) & 15];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads digits hexadecimal digits at pos; false when one is no digit.
bool GetHex(std::string_view text, size_t pos, int digits, uint64_t& value) {
  value = 0;
  for (int k = 0; k < digits; ++k) {
    // Reads without a bounds check; the length test in TryStringToGUID keeps pos + k inside the
    // text.
    int v = HexValue(text[pos + k]);
    if (v < 0) return false;
    value = value * 16 + static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

std::string GUIDToString(const TGUID& guid) {
  std::string out = "{";
  PutHex(out, guid.D1, 8);
  out += '-';
  PutHex(out, guid.D2, 4);
  out += '-';
  PutHex(out, guid.D3, 4);
  out += '-';
  for (int k = 0; k < 8; ++k) {
    if (k == 2) out += '-';
    PutHex(out, guid.D4[k], 2);
  }
  out += '}';
  return out;
}

bool TryStringToGUID(std::string_view text, TGUID& guid) {
  if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-' || text[37] != '}')
    return false;
  TGUID g;
  uint64_t v;
  if (!GetHex(text, 1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!GetHex(text, 10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!GetHex(text, 15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  for (int k = 0; k < 8; ++k) {
    // The dash at 24 splits the bytes: 0 and 1 start at 20 and 22, 2 to 7 at 25 to 35.
    size_t pos = k < 2 ? 20 + 2 * k : 25 + 2 * (k - 2);
    if (!GetHex(text, pos, 2, v)) return false;
    g.D4[k] = static_cast<uint8_t>(v);
  }
  guid = g;
  return true;
}

}  // namespace rtl
