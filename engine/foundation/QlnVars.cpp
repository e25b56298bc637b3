/*
 * Holds the variables, system variables, jobs and units of the expression language. Variables sit
 * in one table, ordinary ones at 1..count_ and system ones from FirstSysVar on; callers keep
 * numbers, which NormVarNr turns into positions and Entry checks. An entry records whether it owns
 * its object, so that references can share one. The VarSetValue forms pass values on to SetValue,
 * and GetVarAsVariant hands them out. MarkVars and ReleaseVars move ownership to the stack and
 * back, so they must be paired and nested. Reading from a RAM file builds new objects first and
 * replaces the old ones once the input is accepted.
 */
#include "QlnVars.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "QlnError.h"
#include "QlnErrorNumbers.h"
#include "QlnFile.h"
#include "QlnMath.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"

namespace QlnVars {

static_assert(std::endian::native == std::endian::little,
              "the RAM-file forms are written as the values lie in memory");

using QlnRamFiles::RamFile;
using QlnRamFiles::RamFileResult;

namespace {

constexpr const char* kUnit = "QlnVars";
// Kept in 64 bits because CountOf multiplies it by 8: 2147483647 * 8 is 17179869176, which 32 bits
// cannot hold.
constexpr int64_t kMaxArrayBytes = std::numeric_limits<int32_t>::max();
constexpr int16_t kDamaged = 2;  // the memory file's result for a damaged file

// Token code of DateStr(Today) and TimeStr(Now).
constexpr std::string_view kTodayCode = "\xC8\x05\x28\xCF\x21\x29";
constexpr std::string_view kNowCode = "\xC8\x04\x28\xCF\x22\x29";

// Byte 0 of such a string is its length and the text starts at byte 1. A null pointer reads as
// empty text. The view borrows P's memory and must not outlive it.
std::string_view DynView(const QlnString::PDynString& P) {
  return P ? std::string_view(reinterpret_cast<const char*>(P.get()) + 1, P[0]) : std::string_view();
}

// Rounded like the engine rounds (halves to even, clamped to 32 bits); a NaN
// gives 0.
int32_t RoundNumber(double X) { return std::isnan(X) ? 0 : QlnMath::RROUND(X); }

// The size recorded in ArrayRec, which is not always the size in memory: a string element counts 4
// here while its slot holds a pointer (see SlotSize), and TotalOf packs dtBits elements eight to a
// byte.
int32_t ElementSizeOf(uint16_t Type) {
  if (Type == dtString8) return 4;
  if (Type == dtBits) return 1;
  return 8;
}

// Elements of an array with these bounds; -1 when there are more than a
// 2^31 - 1 byte array of bits could hold, or a bound is negative. The limit
// is tested before each product is formed, so that no product of bounds can
// overflow and wrap to a small count.
int64_t CountOf(const int32_t* Bounds, int Dims) {
  constexpr int64_t kMaxCount = kMaxArrayBytes * 8;
  int64_t n = 1;
  for (int d = 0; d < Dims; ++d) {
    if (Bounds[d] < 0) return -1;
    // Bounds are the highest index, counted from 0, hence the added 1. Widening comes first
    // because a bound of 2147483647 plus 1 does not fit 32 bits.
    const int64_t extent = int64_t{Bounds[d]} + 1;
    // With three bounds of 99999, n grows to 100000 and then 10000000000; in the third round the
    // quotient is 171798, n is above it, and the answer is -1 without the product being formed.
    if (n > kMaxCount / extent) return -1;
    n *= extent;
  }
  return n;
}

// Total bytes of an array of Type with that many elements; -1 above 2^31 - 1.
int64_t TotalOf(uint16_t Type, int64_t Count) {
  if (Count < 0) return -1;
  // Bits are rounded up to whole bytes: 9 elements take (9 + 7) / 8 = 2 bytes.
  const int64_t total = Type == dtBits ? (Count + 7) / 8 : Count * ElementSizeOf(Type);
  return total > kMaxArrayBytes ? -1 : total;
}

// Reads Count bytes into Buffer; false after a RAM-file error.
bool Read(RamFile& F, void* Buffer, int32_t Count) {
  QlnRamFiles::ReadRamFile(F, Buffer, Count);
  return RamFileResult == 0;
}

template <typename T>
void Write(RamFile& F, const T& Value) {
  // Writes the bytes of Value as they lie in memory, so the width of T is part of the file form.
  // Changing a field's type or the order of the calls requires the same change on the reading
  // side.
  QlnRamFiles::WriteRamFile(F, &Value, sizeof Value);
}

// Marks the memory file damaged unless the RAM-file layer already said why,
// and answers the result.
int16_t Damaged() {
  if (RamFileResult == 0) RamFileResult = kDamaged;
  return RamFileResult;
}

// Appends Rec to the job's list unless its name is empty or already there.
bool AppendRecord(TJobRec& Job, std::unique_ptr<TParamRec> Rec) {
  const std::string_view name = DynView(Rec->Name);
  // An empty name must not enter a list, because VarWriteProcedures ends each list with an empty
  // name and the reader would stop there.
  if (name.empty()) return false;
  // Walks the links rather than the records, so that an empty list and the end of a filled one are
  // handled alike. A record refused as a duplicate is freed with Rec.
  std::unique_ptr<TParamRec>* link = &Job.First;
  for (; *link; link = &(*link)->Next)
    if (DynView((*link)->Name) == name) return false;
  *link = std::move(Rec);
  return true;
}

}  // namespace

// --- Types

bool IsClassType(uint16_t Type) { return Type == dtObject || Type >= dtFirstClass; }

// These names end up in QlnError::Missed, so they are part of what an error report shows.
std::string GetTypeName(uint16_t Type) {
  if (Type == dtString8) return "STRING";
  if (Type == dtReal) return "REAL";
  if (Type == dtString) return "WIDESTRING";
  if (IsClassType(Type)) return "OBJECT";
  return "<Unknown type>";
}

// Names starting with a byte from 0xF0 to 0xF6 get special treatment: SplitName does not look for
// a dot in them, VarNr does not cut them, and InitVars creates them as definitions. The casts are
// needed because a signed char would make these bytes negative.
bool StatFun(std::string_view Name) {
  return !Name.empty() && static_cast<uint8_t>(Name[0]) >= 0xF0 && static_cast<uint8_t>(Name[0]) <= 0xF6;
}

// Returns 81 for a wrong number of bounds or a negative one, 127 for an array that is too large,
// and 0 on success. Bounds {9, 4} of dtReal give 10 * 5 = 50 elements, ElementSize 8 and TotalSize
// 400. On failure Rec stays zeroed, and its DimCount of 0 is refused by ValidArrayRec.
int16_t MakeArrayRec(uint16_t Type, std::span<const int32_t> Bounds, ArrayRec& Rec) {
  Rec = ArrayRec{};
  if (Bounds.empty() || Bounds.size() > MaxDims) return 81;
  if (std::any_of(Bounds.begin(), Bounds.end(), [](int32_t b) { return b < 0; })) return 81;
  const int64_t total = TotalOf(Type, CountOf(Bounds.data(), static_cast<int>(Bounds.size())));
  if (total < 0) return 127;
  std::copy(Bounds.begin(), Bounds.end(), Rec.Bounds);
  Rec.ElementSize = ElementSizeOf(Type);
  Rec.TotalSize = static_cast<int32_t>(total);
  Rec.DimCount = static_cast<uint8_t>(Bounds.size());
  return 0;
}

bool ValidArrayRec(uint16_t Type, const ArrayRec& Rec) {
  // Tested before CountOf, which reads as many bounds as DimCount claims. The sizes are then
  // recomputed rather than believed, since Allocate and Clear work from them.
  if (Rec.DimCount < 1 || Rec.DimCount > MaxDims) return false;
  const int64_t total = TotalOf(Type, CountOf(Rec.Bounds, Rec.DimCount));
  return total >= 0 && Rec.TotalSize == total && Rec.ElementSize == ElementSizeOf(Type);
}

// --- TQlnVariable

TQlnVariable::TQlnVariable(std::string Name, uint8_t UnitNo, uint16_t DataType)
    : Name(std::move(Name)), UnitNo(UnitNo), DataType(DataType) {}

// Reads name, type and unit in the order WriteToRamFile writes them. After an error the object is
// incomplete and RamFileResult is set, so derived constructors must test it before they read on.
TQlnVariable::TQlnVariable(RamFile& F) : UnitNo(0), DataType(0) {
  Name = QlnRamFiles::ReadStrRamFile(F);
  if (Read(F, &DataType, sizeof DataType)) Read(F, &UnitNo, sizeof UnitNo);
}

// Raises unless overridden: a class whose values are to be saved needs its own version of this and
// of WriteValueToRamFile.
void TQlnVariable::ReadValueFromRamFile(RamFile&) { rtl::Assert(false, kUnit); }

void TQlnVariable::WriteToRamFile(RamFile& F) const {
  QlnRamFiles::WriteStrRamFile(F, Name);
  Write(F, DataType);
  Write(F, UnitNo);
}

void TQlnVariable::WriteValueToRamFile(RamFile&) const { rtl::Assert(false, kUnit); }

// --- TQlnSingleVariable

namespace {
// Single variables hold their text as dtString; dtString8 is an element type of arrays.
void RefuseString8(uint16_t DataType) {
  if (DataType == dtString8) throw rtl::Exception("Invalid variable data type in TQlnSingleVariable.Create");
}
}  // namespace

TQlnSingleVariable::TQlnSingleVariable(std::string Name, uint8_t UnitNo, uint16_t DataType,
                                       TQlnRltnIdxSet Tables)
    : TQlnVariable(std::move(Name), UnitNo, DataType), Tables(Tables) {
  RefuseString8(DataType);
}

TQlnSingleVariable::TQlnSingleVariable(RamFile& F) : TQlnVariable(F) {
  // A failed read leaves the variable half filled without throwing; the creator has to look at
  // RamFileResult.
  if (RamFileResult != 0) return;
  RefuseString8(DataType);
  Read(F, &Tables, sizeof Tables);
}

TQlnSingleVariable::~TQlnSingleVariable() {
  // The mark items are given back before the member frees the MarkList that leads to them.
  if (Marks) QlnMarks::DeleteMarks(*Marks);
}

// Value is one byte buffer that DataType gives a meaning: a double, a 16-bit word or a 32-bit
// handle. The accessors copy bytes without checking, so the caller must pick the one that fits
// DataType.
double TQlnSingleVariable::AsDouble() const {
  double d;
  std::memcpy(&d, Value, sizeof d);
  return d;
}
void TQlnSingleVariable::SetDouble(double D) { std::memcpy(Value, &D, sizeof D); }
uint16_t TQlnSingleVariable::AsWord() const {
  uint16_t w;
  std::memcpy(&w, Value, sizeof w);
  return w;
}
void TQlnSingleVariable::SetWord(uint16_t W) { std::memcpy(Value, &W, sizeof W); }
int32_t TQlnSingleVariable::AsHandle() const {
  int32_t h;
  std::memcpy(&h, Value, sizeof h);
  return h;
}
void TQlnSingleVariable::SetHandle(int32_t H) { std::memcpy(Value, &H, sizeof H); }
// Token code is bytes that were widened with AnsiToWide to fit StrValue; this turns them back. It
// relies on the two conversions undoing each other.
std::string TQlnSingleVariable::Tokens() const { return rtl::WideToAnsi(StrValue); }

void TQlnSingleVariable::ReadValueFromRamFile(RamFile& F) {
  switch (DataType) {
    case dtString8:
    case dtDefinition:
      StrValue = rtl::AnsiToWide(QlnRamFiles::ReadStrRamFile(F));
      return;
    case dtReal:
      Read(F, Value, sizeof Value);
      return;
    default:
      // VarReadVariables catches this and reports the file as damaged.
      throw rtl::Exception("Unknown type in TQlnSingleVariable.ReadValueFromRamFile.");
  }
}

void TQlnSingleVariable::WriteToRamFile(RamFile& F) const {
  TQlnVariable::WriteToRamFile(F);
  Write(F, Tables);
}

void TQlnSingleVariable::WriteValueToRamFile(RamFile& F) const {
  switch (DataType) {
    case dtString8:
    case dtDefinition:
      QlnRamFiles::WriteStrRamFile(F, Tokens());
      return;
    case dtReal:
      // Value is passed as an array, so all of its bytes are written, matching the read of sizeof
      // Value.
      Write(F, Value);
      return;
    default:
      throw rtl::Exception("Unexpected Type in TQlnSingleVariable.WriteValueToRamFile.");
  }
}

// --- TQlnArrayVariable

void TQlnArrayVariable::TFree::operator()(uint8_t* P) const { std::free(P); }

TQlnArrayVariable::TQlnArrayVariable(std::string Name, uint8_t UnitNo, uint16_t DataType,
                                     const ArrayRec& Dims)
    : TQlnVariable(std::move(Name), UnitNo, DataType), Dims(Dims) {
  // Allocate and the later index arithmetic rely on the record being consistent, so a caller's
  // record is checked before memory is taken.
  rtl::Assert(ValidArrayRec(DataType, Dims), kUnit);
  Allocate();
}

TQlnArrayVariable::TQlnArrayVariable(RamFile& F) : TQlnVariable(F) {
  // After a read error no block is allocated; FreeStrings and Clear test Memory for this case.
  if (RamFileResult != 0 || !Read(F, &Dims, sizeof Dims)) return;
  if (!ValidArrayRec(DataType, Dims)) throw rtl::Exception("Invalid array description");
  Allocate();
}

// The strings must go first: block_ is freed after this body, and with it the pointers to them.
TQlnArrayVariable::~TQlnArrayVariable() { FreeStrings(); }

int32_t TQlnArrayVariable::ElementCount() const {
  return static_cast<int32_t>(CountOf(Dims.Bounds, Dims.DimCount));
}

// Address arithmetic on Memory has to use this size. With 8-byte pointers a string slot takes 8
// bytes although ElementSize says 4.
int32_t TQlnArrayVariable::SlotSize() const {
  return DataType == dtString8 ? static_cast<int32_t>(sizeof(uint8_t*)) : Dims.ElementSize;
}

// A string array gets room for its pointers, not TotalSize bytes: 50 strings have TotalSize 200
// but need 400 bytes with 8-byte pointers. Zeroed memory means null strings and numbers of 0.
void TQlnArrayVariable::Allocate() {
  // calloc: the zero pages of a large array cost nothing until used.
  const size_t bytes = DataType == dtString8
                           ? static_cast<size_t>(ElementCount()) * sizeof(uint8_t*)
                           : static_cast<size_t>(Dims.TotalSize);
  // A request for zero bytes may return null, which would look like a lack of memory; hence at
  // least 1.
  block_.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(bytes, 1), 1)));
  if (!block_) throw std::bad_alloc();
  Memory = block_.get();
}

void TQlnArrayVariable::FreeStrings() {
  if (DataType != dtString8 || Memory == nullptr) return;
  auto** slots = reinterpret_cast<uint8_t**>(Memory);
  for (int32_t i = 0, n = ElementCount(); i < n; ++i) {
    delete[] slots[i];
    // Setting the slot to null lets Clear leave a usable array of empty strings and keeps the
    // destructor from deleting a string twice.
    slots[i] = nullptr;
  }
}

void TQlnArrayVariable::Clear() {
  if (Memory == nullptr) return;
  // Strings are freed one by one, because wiping the slots would lose the pointers. For the other
  // types the block is exactly TotalSize bytes long.
  if (DataType == dtString8) FreeStrings();
  else std::memset(Memory, 0, static_cast<size_t>(Dims.TotalSize));
}

// Saves the description but no elements, so an array read back starts out zeroed.
void TQlnArrayVariable::WriteToRamFile(RamFile& F) const {
  TQlnVariable::WriteToRamFile(F);
  Write(F, Dims);
}

// Address is a slot as GetArrayVar returns it, holding a pointer to a length byte and the text.
// The view ends when that slot is written or cleared.
std::string_view ReadArrayString(const uint8_t* Address) {
  const uint8_t* s;
  std::memcpy(&s, Address, sizeof s);
  return s ? std::string_view(reinterpret_cast<const char*>(s) + 1, s[0]) : std::string_view();
}

// The new string is built before the old one is deleted, so S may be a view of the slot's own
// text, and a failure while building leaves the slot unchanged. Empty text is stored as a null
// pointer.
void WriteArrayString(uint8_t* Address, std::string_view S) {
  uint8_t* old;
  std::memcpy(&old, Address, sizeof old);
  QlnString::PDynString fresh;
  if (!S.empty()) QlnString::MakeDynString(S, fresh);
  uint8_t* raw = fresh.release();
  std::memcpy(Address, &raw, sizeof raw);
  delete[] old;
}

// --- Job records

TParamRec::~TParamRec() {
  // Unlinks the list in a loop. Left to the Next members, each record would destroy the following
  // one from inside its own destructor, and a long list would cost that much call depth. Here each
  // record has already lost its Next when it is freed.
  std::unique_ptr<TParamRec> rest = std::move(Next);
  while (rest) rest = std::move(rest->Next);
}

// --- TQlnVariables: creation and deletion

TQlnVariables::TQlnVariables(QlnStack::TQlnStack& Stack, QlnSort::TQlnSorter& Sorter)
    : stack_(Stack), sorter_(Sorter) {
  // Entry 1 lasts as long as the store: ClearVars, ReleaseVars and VarReadVariables delete from 2
  // upwards at the earliest, and only the destructor deletes from 1.
  Append(std::make_unique<TQlnSingleVariable>("T-Eingabe", CurrentUnit, dtString, 0), 0);
  ResetSysVars();
}

// Objects saved by open scopes are owned by copies on the stack, so each scope is released first
// to bring them back into the table, where they can be deleted. The stack passed to the
// constructor must therefore outlive the store.
TQlnVariables::~TQlnVariables() {
  try {
    while (marks_ > 0) ReleaseVars();
  } catch (...) {
    // The stack no longer holds the saved state on top: what it saved is lost.
  }
  DeleteFrom(1);
  for (uint16_t i = 0; i < sysCount_; ++i) {
    DelVar(table_[FirstSysVar + i]);
    table_[FirstSysVar + i] = TEntry{};
  }
}

void TQlnVariables::ResetSysVars() {
  for (uint16_t i = 0; i < sysCount_; ++i) {
    DelVar(table_[FirstSysVar + i]);
    table_[FirstSysVar + i] = TEntry{};
  }
  sysCount_ = 0;
  const auto single = [this](const char* name, uint16_t type) {
    auto v = std::make_unique<TQlnSingleVariable>(name, 0, type, 0);
    TQlnSingleVariable& ref = *v;
    table_[FirstSysVar + sysCount_++] = TEntry{v.release(), 0, true};
    return &ref;
  };
  const auto definition = [this](const char* name, std::string_view code) {
    auto v = std::make_unique<TQlnDefVariable>(name, 0, dtDefinition, 0);
    v->StrValue = rtl::AnsiToWide(code);
    table_[FirstSysVar + sysCount_++] = TEntry{v.release(), vfDefinition, true};
  };
  // The order of these calls fixes the numbers that GetSysVar and SetSysVar take, counted from 1:
  // Error is 1, Line is 4, Page is 5. Inserting one in the middle would shift those after it.
  single("Error", dtSmallInt);
  definition("today", kTodayCode);
  definition("now", kNowCode);
  single("Line", dtReal);
  single("Page", dtReal);
  single("QLN-Path", dtString)->StrValue = rtl::AnsiToWide(QlnFile::LoadPath);
  single("ToMargin", dtSmallInt)->SetWord(65534);
  single("SysBrowser", dtObject);
}

// Frees the object if the entry owns it; a sharing entry just forgets its pointer. An owned object
// reference is first given up through ObjectProc with 0, the same signal SetObjectHandle sends for
// a replaced handle.
void TQlnVariables::DelVar(TEntry& E) {
  if (E.Owned && E.Obj != nullptr) {
    auto* single = dynamic_cast<TQlnSingleVariable*>(E.Obj);
    if (single != nullptr && IsClassType(single->DataType) && ObjectProc) ObjectProc(single->AsHandle(), 0);
    delete E.Obj;
  }
  E.Obj = nullptr;
  E.Owned = false;
}

// Works from the top down, so that references go before the lower entries whose objects they
// share. With count_ 7 and From 4 it deletes 7, 6, 5 and 4 and leaves count_ at 3. From must be at
// least 1.
void TQlnVariables::DeleteFrom(uint16_t From) {
  for (uint16_t i = count_; i >= From && i >= 1; --i) {
    DelVar(table_[i]);
    table_[i] = TEntry{};
  }
  count_ = std::min<uint16_t>(count_, static_cast<uint16_t>(From - 1));
}

// A null Obj makes an entry that owns nothing, which is how NewVariable sets up a reference. The
// result is the table position, not a number relative to FrameBase.
uint16_t TQlnVariables::Append(std::unique_ptr<TQlnVariable> Obj, uint8_t Flags) {
  rtl::Assert(count_ < MaxVariables, kUnit);
  const bool owned = Obj != nullptr;
  table_[++count_] = TEntry{Obj.release(), Flags, owned};
  return count_;
}

// Deletes the variables of the current frame: with FrameBase 10 from 11 on, with FrameBase 0 from
// 2 on.
void TQlnVariables::ClearVars() {
  const int start = std::max(2, FrameBase + 1);
  if (start <= count_) DeleteFrom(static_cast<uint16_t>(start));
}

// IsRef decides before IsDef, and IsDef before IsArray, which class of object is made, while the
// flags record all three. A reference gets no object, so Entry answers null for it until
// SetVarReference has run.
uint16_t TQlnVariables::NewVariable(const std::string& Name, bool, bool IsDef, bool IsRef, bool IsArray,
                                    uint16_t Type, TQlnRltnIdxSet Tables, const ArrayRec* Dims) {
  rtl::Assert(count_ < MaxVariables, kUnit);
  const uint8_t flags = (IsRef ? vfReference : 0) | (IsArray ? vfArray : 0) | (IsDef ? vfDefinition : 0);
  std::unique_ptr<TQlnVariable> obj;
  if (IsRef) {
    // shares an object once SetVarReference names it
  } else if (IsDef) {
    obj = std::make_unique<TQlnDefVariable>(Name, CurrentUnit, Type, Tables);
  } else if (IsArray) {
    rtl::Assert(Dims != nullptr, kUnit);
    obj = std::make_unique<TQlnArrayVariable>(Name, CurrentUnit, Type, *Dims);
  } else {
    obj = std::make_unique<TQlnSingleVariable>(Name, CurrentUnit, Type, Tables);
  }
  return Append(std::move(obj), flags);
}

uint16_t TQlnVariables::NewConstant(const std::string& Name, uint16_t Type, double Value) {
  rtl::Assert(Type == dtReal && count_ < MaxVariables, kUnit);
  auto v = std::make_unique<TQlnSingleVariable>(Name, CurrentUnit, Type, 0);
  v->SetDouble(Value);
  // The flag makes IsVarConstant true and has VarWriteVariables save the value along with the
  // description.
  return Append(std::move(v), vfConstant);
}

// --- Lookup

void TQlnVariables::SplitName(const std::string& Name) {
  // Leaves its result in nameBuffer_, qualifier_ and matchesNothing_, which NameMatches and JobNr
  // then read; another lookup overwrites them. A qualifier of 0 accepts names from every unit.
  matchesNothing_ = false;
  qualifier_ = 0;
  const size_t dot = StatFun(Name) ? std::string::npos : Name.find('.');
  if (dot == std::string::npos) {
    nameBuffer_ = Name;
    return;
  }
  const std::string_view unit(Name.data(), dot);
  for (size_t i = 0; i < units_.size(); ++i) {
    if (QlnString::StrCmpIAnsi(unit, DynView(units_[i])) == 0) {
      nameBuffer_ = Name.substr(dot + 1, 40);
      // Units are numbered from 2 in the order of units_; 1 is the number VarReadProcedures sets
      // as CurrentUnit. With units Lib and Print, "Print.Total" gives qualifier 3 and the name
      // "Total".
      qualifier_ = static_cast<uint8_t>(i + 2);
      return;
    }
  }
  // An unknown unit must find nothing, rather than fall back to a search without a unit.
  nameBuffer_.clear();
  matchesNothing_ = true;
}

bool TQlnVariables::NameMatches(const TQlnVariable& V) const {
  // Variable names must match exactly, whereas unit names are compared without regard to case.
  return V.Name == nameBuffer_ && (qualifier_ == 0 || V.UnitNo == qualifier_);
}

uint16_t TQlnVariables::VarNr(const std::string& Name) {
  // FindName sets rawNames_ to ask for the name as it stands: no split at a dot, and a match just
  // in CurrentUnit.
  if (rawNames_) {
    nameBuffer_ = StatFun(Name) ? Name : Name.substr(0, 40);
    qualifier_ = CurrentUnit;
    matchesNothing_ = false;
  } else {
    SplitName(Name);
  }
  if (!matchesNothing_) {
    const uint16_t top = SearchLimit != 0 ? std::min(SearchLimit, count_) : count_;
    // Searching from the top lets a later variable hide an earlier one of the same name.
    // SearchLimit, when not 0, hides the entries above it.
    for (uint16_t i = top; i >= 1; --i) {
      const TEntry& e = table_[i];
      // References are passed over because the object they share carries the name of its own
      // entry, not theirs.
      if ((e.Flags & vfReference) != 0 || e.Obj == nullptr || !NameMatches(*e.Obj)) continue;
      // Variables above FrameBase are answered relative to it, so the number stays valid when the
      // job runs with another base: position 13 with FrameBase 10 becomes 3 with RelativeBit set,
      // and NormVarNr turns it back into 13.
      return FrameBase != 0 && i > FrameBase ? static_cast<uint16_t>((i - FrameBase) | RelativeBit) : i;
    }
  }
  // System variables are looked up last, so a variable of the same name hides them. The result 0
  // means not found, as numbers start at 1.
  return SysVarNr(Name);
}

uint16_t TQlnVariables::SysVarNr(std::string_view Name) const {
  for (uint16_t i = 0; i < sysCount_; ++i)
    if (table_[FirstSysVar + i].Obj->Name == Name) return FirstSysVar + i;
  return 0;
}

// Unlike VarNr it ignores units, SearchLimit and FrameBase, and answers the plain table position.
uint16_t TQlnVariables::AbsVarNr(std::string_view Name) const {
  for (uint16_t i = count_; i >= 1; --i) {
    const TEntry& e = table_[i];
    if ((e.Flags & vfReference) == 0 && e.Obj != nullptr && e.Obj->Name == Name) return i;
  }
  return SysVarNr(Name);
}

// With a job number the name is looked for in that job's records, otherwise in the store, system
// variables included. rawNames_ must be reset straight after the call, or later lookups would no
// longer split names.
bool TQlnVariables::FindName(uint16_t JobNo, const std::string& Name) {
  if (JobNo != 0) {
    const TJobRec* job = GetJob(JobNo);
    if (job == nullptr) return false;
    for (const TParamRec* r = job->First.get(); r; r = r->Next.get())
      if (DynView(r->Name) == Name) return true;
    return false;
  }
  rawNames_ = true;
  const uint16_t found = VarNr(Name);
  rawNames_ = false;
  return found != 0;
}

// A variable of the current frame is entered in the job's list and answered with its relative
// number; others keep VarNo. AppendRecord drops repeated names, so calling again is harmless.
// ParamCount is not raised, so the record counts as a local and not as a parameter.
uint16_t TQlnVariables::KonvertVarNr(uint16_t JobNo, const std::string& Name, uint16_t VarNo) {
  const uint16_t n = NormVarNr(VarNo);
  if (FrameBase == 0 || n <= FrameBase) return VarNo;
  const TEntry* e = Entry(n);
  if (e == nullptr) return VarNo;
  const auto* array = dynamic_cast<const TQlnArrayVariable*>(e->Obj);
  AppendLokalParameter(JobNo, Name, array ? &array->Dims : nullptr, array != nullptr, false,
                       VarGetFiles(n), e->Obj->DataType);
  return static_cast<uint16_t>((n - FrameBase) | RelativeBit);
}

// The counterpart of the relative numbers from VarNr: low part 3 with FrameBase 10 gives 13.
// Numbers up to RelativeBit pass unchanged, so the system variables have to lie in that range.
uint16_t TQlnVariables::NormVarNr(uint16_t VarNo) const {
  return VarNo > RelativeBit ? static_cast<uint16_t>((VarNo & 0x7FFF) + FrameBase) : VarNo;
}

bool TQlnVariables::IsValidVarNo(uint16_t VarNo) const {
  const uint16_t n = NormVarNr(VarNo);
  return (n >= 1 && n <= count_) || (n >= FirstSysVar && n < FirstSysVar + sysCount_);
}

const TQlnVariables::TEntry* TQlnVariables::Entry(uint16_t VarNo) const {
  if (!IsValidVarNo(VarNo)) return nullptr;
  const TEntry& e = table_[NormVarNr(VarNo)];
  // A reference that has no target yet has a valid number but no object, and is answered like an
  // invalid one.
  return e.Obj != nullptr ? &e : nullptr;
}

TQlnVariables::TEntry* TQlnVariables::Entry(uint16_t VarNo) {
  return const_cast<TEntry*>(static_cast<const TQlnVariables*>(this)->Entry(VarNo));
}

// Null means either no such variable or an array; callers that must tell the two apart ask Entry
// first.
TQlnSingleVariable* TQlnVariables::Single(uint16_t VarNo) const {
  const TEntry* e = Entry(VarNo);
  return e ? dynamic_cast<TQlnSingleVariable*>(e->Obj) : nullptr;
}

TQlnArrayVariable* TQlnVariables::Array(uint16_t VarNo) const {
  const TEntry* e = Entry(VarNo);
  return e ? dynamic_cast<TQlnArrayVariable*>(e->Obj) : nullptr;
}

bool TQlnVariables::IsVarConstant(uint16_t VarNo) const {
  const uint16_t n = NormVarNr(VarNo);
  // System variables and invalid numbers lie outside 1..count_ and are reported as constant.
  if (n < 1 || n > count_) return true;
  return (table_[n].Flags & vfConstant) != 0;
}

bool TQlnVariables::VarIsArray(uint16_t VarNo) const { return (VarGetFlags(VarNo) & vfArray) != 0; }
bool TQlnVariables::VarIsDef(uint16_t VarNo) const { return (VarGetFlags(VarNo) & vfDefinition) != 0; }

// Answers from the entry itself, so a reference without a target still shows its flags although
// Entry gives null.
uint8_t TQlnVariables::VarGetFlags(uint16_t VarNo) const {
  return IsValidVarNo(VarNo) ? table_[NormVarNr(VarNo)].Flags : 0;
}

TQlnVariable* TQlnVariables::VarGetVariable(uint16_t VarNo) const {
  const TEntry* e = Entry(VarNo);
  return e ? e->Obj : nullptr;
}

uint16_t TQlnVariables::GetVarType(uint16_t VarNo) const {
  const TQlnVariable* v = VarGetVariable(VarNo);
  return v ? v->DataType : 0;
}

void TQlnVariables::VarName(uint16_t VarNo, uint16_t& Type, std::string& Name) const {
  const TQlnVariable* v = VarGetVariable(VarNo);
  Type = v ? v->DataType : 0;
  Name = v ? v->Name.substr(0, 255) : std::string();
}

TQlnRltnIdxSet TQlnVariables::VarGetFiles(uint16_t VarNo) const {
  const TQlnSingleVariable* v = Single(VarNo);
  return v ? v->Tables : 0;
}

// --- Values

int16_t TQlnVariables::GetVarAsVariant(uint16_t VarNo, uint8_t Test, TQlnRelationVector Relations,
                                       uint16_t& H, QlnVariant::TQlnVariant& Result) {
  // Cleared first, so the errors below leave an empty value: 25 for an invalid number, 56 for an
  // array used without an index, 44 for a type that has no value to give. H is merely passed on to
  // CalcDef.
  QlnVariant::QlnVariantClear(Result);
  const TEntry* e = Entry(VarNo);
  if (e == nullptr) return 25;
  const auto* v = dynamic_cast<const TQlnSingleVariable*>(e->Obj);
  if (v == nullptr) {
    QlnError::Missed = "[";
    return 56;
  }
  switch (v->DataType) {
    case dtSmallInt:
      QlnVariant::QlnVariantSetDoubleValue(Result, v->AsWord());
      return 0;
    case dtReal:
      QlnVariant::QlnVariantSetDoubleValue(Result, v->AsDouble());
      return 0;
    case dtString:
      QlnVariant::QlnVariantSetStringValue(Result, v->StrValue);
      return 0;
    case dtDefinition: {
      if (!CalcDef) return 0;
      // The token code is copied: the evaluation may change the store.
      const std::string tokens = v->Tokens();
      return CalcDef(tokens, Test, Relations, Result, H);
    }
    default:
      if (IsClassType(v->DataType)) {
        QlnVariant::QlnVariantSetObjectValue(Result, v->DataType, v->AsHandle());
        return 0;
      }
      QlnError::Missed = GetTypeName(v->DataType);
      return 44;
  }
}

int16_t TQlnVariables::GetVar(uint16_t VarNo, uint8_t Test, TQlnRelationVector Relations, uint16_t& H,
                              uint16_t& TypeCode, QlnVariant::TOldValueBuffer& Buffer) {
  QlnVariant::TQlnVariant value;
  const int16_t error = GetVarAsVariant(VarNo, Test, Relations, H, value);
  // Runs after an error too: an empty value gives type code 0 and 256 zeroed bytes, so the
  // caller's buffer does not keep old content.
  QlnVariant::QlnVariantGetOldQlnVariant(value, TypeCode, Buffer, 255);
  return error;
}

// A value on its way into SetValue. Type tells which one of the other members was filled; the
// numbers beside them are the type codes.
struct TQlnVariables::TGiven {
  uint16_t Type = 0;
  double Number = 0;     // 3
  int32_t Handle = 0;    // object types
  std::u16string Text;   // 1, 18
  std::string Tokens;    // 11
};

int16_t TQlnVariables::Mismatch(uint16_t Given, uint16_t Held) const {
  // Setting a number into a text variable gives "REAL->WIDESTRING".
  QlnError::Missed = GetTypeName(Given) + "->" + GetTypeName(Held);
  return 44;
}

void TQlnVariables::SetObjectHandle(TQlnSingleVariable& V, int32_t Handle) {
  const int32_t old = V.AsHandle();
  // Without this test an unchanged handle would be given up with 0 and then taken again with 1.
  if (old == Handle) return;
  if (ObjectProc) {
    ObjectProc(old, 0);
    ObjectProc(Handle, 1);
  }
  V.SetHandle(Handle);
}

// Checks Given against the type held and stores it. Err is an error that came with the value: 12
// goes into the system variable Error and is returned, yet the value is still stored. An Err of -1
// counts as no error: the cast makes it 65535, which SetSysError turns into 0.
int16_t TQlnVariables::SetValue(uint16_t VarNo, const TGiven& Given, int16_t Err) {
  const int16_t result = Err == -1 ? 0 : Err;
  if (!TestMode) SetSysError(static_cast<uint16_t>(Err));
  TEntry* e = Entry(VarNo);
  // An invalid number is no error of its own here; the caller gets back just what Err said.
  if (e == nullptr) return result;
  auto* v = dynamic_cast<TQlnSingleVariable*>(e->Obj);
  if (v == nullptr) {
    QlnError::Missed = "[";
    return 56;
  }
  const uint16_t held = v->DataType;
  // In TestMode the types are checked and errors returned, but the variable and the system
  // variable Error stay as they are.
  const bool store = !TestMode;
  if (Given.Type == dtString8 || Given.Type == dtString) {
    if (held != dtString) return Mismatch(Given.Type, held);
    if (store) v->StrValue = Given.Text;
  } else if (Given.Type == dtReal) {
    if (held == dtReal) {
      if (store) v->SetDouble(Given.Number);
    } else if (held == dtSmallInt) {
      // Rounded to 32 bits, then reduced to the low 16: 2.5 gives 2 and -1 gives 65535.
      if (store) v->SetWord(static_cast<uint16_t>(RoundNumber(Given.Number)));
    } else {
      return Mismatch(Given.Type, held);
    }
  } else if (Given.Type == dtDefinition) {
    // A TQlnDefVariable takes token code whatever its DataType, since NewVariable may create it
    // with another type.
    if (held != dtDefinition && dynamic_cast<TQlnDefVariable*>(v) == nullptr) return Mismatch(Given.Type, held);
    if (store) v->StrValue = rtl::AnsiToWide(Given.Tokens);
  } else if (IsClassType(Given.Type)) {
    // Any object type fits any other: the class ids are not compared, and the variable keeps its
    // own DataType.
    if (!IsClassType(held)) return Mismatch(Given.Type, held);
    if (store) SetObjectHandle(*v, Given.Handle);
  } else {
    return Mismatch(Given.Type, held);
  }
  return result;
}

// Object references come in as doubles, the form the older value layout uses. A double holds each
// 32-bit number exactly, and RoundNumber turns a NaN into reference 0.
int16_t TQlnVariables::VarSetValue(uint16_t VarNo, uint16_t Type, double Value, int16_t Err) {
  rtl::Assert(Type == dtReal || IsClassType(Type), kUnit);
  TGiven given;
  given.Type = Type;
  if (Type == dtReal) given.Number = Value;
  else given.Handle = RoundNumber(Value);
  return SetValue(VarNo, given, Err);
}

int16_t TQlnVariables::VarSetValue(uint16_t VarNo, uint16_t Type, std::string_view Value, int16_t Err) {
  rtl::Assert(Type == dtString8 || Type == dtDefinition, kUnit);
  TGiven given;
  given.Type = Type;
  // Text is cut to the 255 characters of a short string; token code keeps its full length.
  if (Type == dtString8) given.Text = rtl::AnsiToWide(Value.substr(0, 255));
  else given.Tokens = Value;
  return SetValue(VarNo, given, Err);
}

int16_t TQlnVariables::VarSetValueAsVariant(uint16_t VarNo, const QlnVariant::TQlnVariant& Value,
                                            int16_t Err) {
  TGiven given;
  given.Type = static_cast<uint16_t>(Value.DataType);
  if (given.Type == dtString8 || given.Type == dtString) given.Text = Value.StrValue;
  else if (given.Type == dtReal) given.Number = Value.AsDouble();
  else if (IsClassType(given.Type)) given.Handle = Value.AsInt32();
  else given.Type = 0;  // no value a variable takes; named "<Unknown type>" like the rest
  return SetValue(VarNo, given, Err);
}

int32_t TQlnVariables::GetVarBuffer(uint16_t VarNo, void* Buffer, int32_t Size) const {
  const TQlnArrayVariable* a = Array(VarNo);
  // String arrays are refused because their memory holds pointers, which mean nothing outside and
  // must not be overwritten from outside.
  if (a == nullptr || a->DataType == dtString8) return 0;
  // A size below 0 copies nothing and one beyond the array copies TotalSize bytes; the result
  // tells how many were copied.
  const int32_t n = std::clamp(Size, 0, a->Dims.TotalSize);
  std::memcpy(Buffer, a->Memory, static_cast<size_t>(n));
  return n;
}

int32_t TQlnVariables::SetVarBuffer(uint16_t VarNo, const void* Buffer, int32_t Size) {
  TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr || a->DataType == dtString8) return 0;
  // A shorter buffer replaces the start of the array and leaves the rest as it was.
  const int32_t n = std::clamp(Size, 0, a->Dims.TotalSize);
  std::memcpy(a->Memory, Buffer, static_cast<size_t>(n));
  return n;
}

bool TQlnVariables::SetVarReference(uint16_t VarNo, uint16_t Target) {
  const uint16_t n = NormVarNr(VarNo);
  const uint16_t t = NormVarNr(Target);
  const TEntry* target = Entry(t);
  // Entry 1 always owns "T-Eingabe" (a scope's saved copy holds it too).
  if (n < 2 || n > count_ || target == nullptr) return false;
  // A target must lie below the entry or be a system variable: entry 5 may refer to 4 but not to 5
  // or 7. This is what lets DeleteFrom remove sharers before owners.
  if (t >= n && t < FirstSysVar) return false;
  TEntry& e = table_[n];
  TQlnVariable* obj = target->Obj;
  if (e.Obj == obj) return true;
  // The object this entry owns must not be freed under an entry sharing it.
  if (e.Owned)
    for (uint16_t i = n + 1; i <= count_; ++i)
      if (table_[i].Obj == e.Obj) return false;
  DelVar(e);
  // The target's object is shared directly, so a reference to a reference ends at the same object
  // and no chain arises.
  e.Obj = obj;
  e.Owned = false;
  e.Flags |= vfReference;
  return true;
}

// --- System variables

uint16_t TQlnVariables::GetSysVar(uint16_t No) const {
  // System variables are numbered from 1 here. Text, definitions and object references are
  // answered with 0, as are numbers out of range.
  if (No < 1 || No > sysCount_) return 0;
  const TQlnSingleVariable* v = Single(FirstSysVar + No - 1);
  if (v == nullptr) return 0;
  if (v->DataType == dtSmallInt) return v->AsWord();
  if (v->DataType == dtReal) return static_cast<uint16_t>(RoundNumber(v->AsDouble()));
  return 0;
}

void TQlnVariables::SetSysVar(uint16_t No, uint16_t Value) {
  if (No < 1 || No > sysCount_) return;
  TQlnSingleVariable* v = Single(FirstSysVar + No - 1);
  if (v == nullptr) return;
  if (v->DataType == dtSmallInt) v->SetWord(Value);
  else if (v->DataType == dtReal) v->SetDouble(Value);
}

// 65535 is -1 passed as an unsigned word, which SetValue uses for no error.
void TQlnVariables::SetSysError(uint16_t Value) { SetSysVar(svError, Value == 65535 ? 0 : Value); }

void TQlnVariables::SetSysLine(uint16_t Value) { SetSysVar(svLine, Value); }

// --- Arrays

int16_t TQlnVariables::GetArrayVar(uint16_t VarNo, bool Indexed, uint8_t*& Address,
                                   std::span<const uint16_t> Indices) const {
  // A negative result is an error and leaves Address null; otherwise the result is the element
  // type.
  Address = nullptr;
  const TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr) return -QlnErr::RangeOverflow;
  if (!Indexed) {
    Address = a->Memory;
    return static_cast<int16_t>(a->DataType);
  }
  const ArrayRec& d = a->Dims;
  if (Indices.size() != d.DimCount) return -QlnErr::RangeOverflow;
  int64_t linear = 0;
  for (size_t k = 0; k < Indices.size(); ++k) {
    if (Indices[k] > d.Bounds[k]) return -QlnErr::RangeOverflow;
    // The last index runs fastest. With bounds {9, 4} and indices {2, 3} linear becomes 2, then 2
    // * 5 + 3 = 13, so a real lies 104 bytes into the block. Indices are unsigned, so testing the
    // upper bound is enough.
    linear = linear * (int64_t{d.Bounds[k]} + 1) + Indices[k];
  }
  // Eight bit elements share a byte and have no address of their own, so the caller gets the start
  // of the block and must find the bit itself.
  Address = a->DataType == dtBits ? a->Memory : a->Memory + linear * a->SlotSize();
  return static_cast<int16_t>(a->DataType);
}

int32_t TQlnVariables::GetArrayDim(uint16_t Dim, uint16_t VarNo) const {
  const TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr || Dim < 1 || Dim > a->Dims.DimCount) return 0;
  // Dim counts from 1, and the result is the highest index, not the number of elements.
  return a->Dims.Bounds[Dim - 1];
}

int32_t TQlnVariables::VarGetArrayDim(uint16_t VarNo) const {
  const TQlnArrayVariable* a = Array(VarNo);
  return a ? a->Dims.DimCount : 0;
}

uint8_t* TQlnVariables::GetArrayMemory(uint16_t VarNo) const {
  const TQlnArrayVariable* a = Array(VarNo);
  return a ? a->Memory : nullptr;
}

int32_t TQlnVariables::GetArraySize(uint16_t VarNo) const {
  const TQlnArrayVariable* a = Array(VarNo);
  // For string arrays this counts 4 bytes an element and is not the length of the block that
  // GetArrayMemory returns.
  return a ? a->Dims.TotalSize : 0;
}

int16_t TQlnVariables::ClrArray(bool Do, uint16_t VarNo) {
  if (Entry(VarNo) == nullptr) return 25;
  TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr) return 51;
  // With Do false the call just checks: 25 for an invalid number, 51 for a variable that is no
  // array.
  if (Do) a->Clear();
  return 0;
}

namespace {
double RealAt(const TQlnArrayVariable& A, int32_t i) {
  double d;
  std::memcpy(&d, A.Memory + static_cast<size_t>(i) * 8, sizeof d);
  return d;
}
}  // namespace

bool TQlnVariables::InArray(int32_t Value, uint16_t VarNo) const {
  const TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr || a->DataType != dtReal) return false;
  for (int32_t i = 0, n = a->ElementCount(); i < n; ++i) {
    const double d = RealAt(*a, i);
    // The first 0 ends the list: in {5, 7, 0, 9} the 7 is found and the 9 is not.
    if (d == 0) break;
    if (!std::isnan(d) && QlnMath::RROUND(d) == Value) return true;
  }
  return false;
}

int16_t TQlnVariables::SortArrayVar(bool Do, uint16_t VarNo, int16_t Count) {
  if (Entry(VarNo) == nullptr) return 25;
  TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr) return 51;
  if (a->DataType != dtString8) {
    QlnError::Missed = GetTypeName(a->DataType);
    return 44;
  }
  if (!Do || Count < 0) return 0;
  // Count is the last index to sort, limited by the first bound: Count 5 with bound 3 sorts 4
  // elements.
  const int32_t n = std::min<int32_t>(Count, a->Dims.Bounds[0]) + 1;
  auto** slots = reinterpret_cast<uint8_t**>(a->Memory);

  // Items are the string pointers with their position, which keeps equal
  // texts in their order; the strings themselves never move.
  struct TItem {
    uint8_t* S;
    int32_t Pos;
  };
  const auto text = [](const uint8_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s) + 1, s[0]) : std::string_view();
  };
  // ExitSort runs on each way out, including the return of 99 and an exception, so that every
  // InitSort is matched.
  struct TRun {
    QlnSort::TQlnSorter& Sorter;
    explicit TRun(QlnSort::TQlnSorter& s) : Sorter(s) { Sorter.InitSort(); }
    ~TRun() { Sorter.ExitSort(); }
  } run(sorter_);
  for (int32_t i = 0; i < n; ++i) {
    const TItem item{slots[i], i};
    sorter_.ToSort(&item, sizeof item);
  }
  // The slots have not been touched yet, so on 99 the array keeps its old order.
  if (sorter_.Overflow()) return 99;
  sorter_.SortStart([&text](const void* x, const void* y, void*, bool&) {
    TItem a, b;
    std::memcpy(&a, x, sizeof a);
    std::memcpy(&b, y, sizeof b);
    const int c = QlnString::StrCmpIAnsi(text(a.S), text(b.S));
    return c < 0 || (c == 0 && a.Pos < b.Pos);
  });
  for (int32_t i = 0; i < n; ++i) {
    TItem item;
    sorter_.FromSort(&item);
    // Each pointer comes back exactly once, so overwriting the slots loses no string and
    // duplicates none; FreeStrings depends on that.
    slots[i] = item.S;
  }
  return 0;
}

QlnText::TTextZeile* TQlnVariables::GetStringArrayAsTextList(uint16_t VarNo) const {
  const TQlnArrayVariable* a = Array(VarNo);
  if (a == nullptr || a->DataType != dtString8) return nullptr;
  QlnText::TTextZeile* first = nullptr;
  QlnText::TTextZeile* last = nullptr;
  for (int32_t i = 0, n = a->ElementCount(); i < n; ++i) {
    std::string line(ReadArrayString(a->Memory + static_cast<size_t>(i) * a->SlotSize()));
    // The first empty string ends the list; an array that starts with one gives null.
    if (line.empty()) break;
    QlnText::AppendString(line, first, last, QlnText::e_hard);
  }
  return first;
}

// --- Mark lists

int16_t TQlnVariables::GetVarMarkList(uint16_t VarNo, QlnMarks::MarkList& List) {
  if (const TQlnArrayVariable* a = Array(VarNo)) {
    if (a->DataType == dtReal) {
      // Known marks are tested for when the list already held some on entry, so that adding to it
      // does not set one twice.
      const bool skipKnown = List.Count > 0;
      for (int32_t i = 0, n = a->ElementCount(); i < n; ++i) {
        const double d = RealAt(*a, i);
        // As in InArray, a 0 ends the list; a NaN or a number that rounds to 0 or less is passed
        // over.
        if (d == 0) break;
        if (std::isnan(d)) continue;
        const int32_t recNo = QlnMath::RROUND(d);
        if (recNo <= 0 || (skipKnown && QlnMarks::TestMark(List, recNo))) continue;
        if (QlnMarks::SetMark(List, recNo) != 0) return 99;
      }
      return 0;
    }
    if (a->DataType == dtBits) {
      for (int32_t byte = 0; byte < a->Dims.TotalSize; ++byte) {
        // Record number 0 is no mark, so bit 0 of byte 0 is skipped. The loop stops once no higher
        // bit is set: a byte 1 holding 5 gives 8 and 10 and ends at bit 3.
        for (int bit = byte == 0 ? 1 : 0; bit < 8 && a->Memory[byte] >> bit != 0; ++bit)
          if ((a->Memory[byte] >> bit) & 1)
            if (QlnMarks::SetMark(List, byte * 8 + bit) != 0) return 99;
      }
      return 0;
    }
    return 44;
  }
  TQlnSingleVariable* v = Single(VarNo);
  if (v == nullptr || v->DataType != dtMarks) return 44;
  // A variable that never received marks gets a list here, so that CopyMarkList has something to
  // read.
  if (!v->Marks) v->Marks = std::make_unique<QlnMarks::MarkList>();
  QlnMarks::CopyMarkList(*v->Marks, List);
  return 0;
}

int16_t TQlnVariables::SetVarMarkList(uint16_t VarNo, const QlnMarks::MarkList& List) {
  if (TQlnArrayVariable* a = Array(VarNo)) {
    if (a->DataType == dtReal) {
      const int32_t n = a->ElementCount();
      int32_t i = 0;
      for (const QlnMarks::TMarkItem* m = List.First; m != nullptr && i < n; m = m->Next, ++i) {
        const double d = m->RecNo;
        std::memcpy(a->Memory + static_cast<size_t>(i) * 8, &d, sizeof d);
      }
      // The zeros behind the last mark are the end sign GetVarMarkList looks for: 3 marks in an
      // array of 5 leave 2 zeros. Marks beyond the array's size are dropped.
      std::memset(a->Memory + static_cast<size_t>(i) * 8, 0, static_cast<size_t>(n - i) * 8);
      return 0;
    }
    if (a->DataType == dtBits) {
      // Bits are added to those already set, unlike the real array above, which is overwritten.
      // Mark 10 sets bit 2 of byte 1; marks outside the array are ignored.
      const int64_t bits = int64_t{a->Dims.TotalSize} * 8;
      for (const QlnMarks::TMarkItem* m = List.First; m != nullptr; m = m->Next)
        if (m->RecNo >= 0 && m->RecNo < bits)
          a->Memory[m->RecNo / 8] |= static_cast<uint8_t>(1u << (m->RecNo % 8));
      return 0;
    }
    return 44;
  }
  TQlnSingleVariable* v = Single(VarNo);
  if (v == nullptr || v->DataType != dtMarks) return 44;
  // Built in full before the old marks are deleted, so running out of room leaves the variable
  // unchanged, and List may be the variable's own list.
  QlnMarks::MarkList copy;
  for (const QlnMarks::TMarkItem* m = List.First; m != nullptr; m = m->Next) {
    if (QlnMarks::SetMark(copy, m->RecNo) != 0) {
      QlnMarks::DeleteMarks(copy);
      return 99;
    }
  }
  if (!v->Marks) v->Marks = std::make_unique<QlnMarks::MarkList>();
  QlnMarks::DeleteMarks(*v->Marks);
  *v->Marks = copy;
  // The items now belong to the variable; emptying the local list leaves them with one owner.
  QlnMarks::InitMarkList(copy);
  return 0;
}

// --- Scopes

namespace {

// Moves the objects a table owns onto the stack: their pointers (when there
// are any), then their count. The table is left empty.
template <typename P>
void PushTable(QlnStack::TQlnStack& Stack, std::vector<P>& Table) {
  std::vector<void*> raw;
  for (const P& p : Table) raw.push_back(p.get());
  // Push takes a 16-bit length, so with 8-byte pointers a table must stay at or below 8191
  // entries.
  if (!raw.empty()) Stack.Push(raw.data(), static_cast<uint16_t>(raw.size() * sizeof(void*)));
  const auto count = static_cast<uint16_t>(raw.size());
  Stack.Push(&count, sizeof count);
  // Ownership is given up after both pushes, so the table still owns its objects if a push throws.
  for (P& p : Table) (void)p.release();
  Table.clear();
}

// The reverse: the table (emptied by the caller) owns the objects again.
template <typename P>
void PopTable(QlnStack::TQlnStack& Stack, std::vector<P>& Table, uint16_t Max) {
  uint16_t count;
  Stack.Pop(&count, sizeof count);
  // The count was pushed last and so comes off first; it is checked before it decides how many
  // pointers are read.
  rtl::Assert(count <= Max, kUnit);
  std::vector<void*> raw(count);
  if (count > 0) Stack.Pop(raw.data(), static_cast<uint16_t>(count * sizeof(void*)));
  for (void* p : raw) Table.emplace_back(static_cast<typename P::pointer>(p));
}

}  // namespace

void TQlnVariables::MarkJobs() {
  PushTable(stack_, jobs_);
  PushTable(stack_, units_);
}

void TQlnVariables::ReleaseJobs() {
  // PopTable appends to its table, so what the scope created must be deleted first. Units come
  // before jobs because MarkJobs pushed them last.
  DelUnits();
  PopTable(stack_, units_, MaxUnits);
  DelJobs();
  PopTable(stack_, jobs_, MaxJobs);
}

// Opens a scope: the state goes to the stack and the store starts again with entry 1 alone. That
// entry's object stays in use, so its value is visible inside the scope, and changes to it last.
// System variables are not saved and stay shared as well.
void TQlnVariables::MarkVars() {
  MarkJobs();
  // Entries are saved as raw bytes, pointers and ownership flags included, so TEntry must remain a
  // type that can be copied that way. With count_ 1 nothing is pushed, and ReleaseVars tests for
  // the same case.
  if (count_ > 1) stack_.Push(&table_[1], static_cast<uint16_t>(count_ * sizeof(TEntry)));
  stack_.Push(&count_, sizeof count_);
  stack_.Push(&FrameBase, sizeof FrameBase);
  stack_.Push(&SearchLimit, sizeof SearchLimit);
  // Entries 2..count now belong to the saved copy; the table forgets them.
  for (uint16_t i = 2; i <= count_; ++i) table_[i] = TEntry{};
  count_ = 1;
  FrameBase = 0;
  SearchLimit = 0;
  ++marks_;
}

void TQlnVariables::ReleaseVars() {
  rtl::Assert(marks_ > 0, kUnit);
  // The pops below overwrite the table without freeing anything, so the scope's own variables must
  // be deleted first. The order of the pops is the exact reverse of the pushes in MarkVars.
  DeleteFrom(2);
  stack_.Pop(&SearchLimit, sizeof SearchLimit);
  stack_.Pop(&FrameBase, sizeof FrameBase);
  uint16_t count;
  stack_.Pop(&count, sizeof count);
  rtl::Assert(count >= 1 && count <= MaxVariables, kUnit);
  if (count > 1) stack_.Pop(&table_[1], static_cast<uint16_t>(count * sizeof(TEntry)));
  count_ = count;
  --marks_;
  ReleaseJobs();
}

void TQlnVariables::ReleaseVarsFrom(QlnStack::TStackPosition Position) {
  // Drops whatever was pushed after Position, because ReleaseVars expects the state saved by
  // MarkVars on top.
  if (stack_.GetStackPosition() > Position) stack_.UnwindStack(Position);
  ReleaseVars();
}

// --- Jobs and units

TJobRec* TQlnVariables::GetJob(uint16_t No) const {
  // Job numbers count from 1, so 0 can stand for no job, as JobNr and NewJob use it.
  return No >= 1 && No <= jobs_.size() ? jobs_[No - 1].get() : nullptr;
}

uint16_t TQlnVariables::JobNr(const std::string& Name) {
  SplitName(Name);
  if (matchesNothing_) return 0;
  // The newest job of a name wins, as with variables.
  for (size_t j = jobs_.size(); j >= 1; --j) {
    const TJobRec& job = *jobs_[j - 1];
    if (DynView(job.Name) == nameBuffer_ && (qualifier_ == 0 || job.UnitNo == qualifier_))
      return static_cast<uint16_t>(j);
  }
  return 0;
}

uint16_t TQlnVariables::NewJob(const std::string& Name, uint8_t UnitNo, int32_t Value, uint16_t JobType) {
  if (jobs_.size() >= MaxJobs) return 0;
  auto job = std::make_unique<TJobRec>();
  QlnString::MakeDynString(Name, job->Name);
  job->UnitNo = UnitNo;
  job->Value = Value;
  job->JobType = JobType;
  jobs_.push_back(std::move(job));
  return static_cast<uint16_t>(jobs_.size());
}

std::string TQlnVariables::JobName(uint16_t No) const {
  const TJobRec* job = GetJob(No);
  return job ? std::string(DynView(job->Name)) : std::string();
}

uint16_t TQlnVariables::JobType(uint16_t No) const {
  const TJobRec* job = GetJob(No);
  return job ? job->JobType : 0;
}

namespace {
// The N-th (1-based) job of unit 1; nullptr when there are fewer.
const TJobRec* MainJob(const std::vector<std::unique_ptr<TJobRec>>& Jobs, uint16_t N) {
  // N is counted down by jobs of unit 1 alone, since the test of UnitNo comes first: for N 2 the
  // second such job is reached when N becomes 0.
  for (const auto& job : Jobs)
    if (job->UnitNo == 1 && --N == 0) return job.get();
  return nullptr;
}
}  // namespace

uint16_t TQlnVariables::nProcs() const {
  return static_cast<uint16_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->UnitNo == 1; }));
}

std::string TQlnVariables::ProcName(uint16_t N) const {
  const TJobRec* job = MainJob(jobs_, N);
  return job ? std::string(DynView(job->Name)) : std::string();
}

// One letter for each parameter, at most 40: A for an array, S for a string, R for a real, ? for
// the rest, with s and r when passed by reference. A real, a string by reference and an array give
// "RsA". Records after ParamCount are locals and are left out.
std::string TQlnVariables::GetProcParams(uint16_t N) const {
  const TJobRec* job = MainJob(jobs_, N);
  std::string letters;
  if (job == nullptr) return letters;
  const TParamRec* r = job->First.get();
  for (uint16_t i = 0; i < job->ParamCount && r != nullptr && letters.size() < 40; ++i, r = r->Next.get()) {
    char c = r->IsArray ? 'A' : r->DataType == dtString8 ? 'S' : r->DataType == dtReal ? 'R' : '?';
    if (r->ByRef && (c == 'S' || c == 'R')) c = static_cast<char>(c + ('a' - 'A'));
    letters += c;
  }
  return letters;
}

void TQlnVariables::AppendLokalParameter(uint16_t JobNo, const std::string& Name, const ArrayRec* Dims,
                                         bool IsArray, bool ByRef, TQlnRltnIdxSet Tables, uint16_t Type) {
  TJobRec* job = GetJob(JobNo);
  if (job == nullptr) return;
  // InitVars later creates arrays from this record, so a faulty description is refused when it is
  // recorded.
  rtl::Assert(!IsArray || (Dims != nullptr && ValidArrayRec(Type, *Dims)), kUnit);
  auto rec = std::make_unique<TParamRec>();
  QlnString::MakeDynString(Name, rec->Name);
  rec->DataType = Type;
  rec->ByRef = ByRef ? 1 : 0;
  rec->IsArray = IsArray ? 1 : 0;
  rec->Tables = Tables;
  if (IsArray) rec->Dims = *Dims;
  AppendRecord(*job, std::move(rec));
}

// Creates a variable for each record of a job's list. For parameters the new number is pushed on
// the record's Chain, whose last element thus belongs to the innermost call when a job calls
// itself. On failure undo takes the numbers off again, while variables already created stay in the
// table for the caller to clear.
int16_t TQlnVariables::InitVars(TParamRec* List, bool Params) {
  std::vector<TParamRec*> pushed;
  const auto undo = [&pushed] {
    for (TParamRec* r : pushed) r->Chain.pop_back();
  };
  for (TParamRec* r = List; r != nullptr; r = r->Next.get()) {
    if (count_ >= MaxVariables) {
      undo();
      return 53;
    }
    const std::string name(DynView(r->Name));
    uint16_t n;
    try {
      // ByRef counts for parameters only; the variable then has no object until SetVarReference
      // names its target.
      n = NewVariable(name, false, StatFun(name), Params && r->ByRef != 0, r->IsArray != 0, r->DataType,
                      r->Tables, r->IsArray ? &r->Dims : nullptr);
    } catch (...) {
      undo();
      throw;
    }
    if (Params) {
      r->Chain.push_back(n);
      pushed.push_back(r);
    }
  }
  return 0;
}

// Takes one call level off each record, so it belongs to one successful InitVars with Params.
// After a failed one it must not be called, as the numbers are already gone and it would remove
// those of an outer call.
void TQlnVariables::ExitVars(TParamRec* List) {
  for (TParamRec* r = List; r != nullptr; r = r->Next.get())
    if (!r->Chain.empty()) r->Chain.pop_back();
}

void TQlnVariables::DelJobs() { jobs_.clear(); }

// False has two meanings: the name is already known, with Error left as it was, or there is no
// room, with Error 99. The caller must set Error beforehand to tell them apart.
bool TQlnVariables::NewUnit(const std::string& Name, int16_t& Error) {
  for (const auto& unit : units_)
    if (QlnString::StrCmpIAnsi(Name, DynView(unit)) == 0) return false;
  if (units_.size() >= MaxUnits) {
    Error = 99;
    return false;
  }
  units_.emplace_back();
  QlnString::MakeDynString(Name, units_.back());
  return true;
}

void TQlnVariables::DelUnits() { units_.clear(); }

// --- Persistence

int16_t TQlnVariables::VarWriteVariables(RamFile& F) const {
  // The count includes entry 1, which is not written: a count of 4 is followed by three variables.
  Write(F, count_);
  for (uint16_t i = 2; i <= count_; ++i) {
    const TEntry& e = table_[i];
    // A reference whose object is not named yet exists only inside a job
    // call, where saving has no meaning.
    rtl::Assert(e.Obj != nullptr, kUnit);
    // The flags come before the object because the reader picks the class to create from them.
    Write(F, e.Flags);
    e.Obj->WriteToRamFile(F);
    if ((e.Flags & vfConstant) != 0) e.Obj->WriteValueToRamFile(F);
  }
  return RamFileResult;
}

int16_t TQlnVariables::VarReadVariables(RamFile& F) {
  uint16_t count;
  if (!Read(F, &count, sizeof count)) return RamFileResult;
  if (count > MaxVariables) return Damaged();
  // Variables are collected here first, so an error on the way frees them and leaves the store as
  // it was.
  std::vector<std::pair<std::unique_ptr<TQlnVariable>, uint8_t>> fresh;
  try {
    for (uint16_t i = 2; i <= count; ++i) {
      uint8_t flags;
      if (!Read(F, &flags, sizeof flags)) return RamFileResult;
      std::unique_ptr<TQlnVariable> v;
      if ((flags & vfDefinition) != 0) v = std::make_unique<TQlnDefVariable>(F);
      else if ((flags & vfArray) != 0) v = std::make_unique<TQlnArrayVariable>(F);
      else v = std::make_unique<TQlnSingleVariable>(F);
      // The constructors return quietly after a read error, so the object must not be used before
      // this test.
      if (RamFileResult != 0) return RamFileResult;
      if ((flags & vfConstant) != 0) {
        v->ReadValueFromRamFile(F);
        if (RamFileResult != 0) return RamFileResult;
      }
      fresh.emplace_back(std::move(v), flags);
    }
  } catch (const rtl::Exception&) {
    // The constructors throw on types and array descriptions they refuse, which here means that
    // the file is damaged.
    return Damaged();
  } catch (const std::bad_alloc&) {
    return Damaged();
  }
  // The file was whole: its variables replace 2..count. An entry saved as a
  // reference comes back owning its object (whose sharing the file does not
  // record), and keeps its flag so that lookups still pass over it.
  DeleteFrom(2);
  for (auto& [v, flags] : fresh) {
    // Has room: count was checked against MaxVariables, and entry 1 alone is left at this point.
    table_[++count_] = TEntry{v.release(), flags, true};
  }
  return RamFileResult;
}

int16_t TQlnVariables::VarWriteProcedures(RamFile& F) const {
  // Neither unit names nor the Chain of a record are written; Chain belongs to calls in progress.
  Write(F, static_cast<uint16_t>(jobs_.size()));
  for (const auto& job : jobs_) {
    QlnRamFiles::WriteStrRamFile(F, DynView(job->Name));
    Write(F, job->UnitNo);
    Write(F, job->Value);
    Write(F, job->ParamCount);
    Write(F, job->JobType);
    for (const TParamRec* r = job->First.get(); r != nullptr; r = r->Next.get()) {
      QlnRamFiles::WriteStrRamFile(F, DynView(r->Name));
      Write(F, r->DataType);
      Write(F, r->ByRef);
      Write(F, r->IsArray);
      Write(F, r->Tables);
      if (r->IsArray != 0) Write(F, r->Dims);
    }
    // The empty name ends the job's list, as no count of the records is written.
    QlnRamFiles::WriteStrRamFile(F, {});
  }
  return RamFileResult;
}

int16_t TQlnVariables::VarReadProcedures(RamFile& F) {
  uint16_t count;
  if (!Read(F, &count, sizeof count)) return RamFileResult;
  if (count > MaxJobs) return Damaged();
  std::vector<std::unique_ptr<TJobRec>> fresh;
  for (uint16_t j = 0; j < count; ++j) {
    auto job = std::make_unique<TJobRec>();
    QlnRamFiles::ReadDynStrRamFile(F, job->Name);
    if (RamFileResult != 0 || !Read(F, &job->UnitNo, sizeof job->UnitNo) ||
        !Read(F, &job->Value, sizeof job->Value) || !Read(F, &job->ParamCount, sizeof job->ParamCount) ||
        !Read(F, &job->JobType, sizeof job->JobType))
      return RamFileResult;
    // Counts the records really kept, since AppendRecord drops those with a repeated name.
    uint32_t records = 0;
    for (;;) {
      auto rec = std::make_unique<TParamRec>();
      QlnRamFiles::ReadDynStrRamFile(F, rec->Name);
      if (RamFileResult != 0) return RamFileResult;
      if (DynView(rec->Name).empty()) break;
      if (!Read(F, &rec->DataType, sizeof rec->DataType) || !Read(F, &rec->ByRef, sizeof rec->ByRef) ||
          !Read(F, &rec->IsArray, sizeof rec->IsArray) || !Read(F, &rec->Tables, sizeof rec->Tables))
        return RamFileResult;
      if (rec->IsArray != 0) {
        if (!Read(F, &rec->Dims, sizeof rec->Dims)) return RamFileResult;
        // The array constructor asserts on a bad description, so it is caught here as a damaged
        // file and not later in a call.
        if (!ValidArrayRec(rec->DataType, rec->Dims)) return Damaged();
      }
      if (AppendRecord(*job, std::move(rec))) ++records;
    }
    // The first ParamCount records are the parameters: a job claiming more
    // would let a call walk off its list.
    if (job->ParamCount > records) return Damaged();
    fresh.push_back(std::move(job));
  }
  DelJobs();
  // The file holds no units, so the old ones go together with the old jobs and numbering starts
  // again with unit 1.
  DelUnits();
  CurrentUnit = 1;
  jobs_ = std::move(fresh);
  return RamFileResult;
}

}  // namespace QlnVars
