#include "Crypt.h"

namespace Crypt {

namespace {

// Whether b has an even number of set bits (no library call, unlike
// __builtin_parity without hardware support).
inline bool EvenParity(uint8_t b) {
  b ^= static_cast<uint8_t>(b >> 4);
  return ((0x6996u >> (b & 0xFu)) & 1u) == 0;
}

// The scrambler's state, set from the key at the start of every pass.
struct TState {
  uint16_t X;
  uint16_t Y;

  explicit TState(int32_t key)
      : X(static_cast<uint16_t>(static_cast<uint32_t>(key) & 0xFFFFu)),
        Y(static_cast<uint16_t>(static_cast<uint32_t>(key) >> 16)) {}

  // Moves the state on by one byte of pass constants c. The mixing step
  // applies to about every second byte; it is computed always and selected
  // without a branch, which the processor could not predict.
  void Step(const TPassConstants& c) {
    uint32_t xy = ((static_cast<uint32_t>(X) << 16) | Y) + c.Addend;
    uint32_t x = xy >> 16;
    uint32_t y = xy & 0xFFFFu;
    // X shifts left taking Y's bottom bit, Y shifts right taking X's top bit.
    uint32_t shiftedX = ((x << 1) | (y & 1u)) & 0xFFFFu;
    uint32_t shiftedY = (y >> 1) | (x & 0x8000u);
    // Mixing: xor with the mask halves, exchange the low byte of Y with the
    // high byte of X, rotate Y right by one bit.
    uint32_t maskedX = shiftedX ^ (c.Mask >> 16);
    uint32_t maskedY = shiftedY ^ (c.Mask & 0xFFFFu);
    uint32_t mixedX = (maskedX & 0x00FFu) | ((maskedY & 0x00FFu) << 8);
    uint32_t mixedY = (maskedY & 0xFF00u) | (maskedX >> 8);
    mixedY = (mixedY >> 1) | ((mixedY & 1u) << 15);
    uint32_t mix = EvenParity(static_cast<uint8_t>(shiftedX)) ? 0xFFFFu : 0u;
    X = static_cast<uint16_t>((shiftedX & ~mix) | (mixedX & mix));
    Y = static_cast<uint16_t>((shiftedY & ~mix) | (mixedY & mix));
  }

  uint8_t L() const { return static_cast<uint8_t>(X); }
  uint8_t H() const { return static_cast<uint8_t>(Y >> 8); }
  void SetL(uint8_t l) { X = static_cast<uint16_t>((X & 0xFF00u) | l); }
  void SetH(uint8_t h) { Y = static_cast<uint16_t>((Y & 0x00FFu) | (h << 8)); }

  uint8_t Scramble(uint8_t b) {
    b = static_cast<uint8_t>(b + H());
    SetL(L() ^ b);
    SetH(H() ^ L());
    return b;
  }

  uint8_t Unscramble(uint8_t b) {
    SetL(L() ^ b);
    b = static_cast<uint8_t>(b - H());
    SetH(H() ^ L());
    return b;
  }
};

// One pass over the buffer; pass 2 (index 1) runs from the last byte back.
template <bool Scrambling>
void Pass(uint8_t* p, uint16_t count, int32_t key, int pass) {
  const TPassConstants& c = PassConstants[static_cast<std::size_t>(pass)];
  TState s(key);
  auto one = [&](uint8_t& b) {
    s.Step(c);
    b = Scrambling ? s.Scramble(b) : s.Unscramble(b);
  };
  if (pass == 1) {
    for (std::size_t i = count; i-- > 0;) one(p[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) one(p[i]);
  }
}

}  // namespace

void Encrypt(void* buffer, uint16_t count, int32_t key) {
  auto p = static_cast<uint8_t*>(buffer);
  for (int pass = 0; pass < 3; ++pass) Pass<true>(p, count, key, pass);
}

void Decrypt(void* buffer, uint16_t count, int32_t key) {
  auto p = static_cast<uint8_t*>(buffer);
  for (int pass = 2; pass >= 0; --pass) Pass<false>(p, count, key, pass);
}

}  // namespace Crypt
