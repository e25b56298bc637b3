// SELECT DISTINCT over an index whose first parts are the columns it shows:
// the rows come from the index's keys alone, equal values side by side, and
// are the rows the DISTINCT of the records gives (the same values, a null
// once) for every column type, for a prefix of a longer index, under a
// condition the index's range answers and under ORDER BY. Without ORDER BY
// such rows come in the index's order: the tests use that order to see
// that the keys answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StatementFixture.h"

namespace {

using sqltest::DbKind;
using sqltest::TRows;

class DistinctKeys : public sqltest::StatementTest {
 protected:
  // v: 60 rows in no order, each value of a column many times, some nulls.
  void MakeValues() {
    ASSERT_EQ(Run("CREATE TABLE v (I INTEGER, N SMALLINT, G BIGINT, F FLOAT, B BOOLEAN, Y BYTE, D DATE, T TIME, "
                  "S TIMESTAMP, W VARCHAR(10), K INTEGER)"),
              0)
        << LastError();
    std::string inserts;
    for (int i = 0; i < 60; ++i) {
      const int x = (i * 37 + 11) % 9;  // 0..8, scrambled
      const auto value = [&](const std::string& text) { return i % 7 == 3 ? std::string("NULL") : text; };
      const std::string day = std::to_string(10 + x);
      inserts += "INSERT INTO v VALUES (" + value(std::to_string(x * 1000 - 4000)) + ", " +
                 value(std::to_string(300 - x * 70)) + ", " + value(std::to_string((x - 4) * 5000000000LL)) + ", " +
                 value(std::to_string(x - 4) + ".25") + ", " + value(x % 2 == 0 ? "TRUE" : "FALSE") + ", " +
                 value(std::to_string(x * 30)) + ", " + value("'2023-01-" + day + "'") + ", " +
                 value("'" + day + ":15'") + ", " + value("'2024-02-" + day + " 08:30:00'") + ", " +
                 value("'w" + std::to_string(x) + "'") + ", " + std::to_string(i % 4) + "); ";
    }
    ASSERT_EQ(Run(inserts), 0) << LastError();
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Rows without those equal to the row before.
  static TRows AdjacentUnique(TRows rows) {
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }
  // The rows of a live cursor that walks the index of order.
  TRows IndexOrder(const std::string& columns, const std::string& order) {
    return Query("SELECT " + columns + " FROM v ORDER BY " + order, true);
  }
};

// Each column type: the rows of the index walk are those of the records'
// DISTINCT, in the index's order where its keys answer (no text column).
TEST_P(DistinctKeys, EveryColumnTypeGivesTheRowsOfTheRecords) {
  MakeValues();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> columns = {"I", "N", "G", "F", "B", "Y", "D", "T", "S", "W"};
  std::vector<TRows> byRecords;
  for (const std::string& c : columns) {
    byRecords.push_back(Query("SELECT DISTINCT " + c + " FROM v"));
    ASSERT_GT(byRecords.back().size(), 1u) << c << ": " << byRecords.back()[0][0];
  }
  for (const std::string& c : columns) ASSERT_EQ(Run("CREATE INDEX vby" + c + " ON v (" + c + ")"), 0) << LastError();
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& c = columns[i];
    SCOPED_TRACE(c);
    const TRows byKeys = Query("SELECT DISTINCT " + c + " FROM v");
    EXPECT_EQ(Sorted(byKeys), Sorted(byRecords[i]));
    if (c != "W") {
      EXPECT_EQ(byKeys, AdjacentUnique(IndexOrder(c, c)));
    }
  }
  // A column shown twice is one column of the index.
  EXPECT_EQ(Query("SELECT DISTINCT I, I AS J FROM v"), AdjacentUnique(IndexOrder("I, I AS J", "I")));
}

// The first parts of a longer index answer when they are the columns the
// rows show, in any order; other columns are told apart from the records.
TEST_P(DistinctKeys, APrefixOfALongerIndexAnswers) {
  MakeValues();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> queries = {"I", "K, I", "I, K", "K", "I, N", "I, K, N"};
  std::vector<TRows> byRecords;
  for (const std::string& q : queries) byRecords.push_back(Query("SELECT DISTINCT " + q + " FROM v"));
  ASSERT_EQ(Run("CREATE INDEX vbyik ON v (I, K, N)"), 0) << LastError();
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(Sorted(Query("SELECT DISTINCT " + queries[i] + " FROM v")), Sorted(byRecords[i]));
  }
  EXPECT_EQ(Query("SELECT DISTINCT I FROM v"), AdjacentUnique(IndexOrder("I", "I, K, N")));
  EXPECT_EQ(Query("SELECT DISTINCT K, I FROM v"), AdjacentUnique(IndexOrder("K, I", "I, K, N")));
  EXPECT_EQ(Query("SELECT DISTINCT I, K, N FROM v"), AdjacentUnique(IndexOrder("I, K, N", "I, K, N")));
}

// A condition the index's range answers narrows the walk; any other
// condition, and an expression among the columns, take the records; ORDER
// BY orders the rows whichever way they come.
TEST_P(DistinctKeys, ConditionsAndOrderBy) {
  MakeValues();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> queries = {
      "SELECT DISTINCT I FROM v WHERE I >= -2000 AND I < 2000",
      "SELECT DISTINCT I FROM v WHERE K <> 1",
      "SELECT DISTINCT I FROM v WHERE I > 0 AND K > 1",
      "SELECT DISTINCT I FROM v ORDER BY I DESC",
      "SELECT DISTINCT I FROM v ORDER BY I",
      "SELECT DISTINCT I, I + 1 AS J FROM v ORDER BY J",
      "SELECT DISTINCT K, I FROM v ORDER BY K DESC, I",
  };
  std::vector<TRows> byRecords;
  for (const std::string& q : queries) byRecords.push_back(Query(q));
  ASSERT_EQ(Run("CREATE INDEX vbyi ON v (I)"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX vbyki ON v (K, I)"), 0) << LastError();
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    const TRows byKeys = Query(queries[i]);
    if (queries[i].find("ORDER BY") != std::string::npos) {
      EXPECT_EQ(byKeys, byRecords[i]);
    } else {
      EXPECT_EQ(Sorted(byKeys), Sorted(byRecords[i]));
    }
  }
  EXPECT_EQ(Sorted(Query(queries[0])), (TRows{{"-1000"}, {"-2000"}, {"0"}, {"1000"}}));
}

// A null whose record holds value bytes other than zeros sits apart from
// the other nulls in the index; DISTINCT still gives one null.
TEST_P(DistinctKeys, NullsWithValueBytesAreOneNull) {
  ASSERT_EQ(Run("CREATE TABLE z (I INTEGER)"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO z VALUES (NULL); INSERT INTO z VALUES (3); INSERT INTO z VALUES (-3)"), 0)
      << LastError();
  QlnRelation::TQlnRelation& r = *session.GetRelation(session.FindRltnIdx("z"));
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  ASSERT_TRUE(QlnDataFile::HasUndefFlag(f.Columns.data(), 1));
  const int16_t at = f.GetFieldPos(1);
  ASSERT_GE(at, 0);
  for (const int32_t bytes : {7, -7}) {
    ASSERT_EQ(r.AcquireLock(true), 0);
    f.NewDat();
    ASSERT_EQ(f.SetInteger(f.RecBuffer.data(), 1, false, bytes), 0);
    f.RecBuffer[static_cast<size_t>(at) + 4] = 0;  // the null flag: null
    ASSERT_EQ(r.AppendRec(false, 0), 0);
    ASSERT_EQ(r.FlushChecked(true), 0);
    ASSERT_EQ(r.ReleaseLock(true), 0);
  }
  const TRows byRecords = Query("SELECT DISTINCT I FROM z");
  ASSERT_EQ(Sorted(byRecords), (TRows{{"-3"}, {"3"}, {"<null>"}}));
  ASSERT_EQ(Run("CREATE INDEX zbyi ON z (I)"), 0) << LastError();
  EXPECT_EQ(Sorted(Query("SELECT DISTINCT I FROM z")), Sorted(byRecords));
}

// The rows read the same stepped forward and backward, and a statement run
// again sees the keys the table has then.
TEST_P(DistinctKeys, RowsStepBothWaysAndFollowTheTable) {
  MakeValues();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run("CREATE INDEX vbyi ON v (I)"), 0) << LastError();
  std::unique_ptr<QlnStatement::TQlnStatement> statement;
  const TRows inIndexOrder = AdjacentUnique(IndexOrder("I", "I"));
  ASSERT_EQ(Prepare("SELECT DISTINCT I FROM v", statement), 0) << LastError();
  ASSERT_EQ(statement->Execute(QlnStatement::tctStatic, false), 0) << LastError();
  cursor = statement->DetachResultCursor();
  ASSERT_NE(cursor, nullptr);
  const TRows forward = Rows(*cursor);
  ASSERT_EQ(forward, inIndexOrder);
  EXPECT_EQ(Rows(*cursor, true), forward);
  EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(forward.size()));

  ASSERT_EQ(Run("INSERT INTO v (I) VALUES (-9000); INSERT INTO v (I) VALUES (-9000); DELETE FROM v WHERE I = 0"), 0)
      << LastError();
  ASSERT_EQ(statement->Execute(QlnStatement::tctStatic, false), 0) << LastError();
  cursor = statement->DetachResultCursor();
  ASSERT_NE(cursor, nullptr);
  TRows expected = forward;
  expected.erase(std::find(expected.begin(), expected.end(), std::vector<std::string>{"0"}));
  expected.insert(expected.begin(), std::vector<std::string>{"-9000"});
  EXPECT_EQ(Rows(*cursor), expected);
}

INSTANTIATE_TEST_SUITE_P(Db, DistinctKeys, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
