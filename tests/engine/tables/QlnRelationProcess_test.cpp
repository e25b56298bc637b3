// Tables shared between real processes: a relation in a child process
// (qln_child's table commands) and one in the test process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using QlnRelation::TQlnRelation;

// Each test gets its own temporary directory with a fresh, empty t.dat. The test process works as
// connection 1 and the child, in these tests, as session 2, both on the same path.
class RelationProcessTest : public testing::Test {
 protected:
  RelationProcessTest() : services(1) {
    services.SetDatabaseType(QlnServices::dbtDbDirectory);
    // Two separate file system objects are needed because each setter takes ownership by move.
    // Both point at the same directory: the first pass sets the data one, the second the lock one.
    for (bool lock : {false, true}) {
      auto fs = std::make_unique<vlFileSystem::TvlOSFileSystem>();
      fs->SetBaseDirectory(dir.Path());
      if (lock) services.SetLockFileSystem(std::move(fs));
      else services.SetDataFileSystem(std::move(fs));
    }
    services.ConnectionId = 1;
    services.UserName = "TEST";
    table = dir.File("t.dat");
  }
  void SetUp() override {
    TQlnRelation r(&services);
    r.DataFile->SetFileName(table);
    r.DataFile->Level = 3;
    ASSERT_EQ(r.DataFile->AddColumn("Name", QlnDataFile::ctString, 10, 0, ""), 0);
    ASSERT_EQ(r.NewFile(), 0);
  }
  // Uses EXPECT, not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value. After a failed command the child is therefore still returned.
  std::unique_ptr<ChildProcess> Child(uint32_t id, const std::string& mode) {
    auto child = std::make_unique<ChildProcess>();
    EXPECT_EQ(child->Command("net-clock 20"), "ok");
    EXPECT_EQ(child->Command("tbl-session " + dir.Path() + " " + std::to_string(id) + " CHILD"), "ok");
    EXPECT_EQ(child->Command("tbl-open " + table + " " + mode), "ok");
    return child;
  }
  // The relation comes back unopened, so that the caller can check the result of Open, which is an
  // error in some tests.
  std::unique_ptr<TQlnRelation> Relation(uint16_t mode) {
    auto r = std::make_unique<TQlnRelation>(&services);
    r->DataFile->SetFileName(table);
    r->OpenMode = mode;
    return r;
  }

  // Must stay ahead of services and table: the constructor body uses its path, and members are
  // destroyed in reverse order, so the directory outlives the services.
  qlntest::TempDir dir;
  QlnServices::TQlnServices services;
  std::string table;
};

TEST_F(RelationProcessTest, SharedTableSeesTheOtherProcessAppendsAndDeletes) {
  auto child = Child(2, "f");
  auto r = Relation(0x0F);
  ASSERT_EQ(r->Open(), 0);
  ASSERT_EQ(child->Command("tbl-append 4"), "ok");
  EXPECT_EQ(r->CheckUpdate(), 1);
  EXPECT_EQ(r->DataFile->RecCount, 4);
  EXPECT_EQ(qlntest::RecordName(*r, 4), "r4");
  // The child deletes record 2; record 4 moves into its place.
  r->DataFile->CurRecNo = 4;
  ASSERT_EQ(child->Command("tbl-delete 2"), "ok");
  EXPECT_EQ(r->CheckUpdate(), 1);
  EXPECT_EQ(r->DataFile->RecCount, 3);
  // The current record follows r4 from position 4 to 2; position 4 no longer exists with three
  // records left.
  EXPECT_EQ(r->DataFile->CurRecNo, 2);
  EXPECT_EQ(qlntest::RecordName(*r, 2), "r4");
  // And the other way round.
  ASSERT_EQ(child->Command("tbl-goto 3"), "ok r3");
  ASSERT_EQ(qlntest::DeleteRecord(*r, 3), 0);
  // One delete and one append bring the count back to 3, so the count alone would not show the
  // child that anything changed.
  ASSERT_EQ(qlntest::AppendRecords(*r, 1), 0);
  EXPECT_EQ(child->Command("tbl-update"), "ok 1 3 2");
  EXPECT_EQ(child->Command("tbl-read 3"), "ok r3");
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationProcessTest, ExclusiveOpenRefusesAnotherProcess) {
  auto child = Child(2, "10f");
  for (uint16_t mode : {uint16_t(0x0F), uint16_t(0), uint16_t(0x10F)}) {
    SCOPED_TRACE(mode);
    auto r = Relation(mode);
    EXPECT_EQ(r->Open(), -QlnErr::SharingViolation);
    EXPECT_FALSE(r->GetActive());
  }
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  auto r = Relation(0x10F);
  EXPECT_EQ(r->Open(), 0);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationProcessTest, KilledProcessIsCleanedUpByTheNextOne) {
  auto child = Child(2, "f");
  ASSERT_EQ(child->Command("tbl-append 2"), "ok");
  ASSERT_EQ(child->Command("tbl-lock 1"), "ok");
  // Ends the child without tbl-close, while it still has the table open and its lock on record 1.
  child->Kill();
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  auto r = Relation(0x0F);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_EQ(r->DataFile->RecCount, 2);
  // The dead session's write lock is gone once it is found dead.
  ASSERT_EQ(r->LockFile->CheckUser(), 0);
  EXPECT_EQ(r->NetUsers(), 1);
  ASSERT_EQ(qlntest::AppendRecords(*r, 1), 0);
  EXPECT_EQ(r->DataFile->RecCount, 3);
  EXPECT_EQ(r->Close(), 0);
  // INVALID_FILE_ATTRIBUTES here means that t.net is gone after the last user's Close.
  EXPECT_FALSE(win::GetFileAttributes(dir.File("t.net")) != win::INVALID_FILE_ATTRIBUTES);
}

}  // namespace
