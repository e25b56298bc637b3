// Delimited text against SQLite's command-line shell, in the same run:
// (1) exporting the first n of 1,000,000 rows of three columns (32-bit id,
// 20-character text, double) from a table to a comma-separated file, (2)
// importing that file into an empty table; n is 100,000 and 1,000,000. The engine reads and appends records through
// the record layer (ReadRec, AppendRec inside one write access) and writes
// and reads the file through TPlainTextTable with quote character " (every
// text quoted), converting values as the engine's text forms; the shell
// (Debian's sqlite3 program, started per round) runs ".mode csv",
// ".output" and a SELECT, and ".import" into an existing table, with its
// default rollback journal and cache.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds. Needs the sqlite3 program.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DirectorySession.h"
#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "platform/RtlFormat.h"
#include "sql/QlnExtTable.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
using qlnbench::MixedRow;
namespace dt = QlnDataFile;

constexpr int32_t kRows = 1000000;
constexpr int kRounds = 3;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The engine's side: t.dat holds the rows, u.dat receives the import.
class Engine {
 public:
  explicit Engine(const std::string& dir) : dir_(dir), services_(1) {
    EngineLoad::LoadEngine();
    qlnbench::UseDirectory(services_, dir_);
    source_ = NewTable("t.dat");
    target_ = NewTable("u.dat");
    Check(source_->AcquireLock(true) == 0, "write lock");
    for (const MixedRow& row : qlnbench::MakeMixedRows(kRows, true)) {
      qlnbench::PutMixedRow(*source_->DataFile, row);
      Check(source_->AppendRec(false, 0) == 0, "append");
    }
    source_->Flush(true);
    Check(source_->ReleaseLock(true) == 0, "write access end");
  }
  ~Engine() {
    QlnResult::Discard(source_->Close(), "the measured table is thrown away");
    QlnResult::Discard(target_->Close(), "the measured table is thrown away");
    source_.reset();
    target_.reset();
    EngineLoad::UnloadEngine();
  }

  std::string File() const { return dir_ + "/ours.txt"; }

  void Export(int32_t n) {
    dt::TQlnDataFile& f = *source_->DataFile;
    QlnExtTable::TPlainTextTable t;
    t.SetTableName(File());
    t.Writing = true;
    t.AddColumn("Id", 16, 4);
    t.AddColumn("Text", 1, 20);
    t.AddColumn("Value", 3, 8);
    t.Open();
    source_->SetAccess(std::string(TQlnRelation::NumStr));
    int16_t code = 0;
    std::string text;
    for (int32_t recNo = source_->ErsteRecNr(true, code); code == 0 && recNo <= n;
         recNo = source_->NaechsteRecNr(true, code)) {
      f.CurRecNo = recNo;
      Check(source_->ReadRec(recNo) == 0, "read");
      int32_t id = 0;
      double value = 0;
      f.GetInteger(f.RecBuffer.data(), 1, id);
      f.GetShortString(f.RecBuffer.data(), 2, text, 255);
      f.GetDouble(f.RecBuffer.data(), 3, value);
      t.Append();
      t.SetFieldString(0, rtl::IntToStr(id));
      t.SetFieldString(1, text);
      t.SetFieldString(2, rtl::FloatToStr(value));
      t.Post();
    }
    t.Close();
  }

  void ClearTarget() { Check(target_->ClearDat() == 0, "clear"); }

  void Import(int32_t n) {
    dt::TQlnDataFile& f = *target_->DataFile;
    QlnExtTable::TPlainTextTable t;
    t.SetTableName(File());
    t.Open();
    Check(target_->AcquireLock(true) == 0, "write lock");
    for (t.First(); !t.Eof(); t.Next()) {
      int64_t id = 0;
      double value = 0;
      Check(rtl::TryStrToInt(t.GetFieldString(0), id) && rtl::TryStrToFloat(t.GetFieldString(2), value), "number");
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, static_cast<int32_t>(id));
      f.SetShortString(f.RecBuffer.data(), 2, t.GetFieldString(1));
      f.SetDouble(f.RecBuffer.data(), 3, false, value);
      Check(target_->AppendRec(false, 0) == 0, "append");
    }
    target_->Flush(true);
    Check(target_->ReleaseLock(true) == 0, "write access end");
    t.Close();
    Check(f.RecCount == n, "rows imported");
  }

 private:
  std::unique_ptr<TQlnRelation> NewTable(const std::string& name) {
    {
      TQlnRelation r(&services_);
      r.DataFile->SetFileName(dir_ + "/" + name);
      qlnbench::AddMixedColumns(*r.DataFile);
      Check(r.NewFile() == 0, "new table");
    }
    auto rel = std::make_unique<TQlnRelation>(&services_);
    rel->DataFile->SetFileName(dir_ + "/" + name);
    rel->OpenMode = 0x10F;
    Check(rel->Open() == 0, "open");
    return rel;
  }

  std::string dir_;
  QlnServices::TQlnServices services_;
  std::unique_ptr<TQlnRelation> source_;
  std::unique_ptr<TQlnRelation> target_;
};

// SQLite's side: t.db with t(id INTEGER, text TEXT, value REAL) holding the
// rows and u receiving the import, driven through the sqlite3 program.
class Peer {
 public:
  explicit Peer(const std::string& dir) : dir_(dir) {
    sqlite3* db = nullptr;
    Check(sqlite3_open((dir_ + "/t.db").c_str(), &db) == SQLITE_OK, "open");
    Exec(db, "CREATE TABLE t(id INTEGER, text TEXT, value REAL)");
    Exec(db, "CREATE TABLE u(id INTEGER, text TEXT, value REAL)");
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &s, nullptr) == SQLITE_OK, "prepare");
    Exec(db, "BEGIN");
    for (const MixedRow& row : qlnbench::MakeMixedRows(kRows, true)) {
      qlnbench::BindMixedRow(s, row);
      Check(sqlite3_step(s) == SQLITE_DONE, "insert");
      sqlite3_reset(s);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(s);
    sqlite3_close(db);
  }

  std::string File() const { return dir_ + "/theirs.csv"; }

  void Export(int32_t n) {
    Shell(".mode csv\n.output " + File() + "\nSELECT * FROM t ORDER BY rowid LIMIT " + std::to_string(n) +
          ";\n.output stdout\n");
  }
  void ClearTarget() { Shell("DELETE FROM u;\n"); }
  void Import() { Shell(".mode csv\n.import " + File() + " u\n"); }

 private:
  static void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite");
  }
  void Shell(const std::string& commands) {
    std::ofstream(dir_ + "/commands.txt") << commands;
    Check(std::system(("sqlite3 -bail " + dir_ + "/t.db < " + dir_ + "/commands.txt").c_str()) == 0, "sqlite3");
  }
  std::string dir_;
};

struct Sides {
  qlnbench::ScratchDir dir;
  Engine engine{dir.Path()};
  Peer peer{dir.Path()};
};

Sides& Shared() {
  static Sides sides;
  return sides;
}

void BM_Export(benchmark::State& state) {
  Sides& s = Shared();
  const auto n = static_cast<int32_t>(state.range(0));
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", nullptr, [&] { s.engine.Export(n); }, nullptr},
                            {"sqlite", nullptr, [&] { s.peer.Export(n); }, nullptr}});
}

void BM_Import(benchmark::State& state) {
  Sides& s = Shared();
  const auto n = static_cast<int32_t>(state.range(0));
  s.engine.Export(n);
  s.peer.Export(n);
  qlnbench::CompareMedians(state, kRounds,
                           {{"ours", [&] { s.engine.ClearTarget(); }, [&] { s.engine.Import(n); }, nullptr},
                            {"sqlite", [&] { s.peer.ClearTarget(); }, [&] { s.peer.Import(); }, nullptr}});
}

}  // namespace

BENCHMARK(BM_Export)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
