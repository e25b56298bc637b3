// Table cursors walking a table by record number, by marks and by each
// index, forward and backward, with ranges, against a model of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "foundation/QlnInterfaceCodes.h"
#include "tables/Qln00.h"

namespace {

using qlntest::All;
using qlntest::ByName;
using qlntest::ByPrice;
using qlntest::ByQty;
using qlntest::Reversed;
using qlntest::TItem;
using QlnBrowser::TQlnBrowser;
using QlnRelation::IndexZgr;
using QlnRelation::MarkZgr;
using QlnRelation::NummerZgr;
using qlntest::Numbers;
using Navigation = qlntest::CursorTest;

Numbers Range(int32_t from, int32_t to) {
  Numbers v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST_F(Navigation, ByNumberEveryRecordForwardAndBackward) {
  TQlnBrowser& c = NewCursor();
  EXPECT_EQ(c.AccessKind, NummerZgr);
  EXPECT_TRUE(c.IsSequenced());
  EXPECT_EQ(c.GetRecordCount(), 60);
  EXPECT_EQ(Walk(c, true), Range(1, 60));
  EXPECT_EQ(Walk(c, false), Reversed(Range(1, 60)));
  // At the end the cursor stays on the last record.
  ASSERT_EQ(c.Last(), 1);
  EXPECT_EQ(c.MoveBy(1), QlnCode::NoRecord);
  EXPECT_EQ(c.CurRecNo, 60);
  EXPECT_EQ(c.MoveBy(0), 0);
  // Several steps at once, and too many.
  ASSERT_EQ(c.First(), 1);
  EXPECT_EQ(c.MoveBy(10), 0);
  EXPECT_EQ(c.CurRecNo, 11);
  EXPECT_EQ(c.MoveBy(-3), 0);
  EXPECT_EQ(c.CurRecNo, 8);
  EXPECT_EQ(c.MoveBy(1000), QlnCode::NoRecord);
  EXPECT_EQ(c.MoveBy(INT32_MIN), QlnCode::NoRecord);
}

TEST_F(Navigation, ByEachIndexForwardAndBackward) {
  TQlnBrowser& c = NewCursor();
  struct Case {
    const char* index;
    bool (*less)(const TItem&, const TItem&);
  };
  for (const Case& k : {Case{"byname.ind", ByName}, Case{"byqty.ind", ByQty}, Case{"byprice.ind", ByPrice}}) {
    ASSERT_EQ(c.SetAccess(k.index, false), 0) << k.index;
    EXPECT_EQ(c.AccessKind, IndexZgr);
    const Numbers expected = Ordered(All, k.less);
    EXPECT_EQ(Walk(c, true), expected) << k.index;
    EXPECT_EQ(Walk(c, false), Reversed(expected)) << k.index;
  }
  EXPECT_EQ(c.SetAccess("nothing.ind", false), QlnCode::InvalidAccess);
  EXPECT_EQ(c.AccessKind, IndexZgr);
  ASSERT_EQ(c.SetAccess("Nummer", false), 0);
  EXPECT_EQ(c.AccessKind, NummerZgr);
}

TEST_F(Navigation, IndexRangesBetweenKeysBeyondTheLastAndByPrefix) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetAccess("byname.ind", false), 0);
  struct Case {
    std::string first, last;
    std::string from, to;  // the model's bounds, inclusive
  };
  const std::vector<Case> cases = {
      {"N05", "N10", "N05", "N10"},       // bounds on keys: equal keys belong to the range
      {"N05A", "N10A", "N06", "N10"},     // bounds between keys
      {"N20", "Z", "N20", "N99"},         // the end beyond the last key
      {"A", "B", "X", "A"},               // before the first key: empty
      {"N22", "N99", "N22", "N99"},       // the last key alone
  };
  for (const Case& k : cases) {
    ASSERT_EQ(c.SetRangeText(k.first, k.last), 0) << k.first;
    const Numbers expected = Ordered([&](const TItem& t) { return t.Name >= k.from && t.Name <= k.to; }, ByName);
    EXPECT_EQ(Walk(c, true), expected) << k.first << ".." << k.last;
    EXPECT_EQ(Walk(c, false), Reversed(expected)) << k.first << ".." << k.last;
  }
  // A prefix: every name that begins with "N1".
  ASSERT_EQ(c.SetRangeText("N1", ""), 0);
  const Numbers prefix = Ordered([](const TItem& t) { return t.Name.rfind("N1", 0) == 0; }, ByName);
  ASSERT_FALSE(prefix.empty());
  EXPECT_EQ(Walk(c, true), prefix);
  EXPECT_EQ(Walk(c, false), Reversed(prefix));
  // A descending index: "-Qty, Name" from 7 down to 3.
  ASSERT_EQ(c.SetAccess("byqty.ind", false), 0);
  ASSERT_EQ(c.SetRangeText("7", "3"), 0);
  const Numbers down = Ordered([](const TItem& t) { return t.Qty <= 7 && t.Qty >= 3; }, ByQty);
  EXPECT_EQ(Walk(c, true), down);
  EXPECT_EQ(Walk(c, false), Reversed(down));
}

TEST_F(Navigation, NumberRangeStopsForwardButNotBackward) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetRangeText("5", "20"), 0);
  EXPECT_EQ(Walk(c, true), Range(5, 20));
  // Backward steps are not held by the range start.
  EXPECT_EQ(Walk(c, false), Reversed(Range(1, 20)));
  // A range end beyond the table is cut to its records; a start beyond
  // them finds none.
  ASSERT_EQ(c.SetRangeText("55", "99"), 0);
  EXPECT_EQ(Walk(c, true), Range(55, 60));
  ASSERT_EQ(c.SetRangeText("70", "99"), 0);
  EXPECT_EQ(c.First(), QlnCode::NoRecord);
}

TEST_F(Navigation, MarksWalkInListOrderAndLeaveTheCursorWithoutRecordAtTheEnd) {
  TQlnBrowser& c = NewCursor();
  EXPECT_EQ(c.SetAccess("Markierung", false), QlnCode::InvalidAccess);
  EXPECT_EQ(c.AccessKind, NummerZgr);
  for (int32_t n : {9, 3, 41, 17}) QlnMarks::SetMark(c.FilterMarks, n);
  ASSERT_EQ(c.SetAccess("Markierung", true), 0);
  EXPECT_EQ(c.AccessKind, MarkZgr);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  EXPECT_EQ(Walk(c, true), (Numbers{9, 3, 41, 17}));
  EXPECT_EQ(Walk(c, false), (Numbers{17, 41, 3, 9}));
  ASSERT_EQ(c.Last(), 1);
  EXPECT_EQ(c.MoveBy(1), QlnCode::NoRecord);
  EXPECT_EQ(c.CurRecNo, 0);
  // Sorted by an index, the marks walk in its order.
  ASSERT_EQ(c.SetIndex("byprice.ind"), 0);
  EXPECT_EQ(c.AccessKind, MarkZgr);
  EXPECT_EQ(Walk(c, true), (Numbers{3, 9, 17, 41}));
  EXPECT_EQ(c.SetIndex("nothing.ind"), QlnCode::NoIndex);
  EXPECT_EQ(c.AccessKind, MarkZgr);
  // Back to record order, the marks return to the filter list.
  ASSERT_EQ(c.SetAccess("Nummer", true), 0);
  EXPECT_EQ(c.FilterMarks.Count, 4);
  EXPECT_EQ(c.AccessMarks.Count, 0);
}

// A record marked more than once is met once for each mark, in list order,
// and every walk ends: steps go by position in the list, not by looking
// the record number up again.
TEST_F(Navigation, MarksHeldTwiceAreWalkedByPositionAndTheWalkEnds) {
  struct Case {
    const char* what;
    Numbers marks;
  };
  const Case cases[] = {
      {"adjacent", {9, 9, 3}},
      {"apart", {9, 3, 9}},
      {"at both ends", {5, 3, 7, 5}},
      {"all the same", {4, 4, 4}},
      {"twice apart, twice adjacent", {2, 8, 2, 8, 8}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TQlnBrowser& c = NewCursor();
    for (int32_t n : k.marks) ASSERT_EQ(QlnMarks::SetMark(c.FilterMarks, n), 0);
    ASSERT_EQ(c.SetAccess("Markierung", true), 0);
    const Numbers& list = k.marks;
    const auto count = static_cast<int32_t>(list.size());
    EXPECT_EQ(Walk(c, true), list);
    EXPECT_EQ(Walk(c, false), Reversed(list));
    // MoveBy from either end lands on the mark that many places on, and
    // one place too many leaves no current record.
    for (int32_t k2 = 0; k2 < count; ++k2) {
      ASSERT_EQ(c.First(), 1);
      EXPECT_EQ(c.MoveBy(k2), 0);
      EXPECT_EQ(c.CurRecNo, list[static_cast<size_t>(k2)]) << "forward by " << k2;
      ASSERT_EQ(c.Last(), 1);
      EXPECT_EQ(c.MoveBy(-k2), 0);
      EXPECT_EQ(c.CurRecNo, list[static_cast<size_t>(count - 1 - k2)]) << "backward by " << k2;
    }
    ASSERT_EQ(c.First(), 1);
    EXPECT_EQ(c.MoveBy(count), QlnCode::NoRecord);
    ASSERT_EQ(c.Last(), 1);
    EXPECT_EQ(c.MoveBy(-count), QlnCode::NoRecord);
    // Placed on a record number, the walk goes on from that record's
    // first mark.
    const int32_t first = list.front();
    ASSERT_EQ(c.SetRecordNo(first), first);
    Numbers after{first};
    while (c.MoveBy(1) == 0 && after.size() <= list.size()) after.push_back(c.CurRecNo);
    EXPECT_EQ(after, list);
  }
}

TEST_F(Navigation, SetRecordNoAndGotoMark) {
  TQlnBrowser& c = NewCursor();
  EXPECT_EQ(c.SetRecordNo(12), 12);
  EXPECT_EQ(NameOf(c), model[11].Name);
  // Caller input outside the table: refused or held to the last record.
  EXPECT_EQ(c.SetRecordNo(0), QlnCode::NoRecord);
  EXPECT_EQ(c.SetRecordNo(-5), QlnCode::NoRecord);
  EXPECT_EQ(c.SetRecordNo(INT32_MIN), QlnCode::NoRecord);
  EXPECT_EQ(c.SetRecordNo(1000), 60);
  // After SetRecordNo an index walk goes on from that record's key.
  ASSERT_EQ(c.SetAccess("byprice.ind", false), 0);
  ASSERT_EQ(c.SetRecordNo(30), 30);
  ASSERT_EQ(c.MoveBy(1), 0);
  EXPECT_EQ(c.CurRecNo, 31);

  EXPECT_EQ(c.GotoMark(1, true), QlnCode::NoRecord);  // no filter marks
  for (int32_t n : {50, 20, 35}) QlnMarks::SetMark(c.FilterMarks, n);
  ASSERT_EQ(c.GotoMark(1, true), 1);
  EXPECT_EQ(c.CurRecNo, 20);
  ASSERT_EQ(c.GotoMark(1, false), 1);
  EXPECT_EQ(c.CurRecNo, 35);
  ASSERT_EQ(c.GotoMark(1, false), 1);
  EXPECT_EQ(c.CurRecNo, 50);
  EXPECT_EQ(c.GotoMark(1, false), QlnCode::NoRecord);
  EXPECT_EQ(c.CurRecNo, 50);  // kept
  ASSERT_EQ(c.GotoMark(0, false), 1);
  EXPECT_EQ(c.CurRecNo, 35);
}

TEST_F(Navigation, AnEmptyTableHasNoFirstOrLast) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(session.GetRelation(kHdl)->ClearDat(), 0);
  model.clear();
  EXPECT_EQ(c.First(), QlnCode::NoRecord);
  EXPECT_EQ(c.Last(), QlnCode::NoRecord);
  EXPECT_EQ(c.FirstRecNo(true), 1);
  EXPECT_EQ(c.CurRecNo, 0);
}

TEST_F(Navigation, TwoCursorsOnOneTableKeepTheirOwnPositionRangeAndFilter) {
  TQlnBrowser& byIndex = NewCursor();
  TQlnBrowser& byNumber = NewCursor();
  ASSERT_EQ(byIndex.SetAccess("byname.ind", false), 0);
  ASSERT_EQ(byIndex.SetRangeText("N03", "N15"), 0);
  ASSERT_EQ(byNumber.SetFilter(u"Qty = 4", 1), 0);
  ASSERT_EQ(byNumber.ActivateFilter(true), 0);
  const Numbers names = Ordered([](const TItem& t) { return t.Name >= "N03" && t.Name <= "N15"; }, ByName);
  const Numbers fours = Ordered([](const TItem& t) { return t.Qty == 4; }, [](const TItem&, const TItem&) { return false; });
  // The relation's own state, which neither cursor may change.
  QlnRelation::TQlnRelation& r = Rel();
  r.DataFile->CurRecNo = 7;
  r.AccessKind = NummerZgr;

  Numbers a, b;
  ASSERT_EQ(byIndex.First(), 1);
  ASSERT_EQ(byNumber.First(), 1);
  a.push_back(byIndex.CurRecNo);
  b.push_back(byNumber.CurRecNo);
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    if (moreA && (moreA = byIndex.MoveBy(1) == 0)) {
      a.push_back(byIndex.CurRecNo);
      EXPECT_EQ(NameOf(byIndex), model[static_cast<size_t>(byIndex.CurRecNo - 1)].Name);
    }
    if (moreB && (moreB = byNumber.MoveBy(1) == 0)) b.push_back(byNumber.CurRecNo);
    // A search on one cursor between the steps of the other.
    ASSERT_GE(byNumber.Mark(u"Price > 80", 1, nullptr), 0);
  }
  EXPECT_EQ(a, names);
  // The filter's marks come in the order its scan found them.
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, fours);
  EXPECT_EQ(r.DataFile->CurRecNo, 7);
  EXPECT_EQ(r.AccessKind, NummerZgr);
  EXPECT_FALSE(r.RangeStart);
}

}  // namespace
