// The platform file calls of full-text work on tables shared through their
// lock files, counted through the file API that the fault sweeps install:
// a search costs the same lock and transfer calls and opens no file
// whatever the number of documents; a full build takes its locks a fixed
// number of times (not once per record) and transfers a bounded number of
// times per document. The clock stands still, so that no keep-alive signal
// depends on how fast the machine is.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FailingFileApi.h"
#include "FullTextFixture.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace {

// Upper bounds, the same at every number of documents.
constexpr int64_t SearchLocks = 6;       // a read access on each of the three tables
constexpr int64_t SearchTransfers = 30; // their lock files, a few keyword records
constexpr int64_t BuildLocks = 80;
constexpr int64_t BuildTransfersPerDocument = 3;
constexpr int64_t BuildTransfersBeside = 500; // the tables' headers, pages and keywords

class FullTextCalls : public qlntest::FullTextTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    OpenDatabase(false);
    ASSERT_TRUE(Docs().LockFile && Docs().LockFile->NetMode);
    AppendAll(qlntest::MakeCorpus(23, GetParam()));
    ASSERT_EQ(Create(), 0);
  }
  // The calls of the kinds that op makes.
  static int64_t Count(uint32_t kinds, const std::function<void()>& op) {
    qlntest::FailingFileApi api;
    win::ScopedFileApi use(&api);
    api.Arm(kinds, -1);
    op();
    const int64_t n = api.Counted();
    api.Disarm();
    return n;
  }

  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

TEST_P(FullTextCalls, ASearchCostsTheSameAtAnySize) {
  const std::vector<int32_t> expected = Expected([](const std::set<std::string>& s) {
    return qlntest::Has("alpha")(s) && qlntest::Matches("bet*")(s);
  });
  ASSERT_FALSE(expected.empty());
  // The first search reads what later ones find cached.
  ASSERT_EQ(Search("alpha,bet*"), expected);
  std::vector<int32_t> found;
  auto search = [&] { found = Search("alpha,bet*"); };
  EXPECT_LE(Count(qlntest::fcLock, search), SearchLocks);
  EXPECT_LE(Count(qlntest::fcRead | qlntest::fcWrite, search), SearchTransfers);
  // The definitions' list is not read again while nothing changed it.
  EXPECT_EQ(Count(qlntest::fcOpen, search), 0);
  EXPECT_EQ(found, expected);
}

TEST_P(FullTextCalls, ABuildLocksOnceAndTransfersPerDocument) {
  const int64_t documents = GetParam();
  auto build = [&] { ASSERT_EQ(Create(), 0); };
  EXPECT_LE(Count(qlntest::fcLock, build), BuildLocks);
  EXPECT_LE(Count(qlntest::fcRead | qlntest::fcWrite, build), BuildTransfersPerDocument * documents + BuildTransfersBeside);
  EXPECT_EQ(Search("alpha"), Expected(qlntest::Has("alpha")));
}

INSTANTIATE_TEST_SUITE_P(Documents, FullTextCalls, ::testing::Values(60, 600));

}  // namespace
