// Looking a name up without regard to case with each of its allocations
// failing in turn: the directory it lists is closed again, and what it
// learned of the directory is whole or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "AllocationCounter.h"
#include "TempDir.h"
#include "platform/WinPaths.h"

namespace {

using qlntest::TempDir;

long OpenDescriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The host name of path, "" when it is refused.
std::string Host(const std::string& path) {
  std::string host;
  return win::ToHostPath(path, host) ? host : std::string();
}

TEST(WinPathsAllocations, ALookupFailingWhileItListsLeavesNoDirectoryOpenAndNoHalfIndex) {
  TempDir dir;
  // A directory of its own for each run, so that each run lists one anew.
  int made = 0;
  const auto fill = [&] {
    const std::string sub = dir.File("d" + std::to_string(++made));
    std::filesystem::create_directories(sub);
    for (int i = 0; i < 24; ++i) std::ofstream(sub + "/Name" + std::to_string(i) + ".DAT") << "x";
    return sub;
  };
  const std::string first = fill();
  qlntest::allocations::Start();
  EXPECT_EQ(Host(first + "/NAME7.dat"), first + "/Name7.DAT");
  const long allocations = qlntest::allocations::Stop();
  ASSERT_GT(allocations, 0);
  int thrown = 0;
  for (long n = 0; n < allocations; ++n) {
    const std::string sub = fill();
    const long open = OpenDescriptors();
    qlntest::allocations::Start();
    qlntest::allocations::FailAt(n);
    try {
      (void)Host(sub + "/NAME7.dat");
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    qlntest::allocations::Stop();
    ASSERT_EQ(OpenDescriptors(), open) << "allocation " << n;
    // Every name of the directory is found after the failure.
    for (const int i : {0, 7, 23})
      ASSERT_EQ(Host(sub + "/NAME" + std::to_string(i) + ".dat"), sub + "/Name" + std::to_string(i) + ".DAT")
          << "allocation " << n;
  }
  EXPECT_GT(thrown, 0);
}

}  // namespace
