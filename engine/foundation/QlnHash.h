// Hashes of bytes that come from files or statements (outside input) for the
// engine's in-memory tables. Each table takes a seed of its own from the
// system's random source, so that no choice of contents can make its
// entries collide on purpose and turn the table's look-ups into walks.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace QlnHash {

// A seed for one table.
inline uint64_t RandomSeed() {
  std::random_device random;
  return (static_cast<uint64_t>(random()) << 32) | random();
}

// The hash of Bytes under Seed: every byte and the length count.
inline uint64_t OfBytes(std::string_view Bytes, uint64_t Seed) {
  uint64_t h = Seed ^ (Bytes.size() * 0x9E3779B97F4A7C15ULL);
  size_t p = 0;
  for (; p + 8 <= Bytes.size(); p += 8) {
    uint64_t w = 0;
    std::memcpy(&w, Bytes.data() + p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  // The last bytes, the first lowest, without a call.
  uint64_t w = 0;
  for (size_t i = p; i < Bytes.size(); ++i) w |= uint64_t{static_cast<uint8_t>(Bytes[i])} << (8 * (i - p));
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 29;
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 31);
}

}  // namespace QlnHash
