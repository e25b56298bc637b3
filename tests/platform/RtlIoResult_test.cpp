/*
 * Checks how Windows error codes become I/O result numbers and texts, both from a given code and
 * from the last error set.
 */
#include "platform/RtlIoResult.h"

#include <gtest/gtest.h>

#include "platform/WinErrors.h"

namespace {

TEST(RtlIoResult, WindowsErrorsPassThroughAndLibraryConditionsHaveTheirNumbers) {
  // Codes such as 2 and 5 keep their number, 112 becomes 101, and 70000, too large for 16 bits,
  // becomes 65535.
  const struct {
    uint32_t win;
    uint16_t io;
  } cases[] = {
      {0, 0},         {2, 2},         {3, 3},           {5, 5},          {32, 32},   {123, 123},
      {38, 100},      {112, 101},     {29, 101},        {6, 103},        {70000, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::IoResultOf(c.win), c.io) << c.win;
  EXPECT_EQ(rtl::IoResultText(2), "file not found");
  EXPECT_EQ(rtl::IoResultText(rtl::IoNotForOutput), "file not open for output");
  EXPECT_EQ(rtl::IoResultText(9999), "I/O error");
  win::SetLastError(win::ERROR_DISK_FULL);
  EXPECT_EQ(rtl::LastIoResult(), rtl::IoDiskWrite);
}

}  // namespace
