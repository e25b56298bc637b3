// The variable store of the expression language: one per session, owned by
// the session's services object.
//
// The store holds the user variables and arrays, constants, definitions
// (variables whose value is token code evaluated on every read), the hidden
// variables of aggregates, the parameters and locals of running jobs, and
// eight system variables; beside them the jobs (procedures) with their
// parameter and local lists and the unit names that qualify names. Token
// code refers to variables and jobs only by number; the store turns names
// into numbers and numbers into values, and keeps the numbering stable while
// jobs call each other.
//
// Variable numbers. The table has 1024 entries: 1..512 hold variables (entry
// 1 is always the STRING variable "T-Eingabe"), 513..520 the system
// variables. A number with bit 15 set and a nonzero low part is relative to
// the frame base (the number of variables that existed when the running job
// was called): NormVarNr turns it into (number and 32767) + frame base. Name
// lookups that find a variable above a nonzero frame base answer the
// relative form, so token code compiled inside a job works for every call of
// it. Numbers come from token code, which is outside input: every routine
// checks them, and a number that names no entry in use answers the routine's
// "invalid" result, never touches another entry.
//
// Names of variables and jobs compare exactly (case matters); unit names
// compare without regard to case. "Unit.Name" restricts a lookup to the
// variables or jobs of that unit. Hidden aggregate names (first byte
// 0xF0..0xF6, followed by token code) are looked up whole: they are never
// split at a full stop nor cut.
//
// Scopes. MarkVars saves the variable table, the jobs and the units on the
// session's stack and leaves only variable 1 and the system variables
// visible; ReleaseVars deletes what was created meanwhile and restores the
// saved state exactly. Every MarkVars has its ReleaseVars (TQlnVarScope pairs
// them); pops must mirror pushes on the session's stack.
//
// RAM-file formats (memory files of QlnRamFiles; numbers little-endian;
// "string" = i32 length n followed by n 8-bit characters, as
// QlnRamFiles::WriteStrRamFile writes it):
//
//   Variables (VarWriteVariables / VarReadVariables):
//     u16    Count                  variables 1..Count; variable 1 is not
//                                   written
//     then for each variable 2..Count:
//       u8     Flags                1 reference, 2 array, 8 definition,
//                                   16 constant
//       string Name
//       u16    DataType
//       u8     UnitNo
//       single or definition variable (flag 8 set, or flag 2 clear):
//         u64  Tables               relation-index set
//       array (flag 2 set, flag 8 clear):
//         ArrayRec (49 bytes)       i32 Bounds[10], i32 ElementSize,
//                                   i32 TotalSize, u8 DimCount
//       constants (flag 16) only, by DataType:
//         1, 11: string             the text (token code for 11)
//         3:     f64                the value
//
//   Procedures (VarWriteProcedures / VarReadProcedures):
//     u16    JobCount
//     then for each job 1..JobCount:
//       string Name
//       u8     UnitNo
//       i32    Value                kept for the code that loads modules
//       u16    ParamCount           the first ParamCount records
//       u16    JobType              result type
//       then for each parameter or local record:
//         string Name               never empty
//         u16    DataType
//         u8     ByRef
//         u8     IsArray
//         u64    Tables
//         ArrayRec (49 bytes)       only when IsArray is not 0
//       i32    0                    an empty name ends the records
//
// Only constants keep their values in a RAM file; other variables come back
// with their names, types, flags, units and tables, empty (a definition
// without its token code, an array zero-filled). A RAM file is outside input:
// the readers check every count, length and array description against what
// the file holds and build the new state aside; a damaged file sets the
// memory file's result (QlnRamFiles::RamFileResult, 2 when the RAM-file layer
// itself found nothing wrong), answers it and leaves the store as it was.
//
// Error codes answered (engine error numbers): 25 invalid variable number,
// 44 type mismatch (QlnError::Missed = given type "->" held type), 51 array
// variable expected, 53 too many variables, 56 "[" expected (an array used
// without index; Missed = "["), 99 not enough memory (also: 32 units, or the
// sorter failed), -81 range overflow of an array index.
//
// Thread rules: a store belongs to one session and is used by one thread at
// a time.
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

#include "QlnMarks.h"
#include "QlnRamFiles.h"
#include "QlnRltnIdx.h"
#include "QlnSort.h"
#include "QlnStack.h"
#include "QlnString.h"
#include "QlnText.h"
#include "QlnVariant.h"

namespace QlnVars {

using QlnServices::TQlnRltnIdxSet;

// --- Data types (16-bit codes)

constexpr uint16_t dtString8 = 1;       // 8-bit string: elements of string arrays
constexpr uint16_t dtSmallInt = 2;      // 16-bit integer: system variables
constexpr uint16_t dtReal = 3;          // double
constexpr uint16_t dtDefinition = 11;   // token code evaluated on every read
constexpr uint16_t dtString = 18;       // UTF-16 string (the type word STRING)
constexpr uint16_t dtObject = 32;       // object handle
constexpr uint16_t dtBits = 33;         // bit array (arrays only)
constexpr uint16_t dtMarks = 34;        // mark list
constexpr uint16_t dtFirstClass = 1000; // objects of registered classes

// True for 32 and for 1000 and above.
bool IsClassType(uint16_t Type);
// "STRING" for 1, "REAL" for 3, "WIDESTRING" for 18, "OBJECT" for 32 and
// 1000 and above, "<Unknown type>" for any other code.
std::string GetTypeName(uint16_t Type);
// True for the hidden name of an aggregate (first byte 0xF0..0xF6).
bool StatFun(std::string_view Name);

// --- Numbers and limits

constexpr uint16_t MaxVariables = 512;  // user variables 1..512
constexpr uint16_t FirstSysVar = 513;   // system variable 1
constexpr uint16_t SysVarCount = 8;
constexpr uint16_t TableSize = 1024;
constexpr uint16_t MaxJobs = 512;
constexpr uint16_t MaxUnits = 32;
constexpr uint16_t RelativeBit = 0x8000;

// System variables by index (number = 512 + index).
constexpr uint16_t svError = 1;       // 16-bit integer
constexpr uint16_t svToday = 2;       // definition: DateStr(Today)
constexpr uint16_t svNow = 3;         // definition: TimeStr(Now)
constexpr uint16_t svLine = 4;        // REAL
constexpr uint16_t svPage = 5;        // REAL
constexpr uint16_t svQlnPath = 6;     // STRING: the engine's load path
constexpr uint16_t svToMargin = 7;    // 16-bit integer, 65534
constexpr uint16_t svSysBrowser = 8;  // OBJECT

// Flag byte of a table entry.
constexpr uint8_t vfReference = 1;  // shares the object of another entry
constexpr uint8_t vfArray = 2;
constexpr uint8_t vfDefinition = 8;
constexpr uint8_t vfConstant = 16;

// --- Array description

constexpr int MaxDims = 10;

#pragma pack(push, 1)
// Index k of dimension d runs 0..Bounds[d]. Elements are stored with the last
// index varying fastest. ElementSize: 4 for string arrays (type 1), 1 for
// TBITS (one bit each; TotalSize rounded up to whole bytes), 8 for every
// other type. TotalSize is at most 2^31 - 1. Bounds beyond DimCount are 0.
struct ArrayRec {
  int32_t Bounds[MaxDims];
  int32_t ElementSize;
  int32_t TotalSize;
  uint8_t DimCount;
};
#pragma pack(pop)
static_assert(sizeof(ArrayRec) == 49);
static_assert(offsetof(ArrayRec, ElementSize) == 40);
static_assert(offsetof(ArrayRec, TotalSize) == 44);
static_assert(offsetof(ArrayRec, DimCount) == 48);

// Fills Rec for an array of Type with the given upper bounds (1..10 of
// them, each 0 or more). 0; 127 when the array would exceed 2^31 - 1
// bytes; 81 for no or more than 10 bounds or a negative one.
int16_t MakeArrayRec(uint16_t Type, std::span<const int32_t> Bounds, ArrayRec& Rec);
// Whether Rec is what MakeArrayRec makes for Type and its bounds (bounds
// beyond DimCount are not looked at).
bool ValidArrayRec(uint16_t Type, const ArrayRec& Rec);

// --- Variables

// A list of relation indexes: the tables of the current record combination
// in join order.
using QlnServices::TQlnRelationVector;

class TQlnVariable {
 public:
  TQlnVariable(std::string Name, uint8_t UnitNo, uint16_t DataType);
  // Reads the form WriteToRamFile writes (see the top of this file). After a
  // RAM-file error the fields are partly read; the caller tests
  // RamFileResult.
  explicit TQlnVariable(QlnRamFiles::RamFile& F);
  virtual ~TQlnVariable() = default;
  TQlnVariable(const TQlnVariable&) = delete;
  TQlnVariable& operator=(const TQlnVariable&) = delete;

  std::string Name;
  uint8_t UnitNo;  // 1 for the main module, 0 for the system variables
  uint16_t DataType;

  // The value of a constant: raise rtl::EAssertionFailed here (arrays have
  // no value of their own); single variables override them.
  virtual void ReadValueFromRamFile(QlnRamFiles::RamFile& F);
  virtual void WriteToRamFile(QlnRamFiles::RamFile& F) const;
  virtual void WriteValueToRamFile(QlnRamFiles::RamFile& F) const;
};

class TQlnSingleVariable : public TQlnVariable {
 public:
  // Type 1 is refused: rtl::Exception "Invalid variable data type in
  // TQlnSingleVariable.Create".
  TQlnSingleVariable(std::string Name, uint8_t UnitNo, uint16_t DataType, TQlnRltnIdxSet Tables);
  explicit TQlnSingleVariable(QlnRamFiles::RamFile& F);
  ~TQlnSingleVariable() override;

  TQlnRltnIdxSet Tables = 0;  // referenced tables
  // The text of STRING variables; the token code of definitions, one
  // character per byte (Windows-1252 widened, which gives every byte back).
  std::u16string StrValue;
  // A double (REAL), a 16-bit integer in bytes 0..1 (type 2) or a 32-bit
  // object handle in bytes 0..3 (object types).
  uint8_t Value[8] = {};
  // The list of a MARKS variable (type 34); created on first use.
  std::unique_ptr<QlnMarks::MarkList> Marks;

  double AsDouble() const;
  void SetDouble(double D);
  uint16_t AsWord() const;
  void SetWord(uint16_t W);
  int32_t AsHandle() const;
  void SetHandle(int32_t H);
  // The token code of a definition (StrValue narrowed back to bytes).
  std::string Tokens() const;

  // Type 1 and 11: the text as a string; type 3: the double. Any other type
  // raises rtl::Exception "Unknown type in
  // TQlnSingleVariable.ReadValueFromRamFile." / "Unexpected Type in
  // TQlnSingleVariable.WriteValueToRamFile.".
  void ReadValueFromRamFile(QlnRamFiles::RamFile& F) override;
  void WriteToRamFile(QlnRamFiles::RamFile& F) const override;
  void WriteValueToRamFile(QlnRamFiles::RamFile& F) const override;
};

// A definition, or the hidden variable of an aggregate (type REAL): Computed
// tells whether the aggregate has a value, Result1 and Result2 hold the
// running sum and count of Avg. The store only keeps them.
class TQlnDefVariable : public TQlnSingleVariable {
 public:
  using TQlnSingleVariable::TQlnSingleVariable;

  uint8_t Computed = 0;
  uint8_t Result1[8] = {};
  uint8_t Result2[8] = {};
};

// An array: Memory holds Dims.TotalSize bytes, zero-filled at creation, for
// every type but 1; for string arrays (type 1) it holds one slot per element,
// a pointer to a dynamic short string (as QlnString::PDynString holds it;
// nullptr: no string) owned by the array. Read and write the slots with
// ReadArrayString and WriteArrayString.
class TQlnArrayVariable : public TQlnVariable {
 public:
  // Dims must be valid for DataType (ValidArrayRec; rtl::EAssertionFailed
  // otherwise). std::bad_alloc when the memory cannot be had.
  TQlnArrayVariable(std::string Name, uint8_t UnitNo, uint16_t DataType, const ArrayRec& Dims);
  // Reads the form of the top of this file; a description that is not valid
  // for the type raises rtl::Exception (the file is damaged).
  explicit TQlnArrayVariable(QlnRamFiles::RamFile& F);
  ~TQlnArrayVariable() override;

  uint8_t* Memory = nullptr;
  ArrayRec Dims{};

  // Elements (bits for TBITS).
  int32_t ElementCount() const;
  // Bytes from one element to the next in Memory: 8 for string arrays (a
  // slot), ElementSize otherwise.
  int32_t SlotSize() const;
  // Empties the array: strings freed, other arrays zero-filled.
  void Clear();

  void WriteToRamFile(QlnRamFiles::RamFile& F) const override;

 private:
  void Allocate();
  void FreeStrings();

  struct TFree {
    void operator()(uint8_t* P) const;
  };
  std::unique_ptr<uint8_t, TFree> block_;  // zero pages until touched
};

// The string element at Address (from GetArrayVar on a string array): its
// text, empty for none / replaced by S (cut to 255; an empty S frees it).
std::string_view ReadArrayString(const uint8_t* Address);
void WriteArrayString(uint8_t* Address, std::string_view S);

// --- Jobs

// One parameter or local of a job.
struct TParamRec {
  QlnString::PDynString Name;
  uint16_t DataType = 0;
  uint8_t ByRef = 0;
  uint8_t IsArray = 0;
  TQlnRltnIdxSet Tables = 0;
  // The numbers of the variables created for this record by the active
  // calls of its job, innermost last.
  std::vector<uint16_t> Chain;
  std::unique_ptr<TParamRec> Next;
  ArrayRec Dims{};  // only meaningful when IsArray is set

  ~TParamRec();  // frees the rest of the list without recursion
};

struct TJobRec {
  QlnString::PDynString Name;
  uint8_t UnitNo = 1;
  int32_t Value = 0;  // kept and stored for the code that loads modules
  uint16_t ParamCount = 0;
  uint16_t JobType = 0;  // result type
  std::unique_ptr<TParamRec> First;  // parameters first, then locals
};

// --- The store

// Evaluates a definition: token code, the test byte (the solver's mode), the
// relation vector, the result, and H (raised to the highest position of any
// table the definition read). Answers 0 or an engine error number.
using TQlnCalcDefProc = std::function<int16_t(const std::string& Tokens, uint8_t Test,
                                              TQlnRelationVector Relations,
                                              QlnVariant::TQlnVariant& Result, uint16_t& H)>;
// Told (handle, 0) when a variable holding an object handle is deleted or
// gets another handle, and (new handle, 1) when it gets one.
using TQlnObjectProc = std::function<void(int32_t Handle, uint8_t Kind)>;

class TQlnVariables {
 public:
  // Stack and Sorter are the session's, not owned; they must outlive the
  // store. Creates variable 1 ("T-Eingabe", STRING) and the system
  // variables; count 1, current unit 1, everything else zero.
  TQlnVariables(QlnStack::TQlnStack& Stack, QlnSort::TQlnSorter& Sorter);
  // Releases scopes still marked, then deletes every variable, the jobs and
  // the units.
  ~TQlnVariables();
  TQlnVariables(const TQlnVariables&) = delete;
  TQlnVariables& operator=(const TQlnVariables&) = delete;

  // Unset in this package; when unset, nothing is called.
  TQlnObjectProc ObjectProc;
  // Filled with the session's solver's CalcDef when the solver is made
  // (QlnSolver::TQlnCoreSolver), emptied when it is destroyed. A store
  // without a solver reads a definition as the empty value (type 0) with
  // result 0.
  TQlnCalcDefProc CalcDef;

  // The number of variables that existed when the running job was called;
  // variables above it are the job's parameters and locals. Set by the
  // solver around job calls.
  uint16_t FrameBase = 0;
  // When nonzero, name lookups see only entries 1..SearchLimit.
  uint16_t SearchLimit = 0;
  // The unit number given to every new variable (1: the main module).
  uint8_t CurrentUnit = 1;
  // While set (the solver's condition check), the value setters check their
  // arguments and answer as usual but store nothing.
  bool TestMode = false;
  // Re-entry guard of the solver's aggregate update; the store only keeps
  // it.
  uint16_t AggregateGuard = 0;
  // The error-check switch that the engine interface reports; the store only
  // keeps it.
  bool ErrorCheck = false;

  // --- Creation and lookup

  // Appends entry count + 1 with the flags and, unless IsRef, a new object:
  // a TQlnDefVariable for IsDef, a TQlnArrayVariable for IsArray (Dims
  // required), else a TQlnSingleVariable, of the current unit. Answers the
  // new number. The caller checks the limit (error 53): a call at 512
  // variables is a contract violation (rtl::EAssertionFailed). Type 1 for a
  // single variable raises as TQlnSingleVariable does; std::bad_alloc when
  // an array's memory cannot be had. B1 is ignored.
  uint16_t NewVariable(const std::string& Name, bool B1, bool IsDef, bool IsRef, bool IsArray,
                       uint16_t Type, TQlnRltnIdxSet Tables, const ArrayRec* Dims);
  // A REAL constant holding Value, without tables (flag 16). Type must be 3
  // (assertion); limit as NewVariable.
  uint16_t NewConstant(const std::string& Name, uint16_t Type, double Value);
  // The number of the variable Name (see the top of this file), the relative
  // form above a nonzero frame base; a system variable's number when no
  // variable matches; 0 when none.
  uint16_t VarNr(const std::string& Name);
  // 512 + the index of the system variable named exactly Name; 0 when none.
  uint16_t SysVarNr(std::string_view Name) const;
  // The highest entry 1..count (references skipped) named exactly Name, else
  // SysVarNr.
  uint16_t AbsVarNr(std::string_view Name) const;
  // JobNo nonzero: whether that job's parameter and local list holds Name;
  // JobNo 0: whether VarNr in raw-name mode (the whole name, at most 40
  // characters, in the current unit) finds it.
  bool FindName(uint16_t JobNo, const std::string& Name);
  // Splits Unit.Name at the first full stop into the name buffer and the unit
  // qualifier used by the next lookup (see VarNr, JobNr).
  void SplitName(const std::string& Name);
  // VarNo above a nonzero frame base: appends the variable to job JobNo's
  // locals under Name and answers the relative number; otherwise VarNo.
  uint16_t KonvertVarNr(uint16_t JobNo, const std::string& Name, uint16_t VarNo);

  // Numbers above 32768: (number and 32767) + frame base; others unchanged.
  uint16_t NormVarNr(uint16_t VarNo) const;
  // After NormVarNr: 1..count or 513..512 + system count.
  bool IsValidVarNo(uint16_t VarNo) const;
  // True outside 1..count and for constants.
  bool IsVarConstant(uint16_t VarNo) const;
  bool VarIsArray(uint16_t VarNo) const;
  bool VarIsDef(uint16_t VarNo) const;
  uint16_t GetMaxVarNo() const { return count_; }
  uint16_t VarGetCountVariables() const { return count_; }
  uint16_t GetSysVarCount() const { return sysCount_; }
  // The object of a variable; nullptr for an invalid number or a reference
  // not yet set.
  TQlnVariable* VarGetVariable(uint16_t VarNo) const;
  // The flag byte of an entry; 0 for an invalid number.
  uint8_t VarGetFlags(uint16_t VarNo) const;
  // 0 for an invalid number.
  uint16_t GetVarType(uint16_t VarNo) const;
  // Name (cut to 255) and type; empty and 0 for an invalid number.
  void VarName(uint16_t VarNo, uint16_t& Type, std::string& Name) const;
  // The tables of a single variable; 0 otherwise.
  TQlnRltnIdxSet VarGetFiles(uint16_t VarNo) const;

  // --- Values

  // Types 2 and 3 give a double, 18 a string, object types an object value
  // (type and handle), 11 the result of CalcDef on the token code. 0, or 25
  // for an invalid number, 56 (Missed "[") for an array, 44 (Missed the
  // type name) for a type that has no value (33, 34 ...), or CalcDef's
  // error.
  int16_t GetVarAsVariant(uint16_t VarNo, uint8_t Test, TQlnRelationVector Relations, uint16_t& H,
                          QlnVariant::TQlnVariant& Result);
  // The same in the older layout (QlnVariant::QlnVariantGetOldQlnVariant,
  // at most 255 characters).
  int16_t GetVar(uint16_t VarNo, uint8_t Test, TQlnRelationVector Relations, uint16_t& H,
                 uint16_t& TypeCode, QlnVariant::TOldValueBuffer& Buffer);

  // Setting a value. First the system variable Error := Err (0 for Err -1);
  // the answer is Err (0 for -1) unless: an array gives 56 (Missed "["), a
  // value the variable cannot take gives 44 (Missed "given->held"). An
  // invalid number stores nothing. In test mode nothing is stored, Error
  // neither.
  //   double form: Type 3 (to REAL and 16-bit variables) or an object type
  //     (to object variables; the handle is Value rounded; ObjectProc is told
  //     (old, 0) and (new, 1) when it changes).
  //   text form: Type 1 (a short string, Windows-1252, cut to 255; to STRING
  //     variables) or 11 (token code; to definitions and type 11).
  // Another Type for the form is a contract violation (assertion).
  int16_t VarSetValue(uint16_t VarNo, uint16_t Type, double Value, int16_t Err);
  int16_t VarSetValue(uint16_t VarNo, uint16_t Type, std::string_view Value, int16_t Err);
  // The same from a value record: strings (1, 18), doubles (3) and object
  // references (32, 1000 and up: the handle as it is); other types give 44.
  int16_t VarSetValueAsVariant(uint16_t VarNo, const QlnVariant::TQlnVariant& Value, int16_t Err);

  // Copy at most the array's total size between its memory and Buffer;
  // answer the bytes copied (0 for no array, and for string arrays, whose
  // memory holds owned strings).
  int32_t GetVarBuffer(uint16_t VarNo, void* Buffer, int32_t Size) const;
  int32_t SetVarBuffer(uint16_t VarNo, const void* Buffer, int32_t Size);
  // Makes entry VarNo share the object of entry Target (both taken through
  // NormVarNr); an object VarNo owned is deleted first. VarNo must be a
  // variable 2..count whose object no other entry shares, Target lie below
  // it or be a system variable, so that every object outlives the entries
  // that share it. False, nothing changed, otherwise, and when Target has no
  // object.
  bool SetVarReference(uint16_t VarNo, uint16_t Target);

  // System variable No (1..8): the value as a 16-bit number (REAL ones
  // rounded; 0 for other types and invalid numbers) / set it (16-bit
  // variables take Value, REAL ones Value as a double).
  uint16_t GetSysVar(uint16_t No) const;
  void SetSysVar(uint16_t No, uint16_t Value);
  // Error := Value; 65535 (-1) stores 0.
  void SetSysError(uint16_t Value);
  void SetSysLine(uint16_t Value);

  // --- Arrays

  // The element type, and in Address the array's memory; with Indexed the
  // address of the element Indices names (one index per dimension; for
  // TBITS the memory itself, the caller addresses the bit). -81 when an
  // index lies beyond its dimension's bound or the count of indices is not
  // the dimension count; -81 too, Address nullptr, for an invalid number or
  // a variable that is no array. Elements of string arrays are slots (see
  // ReadArrayString).
  int16_t GetArrayVar(uint16_t VarNo, bool Indexed, uint8_t*& Address,
                      std::span<const uint16_t> Indices) const;
  // The upper bound of dimension Dim (1-based); 0 outside 1..dimension count
  // and for no array.
  int32_t GetArrayDim(uint16_t Dim, uint16_t VarNo) const;
  int32_t VarGetArrayDim(uint16_t VarNo) const;
  uint8_t* GetArrayMemory(uint16_t VarNo) const;
  int32_t GetArraySize(uint16_t VarNo) const;
  // With Do, empties the array. 0; 25 for an invalid number, 51 for no
  // array.
  int16_t ClrArray(bool Do, uint16_t VarNo);
  // For a REAL array: one of its elements before the first 0 rounds to
  // Value. False for other types.
  bool InArray(int32_t Value, uint16_t VarNo) const;
  // Sorts the first min(Count, first bound) + 1 elements of a string array
  // ignoring case (QlnString::StrCmpIAnsi) through the session's sorter;
  // empty elements sort as empty texts and stay empty; equal texts keep
  // their order. Do false or Count < 0: nothing. 0; 25 invalid number, 51
  // no array, 44 no string array; 99, the array unchanged, when the sorter
  // fails.
  int16_t SortArrayVar(bool Do, uint16_t VarNo, int16_t Count);
  // A new line list of a string array's elements up to the first empty one
  // (nullptr for other variables and an empty first element). The caller
  // frees it (QlnText::LoescheText).
  QlnText::TTextZeile* GetStringArrayAsTextList(uint16_t VarNo) const;

  // --- Mark lists

  // Appends to List: from a REAL array its elements rounded, up to the first
  // 0, positive ones only, skipping numbers List held at the start; from a
  // TBITS array the numbers of its set bits from 1 on; from a MARKS variable
  // List becomes a copy of its list. 0; 44 for another variable; 99 when
  // memory runs out.
  int16_t GetVarMarkList(uint16_t VarNo, QlnMarks::MarkList& List);
  // The reverse: a REAL array receives the numbers as doubles up to its
  // size, the elements behind them zeroed; a TBITS array gets the bits of
  // the numbers set (numbers it has no bit for are skipped, other bits
  // kept); a MARKS variable gets a copy. 0; 44 for another variable; 99
  // when memory runs out.
  int16_t SetVarMarkList(uint16_t VarNo, const QlnMarks::MarkList& List);

  // --- Scopes and deletion

  // Deletes entries max(2, frame base + 1)..count; count := that start - 1.
  void ClearVars();
  void MarkVars();
  void ReleaseVars();
  // The stack's depth now (TQlnVarScope notes it after its mark).
  QlnStack::TStackPosition StackPosition() const { return stack_.GetStackPosition(); }
  // ReleaseVars after popping whatever lies above Position, the depth just
  // after the matching MarkVars.
  void ReleaseVarsFrom(QlnStack::TStackPosition Position);
  void MarkJobs();
  void ReleaseJobs();

  // --- Jobs and units

  // The highest job number whose name equals the name part exactly and,
  // for Unit.Name, whose unit matches; 0 when none.
  uint16_t JobNr(const std::string& Name);
  // Appends a job (empty list) and answers its number; 0 at 512 jobs.
  uint16_t NewJob(const std::string& Name, uint8_t UnitNo, int32_t Value, uint16_t JobType);
  // The job record; nullptr for 0 or a number above the count.
  TJobRec* GetJob(uint16_t No) const;
  uint16_t GetJobCount() const { return static_cast<uint16_t>(jobs_.size()); }
  // Empty / 0 for 0 or a number above the count.
  std::string JobName(uint16_t No) const;
  uint16_t JobType(uint16_t No) const;
  // The jobs of unit 1: their number, the name of the N-th (1-based) in
  // table order, and its signature: one letter per parameter, A array, S/s
  // type 1, R/r type 3, ? other, lower case by reference (at most 40
  // letters). Empty when there is no such job.
  uint16_t nProcs() const;
  std::string ProcName(uint16_t N) const;
  std::string GetProcParams(uint16_t N) const;
  // Appends a record to the job's list unless JobNo names no job, Name is
  // empty or the list holds Name already (compared exactly). For IsArray,
  // Dims must be valid for Type (assertion).
  void AppendLokalParameter(uint16_t JobNo, const std::string& Name, const ArrayRec* Dims,
                            bool IsArray, bool ByRef, TQlnRltnIdxSet Tables, uint16_t Type);
  // Creates a variable for each record of the list from List on (reference
  // variables for by-reference records when Params; definitions for hidden
  // aggregate names); with Params each new number is pushed onto the
  // record's chain. 0, or 53 at 512 variables: the variables created so far
  // stay, the chains are left as they were (so the caller does not call
  // ExitVars then). Exceptions of the creation (std::bad_alloc for an
  // array's memory, rtl::Exception for a plain variable of type 1) leave the
  // chains as they were too.
  int16_t InitVars(TParamRec* List, bool Params);
  // Pops one number from the chain of every record of the list.
  void ExitVars(TParamRec* List);
  void DelJobs();

  // Adds a unit name: false when the name is a unit already (ignoring case),
  // or with 32 units already (Error := 99). Unit name i (1-based) is unit
  // number i + 1.
  bool NewUnit(const std::string& Name, int16_t& Error);
  void DelUnits();
  uint16_t GetUnitCount() const { return static_cast<uint16_t>(units_.size()); }

  // --- Persistence (formats at the top of this file)

  // Answer QlnRamFiles::RamFileResult.
  int16_t VarWriteVariables(QlnRamFiles::RamFile& F) const;
  int16_t VarReadVariables(QlnRamFiles::RamFile& F);
  int16_t VarWriteProcedures(QlnRamFiles::RamFile& F) const;
  int16_t VarReadProcedures(QlnRamFiles::RamFile& F);

 private:
  struct TEntry {
    TQlnVariable* Obj = nullptr;
    uint8_t Flags = 0;
    bool Owned = false;  // the entry frees Obj (false for references)
  };
  // The entry of a valid number with its object; nullptr otherwise.
  TEntry* Entry(uint16_t VarNo);
  const TEntry* Entry(uint16_t VarNo) const;
  TQlnSingleVariable* Single(uint16_t VarNo) const;
  TQlnArrayVariable* Array(uint16_t VarNo) const;
  // Frees the object an entry owns (telling ObjectProc about a handle); the
  // flags stay.
  void DelVar(TEntry& E);
  // Deletes every system variable and creates the eight anew.
  void ResetSysVars();
  // Deletes entries From..count and sets count := From - 1.
  void DeleteFrom(uint16_t From);
  uint16_t Append(std::unique_ptr<TQlnVariable> Obj, uint8_t Flags);
  // The value-setting rules shared by the setters.
  struct TGiven;
  int16_t SetValue(uint16_t VarNo, const TGiven& Given, int16_t Err);
  int16_t Mismatch(uint16_t Given, uint16_t Held) const;
  void SetObjectHandle(TQlnSingleVariable& V, int32_t Handle);
  bool NameMatches(const TQlnVariable& V) const;

  QlnStack::TQlnStack& stack_;
  QlnSort::TQlnSorter& sorter_;
  std::array<TEntry, TableSize + 1> table_{};  // [0] unused
  uint16_t count_ = 0;
  uint16_t sysCount_ = 0;

  // The lookup state that SplitName sets.
  std::string nameBuffer_;
  uint8_t qualifier_ = 0;  // 0: any unit
  bool matchesNothing_ = false;
  bool rawNames_ = false;

  std::vector<std::unique_ptr<TJobRec>> jobs_;
  std::vector<QlnString::PDynString> units_;
  uint32_t marks_ = 0;  // MarkVars without their ReleaseVars yet
};

// MarkVars for the lifetime of the object, ReleaseVars at its end.
// An exception may leave entries pushed after the mark (an evaluation cut
// short): the scope pops them before it releases, so the variables come
// back as they were and no consistency check fails during the unwinding.
class TQlnVarScope {
 public:
  explicit TQlnVarScope(TQlnVariables& Vars) : vars_(Vars) {
    vars_.MarkVars();
    position_ = vars_.StackPosition();
  }
  ~TQlnVarScope() { vars_.ReleaseVarsFrom(position_); }
  TQlnVarScope(const TQlnVarScope&) = delete;
  TQlnVarScope& operator=(const TQlnVarScope&) = delete;

 private:
  TQlnVariables& vars_;
  QlnStack::TStackPosition position_ = 0;
};

}  // namespace QlnVars
