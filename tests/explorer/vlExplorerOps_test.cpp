/*
 * Checks the explorer's path helpers on literal strings: cutting file name and extension from a
 * path, telling plain names from paths, and comparing directories. The tests call free functions
 * and share no state, so they can run in any order.
 */
#include "vlExplorerOps.h"

#include <gtest/gtest.h>

#include "platform/data/Fields.h"

namespace {

using namespace vlExplorerOps;

TEST(ExplorerPaths, SplitNamesAndDirectories) {
  EXPECT_EQ(ExtractFileName("\\a\\b.txt"), "b.txt");
  EXPECT_EQ(ExtractFileName("\\a\\"), "");
  EXPECT_EQ(ExtractFileName("/tmp/x/c.qlnd"), "c.qlnd");
  EXPECT_EQ(ExtractFileName("plain"), "plain");
  // A colon ends the directory part just as a delimiter does, so the drive goes with it.
  EXPECT_EQ(ExtractFileName("C:x.qlnd"), "x.qlnd");
  EXPECT_EQ(ExtractExtension("report.2024.csv"), "csv");
  EXPECT_EQ(ExtractExtension("notes"), "");
}

TEST(ExplorerPaths, PlainNamesStayInsideTheirDirectory) {
  for (const char* name : {"a.txt", "New Directory (1)", "Copy of x", "\xE4rger", ".hidden"})
    EXPECT_TRUE(IsPlainName(name)) << name;
  for (const char* name : {"", ".", "..", "..\\x", "a/b", "a\\b", "C:", "c:x", "a|b", "a?", "a*", "a\x01"})
    EXPECT_FALSE(IsPlainName(name)) << name;
}

TEST(ExplorerPaths, WithinComparesWithoutRegardToCase) {
  EXPECT_TRUE(IsWithin("\\a\\", "\\a\\"));
  EXPECT_TRUE(IsWithin("\\A\\b\\", "\\a\\"));
  EXPECT_TRUE(IsWithin("\\\xE4\\x\\", "\\\xC4\\"));  // a umlaut, both cases
  EXPECT_FALSE(IsWithin("\\ab\\", "\\a\\"));
  EXPECT_FALSE(IsWithin("\\", "\\a\\"));
  EXPECT_TRUE(data::SameName("Copy of A.TXT", "copy of a.txt"));
  EXPECT_FALSE(data::SameName("a", "b"));
}

}  // namespace
