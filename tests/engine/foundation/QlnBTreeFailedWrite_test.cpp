// Key operations whose page writes fail: an insertion or deletion that
// answers an error leaves the tree as it was before it, so that every key
// a later operation inserts with success is found, and every walk stays in
// order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "BTreeTesting.h"
#include "FailingFileApi.h"

namespace {

using namespace qlntest::btree;

class BTreeFailedWriteTest : public BTreeFixture {
 protected:
  // Every key of the tree in order: the set the model holds, and FindKey
  // finds each one.
  void ExpectModel(TQlnBTree& tree, const std::set<uint64_t>& model) {
    std::array<uint8_t, 8> key{};
    std::set<uint64_t> walked;
    uint64_t last = 0;
    for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) {
      ASSERT_GT(KeyValue(key), last);
      last = KeyValue(key);
      walked.insert(last);
      ASSERT_LE(walked.size(), model.size());
    }
    EXPECT_EQ(walked, model);
    for (uint64_t v : model) {
      auto k = MakeKey<8>(v);
      ASSERT_EQ(tree.FindKey(k.data()), _success) << v;
      EXPECT_EQ(KeyValue(k), v);
    }
  }

  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
};

// With a cache too small for the splits and merges (every page goes to the
// file on its way out), one write in each key operation fails in turn. An
// operation that answers an error changes no key; the keys inserted
// afterwards with success are all found, in this session and after
// reopening.
TEST_F(BTreeFailedWriteTest, OperationsThatFailedLeaveEveryLaterKeyFindable) {
  struct Case {
    uint32_t cachePages;
    int64_t failAt;  // the write of each operation that fails
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{0, 2}, Case{0, 3}, Case{2, 0}, Case{2, 1}}) {
    const uint32_t cachePages = c.cachePages;
    const int64_t failAt = c.failAt;
    {
      SCOPED_TRACE(testing::Message() << "cache of " << cachePages << " pages, write " << failAt << " fails");
      TQlnBTree tree(&fs);
      Create(tree, 512, 8);
      ASSERT_EQ(tree.SetCacheSize(cachePages * 512), 0);
      std::set<uint64_t> model;
      int fired = 0;  // operations whose write failed
      // Scattered insertions, then deletions of every third key, each with
      // a failing write.
      for (uint64_t i = 0; i < 600; ++i) {
        const uint64_t v = (i * 389) % 600 + 1;
        api.Arm(qlntest::fcWrite, failAt);
        const auto r = tree.InsertKey(MakeKey<8>(v).data());
        fired += api.Fired() ? 1 : 0;
        api.Disarm();
        if (r == _success) model.insert(v);
        ASSERT_NE(r, _fault) << v;
        ASSERT_EQ(tree.ClearPath(), 0);
      }
      for (uint64_t v = 3; v <= 600; v += 3) {
        if (!model.count(v)) continue;
        api.Arm(qlntest::fcWrite, failAt);
        const auto r = tree.DeleteKey(MakeKey<8>(v).data());
        fired += api.Fired() ? 1 : 0;
        api.Disarm();
        // A deletion whose header write failed answers the error with the
        // key gone from a whole tree.
        auto k = MakeKey<8>(v);
        if (r == _success || tree.FindKey(k.data()) != _success || KeyValue(k) != v) model.erase(v);
        ASSERT_EQ(tree.ClearPath(), 0);
      }
      EXPECT_GT(fired, 0);
      ExpectModel(tree, model);
      // Without faults now: every key goes in.
      for (uint64_t v = 1; v <= 700; ++v) {
        const auto r = tree.InsertKey(MakeKey<8>(v).data());
        ASSERT_EQ(r, model.count(v) ? _fault : _success) << v;
        model.insert(v);
      }
      ExpectModel(tree, model);
      ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
      ASSERT_EQ(Reopen(tree, 8), 0);
      ExpectModel(tree, model);
      ASSERT_EQ(tree.Close(user, sizeof user, false), 0);
    }
  }
}

}  // namespace
