// The distinct rows of a SELECT: kept in its result set while they fit into
// the session's work memory, in a work table of the private directory
// beyond it, with the same rows in the same order either way, on a
// directory database and on a container database.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "StatementFixture.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnResultSet.h"

namespace {

using sqltest::DbKind;
using sqltest::TRows;
namespace st = QlnStatement;
namespace dt = QlnDataFile;

// The files this process has open.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

class StatementWorkMemory : public sqltest::StatementTest {
 protected:
  // A table of every kind of column DISTINCT tells apart, each value
  // several times (texts also in other cases), in no order.
  void MakeItems() {
    ASSERT_EQ(Make("items.dat", {{"Id", dt::ctAutoInc, 1, "Id"},
                                 {"N", dt::ctInteger, 4, "", dt::cfNullable},
                                 {"S", dt::ctSmallInt, 2},
                                 {"Y", dt::ctByte, 0},
                                 {"F", dt::ctFloat, 8},
                                 {"Name", dt::ctString, 12},
                                 {"Ok", dt::ctBoolean, 0},
                                 {"Day", dt::ctDate, 0},
                                 {"At", dt::ctTime, 0},
                                 {"Wide", dt::ctWideString, 12},
                                 {"Note", dt::ctMemo, 1}}),
              0);
    const char* names[] = {"pear", "Apple", "fig", "APPLE", "plum", "Pear"};
    std::string sql;
    for (int i = 0; i < 90; ++i) {
      const int k = (i * 7) % 15;
      sql += "INSERT INTO items (N, S, Y, F, Name, Ok, Day, At, Wide, Note) VALUES (" +
             (k == 3 ? std::string("NULL") : std::to_string(k % 5)) + ", " + std::to_string(k % 4 - 1) + ", " +
             std::to_string(k % 3) + ", " + std::to_string(k % 6) + ".25, '" + names[k % 6] + "', " +
             (k % 2 == 0 ? "TRUE" : "FALSE") + ", '0" + std::to_string(1 + k % 3) + ".02.2024', '1" +
             std::to_string(k % 2) + ":30', '" + names[(k + 1) % 6] + "', 'note " + std::to_string(k % 4) + "'); ";
    }
    ASSERT_EQ(Run(sql), 0) << LastError();
  }

  // The table made again as MakeItems made it.
  void MakeItemsAgain() {
    ASSERT_EQ(Run("DROP TABLE items"), 0) << LastError();
    MakeItems();
  }

  // The rows of sql run in memory and then spilled, the kind of cursor
  // that answered each checked; both must agree.
  struct TBoth {
    TRows InMemory, Spilled;
  };
  // inMemory: the rows stay in memory within the budget.
  TBoth RunBoth(const std::string& sql, bool inMemory = true) {
    TBoth both;
    session.Services->WorkTableMemory = QlnServices::DefaultWorkTableMemory;
    EXPECT_EQ(Run(sql), 0) << sql << ": " << LastError();
    if (cursor == nullptr) return both;
    EXPECT_EQ(dynamic_cast<QlnResultSet::TQlnResultSet*>(cursor.get()) != nullptr, inMemory) << sql;
    both.InMemory = Rows(*cursor);
    // A budget smaller than any result's sends every one to a work table.
    session.Services->WorkTableMemory = 0;
    EXPECT_EQ(Run(sql), 0) << sql << ": " << LastError();
    if (cursor == nullptr) return both;
    EXPECT_NE(dynamic_cast<st::TQlnTempTableBrowser*>(cursor.get()), nullptr) << sql;
    both.Spilled = Rows(*cursor);
    cursor.reset();
    session.Services->WorkTableMemory = QlnServices::DefaultWorkTableMemory;
    return both;
  }
};

// Every column type, alone and together, with and without ORDER BY, over
// a join and over groups: the same rows in the same order in memory as in
// a work table.
TEST_P(StatementWorkMemory, DistinctAnswersAlikeInMemoryAndSpilled) {
  MakeItems();
  ASSERT_EQ(Make("kinds.dat", {{"N", dt::ctInteger, 4, "", dt::cfNullable}, {"Label", dt::ctString, 8}}), 0);
  ASSERT_EQ(Run("INSERT INTO kinds VALUES (0, 'zero'); INSERT INTO kinds VALUES (1, 'one'); "
                "INSERT INTO kinds VALUES (2, 'two'); INSERT INTO kinds VALUES (3, 'one')"),
            0)
      << LastError();
  const char* queries[] = {
      "SELECT DISTINCT N FROM items",
      "SELECT DISTINCT S FROM items",
      "SELECT DISTINCT Y FROM items",
      "SELECT DISTINCT F FROM items",
      "SELECT DISTINCT Name FROM items",
      "SELECT DISTINCT Ok FROM items",
      "SELECT DISTINCT Day FROM items",
      "SELECT DISTINCT At FROM items",
      "SELECT DISTINCT Wide FROM items",
      "SELECT DISTINCT N, Name, Ok, Day FROM items",
      "SELECT DISTINCT S + 1 AS Next, Ok FROM items",
      "SELECT DISTINCT Name FROM items ORDER BY Name",
      "SELECT DISTINCT N, S FROM items ORDER BY N DESC, S",
      "SELECT DISTINCT F, Y FROM items WHERE N > 1 ORDER BY F",
      "SELECT DISTINCT kinds.Label FROM items, kinds WHERE items.N = kinds.N",
      "SELECT DISTINCT kinds.Label, items.Ok FROM items JOIN kinds ON items.N = kinds.N ORDER BY kinds.Label",
  };
  for (const char* sql : queries) {
    const TBoth both = RunBoth(sql);
    EXPECT_FALSE(both.InMemory.empty()) << sql;
    EXPECT_EQ(both.InMemory, both.Spilled) << sql;
  }
  // A memo lives in its table's file: its rows go to a work table, which
  // keeps a copy. A counter reads as a number only there.
  const TBoth memos = RunBoth("SELECT DISTINCT Note, Ok FROM items", false);
  EXPECT_EQ(memos.InMemory.size(), 4u);
  EXPECT_EQ(memos.InMemory, memos.Spilled);
  EXPECT_EQ(RunBoth("SELECT DISTINCT Id FROM items WHERE Id < 4", false).InMemory, (TRows{{"1"}, {"2"}, {"3"}}));
  // The first of equal rows stays, in the order the rows come.
  EXPECT_EQ(RunBoth("SELECT DISTINCT N FROM items").InMemory, (TRows{{"0"}, {"2"}, {"4"}, {"1"}, {"3"}, {"<null>"}}));
  // Texts that differ in case only are one value.
  EXPECT_EQ(RunBoth("SELECT DISTINCT Name FROM items ORDER BY Name").InMemory.size(), 4u);
  EXPECT_EQ(RunBoth("SELECT DISTINCT kinds.Label FROM items JOIN kinds ON items.N = kinds.N ORDER BY kinds.Label")
                .InMemory,
            (TRows{{"one"}, {"two"}, {"zero"}}));
  // Grouped rows always go through a work table; DISTINCT over them too.
  for (const char* sql : {"SELECT Name, COUNT(Id) AS K, SUM(N) AS T, MAX(F) AS Hi FROM items GROUP BY Name",
                          "SELECT Ok, MIN(Day) AS First FROM items GROUP BY Ok ORDER BY First",
                          "SELECT DISTINCT COUNT(Id) AS K FROM items GROUP BY N"}) {
    const TBoth both = RunBoth(sql, false);
    EXPECT_FALSE(both.InMemory.empty()) << sql;
    EXPECT_EQ(both.InMemory, both.Spilled) << sql;
  }
  EXPECT_EQ(RunBoth("SELECT Ok, COUNT(Id) AS K FROM items GROUP BY Ok ORDER BY K", false).InMemory,
            (TRows{{"False", "42"}, {"True", "48"}}));
}

// A cursor over distinct rows, in memory or in a work table, steps both
// ways and may be closed before its end: nothing stays open or on disk.
TEST_P(StatementWorkMemory, DistinctCursorsStepBothWaysAndLeaveNothing) {
  MakeItems();
  const int32_t relations = session.GetRelationCount();
  const size_t files = OpenDescriptors();
  for (const size_t budget : {QlnServices::DefaultWorkTableMemory, size_t{0}}) {
    SCOPED_TRACE(budget);
    session.Services->WorkTableMemory = budget;
    ASSERT_EQ(Run("SELECT DISTINCT N, Name FROM items ORDER BY N, Name"), 0) << LastError();
    EXPECT_EQ(std::filesystem::is_empty(priv.Path()), budget != 0) << "a work table only when spilled";
    const TRows all = Rows(*cursor);
    ASSERT_EQ(all.size(), 13u);
    // Backwards from the end, the same rows.
    std::vector<std::string> back;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int16_t r = cursor->Last(); r == 1 || r == 0; r = cursor->MoveBy(-1)) {
      ASSERT_EQ(cursor->GetRecord(record.data()), 0);
      char text[64] = {};
      bool isSet = false;
      ASSERT_EQ(cursor->GetRecordField(record.data(), 2, QlnRelation::gfText, text, sizeof text - 1, isSet), 0);
      back.insert(back.begin(), text);
    }
    ASSERT_EQ(back.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(back[i], all[i][1]) << i;
    // Forward a little, back one, then closed before the end (a table
    // cursor answers a step with 0, a result set with 1).
    ASSERT_GE(cursor->First(), 0);
    EXPECT_GE(cursor->MoveBy(3), 0);
    EXPECT_EQ(cursor->GetRecordNo(), 4);
    EXPECT_GE(cursor->MoveBy(-1), 0);
    EXPECT_EQ(cursor->GetRecordNo(), 3);
    EXPECT_EQ(cursor->MoveBy(-5), QlnCode::NoRecord);
    EXPECT_EQ(cursor->GetRecordNo(), 1);
    cursor.reset();
    EXPECT_EQ(session.GetRelationCount(), relations);
    EXPECT_EQ(OpenDescriptors(), files);
    EXPECT_TRUE(std::filesystem::is_empty(priv.Path()));
  }
}

// Distinct rows kept in memory read as the query found them, as a work
// table's would: a later change or deletion of their records leaves them
// as they were.
TEST_P(StatementWorkMemory, DistinctRowsInMemoryStayAsTheQueryFoundThem) {
  MakeItems();
  for (const size_t budget : {QlnServices::DefaultWorkTableMemory, size_t{0}}) {
    SCOPED_TRACE(budget);
    session.Services->WorkTableMemory = budget;
    const TRows before = Query("SELECT DISTINCT Name, N FROM items ORDER BY N, Name");
    ASSERT_EQ(Run("SELECT DISTINCT Name, N FROM items ORDER BY N, Name"), 0) << LastError();
    std::unique_ptr<QlnCursor::TQlnCursor> distinct = std::move(cursor);
    ASSERT_EQ(Rows(*distinct), before);
    // Every row's record now holds one value: read anew, the rows would
    // all be alike.
    ASSERT_EQ(Run("UPDATE items SET Name = 'same', N = 7"), 0) << LastError();
    EXPECT_EQ(Rows(*distinct), before);
    ASSERT_EQ(Run("DELETE FROM items WHERE Id < 40"), 0) << LastError();
    EXPECT_EQ(Rows(*distinct), before);
    distinct.reset();
    EXPECT_EQ(Query("SELECT DISTINCT Name, N FROM items"), (TRows{{"same", "7"}}));
    MakeItemsAgain();
  }
}

INSTANTIATE_TEST_SUITE_P(Db, StatementWorkMemory, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
