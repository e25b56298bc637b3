// Bit arrays: fixed-size sets of record numbers, one bit per number, and the
// 16 process-wide slots in which a bit array can be parked.
//
// Bit i is bit (i mod 8) of byte (i div 8), least significant bit first. A
// bit number outside 0..Size - 1 is a contract violation
// (rtl::EAssertionFailed naming this unit). Set operations work byte by byte
// over the bytes both arrays have.
//
// The parking slots (SysBits) are process-wide and not locked, like all
// engine state: the engine is used by one thread at a time. Each slot owns
// the copy stored in it; Initialization empties them, Finalization frees
// what is left.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace QlnBitArray {

class TQlnBitArray {
 public:
  // Size bits, all clear; the array owns its buffer.
  explicit TQlnBitArray(int32_t Size);
  // Works on the caller's buffer of ByteCount bytes (Size = 8 * ByteCount),
  // which must outlive the array and is not freed.
  TQlnBitArray(int32_t ByteCount, uint8_t* Buffer);
  ~TQlnBitArray();
  TQlnBitArray(const TQlnBitArray&) = delete;
  TQlnBitArray& operator=(const TQlnBitArray&) = delete;

  void SetBit(int32_t i);
  void ResetBit(int32_t i);
  bool TestBit(int32_t i) const;
  // All bytes zero.
  void Clear();
  // Every byte inverted, also the unused high bits of the last byte.
  void InvertBits();
  // Set bits over all bytes of the buffer.
  int32_t nBits() const;

  // A := A and B / A or B / A and not B / B, over the first
  // min(A.ByteCount, B.ByteCount) bytes; further bytes of A stay.
  static void AndBitArray(TQlnBitArray& A, const TQlnBitArray& B);
  static void OrBitArray(TQlnBitArray& A, const TQlnBitArray& B);
  static void AndNotBitArray(TQlnBitArray& A, const TQlnBitArray& B);
  static void AssignBitArray(TQlnBitArray& A, const TQlnBitArray& B);

  // Stores a copy of this array in slot n mod 16 (for every n), freeing the
  // array stored there before.
  void ToSysBits(int32_t n) const;
  // Copies the array of slot n into this one (AssignBitArray). False, with
  // this array unchanged, when n is outside 0..15 or the slot is empty.
  bool FromSysBits(int32_t n);

  int32_t Size;
  uint8_t* Bits;
  int32_t ByteCount;
  bool External;

 private:
  bool Valid(int32_t i) const;
};

// The parking slots; a slot owns the array in it.
extern std::array<std::unique_ptr<TQlnBitArray>, 16> SysBits;

// Engine load and unload: the slots are emptied / what is left is freed.
void Initialization();
void Finalization();

}  // namespace QlnBitArray
