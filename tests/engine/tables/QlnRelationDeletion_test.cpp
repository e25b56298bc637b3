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
std::vector<std::string> Names(TQlnRelation& r) {
  std::vector<std::string> names{""};
  for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) names.push_back(qlntest::RecordName(r, i));
  return names;
}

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
  std::vector<std::string> model = Names(r);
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

  EXPECT_EQ(Names(r), model);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
  ASSERT_EQ(r.Open(), 0);
  EXPECT_EQ(r.DataFile->RecCount, static_cast<int32_t>(model.size()) - 1);
  EXPECT_EQ(Names(r), model);
  qlntest::ExpectIndexesAgreeWithRecords(r);
}

INSTANTIATE_TEST_SUITE_P(Access, DeletionTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ByIndex") : std::string("ByNumber");
                         });

// A deletion cut short at any of its writes (a full disk from there on, as
// a process killed there leaves the file): the table opens, its index
// agrees with its records, and no record is there twice. Either nothing
// was deleted, or the record was, or the count went down before the moved
// record reached the hole: then the last record is gone instead.
TEST(DeletionFaultTest, DeletionCutShortAtAnyWriteNeverLeavesARecordTwice) {
  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
  std::set<std::string> outcomes;
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite, true, [&](qlntest::FaultStep& step) {
    qlntest::TempDir dir;
    {
      auto t = NamedTable(dir, 8, true);
      t->File().CurRecNo = 3;
      const std::string deleted = qlntest::RecordName(*t->rel, 3);
      const std::string last = qlntest::RecordName(*t->rel, 8);
      step.Arm();
      bool notAdvanced = false;
      t->rel->DelRec(true, false, 0, notAdvanced);
      // The process ends here: nothing more reaches the file.
      t->rel->Close();
      t->rel.reset();
      step.Disarm();
      QlnServices::TQlnServices services(1);
      qlntest::UseDirectory(services, dir.Path(), 8, "after");
      TQlnRelation r(&services);
      r.DataFile->SetFileName(dir.File("t.dat"));
      r.OpenMode = 0x10F;
      ASSERT_EQ(r.Open(), 0);
      const std::vector<std::string> names = Names(r);
      std::set<std::string> unique(names.begin() + 1, names.end());
      EXPECT_EQ(unique.size(), names.size() - 1) << "a record twice";
      std::set<std::string> missing;
      for (int i = 1; i <= 8; ++i)
        if (unique.count(Numbered(i)) == 0) missing.insert(Numbered(i));
      EXPECT_LE(missing.size(), 1u);
      if (!missing.empty()) {
        EXPECT_TRUE(*missing.begin() == deleted || *missing.begin() == last) << *missing.begin();
        outcomes.insert(*missing.begin() == deleted ? "deleted" : "last record lost");
      } else {
        outcomes.insert("nothing deleted");
      }
      qlntest::ExpectIndexesAgreeWithRecords(r);
      EXPECT_EQ(r.Close(), 0);
    }
  });
  EXPECT_GT(faults, 2);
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
    std::vector<std::string> names = Names(r);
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

// A process that deletes records, one write access at a time or many in
// one, is killed at some point again and again: each time the table opens,
// its indexes agree with its records, no record is there twice and every
// record keeps its auto-increment number.
TEST_F(DeletionProcessTest, KilledDeleterNeverLeavesARecordTwice) {
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  constexpr int32_t kRecords = 1500;
  {
    auto services = Session();
    auto r = Open(*services);
    ASSERT_NO_FATAL_FAILURE(AppendKeyed(*r, kRecords));
    ASSERT_EQ(r->Close(), 0);
  }
  std::set<std::string> all;
  for (int32_t i = 0; i < kRecords; ++i) all.insert(qlntest::KeyedName(1, i));
  std::mt19937 rng(17);
  int32_t count = kRecords;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = Child(static_cast<uint32_t>(2 + round));
    child->Send("tbl-delete-random " + std::to_string(round) + " 100000 " + (round % 2 == 0 ? "1" : "25"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
    child->Kill();
    auto services = Session();
    auto r = Open(*services);
    ASSERT_TRUE(r->GetActive());
    const std::vector<std::string> names = Names(*r);
    std::map<std::string, int> seen;
    for (size_t i = 1; i < names.size(); ++i) ++seen[names[i]];
    for (const auto& [name, n] : seen) {
      EXPECT_EQ(n, 1) << name;
      EXPECT_EQ(all.count(name), 1u) << name;
    }
    EXPECT_LE(r->DataFile->RecCount, count);
    count = r->DataFile->RecCount;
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
  EXPECT_LT(count, kRecords);
}

}  // namespace
