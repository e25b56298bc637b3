// Search conditions over 1,000,000 records (32-bit id with an index, a
// 20-character text, a double) against SQLite in the same run:
// (1) IndexedRange: 100 conditions "Id von a bis b", each holding 1,000
//     ids; the engine runs Link over the table alone (CompleteFileOp): the
//     automatic index choice narrows the id index to the condition's key
//     range, and only the records of that range are read and tested;
//     SQLite runs SELECT ... WHERE id BETWEEN a AND b. The counters
//     keys_visited and records_read (all 100 conditions) show that only
//     the ranges are visited.
// (2) FullScan: the condition "Value < 0.5" on the column without index:
//     every record read and tested; SQLite's full scan with the same
//     predicate.
// Both sides read the whole record of every row they look at. Neither side
// syncs (SQLite: synchronous=OFF, journal_mode=OFF).
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we
// are faster), medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "SqlitePeer.h"
#include "expressions/QlnSolver.h"
#include "platform/CodePages.h"
#include "sessions/QlnSession.h"

namespace {

using QlnRelation::TQlnRelation;
namespace dt = QlnDataFile;

constexpr int32_t kRecords = 1000000;
constexpr int32_t kRanges = 100;
constexpr int32_t kRangeSize = 1000;
constexpr int kRounds = 3;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The records in the order they are appended, the same for both sides:
// ids a permutation of 1..kRecords (multiples of 7919, a prime, taken
// modulo kRecords), so that records do not arrive in key order; texts and
// values from a seeded generator.
template <class Add>
void ForEachRow(Add&& add) {
  std::mt19937 random(2027);
  std::string text(20, ' ');
  for (int32_t i = 0; i < kRecords; ++i) {
    const auto id = static_cast<int32_t>(int64_t{i} * 7919 % kRecords) + 1;
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    add(id, text, static_cast<double>(random()) / 4294967296.0);
  }
}

// The first id of each range.
const std::vector<int32_t>& RangeStarts() {
  static const std::vector<int32_t> starts = [] {
    std::mt19937 random(7);
    std::vector<int32_t> v(kRanges);
    for (int32_t& s : v) s = static_cast<int32_t>(random() % (kRecords - kRangeSize)) + 1;
    return v;
  }();
  return starts;
}

// The engine's side: a session on a directory database with the table
// t (Id integer with the index "byid", Text string 20, Value float).
class Engine {
 public:
  Engine() {
    EngineLoad::LoadEngine();
    session_ = std::make_unique<QlnSession::TQlnSession>();
    session_->SetLocation(dir_.Path());
    session_->Exclusive = true;
    Check(session_->Open(1) == 0, "session");
    {
      TQlnRelation r(session_->Services.get());
      r.DataFile->SetFileName(dir_.Path() + "/t.dat");
      r.DataFile->Level = 3;
      r.DataFile->AddColumn("Id", dt::ctInteger, 0, 0, "");
      r.DataFile->AddColumn("Text", dt::ctString, 20, 0, "");
      r.DataFile->AddColumn("Value", dt::ctFloat, 0, 0, "");
      Check(r.NewFile() == 0, "new table");
    }
    hdl_ = session_->OpenRelation("t", "", 0, 0x0F, false, true);
    Check(hdl_ > 0, "open");
    session_->SetFileNo(hdl_);
    rel_ = session_->GetRelation(QlnSession::TQlnSession::GetRltnIdx(hdl_));
    dt::TQlnDataFile& f = *rel_->DataFile;
    ForEachRow([&](int32_t id, const std::string& text, double value) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, id);
      f.SetShortString(f.RecBuffer.data(), 2, text);
      f.SetDouble(f.RecBuffer.data(), 3, false, value);
      Check(rel_->AppendRec(false, 0) == 0, "append");
    });
    rel_->Flush(true);
    Check(rel_->CreateIndex("Id", "byid", false, nullptr) == 0, "index");
    solver_ = static_cast<QlnSolver::TQlnCoreSolver*>(session_->Services->Solver.get());
  }
  ~Engine() {
    session_.reset();
    EngineLoad::UnloadEngine();
  }

  std::string Compile(const std::string& text) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    Check(session_->Services->Coder->Transform(hdl_, code, tables, rtl::AnsiToWide(text)) == 0, "compile");
    return code;
  }

  // Link over the table alone: the solver walks the range that the
  // automatic index choice gives the condition, reading and testing each
  // record. 1 when a record satisfies it.
  double Link(const std::string& code) {
    rel_->SetAccess(std::string(TQlnRelation::NumStr));
    double found = 0;
    Check(solver_->CompleteFileOp(code, found) == 0, "link");
    return found;
  }
  // The keys (or record numbers) of that range, counted without reading.
  int32_t RangeSize(const std::string& code) {
    rel_->SetAccess(std::string(TQlnRelation::NumStr));
    uint8_t savedIndex = 0;
    QlnRelation::ZugriffsArt savedAccess = QlnRelation::NummerZgr;
    rel_->CheckIndexAutomatik(code, savedIndex, savedAccess);
    int32_t n = 0;
    int16_t step = 0;
    for (int32_t r = rel_->ErsteRecNr(true, step); step == 0; r = rel_->NaechsteRecNr(true, step)) {
      rel_->DataFile->CurRecNo = r;  // number access steps on from the current record
      ++n;
    }
    rel_->ClearIndexAutomatik(savedIndex, savedAccess);
    return n;
  }

 private:
  qlnbench::ScratchDir dir_;
  std::unique_ptr<QlnSession::TQlnSession> session_;
  int16_t hdl_ = 0;
  TQlnRelation* rel_ = nullptr;
  QlnSolver::TQlnCoreSolver* solver_ = nullptr;
};

// SQLite's side: t(id INTEGER, text TEXT, value REAL) with an index on id.
class Peer {
 public:
  Peer() {
    db_ = qlnbench::OpenUnsyncedSqlite(dir_.Path() + "/t.db");
    Exec("CREATE TABLE t(id INTEGER, text TEXT, value REAL)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    ForEachRow([&](int32_t id, const std::string& text, double value) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, value);
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    });
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX byid ON t(id)");
    Exec("ANALYZE");
  }
  ~Peer() { sqlite3_close(db_); }

  // The rows a query returns, each read whole.
  int32_t Count(const char* sql, std::initializer_list<int32_t> params) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK, "prepare");
    int k = 0;
    for (int32_t p : params) sqlite3_bind_int(stmt, ++k, p);
    int32_t n = 0;
    int64_t sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sink += sqlite3_column_int(stmt, 0) + sqlite3_column_bytes(stmt, 1);
      sink += sqlite3_column_double(stmt, 2) < 0.5 ? 1 : 0;
      ++n;
    }
    benchmark::DoNotOptimize(sink);
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void IndexedRange(benchmark::State& state) {
  Engine& engine = TheEngine();
  Peer& peer = ThePeer();
  std::vector<std::string> codes;
  for (int32_t a : RangeStarts())
    codes.push_back(engine.Compile("Id von " + std::to_string(a) + " bis " + std::to_string(a + kRangeSize - 1)));
  double found = 0;
  int32_t rows = 0;
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", nullptr,
        [&] {
          found = 0;
          for (const std::string& code : codes) found += engine.Link(code);
        },
        nullptr},
       {"sqlite", nullptr,
        [&] {
          rows = 0;
          for (int32_t a : RangeStarts())
            rows += peer.Count("SELECT id, text, value FROM t WHERE id BETWEEN ? AND ?", {a, a + kRangeSize - 1});
        },
        nullptr}});
  int32_t keys = 0;
  for (const std::string& code : codes) keys += engine.RangeSize(code);
  Check(found == kRanges && rows == kRanges * kRangeSize, "range results differ");
  // Every key of a range is one record read and tested.
  state.counters["keys_visited"] = keys;
  state.counters["records_read"] = keys;
  state.counters["records_in_ranges"] = rows;
}
BENCHMARK(IndexedRange)->Unit(benchmark::kMillisecond)->Iterations(1);

void FullScan(benchmark::State& state) {
  Engine& engine = TheEngine();
  Peer& peer = ThePeer();
  const std::string code = engine.Compile("Value < 0.5");
  double found = 0;
  int32_t rows = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { found = engine.Link(code); }, nullptr},
                            {"sqlite", nullptr,
                             [&] { rows = peer.Count("SELECT id, text, value FROM t WHERE value < 0.5", {}); },
                             nullptr}});
  Check(found == 1 && rows > 0, "scan results differ");
  state.counters["records_read"] = engine.RangeSize(code);
  state.counters["sqlite_rows"] = rows;
}
BENCHMARK(FullScan)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
