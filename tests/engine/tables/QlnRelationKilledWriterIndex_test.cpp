// A writer killed between its index page transfers, with real processes
// (qln_child's table commands): the sessions that have the indexes open
// already go on appending, and every index agrees with the records after
// their appends. A normal foreign append leaves their indexes open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

// t.dat with the indexes t.inr (slot 0), t.id on Name (slot 1) and bytag
// on Tag (slot 2), in a directory database.
class KilledWriterIndexTest : public qlntest::SharedTableFixture {
 protected:
  void SetUp() override { CreateTableWithTagIndex(); }

  // The table open in a session of this process with its indexes open:
  // records 0..n-1 of writer 1 appended through it.
  std::unique_ptr<TQlnRelation> Survivor(QlnServices::TQlnServices& services, int32_t n) {
    auto r = Open(services);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
    for (int slot = r->FirstIndexSlot(); slot <= r->IndexCount; ++slot) EXPECT_TRUE(r->IndexFiles[slot]->IsOpen);
    return r;
  }

  // Waits for locks (the dead writer's) pass at once.
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

struct KillCase {
  const char* name;
  const char* file;  // the index file whose page transfer the writer dies at
  const char* when;  // "page": its first page transfer; "grow": the first that lengthens the file
  int32_t before;    // records the survivor appends before the writer starts
  bool locked;       // the writer appends under one write lock
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledWriterIndexCaseTest : public KilledWriterIndexTest, public testing::WithParamInterface<KillCase> {};

// The survivor's next appends succeed and leave every index with one key
// per record, the dead writer's counted record included.
TEST_P(KilledWriterIndexCaseTest, SurvivorAppendsAndItsIndexesAgreeWithTheRecords) {
  const KillCase& c = GetParam();
  auto services = Session();
  auto r = Survivor(*services, c.before);
  if (HasFailure()) return;

  auto writer = Child(7);
  writer->Send("tbl-keyed-stall 4 0 400 " + std::string(c.file) + " " + c.when + (c.locked ? " locked" : ""));
  ASSERT_EQ(writer->Reply("tbl-keyed-stall"), "ok stalled");
  writer->Kill();

  for (int32_t i = c.before; i < c.before + 5; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0) << i;
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);

  // A fresh opening finds nothing to repair, and every record the survivor
  // appended is there.
  r = Open(*services);
  services->LastError = 0;
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  EXPECT_EQ(services->LastError, 0);
  const std::vector<std::string> names = qlntest::RecordNames(*r);
  for (int32_t i = 0; i < c.before + 5; ++i)
    EXPECT_NE(std::find(names.begin(), names.end(), qlntest::KeyedName(1, i)), names.end()) << i;
  ASSERT_EQ(r->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, KilledWriterIndexCaseTest,
    testing::Values(
        // The record count went out, no index page did.
        KillCase{"BeforeTheFirstIndexPage", "t.inr", "page", 20, false},
        // The first two indexes went out, the third did not.
        KillCase{"BetweenTwoIndexes", "bytag.ind", "page", 20, false},
        // A split's header went out ahead of its pages, which did not: the
        // header counts pages the file lacks (the root's split).
        KillCase{"WhileTheRootSplits", "t.id", "grow", 150, false},
        // The same for a split further down, with the root written first.
        KillCase{"WhileALeafSplits", "t.id", "grow", 400, false},
        // 400 appends under one write lock, killed as its end writes the
        // first page that lengthens the index: the header of all their
        // splits went out, most of their pages did not.
        KillCase{"AsAWriteLockOfManyAppendsEnds", "t.id", "grow", 20, true}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Another process's append that ended normally costs the survivor no
// reopening of its indexes.
TEST_F(KilledWriterIndexTest, NormalForeignAppendLeavesTheIndexesOpen) {
  auto services = Session();
  auto r = Survivor(*services, 20);
  if (HasFailure()) return;
  auto writer = Child(7);
  ASSERT_EQ(writer->Command("tbl-keyed 4 0 3"), "ok");

  ASSERT_EQ(r->WaitRead(), 0);
  ASSERT_EQ(r->EndRead(), 0);
  EXPECT_EQ(r->DataFile->RecCount, 23);
  for (int slot = r->FirstIndexSlot(); slot <= r->IndexCount; ++slot) EXPECT_TRUE(r->IndexFiles[slot]->IsOpen) << slot;
  ASSERT_EQ(qlntest::AppendKeyed(*r, 1, 20), 0);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
}

// A page that cannot be right, in a file whose header and key count fit
// the table (the opening's checks pass): the change that meets it builds
// the index again from the records under its write lock instead of
// failing, and so does every later one.
class UnreadablePageTest : public KilledWriterIndexTest, public testing::WithParamInterface<bool> {};

TEST_P(UnreadablePageTest, ChangeRebuildsTheIndexFromTheRecords) {
  const bool replace = GetParam();
  auto services = Session();
  auto r = Survivor(*services, 20);
  if (HasFailure()) return;
  ASSERT_EQ(r->Close(), 0);
  std::string id = qlntest::ReadHostFile(dir.File("t.id"));
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, id.data(), 2);
  ASSERT_GE(id.size(), 2u * pageSize);
  const uint16_t tooMany = 0xFFFF;
  std::memcpy(id.data() + pageSize + 2, &tooMany, 2);  // the root's item count
  qlntest::WriteHostFile(dir.File("t.id"), id);

  r = Open(*services);
  for (int32_t i = 20; i < 23; ++i) {
    if (!replace) {
      ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0) << i;
      continue;
    }
    // Record i - 15 gets writer 2's name.
    auto& f = *r->DataFile;
    ASSERT_EQ(r->ReadRec(i - 15), 0);
    f.CurRecNo = i - 15;
    const std::vector<uint8_t> old = f.RecBuffer;
    f.SetAsString(f.RecBuffer.data(), 1, qlntest::KeyedName(2, i));
    bool keysChanged = false;
    ASSERT_EQ(r->ReplaceRecord(old.data(), keysChanged, false, false, false, 0), 0) << i;
  }
  EXPECT_EQ(services->LastError, -13);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, UnreadablePageTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Replace") : std::string("Append");
                         });

}  // namespace
