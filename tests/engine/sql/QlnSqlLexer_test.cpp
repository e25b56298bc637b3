// The SQL lexer: token kinds and texts, comments, strings, parameters,
// positions of tokens and of invalid characters, and the word tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "sql/QlnSqlLexer.h"

namespace {

using namespace QlnSqlLexer;

// Setting the source reads nothing yet: Token() is meaningful only after the first ReadNextToken.
class Lexer : public TSqlLexer {
 public:
  explicit Lexer(const std::u16string& text) { SetSource(text); }
};

// The defaulted comparison lets EXPECT_EQ compare whole vectors of tokens, by kind and by text.
struct TTok {
  TSqlTokenType kind;
  std::string text;
  bool operator==(const TTok&) const = default;
};

// Reads up to the end of the statement, which is not part of the result. Texts are converted to
// the ANSI code page, so an ö is the single byte F6. An ESqlParser from the lexer passes through
// to the caller, and the test of invalid characters relies on that.
std::vector<TTok> Tokens(const std::u16string& text) {
  Lexer l(text);
  std::vector<TTok> all;
  for (l.ReadNextToken(); l.Token() != sqltEndOfStatement; l.ReadNextToken())
    all.push_back({l.Token(), rtl::WideToAnsi(l.TokenText())});
  return all;
}

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of TTok.
// Without it a failure would print the bytes of the structure.
void PrintTo(const TTok& t, std::ostream* os) { *os << FindTokenString(t.kind) << " '" << t.text << "'"; }

// A minus inside a word belongs to the identifier, so a-b is one token and a - b is three. Two
// minuses start no comment, || is read as a plus, and dates and times are single numbers.
// Exponents are unknown: 1e5 gives 1 and e5. An open string or comment runs to the end of the
// text. The literal for Größe is split because the e would otherwise count as part of the hex
// escape.
TEST(SqlLexer, TokenKindsAndTexts) {
  const struct {
    std::u16string text;
    std::vector<TTok> tokens;
  } cases[] = {
      {u"SELECT a-b FROM t", {{sqltSelect, "SELECT"}, {sqltIdentifier, "a-b"}, {sqltFrom, "FROM"}, {sqltIdentifier, "t"}}},
      {u"a - b", {{sqltIdentifier, "a"}, {sqltMinus, "-"}, {sqltIdentifier, "b"}}},
      {u"select * from T", {{sqltSelect, "select"}, {sqltAsterics, "*"}, {sqltFrom, "from"}, {sqltIdentifier, "T"}}},
      {u"Select", {{sqltSelect, "Select"}}},
      {u"'It''s'", {{sqltString, "It's"}}},
      {u"\"say 'x'\" 'a\"b'", {{sqltString, "say 'x'"}, {sqltString, "a\"b"}}},
      {u"'open", {{sqltString, "open"}}},
      {u"a <> b", {{sqltIdentifier, "a"}, {sqltNotEqual, "<>"}, {sqltIdentifier, "b"}}},
      {u"a != b", {{sqltIdentifier, "a"}, {sqltNotEqual, "!="}, {sqltIdentifier, "b"}}},
      {u"a >= b <= c < d > e = f ! g",
       {{sqltIdentifier, "a"}, {sqltEqualOrGreater, ">="}, {sqltIdentifier, "b"}, {sqltEqualOrLess, "<="},
        {sqltIdentifier, "c"}, {sqltLess, "<"}, {sqltIdentifier, "d"}, {sqltGreater, ">"}, {sqltIdentifier, "e"},
        {sqltEqual, "="}, {sqltIdentifier, "f"}, {sqltExclamationMark, "!"}, {sqltIdentifier, "g"}}},
      {u"a || b", {{sqltIdentifier, "a"}, {sqltPlus, "||"}, {sqltIdentifier, "b"}}},
      {u"a -- b", {{sqltIdentifier, "a"}, {sqltMinus, "-"}, {sqltMinus, "-"}, {sqltIdentifier, "b"}}},
      {u"a // b\nc /* d\n e */ f /* g", {{sqltIdentifier, "a"}, {sqltIdentifier, "c"}, {sqltIdentifier, "f"}}},
      {u"x = :Cust_No", {{sqltIdentifier, "x"}, {sqltEqual, "="}, {sqltParameter, "Cust_No"}}},
      {u"x = 31.12.2001 + 12:30:00 + 1.5 + 1e5",
       {{sqltIdentifier, "x"}, {sqltEqual, "="}, {sqltNumber, "31.12.2001"}, {sqltPlus, "+"}, {sqltNumber, "12:30:00"},
        {sqltPlus, "+"}, {sqltNumber, "1.5"}, {sqltPlus, "+"}, {sqltNumber, "1"}, {sqltIdentifier, "e5"}}},
      {u"(a, b); c.d", {{sqltLeftParenthesis, "("}, {sqltIdentifier, "a"}, {sqltComma, ","}, {sqltIdentifier, "b"},
                        {sqltRightParenthesis, ")"}, {sqltSemicolon, ";"}, {sqltIdentifier, "c"}, {sqltDot, "."},
                        {sqltIdentifier, "d"}}},
      {u"ascending DESCENDING numeric Größe", {{sqltAsc, "ascending"}, {sqltDesc, "DESCENDING"}, {sqltNull, "numeric"},
                                                {sqltIdentifier, "Gr\xF6\xDF" "e"}}},
      {u"a / b", {{sqltIdentifier, "a"}, {sqltDivisor, "/"}, {sqltIdentifier, "b"}}},
      {u"", {}},
      {u" \t\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << rtl::WideToAnsi(c.text);
}

// Rows and columns count from 1. After a colon the error names the character that cannot begin a
// parameter but gives the position of the colon: in x = :1 it is "1" at column 5. A ß may stand
// inside an identifier, as in Größe, but not begin one.
TEST(SqlLexer, InvalidCharactersWithTheirPositions) {
  const struct {
    std::u16string text;
    std::string character;
    int32_t row, column;
  } cases[] = {
      {u"SELECT _a FROM t", "_", 1, 8},
      {u"x = :1", "1", 1, 5},
      {u"x = :", ":", 1, 5},
      {u"a\n  #", "#", 2, 3},
      {u"a | b", "|", 1, 3},
      {u"ßa", "\xDF", 1, 1},
      {u"a $b", "$", 1, 3},
      {u"a @b", "@", 1, 3},
      {u"a \x20AC", "\x80", 1, 3},  // outside the identifier characters
  };
  for (const auto& c : cases) {
    try {
      Tokens(c.text);
      // Reached only when the lexer accepted the text, which would otherwise pass unnoticed.
      ADD_FAILURE() << rtl::WideToAnsi(c.text);
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorId, 45) << rtl::WideToAnsi(c.text);
      EXPECT_EQ(e.Token, c.character) << rtl::WideToAnsi(c.text);
      EXPECT_EQ(e.Row, c.row) << rtl::WideToAnsi(c.text);
      EXPECT_EQ(e.Column, c.column) << rtl::WideToAnsi(c.text);
    }
  }
}

// A CR LF pair counts as one line break, and the empty line counts as a row, which puts e in row
// 4. The last position belongs to the end of the statement, one column past e.
TEST(SqlLexer, RowsAndColumnsOfTokens) {
  Lexer l(u"a\r\nbc  d\n\ne");
  const std::pair<int32_t, int32_t> positions[] = {{1, 1}, {2, 1}, {2, 5}, {4, 1}, {4, 2}};
  for (const auto& [row, column] : positions) {
    l.ReadNextToken();
    EXPECT_EQ(l.GetLastTokenRow(), row);
    EXPECT_EQ(l.GetLastTokenColumn(), column);
  }
  EXPECT_EQ(l.Token(), sqltEndOfStatement);
  // Reading past the end is allowed and gives the end again.
  l.ReadNextToken();
  EXPECT_EQ(l.Token(), sqltEndOfStatement);
}

// SkipToken checks the current token and then moves on, so the first token must have been read
// before. On a mismatch the error carries the word that was expected, but the position of the
// token found instead: x at column 8.
TEST(SqlLexer, SkipTokenReportsThePrintableNameOfWhatWasExpected) {
  Lexer l(u"SELECT x");
  l.ReadNextToken();
  l.SkipToken(sqltSelect);
  try {
    l.SkipToken(sqltFrom);
    ADD_FAILURE();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorId, 56);
    EXPECT_EQ(e.Token, "FROM");
    EXPECT_EQ(e.Column, 8);
    EXPECT_STREQ(e.what(), "SQL syntax error at row 1, column 8: FROM expected");
  }
}

// Every token type needs a printable name, because syntax errors quote it. A type with several
// spellings has just one name: <> and != both print as !=.
TEST(SqlLexer, WordTables) {
  for (int t = 0; t < SqlTokenTypeCount; ++t) EXPECT_FALSE(FindTokenString(static_cast<TSqlTokenType>(t)).empty()) << t;
  EXPECT_EQ(FindTokenString(sqltAsc), "ASC");
  EXPECT_EQ(FindTokenString(sqltDesc), "DESC");
  EXPECT_EQ(FindTokenString(sqltNull), "NULL");
  EXPECT_EQ(FindTokenString(sqltPipe), "|");
  EXPECT_EQ(FindTokenString(sqltParameter), ":");
  EXPECT_EQ(FindTokenString(sqltEndOfStatement), "<end of statement>");
  EXPECT_EQ(FindTokenString(sqltNotEqual), "!=");
  // The lookups ignore letter case and answer sqlNone or sftNone for an unknown word. The numbers
  // are the column type codes a field specification carries; sqlNone maps to 65535, which stands
  // for no column type.
  EXPECT_EQ(FindDataType("varchar"), sqlVarChar);
  EXPECT_EQ(FindDataType("Decimal"), sqlDouble);
  EXPECT_EQ(FindDataType("numeric"), sqlNone);
  EXPECT_EQ(SqlTypeToColumnType[FindDataType("LONGVARWCHAR")], 19);
  EXPECT_EQ(SqlTypeToColumnType[FindDataType("TIMESTAMP")], 17);
  EXPECT_EQ(SqlTypeToColumnType[sqlNone], 65535);
  EXPECT_EQ(FindFunction("substring"), sftSubString);
  EXPECT_EQ(FindFunction("Atan"), sftATan);
  EXPECT_EQ(FindFunction("ArcTan"), sftNone);
}

}  // namespace
