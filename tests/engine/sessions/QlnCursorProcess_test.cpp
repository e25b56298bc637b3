// A table cursor follows what another process appended and deleted: its
// position moves with the record-move file and its filter is recomputed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SessionFixture.h"
#include "TableRecords.h"
#include "sessions/QlnBrowser.h"

namespace {

using QlnBrowser::TQlnBrowser;

class CursorProcess : public qlntest::SessionTest {};

TEST_F(CursorProcess, RecalcAfterAnotherProcessAppendedAndDeleted) {
  ASSERT_EQ(qlntest::MakeTable(session, "shared.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
  ASSERT_EQ(Open("shared"), 1);
  QlnRelation::TQlnRelation& r = *session.GetRelation(1);
  ASSERT_EQ(qlntest::AppendRecords(r, 10), 0);  // "r1" .. "r10"
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) names.push_back("r" + std::to_string(i));

  TQlnBrowser c(0, &session, 1);
  ASSERT_GT(c.RegisterHandle(), 0);
  ASSERT_EQ(c.Open(), 0);
  ASSERT_EQ(c.SetFilter(u"Name >= 'r13'", 1), 0);
  ASSERT_EQ(c.SetRecordNo(10), 10);  // the record the deletion moves

  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  ASSERT_EQ(child.Command("tbl-append 5"), "ok");
  for (int i = 11; i <= 15; ++i) names.push_back("r" + std::to_string(i));
  ASSERT_EQ(child.Command("tbl-delete 3"), "ok");
  names[2] = names.back();
  names.pop_back();
  ASSERT_EQ(child.Command("tbl-delete 10"), "ok");
  names[9] = names.back();
  names.pop_back();

  // Moving makes the cursor take notice: the record it stood on was
  // deleted, and the one now at its number is read first.
  ASSERT_EQ(c.First(), 1);
  EXPECT_FALSE(c.Dirty);
  EXPECT_EQ(c.GetRecordCount(), 13);
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= static_cast<int32_t>(names.size()); ++i)
    if (names[static_cast<size_t>(i - 1)] >= "r13") expected.push_back(i);
  std::vector<int32_t> marks;
  for (QlnMarks::TMarkItem* m = c.FilterMarks.First; m != nullptr; m = m->Next) marks.push_back(m->RecNo);
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, expected);
  std::vector<std::string> walked;
  do {
    std::string s;
    r.DataFile->GetAsString(c.RecBuffer.data(), 1, s, 255);
    walked.push_back(s);
  } while (c.MoveBy(1) == 0);
  EXPECT_EQ(walked, names);
  c.UnregisterHandle();
}

}  // namespace
