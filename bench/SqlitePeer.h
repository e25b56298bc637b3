// SQLite as a benchmark peer: a database file that is never synced
// (synchronous=OFF, journal_mode=OFF), as the engine never syncs.
#pragma once

#include <sqlite3.h>

#include <string>

namespace qlnbench {

inline sqlite3* OpenUnsyncedSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace qlnbench
