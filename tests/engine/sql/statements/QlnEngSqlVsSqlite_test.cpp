// QuillonSQL through the engine interface against SQLite: the same tables
// filled with the same rows on both sides, then a table of queries (filters,
// joins of each kind, GROUP BY with HAVING (also by a result label, and in
// the order of an ORDER BY), ORDER BY on several columns,
// aggregates, NULL, LIKE, BETWEEN, parameters) whose rows must agree, once
// without indexes and once with indexes on the columns they use, on a
// directory database and on a single-file database.
//
// Where the dialects differ the queries are written so that both mean the
// same:
// - Only number (and memo and blob) columns keep nulls in QuillonSQL: a text
//   column stores NULL as the empty text, which is not NULL; the nulls here
//   are in the integer columns Rating and Discount.
// - A comparison, BETWEEN or LIKE with a null operand is neither true nor
//   false in both, and so is its negation: the NULL cases below compare,
//   negate and combine the nullable columns, 0 among their values.
// - HAVING names the result columns (their labels), as SQLite allows.
// - `*` and `/` take operands of one column type in QuillonSQL (a float
//   times an integer column is a type mismatch); the queries multiply
//   floats by literals.
// - COUNT(*) counts rows in both, COUNT(column) too: QuillonSQL has no
//   null-skipping count, so counts take columns without nulls.
// - Outer joins give the missing side's columns as NULL in both (the
//   number columns here are nullable).
// - Rows come in the order of ORDER BY where it orders completely, else
//   they are compared as sets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

// The rows of both tables, drawn once.
struct Data {
  std::vector<std::string> inserts;
  Data() {
    std::mt19937 random(515);
    const char* cities[] = {"'Berlin'", "'Paris'", "'Rome'", "'Oslo'"};
    for (int id = 1; id <= 40; ++id) {
      const std::string rating = random() % 4 == 0 ? "NULL" : std::to_string(random() % 5);
      inserts.push_back("INSERT INTO customers (Id, Name, City, Rating) VALUES (" + std::to_string(id) + ", 'C" +
                        std::to_string(id) + "', " + cities[random() % 4] + ", " + rating + ")");
    }
    for (int id = 1; id <= 300; ++id) {
      // Customers 41..45 do not exist: rows for the outer joins.
      const int cust = 1 + static_cast<int>(random() % 45);
      const int cents = static_cast<int>(random() % 10000);
      const int qty = 1 + static_cast<int>(random() % 9);
      const std::string note = "'n" + std::to_string(random() % 7) + "'";
      const std::string discount = random() % 3 == 0 ? "NULL" : std::to_string(random() % 20);
      inserts.push_back("INSERT INTO orders (Id, CustId, Amount, Qty, Note, Discount) VALUES (" + std::to_string(id) +
                        ", " +
                        std::to_string(cust) + ", " + std::to_string(cents / 100) + "." +
                        (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100) + ", " + std::to_string(qty) +
                        ", " + note + ", " + discount + ")");
    }
  }
};

const char* kCreate[] = {
    "CREATE TABLE customers (Id INTEGER, Name VARCHAR(20), City VARCHAR(20), Rating INTEGER)",
    "CREATE TABLE orders (Id INTEGER, CustId INTEGER, Amount FLOAT, Qty INTEGER, Note VARCHAR(10), Discount INTEGER)",
};

class Sqlite {
 public:
  Sqlite() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    sqlite3_free(error);
  }
  // The rows of a query; params are bound by name (":name") as numbers.
  std::vector<Row> Query(const std::string& sql, const std::vector<std::pair<std::string, double>>& params) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    for (const auto& [name, value] : params)
      sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, (":" + name).c_str()), value);
    std::vector<Row> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL:
            row.push_back("NULL");
            break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            row.push_back(stmttest::NumberText(sqlite3_column_double(s, c)));
            break;
          default:
            row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct QueryCase {
  const char* sql;
  bool ordered;  // ORDER BY orders the rows completely
  std::vector<std::pair<std::string, double>> params;
};

const QueryCase kQueries[] = {
    // Filters
    {"SELECT Id, Amount FROM orders WHERE Amount > 50", false, {}},
    {"SELECT Id, Qty FROM orders WHERE Qty BETWEEN 3 AND 5", false, {}},
    {"SELECT Id FROM orders WHERE Qty >= 8 OR Amount < 10", false, {}},
    {"SELECT Id FROM orders WHERE NOT (Qty = 4) AND CustId <= 10", false, {}},
    {"SELECT Id, Amount * 2 AS Twice FROM orders WHERE Amount * 2 > 150", false, {}},
    {"SELECT Name FROM customers WHERE Name LIKE 'C1%'", false, {}},
    {"SELECT Name FROM customers WHERE Name LIKE 'C_'", false, {}},
    // NULL
    {"SELECT Id FROM customers WHERE Rating IS NULL", false, {}},
    {"SELECT Id, Rating FROM customers WHERE Rating IS NOT NULL", false, {}},
    {"SELECT Id, Rating FROM customers WHERE Rating > 2", false, {}},
    {"SELECT Id, Discount FROM orders WHERE Discount IS NULL AND Qty = 2", false, {}},
    {"SELECT Id, Discount FROM orders WHERE Discount > 15", false, {}},
    {"SELECT Id FROM orders WHERE Note = 'n3'", false, {}},
    {"SELECT Id, Discount FROM orders WHERE Discount < 5", false, {}},
    {"SELECT Id FROM orders WHERE Discount <= 0", false, {}},
    {"SELECT Id FROM orders WHERE Discount = 3 OR Discount <> 3 AND Qty = 2", false, {}},
    {"SELECT Id FROM orders WHERE Discount >= 0", false, {}},
    {"SELECT Id FROM orders WHERE Discount BETWEEN 0 AND 4", false, {}},
    {"SELECT Id FROM orders WHERE NOT (Discount < 5)", false, {}},
    {"SELECT Id FROM orders WHERE NOT Discount BETWEEN 0 AND 4", false, {}},
    {"SELECT Id FROM orders WHERE NOT (Discount < 5 OR Qty = 1)", false, {}},
    {"SELECT Id FROM orders WHERE NOT (Discount < 5 AND Qty = 1)", false, {}},
    {"SELECT Id FROM orders WHERE NOT (NOT (Discount > 10) OR Qty > 3)", false, {}},
    {"SELECT Id FROM orders WHERE Discount + Qty > 12", false, {}},
    {"SELECT Id FROM orders WHERE NOT (Discount <> 7) OR Discount IS NULL", false, {}},
    {"SELECT c.Id, o.Id FROM customers c, orders o WHERE c.Id = o.CustId AND c.Rating < o.Qty", false, {}},
    {"SELECT Id FROM customers WHERE Rating = 0", false, {}},
    {"SELECT Id FROM customers WHERE NOT (Rating <> 0)", false, {}},
    {"SELECT Id, Qty FROM orders WHERE Qty > 3.5 AND Amount <= 70.25", false, {}},
    {"SELECT Id, Note FROM orders WHERE Note >= 'n4' AND Note <> 'n5'", false, {}},
    {"SELECT Id FROM orders WHERE NOT Amount BETWEEN 10 AND 90 AND Id >= 100", false, {}},
    // Joins of each kind
    {"SELECT o.Id, c.Name FROM orders o, customers c WHERE o.CustId = c.Id", false, {}},
    {"SELECT o.Id, c.Name FROM orders o, customers c WHERE o.CustId = c.Id AND c.City = 'Paris'", false, {}},
    {"SELECT orders.Id, customers.Name FROM orders JOIN customers ON orders.CustId = customers.Id", false, {}},
    {"SELECT orders.Id, customers.Name FROM orders INNER JOIN customers ON orders.CustId = customers.Id "
     "WHERE orders.Qty = 1",
     false,
     {}},
    {"SELECT orders.Id, customers.Name FROM orders LEFT JOIN customers ON orders.CustId = customers.Id", false, {}},
    {"SELECT customers.Id, orders.Id FROM orders RIGHT JOIN customers ON orders.CustId = customers.Id", false, {}},
    {"SELECT customers.Id, orders.Id FROM orders FULL OUTER JOIN customers ON orders.CustId = customers.Id", false,
     {}},
    // Computed columns over the side an outer join leaves out are NULL
    {"SELECT orders.Id, customers.Id + 1 AS NextId FROM orders LEFT JOIN customers ON orders.CustId = customers.Id",
     false,
     {}},
    {"SELECT orders.Id, customers.Name || 'x' AS Tagged FROM orders LEFT JOIN customers "
     "ON orders.CustId = customers.Id",
     false,
     {}},
    {"SELECT customers.Id, orders.Qty + 100 AS Shifted FROM orders RIGHT JOIN customers "
     "ON orders.CustId = customers.Id",
     false,
     {}},
    {"SELECT customers.Id, orders.Id, customers.Id + orders.Qty AS Both FROM orders FULL OUTER JOIN customers "
     "ON orders.CustId = customers.Id",
     false,
     {}},
    {"SELECT o.Id, c.Id + o.Qty - 1 AS Mixed FROM orders o LEFT JOIN customers c ON o.CustId = c.Id WHERE o.Qty < 4",
     false,
     {}},
    {"SELECT o.Id, c.Id FROM orders o JOIN customers c ON o.CustId = c.Id WHERE o.Amount > 60 AND c.Rating >= 2",
     false,
     {}},
    {"SELECT c.Id, o.Id FROM customers c JOIN orders o ON c.Id = o.CustId WHERE o.Qty <= 2 AND c.Rating < 3", false,
     {}},
    // Ordering
    {"SELECT CustId, Qty, Id FROM orders ORDER BY CustId DESC, Qty, Id", true, {}},
    {"SELECT Name, Id FROM customers ORDER BY Name", true, {}},
    {"SELECT Qty, Amount, Id FROM orders WHERE Qty < 3 ORDER BY Qty, Amount DESC, Id", true, {}},
    // Aggregates and groups
    {"SELECT MIN(Amount), MAX(Amount), SUM(Qty), COUNT(Id) FROM orders", false, {}},
    {"SELECT MIN(Qty) AS Lo, MAX(Qty) AS Hi FROM orders WHERE CustId < 20", false, {}},
    {"SELECT COUNT(*) FROM orders WHERE Qty > 5", false, {}},
    {"SELECT CustId, SUM(Qty) AS Total, COUNT(Id) AS N FROM orders GROUP BY CustId", false, {}},
    {"SELECT CustId, SUM(Qty) AS Total, COUNT(Id) AS N FROM orders GROUP BY CustId HAVING N > 7", false, {}},
    {"SELECT Qty, MAX(Amount) AS Top FROM orders GROUP BY Qty HAVING Top > 90 ORDER BY Qty", true, {}},
    {"SELECT City, COUNT(Id) AS N FROM customers WHERE Rating IS NOT NULL GROUP BY City", false, {}},
    {"SELECT Rating, COUNT(Id) AS N FROM customers WHERE Rating IS NOT NULL GROUP BY Rating", false, {}},
    // Grouped rows in the order of ORDER BY; GROUP BY a result label
    {"SELECT CustId, SUM(Qty) AS Total FROM orders GROUP BY CustId ORDER BY Total DESC, CustId", true, {}},
    {"SELECT CustId, COUNT(Id) AS N FROM orders GROUP BY CustId HAVING N > 5 ORDER BY N, CustId DESC", true, {}},
    {"SELECT City AS Town, COUNT(Id) AS N FROM customers GROUP BY Town ORDER BY N, Town", true, {}},
    {"SELECT Qty + 100 AS Q, MAX(Amount) AS Top FROM orders GROUP BY Q ORDER BY Top", true, {}},
    // Parameters
    {"SELECT Id FROM orders WHERE Qty = :q AND Amount > :a", false, {{"q", 7}, {"a", 20}}},
    {"SELECT Id, CustId FROM orders WHERE CustId BETWEEN :lo AND :hi", false, {{"lo", 12}, {"hi", 14}}},
    // Bounds of each kind, on either side of a join
    {"SELECT Id FROM orders WHERE Id < 20 AND Qty > 3", false, {}},
    {"SELECT Id, Note FROM orders WHERE Id >= 290 OR Note = 'n1'", false, {}},
    {"SELECT Id FROM orders WHERE Amount >= 20.5 AND Amount <= 30 AND Qty <= 4", false, {}},
    {"SELECT o.Id, c.Name FROM orders o, customers c WHERE o.CustId = c.Id AND c.Id BETWEEN 3 AND 5", false, {}},
    {"SELECT o.Id, c.Id FROM orders o, customers c WHERE o.Id < 4 AND c.Id > 37", false, {}},
    {"SELECT c.Id, o.Id FROM customers c, orders o WHERE c.Id = 7 AND o.Id <= 3", false, {}},
};

// The indexes of the second round: the columns the queries filter, join
// and order on.
const char* kIndexes[] = {
    "CREATE INDEX oid ON orders (Id)",         "CREATE INDEX ocust ON orders (CustId)",
    "CREATE INDEX oqty ON orders (Qty)",       "CREATE INDEX oamount ON orders (Amount)",
    "CREATE INDEX onote ON orders (Note)",     "CREATE INDEX odiscount ON orders (Discount)",
    "CREATE INDEX cid ON customers (Id)",      "CREATE INDEX cname ON customers (Name)",
    "CREATE INDEX ccity ON customers (City)",  "CREATE INDEX crating ON customers (Rating)",
};

class SqlVsSqlite : public ::testing::TestWithParam<DbKind> {};

TEST_P(SqlVsSqlite, QueriesGiveTheRowsSqliteGives) {
  qlntest::TempDir dir;
  StmtSession ours(dir, GetParam());
  Sqlite peer;
  static const Data data;
  for (const char* sql : kCreate) {
    ASSERT_EQ(ours.Exec(sql), 0) << sql << ": " << ours.LastError();
    peer.Exec(sql);
  }
  // All rows through one statement of many INSERTs on our side.
  std::string all;
  for (const std::string& insert : data.inserts) {
    all += insert + ";\n";
    peer.Exec(insert);
  }
  ASSERT_EQ(ours.Exec(all), 0) << ours.LastError();

  // Without indexes every query walks its tables; with them the conditions
  // walk key ranges, which must give the same rows.
  for (const bool indexed : {false, true}) {
    if (indexed)
      for (const char* sql : kIndexes) {
        ASSERT_EQ(ours.Exec(sql), 0) << sql << ": " << ours.LastError();
        peer.Exec(sql);
      }
    for (const QueryCase& q : kQueries) {
      SCOPED_TRACE(std::string(indexed ? "indexed: " : "") + q.sql);
      std::vector<Row> expected = peer.Query(q.sql, q.params);
      std::vector<Row> got;
      const int16_t s = ours.Statement(q.sql);
      const int16_t prepared = QlnStmtPrepare(s, "");
      EXPECT_EQ(prepared, 0) << ours.LastError();

      if (prepared != 0) continue;
      for (const auto& [name, value] : q.params)
        EXPECT_EQ(QlnStmtSetParam(s, stmttest::Wide(name).data(),
                                  stmttest::Wide(stmttest::NumberText(value)).data(), -1, 3),
                  0);
      const int16_t table = QlnStmtExecute(s, 0);
      EXPECT_GT(table, 0) << ours.LastError();
      if (table <= 0) continue;
      got = stmttest::ReadRows(table);
      EXPECT_EQ(QlnTableDelete(table), 0);
      if (!q.ordered) {
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
      }
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(got, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, SqlVsSqlite, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
