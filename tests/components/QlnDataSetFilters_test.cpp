// Literals of the expression language for field values: a table of values
// and the literal each gives (or the error), hostile texts that must be
// found as the very value they are (never run), and each type's literal read
// back by the engine on real tables of both database kinds. The filter
// translator: a table of filters and their translations or errors, deep
// nesting and long chains. Filters on real tables: Filtered, the filter
// properties, options, OnFilterRecord, refresh, and hostile literals.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DataSetFixture.h"
#include "QlnFilterParser.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/RtlDateTime.h"
#include "platform/data/DbValues.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using QlnDataSet::ExpressionLiteral;
using QlnDataSet::TQlnDataType;

std::string Ansi(const std::u16string& text) { return rtl::WideToAnsi(text); }

// The literal as narrow text, or the message of the error it raised.
std::string LiteralOf(TQlnDataType type, const data::Variant& value, const std::vector<std::string>& enums = {}) {
  // The assignment happens only when ExpressionLiteral returns, so a raised error leaves result
  // empty. The marker text that Message gives for a quiet run decides between the two, which keeps
  // an error apart from a literal in the same expected column.
  std::string result;
  const std::string error = Message([&] { result = Ansi(ExpressionLiteral(type, value, enums)); });
  return error == "(nothing raised)" ? result : "error: " + error;
}

// Keeps the framework's format settings of a test and puts them back.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(data::FormatSettings()) {}
  // Restoring in the destructor covers a test that ends early as well. Without it, a month-first
  // date format set by one test would change how later tests in the same run read "12.03.2024".
  ~SettingsGuard() { data::SetFormatSettings(saved_); }

 private:
  rtl::TFormatSettings saved_;
};

// Texts a viewer's filter or search box may be given: each must come back
// from the engine as itself.
const std::vector<std::string>& HostileTexts() {
  // Built once, at the first call, and handed out by reference. The tests expect exactly one
  // record for each text, so a new entry must differ from all the others and fit the 60 characters
  // of the Name column in names.dat. The empty text and the single space are separate entries and
  // must stay distinguishable in the engine.
  static const std::vector<std::string> texts = {
      "O'Brien",
      "say \"hi\"",
      "say \"hi\" it's",
      "'\"'\"",
      "\"' or True or '\"",
      "x\" or DelFile(\"victim.txt\") or \"",
      "x' or ExecProg('touch pwned') or '",
      "\") or ClearDat(1) or (\"",
      "$Name",
      "a + b",
      "(x)",
      "%\"0041\"",
      "D'01.01.2000'",
      "{Halt}",
      "[1, 2]",
      "^x",
      "",
      " ",
      "*",
  };
  return texts;
}

TEST(ExpressionLiterals, EachTypeGivesItsLiteralOrRefusesTheValue) {
  SettingsGuard guard;
  // An enumeration literal is the position of the word in this list, counted from 1: "green" gives
  // 2. "dark blue" gives 3, because a space in the given word matches the underscore in the listed
  // one.
  const std::vector<std::string> colors = {"red", "green", "dark_blue"};
  struct Case {
    TQlnDataType type;
    data::Variant value;
    std::string expected;
  };
  using D = TQlnDataType;
  // A text goes in double quotes unless it holds one, then in single quotes. With both kinds it is
  // cut where the current delimiter turns up: say "hi" it's gives 'say "hi" it' and then "'s",
  // joined by +, with parentheses that keep the sum a single operand. In '"'" every character
  // forces a change, hence four pieces. Numbers, dates and words are read whole before they are
  // written, so "1 or 1=1" raises an error and never reaches a condition. Times lose their seconds
  // without rounding: 08:30:59 gives 08:30.
  const std::vector<Case> cases = {
      {D::dtString, data::VarFromString("Smith"), "\"Smith\""},
      {D::dtString, data::VarFromString("O'Brien"), "\"O'Brien\""},
      {D::dtString, data::VarFromString("say \"hi\""), "'say \"hi\"'"},
      {D::dtString, data::VarFromString("say \"hi\" it's"), "('say \"hi\" it' + \"'s\")"},
      {D::dtString, data::VarFromString("'\"'\""), "(\"'\" + '\"' + \"'\" + '\"')"},
      {D::dtString, data::VarFromString(""), "\"\""},
      {D::dtWideString, data::VarFromOleStr(u"caf\u00e9"), "\"caf\xe9\""},
      {D::dtGuid, data::VarFromString("{0F}"), "\"{0F}\""},
      {D::dtString, data::VarFromOleStr(std::u16string(u"a\0b", 3)), "error: A text with a null character cannot be a literal of the expression language."},
      {D::dtInteger, data::VarFromInteger(-42), "-42"},
      {D::dtInteger, data::VarFromString(" 17 "), "17"},
      {D::dtLargeInt, data::VarFromInt64(9000000000000000000LL), "9000000000000000000"},
      {D::dtSmallInt, data::VarFromDouble(3.0), "3"},
      {D::dtInteger, data::VarFromDouble(2.5), "error: \"2.5\" is not a valid integer."},
      {D::dtInteger, data::VarFromString("1 or 1=1"), "error: \"1 or 1=1\" is not a valid integer."},
      {D::dtByte, data::VarFromString("1,2"), "error: \"1,2\" is not a valid integer."},
      {D::dtFloat, data::VarFromDouble(1.5), "1.500000000000000"},
      {D::dtFloat, data::VarFromString("-0.25"), "-0.250000000000000"},
      {D::dtFloat, data::VarFromString("1.5)"), "error: \"1.5)\" is not a valid number."},
      {D::dtFloat, data::VarFromString("Pi"), "error: \"Pi\" is not a valid number."},
      {D::dtBoolean, data::VarFromBoolean(true), "True"},
      {D::dtBoolean, data::VarFromInteger(0), "False"},
      {D::dtBoolean, data::VarFromInteger(2), "True"},
      {D::dtBoolean, data::VarFromString("yes"), "True"},
      {D::dtBoolean, data::VarFromString("JA"), "True"},
      {D::dtBoolean, data::VarFromString("no"), "False"},
      {D::dtBoolean, data::VarFromString("Nein"), "False"},
      {D::dtBoolean, data::VarFromString("false"), "False"},
      {D::dtBoolean, data::VarFromString("YES or 1"), "error: \"YES or 1\" is not a valid boolean value."},
      {D::dtBoolean, data::VarFromString("Halt"), "error: \"Halt\" is not a valid boolean value."},
      {D::dtDate, data::VarFromString("12.03.2024"), "12.03.2024"},
      {D::dtDate, data::VarFromDate(rtl::EncodeDate(1999, 12, 31) + 0.5), "31.12.1999"},
      {D::dtDate, data::VarFromString("31.02.2024"), "error: \"31.02.2024\" is not a valid date."},
      {D::dtDate, data::VarFromString("12.03.2024 or 1"), "error: \"12.03.2024 or 1\" is not a valid date."},
      {D::dtTime, data::VarFromString("08:30:59"), "08:30"},
      {D::dtTime, data::VarFromString("25:00"), "error: \"25:00\" is not a valid time."},
      {D::dtDateTime, data::VarFromString("12.03.2024 08:30:05"), "12.03.2024_08:30:05.000"},
      {D::dtDateTime, data::VarFromString("soon"), "error: \"soon\" is not a valid datetime."},
      {D::dtEnum, data::VarFromString("green"), "2"},
      {D::dtEnum, data::VarFromString("GREEN"), "2"},
      {D::dtEnum, data::VarFromString("dark blue"), "3"},
      {D::dtEnum, data::VarFromString("Print"), "error: 'Print' is not a valid enumeration value."},
      {D::dtEnum, data::VarFromString(""), "error: '' is not a valid enumeration value."},
      {D::dtLink, data::VarFromInteger(7), "7"},
      {D::dtLink, data::VarFromString("Smith"), "\"Smith\""},
      {D::dtString, data::VarNull(), "error: A null value has no literal of the expression language."},
      {D::dtInteger, data::VarEmpty(), "error: A null value has no literal of the expression language."},
      {D::dtString, data::VarArrayOf({data::VarFromInteger(1)}),
       "error: A value of type Array has no literal of the expression language."},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The type's number
  // and the value identify the row, and are worked out only when the comparison fails.
  for (const Case& c : cases)
    EXPECT_EQ(LiteralOf(c.type, c.value, colors), c.expected)
        << static_cast<int>(c.type) << " " << data::VarToStr(c.value);
}

// An enumeration's words are names: they compare as the engine compares
// the words of an SQL text for the same column, so a filter and a query
// agree on which value a word names (Windows-1252 texts: "\xD6l" is "Öl",
// "\x9Auma" is "šuma"; the engine's upper case leaves š and Š apart).
TEST(ExpressionLiterals, EnumerationWordsCompareAsTheEngineComparesNames) {
  const std::vector<std::string> words = {"\xD6l", "\x9Auma", "caf\xE9"};
  // The expected number is the word's position from 1. "\x9AUMA" still finds word 2, since only
  // the letters after the first differ in case, while "\x8AUMA" starts with the other letter and
  // is refused. A hex escape in C++ swallows every hex digit that follows it, so a new word with a
  // letter from a to f right after an escape has to be split into two adjacent literals.
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {"\xD6l", "1"},   {"\xF6l", "1"},   {"\xF6L", "1"},   {"\x9Auma", "2"},
      {"\x9AUMA", "2"}, {"CAF\xC9", "3"}, {"Caf\xE9", "3"},
      {"\x8AUMA", "error: '\x8AUMA' is not a valid enumeration value."},
      {"Ol", "error: 'Ol' is not a valid enumeration value."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LiteralOf(TQlnDataType::dtEnum, data::VarFromString(c.given), words), c.expected) << c.given;
}

TEST(ExpressionLiterals, DatesAreReadByTheSettingsAndWrittenTheEnginesWay) {
  // The guard must exist before SetFormatSettings below, because it saves whatever settings are in
  // force when it is built.
  SettingsGuard guard;
  rtl::TFormatSettings us;
  us.DateSeparator = '/';
  us.ShortDateFormat = "mm/dd/yyyy";
  us.DecimalSeparator = ',';
  data::SetFormatSettings(us);
  // With the month first, 03/12/2024 is 12 March. The literal comes out day first with points
  // whatever the settings say, because the engine has one notation of its own.
  EXPECT_EQ(LiteralOf(TQlnDataType::dtDate, data::VarFromString("03/12/2024")), "12.03.2024");
  EXPECT_EQ(LiteralOf(TQlnDataType::dtDateTime, data::VarFromString("03/12/2024 18:00")), "12.03.2024_18:00:00.000");
  EXPECT_EQ(LiteralOf(TQlnDataType::dtFloat, data::VarFromString("2,5")), "2.500000000000000");
  // A point is accepted beside the decimal separator of the settings, so "2,5" and "2.5" give the
  // same literal here.
  EXPECT_EQ(LiteralOf(TQlnDataType::dtFloat, data::VarFromString("2.5")), "2.500000000000000");
}

// Real tables: the engine reads each literal back as the value it stands for.
class ExpressionLiteralsInTheEngine : public DataSetTest {
 protected:
  // The number of records of table that satisfy condition, or the
  // engine's negative answer.
  int32_t Count(const std::string& table, const std::u16string& condition) {
    // Each call opens a cursor of its own and gives it back before returning. QlnTableDelete ends
    // the cursor and not the table, as the later calls that count the same records show. An engine
    // error comes back as a negative number, so a condition the engine cannot read also fails a
    // test that expects a count.
    const int16_t cursor = Cursor(table);
    const std::u16string text = condition + u'\0';
    const int32_t n = QlnTableMark(cursor, reinterpret_cast<const uint16_t*>(text.c_str()), 1, nullptr);
    EXPECT_EQ(QlnTableDelete(cursor), 0);
    return n;
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, ExpressionLiteralsInTheEngine,
                         testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container), dstest::KindName);

TEST_P(ExpressionLiteralsInTheEngine, HostileTextsAreFoundAsThemselvesAndNeverRun) {
  Create("names.dat", {CField("Name", QLN_FT_STRING, 60)});
  const int16_t cursor = Cursor("names.dat");
  for (const std::string& text : HostileTexts()) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Name", text.c_str()), 0) << text;
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  }
  // The writing cursor is given back before the conditions run, since Count opens its own.
  ASSERT_EQ(QlnTableDelete(cursor), 0);
  const std::string dir = db_->Location();
  // One of the texts names victim.txt without a directory. The file is put beside the tables, or
  // beside the container file when the database is a single file, so that its disappearance would
  // show that the text had been run as a call.
  const std::filesystem::path victim = Container() ? std::filesystem::path(dir).parent_path() / "victim.txt"
                                                   : std::filesystem::path(dir) / "victim.txt";
  std::FILE* f = std::fopen(victim.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const int total = static_cast<int>(HostileTexts().size());
  for (const std::string& text : HostileTexts()) {
    const std::u16string literal = ExpressionLiteral(TQlnDataType::dtString, data::VarFromString(text));
    const int expected = 1;
    // The equality and its opposite are both counted. Of the 19 texts, 1 must be equal and 18
    // different; a literal that broke out of its quotes and made the condition true for every
    // record would give 19 instead of 1.
    EXPECT_EQ(Count("names.dat", u"$Name = " + literal), expected) << text << " as " << Ansi(literal);
    EXPECT_EQ(Count("names.dat", u"$Name <> " + literal), total - expected) << text;
  }
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
  // An empty condition counts every record, so this shows that none of the texts removed one from
  // the table.
  EXPECT_EQ(Count("names.dat", u""), total);
}

TEST_P(ExpressionLiteralsInTheEngine, EveryTypeReadsBackAsTheStoredValue) {
  Create("types.dat", {CField("Str", QLN_FT_STRING, 20), CField("Int", QLN_FT_INTEGER, 0),
                       CField("Small", QLN_FT_SMALLINT, 0), CField("Flt", QLN_FT_FLOAT, 0),
                       CField("Byt", QLN_FT_BYTE, 0), CField("Bool", QLN_FT_BOOLEAN, 0), CField("Dat", QLN_FT_DATE, 0),
                       CField("Tim", QLN_FT_TIME, 0), CField("DTm", QLN_FT_DATETIME, 0),
                       CField("WStr", QLN_FT_WIDESTRING, 20), CField("Big", QLN_FT_INT64, 0),
                       CField("Enm", QLN_FT_ENUM, 0, "red;green;dark_blue;Print")});
  struct Row {
    const char* values[12];
  };
  // The two rows differ in every column, so each literal must match exactly one record; the Bool
  // column, with its two values, leaves no room for a third row. The values are in the engine's
  // own notation because QlnTableSetStr writes them directly, and 2.25 is exact in binary, so
  // comparing the float for equality is sound.
  const std::vector<Row> rows = {
      {{"it's \"x\"", "-5", "7", "2.25", "200", "True", "12.03.2024", "08:30", "12.03.2024_08:30:05", "w", "9000000000",
        "dark_blue"}},
      {{"plain", "5", "-7", "-2.25", "3", "False", "01.01.1900", "23:59", "31.12.1999_23:59:59", "v", "-1", "Print"}},
  };
  const char* const names[12] = {"Str", "Int", "Small", "Flt", "Byt", "Bool", "Dat", "Tim", "DTm", "WStr", "Big", "Enm"};
  const int16_t cursor = Cursor("types.dat");
  for (const Row& row : rows) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(QlnTableSetStr(cursor, names[i], row.values[i]), 0) << names[i];
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  }
  ASSERT_EQ(QlnTableDelete(cursor), 0);

  auto ds = DataSet("types.dat");
  ds->Open();
  // The column's values as its specification lists them (the engine reads
  // ";" as an empty value between two others).
  std::vector<std::string> enums;
  // The added comma closes the last word, so the loop can cut one word at each comma it finds. The
  // empty values between the words count too: the list is red, empty, green, empty, dark_blue,
  // empty, Print, which makes dark_blue number 5 and Print number 7. Dropping the empty entries
  // would shift the literals away from the stored values.
  std::string spec = ds->FieldDefsQln().Find("Enm")->Specification() + ",";
  for (size_t at = spec.find(','); at != std::string::npos; spec.erase(0, at + 1), at = spec.find(','))
    enums.push_back(spec.substr(0, at));
  ASSERT_EQ(enums.size(), 7u);
  for (const Row& row : rows) {
    for (int i = 0; i < 12; ++i) {
      const TQlnDataType type = ds->FieldDefsQln().Find(names[i])->DataTypeQln();
      // The value as the dataset's field gives it.
      ASSERT_TRUE(ds->Locate(names[0], data::VarFromString(row.values[0]), 0)) << row.values[0];
      const data::Variant value = ds->FieldByName(names[i])->AsVariant();
      // A cleared value would make ExpressionLiteral raise its error for nulls, so the test stops
      // here with the name of the column instead.
      ASSERT_FALSE(data::VarIsClear(value)) << names[i] << " of " << row.values[0];
      const std::u16string literal = ExpressionLiteral(type, value, enums);
      EXPECT_EQ(Count("types.dat", u"$" + rtl::AnsiToWide(names[i]) + u" = " + literal), 1)
          << names[i] << " " << data::VarToStr(value) << " as " << Ansi(literal);
    }
  }
}

// The filter calls the dataset makes, in order.
std::vector<std::string> filterCalls;

// A plain function and a list at file level, because the engine's call table holds function
// pointers, which cannot carry captured state. The text is copied at the time of the call, and the
// call then goes on to the real engine, so the dataset under test still filters.
int16_t RecordingSetFilter(int16_t table, const uint16_t* filter, int16_t mode) {
  filterCalls.push_back("set " + std::to_string(mode) + " " + Ansi(reinterpret_cast<const char16_t*>(filter)));
  return QlnEngineCalls::RealEngine().QlnTableSetFilter(table, filter, mode);
}

int16_t RecordingActivateFilter(int16_t table, uint8_t active) {
  filterCalls.push_back(active != 0 ? "on" : "off");
  return QlnEngineCalls::RealEngine().QlnTableActivateFilter(table, active);
}

// The people table for the filters.
class DataSetFilters : public ExpressionLiteralsInTheEngine {
 protected:
  void SetUp() override {
    ExpressionLiteralsInTheEngine::SetUp();
    CreatePeople();
  }
  // The translation of a filter, or "error: " and the message.
  std::string Translated(const std::string& filter) {
    // The people dataset is opened at the first translation and kept, because the parser works on
    // its field definitions. The parser itself is new for each filter, so one that fails leaves
    // nothing behind for the next.
    if (!people_) {
      people_ = DataSet("people.dat");
      people_->Open();
    }
    QlnDataSet::TFilterParser parser(people_->FieldDefsQln());
    std::string result;
    const std::string error = Message([&] { result = Ansi(parser.Parse(rtl::AnsiToWide(filter))); });
    return error == "(nothing raised)" ? result : "error: " + error;
  }
  // The names the dataset shows, in order.
  static std::string Names(data::TDataSet& ds) {
    // The walk moves the dataset and leaves it past its last record. A test that cares about the
    // current record must read it before calling this.
    std::string names;
    ds.First();
    while (!ds.Eof()) {
      names += (names.empty() ? "" : ",") + ds.FieldByName("Name")->AsString();
      ds.Next();
    }
    return names;
  }
  std::unique_ptr<dstest::TableDataSet> people_;
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetFilters, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetFilters, FiltersTranslateIntoConditionsOrAreRefused) {
  SettingsGuard guard;
  // A quoted constant compared with a field takes that field's type: 'yes' becomes True for
  // Active, 'green' becomes 2 for Color. Unquoted numbers stay numbers, even beside a date. A text
  // without a doubled quote keeps its single quotes, while 'O''Brien' is undoubled and written
  // anew as "O'Brien". A name followed by a parenthesis is refused for the parenthesis before the
  // name is looked up, which is why DelFile(...) reports "(" and a bare Halt reports a missing
  // field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Name = 'Smith' and not (Age < 30 or Active = 'yes')",
       "$Name = 'Smith' and not ($Age < 30 or $Active = True)"},
      {"Name like 'Sm%'", "$Name like 'Sm%'"},
      {"Name LIKE 'Sm*' Or City HAS 'ari'", "$Name like 'Sm*' or $City has 'ari'"},
      {"Name = 'O''Brien'", "$Name = \"O'Brien\""},
      {"Name = 'say \"hi\" it''s'", "$Name = ('say \"hi\" it' + \"'s\")"},
      {"'Paris' = City", "'Paris' = $City"},
      {"$Name <> ''", "$Name <> ''"},
      {"  ", ""},
      {"", ""},
      {"Active", "$Active"},
      {"NOT Active AND Active = FALSE", "not $Active and $Active = False"},
      {"Active = 'Nein'", "$Active = False"},
      {"Active = 1", "$Active = 1"},
      {"Born = '12.03.2000'", "$Born = 12.03.2000"},
      {"Born > 1.1.2000", "$Born > 01.01.2000"},
      {"Born > 45000", "$Born > 45000"},
      {"Stamp <= 730557.5", "$Stamp <= 730557.500000000000000"},
      {"At >= '8:30'", "$At >= 08:30"},
      {"Stamp < '12.03.2000 10:00'", "$Stamp < 12.03.2000_10:00:00.000"},
      {"Score > 1.5", "$Score > 1.500000000000000"},
      {"Score > '1.5'", "$Score > '1.5'"},
      {"Age >= -5 and Age < +70", "$Age >= -5 and $Age < 70"},
      {"Age < 29.5", "$Age < 29.500000000000000"},
      {"Color = 'green' or Color = 2", "$Color = 2 or $Color = 2"},
      {"Name = 'x'\r\nor\tName = 'y'", "error: Unexpected character in filter expression: \t"},
      {"Name = 'x' and (", "error: ( expected"},
      {"Name = 'x' or", "error: ( expected"},
      {"Name =", "error: ( expected"},
      {"(Name = 'x'", "error: ) expected"},
      {"Name = 'x' Age", "error: Unexpected token in filter expression: Age"},
      {"Name = 'x')", "error: Unexpected token in filter expression: )"},
      {"Name = = 'x'", "error: Unexpected token in filter expression: ="},
      {"Name == 'x'", "error: Unexpected token in filter expression: =="},
      {"Name = 'x'; Halt", "error: Unexpected character in filter expression: ;"},
      {"Name = 'x' or DelFile('victim.txt')", "error: Unexpected token in filter expression: ("},
      {"Name = \"x\"", "error: Unexpected character in filter expression: \""},
      {"Nobody = 1", "error: Field Nobody not found."},
      {"Halt", "error: Field Halt not found."},
      {"Active = 'YES'", "$Active = True"},
      {"Active = 'maybe'", "error: \"maybe\" is not a valid boolean value."},
      {"Active = 'True or 1'", "error: \"True or 1\" is not a valid boolean value."},
      {"Born = 'soon'", "error: \"soon\" is not a valid date."},
      {"Born = 31.02.2000", "error: \"31.02.2000\" is not a valid date."},
      {"At = 'noon'", "error: \"noon\" is not a valid time."},
      {"Stamp = 'x'", "error: \"x\" is not a valid datetime."},
      {"Color = 'Print'", "error: 'Print' is not a valid enumeration value."},
      {"Age = 1,2", "error: \"1,2\" is not a valid number."},
      {"Age = -", "error: \"-\" is not a valid number."},
      {"Age = 1.2.3", "error: \"1.2.3\" is not a valid number."},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(Translated(filter), expected) << filter;

  // Dates are read by the framework's settings and written the engine's way.
  rtl::TFormatSettings us;
  // Changed only after the loop, because the rows above give their dates day first. The same
  // parser input rules now read 03/12/2000 as 12 March.
  us.DateSeparator = '/';
  us.ShortDateFormat = "mm/dd/yyyy";
  data::SetFormatSettings(us);
  EXPECT_EQ(Translated("Born = '03/12/2000'"), "$Born = 12.03.2000");
}

TEST_P(DataSetFilters, NestingIsBoundedAndLongChainsNeedNoDeepRecursion) {
  std::string nested = "Age = 1";
  // Exactly MaxFilterNesting pairs must pass, and the next check adds one more pair to step over
  // the limit.
  for (int i = 0; i < QlnDataSet::MaxFilterNesting; ++i) nested = "(" + nested + ")";
  EXPECT_EQ(Translated(nested).substr(0, 3), "(((");
  EXPECT_EQ(Translated("(" + nested + ")"), "error: Filter expression nested too deeply");
  // The limit has to stop the descent itself. A parser that first went down through all 100000
  // parentheses could exhaust the stack, and would otherwise complain about a missing operand
  // rather than the depth.
  EXPECT_EQ(Translated(std::string(100000, '(')), "error: Filter expression nested too deeply");
  std::string chain = "Age = 1";
  // Terms in a row do not count as nesting, so the 100001 comparisons must be handled without a
  // level of recursion for each.
  for (int i = 0; i < 100000; ++i) chain += i % 2 == 0 ? " or Age = 2" : " and Age = 3";
  const std::string translated = Translated(chain);
  EXPECT_EQ(translated.substr(0, 27), "$Age = 1 or $Age = 2 and $A");
  EXPECT_EQ(translated.size(), chain.size() + 100001);  // a "$" more for each name
}

TEST_P(DataSetFilters, AFilteredDatasetShowsWhatTheEngineMarks) {
  auto ds = DataSet("people.dat");
  // Set before the open: installed by the open.
  ds->SetFilterText("Name = 'Smith' and not (Age < 30 or Active = 'yes')");
  ds->SetFiltered(true);
  ds->Open();
  // Nobody in the table meets the condition, so an empty list proves that the filter set before
  // the open was in force.
  EXPECT_EQ(Names(*ds), "");
  EXPECT_EQ(Ansi(ds->EngineFilter()), "$Name = 'Smith' and not ($Age < 30 or $Active = True)");
  ds->SetFilterText("City = 'Paris' or (Born < '01.01.1985' and Age > 0)");
  // No reopening or refresh is needed: a new filter text on an open, filtered dataset takes effect
  // at once, for the walk and for RecordCount alike.
  EXPECT_EQ(Names(*ds), "Smith,O'Brien,Smythe,smith");
  EXPECT_EQ(ds->RecordCount(), 4);
  // Texts compare with regard to case unless the options say otherwise; a
  // text ending in "*" is a partial key unless foNoPartialCompare.
  ds->SetFilterText("Name = 'smith'");
  EXPECT_EQ(Names(*ds), "smith");
  ds->SetFilterOptions(data::foCaseInsensitive);
  EXPECT_EQ(Names(*ds), "Smith,smith");
  ds->SetFilterText("Name = 'Sm*'");
  EXPECT_EQ(Names(*ds), "Smith,Smythe,smith");
  ds->SetFilterOptions(data::foCaseInsensitive | data::foNoPartialCompare);
  EXPECT_EQ(Names(*ds), "");
  ds->SetFilterOptions(0);
  ds->SetFilterText("Name = 'say \"hi\" it''s'");
  EXPECT_EQ(Names(*ds), "say \"hi\" it's");
  ds->SetFilterText("Born = '29.02.1964' or Stamp = '12.03.2000 10:00' or At = '23:59' or Score = -3 or Color = 'green'");
  EXPECT_EQ(Names(*ds), "Smith,Jones,O'Brien,Smythe,smith");
  // Off: every record; on again: the filter is back.
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 6);
  EXPECT_EQ(Names(*ds), "Smith,Jones,O'Brien,Smythe,say \"hi\" it's,smith");
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 5);
  // A number compared with a date or date-time stays a number: the engine
  // compares it with the day number (1 January of year 0 is day 1).
  ds->SetFilterText("Born >= 726834");
  // Day 726834 is 1 January 1990, so this selects the people born in 1990 or later.
  EXPECT_EQ(Names(*ds), "Smith,Jones,Smythe");
  ds->SetFilterText("Stamp > 730557.4");
  // Day 730557 is 12 March 2000 and the fraction .4 is 09:36. A stamp of 10:00 on that day has the
  // fraction .4167 and so lies just past the limit.
  EXPECT_EQ(Names(*ds), "Smith");
  // An empty filter shows every record.
  ds->SetFilterText("");
  EXPECT_EQ(ds->RecordCount(), 6);
  EXPECT_EQ(Ansi(ds->EngineFilter()), "");
}

TEST_P(DataSetFilters, TheEnginesFilterIsSetWithTheOptionsFlagsAndSwitchedOnAndOffOnce) {
  // A copy of the real call table with two entries replaced. The dataset is created after the
  // scoped installation and therefore destroyed before it ends, so its closing calls still go
  // through the same table.
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableSetFilter = &RecordingSetFilter;
  calls.QlnTableActivateFilter = &RecordingActivateFilter;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  // The list outlives a test, and this test runs once for each database kind, so entries of the
  // first run would otherwise appear in the second.
  filterCalls.clear();
  auto ds = DataSet("people.dat");
  ds->SetFilterText("City = 'Paris'");
  ds->SetFilterOptions(data::foCaseInsensitive);
  EXPECT_TRUE(filterCalls.empty());
  ds->Open();
  ds->SetFiltered(true);
  ds->SetFiltered(true);
  ds->SetFilterText("City = 'Oslo'");
  ds->SetFilterOptions(data::foNoPartialCompare);
  ds->Refresh();
  ds->SetFilterText("");
  ds->SetFiltered(false);
  ds->SetFilterText("Age > 40");
  ds->SetFiltered(true);
  ds->SetFiltered(false);
  // Opening unfiltered sends nothing; the first SetFiltered(true) sends the text and switches it
  // on, and the repeated one is silent. A change of text or options and a refresh each switch off,
  // set and switch on again. The empty text only switches off, so the SetFiltered(false) after it
  // has nothing left to do, and "Age > 40" waits until the dataset is filtered again. The mode is
  // 49 under foCaseInsensitive and 1 under foNoPartialCompare.
  const std::vector<std::string> expected = {
      "set 49 $City = 'Paris'", "on",
      "off", "set 49 $City = 'Oslo'", "on",
      "off", "set 1 $City = 'Oslo'", "on",
      "off", "set 1 $City = 'Oslo'", "on",
      "off",
      "set 1 $Age > 40", "on",
      "off",
  };
  EXPECT_EQ(filterCalls, expected);
  EXPECT_EQ(ds->RecordCount(), 6);
}

TEST_P(DataSetFilters, AFilterThatDoesNotTranslateChangesNothing) {
  auto ds = DataSet("people.dat");
  ds->Open();
  ds->SetFilterText("City = 'Paris'");
  ds->SetFiltered(true);
  EXPECT_EQ(Names(*ds), "Smith,O'Brien,Smythe");
  // The translation must succeed before anything is replaced: after the error both the Filter
  // property and the records shown are still those of the previous text. The second attempt below
  // fails on a value instead of the syntax and must behave alike.
  EXPECT_EQ(Message([&] { ds->SetFilterText("City = 'Paris' Age"); }),
            "Unexpected token in filter expression: Age");
  EXPECT_EQ(ds->Filter(), "City = 'Paris'");
  EXPECT_EQ(Names(*ds), "Smith,O'Brien,Smythe");
  EXPECT_EQ(Message([&] { ds->SetFilterText("Active = 'maybe'"); }), "\"maybe\" is not a valid boolean value.");
  EXPECT_EQ(Names(*ds), "Smith,O'Brien,Smythe");
}

TEST_P(DataSetFilters, OnFilterRecordJudgesAfterTheEngine) {
  auto ds = DataSet("people.dat");
  int asked = 0;
  // The handler sees only what the engine's filter lets through. Smith is in Paris and passes the
  // engine, but is dropped here by age, and RecordCount must leave out such records too.
  ds->SetOnFilterRecord([&](data::TDataSet& d, bool& accept) {
    ++asked;
    accept = d.FieldByName("Age")->AsInteger() > 26;
  });
  ds->SetFilterText("City = 'Paris' or City = 'Oslo'");
  ds->SetFiltered(true);
  ds->Open();
  EXPECT_EQ(Names(*ds), "O'Brien,Smythe,smith");
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_GT(asked, 0);
  // Unfiltered, the handler is not asked.
  ds->SetFiltered(false);
  // Reset after the filter is switched off, so that only the unfiltered walk is counted.
  asked = 0;
  EXPECT_EQ(Names(*ds), "Smith,Jones,O'Brien,Smythe,say \"hi\" it's,smith");
  EXPECT_EQ(asked, 0);
}

TEST_P(DataSetFilters, RefreshAppliesTheFilterToRecordsAddedMeanwhile) {
  auto ds = DataSet("people.dat");
  ds->SetFilterText("City = 'Paris'");
  ds->SetFiltered(true);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
  // Both records are written while the dataset is open. After the refresh Dupont, from Paris,
  // joins the end of the list and Meier, from Bern, stays out.
  AddPerson({"Dupont", "Paris", "50"});
  AddPerson({"Meier", "Bern", "51"});
  ds->Refresh();
  EXPECT_EQ(Names(*ds), "Smith,O'Brien,Smythe,Dupont");
}

// A post that takes its record out of the filter leaves the dataset on
// the record the engine's walk goes on with, or empty when none is left;
// each post, from the first record and from the last, then from the only
// one left.
TEST_P(DataSetFilters, AnEditThatLeavesTheFilterGoesOnAtANeighbour) {
  auto ds = DataSet("people.dat");
  ds->SetFilterText("City = 'Paris'");
  ds->SetFiltered(true);
  ds->Open();
  // Where the dataset stands after each post, and what it shows then.
  std::vector<std::string> seen;
  // The position is read before Names walks the dataset away from it. Starting from Smith, O'Brien
  // and Smythe: moving out Smith leaves it on O'Brien, the next record; moving out Smythe, which
  // has none after it, leaves it on O'Brien, the one before; moving out O'Brien empties it, and no
  // field may be read then.
  const auto moveOut = [&](bool last) {
    if (last) ds->Last();
    else ds->First();
    ds->Edit();
    ds->FieldByName("City")->SetAsString("Bern");
    ds->Post();
    const std::string at = ds->IsEmpty() ? "(none)" : ds->FieldByName("Name")->AsString();
    seen.push_back(at + " of " + std::to_string(ds->RecordCount()) + ": " + Names(*ds));
  };
  moveOut(false);
  moveOut(true);
  moveOut(false);
  EXPECT_EQ(seen, (std::vector<std::string>{"O'Brien of 2: O'Brien,Smythe", "O'Brien of 1: O'Brien", "(none) of 0: "}));
}

TEST_P(DataSetFilters, HostileLiteralsInAFilterAreFoundAsThemselves) {
  const int16_t cursor = Cursor("people.dat");
  for (const std::string& text : HostileTexts()) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Name", text.c_str()), 0);
    // The city sets these records apart from the six people already there. One of them is named
    // say "hi" it's, like one of the texts, and would make the count 2 if the name alone were
    // compared.
    ASSERT_EQ(QlnTableSetStr(cursor, "City", "Hostile"), 0);
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  }
  ASSERT_EQ(QlnTableDelete(cursor), 0);
  auto ds = DataSet("people.dat");
  ds->Open();
  ds->SetFiltered(true);
  // Exact comparisons: with a partial compare a text ending in "*" (one of
  // the records) matches every text it begins.
  ds->SetFilterOptions(data::foNoPartialCompare);
  for (const std::string& text : HostileTexts()) {
    std::string quoted;
    // A quote inside a filter text is written twice, so O'Brien goes in as 'O''Brien'. No other
    // character needs any treatment in the filter language.
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    ds->SetFilterText("City = 'Hostile' and Name = '" + quoted + "'");
    // Must hold before the field is read: the name below belongs to the current record, and only a
    // single match makes that the record looked for.
    ASSERT_EQ(ds->RecordCount(), 1) << text << " as " << Ansi(ds->EngineFilter());
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), text);
  }
  // Counted through the engine without the filter: 6 people and 19 texts, so 25 records, none lost
  // or added by a text that was run.
  EXPECT_EQ(Count("people.dat", u""), 6 + static_cast<int>(HostileTexts().size()));
}

}  // namespace
