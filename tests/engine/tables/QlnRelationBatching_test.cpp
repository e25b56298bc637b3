// Batched record transfers of a relation: appends inside one write access
// (the header's record count goes out with the access's first append and
// again when the access ends, the indexes keep more pages while it lasts)
// and scans read ahead. Between real processes (qln_child's table
// commands) the other process sees every appended record when the access
// ends, a process killed inside it leaves a table that opens with indexes
// that agree, and a scan sees what another process changed since the last
// one once it takes its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using QlnRelation::TQlnRelation;

class BatchingTest : public testing::Test {
 protected:
  BatchingTest() : services(1) { qlntest::UseDirectory(services, dir.Path(), 1, "PARENT"); }
  // t.dat: Name string[10] with the index "byname".
  void SetUp() override {
    {
      TQlnRelation r(&services);
      r.DataFile->SetFileName(dir.File("t.dat"));
      r.DataFile->Level = 3;
      ASSERT_EQ(r.DataFile->AddColumn("Name", QlnDataFile::ctString, 10, 0, ""), 0);
      ASSERT_EQ(r.NewFile(), 0);
    }
    auto r = Open(0x0F);
    ASSERT_EQ(r->CreateIndex("Name", "byname", false, nullptr), 0);
    EXPECT_EQ(r->Close(), 0);
  }
  std::unique_ptr<TQlnRelation> Open(uint16_t mode) {
    auto r = std::make_unique<TQlnRelation>(&services);
    r->DataFile->SetFileName(dir.File("t.dat"));
    r->OpenMode = mode;
    EXPECT_EQ(r->Open(), 0);
    return r;
  }
  std::unique_ptr<ChildProcess> Child() {
    auto child = std::make_unique<ChildProcess>();
    EXPECT_EQ(child->Command("net-clock 20"), "ok");
    EXPECT_EQ(child->Command("tbl-session " + dir.Path() + " 2 CHILD"), "ok");
    EXPECT_EQ(child->Command("tbl-open " + dir.File("t.dat") + " f"), "ok");
    return child;
  }
  // The record count in the file's header, read past every cache.
  int32_t HeaderCount(TQlnRelation& r) {
    const std::string bytes = qlntest::ReadHostFile(dir.File("t.dat"));
    int32_t count = -1;
    std::memcpy(&count, bytes.data() + r.DataFile->GetFilePosRecordCount(), 4);
    return count;
  }
  int16_t AppendNamed(TQlnRelation& r, const std::string& name) {
    r.DataFile->NewDat();
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, name);
    return r.AppendRec(false, 0);
  }
  // The index of slot 1 orders exactly the records there are, and counts
  // them.
  void ExpectIndexAgrees(TQlnRelation& r) {
    std::vector<std::string> names;
    for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) names.push_back(qlntest::RecordName(r, i));
    std::sort(names.begin(), names.end());
    std::string sorted;
    for (const std::string& name : names) sorted += (sorted.empty() ? "" : ",") + name;
    EXPECT_EQ(qlntest::IndexOrder(r, 1), sorted);
    EXPECT_EQ(int32_t{r.IndexFiles[1]->Header.KeyCount}, r.DataFile->RecCount);
  }
  // The names of all records in record-number order, each read through the
  // relation under its own read lock (as a cursor reads); Locked: the whole
  // scan under one read lock besides.
  std::vector<std::string> Scan(TQlnRelation& r, bool Locked) {
    if (Locked) {
      EXPECT_EQ(r.AcquireLock(false), 0);
    }
    r.CheckUpdate();
    std::vector<std::string> names;
    for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) {
      std::string name = "err";
      if (r.ReadRec(i) == 0) r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, name, 255);
      names.push_back(name);
    }
    if (Locked) {
      EXPECT_EQ(r.ReleaseLock(false), 0);
    }
    return names;
  }

  qlntest::TempDir dir;
  QlnServices::TQlnServices services;
};

// The indexes of a relation share one page allowance, of the bytes their
// trees bring together; another relation of the table has its own.
TEST_F(BatchingTest, IndexesOfARelationShareOnePageAllowance) {
  {
    auto r = Open(0x0F);
    ASSERT_EQ(r->CreateIndex("Name", "second", false, nullptr), 0);
    EXPECT_EQ(r->Close(), 0);
  }
  auto r = Open(0x0F);
  auto other = Open(0x0F);
  ASSERT_EQ(r->IndexCount, 2);
  const QlnBTree::TQlnBTree& first = *r->IndexFiles[1]->BTree;
  const QlnBTree::TQlnBTree& second = *r->IndexFiles[2]->BTree;
  EXPECT_EQ(&first.Allowance(), &second.Allowance());
  EXPECT_EQ(first.Allowance().Bytes(), uint64_t{first.CacheSize()} + second.CacheSize());
  EXPECT_NE(&other->IndexFiles[1]->BTree->Allowance(), &first.Allowance());
  EXPECT_EQ(&other->IndexFiles[1]->BTree->Allowance(), &other->IndexFiles[2]->BTree->Allowance());
  EXPECT_EQ(other->Close(), 0);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(BatchingTest, CountGoesOutWithTheFirstAppendAndWhenTheAccessEnds) {
  for (uint16_t mode : {uint16_t(0x10F), uint16_t(0x0F)}) {
    SCOPED_TRACE(mode == 0x10F ? "exclusive" : "shared");
    auto r = Open(mode);
    const int32_t before = r->DataFile->RecCount;
    // Without an outer access every append writes the count.
    ASSERT_EQ(AppendNamed(*r, "single"), 0);
    EXPECT_EQ(HeaderCount(*r), before + 1);
    const QlnBTree::TQlnBTree& tree = *r->IndexFiles[1]->BTree;
    EXPECT_EQ(tree.CacheSize(), QlnBTree::TQlnBTree::DefaultCacheSize);
    ASSERT_EQ(r->AcquireLock(true), 0);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(AppendNamed(*r, "n" + std::to_string(i)), 0);
    EXPECT_EQ(HeaderCount(*r), before + 2);
    // The default cache already holds what a batch of changes touches.
    EXPECT_EQ(tree.CacheSize(), QlnBTree::TQlnBTree::DefaultCacheSize);
    // A re-reading of the count inside the access writes it first, so that
    // an append never goes back.
    ASSERT_EQ(r->DataFile->DoGetFileSize(), 0);
    EXPECT_EQ(r->DataFile->RecCount, before + 6);
    EXPECT_EQ(HeaderCount(*r), before + 6);
    ASSERT_EQ(AppendNamed(*r, "n6"), 0);
    EXPECT_EQ(HeaderCount(*r), before + 6);
    ASSERT_EQ(r->ReleaseLock(true), 0);
    EXPECT_EQ(HeaderCount(*r), before + 7);
    EXPECT_EQ(tree.CacheSize(), QlnBTree::TQlnBTree::DefaultCacheSize);
    EXPECT_EQ(qlntest::RecordName(*r, before + 7), "n6");
    EXPECT_EQ(r->Close(), 0);
  }
  auto r = Open(0x0F);
  EXPECT_EQ(r->DataFile->RecCount, 14);
  ExpectIndexAgrees(*r);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(BatchingTest, CountKeptBackGoesOutWhenTheTableCloses) {
  auto r = Open(0x10F);
  ASSERT_EQ(r->AcquireLock(true), 0);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(AppendNamed(*r, "c" + std::to_string(i)), 0);
  EXPECT_EQ(HeaderCount(*r), 1);
  EXPECT_EQ(r->Close(), 0);
  r = Open(0x0F);
  EXPECT_EQ(r->DataFile->RecCount, 4);
  EXPECT_EQ(qlntest::RecordName(*r, 4), "c4");
  ExpectIndexAgrees(*r);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(BatchingTest, OtherProcessSeesTheBatchWhenTheAccessEnds) {
  auto child = Child();
  auto r = Open(0x0F);
  ASSERT_EQ(child->Command("tbl-lock 1"), "ok");
  ASSERT_EQ(child->Command("tbl-append-batch 200"), "ok");
  ASSERT_EQ(child->Command("tbl-unlock 1"), "ok");
  ASSERT_EQ(r->WaitRead(), 0);
  EXPECT_EQ(r->DataFile->RecCount, 200);
  EXPECT_EQ(HeaderCount(*r), 200);
  for (int32_t i = 1; i <= 200; ++i) ASSERT_EQ(qlntest::RecordName(*r, i), "b" + std::to_string(i));
  EXPECT_EQ(r->EndRead(), 0);
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  ASSERT_EQ(r->WaitRead(), 0);
  ExpectIndexAgrees(*r);
  EXPECT_EQ(r->EndRead(), 0);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(BatchingTest, ProcessKilledInsideTheAccessLeavesATableThatOpensClean) {
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  {
    auto r = Open(0x0F);
    ASSERT_EQ(qlntest::AppendIndexedRecords(*r, 3), 0);
    EXPECT_EQ(r->Close(), 0);
  }
  auto child = Child();
  ASSERT_EQ(child->Command("tbl-lock 1"), "ok");
  // Enough keys that the index writes pages before the access ends.
  ASSERT_EQ(child->Command("tbl-append-batch 3000"), "ok");
  child->Kill();
  auto r = Open(0x0F);
  ASSERT_TRUE(r->GetActive());
  ASSERT_GE(r->DataFile->RecCount, 3);
  for (int32_t i = 1; i <= r->DataFile->RecCount; ++i)
    ASSERT_EQ(qlntest::RecordName(*r, i), (i <= 3 ? "r" : "b") + std::to_string(i));
  ExpectIndexAgrees(*r);
  EXPECT_EQ(r->Close(), 0);
}

// A scan reads the table a window at a time; what another process changed
// in between is seen by the next scan once it takes its lock.
TEST_F(BatchingTest, NextScanSeesWhatAnotherProcessChanged) {
  auto child = Child();
  auto rel = Open(0x0F);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "scans under one read lock" : "a read lock per record");
    ASSERT_EQ(child->Command("tbl-append 300"), "ok");
    std::vector<std::string> expected = Scan(*rel, locked);
    const int32_t count = static_cast<int32_t>(expected.size());
    ASSERT_EQ(expected.back(), "r" + std::to_string(count));
    // Records inside the windows the scan read, and records beyond them.
    ASSERT_EQ(child->Command("tbl-write " + std::to_string(count - 150) + " changed"), "ok");
    ASSERT_EQ(child->Command("tbl-write " + std::to_string(count - 298) + " second"), "ok");
    ASSERT_EQ(child->Command("tbl-append 5"), "ok");
    expected[static_cast<size_t>(count - 151)] = "changed";
    expected[static_cast<size_t>(count - 299)] = "second";
    for (int32_t r = count + 1; r <= count + 5; ++r) expected.push_back("r" + std::to_string(r));
    EXPECT_EQ(Scan(*rel, locked), expected);
  }
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  EXPECT_EQ(rel->Close(), 0);
}

}  // namespace
