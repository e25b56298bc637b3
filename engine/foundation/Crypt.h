// The table-data scrambler.
//
// A table with a 32-bit key has every record scrambled before it reaches the
// disk and unscrambled after it is read (the engine streams do this for
// every call with a non-zero key). This is OBFUSCATION, NOT ENCRYPTION: it
// keeps table contents from being read casually with a file viewer, but the
// key space is 32 bits and the transform is not a cipher. Data that must stay
// secret needs file-system or disk encryption.
//
// The scrambler works in place on 1..65535 bytes. Its state is two 16-bit
// words X (low half of the key) and Y (high half); it makes three passes
// over the buffer (forwards, backwards, forwards), each starting again from
// the key's state, with an addend and a mask of its own. Every scrambled
// byte is fed back into the state, so Decrypt retraces the states of Encrypt
// by running the passes in the reverse order.
//
// The six constants below are part of the stored table format: tables
// written with them can be read only by an engine with the same values.
// Never change them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Crypt {

struct TPassConstants {
  uint32_t Addend;  // added to X:Y (X the high half) before every byte
  uint32_t Mask;    // high half xor-ed into X, low half into Y
};

// Passes 1, 2 and 3, in the order Encrypt runs them.
inline constexpr std::array<TPassConstants, 3> PassConstants = {{
    {0x9E3779B9u, 0x5BD1E995u},
    {0x7F4A7C15u, 0x85EBCA6Bu},
    {0xC2B2AE35u, 0x27D4EB2Fu},
}};

// Scrambles / unscrambles Count bytes of Buffer with Key. Count 0 leaves the
// buffer alone. Decrypt(Encrypt(b, k), k) == b for every key.
void Encrypt(void* buffer, uint16_t count, int32_t key);
void Decrypt(void* buffer, uint16_t count, int32_t key);

}  // namespace Crypt
