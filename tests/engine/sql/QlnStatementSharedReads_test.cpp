// SELECTs on tables shared through their lock files: the lock-file work of
// a SELECT (its scan, join, sort, groups or distinct rows) does not grow
// with the rows it reads; a cursor's step costs at most one look at its
// table; the work tables of DISTINCT and grouped results take no lock-file
// work at all; and a writer in another process beside a long SELECT gets
// its turn within its normal lock wait while the SELECT answers what the
// table holds after the write. A kept lookup prepared again takes no block
// from the heap. Counts of the platform file API's calls and of
// allocations, never times. A data change that an allocation leaves by an exception
// gives its write access back: every allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "IndexCheck.h"
#include "LockFileCounter.h"
#include "StatementFixture.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace {

using QlnDataFile::ctInteger;
using QlnDataFile::ctString;
using sqltest::DbKind;
using sqltest::StatementTest;
using sqltest::TRows;
using qlntest::LockFileCounter;

constexpr int kGroups = 50;
// The records of the table beside the writer.
constexpr int kWriterItems = 3000;

class TableFilling : public StatementTest {
 protected:
  // The table (opened by a statement) with n records appended, record i
  // filled by set.
  template <class Set>
  void Fill(const std::string& table, int32_t n, Set set) {
    ASSERT_EQ(Run("SELECT * FROM " + table), 0) << LastError();
    QlnRelation::TQlnRelation& r = Table(table);
    ASSERT_EQ(r.AcquireLock(true), 0);
    for (int32_t i = 0; i < n; ++i) {
      r.DataFile->NewDat();
      set(*r.DataFile, i);
      ASSERT_EQ(r.AppendRec(false, 0), 0);
    }
    ASSERT_EQ(r.FlushChecked(true), 0);
    ASSERT_EQ(r.ReleaseLock(true), 0);
  }

  QlnRelation::TQlnRelation& Table(const std::string& name) {
    const QlnServices::TQlnRltnIdx idx = session.FindRltnIdx(name);
    EXPECT_GT(idx, 0) << name;
    return *session.GetRelation(idx);
  }

};

class SharedReads : public TableFilling {
 protected:
  void SetUp() override {
    TableFilling::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Make("groups.dat", {{"Grp", ctInteger, 4}, {"Title", ctString, 12}}), 0);
    Fill("groups", kGroups, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i);
      f.SetShortString(f.RecBuffer.data(), 2, "G" + std::to_string(i));
    });
  }

  // items<n>: Id 1..n, Grp Id mod 50, Name "N<Id>", appended through the
  // table layer.
  std::string MakeItems(int32_t n) {
    const std::string name = "items" + std::to_string(n);
    EXPECT_EQ(Make(name + ".dat", {{"Id", ctInteger, 4}, {"Grp", ctInteger, 4}, {"Name", ctString, 12}}), 0);
    Fill(name, n, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetInteger(f.RecBuffer.data(), 2, false, (i + 1) % kGroups);
      f.SetShortString(f.RecBuffer.data(), 3, "N" + std::to_string(i + 1));
    });
    return name;
  }

  // lookup: the prepared SELECT of table's record by Id (a parameter),
  // with the index on Id, executed once: the first execution readies what
  // the later ones reuse.
  void PrepareLookup(const std::string& table, std::unique_ptr<QlnStatement::TQlnStatement>& lookup) {
    ASSERT_EQ(Run("CREATE INDEX " + table + "byid ON " + table + " (Id)"), 0) << LastError();
    ASSERT_EQ(Prepare("SELECT Id, Name FROM " + table + " WHERE Id = :k", lookup), 0) << LastError();
    lookup->SetParamValue(u"k", u"1", -1, ctInteger);
    ASSERT_EQ(lookup->Execute(QlnStatement::tctStatic, false), 0) << LastError();
    lookup->DetachResultCursor().reset();
  }
  // Runs lookup for id: its one row is that record's.
  void ExpectLookup(QlnStatement::TQlnStatement& lookup, int id) {
    const std::u16string value = rtl::AnsiToWide(std::to_string(id));
    lookup.SetParamValue(u"k", value.c_str(), -1, ctInteger);
    ASSERT_EQ(lookup.Execute(QlnStatement::tctStatic, false), 0) << LastError();
    cursor = lookup.DetachResultCursor();
    ASSERT_NE(cursor, nullptr);
    const TRows rows = Rows(*cursor);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::to_string(id));
    EXPECT_EQ(rows[0][1], "N" + std::to_string(id));
    cursor.reset();
  }

  // What running sql costs (its result cursor stays in cursor).
  LockFileCounter::TCounts Executing(const std::string& sql, bool live = false) {
    counter_.Start();
    EXPECT_EQ(Run(sql, live), 0) << sql << ": " << LastError();
    return counter_.Stop();
  }
  // What reading every row of cursor costs, and the rows.
  LockFileCounter::TCounts Stepping(TRows& rows) {
    rows.clear();
    counter_.Start();
    if (cursor != nullptr) rows = Rows(*cursor);
    return counter_.Stop();
  }

  LockFileCounter counter_;
  const win::ScopedFileApi installed_{&counter_};
  // The clock stands still: no keep-alive pass and no slice of a read
  // access ends while the counts are taken.
  win::ManualClock clock_;
  const win::ScopedClock stopped_{&clock_};
};

// A SELECT's lock-file work is its own, whatever the rows it reads: a scan
// with a condition, a range by an index, a sort, a join, groups, distinct
// rows and the distinct keys of an index on 10,000 records cost as many
// lock calls and lock-file transfers as on 1,000, and so does stepping
// through their rows afterwards.
TEST_P(SharedReads, LockFileWorkOfASelectDoesNotGrowWithItsRows) {
  const std::string small = MakeItems(1000);
  const std::string big = MakeItems(10000);
  ASSERT_FALSE(HasFatalFailure());
  for (const std::string& t : {small, big}) ASSERT_EQ(Run("CREATE INDEX " + t + "byname ON " + t + " (Name)"), 0);
  // The rows of items<n> whose Id begins with a digit of [from, to]
  // (their names lie in ["N<from>", "N<to + 1>")).
  const auto leadingDigits = [](int32_t n, char from, char to) {
    size_t rows = 0;
    for (int32_t id = 1; id <= n; ++id) rows += std::to_string(id)[0] >= from && std::to_string(id)[0] <= to ? 1 : 0;
    return rows;
  };
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string&)> Sql;
    std::function<size_t(int32_t)> Rows;
  };
  const std::vector<TCase> cases = {
      {"scan", [](const std::string& t) { return "SELECT Id, Name FROM " + t + " WHERE Grp < 10"; },
       [](int32_t n) { return static_cast<size_t>(n / 5); }},
      {"range by an index",
       [](const std::string& t) { return "SELECT Id, Name FROM " + t + " WHERE Name >= 'N2' AND Name < 'N5'"; },
       [&](int32_t n) { return leadingDigits(n, '2', '4'); }},
      {"sort", [](const std::string& t) { return "SELECT Id, Name FROM " + t + " ORDER BY Name DESC"; },
       [](int32_t n) { return static_cast<size_t>(n); }},
      {"join",
       [](const std::string& t) {
         return "SELECT " + t + ".Id, groups.Title FROM " + t + " JOIN groups ON " + t + ".Grp = groups.Grp WHERE " +
                t + ".Id > 10";
       },
       [](int32_t n) { return static_cast<size_t>(n - 10); }},
      {"groups", [](const std::string& t) { return "SELECT Grp, COUNT(Id) AS N FROM " + t + " GROUP BY Grp"; },
       [](int32_t) { return static_cast<size_t>(kGroups); }},
      {"distinct", [](const std::string& t) { return "SELECT DISTINCT Grp FROM " + t; },
       [](int32_t) { return static_cast<size_t>(kGroups); }},
      {"distinct keys of an index", [](const std::string& t) { return "SELECT DISTINCT Name FROM " + t; },
       [](int32_t n) { return static_cast<size_t>(n); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // What a first run does once (a join's link index made) is not counted.
    Executing(c.Sql(small));
    Executing(c.Sql(big));
    const LockFileCounter::TCounts one = Executing(c.Sql(small));
    TRows rows;
    const LockFileCounter::TCounts stepsOne = Stepping(rows);
    EXPECT_EQ(rows.size(), c.Rows(1000));
    const LockFileCounter::TCounts ten = Executing(c.Sql(big));
    const LockFileCounter::TCounts stepsTen = Stepping(rows);
    EXPECT_EQ(rows.size(), c.Rows(10000));
    EXPECT_EQ(ten.Locks, one.Locks);
    EXPECT_EQ(ten.LockFileTransfers, one.LockFileTransfers);
    // A statement's handful of lock-file looks, not one per row.
    EXPECT_LE(one.Locks, 100);
    // The rows were kept by the statement: while no session writes, a
    // step has nothing to ask the lock file.
    EXPECT_EQ(stepsTen.Locks, stepsOne.Locks);
    EXPECT_EQ(stepsTen.LockFileTransfers, stepsOne.LockFileTransfers);
    EXPECT_LE(stepsOne.Locks, 10);
  }
}

// Stepping a cursor outside a statement: each step of a table cursor costs
// at most what one look at the table costs (the lock file's state read
// under its byte lock); a SELECT's rows, kept by the statement, cost no lock-file call
// while no session ends a write on the table (the check reads the lock
// file's state through a view); the rows of DISTINCT and groups live in a
// private work table, whose steps cost no lock call at all.
TEST_P(SharedReads, EveryStepOfACursorCostsAtMostOneLookAtItsTable) {
  const std::string items = MakeItems(2000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run("SELECT Id FROM " + items + " WHERE Id = 1"), 0) << LastError();
  QlnRelation::TQlnRelation& r = Table(items);
  counter_.Start();
  EXPECT_EQ(r.LockFile->ReadSharedState(), 0);
  const LockFileCounter::TCounts look = counter_.Stop();
  ASSERT_GT(look.Locks, 0) << "the table is not shared";

  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "table cursor" : "result set");
    Executing("SELECT Id, Name FROM " + items, live);
    ASSERT_NE(cursor, nullptr);
    TRows rows;
    const LockFileCounter::TCounts steps = Stepping(rows);
    ASSERT_EQ(rows.size(), 2000u);
    EXPECT_EQ(rows[1999][0], "2000");
    const auto n = live ? static_cast<int64_t>(rows.size()) : 0;
    EXPECT_LE(steps.Locks, n * look.Locks + 10);
    EXPECT_LE(steps.LockFileTransfers, n * look.LockFileTransfers + 10);
  }
  for (const std::string& sql :
       {"SELECT DISTINCT Grp FROM " + items, "SELECT Grp, COUNT(Id) AS N FROM " + items + " GROUP BY Grp"}) {
    SCOPED_TRACE(sql);
    Executing(sql);
    TRows rows;
    const LockFileCounter::TCounts steps = Stepping(rows);
    EXPECT_EQ(rows.size(), static_cast<size_t>(kGroups));
    EXPECT_EQ(steps.Locks, 0);
    EXPECT_EQ(steps.LockFileTransfers, 0);
    // No lock file beside the work table.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(priv.Path()))
      EXPECT_NE(entry.path().extension(), ".net") << entry.path();
  }
}

// A prepared point lookup executed again and again: each execution with
// its one row stepped and its cursor closed costs one look at the table
// (the statement's), the same on 10,000 records as on 1,000, and answers
// the row of its parameter.
TEST_P(SharedReads, APreparedLookupCostsTheSameFewLockCallsAtEveryTableSize) {
  const std::string small = MakeItems(1000);
  const std::string big = MakeItems(10000);
  ASSERT_FALSE(HasFatalFailure());
  QlnRelation::TQlnRelation& r = Table(small);
  counter_.Start();
  ASSERT_EQ(r.LockFile->ReadSharedState(), 0);
  const LockFileCounter::TCounts look = counter_.Stop();
  ASSERT_GT(look.Locks, 0) << "the table is not shared";
  constexpr int kLookups = 20;
  std::vector<LockFileCounter::TCounts> costs;
  for (const std::string& table : {small, big}) {
    SCOPED_TRACE(table);
    std::unique_ptr<QlnStatement::TQlnStatement> lookup;
    PrepareLookup(table, lookup);
    ASSERT_FALSE(HasFatalFailure());
    counter_.Start();
    for (int k = 1; k <= kLookups; ++k) ASSERT_NO_FATAL_FAILURE(ExpectLookup(*lookup, k * 37));
    costs.push_back(counter_.Stop());
  }
  EXPECT_EQ(costs[1].Locks, costs[0].Locks);
  EXPECT_EQ(costs[1].LockFileTransfers, costs[0].LockFileTransfers);
  // The statement's look at the table; stepping its kept row asks the
  // lock file nothing.
  EXPECT_LE(costs[0].Locks, kLookups * look.Locks);
  // The look reads the table's shared state through its view: no
  // transfer of the lock file.
  EXPECT_EQ(costs[0].LockFileTransfers, 0);
}

// A prepared point lookup executed again and again takes a few blocks from
// the heap per execution, as many on 10,000 records as on 1,000: its plan
// and the shape of its result are kept, its key is bound in place, and the
// read access, the result and its plan come with a handful of blocks. A
// caller that gives each result back when done with it, as the engine
// interface does when the result's handle is freed, lets the next
// execution take over the plan and the room of the buffers of the result
// given back, and the plan keeps the buffers of the key range it gives the
// table while it runs: that makes only the cursor and the read access. Every
// allocation of the test program counts while the statement executes and
// while its result is given back.
TEST_P(SharedReads, APreparedLookupTakesTheSameFewBlocksFromTheHeapAtEveryTableSize) {
  constexpr int kLookups = 20;
  struct TCase {
    bool GivenBack;
    long MostBlocks;  // the most blocks one execution takes, with its result's cursor
  };
  for (const TCase c : {TCase{false, 18}, TCase{true, 7}}) {
    SCOPED_TRACE(c.GivenBack ? "results given back" : "results freed");
    std::vector<long> blocks;
    // Tables of their own for each case: 1,000 and 10,000 records, one
    // more with the results given back.
    for (const int32_t n : {1000, 10000}) {
      const std::string table = MakeItems(n + (c.GivenBack ? 1 : 0));
      ASSERT_FALSE(HasFatalFailure());
      SCOPED_TRACE(table);
      std::unique_ptr<QlnStatement::TQlnStatement> lookup;
      PrepareLookup(table, lookup);
      ASSERT_FALSE(HasFatalFailure());
      long taken = 0;
      for (int k = 1; k <= kLookups; ++k) {
        const std::u16string id = rtl::AnsiToWide(std::to_string(k * 37));
        qlntest::allocations::Start();
        lookup->SetParamValue(u"k", id.c_str(), -1, ctInteger);
        const int16_t executed = lookup->Execute(QlnStatement::tctStatic, false);
        cursor = c.GivenBack ? lookup->LendResultCursor() : lookup->DetachResultCursor();
        taken += qlntest::allocations::Stop();
        ASSERT_EQ(executed, 0) << LastError();
        ASSERT_NE(cursor, nullptr);
        const TRows rows = Rows(*cursor);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], std::to_string(k * 37));
        qlntest::allocations::Start();
        if (c.GivenBack)
          lookup->TakeBack(std::move(cursor));
        else
          cursor.reset();
        taken += qlntest::allocations::Stop();
      }
      blocks.push_back(taken);
    }
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_LE(blocks[0], kLookups * c.MostBlocks);
  }
}

// A kept lookup prepared again while its table stays as it was is checked
// without a block from the heap: the directory it is given again and the
// room of the check's text stay from the last preparation. Each preparation
// still finds what the table holds.
TEST_P(SharedReads, AKeptLookupPreparedAgainTakesNoBlockFromTheHeap) {
  const std::string table = MakeItems(100);
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<QlnStatement::TQlnStatement> lookup;
  PrepareLookup(table, lookup);
  ASSERT_FALSE(HasFatalFailure());
  const std::string directory = Directory();
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    lookup->Unprepare();
    qlntest::allocations::Start();
    const int16_t prepared = lookup->Prepare(directory);
    const long taken = qlntest::allocations::Stop();
    ASSERT_EQ(prepared, 0) << LastError();
    // The first check makes the room of its text.
    if (k > 1) {
      EXPECT_EQ(taken, 0);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectLookup(*lookup, k * 7));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedReads, ::testing::Values(DbKind::Directory), sqltest::KindName);

// A clock on real time that, the first time it is read while the test's
// session holds the read semaphore of the watched table, runs the test's
// action and then moves a second ahead (so that the SELECT's next look
// for waiting writers comes at once). Its pauses are real.
class WriterTurnClock : public win::Clock {
 public:
  explicit WriterTurnClock(std::function<bool()> holding, std::function<void()> action)
      : holding_(std::move(holding)), action_(std::move(action)) {}
  uint32_t TickCount() override {
    const uint32_t now = Real() + ahead_;
    if (!done_ && !inAction_ && holding_()) {
      done_ = true;
      inAction_ = true;
      action_();
      inAction_ = false;
      ahead_ += 1000;
    }
    return now;
  }
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  bool Done() const { return done_; }

 private:
  static uint32_t Real() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  std::function<bool()> holding_;
  std::function<void()> action_;
  bool done_ = false;
  bool inAction_ = false;
  uint32_t ahead_ = 0;
};

// items: Id 1..kWriterItems, Grp Id mod 7, Name "N<Id>"; and a writer in
// another process with the database open.
class SharedReadsBesideAWriter : public TableFilling {
 protected:
  void SetUp() override {
    TableFilling::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Make("items.dat", {{"Id", ctInteger, 4}, {"Grp", ctInteger, 4}, {"Name", ctString, 12}}), 0);
    Fill("items", kWriterItems, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetInteger(f.RecBuffer.data(), 2, false, (i + 1) % 7);
      f.SetShortString(f.RecBuffer.data(), 3, "N" + std::to_string(i + 1));
    });
    if (HasFatalFailure()) return;
    writer_.emplace();
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(writer_->Command("sql-open " + location_)));
  }
  void TearDown() override {
    writer_.reset();
    TableFilling::TearDown();
  }

  // Sends the writer sql and waits (a minute at most) until it waits for
  // the table of r.
  void StartWriterAndAwaitItsWait(QlnRelation::TQlnRelation& r, const std::string& sql) {
    writer_->Send("sql " + sql);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      ASSERT_EQ(r.LockFile->ReadSharedState(), 0);
      if (r.LockFile->State.Waiters > 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the writer never waited";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::optional<qlntest::ChildProcess> writer_;
};

// A SELECT holds its table's read semaphore while it reads. A writer in
// another process that starts to wait for the table meanwhile gets its
// turn and succeeds within its normal lock wait; the SELECT, which read
// part of the table before the write, answers every row once, as the table
// stands after the write.
TEST_P(SharedReadsBesideAWriter, WriterGetsItsTurnAndTheSelectAnswersTheTableAfterIt) {
  QlnRelation::TQlnRelation& r = Table("items");

  struct TCase {
    const char* Select;
    const char* Update;
    std::function<void(const TRows&)> Check;
  };
  const std::vector<TCase> cases = {
      {"SELECT Id, Name FROM items ORDER BY Name", "UPDATE items SET Name = 'moved' WHERE Id = 2999",
       [](const TRows& rows) {
         ASSERT_EQ(rows.size(), static_cast<size_t>(kWriterItems));
         std::set<std::string> ids;
         for (const auto& row : rows) {
           ids.insert(row[0]);
           EXPECT_EQ(row[1], row[0] == "2999" ? "moved" : "N" + row[0]) << row[0];
         }
         EXPECT_EQ(ids.size(), static_cast<size_t>(kWriterItems));
       }},
      {"SELECT DISTINCT Grp FROM items", "UPDATE items SET Grp = 70 WHERE Id = 2998",
       [](const TRows& rows) {
         TRows expected;
         for (int g = 0; g < 7; ++g) expected.push_back({std::to_string(g)});
         expected.push_back({"70"});
         TRows sorted = rows;
         std::sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
         EXPECT_EQ(sorted, expected);
       }},
      {"SELECT Grp, COUNT(Id) AS N FROM items GROUP BY Grp", "UPDATE items SET Grp = 71 WHERE Id = 2997",
       [](const TRows& rows) {
         int total = 0;
         bool moved = false;
         for (const auto& row : rows) {
           total += std::stoi(row[1]);
           moved = moved || (row[0] == "71" && row[1] == "1");
         }
         EXPECT_EQ(total, kWriterItems);
         EXPECT_TRUE(moved);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Select);
    std::string reply;
    // Once the SELECT holds the table: the writer starts its UPDATE, and
    // the SELECT goes on once the writer waits for the table.
    WriterTurnClock clock([&r] { return r.LockFile->ReadCount > 0; },
                          [&] { StartWriterAndAwaitItsWait(r, c.Update); });
    TRows rows;
    {
      const win::ScopedClock installed(&clock);
      rows = Query(c.Select);
    }
    ASSERT_TRUE(clock.Done());
    reply = writer_->Reply(c.Update);
    EXPECT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
    c.Check(rows);
    // The same as a SELECT that starts after the write.
    EXPECT_EQ(rows, Query(c.Select));
  }
}

// The rows a SELECT kept are checked at every step: a change another
// process commits after the SELECT (an update, then a deletion) shows at
// the next step of its result, as a look at the table would show it.
TEST_P(SharedReadsBesideAWriter, StepsOfAKeptResultShowAnotherProcesssLaterChange) {
  const std::string select = "SELECT Id, Name FROM items WHERE Id > 2990 AND Id < 2996";
  // The rows of Id 2991..2995 not deleted yet.
  size_t left = 5;
  for (const std::string id : {"2993", "2992"}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(Run(select), 0) << LastError();
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->First(), 1);
    std::string reply = writer_->Command("sql UPDATE items SET Name = 'moved' WHERE Id = " + id);
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
    TRows rows = Rows(*cursor);
    ASSERT_EQ(rows.size(), left);
    for (const auto& row : rows) EXPECT_EQ(row[1], row[0] == id ? "moved" : "N" + row[0]) << row[0];
    reply = writer_->Command("sql DELETE FROM items WHERE Id = " + id);
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
    rows = Rows(*cursor);
    for (const auto& row : rows) EXPECT_NE(row[1], "moved") << row[0];
    cursor.reset();
    --left;
    ASSERT_EQ(Query(select).size(), left);
  }
}

// A read lock the caller holds on the table stays held through its SELECT:
// the writer waiting meanwhile gets no turn before the caller lets go, and
// the SELECT answers the table as the caller's lock keeps it.
TEST_P(SharedReadsBesideAWriter, CallersReadLockHoldsThroughItsSelect) {
  QlnRelation::TQlnRelation& r = Table("items");
  const std::string select = "SELECT DISTINCT Grp FROM items";
  const TRows before = Query(select);
  ASSERT_EQ(r.AcquireLock(false), 0);
  WriterTurnClock clock([&r] { return r.LockFile->ReadCount > 1; },
                        [&] { StartWriterAndAwaitItsWait(r, "UPDATE items SET Grp = 70 WHERE Id = 2998"); });
  TRows rows;
  {
    const win::ScopedClock installed(&clock);
    rows = Query(select);
  }
  ASSERT_TRUE(clock.Done());
  EXPECT_EQ(rows, before);
  ASSERT_EQ(r.ReleaseLock(false), 0);
  const std::string reply = writer_->Reply("the UPDATE");
  // Once the caller let go the writer went on (unless its wait ran out
  // meanwhile on a slow machine), and a new SELECT sees what it wrote.
  if (qlntest::ChildProcess::IsOk(reply)) {
    EXPECT_NE(Query(select), before);
  }
}

// A prepared lookup on the shared table, executed again and again with
// new numbers, shows at its next execution what the writer in the other
// process committed between two executions: a changed row, a new one, a
// deleted one and a key that moved.
TEST_P(SharedReadsBesideAWriter, APreparedLookupShowsAnotherProcesssChangeAtItsNextExecution) {
  ASSERT_EQ(Run("CREATE INDEX byid ON items (Id)"), 0) << LastError();
  std::unique_ptr<QlnStatement::TQlnStatement> lookup;
  ASSERT_EQ(Prepare("SELECT Id, Name FROM items WHERE Id = :k", lookup), 0) << LastError();
  const auto find = [&](int id) {
    const std::u16string k = rtl::AnsiToWide(std::to_string(id));
    lookup->SetParamValue(u"k", k.c_str(), -1, ctInteger);
    EXPECT_EQ(lookup->Execute(QlnStatement::tctStatic, false), 0) << LastError();
    cursor = lookup->DetachResultCursor();
    return cursor != nullptr ? Rows(*cursor) : TRows{{"<none>"}};
  };
  const auto write = [&](const std::string& sql) {
    const std::string reply = writer_->Command("sql " + sql);
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << sql << ": " << reply;
  };
  for (const int id : {5, 6, 7, 5}) EXPECT_EQ(find(id), (TRows{{std::to_string(id), "N" + std::to_string(id)}}));
  write("UPDATE items SET Name = 'changed' WHERE Id = 5");
  EXPECT_EQ(find(5), (TRows{{"5", "changed"}}));
  write("INSERT INTO items VALUES (9000, 1, 'new')");
  EXPECT_EQ(find(9000), (TRows{{"9000", "new"}}));
  write("DELETE FROM items WHERE Id = 6");
  EXPECT_EQ(find(6), TRows{});
  write("UPDATE items SET Id = 7000 WHERE Id = 7");
  EXPECT_EQ(find(7), TRows{});
  EXPECT_EQ(find(7000), (TRows{{"7000", "N7"}}));
  EXPECT_EQ(find(5), (TRows{{"5", "changed"}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedReadsBesideAWriter, ::testing::Values(DbKind::Directory), sqltest::KindName);

class ChangeLeftByAnException : public TableFilling {};

TEST_P(ChangeLeftByAnException, EachAllocationFailingInTurnLeavesNoAccessHeld) {
  ASSERT_EQ(Make("items.dat", {{"Id", ctInteger, 4}, {"Name", ctString, 12}}), 0);
  Fill("items", 20, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
    f.SetInteger(f.RecBuffer.data(), 1, false, i);
    f.SetShortString(f.RecBuffer.data(), 2, "N" + std::to_string(i));
  });
  QlnRelation::TQlnRelation& items = Table("items");
  for (const std::string sql : {"UPDATE items SET Name = Name + 'x' WHERE Id > 3",
                                "UPDATE items SET Name = 'y' WHERE Name <> 'z'",
                                "DELETE FROM items WHERE Id > 15", "INSERT INTO items (Id, Name) VALUES (99, 'q')",
                                "SELECT Name FROM items WHERE Id > 3"}) {
    SCOPED_TRACE(sql);
    qlntest::allocations::Start();
    QlnResult::Discard(Run(sql), "counted only");
    const long allocations = qlntest::allocations::Stop();
    for (long n = 0; n < allocations; ++n) {
      qlntest::allocations::Start();
      qlntest::allocations::FailAt(n);
      try {
        QlnResult::Discard(Run(sql), "any answer: the access is what counts");
      } catch (const std::bad_alloc&) {
      }
      qlntest::allocations::Stop();
      ASSERT_EQ(items.LockFile->WriteCount, 0) << "allocation " << n;
      ASSERT_EQ(items.LockFile->ReadCount, 0) << "allocation " << n;
    }
  }
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("items.dat") + " f"), "ok");
  EXPECT_EQ(child.Command("tbl-append 1"), "ok");
}

// An UPDATE on its own changes every record it selects or none: each of
// its allocations failing in turn, a key made twice in a unique index and
// a record that another session edits, each met half-way, leave every
// record as before the statement with its keys; a run that succeeds
// changes them all. Another process then reads the table as this one does.
TEST_P(ChangeLeftByAnException, AnUpdateFailingHalfWayChangesNoRecord) {
  ASSERT_EQ(Make("items.dat", {{"Qty", ctInteger, 4}, {"Name", ctString, 12}, {"Id", ctInteger, 4}}), 0);
  Fill("items", 20, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
    f.SetInteger(f.RecBuffer.data(), 1, false, 20 - i);
    f.SetShortString(f.RecBuffer.data(), 2, "N" + std::to_string(i));
    f.SetInteger(f.RecBuffer.data(), 3, false, i);
  });
  QlnRelation::TQlnRelation& items = Table("items");
  ASSERT_EQ(items.CreateIndex("Qty", "byqty", false, {}), 0);
  ASSERT_EQ(items.CreateIndex("Id", "byid", true, {}), 0);
  const std::string rows = "SELECT Id, Qty, Name FROM items";
  const TRows before = Query(rows);
  ASSERT_EQ(before.size(), 20U);
  // The rows as they are, as the other process reads them too, with the
  // indexes agreeing.
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("items.dat") + " f"), "ok");
  const auto childNames = [&] { return child.Command("tbl-index-order 1"); };
  const std::string namesBefore = childNames();
  const auto unchanged = [&](const std::string& at) {
    ASSERT_EQ(Query(rows), before) << at;
    ASSERT_EQ(qlntest::IndexDisagreement(items), "") << at;
    ASSERT_EQ(items.LockFile->WriteCount, 0) << at;
  };

  // Each allocation failing in turn; a run that gets through is taken back.
  const std::string update = "UPDATE items SET Id = Id + 1000, Qty = Qty + 100 WHERE Id > 3";
  const std::string back = "UPDATE items SET Id = Id - 1000, Qty = Qty - 100 WHERE Id > 1000";
  qlntest::allocations::Start();
  ASSERT_EQ(Run(update), 0) << LastError();
  const long allocations = qlntest::allocations::Stop();
  ASSERT_EQ(Run(back), 0) << LastError();
  ASSERT_NO_FATAL_FAILURE(unchanged("taken back"));
  int failed = 0;
  for (long n = 0; n < allocations; ++n) {
    const std::string at = "allocation " + std::to_string(n);
    int16_t result = 0;
    qlntest::allocations::Start();
    qlntest::allocations::FailAt(n);
    try {
      result = Run(update);
    } catch (const std::bad_alloc&) {
      result = -1;
    }
    qlntest::allocations::Stop();
    if (result == 0) {
      const TRows after = Query(rows);
      ASSERT_EQ(after.size(), before.size()) << at;
      for (size_t i = 0; i < after.size(); ++i) {
        const bool selected = std::stoi(before[i][0]) > 3;
        ASSERT_EQ(after[i][0], selected ? std::to_string(std::stoi(before[i][0]) + 1000) : before[i][0]) << at;
        ASSERT_EQ(after[i][1], selected ? std::to_string(std::stoi(before[i][1]) + 100) : before[i][1]) << at;
        ASSERT_EQ(after[i][2], before[i][2]) << at;
      }
      ASSERT_EQ(Run(back), 0) << LastError();
    } else {
      ++failed;
    }
    ASSERT_NO_FATAL_FAILURE(unchanged(at));
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(childNames(), namesBefore);

  // A key made twice: the second record selected meets the first one's Id.
  EXPECT_NE(Run("UPDATE items SET Id = 500 WHERE Id > 10"), 0);
  ASSERT_NO_FATAL_FAILURE(unchanged("a duplicate key"));
  // A record another session edits: the records before it were changed.
  ASSERT_EQ(child.Command("cur-open " + dir.Path() + " items"), "ok");
  ASSERT_EQ(child.Command("cur-edit 15"), "ok");
  EXPECT_EQ(Run("UPDATE items SET Name = 'edited'"), -31);
  ASSERT_EQ(child.Command("cur-cancel"), "ok");
  ASSERT_NO_FATAL_FAILURE(unchanged("an edited record"));
  EXPECT_EQ(childNames(), namesBefore);
  EXPECT_EQ(child.Command("tbl-append 1"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChangeLeftByAnException, ::testing::Values(DbKind::Directory), sqltest::KindName);

}  // namespace
