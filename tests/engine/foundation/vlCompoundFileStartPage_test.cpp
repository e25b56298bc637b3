// The start page of an entry: what tells two directories apart, and what a
// directory that is one of its own parents shares with that parent.
#include <gtest/gtest.h>

#include "CompoundFileTesting.h"
#include "foundation/vlCompoundFile.h"
#include "platform/RtlExceptions.h"

namespace {

using qlntest::ContainerTest;
using vlCompoundFile::EndOfChain;
using vlCompoundFile::NoPage;

TEST_F(ContainerTest, StartPagesTellEntriesApart) {
  ASSERT_TRUE(cf.CreateDir("\\a"));
  ASSERT_TRUE(cf.CreateDir("\\a\\b"));
  ASSERT_TRUE(cf.CreateDir("\\empty"));
  Put("\\a\\f.txt", "data");
  Put("\\nothing.txt", "");

  EXPECT_EQ(cf.GetStartPage("\\"), 1);
  EXPECT_EQ(cf.GetStartPage(""), 1);
  EXPECT_EQ(cf.GetStartPage("\\empty"), EndOfChain);
  EXPECT_EQ(cf.GetStartPage("\\nothing.txt"), EndOfChain);
  int32_t a = cf.GetStartPage("\\a");
  int32_t f = cf.GetStartPage("\\A\\F.TXT");
  EXPECT_GE(a, 2);
  EXPECT_GE(f, 2);
  EXPECT_NE(a, f);
  EXPECT_EQ(cf.GetStartPage("\\a\\b"), EndOfChain);

  EXPECT_EQ(cf.GetStartPage("\\a\\missing"), NoPage);
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_EQ(cf.GetStartPage("\\missing\\x"), NoPage);
  EXPECT_EQ(cf.GetLastError(), 2);

  cf.Close();
  EXPECT_THROW(cf.GetStartPage("\\a"), rtl::EInOutError);
}

TEST_F(ContainerTest, ADirectoryThatIsItsOwnParentSharesItsStartPage) {
  ASSERT_TRUE(cf.CreateDir("\\a"));
  ASSERT_TRUE(cf.CreateDir("\\a\\b"));
  Put("\\a\\b\\f", "x");
  int32_t a = cf.GetStartPage("\\a");
  cf.Close();
  // b's entry is the first of a's directory, whose chain starts at page a.
  qlntest::PatchInt32(path, int64_t{a} * 8192 + 105, a);
  cf.Open();
  EXPECT_EQ(cf.GetStartPage("\\a\\b"), a);
  EXPECT_EQ(cf.GetStartPage("\\a\\b\\b\\b"), a);
}

}  // namespace
