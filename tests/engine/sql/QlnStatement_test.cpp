// SQL statements: text, preparation and plans, and every statement kind on a
// directory database and on a container database.
#include <gtest/gtest.h>

#include "StatementFixture.h"
#include "sessions/QlnBrowser.h"

namespace {

using QlnDataFile::ctInteger;
using QlnDataFile::ctString;
using sqltest::DbKind;
using sqltest::StatementTest;
using sqltest::TRows;
namespace st = QlnStatement;

class Statement : public StatementTest {
 protected:
  void MakePeople() {
    ASSERT_EQ(Make("people.dat", {{"Id", ctInteger, 4}, {"Name", ctString, 20}, {"Dept", ctString, 10},
                                  {"Salary", ctInteger, 4}}),
              0);
    for (const char* sql : {"INSERT INTO people VALUES (1, 'Ann', 'A', 900)",
                            "INSERT INTO people VALUES (2, 'Bob', 'B', 700)",
                            "INSERT INTO people VALUES (3, 'Cid', 'A', 400)",
                            "INSERT INTO people VALUES (4, 'Dan', 'C', 100)",
                            "INSERT INTO people VALUES (5, 'Eve', 'B', 800)"})
      ASSERT_EQ(Run(sql), 0) << sql << ": " << LastError();
  }
};

TEST_P(Statement, InsertSelectUpdateDelete) {
  MakePeople();
  EXPECT_EQ(Query("SELECT Id, Name FROM people WHERE Salary > 500 ORDER BY Name"),
            (TRows{{"1", "Ann"}, {"2", "Bob"}, {"5", "Eve"}}));
  ASSERT_EQ(Run("UPDATE people SET Salary = Salary + 1 WHERE Dept = 'A'"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id, Salary FROM people WHERE Dept = 'A' ORDER BY Id"), (TRows{{"1", "901"}, {"3", "401"}}));
  ASSERT_EQ(Run("DELETE FROM people WHERE Id = 2 OR Id = 4"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id FROM people ORDER BY Id"), (TRows{{"1"}, {"3"}, {"5"}}));
  // Nothing matches: nothing changes, no error.
  EXPECT_EQ(Run("DELETE FROM people WHERE 1 = 0"), 0);
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM people"), (TRows{{"3"}}));
  ASSERT_EQ(Run("DELETE FROM people"), 0) << LastError();
  EXPECT_EQ(Query("SELECT * FROM people"), TRows{});
}

INSTANTIATE_TEST_SUITE_P(Db, Statement, ::testing::Values(DbKind::Directory, DbKind::Container), sqltest::KindName);

}  // namespace
