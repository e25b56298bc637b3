// The expression family of the engine interface: compiling and evaluating
// expressions for a session or a cursor's current record, checking and
// analysing expressions and report formats, the session's variables, the
// function catalogue, and the free conversions of dates, times and numbers
// and the scramblers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "expressions/Qln02.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnExpression.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/Crypt.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace QlnEng {

// A null text gives the empty string. The terminating zero ends the text and is not part of the
// result.
std::u16string InWide(const uint16_t* text) {
  std::u16string s;
  if (text == nullptr) return s;
  // Measured first: the text takes one block at most.
  size_t n = 0;
  while (text[n] != 0) ++n;
  s.resize(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(text[i]);
  return s;
}

// Size counts the characters without the terminator, so the buffer needs room for size + 1 units.
// With size 5, the text abcdefg is cut to abcde and the zero goes to buffer[5]; with size 0 only
// the zero is written.
void CopyWide(std::u16string_view text, uint16_t* buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size));
  for (size_t i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
}

// Takes the code one statement at a time. CalcExpression gets pos by reference and leaves it
// behind the statement it has read; positions count from 1. The callers pass mode 0 to check and
// mode 3 to run. All statements share result, so it is the last one's value that the caller finds
// there. A positive return is an error and ends the loop; zero and negative codes let it go on.
int16_t RunStatements(QlnSession::TQlnSession& session, const std::string& code, uint8_t mode,
                      QlnVariant::TQlnVariant& result) {
  QlnSolver::TQlnCoreSolver& solver = SolverOf(session);
  const auto size = static_cast<int32_t>(code.size());
  int32_t pos = 1;
  uint16_t h = 0;
  int16_t e = solver.CalcExpression(code, pos, mode, {}, result, h);
  while (e <= 0 && pos <= size) {
    // Between two statements nothing but a semicolon may stand. Anything else is error 56, with
    // the semicolon as the missing text and the place recorded through SetReconvert.
    if (static_cast<uint8_t>(code[static_cast<size_t>(pos - 1)]) != QlnToken::tkSemicolon) {
      QlnError::Missed = ";";
      e = 56;
      // The position is limited before the cast to 16 bits; without the limit, position 65537
      // would be recorded as 1.
      session.Services->Coder->SetReconvert(e, code, 1, static_cast<uint16_t>(std::min(pos, 65535)), true);
      break;
    }
    // A semicolon at the very end is allowed. In a code of 10 bytes with the semicolon at 10, pos
    // becomes 11 and the loop ends without evaluating an empty statement.
    if (++pos > size) break;
    e = solver.CalcExpression(code, pos, mode, {}, result, h);
  }
  return e;
}

// Numbers are formatted with the decimals limited to 0 to 11, so -3 is taken as 0 and 20 as 11.
// Type 1 is read from StrValue just as a string is. Any other type gives a fixed message in place
// of a value, not an error code.
std::u16string ResultText(const QlnVariant::TQlnVariant& value, int16_t decimals, char decimalChar) {
  switch (value.DataType) {
    case QlnSolver::tyReal:
      return rtl::AnsiToWide(QlnString::StrForm(value.AsDouble(), 1,
                                                static_cast<uint16_t>(std::clamp<int16_t>(decimals, 0, 11)), 0,
                                                ' ', decimalChar));
    case 1:
    case QlnSolver::tyString:
      return value.StrValue;
    default:
      return u"!Unexpected result type!";
  }
}

// Runs the statements for their effect and their value. A positive return is an expression's
// error, which the callers turn into InvalidExpression; a halted solver answers Internal before
// anything runs.
int16_t SolveTokens(QlnSession::TQlnSession& session, const std::string& code, QlnVariant::TQlnVariant& result) {
  QlnSolver::TQlnCoreSolver& solver = SolverOf(session);
  if (solver.Halted) return QlnCode::Internal;
  const QlnSolver::ActionScope actions(solver, true);
  // The open tables are noted before the run, so that only the additional ones are closed after
  // it. If tables 1 and 3 were open and the run leaves 1, 3 and 5 open, the difference is 5 alone;
  // what the caller had open stays open.
  const QlnServices::TQlnRltnIdxSet open = session.GetCurrentRltnSet();
  const int16_t e = RunStatements(session, code, 3, result);
  // The tables the run opened are closed again. What the run wrote there
  // was committed as each built-in's write access ended (and answered
  // there): a close's own housekeeping loses nothing of it.
  if (const QlnServices::TQlnRltnIdxSet opened = session.GetCurrentRltnSet() & ~open; opened != 0)
    QlnResult::Discard(session.CloseFiles(opened), "what the run wrote was committed as its accesses ended");
  // Codes of zero or below are no errors for RunStatements either and are reported as success.
  return e > 0 ? e : int16_t{0};
}

}  // namespace QlnEng

namespace {

using QlnEng::Guard;
using QlnEng::WithBrowser;
using QlnEng::WithCursor;
using QlnEng::WithSession;
using QlnSession::TQlnSession;

// Writes code as a token buffer of bufSize bytes: 0, or -103 when it does
// not fit (nothing written).
int16_t PutTokens(const std::string& code, void* tokens, int32_t bufSize) {
  // The size below 4 is refused first, so the subtraction cannot wrap round. The length takes 4
  // bytes in front of the code: 10 bytes of code need a buffer of at least 14.
  if (tokens == nullptr || bufSize < 4 || code.size() > static_cast<size_t>(bufSize) - 4) return QlnCode::BufferTooSmall;
  const auto n = static_cast<int32_t>(code.size());
  auto* out = static_cast<uint8_t*>(tokens);
  // The length is written byte by byte, lowest first, whatever the machine's own byte order is. A
  // length of 300 becomes 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
  std::memcpy(out + 4, code.data(), code.size());
  return 0;
}

// No buffer size comes with the tokens, so the caller has to hand over a complete buffer as
// PutTokens fills it, with the length in front.
std::string GetTokens(const void* tokens) { return Qln02::TokenStreamFromPChar(static_cast<const uint8_t*>(tokens)); }

// The position a failed compile recorded, at least 1.
int16_t ErrorPosition(TQlnSession& session) { return std::max<int16_t>(session.Services->ErrorPos, 1); }

// Compiles source for the session's primary table and checks its
// statements: 0 with the code, the error position of a failed compile, or
// -7 (the check's error as the last error).
int16_t Tokenize(TQlnSession& session, std::u16string_view source, std::string& code) {
  QlnServices::TQlnServices& services = *session.Services;
  // A position left by an earlier compile must not be taken for this one's. If the failing compile
  // records none, ErrorPosition still answers 1, so a failure cannot look like the 0 of success.
  services.ErrorPos = 0;
  QlnServices::TQlnRltnIdxSet tables = 0;
  if (services.Coder->Transform(session.GetFileNo(), code, tables, source) != 0) return ErrorPosition(session);
  QlnVariant::TQlnVariant value;
  // Mode 0 checks the statements, and the value is thrown away. An error found here gives a
  // negative code, while a failed compile gives a positive position, so the caller can tell the
  // two apart by the sign.
  const int16_t e = QlnEng::RunStatements(session, code, 0, value);
  if (e > 0) {
    services.SetLastError(e, QlnError::Missed.Str());
    return QlnCode::InvalidExpression;
  }
  return 0;
}

int16_t SessTokenize(TQlnSession& session, void* tokens, const uint16_t* source, int32_t bufSize) {
  if (QlnEng::SolverOf(session).Halted) return QlnCode::Internal;
  std::string code;
  const int16_t r = Tokenize(session, QlnEng::InWide(source), code);
  // Tokens is written only after both the compile and the check have succeeded; otherwise the
  // position or code passes through and the buffer stays untouched.
  return r != 0 ? r : PutTokens(code, tokens, bufSize);
}

// A table cursor lends its record (and position and marks) to its table
// for a run over the current record; the end of the object takes them
// back, dropping whatever the run left on the session's stack above them.
class TRecordLoan {
 public:
  // For a cursor that is not a table cursor the cast gives null, and the whole loan, its end
  // included, does nothing.
  TRecordLoan(QlnCursor::TQlnCursor& cursor, TQlnSession& session)
      : browser_(dynamic_cast<QlnBrowser::TQlnBrowser*>(&cursor)), session_(session) {
    if (browser_ == nullptr) return;
    browser_->RestoreTable1();
    // The stack position is taken after RestoreTable1, so whatever that call has put on the stack
    // lies below lent_ and survives the unwinding in the destructor.
    lent_ = session_.Services->Stack->GetStackPosition();
  }
  // The order matters: the run's leftovers are removed down to lent_ first, so that
  // QlnTableUnrestore1 finds the stack as RestoreTable1 left it. Nothing may be thrown from here,
  // since an exception leaving a destructor ends the program.
  ~TRecordLoan() {
    if (browser_ == nullptr) return;
    try {
      QlnStack::TQlnStack& stack = *session_.Services->Stack;
      if (stack.GetStackPosition() > lent_) stack.UnwindStack(lent_);
      QlnBrowser::QlnTableUnrestore1(browser_->SessionHdl());
    } catch (...) {
      // The run's own failure is what the caller hears of.
    }
  }
  // A copy would give the same record back a second time, so copying is ruled out.
  TRecordLoan(const TRecordLoan&) = delete;
  TRecordLoan& operator=(const TRecordLoan&) = delete;

 private:
  QlnBrowser::TQlnBrowser* browser_;
  TQlnSession& session_;
  QlnStack::TStackPosition lent_ = 0;
};

// The result text is written only on success; after an error the caller's buffer is as it was.
// Size follows CopyWide and does not count the terminator.
int16_t SessSolve(TQlnSession& session, uint16_t* result, const void* tokens, int16_t size, int16_t decimals) {
  QlnVariant::TQlnVariant value;
  int16_t r = QlnEng::SolveTokens(session, GetTokens(tokens), value);
  if (r > 0) r = QlnCode::InvalidExpression;
  if (r == 0) QlnEng::CopyWide(QlnEng::ResultText(value, decimals, session.Services->DecimalChar), result, size);
  return r;
}

// Compiles text (narrow) for the cursor's table: 0 with the code and the
// tables it reads, or the error position.
int16_t CompileForCursor(QlnCursor::TQlnCursor& cursor, TQlnSession& session, std::string_view text,
                         std::string& code, QlnServices::TQlnRltnIdxSet& tables) {
  session.Services->ErrorPos = 0;
  // The table is named by the cursor's own handle here, while Tokenize takes it from the session's
  // current file number.
  if (session.Services->Coder->Transform(cursor.RltnHdl, code, tables, rtl::AnsiToWide(text)) != 0)
    return ErrorPosition(session);
  return 0;
}

// The word of a text that names a column of the primary table: letters,
// digits and the identifier characters only.
bool IsPlainWord(std::string_view text) {
  // One other character, such as a blank or a plus sign, makes the text an expression and not a
  // word. The empty text is no word either.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // The cast is needed twice over: isalnum is undefined for negative values, and where char is
    // signed the comparisons with codes from 0xC4 upwards could not match.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '_' || c == '-' || u == 0xC4 || u == 0xD6 || u == 0xDC || u == 0xE4 ||
           u == 0xF6 || u == 0xFC || u == 0xDF;
  });
}

// The report format walk: the negated first error, 0 when every item holds.
int16_t CheckFormat(TQlnSession& session, const std::string& code) {
  QlnSolver::TQlnCoreSolver& solver = QlnEng::SolverOf(session);
  const auto size = static_cast<int32_t>(code.size());
  // Positions count from 1, as they do in the solver and in the recorded error position; the
  // string itself counts from 0.
  const auto byteAt = [&](int32_t p) { return static_cast<uint8_t>(code[static_cast<size_t>(p - 1)]); };
  int32_t pos = 1;
  // Each round takes one item. Its first byte decides how long it is, and length is then added to
  // pos.
  while (pos <= size) {
    const uint8_t token = byteAt(pos);
    int32_t length = 0;
    switch (token) {
      case QlnToken::tkOpen: {
        QlnVariant::TOldValueBuffer value;
        uint16_t type = 0;
        // The expression is checked in mode 0, and Berechne moves pos behind it by itself. That is
        // why length stays 0 in this case.
        const int16_t e = solver.Berechne(code, pos, 0, value, type);
        if (e > 0) return QlnResult::NegatedCode(e);
        break;
      }
      case QlnToken::tkString:
        // A string has its token, two length bytes with the lower one first, and two bytes for
        // each character. Length bytes of 5 and 0 give 3 + 2 * 5 = 13.
        length = pos + 2 < size ? 3 + 2 * (byteAt(pos + 1) | byteAt(pos + 2) << 8) : size;
        break;
      case QlnToken::tkField:
        length = 4;
        break;
      case QlnToken::tkPath:
        // The byte after the token is one less than the number of 3-byte entries that follow. A
        // value of 1 means two entries, so the item takes 2 + 3 * 2 = 8 bytes.
        length = pos < size ? 2 + 3 * (byteAt(pos + 1) + 1) : size;
        break;
      case QlnToken::tkVar:
        length = 3;
        break;
      default:
        QlnError::Missed = std::string(1, static_cast<char>(token));
        session.Services->Coder->SetReconvert(45, code, 1, static_cast<uint16_t>(std::min(pos, 65535)), true);
        return -QlnErr::IllegalCharacter;
    }
    pos += length;
    // After the last item pos may stand exactly one behind the end. With 10 bytes, a field of 4
    // bytes at position 7 leads to 11 and is complete; at position 8 it would lead to 12, so the
    // item is cut short.
    if (pos > size + 1) {
      QlnError::Missed = ")";
      return -QlnErr::IncompleteExpression;
    }
    solver.FormNr(pos, code);
    solver.FormNr(pos, code);
  }
  return 0;
}

}  // namespace

extern "C" {

// --- Compiling and evaluating

int16_t QlnSessTokenize(int16_t SessHdl, void* Tokens, const uint16_t* Source, int32_t BufSize) {
  return WithSession(SessHdl, [&](TQlnSession& session) { return SessTokenize(session, Tokens, Source, BufSize); });
}

int16_t QlnTableTokenize(int16_t TableHdl, void* Tokens, const uint16_t* Source, int32_t BufSize) {
  return WithCursor(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession& session) {
    // Tokenize compiles for the table that the session names as its current file, so the cursor's
    // table has to be the primary one until SessTokenize is done.
    const QlnEng::TPrimaryScope primary(session, cursor.RltnIdx);
    return SessTokenize(session, Tokens, Source, BufSize);
  });
}

int16_t QlnSessSolve(int16_t SessHdl, uint16_t* Result, const void* Tokens, int16_t Size, int16_t Decimals) {
  return WithSession(SessHdl,
                     [&](TQlnSession& session) { return SessSolve(session, Result, Tokens, Size, Decimals); });
}

int16_t QlnTableSolve(int16_t TableHdl, uint16_t* Result, const void* Tokens, int16_t Size, int16_t Decimals) {
  return WithCursor(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession& session) -> int16_t {
    // The loan is made before the primary table is switched and, as locals end in reverse order,
    // given back after the switch is undone.
    const TRecordLoan loan(cursor, session);
    const QlnEng::TPrimaryScope primary(session, cursor.RltnIdx);
    return SessSolve(session, Result, Tokens, Size, Decimals);
  });
}

// Runs the tokens with the cursor's record lent to its table and turns an exception from the run
// into InvalidExpression with the exception's text as the last error. A value that is neither a
// number nor a string, and any failure of the run, gives an empty Result.
int16_t QlnExecMacro(int16_t TableHdl, char* Result, const void* Tokens, int16_t Size, int16_t Decimals) {
  return WithBrowser(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession& session) -> int16_t {
    QlnServices::TQlnServices& services = *session.Services;
    // A halted solver answers 0 here, not Internal as in SolveTokens, and Result is not written.
    if (QlnEng::SolverOf(session).Halted) return 0;
    QlnVariant::TQlnVariant value;
    int16_t r = 0;
    try {
      // The macro sees the cursor's record as its table's current one.
      const TRecordLoan loan(cursor, session);
      const QlnEng::TPrimaryScope primary(session, cursor.RltnIdx);
      // A break requested before this run must not count against it.
      session.BreakRequested = false;
      r = QlnEng::SolveTokens(session, GetTokens(Tokens), value);
      if (r > 0) r = QlnCode::InvalidExpression;
    } catch (const std::exception& e) {
      // A failure inside the run: the stack as it was (the loan's end), the
      // failure as the error at line 1, column 1.
      services.SetLastErrorPos(QlnErr::Exception, 1, e.what(), true);
      services.SetLastError(QlnErr::Exception, "");
      services.LastErrorText = e.what();
      r = QlnCode::InvalidExpression;
    }
    std::string text;
    if (r == 0 && value.DataType == QlnSolver::tyReal)
      text = rtl::WideToAnsi(QlnEng::ResultText(value, Decimals, services.DecimalChar));
    else if (r == 0 && (value.DataType == QlnSolver::tyString || value.DataType == 1))
      text = rtl::WideToAnsi(value.StrValue);
    // At most 255 characters are handed to the copy, however large Size is: 1000 becomes 255,
    // while 80 stays 80.
    QlnEng::CopyText(text, Result, std::min<int32_t>(Size, 255));
    return r;
  });
}

int16_t QlnTokenizeSelection(int16_t TableHdl, void* Tokens, const uint16_t* Condition, int32_t BufSize) {
  return WithBrowser(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession&) -> int16_t {
    std::string code;
    const int16_t r = cursor.TokenizeSelection(code, QlnEng::InWide(Condition));
    return r != 0 ? r : PutTokens(code, Tokens, BufSize);
  });
}

// The sign of the result tells three outcomes apart: 0 when the record passes, positive when it
// does not, negative when the test itself failed.
int16_t QlnEvalSelection(int16_t TableHdl, const void* Tokens) {
  return WithBrowser(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession& session) -> int16_t {
    // WithBrowser admits table cursors only, so the cast needs no check at run time.
    auto& browser = static_cast<QlnBrowser::TQlnBrowser&>(cursor);
    const std::string code = GetTokens(Tokens);
    QlnSolver::TQlnCoreSolver& solver = QlnEng::SolverOf(session);
    // The cursor's record is the table's current one for the test.
    const QlnCursor::TRelationLoan loan(*cursor.Relation());
    browser.SetToRelations(true);
    const QlnEng::TPrimaryScope primary(session, cursor.RltnIdx);
    const QlnSolver::ActionScope actions(solver, true);
    int16_t error = 0;
    uint16_t h = 0;
    const bool pass = solver.X_Passt(code, 3, {}, error, h);
    // ResetFile is the counterpart of SetToRelations and stands before the error test, so both
    // ways out pass through it.
    browser.ResetFile();
    if (error > 0) return QlnResult::NegatedCode(error);
    // X_Passt may leave h at 0 for a record that does not pass; it is raised to 1, because 0 would
    // mean that the record passes.
    return pass ? int16_t{0} : static_cast<int16_t>(std::max<uint16_t>(h, 1));
  });
}

// A text that does not compile gives its error position, a positive number. One that compiles but
// fails the check gives a negative code, and 0 means that it holds.
int16_t QlnCheckExpression(int16_t TableHdl, const char* Text) {
  return WithBrowser(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession& session) -> int16_t {
    const QlnEng::TPrimaryScope primary(session, cursor.RltnIdx);
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    if (const int16_t pos = CompileForCursor(cursor, session, QlnEng::InText(Text), code, tables); pos != 0)
      return pos;
    int32_t at = 1;
    QlnVariant::TOldValueBuffer value;
    uint16_t type = 0;
    const int16_t e = QlnEng::SolverOf(session).Berechne(code, at, 0, value, type);
    return e > 0 ? QlnResult::NegatedCode(e) : int16_t{0};
  });
}

int16_t QlnAnalizeExpression(int16_t TableHdl, const char* Text, int16_t* Kind, uint64_t* Relations) {
  return WithBrowser(TableHdl, [&](QlnCursor::TQlnCursor& cursor, TQlnSession& session) -> int16_t {
    // The defaults are set before anything can fail, so after an error Kind is 3 and Relations is
    // empty. Either pointer may be null.
    if (Kind != nullptr) *Kind = 3;
    if (Relations != nullptr) *Relations = 0;
    std::string text = QlnEng::InText(Text);
    // For a text of blanks only, the search finds nothing and the minimum with the size erases the
    // whole text. The next line then gets npos + 1, which is 0, and erases nothing more.
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    text.erase(text.find_last_not_of(' ') + 1);
    const QlnEng::TPrimaryScope primary(session, cursor.RltnIdx);
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    // A plain word is first tried with a dollar sign in front. For anything else pos starts at 1,
    // which leads straight to the compile of the text as it stands.
    int16_t pos = IsPlainWord(text) ? CompileForCursor(cursor, session, "$" + text, code, tables) : 1;
    if (pos != 0) {
      // A failed first attempt may have left code and tables behind; neither may get into the
      // second.
      code.clear();
      tables = 0;
      pos = CompileForCursor(cursor, session, text, code, tables);
    }
    // The position belongs to the second compile. It counts from the trimmed text, without the
    // dollar sign and without leading blanks the caller may have passed.
    if (pos != 0) return pos;
    if (Relations != nullptr) *Relations = tables;
    QlnServices::TQlnRltnIdx fieldIdx = 0;
    uint16_t fieldColumn = 0;
    int16_t kind = 3;
    // Kind is 1 for a single field, 2 for a single path and 3 for everything else. The path is
    // tested last, so it wins if both tests hold.
    if (QlnToken::SingleField(code, fieldIdx, fieldColumn)) kind = 1;
    if (QlnToken::SinglePath(code)) kind = 2;
    if (Kind != nullptr) *Kind = kind;
    return 0;
  });
}

int16_t QlnCheckFormat(int16_t SessHdl, const char* FormatText) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    session.Services->ErrorPos = 0;
    const int16_t e =
        session.Services->Coder->Transform(session.GetFileNo(), code, tables, rtl::AnsiToWide(QlnEng::InText(FormatText)));
    // A failed compile gives the compiler's own code here, not the position as the tokenizing
    // functions do; the position is left in ErrorPos. Errors of the walk that follows come back
    // negated.
    if (e != 0) return e;
    return CheckFormat(session, code);
  });
}

// --- Variables and reports

int16_t QlnSessSetVar(int16_t SessHdl, const char* Name, const char* ValueExpr) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    QlnServices::TQlnServices& services = *session.Services;
    const uint16_t varNo = services.Variables->VarNr(QlnEng::InText(Name));
    // VarNr gives 0 for a name it does not find, so the variable has to be defined before it can
    // be set.
    if (varNo == 0) return -1;
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    if (const int16_t e = services.Coder->Transform(session.GetFileNo(), code, tables,
                                                    rtl::AnsiToWide(QlnEng::InText(ValueExpr)));
        e != 0)
      return e;
    QlnSolver::TQlnCoreSolver& solver = QlnEng::SolverOf(session);
    uint16_t type = 0;
    if (const int16_t e = solver.Solve(code, type); e > 0) return QlnResult::NegatedCode(e);
    // Solve leaves its value in the solver's Result, so it has to be stored before anything else
    // is evaluated there.
    const int16_t e = services.Variables->VarSetValueAsVariant(varNo, solver.Result, 0);
    if (e > 0) services.SetLastError(e, QlnError::Missed.Str());
    return e > 0 ? QlnResult::NegatedCode(e) : int16_t{0};
  });
}

int16_t QlnDefineNewVar(int16_t SessHdl, const char* Name, char TypeLetter) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    const char* word = TypeLetter == 'R' ? "NUMBER" : TypeLetter == 'S' ? "STRING" : "";
    // The definition is put together as text and left to the compiler: the name total with the
    // letter R becomes total:NUMBER. Any letter other than R and S leaves nothing after the colon.
    const std::string text = QlnEng::InText(Name) + ":" + word;
    int32_t pos = 1;
    int16_t error = 0;
    session.Services->Coder->DefineVars(0, text, pos, false, error);
    if (error == 0) return 0;
    // The position refers to the text built above, not to Name alone. It is limited to 1 to 65535
    // so that the cast cannot change it.
    session.Services->SetErrorPos(error, text, static_cast<uint16_t>(std::clamp(pos, 1, 65535)));
    return QlnResult::NegatedCode(error);
  });
}

// MarkVars opens the section that ReleaseVars in QlnEndVarSection ends, so the two calls belong in
// pairs. A report is the same thing under another name.
int16_t QlnStartVarSection(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.Services->Variables->MarkVars();
    return 0;
  });
}

int16_t QlnStartReport(int16_t SessHdl) { return QlnStartVarSection(SessHdl); }

int16_t QlnEndVarSection(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.Services->Variables->ReleaseVars();
    return 0;
  });
}

int16_t QlnEndReport(int16_t SessHdl) { return QlnEndVarSection(SessHdl); }

int16_t QlnVarsSetPageNo(int16_t SessHdl, int16_t PageNo) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.Services->Variables->SetSysVar(QlnVars::svPage, static_cast<uint16_t>(PageNo));
    return 0;
  });
}

int16_t QlnVarsIncPageNo(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    QlnVars::TQlnVariables& vars = *session.Services->Variables;
    // The sum is cut to 16 bits, so page 65535 is followed by 0.
    vars.SetSysVar(QlnVars::svPage, static_cast<uint16_t>(vars.GetSysVar(QlnVars::svPage) + 1));
    return 0;
  });
}

int16_t QlnVarsResetStatFuncs(int16_t SessHdl, int16_t Level) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    // As a set, -2 has every bit but the lowest one. QlnVarsUpdateStatFuncs passes the same set.
    session.Services->Solver->ClearSummen(static_cast<uint16_t>(Level), static_cast<QlnServices::TQlnRltnIdxSet>(-2),
                                          false);
    return 0;
  });
}

int16_t QlnVarsUpdateStatFuncs(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.Services->Solver->CheckSummen(static_cast<QlnServices::TQlnRltnIdxSet>(-2));
    return 0;
  });
}

// --- The function catalogue

int16_t QlnGetFunctionCount(int16_t Group) {
  // Only the low byte of Group counts, here and in QlnGetFunctionName, so 257 is taken as group 1.
  return static_cast<int16_t>(QlnExpression::nFuncs(static_cast<uint8_t>(Group & 0xFF)));
}

void QlnGetFunctionName(int16_t Group, int16_t Index, char* Buffer, int16_t Size, int32_t* Language) {
  Guard<int16_t>(0, 0, [&]() -> int16_t {
    uint8_t language = 0;
    // Indexes start at 1. The test comes before the cast, because -1 would turn into 65535. An
    // index below 1 gives an empty name, and Language is then left unwritten.
    const std::string name =
        Index < 1 ? std::string() : QlnExpression::FuncName(static_cast<uint8_t>(Group & 0xFF),
                                                             static_cast<uint16_t>(Index), language);
    QlnEng::CopyText(name, Buffer, Size);
    if (Language != nullptr && !name.empty()) *Language = language;
    return 0;
  });
}

int16_t QlnGetFunctionDescription(const char* Name, int32_t* Sort, char* TextBuffer, int32_t TextSize,
                                  char* SignatureBuffer, int32_t SignatureSize, int32_t* MinParams) {
  return Guard<int16_t>(0, QlnCode::Unspecified, [&]() -> int16_t {
    QlnExpression::TQlnFuncDescription d;
    const int16_t r = QlnExpression::DescribeQlnFunc(QlnEng::InText(Name), d);
    // After a failed lookup none of the outputs is written, so the caller must not read them.
    if (r != 0) return r;
    if (Sort != nullptr) *Sort = d.Sort;
    if (MinParams != nullptr) *MinParams = d.MinParams;
    QlnEng::CopyText(d.Text, TextBuffer, TextSize);
    QlnEng::CopyText(d.Signature, SignatureBuffer, SignatureSize);
    return 0;
  });
}

// --- Conversions and utilities

void QlnGetDate(char* Buffer, int16_t Size) {
  Guard<int16_t>(0, 0, [&]() -> int16_t {
    std::string text;
    QlnDate::DatumToString(QlnDate::Heute(), text);
    QlnEng::CopyText(text, Buffer, Size);
    return 0;
  });
}

void QlnGetTime(char* Buffer, int16_t Size) {
  Guard<int16_t>(0, 0, [&]() -> int16_t {
    std::string text;
    // The time is rounded to the nearest whole unit and not cut off: 599.6 becomes 600.
    QlnDate::ZeitToString(static_cast<uint16_t>(std::lround(QlnDate::jetzt())), text);
    QlnEng::CopyText(text, Buffer, Size);
    return 0;
  });
}

void QlnEncrypt(void* Buffer, int32_t Length, int32_t Key) {
  // The length goes on as a 16-bit number, hence the upper limit: without it 65537 would arrive as
  // 1 and a single byte would be treated.
  if (Buffer != nullptr && Length > 0 && Length <= 0xFFFF) Crypt::Encrypt(Buffer, static_cast<uint16_t>(Length), Key);
}

void QlnDecrypt(void* Buffer, int32_t Length, int32_t Key) {
  // The limits are the same as in QlnEncrypt, so both functions accept the same buffers.
  if (Buffer != nullptr && Length > 0 && Length <= 0xFFFF) Crypt::Decrypt(Buffer, static_cast<uint16_t>(Length), Key);
}

// Works in place on the first 10 characters at most. Of a text with 14 characters the last 4 stay
// as they are.
void QlnScrambleString(char* Text) {
  if (Text == nullptr) return;
  // The search for the end stops after 10 bytes, so a field of exactly 10 characters needs no
  // terminator.
  const size_t n = strnlen(Text, 10);
  QlnString::Str10 password(std::string_view(Text, n));
  QlnDataFile::ScramblePassWord(password);
  // Exactly n bytes go back, so the text keeps its length and its terminator is not touched.
  std::memcpy(Text, password.Str().data(), n);
}

}  // extern "C"
