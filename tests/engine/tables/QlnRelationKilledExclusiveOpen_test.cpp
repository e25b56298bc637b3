// A process killed inside the exclusive open of a table in a single-file
// database, while it counts the table's users: such an open logs in to
// the table's lock file for a moment, counts the live sessions and logs
// out again. qln_child stalls the open at its k-th file write, for every
// k until the open ends within it, and is killed there. The next opener
// opens the table exclusively or shared as the live sessions allow: the
// dead count goes, the live ones stay counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SharedTableFixture.h"
#include "tables/QlnRelation.h"

namespace killedexclusiveopen {

// (a session of this process has the table open, shared, all along)
class KilledExclusiveOpenTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = true;
    CreateTable();
  }
  static constexpr uint16_t kExclusive = 0x10F;
  // The table opened exclusively in a session of this process: the code.
  int16_t OpenExclusively(QlnServices::TQlnServices& services) {
    QlnRelation::TQlnRelation r(&services);
    r.DataFile->SetFileName(TableName());
    r.OpenMode = kExclusive;
    const int16_t code = r.Open();
    if (code == 0) {
      EXPECT_EQ(r.Close(), 0);
    }
    return code;
  }
};

TEST_P(KilledExclusiveOpenTest, TheNextOpenerFindsTheCountRight) {
  const bool peerOpen = GetParam();
  auto services = Session();
  std::unique_ptr<QlnRelation::TQlnRelation> peer;
  if (peerOpen) peer = Open(*services);
  int stalled = 0;
  bool done = false;
  for (int step = 1; !done && step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    {
      qlntest::ChildProcess child;
      ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " " + std::to_string(10 + step) + " EXCL " +
                              dir.File("db.qlnd")),
                "ok");
      const std::string reply = child.Command("tbl-open-stall " + TableName() + " 10f " + std::to_string(step));
      if (reply == "ok stalled") {
        // Inside the open, at its k-th write: killed there.
        ++stalled;
        child.Kill();
      } else {
        // The open ended within fewer writes: refused while the peer has
        // the table open, else the table is the child's alone.
        done = true;
        if (peerOpen) {
          EXPECT_EQ(reply, "err -103");
        } else {
          EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
          EXPECT_EQ(child.Command("tbl-close"), "ok");
        }
      }
    }
    if (peerOpen) {
      // The peer's liveness pass leaves its own session counted only; an
      // exclusive open is refused while it has the table open.
      EXPECT_EQ(peer->NetUsers(), 1);
      EXPECT_EQ(OpenExclusively(*services), -103);
    } else {
      // Nobody has the table open: this process opens it exclusively.
      EXPECT_EQ(OpenExclusively(*services), 0);
    }
    // Another process opens it shared beside a session of this one, both
    // counted.
    auto other = Child(static_cast<uint32_t>(100 + step));
    auto mine = peerOpen ? nullptr : Open(*services);
    QlnRelation::TQlnRelation& here = peerOpen ? *peer : *mine;
    EXPECT_EQ(here.NetUsers(), 2);
    EXPECT_EQ(other->Command("tbl-append 1"), "ok");
    EXPECT_EQ(other->Command("tbl-close"), "ok");
    if (mine) {
      EXPECT_EQ(mine->Close(), 0);
    }
  }
  EXPECT_TRUE(done) << "the open never ended";
  EXPECT_GT(stalled, 0);
  if (peer) {
    EXPECT_EQ(peer->Close(), 0);
  }
  EXPECT_EQ(OpenExclusively(*services), 0);
}

INSTANTIATE_TEST_SUITE_P(PeerOpen, KilledExclusiveOpenTest, testing::Bool());

}  // namespace killedexclusiveopen
