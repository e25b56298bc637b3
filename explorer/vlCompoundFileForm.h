// The explorer's main window over one container file: the directory tree on
// the left, the file list of the selected directory on the right, and the
// actions that create, open, copy and check containers and add, extract,
// copy, move, rename and delete their files and directories.
//
// The window owns one container object (delimiter "\"), open or closed, and
// the settings Recurse and PageSize, which it loads from the settings file
// when it is made and saves when it goes and after each change in the
// settings dialog. Every action and event runs under the GUI layer's guard:
// what the container raises is shown as a message and the window keeps a
// consistent state (after a failed New or Open it shows no container).
//
// Container paths: the path of a tree node is "\" followed by the texts of
// the nodes from below the root down to it, each followed by "\"; the root
// (the container file's name) stands for "\". The current directory is the
// path of the selected node; a file's path is its directory's path followed
// by its name.
//
// The clipboard holds full container paths: files, or one directory path
// ending with "\"; Cut marks them to be removed once they are pasted.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vlCompoundFile.h"
#include "platform/WinFileId.h"
#include "platform/gui/Actions.h"
#include "platform/gui/ListView.h"
#include "platform/gui/TreeView.h"
#include "vlExplorerSettings.h"

class QMenu;
class QToolBar;

namespace vlCompoundFileForm {

class TvlCompoundFileForm : public QMainWindow {
 public:
  // params are the command-line parameters (engine text); joined with
  // blanks they name a container to open.
  explicit TvlCompoundFileForm(const std::vector<std::string>& params, QWidget* parent = nullptr);
  // Saves the settings (a failure is not reported) and closes the container.
  ~TvlCompoundFileForm() override;

  // --- components, named as the object names tests look for --------------
  gui::ActionList* ActionList;
  gui::Action* ActNew;
  gui::Action* ActOpen;
  gui::Action* ActClose;
  gui::Action* ActSaveAs;
  gui::Action* ActAddFile;
  gui::Action* ActAddDirectory;
  gui::Action* ActExtractFile;
  gui::Action* ActExtractDirectory;
  gui::Action* ActCreateDirectory;
  gui::Action* ActSettings;
  gui::Action* ActExit;
  gui::Action* ActCut;
  gui::Action* ActCopy;
  gui::Action* ActPaste;
  gui::Action* ActDelete;
  gui::Action* ActRename;
  gui::Action* ActSelectAll;
  gui::Action* ActEdit;
  gui::Action* ActCheck;
  gui::Action* ActInfo;
  gui::TreeView* TreeView;
  gui::ListView* ListView;
  QToolBar* ToolBar;
  QMenu* PopupMenu;
  vlExplorerSettings::TvlCompoundFileExplorerSettingsDialog* SettingsDialog;

  // --- state ---------------------------------------------------------------
  vlCompoundFile::TvlCompoundFile& CompoundFile() { return *compoundFile_; }
  bool Recurse = false;
  int32_t PageSize = vlCompoundFile::DefaultPageSize;
  const std::vector<std::string>& Clipboard() const { return clipboard_; }
  bool CutFlag() const { return cutFlag_; }
  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return sortAscending_; }
  // The settings file (host path).
  const QString& SettingsFileName() const { return settingsFileName_; }

  // The container path of a tree node, and of the selected one.
  std::string NodePath(const QTreeWidgetItem* node) const;
  std::string CurrentDirectory() const;

 private:
  void CreateActions();
  void CreateMenusAndBars();
  void CreateViews();

  // Window and container handling.
  void ActionListUpdate();
  void RebuildView();
  // Adds the directories below dir to the tree below parent.
  void FillDirectoryTree(const std::string& dir, QTreeWidgetItem* parent);
  void FillFileList(const std::string& dir);
  void RefreshFileList();
  // Fills the tree anew and selects the node of the same path again (or
  // the nearest that is left); RefreshTreeLater does so once the current
  // event is done (from handlers of the tree itself).
  void RefreshTree();
  void RefreshTreeLater();
  void ClearClipboard();
  QString AskContainerFile();
  // Closes the container, empties the clipboard and opens fileName (made
  // new first, with the PageSize setting, when create is set); the view
  // then shows it, or nothing when that failed.
  void OpenContainer(const std::string& fileName, bool create);
  void HandleCommandLine(const std::vector<std::string>& params);
  std::string UsedPagesText();
  // Lets a closed container report its own error for an action that has no
  // enabling rule and needs it open.
  void RequireOpen();

  void ActNewExecute();
  void ActOpenExecute();
  void ActCloseExecute();
  void ActSaveAsExecute();
  void ActCheckExecute();
  void ActSettingsExecute();
  void ActInfoExecute();
  void ActExitExecute();
  void ActSelectAllExecute();

  // File operations.
  void ActAddFileExecute();
  void ActAddDirectoryExecute();
  void ActExtractFileExecute();
  void ActExtractDirectoryExecute();
  void ActCreateDirectoryExecute();
  void ActCopyExecute();
  void ActCutExecute();
  void ActPasteExecute();
  void ActDeleteExecute();
  void ActRenameExecute();
  // Adds the contents of operating-system directory osDir (ending with a
  // delimiter) to container directory dir, below tree node node. False
  // after an error (which was shown).
  // walk holds the identities of the operating-system directories the add
  // is in (osDir's too), so that a link back to one of them is not
  // followed.
  [[nodiscard]] bool AddDirectoryContents(const std::string& osDir, const std::string& dir,
                                          std::vector<win::FileId>& walk);
  // Renames; answer the name to show (the old one when refused).
  QString RenameFileItem(const QString& oldName, const QString& newName);
  QString RenameDirectoryNode(QTreeWidgetItem* node, const QString& newName);

  // Events of tree and list.
  void TreeViewChange(QTreeWidgetItem* node);
  void TreeViewChanging(QTreeWidgetItem* node);
  void TreeViewEnter();
  void TreeViewEdited(QTreeWidgetItem* node, QString& text);
  void ListViewEdited(QTreeWidgetItem* item, QString& text);
  void ListViewColumnClick(int column);
  int ListViewCompare(QTreeWidgetItem* a, QTreeWidgetItem* b);

  std::unique_ptr<vlCompoundFile::TvlCompoundFile> compoundFile_;
  std::vector<std::string> clipboard_;
  bool cutFlag_ = false;
  int sortColumn_ = 0;
  bool sortAscending_ = true;
  QString settingsFileName_;
};

}  // namespace vlCompoundFileForm
