// UPDATE and DELETE on a table that a second session has open: the edit
// marks of the other sessions are read once per write access, not once per
// row, so the lock-file work of a statement does not grow with the rows it
// changes; a record another session marked still stops its change. Counts
// of the platform file API's calls, never times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "LockFileCounter.h"
#include "StatementFixture.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace {

using sqltest::TRows;
using qlntest::LockFileCounter;

class SharedWrites : public sqltest::StatementTest {
 protected:
  void SetUp() override {
    sqltest::StatementTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlntest::OpenSession(other_, location_, 2), 0);
  }
  void TearDown() override { EXPECT_EQ(other_.Close(), 0); }

  // items<n>: Id 1..n (indexed), Grp Id mod 10, Name "N<Id>" (indexed),
  // appended through the table layer, and opened by the other session too.
  std::string MakeItems(int32_t n) {
    const std::string name = "items" + std::to_string(n);
    EXPECT_EQ(Make(name + ".dat", {{"Id", QlnDataFile::ctInteger, 4}, {"Grp", QlnDataFile::ctInteger, 4}, {"Name", QlnDataFile::ctString, 12}}), 0);
    EXPECT_EQ(Run("SELECT * FROM " + name), 0) << LastError();
    QlnRelation::TQlnRelation& r = Table(session, name);
    EXPECT_EQ(r.AcquireLock(true), 0);
    for (int32_t i = 1; i <= n; ++i) {
      r.DataFile->NewDat();
      r.DataFile->SetInteger(r.DataFile->RecBuffer.data(), 1, false, i);
      r.DataFile->SetInteger(r.DataFile->RecBuffer.data(), 2, false, i % 10);
      r.DataFile->SetShortString(r.DataFile->RecBuffer.data(), 3, "N" + std::to_string(i));
      EXPECT_EQ(r.AppendRec(false, 0), 0);
    }
    EXPECT_EQ(r.FlushChecked(true), 0);
    EXPECT_EQ(r.ReleaseLock(true), 0);
    EXPECT_EQ(Run("CREATE INDEX " + name + "byid ON " + name + " (Id)"), 0) << LastError();
    EXPECT_EQ(Run("CREATE INDEX " + name + "byname ON " + name + " (Name)"), 0) << LastError();
    EXPECT_EQ(RunThere("SELECT Id FROM " + name + " WHERE Id = 1"), 0) << other_.Services->LastErrorText;
    return name;
  }

  static QlnRelation::TQlnRelation& Table(QlnSession::TQlnSession& s, const std::string& name) {
    const QlnServices::TQlnRltnIdx idx = s.FindRltnIdx(name);
    EXPECT_GT(idx, 0) << name;
    return *s.GetRelation(idx);
  }

  int16_t RunThere(const std::string& sql) {
    QlnStatement::TQlnStatement statement(&other_);
    int16_t r = statement.SetText(rtl::AnsiToWide(sql));
    if (r == 0) r = statement.Prepare(Directory());
    return r != 0 ? r : statement.Execute(QlnStatement::tctStatic, false);
  }

  // The other session marks record recNo of the table for editing.
  void MarkThere(const std::string& name, int32_t recNo) {
    QlnRelation::TQlnRelation& r = Table(other_, name);
    r.DataFile->CurRecNo = recNo;
    ASSERT_EQ(r.CheckEdit(), 0);
  }

  // The record numbers each index names and their keys agree with the
  // records: every record once in each index, under its own key.
  void ExpectIndexesMatchRecords(const std::string& name) {
    for (const char* column : {"Id", "Name"}) {
      const TRows byIndex = Query("SELECT " + std::string(column) + " FROM " + name + " ORDER BY " + column);
      TRows sorted = Query("SELECT " + std::string(column) + " FROM " + name + " WHERE Grp >= 0");
      std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        return std::string(column) == "Id" ? std::stoi(a[0]) < std::stoi(b[0]) : a[0] < b[0];
      });
      EXPECT_EQ(byIndex, sorted) << name << " by " << column;
    }
    for (const std::string id : {"1", "45", "77", "150"}) {
      const TRows row = Query("SELECT Name FROM " + name + " WHERE Id = " + id);
      if (!row.empty()) {
        EXPECT_EQ(row, (TRows{{"N" + id}})) << name;
      }
    }
  }

  // What running sql costs.
  LockFileCounter::TCounts Executing(const std::string& sql) {
    counter_.Start();
    EXPECT_EQ(Run(sql), 0) << sql << ": " << LastError();
    return counter_.Stop();
  }

  LockFileCounter counter_;
  const win::ScopedFileApi installed_{&counter_};
  // The clock stands still: no keep-alive pass while the counts are taken.
  win::ManualClock clock_;
  const win::ScopedClock stopped_{&clock_};
  QlnSession::TQlnSession other_;
};

// With a second session on the table, an UPDATE of a tenth of 2,000 rows
// and a DELETE of a tenth of them (each deletion moving the last record
// into its hole) cost as many lock calls and lock-file transfers as on 200
// rows; the rows they change are the ones asked for, and the indexes stay
// in step with the records.
TEST_P(SharedWrites, LockFileWorkOfUpdateAndDeleteDoesNotGrowWithTheirRows) {
  const std::string small = MakeItems(200);
  const std::string big = MakeItems(2000);
  ASSERT_FALSE(HasFatalFailure());
  // A mark of the other session on a row the statements leave alone.
  MarkThere(small, 2);
  MarkThere(big, 2);
  ASSERT_FALSE(HasFatalFailure());
  for (const char* sql : {"UPDATE %t SET Name = 'U' WHERE Grp = 3", "DELETE FROM %t WHERE Grp = 7"}) {
    LockFileCounter::TCounts counts[2];
    int i = 0;
    for (const std::string& t : {small, big}) {
      std::string text = sql;
      text.replace(text.find("%t"), 2, t);
      counts[i++] = Executing(text);
    }
    EXPECT_LE(counts[1].Locks, counts[0].Locks + 4) << sql;
    EXPECT_LE(counts[1].LockFileTransfers, counts[0].LockFileTransfers + 4) << sql;
  }
  for (const auto& [t, n] : {std::pair{small, 200}, std::pair{big, 2000}}) {
    EXPECT_EQ(Query("SELECT COUNT(Id) FROM " + t), (TRows{{std::to_string(n - n / 10)}}));
    EXPECT_EQ(Query("SELECT Id FROM " + t + " WHERE Grp = 7"), TRows{});
    EXPECT_EQ(Query("SELECT Name FROM " + t + " WHERE Id = 13"), (TRows{{"U"}}));
    EXPECT_EQ(Query("SELECT Name FROM " + t + " WHERE Id = 14"), (TRows{{"N14"}}));
    // The other session sees the new state.
    QlnStatement::TQlnStatement count(&other_);
    ASSERT_EQ(count.SetText(rtl::AnsiToWide("SELECT Id FROM " + t + " WHERE Name >= 'U'")), 0);
    ASSERT_EQ(count.Prepare(Directory()), 0);
    ASSERT_EQ(count.Execute(QlnStatement::tctStatic, false), 0);
    const std::unique_ptr<QlnCursor::TQlnCursor> seen = count.DetachResultCursor();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(Rows(*seen).size(), static_cast<size_t>(n / 10));
  }
  ExpectIndexesMatchRecords(small);
  ExpectIndexesMatchRecords(big);
}

// A record the other session marked stops the UPDATE and the DELETE that
// reach it, whatever the statement tested before it; records it did not
// mark change.
TEST_P(SharedWrites, ARecordAnotherSessionMarksStaysAsItIs) {
  const std::string t = MakeItems(200);
  ASSERT_FALSE(HasFatalFailure());
  MarkThere(t, 150);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Run("UPDATE " + t + " SET Name = 'X' WHERE Id = 149"), 0) << LastError();
  EXPECT_EQ(Run("UPDATE " + t + " SET Name = 'Y' WHERE Id = 150"), QlnCode::NotNow);
  EXPECT_EQ(Run("DELETE FROM " + t + " WHERE Id >= 140 AND Id <= 160"), -QlnErr::RecordLocked);
  EXPECT_EQ(Query("SELECT Name FROM " + t + " WHERE Id = 150"), (TRows{{"N150"}}));
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM " + t), (TRows{{"200"}}));
  EXPECT_EQ(Run("DELETE FROM " + t + " WHERE Id >= 140 AND Id <= 149"), 0) << LastError();
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM " + t), (TRows{{"190"}}));
  ExpectIndexesMatchRecords(t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedWrites, ::testing::Values(qlntest::DbKind::Directory), sqltest::KindName);

}  // namespace
