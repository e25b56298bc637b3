// A session handle on a fresh database - a directory or a single-file
// container - and SQL run through the statement family of the engine
// interface: the one C-level session of the tests of the engine interface
// (the end-to-end statement tests, and through EngTableFixture.h the
// table, expression and hook tests).
#pragma once

#include "DbKind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "sql/quillon.h"

namespace stmttest {

using qlntest::DbKind;

inline std::string KindName(const ::testing::TestParamInfo<DbKind>& info) {
  return info.param == DbKind::Directory ? "Directory" : "Container";
}

// A zero-terminated wide text.
inline std::vector<uint16_t> Wide(const std::string& text) {
  const std::u16string w = rtl::AnsiToWide(text);
  std::vector<uint16_t> out(w.begin(), w.end());
  out.push_back(0);
  return out;
}

// One row of a result, each value as text: numbers with up to 10
// significant digits, "NULL" for a null value.
using Row = std::vector<std::string>;

inline std::string NumberText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The value of column c of the current row of a table handle as a double;
// false when the column holds no number (or none is set).
inline bool NumberOf(int16_t table, int16_t c, double& v, int32_t& isNull) {
  switch (QlnTableGetDataType(table, c)) {
    case 3:  // float
      return QlnTableGetRecordField(table, nullptr, c, 2, &v, sizeof v, &isNull) == 0;
    case 2:   // small integer
    case 4:   // byte
    case 9:   // auto-increment
    case 16: {  // integer
      int32_t i = 0;
      const bool ok = QlnTableGetRecordField(table, nullptr, c, 1, &i, sizeof i, &isNull) == 0;
      v = i;
      return ok;
    }
    case 20: {  // 64-bit integer
      int64_t i = 0;
      const bool ok = QlnTableGetRecordField(table, nullptr, c, 6, &i, sizeof i, &isNull) == 0;
      v = static_cast<double>(i);
      return ok;
    }
    default:
      return false;
  }
}

// Every row of the cursor behind a table handle, from its first.
inline std::vector<Row> ReadRows(int16_t table) {
  std::vector<Row> rows;
  const int16_t columns = QlnTableGetNumFields(table);
  EXPECT_GT(columns, 0);
  if (QlnTableFirst(table) != 1) return rows;
  do {
    Row row;
    for (int16_t c = 1; c <= columns; ++c) {
      int32_t isNull = 0;
      double v = 0;
      if (NumberOf(table, c, v, isNull)) {
        row.push_back(isNull != 0 ? "NULL" : NumberText(v));
      } else {
        char text[256] = {};
        EXPECT_EQ(QlnTableGetRecordField(table, nullptr, c, 3, text, sizeof text, &isNull), 0) << "column " << c;
        row.push_back(isNull != 0 ? "NULL" : text);
      }
    }
    rows.push_back(row);
  } while (QlnTableMoveBy(table, 1) >= 0 && rows.size() < 100000);
  return rows;
}

// A child's reply to the command what if it came within waitMs; "" while
// the child works on.
inline std::string ReplyIfAny(qlntest::ChildProcess& child, const std::string& what, int waitMs) {
  try {
    return child.Reply(what, waitMs);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).find("does not answer") == std::string::npos) throw;
    return "";
  }
}

// The session's last error (cleared by reading) as number and text; the
// call itself answers 0.
inline std::pair<int16_t, std::string> LastErrorOf(int16_t hdl) {
  int16_t error = 1;
  char text[256] = "#";
  EXPECT_EQ(QlnSessGetLastError(hdl, &error, text, 255), 0);
  return {error, text};
}

class StmtSession {
 public:
  // Opens a session on the database of kind in dir, made fresh unless
  // existing says it is there already; a container is the file
  // containerName in dir.
  StmtSession(const qlntest::TempDir& dir, DbKind kind, bool existing = false,
              const std::string& containerName = "db.qlnd") {
    location_ = dir.Path();
    if (kind == DbKind::Container) {
      location_ = dir.File(containerName);
      if (!existing) {
        EXPECT_EQ(QlnCreateDatabaseFile(location_.c_str(), 4096), 0);
      }
    }
    hdl = QlnCreateSession();
    EXPECT_GT(hdl, 0);
    EXPECT_EQ(QlnSessOpen(hdl, location_.c_str(), 0), 0);
  }
  ~StmtSession() {
    for (int16_t s : statements_) QlnStmtDelete(s);
    if (hdl > 0) {
      EXPECT_EQ(QlnSessDelete(hdl), 0);
    }
  }
  StmtSession(const StmtSession&) = delete;
  StmtSession& operator=(const StmtSession&) = delete;

  // A new statement of the session with the text sql set (the result of
  // setting it in textResult).
  int16_t Statement(const std::string& sql, int16_t* textResult = nullptr) {
    const int16_t s = QlnSessCreateStatement(hdl);
    EXPECT_GT(s, 0);
    statements_.push_back(s);
    const int16_t r = QlnStmtSetSQLText(s, Wide(sql).data());
    if (textResult != nullptr) *textResult = r;
    return s;
  }

  // Sets, prepares and executes sql: the first failing result, else the
  // result of QlnStmtExecute (a result table handle is freed).
  int16_t Exec(const std::string& sql) {
    const int16_t s = Statement(sql);
    int16_t r = QlnStmtPrepare(s, "");
    if (r == 0) r = QlnStmtExecute(s, 0);
    if (r > 0) {
      EXPECT_EQ(QlnTableDelete(r), 0);
      r = 0;
    }
    return r;
  }

  // The rows a SELECT gives; a failure is a test failure and no rows.
  std::vector<Row> Query(const std::string& sql, bool live = false) {
    const int16_t s = Statement(sql);
    int16_t r = QlnStmtPrepare(s, "");
    EXPECT_EQ(r, 0) << sql << ": " << LastError();
    if (r != 0) return {};
    const int16_t table = QlnStmtExecute(s, live ? 1 : 0);
    EXPECT_GT(table, 0) << sql << ": " << LastError();
    if (table <= 0) return {};
    std::vector<Row> rows = ReadRows(table);
    EXPECT_EQ(QlnTableDelete(table), 0);
    return rows;
  }

  // The rows of Query(sql), sorted.
  std::vector<Row> SortedQuery(const std::string& sql) {
    std::vector<Row> rows = Query(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The session's last error as "number text" (cleared by reading).
  std::string LastError() {
    const auto [error, text] = LastErrorOf(hdl);
    return std::to_string(error) + " " + text;
  }

  const std::string& Location() const { return location_; }

  int16_t hdl = 0;

 private:
  std::string location_;
  std::vector<int16_t> statements_;
};

}  // namespace stmttest
