/*
 * Checks TQlnVariant, a value record made of a data type code, eight raw value bytes and a
 * separate wide text, through the functions that work on it. The setters fill a record, which is
 * then read back directly, turned into 8-bit text, or written by QlnVariantGetOldQlnVariant into
 * an older buffer whose type code travels beside it. QlnVariantSetOldQlnVariant leads from that
 * buffer back to a record. Buffers are prefilled with a marker byte where a test has to show how
 * far a write reaches. Codes without a known layout must raise rtl::EAssertionFailed.
 */
#include "foundation/QlnVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/RtlExceptions.h"

namespace {

using namespace QlnVariant;

// Views the buffer as raw bytes, since the same memory holds a double, an integer, a short string
// or a counted wide string, depending on a type code kept outside it.
uint8_t* Bytes(TOldValueBuffer& b) { return reinterpret_cast<uint8_t*>(&b); }

// Gives the buffer a known pattern. After a conversion, a byte that still holds the pattern was
// not written, which a buffer of unknown content could not show.
TOldValueBuffer Filled(uint8_t byte) {
  TOldValueBuffer b;
  std::memset(Bytes(b), byte, sizeof b);
  return b;
}

TEST(QlnVariant, LayoutOfTheRecord) {
  TQlnVariant v;
  EXPECT_EQ(v.DataType, 0);
  EXPECT_TRUE(v.StrValue.empty());
  static_assert(sizeof(TQlnVariant::Value) == 8);
}

TEST(QlnVariant, SettersClearFirstAndStoreTheirCode) {
  TQlnVariant v;
  QlnVariantSetStringValue(v, u"text");
  EXPECT_EQ(v.DataType, 18);
  QlnVariantSetDoubleValue(v, 2.5);  // setting a double leaves no text behind
  EXPECT_EQ(v.DataType, 3);
  EXPECT_TRUE(v.StrValue.empty());
  EXPECT_EQ(v.AsDouble(), 2.5);

  struct Case {
    void (*set)(TQlnVariant&, int32_t);
    int16_t type;
  } cases[] = {{QlnVariantSetInt32Value, 16},
               {QlnVariantSetMemoValue, 7},
               {QlnVariantSetBlobValue, 11},
               {QlnVariantSetWideMemoValue, 19}};
  for (const Case& c : cases) {
    // The four setters share one signature and one way of storing the number, so the type code is
    // what tells them apart. A negative value also shows that the sign survives.
    c.set(v, -123456);
    EXPECT_EQ(v.DataType, c.type);
    EXPECT_EQ(v.AsInt32(), -123456);
  }
  QlnVariantSetInt64Value(v, INT64_C(-9000000000000));
  EXPECT_EQ(v.DataType, 20);
  EXPECT_EQ(v.AsInt64(), INT64_C(-9000000000000));
  QlnVariantSetObjectValue(v, 1001, 77);
  EXPECT_EQ(v.DataType, 1001);
  EXPECT_EQ(v.AsInt32(), 77);
  QlnVariantSetDefValue(v, "a\xE4");
  EXPECT_EQ(v.DataType, 11);
  EXPECT_EQ(v.StrValue, u"a\u00E4");
  QlnVariantSetNull(v);
  EXPECT_TRUE(QlnVariantIsNull(v));
  EXPECT_TRUE(v.StrValue.empty());

  // The first two bytes are the character count, low byte first, so 3, 0 announces three
  // characters of two bytes each.
  const uint8_t x[] = {3, 0, 'a', 0, 'b', 0, 'c', 0};
  QlnVariantSetXStrValue(v, x);
  EXPECT_EQ(v.DataType, 18);
  EXPECT_EQ(v.StrValue, u"abc");
  const uint8_t cut[] = {200, 0, 'a', 0};  // a count beyond the buffer
  // Of the 200 characters announced the array holds (4 - 2) / 2 = 1, and that one is taken. The
  // setter therefore has to respect the size of the array it is given.
  QlnVariantSetXStrValue(v, cut);
  EXPECT_EQ(v.StrValue, u"a");
}

TEST(QlnVariant, ClearKeepsTheValueBytesAndCopyTakesEverything) {
  TQlnVariant v;
  QlnVariantSetDoubleValue(v, 1.25);
  QlnVariantClear(v);
  EXPECT_EQ(v.DataType, 0);
  EXPECT_EQ(v.AsDouble(), 1.25);

  TQlnVariant source, dest;
  QlnVariantSetStringValue(source, u"abc");
  // A text value does not need these bytes, yet they must arrive in the copy: copying goes by the
  // whole record and not by its type.
  std::memset(source.Value, 0xAB, sizeof source.Value);
  QlnVariantSetInt32Value(dest, 5);
  QlnVariantCopy(dest, source);
  EXPECT_EQ(dest.DataType, 18);
  EXPECT_EQ(dest.StrValue, u"abc");
  EXPECT_EQ(std::memcmp(dest.Value, source.Value, 8), 0);
  // Copying a record onto itself must not lose the text, as it would if the destination were
  // cleared before the source is read.
  QlnVariantCopy(dest, dest);
  EXPECT_EQ(dest.StrValue, u"abc");

  QlnVariantInit(v);
  EXPECT_EQ(v.DataType, 0);
  QlnVariantDone(v);
}

TEST(QlnVariant, TextForm) {
  TQlnVariant v;
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "");
  QlnVariantSetNull(v);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "");
  QlnVariantSetDoubleValue(v, 0.5);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "0.5");
  QlnVariantSetInt32Value(v, -42);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "-42");
  QlnVariantSetInt64Value(v, INT64_C(12345678901234));
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "12345678901234");
  QlnVariantSetMemoValue(v, 9);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "9");
  QlnVariantSetWideMemoValue(v, 10);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "10");
  QlnVariantSetObjectValue(v, 32, 11);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "11");
  QlnVariantSetObjectValue(v, 1000, 12);
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "12");
  QlnVariantSetStringValue(v, u"\u00E4\u20AC\u4E00");  // the last one has no 1252 form
  EXPECT_EQ(QlnVariantGetLongStringValue(v), "\xE4\x80?");

  // The code is written straight into the record to get one without a known layout. The message
  // names QlnVariantGetOldQlnVariant although the text form was asked for.
  v.DataType = 2;
  try {
    QlnVariantGetLongStringValue(v);
    FAIL();
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Unknown data type in QlnVariantGetOldQlnVariant"), std::string::npos);
  }
}

TEST(QlnVariant, ToTheOlderLayout) {
  TQlnVariant v;
  uint16_t type = 99;
  TOldValueBuffer b = Filled(0xEE);

  QlnVariantGetOldQlnVariant(v, type, b, 10);  // empty: MaxLen + 1 zero bytes
  EXPECT_EQ(type, 0);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Bytes(b)[i], 0) << i;
  EXPECT_EQ(Bytes(b)[11], 0xEE);
  b = Filled(0xEE);
  QlnVariantGetOldQlnVariant(v, type, b, 1000);  // never beyond the 256 bytes
  for (int i = 0; i < 256; ++i) EXPECT_EQ(Bytes(b)[i], 0) << i;

  QlnVariantSetDoubleValue(v, -3.75);
  QlnVariantGetOldQlnVariant(v, type, b, 255);
  double d;
  std::memcpy(&d, Bytes(b), 8);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(d, -3.75);

  QlnVariantSetBlobValue(v, 0x01020304);
  b = Filled(0xEE);
  QlnVariantGetOldQlnVariant(v, type, b, 255);
  EXPECT_EQ(type, 11);
  // Four bytes are written, low byte first, and the fifth keeps the marker: an integer leaves the
  // rest of the buffer as it was.
  EXPECT_EQ((std::vector<uint8_t>(Bytes(b), Bytes(b) + 5)), (std::vector<uint8_t>{4, 3, 2, 1, 0xEE}));

  QlnVariantSetInt64Value(v, -1);
  QlnVariantGetOldQlnVariant(v, type, b, 255);
  EXPECT_EQ(type, 20);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Bytes(b)[i], 0xFF);

  // Text: a counted wide string of at most 127 characters.
  QlnVariantSetStringValue(v, std::u16string(200, u'x'));
  QlnVariantGetOldQlnVariant(v, type, b, 255);
  EXPECT_EQ(type, 18);
  // The count takes two bytes and 127 characters take 254, which fills bytes 0 to 255 exactly. A
  // 128th character would end beyond the buffer.
  EXPECT_EQ(Bytes(b)[0] | Bytes(b)[1] << 8, 127);
  EXPECT_EQ(Bytes(b)[2], 'x');
  EXPECT_EQ(Bytes(b)[255], 0);  // high byte of character 127

  // Type 1: a short string cut to MaxLen.
  v.DataType = 1;
  v.StrValue = u"abcdef";
  QlnVariantGetOldQlnVariant(v, type, b, 4);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(b.Str(), "abcd");

  // Object references travel as doubles.
  QlnVariantSetObjectValue(v, 1000, 5);
  QlnVariantGetOldQlnVariant(v, type, b, 255);
  std::memcpy(&d, Bytes(b), 8);
  EXPECT_EQ(type, 1000);
  EXPECT_EQ(d, 5.0);

  v.DataType = 33;
  EXPECT_THROW(QlnVariantGetOldQlnVariant(v, type, b, 255), rtl::EAssertionFailed);
}

TEST(QlnVariant, FromTheOlderLayout) {
  TQlnVariant v;
  TOldValueBuffer b;
  b.Assign("h\xE9llo");
  QlnVariantSetOldQlnVariant(v, 1, b);
  EXPECT_EQ(v.DataType, 18);  // a short string becomes the engine's text value
  EXPECT_EQ(v.StrValue, u"h\u00E9llo");
  uint16_t type;
  TOldValueBuffer back;
  QlnVariantGetOldQlnVariant(v, type, back, 255);
  EXPECT_EQ(type, 18);  // and goes back as a counted wide string
  EXPECT_EQ(Bytes(back)[0], 5);

  const int32_t block = 4711;
  std::memcpy(Bytes(b), &block, 4);
  for (uint16_t code : {7, 11, 16, 19}) {
    QlnVariantSetOldQlnVariant(v, code, b);
    EXPECT_EQ(v.DataType, code);
    EXPECT_EQ(v.AsInt32(), 4711);
  }
  // This number needs more than 32 bits, so a value cut to an Int32 on the way would show.
  const int64_t big = INT64_C(-77777777777);
  std::memcpy(Bytes(b), &big, 8);
  QlnVariantSetOldQlnVariant(v, 20, b);
  EXPECT_EQ(v.AsInt64(), big);
  QlnVariantSetOldQlnVariant(v, 0, b);
  EXPECT_EQ(v.DataType, 0);

  // A count beyond the buffer reads no further than its 127 characters.
  b = Filled('y');
  Bytes(b)[0] = 0xFF;
  Bytes(b)[1] = 0xFF;
  QlnVariantSetOldQlnVariant(v, 18, b);
  EXPECT_EQ(v.StrValue.size(), 127u);

  EXPECT_THROW(QlnVariantSetOldQlnVariant(v, 2, b), rtl::EAssertionFailed);
  // A code that no 16-bit data type holds is unknown too, not a class.
  for (uint16_t code : {0x8000, 0xFFFF}) {
    // The type 16 set here must still be there after the exception: an unknown code is refused
    // without leaving the record cleared or half changed.
    QlnVariantSetInt32Value(v, 1);
    EXPECT_THROW(QlnVariantSetOldQlnVariant(v, code, b), rtl::EAssertionFailed) << code;
    EXPECT_EQ(v.DataType, 16);
  }
}

TEST(QlnVariant, ObjectReferencesSurviveTheRoundTrip) {
  // References go through a double in the older layout. A double holds each 32-bit integer
  // exactly, so even INT32_MIN and INT32_MAX must come back unchanged.
  for (int32_t ref : {0, 1, 5, -7, 65535, INT32_MAX, INT32_MIN}) {
    for (uint16_t cls : {32, 1000, 4000}) {
      TQlnVariant v, back;
      QlnVariantSetObjectValue(v, cls, ref);
      uint16_t type;
      TOldValueBuffer b;
      QlnVariantGetOldQlnVariant(v, type, b, 255);
      QlnVariantSetOldQlnVariant(back, type, b);
      EXPECT_EQ(back.DataType, cls);
      EXPECT_EQ(back.AsInt32(), ref) << ref;
    }
  }
  // A double that is no 32-bit number gives no reference.
  TOldValueBuffer b;
  for (double d : {1e12, -1e12, static_cast<double>(NAN)}) {
    std::memcpy(Bytes(b), &d, 8);
    TQlnVariant v;
    QlnVariantSetOldQlnVariant(v, 32, b);
    EXPECT_EQ(v.AsInt32(), 0);
  }
}

TEST(QlnVariant, EveryValueRoundTripsThroughTheOlderLayout) {
  std::vector<TQlnVariant> values(7);
  QlnVariantSetDoubleValue(values[0], 1.0 / 3);
  QlnVariantSetInt32Value(values[1], INT32_MIN);
  QlnVariantSetInt64Value(values[2], INT64_MAX);
  QlnVariantSetMemoValue(values[3], 1);
  QlnVariantSetBlobValue(values[4], 2);
  QlnVariantSetWideMemoValue(values[5], 3);
  QlnVariantSetStringValue(values[6], u"\u4E00 wide");
  for (const TQlnVariant& v : values) {
    uint16_t type;
    TOldValueBuffer b;
    TQlnVariant back;
    QlnVariantGetOldQlnVariant(v, type, b, 255);
    QlnVariantSetOldQlnVariant(back, type, b);
    EXPECT_EQ(back.DataType, v.DataType);
    EXPECT_EQ(back.StrValue, v.StrValue);
    // The text form stands in for comparing the value bytes, because the types use a different
    // number of them.
    EXPECT_EQ(QlnVariantGetLongStringValue(back), QlnVariantGetLongStringValue(v));
  }
}

}  // namespace
