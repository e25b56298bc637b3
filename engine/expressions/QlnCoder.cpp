/*
 * Compiles the text of an expression into token code, and turns token code back into text so that
 * an error can be shown at its place. CheckExpression runs a TCompile over the text; an argument
 * or set in brackets gets a TCompile of its own through Nested, and a definition in braces goes
 * through InitDef and Transform back into CheckExpression. These runs share the coder's nesting
 * depth, enumeration state and object class. Some built-ins are run once by the session's solver
 * while compiling, so the solver must exist by then. Reconvert walks the code with TReconvert,
 * which has to mirror the byte layout that TCompile writes.
 */
#include "QlnCoder.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "QlnExpression.h"
#include "QlnExtCalls.h"
#include "QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnSort.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVariant.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"

namespace QlnCoder {

using namespace QlnToken;

namespace {

constexpr const char* kUnit = "QlnCoder";
// Limits the steps of one column path. Path stores the number of steps less one in a single byte,
// so the limit has to stay within what a byte can hold.
constexpr size_t MaxPathSteps = 16;
constexpr char16_t kQuote = u'"';
constexpr char16_t kApostrophe = u'\'';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Starts a word: A-Z, Ä, Ö, Ü after upper-casing.
bool StartsWord(char16_t upper) { return (upper >= u'A' && upper <= u'Z') || upper == 0xC4 || upper == 0xD6 || upper == 0xDC; }
// 0xDF is accepted here but not in StartsWord, so this character may stand inside a word but
// cannot begin one.
bool IsLetter(char16_t c) {
  const char16_t u = QlnString::CapsW(c);
  return (u >= u'A' && u <= u'Z') || u == 0xC4 || u == 0xD6 || u == 0xDC || u == 0xDF;
}

// Op (when not 0), the relation index and the column number.
void AppendColumn(std::string& Code, uint8_t Op, QlnServices::TQlnRltnIdx RltnIdx, uint16_t Column) {
  // Path writes tkPath and a count once and then passes 0 here, so the steps follow as bare pairs
  // of index and column.
  if (Op != 0) QlnToken::AppendByte(Code, Op);
  // The relation index goes where an opcode would go: one byte, then the column as a word.
  // TReconvert reads the pair back with ReadByte and ReadWord.
  QlnToken::AppendOpWord(Code, RltnIdx, Column);
}

void SetMissed(std::string_view Text) { QlnError::Missed = Text.substr(0, 255); }

// Where Name stops being one word of an expression without a full stop
// (the coder would read it as something else): 0 when it is one.
size_t NotAWordAt(std::string_view Name) {
  const std::u16string w = rtl::AnsiToWide(Name);
  for (size_t i = 0; i < w.size(); ++i) {
    const char16_t c = w[i];
    const bool fits = i == 0 ? StartsWord(QlnString::CapsW(c))
                             : IsLetter(c) || IsDigit(c) || c == u'-' || c == u'_' || c == u'@';
    // The position is 1-based so that 0 can mean that the whole name fits: "1a" gives 1 and "a.b"
    // gives 2. An empty name also gives 0, which is why SplitVarStr tests for it beforehand.
    if (!fits) return i + 1;
  }
  return 0;
}
void SetMissedChar(char16_t c) { SetMissed(rtl::WideToAnsi(std::u16string_view(&c, 1))); }

}  // namespace

// --- One compile of one text

class TQlnCoreCoder::TCompile {
 public:
  // Text is held as a view, and Code and Tables as references, so they must outlive the run. Code
  // and Tables are written as tokens are read, so after an error they hold what was compiled up to
  // there.
  TCompile(TQlnCoreCoder& Coder, TQlnRltnIdx Current, std::u16string_view Text, std::string& Code,
           TQlnRltnIdxSet& Tables)
      : c_(Coder), text_(Text), code_(Code), tables_(Tables), current_(Current) {}

  // Runs the scanning loop; the error number (0 for none) and Pos.
  int16_t Run(int32_t& Pos);

 private:
  // A table name directly followed by a parenthesis makes that table the current one up to End.
  // Run puts Previous back once the scan has passed End.
  struct TConstruct {
    int32_t End;            // position behind the closing parenthesis
    TQlnRltnIdx Previous;   // the current table before the construct
  };

  // Positions are 1-based throughout, and a position outside the text reads as 0. This lets the
  // scanner look one character ahead at the end of the text without testing the length.
  char16_t At(int32_t p) const { return p >= 1 && p <= Len() ? text_[static_cast<size_t>(p - 1)] : 0; }
  char16_t UpAt(int32_t p) const { return QlnString::CapsW(At(p)); }
  int32_t Len() const { return static_cast<int32_t>(text_.size()); }
  uint8_t LastByte() const { return code_.empty() ? 0 : static_cast<uint8_t>(code_.back()); }
  void SkipBlanks() {
    while (pos_ <= Len() && IsBlank(At(pos_))) ++pos_;
  }
  // The first error wins: a later one, often just a consequence, does not replace it. The position
  // is not touched here, so a caller sets pos_ itself when the error belongs somewhere else than
  // the start of the token.
  void Fail(int16_t Error) {
    if (error_ == 0) error_ = Error;
  }
  // Returns before SetMissed when an error is already noted, so that the missed text keeps
  // belonging to the first error.
  void FailWith(int16_t Error, std::string_view Arg) {
    if (error_ != 0) return;
    SetMissed(Arg);
    error_ = Error;
  }

  void Token();
  void Format(char16_t Kind);
  void Quoted(char16_t Open);
  void EscapedText();
  void Parenthesis();
  void Member();
  void Number();
  void Dollar();
  void FontName();
  void Word();
  bool ObjectVariable(const std::string& Word);
  bool Builtin(const std::string& Word);
  bool Variable(const std::string& Word);
  bool Path(const std::string& Word);
  bool Table(const std::string& Word);
  bool EnumValueAnywhere(const std::string& Word);
  void Arguments(uint8_t Code);
  void WriteColumn(TQlnRltnIdx RltnIdx, uint16_t Column);
  // The argument text in parentheses from pos_: false (error set) when
  // there is none.
  bool ArgumentText(std::u16string& Arg, int32_t& ArgStart);
  // Compiles Arg with the current table into Code and Tables.
  int16_t Nested(std::u16string_view Arg, int32_t ArgStart, std::string& Code, TQlnRltnIdxSet& Tables);
  void AppendBlock(std::string_view Block);

  TQlnCoreCoder& c_;
  std::u16string_view text_;
  std::string& code_;
  TQlnRltnIdxSet& tables_;
  // The table in which a bare column name is looked up first. It starts as the relation given by
  // the caller, and Table changes it for the length of a construct.
  TQlnRltnIdx current_;
  int32_t pos_ = 1;
  int16_t error_ = 0;
  int32_t checkedParen_ = 0;  // the furthest "(" whose partner was checked
  // True while the next word may be a value of the enumeration column read last. WriteColumn sets
  // it, and Word sets it back to the coder's EnumContext after one lookup.
  bool enumContext_ = false;
  // A stack, because table constructs can lie inside one another; the innermost one is at the
  // back.
  std::vector<TConstruct> constructs_;
};

// Reads one token after the other until the text ends or error_ is set. Pos receives the place of
// the error, counted within this run's own text; Nested converts it for the text around it.
int16_t TQlnCoreCoder::TCompile::Run(int32_t& Pos) {
  enumContext_ = c_.EnumContext;
  pos_ = 1;
  while (pos_ <= Len() && error_ == 0) {
    const int32_t before = pos_;
    Token();
    if (pos_ == before && error_ == 0) {  // every token moves on; a stop is an internal fault
      FailWith(QlnErr::IllegalCharacter, rtl::WideToAnsi(text_.substr(static_cast<size_t>(pos_ - 1), 1)));
    }
    // Two constructs can end at the same place, hence a loop. For "T(a)" the entry has End 5:
    // reading the parenthesis at 4 moves pos_ to 5, and the table that was current before T is
    // back. An error also unwinds the stack.
    while (!constructs_.empty() && (pos_ >= constructs_.back().End || error_ != 0)) {
      current_ = constructs_.back().Previous;
      constructs_.pop_back();
    }
  }
  Pos = pos_;
  return error_;
}

// The order of the tests matters: forms of two characters come before the switch and before Word.
// Otherwise ":=" would be read as a colon, and D"..." as the word D followed by a text. The
// character is upper-cased, so small letters select the same forms.
void TQlnCoreCoder::TCompile::Token() {
  const char16_t ch = UpAt(pos_);
  const char16_t next = UpAt(pos_ + 1);
  if (ch == u':' && next == u'=') {
    AppendByte(code_, tkAssign);
    pos_ += 2;
    return;
  }
  // L and R are taken as a width format when a blank follows; Format hands them back to Word if no
  // number comes after it.
  if (ch == u':' || ((ch == u'L' || ch == u'R') && next == u' ')) {
    Format(ch);
    return;
  }
  // Two full stops end the expression. Setting pos_ behind the last character stops Run without an
  // error, and the rest of the text is not read.
  if (ch == u'.' && next == u'.') {
    pos_ = Len() + 1;
    return;
  }
  if ((ch == u'D' || ch == u'T') && (next == kQuote || next == kApostrophe)) {
    int p = pos_ + 1;
    const int16_t e = QlnString::SkipFormW(text_, p);
    if (e != 0) {
      Fail(e);
      return;
    }
    // The -3 takes off the letter and both quotes. For D"1.2" at position 1, p ends at 7, so the
    // inner text starts at index 2 and has 7 - 1 - 3 = 3 characters.
    const std::u16string_view inner = text_.substr(static_cast<size_t>(pos_ + 1), static_cast<size_t>(p - pos_ - 3));
    const int16_t r = ch == u'D' ? AppendDateText(code_, inner) : AppendTimeText(code_, inner);
    // On an error pos_ stays on the D or T, so the report points at the start of the literal.
    if (r != 0) FailWith(r, rtl::WideToAnsi(inner));
    else pos_ = p;
    return;
  }
  if (ch == u'%' && (next == kQuote || next == kApostrophe)) {
    EscapedText();
    return;
  }
  if (IsBlank(ch)) {
    ++pos_;
    return;
  }
  switch (ch) {
    case u'!': case u')': case u'*': case u'+': case u',': case u'-': case u'/': case u';':
    case u'\\': case u']': case u'_': case u'}': case u'~':
      AppendByte(code_, static_cast<uint8_t>(ch));
      ++pos_;
      return;
    case kQuote: case kApostrophe: case u'[': case u'{':
      Quoted(ch);
      return;
    // "#", "<>" and "><" give the same token. Reconvert writes it as "<>", so the spelling of the
    // source is not kept.
    case u'#':
      AppendByte(code_, tkNotEqual);
      ++pos_;
      return;
    case u'&':
      AppendByte(code_, tkAnd);
      ++pos_;
      return;
    case u'|':
      AppendByte(code_, tkContains);
      ++pos_;
      return;
    case u'=':
      AppendByte(code_, tkEqual);
      ++pos_;
      return;
    case u'<':
      if (next == u'=') AppendByte(code_, tkLessEqual);
      else if (next == u'>') AppendByte(code_, tkNotEqual);
      else AppendByte(code_, tkLess);
      pos_ += (next == u'=' || next == u'>') ? 2 : 1;
      return;
    case u'>':
      if (next == u'=') AppendByte(code_, tkGreaterEqual);
      else if (next == u'<') AppendByte(code_, tkNotEqual);
      else AppendByte(code_, tkGreater);
      pos_ += (next == u'=' || next == u'<') ? 2 : 1;
      return;
    case u'?':
      AppendByte(code_, tkLike);
      ++pos_;
      if (At(pos_) == u'?') {
        ++pos_;
        AppendByte(code_, tkSel);
        Arguments(tkSel);
      }
      return;
    case u'(':
      Parenthesis();
      return;
    case u'.':
      Member();
      return;
    case u'$':
      Dollar();
      return;
    case u'@':
      FontName();
      return;
    case u'^':
      if (pos_ + 1 > Len()) {
        FailWith(QlnErr::IllegalCharacter, "^");
        return;
      }
      // Takes the following character whatever it is, a blank or a bracket included, and in its
      // original case.
      AppendControlChar(code_, At(pos_ + 1));
      pos_ += 2;
      return;
    default:
      break;
  }
  if (IsDigit(ch)) {
    Number();
    return;
  }
  if (StartsWord(ch)) {
    Word();
    return;
  }
  SetMissedChar(At(pos_));
  Fail(QlnErr::IllegalCharacter);
}

// Reads a width with an optional suffix: "L 12F" becomes tkLeftWidth, the number 12 and tkFormatF.
// Without a number a colon stays a plain colon token, and L or R is read again from its start as a
// word.
void TQlnCoreCoder::TCompile::Format(char16_t Kind) {
  const int32_t start = pos_;
  ++pos_;
  SkipBlanks();
  if (!IsDigit(At(pos_))) {
    if (Kind == u':') {
      AppendByte(code_, tkColon);
      return;
    }
    pos_ = start;  // L or R: an ordinary word
    Word();
    return;
  }
  AppendByte(code_, Kind == u':' ? tkColon : Kind == u'L' ? tkLeftWidth : tkRightWidth);
  uint32_t width = 0;
  while (IsDigit(At(pos_))) {
    // The value is capped at 0xFFFF after each digit. The product therefore stays far below the
    // 32-bit limit however many digits follow, and the result fits the 16-bit number token.
    width = std::min<uint32_t>(width * 10 + static_cast<uint32_t>(At(pos_) - u'0'), 0xFFFF);
    ++pos_;
  }
  AppendNumberToken(code_, static_cast<uint16_t>(width));
  SkipBlanks();
  const char16_t f = UpAt(pos_);
  // The F counts as a suffix when no letter follows, so in "L 8 Fx" the word Fx is left for the
  // next token.
  if (f == u'F' && !IsLetter(At(pos_ + 1))) {
    AppendByte(code_, tkFormatF);
    ++pos_;
  } else if (f == u'.') {
    AppendByte(code_, tkDot);
    ++pos_;
  } else if (f == u'_') {
    AppendByte(code_, tkUnderscore);
    ++pos_;
  }
}

// %"text" or %'text': a text in which % and four hexadecimal digits stand
// for one UTF-16 character; how Reconvert writes a text that Windows-1252
// cannot hold or that holds both quotes.
void TQlnCoreCoder::TCompile::EscapedText() {
  // pos_ stands on the percent sign, and SkipFormW has to start at the quote behind it.
  int p = pos_ + 1;
  const int16_t e = QlnString::SkipFormW(text_, p);
  if (e != 0) {
    // For this error code the position moves behind the text; for the others it stays at the
    // percent sign.
    if (e == QlnErr::ExpressionExpected) pos_ = Len() + 1;
    Fail(e);
    return;
  }
  const std::u16string_view inner = text_.substr(static_cast<size_t>(pos_ + 1), static_cast<size_t>(p - pos_ - 3));
  std::u16string value;
  for (size_t k = 0; k < inner.size(); ++k) {
    if (inner[k] != u'%') {
      value += inner[k];
      continue;
    }
    uint32_t unit = 0;
    size_t digits = 0;
    // Stops at the end of the text or at the first character that is no hexadecimal digit, and the
    // check below then refuses fewer than four. In "a%00E4" the sign is at index 1, the four
    // digits give 0xE4, and k goes on to 6.
    for (; digits < 4 && k + 1 + digits < inner.size(); ++digits) {
      const char16_t h = inner[k + 1 + digits];
      const int v = h >= u'0' && h <= u'9' ? h - u'0' : h >= u'A' && h <= u'F' ? h - u'A' + 10
                                                       : h >= u'a' && h <= u'f' ? h - u'a' + 10 : -1;
      if (v < 0) break;
      unit = unit * 16 + static_cast<uint32_t>(v);
    }
    if (digits < 4) {
      // The inner text begins two positions behind pos_. With pos_ at 1 and the faulty sign at
      // index 3, the error is reported at 6.
      pos_ += 2 + static_cast<int>(k);  // at the %
      FailWith(QlnErr::IllegalCharacter, "%");
      return;
    }
    value += static_cast<char16_t>(unit);
    // Passes the four digits; the loop's own increment passes the percent sign.
    k += 4;
  }
  if (!AppendString(code_, value)) Fail(QlnErr::ExpressionTooComplex);
  else pos_ = p;
}

// Handles four openings: quotes give a text literal, "[" a set or a plain bracket, and "{" a
// definition. SkipFormW finds the matching end first, so an unclosed form fails before anything of
// it is written.
void TQlnCoreCoder::TCompile::Quoted(char16_t Open) {
  int p = pos_;
  const int16_t e = QlnString::SkipFormW(text_, p);
  if (e != 0) {
    if (e == QlnErr::ExpressionExpected) pos_ = Len() + 1;
    Fail(e);
    return;
  }
  // The inner text excludes both delimiters. For "ab" in quotes at position 1, p is 5 and
  // innerStart is 2, which leaves 5 - 1 - 2 = 2 characters.
  const int32_t innerStart = pos_ + 1;
  const std::u16string_view inner =
      text_.substr(static_cast<size_t>(innerStart - 1), static_cast<size_t>(p - 1 - innerStart));
  if (Open == kQuote || Open == kApostrophe) {
    if (!AppendString(code_, inner)) Fail(QlnErr::ExpressionTooComplex);
    pos_ = p;
    return;
  }
  if (Open == u'[') {
    // A bracket directly behind tkIn is a set and is compiled as a block of its own. Elsewhere
    // just the token is written, and the closing bracket later passes through Token as a character
    // of its own. Blanks write no code, so a blank before the bracket does not matter here.
    if (LastByte() != tkIn) {
      AppendByte(code_, tkBracket);
      ++pos_;  // scanning continues inside
      return;
    }
    // Both flags live on the coder because Nested builds a new TCompile, whose Run copies
    // EnumContext. insideSet_ makes EnumValueAnywhere write bare numbers instead of comparisons.
    // They are restored before the result is tested, so an error inside the set cannot leave them
    // changed.
    const bool savedEnum = c_.EnumContext;
    const bool savedInside = c_.insideSet_;
    c_.EnumContext = enumContext_;
    c_.insideSet_ = true;
    std::string inside;
    TQlnRltnIdxSet insideTables = 0;
    const int16_t r = Nested(inner, innerStart, inside, insideTables);
    c_.EnumContext = savedEnum;
    c_.insideSet_ = savedInside;
    // Nested has already noted the error and moved pos_ into the set.
    if (r != 0) return;
    tables_ |= insideTables;
    AppendByte(code_, tkBracket);
    AppendBlock(inside);
    pos_ = p;
    return;
  }
  // "{": a definition.
  int16_t err = 0;
  TQlnRltnIdxSet defTables = 0;
  // The definition is stored in a variable, and the expression holds just a reference to it.
  // Changing the definition later therefore also changes what this code computes.
  const uint16_t varNo = c_.InitDef(rtl::WideToAnsi(inner), defTables, err);
  if (err != 0) {
    // ErrorPosition counts from 1 within the braces: with innerStart 5 and an error at 3 the
    // result is 7.
    pos_ = innerStart + std::max<int32_t>(0, c_.services_.ErrorPosition - 1);
    Fail(err);
    return;
  }
  tables_ |= defTables;
  AppendOpWord(code_, tkVar, varNo);
  pos_ = p;
}

void TQlnCoreCoder::TCompile::Parenthesis() {
  if (pos_ > checkedParen_) {
    checkedParen_ = pos_;
    int p = pos_;
    // The whole group is walked before its content is compiled, so a missing partner is reported
    // here, at the place where SkipFormW stopped. The content itself is then scanned by Run like
    // other tokens.
    const int16_t e = QlnString::SkipFormW(text_, p);
    if (e != 0) {
      pos_ = p;
      Fail(e);
      return;
    }
  }
  AppendByte(code_, tkOpen);
  ++pos_;
}

// Looks the name up in the class that objectClass_ holds, set by ObjectVariable or by the member
// before. The result's type becomes the new class, so in "obj.a.b" the name b is searched in the
// class of a. A dot without a letter behind it writes just tkDot.
void TQlnCoreCoder::TCompile::Member() {
  AppendByte(code_, tkDot);
  ++pos_;
  if (!IsLetter(At(pos_))) return;
  int32_t end = pos_;
  while (end <= Len() && QlnString::LetterW(At(end))) ++end;
  const std::string name = rtl::WideToAnsi(text_.substr(static_cast<size_t>(pos_ - 1),
                                                        static_cast<size_t>(std::min(end - pos_, 40))));
  // Zero and negative values mean that no class stands before the dot, and the name is then
  // reported as unknown.
  const uint16_t classId = c_.objectClass_ > 0 ? static_cast<uint16_t>(c_.objectClass_) : 0;
  const uint16_t member = classId != 0 ? Qln02::FindMember(classId, name) : 0;
  Qln02::TMemberAttributes attributes;
  if (member == 0 || Qln02::GetMemberAttributes(classId, member, attributes) != 0) {
    FailWith(QlnErr::UnknownIdentifier, name);
    return;
  }
  AppendOpWord(code_, attributes.IsProperty ? tkProperty : tkMethod, member);
  c_.objectClass_ = static_cast<int16_t>(attributes.DataType);
  pos_ = end;
}

// Full stop, colon and underscore are collected together with the digits, so "12:30" reaches
// AppendNumericText as one literal. What such a literal means is decided there.
void TQlnCoreCoder::TCompile::Number() {
  int32_t end = pos_;
  while (end <= Len() && (IsDigit(At(end)) || At(end) == u'.' || At(end) == u':' || At(end) == u'_')) ++end;
  int32_t litEnd = end;
  // In "12." the literal is "12", and the full stop is read next by Member. On an error pos_ stays
  // at the first digit.
  if (At(litEnd - 1) == u'.') --litEnd;  // a final full stop is not part of it
  const std::u16string_view literal = text_.substr(static_cast<size_t>(pos_ - 1), static_cast<size_t>(litEnd - pos_));
  if (AppendNumericText(code_, literal) != 0) {
    FailWith(QlnErr::InvalidNumber, rtl::WideToAnsi(literal.substr(0, 40)));
    return;
  }
  pos_ = litEnd;
}

// "$" restricts the name to columns, tables and variables, in this order. Reconvert puts it before
// a column, and before a variable whose name would otherwise be found as a built-in or as NULL.
void TQlnCoreCoder::TCompile::Dollar() {
  ++pos_;
  std::u16string w;
  QlnParse::NextWordW(text_, 0, pos_, w);
  const std::string word = rtl::WideToAnsi(w);
  if (word.empty()) {
    FailWith(QlnErr::UnknownIdentifier, word);
    return;
  }
  // Path and Table return false both for an unknown name and after an error, so error_ has to be
  // tested as well before the next lookup is tried.
  if (Path(word) || error_ != 0) return;
  if (Table(word) || error_ != 0) return;
  if (Variable(word)) return;
  FailWith(QlnErr::UnknownIdentifier, word);
}

void TQlnCoreCoder::TCompile::FontName() {
  ++pos_;
  std::u16string w;
  QlnParse::NextWordW(text_, 0, pos_, w);
  const std::string name = rtl::WideToAnsi(w);
  // Without an installed FontNr hook the number is 0, which is handled like an unknown font.
  const int16_t number = QlnExpression::FontNr != nullptr ? QlnExpression::FontNr(c_.SessionHandle(), name) : 0;
  if (number <= 0) {
    Fail(QlnErr::ArrayVariableExpected);
    return;
  }
  AppendOpWord(code_, tkFontNr, static_cast<uint16_t>(number));
}

// The order of the lookups settles what a name means when it is known in several places: calls,
// functions and built-ins come before variables, variables before jobs, columns and tables, and
// the words for true and false last. Changing the order changes the meaning of existing texts.
void TQlnCoreCoder::TCompile::Word() {
  std::u16string w;
  const int32_t start = pos_;
  QlnParse::NextWordW(text_, 0, pos_, w);
  if (w.empty()) {  // nothing a word starts with: not reachable from StartsWord, kept safe
    pos_ = start + 1;
    SetMissedChar(At(start));
    Fail(QlnErr::IllegalCharacter);
    return;
  }
  const std::string word = rtl::WideToAnsi(w);
  if (win::SameName(word, "NULL")) {
    AppendByte(code_, tkNull);
    return;
  }
  if (const int16_t ext = c_.FindExternalCall(word); ext >= 1) {
    AppendOpWord(code_, tkExternal, static_cast<uint16_t>(ext));
    return;
  }
  if (ObjectVariable(word) || error_ != 0) {
    // NextWordW took "ab.c" as one word. pos_ goes back to the dot (start 1 plus index 2 gives 3),
    // so that Token passes the rest to Member.
    if (error_ == 0) pos_ = start + static_cast<int32_t>(word.find('.'));
    return;
  }
  if (const uint16_t fn = TQlnCoder::FindFunction(word); fn >= 1) {
    AppendOpWord(code_, tkRegistered, fn);
    return;
  }
  if (Builtin(word) || error_ != 0) return;
  // Comes before Variable, so that behind an enumeration column a value name wins over a variable
  // of the same name. Words recognised further up return earlier and leave the context standing
  // for the next word.
  if (enumContext_) {
    uint16_t value = 0;
    const bool found = c_.tables_ != nullptr && c_.enumTable_ != 0 &&
                       c_.tables_->FindEnumValue(c_.enumTable_, c_.enumColumn_, word, value);
    // The context serves one word, found or not. Inside a set the coder's EnumContext can be true,
    // and then it stays on for the following words too.
    enumContext_ = c_.EnumContext;
    if (found) {
      AppendNumberToken(code_, value);
      return;
    }
  }
  if (Variable(word)) return;
  QlnVars::TQlnVariables& vars = *c_.services_.Variables;
  if (const uint16_t job = vars.JobNr(word); job != 0) {
    AppendOpWord(code_, tkJob, job);
    return;
  }
  if (Path(word) || error_ != 0) return;
  if (Table(word) || error_ != 0) return;
  if (EnumValueAnywhere(word)) return;
  if (win::SameName(word, "TRUE") || win::SameName(word, "JA")) {
    AppendNumberToken(code_, 1);
    return;
  }
  if (win::SameName(word, "FALSE") || win::SameName(word, "NEIN")) {
    AppendNumberToken(code_, 0);
    return;
  }
  FailWith(QlnErr::UnknownIdentifier, word);
}

// Succeeds if the part before the first dot is a variable of a class type. Otherwise it writes
// nothing and the whole word goes on to the other lookups, which is how a path of table and column
// gets through.
bool TQlnCoreCoder::TCompile::ObjectVariable(const std::string& Word) {
  const size_t dot = Word.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  QlnVars::TQlnVariables& vars = *c_.services_.Variables;
  const uint16_t number = vars.VarNr(Word.substr(0, dot));
  if (number == 0 || !QlnVars::IsClassType(vars.GetVarType(vars.NormVarNr(number)))) return false;
  AppendOpWord(code_, tkObject, number);
  QlnVariant::TQlnVariant value;
  uint16_t h = 0;
  vars.GetVarAsVariant(vars.NormVarNr(number), 0, {}, h, value);
  // The class is taken from the value the variable holds now, and Member uses it for the name
  // behind the dot.
  c_.objectClass_ = value.DataType;
  return true;
}

// A built-in with a group takes two bytes, group and code, and reads no argument here. One without
// a group takes a single byte, after which Arguments compiles the parentheses if the code calls
// for them.
bool TQlnCoreCoder::TCompile::Builtin(const std::string& Word) {
  uint8_t group = 0;
  uint8_t code = 0;
  if (!QlnExpression::FindQlnFunc(Word, group, code)) return false;
  if (group != 0) {
    AppendByte(code_, group);
    AppendByte(code_, code);
    return true;
  }
  AppendByte(code_, code);
  if (code == tkJob) {
    // The two zero bytes are the job number 0, which Reconvert writes as "Default".
    AppendByte(code_, 0);
    AppendByte(code_, 0);
    return true;
  }
  Arguments(code);
  return true;
}

bool TQlnCoreCoder::TCompile::Variable(const std::string& Word) {
  QlnVars::TQlnVariables& vars = *c_.services_.Variables;
  const uint16_t number = vars.VarNr(Word);
  if (number == 0) return false;
  // The code keeps the number that VarNr returned; the normalised one serves for questions to the
  // variable table. VarText normalises the stored number again when it reads it.
  const uint16_t absolute = vars.NormVarNr(number);
  if (vars.VarIsArray(absolute)) {
    AppendOpWord(code_, tkArray, number);
    // The number of dimensions goes into the code behind the variable number, so a reader of
    // tkArray has to consume three operand bytes.
    AppendByte(code_, static_cast<uint8_t>(vars.VarGetArrayDim(absolute)));
    return true;
  }
  AppendOpWord(code_, tkVar, number);
  // A definition brings its own tables with it: an expression that uses it depends on them as if
  // it named them itself.
  if (vars.GetVarType(absolute) == QlnVars::dtDefinition) tables_ |= vars.VarGetFiles(absolute);
  return true;
}

// Writes no code, but remembers the column so that the next word can be matched against its
// enumeration values.
void TQlnCoreCoder::TCompile::WriteColumn(TQlnRltnIdx RltnIdx, uint16_t Column) {
  std::string name;
  QlnExprTables::TColumnInfo info;
  c_.enumTable_ = RltnIdx;
  c_.enumColumn_ = Column;
  if (c_.tables_->GetColumn(RltnIdx, Column, name, info) && info.Type == QlnExprTables::ctEnumeration)
    enumContext_ = true;
}

// Resolves a bare column name, or a dotted path that may follow links from table to table. It
// writes code only after the whole name is resolved, so a false result leaves code_ unchanged and
// the next lookup can try the same word.
bool TQlnCoreCoder::TCompile::Path(const std::string& Word) {
  auto* t = c_.tables_;
  if (t == nullptr) return false;
  const TQlnRltnIdxSet open = t->OpenRelations();
  if (Word.find('.') == std::string::npos) {
    TQlnRltnIdx table = 0;
    uint16_t column = 0;
    // The current table goes first, so inside a construct its columns hide those of the same name
    // in other open tables.
    if (current_ != 0) {
      column = t->FindColumn(current_, Word);
      if (column != 0) table = current_;
    }
    // The lowest open index wins when two tables have a column of this name.
    for (TQlnRltnIdx i = 1; i <= 62 && column == 0; ++i) {
      if (!QlnServices::InSetRltnIdx(i, open)) continue;
      column = t->FindColumn(i, Word);
      if (column != 0) table = i;
    }
    if (column == 0) return false;
    AppendColumn(code_, tkField, table, column);
    tables_ |= QlnServices::MakeRltnIdxSetFromIdx(table);
    WriteColumn(table, column);
    return true;
  }
  std::vector<std::string> parts;
  size_t from = 0;
  // The comparison is "<=" so that a name ending in a dot yields a last, empty part: "A." gives
  // "A" and "".
  while (from <= Word.size()) {
    const size_t dot = Word.find('.', from);
    parts.push_back(Word.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  size_t k = 0;
  // If the first part names a table, the columns start at the second part. Otherwise the first
  // part is already a column of the current table.
  TQlnRltnIdx table = t->FindRltnIdx(parts[0]);
  if (table != 0) k = 1;
  else table = current_;
  if (table == 0 || k >= parts.size()) return false;
  std::vector<QlnExprTables::TLinkStep> steps;
  for (; k < parts.size(); ++k) {
    const uint16_t column = t->FindColumn(table, parts[k]);
    if (column == 0) return false;
    std::string name;
    QlnExprTables::TColumnInfo info;
    if (!t->GetColumn(table, column, name, info)) return false;
    tables_ |= QlnServices::MakeRltnIdxSetFromIdx(table);
    const bool last = k + 1 == parts.size();
    if (last) {
      steps.push_back({table, column});
    } else if (info.Type == QlnExprTables::ctLink && info.LinkedTable != 0) {
      steps.push_back({table, column});
      table = info.LinkedTable;
    } else if (info.Type == QlnExprTables::ctRelation && steps.empty() && info.LinkedTable != 0 &&
               info.PartnerTable != 0) {
      steps.push_back({info.LinkedTable, info.RelationColumn});
      tables_ |= QlnServices::MakeRltnIdxSetFromIdx(info.LinkedTable);
      table = info.PartnerTable;
    } else {
      return false;
    }
    if (steps.size() > MaxPathSteps) {
      Fail(QlnErr::ExpressionTooComplex);
      return false;
    }
  }
  if (steps.size() == 1) {
    AppendColumn(code_, tkField, steps[0].RltnIdx, steps[0].Column);
  } else {
    AppendByte(code_, tkPath);
    // The count is the number of steps less one, and the reader loops from 0 up to and including
    // it.
    AppendByte(code_, static_cast<uint8_t>(steps.size() - 1));
    for (const auto& s : steps) AppendColumn(code_, 0, s.RltnIdx, s.Column);
  }
  // Only the last column of a path decides whether the next word may be an enumeration value.
  WriteColumn(steps.back().RltnIdx, steps.back().Column);
  return true;
}

bool TQlnCoreCoder::TCompile::Table(const std::string& Word) {
  if (c_.tables_ == nullptr) return false;
  const TQlnRltnIdx table = c_.tables_->FindRltnIdx(Word);
  if (table == 0) return false;
  AppendByte(code_, tkTable);
  AppendByte(code_, table);
  tables_ |= QlnServices::MakeRltnIdxSetFromIdx(table);
  // The parenthesis must follow without a blank to open a construct. If SkipFormW fails nothing is
  // pushed: Parenthesis meets the same bracket next and reports the error.
  if (At(pos_) == u'(') {
    int p = pos_;
    if (QlnString::SkipFormW(text_, p) == 0) {
      constructs_.push_back({p, current_});
      current_ = table;
    }
  }
  return true;
}

// Lets a value name stand for a whole condition: the word alone becomes the column, tkEqual and
// the number. Open relations are searched by rising index, and the first one with a matching
// enumeration value is taken.
bool TQlnCoreCoder::TCompile::EnumValueAnywhere(const std::string& Word) {
  if (c_.tables_ == nullptr) return false;
  const TQlnRltnIdxSet open = c_.tables_->OpenRelations();
  for (TQlnRltnIdx i = 1; i <= 62; ++i) {
    if (!QlnServices::InSetRltnIdx(i, open)) continue;
    uint16_t column = 0;
    uint16_t value = 0;
    c_.CheckSelStr(i, column, Word, value);
    if (column == 0) continue;
    const uint8_t last = LastByte();
    // Inside a set, or directly behind an arithmetic operator, a number is wanted and not a
    // comparison, so the column and the equal sign are left out.
    if (!c_.insideSet_ && last != tkAdd && last != tkSubtract && last != tkMultiply && last != tkDivide) {
      AppendColumn(code_, tkField, i, column);
      AppendByte(code_, tkEqual);
    }
    AppendNumberToken(code_, value);
    tables_ |= QlnServices::MakeRltnIdxSetFromIdx(i);
    return true;
  }
  return false;
}

bool TQlnCoreCoder::TCompile::ArgumentText(std::u16string& Arg, int32_t& ArgStart) {
  SkipBlanks();
  if (At(pos_) != u'(') {
    FailWith(QlnErr::ExpressionExpected, "(");
    return false;
  }
  int p = pos_;
  const int16_t e = QlnString::SkipFormW(text_, p);
  if (e != 0) {
    Fail(e);
    return false;
  }
  ArgStart = pos_ + 1;
  Arg = std::u16string(text_.substr(static_cast<size_t>(ArgStart - 1), static_cast<size_t>(p - 1 - ArgStart)));
  // pos_ moves behind the parenthesis before the argument is compiled. On an error Nested sets it
  // back into the argument.
  pos_ = p;
  return true;
}

int16_t TQlnCoreCoder::TCompile::Nested(std::u16string_view Arg, int32_t ArgStart, std::string& Code,
                                        TQlnRltnIdxSet& Tables) {
  // The counter belongs to the coder and is shared with CheckExpression, so brackets and
  // definitions inside one another count together. It bounds the depth of the recursion.
  if (c_.nesting_ >= MaxNesting) {
    Fail(QlnErr::ExpressionTooComplex);
    return error_;
  }
  ++c_.nesting_;
  // The inner run has its own scan position and constructs but starts with the same current table.
  // It writes into the caller's Code and Tables, which the callers take over after success.
  TCompile inner(c_, current_, Arg, Code, Tables);
  int32_t innerPos = 1;
  const int16_t r = inner.Run(innerPos);
  --c_.nesting_;
  if (r != 0) {
    // Converts the position: an argument starting at 5 with an error at its third character gives
    // 7.
    pos_ = ArgStart + innerPos - 1;
    Fail(r);
  }
  return r;
}

void TQlnCoreCoder::TCompile::AppendBlock(std::string_view Block) {
  // A block that a short block cannot hold is refused: cut, it would run
  // other code than the text says.
  if (!AppendShortBlock(code_, Block)) Fail(QlnErr::ExpressionTooComplex);
}

// Reads and encodes what follows a built-in, according to its code. Codes that take no argument
// return without touching the text. The opcode itself is already in code_ when this is called.
void TQlnCoreCoder::TCompile::Arguments(uint8_t Code) {
  // Has no argument in the text, but makes the expression depend on the primary relation.
  if (Code == tkAlles) {
    if (c_.tables_ != nullptr) {
      const TQlnRltnIdx primary = c_.tables_->GetPrimaryRelation();
      if (primary != 0) tables_ |= QlnServices::MakeRltnIdxSetFromIdx(primary);
    }
    return;
  }
  // These tests use ranges of token numbers, so they rely on the order of the constants in
  // QlnToken. A token inserted into a range would be given an argument here.
  const bool aggregate = Code >= tkSum && Code <= tkZCount;
  const bool setFunction = (Code >= tkSel && Code <= tkLinkCount) || Code == tkLinkSum;
  if (!(Code == tkPrint || Code == tkChoice || Code == tkNLoop || setFunction || aggregate ||
        Code == tkExecMacro || Code == tkFields))
    return;
  uint8_t level = 0;
  if (Code >= tkSum && Code <= tkAvg) {
    SkipBlanks();
    if (At(pos_) == u'[') {
      int p = pos_;
      if (QlnString::SkipFormW(text_, p) != 0) {
        FailWith(QlnErr::ExpressionExpected, "]");
        return;
      }
      uint32_t n = 0;
      for (int32_t i = pos_ + 1; i < p - 1; ++i)
        if (IsDigit(At(i))) n = std::min<uint32_t>(n * 10 + static_cast<uint32_t>(At(i) - u'0'), 255);
      level = static_cast<uint8_t>(n);
      pos_ = p;
    }
  }
  std::u16string arg;
  int32_t argStart = 0;
  if (!ArgumentText(arg, argStart)) return;
  std::u16string_view body = arg;
  // The argument begins with a module path, and the rest is the expression. The module stays
  // loaded while the rest is compiled, so each way out after a successful load has to unload it.
  if (Code == tkExecMacro) {
    uint16_t p = 1;
    std::u16string path;
    QlnParse::ScanPathW(arg, p, path);
    const std::string modulePath = rtl::WideToAnsi(path);
    if (path.empty() || QlnExpression::LoadMakro == nullptr ||
        !QlnExpression::LoadMakro(c_.SessionHandle(), modulePath)) {
      Fail(QlnErr::ModuleNotFound);
      return;
    }
    AppendByte(code_, tkOpen);
    if (!AppendString(code_, path)) {
      // A path longer than a text token holds cannot be stored with the code.
      if (QlnExpression::UnloadMakro != nullptr) QlnExpression::UnloadMakro(c_.SessionHandle());
      Fail(QlnErr::ExpressionTooComplex);
      return;
    }
    body = std::u16string_view(arg).substr(std::min<size_t>(p - 1, arg.size()));
    // Keeps error positions right after the path is cut off: a path that leaves p at 6 moves the
    // start of the body by 5.
    argStart += p - 1;
  }
  // Compiled into a string of its own because other data has to come before it in the code: a
  // block length, a relation set or a choice table, which are known only after the argument is
  // compiled.
  std::string inner;
  TQlnRltnIdxSet innerTables = 0;
  const int16_t r = Nested(body, argStart, inner, innerTables);
  if (Code == tkExecMacro) {
    if (QlnExpression::UnloadMakro != nullptr) QlnExpression::UnloadMakro(c_.SessionHandle());
    if (r == 0) {
      code_ += inner;
      AppendByte(code_, tkClose);
      tables_ |= innerTables;
    }
    return;
  }
  if (r != 0) return;
  QlnServices::TQlnSolverBase* solver = c_.services_.Solver.get();
  if (Code == tkPrint || Code == tkFields) {
    AppendBlock(inner);
    tables_ |= innerTables;
  } else if (Code == tkChoice) {
    rtl::Assert(solver != nullptr, kUnit, "the coder needs the session's solver");
    // The solver runs the argument once in a special mode and returns the choice table as a text.
    // A result that is empty or no text means that the argument was incomplete.
    const std::string trial = std::string(1, static_cast<char>(tkChoicePrepass)) + inner;
    int32_t p = 1;
    QlnVariant::TQlnVariant table;
    uint16_t h = 0;
    const int16_t e = solver->CalcExpression(trial, p, 0, {}, table, h);
    if (e > 0) {
      Fail(e);
      return;
    }
    if (table.DataType != QlnVars::dtString || table.StrValue.empty()) {
      Fail(QlnErr::IncompleteExpression);
      return;
    }
    // Every token of the argument belongs to the selector or to an
    // alternative: the solver reads nothing else.
    if (p <= static_cast<int32_t>(trial.size())) {
      FailWith(QlnErr::ExpressionExpected, ",");
      return;
    }
    // The choice table: a count and the units, as a string literal's
    // operand without its 0x41.
    std::string counted;
    if (!AppendString(counted, table.StrValue)) {
      Fail(QlnErr::ExpressionTooComplex);  // more alternatives than a count can hold
      return;
    }
    code_.append(counted, 1);
    code_ += inner;
    // The closing zero that Reconvert steps over after it has decoded the alternatives.
    AppendByte(code_, 0);
    tables_ |= innerTables;
  } else if (Code == tkNLoop) {
    rtl::Assert(solver != nullptr, kUnit, "the coder needs the session's solver");
    // The form is the block token, the argument as a short block and a zero. The solver runs it
    // once behind tkNLoop; of the outcome just the error counts. tkNLoop is already in code_, so
    // the form alone is appended.
    std::string form(1, static_cast<char>(tkNLoopBlock));
    if (!AppendShortBlock(form, inner)) {
      Fail(QlnErr::ExpressionTooComplex);
      return;
    }
    form += '\0';
    const std::string trial = std::string(1, static_cast<char>(tkNLoop)) + form;
    int32_t p = 1;
    QlnVariant::TQlnVariant value;
    uint16_t h = 0;
    const int16_t e = solver->CalcExpression(trial, p, 0, {}, value, h);
    if (e > 0) {
      Fail(e);
      return;
    }
    code_ += form;
    tables_ |= innerTables;
  } else if (setFunction) {
    // The argument's tables are stored in the code itself and are not added to tables_: they
    // belong to the set function, not to the expression around it.
    AppendRelationSet(code_, innerTables);
    AppendBlock(inner);
    // The S must follow the parenthesis directly and have no letter behind it; otherwise it is
    // left as the start of a word.
    if (error_ == 0 && UpAt(pos_) == u'S' && !IsLetter(At(pos_ + 1))) {
      AppendByte(code_, tkSuffixS);
      ++pos_;
    }
  } else {  // an aggregate: a hidden variable in its place
    // Takes back the opcode that Builtin wrote, since a reference to a variable replaces the
    // aggregate.
    code_.pop_back();
    QlnVars::TQlnVariables& vars = *c_.services_.Variables;
    // The name is the function, the level and the compiled argument, so two equal aggregates find
    // the same variable and share one value. VarText takes the name apart again by the same
    // layout, so both have to change together.
    std::string name(1, static_cast<char>(Code));
    name += static_cast<char>(level);
    name += inner;
    uint16_t number = vars.VarNr(name);
    if (number == 0) {
      if (vars.VarGetCountVariables() >= QlnVars::MaxVariables) {
        Fail(QlnErr::TooManyVariables);
        return;
      }
      // The argument's tables are handed to the hidden variable and not added to tables_.
      number = vars.NewVariable(name, false, true, false, false, QlnVars::dtReal, innerTables, nullptr);
      number = vars.KonvertVarNr(c_.varScope_, name, number);
    }
    AppendOpWord(code_, tkVar, number);
  }
}

// --- The coder

TQlnCoreCoder::TQlnCoreCoder(QlnServices::TQlnServices& Services, QlnExprTables::TQlnExprTables* Tables)
    : services_(Services), tables_(Tables) {}

int16_t TQlnCoreCoder::SessionHandle() const { return services_.SessionHandle; }

int16_t TQlnCoreCoder::CheckExpression(int16_t RltnHdl, std::string& Code, TQlnRltnIdxSet& Tables,
                                       std::u16string_view Text, int32_t& Pos) {
  // The outputs are cleared first, so a call that fails does not leave the result of an earlier
  // one behind.
  Code.clear();
  Tables = 0;
  // Saved here and set again at the end, on success and on error, so that compiling leaves the
  // caller's primary relation as it was.
  const TQlnRltnIdx primary = tables_ != nullptr ? tables_->GetPrimaryRelation() : 0;
  // Starts a new expression without a recorded position. TestReconvert relies on this 0 to tell
  // whether an error has been placed yet.
  services_.ErrorPosCode = 0;
  int16_t error = 0;
  // Checked here as well as in Nested because definitions come in through Transform. Pos is set by
  // hand, as no run is there to do it.
  if (nesting_ >= MaxNesting) {
    error = 60;
    Pos = 1;
  } else {
    ++nesting_;
    // The low byte of the handle is the table with which the run starts as its current one.
    TCompile compile(*this, static_cast<TQlnRltnIdx>(RltnHdl & 0xFF), Text, Code, Tables);
    error = compile.Run(Pos);
    --nesting_;
  }
  if (error != 0)
    services_.SetErrorPos(error, rtl::WideToAnsi(Text), static_cast<uint16_t>(std::clamp<int32_t>(Pos, 1, 0xFFFF)));
  // The caller's setting holds for one call and has to be made again before the next.
  EnumContext = false;
  if (tables_ != nullptr) tables_->SetPrimaryRelation(primary);
  // Errors come back negated: error 60 returns as -60, and 0 means success. Callers such as
  // SplitVarStr turn the sign around again.
  return static_cast<int16_t>(-error);
}

namespace {
// One counter for the calls of Transform on all coders. Relaxed order is enough, because the
// number guards no other data.
std::atomic<uint64_t> transformRuns{0};
}  // namespace

uint64_t TransformRuns() { return transformRuns.load(std::memory_order_relaxed); }

int16_t TQlnCoreCoder::Transform(int16_t RltnHdl, std::string& Code, TQlnRltnIdxSet& Tables,
                                 std::u16string_view Text) {
  transformRuns.fetch_add(1, std::memory_order_relaxed);
  int32_t pos = 1;
  return CheckExpression(RltnHdl, Code, Tables, Text, pos);
}

bool TQlnCoreCoder::IsValidExtCall(uint16_t No) {
  Qln02::TMemberAttributes attributes;
  return GetExtCallAttributes(No, attributes);
}

bool TQlnCoreCoder::GetExtCallAttributes(uint16_t No, Qln02::TMemberAttributes& Attributes) {
  return QlnExtCalls::ExternalCalls != nullptr && QlnExtCalls::ExternalCalls->GetAttributes(No, Attributes);
}

// Gives -1 when no call table is installed or the name is not in it. Word accepts numbers from 1
// upwards.
int16_t TQlnCoreCoder::FindExternalCall(std::string_view Name) {
  std::string signature;
  uint16_t number = 0;
  uint8_t group = 0;
  uint16_t params = 0;
  uint16_t stored = 0;
  if (QlnExtCalls::ExternalCalls == nullptr ||
      !QlnExtCalls::ExternalCalls->FindExtCall(Name, signature, 255, number, group, params, stored))
    return -1;
  return static_cast<int16_t>(number);
}

// Compares the compiled code and not the texts, so blanks between tokens make no difference. Both
// texts are really compiled: a definition in braces inside them creates or changes its variable.
bool TQlnCoreCoder::IstGleicheFormel(int16_t RltnHdl, const std::string& A, const std::string& B) {
  std::string codeA;
  std::string codeB;
  TQlnRltnIdxSet tables = 0;
  const int16_t ra = Transform(RltnHdl, codeA, tables, rtl::AnsiToWide(A));
  const int16_t rb = Transform(RltnHdl, codeB, tables, rtl::AnsiToWide(B));
  return ra == rb && codeA == codeB;
}

// Searches the enumeration columns of one table in order and stops at the first with this value
// name. Column 0 means not found, and Value has no meaning then.
void TQlnCoreCoder::CheckSelStr(TQlnRltnIdx RltnIdx, uint16_t& Column, const std::string& Name, uint16_t& Value) {
  Column = 0;
  if (tables_ == nullptr) return;
  std::string columnName;
  QlnExprTables::TColumnInfo info;
  for (uint16_t c = 1; tables_->GetColumn(RltnIdx, c, columnName, info); ++c) {
    if (info.Type != QlnExprTables::ctEnumeration) continue;
    if (tables_->FindEnumValue(RltnIdx, c, Name, Value)) {
      Column = c;
      return;
    }
    // Without this the 16-bit counter would wrap from 0xFFFF to 0 and the loop would go on.
    if (c == 0xFFFF) break;
  }
}

void TQlnCoreCoder::SplitVarStr(const std::string& Text, QlnServices::SourceVarRec& Rec) {
  Rec = QlnServices::SourceVarRec{};
  QlnVars::TQlnVariables& vars = *services_.Variables;
  int32_t pos = 1;
  QlnParse::NextWord(Text, 0, pos, Rec.Name);
  Rec.Pos = pos;
  if (Rec.Name.empty()) {
    SetMissed(Text.substr(0, 1));
    Rec.Error = QlnErr::IllegalCharacter;
    return;
  }
  // Expressions name the variable by this word, and Reconvert writes it:
  // a name such as "@d", "1a" or "a.b" would read back as something else.
  if (const size_t bad = NotAWordAt(Rec.Name); bad != 0) {
    SetMissed(Rec.Name.substr(bad - 1, 1));
    Rec.Error = QlnErr::IllegalCharacter;
    return;
  }
  // With a FrameBase other than 0 no existing variable is looked up here, and InitDef then decides
  // by the record's VarNo.
  if (vars.FrameBase == 0) Rec.VarNo = vars.NormVarNr(vars.VarNr(Rec.Name));
  // A full variable table is an error when the name would need a new variable; redefining an
  // existing one is still allowed.
  if ((Rec.VarNo == 0 && vars.VarGetCountVariables() >= QlnVars::MaxVariables) ||
      (Rec.VarNo > QlnVars::MaxVariables)) {
    Rec.Error = QlnErr::TooManyVariables;
    return;
  }
  QlnParse::SkipL(Text, pos);
  if (pos > static_cast<int32_t>(Text.size()) || Text[pos - 1] != '=') {
    Rec.Pos = pos;
    Rec.Error = QlnErr::EqualMissing;
    return;
  }
  ++pos;
  // A definition holds at most 255 characters: a longer one is refused,
  // never cut and run as something else.
  if (Text.size() - static_cast<size_t>(pos - 1) > 255) {
    // Points at the first character beyond the allowed 255.
    Rec.Pos = pos + 255;
    Rec.Error = QlnErr::ExpressionTooComplex;
    return;
  }
  const std::string rest = Text.substr(static_cast<size_t>(pos - 1));
  const TQlnRltnIdx primary = tables_ != nullptr ? tables_->GetPrimaryRelation() : 0;
  const int16_t r = Transform(primary, Rec.Code, Rec.Tables, rtl::AnsiToWide(rest));
  if (r != 0) {
    Rec.Error = static_cast<int16_t>(-r);
    // The compiler counted from the first character behind the equal sign, so its position 1 is
    // pos itself.
    Rec.Pos = pos + std::max<int32_t>(0, services_.ErrorPosition - 1);
    return;
  }
  Rec.Pos = pos + static_cast<int32_t>(rest.size());
  QlnServices::TQlnSolverBase* solver = services_.Solver.get();
  rtl::Assert(solver != nullptr, kUnit, "the coder needs the session's solver");
  int32_t p = 1;
  QlnVariant::TQlnVariant value;
  uint16_t h = 0;
  // Running the definition once yields the type of its result and finds errors that compiling
  // cannot see. Just positive results count as errors.
  const int16_t e = solver->CalcExpression(Rec.Code, p, 0, {}, value, h);
  Rec.ResultType = static_cast<uint16_t>(value.DataType);
  Rec.SolveResult = e > 0 ? e : 0;
  // A definition is one expression, and reading it stops where the solver
  // stops: tokens behind that ("{d = 1 2}") would never be read.
  if (Rec.SolveResult == 0 && p <= static_cast<int32_t>(Rec.Code.size())) {
    SetMissed("}");
    Rec.SolveResult = QlnErr::ExpressionExpected;
  }
}

// Creates or replaces the definition's variable and returns its number; 0 comes with Error set.
// The variable is not touched before the text has been compiled and run without an error.
uint16_t TQlnCoreCoder::InitDef(const std::string& Def, TQlnRltnIdxSet& Tables, int16_t& Error) {
  QlnServices::SourceVarRec rec;
  SplitVarStr(Def, rec);
  // A compile error comes first, since the solver has not run in that case.
  Error = rec.Error != 0 ? rec.Error : rec.SolveResult;
  if (Error != 0) {
    // Where the definition failed, within Def.
    services_.ErrorPosition = static_cast<int16_t>(std::clamp<int32_t>(rec.Pos, 1, 0x7FFF));
    return 0;
  }
  QlnVars::TQlnVariables& vars = *services_.Variables;
  uint16_t number = rec.VarNo;
  if (number == 0) {
    number = vars.NewVariable(rec.Name, false, true, false, false, QlnVars::dtDefinition, rec.Tables, nullptr);
    number = vars.KonvertVarNr(varScope_, rec.Name, number);
  } else if (auto* single = dynamic_cast<QlnVars::TQlnSingleVariable*>(vars.VarGetVariable(number))) {
    // Variable reads these tables whenever the definition is named, so they have to follow the new
    // text. Other kinds of variable are left alone by the cast.
    single->Tables = rec.Tables;
  }
  Tables |= rec.Tables;
  // The variable's value is the compiled code, not the text of the definition.
  const int16_t e = vars.VarSetValue(number, QlnVars::dtDefinition, rec.Code, 0);
  if (e != 0) {
    Error = e;
    return 0;
  }
  return number;
}

// --- Declarations

void TQlnCoreCoder::DefineVars(uint16_t JobNo, const std::string& Text, int32_t& Pos, bool Parameters,
                               int16_t& Error) {
  // Reads one group such as "VAR a, b: type[2, 3]" from Pos on and leaves Pos behind it. Variables
  // are created after the whole group has been parsed, so a syntax error creates none. Job number
  // 0 goes to NewVariable; another number adds locals to that job.
  Error = 0;
  QlnVars::TQlnVariables& vars = *services_.Variables;
  struct TName {
    std::string Name;
    int32_t Pos;
  };
  std::vector<TName> names;
  bool byRef = false;
  const auto len = static_cast<int32_t>(Text.size());
  auto skip = [&] {
    while (Pos <= len && IsBlank(static_cast<char16_t>(static_cast<uint8_t>(Text[Pos - 1])))) ++Pos;
  };
  for (;;) {
    skip();
    const int32_t at = Pos;
    std::string word;
    QlnParse::NextIdentifier(Text, 0, Pos, word);
    // VAR is a keyword at the very start of the group. A second one, or one after a name, is
    // refused.
    if (word.empty() || (win::SameName(word, "VAR") && (byRef || !names.empty()))) {
      SetMissed(Text.substr(static_cast<size_t>(std::max(at, 1) - 1), 1));
      Error = QlnErr::IllegalCharacter;
      return;
    }
    if (win::SameName(word, "VAR") && names.empty() && !byRef) {
      byRef = true;
      continue;
    }
    // The position is kept with the name because the list is sorted later, and a duplicate has to
    // be reported where it was written.
    names.push_back({word, at});
    skip();
    if (Pos <= len && Text[Pos - 1] == ',') {
      ++Pos;
      continue;
    }
    // Pos stays on the colon here, because GetType expects it.
    if (Pos <= len && Text[Pos - 1] == ':') break;
    SetMissed(":");
    Error = QlnErr::ExpressionExpected;
    return;
  }
  // The type (GetType reads the colon itself).
  uint16_t type = 0;
  QlnVars::ArrayRec dims{};
  bool isArray = false;
  int32_t afterColon = Pos + 1;
  std::string word;
  {
    int32_t p = afterColon;
    QlnParse::NextIdentifier(Text, 0, p, word);
    if (!Parameters && win::SameName(word, "RECORD")) {
      // RECORD Table: a REAL array holding one record buffer of the table,
      // 8 bytes an element.
      std::string table;
      QlnParse::NextWord(Text, 0, p, table);
      const TQlnRltnIdx rltnIdx = tables_ != nullptr && !table.empty() ? tables_->FindRltnIdx(table) : 0;
      const int32_t size = rltnIdx != 0 ? tables_->RecordSize(rltnIdx) : -1;
      // With an unknown table the size is -1 and Pos has not moved, so GetType reads the same text
      // as an ordinary type name.
      if (size >= 0) {
        // The bound is the highest index, counted from 0. A record of 20 bytes gives 19 / 8 = 2,
        // hence three elements with 24 bytes; 16 bytes give 1 and fit exactly.
        const std::vector<int32_t> bounds{size > 0 ? (size - 1) / 8 : 0};
        type = QlnVars::dtReal;
        if (QlnVars::MakeArrayRec(type, bounds, dims) != 0) {
          Error = QlnErr::ArrayTooLarge;
          return;
        }
        isArray = true;
        Pos = p;
      }
    }
  }
  if (!isArray) {
    type = TQlnCoder::GetType(Text, Pos);
    if (type == 0 || type == 255) {
      SetMissed(word);
      Error = QlnErr::TypeMismatch;
      return;
    }
    if (type == 16) type = QlnVars::dtReal;
    skip();
  }
  if (!isArray && Pos <= len && Text[Pos - 1] == '[') {
    ++Pos;
    std::vector<int32_t> bounds;
    for (;;) {
      skip();
      int32_t b = 0;
      QlnParse::LiesInt32L(Text, Pos, b);
      bounds.push_back(b);
      skip();
      if (Pos <= len && Text[Pos - 1] == ',') {
        ++Pos;
        continue;
      }
      if (Pos <= len && Text[Pos - 1] == ']') {
        ++Pos;
        break;
      }
      SetMissed("]");
      Error = QlnErr::ExpressionExpected;
      return;
    }
    if (bounds.size() > static_cast<size_t>(QlnVars::MaxDims)) {
      Error = QlnErr::ArrayTooLarge;
      return;
    }
    // An array parameter has to be declared with VAR; passing one by value is refused.
    if (Parameters && !byRef) {
      Error = QlnErr::VariableExpected;
      return;
    }
    // Texts in arrays are string arrays: elements of up to 255 characters.
    if (type == QlnVars::dtString) type = QlnVars::dtString8;
    if (QlnVars::MakeArrayRec(type, bounds, dims) != 0) {
      Error = QlnErr::ArrayTooLarge;
      return;
    }
    isArray = true;
  }
  // The variables are created in the order of their names, not in the order written. A name given
  // twice in the group is found by FindName, because the first one exists by then.
  std::sort(names.begin(), names.end(), [](const TName& a, const TName& b) { return a.Name < b.Name; });
  for (const TName& n : names) {
    if (vars.FindName(JobNo, n.Name)) {
      Pos = n.Pos;
      Error = QlnErr::DuplicateIdentifier;
      return;
    }
    // Tested before each name, so a group can fail halfway; the variables created before that
    // remain.
    if (vars.VarGetCountVariables() >= QlnVars::MaxVariables) {
      Error = QlnErr::TooManyVariables;
      return;
    }
    // An exception from creating the variable ends here and becomes an error number like the other
    // failures.
    try {
      if (JobNo != 0) {
        vars.AppendLokalParameter(JobNo, n.Name, isArray ? &dims : nullptr, isArray, byRef, 0, type);
        if (Parameters) {
          // Counts the parameters of the job, which tells them apart from locals added by the same
          // call.
          if (QlnVars::TJobRec* job = vars.GetJob(JobNo)) ++job->ParamCount;
        }
      } else {
        vars.NewVariable(n.Name, false, false, false, isArray, type, 0, isArray ? &dims : nullptr);
      }
    } catch (const std::exception&) {
      Error = QlnErr::ArrayTooLarge;
      return;
    }
  }
}

// --- Back to text

namespace {

// Whether the texts of two tokens, A the last character of the first and B
// the first of the second, would read as one token when written together.
bool Joins(char A, char B) {
  const auto part = [](char C) { return QlnString::Letter(C) || IsDigit(static_cast<char16_t>(C)); };
  // A digit before ":" would be read by Number as one literal, so "1" and ":" must not touch. For
  // the same reason two dots are kept apart below: Token takes ".." as the end of the text.
  if (part(A)) return part(B) || B == '.' || B == ':' || B == '_';
  switch (A) {
    case '.': return part(B) || B == '.';
    case ':': return B == '=';
    case '<': return B == '>' || B == '=';
    case '>': return B == '<' || B == '=';
    case '?': return B == '?';
    default: return false;
  }
}

}  // namespace

// Decodes token code into Text, token by token. TextPos stays -1 until the first token at or
// behind limit_ is reached, and then names its place in Text. Blocks are decoded by a new object
// with limit -1, since the limit counts positions in the outer code.
class TQlnCoreCoder::TReconvert {
 public:
  TReconvert(TQlnCoreCoder& Coder, std::string_view Code, int32_t Limit) : c_(Coder), code_(Code), limit_(Limit) {}

  std::string Text;
  int32_t TextPos = -1;

  // Decodes Code[From, To) (1-based, To exclusive).
  void Run(int32_t From, int32_t To, int Depth);

 private:
  // Sets a blank only between two letters; other pairs that would run together are handled by
  // Joins at the end of a token.
  void Word(std::string_view W) {
    if (!Text.empty() && QlnString::Letter(Text.back()) && !W.empty() && QlnString::Letter(W.front()))
      Text += ' ';
    Text += W;
  }
  std::string VarText(uint16_t VarNo, int Depth);
  std::string ColumnText(TQlnRltnIdx RltnIdx, uint16_t Column);
  void Block(std::string_view Block, int Depth);

  TQlnCoreCoder& c_;
  std::string_view code_;
  int32_t limit_;
  // The class for the next member name, kept as objectClass_ is while compiling: set by an object
  // variable and moved on by each known member.
  int16_t class_ = 0;
};

// Gives "Table.Column". A table or column that no longer exists yields "!undef!", so the rest of
// the code can still be shown.
std::string TQlnCoreCoder::TReconvert::ColumnText(TQlnRltnIdx RltnIdx, uint16_t Column) {
  std::string name;
  QlnExprTables::TColumnInfo info;
  if (c_.tables_ == nullptr) return "!undef!";
  const std::string table = c_.tables_->TableName(RltnIdx);
  if (table.empty() || !c_.tables_->GetColumn(RltnIdx, Column, name, info)) return "!undef!";
  return table + "." + name;
}

std::string TQlnCoreCoder::TReconvert::VarText(uint16_t VarNo, int Depth) {
  QlnVars::TQlnVariables& vars = *c_.services_.Variables;
  const QlnVars::TQlnVariable* v = vars.VarGetVariable(vars.NormVarNr(VarNo));
  if (v == nullptr || v->Name.empty()) return "!undef!";
  if (!QlnVars::StatFun(v->Name) || v->Name.size() < 2) return v->Name.substr(0, 255);
  // A hidden aggregate: its name is the aggregate, the level and the code,
  // taken whole (the code of its argument may be longer than a name).
  const std::string& name = v->Name;
  const auto code = static_cast<uint8_t>(name[0]);
  const auto level = static_cast<uint8_t>(name[1]);
  // The name itself serves as the code. Decoding starts at 3, behind the function byte and the
  // level byte, and a level of 0 is not written.
  TReconvert inner(c_, name, -1);
  // Beyond the depth limit the parentheses stay empty, which ends the recursion even if a
  // variable's code refers to itself.
  if (Depth < MaxNesting) inner.Run(3, static_cast<int32_t>(name.size()) + 1, Depth + 1);
  std::string text(QlnExpression::EnglishFuncName(0, code));
  if (level != 0) text.append(1, '[').append(std::to_string(level)).append(1, ']');
  return text + "(" + inner.Text + ")";
}

void TQlnCoreCoder::TReconvert::Block(std::string_view B, int Depth) {
  TReconvert inner(c_, B, -1);
  if (Depth < MaxNesting) inner.Run(1, static_cast<int32_t>(B.size()) + 1, Depth + 1);
  Text += "(" + inner.Text + ")";
}

// Reads an opcode and then exactly the operands that TCompile writes for it; one byte too few or
// too many would make the rest read as other tokens. It gives up quietly when an operand cannot be
// read, and the text so far remains.
void TQlnCoreCoder::TReconvert::Run(int32_t From, int32_t To, int Depth) {
  int32_t p = From;
  To = std::min<int32_t>(To, static_cast<int32_t>(code_.size()) + 1);
  uint8_t previous = 0;
  // The last token may go beyond 255 characters, and Reconvert cuts the text.
  while (p < To && Text.size() < 255) {
    const bool atLimit = TextPos < 0 && p >= limit_ && limit_ > 0;
    if (atLimit) TextPos = static_cast<int32_t>(Text.size());
    const auto b = static_cast<uint8_t>(code_[static_cast<size_t>(p - 1)]);
    ++p;
    // Marks where this token's text begins, so that a blank can still be put before it once the
    // text is known.
    const size_t mark = Text.size();
    uint16_t w = 0;
    uint8_t x = 0;
    switch (b) {
      case '-': case '_':  // would join a word before it
        if (!Text.empty() && QlnString::Letter(Text.back())) Text += ' ';
        Text += static_cast<char>(b);
        break;
      case '!': case '(': case ')': case '*': case '+': case '/': case ':': case ';': case ']':
      case '}': case '\\': case '~':
        Text += static_cast<char>(b);
        break;
      case tkAnd:
        Text += ", ";
        break;
      case tkDot:
        Text += ".";
        break;
      case tkNull:
        Word("NULL");
        break;
      case tkDouble: {
        double d = 0;
        if (!ReadDouble(code_, p, d)) return;
        // RealStr keeps the point of a number rounded to a whole one
        // ("299596."), which would read as a number and a full stop.
        std::string number = QlnString::RealStr(d);
        if (number.size() > 1 && number.back() == '.') number.pop_back();
        Word(number);
        break;
      }
      case tkString: {
        std::u16string s;
        if (!ReadString(code_, p, s)) return;
        // Every character as it is, tabs and other control characters
        // too: a quoted literal has no escapes, and the text must read back
        // as the same value.
        // A text holding double quotes (and no single one) in single quotes.
        const bool doubleQuote = s.find(u'"') != std::u16string::npos;
        const bool singleQuote = s.find(u'\'') != std::u16string::npos;
        const auto plain = [](char16_t c) { return c != 0 && rtl::IsAnsiChar(c); };
        if (!(doubleQuote && singleQuote) && std::all_of(s.begin(), s.end(), plain)) {
          const char quote = doubleQuote ? '\'' : '"';
          Text += quote;
          Text += rtl::WideToAnsi(s);
          Text += quote;
          break;
        }
        // Characters that Windows-1252 lacks, NUL (which ends the text
        // where it passes as a C string), and a text with both quotes:
        // %"..." with %hhhh for each such character, for " and for %.
        Text += "%\"";
        for (const char16_t c : s) {
          if (plain(c) && c != u'"' && c != u'%') {
            Text += static_cast<char>(rtl::WideToAnsiChar(c));
            continue;
          }
          static constexpr char hex[] = "0123456789ABCDEF";
          Text += '%';
          // Writes four digits from the highest down: 0x03A9 becomes "%03A9", which EscapedText
          // reads back as the same character.
          for (int shift = 12; shift >= 0; shift -= 4) Text += hex[(c >> shift) & 15];
        }
        Text += '"';
        break;
      }
      case tkWord:
        if (!ReadWord(code_, p, w)) return;
        Word(std::to_string(w));
        break;
      case tkByte:
        if (!ReadByte(code_, p, x)) return;
        // Only False makes a byte 0 (the number 0 is a double): written as
        // a number it would compile to other code ("x; False" rounds x to
        // whole numbers, "x; 0" is a second statement).
        Word(x == 0 ? std::string("False") : std::to_string(x));
        break;
      case tkTable: {
        if (!ReadByte(code_, p, x)) return;
        const std::string name = c_.tables_ != nullptr ? c_.tables_->TableName(x) : std::string();
        Word(name.empty() ? "!undef!" : name);
        break;
      }
      case tkFontNr:
        // The operand has to be read although no text is written for it, so that p reaches the
        // next opcode.
        if (!ReadWord(code_, p, w)) return;
        break;
      case tkBracket:
        // Mirrors Quoted: behind tkIn the bracket holds a short block, elsewhere it is a token
        // alone. previous holds opcodes and no operands, so the comparison cannot hit an operand
        // byte.
        if (previous == tkIn) {
          std::string_view block;
          if (!ReadShortBlock(code_, p, block)) return;
          TReconvert inner(c_, block, -1);
          if (Depth < MaxNesting) inner.Run(1, static_cast<int32_t>(block.size()) + 1, Depth + 1);
          Text += "[" + inner.Text + "]";
        } else {
          Text += "[";
        }
        break;
      case tkLess: Text += "<"; break;
      case tkLessEqual: Text += "<="; break;
      case tkEqual: Text += "="; break;
      case tkNotEqual: Text += "<>"; break;
      case tkGreaterEqual: Text += ">="; break;
      case tkGreater: Text += ">"; break;
      case tkObject: case tkVar: {
        if (!ReadWord(code_, p, w)) return;
        // A variable named like a built-in ("today") or NULL is written
        // with "$".
        std::string name = VarText(w, Depth);
        uint8_t group = 0;
        if (QlnExpression::FindQlnFunc(name, group, x) || win::SameName(name, "NULL")) name.insert(0, 1, '$');
        Word(name);
        if (b == tkObject) {
          QlnVariant::TQlnVariant v;
          uint16_t h = 0;
          QlnVars::TQlnVariables& vars = *c_.services_.Variables;
          vars.GetVarAsVariant(vars.NormVarNr(w), 0, {}, h, v);
          class_ = v.DataType;
        }
        break;
      }
      case tkArray:
        // The number of dimensions is read and not shown; the brackets and indexes follow as
        // tokens of their own.
        if (!ReadWord(code_, p, w) || !ReadByte(code_, p, x)) return;
        Word(VarText(w, Depth));
        break;
      case tkProperty: case tkMethod: {
        if (!ReadWord(code_, p, w)) return;
        Qln02::TMemberAttributes a;
        if (class_ > 0 && Qln02::GetMemberAttributes(static_cast<uint16_t>(class_), w, a) == 0) {
          Text += a.Name;
          class_ = static_cast<int16_t>(a.DataType);
        } else {
          Text += "!undef!";
        }
        break;
      }
      case tkField: {
        if (!ReadByte(code_, p, x) || !ReadWord(code_, p, w)) return;
        // The "$" makes the name read back through Dollar, where columns come first, instead of
        // through the longer search in Word.
        Word(std::string(1, '$').append(ColumnText(x, w)));
        break;
      }
      case tkPath: {
        uint8_t k = 0;
        if (!ReadByte(code_, p, k)) return;
        std::string path = "$";
        // k counts the steps behind the first. With k = 1 the text is "$A.l.n": the first step
        // brings its table name, the later ones their column names.
        for (int i = 0; i <= k; ++i) {
          if (!ReadByte(code_, p, x) || !ReadWord(code_, p, w)) return;
          std::string name;
          QlnExprTables::TColumnInfo info;
          if (i == 0) path += ColumnText(x, w);
          else path.append(1, '.').append(c_.tables_ != nullptr && c_.tables_->GetColumn(x, w, name, info) ? name : "!undef!");
        }
        Word(path);
        break;
      }
      case tkPrint: case tkFields: {
        std::string_view block;
        if (!ReadShortBlock(code_, p, block)) return;
        Word(b == tkPrint ? "Print" : "Fields");
        Block(block, Depth);
        break;
      }
      case tkChoice: {
        std::u16string table;
        if (!ReadString(code_, p, table) || table.empty()) return;
        const int32_t base = p;
        // The last unit of the choice table is the length of the alternatives including the
        // closing zero. With base 20 and 11 there, end is 30: bytes 20 to 29 are decoded and p
        // goes on at 31.
        const int32_t end = base + table.back() - 1;
        Word("XVAL");
        // The inner object gets the code from its beginning, not from base, so that base and end
        // keep their values as positions.
        TReconvert inner(c_, code_.substr(0, static_cast<size_t>(std::min<int32_t>(end - 1, static_cast<int32_t>(code_.size())))), -1);
        if (Depth < MaxNesting) inner.Run(base, end, Depth + 1);
        Text += "(" + inner.Text + ")";
        p = end + 1;  // behind the closing 0
        break;
      }
      case tkNLoop: {
        // Stops if the block token does not follow, since the rest could then not be read in step.
        if (p > To - 1 || static_cast<uint8_t>(code_[static_cast<size_t>(p - 1)]) != tkNLoopBlock) return;
        ++p;
        std::string_view block;
        if (!ReadShortBlock(code_, p, block)) return;
        Word(QlnExpression::EnglishFuncName(0, tkNLoop));
        Block(block, Depth);
        ++p;  // the closing 0
        break;
      }
      case tkSel: case tkLink: case tkExists: case tkLinkCount: case tkLinkSum: {
        uint64_t set = 0;
        std::string_view block;
        // The relation set is read to get past it; its tables are not part of the text.
        if (!ReadRelationSet(code_, p, set) || !ReadShortBlock(code_, p, block)) return;
        Word(QlnExpression::EnglishFuncName(0, b));
        Block(block, Depth);
        if (p < To && static_cast<uint8_t>(code_[static_cast<size_t>(p - 1)]) == tkSuffixS) {
          Text += "S";
          ++p;
        }
        break;
      }
      case tkFormatF:
        Text += "F";
        break;
      case tkJob:
        if (!ReadWord(code_, p, w)) return;
        // Number 0 is what Builtin writes for the word without a particular job.
        if (w == 0) Word("Default");
        else Word(c_.services_.Variables->JobName(w).empty() ? "!undef!" : c_.services_.Variables->JobName(w));
        break;
      case tkExternal: {
        if (!ReadWord(code_, p, w)) return;
        std::string name;
        const bool known = QlnExtCalls::ExternalCalls != nullptr &&
                           QlnExtCalls::ExternalCalls->GetExtCallName(QlnExtCalls::ExtCallGroup, w, name, 255);
        Word(known ? name : "!undef!");
        break;
      }
      case tkRegistered:
        if (!ReadWord(code_, p, w)) return;
        break;
      case tkNLoopBlock:
        break;
      case tkAssign:
        Text += ":=";
        break;
      case tkExecMacro:
        Word("ExecMacro");
        break;
      default: {
        std::string_view name;
        // In this range the byte is a group and a second byte holds the function. tkPrint and
        // tkAlles are one-byte tokens and must not consume another byte.
        if (b >= tgDates && b <= tgFonts && b != tkPrint && b != tkAlles) {
          if (!ReadByte(code_, p, x)) return;
          name = QlnExpression::EnglishFuncName(b, x);
        } else {
          name = QlnExpression::EnglishFuncName(0, b);
        }
        // Word operators get a blank on both sides, other built-ins just behind them.
        const bool op = b >= tkVon && b <= tkIn;
        if (op) Text += ' ';
        if (name.empty()) Text += "!undef!";
        else Word(name);
        Text += ' ';
        break;
      }
    }
    // Two tokens whose texts would read as one ("1" ":" as a time, ">" "<"
    // as "><", "x" "." "0" as a name) are kept apart by a blank.
    if (mark > 0 && mark < Text.size() && Joins(Text[mark - 1], Text[mark])) Text.insert(mark, 1, ' ');
    previous = b;
    // The position names the token's own text, not the blank before it.
    while (atLimit && TextPos < static_cast<int32_t>(Text.size()) && Text[static_cast<size_t>(TextPos)] == ' ')
      ++TextPos;
  }
  // Covers a limit at or behind the end of the code: the position is then the end of the text.
  if (TextPos < 0 && p >= limit_ && limit_ > 0) TextPos = static_cast<int32_t>(Text.size());
}

// TextPos is 0-based and names the token at or behind LimitPos. With LimitPos 0, or if decoding
// stopped before the limit, it is the length of the text, and text and position are both kept
// within 255.
std::string TQlnCoreCoder::Reconvert(const std::string& Code, uint16_t StartPos, uint16_t LimitPos,
                                     uint16_t& TextPos) {
  TReconvert r(*this, Code, LimitPos);
  r.Run(std::max<int32_t>(StartPos, 1), static_cast<int32_t>(Code.size()) + 1, 0);
  if (r.Text.size() > 255) r.Text.resize(255);
  TextPos = static_cast<uint16_t>(r.TextPos < 0 ? r.Text.size() : std::min<size_t>(r.TextPos, 255));
  return r.Text;
}

void TQlnCoreCoder::SetReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos, uint16_t ErrPos,
                                 bool Force) {
  uint16_t textPos = 0;
  const std::string text = Reconvert(Code, StartPos, ErrPos, textPos);
  // The + 1 turns the 0-based index into the 1-based position used for errors.
  services_.SetLastErrorPos(ErrNo, static_cast<int16_t>(textPos + 1), text, Force);
}

void TQlnCoreCoder::TestReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos, uint16_t ErrPos) {
  // Keeps a position recorded earlier: the first place noted since CheckExpression cleared
  // ErrorPosCode is not overwritten by a caller further out.
  if (services_.ErrorPosCode == 0) SetReconvert(ErrNo, Code, StartPos, ErrPos, true);
}

}  // namespace QlnCoder
