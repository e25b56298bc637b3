/*
 * Keeps bits packed in bytes, either in a zeroed buffer of its own or in one lent by the caller;
 * External records which, and the destructor frees only the former. Single-bit calls go through
 * Valid before they touch Bits, while the four set operations share one byte loop in Combine.
 * ToSysBits and FromSysBits exchange copies with the shared SysBits slots, so later changes to an
 * array do not reach its parked copy.
 */
#include "QlnBitArray.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/RtlExceptions.h"

namespace QlnBitArray {

std::array<std::unique_ptr<TQlnBitArray>, 16> SysBits;

namespace {

template <typename Op>
void Combine(TQlnBitArray& A, const TQlnBitArray& B, Op op) {
  const int32_t n = std::min(A.ByteCount, B.ByteCount);
  for (int32_t i = 0; i < n; ++i) A.Bits[i] = op(A.Bits[i], B.Bits[i]);
}

}  // namespace

TQlnBitArray::TQlnBitArray(int32_t Size)
    : Size(Size), Bits(nullptr), ByteCount(0), External(false) {
  rtl::Assert(Size >= 0, "QlnBitArray");
  // The sum is made in 64 bits because Size + 7 can overflow near INT32_MAX. Size 9 gives 16 / 8 =
  // 2 bytes.
  ByteCount = static_cast<int32_t>((int64_t{Size} + 7) / 8);
  Bits = new uint8_t[static_cast<size_t>(ByteCount)]();
}

TQlnBitArray::TQlnBitArray(int32_t ByteCount, uint8_t* Buffer)
    : Size(0), Bits(Buffer), ByteCount(ByteCount), External(true) {
  // The upper bound keeps ByteCount * 8 within int32_t; a null buffer passes only with zero bytes.
  rtl::Assert(ByteCount >= 0 && ByteCount <= INT32_MAX / 8 && (Buffer || ByteCount == 0),
              "QlnBitArray");
  Size = ByteCount * 8;
}

TQlnBitArray::~TQlnBitArray() {
  if (!External) delete[] Bits;
}

// A false result makes SetBit and ResetBit do nothing and TestBit return false.
bool TQlnBitArray::Valid(int32_t i) const {
  rtl::Assert(i >= 0 && i < Size, "QlnBitArray");
  // Size is a public field: a byte beyond the buffer is never touched.
  return i / 8 < ByteCount;
}

void TQlnBitArray::SetBit(int32_t i) {
  if (Valid(i)) Bits[i / 8] = static_cast<uint8_t>(Bits[i / 8] | (1u << (i % 8)));
}

void TQlnBitArray::ResetBit(int32_t i) {
  if (Valid(i)) Bits[i / 8] = static_cast<uint8_t>(Bits[i / 8] & ~(1u << (i % 8)));
}

bool TQlnBitArray::TestBit(int32_t i) const {
  return Valid(i) && ((Bits[i / 8] >> (i % 8)) & 1) != 0;
}

void TQlnBitArray::Clear() {
  if (ByteCount > 0) std::memset(Bits, 0, static_cast<size_t>(ByteCount));
}

void TQlnBitArray::InvertBits() {
  for (int32_t i = 0; i < ByteCount; ++i) Bits[i] = static_cast<uint8_t>(~Bits[i]);
}

int32_t TQlnBitArray::nBits() const {
  int32_t count = 0;
  for (int32_t i = 0; i < ByteCount; ++i) count += std::popcount(Bits[i]);
  return count;
}

void TQlnBitArray::AndBitArray(TQlnBitArray& A, const TQlnBitArray& B) {
  Combine(A, B, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a & b); });
}

void TQlnBitArray::OrBitArray(TQlnBitArray& A, const TQlnBitArray& B) {
  Combine(A, B, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); });
}

void TQlnBitArray::AndNotBitArray(TQlnBitArray& A, const TQlnBitArray& B) {
  Combine(A, B, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a & ~b); });
}

void TQlnBitArray::AssignBitArray(TQlnBitArray& A, const TQlnBitArray& B) {
  Combine(A, B, [](uint8_t, uint8_t b) { return b; });
}

// n & 15 also wraps negative numbers, so -1 uses slot 15. The copy is complete before the move
// frees the slot's old array, which may be this very array.
void TQlnBitArray::ToSysBits(int32_t n) const {
  auto copy = std::make_unique<TQlnBitArray>(Size);
  AssignBitArray(*copy, *this);
  SysBits[static_cast<size_t>(n & 15)] = std::move(copy);
}

bool TQlnBitArray::FromSysBits(int32_t n) {
  if (n < 0 || n > 15 || !SysBits[static_cast<size_t>(n)]) return false;
  AssignBitArray(*this, *SysBits[static_cast<size_t>(n)]);
  return true;
}

void Initialization() {
  for (auto& slot : SysBits) slot.reset();
}

void Finalization() { Initialization(); }

}  // namespace QlnBitArray
