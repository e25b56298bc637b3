// A process killed at each step of a record replacement (qln_child stalls
// at the replacement's k-th file write and is killed there): the table
// holds the record as it was or as the replacement made it, every other
// record as it was, and every index agrees with the records. The same for
// the replacements of one write access, killed at each step of its end.
// Found by the next open or by another process that has the table open all
// along (its liveness pass), in a directory database and in a single-file
// one. And the grouped deletions of one write access (as a cursor deletes
// its marks), killed at each of its file writes: every record deleted or
// every record intact.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "IndexAgreement.h"
#include "PeerMarks.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "foundation/QlnResult.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

bool ReplacerFileExists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

std::string ReplacerColumn(TQlnRelation& r, int32_t RecNo, uint16_t ReplacerColumn) {
  std::string text;
  EXPECT_EQ(r.ReadRec(RecNo), 0);
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), ReplacerColumn, text, 255);
  return text;
}

// Name and tag of record RecNo, and of every record by record number
// (index 0 unused).
std::string Record(TQlnRelation& r, int32_t RecNo) { return ReplacerColumn(r, RecNo, 1) + " " + ReplacerColumn(r, RecNo, 2); }
std::vector<std::string> Records(TQlnRelation& r) {
  std::vector<std::string> records{""};
  for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) records.push_back(Record(r, i));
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
  // The reply of a stalling command: the child is killed where it stalled
  // (stalled counted), or its command was done in fewer writes (done set)
  // and it closes the table; the child is gone afterwards.
  void KillWhereStalled(std::unique_ptr<qlntest::ChildProcess>& child, const std::string& reply, int& stalled,
                        bool& done) {
    if (reply == "ok stalled") {
      ++stalled;
      child->Kill();
    } else {
      // Done in fewer writes than this step: every step was tried.
      ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
      done = true;
      EXPECT_EQ(child->Command("tbl-close"), "ok");
    }
    child.reset();
  }
  // Opens the table into r and appends n keyed records; the table is
  // closed again unless the peer stays open. The records (see Records).
  std::vector<std::string> Fill(std::unique_ptr<TQlnRelation>& r, QlnServices::TQlnServices& services, int32_t n) {
    r = Open(services);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
    std::vector<std::string> records = Records(*r);
    if (!std::get<1>(GetParam())) {
      EXPECT_EQ(r->Close(), 0);
    }
    return records;
  }
  // Every index agrees with the records and no journal entry is left (a
  // dead process may leave the emptied journal it kept between its
  // accesses, which replays nothing); the table is closed again unless the
  // peer stays open.
  void ExpectWholeThenLeave(TQlnRelation& r) {
    qlntest::ExpectIndexesAgreeWithRecords(r);
    if (!InContainer()) {
      EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.tra")), "");
    }
    if (!std::get<1>(GetParam())) {
      ASSERT_EQ(r.Close(), 0);
    }
  }
  // The peer that stays open finds the dead writer in its liveness pass;
  // else the table is opened anew.
  void Find(std::unique_ptr<TQlnRelation>& r, QlnServices::TQlnServices& services) {
    if (std::get<1>(GetParam())) {
      ASSERT_EQ(r->WaitRead(), 0);
      QlnResult::Discard(r->EndRead(), "closed after the fault the test looks at");
    } else {
      r = Open(services);
      ASSERT_TRUE(r->GetActive());
    }
  }
  static constexpr int32_t kRecords = 30;
  // The record count in the state block of the table's lock file.
  int32_t LockFileCount() {
    const std::string state = qlntest::ReadHostFile(dir.File("t.net"));
    int32_t count = -1;
    if (state.size() >= 4) std::memcpy(&count, state.data(), 4);
    return count;
  }
  int64_t MoveFileSize() { return static_cast<int64_t>(qlntest::ReadHostFile(dir.File("t.mov")).size()); }
  // What the kills of EachStepKeepsAllOrNothing left to the peer that
  // stays open: steps that kept the access while the lock file still held
  // the count from before it (the writer died before its lock went), and
  // steps that undid it although its moves were in the record-move file.
  struct KillsLeft {
    int staleLockCount = 0;
    int undoneWithMoves = 0;
  };
  // A child's write access over kRecords records, killed at its file write
  // k in step k (Access drives a new child through the access, the stalling
  // command last, and answers that command's reply; Changed says what the
  // access makes of the records) until the access ends within a step:
  // after each step the table holds the records as they were or as
  // changed, as changed once the access ended, every index agreeing. Kills
  // land before the access is done (all undone) and after (all kept).
  // Refill, when set, brings the table, open in a session of this process,
  // back to kRecords records from the left ones after a step that kept the
  // changes; otherwise the next step starts from them. With the peer that
  // stays open, Before (when set) runs on it before each access and After
  // once it found the dead writer, with the records before and now.
  KillsLeft EachStepKeepsAllOrNothing(
      const std::function<std::vector<std::string>(std::vector<std::string>)>& Changed,
      const std::function<std::string(qlntest::ChildProcess&, const std::vector<std::string>&, int)>& Access,
      const std::function<void(TQlnRelation&, int32_t)>& Refill,
      const std::function<void(TQlnRelation&)>& Before = nullptr,
      const std::function<void(TQlnRelation&, const std::vector<std::string>&, const std::vector<std::string>&)>&
          After = nullptr) {
    const bool peerStaysOpen = std::get<1>(GetParam());
    win::ManualClock clock{1000};
    win::ScopedClock useClock{&clock};
    auto services = Session();
    std::unique_ptr<TQlnRelation> r;
    std::vector<std::string> records = Fill(r, *services, kRecords);
    int stalled = 0, undone = 0, kept = 0;
    KillsLeft left;
    bool done = false;
    for (int step = 1; !done && step < 400; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::vector<std::string> changed = Changed(records);
      if (peerStaysOpen && Before) Before(*r);
      const int64_t movesBefore = MoveFileSize();
      auto child = Child(static_cast<uint32_t>(2 + step));
      const int stalledBefore = stalled;
      KillWhereStalled(child, Access(*child, changed, step), stalled, done);
      const bool killed = stalled > stalledBefore;
      const int32_t lockCount = LockFileCount();
      const bool movesWritten = MoveFileSize() > movesBefore;
      Find(r, *services);
      const std::vector<std::string> now = Records(*r);
      if (peerStaysOpen && After) After(*r, records, now);
      const bool keptNow = now != records;
      if (keptNow) {
        EXPECT_EQ(now, changed);
        ++kept;
      } else {
        ++undone;
      }
      if (done) {
        EXPECT_EQ(now, changed);
      }
      if (peerStaysOpen && killed && keptNow && lockCount != static_cast<int32_t>(now.size()) - 1)
        ++left.staleLockCount;
      if (peerStaysOpen && killed && !keptNow && movesWritten) ++left.undoneWithMoves;
      records = now;
      ExpectWholeThenLeave(*r);
      if (Refill && keptNow && !done) {
        if (!peerStaysOpen) r = Open(*services);
        Refill(*r, static_cast<int32_t>(now.size()) - 1);
        records = Records(*r);
        if (!peerStaysOpen) {
          EXPECT_EQ(r->Close(), 0);
        }
      }
    }
    EXPECT_TRUE(done) << "the access never ended";
    EXPECT_GT(stalled, 0);
    EXPECT_GT(undone, 0);
    EXPECT_GT(kept, 1);
    if (peerStaysOpen) {
      EXPECT_EQ(r->Close(), 0);
    }
    return left;
  }
};

TEST_P(KilledReplacerStepTest, EveryStepLeavesTheRecordOldOrNewWithItsKeys) {
  const bool peerStaysOpen = std::get<1>(GetParam());
  constexpr int32_t kRecords = 20, kReplaced = 7;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  auto services = Session();
  std::unique_ptr<TQlnRelation> r;
  std::vector<std::string> records = Fill(r, *services, kRecords);
  std::string tag = records[kReplaced].substr(qlntest::KeyedName(1, kReplaced - 1).size() + 1);
  int stalled = 0, journalsLeft = 0, undone = 0;
  bool done = false;
  for (int step = 1; !done && step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string wanted = qlntest::OtherTag(tag);
    auto child = Child(static_cast<uint32_t>(2 + step));
    const std::string reply = child->Command("tbl-replace " + std::to_string(kReplaced) + " " + wanted + " " +
                                             std::to_string(step));
    KillWhereStalled(child, reply, stalled, done);
    if (!done && !InContainer() && ReplacerFileExists(dir.File("t.tra"))) ++journalsLeft;
    Find(r, *services);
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
    ExpectWholeThenLeave(*r);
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
    ASSERT_EQ(qlntest::ReplaceTag(*r, kReplaced, qlntest::OtherTag(ReplacerColumn(*r, kReplaced, 2))), 0);
    qlntest::ExpectIndexesAgreeWithRecords(*r);
    ASSERT_EQ(r->Close(), 0);
  }
}

// The same after a first replacement of the child's (its own write
// access) has ended: the journal stays open and empty between the
// accesses, and the next one writes its entry into it in place.
TEST_P(KilledReplacerStepTest, StepsOfAnAccessAfterAnotherLeaveTheRecordOldOrNew) {
  const bool peerStaysOpen = std::get<1>(GetParam());
  constexpr int32_t kRecords = 20, kFirst = 12, kReplaced = 5;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  auto services = Session();
  std::unique_ptr<TQlnRelation> r;
  std::vector<std::string> records = Fill(r, *services, kRecords);
  int stalled = 0, undone = 0;
  bool done = false;
  for (int step = 1; !done && step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto child = Child(static_cast<uint32_t>(2 + step));
    const std::string name = qlntest::KeyedName(1, kReplaced - 1), firstName = qlntest::KeyedName(1, kFirst - 1);
    const std::string tag = records[kReplaced].substr(name.size() + 1);
    const std::string firstTag = qlntest::OtherTag(records[kFirst].substr(firstName.size() + 1));
    const std::string reply = child->Command("tbl-replace " + std::to_string(kFirst) + " " + firstTag + " 0");
    ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
    records[kFirst] = firstName + " " + firstTag;
    // The first access kept its emptied journal for the next.
    if (!InContainer()) {
      EXPECT_TRUE(ReplacerFileExists(dir.File("t.tra")));
    }
    const std::string wanted = qlntest::OtherTag(tag);
    KillWhereStalled(child,
                     child->Command("tbl-replace " + std::to_string(kReplaced) + " " + wanted + " " +
                                    std::to_string(step)),
                     stalled, done);
    Find(r, *services);
    const std::vector<std::string> now = Records(*r);
    ASSERT_EQ(now.size(), records.size());
    EXPECT_TRUE(now[kReplaced] == name + " " + tag || now[kReplaced] == name + " " + wanted) << now[kReplaced];
    if (done) {
      EXPECT_EQ(now[kReplaced], name + " " + wanted);
    }
    if (now[kReplaced] == name + " " + tag) ++undone;
    records[kReplaced] = now[kReplaced];
    EXPECT_EQ(now, records);
    ExpectWholeThenLeave(*r);
  }
  EXPECT_TRUE(done) << "the replacement never ended";
  EXPECT_GT(stalled, 0);
  EXPECT_GT(undone, 0);
  if (peerStaysOpen) {
    ASSERT_EQ(r->Close(), 0);
  }
}

// Several replacements inside one write access (one record twice) and a
// process killed at each file write of the access's end, where the keys
// reach their files and the journal goes, or before it: the access's
// replacements are all undone or all kept, every other record as it was,
// every index agreeing with the records.
TEST_P(KilledReplacerStepTest, ReplacementsOfOneAccessStayTogether) {
  const std::vector<int32_t> replaced = {3, 17, 3, 29, 8};
  EachStepKeepsAllOrNothing(
      [&](std::vector<std::string> records) {
        for (int32_t recNo : replaced) {
          std::string& record = records[static_cast<size_t>(recNo)];
          const std::string name = record.substr(0, record.find(' '));
          record = name + " " + qlntest::OtherTag(record.substr(name.size() + 1));
        }
        return records;
      },
      [&](qlntest::ChildProcess& child, const std::vector<std::string>& changed, int step) {
        EXPECT_EQ(child.Command("tbl-lock 1"), "ok");
        for (int32_t recNo : replaced) {
          const std::string& record = changed[static_cast<size_t>(recNo)];
          const std::string answer =
              child.Command("tbl-replace " + std::to_string(recNo) + " " + record.substr(record.find(' ') + 1) + " 0");
          EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        }
        return child.Command("tbl-unlock-stall " + std::to_string(step));
      },
      nullptr);
}

// Deletions, and a process killed at each file write of their write
// access: the table then holds every record as before or is what all the
// deletions made of it, with the count and every index agreeing, for the
// next open and for a peer that stays open (which must not adopt the
// record count that the lock file holds until the writer's lock goes).
// The deletions are grouped in one write access (GroupDeletions: a hole's
// record deleted again, the last record deleted with no move), or one
// deletion in an access of its own (as a cursor deletes one record).
class KilledGroupedDeletionTest : public KilledReplacerStepTest {
 protected:
  // The record numbers as the deletions find the table.
  const std::vector<int32_t> deleted_ = {3, 29, 3, 10, 26, 1};
  std::vector<std::string> Deleted(std::vector<std::string> records, const std::vector<int32_t>& deleted) {
    // The last record moves into the hole.
    for (int32_t recNo : deleted) {
      records[static_cast<size_t>(recNo)] = records.back();
      records.pop_back();
    }
    return records;
  }
  KillsLeft EachStepOfDeletions(
      const std::vector<int32_t>& deleted, const std::string& command,
      const std::function<void(TQlnRelation&)>& Before = nullptr,
      const std::function<void(TQlnRelation&, const std::vector<std::string>&, const std::vector<std::string>&)>&
          After = nullptr) {
    std::string numbers;
    for (int32_t recNo : deleted) numbers += " " + std::to_string(recNo);
    return EachStepKeepsAllOrNothing(
        [&](std::vector<std::string> records) { return Deleted(std::move(records), deleted); },
        [&](qlntest::ChildProcess& child, const std::vector<std::string>&, int step) {
          return child.Command(command + " " + std::to_string(step) + numbers);
        },
        // The next step starts from a full table again, its new records
        // named apart from all before.
        [writer = 2](TQlnRelation& r, int32_t left) mutable {
          ++writer;
          for (int32_t i = left; i < kRecords; ++i) ASSERT_EQ(qlntest::AppendKeyed(r, writer, i), 0);
        },
        Before, After);
  }

  // The peer that stays open also keeps its marks (every record, last to
  // first) and its position on the same records: those of an undone
  // access did not move, those of a kept one moved or went (their marks
  // with them).
  KillsLeft EachStepOfDeletionsFollowed(const std::vector<int32_t>& deleted, const std::string& command,
                                        int32_t position) {
    qlntest::PeerMarks peer;
    return EachStepOfDeletions(
        deleted, command, [&](TQlnRelation& r) { peer.Take(r, position); },
        [&](TQlnRelation& r, const std::vector<std::string>&, const std::vector<std::string>&) {
          peer.ExpectFollowed(r);
        });
  }
};

// Record 27, where the peer stands, moves to 10.
TEST_P(KilledGroupedDeletionTest, DeletionsAreAllKeptOrAllUndone) {
  const KillsLeft left = EachStepOfDeletionsFollowed(deleted_, "tbl-delete-grouped", 27);
  if (std::get<1>(GetParam())) {
    // Kills landed after the deletions were kept and before the lock file
    // had their count, and after their moves were in the record-move file
    // and before the deletions were kept.
    EXPECT_GT(left.staleLockCount, 0);
    EXPECT_GT(left.undoneWithMoves, 0);
  }
}

// A deletion of its own killed after it was kept and before its move was
// closed leaves the peer's marks and position moving all the same: the
// peer stands on the last record, which moves into the hole.
TEST_P(KilledGroupedDeletionTest, SingleDeletionIsKeptOrUndone) {
  // The next open after a single deletion's kill: KilledDeleterTest.
  if (!std::get<1>(GetParam())) GTEST_SKIP() << "found by the next open in KilledDeleterTest";
  const KillsLeft left = EachStepOfDeletionsFollowed({7}, "tbl-delete-step", kRecords);
  EXPECT_GT(left.staleLockCount, 0);
  EXPECT_GT(left.undoneWithMoves, 0);
}

std::string FinderName(const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
  return std::string(std::get<0>(info.param) ? "Container" : "Directory") +
         (std::get<1>(info.param) ? "PeerThatStaysOpen" : "NextOpen");
}

// Each kind of database and finder is a suite of its own, so that they
// run side by side (every step starts a child process).
INSTANTIATE_TEST_SUITE_P(DirectoryNextOpen, KilledReplacerStepTest, testing::Values(std::tuple{false, false}), FinderName);
INSTANTIATE_TEST_SUITE_P(DirectoryPeerThatStaysOpen, KilledReplacerStepTest, testing::Values(std::tuple{false, true}),
                         FinderName);
INSTANTIATE_TEST_SUITE_P(ContainerNextOpen, KilledReplacerStepTest, testing::Values(std::tuple{true, false}), FinderName);
INSTANTIATE_TEST_SUITE_P(ContainerPeerThatStaysOpen, KilledReplacerStepTest, testing::Values(std::tuple{true, true}),
                         FinderName);
INSTANTIATE_TEST_SUITE_P(DirectoryNextOpen, KilledGroupedDeletionTest, testing::Values(std::tuple{false, false}),
                         FinderName);
INSTANTIATE_TEST_SUITE_P(DirectoryPeerThatStaysOpen, KilledGroupedDeletionTest, testing::Values(std::tuple{false, true}),
                         FinderName);
INSTANTIATE_TEST_SUITE_P(ContainerNextOpen, KilledGroupedDeletionTest, testing::Values(std::tuple{true, false}),
                         FinderName);
INSTANTIATE_TEST_SUITE_P(ContainerPeerThatStaysOpen, KilledGroupedDeletionTest, testing::Values(std::tuple{true, true}),
                         FinderName);

}  // namespace
