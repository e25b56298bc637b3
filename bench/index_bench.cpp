// Indexes: building an index over 1 million records (a 32-bit integer key
// and a 40-character string key) and appending 1 million records to a table
// with one and with three indexes, each against SQLite on an equivalent
// table in the same run (CREATE INDEX; INSERT in one transaction through a
// prepared statement). Both sides run without syncing to disk: the engine
// never syncs, SQLite runs with synchronous=OFF, its write-ahead log
// (journal_mode=WAL) and a 64 MB page cache (cache_size=-65536).
//
// Expression indexes (a number and a 40-character text expression) against
// SQLite's indexes on the same expressions: built over 1 million records,
// and appended to. They need a session, whose coder and solver compile and
// evaluate the expressions, and a session keeps the table alive while keys
// are compared; so the column index is measured in a session too, as the
// reference for what the expression adds.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DirectorySession.h"
#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
namespace dt = QlnDataFile;

constexpr int32_t kRecords = 1000000;
constexpr int kRounds = 3;

struct Row {
  int32_t Num;
  std::string Name;  // 40 characters
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> v(kRecords);
    std::mt19937 random(2026);
    for (Row& row : v) {
      row.Num = static_cast<int32_t>(random());
      row.Name.resize(40);
      for (char& c : row.Name) c = static_cast<char>('a' + random() % 26);
    }
    return v;
  }();
  return rows;
}

// The engine's side: a level-3 table Num (integer), Name (string 40),
// opened exclusively (no lock file); on bare services or, InSession, as a
// table of a session on the directory.
class Engine {
 public:
  explicit Engine(bool InSession = false) : services_(1) {
    EngineLoad::LoadEngine();
    if (InSession) {
      session_ = std::make_unique<QlnSession::TQlnSession>();
      session_->SetLocation(dir_.Path());
      session_->Exclusive = true;
      if (session_->Open(1) != 0) throw std::runtime_error("session");
    } else {
      qlnbench::UseDirectory(services_, dir_.Path());
    }
    TQlnRelation r(Services());
    r.DataFile->SetFileName(dir_.Path() + "/t.dat");
    r.DataFile->Level = 3;
    r.DataFile->AddColumn("Num", dt::ctInteger, 0, 0, "");
    r.DataFile->AddColumn("Name", dt::ctString, 40, 0, "");
    r.NewFile();
    Open();
  }
  ~Engine() {
    if (session_) {
      session_.reset();
    } else {
      QlnResult::Discard(rel_->Close(), "the measured table is thrown away");
      owned_.reset();
    }
    EngineLoad::UnloadEngine();
  }

  TQlnRelation& Rel() { return *rel_; }
  // Appends rows 0..n-1, keeping every index in step.
  void Append(int32_t n) {
    dt::TQlnDataFile& f = *rel_->DataFile;
    const auto& rows = Rows();
    for (int32_t i = 0; i < n; ++i) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, rows[static_cast<size_t>(i)].Num);
      f.SetShortString(f.RecBuffer.data(), 2, rows[static_cast<size_t>(i)].Name);
      f.WriteRec(f.RecCount + 1);
      ++f.RecCount;
      rel_->RecordCountChanged();
      rel_->AddRecordToIndex();
    }
    f.DoPutFileSize();
  }
  // No records and no user indexes.
  void Reset() {
    while (rel_->IndexCount > 0) rel_->DelInd(static_cast<uint8_t>(rel_->IndexCount));
    if (rel_->ClearDat() != 0) throw std::runtime_error("the table cannot be emptied");
  }

 private:
  QlnServices::TQlnServices* Services() { return session_ ? session_->Services.get() : &services_; }
  void Open() {
    if (session_) {
      if (session_->OpenRelation("t", "", 0, 0x0F, false, true) < 1) throw std::runtime_error("open table");
      rel_ = session_->GetRelation(1);
      return;
    }
    owned_ = std::make_unique<TQlnRelation>(&services_);
    rel_ = owned_.get();
    rel_->DataFile->SetFileName(dir_.Path() + "/t.dat");
    rel_->OpenMode = 0x10F;
    rel_->Open();
  }

  qlnbench::ScratchDir dir_;
  QlnServices::TQlnServices services_;
  std::unique_ptr<QlnSession::TQlnSession> session_;
  std::unique_ptr<TQlnRelation> owned_;
  TQlnRelation* rel_ = nullptr;
};

// SQLite's side: t(num INTEGER, name TEXT).
class Peer {
 public:
  Peer() {
    sqlite3_open((dir_.Path() + "/t.db").c_str(), &db_);
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    Exec("CREATE TABLE t(num INTEGER, name TEXT)");
  }
  ~Peer() { sqlite3_close(db_); }
  void Exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  void Append(int32_t n) {
    const auto& rows = Rows();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    Exec("BEGIN");
    for (int32_t i = 0; i < n; ++i) {
      sqlite3_bind_int(insert, 1, rows[static_cast<size_t>(i)].Num);
      sqlite3_bind_text(insert, 2, rows[static_cast<size_t>(i)].Name.data(), 40, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
  void Reset() {
    Exec("DROP TABLE t");
    Exec("CREATE TABLE t(num INTEGER, name TEXT)");
  }

 private:
  qlnbench::ScratchDir dir_;
  sqlite3* db_ = nullptr;
};

// CREATE INDEX over a full table.
void Build(benchmark::State& state, const char* definition, const char* column, bool inSession = false) {
  Engine engine(inSession);
  Peer peer;
  engine.Append(kRecords);
  peer.Append(kRecords);
  qlnbench::CompareMedians(
      state, kRounds,
      {{"ours", nullptr, [&] { engine.Rel().CreateIndex(definition, "i", false, nullptr); },
        [&] { engine.Rel().DelInd(1); }},
       {"sqlite", nullptr, [&] { peer.Exec(std::string("CREATE INDEX i ON t(") + column + ")"); },
        [&] { peer.Exec("DROP INDEX i"); }}});
}

// An index of ours and SQLite's equivalent.
struct IndexPair {
  const char* Ours;
  const char* Theirs;
};

// Appending to an empty table that has the indexes.
void Insert(benchmark::State& state, const std::vector<IndexPair>& indexes, bool inSession = false) {
  Engine engine(inSession);
  Peer peer;
  auto prepareOurs = [&] {
    engine.Reset();
    for (size_t i = 0; i < indexes.size(); ++i)
      engine.Rel().CreateIndex(indexes[i].Ours, "i" + std::to_string(i), false, nullptr);
  };
  auto preparePeer = [&] {
    peer.Reset();
    for (size_t i = 0; i < indexes.size(); ++i)
      peer.Exec("CREATE INDEX i" + std::to_string(i) + " ON t(" + indexes[i].Theirs + ")");
  };
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", prepareOurs, [&] { engine.Append(kRecords); }, nullptr},
                            {"sqlite", preparePeer, [&] { peer.Append(kRecords); }, nullptr}});
}

void BM_CreateIndexInteger(benchmark::State& s) { Build(s, "Num", "num"); }
void BM_CreateIndexString40(benchmark::State& s) { Build(s, "Name", "name"); }
void BM_InsertOneIndex(benchmark::State& s) { Insert(s, {{"Num", "num"}}); }
void BM_InsertThreeIndexes(benchmark::State& s) {
  Insert(s, {{"Num", "num"}, {"Name", "name"}, {"-Num, Name", "num DESC, name"}});
}
void BM_CreateIndexIntegerInSession(benchmark::State& s) { Build(s, "Num", "num", true); }
void BM_CreateIndexNumberExpression(benchmark::State& s) { Build(s, "(Num * 2)", "num * 2", true); }
void BM_CreateIndexTextExpression(benchmark::State& s) { Build(s, "(Upper(Name)):40", "upper(name)", true); }
void BM_InsertOneIndexInSession(benchmark::State& s) { Insert(s, {{"Num", "num"}}, true); }
void BM_InsertNumberExpression(benchmark::State& s) { Insert(s, {{"(Num * 2)", "num * 2"}}, true); }

BENCHMARK(BM_CreateIndexInteger)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateIndexString40)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertOneIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertThreeIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateIndexIntegerInSession)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateIndexNumberExpression)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateIndexTextExpression)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertOneIndexInSession)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertNumberExpression)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
