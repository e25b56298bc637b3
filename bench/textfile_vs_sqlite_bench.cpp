// Delimited text against SQLite's command-line shell, in the same run:
// (1) exporting the first n of 1,000,000 rows of three columns (32-bit id,
// 20-character text, double) from a table to a comma-separated file, (2)
// importing that file into an empty table; n is 100,000 and 1,000,000. The engine reads and appends records through
// the record layer (ReadRec, AppendRec inside one write access) and writes
// and reads the file through TPlainTextTable with quote character " (every
// text quoted), converting values as the engine's text forms; the shell
// (Debian's sqlite3 program) runs ".mode csv", ".output" and a SELECT, and
// ".import" into an existing table. The shell is one process for the whole
// run, started outside the time and fed its commands through a pipe; only
// the commands of the workload are timed (each ends when the shell has
// answered the marker that follows them). Settings like ours: no syncs
// (synchronous=OFF; the engine never syncs), the write-ahead log (the
// engine writes no journal for appends, and a write access that does not
// end leaves the rows before it), and a page cache as large as the
// engine's record cache of one table. Both imports are checked: every row
// of the file arrives, with the same ids and values on both sides.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we are
// faster) per benchmark, medians of the rounds. Needs the sqlite3 program.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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
#include "platform/RtlFormat.h"
#include "sql/QlnExtTable.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;
using qlnbench::MixedRow;
namespace dt = QlnDataFile;

constexpr int32_t kRows = 1000000;
constexpr int kRounds = 3;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The same text for the same import on both sides.
std::string Summary(int64_t count, int64_t ids, double values) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld,%lld,%.3f", static_cast<long long>(count), static_cast<long long>(ids),
                values);
  return text;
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

  // The count, the sum of the ids and of the values of the imported rows.
  std::string Imported() {
    int64_t ids = 0;
    double values = 0;
    qlnbench::ForEachRecord(*target_, [&](const dt::TQlnDataFile& f) {
      int32_t id = 0;
      double value = 0;
      f.GetInteger(f.RecBuffer.data(), 1, id);
      f.GetDouble(f.RecBuffer.data(), 3, value);
      ids += id;
      values += value;
    });
    return Summary(target_->DataFile->RecCount, ids, values);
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

// The sqlite3 program on one database for the whole run: commands go to it
// through a pipe, its answers come back through another.
class Shell {
 public:
  explicit Shell(const std::string& db) {
    int in[2], out[2];
    Check(pipe(in) == 0 && pipe(out) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string program = "sqlite3", bail = "-bail", name = db;
    char* argv[] = {program.data(), bail.data(), name.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    Check(spawned == 0, "the sqlite3 program cannot be started");
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    Check(to_ != nullptr && from_ != nullptr, "pipe streams");
  }
  ~Shell() {
    if (to_ != nullptr) fclose(to_);  // end of input: the shell ends
    if (from_ != nullptr) fclose(from_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  // Runs the commands and waits for the shell to finish them: what they
  // printed. A failing command ends the shell (-bail): an error.
  std::string Run(const std::string& commands) {
    static const std::string marker = "--commands-done--";
    Check(std::fputs((commands + "\n.print " + marker + "\n").c_str(), to_) >= 0 && std::fflush(to_) == 0,
          "sqlite3 gone");
    std::string printed;
    char line[4096];
    while (std::fgets(line, sizeof line, from_) != nullptr) {
      if (marker + "\n" == line) return printed;
      printed += line;
    }
    throw std::runtime_error("sqlite3 failed: " + printed);
  }

 private:
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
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
    shell_ = std::make_unique<Shell>(dir_ + "/t.db");
    shell_->Run("PRAGMA journal_mode=WAL;\nPRAGMA synchronous=OFF;\n" +
                qlnbench::SqliteCacheSize(qlnbench::EngineCacheBytes(1, 0)) + "\n.mode csv");
  }

  std::string File() const { return dir_ + "/theirs.csv"; }

  void Export(int32_t n) {
    shell_->Run(".output " + File() + "\nSELECT * FROM t ORDER BY rowid LIMIT " + std::to_string(n) +
                ";\n.output stdout");
  }
  void ClearTarget() { shell_->Run("DELETE FROM u;"); }
  void Import() { shell_->Run(".import " + File() + " u"); }
  std::string Imported() {
    std::string counts = shell_->Run(".mode list\n.separator ,\nSELECT count(*), total(id), printf('%.3f', total(value)) FROM u;\n.mode csv");
    while (!counts.empty() && (counts.back() == '\n' || counts.back() == '\r')) counts.pop_back();
    // total() answers a double: the ids' sum as an integer.
    const size_t first = counts.find(','), second = counts.find(',', first + 1);
    Check(first != std::string::npos && second != std::string::npos, "sqlite3 counts: " + counts);
    return Summary(std::stoll(counts.substr(0, first)),
                   static_cast<int64_t>(std::stod(counts.substr(first + 1, second - first - 1))),
                   std::stod(counts.substr(second + 1)));
  }

 private:
  static void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite");
  }
  std::string dir_;
  std::unique_ptr<Shell> shell_;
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
  const std::string ours = s.engine.Imported(), theirs = s.peer.Imported();
  Check(ours == theirs, "the imports differ: " + ours + " against SQLite's " + theirs);
}

}  // namespace

BENCHMARK(BM_Export)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
