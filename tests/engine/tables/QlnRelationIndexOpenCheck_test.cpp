// Indexes are checked against the table wherever they are opened, also on
// first use, with real processes (qln_child's table commands): an index that
// a killed writer or a killed rebuild left disagreeing with the records is
// rebuilt before anybody navigates through it, and when it cannot be
// rebuilt (another process reads, or this session cannot write) it stays
// closed and untouched: the caller gets no record and an error, never a
// wrong one. A rebuild changes nothing of an index before it holds the
// table's write lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using QlnRelation::TQlnRelation;

// The key count in an index file's header block.
constexpr size_t kKeyCountAt = 14 + 51;

int32_t KeyCountIn(const std::string& file) {
  int32_t n = -1;
  if (file.size() >= kKeyCountAt + 4) std::memcpy(&n, file.data() + kKeyCountAt, 4);
  return n;
}

// t.dat: Name string[16] (the ID index "t.id", slot 1), Tag string[16], Id
// auto-increment (the index "t.inr", slot 0).
class IndexOpenCheckTest : public qlntest::SharedTableFixture {
 protected:
  void SetUp() override { CreateTable(); }
  // The table opened for writing; Open opens no index.
  std::unique_ptr<TQlnRelation> Open(QlnServices::TQlnServices& services, uint16_t mode = 0x0F) {
    auto r = std::make_unique<TQlnRelation>(&services);
    r->DataFile->SetFileName(TableName());
    r->OpenMode = mode;
    EXPECT_EQ(r->Open(), 0);
    return r;
  }
  // Records 0..n-1 of writer 1, then the table closed.
  void Fill(QlnServices::TQlnServices& services, int32_t n) {
    auto r = Open(services);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
    ASSERT_EQ(r->Close(), 0);
  }
  // A writer that dies inside its write access after appending: the
  // header counts its first record, whose keys never reach the indexes.
  void KillAWriterInsideItsAppends() {
    auto writer = Child(9);
    ASSERT_EQ(writer->Command("tbl-lock 1"), "ok");
    ASSERT_EQ(writer->Command("tbl-append-batch 3"), "ok");
    ASSERT_EQ(writer->Command("tbl-commit"), "ok");
    writer->Kill();
  }
  // The record numbers in the order of index slot as navigation gives
  // them (index access, the way a cursor that chose the index steps);
  // Code: the code that ended the walk.
  static std::vector<int32_t> Walk(TQlnRelation& r, uint8_t slot, int16_t& code) {
    r.AccessKind = QlnRelation::IndexZgr;
    r.CurIndex = slot;
    std::vector<int32_t> visited;
    for (int32_t n = r.ErsteRecNr(true, code); code == 0; n = r.NaechsteRecNr(true, code)) {
      visited.push_back(n);
      r.DataFile->CurRecNo = n;
      if (visited.size() > 100000) break;
    }
    return visited;
  }
  // Every record once.
  static void ExpectEveryRecordOnce(const TQlnRelation& r, std::vector<int32_t> visited) {
    std::sort(visited.begin(), visited.end());
    std::vector<int32_t> all(static_cast<size_t>(r.DataFile->RecCount));
    for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int32_t>(k + 1);
    EXPECT_EQ(visited, all);
  }
  // Navigating by the ID index rebuilds it first (error 13) and visits
  // every record once; every index then agrees with the records.
  static void ExpectRebuiltWhenWalked(TQlnRelation& r, QlnServices::TQlnServices& services) {
    services.LastError = 0;
    int16_t code = 0;
    const std::vector<int32_t> visited = Walk(r, 1, code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(services.LastError, -13);
    ExpectEveryRecordOnce(r, visited);
    qlntest::ExpectIndexesAgreeWithRecords(r);
  }
  std::string Host(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }

  // Waits for locks (a dead writer's, a reader's) pass at once.
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

// The same in a directory database and in a single-file one.
class IndexOpenCheckEveryDatabaseTest : public IndexOpenCheckTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    IndexOpenCheckTest::SetUp();
  }
};

// The table was open before the writer died and had not used its indexes
// yet: navigating by the ID index opens it, finds fewer keys than records
// and rebuilds it first.
TEST_P(IndexOpenCheckEveryDatabaseTest, IndexAKilledWriterLeftShortOfKeysIsRebuiltWhenFirstUsed) {
  auto services = Session();
  Fill(*services, 20);
  auto r = Open(*services);
  KillAWriterInsideItsAppends();
  if (HasFatalFailure()) return;

  ExpectRebuiltWhenWalked(*r, *services);
  EXPECT_GT(r->DataFile->RecCount, 20);
  ASSERT_EQ(r->Close(), 0);
}

// An index whose tree pages were zeroed while its header still counts as
// many keys as the table has records is damage, not an empty index: its
// first use rebuilds it, every record is found, and an append and a fresh
// opening find every index agreeing with the records.
TEST_F(IndexOpenCheckTest, IndexWhosePagesWereZeroedIsRebuiltWhenFirstUsed) {
  auto services = Session();
  Fill(*services, 40);
  std::string index = Host("t.id");
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, index.data(), 2);
  ASSERT_GT(index.size(), pageSize);
  ASSERT_EQ(KeyCountIn(index), 40);
  std::fill(index.begin() + pageSize, index.end(), '\0');
  qlntest::WriteHostFile(dir.File("t.id"), index);

  auto r = Open(*services);
  ExpectRebuiltWhenWalked(*r, *services);
  ASSERT_EQ(qlntest::AppendKeyed(*r, 1, 40), 0);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
  EXPECT_EQ(KeyCountIn(Host("t.id")), 41);
  r = Open(*services);
  services->LastError = 0;
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  EXPECT_EQ(services->LastError, 0);
  ASSERT_EQ(r->Close(), 0);
}

// A leaf in the middle of the tree zeroed while the paths to the first and
// the last key stay sound, and the header still counts every key: the
// opening finds nothing wrong, but the first walk that meets the page
// rebuilds the index under the write lock and goes on through the rebuilt
// one, visiting every record once; a fresh opening finds every index
// agreeing with the records.
TEST_F(IndexOpenCheckTest, IndexWhoseMiddlePageWasZeroedIsRebuiltWhenAWalkMeetsIt) {
  auto services = Session();
  Fill(*services, 400);
  std::string index = Host("t.id");
  uint16_t pageSize = 0, depth = 0, rootCount = 0, middle = 0;
  std::memcpy(&pageSize, index.data(), 2);
  std::memcpy(&depth, index.data() + 6, 2);
  ASSERT_EQ(depth, 2);
  std::memcpy(&rootCount, index.data() + pageSize + 2, 2);
  ASSERT_GE(rootCount, 2);
  // Root item 1 leads to the second leaf, neither the first nor the last.
  std::memcpy(&middle, index.data() + pageSize + 4, 2);
  ASSERT_GT(middle, 1);
  ASSERT_GE(index.size(), size_t{middle + 1u} * pageSize);
  std::fill(index.begin() + middle * pageSize, index.begin() + (middle + 1) * pageSize, '\0');
  qlntest::WriteHostFile(dir.File("t.id"), index);

  auto r = Open(*services);
  ASSERT_TRUE(r->CheckIndexOpen(1, true));
  ExpectRebuiltWhenWalked(*r, *services);
  ASSERT_EQ(r->Close(), 0);
  r = Open(*services);
  services->LastError = 0;
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  EXPECT_EQ(services->LastError, 0);
  ASSERT_EQ(r->Close(), 0);
}

// While another process reads, the index cannot be rebuilt: it stays
// closed and its file untouched, navigation through it finds no record
// and the last error says why; once the reader is gone the next use
// rebuilds it.
TEST_F(IndexOpenCheckTest, IndexThatDisagreesIsNotUsedWhileAReaderKeepsTheRebuildAway) {
  auto services = Session();
  Fill(*services, 20);
  auto r = Open(*services);
  KillAWriterInsideItsAppends();
  if (HasFatalFailure()) return;
  // The dead writer's share of the lock file goes.
  ASSERT_EQ(r->WaitRead(), 0);
  ASSERT_EQ(r->EndRead(), 0);
  auto reader = Child(3);
  ASSERT_EQ(reader->Command("tbl-lock 0"), "ok");
  const std::string id = Host("t.id");

  int16_t code = 0;
  EXPECT_TRUE(Walk(*r, 1, code).empty());
  EXPECT_EQ(code, 1);
  EXPECT_EQ(services->LastError, -103);
  EXPECT_FALSE(r->IndexFiles[1]->IsOpen);
  EXPECT_FALSE(r->IndexFiles[1]->Damaged);
  EXPECT_FALSE(r->CheckIndexOpen(1, true));
  EXPECT_TRUE(Host("t.id") == id) << "t.id changed";

  ASSERT_EQ(reader->Command("tbl-unlock 0"), "ok");
  ExpectRebuiltWhenWalked(*r, *services);
  ASSERT_EQ(r->Close(), 0);
}

// A rebuild asked for while another process holds a read lock is refused
// before it touches a file: the reader, opening the indexes only now,
// sees every key, and so does this process through the indexes it has
// open.
TEST_F(IndexOpenCheckTest, ReaderKeepsSeeingTheWholeIndexWhenARebuildIsRefused) {
  auto services = Session();
  Fill(*services, 20);
  auto r = Open(*services);
  const std::string byNumber = qlntest::IndexOrder(*r, 0);
  const std::string byName = qlntest::IndexOrder(*r, 1);
  ASSERT_EQ(std::count(byName.begin(), byName.end(), ','), 19) << byName;
  const std::string inr = Host("t.inr"), id = Host("t.id");

  auto reader = Child(2);
  ASSERT_EQ(reader->Command("tbl-lock 0"), "ok");
  EXPECT_EQ(r->RegenIndex(nullptr), -103);
  EXPECT_EQ(services->LastError, -103);
  EXPECT_TRUE(Host("t.inr") == inr) << "t.inr changed";
  EXPECT_TRUE(Host("t.id") == id) << "t.id changed";
  EXPECT_EQ(reader->Command("tbl-index-order 0"), "ok " + byNumber);
  EXPECT_EQ(reader->Command("tbl-index-order 1"), "ok " + byName);
  EXPECT_EQ(qlntest::IndexOrder(*r, 0), byNumber);
  EXPECT_EQ(qlntest::IndexOrder(*r, 1), byName);

  ASSERT_EQ(reader->Command("tbl-unlock 0"), "ok");
  EXPECT_EQ(r->RegenIndex(nullptr), 0);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
}

// A process killed while it rebuilds an index in place leaves a file whose
// key count is 0, not the old one over a tree half built: the next use
// builds it again.
TEST_F(IndexOpenCheckTest, IndexWhoseRebuildWasKilledIsBuiltAgainWhenFirstUsed) {
  auto services = Session();
  Fill(*services, 600);
  auto builder = Child(2);
  builder->Send("tbl-rebuild-stall 1 900");  // of 1200: inserting keys
  ASSERT_EQ(builder->Reply("tbl-rebuild-stall"), "ok stalled");
  builder->Kill();
  EXPECT_EQ(KeyCountIn(Host("t.id")), 0);

  auto r = Open(*services);
  ASSERT_EQ(r->DataFile->RecCount, 600);
  ExpectRebuiltWhenWalked(*r, *services);
  ASSERT_EQ(r->Close(), 0);
  EXPECT_EQ(KeyCountIn(Host("t.id")), 600);
}

// A session that cannot write leaves an index that disagrees as it is and
// does not use it; a session that can write rebuilds it.
TEST_F(IndexOpenCheckTest, ReadOnlySessionDoesNotUseAnIndexThatDisagrees) {
  auto services = Session();
  Fill(*services, 5);
  std::string id = Host("t.id");
  const int32_t three = 3;
  std::memcpy(id.data() + kKeyCountAt, &three, 4);
  qlntest::WriteHostFile(dir.File("t.id"), id);

  auto r = Open(*services, 0);
  EXPECT_FALSE(r->CheckIndexOpen(1, false));
  EXPECT_EQ(services->LastError, -13);
  EXPECT_FALSE(r->IndexFiles[1]->Damaged);
  EXPECT_TRUE(Host("t.id") == id) << "t.id changed";
  ASSERT_EQ(r->Close(), 0);

  r = Open(*services);
  EXPECT_TRUE(r->CheckIndexOpen(1, false));
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
  EXPECT_EQ(KeyCountIn(Host("t.id")), 5);
}

INSTANTIATE_TEST_SUITE_P(Databases, IndexOpenCheckEveryDatabaseTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Container") : std::string("Directory");
                         });

}  // namespace
