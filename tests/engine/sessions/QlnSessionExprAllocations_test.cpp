// A search condition and an expression over numbers and short texts of an
// open table take no memory from the heap per record: every allocation of
// the test program is counted while the solver runs. A walk of a table
// cursor that an allocation or a callback leaves by an exception gives its
// lock on the table back: every allocation of the walk fails in turn.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "platform/CodePages.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnResultSet.h"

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

// More records than a search reads under one look at the table.
constexpr int32_t kWalkRecords = QlnSession::TQlnReadAccess::ReadSliceRows + 40;

class WalkLeftByAnException : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "shared.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
    ASSERT_EQ(Open("shared"), 1);
    ASSERT_EQ(qlntest::AppendRecords(Rel(), kWalkRecords), 0);
    ASSERT_EQ(Rel().CreateIndex("Name", "byname", false, nullptr), 0);
    c = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, 1);
    ASSERT_GT(c->RegisterHandle(), 0);
    ASSERT_EQ(c->Open(), 0);
    ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
    ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  }
  void TearDown() override {
    if (c) c->UnregisterHandle();
  }
  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(1); }

  // Nothing of this process holds the table: the other process writes
  // at once, and this one reads every record after it.
  void TableFree() {
    EXPECT_EQ(Rel().LockFile->ReadCount, 0);
    EXPECT_EQ(child.Command("tbl-append 1"), "ok");
    ASSERT_EQ(c->UnMark(), 0);
    EXPECT_EQ(c->Mark(u"Name <> 'x'", 1, nullptr), Rel().DataFile->RecCount);
    ASSERT_EQ(c->UnMark(), 0);
  }

  qlntest::ChildProcess child;
  std::unique_ptr<QlnBrowser::TQlnBrowser> c;
};

int16_t ThrowingProgress(int32_t position, int32_t) {
  if (position > 0) throw std::runtime_error("stopped by the caller");
  return 0;
}
int16_t QuietProgress(int32_t, int32_t) { return 0; }

TEST_F(WalkLeftByAnException, AProgressCallbackThrowingThroughASearch) {
  EXPECT_THROW((void)c->Mark(u"Name <> 'x'", 1, ThrowingProgress), std::runtime_error);
  EXPECT_EQ(session.GetPrimaryRelation(), 0);
  TableFree();
}

TEST_F(WalkLeftByAnException, EachAllocationOfAWalkFailingInTurn) {
  using Walk = std::function<void(QlnBrowser::TQlnBrowser&)>;
  const Walk none = [](QlnBrowser::TQlnBrowser&) {};
  const Walk byName = [](QlnBrowser::TQlnBrowser& b) { ASSERT_EQ(b.SetIndex("byname.ind"), 0); };
  // A search into marks that start empty.
  const auto search = [](QlnCursorFilter::TQlnProgress progress) {
    return [progress](QlnBrowser::TQlnBrowser& b) {
      ASSERT_EQ(b.UnMark(), 0);
      (void)b.Mark(u"Name <> 'x'", 1, progress);
    };
  };
  struct Case {
    const char* name;
    Walk prepare;  // its allocations do not count
    Walk walk;
    // Whether the other process appends before each walk: what this one
    // keeps of the table is read anew.
    bool afresh = false;
  } const cases[] = {
      {"a long move there and back",
       [&](QlnBrowser::TQlnBrowser& b) {
         byName(b);
         ASSERT_EQ(b.SetRecordNo(1), 1);
       },
       [](QlnBrowser::TQlnBrowser& b) {
         if (b.MoveBy(40) == 0) (void)b.MoveBy(-40);
       },
       true},
      {"a search calling back its progress", none, search(QuietProgress)},
      {"a search under a look and then the read lock", none, search(nullptr)},
      {"a selection", none,
       [](QlnBrowser::TQlnBrowser& b) {
         std::vector<int32_t> records;
         (void)b.SelectRecords(u"Name <> 'x'", 1, records, nullptr);
       }},
      {"a walk to a mark",
       [&](QlnBrowser::TQlnBrowser& b) {
         byName(b);
         ASSERT_EQ(b.MoveRange("", ""), 0);
         ASSERT_EQ(b.UnMark(), 0);
         ASSERT_GT(b.Mark(u"Name = 'r9'", 1, nullptr), 0);
       },
       [](QlnBrowser::TQlnBrowser& b) { (void)b.GotoMark(1, true); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.prepare(*c);
    const auto before = [&] {
      if (k.afresh) {
        EXPECT_EQ(child.Command("tbl-append 1"), "ok");
      }
    };
    before();
    k.walk(*c);  // the first walk may fill caches that the others find
    before();
    qlntest::allocations::Start();
    k.walk(*c);
    const long allocations = qlntest::allocations::Stop();
    int thrown = 0;
    for (long n = 0; n < allocations; ++n) {
      before();
      qlntest::allocations::Start();
      qlntest::allocations::FailAt(n);
      try {
        k.walk(*c);
      } catch (const std::bad_alloc&) {
        ++thrown;
      }
      qlntest::allocations::Stop();
      ASSERT_EQ(Rel().LockFile->ReadCount, 0) << "allocation " << n;
    }
    EXPECT_GT(thrown, 0);
    TableFree();
    if (c->AccessKind == QlnRelation::IndexZgr) {
      ASSERT_EQ(c->MoveRange("", ""), 0);
    }
    ASSERT_EQ(c->SetIndex(""), 0);
  }
}

TEST_F(WalkLeftByAnException, EachAllocationOfAResultSetsOpeningFailingInTurn) {
  QlnResultSet::TQlnResultSet rs(0, &session);
  qlntest::PlanOfOneTable(rs, session, 1);
  ASSERT_EQ(rs.SetSchema({}, "$shared.Name", "Name", "-Name"), 0);
  ASSERT_GT(rs.RegisterHandle(), 0);
  qlntest::allocations::Start();
  ASSERT_EQ(rs.Open(), 0);
  const long allocations = qlntest::allocations::Stop();
  int thrown = 0;
  for (long n = 0; n < allocations; ++n) {
    qlntest::allocations::Start();
    qlntest::allocations::FailAt(n);
    try {
      (void)rs.Open();
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    qlntest::allocations::Stop();
    ASSERT_EQ(Rel().LockFile->ReadCount, 0) << "allocation " << n;
    ASSERT_EQ(session.GetPrimaryRelation(), 0) << "allocation " << n;
  }
  EXPECT_GT(thrown, 0);
  rs.UnregisterHandle();
  TableFree();
}

}  // namespace
