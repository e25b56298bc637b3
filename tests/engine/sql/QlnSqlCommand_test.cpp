// SQL commands: table lists, alias replacement and self joins, the join
// check, column definitions as field specifications, index definitions,
// table-name confinement and removing join conditions from WHERE.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "SqlFixture.h"
#include "sql/QlnSqlCommand.h"

namespace {

using namespace QlnSqlCommand;
using QlnSqlLexer::ESqlParser;
using sqltest::Parse;
using sqltest::SqlTable;

// The cast to a reference throws std::bad_cast when the parser built another kind of command, so a
// test stops here instead of reading a wrong object. The result refers into the caller's
// unique_ptr, so the parsed commands must stay in scope while it is used.
TQlnSqlSelectCommand& Select(std::unique_ptr<TQlnSqlCommand>& c) { return dynamic_cast<TQlnSqlSelectCommand&>(*c); }

TEST(SqlCommand, TableListsAndNames) {
  const struct {
    const char* sql;
    const char* table;
    const char* list;
  } cases[] = {
      {"SELECT * FROM a x, b JOIN c ON b.k = c.k", "a", "a,b,c"},
      {"SELECT * FROM 'sub\\orders.dat' o", "sub\\orders", "sub\\orders"},
      {"INSERT INTO t SELECT * FROM u, v", "t", "t,u,v"},
      {"INSERT INTO t VALUES (1)", "t", "t"},
      {"UPDATE t SET a = 1", "t", "t"},
      {"DELETE FROM t", "t", "t"},
      {"CREATE TABLE t (a INTEGER)", "t", "t"},
      {"DROP INDEX t.i", "t", "t"},
  };
  for (const auto& c : cases) {
    auto commands = Parse(c.sql);
    EXPECT_EQ(commands[0]->TableName, c.table) << c.sql;
    EXPECT_EQ(commands[0]->GetTableList(), c.list) << c.sql;
  }
}

// Ql writes an expression back as text with a $ before each column, which makes the replaced
// qualifiers visible. The qualifiers sit in a plain column, in a function argument, inside
// parentheses and in both sort lists, so a replacement that misses one of these places shows up
// here.
TEST(SqlCommand, AliasesAreReplacedAsWholeQualifiersOnly) {
  auto commands = Parse(
      "SELECT t.a, st.Name, t2.b, T.c, UPPER(t.d) FROM tab t, stab st WHERE t.x = st.y AND (t.z = 1 OR st.t = 2) "
      "GROUP BY t.g ORDER BY st.Name DESC, t.h");
  auto& s = Select(commands[0]);
  std::string columns;
  // The space added after each expression is why the expected text ends in one.
  for (auto& e : s.SelectExpressions) columns += sqltest::Ql(*e) + " ";
  // t2 and T are no aliases (the test is exact) and stay as they are.
  EXPECT_EQ(columns, "$tab.a $stab.Name $t2.b $T.c UPPER($tab.d) ");
  EXPECT_EQ(sqltest::Ql(*s.Where), "$tab.x = $stab.y AND ($tab.z = 1 OR $stab.t = 2)");
  EXPECT_EQ(sqltest::Sorts(s.GroupBy), "$tab.g");
  // Sorts marks a descending column with a leading minus, as the index expressions do.
  EXPECT_EQ(sqltest::Sorts(s.OrderBy), "-$stab.Name,$tab.h");
  // An alias that begins another qualifier leaves it alone.
  auto prefix = Parse("SELECT s.Name, st.Name FROM stab s, tab st");
  std::string both;
  for (auto& e : Select(prefix[0]).SelectExpressions) both += sqltest::Ql(*e) + " ";
  EXPECT_EQ(both, "$stab.Name $tab.Name ");
  // HAVING names result columns and is not changed.
  auto having = Parse("SELECT t.a AS x FROM tab t GROUP BY t.a HAVING t.x > 1");
  EXPECT_EQ(sqltest::Ql(*Select(having[0]).Having), "$t.x > 1");
}

// Both sides have the same table name, so the columns can only be told apart by the table
// reference their alias led to. The test renames one reference after parsing and looks at every
// clause that uses it.
TEST(SqlCommand, TheSidesOfASelfJoinStayApart) {
  auto commands = Parse("SELECT t1.Name, t2.Name FROM emp t1 JOIN emp t2 ON t1.Boss = t2.Id WHERE t1.Age > t2.Age "
                        "ORDER BY t2.Name");
  auto& s = Select(commands[0]);
  std::vector<TQlnSqlTableReference*> tables;
  // Tables collects the tables of the join tree from left to right, so tables[1] is the t2 side.
  // The pointers refer into the command and must not outlive it.
  s.TableReferences[0]->Tables(tables);
  ASSERT_EQ(tables.size(), 2u);
  // The statement names the second side of a self join (emp1): every
  // column of that side follows.
  tables[1]->InternalName = "emp1.dat";
  EXPECT_EQ(sqltest::Ql(*s.SelectExpressions[0]) + " " + sqltest::Ql(*s.SelectExpressions[1]), "$emp.Name $emp1.Name");
  EXPECT_EQ(sqltest::Ql(*s.TableReferences[0]->OnCondition), "$emp.Boss = $emp1.Id");
  EXPECT_EQ(sqltest::Ql(*s.Where), "$emp.Age > $emp1.Age");
  EXPECT_EQ(sqltest::Sorts(s.OrderBy), "$emp1.Name");
  EXPECT_EQ(s.TableReferences[0]->GetQlnExpression(), "emp");
  EXPECT_EQ(tables[1]->GetInternalName(), "emp1.dat");
}

// This takes the renamed self join through to the solver. The second side needs a relation of its
// own, because each relation has one current record and the condition needs two rows of people at
// once.
TEST_F(SqlTable, ASelfJoinComparesTwoRows) {
  auto commands = Parse("SELECT * FROM people a JOIN people b ON a.Color = b.Color WHERE a.Age > b.Age", &session);
  auto& s = Select(commands[0]);
  std::vector<TQlnSqlTableReference*> tables;
  s.TableReferences[0]->Tables(tables);
  // The virtual relation is opened over the one already open, under the name the second table
  // reference gets below. The two names must match, or the compiler cannot resolve the columns of
  // that side.
  const int16_t second = session.OpenVirtualRelation("people1.dat", &Rel());
  ASSERT_GT(second, 0);
  tables[1]->InternalName = "people1.dat";
  // Plain joining with AND is enough here because both parts are single comparisons. An OR in
  // either of them would need parentheses.
  const std::u16string text = s.TableReferences[0]->OnCondition->GetQlnExpression() + u" AND " + s.Where->GetQlnExpression();
  EXPECT_EQ(rtl::WideToAnsi(text), "$people.Color = $people1.Color AND $people.Age > $people1.Age");
  std::string code;
  ASSERT_EQ(Compile(text, code), 0) << Services().LastErrorText;
  QlnRelation::TQlnRelation& other = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(second));
  // Loads row left into people and row right into people1, then evaluates the compiled condition.
  // Both records must be read before X_Passt runs, since it works on the current records; moving
  // one relation leaves the other where it was.
  const auto holds = [&](int32_t left, int32_t right) {
    Go(left);
    other.DataFile->CurRecNo = right;
    EXPECT_EQ(other.ReadDat(), 0);
    int16_t e = 0;
    uint16_t h = 0;
    const bool r = Solver().X_Passt(code, 3, {}, e, h);
    EXPECT_EQ(e, 0);
    return r;
  };
  EXPECT_TRUE(holds(1, 4));   // both red, 30 > 25
  EXPECT_FALSE(holds(4, 1));  // 25 > 30 is false
  EXPECT_FALSE(holds(1, 1));  // one row compared with itself
  EXPECT_FALSE(holds(1, 2));  // red against green
}

TEST_F(SqlTable, ColumnTypesComeFromTheNamedTable) {
  auto commands = Parse("SELECT * FROM people WHERE Age = 1", &session);
  uint8_t type = 0;
  bool nullable = false;
  QlnSqlExpression::TEnumValueProc values;
  commands[0]->GetQlnColumnType("Bonus", type, nullable, values);
  EXPECT_EQ(type, 3);
  EXPECT_TRUE(nullable);
  // Cleared so that the 3 left by Bonus cannot pass for an answer about Born; the same is done
  // before the lookups that are expected to fail.
  type = 0;
  commands[0]->GetQlnColumnType("people.Born", type, nullable, values);
  EXPECT_EQ(type, 6);
  EXPECT_FALSE(values);
  // An enumeration column numbers its values, in any letter case.
  commands[0]->GetQlnColumnType("Color", type, nullable, values);
  EXPECT_EQ(type, 8);
  // An assertion rather than an expectation, because the calls below need a function to call.
  ASSERT_TRUE(values);
  // Values count from 1 in the order of the definition, and 0 means that the text is no value. The
  // whole text must match, so "Red OR 1" gives 0 although it begins with a value.
  EXPECT_EQ(values("Red"), 1);
  EXPECT_EQ(values("blue"), 3);
  EXPECT_EQ(values("Color"), 0);
  EXPECT_EQ(values("Red OR 1"), 0);
  type = 0;
  commands[0]->GetQlnColumnType("other.Born", type, nullable, values);
  EXPECT_EQ(type, 0);
  commands[0]->GetQlnColumnType("Nosuch", type, nullable, values);
  EXPECT_EQ(type, 0);
  auto none = Parse("SELECT * FROM people WHERE Age = 1");  // no session
  none[0]->GetQlnColumnType("Age", type, nullable, values);
  EXPECT_EQ(type, 0);
}

// A join condition must be one equality with exactly one table on each side. Anything but a single
// equality gives 56, even when it names too few tables, as c.x > 1 does. An equality with a wrong
// side gives 151: a.x = 1 has no table on the right, a.x + b.x = b.y has two on the left.
TEST(SqlCommand, TheJoinCheck) {
  const struct {
    const char* from;
    int16_t error;
  } cases[] = {
      {"a JOIN b ON a.x = b.y", 0},
      {"a JOIN b ON (a.x = b.y)", 0},
      {"a JOIN b ON a.x > b.y", 56},
      {"a JOIN b ON a.x = b.y AND a.z = 1", 56},
      {"a JOIN b ON a.x = 1", 151},
      {"a JOIN b ON a.x + b.x = b.y", 151},
      {"a JOIN b ON x = b.y", 0},  // an unqualified column counts as one (unnamed) table
      {"a JOIN b ON a.x = b.y LEFT JOIN c ON c.x > 1", 56},
  };
  for (const auto& c : cases) {
    // Parsing stays outside the try block because it accepts all of these conditions; the check
    // runs only when the join is asked for its expression. It then works on the finished tree and
    // has no source position, hence row 0 below.
    auto commands = Parse(std::string("SELECT * FROM ") + c.from);
    try {
      Select(commands[0]).TableReferences[0]->GetQlnExpression();
      EXPECT_EQ(c.error, 0) << c.from;
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorId, c.error) << c.from;
      EXPECT_EQ(e.Row, 0);
      if (c.error == 56) {
        EXPECT_EQ(e.Token, "=");
      }
    }
  }
}

// A column without NOT NULL carries flag 8. AUTOINC without a format takes the column's own name
// as its specification, and the values of an ENUM are joined by commas. The last name is cut to 40
// characters.
TEST(SqlCommand, ColumnDefinitionsAsFieldSpecifications) {
  auto commands = Parse(
      "CREATE TABLE t (c CHAR(20) NOT NULL, v VARCHAR(8), n AUTOINC, m AUTOINC('Id%d'), e ENUM('red', 'green'), "
      "l LINK('cust'), d DATE, w WCHAR(3), x DOUBLE PRECISION, aVeryLongColumnNameThatIsLongerThanFortyChars INTEGER)");
  auto& create = dynamic_cast<TQlnSqlCreateTableCommand&>(*commands[0]);
  ASSERT_EQ(create.GetColumnCount(), 10);
  const struct {
    const char* name;
    uint16_t type;
    int32_t size;
    const char* spec;
    uint8_t flags;
  } specs[] = {
      {"c", 1, 20, "", 0},         {"v", 1, 8, "", 8},      {"n", 9, 1, "n", 8},    {"m", 9, 1, "Id%d", 8},
      {"e", 8, -1, "red,green", 8}, {"l", 10, -1, "cust", 8}, {"d", 6, -1, "", 8},    {"w", 18, 3, "", 8},
      {"x", 3, -1, "", 8},         {"aVeryLongColumnNameThatIsLongerThanForty", 16, -1, "", 8},
  };
  // Columns of CREATE TABLE count from 1, so column i belongs to specs[i - 1].
  for (int32_t i = 1; i <= create.GetColumnCount(); ++i) {
    QlnTypes::TQlnFieldSpec spec;
    spec.Size = -1;  // what the caller set stays for types without a size
    create.GetFieldSpec(i, spec);
    const auto& want = specs[i - 1];
    EXPECT_STREQ(spec.Name, want.name) << i;
    // The braces make a copy, so EXPECT_EQ binds its reference to a temporary and not to the field
    // itself.
    EXPECT_EQ(uint16_t{spec.DataType}, want.type) << i;
    EXPECT_EQ(int32_t{spec.Size}, want.size) << i;
    EXPECT_STREQ(spec.Specification, want.spec) << i;
    EXPECT_EQ(spec.Flags, want.flags) << i;
  }
}

// One statement can hold several changes, kept in the order written. ADD has no old name and DROP
// no new one; MODIFY c d renames as well as retypes, and RENAME leaves the type at sqlNone.
TEST(SqlCommand, AlterTableItems) {
  auto commands = Parse("ALTER TABLE t ADD a INTEGER DROP COLUMN b MODIFY c d VARCHAR(5) NOT NULL RENAME e TO f");
  auto& alter = dynamic_cast<TQlnSqlAlterTableCommand&>(*commands[0]);
  ASSERT_EQ(alter.GetColumnCount(), 4);
  const char* old[] = {"", "b", "c", "e"};
  const char* now[] = {"a", "", "d", "f"};
  const QlnSqlLexer::TQlnSqlType types[] = {QlnSqlLexer::sqlInteger, QlnSqlLexer::sqlNone, QlnSqlLexer::sqlVarChar,
                                           QlnSqlLexer::sqlNone};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(alter.GetOldColumnName(i), old[i]);
    EXPECT_EQ(alter.GetNewColumnName(i), now[i]);
    EXPECT_EQ(alter.GetNewColumnType(i), types[i]);
  }
  QlnTypes::TQlnFieldSpec spec;
  // Items count from 0 here, unlike the columns of CREATE TABLE: 2 is the MODIFY item.
  alter.GetFieldSpec(2, spec);
  EXPECT_EQ(uint16_t{spec.DataType}, 1);
  EXPECT_EQ(int32_t{spec.Size}, 5);
  EXPECT_EQ(spec.Flags, 0);
}

// DESC becomes a minus before the column and ASC leaves no trace. DROP INDEX and DROP TABLE share
// one command class, so GetForIndex is what separates them.
TEST(SqlCommand, IndexDefinitionsAndDrops) {
  auto commands = Parse("CREATE INDEX i ON t (a, b DESC, c ASC); DROP INDEX t.i; DROP TABLE t");
  EXPECT_EQ(dynamic_cast<TQlnSqlCreateIndexCommand&>(*commands[0]).GetQlnIndexExpression(), "a,-b,c");
  EXPECT_TRUE(dynamic_cast<TQlnSqlDropCommand&>(*commands[1]).GetForIndex());
  EXPECT_FALSE(dynamic_cast<TQlnSqlDropCommand&>(*commands[2]).GetForIndex());
}

// An empty result means the name is refused. Slash and backslash both separate parts, and a part
// may not be empty, "." or "..". Drive letters, leading separators and control characters are
// refused too, but x..y passes because its dots are inside a name.
TEST(SqlCommand, TableNamesStayInsideTheDatabase) {
  const struct {
    const char* name;
    const char* confined;
  } cases[] = {
      {"orders", "orders"},       {"sub\\orders", "sub\\orders"}, {"a/b/c", "a/b/c"},   {"..\\x", ""},
      {"sub\\..\\..\\x", ""},     {"C:\\x", ""},                  {"c:x", ""},          {"\\x", ""},
      {"/etc/passwd", ""},        {"\\\\server\\share\\x", ""},  {"sub\\\\x", ""},     {"sub\\", ""},
      {".\\x", ""},               {"", ""},                       {"a\tb", ""},         {"x..y", "x..y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfinedTableName(c.name), c.confined) << c.name;
  EXPECT_EQ(TableFileName("sub\\dir/orders"), "orders");
}

// Terms are joined by OR and the factors within a term by AND. The factor is found by its address,
// not its text, so the equal condition in the second term survives the first call.
TEST(SqlCommand, DeleteFactorTakesJoinConditionsOutOfWhere) {
  auto commands = Parse("SELECT * FROM a, b WHERE a.x = b.y AND a.z = 1 OR a.x = b.y");
  auto& s = Select(commands[0]);
  const TSqlBooleanFactor* join = s.Where->Terms[0]->Factors[0].get();
  s.DeleteFactor(join);
  EXPECT_EQ(sqltest::Ql(*s.Where), "$a.z = 1 OR $a.x = $b.y");
  // Removing the only factor of a term removes the term with its OR; removing the last term leaves
  // no WHERE at all.
  s.DeleteFactor(s.Where->Terms[0]->Factors[0].get());
  EXPECT_EQ(sqltest::Ql(*s.Where), "$a.x = $b.y");
  s.DeleteFactor(s.Where->Terms[0]->Factors[0].get());
  EXPECT_EQ(s.Where, nullptr);
}

// The names are sorted and looked up inside function arguments as well. The unqualified w adds an
// empty name, which sorts first and so leaves the leading comma.
TEST(SqlCommand, InvolvedTables) {
  auto commands = Parse("SELECT b.x + a.y * UPPER(c.z) + w, MAX(a.q) FROM a, b, c");
  auto& s = Select(commands[0]);
  EXPECT_EQ(s.SelectExpressions[0]->GetInvolvedTables(), ",a,b,c");
  EXPECT_EQ(s.SelectExpressions[1]->GetInvolvedTables(), "a");
  EXPECT_TRUE(s.SelectExpressions[1]->GetIsAggregation());
  EXPECT_FALSE(s.SelectExpressions[0]->GetIsColumnName());
}

}  // namespace
