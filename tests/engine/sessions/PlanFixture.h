// Three tables ta, tb, tc of random rows (K the link key, V a value for
// conditions, S a text), the plans over them and a brute-force model of
// what a plan yields: nested loops over every record, no index, no skip.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "platform/CodePages.h"
#include "sessions/QlnQueryPlan.h"
#include "tables/Qln00.h"

namespace qlntest {

struct TPlanRow {
  int32_t K = 0;
  int32_t V = 0;
  std::string S;
};

// A join of the model: a table, or two sides joined on Left.K = Right.K.
struct TJoinSpec {
  QlnServices::TQlnRltnIdx Table = 0;  // a leaf
  std::shared_ptr<TJoinSpec> Left, Right;
  QlnQueryPlan::TQlnJoinType Type = QlnQueryPlan::tjtInnerJoin;
  QlnServices::TQlnRltnIdx LeftLink = 0, RightLink = 0;  // 0: no link
};
using TSpec = std::shared_ptr<TJoinSpec>;

inline TSpec Leaf(QlnServices::TQlnRltnIdx t) {
  auto s = std::make_shared<TJoinSpec>();
  s->Table = t;
  return s;
}
inline TSpec Join(TSpec l, TSpec r, QlnQueryPlan::TQlnJoinType type, QlnServices::TQlnRltnIdx ll,
                  QlnServices::TQlnRltnIdx rl) {
  auto s = std::make_shared<TJoinSpec>();
  s->Left = std::move(l);
  s->Right = std::move(r);
  s->Type = type;
  s->LeftLink = ll;
  s->RightLink = rl;
  return s;
}

// Record numbers by relation index (1..3); 0 for an empty record and for a
// relation outside the plan.
using TTuple = std::array<int32_t, 4>;
inline TTuple Merged(TTuple a, const TTuple& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

class PlanTest : public SessionTest {
 protected:
  static constexpr QlnServices::TQlnRltnIdx A = 1, B = 2, C = 3;

  // The three tables with n rows each, keys 0..keys - 1; with indexes,
  // tb and tc have an index on K ("byk").
  void MakeTables(uint32_t seed, int n, int keys, bool indexes) {
    std::mt19937 random(seed);
    const char* names[] = {"ta", "tb", "tc"};
    for (int t = 0; t < 3; ++t) {
      ASSERT_EQ(MakeTable(session, std::string(names[t]) + ".dat",
                          {{"K", QlnDataFile::ctInteger, 4}, {"V", QlnDataFile::ctInteger, 4}, {"S", QlnDataFile::ctString, 12}}),
                0);
      ASSERT_EQ(Open(names[t]), t + 1);
      for (int i = 0; i < n; ++i) {
        // Each table leaves some keys out, so both sides have unmatched rows.
        int32_t k = static_cast<int32_t>(random() % static_cast<uint32_t>(keys));
        if (k % 3 == t) k = (k + 1) % keys;
        const auto v = static_cast<int32_t>(random() % 10);
        std::string s;
        for (int j = static_cast<int>(random() % 5) + 1; j > 0; --j) s += static_cast<char>("aAbBc"[random() % 5]);
        AppendRow(static_cast<QlnServices::TQlnRltnIdx>(t + 1), {k, v, s});
      }
      if (indexes && t > 0) {
        ASSERT_EQ(Rel(static_cast<QlnServices::TQlnRltnIdx>(t + 1)).CreateIndex("K", std::string(names[t]) + "k", false, nullptr), 0);
      }
    }
  }

  QlnRelation::TQlnRelation& Rel(QlnServices::TQlnRltnIdx i) { return *session.GetRelation(i); }

  void AppendRow(QlnServices::TQlnRltnIdx t, const TPlanRow& row) {
    QlnDataFile::TQlnDataFile& f = *Rel(t).DataFile;
    f.NewDat();
    uint8_t* rec = f.RecBuffer.data();
    ASSERT_EQ(f.SetAsString(rec, 1, std::to_string(row.K)), 0);
    ASSERT_EQ(f.SetAsString(rec, 2, std::to_string(row.V)), 0);
    ASSERT_EQ(f.SetAsString(rec, 3, row.S), 0);
    ASSERT_EQ(Rel(t).AppendRec(true, 0), 0);
    model[t].push_back(row);
  }

  QlnQueryPlan::TLinkFields KeyFields(QlnServices::TQlnRltnIdx t) {
    QlnQueryPlan::TLinkFields v{};
    EXPECT_EQ(Qln00::CheckIV(Rel(t), "K", v), 0);
    return v;
  }

  // The plan of a spec, built in postfix order.
  void Build(QlnQueryPlan::TQlnQueryExecutionPlan& plan, const TSpec& spec) {
    if (spec->Table != 0) {
      plan.AddRelation(spec->Table);
      return;
    }
    Build(plan, spec->Left);
    Build(plan, spec->Right);
    const QlnQueryPlan::TLinkFields none{};
    plan.AddOperator(spec->Type, spec->LeftLink, spec->RightLink,
                     spec->LeftLink != 0 ? KeyFields(spec->LeftLink) : none,
                     spec->RightLink != 0 ? KeyFields(spec->RightLink) : none);
  }

  // Runs a plan of spec with condition text (empty: none) on a clone, as a
  // statement does: the tuples in the order of the plan. The relations'
  // current records must be the tuple's.
  std::vector<TTuple> Run(const TSpec& spec, const std::string& condition) {
    QlnQueryPlan::TQlnQueryExecutionPlan built(&session);
    built.BeginBuild();
    Build(built, spec);
    built.EndBuild();
    QlnQueryPlan::TQlnQueryExecutionPlan plan(built);
    if (!condition.empty()) {
      QlnServices::TQlnRltnIdxSet tables = 0;
      EXPECT_EQ(Services().Coder->Transform(1, plan.Condition, tables, rtl::AnsiToWide(condition)), 0) << condition;
    }
    plan.Initialize();
    // The read locks for the whole run, as a result set takes them.
    const QlnServices::TQlnRltnIdxSet all = session.GetCurrentRltnSet();
    EXPECT_EQ(session.AcquireLocks(all, false), 0);
    std::vector<TTuple> rows;
    for (bool more = plan.FindFirst(); more && rows.size() < 200000; more = plan.FindNext()) {
      TTuple tuple{};
      for (QlnServices::TQlnRltnIdx r : plan.RelationVector()) {
        const int32_t recNo = Rel(r).DataFile->CurRecNo;
        tuple[r] = recNo;
        const TPlanRow row = recNo != 0 ? model[r].at(static_cast<size_t>(recNo - 1)) : TPlanRow{};
        std::string k, s;
        Rel(r).DataFile->GetAsString(Rel(r).DataFile->RecBuffer.data(), 1, k, 255);
        Rel(r).DataFile->GetAsString(Rel(r).DataFile->RecBuffer.data(), 3, s, 255);
        EXPECT_EQ(k, recNo != 0 ? std::to_string(row.K) : "0") << "relation " << int(r) << " record " << recNo;
        EXPECT_EQ(s, row.S) << "relation " << int(r) << " record " << recNo;
      }
      rows.push_back(tuple);
    }
    EXPECT_EQ(session.ReleaseLocks(all, false), 0);
    return rows;
  }

  // --- The model

  const TPlanRow& Row(QlnServices::TQlnRltnIdx t, int32_t recNo) {
    static const TPlanRow empty;
    return recNo == 0 ? empty : model[t].at(static_cast<size_t>(recNo - 1));
  }

  // The rows of spec for the bindings of the relations outside it; a
  // relation in only walks the records of its set in record order,
  // without link.
  std::vector<TTuple> Model(const TSpec& spec, const TTuple& outside, QlnServices::TQlnRltnIdx linkSource, QlnServices::TQlnRltnIdx linked,
                            const std::map<QlnServices::TQlnRltnIdx, std::set<int32_t>>& only) {
    std::vector<TTuple> rows;
    if (spec->Table != 0) {
      const QlnServices::TQlnRltnIdx t = spec->Table;
      if (auto o = only.find(t); o != only.end()) {
        for (int32_t r : o->second) rows.push_back(One(t, r));
        return rows;
      }
      for (int32_t r = 1; r <= static_cast<int32_t>(model[t].size()); ++r) {
        if (linked == t) {
          const int32_t source = outside[linkSource];
          if (source == 0 || Row(linkSource, source).K != Row(t, r).K) continue;
        }
        rows.push_back(One(t, r));
      }
      return rows;
    }
    const bool linkedJoin = spec->LeftLink != 0;
    std::set<int32_t> matched;
    for (const TTuple& l : Model(spec->Left, outside, linkSource, linked, only)) {
      const TTuple bound = Merged(outside, l);
      // The inner link of this join takes precedence inside its right side.
      const auto right = linkedJoin ? Model(spec->Right, bound, spec->LeftLink, spec->RightLink, only)
                                    : Model(spec->Right, bound, linkSource, linked, only);
      if (linkedJoin && IsRightOuter(spec->Type) && bound[spec->LeftLink] != 0)
        for (int32_t r = 1; r <= static_cast<int32_t>(model[spec->RightLink].size()); ++r)
          if (Row(spec->RightLink, r).K == Row(spec->LeftLink, bound[spec->LeftLink]).K) matched.insert(r);
      for (const TTuple& r : right) rows.push_back(Merged(l, r));
      if (right.empty() && IsLeftOuter(spec->Type)) rows.push_back(l);
    }
    if (linkedJoin && IsRightOuter(spec->Type)) {
      auto restricted = only;
      for (int32_t r = 1; r <= static_cast<int32_t>(model[spec->RightLink].size()); ++r)
        if (!matched.count(r)) restricted[spec->RightLink].insert(r);
      if (!restricted.count(spec->RightLink)) restricted[spec->RightLink] = {};
      for (const TTuple& r : Model(spec->Right, outside, 0, 0, restricted)) rows.push_back(r);
    }
    return rows;
  }

  // The model's rows of spec that pass cond (a predicate on the rows of
  // the three tables, empty rows for record 0), sorted.
  template <class Cond>
  std::vector<TTuple> Expected(const TSpec& spec, Cond cond) {
    return Filtered(Model(spec, {}, 0, 0, {}), cond);
  }
  template <class Cond>
  std::vector<TTuple> Filtered(const std::vector<TTuple>& all, Cond cond) {
    std::vector<TTuple> rows;
    for (const TTuple& t : all)
      if (cond(Row(A, t[A]), Row(B, t[B]), Row(C, t[C]))) rows.push_back(t);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  static TTuple One(QlnServices::TQlnRltnIdx t, int32_t r) {
    TTuple x{};
    x[t] = r;
    return x;
  }

  std::map<QlnServices::TQlnRltnIdx, std::vector<TPlanRow>> model;
};

inline std::vector<TTuple> Sorted(std::vector<TTuple> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace qlntest
