/*
 * Evaluates the built-in functions of a tokenised expression: dates, mathematics, strings, files,
 * text files, font styles and a mixed group for arrays, session and notepad.
 * TQlnBuiltIns::Evaluate gets the group's token, reads the byte that selects the function and
 * calls that group's handler; foreign groups and the column codes go on to the next library. A
 * handler typically parses its arguments from the solver's code, closes the parenthesis, tests for
 * an error and then stores its result in V. Failures are not returned but recorded in the solver,
 * so the callers look there. Many handlers ask S.Actions() first and give a neutral value of the
 * right kind when it is false, which keeps files, directories and host hooks untouched.
 */
#include "QlnBuiltIns.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "QlnCgi.h"
#include "QlnExpression.h"
#include "QlnToken.h"
#include "UserText.h"
#include "foundation/QlnBitArray.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnRamFiles.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnTools.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "platform/RtlDisk.h"
#include "platform/RtlIoResult.h"
#include "platform/WinErrors.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace QlnBuiltIns {

using QlnSolver::TQlnCoreSolver;
using QlnSolver::tyReal;
using QlnSolver::tyString;
using QlnVariant::QlnVariantSetDoubleValue;
using QlnVariant::QlnVariantSetStringValue;
using QlnVariant::TQlnVariant;
using namespace QlnToken;

namespace {



// "(" REAL ")".
bool RealArgument(TQlnCoreSolver& S, TQlnVariant& A) {
  // A failed opening returns before Close, so the first error is the one that stays. After Close
  // the result is read from the solver's error state, because Close itself reports nothing here.
  if (!S.OpenArgument(A, tyReal)) return false;
  S.Close();
  return !S.PositiveError();
}

// --- Dates and times

void Dates(TQlnCoreSolver& S, uint8_t Code, TQlnVariant& V) {
  TQlnVariant a;
  // Code 9 is the one function of the group that takes text, so it is parsed apart before the
  // shared REAL argument below. Running it through RealArgument would ask for the wrong type.
  if (Code == 9) {
    if (!S.OpenArgument(a, tyString)) return;
    S.Close();
    if (S.PositiveError()) return;
    // At most 255 characters are parsed, and the same cut text goes into the error message.
    const std::string text = rtl::WideToAnsi(a.StrValue).substr(0, 255);
    QlnDate::TQlnTimeStamp ts{};
    if (QlnDate::StringToQlnTimeStamp(text, ts) != 0) {
      // V gets a number before the error is raised, so that it does not keep an earlier value when
      // the date is refused.
      QlnVariantSetDoubleValue(V, 0);
      S.FailWith(QlnErr::InvalidDate, text);
      return;
    }
    QlnVariantSetDoubleValue(V, QlnDate::QlnTimeStampToQlnDateTime(ts));
    return;
  }
  if (!RealArgument(S, a)) return;
  const double x = a.AsDouble();
  // Worked out for every remaining code, though just the calendar cases (1, 2, 3, 5 and 7) use it.
  // The time cases take x instead, since the truncated number has lost the fraction of the day.
  const int32_t date = QlnDate::TageInDatum(TQlnCoreSolver::TruncatedOf(a));
  uint16_t year = 0, month = 0, day = 0;
  std::string text;
  switch (Code) {
    case 1: case 2: case 3:
      QlnDate::SplitDate(date, year, month, day);
      QlnVariantSetDoubleValue(V, Code == 1 ? day : Code == 2 ? month : year);
      return;
    case 4:
      QlnDate::ZeitToString(static_cast<uint16_t>(TQlnCoreSolver::TruncatedOf(a)), text);
      TQlnCoreSolver::SetText(V, text);
      return;
    case 5:
      QlnDate::DatumToString(date, text);
      TQlnCoreSolver::SetText(V, text);
      return;
    case 6:
      QlnDate::WoTag(TQlnCoreSolver::IntegerOf(a), text);
      TQlnCoreSolver::SetText(V, text);
      return;
    case 7:
      QlnVariantSetDoubleValue(V, QlnDate::KWoche(date));
      return;
    case 8:
      // A failed conversion ends as empty text rather than as an exception leaving the evaluation;
      // the clear also drops whatever was put into the text before the throw.
      try {
        QlnDate::QlnTimeStampToString(QlnDate::QlnDateTimeToQlnTimeStamp(x), text);
      } catch (const std::exception&) {
        text.clear();  // a value no timestamp can show
      }
      TQlnCoreSolver::SetText(V, text);
      return;
    case 10: QlnVariantSetDoubleValue(V, QlnDate::ExtractHour(x)); return;
    case 11: QlnVariantSetDoubleValue(V, QlnDate::ExtractMinute(x)); return;
    case 12: QlnVariantSetDoubleValue(V, QlnDate::ExtractSecond(x)); return;
    case 13: QlnVariantSetDoubleValue(V, QlnDate::ExtractMSec(x)); return;
    case 14:
      QlnVariantSetDoubleValue(V, QlnDate::QlnTimeToQlnDateTime(static_cast<uint16_t>(TQlnCoreSolver::IntegerOf(a))));
      return;
    default: {
      // The unknown code is passed as a view of length 1, so even a zero byte counts as one
      // character of the message.
      const char c = static_cast<char>(Code);
      S.FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    }
  }
}

// --- Mathematics

// The result of Log, Exp or Sqrt: a value outside the double range or no
// number is a fault.
void MathResult(TQlnCoreSolver& S, TQlnVariant& V, double R) {
  // isfinite is false for both infinities and for NaN, so one test covers overflow and a bad
  // operand. Exp(1000) is infinite as a double and therefore gives 0, with the error added in mode
  // 3 alone; the other modes go on with the 0.
  if (std::isfinite(R)) {
    QlnVariantSetDoubleValue(V, R);
    return;
  }
  QlnVariantSetDoubleValue(V, 0);
  if (S.Mode == 3) S.FailWith(QlnErr::RealOverflow);
}

// Drive 0 is the current directory, 1 to 26 are A to Z: 3 gives 'A' + 3 - 1, which is 'C'. A
// higher number, or a run that is not acting, gives empty text.
std::string CurrentDir(TQlnCoreSolver& S, uint8_t Drive) {
  if (!S.Actions()) return {};
  if (Drive == 0) return win::GetCurrentDirectory();
  if (Drive > 26) return {};
  return win::GetDriveCurrentDirectory(static_cast<char>('A' + Drive - 1));
}

// Counts drives from 0, unlike CurrentDir: here 2 is "C:\". A number outside 0 to 24 answers 0
// without asking Windows.
uint16_t DriveType(int32_t N) {
  if (N < 0 || N > 24) return 0;
  return static_cast<uint16_t>(win::GetDriveType(std::string{static_cast<char>('A' + N), ':', '\\'}));
}

// The longest Pause, in its units of 10 ms: one hour.
constexpr int32_t MaxPause = 360000;

// All codes of this group share the form of one REAL argument, so it is parsed once. x keeps the
// fraction, n is the same argument as an integer; each case picks the one it needs.
void Math(TQlnCoreSolver& S, uint8_t Code, TQlnVariant& V) {
  TQlnVariant a;
  if (!RealArgument(S, a)) return;
  const double x = a.AsDouble();
  const int32_t n = TQlnCoreSolver::IntegerOf(a);
  switch (Code) {
    case 1: QlnVariantSetDoubleValue(V, std::fabs(x)); return;
    // The fraction keeps the sign of the argument, as trunc cuts towards zero: -2.75 gives -2.75 -
    // (-2) = -0.75.
    case 2: QlnVariantSetDoubleValue(V, x - std::trunc(x)); return;
    case 3: QlnVariantSetDoubleValue(V, std::trunc(x)); return;
    case 4:
      QlnVariantSetDoubleValue(V, win::Random(n));
      S.RaiseH(1);
      S.TestFC();
      return;
    case 5: QlnVariantSetDoubleValue(V, std::sin(x)); return;
    case 6: QlnVariantSetDoubleValue(V, std::cos(x)); return;
    // An operand outside the domain is turned into NAN, so that Log of zero or less and Sqrt of a
    // negative number (case 9) take the same path through MathResult as an overflow of Exp.
    case 7: MathResult(S, V, x > 0 ? std::log(x) : NAN); return;
    case 8: MathResult(S, V, std::exp(x)); return;
    case 9: MathResult(S, V, x >= 0 ? std::sqrt(x) : NAN); return;
    case 10: {
      // Just the low eight bits count, so the number wraps at 256: 321 is 256 + 65 and gives the
      // character 65, "A".
      const char c = static_cast<char>(n & 0xFF);
      TQlnCoreSolver::SetText(V, std::string_view(&c, 1));
      return;
    }
    case 11: {
      // The fraction is cut off before the conversion, so the text does not depend on how
      // IntegerOf treats a fraction: 2.75 becomes 2 and then "2".
      TQlnVariant whole;
      QlnVariantSetDoubleValue(whole, std::trunc(x));
      TQlnCoreSolver::SetText(V, QlnString::ZahlString(TQlnCoreSolver::IntegerOf(whole)));
      return;
    }
    // The mask wraps the drive number too: 256 becomes 0 and so means the current directory.
    case 17: TQlnCoreSolver::SetText(V, CurrentDir(S, static_cast<uint8_t>(n & 0xFF))); return;
    case 25:
      // The hook belongs to the host and may be unset; the result is then empty text, not an
      // error.
      TQlnCoreSolver::SetText(V, QlnExpression::GetParams != nullptr ? QlnExpression::GetParams(n) : std::string());
      return;
    case 27: QlnVariantSetDoubleValue(V, std::atan(x)); return;
    case 15: case 21: case 22: case 23: case 24:
      // 1 is the answer whenever nothing below replaces it: while not acting, for code 24, which
      // has no branch of its own, and for the codes that just do something (21 and 23).
      QlnVariantSetDoubleValue(V, 1.0);
      if (!S.Actions()) return;
      // For code 21 the cap comes before the multiplication: 360000 * 10 is 3600000, which fits
      // the 32 bits, while a larger n could wrap to some other waiting time. Zero or a negative n
      // does not wait, and the n > 0 test also keeps a negative number from becoming a huge
      // unsigned one.
      if (Code == 15) QlnVariantSetDoubleValue(V, static_cast<double>(rtl::DiskFree(static_cast<uint8_t>(n & 0xFF))));
      else if (Code == 21 && n > 0) QlnTools::Wait(static_cast<uint32_t>(std::min(n, MaxPause)) * 10u);
      else if (Code == 22) QlnVariantSetDoubleValue(V, DriveType(n));
      else if (Code == 23) S.NoDirtyCheck = n == 0;
      return;
    default: {
      const char c = static_cast<char>(Code);
      S.FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    }
  }
}

// --- Strings and files with several arguments

constexpr size_t MaxRenameLength = 64;

// The first argument is text for every code. Codes 15 and 16 take an optional second one and are
// finished before the rest, which cannot do without it.
void Files(TQlnCoreSolver& S, uint8_t Code, TQlnVariant& V) {
  TQlnVariant a, b;
  if (!S.OpenArgument(a, tyString)) return;
  std::u16string& A = a.StrValue;
  if (Code == 15 || Code == 16) {
    // A blank is trimmed unless a second text is given, of which just the first character counts.
    // An empty second text leaves the blank in place and is not indexed.
    char16_t c = u' ';
    if (S.NextArgument(b, tyString) && !b.StrValue.empty()) c = b.StrValue[0];
    S.Close();
    if (S.PositiveError()) return;
    if (Code == 15) QlnString::SkipCharW(A, c);
    else QlnString::QlnTrimRightW(A, c);
    QlnVariantSetStringValue(V, A);
    return;
  }
  if (!S.SeparatedArgument(b, tyString)) return;
  S.Close();
  if (S.PositiveError()) return;
  const std::u16string& B = b.StrValue;
  switch (Code) {
    case 1: QlnVariantSetDoubleValue(V, QlnString::NPosW(A, B, 1)); return;
    case 2: {
      QlnVariantSetDoubleValue(V, QlnString::NCountW(A, B));
      return;
    }
    case 5: {
      // 0 stands for every way of not renaming: not acting, a new name of more than 64 characters,
      // or a refused move. None of them raises an error, so the expression has to test the value.
      QlnVariantSetDoubleValue(V, 0);
      if (!S.Actions() || B.size() > MaxRenameLength) return;
      if (win::MoveFile(rtl::WideToAnsi(A), rtl::WideToAnsi(B))) QlnVariantSetDoubleValue(V, 1);
      return;
    }
    case 10:
      // Removes B from the front of A and keeps at most 127 characters of the rest: "abcdef" and
      // "abc" give "def". Without a match A comes back uncut. An empty B counts as a match, so A
      // is then cut to 127 characters.
      if (A.starts_with(B)) QlnVariantSetStringValue(V, A.substr(B.size(), 127));
      else QlnVariantSetStringValue(V, A);
      return;
    case 11:
      QlnVariantSetDoubleValue(V, 0);
      if (S.Actions()) QlnVariantSetDoubleValue(V, QlnRamFiles::DoCopyFile(rtl::WideToAnsi(A), rtl::WideToAnsi(B)));
      return;
    default: {
      const char c = static_cast<char>(Code);
      S.FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    }
  }
}

// --- The string group: one text argument each

// The outcome of the last file operation: 0 success, 1 access denied, 2
// any other failure.
double Outcome(bool Ok) {
  if (Ok) return 0;
  // The error code belongs to the thread's last failing Windows call, so no other call may come
  // between the operation and this test. The callers pass the operation itself as the argument for
  // that reason.
  return win::GetLastError() == win::ERROR_ACCESS_DENIED ? 1 : 2;
}

// A file is opened only while acting (the memory text always answers).
int64_t FileSizeOf(const std::string& Name, bool Act) {
  if (QlnString::StrCmpIAnsi(Name, QlnRamFiles::SysText) == 0) return QlnRamFiles::RamTextSize();
  // -1 means that there is no size to tell, which keeps a file that was not or could not be opened
  // apart from an empty one with size 0.
  if (!Act) return -1;
  const win::Handle h = win::FileOpen(Name, win::fmOpenRead | win::fmShareDenyNone);
  if (h == win::INVALID_HANDLE_VALUE) return -1;
  const int64_t size = win::GetFileSize(h);
  // The size is already read, so a failure to close a handle opened for reading does not change
  // the answer and is dropped on purpose.
  QlnResult::Discard(win::FileClose(h), QlnResult::ReadOnlyClose);
  return size;
}

// Val and ValStr: the text compiled for the session's primary table and
// evaluated at once in the current mode and context.
void Evaluate(TQlnCoreSolver& S, const std::u16string& Text, int16_t Table, bool AsText, TQlnVariant& V) {
  // Gives V the type that the function promises, text for ValStr and a number for Val, so the
  // surrounding expression sees the right type even when nothing is evaluated.
  const auto neutral = [&] {
    if (AsText) QlnVariantSetStringValue(V, u"");
    else QlnVariantSetDoubleValue(V, 0);
  };
  // Set first, so that each early return below, with or without an error, leaves a typed value
  // behind.
  neutral();
  if (!S.Actions() || Text.empty()) return;
  QlnServices::TQlnCoderBase* coder = S.Services().Coder.get();
  if (coder == nullptr) return;
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  const int16_t r = coder->Transform(Table, code, tables, Text);
  if (r != 0) {
    S.FailWith(QlnResult::ErrorNumber(r), QlnError::Missed.Str());
    return;
  }
  // Positions in compiled code count from 1, and this is a new piece of code with a position of
  // its own; the solver's Pos in the outer expression is not moved by it.
  int32_t pos = 1;
  uint16_t h = 0;
  TQlnVariant value;
  const int16_t e = S.CalcExpression(code, pos, S.Mode, S.Relations(), value, h);
  // Passed on before the error test, so that it reaches the outer expression even when the
  // evaluation failed.
  S.RaiseH(h);
  if (e != 0) {
    S.FailWith(e, QlnError::Missed.Str());
    return;
  }
  // The value keeps the type that the text evaluated to. AsText chooses just the neutral value; it
  // converts nothing here.
  V = value;
}

// Works in two stages. The first switch holds the functions that answer without acting or test it
// themselves. The codes left over have a numeric result that starts at 0, and their switch is
// reached while acting only. A new function with an outside effect belongs in the second one.
void Strings(TQlnCoreSolver& S, uint8_t Code, int16_t Table, TQlnVariant& V) {
  TQlnVariant a;
  if (!S.OpenArgument(a, tyString)) return;
  S.Close();
  if (S.PositiveError()) return;
  // The file, directory, CGI and host functions below take this ANSI copy, made from the first 255
  // characters; the text functions use the full argument.
  const std::string shortText = rtl::WideToAnsi(std::u16string_view(a.StrValue).substr(0, 255));
  // The text functions work on the wide text: a character that Windows-1252
  // lacks is kept as it is, never made a "?".
  QlnVariantSetStringValue(V, a.StrValue);
  // Refers to the text inside V, which has just been set to the argument. The cases that edit r in
  // place have thereby already stored their result.
  std::u16string& r = V.StrValue;
  const bool act = S.Actions();
  switch (Code) {
    case 0x03: r = QlnString::ToUpperW(r); return;
    case 0x2E: r = QlnString::ToLowerW(r); return;
    case 0x05: QlnVariantSetDoubleValue(V, static_cast<double>(a.StrValue.size())); return;
    case 0x06: QlnString::SwitchStringW(r); return;
    // The number of the first UTF-16 unit, so it can be above 255; empty text gives 0 and is not
    // indexed.
    case 0x09: QlnVariantSetDoubleValue(V, a.StrValue.empty() ? 0 : a.StrValue[0]); return;
    case 0x01: r = QlnString::Soundex(r); return;
    case 0x1A: QlnString::ConvertToAnsiW(r); return;
    case 0x1B: QlnString::ConvertToOemW(r); return;
    case 0x25:
      // Both ends are trimmed before the line end is added: "  ab  " becomes "ab" plus CR and LF,
      // four characters. Text of blanks alone stays empty and so produces no blank line. The two
      // extra characters are counted against the length limit before they are appended.
      QlnString::QlnTrimRightW(r, u' ');
      QlnString::SkipCharW(r, u' ');
      if (!r.empty() && S.TextFits(r.size() + 2)) r += u"\r\n";
      return;
    case 0x26: QlnVariantSetDoubleValue(V, static_cast<double>(FileSizeOf(shortText, act))); return;
    case 0x28: TQlnCoreSolver::SetText(V, QlnCgi::CGIFindParameter(shortText)); return;
    case 0x16: case 0x17: Evaluate(S, a.StrValue, Table, Code == 0x17, V); return;
    case 0x0B: TQlnCoreSolver::SetText(V, act ? QlnCgi::GetVariable(shortText).substr(0, 255) : std::string()); return;
    case 0x1E: {
      // While not acting the keyboard is not asked, and V stays the argument's text, which at
      // least has the right type.
      if (!act) return;
      uint8_t key = 0;
      const bool held = QlnExpression::TestKey != nullptr && QlnExpression::TestKey(key);
      const char c = static_cast<char>(key);
      const std::u16string& keys = a.StrValue;
      // An empty list accepts whatever key is held; otherwise the key must be in it. The key is an
      // ANSI byte and the list is wide text, so the byte is widened before the search.
      if (held && (keys.empty() || keys.find(rtl::AnsiToWideChar(key)) != std::u16string::npos))
        TQlnCoreSolver::SetText(V, std::string_view(&c, 1));
      else TQlnCoreSolver::SetText(V, "");
      return;
    }
    default: break;
  }
  // From here on 0 is the answer while not acting, and also for a host hook that is not set. An
  // unknown code is likewise reported while acting only, because the return comes before the
  // second switch.
  QlnVariantSetDoubleValue(V, 0);
  if (!act) return;
  switch (Code) {
    case 0x04: QlnVariantSetDoubleValue(V, QlnFile::DelFile(shortText)); return;
    case 0x0F: QlnVariantSetDoubleValue(V, QlnFile::Existiert(shortText) ? 1 : 0); return;
    case 0x11: QlnVariantSetDoubleValue(V, Outcome(win::CreateDirectory(shortText))); return;
    case 0x12: QlnVariantSetDoubleValue(V, Outcome(win::SetCurrentDirectory(shortText))); return;
    case 0x13: QlnVariantSetDoubleValue(V, Outcome(win::RemoveDirectory(shortText))); return;
    // The three CGI outputs have no result of their own; the 0 set above stays their value.
    case 0x29: QlnCgi::CGIOut(shortText); return;
    case 0x2A: QlnCgi::CGIOutLn(shortText); return;
    case 0x2C: QlnCgi::CGIOutHTM(shortText); return;
    case 0x15:
      if (S.DotCommand) S.DotCommand(0, 0, 0, shortText);
      return;
    case 0x19:
      if (QlnExpression::GetPara != nullptr) QlnVariantSetDoubleValue(V, QlnExpression::GetPara(shortText));
      return;
    case 0x18:
      if (QlnExpression::Compile != nullptr)
        QlnVariantSetDoubleValue(V, QlnExpression::Compile(S.SessionHdl, shortText));
      return;
    case 0x23:
      if (QlnExpression::InitFont != nullptr) QlnVariantSetDoubleValue(V, QlnExpression::InitFont(shortText));
      return;
    default: {
      const char c = static_cast<char>(Code);
      S.FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    }
  }
}

// --- Text files

// A failed text-file operation as the solver's error: 18 and 26 as they
// are; an I/O failure as error 2 (reading, opening for reading) or 3
// (writing) whose message names the file and says what happened.
void TextFileError(TQlnCoreSolver& S, int16_t E, uint16_t Handle, const std::string& Name, bool Writing) {
  // Zero and negative results are no errors, so callers can pass on whatever an operation returned
  // without testing it.
  if (E <= 0) return;
  // Ties the longest line of a text file to the longest text of an expression; changing one limit
  // without the other stops the build.
  static_assert(UserText::MaxLineLength == TQlnCoreSolver::MaxTextLength);
  // IllegalOperand keeps its number when reading. When writing it falls through and becomes error
  // 3 with the name of the file.
  if (E == QlnErr::NoFileInDir || E == QlnErr::InvalidFileName || (E == QlnErr::IllegalOperand && !Writing)) {
    S.FailWith(E);
    return;
  }
  std::string what;
  // The memory text has no I/O result that could be put into words, so its two failures are told
  // apart here: 1 is a full text, any other number a read past the end.
  if (Handle == UserText::RamTextHandle) what = E == 1 ? "memory text full" : "read past the end of the memory text";
  else what = std::string(rtl::IoResultText(static_cast<uint16_t>(E))) + ", I/O result " + std::to_string(E);
  S.FailWith(Writing ? 3 : 2, Name + " (" + what + ")");
}

void TextFiles(TQlnCoreSolver& S, uint8_t Code, TQlnVariant& V) {
  TQlnVariant a, b;
  const bool act = S.Actions();
  // Reads the argument when it is called, not here, where a is still empty. So it, and fail with
  // it, may be used only after the case has parsed a.
  const auto handle = [&] { return static_cast<uint16_t>(TQlnCoreSolver::IntegerOf(a)); };
  const auto fail = [&](int16_t E) {
    TextFileError(S, E, handle(), UserText::TextFileName(handle()),
                  Code == UserText::opWrite || Code == UserText::opWriteLn);
  };
  switch (Code) {
    case UserText::omRead: case UserText::omRewrite: case UserText::omAppend: {
      if (!S.OpenArgument(a, tyString)) return;
      S.Close();
      if (S.PositiveError()) return;
      QlnVariantSetDoubleValue(V, 0);
      if (!act) return;
      int16_t e = 0;
      const std::string name = rtl::WideToAnsi(a.StrValue);
      QlnVariantSetDoubleValue(V, UserText::OpenText(name, Code, e));
      // A failed opening has no handle to look a name up by, so the requested name is passed along
      // with handle 0. Rewrite and append count as writing and end as error 3, opening for reading
      // as error 2.
      TextFileError(S, e, 0, name.substr(0, 255), Code != UserText::omRead);
      return;
    }
    case UserText::opWrite: case UserText::opWriteLn: {
      if (!S.OpenArgument(a, tyReal) || !S.SeparatedArgument(b, tyString)) return;
      S.Close();
      if (S.PositiveError()) return;
      // The value of a write is the text written. It is set before the operation and also while
      // not acting, so a check of the expression finds the same type as a real run.
      QlnVariantSetStringValue(V, b.StrValue);
      if (act) fail(UserText::RWTextW(handle(), Code, b.StrValue, 0));
      return;
    }
    case UserText::opRead: case UserText::opReadLn: {
      if (!S.OpenArgument(a, tyReal)) return;
      uint16_t count = 1;
      // The count is optional and belongs to opRead alone; without it one is read. opReadLn does
      // not look for a second argument.
      if (Code == UserText::opRead && S.NextArgument(b, tyReal)) count = static_cast<uint16_t>(TQlnCoreSolver::IntegerOf(b));
      S.Close();
      if (S.PositiveError()) return;
      QlnVariantSetStringValue(V, u"");
      if (!act) return;
      std::u16string line;
      // The error is raised first, but V still gets whatever the line holds, so it is text in
      // either case.
      fail(UserText::RWTextW(handle(), Code, line, count));
      QlnVariantSetStringValue(V, line);
      return;
    }
    case UserText::opEof: case UserText::opClose: {
      if (!S.OpenArgument(a, tyReal)) return;
      S.Close();
      if (S.PositiveError()) return;
      QlnVariantSetDoubleValue(V, 0);
      std::u16string none;
      // The number returned by the operation is itself the value, here without going through fail:
      // a problem with these two shows as a number in the expression, not as an error. The text
      // parameter is required by the call and not used afterwards.
      if (act) QlnVariantSetDoubleValue(V, UserText::RWTextW(handle(), Code, none, 0));
      return;
    }
    default: {
      const char c = static_cast<char>(Code);
      S.FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    }
  }
}

// --- The miscellaneous group

bool ArrayToken(TQlnCoreSolver& S, uint16_t& Number) {
  // The operand is a token byte, the array's number as a word and a byte of dimensions, read in
  // that order. dims is not used, but must be read so that Pos ends behind the operand. A missing
  // token and code that ends too early give the same error.
  uint8_t dims = 0;
  if (!S.ReadIf(tkArray) || !ReadWord(S.Code, S.Pos, Number) || !ReadByte(S.Code, S.Pos, dims)) {
    S.FailWith(QlnErr::ArrayVariableExpected);
    return false;
  }
  return true;
}

int32_t IntegerArgument(const TQlnVariant& A) { return TQlnCoreSolver::IntegerOf(A); }

// Empty text gives the character 0. For the thousands separator of Str this equals leaving the
// argument out, as 0 is its default; the fill and point characters lose their defaults that way.
char FirstChar(const TQlnVariant& A) {
  return A.StrValue.empty() ? '\0' : static_cast<char>(rtl::WideToAnsiChar(A.StrValue[0]));
}

// Each case parses its own arguments, since the group shares no common form. L supplies the hooks
// of the host session, which may be unset and are tested before each call.
void Misc(TQlnCoreSolver& S, uint8_t Code, const TQlnBuiltIns& L, TQlnVariant& V) {
  QlnVars::TQlnVariables& vars = *S.Services().Variables;
  QlnServices::TQlnServices& services = S.Services();
  const bool act = S.Actions();
  TQlnVariant a, b, c;
  // Stands last in the chains of parse steps below. Because || stops at the first failure, the
  // closing parenthesis is not looked for once an argument has failed.
  const auto closed = [&] {
    S.Close();
    return !S.PositiveError();
  };
  switch (Code) {
    // Values and formatting.
    case 0x1A:  // Calc
      if (!S.OpenArgument(a, 0) || !closed()) return;
      // The argument is read without a wanted type, so the permitted types are sorted out here;
      // the message names the type that was found.
      if (a.DataType != 0 && a.DataType != tyReal && a.DataType != tyString && a.DataType != 7 &&
          a.DataType != QlnVars::dtObject && !QlnVars::IsClassType(static_cast<uint16_t>(a.DataType))) {
        S.FailWith(QlnErr::TypeMismatch, QlnVars::GetTypeName(static_cast<uint16_t>(a.DataType)));
        return;
      }
      V = a;
      return;
    case 0x16: {  // Round
      if (!S.OpenArgument(a, tyReal)) return;
      // One decimal place is the default when the second argument is missing.
      int32_t decimals = 1;
      if (S.NextArgument(b, tyReal)) decimals = IntegerArgument(b);
      if (!closed()) return;
      double d = a.AsDouble();
      QlnMath::Runde(d, decimals);
      QlnVariantSetDoubleValue(V, d);
      return;
    }
    case 0x1E: {  // Str
      if (!S.Expect(tkOpen)) return;
      // A column or link path alone as the value: an enumeration column
      // gives its value's text.
      const int32_t start = S.Pos;
      QlnServices::TQlnRltnIdx table = 0;
      uint16_t column = 0;
      const bool enumeration = S.PLookType() == QlnExprTables::ctEnumeration && S.PReadColumnToken(table, column);
      const int32_t columnEnd = S.Pos;
      // Reading the column was just a look ahead. Going back lets the argument be evaluated as
      // usual, and columnEnd remembers where the column path alone would have ended.
      S.Pos = start;
      bool undefined = false;
      if (!S.ArgumentReadingNull(a, 0, undefined)) return;
      // Equal ends mean that nothing follows the column within the argument. A column plus 1 ends
      // further on and is formatted as a number, although it starts with an enumeration.
      const bool columnAlone = enumeration && S.Pos == columnEnd;
      if (a.DataType != tyReal && a.DataType != -1) {
        S.FailWith(QlnErr::TypeMismatch, QlnVars::GetTypeName(static_cast<uint16_t>(a.DataType)) + "->REAL");
        return;
      }
      // The values for arguments left out: width 1, no decimals, no thousands separator, blanks as
      // fill and the session's decimal character.
      int32_t width = 1, decimals = 0;
      char thousands = 0, fill = ' ', point = services.DecimalChar;
      // Nested because the optional arguments have fixed places: each one is looked for only if
      // the one before it was there.
      if (S.NextArgument(b, tyReal)) {
        width = IntegerArgument(b);
        if (S.NextArgument(b, tyReal)) {
          decimals = IntegerArgument(b);
          if (S.NextArgument(c, tyString)) {
            thousands = FirstChar(c);
            if (S.NextArgument(c, tyString)) {
              fill = FirstChar(c);
              if (S.NextArgument(c, tyString)) point = FirstChar(c);
            }
          }
        }
      }
      if (!closed()) return;
      // Tested after the other arguments and the parenthesis have been read. Returning earlier
      // would leave Pos inside the call, and the rest of the expression would be read from the
      // wrong place.
      if (a.DataType == -1 || undefined) {
        TQlnCoreSolver::SetText(V, "");
        return;
      }
      if (columnAlone) {
        const int32_t value = TQlnCoreSolver::IntegerOf(a);
        // The number must fit the 16 bits of the call: without the range test 65537 would wrap to
        // 1 and show the text of another value. A number outside 1 to 65535 gives empty text.
        TQlnCoreSolver::SetText(V, value >= 1 && value <= 0xFFFF ? S.EnumValueText(table, column, static_cast<uint16_t>(value)) : "");
        return;
      }
      // Clamped before the cast, since a negative number would become a large unsigned one: a
      // width of -5 counts as 0, one of 300 as 255.
      TQlnCoreSolver::SetText(V, QlnString::StrForm(a.AsDouble(), static_cast<uint16_t>(std::clamp(width, 0, 255)),
                                    static_cast<uint16_t>(std::clamp(decimals, 0, 255)), thousands, fill, point));
      return;
    }
    case 0x0A: {  // TestBit
      if (!S.OpenArgument(a, tyReal)) return;
      const auto value = static_cast<uint32_t>(IntegerArgument(a));
      uint32_t bit = value;
      if (S.NextArgument(b, tyReal)) bit = static_cast<uint32_t>(IntegerArgument(b));
      if (!closed()) return;
      // Bits count from 0: value 5 is binary 101, so bit 2 gives 1 and bit 1 gives 0. The mask
      // keeps the shift below 32, where C++ defines it; bit 33 therefore means bit 1.
      QlnVariantSetDoubleValue(V, (value >> (bit & 31)) & 1);
      return;
    }
    case 0x21: QlnVariantSetDoubleValue(V, QlnDate::DatumInTage(QlnDate::Heute())); return;
    case 0x22: QlnVariantSetDoubleValue(V, QlnDate::jetzt()); return;
    // Strings.
    case 0x23: case 0x24: case 0x1B: {  // LeftStr, RightStr, NTimes
      if (!S.OpenArgument(a, tyString) || !S.SeparatedArgument(b, tyReal) || !closed()) return;
      const int32_t n = IntegerArgument(b);
      const std::u16string& t = a.StrValue;
      if (Code == 0x1B) {
        const size_t count = n < 1 ? 0 : static_cast<size_t>(n);
        // The division finds a result that is too long without multiplying, as the product could
        // overflow; SIZE_MAX then stands for "too long". Empty text skips the test, which would
        // divide by zero.
        if (!t.empty() && !S.TextFits(count > TQlnCoreSolver::MaxTextLength / t.size() ? SIZE_MAX : t.size() * count))
          return;
        std::u16string r;
        r.reserve(t.size() * count);
        for (size_t i = 0; i < count; ++i) r += t;
        QlnVariantSetStringValue(V, r);
        return;
      }
      const size_t count = n < 0 ? 0 : static_cast<size_t>(n);
      // A negative count has become 0 and gives empty text. For RightStr "abcdef" with 2 starts at
      // 6 - 2 = 4 and gives "ef"; a text no longer than the count is returned whole, which keeps
      // the subtraction from going below zero.
      if (Code == 0x23) QlnVariantSetStringValue(V, t.substr(0, count));
      else QlnVariantSetStringValue(V, t.size() <= count ? t : t.substr(t.size() - count));
      return;
    }
    case 0x1C:  // Exchange
      if (!S.OpenArgument(a, tyString) || !S.SeparatedArgument(b, tyString) || !S.SeparatedArgument(c, tyString) ||
          !closed())
        return;
      // The exchange works in a.StrValue and is given the length limit, because a longer
      // replacement can make the text grow; false is reported as an illegal operand.
      if (!QlnString::TauschW(a.StrValue, b.StrValue, c.StrValue, TQlnCoreSolver::MaxTextLength)) {
        S.Fail(QlnErr::IllegalOperand);
        return;
      }
      QlnVariantSetStringValue(V, a.StrValue);
      return;
    case 0x49: {  // FillStr
      if (!S.OpenArgument(a, tyString)) return;
      int32_t count = 0;
      if (S.NextArgument(b, tyString) && S.NextArgument(c, tyReal)) count = IntegerArgument(c);
      if (!closed()) return;
      std::u16string t = a.StrValue;
      // Fills up or cuts to exactly n characters: "ab", "xy" and 5 grow to "abxyxy" and are cut to
      // "abxyx", while "abcdef" with 3 becomes "abc". An empty fill text leaves the argument
      // alone; in the loop it would never end.
      if (!b.StrValue.empty()) {
        const size_t n = count < 1 ? 0 : static_cast<size_t>(count);
        if (!S.TextFits(n)) return;
        while (t.size() < n) t += b.StrValue;
        t.resize(n);
      }
      QlnVariantSetStringValue(V, t);
      return;
    }
    case 0x4B:  // ToHtml
      if (!S.OpenArgument(a, tyString)) return;
      QlnResult::Discard(S.NextArgument(b, tyString), "the run's Error holds the failure: closed() stops on it");
      if (!closed()) return;
      if (QlnString::ToHTMLW(a.StrValue, b.StrValue, TQlnCoreSolver::MaxTextLength) != 0) {
        S.Fail(QlnErr::IllegalOperand);
        return;
      }
      QlnVariantSetStringValue(V, a.StrValue);
      return;
    // Array variables and bit arrays.
    case 0x01: case 0x2E: {  // High, InArray
      uint16_t number = 0;
      if (!S.OpenArgument(a, tyReal) || !S.Expect(tkAnd)) return;
      if (Code == 0x2E && (S.Pos > static_cast<int32_t>(S.Code.size()) ||
                           static_cast<uint8_t>(S.Code[static_cast<size_t>(S.Pos - 1)]) != tkArray))
        return;
      if (!ArrayToken(S, number) || !closed()) return;
      if (Code == 0x01) {
        QlnVariantSetDoubleValue(V, vars.GetArrayDim(static_cast<uint16_t>(IntegerArgument(a)), number));
      } else {
        QlnVariantSetDoubleValue(V, vars.InArray(IntegerArgument(a), vars.NormVarNr(number)) ? 1 : 0);
      }
      S.TestFC();
      return;
    }
    case 0x11: case 0x31: {  // StrSort, ClrArray
      uint16_t number = 0;
      if (!S.Expect(tkOpen) || !ArrayToken(S, number)) return;
      int32_t mode = 0;
      // StrSort has a second argument, the sort mode; ClrArray takes the array alone and closes at
      // once.
      if (Code == 0x11) {
        if (!S.SeparatedArgument(a, tyReal)) return;
        mode = IntegerArgument(a);
      }
      if (!closed()) return;
      const uint16_t n = vars.NormVarNr(number);
      // Both calls are made in every mode and are told through act whether this is a real run. The
      // clamp keeps the mode's sign: 40000 becomes 32767, where a plain cast would wrap to a
      // negative number.
      const int16_t e = Code == 0x11 ? vars.SortArrayVar(act, n, static_cast<int16_t>(std::clamp(mode, -32768, 32767)))
                                     : vars.ClrArray(act, n);
      QlnVariantSetDoubleValue(V, 0);
      if (e > 0) S.FailWith(e);
      return;
    }
    case 0x44: case 0x46: case 0x47: {  // BitAnd, BitAndNot, BitOr
      uint16_t target = 0, source = 0;
      if (!S.Expect(tkOpen) || !ArrayToken(S, target) || !S.Expect(tkAnd) || !ArrayToken(S, source) || !closed())
        return;
      QlnVariantSetDoubleValue(V, 0);
      if (!act) return;
      target = vars.NormVarNr(target);
      source = vars.NormVarNr(source);
      // Both operands must be bit arrays. Otherwise the answer is -52 as an ordinary value, with
      // no error raised. The numbers are normalised first, since the type, size and memory are all
      // looked up by the normalised number.
      if (vars.GetVarType(target) != QlnVars::dtBits || vars.GetVarType(source) != QlnVars::dtBits) {
        QlnVariantSetDoubleValue(V, -52);
        return;
      }
      QlnBitArray::TQlnBitArray t(vars.GetArraySize(target), vars.GetArrayMemory(target));
      const QlnBitArray::TQlnBitArray from(vars.GetArraySize(source), vars.GetArrayMemory(source));
      if (Code == 0x44) QlnBitArray::TQlnBitArray::AndBitArray(t, from);
      else if (Code == 0x46) QlnBitArray::TQlnBitArray::AndNotBitArray(t, from);
      else QlnBitArray::TQlnBitArray::OrBitArray(t, from);
      // Taken after the operation, so it describes the target as the operation left it.
      QlnVariantSetDoubleValue(V, t.nBits());
      return;
    }
    // Session, program and environment.
    case 0x02: {  // Note
      // An argument of another type leaves the note as it is, without an
      // error.
      if (S.ReadIf(tkOpen) && S.Argument(a, 0) && S.Expect(tkClose) && a.DataType == tyString) {
        // In test mode the stored note stays as it was, but the value is still the new text, so
        // the expression behaves alike in both modes.
        if (!vars.TestMode) S.Note = rtl::WideToAnsi(a.StrValue);
        QlnVariantSetStringValue(V, a.StrValue);
        return;
      }
      // Not finding a usable argument is normal here, as Note may stand without one. An error left
      // by the attempt is removed, or it would stop the whole expression.
      if (S.Error > 0) S.Error = 0;
      TQlnCoreSolver::SetText(V, S.Note);
      return;
    }
    case 0x52: {  // CreateObject
      if (!S.OpenArgument(a, tyString) || !closed()) return;
      const std::string name = rtl::WideToAnsi(a.StrValue);
      const uint16_t id = Qln02::FindClass(name);
      if (id == 0) {
        S.FailWith(QlnErr::UnknownClass, name);
        return;
      }
      // Making an object runs the host's code: only while acting; otherwise
      // the value is the class's empty object (handle 0).
      QlnVariant::QlnVariantSetInt32Value(V, act ? S.CreateObject(id) : 0);
      // The class number serves as the type of the value, and the handle is its content. The type
      // is set last so that storing the handle cannot replace it.
      V.DataType = static_cast<int16_t>(id);
      return;
    }
    case 0x09: QlnVariantSetDoubleValue(V, L.PrimaryTable ? L.PrimaryTable() : 0); return;
    // Just the low seven bits are handed out: 130 is 128 + 2 and gives 2.
    case 0x0E: QlnVariantSetDoubleValue(V, L.MaxRltnIdx ? (L.MaxRltnIdx() & 0x7F) : 0); return;
    case 0x19: QlnVariantSetDoubleValue(V, services.ConnectionId); return;
    case 0x32: TQlnCoreSolver::SetText(V, act ? services.UserName : std::string()); return;
    case 0x34: TQlnCoreSolver::SetText(V, services.PrivateDir); return;
    case 0x40: TQlnCoreSolver::SetText(V, services.ProjectDir); return;
    case 0x38: QlnVariantSetDoubleValue(V, 0); return;
    case 0x1F:  // Halt
      QlnVariantSetDoubleValue(V, 1);
      // Called even while not acting; act tells the hook whether the halt is meant.
      if (L.HaltSession) L.HaltSession(act);
      return;
    case 0x37: QlnVariantSetDoubleValue(V, act ? S.HaltPrg() : 0); return;
    case 0x1D: {  // GotoXY
      if (!S.OpenArgument(a, tyReal) || !S.SeparatedArgument(b, tyReal) || !closed()) return;
      // 1 remains the answer while not acting and where no screen hook is set.
      QlnVariantSetDoubleValue(V, 1);
      if (act && QlnExpression::GotoXY02 != nullptr)
        QlnVariantSetDoubleValue(V, QlnExpression::GotoXY02(static_cast<int16_t>(IntegerArgument(a)),
                                                            static_cast<int16_t>(IntegerArgument(b))));
      return;
    }
    case 0x27: case 0x28: {  // WhereX, WhereY
      const auto hook = Code == 0x27 ? QlnExpression::WhereX02 : QlnExpression::WhereY02;
      if (hook != nullptr) QlnVariantSetDoubleValue(V, hook());
      return;
    }
    // The notepad.
    case 0x4A: {  // Subst
      if (!S.OpenArgument(a, tyString) || !S.SeparatedArgument(b, 0)) return;
      // The type of the second argument selects one of two forms: text puts that text in place of
      // the first, with an optional number behind it; a number needs a second number and allows a
      // third.
      if (b.DataType == tyString) {
        int32_t html = 0;
        if (S.NextArgument(c, tyReal)) html = IntegerArgument(c);
        if (!closed()) return;
        QlnVariantSetDoubleValue(V, 0);
        std::string replacement = rtl::WideToAnsi(b.StrValue);
        if (act)
          QlnVariantSetDoubleValue(V, QlnRamFiles::InsertString(rtl::WideToAnsi(a.StrValue), replacement,
                                                                static_cast<int16_t>(html == 1 ? 1 : 0)));
        return;
      }
      if (b.DataType != tyReal) {
        S.FailWith(QlnErr::TypeMismatch, QlnVars::GetTypeName(static_cast<uint16_t>(b.DataType)) + "->REAL");
        return;
      }
      TQlnVariant flag;
      if (!S.SeparatedArgument(c, tyReal)) return;
      QlnResult::Discard(S.NextArgument(flag, tyReal), "the run's Error holds the failure: closed() stops on it");
      if (!closed()) return;
      QlnVariantSetDoubleValue(V, 0);
      // -2 reports that the session has no hook for fields, and 0 that the run was not acting;
      // otherwise the hook's own result is the value.
      if (act)
        QlnVariantSetDoubleValue(V, L.FieldToRamText ? L.FieldToRamText(IntegerArgument(b), IntegerArgument(c),
                                                                         rtl::WideToAnsi(a.StrValue),
                                                                         IntegerArgument(flag))
                                                     : -2);
      return;
    }
    case 0x3D: case 0x3E: return;  // Text2Clip, Clip2Text
    default: {
      const char ch = static_cast<char>(Code);
      S.FailWith(QlnErr::IllegalCharacter, std::string_view(&ch, 1));
    }
  }
}

// The codes of the miscellaneous group that work on columns, blobs and
// relations; they go to the next library.
bool IsColumnCode(uint8_t Code) {
  // None of these codes has a case in Misc. A function added there must not be listed here as
  // well, since this test comes first and would send it on.
  switch (Code) {
    case 0x03: case 0x05: case 0x25: case 0x26: case 0x29: case 0x2F: case 0x30: case 0x33: case 0x39:
    case 0x3B: case 0x3F: case 0x42: case 0x43: case 0x50: case 0x51:
      return true;
    default:
      return false;
  }
}

// --- Font styles

void Fonts(TQlnCoreSolver& S, uint8_t Code, TQlnVariant& V) {
  TQlnVariant a;
  if (!RealArgument(S, a)) return;
  // Tested after the argument has been read, so a malformed argument is reported before an unknown
  // code.
  if (Code != 1 && Code != 2) {
    const char c = static_cast<char>(Code);
    S.FailWith(QlnErr::IllegalCharacter, std::string_view(&c, 1));
    return;
  }
  const bool on = TQlnCoreSolver::IntegerOf(a) != 0;
  // The value is a single control character: 6 or 7 for code 1 switched on or off, 11 or 12 for
  // code 2. Any number other than 0 means on.
  const char16_t c = Code == 1 ? (on ? 6 : 7) : (on ? 11 : 12);
  QlnVariantSetStringValue(V, std::u16string(1, c));
}

}  // namespace

// One link in a chain of libraries: what this one does not know is handed to Next with V and the
// position unchanged, so a token's meaning depends on the first library that claims it.
void TQlnBuiltIns::Evaluate(TQlnCoreSolver& Solver, uint8_t Token, TQlnVariant& V) {
  const bool mine = Token == tgDates || Token == tgMath || Token == tgFiles || Token == tgFonts ||
                    Token == tgStrings || Token == tgTextFiles || Token == tgMisc;
  // Looks at the code byte without moving Pos, because the next library has to read it itself. Pos
  // counts from 1, hence the - 1, and the range test keeps the access inside the code. If the code
  // ends here, the test is false and the read below reports the incomplete expression.
  const bool columnCode = Token == tgMisc && Solver.Pos >= 1 && Solver.Pos <= static_cast<int32_t>(Solver.Code.size()) &&
                          IsColumnCode(static_cast<uint8_t>(Solver.Code[static_cast<size_t>(Solver.Pos - 1)]));
  if (!mine || columnCode) {
    PassOn(Next, Solver, Token, V);
    return;
  }
  uint8_t code = 0;
  if (!ReadByte(Solver.Code, Solver.Pos, code)) {
    Solver.FailWith(QlnErr::IncompleteExpression);
    return;
  }
  switch (Token) {
    case tgDates: Dates(Solver, code, V); return;
    case tgMath: Math(Solver, code, V); return;
    case tgFiles: Files(Solver, code, V); return;
    // The table is asked for just here, as Val and ValStr need it to compile their text; without a
    // hook it is 0.
    case tgStrings: Strings(Solver, code, PrimaryTable ? PrimaryTable() : int16_t{0}, V); return;
    case tgTextFiles: TextFiles(Solver, code, V); return;
    case tgMisc: Misc(Solver, code, *this, V); return;
    // Only tgFonts can arrive here, since foreign tokens were passed on above. A group added to
    // the test at the top needs its own case, or it would be taken for a font style.
    default: Fonts(Solver, code, V); return;
  }
}

}  // namespace QlnBuiltIns
