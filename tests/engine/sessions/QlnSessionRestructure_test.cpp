// Restructuring tables: the column map and its conversions, the indexes and
// memos carried over, failures that keep the old table, and the journal
// that a survivor finishes or undoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "EmptyContainer.h"
#include "FailingFileApi.h"
#include "IndexAgreement.h"
#include "RestructureRounds.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnInterfaceCodes.h"
#include "platform/CodePages.h"
#include "platform/WinClock.h"
#include "sessions/QlnRestructure.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::Col;
using qlntest::ColumnText;
using qlntest::Create;
using QlnRelation::TQlnRelation;
using QlnSession::TQlnSession;
namespace fs = std::filesystem;

constexpr int Records = 30;

// Nr, Name, Age, Notes, Score, Wide, Code; indexes byname (Name), byage
// (Age), bycode (Code).
int16_t MakePeople(TQlnSession& session, uint16_t mode = 0x10F) {
  if (int16_t r = Create(session, "people",
                         {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("Name", QlnDataFile::ctString, 20),
                          Col("Age", QlnDataFile::ctInteger), Col("Notes", QlnDataFile::ctMemo),
                          Col("Score", QlnDataFile::ctFloat, 2), Col("Wide", QlnDataFile::ctWideString, 10),
                          Col("Code", QlnDataFile::ctString, 8)});
      r != 0)
    return r;
  const int16_t h = session.OpenRelation("people", "", 0, mode, false, true);
  if (h < 0) return h;
  TQlnRelation& r = *session.GetRelation(TQlnSession::GetRltnIdx(h));
  for (int i = 1; i <= Records; ++i) {
    const std::string n = std::to_string(i);
    if (int16_t e = qlntest::AppendTexts(r, {"", "name" + n, std::to_string(i * 3), i % 3 ? "note " + n : "",
                                             std::to_string(i) + ".5", "w" + n, "c" + n});
        e != 0)
      return e;
  }
  // Record 1's wide text has a character without a code in the code page.
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  if (r.WaitWrite() != 0 || r.ReadRec(1) != 0) return -1;
  const std::vector<uint8_t> old = f.RecBuffer;
  f.CurRecNo = 1;
  f.SetAsStringW(f.RecBuffer.data(), 6, u"\u4e2d");
  bool changed = false;
  int16_t e = r.ReplaceRecord(old.data(), changed, false, false, false, 0);
  EXPECT_EQ(r.EndWrite(), 0);
  if (e != 0) return e;
  for (const auto& [def, name] : {std::pair{"Name", "byname"}, {"Age", "byage"}, {"Code", "bycode"}})
    if (int16_t c = r.CreateIndex(def, name, false, nullptr); c != 0) return c;
  return h;
}

class Restructure : public qlntest::SessionTest {
 protected:
  TQlnRelation& Rel(int16_t h) { return *session.GetRelation(TQlnSession::GetRltnIdx(h)); }
  // Files whose names begin with "~" or end with ".rsj": what a restructure
  // must never leave.
  std::set<std::string> Leftovers() {
    std::set<std::string> left;
    for (const auto& [name, bytes] : qlntest::Snapshot(dir.Path()))
      if (name[0] == '~' || QlnFile::TestExt(name, ".rsj")) left.insert(name);
    return left;
  }
  // The table files (not lock and record-move files, nor the emptied
  // journal that a session keeps while it has the table open) with their
  // bytes.
  std::map<std::string, std::string> TableFiles() {
    std::map<std::string, std::string> files = qlntest::Snapshot(dir.Path());
    std::erase_if(files, [](const auto& f) {
      return QlnFile::TestExt(f.first, ".net") || QlnFile::TestExt(f.first, ".mov") ||
             (QlnFile::TestExt(f.first, ".tra") && f.second.empty());
    });
    return files;
  }
};

// The new structure of the main case: a cut name, a number as text, a new
// column, the memo kept, text to wide, wide to text, a number to a memo.
std::vector<QlnTypes::TQlnFieldSpec> NewStructure() {
  return {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr", 0, 1),   Col("FullName", QlnDataFile::ctString, 5, "", 0, 2),
          Col("Years", QlnDataFile::ctString, 5, "", 0, 3),   Col("City", QlnDataFile::ctString, 10),
          Col("Notes", QlnDataFile::ctMemo, 0, "", 0, 4),     Col("WideCode", QlnDataFile::ctWideString, 20, "", 0, 7),
          Col("Narrow", QlnDataFile::ctString, 10, "", 0, 6), Col("ScoreText", QlnDataFile::ctMemo, 0, "", 0, 5)};
}

TEST_F(Restructure, ColumnsAreAddedDroppedRetypedAndRenamedRecordByRecord) {
  const int16_t h = MakePeople(session);
  ASSERT_GT(h, 0) << Services().LastErrorText;
  int32_t lastDone = -1, calls = 0;
  const auto progress = [&](int32_t done, int32_t total) -> int16_t {
    EXPECT_EQ(total, Records);
    lastDone = done;
    ++calls;
    return 0;
  };
  ASSERT_EQ(session.AlterRelation(TQlnSession::GetRltnIdx(h), "", "", 0, 3, NewStructure(), progress), 0)
      << Services().LastErrorText;
  EXPECT_EQ(lastDone, Records);
  EXPECT_GE(calls, 2);
  // 21 names longer than 5 characters, one wide character without code.
  EXPECT_EQ(session.ValuesNotCarried, 22);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});

  // The table is open again under its old handle.
  TQlnRelation& r = Rel(h);
  ASSERT_TRUE(r.GetActive());
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  ASSERT_EQ(f.ColumnCount, 8);
  ASSERT_EQ(f.RecCount, Records);
  for (int i = 1; i <= Records; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    ASSERT_EQ(r.ReadRec(i), 0);
    EXPECT_EQ(ColumnText(r, 1), n);  // auto-increment values kept
    EXPECT_EQ(ColumnText(r, 2), ("name" + n).substr(0, 5));
    EXPECT_EQ(ColumnText(r, 3), std::to_string(i * 3));
    EXPECT_EQ(ColumnText(r, 4), "");
    std::string memo;
    ASSERT_EQ(r.ReadMemoString(nullptr, 5, memo, 1000, false), 0);
    EXPECT_EQ(memo, i % 3 ? "note " + n : "");
    std::u16string wide;
    f.GetAsStringW(f.RecBuffer.data(), 6, wide);
    EXPECT_TRUE(wide == rtl::AnsiToWide("c" + n));
    EXPECT_EQ(ColumnText(r, 7), i == 1 ? "?" : "w" + n);
    ASSERT_EQ(r.ReadMemoString(nullptr, 8, memo, 1000, false), 0);
    EXPECT_EQ(memo.substr(0, n.size() + 2), n + ".5");
  }
  // byname and byage follow their columns under their old names; bycode's
  // column went to a wide string, which it indexes now.
  std::set<std::string> names;
  for (int slot = 1; slot <= r.IndexCount; ++slot) names.insert(r.IndexNames[static_cast<size_t>(slot)]);
  EXPECT_TRUE(names.count("byname.ind") && names.count("byage.ind")) << ::testing::PrintToString(names);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  const int16_t byName = r.GetIndexNo("byname.ind");
  ASSERT_GT(byName, 0);
  EXPECT_EQ(Qln00::IndDefStr(r, r.IndexFiles[static_cast<size_t>(byName)]->Header.Vector, false, false), "FullName");
  // Numbering goes on.
  ASSERT_EQ(qlntest::AppendTexts(r, {"", "new"}), 0);
  ASSERT_EQ(r.ReadRec(Records + 1), 0);
  EXPECT_EQ(ColumnText(r, 1), std::to_string(Records + 1));
}

TEST_F(Restructure, TheOldTableStaysWhenTheCopyIsBrokenOff) {
  const int16_t h = MakePeople(session);
  ASSERT_GT(h, 0);
  TQlnRelation& old = Rel(h);
  old.Flush(true);
  const auto before = TableFiles();
  int calls = 0;
  const auto stop = [&](int32_t done, int32_t) -> int16_t { return ++calls > 1 && done > 0 ? 1 : 0; };
  EXPECT_EQ(session.AlterRelation(TQlnSession::GetRltnIdx(h), "", "", 0, 3, NewStructure(), stop),
            QlnCode::RestructureFailed);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
  EXPECT_EQ(session.GetRelation(TQlnSession::GetRltnIdx(h)), &old);  // still open, untouched
  EXPECT_EQ(old.DataFile->ColumnCount, 7);
  EXPECT_FALSE(session.BreakRequested);
  EXPECT_EQ(session.CloseRelation(TQlnSession::GetRltnIdx(h), QlnSession::rfmNone), 0);
  EXPECT_EQ(TableFiles(), before);
}

TEST_F(Restructure, TheChecksBeforeAnythingIsMade) {
  ASSERT_GT(MakePeople(session, 0x01), 0);  // not opened for restructuring
  const auto before = TableFiles();
  EXPECT_EQ(session.AlterRelation(1, "", "", 0, 3, NewStructure(), nullptr), QlnCode::RestructureFailed);
  EXPECT_EQ(Services().LastError, -66);
  EXPECT_EQ(session.AlterRelation(9, "", "", 0, 3, NewStructure(), nullptr), QlnCode::RestructureFailed);
  EXPECT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  // Another session uses the table.
  ASSERT_GT(Open("people", "", 0x0F), 0);
  TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  ASSERT_GT(other.OpenRelation("people", "", 0, 0x0F, false, true), 0);
  EXPECT_EQ(session.AlterRelation(1, "", "", 0, 3, NewStructure(), nullptr), QlnCode::RestructureFailed);
  EXPECT_EQ(Services().LastError, -103);
  // A source column the old table does not have.
  EXPECT_EQ(other.Close(), 0);
  auto bad = NewStructure();
  bad[3].FieldNo = 99;
  EXPECT_EQ(session.AlterRelation(1, "", "", 0, 3, bad, nullptr), QlnCode::RestructureFailed);
  EXPECT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  EXPECT_EQ(TableFiles(), before);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
}

TEST(RestructureContainer, ATableInAContainerIsRestructured) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  qlntest::MakeEmptyContainer(path);
  TQlnSession session;
  ASSERT_EQ(qlntest::OpenSession(session, path), 0);
  const int16_t h = MakePeople(session);
  ASSERT_GT(h, 0) << session.Services->LastErrorText;
  ASSERT_EQ(session.AlterRelation(TQlnSession::GetRltnIdx(h), "", "", 0, 3, NewStructure(), nullptr), 0)
      << session.Services->LastErrorText;
  TQlnRelation& r = *session.GetRelation(TQlnSession::GetRltnIdx(h));
  ASSERT_EQ(r.DataFile->ColumnCount, 8);
  ASSERT_EQ(r.DataFile->RecCount, Records);
  ASSERT_EQ(r.ReadRec(Records), 0);
  EXPECT_EQ(ColumnText(r, 3), std::to_string(Records * 3));
  qlntest::ExpectIndexesAgreeWithRecords(r);
  vlFileSystem::TvlFileSystem& fsys = *session.Services->DataFileSystem;
  EXPECT_TRUE(fsys.FileExists("byname.ind"));
  EXPECT_FALSE(fsys.FileExists("bycode.ind") && r.GetIndexNo("bycode.ind") < 0);
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_FALSE(QlnFile::TestExt(entry.path().filename().string(), ".rsj"));
  // The table survives the session.
  EXPECT_EQ(session.CloseRelation(TQlnSession::GetRltnIdx(h), QlnSession::rfmNone), 0);
  ASSERT_GT(session.OpenRelation("people", "", 0, 0x0F, false, true), 0);
  EXPECT_EQ(session.GetRelation(1)->DataFile->RecCount, Records);
}

// Every file call of a restructure failed in turn: the restructure answers
// a failure or succeeds, and the table then opens (a survivor finishing or
// undoing what was left) with the old or the new structure, whole, and no
// temporary file or journal is left.
// With relations, the table of the relation-table tests, whose relation
// tables must be all old or all new with it.
void SweepRestructure(uint32_t kinds, bool sticky, bool relations = false) {
  qlntest::FailingFileApi api;
  win::ScopedFileApi installed(&api);
  // No other process holds the files: the pauses between the tries of a
  // rename or commit that keeps failing wait for no one, and pass at once
  // on this clock, every try made as before.
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  int newStructure = 0;
  const int64_t faults = qlntest::SweepFaults(api, kinds, sticky, [&](qlntest::FaultStep& step) {
    qlntest::TempDir dir;
    {
      TQlnSession session;
      ASSERT_EQ(qlntest::OpenSession(session, dir.Path()), 0);
      if (relations) ASSERT_EQ(qlntest::restructure::MakeRelTable(session, "art", 6, 5), 0);
      else ASSERT_EQ(qlntest::restructure::MakeTable(session, "people", 8), 0);
      const int16_t h = session.OpenRelation(relations ? "art" : "people", "", 0, 0x0F, relations, true);
      ASSERT_GT(h, 0);
      step.Arm();
      const int16_t r = session.AlterRelation(
          TQlnSession::GetRltnIdx(h), "", "", 0, 3,
          relations ? qlntest::restructure::RelStructure(1) : qlntest::restructure::Structure(1), nullptr);
      EXPECT_EQ(session.Close(), 0);
      step.Disarm();
      EXPECT_TRUE(r == 0 || r == QlnCode::RestructureFailed || r == QlnCode::CannotDeleteRelation ||
                  r == -QlnErr::RelationHandleUsed)
          << r;
    }
    TQlnSession after;
    ASSERT_EQ(qlntest::OpenSession(after, dir.Path()), 0);
    int structure = -1;
    if (relations) EXPECT_EQ(qlntest::restructure::CheckRelTables(after, "art", 6, 5, structure), "");
    else EXPECT_EQ(qlntest::restructure::CheckTable(after, "people", 8, structure), "");
    if (structure == 1) ++newStructure;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name[0] == '~' || QlnFile::TestExt(name, ".rsj")) << name;
    }
  });
  EXPECT_GT(faults, 3);
  EXPECT_GT(newStructure, 0);
}

TEST(RestructureFaults, EachRenameDeletionAndOpenFailing) {
  SweepRestructure(qlntest::fcRename | qlntest::fcDelete | qlntest::fcOpen, false);
}

TEST(RestructureFaults, EveryWriteFromOneOnFailing) { SweepRestructure(qlntest::fcWrite, true); }

TEST(RestructureRelationTableFaults, EachRenameDeletionAndOpenFailing) {
  SweepRestructure(qlntest::fcRename | qlntest::fcDelete | qlntest::fcOpen, false, true);
}

TEST(RestructureRelationTableFaults, EveryWriteFromOneOnFailing) { SweepRestructure(qlntest::fcWrite, true, true); }

// --- Relation tables

// The location of a fresh database in dir: the directory, or a container
// file in it.
std::string Database(qlntest::TempDir& dir, bool container) {
  if (!container) return dir.Path();
  const std::string path = dir.File("db.qlnd");
  qlntest::MakeEmptyContainer(path);
  return path;
}

// Files whose names begin with "~" or end with ".rsj" in dir.
std::set<std::string> LeftIn(qlntest::TempDir& dir) {
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '~' || QlnFile::TestExt(name, ".rsj")) left.insert(name);
  }
  return left;
}

class RestructureRelationTables : public ::testing::TestWithParam<bool> {};

// A relation column renamed takes its relation table, with its records,
// under the new name; a new one gets an empty relation table that names
// the table; and back: the relation tables no column takes go.
TEST_P(RestructureRelationTables, TheRelationTablesGoWithTheTable) {
  qlntest::TempDir dir;
  TQlnSession session;
  ASSERT_EQ(qlntest::OpenSession(session, Database(dir, GetParam())), 0);
  ASSERT_EQ(qlntest::restructure::MakeRelTable(session, "art", 6, 5), 0) << session.Services->LastErrorText;
  for (int target : {1, 0}) {
    SCOPED_TRACE(target);
    const int16_t h = session.OpenRelation("art", "", 0, 0x0F, true, true);
    ASSERT_GT(h, 0);
    ASSERT_EQ(session.AlterRelation(TQlnSession::GetRltnIdx(h), "", "", 0, 3,
                                    qlntest::restructure::RelStructure(target), nullptr),
              0)
        << session.Services->LastErrorText;
    EXPECT_EQ(session.CloseRelation(TQlnSession::GetRltnIdx(h), QlnSession::rfmAll), 0);
    int structure = -1;
    EXPECT_EQ(qlntest::restructure::CheckRelTables(session, "art", 6, 5, structure), "");
    EXPECT_EQ(structure, target);
    EXPECT_EQ(LeftIn(dir), std::set<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestructureRelationTables, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Container" : "Directory"; });

// The rename of a relation table into its new name keeps failing once the
// swap is commited: the restructure stands (0, last error 17), the table's
// relation index stays reserved and the next use of its handle, once the
// rename goes through, opens the table and finishes the swap.
TEST(RestructureRelationTableFaults, AFailedRenameOfARelationTableIsFinishedByTheNextUseOfTheHandle) {
  qlntest::FailingFileApi api;
  win::ScopedFileApi installed(&api);
  // The renames that keep failing are tried again after pauses that wait
  // for no one here: they pass at once.
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  // The table made in dir and renaming its relation column, armed right
  // before.
  int16_t h = 0;
  const auto restructure = [&](qlntest::TempDir& dir, TQlnSession& session, const std::function<void()>& arm) {
    EXPECT_EQ(qlntest::OpenSession(session, dir.Path()), 0);
    EXPECT_EQ(qlntest::restructure::MakeRelTable(session, "art", 6, 5), 0);
    h = session.OpenRelation("art", "", 0, 0x0F, true, true);
    EXPECT_GT(h, 0);
    arm();
    return session.AlterRelation(TQlnSession::GetRltnIdx(h), "", "", 0, 3, qlntest::restructure::RelStructure(2),
                                 nullptr);
  };
  // The renames of a restructure, counted: the relation table's comes
  // last.
  int64_t renames = 0;
  {
    qlntest::TempDir dir;
    TQlnSession session;
    ASSERT_EQ(restructure(dir, session, [&] { api.Arm(qlntest::fcRename, std::numeric_limits<int64_t>::max()); }), 0);
    renames = api.Counted();
    api.Disarm();
  }
  ASSERT_GT(renames, 1);
  qlntest::TempDir dir;
  {
    TQlnSession session;
    EXPECT_EQ(restructure(dir, session, [&] { api.Arm(qlntest::fcRename, renames - 1, true); }), 0);
    EXPECT_TRUE(api.Fired());
    // Still failing, the table does not open: its index stays reserved.
    EXPECT_FALSE(session.ReopenOwed(TQlnSession::GetRltnIdx(h)));
    api.Disarm();
    EXPECT_EQ(session.Services->LastError, -QlnErr::RelationHandleUsed);
    EXPECT_FALSE(session.IsValidRltnIdx(TQlnSession::GetRltnIdx(h)));
    ASSERT_EQ(qlntest::restructure::MakeTable(session, "other", 2), 0);
    const int16_t other = session.OpenRelation("other", "", 0, 0x0F, false, true);
    ASSERT_GT(other, 0);
    EXPECT_NE(TQlnSession::GetRltnIdx(other), TQlnSession::GetRltnIdx(h));
    // The swap is commited, the relation table not yet in place: it
    // waits under its temporary name.
    EXPECT_TRUE(fs::exists(dir.File("art.rsj")));
    EXPECT_FALSE(fs::exists(dir.File("Labels.rel")));
    const std::set<std::string> waiting = LeftIn(dir);
    EXPECT_TRUE(std::any_of(waiting.begin(), waiting.end(), [](const std::string& n) { return QlnFile::TestExt(n, ".rel"); }))
        << ::testing::PrintToString(waiting);
    // The next use of the handle finishes the swap and opens the new table
    // under it.
    ASSERT_TRUE(session.ReopenOwed(TQlnSession::GetRltnIdx(h))) << session.Services->LastErrorText;
    EXPECT_TRUE(session.IsValidRltnIdx(TQlnSession::GetRltnIdx(h)));
    EXPECT_TRUE(fs::exists(dir.File("Labels.rel")));
    EXPECT_FALSE(fs::exists(dir.File("art.rsj")));
    EXPECT_EQ(session.Close(), 0);
  }
  TQlnSession after;
  ASSERT_EQ(qlntest::OpenSession(after, dir.Path()), 0);
  int structure = -1;
  EXPECT_EQ(qlntest::restructure::CheckRelTables(after, "art", 6, 5, structure, true), "");
  EXPECT_EQ(structure, 2);
  EXPECT_EQ(LeftIn(dir), std::set<std::string>{});
}

// --- The journal

class Journal : public ::testing::Test {
 protected:
  Journal() { fsys.SetBaseDirectory(""); }
  std::string J() { return dir.File("t.rsj"); }
  void Touch(const std::string& name, const std::string& text) { qlntest::WriteHostFile(dir.File(name), text); }
  bool Has(const std::string& name) { return fs::exists(dir.File(name)); }
  std::string Bytes(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }
  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fsys;
};

TEST_F(Journal, AnUncommitedRestructureIsUndoneAndOnlyItsFilesGo) {
  Touch("t.dat", "old");
  Touch("~tmp.dat", "new");
  Touch("~user.dat", "a user table whose name looks temporary");
  {
    QlnRestructure::TJournal journal(fsys, fsys, J());
    ASSERT_EQ(journal.Begin({dir.File("~tmp.dat"), dir.File("~tmp.mmo")}), 0);
    // While it is held, a survivor waits and gives up.
    EXPECT_EQ(QlnRestructure::Recover(fsys, fsys, J(), dir.Path() + "/", 0), -QlnErr::TableInUse);
    EXPECT_TRUE(Has("~tmp.dat"));
  }  // the restructuring process ends without finishing
  EXPECT_EQ(QlnRestructure::Recover(fsys, fsys, J(), dir.Path() + "/", 0), 0);
  EXPECT_FALSE(Has("t.rsj"));
  EXPECT_FALSE(Has("~tmp.dat"));
  EXPECT_EQ(Bytes("t.dat"), "old");
  EXPECT_EQ(Bytes("~user.dat"), "a user table whose name looks temporary");
}

TEST_F(Journal, ACommitedRestructureIsFinishedFromWhereItStopped) {
  Touch("t.dat", "old");
  Touch("t.ind", "old index");
  Touch("t.mmo", "old memo");
  Touch("~tmp.dat", "new");
  Touch("~tmp.ind", "new index");
  {
    QlnRestructure::TJournal journal(fsys, fsys, J());
    ASSERT_EQ(journal.Begin({dir.File("~tmp.dat"), dir.File("~tmp.ind")}), 0);
    ASSERT_EQ(journal.Commit({{dir.File("~tmp.dat"), dir.File("t.dat")}, {dir.File("~tmp.ind"), dir.File("t.ind")}},
                             {dir.File("t.mmo")}),
              0);
  }
  // The first move was done when the process died.
  fs::remove(dir.File("t.dat"));
  fs::rename(dir.File("~tmp.dat"), dir.File("t.dat"));
  EXPECT_EQ(QlnRestructure::Recover(fsys, fsys, J(), dir.Path() + "/", 0), 0);
  EXPECT_EQ(Bytes("t.dat"), "new");
  EXPECT_EQ(Bytes("t.ind"), "new index");
  EXPECT_FALSE(Has("t.mmo"));
  EXPECT_FALSE(Has("~tmp.ind"));
  EXPECT_FALSE(Has("t.rsj"));
}

TEST_F(Journal, ACommitLineCutShortCommitsNothing) {
  Touch("t.dat", "old");
  Touch("~tmp.dat", "new");
  Touch("t.rsj", "QLNRESTRUCTURE 1\ntemp " + dir.File("~tmp.dat") + "\nmove " + dir.File("~tmp.dat") + "\t" +
                     dir.File("t.dat") + "\ncomm");
  EXPECT_EQ(QlnRestructure::Recover(fsys, fsys, J(), dir.Path() + "/", 0), 0);
  EXPECT_EQ(Bytes("t.dat"), "old");
  EXPECT_FALSE(Has("~tmp.dat"));
  // A file of that name that is not a journal of this system stays.
  Touch("t.rsj", "something else\n");
  EXPECT_EQ(QlnRestructure::Recover(fsys, fsys, J(), dir.Path() + "/", 0), -QlnErr::WriteError);
  EXPECT_TRUE(Has("t.rsj"));
}

TEST_F(Journal, AJournalNamingFilesOutsideTheTablesDirectoryIsLeftAlone) {
  const fs::path outside = fs::path(dir.Path()).parent_path() / ("outside-" + fs::path(dir.Path()).filename().string());
  qlntest::WriteHostFile(outside.string(), "not the database's");
  Touch("t.dat", "old");
  for (const std::string& line :
       {"temp " + outside.string(), "temp " + dir.File("../") + outside.filename().string(),
        "drop " + outside.string(), "move " + dir.File("t.dat") + "\t" + outside.string(), "lock " + outside.string(),
        "temp " + dir.File("sub/x.dat")}) {
    SCOPED_TRACE(line);
    Touch("t.rsj", "QLNRESTRUCTURE 1\n" + line + "\ncommit\n");
    EXPECT_EQ(QlnRestructure::Recover(fsys, fsys, J(), dir.Path() + "/", 0), -QlnErr::WriteError);
    EXPECT_TRUE(Has("t.rsj"));
  }
  EXPECT_EQ(qlntest::ReadHostFile(outside.string()), "not the database's");
  EXPECT_EQ(Bytes("t.dat"), "old");
  fs::remove(outside);
}

TEST(TempNames, TemporaryNamesAreUniqueAndFitTheLevel) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string level3 = QlnRestructure::TempBaseName("customers", 3, 1, [](const std::string&) { return false; });
    const std::string level1 = QlnRestructure::TempBaseName("customers", 1, 1, [](const std::string&) { return false; });
    EXPECT_LE(level3.size(), 40u);
    EXPECT_EQ(level1.size(), 8u);
    EXPECT_TRUE(seen.insert(level3).second);
    EXPECT_TRUE(seen.insert(level1).second);
  }
  // A name whose file exists is passed over.
  int asked = 0;
  const std::string taken = QlnRestructure::TempBaseName("t", 3, 1, [&](const std::string&) { return ++asked < 3; });
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(taken.empty());
}

}  // namespace
