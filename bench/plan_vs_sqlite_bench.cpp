// Query plans and result sets against SQLite, each workload on both in the
// same run. Tables: a with 100,000 rows (Id 1..100,000, K = Id - 1) and b
// with 1,000,000 rows (K drawn from 0..149,999, so a third of a's rows have
// no partner and each of the others about 6.7; V a double in 0..1; T a text
// of 20 characters), with an index on b.K on both sides.
// (1) a inner join b on a.K = b.K, summing a.Id and b.V of every row;
// (2) the same as a left outer join (a's rows without partner once, with
//     b's empty record);
// (3) every row of b sorted on T ascending and V descending into a result
//     set, then every row stepped, summing V.
// The engine runs query execution plans (QlnQueryPlan; (3) through a
// result set, QlnResultSet) in a session with the tables opened
// exclusively; SQLite steps the equivalent prepared SELECTs, with its
// write-ahead log, without syncs (the engine never syncs) and with a page
// cache as large as the engine's caches may grow for the two tables (their
// record caches and the index tree, EngineCacheBytes).
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "SqlitePeer.h"
#include "BenchSession.h"
#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnQueryPlan.h"
#include "sessions/QlnResultSet.h"
#include "sessions/QlnSession.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

constexpr int32_t kLeft = 100000;
constexpr int32_t kRight = 1000000;
constexpr int32_t kKeys = 150000;
constexpr int kRounds = 3;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

struct BRow {
  int32_t K;
  double V;
  std::string T;
};

const std::vector<BRow>& RightRows() {
  static const std::vector<BRow> rows = [] {
    std::vector<BRow> r(kRight);
    std::mt19937 random(2026);
    for (BRow& row : r) {
      row.K = static_cast<int32_t>(random() % kKeys);
      row.V = static_cast<double>(random() % 1000000) / 1000000;
      row.T.resize(20);
      for (char& c : row.T) c = static_cast<char>('a' + random() % 26);
    }
    return r;
  }();
  return rows;
}

// The engine's side: a.dat (Id, K) and b.dat (K, V, T) with index "bk" on
// b.K.
class Engine {
 public:
  Engine() {
    qlnbench::OpenExclusiveSession(session_, dir_.Path());
    Make("a", {{"Id", QlnDataFile::ctInteger, 0}, {"K", QlnDataFile::ctInteger, 0}});
    Make("b", {{"K", QlnDataFile::ctInteger, 0}, {"V", QlnDataFile::ctFloat, 0}, {"T", QlnDataFile::ctString, 20}});
    Check(session_.OpenRelation("a", "", 0, 0x0F, false, true) == 1, "open a");
    Check(session_.OpenRelation("b", "", 0, 0x0F, false, true) == 2, "open b");
    Fill(1, kLeft, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      f.SetInteger(f.RecBuffer.data(), 1, false, i + 1);
      f.SetInteger(f.RecBuffer.data(), 2, false, i);
    });
    Fill(2, kRight, [](QlnDataFile::TQlnDataFile& f, int32_t i) {
      const BRow& row = RightRows()[static_cast<size_t>(i)];
      f.SetInteger(f.RecBuffer.data(), 1, false, row.K);
      f.SetDouble(f.RecBuffer.data(), 2, false, row.V);
      f.SetShortString(f.RecBuffer.data(), 3, row.T);
    });
    Check(session_.GetRelation(2)->CreateIndex("K", "bk", false, nullptr) == 0, "index on b.K");
    Check(Qln00::CheckIV(*session_.GetRelation(1), "K", keyA_) == 0, "key of a");
    Check(Qln00::CheckIV(*session_.GetRelation(2), "K", keyB_) == 0, "key of b");
  }
  ~Engine() {
    QlnResult::Discard(session_.Close(), "the measured session is thrown away");
    EngineLoad::UnloadEngine();
  }

  // The plan a x b; the sum of a.Id and b.V over its rows.
  double Join(QlnQueryPlan::TQlnJoinType type) {
    QlnQueryPlan::TQlnQueryExecutionPlan plan(&session_);
    plan.BeginBuild();
    plan.AddRelation(1);
    plan.AddRelation(2);
    plan.AddOperator(type, 1, 2, keyA_, keyB_);
    plan.EndBuild();
    plan.Initialize();
    const QlnServices::TQlnRltnIdxSet both = 6;
    Check(session_.AcquireLocks(both, false) == 0, "locks");
    const QlnDataFile::TQlnDataFile& a = *session_.GetRelation(1)->DataFile;
    const QlnDataFile::TQlnDataFile& b = *session_.GetRelation(2)->DataFile;
    double sum = 0;
    for (bool more = plan.FindFirst(); more; more = plan.FindNext()) {
      int32_t id = 0;
      double v = 0;
      a.GetInteger(a.RecBuffer.data(), 1, id);
      if (b.CurRecNo != 0) b.GetDouble(b.RecBuffer.data(), 2, v);
      sum += id + v;
    }
    Check(session_.ReleaseLocks(both, false) == 0, "locks given back");
    return sum;
  }

  // b sorted on T, -V in a result set; every row stepped: the sum of V.
  double Sorted() {
    QlnResultSet::TQlnResultSet rs(0, &session_);
    auto plan = std::make_unique<QlnQueryPlan::TQlnQueryExecutionPlan>(&session_);
    plan->BeginBuild();
    plan->AddRelation(2);
    plan->EndBuild();
    rs.SetQueryExecutionPlan(std::move(plan));
    Check(rs.SetSchema({}, "$b.T\n$b.V", "T,V", "T, -V") == 0, "schema");
    Check(rs.Open() == 0, "open the result set");
    const QlnServices::TQlnRltnIdxSet bOnly = 4;
    Check(session_.AcquireLocks(bOnly, false) == 0, "locks");
    double sum = 0;
    for (int16_t r = rs.First(); r == 1; r = rs.MoveBy(1)) {
      double v = 0;
      bool isSet = false;
      Check(rs.GetRecordField(rs.RecBuffer.data(), 2, QlnRelation::gfDouble, &v, sizeof v, isSet) == 0, "field");
      sum += v;
    }
    Check(session_.ReleaseLocks(bOnly, false) == 0, "locks given back");
    return sum;
  }

 private:
  void Make(const std::string& name, const std::vector<qlnbench::BenchColumn>& columns) {
    qlnbench::MakeBenchTable(session_, dir_.Path(), name, columns);
  }
  template <class Set>
  void Fill(QlnServices::TQlnRltnIdx idx, int32_t n, Set set) {
    qlnbench::FillBenchTable(*session_.GetRelation(idx), n, set);
  }

  qlnbench::ScratchDir dir_;
  QlnSession::TQlnSession session_;
  QlnDataFile::TIndexVector keyA_{}, keyB_{};
};

// SQLite's side: a(id INTEGER, k INTEGER), b(k INTEGER, v REAL, t TEXT) with
// an index on b.k, in write-ahead-log mode with a 64 MB page cache.
class Peer {
 public:
  Peer() {
    Check(sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    Exec(qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(2, 1)));
    Exec("CREATE TABLE a(id INTEGER, k INTEGER)");
    Exec("CREATE TABLE b(k INTEGER, v REAL, t TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* s = Prepare("INSERT INTO a VALUES(?, ?)");
    for (int32_t i = 0; i < kLeft; ++i) {
      sqlite3_bind_int(s, 1, i + 1);
      sqlite3_bind_int(s, 2, i);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert a");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    s = Prepare("INSERT INTO b VALUES(?, ?, ?)");
    for (const BRow& row : RightRows()) {
      sqlite3_bind_int(s, 1, row.K);
      sqlite3_bind_double(s, 2, row.V);
      sqlite3_bind_text(s, 3, row.T.data(), static_cast<int>(row.T.size()), SQLITE_STATIC);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert b");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
    Exec("CREATE INDEX bk ON b(k)");
    Exec("ANALYZE");
  }
  ~Peer() { sqlite3_close(db_); }

  double Join(bool outer) {
    sqlite3_stmt* s = Prepare(outer ? "SELECT a.id, b.v FROM a LEFT JOIN b ON a.k = b.k"
                                    : "SELECT a.id, b.v FROM a JOIN b ON a.k = b.k");
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0) + sqlite3_column_double(s, 1);
    sqlite3_finalize(s);
    return sum;
  }
  double Sorted() {
    sqlite3_stmt* s = Prepare("SELECT t, v FROM b ORDER BY t, v DESC");
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, 1);
    sqlite3_finalize(s);
    return sum;
  }

 private:
  void Exec(const std::string& sql) { qlnbench::SqliteExec(db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return qlnbench::SqlitePrepare(db_, sql); }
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

// The sums differ only by the order of the additions.
void Same(double a, double b, const char* what) { Check(std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b)), what); }

void BM_InnerJoin(benchmark::State& state) {
  double ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = TheEngine().Join(QlnQueryPlan::tjtInnerJoin); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = ThePeer().Join(false); }, nullptr}});
  Same(ours, theirs, "the sides joined differently");
}

void BM_LeftOuterJoin(benchmark::State& state) {
  double ours = 0, theirs = 0;
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", nullptr, [&] { ours = TheEngine().Join(QlnQueryPlan::tjtLeftOuterJoin); }, nullptr},
       {"sqlite", nullptr, [&] { theirs = ThePeer().Join(true); }, nullptr}});
  Same(ours, theirs, "the sides joined differently");
}

void BM_SortedResultSet(benchmark::State& state) {
  double ours = 0, theirs = 0;
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { ours = TheEngine().Sorted(); }, nullptr},
                            {"sqlite", nullptr, [&] { theirs = ThePeer().Sorted(); }, nullptr}});
  Same(ours, theirs, "the sides sorted different rows");
}

BENCHMARK(BM_InnerJoin)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeftOuterJoin)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedResultSet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
