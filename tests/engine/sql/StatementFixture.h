// Sessions on a directory database and on a container database for running
// SQL statements (QlnStatement), with helpers that run a text and read the
// rows of its result cursor as texts.
#pragma once

#include "DbKind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EmptyContainer.h"
#include "SessionFixture.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "sessions/QlnResultSet.h"
#include "sql/QlnStatement.h"

namespace sqltest {

using qlntest::DbKind;

inline std::string KindName(const ::testing::TestParamInfo<DbKind>& info) {
  return info.param == DbKind::Directory ? "Directory" : "Container";
}

using TRows = std::vector<std::vector<std::string>>;

class StatementTest : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    if (GetParam() == DbKind::Container) {
      location_ = dir.File("db.qlnd");
      qlntest::MakeEmptyContainer(location_);
    } else {
      location_ = dir.Path();
    }
    ASSERT_EQ(qlntest::OpenSession(session, location_), 0);
    session.Services->SetPrivateDir(priv.Path());
  }

  // The directory Prepare is given: the database's in a directory database.
  std::string Directory() const { return GetParam() == DbKind::Container ? std::string() : location_; }

  int16_t Make(const std::string& name, const std::vector<qlntest::TColumn>& columns,
               const std::string& password = "") {
    return qlntest::MakeTable(session, name, columns, password);
  }

  // A new statement with text, prepared: SetText's or Prepare's result.
  int16_t Prepare(const std::string& sql, std::unique_ptr<QlnStatement::TQlnStatement>& statement) {
    statement = std::make_unique<QlnStatement::TQlnStatement>(&session);
    if (const int16_t r = statement->SetText(rtl::AnsiToWide(sql)); r != 0) return r;
    return statement->Prepare(Directory());
  }

  // Runs sql: the first non-zero result of SetText, Prepare and Execute.
  // The result cursor, if any, becomes cursor.
  int16_t Run(const std::string& sql, bool live = false) {
    std::unique_ptr<QlnStatement::TQlnStatement> statement;
    if (const int16_t r = Prepare(sql, statement); r != 0) return r;
    const int16_t r = statement->Execute(QlnStatement::tctStatic, live);
    cursor = statement->DetachResultCursor();
    return r;
  }

  // A number without the zeros after its decimal point ("3.000" is "3").
  static std::string Trimmed(std::string text) {
    if (text.find('.') == std::string::npos || text.find_first_not_of("-0123456789.") != std::string::npos) return text;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }

  // The rows of a cursor, every column as text (a null as "<null>"); with
  // backward read from the last row to the first, and answered in the
  // cursor's order.
  static TRows Rows(QlnCursor::TQlnCursor& c, bool backward = false) {
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(std::max(c.GetRecordSize(), 1)));
    for (int16_t r = backward ? c.Last() : c.First(); r == 1 || r == 0; r = c.MoveBy(backward ? -1 : 1)) {
      if (c.GetRecord(record.data()) != 0) break;
      std::vector<std::string> row;
      for (int32_t col = 1; col <= c.GetCountFields(); ++col) {
        char text[300] = {};
        bool isSet = false;
        const int16_t e = c.GetRecordField(record.data(), col, QlnRelation::gfText, text, sizeof text - 1, isSet);
        row.push_back(e != 0 ? "<error>" : isSet ? Trimmed(text) : "<null>");
      }
      rows.push_back(row);
    }
    if (backward) std::reverse(rows.begin(), rows.end());
    return rows;
  }

  // Runs a SELECT and answers its rows (a failure as one row "<code>").
  TRows Query(const std::string& sql, bool live = false) {
    if (const int16_t r = Run(sql, live); r != 0 || cursor == nullptr)
      return {{"<" + std::to_string(r) + "> " + LastError()}};
    return Rows(*cursor);
  }

  std::string LastError() const { return session.Services->LastErrorText; }

  qlntest::TempDir dir;
  qlntest::TempDir priv;
  std::string location_;
  QlnSession::TQlnSession session;
  std::unique_ptr<QlnCursor::TQlnCursor> cursor;
};

}  // namespace sqltest
