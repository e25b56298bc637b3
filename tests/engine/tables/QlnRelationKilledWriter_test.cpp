// What a writer that dies or is slow leaves for the others, with real
// processes (qln_child's table commands): an index whose header promises
// pages its file does not hold while others keep it open, a rewrite of a
// record another process deleted meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "foundation/QlnServices.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using QlnRelation::TQlnRelation;

// t.dat: Name string[16] (the ID index "t.id"), Tag string[16], Id
// auto-increment; in a directory database or in the container db.qlnd.
class KilledWriterTest : public qlntest::SharedTableFixture {
 protected:
  void SetUp() override { CreateTable(); }
  static std::string Name(TQlnRelation& r, int32_t recNo) {
    if (r.ReadRec(recNo) != 0) return "unreadable";
    std::string s;
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, s, 255);
    return s;
  }
};

// The same in a directory database and in a single-file one.
class EveryDatabaseTest : public KilledWriterTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    KilledWriterTest::SetUp();
  }
};

// A writer died after writing the ID index's header, which counts pages it
// never wrote, while another process keeps the index open: the next
// process that opens the index cannot make the file anew, so it lengthens
// it and builds its keys again in place, and the other process follows.
TEST_F(KilledWriterTest, IndexMissingPagesIsRebuiltInPlaceWhileAnotherProcessHoldsIt) {
  auto services = Session();
  auto r = Open(*services);
  for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
  ASSERT_EQ(r->Close(), 0);
  const std::string path = dir.File("t.id");
  const std::string whole = qlntest::ReadHostFile(path);
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, whole.data(), 2);
  ASSERT_GT(whole.size(), 3u * pageSize);

  auto other = Child(2);
  const std::string order = other->Command("tbl-index-order 1");  // the child holds t.id open
  ASSERT_EQ(order.rfind("ok " + qlntest::KeyedName(1, 0), 0), 0u) << order;
  qlntest::WriteHostFile(path, whole.substr(0, 2u * pageSize));

  r = Open(*services);
  ASSERT_EQ(qlntest::AppendKeyed(*r, 1, 600), 0);
  EXPECT_EQ(r->DataFile->RecCount, 601);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
  const std::string after = other->Command("tbl-index-order 1");
  EXPECT_NE(after.find(qlntest::KeyedName(1, 600)), std::string::npos);
  EXPECT_EQ(std::count(after.begin(), after.end(), ','), 600);
}

// Another process deletes the record this one is changing: taking the
// write lock catches up on the deletion, and the change is refused instead
// of landing on the record that took the deleted one's place.
TEST_P(EveryDatabaseTest, ReplacingARecordAnotherProcessDeletedChangesNothing) {
  auto services = Session();
  auto r = Open(*services);
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
  auto& f = *r->DataFile;
  ASSERT_EQ(r->ReadRec(1), 0);
  f.CurRecNo = 1;
  const std::vector<uint8_t> old = f.RecBuffer;
  f.SetAsString(f.RecBuffer.data(), 1, "changed");
  const std::vector<uint8_t> edited = f.RecBuffer;

  auto other = Child(2);
  ASSERT_EQ(other->Command("tbl-delete-first 1"), "ok");  // record 3 moves to 1

  bool keysChanged = true;
  EXPECT_EQ(r->ReplaceRecord(old.data(), keysChanged, false, true, false, 0), 19);
  EXPECT_EQ(services->LastError, -19);
  EXPECT_FALSE(keysChanged);
  EXPECT_EQ(f.RecBuffer, edited);  // the caller keeps its change
  ASSERT_EQ(f.RecCount, 2);
  EXPECT_EQ(Name(*r, 1), qlntest::KeyedName(1, 2));
  EXPECT_EQ(Name(*r, 2), qlntest::KeyedName(1, 1));
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, EveryDatabaseTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Container") : std::string("Directory");
                         });

}  // namespace
