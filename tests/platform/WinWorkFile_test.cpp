/*
 * Writes a block at an offset into a work file that has no name in its folder and reads it back.
 * It also checks the error codes left by a read past the end and by a write to a file whose
 * creation failed.
 */
#include "platform/WinWorkFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <vector>

#include "TempDir.h"
#include "platform/WinErrors.h"

namespace {

TEST(WorkFile, KeepsWhatIsWrittenLeavesNoNameAndReportsFailures) {
  qlntest::TempDir dir;
  std::vector<uint8_t> data(100000);
  std::iota(data.begin(), data.end(), uint8_t{7});
  {
    win::TWorkFile file;
    ASSERT_TRUE(file.Create(dir.Path()));
    ASSERT_TRUE(file.Write(5000, data.data(), data.size()));
    // Nothing in the folder names it while it is open.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(file.Read(5000, back.data(), back.size()));
    EXPECT_EQ(back, data);
    // Past the end: a failure, not a short read.
    EXPECT_FALSE(file.Read(5000 + 99000, back.data(), 2000));
    // The file ends at 105000 and the read asks for 104000 to 106000, so half of it exists.
    EXPECT_EQ(win::GetLastError(), win::ERROR_HANDLE_EOF);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  win::TWorkFile nowhere;
  EXPECT_FALSE(nowhere.Create(dir.File("missing")));
  EXPECT_NE(win::GetLastError(), win::ERROR_SUCCESS);
  uint8_t byte = 0;
  EXPECT_FALSE(nowhere.Write(0, &byte, 1));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(nowhere.Read(0, &byte, 1));
}

}  // namespace
