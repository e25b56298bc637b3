// Single-record write accesses (each append, replacement and deletion its
// own access, as a cursor posts a record) between two processes: after
// each kind of access the other process, reading one record at a time
// without a lock of its own, finds the new record count and records, and
// every index agrees with the records; in a directory database and in a
// single-file one. The accessing process keeps its emptied journal between
// its accesses; closing the table removes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexAgreement.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

bool AccessFileExists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

class SingleAccessTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    container_ = GetParam();
    CreateTableWithTagIndex();
  }
  // Name and tag of every record, by record number (index 0 unused), each
  // read on its own; the first read takes in what others changed.
  static std::vector<std::string> Records(TQlnRelation& r) {
    std::vector<std::string> records{""};
    EXPECT_EQ(r.ReadRec(1), 0);
    for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) {
      std::string name, tag;
      EXPECT_EQ(r.ReadRec(i), 0);
      r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, name, 255);
      r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 2, tag, 255);
      records.push_back(name + " " + tag);
    }
    return records;
  }
  static std::string Keyed(int writer, int32_t i) { return qlntest::KeyedName(writer, i) + " " + qlntest::KeyedTag(i); }
};

TEST_P(SingleAccessTest, OtherProcessSeesEachKindOfAccess) {
  auto services = Session();
  auto r = Open(*services);
  auto child = Child(2);
  std::vector<std::string> expected{""};
  // Appends.
  ASSERT_EQ(child->Command("tbl-keyed 2 0 6"), "ok");
  for (int32_t i = 0; i < 6; ++i) expected.push_back(Keyed(2, i));
  EXPECT_EQ(Records(*r), expected);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  // A replacement.
  const std::string tag = qlntest::OtherTag(qlntest::KeyedTag(2));
  ASSERT_EQ(child->Command("tbl-replace 3 " + tag + " 0").rfind("ok ", 0), 0u);
  expected[3] = qlntest::KeyedName(2, 2) + " " + tag;
  EXPECT_EQ(Records(*r), expected);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  if (!InContainer()) {
    EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.tra")), "");
    EXPECT_TRUE(AccessFileExists(dir.File("t.tra"))) << "the child keeps its emptied journal";
  }
  // Deletions: of a record in the middle (the last moves into its place)
  // and of the last one.
  ASSERT_EQ(child->Command("tbl-delrec 2"), "ok");
  expected[2] = expected.back();
  expected.pop_back();
  EXPECT_EQ(Records(*r), expected);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(child->Command("tbl-delrec 5"), "ok");
  expected.pop_back();
  EXPECT_EQ(Records(*r), expected);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  // The other way round: this process's accesses, seen by the child.
  ASSERT_EQ(qlntest::AppendKeyed(*r, 1, 0), 0);
  ASSERT_EQ(qlntest::ReplaceTag(*r, 1, qlntest::OtherTag(qlntest::KeyedTag(0))), 0);
  EXPECT_EQ(child->Command("tbl-update").substr(0, 6), "ok 1 5");
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
  // The last session to close removes the journal.
  EXPECT_FALSE(AccessFileExists(dir.File("t.tra")));
  auto again = Open(*services);
  EXPECT_EQ(again->DataFile->RecCount, 5);
  qlntest::ExpectIndexesAgreeWithRecords(*again);
  ASSERT_EQ(again->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, SingleAccessTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Container" : "Directory");
                         });

}  // namespace
