// SQLite as a benchmark peer: a database file that is never synced
// (synchronous=OFF, journal_mode=OFF), as the engine never syncs.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/QlnBTree.h"
#include "tables/QlnDataFile.h"

namespace qlnbench {

// One memory budget for both sides: the bytes the engine's caches may hold
// for `tables` tables with `indexes` index trees in all (each table's
// record cache at its limit, each tree's page cache at its default size,
// the trees of the process together at most their process limit).
inline uint64_t EngineCacheBytes(int tables, int indexes) {
  const uint64_t trees = std::min<uint64_t>(uint64_t{QlnBTree::TQlnBTree::DefaultCacheSize} * indexes,
                                            QlnBTree::TQlnBTree::ProcessCacheLimit());
  return uint64_t{QlnDataFile::TQlnDataFile::RecordCacheLimit()} * tables + trees;
}

// The pragma that gives SQLite a page cache of that many bytes.
inline std::string SqliteCacheSize(uint64_t bytes) {
  return "PRAGMA cache_size=-" + std::to_string(bytes / 1024) + ";";
}

inline sqlite3* OpenUnsyncedSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr);
  return db;
}

// A statement or a list of them; throws on failure.
inline void SqliteExec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

// A prepared statement that the caller finalizes; throws on failure.
inline sqlite3_stmt* SqlitePrepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  return s;
}

// Steps a prepared UPDATE or DELETE (its commit included) and resets it:
// the rows it changed; throws on failure.
inline int32_t SqliteChange(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(s);
  return sqlite3_changes(db);
}

}  // namespace qlnbench
