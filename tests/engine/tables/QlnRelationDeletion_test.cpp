// Deleting records by moving the last record into the hole, and the index
// pages a table keeps cached from one lock to the next: what a deletion
// leaves when it is cut short at any write, that a process's cached pages
// go exactly when another process changed the table, and what a deleting
// process killed at some point leaves for the others (real processes,
// qln_child's table commands).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FailingFileApi.h"
#include "IndexAgreement.h"
#include "OpenTable.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

std::string Numbered(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "n%05d", i);
  return text;
}

// The first column of every record, by record number (index 0 unused).
// The table of one string column Name with the index "byname" on it,
// holding count records in shuffled order.
std::unique_ptr<qlntest::OpenTable> NamedTable(const qlntest::TempDir& dir, int count, bool exclusive) {
  auto t = std::make_unique<qlntest::OpenTable>(
      dir, std::vector<qlntest::ColumnSpec>{{"Name", QlnDataFile::ctString, 16}}, exclusive);
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int i : order) t->Append({Numbered(i)});
  EXPECT_EQ(t->rel->CreateIndex("Name", "byname", false, nullptr), 0);
  return t;
}

// Deletions in one write access and in accesses of their own, by record
// number and under the index, against a model of the table: each deleted
// record's place takes the last record.
class DeletionTest : public testing::TestWithParam<bool> {};

TEST_P(DeletionTest, RandomDeletionsMoveTheLastRecordIntoTheHole) {
  qlntest::TempDir dir;
  auto t = NamedTable(dir, 700, false);
  TQlnRelation& r = *t->rel;
  if (GetParam()) r.SetAccess("byname.ind");
  std::vector<std::string> model = qlntest::RecordNames(r);
  std::mt19937 rng(11);
  auto deleteOne = [&](bool flush) {
    const int32_t d = static_cast<int32_t>(rng() % (model.size() - 1)) + 1;
    r.DataFile->CurRecNo = d;
    bool notAdvanced = false;
    t->services.LastError = 0;
    ASSERT_EQ(r.DelRec(flush, false, 0, notAdvanced), 0) << d;
    ASSERT_EQ(t->services.LastError, 0) << d;
    model[static_cast<size_t>(d)] = model.back();
    model.pop_back();
  };
  ASSERT_EQ(r.AcquireLock(true), 0);
  for (int k = 0; k < 300; ++k) ASSERT_NO_FATAL_FAILURE(deleteOne(false));
  r.Flush(true);
  ASSERT_EQ(r.ReleaseLock(true), 0);
  for (int k = 0; k < 30; ++k) ASSERT_NO_FATAL_FAILURE(deleteOne(true));
  // The last record itself.
  r.DataFile->CurRecNo = r.DataFile->RecCount;
  bool notAdvanced = false;
  ASSERT_EQ(r.DelRec(true, false, 0, notAdvanced), 0);
  model.pop_back();

  EXPECT_EQ(qlntest::RecordNames(r), model);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
  ASSERT_EQ(r.Open(), 0);
  EXPECT_EQ(r.DataFile->RecCount, static_cast<int32_t>(model.size()) - 1);
  EXPECT_EQ(qlntest::RecordNames(r), model);
  qlntest::ExpectIndexesAgreeWithRecords(r);
}

INSTANTIATE_TEST_SUITE_P(Access, DeletionTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ByIndex") : std::string("ByNumber");
                         });

// Notes where the write that failed first went.
class FirstFailedWrite : public qlntest::FailingFileApi {
 public:
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    const bool before = Fired();
    const int32_t r = FailingFileApi::WriteAt(h, pos, buffer, count, checked);
    if (!before && Fired()) {
      position = pos;
      size = count;
    }
    return r;
  }
  int64_t position = -1;
  int32_t size = 0;
};

// A deletion cut short at any of its writes (a full disk from there on, as
// a process killed there leaves the file), among them the hole's record
// right after the lower count: the table opens, its index agrees with its
// records, every record but the deleted one is there exactly once, and
// the deleted one at most once.
TEST(DeletionFaultTest, DeletionCutShortAtAnyWriteNeverLeavesARecordTwice) {
  FirstFailedWrite api;
  win::ScopedFileApi scoped{&api};
  std::set<std::string> outcomes;
  bool cutBeforeTheHole = false;
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite, true, [&](qlntest::FaultStep& step) {
    qlntest::TempDir dir;
    {
      auto t = NamedTable(dir, 8, true);
      t->File().CurRecNo = 3;
      const std::string deleted = qlntest::RecordName(*t->rel, 3);
      const int32_t recordSize = t->File().RecordSize;
      const int64_t hole = t->File().HeaderSize + 2 * int64_t{recordSize};
      api.position = -1;
      step.Arm();
      bool notAdvanced = false;
      const int16_t result = t->rel->DelRec(true, false, 0, notAdvanced);
      // The process ends here: nothing more reaches the file (the close
      // reports the index pages it could not write).
      const int16_t closed = t->rel->Close();
      EXPECT_TRUE(closed == 0 || (api.Fired() && closed == -3)) << closed;
      t->rel.reset();
      const bool atTheHole = api.Fired() && api.position == hole && api.size == recordSize;
      cutBeforeTheHole = cutBeforeTheHole || atTheHole;
      step.Disarm();
      QlnServices::TQlnServices services(1);
      qlntest::UseDirectory(services, dir.Path(), 8, "after");
      TQlnRelation r(&services);
      r.DataFile->SetFileName(dir.File("t.dat"));
      r.OpenMode = 0x10F;
      ASSERT_EQ(r.Open(), 0);
      const std::vector<std::string> names = qlntest::RecordNames(r);
      std::map<std::string, int> seen;
      for (size_t i = 1; i < names.size(); ++i) ++seen[names[i]];
      EXPECT_EQ(static_cast<int32_t>(seen.size()), r.DataFile->RecCount) << "a record twice";
      for (int i = 1; i <= 8; ++i) {
        const std::string name = Numbered(i);
        if (name == deleted) EXPECT_LE(seen[name], 1) << name;
        else EXPECT_EQ(seen[name], 1) << name;
      }
      EXPECT_EQ(seen.size(), 8u) << "a record that was never there";
      if (atTheHole) {
        EXPECT_NE(result, 0);
        EXPECT_EQ(seen[deleted], 1) << "a deletion cut short before the hole is undone";
      }
      outcomes.insert(seen[deleted] == 1 ? "nothing deleted" : "deleted");
      qlntest::ExpectIndexesAgreeWithRecords(r);
      EXPECT_EQ(r.Close(), 0);
    }
  });
  EXPECT_GT(faults, 2);
  EXPECT_TRUE(cutBeforeTheHole) << "no fault fell between the count and the hole";
  EXPECT_TRUE(outcomes.count("nothing deleted") == 1 && outcomes.count("deleted") == 1);
}

// Counts the page reads of an index (reads of its page size) while armed.
class PageReads : public win::SystemFileApi {
 public:
  explicit PageReads(int32_t pageSize) : pageSize_(pageSize) {}
  int32_t ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override {
    if (count == pageSize_) ++reads_;
    return SystemFileApi::ReadAt(h, pos, buffer, count, checked);
  }
  // The reads since the last call.
  int Take() { return std::exchange(reads_, 0); }

 private:
  int32_t pageSize_;
  int reads_ = 0;
};

class DeletionProcessTest : public qlntest::SharedTableFixture {
 protected:
  void SetUp() override { CreateTable(); }
  // Records 0..n-1 of writer 1 in one write access.
  static void AppendKeyed(TQlnRelation& r, int32_t n) {
    auto& f = *r.DataFile;
    ASSERT_EQ(r.AcquireLock(true), 0);
    for (int32_t i = 0; i < n; ++i) {
      f.NewDat();
      ASSERT_EQ(r.SetAutoNum(), 0);
      f.SetAsString(f.RecBuffer.data(), 1, qlntest::KeyedName(1, i));
      f.SetAsString(f.RecBuffer.data(), 2, qlntest::KeyedTag(i));
      ASSERT_EQ(r.AppendRec(false, 0), 0);
    }
    r.Flush(true);
    ASSERT_EQ(r.ReleaseLock(true), 0);
  }
  // The names in the order of the index on Name, as the records give it.
  static std::string ExpectedOrder(TQlnRelation& r) {
    std::vector<std::string> names = qlntest::RecordNames(r);
    names.erase(names.begin());
    std::sort(names.begin(), names.end());
    std::string order;
    for (const std::string& name : names) order += (order.empty() ? "" : ",") + name;
    return order;
  }
};

// A process keeps an index's pages cached through its own reads and
// writes; when another process changed the table, the next lock drops them
// and the pages are read from the file again.
TEST_F(DeletionProcessTest, CachedIndexPagesGoExactlyWhenAnotherProcessWrote) {
  auto services = Session();
  auto r = Open(*services);
  ASSERT_NO_FATAL_FAILURE(AppendKeyed(*r, 800));
  ASSERT_TRUE(r->CheckIndexOpen(1, true));
  PageReads reads(r->IndexFiles[1]->BTree->PageSize());
  win::ScopedFileApi scoped{&reads};

  const std::string first = qlntest::IndexOrder(*r, 1);
  EXPECT_EQ(first, ExpectedOrder(*r));
  reads.Take();
  EXPECT_EQ(qlntest::IndexOrder(*r, 1), first);
  EXPECT_EQ(reads.Take(), 0) << "read again without a change";

  ASSERT_EQ(qlntest::DeleteRandomRecords(*r, 3, 10, 5), 0);
  EXPECT_EQ(r->DataFile->RecCount, 790);
  EXPECT_EQ(qlntest::IndexOrder(*r, 1), ExpectedOrder(*r));
  EXPECT_EQ(reads.Take(), 0) << "read again after this process's own change";

  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-delete-random 9 40 8"), "ok");
  const std::string afterDeletions = qlntest::IndexOrder(*r, 1);
  EXPECT_EQ(r->DataFile->RecCount, 750);
  EXPECT_EQ(afterDeletions, ExpectedOrder(*r));
  EXPECT_GT(reads.Take(), 0) << "kept pages another process changed";
  EXPECT_EQ(qlntest::IndexOrder(*r, 1), afterDeletions);
  EXPECT_EQ(reads.Take(), 0);

  ASSERT_EQ(child->Command("tbl-keyed 2 0 30"), "ok");
  const std::string afterAppends = qlntest::IndexOrder(*r, 1);
  EXPECT_EQ(r->DataFile->RecCount, 780);
  EXPECT_EQ(afterAppends, ExpectedOrder(*r));
  EXPECT_NE(afterAppends.find(qlntest::KeyedName(2, 29)), std::string::npos);
  EXPECT_GT(reads.Take(), 0);
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  EXPECT_EQ(r->Close(), 0);
}

// A process killed between a deletion's two data writes (the lower count
// is out, the hole not yet written) loses no record: another process that
// has the table open finds it dead, or the next process opens the table
// after it, and either finds every record in its place, the deleted one
// too, and indexes that agree with them.
class KilledBetweenWritesTest : public DeletionProcessTest, public testing::WithParamInterface<bool> {};

TEST_P(KilledBetweenWritesTest, DeleterKilledBetweenCountAndHoleLosesNoRecord) {
  const bool peerStaysOpen = GetParam();
  {
    auto services = Session();
    auto r = Open(*services);
    ASSERT_NO_FATAL_FAILURE(AppendKeyed(*r, 10));
    const std::vector<std::string> before = qlntest::RecordNames(*r);
    if (!peerStaysOpen) { ASSERT_EQ(r->Close(), 0); }
    auto child = Child(2);
    child->Send("tbl-delete-stall 3");
    ASSERT_EQ(child->Reply("tbl-delete-stall"), "ok stalled");
    child->Kill();
    EXPECT_TRUE(win::GetFileAttributes(dir.File("t.tra")) != win::INVALID_FILE_ATTRIBUTES);
    win::ManualClock clock{1000};
    win::ScopedClock useClock{&clock};
    if (peerStaysOpen) {
      ASSERT_EQ(r->WaitRead(), 0);
      EXPECT_EQ(r->DataFile->RecCount, 10);
      EXPECT_EQ(qlntest::RecordNames(*r), before);
      EXPECT_EQ(r->EndRead(), 0);
    } else {
      r = Open(*services);
      ASSERT_TRUE(r->GetActive());
    }
    EXPECT_EQ(qlntest::RecordNames(*r), before);
    EXPECT_FALSE(win::GetFileAttributes(dir.File("t.tra")) != win::INVALID_FILE_ATTRIBUTES);
    qlntest::ExpectIndexesAgreeWithRecords(*r);
    // The table goes on: the same deletion now succeeds.
    r->DataFile->CurRecNo = 3;
    bool notAdvanced = false;
    ASSERT_EQ(r->DelRec(true, false, 0, notAdvanced), 0);
    std::vector<std::string> after = before;
    after[3] = after.back();
    after.pop_back();
    EXPECT_EQ(qlntest::RecordNames(*r), after);
    ASSERT_EQ(r->Close(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Finder, KilledBetweenWritesTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PeerThatStaysOpen") : std::string("NextOpen");
                         });

// The same in a directory database and in a single-file one.
class KilledDeleterTest : public DeletionProcessTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    DeletionProcessTest::SetUp();
  }
};

// A process that deletes records, one write access at a time or many in
// one, is killed at some point again and again: each time the table opens
// exactly as the deletions that process made up to some point left it
// (they are replayed on a model: its random choices are known), so every
// record but those deleted is there exactly once and in its place; its
// indexes agree with its records and every record keeps its
// auto-increment number.
TEST_P(KilledDeleterTest, KilledDeleterNeverLeavesARecordTwice) {
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  constexpr int32_t kRecords = 1500;
  std::vector<std::string> model;
  {
    auto services = Session();
    auto r = Open(*services);
    ASSERT_NO_FATAL_FAILURE(AppendKeyed(*r, kRecords));
    model = qlntest::RecordNames(*r);
    ASSERT_EQ(r->Close(), 0);
  }
  std::mt19937 rng(17);
  int cutShort = 0;  // rounds whose kill came in the middle of the deletions
  // The first round stalls after its 50th deletion and is killed there,
  // so that one kill lands in the middle of the deletions however long a
  // loaded machine holds the test back; a later round whose kill comes
  // after the deletions ran out of records ends the rounds.
  constexpr int32_t kStallAt = 50;
  for (int round = 0; round < 6 && model.size() > 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = Child(static_cast<uint32_t>(2 + round));
    const uint32_t seed = static_cast<uint32_t>(round);
    const std::string progress = dir.File("progress" + std::to_string(round));
    ASSERT_EQ(child->Command("progress " + progress), "ok");
    child->Send("tbl-delete-random " + std::to_string(seed) + " 100000 " + (round % 2 == 0 ? "1" : "25") + " " +
                std::to_string(round == 0 ? kStallAt : 0));
    // Killed in the middle of its deletions: after its first one, before
    // the table runs short.
    if (round == 0) {
      ASSERT_EQ(child->Reply("tbl-delete-random"), "ok stalled");
    } else {
      ASSERT_TRUE(qlntest::WaitFor([&] { return qlntest::ProgressIn(progress) > 0; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    }
    child->Kill();
    const int32_t done = qlntest::ProgressIn(progress);
    if (done > 0 && done < static_cast<int32_t>(model.size()) - 2) ++cutShort;
    auto services = Session();
    auto r = Open(*services);
    ASSERT_TRUE(r->GetActive());
    const int32_t count = r->DataFile->RecCount;
    ASSERT_LE(count, static_cast<int32_t>(model.size()) - 1);
    // The child's deletions, as qlntest::DeleteRandomRecords chooses them,
    // up to the count the table holds.
    std::mt19937 choices(seed);
    while (static_cast<int32_t>(model.size()) - 1 > count) {
      const int32_t n = static_cast<int32_t>(model.size()) - 1;
      const size_t d = static_cast<size_t>(choices() % static_cast<uint32_t>(n)) + 1;
      model[d] = model.back();
      model.pop_back();
    }
    EXPECT_EQ(qlntest::RecordNames(*r), model) << "the table is not what the deletions made of it";
    model = qlntest::RecordNames(*r);
    // Moved records keep their numbers; the counter stays where the
    // appends left it.
    std::set<int32_t> ids;
    for (int32_t i = 1; i <= count; ++i) ids.insert(r->AutoLinkNummer(i));
    EXPECT_EQ(static_cast<int32_t>(ids.size()), count);
    EXPECT_GE(*ids.begin(), 1);
    EXPECT_LE(*ids.rbegin(), kRecords);
    int32_t next = 0;
    ASSERT_EQ(r->DataFile->DoGetRecordId(next), 0);
    EXPECT_EQ(next, kRecords + 1);
    qlntest::ExpectIndexesAgreeWithRecords(*r);
    ASSERT_EQ(r->Close(), 0);
  }
  EXPECT_LT(static_cast<int32_t>(model.size()) - 1, kRecords);
  EXPECT_GT(cutShort, 0) << "no kill landed in the middle of the deletions";
}

INSTANTIATE_TEST_SUITE_P(Databases, KilledDeleterTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Container") : std::string("Directory");
                         });

}  // namespace
