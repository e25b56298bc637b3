/*
 * Checks the conversions between a column's bytes in a record and a caller's buffer:
 * FieldToGeneric reads, GenericToField stores, and ColumnDefToFieldSpec translates the column's
 * definition. Each test builds one or more Column objects, puts a value into the record directly
 * or through GenericToField, then reads it back or inspects the raw bytes. The conversions return
 * whether they took place, and FieldToGeneric reports null separately through isNull. The level
 * passed to them has to match the level the Column was built with, 3 by default and 1 in the
 * level-one test.
 */
#include "tables/QlnRelation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/RtlExceptions.h"

using namespace QlnDataFile;
using namespace QlnRelation;

namespace {

// One column of the given type in a table of the level, with a record.
struct Column {
  // AddColumn is checked with EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow. Enumeration, auto-increment, link and relation columns get a
  // stand-by specification when the caller gives none, so a test can name just the type.
  Column(int16_t type, int32_t size = 10, uint16_t flags = 0, const std::string& spec = "", int16_t level = 3) {
    f.Level = level;
    std::string s = spec;
    if (s.empty() && type == ctEnum) s = "a,b,c";
    if (s.empty() && (type == ctAutoInc || type == ctLink || type == ctRelation)) s = "other";
    EXPECT_EQ(f.AddColumn("X", type, size, flags, s), 0);
    // Sized only after AddColumn, when the column is part of the definition. The zero bytes are
    // the starting value tests rely on: a ctString column reads as null before anything is stored.
    record.assign(f.RecordSize + 8, 0);
  }
  const TColumnDefinition& Def() const { return f.Column(1); }
  // The single column starts at the record's first byte, so tests index the stored form directly.
  // The pointer goes into the vector and lasts only while record is not resized.
  uint8_t* Value() { return record.data(); }
  TQlnDataFile f;
  std::vector<uint8_t> record;
};

// Takes the length from the first byte, so no terminator is needed: the bytes 3, 'a', 'b', 'c'
// give "abc".
std::string ShortText(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(FieldConversion, FormatsEachTypeAccepts) {
  struct Case {
    const char* Name;
    int16_t Type;
    const char* Reads;   // formats FieldToGeneric gives
    const char* Writes;  // formats GenericToField takes
    const char* Text;    // a readable text of the type
  };
  // The digits in Reads and Writes are a set of format numbers. A small integer has Reads 01234
  // and Writes 0134, so format 2 must be readable but refused when storing. Text is copied into a
  // 128-byte source, so a new row's text may have at most 127 characters.
  const Case cases[] = {
      {"char", ctChar, "12345", "034", "x"},
      {"string", ctString, "034", "034", "x"},
      {"small integer", ctSmallInt, "01234", "0134", "12"},
      {"float", ctFloat, "0234", "01234", "1.5"},
      {"byte", ctByte, "01234", "01234", "12"},
      {"boolean", ctBoolean, "01234", "0134", "true"},
      {"date", ctDate, "01234", "0234", "24.12.2026"},
      {"memo", ctMemo, "0134", "0", ""},
      {"enumeration", ctEnum, "014", "014", "2"},
      {"auto-increment", ctAutoInc, "0124", "012", "5"},
      {"link", ctLink, "014", "014", "5"},
      {"blob", ctBlob, "0134", "0", ""},
      {"relation", ctRelation, "34", "", ""},
      {"time", ctTime, "01234", "01234", "12:30"},
      {"integer", ctInteger, "0134", "01234", "12"},
      {"date-time", ctDateTime, "0234", "0234", "24.12.2026_12:30"},
      {"wide string", ctWideString, "0345", "0345", "x"},
      {"wide memo", ctWideMemo, "0134", "0", ""},
      {"64-bit integer", ctInt64, "01346", "012346", "12"},
      {"GUID", ctGuid, "034", "034", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // One record serves all the formats of a type, so from the second format on the read sees what
    // the earlier writes stored.
    Column col(c.Type);
    for (uint16_t format = 0; format <= 6; ++format) {
      const bool reads = std::strchr(c.Reads, '0' + format) != nullptr;
      const bool writes = std::strchr(c.Writes, '0' + format) != nullptr;
      uint8_t buffer[64] = {};
      bool isNull;
      EXPECT_EQ(FieldToGeneric(col.Value(), col.Def(), 3, buffer, sizeof buffer, isNull, format), reads)
          << "read format " << format;
      // A source for every format.
      uint8_t source[128] = {};
      // A format without a case in the switch below, such as gfNative, gets the zeroed source as
      // its value.
      int32_t one = 1;
      double day = 46380.5;  // 24 December 2026, noon
      int64_t big = 1;
      std::u16string wide = u"x";
      switch (format) {
        case gfInteger:
          std::memcpy(source, &one, 4);
          break;
        case gfDouble:
          std::memcpy(source, &day, 8);
          break;
        case gfText:
          std::strcpy(reinterpret_cast<char*>(source), c.Text);
          break;
        case gfShortString:
          source[0] = static_cast<uint8_t>(std::strlen(c.Text));
          std::memcpy(source + 1, c.Text, source[0]);
          break;
        case gfWideText:
          // Four bytes are the one UTF-16 unit of "x" and its two-byte terminator.
          std::memcpy(source, wide.c_str(), 4);
          break;
        case gfInt64:
          std::memcpy(source, &big, 8);
          break;
      }
      EXPECT_EQ(GenericToField(source, false, format, col.Value(), col.Def(), 3), writes)
          << "write format " << format;
    }
  }
}

TEST(FieldConversion, CharAndStringTexts) {
  Column ch(ctChar);
  ch.Value()[0] = 'q';
  char text[8];
  bool isNull;
  ASSERT_TRUE(FieldToGeneric(ch.Value(), ch.Def(), 3, text, 2, isNull, gfText));
  EXPECT_STREQ(text, "q");
  EXPECT_FALSE(FieldToGeneric(ch.Value(), ch.Def(), 3, text, 1, isNull, gfText));  // no room for both

  Column st(ctString, 10);
  for (uint16_t format : {gfNative, gfText, gfShortString}) {
    uint8_t buffer[16];
    // Reset on each pass, so that a true left by the format before cannot satisfy the check.
    isNull = false;
    ASSERT_TRUE(FieldToGeneric(st.Value(), st.Def(), 3, buffer, sizeof buffer, isNull, format));
    EXPECT_TRUE(isNull) << format;  // an empty text is null in every form
  }
  const std::string twenty(20, 'z');
  uint8_t source[32];
  // A text longer than the column is cut, not refused: length 20 comes in, and the stored length
  // byte becomes 10.
  source[0] = 20;
  std::memcpy(source + 1, twenty.data(), 20);
  ASSERT_TRUE(GenericToField(source, false, gfShortString, st.Value(), st.Def(), 3));
  EXPECT_EQ(st.Value()[0], 10);
  uint8_t back[32];
  // Six bytes hold the length byte and five characters, so five of the ten stored z's come back.
  ASSERT_TRUE(FieldToGeneric(st.Value(), st.Def(), 3, back, 6, isNull, gfShortString));
  EXPECT_EQ(ShortText(back), "zzzzz");  // cut to the buffer
}

TEST(FieldConversion, FixedTextsOfBooleansBlobsAndEnumerations) {
  Column bo(ctBoolean);
  // Words that do not mean true are stored as false instead of being refused: "yes" reads back as
  // "False".
  for (const char* t : {"TRUE", "true", "yes", "False"}) {
    ASSERT_TRUE(GenericToField(t, false, gfText, bo.Value(), bo.Def(), 3));
    char text[8];
    bool isNull;
    ASSERT_TRUE(FieldToGeneric(bo.Value(), bo.Def(), 3, text, sizeof text, isNull, gfText));
    EXPECT_STREQ(text, std::string(t) == "TRUE" || std::string(t) == "true" ? "True" : "False") << t;
  }
  Column bl(ctBlob);
  char text[16];
  uint8_t shortText[16];
  bool isNull;
  ASSERT_TRUE(FieldToGeneric(bl.Value(), bl.Def(), 3, text, sizeof text, isNull, gfText));
  EXPECT_STREQ(text, "(Blob)");
  EXPECT_TRUE(isNull);
  ASSERT_TRUE(FieldToGeneric(bl.Value(), bl.Def(), 3, shortText, sizeof shortText, isNull, gfShortString));
  EXPECT_EQ(ShortText(shortText), "(Memo)");
  // A nonzero value makes the blob count as filled. The capitals in the placeholder text tell
  // filled from empty, and isNull changes with them.
  bl.Value()[0] = 9;
  FieldToGeneric(bl.Value(), bl.Def(), 3, text, sizeof text, isNull, gfText);
  FieldToGeneric(bl.Value(), bl.Def(), 3, shortText, sizeof shortText, isNull, gfShortString);
  EXPECT_STREQ(text, "(BLOB)");
  EXPECT_EQ(ShortText(shortText), "(MEMO)");
  EXPECT_FALSE(isNull);

  Column en(ctEnum, 0, cfNullable);
  en.Value()[0] = 3;
  // The value takes byte 0. With byte 1 set to 1 in this nullable column, the read must report not
  // null.
  en.Value()[1] = 1;
  ASSERT_TRUE(FieldToGeneric(en.Value(), en.Def(), 3, shortText, sizeof shortText, isNull, gfShortString));
  EXPECT_EQ(ShortText(shortText), "3");
  EXPECT_FALSE(isNull);
  // Only values the record check accepts are stored.
  int32_t v = 255;
  // A refused value must leave the record as it was, so the 3 stored above is checked again
  // afterwards.
  EXPECT_FALSE(GenericToField(&v, false, gfInteger, en.Value(), en.Def(), 3));
  EXPECT_EQ(en.Value()[0], 3);
  // An enumeration takes its number as text. Text that is no number raises an exception, unlike
  // the out-of-range number above, which only returns false.
  uint8_t notANumber[] = {3, 'a', 'b', 'c'};
  EXPECT_THROW(GenericToField(notANumber, false, gfShortString, en.Value(), en.Def(), 3), rtl::EConvertError);
}

TEST(FieldConversion, SixtyFourBitIntegersKeepTheirRange) {
  Column c(ctInt64, 0, cfNullable);
  // This is 2^53 + 1. A conversion that went through a double would give 9007199254740992, so the
  // exact match proves that text and 64-bit formats avoid that detour.
  const int64_t big = 9007199254740993;  // not a double
  uint8_t source[32] = {};
  std::string text = std::to_string(big);
  std::strcpy(reinterpret_cast<char*>(source), text.c_str());
  ASSERT_TRUE(GenericToField(source, false, gfText, c.Value(), c.Def(), 3));
  int64_t got = 0;
  bool isNull = true;
  ASSERT_TRUE(FieldToGeneric(c.Value(), c.Def(), 3, &got, 8, isNull, gfInt64));
  EXPECT_EQ(got, big);
  EXPECT_FALSE(isNull);
  char back[32];
  ASSERT_TRUE(FieldToGeneric(c.Value(), c.Def(), 3, back, sizeof back, isNull, gfText));
  EXPECT_EQ(std::string(back), text);
  int32_t narrow;
  EXPECT_FALSE(FieldToGeneric(c.Value(), c.Def(), 3, &narrow, 4, isNull, gfInteger));  // does not fit
  double d = 3e12;
  ASSERT_TRUE(GenericToField(&d, false, gfDouble, c.Value(), c.Def(), 3));
  FieldToGeneric(c.Value(), c.Def(), 3, &got, 8, isNull, gfInt64);
  EXPECT_EQ(got, 3000000000000);
  // The second argument stores null, although the source still points at 3e12.
  ASSERT_TRUE(GenericToField(&d, true, gfDouble, c.Value(), c.Def(), 3));
  FieldToGeneric(c.Value(), c.Def(), 3, &got, 8, isNull, gfInt64);
  EXPECT_TRUE(isNull);
}

TEST(FieldConversion, SmallBuffersAreNeverOverrun) {
  Column ws(ctWideString, 40);
  std::u16string fifty(50, u'w');
  ASSERT_TRUE(GenericToField(fifty.c_str(), false, gfWideText, ws.Value(), ws.Def(), 3));
  EXPECT_EQ(ws.Value()[0], 40);  // cut to the column
  Column ch(ctChar);
  ch.Value()[0] = 'c';
  struct Case {
    Column* Col;
    uint16_t Format;
    int Size;
  };
  Column st(ctString, 10);
  st.Value()[0] = 3;
  std::memcpy(st.Value() + 1, "abc", 3);
  // Sizes 1 and 3 end in the middle of a UTF-16 unit, and size 0 leaves no room even for a
  // terminator or length byte.
  const Case cases[] = {
      {&ws, gfWideText, 0}, {&ws, gfWideText, 1}, {&ws, gfWideText, 2}, {&ws, gfWideText, 3},
      {&ws, gfNative, 0},   {&ws, gfNative, 3},   {&ws, gfText, 0},     {&ch, gfWideText, 2},
      {&ch, gfWideText, 3}, {&st, gfText, 0},     {&st, gfShortString, 0}, {&st, gfNative, 1},
  };
  for (const Case& c : cases) {
    uint8_t buffer[80];
    std::memset(buffer, 0xEE, sizeof buffer);
    bool isNull;
    // The result is ignored because both refusing and cutting are acceptable here. What counts is
    // that bytes from Size on keep the 0xEE fill; for size 0 that is the whole buffer.
    FieldToGeneric(c.Col->Value(), c.Col->Def(), 3, buffer, c.Size, isNull, c.Format);
    for (int k = c.Size; k < 80; ++k)
      ASSERT_EQ(buffer[k], 0xEE) << "format " << c.Format << " size " << c.Size << " wrote byte " << k;
  }
}

TEST(FieldConversion, LevelOneConvertsTextsAndReals) {
  Column st(ctString, 10, 0, "", 1);
  uint8_t source[] = {2, 0xC4, 'x'};  // Windows-1252 A-umlaut
  ASSERT_TRUE(GenericToField(source, false, gfShortString, st.Value(), st.Def(), 1));
  EXPECT_EQ(st.Value()[1], 0x8E);  // code page 850
  char text[8];
  bool isNull;
  // Reading converts back, so the caller gets the 0xC4 it stored and not the 0x8E in the record.
  ASSERT_TRUE(FieldToGeneric(st.Value(), st.Def(), 1, text, sizeof text, isNull, gfText));
  EXPECT_STREQ(text, "\xC4x");
  Column fl(ctFloat, 2, 0, "", 1);
  double x = -2.5;
  ASSERT_TRUE(GenericToField(&x, false, gfDouble, fl.Value(), fl.Def(), 1));
  // An IEEE double of -2.5 would begin with a zero byte in little-endian order, so 0x82 shows that
  // level one stores another form. The value is exact in binary, which allows the plain comparison
  // after the round trip.
  EXPECT_EQ(fl.Value()[0], 0x82);
  double back = 0;
  ASSERT_TRUE(FieldToGeneric(fl.Value(), fl.Def(), 1, &back, 8, isNull, gfDouble));
  EXPECT_EQ(back, -2.5);
}

TEST(FieldConversion, ColumnDefToFieldSpec) {
  struct Case {
    int16_t Type;
    int32_t Size;
    std::string Spec;
    uint16_t DataType;
    int32_t SpecSize;
    std::string Name, Specification;
  };
  // Two rows change on the way: ctChar becomes a ctString of size 1, and a link's path is reduced
  // to the bare file name, so "c:\data\customers.dat" gives "customers". The other rows keep type
  // and size.
  const Case cases[] = {
      {ctChar, 0, "", ctString, 1, "X", ""},
      {ctString, 25, "", ctString, 25, "X", ""},
      {ctFloat, 3, "", ctFloat, 3, "X", ""},
      {ctLink, 0, "c:\\data\\customers.dat", ctLink, 0, "X", "customers"},
      {ctWideString, 30, "", ctWideString, 30, "X", ""},
      {ctSmallInt, 0, "", ctSmallInt, 0, "X", ""},
  };
  for (const Case& c : cases) {
    Column col(c.Type, c.Size, 0, c.Spec);
    QlnTypes::TQlnFieldSpec spec;
    ColumnDefToFieldSpec(col.Def(), spec);
    EXPECT_EQ(uint16_t{spec.DataType}, c.DataType);
    EXPECT_EQ(int32_t{spec.Size}, c.SpecSize);
    EXPECT_STREQ(spec.Name, c.Name.c_str());
    EXPECT_STREQ(spec.Specification, c.Specification.c_str());
  }
}

}  // namespace
