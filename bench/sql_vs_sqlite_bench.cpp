// QuillonSQL through the engine interface against SQLite's SQL, each
// workload on both sides in the same run. Tables: orders with n rows
// (Id 1..n; CustId drawn from 1..n/10; Amount 0.00..999.99; Day a day
// number drawn from 0..3,652) and customers with n/10 rows (Id, Name
// "Customer<id>", City one of 50), with indexes on orders.Id,
// orders.CustId and customers.Id on both sides; n is 100,000 and 1,000,000.
//   IndexedSelect   SELECT Id, Amount FROM orders WHERE CustId = :c, for
//                   1,000 customers (a statement prepared once, a parameter
//                   set and the statement executed per customer)
//   UnindexedFilter SELECT Id, Amount FROM orders WHERE Amount > 990
//   Join            orders JOIN customers ON the customer, WHERE Amount > 900
//   GroupBy         SELECT CustId, SUM(Amount), COUNT(Id) ... GROUP BY CustId
//   OrderBy         every order sorted on CustId and Amount descending
//   Update10        UPDATE orders SET Amount = Amount + 1 WHERE Id <= n/10
//   Delete10        DELETE FROM orders WHERE Id > n - n/10 (the rows are put
//                   back after each round, outside the time)
// Every row of a result is stepped and one of its numbers read. Each
// workload runs with both sides exclusive (the engine's session opened
// with QLN_OPEN_EXCLUSIVE, SQLite with locking_mode=EXCLUSIVE; argument 0)
// and both shared (the engine's tables through their lock files, SQLite
// with normal locking; argument 1). SQLite runs prepared statements with
// its write-ahead log and synchronous=OFF (the engine never syncs).
// Durability: SQLite's commit writes its log inside the time, so the
// engine's UPDATE and DELETE flush the changed table (record count and
// index pages) inside the time as well. Memory: SQLite's page cache is as
// large as the engine's caches may grow for these tables (two record
// caches and three index trees, EngineCacheBytes).
//
// Checked, outside the time: every query's rows on both sides (all their
// columns) are the same, in the same order where the query sorts them
// (the sort columns in sequence; ties may come in any order); UPDATE and
// DELETE change n/10 rows on both sides and leave the same orders. A
// mismatch fails the run with an error.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds.
//
// While iterating on one phase, QLN_SQL_BENCH_ORDERS=n runs it on n orders
// and n / 10 customers only (e.g. --benchmark_filter=Join).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSession.h"
#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "SqlitePeer.h"
#include "platform/CodePages.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace {

using qlnbench::Check;

// The sizes: 100,000 and 1,000,000 orders unless QLN_SQL_BENCH_ORDERS
// names one, and a tenth as many customers.
std::vector<int32_t> OrderCounts() {
  const char* text = std::getenv("QLN_SQL_BENCH_ORDERS");
  const long v = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (v >= 1000 && v <= 100000000) return {static_cast<int32_t>(v)};
  return {100000, 1000000};
}
constexpr int32_t kCities = 50;
constexpr int32_t kLookups = 1000;
constexpr int kRounds = 3;

struct Order {
  int32_t CustId;
  int32_t Cents;
  int32_t Day;
};

// The rows of one size.
struct Data {
  explicit Data(int32_t orders) : Orders(static_cast<size_t>(orders)), Customers(orders / 10) {
    std::mt19937 random(1215);
    for (Order& o : Orders) {
      o.CustId = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(Customers));
      o.Cents = static_cast<int32_t>(random() % 100000);
      o.Day = static_cast<int32_t>(random() % 3653);
    }
    std::mt19937 lookups(77);
    Lookups.resize(kLookups);
    for (int32_t& id : Lookups) id = 1 + static_cast<int32_t>(lookups() % static_cast<uint32_t>(Customers));
  }
  int32_t OrderCount() const { return static_cast<int32_t>(Orders.size()); }
  std::vector<Order> Orders;
  int32_t Customers;
  std::vector<int32_t> Lookups;  // the customers IndexedSelect looks up
};

// A result's rows, each column a text (numbers with 4 decimals, as both
// sides compute them in doubles), compared after the timed rounds.
using Row = std::vector<std::string>;

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// The engine's side: a session handle on a directory database, opened
// exclusively or shared.
class Engine : public qlnbench::SqlSession {
 public:
  Engine(const Data& data, bool shared) : SqlSession(!shared), data_(data), shared_(shared) {
    Run("CREATE TABLE orders (Id INTEGER, CustId INTEGER, Amount FLOAT, Day INTEGER)");
    Run("CREATE TABLE customers (Id INTEGER, Name VARCHAR(20), City VARCHAR(20))");
    AppendOrders(0, data.OrderCount());
    qlnbench::FillBenchTable(Relation("customers"), data.Customers, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetShortString(f.RecBuffer.data(), 2, "Customer" + std::to_string(i + 1));
      f.SetShortString(f.RecBuffer.data(), 3, "City" + std::to_string(i % kCities));
    });
    Run("CREATE INDEX byid ON orders (Id)");
    Run("CREATE INDEX bycust ON orders (CustId)");
    Run("CREATE INDEX custbyid ON customers (Id)");
  }
  // Executes a prepared statement: the sum of column `column` over every
  // row of its result (0 without result); with rows, every row's columns
  // appended to it.
  double Execute(int16_t s, int16_t column, std::vector<Row>* rows = nullptr) {
    const int16_t table = QlnStmtExecute(s, 0);
    Check(table >= 0, "execute");
    if (table == 0) return 0;
    // A float column as a double, an integer one as a 32-bit integer.
    const bool isFloat = QlnTableGetDataType(table, column) == 3;
    double sum = 0;
    for (int16_t r = QlnTableFirst(table); r == 1; r = QlnTableMoveBy(table, 1) >= 0 ? 1 : 0) {
      sum += qlnbench::ColumnNumber(table, column, isFloat);
      if (rows != nullptr) rows->push_back(RowOf(table));
    }
    QlnTableDelete(table);
    return sum;
  }
  // Executes a prepared UPDATE or DELETE of orders: the rows it changed.
  // Exclusive, the table's changed index pages stay cached until it is
  // flushed, which is done here; shared, the statement's write access
  // wrote them before it ended.
  int32_t Change(int16_t s) {
    Check(QlnStmtExecute(s, 0) == 0, "execute");
    int32_t count = 0;
    Check(QlnStmtGetRowsAffected(s, &count) == 0, "rows affected");
    if (!shared_) Check(Relation("orders").Flush(true) == 0, "flush");
    return count;
  }
  // Orders first..first+n-1 appended through the table layer.
  void AppendOrders(int32_t first, int32_t n) {
    const Data& data = data_;
    qlnbench::FillBenchTable(Relation("orders"), n, [first, &data](QlnDataFile::TQlnDataFile& f, int32_t i) {
      const Order& o = data.Orders[static_cast<size_t>(first + i)];
      f.SetInteger(f.RecBuffer.data(), 1, false, first + i + 1);
      f.SetInteger(f.RecBuffer.data(), 2, false, o.CustId);
      f.SetDouble(f.RecBuffer.data(), 3, false, o.Cents / 100.0);
      f.SetInteger(f.RecBuffer.data(), 4, false, o.Day);
    });
  }

 private:
  static Row RowOf(int16_t table) {
    Row row;
    const int16_t n = QlnTableGetNumFields(table);
    for (int16_t c = 1; c <= n; ++c) {
      const int16_t type = QlnTableGetDataType(table, c);
      if (type == QLN_FT_STRING) {
        char text[256] = {};
        int32_t isNull = 0;
        QlnTableGetRecordField(table, nullptr, c, 3, text, sizeof text, &isNull);
        row.emplace_back(text);
      } else {
        row.push_back(Number(qlnbench::ColumnNumber(table, c, type == QLN_FT_FLOAT)));
      }
    }
    return row;
  }

  const Data& data_;
  bool shared_;
};

// SQLite's side, with the same rows and indexes, its locking exclusive or
// normal.
class Peer {
 public:
  Peer(const Data& data, bool shared) : data_(data) {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    qlnbench::SqliteExec(db_, std::string("PRAGMA locking_mode=") + (shared ? "NORMAL" : "EXCLUSIVE") +
                                  "; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; " +
                                  qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(2, 3)));
    qlnbench::SqliteExec(db_, "CREATE TABLE orders(Id INTEGER, CustId INTEGER, Amount REAL, Day INTEGER);"
                              "CREATE TABLE customers(Id INTEGER, Name TEXT, City TEXT)");
    AppendOrders(0, data.OrderCount());
    qlnbench::SqliteExec(db_, "BEGIN");
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO customers VALUES(?, ?, ?)");
    for (int32_t i = 0; i < data.Customers; ++i) {
      const std::string name = "Customer" + std::to_string(i + 1);
      const std::string city = "City" + std::to_string(i % kCities);
      sqlite3_bind_int(s, 1, i + 1);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, city.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert customer");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    qlnbench::SqliteExec(db_, "COMMIT");
    qlnbench::SqliteExec(db_, "CREATE INDEX byid ON orders(Id); CREATE INDEX bycust ON orders(CustId);"
                              "CREATE INDEX custbyid ON customers(Id)");
  }
  ~Peer() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  sqlite3_stmt* Prepared(const char* text) {
    statements_.push_back(qlnbench::SqlitePrepare(db_, text));
    return statements_.back();
  }
  // Steps s to its end: the sum of column `column` (0-based); with rows,
  // every row's columns appended to it.
  static double Execute(sqlite3_stmt* s, int column, std::vector<Row>* rows = nullptr) {
    double sum = 0;
    int r;
    while ((r = sqlite3_step(s)) == SQLITE_ROW) {
      sum += sqlite3_column_double(s, column);
      if (rows == nullptr) continue;
      Row row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_TEXT)
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        else
          row.push_back(Number(sqlite3_column_double(s, c)));
      }
      rows->push_back(std::move(row));
    }
    Check(r == SQLITE_DONE, "step");
    sqlite3_reset(s);
    return sum;
  }
  // Steps an UPDATE or DELETE (its commit included): the rows it changed.
  int32_t Change(sqlite3_stmt* s) { return qlnbench::SqliteChange(db_, s); }
  void AppendOrders(int32_t first, int32_t n) {
    qlnbench::SqliteExec(db_, "BEGIN");
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO orders VALUES(?, ?, ?, ?)");
    for (int32_t i = first; i < first + n; ++i) {
      const Order& o = data_.Orders[static_cast<size_t>(i)];
      sqlite3_bind_int(s, 1, i + 1);
      sqlite3_bind_int(s, 2, o.CustId);
      sqlite3_bind_double(s, 3, o.Cents / 100.0);
      sqlite3_bind_int(s, 4, o.Day);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert order");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    qlnbench::SqliteExec(db_, "COMMIT");
  }

 private:
  const Data& data_;
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Both sides of one size and mode, made when a benchmark first needs them
// (the benchmarks run size by size, mode by mode).
struct Sides {
  Sides(int32_t orders, bool shared) : Orders(orders), Shared(shared), Rows(orders), Ours(Rows, shared), Theirs(Rows, shared) {}
  int32_t Orders;
  bool Shared;
  Data Rows;
  Engine Ours;
  Peer Theirs;
};

Sides& SidesFor(const benchmark::State& state) {
  static std::unique_ptr<Sides> sides;
  const auto orders = static_cast<int32_t>(state.range(1));
  const bool shared = state.range(0) != 0;
  if (!sides || sides->Orders != orders || sides->Shared != shared) {
    sides.reset();
    sides = std::make_unique<Sides>(orders, shared);
  }
  return *sides;
}

// The rows of a query on both sides are the same; with sortColumns > 0 the
// first sortColumns columns come in the same sequence too. Throws
// otherwise.
void CheckRows(const std::string& what, std::vector<Row> ours, std::vector<Row> theirs, size_t sortColumns) {
  Check(!ours.empty(), what + ": no rows");
  Check(ours.size() == theirs.size(), what + ": " + std::to_string(ours.size()) + " rows against SQLite's " +
                                          std::to_string(theirs.size()));
  for (size_t i = 0; i < ours.size() && sortColumns > 0; ++i)
    Check(std::equal(ours[i].begin(), ours[i].begin() + static_cast<std::ptrdiff_t>(sortColumns), theirs[i].begin()),
          what + ": another order than SQLite's at row " + std::to_string(i + 1));
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] == theirs[i]) continue;
    std::string a, b;
    for (const std::string& v : ours[i]) a += v + " ";
    for (const std::string& v : theirs[i]) b += v + " ";
    throw std::runtime_error(what + ": row " + a + "against SQLite's " + b);
  }
}

// A query on both sides, outside the time: their rows agree.
void CheckQuery(Sides& sides, const char* sql, size_t sortColumns) {
  std::vector<Row> ours, theirs;
  sides.Ours.Execute(sides.Ours.Prepared(sql), 1, &ours);
  Peer::Execute(sides.Theirs.Prepared(sql), 0, &theirs);
  CheckRows(sql, std::move(ours), std::move(theirs), sortColumns);
}

// One query on both sides, every row stepped (column: 1-based ours), and
// its rows checked.
void CompareQuery(benchmark::State& state, const char* sql, int16_t column, size_t sortColumns) {
  Sides& sides = SidesFor(state);
  const int16_t ours = sides.Ours.Prepared(sql);
  sqlite3_stmt* theirs = sides.Theirs.Prepared(sql);
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {}, [&] { sides.Ours.Execute(ours, column); }, {}},
                            {"sqlite", {}, [&] { Peer::Execute(theirs, column - 1); }, {}}});
  CheckQuery(sides, sql, sortColumns);
}

void BM_IndexedSelect(benchmark::State& state) {
  Sides& sides = SidesFor(state);
  const char* sql = "SELECT Id, Amount FROM orders WHERE CustId = :c";
  const int16_t ours = sides.Ours.Prepared(sql);
  sqlite3_stmt* theirs = sides.Theirs.Prepared(sql);
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {},
                             [&] {
                               for (int32_t id : sides.Rows.Lookups) {
                                 sides.Ours.SetParam(ours, "c", id);
                                 sides.Ours.Execute(ours, 2);
                               }
                             },
                             {}},
                            {"sqlite", {},
                             [&] {
                               for (int32_t id : sides.Rows.Lookups) {
                                 sqlite3_bind_int(theirs, 1, id);
                                 Peer::Execute(theirs, 1);
                               }
                             },
                             {}}});
  std::vector<Row> a, b;
  for (int32_t id : sides.Rows.Lookups) {
    sides.Ours.SetParam(ours, "c", id);
    sides.Ours.Execute(ours, 2, &a);
    sqlite3_bind_int(theirs, 1, id);
    Peer::Execute(theirs, 1, &b);
  }
  CheckRows(sql, std::move(a), std::move(b), 0);
}

void BM_UnindexedFilter(benchmark::State& state) {
  CompareQuery(state, "SELECT Id, Amount FROM orders WHERE Amount > 990", 2, 0);
}

void BM_Join(benchmark::State& state) {
  CompareQuery(state,
               "SELECT orders.Id, customers.Id, customers.Name FROM orders JOIN customers "
               "ON orders.CustId = customers.Id WHERE orders.Amount > 900",
               2, 0);
}

void BM_GroupBy(benchmark::State& state) {
  CompareQuery(state, "SELECT CustId, SUM(Amount) AS Total, COUNT(Id) AS N FROM orders GROUP BY CustId", 2, 0);
}

void BM_OrderBy(benchmark::State& state) {
  CompareQuery(state, "SELECT CustId, Amount, Id FROM orders ORDER BY CustId, Amount DESC", 2, 2);
}

// A tenth of the orders, whatever their number.
int32_t Tenth(const Sides& sides) { return sides.Orders / 10; }

void BM_Update10(benchmark::State& state) {
  Sides& sides = SidesFor(state);
  const std::string sql = "UPDATE orders SET Amount = Amount + 1 WHERE Id <= " + std::to_string(Tenth(sides));
  const int16_t ours = sides.Ours.Prepared(sql);
  sqlite3_stmt* theirs = sides.Theirs.Prepared(sql.c_str());
  std::vector<int32_t> changed[2];
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {}, [&] { changed[0].push_back(sides.Ours.Change(ours)); }, {}},
                            {"sqlite", {}, [&] { changed[1].push_back(sides.Theirs.Change(theirs)); }, {}}});
  for (const std::vector<int32_t>& counts : changed)
    for (int32_t n : counts) Check(n == Tenth(sides), sql + ": " + std::to_string(n) + " rows changed");
  CheckQuery(sides, "SELECT Id, Amount FROM orders", 0);
}

void BM_Delete10(benchmark::State& state) {
  Sides& sides = SidesFor(state);
  const int32_t kept = sides.Orders - Tenth(sides);
  const std::string sql = "DELETE FROM orders WHERE Id > " + std::to_string(kept);
  const int16_t ours = sides.Ours.Prepared(sql);
  sqlite3_stmt* theirs = sides.Theirs.Prepared(sql.c_str());
  std::vector<int32_t> changed[2];
  std::vector<Row> left[2];
  const char* rest = "SELECT Id, CustId, Amount FROM orders";
  const int16_t oursRest = sides.Ours.Prepared(rest);
  sqlite3_stmt* theirsRest = sides.Theirs.Prepared(rest);
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", {}, [&] { changed[0].push_back(sides.Ours.Change(ours)); },
        [&] {
          if (left[0].empty()) sides.Ours.Execute(oursRest, 1, &left[0]);
          sides.Ours.AppendOrders(kept, sides.Orders - kept);
        }},
       {"sqlite", {}, [&] { changed[1].push_back(sides.Theirs.Change(theirs)); },
        [&] {
          if (left[1].empty()) Peer::Execute(theirsRest, 0, &left[1]);
          sides.Theirs.AppendOrders(kept, sides.Orders - kept);
        }}});
  for (const std::vector<int32_t>& counts : changed)
    for (int32_t n : counts) Check(n == Tenth(sides), sql + ": " + std::to_string(n) + " rows deleted");
  CheckRows(sql, std::move(left[0]), std::move(left[1]), 0);
  CheckQuery(sides, rest, 0);
}

// Size by size, mode by mode, every workload: each size and mode's tables
// are made once. Arguments: the mode (0 exclusive, 1 shared) and the
// number of orders.
const bool registered = [] {
  const std::pair<const char*, void (*)(benchmark::State&)> workloads[] = {
      {"BM_IndexedSelect", BM_IndexedSelect}, {"BM_UnindexedFilter", BM_UnindexedFilter},
      {"BM_Join", BM_Join},                   {"BM_GroupBy", BM_GroupBy},
      {"BM_OrderBy", BM_OrderBy},             {"BM_Update10", BM_Update10},
      {"BM_Delete10", BM_Delete10}};
  for (int32_t orders : OrderCounts())
    for (int64_t shared : {0, 1})
      for (const auto& [name, function] : workloads)
        benchmark::RegisterBenchmark(name, function)
            ->Args({shared, orders})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
  return true;
}();

}  // namespace
