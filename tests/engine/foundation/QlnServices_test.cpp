/*
 * Tests the session object TQlnServices: its defaults, error record, owner callbacks, owned
 * objects and language drivers, together with the set routines for relation indexes. A language
 * driver is a shared library that replaces the session's text comparison; once a choice is made,
 * another driver is refused until ResetLangDriver. Error texts take part of their wording from the
 * global QlnError::Missed, so tests set it first and put it back to a blank afterwards. The driver
 * tests need the libraries in QLN_LANGDRIVER_DIR and one beside the program, and they look into
 * /proc to see what is loaded.
 */
#include "foundation/QlnServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"

namespace {

using namespace QlnServices;
using QlnString::scoCaseSensitive;
using QlnString::scoPartialCompare;
using QlnString::TStrCmpOptions;

TEST(QlnServices, Defaults) {
  TQlnServices s(7);
  EXPECT_EQ(s.SessionHandle, 7);
  EXPECT_EQ(s.DecimalChar, ',');
  // "*" means that no choice of driver has been made yet; an empty name is a choice of its own,
  // the built-in comparison.
  EXPECT_EQ(s.LangDriver, "*");
  EXPECT_EQ(s.LangDriverHandle, nullptr);
  EXPECT_EQ(s.BlobBlockSize, 512);
  EXPECT_EQ(s.IndexPageSize, 4096);
  EXPECT_EQ(s.LastError, 0);
  EXPECT_EQ(s.LastErrorText, "");
  EXPECT_EQ(s.ErrorPosCode, 0);
  EXPECT_EQ(s.ErrorPosition, 0);
  EXPECT_EQ(s.ErrorSource, "");
  EXPECT_TRUE(s.NotifyChanges);
  EXPECT_TRUE(s.SendActive);
  EXPECT_EQ(s.ConnectionId, 0u);
  EXPECT_EQ(s.UserName, "");
  EXPECT_EQ(s.NetPaths, "");
  EXPECT_EQ(s.ProjectDir, "");
  EXPECT_EQ(s.CompareOptions, TStrCmpOptions());
  EXPECT_EQ(s.ReadLockSet, 0u);
  EXPECT_EQ(s.WriteLockSet, 0u);
  for (bool b : s.InUpdateFile) EXPECT_FALSE(b);
  // The stack and the sorter exist from construction on. Coder, solver and both file systems stay
  // null until they are supplied.
  EXPECT_NE(s.Stack, nullptr);
  EXPECT_NE(s.Sorter, nullptr);
  EXPECT_EQ(s.Coder, nullptr);
  EXPECT_EQ(s.Solver, nullptr);
  EXPECT_EQ(s.DataFileSystem, nullptr);
  EXPECT_EQ(s.LockFileSystem, nullptr);
  EXPECT_EQ(s.PasswordCallback, nullptr);
  EXPECT_EQ(s.DatabaseType, dbtSingleFile);
}

TEST(QlnServices, PrivateDirEndsWithADelimiter) {
  TQlnServices s(1);
  // An empty name selects the temporary directory of the system instead of leaving the setting
  // empty.
  s.SetPrivateDir("");
  EXPECT_EQ(s.PrivateDir, win::GetTempPath());
  ASSERT_FALSE(s.PrivateDir.empty());
  EXPECT_TRUE(win::IsPathDelimiter(s.PrivateDir.back()));
  s.SetPrivateDir("C:\\work");
  EXPECT_EQ(s.PrivateDir, "C:\\work\\");
  s.SetPrivateDir("C:\\work\\");
  EXPECT_EQ(s.PrivateDir, "C:\\work\\");
  // A slash counts as a delimiter as well, so no backslash is added after it.
  s.SetPrivateDir("/var/tmp/");
  EXPECT_EQ(s.PrivateDir, "/var/tmp/");
}

TEST(QlnServices, LastErrorTexts) {
  TQlnServices s(1);
  // Codes go in positive and are stored negated; a code that is already negative trips the
  // assertion at the end of this test.
  s.SetLastError(2, "a.dat");
  EXPECT_EQ(s.LastError, -2);
  EXPECT_EQ(s.LastErrorText, "Error while reading from file \"a.dat\"");
  // The text for 19 has no place for a name, so the argument has no effect.
  s.SetLastError(19, "ignored");
  EXPECT_EQ(s.LastErrorText, "Record not found");
  // An error can have an empty text, so only LastError tells whether one is recorded.
  s.SetLastError(57, "a.dat");
  EXPECT_EQ(s.LastError, -57);
  EXPECT_EQ(s.LastErrorText, "");
  // A code without a text of its own gets the fallback, which shows the negated number.
  s.SetLastError(1000, "");
  EXPECT_EQ(s.LastError, -1000);
  EXPECT_EQ(s.LastErrorText, "Error -1000 (GetUserErrMsg callback not available).");
  s.SetLastError(0, "x");
  EXPECT_EQ(s.LastError, 0);
  EXPECT_EQ(s.LastErrorText, "");
  EXPECT_THROW(s.SetLastError(-2, "a.dat"), rtl::EAssertionFailed);
}

// Lets destructors reach the log of the running test. It must point to a live vector whenever a
// logged object is freed, because they use it without a null check.
std::vector<std::string>* destructionLog = nullptr;

TEST(QlnServices, SyntaxErrorWithPosition) {
  TQlnServices s(1);
  QlnError::Missed = "\")\"";
  // The tab becomes a single blank, which keeps the character positions valid. ErrorPosition keeps
  // the 200 as given, while ErrorPos is limited to the length of the source, 8.
  s.SetErrorPos(25, "a\tb = (c", 200);  // 8 characters
  EXPECT_EQ(s.ErrorSource, "a b = (c");
  EXPECT_EQ(s.ErrorPosition, 200);
  EXPECT_EQ(s.ErrorPos, 8);
  EXPECT_EQ(s.ErrorPosCode, 25);
  EXPECT_EQ(s.ErrorMissed, "\")\"");
  EXPECT_EQ(s.LastError, -25);
  EXPECT_EQ(s.LastErrorText, "Syntax error");
  // The system variable receives the positive code, LastError the negated one.
  EXPECT_EQ(s.Variables->GetSysVar(QlnVars::svError), 25);

  // Long sources and missing texts are cut to 255 and 40 characters.
  QlnError::Missed = std::string(60, 'm');
  // The message is built from the missing text after it was cut, so it ends in 40 characters and
  // not 60.
  s.SetErrorPos(50, std::string(300, 's'), 3);
  EXPECT_EQ(s.ErrorSource.size(), 255u);
  EXPECT_EQ(s.ErrorMissed, std::string(40, 'm'));
  EXPECT_EQ(s.ErrorPos, 3);
  EXPECT_EQ(s.LastErrorText, "Unknown identifier: " + std::string(40, 'm'));
  QlnError::Missed = " ";
}

TEST(QlnServices, RunTimeErrorKeepsTheFirstPosition) {
  TQlnServices s(1);
  QlnError::Missed = "x";
  // The last argument tells whether a position already recorded may be overwritten; here none is
  // recorded, so false still stores it.
  s.SetLastErrorPos(44, 5, "first", false);
  EXPECT_EQ(s.ErrorPosCode, 44);
  EXPECT_EQ(s.ErrorPos, 5);
  EXPECT_EQ(s.LastError, -44);
  EXPECT_EQ(s.LastErrorText, "Type mismatch: x");

  // Clears the last error but not the recorded position. That is why the next call is ignored
  // altogether and LastError stays 0.
  s.SetLastError(0, "");
  s.SetLastErrorPos(50, 9, "second", false);  // a position is recorded already
  EXPECT_EQ(s.ErrorSource, "first");
  EXPECT_EQ(s.ErrorPos, 5);
  EXPECT_EQ(s.LastError, 0);

  s.SetLastErrorPos(50, 300, "second", true);
  EXPECT_EQ(s.ErrorSource, "second");
  // SetErrorPos would have limited this to the 6 characters of "second".
  EXPECT_EQ(s.ErrorPos, 300);  // not limited by the length
  EXPECT_EQ(s.ErrorPosition, 300);
  EXPECT_EQ(s.LastError, -50);

  // Source and system variable follow the call even for code 0; only LastError keeps the earlier
  // -50.
  s.SetLastErrorPos(0, 1, "third", true);  // code 0 records no last error
  EXPECT_EQ(s.ErrorSource, "third");
  EXPECT_EQ(s.LastError, -50);
  EXPECT_EQ(s.Variables->GetSysVar(QlnVars::svError), 0);
  QlnError::Missed = " ";
}

TEST(QlnServices, CallbacksOfTheOwner) {
  TQlnServices s(3);
  // These two callbacks are required: calling them unset is an assertion failure. The two for
  // deleting an index are optional, and without them deletion is allowed.
  EXPECT_THROW(s.FindRltnIdx("a.dat"), rtl::EAssertionFailed);
  EXPECT_THROW(s.CalcRltnHdl(1), rtl::EAssertionFailed);
  EXPECT_TRUE(s.CanDeleteIndex(1, 2));
  s.IndexDeleted(1, 2);  // unset: nothing happens

  s.OnFindRltnIdx = [](const std::string& name) -> TQlnRltnIdx { return name == "a.dat" ? 4 : 0; };
  // 512 + 4 = 516 has the index 4 in its low byte, the layout that the handle routines tested
  // further down rely on.
  s.OnCalcRltnHdl = [](TQlnRltnIdx idx) -> int16_t { return static_cast<int16_t>(512 + idx); };
  EXPECT_EQ(s.FindRltnIdx("a.dat"), 4);
  EXPECT_EQ(s.FindRltnIdx("b.dat"), 0);
  EXPECT_EQ(s.CalcRltnHdl(4), 516);

  std::vector<int> seen;
  // The result arrives as true, so a callback has to act only to forbid a deletion. The session's
  // own handle, 3, comes as the first argument.
  s.CanDeleteIndexProc = [&](int16_t session, TQlnRltnIdx idx, uint16_t index, bool& result) {
    EXPECT_TRUE(result);
    seen = {session, idx, index};
    result = index != 2;
  };
  s.IndexDeletedProc = [&](int16_t session, TQlnRltnIdx idx, uint16_t index) {
    // The extra -1 tells this callback's record from that of the one above.
    seen = {session, idx, index, -1};
  };
  EXPECT_FALSE(s.CanDeleteIndex(5, 2));
  EXPECT_EQ(seen, (std::vector<int>{3, 5, 2}));
  EXPECT_TRUE(s.CanDeleteIndex(5, 3));
  s.IndexDeleted(6, 1);
  EXPECT_EQ(seen, (std::vector<int>{3, 6, 1, -1}));
}

// File systems, coder and solver that note when they are freed.
class LoggedFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  // The name tells the lock file system from the data file system in the log, since both are of
  // this type.
  explicit LoggedFileSystem(std::string name) : name_(std::move(name)) {}
  ~LoggedFileSystem() override { destructionLog->push_back(name_); }

 private:
  std::string name_;
};
// The interfaces' operations are never called here.
class LoggedCoder : public TQlnCoderBase {
 public:
  ~LoggedCoder() override { destructionLog->push_back("Coder"); }
  bool IstGleicheFormel(int16_t, const std::string&, const std::string&) override { return false; }
  int16_t CheckExpression(int16_t, std::string&, TQlnRltnIdxSet&, std::u16string_view,
                          int32_t&) override { return 0; }
  uint16_t InitDef(const std::string&, TQlnRltnIdxSet&, int16_t&) override { return 0; }
  void SplitVarStr(const std::string&, SourceVarRec&) override {}
  int16_t Transform(int16_t, std::string&, TQlnRltnIdxSet&, std::u16string_view) override { return 0; }
  std::string Reconvert(const std::string&, uint16_t, uint16_t, uint16_t&) override { return {}; }
  void SetReconvert(int16_t, const std::string&, uint16_t, uint16_t, bool) override {}
  void TestReconvert(int16_t, const std::string&, uint16_t, uint16_t) override {}
  void DefineVars(uint16_t, const std::string&, int32_t&, bool, int16_t&) override {}
};
class LoggedSolver : public TQlnSolverBase {
 public:
  ~LoggedSolver() override { destructionLog->push_back("Solver"); }
  uint16_t GetPriority() override { return 0; }
  void CheckSummen(TQlnRltnIdxSet) override {}
  void ClearSummen(uint16_t, TQlnRltnIdxSet, bool) override {}
  std::vector<uint16_t> Aggregates(TQlnRltnIdxSet) override { return {}; }
  void AddAggregates(const std::vector<uint16_t>&, TAggregateState*) override {}
  void SetAggregates(const std::vector<uint16_t>&, const TAggregateState*) override {}
  int16_t Solve(const std::string&, uint16_t&) override { return 0; }
  int16_t Berechne(const std::string&, int32_t&, uint8_t, QlnVariant::TOldValueBuffer&,
                   uint16_t&) override { return 0; }
  int16_t CalcExpression(const std::string&, int32_t&, uint8_t, TQlnRelationVector,
                         QlnVariant::TQlnVariant&, uint16_t&) override { return 0; }
  int16_t CalcDef(const std::string&, uint8_t, TQlnRelationVector, QlnVariant::TQlnVariant&,
                  uint16_t&) override { return 0; }
  void ClearPriority() override {}
  bool X_Passt(const std::string&, uint8_t, TQlnRelationVector, int16_t&, uint16_t&) override {
    return false;
  }
  int16_t TestSelektion(const std::string&, uint16_t) override { return 0; }
  uint16_t FormNr(int32_t&, const std::string&) override { return 0; }
};

TEST(QlnServices, OwnsAndFreesInOrder) {
  std::vector<std::string> log;
  destructionLog = &log;
  {
    // The inner block frees the session while the log still exists and destructionLog still points
    // to it.
    TQlnServices s(1);
    // The store tells its object callback about the handle of "SysBrowser"
    // when it is freed.
    s.Variables->ObjectProc = [](int32_t, uint8_t) { destructionLog->push_back("Variables"); };
    // Coder before solver and lock before data file system: the order of assignment differs from
    // both the expected order of freeing and its reverse, so the log shows an order set by the
    // session itself.
    s.Coder = std::make_unique<LoggedCoder>();
    s.Solver = std::make_unique<LoggedSolver>();
    s.SetDatabaseType(dbtDbDirectory);
    s.SetLockFileSystem(std::make_unique<LoggedFileSystem>("LockFileSystem"));
    s.SetDataFileSystem(std::make_unique<LoggedFileSystem>("DataFileSystem"));
    EXPECT_EQ(s.DatabaseType, dbtDbDirectory);
    // With everything in place a second assignment is refused by each of the three setters. The
    // rejected objects are of the plain class, so freeing them adds nothing to the log.
    EXPECT_THROW(s.SetDataFileSystem(std::make_unique<vlFileSystem::TvlOSFileSystem>()),
                 rtl::EAssertionFailed);
    EXPECT_THROW(s.SetLockFileSystem(std::make_unique<vlFileSystem::TvlOSFileSystem>()),
                 rtl::EAssertionFailed);
    EXPECT_THROW(s.SetDatabaseType(dbtSingleFile), rtl::EAssertionFailed);
  }
  destructionLog = nullptr;
  // The file systems go first, then the solver before the coder, and the variables last.
  EXPECT_EQ(log, (std::vector<std::string>{"LockFileSystem", "DataFileSystem", "Solver", "Coder",
                                           "Variables"}));
}

TEST(QlnServices, MaximumStrings) {
  EXPECT_EQ(TQlnServices::MaximumStringL(3), "\xFE\xFE\xFE");
  EXPECT_EQ(TQlnServices::MaximumStringL(0), "");
  TQlnServices s(1);
  // Three 0xFE characters sort above ordinary text under the built-in comparison, so such a string
  // can serve as an upper bound.
  EXPECT_GT(s.StrCompare(TQlnServices::MaximumStringL(3), "zzz", {}), 0);
}

// The wide maximum must stay above every wide text, not only above those
// whose characters fit in 8 bits.
TEST(QlnServices, MaximumStringUIsAboveEveryWideText) {
  TQlnServices s(1);
  const std::u16string max = TQlnServices::MaximumStringU(3);
  // The text of three U+FFFE has the same length as the maximum and rules out one made of U+FFFE
  // itself, which would compare equal. Both argument orders are checked, as the comparison must be
  // consistent when they are swapped.
  for (const std::u16string text : {u"zzz", u"\u00FE\u00FE\u00FE", u"\u00FF\u00FF\u00FF", u"\u0416\u0436",
                                    u"\u4E2D\u6587", u"\uFFFE\uFFFE\uFFFE", u"\u0141"}) {
    for (QlnString::TStrCmpOptions options : {QlnString::TStrCmpOptions{},
                                              QlnString::TStrCmpOptions{QlnString::scoCaseSensitive}}) {
      EXPECT_GT(s.StrCompareW(max, text, options), 0);
      EXPECT_LT(s.StrCompareW(text, max, options), 0);
    }
  }
}

TEST(RelationIndexSets, Routines) {
  TQlnRltnIdxSet set = MakeEmptyRltnIdxSet();
  // Index i is bit i, so 2 gives 4. The routine changes its argument and also returns the new set.
  EXPECT_EQ(IncludeRltnIdx(set, 2), 4u);
  IncludeRltnIdx(set, 5);
  IncludeRltnIdx(set, 62);
  EXPECT_TRUE(InSetRltnIdx(5, set));
  EXPECT_FALSE(InSetRltnIdx(3, set));
  // Without bit 62, 4 + 32 = 36 remains.
  EXPECT_EQ(ExcludeRltnIdx(set, 62), (1u << 2) | (1u << 5));
  EXPECT_EQ(MakeRltnIdxSetFromIdx(0), 1u);
  TQlnRltnIdxSet other = MakeRltnIdxSetFromIdx(9);
  EXPECT_EQ(IncludeRltnIdxSet(other, set), (1u << 2) | (1u << 5) | (1u << 9));
  // The first argument must be contained in the second; the reverse fails because of index 9.
  EXPECT_TRUE(Subset(set, other));
  EXPECT_FALSE(Subset(other, set));
  EXPECT_TRUE(Subset(MakeEmptyRltnIdxSet(), set));
  // The set has 64 bits for the indexes 0 to 63, and a shift by 64 would be undefined in C++.
  EXPECT_THROW(MakeRltnIdxSetFromIdx(64), rtl::EAssertionFailed);

  // The filler shows how many places are written: the indexes 2 and 5 in rising order, with the
  // rest untouched.
  uint8_t vector[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  MakeRltnIdxVectorFromSet(set | MakeRltnIdxSetFromIdx(0), vector);  // index 0 is never written
  EXPECT_EQ(std::vector<uint8_t>(vector, vector + 4), (std::vector<uint8_t>{2, 5, 0xAA, 0xAA}));
  uint8_t tooSmall[1];
  // The set has two indexes for one place, which must be caught before anything is written past
  // the end.
  EXPECT_THROW(MakeRltnIdxVectorFromSet(set, tooSmall), rtl::EAssertionFailed);

  // Relation handles carry the relation index in their low byte.
  TQlnRltnIdxSet byHandle = MakeRltnIdxSetFromHdl(2 * 256 + 7);
  EXPECT_EQ(byHandle, MakeRltnIdxSetFromIdx(7));
  IncludeRltnHdl(byHandle, 256 + 3);
  EXPECT_TRUE(InSetRltnHdl(3, byHandle));
  EXPECT_FALSE(InSetRltnHdl(256 + 4, byHandle));
}

// ---------------------------------------------------------------------------
// Language drivers (test libraries built in variants; see langdriver/)

// Whether a library of that file name is mapped into this process.
bool Mapped(const std::string& fileName) {
  // Linux lists the mapped files of the process here, with the path at the end of the line.
  // Without this file the answer would be false.
  std::ifstream maps("/proc/self/maps");
  // The slash makes the whole file name count, so a library whose name merely ends the same way
  // does not match.
  const std::string suffix = "/" + fileName;
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return false;
}

class LangDriverTest : public testing::Test {
 protected:
  // The directory applies to the whole process and not just to s, hence the reset in the
  // destructor.
  LangDriverTest() { SetLangDriverDirectory(QLN_LANGDRIVER_DIR); }
  ~LangDriverTest() override {
    SetLangDriverDirectory("");
    QlnError::Missed = " ";
  }
  TQlnServices s{1};
};

TEST_F(LangDriverTest, LoadedDriverOrdersTheSessionsTexts) {
  EXPECT_LT(s.StrCompare("a", "b", {}), 0);  // built-in
  ASSERT_EQ(s.LoadLangDriver("TestGood"), 0);
  EXPECT_EQ(s.LangDriver, "TestGood");
  EXPECT_NE(s.LangDriverHandle, nullptr);
  EXPECT_NE(s.GetVersionProc, nullptr);
  EXPECT_EQ(s.GetVersionProc(), 600);
  // The test driver orders backwards; the options reach it as flags.
  EXPECT_GT(s.StrCompare("a", "b", {}), 0);
  // Without options the driver ignores case, so the flag in the next line must reach it for the
  // result to differ.
  EXPECT_EQ(s.StrCompare("abc", "ABC", {}), 0);
  EXPECT_NE(s.StrCompare("abc", "ABC", {scoCaseSensitive}), 0);
  // In a partial comparison a text equals its own beginning.
  EXPECT_EQ(s.StrCompare("abcdef", "abc", {scoPartialCompare}), 0);
  EXPECT_GT(s.StrCompareW(u"a", u"b", {}), 0);
  // The euro sign does not fit in 8 bits as a code unit, so the text must reach the driver's wide
  // comparison unshortened.
  EXPECT_EQ(s.StrCompareW(u"x\u20ACy", u"X\u20ACY", {}), 0);

  EXPECT_EQ(s.LoadLangDriver("TestGood"), 0);  // the same driver again
  // A different driver is refused with -147 while one is in use. Its name is left in Missed for
  // the error text, and the loaded driver keeps working.
  EXPECT_EQ(s.LoadLangDriver("TestHome"), -147);
  EXPECT_EQ(QlnError::Missed.Str(), "TestHome");
  EXPECT_EQ(s.LangDriver, "TestGood");
  EXPECT_GT(s.StrCompare("a", "b", {}), 0);

  // Goes back to "*" and not to an empty name, so the session is free to choose again.
  s.ResetLangDriver();
  EXPECT_EQ(s.LangDriver, "*");
  EXPECT_EQ(s.LangDriverHandle, nullptr);
  EXPECT_LT(s.StrCompare("a", "b", {}), 0);
  EXPECT_LT(s.StrCompareW(u"a", u"b", {}), 0);
}

// Refused drivers: too old, an entry point missing, a comparison the
// engine cannot use. Each is unloaded and the built-in comparison stays.
TEST_F(LangDriverTest, RefusedDrivers) {
  // The column missed is the expected content of QlnError::Missed: TestOld puts its name there,
  // while for the others the blank set before the calls is still found.
  struct Case {
    const char* name;
    int16_t result;
    const char* missed;
  };
  const Case cases[] = {
      {"TestOld", -138, "TestOld"},
      {"TestNoW", -138, " "},
      {"TestBad", -159, " "},
      {"TestNone", -138, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QlnError::Missed = " ";
    // Testing and loading must agree, so that a test beforehand predicts what a load will do.
    EXPECT_EQ(s.TestLangDriver(c.name), c.result);
    EXPECT_EQ(s.LoadLangDriver(c.name), c.result);
    EXPECT_EQ(QlnError::Missed.Str(), c.missed);
    EXPECT_EQ(s.LangDriver, "*");
    EXPECT_EQ(s.LangDriverHandle, nullptr);
    // A pointer left over from a refused driver would lead into a library that is no longer
    // mapped.
    EXPECT_EQ(s.CompareStrLProc, nullptr);
    EXPECT_LT(s.StrCompare("a", "b", {}), 0);
    EXPECT_FALSE(Mapped(std::string("QlnLDr60.") + c.name));  // unloaded
  }
}

// A tested driver is unloaded again; a loaded one stays until it is reset.
TEST_F(LangDriverTest, LibrariesAreUnloaded) {
  ASSERT_EQ(s.TestLangDriver("TestGood"), 0);
  EXPECT_FALSE(Mapped("QlnLDr60.TestGood"));
  ASSERT_EQ(s.LoadLangDriver("TestGood"), 0);
  // Also shows that Mapped can find a driver at all, which gives the negative checks around it
  // their meaning.
  EXPECT_TRUE(Mapped("QlnLDr60.TestGood"));
  s.ResetLangDriver();
  EXPECT_FALSE(Mapped("QlnLDr60.TestGood"));
}

// Driver names come from table files: only letters, digits and "_" make a
// library name, even where a file of the unsafe name exists.
TEST_F(LangDriverTest, UnsafeNamesAreRefused) {
  qlntest::TempDir drivers;
  const std::string good = std::string(QLN_LANGDRIVER_DIR) + "/QlnLDr60.TestGood";
  // Needed for the last name below: "QlnLDr60." + "sub/../QlnLDr60.Dot" goes into this directory
  // and back out to the existing copy Dot. Without it the path would fail by itself and prove
  // nothing about the check of the name.
  std::filesystem::create_directory(drivers.File("QlnLDr60.sub"));
  const std::string names[] = {"Test.Good", "Test-Good", "Test Good", "Test\xE4", "sub/../QlnLDr60.Dot"};
  // Working copies are put under the refused names, so a refusal cannot be due to a missing file.
  // Driver names are 8-bit text and are converted to UTF-8 for the host's file name, which matters
  // for 0xE4.
  for (const std::string& name : {std::string("Dot"), std::string("Test.Good"), std::string("Test-Good"),
                                  std::string("Test Good"), std::string("Test\xE4")})
    std::filesystem::copy_file(good, drivers.File("QlnLDr60." + rtl::AnsiToUtf8(name)));
  SetLangDriverDirectory(drivers.Path());
  ASSERT_EQ(s.TestLangDriver("Dot"), 0);  // the copies load under a safe name
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(s.TestLangDriver(name), -138);
    EXPECT_EQ(s.LoadLangDriver(name), -138);
    EXPECT_EQ(s.LangDriver, "*");
  }
}

TEST_F(LangDriverTest, ProgramDirectoryAndNoOther) {
  // With no driver directory set, the directory of the program is the one left to search.
  SetLangDriverDirectory("");
  ASSERT_FALSE(QlnFile::LoadPath.empty());
  EXPECT_EQ(s.LoadLangDriver("TestGood"), -138);  // only in the driver directory
  EXPECT_EQ(s.TestLangDriver("TestHome"), 0);     // beside the program
  EXPECT_EQ(s.LangDriverHandle, nullptr);          // tested, not kept
  EXPECT_EQ(s.LangDriver, "*");

  // A driver in the current directory (where a database may lie) is not
  // loaded.
  qlntest::TempDir cwd;
  std::filesystem::copy_file(std::string(QLN_LANGDRIVER_DIR) + "/QlnLDr60.TestGood",
                             cwd.File("QlnLDr60.TestCwd"));
  // The current directory belongs to the whole process. It is put back before the result is
  // checked and before the temporary directory is destroyed, so a failing check cannot leave later
  // tests in the wrong place.
  std::string previous = win::GetCurrentDirectory();
  ASSERT_TRUE(win::SetCurrentDirectory(cwd.Path()));
  int16_t fromCwd = s.LoadLangDriver("TestCwd");
  EXPECT_TRUE(win::SetCurrentDirectory(previous));
  EXPECT_EQ(fromCwd, -138);

  // The refusals above have not counted as a choice, so the session can still take a driver.
  ASSERT_EQ(s.LoadLangDriver("TestHome"), 0);
  EXPECT_GT(s.StrCompare("a", "b", {}), 0);
  s.ResetLangDriver();
}

TEST_F(LangDriverTest, EmptyNameKeepsTheBuiltInComparison) {
  EXPECT_EQ(s.TestLangDriver(""), 0);
  EXPECT_EQ(s.LangDriver, "*");  // testing changes nothing
  // Loading an empty name succeeds without a library and records "" in place of "*". From then on
  // a real driver is refused with -147, just as a second driver would be.
  EXPECT_EQ(s.LoadLangDriver(""), 0);
  EXPECT_EQ(s.LangDriver, "");
  EXPECT_EQ(s.LangDriverHandle, nullptr);
  // All tables of a session use the same driver: no driver is one choice.
  EXPECT_EQ(s.LoadLangDriver("TestGood"), -147);
  // Testing also compares the name with the session's choice, so it refuses a driver that loads
  // without trouble elsewhere.
  EXPECT_EQ(s.TestLangDriver("TestGood"), -147);
}

}  // namespace
