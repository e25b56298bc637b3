// Editing through a table cursor against SQLite, each workload on both in
// the same run, at 10,000 and 100,000 records (a 32-bit id, a text of up to
// 20 characters, a double) with indexes on the id and on the text:
// (1) appending the records through the cursor (Append, fields, confirm),
// (2) changing the double of every record by record number (Edit, field,
//     EditConfirm),
// (3) deleting every tenth record through the filter marks (marks set and
//     DeleteMarkedRecords).
// The appends and edits run on the engine's side either inside one write
// access that the caller holds for the whole run (second argument 1), or
// each in the write access its confirm takes (0); the deletions take one
// write access themselves. SQLite runs in one transaction with prepared
// INSERT / UPDATE / DELETE statements and synchronous off (the engine never
// syncs), once with its write-ahead log (sqlite_wal) and once with its
// rollback journal (sqlite_journal), each with a page cache as large as
// the engine's caches may grow for the table (its record cache and two
// index trees, EngineCacheBytes).
// Each round starts from fresh files on every side, made outside the time.
//
// Reports ours_ms, sqlite_wal_ms, sqlite_journal_ms and the ratios
// ratio_sqlite_wal and ratio_sqlite_journal (ours / SQLite: below 1 we are
// faster) per benchmark and size, medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSession.h"
#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "SqlitePeer.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace {

constexpr int kRounds = 3;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// One round's table on the engine's side: t.dat with Id (integer, index
// "byid"), Text (string 20, index "bytext"), Amount (float), records
// 1..filled, and a table cursor on it.
class Engine {
 public:
  Engine(int32_t n, int32_t filled, bool outer = true) : n_(n), outer_(outer) {
    qlnbench::OpenExclusiveSession(session_, dir_.Path());
    qlnbench::MakeBenchTable(session_, dir_.Path(), "t",
                             {{"Id", QlnDataFile::ctInteger, 0}, {"Text", QlnDataFile::ctString, 20},
                              {"Amount", QlnDataFile::ctFloat, 0}});
    Check(session_.OpenRelation("t", "", 0, 0x0F, false, true) == 1, "open");
    Check(Rel().CreateIndex("Id", "byid", false, nullptr) == 0, "index on the id");
    Check(Rel().CreateIndex("Text", "bytext", false, nullptr) == 0, "index on the text");
    cursor_ = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session_, 1);
    Check(cursor_->RegisterHandle() != 0 && cursor_->Open() == 0, "cursor");
    if (filled > 0) {
      outer_ = true;
      AppendAll(filled);
      outer_ = outer;
    }
  }
  ~Engine() {
    cursor_.reset();
    QlnResult::Discard(session_.Close(), "the measured session is thrown away");
    EngineLoad::UnloadEngine();
  }

  void AppendAll(int32_t count) {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    const QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    OuterAccess(true);
    for (int32_t i = 0; i < count; ++i) {
      const qlnbench::MixedRow& row = Rows()[static_cast<size_t>(i)];
      Check(c.Append() == 0, "append");
      f.SetInteger(c.RecBuffer.data(), 1, false, row.Id);
      f.SetShortString(c.RecBuffer.data(), 2, row.Text);
      f.SetDouble(c.RecBuffer.data(), 3, false, row.Value);
      Check(c.AppendConfirm() == 0, "confirm");
    }
    OuterAccess(false);
  }
  void EditAll() {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    const QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    OuterAccess(true);
    for (int32_t i = 1; i <= n_; ++i) {
      Check(c.SetRecordNo(i) == i && c.Edit() == 0, "edit");
      f.SetDouble(c.RecBuffer.data(), 3, false, i * 0.5);
      Check(c.EditConfirm() == 0, "edit confirm");
    }
    OuterAccess(false);
  }
  void DeleteTenth() {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    for (int32_t i = 10; i <= n_; i += 10) QlnMarks::SetMark(c.FilterMarks, i);
    Check(c.DeleteMarkedRecords(nullptr, 0) == 0, "delete");
    Check(Rel().DataFile->RecCount == n_ - n_ / 10, "records left");
  }

  static const std::vector<qlnbench::MixedRow>& Rows() {
    static const std::vector<qlnbench::MixedRow> rows = qlnbench::MakeMixedRows(100000, true);
    return rows;
  }

 private:
  QlnRelation::TQlnRelation& Rel() { return *session_.GetRelation(1); }
  // Takes (begin) or ends the caller's write access around a run.
  void OuterAccess(bool begin) {
    if (!outer_) return;
    if (begin) Check(Rel().AcquireLock(true) == 0, "write lock");
    else Check(Rel().ReleaseLock(true) == 0, "write access end");
  }
  int32_t n_;
  bool outer_;
  qlnbench::ScratchDir dir_;
  QlnSession::TQlnSession session_;
  std::unique_ptr<QlnBrowser::TQlnBrowser> cursor_;
};

// SQLite's side of a round: t(id INTEGER, text TEXT, amount REAL) with
// indexes on id and text, records 1..filled; with the write-ahead log (wal)
// or the rollback journal.
class Peer {
 public:
  Peer(int32_t n, int32_t filled, bool wal) : n_(n) {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    qlnbench::SqliteExec(db_, std::string("PRAGMA journal_mode=") + (wal ? "WAL" : "DELETE") +
                                  "; PRAGMA synchronous=OFF; " +
                                  qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(1, 2)));
    qlnbench::SqliteExec(db_, "CREATE TABLE t(id INTEGER, text TEXT, amount REAL)");
    qlnbench::SqliteExec(db_, "CREATE INDEX byid ON t(id); CREATE INDEX bytext ON t(text)");
    if (filled > 0) AppendAll(filled);
  }
  ~Peer() { sqlite3_close(db_); }

  void AppendAll(int32_t count) {
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "INSERT INTO t VALUES(?, ?, ?)");
    qlnbench::SqliteExec(db_, "BEGIN");
    for (int32_t i = 0; i < count; ++i) {
      const qlnbench::MixedRow& row = Engine::Rows()[static_cast<size_t>(i)];
      sqlite3_bind_int(s, 1, row.Id);
      sqlite3_bind_text(s, 2, row.Text.data(), static_cast<int>(row.Text.size()), SQLITE_STATIC);
      sqlite3_bind_double(s, 3, row.Value);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert");
      sqlite3_reset(s);
    }
    qlnbench::SqliteExec(db_, "COMMIT");
    sqlite3_finalize(s);
  }
  void EditAll() {
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "UPDATE t SET amount = ?1 WHERE rowid = ?2");
    qlnbench::SqliteExec(db_, "BEGIN");
    for (int32_t i = 1; i <= n_; ++i) {
      sqlite3_bind_double(s, 1, i * 0.5);
      sqlite3_bind_int(s, 2, i);
      Check(sqlite3_step(s) == SQLITE_DONE, "update");
      sqlite3_reset(s);
    }
    qlnbench::SqliteExec(db_, "COMMIT");
    sqlite3_finalize(s);
  }
  void DeleteTenth() {
    sqlite3_stmt* s = qlnbench::SqlitePrepare(db_, "DELETE FROM t WHERE rowid = ?1");
    qlnbench::SqliteExec(db_, "BEGIN");
    for (int32_t i = 10; i <= n_; i += 10) {
      sqlite3_bind_int(s, 1, i);
      Check(sqlite3_step(s) == SQLITE_DONE, "delete");
      sqlite3_reset(s);
    }
    qlnbench::SqliteExec(db_, "COMMIT");
    sqlite3_finalize(s);
  }

 private:
  int32_t n_;
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
};

// A round on each side: a fresh table (filled with n records unless the
// append itself is timed) made outside the time, then the timed step.
// state.range(1) 0: each engine change in its own write access.
template <class Step>
void Compare(benchmark::State& state, bool filled, Step step) {
  const auto n = static_cast<int32_t>(state.range(0));
  const bool outer = state.range(1) != 0;
  Engine::Rows();  // made once, outside the time
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Peer> peer;
  auto sqlite = [&](const char* name, bool wal) {
    return qlnbench::Side{name, [&, wal] { peer = std::make_unique<Peer>(n, filled ? n : 0, wal); },
                          [&] { step(*peer, n); }, [&] { peer.reset(); }};
  };
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", [&] { engine = std::make_unique<Engine>(n, filled ? n : 0, outer); }, [&] { step(*engine, n); },
        [&] { engine.reset(); }},
       sqlite("sqlite_wal", true), sqlite("sqlite_journal", false)});
}

void BM_Append(benchmark::State& state) {
  Compare(state, false, [](auto& side, int32_t n) { side.AppendAll(n); });
}
void BM_EditByRecordNumber(benchmark::State& state) {
  Compare(state, true, [](auto& side, int32_t) { side.EditAll(); });
}
void BM_DeleteTenthThroughMarks(benchmark::State& state) {
  Compare(state, true, [](auto& side, int32_t) { side.DeleteTenth(); });
}

// Both sizes, inside the caller's write access (1) and each change in its
// own (0).
void BothModes(benchmark::internal::Benchmark* b) {
  for (int outer : {1, 0})
    for (int n : {10000, 100000}) b->Args({n, outer});
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Append)->Apply(BothModes);
BENCHMARK(BM_EditByRecordNumber)->Apply(BothModes);
BENCHMARK(BM_DeleteTenthThroughMarks)->Args({10000, 1})->Args({100000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
