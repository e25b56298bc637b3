// What statements mean, seen through the engine interface: aggregates of
// date columns, the order of grouped results, groups and DISTINCT under the
// session's text comparison (without case), GROUP BY a result label, the
// rows UPDATE and DELETE touch (exactly those the same WHERE selects),
// AUTOINC and ENUM columns made and filled by SQL, and the count of rows a
// change touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

// Each test starts on a fresh database of the kind its parameter names, holding the same six
// orders, so a test may change or delete rows without touching another. Rows are compared as the
// texts the session reads back. Query keeps the order of the result, which the expected rows rely
// on; where order is not the point, the tests use SortedQuery.
class SqlSemantics : public ::testing::TestWithParam<DbKind> {
 protected:
  // A failed ASSERT here is fatal, and the test body then does not run on a half-filled table. In
  // the rows below qty equals Id, so a sum of qty tells which rows went into it.
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    ASSERT_EQ(db->Exec("CREATE TABLE orders (Id INTEGER, cust_id INTEGER, amount FLOAT, qty INTEGER, "
                       "status VARCHAR(10), odate DATE)"),
              0)
        << db->LastError();
    // Statuses in three spellings; customers 1..3 with totals 60, 250, 130.
    ASSERT_EQ(db->Exec("INSERT INTO orders VALUES (1, 1, 10, 1, 'shipped', '2023-01-05');"
                       "INSERT INTO orders VALUES (2, 2, 200, 2, 'SHIPPED', '2023-03-01');"
                       "INSERT INTO orders VALUES (3, 1, 50, 3, 'pending', '2022-12-31');"
                       "INSERT INTO orders VALUES (4, 3, 100, 4, 'Shipped', '2023-02-10');"
                       "INSERT INTO orders VALUES (5, 2, 50, 5, 'PENDING', '2023-01-20');"
                       "INSERT INTO orders VALUES (6, 3, 30, 6, 'shipped', '2023-02-11')"),
              0)
        << db->LastError();
  }

  // Declared before db: members are destroyed in reverse order, so the session ends before the
  // directory object it was opened with.
  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

TEST_P(SqlSemantics, MinAndMaxOfADateAreDatesOfTheColumn) {
  // The expected texts are day first, and compared as texts they would give the opposite answer:
  // "01.03.2023" is the smallest text and "31.12.2022" the largest. Only a comparison by date
  // passes.
  EXPECT_EQ(db->Query("SELECT MIN(odate), MAX(odate) FROM orders"), (std::vector<Row>{{"31.12.2022", "01.03.2023"}}));
  EXPECT_EQ(db->Query("SELECT cust_id, MIN(odate) AS first, MAX(odate) AS last FROM orders GROUP BY cust_id"),
            (std::vector<Row>{{"1", "31.12.2022", "05.01.2023"},
                              {"2", "20.01.2023", "01.03.2023"},
                              {"3", "10.02.2023", "11.02.2023"}}));
  // Times and timestamps likewise.
  ASSERT_EQ(db->Exec("CREATE TABLE tt (t TIME, s TIMESTAMP)"), 0) << db->LastError();
  ASSERT_EQ(db->Exec("INSERT INTO tt VALUES ('10:15', '2023-01-05 08:30:00');"
                     "INSERT INTO tt VALUES ('09:05', '2024-02-29 23:59:58')"),
            0)
      << db->LastError();
  // Each aggregate picks its own row: MIN(t) comes from the second row, MIN(s) from the first.
  EXPECT_EQ(db->Query("SELECT MIN(t), MAX(t), MIN(s), MAX(s) FROM tt"),
            (std::vector<Row>{{"09:05", "10:15", "05.01.2023_08:30:00.000", "29.02.2024_23:59:58.000"}}));
  // A date so found orders as the date it is.
  EXPECT_EQ(db->Query("SELECT cust_id, MAX(odate) AS last FROM orders GROUP BY cust_id ORDER BY last DESC"),
            (std::vector<Row>{{"2", "01.03.2023"}, {"3", "11.02.2023"}, {"1", "05.01.2023"}}));
}

TEST_P(SqlSemantics, GroupedRowsComeInTheOrderOfOrderBy) {
  // The totals are 60, 250 and 130 for customers 1, 2 and 3. HAVING total > 100 drops 60 and
  // leaves 130 before 250. Descending, 250, 130, 60 is the order of numbers; as texts "60" would
  // come first.
  const struct {
    const char* sql;
    std::vector<Row> rows;
  } cases[] = {
      {"SELECT cust_id, SUM(amount) AS total FROM orders GROUP BY cust_id HAVING total > 100 ORDER BY total",
       {{"3", "130"}, {"2", "250"}}},
      {"SELECT cust_id, SUM(amount) AS total FROM orders GROUP BY cust_id ORDER BY total DESC",
       {{"2", "250"}, {"3", "130"}, {"1", "60"}}},
      {"SELECT cust_id, SUM(amount) AS total FROM orders GROUP BY cust_id ORDER BY cust_id DESC",
       {{"3", "130"}, {"2", "250"}, {"1", "60"}}},
      {"SELECT cust_id AS c, COUNT(*) AS n, MAX(qty) AS q FROM orders GROUP BY cust_id ORDER BY q DESC",
       {{"3", "2", "6"}, {"2", "2", "5"}, {"1", "2", "3"}}},
      {"SELECT cust_id AS c, MIN(qty) AS q FROM orders GROUP BY cust_id ORDER BY c DESC",
       {{"3", "4"}, {"2", "2"}, {"1", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db->Query(c.sql), c.rows) << c.sql;
  }
}

TEST_P(SqlSemantics, GroupsAndDistinctCompareTextsWithoutCase) {
  // Each group shows the spelling of its first row in the sort order
  // (which is one of the group's spellings).
  const std::vector<Row> groups = db->Query("SELECT status, COUNT(*) AS n FROM orders GROUP BY status");
  // Fatal, because the lines below index both groups. With case the column has five different
  // spellings, without case two texts.
  ASSERT_EQ(groups.size(), 2u) << ::testing::PrintToString(groups);
  EXPECT_TRUE(groups[0][0] == "pending" || groups[0][0] == "PENDING") << groups[0][0];
  EXPECT_EQ(groups[0][1], "2");
  EXPECT_TRUE(groups[1][0] == "shipped" || groups[1][0] == "SHIPPED" || groups[1][0] == "Shipped") << groups[1][0];
  EXPECT_EQ(groups[1][1], "4");
  const std::vector<Row> sorted = db->Query("SELECT status FROM orders ORDER BY status");
  ASSERT_EQ(sorted.size(), 6u);
  // Sorted without case, the two pending rows take places 0 and 1 and the four shipped rows places
  // 2 to 5, so sorted[0] and sorted[2] are the first rows of the two groups.
  EXPECT_EQ(groups[0][0], sorted[0][0]);
  EXPECT_EQ(groups[1][0], sorted[2][0]);
  // Also where the group's columns are computed from its row.
  EXPECT_EQ(db->Query("SELECT status || '!' AS s, COUNT(*) AS n FROM orders GROUP BY status"),
            (std::vector<Row>{{sorted[0][0] + "!", "2"}, {sorted[2][0] + "!", "4"}}));
  // Pending is orders 3 and 5, qty 3 + 5 = 8; shipped is orders 1, 2, 4 and 6, qty 1 + 2 + 4 + 6 =
  // 13. The grouping column itself is not in the result.
  EXPECT_EQ(db->Query("SELECT COUNT(*) AS n, SUM(qty) AS q FROM orders GROUP BY status ORDER BY q"),
            (std::vector<Row>{{"2", "8"}, {"4", "13"}}));
  const std::vector<Row> distinct = db->Query("SELECT DISTINCT status FROM orders");
  EXPECT_EQ(distinct.size(), 2u) << ::testing::PrintToString(distinct);
  // And as a WHERE does.
  EXPECT_EQ(db->SortedQuery("SELECT Id FROM orders WHERE status = 'SHIPPED'"),
            (std::vector<Row>{{"1"}, {"2"}, {"4"}, {"6"}}));
}

TEST_P(SqlSemantics, GroupByMayNameAResultLabel) {
  EXPECT_EQ(db->SortedQuery("SELECT cust_id AS c, COUNT(*) AS n FROM orders GROUP BY c"),
            (std::vector<Row>{{"1", "2"}, {"2", "2"}, {"3", "2"}}));
  // The sums of qty are 4, 7 and 10 for customers 1, 2 and 3; HAVING drops the 4.
  EXPECT_EQ(db->Query("SELECT cust_id AS c, SUM(qty) AS q FROM orders GROUP BY c HAVING q > 5 ORDER BY c DESC"),
            (std::vector<Row>{{"3", "10"}, {"2", "7"}}));
  // Here the label stands for a computed value, not for a renamed column.
  EXPECT_EQ(db->Query("SELECT UPPER(status) AS s, COUNT(*) AS n FROM orders GROUP BY s ORDER BY s"),
            (std::vector<Row>{{"PENDING", "2"}, {"SHIPPED", "4"}}));
  // A name that is neither a column nor a label stays an error.
  EXPECT_EQ(db->Exec("SELECT cust_id AS c, COUNT(*) AS n FROM orders GROUP BY nosuch"), -46);
  EXPECT_NE(db->LastError().find("nosuch"), std::string::npos);
}

TEST_P(SqlSemantics, UpdateAndDeleteTouchTheRowsTheirWhereSelects) {
  // Without case the range from 'P' to 'q' holds just the pending rows. By character codes it
  // would also take in 'SHIPPED' and 'Shipped', as a capital S lies between the two bounds.
  const struct {
    const char* where;
  } cases[] = {{"status = 'PENDING'"}, {"status = 'Shipped' AND qty > 1"}, {"status >= 'P' AND status < 'q'"},
               {"status LIKE 'SHIP%'"}, {"status <> 'shipped'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string where = c.where;
    const std::vector<Row> selected = db->SortedQuery("SELECT Id FROM orders WHERE " + where);
    // An empty selection would match an UPDATE that does nothing, and the case would prove
    // nothing.
    ASSERT_FALSE(selected.empty());
    // The amounts run from 10 to 200, so adding 1000 marks a row: a changed one holds at least
    // 1010, an unchanged one at most 200.
    ASSERT_EQ(db->Exec("UPDATE orders SET amount = amount + 1000 WHERE " + where), 0) << db->LastError();
    EXPECT_EQ(db->SortedQuery("SELECT Id FROM orders WHERE amount > 1000"), selected);
    // Takes the mark off again, so that the next case starts from the original amounts.
    ASSERT_EQ(db->Exec("UPDATE orders SET amount = amount - 1000 WHERE amount > 1000"), 0) << db->LastError();
  }
  const std::vector<Row> shipped = db->SortedQuery("SELECT Id FROM orders WHERE status = 'SHIPPED'");
  ASSERT_EQ(shipped.size(), 4u);
  ASSERT_EQ(db->Exec("DELETE FROM orders WHERE status = 'SHIPPED'"), 0) << db->LastError();
  EXPECT_EQ(db->SortedQuery("SELECT Id FROM orders"), (std::vector<Row>{{"3"}, {"5"}}));
}

TEST_P(SqlSemantics, AnAutoIncColumnIsMadeAndNumbersItsRows) {
  const char* tables[] = {"CREATE TABLE a1 (k AUTOINC, v VARCHAR(5))", "CREATE TABLE a2 (v VARCHAR(5), k AUTOINC)",
                          "CREATE TABLE a3 (v VARCHAR(5), k AUTOINC('$1'))"};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(tables[t]);
    ASSERT_EQ(db->Exec(tables[t]), 0) << db->LastError();
    // The name follows from the position in tables, 0 giving a1, so the order of the array must
    // match the names in its statements.
    const std::string name = "a" + std::to_string(t + 1);
    ASSERT_EQ(db->Exec("INSERT INTO " + name + " (v) VALUES ('x'); INSERT INTO " + name + " (v) VALUES ('y')"), 0)
        << db->LastError();
    EXPECT_EQ(db->Query("SELECT k, v FROM " + name + " ORDER BY k"), (std::vector<Row>{{"1", "x"}, {"2", "y"}}));
    // A value given for the AUTOINC column itself is an error, even one not yet used such as 5.
    EXPECT_EQ(db->Exec("INSERT INTO " + name + " (k, v) VALUES (5, 'z')"), -25);
  }
}

TEST_P(SqlSemantics, AnEnumValueGoesInByNameOrNumber) {
  ASSERT_EQ(db->Exec("CREATE TABLE e (c ENUM('red', 'green', 'blue'), n INTEGER)"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("INSERT INTO e (c, n) VALUES ('green', 1)"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("INSERT INTO e VALUES ('blue', 2)"), 0) << db->LastError();
  // The number 1 stands for the first name of the list, so row 3 reads back as red.
  EXPECT_EQ(db->Exec("INSERT INTO e (c, n) VALUES (1, 3)"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("INSERT INTO e (n) VALUES (4)"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("UPDATE e SET c = 'red' WHERE n = 4"), 0) << db->LastError();
  // Kept as the reference for the rest of the test: after each group of refused statements the
  // table must read the same again.
  const std::vector<Row> rows = db->Query("SELECT n, c FROM e ORDER BY n");
  EXPECT_EQ(rows, (std::vector<Row>{{"1", "green"}, {"2", "blue"}, {"3", "red"}, {"4", "red"}}));
  EXPECT_EQ(db->Query("SELECT n FROM e WHERE c = 'green'"), (std::vector<Row>{{"1"}}));
  // A name that is no value of the enumeration is refused, nothing stored.
  for (const char* sql : {"INSERT INTO e (c, n) VALUES ('purple', 5)", "INSERT INTO e VALUES ('purple', 5)",
                          "UPDATE e SET c = 'purple' WHERE n = 1"}) {
    EXPECT_LT(db->Exec(sql), 0) << sql;
    EXPECT_NE(db->LastError().find("purple"), std::string::npos) << sql;
  }
  EXPECT_EQ(db->Query("SELECT n, c FROM e ORDER BY n"), rows);
  // A parameter's text goes in by name the same way.
  const int16_t s = db->Statement("INSERT INTO e (c, n) VALUES (:c, 6)");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  ASSERT_EQ(QlnStmtSetParam(s, stmttest::Wide("c").data(), stmttest::Wide("blue").data(), -1, 1), 0);
  EXPECT_EQ(QlnStmtExecute(s, 0), 0) << db->LastError();
  // The same prepared statement runs a second time with only the parameter changed; the single row
  // found for n = 6 below shows that the refused run stored nothing.
  ASSERT_EQ(QlnStmtSetParam(s, stmttest::Wide("c").data(), stmttest::Wide("purple").data(), -1, 1), 0);
  EXPECT_EQ(QlnStmtExecute(s, 0), -46);
  EXPECT_EQ(db->Query("SELECT c FROM e WHERE n = 6"), (std::vector<Row>{{"blue"}}));
  // Puts the table back to the four rows in the reference, which the last check compares with.
  ASSERT_EQ(db->Exec("DELETE FROM e WHERE n = 6"), 0) << db->LastError();
  // A name compared with the column is a value, whatever it holds: one that
  // is no value of the enumeration is refused as INSERT refuses it.
  EXPECT_EQ(db->Exec("SELECT n FROM e WHERE c = 'red OR $n > 0'"), -46);
  EXPECT_NE(db->LastError().find("148"), std::string::npos);
  // Were the text read as a condition on column n, it would hold for all four rows, whose n is 1
  // to 4, and set each n to 0; the final comparison would show that.
  EXPECT_EQ(db->Exec("UPDATE e SET n = 0 WHERE c = 'red OR $n > 0'"), -46);
  EXPECT_NE(db->LastError().find("148"), std::string::npos);
  EXPECT_EQ(db->Query("SELECT n, c FROM e ORDER BY n"), rows);
}

// Runs every test above once on each kind of database, with KindName supplying the name of the
// instance.
INSTANTIATE_TEST_SUITE_P(Both, SqlSemantics, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
