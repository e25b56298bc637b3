// QuillonSQL through the engine interface against SQLite's SQL, each
// workload on both sides in the same run. Tables: orders with 1,000,000
// rows (Id 1..1,000,000; CustId drawn from 1..100,000; Amount 0.00..999.99;
// Day a day number drawn from 0..3,652) and customers with 100,000 rows
// (Id, Name "Customer<id>", City one of 50), with indexes on orders.Id,
// orders.CustId and customers.Id on both sides.
//   IndexedSelect   SELECT Id, Amount FROM orders WHERE CustId = :c, for
//                   1,000 customers (a statement prepared once, a parameter
//                   set and the statement executed per customer)
//   UnindexedFilter SELECT Id, Amount FROM orders WHERE Amount > 990
//   Join            orders JOIN customers ON the customer, WHERE Amount > 900
//   GroupBy         SELECT CustId, SUM(Amount), COUNT(Id) ... GROUP BY CustId
//   OrderBy         every order sorted on CustId and Amount descending
//   Update10        UPDATE orders SET Amount = Amount + 1 WHERE Id <= 100000
//   Delete10        DELETE FROM orders WHERE Id > 900000 (the rows are put
//                   back after each round, outside the time)
// Every row of a result is stepped and one of its numbers read. The engine
// runs its statements through the exported C functions on a directory
// database opened exclusively; SQLite runs prepared statements with its
// write-ahead log, synchronous=OFF (the engine never syncs) and a 64 MB
// page cache.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds, and for the queries
// same_result (1 when both sides' sums of the stepped column agree).
//
// While iterating on one phase, QLN_SQL_BENCH_ORDERS=n runs it on n orders
// and n / 10 customers (e.g. --benchmark_filter=Join); the reported figures
// are those of the full size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cstdlib>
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

// The table sizes: 1,000,000 orders unless QLN_SQL_BENCH_ORDERS says
// otherwise, and a tenth as many customers.
int32_t OrderCount() {
  static const int32_t n = [] {
    const char* text = std::getenv("QLN_SQL_BENCH_ORDERS");
    const long v = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return v >= 1000 && v <= 100000000 ? static_cast<int32_t>(v) : 1000000;
  }();
  return n;
}
const int32_t kOrders = OrderCount();
const int32_t kCustomers = kOrders / 10;
constexpr int32_t kCities = 50;
constexpr int32_t kLookups = 1000;
constexpr int kRounds = 3;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

struct Order {
  int32_t CustId;
  int32_t Cents;
  int32_t Day;
};

const std::vector<Order>& Orders() {
  static const std::vector<Order> rows = [] {
    std::vector<Order> r(kOrders);
    std::mt19937 random(1215);
    for (Order& o : r) {
      o.CustId = 1 + static_cast<int32_t>(random() % kCustomers);
      o.Cents = static_cast<int32_t>(random() % 100000);
      o.Day = static_cast<int32_t>(random() % 3653);
    }
    return r;
  }();
  return rows;
}

// The customers looked up by IndexedSelect.
const std::vector<int32_t>& Lookups() {
  static const std::vector<int32_t> ids = [] {
    std::vector<int32_t> v(kLookups);
    std::mt19937 random(77);
    for (int32_t& id : v) id = 1 + static_cast<int32_t>(random() % kCustomers);
    return v;
  }();
  return ids;
}

std::vector<uint16_t> Wide(const std::string& text) {
  const std::u16string w = rtl::AnsiToWide(text);
  std::vector<uint16_t> out(w.begin(), w.end());
  out.push_back(0);
  return out;
}

// The engine's side: a session handle on a directory database.
class Engine {
 public:
  Engine() {
    EngineLoad::LoadEngine();
    hdl_ = QlnCreateSession();
    Check(hdl_ > 0 && QlnSessOpen(hdl_, dir_.Path().c_str(), QLN_OPEN_EXCLUSIVE) == 0, "session");
    Run("CREATE TABLE orders (Id INTEGER, CustId INTEGER, Amount FLOAT, Day INTEGER)");
    Run("CREATE TABLE customers (Id INTEGER, Name VARCHAR(20), City VARCHAR(20))");
    AppendOrders(0, kOrders);
    qlnbench::FillBenchTable(Relation("customers"), kCustomers, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetShortString(f.RecBuffer.data(), 2, "Customer" + std::to_string(i + 1));
      f.SetShortString(f.RecBuffer.data(), 3, "City" + std::to_string(i % kCities));
    });
    Run("CREATE INDEX byid ON orders (Id)");
    Run("CREATE INDEX bycust ON orders (CustId)");
    Run("CREATE INDEX custbyid ON customers (Id)");
  }
  ~Engine() {
    for (int16_t s : statements_) QlnStmtDelete(s);
    QlnSessDelete(hdl_);
    EngineLoad::UnloadEngine();
  }

  // A statement of text, prepared.
  int16_t Prepared(const std::string& text) {
    const int16_t s = QlnSessCreateStatement(hdl_);
    Check(s > 0, "statement");
    statements_.push_back(s);
    Check(QlnStmtSetSQLText(s, Wide(text).data()) == 0, "text: " + text);
    Check(QlnStmtPrepare(s, "") == 0, "prepare: " + text);
    return s;
  }
  // Executes a prepared statement: the sum of column `column` over every
  // row of its result (0 without result).
  double Execute(int16_t s, int16_t column) {
    const int16_t table = QlnStmtExecute(s, 0);
    Check(table >= 0, "execute");
    if (table == 0) return 0;
    // A float column as a double, an integer one as a 32-bit integer.
    const bool isFloat = QlnTableGetDataType(table, column) == 3;
    double sum = 0;
    for (int16_t r = QlnTableFirst(table); r == 1; r = QlnTableMoveBy(table, 1) >= 0 ? 1 : 0) {
      double v = 0;
      int32_t i = 0, isNull = 0;
      if (isFloat) {
        QlnTableGetRecordField(table, nullptr, column, 2, &v, sizeof v, &isNull);
      } else {
        QlnTableGetRecordField(table, nullptr, column, 1, &i, sizeof i, &isNull);
        v = i;
      }
      sum += v;
    }
    QlnTableDelete(table);
    return sum;
  }
  void Run(const std::string& text) { Execute(Prepared(text), 1); }
  void SetParam(int16_t s, const char* name, int32_t value) {
    Check(QlnStmtSetParam(s, Wide(name).data(), Wide(std::to_string(value)).data(), -1, 16) == 0, "parameter");
  }
  // Orders first..first+n-1 appended through the table layer.
  void AppendOrders(int32_t first, int32_t n) {
    qlnbench::FillBenchTable(Relation("orders"), n, [first](QlnDataFile::TQlnDataFile& f, int32_t i) {
      const Order& o = Orders()[static_cast<size_t>(first + i)];
      f.SetInteger(f.RecBuffer.data(), 1, false, first + i + 1);
      f.SetInteger(f.RecBuffer.data(), 2, false, o.CustId);
      f.SetDouble(f.RecBuffer.data(), 3, false, o.Cents / 100.0);
      f.SetInteger(f.RecBuffer.data(), 4, false, o.Day);
    });
  }

 private:
  QlnRelation::TQlnRelation& Relation(const char* name) {
    int16_t rel = QlnSessFindRltnHdl(hdl_, name);
    if (rel <= 0) rel = QlnSessOpenRelation(hdl_, name, "", 0, 0x0F, 0);
    Check(rel > 0, std::string("open ") + name);
    return *QlnRelation::DF->GetRelation(rel);
  }

  qlnbench::ScratchDir dir_;
  int16_t hdl_ = 0;
  std::vector<int16_t> statements_;
};

// SQLite's side, with the same rows and indexes.
class Peer {
 public:
  Peer() {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    qlnbench::SqliteExec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    qlnbench::SqliteExec(db_, "CREATE TABLE orders(Id INTEGER, CustId INTEGER, Amount REAL, Day INTEGER);"
                              "CREATE TABLE customers(Id INTEGER, Name TEXT, City TEXT)");
    AppendOrders(0, kOrders);
    qlnbench::SqliteExec(db_, "BEGIN");
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO customers VALUES(?, ?, ?)");
    for (int32_t i = 0; i < kCustomers; ++i) {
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
  // Steps s to its end: the sum of column `column` (0-based).
  static double Execute(sqlite3_stmt* s, int column) {
    double sum = 0;
    int r;
    while ((r = sqlite3_step(s)) == SQLITE_ROW) sum += sqlite3_column_double(s, column);
    Check(r == SQLITE_DONE, "step");
    sqlite3_reset(s);
    return sum;
  }
  void AppendOrders(int32_t first, int32_t n) {
    qlnbench::SqliteExec(db_, "BEGIN");
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO orders VALUES(?, ?, ?, ?)");
    for (int32_t i = first; i < first + n; ++i) {
      const Order& o = Orders()[static_cast<size_t>(i)];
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
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

Engine& Ours() {
  static Engine engine;
  return engine;
}
Peer& Theirs() {
  static Peer peer;
  return peer;
}

// Both sides' sums of the stepped column agree (up to the rounding of a
// different summing order): counter "same_result" 1, else 0.
void CheckSame(benchmark::State& state, double a, double b) {
  Check(a > 0 && b > 0, "results");
  state.counters["same_result"] = std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)) ? 1 : 0;
}

// One query on both sides, every row stepped (column: 1-based ours).
void CompareQuery(benchmark::State& state, const char* sql, int16_t column) {
  const int16_t ours = Ours().Prepared(sql);
  sqlite3_stmt* theirs = Theirs().Prepared(sql);
  double a = 0, b = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {}, [&] { a = Ours().Execute(ours, column); }, {}},
                            {"sqlite", {}, [&] { b = Peer::Execute(theirs, column - 1); }, {}}});
  CheckSame(state, a, b);
}

void BM_IndexedSelect(benchmark::State& state) {
  const char* sql = "SELECT Id, Amount FROM orders WHERE CustId = :c";
  const int16_t ours = Ours().Prepared(sql);
  sqlite3_stmt* theirs = Theirs().Prepared(sql);
  double a = 0, b = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {},
                             [&] {
                               for (int32_t id : Lookups()) {
                                 Ours().SetParam(ours, "c", id);
                                 a += Ours().Execute(ours, 2);
                               }
                             },
                             {}},
                            {"sqlite", {},
                             [&] {
                               for (int32_t id : Lookups()) {
                                 sqlite3_bind_int(theirs, 1, id);
                                 b += Peer::Execute(theirs, 1);
                               }
                             },
                             {}}});
  CheckSame(state, a, b);
}

void BM_UnindexedFilter(benchmark::State& state) {
  CompareQuery(state, "SELECT Id, Amount FROM orders WHERE Amount > 990", 2);
}

void BM_Join(benchmark::State& state) {
  CompareQuery(state,
               "SELECT orders.Id, customers.Id, customers.Name FROM orders JOIN customers "
               "ON orders.CustId = customers.Id WHERE orders.Amount > 900",
               2);
}

void BM_GroupBy(benchmark::State& state) {
  CompareQuery(state, "SELECT CustId, SUM(Amount) AS Total, COUNT(Id) AS N FROM orders GROUP BY CustId", 2);
}

void BM_OrderBy(benchmark::State& state) {
  CompareQuery(state, "SELECT CustId, Amount, Id FROM orders ORDER BY CustId, Amount DESC", 2);
}

void BM_Update10(benchmark::State& state) {
  const char* sql = "UPDATE orders SET Amount = Amount + 1 WHERE Id <= 100000";
  const int16_t ours = Ours().Prepared(sql);
  sqlite3_stmt* theirs = Theirs().Prepared(sql);
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {}, [&] { Ours().Execute(ours, 1); }, {}},
                            {"sqlite", {}, [&] { Peer::Execute(theirs, 0); }, {}}});
}

void BM_Delete10(benchmark::State& state) {
  const char* sql = "DELETE FROM orders WHERE Id > 900000";
  const int16_t ours = Ours().Prepared(sql);
  sqlite3_stmt* theirs = Theirs().Prepared(sql);
  const int32_t kept = kOrders - kOrders / 10;
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", {}, [&] { Ours().Execute(ours, 1); }, [kept] { Ours().AppendOrders(kept, kOrders - kept); }},
       {"sqlite", {}, [&] { Peer::Execute(theirs, 0); }, [kept] { Theirs().AppendOrders(kept, kOrders - kept); }}});
}

}  // namespace

BENCHMARK(BM_IndexedSelect)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnindexedFilter)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Join)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GroupBy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OrderBy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Update10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Delete10)->Unit(benchmark::kMillisecond)->Iterations(1);
