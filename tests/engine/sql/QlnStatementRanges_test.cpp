// SQL conditions walk the key range of an index: SELECT (alone, on either
// side of a join, grouped), UPDATE and DELETE read only the records of the
// range, give the rows a full scan gives, and leave the tables' own index,
// range and position as they were. What a statement read is counted by the
// relation (RecordsRead), never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FailingFileApi.h"
#include "StatementFixture.h"
#include "sessions/QlnResultSet.h"

namespace {

using QlnDataFile::ctInteger;
using QlnDataFile::ctString;
using sqltest::DbKind;
using sqltest::StatementTest;
using sqltest::TRows;
namespace st = QlnStatement;

constexpr int kItems = 200;

class StatementRanges : public StatementTest {
 protected:
  // items: Id 1..200, Grp Id mod 10, Name "N<Id>" with every third one in
  // lower case ("n<Id>"), Tag "T<Id mod 4>"; indexes on Id, Name and Tag
  // (none on Grp). kinds: Code 0..3 with a Label, an index on Code.
  void MakeTables() {
    ASSERT_EQ(Make("items.dat", {{"Id", ctInteger, 4}, {"Grp", ctInteger, 4}, {"Name", ctString, 20},
                                 {"Tag", ctString, 10}}),
              0);
    std::string inserts;
    for (int id = 1; id <= kItems; ++id)
      inserts += "INSERT INTO items VALUES (" + std::to_string(id) + ", " + std::to_string(id % 10) + ", '" +
                 (id % 3 == 0 ? "n" : "N") + std::to_string(id) + "', 'T" + std::to_string(id % 4) + "');";
    ASSERT_EQ(Run(inserts), 0) << LastError();
    ASSERT_EQ(Make("kinds.dat", {{"Code", ctInteger, 4}, {"Label", ctString, 10}}), 0);
    ASSERT_EQ(Run("INSERT INTO kinds VALUES (0, 'zero'); INSERT INTO kinds VALUES (1, 'one');"
                  "INSERT INTO kinds VALUES (2, 'two'); INSERT INTO kinds VALUES (3, 'three')"),
              0)
        << LastError();
    for (const char* sql : {"CREATE INDEX byid ON items (Id)", "CREATE INDEX byname ON items (Name)",
                            "CREATE INDEX bytag ON items (Tag)", "CREATE INDEX bycode ON kinds (Code)"})
      ASSERT_EQ(Run(sql), 0) << sql << ": " << LastError();
  }

  QlnRelation::TQlnRelation& Table(const char* name) {
    const QlnServices::TQlnRltnIdx idx = session.FindRltnIdx(name);
    EXPECT_GT(idx, 0) << name;
    return *session.GetRelation(idx);
  }

  // The rows of sql and how many records of table it read.
  TRows QueryCounting(const std::string& sql, const char* table, int64_t& read) {
    QlnRelation::TQlnRelation& r = Table(table);
    const int64_t before = r.RecordsRead;
    TRows rows = Query(sql);
    read = r.RecordsRead - before;
    return rows;
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  static TRows Ids(int from, int to, int step = 1) {
    TRows rows;
    for (int id = from; id <= to; id += step) rows.push_back({std::to_string(id)});
    return rows;
  }
};

// One table: each kind of bound reads the records of its range only and
// gives the rows the condition selects.
TEST_P(StatementRanges, BoundsOfEachKindReadOnlyTheirRange) {
  MakeTables();
  struct Case {
    const char* where;
    TRows expected;
  };
  const Case cases[] = {
      {"Id = 17", Ids(17, 17)},
      {"Id < 5", Ids(1, 4)},
      {"Id <= 5", Ids(1, 5)},
      {"Id > 196", Ids(197, 200)},
      {"Id >= 196", Ids(196, 200)},
      {"Id BETWEEN 40 AND 44", Ids(40, 44)},
      {"Id > 10 AND Id < 14", Ids(11, 13)},
      {"Id >= 10 AND Grp = 1 AND Id <= 31", {{"11"}, {"21"}, {"31"}}},
      {"Id = 500", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    int64_t read = 0;
    EXPECT_EQ(Sorted(QueryCounting(std::string("SELECT Id FROM items WHERE ") + c.where, "items", read)),
              Sorted(c.expected));
    // The range holds the rows and at most its two bounds beside them.
    EXPECT_LE(read, static_cast<int64_t>(c.expected.size()) + 25) << LastError();
  }
}

// Texts: the keys of a text index hold no case, the comparisons neither
// (by default): an equation or a prefix finds every case and reads only
// its range.
TEST_P(StatementRanges, TextRangesFollowTheCaseRules) {
  MakeTables();
  int64_t read = 0;
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Name = 'n12'", "items", read)), (TRows{{"12"}}));
  EXPECT_LE(read, 3);
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Name = 'N13'", "items", read)), (TRows{{"13"}}));
  EXPECT_LE(read, 3);
  // N15 and N150..N159, whatever their case.
  TRows prefixed = Ids(150, 159);
  prefixed.push_back({"15"});
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Name LIKE 'n15%'", "items", read)), Sorted(prefixed));
  EXPECT_LE(read, 14);
  // An equation rates above an order bound: the Tag range (50 records).
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Tag = 't1' AND Id < 10", "items", read)),
            (TRows{{"1"}, {"5"}, {"9"}}));
  EXPECT_LE(read, kItems / 4 + 2);
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Name >= 'n98' AND Name <= 'N99'", "items", read)),
            (TRows{{"98"}, {"99"}}));
  EXPECT_LE(read, 4);
}

// Conditions no index serves read every record and still select right.
TEST_P(StatementRanges, ConditionsNoIndexServesReadEveryRecord) {
  MakeTables();
  for (const char* where : {"Grp = 3", "Id < 5 OR Id > 196", "Id + 0 < 4", "NOT (Id > 3)"}) {
    SCOPED_TRACE(where);
    int64_t read = 0;
    const TRows rows = QueryCounting(std::string("SELECT Id FROM items WHERE ") + where, "items", read);
    EXPECT_GE(read, kItems);
    EXPECT_FALSE(rows.empty());
    EXPECT_NE(rows.front().front().front(), '<') << rows.front().front();
  }
  int64_t read = 0;
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Id < 5 OR Id > 197", "items", read)),
            Sorted(TRows{{"1"}, {"2"}, {"3"}, {"4"}, {"198"}, {"199"}, {"200"}}));
  // The index-served part of a condition narrows; the rest is still tested.
  EXPECT_EQ(Sorted(QueryCounting("SELECT Id FROM items WHERE Id < 40 AND Grp = 3", "items", read)),
            (TRows{{"13"}, {"23"}, {"3"}, {"33"}}));
  EXPECT_LT(read, 60);
}

// A prepared statement narrows anew with each parameter value, and a
// grouped query narrows its rows too.
TEST_P(StatementRanges, ParametersAndGroupedQueriesNarrow) {
  MakeTables();
  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("SELECT Id FROM items WHERE Id BETWEEN :lo AND :hi", statement), 0) << LastError();
  QlnRelation::TQlnRelation& items = Table("items");
  for (const auto& [lo, hi] : {std::pair{3, 6}, std::pair{150, 151}, std::pair{199, 250}}) {
    SCOPED_TRACE(lo);
    statement->SetParamValue(u"lo", rtl::AnsiToWide(std::to_string(lo)).c_str(), -1, ctInteger);
    statement->SetParamValue(u"hi", rtl::AnsiToWide(std::to_string(hi)).c_str(), -1, ctInteger);
    const int64_t before = items.RecordsRead;
    ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
    cursor = statement->DetachResultCursor();
    EXPECT_EQ(Sorted(Rows(*cursor)), Sorted(Ids(lo, std::min(hi, kItems))));
    EXPECT_LE(items.RecordsRead - before, std::min(hi, kItems) - lo + 1 + 2);
  }
  int64_t read = 0;
  EXPECT_EQ(Sorted(QueryCounting("SELECT Grp, COUNT(Id) AS N FROM items WHERE Id <= 20 GROUP BY Grp", "items", read)),
            Sorted([] {
              TRows r;
              for (int g = 0; g < 10; ++g) r.push_back({std::to_string(g), "2"});
              return r;
            }()));
  EXPECT_LE(read, 22);
}

// An equation with a parameter on the second index of a table narrows to
// its key with every value the statement is executed with, on columns that
// keep a null flag too (whose comparisons test for a value beside them).
TEST_P(StatementRanges, AnEquationParameterNarrowsToItsKey) {
  ASSERT_EQ(Run("CREATE TABLE orders (Id INTEGER, CustId INTEGER, Amount FLOAT)"), 0) << LastError();
  std::string inserts;
  for (int id = 1; id <= kItems; ++id)
    inserts += "INSERT INTO orders VALUES (" + std::to_string(id) + ", " + std::to_string(id % 20) + ", " +
               std::to_string(id) + ".5);";
  // No customer: not one of customer 0's orders.
  inserts += "INSERT INTO orders (Id, Amount) VALUES (999, 1.5)";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX byid ON orders (Id)"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX bycust ON orders (CustId)"), 0) << LastError();
  std::unique_ptr<st::TQlnStatement> statement;
  ASSERT_EQ(Prepare("SELECT Id, Amount FROM orders WHERE CustId = :c", statement), 0) << LastError();
  QlnRelation::TQlnRelation& orders = Table("orders");
  for (const int c : {7, 0, 19, 25}) {
    SCOPED_TRACE(c);
    statement->SetParamValue(u"c", rtl::AnsiToWide(std::to_string(c)).c_str(), -1, ctInteger);
    const int64_t before = orders.RecordsRead;
    ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
    cursor = statement->DetachResultCursor();
    TRows expected;
    for (int id = c == 0 ? 20 : c; c < 20 && id <= kItems; id += 20)
      expected.push_back({std::to_string(id), std::to_string(id) + ".5"});
    EXPECT_EQ(Sorted(Rows(*cursor)), Sorted(expected));
    EXPECT_LE(orders.RecordsRead - before, static_cast<int64_t>(expected.size()) + 2);
  }
}

// Joins: a range on the outer table narrows the outer loop, one on the
// inner table of a cross join narrows each inner walk; an outer join's
// padded side takes no range, so a row that no record passes stays away.
TEST_P(StatementRanges, JoinsNarrowEitherSideButNeverAPaddedOne) {
  MakeTables();
  int64_t read = 0;
  EXPECT_EQ(Sorted(QueryCounting("SELECT items.Id, kinds.Label FROM items JOIN kinds ON items.Grp = kinds.Code "
                                 "WHERE items.Id BETWEEN 21 AND 23",
                                 "items", read)),
            (TRows{{"21", "one"}, {"22", "two"}, {"23", "three"}}));
  EXPECT_LE(read, 5);
  // kinds on the right of a cross join: each of the 5 items walks 1 code.
  QlnRelation::TQlnRelation& kinds = Table("kinds");
  const int64_t before = kinds.RecordsRead;
  EXPECT_EQ(Sorted(QueryCounting("SELECT items.Id, kinds.Label FROM items, kinds "
                                 "WHERE items.Id <= 5 AND kinds.Code >= 3",
                                 "items", read)),
            (TRows{{"1", "three"}, {"2", "three"}, {"3", "three"}, {"4", "three"}, {"5", "three"}}));
  EXPECT_LE(read, 7);
  EXPECT_LE(kinds.RecordsRead - before, 5 * 2);
  // items on the right: 4 kinds, each walking the range Id 1..3.
  EXPECT_EQ(Sorted(QueryCounting("SELECT kinds.Code, items.Id FROM kinds, items "
                                 "WHERE items.Id < 3 AND kinds.Code < 2",
                                 "items", read)),
            (TRows{{"0", "1"}, {"0", "2"}, {"1", "1"}, {"1", "2"}}));
  EXPECT_LE(read, 4 * 3);
  // A condition that fails on the outer table alone spares the inner walk:
  // 20 items of Grp 1 look up their kind, not the 80 items that have one.
  int64_t inner = kinds.RecordsRead;
  EXPECT_EQ(QueryCounting("SELECT COUNT(items.Id) FROM items JOIN kinds ON items.Grp = kinds.Code "
                          "WHERE items.Grp + 0 = 1",
                          "items", read),
            (TRows{{"20"}}));
  EXPECT_EQ(read, kItems);
  EXPECT_LE(kinds.RecordsRead - inner, 20);
  // The early test leaves a padded side alone: items without a kind of
  // Code 4 and up keep their padded rows in a LEFT JOIN.
  EXPECT_EQ(Query("SELECT COUNT(items.Id) FROM items LEFT JOIN kinds ON items.Grp = kinds.Code "
                  "WHERE items.Grp + 0 >= 8"),
            (TRows{{"40"}}));
  // No kind has a Code above 5: the rows are those of a full walk (none),
  // not items padded with an empty kind.
  EXPECT_EQ(Query("SELECT items.Id, kinds.Label FROM items LEFT JOIN kinds ON items.Grp = kinds.Code "
                  "WHERE items.Id < 3 AND kinds.Code > 5"),
            TRows{});
  EXPECT_EQ(Sorted(Query("SELECT items.Id, kinds.Label FROM items LEFT JOIN kinds ON items.Grp = kinds.Code "
                         "WHERE items.Id < 3")),
            (TRows{{"1", "one"}, {"2", "two"}}));
}

// UPDATE and DELETE read their range only; UPDATE still changes each record
// once when the change moves it within the index it walks.
TEST_P(StatementRanges, UpdateAndDeleteReadTheirRange) {
  MakeTables();
  QlnRelation::TQlnRelation& items = Table("items");
  int64_t before = items.RecordsRead;
  ASSERT_EQ(Run("UPDATE items SET Id = Id + 1 WHERE Id >= 190"), 0) << LastError();
  // The walk of the range reads no record; the check of the new values
  // before the first change reads each, and the change takes the record
  // the check read.
  EXPECT_LE(items.RecordsRead - before, 11 + 4);
  EXPECT_EQ(Sorted(Query("SELECT Id FROM items WHERE Id >= 189")), Sorted(TRows{{"189"}, {"191"}, {"192"}, {"193"},
                                                                                {"194"}, {"195"}, {"196"}, {"197"},
                                                                                {"198"}, {"199"}, {"200"}, {"201"}}));
  before = items.RecordsRead;
  ASSERT_EQ(Run("DELETE FROM items WHERE Id BETWEEN 10 AND 19"), 0) << LastError();
  // The selection reads the records of the range; each deletion reads its
  // record and the last one, which moves into its place.
  EXPECT_LE(items.RecordsRead - before, 10 + 2 + 2 * 10);
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM items"), (TRows{{std::to_string(kItems - 10)}}));
  EXPECT_EQ(Query("SELECT Id FROM items WHERE Id >= 9 AND Id <= 20"), (TRows{{"9"}, {"20"}}));
  before = items.RecordsRead;
  ASSERT_EQ(Run("UPDATE items SET Tag = 'X' WHERE Name = 'n3'"), 0) << LastError();
  EXPECT_LE(items.RecordsRead - before, 4);
  EXPECT_EQ(Query("SELECT Id FROM items WHERE Tag = 'x'"), (TRows{{"3"}}));
}

// UPDATE and DELETE against a model of the table: each condition, whether
// a key range answers it (open and closed ends, an ascending and a
// descending index, duplicate keys, columns without value), answers part
// of it or none of it, changes exactly the records it selects, each once,
// also when the change moves the records within the index the range walks.
TEST_P(StatementRanges, UpdateAndDeleteChangeWhatTheConditionSelects) {
  struct TRow {
    std::optional<int> Id, Score;
    int Grp = 0;
    std::string Name;
    int Hits = 0;
  };
  using TTest = std::function<bool(const TRow&)>;
  ASSERT_EQ(Run("CREATE TABLE m (Id INTEGER, Grp INTEGER, Score INTEGER, Name VARCHAR(10), Hits INTEGER)"), 0)
      << LastError();
  std::vector<TRow> model;
  std::string inserts;
  for (int n = 1; n <= 120; ++n) {
    TRow row;
    if (n % 11 != 0) row.Id = n;
    if (n % 13 != 0) row.Score = n * 37 % 50;
    row.Grp = n % 6;
    row.Name = "N" + std::to_string(n % 7);
    const auto value = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("NULL"); };
    inserts += "INSERT INTO m (Id, Grp, Score, Name, Hits) VALUES (" + value(row.Id) + ", " +
               std::to_string(row.Grp) + ", " + value(row.Score) + ", '" + row.Name + "', 0);";
    model.push_back(row);
  }
  ASSERT_EQ(Run(inserts), 0) << LastError();
  for (const char* sql : {"CREATE INDEX byid ON m (Id)", "CREATE INDEX bygrp ON m (Grp)",
                          "CREATE INDEX byscore ON m (Score DESC)"})
    ASSERT_EQ(Run(sql), 0) << sql << ": " << LastError();
  const auto text = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("<null>"); };
  const auto expected = [&] {
    TRows rows;
    for (const TRow& row : model)
      rows.push_back({text(row.Id), std::to_string(row.Grp), text(row.Score), row.Name, std::to_string(row.Hits)});
    return Sorted(rows);
  };
  const auto actual = [&] { return Sorted(Query("SELECT Id, Grp, Score, Name, Hits FROM m")); };
  ASSERT_EQ(actual(), expected());

  const auto id = [](const TRow& r, const std::function<bool(int)>& f) { return r.Id && f(*r.Id); };
  const auto score = [](const TRow& r, const std::function<bool(int)>& f) { return r.Score && f(*r.Score); };
  const std::vector<std::pair<std::string, TTest>> cases = {
      {"Id <= 30", [&](const TRow& r) { return id(r, [](int v) { return v <= 30; }); }},
      {"Id < 30", [&](const TRow& r) { return id(r, [](int v) { return v < 30; }); }},
      {"Id > 100", [&](const TRow& r) { return id(r, [](int v) { return v > 100; }); }},
      {"Id >= 100", [&](const TRow& r) { return id(r, [](int v) { return v >= 100; }); }},
      {"Id = 57", [&](const TRow& r) { return id(r, [](int v) { return v == 57; }); }},
      {"Id BETWEEN 20 AND 40", [&](const TRow& r) { return id(r, [](int v) { return v >= 20 && v <= 40; }); }},
      {"Id > 40 AND Id < 45", [&](const TRow& r) { return id(r, [](int v) { return v > 40 && v < 45; }); }},
      {"Id > 500", [](const TRow&) { return false; }},
      {"Grp = 3", [](const TRow& r) { return r.Grp == 3; }},
      {"Score >= 40", [&](const TRow& r) { return score(r, [](int v) { return v >= 40; }); }},
      {"Score < 5", [&](const TRow& r) { return score(r, [](int v) { return v < 5; }); }},
      {"Score BETWEEN 10 AND 12", [&](const TRow& r) { return score(r, [](int v) { return v >= 10 && v <= 12; }); }},
      {"Id >= 50 AND Grp = 2", [&](const TRow& r) { return r.Grp == 2 && id(r, [](int v) { return v >= 50; }); }},
      {"Id < 60 AND Name = 'N3'", [&](const TRow& r) { return r.Name == "N3" && id(r, [](int v) { return v < 60; }); }},
      // Texts compare without regard to case, as a SELECT's WHERE does.
      {"Id < 60 AND Name = 'n3'", [&](const TRow& r) { return r.Name == "N3" && id(r, [](int v) { return v < 60; }); }},
      {"Score > 45 AND Id <= 80",
       [&](const TRow& r) { return score(r, [](int v) { return v > 45; }) && id(r, [](int v) { return v <= 80; }); }},
      {"Id <= 10 OR Grp = 5", [&](const TRow& r) { return r.Grp == 5 || id(r, [](int v) { return v <= 10; }); }},
      {"NOT (Id > 20)", [&](const TRow& r) { return id(r, [](int v) { return v <= 20; }); }},
  };
  for (const auto& [condition, test] : cases) {
    ASSERT_EQ(Run("UPDATE m SET Hits = Hits + 1 WHERE " + condition), 0) << condition << ": " << LastError();
    for (TRow& row : model) row.Hits += test(row) ? 1 : 0;
    ASSERT_EQ(actual(), expected()) << "UPDATE ... WHERE " << condition;
  }
  // Changes of the walked key: the records moved ahead in the walk, and
  // those moved back, change once.
  ASSERT_EQ(Run("UPDATE m SET Id = Id + 7 WHERE Id BETWEEN 30 AND 60"), 0) << LastError();
  for (TRow& row : model)
    if (row.Id && *row.Id >= 30 && *row.Id <= 60) *row.Id += 7;
  ASSERT_EQ(actual(), expected());
  ASSERT_EQ(Run("UPDATE m SET Score = Score - 3 WHERE Score <= 20"), 0) << LastError();
  for (TRow& row : model)
    if (row.Score && *row.Score <= 20) *row.Score -= 3;
  ASSERT_EQ(actual(), expected());
  // A value that needs no check: each record of the range is read once.
  const int64_t before = session.GetRelation(session.FindRltnIdx("m"))->RecordsRead;
  ASSERT_EQ(Run("UPDATE m SET Name = 'N9' WHERE Id BETWEEN 20 AND 40"), 0) << LastError();
  EXPECT_LE(session.GetRelation(session.FindRltnIdx("m"))->RecordsRead - before, 21 + 2);
  for (TRow& row : model)
    if (row.Id && *row.Id >= 20 && *row.Id <= 40) row.Name = "N9";
  ASSERT_EQ(actual(), expected());
  ASSERT_EQ(Run("UPDATE m SET Score = Score + 3 WHERE Score >= 30"), 0) << LastError();
  for (TRow& row : model)
    if (row.Score && *row.Score >= 30) *row.Score += 3;
  ASSERT_EQ(actual(), expected());
  // A value computed from another column is checked on every selected
  // record before the first change.
  ASSERT_EQ(Run("UPDATE m SET Hits = Grp * 100 WHERE Id >= 50 AND Grp = 2"), 0) << LastError();
  for (TRow& row : model)
    if (row.Id && *row.Id >= 50 && row.Grp == 2) row.Hits = row.Grp * 100;
  ASSERT_EQ(actual(), expected());

  for (const auto& [condition, test] : cases) {
    ASSERT_EQ(Run("DELETE FROM m WHERE " + condition), 0) << condition << ": " << LastError();
    model.erase(std::remove_if(model.begin(), model.end(), test), model.end());
    ASSERT_EQ(actual(), expected()) << "DELETE ... WHERE " << condition;
    // The indexes still hold every record that is left, each once.
    EXPECT_EQ(Query("SELECT COUNT(Grp) FROM m WHERE Grp >= 0"), (TRows{{std::to_string(model.size())}}));
  }
}

// Columns that may hold no value: the condition also tests that they hold
// one, and still walks the key range of the index on the compared column,
// for every statement kind.
TEST_P(StatementRanges, NullableColumnsStillWalkTheirRange) {
  ASSERT_EQ(Run("CREATE TABLE o (Id INTEGER, Qty INTEGER)"), 0) << LastError();
  std::string inserts;
  for (int id = 1; id <= kItems; ++id)
    inserts += "INSERT INTO o VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) + ");";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO o (Qty) VALUES (99)"), 0) << LastError();  // no Id
  ASSERT_EQ(Run("CREATE INDEX byid ON o (Id)"), 0) << LastError();
  QlnRelation::TQlnRelation& o = Table("o");
  int64_t read = 0;
  EXPECT_EQ(QueryCounting("SELECT Id FROM o WHERE Id <= 3 ORDER BY Id", "o", read), Ids(1, 3));
  EXPECT_LE(read, 3 + 2);
  int64_t before = o.RecordsRead;
  ASSERT_EQ(Run("UPDATE o SET Qty = Qty + 100 WHERE Id >= 195"), 0) << LastError();
  EXPECT_LE(o.RecordsRead - before, 2 * 6 + 4);
  EXPECT_EQ(Query("SELECT Id FROM o WHERE Qty >= 100 AND Qty < 200 ORDER BY Id"), Ids(195, 200));
  before = o.RecordsRead;
  ASSERT_EQ(Run("DELETE FROM o WHERE Id > 190 AND Id <= 195"), 0) << LastError();
  EXPECT_LE(o.RecordsRead - before, 5 + 2 + 2 * 5);
  EXPECT_EQ(Query("SELECT Id FROM o WHERE Id > 185 ORDER BY Id"), (TRows{{"186"}, {"187"}, {"188"}, {"189"},
                                                                        {"190"}, {"196"}, {"197"}, {"198"},
                                                                        {"199"}, {"200"}}));
  // Alternatives and negations around such a comparison select as before.
  EXPECT_EQ(Query("SELECT Id FROM o WHERE Id <= 2 OR Qty = 99 ORDER BY Id"), (TRows{{"<null>"}, {"1"}, {"2"}}));
  EXPECT_EQ(Query("SELECT COUNT(Qty) FROM o WHERE NOT (Id > 2)"), (TRows{{"2"}}));
  EXPECT_EQ(Query("SELECT Id FROM o WHERE Id < 3 AND (Qty = 1 OR Qty = 2) ORDER BY Id"), Ids(1, 2));
}

// An equation on the leading column of an index of several columns walks
// the range of that value, which holds every later value: negative
// numbers, the least value of the type, dates before 1900 and nulls, in
// ascending and descending later columns.
TEST_P(StatementRanges, ALeadingValueHoldsEveryLaterValue) {
  struct Case {
    const char* Type;
    std::vector<const char*> Values;  // SQL literals; NULL is added
  };
  const Case cases[] = {
      {"INTEGER", {"-2147483647", "-1", "0", "5"}},
      {"SMALLINT", {"-32768", "-3", "0", "7"}},
      {"FLOAT", {"-1000000000000.5", "-0.5", "0", "2.5"}},
      {"BIGINT", {"-9223372036854775807", "-4", "0", "9"}},
      {"DATE", {"'1.1.100'", "'31.12.1899'", "'1.1.2000'"}},
      {"TIME", {"'00:00'", "'12:30'"}},
      {"TIMESTAMP", {"'1.1.100_00:00'", "'31.12.1899_23:00'", "'1.1.2000_12:00'"}},
  };
  int table = 0;
  for (const Case& c : cases) {
    for (const char* index : {"(K, V)", "(K, V, T)", "(K, V DESC)", "(K, V DESC, T DESC)"}) {
      const std::string name = "r" + std::to_string(++table);
      SCOPED_TRACE(std::string(c.Type) + " " + index);
      ASSERT_EQ(Run("CREATE TABLE " + name + " (K INTEGER, V " + c.Type + ", T VARCHAR(5))"), 0) << LastError();
      std::vector<std::string> values(c.Values.begin(), c.Values.end());
      values.push_back("NULL");
      std::string inserts;
      for (int k = 0; k <= 2; ++k)
        for (const std::string& v : values)
          for (const char* t : {"'a'", "NULL"})
            inserts += "INSERT INTO " + name + " VALUES (" + std::to_string(k) + ", " + v + ", " + t + ");";
      ASSERT_EQ(Run(inserts), 0) << LastError();
      ASSERT_EQ(Run("CREATE INDEX k" + name + " ON " + name + " " + index), 0) << LastError();
      const auto rowsOfOne = static_cast<int64_t>(2 * values.size());
      int64_t read = 0;
      EXPECT_EQ(QueryCounting("SELECT COUNT(*) FROM " + name + " WHERE K = 1", name.c_str(), read),
                (TRows{{std::to_string(rowsOfOne)}}));
      EXPECT_LE(read, rowsOfOne + 2);  // the range, not the table
      EXPECT_EQ(Query("SELECT COUNT(*) FROM " + name + " WHERE K = 1 AND V IS NULL"), (TRows{{"2"}}));
      EXPECT_EQ(Query("SELECT COUNT(*) FROM " + name + " WHERE K >= 1"), (TRows{{std::to_string(2 * rowsOfOne)}}));
      EXPECT_EQ(Query("SELECT COUNT(*) FROM " + name + " WHERE K <= 1"), (TRows{{std::to_string(2 * rowsOfOne)}}));
    }
  }
}

// A DELETE takes the highest record numbers first: the last records of the
// table go without moving a record into a hole (a record write and its
// journal entry each).
TEST_P(StatementRanges, DeleteMovesNoRecordThatGoesLater) {
  ASSERT_EQ(Make("d.dat", {{"Id", ctInteger, 4}}), 0);
  std::string inserts;
  for (int id = 1; id <= 40; ++id) inserts += "INSERT INTO d VALUES (" + std::to_string(id) + ");";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX byid ON d (Id)"), 0) << LastError();
  const auto writesOf = [&](const char* sql) {
    qlntest::FailingFileApi api;
    const win::ScopedFileApi installed(&api);
    api.Arm(qlntest::fcWrite, -1);
    EXPECT_EQ(Run(sql), 0) << sql << ": " << LastError();
    const int64_t writes = api.Counted();
    api.Disarm();
    return writes;
  };
  // The last record alone: a deletion without a move.
  const int64_t one = writesOf("DELETE FROM d WHERE Id = 40");
  const int64_t tail = writesOf("DELETE FROM d WHERE Id > 30");
  // Beyond what one deletion's statement writes, each further deletion
  // writes the table's count (and its place in the journal's entry) but no
  // moved record with its own journal entry.
  EXPECT_LE(tail - one, 8 * 2 + 2) << one << " " << tail;
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM d"), (TRows{{"30"}}));
  // A range in the middle: the kept records from the end fill its holes.
  ASSERT_EQ(Run("DELETE FROM d WHERE Id > 10 AND Id <= 20"), 0) << LastError();
  TRows kept = Ids(1, 10);
  for (const auto& row : Ids(21, 30)) kept.push_back(row);
  EXPECT_EQ(Sorted(Query("SELECT Id FROM d")), Sorted(kept));
}

// A table shared with a second session: the UPDATE's walk of the Id range
// sees the keys the other session added and moved since this session last
// read the index, and the other session sees the UPDATE's changes.
TEST_P(StatementRanges, UpdateBesideASecondSessionSeesItsChanges) {
  MakeTables();
  ASSERT_EQ(Run("UPDATE items SET Grp = 50 WHERE Id >= 150"), 0) << LastError();
  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, location_, 2), 0);
  const auto runThere = [&](const std::string& sql) {
    QlnStatement::TQlnStatement statement(&other);
    int16_t r = statement.SetText(rtl::AnsiToWide(sql));
    if (r == 0) r = statement.Prepare(Directory());
    return r != 0 ? r : statement.Execute(QlnStatement::tctStatic, false);
  };
  // Keys added at the end of the range and moved into it from its start.
  std::string inserts;
  for (int id = kItems + 1; id <= kItems + 30; ++id)
    inserts += "INSERT INTO items VALUES (" + std::to_string(id) + ", 0, 'x', 'T');";
  ASSERT_EQ(runThere(inserts), 0) << other.Services->LastErrorText;
  ASSERT_EQ(runThere("UPDATE items SET Id = Id + 1000 WHERE Id <= 5"), 0) << other.Services->LastErrorText;
  ASSERT_EQ(Run("UPDATE items SET Grp = 70 WHERE Id >= 150"), 0) << LastError();
  EXPECT_EQ(Query("SELECT COUNT(Id) FROM items WHERE Grp = 70"), (TRows{{"86"}}));
  EXPECT_EQ(Query("SELECT Id FROM items WHERE Grp = 50"), TRows{});
  {
    QlnStatement::TQlnStatement count(&other);
    ASSERT_EQ(count.SetText(u"SELECT Id FROM items WHERE Grp = 70"), 0);
    ASSERT_EQ(count.Prepare(Directory()), 0);
    ASSERT_EQ(count.Execute(QlnStatement::tctStatic, false), 0);
    const std::unique_ptr<QlnCursor::TQlnCursor> seen = count.DetachResultCursor();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(Rows(*seen).size(), 86u);
  }
  EXPECT_EQ(other.Close(), 0);
}

// The narrowing borrows the tables: a table cursor's own index, range and
// position are the same before and after a statement narrowed its table.
TEST_P(StatementRanges, TheTablesOwnAccessStaysAsItWas) {
  MakeTables();
  QlnRelation::TQlnRelation& items = Table("items");
  items.SetAccess("bytag.ind");
  ASSERT_EQ(items.AccessKind, QlnRelation::IndexZgr);
  ASSERT_EQ(items.SetFirstInd("T2"), 0);
  const uint8_t index = items.CurIndex;
  items.DataFile->CurRecNo = 7;
  ASSERT_EQ(Run("SELECT Id FROM items WHERE Id < 3"), 0) << LastError();
  EXPECT_EQ(items.AccessKind, QlnRelation::IndexZgr);
  EXPECT_EQ(items.CurIndex, index);
  EXPECT_NE(items.RangeStart, nullptr);
  EXPECT_EQ(items.RangeEnd, nullptr);
  EXPECT_EQ(items.DataFile->CurRecNo, 7);
  EXPECT_FALSE(session.Services->Solver->SetIndexRanges);
  EXPECT_EQ(Sorted(Rows(*cursor)), (TRows{{"1"}, {"2"}}));
}

// A condition on the auto-increment column reads the records its index
// names for the condition's numbers, whatever records were deleted
// before; the rows are those every record's test gives.
TEST_P(StatementRanges, AutoIncrementNumbersReadTheirRecords) {
  // Nr holds the number the row's Id is given.
  ASSERT_EQ(Run("CREATE TABLE c (Id AUTOINC, Nr INTEGER, Qty INTEGER)"), 0) << LastError();
  std::string inserts;
  for (int id = 1; id <= kItems; ++id)
    inserts += "INSERT INTO c (Nr, Qty) VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) + ");";
  ASSERT_EQ(Run(inserts), 0) << LastError();
  ASSERT_EQ(Run("DELETE FROM c WHERE Id >= 50 AND Id < 60"), 0) << LastError();
  ASSERT_EQ(Run("INSERT INTO c (Nr, Qty) VALUES (201, 5)"), 0) << LastError();
  struct Case {
    const char* where;
    TRows expected;
    int64_t most;  // records read beside the rows
  };
  // A whole scan reads 191 records. The records of a range lie between
  // the least and the greatest its numbers have: Id 201 may take the
  // place of a deleted record.
  const Case cases[] = {
      {"Id = 1", Ids(1, 1), 4},
      {"Id = 120", Ids(120, 120), 4},
      {"Id = 201", Ids(201, 201), 4},
      {"Id = 55", {}, 4},
      {"Id = 500", {}, 4},
      {"Id BETWEEN 58 AND 62", Ids(60, 62), 6},
      {"Id = 120 AND Qty = 1", Ids(120, 120), 4},
      {"Id = 120 AND Qty = 2", {}, 4},
      {"Id >= 199 AND Id <= 201", Ids(199, 201), 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    int64_t read = 0;
    EXPECT_EQ(Sorted(QueryCounting(std::string("SELECT Nr FROM c WHERE ") + c.where, "c", read)),
              Sorted(c.expected));
    EXPECT_LE(read, static_cast<int64_t>(c.expected.size()) + c.most) << LastError();
  }
}

// A live result of a range condition on an indexed column marks its
// records by a walk of the index: past its first slice of keys the walk
// takes the rest of the range leaf by leaf, not key by key, and reads those
// records without making their keys again. Its rows and their order are
// those of the static result (the query plan's walk of the same index), for
// each kind of bound on an ascending and a descending index, with nulls,
// with records deleted (the last ones moved into their places) and in an
// empty table.
TEST_P(StatementRanges, LiveRangesWalkTheirIndexInRunsAndKeepTheirRows) {
  ASSERT_EQ(Run("CREATE TABLE w (Id INTEGER, V INTEGER, D INTEGER)"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX byv ON w (V)"), 0) << LastError();
  ASSERT_EQ(Run("CREATE INDEX byd ON w (D DESC)"), 0) << LastError();
  const char* const conditions[] = {
      "V > 100",   "V >= 100",  "V < 500",  "V <= 500", "V BETWEEN 100 AND 500", "V > 100 AND V < 500",
      "V > -1",    "V < 0",     "V >= 699", "D > 100",  "D >= 100",             "D < 500",
      "D <= 500",  "D BETWEEN 100 AND 500", "D > -1",   "D < 0",                "D <= 0",
  };
  const auto compare = [&](size_t least) {
    for (const char* where : conditions) {
      SCOPED_TRACE(where);
      const std::string sql = std::string("SELECT Id, V, D FROM w WHERE ") + where;
      const TRows live = Query(sql, true);
      EXPECT_EQ(live, Query(sql, false));
      if (std::string(where).find('>') != std::string::npos && std::string(where).find("699") == std::string::npos) {
        EXPECT_GE(live.size(), least);
      }
    }
  };
  compare(0);
  constexpr int kRows = 1500;
  std::string inserts;
  for (int id = 1; id <= kRows; ++id) {
    const std::string value = id % 40 == 0 ? "NULL" : std::to_string(id * 37 % 700);
    inserts += "INSERT INTO w VALUES (" + std::to_string(id) + ", " + value + ", " + value + ");";
  }
  ASSERT_EQ(Run(inserts), 0) << LastError();
  compare(600);
  ASSERT_EQ(Run("DELETE FROM w WHERE Id = 7 OR Id BETWEEN 300 AND 340 OR Id BETWEEN 900 AND 905"), 0) << LastError();
  compare(600);

  // The walk that marks a wide range steps key by key through its first
  // slice only, and makes no key again after it.
  QlnRelation::TQlnRelation& w = Table("w");
  for (const char* where : {"V > 0", "D > 0"}) {
    SCOPED_TRACE(where);
    const int64_t steps = w.IndexSteps, keys = w.KeysMade;
    ASSERT_EQ(Run(std::string("SELECT Id FROM w WHERE ") + where, true), 0) << LastError();
    ASSERT_NE(cursor, nullptr);
    EXPECT_GT(cursor->GetRowCount(), 1000);
    constexpr int64_t slice = QlnSession::TQlnReadAccess::ReadSliceRows;
    EXPECT_LE(w.IndexSteps - steps, slice + 2);
    EXPECT_LE(w.KeysMade - keys, slice + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, StatementRanges, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
