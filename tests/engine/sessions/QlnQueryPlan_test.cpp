// Query plans: joins of two and three tables of every join type, through
// indexes the tables have and indexes the plan makes, against the
// brute-force model, with conditions that fail on either side (so that the
// fail position skips on both sides of outer joins).
#include <gtest/gtest.h>

#include <functional>

#include "PlanFixture.h"

namespace qlntest {
namespace {

using namespace QlnQueryPlan;  // NOLINT: the plan's types

using TCond = std::function<bool(const TPlanRow&, const TPlanRow&, const TPlanRow&)>;
struct TCondCase {
  const char* Text;
  TCond Model;
};

// Conditions over the three tables; an empty row reads K = V = 0, S "".
const std::vector<TCondCase>& Conditions() {
  static const std::vector<TCondCase> cases = {
      {"", [](const TPlanRow&, const TPlanRow&, const TPlanRow&) { return true; }},
      {"$ta.V > 4", [](const TPlanRow& a, const TPlanRow&, const TPlanRow&) { return a.V > 4; }},
      {"NOT ($ta.V > 3)", [](const TPlanRow& a, const TPlanRow&, const TPlanRow&) { return !(a.V > 3); }},
      {"$tb.V < 3", [](const TPlanRow&, const TPlanRow& b, const TPlanRow&) { return b.V < 3; }},
      {"NOT ($tb.V > 6) AND $ta.V <> 2",
       [](const TPlanRow& a, const TPlanRow& b, const TPlanRow&) { return !(b.V > 6) && a.V != 2; }},
      {"$ta.V = $tb.V OR $tc.V = 1",
       [](const TPlanRow& a, const TPlanRow& b, const TPlanRow& c) { return a.V == b.V || c.V == 1; }},
      {"NOT ($tc.V > 5) AND NOT ($ta.V < 2)",
       [](const TPlanRow& a, const TPlanRow&, const TPlanRow& c) { return !(c.V > 5) && !(a.V < 2); }},
  };
  return cases;
}

constexpr TQlnJoinType kTypes[] = {tjtInnerJoin, tjtLeftOuterJoin, tjtRightOuterJoin, tjtFullOuterJoin};

struct TShape {
  const char* Name;
  std::function<TSpec(TQlnJoinType, TQlnJoinType)> Make;
};

const std::vector<TShape>& Shapes() {
  static const std::vector<TShape> shapes = {
      {"(ta x tb) x tc on tb",
       [](TQlnJoinType t1, TQlnJoinType t2) {
         return Join(Join(Leaf(1), Leaf(2), t1, 1, 2), Leaf(3), t2, 2, 3);
       }},
      {"(ta x tb) x tc on ta",
       [](TQlnJoinType t1, TQlnJoinType t2) {
         return Join(Join(Leaf(1), Leaf(2), t1, 1, 2), Leaf(3), t2, 1, 3);
       }},
      {"ta x (tb x tc)",
       [](TQlnJoinType t1, TQlnJoinType t2) {
         return Join(Leaf(1), Join(Leaf(2), Leaf(3), t1, 2, 3), t2, 1, 2);
       }},
  };
  return shapes;
}

class PlanJoinTest : public PlanTest, public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(PlanJoinTest, TwoTablesOfEveryJoinTypeMatchTheModel) {
  const auto [seed, indexes] = GetParam();
  MakeTables(seed, 150, 60, indexes);
  for (TQlnJoinType type : kTypes)
    for (const TCondCase& c : Conditions()) {
      if (std::string(c.Text).find("$tc") != std::string::npos) continue;  // tc takes no part
      const TSpec spec = Join(Leaf(A), Leaf(B), type, A, B);
      EXPECT_EQ(Sorted(Run(spec, c.Text)), Expected(spec, c.Model)) << "join " << int(type) << " where " << c.Text;
    }
}

TEST_P(PlanJoinTest, ThreeTablesOfEveryJoinTypeMatchTheModel) {
  const auto [seed, indexes] = GetParam();
  MakeTables(seed, 70, 30, indexes);
  for (const TShape& shape : Shapes())
    for (TQlnJoinType t1 : kTypes)
      for (TQlnJoinType t2 : kTypes) {
        const TSpec spec = shape.Make(t1, t2);
        const std::vector<TTuple> all = Model(spec, {}, 0, 0, {});
        for (const TCondCase& c : Conditions())
          EXPECT_EQ(Sorted(Run(spec, c.Text)), Filtered(all, c.Model))
              << shape.Name << " joins " << int(t1) << "," << int(t2) << " where " << c.Text;
      }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlanJoinTest,
                         ::testing::Values(std::tuple{11u, true}, std::tuple{12u, false}, std::tuple{13u, true}));

class PlanBuildTest : public PlanTest {
 protected:
  void SetUp() override { MakeTables(5, 4, 3, false); }
};

TEST_F(PlanBuildTest, CrossJoinEnumeratesEveryCombinationBeforeTheCondition) {
  // 3 and 4 records: 12 rows, the first table outermost.
  while (model[A].size() > 3) {
    Rel(A).DataFile->CurRecNo = static_cast<int32_t>(model[A].size());
    bool notAdvanced = false;
    ASSERT_EQ(Rel(A).DelRec(true, true, 0, notAdvanced), 0);
    model[A].pop_back();
  }
  const TSpec spec = Join(Leaf(A), Leaf(B), tjtNone, 0, 0);
  const std::vector<TTuple> rows = Run(spec, "");
  ASSERT_EQ(rows.size(), 12u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][A], static_cast<int32_t>(i / 4 + 1));
    EXPECT_EQ(rows[i][B], static_cast<int32_t>(i % 4 + 1));
  }
  EXPECT_EQ(Run(spec, "$ta.V > 4").size(),
            Expected(spec, [](const TPlanRow& a, const TPlanRow&, const TPlanRow&) { return a.V > 4; }).size());
}

TEST_F(PlanBuildTest, BuildingErrorsAreCatchableWithTheirTexts) {
  TQlnQueryExecutionPlan plan(&session);
  plan.BeginBuild();
  plan.AddRelation(A);
  try {
    plan.AddRelation(A);
    FAIL() << "a relation added twice";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(TextRelationTwice), std::string::npos) << e.Message();
  }
  EXPECT_THROW(plan.AddOperator(tjtInnerJoin, A, B, KeyFields(A), KeyFields(B)), rtl::EAssertionFailed);
  plan.AddRelation(B);
  // tc is not in the plan: the link is invalid, and the build goes on.
  try {
    plan.AddOperator(tjtInnerJoin, A, C, KeyFields(A), KeyFields(C));
    FAIL() << "an invalid link";
  } catch (const EQlnQueryPlan& e) {
    EXPECT_EQ(e.Message(), "Invalid link");
  }
  // The sides in the other order: the link is mirrored onto the tree.
  plan.AddOperator(tjtLeftOuterJoin, B, A, KeyFields(B), KeyFields(A));
  plan.EndBuild();
  EXPECT_EQ(plan.RelationVector(), (std::vector<QlnServices::TQlnRltnIdx>{A, B}));
  auto* op = dynamic_cast<TQlnQueryOperatorNode*>(plan.Root());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->LeftLink, A);
  EXPECT_EQ(op->RightLink, B);
  EXPECT_EQ(op->JoinType, tjtLeftOuterJoin);
  EXPECT_THROW(plan.EndBuild(), rtl::EAssertionFailed);
}

TEST_F(PlanBuildTest, SetLinkTakesTheLowestSeparatingOperatorAndMirrorsTheJoinType) {
  TQlnQueryExecutionPlan plan(&session);
  plan.BeginBuild();
  plan.AddRelation(A);
  plan.AddRelation(B);
  plan.AddOperator(tjtNone, 0, 0, {}, {});
  plan.AddRelation(C);
  plan.AddOperator(tjtNone, 0, 0, {}, {});
  plan.EndBuild();
  EXPECT_FALSE(plan.HasLink(A, B));
  // (ta x tb) x tc: the link of tc and tb is the root's, given with tc first.
  ASSERT_TRUE(plan.SetLink(tjtLeftOuterJoin, C, B, KeyFields(C), KeyFields(B)));
  auto* root = dynamic_cast<TQlnQueryOperatorNode*>(plan.Root());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->JoinType, tjtRightOuterJoin);
  EXPECT_EQ(root->LeftLink, B);
  EXPECT_EQ(root->RightLink, C);
  ASSERT_TRUE(plan.SetLink(tjtInnerJoin, A, B, KeyFields(A), KeyFields(B)));
  EXPECT_FALSE(plan.SetLink(tjtInnerJoin, A, B, KeyFields(A), KeyFields(B)));
  EXPECT_FALSE(plan.HasLink(A, C));
}

// A key range on the side an outer join pads would turn "no record passes
// the condition" into "no record", which the join answers with a padded row
// that the condition may then pass: that side takes no range.
TEST_F(PlanBuildTest, TheSideAnOuterJoinPadsTakesNoKeyRange) {
  const QlnRelation::TKeyBuffer key{};
  for (TQlnJoinType type : {tjtNone, tjtInnerJoin, tjtLeftOuterJoin, tjtRightOuterJoin, tjtFullOuterJoin}) {
    SCOPED_TRACE(int(type));
    TQlnQueryExecutionPlan plan(&session);
    plan.BeginBuild();
    Build(plan, Join(Leaf(A), Leaf(B), type, 0, 0));
    plan.EndBuild();
    EXPECT_EQ(plan.SetFilter(A, 1, &key, &key), !IsRightOuter(type));
    EXPECT_EQ(plan.SetFilter(B, 1, &key, nullptr), !IsLeftOuter(type));
    // A node takes one range only.
    EXPECT_FALSE(plan.SetFilter(B, 1, &key, &key));
  }
}

TEST_F(PlanBuildTest, APlanCloneRunsOnItsOwnAndNeedsAnIndexItCanMake) {
  const TSpec spec = Join(Leaf(A), Leaf(B), tjtFullOuterJoin, A, B);
  const auto expected = Expected(spec, [](const TPlanRow&, const TPlanRow&, const TPlanRow&) { return true; });
  // Two runs: the second finds the index the first one made.
  EXPECT_EQ(Sorted(Run(spec, "")), expected);
  EXPECT_EQ(Sorted(Run(spec, "")), expected);
  // A table beyond the size for temporary indexes cannot be linked without
  // an index of its own.
  for (int i = 0; i < 1001; ++i) AppendRow(C, {i, 0, "x"});
  TQlnQueryExecutionPlan plan(&session);
  plan.BeginBuild();
  plan.AddRelation(A);
  plan.AddRelation(C);
  plan.AddOperator(tjtInnerJoin, A, C, KeyFields(A), KeyFields(C));
  plan.EndBuild();
  try {
    plan.Initialize();
    FAIL() << "no index";
  } catch (const EQlnQueryPlan& e) {
    EXPECT_EQ(e.Message(), "Could not create index.");
  }
}

}  // namespace
}  // namespace qlntest
