// The record-move file between real processes. A session of this process
// keeps the table open, with marks on every record and its position on the
// last one (which deletions move into their holes), while children delete
// records: it follows the moves of deletions that were kept, and only
// those. Not those of a transaction that was rolled back or whose process
// was killed inside it (also one that appended as many records as it
// deleted); and a batch of moves that stayed open (its writer killed
// before it closed it and found dead by a session still opening the table,
// or by one logging in under its user, or its closing write failed) stops
// neither this move nor later ones. A deletion whose move cannot be written
// leaves the moves of the deletions before it. In a directory database and
// in a single-file one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PeerMarks.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

class MoveListTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  static constexpr int32_t kRecords = 30;
  void SetUp() override {
    container_ = GetParam();
    CreateTable();
    services_ = Session();
    peer_ = Open(*services_);
    for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(qlntest::AppendKeyed(*peer_, 1, i), 0);
    names_ = qlntest::RecordNames(*peer_);
    marks_.Take(*peer_, kRecords);
  }
  void TearDown() override {
    if (peer_) {
      EXPECT_EQ(peer_->Close(), 0);
    }
  }
  // The peer takes a lock (and with it what the others changed).
  void PeerLooks(bool write = false) {
    ASSERT_EQ(peer_->AcquireLock(write), 0);
    ASSERT_EQ(peer_->ReleaseLock(write), 0);
  }
  // The record-move file's entries as pairs of numbers.
  std::vector<std::pair<int32_t, int32_t>> Moves() {
    const std::string bytes = qlntest::ReadHostFile(dir.File("t.mov"));
    std::vector<std::pair<int32_t, int32_t>> moves;
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      int32_t entry[2];
      std::memcpy(entry, bytes.data() + at, 8);
      moves.emplace_back(entry[0], entry[1]);
    }
    return moves;
  }
  bool BatchOpen() {
    for (const auto& [deleted, moved] : Moves())
      if (deleted == -2) return true;
    return false;
  }
  // An undone access, seen by the peer: the records as they were, the
  // marks where they were, and no batch left open.
  void SeesNothingMoved() {
    PeerLooks();
    EXPECT_EQ(qlntest::RecordNames(*peer_), names_);
    marks_.ExpectFollowed(*peer_);
    EXPECT_FALSE(BatchOpen());
  }
  void ClosingFails(bool Killed);
  void DeadWriterFoundByAnOpener(uint32_t OpenerId);
  // A child (session id) inside a transaction in which it deleted
  // kInTransaction, each deletion answered.
  std::unique_ptr<qlntest::ChildProcess> DeletedInATransaction(uint32_t id) {
    auto child = Child(id);
    EXPECT_EQ(child->Command("tbl-trans 0"), "ok");
    for (int32_t recNo : kInTransaction) EXPECT_EQ(child->Command("tbl-delrec " + std::to_string(recNo)), "ok");
    return child;
  }
  static inline const std::vector<int32_t> kInTransaction = {7, 3};
  // The names after deleting recNos one after the other.
  std::vector<std::string> Deleted(std::vector<int32_t> recNos) {
    std::vector<std::string> names = names_;
    for (int32_t recNo : recNos) {
      names[static_cast<size_t>(recNo)] = names.back();
      names.pop_back();
    }
    return names;
  }

  std::unique_ptr<QlnServices::TQlnServices> services_;
  std::unique_ptr<TQlnRelation> peer_;
  std::vector<std::string> names_;  // by record number, entry 0 empty
  qlntest::PeerMarks marks_;
};

// Deletions inside a transaction that its process rolls back, or inside
// which it is killed (each deletion answered, the transaction open): the
// records stay where they were, and so do the peer's marks and position,
// although the deletions' moves went to the record-move file.
TEST_P(MoveListTest, DeletionsOfATransactionUndoneMoveNothing) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "rolled back");
    const size_t movesBefore = Moves().size();
    auto child = DeletedInATransaction(killed ? 3 : 2);
    EXPECT_GT(Moves().size(), movesBefore);
    if (killed) {
      child->Kill();
    } else {
      ASSERT_EQ(child->Command("tbl-trans 2"), "ok");
      ASSERT_EQ(child->Command("tbl-trans 1"), "ok");
      EXPECT_EQ(child->Command("tbl-close"), "ok");
    }
    child.reset();
    SeesNothingMoved();
  }
}

// A transaction that appended as many records as it deleted, killed
// inside it (each command answered, the transaction open): its batch of
// moves names the count the table has again once the journal undid it, and
// still moves nothing.
TEST_P(MoveListTest, TransactionThatAppendedAsManyAsItDeletedKilledMovesNothing) {
  // In a single-file database a kill before the container's first commit
  // inside the transaction leaves no journal to tell an undone access by.
  if (InContainer()) GTEST_SKIP() << "told by the journal in a directory database only";
  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-trans 0"), "ok");
  ASSERT_EQ(child->Command("tbl-keyed 2 0 1"), "ok");
  ASSERT_EQ(child->Command("tbl-delrec 3"), "ok");
  ASSERT_TRUE(BatchOpen());
  child->Kill();
  child.reset();
  SeesNothingMoved();
}

// The same deletions kept by the end of the transaction move them.
TEST_P(MoveListTest, DeletionsOfATransactionKeptMoveMarks) {
  auto child = DeletedInATransaction(2);
  ASSERT_EQ(child->Command("tbl-trans 1"), "ok");
  PeerLooks();
  EXPECT_EQ(qlntest::RecordNames(*peer_), Deleted(kInTransaction));
  marks_.ExpectFollowed(*peer_);
  EXPECT_FALSE(BatchOpen());
  EXPECT_EQ(child->Command("tbl-close"), "ok");
}

// A deletion whose move cannot be written does not happen, inside a
// transaction or a write access that deleted a record before: the earlier
// deletion stays, and so does its move, which the peer follows once the
// transaction or access is kept.
TEST_P(MoveListTest, DeletionWhoseMoveFailsLeavesTheEarlierMoves) {
  struct Case {
    const char* inside;
    const char* begin;
    const char* end;
    int32_t deleted, failed;
  };
  const Case cases[] = {{"a transaction", "tbl-trans 0", "tbl-trans 1", 7, 3},
                        {"a write access", "tbl-lock 1", "tbl-unlock 1", 12, 5}};
  std::vector<int32_t> deleted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inside);
    auto child = Child(2);
    ASSERT_EQ(child->Command(c.begin), "ok");
    ASSERT_EQ(child->Command("tbl-delrec " + std::to_string(c.deleted)), "ok");
    EXPECT_NE(child->Command("tbl-delrec-nomove " + std::to_string(c.failed)), "ok");
    ASSERT_EQ(child->Command(c.end), "ok");
    deleted.push_back(c.deleted);
    PeerLooks();
    EXPECT_EQ(qlntest::RecordNames(*peer_), Deleted(deleted));
    marks_.ExpectFollowed(*peer_);
    EXPECT_FALSE(BatchOpen());
    EXPECT_EQ(child->Command("tbl-close"), "ok");
  }
}

// A writer killed after its grouped deletions were kept and before it
// closed the batch of their moves, found dead by a process that is still
// opening the table (of another user, which finds it in a liveness pass,
// or of the writer's user, which takes its record over at login): that
// process puts the access right, so the peer follows the moves.
void MoveListTest::DeadWriterFoundByAnOpener(uint32_t OpenerId) {
  const std::vector<int32_t> deleted = {3, 29, 10};
  auto writer = Child(2);
  ASSERT_EQ(writer->Command("tbl-delete-at-close 1 3 29 10"), "ok stalled");
  writer->Kill();
  writer.reset();
  ASSERT_TRUE(BatchOpen());
  auto opener = Child(OpenerId);
  EXPECT_FALSE(BatchOpen());
  PeerLooks();
  EXPECT_EQ(qlntest::RecordNames(*peer_), Deleted(deleted));
  marks_.ExpectFollowed(*peer_);
  EXPECT_EQ(opener->Command("tbl-close"), "ok");
}

TEST_P(MoveListTest, WriterFoundDeadByAnOpenerHasItsMovesSettled) { DeadWriterFoundByAnOpener(3); }
TEST_P(MoveListTest, WriterFoundDeadByALoginOfItsUserHasItsMovesSettled) { DeadWriterFoundByAnOpener(2); }

// A writer whose write that closes the batch of its grouped deletions'
// moves fails (killed afterwards when Killed): the writer closes it at its
// next write access, or, killed before that, the next session that takes
// the write lock settles it; the peer follows those moves and the later
// ones.
void MoveListTest::ClosingFails(bool Killed) {
  std::vector<int32_t> deleted = {3, 29, 10};
  auto writer = Child(2);
  const std::string reply = writer->Command("tbl-delete-at-close 0 3 29 10");
  ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
  EXPECT_GT(std::stoi(reply.substr(3)), 0);  // the closing write was refused
  ASSERT_TRUE(BatchOpen());
  if (Killed) {
    writer->Kill();
    PeerLooks(true);
  } else {
    ASSERT_EQ(writer->Command("tbl-delrec 5"), "ok");
    deleted.push_back(5);
    EXPECT_EQ(writer->Command("tbl-close"), "ok");
    PeerLooks();
  }
  EXPECT_FALSE(BatchOpen());
  EXPECT_EQ(qlntest::RecordNames(*peer_), Deleted(deleted));
  marks_.ExpectFollowed(*peer_);
}

TEST_P(MoveListTest, BatchWhoseClosingFailedIsClosedByItsWriter) { ClosingFails(false); }
TEST_P(MoveListTest, BatchWhoseClosingFailedIsSettledByTheNextWriter) { ClosingFails(true); }

INSTANTIATE_TEST_SUITE_P(Databases, MoveListTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Container" : "Directory"; });

}  // namespace
