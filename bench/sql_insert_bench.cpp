// Prepared INSERTs through the engine interface against SQLite's, on the
// same rows in the same run, on a table t (Id INTEGER, Name VARCHAR(20),
// Amount FLOAT) with an index on Id on both sides:
//   HeldLock    n prepared INSERTs (three parameters set per row) under one
//               write lock taken with QlnTableLock; SQLite: one transaction
//   Autocommit  n prepared INSERTs, each its own write access; SQLite: each
//               its own transaction
// each in two modes: Exclusive (the session opened exclusively; SQLite with
// locking_mode=EXCLUSIVE) and Shared (the table shared through its lock
// files; SQLite with its normal locking).
//
// Durability alike: SQLite runs in WAL mode with synchronous=OFF (the
// engine never syncs) and a 64 MB page cache, and commits inside the time;
// the engine's timed region ends with the table closed, so that every index
// page and the header are written as SQLite's commit writes its log. Each
// round starts on a new empty table on both sides, made outside the time,
// with the statement prepared there too; the parameter texts are made
// before the rounds. After each round both sides' rows are read back in
// table order and compared with the rows inserted: same_result is 1 when
// every round of both sides stored exactly them.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster), medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSession.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "SqlitePeer.h"
#include "sql/quillon.h"

namespace {

using qlnbench::Check;
using qlnbench::Wide;

constexpr int kRounds = 5;

struct Row {
  int32_t Id;
  std::string Name;
  double Amount;
  bool operator==(const Row&) const = default;
};

// n rows with the ids 1..n in a shuffled order, so that the index takes
// its keys all over its tree.
std::vector<Row> MakeRows(int32_t n) {
  std::vector<int32_t> ids(static_cast<size_t>(n));
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(4711));
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (int32_t id : ids)
    rows.push_back({id, "Name" + std::to_string(id % 997), static_cast<double>((id * 37) % 100000) / 100.0});
  return rows;
}

// The parameter texts of the rows, as the engine takes them.
struct WideRow {
  std::vector<uint16_t> Id, Name, Amount;
};

std::vector<WideRow> WideRows(const std::vector<Row>& rows) {
  std::vector<WideRow> out;
  out.reserve(rows.size());
  char amount[32];
  for (const Row& r : rows) {
    std::snprintf(amount, sizeof amount, "%.2f", r.Amount);
    out.push_back({Wide(std::to_string(r.Id)), Wide(r.Name), Wide(amount)});
  }
  return out;
}

const std::vector<uint16_t> kId = Wide("id"), kName = Wide("name"), kAmount = Wide("amount");

// The engine's side: a session on a directory database of its own.
class Engine : public qlnbench::SqlSession {
 public:
  explicit Engine(bool exclusive) : SqlSession(exclusive) {}

  // A new empty table with its index, open, with a table handle and the
  // INSERT prepared.
  void NewTable() {
    name_ = "t" + std::to_string(++tables_);
    Run("CREATE TABLE " + name_ + " (Id INTEGER, Name VARCHAR(20), Amount FLOAT)");
    Run("CREATE INDEX byid" + std::to_string(tables_) + " ON " + name_ + " (Id)");
    // CREATE INDEX left the table open.
    rel_ = QlnSessFindRltnHdl(Handle(), name_.c_str());
    if (rel_ <= 0) rel_ = QlnSessOpenRelation(Handle(), name_.c_str(), "", 0, 0x0F, 0);
    Check(rel_ > 0, "open");
    table_ = QlnTableCreate(rel_);
    Check(table_ > 0, "table handle");
    insert_ = Prepared("INSERT INTO " + name_ + " VALUES (:id, :name, :amount)");
  }
  // Inserts the rows, under one write lock when held; then the table is
  // closed, which writes what is still kept.
  void Insert(const std::vector<WideRow>& rows, bool held) {
    if (held) Check(QlnTableLock(table_, 2, 1) == 0, "lock");
    for (const WideRow& r : rows) {
      QlnStmtSetParam(insert_, kId.data(), r.Id.data(), -1, QLN_FT_INTEGER);
      QlnStmtSetParam(insert_, kName.data(), r.Name.data(), -1, QLN_FT_STRING);
      QlnStmtSetParam(insert_, kAmount.data(), r.Amount.data(), -1, QLN_FT_FLOAT);
      Check(QlnStmtExecute(insert_, 0) == 0, "insert");
    }
    if (held) Check(QlnTableUnlock(table_, 2) == 0, "unlock");
    Free(insert_);
    Check(QlnTableDelete(table_) == 0, "free");
    Check(QlnRltnClose(rel_) == 0, "close");
  }
  // The rows of the table in table order.
  std::vector<Row> Rows() {
    const int16_t rel = QlnSessOpenRelation(Handle(), name_.c_str(), "", 0, 0x0F, 0);
    const int16_t table = QlnTableCreate(rel);
    std::vector<Row> rows;
    for (int16_t r = QlnTableFirst(table); r == 1; r = QlnTableMoveBy(table, 1) >= 0 ? 1 : 0) {
      Row row{};
      int32_t isNull = 0;
      char name[64] = {};
      QlnTableGetRecordField(table, nullptr, 1, 1, &row.Id, sizeof row.Id, &isNull);
      QlnTableGetStr(table, "Name", name, sizeof name - 1);
      QlnTableGetRecordField(table, nullptr, 3, 2, &row.Amount, sizeof row.Amount, &isNull);
      row.Name = name;
      rows.push_back(row);
    }
    QlnTableDelete(table);
    QlnRltnClose(rel);
    return rows;
  }

 private:
  int tables_ = 0;
  std::string name_;
  int16_t rel_ = 0, table_ = 0, insert_ = 0;
};

// SQLite's side: a new database file per round.
class Peer {
 public:
  explicit Peer(bool exclusive) : exclusive_(exclusive) {}
  ~Peer() { Close(); }

  void NewTable() {
    Close();
    db_ = qlnbench::OpenUnsyncedSqlite(dir_.Path() + "/db" + std::to_string(++files_) + ".sqlite");
    qlnbench::SqliteExec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    if (exclusive_) qlnbench::SqliteExec(db_, "PRAGMA locking_mode=EXCLUSIVE;");
    qlnbench::SqliteExec(db_, "CREATE TABLE t (Id INTEGER, Name VARCHAR(20), Amount FLOAT); CREATE INDEX byid ON t (Id);");
    insert_ = qlnbench::SqlitePrepare(db_, "INSERT INTO t VALUES (?, ?, ?)");
  }
  void Insert(const std::vector<Row>& rows, bool held) {
    if (held) qlnbench::SqliteExec(db_, "BEGIN");
    for (const Row& r : rows) {
      sqlite3_bind_int(insert_, 1, r.Id);
      sqlite3_bind_text(insert_, 2, r.Name.c_str(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert_, 3, r.Amount);
      Check(sqlite3_step(insert_) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(insert_);
    }
    if (held) qlnbench::SqliteExec(db_, "COMMIT");
    sqlite3_finalize(insert_);
    insert_ = nullptr;
  }
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "SELECT Id, Name, Amount FROM t ORDER BY rowid");
    while (sqlite3_step(s) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int(s, 0), reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                      sqlite3_column_double(s, 2)});
    sqlite3_finalize(s);
    return rows;
  }

 private:
  void Close() {
    if (insert_ != nullptr) sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }

  bool exclusive_;
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  int files_ = 0;
};

void Compare(benchmark::State& state, bool held) {
  const bool exclusive = state.range(1) != 0;
  const std::vector<Row> rows = MakeRows(static_cast<int32_t>(state.range(0)));
  const std::vector<WideRow> wide = WideRows(rows);
  Engine engine(exclusive);
  Peer peer(exclusive);
  bool same = true;
  // A stored amount is the double of its two-decimal text.
  const auto agree = [&rows](const std::vector<Row>& stored) {
    if (stored.size() != rows.size()) return false;
    for (size_t i = 0; i < rows.size(); ++i)
      if (stored[i].Id != rows[i].Id || stored[i].Name != rows[i].Name ||
          std::fabs(stored[i].Amount - rows[i].Amount) > 1e-9)
        return false;
    return true;
  };
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", [&] { engine.NewTable(); }, [&] { engine.Insert(wide, held); },
        [&] { same = same && agree(engine.Rows()); }},
       {"sqlite", [&] { peer.NewTable(); }, [&] { peer.Insert(rows, held); },
        [&] { same = same && agree(peer.Rows()); }}});
  state.counters["same_result"] = same ? 1 : 0;
  state.SetLabel(exclusive ? "exclusive" : "shared");
}

void HeldLock(benchmark::State& state) { Compare(state, true); }
void Autocommit(benchmark::State& state) { Compare(state, false); }

BENCHMARK(HeldLock)->ArgsProduct({{10000, 50000}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Autocommit)->ArgsProduct({{1000, 5000}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
