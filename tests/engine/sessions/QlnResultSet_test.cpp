// Result sets: rows of a join sorted by up to nine parts against the model,
// navigation as a result set answers it, search, rows removed when their
// record is deleted through another cursor, and a sorter that overflows.
#include <gtest/gtest.h>

#include <cctype>

#include "PlanFixture.h"
#include "foundation/QlnSort.h"
#include "sessions/QlnResultSet.h"

namespace qlntest {
namespace {

using namespace QlnQueryPlan;  // NOLINT: the plan's types
using QlnResultSet::TQlnResultSet;

// One sort part of the model: the table (A or B), the column (1 K, 2 V,
// 3 S) and the direction.
struct TPart {
  QlnServices::TQlnRltnIdx Table;
  int Column;
  bool Descending;
};

class ResultSetTest : public PlanTest {
 protected:
  void SetUp() override { MakeTables(21, 80, 30, true); }
  void TearDown() override {
    for (auto& r : sets) r->UnregisterHandle();
  }

  // A result set of ta left outer join tb with every column, opened with
  // sort text.
  TQlnResultSet& Open(const std::string& sort, int16_t expectOpen = 0, const std::string& columns = "") {
    auto rs = std::make_unique<TQlnResultSet>(0, &session);
    auto plan = std::make_unique<TQlnQueryExecutionPlan>(&session);
    plan->BeginBuild();
    Build(*plan, spec);
    plan->EndBuild();
    rs->SetQueryExecutionPlan(std::move(plan));
    const bool all = columns.empty();
    EXPECT_EQ(rs->SetSchema({}, all ? "$ta.K\n$ta.V\n$ta.S\n$tb.K\n$tb.V\n$tb.S" : columns,
                            all ? "AK,AV,AS,BK,BV,BS" : "", sort),
              0)
        << sort << Services().LastErrorText;
    EXPECT_NE(rs->RegisterHandle(), 0);
    EXPECT_EQ(rs->Open(), expectOpen);
    sets.push_back(std::move(rs));
    return *sets.back();
  }

  // The tuples of the result set in row order.
  static std::vector<TTuple> Rows(TQlnResultSet& rs) {
    std::vector<TTuple> rows;
    for (int32_t r = 1; r <= rs.GetRecordCount(); ++r) {
      const std::vector<int32_t> t = rs.RowTuple(r);
      rows.push_back({0, t.at(0), t.at(1), 0});
    }
    return rows;
  }

  static int CompareText(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }

  // The model's rows in plan order, sorted stably by the parts.
  std::vector<TTuple> ExpectedOrder(const std::vector<TTuple>& planOrder, const std::vector<TPart>& parts) {
    std::vector<TTuple> rows = planOrder;
    std::stable_sort(rows.begin(), rows.end(), [&](const TTuple& x, const TTuple& y) {
      for (const TPart& p : parts) {
        const TPlanRow &a = Row(p.Table, x[p.Table]), &b = Row(p.Table, y[p.Table]);
        const int c = p.Column == 3 ? CompareText(a.S, b.S) : (p.Column == 1 ? (a.K > b.K) - (a.K < b.K) : (a.V > b.V) - (a.V < b.V));
        if (c != 0) return p.Descending ? c > 0 : c < 0;
      }
      return false;
    });
    return rows;
  }

  static std::string SortText(const std::vector<TPart>& parts) {
    std::string text;
    for (const TPart& p : parts) {
      if (!text.empty()) text += ", ";
      text += std::string(p.Descending ? "-" : "") + (p.Table == A ? "A" : "B") + "KVS"[p.Column - 1];
    }
    return text;
  }

  const TSpec spec = Join(Leaf(A), Leaf(B), tjtLeftOuterJoin, A, B);
  std::vector<std::unique_ptr<TQlnResultSet>> sets;
};

TEST_F(ResultSetTest, RowsComeSortedByUpToNineParts) {
  const std::vector<TTuple> planOrder = Rows(Open(""));
  ASSERT_EQ(Sorted(planOrder), Expected(spec, [](const TPlanRow&, const TPlanRow&, const TPlanRow&) { return true; }));
  const std::vector<std::vector<TPart>> cases = {
      {{A, 3, false}},
      {{B, 3, true}},
      {{A, 2, true}, {B, 3, false}},
      {{B, 2, false}, {A, 3, true}, {A, 1, false}},
      {{A, 3, false}, {B, 3, true}, {A, 2, false}, {B, 2, true}, {A, 1, false}, {B, 1, true},
       {A, 3, true}, {B, 2, false}, {A, 2, true}},
  };
  for (const auto& parts : cases)
    EXPECT_EQ(Rows(Open(SortText(parts))), ExpectedOrder(planOrder, parts)) << SortText(parts);
  // A tenth item is not read, whatever it names.
  std::vector<TPart> nine = cases.back();
  EXPECT_EQ(Rows(Open(SortText(nine) + ", nothing")), ExpectedOrder(planOrder, nine));
}

TEST_F(ResultSetTest, SchemaErrorsAnswerMinus46WithTheirLastError) {
  for (auto [columns, sort, error] : {std::tuple{"", "K, nothing", 98}, {"$ta.S + 'x'\n$tb.S + 'y'", "Column1, Column2", 11}}) {
    TQlnResultSet rs(0, &session);
    auto plan = std::make_unique<TQlnQueryExecutionPlan>(&session);
    plan->BeginBuild();
    Build(*plan, spec);
    plan->EndBuild();
    rs.SetQueryExecutionPlan(std::move(plan));
    EXPECT_EQ(rs.SetSchema({}, columns, "", sort), -46) << sort;
    EXPECT_EQ(Services().LastError, -error) << sort;
    EXPECT_THROW(rs.SetQueryExecutionPlan(std::make_unique<TQlnQueryExecutionPlan>(&session)), rtl::EAssertionFailed);
    try {
      rs.Recalc();
      FAIL();
    } catch (const rtl::EAssertionFailed& e) {
      EXPECT_NE(e.Message().find("Not yet implemented"), std::string::npos);
    }
  }
}

TEST_F(ResultSetTest, NavigationAnswersAsAResultSet) {
  TQlnResultSet& rs = Open("-BV, AS");
  const int32_t n = rs.GetRecordCount();
  ASSERT_GT(n, 2);
  EXPECT_EQ(rs.GetRecordNo(), 0);
  EXPECT_EQ(rs.First(), 1);
  EXPECT_EQ(rs.GetRecordNo(), 1);
  EXPECT_EQ(rs.GetPhysicalRecordNo(), rs.RowTuple(1).at(0));
  // The current row's values are in the column record and the relations.
  std::string s;
  EXPECT_EQ(rs.GetFieldAsString(nullptr, "AS", s, 255), 0);
  EXPECT_EQ(s, Row(A, rs.RowTuple(1).at(0)).S);
  EXPECT_EQ(rs.MoveBy(n - 1), 1);
  EXPECT_EQ(rs.GetRecordNo(), n);
  EXPECT_EQ(rs.MoveBy(1), -11);
  EXPECT_EQ(rs.GetRecordNo(), n);
  EXPECT_EQ(rs.NextRecNo(true), 1);
  EXPECT_EQ(rs.GetRecordNo(), 0);
  EXPECT_EQ(rs.Last(), 1);
  EXPECT_EQ(rs.MoveBy(-(n + 5)), -11);
  EXPECT_EQ(rs.GetRecordNo(), 1);
  EXPECT_EQ(rs.MoveBy(0), 1);
  EXPECT_EQ(rs.SetRecordNo(0), -11);
  EXPECT_EQ(rs.SetRecordNo(n + 1), -11);
  EXPECT_EQ(rs.SetRecordNo(2), 2);
  EXPECT_EQ(rs.FirstRecNo(false), 0);
  EXPECT_EQ(rs.GetRecordNo(), n);
  EXPECT_EQ(rs.SetAccess("markierung", false), 0);
  EXPECT_EQ(rs.SetAccess("byname", false), -15);
  EXPECT_EQ(rs.SetAccess("", false), -15);
  EXPECT_EQ(rs.First(), -11);  // no access marks
  for (int32_t m : {2, 5}) QlnMarks::SetMark(rs.AccessMarks, m);
  EXPECT_EQ(rs.First(), 1);
  EXPECT_EQ(rs.GetRecordNo(), 2);
  EXPECT_EQ(rs.MoveBy(1), 1);
  EXPECT_EQ(rs.GetRecordNo(), 5);
  EXPECT_EQ(rs.MoveBy(1), -11);
  EXPECT_EQ(rs.NextRecNo(false), 0);
  EXPECT_EQ(rs.GetRecordNo(), 2);
  EXPECT_FALSE(rs.CanModify());
  EXPECT_THROW(rs.SetSequenceNo(1), rtl::EAssertionFailed);
}

TEST_F(ResultSetTest, SearchMarksPassingRowsAndStopsOnRequest) {
  TQlnResultSet& rs = Open("AV");
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(Services().Coder->Transform(1, code, tables, u"$tb.V > 5"), 0);
  std::vector<int32_t> passing;
  for (int32_t r = 1; r <= rs.GetRecordCount(); ++r)
    if (Row(B, rs.RowTuple(r).at(1)).V > 5) passing.push_back(r);
  ASSERT_FALSE(passing.empty());
  ASSERT_EQ(rs.SetRecordNo(3), 3);
  EXPECT_EQ(rs.Search(code, 1, nullptr), static_cast<int32_t>(passing.size()));
  EXPECT_EQ(rs.GetRecordNo(), 3);
  std::vector<int32_t> marks;
  for (QlnMarks::TMarkItem* m = rs.FilterMarks.First; m != nullptr; m = m->Next) marks.push_back(m->RecNo);
  EXPECT_EQ(marks, passing);
  EXPECT_EQ(rs.GotoMark(1, true), 1);
  EXPECT_EQ(rs.GetRecordNo(), passing.front());
  EXPECT_EQ(rs.Search(code, 5, nullptr), 1);
  EXPECT_EQ(rs.GetRecordNo(), passing.front());
  EXPECT_EQ(rs.Search(code, 9, nullptr), QlnCursorFilter::ErrInvalidMode);
  // A progress that answers other than 0 stops before the first row.
  EXPECT_EQ(rs.Search(code, 3, [](int32_t, int32_t) -> int16_t { return 2; }), 0);
}

TEST_F(ResultSetTest, ADeletedRecordTakesItsRowsAndTheMarksKeepTheirRows) {
  TQlnResultSet& rs = Open("BS");
  // A record of tb that is in several rows.
  std::map<int32_t, int> uses;
  for (int32_t r = 1; r <= rs.GetRecordCount(); ++r) ++uses[rs.RowTuple(r).at(1)];
  int32_t victim = 0;
  for (auto [rec, n] : uses)
    if (rec != 0 && n >= 2) victim = rec;
  ASSERT_NE(victim, 0);
  const int32_t last = static_cast<int32_t>(model[B].size());
  // Every third row marked; each mark's row before the deletion.
  std::vector<std::vector<int32_t>> markedRows;
  for (int32_t r = 1; r <= rs.GetRecordCount(); r += 3) {
    QlnMarks::SetMark(rs.FilterMarks, r);
    markedRows.push_back(rs.RowTuple(r));
  }
  Rel(B).DataFile->CurRecNo = victim;
  bool notAdvanced = false;
  ASSERT_EQ(Rel(B).DelRec(true, true, 0, notAdvanced), 0);
  // The last record moved into the hole.
  for (int32_t r = 1; r <= rs.GetRecordCount(); ++r) EXPECT_NE(rs.RowTuple(r).at(1), last) << r;
  std::vector<std::vector<int32_t>> expected;
  for (auto t : markedRows) {
    if (t.at(1) == victim) continue;
    if (t.at(1) == last) t[1] = victim;
    expected.push_back(t);
  }
  std::vector<std::vector<int32_t>> now;
  for (QlnMarks::TMarkItem* m = rs.FilterMarks.First; m != nullptr; m = m->Next) now.push_back(rs.RowTuple(m->RecNo));
  EXPECT_EQ(now, expected);
  int rows = 0;
  for (auto [rec, n] : uses) rows += rec == victim ? 0 : n;
  EXPECT_EQ(rs.GetRecordCount(), rows);
}

TEST_F(ResultSetTest, ASorterOverflowIsAnErrorNotAnEmptyResult) {
  Services().Sorter->SetMemoryLimit(2000);
  TQlnResultSet& rs = Open("AS", QlnResultSet::ErrNotEnoughMemory);
  Services().Sorter->SetMemoryLimit(0);
  EXPECT_EQ(Services().LastError, -99);
  EXPECT_EQ(rs.GetRecordCount(), 0);
}

}  // namespace
}  // namespace qlntest
