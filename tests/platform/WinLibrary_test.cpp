/*
 * Checks loading a shared library, looking up a function in it and freeing it, using the C library
 * the test program already runs with. Calls whose error code matters are preceded by
 * SetLastError(0), so the code read afterwards comes from the call under test. The failure tests
 * cover paths that cannot be loaded and handles that LoadLibrary never gave out.
 */
#include "platform/WinLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/WinErrors.h"

namespace {

// The C library this program runs with, by its full path.
std::string CLibraryPath() {
  Dl_info info{};
  // dladdr reports which loaded object holds an address, so the address of strlen leads to the C
  // library. It returns 0 on failure, which becomes the empty string.
  if (dladdr(reinterpret_cast<void*>(&strlen), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(WinLibraryTest, LoadsExactlyThePathGiven) {
  const std::string libc = CLibraryPath();
  ASSERT_FALSE(libc.empty());
  win::HMODULE module = win::LoadLibrary(libc);
  ASSERT_NE(module, nullptr);
  using StrLen = size_t (*)(const char*);
  auto fn = reinterpret_cast<StrLen>(win::GetProcAddress(module, "strlen"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn("quillon"), 7u);
  win::SetLastError(0);
  EXPECT_EQ(win::GetProcAddress(module, "no_such_function_in_libc"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(win::FreeLibrary(module));
  win::SetLastError(0);
  // The second call must fail although the program itself still keeps the C library loaded: what
  // counts is the loads made through win::LoadLibrary.
  EXPECT_FALSE(win::FreeLibrary(module)) << "freed once per load";
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST(WinLibraryTest, FailuresAnswer126) {
  qlntest::TempDir dir;
  std::ofstream(dir.File("not-a-library.so")) << "plain text";
  const std::string libcName = std::filesystem::path(CLibraryPath()).filename();
  const auto saved = std::filesystem::current_path();
  // This directory holds no C library, so the bare name could load only through a search of the
  // system's library paths.
  std::filesystem::current_path(dir.Path());
  for (const std::string& path : {dir.File("absent.so"), dir.File("not-a-library.so"), std::string("C:\\x|y.so"),
                                 std::string(""), libcName /* a bare name is not searched for */}) {
    win::SetLastError(0);
    EXPECT_EQ(win::LoadLibrary(path), nullptr) << path;
    EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND) << path;
  }
  std::filesystem::current_path(saved);
}

TEST(WinLibraryTest, ForeignHandlesAreRefused) {
  int notAModule = 0;
  // The address of a local variable is a valid pointer but no module, so a check for null alone
  // would let it through.
  for (win::HMODULE module : {static_cast<win::HMODULE>(nullptr), static_cast<win::HMODULE>(&notAModule)}) {
    win::SetLastError(0);
    EXPECT_EQ(win::GetProcAddress(module, "strlen"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(win::FreeLibrary(module));
  }
}

}  // namespace
