/*
 * Tests an INI file that is edited in memory and saved by UpdateFile, and the choice of where a
 * program's INI file lives. The tests work in a temporary directory and either compare the saved
 * bytes or open the file again and read the values back. Others start from hand-written text, to
 * pin down what the reader accepts and what a save preserves.
 */
#include "platform/gui/IniFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <fstream>
#include <iterator>
#include <sstream>

#include "GuiTest.h"
#include "TempDir.h"
#include "platform/RtlExceptions.h"

namespace {

// Binary mode keeps CR LF as it is on disk, which the exact comparisons depend on.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// test opens the file.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

TEST(MemIniFile, WritesSectionsAndKeysAsGivenWithCrLf) {
  qlntest::TempDir dir;
  gui::MemIniFile ini(Q(dir.File("a.ini")));
  ini.WriteBool("Explorer", "Recurse", true);
  ini.WriteInteger("CompoundFile", "PageSize", 4096);
  // Goes back to a section written earlier: the key joins it instead of opening a second one, and
  // sections keep the order of their first use. The value holds an equals sign and quotes, and
  // both must come back unchanged.
  ini.WriteString("Explorer", "Last", "C:\\Data\\x=y \"quoted\"");
  ini.UpdateFile();
  EXPECT_EQ(ReadAll(dir.File("a.ini")),
            "[Explorer]\r\nRecurse=1\r\nLast=C:\\Data\\x=y \"quoted\"\r\n\r\n"
            "[CompoundFile]\r\nPageSize=4096\r\n\r\n");

  gui::MemIniFile again(Q(dir.File("a.ini")));
  EXPECT_TRUE(again.ReadBool("explorer", "RECURSE", false));
  EXPECT_EQ(again.ReadInteger("CompoundFile", "PageSize", 0), 4096);
  EXPECT_EQ(again.ReadString("Explorer", "Last", ""), "C:\\Data\\x=y \"quoted\"");
}

TEST(MemIniFile, ReadsWhatOtherWritersLeave) {
  qlntest::TempDir dir;
  // Mixes LF, CR LF and a lone CR as line ends, and puts spaces around the section name, the key
  // and the value.
  WriteAll(dir.File("b.ini"),
           "; made by hand\n"
           "[ Explorer ]\n"
           "  Recurse =  0  \r\n"
           "Recurse=1\r"          // the first entry of a key counts
           "junk line\n"
           "[CompoundFile]\n"
           "PageSize=$1000\n"
           "Hex=0x10\n"
           "Bad=12ab\n"
           "Big=4294967296\n"
           "Neg=-7\n"
           "Wide=\xE4\xF6\xFC\n");  // Windows-1252 bytes stay bytes
  gui::MemIniFile ini(Q(dir.File("b.ini")));
  // The default is true, so false can only come from the first entry, 0.
  EXPECT_FALSE(ini.ReadBool("Explorer", "Recurse", true));
  // A dollar sign marks hexadecimal, as 0x does: $1000 is 4096 and 0x10 is 16. "12ab" has trailing
  // letters and 4294967296 is 2 to the power of 32, too big for 32 bits, so both give the default
  // 99.
  EXPECT_EQ(ini.ReadInteger("CompoundFile", "PageSize", 0), 4096);
  EXPECT_EQ(ini.ReadInteger("CompoundFile", "Hex", 0), 16);
  EXPECT_EQ(ini.ReadInteger("CompoundFile", "Bad", 99), 99);
  EXPECT_EQ(ini.ReadInteger("CompoundFile", "Big", 99), 99);
  EXPECT_EQ(ini.ReadInteger("CompoundFile", "Neg", 0), -7);
  EXPECT_EQ(ini.ReadInteger("CompoundFile", "Missing", 8192), 8192);
  EXPECT_EQ(ini.ReadString("CompoundFile", "Wide", ""), "\xE4\xF6\xFC");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Explorer", "CompoundFile"}));

  // Changing one value keeps the comment and the other lines.
  ini.WriteInteger("compoundfile", "pagesize", 8192);
  ini.UpdateFile();
  std::string text = ReadAll(dir.File("b.ini"));
  // The save turns the line ends into CR LF and writes the section name without its inner spaces.
  EXPECT_NE(text.find("; made by hand\r\n[Explorer]\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("junk line\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PageSize=8192\r\nHex=0x10\r\n"), std::string::npos) << text;
}

TEST(MemIniFile, RefusesEntriesThatWouldReadBackAsSomethingElse) {
  qlntest::TempDir dir;
  gui::MemIniFile ini(Q(dir.File("c.ini")));
  // Written out, this value would become three lines and open a section of its own. The cases
  // below are refused for similar reasons: an equals sign would cut the key short, a leading
  // bracket would look like a section, and a closing bracket would end the section name early.
  EXPECT_THROW(ini.WriteString("S", "Key", "one\r\n[Other]\r\nKey=two"), rtl::EConvertError);
  EXPECT_THROW(ini.WriteString("S", "a=b", "x"), rtl::EConvertError);
  EXPECT_THROW(ini.WriteString("S", "", "x"), rtl::EConvertError);
  EXPECT_THROW(ini.WriteString("S", "[T]", "x"), rtl::EConvertError);
  EXPECT_THROW(ini.WriteString("S]x", "k", "x"), rtl::EConvertError);
  // A refused write doesn't leave an empty section behind.
  EXPECT_FALSE(ini.SectionExists("S"));
}

TEST(MemIniFile, DeletesKeysAndSections) {
  qlntest::TempDir dir;
  gui::MemIniFile ini(Q(dir.File("d.ini")));
  ini.WriteString("A", "x", "1");
  ini.WriteString("A", "y", "2");
  ini.WriteString("B", "z", "3");
  ini.DeleteKey("a", "X");
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"y"}));
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  EXPECT_TRUE(ini.ValueExists("A", "Y"));
}

TEST(MemIniFile, FailedSaveRaisesAndLeavesTheFileAlone) {
  qlntest::TempDir dir;
  WriteAll(dir.File("e.ini"), "[A]\r\nx=1\r\n");
  // A directory where the file's directory should be: nothing can be written.
  WriteAll(dir.File("blocker"), "");
  gui::MemIniFile ini(Q(dir.File("e.ini")));
  ini.WriteString("A", "x", "2");
  // From here on a save goes to the new path. Its parent would have to lie inside a plain file, so
  // the save fails whatever rights the user running the test has.
  ini.Rename(Q(dir.File("blocker/sub/e.ini")), false);
  try {
    ini.UpdateFile();
    FAIL() << "no exception";
  } catch (const rtl::EInOutError& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(e.Message().rfind("Cannot create file \"", 0), 0u) << e.Message();
  }
  EXPECT_EQ(ReadAll(dir.File("e.ini")), "[A]\r\nx=1\r\n");
}

TEST(ProgramIniFileName, BesideTheProgramWhenWritableElseInTheUsersConfiguration) {
  qlntest::TempDir dir;
  // The temporary directory is writable, so the file goes beside the program. An extension is
  // replaced, and a name without one just gets ".ini".
  EXPECT_EQ(gui::ProgramIniFileName(Q(dir.File("compoundexplorer"))), Q(dir.File("compoundexplorer.ini")));
  EXPECT_EQ(gui::ProgramIniFileName(Q(dir.File("viewer.bin"))), Q(dir.File("viewer.ini")));

  // The environment belongs to the whole process, so the variable is put back right after the one
  // call that needs it. A null array means it was not set at all, which differs from set but
  // empty.
  QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.File("config")));
  QString fallback = gui::ProgramIniFileName(QStringLiteral("/nonexistent-qln/bin/compoundexplorer"));
  if (saved.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", saved);
  EXPECT_EQ(fallback, Q(dir.File("config/Quillon/compoundexplorer.ini")));

  gui::MemIniFile ini(fallback);
  ini.WriteInteger("CompoundFile", "PageSize", 4096);
  ini.UpdateFile();  // makes the missing directory
  EXPECT_EQ(gui::MemIniFile(fallback).ReadInteger("CompoundFile", "PageSize", 0), 4096);
}

}  // namespace
