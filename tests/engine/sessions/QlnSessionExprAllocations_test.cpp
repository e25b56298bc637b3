// A search condition and an expression over numbers and short texts of an
// open table take no memory from the heap per record: every allocation of
// the test program is counted while the solver runs. A walk of a table
// cursor that an allocation or a callback leaves by an exception gives its
// lock on the table back: every allocation of the walk fails in turn. So
// do a confirmed append or edit, made whole or not at all, and the long
// operations that their progress callback leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "IndexCheck.h"
#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnBatchMove.h"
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

// A mark list emptied and filled again by appends, as a search marking
// anew fills it (told first that its marks change), takes one block from
// the heap for each mark and nothing more: the room of its positions stays
// with it (growing them again took ever larger blocks, and each made the
// heap gather the items just freed).
TEST(MarkAllocations, AListFilledAgainTakesABlockPerMarkAlone) {
  for (const auto& [marks, told] : {std::pair{1, false}, {100, false}, {5000, false}, {100, true}, {5000, true}}) {
    SCOPED_TRACE(std::to_string(marks) + (told ? " told" : ""));
    QlnMarks::MarkList list;
    const rtl::TScopeExit freed([&] { QlnMarks::DeleteMarks(list); });
    for (int32_t round = 0; round < 3; ++round) {
      if (told) QlnMarks::MarksChanged(list);
      qlntest::allocations::Start();
      for (int32_t n = 1; n <= marks; ++n) ASSERT_EQ(QlnMarks::SetMark(list, 2 * n), 0);
      const long allocations = qlntest::allocations::Stop();
      // The first round makes the room.
      if (round > 0) {
        EXPECT_EQ(allocations, marks);
      }
      ASSERT_EQ(list.Count, marks);
      QlnMarks::DeleteMarks(list);
    }
  }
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
  // at once, and this one still takes in its changes and reads every
  // record the other one counts.
  void TableFree() {
    EXPECT_EQ(Rel().LockFile->ReadCount, 0);
    EXPECT_EQ(child.Command("tbl-append 1"), "ok");
    std::istringstream update(child.Command("tbl-update"));
    std::string ok;
    int32_t changed = 0, counted = -1;
    update >> ok >> changed >> counted;
    ASSERT_EQ(c->UnMark(), 0);
    EXPECT_EQ(c->Mark(u"Name <> 'x'", 1, nullptr), counted);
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

// A long operation that its progress callback leaves by an exception ends
// the accesses it took, its own run undone where a failure would undo it:
// the tables agree with their indexes, and the other process writes at
// once.
TEST_F(WalkLeftByAnException, AProgressCallbackThrowingThroughALongOperation) {
  ASSERT_EQ(MakeTable(session, "copy.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
  ASSERT_EQ(Open("copy"), 2);
  QlnRelation::TQlnRelation& copy = *session.GetRelation(2);
  const int32_t records = Rel().DataFile->RecCount;
  struct Case {
    const char* name;
    std::function<void()> run;
  } const cases[] = {
      {"a deletion of marked records",
       [&] {
         ASSERT_EQ(c->UnMark(), 0);
         ASSERT_EQ(c->Mark(u"Name <> 'x'", 1, nullptr), records);
         (void)c->DeleteMarkedRecords(ThrowingProgress, 0);
       }},
      {"an index build", [&] { (void)Rel().CreateIndex("Name", "again", false, ThrowingProgress); }},
      {"a copy of records in a transaction",
       [&] {
         int16_t result = 0;
         (void)session.CopyRecords(1, 2, "", nullptr, true, false, result, ThrowingProgress);
       }},
      {"a batch move in a transaction",
       [&] {
         session.SetFileNo(2);
         (void)QlnBatchMove::QlnBatchMoveFromDataSet(*c, "", {1}, 1, true, ThrowingProgress);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_THROW(k.run(), std::runtime_error);
    for (QlnRelation::TQlnRelation* r : {&Rel(), &copy}) {
      EXPECT_EQ(r->LockFile->WriteCount, 0);
      EXPECT_EQ(r->LockFile->ReadCount, 0);
      EXPECT_EQ(qlntest::IndexDisagreement(*r), "");
    }
    EXPECT_EQ(Rel().DataFile->RecCount, records);
    EXPECT_EQ(copy.DataFile->RecCount, 0);
  }
  TableFree();
}

// The other process's view of the table: its record count, and the records
// that its index on the names leads to, in the index's order.
struct SeenByChild {
  int32_t count = -1;
  std::vector<std::string> ordered;
};
SeenByChild SeeInChild(qlntest::ChildProcess& child) {
  SeenByChild seen;
  std::istringstream update(child.Command("tbl-update"));
  std::string ok;
  int32_t changed = 0;
  update >> ok >> changed >> seen.count;
  std::istringstream order(child.Command("tbl-index-order 1").substr(3));
  for (std::string name; std::getline(order, name, ',');) seen.ordered.push_back(name);
  return seen;
}

int16_t ConfirmedAppendOf(QlnBrowser::TQlnBrowser& b, const std::string& name) {
  if (const int16_t e = b.Append(); e != 0) return e;
  if (const int16_t e = b.SetFieldAsString(nullptr, "Name", name); e != 0) return e;
  return b.AppendConfirm();
}

// An append or an edit whose confirm meets each of its allocations failing
// in turn is made whole or not at all, and ends its write access: the other
// process finds as many keys as records, each leading to its record in the
// order of the names, the record there or not, and writes at once.
TEST_F(WalkLeftByAnException, EachAllocationOfAConfirmFailingInTurn) {
  using Change = std::function<int16_t(QlnBrowser::TQlnBrowser&, const std::string&)>;
  QlnRelation::TQlnRelation& r = Rel();
  struct Case {
    const char* name;
    Change change;
    bool appends;
  } const cases[] = {
      {"an append", ConfirmedAppendOf, true},
      {"an append inside the caller's write access",
       [&r](QlnBrowser::TQlnBrowser& b, const std::string& name) -> int16_t {
         if (r.WaitWrite() != 0) return -1;
         const rtl::TScopeExit end([&r] { QlnResult::Discard(r.EndWrite(), "the test's own access"); });
         return ConfirmedAppendOf(b, name);
       },
       true},
      {"an edit",
       [](QlnBrowser::TQlnBrowser& b, const std::string& name) -> int16_t {
         if (b.SetRecordNo(1) != 1) return -1;
         if (const int16_t e = b.Edit(); e != 0) return e;
         if (const int16_t e = b.SetFieldAsString(nullptr, "Name", name); e != 0) return e;
         return b.EditConfirm();
       },
       false},
  };
  int attempt = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto name = [&] { return "n" + std::to_string(++attempt); };
    ASSERT_EQ(k.change(*c, name()), 0);  // the first may fill caches that the others find
    qlntest::allocations::Start();
    ASSERT_EQ(k.change(*c, name()), 0);
    const long allocations = qlntest::allocations::Stop();
    int thrown = 0;
    for (long n = 0; n < allocations; ++n) {
      const SeenByChild before = SeeInChild(child);
      const std::string was = child.Command("tbl-read 1").substr(3);
      const std::string given = name();
      qlntest::allocations::Start();
      qlntest::allocations::FailAt(n);
      try {
        (void)k.change(*c, given);
      } catch (const std::bad_alloc&) {
        ++thrown;
      }
      qlntest::allocations::Stop();
      (void)c->AppendCancel();
      (void)c->EditCancel();
      ASSERT_EQ(r.LockFile->WriteCount, 0) << "allocation " << n;
      ASSERT_EQ(r.LockFile->ReadCount, 0) << "allocation " << n;
      const SeenByChild seen = SeeInChild(child);
      ASSERT_EQ(static_cast<int32_t>(seen.ordered.size()), seen.count) << "allocation " << n;
      ASSERT_TRUE(std::is_sorted(seen.ordered.begin(), seen.ordered.end())) << "allocation " << n;
      const bool there = std::find(seen.ordered.begin(), seen.ordered.end(), given) != seen.ordered.end();
      if (k.appends) {
        ASSERT_EQ(seen.count, before.count + (there ? 1 : 0)) << "allocation " << n;
      } else {
        ASSERT_EQ(seen.count, before.count) << "allocation " << n;
        ASSERT_EQ(child.Command("tbl-read 1").substr(3), there ? given : was) << "allocation " << n;
      }
    }
    EXPECT_GT(thrown, 0);
  }
  TableFree();
}

}  // namespace
