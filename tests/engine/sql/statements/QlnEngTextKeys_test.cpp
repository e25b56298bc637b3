// Text values under an index: a condition selects the same rows whether
// the engine walks an index range or reads every record. Each value a text
// column can hold (trailing blanks, the characters the condition and
// pattern code treat specially, Windows-1252 letters, the empty text,
// letter case) is stored in a table with an index on the column and in one
// without, and every comparison with it runs static and live on both.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

// The stored values: Id i + 1 holds kValues[i].
const std::vector<std::string> kValues = {
    "T",   "T ",  "T  ", " T",   "x^y",  "x^",  "^y",  "^",      "a*b",     "a?b",     "q?",
    "a%b", "a_b", "a[b", "a\\b", "a'b",  "",    "abc", "ABC",    "Abc ",    "\xC4rger", "\xE4rger",
    "M\xFCller", "M\xDCLLER", "\xDF", "a b", "ab",  "a  b", "zz\xFF", "\xE9t\xE9", "x y",
};

std::string Quoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

class TextKeys : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    for (const char* table : {"plain", "keyed"}) {
      ASSERT_EQ(db->Exec(std::string("CREATE TABLE ") + table + " (Id INTEGER, Name VARCHAR(12))"), 0)
          << db->LastError();
      for (size_t i = 0; i < kValues.size(); ++i)
        ASSERT_EQ(db->Exec(std::string("INSERT INTO ") + table + " (Id, Name) VALUES (" + std::to_string(i + 1) +
                           ", " + Quoted(kValues[i]) + ")"),
                  0)
            << kValues[i] << ": " << db->LastError();
    }
    ASSERT_EQ(db->Exec("CREATE INDEX ByName ON keyed (Name)"), 0) << db->LastError();
  }

  std::set<int> Ids(const std::string& sql, bool live) {
    std::set<int> ids;
    for (const Row& row : db->Query(sql, live)) ids.insert(std::stoi(row.at(0)));
    return ids;
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

TEST_P(TextKeys, IndexRangesSelectWhatAScanSelects) {
  for (const std::string& v : kValues) {
    for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
      const std::string where = std::string(" WHERE Name ") + op + " " + Quoted(v);
      SCOPED_TRACE(where);
      const std::set<int> expected = Ids("SELECT Id FROM plain" + where, false);
      if (std::string(op) == "=") {
        EXPECT_FALSE(expected.empty());
      }
      for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "static");
        EXPECT_EQ(Ids("SELECT Id FROM plain" + where, live), expected);
        EXPECT_EQ(Ids("SELECT Id FROM keyed" + where, live), expected);
      }
    }
  }
}

// A group holds the rows that its value selects: GROUP BY and DISTINCT
// find texts equal as a condition does, also texts that sort next to each other
// (in "pair") and that the comparison would read alike unswitched.
TEST_P(TextKeys, AGroupHoldsTheRowsItsValueSelects) {
  const std::vector<std::string> pair = {"x y", "x^y", "x y", "p^q^r"};
  ASSERT_EQ(db->Exec("CREATE TABLE pair (Id INTEGER, Name VARCHAR(12))"), 0) << db->LastError();
  for (size_t i = 0; i < pair.size(); ++i)
    ASSERT_EQ(db->Exec("INSERT INTO pair (Id, Name) VALUES (" + std::to_string(i + 1) + ", " + Quoted(pair[i]) + ")"),
              0);
  for (const auto& [table, count] : {std::pair<std::string, size_t>{"plain", kValues.size()},
                                     {"keyed", kValues.size()}, {"pair", pair.size()}}) {
    SCOPED_TRACE(table);
    size_t rows = 0;
    for (const Row& group : db->Query("SELECT Name, COUNT(*) AS n FROM " + table + " GROUP BY Name")) {
      // The empty text reads as a null.
      const std::string value = group.at(0) == "NULL" ? "" : group.at(0);
      const std::string where = " WHERE Name = " + Quoted(value);
      SCOPED_TRACE(where);
      const size_t n = Ids("SELECT Id FROM " + table + where, false).size();
      EXPECT_EQ(std::to_string(n), group.at(1));
      rows += n;
    }
    EXPECT_EQ(rows, count);
    // DISTINCT keeps one row of each group.
    EXPECT_EQ(db->Query("SELECT DISTINCT Name FROM " + table).size(),
              db->Query("SELECT Name FROM " + table + " GROUP BY Name").size());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, TextKeys, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
