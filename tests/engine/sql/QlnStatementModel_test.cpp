// SELECT results on small random tables checked against a brute-force
// computation of the same query: filters, joins, grouping with HAVING,
// ordering by several columns, aggregates, NULL, LIKE, BETWEEN and
// parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "StatementFixture.h"
#include "platform/Discard.h"

namespace {

using sqltest::DbKind;
using sqltest::TRows;
namespace st = QlnStatement;

// One row of table a as the model keeps it. An empty N stands for NULL; the other three columns
// hold a value in every row.
struct TA {
  int Id, K;
  std::string S;
  std::optional<int> N;
};
struct TB {
  int K, V;
};

// Keeps each generated row twice, in the engine's tables and in the vectors a and b, so a test can
// work out its expected rows by plain loops over the vectors.
class StatementModel : public sqltest::StatementTest {
 protected:
  // Appends to a and b without clearing them, so a caller that fills again must empty both vectors
  // and drop the tables first. A failed ASSERT leaves only this function, which is why callers
  // check HasFatalFailure afterwards.
  void Fill(uint32_t seed, int minRowsA = 8) {
    std::mt19937 random(seed);
    // Gives 0 to n - 1. The modulo is taken on the raw generator output, whose sequence the C++
    // standard fixes for a seed, whereas the results of the library's distributions may differ
    // between implementations.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char* words[] = {"ab", "ba", "abc", "b", "cab", "aab"};
    ASSERT_EQ(Make("a.dat", {{"Id", QlnDataFile::ctInteger, 4},
                             {"K", QlnDataFile::ctInteger, 4},
                             {"S", QlnDataFile::ctString, 5},
                             {"N", QlnDataFile::ctInteger, 4, "", QlnDataFile::cfNullable}}),
              0);
    ASSERT_EQ(Make("b.dat", {{"K", QlnDataFile::ctInteger, 4}, {"V", QlnDataFile::ctInteger, 4}}), 0);
    // With the default minimum, a gets 8 to 17 rows and b gets 4 to 9.
    const int rowsA = minRowsA + pick(10), rowsB = 4 + pick(6);
    for (int i = 1; i <= rowsA; ++i) {
      // Braces evaluate their items from left to right, so K is drawn before S and a seed always
      // builds the same rows.
      TA row{i, pick(5), words[pick(6)], std::nullopt};
      // About one row in four keeps a null N; the others get -5 to 14, so filters also meet
      // negative numbers.
      if (pick(4) != 0) row.N = pick(20) - 5;
      a.push_back(row);
      // A null is made by leaving N out of the column list, not by writing NULL.
      const std::string sql = row.N ? "INSERT INTO a VALUES (" + std::to_string(i) + ", " + std::to_string(row.K) +
                                          ", '" + row.S + "', " + std::to_string(*row.N) + ")"
                                    : "INSERT INTO a (Id, K, S) VALUES (" + std::to_string(i) + ", " +
                                          std::to_string(row.K) + ", '" + row.S + "')";
      ASSERT_EQ(Run(sql), 0) << sql << ": " << LastError();
    }
    for (int i = 0; i < rowsB; ++i) {
      // K runs to 5 here but only to 4 in a, so a row with K 5 finds no partner in a join.
      // Repeated K values make one row of a join several rows of b.
      b.push_back({pick(6), pick(100)});
      ASSERT_EQ(Run("INSERT INTO b VALUES (" + std::to_string(b.back().K) + ", " + std::to_string(b.back().V) + ")"), 0);
    }
  }

  static std::string N(const TA& r) { return r.N ? std::to_string(*r.N) : "<null>"; }
  // For queries whose row order is not under test: sorting both sides ignores the order but still
  // counts duplicates. The order is that of texts ("10" before "2"), which does no harm as both
  // sides use it.
  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<TA> a;
  std::vector<TB> b;
};

TEST_P(StatementModel, SelectsAgreeWithABruteForceComputation) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(session.CloseFiles(session.GetCurrentRltnSet()), 0);
    for (const char* name : {"a.dat", "b.dat"})
      rtl::Discard(session.DeleteRelation(name, "", 0, QlnSession::rfmNone, {}), "the round before's table, where there was one");
    // Without this the vectors would still hold the rows of the earlier seed, which the new tables
    // lack.
    a.clear();
    b.clear();
    Fill(seed);
    if (HasFatalFailure()) return;

    // Filters with BETWEEN, LIKE and NULL, in the order of several columns.
    TRows expected;
    for (const TA& r : a)
      if (r.K >= 1 && r.K <= 3 && r.S.front() == 'a') expected.push_back({std::to_string(r.K), r.S, std::to_string(r.Id)});
    // K is a single digit and may compare as text, but Ids reach 17 and must compare as numbers,
    // or "10" would come before "9". Ids are unique, so the order is total and the result is
    // compared without Sorted.
    std::sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
      if (x[0] != y[0]) return x[0] < y[0];
      if (x[1] != y[1]) return x[1] > y[1];
      return std::stoi(x[2]) < std::stoi(y[2]);
    });
    EXPECT_EQ(Query("SELECT K, S, Id FROM a WHERE K BETWEEN 1 AND 3 AND S LIKE 'a%' ORDER BY K, S DESC, Id"), expected);
    expected.clear();
    for (const TA& r : a)
      if (!r.N) expected.push_back({std::to_string(r.Id)});
    EXPECT_EQ(Sorted(Query("SELECT Id FROM a WHERE N IS NULL")), Sorted(expected));
    expected.clear();
    // A null N is neither above 3 nor below it, so the row is left out.
    for (const TA& r : a)
      if (r.N && *r.N > 3) expected.push_back({std::to_string(r.Id), N(r)});
    EXPECT_EQ(Sorted(Query("SELECT Id, N FROM a WHERE N > 3")), Sorted(expected));

    // Joins: in the WHERE, inner, left outer.
    expected.clear();
    for (const TA& r : a)
      for (const TB& s : b)
        if (r.K == s.K) expected.push_back({std::to_string(r.Id), std::to_string(s.V)});
    EXPECT_EQ(Sorted(Query("SELECT a.Id, b.V FROM a, b WHERE a.K = b.K")), Sorted(expected));
    EXPECT_EQ(Sorted(Query("SELECT a.Id, b.V FROM a JOIN b ON a.K = b.K")), Sorted(expected));
    // The expected rows are deliberately not cleared: a left join gives the inner join's rows plus
    // one row with a null V for each row of a without a partner.
    for (const TA& r : a)
      if (std::none_of(b.begin(), b.end(), [&](const TB& s) { return s.K == r.K; }))
        expected.push_back({std::to_string(r.Id), "<null>"});
    EXPECT_EQ(Sorted(Query("SELECT a.Id, b.V FROM a LEFT JOIN b ON a.K = b.K")), Sorted(expected));
    // A cross product with a condition on both tables.
    expected.clear();
    for (const TA& r : a)
      for (const TB& s : b)
        if (r.Id < s.V && s.V < 30) expected.push_back({std::to_string(r.Id), std::to_string(s.V)});
    EXPECT_EQ(Sorted(Query("SELECT a.Id, b.V FROM a, b WHERE a.Id < b.V AND b.V < 30")), Sorted(expected));

    // Grouping with HAVING and the aggregates.
    std::map<int, std::vector<const TA*>> groups;
    // The map walks its keys in ascending order, which is the order ORDER BY K asks for. The
    // pointers stay valid because a does not grow after Fill.
    for (const TA& r : a) groups[r.K].push_back(&r);
    expected.clear();
    for (const auto& [k, rows] : groups) {
      if (rows.size() < 2) continue;
      int sum = 0, top = -1000;
      for (const TA* r : rows) {
        sum += r->N.value_or(0);
        top = std::max(top, r->Id);
      }
      expected.push_back({std::to_string(k), std::to_string(rows.size()), std::to_string(sum), std::to_string(top)});
    }
    EXPECT_EQ(Query("SELECT K, COUNT(Id) AS C, SUM(N) AS T, MAX(Id) AS M FROM a GROUP BY K HAVING C > 1 ORDER BY K"),
              expected);

    // Parameters.
    std::unique_ptr<st::TQlnStatement> statement;
    // Prepared once and executed for each k, so values left from the previous execution would show
    // up as wrong rows.
    ASSERT_EQ(Prepare("SELECT Id FROM a WHERE K = :k AND S LIKE :s", statement), 0) << LastError();
    for (int k = 0; k < 5; ++k) {
      statement->SetParamValue(u"k", rtl::AnsiToWide(std::to_string(k)).c_str(), -1, QlnDataFile::ctInteger);
      statement->SetParamValue(u"s", u"%b%", -1, QlnDataFile::ctString);
      ASSERT_EQ(statement->Execute(st::tctStatic, false), 0) << LastError();
      cursor = statement->DetachResultCursor();
      expected.clear();
      for (const TA& r : a)
        if (r.K == k && r.S.find('b') != std::string::npos) expected.push_back({std::to_string(r.Id)});
      EXPECT_EQ(Sorted(Rows(*cursor)), Sorted(expected)) << k;
    }
    // Lets go of the last cursor before the next round closes and deletes the tables it was read
    // from.
    cursor.reset();
  }
}

// Grouped queries against a model: one row per group in ascending (or, for
// a DESC item, descending) order of the group values, by one and by two
// columns, a NULL group, HAVING, a computed column of the group's row and
// one over the aggregates, once walking the table in record order and once
// with indexes that lead with the group columns.
TEST_P(StatementModel, GroupedRowsAgreeWithAModel) {
  // At least 60 rows fall into at most 30 pairs of K and S, so some group has two rows or more and
  // the HAVING query cannot come out empty.
  Fill(7, 60);
  if (HasFatalFailure()) return;
  struct TGroup {
    int Count = 0, Sum = 0, Top = -1000;
  };
  // Groups the model's rows by whatever key returns. The map's order is the expected group order:
  // a pair compares K first and then S, and an empty optional comes before every number.
  auto groupsOf = [&](auto key) {
    std::map<decltype(key(a.front())), TGroup> groups;
    for (const TA& r : a) {
      TGroup& g = groups[key(r)];
      ++g.Count;
      g.Sum += r.Id;
      g.Top = std::max(g.Top, r.Id);
    }
    return groups;
  };
  const auto byKS = groupsOf([](const TA& r) { return std::make_pair(r.K, r.S); });
  const auto byK = groupsOf([](const TA& r) { return r.K; });
  const auto byN = groupsOf([](const TA& r) { return r.N; });

  TRows twoColumns, twoColumnsKDown, having, computed, overAggregates, nullGroups;
  for (const auto& [ks, g] : byKS) {
    twoColumns.push_back({std::to_string(ks.first), ks.second, std::to_string(g.Count), std::to_string(g.Sum)});
    if (g.Count > 1)
      having.push_back({std::to_string(ks.first), ks.second, std::to_string(g.Top), std::to_string(g.Count)});
  }
  // Only K descends. Walking byKS backwards would turn S round as well, so the K values are taken
  // in reverse and the pairs of each are read forward.
  for (auto k = byK.rbegin(); k != byK.rend(); ++k)
    for (const auto& [ks, g] : byKS)
      if (ks.first == k->first) twoColumnsKDown.push_back({std::to_string(ks.first), ks.second, std::to_string(g.Count)});
  // For K 2 with Ids 3 and 8, computed gets 2, 12, 11 and overAggregates gets 2, 13 (the sum 11
  // plus the count 2).
  for (const auto& [k, g] : byK) {
    computed.push_back({std::to_string(k), std::to_string(k + 10), std::to_string(g.Sum)});
    overAggregates.push_back({std::to_string(k), std::to_string(g.Sum + g.Count)});
  }
  for (const auto& [n, g] : byN)
    nullGroups.push_back({n ? std::to_string(*n) : "<null>", std::to_string(g.Count)});
  // Makes sure the random data really holds a null group; otherwise the last query would pass
  // without testing one.
  ASSERT_TRUE(std::any_of(byN.begin(), byN.end(), [](const auto& g) { return !g.first.has_value(); }));

  // The round without indexes must come first, since the indexes stay once made. Both rounds are
  // held to the same expected rows.
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with indexes" : "without indexes");
    if (indexed) {
      ASSERT_EQ(Run("CREATE INDEX aks ON a (K, S)"), 0) << LastError();
      ASSERT_EQ(Run("CREATE INDEX an ON a (N)"), 0) << LastError();
    }
    // Compared without Sorted although there is no ORDER BY: GROUP BY itself has to deliver the
    // groups in order.
    EXPECT_EQ(Query("SELECT K, S, COUNT(Id) AS C, SUM(Id) AS T FROM a GROUP BY K, S"), twoColumns);
    EXPECT_EQ(Query("SELECT K, S, COUNT(Id) AS C FROM a GROUP BY K DESC, S"), twoColumnsKDown);
    EXPECT_EQ(Query("SELECT K, S, MAX(Id) AS M, COUNT(Id) AS C FROM a GROUP BY K, S HAVING C > 1"), having);
    EXPECT_EQ(Query("SELECT K, K + 10 AS K10, SUM(Id) AS T FROM a GROUP BY K"), computed);
    EXPECT_EQ(Query("SELECT K, SUM(Id) + COUNT(Id) AS X FROM a GROUP BY K"), overAggregates);
    // Where a NULL sorts among the numbers is the key order's; each group
    // is there once.
    EXPECT_EQ(Sorted(Query("SELECT N, COUNT(Id) AS C FROM a GROUP BY N")), Sorted(nullGroups));
  }
}

INSTANTIATE_TEST_SUITE_P(Db, StatementModel, ::testing::Values(DbKind::Directory, DbKind::Container),
                         sqltest::KindName);

}  // namespace
