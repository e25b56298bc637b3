// The shared-table suite: one keyed table shared by real processes
// (qln_child's table commands). Writers append through the record layer at
// the same time, in a directory database and in a single-file database,
// while another process deletes and replaces records or while a writer is
// killed again and again. The test process then checks that every
// acknowledged record is there exactly once, that the auto-increment
// numbers are unique and that every index holds each record once, in the
// order of its values.
//
// Included by exactly one source of a program, which defines kSizes: the
// table tests with small sizes, the stress program table_stress with the
// full ones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "WaitFor.h"
#include "foundation/QlnServices.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace qlntest::shared_table {

// The sizes of the program that includes this suite: writers appending
// together, records each, steps of the deleting process, kills of a writer,
// how long a writer's or the deleting process's whole run may take before
// it counts as hanging, in seconds, and rounds that kill a replacing
// process.
struct Sizes {
  int Writers;
  int32_t Each;
  int32_t ChurnSteps;
  int Kills;
  int RunSeconds;
  int ReplacerKills;
};
extern const Sizes kSizes;

using qlntest::ChildProcess;
using QlnRelation::TQlnRelation;

// What a record of the table holds, by record number (index 0 unused).
struct Contents {
  std::vector<std::string> names{""}, tags{""};
  std::vector<int32_t> ids{0};
};

class SharedTableTest : public SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  // The table with a second index, "bytag" on Tag.
  void SetUp() override {
    container_ = GetParam();
    CreateTableWithTagIndex();
  }

  // Writers 1..n each append records 0..count-1.
  std::vector<std::unique_ptr<ChildProcess>> StartWriters(int n, int32_t count) {
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 1; w <= n; ++w) {
      writers.push_back(Child(static_cast<uint32_t>(w + 1)));
      writers.back()->Send("tbl-keyed " + std::to_string(w) + " 0 " + std::to_string(count));
    }
    return writers;
  }
  static void Finish(std::vector<std::unique_ptr<ChildProcess>>& writers) {
    for (size_t w = 0; w < writers.size(); ++w)
      EXPECT_EQ(writers[w]->Reply("writer " + std::to_string(w + 1), kSizes.RunSeconds * 1000), "ok");
  }

  // Opens the table afresh, reads every record and checks that the numbers
  // are unique and that every index holds each record once in the order of
  // its column.
  Contents Check() {
    auto services = Session(false);
    TQlnRelation r(services.get());
    r.DataFile->SetFileName(TableName());
    r.OpenMode = 0x0F;
    Contents c;
    EXPECT_EQ(r.Open(), 0);
    if (!r.GetActive()) return c;
    auto& f = *r.DataFile;
    const int32_t count = f.RecCount;
    for (int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(r.ReadRec(i), 0) << i;
      std::string name, tag;
      f.GetAsString(f.RecBuffer.data(), 1, name, 255);
      f.GetAsString(f.RecBuffer.data(), 2, tag, 255);
      c.names.push_back(name);
      c.tags.push_back(tag);
      c.ids.push_back(r.AutoNr());
    }
    std::vector<int32_t> ids(c.ids.begin() + 1, c.ids.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an auto-increment number twice";
    EXPECT_EQ(r.IndexCount, 2);
    for (int slot = r.FirstIndexSlot(); slot <= r.IndexCount; ++slot) {
      SCOPED_TRACE("index slot " + std::to_string(slot));
      const bool open = r.CheckIndexOpen(slot, true);
      EXPECT_TRUE(open);
      if (!open) continue;
      Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
      std::vector<int32_t> order;
      QlnRelation::TKeyBuffer key{};
      for (int16_t code = index.Erster_Index(key); code == 0; code = index.Naechster_Index(key))
        order.push_back(Qln00::KeyRecNo(key));
      EXPECT_EQ(static_cast<int32_t>(order.size()), count);
      for (size_t k = 1; k < order.size(); ++k) {
        const int32_t a = order[k - 1], b = order[k];
        if (a < 1 || a > count || b < 1 || b > count) continue;
        if (slot == 0) {
          EXPECT_LT(c.ids[a], c.ids[b]);
        }
        if (slot == 1) {
          EXPECT_LT(c.names[a], c.names[b]);
        }
        if (slot == 2) {
          EXPECT_LE(c.tags[a], c.tags[b]);
        }
      }
      std::sort(order.begin(), order.end());
      std::vector<int32_t> all(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) all[static_cast<size_t>(i)] = i + 1;
      EXPECT_TRUE(order == all) << "the index does not hold every record once";
    }
    EXPECT_EQ(r.Close(), 0);
    return c;
  }

  // How often each name occurs.
  static std::map<std::string, int> Occurrences(const Contents& c) {
    std::map<std::string, int> seen;
    for (size_t i = 1; i < c.names.size(); ++i) ++seen[c.names[i]];
    return seen;
  }
  // Records 0..count-1 of writers from..to are there exactly once, with
  // their tag or its replacement.
  static void ExpectWriters(const Contents& c, int from, int to, int32_t count) {
    std::map<std::string, std::string> tagOf;
    for (size_t i = 1; i < c.names.size(); ++i) tagOf[c.names[i]] = c.tags[i];
    const auto seen = Occurrences(c);
    for (int w = from; w <= to; ++w)
      for (int32_t i = 0; i < count; ++i) {
        const std::string name = qlntest::KeyedName(w, i);
        const auto at = seen.find(name);
        ASSERT_TRUE(at != seen.end() && at->second == 1) << name;
        const std::string& tag = tagOf[name];
        ASSERT_TRUE(tag == qlntest::KeyedTag(i) || tag == qlntest::ReplacedTag(i)) << name << " " << tag;
      }
  }

};

TEST_P(SharedTableTest, WritersAppendingTogetherLoseNothing) {
  auto writers = StartWriters(kSizes.Writers, kSizes.Each);
  Finish(writers);
  writers.clear();
  const Contents c = Check();
  EXPECT_EQ(c.names.size(), static_cast<size_t>(kSizes.Writers * kSizes.Each + 1));
  ExpectWriters(c, 1, kSizes.Writers, kSizes.Each);
  std::vector<int32_t> ids(c.ids.begin() + 1, c.ids.end());
  std::sort(ids.begin(), ids.end());
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), kSizes.Writers * kSizes.Each);
}

TEST_P(SharedTableTest, DeletionsAndReplacementsWhileWritersAppend) {
  auto writers = StartWriters(kSizes.Writers, kSizes.Each);
  auto churn = Child(20);
  churn->Send("tbl-churn 7 " + std::to_string(kSizes.ChurnSteps));
  const std::string counts = churn->Reply("churn", kSizes.RunSeconds * 1000);
  Finish(writers);
  writers.clear();
  ASSERT_EQ(counts.rfind("ok ", 0), 0u) << counts;
  int32_t appended = 0, deleted = 0, replaced = 0;
  ASSERT_EQ(std::sscanf(counts.c_str(), "ok %d %d %d", &appended, &deleted, &replaced), 3);
  EXPECT_GT(deleted, 0);
  EXPECT_GT(replaced, 0);
  const Contents c = Check();
  ExpectWriters(c, 1, kSizes.Writers, kSizes.Each);
  int32_t own = 0;
  for (const auto& [name, n] : Occurrences(c))
    if (name.rfind("w0-", 0) == 0) {
      EXPECT_EQ(n, 1) << name;
      ++own;
    }
  EXPECT_EQ(own, appended - deleted);
  EXPECT_EQ(c.names.size(), size_t(kSizes.Writers * kSizes.Each + own + 1));
}

// Writer 4 is killed in the middle of its appends and started again; what
// it was told was done stays, the rest is there at most once.
TEST_P(SharedTableTest, KilledWriterLosesNothingAcknowledged) {
  constexpr int32_t kAcked = 5, kBatch = 2000;
  auto writers = StartWriters(3, kSizes.Each);
  std::mt19937 rng(11);
  int32_t next = 0;
  std::vector<std::pair<int32_t, int32_t>> acked, unacked;
  int cutShort = 0;  // rounds whose kill came before the batch's end
  for (int round = 0; round < kSizes.Kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = Child(static_cast<uint32_t>(30 + round));
    ASSERT_EQ(child->Command("tbl-keyed 4 " + std::to_string(next) + " " + std::to_string(kAcked)), "ok");
    acked.emplace_back(next, next + kAcked);
    next += kAcked;
    const std::string progress = dir.File("progress" + std::to_string(round));
    ASSERT_EQ(child->Command("progress " + progress), "ok");
    child->Send("tbl-keyed 4 " + std::to_string(next) + " " + std::to_string(kBatch));
    // Killed in the middle of its appends: after its first one.
    ASSERT_TRUE(WaitFor([&] { return ProgressIn(progress) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
    child->Kill();
    if (ProgressIn(progress) < kBatch) ++cutShort;
    unacked.emplace_back(next, next + kBatch);
    next += kBatch;
  }
  EXPECT_GT(cutShort, 0) << "no kill landed in the middle of the appends";
  // The last one ends its appends.
  auto last = Child(50);
  ASSERT_EQ(last->Command("tbl-keyed 4 " + std::to_string(next) + " " + std::to_string(kAcked)), "ok");
  acked.emplace_back(next, next + kAcked);
  last.reset();
  Finish(writers);
  writers.clear();
  const Contents c = Check();
  ExpectWriters(c, 1, 3, kSizes.Each);
  const auto seen = Occurrences(c);
  for (const auto& [from, to] : acked)
    for (int32_t i = from; i < to; ++i) {
      const auto at = seen.find(qlntest::KeyedName(4, i));
      EXPECT_TRUE(at != seen.end() && at->second == 1) << qlntest::KeyedName(4, i);
    }
  for (const auto& [from, to] : unacked)
    for (int32_t i = from; i < to; ++i) {
      const auto at = seen.find(qlntest::KeyedName(4, i));
      EXPECT_TRUE(at == seen.end() || at->second == 1) << qlntest::KeyedName(4, i);
    }
}

// Four processes share the table: one appends, one appends, deletes and
// replaces in write accesses of many steps, one replaces records one write
// access each and is killed at a random moment, and the test process
// checks the table after each round: every index agrees with the records
// (a replacer killed between its record and its keys leaves nothing for
// the next open to find otherwise, since the key counts stay right), and
// the appended records are all there once.
TEST_P(SharedTableTest, KilledReplacerLeavesEveryIndexAgreeing) {
  constexpr int32_t kRecords = 300, kChurnSteps = 10;
  {
    auto writers = StartWriters(1, kRecords);
    Finish(writers);
  }
  std::mt19937 rng(23);
  int cutShort = 0;  // rounds whose kill came in the middle of the replacements
  int rounds = 0;
  for (int round = 0; round < kSizes.ReplacerKills; ++round, ++rounds) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto appender = Child(2);
    appender->Send("tbl-keyed 2 " + std::to_string(round * 5) + " 5");
    auto churn = Child(3);
    churn->Send("tbl-churn " + std::to_string(100 + round) + " " + std::to_string(kChurnSteps) + " " +
                std::to_string(round * kChurnSteps));
    auto replacer = Child(static_cast<uint32_t>(40 + round % 40));
    const std::string progress = dir.File("progress" + std::to_string(round));
    ASSERT_EQ(replacer->Command("progress " + progress), "ok");
    replacer->Send("tbl-replace-random " + std::to_string(round) + " 100000");
    ASSERT_TRUE(WaitFor([&] { return ProgressIn(progress) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
    replacer->Kill();
    if (ProgressIn(progress) < 100000) ++cutShort;
    EXPECT_EQ(appender->Reply("appender", kSizes.RunSeconds * 1000), "ok");
    const std::string counts = churn->Reply("churn", kSizes.RunSeconds * 1000);
    EXPECT_EQ(counts.rfind("ok ", 0), 0u) << counts;
    appender.reset();
    churn.reset();
    replacer.reset();
    const Contents c = Check();
    ExpectWriters(c, 1, 1, kRecords);
    ExpectWriters(c, 2, 2, (round + 1) * 5);
    {
      auto services = Session();
      auto r = Open(*services);
      ASSERT_TRUE(r->GetActive());
      ExpectIndexesAgreeWithRecords(*r);
      ASSERT_EQ(r->Close(), 0);
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(cutShort, 0) << "no kill landed in the middle of the replacements";
  std::cout << "killed replacer: " << rounds << " rounds, " << cutShort << " kills in the middle of the replacements\n";
}

// One suite a kind of database, so that the two run side by side.
inline std::string SharedTableKind(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Container" : "Directory";
}
INSTANTIATE_TEST_SUITE_P(Directory, SharedTableTest, testing::Values(false), SharedTableKind);
INSTANTIATE_TEST_SUITE_P(Container, SharedTableTest, testing::Values(true), SharedTableKind);

}  // namespace qlntest::shared_table
