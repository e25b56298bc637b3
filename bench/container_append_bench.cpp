// Single appends to a shared table in a single-file database against SQLite
// inserts in autocommit mode, like with like: each append is its own write
// access (the table's write lock taken and given back, the change committed
// before AppendRec returns), each insert its own transaction. 20,000
// records (32-bit id, 20-character text, double) into a table with one
// index (on the id) or two (on the id and the text), Arg = the index count.
// Neither side syncs: the engine never does, SQLite runs with
// synchronous=OFF, once with journal_mode=DELETE and once with WAL.
//
// Reports ours_ms, sqlite_delete_ms, sqlite_wal_ms, the ratios ours / peer
// (below 1 we are faster) and ours_us_each, the time of one append, medians
// of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
namespace dt = QlnDataFile;

constexpr int32_t kRecords = 20000;
constexpr int kRounds = 3;

using qlnbench::MixedRow;

const std::vector<MixedRow>& Rows() {
  static const std::vector<MixedRow> rows = qlnbench::MakeMixedRows(kRecords, false);
  return rows;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The engine's side: a new container db.qlnd with the level-3 table t.dat
// (Id integer, Text string 20, Value float) shared through its lock file,
// as every session opens it.
class Engine {
 public:
  explicit Engine(int indexes) : indexes_(indexes) { EngineLoad::LoadEngine(); }
  ~Engine() {
    Close();
    EngineLoad::UnloadEngine();
  }

  void Reset() {
    Close();
    const std::string container = dir_.Path() + "/db.qlnd";
    std::remove(container.c_str());
    services_ = std::make_unique<QlnServices::TQlnServices>(1);
    auto locks = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    locks->SetBaseDirectory(dir_.Path());
    services_->SetLockFileSystem(std::move(locks));
    auto cf = std::make_unique<vlCompoundFile::TvlCompoundFile>();
    cf->SetFileName(container);
    cf->NewFile();
    cf->Open();
    services_->SetDatabaseType(QlnServices::dbtSingleFile);
    services_->SetDataFileSystem(std::move(cf));
    services_->ConnectionId = 1;
    services_->UserName = "BENCH";
    rel_ = qlnbench::NewMixedTable(*services_, "t.dat", 0x0F);
    Check(rel_->CreateIndex("Id", "byid", false, nullptr) == 0, "index");
    if (indexes_ > 1) Check(rel_->CreateIndex("Text", "bytext", false, nullptr) == 0, "index");
  }
  // Each append its own write access, flushed as a cursor's post is.
  void Append() {
    dt::TQlnDataFile& f = *rel_->DataFile;
    for (const MixedRow& row : Rows()) {
      qlnbench::PutMixedRow(f, row);
      Check(rel_->AppendRec(true, 0) == 0, "append");
    }
    Check(f.RecCount == kRecords, "records");
  }

 private:
  void Close() {
    if (rel_) QlnResult::Discard(rel_->Close(), "the measured table is thrown away");
    rel_.reset();
    if (services_) services_->DataFileSystem->Close();
    services_.reset();
  }

  int indexes_;
  qlnbench::ScratchDir dir_;
  std::unique_ptr<QlnServices::TQlnServices> services_;
  std::unique_ptr<TQlnRelation> rel_;
};

// SQLite's side: t(id INTEGER, text TEXT, value REAL) with the same indexes,
// one transaction per insert.
class Peer {
 public:
  Peer(int indexes, const char* journalMode) : indexes_(indexes), journalMode_(journalMode) {}
  ~Peer() { sqlite3_close(db_); }

  void Reset() {
    sqlite3_close(db_);
    const std::string path = dir_.Path() + "/t.db";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA synchronous=OFF");
    Exec(std::string("PRAGMA journal_mode=") + journalMode_);
    Exec("CREATE TABLE t(id INTEGER, text TEXT, value REAL)");
    Exec("CREATE INDEX byid ON t(id)");
    if (indexes_ > 1) Exec("CREATE INDEX bytext ON t(text)");
  }
  void Append() {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &s, nullptr) == SQLITE_OK, "prepare");
    for (const MixedRow& row : Rows()) {
      qlnbench::BindMixedRow(s, row);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }

 private:
  void Exec(const std::string& sql) {
    Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite");
  }

  int indexes_;
  const char* journalMode_;
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
};

void BM_SingleAppends(benchmark::State& state) {
  const int indexes = static_cast<int>(state.range(0));
  Engine engine(indexes);
  Peer deleting(indexes, "DELETE");
  Peer wal(indexes, "WAL");
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", [&] { engine.Reset(); }, [&] { engine.Append(); }, nullptr},
                            {"sqlite_delete", [&] { deleting.Reset(); }, [&] { deleting.Append(); }, nullptr},
                            {"sqlite_wal", [&] { wal.Reset(); }, [&] { wal.Append(); }, nullptr}});
  state.counters["ours_us_each"] = state.counters["ours_ms"] * 1000.0 / kRecords;
}

BENCHMARK(BM_SingleAppends)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
