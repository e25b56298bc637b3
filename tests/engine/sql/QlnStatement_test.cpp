// SQL statements: text, preparation and plans, and every statement kind on a
// directory database and on a container database.
#include <gtest/gtest.h>

#include "IndexAgreement.h"
#include "StatementFixture.h"
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnResultSet.h"

namespace {

using QlnDataFile::ctInteger;
using QlnDataFile::ctString;
using sqltest::DbKind;
using sqltest::StatementTest;
using sqltest::TRows;
namespace st = QlnStatement;

// Each test runs on an empty database of the kind GetParam names, and makes its own tables first.
// The session, the cursor of the last query and the directories come from the base class.
class Statement : public StatementTest {
 protected:
  // The expected numbers in the tests rest on these five rows: department A adds up to 900 + 400 =
  // 1300, B to 700 + 800 = 1500, C to 100, all to 2900. Changing a row here changes the answers of
  // nearly every test below. A failed ASSERT leaves only this helper, and the calling test goes
  // on.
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
  // The right side reads the record's old value: Ann goes from 900 to 901 and Cid from 400 to 401,
  // while B and C do not match.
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

TEST_P(Statement, GroupedQueriesWithHavingAndOrder) {
  MakePeople();
  // HAVING reads the result column Total, so it is applied to finished groups: 1300 and 1500 pass,
  // and C with 100 drops out.
  EXPECT_EQ(Query("SELECT Dept, SUM(Salary) AS Total FROM people GROUP BY Dept HAVING Total > 1000 ORDER BY Total"),
            (TRows{{"A", "1300"}, {"B", "1500"}}));
  EXPECT_EQ(Query("SELECT Dept, COUNT(Id) AS N, MAX(Salary) AS Hi FROM people GROUP BY Dept ORDER BY Hi DESC"),
            (TRows{{"A", "2", "900"}, {"B", "2", "800"}, {"C", "1", "100"}}));
  // An expression over aggregates takes each group's final values.
  EXPECT_EQ(Query("SELECT Dept, SUM(Salary) + 1 AS S FROM people GROUP BY Dept ORDER BY Dept"),
            (TRows{{"A", "1301"}, {"B", "1501"}, {"C", "101"}}));
  EXPECT_EQ(Query("SELECT MAX(Salary) FROM people"), (TRows{{"900"}}));
  // The grouping column need not be selected. The query has no ORDER BY, yet the rows are compared
  // in the order A, B, C, so a change in the order groups come out in shows here.
  EXPECT_EQ(Query("SELECT MAX(Salary) AS Hi FROM people GROUP BY Dept"), (TRows{{"900"}, {"800"}, {"100"}}));
  EXPECT_EQ(Query("SELECT DISTINCT Dept FROM people GROUP BY Dept"), (TRows{{"A"}, {"B"}, {"C"}}));
  // An aggregate without GROUP BY: one row; over no rows, none.
  EXPECT_EQ(Query("SELECT COUNT(Id), SUM(Salary) FROM people"), (TRows{{"5", "2900"}}));
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM people WHERE Salary > 5000"), TRows{});
  // HAVING names result columns: a source column there does not compile.
  EXPECT_EQ(Run("SELECT Dept, SUM(Salary) AS Total FROM people GROUP BY Dept HAVING Nope > 1"), QlnCode::InvalidCondition);
}

TEST_P(Statement, DistinctRemovesDuplicateRows) {
  MakePeople();
  EXPECT_EQ(Query("SELECT DISTINCT Dept FROM people ORDER BY Dept"), (TRows{{"A"}, {"B"}, {"C"}}));
  // Salary - Salary is 0 in every record, so rows of one department are equal in both columns and
  // five records give three rows. It shows that computed columns are compared by their values.
  EXPECT_EQ(Query("SELECT DISTINCT Dept, Salary - Salary AS Z FROM people ORDER BY Dept"),
            (TRows{{"A", "0"}, {"B", "0"}, {"C", "0"}}));
  // Grouped rows that come out equal are one row too.
  EXPECT_EQ(Query("SELECT DISTINCT COUNT(Id) AS N FROM people GROUP BY Dept"), (TRows{{"2"}, {"1"}}));
  // Live is not possible for DISTINCT: the rows are a result set's, or a
  // work table's beyond the work memory.
  ASSERT_EQ(Run("SELECT DISTINCT Dept FROM people", true), 0);
  // Asking for a live cursor is no error when it cannot be given: Run still returns 0, and only
  // the class of the cursor tells which kind came back.
  EXPECT_NE(dynamic_cast<QlnResultSet::TQlnResultSet*>(cursor.get()), nullptr);
  // With a budget of 0 even three short rows do not fit, so the same statement now has to answer
  // from a work table.
  session.Services->WorkTableMemory = 0;
  ASSERT_EQ(Run("SELECT DISTINCT Dept FROM people", true), 0);
  EXPECT_NE(dynamic_cast<st::TQlnTempTableBrowser*>(cursor.get()), nullptr);
}

// A live cursor needs all three at once: it is asked for, the query reads one table, and an index
// gives the order. Each step below lacks one of them except the one that expects a TQlnBrowser.
TEST_P(Statement, LiveCursorOnlyForOneTableInAnIndexOrder) {
  MakePeople();
  ASSERT_EQ(Run("SELECT * FROM people ORDER BY Name", true), 0);
  EXPECT_NE(dynamic_cast<QlnResultSet::TQlnResultSet*>(cursor.get()), nullptr) << "no index on Name: static";
  ASSERT_EQ(Run("CREATE INDEX byname ON people (Name)"), 0) << LastError();
  // A WHERE does not stand in the way of a live cursor, even on a column without an index. Eve's
  // 800 is not below 800, so three names remain, in the order of byname.
  ASSERT_EQ(Run("SELECT Name FROM people WHERE Salary < 800 ORDER BY Name", true), 0) << LastError();
  ASSERT_NE(dynamic_cast<QlnBrowser::TQlnBrowser*>(cursor.get()), nullptr);
  EXPECT_EQ(Rows(*cursor), (TRows{{"Bob"}, {"Cid"}, {"Dan"}}));
  ASSERT_EQ(Run("SELECT Name FROM people ORDER BY Name", false), 0);
  EXPECT_NE(dynamic_cast<QlnResultSet::TQlnResultSet*>(cursor.get()), nullptr) << "not asked for: static";
  ASSERT_EQ(Make("other.dat", {{"Id", ctInteger, 4}}), 0);
  // The new table is empty, so this join has no rows; only the kind of cursor matters here.
  ASSERT_EQ(Run("SELECT people.Name FROM people, other WHERE people.Id = other.Id", true), 0) << LastError();
  EXPECT_NE(dynamic_cast<QlnResultSet::TQlnResultSet*>(cursor.get()), nullptr) << "two tables: static";
}

TEST_P(Statement, SelfJoinReadsACopyAndWhereEquationsBecomeLinks) {
  MakePeople();
  std::unique_ptr<st::TQlnStatement> statement;
  // The statement is only prepared at first, so that its command can be looked at after the
  // planning has changed it and before anything runs.
  ASSERT_EQ(Prepare("SELECT a.Name, b.Name FROM people a, people b WHERE a.Dept = b.Dept AND a.Id < b.Id", statement),
            0)
      << LastError();
  // The second use of the same table is opened under a name of its own, with a 1 added, so that a
  // and b can stand on different records at the same time.
  EXPECT_NE(session.FindRltnIdx("people1.dat"), 0);
  auto& select = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*statement->Command(0));
  ASSERT_NE(select.Where, nullptr);
  // The WHERE had two factors in its one term. The equation on Dept has moved into the join, and
  // a.Id < b.Id is what remains to be tested for each pair.
  EXPECT_EQ(select.Where->Terms[0]->Factors.size(), 1u) << "the equation is a link now";
  ASSERT_NE(statement->Plan(0), nullptr);
  ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
  cursor = statement->DetachResultCursor();
  TRows rows = Rows(*cursor);
  // The query asks for no order, and which table the plan walks first decides it, so the rows are
  // sorted before they are compared.
  std::sort(rows.begin(), rows.end());
  // a.Id < b.Id drops each record paired with itself and one of every two mirrored pairs: A gives
  // 1 with 3, B gives 2 with 5, and Dan is alone in C.
  EXPECT_EQ(rows, (TRows{{"Ann", "Cid"}, {"Bob", "Eve"}}));
  // With OR no equation is taken out.
  ASSERT_EQ(Prepare("SELECT a.Name FROM people a, people b WHERE a.Dept = b.Dept OR a.Id = 1", statement), 0);
  auto& other = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*statement->Command(0));
  ASSERT_NE(other.Where, nullptr);
  // Both terms must stay. As a link, the equation would lose the rows where a.Id = 1 holds but the
  // departments differ, such as Ann with Bob.
  EXPECT_EQ(other.Where->Terms.size(), 2u);
}

TEST_P(Statement, JoinsOnlyOnColumns) {
  MakePeople();
  ASSERT_EQ(Make("other.dat", {{"Id", ctInteger, 4}, {"Note", QlnDataFile::ctMemo, 1}}), 0);
  // Each side of a join equation has to be a plain column; an expression on one side is enough to
  // refuse the statement.
  EXPECT_EQ(Run("SELECT * FROM people JOIN other ON people.Id + 1 = other.Id"), QlnCode::Unspecified);
  // An unknown column is an invalid query that names it.
  EXPECT_EQ(Run("SELECT * FROM people JOIN other ON people.Id = other.Nope"), QlnCode::InvalidQuery);
  EXPECT_NE(LastError().find("Unknown identifier: other.Nope"), std::string::npos) << LastError();
  // Both sides are columns here, but a memo cannot be joined on. It is refused with the same code
  // and the same message as a calculated join.
  EXPECT_EQ(Run("SELECT * FROM people JOIN other ON people.Name = other.Note"), QlnCode::Unspecified);
  EXPECT_NE(LastError().find("Fatal Error: QuillonSQL does not support calculated joins"), std::string::npos)
      << LastError();
  // The failed Prepare closed what it opened.
  EXPECT_EQ(session.FindRltnIdx("other.dat"), 0);
  // One matching record, Id 2, is enough to tell the joins apart: the inner join gives Bob alone,
  // the left join also keeps Ann.
  ASSERT_EQ(Run("INSERT INTO other (Id) VALUES (2)"), 0) << LastError();
  EXPECT_EQ(Query("SELECT people.Name FROM people JOIN other ON people.Id = other.Id"), (TRows{{"Bob"}}));
  EXPECT_EQ(Query("SELECT people.Name, other.Id FROM people LEFT JOIN other ON people.Id = other.Id "
                  "WHERE people.Id < 3"),
            (TRows{{"Ann", "<null>"}, {"Bob", "2"}}))
      << "the empty side reads as null, also where the column keeps no null flag";
}

// A Prepare that fails on a table it cannot open closes the tables it
// opened before; tables open before it stay open.
TEST_P(Statement, AFailedPrepareClosesWhatItOpened) {
  MakePeople();
  ASSERT_EQ(Make("other.dat", {{"Id", ctInteger, 4}}), 0);
  // FindRltnIdx returns 0 for a table that is not open. These two lines fix the starting point,
  // people open and other closed; without it the checks in the loop would prove nothing.
  ASSERT_NE(session.FindRltnIdx("people.dat"), 0);
  ASSERT_EQ(session.FindRltnIdx("other.dat"), 0);
  // The missing table comes after other has been reached in three ways: later in one FROM list, as
  // the source of an INSERT, and in a later command of the same text.
  for (const char* sql : {"SELECT * FROM people, other, nothere", "INSERT INTO other SELECT * FROM nothere",
                          "SELECT * FROM other; DELETE FROM nothere"}) {
    EXPECT_EQ(Run(sql), QlnCode::CannotOpenTable) << sql;
    EXPECT_EQ(session.FindRltnIdx("other.dat"), 0) << sql;
    EXPECT_NE(session.FindRltnIdx("people.dat"), 0) << sql;
  }
}

TEST_P(Statement, SyntaxErrorsKeepTheirPositionAndTheCommandsBefore) {
  MakePeople();
  st::TQlnStatement statement(&session);
  EXPECT_EQ(statement.SetText(u"SELECT * FROM people;\n  SELECT * FORM people"), QlnCode::SqlSyntax);
  EXPECT_EQ(statement.ErrorRow(), 2);
  // Rows and columns count from 1. In the second line two blanks, SELECT, a blank, the star and
  // another blank fill columns 1 to 11, so the misspelt word starts at 12.
  EXPECT_EQ(statement.ErrorColumn(), 12);
  // The SELECT before the error was parsed and is kept, but the statement as a whole does not
  // count as prepared.
  EXPECT_EQ(statement.CommandCount(), 1);
  EXPECT_FALSE(statement.IsPrepared());
  EXPECT_EQ(statement.Execute(st::tctStatic, false), QlnCode::InvalidQuery) << "not prepared";
}

// The code for an unknown column depends on where it stands: InvalidQuery in an INSERT list or a
// SELECT's WHERE, UnknownColumn in an UPDATE's SET, InvalidExpression in an UPDATE's WHERE.
// Callers can see these codes, so the cases pin each of them.
TEST_P(Statement, UnknownTablesColumnsAndTypeErrors) {
  MakePeople();
  struct TCase {
    const char* Sql;
    int16_t Result;
  };
  const TCase cases[] = {
      {"SELECT * FROM nothere", QlnCode::CannotOpenTable},
      {"INSERT INTO people (Nope) VALUES (1)", QlnCode::InvalidQuery},
      {"UPDATE people SET Nope = 1", QlnCode::UnknownColumn},
      {"SELECT Name * 2 FROM people", QlnCode::SqlSyntax},
      {"UPDATE people SET Salary = 1 WHERE Nope = 1", QlnCode::InvalidExpression},
      {"SELECT * FROM people WHERE Nope = 1", QlnCode::InvalidQuery},
      {"DROP INDEX people.nope", QlnCode::NoIndex},
      {"ALTER TABLE people DROP name", QlnCode::CannotOpenTable},
      {"CREATE TABLE people (A INTEGER)", QlnCode::CannotCreateRelation},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Run(c.Sql), c.Result) << c.Sql;
    // Besides the returned code, every failure has to leave its reason in LastError.
    EXPECT_NE(session.Services->LastError, 0) << c.Sql;
  }
  // Nothing of the failed statements changed the table.
  EXPECT_EQ(Query("SELECT SUM(Salary) FROM people"), (TRows{{"2900"}}));
}

TEST_P(Statement, AutoIncrementColumnsAreNotAssigned) {
  ASSERT_EQ(Make("auto.dat", {{"Id", QlnDataFile::ctAutoInc, 1, "Id"}, {"Name", ctString, 10}}), 0);
  // The INSERT fails only when the record is written, so the counter may already have moved by
  // then; the SELECT below checks that the next record still gets 1.
  EXPECT_EQ(Run("INSERT INTO auto (Id) VALUES (5)"), QlnCode::CannotWriteRecord);
  EXPECT_EQ(session.Services->LastError, -157);
  ASSERT_EQ(Run("INSERT INTO auto (Name) VALUES ('x')"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id + 0 AS N, Name FROM auto"), (TRows{{"1", "x"}})) << "the number was given back";
}

TEST_P(Statement, UpdateChangesEachRecordOnceAlsoWhenItMovesItsKey) {
  MakePeople();
  ASSERT_EQ(Run("CREATE INDEX bysalary ON people (Salary)"), 0) << LastError();
  // The condition can walk the index on Salary, and every change moves the
  // record further along it.
  ASSERT_EQ(Run("UPDATE people SET Salary = Salary + 1000 WHERE Salary > 0"), 0) << LastError();
  // Each salary grows by 1000 exactly once, 900 to 1900. All the new values still satisfy Salary >
  // 0, so a record met again further along the index would show 2900 or more.
  EXPECT_EQ(Query("SELECT Id, Salary FROM people ORDER BY Id"),
            (TRows{{"1", "1900"}, {"2", "1700"}, {"3", "1400"}, {"4", "1100"}, {"5", "1800"}}));
  ASSERT_EQ(Run("UPDATE people SET Salary = Salary - 1000"), 0) << LastError();
  EXPECT_EQ(Query("SELECT SUM(Salary) FROM people"), (TRows{{"2900"}}));
}

// An UPDATE changes the keys of the indexes whose columns it changes, any
// part of them, and leaves the keys of the others as they are.
TEST_P(Statement, UpdateKeepsEveryIndexInStepWithTheColumnsItChanges) {
  MakePeople();
  const QlnServices::TQlnRltnIdx idx = session.FindRltnIdx("people");
  ASSERT_GT(idx, 0);
  // The relation itself is needed because a query reads through one index at most; the check in
  // the loop compares every index with the records.
  QlnRelation::TQlnRelation& people = *session.GetRelation(idx);
  for (const char* sql : {"CREATE INDEX byid ON people (Id)", "CREATE INDEX bydept ON people (Dept)",
                          "CREATE INDEX bydeptsalary ON people (Dept, Salary)"})
    ASSERT_EQ(Run(sql), 0) << sql << ": " << LastError();
  // The cases run in this order on one table, and each expects what the earlier ones left: record
  // 2 is in X from the second case on. In the last case 14 and 15 still satisfy Id >= 4, so a
  // record changed twice would show as 24 or 25.
  const struct {
    const char* Update;
    const char* Probe;  // finds every record through one of the indexes
    TRows Expected;
  } cases[] = {
      // A column of no index.
      {"UPDATE people SET Name = 'N' || Name WHERE Id <= 3", "SELECT Id, Name FROM people WHERE Id >= 1 ORDER BY Id",
       {{"1", "NAnn"}, {"2", "NBob"}, {"3", "NCid"}, {"4", "Dan"}, {"5", "Eve"}}},
      // The column of one index; the other leaves its key alone.
      {"UPDATE people SET Dept = 'X' WHERE Id = 2 OR Id = 4",
       "SELECT Id, Dept FROM people WHERE Dept >= 'A' ORDER BY Id",
       {{"1", "A"}, {"2", "X"}, {"3", "A"}, {"4", "X"}, {"5", "B"}}},
      // The second part of a two-part index.
      {"UPDATE people SET Salary = 0 WHERE Dept = 'A'",
       "SELECT Id, Salary FROM people WHERE Dept >= 'A' AND Salary >= 0 ORDER BY Id",
       {{"1", "0"}, {"2", "700"}, {"3", "0"}, {"4", "100"}, {"5", "800"}}},
      // 0 to null.
      {"UPDATE people SET Salary = NULL WHERE Id = 1", "SELECT Id FROM people WHERE Dept = 'A' ORDER BY Id",
       {{"1"}, {"3"}}},
      // The key column of every index.
      {"UPDATE people SET Id = Id + 10, Dept = 'Y' WHERE Id >= 4", "SELECT Id, Dept FROM people WHERE Id >= 1 ORDER BY Id",
       {{"1", "A"}, {"2", "X"}, {"3", "A"}, {"14", "Y"}, {"15", "Y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Update);
    ASSERT_EQ(Run(c.Update), 0) << LastError();
    qlntest::ExpectIndexesAgreeWithRecords(people);
    EXPECT_EQ(Query(c.Probe), c.Expected);
  }
  // Record 4 went to X and then, as 14, to Y. A key left behind under X would bring it up here
  // next to record 2.
  EXPECT_EQ(Query("SELECT Id FROM people WHERE Dept = 'X' ORDER BY Id"), (TRows{{"2"}}));
}

// A duplicate key midway ends the UPDATE with a failure: the records
// changed before it go back, every record keeps its values, and every
// index agrees with the records.
TEST_P(Statement, UpdateStoppedByADuplicateKeyChangesNoRecord) {
  MakePeople();
  const QlnServices::TQlnRltnIdx idx = session.FindRltnIdx("people");
  ASSERT_GT(idx, 0);
  QlnRelation::TQlnRelation& people = *session.GetRelation(idx);
  // The index is made on the relation directly, with the argument that makes it refuse a second
  // record with the same Name; that refusal is what stops the UPDATE midway.
  ASSERT_EQ(people.CreateIndex("Name", "byname", true, nullptr), 0);
  ASSERT_EQ(Run("CREATE INDEX bysalary ON people (Salary)"), 0) << LastError();
  // Records in their order: Cid becomes Zed, then Dan would be a second Zed.
  EXPECT_EQ(Run("UPDATE people SET Name = 'Zed', Salary = Salary + 1 WHERE Id >= 3"), QlnCode::CannotWriteRecord);
  // Cid had already been written as Zed with 401 when Dan failed, so his old name and his 400 show
  // that the change was taken back.
  EXPECT_EQ(Query("SELECT Id, Name, Salary FROM people ORDER BY Id"),
            (TRows{{"1", "Ann", "900"}, {"2", "Bob", "700"}, {"3", "Cid", "400"}, {"4", "Dan", "100"},
                   {"5", "Eve", "800"}}));
  qlntest::ExpectIndexesAgreeWithRecords(people);
  // This range holds only 401, the value Cid had for a moment. A key for it left in bysalary would
  // show here.
  EXPECT_EQ(Query("SELECT Id FROM people WHERE Salary > 400 AND Salary < 500"), TRows{});
}

TEST_P(Statement, InsertSelectHonoursItsColumnList) {
  MakePeople();
  // Name and Id stand in the opposite order from people, so pairing by position instead of by the
  // column list would mix the two up.
  ASSERT_EQ(Make("copy.dat", {{"Name", ctString, 20}, {"Id", ctInteger, 4}, {"Extra", ctInteger, 4}}), 0);
  ASSERT_EQ(Run("INSERT INTO copy (Id, Name) SELECT Id, Name FROM people WHERE Salary > 500"), 0) << LastError();
  // Extra is not in the list, so the INSERT gives it no value and it reads as 0.
  EXPECT_EQ(Query("SELECT Name, Id, Extra FROM copy ORDER BY Name"),
            (TRows{{"Ann", "1", "0"}, {"Bob", "2", "0"}, {"Eve", "5", "0"}}));
  // Without a list the columns pair up in order.
  ASSERT_EQ(Run("INSERT INTO copy SELECT Name, Id FROM people WHERE Id = 4"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Name, Id FROM copy WHERE Name = 'Dan'"), (TRows{{"Dan", "4"}}));
  // With a list, the number of listed and selected columns must match. Without one, fewer selected
  // columns are accepted, as the INSERT above shows by leaving out Extra.
  EXPECT_EQ(Run("INSERT INTO copy (Id) SELECT Id, Name FROM people"), QlnCode::InvalidQuery);
  EXPECT_EQ(Run("INSERT INTO copy (Nope) SELECT Id FROM people"), QlnCode::UnknownColumn);
}

TEST_P(Statement, MemosBlobsAndWideMemosTakeComputedValues) {
  ASSERT_EQ(Make("notes.dat", {{"Id", ctInteger, 4}, {"Name", ctString, 10}, {"Memo", QlnDataFile::ctMemo, 1},
                               {"Wide", QlnDataFile::ctWideMemo, 1}, {"Data", QlnDataFile::ctBlob, 1}}),
            0);
  // The three long values are expressions, not plain literals, so each has to be computed before
  // it is stored in its column's own form.
  ASSERT_EQ(Run("INSERT INTO notes VALUES (1, 'ann', 'lit' || 'eral', UPPER('wide'), 'bl' || 'ob')"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO notes (Id, Name, Memo) VALUES (2, 'bob', 'plain')"), 0) << LastError();
  ASSERT_EQ(Run("UPDATE notes SET Memo = Name || '!' WHERE Id = 2"), 0) << LastError();
  ASSERT_EQ(Run("SELECT * FROM notes ORDER BY Id", true), 0);
  ASSERT_NE(cursor, nullptr);
  std::string memo, wide, blob;
  ASSERT_EQ(cursor->First(), 1);
  // Columns count from 1, so Memo is 3, Wide is 4 and Data is 5.
  ASSERT_EQ(cursor->GetMemo(3, memo), 0);
  EXPECT_EQ(memo, "literal");
  ASSERT_EQ(cursor->GetBlob(4, wide), 0);
  // A wide memo holds two bytes for each character, the low byte first. The length is given
  // because the string would otherwise end at its first zero byte.
  EXPECT_EQ(wide, std::string("W\0I\0D\0E\0", 8));
  ASSERT_EQ(cursor->GetBlob(5, blob), 0);
  // Text stored in a blob has two zero bytes in front, then two bytes for each character: 2 + 4 *
  // 2 = 10.
  EXPECT_EQ(blob, std::string("\0\0b\0l\0o\0b\0", 10));
  ASSERT_GE(cursor->MoveBy(1), 0);
  ASSERT_EQ(cursor->GetMemo(3, memo), 0);
  EXPECT_EQ(memo, "bob!");
  // A memo has no text to give another memo: refused, not written empty.
  EXPECT_EQ(Run("UPDATE notes SET Memo = Memo WHERE Id = 2"), QlnCode::CannotWriteRecord);
  // NULL is no text, not the word; a negative number is its text.
  ASSERT_EQ(Run("UPDATE notes SET Memo = NULL, Wide = -5, Data = -2.5 WHERE Id = 1"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO notes VALUES (3, 'cid', NULL, NULL, NULL)"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id FROM notes WHERE Memo IS NULL ORDER BY Id"), (TRows{{"1"}, {"3"}}));
  // Record 2 was inserted without Wide and Data and so has null in both, like record 3, which was
  // given NULL. Record 1 now holds numbers there.
  EXPECT_EQ(Query("SELECT Id FROM notes WHERE Wide IS NULL AND Data IS NULL ORDER BY Id"), (TRows{{"2"}, {"3"}}));
  ASSERT_EQ(Run("SELECT * FROM notes WHERE Id = 1", true), 0);
  ASSERT_EQ(cursor->First(), 1);
  ASSERT_EQ(cursor->GetBlob(4, wide), 0);
  // The literal is split because \0 followed directly by the digit 5 would be read as one octal
  // escape, \05.
  EXPECT_EQ(wide, std::string("-\0" "5\0", 4));
  ASSERT_EQ(cursor->GetBlob(5, blob), 0);
  EXPECT_EQ(blob, std::string("\0\0-\0" "2\0.\0" "5\0", 10));
}

TEST_P(Statement, ReadOnlyTablesRefuseChanges) {
  MakePeople();
  // A container knows its tables by their bare names, a directory database by their paths.
  ASSERT_GT(session.OpenRelation(GetParam() == DbKind::Container ? "people.dat" : dir.File("people.dat"), "", 0, 0,
                                 false, false),
            0);
  // The table is open already, read-only: the statement uses it so.
  QlnRelation::TQlnRelation* r = session.GetRelation(session.FindRltnIdx("people.dat"));
  ASSERT_NE(r, nullptr);
  // Clearing the low bits of the mode turns the open relation read-only without closing it, so the
  // statements below find it in that state instead of opening it for writing.
  r->OpenMode &= 0xFFF0;
  for (const char* sql : {"INSERT INTO people VALUES (9, 'Zed', 'Z', 1)", "UPDATE people SET Salary = 0",
                          "DELETE FROM people"}) {
    EXPECT_EQ(Run(sql), QlnCode::CannotWriteRecord) << sql;
    EXPECT_EQ(session.Services->LastError, -115) << sql;
  }
  // With a WHERE the DELETE has to find its records first; here only a failure is asked for, not a
  // certain code.
  EXPECT_LT(Run("DELETE FROM people WHERE Id = 1"), 0);
  EXPECT_EQ(Query("SELECT COUNT(Id), SUM(Salary) FROM people"), (TRows{{"5", "2900"}}));
}

TEST_P(Statement, ParametersTakeTheirValues) {
  MakePeople();
  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("SELECT Name FROM people WHERE Salary BETWEEN :lo AND :hi AND Name LIKE :pat ORDER BY Name",
                    statement),
            0)
      << LastError();
  // Parameter names compare without regard to case: LO sets :lo.
  statement->SetParamValue(u"LO", u"400", -1, QlnDataFile::ctInteger);
  statement->SetParamValue(u"hi", u"900", -1, QlnDataFile::ctInteger);
  statement->SetParamValue(u"pat", u"%n%", -1, QlnDataFile::ctString);
  // The query has no such parameter; the value is passed over and the statement still runs.
  statement->SetParamValue(u"unknown", u"1", -1, QlnDataFile::ctInteger);
  ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
  cursor = statement->DetachResultCursor();
  // BETWEEN includes both ends, so 400 to 900 leaves out only Dan with 100. Of the four others,
  // only Ann has an n in her name.
  EXPECT_EQ(Rows(*cursor), (TRows{{"Ann"}}));
  // The statement is run again without a new Prepare. Only the pattern changes, and the values of
  // lo and hi are kept from the first run.
  statement->SetParamValue(u"pat", u"%", -1, QlnDataFile::ctString);
  ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
  cursor = statement->DetachResultCursor();
  EXPECT_EQ(Rows(*cursor), (TRows{{"Ann"}, {"Bob"}, {"Cid"}, {"Eve"}}));
}

TEST_P(Statement, DefinitionStatements) {
  ASSERT_EQ(Run("CREATE TABLE t2 (A INTEGER, B VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO t2 VALUES (1, 'one'); INSERT INTO t2 VALUES (2, 'two')"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX byb ON t2 (B DESC)"), 0) << LastError();
  // The file system is fetched while t2 is open, because after the DROP TABLE there is no relation
  // left to reach it through.
  vlFileSystem::TvlFileSystem& fs = *session.GetRelation(session.FindRltnIdx("t2.dat"))->DataFile->FileSystem;
  // The file names follow the kind of database: bare inside a container, with the directory in
  // front otherwise.
  const std::string prefix = GetParam() == DbKind::Container ? "" : dir.Path() + "/";
  EXPECT_TRUE(fs.FileExists(prefix + "byb.ind"));
  ASSERT_EQ(Run("DROP INDEX t2.byb"), 0) << LastError();
  EXPECT_FALSE(fs.FileExists(prefix + "byb.ind"));
  // One ALTER TABLE carries two changes. The records survive it, and the new column reads as null
  // in them.
  ASSERT_EQ(Run("ALTER TABLE t2 ADD C INTEGER RENAME B TO BB"), 0) << LastError();
  EXPECT_EQ(Query("SELECT BB, C FROM t2 ORDER BY BB"), (TRows{{"one", "<null>"}, {"two", "<null>"}}));
  EXPECT_EQ(Query("SELECT A FROM t2 ORDER BY A"), (TRows{{"1"}, {"2"}}));
  EXPECT_EQ(Run("ALTER TABLE t2 DROP bb"), QlnCode::CannotOpenTable) << "names compare with case";
  ASSERT_EQ(Run("ALTER TABLE t2 MODIFY BB X VARCHAR(5)"), 0) << LastError();
  EXPECT_EQ(Query("SELECT BB FROM t2 ORDER BY BB"), (TRows{{"one"}, {"two"}})) << "name kept, values carried over";
  ASSERT_EQ(Run("DROP TABLE t2"), 0) << LastError();
  EXPECT_FALSE(fs.FileExists(prefix + "t2.dat"));
  EXPECT_EQ(session.FindRltnIdx("t2.dat"), 0);
}

// The files this process has open.
size_t OpenFileCount() {
  // The iterator's own descriptor is counted too, so a single number means little; only two counts
  // taken the same way can be compared.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// More queries than a session has relation handles, each leaving nothing
// open behind it: no relation and no file.
TEST_P(Statement, WorkTablesGoWithTheirCursors) {
  MakePeople();
  // The counts are taken after MakePeople because the people table stays open and belongs to both
  // sides of the comparison.
  const int32_t open = session.GetRelationCount();
  const size_t files = OpenFileCount();
  // Half of the runs are grouped and use a work table, which makes one and a half times as many as
  // there are handles. A single handle lost per query would therefore run out before the end.
  for (int i = 0; i < 3 * QlnRelation::MaxRltnIdx; ++i) {
    ASSERT_EQ(Run(i % 2 == 0 ? "SELECT Dept, SUM(Salary) AS S FROM people GROUP BY Dept"
                             : "SELECT DISTINCT Dept FROM people"),
              0)
        << i << ": " << LastError();
    // Reading the rows now and then is enough. Every multiple of 100 is even, so these are the
    // grouped queries, with one row for each of three departments.
    if (i % 100 == 0) {
      EXPECT_EQ(Rows(*cursor).size(), 3u);
    }
    // The work table lives as long as its cursor, so the cursor has to go before the counts below
    // are compared.
    cursor.reset();
  }
  EXPECT_EQ(session.GetRelationCount(), open);
  EXPECT_EQ(OpenFileCount(), files);
  EXPECT_TRUE(std::filesystem::is_empty(priv.Path()));
  // A query that fails after its work table was made leaves none either.
  EXPECT_EQ(Run("SELECT Dept, SUM(Salary) AS S FROM people GROUP BY Dept HAVING Nope > 1"), QlnCode::InvalidCondition);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(session.GetRelationCount(), open);
  EXPECT_TRUE(std::filesystem::is_empty(priv.Path()));
  // The work table lies in a directory made for it in the private
  // directory, both under a name nobody can foretell, so none of its files
  // can be one placed there beforehand.
  session.Services->WorkTableMemory = 0;
  ASSERT_EQ(Run("SELECT DISTINCT Dept FROM people"), 0);
  std::vector<std::filesystem::path> entries(std::filesystem::directory_iterator(priv.Path()), {});
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(std::filesystem::is_directory(entries[0])) << entries[0];
  const std::string name = entries[0].filename().string();
  EXPECT_EQ(name.size(), 8u) << name;
  // The file has the same name as its directory, with .dat added. Destroying the cursor removes
  // both, as the last check shows.
  EXPECT_TRUE(std::filesystem::is_regular_file(entries[0] / (name + ".dat")));
  cursor.reset();
  EXPECT_TRUE(std::filesystem::is_empty(priv.Path()));
}

TEST_P(Statement, AWorkTableCursorOutlivingItsSessionsCloseIsHarmless) {
  MakePeople();
  // The budget of 0 is needed here: rows kept in memory would not depend on a relation that the
  // session closes.
  session.Services->WorkTableMemory = 0;
  ASSERT_EQ(Run("SELECT DISTINCT Dept FROM people"), 0);
  EXPECT_EQ(session.Close(), 0);
  // Closing the session took the work table's relation away. The cursor has to notice that and
  // answer with a code, and its destructor must cope with it as well.
  EXPECT_EQ(cursor->First(), QlnCode::InvalidRltnHdl);
  cursor.reset();
}

// The callbacks are plain C functions with no state of their own, so they count in a global, which
// is set to 0 before each count that is checked.
int passwordAsked = 0;
extern "C" int16_t WrongPassword(int16_t, const char*, char* password, int32_t*) {
  ++passwordAsked;
  std::strcpy(password, "wrong");
  return 0;
}
extern "C" int16_t RightPassword(int16_t, const char*, char* password, int32_t*) {
  ++passwordAsked;
  std::strcpy(password, "secret");
  return 0;
}

TEST_P(Statement, PasswordCallbackIsAskedABoundedNumberOfTimes) {
  ASSERT_EQ(Make("locked.dat", {{"Id", ctInteger, 4}}, "secret"), 0);
  passwordAsked = 0;
  EXPECT_EQ(Run("SELECT * FROM locked"), QlnCode::CannotOpenTable) << "no callback";
  session.Services->PasswordCallback = WrongPassword;
  EXPECT_EQ(Run("SELECT * FROM locked"), QlnCode::CannotOpenTable);
  // A callback that keeps giving the same wrong answer would otherwise be asked forever; after
  // PasswordAttempts calls the open fails as it does without a callback.
  EXPECT_EQ(passwordAsked, st::PasswordAttempts);
  passwordAsked = 0;
  session.Services->PasswordCallback = RightPassword;
  EXPECT_EQ(Run("SELECT * FROM locked"), 0) << LastError();
  // The first right answer ends the asking, so the bound matters only for wrong ones.
  EXPECT_EQ(passwordAsked, 1);
}

// Every test above runs twice, once for each kind of database, and KindName gives each run its
// name.
INSTANTIATE_TEST_SUITE_P(Db, Statement, ::testing::Values(DbKind::Directory, DbKind::Container), sqltest::KindName);

}  // namespace
