// The expression language's vocabulary: the catalogue of built-in functions,
// operator words and special forms, the identifier rule of stored names, and
// the reader of number operands that may also be variables.
//
// The catalogue is constant data. Its name table has 261 entries in the
// order of QlnString::StrCmpIAnsi (which places Ä with A and the names with
// an underscore after the letters); each entry is a name as written in
// expressions (at most 14 characters, Windows-1252), the code byte, the
// group byte and the language (2 English, 1 German synonym). Group 0 holds
// the operators and special forms, whose code alone is the token; the other
// groups (0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCE, 0xCF, 0xD1) are written before
// the code (see QlnToken). Several names share one (group, code): the 30
// German synonyms and the English pairs FileNo/FileNr, Avg/Mean,
// MilliSecond/Millisekunde, Exists/Sub, Choice/XWert, NTimes/XMal.
//
// The description table follows the name table's order with one entry for
// each name that has a description: kind (1 function, 2 operator, 3
// procedure), signature (argument types as letters separated by blanks,
// result first: only Abs "R R" and Access "X T S" have one), minimum
// parameters (1 for Abs and Access) and a one-line English text (may be
// empty). German synonyms of an English name carry none of their own; the
// pairs of Hour, Minute, Second, MilliSecond and CreateObject have none.
//
// Thread rules: the catalogue routines are pure; GetVarWord reads the
// session's variable store (one thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "foundation/QlnInterfaceCodes.h"

namespace QlnVars {
class TQlnVariables;
}

namespace QlnExpression {

constexpr int16_t QlnFuncCount = 261;
constexpr int16_t QlnFuncDescriptionCount = 227;

// Language byte of a name.
constexpr uint8_t langGerman = 1;
constexpr uint8_t langEnglish = 2;

// Kind of a description entry.
constexpr uint8_t fsFunction = 1;
constexpr uint8_t fsOperator = 2;
constexpr uint8_t fsProcedure = 3;

// Halving search of the name table by QlnString::StrCmpIAnsi (case does not
// matter): true with the entry's group and code. A name longer than 14
// characters is never found, nor one holding "*" (the comparison would take
// it for a wildcard).
[[nodiscard]] bool FindQlnFunc(std::string_view Name, uint8_t& Group, uint8_t& Code);
// The index 1..QlnFuncDescriptionCount of the first description entry of
// (Group, Code); -1 when none.
[[nodiscard]] int16_t FindQlnFuncDescription(uint8_t Group, uint8_t Code);
// The fields of description entry Index, which must be 1..
// QlnFuncDescriptionCount (rtl::EAssertionFailed otherwise).
uint8_t GetQlnFuncSort(int16_t Index);
uint8_t GetQlnFuncMinParams(int16_t Index);
std::string GetQlnFuncSignature(int16_t Index);
std::string GetQlnFuncText(int16_t Index);

// A name's description: what the engine interface hands to applications.
struct TQlnFuncDescription {
  uint8_t Sort = 0;
  uint8_t MinParams = 0;
  std::string Signature;
  std::string Text;
};
// 0 with the description of the function Name; QlnCode::Unspecified when the
// name is not in the catalogue or its (group, code) has no description.
[[nodiscard]] int16_t DescribeQlnFunc(std::string_view Name, TQlnFuncDescription& Description);

// The number of name-table entries of Group (synonyms included): 59 for 0,
// 20 for 0xC8, 30 for 0xC9, 19 for 0xCA, 59 for 0xCB, 9 for 0xCC, 7 for
// 0xCE, 56 for 0xCF, 2 for 0xD1, 0 for any other.
uint16_t nFuncs(uint8_t Group);
// The N-th (1-based) entry of Group in table order and its language; empty,
// Language unchanged, when the group has fewer entries.
std::string FuncName(uint8_t Group, uint16_t N, uint8_t& Language);
// The name that writes (Group, Code) back as text: the first English entry
// in table order (so Tag gives Day, Sub gives Exists, Mean gives Avg); empty
// for a code without an English name (von, Alles) and for unknown codes.
std::string_view EnglishFuncName(uint8_t Group, uint8_t Code);

// Names the engine stores (columns, tables, variables): 1 to 40 characters
// (Windows-1252); the first A-Z, a-z, Ä, Ö, Ü, ä, ö, ü or ß, the others also
// 0-9, "-" or "_".
bool IsValidIdentifier(std::string_view Name);
// Name with an invalid first character, and each invalid later character,
// replaced by "_". The name is not shortened, and "_" is no valid first
// character, so the result follows the alphabet but need not be valid.
std::string MakeValidIdentifier(std::string_view Name);

// A number operand of token code at Pos (1-based): 43 and a byte, 42 and a
// word, or FF and a variable number whose variable is a REAL (type 3): its
// value rounded to the nearest integer (ties to even) and held to 0..65535.
// Pos moves behind the operand. At the last byte of the code or beyond it,
// for another byte and for an operand the code cuts off: 0 with Error 41,
// Pos unchanged; for a variable of another type (or an invalid number): 0
// with Error 44, Pos behind the operand.
[[nodiscard]] uint16_t GetVarWord(std::string_view Code, int32_t& Pos, int16_t& Error, QlnVars::TQlnVariables& Vars);

// --- Hooks the host application fills; nothing in the engine sets them, and
// an unset hook is never called.

// The number of the font Name for "@Name" (0 or less: no such font).
using TFontNrProc = int16_t (*)(int16_t SessionHdl, const std::string& Name);
extern TFontNrProc FontNr;
// Loads the module of ExecMacro (true: loaded) / unloads it again.
using TLoadMakroProc = bool (*)(int16_t SessionHdl, const std::string& Path);
extern TLoadMakroProc LoadMakro;
using TUnloadMakroProc = void (*)(int16_t SessionHdl);
extern TUnloadMakroProc UnloadMakro;
// Prints the report text of Print: 0 or an engine error number.
using TFormPrintProc = int16_t (*)(int16_t SessionHdl, const std::string& Text);
extern TFormPrintProc FormPrint;
// The text of the program parameter N (the built-in ParamStr); unset, the
// empty text.
using TGetParamsProc = std::string (*)(int32_t N);
extern TGetParamsProc GetParams;
// The built-ins Compile, GetPara and InitFont hand their text to these; an
// unset one leaves the built-in's value 0.
using TCompileProc = int16_t (*)(int16_t SessionHdl, const std::string& Text);
extern TCompileProc Compile;
using TGetParaProc = int16_t (*)(const std::string& Text);
extern TGetParaProc GetPara;
using TInitFontProc = int16_t (*)(const std::string& Text);
extern TInitFontProc InitFont;
// The keyboard of the built-in TestKeys: true with the virtual key code of
// a key that was pressed and is still held down; unset, no key is ever
// waiting.
using TTestKeyProc = bool (*)(uint8_t& Key);
extern TTestKeyProc TestKey;
// The cursor of the host's text screen for GotoXY, WhereX and WhereY.
using TGotoXYProc = int16_t (*)(int16_t X, int16_t Y);
extern TGotoXYProc GotoXY02;
using TWhereProc = int16_t (*)();
extern TWhereProc WhereX02;
extern TWhereProc WhereY02;

}  // namespace QlnExpression
