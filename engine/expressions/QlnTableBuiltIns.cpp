/*
 * Evaluates the built-in functions that work on tables, records, marks, indexes, memos and blobs
 * within an expression. Evaluate reads a function code behind the group token, clears the result
 * and builds a short-lived call object around the solver; the code then picks the routine that
 * reads the remaining arguments from the solver's code. A checking run walks through the same
 * arguments without changing a table, so a routine has to read its arguments in order before it
 * tests whether to act. Failures are recorded in the solver or returned as a number, depending on
 * the function. Work done elsewhere is reached through function hooks, each tested before it is
 * called.
 */
#include "QlnTableBuiltIns.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnRamFiles.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"

namespace QlnTableBuiltIns {

// The hooks may stay empty. The caller then keeps a default result: counting marks through this
// one gives -1, and a scan without ScanRecords gives 0.
std::function<int32_t(int16_t)> TableMarkCount;
std::function<void(int16_t, int16_t)> SetRecord;
// True means that other edits are under way, and the edit lock is then refused. Without the hook
// only the relation's own CheckEdit decides.
std::function<bool(int16_t, int16_t, int32_t)> CheckLocalEdit;
std::function<int16_t(int16_t)> NewTableHdl;
std::function<void(int16_t)> DeleteTableHdl;
std::function<int32_t(int16_t, uint16_t, const std::string&)> EmbedBlob;
std::function<int16_t(int16_t, const QlnText::TTextZeile*)> ExecText;
std::function<int16_t(int16_t, uint16_t, const std::array<std::string, 5>&, const std::string&)> Memo2Html;
std::function<int16_t(int16_t, const std::string&)> PlaySound;
std::function<int16_t(int16_t, const std::string&, const std::string&, int16_t)> Dat2Dbf;
std::function<int16_t(int16_t, const std::string&, const std::string&)> Dbf2Dat;
std::function<int16_t(int16_t, const double*, int16_t)> PutStars;
std::function<int16_t(int16_t, double*, int16_t)> GetStars;
std::function<int32_t(int16_t)> GetStarNum;
std::function<bool(int16_t, int32_t)> IsStar;
std::function<int16_t(const TScanRequest&)> ScanRecords;
std::function<int16_t(const TMarkRequest&)> MarkTable;

using QlnRelation::TQlnRelation;
using QlnSolver::TQlnCoreSolver;
using QlnSolver::tyReal;
using QlnSolver::tyString;
using QlnVariant::QlnVariantClear;
using QlnVariant::QlnVariantSetDoubleValue;
using QlnVariant::QlnVariantSetStringValue;
using QlnVariant::TQlnVariant;
using namespace QlnToken;

// Writes the contents RecBuffer has on entry to record RecNo. ReplaceRecord also needs the stored
// image, so the new contents are set aside, the record is read into the buffer, and the new
// contents are put back. If the read fails, the buffer again holds what the caller prepared.
int16_t ModifyRecord(TQlnRelation& Rel, int32_t RecNo, bool CheckEditLock) {
  QlnDataFile::TQlnDataFile& f = *Rel.DataFile;
  std::vector<uint8_t> pending = f.RecBuffer;
  // ReadDat takes no record number, so the current record is set first; it stays at RecNo
  // afterwards, even on an error.
  f.CurRecNo = RecNo;
  const int16_t r = Rel.ReadDat();
  if (r != 0) {
    f.RecBuffer = std::move(pending);
    return r;
  }
  const std::vector<uint8_t> old = f.RecBuffer;
  f.RecBuffer = std::move(pending);
  bool changed = false;
  return Rel.ReplaceRecord(old.data(), changed, false, true, CheckEditLock, 0);
}

namespace {


// Error numbers of this library.

// Rights of a relation (the low bits of its open mode).
constexpr uint16_t rightAppend = 1;
constexpr uint16_t rightChange = 2;
constexpr uint16_t rightDelete = 4;


// An engine code as an error number (negative codes negated).
int16_t Magnitude(int32_t Code) { return QlnResult::ErrorNumber(Code); }

void SetNumber(TQlnVariant& V, double D) { QlnVariantSetDoubleValue(V, D); }

// The cut comes after the conversion, so the limit of 255 counts converted bytes and not wide
// characters.
std::string ShortText(const TQlnVariant& A) { return rtl::WideToAnsi(A.StrValue).substr(0, 255); }

// The type text of column Column (a column index) of a table.
std::string FieldType(TQlnRelation& Rel, uint16_t Column, int32_t Width) {
  // The letters are indexed by the data type number: type 3 gives F, and a number past the last
  // letter gives a question mark. The order must follow the type numbers.
  static constexpr std::string_view kLetters = "CSIFBJDMANLPRZ";
  const QlnDataFile::TColumnDefinition& def = Rel.DataFile->Column(Column);
  std::string s(1, def.DataType < kLetters.size() ? kLetters[def.DataType] : '?');
  if (def.DataType == QlnDataFile::ctString || def.DataType == QlnDataFile::ctChar) {
    std::string size = std::to_string(def.Size);
    // The size is right-aligned in three places: 20 becomes " 20" behind the letter, four
    // characters in all.
    if (size.size() < 3) size.insert(0, 3 - size.size(), ' ');
    s = (s + size).substr(0, 4);
  }
  // Width only pads, up to 255; a width smaller than the text does not shorten it.
  if (Width > static_cast<int32_t>(s.size())) s.resize(static_cast<size_t>(std::min(Width, 255)), ' ');
  return s;
}

// The argument readers of a call. A number is rounded to an integer, a
// text taken as a short string; an optional argument is present when a
// comma follows. False on an error.
struct TArguments {
  TQlnCoreSolver& S;

  bool Ok() const { return S.Error <= 0; }
  bool Number(int32_t& N) {
    TQlnVariant a;
    if (!S.SeparatedArgument(a, tyReal)) return false;
    N = TQlnCoreSolver::IntegerOf(a);
    return true;
  }
  bool Text(std::string& T) {
    TQlnVariant a;
    if (!S.SeparatedArgument(a, tyString)) return false;
    T = ShortText(a);
    return true;
  }
  // An absent argument succeeds and leaves N untouched, so the caller's starting value is the
  // default. Given tells an omitted argument from one that repeats the default.
  bool OptNumber(int32_t& N, bool* Given = nullptr) {
    if (!Ok()) return false;
    if (!S.ReadIf(tkAnd)) return true;
    if (Given != nullptr) *Given = true;
    TQlnVariant a;
    if (!S.Argument(a, tyReal)) return false;
    N = TQlnCoreSolver::IntegerOf(a);
    return true;
  }
  bool OptText(std::string& T) {
    if (!Ok()) return false;
    if (!S.ReadIf(tkAnd)) return true;
    TQlnVariant a;
    if (!S.Argument(a, tyString)) return false;
    T = ShortText(a);
    return true;
  }
};

// One call of a table function: the solver, the result and the table.
struct TTableCall : TArguments {
  TQlnVariant& V;
  QlnExprTables::TQlnExprTables* Tables;
  uint8_t Code;
  // Idx and Hdl are both 0 when the table argument lies outside 1..MaxRltnIdx; Rel is then
  // nullptr.
  QlnServices::TQlnRltnIdx Idx;
  int16_t Hdl;
  TQlnRelation* Rel;  // nullptr: no open table of the session
  bool Exec;          // the solver acts (Rel is then set)
  // Set when the table is open and the solver's Mode is 3. The functions for the table's name and
  // directory go by this flag and not by Exec.
  bool Valid;         // the factor's "table valid" flag

  // The column index of visible column number N; error 83 when acting and
  // N names none; 0 when checking.
  uint16_t ColumnOf(int32_t N) {
    if (!Exec) return 0;
    // The upper bound is tested before narrowing to 16 bits; otherwise 65537 would turn into
    // column 1.
    const uint16_t c = N >= 1 && N <= 0xFFFF ? Rel->GetFieldIndex(static_cast<uint16_t>(N)) : 0;
    if (c == 0) S.FailWith(QlnErr::DataFieldNotFound, std::to_string(N));
    return c;
  }
  QlnServices::TQlnServices& Services() { return S.Services(); }

  // The table group's routine: performs function Code on the table; true
  // when it has consumed the call's closing parenthesis (ReadRec, WriteRec,
  // DelRec, GenIndex, SetAuto), otherwise the caller expects it.
  bool DoTableOp();
  void Navigate();
  void RecordFunction();
  void RecordOperation(int32_t N, int32_t Flag);
  void Lock();
  void ColumnFunction();
  void MarkFunction();
  void VariableFunction();
  void IndexFunction();
  void TableLevel();
  void FullText();
};

// Codes are grouped by the routine that handles them. A routine that reads its own closing
// parenthesis must return true here, or Evaluate would expect a second one.
bool TTableCall::DoTableOp() {
  switch (Code) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x0A: case 0x19: case 0x26: case 0x06:
      Navigate();
      return false;
    case 0x07: case 0x08: case 0x09:
      RecordFunction();
      return true;
    case 0x27: case 0x28: case 0x21: case 0x22: case 0x2C: case 0x12: case 0x13: case 0x14:
      Lock();
      return false;
    case 0x11: case 0x24: case 0x2A: case 0x2B: case 0x25:
      ColumnFunction();
      return false;
    case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x23:
      MarkFunction();
      return false;
    case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36:
      VariableFunction();
      return false;
    case 0x16: case 0x1F: case 0x1B: case 0x1C: case 0x29: case 0x17: case 0x3E:
      IndexFunction();
      return false;
    case 0x1D: case 0x2D:
      IndexFunction();
      // The parenthesis is read after the index work is done; once an error is recorded, nothing
      // more is read.
      if (Ok()) S.Close();
      return true;
    case 0x10: case 0x30: case 0x15: case 0x2F: case 0x37: case 0x38: case 0x3F: case 0x3D:
      TableLevel();
      return false;
    case 0x3B: case 0x40: case 0x3C:
      FullText();
      return false;
    default:
      return false;  // a code without a function: nothing, empty
  }
}

// --- Navigation and position

void TTableCall::Navigate() {
  if (Code == 0x19) {
    // Exec is not asked here: the current record number is given whenever the table is open and
    // its handle valid.
    if (Rel != nullptr && QlnRelation::DF->IsValidRltnHdl(Hdl)) SetNumber(V, Rel->DataFile->CurRecNo);
    return;
  }
  if (Code == 0x06) {
    std::string index, key;
    int32_t exact = 0;
    // The call names the index first and the key second, while SetFindRec takes them the other way
    // round.
    if (!Text(index) || !OptText(key) || !OptNumber(exact)) return;
    SetNumber(V, 0);
    if (Exec) SetNumber(V, S.SetFindRec(Hdl, key, index, static_cast<int16_t>(exact)));
    return;
  }
  if (!Exec) return;
  switch (Code) {
    case 0x0A: SetNumber(V, Rel->GetFileSize()); return;
    case 0x26: SetNumber(V, Rel->DataFile->ColumnCount); return;
    default: {
      int32_t r = 0;
      int16_t code = 0;
      if (Rel->AccessKind != QlnRelation::SortZgr) {
        // Codes 2 and 3 look for a first record, 4 and 5 for a next one; the even code of each
        // pair passes true for the direction. A nonzero code gives 0 as the result, as SortZgr
        // access does without any search.
        r = Code <= 0x03 ? Rel->ErsteRecNr(Code == 0x02, code) : Rel->NaechsteRecNr(Code == 0x04, code);
        if (code != 0) r = 0;
      }
      SetNumber(V, r);
    }
  }
}

// --- Records

void TTableCall::RecordFunction() {
  // The lock is taken before the record number is evaluated, so a number computed from the table,
  // such as its record count, still holds when the record is written.
  const bool write = Code != 0x07;
  bool locked = false;
  if (Exec) {
    const int16_t r = write ? Rel->WaitWrite() : Rel->WaitRead();
    if (r != 0) {
      // A refused wait took its waiter mark back itself.
      S.FailWith(Magnitude(r), Rel->DataFile->FileName);
      return;
    }
    // From here on all paths must run down to the release below, after a bad argument too; an
    // early return would leave the table locked.
    locked = true;
  }
  int32_t n = 0;
  int32_t flag = 1;
  if (Number(n) && (!write || OptNumber(flag))) S.Close();
  if (Exec && Ok()) RecordOperation(n, flag);
  if (!locked) return;
  if (!write) {
    QlnResult::Discard(Rel->EndRead(), QlnNet::ReleaseOwed);
    return;
  }
  // The end of the access commits the change: one that was undone is no
  // record written or deleted.
  if (Rel->EndWrite() != 0 && Ok()) {
    // Drops the record number that RecordOperation put into V. An error recorded earlier is kept,
    // as this branch needs Ok().
    QlnVariantClear(V);
    S.FailWith(QlnErr::WriteError, Rel->DataFile->FileName);
  }
}

void TTableCall::RecordOperation(int32_t N, int32_t Flag) {
  QlnDataFile::TQlnDataFile& f = *Rel->DataFile;
  // A number beyond the last record appends: with 10 records, both 11 and 50 append, while 10
  // rewrites the last one.
  const bool append = Code == 0x08 && N > f.RecCount;
  // Reading needs no right, so its mask 0 passes. With OpenMode 3 a change passes, but a delete
  // fails, because 3 & 4 is 0.
  const uint16_t needed = Code == 0x09 ? rightDelete : Code == 0x08 ? (append ? rightAppend : rightChange) : 0;
  if ((Rel->OpenMode & needed) != needed) {
    QlnVariantClear(V);
    S.FailWith(QlnErr::NoWriteAccess, f.FileName);
    return;
  }
  if (N == 0 && Code != 0x07) {
    S.FailWith(QlnErr::IllegalOperand);
    return;
  }
  f.CurRecNo = N;
  int16_t r = 0;
  if (Code == 0x09) {
    QlnServices::TQlnServices& services = Services();
    const bool saved = services.NotifyChanges;
    // Flag 0 silences notifications for this one deletion; the earlier setting is put back right
    // after it, whatever DelRec returned.
    services.NotifyChanges = Flag != 0;
    bool notAdvanced = false;
    r = Rel->DelRec(true, true, 0, notAdvanced);
    services.NotifyChanges = saved;
  } else if (append) {
    // The automatic numbers go in before the record is appended, and a failure there stops the
    // append.
    r = Rel->SetAutoNum();
    if (r == 0) r = Rel->AppendRec(Flag != 0, 0);
  } else if (Code == 0x08) {
    // A negative flag turns off the edit lock check inside the replacement; the default of 1 keeps
    // it on.
    r = ModifyRecord(*Rel, N, Flag >= 0);
  } else {
    r = Rel->ReadDat();
  }
  if (r != 0) {
    S.FailWith(Magnitude(r), f.FileName);
    return;
  }
  // A write reports the current record after the operation: asking for record 50 in a table of 10
  // need not return 50.
  SetNumber(V, Code == 0x08 ? f.CurRecNo : N);
}

// --- Locks, editing and transactions

void TTableCall::Lock() {
  int32_t mode = 0;
  int32_t how = 0;
  // Only locking and unlocking take arguments. Mode 0 means a read lock and any other value a
  // write lock; how 1 makes a single attempt, 2 waits but gives way to a break request, and other
  // values simply wait.
  if ((Code == 0x27 || Code == 0x28) && (!OptNumber(mode) || !OptNumber(how))) return;
  if (!Exec) return;
  switch (Code) {
    case 0x27: {
      const bool write = mode != 0;
      int16_t r = 0;
      if (how == 1) {
        // One attempt: the lock is taken when it is free (a write attempt
        // counts as a waiter while it tries).
        if (write) Rel->IncWaiters();
        r = (write ? Rel->CheckWrite() : Rel->CheckRead()) ? 0 : 1;
        if (write && r != 0) Rel->DecWaiters();
      } else {
        // A refused wait took its waiter mark back itself.
        r = Magnitude(write ? Rel->WaitWrite() : Rel->WaitRead());
        // A break asked for while waiting: the lock is not kept.
        if (how == 2 && Tables->TakeBreakRequest() && r == 0) {
          // The lock was granted but is given back with nothing written, and the function returns
          // 0. The break request is taken even when the wait failed, as it is asked before r.
          if (write) QlnResult::Discard(Rel->EndWrite(), QlnRelation::AccessWroteNothing);
          else QlnResult::Discard(Rel->EndRead(), QlnNet::ReleaseOwed);
          r = 1;
        }
      }
      // A lock the program keeps lasts beyond this call.
      if (write && r == 0) Rel->LetCommitsPass();
      SetNumber(V, r == 0 ? 1 : 0);
      return;
    }
    case 0x28:
      // The mode must match the one used for locking, since it alone decides which kind of access
      // is ended.
      SetNumber(V, (mode == 0 ? Rel->EndRead() : Rel->EndWrite()) == 0 ? 1 : 0);
      return;
    case 0x21: {
      const bool otherEdits = CheckLocalEdit && CheckLocalEdit(0, Hdl, 0);
      // Local edits are asked about first; if there are any, the relation's CheckEdit is not
      // called at all.
      SetNumber(V, !otherEdits && Rel->CheckEdit() == 0 ? 1 : 0);
      return;
    }
    case 0x22: Rel->EndEdit(); return;
    case 0x2C: SetNumber(V, Rel->NetUsers()); return;
    case 0x12: SetNumber(V, Rel->StartTransAktion()); return;
    case 0x13: SetNumber(V, Rel->EndTransAktion()); return;
    default: SetNumber(V, Rel->StartRollBack()); return;
  }
}

// --- Columns

void TTableCall::ColumnFunction() {
  // May be nullptr; it is used only after a test that implies Exec, and with Exec the relation is
  // set.
  QlnDataFile::TQlnDataFile* f = Rel != nullptr ? Rel->DataFile.get() : nullptr;
  if (Code == 0x25) {  // LabelNo
    std::string name;
    if (!Text(name)) return;
    SetNumber(V, 0);
    if (!Exec) return;
    const uint16_t c = Tables->FindColumn(Idx, QlnString::LabString(name));
    // FindColumn yields a column index, whereas programs count visible columns; VRecNr converts in
    // the opposite direction to ColumnOf.
    SetNumber(V, c != 0 ? f->VRecNr(c) : 0);
    return;
  }
  int32_t n = 0;
  if (!Number(n)) return;
  int32_t extra = 0;
  bool given = false;
  std::string text;
  if (Code == 0x2B) {
    if (!Text(text)) return;
    TQlnCoreSolver::SetText(V, text);
  } else if (!OptNumber(extra, &given)) {
    return;
  }
  const uint16_t c = ColumnOf(n);
  if (c == 0) {
    // Takes back the text that code 0x2B has already put into V, so a checking run or an unknown
    // column leaves the result empty.
    if (!Exec || S.Error > 0) QlnVariantClear(V);
    return;
  }
  std::string s;
  switch (Code) {
    case 0x11: TQlnCoreSolver::SetText(V, f->LabelString(c, given && extra == 1)); return;
    case 0x24: TQlnCoreSolver::SetText(V, FieldType(*Rel, c, extra)); return;
    case 0x2A:
      f->GetAsString(f->RecBuffer.data(), c, s, 255);
      TQlnCoreSolver::SetText(V, s);
      return;
    default:
      // Only the record buffer changes here; the stored record stays as it is until the buffer is
      // written.
      if (f->SetAsString(f->RecBuffer.data(), c, text) != 0) S.FailWith(QlnErr::TypeMismatch, text);
  }
}

// --- Marks

void TTableCall::MarkFunction() {
  int32_t n = 0;
  std::string text;
  switch (Code) {
    case 0x0B: case 0x0C: case 0x0D:
      if (!Number(n)) return;
      SetNumber(V, n);
      if (!Exec) return;
      if (Code == 0x0B) {
        SetNumber(V, TQlnRelation::IsMark(Hdl, n) ? 1 : 0);
      } else if (Code == 0x0D) {
        TQlnRelation::loeschmark(Hdl, n);
      } else if (!TQlnRelation::IsMark(Hdl, n)) {
        // A record already marked is skipped, so marking it twice does not enter it twice. V keeps
        // the record number as the result.
        S.FailWith(TQlnRelation::markiere(Hdl, n));
      }
      return;
    case 0x0E:
      if (!Exec) return;
      Rel->KillMark();
      SetNumber(V, 1);
      return;
    case 0x0F:
      if (!OptNumber(n)) return;
      SetNumber(V, 0);
      if (!Exec) return;
      // Argument 0 counts the marks of this table handle; any other value asks the hook, and -1
      // says that there is none.
      if (n == 0) SetNumber(V, TQlnRelation::AnzMarkiert(Hdl));
      else SetNumber(V, TableMarkCount ? TableMarkCount(Hdl) : -1);
      return;
    default:  // SortMark
      if (!Text(text)) return;
      SetNumber(V, 0);
      if (!Exec) return;
      const int16_t r = Rel->DoSortMarkList(text, Rel->Marks);
      // A code of 0 passes through FailWith without becoming an error, so success needs no test of
      // its own here.
      S.FailWith(Magnitude(r), text);
      SetNumber(V, r == 0 ? 1 : 0);
  }
}

// GetMarks, PutMarks, GetRec, PutRec, AndMarks and NotMarks: the result is
// the function's code.
void TTableCall::VariableFunction() {
  // The second argument must be a variable itself, not an expression: a token, its 16-bit number
  // and, for an array, one more byte. The values behind it are reached by that number.
  if (!S.Expect(tkAnd)) return;
  uint16_t number = 0;
  uint8_t dims = 0;
  const bool array = S.ReadIf(tkArray);
  if ((!array && !S.ReadIf(tkVar)) || !ReadWord(S.Code, S.Pos, number) ||
      (array && !ReadByte(S.Code, S.Pos, dims))) {
    S.FailWith(QlnErr::ArrayVariableExpected);
    return;
  }
  SetNumber(V, 0);
  const bool marks = Code == 0x31 || Code == 0x32;
  // The record and combining functions need an array; with a simple variable they do nothing and
  // return 0.
  if (!array && !marks) return;
  QlnVars::TQlnVariables& vars = *Services().Variables;
  const uint16_t var = vars.NormVarNr(number);
  const uint16_t type = vars.GetVarType(var);
  const bool markList = type == QlnVars::dtMarks;
  // The two mark transfers accept a marks variable, or an array of reals or bits; the other four
  // accept only an array of reals.
  const bool fits = marks ? (markList || (array && (type == QlnVars::dtReal || type == QlnVars::dtBits)))
                          : array && type == QlnVars::dtReal;
  if (!fits) {
    // A wrong type is handed back as the function's value and does not stop the expression.
    SetNumber(V, QlnErr::TypeMismatch);
    return;
  }
  if (Rel == nullptr) {
    // Reached only in a run that does not act, because Evaluate stops an acting call that has no
    // table.
    SetNumber(V, 25);
    return;
  }
  if (!Exec) return;  // a checking run changes neither marks nor variables
  QlnMarks::MarkList& list = Rel->Marks;
  QlnDataFile::TQlnDataFile& f = *Rel->DataFile;
  int16_t r = 0;
  switch (Code) {
    case 0x32: r = vars.SetVarMarkList(var, list); break;
    case 0x31:
      // Bits and marks variables replace the table's marks, so the old ones are dropped first; a
      // real array is read into the list as it stands.
      if (type == QlnVars::dtBits || markList) Rel->KillMark();
      r = vars.GetVarMarkList(var, list);
      break;
    case 0x33: vars.SetVarBuffer(var, f.RecBuffer.data(), f.RecordSize); break;
    case 0x34: vars.GetVarBuffer(var, f.RecBuffer.data(), f.RecordSize); break;
    case 0x35: {
      // Keeps only the marks found in the array: marks 3, 5, 8 with array 5, 8, 9 leave 5 and 8.
      // The numbers are collected first, because deleting during the walk would remove the item
      // whose Next is still needed.
      std::vector<int32_t> drop;
      for (QlnMarks::TMarkItem* m = list.First; m != nullptr; m = m->Next)
        if (!vars.InArray(m->RecNo, var)) drop.push_back(m->RecNo);
      for (const int32_t recNo : drop) QlnMarks::DeleteMark(list, recNo);
      break;
    }
    default: {  // NotMarks
      // The array is a list of record numbers ended by 0 or by its size, and it is changed in
      // place: with 3 and 5 marked, the elements 3, 7, 0 become -1, 7, 0.
      auto* element = reinterpret_cast<double*>(vars.GetArrayMemory(var));
      const int32_t count = vars.GetArraySize(var) / static_cast<int32_t>(sizeof(double));
      for (int32_t i = 0; element != nullptr && i < count && element[i] != 0; ++i) {
        TQlnVariant e;
        SetNumber(e, element[i]);
        const int32_t recNo = TQlnCoreSolver::IntegerOf(e);
        if (recNo > 0 && TQlnRelation::IsMark(Hdl, recNo)) element[i] = -1;
      }
      // The old marks go only after the loop, which still asks for them; the list is then filled
      // from the changed array.
      Rel->KillMark();
      r = vars.GetVarMarkList(var, list);
    }
  }
  SetNumber(V, r);
}

// --- Indexes and access order

void TTableCall::IndexFunction() {
  // CurIndex says nothing useful when access goes by record number or by marks, so these two kinds
  // answer with constants of their own.
  const auto accessNumber = [this] {
    switch (Rel->AccessKind) {
      case QlnRelation::NummerZgr: return static_cast<int>(QlnCode::AccessRecordNumber);
      case QlnRelation::MarkZgr: return static_cast<int>(QlnCode::AccessMarks);
      default: return static_cast<int>(Rel->CurIndex);
    }
  };
  std::string name, text;
  int32_t n = 0;
  int32_t flags = 0;
  switch (Code) {
    case 0x16:
      if (!Text(name)) return;
      SetNumber(V, 0);
      if (!Exec) return;
      Rel->SetAccess(name);
      // Read back from the relation after the change, so the result shows the access in force and
      // not merely the one requested.
      SetNumber(V, accessNumber());
      return;
    case 0x1F:
      if (Exec) SetNumber(V, accessNumber());
      return;
    case 0x1B: case 0x1C: case 0x29: {
      if (!Number(n) || !OptNumber(flags)) return;
      if (Code == 0x29) SetNumber(V, 0);
      // Guards the subscript into IndexFiles. A number out of range or an index that is not open
      // is no error: the text functions stay empty and code 0x29 returns 0.
      if (!Exec || n < Rel->FirstIndexSlot() || n > Rel->IndexCount || !Rel->CheckIndexOpen(n, false)) return;
      const Qln00::TIndexFile& index = *Rel->IndexFiles[static_cast<size_t>(n)];
      if (Code == 0x1B) {
        TQlnCoreSolver::SetText(V, index.Name);
      } else if (Code == 0x1C) {
        // Bit 0 switches the first option off and bit 1 switches the second on: flags 0 passes
        // true and false, flags 3 passes false and true.
        TQlnCoreSolver::SetText(V, Qln00::IndDefStr(*Rel, index.Header.Vector, (flags & 1) == 0, (flags & 2) != 0));
      } else {
        S.FailWith(Magnitude(Rel->ErzeugeIndexFile(static_cast<uint8_t>(n), true, nullptr, 0, 0)), index.Name);
      }
      return;
    }
    case 0x1D: {
      int32_t unique = 0;
      if (!Text(name) || !Text(text) || !OptNumber(unique)) return;
      // The call gives the name before the definition text, NewIndex takes them reversed; its code
      // is returned unchanged as the result.
      if (Exec) SetNumber(V, Rel->NewIndex(text, name, unique > 0, nullptr));
      return;
    }
    case 0x17:
      if (Exec) SetNumber(V, Rel->RegenIndex(nullptr));
      return;
    case 0x3E:
      if (!Text(name) || !OptText(text)) return;
      if (!Exec) return;
      Rel->SetFilter(name, text);
      SetNumber(V, 0);
      return;
    default: {  // SetAuto
      if (!Number(n)) return;
      SetNumber(V, 0);
      if (!Exec || !Rel->DataFile->HasAutoInc) return;
      QlnDataFile::TQlnDataFile& f = *Rel->DataFile;
      // The flag brackets reading and writing the next number. Every path behind this point must
      // reach the call that clears it again.
      if (const int16_t r = Rel->SetFlag(QlnNet::F_Auto, true, false); r != 0) {
        S.FailWith(Magnitude(r), f.FileName);
        return;
      }
      int32_t next = 0;
      // The stored number is read even when a new one is given. With n 0 nothing is written, and
      // the call merely reports the next number.
      int16_t r = f.DoGetRecordId(next);
      if (r == 0 && n != 0) {
        f.SetNextAutoNumber(n);
        r = f.DoPutRecordId(n);
      }
      Rel->SetFlag(QlnNet::F_Auto, false, false);
      S.FailWith(Magnitude(r), f.FileName);
      SetNumber(V, f.NextAutoNumber);
    }
  }
}

// --- Table level

void TTableCall::TableLevel() {
  std::string name;
  int32_t n = 0;
  int32_t option = 0;
  int32_t level = 0;
  switch (Code) {
    case 0x10:
      if (Valid) TQlnCoreSolver::SetText(V, Tables->TableName(Idx));
      return;
    case 0x30:
      if (Valid) TQlnCoreSolver::SetText(V, Rel->DataFile->Directory);
      return;
    case 0x15:
      // Results of this group are handed over as the engine gives them, sign included, and no
      // solver error is recorded for them.
      if (Exec) SetNumber(V, Tables->MakePrimary(Idx));
      return;
    case 0x2F:
      if (Exec) SetNumber(V, Rel->ClearDat());
      return;
    case 0x37: {
      int32_t next = 1;
      if (!Text(name) || !OptNumber(next) || !OptNumber(level)) return;
      if (Exec) SetNumber(V, Tables->CloneTable(Idx, name, next, static_cast<int16_t>(level)));
      return;
    }
    case 0x38: {
      if (!Number(n) || !Exec) return;
      TQlnRelation* dest = n >= 1 && n <= QlnRelation::MaxRltnIdx
                               ? Tables->TableRelation(static_cast<QlnServices::TQlnRltnIdx>(n))
                               : nullptr;
      // The other table must be open and must not be this table itself.
      if (dest == nullptr || dest == Rel) {
        S.FailWith(QlnErr::TableNameExpected);
        return;
      }
      if (SetRecord) SetRecord(Hdl, Services().CalcRltnHdl(static_cast<QlnServices::TQlnRltnIdx>(n)));
      return;
    }
    case 0x3F: {
      int32_t further = 0;
      if (!Text(name) || !OptNumber(option) || !OptNumber(further)) return;
      SetNumber(V, 0);
      if (Exec && Dat2Dbf)
        S.FailWith(Magnitude(Dat2Dbf(Services().SessionHandle, Tables->TableName(Idx), name,
                                  static_cast<int16_t>(option))));
      return;
    }
    default:  // ConvBlob
      if (Number(n)) SetNumber(V, 0);
  }
}

// --- Full-text index

void TTableCall::FullText() {
  const auto tableNumber = [this](int32_t& N) { return Number(N); };
  if (Code == 0x3C) {  // MarkTable
    TMarkRequest request;
    int32_t keyword = 0;
    int32_t mode = 0;
    if (!tableNumber(keyword) || !Text(request.Search) || !OptText(request.First) || !OptText(request.Second) ||
        !OptNumber(mode))
      return;
    int32_t last = 0;
    // Because last lives outside the loop, an omitted table repeats the one before it: giving 5
    // and 8 fills the list with 5, 8, 8 and so on. With none given, all entries are 0.
    for (int16_t& handle : request.RelTables) {
      if (!OptNumber(last)) return;
      handle = last >= 1 && last <= QlnRelation::MaxRltnIdx
                   ? Services().CalcRltnHdl(static_cast<QlnServices::TQlnRltnIdx>(last))
                   : 0;
    }
    SetNumber(V, 0);
    request.RltnHdl = Hdl;
    request.KeywordTable = static_cast<int16_t>(keyword);
    request.Mode = mode;
    if (Exec && MarkTable) SetNumber(V, MarkTable(request));
    return;
  }
  TScanRequest request;
  int32_t keyword = 0;
  int32_t relTable = 0;
  if (!tableNumber(keyword) || !tableNumber(relTable) || !S.Expect(tkAnd)) return;
  // The list of fields is recognised by its token, since after evaluation it is just text like any
  // other.
  if (S.PLookTokenSort() == 0 || static_cast<uint8_t>(S.Code[static_cast<size_t>(S.Pos - 1)]) != tkFields) {
    S.FailWith(QlnErr::TypeMismatch);
    return;
  }
  TQlnVariant fields;
  if (!S.Argument(fields, 0)) return;
  request.Fields = rtl::WideToAnsi(fields.StrValue);
  int32_t maximum = 0;
  if (!OptText(request.Separator) || !OptNumber(maximum) || !OptText(request.StopWordFile) ||
      !OptNumber(request.Option) || !OptNumber(request.Number) || !OptNumber(request.Option2) ||
      !OptText(request.Text))
    return;
  SetNumber(V, 0);
  if (!Exec) return;
  const auto isOpen = [this](int32_t n) {
    return n >= 1 && n <= QlnRelation::MaxRltnIdx &&
           Tables->TableRelation(static_cast<QlnServices::TQlnRltnIdx>(n)) != nullptr;
  };
  // All three conditions are tested before the request is filled: both tables open, and the second
  // one a relation table.
  if (!isOpen(keyword) || !isOpen(relTable) ||
      !Tables->TableRelation(static_cast<QlnServices::TQlnRltnIdx>(relTable))->IsRelTable) {
    S.FailWith(QlnErr::TableNameExpected);
    return;
  }
  request.RltnHdl = Hdl;
  request.AllRecords = Code == 0x3B;
  request.RelTable = static_cast<int16_t>(relTable);
  request.KeywordTable = static_cast<int16_t>(keyword);
  // Zero or less means no limit, expressed as the largest 32-bit number.
  request.Maximum = maximum <= 0 ? 2147483647 : maximum;
  if (ScanRecords) SetNumber(V, ScanRecords(request));
}

// --- The column, memo, blob and relation codes of the miscellaneous group

struct TColumnCall : TArguments {
  TQlnVariant& V;
  QlnExprTables::TQlnExprTables* Tables;
  uint8_t Code;
  // Rel, Hdl and Field are filled by FieldTypeOfToken and may be used only after it has returned
  // something other than 65535.
  TQlnRelation* Rel = nullptr;
  int16_t Hdl = 0;
  uint16_t Field = 0;  // visible field number

  bool Exec() const { return S.Actions(); }
  // The type of the column token at the read position (65535 for anything
  // else), the column noted and the token stepped over.
  uint16_t FieldTypeOfToken() {
    const int32_t saved = S.Pos;
    QlnServices::TQlnRltnIdx idx = 0;
    uint16_t column = 0;
    if (!S.PReadFieldToken(idx, column)) return 0xFFFF;
    TQlnRelation* rel = Tables != nullptr ? Tables->TableRelation(idx) : nullptr;
    if (rel == nullptr || column < 1 || column > rel->DataFile->ColumnCount) {
      // A token that names a table not open or a column out of range is given back, so the read
      // position is where it was before.
      S.Pos = saved;
      return 0xFFFF;
    }
    Rel = rel;
    Hdl = S.Services().CalcRltnHdl(idx);
    // Field holds the visible number, whereas column is an index; Column() needs the index.
    Field = rel->DataFile->VRecNr(column);
    return rel->DataFile->Column(column).DataType;
  }
  bool Closed() {
    S.Close();
    return Ok();
  }
  // The memo or blob has already been written when this runs. If the record that should refer to
  // it cannot be saved, the newly written chains are released.
  void Record(int32_t RecNo) {  // the record modification after a value write
    if (const int16_t r = ModifyRecord(*Rel, RecNo, true); r != 0) {
      Rel->FreeNewChains();
      S.FailWith(Magnitude(r), Rel->DataFile->FileName);
    }
  }

  void Run();
  void Memo();
  int16_t ReadMemo(const std::string& FileName, bool Replace, bool Conversion);
  void Blob();
  int16_t LinkBlobFile(const std::string& FileName, int32_t Kind);
  void FSum();
  void Relations();
  int32_t MarkLinkedRecords(TQlnRelation& Source, TQlnRelation& RelTable, int32_t Mode, int32_t Filter);
  void ExecProg();
};

void TColumnCall::Run() {
  switch (Code) {
    case 0x39: case 0x3F: case 0x03: case 0x05: case 0x3B: Memo(); return;
    case 0x26: case 0x42: case 0x50: case 0x43: case 0x25: Blob(); return;
    case 0x29: FSum(); return;
    case 0x30: case 0x2F: Relations(); return;
    case 0x33: ExecProg(); return;
    default: {  // DbfToDat
      TQlnVariant a;
      std::string table;
      if (!S.OpenArgument(a, tyString) || !Text(table) || !Closed()) return;
      SetNumber(V, 0);
      if (Exec() && Dbf2Dat) S.FailWith(Magnitude(Dbf2Dat(S.Services().SessionHandle, ShortText(a), table)));
    }
  }
}

// --- Memos

void TColumnCall::Memo() {
  if (!S.Expect(tkOpen)) return;
  if (FieldTypeOfToken() != QlnDataFile::ctMemo) {
    S.FailWith(QlnErr::TypeMismatch);
    return;
  }
  SetNumber(V, 0);
  std::string file;
  int32_t a = 0;
  int32_t b = 0;
  QlnDataFile::TQlnDataFile& f = *Rel->DataFile;
  switch (Code) {
    case 0x39: {  // MemoStr
      if (!OptNumber(a) || !Closed()) return;
      QlnVariantClear(V);
      // The functions that only fetch a memo go by Mode, while those that write tables or files go
      // by Exec().
      if (S.Mode != 3) return;
      std::string s;
      // Length 0 (the default) reads the whole text.
      S.FailWith(Magnitude(Rel->ReadMemoString(nullptr, Field, s, a > 0 ? a : -1, false)));
      TQlnCoreSolver::SetText(V, s);
      return;
    }
    case 0x3F: {  // MemoLen
      if (!Closed() || S.Mode != 3) return;
      const int32_t length = Rel->GetMemoLength(nullptr, Field);
      // A negative length is an engine code and becomes an error; 0 is a valid length.
      if (length < 0) S.FailWith(Magnitude(length));
      else SetNumber(V, length);
      return;
    }
    case 0x03:  // ReadMemo
      if (!Text(file) || !OptNumber(a) || !OptNumber(b) || !Closed()) return;
      if (Exec()) SetNumber(V, ReadMemo(file, a != 0, b != 0));
      return;
    case 0x05: {  // CopyMemo
      if (!Text(file) || !OptNumber(a) || !OptNumber(b) || !Closed() || !Exec()) return;
      int32_t block = 0;
      f.GetBlockIdx(f.RecBuffer.data(), Field, block);
      QlnText::TTextZeile* lines = nullptr;
      int16_t r = Rel->ReadMemoTextList(block, lines);
      if (r == 0) r = QlnText::WriteText(file, lines, true, a != 0);
      // Runs whether or not reading or writing failed; a list left at nullptr passes through as
      // well.
      QlnText::LoescheText(lines);
      SetNumber(V, r);
      return;
    }
    default: {  // Memo2Html
      // The five texts travel in the solver's string slots for the call.
      S.Init5Str();
      // Releases the slots on each way out, including the return inside the loop when a text is
      // missing.
      rtl::TScopeExit release([&] { S.Exit5Str(); });
      for (std::string& t : S.FiveStr)
        if (!Text(t)) return;
      if (!Closed()) return;
      if (Exec() && Memo2Html) SetNumber(V, Memo2Html(Hdl, Field, S.FiveStr, ""));
    }
  }
}

// Puts a text file into the memo of the current record, behind the old text or, with Replace,
// instead of it. An empty file name adds no lines, so together with Replace it empties the memo.
// The result covers the file and the memo; a failure to save the record goes to the solver.
int16_t TColumnCall::ReadMemo(const std::string& FileName, bool Replace, bool Conversion) {
  QlnDataFile::TQlnDataFile& f = *Rel->DataFile;
  const int32_t recNo = f.CurRecNo;
  if (recNo == 0) return 1;
  // Returns before the edit lock is held, so no EndEdit is due on this path; all later ones end at
  // the common EndEdit below.
  if (const int16_t r = Rel->CheckEdit(); r < 0) return r;
  int16_t result = 0;
  QlnText::TTextZeile* added = nullptr;
  if (!FileName.empty()) result = QlnText::ReadTextLong(FileName, added, Conversion, 200);
  if (result == 0) {
    int32_t block = 0;
    f.GetBlockIdx(f.RecBuffer.data(), Field, block);
    QlnText::TTextZeile* lines = nullptr;
    if (!Replace) result = Magnitude(Rel->ReadMemoTextList(block, lines));
    if (result == 0) {
      // Pointing at the link and not at the item makes an empty memo need no special case: lines
      // A, B and a file with C give A, B, C, and an empty memo gives C.
      QlnText::TTextZeile** tail = &lines;
      while (*tail != nullptr) tail = &(*tail)->Next;
      *tail = added;
      // The lines now belong to the joined list; without this reset they would be freed twice
      // below.
      added = nullptr;
      result = Magnitude(Rel->WriteMemoTextList(block, lines));
      if (result == 0) {
        // The block number goes into the buffer after the memo is written and before Record, which
        // saves that buffer.
        f.SetBlockIdx(f.RecBuffer.data(), Field, block);
        Record(recNo);
      }
    }
    QlnText::LoescheText(lines);
  }
  QlnText::LoescheText(added);
  // Browsers are told even after a failure, with the edit lock still held.
  if (Rel->SetDirtyBrowsersProc) Rel->SetDirtyBrowsersProc(S.Services().SessionHandle, Rel->RltnIdx, 0);
  Rel->EndEdit();
  return result;
}

// --- Blobs

void TColumnCall::Blob() {
  if (!S.Expect(tkOpen) || FieldTypeOfToken() != QlnDataFile::ctBlob) return;
  std::string file;
  int32_t a = 0;
  SetNumber(V, 0);
  switch (Code) {
    case 0x26:  // LinkBlob
      if (!Text(file) || !OptNumber(a) || !Closed()) return;
      if (Exec()) SetNumber(V, LinkBlobFile(file, a));
      break;
    case 0x42:  // EmbedBlob
      if (!Text(file) || !OptNumber(a) || !Closed()) return;
      if (Exec() && EmbedBlob) SetNumber(V, EmbedBlob(Hdl, Field, file));
      break;
    case 0x50: {  // GetLinkedFile
      if (!Closed()) return;
      QlnVariantClear(V);
      if (S.Mode != 3) break;
      std::string data;
      const int16_t r = Rel->ReadBlobData(nullptr, Field, data);
      if (r < 0) S.FailWith(Magnitude(r));
      // A linked file is stored as a kind byte, a byte 1 and the name, as LinkBlobFile writes it.
      // For "a.bmp" that makes 7 bytes with the name starting at offset 2; other blobs give an
      // empty text.
      if (r == 0 && data.size() >= 2 && data[1] == '\x01') TQlnCoreSolver::SetText(V, data.substr(2, 255));
      break;
    }
    case 0x43: {  // BlobSize
      if (!Closed()) return;
      const int32_t length = Rel->GetBlobLength(nullptr, Field);
      if (length < 0) S.FailWith(Magnitude(length));
      else SetNumber(V, length);
      break;
    }
    default:  // PlaySound
      if (!Closed() || !Exec() || !NewTableHdl || !PlaySound) break;
      // The sound is played through a table handle made for this call and deleted afterwards; a
      // handle of 0 or less means that none could be made.
      if (const int16_t table = NewTableHdl(Hdl); table > 0) {
        SetNumber(V, PlaySound(table, Rel->GetFieldName(Field)));
        if (DeleteTableHdl) DeleteTableHdl(table);
      } else {
        S.FailWith(QlnErr::NotEnoughMemory);
      }
  }
  S.TestFC();
}

// Stores a reference to the file in the blob; the file itself is not read. The order is edit lock,
// blob, record, and the lock ends whether or not the write succeeded.
int16_t TColumnCall::LinkBlobFile(const std::string& FileName, int32_t Kind) {
  const int32_t recNo = Rel->DataFile->CurRecNo;
  if (recNo == 0) return QlnErr::RecordLocked;
  if (const int16_t r = Rel->CheckEdit(); r < 0) return r;
  std::string value;
  value += static_cast<char>(Kind);
  value += '\x01';
  value += FileName;
  int16_t code = Magnitude(Rel->WriteBlobData(nullptr, Field, value));
  if (code == 0) Record(recNo);
  Rel->EndEdit();
  return code;
}

// --- Sum over columns

void TColumnCall::FSum() {
  if (!S.Expect(tkOpen)) return;
  // The first argument is read twice: once to learn which column it names, then from the same
  // place as an ordinary number. An expression that is no column is thus accepted and gives the
  // sum 0.
  const int32_t start = S.Pos;
  const bool column = FieldTypeOfToken() != 0xFFFF;
  S.Pos = start;
  TQlnVariant first;
  int32_t count = 0;
  if (!S.Argument(first, tyReal) || !Number(count) || !Closed()) return;
  SetNumber(V, 0);
  if (!column) return;
  if (S.Mode != 3) {
    S.TestFC();
    return;
  }
  double sum = 0;
  const uint16_t fields = Rel->GetFieldCount();
  // Only numeric columns use up count: starting at values 10, "x", 5 with a count of 2 gives 15
  // over three columns. The 32-bit counter cannot wrap when there are 65535 columns.
  for (uint32_t field = Field; count > 0 && field <= fields; ++field) {
    TQlnVariant value;
    const int16_t r = Rel->GetField(3, static_cast<uint16_t>(field), value);
    if (r != 0) {
      S.FailWith(Magnitude(r));
      break;
    }
    if (value.DataType == tyReal) {
      sum += value.AsDouble();
      --count;
    }
  }
  SetNumber(V, sum);
}

// --- Relation marking

void TColumnCall::Relations() {
  TQlnVariant a;
  int32_t other = 0;
  int32_t option = 0;
  int32_t filter = 0;
  if (!S.OpenArgument(a, tyReal) || !Number(other) || !OptNumber(option)) return;
  if (Code == 0x2F && !OptNumber(filter)) return;
  if (!Closed()) return;
  SetNumber(V, 0);
  if (!Exec()) return;
  const auto table = [this](int32_t n) {
    return n >= 1 && n <= QlnRelation::MaxRltnIdx && Tables != nullptr
               ? Tables->TableRelation(static_cast<QlnServices::TQlnRltnIdx>(n))
               : nullptr;
  };
  const int32_t first = TQlnCoreSolver::IntegerOf(a);
  if (Code == 0x30) {  // RelIndex
    // An unopened or unsuitable table gives 0 here, whereas the marking function below reports an
    // error.
    TQlnRelation* rel = table(first);
    if (rel != nullptr && rel->IsRelTable)
      SetNumber(V, rel->xRelIndex(static_cast<int16_t>(other), static_cast<uint16_t>(option)));
    return;
  }
  TQlnRelation* source = table(first);
  TQlnRelation* relTable = table(other);
  if (source == nullptr || relTable == nullptr || !relTable->IsRelTable) {
    S.FailWith(QlnErr::TableNameExpected);
    return;
  }
  SetNumber(V, MarkLinkedRecords(*source, *relTable, option, filter));
}

// Marks the target records linked to the source's current record and returns how many marks it set
// or removed. With 4 and 7 marked and 7 and 9 linked, mode 0 leaves 4, 7, 9, mode 1 leaves only 7,
// and mode 2 leaves only 4; each returns 1.
int32_t TColumnCall::MarkLinkedRecords(TQlnRelation& Source, TQlnRelation& RelTable, int32_t Mode, int32_t Filter) {
  int32_t id = 0;
  Source.DataFile->GetRecordId(Source.DataFile->RecBuffer.data(), id);
  const QlnDataFile::TQlnDataFile& rf = *RelTable.DataFile;
  if (rf.ColumnCount < 2) {
    S.FailWith(QlnErr::InvalidAccess);
    return 0;
  }
  // The relation table can be followed from either side. If its first column links to the source,
  // the second names the target and index 1 is searched; otherwise the roles are swapped and index
  // 2 is used.
  const bool fromFirst = rf.Column(1).LinkRltnHdl == static_cast<uint16_t>(Source.GetRltnHdl());
  const uint16_t targetHdl = fromFirst ? rf.Column(2).LinkRltnHdl : rf.Column(1).LinkRltnHdl;
  const uint8_t slot = fromFirst ? 1 : 2;
  if (!RelTable.CheckIndexOpen(slot, false)) return 0;
  // Only a table of this session is marked.
  TQlnRelation* target = nullptr;
  if (QlnRelation::TRelationList::GetSessionHandle(static_cast<int16_t>(targetHdl)) == S.Services().SessionHandle)
    target = Tables->TableRelation(QlnRelation::TRelationList::GetRltnIdx(static_cast<int16_t>(targetHdl)));
  Qln00::TIndexFile& index = *RelTable.IndexFiles[slot];
  const Qln00::TIndexVector& vector = index.Header.Vector;
  // The loop below reads record numbers from fixed places in the key, which holds only for an
  // index whose first part is a linked record number.
  if (target == nullptr || Qln00::GetPart(vector, 1).Kind != Qln00::kindLinkedRecNo) {
    S.FailWith(QlnErr::InvalidAccess, rf.FileName);
    return 0;
  }
  // Pairs with the Pop at the end, so the loop must be left by break and not by return.
  RelTable.Push();
  const int16_t targetHandle = target->GetRltnHdl();
  std::unordered_set<int32_t> copied;
  if (Mode == 1 || Mode == 2) {
    // The earlier marks are copied before mode 1 clears them, as the loop still has to ask which
    // records had been marked.
    for (const QlnMarks::TMarkItem* m = target->Marks.First; m != nullptr; m = m->Next) copied.insert(m->RecNo);
    if (Mode == 1) target->KillMark();
  }
  const bool weighted = Qln00::GetPart(vector, 2).FieldNo != 0;
  Qln00::TIndexInfo key{};
  // Key layout: the source's record id in bytes 4 to 7, the target record in 8 to 11 and, when the
  // index has a further part, flags in 12 and 13.
  std::memcpy(key.data() + 4, &id, 4);
  // The smallest possible number makes the search start in front of all records linked to this id.
  const int32_t lowest = INT32_MIN;
  std::memcpy(key.data() + 8, &lowest, 4);
  int32_t count = 0;
  for (int16_t r = index.Suche_Index(key); r == 0; r = index.Naechster_Index(key)) {
    int32_t linkValue = 0;
    std::memcpy(&linkValue, key.data() + 4, 4);
    // The index is ordered by id, so the first different id ends the group.
    if (linkValue != id) break;
    int32_t recNo = 0;
    std::memcpy(&recNo, key.data() + 8, 4);
    uint16_t flags = 0;
    if (weighted) std::memcpy(&flags, key.data() + 12, 2);
    // One common bit is enough: filter 4 lets flags 6 through but not 3. Without a flags part,
    // flags stay 0 and any filter excludes everything.
    if (Filter != 0 && (flags & Filter) == 0) continue;
    const bool marked = TQlnRelation::IsMark(targetHandle, recNo);
    if (Mode == 2) {
      if (copied.count(recNo) != 0 && marked) {
        TQlnRelation::loeschmark(targetHandle, recNo);
        ++count;
      }
    } else if (!marked && (Mode != 1 || copied.count(recNo) != 0)) {
      // Only marks that were really set are counted.
      if (TQlnRelation::markiere(targetHandle, recNo) == 0) ++count;
    }
  }
  RelTable.Pop();
  return count;
}

// --- Executing texts

void TColumnCall::ExecProg() {
  if (!S.Expect(tkOpen)) return;
  QlnText::TTextZeile* lines = nullptr;
  int16_t code = 0;
  const bool call = Exec() && ExecText;
  // The argument is tried as a memo column, then from the same place as an array, and finally as a
  // text expression naming a file.
  const int32_t start = S.Pos;
  if (FieldTypeOfToken() == QlnDataFile::ctMemo) {
    if (!Closed()) return;
    if (call) {
      int32_t block = 0;
      Rel->DataFile->GetBlockIdx(Rel->DataFile->RecBuffer.data(), Field, block);
      code = Magnitude(Rel->ReadMemoTextList(block, lines));
    }
  } else if (S.Pos = start; S.ReadIf(tkArray)) {
    uint16_t number = 0;
    uint8_t dims = 0;
    if (!ReadWord(S.Code, S.Pos, number) || !ReadByte(S.Code, S.Pos, dims)) {
      S.FailWith(QlnErr::ArrayVariableExpected);
      return;
    }
    if (!Closed()) return;
    QlnVars::TQlnVariables& vars = *S.Services().Variables;
    const uint16_t var = vars.NormVarNr(number);
    // The type is tested in a checking run too, and a mismatch becomes the function's value, not a
    // solver error.
    if (vars.GetVarType(var) != QlnVars::dtString8) code = QlnErr::TypeMismatch;
    else if (call) lines = vars.GetStringArrayAsTextList(var);
  } else {
    TQlnVariant file;
    int32_t n = 1;
    if (!S.Argument(file, tyString) || !OptNumber(n) || !Closed()) return;
    if (call) code = QlnText::ReadTextNew(ShortText(file), lines, n == 0, 256);
  }
  // An empty source leaves lines at nullptr; nothing is executed then and the result is 0.
  if (code == 0 && call && lines != nullptr) code = ExecText(S.Services().SessionHandle, lines);
  // ExecText gets the list as const and does not take it over, so it is freed here for all three
  // sources.
  QlnText::LoescheText(lines);
  SetNumber(V, code);
}

}  // namespace

void TQlnTableBuiltIns::Evaluate(TQlnCoreSolver& Solver, uint8_t Token, TQlnVariant& V) {
  if (Token != tgTables && Token != tgMisc) {
    // Tokens of other groups go on to the next evaluator before any code is read or V is changed.
    PassOn(Next, Solver, Token, V);
    return;
  }
  uint8_t code = 0;
  if (!ReadByte(Solver.Code, Solver.Pos, code)) {
    Solver.FailWith(QlnErr::IncompleteExpression);
    return;
  }
  // Functions that set no value, such as one called in a checking run, therefore return an empty
  // result.
  QlnVariantClear(V);
  if (Token == tgMisc) {
    TColumnCall call{{Solver}, V, Tables, code};
    call.Run();
    return;
  }
  // The table: the first argument, a relation index of the session.
  TQlnVariant a;
  if (!Solver.OpenArgument(a, tyReal)) return;
  const int32_t n = TQlnCoreSolver::IntegerOf(a);
  const bool inRange = n >= 1 && n <= QlnRelation::MaxRltnIdx;
  const auto idx = static_cast<QlnServices::TQlnRltnIdx>(inRange ? n : 0);
  TQlnRelation* rel = inRange && Tables != nullptr ? Tables->TableRelation(idx) : nullptr;
  const bool exec = Solver.Actions();
  // Only an acting run insists on the table; a checking run goes on with Rel at nullptr so that
  // the remaining arguments are still read.
  if (exec && rel == nullptr) {
    Solver.FailWith(QlnErr::TableNameExpected);
    return;
  }
  TTableCall call{{Solver}, V, Tables, code, idx, inRange ? Solver.Services().CalcRltnHdl(idx) : int16_t{0},
                  rel, exec, rel != nullptr && Solver.Mode == 3};
  if (!call.DoTableOp()) Solver.Close();
}

// Replaces Marker in a RAM text by the content of a column and returns what the insertion returns.
// A memo that is empty or cannot be read gives 0.
int32_t TQlnTableBuiltIns::FieldToRamText(int32_t Table, int32_t Column, const std::string& Marker, int32_t Flag) {
  TQlnRelation* rel = Table >= 1 && Table <= QlnRelation::MaxRltnIdx && Tables != nullptr
                          ? Tables->TableRelation(static_cast<QlnServices::TQlnRltnIdx>(Table))
                          : nullptr;
  if (rel == nullptr) return -2;  // not an error number: no such table
  const uint16_t c = Column >= 1 && Column <= 0xFFFF ? rel->GetFieldIndex(static_cast<uint16_t>(Column)) : 0;
  if (c == 0) return -3;  // not an error number: no such column
  QlnDataFile::TQlnDataFile& f = *rel->DataFile;
  if (f.Column(c).DataType != QlnDataFile::ctMemo) {
    std::string s;
    f.GetAsString(f.RecBuffer.data(), c, s, 255);
    return QlnRamFiles::InsertString(Marker, s, static_cast<int16_t>(Flag == 1 ? 1 : 0));
  }
  int32_t block = 0;
  // GetBlockIdx takes the visible number, as it does with Field above, while Column() and
  // GetAsString take the index c.
  f.GetBlockIdx(f.RecBuffer.data(), static_cast<uint16_t>(Column), block);
  QlnText::TTextZeile* lines = nullptr;
  int32_t replaced = 0;
  if (rel->ReadMemoTextList(block, lines) == 0 && lines != nullptr) {
    std::unique_ptr<char[]> text;
    // With a length of 1 or less nothing is inserted and the result stays 0.
    if (QlnText::TLToPChar(lines, text, Flag == 1) > 1) replaced = QlnRamFiles::InsertRamTextPChar(Marker, text.get());
  }
  QlnText::LoescheText(lines);
  return replaced;
}

}  // namespace QlnTableBuiltIns
