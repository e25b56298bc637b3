// The marks of a relation: stepping through them, the routines by relation
// handle and the sorting of a mark list by an index definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpenTable.h"
#include "TempDir.h"
#include "foundation/QlnMarks.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TQlnRelation;

namespace {

std::vector<int32_t> Numbers(const QlnMarks::MarkList& list) {
  std::vector<int32_t> v;
  for (const QlnMarks::TMarkItem* i = list.First; i != nullptr; i = i->Next) v.push_back(i->RecNo);
  return v;
}

void MarkAll(QlnMarks::MarkList& list, const std::vector<int32_t>& numbers) {
  for (int32_t n : numbers) ASSERT_EQ(QlnMarks::SetMark(list, n), 0);
}

// Records 1..5 named c, a, b, a, d; the relation registered as handle 1.
class MarkTable : public testing::Test {
 protected:
  MarkTable() : table(dir, {{"Name", ctString, 10}, {"Rank", ctInteger}}) {
    const char* names[] = {"c", "a", "b", "a", "d"};
    const char* ranks[] = {"5", "1", "4", "2", "3"};
    for (int i = 0; i < 5; ++i) table.Append({names[i], ranks[i]});
    table.rel->SetRltnIdx(1);
    QlnRelation::DF->SetRelation(hdl, table.rel.get());
  }
  ~MarkTable() override {
    QlnRelation::DF->RemoveRelation(hdl);
    QlnMarks::DeleteMarks(list);
  }
  TQlnRelation& rel() { return *table.rel; }

  const int16_t hdl = 1;
  qlntest::TempDir dir;
  qlntest::OpenTable table;
  QlnMarks::MarkList list;
};

TEST_F(MarkTable, StepsThroughTheMarks) {
  EXPECT_EQ(rel().FirstMark(), 0);
  EXPECT_EQ(rel().LastMark(), 0);
  MarkAll(rel().Marks, {4, 2, 5});
  EXPECT_EQ(rel().FirstMark(), 4);
  EXPECT_EQ(rel().LastMark(), 5);
  rel().DataFile->CurRecNo = 2;
  EXPECT_EQ(rel().NextMark(), 5);
  EXPECT_EQ(rel().PrevMark(), 4);
  rel().DataFile->CurRecNo = 5;
  EXPECT_EQ(rel().NextMark(), 0);
  rel().DataFile->CurRecNo = 3;  // not marked, though marks exist
  EXPECT_EQ(rel().NextMark(), 0);
  EXPECT_EQ(rel().PrevMark(), 0);
  rel().ReplaceMark(2, 3);
  EXPECT_EQ(Numbers(rel().Marks), (std::vector<int32_t>{4, 3, 5}));
  rel().KillMark();
  EXPECT_EQ(rel().Marks.Count, 0);
  EXPECT_EQ(rel().LastMark(), 0);
}

// The relation's walk in mark order meets a record marked more than once
// once for each mark, in list order, both ways, and ends; so too after a
// deletion has renamed the moved record's marks.
TEST_F(MarkTable, AWalkByMarksHeldTwiceEnds) {
  const auto walk = [&](bool forward) {
    std::vector<int32_t> walked;
    int16_t code = 0;
    for (int32_t n = rel().ErsteRecNr(forward, code); code == 0 && walked.size() <= 10;
         n = rel().NaechsteRecNr(forward, code)) {
      walked.push_back(n);
      rel().DataFile->CurRecNo = n;
    }
    return walked;
  };
  const std::vector<std::vector<int32_t>> lists = {
      {4, 4, 2}, {4, 2, 4}, {3, 1, 5, 3}, {2, 2, 2}, {1, 5, 1, 5, 5},
  };
  rel().SetAccess("Markierung");
  for (const std::vector<int32_t>& marks : lists) {
    SCOPED_TRACE(::testing::PrintToString(marks));
    rel().KillMark();
    MarkAll(rel().Marks, marks);
    EXPECT_EQ(walk(true), marks);
    EXPECT_EQ(walk(false), std::vector<int32_t>(marks.rbegin(), marks.rend()));
    // Placed on a number by other means, the walk goes on from its first
    // mark.
    rel().DataFile->CurRecNo = marks.front();
    int16_t code = 0;
    EXPECT_EQ(rel().NaechsteRecNr(true, code), marks[1]);
    EXPECT_EQ(code, 0);
  }
  // Record 2 goes and record 5 takes its number: the marks 4, 2, 5, 4
  // become 4, 2, 4.
  rel().KillMark();
  MarkAll(rel().Marks, {4, 2, 5, 4});
  rel().DataFile->CurRecNo = 2;
  bool notAdvanced = false;
  ASSERT_EQ(rel().DelRec(true, true, 0, notAdvanced), 0);
  EXPECT_EQ(Numbers(rel().Marks), (std::vector<int32_t>{4, 2, 4}));
  EXPECT_EQ(walk(true), (std::vector<int32_t>{4, 2, 4}));
  EXPECT_EQ(walk(false), (std::vector<int32_t>{4, 2, 4}));
  rel().SetAccess("Nummer");
}

TEST_F(MarkTable, RoutinesByHandle) {
  EXPECT_EQ(TQlnRelation::markiere(hdl, 0), 19);
  EXPECT_EQ(TQlnRelation::AnzMarkiert(hdl), 0);
  EXPECT_EQ(TQlnRelation::markiere(hdl, 3), 0);
  EXPECT_EQ(TQlnRelation::markiere(hdl, 3), 0);  // no test for duplicates
  EXPECT_EQ(TQlnRelation::markiere(hdl, 1), 0);
  EXPECT_EQ(TQlnRelation::AnzMarkiert(hdl), 3);
  EXPECT_EQ(TQlnRelation::MarkNr(hdl, 3), 1);
  EXPECT_EQ(TQlnRelation::MarkNr(hdl, 1), 3);
  EXPECT_EQ(TQlnRelation::MarkNr(hdl, 2), 0);
  EXPECT_TRUE(TQlnRelation::IsMark(hdl, 1));
  EXPECT_FALSE(TQlnRelation::IsMark(hdl, 5));
  rel().DataFile->CurRecNo = 3;
  EXPECT_TRUE(TQlnRelation::TableTestMark(hdl));
  TQlnRelation::loeschmark(hdl, 3);
  EXPECT_EQ(Numbers(rel().Marks), (std::vector<int32_t>{3, 1}));

  // A handle that names no open relation changes and answers nothing.
  const int16_t none = 2;
  EXPECT_EQ(TQlnRelation::markiere(none, 4), -17);
  EXPECT_EQ(TQlnRelation::AnzMarkiert(none), 0);
  EXPECT_FALSE(TQlnRelation::IsMark(none, 1));
  EXPECT_FALSE(TQlnRelation::TableTestMark(-5));
  TQlnRelation::nomark(none);
  TQlnRelation::CheckMarkList(7000, 0);
  EXPECT_EQ(TQlnRelation::AnzMarkiert(hdl), 2);

  TQlnRelation::nomark(hdl);
  EXPECT_EQ(TQlnRelation::AnzMarkiert(hdl), 0);
}

TEST_F(MarkTable, CheckMarkListDropsMarksBeyondTheTable) {
  MarkAll(rel().Marks, {6, 2, 9, 4, 7});
  TQlnRelation::CheckMarkList(hdl, 5);
  EXPECT_EQ(Numbers(rel().Marks), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(rel().LastMark(), 4);
  TQlnRelation::CheckMarkList(hdl, 1);
  EXPECT_EQ(rel().Marks.Count, 0);
  EXPECT_EQ(rel().Marks.First, nullptr);
  EXPECT_EQ(TQlnRelation::markiere(hdl, 3), 0);  // appends normally afterwards
  EXPECT_EQ(Numbers(rel().Marks), (std::vector<int32_t>{3}));
  EXPECT_EQ(rel().LastMark(), 3);
}

TEST_F(MarkTable, SortsByAnIndexDefinition) {
  struct Case {
    const char* Definition;
    std::vector<int32_t> Order;
  };
  const Case cases[] = {
      {"Name", {2, 4, 3, 1, 5}},      // equal names by record number
      {"-Name", {5, 1, 3, 2, 4}},
      {"Rank", {2, 4, 5, 3, 1}},
      {"Name, -Rank", {4, 2, 3, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Definition);
    QlnMarks::DeleteMarks(list);
    MarkAll(list, {1, 2, 3, 4, 5});
    EXPECT_EQ(rel().DoSortMarkList(c.Definition, list), 0);
    EXPECT_EQ(Numbers(list), c.Order);
    EXPECT_EQ(rel().LockFile->ReadCount, 0);
  }
  // A subset keeps only its marks.
  QlnMarks::DeleteMarks(list);
  MarkAll(list, {5, 4, 1});
  EXPECT_EQ(rel().DoSortMarkList("Name", list), 0);
  EXPECT_EQ(Numbers(list), (std::vector<int32_t>{4, 1, 5}));
}

TEST_F(MarkTable, RefusesWhatItCannotSortAndLeavesTheList) {
  MarkAll(list, {3, 1, 2});
  for (const char* definition : {"Missing", "", "Upper(Name)"}) {
    SCOPED_TRACE(definition);
    EXPECT_EQ(rel().DoSortMarkList(definition, list), 98);
    EXPECT_EQ(rel().Services->LastError, -98);
    EXPECT_EQ(Numbers(list), (std::vector<int32_t>{3, 1, 2}));
  }
  // A mark that names no record.
  ASSERT_EQ(QlnMarks::SetMark(list, 40), 0);
  EXPECT_LT(rel().DoSortMarkList("Name", list), 0);
  EXPECT_EQ(Numbers(list), (std::vector<int32_t>{3, 1, 2, 40}));
  EXPECT_EQ(rel().LockFile->ReadCount, 0);
}

TEST_F(MarkTable, SortReportsAFullSorter) {
  MarkAll(list, {3, 1, 2});
  rel().Services->Sorter->SetMemoryLimit(1);
  EXPECT_EQ(rel().DoSortMarkList("Name", list), 99);
  rel().Services->Sorter->SetMemoryLimit(0);
  EXPECT_EQ(rel().Services->LastError, -99);
  EXPECT_EQ(Numbers(list), (std::vector<int32_t>{3, 1, 2}));
}

}  // namespace
