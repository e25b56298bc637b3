// The SQL parser: every statement kind and clause with the command it
// gives, and syntax errors with their number, row, column and text.
#include <gtest/gtest.h>

#include <string>

#include "SqlDescribe.h"
#include "sql/QlnSqlParser.h"

namespace {

using sqltest::DescribeAll;
using QlnSqlLexer::ESqlParser;

// Each row pairs an SQL text with what DescribeAll renders from the parsed commands, so a change
// in translation shows up as a changed string. A column comes out with a leading $, and an alias
// is replaced by its table, so c.Name becomes $customers.Name. SUBSTRING(Name FROM 2 FOR 3) is
// built from the right: for a five-letter name RightStr keeps 5 - 2 + 1 = 4 letters, then LeftStr
// cuts them to 3. Parameters have no value at this stage, so x = :p reads as a NULL test of x.
TEST(SqlParser, StatementsAndTheirCommands) {
  const struct {
    const char* sql;
    // Expected rendering of all commands of the text, joined by " ; " when there are several. A
    // closing semicolon adds no command, as the first two rows show.
    const char* parsed;
  } cases[] = {
      // SELECT and its clauses
      {"SELECT * FROM t", "SELECT * FROM t"},
      {"SELECT * FROM t;", "SELECT * FROM t"},
      {"select distinct a, b AS bee, c.d AS x.y FROM t",
       "SELECT DISTINCT $a, $b AS bee, $c.d AS x.y FROM t"},
      {"SELECT a FROM t x, 'sub\\orders.dat' AS o, u.DAT",
       "SELECT $a FROM t x, sub\\orders o, u"},
      {"SELECT a FROM t WHERE a = 1 AND b <> 'x' OR NOT c >= 2",
       "SELECT $a FROM t WHERE $a = 1 AND $b <> \"x\" OR NOT $c >= 2"},
      {"SELECT a FROM t WHERE a != 1 AND b <= 2 AND c < 3 AND d > 4",
       "SELECT $a FROM t WHERE $a <> 1 AND $b <= 2 AND $c < 3 AND $d > 4"},
      {"SELECT a FROM t WHERE NOT (a = 1 OR b = 2)", "SELECT $a FROM t WHERE NOT ($a = 1 OR $b = 2)"},
      {"SELECT a FROM t WHERE Amount BETWEEN 10 AND 20", "SELECT $a FROM t WHERE $Amount VON 10 BIS 20"},
      {"SELECT a FROM t WHERE Name LIKE 'Sm_th%'", "SELECT $a FROM t WHERE $Name LIKE \"Sm?th*\""},
      {"SELECT a FROM t WHERE a IS NULL AND b IS NOT NULL",
       "SELECT $a FROM t WHERE NOT ($a = $a) AND ($b = $b)"},
      {"SELECT Dept, SUM(Salary) AS Total FROM emp GROUP BY Dept HAVING Total > 1000 ORDER BY Total DESC, Dept ASC",
       "SELECT $Dept, SUM($Salary) AS Total FROM emp GROUP $Dept HAVING $Total > 1000 ORDER -$Total,$Dept"},
      {"SELECT COUNT(*), MAX(x), MIN(x), AVG(x) FROM t", "SELECT COUNT(0), MAX($x), MIN($x), AVG($x) FROM t"},
      {"SELECT -MAX(x), +a, -(a + b) * c FROM t", "SELECT -MAX($x), +$a, -($a + $b) * $c FROM t"},
      {"SELECT a || b, a - b / c FROM t", "SELECT $a + $b, $a - $b / $c FROM t"},
      {"SELECT SUBSTRING(Name FROM 2 FOR 3), SUBSTRING(Name FROM 2) FROM t",
       "SELECT LeftStr(RightStr($Name, Length($Name) - 2 + 1),3), RightStr($Name, Length($Name) - 2 + 1) FROM t"},
      {"SELECT TRIM(FROM Name), TRIM(LEADING 'x' FROM Name), TRIM(trailing FROM Name), TRIM(BOTH '-' FROM Name) FROM t",
       "SELECT LTrim(RTrim($Name, \" \"), \" \"), LTrim($Name, \"x\"), RTrim($Name, \" \"), "
       "LTrim(RTrim($Name, \"-\"), \"-\") FROM t"},
      {"SELECT EXTRACT(year FROM d), EXTRACT(MONTH FROM d), EXTRACT(Day FROM d), EXTRACT(WEEKDAYNAME FROM d), "
       "EXTRACT(WEEK FROM d), EXTRACT(HOUR FROM d), EXTRACT(MINUTE FROM d), EXTRACT(SECOND FROM d) FROM t",
       "SELECT Year($d), Month($d), DAY($d), DayOfWeek($d), Week($d), HOUR($d), MINUTE($d), SECOND($d) FROM t"},
      {"SELECT UPPER(a), LOWER(a), LEN(a), SIN(x), COS(x), ATAN(x), EXP(x), SQRT(x) FROM t",
       "SELECT UPPER($a), LOWER($a), Length($a), Sin($x), Cos($x), ArcTan($x), Exp($x), Sqrt($x) FROM t"},
      {"SELECT c.Name FROM customers c WHERE c.Id = 5 ORDER BY c.Name",
       "SELECT $customers.Name FROM customers c WHERE $customers.Id = 5 ORDER $customers.Name"},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y RIGHT OUTER JOIN c ON b.z = c.z",
       "SELECT * FROM ((a LEFT JOIN b ON $a.x = $b.y) RIGHT JOIN c ON $b.z = $c.z)"},
      {"SELECT * FROM a JOIN b ON a.x = b.y INNER JOIN c ON c.z = a.x FULL OUTER JOIN d ON d.k = a.x LEFT JOIN e ON 1 = 1",
       "SELECT * FROM ((((a JOIN b ON $a.x = $b.y) JOIN c ON $c.z = $a.x) FULL JOIN d ON $d.k = $a.x) "
       "LEFT JOIN e ON 1 = 1)"},
      {"SELECT * FROM (a x JOIN b y ON x.k = y.k)", "SELECT * FROM (a x JOIN b y ON $a.k = $b.k)"},
      {"SELECT x FROM t WHERE x = :p AND y <> :q AND :r = 5",
       "SELECT $x FROM t WHERE NOT ($x = $x) AND ($y = $y) AND NOT (5 = 5)"},
      {"SELECT a FROM t WHERE d = 31.12.2001 AND e = 12:30 AND f = TRUE AND g = NULL",
       "SELECT $a FROM t WHERE $d = 31.12.2001 AND $e = 12:30 AND $f = True AND (1 = 0)"},
      // INSERT
      {"INSERT INTO t VALUES (1, 'x')", "INSERT t VALUES (1, \"x\")"},
      {"INSERT INTO t (a, b) VALUES (1, :p)", "INSERT t (a, b) VALUES (1, null)"},
      {"INSERT INTO 'sub/t' (a) SELECT b FROM u", "INSERT sub/t (a) SELECT $b FROM u"},
      {"INSERT INTO t VALUES SELECT * FROM u", "INSERT t SELECT * FROM u"},
      {"INSERT INTO t SELECT * FROM u WHERE k = 1", "INSERT t SELECT * FROM u WHERE $k = 1"},
      // UPDATE, DELETE
      {"UPDATE t SET a = a + 1, b = 'x' WHERE c = 2", "UPDATE t SET a=$a + 1, b=\"x\" WHERE $c = 2"},
      {"UPDATE t SET a = 1", "UPDATE t SET a=1"},
      {"DELETE FROM t", "DELETE t"},
      {"DELETE FROM t WHERE 1 = 0", "DELETE t WHERE 1 = 0"},
      // DDL
      {"CREATE TABLE t (x FLOAT, y DOUBLE PRECISION, z CHAR(20) NOT NULL, n AUTOINC, m AUTOINC('Id%d'))",
       "CREATE TABLE t (x 4, y 4, z 5(20) NOT NULL, n 11, m 11 'Id%d')"},
      {"CREATE TABLE t (e ENUM('red', 'green' 'blue'), l LINK('cust'), r RELATION('sub\\parts'), g GUID,)",
       "CREATE TABLE t (e 20 'red,green,blue', l 18 'cust', r 19 'sub\\parts', g 21)"},
      {"CREATE TABLE t ()", "CREATE TABLE t ()"},
      {"CREATE INDEX i ON t (a, b DESC)", "CREATE INDEX i ON t (a,-b)"},
      {"CREATE INDEX i ON t (a b DESCENDING c)", "CREATE INDEX i ON t (a,-b,c)"},
      {"ALTER TABLE t ADD c INTEGER DROP d", "ALTER t [ -> c 1] [d]"},
      {"ALTER TABLE t ADD COLUMN c INTEGER MODIFY COLUMN d e VARCHAR(5) RENAME f TO g DROP COLUMN h",
       "ALTER t [ -> c 1] [d -> e 6(5)] [f -> g 0] [h]"},
      {"DROP TABLE t", "DROP TABLE t"},
      {"DROP INDEX t.byname", "DROP INDEX t.byname"},
      // several statements
      {"DELETE FROM a WHERE x = 1; DELETE FROM b WHERE x = 1", "DELETE a WHERE $x = 1 ; DELETE b WHERE $x = 1"},
  };
  // A row that throws is reported and the loop goes on, so one broken statement does not hide the
  // results of the rows after it.
  for (const auto& c : cases) {
    try {
      // The SQL text is appended to the failure message because the table rows have no names or
      // numbers of their own.
      EXPECT_EQ(DescribeAll(c.sql), c.parsed) << c.sql;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
    }
  }
}

// Each text must fail with exactly one ESqlParser, checked by number, token and position. Where
// something is missing at the end of the text, the position is one past the last character:
// "SELECT * FROM" has 13 characters, so the missing table is reported at column 14. For a quoted
// name the column is that of the opening quote, while the token holds the name without its quotes.
TEST(SqlParser, SyntaxErrorsWithTheirPositions) {
  const struct {
    const char* sql;
    // The number decides how the token is to be read. With 56 the token is what the parser
    // expected at that place, such as FROM or <identifier>; with the other numbers in this table
    // it is the text that was found and refused.
    int16_t error;
    // Empty when the text ended where error 58 wanted a table, since there is then no found text
    // to quote.
    const char* token;
    // Both count from 1, and the column starts again in each row: "WHERE x =" is the third row of
    // its text and has 9 characters, so the missing operand is at row 3, column 10.
    int32_t row, column;
  } cases[] = {
      {"SELECT * FROM t;;", 56, "select", 1, 17},
      {"", 56, "select", 1, 1},
      {"SELECT a b FROM t", 56, "FROM", 1, 10},
      {"SELECT * FROM t WHERE (a + 1) > 2", 50, ")", 1, 29},
      {"SELECT MAX(*) FROM t", 56, "<identifier>", 1, 12},
      {"INSERT INTO t (a, b) VALUES (1, 2, 3)", 150, "3", 1, 36},
      {"ALTER TABLE t ADD c INTEGER, DROP d", 56, "<end of statement>", 1, 28},
      {"CREATE TABLE t (x FLOAT, y DOUBLE PRECISION, z CHAR)", 56, "(", 1, 52},
      {"SELECT max FROM t", 56, "(", 1, 12},
      {"SELECT * FROM", 58, "", 1, 14},
      {"SELECT *\nFROM t\nWHERE x =", 56, "<identifier>", 3, 10},
      {"UPDATE t SET 'a' = 1", 50, "a", 1, 14},
      {"UPDATE t SET a 1", 56, "=", 1, 16},
      {"DELETE t", 56, "FROM", 1, 8},
      {"DELETE FROM 5", 58, "5", 1, 13},
      {"INSERT t VALUES (1)", 56, "INTO", 1, 8},
      {"INSERT INTO t (a) 1", 56, "values", 1, 19},
      {"INSERT INTO t 1", 56, "(", 1, 15},
      {"CREATE VIEW v", 56, "TABLE", 1, 8},
      {"ALTER INDEX i", 56, "TABLE", 1, 7},
      {"SELECT EXTRACT(CENTURY FROM d) FROM t", 50, "CENTURY", 1, 16},
      {"SELECT EXTRACT('year' FROM d) FROM t", 56, "<identifier>", 1, 16},
      {"SELECT CAST(a AS INTEGER) FROM t", 50, "CAST", 1, 8},
      {"SELECT SUBSTRING(a FROM 1 2) FROM t", 56, "FOR", 1, 27},
      {"SELECT TRIM(MIDDLE FROM a) FROM t", 56, "FROM", 1, 13},
      {"SELECT TRIM(1 FROM a) FROM t", 56, "<string>", 1, 13},
      {"SELECT TRIM(a) FROM t", 56, "FROM", 1, 13},
      {"SELECT * FROM a JOIN b ON a.x = b.y JOIN (c JOIN d ON c.x = d.x) ON a.x = c.x", 58, "(", 1, 42},
      {"SELECT * FROM a JOIN b", 56, "ON", 1, 23},
      {"SELECT * FROM a LEFT b", 56, "JOIN", 1, 22},
      {"SELECT a AS 'x' FROM t", 50, "x", 1, 13},
      {"SELECT a FROM t WHERE a IS 5", 56, "NULL", 1, 28},
      {"SELECT a FROM t WHERE a BETWEEN 1 OR 2", 56, "AND", 1, 35},
      {"DROP INDEX t i", 56, ".", 1, 14},
      {"DROP TABLE 't'", 56, "<identifier>", 1, 12},
      {"CREATE TABLE t (a UNKNOWN)", 56, "<data type>", 1, 19},
      {"CREATE TABLE t (a CHAR(1.5))", 46, "1.5", 1, 24},
      {"CREATE TABLE t (a CHAR(70000))", 46, "70000", 1, 24},
      {"CREATE INDEX i ON t (a", 56, ")", 1, 23},
      // names reaching the expression language are identifiers only
      {"SELECT t.'x' FROM t", 56, "<identifier>", 1, 10},
      {"SELECT a FROM t ORDER BY 'Random(9)'", 56, "<identifier>", 1, 26},
      {"SELECT a FROM t ORDER BY t.'x; Halt'", 56, "<identifier>", 1, 28},
      {"SELECT a FROM t GROUP BY 1", 56, "<identifier>", 1, 26},
      {"INSERT INTO t ('a') VALUES (1)", 56, "<identifier>", 1, 16},
      // numbers the expression language cannot read
      {"SELECT a FROM t WHERE a = 1.2.3.4", 46, "1.2.3.4", 1, 27},
      {"SELECT a FROM t WHERE a = 1.", 46, "1.", 1, 27},
      {"SELECT a FROM t WHERE a = 1::", 46, "1::", 1, 27},
      // tables outside the database
      {"SELECT * FROM 'C:\\Data\\orders.dat'", 58, "C:\\Data\\orders.dat", 1, 15},
      {"SELECT * FROM '..\\other\\t'", 58, "..\\other\\t", 1, 15},
      {"SELECT * FROM 'sub/../../t'", 58, "sub/../../t", 1, 15},
      {"DELETE FROM '/etc/passwd'", 58, "/etc/passwd", 1, 13},
      {"UPDATE '\\\\server\\share\\t' SET a = 1", 58, "\\\\server\\share\\t", 1, 8},
      {"INSERT INTO 'd:t' VALUES (1)", 58, "d:t", 1, 13},
      {"ALTER TABLE '../t' DROP a", 58, "../t", 1, 13},
      {"CREATE TABLE t (l LINK('../x'))", 58, "../x", 1, 24},
  };
  for (const auto& c : cases) {
    try {
      // The rendering is thrown away, as only the exception matters. If the call returns, the next
      // line records the accepted text as a failure. An exception of another type is not caught
      // here and ends the whole test, so later rows would not run.
      DescribeAll(c.sql);
      ADD_FAILURE() << c.sql;
    } catch (const ESqlParser& e) {
      // All four fields are checked with EXPECT, so a row with a shifted column still shows
      // whether its number and token are right.
      EXPECT_EQ(e.ErrorId, c.error) << c.sql;
      EXPECT_EQ(e.Token, c.token) << c.sql;
      EXPECT_EQ(e.Row, c.row) << c.sql;
      EXPECT_EQ(e.Column, c.column) << c.sql;
    }
  }
}

// The same text stands in the table above with number 58 and an empty token. Here the composed
// message is compared whole, so its wording, including the text that goes with the number, is
// fixed as well as the fields.
TEST(SqlParser, TheMessageNamesRowColumnAndTheEngineText) {
  try {
    DescribeAll("SELECT * FROM");
    FAIL();
  } catch (const ESqlParser& e) {
    EXPECT_STREQ(e.what(), "SQL syntax error at row 1, column 14: Table name expected");
  }
}

// ParseFirst and ParseNext hand out one statement per call, so the error in the second statement
// surfaces only when that statement is asked for. The third statement is never requested.
TEST(SqlParser, CommandsBeforeAnErrorStayValid) {
  QlnSqlParser::TSqlParser parser(u"DELETE FROM a; SELECT * FROM; DELETE FROM b");
  auto first = parser.ParseFirst(nullptr);
  // ASSERT rather than EXPECT, because the pointer is dereferenced below and a null one must end
  // the test here.
  ASSERT_NE(first, nullptr);
  EXPECT_THROW(parser.ParseNext(nullptr), ESqlParser);
  // Described only after the throw, on purpose: this order shows that the failed call left the
  // earlier command intact.
  EXPECT_EQ(sqltest::Describe(*first), "DELETE a");
}

// ParseParameter reads a bare value without any statement around it: a quoted text, a signed
// number, a column, NULL or a function call. In 'It''s' the doubled quote stands for a single one,
// and as the result holds no double quote it can be written between double quotes.
TEST(SqlParser, ParseParameterReadsOneValue) {
  const struct {
    std::u16string text;
    const char* translation;
  } cases[] = {{u"'It''s'", "\"It's\""}, {u"-5", "-5"}, {u"t.x", "$t.x"}, {u"NULL", "null"}, {u"UPPER('a')", "UPPER(\"a\")"}};
  for (const auto& c : cases) {
    QlnSqlParser::TSqlParser parser(c.text);
    EXPECT_EQ(rtl::WideToAnsi(parser.ParseParameter()->GetQlnExpression()), c.translation);
  }
  // The text begins with the statement separator, so there is no value to read, and the call must
  // throw rather than return an empty result.
  QlnSqlParser::TSqlParser bad(u"; x");
  EXPECT_THROW(bad.ParseParameter(), ESqlParser);
}

// Depth and length are tested apart: parentheses and joins have a limit, while a long flat chain
// of operators must pass however many terms it has.
TEST(SqlParser, NestingIsBounded) {
  std::string deep = "SELECT a FROM t WHERE ";
  for (int i = 0; i < 10; ++i) deep += "(";
  deep += "a = 1";
  for (int i = 0; i < 10; ++i) deep += ")";
  EXPECT_NO_THROW(DescribeAll(deep));
  std::string deeper = "SELECT ";
  // The parentheses are never closed and no FROM follows, yet error 60 is expected and not a
  // syntax error at the end of the text. The limit therefore has to strike while the parser is
  // still descending.
  for (int i = 0; i < 100000; ++i) deeper += "(";
  try {
    DescribeAll(deeper);
    FAIL();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorId, 60);
    // "SELECT " takes 7 columns, so the first parenthesis is at column 8 and the one at 8 +
    // MaxNesting is number MaxNesting + 1, the first beyond the limit.
    EXPECT_EQ(e.Column, 8 + QlnSqlParser::MaxNesting);
  }
  // Long chains are no nesting.
  std::string chain = "SELECT a";
  // Gives 5001 operands in one sum; the loop further down does the same for conditions joined by
  // AND.
  for (int i = 0; i < 5000; ++i) chain += " + a";
  chain += " FROM t WHERE a = 1";
  for (int i = 0; i < 5000; ++i) chain += " AND a = 1";
  EXPECT_NO_THROW(DescribeAll(chain));
  // Joins nest: at most a session's 62 tables in one join.
  std::string joins = "SELECT * FROM t0";
  // The loop starts at 1 because t0 is already in the text, so the statement names exactly
  // MaxTables tables and must still be accepted.
  for (int i = 1; i < QlnSqlParser::MaxTables; ++i) joins += " JOIN t" + std::to_string(i) + " ON a = b";
  EXPECT_NO_THROW(DescribeAll(joins));
  try {
    // One table more than the accepted statement. It is refused with 94, a number of its own, and
    // not with the 60 used for nested parentheses.
    DescribeAll(joins + " JOIN t62 ON a = b");
    FAIL();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorId, 94);
  }
}

// SUBSTRING(x FROM 1) needs its argument twice, once as the text and once inside Length. Each
// level of nesting therefore doubles the translation: 2 copies of x after one level, 4 after two,
// and 2^19 = 524288 after the 19 levels built here.
TEST(SqlParser, TranslationsThatWouldGrowWithoutBoundAreRefused) {
  std::string text = "x";
  for (int i = 0; i < 19; ++i) text = "SUBSTRING(" + text + " FROM 1)";
  // Parsing stands outside the try block because it has to succeed: the SQL text itself is short
  // and its nesting is allowed. The commands must outlive the reference taken from them on the
  // next line.
  auto commands = sqltest::Parse("SELECT " + text + " FROM t");
  auto& select = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*commands[0]);
  try {
    // Only asking for the translation triggers the refusal, with the same number 60 that marks too
    // deep a nesting.
    select.SelectExpressions[0]->GetQlnExpression();
    FAIL();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorId, 60);
  }
}

}  // namespace
