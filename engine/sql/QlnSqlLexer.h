// The lexer of QuillonSQL and the tables that give the dialect its
// vocabulary: token kinds, keywords, data-type words with their engine
// column types, function words and the printable names that error messages
// use; and the two exceptions of the SQL layer.
//
// SQL text arrives as UTF-16. The lexer cuts it into tokens one at a time,
// on demand of the parser (QlnSqlParser::TSqlParser derives from TSqlLexer);
// there is no token list. Scanning rules:
// - white space is blank, tab, LF and CR; "//" comments run to the end of
//   the line, "/*" comments to the first "*/" (or the end); they do not nest;
//   "--" is two minus signs;
// - an identifier starts with an ASCII letter or one of the umlauts
//   äöüÄÖÜ and goes on with those, "ß", digits, "-" and "_": a-b is one
//   identifier, subtraction needs blanks around the minus sign; a word that
//   is a keyword (compared in ASCII upper case) is that keyword, never an
//   identifier; the token text keeps the source's spelling;
// - a number starts with a digit and goes on with digits, ".", ":" and "_"
//   (1.5, 12:30:00 and 31.12.2001 are one token each); it never has a sign;
// - strings are quoted with "'" or '"'; the same quote doubled stands for
//   one; a string without its closing quote ends at the end of the text;
// - ":name" is a parameter (the name follows the identifier rules);
// - "||" is concatenation, read as "+" with the text "||"; a lone "|" is an
//   invalid character;
// - "<>" and "!=" are not-equal; NUMERIC is a reserved word that reads as
//   NULL.
// Any other character is error 45 (Invalid character) at its position.
//
// Positions: the row is 1 + the line feeds before the token, the column the
// 1-based position of the token's first character in its line (a CR counts
// as a character of the line it ends).
//
// Errors are exceptions: ESqlParser carries the engine error number, the
// message argument and the row and column (0, 0 for errors found after
// parsing, when a command is prepared or translated); ESqlCommand a
// semantic error of a prepared command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RtlExceptions.h"

namespace QlnSqlLexer {

// The token kinds, in alphabetical order of their names.
enum TSqlTokenType : uint8_t {
  sqltAdd, sqltAlter, sqltAnd, sqltAs, sqltAsc, sqltAsterics, sqltBetween, sqltBy, sqltColumn, sqltComma,
  sqltCreate, sqltDat, sqltDataType, sqltDelete, sqltDesc, sqltDistinct, sqltDivisor, sqltDot, sqltDrop,
  sqltEndOfStatement, sqltEqual, sqltEqualOrGreater, sqltEqualOrLess, sqltExclamationMark, sqltFalse, sqltFor,
  sqltFrom, sqltFull, sqltGroup, sqltGreater, sqltHaving, sqltIdentifier, sqltIndex, sqltInner, sqltInsert,
  sqltInto, sqltIs, sqltJoin, sqltLeftParenthesis, sqltLeft, sqltLess, sqltLike, sqltMinus, sqltModify, sqltNot,
  sqltNotEqual, sqltNull, sqltNumber, sqltOn, sqltOr, sqltOrder, sqltOuter, sqltParameter, sqltPipe, sqltPlus,
  sqltPrecision, sqltRename, sqltRight, sqltRightParenthesis, sqltSelect, sqltSemicolon, sqltSet, sqltString,
  sqltTable, sqltTo, sqltTrue, sqltUpdate, sqltValues, sqltWhere
};
constexpr int SqlTokenTypeCount = 69;

// The SQL data types.
enum TQlnSqlType : uint8_t {
  sqlNone, sqlInteger, sqlSmallInt, sqlByte, sqlDouble, sqlChar, sqlVarChar, sqlTime, sqlDate, sqlTimeStamp,
  sqlBoolean, sqlAutoInc, sqlLongVarChar, sqlLongVarBinary, sqlWChar, sqlVarWChar, sqlLongVarWChar, sqlBigInt,
  sqlLink, sqlRelation, sqlEnum, sqlGuid
};

// The engine column type of each SQL data type; 65535 for sqlNone.
constexpr uint16_t SqlTypeToColumnType[22] = {65535, 16, 2, 4, 3, 1, 1, 13, 6, 17, 5, 9, 7, 11, 18, 18, 19, 20, 10, 12, 8, 21};

// The SQL functions. A parsed function carries one of the specific values,
// never sftExtract, sftTrim or sftCast (those only name the word).
enum TFunctionId : uint8_t {
  sftNone, sftMax, sftMin, sftAvg, sftSum, sftCount, sftUpper, sftLower, sftExtract, sftExtractYear,
  sftExtractMonth, sftExtractDay, sftExtractWeekDayName, sftExtractHour, sftExtractMinute, sftExtractSecond,
  sftExtractWeek, sftSubString, sftTrim, sftTrimBoth, sftTrimLeading, sftTrimTrailing, sftCast, sftLen, sftSin,
  sftCos, sftATan, sftExp, sftSqrt
};

// The printable name of a token kind: its keyword (the first of the keyword
// table), "<identifier>" and the like, or its punctuation.
std::string FindTokenString(TSqlTokenType Token);
// The SQL type / function of a word (case-insensitive); sqlNone / sftNone
// when the word is none.
TQlnSqlType FindDataType(std::string_view Name);
TFunctionId FindFunction(std::string_view Name);

// Character classes of the scanner.
bool IsIdentifierStart(char16_t C);
bool IsIdentifierPart(char16_t C);

// The syntax error: "SQL syntax error at row %d, column %d: " and the engine
// message of ErrorId with Token as its argument. Row and Column are 0 for
// errors found after parsing.
class ESqlParser : public rtl::Exception {
 public:
  ESqlParser(int16_t errorId, std::string token, int32_t row, int32_t column);
  int32_t Row;
  int32_t Column;
  int16_t ErrorId;
  std::string Token;
};

// A semantic error found when a command is prepared: the engine message of
// ErrorId with Token as its argument.
class ESqlCommand : public rtl::Exception {
 public:
  ESqlCommand(int16_t errorId, std::string token);
  int16_t ErrorId;
  std::string Token;
};

class TSqlLexer {
 public:
  // Reads the next token; ESqlParser 45 on a character that begins none.
  // At the end of the text the token stays sqltEndOfStatement.
  void ReadNextToken();
  // UnexpectedToken(Expected) unless the current token is Expected; then
  // ReadNextToken.
  void SkipToken(TSqlTokenType Expected);
  // Raises ESqlParser 56 with the printable name of Expected at the current
  // token.
  [[noreturn]] void UnexpectedToken(TSqlTokenType Expected) const;
  // Raises ESqlParser ErrorId with Text at the current token.
  [[noreturn]] void RaiseAtToken(int16_t ErrorId, std::string_view Text) const;
  // Row and column of the current token's start.
  [[nodiscard]] int32_t GetLastTokenRow() const;
  [[nodiscard]] int32_t GetLastTokenColumn() const;

  TSqlTokenType Token() const { return token_; }
  const std::u16string& TokenText() const { return tokenText_; }
  // The token text in Windows-1252 (identifiers and numbers are such text).
  std::string TokenAnsi() const;

 protected:
  // Takes Text and starts over on it.
  void SetSource(std::u16string Text);
  // Starts over: position 1, no token read yet.
  void Restart();

 private:
  char16_t At(int32_t Pos) const;
  [[nodiscard]] int32_t RowOf(int32_t Pos) const;
  [[nodiscard]] int32_t ColumnOf(int32_t Pos) const;
  [[noreturn]] void InvalidCharacter(int32_t Pos, char16_t C) const;

  std::u16string source_;
  int32_t position_ = 1;
  std::u16string tokenText_;
  int32_t tokenStart_ = 1;
  TSqlTokenType token_ = sqltEndOfStatement;
};

}  // namespace QlnSqlLexer
