// The built-in function library that needs no table: dates and times
// (group byte 0xC8), strings, files, environment and CGI with one text
// argument (0xC9), mathematics (0xCA), text files (0xCC, through UserText),
// string and file functions with several arguments (0xCE), the
// miscellaneous procedures (0xCF, but for its column, memo, blob and
// relation codes) and font styles (0xD1).
//
// The solver reads a group byte and hands it to its TQlnSystemFunctions;
// TQlnBuiltIns is that library. It reads the code byte after the group byte
// and the arguments with the solver's reading routines (OpenArgument,
// SeparatedArgument, Close), computes, and leaves the value in V. A failed
// argument ends the function with the readers' error (44 type mismatch,
// 56 "(" "," or ")" expected).
//
// Tokens of other groups (tables 0xCB, the codes of 0xCF that work on
// columns, memos, blobs and relations) go to Next, the library that
// handles them; while Next is nullptr such a token is error 45 ("invalid
// token", the byte as text), as for a solver without any library. External
// and registered functions and object members never come here: the solver
// calls them itself (TQlnCoreSolver::ExecuteSystemFunction).
//
// Actions. DiskFree, Pause, GetDrive, DirtyChk, DelMemo, Rename, CopyFile
// and, of the string group, DelFile, IsFile, MakeDir, ChDir, RemDir, the
// CGI writes, SetPara, GetPara, Compile, InitFont, GetEnv, TestKeys, Val and
// ValStr touch the host, the files or the solver; they act only when the
// solver's Actions() holds (AllowActions set, mode 3) and otherwise answer
// 1.0 (the number functions of 0xCA), 0 (Rename, CopyFile, the 0xC9 file
// and host functions, Val), the empty text (GetDir, GetEnv, ValStr) or the
// argument itself (TestKeys), without acting. So do the text files.
//
// Details:
// - Integers of arguments are rounded (ties to even), "truncated" ones cut
//   toward zero, both held to -2147483647..2147483647.
// - Day, Month, Year, DateStr and Week take the truncated day number;
//   DayOfWeek the rounded one. DateTimeVal of a text that is no timestamp
//   answers 0 with error 137, the text as the message's argument.
// - Log, Exp and Sqrt of an argument outside their domain or with a result
//   beyond the double range answer 0; in mode 3 that is error 43.
// - Random(n): 0 <= r < n over n's whole range (0 for n below 1); the run
//   becomes not computable outside mode 3 (it depends on chance).
// - Chr(x): the Windows-1252 character of RROUND(x) mod 256.
// - DiskFree(n): free bytes of drive n (n mod 256; 0 the current drive, 1
//   A, ...), -1 when it cannot be asked. GetDir(n): the current directory
//   for 0; for a drive letter that drive's current directory through the
//   drive mapping (win::GetDriveCurrentDirectory: every letter leads to the
//   one drive root), "" beyond Z. Pause(n) waits n x 10 ms, at most one
//   hour. GetDrive(n): the drive type of the drive
//   letter A + n for n 0..24 (so 0 means A, unlike DiskFree and GetDir),
//   0 from 25 on.
// - ParamStr(n) asks the GetParams hook (QlnExpression); unset: "".
// - Rename(a, b) renames file a to b: 1 on success, else 0; a new name of
//   more than 64 characters is refused (0), never cut to another path.
// - SubPath(a, b): the rest of a after b (at most 127 characters) when a
//   begins with b (compared exactly), else a.
// - CopyFile(a, b): the code of QlnRamFiles::DoCopyFile (0 or the
//   platform's error number); "RAMTEXT" names the memory text.
// - Bold(n)/Italic(n): the one-character text 6/11 for n <> 0, 7/12 for 0.
// - Text files: Reset, Rewrite and TAppend (text) answer the handle of
//   UserText::OpenText, its error becoming the solver's; Write and Writeln
//   (handle, text) answer the text; Read (handle[, count 1]) and ReadLn
//   (handle) the text read; their failures are the solver's error (18 for
//   a handle without a file). EoT and Close (handle) answer RWText's code
//   and raise no error. Without permission: 0, the text, "" and 0.
// - Miscellaneous: Calc copies a value (empty, REAL, text, memo, object;
//   others are error 44); Round(x[, decimals 1]); Str(x[, width 1[,
//   decimals 0[, thousands ""[, fill " "[, decimal point of the session]]]]])
//   ("" for NULL and for a value that read a nullable column holding no
//   value; for an enumeration column alone, the text of its rounded value,
//   "" for a number without one); TestBit(v[, bit = v]) tests bit (bit mod 32);
//   LeftStr/RightStr; NTimes(s, n) ("" for n < 1); Exchange; FillStr(s[,
//   filler[, count]]); ToHtml; High(dim, array), InArray(v, array), StrSort,
//   ClrArray, BitAnd/BitAndNot/BitOr (acting only; -52 when a variable is
//   no bit array); Note[(text)] (the solver's Note); CreateObject(class)
//   (132 for an unknown class; makes the object only while acting, else
//   answers the class's empty object, handle 0); FileNo (PrimaryTable), MaxFile (MaxRltnIdx), UserNo, NetId (only
//   acting), PrivDir, BaseDir, NHandles (0), Halt (HaltSession), EndProg
//   (HaltPrg when acting), GotoXY/WhereX/WhereY (QlnExpression hooks);
//   Subst(marker, replacement[, html]) in the memory text, or (marker,
//   table, column[, flag]) through FieldToRamText; Text2Clip and Clip2Text
//   read nothing and do nothing. FillStr and NTimes refuse a result above
//   16 Mi characters (error 49), as do Exchange, ToHtml and TestLn
//   (TQlnCoreSolver::MaxTextLength). Pos, Scan and Exchange search in time
//   linear in their texts. A missing array variable is error 51
//   (InArray stops without error, leaving the rest to the caller).
// - The string group reads "(" text ")". Upper, Lower, Swap, Soundex,
//   OemToAnsi, AnsiToOem and TestLn (the text trimmed, CR LF appended when
//   something is left) answer texts, working on the wide text: a character
//   Windows-1252 lacks stays as it is (Upper and Lower map it by Unicode's
//   simple case mapping); Length (UTF-16 units), Asc (the first
//   unit, 0 for "") and GetSize (bytes of the memory text for "RAMTEXT";
//   of a file only while acting, -1 when it cannot be opened or without
//   permission) numbers; CgiGetParam the CGI
//   parameter's value (QlnCgi).
// - Val/ValStr compile the text for the primary table (PrimaryTable, unset:
//   0) with the session's coder and evaluate it at once in the current mode
//   and relations; the value of whatever type is the result; a compile or
//   evaluation error stays the solver's error with the result 0 / "".
// - MakeDir, ChDir, RemDir: 0 done, 1 access denied, 2 any other failure.
//   DelFile: QlnFile::DelFile's code; IsFile: 1 for an existing file.
// - GetEnv(name): the variable through QlnCgi::GetVariable (at most 255
//   characters). TestKeys(keys): the key that QlnExpression::TestKey
//   reports when keys is empty or holds it, else "".
// - SetPara calls the solver's DotCommand with (0, 0, 0, text); GetPara,
//   Compile and InitFont answer their QlnExpression hook's value (0 unset).
//
// Thread rules: the engine's (QlnServices.h): one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QlnSolver.h"

namespace QlnBuiltIns {

class TQlnBuiltIns : public QlnSolver::TQlnSystemFunctions {
 public:
  // The library for the tokens this one does not handle; not owned.
  QlnSolver::TQlnSystemFunctions* Next = nullptr;
  // The relation handle of the session's primary table, for Val and
  // ValStr; unset: 0 (none).
  std::function<int16_t()> PrimaryTable;
  // The highest relation index in use in the session (MaxFile, low 7 bits
  // taken); unset: 0.
  std::function<int16_t()> MaxRltnIdx;
  // Sets the session's halt flag (Halt: true when acting); unset, Halt
  // only answers 1.
  std::function<void(bool)> HaltSession;
  // Subst's column form: the column's value as text in place of the first
  // Marker in the memory text; 1 replaced, 0 not, -2 no such table, -3 no
  // such column. Filled by the table layer; unset, every table is unknown
  // (-2).
  std::function<int32_t(int32_t Table, int32_t Column, const std::string& Marker, int32_t Flag)> FieldToRamText;

  void Evaluate(QlnSolver::TQlnCoreSolver& Solver, uint8_t Token, QlnVariant::TQlnVariant& V) override;
};

}  // namespace QlnBuiltIns
