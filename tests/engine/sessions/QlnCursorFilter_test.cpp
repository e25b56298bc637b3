// Filters, subset filters, marking and searching of a table cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "expressions/QlnCoder.h"
#include "foundation/QlnInterfaceCodes.h"
#include "platform/CodePages.h"
#include "platform/WinClock.h"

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
// test after its first record: the solver interprets one, not one per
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
    const uint64_t before = Services().Solver->RecordTests;
    const Numbers expected = Where(k.Pass);
    EXPECT_EQ(c.Mark(k.Condition, static_cast<uint16_t>(1 | k.Options), nullptr), static_cast<int32_t>(expected.size()))
        << shown;
    EXPECT_EQ(Sorted(c.FilterMarks), expected) << shown;
    const uint64_t decided = Services().Solver->RecordTests - before;
    if (k.Native) EXPECT_LE(decided, 1U) << shown;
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

// The search of a column for a text (a key's search: "Name = 'N05'")
// makes its index choice and range without running the condition: the
// same choice, range and switch as the runs, for every kind of text (none
// bounds an empty text or one the key's 8-bit form cannot hold), from
// record order or from the current index (ascending, descending, of the
// column alone or with a part after it). The search finds what the same
// comparison given twice (which runs the choice) finds, the first hit
// included, in every mode, and a run of such searches for new values runs
// no condition for its choice and, kept, none to check its code.
TEST_F(Filters, AKeySearchForATextChoosesItsIndexWithoutRunningTheCondition) {
  const std::u16string values[] = {u"N05", u"n05", u"", u"N*", u"*", u"N05 ", u"N0", u"\u00e4rger", u"\u65e5\u672c",
                                   u"say \"hi\"", u"it's", u"12", u"A", u"\u00ff\u00ff", u"N22",
                                   u"\u20ac", u"\u0080N", u"\u0081", u"N\U0001F600", std::u16string(300, u'N')};
  QlnRelation::TQlnRelation& r = Rel();
  ASSERT_EQ(r.CreateIndex("-Name", "bynamedown", false, nullptr), 0);
  ASSERT_EQ(r.CreateIndex("Name, Qty", "bynameqty", false, nullptr), 0);
  QlnServices::TQlnSolverBase& solver = *Services().Solver;
  const auto range = [](const std::unique_ptr<QlnRelation::TKeyBuffer>& key) {
    return key ? std::vector<uint8_t>(key->begin(), key->end()) : std::vector<uint8_t>();
  };
  // The state a choice leaves from access and index, and what it gives
  // back; run: the condition's runs, else the choice without them.
  const auto choose = [&](const std::string& code, const std::u16string& value, QlnRelation::ZugriffsArt access,
                          uint8_t index, bool run) {
    r.AccessKind = access;
    r.CurIndex = index;
    r.ClrFilter();
    uint8_t savedIndex = 0;
    QlnRelation::ZugriffsArt savedAccess = NummerZgr;
    bool served = true;
    if (run) r.CheckIndexAutomatik(code, savedIndex, savedAccess);
    else served = r.CheckTextEqualityAutomatik(1, value, savedIndex, savedAccess);
    const auto choice = std::tuple(served, solver.SetIndexRanges, r.CurIndex, r.AccessKind, savedIndex, savedAccess,
                                   range(r.RangeStart), range(r.RangeEnd));
    r.ClearIndexAutomatik(savedIndex, savedAccess);
    return choice;
  };
  TQlnBrowser& c = NewCursor();
  session.SetPrimaryRelation(kHdl);
  const std::pair<QlnRelation::ZugriffsArt, uint8_t> starts[] = {
      {NummerZgr, 0}, {IndexZgr, 1}, {IndexZgr, 2}, {IndexZgr, 4}, {IndexZgr, 5}};
  int chosen = 0, unchosen = 0;
  for (const std::u16string& value : values) {
    const std::u16string quote = value.find(u'"') == std::u16string::npos ? u"\"" : u"'";
    std::string code;
    ASSERT_EQ(c.TokenizeSelection(code, u"Name = " + quote + value + quote), 0);
    for (const auto& [access, index] : starts) {
      SCOPED_TRACE(rtl::WideToAnsi(value) + " from index " + std::to_string(index));
      const auto direct = choose(code, value, access, index, false);
      EXPECT_EQ(direct, choose(code, value, access, index, true));
      ++(std::get<1>(direct) ? chosen : unchosen);
    }
  }
  EXPECT_GT(chosen, 0);
  EXPECT_GT(unchosen, 0);
  // A column that is no string column is left to the runs.
  uint8_t savedIndex = 0;
  QlnRelation::ZugriffsArt savedAccess = NummerZgr;
  r.AccessKind = NummerZgr;
  EXPECT_FALSE(r.CheckTextEqualityAutomatik(2, u"4", savedIndex, savedAccess));
  EXPECT_EQ(r.AccessKind, NummerZgr);

  // A search for a text in the quotes of the one before takes the kept
  // code and checks it no more.
  TQlnBrowser& twice = NewCursor();
  std::u16string lastQuote;
  for (const uint16_t mode : {1, 1 | 16, 1 | 32, 1 | 16 | 32, 5, 5 | 16, 5 | 32}) {
    for (const std::u16string& value : values) {
      const std::u16string quote = value.find(u'"') == std::u16string::npos ? u"\"" : u"'";
      const std::u16string equal = u"Name = " + quote + value + quote;
      SCOPED_TRACE(rtl::WideToAnsi(equal) + " mode " + std::to_string(mode));
      ASSERT_EQ(c.UnMark(), 0);
      ASSERT_EQ(twice.UnMark(), 0);
      const uint64_t runs = QlnRelation::IndexChoiceRuns();
      const uint64_t checks = QlnCursor::CodeChecks();
      const int32_t hits = c.Mark(equal, mode, nullptr);
      EXPECT_EQ(QlnRelation::IndexChoiceRuns(), runs);
      if (quote == lastQuote) {
        EXPECT_EQ(QlnCursor::CodeChecks(), checks);
      }
      lastQuote = quote;
      EXPECT_EQ(hits, twice.Mark(equal + u" and " + equal, mode, nullptr));
      EXPECT_EQ(qlntest::MarkNumbers(c.FilterMarks), qlntest::MarkNumbers(twice.FilterMarks));
      if ((mode & 4) != 0) {
        EXPECT_EQ(c.CurRecNo, twice.CurRecNo);
      }
    }
  }
}

// A search for other values of the same condition (the texts in its
// quotes alone differ) compiles nothing: it takes the kept code with the
// new texts as they are. It finds what a search compiled afresh finds,
// for every kind of text and every option (letter case, partial keys,
// stopping at the first hit), and a change of the table's definitions
// (an index made) has the next search compile again. A condition that
// calls a function is compiled every time.
TEST_F(Filters, ASearchForOtherValuesKeepsItsCompiledCondition) {
  TQlnBrowser& kept = NewCursor();
  TQlnBrowser& fresh = NewCursor();
  const std::u16string values[] = {u"N05", u"n05", u"", u"N0", u"N*", u"*", u"N05 ", u"\u00e4rger", u"\u65e5\u672c",
                                   u"say \"hi\"", u"it's", u"$Qty", u"Qty = 3 or Name", u"\" or Name > \"", u"12",
                                   u"%\"0041\"", u"^A", std::u16string(300, u'N')};
  // The conditions, @ standing for the value, and whether a search keeps
  // them: not with a function, which the coder may run as it compiles.
  const struct {
    std::u16string Text;
    bool Kept;
  } shapes[] = {{u"Name = @", true},
                {u"(Name = @) and Qty > 3", true},
                {u"Name >= @ and Name < @", true},
                {u"Upper(Name) = Upper(@)", false},
                {u"Name = @ + \"\"", false}};
  const uint16_t modes[] = {1, 1 | 16, 1 | 32, 1 | 16 | 32, 5, 5 | 16 | 32};
  // The quotes of value: double ones, or single ones for a text that holds
  // double quotes.
  const auto quote = [](const std::u16string& value) {
    return value.find(u'"') == std::u16string::npos ? u'"' : u'\'';
  };
  const auto condition = [&](const std::u16string& shape, const std::u16string& value) {
    std::u16string text;
    for (const char16_t ch : shape) {
      if (ch == u'@') text += quote(value) + value + quote(value);
      else text += ch;
    }
    return text;
  };
  for (const auto& [shape, keeps] : shapes) {
    for (const uint16_t mode : modes) {
      ASSERT_EQ(kept.UnMark(), 0);
      ASSERT_GE(kept.Mark(condition(shape, u"N01"), mode, nullptr), 0);
      std::u16string last = u"N01";
      for (const std::u16string& value : values) {
        const std::u16string text = condition(shape, value);
        SCOPED_TRACE(rtl::WideToAnsi(text) + " mode " + std::to_string(mode));
        ASSERT_EQ(kept.UnMark(), 0);
        ASSERT_EQ(fresh.UnMark(), 0);
        const uint64_t compiled = QlnCoder::TransformRuns();
        const int32_t hits = kept.Mark(text, mode, nullptr);
        // The condition in the same quotes as the one before compiles
        // nothing when it is kept.
        if (quote(value) == quote(last)) {
          EXPECT_EQ(QlnCoder::TransformRuns() == compiled, keeps);
        }
        last = value;
        fresh.KeptCondition = {};
        EXPECT_EQ(hits, fresh.Mark(text, mode, nullptr));
        EXPECT_EQ(Sorted(kept.FilterMarks), Sorted(fresh.FilterMarks));
        if ((mode & 4) != 0) {
          EXPECT_EQ(kept.CurRecNo, fresh.CurRecNo);
        }
      }
    }
  }
  ASSERT_EQ(kept.UnMark(), 0);
  ASSERT_GE(kept.Mark(u"Name = 'N02'", 1, nullptr), 0);
  const uint64_t compiled = QlnCoder::TransformRuns();
  ASSERT_GE(kept.Mark(u"Name = 'N03'", 1, nullptr), 0);
  EXPECT_EQ(QlnCoder::TransformRuns(), compiled);
  ASSERT_EQ(Rel().CreateIndex("Qty", "byqtyonly", false, nullptr), 0);
  ASSERT_EQ(kept.UnMark(), 0);
  EXPECT_GT(kept.Mark(u"Name = 'N04'", 1, nullptr), 0);
  EXPECT_GT(QlnCoder::TransformRuns(), compiled);
}

// A search into empty marks over an index or over marks marks each record
// in the order the walk comes to it, without a look-up of the marks for
// each record (which builds the look-up at the first): the look-up is
// built once, when the marks are first asked.
TEST_F(Filters, ASearchIntoEmptyMarksAddsEachRecordOnceWithoutALookUpPerRecord) {
  TQlnBrowser& c = NewCursor();
  int64_t passes = QlnMarks::MarkWork().IndexPasses;
  ASSERT_EQ(c.Mark(u"Price >= 30 and Price < 45", 1, nullptr),
            static_cast<int32_t>(Where([](const TItem& t) { return t.Price >= 30 && t.Price < 45; }).size()));
  EXPECT_EQ(QlnMarks::MarkWork().IndexPasses, passes);
  EXPECT_EQ(Sorted(c.FilterMarks), Where([](const TItem& t) { return t.Price >= 30 && t.Price < 45; }));
  const Numbers walked = qlntest::MarkNumbers(c.FilterMarks);
  int16_t status = 0;
  EXPECT_EQ(QlnMarks::FindNextMark(c.FilterMarks, walked[0], status), walked[1]);
  ASSERT_EQ(c.UnMark(), 0);
  // Marks as the access path: their order, not the records'.
  const Numbers access = {9, 3, 12, 1, 40};
  for (int32_t n : access) ASSERT_EQ(QlnMarks::SetMark(c.FilterMarks, n), 0);
  ASSERT_EQ(c.SetAccess("Markierung", true), 0);
  passes = QlnMarks::MarkWork().IndexPasses;
  EXPECT_EQ(c.Mark(u"Qty >= 0", 1, nullptr), static_cast<int32_t>(access.size()));
  EXPECT_EQ(qlntest::MarkNumbers(c.FilterMarks), access);
  // The one pass: the positions of the marks the search walks.
  EXPECT_EQ(QlnMarks::MarkWork().IndexPasses, passes + 1);
  // Into marks that are not empty each hit is looked up, as before.
  EXPECT_EQ(c.Mark(u"Qty >= 0", 1, nullptr), static_cast<int32_t>(access.size()));
  EXPECT_EQ(qlntest::MarkNumbers(c.FilterMarks), access);
  ASSERT_EQ(c.SetAccess("Nummer", false), 0);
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

// A filter of comparisons of the table's own columns is tested without
// the solver's interpretation on every record but the first (a scan of one
// record is left to the solver), and selects what the solver selects: the
// same condition with an alternative that never holds added (which the
// solver alone answers, for each record) gives the same marks, for numbers
// and texts, with and without regard to case and with partial comparison,
// over an index range and over every record.
TEST_F(Filters, ASimpleFilterSelectsAsTheSolverWithoutInterpretingEachRecord) {
  TQlnBrowser& c = NewCursor();
  const char16_t* conditions[] = {
      u"Qty = 3", u"Qty <> 3", u"Qty < 4", u"Qty >= 7 AND Price < 60", u"NOT (Qty > 5)", u"NOT Qty = 2",
      u"Price > 40.5", u"Price <= 3", u"Price > 85", u"Qty", u"Name = 'N05'", u"Name = 'n05'", u"Name < 'N1'",
      u"Name >= 'n1' AND Qty < 5", u"Name = 'N0*'", u"Name = 'n1*'", u"Name has '1'", u"Name like 'N?1'",
      u"Name like 'n*'", u"Name <> 'N07'",
  };
  const uint16_t modes[] = {1, 1 | QlnCursorFilter::ModeIgnoreCase, 1 | QlnCursorFilter::ModePartial,
                            1 | QlnCursorFilter::ModeIgnoreCase | QlnCursorFilter::ModePartial};
  QlnServices::TQlnSolverBase& solver = *Services().Solver;
  for (const char16_t* condition : conditions) {
    for (const uint16_t mode : modes) {
      SCOPED_TRACE(rtl::WideToAnsi(condition) + ", mode " + std::to_string(mode));
      const uint64_t before = solver.RecordTests;
      ASSERT_EQ(c.SetFilter(condition, mode), 0);
      EXPECT_LE(solver.RecordTests - before, 1u);  // the first record's
      const Numbers native = Sorted(c.FilterMarks);
      const uint64_t interpreted = solver.RecordTests;
      ASSERT_EQ(c.SetFilter(std::u16string(condition) + u" OR Qty = -1", mode), 0);
      EXPECT_GE(solver.RecordTests - interpreted, 60u);
      EXPECT_EQ(native, Sorted(c.FilterMarks));
    }
  }
  // What the compiled tests cannot hold stays with the solver.
  const uint64_t before = solver.RecordTests;
  ASSERT_EQ(c.SetFilter(u"Qty + 1 = 4", 1), 0);
  EXPECT_EQ(solver.RecordTests - before, 60u);
  EXPECT_EQ(Sorted(c.FilterMarks), Where([](const TItem& t) { return t.Qty == 3; }));
}

// A filter on an indexed column (every column of the items is at the head
// of an index) reads the records of the index's range only; one that no
// range can hold (an alternative) reads every record once.
TEST_F(Filters, AFilterOnAnIndexedColumnReadsOnlyItsRange) {
  TQlnBrowser& c = NewCursor();
  struct TCase {
    const char16_t* Condition;
    bool (*Pass)(const TItem&);
    bool Ranged;
  };
  const TCase cases[] = {
      {u"Price > 85", [](const TItem& t) { return t.Price > 85; }, true},
      {u"Price <= 6", [](const TItem& t) { return t.Price <= 6; }, true},
      {u"Name = 'N05'", [](const TItem& t) { return t.Name == "N05"; }, true},
      {u"Qty = 3", [](const TItem& t) { return t.Qty == 3; }, true},
      {u"Qty = 3 OR Price > 85", [](const TItem& t) { return t.Qty == 3 || t.Price > 85; }, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(rtl::WideToAnsi(k.Condition));
    const Numbers expected = Where(k.Pass);
    const int64_t before = Rel().RecordsRead;
    ASSERT_EQ(c.SetFilter(k.Condition, 1), 0);
    EXPECT_EQ(Sorted(c.FilterMarks), expected);
    EXPECT_EQ(Rel().RecordsRead - before, k.Ranged ? static_cast<int64_t>(expected.size()) : 60);
  }
}

// A walk of an active filter reads its rows ahead; the marks that change
// meanwhile (one taken out ahead of the walk, one put back behind it) lead
// the next steps all the same, forward and back.
TEST_F(Filters, AWalkOfMarksFollowsTheMarksThatChangeAheadOfIt) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetFilter(u"Qty < 5", 1), 0);
  ASSERT_EQ(c.ActivateFilter(true), 0);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    Numbers marks = qlntest::MarkNumbers(c.AccessMarks);
    if (!forward) std::reverse(marks.begin(), marks.end());
    ASSERT_EQ(forward ? c.First() : c.Last(), 1);
    Numbers walked{c.CurRecNo};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(c.MoveBy(forward ? 1 : -1), 0);
      walked.push_back(c.CurRecNo);
    }
    // The mark two steps on goes.
    QlnMarks::DeleteMark(c.AccessMarks, marks[6]);
    while (c.MoveBy(forward ? 1 : -1) == 0) walked.push_back(c.CurRecNo);
    marks.erase(marks.begin() + 6);
    EXPECT_EQ(walked, marks);
    ASSERT_EQ(c.SetFilter(u"Qty < 5", 1), 0);
    ASSERT_EQ(c.ActivateFilter(false), 0);
    ASSERT_EQ(c.ActivateFilter(true), 0);
  }
}

// A walk of an active filter looks each mark up once: a row read ahead of
// the steps stands by the marks' stamp, without a second look-up for its
// step, and neither the filter's activation (on a match or not) nor the
// walk takes a pass over the marks, which the search filled in order and
// which keep their positions from the filter to the access path and back.
// Forward and back, the walk comes to every match in order.
TEST_F(Filters, AWalkOfAFilterLooksEachMarkUpOnce) {
  constexpr int32_t kRecords = 1500;
  for (int32_t i = static_cast<int32_t>(model.size()) + 1; i <= kRecords; ++i) Append(qlntest::MakeItem(i));
  ASSERT_TRUE(Rel().LockFile->NetMode);
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetFilter(u"Qty < 5", 1), 0);
  ASSERT_EQ(Sorted(c.FilterMarks), Where([](const TItem& t) { return t.Qty < 5; }));
  // The order the search came to the matches in (along an index).
  const Numbers expected = qlntest::MarkNumbers(c.FilterMarks);
  ASSERT_GT(expected.size(), 500u);
  Numbers backward = expected;
  std::reverse(backward.begin(), backward.end());
  for (const bool onMatch : {true, false}) {
    SCOPED_TRACE(onMatch ? "on a match" : "on a record that does not match");
    const int32_t start = onMatch ? expected[3] : 5;  // Qty 5
    ASSERT_EQ(c.SetRecordNo(start), start);
    const QlnMarks::TMarkWork before = QlnMarks::MarkWork();
    ASSERT_EQ(c.ActivateFilter(true), 0);
    EXPECT_EQ(c.CurRecNo, onMatch ? start : expected.back());
    EXPECT_EQ(Walk(c, true), expected);
    EXPECT_EQ(Walk(c, false), backward);
    const QlnMarks::TMarkWork after = QlnMarks::MarkWork();
    EXPECT_EQ(after.IndexPasses, before.IndexPasses);
    // One step for each row, and one for each run's first.
    EXPECT_LE(after.WalkSteps - before.WalkSteps, static_cast<int64_t>(2 * expected.size() + expected.size() / 4));
    ASSERT_EQ(c.ActivateFilter(false), 0);
  }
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

// A clock that counts the coarse tick reads (the keep-alive throttle's)
// and moves on by Step at each.
class CountingClock : public win::ManualClock {
 public:
  uint32_t CoarseTickCount() override {
    ++Reads;
    Advance(Step);
    return TickCount();
  }
  uint32_t Reads = 0;
  uint32_t Step = 0;
};

// A scan of the records for a filter or a search asks whether a keep-alive
// signal is due once per run of records, not at every step and key
// comparison: along record numbers (the solver's test and the native one)
// and along an index range alike. The signals still go out during a long
// scan: with a second passing at each look at the clock, the shared
// table's countdown is armed again within each run.
TEST_F(Filters, AScanLooksAtTheKeepAliveClockOncePerRunOfRecords) {
  constexpr int32_t kRecords = 1500;
  for (int32_t i = static_cast<int32_t>(model.size()) + 1; i <= kRecords; ++i) Append(qlntest::MakeItem(i));
  ASSERT_TRUE(Rel().LockFile->NetMode);
  TQlnBrowser& c = NewCursor();
  CountingClock clock;
  win::ScopedClock installed(&clock);
  const uint32_t runs = kRecords / QlnSession::TQlnKeepAliveRun::KeepAliveRunCalls + 1;
  struct TCase {
    const char16_t* Condition;
    bool (*Pass)(const TItem&);
  };
  const TCase cases[] = {
      {u"Qty = 4", [](const TItem& t) { return t.Qty == 4; }},
      {u"Qty = 4 OR Qty = 7", [](const TItem& t) { return t.Qty == 4 || t.Qty == 7; }},
      {u"Price > 30", [](const TItem& t) { return t.Price > 30; }},
  };
  for (const TCase& k : cases) {
    const std::string shown = rtl::WideToAnsi(k.Condition);
    clock.Reads = 0;
    ASSERT_EQ(c.SetFilter(k.Condition, 1), 0) << shown;
    EXPECT_EQ(Sorted(c.FilterMarks), Where(k.Pass)) << shown;
    // A short search under one look holds nothing to keep alive and may
    // not look at the clock at all; the signals themselves are checked
    // below, where the walk holds the read semaphore.
    EXPECT_LE(clock.Reads, runs + 8) << shown;
  }

  // Every look finds a signal due: the countdown, cleared at each report
  // of progress (every 15 records), is armed again about once a run.
  clock.Step = 1001;
  static QlnNet::TQlnLockFile* lockFile = nullptr;
  static int32_t armed = 0;
  lockFile = Rel().LockFile.get();
  armed = 0;
  lockFile->OwnRec.Countdown = 0;
  const QlnCursorFilter::TQlnProgress watch = [](int32_t, int32_t) -> int16_t {
    if (lockFile->OwnRec.Countdown != 0) ++armed;
    lockFile->OwnRec.Countdown = 0;
    return 0;
  };
  ASSERT_EQ(c.UnMark(), 0);
  EXPECT_EQ(c.Mark(u"Qty = 4 OR Qty = 7", 1, watch), static_cast<int32_t>(Where([](const TItem& t) {
              return t.Qty == 4 || t.Qty == 7;
            }).size()));
  EXPECT_GE(armed, static_cast<int32_t>(runs) - 2);
  EXPECT_LE(armed, static_cast<int32_t>(runs) + 2);
}

}  // namespace
