// A process killed at each step of a record replacement (qln_child stalls
// at the replacement's k-th file write and is killed there): the table
// holds the record as it was or as the replacement made it, every other
// record as it was, and every index agrees with the records. Found by the
// next open or by another process that has the table open all along (its
// liveness pass), in a directory database and in a single-file one.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

bool Exists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

std::string Column(TQlnRelation& r, int32_t RecNo, uint16_t Column) {
  std::string text;
  EXPECT_EQ(r.ReadRec(RecNo), 0);
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), Column, text, 255);
  return text;
}

// Name and tag of every record, by record number (index 0 unused).
std::vector<std::string> Records(TQlnRelation& r) {
  std::vector<std::string> records{""};
  for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) records.push_back(Column(r, i, 1) + " " + Column(r, i, 2));
  return records;
}

// (container, the finder stays open)
class KilledReplacerStepTest : public qlntest::SharedTableFixture,
                               public testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    container_ = std::get<0>(GetParam());
    CreateTableWithTagIndex();
  }
};

TEST_P(KilledReplacerStepTest, EveryStepLeavesTheRecordOldOrNewWithItsKeys) {
  const bool peerStaysOpen = std::get<1>(GetParam());
  constexpr int32_t kRecords = 20, kReplaced = 7;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  auto services = Session();
  auto r = Open(*services);
  for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
  std::vector<std::string> records = Records(*r);
  std::string tag = Column(*r, kReplaced, 2);
  if (!peerStaysOpen) {
    ASSERT_EQ(r->Close(), 0);
  }
  int stalled = 0, journalsLeft = 0, undone = 0;
  bool done = false;
  for (int step = 1; !done && step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string wanted = qlntest::OtherTag(tag);
    auto child = Child(static_cast<uint32_t>(2 + step));
    const std::string reply = child->Command("tbl-replace " + std::to_string(kReplaced) + " " + wanted + " " +
                                             std::to_string(step));
    if (reply == "ok stalled") {
      ++stalled;
      child->Kill();
      if (!InContainer() && Exists(dir.File("t.tra"))) ++journalsLeft;
    } else {
      // Done in fewer writes than this step: every step was tried.
      ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
      done = true;
      EXPECT_EQ(child->Command("tbl-close"), "ok");
    }
    child.reset();
    if (peerStaysOpen) {
      // The liveness pass finds the dead writer.
      ASSERT_EQ(r->WaitRead(), 0);
      r->EndRead();
    } else {
      r = Open(*services);
      ASSERT_TRUE(r->GetActive());
    }
    const std::vector<std::string> now = Records(*r);
    ASSERT_EQ(now.size(), records.size());
    const std::string name = qlntest::KeyedName(1, kReplaced - 1);
    EXPECT_TRUE(now[kReplaced] == name + " " + tag || now[kReplaced] == name + " " + wanted) << now[kReplaced];
    if (done) {
      EXPECT_EQ(now[kReplaced], name + " " + wanted);
    }
    if (now[kReplaced] == name + " " + tag) ++undone;
    records[kReplaced] = now[kReplaced];
    tag = now[kReplaced].substr(name.size() + 1);
    EXPECT_EQ(now, records);
    qlntest::ExpectIndexesAgreeWithRecords(*r);
    if (!InContainer()) {
      EXPECT_FALSE(Exists(dir.File("t.tra")));
    }
    if (!peerStaysOpen) {
      ASSERT_EQ(r->Close(), 0);
    }
  }
  EXPECT_TRUE(done) << "the replacement never ended";
  // Kills landed inside the replacement, and some of them before the
  // record was written or while the journal could still undo it.
  EXPECT_GT(stalled, 0);
  EXPECT_GT(undone, 0);
  if (!InContainer()) {
    EXPECT_GT(journalsLeft, 0);
  }
  if (peerStaysOpen) {
    // The table goes on.
    ASSERT_EQ(qlntest::ReplaceTag(*r, kReplaced, qlntest::OtherTag(Column(*r, kReplaced, 2))), 0);
    qlntest::ExpectIndexesAgreeWithRecords(*r);
    ASSERT_EQ(r->Close(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Finders, KilledReplacerStepTest,
                         testing::Combine(testing::Values(false, true), testing::Values(false, true)),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Container" : "Directory") +
                                  (std::get<1>(info.param) ? "PeerThatStaysOpen" : "NextOpen");
                         });

}  // namespace
