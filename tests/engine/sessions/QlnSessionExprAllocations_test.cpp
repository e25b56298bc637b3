// A search condition and an expression over numbers and short texts of an
// open table take no memory from the heap per record: every allocation of
// the test program is counted while the solver runs.
#include <gtest/gtest.h>

#include <string>

#include "AllocationCounter.h"
#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "platform/CodePages.h"

namespace {

using qlntest::MakeTable;

class ExprAllocations : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "t.dat", {{"Amount", QlnDataFile::ctFloat, 8}, {"Name", QlnDataFile::ctString, 20}}),
              0);
    ASSERT_EQ(Open("t"), 1);
    QlnRelation::TQlnRelation& r = *session.GetRelation(1);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    for (auto [amount, name] : {std::pair{"60", "Miller"}, std::pair{"10", "Meier"}, std::pair{"70", "Smith"}}) {
      f.NewDat();
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, amount), 0);
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, name), 0);
      ASSERT_EQ(r.AppendRec(true, 0), 0) << Services().LastErrorText;
    }
  }
  std::string Compile(const std::string& text) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    EXPECT_EQ(Services().Coder->Transform(1, code, tables, rtl::AnsiToWide(text)), 0) << text;
    return code;
  }
  void Go(int32_t n) {
    session.GetRelation(1)->DataFile->CurRecNo = n;
    ASSERT_EQ(session.GetRelation(1)->ReadDat(), 0);
  }
};

TEST_F(ExprAllocations, NoHeapPerRecordForNumbersAndShortTexts) {
  auto& solver = static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver);
  const std::string condition = Compile("Amount * 2 > 100 and Name like 'M*'");
  const std::string expression = Compile("(Amount + 1) div 2 + Amount mod 7 - Amount / 4");
  const std::string texts = Compile("Upper(Name) + 'x'");
  int hits = 0;
  long counted = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {  // the first pass warms up
    for (int32_t n = 1; n <= 3; ++n) {
      Go(n);
      qlntest::allocations::Start();
      int16_t e = 0;
      uint16_t h = 0;
      if (solver.X_Passt(condition, 3, {}, e, h)) ++hits;
      int32_t pos = 1;
      QlnVariant::TQlnVariant v;
      e += solver.CalcExpression(expression, pos, 3, {}, v, h);
      pos = 1;
      e += solver.CalcExpression(texts, pos, 3, {}, v, h);
      const long allocations = qlntest::allocations::Stop();
      EXPECT_EQ(e, 0);
      if (pass == 1) counted += allocations;
    }
  }
  EXPECT_EQ(hits, 2);  // Miller, both passes
  EXPECT_EQ(counted, 0);
  // The count itself: a long text is one allocation.
  qlntest::allocations::Start();
  std::u16string longText(100, u'x');
  EXPECT_EQ(qlntest::allocations::Stop(), 1);
}

}  // namespace
