/*
 * Exercises file helpers in two groups. The name tests build, split, compare and expand paths,
 * mostly as pure string work. The fixture tests lay out real files in a temporary directory with
 * host calls, run a helper on them and look at the disk again by the host route, so the helper is
 * not its own witness. Helpers report Windows error codes as plain numbers, 0 for success. Handles
 * opened through win play the part of other users of a file, to bring about sharing and lock
 * conflicts. The ReadWriteFile test changes the shared file mode and puts the default back at its
 * end.
 */
#include "engine/foundation/QlnFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace QlnFile;

using qlntest::ReadHostFile;
using qlntest::WriteHostFile;

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, byte 256
// is 1792 + 1, which wraps to 1. A block copied to the wrong place therefore shows up in a
// comparison.
std::string FilePattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(QlnFileNames, MakeFileNames) {
  std::string result;
  MakeFileName("C:\\db", "Customers.dat", ".ind", result);
  EXPECT_EQ(result, "C:\\db\\Customers.ind");
  MakeFileName("C:\\db\\", "old\\Customers", ".ind", result);
  EXPECT_EQ(result, "C:\\db\\Customers.ind");
  MakeFileName("", "a.b.dat", ".mmo", result);
  EXPECT_EQ(result, "a.b.mmo");
  // 250 letters, the added backslash and "name.ind" come to 259 characters, and the result is cut
  // at 255. MakeFileName2 below has no such limit: 300 + 1 + 1 gives 302.
  MakeFileName(std::string(250, 'd'), "name.dat", ".ind", result);
  EXPECT_EQ(result.size(), 255u);

  EXPECT_EQ(MakeFileName2("C:\\db", "Customers.dat", ".ind"), "C:\\db\\Customers.dat.ind");
  EXPECT_EQ(MakeFileName2("", "x", ".y"), "x.y");
  EXPECT_EQ(MakeFileName2(std::string(300, 'd'), "x", "").size(), 302u);  // a long string

  // The old form drops the directory and extension of the table name and keeps at most eight
  // characters of the rest, so "Customers" loses its s while "abc" stays whole.
  MakeOldIndexFileName("C:\\db", "Customers.dat", ".ind", result);
  EXPECT_EQ(result, "C:\\db\\Customer.ind");
  MakeOldIndexFileName("C:\\db", "abc.dat", ".in1", result);
  EXPECT_EQ(result, "C:\\db\\abc.in1");
  MakeOldIndexFileName("", "sub\\VeryLongTableName", ".id", result);
  EXPECT_EQ(result, "VeryLong.id");
}

TEST(QlnFileNames, IncludeTrailingDelimiterKeepsAnEmptyTextEmpty) {
  EXPECT_EQ(QlnIncludeTrailingDelimiter(""), "");
  EXPECT_EQ(QlnIncludeTrailingDelimiter("C:\\db"), "C:\\db\\");
  EXPECT_EQ(QlnIncludeTrailingDelimiter("C:\\db\\"), "C:\\db\\");
  EXPECT_EQ(QlnIncludeTrailingDelimiter("/tmp/"), "/tmp/");
}

// The directory ends with the last delimiter or drive colon, and the extension starts at the last
// dot after it. A dot within the directory does not count, and a name that starts with its one dot
// is all extension. The long extension is cut to 16 characters, the dot and 15 digits.
TEST(QlnFileNames, FSplit) {
  struct Case {
    std::string path, dir, name, ext;
  } cases[] = {
      {"C:\\a.b\\file", "C:\\a.b\\", "file", ""},
      {"file.tar.gz", "", "file.tar", ".gz"},
      {"C:\\db\\x.dat", "C:\\db\\", "x", ".dat"},
      {"C:x.dat", "C:", "x", ".dat"},
      {"/tmp/a/b.c", "/tmp/a/", "b", ".c"},
      {".hidden", "", "", ".hidden"},
      {"dir\\", "dir\\", "", ""},
      {"", "", "", ""},
      {"a.12345678901234567890", "", "a", ".123456789012345"},  // Ext holds 16
  };
  for (const Case& c : cases) {
    // Starting from "?" makes an output that FSplit leaves untouched fail where an empty text is
    // expected.
    std::string dir = "?", name = "?", ext = "?";
    FSplit(c.path, dir, name, ext);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
    F_Name(c.path, name);
    EXPECT_EQ(name, c.name) << c.path;
  }
}

// Reading starts at the first character and ends before the first one that cannot belong to a
// name. A backslash and a colon belong, a slash, blank, comma or bracket does not, so a leading
// blank gives an empty result. The result holds 255 characters at most.
TEST(QlnFileNames, ExtractFileNameTakesTheLeadingNameToken) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"c:\\x\\y.dat rest", "c:\\x\\y.dat"},
      {"PROGRA~1\\a_b-c@d.txt,next", "PROGRA~1\\a_b-c@d.txt"},
      {"\xe4\xf6\xfc\xdf.dat)", "\xe4\xf6\xfc\xdf.dat"},  // national letters count
      {" leading blank", ""},
      {"a/b", "a"},
      {"", ""},
      {std::string(300, 'n'), std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    std::string result = "?";
    ExtractFileName(c.text, result);
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

// The extension may be a pattern, as ".d*" shows, but must cover the whole extension: ".da" does
// not match ".dat". An empty one matches a name without extension, even if a directory in its path
// has a dot.
TEST(QlnFileNames, TestExtComparesWithoutCase) {
  struct Case {
    const char* name;
    const char* ext;
    bool expected;
  } cases[] = {
      {"data.DAT", ".dat", true},  {"data.dat", ".DAT", true}, {"data.dat", ".da", false},
      {"data.dat", ".d*", true},   {"data.d", ".dat", false},  {"c:\\a.b\\data", "", true},
      {"c:\\a.b\\data", ".b", false}, {"x.tar.gz", ".gz", true}, {"x.tar.gz", ".tar", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TestExt(c.name, c.ext), c.expected) << c.name << " " << c.ext;
}

// A bare name is joined to the current directory with a slash, while a path with a drive keeps its
// backslashes and has ".." resolved.
TEST(QlnFileNames, FExpandUsesTheCurrentDirectory) {
  std::string path = "x.dat";
  FExpand(path);
  EXPECT_EQ(path, win::GetCurrentDirectory() + "/x.dat");
  path = "C:\\db\\..\\x.dat";
  FExpand(path);
  EXPECT_EQ(path, "C:\\x.dat");
}

TEST(QlnFileLoad, LoadPathIsTheProgramsDirectory) {
  ASSERT_FALSE(LoadPath.empty());
  EXPECT_TRUE(win::IsPathDelimiter(LoadPath.back()));
  std::string program = win::GetModuleFileName();
  EXPECT_EQ(LoadPath, program.substr(0, program.rfind('/') + 1));
  EXPECT_TRUE(fs::is_directory(LoadPath));
}

class QlnFileTest : public ::testing::Test {
 protected:
  qlntest::TempDir dir;
};

TEST_F(QlnFileTest, LoadPathKeepsTheLettersOfTheProgramsDirectory) {
  // The program lies in a directory whose name holds a letter beyond ASCII
  // ("J\xFCrgen" in the engine, UTF-8 on disk).
  const std::string hostDir = dir.File("J\xC3\xBCrgen");
  fs::create_directory(hostDir);
  const std::string program = hostDir + "/qln_child";
  fs::copy_file(QLN_CHILD_PROGRAM, program);
  // LoadPath belongs to the running program, so a copy has to be started from the special
  // directory to see it there.
  qlntest::ChildProcess child({program});
  const std::string reply = child.Command("loadpath");
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
  // The path comes back in hex after the three characters "ok ", which keeps the letter beyond
  // ASCII intact on its way between the processes.
  const auto bytes = qlntest::FromHex(reply.substr(3));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), win::FromHostPath(hostDir) + "/");
}

// Besides an exact name, a different case, a backslash before the name and a wildcard all find the
// file. A directory of the given name does not count.
TEST_F(QlnFileTest, ExistiertFindsPlainFilesOnly) {
  WriteHostFile(dir.File("a.dat"), "x");
  fs::create_directory(dir.File("sub"));
  EXPECT_TRUE(Existiert(dir.File("a.dat")));
  EXPECT_TRUE(Existiert(dir.Path() + "\\A.DAT"));
  EXPECT_TRUE(Existiert(dir.File("*.dat")));
  EXPECT_FALSE(Existiert(dir.File("sub")));
  EXPECT_FALSE(Existiert(dir.File("b.dat")));
  EXPECT_FALSE(Existiert(dir.File("none/a.dat")));
}

TEST_F(QlnFileTest, DelFileDeletesReadOnlyFiles) {
  std::string name = dir.File("ro.dat");
  WriteHostFile(name, "x");
  // With all write bits gone the file counts as read-only, which DelFile has to overcome.
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(DelFile(name), 0);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(DelFile(name), 2);
  EXPECT_EQ(DelFile(dir.File("none/x.dat")), 3);

  WriteHostFile(name, "x");
  // Even a handle that denies others neither reading nor writing blocks the deletion, with sharing
  // violation 32, and the file stays.
  win::Handle h = win::FileOpen(name, win::fmOpenRead | win::fmShareDenyNone);
  EXPECT_EQ(DelFile(name), 32);
  EXPECT_TRUE(win::FileClose(h));
  EXPECT_TRUE(fs::exists(name));
}

TEST_F(QlnFileTest, CopyFileCopiesDataAndDate) {
  // The sizes cover an empty file, a small one, exactly 32767 bytes, and 65535, which is twice
  // that plus one odd byte.
  for (size_t size : {size_t{0}, size_t{10}, size_t{32767}, size_t{2 * 32767 + 1}}) {
    std::string data = FilePattern(size);
    WriteHostFile(dir.File("src.dat"), data);
    // Dating the source two days back keeps a freshly made copy from matching its date by chance.
    fs::last_write_time(dir.File("src.dat"), fs::file_time_type::clock::now() - std::chrono::hours(48));
    EXPECT_EQ(CopyFile(dir.File("src.dat"), dir.File("dst.dat")), 0) << size;
    EXPECT_EQ(ReadHostFile(dir.File("dst.dat")), data) << size;

    win::Handle a = win::FileOpen(dir.File("src.dat"), win::fmOpenRead | win::fmShareDenyNone);
    win::Handle b = win::FileOpen(dir.File("dst.dat"), win::fmOpenRead | win::fmShareDenyNone);
    EXPECT_EQ(win::FileGetDate(a), win::FileGetDate(b)) << size;
    EXPECT_TRUE(win::FileClose(a));
    EXPECT_TRUE(win::FileClose(b));
  }
}

TEST_F(QlnFileTest, CopyFileReadsASourceOthersHaveOpen) {
  WriteHostFile(dir.File("src.dat"), "shared");
  win::Handle h = win::FileOpen(dir.File("src.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  EXPECT_EQ(CopyFile(dir.File("src.dat"), dir.File("dst.dat")), 0);
  EXPECT_TRUE(win::FileClose(h));
  EXPECT_EQ(ReadHostFile(dir.File("dst.dat")), "shared");
}

TEST_F(QlnFileTest, CopyFileErrors) {
  EXPECT_EQ(CopyFile(dir.File("missing.dat"), dir.File("dst.dat")), 2);
  EXPECT_FALSE(fs::exists(dir.File("dst.dat")));
  WriteHostFile(dir.File("src.dat"), "abc");
  EXPECT_EQ(CopyFile(dir.File("src.dat"), dir.File("none/dst.dat")), 3);
  // Copying a file onto itself must fail before the target is emptied, hence the check of the
  // contents after it.
  EXPECT_EQ(CopyFile(dir.File("src.dat"), dir.File("src.dat")), 32);
  EXPECT_EQ(ReadHostFile(dir.File("src.dat")), "abc");

  // A source whose bytes another handle has locked: the read fails and no
  // half copy is left behind.
  win::Handle h = win::FileOpen(dir.File("src.dat"), win::fmOpenRead | win::fmShareDenyNone);
  ASSERT_TRUE(win::LockFile(h, 1, 1));
  EXPECT_EQ(CopyFile(dir.File("src.dat"), dir.File("dst.dat")), 33);
  EXPECT_FALSE(fs::exists(dir.File("dst.dat")));
  EXPECT_TRUE(win::FileClose(h));
}

TEST_F(QlnFileTest, ReadWriteFile) {
  // Each part starts from another mode, so the 66 found afterwards must come from the call, even
  // when opening the file failed.
  rtl::SetFileMode(win::fmOpenRead);
  char data[] = "0123456789";
  EXPECT_EQ(ReadWriteFile(dir.File("rw.dat"), true, data, 6), 0);
  EXPECT_EQ(ReadHostFile(dir.File("rw.dat")), "012345");
  EXPECT_EQ(rtl::GetFileMode(), 66u);

  rtl::SetFileMode(win::fmOpenRead);
  // The file has six bytes and nine are asked for. The three # left over show that the rest of the
  // buffer is not touched.
  char buf[10] = "#########";
  EXPECT_EQ(ReadWriteFile(dir.File("rw.dat"), false, buf, 9), 0);  // shorter file: no error
  EXPECT_EQ(std::string(buf), "012345###");
  EXPECT_EQ(rtl::GetFileMode(), 66u);

  // Reading shares the file with a writer; writing needs it alone.
  win::Handle h = win::FileOpen(dir.File("rw.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  EXPECT_EQ(ReadWriteFile(dir.File("rw.dat"), false, buf, 2), 0);
  EXPECT_EQ(ReadWriteFile(dir.File("rw.dat"), true, data, 2), 32);
  EXPECT_TRUE(win::FileClose(h));

  rtl::SetFileMode(win::fmOpenRead);
  EXPECT_EQ(ReadWriteFile(dir.File("missing.dat"), false, buf, 2), 2);
  EXPECT_EQ(rtl::GetFileMode(), 66u);
  EXPECT_EQ(ReadWriteFile(dir.File("bad\x02.dat"), true, data, 2), 123);
  rtl::SetFileMode(rtl::DefaultFileMode);
}

// TextAssign sets the name without opening the file, so the handle stays negative. Assigning the
// text record to a FileRec carries the name over, which is what the attribute calls need.
TEST_F(QlnFileTest, FileAttributesThroughAFileRecord) {
  WriteHostFile(dir.File("a.dat"), "x");
  rtl::FileRec f;
  rtl::TextFile t;
  TextAssign(t, dir.File("a.dat"));
  EXPECT_EQ(t.Name, dir.File("a.dat"));
  EXPECT_LT(t.Handle, 0);
  f = t;
  uint16_t attr = 0;
  EXPECT_EQ(GetFAttr(f, attr), 0);
  EXPECT_EQ(attr & win::FILE_ATTRIBUTE_READONLY, 0);
  EXPECT_EQ(SetFAttr(f, win::FILE_ATTRIBUTE_READONLY), 0);
  EXPECT_EQ(GetFAttr(f, attr), 0);
  EXPECT_NE(attr & win::FILE_ATTRIBUTE_READONLY, 0);
  EXPECT_EQ(SetFAttr(f, 0), 0);

  TextAssign(t, dir.File("missing.dat"));
  // The two calls report the same missing file differently: 2 on reading, 65533 on setting, which
  // is -3 as an unsigned 16-bit number.
  EXPECT_EQ(GetFAttr(t, attr), 2);
  EXPECT_EQ(SetFAttr(t, 0), 65533);
}

}  // namespace
