/*
 * Checks that a file's identity depends on the file and not on the name used to reach it, and that
 * system error codes turn into fixed texts. The identity case builds real files and symbolic links
 * in a temporary directory and compares the ids read through them.
 */
#include "platform/WinFileId.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "platform/WinErrors.h"
#include "platform/WinMessages.h"

namespace {

TEST(GetFileId, SameFileThroughEverySpellingAndLinkOnly) {
  qlntest::TempDir dir;
  // Both files hold the same byte, so ids that differ cannot come from the contents.
  std::ofstream(dir.File("Data.bin")) << "x";
  std::ofstream(dir.File("other.bin")) << "x";
  std::filesystem::create_directory(dir.File("sub"));
  std::filesystem::create_symlink(dir.File("Data.bin"), dir.File("link.bin"));
  std::filesystem::create_directory_symlink(dir.File("sub"), dir.File("sub/back"));

  win::FileId data, other, id;
  ASSERT_TRUE(win::GetFileId(dir.File("Data.bin"), data));
  ASSERT_TRUE(win::GetFileId(dir.File("other.bin"), other));
  EXPECT_NE(data, other);
  // The names differ in case, in a detour through a directory, in a symbolic link and in the
  // separator.
  for (const std::string& spelling : {dir.File("DATA.BIN"), dir.File("sub/../Data.bin"), dir.File("link.bin"),
                                      dir.Path() + "\\data.bin"}) {
    ASSERT_TRUE(win::GetFileId(spelling, id)) << spelling;
    EXPECT_EQ(id, data) << spelling;
  }
  win::FileId sub, back;
  ASSERT_TRUE(win::GetFileId(dir.File("sub"), sub));
  ASSERT_TRUE(win::GetFileId(dir.File("sub/back"), back));
  EXPECT_EQ(sub, back);  // a link back to its own directory

  // A missing last part, a missing directory and a refused character each give their own error.
  EXPECT_FALSE(win::GetFileId(dir.File("missing.bin"), id));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(win::GetFileId(dir.File("none/missing.bin"), id));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(win::GetFileId(dir.File("a|b"), id));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
}

TEST(SysErrorMessage, NamesTheSystemsTexts) {
  EXPECT_EQ(win::SysErrorMessage(win::ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
  EXPECT_EQ(win::SysErrorMessage(win::ERROR_SHARING_VIOLATION),
            "The process cannot access the file because it is being used by another process.");
  EXPECT_EQ(win::SysErrorMessage(win::ERROR_ALREADY_EXISTS), "Cannot create a file when that file already exists.");
  // A code without a known text falls back to its number.
  EXPECT_EQ(win::SysErrorMessage(4711), "System error 4711.");
}

}  // namespace
