// Records and the journal between real processes: children (qln_child's
// table commands) append with auto-increment numbers and die inside a
// transaction, the test process checks what they leave.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "IndexAgreement.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using QlnRelation::TQlnRelation;

class RecordProcessTest : public testing::Test {
 protected:
  RecordProcessTest() : services(1) { qlntest::UseDirectory(services, dir.Path(), 1, "PARENT"); }
  // t.dat: Name string[10], Id auto-increment.
  void SetUp() override {
    TQlnRelation r(&services);
    r.DataFile->SetFileName(dir.File("t.dat"));
    r.DataFile->Level = 3;
    ASSERT_EQ(r.DataFile->AddColumn("Name", QlnDataFile::ctString, 10, 0, ""), 0);
    ASSERT_EQ(r.DataFile->AddColumn("Id", QlnDataFile::ctAutoInc, 1, 0, "Name"), 0);
    ASSERT_EQ(qlntest::SetIdIndex(r, "Name"), 0);
    ASSERT_EQ(r.NewFile(), 0);
  }
  // The child's waits run on a clock whose pauses take a twentieth of
  // their time; with clockDivisor 0 its clock stands still, so that no wait
  // of the child runs out however long the other holds the table.
  std::unique_ptr<ChildProcess> Child(uint32_t id, const std::string& table = "t.dat", int clockDivisor = 20) {
    auto child = std::make_unique<ChildProcess>();
    EXPECT_EQ(child->Command("net-clock " + std::to_string(clockDivisor)), "ok");
    EXPECT_EQ(child->Command("tbl-session " + dir.Path() + " " + std::to_string(id) + " CHILD" + std::to_string(id)),
              "ok");
    EXPECT_EQ(child->Command("tbl-open " + dir.File(table) + " f"), "ok");
    return child;
  }
  std::unique_ptr<TQlnRelation> Open(const std::string& table = "t.dat") {
    auto r = std::make_unique<TQlnRelation>(&services);
    r->DataFile->SetFileName(dir.File(table));
    r->OpenMode = 0x0F;
    EXPECT_EQ(r->Open(), 0);
    return r;
  }
  std::string Name(TQlnRelation& r, int32_t recNo) {
    if (r.ReadRec(recNo) != 0) return "unreadable";
    std::string s;
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, s, 255);
    return s;
  }

  qlntest::TempDir dir;
  QlnServices::TQlnServices services;
};

// Neither gives up waiting for the other (on a loaded machine a holder may
// stand still for longer than any wait limit): what counts is that every
// number is given out once.
TEST_F(RecordProcessTest, ProcessesAppendingTogetherGetEveryNumberOnce) {
  constexpr int kEach = 150;
  auto a = Child(2, "t.dat", 0);
  auto b = Child(3, "t.dat", 0);
  a->Send("tbl-append-auto " + std::to_string(kEach));
  b->Send("tbl-append-auto " + std::to_string(kEach));
  EXPECT_EQ(a->Reply("append a"), "ok");
  EXPECT_EQ(b->Reply("append b"), "ok");
  auto r = Open();
  ASSERT_EQ(r->DataFile->RecCount, 2 * kEach);
  std::set<int32_t> ids;
  for (int32_t i = 1; i <= r->DataFile->RecCount; ++i) {
    const int32_t id = r->AutoLinkNummer(i);
    EXPECT_EQ(Name(*r, i), "a" + std::to_string(id));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), size_t{2 * kEach});
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 2 * kEach);
  int32_t next = 0;
  ASSERT_EQ(r->DataFile->DoGetRecordId(next), 0);
  EXPECT_EQ(next, 2 * kEach + 1);
  EXPECT_EQ(r->Close(), 0);
}

// Inside one write access the counter lives in memory: the numbers follow
// each other, and the header holds the next one when the access ends.
TEST_F(RecordProcessTest, AppendsInsideOneAccessNumberOnAndLeaveTheCounter) {
  constexpr int kCount = 40;
  auto r = Open();
  ASSERT_EQ(r->WaitWrite(), 0);
  for (int i = 0; i < kCount; ++i) {
    r->DataFile->NewDat();
    ASSERT_EQ(r->SetAutoNum(), 0);
    EXPECT_EQ(r->AutoNr(), i + 1);
    r->DataFile->SetAsString(r->DataFile->RecBuffer.data(), 1, "a" + std::to_string(r->AutoNr()));
    ASSERT_EQ(r->AppendRec(i % 2 == 0, 0), 0);
  }
  ASSERT_EQ(r->EndWrite(), 0);
  EXPECT_EQ(r->Close(), 0);
  auto again = Open();
  int32_t next = 0;
  ASSERT_EQ(again->DataFile->DoGetRecordId(next), 0);
  EXPECT_EQ(next, kCount + 1);
  ASSERT_EQ(again->DataFile->RecCount, kCount);
  for (int32_t i = 1; i <= kCount; ++i) EXPECT_EQ(again->AutoLinkNummer(i), i);
  EXPECT_EQ(again->Close(), 0);
}

// Two processes take turns, each appending several records inside an
// access of its own: no number is given out twice.
TEST_F(RecordProcessTest, ProcessesAppendingInTurnsInsideAccessesGetEveryNumberOnce) {
  constexpr int kRounds = 6;
  constexpr int kEach = 4;
  auto a = Child(2);
  auto b = Child(3);
  for (int round = 0; round < kRounds; ++round) {
    for (ChildProcess* c : {a.get(), b.get()}) {
      ASSERT_EQ(c->Command("tbl-lock 1"), "ok");
      ASSERT_EQ(c->Command("tbl-append-auto " + std::to_string(kEach)), "ok");
      ASSERT_EQ(c->Command("tbl-unlock 1"), "ok");
    }
  }
  auto r = Open();
  constexpr int kTotal = 2 * kRounds * kEach;
  ASSERT_EQ(r->DataFile->RecCount, kTotal);
  std::set<int32_t> ids;
  for (int32_t i = 1; i <= kTotal; ++i) ids.insert(r->AutoLinkNummer(i));
  EXPECT_EQ(ids.size(), size_t{kTotal});
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kTotal);
  int32_t next = 0;
  ASSERT_EQ(r->DataFile->DoGetRecordId(next), 0);
  EXPECT_EQ(next, kTotal + 1);
  EXPECT_EQ(r->Close(), 0);
}

// A process killed inside a write access whose records reached the file:
// the counter it leaves has passed every number stored.
TEST_F(RecordProcessTest, AppenderKilledInsideAnAccessLeavesACounterPastItsRecords) {
  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-append-auto 2"), "ok");
  ASSERT_EQ(child->Command("tbl-lock 1"), "ok");
  ASSERT_EQ(child->Command("tbl-append-auto 5"), "ok");
  ASSERT_EQ(child->Command("tbl-append-batch 3"), "ok");
  ASSERT_EQ(child->Command("tbl-flush-records"), "ok");
  child->Kill();
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  auto r = Open();
  ASSERT_EQ(r->WaitWrite(), 0);
  // The access was still open: the dead session's write lock was taken
  // back by the liveness pass, not given up by the child.
  std::set<int32_t> stored;
  for (int32_t i = 1; i <= r->DataFile->RecCount; ++i) stored.insert(r->AutoLinkNummer(i));
  EXPECT_GE(r->DataFile->RecCount, 7);
  EXPECT_TRUE(stored.count(7) == 1);
  r->DataFile->NewDat();
  ASSERT_EQ(r->SetAutoNum(), 0);
  EXPECT_EQ(stored.count(r->AutoNr()), 0U);
  EXPECT_GT(r->AutoNr(), *stored.rbegin());
  ASSERT_EQ(r->EndWrite(), 0);
  EXPECT_EQ(r->Close(), 0);
}

// A writer killed inside its transaction: the session that finds it dead
// rolls its changes back before it reads anything.
TEST_F(RecordProcessTest, TransactionOfAKilledProcessIsRolledBack) {
  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-append-auto 3"), "ok");
  auto r = Open();
  ASSERT_EQ(child->Command("tbl-trans 0"), "ok");
  ASSERT_EQ(child->Command("tbl-write 1 x"), "ok");
  ASSERT_EQ(child->Command("tbl-write 2 y"), "ok");
  ASSERT_EQ(child->Command("tbl-append-auto 2"), "ok");
  child->Kill();
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  ASSERT_EQ(r->WaitRead(), 0);
  EXPECT_EQ(r->DataFile->RecCount, 3);
  EXPECT_EQ(Name(*r, 1), "a1");
  EXPECT_EQ(Name(*r, 2), "a2");
  EXPECT_EQ(Name(*r, 3), "a3");
  EXPECT_EQ(r->EndRead(), 0);
  EXPECT_FALSE(win::GetFileAttributes(dir.File("t.tra")) != win::INVALID_FILE_ATTRIBUTES);
  // The numbers the dead transaction took are not handed out again.
  r->DataFile->NewDat();
  ASSERT_EQ(r->SetAutoNum(), 0);
  EXPECT_EQ(r->AutoNr(), 6);
  EXPECT_EQ(r->Close(), 0);
}

// A writer killed at some point of its appends: the table opens, every
// record is readable with a number of its own, and every index agrees
// with the records.
TEST_F(RecordProcessTest, KilledAppenderLeavesATableThatOpensClean) {
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  {
    auto r = Open();
    ASSERT_EQ(r->CreateIndex("Id", "byid", true, nullptr), 0);
    EXPECT_EQ(r->Close(), 0);
  }
  int cutShort = 0;  // rounds whose kill came before the appends' end
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto child = Child(static_cast<uint32_t>(2 + round));
    const std::string progress = dir.File("progress" + std::to_string(round));
    ASSERT_EQ(child->Command("progress " + progress), "ok");
    child->Send("tbl-append-auto 5000");
    // Killed in the middle of its appends: after its first one.
    ASSERT_TRUE(qlntest::WaitFor([&] { return qlntest::ProgressIn(progress) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    child->Kill();
    if (qlntest::ProgressIn(progress) < 5000) ++cutShort;
    auto r = Open();
    ASSERT_TRUE(r->GetActive());
    const int32_t count = r->DataFile->RecCount;
    std::set<int32_t> ids;
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t id = r->AutoLinkNummer(i);
      EXPECT_EQ(Name(*r, i), "a" + std::to_string(id));
      ids.insert(id);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(count));
    qlntest::ExpectIndexesAgreeWithRecords(*r);
    EXPECT_EQ(r->Close(), 0);
  }
  EXPECT_GT(cutShort, 0) << "no kill landed in the middle of the appends";
}

// Two processes that take turns writing and deleting memos share the memo
// file's free chain: each sees the blocks the other allocated and freed.
TEST_F(RecordProcessTest, ProcessesTakingTurnsWithMemosKeepTheMemoFileSound) {
  {
    TQlnRelation r(&services);
    r.DataFile->SetFileName(dir.File("m.dat"));
    r.DataFile->Level = 3;
    ASSERT_EQ(r.DataFile->AddColumn("Name", QlnDataFile::ctString, 10, 0, ""), 0);
    ASSERT_EQ(r.DataFile->AddColumn("Note", QlnDataFile::ctMemo, 0, 0, ""), 0);
    ASSERT_EQ(r.NewFile(), 0);
  }
  auto a = Child(2, "m.dat");
  auto b = Child(3, "m.dat");
  const char* turns[] = {"tbl-memo-append a 12 2", "tbl-memo-append b 12 2", "tbl-delete-first 7",
                         "tbl-memo-append c 9 2",  "tbl-delete-first 5",     "tbl-memo-append d 10 2",
                         "tbl-delete-first 4",     "tbl-memo-append e 6 2"};
  int turn = 0;
  for (const char* command : turns) {
    SCOPED_TRACE(command);
    ASSERT_EQ((turn++ % 2 == 0 ? a : b)->Command(command), "ok");
  }
  a.reset();
  b.reset();
  auto r = Open("m.dat");
  EXPECT_EQ(r->DataFile->RecCount, 12 + 12 - 7 + 9 - 5 + 10 - 4 + 6);
  EXPECT_EQ(r->CheckMemos(), 0);
  for (int32_t i = 1; i <= r->DataFile->RecCount; ++i) {
    const std::string name = Name(*r, i);
    std::string memo;
    ASSERT_EQ(r->ReadMemoString(r->DataFile->RecBuffer.data(), 2, memo, -1, false), 0);
    EXPECT_EQ(memo, qlntest::MemoText(name)) << name;
  }
  EXPECT_EQ(r->Close(), 0);
}

}  // namespace
