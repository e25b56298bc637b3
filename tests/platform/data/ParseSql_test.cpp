/*
 * Tests the scanner that finds :name parameters in SQL text and reports each one's name and
 * position. The first test runs a table of narrow texts through the Names helper and compares
 * complete result lists, so a parameter too many fails as well as a missing one. The others check
 * that wide text gives the same answer and that the two character classes behind a name hold
 * exactly the expected letters.
 */
#include "platform/data/ParseSql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePages.h"

namespace {

struct Found {
  std::string name;
  size_t position;
  bool operator==(const Found&) const = default;
};

// Reduces the scanner's results to comparable pairs. Repeated names are kept, each with its own
// position; merging them is left to the parameter list.
std::vector<Found> Names(std::string_view sql) {
  std::vector<Found> found;
  for (const auto& ref : data::ParseSQL(sql)) found.push_back({ref.Name, ref.Position});
  return found;
}

struct Case {
  const char* what;
  std::string sql;
  std::vector<Found> params;
};

TEST(ParseSql, FindsParametersAsTheLexerReadsThem) {
  // Positions count from 0 and point at the colon: in ":a + :a" they are 0 and 5. Some literals
  // are split after a hex escape, as in "\xFC" "ber", because b and e are hex digits and would
  // otherwise join the escape. In ":::a" the first two colons pair up and the third, at 2, starts
  // the parameter.
  const Case cases[] = {
      {"one", "SELECT * FROM t WHERE Id = :Id", {{"Id", 27}}},
      {"two in order", "WHERE Id = :Id AND Name = :Name", {{"Id", 11}, {"Name", 26}}},
      {"repeated", ":a + :a", {{"a", 0}, {"a", 5}}},
      {"name parts", "x=:Cust_No-2\xDF", {{"Cust_No-2\xDF", 2}}},
      {"umlauts", "x = :\xC4nderung AND y = :\xFC" "ber", {{"\xC4nderung", 4}, {"\xFC" "ber", 22}}},
      {"ends at other characters", ":a,:b):c;", {{"a", 0}, {"b", 3}, {"c", 6}}},
      {"keyword as name", ":select", {{"select", 0}}},
      {"at the end", "x = :", {}},
      {"digit after colon", "x = :1", {}},
      {"blank after colon", "x = : a", {}},
      {"sharp s cannot start", "x = :\xDF" "a", {}},
      {"underscore cannot start", "x = :_a", {}},
      {"double colon", "x::a", {}},
      {"double colon then a parameter", "x:: :a", {{"a", 4}}},
      {"triple colon", ":::a", {{"a", 2}}},
      {"apostrophes", "'it'':s :x' + :y", {{"y", 14}}},
      {"double quotes", "\"a :x \"\" :z\" :y", {{"y", 13}}},
      {"other quote inside", "'say \":x\"' :y", {{"y", 11}}},
      {"unclosed string", "x = ':a", {}},
      {"line comment", "a // :x\n:y", {{"y", 8}}},
      {"line comment to the end", "a // :x", {}},
      {"block comment", "a /* :x \n :z */ :y", {{"y", 16}}},
      {"unclosed block comment", "a /* :x", {}},
      {"comments do not nest", "/* /* */ :y */", {{"y", 9}}},
      {"two minus signs are no comment", "-- :x", {{"x", 3}}},
      {"slash alone", "a / :x", {{"x", 4}}},
      {"time number", "x = 12:30:00", {}},
      {"date number", "x = 31.12.2001:a", {}},
      {"number then letter", "1e5:a", {{"a", 3}}},
      {"word then colon", "a-b:c", {{"c", 3}}},
      {"vertical bar takes the next character", "a |:b || :c", {{"c", 9}}},
      {"carriage returns", "a\r\n:b", {{"b", 3}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Names(c.sql), c.params);
  }
}

TEST(ParseSql, WideTextGivesTheSameParameters) {
  // Two parameters count here; the colons in the quoted name, the comment and 1:2 do not.
  const std::string sql = "SELECT * FROM \"t:x\" WHERE a = :\xC4nd /* :c */ AND b = :B-1 AND t = 1:2";
  const auto narrow = data::ParseSQL(sql);
  const auto wide = data::ParseSQL(std::u16string_view(rtl::AnsiToWide(sql)));
  ASSERT_EQ(narrow.size(), 2u);
  ASSERT_EQ(wide.size(), narrow.size());
  for (size_t i = 0; i < narrow.size(); ++i) {
    EXPECT_EQ(wide[i].Name, rtl::AnsiToWide(narrow[i].Name));
    // Positions agree because each Windows-1252 byte becomes one UTF-16 code unit, umlauts
    // included.
    EXPECT_EQ(wide[i].Position, narrow[i].Position);
  }
  // Characters beyond Windows-1252 are no name characters.
  const auto other = data::ParseSQL(std::u16string_view(u":a\u4E2Db :\u4E2D"));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].Name, u"a");
}

TEST(ParseSql, NameClassesAreTheLexers) {
  const std::u16string starts = u"abcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00FCABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C4\u00D6\u00DC";
  const std::u16string parts = starts + u"\u00DF0123456789-_";
  // The range starts at the zero character and runs past Latin-1, so a stray extra character in
  // either class is noticed as well as a missing one.
  for (char16_t c = 0; c < 0x300; ++c) {
    EXPECT_EQ(data::IsSqlNameStart(c), starts.find(c) != std::u16string::npos) << int(c);
    EXPECT_EQ(data::IsSqlNamePart(c), parts.find(c) != std::u16string::npos) << int(c);
  }
}

}  // namespace
