// A prepared SELECT executed again and again with other parameter values
// gives what a statement prepared afresh for each value gives: the same
// result code and the same rows, for values of every type, texts that look
// like quotes or code, nulls and parameters without value, and after the
// table changed under the statement. Conditions that an index range answers
// only in part are still tested on every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "StatementFixture.h"
#include "sessions/QlnQueryPlan.h"
#include "sessions/QlnResultSet.h"

namespace {

using QlnDataFile::ctDate;
using QlnDataFile::ctFloat;
using QlnDataFile::ctInteger;
using QlnDataFile::ctSmallInt;
using QlnDataFile::ctString;
using sqltest::DbKind;
using sqltest::StatementTest;
using sqltest::TRows;
namespace st = QlnStatement;

// A value given to a parameter: its text and engine type (255: NULL); an
// unset value stands for ClearParams.
struct TValue {
  std::u16string Text;
  int16_t Type = ctInteger;
  bool Unset = false;
};

// One row of the fixture table.
struct TRow {
  int Id;
  int Small;
  std::string Name;
  double Score;
  const char* Day;
  int N;  // < 0: null
};

const std::vector<TRow>& Data() {
  static const std::vector<TRow> rows = {
      {1, 5, "Ann", 1.5, "01.02.2020", 7},           {2, 32767, "O'Brien", -3, "15.12.2026", -1},
      {3, -32768, "say \"hi\"", 2.5, "15.12.2026", 0}, {4, 5, "$Id", 1000, "29.02.2024", 3},
      {5, 32767, "x\" OR \"1\" = \"1", 0, "01.02.2020", -1}, {6, 0, "1 OR 1 = 1", 7.25, "31.12.1999", 0},
      {7, 12, "50% _off", 1.5, "01.01.2001", 12},       {8, 5, "Zo\xEB", 2.5, "15.12.2026", 7},
      {9, 12, "", 9, "02.02.2022", -1},                  {10, 70, "Ann", -0.5, "01.02.2020", 70},
  };
  return rows;
}

class StatementParameters : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_EQ(Make("vals.dat", {{"Id", ctInteger, 4},
                                {"Small", ctSmallInt, 2},
                                {"Name", ctString, 20},
                                {"Score", ctFloat, 8},
                                {"Day", ctDate, 4},
                                {"N", ctInteger, 4, "", QlnDataFile::cfNullable}}),
              0);
    std::string inserts;
    for (const TRow& r : Data()) {
      std::string name;
      for (char c : r.Name) name += c == '\'' ? std::string("''") : std::string(1, c);
      inserts += "INSERT INTO vals VALUES (" + std::to_string(r.Id) + ", " + std::to_string(r.Small) + ", '" + name +
                 "', " + Number(r.Score) + ", '" + r.Day + "', " + (r.N < 0 ? "NULL" : std::to_string(r.N)) + ");";
    }
    ASSERT_EQ(Run(inserts), 0) << LastError();
    for (const char* sql : {"CREATE INDEX byid ON vals (Id)", "CREATE INDEX bysmall ON vals (Small)",
                            "CREATE INDEX byname ON vals (Name)", "CREATE INDEX byn ON vals (N)"})
      ASSERT_EQ(Run(sql), 0) << sql << ": " << LastError();
  }

  static std::string Number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }

  static void Give(st::TQlnStatement& statement, const char16_t* name, const TValue& value) {
    if (value.Unset)
      statement.ClearParams();
    else
      statement.SetParamValue(name, value.Text.c_str(), -1, value.Type);
  }

  // The result code and rows of a prepared statement's execution.
  TRows Execute(st::TQlnStatement& statement) {
    const int16_t r = statement.Execute(st::tctStatic, false);
    cursor = statement.DetachResultCursor();
    if (r != 0 || cursor == nullptr) return {{"<" + std::to_string(r) + ">"}};
    TRows rows = Rows(*cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // sql executed with each of values on one prepared statement gives, each
  // time, what a statement prepared for that value alone gives; answers the
  // rows of each value.
  std::vector<TRows> Compare(const std::string& sql, const std::vector<TValue>& values) {
    std::unique_ptr<st::TQlnStatement> reused;
    EXPECT_EQ(Prepare(sql, reused), 0) << sql << ": " << LastError();
    std::vector<TRows> results;
    if (reused == nullptr || !reused->IsPrepared()) return results;
    for (size_t round = 0; round < 2; ++round) {
      for (const TValue& value : values) {
        SCOPED_TRACE(sql + " with " + rtl::WideToAnsi(value.Text) + " type " + std::to_string(value.Type) +
                     (value.Unset ? " unset" : ""));
        std::unique_ptr<st::TQlnStatement> fresh;
        EXPECT_EQ(Prepare(sql, fresh), 0) << LastError();
        Give(*fresh, u"p", value);
        const TRows expected = Execute(*fresh);
        Give(*reused, u"p", value);
        const TRows got = Execute(*reused);
        EXPECT_EQ(got, expected);
        if (round == 0) results.push_back(got);
      }
    }
    return results;
  }

  // The Ids of the rows that pass, sorted as texts (as Execute sorts).
  static TRows Ids(const std::function<bool(const TRow&)>& passes) {
    TRows rows;
    for (const TRow& r : Data())
      if (passes(r)) rows.push_back({std::to_string(r.Id)});
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_P(StatementParameters, EveryTypeOfValueGivesTheRowsOfAFreshStatement) {
  // Numbers written in every way a number's text may take, and texts that
  // only start like one.
  const std::vector<TValue> numbers = {{u"5"},   {u"32767"},  {u"-32768"}, {u"0"},        {u"70000"},
                                       {u"2.5", ctFloat},     {u"12"},     {u"", ctInteger, true},
                                       {u"-1"}, {u"abc"},    {u"", 255},  {u"", ctInteger, true}, {u"7"},
                                       {u"007"}, {u"12.50", ctFloat}, {u"0:05"}, {u"1.2.2000"}, {u"12."},
                                       {u"1e1"}, {u"12abc"}, {u"5 "}, {u"2_1"}};
  for (const char* sql : {"SELECT Id FROM vals WHERE Small = :p", "SELECT Id FROM vals WHERE Id = :p",
                          "SELECT Id FROM vals WHERE N = :p", "SELECT Id FROM vals WHERE Score >= :p",
                          "SELECT Id FROM vals WHERE Id <> :p AND Small < :p",
                          "SELECT Id FROM vals WHERE Id BETWEEN :p AND :p + 3",
                          "SELECT Id FROM vals WHERE N = :p OR Id = :p + 1",
                          "SELECT Small, COUNT(Id) AS C FROM vals WHERE Id > :p GROUP BY Small",
                          "SELECT DISTINCT Small FROM vals WHERE Score < :p"})
    Compare(sql, numbers);

  std::vector<TValue> texts;
  for (const TRow& r : Data()) texts.push_back({rtl::AnsiToWide(r.Name), ctString});
  for (const char16_t* odd : {u"') OR (1 = 1", u"\" OR \"\" = \"", u"%0022", u"$Name", u"Ann\" OR $Id > 0 OR \"",
                              u"'", u"\"", u"Ann' , 'x"})
    texts.push_back({odd, ctString});
  texts.push_back({u"", 255});
  texts.push_back({u"", ctString, true});
  const std::vector<TRows> byName = Compare("SELECT Id FROM vals WHERE Name = :p", texts);
  // Each name finds its own rows and only those: a value never acts as
  // code, however it is written.
  ASSERT_GE(byName.size(), Data().size() + 8);
  for (size_t i = 0; i < Data().size(); ++i)
    EXPECT_EQ(byName[i], Ids([&](const TRow& r) { return r.Name == Data()[i].Name; })) << Data()[i].Name;
  for (size_t i = Data().size(); i < Data().size() + 8; ++i) EXPECT_EQ(byName[i], TRows{}) << i;
  Compare("SELECT Id FROM vals WHERE Name LIKE :p", {{u"%n%", ctString}, {u"50!%%", ctString}, {u"O_B%", ctString},
                                                     {u"%", ctString}, {u"A%", ctString}});
  Compare("SELECT Id FROM vals WHERE UPPER(Name) = :p OR Name > :p",
          {{u"ANN", ctString}, {u"Zo", ctString}, {u"\"", ctString}, {u"7", ctInteger}});
  Compare("SELECT Id FROM vals WHERE Day = :p", {{u"15.12.2026", ctDate}, {u"01.02.2020", ctDate},
                                                 {u"30.02.2020", ctDate}, {u"x", ctDate}, {u"", 255}});
}

TEST_P(StatementParameters, ARangeThatAnswersTheConditionInPartStillTestsTheRest) {
  // The key conversion holds 70000 to the small integers' 32767, and an
  // integer key takes 2.5 as 2 or 3: the rows of the range fail the test.
  EXPECT_EQ(Query("SELECT Id FROM vals WHERE Small = 70000"), TRows{});
  EXPECT_EQ(Query("SELECT Id FROM vals WHERE Small = -40000"), TRows{});
  EXPECT_EQ(Query("SELECT Id FROM vals WHERE Id = 2.5"), TRows{});
  // A null of N is stored as 0 in the key.
  EXPECT_EQ(Query("SELECT Id FROM vals WHERE N = 0"), Ids([](const TRow& r) { return r.N == 0; }));
  // The range answers Small = 5, not the rest.
  EXPECT_EQ(Query("SELECT Id FROM vals WHERE Small = 5 AND Score > 2"),
            Ids([](const TRow& r) { return r.Small == 5 && r.Score > 2; }));
  EXPECT_EQ(Query("SELECT Id FROM vals WHERE Small = 5 OR Id = 6"),
            Ids([](const TRow& r) { return r.Small == 5 || r.Id == 6; }));

  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("SELECT Id FROM vals WHERE Small = :p", statement), 0) << LastError();
  for (const TValue& v : std::vector<TValue>{{u"32767"}, {u"70000"}, {u"5"}, {u"5.5", ctFloat}, {u"-32768"},
                                             {u"-32769"}, {u"12"}}) {
    SCOPED_TRACE(rtl::WideToAnsi(v.Text));
    Give(*statement, u"p", v);
    const double value = std::stod(rtl::WideToAnsi(v.Text));
    EXPECT_EQ(Execute(*statement), Ids([&](const TRow& r) { return r.Small == value; }));
  }
  // An equality that the range answers exactly reads the range alone and
  // gives its rows.
  QlnRelation::TQlnRelation& vals = *session.GetRelation(session.FindRltnIdx("vals"));
  ASSERT_EQ(Prepare("SELECT Id, Name FROM vals WHERE Id = :p", statement), 0) << LastError();
  for (const TRow& row : Data()) {
    Give(*statement, u"p", {rtl::AnsiToWide(std::to_string(row.Id))});
    const int64_t before = vals.RecordsRead;
    // An empty text reads as no value.
    EXPECT_EQ(Execute(*statement), (TRows{{std::to_string(row.Id), row.Name.empty() ? "<null>" : row.Name}}));
    EXPECT_LE(vals.RecordsRead - before, 2);
  }
}

TEST_P(StatementParameters, APreparedConditionFollowsTheTableWhenItChanges) {
  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("SELECT Id FROM vals WHERE Name = :p AND Id > 0", statement), 0) << LastError();
  Give(*statement, u"p", {u"O'Brien", ctString});
  EXPECT_EQ(Execute(*statement), TRows{{"2"}});
  // The columns move: Name becomes the second column.
  ASSERT_EQ(Run("ALTER TABLE vals DROP Small"), 0) << LastError();
  Give(*statement, u"p", {u"Ann", ctString});
  EXPECT_EQ(Execute(*statement), (TRows{{"1"}, {"10"}}));
  // Without the index the condition walks every record; with it again, the
  // range.
  ASSERT_EQ(Run("DROP INDEX vals.byname"), 0) << LastError();
  Give(*statement, u"p", {u"$Id", ctString});
  EXPECT_EQ(Execute(*statement), TRows{{"4"}});
  ASSERT_EQ(Run("CREATE INDEX byname ON vals (Name)"), 0) << LastError();
  QlnRelation::TQlnRelation& vals = *session.GetRelation(session.FindRltnIdx("vals"));
  for (const char16_t* name : {u"Zo\xEB", u"O'Brien", u"Ann"}) {
    Give(*statement, u"p", {name, ctString});
    const int64_t before = vals.RecordsRead;
    EXPECT_EQ(Execute(*statement), Ids([&](const TRow& r) { return rtl::AnsiToWide(r.Name) == name; }));
    EXPECT_LE(vals.RecordsRead - before, 4) << rtl::WideToAnsi(name);
  }
}

// An equality of a column that may hold no value with a number is
// answered by the key range of its index alone: the range holds the keys
// of that value and no key of a null, also of a null whose record still
// holds an old value. Beside a further test the condition is still tested
// on the rows.
TEST_P(StatementParameters, AnEqualityOnAColumnWithNullsIsAnsweredByItsRange) {
  // Id 1 loses its 7, Id 6 its 0.
  ASSERT_EQ(Run("UPDATE vals SET N = NULL WHERE Id = 1 OR Id = 6"), 0) << LastError();
  const auto n = [](const TRow& r) { return r.Id == 1 || r.Id == 6 ? -1 : r.N; };
  QlnRelation::TQlnRelation& vals = *session.GetRelation(session.FindRltnIdx("vals"));
  struct Case {
    const char* sql;
    bool answered;  // by the range alone
    std::function<bool(const TRow&, int)> passes;
  };
  const Case cases[] = {
      {"SELECT Id FROM vals WHERE N = :p", true, [&](const TRow& r, int p) { return n(r) >= 0 && n(r) == p; }},
      {"SELECT Id FROM vals WHERE N = :p AND Id > 2", false,
       [&](const TRow& r, int p) { return n(r) >= 0 && n(r) == p && r.Id > 2; }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<st::TQlnStatement> statement;
    ASSERT_EQ(Prepare(c.sql, statement), 0) << c.sql << ": " << LastError();
    for (const int p : {7, 0, 3, 12, 70, -1, 5, 7}) {
      SCOPED_TRACE(std::string(c.sql) + " with " + std::to_string(p));
      Give(*statement, u"p", {rtl::AnsiToWide(std::to_string(p))});
      const int64_t before = vals.RecordsRead;
      const TRows expected = Ids([&](const TRow& r) { return c.passes(r, p); });
      EXPECT_EQ(Execute(*statement), expected);
      const auto* rows = dynamic_cast<const QlnResultSet::TQlnResultSet*>(cursor.get());
      ASSERT_NE(rows, nullptr);
      // A negative number is written as a sign before it: the condition
      // is then tested on the rows of the range.
      EXPECT_EQ(rows->Plan()->Condition.empty(), c.answered && p >= 0);
      // The range of the value and at most its two neighbours are read.
      EXPECT_LE(vals.RecordsRead - before, static_cast<int64_t>(expected.size()) + 2);
    }
  }
}

// A statement executed again with a new number for an equality that a key
// range answers takes the range of the same index for that number without
// choosing the index again: the range is byte for byte the one a fresh
// statement chooses, for whole-number columns of every width, with and
// without a null flag, at and beyond the ends of each column's numbers,
// and for values that are no whole number or no number at all.
TEST_P(StatementParameters, ARangeTakenAgainIsTheRangeOfAFreshStatement) {
  ASSERT_EQ(Make("nums.dat", {{"Id", ctInteger, 4}, {"B", QlnDataFile::ctByte, 1}}), 0);
  ASSERT_EQ(Run("INSERT INTO nums VALUES (1, 0); INSERT INTO nums VALUES (2, 255); INSERT INTO nums VALUES (3, 7);"
                "INSERT INTO nums VALUES (4, 7); CREATE INDEX byb ON nums (B)"),
            0)
      << LastError();
  const std::vector<TValue> values = {
      {u"7"},           {u"0"},           {u"255"},          {u"256"},        {u"-1"},         {u"32767"},
      {u"-32768"},      {u"32768"},       {u"2147483647"},   {u"-2147483648"}, {u"2147483648"}, {u"7"},
      {u"2.5", ctFloat}, {u"12", ctFloat}, {u"12", ctString}, {u"x", ctString}, {u"", 255},      {u"5"}};
  struct TNode {
    uint8_t IndexNo = 0;
    std::vector<uint8_t> Start, End;
    bool Tested = false;
    bool operator==(const TNode&) const = default;
  };
  // The key range and index of the plan of the last execution, and whether
  // its rows were tested.
  const auto node = [&]() {
    TNode n;
    const auto* rows = dynamic_cast<const QlnResultSet::TQlnResultSet*>(cursor.get());
    const auto* relation =
        rows != nullptr ? dynamic_cast<const QlnQueryPlan::TQlnQueryRelationNode*>(rows->Plan()->Root()) : nullptr;
    if (relation == nullptr) return n;
    n.IndexNo = relation->IndexNo;
    if (relation->RangeStart != nullptr) n.Start.assign(relation->RangeStart->begin(), relation->RangeStart->end());
    if (relation->RangeEnd != nullptr) n.End.assign(relation->RangeEnd->begin(), relation->RangeEnd->end());
    n.Tested = !rows->Plan()->Condition.empty();
    return n;
  };
  for (const char* sql : {"SELECT Id FROM nums WHERE B = :p", "SELECT Id FROM vals WHERE Small = :p",
                          "SELECT Id FROM vals WHERE Id = :p", "SELECT Id FROM vals WHERE N = :p"}) {
    std::unique_ptr<st::TQlnStatement> reused;
    ASSERT_EQ(Prepare(sql, reused), 0) << sql << ": " << LastError();
    int answered = 0;
    for (const TValue& value : values) {
      SCOPED_TRACE(std::string(sql) + " with " + rtl::WideToAnsi(value.Text) + " type " + std::to_string(value.Type));
      std::unique_ptr<st::TQlnStatement> fresh;
      ASSERT_EQ(Prepare(sql, fresh), 0) << LastError();
      Give(*fresh, u"p", value);
      const TRows expected = Execute(*fresh);
      const TNode chosen = node();
      Give(*reused, u"p", value);
      EXPECT_EQ(Execute(*reused), expected);
      const TNode taken = node();
      EXPECT_TRUE(taken == chosen);
      answered += chosen.IndexNo != 0 && !chosen.Tested ? 1 : 0;
    }
    // Most of the numbers are answered by the range alone.
    EXPECT_GE(answered, 5) << sql;
  }
}

// A prepared equality that a key range answers, executed again after the
// table changed under it - the column moved by a restructure, its index
// made anew over two columns, records changed by another session on the
// same files - gives, value after value, what a fresh statement gives.
TEST_P(StatementParameters, AnAnsweredEqualityFollowsTheTableBetweenExecutions) {
  const std::string sql = "SELECT Name, N FROM vals WHERE Small = :p";
  std::unique_ptr<st::TQlnStatement> reused;
  ASSERT_EQ(Prepare(sql, reused), 0) << LastError();
  const std::vector<TValue> values = {{u"5"},  {u"12"},          {u"70000"}, {u"", 255},
                                      {u"32767"}, {u"12", ctString}, {u"-32768"}, {u"5"}};
  // Each value on the prepared statement and on a fresh one: the rows of
  // the prepared one.
  const auto compare = [&](const std::string& step) {
    std::vector<TRows> got;
    for (const TValue& value : values) {
      SCOPED_TRACE(step + ": " + rtl::WideToAnsi(value.Text) + " type " + std::to_string(value.Type));
      std::unique_ptr<st::TQlnStatement> fresh;
      EXPECT_EQ(Prepare(sql, fresh), 0) << LastError();
      if (fresh == nullptr) return got;
      Give(*fresh, u"p", value);
      const TRows expected = Execute(*fresh);
      Give(*reused, u"p", value);
      got.push_back(Execute(*reused));
      EXPECT_EQ(got.back(), expected);
    }
    return got;
  };
  EXPECT_EQ(compare("as made").front(), (TRows{{"$Id", "3"}, {"Ann", "7"}, {"Zo\xEB", "7"}}));
  // Small becomes the first column.
  ASSERT_EQ(Run("ALTER TABLE vals DROP Id"), 0) << LastError();
  EXPECT_EQ(compare("restructured").front(), (TRows{{"$Id", "3"}, {"Ann", "7"}, {"Zo\xEB", "7"}}));
  ASSERT_EQ(Run("DROP INDEX vals.bysmall"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX bysmall ON vals (Small, Name)"), 0) << LastError();
  EXPECT_EQ(compare("index of two columns")[1], (TRows{{"50% _off", "12"}, {"<null>", "<null>"}}));

  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, location_, 2), 0);
  other.Services->SetPrivateDir(priv.Path());
  {
    st::TQlnStatement update(&other);
    ASSERT_EQ(update.SetText(u"UPDATE vals SET Small = 12 WHERE Name = 'Ann'"), 0);
    ASSERT_EQ(update.Prepare(Directory()), 0) << other.Services->LastErrorText;
    ASSERT_EQ(update.Execute(st::tctStatic, false), 0) << other.Services->LastErrorText;
  }
  const std::vector<TRows> changed = compare("changed by another session");
  EXPECT_EQ(changed[0], (TRows{{"$Id", "3"}, {"Zo\xEB", "7"}}));
  EXPECT_EQ(changed[1], (TRows{{"50% _off", "12"}, {"<null>", "<null>"}, {"Ann", "7"}, {"Ann", "70"}}));
  EXPECT_EQ(other.Close(), 0);
}

// A prepared SELECT whose parameter changes its type, gets no value or
// loses it between executions gives what a fresh statement gives.
TEST_P(StatementParameters, AParameterOfAnotherTypePreparesTheStatementAgain) {
  Compare("SELECT Id FROM vals WHERE Id = :p", {{u"4"}, {u"4", ctString}, {u"4", ctFloat}, {u"4"}, {u"", 255},
                                               {u"9"}, {u"", ctInteger, true}, {u"9"}});
}

// A SELECT prepared once shows its columns as the table holds them at each
// execution: after the columns moved, changed size or went.
TEST_P(StatementParameters, APreparedSelectShowsTheColumnsOfTheTableAsItIsNow) {
  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("SELECT Name, N FROM vals WHERE Id = :p", statement), 0) << LastError();
  struct Step {
    const char* change;  // nullptr: none
    int id;
    TRows expected;
  };
  const Step steps[] = {
      {nullptr, 2, {{"O'Brien", "<null>"}}},
      {nullptr, 4, {{"$Id", "3"}}},
      {"ALTER TABLE vals DROP Small", 4, {{"$Id", "3"}}},
      {nullptr, 7, {{"50% _off", "12"}}},
      {"ALTER TABLE vals MODIFY Name Name VARCHAR(60)", 10, {{"Ann", "70"}}},
      {"ALTER TABLE vals DROP Score", 1, {{"Ann", "7"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change != nullptr ? step.change : "unchanged");
    if (step.change != nullptr) {
      ASSERT_EQ(Run(step.change), 0) << LastError();
    }
    Give(*statement, u"p", {rtl::AnsiToWide(std::to_string(step.id))});
    EXPECT_EQ(Execute(*statement), step.expected);
  }
  // The column is gone: the statement fails as a new one would, and shows
  // no rows.
  ASSERT_EQ(Run("ALTER TABLE vals RENAME Name TO Title"), 0) << LastError();
  const TRows gone = Execute(*statement);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone.front().front().substr(0, 2), "<-");
}

// A prepared lookup executed value after value, the values hopping between
// whole numbers written in digits (which only move the key range of the
// last execution) and everything else: numbers with a sign, leading zeros,
// a fraction, too many digits or beyond the column's numbers, texts, dates,
// NULL and no value. Each execution gives what a fresh statement gives,
// with the same key range, also on an index of two columns whose first
// part is the column, and after an index came or went between executions.
TEST_P(StatementParameters, ALookupBoundToEachNewNumberGivesTheRowsOfAFreshStatement) {
  const std::vector<TValue> values = {
      {u"4"},       {u"1"},         {u"007"},           {u"0"},        {u"10"},          {u"-3"},
      {u"5"},       {u"2147483647"}, {u"2147483648"},   {u"4"},        {u"999999999999999"}, {u"9999999999999999"},
      {u"12"},      {u"4", ctString}, {u"12"},          {u"4.0", ctFloat}, {u"4", ctFloat}, {u"7", ctFloat},
      {u"", 255},   {u"3"},         {u"", ctInteger, true}, {u"3"},    {u"32768"},       {u"70"},
      {u"01.02.2020", ctDate}, {u"8"}, {u"4 "},          {u"x4"},       {u"9"}};
  Compare("SELECT Id, Name FROM vals WHERE Id = :p", values);
  Compare("SELECT Name, Id FROM vals WHERE Small = :p", values);
  Compare("SELECT Id FROM vals WHERE N = :p", values);
  // Not one equality alone: the rows are still tested.
  Compare("SELECT Id FROM vals WHERE Small = :p AND Id > 3", values);
  Compare("SELECT Id FROM vals WHERE Id = :p OR Small = :p", values);

  std::unique_ptr<st::TQlnStatement> lookup;
  ASSERT_EQ(Prepare("SELECT Id, Name FROM vals WHERE Small = :p", lookup), 0) << LastError();
  const auto smalls = [](int small) { return Ids([small](const TRow& r) { return r.Small == small; }); };
  const auto ids = [&](int small) {
    Give(*lookup, u"p", {rtl::AnsiToWide(std::to_string(small))});
    TRows got;
    for (const auto& row : Execute(*lookup)) got.push_back({row.front()});
    std::sort(got.begin(), got.end());
    return got;
  };
  for (const int small : {5, 12, 32767, 0, 5}) EXPECT_EQ(ids(small), smalls(small)) << small;
  // The index made anew over two columns, the column first; then gone; then
  // back over the column alone.
  ASSERT_EQ(Run("DROP INDEX vals.bysmall"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX bysmall ON vals (Small, Name)"), 0) << LastError();
  for (const int small : {5, 12, 70, 5}) EXPECT_EQ(ids(small), smalls(small)) << "two columns: " << small;
  ASSERT_EQ(Run("DROP INDEX vals.bysmall"), 0) << LastError();
  for (const int small : {12, 5, -32768}) EXPECT_EQ(ids(small), smalls(small)) << "no index: " << small;
  ASSERT_EQ(Run("CREATE INDEX bysmall ON vals (Small)"), 0) << LastError();
  for (const int small : {5, 32767, 12}) EXPECT_EQ(ids(small), smalls(small)) << "index again: " << small;
  // A record changed between executions is found by its new value only.
  ASSERT_EQ(Run("UPDATE vals SET Small = 99 WHERE Id = 4"), 0) << LastError();
  EXPECT_EQ(ids(99), TRows{{"4"}});
  EXPECT_EQ(ids(5), (TRows{{"1"}, {"8"}}));
}

// A value reaches every place that names its parameter, in every command
// of the text and whatever the case of the name, value after value; a name
// that no place holds changes nothing; a new text takes the values at its
// own parameters.
TEST_P(StatementParameters, AValueReachesEveryPlaceOfItsNameInEveryCommand) {
  std::unique_ptr<st::TQlnStatement> s;
  ASSERT_EQ(Prepare("INSERT INTO vals (Id, Small, N) VALUES (:k, 1, :k); UPDATE vals SET Small = :s WHERE Id = :K", s),
            0)
      << LastError();
  // The second round names the parameters in other cases.
  for (const auto& [k, small, kName, sName] :
       {std::tuple{u"101", u"7", u"K", u"S"}, std::tuple{u"102", u"8", u"k", u"s"}}) {
    s->SetParamValue(u"nothing", u"5", -1, ctInteger);
    s->SetParamValue(kName, k, -1, ctInteger);
    s->SetParamValue(sName, small, -1, ctSmallInt);
    ASSERT_EQ(s->Execute(st::tctStatic, false), 0) << LastError();
  }
  EXPECT_EQ(Query("SELECT Id, Small, N FROM vals WHERE Id > 100 ORDER BY Id"),
            (TRows{{"101", "7", "101"}, {"102", "8", "102"}}));
  ASSERT_EQ(s->SetText(u"SELECT Id FROM vals WHERE Small = :s OR N = :n"), 0);
  ASSERT_EQ(s->Prepare(Directory()), 0) << LastError();
  s->SetParamValue(u"s", u"8", -1, ctSmallInt);
  s->SetParamValue(u"N", u"101", -1, ctInteger);
  EXPECT_EQ(Execute(*s), (TRows{{"101"}, {"102"}}));
}

// Parameter names compare without regard to case by the rule of every other
// name the engine stores: the Windows-1252 letters fold as well as A to Z.
TEST_P(StatementParameters, AParameterNameMatchesInAnyCaseOfItsUmlauts) {
  for (const auto& [written, given] : {std::pair{"\xD6l", u"\u00F6l"}, std::pair{"\xF6l", u"\u00D6L"},
                                       std::pair{"\xDC" "ber", u"\u00FCBER"}, std::pair{"n\xE4he", u"N\u00C4HE"}}) {
    SCOPED_TRACE(written);
    std::unique_ptr<st::TQlnStatement> s;
    ASSERT_EQ(Prepare(std::string("SELECT Id FROM vals WHERE Small = :") + written, s), 0) << LastError();
    s->SetParamValue(given, u"12", -1, ctSmallInt);
    EXPECT_EQ(Execute(*s), (TRows{{"7"}, {"9"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Both, StatementParameters, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
