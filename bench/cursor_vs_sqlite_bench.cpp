// Table cursors against SQLite, each workload on both in the same run, over
// 1,000,000 records (a 32-bit id, a text of 20 to 40 characters, a double
// in 0..1) with indexes on the id and on the text:
// (1) walking every record by the id index, reading the id and the double;
// (2) walking a range of about a tenth of the records by the text index
//     (texts from "c" to "f"), reading the id and the text;
// (3) marking the records whose double lies above 0.7 (about 30 %);
// (4) counting the records whose double lies above 0.7 through a filter:
//     the filter set and made active, every record it lets through walked,
//     the filter off again, all inside the time (SQLite: SELECT count(*)).
// The engine goes through a table cursor (QlnBrowser) of a session, the
// table opened exclusively; SQLite steps the equivalent prepared SELECTs,
// with its write-ahead log and without syncs (the engine never syncs), and
// a page cache as large as the engine's caches may grow for the table
// (its record cache and two index trees, EngineCacheBytes).
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SqlitePeer.h"
#include "BenchSession.h"
#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int kRounds = 3;
constexpr double kAbove = 0.7;
constexpr const char* kFrom = "c";
constexpr const char* kTo = "f";

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The rows: MixedRows' with texts lengthened to 20..40 characters.
const std::vector<qlnbench::MixedRow>& Rows() {
  static const std::vector<qlnbench::MixedRow> rows = [] {
    std::vector<qlnbench::MixedRow> r = qlnbench::MakeMixedRows(kRecords, true);
    for (qlnbench::MixedRow& row : r) row.Text += row.Text.substr(0, static_cast<size_t>(row.Id % 21));
    return r;
  }();
  return rows;
}

// The engine's side: a session on a scratch directory, the table t.dat with
// Id (integer, index "byid"), Text (string 40, index "bytext"), Amount
// (float), and one table cursor.
class Engine {
 public:
  Engine() {
    qlnbench::OpenExclusiveSession(session_, dir_.Path());
    qlnbench::MakeBenchTable(session_, dir_.Path(), "t",
                             {{"Id", QlnDataFile::ctInteger, 0}, {"Text", QlnDataFile::ctString, 40},
                              {"Amount", QlnDataFile::ctFloat, 0}});
    Check(session_.OpenRelation("t", "", 0, 0x0F, false, true) == 1, "open");
    QlnRelation::TQlnRelation& r = *session_.GetRelation(1);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    Check(r.AcquireLock(true) == 0, "write lock");
    for (const qlnbench::MixedRow& row : Rows()) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, row.Id);
      f.SetShortString(f.RecBuffer.data(), 2, row.Text);
      f.SetDouble(f.RecBuffer.data(), 3, false, row.Value);
      Check(r.AppendRec(false, 0) == 0, "append");
    }
    r.Flush(true);
    Check(r.ReleaseLock(true) == 0, "write access end");
    Check(r.CreateIndex("Id", "byid", false, nullptr) == 0, "index on the id");
    Check(r.CreateIndex("Text", "bytext", false, nullptr) == 0, "index on the text");
    cursor_ = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session_, 1);
    Check(cursor_->RegisterHandle() != 0 && cursor_->Open() == 0, "cursor");
  }
  ~Engine() {
    cursor_.reset();
    QlnResult::Discard(session_.Close(), "the measured session is thrown away");
    EngineLoad::UnloadEngine();
  }

  // The sum of the ids and doubles read along the index.
  double WalkById() {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    Check(c.SetAccess("byid.ind", false) == 0, "access");
    c.SetRange(nullptr, nullptr);
    const QlnDataFile::TQlnDataFile& f = *session_.GetRelation(1)->DataFile;
    double sum = 0;
    for (int16_t r = c.First() == 1 ? 0 : -1; r == 0; r = c.MoveBy(1)) {
      int32_t id = 0;
      double amount = 0;
      f.GetInteger(c.RecBuffer.data(), 1, id);
      f.GetDouble(c.RecBuffer.data(), 3, amount);
      sum += id + amount;
    }
    return sum;
  }
  // The records of the text range and the sum of their ids.
  double WalkTextRange() {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    Check(c.SetAccess("bytext.ind", false) == 0, "access");
    Check(c.SetRangeText(kFrom, kTo) == 0, "range");
    const QlnDataFile::TQlnDataFile& f = *session_.GetRelation(1)->DataFile;
    double sum = 0;
    for (int16_t r = c.First() == 1 ? 0 : -1; r == 0; r = c.MoveBy(1)) {
      int32_t id = 0;
      std::string text;
      f.GetInteger(c.RecBuffer.data(), 1, id);
      f.GetShortString(c.RecBuffer.data(), 2, text, 40);
      sum += id + static_cast<double>(text.size()) / 64;
    }
    c.SetRange(nullptr, nullptr);
    return sum;
  }
  int32_t Mark() {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    Check(c.SetAccess("Nummer", false) == 0 && c.UnMark() == 0, "access");
    return c.Mark(u"Amount > 0.7", 1, nullptr);
  }
  // The filter set and made active, the walk through it, the filter
  // off again: the count of the records it let through.
  int32_t CountThroughFilter() {
    QlnBrowser::TQlnBrowser& c = *cursor_;
    Check(c.SetAccess("Nummer", false) == 0, "access");
    Check(c.SetFilter(u"Amount > 0.7", 1) == 0 && c.ActivateFilter(true) == 0, "filter");
    int32_t n = 0;
    for (int16_t r = c.First() == 1 ? 0 : -1; r == 0; r = c.MoveBy(1)) ++n;
    Check(c.ActivateFilter(false) == 0, "filter off");
    return n;
  }

 private:
  qlnbench::ScratchDir dir_;
  QlnSession::TQlnSession session_;
  std::unique_ptr<QlnBrowser::TQlnBrowser> cursor_;
};

// SQLite's side: t(id INTEGER, text TEXT, amount REAL) with indexes on id and
// text, in write-ahead-log mode.
class Peer {
 public:
  Peer() {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    Exec(qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(1, 2)));
    Exec("CREATE TABLE t(id INTEGER, text TEXT, amount REAL)");
    sqlite3_stmt* s = Prepare("INSERT INTO t VALUES(?, ?, ?)");
    Exec("BEGIN");
    for (const qlnbench::MixedRow& row : Rows()) {
      sqlite3_bind_int(s, 1, row.Id);
      sqlite3_bind_text(s, 2, row.Text.data(), static_cast<int>(row.Text.size()), SQLITE_STATIC);
      sqlite3_bind_double(s, 3, row.Value);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
    Exec("CREATE INDEX byid ON t(id)");
    Exec("CREATE INDEX bytext ON t(text)");
  }
  ~Peer() { sqlite3_close(db_); }

  double WalkById() {
    sqlite3_stmt* s = Prepare("SELECT id, amount FROM t ORDER BY id");
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0) + sqlite3_column_double(s, 1);
    sqlite3_finalize(s);
    return sum;
  }
  double WalkTextRange() {
    sqlite3_stmt* s = Prepare("SELECT id, text FROM t WHERE text >= ?1 AND text <= ?2 ORDER BY text");
    sqlite3_bind_text(s, 1, kFrom, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, kTo, -1, SQLITE_STATIC);
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
      sum += sqlite3_column_int(s, 0) + static_cast<double>(sqlite3_column_bytes(s, 1)) / 64;
    sqlite3_finalize(s);
    return sum;
  }
  // The rowids of the matching records, as marks are.
  int32_t Mark() {
    sqlite3_stmt* s = Prepare("SELECT rowid FROM t WHERE amount > ?1");
    sqlite3_bind_double(s, 1, kAbove);
    marks_.clear();
    while (sqlite3_step(s) == SQLITE_ROW) marks_.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return static_cast<int32_t>(marks_.size());
  }
  int32_t CountThroughFilter() {
    sqlite3_stmt* s = Prepare("SELECT count(*) FROM t WHERE amount > ?1");
    sqlite3_bind_double(s, 1, kAbove);
    Check(sqlite3_step(s) == SQLITE_ROW, "count");
    const int32_t n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  }

 private:
  void Exec(const std::string& sql) { qlnbench::SqliteExec(db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return qlnbench::SqlitePrepare(db_, sql); }
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  std::vector<int32_t> marks_;
};

// Both sides are built once for all four benchmarks.
Engine& TheEngine() {
  static Engine engine;
  return engine;
}
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void BM_WalkById(benchmark::State& state) {
  double ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = TheEngine().WalkById(); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = ThePeer().WalkById(); }, nullptr}});
  Check(ours == theirs, "the sides read different records");
}

void BM_WalkTextRange(benchmark::State& state) {
  double ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = TheEngine().WalkTextRange(); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = ThePeer().WalkTextRange(); }, nullptr}});
  Check(ours == theirs, "the sides read different ranges");
}

void BM_MarkAbove(benchmark::State& state) {
  int32_t ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = TheEngine().Mark(); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = ThePeer().Mark(); }, nullptr}});
  Check(ours == theirs, "the sides marked differently");
}

void BM_CountThroughFilter(benchmark::State& state) {
  int32_t ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = TheEngine().CountThroughFilter(); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = ThePeer().CountThroughFilter(); }, nullptr}});
  Check(ours == theirs, "the sides counted differently");
}

BENCHMARK(BM_WalkById)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkTextRange)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkAbove)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountThroughFilter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
