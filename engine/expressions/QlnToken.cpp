/*
 * Turns literals, strings, blocks and relation sets into the bytes of an expression's code and
 * reads them back. The append functions add to the end of a code string, and multi-byte values go
 * low byte first whatever the machine. The readers take a 1-based position that the caller carries
 * from one read to the next; they advance it past what they read and leave it alone when they
 * fail. Append functions that can refuse their input do so before writing, so a refusal leaves the
 * code as it was. Opcodes are written by the append side but not consumed by the readers, which
 * start at the byte after one.
 */
#include "QlnToken.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "foundation/QlnDate.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"

namespace QlnToken {

namespace {

// Little-endian bytes of an unsigned value.
template <typename T>
void AppendLE(std::string& Code, T Value) {
  for (size_t i = 0; i < sizeof(T); ++i) Code += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

// The unsigned value of the Size bytes at Pos, when the code holds them.
template <typename T>
bool ReadLE(std::string_view Code, int32_t& Pos, T& Value) {
  const int64_t p = Pos;
  // The sum is made in 64 bits so that a position near the 32-bit limit cannot wrap. In a code of
  // 4 bytes a word can be read at 3 (3 - 1 + 2 = 4) but not at 4.
  if (p < 1 || p - 1 + static_cast<int64_t>(sizeof(T)) > static_cast<int64_t>(Code.size())) return false;
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<T>(static_cast<uint8_t>(Code[static_cast<size_t>(p - 1) + i])) << (8 * i);
  Value = v;
  Pos = static_cast<int32_t>(p + static_cast<int64_t>(sizeof(T)));
  return true;
}

// The literal as 8-bit text; false when it holds a character beyond ASCII
// (no literal form has one).
bool Narrow(std::u16string_view Text, std::string& Out) {
  Out.clear();
  for (char16_t c : Text) {
    // Out keeps the characters before the refused one, so it is of use only after true.
    if (c > 0x7F) return false;
    Out += static_cast<char>(c);
  }
  return true;
}

// A timestamp text as the engine date-time number.
bool TimeStampValue(std::string_view Text, double& Value) {
  QlnDate::TQlnTimeStamp ts{};
  if (QlnDate::StringToQlnTimeStamp(Text, ts) != 0) return false;
  Value = QlnDate::QlnTimeStampToQlnDateTime(ts);
  return true;
}

}  // namespace

void AppendByte(std::string& Code, uint8_t B) { Code += static_cast<char>(B); }

void AppendOpWord(std::string& Code, uint8_t Op, uint16_t Value) {
  AppendByte(Code, Op);
  AppendLE(Code, Value);
}

void AppendDouble(std::string& Code, double Value) {
  AppendByte(Code, tkDouble);
  AppendLE(Code, std::bit_cast<uint64_t>(Value));
}

// No opcode goes in front of the eight bytes; the caller writes whatever must precede them.
void AppendRelationSet(std::string& Code, uint64_t Set) { AppendLE(Code, Set); }

void AppendNumberToken(std::string& Code, uint16_t Value) {
  if (Value <= 0xFF) {
    AppendByte(Code, tkByte);
    AppendByte(Code, static_cast<uint8_t>(Value));
  } else {
    AppendOpWord(Code, tkWord, Value);
  }
}

void AppendNumberLiteral(std::string& Code, double Value) {
  // Whole numbers from 1 to 65535 take the short forms: 255 becomes a byte token, 256 a word
  // token. 0, negatives, fractions and 65536 keep the full double.
  if (Value >= 1 && Value <= 0xFFFF && Value == std::floor(Value))
    AppendNumberToken(Code, static_cast<uint16_t>(Value));
  else
    AppendDouble(Code, Value);
}

bool AppendString(std::string& Code, std::u16string_view Text) {
  // The count is stored in a word, so a longer text could not be described.
  if (Text.size() > 0xFFFF) return false;
  AppendOpWord(Code, tkString, static_cast<uint16_t>(Text.size()));
  // Each unit's two bytes, low first, into room made once.
  size_t at = Code.size();
  Code.resize(at + 2 * Text.size());
  for (const char16_t c : Text) {
    Code[at++] = static_cast<char>(c & 0xFF);
    Code[at++] = static_cast<char>(c >> 8);
  }
  return true;
}

void AppendControlChar(std::string& Code, char16_t C) {
  // Keeps the low five bits, so upper and lower case give the same character: M (77) and m (109)
  // both become 13.
  const auto control = static_cast<char16_t>(C & 31);
  QlnResult::Discard(AppendString(Code, std::u16string_view(&control, 1)), "one character always fits");
}

bool AppendShortBlock(std::string& Code, std::string_view Block) {
  if (Block.size() > MaxShortBlock) return false;
  AppendByte(Code, static_cast<uint8_t>(Block.size()));
  Code += Block;
  return true;
}

int16_t AppendNumericText(std::string& Code, std::u16string_view Literal) {
  std::string text;
  if (!Narrow(Literal, text) || text.empty()) return QlnErr::InvalidNumber;
  const auto stops = std::count(text.begin(), text.end(), '.');
  // This test must come before the one for a colon, because a timestamp may hold a colon in its
  // time part as well.
  if (text.find('_') != std::string::npos || stops == 2) {
    double value = 0;
    if (!TimeStampValue(text, value)) return QlnErr::InvalidNumber;
    AppendDouble(Code, value);
    return 0;
  }
  if (text.find(':') != std::string::npos) {
    int16_t minutes = 0;
    if (QlnDate::StringToZeit(text, minutes) != 0) return QlnErr::InvalidNumber;
    AppendNumberToken(Code, static_cast<uint16_t>(minutes));
    return 0;
  }
  // Only digits and one point get through, which keeps signs, exponents and words such as inf away
  // from from_chars.
  if (stops > 1 || text.front() == '.' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
    return QlnErr::InvalidNumber;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  // The whole text must be consumed, and a number too large for a double is refused.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return QlnErr::InvalidNumber;
  AppendNumberLiteral(Code, value);
  return 0;
}

int16_t AppendDateText(std::string& Code, std::u16string_view Text) {
  double value = 0;
  if (!TimeStampValue(rtl::WideToAnsi(Text), value)) return 137;
  AppendDouble(Code, value);
  return 0;
}

int16_t AppendTimeText(std::string& Code, std::u16string_view Text) {
  int16_t minutes = 0;
  if (QlnDate::StringToZeit(rtl::WideToAnsi(Text), minutes) != 0) return 140;
  // Stored as a double even when small, unlike a time inside a numeric literal, which becomes a
  // byte or word token.
  AppendDouble(Code, minutes);
  return 0;
}

bool ReadByte(std::string_view Code, int32_t& Pos, uint8_t& Value) { return ReadLE(Code, Pos, Value); }

bool ReadWord(std::string_view Code, int32_t& Pos, uint16_t& Value) { return ReadLE(Code, Pos, Value); }

bool ReadDouble(std::string_view Code, int32_t& Pos, double& Value) {
  uint64_t bits = 0;
  if (!ReadLE(Code, Pos, bits)) return false;
  Value = std::bit_cast<double>(bits);
  return true;
}

bool ReadRelationSet(std::string_view Code, int32_t& Pos, uint64_t& Value) {
  return ReadLE(Code, Pos, Value);
}

bool ReadString(std::string_view Code, int32_t& Pos, std::u16string& Text) {
  // Works on a copy, so that a count that reads well but is followed by too few bytes leaves Pos
  // unmoved.
  int32_t p = Pos;
  uint16_t count = 0;
  if (!ReadWord(Code, p, count)) return false;
  // Checked before the resize, so Text stays untouched on failure and the loop below cannot run
  // past the end.
  if (static_cast<int64_t>(p) - 1 + 2 * static_cast<int64_t>(count) > static_cast<int64_t>(Code.size()))
    return false;
  Text.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t unit = 0;
    QlnResult::Discard(ReadWord(Code, p, unit), "the count was checked against the code's size");
    Text[i] = static_cast<char16_t>(unit);
  }
  Pos = p;
  return true;
}

bool ReadShortBlock(std::string_view Code, int32_t& Pos, std::string_view& Block) {
  int32_t p = Pos;
  uint8_t length = 0;
  if (!ReadByte(Code, p, length)) return false;
  if (static_cast<int64_t>(p) - 1 + length > static_cast<int64_t>(Code.size())) return false;
  // The block is a view into Code, not a copy, and lasts only as long as the code's bytes do.
  Block = Code.substr(static_cast<size_t>(p - 1), length);
  Pos = p + length;
  return true;
}

bool SingleField(std::string_view Code, uint8_t& RltnIdx, uint16_t& Column) {
  if (Code.size() != 4 || static_cast<uint8_t>(Code[0]) != tkField) return false;
  // Position 2 is the byte after the opcode: one byte of relation index, then the column word, 4
  // bytes in all.
  int32_t pos = 2;
  QlnResult::Discard(ReadByte(Code, pos, RltnIdx), "the code's size was checked");
  QlnResult::Discard(ReadWord(Code, pos, Column), "the code's size was checked");
  return true;
}

bool SinglePath(std::string_view Code) {
  // The second byte holds the number of three-byte steps less one: 0 needs a code of 5 bytes, 2
  // one of 11. Any further token makes the length differ, and the steps themselves are not
  // examined.
  return Code.size() >= 2 && static_cast<uint8_t>(Code[0]) == tkPath &&
         Code.size() == 2 + 3 * (size_t{static_cast<uint8_t>(Code[1])} + 1);
}

}  // namespace QlnToken
