// Result sets: rows of a join sorted by up to nine parts against the model,
// navigation as a result set answers it, search, rows removed when their
// record is deleted through another cursor, a sorter that overflows, memos,
// blobs and wide memos read through a result set, and records changed after
// the open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "PlanFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnSort.h"
#include "platform/Discard.h"
#include "sessions/QlnResultSet.h"
#include "tables/QlnDataFile.h"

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

  TSpec spec = Join(Leaf(A), Leaf(B), tjtLeftOuterJoin, A, B);
  std::vector<std::unique_ptr<TQlnResultSet>> sets;
};

// Under a left outer join the right table's columns carry null flags of
// the result's own; under an inner join every sort value comes straight
// from its table's record.
TEST_F(ResultSetTest, RowsComeSortedByUpToNineParts) {
  for (const QlnQueryPlan::TQlnJoinType type : {tjtLeftOuterJoin, tjtInnerJoin}) {
    SCOPED_TRACE(type == tjtInnerJoin ? "inner join" : "left outer join");
    spec = Join(Leaf(A), Leaf(B), type, A, B);
    // Without a sort part the rows are the plan's, in its order.
    const std::vector<TTuple> planOrder = Rows(Open(""));
    ASSERT_EQ(planOrder, Run(spec, ""));
    ASSERT_EQ(Sorted(planOrder), Expected(spec, [](const TPlanRow&, const TPlanRow&, const TPlanRow&) { return true; }));
    // One integer part: the rows are sorted by one word each, with the
    // ties in plan order.
    const std::vector<std::vector<TPart>> cases = {
        {{A, 2, false}},
        {{B, 2, false}},
        {{A, 1, true}},
        {{B, 1, true}},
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
}

TEST_F(ResultSetTest, TextsThatTieInTheirFirstEightCharactersSortByTheRest) {
  for (const char* text : {"abcdefghB", "ABCDEFGHa", "abcdefgh", "abcdefgHc", "Abcdefgh", "abcdefghAA", "abcdefgi"})
    AppendRow(A, {0, 1, text});
  const std::vector<TTuple> planOrder = Rows(Open(""));
  for (const std::vector<TPart>& parts : std::vector<std::vector<TPart>>{
           {{A, 3, false}}, {{A, 3, true}}, {{A, 3, true}, {B, 3, false}}, {{A, 2, false}, {A, 3, true}}})
    EXPECT_EQ(Rows(Open(SortText(parts))), ExpectedOrder(planOrder, parts)) << SortText(parts);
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
      rtl::Discard(rs.Recalc(), "it throws before it answers");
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

// Access marks that hold a row more than once: the steps in mark order
// meet each mark once, in list order, both ways, and end.
TEST_F(ResultSetTest, StepsByMarksHeldTwiceEnd) {
  TQlnResultSet& rs = Open("AS");
  ASSERT_GE(rs.GetRecordCount(), 3);
  ASSERT_EQ(rs.SetAccess("Markierung", false), 0);
  const std::vector<std::vector<int32_t>> lists = {
      {3, 3, 1}, {3, 1, 3}, {2, 1, 3, 2}, {2, 2, 2}, {1, 3, 1, 3, 3},
  };
  for (const std::vector<int32_t>& marks : lists) {
    SCOPED_TRACE(::testing::PrintToString(marks));
    QlnMarks::DeleteMarks(rs.AccessMarks);
    for (int32_t m : marks) ASSERT_EQ(QlnMarks::SetMark(rs.AccessMarks, m), 0);
    for (const bool forward : {true, false}) {
      std::vector<int32_t> walked;
      for (int16_t r = rs.FirstRecNo(forward); r == 0 && walked.size() <= marks.size(); r = rs.NextRecNo(forward))
        walked.push_back(rs.GetRecordNo());
      std::vector<int32_t> expected = marks;
      if (!forward) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(walked, expected) << (forward ? "forward" : "backward");
    }
    // A search for a mark the access path does not lead to ends (tried
    // only once the bounded walks above end, so this test cannot hang).
    if (HasFailure()) continue;
    QlnMarks::DeleteMarks(rs.FilterMarks);
    ASSERT_EQ(QlnMarks::SetMark(rs.FilterMarks, rs.GetRecordCount() + 1), 0);
    ASSERT_EQ(rs.FirstRecNo(true), 0);
    const int32_t at = rs.GetRecordNo();
    EXPECT_EQ(rs.GotoMark(1, false), QlnCode::NoRecord);
    EXPECT_EQ(rs.GetRecordNo(), at);
  }
  QlnMarks::DeleteMarks(rs.FilterMarks);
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
  EXPECT_EQ(rs.Search(code, 9, nullptr), QlnCode::Unspecified);
  // A progress that answers other than 0 stops before the first row.
  EXPECT_EQ(rs.Search(code, 3, [](int32_t, int32_t) -> int16_t { return 2; }), 0);
}

std::vector<std::pair<int32_t, int32_t>> searchProgressSeen;
int16_t NoteSearchProgress(int32_t position, int32_t total) {
  searchProgressSeen.emplace_back(position, total);
  return 0;
}
int16_t StopAfterThreeRows(int32_t position, int32_t) { return position >= 3 ? 1 : 0; }

// The progress of a search counts the rows looked at, from none up to all
// of them; stopped after a row, the search keeps the hits before it.
TEST_F(ResultSetTest, SearchProgressCountsTheRowsLookedAt) {
  TQlnResultSet& rs = Open("AV");
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(Services().Coder->Transform(1, code, tables, u"$tb.V > 5"), 0);
  const int32_t total = rs.GetRecordCount();
  ASSERT_GT(total, 3);
  searchProgressSeen.clear();
  ASSERT_GT(rs.Search(code, 1, NoteSearchProgress), 0);
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t p = 0; p <= total; ++p) expected.emplace_back(p, total);
  EXPECT_EQ(searchProgressSeen, expected);
  int32_t before = 0;
  for (int32_t r = 1; r <= 3; ++r)
    if (Row(B, rs.RowTuple(r).at(1)).V > 5) ++before;
  QlnMarks::DeleteMarks(rs.FilterMarks);
  EXPECT_EQ(rs.Search(code, 1, StopAfterThreeRows), before);
  QlnMarks::DeleteMarks(rs.FilterMarks);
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
  // Every third row marked as a filter mark and as an access mark; each
  // mark's row before the deletion.
  std::vector<std::vector<int32_t>> markedRows;
  for (int32_t r = 1; r <= rs.GetRecordCount(); r += 3) {
    QlnMarks::SetMark(rs.FilterMarks, r);
    QlnMarks::SetMark(rs.AccessMarks, r);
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
  for (const QlnMarks::MarkList* list : {&rs.FilterMarks, &rs.AccessMarks}) {
    std::vector<std::vector<int32_t>> now;
    for (QlnMarks::TMarkItem* m = list->First; m != nullptr; m = m->Next) now.push_back(rs.RowTuple(m->RecNo));
    EXPECT_EQ(now, expected);
  }
  int rows = 0;
  for (auto [rec, n] : uses) rows += rec == victim ? 0 : n;
  EXPECT_EQ(rs.GetRecordCount(), rows);
}

// Only a sorted result passes through the sorter; unsorted rows are kept as
// the plan gives them, however many there are.
TEST_F(ResultSetTest, ASorterOverflowIsAnErrorNotAnEmptyResult) {
  const std::vector<TTuple> planOrder = Run(spec, "");
  ASSERT_GT(planOrder.size(), 100u);
  Services().Sorter->SetMemoryLimit(2000);
  TQlnResultSet& sorted = Open("AS", -QlnErr::NotEnoughMemory);
  EXPECT_EQ(Services().LastError, -99);
  Services().LastError = 0;
  TQlnResultSet& unsorted = Open("");
  Services().Sorter->SetMemoryLimit(0);
  EXPECT_EQ(sorted.GetRecordCount(), 0);
  EXPECT_EQ(Services().LastError, 0);
  EXPECT_EQ(Rows(unsorted), planOrder);
}

// A table of numbered records with a memo, a blob and a wide memo of
// lengths that differ from record to record.
class ResultSetRecordsTest : public SessionTest {
 protected:
  static constexpr QlnServices::TQlnRltnIdx T = 1;
  static constexpr int kRows = 40;

  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "docs.dat",
                        {{"Nr", QlnDataFile::ctInteger, 4},
                         {"Note", QlnDataFile::ctMemo, 1},
                         {"Pic", QlnDataFile::ctBlob, 1},
                         {"Wide", QlnDataFile::ctWideMemo, 1}}),
              0);
    ASSERT_EQ(Open("docs"), T);
    QlnRelation::TQlnRelation& r = Rel();
    for (int i = 1; i <= kRows; ++i) {
      r.DataFile->NewDat();
      ASSERT_EQ(r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, std::to_string(i)), 0);
      ASSERT_EQ(r.WriteMemoString(nullptr, 2, Note(i)), 0);
      ASSERT_EQ(r.WriteBlobData(nullptr, 3, Pic(i)), 0);
      ASSERT_EQ(r.WriteBlobDataWide(nullptr, 4, Wide(i)), 0);
      ASSERT_EQ(r.AppendRec(true, 0), 0);
    }
  }
  void TearDown() override {
    if (rs) rs->UnregisterHandle();
  }

  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(T); }
  static std::string Note(int i) { return "note " + std::to_string(i) + "\r\n" + std::string(static_cast<size_t>(i) * 41, 'n'); }
  static std::string Pic(int i) {
    std::string s(static_cast<size_t>(i) * 67, '\0');
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>(k * 7 + static_cast<size_t>(i));
    return s;
  }
  static std::u16string Wide(int i) { return u"\u03A9 " + std::u16string(static_cast<size_t>(i) * 23, u'\u00E9'); }

  // The source's own values of record recNo.
  struct TValues {
    std::string Nr, Note, Pic, Wide;
    bool operator==(const TValues&) const = default;
  };
  TValues Source(int32_t recNo) {
    QlnRelation::TQlnRelation& r = Rel();
    std::vector<uint8_t> rec(r.DataFile->RecordSize);
    QlnRelation::TKeyBuffer key{};
    EXPECT_EQ(r.ReadDirect(recNo, rec.data(), key, 0, QlnRelation::NummerZgr), 0);
    TValues v;
    r.DataFile->GetAsString(rec.data(), 1, v.Nr, 255);
    EXPECT_EQ(r.ReadMemoString(rec.data(), 2, v.Note, 0x7FFFFFFF, false), 0);
    EXPECT_EQ(r.ReadBlobData(rec.data(), 3, v.Pic), 0);
    EXPECT_EQ(r.ReadBlobData(rec.data(), 4, v.Wide), 0);
    return v;
  }
  // The values of row rowNo through the result set.
  TValues Through(int32_t rowNo) {
    EXPECT_EQ(rs->SetRecordNo(rowNo), rowNo);
    TValues v;
    EXPECT_EQ(rs->GetFieldAsString(nullptr, "Nr", v.Nr, 255), 0);
    EXPECT_EQ(rs->GetMemo(2, v.Note), 0);
    EXPECT_EQ(rs->GetBlob(3, v.Pic), 0);
    EXPECT_EQ(rs->GetBlob(4, v.Wide), 0);
    return v;
  }

  // The result set of every record, by Nr descending.
  void OpenSet() {
    rs = std::make_unique<TQlnResultSet>(0, &session);
    auto plan = std::make_unique<TQlnQueryExecutionPlan>(&session);
    plan->BeginBuild();
    plan->AddRelation(T);
    plan->EndBuild();
    rs->SetQueryExecutionPlan(std::move(plan));
    ASSERT_EQ(rs->SetSchema({}, "$docs.Nr\n$docs.Note\n$docs.Pic\n$docs.Wide", "Nr,Note,Pic,Wide", "-Nr"), 0);
    ASSERT_NE(rs->RegisterHandle(), 0);
    ASSERT_EQ(rs->Open(), 0);
    ASSERT_EQ(rs->GetRecordCount(), kRows);
  }

  // Rewrites record recNo in session s's relation: Nr and a new memo.
  static void Change(QlnSession::TQlnSession& s, QlnServices::TQlnRltnIdx idx, int32_t recNo, int nr,
                     const std::string& note) {
    QlnRelation::TQlnRelation& r = *s.GetRelation(idx);
    r.DataFile->CurRecNo = recNo;
    ASSERT_EQ(r.ReadDat(), 0);
    const std::vector<uint8_t> old = r.DataFile->RecBuffer;
    ASSERT_EQ(r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, std::to_string(nr)), 0);
    ASSERT_EQ(r.WriteMemoString(nullptr, 2, note), 0);
    bool keysChanged = false;
    ASSERT_EQ(r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0), 0);
  }

  std::unique_ptr<TQlnResultSet> rs;
};

TEST_F(ResultSetRecordsTest, MemosBlobsAndWideMemosReadThroughTheResultSetEqualTheSource) {
  OpenSet();
  for (int32_t row = 1; row <= kRows; ++row) {
    const int32_t recNo = rs->RowTuple(row).at(0);
    EXPECT_EQ(recNo, kRows + 1 - row);
    const TValues source = Source(recNo);
    EXPECT_EQ(source.Note, Note(recNo));
    EXPECT_EQ(source.Pic, Pic(recNo));
    EXPECT_GE(source.Wide.size(), 2 * Wide(recNo).size());
    EXPECT_TRUE(Through(row) == source) << "row " << row;
  }
  // Backwards through the rows, as a grid scrolls up.
  for (int32_t row = kRows; row >= 1; --row) EXPECT_TRUE(Through(row) == Source(kRows + 1 - row)) << "row " << row;
}

// Records rewritten after the open - in this session, and in another
// session on the same files - read as they are now when their rows become
// current, memos included (the replaced memo chain is gone); the other rows
// keep reading right.
TEST_F(ResultSetRecordsTest, RecordsChangedAfterTheOpenReadAsTheyAreNow) {
  OpenSet();
  for (int32_t row = 1; row <= kRows; ++row) ASSERT_TRUE(Through(row) == Source(kRows + 1 - row));
  Change(session, T, 5, 500, "changed here");
  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  const auto otherIdx = static_cast<QlnServices::TQlnRltnIdx>(other.OpenRelation("docs", "", 0, 0x0F, false, true));
  ASSERT_GT(otherIdx, 0);
  Change(other, otherIdx, 9, 900, "changed elsewhere");
  for (int32_t row = 1; row <= kRows; ++row) {
    const int32_t recNo = kRows + 1 - row;
    const TValues now = Through(row);
    EXPECT_TRUE(now == Source(recNo)) << "row " << row;
    if (recNo == 5) {
      EXPECT_EQ(now.Nr + " " + now.Note, "500 changed here");
    } else if (recNo == 9) {
      EXPECT_EQ(now.Nr + " " + now.Note, "900 changed elsewhere");
    }
  }
  EXPECT_EQ(other.Close(), 0);
}

// A table of a join closed, and another table of the same layout opened
// into its slot: the result set reads no row any more, and never the
// records of the table that took the slot.
TEST_F(SessionTest, AResultSetDoesNotReadTheTableThatTookTheSlotOfOneOfItsTables) {
  for (const char* name : {"ta.dat", "tb.dat", "tc.dat"})
    ASSERT_EQ(MakeTable(session, name, {{"Name", QlnDataFile::ctString, 16}}), 0);
  ASSERT_EQ(Open("ta"), 1);
  ASSERT_EQ(Open("tb"), 2);
  ASSERT_EQ(AppendRecords(*session.GetRelation(1), 2), 0);
  ASSERT_EQ(AppendRecords(*session.GetRelation(2), 3), 0);
  TQlnResultSet rs(0, &session);
  auto plan = std::make_unique<TQlnQueryExecutionPlan>(&session);
  plan->BeginBuild();
  plan->AddRelation(1);
  plan->AddRelation(2);
  plan->AddOperator(tjtNone, 0, 0, {}, {});
  plan->EndBuild();
  rs.SetQueryExecutionPlan(std::move(plan));
  ASSERT_EQ(rs.SetSchema({}, "$ta.Name\n$tb.Name", "A,B", ""), 0);
  ASSERT_GT(rs.RegisterHandle(), 0);
  ASSERT_EQ(rs.Open(), 0);
  ASSERT_EQ(rs.GetRecordCount(), 6);
  std::string b;
  ASSERT_EQ(rs.First(), 1);
  ASSERT_EQ(rs.GetFieldAsString(nullptr, "B", b, 255), 0);
  EXPECT_EQ(b, "r1");

  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  ASSERT_EQ(Open("tc"), 2);
  QlnRelation::TQlnRelation& tc = *session.GetRelation(2);
  for (int i = 1; i <= 3; ++i) {
    tc.DataFile->NewDat();
    ASSERT_EQ(tc.DataFile->SetAsString(tc.DataFile->RecBuffer.data(), 1, "other" + std::to_string(i)), 0);
    ASSERT_EQ(tc.AppendRec(true, 0), 0);
  }
  for (int32_t row = 1; row <= rs.GetRecordCount(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_LT(rs.SetRecordNo(row), 0);
    b.clear();
    EXPECT_EQ(rs.GetFieldAsString(nullptr, "B", b, 255), 0);
    EXPECT_EQ(b.find("other"), std::string::npos) << b;
  }
  EXPECT_NE(rs.First(), 1);
  rs.UnregisterHandle();
}

}  // namespace
}  // namespace qlntest
