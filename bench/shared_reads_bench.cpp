// Reads of QuillonSQL on tables shared through their lock files against
// SQLite with normal locking (the default: a shared lock per statement),
// each workload on both sides in the same run. A small order schema:
//   customers  CustKey 1..C, Name "Customer<key>", Nation 0..24
//   orders     OrderKey 1..O, CustKey drawn from 1..C, Priority 1..5,
//              OrderDate a day number drawn from 0..2,556
//   lineitem   OrderKey drawn from 1..O, LineNo, Quantity 1..50, Price
//              1.00..1,000.00, ShipDate a day number drawn from 0..2,556
// with L line items (200,000 unless QLN_SHARED_READS_ITEMS says otherwise),
// O = L / 4 orders and C = L / 20 customers, and indexes on
// customers.CustKey, orders.OrderKey, lineitem.OrderKey and
// lineitem.ShipDate on both sides.
//   PointLookups  10,000 executions of a prepared SELECT of one order by
//                 its key (a parameter set per execution)
//   DateRange     the line items of 8% of the ship dates, by the index
//   Join          orders of priority 1 JOIN customers of nations 0..4
//   JoinGroup     line items JOIN orders JOIN customers, the price summed
//                 and the items counted per nation, ORDER BY the sum
//   Distinct      SELECT DISTINCT OrderKey over every line item
//   Update5       UPDATE lineitem SET Quantity = Quantity + 1 for the 5% of
//                 the line items of the first ship dates (by the index)
//   Delete1       DELETE FROM lineitem for the 1% of the line items of a
//                 range of ship dates (the rows are put back after each
//                 round, outside the time)
// UPDATE and DELETE end with their changes as durable as SQLite's commit
// (exclusive, the engine flushes the table inside the time; shared, the
// statement's write access wrote them); both sides change the same number
// of rows each round, checked, and the line items agree afterwards
// (same_result). With QLN_SHARED_READS_BESIDE=1 (shared only) a second
// session of the engine keeps the tables open beside the measured one, as
// a viewer or a data-aware form does.
// Every row of a result is stepped and its first numbers read; each side
// sums them, and same_result is 1 when the sums (and the row counts) agree;
// for JoinGroup, ordered, also the first column weighted by row number.
// The engine runs through the exported C functions on a directory database
// opened shared (lock files, one session); SQLite in WAL mode with
// synchronous=OFF (the engine never syncs), a 64 MB page cache and normal
// locking. With QLN_SHARED_READS_EXCLUSIVE=1 both sides run exclusive
// instead (the engine's session opened with QLN_OPEN_EXCLUSIVE, SQLite
// with locking_mode=EXCLUSIVE), like against like. Counters: ours_ms, sqlite_ms, ratio_sqlite (ours / SQLite,
// medians of the rounds; below 1 we are faster) and same_result.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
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
#include "sessions/QlnSession.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace {

using qlnbench::Check;

int32_t ItemCount() {
  static const int32_t n = [] {
    const char* text = std::getenv("QLN_SHARED_READS_ITEMS");
    const long v = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return v >= 1000 && v <= 100000000 ? static_cast<int32_t>(v) : 200000;
  }();
  return n;
}
const int32_t kItems = ItemCount();
const bool kExclusive = [] {
  const char* text = std::getenv("QLN_SHARED_READS_EXCLUSIVE");
  return text != nullptr && std::string(text) == "1";
}();
const int32_t kOrders = kItems / 4;
const int32_t kCustomers = kItems / 20;
constexpr int32_t kNations = 25;
constexpr int32_t kDays = 2557;
constexpr int32_t kLookups = 10000;
constexpr int kRounds = 3;

struct Item {
  int32_t OrderKey, LineNo, Quantity, Cents, ShipDate;
};
struct Order {
  int32_t CustKey, Priority, OrderDate;
};

const std::vector<Order>& Orders() {
  static const std::vector<Order> rows = [] {
    std::vector<Order> r(static_cast<size_t>(kOrders));
    std::mt19937 random(4711);
    for (Order& o : r)
      o = {1 + static_cast<int32_t>(random() % kCustomers), 1 + static_cast<int32_t>(random() % 5),
           static_cast<int32_t>(random() % kDays)};
    return r;
  }();
  return rows;
}

const std::vector<Item>& Items() {
  static const std::vector<Item> rows = [] {
    std::vector<Item> r(static_cast<size_t>(kItems));
    std::mt19937 random(815);
    for (size_t i = 0; i < r.size(); ++i)
      r[i] = {1 + static_cast<int32_t>(random() % kOrders), static_cast<int32_t>(i % 7) + 1,
              1 + static_cast<int32_t>(random() % 50), 100 + static_cast<int32_t>(random() % 99901),
              static_cast<int32_t>(random() % kDays)};
    return r;
  }();
  return rows;
}

const std::vector<int32_t>& Lookups() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> v(kLookups);
    std::mt19937 random(99);
    for (int32_t& k : v) k = 1 + static_cast<int32_t>(random() % kOrders);
    return v;
  }();
  return keys;
}

// What a side read: the rows and the sum of their first `columns` numbers.
struct Sum {
  int64_t Rows = 0;
  double Total = 0;
  // The first column weighted by row number: tells the order apart.
  double Ordered = 0;
};

// The engine's side: a session shared through the lock files.
class Engine : public qlnbench::SqlSession {
 public:
  Engine() : SqlSession(kExclusive) {
    Run("CREATE TABLE customers (CustKey INTEGER, Name VARCHAR(20), Nation INTEGER)");
    Run("CREATE TABLE orders (OrderKey INTEGER, CustKey INTEGER, Priority INTEGER, OrderDate INTEGER)");
    Run("CREATE TABLE lineitem (OrderKey INTEGER, LineNo INTEGER, Quantity INTEGER, Price FLOAT, ShipDate INTEGER)");
    qlnbench::FillBenchTable(Relation("customers"), kCustomers, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetShortString(f.RecBuffer.data(), 2, "Customer" + std::to_string(i + 1));
      f.SetInteger(f.RecBuffer.data(), 3, false, i % kNations);
    });
    qlnbench::FillBenchTable(Relation("orders"), kOrders, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      const Order& o = Orders()[static_cast<size_t>(i)];
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetInteger(f.RecBuffer.data(), 2, false, o.CustKey);
      f.SetInteger(f.RecBuffer.data(), 3, false, o.Priority);
      f.SetInteger(f.RecBuffer.data(), 4, false, o.OrderDate);
    });
    qlnbench::FillBenchTable(Relation("lineitem"), kItems, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      const Item& it = Items()[static_cast<size_t>(i)];
      f.SetInteger(f.RecBuffer.data(), 1, false, it.OrderKey);
      f.SetInteger(f.RecBuffer.data(), 2, false, it.LineNo);
      f.SetInteger(f.RecBuffer.data(), 3, false, it.Quantity);
      f.SetDouble(f.RecBuffer.data(), 4, false, it.Cents / 100.0);
      f.SetInteger(f.RecBuffer.data(), 5, false, it.ShipDate);
    });
    Run("CREATE INDEX custbykey ON customers (CustKey)");
    Run("CREATE INDEX orderbykey ON orders (OrderKey)");
    Run("CREATE INDEX itembyorder ON lineitem (OrderKey)");
    Run("CREATE INDEX itembyship ON lineitem (ShipDate)");
  }
  // Executes a prepared UPDATE or DELETE: the rows it changed. Exclusive,
  // the table's changed index pages stay cached until it is flushed, which
  // is done here; shared, the statement's write access wrote them.
  int32_t Change(int16_t s) {
    Check(QlnStmtExecute(s, 0) == 0, "execute");
    int32_t count = 0;
    Check(QlnStmtGetRowsAffected(s, &count) == 0, "rows affected");
    if (kExclusive) Check(Relation("lineitem").Flush(true) == 0, "flush");
    return count;
  }
  // The line items whose ship date lies in [from, to) appended again.
  void PutBackItems(int32_t from, int32_t to) {
    std::vector<const Item*> back;
    for (const Item& it : Items())
      if (it.ShipDate >= from && it.ShipDate < to) back.push_back(&it);
    qlnbench::FillBenchTable(Relation("lineitem"), static_cast<int32_t>(back.size()),
                             [&](QlnDataFile::TQlnDataFile& f, int32_t i) {
                               const Item& it = *back[static_cast<size_t>(i)];
                               f.SetInteger(f.RecBuffer.data(), 1, false, it.OrderKey);
                               f.SetInteger(f.RecBuffer.data(), 2, false, it.LineNo);
                               f.SetInteger(f.RecBuffer.data(), 3, false, it.Quantity);
                               f.SetDouble(f.RecBuffer.data(), 4, false, it.Cents / 100.0);
                               f.SetInteger(f.RecBuffer.data(), 5, false, it.ShipDate);
                             });
  }
  // Executes s and steps every row, summing its first `columns` columns.
  void Execute(int16_t s, int16_t columns, Sum& sum) {
    const int16_t table = QlnStmtExecute(s, 0);
    Check(table >= 0, "execute");
    if (table == 0) return;
    std::vector<bool> isFloat;
    for (int16_t c = 1; c <= columns; ++c) isFloat.push_back(QlnTableGetDataType(table, c) == 3);
    for (int16_t r = QlnTableFirst(table); r == 1; r = QlnTableMoveBy(table, 1) >= 0 ? 1 : 0) {
      ++sum.Rows;
      for (int16_t c = 1; c <= columns; ++c) {
        const double v = qlnbench::ColumnNumber(table, c, isFloat[static_cast<size_t>(c - 1)]);
        sum.Total += v;
        if (c == 1) sum.Ordered += static_cast<double>(sum.Rows) * v;
      }
    }
    QlnTableDelete(table);
  }
};

class Peer {
 public:
  Peer() {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    qlnbench::SqliteExec(db_, kExclusive ? "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;"
                                           " PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
                                         : "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
                                           "PRAGMA locking_mode=NORMAL;");
    qlnbench::SqliteExec(db_, "CREATE TABLE customers(CustKey INTEGER, Name TEXT, Nation INTEGER);"
                              "CREATE TABLE orders(OrderKey INTEGER, CustKey INTEGER, Priority INTEGER,"
                              " OrderDate INTEGER);"
                              "CREATE TABLE lineitem(OrderKey INTEGER, LineNo INTEGER, Quantity INTEGER,"
                              " Price REAL, ShipDate INTEGER)");
    qlnbench::SqliteExec(db_, "BEGIN");
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO customers VALUES(?, ?, ?)");
    for (int32_t i = 0; i < kCustomers; ++i) {
      const std::string name = "Customer" + std::to_string(i + 1);
      sqlite3_bind_int(s, 1, i + 1);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 3, i % kNations);
      Step(s);
    }
    sqlite3_finalize(s);
    s = qlnbench::SqlitePrepare(db_, "INSERT INTO orders VALUES(?, ?, ?, ?)");
    for (int32_t i = 0; i < kOrders; ++i) {
      const Order& o = Orders()[static_cast<size_t>(i)];
      sqlite3_bind_int(s, 1, i + 1);
      sqlite3_bind_int(s, 2, o.CustKey);
      sqlite3_bind_int(s, 3, o.Priority);
      sqlite3_bind_int(s, 4, o.OrderDate);
      Step(s);
    }
    sqlite3_finalize(s);
    InsertItems(0, kDays);
    qlnbench::SqliteExec(db_, "COMMIT");
    qlnbench::SqliteExec(db_, "CREATE INDEX custbykey ON customers(CustKey); CREATE INDEX orderbykey ON orders(OrderKey);"
                              "CREATE INDEX itembyorder ON lineitem(OrderKey); CREATE INDEX itembyship ON lineitem(ShipDate);"
                              "ANALYZE");
  }
  ~Peer() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  sqlite3_stmt* Prepared(const std::string& text) {
    statements_.push_back(qlnbench::SqlitePrepare(db_, text.c_str()));
    return statements_.back();
  }
  // Steps an UPDATE or DELETE (its commit included): the rows it changed.
  int32_t Change(sqlite3_stmt* s) { return qlnbench::SqliteChange(db_, s); }
  // The line items whose ship date lies in [from, to) inserted again, in
  // one transaction.
  void PutBackItems(int32_t from, int32_t to) {
    qlnbench::SqliteExec(db_, "BEGIN");
    InsertItems(from, to);
    qlnbench::SqliteExec(db_, "COMMIT");
  }
  static void Execute(sqlite3_stmt* s, int columns, Sum& sum) {
    int r;
    while ((r = sqlite3_step(s)) == SQLITE_ROW) {
      ++sum.Rows;
      for (int c = 0; c < columns; ++c) {
        const double v = sqlite3_column_double(s, c);
        sum.Total += v;
        if (c == 0) sum.Ordered += static_cast<double>(sum.Rows) * v;
      }
    }
    Check(r == SQLITE_DONE, "step");
    sqlite3_reset(s);
  }

 private:
  // Inserts the line items whose ship date lies in [from, to).
  void InsertItems(int32_t from, int32_t to) {
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO lineitem VALUES(?, ?, ?, ?, ?)");
    for (const Item& it : Items()) {
      if (it.ShipDate < from || it.ShipDate >= to) continue;
      sqlite3_bind_int(s, 1, it.OrderKey);
      sqlite3_bind_int(s, 2, it.LineNo);
      sqlite3_bind_int(s, 3, it.Quantity);
      sqlite3_bind_double(s, 4, it.Cents / 100.0);
      sqlite3_bind_int(s, 5, it.ShipDate);
      Step(s);
    }
    sqlite3_finalize(s);
  }
  static void Step(sqlite3_stmt* s) {
    Check(sqlite3_step(s) == SQLITE_DONE, "insert");
    sqlite3_reset(s);
  }
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

Engine& Ours() {
  static Engine engine;
  return engine;
}

// The second session of QLN_SHARED_READS_BESIDE=1: the line items open
// beside the measured session (nothing without it, or exclusive).
void OpenBeside() {
  static const bool opened = [] {
    const char* text = std::getenv("QLN_SHARED_READS_BESIDE");
    if (kExclusive || text == nullptr || std::string(text) != "1") return false;
    static QlnSession::TQlnSession beside;
    beside.SetLocation(Ours().Directory());
    Check(beside.Open(2) == 0, "second session");
    Check(beside.OpenRelation("lineitem", "", 0, 0x0F, false, true) > 0, "second session's line items");
    return true;
  }();
  (void)opened;
}
Peer& Theirs() {
  static Peer peer;
  return peer;
}

bool Near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)); }

// Same rows; with `ordered` (the query has an ORDER BY) in the same order.
void CheckSame(benchmark::State& state, const Sum& a, const Sum& b, bool ordered = false) {
  Check(a.Rows > 0 && b.Rows > 0, "results");
  const bool same = a.Rows == b.Rows && Near(a.Total, b.Total) && (!ordered || Near(a.Ordered, b.Ordered));
  state.counters["same_result"] = same ? 1 : 0;
  state.counters["rows"] = static_cast<double>(a.Rows);
}

// One query on both sides, every row stepped; the sums of each round.
void CompareQuery(benchmark::State& state, const std::string& ours, const std::string& theirs, int columns,
                  bool ordered = false) {
  const int16_t s = Ours().Prepared(ours);
  sqlite3_stmt* t = Theirs().Prepared(theirs);
  Sum a, b;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", [&] { a = {}; }, [&] { Ours().Execute(s, static_cast<int16_t>(columns), a); }, {}},
                            {"sqlite", [&] { b = {}; }, [&] { Peer::Execute(t, columns, b); }, {}}});
  CheckSame(state, a, b, ordered);
}

void BM_PointLookups(benchmark::State& state) {
  const std::string sql = "SELECT OrderKey, Priority FROM orders WHERE OrderKey = :k";
  const int16_t s = Ours().Prepared(sql);
  sqlite3_stmt* t = Theirs().Prepared(sql);
  Sum a, b;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", [&] { a = {}; },
                             [&] {
                               for (int32_t k : Lookups()) {
                                 Ours().SetParam(s, "k", k);
                                 Ours().Execute(s, 2, a);
                               }
                             },
                             {}},
                            {"sqlite", [&] { b = {}; },
                             [&] {
                               for (int32_t k : Lookups()) {
                                 sqlite3_bind_int(t, 1, k);
                                 Peer::Execute(t, 2, b);
                               }
                             },
                             {}}});
  CheckSame(state, a, b, true);
}

void BM_DateRange(benchmark::State& state) {
  const int32_t from = kDays / 2, to = from + kDays * 8 / 100;
  const std::string sql = "SELECT OrderKey, Price FROM lineitem WHERE ShipDate >= " + std::to_string(from) +
                          " AND ShipDate < " + std::to_string(to);
  CompareQuery(state, sql, sql, 2);
}

void BM_Join(benchmark::State& state) {
  const std::string sql =
      "SELECT orders.OrderKey, customers.CustKey FROM orders JOIN customers ON orders.CustKey = customers.CustKey "
      "WHERE orders.Priority = 1 AND customers.Nation < 5";
  CompareQuery(state, sql, sql, 2);
}

void BM_JoinGroup(benchmark::State& state) {
  CompareQuery(state,
               "SELECT customers.Nation, SUM(lineitem.Price) AS Total, COUNT(lineitem.LineNo) AS N FROM lineitem "
               "JOIN orders ON lineitem.OrderKey = orders.OrderKey JOIN customers ON orders.CustKey = "
               "customers.CustKey GROUP BY customers.Nation ORDER BY Total",
               "SELECT customers.Nation, SUM(lineitem.Price) AS Total, COUNT(lineitem.LineNo) AS N FROM lineitem "
               "JOIN orders ON lineitem.OrderKey = orders.OrderKey JOIN customers ON orders.CustKey = "
               "customers.CustKey GROUP BY customers.Nation ORDER BY Total",
               3, true);
}

void BM_Distinct(benchmark::State& state) {
  const std::string sql = "SELECT DISTINCT OrderKey FROM lineitem";
  CompareQuery(state, sql, sql, 1);
}

// Both sides' line items agree: their count and sums of every column.
void CheckItems(benchmark::State& state) {
  const std::string sql =
      "SELECT COUNT(LineNo), SUM(OrderKey), SUM(Quantity), SUM(Price), SUM(ShipDate) FROM lineitem";
  Sum a, b;
  Ours().Execute(Ours().Prepared(sql), 5, a);
  Peer::Execute(Theirs().Prepared(sql), 5, b);
  CheckSame(state, a, b);
}

// An UPDATE or DELETE on both sides, each round changing `rows` rows on
// each side (checked), putBack run after each round outside the time.
void CompareChange(benchmark::State& state, const std::string& sql, int32_t rows,
                   const std::function<void()>& putBackOurs, const std::function<void()>& putBackTheirs) {
  OpenBeside();
  const int16_t s = Ours().Prepared(sql);
  sqlite3_stmt* t = Theirs().Prepared(sql);
  std::vector<int32_t> changed;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", {}, [&] { changed.push_back(Ours().Change(s)); }, putBackOurs},
                            {"sqlite", {}, [&] { changed.push_back(Theirs().Change(t)); }, putBackTheirs}});
  for (int32_t n : changed) Check(n == rows, sql + ": " + std::to_string(n) + " rows changed, not " + std::to_string(rows));
  CheckItems(state);
}

// The line items with a ship date in [from, to).
int32_t ItemsShipped(int32_t from, int32_t to) {
  return static_cast<int32_t>(
      std::count_if(Items().begin(), Items().end(), [&](const Item& it) { return it.ShipDate >= from && it.ShipDate < to; }));
}

void BM_Update5(benchmark::State& state) {
  const int32_t to = kDays * 5 / 100;
  CompareChange(state, "UPDATE lineitem SET Quantity = Quantity + 1 WHERE ShipDate < " + std::to_string(to),
                ItemsShipped(0, to), {}, {});
}

void BM_Delete1(benchmark::State& state) {
  const int32_t from = kDays / 3, to = from + kDays / 100;
  CompareChange(state,
                "DELETE FROM lineitem WHERE ShipDate >= " + std::to_string(from) + " AND ShipDate < " + std::to_string(to),
                ItemsShipped(from, to), [&] { Ours().PutBackItems(from, to); }, [&] { Theirs().PutBackItems(from, to); });
}

}  // namespace

BENCHMARK(BM_PointLookups)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DateRange)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Join)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_JoinGroup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Distinct)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Update5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Delete1)->Unit(benchmark::kMillisecond)->Iterations(1);
