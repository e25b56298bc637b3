// The table layer against SQLite, each workload on both in the same run,
// on a table of a 32-bit id, a 20-character text and a double with two
// indexes (the id and the text): (1) appending 1,000,000 records in one
// write access; (2) 100,000 random lookups by the id, reading the whole
// record; (3) a full scan testing the double against a constant; (4)
// changing the text of 10% of the records, found by their id, which
// re-keys the text index; (5) deleting 10% of the records, found by their
// id. The engine goes through the record layer as a cursor does
// (AppendRec, SetAccess with a range bound and ErsteRecNr, NaechsteRecNr,
// ReadRec, ReplaceRecord, DelRec), changing records inside one write access
// and reading inside one read access (a cursor holding the table's read
// lock); SQLite through prepared statements in one transaction, the
// lookups in one read transaction and the scan in one statement's. (A read
// lock of its own for each record costs the engine a round trip to the
// shared table's lock file each.) Each benchmark
// runs with the table opened exclusively (argument 0) and shared through
// its lock file (argument 1), as most tables are.
// The deletions of one access are grouped (GroupDeletions): kept or undone
// together, as SQLite's transaction; every change of the engine reaches its
// files (Flush) inside the time, as SQLite's commit.
// The peers: SQLite with WAL and with its rollback journal, each with
// synchronous=OFF (the engine never syncs) and a page cache as large as
// the engine's caches may grow for the table (its record cache and two
// index trees, EngineCacheBytes). Checked: the lookups and the scan find
// the same on every side; the changed texts and the records left after the
// deletions are the same on every side.
//
// Reports ours_ms, sqlite_wal_ms, sqlite_journal_ms and the ratios
// ratio_sqlite_wal and ratio_sqlite_journal (ours / SQLite: below 1 we are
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
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
namespace dt = QlnDataFile;

constexpr int32_t kRecords = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kChanges = kRecords / 10;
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

// The new text of the i-th changed record (20 characters).
std::string NewText(int32_t i) {
  std::string text = "changed" + std::to_string(i);
  text.resize(20, '.');
  return text;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The engine's side: a level-3 table Id (integer, index "byid"), Text
// (string 20, index "bytext"), Value (float), opened exclusively or shared.
class Engine {
 public:
  explicit Engine(bool shared) : services_(1) {
    EngineLoad::LoadEngine();
    qlnbench::UseDirectory(services_, dir_.Path());
    rel_ = qlnbench::NewMixedTable(services_, dir_.Path() + "/t.dat", shared ? 0x0F : 0x10F);
    Check(rel_->CreateIndex("Id", "byid", false, nullptr) == 0, "index");
    Check(rel_->CreateIndex("Text", "bytext", false, nullptr) == 0, "index");
  }
  ~Engine() {
    QlnResult::Discard(rel_->Close(), "the measured table is thrown away");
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
    Check(rel_->ReleaseLock(true) == 0, "write access end");
  }
  // Finds each id through the index and reads its record, inside one read
  // access; the sum of the values read.
  double Lookups(const std::vector<int32_t>& ids) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    Check(rel_->AcquireLock(false) == 0, "read lock");
    rel_->SetAccess("byid.ind");
    double sum = 0;
    for (int32_t id : ids) {
      Find(id);
      double value = 0;
      f.GetDouble(f.RecBuffer.data(), 3, value);
      sum += value;
    }
    rel_->ClrFilter();
    Check(rel_->ReleaseLock(false) == 0, "read lock end");
    return sum;
  }
  // The records whose value lies above the limit, in record-number order,
  // inside one read access.
  int32_t Scan() {
    Check(rel_->AcquireLock(false) == 0, "read lock");
    int32_t hits = 0;
    qlnbench::ForEachRecord(*rel_, [&](const dt::TQlnDataFile& f) {
      double value = 0;
      f.GetDouble(f.RecBuffer.data(), 3, value);
      hits += value > kLimit ? 1 : 0;
    });
    Check(rel_->ReleaseLock(false) == 0, "read lock end");
    return hits;
  }
  // Gives the records of the ids a new text, in one write access.
  void Update(const std::vector<int32_t>& ids) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    Check(rel_->AcquireLock(true) == 0, "write lock");
    rel_->SetAccess("byid.ind");
    for (size_t i = 0; i < ids.size(); ++i) {
      Find(ids[i]);
      const std::vector<uint8_t> old = f.RecBuffer;
      f.SetShortString(f.RecBuffer.data(), 2, NewText(static_cast<int32_t>(i)));
      bool keysChanged = false;
      Check(rel_->ReplaceRecord(old.data(), keysChanged, false, false, false, 0) == 0, "replace");
    }
    rel_->ClrFilter();
    rel_->Flush(true);
    Check(rel_->ReleaseLock(true) == 0, "write access end");
  }
  // Deletes the records of the ids, in one write access.
  void Delete(const std::vector<int32_t>& ids) {
    Check(rel_->AcquireLock(true) == 0, "write lock");
    rel_->GroupDeletions();
    rel_->SetAccess("byid.ind");
    for (int32_t id : ids) {
      Find(id);
      bool notAdvanced = false;
      services_.LastError = 0;
      Check(rel_->DelRec(false, false, 0, notAdvanced) == 0 && services_.LastError == 0, "delete");
    }
    rel_->ClrFilter();
    rel_->Flush(true);
    Check(rel_->ReleaseLock(true) == 0, "write access end");
  }
  int32_t Count() const { return rel_->DataFile->RecCount; }
  // The text of the record of the id.
  std::string TextOf(int32_t id) {
    Check(rel_->AcquireLock(false) == 0, "read lock");
    rel_->SetAccess("byid.ind");
    Find(id);
    std::string text;
    rel_->DataFile->GetShortString(rel_->DataFile->RecBuffer.data(), 2, text, 20);
    rel_->ClrFilter();
    Check(rel_->ReleaseLock(false) == 0, "read lock end");
    return text;
  }

 private:
  // The record of the id into the record buffer, as the current record.
  void Find(int32_t id) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    Check(rel_->SetFirstInd(std::to_string(id)) == 0, "bound");
    int16_t code = 0;
    const int32_t recNo = rel_->ErsteRecNr(true, code);
    Check(code == 0 && rel_->ReadRec(recNo) == 0, "lookup");
    f.CurRecNo = recNo;
    int32_t found = 0;
    f.GetInteger(f.RecBuffer.data(), 1, found);
    Check(found == id, "lookup found another record");
  }

  qlnbench::ScratchDir dir_;
  QlnServices::TQlnServices services_;
  std::unique_ptr<TQlnRelation> rel_;
};

// SQLite's side: t(id INTEGER, text TEXT, value REAL) with indexes on id
// and text, with WAL or the rollback journal.
class Peer {
 public:
  explicit Peer(bool wal) {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec(std::string("PRAGMA journal_mode=") + (wal ? "WAL" : "DELETE") + "; PRAGMA synchronous=OFF; " +
         qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(1, 2)));
    Reset();
  }
  ~Peer() { sqlite3_close(db_); }
  void Reset() {
    Exec("DROP TABLE IF EXISTS t");
    Exec("CREATE TABLE t(id INTEGER, text TEXT, value REAL)");
    Exec("CREATE INDEX byid ON t(id)");
    Exec("CREATE INDEX bytext ON t(text)");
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
  void Update(const std::vector<int32_t>& ids) {
    sqlite3_stmt* s = Prepare("UPDATE t SET text = ? WHERE id = ?");
    Exec("BEGIN");
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string text = NewText(static_cast<int32_t>(i));
      sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 2, ids[i]);
      Check(sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1, "update");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  void Delete(const std::vector<int32_t>& ids) {
    sqlite3_stmt* s = Prepare("DELETE FROM t WHERE id = ?");
    Exec("BEGIN");
    for (int32_t id : ids) {
      sqlite3_bind_int(s, 1, id);
      Check(sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1, "delete");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  int32_t Count() {
    sqlite3_stmt* s = Prepare("SELECT count(*) FROM t");
    Check(sqlite3_step(s) == SQLITE_ROW, "count");
    const int32_t n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  std::string TextOf(int32_t id) {
    sqlite3_stmt* s = Prepare("SELECT text FROM t WHERE id = ?");
    sqlite3_bind_int(s, 1, id);
    Check(sqlite3_step(s) == SQLITE_ROW, "lookup");
    std::string text(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return text;
  }

 private:
  void Exec(const std::string& sql) { qlnbench::SqliteExec(db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return qlnbench::SqlitePrepare(db_, sql); }
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
};

// The three sides of a benchmark; prepare(side) readies a side's table
// outside the time, work(side) is timed.
struct Sides {
  explicit Sides(bool shared) : engine(shared), wal(true), journal(false) {}
  template <class Prepare, class Work>
  void Compare(benchmark::State& state, Prepare prepare, Work work) {
    auto side = [&](const char* name, auto& s) {
      return qlnbench::Side{name, [&] { prepare(s); }, [&] { work(s); }, nullptr};
    };
    qlnbench::CompareMedians(state, kRounds, {side("ours", engine), side("sqlite_wal", wal), side("sqlite_journal", journal)});
  }
  Engine engine;
  Peer wal, journal;
};

void BM_Append(benchmark::State& state) {
  Sides sides(state.range(0) != 0);
  sides.Compare(state, [](auto& s) { s.Reset(); }, [](auto& s) { s.Append(); });
}

void BM_Lookups(benchmark::State& state) {
  Sides sides(state.range(0) != 0);
  const std::vector<int32_t> ids = RandomNumbers(kLookups, kRecords, 7);
  std::vector<double> sums;
  sides.Compare(
      state, [](auto& s) { if (s.Scan() == 0) s.Append(); },
      [&](auto& s) { sums.push_back(s.Lookups(ids)); });
  Check(std::adjacent_find(sums.begin(), sums.end(), std::not_equal_to<>()) == sums.end(),
        "the sides found different records");
}

void BM_Scan(benchmark::State& state) {
  Sides sides(state.range(0) != 0);
  std::vector<int32_t> hits;
  sides.Compare(
      state, [](auto& s) { if (s.Scan() == 0) s.Append(); }, [&](auto& s) { hits.push_back(s.Scan()); });
  Check(std::adjacent_find(hits.begin(), hits.end(), std::not_equal_to<>()) == hits.end(),
        "the sides counted differently");
}

void BM_Update(benchmark::State& state) {
  Sides sides(state.range(0) != 0);
  const std::vector<int32_t> ids = DistinctNumbers(kChanges, kRecords, 5);
  sides.Compare(
      state, [](auto& s) { s.Reset(); s.Append(); }, [&](auto& s) { s.Update(ids); });
  for (size_t i = 0; i < ids.size(); i += 97) {
    const std::string text = NewText(static_cast<int32_t>(i));
    Check(sides.engine.TextOf(ids[i]) == text && sides.wal.TextOf(ids[i]) == text &&
              sides.journal.TextOf(ids[i]) == text,
          "the sides changed different texts");
  }
}

void BM_Delete(benchmark::State& state) {
  Sides sides(state.range(0) != 0);
  const std::vector<int32_t> ids = DistinctNumbers(kChanges, kRecords, 9);
  sides.Compare(
      state, [](auto& s) { s.Reset(); s.Append(); }, [&](auto& s) { s.Delete(ids); });
  for (int32_t count : {sides.engine.Count(), sides.wal.Count(), sides.journal.Count()})
    Check(count == kRecords - kChanges, "records left");
  for (size_t i = 0; i < 1000; ++i) {
    const int32_t id = RandomNumbers(1, kRecords, static_cast<uint32_t>(i))[0];
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    Check(sides.engine.TextOf(id) == sides.wal.TextOf(id) && sides.engine.TextOf(id) == sides.journal.TextOf(id),
          "the sides kept different records");
  }
}

// Argument: 0 the table opened exclusively, 1 shared through its lock file.
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookups)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
