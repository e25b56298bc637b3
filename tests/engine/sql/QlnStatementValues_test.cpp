// SQL statements and the values they read and write: nulls in conditions and
// in outer joins, values a column cannot take, memos and blobs in work
// tables, ORDER BY names, the values a table keeps through ALTER TABLE and
// the index keys an UPDATE keeps in step, on a directory database and on a
// container database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StatementFixture.h"
#include "sessions/QlnBrowser.h"
#include "foundation/QlnInterfaceCodes.h"

namespace {

using QlnDataFile::ctInteger;
using sqltest::DbKind;
using sqltest::TRows;
namespace st = QlnStatement;
using QlnDataFile::ctString;

class StatementValues : public sqltest::StatementTest {};

// ALTER TABLE copies the table; every column it does not touch keeps its
// values, whatever its type, with the added column empty.
TEST_P(StatementValues, AlterTableKeepsTheValuesOfUntouchedColumns) {
  struct TCase {
    const char* Alter;
    const char* Select;  // over the altered table
    TRows Expected;
  };
  const TCase cases[] = {
      {"ALTER TABLE t ADD C INTEGER RENAME S TO S2", "SELECT I, N, F, S2, B, Y, G, C FROM t ORDER BY I",
       {{"1", "-7", "2.5", "one", "True", "200", "70000", "<null>"},
        {"2", "30000", "-0.25", "two", "False", "0", "-5", "<null>"}}},
      {"ALTER TABLE t RENAME I TO I2", "SELECT I2, N, F, Y, G FROM t ORDER BY I2",
       {{"1", "-7", "2.5", "200", "70000"}, {"2", "30000", "-0.25", "0", "-5"}}},
      {"ALTER TABLE t ADD C INTEGER", "SELECT I, N, F, Y, G, C FROM t ORDER BY I",
       {{"1", "-7", "2.5", "200", "70000", "<null>"}, {"2", "30000", "-0.25", "0", "-5", "<null>"}}},
      {"ALTER TABLE t DROP S ADD S VARCHAR(5)", "SELECT I, N, B, S FROM t ORDER BY I",
       {{"1", "-7", "True", "<null>"}, {"2", "30000", "False", "<null>"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Alter);
    Run("DROP TABLE t");
    ASSERT_EQ(Run("CREATE TABLE t (I INTEGER, N SMALLINT, F FLOAT, S VARCHAR(10), B BOOLEAN, Y BYTE, G BIGINT)"), 0)
        << LastError();
    // From the second round on, the last value read before these writes is
    // a null (C): the values written must not take its null state.
    ASSERT_EQ(Run("INSERT INTO t (I, N, F, S, B, Y, G) VALUES (1, -7, 2.5, 'one', TRUE, 200, 70000); "
                  "INSERT INTO t (I, N, F, S, B, Y, G) VALUES (2, 30000, -0.25, 'two', FALSE, 0, -5)"),
              0)
        << LastError();
    ASSERT_EQ(Run(c.Alter), 0) << LastError();
    EXPECT_EQ(Query(c.Select), c.Expected);
  }
  // A table made without null flags keeps its values too.
  ASSERT_EQ(Make("plain.dat", {{"Id", ctInteger, 4}, {"Name", ctString, 10}, {"Qty", ctInteger, 4}}), 0);
  ASSERT_EQ(Run("INSERT INTO plain VALUES (4, 'x', 40); INSERT INTO plain VALUES (5, 'y', 50)"), 0) << LastError();
  ASSERT_EQ(Run("ALTER TABLE plain ADD Extra INTEGER RENAME Name TO Label"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id, Label, Qty, Extra FROM plain ORDER BY Id"),
            (TRows{{"4", "x", "40", "<null>"}, {"5", "y", "50", "<null>"}}));
}

// The absent side of an outer join reads as null, also for number columns
// that keep no null flag of their own, through the result cursor, through
// DISTINCT and grouped work tables.
TEST_P(StatementValues, OuterJoinsReadTheAbsentSideAsNull) {
  ASSERT_EQ(Make("a.dat", {{"Id", ctInteger, 4}, {"Name", ctString, 10}}), 0);
  ASSERT_EQ(Make("b.dat", {{"Ref", ctInteger, 4}, {"Qty", ctInteger, 4}, {"Note", ctString, 10},
                           {"Price", QlnDataFile::ctFloat, 8}}),
            0);
  ASSERT_EQ(Run("INSERT INTO a VALUES (1, 'one'); INSERT INTO a VALUES (2, 'two'); "
                "INSERT INTO b VALUES (1, 0, 'zero', 0); INSERT INTO b VALUES (3, 5, 'five', 1.5)"),
            0)
      << LastError();
  struct TCase {
    const char* Sql;
    TRows Expected;
  };
  const TCase cases[] = {
      {"SELECT a.Id, a.Name, b.Ref, b.Qty, b.Note, b.Price FROM a LEFT JOIN b ON a.Id = b.Ref ORDER BY a.Id",
       {{"1", "one", "1", "0", "zero", "0"}, {"2", "two", "<null>", "<null>", "<null>", "<null>"}}},
      {"SELECT b.Ref, b.Qty, a.Id, a.Name FROM a RIGHT JOIN b ON a.Id = b.Ref ORDER BY b.Ref",
       {{"1", "0", "1", "one"}, {"3", "5", "<null>", "<null>"}}},
      {"SELECT a.Id, b.Ref, b.Qty FROM a FULL OUTER JOIN b ON a.Id = b.Ref ORDER BY a.Id",
       {{"<null>", "3", "5"}, {"1", "1", "0"}, {"2", "<null>", "<null>"}}},
      {"SELECT * FROM a LEFT JOIN b ON a.Id = b.Ref ORDER BY Id",
       {{"1", "one", "1", "0", "zero", "0"}, {"2", "two", "<null>", "<null>", "<null>", "<null>"}}},
      {"SELECT DISTINCT b.Qty FROM a LEFT JOIN b ON a.Id = b.Ref", {{"0"}, {"<null>"}}},
      {"SELECT a.Id, COUNT(a.Id) AS N, b.Qty FROM a LEFT JOIN b ON a.Id = b.Ref GROUP BY a.Id",
       {{"1", "1", "0"}, {"2", "1", "<null>"}}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
  }
  // An inner join has no absent side: its columns keep their layout.
  ASSERT_EQ(Run("SELECT b.Qty FROM a JOIN b ON a.Id = b.Ref"), 0) << LastError();
  EXPECT_EQ(cursor->GetRecordSize(), 4);
}

// DISTINCT tells rows apart by their values: texts the session's way
// (without regard to case), numbers as numbers (1.0 is 1, -0 is 0, an
// integer's null is no 0), counters by their numbers; nulls are one value.
TEST_P(StatementValues, DistinctComparesValues) {
  ASSERT_EQ(Run("CREATE TABLE d (Id AUTOINC, N INTEGER, F FLOAT, Name VARCHAR(10), Yes BOOLEAN)"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO d (N, F, Name, Yes) VALUES (1, 1.0, 'abc', TRUE); "
                "INSERT INTO d (N, F, Name, Yes) VALUES (1, 1, 'ABC', TRUE); "
                "INSERT INTO d (N, F, Name, Yes) VALUES (0, 0, 'Abc', FALSE); "
                "INSERT INTO d (N, F, Name, Yes) VALUES (NULL, -0.0, NULL, FALSE); "
                "INSERT INTO d (N, F, Name, Yes) VALUES (NULL, 0.1, '', FALSE); "
                "INSERT INTO d (N, F, Name, Yes) VALUES (2, 0.30000000000000004, 'x', TRUE); "
                "INSERT INTO d (N, F, Name, Yes) VALUES (2, 0.3, 'X', TRUE)"),
            0)
      << LastError();
  struct TCase {
    const char* Sql;
    TRows Expected;
  };
  const TCase cases[] = {
      {"SELECT DISTINCT N FROM d", {{"1"}, {"0"}, {"<null>"}, {"2"}}},
      {"SELECT DISTINCT F FROM d WHERE F < 0.2", {{"0"}, {"0.1"}}},
      {"SELECT DISTINCT Name FROM d", {{"abc"}, {"<null>"}, {"x"}}},
      {"SELECT DISTINCT Yes FROM d", {{"True"}, {"False"}}},
      {"SELECT DISTINCT Yes, N FROM d", {{"True", "1"}, {"False", "0"}, {"False", "<null>"}, {"True", "2"}}},
      {"SELECT DISTINCT Name, N FROM d ORDER BY N", {{"<null>", "<null>"}, {"Abc", "0"}, {"abc", "1"}, {"x", "2"}}},
      {"SELECT DISTINCT Id FROM d WHERE Id < 4", {{"1"}, {"2"}, {"3"}}},
      {"SELECT Id, COUNT(N) AS K FROM d WHERE Id < 3 GROUP BY Id", {{"1", "1"}, {"2", "1"}}},
      {"SELECT DISTINCT N, F FROM d WHERE F < 0.2", {{"0", "0"}, {"<null>", "0"}, {"<null>", "0.1"}}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
  }
  // Numbers a float column keeps apart stay apart, however alike their
  // texts are.
  EXPECT_EQ(Query("SELECT DISTINCT F FROM d WHERE F > 0.2 AND F < 0.5").size(), 2u);
  // Many rows, each value three times, in the order they first come.
  std::string inserts;
  for (int i = 0; i < 600; ++i)
    inserts +=
        "INSERT INTO d (N, F) VALUES (" + std::to_string(1000 + i % 200) + ", " + std::to_string(i % 200) + ".5); ";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  TRows expected;
  for (int i = 0; i < 200; ++i) expected.push_back({std::to_string(1000 + i), std::to_string(i) + ".5"});
  EXPECT_EQ(Query("SELECT DISTINCT N, F FROM d WHERE N >= 1000"), expected);
}

// A comparison, BETWEEN or LIKE with a null operand is not true, and neither
// is its negation; IS NULL and IS NOT NULL decide. UPDATE and DELETE select
// their rows so too.
TEST_P(StatementValues, ComparisonsWithNullAreNotTrue) {
  ASSERT_EQ(Run("CREATE TABLE p (Id INTEGER, Discount INTEGER, Price FLOAT, Name VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO p VALUES (1, 0, 1.5, 'a'); INSERT INTO p VALUES (2, NULL, NULL, 'b'); "
                "INSERT INTO p VALUES (3, 7, 0, 'c')"),
            0)
      << LastError();
  struct TCase {
    const char* Where;
    TRows Expected;
  };
  const TCase cases[] = {
      {"Discount < 5", {{"1"}}},
      {"Discount = 0", {{"1"}}},
      {"Discount <> 7", {{"1"}}},
      {"Discount >= 0", {{"1"}, {"3"}}},
      {"Discount BETWEEN 0 AND 10", {{"1"}, {"3"}}},
      {"NOT (Discount < 5)", {{"3"}}},
      {"NOT Discount BETWEEN 1 AND 10", {{"1"}}},
      {"NOT (Discount < 5 OR Id = 2)", {{"3"}}},
      {"NOT (Discount < 5 AND Id = 2)", {{"1"}, {"3"}}},
      {"NOT (NOT (Discount > 1))", {{"3"}}},
      {"Discount + 1 > 0", {{"1"}, {"3"}}},
      {"Price < 1", {{"3"}}},
      {"Discount < Price", {{"1"}}},
      {"Discount = NULL OR Discount <> NULL", {}},
      {"Discount IS NULL", {{"2"}}},
      {"NOT (Discount IS NULL)", {{"1"}, {"3"}}},
      {"Discount IS NOT NULL AND Discount < 5 OR Name = 'b'", {{"1"}, {"2"}}},
      {"Name LIKE 'b%' AND NOT (Discount = 0)", {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Query(std::string("SELECT Id FROM p WHERE ") + c.Where + " ORDER BY Id"), c.Expected) << c.Where;
  }
  ASSERT_EQ(Run("UPDATE p SET Name = 'low' WHERE Discount < 5"), 0) << LastError();
  ASSERT_EQ(Run("DELETE FROM p WHERE NOT (Discount > 5)"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id, Name FROM p ORDER BY Id"), (TRows{{"2", "b"}, {"3", "c"}}));
  // A value set to NULL by UPDATE is null to every later test.
  ASSERT_EQ(Run("UPDATE p SET Discount = NULL, Price = NULL WHERE Id = 3"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id FROM p WHERE Discount IS NULL AND Price IS NULL ORDER BY Id"), (TRows{{"2"}, {"3"}}));
  EXPECT_EQ(Query("SELECT Id FROM p WHERE Discount = 0 OR Discount >= 0 OR Price = 0"), TRows{});
  // So too through an index on the column, and after a value comes back.
  ASSERT_EQ(Run("CREATE INDEX pd ON p (Discount)"), 0) << LastError();
  ASSERT_EQ(Run("UPDATE p SET Discount = 0 WHERE Id = 2"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id FROM p WHERE Discount IS NULL ORDER BY Id"), (TRows{{"3"}}));
  EXPECT_EQ(Query("SELECT Id FROM p WHERE Discount = 0 ORDER BY Id"), (TRows{{"2"}}));
  ASSERT_EQ(Run("UPDATE p SET Discount = NULL WHERE Id = 2"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id FROM p WHERE Discount IS NULL ORDER BY Id"), (TRows{{"2"}, {"3"}}));
  EXPECT_EQ(Query("SELECT Id FROM p WHERE Discount >= 0 ORDER BY Id"), TRows{});
}

// A text that a number column cannot read is a type error, and nothing is
// written: no record of a multi-row UPDATE, no INSERT.
TEST_P(StatementValues, ValuesANumberColumnCannotTakeAreRefused) {
  ASSERT_EQ(Run("CREATE TABLE n (Id INTEGER, Qty INTEGER, Price FLOAT, Code SMALLINT, Label VARCHAR(10))"), 0)
      << LastError();
  ASSERT_EQ(Run("INSERT INTO n VALUES (1, 10, 1.5, 1, '12'); INSERT INTO n VALUES (2, 20, 2.5, 2, 'x')"), 0)
      << LastError();
  const char* refused[] = {
      "UPDATE n SET Qty = 'x'",
      "UPDATE n SET Price = 'abc' WHERE Id = 2",
      "UPDATE n SET Code = '70000'",
      "UPDATE n SET Qty = Label",  // the first record converts, the second does not
      "UPDATE n SET Label = 'ok', Qty = Label || 'z'",
      "INSERT INTO n VALUES (3, 'x', 1, 1, 'y')",
      "INSERT INTO n (Id, Price) VALUES (3, 'one')",
  };
  for (const char* sql : refused) {
    EXPECT_EQ(Run(sql), QlnCode::InvalidQuery) << sql;
    EXPECT_EQ(session.Services->LastError, -44) << sql;
  }
  EXPECT_EQ(Query("SELECT Id, Qty, Price, Code, Label FROM n ORDER BY Id"),
            (TRows{{"1", "10", "1.5", "1", "12"}, {"2", "20", "2.5", "2", "x"}}));
  // Texts that are numbers are taken.
  ASSERT_EQ(Run("UPDATE n SET Qty = '15', Price = '-0.5' WHERE Id = 1"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO n (Id, Qty) VALUES (3, '30')"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id, Qty, Price FROM n WHERE Id <> 2 ORDER BY Id"),
            (TRows{{"1", "15", "-0.5"}, {"3", "30", "<null>"}}));
}

// A 64-bit integer column takes numbers beyond 32 bits whole, from literals
// and from computed values.
TEST_P(StatementValues, BigIntegersKeepTheirValue) {
  ASSERT_EQ(Run("CREATE TABLE g (Id INTEGER, G BIGINT)"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO g VALUES (1, 9000000000); INSERT INTO g VALUES (2, -123456789012); "
                "INSERT INTO g (Id, G) VALUES (3, '12345678901'); INSERT INTO g VALUES (4, 7)"),
            0)
      << LastError();
  EXPECT_EQ(Query("SELECT Id, G FROM g ORDER BY Id"),
            (TRows{{"1", "9000000000"}, {"2", "-123456789012"}, {"3", "12345678901"}, {"4", "7"}}));
  ASSERT_EQ(Run("UPDATE g SET G = G * 2 WHERE Id = 1"), 0) << LastError();
  ASSERT_EQ(Run("UPDATE g SET G = 4000000000 WHERE Id = 4"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id, G FROM g WHERE Id = 1 OR Id = 4 ORDER BY Id"),
            (TRows{{"1", "18000000000"}, {"4", "4000000000"}}));
}

// A number column set to a number, or to itself plus or minus a number,
// ends up with the very bytes that a longer expression of the same value
// leaves (x + 1 against x + 1 + 0): in every number type, for nulls, for
// values the column cannot hold and for sums beyond any number, where the
// UPDATE fails with nothing written. Each pair runs on a table of its own
// (a and b, filled alike) and the two tables are compared record by record.
TEST_P(StatementValues, SimpleAssignmentsStoreWhatTheirExpressionsStore) {
  const std::string big = "1" + std::string(308, '0');  // 1e308
  for (const char* t : {"a", "b"}) {
    const std::string n = t;
    ASSERT_EQ(Run("CREATE TABLE " + n + " (Id INTEGER, F FLOAT, I INTEGER, S SMALLINT, B BYTE)"), 0) << LastError();
    ASSERT_EQ(Run("INSERT INTO " + n + " VALUES (1, 2.5, 7, 3, 4); INSERT INTO " + n +
                  " VALUES (2, -1.25, -2147483647, -32767, 0); INSERT INTO " + n +
                  " VALUES (3, 15" + big.substr(2) + ", 2147483647, 32767, 255); INSERT INTO " + n + " (Id) VALUES (4); " +
                  "INSERT INTO " + n + " VALUES (5, 0.1, 100, 100, 100)"),
              0)
        << LastError();
  }
  struct TCase {
    std::string Simple;
    std::string Twin;  // the same value through a longer expression
  };
  const TCase cases[] = {
      {"UPDATE # SET F = F + 1", "UPDATE # SET F = F + 1 + 0"},
      {"UPDATE # SET F = F - 0.3 WHERE Id >= 2", "UPDATE # SET F = F - 0.3 + 0 WHERE Id >= 2"},
      {"UPDATE # SET I = I + 1", "UPDATE # SET I = I + 1 + 0"},
      {"UPDATE # SET I = I - 2.5", "UPDATE # SET I = I - 2.5 + 0"},
      {"UPDATE # SET I = I + -2", "UPDATE # SET I = I + -2 + 0"},
      {"UPDATE # SET S = S + 1, B = B - 1", "UPDATE # SET S = S + 1 + 0, B = B - 1 + 0"},
      {"UPDATE # SET B = B + 1.5", "UPDATE # SET B = B + 1.5 + 0"},
      {"UPDATE # SET F = 12.75, I = -3 WHERE Id = 4", "UPDATE # SET F = 12.75 + 0, I = -3 + 0 WHERE Id = 4"},
      {"UPDATE # SET S = 40000, B = 300 WHERE Id = 1", "UPDATE # SET S = 40000 + 0, B = 300 + 0 WHERE Id = 1"},
      {"UPDATE # SET F = F + " + big, "UPDATE # SET F = F + " + big + " + 0"},
      {"UPDATE # SET F = F - " + big + ", I = I + 1", "UPDATE # SET F = F - " + big + " + 0, I = I + 1 + 0"},
      {"INSERT INTO # VALUES (6, 0.7, 70000, 7, 8)", "INSERT INTO # VALUES (6, 0.7 + 0, 70000 + 0, 7 + 0, 8 + 0)"},
  };
  const auto on = [](std::string sql, const char* table) {
    sql.replace(sql.find('#'), 1, table);
    return sql;
  };
  const auto records = [&](const char* table) {
    QlnRelation::TQlnRelation& r = *session.GetRelation(session.FindRltnIdx(table));
    std::vector<std::vector<uint8_t>> all;
    for (int32_t n = 1; n <= r.DataFile->RecCount; ++n) {
      EXPECT_EQ(r.ReadRec(n), 0);
      all.emplace_back(r.DataFile->RecBuffer.begin(), r.DataFile->RecBuffer.begin() + r.DataFile->RecordSize);
    }
    return all;
  };
  bool failed = false;
  for (const TCase& c : cases) {
    const int16_t simple = Run(on(c.Simple, "a"));
    const std::string simpleError = LastError();
    EXPECT_EQ(simple, Run(on(c.Twin, "b"))) << c.Simple;
    EXPECT_EQ(simpleError, LastError()) << c.Simple;
    failed = failed || simple != 0;
    EXPECT_EQ(records("a"), records("b")) << c.Simple;
  }
  // The sums beyond any number failed.
  EXPECT_TRUE(failed);
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM a"), (TRows{{"6"}}));
}

// Aggregates over a column alone give what they give over an expression
// of the same values (x against x + 0), columns without values included.
TEST_P(StatementValues, AggregatesOverAColumnAgreeWithAggregatesOverItsExpression) {
  ASSERT_EQ(Run("CREATE TABLE m (Grp INTEGER, F FLOAT, I INTEGER, S SMALLINT, Name VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO m VALUES (1, 2.5, 7, -3, 'a'); INSERT INTO m VALUES (1, -1.25, -20, 4, 'b'); "
                "INSERT INTO m (Grp) VALUES (1); INSERT INTO m (Grp, I) VALUES (2, 5); "
                "INSERT INTO m (Grp) VALUES (3); INSERT INTO m VALUES (2, 0.5, 9, 100, 'c')"),
            0)
      << LastError();
  const TRows plain = Query(
      "SELECT Grp, SUM(F), COUNT(F), MIN(I), MAX(I), AVG(I), SUM(S), COUNT(Name), MIN(F), MAX(F) FROM m GROUP BY Grp");
  EXPECT_EQ(plain, Query("SELECT Grp, SUM(F + 0), COUNT(F + 0), MIN(I + 0), MAX(I + 0), AVG(I + 0), SUM(S + 0), "
                         "COUNT(Name || ''), MIN(F + 0), MAX(F + 0) FROM m GROUP BY Grp"));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0][0], "1");
  EXPECT_EQ(plain[0][1], "1.25");
  EXPECT_EQ(plain[0][3], "-20");
  EXPECT_EQ(plain[1][5], "7");
}

// MAX and MIN over a column keep the column's type: small integers,
// bytes and 64-bit integers come back as their values.
TEST_P(StatementValues, MaxAndMinKeepTheColumnType) {
  ASSERT_EQ(Run("CREATE TABLE x (Grp INTEGER, S SMALLINT, I INTEGER, F FLOAT)"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO x VALUES (1, -3, 7, 1.5); INSERT INTO x VALUES (1, 4, -20, 2.5); "
                "INSERT INTO x VALUES (2, 100, 5, -1); INSERT INTO x (Grp) VALUES (3)"),
            0)
      << LastError();
  EXPECT_EQ(Query("SELECT Grp, MAX(S), MIN(S), MAX(I), MIN(F) FROM x GROUP BY Grp"),
            Query("SELECT Grp, MAX(S + 0), MIN(S + 0), MAX(I + 0), MIN(F + 0) FROM x GROUP BY Grp"));
  EXPECT_EQ(Query("SELECT MAX(S), MIN(S) FROM x"), (TRows{{"100", "-3"}}));
}

// An UPDATE that changes the key of the index it walks changes each
// selected record once.
TEST_P(StatementValues, UpdateOfTheWalkedKeyChangesEachRecordOnce) {
  ASSERT_EQ(Run("CREATE TABLE k (Id INTEGER, V INTEGER)"), 0) << LastError();
  std::string inserts;
  for (int i = 1; i <= 60; ++i)
    inserts += "INSERT INTO k VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ");";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX byid ON k (Id)"), 0) << LastError();
  ASSERT_EQ(Run("UPDATE k SET Id = Id + 1 WHERE Id >= 10"), 0) << LastError();
  ASSERT_EQ(Run("UPDATE k SET Id = Id - 100 WHERE Id <= 30"), 0) << LastError();
  TRows expected;
  for (int i = 1; i <= 60; ++i) {
    const int id = i >= 10 ? i + 1 : i;
    expected.push_back({std::to_string(id <= 30 ? id - 100 : id), std::to_string(i)});
  }
  EXPECT_EQ(Query("SELECT Id, V FROM k ORDER BY V"), expected);
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM k WHERE Id < 0"), (TRows{{"29"}}));
}

// An UPDATE moves the keys of every index that reads a column it sets,
// directly or through a calculated column, literal, native or computed
// values alike: afterwards each index finds every record under its values.
TEST_P(StatementValues, UpdatesKeepEveryIndexInStepWithItsRecords) {
  ASSERT_EQ(Make("c.dat", {{"Id", ctInteger, 4},
                           {"K", ctInteger, 4},
                           {"V", ctInteger, 4},
                           {"Twice", ctInteger, 0, "V * 2", QlnDataFile::cfCalculated}}),
            0);
  std::string inserts;
  for (int i = 1; i <= 12; ++i)
    inserts += "INSERT INTO c (Id, K, V) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 5) + ", " +
               std::to_string(i) + ");";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  for (const char* index : {"CREATE INDEX byid ON c (Id)", "CREATE INDEX byk ON c (K)",
                            "CREATE INDEX bytwice ON c (Twice)"})
    ASSERT_EQ(Run(index), 0) << LastError();
  const char* updates[] = {
      "UPDATE c SET V = V + 1 WHERE Id <= 5",           // read by an index through Twice only
      "UPDATE c SET V = 500 WHERE Id = 12",             // the same with a literal
      "UPDATE c SET K = 7 WHERE Id = 3",                // a literal into a key column
      "UPDATE c SET V = 100, K = K + 10 WHERE Id >= 10",
      "UPDATE c SET Id = Id * 3 WHERE K = 7 OR Id = 8",
      "UPDATE c SET V = V - 1",                         // a column of no key but Twice's
  };
  for (const char* sql : updates) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(Run(sql), 0) << LastError();
    // The records as a walk in record order sees them.
    const TRows rows = Query("SELECT Id, K, Twice FROM c");
    ASSERT_EQ(rows.size(), 12u);
    for (const std::vector<std::string>& row : rows) {
      for (size_t column = 0; column < 3; ++column) {
        const char* name[] = {"Id", "K", "Twice"};
        const auto same = std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r[column] == row[column]; });
        EXPECT_EQ(Query(std::string("SELECT COUNT(Id) FROM c WHERE ") + name[column] + " = " + row[column]),
                  (TRows{{std::to_string(same)}}))
            << name[column] << " " << row[column];
      }
    }
  }
}

// A 64-bit integer column keeps numbers at and beyond 2^31, 2^53 and its
// type's limits, written as literals, computed by INSERT and UPDATE, or
// grown by an UPDATE's step: what a query reads back is what was meant.
TEST_P(StatementValues, BigIntegersFromEveryPathKeepTheirValue) {
  ASSERT_EQ(Run("CREATE TABLE w (Id INTEGER, G BIGINT)"), 0) << LastError();
  struct TCase {
    const char* Insert;  // the value INSERT writes
    const char* Set;     // what UPDATE sets G to afterwards
    const char* Before;
    const char* After;
  };
  const TCase cases[] = {
      {"2147483647", "G + 1", "2147483647", "2147483648"},
      {"-2147483648", "G - 1", "-2147483648", "-2147483649"},
      {"3000000000 + 5", "G * 3", "3000000005", "9000000015"},
      {"-4500000000", "G * 2 - 1", "-4500000000", "-9000000001"},
      {"4503599627370496 * 2", "G + 2", "9007199254740992", "9007199254740994"},  // 2^53
      {"9223372036854775807", "9000000000", "9223372036854775807", "9000000000"},
      {"-9223372036854775808", "G / 2", "-9223372036854775808", "-4611686018427387904"},
      {"4611686018427387904", "G * 4", "4611686018427387904", "9223372036854775807"},  // held at the limit
      {"7", "-7000000000 * 1", "7", "-7000000000"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(std::string(c.Insert) + " then " + c.Set);
    const std::string id = std::to_string(i + 1);
    ASSERT_EQ(Run("INSERT INTO w VALUES (" + id + ", " + c.Insert + ")"), 0) << LastError();
    EXPECT_EQ(Query("SELECT G FROM w WHERE Id = " + id), (TRows{{c.Before}}));
    ASSERT_EQ(Run(std::string("UPDATE w SET G = ") + c.Set + " WHERE Id = " + id), 0) << LastError();
    EXPECT_EQ(Query("SELECT G FROM w WHERE Id = " + id), (TRows{{c.After}}));
  }
}

// Whole numbers written into a 64-bit integer column arrive exact, odd
// values beyond 2^53 included (a double holds only every second one there):
// literals of INSERT ... VALUES, with and without a column list, of UPDATE
// SET, with either sign, and parameter values. A literal beyond 64 bits is
// a float, held at the column's limit, never wrapped.
TEST_P(StatementValues, WholeNumbersBeyondADoubleArriveExact) {
  ASSERT_EQ(Run("CREATE TABLE e (Id INTEGER, G BIGINT)"), 0) << LastError();
  struct TCase {
    std::string Sql;       // an UPDATE finds the row (1, 0)
    const char* Expected;  // G of the row afterwards
  };
  const TCase cases[] = {
      {"INSERT INTO e VALUES (1, 9007199254740993)", "9007199254740993"},
      {"INSERT INTO e (G, Id) VALUES (-18014398509481983, 1)", "-18014398509481983"},
      {"UPDATE e SET G = 9007199254740995 WHERE Id = 1", "9007199254740995"},
      {"UPDATE e SET G = -9007199254740993", "-9007199254740993"},
      {"UPDATE e SET G = +1234567890123456789", "1234567890123456789"},
      {"UPDATE e SET G = 9223372036854775807", "9223372036854775807"},
      {"UPDATE e SET G = -9223372036854775808", "-9223372036854775808"},
      {"UPDATE e SET G = 18446744073709551617", "9223372036854775807"},
      {"INSERT INTO e VALUES (1, -99999999999999999999)", "-9223372036854775808"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    ASSERT_EQ(Run("DELETE FROM e"), 0) << LastError();
    if (c.Sql.starts_with("UPDATE")) {
      ASSERT_EQ(Run("INSERT INTO e VALUES (1, 0)"), 0) << LastError();
    }
    ASSERT_EQ(Run(c.Sql), 0) << LastError();
    EXPECT_EQ(Query("SELECT G FROM e"), (TRows{{c.Expected}}));
  }
  // A parameter's value, of a 64-bit or text type, with its own sign.
  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("INSERT INTO e VALUES (:id, :g)", statement), 0) << LastError();
  const std::pair<const char16_t*, int16_t> values[] = {{u"9007199254740997", QlnDataFile::ctInt64},
                                                          {u"-9007199254740999", QlnDataFile::ctInt64},
                                                          {u"9007199254741001", ctString}};
  for (size_t i = 0; i < std::size(values); ++i) {
    const std::u16string id = rtl::AnsiToWide(std::to_string(i + 2));
    statement->SetParamValue(u"id", id.c_str(), -1, ctInteger);
    statement->SetParamValue(u"g", values[i].first, -1, values[i].second);
    ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
  }
  EXPECT_EQ(Query("SELECT Id, G FROM e WHERE Id > 1 ORDER BY Id"),
            (TRows{{"2", "9007199254740997"}, {"3", "-9007199254740999"}, {"4", "9007199254741001"}}));
  // Conditions on the 64-bit column select by its values.
  EXPECT_EQ(Query("SELECT Id FROM e WHERE G < 0 ORDER BY Id"), (TRows{{"1"}, {"3"}}));
  ASSERT_EQ(Run("DELETE FROM e WHERE G > 9007199254740000"), 0) << LastError();
  ASSERT_EQ(Run("UPDATE e SET Id = -Id WHERE G < -9007199254741000"), 0) << LastError();
  EXPECT_EQ(Query("SELECT Id FROM e ORDER BY Id"), (TRows{{"-1"}, {"3"}}));
}

// Calculated columns are computed from the record as it is stored: after
// every value of an INSERT ... VALUES or INSERT ... SELECT is in, and after
// every column an UPDATE sets.
TEST_P(StatementValues, CalculatedColumnsReadTheStoredValues) {
  ASSERT_EQ(Make("calc.dat", {{"Id", ctInteger, 4},
                              {"V", ctInteger, 4},
                              {"Name", ctString, 10},
                              {"Twice", ctInteger, 0, "V * 2", QlnDataFile::cfCalculated},
                              {"Tag", ctString, 10, "Upper(Name)", QlnDataFile::cfCalculated}}),
            0);
  ASSERT_EQ(Make("src.dat", {{"A", ctInteger, 4}, {"B", ctInteger, 4}, {"N", ctString, 10}}), 0);
  ASSERT_EQ(Run("INSERT INTO src VALUES (5, 50, 'e')"), 0) << LastError();
  struct TCase {
    const char* Sql;
    TRows Expected;  // Id, Twice, Tag of every row
  };
  const TCase cases[] = {
      {"INSERT INTO calc VALUES (1, 10, 'a')", {{"1", "20", "A"}}},
      {"INSERT INTO calc (Name, V, Id) VALUES ('b', 7, 2)", {{"1", "20", "A"}, {"2", "14", "B"}}},
      {"UPDATE calc SET V = V + 1, Name = 'c' WHERE Id = 2", {{"1", "20", "A"}, {"2", "16", "C"}}},
      {"INSERT INTO calc (Id, V, Name) SELECT A, B, N FROM src", {{"1", "20", "A"}, {"2", "16", "C"}, {"5", "100", "E"}}},
      {"UPDATE calc SET Name = 'z', V = -1 WHERE Id = 1", {{"1", "-2", "Z"}, {"2", "16", "C"}, {"5", "100", "E"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    ASSERT_EQ(Run(c.Sql), 0) << LastError();
    EXPECT_EQ(Query("SELECT Id, Twice, Tag FROM calc ORDER BY Id"), c.Expected);
  }
}

// Memo, blob and wide-memo columns carry their contents through the work
// tables of grouped and DISTINCT queries.
TEST_P(StatementValues, MemosAndBlobsPassThroughWorkTables) {
  ASSERT_EQ(Make("notes.dat", {{"Id", ctInteger, 4}, {"Dept", ctString, 4}, {"Memo", QlnDataFile::ctMemo, 1},
                               {"Data", QlnDataFile::ctBlob, 1}, {"Wide", QlnDataFile::ctWideMemo, 1}}),
            0);
  ASSERT_EQ(Run("INSERT INTO notes VALUES (1, 'A', 'first', 'bin1', 'wide1'); "
                "INSERT INTO notes VALUES (2, 'A', 'first', 'bin1', 'wide1'); "
                "INSERT INTO notes VALUES (3, 'B', 'second', 'bin2', 'wide2')"),
            0)
      << LastError();
  const std::string wide1("w\0i\0d\0e\0" "1\0", 10), wide2("w\0i\0d\0e\0" "2\0", 10);
  const std::string bin1("\0\0b\0i\0n\0" "1\0", 10), bin2("\0\0b\0i\0n\0" "2\0", 10);
  struct TCase {
    const char* Sql;
    std::vector<std::vector<std::string>> Expected;  // memo, blob, wide memo of each row
  };
  const TCase cases[] = {
      {"SELECT DISTINCT Memo, Data, Wide FROM notes", {{"first", bin1, wide1}, {"second", bin2, wide2}}},
      {"SELECT Memo, Data, Wide, COUNT(Id) AS N FROM notes GROUP BY Dept",
       {{"first", bin1, wide1}, {"second", bin2, wide2}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    ASSERT_EQ(Run(c.Sql), 0) << LastError();
    std::vector<std::vector<std::string>> got;
    for (int16_t r = cursor->First(); r == 1 || r == 0; r = cursor->MoveBy(1)) {
      std::string memo, blob, wide;
      EXPECT_EQ(cursor->GetMemo(1, memo), 0);
      EXPECT_EQ(cursor->GetBlob(2, blob), 0);
      EXPECT_EQ(cursor->GetBlob(3, wide), 0);
      got.push_back({memo, blob, wide});
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Expected);
  }
}

// ORDER BY names result columns, or source columns that the query does not
// select (which sort its rows); with DISTINCT, and in a grouped query for a
// column that is neither shown nor grouped, such a column is refused with
// last error 98.
TEST_P(StatementValues, OrderByNamesResultColumns) {
  ASSERT_EQ(Make("people.dat", {{"Id", ctInteger, 4}, {"Name", ctString, 10}, {"Age", ctInteger, 4}}), 0);
  ASSERT_EQ(Run("INSERT INTO people VALUES (1, 'b', 30); INSERT INTO people VALUES (2, 'a', 20)"), 0)
      << LastError();
  ASSERT_EQ(Run("CREATE INDEX byage ON people (Age)"), 0) << LastError();
  struct TCase {
    const char* Sql;
    bool Live;
  };
  // Rows told apart by the selected columns, and groups, take no order
  // from a column outside them.
  const TCase cases[] = {
      {"SELECT DISTINCT Id FROM people ORDER BY Name", false},
      {"SELECT Name, COUNT(Id) AS N FROM people GROUP BY Name ORDER BY Age", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Run(c.Sql, c.Live), QlnCode::InvalidQuery) << c.Sql;
    EXPECT_EQ(session.Services->LastError, -98) << c.Sql;
    EXPECT_EQ(cursor, nullptr) << c.Sql;
  }
  // A column of the table that the select list leaves out orders the rows
  // it selects, as a live cursor's too.
  EXPECT_EQ(Query("SELECT Id FROM people ORDER BY Name"), (TRows{{"2"}, {"1"}}));
  EXPECT_EQ(Query("SELECT Id FROM people ORDER BY Name", true), (TRows{{"2"}, {"1"}}));
  EXPECT_EQ(Query("SELECT Id FROM people ORDER BY people.Age DESC"), (TRows{{"1"}, {"2"}}));
  // Result columns order, by name, label or table.column.
  EXPECT_EQ(Query("SELECT Id, Age FROM people ORDER BY Age"), (TRows{{"2", "20"}, {"1", "30"}}));
  EXPECT_EQ(Query("SELECT Id, Age AS Years FROM people ORDER BY Years DESC"), (TRows{{"1", "30"}, {"2", "20"}}));
  EXPECT_EQ(Query("SELECT people.Id, people.Name FROM people ORDER BY people.Name"), (TRows{{"2", "a"}, {"1", "b"}}));
  EXPECT_EQ(Query("SELECT Id, Age FROM people ORDER BY Age", true), (TRows{{"2", "20"}, {"1", "30"}}));
  // A live cursor walks the index of a column it does not show, on the
  // table itself.
  ASSERT_EQ(Run("SELECT Id FROM people ORDER BY Age", true), 0) << LastError();
  EXPECT_NE(dynamic_cast<QlnBrowser::TQlnBrowser*>(cursor.get()), nullptr);
  EXPECT_EQ(dynamic_cast<st::TQlnTempTableBrowser*>(cursor.get()), nullptr);
  EXPECT_EQ(Rows(*cursor), (TRows{{"2"}, {"1"}}));
}

INSTANTIATE_TEST_SUITE_P(Db, StatementValues, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
