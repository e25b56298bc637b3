// A text prepared again - as a query component does at every open, with a
// new statement each time - takes the preparation a statement of the same
// text left: it is parsed, planned and its WHERE compiled once, whatever
// values its parameters get, and gives the rows a fresh statement gives.
// A change of a definition of its tables (a column added or dropped, an
// index made or dropped, the table dropped and made again with other
// columns), in this process or in another one, makes it parse and plan
// again. A session keeps a few texts, the ones used last; the values of
// one statement's parameters never reach the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "sessions/QlnBrowser.h"
#include "sql/QlnStatement.h"
#include "tables/QlnRelation.h"
#include "sql/quillon.h"

namespace {

using qlntest::ChildProcess;
using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;
using stmttest::Wide;

// A parameter value: its name, text and engine type code.
struct Param {
  std::string Name;
  std::string Value;
  int16_t Type;
};

// What one run of a text gave: the result code (a table handle counts as
// 1), the column names and the rows.
struct Outcome {
  int16_t Code = 0;
  std::vector<std::string> Columns;
  std::vector<Row> Rows;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "code " << o.Code << ", columns";
  for (const std::string& c : o.Columns) out << " " << c;
  out << ", " << o.Rows.size() << " rows:";
  for (const Row& r : o.Rows) {
    out << " (";
    for (const std::string& v : r) out << v << ";";
    out << ")";
  }
  return out;
}

// The column names and rows of a result table into o; the table is freed.
void ReadResult(int16_t table, Outcome& o) {
  for (int16_t c = 1; c <= QlnTableGetNumFields(table); ++c) {
    TQlnFieldSpec spec{};
    EXPECT_EQ(QlnTableGetFieldSpec(table, c, &spec), 0);
    o.Columns.emplace_back(spec.Name);
  }
  o.Rows = stmttest::ReadRows(table);
  EXPECT_EQ(QlnTableDelete(table), 0);
}

// The work counts since a start.
struct Work {
  uint64_t Parses, Plans, Compiles, Searches, LiveSetups, LiveFilters, ParameterWalks;
};

class Counter {
 public:
  Counter() : start_(QlnStatement::WorkCounts()) {}
  Work Since() const {
    const QlnStatement::TWorkCounts& now = QlnStatement::WorkCounts();
    return {now.Parses - start_.Parses,
            now.Plans - start_.Plans,
            now.ConditionCompiles - start_.ConditionCompiles,
            now.TableSearches - start_.TableSearches,
            now.LiveColumnSetups - start_.LiveColumnSetups,
            now.LiveFilterCompiles - start_.LiveFilterCompiles,
            now.ParameterWalks - start_.ParameterWalks};
  }

 private:
  QlnStatement::TWorkCounts start_;
};

class KeptPreparations : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override { Start(); }

  // A new session on a new database with the tables t and u, t indexed by
  // Id.
  void Start() {
    db.reset();
    dir = std::make_unique<qlntest::TempDir>();
    db = std::make_unique<StmtSession>(*dir, GetParam());
    ASSERT_EQ(db->Exec("CREATE TABLE t (Id INTEGER, Name VARCHAR(20), Price FLOAT)"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE TABLE u (TId INTEGER, Note VARCHAR(10))"), 0) << db->LastError();
    std::string inserts;
    for (int i = 1; i <= 12; ++i) {
      inserts += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i % 5) + "', " +
                 std::to_string(i) + ".5);";
      if (i % 3 == 0) inserts += "INSERT INTO u VALUES (" + std::to_string(i) + ", 'u" + std::to_string(i) + "');";
    }
    ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE INDEX byid ON t (Id)"), 0) << db->LastError();
  }

  // Runs sql as a query component opens it: a new statement, its text,
  // Prepare, the parameters, Execute, the rows read; then the result
  // freed, UnPrepare and the statement deleted.
  Outcome Open(const std::string& sql, const std::vector<Param>& params = {}, bool setParams = true,
               bool live = false) {
    Outcome o;
    const int16_t s = QlnSessCreateStatement(db->hdl);
    EXPECT_GT(s, 0);
    o.Code = QlnStmtSetSQLText(s, Wide(sql).data());
    if (o.Code == 0) o.Code = QlnStmtPrepare(s, "");
    if (o.Code == 0) {
      EXPECT_EQ(QlnStmtClearParams(s), 0);
      for (size_t i = 0; setParams && i < params.size(); ++i) {
        const Param& p = params[i];
        EXPECT_EQ(QlnStmtSetParam(s, Wide(p.Name).data(), Wide(p.Value).data(), -1, p.Type), 0);
      }
      o.Code = QlnStmtExecute(s, live ? 1 : 0);
    }
    if (o.Code > 0) {
      const int16_t table = o.Code;
      o.Code = 1;
      ReadResult(table, o);
    }
    EXPECT_EQ(QlnStmtUnPrepare(s), 0);
    EXPECT_EQ(QlnStmtDelete(s), 0);
    return o;
  }

  // The same text with each parameter written as a literal, run by a
  // statement of its own: what a fresh preparation gives (a live result
  // with live).
  Outcome Fresh(std::string sql, const std::vector<Param>& params, bool live = false) {
    for (const Param& p : params) {
      std::string literal = p.Value;
      if (p.Type == 1 || p.Type == 6) {
        literal.clear();
        for (char ch : p.Value) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
        literal = "'" + literal + "'";
      }
      for (size_t at = sql.find(":" + p.Name); at != std::string::npos; at = sql.find(":" + p.Name, at + literal.size()))
        sql.replace(at, p.Name.size() + 1, literal);
    }
    return Open(sql, {}, true, live);
  }

  std::unique_ptr<qlntest::TempDir> dir;
  std::unique_ptr<StmtSession> db;
};

// A text opened again and again with new values is parsed, planned and
// compiled once, and its commands are walked for their parameters once;
// each open gives what a fresh statement of its values gives.
TEST_P(KeptPreparations, ATextOpenedAgainIsParsedPlannedAndCompiledOnce) {
  struct Case {
    std::string Sql;
    std::vector<std::vector<Param>> Values;
  };
  const std::vector<Case> cases = {
      {"SELECT Id, Name FROM t WHERE Id = :p", {{{"p", "3", 16}}, {{"p", "7", 16}}, {{"p", "99", 16}}, {{"p", "12", 16}}}},
      {"SELECT Id, Price FROM t WHERE Name = :p ORDER BY Id", {{{"p", "n1", 1}}, {{"p", "n4", 1}}, {{"p", "x", 1}}}},
      {"SELECT Id FROM t WHERE Price > :lo AND Price < :hi ORDER BY Id",
       {{{"lo", "2", 3}, {"hi", "6", 3}}, {{"lo", "8.5", 3}, {"hi", "100", 3}}, {{"lo", "-1", 3}, {"hi", "1", 3}}}},
      {"SELECT t.Id, u.Note FROM t, u WHERE t.Id = u.TId AND t.Price > :p ORDER BY Id",
       {{{"p", "0", 3}}, {{"p", "6", 3}}, {{"p", "11", 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    Counter first;
    EXPECT_EQ(Open(c.Sql, c.Values[0]), Fresh(c.Sql, c.Values[0]));
    Work again{0, 0, 0, 0, 0, 0, 0};
    for (int round = 0; round < 3; ++round)
      for (const std::vector<Param>& values : c.Values) {
        const Counter one;
        const Outcome got = Open(c.Sql, values);
        const Work w = one.Since();
        again.Parses += w.Parses;
        again.Plans += w.Plans;
        again.Compiles += w.Compiles;
        again.Searches += w.Searches;
        again.ParameterWalks += w.ParameterWalks;
        EXPECT_EQ(got, Fresh(c.Sql, values)) << values[0].Value;
      }
    EXPECT_EQ(again.Parses, 0u);
    EXPECT_EQ(again.Plans, 0u);
    EXPECT_EQ(again.Compiles, 0u);
    // Nor are its tables searched for by name while no table of the
    // session opened or closed, nor its commands walked to clear the
    // values of the last open: the factors those went to are cleared.
    EXPECT_EQ(again.Searches, 0u);
    EXPECT_EQ(again.ParameterWalks, 0u);
  }
}

// The tables of a kept text found again after the session's tables moved:
// closed and opened in another order (another table in the slot of each),
// a table closed for good, and opened again.
TEST_P(KeptPreparations, TheTablesOfAKeptTextAreFoundWhereTheyAreNow) {
  const std::vector<Param> six = {{"p", "6", 16}};
  const std::string sql = "SELECT t.Id, u.Note FROM t, u WHERE t.Id = u.TId AND t.Id = :p";
  const Outcome expected = Fresh(sql, six);
  ASSERT_EQ(expected.Rows, (std::vector<Row>{{"6", "u6"}}));
  const int16_t s = db->Statement(sql);
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ASSERT_EQ(Open(sql, six), expected);
    ASSERT_EQ(QlnSessCloseAllRelations(db->hdl), 0);
    if (way == 0) {
      ASSERT_EQ(db->Query("SELECT Note FROM u WHERE TId = 3"), (std::vector<Row>{{"u3"}}));
    } else if (way == 1) {
      ASSERT_EQ(db->Exec("CREATE TABLE w (X INTEGER)"), 0) << db->LastError();
      ASSERT_EQ(db->Query("SELECT X FROM w"), (std::vector<Row>{}));
      ASSERT_EQ(db->Query("SELECT Note FROM u WHERE TId = 9"), (std::vector<Row>{{"u9"}}));
    }
    EXPECT_EQ(Open(sql, six), expected);
    // The statement that stays, prepared again.
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    ASSERT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide("6").data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(s, 0);
    ASSERT_GT(table, 0) << db->LastError();
    EXPECT_EQ(stmttest::ReadRows(table), expected.Rows);
    EXPECT_EQ(QlnTableDelete(table), 0);
    EXPECT_EQ(QlnStmtUnPrepare(s), 0);
    ASSERT_EQ(QlnSessCloseAllRelations(db->hdl), 0);
  }
}

// A prepared statement executed with new values compiles its WHERE once,
// and gives for each value what a fresh statement gives.
TEST_P(KeptPreparations, ExecutionsWithNewValuesCompileTheConditionOnce) {
  const struct {
    const char* Sql;
    int16_t Type;
    std::vector<std::string> Values;
  } cases[] = {
      {"SELECT Id FROM t WHERE Id = :p", 16, {"1", "5", "-3", "12", "0"}},
      {"SELECT Id FROM t WHERE Id >= :p ORDER BY Id", 16, {"1", "5", "-3", "12"}},
      {"SELECT Id FROM t WHERE Name = :p ORDER BY Id", 1, {"n1", "O'Brien", "x\" OR \"1\" = \"1", "$Id", "n3"}},
      {"SELECT Id FROM t WHERE Price < :p OR Id = 1 ORDER BY Id", 3, {"2.5", "-0.5", "1000", "7"}},
      {"SELECT Id FROM d WHERE Day = :p ORDER BY Id", 6, {"01.02.2020", "15.12.2026", "29.02.2024", "31.12.1999"}},
      {"SELECT Id FROM d WHERE Color = :p ORDER BY Id", 1, {"red", "blue", "green"}},
      // A pattern's wildcards are those of its value; the rest of it is a
      // text, also when it looks like code or like a number.
      {"SELECT Id FROM t WHERE Name LIKE :p ORDER BY Id", 1,
       {"n%", "%1", "N_", "_", "%", "n3", "x\" OR \"1\" = \"1", "$Name", "*", "?2", ""}},
      {"SELECT Id FROM t WHERE Name LIKE :p OR Name = :p ORDER BY Id", 1, {"n1", "%4", "n_"}},
      {"SELECT Id FROM t WHERE Name LIKE :p ORDER BY Id", 16, {"1", "12", "0"}},
      {"SELECT Id FROM n WHERE Name LIKE :p ORDER BY Id", 1, {"a%", "A_", "%b", "b%", "%", "a"}},
  };
  // An indexed name column: a pattern with a fixed start takes a key range.
  ASSERT_EQ(db->Exec("CREATE TABLE n (Id INTEGER, Name VARCHAR(10)); CREATE INDEX byname ON n (Name)"), 0)
      << db->LastError();
  ASSERT_EQ(db->Exec("INSERT INTO n VALUES (1, 'abc'); INSERT INTO n VALUES (2, 'Ab'); "
                     "INSERT INTO n VALUES (3, 'b'); INSERT INTO n VALUES (4, 'xab')"),
            0)
      << db->LastError();
  ASSERT_EQ(db->Exec("CREATE TABLE d (Id INTEGER, Day DATE, Color ENUM('red', 'green', 'blue'))"), 0)
      << db->LastError();
  ASSERT_EQ(db->Exec("INSERT INTO d VALUES (1, '01.02.2020', 'red'); INSERT INTO d VALUES (2, '15.12.2026', 'blue'); "
                     "INSERT INTO d VALUES (3, '01.02.2020', 'blue')"),
            0)
      << db->LastError();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const int16_t s = db->Statement(c.Sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    uint64_t compiles = 0;
    for (int round = 0; round < 2; ++round)
      for (const std::string& v : c.Values) {
        const Counter counter;
        ASSERT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide(v).data(), -1, c.Type), 0);
        const int16_t table = QlnStmtExecute(s, 0);
        ASSERT_GT(table, 0) << v << ": " << db->LastError();
        const std::vector<Row> rows = stmttest::ReadRows(table);
        EXPECT_EQ(QlnTableDelete(table), 0);
        compiles += counter.Since().Compiles;
        EXPECT_EQ(rows, Fresh(c.Sql, {{"p", v, c.Type}}).Rows) << v;
      }
    EXPECT_EQ(compiles, 1u);
  }
}

// A prepared SELECT asked for a live result and executed with new values
// compiles its condition once and takes that code as the live cursor's
// filter, computes the cursor's columns once (columns of field names only)
// and searches for its table once; each execution gives the rows a fresh
// statement gives. A change of the table's columns is seen by the next
// execution.
TEST_P(KeptPreparations, LiveExecutionsWithNewValuesSetUpTheirCursorOnce) {
  const struct {
    const char* Sql;
    int16_t Type;
    std::vector<std::string> Values;
    uint64_t Setups;  // of the columns, over all executions
    int Choices;      // index choices over all executions (-1: not counted)
    bool Stamped;     // the results share one column stamp
  } cases[] = {
      {"SELECT Id, Name FROM t WHERE Id = :p", 16, {"3", "7", "99", "12", "0"}, 1, 2, true},
      {"SELECT * FROM t WHERE Name = :p", 1, {"n1", "N4", "x\" OR \"1\" = \"1", "n0"}, 1, -1, true},
      // A sorted result has columns of its own.
      {"SELECT Id, Price FROM t WHERE Price > :p ORDER BY Id", 3, {"2", "8.5", "100"}, 1, -1, false},
      // An expression column is computed at every execution.
      {"SELECT Id, Price * 2 AS Twice FROM t WHERE Id = :p", 16, {"3", "7"}, 4, 2, false},
      // A value that is no whole number is ranged by a choice of its own.
      {"SELECT Id FROM t WHERE Id = :p", 3, {"4.5", "5"}, 1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const int16_t s = db->Statement(c.Sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    std::vector<std::vector<Row>> got;
    std::vector<uint64_t> stamps;
    const Counter counter;
    const uint64_t choices = QlnRelation::IndexChoiceRuns();
    const uint64_t bitmaps = QlnBrowser::RecordBitmapsMade();
    for (int round = 0; round < 2; ++round)
      for (const std::string& v : c.Values) {
        ASSERT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide(v).data(), -1, c.Type), 0);
        const int16_t table = QlnStmtExecute(s, 1);
        ASSERT_GT(table, 0) << v << ": " << db->LastError();
        got.push_back(stmttest::ReadRows(table));
        uint64_t stamp = 0;
        EXPECT_EQ(QlnTableGetColumnStamp(table, &stamp), 0);
        stamps.push_back(stamp);
        EXPECT_EQ(QlnTableDelete(table), 0);
      }
    const Work w = counter.Since();
    EXPECT_EQ(w.Compiles, 1u);
    EXPECT_EQ(w.LiveSetups, c.Setups);
    // Kept columns share one stamp; columns computed anew have none.
    for (const uint64_t stamp : stamps) EXPECT_EQ(stamp, c.Stamped ? stamps[0] : 0u);
    EXPECT_NE(stamps[0], c.Stamped ? 0u : 1u);
    // An equality of the indexed column chooses its index once: later
    // values take the range of that choice.
    if (c.Choices >= 0) {
      EXPECT_LE(QlnRelation::IndexChoiceRuns() - choices, static_cast<uint64_t>(c.Choices));
    }
    EXPECT_EQ(w.LiveFilters, 0u);
    EXPECT_LE(w.Searches, 1u);
    // A walk of a few records keeps no bit for each record of the table.
    EXPECT_EQ(QlnBrowser::RecordBitmapsMade() - bitmaps, 0u);
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string& v = c.Values[i % c.Values.size()];
      EXPECT_EQ(got[i], Fresh(c.Sql, {{"p", v, c.Type}}, true).Rows) << v;
    }
  }
  // The columns change between two executions: the next one shows them.
  const int16_t s = db->Statement("SELECT * FROM t WHERE Id = :p");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  const auto columns = [&] {
    EXPECT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide("4").data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(s, 1);
    EXPECT_GT(table, 0) << db->LastError();
    std::vector<std::string> names;
    for (int16_t i = 1; table > 0 && i <= QlnTableGetNumFields(table); ++i) {
      TQlnFieldSpec spec{};
      EXPECT_EQ(QlnTableGetFieldSpec(table, i, &spec), 0);
      names.emplace_back(spec.Name);
    }
    if (table > 0) {
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
    return names;
  };
  EXPECT_EQ(columns(), (std::vector<std::string>{"Id", "Name", "Price"}));
  ASSERT_EQ(db->Exec("ALTER TABLE t RENAME Name TO Label"), 0) << db->LastError();
  EXPECT_EQ(columns(), (std::vector<std::string>{"Id", "Label", "Price"}));
}

// Every change of a definition of a table the text names makes the next
// open parse and plan again, and see the table as it is now.
TEST_P(KeptPreparations, AChangedDefinitionIsSeenByTheNextOpen) {
  const struct {
    const char* Change;
    const char* Sql;
  } cases[] = {
      {"ALTER TABLE t ADD Extra INTEGER", "SELECT * FROM t WHERE Id = :p"},
      {"ALTER TABLE t DROP Name", "SELECT * FROM t WHERE Id = :p"},
      {"ALTER TABLE t RENAME Name TO Label", "SELECT * FROM t WHERE Id = :p"},
      {"DROP INDEX t.byid", "SELECT Id, Name FROM t WHERE Id = :p"},
      {"CREATE INDEX byname ON t (Name)", "SELECT Id, Name FROM t WHERE Id = :p"},
      {"DROP TABLE t; CREATE TABLE t (Id INTEGER, Other VARCHAR(5), Qty INTEGER); "
       "INSERT INTO t VALUES (4, 'new', 40)",
       "SELECT * FROM t WHERE Id = :p"},
      {"DROP TABLE u; CREATE TABLE u (TId INTEGER, Note VARCHAR(10), More INTEGER); "
       "INSERT INTO u VALUES (4, 'again', 1)",
       "SELECT t.Id, u.Note FROM t, u WHERE t.Id = u.TId AND t.Id = :p"},
  };
  const std::vector<Param> four = {{"p", "4", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Change) + " / " + c.Sql);
    Start();
    ASSERT_EQ(Open(c.Sql, four), Fresh(c.Sql, four));
    ASSERT_EQ(db->Exec(c.Change), 0) << db->LastError();
    const Counter counter;
    const Outcome got = Open(c.Sql, four);
    EXPECT_EQ(counter.Since().Parses, 1u);
    EXPECT_EQ(got, Fresh(c.Sql, four));
  }
}

// The same for changes: a kept UPDATE, INSERT or DELETE writes the columns
// the table has now.
TEST_P(KeptPreparations, AChangedDefinitionIsWrittenByTheNextChange) {
  const struct {
    const char* Change;
    const char* Sql;
    const char* Check;
    std::vector<Row> Expected;
  } cases[] = {
      {"ALTER TABLE t DROP Name", "UPDATE t SET Price = Price + 1 WHERE Id = :p", "SELECT * FROM t WHERE Id = 5",
       {{"5", "6.5"}}},
      {"ALTER TABLE t ADD Extra INTEGER", "UPDATE t SET Price = Price + 1 WHERE Id = :p",
       "SELECT Id, Price, Extra FROM t WHERE Id = 5", {{"5", "6.5", "NULL"}}},
      {"ALTER TABLE t DROP Name", "INSERT INTO t VALUES (:p, 77)", "SELECT * FROM t WHERE Id = 5",
       {{"5", "5.5"}, {"5", "77"}}},
      {"DROP TABLE t; CREATE TABLE t (Qty INTEGER, Id INTEGER)", "INSERT INTO t VALUES (:p, 2)", "SELECT * FROM t",
       {{"5", "2"}}},
      {"ALTER TABLE t DROP Name", "DELETE FROM t WHERE Id = :p", "SELECT COUNT(Id) AS N FROM t WHERE Id = 5",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Change) + " / " + c.Sql);
    Start();
    ASSERT_EQ(Open(c.Sql, {{"p", "40", 16}}).Code, 0) << db->LastError();
    ASSERT_EQ(db->Exec(c.Change), 0) << db->LastError();
    const Counter counter;
    EXPECT_EQ(Open(c.Sql, {{"p", "5", 16}}).Code, 0) << db->LastError();
    EXPECT_EQ(counter.Since().Parses, 1u);
    EXPECT_EQ(db->Query(c.Check), c.Expected);
  }
}

// A statement prepared, unprepared and prepared again - with the
// definitions as they were or changed - runs its WHERE joins as the first
// preparation did.
TEST_P(KeptPreparations, APreparationAgainKeepsTheJoinsOfItsWhere) {
  const std::string sql = "SELECT t.Id, u.Note FROM t, u WHERE t.Id = u.TId ORDER BY Id";
  const std::vector<Row> expected = {{"3", "u3"}, {"6", "u6"}, {"9", "u9"}, {"12", "u12"}};
  for (const char* between : {"", "CREATE INDEX byname ON t (Name)", "ALTER TABLE t ADD Extra INTEGER"}) {
    SCOPED_TRACE(between);
    const int16_t s = db->Statement(sql);
    for (int preparation = 0; preparation < 3; ++preparation) {
      ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
      const int16_t table = QlnStmtExecute(s, 0);
      ASSERT_GT(table, 0) << db->LastError();
      EXPECT_EQ(stmttest::ReadRows(table), expected) << "preparation " << preparation;
      EXPECT_EQ(QlnTableDelete(table), 0);
      if (preparation == 0) {
        EXPECT_EQ(QlnStmtUnPrepare(s), 0);
      }
      if (preparation == 1 && *between != 0) {
        ASSERT_EQ(db->Exec(between), 0) << db->LastError();
      }
    }
  }
}

// The parameter values of a statement stay with it: the next statement of
// the same text starts without them, as a fresh one does. Cleared, they
// are gone from the statement too, prepared again or not, also where the
// WHERE lost a join to the plan.
TEST_P(KeptPreparations, AKeptPreparationHasNoParameterValues) {
  const std::string sql = "SELECT Id FROM t WHERE Id = :p OR Name = :q";
  ASSERT_EQ(Open(sql, {{"p", "3", 16}, {"q", "n1", 1}}).Rows.size(), 4u);
  const Outcome without = Open(sql, {}, false);
  EXPECT_EQ(without, Open(sql + " ", {}, false));
  EXPECT_TRUE(without.Rows.empty());
  const auto rows = [&](int16_t s) {
    const int16_t table = QlnStmtExecute(s, 0);
    EXPECT_GT(table, 0) << db->LastError();
    const std::vector<Row> read = table > 0 ? stmttest::ReadRows(table) : std::vector<Row>{};
    if (table > 0) {
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
    return read;
  };
  for (const std::string& text : {sql, std::string("SELECT t.Id FROM t, u WHERE t.Id = u.TId AND t.Id = :p")}) {
    SCOPED_TRACE(text);
    const int16_t s = db->Statement(text);
    for (const bool again : {false, true, true}) {
      if (again) {
        EXPECT_EQ(QlnStmtUnPrepare(s), 0);
      }
      ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
      ASSERT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide("3").data(), -1, 16), 0);
      EXPECT_EQ(rows(s), std::vector<Row>{{"3"}});
      ASSERT_EQ(QlnStmtClearParams(s), 0);
      EXPECT_TRUE(rows(s).empty());
    }
  }
}

// A session keeps the KeptPerSession texts used last, for itself.
TEST_P(KeptPreparations, ASessionKeepsTheTextsUsedLast) {
  const auto text = [](size_t i) { return "SELECT Id FROM t WHERE Id = " + std::to_string(i + 1); };
  const size_t n = QlnStatement::KeptPerSession + 2;
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(Open(text(i)).Rows.size(), 1u);
  const auto parses = [&](size_t i) {
    const Counter counter;
    EXPECT_EQ(Open(text(i)).Rows, (std::vector<Row>{{std::to_string(i + 1)}}));
    return counter.Since().Parses;
  };
  // The last ones are kept; the first two went, and come back parsed.
  EXPECT_EQ(parses(n - 1), 0u);
  EXPECT_EQ(parses(n - QlnStatement::KeptPerSession), 0u);
  EXPECT_EQ(parses(0), 1u);
  EXPECT_EQ(parses(0), 0u);
  // Another session of the database keeps texts of its own.
  std::unique_ptr<StmtSession> first = std::move(db);
  db = std::make_unique<StmtSession>(*dir, GetParam(), true);
  EXPECT_EQ(parses(n - 1), 1u);
  EXPECT_EQ(parses(n - 1), 0u);
  db = std::move(first);
  EXPECT_EQ(parses(n - 1), 0u);
}

// Another process changes a table's definitions while this one has closed
// it (it cannot while this one holds it open): the kept text sees the
// table as that process left it.
TEST_P(KeptPreparations, AChangeOfAnotherProcessIsSeenByTheNextOpen) {
  const std::vector<Param> four = {{"p", "4", 16}};
  const std::string sql = "SELECT * FROM t WHERE Id = :p";
  ChildProcess child;
  ASSERT_EQ(child.Command("sql-open " + db->Location()), "ok");
  const struct {
    const char* Change;
    std::vector<std::string> Columns;
  } cases[] = {
      {"ALTER TABLE t ADD Extra INTEGER", {"Id", "Name", "Price", "Extra"}},
      {"ALTER TABLE t DROP Name", {"Id", "Price", "Extra"}},
      {"DROP INDEX t.byid", {"Id", "Price", "Extra"}},
  };
  // A statement that stays, as a query component keeps it between its
  // opens, unprepared while the other process changes the table.
  const int16_t kept = db->Statement(sql);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    ASSERT_EQ(Open(sql, four).Rows.size(), 1u);
    ASSERT_EQ(QlnStmtPrepare(kept, ""), 0) << db->LastError();
    EXPECT_EQ(QlnStmtUnPrepare(kept), 0);
    ASSERT_EQ(QlnSessCloseAllRelations(db->hdl), 0);
    ASSERT_EQ(child.Command(std::string("sql ") + c.Change), "ok 0");
    const Counter counter;
    const Outcome got = Open(sql, four);
    EXPECT_EQ(counter.Since().Parses, 1u);
    EXPECT_EQ(got.Columns, c.Columns);
    EXPECT_EQ(got, Fresh(sql, four));
    ASSERT_EQ(QlnStmtPrepare(kept, ""), 0) << db->LastError();
    ASSERT_EQ(QlnStmtSetParam(kept, Wide("p").data(), Wide("4").data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(kept, 0);
    ASSERT_GT(table, 0) << db->LastError();
    EXPECT_EQ(QlnTableGetNumFields(table), static_cast<int16_t>(c.Columns.size()));
    EXPECT_EQ(stmttest::ReadRows(table), got.Rows);
    EXPECT_EQ(QlnTableDelete(table), 0);
    EXPECT_EQ(QlnStmtUnPrepare(kept), 0);
  }
}

// A statement prepared again after its tables were closed (as a query
// component closes them between its opens) describes its columns with the
// stamp of before while the tables came back unchanged, and compiles its
// condition and chooses its index no more; a change of another process
// (a rename that keeps the number of columns, an index added) gives a new
// stamp, a new compile and a new choice, and the rows of the table as it
// is then.
TEST_P(KeptPreparations, AKeptColumnSetOutlivesItsTablesBeingClosed) {
  ChildProcess child;
  ASSERT_EQ(child.Command("sql-open " + db->Location()), "ok");
  const int16_t s = db->Statement("SELECT * FROM t WHERE Id = :p");
  struct Run : Outcome {
    uint64_t Stamp = 0;
    Work Done{};
    uint64_t Choices = 0;
  };
  const auto run = [&](bool live) {
    Run r;
    const Counter counter;
    const uint64_t choices = QlnRelation::IndexChoiceRuns();
    EXPECT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    EXPECT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide("4").data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(s, live ? 1 : 0);
    EXPECT_GT(table, 0) << db->LastError();
    if (table <= 0) return r;
    EXPECT_EQ(QlnTableGetColumnStamp(table, &r.Stamp), 0);
    ReadResult(table, r);
    EXPECT_EQ(QlnStmtUnPrepare(s), 0);
    EXPECT_EQ(QlnSessCloseAllRelations(db->hdl), 0);
    r.Done = counter.Since();
    r.Choices = QlnRelation::IndexChoiceRuns() - choices;
    return r;
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "static");
    const Run first = run(live);
    ASSERT_NE(first.Stamp, 0u);
    ASSERT_EQ(first.Rows.size(), 1u);
    // The second run of a live text makes the index choice its first run
    // left to the cursor.
    (void)run(live);
    for (int i = 0; i < 2; ++i) {
      const Run again = run(live);
      EXPECT_EQ(again.Stamp, first.Stamp);
      EXPECT_EQ(again.Columns, (std::vector<std::string>{"Id", "Name", "Price"}));
      EXPECT_EQ(again.Rows, first.Rows);
      EXPECT_EQ(again.Done.Compiles, 0u);
      EXPECT_EQ(again.Choices, 0u);
    }
    ASSERT_EQ(child.Command("sql ALTER TABLE t RENAME Name TO Label"), "ok 0");
    const Run renamed = run(live);
    EXPECT_NE(renamed.Stamp, first.Stamp);
    EXPECT_EQ(renamed.Columns, (std::vector<std::string>{"Id", "Label", "Price"}));
    EXPECT_EQ(renamed.Rows, first.Rows);
    EXPECT_EQ(renamed.Done.Compiles, 1u);
    ASSERT_EQ(child.Command("sql ALTER TABLE t RENAME Label TO Name"), "ok 0");
    (void)run(live);
    (void)run(live);
    ASSERT_EQ(child.Command(std::string("sql CREATE INDEX ") + (live ? "tl" : "ts") + " ON t (Id, Price)"), "ok 0");
    const Run indexed = run(live);
    EXPECT_EQ(indexed.Done.Compiles, 1u);
    EXPECT_EQ(indexed.Rows, first.Rows);
    EXPECT_EQ(run(live).Rows, first.Rows);
  }
}

// A live lookup of an indexed whole-number column executed again and again
// gives what a fresh statement of each value gives, whatever the values and
// the records: nulls, negative, zero and extreme numbers, numbers beyond
// the column's, a value that is no whole number, a descending index, and
// records deleted here or added and changed by another process between two
// executions.
TEST_P(KeptPreparations, AKeptLiveLookupGivesWhatAFreshOneGives) {
  ASSERT_EQ(db->Exec("CREATE TABLE k (Id INTEGER, Small SMALLINT, Note VARCHAR(10))"), 0) << db->LastError();
  std::string inserts;
  int n = 0;
  for (const std::string id : {"-5", "-1", "0", "0", "3", "3", "3", "7", "2147483647", "-2147483647", "NULL", "NULL"}) {
    const std::string small = n % 5 == 4 ? "NULL" : std::to_string(n % 4 - 1);
    inserts += "INSERT INTO k VALUES (" + id + ", " + small + ", 'r" + std::to_string(n++) + "');";
  }
  ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX kid ON k (Id)"), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX ksmall ON k (Small DESC)"), 0) << db->LastError();
  ChildProcess child;
  ASSERT_EQ(child.Command("sql-open " + db->Location()), "ok");
  const struct {
    const char* Sql;
    const char* Column;
    std::vector<std::pair<std::string, int16_t>> Values;
  } cases[] = {
      {"SELECT * FROM k WHERE Id = :p",
       "Id",
       {{"3", 16}, {"0", 16}, {"-5", 16}, {"2147483647", 16}, {"-2147483647", 16}, {"99999999999", 3},
        {"4", 16}, {"3.5", 3}, {"-1", 16}, {"3", 16}, {"0", 16}}},
      {"SELECT * FROM k WHERE Small = :p",
       "Small",
       {{"1", 16}, {"-1", 16}, {"0", 16}, {"2", 16}, {"40000", 16}, {"-1", 16}, {"1", 16}}},
  };
  int added = 0;
  std::string expected;  // the note of a record the next execution finds
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const int16_t s = db->Statement(c.Sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    for (size_t i = 0; i < c.Values.size(); ++i) {
      const auto& [v, type] = c.Values[i];
      SCOPED_TRACE(v);
      ASSERT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide(v).data(), -1, type), 0);
      const int16_t table = QlnStmtExecute(s, 1);
      ASSERT_GT(table, 0) << db->LastError();
      const std::vector<Row> rows = stmttest::ReadRows(table);
      EXPECT_EQ(QlnTableDelete(table), 0);
      EXPECT_EQ(rows, Fresh(c.Sql, {{"p", v, type}}, true).Rows);
      if (!expected.empty()) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.back() == expected; }))
            << "the record the other process added and changed is missing: " << expected;
      }
      expected.clear();
      // The next value's records change before it runs: one added and
      // changed by the other process, those there before deleted here at
      // every other turn.
      if (i + 1 == c.Values.size() || c.Values[i + 1].second != 16) continue;
      const std::string next = c.Values[i + 1].first;
      const bool small = std::string(c.Column) == "Small";
      if (small && std::abs(std::stoll(next)) > 32767) continue;
      const std::string note = "c" + std::to_string(++added);
      ASSERT_EQ(child.Command("sql INSERT INTO k VALUES (" + std::string(small ? "1" : next) + ", " +
                              std::string(small ? next : "1") + ", '" + note + "')"),
                "ok 0");
      ASSERT_EQ(child.Command("sql UPDATE k SET Note = 'u" + note + "' WHERE Note = '" + note + "'"), "ok 0");
      if (added % 2 == 0) {
        ASSERT_EQ(db->Exec("DELETE FROM k WHERE " + std::string(c.Column) + " = " + next + " AND Note LIKE 'r%'"), 0)
            << db->LastError();
      }
      expected = "u" + note;
    }
  }
  EXPECT_GE(added, 10);
}

// A live walk of an index tells the records it came to apart by a short
// list, and past its first few by a bitmap of the table's records: the
// same rows as a static result either way, and a bitmap only for a walk of
// more than a few records.
TEST_P(KeptPreparations, ALiveIndexWalkKeepsABitmapOnlyPastAFewRecords) {
  ASSERT_EQ(db->Exec("CREATE TABLE w (Id INTEGER, Note VARCHAR(10))"), 0) << db->LastError();
  std::string inserts;
  for (int i = 150; i >= 1; --i)
    inserts += "INSERT INTO w VALUES (" + std::to_string(i) + ", 'w" + std::to_string(i) + "');";
  ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX wid ON w (Id)"), 0) << db->LastError();
  const char* sql = "SELECT Id, Note FROM w WHERE Id >= :p ORDER BY Id";
  const int16_t s = db->Statement(sql);
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  const struct {
    const char* Value;
    size_t Rows;
    uint64_t Bitmaps;
  } cases[] = {{"151", 0, 0}, {"140", 11, 0}, {"87", 64, 0}, {"86", 65, 1}, {"1", 150, 1}, {"87", 64, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    const uint64_t bitmaps = QlnBrowser::RecordBitmapsMade();
    ASSERT_EQ(QlnStmtSetParam(s, Wide("p").data(), Wide(c.Value).data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(s, 1);
    ASSERT_GT(table, 0) << db->LastError();
    const std::vector<Row> rows = stmttest::ReadRows(table);
    EXPECT_EQ(QlnTableDelete(table), 0);
    EXPECT_EQ(QlnBrowser::RecordBitmapsMade() - bitmaps, c.Bitmaps);
    EXPECT_EQ(rows.size(), c.Rows);
    EXPECT_EQ(rows, Fresh(sql, {{"p", c.Value, 16}}).Rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, KeptPreparations, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
