/*
 * Checks how literals, texts, dates and operands are turned into token code, and how the readers
 * take them out again. The append functions add bytes to the end of a string, which the tests
 * compare as hex. A refused value has to leave that string as it was. Readers work from a position
 * that counts from 1 and end just behind what they have read.
 */
#include "expressions/QlnToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Hex.h"

namespace {

using namespace QlnToken;

std::string Hex(const std::string& code) { return qlntest::ToHex(code.data(), code.size()); }

TEST(QlnToken, NumericLiterals) {
  // The first byte tells the form: 43 is followed by one byte, 42 by two with the low byte first,
  // and 40 by an eight-byte double. So 256 gives 42 00 01, and 12:30 is 12 * 60 + 30 = 750, or
  // 0x02EE, and gives 42 ee 02.
  struct Case {
    const char16_t* literal;
    int16_t error;
    const char* hex;
  } cases[] = {
      {u"1", 0, "4301"},
      {u"255", 0, "43ff"},
      {u"256", 0, "420001"},
      {u"65535", 0, "42ffff"},
      {u"007", 0, "4307"},                                 // the integer 7
      {u"1.0", 0, "4301"},                                 // an integer value, however written
      {u"0", 0, "400000000000000000"},                     // 0 is a double
      {u"65536", 0, "40000000000000f040"},
      {u"1.5", 0, "40000000000000f83f"},
      {u"12:30", 0, "42ee02"},                             // a time: 750 minutes
      {u"0:00", 0, "4300"},                                // a time of 0 is a value token
      {u"31.12.2001", 0, "4000000000a0502641"},            // day number 731216
      {u"31.12.2001_12:00", 0, "4000000000a1502641"},      // and half a day
      {u"1.2.3.4", 46, ""},                                // three full stops
      {u"31.13.2001", 46, ""},                             // no such date
      {u"1.2.3", 0, "4000000000ba532641"},                 // two full stops: 1 February 2003
      {u"25:00", 46, ""},
      {u"12:30.5", 46, ""},
      {u"1_2", 46, ""},
      {u"", 46, ""},
      {u".5", 46, ""},
      {u"1e5", 46, ""},
      {u"\u0661", 46, ""},                                 // a digit of another script
      {u"99999999999999999999999999999999999999999999999999999999999999999999999999999999"
       u"99999999999999999999999999999999999999999999999999999999999999999999999999999999"
       u"99999999999999999999999999999999999999999999999999999999999999999999999999999999"
       u"99999999999999999999999999999999999999999999999999999999999999999999999999999999",
       46, ""},                                            // beyond a double
  };
  for (const Case& c : cases) {
    // Starting with a byte already in place shows that the function appends and does not
    // overwrite, and that an error leaves earlier code intact.
    std::string code = "\x28";
    EXPECT_EQ(AppendNumericText(code, c.literal), c.error) << c.hex;
    EXPECT_EQ(Hex(code), std::string("28") + c.hex);  // nothing appended on error
  }
}

TEST(QlnToken, ValueAndLiteralNumbers) {
  std::string code;
  AppendNumberToken(code, 0);
  AppendNumberToken(code, 255);
  AppendNumberToken(code, 256);
  // The same 0 that gave 43 00 as a value token becomes a double as a literal. The fraction and
  // the negative number are doubles as well, while 65535 still fits the two-byte form.
  AppendNumberLiteral(code, 0);
  AppendNumberLiteral(code, 65535);
  AppendNumberLiteral(code, 0.25);
  AppendNumberLiteral(code, -3);
  EXPECT_EQ(Hex(code), "4300" "43ff" "420001" "400000000000000000" "42ffff" "40000000000000d03f"
                       "4000000000000008c0");
}

TEST(QlnToken, Strings) {
  std::string code;
  EXPECT_TRUE(AppendString(code, u"a"));
  // Behind the token 41 come a two-byte count of UTF-16 units and the units themselves, low byte
  // first.
  EXPECT_EQ(Hex(code), "4101006100");
  code.clear();
  // The code is the letter's place in the alphabet, whatever its case: M is the 13th, so both
  // calls store 0x0D.
  AppendControlChar(code, u'M');
  AppendControlChar(code, u'm');
  EXPECT_EQ(Hex(code), "4101000d00" "4101000d00");
  code.clear();
  EXPECT_TRUE(AppendString(code, u""));
  // Quotation marks are stored as ordinary units, without doubling or escaping.
  EXPECT_TRUE(AppendString(code, u"\u00E4'\""));
  EXPECT_EQ(Hex(code), "410000" "410300e40027002200");

  code = "x";
  // The count has 16 bits, so 65535 units are the limit. One more is refused, and nothing is
  // written.
  EXPECT_FALSE(AppendString(code, std::u16string(65536, u'a')));
  EXPECT_EQ(code, "x");
  EXPECT_TRUE(AppendString(code, std::u16string(65535, u'a')));
  EXPECT_EQ(code.size(), 1u + 3u + 2u * 65535u);

  std::u16string text;
  // Byte 1 is the "x" and byte 2 the string token. The reader expects to start behind the token,
  // at the count.
  int32_t pos = 3;
  ASSERT_TRUE(ReadString(code, pos, text));
  EXPECT_EQ(text, std::u16string(65535, u'a'));
  // The position ends one behind the last byte, since counting starts at 1.
  EXPECT_EQ(pos, static_cast<int32_t>(code.size()) + 1);
}

TEST(QlnToken, DateAndTimeTexts) {
  std::string code;
  EXPECT_EQ(AppendDateText(code, u"31.12.2001"), 0);
  // The other way of writing the same day gives the same day number; 12:00 adds half a day to it.
  EXPECT_EQ(AppendDateText(code, u"12/31/2001 12:00"), 0);
  // Here a time is stored as the double 750, unlike the two-byte token that AppendNumericText
  // makes from the same text.
  EXPECT_EQ(AppendTimeText(code, u"12:30"), 0);
  EXPECT_EQ(Hex(code), "4000000000a0502641" "4000000000a1502641" "400000000000708740");
  code.clear();
  EXPECT_EQ(AppendDateText(code, u"nonsense"), 137);
  EXPECT_EQ(AppendDateText(code, u"31.02.2001"), 137);
  // A character that does not belong to the date makes the whole text invalid; it is not dropped
  // in silence.
  EXPECT_EQ(AppendDateText(code, u"31.12.2001\u4E00"), 137);
  EXPECT_EQ(AppendTimeText(code, u"nonsense"), 140);
  EXPECT_EQ(AppendTimeText(code, u"24:01"), 140);
  // None of the five refused texts left a byte behind.
  EXPECT_EQ(code, "");
}

TEST(QlnToken, ShortBlocksAreNeverCut) {
  std::string code = "\xD8";
  EXPECT_TRUE(AppendShortBlock(code, std::string(255, '\x43')));
  // One byte for the opening 0xD8, one for the length and 255 of content make 257.
  EXPECT_EQ(code.size(), 257u);
  EXPECT_EQ(static_cast<uint8_t>(code[1]), 255);
  // A length of 256 does not fit into the single length byte, so the block is refused as a whole.
  EXPECT_FALSE(AppendShortBlock(code, std::string(256, '\x43')));
  EXPECT_EQ(code.size(), 257u);

  // Position 2 is the length byte, right behind the opening byte.
  int32_t pos = 2;
  std::string_view block;
  ASSERT_TRUE(ReadShortBlock(code, pos, block));
  EXPECT_EQ(block, std::string(255, '\x43'));
  EXPECT_EQ(pos, 258);
}

// With Amount the third column of table 1, "Amount * 2 > 100".
TEST(QlnToken, ComposedExpression) {
  std::string code;
  AppendByte(code, tkField);
  // The relation index takes one byte and the column two, low byte first, so table 1, column 3
  // follows the field token as 01 03 00.
  AppendOpWord(code, /* relation index */ 1, /* column */ 3);
  AppendByte(code, tkMultiply);
  EXPECT_EQ(AppendNumericText(code, u"2"), 0);
  AppendByte(code, tkGreater);
  EXPECT_EQ(AppendNumericText(code, u"100"), 0);
  // Operators stand between their operands, in the order of the text: field b9, multiply 2a, the
  // value 2, greater 85, and 100 as 0x64.
  EXPECT_EQ(Hex(code), "b90103002a4302854364");
}

TEST(QlnToken, OperandWords) {
  std::string code;
  AppendOpWord(code, tkVar, 0x8001);
  AppendOpWord(code, tkJob, 0);
  // The set is written as eight bytes, lowest first: bit 1 makes the first byte 02, and bit 62
  // makes the last one 40. The shift starts from a 64-bit 1, since an int is too narrow for it.
  AppendRelationSet(code, (uint64_t{1} << 62) | 2);
  EXPECT_EQ(Hex(code), "ff0180" "e20000" "0200000000000040");
}

// Every reader refuses an operand that the code cuts off and leaves the
// position; on success it moves behind the operand.
TEST(QlnToken, ReadersStopAtTheEndOfTheCode) {
  std::string code;
  AppendDouble(code, 2.5);
  EXPECT_TRUE(AppendString(code, u"xyz"));
  EXPECT_TRUE(AppendShortBlock(code, "abc"));
  AppendRelationSet(code, 0x1234);
  const size_t full = code.size();
  for (size_t cut = 0; cut <= full; ++cut) {
    const std::string part = code.substr(0, cut);
    // Starts behind the token byte of the double. The token of the string is read by ReadByte,
    // while the short block and the relation set have none of their own.
    int32_t pos = 2;
    double d = 0;
    std::u16string text;
    std::string_view block;
    uint64_t set = 0;
    uint8_t token = 0;
    // The chain stops at the first reader that fails, so the position checked below is the one
    // that reader left.
    const bool all = ReadDouble(part, pos, d) && ReadByte(part, pos, token) &&
                     ReadString(part, pos, text) && ReadShortBlock(part, pos, block) &&
                     ReadRelationSet(part, pos, set);
    EXPECT_EQ(all, cut == full) << cut;
    // A reader may stand at most one behind the last byte. For an empty part that would be 1, but
    // the start position 2 is left as it was, hence the lower bound of 2.
    EXPECT_LE(pos, std::max<int32_t>(static_cast<int32_t>(cut) + 1, 2)) << cut;
    if (!all) continue;
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(token, tkString);
    EXPECT_EQ(text, u"xyz");
    EXPECT_EQ(block, "abc");
    EXPECT_EQ(set, 0x1234u);
  }
  int32_t pos = 0;  // before the code
  uint8_t b = 0;
  EXPECT_FALSE(ReadByte(code, pos, b));
  // One behind the last byte is where a successful read ends, and nothing can be read from there.
  pos = static_cast<int32_t>(full) + 1;
  EXPECT_FALSE(ReadByte(code, pos, b));
}

TEST(QlnToken, WholeFieldAndPathReferences) {
  const auto bytes = [](std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); };
  struct Case {
    std::string code;
    bool field;
    uint8_t rltnIdx;
    uint16_t column;
    bool path;
  };
  // The byte after tkPath is one less than the number of steps, and each step takes three bytes. A
  // value of 1 therefore needs 2 + 2 * 3 = 8 bytes, and the code must have exactly that length.
  const std::vector<Case> cases = {
      {bytes({tkField, 3, 0x02, 0x01}), true, 3, 0x0102, false},
      {bytes({tkField, 3, 0x02}), false, 0, 0, false},              // cut short
      {bytes({tkField, 3, 0x02, 0x01, tkNull}), false, 0, 0, false},  // more follows
      {bytes({tkVar, 1, 0, 0}), false, 0, 0, false},
      {bytes({tkPath, 0, 1, 5, 0}), false, 0, 0, true},              // one step
      {bytes({tkPath, 1, 1, 5, 0, 2, 7, 0}), false, 0, 0, true},     // two steps
      {bytes({tkPath, 1, 1, 5, 0}), false, 0, 0, false},             // a step missing
      {bytes({tkPath, 0, 1, 5, 0, 9}), false, 0, 0, false},          // a byte too many
      {bytes({tkPath}), false, 0, 0, false},
      {std::string(), false, 0, 0, false},
  };
  for (const Case& c : cases) {
    // These starting values appear in none of the cases, so they show that SingleField leaves its
    // outputs alone when it answers false.
    uint8_t rltnIdx = 99;
    uint16_t column = 999;
    EXPECT_EQ(SingleField(c.code, rltnIdx, column), c.field) << Hex(c.code);
    EXPECT_EQ(rltnIdx, c.field ? c.rltnIdx : 99) << Hex(c.code);
    EXPECT_EQ(column, c.field ? c.column : 999) << Hex(c.code);
    EXPECT_EQ(SinglePath(c.code), c.path) << Hex(c.code);
  }
}

}  // namespace
