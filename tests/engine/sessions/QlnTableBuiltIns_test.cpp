// The table, memo, blob and relation built-ins over real tables of a
// session: navigation, records with and without rights, locks, marks,
// indexes, memos and blobs, and marking through a relation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#include "ScopedHook.h"
#include "SessionFixture.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnRamFiles.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "platform/WinClock.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctBlob;
using QlnDataFile::ctFloat;
using QlnDataFile::ctLink;
using QlnDataFile::ctMemo;
using QlnDataFile::ctSmallInt;
using QlnDataFile::ctString;

struct TRun {
  int16_t Error = 0;
  std::string Text;
  double Number = 0;
};

class TableBuiltIns : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "kunden.dat",
                        {{"Nr", ctAutoInc, 1, "Nr"},
                         {"Name", ctString, 40},
                         {"Betrag", ctFloat, 8},
                         {"Notiz", ctMemo, 1},
                         {"Bild", ctBlob, 1}}),
              0);
    ASSERT_EQ(Open("kunden"), 1);
    for (const char* name : {"Meier", "Albers", "Schulz"}) Append(1, name, 10);
  }

  QlnRelation::TQlnRelation& Rel(QlnServices::TQlnRltnIdx idx) { return *session.GetRelation(idx); }
  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }

  void Append(QlnServices::TQlnRltnIdx idx, const std::string& name, double amount) {
    QlnRelation::TQlnRelation& r = Rel(idx);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    f.NewDat();
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, name), 0);
    if (f.ColumnCount >= 3 && f.Column(3).DataType == ctFloat) {
      ASSERT_EQ(f.SetDouble(f.RecBuffer.data(), 3, false, amount), 0);
    }
    ASSERT_EQ(r.SetAutoNum(), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }

  void Declare(const std::string& text) {
    int32_t pos = 1;
    int16_t e = 0;
    Services().Coder->DefineVars(0, text, pos, false, e);
    ASSERT_EQ(e, 0) << text;
  }

  // Compiles text for table 1 and solves it, acting or as a checking run
  // (without the action permission).
  TRun Run(const std::string& text, bool actions = true) {
    TRun run;
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    const int16_t compiled = Services().Coder->Transform(session.CalcRltnHdl(1), code, tables, rtl::AnsiToWide(text));
    EXPECT_EQ(compiled, 0) << text << ": " << Services().LastErrorText;
    if (compiled != 0) {
      run.Error = -1;
      return run;
    }
    QlnSolver::ActionScope scope(Solver(), actions);
    uint16_t type = 0;
    run.Error = Solver().Solve(code, type);
    run.Text = QlnVariant::QlnVariantGetLongStringValue(Solver().Result);
    run.Number = Solver().Result.AsDouble();
    return run;
  }
  double Number(const std::string& text, bool actions = true) {
    const TRun run = Run(text, actions);
    EXPECT_EQ(run.Error, 0) << text << ": " << Services().LastErrorText;
    return run.Number;
  }
  std::string Text(const std::string& text, bool actions = true) {
    const TRun run = Run(text, actions);
    EXPECT_EQ(run.Error, 0) << text << ": " << Services().LastErrorText;
    return run.Text;
  }
  // The files of the database but the lock files, whose state changes
  // with every lock taken.
  std::map<std::string, std::string> DataFiles() {
    auto files = qlntest::Snapshot(dir.Path());
    std::erase_if(files, [](const auto& f) { return f.first.ends_with(".net"); });
    return files;
  }
  std::string NameOf(QlnServices::TQlnRltnIdx idx, int32_t recNo) {
    QlnRelation::TQlnRelation& r = Rel(idx);
    std::string s;
    std::vector<uint8_t> rec(r.DataFile->RecordSize);
    EXPECT_EQ(r.DataFile->ReadDirect(rec.data(), recNo), 0);
    r.DataFile->GetAsString(rec.data(), 2, s, 255);
    return s;
  }
};

TEST_F(TableBuiltIns, NavigationFollowsTheAccessOrder) {
  EXPECT_EQ(Number("FileSize(kunden)"), 3);
  EXPECT_EQ(Number("FirstRec(kunden)"), 1);
  EXPECT_EQ(Number("LastRec(kunden)"), 3);
  EXPECT_EQ(Number("ReadRec(kunden, 2)"), 2);
  EXPECT_EQ(Number("RecNo(kunden)"), 2);
  EXPECT_EQ(Number("NextRec(kunden)"), 3);
  EXPECT_EQ(Number("PrevRec(kunden)"), 1);
  EXPECT_EQ(Number("MaxLabel(kunden)"), 5);
  EXPECT_EQ(Number("ReadRec(kunden, 3); NextRec(kunden)"), 0);  // no further record, no error

  // An index on the names orders them; FindRec finds by key.
  const double slot = Number("GenIndex(kunden, 'byname', 'Name')");
  ASSERT_GT(slot, 0);
  const std::string number = std::to_string(static_cast<int>(slot));
  const std::string name = Text("IndName(kunden, " + number + ")");
  EXPECT_EQ(Number("Access(kunden, 'Nummer')"), -1);
  EXPECT_EQ(Number("Access(kunden, 'Markierung')"), -2);
  EXPECT_EQ(Number("Access(kunden, '" + name + "')"), slot);
  EXPECT_EQ(Number("IndNo(kunden)"), slot);
  EXPECT_EQ(Text("IndDef(kunden, " + number + ")"), "Name:40");
  EXPECT_EQ(Text("IndName(kunden, 9)"), "");
  EXPECT_EQ(Number("FirstRec(kunden)"), 2);  // Albers
  EXPECT_EQ(Number("LastRec(kunden)"), 3);   // Schulz
  EXPECT_EQ(Number("FindRec(kunden, '', 'Meier', 1)"), 1);
  EXPECT_EQ(Number("FindRec(kunden, '" + name + "', 'Mei')"), 1);
  EXPECT_EQ(Number("FindRec(kunden, '', 'Mei', 1)"), 0);  // not exactly
  EXPECT_EQ(Number("FindRec(kunden, '', 'Zander')"), 0);   // beyond the last
  EXPECT_EQ(Run("FindRec(kunden, 'nichts', 'Meier')").Error, 36);
  Number("Access(kunden, 'Nummer')");
  EXPECT_EQ(Run("FindRec(kunden, '', 'Meier')").Error, 36);  // no current index

  // An empty table: FirstRec yields 0 without an error.
  ASSERT_EQ(MakeTable(session, "leer.dat", {{"Name"}}), 0);
  ASSERT_EQ(Open("leer"), 2);
  EXPECT_EQ(Number("FirstRec(leer)"), 0);
}

TEST_F(TableBuiltIns, ColumnsByVisibleNumber) {
  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Text("Label(kunden, 2)"), "Name");
  EXPECT_EQ(Text("GetField(kunden, 2)"), "Meier");
  EXPECT_EQ(Text("GetType(kunden, 2, 6)"), "S 40  ");
  EXPECT_EQ(Text("GetType(kunden, 3)"), "F");
  EXPECT_EQ(Number("LabelNo(kunden, 'BETRAG')"), 3);
  EXPECT_EQ(Text("SetField(kunden, 2, 'Neu')"), "Neu");
  EXPECT_EQ(Text("GetField(kunden, 2)"), "Neu");
  EXPECT_EQ(NameOf(1, 1), "Meier");  // nothing written to the file
  for (const char* bad : {"Label(kunden, 0)", "GetField(kunden, 9)", "GetType(kunden, 6)", "SetField(kunden, 0, 'x')"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Run(bad).Error, 83);
    const TRun checking = Run(bad, false);
    EXPECT_EQ(checking.Error, 0);
    EXPECT_EQ(checking.Text, "");
  }
}

TEST_F(TableBuiltIns, RecordWritesAppendReplaceAndDelete) {
  Number("ReadRec(kunden, 1)");
  Text("SetField(kunden, 2, 'Neumann')");
  EXPECT_EQ(Number("WriteRec(kunden, 4)"), 4);  // above the count: appended
  EXPECT_EQ(Number("FileSize(kunden)"), 4);
  EXPECT_EQ(NameOf(1, 4), "Neumann");
  EXPECT_EQ(Text("ReadRec(kunden, 4); GetField(kunden, 1)"), "4");  // the next auto number

  Number("ReadRec(kunden, 2)");
  Text("SetField(kunden, 2, 'Anders')");
  EXPECT_EQ(Number("WriteRec(kunden, 2)"), 2);
  EXPECT_EQ(NameOf(1, 2), "Anders");

  EXPECT_EQ(Run("WriteRec(kunden, 0)").Error, 49);
  EXPECT_EQ(Run("DelRec(kunden, 0)").Error, 49);

  // DelRec with flag 0: no change notification during the call, and the
  // switch as it was afterwards.
  Services().NotifyChanges = true;
  EXPECT_EQ(Number("DelRec(kunden, 1, 0)"), 1);
  EXPECT_TRUE(Services().NotifyChanges);
  Services().NotifyChanges = false;
  EXPECT_EQ(Number("DelRec(kunden, 1)"), 1);
  EXPECT_FALSE(Services().NotifyChanges);
  Services().NotifyChanges = true;
  EXPECT_EQ(Number("FileSize(kunden)"), 2);

  // A checking run writes nothing.
  const auto before = DataFiles();
  EXPECT_EQ(Run("WriteRec(kunden, 9); DelRec(kunden, 1); ClearDat(kunden)", false).Error, 0);
  EXPECT_TRUE(DataFiles() == before);
}

TEST_F(TableBuiltIns, RecordOperationsWithoutTheRightAreErrors) {
  // A table opened with write access but without the rights to append,
  // change or delete.
  ASSERT_EQ(MakeTable(session, "nurlesen.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Name", ctString, 40}}), 0);
  ASSERT_EQ(Open("nurlesen"), 2);
  Append(2, "Eins", 0);
  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  ASSERT_EQ(session.OpenRelation("nurlesen", "", 0, 0x08, false, true), 2);
  const auto before = DataFiles();
  for (const char* text : {"WriteRec(nurlesen, 1)", "WriteRec(nurlesen, 2)", "DelRec(nurlesen, 1)"}) {
    SCOPED_TRACE(text);
    const TRun run = Run(text);
    EXPECT_EQ(run.Error, 115);
    EXPECT_EQ(run.Text, "");
  }
  EXPECT_EQ(Number("ReadRec(nurlesen, 1)"), 1);
  EXPECT_TRUE(DataFiles() == before);
}

TEST_F(TableBuiltIns, ARefusedLockIsAnError) {
  // Another session holds the write lock of the table; waits pass on a
  // clock of our own.
  win::ManualClock clock{1000};
  win::ScopedClock installed(&clock);
  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  ASSERT_GT(other.OpenRelation("kunden", "", 0, 0x0F, false, true), 0);
  QlnRelation::TQlnRelation& theirs = *other.GetRelation(1);
  ASSERT_EQ(theirs.WaitWrite(), 0);
  // Lock(t, m, 2) resets a break request to this setting.
  session.BreakEnabled = false;

  const TRun write = Run("WriteRec(kunden, 1)");
  EXPECT_GT(write.Error, 0);
  EXPECT_EQ(write.Text, "");
  EXPECT_EQ(Number("Lock(kunden, 1, 1)"), 0);  // not free
  EXPECT_EQ(Number("Lock(kunden, 1, 2)"), 0);  // not taken
  EXPECT_FALSE(Rel(1).CheckWrite());
  ASSERT_EQ(theirs.EndWrite(), 0);

  EXPECT_EQ(Number("Lock(kunden, 1, 2)"), 1);
  EXPECT_EQ(Number("Unlock(kunden, 1)"), 1);
  // A break asked for: the lock is given back and not reported as taken.
  session.BreakRequested = true;
  EXPECT_EQ(Number("Lock(kunden, 1, 2)"), 0);
  EXPECT_FALSE(session.BreakRequested);
  EXPECT_EQ(theirs.WaitWrite(), 0);  // free for the other session
  ASSERT_EQ(theirs.EndWrite(), 0);
}

TEST_F(TableBuiltIns, MarksAndMarkVariables) {
  EXPECT_EQ(Number("SetMark(kunden, 3)"), 3);
  EXPECT_EQ(Number("SetMark(kunden, 1)"), 1);
  EXPECT_EQ(Number("SetMark(kunden, 1)"), 1);  // marked once
  EXPECT_EQ(Number("NMarks(kunden)"), 2);
  EXPECT_EQ(Number("NMarks(kunden, 1)"), -1);  // no table handle
  EXPECT_EQ(Number("IsMark(kunden, 3)"), 1);
  EXPECT_EQ(Number("IsMark(kunden, 2)"), 0);
  EXPECT_EQ(Number("SortMark(kunden, 'Name')"), 1);  // Meier before Schulz
  EXPECT_EQ(Rel(1).Marks.First->RecNo, 1);

  Declare("a : REAL[5]");
  Declare("m : MARKS");
  EXPECT_EQ(Number("GetMarks(kunden, a)"), 0);
  EXPECT_EQ(Number("a[0] * 10 + a[1]"), 13);
  EXPECT_EQ(Number("GetMarks(kunden, m)"), 0);
  EXPECT_EQ(Number("DelMarks(kunden)"), 1);
  EXPECT_EQ(Number("NMarks(kunden)"), 0);
  EXPECT_EQ(Number("PutMarks(kunden, m)"), 0);
  EXPECT_EQ(Number("NMarks(kunden)"), 2);

  // AndMarks keeps the marks that the array holds; NotMarks leaves the
  // array's numbers that were not marked.
  Number("a[0] := 3; a[1] := 0");
  EXPECT_EQ(Number("AndMarks(kunden, a)"), 0);
  EXPECT_EQ(Number("NMarks(kunden)"), 1);
  EXPECT_EQ(Number("IsMark(kunden, 3)"), 1);
  Number("a[0] := 1; a[1] := 2; a[2] := 3; a[3] := 0");
  EXPECT_EQ(Number("NotMarks(kunden, a)"), 0);
  EXPECT_EQ(Number("NMarks(kunden)"), 2);
  EXPECT_EQ(Number("IsMark(kunden, 1) + IsMark(kunden, 2) * 10 + IsMark(kunden, 3) * 100"), 11);

  // A checking run changes neither marks nor variables.
  Number("DelMarks(kunden); SetMark(kunden, 2); a[0] := 7");
  EXPECT_EQ(Run("GetMarks(kunden, a); PutMarks(kunden, m); DelMarks(kunden); SetMark(kunden, 3)", false).Error, 0);
  EXPECT_EQ(Number("a[0]"), 7);
  EXPECT_EQ(Number("NMarks(kunden)"), 1);
  EXPECT_EQ(Number("IsMark(kunden, 2)"), 1);

  // Wrong variables.
  Declare("s : STRING[3]");
  EXPECT_EQ(Number("GetMarks(kunden, s)"), 44);
  Declare("x : REAL");
  EXPECT_EQ(Run("AndMarks(kunden, 5)").Error, 51);
  EXPECT_EQ(Number("AndMarks(kunden, x)"), 0);  // a plain variable: nothing
  EXPECT_EQ(Number("NMarks(kunden)"), 1);
}

// Marks put from an array may hold a record more than once; a walk in mark
// order meets each mark once, in list order, both ways, and ends.
TEST_F(TableBuiltIns, AWalkByMarksHeldTwiceEnds) {
  const std::vector<std::vector<int>> lists = {
      {3, 3, 1}, {3, 1, 3}, {2, 1, 3, 2}, {2, 2, 2}, {1, 3, 1, 3, 3},
  };
  Declare("a : REAL[8]");
  for (const std::vector<int>& marks : lists) {
    SCOPED_TRACE(::testing::PrintToString(marks));
    std::string fill = "DelMarks(kunden)";
    for (size_t i = 0; i <= marks.size(); ++i)
      fill += "; a[" + std::to_string(i) + "] := " + std::to_string(i < marks.size() ? marks[i] : 0);
    Number(fill);
    ASSERT_EQ(Number("PutMarks(kunden, a)"), 0);
    ASSERT_EQ(Number("NMarks(kunden)"), static_cast<double>(marks.size()));
    ASSERT_EQ(Number("Access(kunden, 'Markierung')"), -2);
    for (const bool forward : {true, false}) {
      std::vector<int> walked;
      int n = static_cast<int>(Number(forward ? "FirstRec(kunden)" : "LastRec(kunden)"));
      while (n != 0 && walked.size() <= marks.size()) {
        walked.push_back(n);
        ASSERT_EQ(Number("ReadRec(kunden, " + std::to_string(n) + ")"), n);
        n = static_cast<int>(Number(forward ? "NextRec(kunden)" : "PrevRec(kunden)"));
      }
      std::vector<int> expected = marks;
      if (!forward) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(walked, expected) << (forward ? "forward" : "backward");
    }
  }
  Number("Access(kunden, 'Nummer')");
}

TEST_F(TableBuiltIns, RecordVariablesCopyTheRecordBuffer) {
  Declare("r : REAL[40]");
  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Number("GetRec(kunden, r)"), 0);
  Number("ReadRec(kunden, 3)");
  EXPECT_EQ(Text("GetField(kunden, 2)"), "Schulz");
  EXPECT_EQ(Number("PutRec(kunden, r)"), 0);
  EXPECT_EQ(Text("GetField(kunden, 2)"), "Meier");
  // Not in a checking run.
  Number("ReadRec(kunden, 2)");
  EXPECT_EQ(Run("PutRec(kunden, r)", false).Error, 0);
  EXPECT_EQ(Text("GetField(kunden, 2)"), "Albers");
}

TEST_F(TableBuiltIns, TableLevelFunctions) {
  EXPECT_EQ(Text("DbName(kunden)"), "kunden");
  EXPECT_EQ(Number("PrimFile(kunden)"), session.CalcRltnHdl(1));
  EXPECT_EQ(Number("NewTable(kunden, 'kopie.dat', 100)"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("kopie.dat")));
  ASSERT_EQ(Open("kopie"), 2);
  EXPECT_EQ(Number("FileSize(kopie)"), 0);
  EXPECT_EQ(Number("SetAuto(kopie, 0)"), 100);
  EXPECT_EQ(Number("SetAuto(kopie, 500)"), 500);
  EXPECT_EQ(Number("SetAuto(kopie, 0)"), 500);
  EXPECT_EQ(Number("ClearDat(kunden)"), 0);
  EXPECT_EQ(Number("FileSize(kunden)"), 0);
  // A table number that names no open table while acting.
  EXPECT_EQ(Run("FileSize(7)").Error, 58);
  EXPECT_EQ(Run("SetRecord(kunden, kunden)").Error, 58);
  // With the full-text hooks unset nothing happens.
  {
    const qlntest::ScopedHook<decltype(QlnTableBuiltIns::MarkTable)> unset(QlnTableBuiltIns::MarkTable, nullptr);
    EXPECT_EQ(Number("MarkTable(kunden, kopie, 'x')"), 0);
  }
}

// Every table function with a number that names no open table: error 58
// while acting; a checking run reads its arguments and touches nothing.
TEST_F(TableBuiltIns, NoOpenTableIsRefusedAndCheckingRunsTouchNothing) {
  Declare("a : REAL[5]");
  Declare("m : MARKS");
  const char* const calls[] = {
      "FirstRec(9)", "LastRec(9)", "NextRec(9)", "PrevRec(9)", "FileSize(9)", "MaxLabel(9)",
      "FindRec(9, 'i', 'k', 1)", "ReadRec(9, 1)", "WriteRec(9, 1, 0)", "DelRec(9, 1, 0)", "Lock(9, 1, 2)",
      "Unlock(9, 1)", "EditOn(9)", "EditOff(9)", "NetUsers(9)", "TransOn(9)", "TransOff(9)", "RollBack(9)",
      "Label(9, 1, 1)", "GetType(9, 1, 4)", "GetField(9, 1)", "SetField(9, 1, 'x')", "LabelNo(9, 'Name')",
      "IsMark(9, 1)", "SetMark(9, 1)", "DelMark(9, 1)", "DelMarks(9)", "NMarks(9, 1)", "SortMark(9, 'Name')",
      "GetMarks(9, a)", "PutMarks(9, m)", "AndMarks(9, a)", "NotMarks(9, a)", "GetRec(9, a)", "PutRec(9, a)",
      "Access(9, 'Nummer')", "IndNo(9)", "IndName(9, 1)", "IndDef(9, 1, 3)", "RegenInd(9, 1)",
      "GenIndex(9, 'n', 'Name', 1)", "RegenAll(9)", "SetFilter(9, 'a', 'b')", "DbName(9)", "DbDir(9)",
      "PrimFile(9)", "ClearDat(9)", "NewTable(9, 'neu.dat', 1, 3)", "SetAuto(9, 5)", "SetRecord(9, kunden)",
      "DatToDbf(9, 'x.dbf', 1, 2)", "ConvBlob(9, 1)", "MarkTable(9, kunden, 'x', 'a', 'b', 1, kunden)",
      "RecNo(9)"};
  const auto before = DataFiles();
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Run(call, false).Error, 0);
    EXPECT_EQ(Run(call).Error, 58);
  }
  EXPECT_TRUE(DataFiles() == before);
  EXPECT_FALSE(std::filesystem::exists(dir.File("neu.dat")));
}

// Subst's column form puts a column of this session's table into the
// memory text.
TEST_F(TableBuiltIns, SubstPutsAColumnIntoTheMemoryText) {
  QlnRamFiles::RewriteRamText();
  QlnRamFiles::WriteRamText("Dear <name>, <note> <x>");
  Number("ReadRec(kunden, 1)");
  ASSERT_EQ(Rel(1).WriteMemoString(nullptr, 4, "a<b"), 0);
  EXPECT_EQ(Number("Subst('<name>', kunden, 2)"), 1);
  EXPECT_EQ(Number("Subst('<note>', kunden, 4, 1)"), 1);
  EXPECT_EQ(Number("Subst('<nothing>', kunden, 2)"), 0);
  EXPECT_EQ(Number("Subst('<x>', 9, 2)"), -2);
  EXPECT_EQ(Number("Subst('<x>', kunden, 0)"), -3);
  EXPECT_EQ(std::string(QlnRamFiles::RamTextView()), "Dear Meier, a&lt;b <x>");
  QlnRamFiles::RewriteRamText();
}

// The hooks the engine interface and the host fill, called with what the
// functions hand on; unset, nothing is called.
class TableHooks : public TableBuiltIns {
 protected:
  // The engine interface installs some of the hooks at start-up: every
  // test begins with them unset, and they come back after it.
  template <typename Hook>
  using Unset = qlntest::ScopedHook<Hook>;
  Unset<decltype(QlnTableBuiltIns::ExecText)> execText_{QlnTableBuiltIns::ExecText, nullptr};
  Unset<decltype(QlnTableBuiltIns::CheckLocalEdit)> checkLocalEdit_{QlnTableBuiltIns::CheckLocalEdit, nullptr};
  Unset<decltype(QlnTableBuiltIns::TableMarkCount)> tableMarkCount_{QlnTableBuiltIns::TableMarkCount, nullptr};
  Unset<decltype(QlnTableBuiltIns::EmbedBlob)> embedBlob_{QlnTableBuiltIns::EmbedBlob, nullptr};
  Unset<decltype(QlnTableBuiltIns::NewTableHdl)> newTableHdl_{QlnTableBuiltIns::NewTableHdl, nullptr};
  Unset<decltype(QlnTableBuiltIns::DeleteTableHdl)> deleteTableHdl_{QlnTableBuiltIns::DeleteTableHdl, nullptr};
  Unset<decltype(QlnTableBuiltIns::MarkTable)> markTable_{QlnTableBuiltIns::MarkTable, nullptr};
  Unset<decltype(QlnTableBuiltIns::ScanRecords)> scanRecords_{QlnTableBuiltIns::ScanRecords, nullptr};
  void TearDown() override {
    using namespace QlnTableBuiltIns;
    ExecText = nullptr;
    Dat2Dbf = nullptr;
    Dbf2Dat = nullptr;
    SetRecord = nullptr;
    CheckLocalEdit = nullptr;
    TableMarkCount = nullptr;
    EmbedBlob = nullptr;
    Memo2Html = nullptr;
    NewTableHdl = nullptr;
    DeleteTableHdl = nullptr;
    PlaySound = nullptr;
  }
  std::vector<std::string> calls;
};

TEST_F(TableHooks, ExecProgHandsOnAMemoAnArrayOrAFile) {
  EXPECT_EQ(Number("ExecProg('nothing.txt')"), 0);  // unset: nothing read, nothing called
  QlnTableBuiltIns::ExecText = [this](int16_t session, const QlnText::TTextZeile* text) -> int16_t {
    std::string s;
    QlnText::TextListToAnsiString(text, s);
    calls.push_back(std::to_string(session) + ":" + s);
    return 7;
  };
  const std::string file = dir.File("prog.txt");
  std::ofstream(file, std::ios::binary) << "x := 1\r\n";
  EXPECT_EQ(Number("ExecProg('" + file + "')"), 7);
  EXPECT_NE(Number("ExecProg('" + dir.File("fehlt.txt") + "')"), 7);  // a read error, no call
  Declare("p : STRING[3]");
  Number("p[0] := 'a'; p[1] := 'b'");
  EXPECT_EQ(Number("ExecProg(p)"), 7);
  Declare("r : REAL[3]");
  EXPECT_EQ(Number("ExecProg(r)"), 44);
  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Number("ExecProg(Notiz)"), 0);  // an empty memo: no call
  ASSERT_EQ(Rel(1).WriteMemoString(nullptr, 4, "y := 2"), 0);
  EXPECT_EQ(Number("ExecProg(Notiz)"), 7);
  EXPECT_EQ(Run("ExecProg('" + file + "')", false).Number, 0);  // checking
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].substr(0, 8), "1:x := 1");
  EXPECT_EQ(calls[1].substr(0, 3), "1:a");
  EXPECT_EQ(calls[2].substr(0, 8), "1:y := 2");
}

TEST_F(TableHooks, DBaseTablesAndRecordsGoThroughTheirHooks) {
  QlnTableBuiltIns::Dat2Dbf = [this](int16_t session, const std::string& table, const std::string& dbf,
                                      int16_t option) -> int16_t {
    calls.push_back(std::to_string(session) + table + dbf + std::to_string(option));
    return 0;
  };
  QlnTableBuiltIns::Dbf2Dat = [this](int16_t, const std::string& dbf, const std::string& table) -> int16_t {
    calls.push_back(dbf + table);
    return 22;
  };
  EXPECT_EQ(Number("DatToDbf(kunden, 'k.dbf', 2)"), 0);
  EXPECT_EQ(Run("DbfToDat('a.dbf', 'b')").Error, 22);
  ASSERT_EQ(MakeTable(session, "ziel.dat", {{"Name", ctString, 40}}), 0);
  ASSERT_EQ(Open("ziel"), 2);
  QlnTableBuiltIns::SetRecord = [this](int16_t source, int16_t dest) {
    calls.push_back(std::to_string(source) + ">" + std::to_string(dest));
  };
  Number("SetRecord(kunden, ziel)");
  EXPECT_EQ(calls, (std::vector<std::string>{"1kundenk.dbf2", "a.dbfb", "1>2"}));
}

TEST_F(TableHooks, EditLocksAndTableHandles) {
  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Number("EditOn(kunden)"), 1);
  Number("EditOff(kunden)");
  QlnTableBuiltIns::CheckLocalEdit = [](int16_t except, int16_t hdl, int32_t recNo) {
    return except == 0 && hdl == 1 && recNo == 0;
  };
  EXPECT_EQ(Number("EditOn(kunden)"), 0);  // another table handle edits it
  QlnTableBuiltIns::TableMarkCount = [](int16_t hdl) { return hdl == 1 ? 12 : -1; };
  EXPECT_EQ(Number("NMarks(kunden, 1)"), 12);

  // PlaySound opens a table handle for the call and frees it.
  QlnTableBuiltIns::NewTableHdl = [this](int16_t hdl) -> int16_t {
    calls.push_back("new" + std::to_string(hdl));
    return calls.size() > 1 ? -99 : 5;
  };
  QlnTableBuiltIns::DeleteTableHdl = [this](int16_t table) { calls.push_back("free" + std::to_string(table)); };
  QlnTableBuiltIns::PlaySound = [this](int16_t table, const std::string& column) -> int16_t {
    calls.push_back("play" + std::to_string(table) + column);
    return 3;
  };
  EXPECT_EQ(Number("PlaySound(Bild)"), 3);
  EXPECT_EQ(Run("PlaySound(Bild)").Error, 99);
  EXPECT_EQ(calls, (std::vector<std::string>{"new1", "play5Bild", "free5", "new1"}));

  QlnTableBuiltIns::EmbedBlob = [](int16_t hdl, uint16_t field, const std::string& file) -> int32_t {
    return hdl == 1 && field == 5 && file == "a.bmp" ? 4 : 0;
  };
  EXPECT_EQ(Number("EmbedBlob(Bild, 'a.bmp')"), 4);
  // The five texts come in the solver's string slots, which are released
  // after the call.
  QlnTableBuiltIns::Memo2Html = [this](int16_t, uint16_t field, const std::array<std::string, 5>& texts,
                                       const std::string&) -> int16_t {
    const bool inSlots = &texts == &Solver().FiveStr;
    return field == 4 && inSlots && texts == std::array<std::string, 5>{"a", "b", "c", "d", "e"} ? 6 : 0;
  };
  EXPECT_EQ(Number("Memo2Html(Notiz, 'a', 'b', 'c', 'd', 'e')"), 6);
  EXPECT_EQ(Solver().FiveStr, (std::array<std::string, 5>{}));
  EXPECT_EQ(Solver().FiveStr[0].capacity(), std::string().capacity());
}

TEST_F(TableBuiltIns, TransactionsFiltersAndIndexRebuilds) {
  EXPECT_EQ(Number("TransOn(kunden)"), 0);
  Number("ReadRec(kunden, 1)");
  Text("SetField(kunden, 2, 'Anders')");
  EXPECT_EQ(Number("WriteRec(kunden, 1)"), 1);
  EXPECT_EQ(Number("RollBack(kunden)"), 0);
  EXPECT_EQ(Number("TransOff(kunden)"), 0);
  EXPECT_EQ(NameOf(1, 1), "Meier");

  const double slot = Number("GenIndex(kunden, 'byname', 'Name')");
  ASSERT_GT(slot, 0);
  const std::string name = Text("IndName(kunden, " + std::to_string(static_cast<int>(slot)) + ")");
  Number("Access(kunden, '" + name + "')");
  EXPECT_EQ(Number("SetFilter(kunden, 'M', 'S')"), 0);
  EXPECT_EQ(Number("FirstRec(kunden)"), 1);  // Meier
  EXPECT_EQ(Number("RegenInd(kunden, " + std::to_string(static_cast<int>(slot)) + ")"), 0);
  EXPECT_EQ(Number("RegenAll(kunden)"), 0);
  EXPECT_EQ(Number("FindRec(kunden, '', 'Schulz', 1)"), 3);
}

// --- Memos and blobs

TEST_F(TableBuiltIns, MemoFunctionsRoundTrip) {
  const std::string in = dir.File("in.txt");
  {
    std::ofstream f(in, std::ios::binary);
    f << "erste Zeile\r\nzweite Zeile\r\n";
  }
  Number("ReadRec(kunden, 2)");
  EXPECT_EQ(Number("MemoLen(Notiz)"), 0);
  EXPECT_EQ(Number("ReadMemo(Notiz, '" + in + "')"), 0);
  int32_t block = 0;
  Rel(1).DataFile->GetBlockIdx(Rel(1).DataFile->RecBuffer.data(), 4, block);
  EXPECT_NE(block, 0);
  EXPECT_EQ(Number("ReadRec(kunden, 1); ReadRec(kunden, 2); MemoLen(Notiz)"), 27);
  EXPECT_EQ(Text("MemoStr(Notiz, 5)"), "erste");
  EXPECT_EQ(Text("MemoStr(Notiz)"), "erste Zeile\r\nzweite Zeile\r\n");
  EXPECT_EQ(Run("MemoStr(Notiz, 6)", false).Text, "erste ");  // a read: also without the permission
  EXPECT_EQ(Number("ReadMemo(Notiz, '" + in + "')"), 0);  // appended
  EXPECT_EQ(Number("MemoLen(Notiz)"), 54);
  EXPECT_EQ(Number("ReadMemo(Notiz, '')"), 0);  // unchanged
  EXPECT_EQ(Number("MemoLen(Notiz)"), 54);
  EXPECT_EQ(Number("ReadMemo(Notiz, '', 1)"), 0);  // emptied
  EXPECT_EQ(Number("MemoLen(Notiz)"), 0);
  EXPECT_EQ(Number("ReadMemo(Notiz, '" + in + "', 1)"), 0);

  const std::string out = dir.File("out.txt");
  EXPECT_EQ(Number("CopyMemo(Notiz, '" + out + "')"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(out), "erste Zeile\r\nzweite Zeile\r\n");
  EXPECT_EQ(Number("CopyMemo(Notiz, '" + out + "', 1)"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(out), "erste Zeile\r\nzweite Zeile\r\nerste Zeile\r\nzweite Zeile\r\n");

  EXPECT_EQ(Run("MemoLen(Name)").Error, 44);
  EXPECT_EQ(Run("MemoLen(Betrag)").Error, 44);
  // Without a current record ReadMemo does nothing.
  Rel(1).DataFile->CurRecNo = 0;
  EXPECT_EQ(Number("ReadMemo(Notiz, '" + in + "')"), 1);
}

TEST_F(TableBuiltIns, LinkedBlobFilesAndSums) {
  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Number("BlobSize(Bild)"), 0);
  EXPECT_EQ(Number("LinkBlob(Bild, 'C:\\bilder\\a.bmp', 7)"), 0);
  EXPECT_EQ(Number("ReadRec(kunden, 2); ReadRec(kunden, 1); BlobSize(Bild)"), 17);
  EXPECT_EQ(Text("GetLinkedFile(Bild)"), "C:\\bilder\\a.bmp");
  std::string data;
  ASSERT_EQ(Rel(1).ReadBlobData(nullptr, 5, data), 0);
  EXPECT_EQ(data.substr(0, 2), std::string("\x07\x01", 2));

  // An embedded (not linked) value is no linked file.
  ASSERT_EQ(Rel(1).WriteBlobData(nullptr, 5, "BMxyz"), 0);
  EXPECT_EQ(Text("GetLinkedFile(Bild)"), "");
  // A blob function on another column stops without error.
  EXPECT_EQ(Run("BlobSize(Name)").Error, 56);

  // Without a current record LinkBlob writes nothing.
  Rel(1).DataFile->CurRecNo = 0;
  const auto before = DataFiles();
  EXPECT_EQ(Number("LinkBlob(Bild, 'x.bmp')"), 105);
  EXPECT_TRUE(DataFiles() == before);

  // FSum over Betrag and the columns after it: text and memo columns are
  // skipped.
  ASSERT_EQ(MakeTable(session, "summen.dat",
                      {{"A", ctFloat, 8}, {"T", ctString, 10}, {"B", ctFloat, 8}, {"C", ctFloat, 8}}),
            0);
  ASSERT_EQ(Open("summen"), 2);
  QlnDataFile::TQlnDataFile& f = *Rel(2).DataFile;
  f.NewDat();
  f.SetDouble(f.RecBuffer.data(), 1, false, 1.5);
  f.SetDouble(f.RecBuffer.data(), 3, false, 2);
  f.SetDouble(f.RecBuffer.data(), 4, false, 4);
  EXPECT_EQ(Number("FSum(summen.A, 2)"), 3.5);
  EXPECT_EQ(Number("FSum(summen.A, 3)"), 7.5);
  EXPECT_EQ(Number("FSum(summen.B, 9)"), 6);
}

// --- Relation marking

// Customers and articles related through "kauf.rel": customer 1 bought
// articles 1 and 3 (flag 1 and 2), customer 2 article 2.
class RelationMarking : public TableBuiltIns {
 protected:
  void SetUp() override {
    TableBuiltIns::SetUp();
    ASSERT_EQ(MakeTable(session, "artikel.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Name", ctString, 20}}), 0);
    ASSERT_EQ(MakeTable(session, "kauf.rel",
                        {{"Kunde", ctLink, 4, "kunden"}, {"Artikel", ctLink, 4, "artikel"}, {"Flag", ctSmallInt, 2}}),
              0);
    ASSERT_EQ(Open("artikel"), 2);
    for (const char* name : {"Tisch", "Stuhl", "Lampe"}) Append(2, name, 0);
    ASSERT_EQ(Open("kauf.rel"), 3);
    ASSERT_TRUE(Rel(3).IsRelTable);
    const struct {
      int32_t kunde, artikel;
      int16_t flag;
    } entries[] = {{1, 1, 1}, {1, 3, 2}, {2, 2, 1}};
    for (const auto& e : entries) {
      QlnDataFile::TQlnDataFile& f = *Rel(3).DataFile;
      f.NewDat();
      ASSERT_EQ(f.SetLinkValue(f.RecBuffer.data(), 1, e.kunde), 0);
      ASSERT_EQ(f.SetLinkValue(f.RecBuffer.data(), 2, e.artikel), 0);
      ASSERT_EQ(f.SetSmallInt(f.RecBuffer.data(), 3, false, e.flag), 0);
      ASSERT_EQ(Rel(3).AppendRec(true, 0), 0);
    }
  }
};

TEST_F(RelationMarking, MarkRelMarksTheLinkedRecords) {
  EXPECT_EQ(Run("MarkRel(kunden, kauf)").Error, 36);  // no relation index yet
  EXPECT_EQ(Number("RelIndex(kauf, 1, 3)"), 0);
  EXPECT_EQ(Number("RelIndex(kauf, 2, 3)"), 0);

  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Number("MarkRel(kunden, kauf)"), 2);
  EXPECT_EQ(Number("NMarks(artikel)"), 2);
  EXPECT_EQ(Number("IsMark(artikel, 1) + IsMark(artikel, 3)"), 2);
  EXPECT_EQ(Number("MarkRel(kunden, kauf)"), 0);  // marked already

  // The entries' flag words are 0 (only the full-text code writes them):
  // a filter takes none of them.
  EXPECT_EQ(Number("MarkRel(kunden, kauf, 2, 1)"), 0);
  EXPECT_EQ(Number("NMarks(artikel)"), 2);
  // Mode 1 keeps the marked records that are linked.
  Number("DelMark(artikel, 3); SetMark(artikel, 2)");
  EXPECT_EQ(Number("MarkRel(kunden, kauf, 1)"), 1);
  EXPECT_EQ(Number("NMarks(artikel)"), 1);
  EXPECT_EQ(Number("IsMark(artikel, 1)"), 1);
  // Mode 2 removes the linked records from the marks.
  Number("SetMark(artikel, 2); SetMark(artikel, 3)");
  EXPECT_EQ(Number("MarkRel(kunden, kauf, 2)"), 2);
  EXPECT_EQ(Number("NMarks(artikel)"), 1);
  EXPECT_EQ(Number("IsMark(artikel, 2)"), 1);
  Number("DelMarks(artikel)");
  EXPECT_EQ(Number("MarkRel(kunden, kauf, 1)"), 0);  // no marks: none left
  EXPECT_EQ(Number("NMarks(artikel)"), 0);

  // From the other side: article 2's customers.
  Number("ReadRec(artikel, 2)");
  EXPECT_EQ(Number("MarkRel(artikel, kauf)"), 1);
  EXPECT_EQ(Number("IsMark(kunden, 2)"), 1);

  // Tables that are not a relation table, or not open.
  EXPECT_EQ(Run("MarkRel(kunden, artikel)").Error, 58);
  EXPECT_EQ(Run("MarkRel(kunden, 9)").Error, 58);
  EXPECT_EQ(Run("MarkRel(kunden, kauf)", false).Error, 0);
}

TEST_F(RelationMarking, MarkRelWithoutRelationIndexRestoresThePosition) {
  Number("ReadRec(kauf, 2)");
  const std::vector<uint8_t> record = Rel(3).DataFile->RecBuffer;
  Number("ReadRec(kunden, 1)");
  const TRun run = Run("MarkRel(kunden, kauf)");
  EXPECT_EQ(run.Error, 36);
  EXPECT_EQ(run.Number, 0);
  EXPECT_EQ(Rel(3).DataFile->CurRecNo, 2);
  EXPECT_EQ(Rel(3).DataFile->RecBuffer, record);
  EXPECT_EQ(Number("NMarks(artikel)"), 0);
}

TEST_F(RelationMarking, ManyMarksAreCopiedWhole) {
  // More than 16000 marks in the target: mode 1 keeps the linked ones.
  QlnRelation::TQlnRelation& artikel = Rel(2);
  for (int32_t i = 0; i < 20000; ++i) ASSERT_EQ(QlnMarks::SetMark(artikel.Marks, 4 + i), 0);
  ASSERT_EQ(QlnMarks::SetMark(artikel.Marks, 3), 0);
  ASSERT_EQ(Number("RelIndex(kauf, 1)"), 0);
  Number("ReadRec(kunden, 1)");
  EXPECT_EQ(Number("MarkRel(kunden, kauf, 1)"), 1);
  EXPECT_EQ(Number("NMarks(artikel)"), 1);
  EXPECT_EQ(Number("IsMark(artikel, 3)"), 1);
}

// Table numbers are those of the calling session: a second session never
// reaches the first one's tables.
TEST_F(TableBuiltIns, TableNumbersStayInTheirSession) {
  QlnSession::TQlnSession other;
  qlntest::TempDir otherDir;
  ASSERT_EQ(qlntest::OpenSession(other, otherDir.Path(), 2), 0);
  ASSERT_EQ(MakeTable(other, "fremd.dat", {{"Name"}}), 0);
  ASSERT_EQ(other.OpenRelation("fremd", "", 0, 0x0F, false, true), 257);
  auto& solver = static_cast<QlnSolver::TQlnCoreSolver&>(*other.Services->Solver);
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(other.Services->Coder->Transform(257, code, tables, u"FileSize(2) + MarkRel(1, 1)"), 0);
  QlnSolver::ActionScope scope(solver, true);
  uint16_t type = 0;
  EXPECT_EQ(solver.Solve(code, type), 58);
  EXPECT_EQ(Number("NMarks(kunden)"), 0);
}

}  // namespace
