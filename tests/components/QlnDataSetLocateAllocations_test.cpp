// Locate builds the part of its condition that its key fields and options
// give once: a Locate for new values of the same keys takes less memory
// from the heap than the first, by more than a block for each key field,
// and one with other options or keys builds its part again. Every
// allocation of the test program is counted; the engine's search is
// left out (it finds nothing). A query opened and closed again with a new
// parameter value takes as many blocks each time, whatever the table's
// size, and no more than its default fields and its values need, with one
// look for its first record. A Locate by an indexed text, its search
// included, takes few blocks. An edit by key takes no block of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "DataSetFixture.h"
#include "QlnEngineCalls.h"
#include "QlnQuery.h"
#include "QlnTable.h"
#include "EngineCallCounter.h"
#include "platform/data/DbValues.h"

namespace {

int32_t FindNothing(int16_t, const uint16_t*, int16_t, TQlnProgressCallback) { return 0; }

class LocateAllocations : public dstest::DataSetTest {
 protected:
  long QueryRoundBlocks(int rows, bool live);
  long IndexedLocateBlocks(int rows);
};
INSTANTIATE_TEST_SUITE_P(Kinds, LocateAllocations, testing::Values(dstest::DbKind::Directory), dstest::KindName);

TEST_P(LocateAllocations, ALocateForNewValuesBuildsOnlyItsValues) {
  CreatePeople();
  auto ds = DataSet("people.dat");
  ds->Open();
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableMark = &FindNothing;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  const std::string keys = "Name;City;Age";
  const auto locate = [&](const std::string& fields, int i, uint8_t options) {
    const data::Variant values = data::VarArrayOf({data::VarFromString("Name number " + std::to_string(i)),
                                                   data::VarFromString("City number " + std::to_string(i)),
                                                   data::VarFromInteger(i)});
    qlntest::allocations::Start();
    EXPECT_FALSE(ds->Locate(fields, values, options));
    return qlntest::allocations::Stop();
  };
  const long first = locate(keys, 1, 0);
  for (int i = 2; i <= 5; ++i) EXPECT_LE(locate(keys, i, 0), first - 3) << i;
  const long otherOptions = locate(keys, 6, data::loCaseInsensitive);
  EXPECT_GE(otherOptions, first);
  EXPECT_LE(locate(keys, 7, data::loCaseInsensitive), otherOptions - 3);
  EXPECT_GE(locate("City;Name;Age", 8, data::loCaseInsensitive), first);
}

// The blocks one open and close of a kept query takes from the heap, with
// a new value of its parameter each time (rounds 3 to 5: the first two
// keep what they may), over a table of rows numbers that a cursor keeps
// open; rounds 6 and 7 make at most 18 engine calls each (counting them
// takes blocks of its own).
long LocateAllocations::QueryRoundBlocks(int rows, bool live) {
  const std::string table = "Numbers" + std::to_string(rows) + (live ? "L" : "S");
  CreateNumbers(table, rows);
  const int16_t held = Cursor(table);
  QlnDataSet::TQlnQuery query(nullptr);
  query.SetDatabaseName("Main");
  query.SQL().SetText("SELECT Id, Name FROM " + table + " WHERE Id = :Id");
  query.SetRequestLive(live);
  long blocks = 0;
  for (int i = 1; i <= 7; ++i) {
    query.ParamByName("Id")->SetAsInteger(rows - i);
    std::optional<QlnEngineCalls::TScopedEngineCalls> counted;
    if (i > 5) counted.emplace(qlntest::EveryCallCounted());
    qlntest::engineCallsByName.clear();
    const bool measured = i > 2 && i <= 5;
    if (measured) qlntest::allocations::Start();
    query.Open();
    const bool found = !query.Eof();
    query.Close();
    if (measured) {
      const long round = qlntest::allocations::Stop();
      EXPECT_TRUE(blocks == 0 || round == blocks) << "round " << i << ": " << round << " against " << blocks;
      blocks = round;
    }
    EXPECT_TRUE(found) << i;
    if (i > 5) {
      // The cursor is asked for its first record once, by the fetch.
      EXPECT_EQ(qlntest::engineCallsByName["QlnTableFirst"], 1) << i;
      EXPECT_LE(qlntest::EngineCallsMade(), 18) << i;
    }
  }
  EXPECT_EQ(QlnTableDelete(held), 0);
  return blocks;
}

// The ceilings: the two default fields, the dataset's record buffers, and
// what the engine's cursor and its condition take; nothing for the notices
// among the fields, the field definitions, the statement's text and
// directory, or the check of the tables to close.
TEST_P(LocateAllocations, AQueryOpenedAgainTakesFewBlocksWhateverItsTableHolds) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "static");
    const long small = QueryRoundBlocks(20, live);
    EXPECT_EQ(QueryRoundBlocks(2000, live), small);
    EXPECT_LE(small, live ? 33 : 24) << "blocks of one open and close";
  }
}

// The blocks of a Locate by an indexed text for another value each time,
// found, the search included: the most any one of a second round over
// twelve values takes (the first brings their pages into the caches), over
// a table of rows names.
long LocateAllocations::IndexedLocateBlocks(int rows) {
  const std::string name = "Names" + std::to_string(rows);
  CreateNumbers(name, rows);
  auto table = OpenIndexed(name, "ByName" + std::to_string(rows), "Name");
  long most = 0;
  for (int round = 1; round <= 2; ++round) {
    for (int i = 1; i <= 12; ++i) {
      const int id = rows - i * 7 % rows;
      const data::Variant value = data::VarFromString("n" + std::to_string(id));
      qlntest::allocations::Start();
      const bool found = table->Locate("Name", value, 0);
      const long blocks = qlntest::allocations::Stop();
      EXPECT_TRUE(found) << id;
      EXPECT_EQ(table->FieldByName("Id")->AsInteger(), id);
      if (round == 2) most = std::max(most, blocks);
    }
  }
  return most;
}

// The search keeps its condition and its native test: a Locate for
// another value builds its text and key and reads the record, with a few
// blocks, over a table of one index level and one of two.
TEST_P(LocateAllocations, ALocateByAnIndexedTextTakesFewBlocks) {
  for (const int rows : {20, 2000}) EXPECT_LE(IndexedLocateBlocks(rows), 16) << rows << " rows";
}

// Edits of records found by key under a total lock, the table shared, a
// double raised by one each: the search, the edit and the post take their
// records, keys and looks at the table without a block from the heap each,
// so 200 edits take no more blocks than 50 (the plain values go into their
// records in place).
TEST_P(LocateAllocations, EditsByKeyTakeNoBlockEach) {
  constexpr int rows = 400;
  CreateIdsWithZeros("vals.dat", rows, "Val", QLN_FT_FLOAT);
  auto table = OpenIndexed("vals", "ById", "Id");
  data::TField* value = table->FieldByName("Val");
  std::vector<std::vector<data::Variant>> keys;
  for (int i = 0; i < 200; ++i) keys.push_back({data::VarFromInteger(i * 37 % rows + 1)});
  const auto edit = [&](int i) {
    ASSERT_TRUE(table->FindKey(keys[static_cast<size_t>(i)]));
    table->Edit();
    value->SetAsFloat(value->AsFloat() + 1);
    table->Post();
  };
  // The first edit asks what the dataset keeps from then on.
  edit(0);
  std::vector<long> blocks;
  for (const int edits : {50, 200}) {
    table->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    qlntest::allocations::Start();
    for (int i = 0; i < edits; ++i) edit(i);
    blocks.push_back(qlntest::allocations::Stop());
    table->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
  }
  EXPECT_LE(blocks[1], blocks[0]) << blocks[0];
  // Record 1 took three edits, 38 two, the one of the 200th edit one.
  for (const auto& [i, edited] : {std::pair{0, 3}, std::pair{1, 2}, std::pair{199, 1}}) {
    ASSERT_TRUE(table->FindKey(keys[static_cast<size_t>(i)]));
    EXPECT_EQ(value->AsFloat(), edited) << i;
  }
}

}  // namespace
