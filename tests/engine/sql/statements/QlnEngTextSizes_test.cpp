// Text columns of every SQL text type and of the sizes at the edges (one
// character, two, the largest) keep what is written to them, through
// INSERT and UPDATE statements and through a table cursor, on both kinds
// of database: a one-character text column is stored in the table's char
// form and must take its text as the longer ones do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

class TextSizes : public ::testing::TestWithParam<DbKind> {
 protected:
  struct TColumn {
    std::string Name;
    std::string Type;  // the SQL type word
    int Size;
  };
  // Every text type at sizes 1, 2 and its largest.
  static std::vector<TColumn> Columns() {
    std::vector<TColumn> columns;
    for (const char* type : {"CHAR", "VARCHAR", "WCHAR", "VARWCHAR"})
      for (int size : {1, 2, 255}) columns.push_back({std::string(type) + std::to_string(size), type, size});
    return columns;
  }
  // A value that fills a column of size n, different for each round.
  static std::string Filled(int n, char first) {
    std::string text;
    for (int i = 0; i < n; ++i) text.push_back(static_cast<char>(first + i % 20));
    return text;
  }
  void MakeTable() {
    std::string sql = "CREATE TABLE t (Id INTEGER";
    for (const TColumn& c : Columns()) sql += ", " + c.Name + " " + c.Type + "(" + std::to_string(c.Size) + ")";
    ASSERT_EQ(db.Exec(sql + ")"), 0) << db.LastError();
  }
  // The row expected when each column holds Filled(size, first).
  static Row Expected(int id, char first) {
    Row row{std::to_string(id)};
    for (const TColumn& c : Columns()) row.push_back(Filled(c.Size, first));
    return row;
  }
  std::vector<Row> All() {
    std::string sql = "SELECT Id";
    for (const TColumn& c : Columns()) sql += ", " + c.Name;
    return db.Query(sql + " FROM t ORDER BY Id");
  }

  qlntest::TempDir dir;
  StmtSession db{dir, GetParam()};
};

TEST_P(TextSizes, StatementsStoreEveryTextSize) {
  MakeTable();
  std::string names = "Id", values = "1";
  std::string sets;
  for (const TColumn& c : Columns()) {
    names += ", " + c.Name;
    values += ", '" + Filled(c.Size, 'a') + "'";
    sets += (sets.empty() ? "" : ", ") + c.Name + " = '" + Filled(c.Size, 'B') + "'";
  }
  ASSERT_EQ(db.Exec("INSERT INTO t (" + names + ") VALUES (" + values + ")"), 0) << db.LastError();
  ASSERT_EQ(db.Exec("INSERT INTO t (" + names + ") VALUES (" + values.replace(0, 1, "2") + ")"), 0)
      << db.LastError();
  EXPECT_EQ(All(), (std::vector<Row>{Expected(1, 'a'), Expected(2, 'a')}));
  ASSERT_EQ(db.Exec("UPDATE t SET " + sets + " WHERE Id = 2"), 0) << db.LastError();
  EXPECT_EQ(All(), (std::vector<Row>{Expected(1, 'a'), Expected(2, 'B')}));
  // A text longer than the column is cut to its size.
  ASSERT_EQ(db.Exec("UPDATE t SET " + Columns()[0].Name + " = 'xyz' WHERE Id = 1"), 0) << db.LastError();
  EXPECT_EQ(db.Query("SELECT " + Columns()[0].Name + " FROM t WHERE Id = 1"), (std::vector<Row>{{"x"}}));
}

TEST_P(TextSizes, ACursorStoresEveryTextSize) {
  MakeTable();
  const int16_t rel = QlnSessOpenRelation(db.hdl, "t.dat", nullptr, 0, 0x0F, 0);
  ASSERT_GT(rel, 0) << db.LastError();
  const int16_t table = QlnTableCreate(rel);
  ASSERT_GT(table, 0);
  const std::vector<TColumn> columns = Columns();
  // Record 1 by field texts, record 2 by a column record.
  ASSERT_EQ(QlnTableAppend(table), 0);
  ASSERT_EQ(QlnTableSetStr(table, "Id", "1"), 0);
  for (const TColumn& c : columns) ASSERT_EQ(QlnTableSetStr(table, c.Name.c_str(), Filled(c.Size, 'a').c_str()), 0);
  ASSERT_EQ(QlnTableAppendConfirm(table), 0) << db.LastError();
  ASSERT_EQ(QlnTableAppend(table), 0);
  std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(table)));
  ASSERT_EQ(QlnTableInitRecord(table, record.data()), 0);
  const int32_t two = 2;
  ASSERT_EQ(QlnTableSetRecordField(table, record.data(), 1, 1, &two, 0), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string text = Filled(columns[i].Size, 'k');
    ASSERT_EQ(QlnTableSetRecordField(table, record.data(), static_cast<int32_t>(i + 2), 3, text.c_str(), 0), 0)
        << columns[i].Name;
  }
  ASSERT_EQ(QlnTableSetRecord(table, record.data()), 0);
  ASSERT_EQ(QlnTableAppendConfirm(table), 0) << db.LastError();
  EXPECT_EQ(stmttest::ReadRows(table), (std::vector<Row>{Expected(1, 'a'), Expected(2, 'k')}));
  // An edit through the cursor; the statements read what the cursor wrote.
  ASSERT_EQ(QlnTableFirst(table), 1);
  ASSERT_EQ(QlnTableEdit(table), 0);
  for (const TColumn& c : columns) ASSERT_EQ(QlnTableSetStr(table, c.Name.c_str(), Filled(c.Size, 'M').c_str()), 0);
  ASSERT_EQ(QlnTableEditConfirm(table), 0) << db.LastError();
  EXPECT_EQ(QlnTableDelete(table), 0);
  EXPECT_EQ(All(), (std::vector<Row>{Expected(1, 'M'), Expected(2, 'k')}));
}

INSTANTIATE_TEST_SUITE_P(Db, TextSizes, ::testing::Values(DbKind::Directory, DbKind::Container), stmttest::KindName);

}  // namespace
