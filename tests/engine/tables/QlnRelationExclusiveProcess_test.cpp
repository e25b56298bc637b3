// A table opened exclusively by one process, and other processes' opens
// of it: refused while it is open, in a single-file database (where the
// lock file keeps them out) as in a directory database (where the
// operating system's file sharing does), and let in once the holder has
// closed the table or was killed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "SharedTableFixture.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "tables/QlnRelation.h"

namespace exclusiveprocess {

using QlnRelation::TQlnRelation;

constexpr uint16_t kExclusive = 0x10F;

// GetParam: the table lies in a container.
class ExclusiveProcessTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    CreateTable();
  }
  // What another process's open answers while the table is held: -103 in
  // a container, the data file's sharing violation in a directory.
  int16_t Refusal() const { return InContainer() ? -QlnErr::TableInUse : -QlnErr::SharingViolation; }
  std::unique_ptr<qlntest::ChildProcess> ChildSession(uint32_t id) {
    auto child = std::make_unique<qlntest::ChildProcess>();
    std::string session = "tbl-session " + dir.Path() + " " + std::to_string(id) + " CHILD" + std::to_string(id);
    if (InContainer()) session += " " + dir.File("db.qlnd");
    EXPECT_EQ(child->Command(session), "ok");
    return child;
  }
  std::unique_ptr<TQlnRelation> Relation(QlnServices::TQlnServices& services, uint16_t mode) {
    auto r = std::make_unique<TQlnRelation>(&services);
    r->DataFile->SetFileName(TableName());
    r->OpenMode = mode;
    return r;
  }
  // Opens and closes the table in a session of this process: the open's
  // code, and the record count it found.
  int16_t OpenAndClose(uint16_t mode, int32_t* records = nullptr) {
    auto services = Session();
    auto r = Relation(*services, mode);
    const int16_t code = r->Open();
    if (code == 0) {
      if (records) *records = r->DataFile->RecCount;
      EXPECT_EQ(r->Close(), 0);
    }
    return code;
  }
};

TEST_P(ExclusiveProcessTest, AnotherProcessIsRefusedWhileTheHolderHasItOpen) {
  auto holder = ChildSession(2);
  ASSERT_EQ(holder->Command("tbl-open " + TableName() + " 10f"), "ok");
  // The holder's own work goes on as before.
  ASSERT_EQ(holder->Command("tbl-append 3"), "ok");
  for (uint16_t mode : {uint16_t(0x0F), uint16_t(0), kExclusive}) {
    SCOPED_TRACE(mode);
    auto services = Session();
    auto r = Relation(*services, mode);
    EXPECT_EQ(r->Open(), Refusal());
    EXPECT_FALSE(r->GetActive());
    EXPECT_EQ(services->LastError, Refusal());
    if (InContainer()) {
      EXPECT_EQ(services->LastErrorText, QlnError::ErrorMessage(QlnErr::TableInUse, TableName()));
    }
    // The refused session left nothing behind: it is not counted.
    EXPECT_EQ(r->LockFile->NetStream, nullptr);
  }
  ASSERT_EQ(holder->Command("tbl-append 1"), "ok");
  ASSERT_EQ(holder->Command("tbl-close"), "ok");
  // Closed: another process opens it, exclusively and shared.
  int32_t records = 0;
  EXPECT_EQ(OpenAndClose(kExclusive, &records), 0);
  EXPECT_EQ(records, 4);
  EXPECT_EQ(OpenAndClose(0x0F), 0);
}

TEST_P(ExclusiveProcessTest, TheHolderKeepsOutAProcessThatOpensAfterIt) {
  auto services = Session();
  auto mine = Relation(*services, kExclusive);
  ASSERT_EQ(mine->Open(), 0);
  const std::string go = dir.File("go");
  std::ofstream(go).put('g');
  auto other = ChildSession(3);
  for (const char* mode : {"f", "0", "10f"}) {
    SCOPED_TRACE(mode);
    // "err <round> <code> <last error>"
    const std::string refused = std::to_string(Refusal());
    EXPECT_EQ(other->Command("tbl-open-loop " + TableName() + " " + mode + " 1 " + go),
              "err 0 " + refused + " " + refused);
  }
  ASSERT_EQ(qlntest::AppendRecords(*mine, 2), 0);
  ASSERT_EQ(mine->Close(), 0);
  EXPECT_EQ(other->Command("tbl-open-loop " + TableName() + " 10f 1 " + go), "ok");
  EXPECT_EQ(other->Command("tbl-open-loop " + TableName() + " f 1 " + go), "ok");
}

TEST_P(ExclusiveProcessTest, AKilledHolderLetsTheNextOpenerIn) {
  {
    auto holder = ChildSession(2);
    ASSERT_EQ(holder->Command("tbl-open " + TableName() + " 10f"), "ok");
    ASSERT_EQ(holder->Command("tbl-append 2"), "ok");
    EXPECT_EQ(OpenAndClose(0x0F), Refusal());
    holder->Kill();
  }
  // The dead holder's session goes in the liveness pass of the next open.
  int32_t records = 0;
  EXPECT_EQ(OpenAndClose(kExclusive, &records), 0);
  EXPECT_EQ(records, 2);
  auto services = Session();
  auto r = Relation(*services, 0x0F);
  ASSERT_EQ(r->Open(), 0);
  auto other = Child(4);
  EXPECT_EQ(r->NetUsers(), 2);
  EXPECT_EQ(other->Command("tbl-close"), "ok");
  EXPECT_EQ(r->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(DatabaseKind, ExclusiveProcessTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Container") : std::string("Directory");
                         });

}  // namespace exclusiveprocess
