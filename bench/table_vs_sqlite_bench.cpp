// The table layer against SQLite, each workload on both in the same run:
// (1) appending 1,000,000 records (32-bit id, 20-character text, double) to
// a table with one index on the id; (2) 100,000 random lookups by that
// index, reading the whole record; (3) a full scan of the 1,000,000 records
// testing the double against a constant; (4) deleting 10,000 records at
// random. The engine goes through the record layer as a cursor does
// (AppendRec, SetAccess with a range bound and ErsteRecNr, NaechsteRecNr,
// ReadRec, DelRec), appending and deleting inside one write access (the
// table's write lock held throughout); SQLite through prepared statements
// in one transaction.
// Neither side syncs: the engine never does, SQLite runs with
// synchronous=OFF and journal_mode=OFF.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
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
#include "foundation/QlnServices.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
namespace dt = QlnDataFile;

constexpr int32_t kRecords = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kDeletes = 10000;
constexpr double kLimit = 0.5;
constexpr int kRounds = 3;

using qlnbench::MixedRow;

// Ids are a permutation of 1..kRecords, so that records do not arrive in
// key order.
const std::vector<MixedRow>& Rows() {
  static const std::vector<MixedRow> rows = qlnbench::MakeMixedRows(kRecords, true);
  return rows;
}

// n different numbers from 1..max in random order.
std::vector<int32_t> DistinctNumbers(int32_t n, int32_t max, uint32_t seed) {
  std::vector<int32_t> all(static_cast<size_t>(max));
  std::iota(all.begin(), all.end(), 1);
  std::mt19937 random(seed);
  std::shuffle(all.begin(), all.end(), random);
  all.resize(static_cast<size_t>(n));
  return all;
}

std::vector<int32_t> RandomNumbers(int32_t n, int32_t max, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int32_t& x : v) x = static_cast<int32_t>(random() % static_cast<uint32_t>(max)) + 1;
  return v;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The engine's side: a level-3 table Id (integer, index "byid"), Text
// (string 20), Value (float), opened exclusively (no lock file).
class Engine {
 public:
  Engine() : services_(1) {
    EngineLoad::LoadEngine();
    qlnbench::UseDirectory(services_, dir_.Path());
    rel_ = qlnbench::NewMixedTable(services_, dir_.Path() + "/t.dat", 0x10F);
    Check(rel_->CreateIndex("Id", "byid", false, nullptr) == 0, "index");
  }
  ~Engine() {
    rel_->Close();
    rel_.reset();
    EngineLoad::UnloadEngine();
  }

  void Reset() { Check(rel_->ClearDat() == 0, "clear"); }
  // Inside one write access, as SQLite inside one transaction.
  void Append() {
    dt::TQlnDataFile& f = *rel_->DataFile;
    Check(rel_->AcquireLock(true) == 0, "write lock");
    for (const MixedRow& row : Rows()) {
      qlnbench::PutMixedRow(f, row);
      Check(rel_->AppendRec(false, 0) == 0, "append");
    }
    rel_->Flush(true);
    rel_->ReleaseLock(true);
  }
  // Finds each id through the index and reads its record; the sum of the
  // values read.
  double Lookups(const std::vector<int32_t>& ids) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    rel_->SetAccess("byid.ind");
    double sum = 0;
    for (int32_t id : ids) {
      Check(rel_->SetFirstInd(std::to_string(id)) == 0, "bound");
      int16_t code = 0;
      const int32_t recNo = rel_->ErsteRecNr(true, code);
      Check(code == 0 && rel_->ReadRec(recNo) == 0, "lookup");
      int32_t found = 0;
      double value = 0;
      f.GetInteger(f.RecBuffer.data(), 1, found);
      f.GetDouble(f.RecBuffer.data(), 3, value);
      Check(found == id, "lookup found another record");
      sum += value;
    }
    rel_->ClrFilter();
    return sum;
  }
  // The records whose value lies above the limit, in record-number order.
  int32_t Scan() {
    dt::TQlnDataFile& f = *rel_->DataFile;
    rel_->SetAccess(std::string(TQlnRelation::NumStr));
    int32_t hits = 0;
    int16_t code = 0;
    for (int32_t recNo = rel_->ErsteRecNr(true, code); code == 0; recNo = rel_->NaechsteRecNr(true, code)) {
      f.CurRecNo = recNo;
      Check(rel_->ReadRec(recNo) == 0, "scan");
      double value = 0;
      f.GetDouble(f.RecBuffer.data(), 3, value);
      hits += value > kLimit ? 1 : 0;
    }
    return hits;
  }
  // Deletes the records of the given numbers (each below the record count
  // left after the deletions).
  void Delete(const std::vector<int32_t>& recNos) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    Check(rel_->AcquireLock(true) == 0, "write lock");
    for (int32_t recNo : recNos) {
      f.CurRecNo = recNo;
      bool notAdvanced = false;
      services_.LastError = 0;
      Check(rel_->DelRec(false, false, 0, notAdvanced) == 0 && services_.LastError == 0, "delete");
    }
    rel_->Flush(true);
    rel_->ReleaseLock(true);
  }
  int32_t Count() const { return rel_->DataFile->RecCount; }

 private:
  qlnbench::ScratchDir dir_;
  QlnServices::TQlnServices services_;
  std::unique_ptr<TQlnRelation> rel_;
};

// SQLite's side: t(id INTEGER, text TEXT, value REAL) with an index on id.
class Peer {
 public:
  Peer() {
    db_ = qlnbench::OpenUnsyncedSqlite(dir_.Path() + "/t.db");
    Reset();
  }
  ~Peer() { sqlite3_close(db_); }
  void Exec(const std::string& sql) { qlnbench::SqliteExec(db_, sql); }
  void Reset() {
    Exec("DROP TABLE IF EXISTS t");
    Exec("CREATE TABLE t(id INTEGER, text TEXT, value REAL)");
    Exec("CREATE INDEX byid ON t(id)");
  }
  void Append() {
    sqlite3_stmt* s = Prepare("INSERT INTO t VALUES(?, ?, ?)");
    Exec("BEGIN");
    for (const MixedRow& row : Rows()) {
      qlnbench::BindMixedRow(s, row);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  double Lookups(const std::vector<int32_t>& ids) {
    sqlite3_stmt* s = Prepare("SELECT id, text, value FROM t WHERE id = ?");
    double sum = 0;
    Exec("BEGIN");
    for (int32_t id : ids) {
      sqlite3_bind_int(s, 1, id);
      Check(sqlite3_step(s) == SQLITE_ROW, "lookup");
      benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
      sum += sqlite3_column_double(s, 2);
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
    return sum;
  }
  int32_t Scan() {
    sqlite3_stmt* s = Prepare("SELECT id, text, value FROM t WHERE value > ?");
    sqlite3_bind_double(s, 1, kLimit);
    int32_t hits = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++hits;
    sqlite3_finalize(s);
    return hits;
  }
  void Delete(const std::vector<int32_t>& rowIds) {
    sqlite3_stmt* s = Prepare("DELETE FROM t WHERE rowid = ?");
    Exec("BEGIN");
    for (int32_t id : rowIds) {
      sqlite3_bind_int(s, 1, id);
      Check(sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1, "delete");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) { return qlnbench::SqlitePrepare(db_, sql); }
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
};

void BM_Append(benchmark::State& state) {
  Engine engine;
  Peer peer;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", [&] { engine.Reset(); }, [&] { engine.Append(); }, nullptr},
                            {"sqlite", [&] { peer.Reset(); }, [&] { peer.Append(); }, nullptr}});
}

void BM_Lookups(benchmark::State& state) {
  Engine engine;
  Peer peer;
  engine.Append();
  peer.Append();
  const std::vector<int32_t> ids = RandomNumbers(kLookups, kRecords, 7);
  double ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = engine.Lookups(ids); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = peer.Lookups(ids); }, nullptr}});
  Check(ours == theirs, "the sides found different records");
}

void BM_Scan(benchmark::State& state) {
  Engine engine;
  Peer peer;
  engine.Append();
  peer.Append();
  int32_t ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = engine.Scan(); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = peer.Scan(); }, nullptr}});
  Check(ours == theirs, "the sides counted differently");
}

void BM_DeleteRandom(benchmark::State& state) {
  Engine engine;
  Peer peer;
  // Record numbers that stay within the table while it shrinks; SQLite's
  // rowids are its record numbers.
  const std::vector<int32_t> victims = DistinctNumbers(kDeletes, kRecords - kDeletes, 9);
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", [&] { engine.Reset(); engine.Append(); }, [&] { engine.Delete(victims); }, nullptr},
       {"sqlite", [&] { peer.Reset(); peer.Append(); }, [&] { peer.Delete(victims); }, nullptr}});
  Check(engine.Count() == kRecords - kDeletes, "records left");
}

BENCHMARK(BM_Append)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookups)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteRandom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
