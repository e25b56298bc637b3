// External functions called from expressions over a table: a memo column
// given for a text parameter passes the memo's whole text.
#include <gtest/gtest.h>

#include <string>

#include "SessionFixture.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnExtCalls.h"
#include "expressions/QlnSolver.h"
#include "platform/CodePages.h"

namespace {

using qlntest::MakeTable;

// The list of external calls is reached through a global pointer, not through the session, so it
// is cleared both before and after each test. Otherwise entries would carry over and change the
// numbers that the lookups expect.
class SessionExtCalls : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_NE(QlnExtCalls::ExternalCalls, nullptr);
    QlnExtCalls::ExternalCalls->ClearExtCallsList();
    ASSERT_TRUE(QlnExtCalls::ExternalCalls->AddExtCall(QLN_EXTCALLS_TESTLIB, "ExtLength", "I S"));
    ASSERT_EQ(MakeTable(session, "notiz.dat", {{"Name"}, {"Notes", QlnDataFile::ctMemo, 10}}), 0);
    ASSERT_EQ(Open("notiz"), 1);
  }
  void TearDown() override { QlnExtCalls::ExternalCalls->ClearExtCallsList(); }

  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }

  // Solves text acting, as the engine interface's solve call does: the
  // error and the number it gave.
  std::pair<int16_t, double> Act(const std::string& text) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    // A failed compile is only recorded here, since a fatal assertion cannot be used in a function
    // that returns a value; Solve still runs afterwards.
    EXPECT_EQ(Services().Coder->Transform(1, code, tables, rtl::AnsiToWide(text)), 0) << Services().LastErrorText;
    QlnSolver::ActionScope acting(Solver(), true);
    uint16_t type = 0;
    const int16_t e = Solver().Solve(code, type);
    return {e, Solver().Result.AsDouble()};
  }
};

TEST_F(SessionExtCalls, TheCoderAnswersWhatTheExternalCallListHolds) {
  using QlnCoder::TQlnCoreCoder;
  const int16_t number = static_cast<TQlnCoreCoder&>(*Services().Coder).FindExternalCall("ExtLength");
  ASSERT_GE(number, 1);
  EXPECT_TRUE(TQlnCoreCoder::IsValidExtCall(static_cast<uint16_t>(number)));
  // The next number is invalid only because SetUp registers a single call in an emptied list.
  EXPECT_FALSE(TQlnCoreCoder::IsValidExtCall(static_cast<uint16_t>(number + 1)));
  EXPECT_FALSE(TQlnCoreCoder::IsValidExtCall(0));
  Qln02::TMemberAttributes a;
  ASSERT_TRUE(TQlnCoreCoder::GetExtCallAttributes(static_cast<uint16_t>(number), a));
  EXPECT_EQ(a.Name, "ExtLength");
  EXPECT_EQ(a.DataType, 3);  // I: a number
  // The marker shows that a failed lookup leaves the caller's Name untouched.
  a.Name = "kept";
  EXPECT_FALSE(TQlnCoreCoder::GetExtCallAttributes(static_cast<uint16_t>(number + 1), a));
  EXPECT_EQ(a.Name, "kept");
}

TEST_F(SessionExtCalls, AMemoColumnPassesItsWholeText) {
  QlnRelation::TQlnRelation& rel = *session.GetRelation(1);
  QlnDataFile::TQlnDataFile& f = *rel.DataFile;
  const std::string line(1000, 'm');
  f.NewDat();
  ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, "long"), 0);
  // The memo is written before the append so that the stored record refers to it. Its length is
  // 1000 + 2 for the line break + 2 for zz, 1004 in all.
  ASSERT_EQ(rel.WriteMemoString(nullptr, 2, line + "\r\nzz"), 0);
  ASSERT_EQ(rel.AppendRec(true, 0), 0) << Services().LastErrorText;
  f.CurRecNo = 1;
  ASSERT_EQ(rel.ReadDat(), 0);
  EXPECT_EQ(Act("ExtLength(Notes)"), std::make_pair(int16_t{0}, 1004.0));  // not cut to 255
  EXPECT_EQ(Act("ExtLength(Name)"), std::make_pair(int16_t{0}, 4.0));
  EXPECT_EQ(Act("ExtLength('abc')"), std::make_pair(int16_t{0}, 3.0));
}

}  // namespace
