/*
 * Runs the variable store TQlnVariables through its life: numbering and lookup, typed values,
 * arrays, mark lists, job calls, scopes, and saving to and loading from memory files. The Store
 * fixture builds a fresh store on a stack and a sorter, and its helpers create variables and read
 * them back by number. Numbers follow the order of creation, so many tests depend on that order.
 * Failures come back as error codes, some with details in the global QlnError::Missed, or as
 * exceptions. The persistence tests compare saved bytes with a hand-built layout, then load whole,
 * cut and damaged copies.
 */
#include "foundation/QlnVars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"

namespace {

using namespace QlnVars;
using QlnRamFiles::RamFile;
using QlnRamFiles::RamFileResult;
using QlnVariant::TQlnVariant;

// --- Helpers

// Little-endian bytes as the RAM-file forms lay them out.
class VarBytes {
 public:
  VarBytes& u8(uint8_t v) { return raw(&v, 1); }
  VarBytes& u16(uint16_t v) { return raw(&v, 2); }
  VarBytes& i32(int32_t v) { return raw(&v, 4); }
  VarBytes& u64(uint64_t v) { return raw(&v, 8); }
  VarBytes& f64(double v) { return raw(&v, 8); }
  // A string is its length as a 32-bit number followed by its bytes, with no end mark, so names
  // that contain zero bytes pass through whole.
  VarBytes& str(std::string_view s) {
    i32(static_cast<int32_t>(s.size()));
    return raw(s.data(), s.size());
  }
  // Takes the record as it lies in memory. The expected bytes therefore match only if the store
  // saves its array descriptions as the same unpadded image.
  VarBytes& dims(const ArrayRec& r) { return raw(&r, sizeof r); }
  // The head of a variable: flags, name, type, unit.
  VarBytes& var(uint8_t flags, std::string_view name, uint16_t type, uint8_t unit) {
    // For example, var(0, "x", dtReal, 2) gives 0, then 1 0 0 0 and 'x', then 3 0, then 2: nine
    // bytes. What follows depends on the flags, so the caller appends the table set, the array
    // description or the constant's value.
    return u8(flags).str(name).u16(type).u8(unit);
  }
  const std::string& s() const { return s_; }

 private:
  // Appends the value's own memory, so numbers come out low byte first on a little-endian machine.
  // Returning the builder lets calls be chained in the order of the file.
  VarBytes& raw(const void* p, size_t n) {
    s_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string s_;
};

// A bound is the highest index and not the count, so {2, 3} describes 3 x 4 elements. A refused
// description is reported as a test failure, but the record is still returned.
ArrayRec Dims(uint16_t type, std::vector<int32_t> bounds) {
  ArrayRec r;
  EXPECT_EQ(MakeArrayRec(type, bounds, r), 0);
  return r;
}

// A memory file open for reading on the given bytes.
// A REAL array of 4 x 2^31 x 2^31 elements, with the size 0 that the
// product wrapped past 2^64 gives.
ArrayRec WrappingDims() {
  // The element count is 2^2 * 2^31 * 2^31 = 2^64, which is 0 in 64-bit arithmetic. TotalSize 0
  // agrees with that wrapped product, so a check that multiplies first and compares afterwards
  // would accept this record.
  ArrayRec r{};
  r.Bounds[0] = 3;
  r.Bounds[1] = r.Bounds[2] = 2147483647;
  r.ElementSize = 8;
  r.TotalSize = 0;
  r.DimCount = 3;
  return r;
}

// Fills the fields by hand instead of reading a file from disk. The extra byte keeps the
// allocation non-empty for empty input. RamFileResult is global and an old error would stop the
// reads, so it is reset here, and a test that wants an error must set it after this call.
void OpenBytes(RamFile& F, const std::string& bytes) {
  F.Buffer = std::make_unique<uint8_t[]>(bytes.size() + 1);
  std::memcpy(F.Buffer.get(), bytes.data(), bytes.size());
  F.Size = static_cast<int32_t>(bytes.size());
  F.Position = 0;
  F.Current = F.Buffer.get();
  F.IsOpen = true;
  RamFileResult = 0;
}

// Throws instead of returning null, so a wrong number ends the test at once. A dynamic_cast of a
// null pointer gives null, which means that unused numbers end here as well.
TQlnSingleVariable& SingleOf(TQlnVariables& vars, uint16_t no) {
  auto* v = dynamic_cast<TQlnSingleVariable*>(vars.VarGetVariable(no));
  if (v == nullptr) throw std::runtime_error("no single variable");
  return *v;
}

std::string Missed() { return QlnError::Missed.Str(); }

// A second store, of another session.
struct OtherStore {
  // The order of these members matters: the sorter is built on the stack, and the store on both.
  // They are destroyed in reverse order, so the store goes while its stack and sorter still exist.
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter{stack};
  TQlnVariables vars{stack, sorter};
};

class Store : public ::testing::Test {
 protected:
  // Writes with the given writer and answers the bytes of the memory file.
  template <typename W>
  std::string Save(W writer) {
    RamFile f;
    QlnRamFiles::RewriteRamFile(f, dir.File("out.bin"));
    EXPECT_EQ(writer(f), 0);
    // Position is the end of what was written, so it gives the length of the result. The copy is
    // taken while the file is still open and its buffer can be read.
    std::string bytes(reinterpret_cast<const char*>(f.Buffer.get()), static_cast<size_t>(f.Position));
    QlnRamFiles::CloseRamFile(f);
    return bytes;
  }
  std::string SaveVariables(const TQlnVariables& v) {
    return Save([&v](RamFile& f) { return v.VarWriteVariables(f); });
  }
  std::string SaveProcedures(const TQlnVariables& v) {
    return Save([&v](RamFile& f) { return v.VarWriteProcedures(f); });
  }
  // Hands back the error code unchecked, because the tests with damaged files expect it to be
  // non-zero.
  int16_t LoadVariables(TQlnVariables& v, const std::string& bytes) {
    RamFile f;
    OpenBytes(f, bytes);
    return v.VarReadVariables(f);
  }
  int16_t LoadProcedures(TQlnVariables& v, const std::string& bytes) {
    RamFile f;
    OpenBytes(f, bytes);
    return v.VarReadProcedures(f);
  }
  // Of the four flags of NewVariable, the second makes a definition, the third a reference that
  // needs SetVarReference before use, and the fourth an array that needs a description.
  uint16_t Real(const std::string& name, TQlnRltnIdxSet tables = 0) {
    return vars.NewVariable(name, false, false, false, false, dtReal, tables, nullptr);
  }
  uint16_t Text(const std::string& name) {
    return vars.NewVariable(name, false, false, false, false, dtString, 0, nullptr);
  }
  // The description lives only until this call returns, so the store has to keep a copy of its own
  // and not the pointer.
  uint16_t Array(const std::string& name, uint16_t type, std::vector<int32_t> bounds) {
    const ArrayRec r = Dims(type, std::move(bounds));
    return vars.NewVariable(name, false, false, false, true, type, 0, &r);
  }
  // Also checks that the value arrives as a REAL, since AsDouble would otherwise read bytes that
  // belong to another type.
  double ReadReal(uint16_t no) {
    TQlnVariant v;
    uint16_t h = 0;
    EXPECT_EQ(vars.GetVarAsVariant(no, 3, {}, h, v), 0);
    EXPECT_EQ(v.DataType, dtReal);
    return v.AsDouble();
  }
  std::vector<std::string> Strings(uint16_t no) {
    std::vector<std::string> out;
    uint8_t* p = nullptr;
    // The bound is the highest index, so the loop includes it: an array made with {4} yields five
    // strings.
    for (uint16_t i = 0; i <= vars.GetArrayDim(1, no); ++i) {
      const uint16_t index[] = {i};
      EXPECT_EQ(vars.GetArrayVar(no, true, p, index), dtString8);
      out.emplace_back(ReadArrayString(p));
    }
    return out;
  }
  // Writes from index 0 on and leaves the elements behind the given values as they were, which
  // several tests rely on. A failed ASSERT_EQ leaves this helper but not the test that called it.
  void SetStrings(uint16_t no, const std::vector<std::string>& values) {
    uint8_t* p = nullptr;
    for (uint16_t i = 0; i < values.size(); ++i) {
      const uint16_t index[] = {i};
      ASSERT_EQ(vars.GetArrayVar(no, true, p, index), dtString8);
      WriteArrayString(p, values[i]);
    }
  }

  void SetUp() override {
    // Both variables are global and outlive a test, so an error left by an earlier one must not
    // leak in. A single space in Missed shows that no detail was written.
    RamFileResult = 0;
    QlnError::Missed = " ";
  }

  // Declared in order of dependence: the sorter needs the stack, the store needs both, and
  // destruction runs the other way round.
  qlntest::TempDir dir;
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter{stack};
  TQlnVariables vars{stack, sorter};
};

// --- Creation and numbering

TEST_F(Store, FreshStoreHoldsVariableOneAndTheSystemVariables) {
  // The count covers the variables from 1 up. The system variables have fixed numbers from 513 on
  // and are counted apart, so the first variable a test creates gets number 2.
  EXPECT_EQ(vars.VarGetCountVariables(), 1);
  EXPECT_EQ(vars.GetSysVarCount(), SysVarCount);
  EXPECT_EQ(vars.VarGetVariable(1)->Name, "T-Eingabe");
  EXPECT_EQ(vars.GetVarType(1), dtString);
  EXPECT_EQ(vars.VarGetVariable(1)->UnitNo, 1);

  struct SysVar {
    uint16_t no;
    const char* name;
    uint16_t type;
  };
  const SysVar expected[] = {{513, "Error", dtSmallInt}, {514, "today", dtDefinition},
                             {515, "now", dtDefinition}, {516, "Line", dtReal},
                             {517, "Page", dtReal},      {518, "QLN-Path", dtString},
                             {519, "ToMargin", dtSmallInt}, {520, "SysBrowser", dtObject}};
  for (const auto& s : expected) {
    EXPECT_EQ(vars.VarNr(s.name), s.no) << s.name;
    EXPECT_EQ(vars.SysVarNr(s.name), s.no) << s.name;
    EXPECT_EQ(vars.GetVarType(s.no), s.type) << s.name;
    EXPECT_EQ(vars.VarGetVariable(s.no)->UnitNo, 0) << s.name;
    EXPECT_EQ(vars.VarGetFiles(s.no), 0u) << s.name;
    EXPECT_TRUE(vars.IsVarConstant(s.no)) << s.name;
  }
  EXPECT_EQ(vars.VarNr("error"), 0);  // system names compare exactly
  EXPECT_EQ(vars.SysVarNr("ERROR"), 0);
  // 520 is the last of the eight system variables, and 2 is not in use before something is
  // created.
  EXPECT_FALSE(vars.IsValidVarNo(521));
  EXPECT_FALSE(vars.IsValidVarNo(2));

  EXPECT_EQ(vars.GetSysVar(svError), 0);
  // ToMargin is a 16-bit value: 65534 is the same bit pattern as -2.
  EXPECT_EQ(vars.GetSysVar(svToMargin), 65534);
  EXPECT_EQ(vars.GetSysVar(svLine), 0);
  EXPECT_EQ(SingleOf(vars, 518).StrValue, rtl::AnsiToWide(QlnFile::LoadPath));
  EXPECT_FALSE(QlnFile::LoadPath.empty());
  EXPECT_EQ(SingleOf(vars, 514).Tokens(), "\xC8\x05\x28\xCF\x21\x29");
  EXPECT_EQ(SingleOf(vars, 515).Tokens(), "\xC8\x04\x28\xCF\x22\x29");
  EXPECT_TRUE(vars.VarIsDef(514));
  // These two hold token code instead of a value, which is why they must be definition objects.
  // Their value comes from CalcDef when they are read.
  EXPECT_NE(dynamic_cast<TQlnDefVariable*>(vars.VarGetVariable(515)), nullptr);
}

TEST_F(Store, SystemVariableSetters) {
  vars.SetSysError(25);
  EXPECT_EQ(vars.GetSysVar(svError), 25);
  vars.SetSysError(65535);  // -1: no error
  EXPECT_EQ(vars.GetSysVar(svError), 0);
  vars.SetSysVar(svPage, 12);
  EXPECT_EQ(ReadReal(517), 12.0);  // Page is REAL
  // The getter must hand back the REAL as a whole number for such an increment to work: 12 + 1
  // gives 13.
  vars.SetSysVar(svPage, static_cast<uint16_t>(vars.GetSysVar(svPage) + 1));
  EXPECT_EQ(vars.GetSysVar(svPage), 13);
  vars.SetSysLine(7);
  EXPECT_EQ(ReadReal(516), 7.0);
  vars.SetSysVar(svQlnPath, 3);  // a STRING: no number to set
  EXPECT_EQ(vars.GetSysVar(svQlnPath), 0);
  // The system variables are indexed from 1 to 8. Index 0 and index 9 fall outside, so writing
  // must change nothing and reading gives 0.
  vars.SetSysVar(0, 1);
  vars.SetSysVar(9, 1);
  EXPECT_EQ(vars.GetSysVar(9), 0);
}

TEST_F(Store, LookupIsExactFromTheTopAndSkipsReferences) {
  const uint16_t a1 = Real("Amount");
  const uint16_t lower = Real("amount");
  // A name may be used twice. The newer entry hides the older one, which stays reachable by its
  // number.
  const uint16_t a2 = Real("Amount");
  EXPECT_EQ(vars.VarNr("Amount"), a2);  // the newest one
  EXPECT_EQ(vars.VarNr("amount"), lower);
  EXPECT_EQ(vars.VarNr("AMOUNT"), 0);
  EXPECT_EQ(vars.AbsVarNr("Amount"), a2);

  vars.SearchLimit = a2 - 1;  // the caller's view while arguments are read
  EXPECT_EQ(vars.VarNr("Amount"), a1);
  // 0 means no limit. Left at a2 - 1, the limit would also hide the reference created next.
  vars.SearchLimit = 0;

  // A reference has no object until it is pointed at one, so until then it reads as null and type
  // 0. Afterwards it shows the target's object, and the name it was created with no longer leads
  // anywhere.
  const uint16_t ref = vars.NewVariable("Alias", false, false, true, false, dtReal, 0, nullptr);
  EXPECT_EQ(vars.VarGetVariable(ref), nullptr);  // not named yet
  EXPECT_EQ(vars.GetVarType(ref), 0);
  ASSERT_TRUE(vars.SetVarReference(ref, a1));
  EXPECT_EQ(vars.VarGetVariable(ref), vars.VarGetVariable(a1));
  EXPECT_EQ(vars.VarNr("Amount"), a2);  // the reference, named Amount too, is passed over
  EXPECT_EQ(vars.VarNr("Alias"), 0);
}

TEST_F(Store, UnitsQualifyNames) {
  int16_t error = 0;
  EXPECT_TRUE(vars.NewUnit("Lib", error));
  // NewUnit answers false for a known name and for a full table. The error code tells them apart:
  // 0 for the duplicate here, 99 at the limit below.
  EXPECT_FALSE(vars.NewUnit("LIB", error));  // unit names ignore case
  EXPECT_EQ(error, 0);
  const uint16_t mainX = Real("x");
  vars.CurrentUnit = 2;  // unit name 1 is unit number 2
  const uint16_t libX = Real("x");
  EXPECT_EQ(vars.VarGetVariable(libX)->UnitNo, 2);
  vars.CurrentUnit = 1;

  // A plain name is found in whichever unit holds the newest match, here unit 2, although unit 1
  // is current.
  EXPECT_EQ(vars.VarNr("x"), libX);
  EXPECT_EQ(vars.VarNr("lib.x"), libX);
  EXPECT_EQ(vars.VarNr("Other.x"), 0);  // an unknown unit matches nothing
  EXPECT_EQ(vars.VarNr("Other.Error"), 0);
  EXPECT_TRUE(vars.FindName(0, "x"));  // raw names: the current unit only
  // Unit 3 has no x, so the raw lookup fails there, while system names are found from whatever
  // unit is current.
  vars.CurrentUnit = 3;
  EXPECT_FALSE(vars.FindName(0, "x"));
  EXPECT_TRUE(vars.FindName(0, "Error"));
  vars.CurrentUnit = 1;
  EXPECT_NE(vars.VarNr("x"), 0);
  (void)mainX;

  // Lib already takes one place, so counting from 2 fills the table exactly.
  for (int i = 2; i <= MaxUnits; ++i) EXPECT_TRUE(vars.NewUnit("U" + std::to_string(i), error));
  EXPECT_EQ(vars.GetUnitCount(), MaxUnits);
  EXPECT_FALSE(vars.NewUnit("OneMore", error));
  EXPECT_EQ(error, 99);
  vars.DelUnits();
  EXPECT_EQ(vars.VarNr("Lib.x"), 0);
}

TEST_F(Store, HiddenAggregateNamesAreLookedUpWhole) {
  // Sum over the variable numbered 46: its token code holds the byte of a
  // full stop, which must not split the name.
  const std::string sum("\xF0\x00\xFF\x2E\x00", 5);
  // 5 + 60 = 65 characters, well over the 40 at which a name could be cut. Both names begin with
  // the same five bytes, so a cut or a split at the full stop would confuse them or miss them.
  const std::string longer = sum + std::string(60, '\x43');
  EXPECT_TRUE(StatFun(sum));
  EXPECT_FALSE(StatFun("Sum"));
  // These names contain zero bytes, so they have to be carried with their length and never as C
  // strings.
  const uint16_t a = vars.NewVariable(sum, false, true, false, false, dtReal, 0, nullptr);
  const uint16_t b = vars.NewVariable(longer, false, true, false, false, dtReal, 0, nullptr);
  EXPECT_EQ(vars.VarNr(sum), a);
  EXPECT_EQ(vars.VarNr(longer), b);
  EXPECT_TRUE(vars.FindName(0, longer));  // not cut to 40 either
  EXPECT_TRUE(vars.VarIsDef(a));
}

TEST_F(Store, RelativeNumbersAgainstTheFrameBase) {
  // Variable 1 exists already, so this brings the count to 40 and v7 gets number 7.
  for (int i = 2; i <= 40; ++i) Real("v" + std::to_string(i));
  vars.FrameBase = 40;
  Real("p41");
  Real("p42");
  const uint16_t local = Real("Local");
  EXPECT_EQ(local, 43);
  // Numbers above the frame base are given relative to it: 32768 + (43 - 40) = 32771. NormVarNr
  // turns this back into 43, so the same relative number can mean another variable in another
  // frame.
  EXPECT_EQ(vars.VarNr("Local"), 32771);
  EXPECT_EQ(vars.VarNr("v7"), 7);  // below the frame: absolute
  EXPECT_EQ(vars.NormVarNr(32771), 43);
  // Offset 0 would be the frame base itself and names no local variable, so 32768 is passed
  // through unchanged.
  EXPECT_EQ(vars.NormVarNr(32768), 32768);
  EXPECT_EQ(vars.NormVarNr(43), 43);
  EXPECT_EQ(vars.VarGetVariable(32771)->Name, "Local");
  EXPECT_TRUE(vars.IsValidVarNo(32771));
  EXPECT_FALSE(vars.IsValidVarNo(32768 + 4));  // 44 is not in use
  EXPECT_FALSE(vars.IsValidVarNo(65535));

  const uint16_t job = vars.NewJob("Job", 1, 0, 0);
  // The job was created without parameters, yet FindName finds Local in it after this call:
  // converting a number above the frame base records the name with the job. An absolute number
  // such as 7 is returned as it is and leaves no record.
  EXPECT_EQ(vars.KonvertVarNr(job, "Local", 43), 32771);
  EXPECT_TRUE(vars.FindName(job, "Local"));
  EXPECT_EQ(vars.KonvertVarNr(job, "v7", 7), 7);
  EXPECT_FALSE(vars.FindName(job, "v7"));

  // ClearVars deletes down to FrameBase, here from 43 to 40. With base 0 it still keeps variable
  // 1.
  vars.ClearVars();  // the job's variables go
  EXPECT_EQ(vars.VarGetCountVariables(), 40);
  vars.FrameBase = 0;
  vars.ClearVars();
  EXPECT_EQ(vars.VarGetCountVariables(), 1);
}

// --- Values

TEST_F(Store, SettersAndGettersByType) {
  const uint16_t r = Real("r");
  const uint16_t s = Text("s");
  const uint16_t o = vars.NewVariable("o", false, false, false, false, dtObject, 0, nullptr);
  const uint16_t m = vars.NewVariable("m", false, false, false, false, dtMarks, 0, nullptr);
  const uint16_t a = Array("a", dtReal, {3});

  // The setters are stored as functions because VarSetValue takes texts and numbers. Each entry
  // also names what Missed must hold afterwards: source and target type after a refused
  // conversion, "[" for an array used without an index, or the untouched space.
  struct Case {
    const char* what;
    uint16_t no;
    std::function<int16_t()> set;
    int16_t result;
    std::string missed;
  };
  // The last argument of VarSetValue is an error that happened earlier. 9 is handed back even
  // though the value was accepted, and -1 means no error and gives 0. A type mismatch found by the
  // call itself answers 44.
  const Case cases[] = {
      {"real", r, [&] { return vars.VarSetValue(r, dtReal, 2.5, 0); }, 0, " "},
      {"string into real", r, [&] { return vars.VarSetValue(r, dtString8, "x", 0); }, 44, "STRING->REAL"},
      {"code into real", r, [&] { return vars.VarSetValue(r, dtDefinition, "\x43\x01", 0); }, 44,
       "<Unknown type>->REAL"},
      {"object into real", r, [&] { return vars.VarSetValue(r, dtObject, 5.0, 0); }, 44, "OBJECT->REAL"},
      {"text", s, [&] { return vars.VarSetValue(s, dtString8, "caf\xE9", 0); }, 0, " "},
      {"real into text", s, [&] { return vars.VarSetValue(s, dtReal, 1.0, 0); }, 44, "REAL->WIDESTRING"},
      {"handle", o, [&] { return vars.VarSetValue(o, 1000, 4.6, 0); }, 0, " "},
      {"real into object", o, [&] { return vars.VarSetValue(o, dtReal, 1.0, 0); }, 44, "REAL->OBJECT"},
      {"marks", m, [&] { return vars.VarSetValue(m, dtReal, 1.0, 0); }, 44, "REAL-><Unknown type>"},
      {"array without index", a, [&] { return vars.VarSetValue(a, dtReal, 1.0, 0); }, 56, "["},
      {"invalid number", 77, [&] { return vars.VarSetValue(77, dtReal, 1.0, 9); }, 9, " "},
      {"error passed on", r, [&] { return vars.VarSetValue(r, dtReal, 2.5, 9); }, 9, " "},
      {"no error", r, [&] { return vars.VarSetValue(r, dtReal, 2.5, -1); }, 0, " "},
  };
  for (const auto& c : cases) {
    // Reset for each case, so that a text left by the case before cannot make this one pass.
    QlnError::Missed = " ";
    EXPECT_EQ(c.set(), c.result) << c.what;
    EXPECT_EQ(Missed(), c.missed) << c.what;
  }
  // Error takes the given error first, whatever follows.
  vars.VarSetValue(s, dtReal, 1.0, 12);
  EXPECT_EQ(vars.GetSysVar(svError), 12);
  vars.VarSetValue(r, dtReal, 2.5, -1);
  EXPECT_EQ(vars.GetSysVar(svError), 0);

  TQlnVariant v;
  uint16_t h = 0;
  EXPECT_EQ(vars.GetVarAsVariant(r, 3, {}, h, v), 0);
  EXPECT_EQ(v.DataType, dtReal);
  EXPECT_EQ(v.AsDouble(), 2.5);
  // The refused REAL came after this text was set, so reading it unchanged shows that a failed
  // assignment leaves the old value alone. The same holds for the handle below.
  EXPECT_EQ(vars.GetVarAsVariant(s, 3, {}, h, v), 0);
  EXPECT_EQ(v.DataType, dtString);
  EXPECT_EQ(v.StrValue, u"caf\u00E9");
  EXPECT_EQ(vars.GetVarAsVariant(o, 3, {}, h, v), 0);
  EXPECT_EQ(v.DataType, dtObject);
  EXPECT_EQ(v.AsInt32(), 5);  // rounded
  EXPECT_EQ(vars.GetVarAsVariant(513, 3, {}, h, v), 0);  // 16-bit: a double
  EXPECT_EQ(v.DataType, dtReal);
  EXPECT_EQ(vars.GetVarAsVariant(a, 3, {}, h, v), 56);
  EXPECT_EQ(Missed(), "[");
  EXPECT_EQ(vars.GetVarAsVariant(m, 3, {}, h, v), 44);
  // 25 is the answer for a number that is not in use, and 0 is never a variable.
  EXPECT_EQ(vars.GetVarAsVariant(77, 3, {}, h, v), 25);
  EXPECT_EQ(vars.GetVarAsVariant(0, 3, {}, h, v), 25);
  // This output is raised only through definitions, and none was read here.
  EXPECT_EQ(h, 0);

  // Texts are short strings: cut to 255.
  vars.VarSetValue(s, dtString8, std::string(300, 'x'), 0);
  EXPECT_EQ(SingleOf(vars, s).StrValue.size(), 255u);

  // The older layout.
  uint16_t type = 0;
  QlnVariant::TOldValueBuffer buffer;
  EXPECT_EQ(vars.GetVar(r, 3, {}, h, type, buffer), 0);
  EXPECT_EQ(type, dtReal);
  double d;
  std::memcpy(&d, &buffer, sizeof d);
  EXPECT_EQ(d, 2.5);

  // Error 16-bit system variable from a double, rounded.
  EXPECT_EQ(vars.VarSetValue(513, dtReal, 12.6, -1), 0);
  // The -1 first sets Error to 0, and then the value itself goes into the same variable: 12.6
  // becomes 13. In the other order the result would be 0.
  EXPECT_EQ(vars.GetSysVar(svError), 13);
}

TEST_F(Store, ValuesFromValueRecords) {
  const uint16_t r = Real("r");
  const uint16_t s = Text("s");
  const uint16_t o = vars.NewVariable("o", false, false, false, false, 1001, 0, nullptr);
  TQlnVariant v;
  QlnVariant::QlnVariantSetDoubleValue(v, -4.25);
  EXPECT_EQ(vars.VarSetValueAsVariant(r, v, 0), 0);
  EXPECT_EQ(ReadReal(r), -4.25);
  QlnVariant::QlnVariantSetStringValue(v, u"\u20ACuro");
  EXPECT_EQ(vars.VarSetValueAsVariant(s, v, 0), 0);
  EXPECT_EQ(SingleOf(vars, s).StrValue, u"\u20ACuro");
  QlnVariant::QlnVariantSetObjectValue(v, 1001, 77);
  EXPECT_EQ(vars.VarSetValueAsVariant(o, v, 0), 0);
  EXPECT_EQ(SingleOf(vars, o).AsHandle(), 77);
  // The handle in this record is a number too, but an object never turns into a REAL without an
  // error.
  EXPECT_EQ(vars.VarSetValueAsVariant(r, v, 0), 44);
  EXPECT_EQ(Missed(), "OBJECT->REAL");
  QlnVariant::QlnVariantSetInt32Value(v, 3);  // no value a variable takes
  EXPECT_EQ(vars.VarSetValueAsVariant(r, v, 0), 44);
  EXPECT_EQ(Missed(), "<Unknown type>->REAL");
  QlnVariant::QlnVariantSetDefValue(v, "\x43\x01");
  // A definition takes no code from a value record. VarSetValue with dtDefinition is the way to
  // set it.
  EXPECT_EQ(vars.VarSetValueAsVariant(514, v, 0), 44);
  QlnVariant::QlnVariantSetStringValue(v, u"x");
  EXPECT_EQ(vars.VarSetValueAsVariant(o, v, 0), 44);
  EXPECT_EQ(Missed(), "WIDESTRING->OBJECT");
}

TEST_F(Store, ObjectHandlesAreReported) {
  std::vector<std::pair<int32_t, uint8_t>> calls;
  // Kind 1 reports a handle that a variable starts to hold, and kind 0 one that it gives up.
  vars.ObjectProc = [&calls](int32_t handle, uint8_t kind) { calls.emplace_back(handle, kind); };
  const uint16_t o = vars.NewVariable("o", false, false, false, false, dtObject, 0, nullptr);
  vars.VarSetValue(o, dtObject, 7.0, 0);
  vars.VarSetValue(o, dtObject, 7.0, 0);  // unchanged: nothing told
  vars.VarSetValue(o, dtObject, 9.0, 0);
  vars.ClearVars();  // deleting it tells its handle
  // The first assignment gives up the initial 0 and takes 7, the second changes nothing, the third
  // gives up 7 and takes 9, and ClearVars gives up 9. The old handle is reported before the new
  // one.
  const std::vector<std::pair<int32_t, uint8_t>> expected = {{0, 0}, {7, 1}, {7, 0}, {9, 1}, {9, 0}};
  EXPECT_EQ(calls, expected);
  // The callback refers to the local list, which is gone before the fixture destroys the store. A
  // handle reported at that point would write to freed memory, so the slot is emptied first.
  vars.ObjectProc = nullptr;
}

TEST_F(Store, DefinitionsAreEvaluatedThroughCalcDef) {
  const uint16_t d = vars.NewVariable("Total", false, true, false, false, dtDefinition, 0x6, nullptr);
  EXPECT_EQ(vars.VarGetFiles(d), 0x6u);
  EXPECT_TRUE(vars.VarIsDef(d));
  std::string code;
  // Token code may contain a zero or any other byte, so it has to be stored by length and without
  // character conversion.
  for (int c = 0; c < 256; ++c) code += static_cast<char>(c);  // every byte survives
  EXPECT_EQ(vars.VarSetValue(d, dtDefinition, code, 0), 0);

  // Unset slot: nothing is called, the value is empty.
  TQlnVariant v;
  // Starts with a value in the record, so that the empty type afterwards shows that it was
  // cleared.
  QlnVariant::QlnVariantSetDoubleValue(v, 1);
  uint16_t h = 0;
  EXPECT_EQ(vars.GetVarAsVariant(d, 3, {}, h, v), 0);
  EXPECT_EQ(v.DataType, 0);

  std::vector<std::string> seen;
  uint8_t seenTest = 0;
  size_t seenRelations = 0;
  // Stands in for the evaluator. It raises the level and never lowers it, so nested definitions
  // would keep the highest one. The answer is 46 for one-byte code, which lets the test choose the
  // failing case by the length of the code.
  vars.CalcDef = [&](const std::string& tokens, uint8_t test, TQlnRelationVector relations,
                     TQlnVariant& result, uint16_t& level) -> int16_t {
    seen.push_back(tokens);
    seenTest = test;
    seenRelations = relations.size();
    QlnVariant::QlnVariantSetStringValue(result, u"01.02.2003");
    level = std::max<uint16_t>(level, 2);
    return tokens.size() == 1 ? 46 : 0;
  };
  const uint8_t relations[] = {1, 4};
  // The test kind and both relations must arrive in the evaluator as they were given, and its
  // level must come back in h.
  EXPECT_EQ(vars.GetVarAsVariant(d, 2, relations, h, v), 0);
  EXPECT_EQ(seen.back(), code);
  EXPECT_EQ(seenTest, 2);
  EXPECT_EQ(seenRelations, 2u);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v.StrValue, u"01.02.2003");

  EXPECT_EQ(vars.GetVarAsVariant(514, 3, {}, h, v), 0);  // "today"
  EXPECT_EQ(seen.back(), "\xC8\x05\x28\xCF\x21\x29");
  vars.VarSetValue(d, dtDefinition, "\x3F", 0);
  EXPECT_EQ(vars.GetVarAsVariant(d, 3, {}, h, v), 46);  // the evaluator's error
}

TEST_F(Store, TestModeStoresNothing) {
  const uint16_t r = Real("r");
  vars.VarSetValue(r, dtReal, 1.5, 0);
  vars.SetSysError(3);
  // In test mode an assignment is checked but not carried out. The variable and Error keep their
  // contents, while the returned codes are the usual ones: the error passed in, or 44 for a wrong
  // type.
  vars.TestMode = true;
  EXPECT_EQ(vars.VarSetValue(r, dtReal, 9.0, 5), 5);
  EXPECT_EQ(vars.VarSetValue(r, dtString8, "x", 0), 44);  // still checked
  TQlnVariant v;
  QlnVariant::QlnVariantSetDoubleValue(v, 8);
  EXPECT_EQ(vars.VarSetValueAsVariant(r, v, 0), 0);
  vars.TestMode = false;
  EXPECT_EQ(ReadReal(r), 1.5);
  EXPECT_EQ(vars.GetSysVar(svError), 3);
}

TEST_F(Store, ConstantsAndRefusedTypes) {
  const uint16_t c = vars.NewConstant("Pi", dtReal, 3.25);
  EXPECT_TRUE(vars.IsVarConstant(c));
  EXPECT_FALSE(vars.IsVarConstant(1));
  // c + 1 is not in use. Such a number counts as constant, so nobody takes it for something that
  // can be assigned.
  EXPECT_TRUE(vars.IsVarConstant(c + 1));
  EXPECT_EQ(ReadReal(c), 3.25);
  EXPECT_THROW(vars.NewConstant("s", dtString, 0), rtl::EAssertionFailed);
  try {
    vars.NewVariable("s8", false, false, false, false, dtString8, 0, nullptr);
    FAIL() << "a plain variable of type 1 was created";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid variable data type in TQlnSingleVariable.Create");
  }
  // Variable 1 and Pi. The refused creations must not leave an entry without an object in the
  // table.
  EXPECT_EQ(vars.VarGetCountVariables(), 2);  // nothing half-made
  EXPECT_EQ(GetTypeName(1), "STRING");
  EXPECT_EQ(GetTypeName(3), "REAL");
  EXPECT_EQ(GetTypeName(18), "WIDESTRING");
  EXPECT_EQ(GetTypeName(32), "OBJECT");
  EXPECT_EQ(GetTypeName(1000), "OBJECT");
  // Class types are 32 and the codes from 1000 up, so 999 and 33 lie just outside.
  EXPECT_EQ(GetTypeName(999), "<Unknown type>");
  EXPECT_EQ(GetTypeName(2), "<Unknown type>");
  EXPECT_TRUE(IsClassType(32));
  EXPECT_FALSE(IsClassType(33));
  EXPECT_TRUE(IsClassType(1000));
}

TEST_F(Store, TheTableNeverGrowsIntoTheSystemVariables) {
  // Fills the table to its limit, counting variable 1. One more must raise an exception, since the
  // next entries belong to the system variables.
  for (int i = 2; i <= MaxVariables; ++i) Real("v" + std::to_string(i));
  EXPECT_EQ(vars.VarGetCountVariables(), MaxVariables);
  EXPECT_THROW(Real("one too many"), rtl::EAssertionFailed);
  EXPECT_EQ(vars.VarNr("Error"), 513);
  EXPECT_EQ(vars.GetVarType(513), dtSmallInt);
}

// --- Arrays

TEST_F(Store, ArrayElementAddresses) {
  const uint16_t a = Array("Grid", dtReal, {2, 3});
  // Bounds 2 and 3 give 3 x 4 = 12 elements of 8 bytes, 96 in all. A dimension the array does not
  // have reads as bound 0.
  EXPECT_EQ(vars.VarGetArrayDim(a), 2);
  EXPECT_EQ(vars.GetArrayDim(1, a), 2);
  EXPECT_EQ(vars.GetArrayDim(2, a), 3);
  EXPECT_EQ(vars.GetArrayDim(3, a), 0);
  EXPECT_EQ(vars.GetArraySize(a), 96);
  uint8_t* const memory = vars.GetArrayMemory(a);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 96), std::vector<uint8_t>(96, 0));

  uint8_t* p = nullptr;
  const uint16_t at12[] = {1, 2};
  EXPECT_EQ(vars.GetArrayVar(a, true, p, at12), dtReal);
  EXPECT_EQ(p - memory, 48);  // (1 * 4 + 2) * 8
  const uint16_t last[] = {2, 3};
  EXPECT_EQ(vars.GetArrayVar(a, true, p, last), dtReal);
  // (2 * 4 + 3) * 8 = 88, the start of the last element, which ends exactly at 96.
  EXPECT_EQ(p - memory, 88);

  // Outside the bounds: -81 and no address.
  const std::vector<std::vector<uint16_t>> outside = {
      {3, 0}, {0, 4}, {2, 4}, {65535, 65535}, {1}, {1, 1, 1}, {}};
  // Each index is checked against its own bound, and checking the final address would not be
  // enough: {0, 4} computes to element 4, which lies inside the memory but is really {1, 0}. The
  // number of indices has to fit as well.
  for (const auto& indices : outside) {
    // Starts from a valid address, so the null afterwards shows that the call itself cleared it.
    p = memory;
    EXPECT_EQ(vars.GetArrayVar(a, true, p, indices), -81) << indices.size();
    EXPECT_EQ(p, nullptr);
  }
  // Without index computation: the first element, no check.
  EXPECT_EQ(vars.GetArrayVar(a, false, p, outside[3]), dtReal);
  EXPECT_EQ(p, memory);
  // No array, no variable.
  const uint16_t r = Real("r");
  EXPECT_EQ(vars.GetArrayVar(r, true, p, at12), -81);
  EXPECT_EQ(vars.GetArrayVar(300, false, p, at12), -81);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vars.GetArrayMemory(r), nullptr);

  // Bit arrays: the memory itself, the index checked against the bound.
  const uint16_t bits = Array("Bits", dtBits, {9});
  // Ten elements at eight to a byte need two bytes.
  EXPECT_EQ(vars.GetArraySize(bits), 2);
  const uint16_t nine[] = {9};
  const uint16_t ten[] = {10};
  EXPECT_EQ(vars.GetArrayVar(bits, true, p, nine), dtBits);
  // An index into a bit array does not move the address, so the caller has to pick byte and bit
  // from the index itself.
  EXPECT_EQ(p, vars.GetArrayMemory(bits));
  EXPECT_EQ(vars.GetArrayVar(bits, true, p, ten), -81);
}

TEST_F(Store, ArrayDescriptions) {
  struct Case {
    uint16_t type;
    std::vector<int32_t> bounds;
    int16_t result;
    int32_t element, total;
  };
  // 268435455 elements of 8 bytes make 2147483640, which still fits a 32-bit size. One element
  // more makes 2147483648, one too many, and gives 127. Error 81 stands for bounds that make no
  // array: a negative one, none at all, or eleven of them. Bit arrays round up to whole bytes, so
  // 100 bits take 13.
  const Case cases[] = {
      {dtReal, {2, 3}, 0, 8, 96},
      {dtString8, {4}, 0, 4, 20},
      {dtBits, {99}, 0, 1, 13},
      {dtBits, {7}, 0, 1, 1},
      {dtString, {0}, 0, 8, 8},
      {dtReal, {268435454}, 0, 8, 2147483640},
      {dtReal, {268435455}, 127, 0, 0},
      {dtReal, {65535, 65535, 65535}, 127, 0, 0},
      {dtBits, {2147483647, 7}, 127, 0, 0},
      // Products of bounds past 2^63: 4 x 2^31 x 2^31 wraps to exactly 0.
      {dtReal, {3, 2147483647, 2147483647}, 127, 0, 0},
      {dtReal, {2, 2147483646, 2147483646}, 127, 0, 0},
      {dtBits, {2147483647, 2147483647, 2147483647, 2147483647}, 127, 0, 0},
      {dtString8, {1, 1, 1, 1, 1, 1, 1, 1, 1, 2147483647}, 127, 0, 0},
      {dtReal, {-1}, 81, 0, 0},
      {dtReal, {}, 81, 0, 0},
      {dtReal, std::vector<int32_t>(11, 1), 81, 0, 0},
  };
  for (const auto& c : cases) {
    ArrayRec r;
    EXPECT_EQ(MakeArrayRec(c.type, c.bounds, r), c.result) << c.type << " " << c.bounds.size();
    if (c.result != 0) continue;
    EXPECT_EQ(r.ElementSize, c.element);
    EXPECT_EQ(r.TotalSize, c.total);
    EXPECT_EQ(r.DimCount, c.bounds.size());
    EXPECT_TRUE(ValidArrayRec(c.type, r));
    // One field at a time is spoiled in a correct record. ValidArrayRec has to work out the sizes
    // again from type and bounds, because a description may come from a file.
    ArrayRec bad = r;
    bad.TotalSize += 1;
    EXPECT_FALSE(ValidArrayRec(c.type, bad));
    bad = r;
    bad.ElementSize = 2;
    EXPECT_FALSE(ValidArrayRec(c.type, bad));
    bad = r;
    bad.DimCount = 0;
    EXPECT_FALSE(ValidArrayRec(c.type, bad));
  }
  const ArrayRec real = Dims(dtReal, {3});
  // The bounds suit either type, but an element has 8 bytes for REAL and 4 here, so a description
  // is valid only together with its type.
  EXPECT_FALSE(ValidArrayRec(dtString8, real));
  EXPECT_THROW(vars.NewVariable("x", false, false, false, true, dtString8, 0, &real), rtl::EAssertionFailed);
  const ArrayRec wrapping = WrappingDims();
  EXPECT_FALSE(ValidArrayRec(dtReal, wrapping));
  EXPECT_THROW(vars.NewVariable("w", false, false, false, true, dtReal, 0, &wrapping), rtl::EAssertionFailed);
  // The refused array must not leave its name behind.
  EXPECT_EQ(vars.VarNr("w"), 0);
}

TEST_F(Store, StringArraysOwnTheirElements) {
  const uint16_t a = Array("Names", dtString8, {4});
  SetStrings(a, {"pear", "", "apple"});
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"pear", "", "apple", "", ""}));
  SetStrings(a, {"Pear"});  // replacing frees the old text
  // The list is a separate copy that the caller has to free with LoescheText. The empty element at
  // index 1 ends it, so "apple" at index 2 does not appear.
  QlnText::TTextZeile* lines = vars.GetStringArrayAsTextList(a);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(QlnText::LineText(*lines), "Pear");
  EXPECT_EQ(lines->Next, nullptr);  // up to the first empty element
  QlnText::LoescheText(lines);
  EXPECT_EQ(vars.GetStringArrayAsTextList(Array("Reals", dtReal, {2})), nullptr);

  // Raw copies never reach owned strings.
  char buffer[64] = {};
  // A raw copy would give two owners to the same element text, and writing the zeroed buffer back
  // would lose the texts without freeing them. Both calls therefore move 0 bytes.
  EXPECT_EQ(vars.GetVarBuffer(a, buffer, sizeof buffer), 0);
  EXPECT_EQ(vars.SetVarBuffer(a, buffer, sizeof buffer), 0);
  EXPECT_EQ(Strings(a)[0], "Pear");

  // The first argument says whether the work is really to be done. With false the call answers 0
  // and the texts stay.
  EXPECT_EQ(vars.ClrArray(false, a), 0);
  EXPECT_EQ(Strings(a)[0], "Pear");
  EXPECT_EQ(vars.ClrArray(true, a), 0);
  EXPECT_EQ(Strings(a), std::vector<std::string>(5));
  // 51 means that the variable is no array, 25 that the number is not in use.
  EXPECT_EQ(vars.ClrArray(true, Real("r")), 51);
  EXPECT_EQ(vars.ClrArray(true, 400), 25);
}

TEST_F(Store, RealArraysBuffersAndSearch) {
  const uint16_t a = Array("Nums", dtReal, {4});
  const double values[] = {3, 5.4, 0, 7, 1};
  EXPECT_EQ(vars.SetVarBuffer(a, values, 1000), 40);  // at most the array
  EXPECT_TRUE(vars.InArray(3, a));
  // Elements are compared as rounded whole numbers, so 5.4 counts as 5 and not as 6.
  EXPECT_TRUE(vars.InArray(5, a));
  // A 0 ends the search, so the 7 behind it is not found although it is in the memory.
  EXPECT_FALSE(vars.InArray(7, a));  // behind the first 0
  EXPECT_FALSE(vars.InArray(6, a));
  double back[6] = {};
  // 16 bytes are two elements. The caller's size limits the copy here, as the array's 40 bytes did
  // above, and a negative size copies nothing.
  EXPECT_EQ(vars.GetVarBuffer(a, back, 16), 16);
  EXPECT_EQ(back[1], 5.4);
  EXPECT_EQ(back[2], 0.0);
  EXPECT_EQ(vars.GetVarBuffer(a, back, -5), 0);
  const uint16_t r = Real("r");
  EXPECT_FALSE(vars.InArray(0, r));
  EXPECT_EQ(vars.ClrArray(true, a), 0);
  EXPECT_EQ(vars.GetVarBuffer(a, back, 40), 40);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], 0.0);
}

TEST_F(Store, SortingStringArrays) {
  const uint16_t a = Array("Names", dtString8, {5});
  SetStrings(a, {"pear", "Apple", "", "banana", "apple", "cherry"});
  // With false, or with a negative last index, nothing is sorted and the answer is still 0.
  EXPECT_EQ(vars.SortArrayVar(false, a, 10), 0);
  EXPECT_EQ(vars.SortArrayVar(true, a, -1), 0);
  EXPECT_EQ(Strings(a)[0], "pear");

  EXPECT_EQ(vars.SortArrayVar(true, a, 2), 0);  // the first three only
  // The last argument is an index, so 2 takes in the elements 0 to 2. An empty text sorts first,
  // and the three behind keep their places.
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"", "Apple", "pear", "banana", "apple", "cherry"}));
  EXPECT_EQ(vars.SortArrayVar(true, a, 1000), 0);  // more than there are: all
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"", "Apple", "apple", "banana", "cherry", "pear"}));
  uint8_t* p = nullptr;
  const uint16_t first[] = {0};
  vars.GetArrayVar(a, true, p, first);
  uint8_t* slot;
  // Reads the stored pointer itself, because reading it as text could not tell a null element from
  // an allocated empty one.
  std::memcpy(&slot, p, sizeof slot);
  EXPECT_EQ(slot, nullptr);  // an empty element stays empty
  EXPECT_EQ(stack.GetStackPosition(), 0u);  // the sorter's run was ended

  // The sorter cannot work: 99, the array as it was.
  SetStrings(a, {"b", "a"});
  // With this limit the sorter has no room to run, which forces the failure path. That path also
  // has to end the sorter's run, as the stack position below confirms.
  sorter.SetMemoryLimit(1);
  EXPECT_EQ(vars.SortArrayVar(true, a, 5), 99);
  sorter.SetMemoryLimit(0);
  // SetStrings replaced only the first two elements of the sorted array, so these six in this
  // order are exactly the state before the failed call.
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"b", "a", "apple", "banana", "cherry", "pear"}));
  EXPECT_EQ(stack.GetStackPosition(), 0u);

  EXPECT_EQ(vars.SortArrayVar(true, Array("Reals", dtReal, {3}), 3), 44);
  // Missed holds just the type of the elements here, as there is no second type to name.
  EXPECT_EQ(Missed(), "REAL");
  EXPECT_EQ(vars.SortArrayVar(true, Real("r"), 3), 51);
  EXPECT_EQ(vars.SortArrayVar(true, 499, 3), 25);
}

// --- Mark lists

std::vector<int32_t> MarkNumbers(const QlnMarks::MarkList& list) {
  std::vector<int32_t> out;
  // Collects the numbers in the order of the list without sorting them, so the checks also cover
  // the order.
  for (const QlnMarks::TMarkItem* m = list.First; m; m = m->Next) out.push_back(m->RecNo);
  return out;
}

// The caller owns the items and has to free them with DeleteMarks.
QlnMarks::MarkList ListOf(std::initializer_list<int32_t> numbers) {
  QlnMarks::MarkList list;
  for (int32_t n : numbers) QlnMarks::SetMark(list, n);
  return list;
}

TEST_F(Store, MarkListsFromAndToVariables) {
  const uint16_t nums = Array("Nums", dtReal, {5});
  const uint16_t bits = Array("Bits", dtBits, {20});
  const uint16_t marks = vars.NewVariable("Marks", false, false, false, false, dtMarks, 0, nullptr);

  const double values[] = {4, -2, 2.6, 4, 0, 9};
  vars.SetVarBuffer(nums, values, sizeof values);
  QlnMarks::MarkList list;
  // Elements are rounded and read up to the first 0: 4 is taken, -2 skipped, 2.6 becomes 3, 4 is
  // taken again, and the 9 behind the 0 is never reached.
  EXPECT_EQ(vars.GetVarMarkList(nums, list), 0);
  EXPECT_EQ(MarkNumbers(list), (std::vector<int32_t>{4, 3, 4}));  // an empty list takes all
  QlnMarks::DeleteMarks(list);
  list = ListOf({3});
  // A list that already has entries is added to: 4 is new, while the rounded 3 and the second 4
  // are known by then.
  EXPECT_EQ(vars.GetVarMarkList(nums, list), 0);
  EXPECT_EQ(MarkNumbers(list), (std::vector<int32_t>{3, 4}));  // known numbers skipped
  QlnMarks::DeleteMarks(list);

  // Into a REAL array: the elements behind the list are cleared, so that the
  // array reads back as exactly the list.
  QlnMarks::MarkList two = ListOf({11, 12});
  EXPECT_EQ(vars.SetVarMarkList(nums, two), 0);
  EXPECT_EQ(vars.GetVarMarkList(nums, list), 0);
  EXPECT_EQ(MarkNumbers(list), (std::vector<int32_t>{11, 12}));
  QlnMarks::DeleteMarks(list);
  QlnMarks::MarkList many = ListOf({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(vars.SetVarMarkList(nums, many), 0);  // up to its size
  EXPECT_EQ(vars.GetVarMarkList(nums, list), 0);
  // Bound 5 means six elements, so 7 and 8 find no place, and no error is given for them.
  EXPECT_EQ(MarkNumbers(list), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  QlnMarks::DeleteMarks(list);

  // Bit arrays: numbers of the set bits from 1 on; numbers without a bit
  // are skipped.
  QlnMarks::MarkList odd = ListOf({0, 3, 17, 20, 23, 24, -1, 1000});
  // 21 elements take three bytes, which hold the bits 0 to 23. The numbers 24, -1 and 1000 lie
  // outside them, and 0 does not come back because reading starts at 1.
  EXPECT_EQ(vars.SetVarMarkList(bits, odd), 0);
  EXPECT_EQ(vars.GetVarMarkList(bits, list), 0);
  // 23: beyond the 21 elements, but a bit of the last byte.
  EXPECT_EQ(MarkNumbers(list), (std::vector<int32_t>{3, 17, 20, 23}));
  QlnMarks::DeleteMarks(list);

  // Mark-list variables keep a copy of their own.
  list = ListOf({99});
  EXPECT_EQ(vars.GetVarMarkList(marks, list), 0);  // an empty list replaces it
  // Unlike an array, a mark-list variable does not add to the given list: the 99 is gone.
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(vars.SetVarMarkList(marks, two), 0);
  // Freed before the variable is read, so the numbers below can come only from the variable's own
  // copy.
  QlnMarks::DeleteMarks(two);
  EXPECT_EQ(vars.GetVarMarkList(marks, list), 0);
  EXPECT_EQ(MarkNumbers(list), (std::vector<int32_t>{11, 12}));
  QlnMarks::DeleteMarks(list);

  const uint16_t r = Real("r");
  EXPECT_EQ(vars.GetVarMarkList(r, list), 44);
  EXPECT_EQ(vars.SetVarMarkList(r, many), 44);
  EXPECT_EQ(vars.GetVarMarkList(Array("S", dtString8, {1}), list), 44);
  // Even a number that is not in use answers 44 here, and not 25 as in the value functions.
  EXPECT_EQ(vars.GetVarMarkList(480, list), 44);
  QlnMarks::DeleteMarks(many);
  QlnMarks::DeleteMarks(odd);
}

// --- Jobs, calls and scopes

// A job "Report" with a by-value REAL, a by-reference string, a by-reference
// array parameter and a STRING local.
uint16_t MakeReport(TQlnVariables& vars) {
  const uint16_t job = vars.NewJob("Report", 1, 0x01020304, dtReal);
  const ArrayRec ten = Dims(dtReal, {9});
  // The two flags after the array description mean array and by reference. The records keep the
  // order of these calls, and later tests depend on it.
  vars.AppendLokalParameter(job, "n", nullptr, false, false, 0x2, dtReal);
  vars.AppendLokalParameter(job, "s", nullptr, false, true, 0, dtString8);
  vars.AppendLokalParameter(job, "arr", &ten, true, true, 0, dtReal);
  vars.AppendLokalParameter(job, "tmp", nullptr, false, false, 0, dtString);
  vars.AppendLokalParameter(job, "tmp", nullptr, false, false, 0, dtReal);  // known: skipped
  vars.AppendLokalParameter(job, "", nullptr, false, false, 0, dtReal);     // no name: skipped
  vars.AppendLokalParameter(99, "x", nullptr, false, false, 0, dtReal);     // no such job
  // Parameters and locals share one list of records, and this count tells where the parameters
  // end. The first three are parameters and tmp is a local. It has to be set by hand after the
  // records are appended.
  vars.GetJob(job)->ParamCount = 3;
  return job;
}

TEST_F(Store, JobsAndTheirSignatures) {
  const uint16_t report = MakeReport(vars);
  const uint16_t helper = vars.NewJob("Helper", 2, 0, 0);
  // A job name may be used again. The new job gets the next number, and lookup finds the newer
  // one.
  EXPECT_EQ(vars.NewJob("Report", 1, 0, 0), 3);
  EXPECT_EQ(vars.JobNr("Report"), 3);  // the highest
  EXPECT_EQ(vars.JobNr("report"), 0);
  EXPECT_EQ(vars.JobName(report), "Report");
  EXPECT_EQ(vars.JobType(report), dtReal);
  EXPECT_EQ(vars.JobName(0), "");
  EXPECT_EQ(vars.JobName(4), "");
  // This numbering leaves out Helper, which belongs to unit 2, so procedure 2 is job 3 and not job
  // 2. Job 3 has no parameters, hence the empty signature further down.
  EXPECT_EQ(vars.nProcs(), 2);
  EXPECT_EQ(vars.ProcName(1), "Report");
  EXPECT_EQ(vars.ProcName(2), "Report");
  EXPECT_EQ(vars.ProcName(3), "");
  // One letter for each parameter: R for the REAL by value, s for the string by reference and A
  // for the array. The local tmp does not appear.
  EXPECT_EQ(vars.GetProcParams(1), "RsA");
  EXPECT_EQ(vars.GetProcParams(2), "");
  EXPECT_EQ(vars.GetProcParams(5), "");
  EXPECT_TRUE(vars.FindName(report, "tmp"));
  EXPECT_FALSE(vars.FindName(report, "TMP"));
  EXPECT_FALSE(vars.FindName(7, "tmp"));

  int16_t error = 0;
  vars.NewUnit("Tools", error);
  EXPECT_EQ(vars.JobNr("tools.Helper"), helper);
  EXPECT_EQ(vars.JobNr("Tools.Report"), 0);
  EXPECT_EQ(vars.JobNr("Nope.Helper"), 0);

  // A full job table answers 0, where a full variable table raises an exception.
  while (vars.NewJob("j", 1, 0, 0) != 0) {
  }
  EXPECT_EQ(vars.GetJobCount(), MaxJobs);
  vars.DelJobs();
  EXPECT_EQ(vars.GetJobCount(), 0);
}

TEST_F(Store, RecursiveJobCallsKeepTheirOwnVariables) {
  const uint16_t job = MakeReport(vars);
  // Points into the list that the job owns, so it is valid only while the job exists.
  TParamRec* params = vars.GetJob(job)->First.get();
  const uint16_t text = Text("Caller");
  const uint16_t list = Array("List", dtReal, {9});

  // One call as the solver makes it.
  const auto call = [&](uint16_t argText, uint16_t argList) {
    const uint16_t savedBase = vars.FrameBase;
    // Must be set before InitVars, so that the variables of the call lie above the base and can be
    // removed together.
    vars.FrameBase = vars.GetMaxVarNo();
    // Creates one variable for each record and pushes its number onto the record's chain. The back
    // of a chain is therefore the variable of the innermost call.
    EXPECT_EQ(vars.InitVars(params, true), 0);
    const TParamRec* n = params;
    const TParamRec* s = n->Next.get();
    const TParamRec* arr = s->Next.get();
    // Parameters by reference are still empty after InitVars and must be pointed at the arguments
    // before use.
    EXPECT_TRUE(vars.SetVarReference(s->Chain.back(), argText));
    EXPECT_TRUE(vars.SetVarReference(arr->Chain.back(), argList));
    EXPECT_EQ(vars.VarSetValue(n->Chain.back(), dtReal, 1.5, 0), 0);
    return savedBase;
  };
  const auto leave = [&](uint16_t savedBase) {
    // The order matters. ClearVars works down to the current base, so it must run before the
    // caller's base comes back, or the caller's variables would be deleted too. ExitVars then pops
    // one number from each chain.
    vars.ClearVars();
    vars.FrameBase = savedBase;
    vars.ExitVars(params);
  };

  // The caller's variables end at 3, so this call gets n = 4, s = 5, arr = 6 and tmp = 7. Inside
  // the frame, n is 32768 + 1 and tmp is 32768 + 4.
  const uint16_t outerBase = call(text, list);
  const std::vector<uint16_t> outer = {params->Chain.back(), params->Next->Chain.back()};
  EXPECT_EQ(outer[0], 4);
  EXPECT_EQ(vars.VarNr("n"), 32769);  // relative inside the frame
  EXPECT_EQ(vars.VarNr("tmp"), 32772);
  EXPECT_EQ(vars.GetVarType(32772), dtString);

  // By reference: the parameter is the caller's variable.
  EXPECT_EQ(vars.VarSetValue(outer[1], dtString8, "via ref", 0), 0);
  EXPECT_EQ(SingleOf(vars, text).StrValue, u"via ref");
  uint8_t* p = nullptr;
  const uint16_t at[] = {2};
  EXPECT_EQ(vars.GetArrayVar(params->Next->Next->Chain.back(), true, p, at), dtReal);
  // Element 2 lies 2 * 8 bytes into the caller's own memory, so an array parameter is not a copy.
  EXPECT_EQ(p, vars.GetArrayMemory(list) + 16);
  EXPECT_TRUE(vars.VarIsArray(params->Next->Next->Chain.back()));

  // The recursive call pushes a second number onto every chain.
  const uint16_t innerBase = call(outer[1], list);
  // The second frame starts at base 7 and takes the numbers 8 to 11. Its string argument is the
  // outer parameter, itself a reference, so references can be passed on from call to call.
  EXPECT_EQ(params->Chain.size(), 2u);
  EXPECT_EQ(params->Chain.back(), 8);
  EXPECT_EQ(vars.GetMaxVarNo(), 11);
  leave(innerBase);
  EXPECT_EQ(params->Chain.size(), 1u);
  EXPECT_EQ(params->Chain.back(), outer[0]);  // the outer call sees its own again
  EXPECT_EQ(vars.GetMaxVarNo(), 7);
  EXPECT_EQ(SingleOf(vars, text).StrValue, u"via ref");
  leave(outerBase);
  EXPECT_TRUE(params->Chain.empty());
  EXPECT_EQ(vars.GetMaxVarNo(), 3);
  EXPECT_EQ(SingleOf(vars, text).StrValue, u"via ref");  // the caller's variable lives on
  // ExitVars on empty chains must change nothing, so one call too many does no harm.
  vars.ExitVars(params);  // nothing left to pop
  EXPECT_TRUE(params->Chain.empty());
}

TEST_F(Store, ReferencesOnlyPointDownwards) {
  const uint16_t low = Real("low");
  const uint16_t ref = vars.NewVariable("r", false, false, true, false, dtReal, 0, nullptr);
  const uint16_t high = Real("high");
  // Variables are deleted from the highest number down, so a target above the reference would be
  // gone first and leave it pointing at freed memory.
  EXPECT_FALSE(vars.SetVarReference(ref, high));  // would outlive its object
  EXPECT_FALSE(vars.SetVarReference(ref, ref));
  EXPECT_FALSE(vars.SetVarReference(ref, 300));
  EXPECT_FALSE(vars.SetVarReference(300, low));
  EXPECT_FALSE(vars.SetVarReference(513, low));  // a system variable outlives every variable
  EXPECT_EQ(vars.GetVarType(513), dtSmallInt);
  EXPECT_TRUE(vars.SetVarReference(ref, 513));  // system variables live longest
  EXPECT_TRUE(vars.SetVarReference(ref, low));
  EXPECT_EQ(vars.VarGetVariable(ref), vars.VarGetVariable(low));
  EXPECT_TRUE(vars.SetVarReference(high, low));  // an owned object is freed first
  EXPECT_EQ(vars.VarGetVariable(high), vars.VarGetVariable(low));
  // Re-pointing has turned high from an owner into a reference. The flag matters because it keeps
  // ClearVars from freeing an object that belongs to low.
  EXPECT_EQ(vars.VarGetFlags(high) & vfReference, vfReference);
  vars.ClearVars();
  EXPECT_EQ(vars.GetMaxVarNo(), 1);
}

// An object that another entry shares is never freed under it: re-pointing
// its owner is refused. Entry 1 always owns "T-Eingabe", also while a scope
// keeps a copy of it.
TEST_F(Store, SharedObjectsOutliveTheirReferences) {
  const uint16_t low = Real("low");
  const uint16_t mid = Real("mid");
  const uint16_t ref = vars.NewVariable("r", false, false, true, false, dtReal, 0, nullptr);
  ASSERT_TRUE(vars.SetVarReference(ref, mid));
  EXPECT_FALSE(vars.SetVarReference(mid, low));  // ref shares mid's object
  EXPECT_EQ(vars.VarGetVariable(mid), vars.VarGetVariable(ref));
  // Writing through ref reaches mid's object, so the refused call above left both entries on a
  // living object.
  EXPECT_EQ(vars.VarSetValue(ref, dtReal, 2.5, 0), 0);
  EXPECT_EQ(ReadReal(mid), 2.5);
  EXPECT_TRUE(vars.SetVarReference(ref, low));  // a reference frees nothing
  EXPECT_TRUE(vars.SetVarReference(mid, low));  // nobody shares mid's object now

  EXPECT_FALSE(vars.SetVarReference(1, 513));
  // A scope works with a copy of entry 1, so the entry needs the same protection inside it. If it
  // were re-pointed here, the object would be lost or freed while the saved copy still refers to
  // it.
  vars.MarkVars();
  EXPECT_FALSE(vars.SetVarReference(1, 513));
  vars.ReleaseVars();
  EXPECT_EQ(vars.VarGetVariable(1)->Name, "T-Eingabe");
  EXPECT_EQ(vars.VarGetFlags(1), 0);
}

TEST_F(Store, InitVarsStopsAtTheLimit) {
  const uint16_t job = MakeReport(vars);
  TParamRec* params = vars.GetJob(job)->First.get();
  // Leaves two free numbers for a job with four records, so InitVars can create n and s and then
  // fails at arr.
  for (int i = 2; i <= MaxVariables - 2; ++i) Real("v" + std::to_string(i));
  EXPECT_EQ(vars.InitVars(params, true), 53);
  EXPECT_EQ(vars.GetMaxVarNo(), MaxVariables);  // the two created stay
  // The chains are put back although the two variables stay. A caller that gets 53 therefore has
  // to call ClearVars but must not call ExitVars.
  for (const TParamRec* r = params; r; r = r->Next.get()) EXPECT_TRUE(r->Chain.empty());
  EXPECT_EQ(vars.GetVarType(MaxVariables - 1), dtReal);
  EXPECT_EQ(vars.VarGetFlags(MaxVariables) & vfReference, vfReference);

  vars.ClearVars();

  // A variable that cannot be made (a plain one of type 1) leaves the chains
  // as they were too.
  const uint16_t bad = vars.NewJob("Bad", 1, 0, 0);
  vars.AppendLokalParameter(bad, "n", nullptr, false, false, 0, dtReal);
  vars.AppendLokalParameter(bad, "s", nullptr, false, false, 0, dtString8);
  TParamRec* badParams = vars.GetJob(bad)->First.get();
  // The first record succeeds and the second raises the exception, so a number already pushed onto
  // the first chain has to be taken off again.
  EXPECT_THROW(vars.InitVars(badParams, true), rtl::Exception);
  EXPECT_TRUE(badParams->Chain.empty());

  // Without Params: plain variables, nothing on the chains; hidden aggregate
  // names become definitions.
  vars.ClearVars();
  const uint16_t agg = vars.NewJob("Agg", 1, 0, 0);
  // Without a frame base the two records become the variables 2 and 3, in this order.
  vars.AppendLokalParameter(agg, std::string("\xF0\x00\xFF\x02\x00", 5), nullptr, false, false, 0, dtReal);
  vars.AppendLokalParameter(agg, "n", nullptr, false, true, 0, dtReal);
  TParamRec* aggParams = vars.GetJob(agg)->First.get();
  EXPECT_EQ(vars.InitVars(aggParams, false), 0);
  EXPECT_EQ(vars.GetMaxVarNo(), 3);
  EXPECT_TRUE(vars.VarIsDef(2));
  EXPECT_NE(vars.VarGetVariable(3), nullptr);  // by reference, yet a variable of its own
  EXPECT_TRUE(aggParams->Chain.empty());
}

// An evaluation cut short by an exception leaves its pushes on the stack:
// the scope still gives the variables back, and the exception reaches the
// caller (a failed check in the scope's release would end the process).
TEST_F(Store, ScopeLeftByAnExceptionRestoresTheVariables) {
  const uint16_t keep = Real("Keep");
  vars.VarSetValue(keep, dtReal, 4.0, 0);
  // Taken before the scope opens, as the scope itself keeps its saved state on this stack.
  const QlnStack::TStackPosition before = stack.GetStackPosition();
  EXPECT_THROW(
      {
        TQlnVarScope scope(vars);
        Real("Temp");
        const double pending = 1.5;
        stack.Push(&pending, sizeof pending);
        throw std::runtime_error("evaluation failed");
      },
      std::runtime_error);
  // The pushed double was never popped, so the release has to go back to the position of its own
  // mark and must not expect its data on top.
  EXPECT_EQ(stack.GetStackPosition(), before);
  EXPECT_EQ(vars.GetMaxVarNo(), keep);
  EXPECT_EQ(vars.VarNr("Temp"), 0);
  EXPECT_EQ(ReadReal(keep), 4.0);
}

TEST_F(Store, ScopesRestoreEverythingExactly) {
  const uint16_t keep = Real("Keep");
  vars.VarSetValue(keep, dtReal, 4.0, 0);
  const uint16_t arr = Array("Arr", dtString8, {2});
  SetStrings(arr, {"one"});
  MakeReport(vars);
  int16_t error = 0;
  vars.NewUnit("Lib", error);
  // Both get values other than 0, so that the reset inside the scope and the return afterwards can
  // be seen.
  vars.FrameBase = 2;
  vars.SearchLimit = 3;
  TQlnVariable* const keepObj = vars.VarGetVariable(keep);

  // Sets aside variables, jobs and units. What remains is variable 1 and the system variables, so
  // numbering starts again at 2.
  vars.MarkVars();
  EXPECT_EQ(vars.GetMaxVarNo(), 1);
  EXPECT_EQ(vars.FrameBase, 0);
  EXPECT_EQ(vars.SearchLimit, 0);
  EXPECT_EQ(vars.VarNr("Keep"), 0);
  EXPECT_EQ(vars.VarNr("Error"), 513);
  EXPECT_EQ(vars.JobNr("Report"), 0);
  EXPECT_EQ(vars.GetUnitCount(), 0);
  const uint16_t temp = Real("Temp");
  EXPECT_EQ(temp, 2);
  vars.NewJob("Inner", 1, 0, 0);
  vars.NewUnit("InnerUnit", error);
  {
    // The object opens a second mark and releases it at the end of this block, so scopes nest like
    // brackets.
    TQlnVarScope nested(vars);
    Real("Deeper");
    EXPECT_EQ(vars.VarNr("Temp"), 0);
  }
  EXPECT_EQ(vars.VarNr("Temp"), temp);
  EXPECT_EQ(vars.JobNr("Inner"), 1);
  vars.ReleaseVars();

  EXPECT_EQ(vars.GetMaxVarNo(), 3);
  EXPECT_EQ(vars.FrameBase, 2);
  EXPECT_EQ(vars.SearchLimit, 3);
  // It must be the same object and not an equal copy, since pointers taken before the scope have
  // to stay valid.
  EXPECT_EQ(vars.VarGetVariable(keep), keepObj);
  EXPECT_EQ(vars.VarNr("Temp"), 0);
  vars.SearchLimit = 0;
  vars.FrameBase = 0;
  EXPECT_EQ(ReadReal(keep), 4.0);
  EXPECT_EQ(Strings(arr)[0], "one");
  EXPECT_EQ(vars.GetJobCount(), 1);
  EXPECT_EQ(vars.JobNr("Report"), 1);
  EXPECT_EQ(vars.JobNr("Inner"), 0);
  EXPECT_EQ(vars.GetProcParams(1), "RsA");
  EXPECT_EQ(vars.GetUnitCount(), 1);
  EXPECT_FALSE(vars.NewUnit("lib", error));
  EXPECT_EQ(stack.GetStackPosition(), 0u);
  // Each release needs an open mark. One too many is a fault of the caller and raises an
  // exception.
  EXPECT_THROW(vars.ReleaseVars(), rtl::EAssertionFailed);  // no mark open
}

TEST_F(Store, AStoreFreedInsideAScopeLosesNothing) {
  // Run under the leak checker: the saved variables, jobs and units are
  // freed with the store.
  auto inner = std::make_unique<TQlnVariables>(stack, sorter);
  inner->NewVariable("a", false, false, false, false, dtReal, 0, nullptr);
  inner->NewJob("j", 1, 0, 0);
  int16_t error = 0;
  inner->NewUnit("u", error);
  inner->MarkVars();
  inner->NewVariable("b", false, false, false, false, dtReal, 0, nullptr);
  inner->MarkVars();
  // Two marks are open here. The destructor has to free what each of them set aside and take its
  // data off the shared stack, which lives on.
  inner.reset();
  EXPECT_EQ(stack.GetStackPosition(), 0u);
}

// --- Persistence

// A store with every kind of variable, and the bytes its variables save to.
class Persistence : public Store {
 protected:
  void SetUp() override {
    // The base fixture resets the globals first, before variables are created and filled.
    Store::SetUp();
    // Created in this order, the variables get the numbers 2 to 13: Amount is 2, Pi 5, Grid 6,
    // Alias 11, the aggregate 12 and x 13. The loading tests use some of these numbers directly.
    const uint16_t amount = Real("Amount", 0x0A);
    vars.VarSetValue(amount, dtReal, 12.5, 0);
    vars.VarSetValue(Text("Title"), dtString8, "lost", 0);
    const uint16_t def = vars.NewVariable("Total", false, true, false, false, dtDefinition, 0x4, nullptr);
    vars.VarSetValue(def, dtDefinition, "\xFF\x02\x00", 0);
    vars.NewConstant("Pi", dtReal, 3.25);
    Array("Grid", dtReal, {2, 3});
    SetStrings(Array("Names", dtString8, {4}), {"lost"});
    Array("Seen", dtBits, {99});
    vars.NewVariable("Picked", false, false, false, false, dtMarks, 0, nullptr);
    vars.NewVariable("Browser", false, false, false, false, dtObject, 0, nullptr);
    const uint16_t alias = vars.NewVariable("Alias", false, false, true, false, dtReal, 0, nullptr);
    vars.SetVarReference(alias, amount);
    vars.NewVariable(aggregate, false, true, false, false, dtReal, 0, nullptr);
    int16_t error = 0;
    vars.NewUnit("Lib", error);
    vars.CurrentUnit = 2;
    Real("x");
    vars.CurrentUnit = 1;

    // The count 13 includes variable 1, but only twelve entries follow, since each store brings
    // that one itself. An array has its description where others have their table set, and only
    // the constant carries a value. The two texts "lost" are there to show that ordinary values
    // are not saved.
    expected.u16(13)
        .var(0, "Amount", dtReal, 1).u64(0x0A)
        .var(0, "Title", dtString, 1).u64(0)
        .var(vfDefinition, "Total", dtDefinition, 1).u64(0x4)
        .var(vfConstant, "Pi", dtReal, 1).u64(0).f64(3.25)
        .var(vfArray, "Grid", dtReal, 1).dims(Dims(dtReal, {2, 3}))
        .var(vfArray, "Names", dtString8, 1).dims(Dims(dtString8, {4}))
        .var(vfArray, "Seen", dtBits, 1).dims(Dims(dtBits, {99}))
        .var(0, "Picked", dtMarks, 1).u64(0)
        .var(0, "Browser", dtObject, 1).u64(0)
        .var(vfReference, "Amount", dtReal, 1).u64(0x0A)  // the object it shares
        .var(vfDefinition, aggregate, dtReal, 1).u64(0)
        .var(0, "x", dtReal, 2).u64(0);
  }
  // The length is given because the literal contains zero bytes, at the first of which it would
  // otherwise end.
  const std::string aggregate{"\xF0\x00\xFF\x2E\x00", 5};
  VarBytes expected;
};

TEST_F(Persistence, VariablesSaveByteForByte) {
  const std::string saved = SaveVariables(vars);
  EXPECT_EQ(saved, expected.s());
  // A known byte: the 49-byte description of Grid starts with its bounds.
  ArrayRec grid;
  // Steps over the 4 letters of the name, the 2-byte type and the 1-byte unit.
  const size_t at = saved.find("Grid") + 4 + 2 + 1;
  std::memcpy(&grid, saved.data() + at, sizeof grid);
  EXPECT_EQ(grid.Bounds[0], 2);
  EXPECT_EQ(grid.Bounds[1], 3);
  EXPECT_EQ(grid.TotalSize, 96);
}

TEST_F(Persistence, VariablesLoadBack) {
  const std::string saved = SaveVariables(vars);
  OtherStore other;
  TQlnVariables& loaded = other.vars;
  // Loading replaces the contents and does not add to them, so this variable must be gone
  // afterwards.
  loaded.NewVariable("Replaced", false, false, false, false, dtReal, 0, nullptr);
  ASSERT_EQ(LoadVariables(loaded, saved), 0);

  ASSERT_EQ(loaded.VarGetCountVariables(), 13);
  EXPECT_EQ(loaded.VarNr("Replaced"), 0);
  for (uint16_t i = 1; i <= 13; ++i) {
    EXPECT_EQ(loaded.VarGetVariable(i)->Name, vars.VarGetVariable(i)->Name) << i;
    EXPECT_EQ(loaded.GetVarType(i), vars.GetVarType(i)) << i;
    EXPECT_EQ(loaded.VarGetFlags(i), vars.VarGetFlags(i)) << i;
    EXPECT_EQ(loaded.VarGetVariable(i)->UnitNo, vars.VarGetVariable(i)->UnitNo) << i;
    EXPECT_EQ(loaded.VarGetFiles(i), vars.VarGetFiles(i)) << i;
    EXPECT_EQ(loaded.VarGetArrayDim(i), vars.VarGetArrayDim(i)) << i;
    EXPECT_EQ(loaded.GetArraySize(i), vars.GetArraySize(i)) << i;
  }
  // Only constants keep their values.
  TQlnVariant v;
  uint16_t h = 0;
  // Pi is looked up by name, while the entries after it are read by the numbers they had when
  // saved, which loading has to preserve.
  loaded.GetVarAsVariant(loaded.VarNr("Pi"), 3, {}, h, v);
  EXPECT_EQ(v.AsDouble(), 3.25);
  loaded.GetVarAsVariant(2, 3, {}, h, v);
  EXPECT_EQ(v.AsDouble(), 0.0);
  EXPECT_EQ(SingleOf(loaded, 3).StrValue, u"");
  EXPECT_EQ(SingleOf(loaded, 4).Tokens(), "");
  EXPECT_TRUE(loaded.VarIsDef(4));
  // The saved reference owns a copy now, and lookups still pass over it.
  EXPECT_NE(loaded.VarGetVariable(11), loaded.VarGetVariable(2));
  // Entry 11 is named Amount as well and lies higher. Lookup still answers 2, because the
  // reference flag was loaded with it.
  EXPECT_EQ(loaded.VarNr("Amount"), 2);
  EXPECT_EQ(loaded.VarNr(aggregate), 12);
  // Saving again gives the same bytes.
  EXPECT_EQ(SaveVariables(loaded), saved);
}

TEST_F(Persistence, ProceduresSaveAndLoadByteForByte) {
  MakeReport(vars);
  vars.NewJob("Helper", 2, -1, 0);
  VarBytes bytes;
  // Each job is written as name, unit, value, parameter count and type, then its records. The
  // count is 3 although four records follow, because tmp is a local. An empty name ends the
  // records, which works because a record without a name is never added to a job.
  bytes.u16(2)
      .str("Report").u8(1).i32(0x01020304).u16(3).u16(dtReal)
      .str("n").u16(dtReal).u8(0).u8(0).u64(0x2)
      .str("s").u16(dtString8).u8(1).u8(0).u64(0)
      .str("arr").u16(dtReal).u8(1).u8(1).u64(0).dims(Dims(dtReal, {9}))
      .str("tmp").u16(dtString).u8(0).u8(0).u64(0)
      .i32(0)
      .str("Helper").u8(2).i32(-1).u16(0).u16(0)
      .i32(0);
  const std::string saved = SaveProcedures(vars);
  EXPECT_EQ(saved, bytes.s());

  OtherStore other;
  TQlnVariables& loaded = other.vars;
  loaded.NewJob("Old", 1, 0, 0);
  int16_t error = 0;
  loaded.NewUnit("Gone", error);
  // Loading procedures starts the units afresh, so both the unit and this choice must be undone:
  // no units, and unit 1 current.
  loaded.CurrentUnit = 2;
  ASSERT_EQ(LoadProcedures(loaded, saved), 0);
  EXPECT_EQ(loaded.GetJobCount(), 2);
  EXPECT_EQ(loaded.JobNr("Old"), 0);
  EXPECT_EQ(loaded.GetUnitCount(), 0);
  EXPECT_EQ(loaded.CurrentUnit, 1);
  EXPECT_EQ(loaded.GetProcParams(1), "RsA");
  EXPECT_EQ(loaded.GetJob(1)->Value, 0x01020304);
  // The unit number stays with the job even though the loaded store has no units.
  EXPECT_EQ(loaded.GetJob(2)->UnitNo, 2);
  EXPECT_TRUE(loaded.FindName(1, "tmp"));
  EXPECT_EQ(SaveProcedures(loaded), saved);
}

TEST_F(Persistence, DamagedVariableFilesLeaveTheStoreAsItWas) {
  const std::string saved = SaveVariables(vars);
  OtherStore other;
  TQlnVariables& target = other.vars;
  const uint16_t keep = target.NewVariable("Keep", false, false, false, false, dtReal, 0, nullptr);
  target.VarSetValue(keep, dtReal, 8.0, 0);
  // Checks the count, the name and the value, because a load that clears or replaces too early
  // could spoil one of them and leave the others.
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(target.VarGetCountVariables(), 2) << what;
    EXPECT_EQ(target.VarNr("Keep"), keep) << what;
    EXPECT_EQ(SingleOf(target, keep).AsDouble(), 8.0) << what;
  };

  // Every cut of the file.
  for (size_t n = 0; n < saved.size(); ++n) {
    // The cuts fall inside each field of the file, from empty to one byte short. None may load,
    // and the old variables must survive, so the new ones have to be read completely before they
    // replace anything.
    EXPECT_NE(LoadVariables(target, saved.substr(0, n)), 0) << n;
    unchanged("cut at " + std::to_string(n));
  }

  // Count 2 stands for variable 1 and one entry that follows.
  const auto head = [](uint16_t count) { return VarBytes().u16(count); };
  struct Case {
    const char* what;
    std::string bytes;
  };
  ArrayRec lying = Dims(dtReal, {3});
  // Four elements of 8 bytes need 32, so this size promises far more memory than the bounds give.
  lying.TotalSize = 2147483647;
  // Four elements of 8 bytes do make 32, so this record agrees with itself. Only the element size
  // is wrong for its type.
  ArrayRec wrongElement = Dims(dtString8, {3});
  wrongElement.ElementSize = 8;
  wrongElement.TotalSize = 32;
  ArrayRec tooManyDims = Dims(dtReal, {3});
  // One more dimension than a description can hold, so following this count would read past the
  // bounds.
  tooManyDims.DimCount = 11;
  const ArrayRec wrapping = WrappingDims();
  // Many of these entries are complete apart from the named fault, so reaching the end of the data
  // would not be enough to reject them. The negative name length, for instance, is followed by
  // twenty bytes that could be read.
  const Case cases[] = {
      {"count 513", head(513).s() + saved.substr(2)},
      {"count 65535", head(65535).s()},
      {"more variables than written", head(14).s() + saved.substr(2)},
      {"name longer than the file", head(2).u8(0).i32(1000).s() + "abc"},
      {"negative name length", head(2).u8(0).i32(-1).s() + std::string(20, '\0')},
      {"plain variable of type 1", head(2).var(0, "s", dtString8, 1).u64(0).s()},
      {"array size that lies", head(2).var(vfArray, "a", dtReal, 1).dims(lying).s()},
      {"array element size", head(2).var(vfArray, "a", dtString8, 1).dims(wrongElement).s()},
      {"eleven dimensions", head(2).var(vfArray, "a", dtReal, 1).dims(tooManyDims).s()},
      {"bounds whose product wraps", head(2).var(vfArray, "a", dtReal, 1).dims(wrapping).s()},
      {"constant array", head(2).var(vfArray | vfConstant, "a", dtReal, 1).dims(Dims(dtReal, {1})).f64(1).s()},
      {"constant of type 18", head(2).var(vfConstant, "c", dtString, 1).u64(0).str("x").s()},
      {"constant text too long", head(2).var(vfConstant, "c", dtDefinition, 1).u64(0).i32(50).s()},
  };
  for (const auto& c : cases) {
    // Goes on with the same store each time, so damage left by one case would show in those after
    // it.
    EXPECT_NE(LoadVariables(target, c.bytes), 0) << c.what;
    unchanged(c.what);
  }
  // A good file after all of them still loads.
  EXPECT_EQ(LoadVariables(target, saved), 0);
  EXPECT_EQ(target.VarGetCountVariables(), 13);
}

TEST_F(Persistence, DamagedProcedureFilesLeaveTheStoreAsItWas) {
  MakeReport(vars);
  const std::string saved = SaveProcedures(vars);
  OtherStore other;
  TQlnVariables& target = other.vars;
  target.NewJob("Old", 1, 0, 0);
  int16_t error = 0;
  // The unit is needed as well as the job: a successful load drops the units, so a failed one must
  // not have done that already.
  target.NewUnit("Kept", error);
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(target.GetJobCount(), 1) << what;
    EXPECT_EQ(target.JobNr("Old"), 1) << what;
    EXPECT_EQ(target.GetUnitCount(), 1) << what;
  };
  for (size_t n = 0; n < saved.size(); ++n) {
    // Cuts in the middle of a job's records matter most here, as the jobs read before the cut must
    // not reach the store.
    EXPECT_NE(LoadProcedures(target, saved.substr(0, n)), 0) << n;
    unchanged("cut at " + std::to_string(n));
  }
  // Writes the head of a single job up to its type. The cases add the records, so the parameter
  // count can be made to disagree with them.
  const auto job = [](uint16_t params) {
    return VarBytes().u16(1).str("J").u8(1).i32(0).u16(params).u16(0);
  };
  ArrayRec bad = Dims(dtReal, {9});
  bad.Bounds[0] = -1;
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A repeated name is not added again, so two records named "a" make one parameter and fall short
  // of the count 2. A parameter count above the real number of records would send later code past
  // the end of the list.
  const Case cases[] = {
      {"513 jobs", VarBytes().u16(513).s() + saved.substr(2)},
      {"more parameters than records", job(1).i32(0).s()},
      {"duplicate names do not count twice",
       job(2).str("a").u16(3).u8(0).u8(0).u64(0).str("a").u16(3).u8(0).u8(0).u64(0).i32(0).s()},
      {"bad array description", job(0).str("a").u16(3).u8(0).u8(1).u64(0).dims(bad).i32(0).s()},
      {"bounds whose product wraps",
       job(0).str("a").u16(3).u8(0).u8(1).u64(0).dims(WrappingDims()).i32(0).s()},
      {"name of 256 characters", job(0).str(std::string(256, 'n')).s()},
      {"no end of the records", job(0).str("a").u16(3).u8(0).u8(0).u64(0).s()},
  };
  for (const auto& c : cases) {
    EXPECT_NE(LoadProcedures(target, c.bytes), 0) << c.what;
    unchanged(c.what);
  }
}

TEST_F(Persistence, ReadErrorsAreSticky) {
  // A memory file that failed earlier reads nothing.
  const std::string saved = SaveVariables(vars);
  RamFile f;
  OpenBytes(f, saved);
  // Set after OpenBytes, which resets it. The data itself is good, so the answer 2 can only be the
  // old error.
  RamFileResult = 2;
  EXPECT_EQ(vars.VarReadVariables(f), 2);
  // The failed read must not have emptied the store either.
  EXPECT_EQ(vars.VarGetCountVariables(), 13);
  // Writing into a full memory file answers its error.
  RamFile small;
  OpenBytes(small, std::string(5, '\0'));
  // The count takes two of the five bytes and the first flags one, so the 4-byte name length no
  // longer fits. OpenBytes had reset the error, so this 2 comes from the write.
  EXPECT_EQ(vars.VarWriteVariables(small), 2);
}

}  // namespace
