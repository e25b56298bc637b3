// A search condition and an expression over numbers and short texts of an
// open table take no memory from the heap per record: every allocation of
// the test program is counted while the solver runs. A walk of a table
// cursor that an allocation or a callback leaves by an exception gives its
// lock on the table back: every allocation of the walk fails in turn. So
// do a confirmed append or edit, made whole or not at all, the appends
// queued meanwhile, the guarded reads of links, chains and edits, the
// repair of an index found out of date when it opens, and the long
// operations that their progress callback leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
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
#include "TempDir.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnStack.h"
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

// Runs run with the allocation numbered n (from its start) failing:
// whether that failure left it by an exception.
bool ThrowsFailingAt(long n, const std::function<void()>& run) {
  qlntest::allocations::Start();
  qlntest::allocations::FailAt(n);
  bool thrown = false;
  try {
    run();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  qlntest::allocations::Stop();
  return thrown;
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
      if (ThrowsFailingAt(n, [&] { (void)k.change(*c, given); })) ++thrown;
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

// An index found out of date (its key count is not the table's record
// count) or short of the pages its header promises is built again from the
// records when it opens, under the write lock. Each allocation of that
// opening failing in turn leaves no lock held and no index that passes for
// sound while it is not: this process finds one key per record, each equal
// to its record's (the repair made, or made again at the next use), and
// another process then opens the table, finds the same and appends a
// record with its key at once.
TEST_F(WalkLeftByAnException, EachAllocationOfAnIndexRepairFailingInTurn) {
  ASSERT_EQ(MakeTable(session, "repair.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
  const std::string path = dir.File("repair.dat");
  const std::string indexPath = dir.File("repairs.ind");
  const auto open = [&] {
    auto r = std::make_unique<QlnRelation::TQlnRelation>(session.Services.get());
    r->DataFile->SetFileName(path);
    r->OpenMode = 0x0F;
    EXPECT_EQ(r->Open(), 0);
    return r;
  };
  {
    auto r = open();
    ASSERT_EQ(qlntest::AppendRecords(*r, 40), 0);
    ASSERT_EQ(r->CreateIndex("Name", "repairs", false, nullptr), 0);
    ASSERT_EQ(r->Close(), 0);
  }
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  } const cases[] = {
      {"a key count that is not the table's",
       [](std::string file) {
         const int32_t three = 3;
         std::memcpy(file.data() + 65, &three, sizeof three);  // the header's key count
         return file;
       }},
      {"pages lost", [](std::string file) { return file.substr(0, file.size() - 1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto damaged = [&] {
      auto r = open();
      EXPECT_EQ(qlntest::IndexDisagreement(*r), "");
      EXPECT_EQ(r->Close(), 0);
      qlntest::WriteHostFile(indexPath, k.damage(qlntest::ReadHostFile(indexPath)));
      return open();
    };
    auto r = damaged();
    qlntest::allocations::Start();
    ASSERT_TRUE(r->CheckIndexOpen(1, true));
    const long allocations = qlntest::allocations::Stop();
    ASSERT_EQ(r->Close(), 0);
    int thrown = 0;
    for (long n = 0; n < allocations; ++n) {
      r = damaged();
      if (ThrowsFailingAt(n, [&] { (void)r->CheckIndexOpen(1, true); })) ++thrown;
      ASSERT_EQ(r->LockFile->WriteCount, 0) << "allocation " << n;
      ASSERT_EQ(r->LockFile->ReadCount, 0) << "allocation " << n;
      ASSERT_EQ(qlntest::IndexDisagreement(*r), "") << "allocation " << n;
      ASSERT_EQ(r->Close(), 0) << "allocation " << n;
      ASSERT_EQ(child.Command("tbl-open-sound " + path + " f"), "ok") << "allocation " << n;
    }
    EXPECT_GT(thrown, 0);
  }
}

// Appends queued while the other process held the table are written by
// the next confirm or flush. One that meets each of its allocations failing
// in turn leaves every queued record in the table once at most: those
// written before the failure leave the queue with their access, and the
// rest go in with the next flush or are dropped and said. Nothing of this
// process holds the table, and the other one finds as many keys as
// records, in name order.
TEST_F(WalkLeftByAnException, EachAllocationOfAQueueWrittenFailingInTurn) {
  using Write = std::function<int16_t(QlnBrowser::TQlnBrowser&, const std::string&)>;
  struct Case {
    const char* name;
    Write write;
  } const cases[] = {
      {"a confirm after them", ConfirmedAppendOf},
      {"a flush", [](QlnBrowser::TQlnBrowser& b, const std::string&) { return b.FlushBuffers(); }},
  };
  QlnRelation::TQlnRelation& r = Rel();
  int attempt = 0;
  const auto name = [&] { return "q" + std::to_string(++attempt); };
  // Three appends confirmed while the other process holds the table.
  const auto queue = [&] {
    std::vector<std::string> names;
    EXPECT_EQ(child.Command("tbl-lock 1"), "ok");
    for (int i = 0; i < 3; ++i) {
      names.push_back(name());
      EXPECT_EQ(ConfirmedAppendOf(*c, names.back()), 0);
    }
    EXPECT_EQ(c->AppendQueue.size(), 3U);
    EXPECT_EQ(child.Command("tbl-unlock 1"), "ok");
    return names;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    (void)queue();
    ASSERT_EQ(k.write(*c, name()), 0);  // the first may fill caches that the others find
    (void)queue();
    qlntest::allocations::Start();
    ASSERT_EQ(k.write(*c, name()), 0);
    const long allocations = qlntest::allocations::Stop();
    int thrown = 0;
    for (long n = 0; n < allocations; ++n) {
      const std::vector<std::string> queued = queue();
      const SeenByChild before = SeeInChild(child);
      const std::string own = name();
      if (ThrowsFailingAt(n, [&] { (void)k.write(*c, own); })) ++thrown;
      (void)c->AppendCancel();
      (void)c->FlushAll();
      ASSERT_TRUE(c->AppendQueue.empty()) << "allocation " << n;
      ASSERT_EQ(r.LockFile->WriteCount, 0) << "allocation " << n;
      ASSERT_EQ(r.LockFile->ReadCount, 0) << "allocation " << n;
      const SeenByChild seen = SeeInChild(child);
      ASSERT_EQ(static_cast<int32_t>(seen.ordered.size()), seen.count) << "allocation " << n;
      ASSERT_TRUE(std::is_sorted(seen.ordered.begin(), seen.ordered.end())) << "allocation " << n;
      const auto times = [&](const std::string& s) { return std::count(seen.ordered.begin(), seen.ordered.end(), s); };
      int32_t added = 0;
      size_t absent = 0;
      for (const std::string& q : queued) {
        ASSERT_LE(times(q), 1) << q << ", allocation " << n;
        added += static_cast<int32_t>(times(q));
        if (times(q) == 0) ++absent;
      }
      ASSERT_LE(times(own), 1) << "allocation " << n;
      added += static_cast<int32_t>(times(own));
      ASSERT_EQ(seen.count, before.count + added) << "allocation " << n;
      // A queued record not written is said, not lost.
      ASSERT_EQ(c->DroppedCount(), absent) << "allocation " << n;
      for (std::vector<uint8_t> record; c->DroppedCount() > 0;) {
        int16_t code = 0;
        std::string reason;
        ASSERT_TRUE(c->TakeDropped(record, code, reason));
      }
    }
    EXPECT_GT(thrown, 0);
  }
  TableFree();
}

// A detail cursor's link to its master and a chain of linked records read
// under read locks; an edit confirmed after the write access it began in
// ended asks for its record again; a confirm that meets a key made twice
// reads the stored record back; a record put into marks in an index's
// order reads the marked records under a read lock. Each of their
// allocations failing in turn leaves no level of any table held and the
// session's stack as before (a chain's saved state goes with the
// exception), and the other process then writes each table at once.
TEST_F(WalkLeftByAnException, EachAllocationOfAGuardedTakeFailingInTurn) {
  ASSERT_EQ(MakeTable(session, "custs.dat",
                      {{"Id", QlnDataFile::ctAutoInc, 4, "Cust"}, {"Cust", QlnDataFile::ctString, 12}}),
            0);
  ASSERT_EQ(MakeTable(session, "orders.dat",
                      {{"Item", QlnDataFile::ctString, 12}, {"Buyer", QlnDataFile::ctLink, 4, "custs"}}),
            0);
  ASSERT_EQ(Open("custs"), 2);
  ASSERT_EQ(Open("orders"), 3);
  ASSERT_GE(session.ChangeFile(session.CalcRltnHdl(2)), 0);
  for (const char* name : {"Ann", "Bob", "Cy"}) ASSERT_EQ(qlntest::AppendValues(*session.GetRelation(2), {{2, name}}), 0);
  for (const auto& [item, buyer] : {std::pair{"pen", "Bob"}, {"ink", "Ann"}, {"cap", "Bob"}, {"box", "Bob"}})
    ASSERT_EQ(qlntest::AppendValues(*session.GetRelation(3), {{1, item}, {2, buyer}}), 0);
  ASSERT_NE(session.GetRelation(3)->LinkActive, 0);
  std::vector<std::unique_ptr<QlnBrowser::TQlnBrowser>> cursors;
  for (const QlnServices::TQlnRltnIdx i : {2, 3}) {
    cursors.push_back(std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, i));
    ASSERT_GT(cursors.back()->RegisterHandle(), 0);
    ASSERT_EQ(cursors.back()->Open(), 0);
  }
  const rtl::TScopeExit unregistered([&] {
    for (auto& cursor : cursors) cursor->UnregisterHandle();
  });
  QlnBrowser::TQlnBrowser& master = *cursors[0];
  QlnBrowser::TQlnBrowser& detail = *cursors[1];
  QlnRelation::TQlnRelation& r = Rel();
  ASSERT_EQ(r.CreateIndex("Name", "unique", true, nullptr), 0);
  // The name of the second record, which the first takes in the last case.
  std::string second;
  ASSERT_EQ(r.ReadRec(2), 0);
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, second, 255);
  QlnStack::TQlnStack& stack = *Services().Stack;
  const QlnStack::TStackPosition stacked = stack.GetStackPosition();
  const int16_t byName = r.FindIndex("Name");
  ASSERT_GT(byName, 0);
  QlnMarks::MarkList marks;
  const rtl::TScopeExit freed([&] { QlnMarks::DeleteMarks(marks); });

  using Step = std::function<void()>;
  const Step none = [] {};
  // The edit of the first record of the shared table, begun inside a write
  // access that ended before its confirm.
  const Step editBegunInAnAccess = [&] {
    ASSERT_EQ(c->SetRecordNo(1), 1);
    ASSERT_EQ(r.WaitWrite(), 0);
    const int16_t begun = c->Edit();
    ASSERT_EQ(r.EndWrite(), 0);
    ASSERT_EQ(begun, 0);
    ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", "again"), 0);
  };
  struct Case {
    const char* name;
    Step prepare;  // its allocations do not count
    Step run;
    Step after;  // after each run, counted or not
  } const cases[] = {
      {"a detail's link to its master", [&] { ASSERT_EQ(master.SetRecordNo(2), 2); },
       [&] { detail.LinkTo(master.TableHdl, "", "Item"); }, none},
      {"a chain of linked records",
       [&] {
         QlnRelation::TQlnRelation& orders = *session.GetRelation(3);
         orders.DataFile->CurRecNo = 1;
         ASSERT_EQ(orders.ReadDat(), 0);
       },
       [&] {
         const QlnSession::TLinkChainEntry chain[] = {{3, 2}, {2, 2}};
         QlnServices::TQlnRltnIdx final = 0;
         uint16_t field = 0;
         QlnRelation::TKeyBuffer key{};
         int16_t result = -1;
         session.GetChain(chain, 1, final, field, key, result);
         if (final != 0) session.GetRelation(final)->Pop();
       },
       none},
      {"an edit confirmed after its access ended", editBegunInAnAccess, [&] { (void)c->EditConfirm(); },
       [&] { (void)c->EditCancel(); }},
      {"a confirm meeting a key made twice",
       [&] {
         ASSERT_EQ(c->SetRecordNo(1), 1);
         ASSERT_EQ(c->Edit(), 0);
         ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", second), 0);
       },
       [&] { (void)c->EditConfirm(); }, [&] { (void)c->EditCancel(); }},
      {"a record put into marks in an index's order",
       [&] {
         QlnMarks::DeleteMarks(marks);
         for (const int32_t n : {1, 3}) ASSERT_EQ(QlnMarks::SetMark(marks, n), 0);
       },
       [&] { (void)r.InsertRecordIntoMarkList(2, marks, static_cast<uint8_t>(byName)); }, none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.prepare();
    k.run();  // the first run may fill caches that the others find
    k.after();
    k.prepare();
    qlntest::allocations::Start();
    k.run();
    const long allocations = qlntest::allocations::Stop();
    k.after();
    int thrown = 0;
    for (long n = 0; n < allocations; ++n) {
      k.prepare();
      if (ThrowsFailingAt(n, k.run)) ++thrown;
      k.after();
      for (const QlnServices::TQlnRltnIdx i : {1, 2, 3}) {
        ASSERT_EQ(session.GetRelation(i)->LockFile->ReadCount, 0) << "table " << int{i} << ", allocation " << n;
        ASSERT_EQ(session.GetRelation(i)->LockFile->WriteCount, 0) << "table " << int{i} << ", allocation " << n;
      }
      ASSERT_EQ(stack.GetStackPosition(), stacked) << "allocation " << n;
    }
    EXPECT_GT(thrown, 0);
  }
  EXPECT_EQ(qlntest::IndexDisagreement(r), "");
  TableFree();
  for (const char* table : {"custs.dat", "orders.dat"}) {
    ASSERT_EQ(child.Command(std::string("tbl-open ") + dir.File(table) + " f"), "ok");
    EXPECT_EQ(child.Command("tbl-append 1"), "ok") << table;
  }
}

}  // namespace
