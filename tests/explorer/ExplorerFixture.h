// Small real containers in a temporary directory, and the explorer window
// over them, for the explorer's tests.
#pragma once

#include <QString>
#include <QTreeWidgetItem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "TempDir.h"
#include "foundation/vlCompoundFile.h"
#include "vlCompoundFileForm.h"

namespace explorertest {

// What a new container holds: directories ("a", "a\\b") and files with
// their contents ("a\\x.txt" -> "hello").
struct Contents {
  std::vector<std::string> Directories;
  std::map<std::string, std::string> Files;
};

// Writes a new container at path with the contents.
void MakeContainer(const std::string& path, const Contents& contents, int32_t pageSize = 8192);

// The contents of a container file (directories with a trailing "\", files
// with their bytes), read through an open container object.
std::map<std::string, std::string> ReadContents(vlCompoundFile::TvlCompoundFile& fs);
std::map<std::string, std::string> ReadContainer(const std::string& path);

// Bytes of an operating-system file, and writing one.
std::string ReadOSFile(const std::string& path);
void WriteOSFile(const std::string& path, const std::string& bytes);

// Offset in the container file of the directory entry named name (the
// first one), for tests that damage a container on purpose.
int64_t EntryOffset(const std::string& path, const std::string& name, int32_t pageSize = 8192);
// Overwrites bytes of a file at offset.
void Patch(const std::string& path, int64_t offset, const void* bytes, size_t count);

// The tree as text: "root(child(grandchild),child2)".
QString TreeText(const QTreeWidgetItem* node);
// Captions of the file list in list order.
QStringList ListNames(const gui::ListView& list);

class ExplorerTest : public qlntest::GuiTest {
 protected:
  ExplorerTest();
  ~ExplorerTest() override;

  // The window as the program makes it (settings file beside the program
  // in the temporary directory).
  std::unique_ptr<vlCompoundFileForm::TvlCompoundFileForm> MakeForm(const std::vector<std::string>& params = {});
  // A container path below the temporary directory.
  std::string File(const std::string& name) const { return dir.File(name); }
  QString QFile(const std::string& name) const { return QString::fromStdString(dir.File(name)); }
  // Selects the tree node of a container path ("\\", "\\a\\b\\").
  QTreeWidgetItem* SelectDirectory(vlCompoundFileForm::TvlCompoundFileForm& form, const std::string& path);
  // Selects the list items of these names (nothing else).
  void SelectFiles(vlCompoundFileForm::TvlCompoundFileForm& form, const QStringList& names);

  qlntest::TempDir dir;
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
};

}  // namespace explorertest
