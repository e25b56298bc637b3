// Grouped SELECTs: groups whose values compare by their bytes are made as
// the rows come (only the groups are sorted), others and those past the
// session's work memory from the rows sorted by their groups; both give the
// same rows in the same order, with every aggregate, null groups, HAVING,
// ORDER BY on an aggregate and over joins, on a directory database and on a
// container database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StatementFixture.h"
#include "foundation/QlnErrorNumbers.h"

namespace {

using sqltest::DbKind;
using sqltest::TRows;
namespace dt = QlnDataFile;

class StatementGrouping : public sqltest::StatementTest {
 protected:
  // 60 sales: Region 0..3 (null for every seventh), Shop 1..3, Amount,
  // Price, Paid, Day, Label (texts that differ in case), and a table of
  // regions to join.
  void MakeSales() {
    ASSERT_EQ(Make("sales.dat", {{"Id", dt::ctAutoInc, 1, "Id"},
                                 {"Region", dt::ctInteger, 4, "", dt::cfNullable},
                                 {"Shop", dt::ctSmallInt, 2},
                                 {"Amount", dt::ctInteger, 4, "", dt::cfNullable},
                                 {"Price", dt::ctFloat, 8},
                                 {"Paid", dt::ctBoolean, 0},
                                 {"Day", dt::ctDate, 0},
                                 {"Label", dt::ctString, 8}}),
              0);
    const char* labels[] = {"north", "North", "south", "SOUTH", "east"};
    std::string sql;
    for (int i = 0; i < 60; ++i) {
      const int k = (i * 11) % 60;
      sql += "INSERT INTO sales (Region, Shop, Amount, Price, Paid, Day, Label) VALUES (" +
             (k % 7 == 0 ? std::string("NULL") : std::to_string(k % 4)) + ", " + std::to_string(1 + k % 3) + ", " +
             (k % 9 == 4 ? std::string("NULL") : std::to_string(k)) + ", " + std::to_string(k % 5) + ".5, " +
             (k % 2 == 0 ? "TRUE" : "FALSE") + ", '0" + std::to_string(1 + k % 4) + ".03.2025', '" + labels[k % 5] +
             "'); ";
    }
    ASSERT_EQ(Run(sql), 0) << LastError();
    ASSERT_EQ(Make("regions.dat", {{"Region", dt::ctInteger, 4}, {"Name", dt::ctString, 10}}), 0);
    ASSERT_EQ(Run("INSERT INTO regions VALUES (0, 'zero'); INSERT INTO regions VALUES (1, 'one'); "
                  "INSERT INTO regions VALUES (2, 'two'); INSERT INTO regions VALUES (3, 'three'); "
                  "INSERT INTO regions VALUES (7, 'seven')"),
              0)
        << LastError();
  }

  // The rows of sql with the groups kept as the rows come (the default work
  // memory), then with a work memory of budget bytes, which sends the
  // groups (all of them at 0) through the sorted rows.
  struct TBoth {
    TRows Hashed, Sorted;
  };
  TBoth RunBoth(const std::string& sql, size_t budget = 0) {
    TBoth both;
    session.Services->WorkTableMemory = QlnServices::DefaultWorkTableMemory;
    both.Hashed = Query(sql);
    session.Services->WorkTableMemory = budget;
    both.Sorted = Query(sql);
    session.Services->WorkTableMemory = QlnServices::DefaultWorkTableMemory;
    cursor.reset();
    return both;
  }
};

// Every aggregate, every kind of group column, alone and together, with
// HAVING, ORDER BY on an aggregate or a group, descending groups and joins:
// the same rows in the same order either way.
TEST_P(StatementGrouping, GroupsAnswerAlikeKeptAndSorted) {
  MakeSales();
  const char* queries[] = {
      "SELECT Region, COUNT(Id) AS K, SUM(Amount) AS T, MIN(Price) AS Lo, MAX(Price) AS Hi, AVG(Amount) AS A "
      "FROM sales GROUP BY Region",
      "SELECT Shop, SUM(Price) AS T FROM sales GROUP BY Shop ORDER BY T",
      "SELECT Shop, SUM(Price) AS T FROM sales GROUP BY Shop ORDER BY T DESC",
      "SELECT Region, Shop, COUNT(Id) AS K FROM sales GROUP BY Region, Shop",
      "SELECT Region, Shop, COUNT(Id) AS K FROM sales GROUP BY Region DESC, Shop",
      "SELECT Price, MAX(Amount) AS Hi FROM sales GROUP BY Price",
      "SELECT Paid, Day, MIN(Amount) AS Lo FROM sales GROUP BY Paid, Day ORDER BY Lo",
      "SELECT Amount, COUNT(Id) AS K FROM sales WHERE Amount < 20 OR Amount IS NULL GROUP BY Amount",
      "SELECT Region, COUNT(Id) AS K FROM sales GROUP BY Region HAVING COUNT(Id) > 10",
      "SELECT Region, SUM(Amount) + 1 AS Next, Shop FROM sales GROUP BY Region",
      "SELECT Label, COUNT(Id) AS K FROM sales GROUP BY Label",
      "SELECT Region, Label, COUNT(Id) AS K FROM sales GROUP BY Region, Label",
      "SELECT COUNT(Id) AS K, SUM(Price) AS T FROM sales",
      "SELECT regions.Name, SUM(sales.Amount) AS T, COUNT(sales.Id) AS K FROM sales JOIN regions ON "
      "sales.Region = regions.Region GROUP BY regions.Region ORDER BY T",
      "SELECT regions.Region, MAX(sales.Price) AS Hi, COUNT(sales.Id) AS K FROM regions LEFT JOIN sales ON "
      "regions.Region = sales.Region GROUP BY regions.Region",
  };
  for (const char* sql : queries) {
    const TBoth both = RunBoth(sql);
    ASSERT_FALSE(both.Hashed.empty()) << sql;
    EXPECT_GT(both.Hashed[0].size(), 1u) << sql << ": " << both.Hashed[0][0];
    EXPECT_EQ(both.Hashed, both.Sorted) << sql;
  }
}

// The values themselves, counted by hand: a null is a group of its own and
// sorts first, COUNT counts rows, and a group shows the first of its rows.
TEST_P(StatementGrouping, GroupsHoldTheirValues) {
  ASSERT_EQ(Make("t.dat", {{"G", dt::ctInteger, 4, "", dt::cfNullable},
                           {"V", dt::ctInteger, 4, "", dt::cfNullable},
                           {"W", dt::ctFloat, 8}}),
            0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (2, 5, 1.5); INSERT INTO t VALUES (NULL, 7, 2); "
                "INSERT INTO t VALUES (1, 6, 3); INSERT INTO t VALUES (2, 1, 4); "
                "INSERT INTO t VALUES (1, 4, 5.5); INSERT INTO t VALUES (NULL, 2, 6); "
                "INSERT INTO t VALUES (2, 9, 7)"),
            0)
      << LastError();
  const std::string all =
      "SELECT G, COUNT(W) AS K, SUM(V) AS S, MIN(V) AS Lo, MAX(V) AS Hi, AVG(V) AS A, W FROM t GROUP BY G";
  const TRows expected = {{"<null>", "2", "9", "2", "7", "4.5", "2"},
                          {"1", "2", "10", "4", "6", "5", "3"},
                          {"2", "3", "15", "1", "9", "5", "1.5"}};
  const TBoth both = RunBoth(all);
  EXPECT_EQ(both.Hashed, expected);
  EXPECT_EQ(both.Sorted, expected);
  // ORDER BY an aggregate orders the groups; ties keep the groups' order.
  const TBoth ordered = RunBoth("SELECT G, COUNT(W) AS K FROM t GROUP BY G ORDER BY K DESC");
  EXPECT_EQ(ordered.Hashed, (TRows{{"2", "3"}, {"<null>", "2"}, {"1", "2"}}));
  EXPECT_EQ(ordered.Sorted, ordered.Hashed);
  const TBoth having = RunBoth("SELECT G, SUM(W) AS T FROM t GROUP BY G DESC HAVING SUM(W) > 8");
  EXPECT_EQ(having.Hashed, (TRows{{"2", "12.5"}, {"1", "8.5"}}));
  EXPECT_EQ(having.Sorted, having.Hashed);
}

// Aggregates leave nulls out as SQL does (the answers are SQLite's): MIN,
// MAX, AVG, SUM and COUNT of a column count only its non-null values,
// COUNT(*) counts rows, and a group with no value gives null but for its
// counts; alike for an integer and a float column, for an expression over
// them, with and without GROUP BY, and with the groups kept or sorted.
TEST_P(StatementGrouping, AggregatesLeaveNullsOut) {
  ASSERT_EQ(Make("n.dat", {{"G", dt::ctInteger, 4},
                           {"V", dt::ctInteger, 4, "", dt::cfNullable},
                           {"F", dt::ctFloat, 8, "", dt::cfNullable}}),
            0);
  // Group 1: a null and a value; 2: nulls alone; 3: negatives and a null;
  // 4: one value.
  ASSERT_EQ(Run("INSERT INTO n VALUES (1, NULL, NULL); INSERT INTO n VALUES (1, 4, 2.5); "
                "INSERT INTO n VALUES (2, NULL, NULL); INSERT INTO n VALUES (2, NULL, NULL); "
                "INSERT INTO n VALUES (3, -3, -1.5); INSERT INTO n VALUES (3, NULL, NULL); "
                "INSERT INTO n VALUES (3, -7, -4.5); INSERT INTO n VALUES (4, 5, 1)"),
            0)
      << LastError();
  const struct {
    const char* Sql;
    TRows Expected;
  } cases[] = {
      {"SELECT G, MIN(V) AS Lo, MAX(V) AS Hi, AVG(V) AS A, SUM(V) AS S, COUNT(V) AS K, COUNT(*) AS R "
       "FROM n GROUP BY G",
       {{"1", "4", "4", "4", "4", "1", "2"},
        {"2", "<null>", "<null>", "<null>", "<null>", "0", "2"},
        {"3", "-7", "-3", "-5", "-10", "2", "3"},
        {"4", "5", "5", "5", "5", "1", "1"}}},
      {"SELECT G, MIN(F) AS Lo, MAX(F) AS Hi, AVG(F) AS A, SUM(F) AS S, COUNT(F) AS K FROM n GROUP BY G",
       {{"1", "2.5", "2.5", "2.5", "2.5", "1"},
        {"2", "<null>", "<null>", "<null>", "<null>", "0"},
        {"3", "-4.5", "-1.5", "-3", "-6", "2"},
        {"4", "1", "1", "1", "1", "1"}}},
      {"SELECT G, MAX(F * 2) AS Hi, AVG(V + F) AS A, COUNT(V + 1) AS K FROM n GROUP BY G",
       {{"1", "5", "6.5", "1"}, {"2", "<null>", "<null>", "0"}, {"3", "-3", "-8", "2"}, {"4", "2", "6", "1"}}},
      {"SELECT MIN(V) AS Lo, MAX(V) AS Hi, AVG(V) AS A, SUM(F) AS S, COUNT(F) AS K, COUNT(*) AS R FROM n",
       {{"-7", "5", "-0.25", "-2.5", "4", "8"}}},
      {"SELECT MIN(V) AS Lo, SUM(F) AS S, COUNT(V) AS K, COUNT(*) AS R FROM n WHERE G = 2",
       {{"<null>", "<null>", "0", "2"}}},
      {"SELECT G, SUM(V) AS S FROM n GROUP BY G HAVING MAX(V) < 0", {{"3", "-10"}}},
  };
  for (const auto& c : cases) {
    const TBoth both = RunBoth(c.Sql);
    EXPECT_EQ(both.Hashed, c.Expected) << c.Sql;
    EXPECT_EQ(both.Sorted, c.Expected) << c.Sql;
  }
}

// Groups past the work memory are given up as they come, and the query
// makes them from its sorted rows instead: nothing is lost or counted twice.
TEST_P(StatementGrouping, GroupsPastTheWorkMemoryAreMadeFromSortedRows) {
  ASSERT_EQ(Make("many.dat", {{"G", dt::ctInteger, 4}, {"V", dt::ctInteger, 4}}), 0);
  std::string sql;
  for (int i = 0; i < 600; ++i)
    sql += "INSERT INTO many VALUES (" + std::to_string((i * 37) % 200) + ", " + std::to_string(i) + "); ";
  ASSERT_EQ(Run(sql), 0) << LastError();
  const std::string query = "SELECT G, COUNT(V) AS K, SUM(V) AS T FROM many GROUP BY G ORDER BY T DESC";
  // A budget that holds a few dozen groups of the 200.
  const TBoth both = RunBoth(query, 4000);
  ASSERT_EQ(both.Hashed.size(), 200u);
  EXPECT_EQ(both.Hashed, both.Sorted);
  int64_t total = 0;
  for (const auto& row : both.Sorted) {
    EXPECT_EQ(row[1], "3") << row[0];
    total += std::stoll(row[2]);
  }
  EXPECT_EQ(total, 600 * 599 / 2);
}

// Groups made as the rows come sort only the groups: a query over more rows
// than the session's sorter holds still answers while its groups fit, as
// the same query does not when its rows must be sorted.
TEST_P(StatementGrouping, KeptGroupsSortOnlyTheGroups) {
  ASSERT_EQ(Make("big.dat", {{"G", dt::ctSmallInt, 2}, {"V", dt::ctFloat, 8}}), 0);
  std::string sql;
  for (int i = 0; i < 2000; ++i)
    sql += "INSERT INTO big VALUES (" + std::to_string(i % 5) + ", " + std::to_string(i) + ".25); ";
  ASSERT_EQ(Run(sql), 0) << LastError();
  const std::string query = "SELECT G, SUM(V) AS T FROM big GROUP BY G";
  const TRows expected = {{"0", "399100"}, {"1", "399500"}, {"2", "399900"}, {"3", "400300"}, {"4", "400700"}};
  session.Services->Sorter->SetMemoryLimit(16 << 10);
  EXPECT_EQ(Query(query), expected);
  session.Services->WorkTableMemory = 0;
  EXPECT_EQ(Run(query), -QlnErr::NotEnoughMemory);
  session.Services->WorkTableMemory = QlnServices::DefaultWorkTableMemory;
  session.Services->Sorter->SetMemoryLimit(0);
  EXPECT_EQ(Query(query), expected);
}

INSTANTIATE_TEST_SUITE_P(Db, StatementGrouping, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
