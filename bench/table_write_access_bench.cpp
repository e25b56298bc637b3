// Single-record write accesses, as a cursor posts a record: each append,
// replacement and deletion is its own write access on a table shared
// through its lock file, at three table sizes (10,000, 100,000 and
// 1,000,000 records), so that a cost that grows with the table shows as a
// growing time per operation. The table has two indexes (the id and the
// text) and each replacement changes the text, so it re-keys that index.
// The peer is SQLite in autocommit mode (each statement its own
// transaction) with WAL, synchronous=OFF (the engine never syncs either)
// and a page cache as large as the engine's caches may grow for the table
// (its record cache and two index trees, EngineCacheBytes), with the same
// rows and indexes.
//
// Reports per benchmark and size: ours_us and sqlite_us (microseconds per
// operation, medians of the rounds) and ratio_sqlite (ours / SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DirectorySession.h"
#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "SqlitePeer.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
using qlnbench::MixedRow;
namespace dt = QlnDataFile;

constexpr int kOperations = 2000;
constexpr int kRounds = 3;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Rows 1..n and kOperations more for the appends (ids permuted).
const std::vector<MixedRow>& Rows(int32_t n) {
  static std::vector<MixedRow> rows;
  if (static_cast<int32_t>(rows.size()) != n + kOperations) rows = qlnbench::MakeMixedRows(n + kOperations, true);
  return rows;
}

std::string NewText(uint32_t i) {
  std::string text(20, 'a');
  for (char& c : text) {
    c = static_cast<char>('a' + i % 26);
    i = i / 26 + i * 7 + 1;
  }
  return text;
}

// The engine's side: t.dat (Id, Text, Value) with indexes on Id and Text,
// opened shared (the lock file takes part in every write access).
class Engine {
 public:
  Engine() : services_(1) {
    EngineLoad::LoadEngine();
    qlnbench::UseDirectory(services_, dir_.Path());
  }
  ~Engine() {
    Close();
    EngineLoad::UnloadEngine();
  }
  // A new table of the first n rows, built in one write access.
  void Fill(int32_t n) {
    Close();
    for (const char* name : {"t.dat", "t.net", "byid.ind", "bytext.ind"}) std::remove((dir_.Path() + "/" + name).c_str());
    rel_ = qlnbench::NewMixedTable(services_, dir_.Path() + "/t.dat", 0x0F);
    Check(rel_->AcquireLock(true) == 0, "write lock");
    const std::vector<MixedRow>& rows = Rows(n);
    for (int32_t i = 0; i < n; ++i) {
      qlnbench::PutMixedRow(*rel_->DataFile, rows[static_cast<size_t>(i)]);
      Check(rel_->AppendRec(false, 0) == 0, "fill");
    }
    rel_->Flush(true);
    Check(rel_->ReleaseLock(true) == 0, "write access end");
    Check(rel_->CreateIndex("Id", "byid", false, nullptr) == 0, "index on the id");
    Check(rel_->CreateIndex("Text", "bytext", false, nullptr) == 0, "index on the text");
    n_ = n;
  }
  void Appends() {
    const std::vector<MixedRow>& rows = Rows(n_);
    for (int i = 0; i < kOperations; ++i) {
      qlnbench::PutMixedRow(*rel_->DataFile, rows[static_cast<size_t>(n_ + i)]);
      Check(rel_->AppendRec(true, 0) == 0, "append");
    }
  }
  void Replaces(const std::vector<int32_t>& recNos) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    for (size_t i = 0; i < recNos.size(); ++i) {
      f.CurRecNo = recNos[i];
      Check(rel_->ReadRec(recNos[i]) == 0, "read");
      const std::vector<uint8_t> old = f.RecBuffer;
      f.SetShortString(f.RecBuffer.data(), 2, NewText(static_cast<uint32_t>(i)));
      bool keysChanged = false;
      Check(rel_->ReplaceRecord(old.data(), keysChanged, false, false, false, 0) == 0, "replace");
    }
  }
  void Deletes(const std::vector<int32_t>& recNos) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    for (int32_t recNo : recNos) {
      f.CurRecNo = recNo;
      Check(rel_->ReadRec(recNo) == 0, "read");
      bool notAdvanced = false;
      Check(rel_->DelRec(true, false, 0, notAdvanced) == 0, "delete");
    }
  }

 private:
  void Close() {
    if (rel_) QlnResult::Discard(rel_->Close(), "the measured table is thrown away");
    rel_.reset();
  }
  qlnbench::ScratchDir dir_;
  QlnServices::TQlnServices services_;
  std::unique_ptr<TQlnRelation> rel_;
  int32_t n_ = 0;
};

// SQLite's side: t(id, text, value) with indexes on id and text; every
// statement its own transaction.
class Peer {
 public:
  Peer() {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; " +
         qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(1, 2)));
  }
  ~Peer() { sqlite3_close(db_); }
  void Fill(int32_t n) {
    Exec("DROP TABLE IF EXISTS t");
    Exec("CREATE TABLE t(id INTEGER, text TEXT, value REAL)");
    sqlite3_stmt* s = Prepare("INSERT INTO t VALUES(?, ?, ?)");
    Exec("BEGIN");
    const std::vector<MixedRow>& rows = Rows(n);
    for (int32_t i = 0; i < n; ++i) {
      qlnbench::BindMixedRow(s, rows[static_cast<size_t>(i)]);
      Check(sqlite3_step(s) == SQLITE_DONE, "fill");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
    Exec("CREATE INDEX byid ON t(id)");
    Exec("CREATE INDEX bytext ON t(text)");
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    n_ = n;
  }
  void Appends() {
    sqlite3_stmt* s = Prepare("INSERT INTO t VALUES(?, ?, ?)");
    const std::vector<MixedRow>& rows = Rows(n_);
    for (int i = 0; i < kOperations; ++i) {
      qlnbench::BindMixedRow(s, rows[static_cast<size_t>(n_ + i)]);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  void Replaces(const std::vector<int32_t>& rowIds) {
    sqlite3_stmt* s = Prepare("UPDATE t SET text = ? WHERE rowid = ?");
    for (size_t i = 0; i < rowIds.size(); ++i) {
      const std::string text = NewText(static_cast<uint32_t>(i));
      sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 2, rowIds[i]);
      Check(sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1, "update");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  void Deletes(const std::vector<int32_t>& rowIds) {
    sqlite3_stmt* s = Prepare("DELETE FROM t WHERE rowid = ?");
    for (int32_t id : rowIds) {
      sqlite3_bind_int(s, 1, id);
      Check(sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1, "delete");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }

 private:
  void Exec(const std::string& sql) { qlnbench::SqliteExec(db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return qlnbench::SqlitePrepare(db_, sql); }
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  int32_t n_ = 0;
};

// kOperations distinct record numbers in 1..n.
std::vector<int32_t> Victims(int32_t n) {
  std::vector<int32_t> v;
  std::mt19937 random(11);
  std::vector<bool> taken(static_cast<size_t>(n) + 1);
  while (static_cast<int>(v.size()) < kOperations) {
    const int32_t r = static_cast<int32_t>(random() % static_cast<uint32_t>(n)) + 1;
    if (!taken[static_cast<size_t>(r)]) {
      taken[static_cast<size_t>(r)] = true;
      v.push_back(r);
    }
  }
  return v;
}

enum class Op { Append, Replace, Delete };

void Run(benchmark::State& state, Op op) {
  const auto n = static_cast<int32_t>(state.range(0));
  Engine engine;
  Peer peer;
  // A deletion moves the last record into the hole: the victims of the
  // deletions lie within the table as it shrinks.
  const std::vector<int32_t> victims = Victims(op == Op::Delete ? n - kOperations : n);
  std::function<void()> ours, theirs;
  switch (op) {
    case Op::Append:
      ours = [&] { engine.Appends(); };
      theirs = [&] { peer.Appends(); };
      break;
    case Op::Replace:
      ours = [&] { engine.Replaces(victims); };
      theirs = [&] { peer.Replaces(victims); };
      break;
    case Op::Delete:
      ours = [&] { engine.Deletes(victims); };
      theirs = [&] { peer.Deletes(victims); };
      break;
  }
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", [&] { engine.Fill(n); }, ours, nullptr},
                            {"sqlite", [&] { peer.Fill(n); }, theirs, nullptr}});
  // Per operation, in microseconds.
  for (const char* side : {"ours", "sqlite"}) {
    state.counters[std::string(side) + "_us"] = state.counters[std::string(side) + "_ms"] * 1000.0 / kOperations;
    state.counters.erase(std::string(side) + "_ms");
  }
}

void BM_Append(benchmark::State& state) { Run(state, Op::Append); }
void BM_Replace(benchmark::State& state) { Run(state, Op::Replace); }
void BM_Delete(benchmark::State& state) { Run(state, Op::Delete); }

BENCHMARK(BM_Append)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
