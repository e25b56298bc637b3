#include "foundation/QlnBitArray.h"

#include <gtest/gtest.h>

#include "platform/RtlExceptions.h"

namespace {

using QlnBitArray::SysBits;
using QlnBitArray::TQlnBitArray;

TEST(QlnBitArray, BitsAreLeastSignificantFirst) {
  TQlnBitArray a(10);
  EXPECT_EQ(a.ByteCount, 2);
  EXPECT_EQ(a.Size, 10);
  EXPECT_FALSE(a.External);
  EXPECT_EQ(a.nBits(), 0);
  a.SetBit(0);
  a.SetBit(9);
  EXPECT_EQ(a.Bits[0], 0x01);
  EXPECT_EQ(a.Bits[1], 0x02);
  EXPECT_TRUE(a.TestBit(9));
  EXPECT_FALSE(a.TestBit(8));
  a.ResetBit(0);
  EXPECT_EQ(a.Bits[0], 0);
  EXPECT_EQ(a.nBits(), 1);
  a.InvertBits();  // the unused high bits of the last byte too
  EXPECT_EQ(a.nBits(), 15);
  a.Clear();
  a.InvertBits();
  EXPECT_EQ(a.nBits(), 16);
}

TEST(QlnBitArray, BitNumbersOutsideTheArrayAreContractViolations) {
  TQlnBitArray a(10);
  EXPECT_THROW(a.SetBit(10), rtl::EAssertionFailed);
  EXPECT_THROW(a.SetBit(-1), rtl::EAssertionFailed);
  EXPECT_THROW(a.TestBit(10), rtl::EAssertionFailed);
  EXPECT_THROW(a.ResetBit(100), rtl::EAssertionFailed);
  EXPECT_THROW(TQlnBitArray(-1), rtl::EAssertionFailed);
  EXPECT_EQ(a.nBits(), 0);
  // A Size set beyond the buffer still never touches bytes it does not have.
  a.Size = 100;
  a.SetBit(50);
  EXPECT_FALSE(a.TestBit(50));
  EXPECT_EQ(a.nBits(), 0);
}

TEST(QlnBitArray, ExternalBuffersStayTheCallers) {
  uint8_t buffer[3] = {0xFF, 0x00, 0x0F};
  {
    TQlnBitArray a(3, buffer);
    EXPECT_TRUE(a.External);
    EXPECT_EQ(a.Size, 24);
    EXPECT_EQ(a.nBits(), 12);
    a.SetBit(8);
    a.ResetBit(0);
  }
  EXPECT_EQ(buffer[0], 0xFE);
  EXPECT_EQ(buffer[1], 0x01);
}

TEST(QlnBitArray, SetOperationsCoverTheCommonBytes) {
  uint8_t bufA[3] = {0b1100, 0xFF, 0xAA};
  uint8_t bufB[2] = {0b1010, 0x0F};
  struct Case {
    void (*op)(TQlnBitArray&, const TQlnBitArray&);
    uint8_t first, second;
  } cases[] = {
      {TQlnBitArray::AndBitArray, 0b1000, 0x0F},
      {TQlnBitArray::OrBitArray, 0b1110, 0xFF},
      {TQlnBitArray::AndNotBitArray, 0b0100, 0xF0},
      {TQlnBitArray::AssignBitArray, 0b1010, 0x0F},
  };
  for (const Case& c : cases) {
    uint8_t a3[3] = {bufA[0], bufA[1], bufA[2]};
    TQlnBitArray a(3, a3), b(2, bufB);
    c.op(a, b);
    EXPECT_EQ(a3[0], c.first);
    EXPECT_EQ(a3[1], c.second);
    EXPECT_EQ(a3[2], 0xAA);  // beyond B: unchanged
    // The shorter array as target takes only its own bytes.
    uint8_t b2[2] = {bufB[0], bufB[1]};
    TQlnBitArray shorter(2, b2), longer(3, bufA);
    c.op(shorter, longer);
    EXPECT_EQ(longer.Bits[2], 0xAA);
  }
}

TEST(QlnBitArray, ParkingSlots) {
  for (const auto& slot : SysBits) EXPECT_EQ(slot, nullptr);  // empty after the engine loaded

  TQlnBitArray a(20);
  a.SetBit(3);
  a.SetBit(19);
  a.ToSysBits(17);  // slot 1
  ASSERT_NE(SysBits[1], nullptr);
  EXPECT_EQ(SysBits[1]->nBits(), 2);
  a.ToSysBits(-1);  // slot 15 for every n
  ASSERT_NE(SysBits[15], nullptr);

  a.Clear();
  a.SetBit(5);
  a.ToSysBits(1);  // replaces (and frees) what slot 1 held
  EXPECT_TRUE(SysBits[1]->TestBit(5));
  EXPECT_FALSE(SysBits[1]->TestBit(3));
  a.SetBit(3);  // the slot holds a copy
  EXPECT_FALSE(SysBits[1]->TestBit(3));

  TQlnBitArray b(20);
  EXPECT_TRUE(b.FromSysBits(15));
  EXPECT_TRUE(b.TestBit(3));
  EXPECT_TRUE(b.TestBit(19));
  b.SetBit(0);
  EXPECT_FALSE(b.FromSysBits(7));   // an empty slot: unchanged
  EXPECT_FALSE(b.FromSysBits(17));  // not reduced modulo 16
  EXPECT_FALSE(b.FromSysBits(-1));
  EXPECT_EQ(b.nBits(), 3);

  QlnBitArray::Initialization();  // empties (and frees) every slot
  for (const auto& slot : SysBits) EXPECT_EQ(slot, nullptr);
}

}  // namespace
