// Filters, subset filters, marking and searching of a table cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "foundation/QlnInterfaceCodes.h"
#include "platform/CodePages.h"

namespace {

using QlnBrowser::TQlnBrowser;
using QlnRelation::IndexZgr;
using QlnRelation::MarkZgr;
using QlnRelation::NummerZgr;
using qlntest::TItem;
using qlntest::Numbers;

class Filters : public qlntest::CursorTest {
 protected:
  static Numbers Sorted(const QlnMarks::MarkList& list) {
    Numbers v = qlntest::MarkNumbers(list);
    std::sort(v.begin(), v.end());
    return v;
  }
  template <class Pass>
  Numbers Where(Pass pass) {
    return Ordered(pass, [](const TItem&, const TItem&) { return false; });
  }
};

TEST_F(Filters, AFilterSelectsAndTheActiveFilterBecomesTheAccessPath) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetFilter(u"Qty = 3 OR Price > 85", 1), 0);
  const Numbers matches = Where([](const TItem& t) { return t.Qty == 3 || t.Price > 85; });
  EXPECT_EQ(Sorted(c.FilterMarks), matches);
  // The current record matches: it stays.
  ASSERT_EQ(c.SetRecordNo(13), 13);
  ASSERT_EQ(c.ActivateFilter(true), 0);
  EXPECT_EQ(c.AccessKind, MarkZgr);
  EXPECT_EQ(c.CurRecNo, 13);
  Numbers walked = Walk(c, true);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, matches);
  ASSERT_EQ(c.ActivateFilter(false), 0);
  EXPECT_EQ(c.AccessKind, NummerZgr);
  EXPECT_EQ(Sorted(c.FilterMarks), matches);
  EXPECT_EQ(c.ActivateFilter(false), QlnCode::InvalidAccess);
  // A record that does not match moves to the last match.
  ASSERT_EQ(c.SetRecordNo(2), 2);
  ASSERT_EQ(c.ActivateFilter(true), 0);
  int16_t status = 0;
  EXPECT_EQ(c.CurRecNo, QlnMarks::FindLastMark(c.AccessMarks, status));
  EXPECT_EQ(NameOf(c), model[static_cast<size_t>(c.CurRecNo - 1)].Name);
  ASSERT_EQ(c.ActivateFilter(false), 0);
  // Nothing matches: on, but no record.
  ASSERT_EQ(c.SetFilter(u"Qty > 100", 1), 0);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  EXPECT_EQ(c.ActivateFilter(true), 1);
  ASSERT_EQ(c.ActivateFilter(false), 0);
  // A condition that does not compile keeps the marks.
  ASSERT_EQ(c.SetFilter(u"Qty = 3", 1), 0);
  EXPECT_EQ(c.SetFilter(u"Qty = = 3", 1), QlnCode::InvalidCondition);
  EXPECT_NE(Services().LastError, 0);
  EXPECT_EQ(Sorted(c.FilterMarks), Where([](const TItem& t) { return t.Qty == 3; }));
}

TEST_F(Filters, AnActiveFilterFollowsTheIndexAndTakesNewMatchesAtOnce) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetIndex("byprice.ind"), 0);
  ASSERT_EQ(c.SetFilter(u"Qty = 5", 1), 0);
  ASSERT_EQ(c.ActivateFilter(true), 0);
  const Numbers byPrice = Ordered([](const TItem& t) { return t.Qty == 5; }, qlntest::ByPrice);
  EXPECT_EQ(Walk(c, true), byPrice);
  // A record written while the filter is active joins its list.
  Append({"N01", 5, 0.5});
  c.CurRecNo = 61;
  ASSERT_EQ(c.ReadRel(), 0);
  c.AddRecordToMarkLists();
  EXPECT_EQ(c.AccessMarks.First->RecNo, 61);  // the cheapest comes first
}

TEST_F(Filters, ASubsetFilterAlwaysRestrictsTheAccessPath) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetSubsetFilter(u"Qty < 3", 1), 0);
  EXPECT_EQ(c.SetSubsetFilter(u"Qty <", 1), QlnCode::InvalidCondition);
  ASSERT_EQ(c.SetSubsetFilter(u"Qty < 3", 1), 0);
  ASSERT_EQ(c.Recalc(), 0);
  EXPECT_EQ(c.AccessKind, MarkZgr);
  const Numbers subset = Where([](const TItem& t) { return t.Qty < 3; });
  Numbers walked = Walk(c, true);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, subset);
  // A filter inside the subset.
  ASSERT_EQ(c.SetFilter(u"Price > 40", 1), 0);
  ASSERT_EQ(c.ActivateFilter(true), 0);
  walked = Walk(c, true);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, Where([](const TItem& t) { return t.Qty < 3 && t.Price > 40; }));
  ASSERT_EQ(c.ActivateFilter(false), 0);
  walked = Walk(c, true);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, subset);
}

TEST_F(Filters, SearchInEachMode) {
  TQlnBrowser& c = NewCursor();
  const auto qty = [](int q) { return [q](const TItem& t) { return t.Qty == q; }; };
  EXPECT_EQ(c.Mark(u"Qty = 4", 1, nullptr), 6);
  EXPECT_EQ(Sorted(c.FilterMarks), Where(qty(4)));
  // Adding again adds nothing twice.
  EXPECT_EQ(c.Mark(u"Qty = 4", 1, nullptr), 6);
  EXPECT_EQ(c.FilterMarks.Count, 6);
  // Removing takes only marked records out.
  EXPECT_EQ(c.Mark(u"Qty = 4 AND Price > 50 OR Qty = 6", 3, nullptr), 9);
  EXPECT_EQ(Sorted(c.FilterMarks), Where([](const TItem& t) { return t.Qty == 4 && t.Price <= 50; }));
  // Toggling flips each hit.
  EXPECT_EQ(c.Mark(u"Qty = 4 OR Qty = 7", 2, nullptr), 12);
  EXPECT_EQ(Sorted(c.FilterMarks),
            Where([](const TItem& t) { return t.Qty == 7 || (t.Qty == 4 && t.Price > 50); }));
  ASSERT_EQ(c.UnMark(), 0);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  // Stopping at the first hit (mode 4 without reading, 5 with).
  ASSERT_EQ(c.SetRecordNo(1), 1);
  const std::string before = NameOf(c);
  EXPECT_EQ(c.Mark(u"Price = 30", 4, nullptr), 1);
  EXPECT_EQ(c.CurRecNo, 20);
  EXPECT_EQ(NameOf(c), before);
  EXPECT_EQ(c.Mark(u"Price = 45", 5, nullptr), 1);
  EXPECT_EQ(c.CurRecNo, 30);
  EXPECT_EQ(NameOf(c), model[29].Name);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  // Case and partial comparison of texts.
  EXPECT_EQ(c.Mark(u"Name = 'n01'", 1, nullptr), 0);
  EXPECT_GT(c.Mark(u"Name = 'n01'", 1 | 0x10, nullptr), 0);
  // Mode words outside 1..5 and conditions that do not compile are refused.
  for (uint16_t mode : {0, 6, 15, 0x30}) {
    EXPECT_EQ(c.Mark(u"Qty = 1", mode, nullptr), QlnCode::Unspecified) << mode;
    EXPECT_EQ(c.SetFilter(u"Qty = 1", mode), QlnCode::Unspecified) << mode;
    EXPECT_EQ(Services().LastErrorText, "Invalid mode in TQlnBrowser.Search");
    Services().SetLastError(0, "");
    EXPECT_EQ(c.SetSubsetFilter(u"Qty = 1", mode), QlnCode::Unspecified) << mode;
    EXPECT_EQ(Services().LastErrorText, "Invalid mode in TQlnBrowser.Search");
  }
  EXPECT_EQ(c.Mark(u"Qty = = 1", 1, nullptr), QlnCode::InvalidExpression);
}

// A search over many records decides them through the condition's native
// test after its first few: the solver interprets a handful, not one per
// record, and every condition finds what the solver finds. A condition
// without a native test (an alternative) stays with the solver throughout.
TEST_F(Filters, ALongSearchTestsItsRecordsNativelyWithTheSameHits) {
  TQlnBrowser& c = NewCursor();
  const uint64_t allRecords = model.size();
  struct TCase {
    const char16_t* Condition;
    uint16_t Options;
    bool (*Pass)(const TItem&);
    bool Native;
  };
  const TCase cases[] = {
      {u"Qty = 4", 0, [](const TItem& t) { return t.Qty == 4; }, true},
      {u"Price > 40 and Qty <> 3", 0, [](const TItem& t) { return t.Price > 40 && t.Qty != 3; }, true},
      {u"not (Price <= 12)", 0, [](const TItem& t) { return t.Price > 12; }, true},
      {u"Name = 'N05'", 0, [](const TItem& t) { return t.Name == "N05"; }, true},
      {u"Name = 'n05'", 0, [](const TItem&) { return false; }, true},
      {u"Name = 'n05'", 0x10, [](const TItem& t) { return t.Name == "N05"; }, true},
      {u"Name = 'n1*'", 0x30, [](const TItem& t) { return t.Name.starts_with("N1"); }, true},
      {u"Name = 'N1*' and Qty > 4", 0x20, [](const TItem& t) { return t.Name.starts_with("N1") && t.Qty > 4; }, true},
      {u"Qty = 4 OR Qty = 7", 0, [](const TItem& t) { return t.Qty == 4 || t.Qty == 7; }, false},
  };
  for (const TCase& k : cases) {
    const std::string shown = rtl::WideToAnsi(k.Condition);
    ASSERT_EQ(c.UnMark(), 0);
    const uint64_t before = QlnBrowser::SearchCounts().SolverDecisions;
    const Numbers expected = Where(k.Pass);
    EXPECT_EQ(c.Mark(k.Condition, static_cast<uint16_t>(1 | k.Options), nullptr), static_cast<int32_t>(expected.size()))
        << shown;
    EXPECT_EQ(Sorted(c.FilterMarks), expected) << shown;
    const uint64_t decided = QlnBrowser::SearchCounts().SolverDecisions - before;
    if (k.Native) EXPECT_LE(decided, 8U) << shown;
    else EXPECT_EQ(decided, allRecords) << shown;
    // Stopping at the first hit stands on a hit.
    if (!expected.empty()) {
      ASSERT_EQ(c.SetRecordNo(1), 1);
      EXPECT_EQ(c.Mark(k.Condition, static_cast<uint16_t>(5 | k.Options), nullptr), 1) << shown;
      EXPECT_TRUE(std::find(expected.begin(), expected.end(), c.CurRecNo) != expected.end()) << shown;
    }
  }
}

// The choice of an index for a search runs the condition once for each
// index whose first part is a column the condition names, to learn its key
// range; when the index chosen is the last one tried, it keeps the range
// of that run, and only another one is set by a run of its own. The search
// finds the same records whichever index serves it.
TEST_F(Filters, AnIndexChoiceRunsTheConditionOncePerIndexItMayNarrow) {
  TQlnBrowser& c = NewCursor();
  // The indexes, tried in this order: byname (Name), byqty (-Qty, Name),
  // byprice (Price).
  struct TCase {
    const char16_t* Condition;
    bool (*Pass)(const TItem&);
    uint64_t Runs;
    std::vector<uint16_t> Named;  // the columns named: Name 1, Qty 2, Price 3
  };
  const TCase cases[] = {
      {u"Price >= 30 and Price < 45", [](const TItem& t) { return t.Price >= 30 && t.Price < 45; }, 1, {3}},
      {u"Price = 45", [](const TItem& t) { return t.Price == 45; }, 1, {3}},
      // byname and byprice tried, byname chosen and run again.
      {u"Name = 'N05' and Price > 20", [](const TItem& t) { return t.Name == "N05" && t.Price > 20; }, 3, {1, 3}},
      // byname and byqty tried, byqty chosen.
      {u"Qty = 4 and Name > 'N10'", [](const TItem& t) { return t.Qty == 4 && t.Name > "N10"; }, 2, {2, 1}},
      {u"Qty = 4 OR Qty = 7", [](const TItem& t) { return t.Qty == 4 || t.Qty == 7; }, 1, {2}},
      {u"Upper(Name) = 'N05'", [](const TItem& t) { return t.Name == "N05"; }, 1, {1}},
      {u"Qty * 2 > 100", [](const TItem&) { return false; }, 1, {2}},
  };
  // The choice with the named columns is the choice over every index: the
  // same index, rating and range.
  QlnServices::TQlnSolverBase& solver = *Services().Solver;
  const auto choose = [&](const std::string& code, const std::vector<uint16_t>* named) {
    QlnRelation::TQlnRelation& r = Rel();
    r.AccessKind = NummerZgr;
    r.ClrFilter();
    uint8_t savedIndex = 0;
    QlnRelation::ZugriffsArt savedAccess = NummerZgr;
    r.CheckIndexAutomatik(code, savedIndex, savedAccess, named);
    const auto range = [](const std::unique_ptr<QlnRelation::TKeyBuffer>& key) {
      return key ? std::vector<uint8_t>(key->begin(), key->end()) : std::vector<uint8_t>();
    };
    const auto choice = std::tuple(solver.SetIndexRanges, r.CurIndex, solver.SetIndexRanges ? solver.GetPriority() : 0,
                                   range(r.RangeStart), range(r.RangeEnd));
    r.ClearIndexAutomatik(savedIndex, savedAccess);
    return choice;
  };
  for (const TCase& k : cases) {
    std::string code;
    ASSERT_EQ(c.TokenizeSelection(code, k.Condition), 0);
    session.SetPrimaryRelation(kHdl);
    EXPECT_EQ(choose(code, &k.Named), choose(code, nullptr)) << rtl::WideToAnsi(k.Condition);
  }
  for (const TCase& k : cases) {
    const std::string shown = rtl::WideToAnsi(k.Condition);
    ASSERT_EQ(c.UnMark(), 0);
    const uint64_t before = QlnRelation::IndexChoiceRuns();
    const Numbers expected = Where(k.Pass);
    EXPECT_EQ(c.Mark(k.Condition, 1, nullptr), static_cast<int32_t>(expected.size())) << shown;
    EXPECT_EQ(Sorted(c.FilterMarks), expected) << shown;
    EXPECT_EQ(QlnRelation::IndexChoiceRuns() - before, k.Runs) << shown;
  }
}

TEST_F(Filters, SearchOverTheMarksAndProgressThatStops) {
  TQlnBrowser& c = NewCursor();
  for (int32_t n = 1; n <= 60; n += 2) QlnMarks::SetMark(c.FilterMarks, n);
  ASSERT_EQ(c.SetAccess("Markierung", true), 0);
  // In mark access only the access marks are searched.
  EXPECT_EQ(c.Mark(u"Qty = 4", 1, nullptr), 0);
  EXPECT_EQ(c.Mark(u"Qty = 3", 1, nullptr), 6);
  // An active filter that matched nothing: a search finds nothing either.
  ASSERT_EQ(c.SetAccess("Nummer", false), 0);
  ASSERT_EQ(c.SetFilter(u"Qty > 100", 1), 0);
  ASSERT_EQ(c.ActivateFilter(true), 1);
  EXPECT_EQ(c.Mark(u"Qty = 3", 1, nullptr), 0);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  ASSERT_EQ(c.ActivateFilter(false), 0);
  ASSERT_EQ(c.UnMark(), 0);
  static int calls = 0;
  calls = 0;
  const QlnCursorFilter::TQlnProgress stopAtTheThird = [](int32_t, int32_t) -> int16_t {
    return ++calls == 3 ? 1 : 0;
  };
  const int32_t hits = c.Mark(u"Qty >= 0", 1, stopAtTheThird);
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, 60);
  EXPECT_EQ(c.FilterMarks.Count, hits);  // what was found stays
}

TEST_F(Filters, RecalcForgetsAnIndexThatNoSortingNames) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetAccess("byname.ind", false), 0);
  c.Dirty = true;
  ASSERT_EQ(c.First(), 1);
  EXPECT_EQ(c.AccessKind, NummerZgr);
  ASSERT_EQ(c.SetIndex("byname.ind"), 0);
  c.Dirty = true;
  ASSERT_EQ(c.First(), 1);
  EXPECT_EQ(c.AccessKind, IndexZgr);
  EXPECT_EQ(Walk(c, true), Ordered(qlntest::All, qlntest::ByName));
}

}  // namespace
