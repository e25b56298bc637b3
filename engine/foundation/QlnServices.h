// The services object: the per-session holder of everything the engine's
// lower layers need from their session without knowing the session.
//
// One TQlnServices exists per open session, created first when the session
// opens and freed when it closes. It holds the session handle, the two file
// systems (tables, lock files), the last error with its text and source
// position, the language driver that orders strings, the network parameters
// and private directory, the session's stack, sorter and variable store, the
// session's one coder and solver, and the callbacks through which the
// session, the cursors and the engine interface answer the lower layers.
// Every open table keeps a pointer to its session's services object; the
// services object never points back to a table.
//
// The unit also holds the process-wide language-driver directory; relation
// indexes and their sets are in QlnRltnIdx.h.
//
// Language drivers. A table may name a language driver that orders its
// strings; the driver is a shared library with the file name "QlnLDr60."
// followed by the driver name - on Linux exactly that, with no "lib" prefix
// and no ".so" suffix (driver "GERMAN" is the file "QlnLDr60.GERMAN"). The
// name comes from a table file, which is outside input, so:
// - only names of ASCII letters, digits and "_" are accepted (others: -138);
// - the library is loaded only from the configured driver directory
//   (SetLangDriverDirectory) or else the program's own directory
//   (QlnFile::LoadPath) - never from the database directory, the current
//   directory or a library search path;
// - a library that is refused (missing entry point, version below 600, a
//   comparison below -1 for "a" against "b") is unloaded and never used.
// Entry points, with C linkage and the platform's calling convention:
//   int32_t GetVersion(void);                     at least 600
//   int32_t CompareStrL(const char* S1, const char* S2, int32_t Len1,
//                       int32_t Len2, uint16_t Flags);
//   int32_t CompareStrW(const char16_t* S1, const char16_t* S2, int32_t Len1,
//                       int32_t Len2, uint16_t Flags);
// answering negative, 0 or positive; Flags bit 0 asks for a case-sensitive
// comparison, bit 1 for a partial one (S1 only over the length of S2).
//
// Threads. The engine is used by one thread at a time: not one thread per
// session, but one thread for the whole engine at any moment. Its process-
// wide state (the relation handle table, the list of open B-trees, the
// language-driver directory, the undefined-value flags, the procedure
// variables and registries of every layer) is not locked, and no unit below
// the engine interface takes a lock for another thread's sake, with two
// exceptions: a container's commit thread, which works under the
// container's critical section (vlCompoundFile.h),
// and the session list (QlnSessionList.h), whose critical section the
// engine interface holds around a session's creation and destruction. The
// platform layer stands for the operating system and is safe for any
// thread (the commit thread uses it too); its last error is per thread. A
// program that calls the engine from several threads serializes the calls
// itself. Unit headers that say "one thread at a time" mean this rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QlnRltnIdx.h"
#include "QlnSort.h"
#include "QlnStack.h"
#include "QlnString.h"
#include "QlnVariant.h"
#include "vlFileSystem.h"
#include "platform/WinLibrary.h"

namespace QlnVars {
class TQlnVariables;  // QlnVars.h
}

namespace QlnServices {

// The engine's database type.
enum TQlnDatabaseType : uint8_t { dbtSingleFile = 0, dbtDbDirectory = 1 };


// --- The expression language's coder and solver
//
// The services object holds the session's one coder and one solver. Every
// layer reaches them through the services object, so their operations are
// declared here, as abstract interfaces in slot order; the expression
// language (engine/expressions, unit Qln02) derives its abstract TQlnCoder
// and TQlnSolver from them and implements them, and the session puts its
// TQlnCoreCoder and TQlnCoreSolver into Coder and Solver. The foundation
// itself never calls them. Token code is a byte string (std::string);
// positions in it and in texts are 1-based.

// The definition text of a variable taken apart by TQlnCoderBase::SplitVarStr.
struct SourceVarRec {
  std::string Name;            // at most 255 characters
  std::string Code;            // token code of the definition
  int32_t Pos = 0;             // read position in the text
  uint16_t ResultType = 0;     // the solver's result type for the definition
  uint16_t VarNo = 0;
  TQlnRltnIdxSet Tables = 0;   // referenced tables
  int16_t Error = 0;           // compile error number
  int16_t SolveResult = 0;     // the trial evaluation's result; negative ones as 0
};

class TQlnCoderBase {
 public:
  virtual ~TQlnCoderBase() = default;
  // Compiles A and B with Transform; true when both give the same result
  // and the same token code.
  virtual bool IstGleicheFormel(int16_t RltnHdl, const std::string& A, const std::string& B) = 0;
  // Compiles Text for the current table RltnHdl (0: none): Code, the tables
  // referred to and the position where compiling stopped; 0 or the negated
  // engine error number, recorded with the services' SetErrorPos.
  [[nodiscard]] virtual int16_t CheckExpression(int16_t RltnHdl, std::string& Code, TQlnRltnIdxSet& Tables,
                                  std::u16string_view Text, int32_t& Pos) = 0;
  // A definition "Name = expression" (without the braces): the variable
  // number; Error 0 or an engine error number.
  [[nodiscard]] virtual uint16_t InitDef(const std::string& Def, TQlnRltnIdxSet& Tables, int16_t& Error) = 0;
  virtual void SplitVarStr(const std::string& Text, SourceVarRec& Rec) = 0;
  // CheckExpression without the position.
  [[nodiscard]] virtual int16_t Transform(int16_t RltnHdl, std::string& Code, TQlnRltnIdxSet& Tables,
                            std::u16string_view Text) = 0;
  // The text of Code from StartPos (at most 255 characters); TextPos := the
  // length of the text written before the token at LimitPos.
  virtual std::string Reconvert(const std::string& Code, uint16_t StartPos, uint16_t LimitPos,
                                uint16_t& TextPos) = 0;
  // Records ErrNo with the reconverted text and the text position of ErrPos
  // (SetLastErrorPos, passing Force on) / the same only while no error
  // position is recorded.
  virtual void SetReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos,
                            uint16_t ErrPos, bool Force) = 0;
  virtual void TestReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos,
                             uint16_t ErrPos) = 0;
  // One declaration "[var] a, b : TYPE [bounds]" from Pos; Error 0 or an
  // engine error number (Pos at a duplicate name).
  virtual void DefineVars(uint16_t JobNo, const std::string& Text, int32_t& Pos, bool Parameters,
                          int16_t& Error) = 0;
};

class TQlnSolverBase {
 public:
  virtual ~TQlnSolverBase() = default;
  // The index-range rating of the last checked condition.
  virtual uint16_t GetPriority() = 0;
  // Adds the current records of RltnSet to the aggregates / resets them.
  virtual void CheckSummen(TQlnRltnIdxSet RltnSet) = 0;
  virtual void ClearSummen(uint16_t Level, TQlnRltnIdxSet RltnSet, bool OnlyZ) = 0;
  // Aggregates kept apart from their variables, as a grouping that holds
  // many groups at once keeps them: Aggregates names the variables that
  // CheckSummen(RltnSet) adds to; AddAggregates adds the current records
  // to States (one per name, as CheckSummen adds them to the variables,
  // starting from the state ClearSummen leaves: a value-initialized one);
  // SetAggregates gives the variables those states.
  struct TAggregateState {
    double Value = 0;
    double Sum = 0;
    double Count = 0;
    uint8_t Computed = 0;
  };
  // SQL's aggregates: while set, a value whose run read a null column (the
  // run's null-column flag) is not added, so COUNT of an expression counts
  // its non-null values and Sum, Max, Min and Avg leave nulls out; an
  // aggregate that added nothing has no value (Computed 0). The expression
  // language's own aggregates (clear) add every REAL, a null as its 0.
  bool SkipNullAggregateValues = false;
  virtual std::vector<uint16_t> Aggregates(TQlnRltnIdxSet RltnSet) = 0;
  virtual void AddAggregates(const std::vector<uint16_t>& Names, TAggregateState* States) = 0;
  virtual void SetAggregates(const std::vector<uint16_t>& Names, const TAggregateState* States) = 0;
  // Evaluates Tokens in mode 3 into the solver's result: the error, and
  // the result's type code.
  [[nodiscard]] virtual int16_t Solve(const std::string& Tokens, uint16_t& ResultType) = 0;
  // Evaluates from Pos and gives the value in the older layout.
  [[nodiscard]] virtual int16_t Berechne(const std::string& Tokens, int32_t& Pos, uint8_t Mode,
                           QlnVariant::TOldValueBuffer& Res, uint16_t& Typ) = 0;
  // One run: Pos moves behind the expression; H := the highest position in
  // Relations of a table the run read. 0 or an engine error number (-1:
  // not computable now).
  [[nodiscard]] virtual int16_t CalcExpression(const std::string& Tokens, int32_t& Pos, uint8_t Mode,
                                 TQlnRelationVector Relations, QlnVariant::TQlnVariant& VarResult,
                                 uint16_t& H) = 0;
  // The variable store's definition evaluator.
  [[nodiscard]] virtual int16_t CalcDef(const std::string& Tokens, uint8_t ATest, TQlnRelationVector Relations,
                          QlnVariant::TQlnVariant& VarResult, uint16_t& H) = 0;
  virtual void ClearPriority() = 0;
  // Whether the current records satisfy the condition Tokens in Mode.
  // Each call in mode 2 or 3 counts in RecordTests.
  [[nodiscard]] virtual bool X_Passt(const std::string& Tokens, uint8_t Mode, TQlnRelationVector Relations,
                       int16_t& Error, uint16_t& H) = 0;
  // X_Passt without records, the variable store in test mode.
  [[nodiscard]] virtual int16_t TestSelektion(const std::string& Tokens, uint16_t Mode) = 0;
  // A format suffix at Pos: its number + 1, or 0.
  virtual uint16_t FormNr(int32_t& Pos, const std::string& Code) = 0;

  // While set, a condition checked in mode 0 narrows the primary table's
  // current index to the key range it allows and rates it (the automatic
  // index choice of the table layer switches it).
  bool SetIndexRanges = false;
  // The records X_Passt tested (modes 2 and 3): read by the tests that
  // guard how often a scan interprets its condition.
  uint64_t RecordTests = 0;
};

// --- Callbacks

// Filled by the session: the relation index of an open table by file name
// (0 when none) / the relation handle of a relation index.
using TQlnFindRltnIdxEvent = std::function<TQlnRltnIdx(const std::string& tableName)>;
using TQlnCalcRltnHdlEvent = std::function<int16_t(TQlnRltnIdx rltnIdx)>;
// Filled by the engine interface: may that index be deleted (result starts
// true) / an index was deleted.
using TQlnCanDeleteIndexProc =
    std::function<void(int16_t sessionHandle, TQlnRltnIdx rltnIdx, uint16_t indexNo, bool& result)>;
using TQlnIndexDeletedProc =
    std::function<void(int16_t sessionHandle, TQlnRltnIdx rltnIdx, uint16_t indexNo)>;

// The language-driver entry points and the application's password callback:
// installed by outside code, hence C function pointers.
extern "C" {
typedef int32_t (*TQlnGetVersionProc)();
typedef int32_t (*TQlnCompareStrLProc)(const char* S1, const char* S2, int32_t Len1, int32_t Len2,
                                       uint16_t Flags);
typedef int32_t (*TQlnCompareStrWProc)(const char16_t* S1, const char16_t* S2, int32_t Len1,
                                       int32_t Len2, uint16_t Flags);
// Asked for the password of TableName; writes the password into the buffer
// and may set Key; answers 0 to go on.
typedef int16_t (*TQlnPasswordCallback)(int16_t SessionHandle, const char* TableName,
                                        char* Password, int32_t* Key);
}

// The directory searched first for language drivers; empty (the default)
// for none, leaving the program's own directory only. Process-wide.
void SetLangDriverDirectory(const std::string& dir);
std::string GetLangDriverDirectory();

// --- The services object

// The work memory of a session's SELECTs (TQlnServices::WorkTableMemory):
// the page cache the benchmarks give SQLite.
constexpr size_t DefaultWorkTableMemory = size_t{64} << 20;

class TQlnServices {
 public:
  // Fields and defaults as listed below; creates the stack, the sorter on it
  // and the variable store on both.
  explicit TQlnServices(int16_t sessionHandle);
  // Frees LockFileSystem, DataFileSystem, Solver, Coder, Variables, Sorter
  // and Stack, in this order, and unloads a language driver that the owner
  // did not reset.
  ~TQlnServices();
  TQlnServices(const TQlnServices&) = delete;
  TQlnServices& operator=(const TQlnServices&) = delete;

  int16_t SessionHandle;
  char DecimalChar = ',';
  std::string PrivateDir;  // with a trailing delimiter once set
  uint32_t ConnectionId = 0;  // 0: none given
  std::string UserName;
  std::string LocalPaths;
  std::string NetPaths;
  std::string ProjectDir;
  std::unique_ptr<QlnStack::TQlnStack> Stack;
  std::unique_ptr<QlnSort::TQlnSorter> Sorter;
  std::unique_ptr<QlnVars::TQlnVariables> Variables;
  std::unique_ptr<TQlnCoderBase> Coder;    // set by the session
  std::unique_ptr<TQlnSolverBase> Solver;  // set by the session
  TQlnDatabaseType DatabaseType = dbtSingleFile;
  std::unique_ptr<vlFileSystem::TvlFileSystem> DataFileSystem;  // SetDataFileSystem
  std::unique_ptr<vlFileSystem::TvlFileSystem> LockFileSystem;  // SetLockFileSystem
  // Set by the session of a single-file database: the container's file
  // name and a ".", which begins the names of the lock, record-move and
  // restructure journal files it keeps beside the container (LockFilePath).
  std::string LockNamePrefix;
  std::string LangDriver = "*";  // "*": the built-in comparison
  win::HMODULE LangDriverHandle = nullptr;
  TQlnGetVersionProc GetVersionProc = nullptr;
  TQlnCompareStrLProc CompareStrLProc = nullptr;
  TQlnCompareStrWProc CompareStrWProc = nullptr;
  QlnString::TStrCmpOptions CompareOptions;
  int16_t LastError = 0;  // the negated error number, 0 for none
  std::string LastErrorText;
  // Position of the last syntax error, or after a uniqueness violation the
  // slot of the index whose key would have been duplicated.
  int16_t ErrorPos = 0;
  bool NotifyChanges = true;
  TQlnFindRltnIdxEvent OnFindRltnIdx;
  TQlnCalcRltnHdlEvent OnCalcRltnHdl;
  TQlnCanDeleteIndexProc CanDeleteIndexProc;
  TQlnIndexDeletedProc IndexDeletedProc;
  TQlnPasswordCallback PasswordCallback = nullptr;
  bool SendActive = true;  // keep-alive signals to the lock files
  uint32_t MemoBlock = 0;  // the memo or blob reference last read
  int16_t MemoRltnHdl = 0;
  uint16_t MemoField = 0;
  int32_t BlobBlockSize = 512;   // of new blob files
  int32_t IndexPageSize = 4096;  // of new index files
  // The most bytes the distinct rows of a SELECT keep in memory (its result
  // set's rows and the records kept beside them); beyond it they go to a
  // work table in the private directory.
  size_t WorkTableMemory = DefaultWorkTableMemory;
  std::string ErrorSource;       // at most 255 characters, tabs as blanks
  int16_t ErrorPosCode = 0;      // 0: no position recorded
  std::string ErrorMissed;       // at most 40 characters
  int16_t ErrorPosition = 0;     // 1-based, in ErrorSource
  TQlnRltnIdxSet ReadLockSet = 0;
  TQlnRltnIdxSet WriteLockSet = 0;
  std::array<bool, 63> InUpdateFile{};  // per relation index

  // Each takes ownership; a second call while the field is set is an
  // assertion failure.
  void SetDataFileSystem(std::unique_ptr<vlFileSystem::TvlFileSystem> fileSystem);
  void SetLockFileSystem(std::unique_ptr<vlFileSystem::TvlFileSystem> fileSystem);
  // The file a table's lock-side file name (its lock, record-move or
  // journal file) takes in the lock directory dir: two single-file
  // databases in one directory, each with a table of that name, never share
  // it.
  std::string LockFilePath(const std::string& dir, const std::string& name) const {
    return dir + LockNamePrefix + name;
  }
  // Only before a data file system is set (assertion).
  void SetDatabaseType(TQlnDatabaseType databaseType);
  // dir, or the system's temporary directory when dir is empty, with a
  // trailing delimiter.
  void SetPrivateDir(const std::string& dir);

  // The last error becomes -code with the text of error code formatted with
  // arg (QlnError::ErrorMessage); code 0 clears it. A negative code is an
  // assertion failure.
  void SetLastError(int16_t code, const std::string& arg);
  // Records a syntax error at pos of source, unconditionally: the position
  // block, ErrorPos (at most the length of the kept source), the last error
  // with QlnError::Missed as argument and the system variable "Error".
  void SetErrorPos(int16_t code, const std::string& source, uint16_t pos);
  // Records a run-time error at pos of source; without force only when no
  // position is recorded yet. ErrorPos := pos; the last error only for a
  // code other than 0; the system variable "Error" is not touched.
  void SetLastErrorPos(int16_t code, int16_t pos, const std::string& source, bool force);

  // OnFindRltnIdx / OnCalcRltnHdl must be set (assertion).
  TQlnRltnIdx FindRltnIdx(const std::string& tableName);
  int16_t CalcRltnHdl(TQlnRltnIdx rltnIdx);
  // True while no CanDeleteIndexProc is installed.
  bool CanDeleteIndex(TQlnRltnIdx rltnIdx, uint16_t indexNo);
  void IndexDeleted(TQlnRltnIdx rltnIdx, uint16_t indexNo);

  // 0 or a negated error number: -147 when another driver is in use (Missed
  // := name), -138 when the name is refused, the library cannot be loaded,
  // lacks an entry point or is older than 600 (Missed := name for the
  // version), -159 when its comparison answers below -1. An empty name
  // keeps the built-in comparison. On 0, LangDriver := name.
  [[nodiscard]] int16_t LoadLangDriver(const std::string& name);
  // The same checks without keeping anything: a library that loads is freed.
  [[nodiscard]] int16_t TestLangDriver(const std::string& name);
  // Unloads the driver; LangDriver := "*".
  void ResetLangDriver();

  // Negative, 0 or positive: the driver's comparison when one is loaded,
  // else QlnString::StrCmpL / StrCmpU, with the same options. StrCompare
  // takes short strings: texts are cut to 255 characters.
  int32_t StrCompare(const std::string& s1, const std::string& s2, QlnString::TStrCmpOptions options);
  int32_t StrCompareL(const char* s1, const char* s2, int32_t len1, int32_t len2,
                      QlnString::TStrCmpOptions options);
  int32_t StrCompareU(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2,
                      QlnString::TStrCmpOptions options);
  int32_t StrCompareW(const std::u16string& s1, const std::u16string& s2,
                      QlnString::TStrCmpOptions options);
  // n characters of code 254, the key that sorts after every text in range
  // scans; empty for n <= 0.
  static std::string MaximumStringL(int32_t n);
  // n characters U+FFFF: the wide key that sorts after every wide text of
  // up to n characters under the built-in comparison (characters that
  // Windows-1252 cannot hold sort after all it can, by their code), so a
  // range scan over wide keys reaches texts beyond code 254 too.
  static std::u16string MaximumStringU(int32_t n);

 private:
  void RecordPosition(int16_t code, const std::string& source, int16_t position);
};

}  // namespace QlnServices
