// Joins of a table with itself and ORDER BY a column outside the select
// list, through the engine interface on a session shared through lock
// files (directory and container): a self-join in the JOIN form and the
// comma form, a three-table join over two line-item tables, and sorting by
// a source column with ties and DESC. Each result is checked against the
// rows worked out here from the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

// lineitem: Line 1..kJoinItems, OrderKey = 1 + (Line * 7) % kJoinOrders,
// Qty = 1 + Line % 5; orders: OrderKey 1..kJoinOrders, Cust = OrderKey % 3.
constexpr int kJoinItems = 60;
constexpr int kJoinOrders = 13;

int JoinOrderOf(int line) { return 1 + (line * 7) % kJoinOrders; }
int JoinQtyOf(int line) { return 1 + line % 5; }

class JoinsAndOrder : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    ASSERT_EQ(db->Exec("CREATE TABLE lineitem (Line INTEGER, OrderKey INTEGER, Qty INTEGER)"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE TABLE orders (OrderKey INTEGER, Cust INTEGER)"), 0) << db->LastError();
    std::string inserts;
    for (int line = 1; line <= kJoinItems; ++line)
      inserts += "INSERT INTO lineitem VALUES (" + std::to_string(line) + ", " + std::to_string(JoinOrderOf(line)) +
                 ", " + std::to_string(JoinQtyOf(line)) + ");";
    for (int o = 1; o <= kJoinOrders; ++o)
      inserts += "INSERT INTO orders VALUES (" + std::to_string(o) + ", " + std::to_string(o % 3) + ");";
    inserts.pop_back();
    ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE INDEX liorder ON lineitem (OrderKey)"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE INDEX ordkey ON orders (OrderKey)"), 0) << db->LastError();
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

// Pairs of line items of one order, the first's line below the second's.
std::vector<Row> JoinPairs() {
  std::vector<Row> rows;
  for (int a = 1; a <= kJoinItems; ++a)
    for (int b = a + 1; b <= kJoinItems; ++b)
      if (JoinOrderOf(a) == JoinOrderOf(b)) rows.push_back({std::to_string(a), std::to_string(b)});
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_P(JoinsAndOrder, ATableJoinsItselfInEveryForm) {
  const std::vector<Row> pairs = JoinPairs();
  ASSERT_GT(pairs.size(), 50u);
  EXPECT_EQ(db->SortedQuery("SELECT a.Line, b.Line FROM lineitem a JOIN lineitem b ON a.OrderKey = b.OrderKey "
                   "WHERE a.Line < b.Line"),
            pairs);
  EXPECT_EQ(db->SortedQuery("SELECT a.Line, b.Line FROM lineitem a, lineitem b WHERE a.OrderKey = b.OrderKey AND "
                   "a.Line < b.Line"),
            pairs);
  // Again, now that the copies are open: the same rows.
  EXPECT_EQ(db->SortedQuery("SELECT a.Line, b.Line FROM lineitem a JOIN lineitem b ON a.OrderKey = b.OrderKey "
                   "WHERE a.Line < b.Line"),
            pairs);
  // Two line-item tables through the orders between them: per customer the
  // pairs of its items in one order.
  std::map<int, int> perCust;
  for (const Row& p : pairs) ++perCust[JoinOrderOf(std::stoi(p[0])) % 3];
  std::vector<Row> expected;
  for (const auto& [cust, n] : perCust) expected.push_back({std::to_string(cust), std::to_string(n)});
  EXPECT_EQ(db->Query("SELECT orders.Cust, COUNT(a.Line) AS N FROM lineitem a JOIN orders ON a.OrderKey = "
                      "orders.OrderKey JOIN lineitem b ON orders.OrderKey = b.OrderKey WHERE a.Line < b.Line "
                      "GROUP BY orders.Cust ORDER BY orders.Cust"),
            expected);
}

TEST_P(JoinsAndOrder, OrderByAColumnOutsideTheSelectListSortsBySourceColumn) {
  // Lines by Qty (ties broken by Line, as the second key asks), only
  // Line selected.
  std::vector<std::pair<int, int>> byQty;
  for (int line = 1; line <= kJoinItems; ++line) byQty.push_back({JoinQtyOf(line), line});
  std::sort(byQty.begin(), byQty.end());
  std::vector<Row> ascending, descending;
  for (const auto& [qty, line] : byQty) ascending.push_back({std::to_string(line)});
  std::stable_sort(byQty.begin(), byQty.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
  for (const auto& [qty, line] : byQty) descending.push_back({std::to_string(line)});
  EXPECT_EQ(db->Query("SELECT Line FROM lineitem ORDER BY Qty, Line"), ascending);
  EXPECT_EQ(db->Query("SELECT Line FROM lineitem ORDER BY Qty DESC, Line"), descending);
  // Only the hidden column: each tie group holds the lines of one Qty.
  const std::vector<Row> hidden = db->Query("SELECT Line FROM lineitem ORDER BY Qty DESC");
  ASSERT_EQ(hidden.size(), static_cast<size_t>(kJoinItems));
  for (size_t i = 1; i < hidden.size(); ++i)
    EXPECT_GE(JoinQtyOf(std::stoi(hidden[i - 1][0])), JoinQtyOf(std::stoi(hidden[i][0]))) << i;
  // The result has the selected columns only.
  const int16_t s = db->Statement("SELECT Line FROM lineitem ORDER BY Qty");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  const int16_t table = QlnStmtExecute(s, 0);
  ASSERT_GT(table, 0) << db->LastError();
  EXPECT_EQ(QlnTableGetNumFields(table), 1);
  EXPECT_EQ(QlnTableDelete(table), 0);
  // Groups sorted by their GROUP BY column, named with its table or left
  // out of the select list.
  std::map<int, int> sumByQty;
  for (int line = 1; line <= kJoinItems; ++line) sumByQty[JoinQtyOf(line)] += line;
  std::vector<Row> sums, sumsDown;
  for (const auto& [qty, sum] : sumByQty) sums.push_back({std::to_string(sum)});
  sumsDown.assign(sums.rbegin(), sums.rend());
  EXPECT_EQ(db->Query("SELECT SUM(Line) AS S FROM lineitem GROUP BY Qty ORDER BY Qty"), sums);
  EXPECT_EQ(db->Query("SELECT SUM(lineitem.Line) AS S FROM lineitem GROUP BY lineitem.Qty ORDER BY lineitem.Qty DESC"),
            sumsDown);
  // A column neither shown nor grouped cannot order groups.
  EXPECT_EQ(db->Exec("SELECT SUM(Line) AS S FROM lineitem GROUP BY Qty ORDER BY OrderKey"), -46);
  // Nor rows told apart by the shown columns alone.
  EXPECT_EQ(db->Exec("SELECT DISTINCT Qty FROM lineitem ORDER BY Line"), -46);
  // Across a join, by a column of the other table.
  std::vector<std::pair<int, int>> byCust;
  for (int line = 1; line <= kJoinItems; ++line) byCust.push_back({JoinOrderOf(line) % 3, line});
  std::sort(byCust.begin(), byCust.end(), [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second > y.second);
  });
  std::vector<Row> joined;
  for (const auto& [cust, line] : byCust) joined.push_back({std::to_string(line)});
  EXPECT_EQ(db->Query("SELECT lineitem.Line FROM lineitem JOIN orders ON lineitem.OrderKey = orders.OrderKey "
                      "ORDER BY orders.Cust DESC, lineitem.Line DESC"),
            joined);
}

// Many rows of one table looking up another by an index: the lookups that
// follow the first ones take the other table's keys read once into memory,
// and answer the same rows in the same order as the index does, for
// duplicate keys, keys without a match, a left join's padded rows and a
// condition on the looked-up table, before and after a change to it.
TEST_P(JoinsAndOrder, ManyLookupsAnswerWhatTheIndexAnswers) {
  constexpr int kLines = 600, kKeys = 45, kOrderRows = 80;
  ASSERT_EQ(db->Exec("CREATE TABLE items (Line INTEGER, OrderKey INTEGER)"), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE TABLE heads (OrderKey INTEGER, Row INTEGER)"), 0) << db->LastError();
  std::string inserts;
  for (int line = 1; line <= kLines; ++line)
    inserts += "INSERT INTO items VALUES (" + std::to_string(line) + ", " + std::to_string(1 + (line * 7) % kKeys) + ");";
  // Keys 1..40 twice each (rows 0..79), keys 41..45 none; one row without key.
  for (int row = 0; row < kOrderRows; ++row)
    inserts += "INSERT INTO heads VALUES (" + std::to_string(1 + (row * 3) % 40) + ", " + std::to_string(row) + ");";
  inserts += "INSERT INTO heads (Row) VALUES (999)";
  ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX headkey ON heads (OrderKey)"), 0) << db->LastError();
  std::vector<int> heads(kOrderRows);
  for (int row = 0; row < kOrderRows; ++row) heads[static_cast<size_t>(row)] = 1 + (row * 3) % 40;
  // The rows of the join in the index's order: by line, then the heads of
  // its key by their record number (their row here).
  const auto expected = [&](bool left, int minRow, int bump) {
    std::vector<Row> rows;
    for (int line = 1; line <= kLines; ++line) {
      const int key = 1 + (line * 7) % kKeys;
      bool any = false;
      for (int row = 0; row < kOrderRows; ++row)
        if (heads[static_cast<size_t>(row)] == key && row >= minRow) {
          rows.push_back({std::to_string(line), std::to_string(row == bump ? row + 1000 : row)});
          any = true;
        }
      if (!any && left) rows.push_back({std::to_string(line), "NULL"});
    }
    return rows;
  };
  const std::string join = "SELECT items.Line, heads.Row FROM items JOIN heads ON items.OrderKey = heads.OrderKey";
  const std::string outer = "SELECT items.Line, heads.Row FROM items LEFT JOIN heads ON items.OrderKey = heads.OrderKey";
  const std::string where = join + " WHERE heads.Row >= 30";
  // A prepared statement run twice, and again after a change of the
  // looked-up table.
  const int16_t s = db->Statement(join);
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  const auto run = [&] {
    const int16_t table = QlnStmtExecute(s, 0);
    EXPECT_GT(table, 0) << db->LastError();
    if (table <= 0) return std::vector<Row>{};
    std::vector<Row> rows = stmttest::ReadRows(table);
    EXPECT_EQ(QlnTableDelete(table), 0);
    return rows;
  };
  EXPECT_EQ(run(), expected(false, 0, -1));
  EXPECT_EQ(run(), expected(false, 0, -1));
  EXPECT_EQ(db->Query(outer), expected(true, 0, -1));
  EXPECT_EQ(db->Query(where), expected(false, 30, -1));
  ASSERT_EQ(db->Exec("UPDATE heads SET Row = 1007 WHERE Row = 7"), 0) << db->LastError();
  EXPECT_EQ(run(), expected(false, 0, 7));
  // The same over a text key, which the index compares by its own rules.
  ASSERT_EQ(db->Exec("CREATE TABLE names (Line INTEGER, Name VARCHAR(8))"), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE TABLE people (Name VARCHAR(8), Row INTEGER)"), 0) << db->LastError();
  inserts.clear();
  for (int line = 1; line <= 200; ++line)
    inserts += "INSERT INTO names VALUES (" + std::to_string(line) + ", '" + (line % 2 ? "ann" : "BOB") + "');";
  inserts += "INSERT INTO people VALUES ('Ann', 1);INSERT INTO people VALUES ('bob', 2)";
  ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX peoplename ON people (Name)"), 0) << db->LastError();
  const std::vector<Row> named = db->Query("SELECT names.Line, people.Row FROM names JOIN people ON names.Name = people.Name");
  ASSERT_EQ(named.size(), 200u);
  for (const Row& r : named) EXPECT_EQ(r[1], std::stoi(r[0]) % 2 ? "1" : "2") << r[0];
}

// A join looks up the other table by the key made from each row's link
// column: for a link column of each number type the rows are those of
// equal values (a null on the looked-up side matches no value, not even
// 0), in the index's order, through the first lookups and the later ones
// alike.
TEST_P(JoinsAndOrder, LinksOfEveryNumberTypeMatchEqualValues) {
  constexpr int kLines = 150, kHeads = 24;
  struct TKeyType {
    const char* Name;
    int Keys;      // the lines' values: 0..Keys - 1, as the type holds them
    int HeadKeys;  // the heads' values: 0..HeadKeys - 1
  };
  const TKeyType types[] = {{"BYTE", 6, 7},    {"BOOLEAN", 2, 2}, {"SMALLINT", 7, 8},
                            {"INTEGER", 9, 10}, {"BIGINT", 5, 6},  {"DOUBLE", 8, 9}};
  for (const TKeyType& t : types) {
    SCOPED_TRACE(t.Name);
    const std::string type = t.Name;
    const std::string lines = "l" + type, heads = "h" + type;
    ASSERT_EQ(db->Exec("CREATE TABLE " + lines + " (Line INTEGER, K " + type + ")"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE TABLE " + heads + " (K " + type + ", Row INTEGER)"), 0) << db->LastError();
    // Every 7th head without a key.
    const auto lineKey = [&](int line) { return (line / 2) % t.Keys; };
    const auto headKey = [&](int row) { return row % 7 == 3 ? -1 : row % t.HeadKeys; };
    const auto literal = [&](int k) {
      if (k < 0) return std::string("NULL");
      if (type == "BOOLEAN") return std::string(k != 0 ? "TRUE" : "FALSE");
      return type == "DOUBLE" ? std::to_string(k) + ".5" : std::to_string(k);
    };
    std::string inserts;
    for (int line = 1; line <= kLines; ++line)
      inserts += "INSERT INTO " + lines + " VALUES (" + std::to_string(line) + ", " + literal(lineKey(line)) + ");";
    for (int row = 0; row < kHeads; ++row)
      inserts += "INSERT INTO " + heads + " VALUES (" + literal(headKey(row)) + ", " + std::to_string(row) + ");";
    inserts.pop_back();
    ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE INDEX " + heads + "key ON " + heads + " (K)"), 0) << db->LastError();
    std::vector<Row> expected;
    for (int line = 1; line <= kLines; ++line)
      for (int row = 0; row < kHeads; ++row)
        if (lineKey(line) == headKey(row))
          expected.push_back({std::to_string(line), std::to_string(row)});
    ASSERT_GT(expected.size(), static_cast<size_t>(kLines));
    EXPECT_EQ(db->Query("SELECT " + lines + ".Line, " + heads + ".Row FROM " + lines + " JOIN " + heads + " ON " +
                        lines + ".K = " + heads + ".K"),
              expected);
  }
}

// A null link value matches nothing, as a comparison with null is false:
// not a null on the other side, nor 0. An outer join keeps the rows of its
// outer side that match nothing, null keys included, beside the other
// side's empty record. Each join kind, in the ON form and (inner) the WHERE
// form, over a few left rows (each looked up in the index) and over many
// (the later lookups taking the keys read into memory), with nulls on both
// sides.
TEST_P(JoinsAndOrder, NullLinkValuesMatchNothing) {
  // Rows with key -1 hold NULL.
  const auto leftKey = [](int line) { return line % 5 == 2 ? -1 : line % 7; };
  constexpr int kRows = 30;
  const auto literal = [](int k) { return k < 0 ? std::string("NULL") : std::to_string(k); };
  struct TCase {
    const char* Join;  // "INNER", "LEFT", "RIGHT", "FULL" or "WHERE" (inner, written in WHERE)
    int Lines;         // rows of the left table
    bool NotNull;      // the right table's key is declared NOT NULL (its key holds no null flag)
  };
  const TCase cases[] = {{"INNER", 12, false},  {"LEFT", 12, false},   {"RIGHT", 12, false}, {"FULL", 12, false},
                         {"WHERE", 12, false},  {"INNER", 400, false}, {"LEFT", 400, false}, {"RIGHT", 400, false},
                         {"FULL", 400, false},  {"WHERE", 400, false}, {"INNER", 12, true},  {"LEFT", 12, true},
                         {"RIGHT", 400, true},  {"INNER", 400, true}};
  int n = 0;
  for (const TCase& c : cases) {
    const std::string join = c.Join;
    SCOPED_TRACE(join + " " + std::to_string(c.Lines) + (c.NotNull ? " NOT NULL" : ""));
    const auto rightKey = [&c](int row) { return row % 4 == 1 && !c.NotNull ? -1 : row % 9; };
    const std::string l = "nl" + std::to_string(n), r = "nr" + std::to_string(n);
    ++n;
    ASSERT_EQ(db->Exec("CREATE TABLE " + l + " (Line INTEGER, K INTEGER)"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE TABLE " + r + " (K INTEGER" + (c.NotNull ? " NOT NULL" : "") + ", Row INTEGER)"), 0)
        << db->LastError();
    std::string inserts;
    for (int line = 1; line <= c.Lines; ++line)
      inserts += "INSERT INTO " + l + " VALUES (" + std::to_string(line) + ", " + literal(leftKey(line)) + ");";
    for (int row = 0; row < kRows; ++row)
      inserts += "INSERT INTO " + r + " VALUES (" + literal(rightKey(row)) + ", " + std::to_string(row) + ");";
    inserts.pop_back();
    ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
    const bool keepLeft = join == "LEFT" || join == "FULL", keepRight = join == "RIGHT" || join == "FULL";
    std::vector<Row> expected;
    std::vector<bool> rightMatched(kRows, false);
    for (int line = 1; line <= c.Lines; ++line) {
      bool any = false;
      for (int row = 0; row < kRows; ++row)
        if (leftKey(line) >= 0 && leftKey(line) == rightKey(row)) {
          expected.push_back({std::to_string(line), std::to_string(row)});
          any = rightMatched[static_cast<size_t>(row)] = true;
        }
      if (!any && keepLeft) expected.push_back({std::to_string(line), "NULL"});
    }
    for (int row = 0; row < kRows; ++row)
      if (!rightMatched[static_cast<size_t>(row)] && keepRight) expected.push_back({"NULL", std::to_string(row)});
    std::sort(expected.begin(), expected.end());
    const std::string columns = "SELECT " + l + ".Line, " + r + ".Row FROM ";
    const std::string sql = join == "WHERE" ? columns + l + ", " + r + " WHERE " + l + ".K = " + r + ".K"
                                            : columns + l + " " + join + " JOIN " + r + " ON " + l + ".K = " + r + ".K";
    EXPECT_EQ(db->SortedQuery(sql), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, JoinsAndOrder, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
