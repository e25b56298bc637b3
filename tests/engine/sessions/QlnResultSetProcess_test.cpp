// A result set reads the rows' records as another process left them: what
// it committed between two walks through the rows - each walk under one
// read access of the session, as a grid or an export holds one - shows in
// the next walk, and the rows the other process did not touch read as
// before.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SessionFixture.h"
#include "TableRecords.h"
#include "sessions/QlnResultSet.h"

namespace {

using QlnResultSet::TQlnResultSet;

class ResultSetProcess : public qlntest::SessionTest {
 protected:
  // The names of every row, walked under one read access of the session
  // when held.
  std::vector<std::string> Walk(TQlnResultSet& rs, bool held) {
    const QlnServices::TQlnRltnIdxSet set = QlnServices::MakeRltnIdxSetFromIdx(1);
    if (held) {
      EXPECT_EQ(session.AcquireLocks(set, false), 0);
    }
    std::vector<std::string> names;
    for (int16_t r = rs.First(); r == 1; r = rs.MoveBy(1)) {
      std::string s;
      EXPECT_EQ(rs.GetFieldAsString(nullptr, "Name", s, 255), 0);
      names.push_back(s);
    }
    if (held) {
      EXPECT_EQ(session.ReleaseLocks(set, false), 0);
    }
    return names;
  }
  // The table "shared" of records r1..r30, and rs opened over its names in
  // the order sorting.
  void OpenShared(TQlnResultSet& rs, const std::string& sorting) {
    ASSERT_EQ(qlntest::MakeTable(session, "shared.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
    ASSERT_EQ(Open("shared"), 1);
    ASSERT_EQ(qlntest::AppendRecords(*session.GetRelation(1), 30), 0);  // "r1" .. "r30"
    qlntest::PlanOfOneTable(rs, session, 1);
    ASSERT_EQ(rs.SetSchema({}, "$shared.Name", "Name", sorting), 0);
    ASSERT_GT(rs.RegisterHandle(), 0);
    ASSERT_EQ(rs.Open(), 0);
  }
};

TEST_F(ResultSetProcess, AWalkSeesWhatAnotherProcessCommittedAfterThePreviousOne) {
  TQlnResultSet rs(0, &session);
  ASSERT_NO_FATAL_FAILURE(OpenShared(rs, "-Name"));
  // Descending by text: r9, r8, ..., r30, r3, ..., r1.
  std::vector<std::string> names = Walk(rs, true);
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "r9");
  EXPECT_EQ(names.back(), "r1");

  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "under one read access" : "record by record");
    // The rows keep their places; their records read as they are now.
    const std::string record = held ? "7" : "12";
    const std::string name = held ? "changed7" : "changed12";
    ASSERT_EQ(child.Command("tbl-write " + record + " " + name), "ok");
    for (std::string& n : names)
      if (n == "r" + record) n = name;
    EXPECT_EQ(Walk(rs, held), names);
    // Nothing changed since: the same again.
    EXPECT_EQ(Walk(rs, held), names);
  }
  rs.UnregisterHandle();
}

// A search of the rows that its progress callback leaves by an exception
// gives the read lock back: another process writes at once.
TEST_F(ResultSetProcess, ASearchLeftByItsProgressCallbackLetsAnotherProcessWrite) {
  TQlnResultSet rs(0, &session);
  ASSERT_NO_FATAL_FAILURE(OpenShared(rs, ""));
  const QlnString::TStrCmpOptions options = session.Services->CompareOptions;
  const QlnCursorFilter::TQlnProgress throwing = [](int32_t, int32_t total) -> int16_t {
    if (total > 0) throw std::runtime_error("stopped by the caller");
    return 0;
  };
  EXPECT_THROW((void)rs.Mark(u"Name <> 'x'", 1, throwing), std::runtime_error);
  EXPECT_EQ(session.GetRelation(1)->LockFile->ReadCount, 0);
  EXPECT_EQ(session.Services->CompareOptions, options);
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  EXPECT_EQ(child.Command("tbl-append 1"), "ok");
  rs.UnregisterHandle();
}

}  // namespace
