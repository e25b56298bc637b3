// A plan's walk by record number over a table of several read blocks: it
// gives every record as the file holds it (also of an encrypted table and
// inside a record-number range), what the session itself writes during
// the walk, and what another process changed: during a walk outside a
// held lock, and between walks under one. A join's inner records, found
// through an index, show another process's change too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "SessionFixture.h"
#include "TableRecords.h"
#include "platform/CodePages.h"
#include "sessions/QlnQueryPlan.h"
#include "tables/Qln00.h"

namespace qlntest {
namespace {

using QlnQueryPlan::TQlnQueryExecutionPlan;
using TRows = std::vector<std::pair<int32_t, std::string>>;

// scan.dat: Name string[16] and 200 bytes of padding, so that a read block
// holds about 150 records; kRecords records named "r" and their number.
constexpr int32_t kRecords = 700;

class PlanScanTest : public SessionTest {
 protected:
  void MakeScanTable(uint32_t key) {
    ASSERT_EQ(MakeTable(session, "scan.dat", {{"Name", QlnDataFile::ctString, 16}, {"Pad", QlnDataFile::ctString, 200}}),
              0);
    ASSERT_EQ(session.OpenRelation("scan", "", key, 0x0F, false, true), 1);
    ASSERT_LT(Rel().DataFile->RecordsPerBlock() * 3, kRecords);
    ASSERT_EQ(AppendRecords(Rel(), kRecords), 0);
  }
  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(1); }

  // The walk of a plan over the table with condition text (empty: none),
  // within record numbers first..last when given, as a statement runs it
  // (a clone), under the session's read lock for the whole walk when held:
  // record number and name of each row. atRow runs after each row.
  TRows Walk(bool held, const std::string& condition = "", const std::function<void(int32_t)>& atRow = {},
             int32_t first = 0, int32_t last = 0) {
    TQlnQueryExecutionPlan built(&session);
    built.BeginBuild();
    built.AddRelation(1);
    built.EndBuild();
    if (first != 0) {
      QlnRelation::TKeyBuffer start{}, end{};
      Qln00::SetKeyRecNo(start, first);
      Qln00::SetKeyRecNo(end, last);
      EXPECT_TRUE(built.SetFilter(1, 0, &start, &end));
    }
    TQlnQueryExecutionPlan plan(built);
    if (!condition.empty()) {
      QlnServices::TQlnRltnIdxSet tables = 0;
      EXPECT_EQ(Services().Coder->Transform(1, plan.Condition, tables, rtl::AnsiToWide(condition)), 0) << condition;
    }
    plan.Initialize();
    const QlnServices::TQlnRltnIdxSet set = QlnServices::MakeRltnIdxSetFromIdx(1);
    if (held) {
      EXPECT_EQ(session.AcquireLocks(set, false), 0);
    }
    TRows rows;
    QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    for (bool more = plan.FindFirst(); more && rows.size() < 10000; more = plan.FindNext()) {
      std::string name;
      f.GetAsString(f.RecBuffer.data(), 1, name, 255);
      rows.emplace_back(f.CurRecNo, name);
      if (atRow) atRow(f.CurRecNo);
    }
    if (held) {
      EXPECT_EQ(session.ReleaseLocks(set, false), 0);
    }
    return rows;
  }

  // The rows of names (by record number, entry 0 unused) that keep.
  static TRows Expected(const std::vector<std::string>& names, const std::function<bool(int32_t)>& keep) {
    TRows rows;
    for (int32_t r = 1; r < static_cast<int32_t>(names.size()); ++r)
      if (keep(r)) rows.emplace_back(r, names[static_cast<size_t>(r)]);
    return rows;
  }
  static std::vector<std::string> Names(int32_t n) {
    std::vector<std::string> names(1);
    for (int32_t r = 1; r <= n; ++r) names.push_back("r" + std::to_string(r));
    return names;
  }
};

class PlanScanKeyTest : public PlanScanTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(PlanScanKeyTest, AWalkGivesEveryRecordAsTheFileHoldsIt) {
  MakeScanTable(GetParam());
  if (GetParam() != 0) {
    // The records are stored scrambled: the walk has to descramble them.
    EXPECT_EQ(ReadHostFile(dir.File("scan.dat")).find("r699"), std::string::npos);
  }
  const std::vector<std::string> names = Names(kRecords);
  const TRows all = Expected(names, [](int32_t) { return true; });
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "under a held lock" : "without a held lock");
    EXPECT_EQ(Walk(held), all);
    EXPECT_EQ(Walk(held, "$scan.Name > 'r5'"), Expected(names, [&](int32_t r) { return names[r] > "r5"; }));
  }
  // A range of record numbers: its records and no record beyond them read.
  for (const auto& [first, last] : std::vector<std::pair<int32_t, int32_t>>{{150, 420}, {1, 1}, {699, 900}}) {
    SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
    const int64_t before = Rel().RecordsRead;
    const TRows rows = Walk(true, "", {}, first, last);
    EXPECT_EQ(rows, Expected(names, [&](int32_t r) { return r >= first && r <= last; }));
    EXPECT_EQ(Rel().RecordsRead - before, static_cast<int64_t>(rows.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PlanScanKeyTest, testing::Values(0u, 0x5A3C96E1u));

TEST_F(PlanScanTest, WhatTheSessionWritesDuringAWalkShowsInTheRecordsAfterIt) {
  MakeScanTable(0);
  std::vector<std::string> names = Names(kRecords);
  QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
  // At the second row record 100 (read already with the first block) is
  // rewritten; at the third a record is appended.
  const TRows rows = Walk(true, "", [&](int32_t recNo) {
    if (recNo == 2) {
      std::vector<uint8_t> record(f.RecordSize);
      ASSERT_EQ(f.ReadDirect(record.data(), 100), 0);
      ASSERT_EQ(f.SetAsString(record.data(), 1, "w100"), 0);
      ASSERT_EQ(f.WriteDirect(record.data(), 100), 0);
    }
    if (recNo == 3) {
      ASSERT_EQ(AppendRecords(Rel(), 1), 0);
      f.CurRecNo = recNo;
    }
  });
  names[100] = "w100";
  names.push_back("r701");
  EXPECT_EQ(rows, Expected(names, [](int32_t) { return true; }));
}

TEST_F(PlanScanTest, AWalkSeesWhatAnotherProcessChangedWhenItTakesTheLock) {
  MakeScanTable(0);
  ASSERT_TRUE(Rel().LockFile != nullptr && Rel().LockFile->NetMode);
  std::vector<std::string> names = Names(kRecords);
  ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("scan.dat") + " f"), "ok");

  // Without a held lock each record is read under its own lock: a change
  // made after the walk's first row shows at its record.
  TRows rows = Walk(false, "", [&](int32_t recNo) {
    if (recNo == 1) {
      ASSERT_EQ(child.Command("tbl-write 50 changed50"), "ok");
    }
  });
  names[50] = "changed50";
  EXPECT_EQ(rows, Expected(names, [](int32_t) { return true; }));

  // Under a held lock: each walk sees what was changed and appended before
  // it took the lock.
  EXPECT_EQ(Walk(true), Expected(names, [](int32_t) { return true; }));
  ASSERT_EQ(child.Command("tbl-write 60 changed60"), "ok");
  ASSERT_EQ(child.Command("tbl-append 200"), "ok");
  names[60] = "changed60";
  for (int32_t r = kRecords + 1; r <= kRecords + 200; ++r) names.push_back("r" + std::to_string(r));
  EXPECT_EQ(Walk(true), Expected(names, [](int32_t) { return true; }));
  ASSERT_EQ(child.Command("tbl-write 750 changed750"), "ok");
  names[750] = "changed750";
  EXPECT_EQ(Walk(true, "$scan.Name > 'r5'"), Expected(names, [&](int32_t r) { return names[r] > "r5"; }));
}

// A join's inner side finds its records through an index: without a held
// lock each is read under its own lock, also one the walk read before.
TEST_F(PlanScanTest, AJoinsInnerRecordsShowAnotherProcessChangeWithoutAHeldLock) {
  MakeScanTable(0);
  ASSERT_EQ(Rel().CreateIndex("Name", "byname", false, nullptr), 0);
  ASSERT_EQ(MakeTable(session, "outer.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
  ASSERT_EQ(Open("outer"), 2);
  QlnRelation::TQlnRelation& outer = *session.GetRelation(2);
  for (const char* name : {"r60", "r50", "r60"}) {
    outer.DataFile->NewDat();
    ASSERT_EQ(outer.DataFile->SetAsString(outer.DataFile->RecBuffer.data(), 1, name), 0);
    ASSERT_EQ(outer.AppendRec(true, 0), 0);
  }
  ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("scan.dat") + " f"), "ok");

  auto fields = [&](QlnRelation::TQlnRelation& r) {
    QlnQueryPlan::TLinkFields v{};
    EXPECT_EQ(Qln00::CheckIV(r, "Name", v), 0);
    return v;
  };
  TQlnQueryExecutionPlan built(&session);
  built.BeginBuild();
  built.AddRelation(2);
  built.AddRelation(1);
  built.AddOperator(QlnQueryPlan::tjtInnerJoin, 2, 1, fields(outer), fields(Rel()));
  built.EndBuild();
  TQlnQueryExecutionPlan plan(built);
  plan.Initialize();
  QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
  TRows rows;
  for (bool more = plan.FindFirst(); more && rows.size() < 10; more = plan.FindNext()) {
    std::string name;
    f.GetAsString(f.RecBuffer.data(), 1, name, 255);
    rows.emplace_back(f.CurRecNo, name);
    // The index still finds record 60 by its old name.
    if (rows.size() == 1) {
      ASSERT_EQ(child.Command("tbl-write 60 changed60"), "ok");
    }
  }
  EXPECT_EQ(rows, (TRows{{60, "r60"}, {50, "r50"}, {60, "changed60"}}));
}

}  // namespace
}  // namespace qlntest
