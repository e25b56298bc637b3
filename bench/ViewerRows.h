// The rows of the viewer's benchmarks, the same in both formats: record i
// (1..n) has Id i, Name "Customer " and the 7-digit number
// (i * 7919) mod n, and Grp i mod 10. 7919 is a prime that divides no
// size used here, so Name is unique and out of Id order; record n has the
// smallest Name ("Customer 0000000"). Grp = 3 picks 10% of the records,
// the first of them record 3.
//
// MakeQuillonRows writes the directory database dir with the level-3
// table Rows.dat and its index ByName on Name, through the engine
// interface (the engine must be loaded); MakeSqliteRows writes the SQLite
// file with the table Rows and the index ByName. Both answer an empty text
// or what failed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "sql/quillon.h"

namespace qlnbench {

inline std::string ViewerRowName(int64_t id, int64_t rows) {
  char text[32];
  std::snprintf(text, sizeof text, "Customer %07lld", static_cast<long long>((id * 7919) % rows));
  return text;
}

inline std::string MakeQuillonRows(const std::string& dir, int rows) {
  const int16_t session = QlnCreateSession();
  if (session <= 0) return "no session";
  std::string failed;
  auto check = [&](bool ok, const char* what) {
    if (!ok && failed.empty()) failed = what;
    return failed.empty();
  };
  const std::string file = dir + "/Rows.dat";
  TQlnFieldSpec columns[3] = {};
  const char* names[3] = {"Id", "Name", "Grp"};
  for (int c = 0; c < 3; ++c) {
    std::snprintf(columns[c].Name, sizeof columns[c].Name, "%s", names[c]);
    columns[c].DataType = c == 1 ? QLN_FT_STRING : QLN_FT_INTEGER;
    columns[c].Size = c == 1 ? 30 : 0;
  }
  int16_t relation = 0, cursor = 0;
  if (check(QlnSessOpen(session, dir.c_str(), 0) == 0, "open the database") &&
      check(QlnSessCreateRelation(session, file.c_str(), "", "", 0, 3, 3, columns, 0) == 0, "create Rows.dat") &&
      check((relation = QlnSessOpenRelation(session, file.c_str(), "", 0, 0x0F, 0)) > 0, "open Rows.dat") &&
      check((cursor = QlnTableCreate(relation)) > 0, "a cursor") &&
      check(QlnTableLock(cursor, 2, 1) == 0, "the write lock")) {
    for (int id = 1; id <= rows && failed.empty(); ++id) {
      check(QlnTableAppend(cursor) == 0 && QlnTableSetStr(cursor, "Id", std::to_string(id).c_str()) == 0 &&
                QlnTableSetStr(cursor, "Name", ViewerRowName(id, rows).c_str()) == 0 &&
                QlnTableSetStr(cursor, "Grp", std::to_string(id % 10).c_str()) == 0 &&
                QlnTableAppendConfirm(cursor) == 0,
            "append");
    }
    check(QlnTableUnlock(cursor, 2) == 0, "commit");
  }
  if (cursor > 0) check(QlnTableDelete(cursor) == 0, "free the cursor");
  if (relation > 0) check(QlnRltnCreateIndex(relation, "ByName", "$Name", 0, nullptr) == 0, "index ByName");
  check(QlnSessDelete(session) == 0, "close the database");
  return failed;
}

inline std::string MakeSqliteRows(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  std::string failed;
  auto exec = [&](const char* sql) {
    if (failed.empty() && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      failed = std::string(sql) + ": " + sqlite3_errmsg(db);
    return failed.empty();
  };
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) failed = "open " + file;
  sqlite3_stmt* insert = nullptr;
  if (exec("CREATE TABLE Rows (Id INTEGER, Name TEXT, Grp INTEGER)") && exec("BEGIN") &&
      sqlite3_prepare_v2(db, "INSERT INTO Rows VALUES (?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK) {
    for (int id = 1; id <= rows && failed.empty(); ++id) {
      const std::string name = ViewerRowName(id, rows);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, id % 10);
      if (sqlite3_step(insert) != SQLITE_DONE) failed = "insert";
      sqlite3_reset(insert);
    }
  } else if (failed.empty()) {
    failed = "prepare the insert";
  }
  sqlite3_finalize(insert);
  if (exec("COMMIT")) exec("CREATE INDEX ByName ON Rows (Name)");
  sqlite3_close(db);
  return failed;
}

}  // namespace qlnbench
