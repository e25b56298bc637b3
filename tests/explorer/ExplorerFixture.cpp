/*
 * Builds, reads and damages container files for the explorer's tests, and drives the window's tree
 * and list. MakeContainer and ReadContainer go through a container object of their own, while
 * EntryOffset and Patch work on the raw bytes of the file on disk. The ExplorerTest constructor
 * sets the program name and title before a test can call MakeForm, and the destructor clears them
 * because they outlive the single test.
 */
#include "ExplorerFixture.h"

#include <fstream>
#include <iterator>

#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"

namespace explorertest {

// Directories are created first, in the order given, so a caller lists "a" before "a\b"; the files
// that lie in them follow. A failed step or a short write throws, so a test does not go on with
// half a container.
void MakeContainer(const std::string& path, const Contents& contents, int32_t pageSize) {
  vlCompoundFile::TvlCompoundFile fs;
  fs.SetFileName(path);
  fs.SetPageSize(pageSize);
  fs.NewFile();
  fs.Open();
  for (const std::string& directory : contents.Directories)
    if (!fs.CreateDir(directory)) throw std::runtime_error("cannot create " + directory);
  for (const auto& [name, bytes] : contents.Files) {
    int32_t handle = fs.CreateFile(name);
    if (handle < 0) throw std::runtime_error("cannot create " + name);
    if (fs.FileWrite(handle, 0, bytes.data(), static_cast<int32_t>(bytes.size())) !=
        static_cast<int32_t>(bytes.size()))
      throw std::runtime_error("cannot write " + name);
    fs.CloseFile(handle);
  }
  fs.Close();
}

namespace {
// dir has to end in a backslash, because names are appended to it directly. Paths start with a
// backslash that the keys in out drop: a directory "\a" becomes "a\" with empty contents, so empty
// directories show up too.
void ReadDirectory(vlCompoundFile::TvlCompoundFile& fs, const std::string& dir,
                   std::map<std::string, std::string>& out) {
  vlFileSystem::TvlFindFileRec rec;
  std::vector<std::pair<std::string, bool>> entries;
  if (fs.FindFirstFile(dir + "*", 63, rec)) {
    do entries.emplace_back(rec.Name, (rec.Attr & 16) != 0);
    while (fs.FindNextFile(rec));
  }
  fs.FindFileClose(rec);
  // The search is finished and closed before files are opened or subdirectories searched, so
  // searches never nest.
  for (const auto& [name, isDirectory] : entries) {
    std::string path = dir + name;
    if (isDirectory) {
      out[path.substr(1) + "\\"] = "";
      ReadDirectory(fs, path + "\\", out);
      continue;
    }
    int32_t handle = fs.OpenFile(path, 0);
    std::string bytes(static_cast<size_t>(fs.GetFileSize(handle)), '\0');
    if (!bytes.empty()) fs.FileRead(handle, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    fs.CloseFile(handle);
    out[path.substr(1)] = bytes;
  }
}
}  // namespace

std::map<std::string, std::string> ReadContents(vlCompoundFile::TvlCompoundFile& fs) {
  std::map<std::string, std::string> out;
  ReadDirectory(fs, "\\", out);
  return out;
}

std::map<std::string, std::string> ReadContainer(const std::string& path) {
  vlCompoundFile::TvlCompoundFile fs;
  fs.SetFileName(path);
  fs.Open();
  std::map<std::string, std::string> out = ReadContents(fs);
  fs.Close();
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadOSFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteOSFile(const std::string& path, const std::string& bytes) {
  // Existing contents are replaced. The temporary stream closes at the end of the statement, so
  // the bytes are written out before the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

int64_t EntryOffset(const std::string& path, const std::string& name, int32_t pageSize) {
  std::string bytes = ReadOSFile(path);
  // The terminator keeps "a" from matching the start of "ab".
  std::string key = name + '\0';
  // Matches count only where an entry can begin: past the first page and at a multiple of 109
  // bytes within a page, such as 8192, 8301 or 8410 for 8192-byte pages. That also rules out most
  // chance matches inside longer names or file data.
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
    if (at >= static_cast<size_t>(pageSize) && (at % pageSize) % 109 == 0) return static_cast<int64_t>(at);
  throw std::runtime_error("no entry " + name);
}

void Patch(const std::string& path, int64_t offset, const void* bytes, size_t count) {
  // Opening for both input and output keeps the rest of the file; output alone would truncate it.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

QString TreeText(const QTreeWidgetItem* node) {
  if (node == nullptr) return QString();
  QString text = node->text(0);
  if (node->childCount() == 0) return text;
  QStringList children;
  for (int i = 0; i < node->childCount(); ++i) children << TreeText(node->child(i));
  return text + u'(' + children.join(u',') + u')';
}

QStringList ListNames(const gui::ListView& list) {
  QStringList names;
  for (int i = 0; i < list.Count(); ++i) names << list.topLevelItem(i)->text(0);
  return names;
}

ExplorerTest::ExplorerTest() {
  gui::SetExeName(QString::fromStdString(dir.File("compoundexplorer")));
  gui::SetApplicationTitle(QStringLiteral("Compound File Explorer"));
}

ExplorerTest::~ExplorerTest() {
  gui::SetExeName(QString());
  gui::SetApplicationTitle(QString());
}

std::unique_ptr<vlCompoundFileForm::TvlCompoundFileForm> ExplorerTest::MakeForm(
    const std::vector<std::string>& params) {
  return std::make_unique<vlCompoundFileForm::TvlCompoundFileForm>(params);
}

QTreeWidgetItem* ExplorerTest::SelectDirectory(vlCompoundFileForm::TvlCompoundFileForm& form,
                                               const std::string& path) {
  QTreeWidgetItem* node = form.TreeView->topLevelItem(0);
  // Each step takes the name up to the next backslash: "\a\b\" gives "a", then "b", while "\"
  // stays at the root. A last name without a closing backslash is not followed. An unknown name
  // ends the walk with null and leaves the selection unchanged.
  for (size_t begin = 1, end; node != nullptr && (end = path.find('\\', begin)) != std::string::npos;
       begin = end + 1) {
    QString name = gui::FromAnsi(path.substr(begin, end - begin));
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount(); ++i)
      if (node->child(i)->text(0) == name) next = node->child(i);
    node = next;
  }
  if (node != nullptr) form.TreeView->SetSelected(node);
  return node;
}

void ExplorerTest::SelectFiles(vlCompoundFileForm::TvlCompoundFileForm& form, const QStringList& names) {
  form.ListView->clearSelection();
  for (int i = 0; i < form.ListView->Count(); ++i)
    if (names.contains(form.ListView->topLevelItem(i)->text(0))) form.ListView->topLevelItem(i)->setSelected(true);
}

}  // namespace explorertest
