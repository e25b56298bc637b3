// Token code: the compiled form of every expression of the engine, and the
// routines that write and read its pieces.
//
// Token code is a byte string (std::string) made by the coder and read by
// the solver; every other part of the engine stores and passes it without
// looking inside. It has no header, no terminator and no length of its own,
// and it is read at 1-based positions. Callers store it (index expressions,
// calculated columns, the engine interface), so every form below is exact
// to the byte:
//
//   byte     operands                          written for
//   3F       -                                 NULL
//   40       f64                               a number that is not an integer
//                                              1..65535 (so also 0), a date or
//                                              date-time literal (the engine
//                                              date-time number), a T'..'
//                                              time (its minutes as a double)
//   41       u16 n, n UTF-16 units             a string literal; ^c (one unit,
//                                              the code of c and 31)
//   42       u16                               a value 256..65535
//   43       u8                                a value 0..255 (numeric literals
//                                              1..255; 0 only for enumeration
//                                              values, truth words and times)
//   44       relation index                    a table used as a value
//   48       u16 font number                   @name
//   B9       relation index, u16 column        a column
//   FE       k, k+1 x (relation index, u16)    a path over link columns
//   FF       u16 variable number               a variable, a definition, the
//                                              hidden variable of an aggregate
//   FB       u16 variable number, u8 dims      an array variable
//   B5       u16 variable number               a variable holding an object
//   B6 / B7  u16 member number                 a property / method
//   E2       u16 job number                    a job; Default is E2 00 00
//   E7 / E8  u16 function number               an external / registered function
//   C8..D1   code                              a built-in of that catalogue group
//   D2, F8   short block                       Print, Fields
//   D5       u16 n, n units, argument, 00      Choice with its choice table
//   D7       FA, short block, 00               NLoop
//   D8..E1   u64 relation set, short block     the set functions (then maybe 47)
//   F7       28, 41 path, argument, 29         ExecMacro
//   5B       short block (after 8A)            a set literal
//   other    -                                 operators and punctuation
//
// Multi-byte operands are little-endian; doubles are IEEE 754 binary64. A
// short block is a length byte n and n bytes (at most 255). Variable numbers
// with bit 15 set are relative to the running job's frame (QlnVars).
//
// The readers take token code as outside input: they never read beyond the
// code and answer false, or an error, for a form that the code cuts off.
// QlnParse::ExtractWord reads number tokens (42, 43); QlnExpression::
// GetVarWord also accepts a variable there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QlnToken {

// --- Literals and constants
constexpr uint8_t tkNull = 0x3F;
constexpr uint8_t tkDouble = 0x40;
constexpr uint8_t tkString = 0x41;
constexpr uint8_t tkWord = 0x42;
constexpr uint8_t tkByte = 0x43;
constexpr uint8_t tkTable = 0x44;
constexpr uint8_t tkFontNr = 0x48;

// --- Data references
constexpr uint8_t tkField = 0xB9;
constexpr uint8_t tkPath = 0xFE;
constexpr uint8_t tkVar = 0xFF;
constexpr uint8_t tkArray = 0xFB;
constexpr uint8_t tkObject = 0xB5;
constexpr uint8_t tkProperty = 0xB6;
constexpr uint8_t tkMethod = 0xB7;
constexpr uint8_t tkJob = 0xE2;

// --- Operators and punctuation
constexpr uint8_t tkExclamation = 0x21;
constexpr uint8_t tkOpen = 0x28;
constexpr uint8_t tkClose = 0x29;
constexpr uint8_t tkMultiply = 0x2A;
constexpr uint8_t tkAdd = 0x2B;
constexpr uint8_t tkAnd = 0x2C;  // also the argument separator
constexpr uint8_t tkSubtract = 0x2D;
constexpr uint8_t tkDot = 0x2E;  // member access; decimals of a format
constexpr uint8_t tkDivide = 0x2F;
constexpr uint8_t tkColon = 0x3A;  // format width
constexpr uint8_t tkSemicolon = 0x3B;
constexpr uint8_t tkFormatF = 0x46;
constexpr uint8_t tkSuffixS = 0x47;
constexpr uint8_t tkHL = 0x49;
constexpr uint8_t tkVL = 0x4A;
constexpr uint8_t tkEVL = 0x4B;
constexpr uint8_t tkVX = 0x4C;
constexpr uint8_t tkCentred = 0x58;
constexpr uint8_t tkLeftWidth = 0x59;
constexpr uint8_t tkRightWidth = 0x5A;
constexpr uint8_t tkBracket = 0x5B;
constexpr uint8_t tkOr = 0x5C;
constexpr uint8_t tkBracketClose = 0x5D;
constexpr uint8_t tkUnderscore = 0x5F;
constexpr uint8_t tkBraceClose = 0x7D;
constexpr uint8_t tkNot = 0x7E;
constexpr uint8_t tkVon = 0x7F;
constexpr uint8_t tkLess = 0x80;
constexpr uint8_t tkLessEqual = 0x81;
constexpr uint8_t tkEqual = 0x82;
constexpr uint8_t tkNotEqual = 0x83;
constexpr uint8_t tkGreaterEqual = 0x84;
constexpr uint8_t tkGreater = 0x85;
constexpr uint8_t tkContains = 0x86;
constexpr uint8_t tkLike = 0x87;
constexpr uint8_t tkSimilar = 0x88;
constexpr uint8_t tkIn = 0x8A;
constexpr uint8_t tkMod = 0x99;
constexpr uint8_t tkDiv = 0x9A;
constexpr uint8_t tkAssign = 0xFD;

// --- Built-in functions: the group byte, then the catalogue code
constexpr uint8_t tgDates = 0xC8;
constexpr uint8_t tgStrings = 0xC9;
constexpr uint8_t tgMath = 0xCA;
constexpr uint8_t tgTables = 0xCB;
constexpr uint8_t tgTextFiles = 0xCC;
constexpr uint8_t tgFiles = 0xCE;
constexpr uint8_t tgMisc = 0xCF;
constexpr uint8_t tgFonts = 0xD1;
constexpr uint8_t tkExternal = 0xE7;
constexpr uint8_t tkRegistered = 0xE8;

// --- Group-0 built-ins with their own argument forms
constexpr uint8_t tkPrint = 0xD2;
constexpr uint8_t tkAlles = 0xD3;
constexpr uint8_t tkChoice = 0xD5;
constexpr uint8_t tkChoicePrepass = 0xD6;  // only in the coder's trial run, never stored
constexpr uint8_t tkNLoop = 0xD7;
constexpr uint8_t tkSel = 0xD8;
constexpr uint8_t tkLink = 0xD9;
constexpr uint8_t tkExists = 0xDA;
constexpr uint8_t tkLinkCount = 0xDB;
constexpr uint8_t tkLinkSum = 0xE1;
constexpr uint8_t tkNLoopBlock = 0xFA;
constexpr uint8_t tkExecMacro = 0xF7;
constexpr uint8_t tkFields = 0xF8;
// Aggregates: never stored; the first byte of a hidden variable's name.
constexpr uint8_t tkSum = 0xF0;
constexpr uint8_t tkMax = 0xF1;
constexpr uint8_t tkMin = 0xF2;
constexpr uint8_t tkCount = 0xF3;
constexpr uint8_t tkAvg = 0xF4;
constexpr uint8_t tkZSum = 0xF5;
constexpr uint8_t tkZCount = 0xF6;

// Most bytes a short block holds.
constexpr size_t MaxShortBlock = 255;

// --- Appenders

void AppendByte(std::string& Code, uint8_t B);
// Op and Value, low byte first (three bytes).
void AppendOpWord(std::string& Code, uint8_t Op, uint16_t Value);
// 40 and the double.
void AppendDouble(std::string& Code, double Value);
// A value token: 43 and the byte for 0..255, 42 and the word above.
void AppendNumberToken(std::string& Code, uint16_t Value);
// The eight bytes of a relation index set.
void AppendRelationSet(std::string& Code, uint64_t Set);
// A numeric literal: an integer 1..65535 as a value token, any other value
// (0, fractions, large numbers) as a double.
void AppendNumberLiteral(std::string& Code, double Value);
// 41, the count and the UTF-16 units. False, nothing appended, for a text of
// more than 65535 units.
[[nodiscard]] bool AppendString(std::string& Code, std::u16string_view Text);
// ^C: the one-unit string of the code of C and 31.
void AppendControlChar(std::string& Code, char16_t C);
// The length byte and the bytes. False, nothing appended, for more than 255
// bytes: a block is never cut.
[[nodiscard]] bool AppendShortBlock(std::string& Code, std::string_view Block);

// --- Literal conversion (the texts as the coder scanned them)

// A literal of digits, full stops, colons and underscores: with an
// underscore or exactly two full stops a date or date-time (QlnDate::
// StringToQlnTimeStamp, written as the engine date-time number); else with
// colons a time (QlnDate::StringToZeit, written as a value token of its
// minutes); else a decimal number of digits with at most one full stop
// (AppendNumberLiteral). 0, or 46 for a text that does not convert (nothing
// appended).
[[nodiscard]] int16_t AppendNumericText(std::string& Code, std::u16string_view Literal);
// The text between the quotes of D'..': a date or date and time
// (StringToQlnTimeStamp) as a double; 0, or 137.
[[nodiscard]] int16_t AppendDateText(std::string& Code, std::u16string_view Text);
// The text between the quotes of T'..': a time (StringToZeit), its minutes
// as a double; 0, or 140.
[[nodiscard]] int16_t AppendTimeText(std::string& Code, std::u16string_view Text);

// --- Readers: the operand at Pos (1-based); Pos moves behind it. False, Pos
// unchanged, when the code ends before the operand does.

[[nodiscard]] bool ReadByte(std::string_view Code, int32_t& Pos, uint8_t& Value);
[[nodiscard]] bool ReadWord(std::string_view Code, int32_t& Pos, uint16_t& Value);
[[nodiscard]] bool ReadDouble(std::string_view Code, int32_t& Pos, double& Value);
// The eight bytes of a relation index set (bit i = relation index i).
[[nodiscard]] bool ReadRelationSet(std::string_view Code, int32_t& Pos, uint64_t& Value);
// A counted UTF-16 text (the operand of 41).
[[nodiscard]] bool ReadString(std::string_view Code, int32_t& Pos, std::u16string& Text);
// A short block: its bytes.
[[nodiscard]] bool ReadShortBlock(std::string_view Code, int32_t& Pos, std::string_view& Block);

// --- Whole references

// Code that is exactly one field reference (tkField, the relation index,
// the column word): true with RltnIdx and Column set; false, both
// unchanged, for any other code.
[[nodiscard]] bool SingleField(std::string_view Code, uint8_t& RltnIdx, uint16_t& Column);
// Code that is exactly one path (tkPath, the step count n - 1, then n steps
// of relation index and column word).
bool SinglePath(std::string_view Code);

}  // namespace QlnToken
