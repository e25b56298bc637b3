/*
 * Cuts SQL text into tokens on request and translates between words, token kinds, data types and
 * functions through constant tables searched row by row. TSqlLexer keeps the whole text, a 1-based
 * read position and the text, start and kind of one current token; each ReadNextToken overwrites
 * that token, so a caller must copy what it needs first. SetSource and Restart only rewind, and
 * the first token exists after the next ReadNextToken. Rows and columns are not tracked while
 * scanning but counted from the text when asked for. Errors leave as ESqlParser, and methods that
 * check a token leave it unread when they raise.
 */
#include "foundation/QlnErrorNumbers.h"
#include "sql/QlnSqlLexer.h"

#include <array>
#include <utility>

#include "foundation/QlnError.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/WinPaths.h"

namespace QlnSqlLexer {

namespace {

// One row of the tables that pair a spelling with a token kind. Keywords is read in both
// directions, by the scanner and by FindTokenString; TokenNames and Operators serve only
// FindTokenString.
struct TWord {
  std::string_view Word;
  TSqlTokenType Token;
};

// Searched from the first row. NUMERIC is reserved and reads as NULL.
constexpr std::array<TWord, 49> Keywords{{
    {"ADD", sqltAdd},           {"ALTER", sqltAlter},     {"AND", sqltAnd},         {"AS", sqltAs},
    {"ASC", sqltAsc},           {"ASCENDING", sqltAsc},   {"BETWEEN", sqltBetween}, {"BY", sqltBy},
    {"COLUMN", sqltColumn},     {"CREATE", sqltCreate},   {"DAT", sqltDat},         {"DELETE", sqltDelete},
    {"DESC", sqltDesc},         {"DESCENDING", sqltDesc}, {"DISTINCT", sqltDistinct}, {"DROP", sqltDrop},
    {"FALSE", sqltFalse},       {"FOR", sqltFor},         {"FROM", sqltFrom},       {"FULL", sqltFull},
    {"GROUP", sqltGroup},       {"HAVING", sqltHaving},   {"INDEX", sqltIndex},     {"INNER", sqltInner},
    {"INSERT", sqltInsert},     {"INTO", sqltInto},       {"IS", sqltIs},           {"JOIN", sqltJoin},
    {"LEFT", sqltLeft},         {"LIKE", sqltLike},       {"MODIFY", sqltModify},   {"NOT", sqltNot},
    {"NULL", sqltNull},         {"NUMERIC", sqltNull},    {"ON", sqltOn},           {"OR", sqltOr},
    {"ORDER", sqltOrder},       {"OUTER", sqltOuter},     {"PRECISION", sqltPrecision}, {"RENAME", sqltRename},
    {"RIGHT", sqltRight},       {"SELECT", sqltSelect},   {"SET", sqltSet},         {"TABLE", sqltTable},
    {"TO", sqltTo},             {"TRUE", sqltTrue},       {"UPDATE", sqltUpdate},   {"VALUES", sqltValues},
    {"WHERE", sqltWhere},
}};

constexpr std::array<TWord, 5> TokenNames{{
    {"<data type>", sqltDataType},
    {"<end of statement>", sqltEndOfStatement},
    {"<identifier>", sqltIdentifier},
    {"<string>", sqltString},
    {"<number>", sqltNumber},
}};

// Spellings for messages only: the scanner has its own switch, so a new operator needs an entry in
// both places. sqltNotEqual prints as "!=" even if the source said "<>".
constexpr std::array<TWord, 18> Operators{{
    {"(", sqltLeftParenthesis}, {")", sqltRightParenthesis}, {",", sqltComma},     {";", sqltSemicolon},
    {"*", sqltAsterics},        {".", sqltDot},              {"=", sqltEqual},     {"!=", sqltNotEqual},
    {"+", sqltPlus},            {"-", sqltMinus},            {"/", sqltDivisor},   {"!", sqltExclamationMark},
    {">", sqltGreater},         {">=", sqltEqualOrGreater},  {"<", sqltLess},      {"<=", sqltEqualOrLess},
    {"|", sqltPipe},            {":", sqltParameter},
}};

struct TTypeWord {
  std::string_view Word;
  TQlnSqlType Type;
};
// Several words may share one type: DECIMAL, DOUBLE, FLOAT and REAL are all sqlDouble, so the word
// used is lost after the lookup.
constexpr std::array<TTypeWord, 24> DataTypes{{
    {"AUTOINC", sqlAutoInc},     {"BIGINT", sqlBigInt},       {"BOOLEAN", sqlBoolean},
    {"BYTE", sqlByte},           {"CHAR", sqlChar},           {"DATE", sqlDate},
    {"DECIMAL", sqlDouble},      {"DOUBLE", sqlDouble},       {"ENUM", sqlEnum},
    {"FLOAT", sqlDouble},        {"GUID", sqlGuid},           {"INTEGER", sqlInteger},
    {"LINK", sqlLink},           {"LONGVARBINARY", sqlLongVarBinary}, {"LONGVARCHAR", sqlLongVarChar},
    {"LONGVARWCHAR", sqlLongVarWChar}, {"REAL", sqlDouble},   {"RELATION", sqlRelation},
    {"SMALLINT", sqlSmallInt},   {"TIME", sqlTime},           {"TIMESTAMP", sqlTimeStamp},
    {"VARCHAR", sqlVarChar},     {"VARWCHAR", sqlVarWChar},   {"WCHAR", sqlWChar},
}};

struct TFunctionWord {
  std::string_view Word;
  TFunctionId Id;
};
constexpr std::array<TFunctionWord, 17> Functions{{
    {"ATAN", sftATan},   {"AVG", sftAvg},       {"CAST", sftCast}, {"COS", sftCos},       {"COUNT", sftCount},
    {"EXP", sftExp},     {"EXTRACT", sftExtract}, {"LEN", sftLen}, {"LOWER", sftLower},   {"MAX", sftMax},
    {"MIN", sftMin},     {"SIN", sftSin},       {"SQRT", sftSqrt}, {"SUM", sftSum},       {"SUBSTRING", sftSubString},
    {"TRIM", sftTrim},   {"UPPER", sftUpper},
}};

bool IsUmlaut(char16_t C) { return C == 0xE4 || C == 0xF6 || C == 0xFC || C == 0xC4 || C == 0xD6 || C == 0xDC; }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
// Says only what may continue a number. Whether the whole text is a usable number is left to the
// parser, since a token such as 1_2 or 1:2 passes here.
bool IsNumberPart(char16_t C) { return IsDigit(C) || C == u'_' || C == u'.' || C == u':'; }
bool IsWhite(char16_t C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

}  // namespace

bool IsIdentifierStart(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || IsUmlaut(C); }

bool IsIdentifierPart(char16_t C) { return IsIdentifierStart(C) || C == 0xDF || IsDigit(C) || C == u'-' || C == u'_'; }

// Each token kind has its rows in just one of the three tables, so the later loops cannot replace
// a name found earlier. The break keeps the first of several keywords: sqltAsc gives "ASC", not
// "ASCENDING", and sqltNull gives "NULL", not "NUMERIC". A new token kind without a row trips the
// assertion.
std::string FindTokenString(TSqlTokenType Token) {
  std::string name;
  for (const TWord& w : Keywords)
    if (w.Token == Token) {
      name = w.Word;
      break;
    }
  for (const TWord& w : TokenNames)
    if (w.Token == Token) name = w.Word;
  for (const TWord& w : Operators)
    if (w.Token == Token) name = w.Word;
  rtl::Assert(!name.empty(), "QlnSqlLexer", "Token without printable name");
  return name;
}

TQlnSqlType FindDataType(std::string_view Name) {
  for (const TTypeWord& t : DataTypes)
    if (win::SameName(t.Word, Name)) return t.Type;
  return sqlNone;
}

TFunctionId FindFunction(std::string_view Name) {
  for (const TFunctionWord& f : Functions)
    if (win::SameName(f.Word, Name)) return f.Id;
  return sftNone;
}

// The base class is initialized before the members, so the message is built from token while it
// still holds its text; the move into Token comes last.
ESqlParser::ESqlParser(int16_t errorId, std::string token, int32_t row, int32_t column)
    : rtl::Exception(rtl::Format("SQL syntax error at row %d, column %d: ", {row, column}) +
                     QlnError::ErrorMessage(errorId, token)),
      Row(row),
      Column(column),
      ErrorId(errorId),
      Token(std::move(token)) {}

ESqlCommand::ESqlCommand(int16_t errorId, std::string token)
    : rtl::Exception(QlnError::ErrorMessage(errorId, token)), ErrorId(errorId), Token(std::move(token)) {}

void TSqlLexer::SetSource(std::u16string Text) {
  source_ = std::move(Text);
  Restart();
}

void TSqlLexer::Restart() {
  position_ = 1;
  tokenText_.clear();
  tokenStart_ = 1;
  token_ = sqltEndOfStatement;
}

// Positions are 1-based while source_ is 0-based. Outside the text the result is 0, which belongs
// to no character class, so lookahead and the scanning loops stop at the end without a length
// check of their own.
char16_t TSqlLexer::At(int32_t Pos) const {
  return Pos >= 1 && static_cast<size_t>(Pos) <= source_.size() ? source_[static_cast<size_t>(Pos - 1)] : 0;
}

std::string TSqlLexer::TokenAnsi() const { return rtl::WideToAnsi(tokenText_); }

// Each pass skips white space and then either finishes one token or, after a comment, starts over
// with continue. The token's start and text are reset on each pass, so a skipped comment leaves no
// trace in them.
void TSqlLexer::ReadNextToken() {
  const auto length = static_cast<int32_t>(source_.size());
  while (true) {
    while (position_ <= length && IsWhite(At(position_))) ++position_;
    tokenStart_ = position_;
    tokenText_.clear();
    // position_ stays at length + 1, so further calls give the end again, and errors raised there
    // point one past the last character.
    if (position_ > length) {
      token_ = sqltEndOfStatement;
      return;
    }
    const char16_t c = At(position_);
    const char16_t next = At(position_ + 1);
    const auto single = [&](TSqlTokenType t) {
      tokenText_ = c;
      token_ = t;
      ++position_;
    };
    // The text keeps both characters, which lets the parser tell "||" from "+" although both are
    // sqltPlus.
    const auto pair = [&](TSqlTokenType t) {
      tokenText_ = {c, next};
      token_ = t;
      position_ += 2;
    };
    switch (c) {
      case u';': single(sqltSemicolon); return;
      case u'(': single(sqltLeftParenthesis); return;
      case u')': single(sqltRightParenthesis); return;
      case u'*': single(sqltAsterics); return;
      case u'+': single(sqltPlus); return;
      case u',': single(sqltComma); return;
      case u'-': single(sqltMinus); return;
      case u'.': single(sqltDot); return;
      case u'=': single(sqltEqual); return;
      case u'!':
        if (next == u'=') pair(sqltNotEqual);
        else single(sqltExclamationMark);
        return;
      case u'>':
        if (next == u'=') pair(sqltEqualOrGreater);
        else single(sqltGreater);
        return;
      case u'<':
        if (next == u'=') pair(sqltEqualOrLess);
        else if (next == u'>') pair(sqltNotEqual);
        else single(sqltLess);
        return;
      case u'|':
        // "||" concatenates and reads as "+"; a lone bar means nothing.
        if (next != u'|') InvalidCharacter(position_, c);
        pair(sqltPlus);
        return;
      case u'/':
        // The loop stops on the line feed itself, and the next pass skips it as white space.
        if (next == u'/') {
          while (position_ <= length && At(position_) != u'\n') ++position_;
          continue;
        }
        if (next == u'*') {
          const size_t close = source_.find(u"*/", static_cast<size_t>(position_ + 1));
          position_ = close == std::u16string::npos ? length + 1 : static_cast<int32_t>(close) + 3;
          continue;
        }
        single(sqltDivisor);
        return;
      case u'"':
      case u'\'':
        ++position_;
        // Only the quote that opened the string can end it; the other kind is ordinary text. For
        // 'it''s' the first quote of the pair is stepped over and the second appended, giving
        // it's.
        while (position_ <= length) {
          if (At(position_) == c) {
            if (At(position_ + 1) != c) break;
            ++position_;
          }
          tokenText_ += At(position_);
          ++position_;
        }
        ++position_;  // the closing quote (or one past the end)
        // Without a closing quote the loop already stops at length + 1 and the step above goes one
        // too far; this puts the position back to the normal end.
        if (position_ > length + 1) position_ = length + 1;
        token_ = sqltString;
        return;
      case u':':
        // The name must follow the colon directly. The message shows the offending character, or
        // the colon itself at the end of the text, but the position is the colon's in both cases.
        if (!IsIdentifierStart(next)) InvalidCharacter(position_, next == 0 ? c : next);
        // Steps over the colon, so the token text is the bare name.
        ++position_;
        while (IsIdentifierPart(At(position_))) tokenText_ += At(position_++);
        token_ = sqltParameter;
        return;
      default:
        break;
    }
    if (IsDigit(c)) {
      while (IsNumberPart(At(position_))) tokenText_ += At(position_++);
      token_ = sqltNumber;
      return;
    }
    if (IsIdentifierStart(c)) {
      while (IsIdentifierPart(At(position_))) tokenText_ += At(position_++);
      token_ = sqltIdentifier;
      const std::string word = rtl::WideToAnsi(tokenText_);
      // The comparison uses a converted copy, so tokenText_ keeps its spelling. Function and
      // data-type words are not in this table and stay identifiers.
      for (const TWord& k : Keywords)
        if (win::SameName(k.Word, word)) {
          token_ = k.Token;
          break;
        }
      return;
    }
    InvalidCharacter(position_, c);
  }
}

void TSqlLexer::InvalidCharacter(int32_t Pos, char16_t C) const {
  throw ESqlParser(QlnErr::IllegalCharacter, rtl::WideToAnsi(std::u16string(1, C)), RowOf(Pos), ColumnOf(Pos));
}

// On a mismatch nothing is consumed, so the error position is that of the token found, while its
// text names the one expected.
void TSqlLexer::SkipToken(TSqlTokenType Expected) {
  if (token_ != Expected) UnexpectedToken(Expected);
  ReadNextToken();
}

void TSqlLexer::UnexpectedToken(TSqlTokenType Expected) const { RaiseAtToken(QlnErr::ExpressionExpected, FindTokenString(Expected)); }

void TSqlLexer::RaiseAtToken(int16_t ErrorId, std::string_view Text) const {
  throw ESqlParser(ErrorId, std::string(Text), GetLastTokenRow(), GetLastTokenColumn());
}

// Counts line feeds from the start of the text, so the cost grows with Pos.
int32_t TSqlLexer::RowOf(int32_t Pos) const {
  int32_t row = 1;
  for (int32_t i = 1; i < Pos && static_cast<size_t>(i) <= source_.size(); ++i)
    if (At(i) == u'\n') ++row;
  return row;
}

// Walks back to the character after the previous line feed. In "a", line feed, "bc" the c is
// position 4, start ends at 3 and the column is 2.
int32_t TSqlLexer::ColumnOf(int32_t Pos) const {
  int32_t start = Pos;
  while (start > 1 && At(start - 1) != u'\n') --start;
  return Pos - start + 1;
}

int32_t TSqlLexer::GetLastTokenRow() const { return RowOf(tokenStart_); }
int32_t TSqlLexer::GetLastTokenColumn() const { return ColumnOf(tokenStart_); }

}  // namespace QlnSqlLexer
