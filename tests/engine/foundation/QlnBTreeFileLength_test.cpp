// Whether an open tree's file still holds the pages its header counts,
// after another process rewrote the header: the check a session makes
// when it takes a shared index up again, and the lengthening that lets
// the index be built anew in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "BTreeTesting.h"

namespace {

using namespace qlntest::btree;

class BTreeFileLengthTest : public BTreeFixture {};

TEST_F(BTreeFileLengthTest, AFileShorterThanItsHeaderSaysIsTold) {
  Build(128, 8, 200);
  TQlnBTree reader(&fs);
  ASSERT_EQ(Reopen(reader, 8), 0);
  const uint16_t pages = reader.PageCount();
  ASSERT_GT(pages, 3);
  EXPECT_EQ(reader.FileLength(), 0);

  // A writer died after its header and before its last page.
  const auto whole = std::filesystem::file_size(dir.File("t.ind"));
  std::filesystem::resize_file(dir.File("t.ind"), whole - 128);
  ASSERT_EQ(reader.Update(user, sizeof user, 0), 0);
  EXPECT_EQ(reader.FileLength(), QlnBTree::btrDamaged);
  EXPECT_EQ(reader.ResultCode, QlnBTree::btrDamaged);
  EXPECT_EQ(std::filesystem::file_size(dir.File("t.ind")), whole - 128) << "the check changed the file";

  TQlnBTree repairer(&fs);
  ASSERT_EQ(repairer.Lengthen("t.ind", user, sizeof user, kMode), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.File("t.ind")), whole);
  EXPECT_EQ(reader.FileLength(), 0);
  EXPECT_EQ(reader.ResultCode, 0);
  ASSERT_EQ(reader.Close(user, sizeof user, false), 0);
}

// An empty tree counts no page: its one header page is whole.
TEST_F(BTreeFileLengthTest, AnEmptyTreeIsWhole) {
  TQlnBTree tree(&fs);
  Create(tree, 128, 8);
  EXPECT_EQ(tree.FileLength(), 0);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
}

}  // namespace
