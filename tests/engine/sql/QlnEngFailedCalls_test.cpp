// Whole-table operations of the engine interface with each file write
// failing in turn (once, and every write from one on), on a directory and
// on a single-file database: search and replace, an import inside a
// transaction, a restructure, emptying the table and deleting marked
// records. An answer of success stored the change; a failure answers the
// operation's code for a failed write with the session's last error set,
// leaves the table as this session shows it and as a second session reads
// it, opening it right after this session's next call (before the
// operation, or after it where it failed once its change stood), and the
// retry stores the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/vlCompoundFile.h"
#include "platform/WinClock.h"
#include "sessions/QlnSession.h"
#include "sessions/QlnSessionList.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"
#include "tables/QlnRelation.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;
using stmttest::Wide;
using CallRows = std::vector<std::string>;

// The records of the table behind a new table handle of rel, as
// "name|qty|note length", sorted; "unreadable" when no handle is had.
CallRows ReadCallRows(int16_t rel) {
  const int16_t table = QlnTableCreate(rel);
  if (table <= 0) return {"unreadable " + std::to_string(table)};
  CallRows rows;
  if (QlnTableFirst(table) == 1) {
    do {
      char name[64] = {}, qty[32] = {};
      EXPECT_EQ(QlnTableGetStr(table, "Name", name, sizeof name), 0);
      EXPECT_EQ(QlnTableGetStr(table, "Qty", qty, sizeof qty), 0);
      const int32_t note = QlnTableInitGetMemo(table, "Note");
      EXPECT_EQ(QlnTableDoneGetMemo(table), 0);
      rows.push_back(std::string(name) + "|" + qty + "|" + std::to_string(note));
    } while (QlnTableMoveBy(table, 1) == 0 && rows.size() < 1000);
  }
  EXPECT_EQ(QlnTableDelete(table), 0);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The moves a record-move file tells: its entries that name a deleted
// record (neither an opening nor a neutral entry).
int CallMovesTold(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  int told = 0;
  for (int32_t entry[2]; in.read(reinterpret_cast<char*>(entry), sizeof entry);)
    if (entry[0] >= 1) ++told;
  return told;
}

struct Case {
  const char* name;
  // Runs the operation (the fault armed around it) on the fixture: its
  // answer, and whether that answer is a success.
  std::function<bool(class FailedCalls&, int32_t& answer)> run;
  // The code a failed write answers, and another failure the operation
  // answers where it has one: a lock the lock file could not grant
  // (nothing written then), or a restructure's swap that could not be
  // committed.
  int32_t failed, refused;
  // The records after the operation, from those before.
  std::function<CallRows(const CallRows&)> after;
};

// A case, the database's kind and whether the writes keep failing.
using Param = std::tuple<size_t, DbKind, bool>;

class FailedCalls : public ::testing::TestWithParam<Param> {
 public:
  DbKind Kind() const { return std::get<1>(GetParam()); }
  bool Sticky() const { return std::get<2>(GetParam()); }

  // A fresh database with t: Name string[20], Qty integer, Note memo,
  // holding r1..r3, a table handle on it and the fault step to arm.
  void Make() {
    dir = std::make_unique<qlntest::TempDir>();
    db = std::make_unique<StmtSession>(*dir, Kind());
    const std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                               qlntest::FieldSpec("Qty", QlnDataFile::ctInteger),
                                               qlntest::FieldSpec("Note", QlnDataFile::ctMemo)};
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, "t", nullptr, nullptr, 0, 3, 3, fields.data(), 0), 0);
    rel = QlnSessOpenRelation(db->hdl, "t", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(QlnTableAppend(table), 0);
      ASSERT_EQ(QlnTableSetStr(table, "Name", ("r" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(QlnTableSetStr(table, "Qty", std::to_string(i).c_str()), 0);
      const std::string note(500 * static_cast<size_t>(i), 'n');
      ASSERT_EQ(QlnTableInitPutMemo(table, "Note"), 0);
      ASSERT_EQ(QlnTablePutMemoBlock(table, note.data(), static_cast<int32_t>(note.size())), 0);
      ASSERT_EQ(QlnTableDonePutMemo(table), 0);
      ASSERT_EQ(QlnTableAppendConfirm(table), 0);
    }
    QlnTableAttach(table);
    if (passes) {
      auto* container = dynamic_cast<vlCompoundFile::TvlCompoundFile*>(QlnRelation::DF->GetRelation(rel)->DataFile->FileSystem);
      ASSERT_NE(container, nullptr);
      container->OnWriteAccessEnd = [container] { container->CommitPass(); };
    }
  }

  // Each failing write of the case in turn, as the head of this file says.
  void SweepCase();

  // What a second session reads of t, opening it right away.
  CallRows Stored() {
    StmtSession other(*dir, Kind(), true);
    const int16_t otherRel = QlnSessOpenRelation(other.hdl, "t", nullptr, 0, 0x0F, 0);
    EXPECT_GT(otherRel, 0) << "a second session cannot open the table: " << other.LastError();
    if (otherRel <= 0) return {"not opened " + std::to_string(otherRel)};
    CallRows rows = ReadCallRows(otherRel);
    EXPECT_EQ(QlnRltnClose(otherRel), 0);
    return rows;
  }

  // Around the operation: the fault armed, but not for a retry. While it
  // is armed the clock stands still: the operation is the only user of the
  // database then, and its pauses before trying a failed rename or commit
  // again (a hundred times where the writes keep failing) wait for no one;
  // they pass at once, every try made as before. A second session's open
  // waits for this one's commit thread in real time.
  void Arm() {
    if (step == nullptr) return;
    stopped.emplace(&clock);
    step->Arm();
  }
  void Disarm() {
    if (step == nullptr) return;
    step->Disarm();
    stopped.reset();
  }

  std::unique_ptr<qlntest::TempDir> dir;
  std::unique_ptr<StmtSession> db;
  int16_t rel = 0;
  int16_t table = 0;
  qlntest::FaultStep* step = nullptr;
  // The container's commit thread runs a pass after every change of the
  // container (a slow or loaded process meets one between any two).
  bool passes = false;
  win::ManualClock clock{1000};
  std::optional<win::ScopedClock> stopped;
};

CallRows Map(CallRows rows, const std::function<std::string(const std::string&)>& f) {
  for (std::string& row : rows) row = f(row);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Qty of a row as "name|qty|note" plus more.
std::string AddToQty(const std::string& row, int more) {
  const size_t a = row.find('|'), b = row.find('|', a + 1);
  return row.substr(0, a + 1) + std::to_string(std::stoi(row.substr(a + 1, b - a - 1)) + more) + row.substr(b);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"SearchAndReplace",
       [](FailedCalls& f, int32_t& answer) {
         const auto list = Wide("Qty := Qty + 10");
         f.Arm();
         answer = QlnTableReplace(f.table, nullptr, list.data(), nullptr, 0);
         f.Disarm();
         return answer == 3;
       },
       QLN_ERR_CANNOT_WRITE_RECORD, QLN_ERR_NOT_NOW, [](const CallRows& before) { return Map(before, [](const std::string& r) { return AddToQty(r, 10); }); }},
      {"Import",
       [](FailedCalls& f, int32_t& answer) {
         const std::string file = f.dir->File("in.txt");
         std::ofstream(file) << "Name;Qty\ni1;7\ni2;8\n";
         const int16_t map[3] = {1, 2, 0};
         int32_t errors = -1;
         f.Arm();
         answer = QlnTableImportFromSdf(f.table, file.c_str(), 0, ';', '"', 1, 0, map, 3, nullptr, 1, nullptr, &errors);
         f.Disarm();
         return answer == 2;
       },
       QLN_ERR_IMPORT_FAILED, QLN_ERR_IMPORT_FAILED,
       [](const CallRows& before) {
         CallRows rows = before;
         rows.push_back("i1|7|0");
         rows.push_back("i2|8|0");
         std::sort(rows.begin(), rows.end());
         return rows;
       }},
      {"Restructure",
       [](FailedCalls& f, int32_t& answer) {
         // The same columns in a new order: every value stays.
         std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Note", QlnDataFile::ctMemo),
                                              qlntest::FieldSpec("Qty", QlnDataFile::ctInteger),
                                              qlntest::FieldSpec("Name", QlnDataFile::ctString, 20)};
         fields[0].FieldNo = 3;
         fields[1].FieldNo = 2;
         fields[2].FieldNo = 1;
         f.Arm();
         answer = QlnRltnRestructure(f.rel, nullptr, nullptr, 0, 3, 3, fields.data(), nullptr);
         f.Disarm();
         return answer == 0;
       },
       QLN_ERR_RESTRUCTURE_FAILED, QLN_ERR_CANNOT_DELETE_RELATION, [](const CallRows& before) { return before; }},
      {"Empty",
       [](FailedCalls& f, int32_t& answer) {
         f.Arm();
         answer = QlnTableEmpty(f.table);
         f.Disarm();
         return answer == 0;
       },
       QLN_ERR_ENGINE, QLN_ERR_ENGINE, [](const CallRows&) { return CallRows{}; }},
      {"DeleteMarked",
       [](FailedCalls& f, int32_t& answer) {
         const auto condition = Wide("Qty <> 2");
         if (QlnTableMark(f.table, condition.data(), 1, nullptr) != 2) {
           answer = -1000;
           return false;
         }
         f.Arm();
         answer = QlnTableDeleteMarkedRecs(f.table, nullptr, 0);
         f.Disarm();
         return answer == 0;
       },
       -3, QLN_ERR_NOT_NOW,
       [](const CallRows& before) {
         CallRows rows;
         for (const std::string& row : before)
           if (row.rfind("r2|", 0) == 0) rows.push_back(row);
         return rows;
       }},
  };
  return cases;
}

void FailedCalls::SweepCase() {
  const Case& c = Cases()[std::get<0>(GetParam())];
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  int failures = 0;
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite, Sticky(), [&](qlntest::FaultStep& s) {
    Make();
    if (HasFatalFailure()) return;
    step = &s;
    const CallRows before = ReadCallRows(rel), after = c.after(before);
    db->LastError();  // cleared
    int32_t answer = 0;
    const bool done = c.run(*this, answer);
    if (done) {
      EXPECT_EQ(ReadCallRows(rel), after);
      EXPECT_EQ(Stored(), after);
    } else {
      ++failures;
      EXPECT_TRUE(answer == c.failed || answer == c.refused) << answer;
      const std::string why = db->LastError();
      EXPECT_NE(why.rfind("0 ", 0), 0u) << "no last error for " << answer;
      // A second session opens the table as soon as this one's next call
      // (reading the last error) is done, and reads what this one shows:
      // before, or after where the failure came once the change stood.
      const CallRows stored = Stored();
      EXPECT_TRUE(stored == before || stored == after) << testing::PrintToString(stored);
      EXPECT_EQ(ReadCallRows(rel), stored);
      int32_t retried = 0;
      step = nullptr;
      if (stored == before) {
        EXPECT_TRUE(c.run(*this, retried)) << retried << ": " << db->LastError();
        EXPECT_EQ(Stored(), after);
        // Other sessions follow the retry's two moves, and none of the
        // deletions undone before it (their moves were never told).
        if (std::string(c.name) == "DeleteMarked" && Kind() == DbKind::Directory && !Sticky()) {
          EXPECT_EQ(CallMovesTold(dir->File("t.mov")), 2);
        }
      }
    }
    step = nullptr;
    db.reset();
    dir.reset();
  });
  EXPECT_GT(faults, 0);
  EXPECT_GT(failures, 0);
}

TEST_P(FailedCalls, AFailedWriteIsAnsweredAndLeavesOneViewOfTheTable) { SweepCase(); }

// The same with a pass of the container's commit thread after every change
// of the container: the operation's changes still stand or go together (a
// pass between two of them commits nothing). Only a container commits in
// passes.
class CommitPassFailedCalls : public FailedCalls {};

TEST_P(CommitPassFailedCalls, AFailedWriteAfterACommitPassLeavesOneViewOfTheTable) {
  passes = true;
  SweepCase();
}

// A SELECT DISTINCT whose work table cannot be made or written answers a
// failure that the last error describes; one that succeeds gives every
// distinct row.
class DistinctFailedCall : public FailedCalls {};

TEST_P(DistinctFailedCall, AFailedWorkTableIsAnsweredWithItsReason) {
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  int failures = 0;
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite | qlntest::fcOpen, false, [&](qlntest::FaultStep& s) {
    Make();
    if (HasFatalFailure()) return;
    // A work memory no result fits into: the distinct rows go to a work table.
    QlnSession::GetSession(db->hdl)->Services->WorkTableMemory = 0;
    const int16_t statement = db->Statement("SELECT DISTINCT Qty FROM t");
    ASSERT_EQ(QlnStmtPrepare(statement, ""), 0) << db->LastError();
    db->LastError();  // cleared
    s.Arm();
    const int16_t answer = QlnStmtExecute(statement, 0);
    s.Disarm();
    if (answer > 0) {
      EXPECT_EQ(stmttest::ReadRows(answer).size(), 3u);
      EXPECT_EQ(QlnTableDelete(answer), 0);
    } else {
      ++failures;
      EXPECT_LT(answer, 0);
      const std::string why = db->LastError();
      EXPECT_NE(why.rfind("0 ", 0), 0u) << "no last error for " << answer;
    }
    db.reset();
    dir.reset();
  });
  EXPECT_GT(faults, 0);
  EXPECT_GT(failures, 0);
}

// The quantities of t in the order of the index byqty, read through the
// fixture's table handle.
std::vector<int> QtyByIndex(int16_t table) {
  std::vector<int> qty;
  if (QlnTableSetIndex(table, "byqty.ind") != 0) return {-1};
  if (QlnTableFirst(table) == 1) {
    do {
      char text[32] = {};
      EXPECT_EQ(QlnTableGetStr(table, "Qty", text, sizeof text), 0);
      qty.push_back(std::stoi(text));
    } while (QlnTableMoveBy(table, 1) == 0 && qty.size() < 100);
  }
  return qty;
}

// An index build with each write failing in turn: the first is the lock
// file's at the start of the build,
// then the new index file's pages and header. A build that answers success
// made the index; one that fails answers a failed write (-3) with last
// error 3 naming the file that could not be written, or, where a
// single-file database undid the access after the build, an index that
// does not open (-32) with the reason named; the next try, with the writes
// working again, makes the index. The same where the writes keep failing
// from each one on. The index made holds every record once, in order, and
// so it does a record added after it.
class IndexFailedCall : public FailedCalls {
 public:
  void SweepBuild();
};

void IndexFailedCall::SweepBuild() {
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  int failures = 0;
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite, Sticky(), [&](qlntest::FaultStep& s) {
    Make();
    if (HasFatalFailure()) return;
    db->LastError();  // cleared
    step = &s;
    Arm();
    const int16_t answer = QlnRltnCreateIndex(rel, "byqty", "Qty", 0, nullptr);
    Disarm();
    step = nullptr;
    if (answer != 0) {
      ++failures;
      const auto [error, text] = stmttest::LastErrorOf(db->hdl);
      if (answer == QLN_ERR_INDEX_NOT_AVAILABLE && Kind() == DbKind::Container) {
        EXPECT_LT(error, 0) << text;
      } else {
        EXPECT_EQ(answer, -3);
        EXPECT_EQ(error, -3) << text;
      }
      EXPECT_TRUE(text.find("t.") != std::string::npos || text.find("byqty") != std::string::npos) << text;
      EXPECT_EQ(QlnRltnCreateIndex(rel, "byqty", "Qty", 0, nullptr), 0) << answer << " then " << db->LastError();
    }
    // Made now, either way: the table reads in its order.
    EXPECT_EQ(QtyByIndex(table), (std::vector<int>{1, 2, 3})) << db->LastError();
    ASSERT_EQ(QlnTableAppend(table), 0) << db->LastError();
    ASSERT_EQ(QlnTableSetStr(table, "Qty", "0"), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0) << db->LastError();
    EXPECT_EQ(QtyByIndex(table), (std::vector<int>{0, 1, 2, 3})) << db->LastError();
    db.reset();
    dir.reset();
  });
  EXPECT_GT(faults, 1);
  EXPECT_GT(failures, 0);
}

TEST_P(IndexFailedCall, AFailedWriteOfTheBuildIsAnsweredAsSuch) { SweepBuild(); }

// The same with a pass of the container's commit thread after every change
// of the container: a pass that fails on the build's pages gives them up
// and hands its failure to the next call, a read of the build's perhaps.
// The build still answers a failed write naming its file, never success
// with pages gone, nor a failed read of no file.
class CommitPassIndexFailedCall : public IndexFailedCall {};

TEST_P(CommitPassIndexFailedCall, AFailedWriteOfTheBuildIsAnsweredAsSuch) {
  passes = true;
  SweepBuild();
}

// An index build on a single-file database whose writes keep failing from
// an early one on: the container undoes what the build wrote, and the
// build answers that failure. It is not told again: the retry, with the
// writes working, makes the index.
class IndexRetryCall : public FailedCalls {};

TEST_P(IndexRetryCall, ARetryAfterABuildWhoseWritesKeptFailingMakesTheIndex) {
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  Make();
  ASSERT_FALSE(HasFatalFailure());
  stopped.emplace(&clock);
  api.Arm(qlntest::fcWrite, 2, true);
  EXPECT_EQ(QlnRltnCreateIndex(rel, "byqty", "Qty", 0, nullptr), -3) << db->LastError();
  api.Disarm();
  stopped.reset();
  EXPECT_TRUE(api.Fired());
  EXPECT_EQ(QlnRltnCreateIndex(rel, "byqty", "Qty", 0, nullptr), 0) << db->LastError();
  EXPECT_EQ(QlnTableSetIndex(table, "byqty.ind"), 0) << db->LastError();
  EXPECT_EQ(ReadCallRows(rel).size(), 3u);
}

// A lock file that cannot be written when an operation takes the table's
// write lock is an I/O error, not a table in use: the operation fails with
// last error 3, and succeeds once the file can be written.
class LockFileFailure : public FailedCalls {};

TEST_P(LockFileFailure, IsReportedAsAWriteErrorNotAsATableInUse) {
  struct Op {
    const char* name;
    std::function<int32_t(FailedCalls&)> run;
  };
  const std::vector<Op> ops = {
      {"DeleteRecord", [](FailedCalls& f) { return QlnTableFirst(f.table) == 1 ? QlnTableDeleteRecord(f.table) : -1000; }},
      {"Empty", [](FailedCalls& f) { return QlnTableEmpty(f.table); }},
      {"Restructure",
       [](FailedCalls& f) {
         std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 30),
                                              qlntest::FieldSpec("Qty", QlnDataFile::ctInteger),
                                              qlntest::FieldSpec("Note", QlnDataFile::ctMemo)};
         for (int i = 0; i < 3; ++i) fields[static_cast<size_t>(i)].FieldNo = static_cast<int16_t>(i + 1);
         return QlnRltnRestructure(f.rel, nullptr, nullptr, 0, 3, 3, fields.data(), nullptr);
       }},
  };
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    Make();
    ASSERT_FALSE(HasFatalFailure());
    db->LastError();  // cleared
    api.Arm(qlntest::fcWrite, 0, true);
    const int32_t answer = op.run(*this);
    api.Disarm();
    EXPECT_TRUE(api.Fired());
    EXPECT_LT(answer, 0);
    EXPECT_EQ(stmttest::LastErrorOf(db->hdl).first, -QlnErr::WriteError) << answer;
    EXPECT_GE(op.run(*this), 0) << db->LastError();
    db.reset();
    dir.reset();
  }
}

std::string Name(const testing::TestParamInfo<Param>& info) {
  return std::string(Cases()[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == DbKind::Directory ? "Directory" : "Container") +
         (std::get<2>(info.param) ? "Sticky" : "Once");
}

// Every case on one kind of database, once or sticky. Each kind and mode
// is a suite of its own, so that they run side by side.
std::vector<Param> Params(DbKind kind, bool sticky) {
  std::vector<Param> params;
  for (size_t c = 0; c < Cases().size(); ++c) params.emplace_back(c, kind, sticky);
  return params;
}

INSTANTIATE_TEST_SUITE_P(DirectoryOnce, FailedCalls, testing::ValuesIn(Params(DbKind::Directory, false)), Name);
INSTANTIATE_TEST_SUITE_P(DirectorySticky, FailedCalls, testing::ValuesIn(Params(DbKind::Directory, true)), Name);
INSTANTIATE_TEST_SUITE_P(ContainerOnce, FailedCalls, testing::ValuesIn(Params(DbKind::Container, false)), Name);
INSTANTIATE_TEST_SUITE_P(ContainerSticky, FailedCalls, testing::ValuesIn(Params(DbKind::Container, true)), Name);
// On a container, with the commit passes: every case, where one write
// fails and where every write fails from one on (the restructure's swap
// meets a pass after each of its renames).
INSTANTIATE_TEST_SUITE_P(ContainerOnce, CommitPassFailedCalls, testing::ValuesIn(Params(DbKind::Container, false)), Name);
INSTANTIATE_TEST_SUITE_P(ContainerSticky, CommitPassFailedCalls, testing::ValuesIn(Params(DbKind::Container, true)), Name);
INSTANTIATE_TEST_SUITE_P(Both, LockFileFailure,
                         testing::Values(Param{0, DbKind::Directory, false}, Param{0, DbKind::Container, false}),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<1>(info.param) == DbKind::Directory ? "Directory" : "Container");
                         });
INSTANTIATE_TEST_SUITE_P(Both, DistinctFailedCall,
                         testing::Values(Param{0, DbKind::Directory, false}, Param{0, DbKind::Container, false}),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<1>(info.param) == DbKind::Directory ? "Directory" : "Container");
                         });
INSTANTIATE_TEST_SUITE_P(Both, IndexFailedCall,
                         testing::Values(Param{0, DbKind::Directory, false}, Param{0, DbKind::Container, false}),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<1>(info.param) == DbKind::Directory ? "Directory" : "Container");
                         });
INSTANTIATE_TEST_SUITE_P(Sticky, IndexFailedCall,
                         testing::Values(Param{0, DbKind::Directory, true}, Param{0, DbKind::Container, true}),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<1>(info.param) == DbKind::Directory ? "Directory" : "Container");
                         });
INSTANTIATE_TEST_SUITE_P(Container, CommitPassIndexFailedCall,
                         testing::Values(Param{0, DbKind::Container, false}, Param{0, DbKind::Container, true}),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<2>(info.param) ? "Sticky" : "Once");
                         });
INSTANTIATE_TEST_SUITE_P(Container, IndexRetryCall, testing::Values(Param{0, DbKind::Container, true}),
                         [](const testing::TestParamInfo<Param>&) { return std::string("Container"); });

}  // namespace
