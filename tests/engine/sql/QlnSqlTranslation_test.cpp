// Translations of SQL conditions and values into the expression language,
// compiled and evaluated against a small table; literal adaptation,
// parameters and hostile texts and values.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SqlFixture.h"
#include "sql/QlnSqlExpression.h"

namespace {

using QlnSqlLexer::ESqlCommand;
using QlnSqlLexer::ESqlParser;
using sqltest::SqlTable;
using sqltest::WhereText;

// Narrows translations so that they can be compared with the plain literals of the tables and
// printed in failure messages.
std::string Ansi(const std::u16string& s) { return rtl::WideToAnsi(s); }

// Runs each condition through the whole chain: Prepared parses and prepares the statement,
// WhereText yields the translation, and Matches evaluates it on the fixture's records. The sets
// show the finer rules: BETWEEN includes both ends, as ages 25 and 30 both match, and LIKE ignores
// case, as 'sm%' finds Smith. A column without a null flag, such as Age or Nick, is never NULL,
// even where it holds 0 or an empty text.
TEST_F(SqlTable, ConditionsSelectTheRecordsTheySay) {
  const struct {
    const char* where;
    // Numbers of the matching records among 1 to 5; an empty set means that the condition is valid
    // but holds for none.
    std::set<int32_t> records;
  } cases[] = {
      {"Age = 30", {1}},
      {"Age > 20 AND Price < 2", {2, 4}},
      {"Age = 0 OR Price = 2.5", {1, 3, 5}},
      {"NOT (Age = 0 OR Price = 2.5)", {2, 4}},
      {"Age >= 30 OR Age <= 0", {1, 2, 3, 5}},
      {"Age <> 0 AND Age != 40", {1, 4}},
      {"Age BETWEEN 25 AND 30", {1, 4}},
      {"NOT Age BETWEEN 25 AND 30", {2, 3, 5}},
      {"Age - 5 = 25", {1}},
      {"Price * 2 = 5", {1}},
      {"Price / 2 > 1", {1, 3}},
      {"-Price < -2", {1, 3}},
      {"Name LIKE 'Sm_th'", {1, 2, 3}},
      {"Name LIKE 'sm%'", {1, 2, 3}},
      {"Name LIKE '%Hara%'", {4}},
      {"NOT Name LIKE 'S%'", {4, 5}},
      {"Name = 'O''Hara \"Q\"'", {4}},
      {"Name = \"O'Hara \"\"Q\"\"\"", {4}},
      {"Name = ''", {5}},
      {"Name || 'x' = 'Smithx'", {1}},
      {"Bonus IS NULL", {1, 4}},
      {"Bonus IS NOT NULL", {2, 3, 5}},
      {"NOT Bonus IS NULL", {2, 3, 5}},
      {"Age IS NULL", {}},
      {"Age IS NOT NULL", {1, 2, 3, 4, 5}},
      {"Name IS NULL", {}},
      {"Nick IS NULL", {}},  // a text column keeps no null flag: its empty text is a text
      {"Notes IS NOT NULL", {1}},
      {"Notes IS NULL", {2, 3, 4, 5}},
      {"Age + 1 IS NULL", {}},
      {"NULL IS NULL", {1, 2, 3, 4, 5}},
      {"Born = '1.2.1990'", {1}},
      {"Born > '31.12.1999'", {3, 5}},
      {"Born BETWEEN '1.1.1980' AND '1/1/95'", {1, 2}},
      {"Start = '10:15:30'", {1}},
      {"Start < '09:00'", {2, 4}},
      {"Stamp = '01.02.1990 10:15:30'", {1}},
      {"Color = 'Red'", {1, 4}},
      {"Color <> 'Green'", {1, 3, 4}},
      {"Active = TRUE", {1, 3, 5}},
      {"Active = FALSE", {2, 4}},
      {"EXTRACT(YEAR FROM Born) = 2000", {5}},
      {"EXTRACT(MONTH FROM Born) = 6", {2}},
      {"EXTRACT(HOUR FROM Start) = 23", {3}},
      {"EXTRACT(MINUTE FROM Stamp) = 15", {1}},
      {"UPPER(Name) = 'SMITH'", {1}},
      {"LOWER(Name) = 'smyth'", {2}},
      {"LEN(Name) = 0", {5}},
      {"SUBSTRING(Name FROM 2 FOR 3) = 'mit'", {1}},
      {"TRIM(BOTH 'S' FROM Name) = 'mith'", {1}},
      {"people.Age = 30", {1}},
      {"p.Age = 30", {}},  // replaced below with an alias
  };
  for (const auto& c : cases) {
    // This loop selects from people without an alias, so the row with the prefix p. cannot be
    // resolved here and is left to the check after the loop. The row with people. does not start
    // with "p." and stays in.
    if (std::string(c.where).starts_with("p.")) continue;
    const std::string sql = std::string("SELECT * FROM people WHERE ") + c.where;
    try {
      auto command = Prepared(sql);
      // The translation is printed beside the SQL condition, since a wrong set may come from the
      // translation or from its evaluation.
      EXPECT_EQ(Matches(WhereText(*command)), c.records) << c.where << " -> " << Ansi(WhereText(*command));
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.where << ": " << e.what();
    }
  }
  // With the alias declared in FROM, p.Age must lead to the same record as people.Age does in the
  // table.
  auto aliased = Prepared("SELECT * FROM people p WHERE p.Age = 30");
  EXPECT_EQ(Matches(WhereText(*aliased)), std::set<int32_t>{1});
}

// Each expression is the only column of its SELECT, so its translation is SelectExpressions[0],
// which is then evaluated on the first record. The functions EXP, SIN, COS and ATAN get Price -
// Price, which is exactly 0, so their results are whole numbers and do not depend on how many
// digits are printed.
TEST_F(SqlTable, ValuesOfEveryFunction) {
  const struct {
    const char* expression;
    // Compared as text, so the formatting counts as well: 2.5 / 2 must read 1.25 and EXP of 0 must
    // read 1. The weekday comes out as a German name, Donnerstag for 1 February 1990.
    const char* value;  // on record 1 (Smith)
  } cases[] = {
      {"Age + 1", "31"},
      {"-Price", "-2.5"},
      {"Price / 2", "1.25"},
      {"Name || '!'", "Smith!"},
      {"UPPER(Name)", "SMITH"},
      {"LOWER(Name)", "smith"},
      {"LEN(Name)", "5"},
      {"SUBSTRING(Name FROM 2)", "mith"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "mit"},
      {"TRIM(LEADING 'S' FROM Name)", "mith"},
      {"TRIM(TRAILING 'h' FROM Name)", "Smit"},
      {"TRIM(FROM Nick)", "Smitty"},
      {"EXTRACT(YEAR FROM Born)", "1990"},
      {"EXTRACT(MONTH FROM Born)", "2"},
      {"EXTRACT(DAY FROM Born)", "1"},
      {"EXTRACT(WEEK FROM Born)", "5"},
      {"EXTRACT(WEEKDAYNAME FROM Born)", "Donnerstag"},
      {"EXTRACT(HOUR FROM Start)", "10"},
      {"EXTRACT(MINUTE FROM Start)", "15"},
      {"EXTRACT(HOUR FROM Stamp)", "10"},
      {"EXTRACT(SECOND FROM Stamp)", "30"},
      {"SQRT(Price * Price)", "2.5"},
      {"EXP(Price - Price)", "1"},
      {"SIN(Price - Price)", "0"},
      {"COS(Price - Price)", "1"},
      {"ATAN(Price - Price)", "0"},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT ") + c.expression + " FROM people";
    try {
      auto command = Prepared(sql);
      auto& select = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*command);
      const std::u16string text = select.SelectExpressions[0]->GetQlnExpression();
      EXPECT_EQ(Value(text, 1), c.value) << c.expression << " -> " << Ansi(text);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.expression << ": " << e.what();
    }
  }
}

// A plain column keeps its own type code, as Age gives 16 and Born 6, while an operator or
// function sets one: Price * 2 and COUNT(*) both give 3. Name + Age has the same code as
// UPPER(Name), so a text operand makes the whole sum a text.
TEST_F(SqlTable, ColumnTypesOfFunctionsAndOperators) {
  auto command = Prepared("SELECT EXTRACT(WEEKDAYNAME FROM Born), EXTRACT(DAY FROM Born), UPPER(Name), Age, Born, "
                          "Price * 2, Name + Age, COUNT(*) FROM people");
  auto& select = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*command);
  // Entry i belongs to expression i of the select list above, so the two must be extended together
  // and in the same order.
  const uint8_t types[] = {1, 3, 1, 16, 6, 3, 1, 3};
  for (size_t i = 0; i < std::size(types); ++i) EXPECT_EQ(select.SelectExpressions[i]->ColumnType, types[i]) << i;
  // Index 7 is COUNT(*) and index 5 is Price * 2. The two share a type code, so the type alone
  // does not tell an aggregate from a computed value.
  EXPECT_TRUE(select.SelectExpressions[7]->GetIsAggregation());
  EXPECT_FALSE(select.SelectExpressions[5]->GetIsAggregation());
}

// These texts parse without error and fail only in preparation, when the columns and their types
// are known. The number for a bad literal depends on the column it meets: 137 for Born, 140 for
// Start and 158 for Stamp. Age is refused as an operand of * and /, although Age + 1 and Age - 5
// are accepted in other tests.
TEST_F(SqlTable, TypeErrorsAndInvalidLiteralsOfPreparation) {
  const struct {
    const char* sql;
    int16_t error;
    const char* token;
  } cases[] = {
      {"SELECT Age * 2 FROM people", 44, ""},
      {"SELECT Name FROM people WHERE Age / Price > 1", 44, ""},
      {"SELECT Name FROM people WHERE Born = 'abc'", 137, "abc"},
      {"SELECT Name FROM people WHERE Start = '25:99'", 140, "25:99"},
      {"SELECT Name FROM people WHERE Stamp BETWEEN '1.1.2000' AND 'x'", 158, "x"},
      {"INSERT INTO people (Born) VALUES ('x')", 137, "x"},
      {"UPDATE people SET Start = 'noon'", 140, "noon"},
  };
  for (const auto& c : cases) {
    try {
      Prepared(c.sql);
      ADD_FAILURE() << c.sql;
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorId, c.error) << c.sql;
      EXPECT_EQ(e.Token, c.token) << c.sql;
      // The error is found on the parsed command and not while reading the text, so it carries no
      // position and both fields stay 0. The token is then the only hint to the place, and it is
      // empty for the type errors.
      EXPECT_EQ(e.Row, 0) << c.sql;
      EXPECT_EQ(e.Column, 0) << c.sql;
    }
  }
  try {
    // An unknown column in the list of an INSERT is reported as ESqlCommand, with the name only in
    // the message.
    Prepared("INSERT INTO people (Nosuch) VALUES (1)");
    ADD_FAILURE();
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.ErrorId, 50);
    EXPECT_STREQ(e.what(), "Unknown identifier: Nosuch");
  }
  // Preparing an UPDATE does not look up the assigned column, so the same unknown name passes this
  // stage.
  EXPECT_NO_THROW(Prepared("UPDATE people SET Nosuch = 1"));
  // NULL is not a text to be converted, so comparing a date column with it raises no literal
  // error.
  EXPECT_NO_THROW(Prepared("SELECT Name FROM people WHERE Born = NULL"));
}

// A text literal compared with a typed column is rewritten in the form of that column, on
// whichever side it stands. With points the day comes first, with slashes the month, so '1/2/90'
// becomes 02.01.1990. Start drops the seconds, while Stamp keeps them and adds milliseconds. An
// enumeration value turns into its number regardless of case, 'BLUE' into 3, but LIKE needs the
// text itself and leaves it as a pattern.
TEST_F(SqlTable, AdaptedLiteralsAreWrittenAsTheirCanonicalValues) {
  const struct {
    const char* where;
    const char* translation;
  } cases[] = {
      {"Born = '1.2.1990'", "$Born = 01.02.1990"},
      {"'1/2/90' < Born", "02.01.1990 < $Born"},
      {"Start = '10:15:30'", "$Start = 10:15"},
      {"Stamp = '1.2.1990 10:15:30'", "$Stamp = 01.02.1990_10:15:30.000"},
      {"Color = 'red'", "$Color = 1"},
      {"'BLUE' > Color", "3 > $Color"},
      {"Color BETWEEN 'Red' AND 'green'", "$Color VON 1 BIS 2"},
      {"Color = 2", "$Color = 2"},
      {"Color LIKE 'r%'", "$Color LIKE \"r*\""},
      {"Born = ''", "$Born = \"\""},
  };
  for (const auto& c : cases) {
    auto command = Prepared(std::string("SELECT * FROM people WHERE ") + c.where);
    EXPECT_EQ(Ansi(WhereText(*command)), c.translation) << c.where;
  }
  // A text that names no value of the enumeration is refused, as INSERT
  // refuses it: never a name, never code.
  for (const char* where : {"Color = 'red OR 1 = 1'", "Color = 'Random'", "Color = 'Color'", "'Age' < Color",
                            "Color BETWEEN 'Red' AND 'Name'", "Color = ''"}) {
    // Parsing is kept apart from Prepare and outside the try block: all these texts are valid SQL,
    // so the refusal has to come from preparation. An empty text is refused here too, whereas an
    // empty text compared with the date column stays a text.
    auto commands = sqltest::Parse(std::string("SELECT * FROM people WHERE ") + where, &session);
    try {
      commands.at(0)->Prepare();
      ADD_FAILURE() << where;
    } catch (const ESqlCommand& e) {
      EXPECT_EQ(e.ErrorId, 148) << where;
    }
  }
}

// A value is written bare only if it reads as its declared type; otherwise it becomes a quoted
// text. For example "30; Halt" given as type 16 turns into $Age = "30; Halt", which the solver
// rejects with 44 for comparing a number with a text, and nothing in it is run. Date and
// enumeration columns are stricter, as a value they cannot read is refused in Prepare. Type 255
// acts as NULL, so "Bonus = :p" matches nothing, not even records whose Bonus is NULL.
TEST_F(SqlTable, ParametersAreValidatedAsTheirTypeOrQuoted) {
  struct TCase {
    const char* where;
    std::u16string value;
    uint8_t type;
    // An empty string marks a row whose value must already be refused in preparation, so there is
    // no translation to compare.
    const char* translation;
    std::set<int32_t> records;
    int16_t error;  // the solver's, on the first record; or the refusal's
  };
  const TCase cases[] = {
      {"Age = :p", u"30", 3, "$Age = 30", {1}, 0},
      {"Age > :p", u"-5", 16, "$Age > (-5)", {1, 2, 3, 4, 5}, 0},
      {"Age = :p", u"1 OR 1=1", 3, "$Age = \"1 OR 1=1\"", {}, 44},
      {"Age = :p", u"30; Halt", 16, "$Age = \"30; Halt\"", {}, 44},
      {"Age = :p", u"Random(99)", 3, "$Age = \"Random(99)\"", {}, 44},
      {"Name = :p", u"\"); Halt; (\"", 1, "$Name = '\"); Halt; (\"'", {}, 0},
      {"Name = :p", u"O'Hara \"Q\"", 1, "$Name = %\"O'Hara %0022Q%0022\"", {4}, 0},
      {"Name = :p", u"100%\"'", 18, "$Name = %\"100%0025%0022'\"", {}, 0},
      {"Name LIKE :p", u"Sm_th", 1, "$Name LIKE \"Sm?th\"", {1, 2, 3}, 0},
      {"Born = :p", u"1.2.1990", 6, "$Born = 01.02.1990", {1}, 0},
      {"Born = :p", u"1990-02-01", 6, "$Born = 01.02.1990", {1}, 0},
      {"Born = :p", u"1.2.1990) OR (1=1", 6, "", {}, 44},
      {"Born = :p", u"nodate", 1, "", {}, 44},
      {"Start = :p", u"10:15", 13, "$Start = 10:15", {1}, 0},
      {"Stamp = :p", u"01.02.1990_10:15:30", 17, "$Stamp = 01.02.1990_10:15:30.000", {1}, 0},
      {"Color = :p", u"Red", 8, "$Color = 1", {1, 4}, 0},
      {"Color = :p", u"green", 1, "$Color = 2", {2, 5}, 0},
      {"Color = :p", u"3", 16, "$Color = 3", {3}, 0},
      {"Color = :p", u"Red OR 1 = 1", 8, "", {}, 148},
      {"Color = :p", u"Color", 1, "", {}, 148},
      {"Color = :p", u"Name", 8, "", {}, 148},
      {"Active = :p", u"True", 5, "$Active = True", {1, 3, 5}, 0},
      {"Active = :p", u"1 = 1", 5, "$Active = \"1 = 1\"", {}, 44},
      {"Bonus = :p", u"", 255, "(1 = 0)", {}, 0},
      {"UPPER(:p) = 'SMITH'", u"smith", 1, "UPPER(\"smith\") = \"SMITH\"", {1, 2, 3, 4, 5}, 0},
  };
  for (const TCase& c : cases) {
    auto command = Prepared(std::string("SELECT * FROM people WHERE ") + c.where);
    // The name is given as P while the conditions say :p, so this also checks that parameter names
    // ignore case. The length -1 goes with zero-terminated text; the blob test passes a count of
    // bytes instead.
    command->SetParameter("P", c.value.c_str(), -1, c.type);
    // A statement prepares its commands again with the values set.
    if (c.translation[0] == 0) {
      try {
        // The first preparation ran without a value and passed, so the exception can only come
        // from the value just set.
        command->Prepare();
        ADD_FAILURE() << c.where << " with " << Ansi(c.value);
      } catch (const ESqlCommand& e) {
        EXPECT_EQ(e.ErrorId, c.error) << c.where << " with " << Ansi(c.value);
      }
      continue;
    }
    // Needed for values that depend on the column: this is where "Red" set for Color becomes 1 and
    // "1990-02-01" set for Born becomes 01.02.1990.
    command->Prepare();
    const std::u16string text = WhereText(*command);
    EXPECT_EQ(Ansi(text), c.translation) << c.where << " with " << Ansi(c.value);
    // Starts at 0 so that two kinds of empty result can be told apart: with 0 the condition ran
    // and matched nothing, with 44 the solver could not evaluate it.
    int16_t error = 0;
    EXPECT_EQ(Matches(text, &error), c.records) << c.where << " with " << Ansi(c.value);
    EXPECT_EQ(error, c.error) << c.where << " with " << Ansi(c.value);
  }
}

// The bytes are chosen to hold both quote characters and the percent sign, the three characters
// that matter when a text is quoted. As eleven bytes do not fill whole 16-bit units, the last unit
// is only half covered.
TEST_F(SqlTable, RawBytesAsABlobParameterAreData) {
  auto command = Prepared("SELECT * FROM people WHERE Name = :b AND :b = :b");
  // Units '"', "'", '%', then bytes that pair up into other units; odd size.
  const char bytes[] = {'"', '\0', '\'', '\0', '%', '\0', ')', ';', 'H', 'a', 'l'};
  // Twelve bytes in all, each preset to 0xFF. After the copy the twelfth byte still holds 0xFF, so
  // reading one byte too many would show up in the check at the end.
  std::u16string buffer(6, u'\xFFFF');  // one more unit than needed: the last byte must not be read
  std::memcpy(buffer.data(), bytes, sizeof bytes);
  // The length is in bytes and not in 16-bit units, which is why sizeof fits here.
  command->SetParameter("b", buffer.c_str(), sizeof bytes, 11);
  const std::u16string text = WhereText(*command);
  // "$Name = " takes 8 characters, so the literal must begin at index 8, in the form with %" that
  // can carry both kinds of quotes.
  EXPECT_EQ(text.find(u"%\""), 8u) << Ansi(text);
  std::string code;
  EXPECT_EQ(Compile(text, code), 0) << Ansi(text);
  EXPECT_EQ(Matches(text), std::set<int32_t>{});
  // The value reads back byte for byte: the eleventh byte padded with zero.
  auto& factor = *dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*command)
                      .Where->Terms[0]->Factors[0]->Right->SingleFactor();
  // Eleven bytes round up to six units. This is an ASSERT because the lines below read up to
  // Text[5].
  ASSERT_EQ(factor.Text.size(), 6u);
  EXPECT_EQ(std::memcmp(factor.Text.data(), bytes, sizeof bytes), 0);
  // The low half of the last unit is the eleventh byte; the high half must be the zero padding and
  // not the 0xFF left in the buffer.
  EXPECT_EQ(factor.Text[5] >> 8, 0);
}

// One call to SetParameter reaches each place that uses the name, whatever its case and even
// inside a function call. Clearing brings back the unset state, which depends on the place: in a
// comparison with "=" it asks whether the other side is NULL, and as a function argument it is
// written as null.
TEST_F(SqlTable, ParametersAreSetAndClearedInEveryPlace) {
  auto command = Prepared("SELECT * FROM people WHERE Age = :p OR Price = :P OR UPPER(:p) = 'X'");
  command->SetParameter("p", u"7", -1, 3);
  EXPECT_EQ(Ansi(WhereText(*command)), "$Age = 7 OR $Price = 7 OR UPPER(7) = \"X\"");
  // Age and Price keep no null flag, so the NULL test on them can never hold and is written as (1
  // = 0).
  command->ClearParameterValues();
  // An unset parameter: "=" tests the other side for NULL.
  EXPECT_EQ(Ansi(WhereText(*command)), "(1 = 0) OR (1 = 0) OR UPPER(null) = \"X\"");
  // Bonus does have a null flag, so "=" gives NOT $Bonus and "<>" gives $Bonus, with the parameter
  // on either side. The two halves complement each other, and all five records match.
  auto other = Prepared("SELECT * FROM people WHERE Bonus = :p OR :q <> Bonus");
  EXPECT_EQ(Ansi(WhereText(*other)), "NOT $Bonus OR $Bonus");
  EXPECT_EQ(Matches(WhereText(*other)), (std::set<int32_t>{1, 2, 3, 4, 5}));
  // An order comparison with an unset parameter has no meaning as a NULL test. Preparation still
  // passes, because a value may follow, and only the translation throws, naming the comparison in
  // its token.
  auto wrong = Prepared("SELECT * FROM people WHERE Age > :p");
  try {
    WhereText(*wrong);
    ADD_FAILURE();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorId, 44);
    EXPECT_EQ(e.Token, "Age > NULL");
  }
}

TEST_F(SqlTable, HostileTextsAreRefusedOrData) {
  // Strings that close quotes, expression-language code in every place a
  // text can reach: each translation compiles and matches nothing.
  const char* data[] = {
      "Name = 'x\" OR 1=1 OR \"'",
      "Name = 'x'' OR ''1''=''1'",
      "Name = '%\"x\"' OR Name = '^M'",
      "Name = '\"); Halt; (\"'",
      "Name LIKE '\"+Random(9)+\"'",
      "Name = 'a\" + ExecMacro(c:\\m, 1) + \"b'",
  };
  for (const char* where : data) {
    auto command = Prepared(std::string("SELECT * FROM people WHERE ") + where);
    // The empty set shows that the whole literal was compared as one text. Had the part "OR 1=1"
    // become a condition of its own, every record would match.
    EXPECT_EQ(Matches(WhereText(*command)), std::set<int32_t>{}) << where << " -> " << Ansi(WhereText(*command));
  }
  // A name that is a built-in stays a column name, which no column has.
  for (const char* where : {"Random = 1", "Halt = 1", "people.Halt = 1"}) {
    auto command = Prepared(std::string("SELECT * FROM people WHERE ") + where);
    std::string code;
    // The column marker in front of the name keeps Random and Halt from being read as built-ins.
    // The compiler then looks for a column of that name and returns -50, the number that
    // preparation reports for an unknown identifier, with the sign reversed.
    EXPECT_EQ(Compile(WhereText(*command), code), -50) << where;
  }
  // Code in names, sort specifications and numbers never parses.
  for (const char* sql : {"SELECT * FROM people ORDER BY 'Random(9)'", "SELECT * FROM people ORDER BY Age; Halt",
                          "SELECT people.'Halt' FROM people", "SELECT * FROM people WHERE Age = 1.2.3.4",
                          "SELECT * FROM people WHERE Age = 1 ; Halt", "SELECT $Age FROM people",
                          "SELECT * FROM people WHERE Age = 1 # 2", "SELECT * FROM 'C:\\Windows\\x'"})
    EXPECT_THROW(sqltest::Parse(sql, &session), ESqlParser) << sql;
}

// QuoteText picks the simplest form that can hold the text: double quotes normally, single quotes
// if the text contains a double quote, and the escaped form with a leading % if it contains both.
TEST(SqlValues, QuotingKeepsEveryCharacter) {
  using QlnSqlExpression::QuoteText;
  EXPECT_EQ(QuoteText(u"abc"), u"\"abc\"");
  EXPECT_EQ(QuoteText(u"a\"b"), u"'a\"b'");
  // In the escaped form the double quote and the percent sign are written as % with four
  // hexadecimal digits, 0022 and 0025, while the single quote can stay as it is.
  EXPECT_EQ(QuoteText(u"a\"b'c%"), u"%\"a%0022b'c%0025\"");
  EXPECT_EQ(QuoteText(u""), u"\"\"");
  using QlnSqlExpression::IsNumberText;
  for (const char16_t* good : {u"0", u"1.5", u"12:30", u"31.12.2001", u"1.2.1990_10:15"}) EXPECT_TRUE(IsNumberText(good));
  for (const char16_t* bad : {u"", u"1.", u"1.2.3.4", u"1::", u"-1", u"1e5", u".5", u"1 OR 1"}) EXPECT_FALSE(IsNumberText(bad));
}

// GetSqlExpression writes SQL again and not the expression language, so LIKE keeps its % and :p
// stays a parameter. A double quote inside a text is doubled, and the bounds of BETWEEN come back
// as quoted texts.
TEST(SqlValues, SqlTextQuotesAndEscapesValues) {
  auto commands = sqltest::Parse("SELECT * FROM t WHERE a = 'say \"hi\"' AND b = -x AND c LIKE 'a%' AND d IS NOT NULL "
                                 "AND e BETWEEN 1 AND 2 AND f = :p");
  auto& select = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*commands[0]);
  const std::u16string sql = select.Where->GetSqlExpression();
  EXPECT_EQ(Ansi(sql), "a = \"say \"\"hi\"\"\" AND b = -x AND c LIKE \"a%\" AND d IS NOT NULL AND e BETWEEN \"1\" "
                       "AND \"2\" AND f = :p");
  // The SQL text parses back into the same condition.
  auto again = sqltest::Parse("SELECT * FROM t WHERE " + Ansi(sql));
  // Compares the second text with the first, not the two parsed trees. Writing, parsing and
  // writing again must therefore reach a stable text, even though the first pass added quotes to
  // the numbers.
  EXPECT_EQ(dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*again[0]).Where->GetSqlExpression(), sql);
}

}  // namespace

namespace {

// Aggregates need a pass over the table: all expressions are compiled first, the sums are cleared,
// each record is visited and added, and only then are the results solved.
TEST_F(SqlTable, AggregatesOverTheRecords) {
  auto command = Prepared("SELECT COUNT(*), COUNT(Age), SUM(Price), MAX(Age), MIN(Age), AVG(Age), -MAX(Price) FROM people");
  auto& select = dynamic_cast<QlnSqlCommand::TQlnSqlSelectCommand&>(*command);
  std::vector<std::string> codes;
  for (auto& e : select.SelectExpressions) {
    std::string code;
    // ASSERT keeps codes and SelectExpressions in step, because the loop at the end uses one index
    // for both.
    ASSERT_EQ(Compile(e->GetQlnExpression(), code), 0) << rtl::WideToAnsi(e->GetQlnExpression());
    codes.push_back(code);
  }
  const QlnServices::TQlnRltnIdxSet table = QlnServices::MakeRltnIdxSetFromIdx(kHdl);
  Solver().ClearSummen(0, table, false);
  for (int32_t n = 1; n <= 5; ++n) {
    // The record has to be made current before CheckSummen, which adds whatever record the table
    // stands on.
    Go(n);
    Solver().CheckSummen(table);
  }
  // In the order of the select list. The ages add up to 95 over 5 records, hence the average of
  // 19; the last value is the negated maximum of Price, so an aggregate also works inside a larger
  // expression.
  const double expected[] = {5, 5, 11, 40, 0, 19, -7};
  for (size_t i = 0; i < codes.size(); ++i) {
    uint16_t type = 0;
    ASSERT_EQ(Solver().Solve(codes[i], type), 0) << i;
    EXPECT_DOUBLE_EQ(Solver().Result.AsDouble(), expected[i]) << rtl::WideToAnsi(select.SelectExpressions[i]->GetQlnExpression());
  }
}

}  // namespace
