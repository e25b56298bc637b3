// What a writer was told is done outlives it, with real processes: a child
// appends records one write access each, answers, and is killed at once
// (SIGKILL, nothing of it runs afterwards); the next process finds every
// record and every key. In a single-file database the container is also
// free for others from the answer on. And a change whose commit fails is
// answered as failed, not as done.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "foundation/QlnServices.h"
#include "foundation/vlCompoundFile.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

// t.dat with its ID index on Name and a second index "bytag" on Tag.
class AcknowledgedAppendTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    CreateTableWithTagIndex();
  }
};

TEST_P(AcknowledgedAppendTest, AppendsAnsweredBeforeAKillAreAllThere) {
  constexpr int32_t kAppends = 40;
  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-keyed 1 0 " + std::to_string(kAppends)), "ok");
  if (InContainer()) {
    // Neither a write lock nor a read lock of the container is left to a
    // commit pass that comes later.
    const win::Handle h = win::FileOpen(dir.File("db.qlnd"), win::fmOpenRead | win::fmShareDenyNone);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(win::IsRangeLockedByOther(h, 0, 10));
    EXPECT_TRUE(win::FileClose(h));
  }
  child->Kill();

  auto services = Session();
  TQlnRelation r(services.get());
  r.DataFile->SetFileName(TableName());
  r.OpenMode = 0x0F;
  ASSERT_EQ(r.Open(), 0);
  ASSERT_EQ(r.DataFile->RecCount, kAppends);
  for (int32_t i = 0; i < kAppends; ++i) {
    ASSERT_EQ(r.ReadRec(i + 1), 0);
    std::string name;
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, name, 255);
    EXPECT_EQ(name, qlntest::KeyedName(1, i));
    EXPECT_EQ(r.AutoNr(), i + 1);
  }
  EXPECT_EQ(r.IndexCount, 2);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
}

// Every write to a container file (".qlnd") or its journal (".jnl") fails
// while armed, as on a full disk; the tables' lock files work on.
class FailingContainerWrites : public win::SystemFileApi {
 public:
  bool armed = false;

  win::Handle Open(std::string_view name, uint32_t mode) override { return Note(name, SystemFileApi::Open(name, mode)); }
  win::Handle Create(std::string_view name) override { return Note(name, SystemFileApi::Create(name)); }
  bool Close(win::Handle h) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      handles_.erase(h);
    }
    return SystemFileApi::Close(h);
  }
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    if (armed && Watched(h)) {
      win::SetLastError(win::ERROR_DISK_FULL);
      return -1;
    }
    return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }

 private:
  win::Handle Note(std::string_view name, win::Handle h) {
    if (h >= 0 && (name.ends_with(".qlnd") || name.ends_with(".jnl"))) {
      std::lock_guard<std::mutex> guard(mutex_);
      handles_.insert(h);
    }
    return h;
  }
  bool Watched(win::Handle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    return handles_.count(h) != 0;
  }
  std::mutex mutex_;
  std::set<win::Handle> handles_;
};

class CommitFailureTest : public qlntest::SharedTableFixture {
 protected:
  void SetUp() override {
    container_ = true;
    CreateTableWithTagIndex();
  }
};

// The commit of the append fails: AppendRec answers 3 with the last error
// set, the table is as before the append, in this process and for the next
// opener, and appending goes on once the disk takes writes again.
TEST_F(CommitFailureTest, AnAppendWhoseCommitFailsIsAnsweredAndUndone) {
  FailingContainerWrites api;
  win::ScopedFileApi useApi(&api);
  auto services = Session();
  auto* cf = dynamic_cast<vlCompoundFile::TvlCompoundFile*>(services->DataFileSystem.get());
  ASSERT_NE(cf, nullptr);
  {
    TQlnRelation r(services.get());
    r.DataFile->SetFileName(TableName());
    r.OpenMode = 0x0F;
    ASSERT_EQ(r.Open(), 0);
    ASSERT_EQ(qlntest::AppendKeyed(r, 1, 0), 0);
    // Only the append's own commit may commit: the commit thread waits.
    cf->Acquire();
    api.armed = true;
    EXPECT_EQ(qlntest::AppendKeyed(r, 1, 1), 3);
    api.armed = false;
    cf->Release();
    EXPECT_EQ(services->LastError, -3);
    EXPECT_EQ(r.DataFile->RecCount, 1);
    qlntest::ExpectIndexesAgreeWithRecords(r);
    ASSERT_EQ(qlntest::AppendKeyed(r, 1, 2), 0);
    ASSERT_EQ(r.Close(), 0);
  }
  auto other = Session();
  TQlnRelation r(other.get());
  r.DataFile->SetFileName(TableName());
  r.OpenMode = 0x0F;
  ASSERT_EQ(r.Open(), 0);
  ASSERT_EQ(r.DataFile->RecCount, 2);
  std::string first, second;
  ASSERT_EQ(r.ReadRec(1), 0);
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, first, 255);
  ASSERT_EQ(r.ReadRec(2), 0);
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, second, 255);
  EXPECT_EQ(first, qlntest::KeyedName(1, 0));
  EXPECT_EQ(second, qlntest::KeyedName(1, 2));
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, AcknowledgedAppendTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Container") : std::string("Directory");
                         });

}  // namespace
