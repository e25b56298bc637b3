// Adding one column to a table with two indexes (on Id and on Text) and n
// records (MixedRows.h): the session's restructure against SQLite doing
// the same by hand in one transaction (a new table, INSERT ... SELECT, the
// old table dropped, the new one renamed, both indexes made again), with
// its rollback journal in WAL mode and without syncs, as the engine never
// syncs, and its default cache. Each round restructures a fresh copy of
// the same table on both sides (the copy is not timed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"
#include "tables/QlnTypes.h"

namespace {

namespace fs = std::filesystem;

// from is the 1-based number of the existing column that supplies the data, or 0 for a column
// without a source. A name too long for f.Name is cut to fit, terminator included.
QlnTypes::TQlnFieldSpec Field(const char* name, uint16_t type, int32_t size, uint16_t from) {
  QlnTypes::TQlnFieldSpec f;
  std::snprintf(f.Name, sizeof f.Name, "%s", name);
  f.DataType = type;
  f.Size = size;
  f.FieldNo = from;
  return f;
}

// The journal mode is stored in the database file, but synchronous belongs to the connection, so
// it has to be set again on every open.
sqlite3* OpenWal(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  return db;
}

// Clears what the previous round left in the target, then copies a flat directory: copy_file
// throws on a subdirectory, and the parent of the target must already exist.
void CopyDirectory(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(from)) fs::copy_file(entry.path(), fs::path(to) / entry.path().filename());
}

void BM_AddColumn(benchmark::State& state) {
  EngineLoad::LoadEngine();
  const auto n = static_cast<int32_t>(state.range(0));
  qlnbench::ScratchDir scratch;
  const std::string templ = scratch.Path() + "/template", work = scratch.Path() + "/work";
  fs::create_directory(templ);
  const std::vector<qlnbench::MixedRow> rows = qlnbench::MakeMixedRows(n, true);

  // The engine's table, made once.
  {
    // The session ends with this block, before the first copy of the template is taken.
    QlnSession::TQlnSession session;
    session.SetLocation(templ);
    if (session.Open(1) != 0) throw std::runtime_error("session");
    std::string language, password;
    const std::vector<QlnTypes::TQlnFieldSpec> fields{Field("Id", QlnDataFile::ctInteger, 0, 0),
                                                       Field("Text", QlnDataFile::ctString, 20, 0),
                                                       Field("Value", QlnDataFile::ctFloat, 0, 0)};
    if (session.CreateRelation("t", fields, language, password, 0, QlnSession::rfmNone, 3) != 0)
      throw std::runtime_error("new table");
    const int16_t h = session.OpenRelation("t", "", 0, 0x10F, false, true);
    QlnRelation::TQlnRelation& r = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
    r.WaitWrite();
    for (const qlnbench::MixedRow& row : rows) {
      qlnbench::PutMixedRow(*r.DataFile, row);
      r.AppendRec(false, 0);
    }
    // The flush comes while the write semaphore is still held. Its result is kept rather than
    // tested here, so that EndWrite runs even after a failed flush.
    const int16_t flushed = r.FlushChecked(true);
    if (r.EndWrite() != 0 || flushed != 0) throw std::runtime_error("the template's records are not written");
    r.CreateIndex("Id", "byid", false, nullptr);
    r.CreateIndex("Text", "bytext", false, nullptr);
  }
  // SQLite's, made once.
  {
    sqlite3* db = OpenWal(templ + "/peer.db");
    // The open BEGIN puts all inserts into one transaction, which the COMMIT below ends.
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER, text TEXT, value REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (const qlnbench::MixedRow& row : rows) {
      qlnbench::BindMixedRow(insert, row);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The truncating checkpoint moves the log's content into peer.db, so each round's copy starts
    // with an empty log.
    sqlite3_exec(db, "COMMIT; CREATE INDEX byid ON t(id); CREATE INDEX bytext ON t(text); PRAGMA wal_checkpoint(TRUNCATE);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // The first three columns take their data from old columns 1 to 3; Extra has source 0, being
  // new.
  const std::vector<QlnTypes::TQlnFieldSpec> added{
      Field("Id", QlnDataFile::ctInteger, 0, 1), Field("Text", QlnDataFile::ctString, 20, 2),
      Field("Value", QlnDataFile::ctFloat, 0, 3), Field("Extra", QlnDataFile::ctString, 10, 0)};
  std::unique_ptr<QlnSession::TQlnSession> session;
  int16_t handle = 0;
  sqlite3* peer = nullptr;
  // Set inside the timed steps and reported after all rounds, so a failure does not break off the
  // comparison.
  bool failed = false;
  qlnbench::CompareMedians(
      state, n >= 1000000 ? 3 : 5,
      {{"quillon",
        [&] {
          // Both sides use the same work directory and wipe it here, so each side's last step has
          // to let go of its files before the other begins.
          CopyDirectory(templ, work);
          session = std::make_unique<QlnSession::TQlnSession>();
          session->SetLocation(work);
          if (session->Open(1) != 0) throw std::runtime_error("session");
          // The handle belongs to this round's session, so it is fetched anew each time.
          handle = session->OpenRelation("t", "", 0, 0x10F, false, true);
        },
        [&] {
          if (session->AlterRelation(QlnSession::TQlnSession::GetRltnIdx(handle), "", "", 0, 3, added, nullptr) != 0)
            failed = true;
        },
        [&] { session.reset(); }},
       {"sqlite",
        [&] {
          CopyDirectory(templ, work);
          peer = OpenWal(work + "/peer.db");
        },
        [&] {
          // Dropping t also drops its indexes, which frees the names byid and bytext for the new
          // ones. Existing rows get NULL in extra, and sqlite3_exec stops at the first statement
          // that fails.
          const char* sql =
              "BEGIN; CREATE TABLE t2(id INTEGER, text TEXT, value REAL, extra TEXT);"
              "INSERT INTO t2 SELECT id, text, value, NULL FROM t; DROP TABLE t; ALTER TABLE t2 RENAME TO t;"
              "CREATE INDEX byid ON t(id); CREATE INDEX bytext ON t(text); COMMIT;";
          if (sqlite3_exec(peer, sql, nullptr, nullptr, nullptr) != SQLITE_OK) failed = true;
        },
        [&] { sqlite3_close(peer); }}});
  if (failed) state.SkipWithError("a restructure failed");
  state.counters["records"] = n;
}

// One iteration is enough, since the 3 or 5 rounds run inside CompareMedians: 3 for 1,000,000
// records, 5 for the smaller tables.
BENCHMARK(BM_AddColumn)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
