/*
 * Shows one container file as a tree of directories beside a list of the files in the selected
 * one, and carries out the commands that change it. The selected tree node stands for the current
 * directory: container paths are rebuilt from the node labels, so a label must match the name in
 * the container. Commands work on compoundFile_, directly or through vlExplorerOps, and then bring
 * tree or list up to date. Most item commands prefer the files selected in the list and fall back
 * on the selected directory. The clipboard holds only container paths, so it is emptied when
 * another container is opened or the present one is closed for good.
 */
#include "vlCompoundFileForm.h"

#include <QFont>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "foundation/vlUtils.h"
#include "platform/CodePages.h"
#include "platform/Discard.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/ScopeExit.h"
#include "platform/WinFiles.h"
#include "platform/WinFind.h"
#include "platform/WinMessages.h"
#include "platform/WinPaths.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/IniFile.h"
#include "platform/gui/Menus.h"
#include "platform/gui/WaitCursor.h"
#include "vlAboutDlg.h"
#include "vlDialogs.h"
#include "vlExplorerOps.h"

namespace vlCompoundFileForm {

namespace {

using vlExplorerOps::ExtractFileName;

const char* const kCaption = "Veltric Compound File Explorer";
const char* const kContainerFilter = "Quillon Database (*.qlnd)|*.qlnd|Veltric Compound File (*.vlcf)|*.vlcf";
const char* const kSeparator = "\n\r";  // between a failing name and the error, as always shown

// Container names and paths stay in the engine's byte form and are converted only where they meet
// a Qt label, dialog or message.
QString Q(std::string_view ansi) { return gui::FromAnsi(ansi); }
std::string A(const QString& text) { return gui::ToAnsi(text); }

// A packed DOS date-time as "yyyy-mm-dd hh:nn:ss"; empty when it holds no
// valid date and time.
QString DosDateTimeText(int32_t packed) {
  // Unsigned, so the shift for the year brings in zeros: from 2044 on the top bit is set, and a
  // signed shift would give a negative year.
  auto value = static_cast<uint32_t>(packed);
  int year = static_cast<int>(value >> 25) + 1980;
  int month = (value >> 21) & 15;
  int day = (value >> 16) & 31;
  int hour = (value >> 11) & 31;
  int minute = (value >> 5) & 63;
  // Five bits hold the seconds halved. A low half of 0x63C5 gives hour 12, minute 30 and 5 * 2 =
  // 10 seconds; the raw values 30 and 31 would give 60 and 62, which the check below rejects.
  int second = (value & 31) * 2;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested first because it indexes kDays. The table grants February 29 days, so only
  // the 29th of a common year needs its own test. A packed value of 0 has month 0 and gives the
  // empty text.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59)
    return QString();
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

// Two names for the same operating-system file.
bool SameOSFile(const std::string& a, const std::string& b) {
  // If either ID cannot be had, the answer is false, so a target without an ID counts as a
  // different file.
  win::FileId idA, idB;
  return win::GetFileId(a, idA) && win::GetFileId(b, idB) && idA == idB;
}

// Adds the directories below dir as nodes under parent, depth first. The caller's walk carries the
// directories being entered through the recursion, and dir must end with a backslash because names
// are appended to it directly.
void FillTree(vlCompoundFile::TvlCompoundFile& fs, gui::TreeView& tree, const std::string& dir,
              QTreeWidgetItem* parent, vlExplorerOps::TvlWalk& walk) {
  // A damaged container may hold a directory that is one of its parents:
  // it is shown, but not again below itself.
  if (!walk.Enter(fs, dir)) return;
  for (const vlExplorerOps::TvlEntry& entry : vlExplorerOps::ListDirectory(fs, dir)) {
    if (!entry.IsDirectory()) continue;
    QTreeWidgetItem* node = tree.AddChild(parent, Q(entry.Name));
    FillTree(fs, tree, dir + entry.Name + "\\", node, walk);
  }
  // Pairs with the successful Enter above; the early return must not come through here.
  walk.Leave();
}

}  // namespace

// The order matters: the menus take the actions and attach to the views, and the settings are
// loaded before the command line may open a container.
TvlCompoundFileForm::TvlCompoundFileForm(const std::vector<std::string>& params, QWidget* parent)
    : QMainWindow(parent), compoundFile_(std::make_unique<vlCompoundFile::TvlCompoundFile>()) {
  setObjectName(QStringLiteral("vlCompoundFileForm"));
  // NodePath joins names with a backslash, so the container has to split paths at the same
  // character.
  compoundFile_->SetDelimiter('\\');
  CreateActions();
  CreateViews();
  CreateMenusAndBars();
  SettingsDialog = new vlExplorerSettings::TvlCompoundFileExplorerSettingsDialog(this);
  resize(1000, 560);

  // The name is kept because the settings dialog and the destructor write back to the same file.
  settingsFileName_ = gui::ProgramIniFileName(gui::ExeName());
  vlExplorerSettings::LoadSettings(settingsFileName_, Recurse, PageSize);
  RebuildView();
  gui::Guard([&] { HandleCommandLine(params); });
  ActionListUpdate();
}

// Saving and closing have separate try blocks, so a failed save does not keep the container from
// being closed. No exception may leave a destructor, as that would end the program on the spot.
TvlCompoundFileForm::~TvlCompoundFileForm() {
  try {
    vlExplorerSettings::SaveSettings(settingsFileName_, Recurse, PageSize);
  } catch (...) {
    // The program ends: a settings file that cannot be written is no
    // reason to stop it, and there is no one left to tell.
  }
  try {
    compoundFile_->Close();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Construction

void TvlCompoundFileForm::CreateActions() {
  ActionList = new gui::ActionList(this);
  ActionList->setObjectName(QStringLiteral("ActionList"));
  ActionList->OnUpdate = [this] { ActionListUpdate(); };
  struct Definition {
    // A reference to the form's own pointer member, so the loop below can store each new action in
    // the form through the table.
    gui::Action*& Field;
    const char* Name;
    const char* Caption;
    const char* IconText;
    // Null for an action without a handler, as with ActEdit.
    void (TvlCompoundFileForm::*Execute)();
    QKeySequence Shortcut;
  };
  const Definition definitions[] = {
      {ActNew, "ActNew", "&New...", "New", &TvlCompoundFileForm::ActNewExecute, QKeySequence::New},
      {ActOpen, "ActOpen", "&Open...", "Open", &TvlCompoundFileForm::ActOpenExecute, QKeySequence::Open},
      {ActClose, "ActClose", "&Close", "Close", &TvlCompoundFileForm::ActCloseExecute, {}},
      {ActSaveAs, "ActSaveAs", "Save &As", "Save As", &TvlCompoundFileForm::ActSaveAsExecute, {}},
      {ActAddFile, "ActAddFile", "&File...", "Add File", &TvlCompoundFileForm::ActAddFileExecute, {}},
      {ActAddDirectory, "ActAddDirectory", "&Directory...", "Add Directory",
       &TvlCompoundFileForm::ActAddDirectoryExecute, {}},
      {ActExtractFile, "ActExtractFile", "&File...", "Extract File", &TvlCompoundFileForm::ActExtractFileExecute,
       {}},
      {ActExtractDirectory, "ActExtractDirectory", "&Directory...", "Extract Directory",
       &TvlCompoundFileForm::ActExtractDirectoryExecute, {}},
      {ActCreateDirectory, "ActCreateDirectory", "&Create Directory", "Create Directory",
       &TvlCompoundFileForm::ActCreateDirectoryExecute, {}},
      {ActSettings, "ActSettings", "&Settings...", "Settings", &TvlCompoundFileForm::ActSettingsExecute, {}},
      {ActExit, "ActExit", "&Exit", "Exit", &TvlCompoundFileForm::ActExitExecute, {}},
      {ActCut, "ActCut", "Cut", "Cut", &TvlCompoundFileForm::ActCutExecute, QKeySequence::Cut},
      {ActCopy, "ActCopy", "Copy", "Copy", &TvlCompoundFileForm::ActCopyExecute, QKeySequence::Copy},
      {ActPaste, "ActPaste", "Paste", "Paste", &TvlCompoundFileForm::ActPasteExecute, QKeySequence::Paste},
      {ActDelete, "ActDelete", "Delete", "Delete", &TvlCompoundFileForm::ActDeleteExecute, QKeySequence::Delete},
      {ActRename, "ActRename", "Rename", "Rename", &TvlCompoundFileForm::ActRenameExecute, {}},
      {ActSelectAll, "ActSelectAll", "Select &All", "Select All", &TvlCompoundFileForm::ActSelectAllExecute,
       QKeySequence::SelectAll},
      {ActEdit, "ActEdit", "Edit...", "Edit", nullptr, {}},
      {ActCheck, "ActCheck", "&Check", "Check", &TvlCompoundFileForm::ActCheckExecute, {}},
      {ActInfo, "ActInfo", "&Info...", "Info", &TvlCompoundFileForm::ActInfoExecute, {}},
  };
  for (const Definition& d : definitions) {
    d.Field = new gui::Action(*ActionList, QString::fromLatin1(d.Name), QString::fromLatin1(d.Caption));
    d.Field->setIconText(QString::fromLatin1(d.IconText));
    d.Field->setToolTip(QString::fromLatin1(d.IconText));
    if (!d.Shortcut.isEmpty()) d.Field->setShortcut(d.Shortcut);
    // The method pointer is copied into the closure, since the table is a local that is gone by
    // the time the action fires.
    if (d.Execute != nullptr) d.Field->OnExecute = [this, execute = d.Execute] { (this->*execute)(); };
    addAction(d.Field);  // shortcuts work wherever the focus is in the window
  }
  QStyle* style = this->style();
  ActNew->setIcon(style->standardIcon(QStyle::SP_FileIcon));
  ActOpen->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
  ActDelete->setIcon(style->standardIcon(QStyle::SP_TrashIcon));
  ActAddDirectory->setIcon(style->standardIcon(QStyle::SP_FileDialogNewFolder));
}

void TvlCompoundFileForm::CreateViews() {
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  TreeView = new gui::TreeView(splitter);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  ListView = new gui::ListView(splitter);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->SetColumns({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Time")});
  ListView->header()->resizeSection(0, 260);
  ListView->header()->resizeSection(1, 100);
  splitter->addWidget(TreeView);
  splitter->addWidget(ListView);
  // Index 1 is the list: it takes the extra width when the window grows, while the tree keeps its
  // own.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({280, 720});
  setCentralWidget(splitter);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));

  TreeView->OnChange = [this](QTreeWidgetItem* node) { TreeViewChange(node); };
  TreeView->OnChanging = [this](QTreeWidgetItem* node) { TreeViewChanging(node); };
  TreeView->OnEnter = [this] { TreeViewEnter(); };
  // The text comes by reference in both edit events, so the handler can put the old name back when
  // a rename is refused.
  TreeView->OnEdited = [this](QTreeWidgetItem* node, QString& text) { TreeViewEdited(node, text); };
  ListView->OnEdited = [this](QTreeWidgetItem* item, QString& text) { ListViewEdited(item, text); };
  ListView->OnColumnClick = [this](int column) { ListViewColumnClick(column); };
  ListView->OnCompare = [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return ListViewCompare(a, b); };
  // The enabling follows every change of selection, made in code too.
  connect(ListView, &QTreeWidget::itemSelectionChanged, ActionList, [this] { ActionList->ScheduleUpdate(); });
  // ActionList is the context object, so the connection ends with the list that the closure uses.
  connect(TreeView, &QTreeWidget::currentItemChanged, ActionList, [this] { ActionList->ScheduleUpdate(); });
}

void TvlCompoundFileForm::CreateMenusAndBars() {
  using gui::MenuEntry;
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));
  gui::AddMenu(*bar, QStringLiteral("&File"),
               {ActNew, ActOpen, ActClose, ActSaveAs, MenuEntry::Separator(),
                MenuEntry::SubMenu(QStringLiteral("&Add"), {ActAddFile, ActAddDirectory}),
                MenuEntry::SubMenu(QStringLiteral("&Extract"), {ActExtractFile, ActExtractDirectory}),
                ActCreateDirectory, MenuEntry::Separator(), ActSettings, MenuEntry::Separator(), ActExit});
  gui::AddMenu(*bar, QStringLiteral("&Edit"),
               {ActCut, ActCopy, ActPaste, ActDelete, ActRename, MenuEntry::Separator(), ActSelectAll, ActEdit,
                MenuEntry::Separator(), ActCheck});
  gui::AddMenu(*bar, QStringLiteral("?"), {ActInfo});

  // One menu serves both views. What its commands act on is decided by the selection when they
  // run, not by the view that was clicked.
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  gui::FillMenu(*PopupMenu, {ActCut, ActCopy, ActPaste, ActDelete, MenuEntry::Separator(), ActRename,
                             ActSelectAll, MenuEntry::Separator(), ActEdit, ActCreateDirectory});
  gui::SetPopupMenu(*TreeView, *PopupMenu);
  gui::SetPopupMenu(*ListView, *PopupMenu);

  ToolBar = addToolBar(QStringLiteral("Tools"));
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // A null entry stands for a separator. The casts give the list one element type, which the loop
  // needs to deduce it.
  for (QAction* action : {static_cast<QAction*>(ActNew), static_cast<QAction*>(ActOpen), static_cast<QAction*>(nullptr),
                          static_cast<QAction*>(ActCut), static_cast<QAction*>(ActCopy),
                          static_cast<QAction*>(ActPaste), static_cast<QAction*>(ActDelete),
                          static_cast<QAction*>(nullptr), static_cast<QAction*>(ActAddFile),
                          static_cast<QAction*>(ActAddDirectory), static_cast<QAction*>(ActExtractFile),
                          static_cast<QAction*>(ActExtractDirectory)}) {
    if (action == nullptr) ToolBar->addSeparator();
    else ToolBar->addAction(action);
  }
}

// ---------------------------------------------------------------------------
// Window and container handling

void TvlCompoundFileForm::ActionListUpdate() {
  // Enabling depends only on the container's state, the two selections and the clipboard, so it
  // can be worked out anew at any time.
  bool open = compoundFile_->IsOpen();
  QTreeWidgetItem* node = TreeView->Selected();
  // The root node stands for the container file itself, so it can be neither deleted, copied, cut
  // nor renamed.
  bool belowRoot = node != nullptr && node->parent() != nullptr;
  bool fileSelected = ListView->Selected() != nullptr;
  ActAddFile->setEnabled(open);
  ActAddDirectory->setEnabled(open);
  ActExtractDirectory->setEnabled(node != nullptr);
  ActExtractFile->setEnabled(fileSelected);
  ActSelectAll->setEnabled(ListView->Count() > 0);
  // With the root selected and no file marked, the four item actions are off; one marked file is
  // enough to turn them on.
  bool item = (open && belowRoot) || fileSelected;
  for (gui::Action* action : {ActDelete, ActCopy, ActCut, ActRename}) action->setEnabled(item);
  ActPaste->setEnabled(!clipboard_.empty());
  ActEdit->setEnabled(false);
}

// Climbs from the node to the root, putting each label in front, and leaves out the root's label,
// which is the container's file name. For b below a the path grows from "b\" to "a\b\" and comes
// back as "\a\b\". The root and a null node both give "\".
std::string TvlCompoundFileForm::NodePath(const QTreeWidgetItem* node) const {
  std::string path;
  for (; node != nullptr && node->parent() != nullptr; node = node->parent()) path = A(node->text(0)) + "\\" + path;
  return "\\" + path;
}

// Ends with a backslash in every case, so callers append a file name or a mask without adding one.
// With no node selected it is the container's root.
std::string TvlCompoundFileForm::CurrentDirectory() const { return NodePath(TreeView->Selected()); }

void TvlCompoundFileForm::RebuildView() {
  // Clearing destroys the nodes, so no item pointer taken before this call may be used after it.
  // Only the root comes back here; the directories below it are added by FillDirectoryTree.
  TreeView->clear();
  ListView->clear();
  if (compoundFile_->IsOpen()) {
    QTreeWidgetItem* root = TreeView->AddChild(nullptr, Q(ExtractFileName(compoundFile_->FileName())));
    TreeView->SetSelected(root);
    setWindowTitle(QString::fromLatin1(kCaption) + QStringLiteral(" - ") +
                   Q(win::ExpandFileName(compoundFile_->FileName())));
  } else {
    setWindowTitle(QString::fromLatin1(kCaption));
  }
}

// Each fill starts a fresh walk, so one cut short by an exception leaves no entries behind for the
// next. The parent must not be null.
void TvlCompoundFileForm::FillDirectoryTree(const std::string& dir, QTreeWidgetItem* parent) {
  vlExplorerOps::TvlWalk walk;
  FillTree(*compoundFile_, *TreeView, dir, parent, walk);
  parent->setExpanded(true);
}

void TvlCompoundFileForm::FillFileList(const std::string& dir) {
  // The list stays usable whatever happens while it is filled.
  struct Enable {
    gui::ListView* List;
    ~Enable() { List->setEnabled(true); }
  } enable{ListView};
  ListView->setEnabled(false);
  ListView->clear();
  for (const vlExplorerOps::TvlEntry& entry : vlExplorerOps::ListDirectory(*compoundFile_, dir)) {
    if (entry.IsDirectory()) continue;
    ListView->AddItem({Q(entry.Name), QString::number(entry.Size), DosDateTimeText(entry.Time)});
  }
  // The items arrive in directory order; this puts them back in the order chosen by the last
  // column click.
  ListView->AlphaSort();
}

void TvlCompoundFileForm::RefreshFileList() {
  if (compoundFile_->IsOpen() && TreeView->Selected() != nullptr) FillFileList(CurrentDirectory());
  else ListView->clear();
}

// Builds the tree anew from the container and then finds the earlier selection again by name.
void TvlCompoundFileForm::RefreshTree() {
  if (!compoundFile_->IsOpen()) {
    RebuildView();
    return;
  }
  // Kept as text because RebuildView destroys the selected node.
  std::string selected = CurrentDirectory();
  RebuildView();
  QTreeWidgetItem* node = TreeView->topLevelItem(0);
  FillDirectoryTree("\\", node);
  // Down the remembered path as far as it still goes.
  for (size_t begin = 1, end; (end = selected.find('\\', begin)) != std::string::npos; begin = end + 1) {
    // Starting at 1 skips the leading backslash: "\a\b\" yields "a" and then "b", while the root's
    // "\" yields nothing and leaves the root selected.
    std::string name = selected.substr(begin, end - begin);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount() && next == nullptr; ++i)
      if (data::SameName(A(node->child(i)->text(0)), name)) next = node->child(i);
    // When a directory on the path is gone, its nearest parent that still exists is selected
    // instead.
    if (next == nullptr) break;
    node->setExpanded(true);
    node = next;
  }
  TreeView->SetSelected(node);
}

// Puts the rebuild off until control is back in the event loop. RenameDirectoryNode needs this
// because its callers still use the node after it returns, and an immediate rebuild would have
// destroyed that node.
void TvlCompoundFileForm::RefreshTreeLater() {
  QTimer::singleShot(0, this, [this] { gui::Guard([this] { RefreshTree(); }); });
}

void TvlCompoundFileForm::ClearClipboard() {
  clipboard_.clear();
  cutFlag_ = false;
}

// Asks for a container to be created, for New and Save As alike. An empty result means the dialog
// was cancelled.
QString TvlCompoundFileForm::AskContainerFile() {
  gui::FileDialogRequest request;
  request.Filter = QString::fromLatin1(kContainerFilter);
  request.DefaultExt = QStringLiteral("qlnd");
  request.OverwritePrompt = true;
  QString file;
  return gui::ExecuteSaveDialog(request, file) ? file : QString();
}

// Closes the present container and opens another, first making a new one if asked. On failure the
// window shows the closed state and the exception goes on to the caller.
void TvlCompoundFileForm::OpenContainer(const std::string& fileName, bool create) {
  try {
    compoundFile_->Close();
    ClearClipboard();
    compoundFile_->SetFileName(fileName);
    if (create) {
      // The page size is set only for a new file and before it is made; a container that exists
      // already is opened without it.
      compoundFile_->SetPageSize(PageSize);
      compoundFile_->NewFile();
    }
    compoundFile_->Open();
  } catch (...) {
    // What the view showed belongs to a container that is closed now.
    ClearClipboard();
    RebuildView();
    throw;
  }
  RebuildView();
  // Outside the try block: if listing the directories fails, the container stays open and the tree
  // keeps the nodes added so far.
  FillDirectoryTree("\\", TreeView->topLevelItem(0));
}

void TvlCompoundFileForm::HandleCommandLine(const std::vector<std::string>& params) {
  std::string joined;
  // A path with blanks may arrive in pieces: "My" and "Data.qlnd" become " My Data.qlnd", and the
  // next line removes the leading blank.
  for (const std::string& param : params) joined += " " + param;
  // With no arguments, or only blanks, the search finds nothing and the erase empties the whole
  // string.
  joined.erase(0, joined.find_first_not_of(' '));
  if (joined.empty()) return;
  uint32_t attributes = win::GetFileAttributes(joined);
  // A directory of that name is treated like a missing file.
  if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0)
    OpenContainer(joined, false);
  else
    gui::ShowMessage(Q(rtl::Format("File %s does not exist.", {joined})));
}

void TvlCompoundFileForm::RequireOpen() {
  // The container raises its own "not open" error for an operation on a
  // closed container; asked for a file, it does so before it lists
  // anything.
  if (!compoundFile_->IsOpen()) compoundFile_->OpenFile("\\", 0);
}

std::string TvlCompoundFileForm::UsedPagesText() {
  if (!compoundFile_->IsOpen()) return rtl::IntToStr(compoundFile_->GetPageCount());
  // The count of an open container is read between BeginRead and EndRead; if the read cannot
  // begin, a question mark is shown in place of a number.
  if (!compoundFile_->BeginRead()) return "?";
  // Runs after the return value has been computed, so the count is still taken within the read.
  const rtl::TScopeExit endRead([this] { compoundFile_->EndRead(); });
  return rtl::IntToStr(compoundFile_->GetPageCount());
}

void TvlCompoundFileForm::ActNewExecute() {
  QString path = AskContainerFile();
  if (!path.isEmpty()) OpenContainer(gui::HostPathToEngine(path), true);
}

void TvlCompoundFileForm::ActOpenExecute() {
  gui::FileDialogRequest request;
  request.Filter = QString::fromLatin1(kContainerFilter);
  request.DefaultExt = QStringLiteral("qlnd");
  QStringList files;
  // Cancelling leaves the present container open, since it is OpenContainer that closes it.
  if (!gui::ExecuteOpenDialog(request, files)) return;
  OpenContainer(gui::HostPathToEngine(files.front()), false);
}

void TvlCompoundFileForm::ActCloseExecute() {
  compoundFile_->Close();
  ClearClipboard();
  RebuildView();
}

// Copies everything from the root down into a newly made container, which gets the page size of
// the settings. The window stays on the container it had.
void TvlCompoundFileForm::ActSaveAsExecute() {
  QString path = AskContainerFile();
  if (path.isEmpty()) return;
  std::string target = gui::HostPathToEngine(path);
  RequireOpen();  // before anything is made
  // Making the new file first would empty the container being copied.
  const std::string& own = compoundFile_->FileName();
  if (!own.empty() && SameOSFile(target, own))
    throw rtl::EInOutError("Cannot save compound file " + own + " as itself.");

  vlCompoundFile::TvlCompoundFile copy;
  copy.SetFileName(target);
  copy.SetPageSize(PageSize);
  // Stands before the try block, so a failure here does not delete the target. Only once the new
  // file is made may the handler below remove it.
  copy.NewFile();
  try {
    copy.Open();
    {
      gui::WaitCursor wait;
      copy.CopyFrom(*compoundFile_, "\\", "\\");
    }
    // Closing belongs to the copy: if it fails, the target is deleted like any other half-made
    // copy.
    copy.Close();
  } catch (...) {
    // No half-made copy stays behind.
    try {
      // The copy is closed before its file is deleted. A second error is swallowed so that the
      // first one reaches the user.
      copy.Close();
    } catch (...) {
    }
    rtl::Discard(win::DeleteFile(target), "the failure that left the copy half made is the one reported");
    throw;
  }
}

// Closes the container for the check and opens it again afterwards. Findings and errors are held
// back until then, so no message box waits while the container is closed.
void TvlCompoundFileForm::ActCheckExecute() {
  bool wasOpen = compoundFile_->IsOpen();
  bool exclusive = compoundFile_->Exclusive();
  std::vector<std::string> findings;
  std::exception_ptr failure;
  try {
    compoundFile_->Close();
    compoundFile_->PerformCheck([&](const std::string& text) { findings.push_back(text); });
  } catch (...) {
    failure = std::current_exception();
  }
  // Open again as before the check, also when the check failed.
  compoundFile_->SetExclusive(exclusive);
  if (wasOpen && !compoundFile_->IsOpen()) {
    try {
      compoundFile_->Open();
    } catch (...) {
      // The container could not be opened again, so its tree and clipboard paths no longer hold.
      ClearClipboard();
      RebuildView();
      // An error of the check itself takes precedence over one from opening again.
      if (!failure) failure = std::current_exception();
    }
  }
  if (!findings.empty()) {
    std::string text;
    for (const std::string& finding : findings) text += (text.empty() ? "" : "\n") + finding;
    gui::ShowMessage(Q(text));
  }
  // Thrown last, so findings gathered before the check broke off are still shown.
  if (failure) std::rethrow_exception(failure);
}

void TvlCompoundFileForm::ActSettingsExecute() {
  SettingsDialog->RecurseCheckBox->setChecked(Recurse);
  SettingsDialog->PageSizeEdit->setText(QString::number(PageSize));
  // The used pages and the delimiter are only shown; after OK just the recursion and the page size
  // are read back.
  SettingsDialog->UsedPagesEdit->setText(Q(UsedPagesText()));
  SettingsDialog->DelimiterEdit->setText(Q(std::string(1, compoundFile_->Delimiter())));
  if (SettingsDialog->ShowModal() != gui::mrOk) return;
  Recurse = SettingsDialog->RecurseCheckBox->isChecked();
  // The new page size takes effect with the next New or Save As; the open container is left as it
  // is.
  PageSize = vlExplorerSettings::PageSizeFromText(A(SettingsDialog->PageSizeEdit->text()));
  vlExplorerSettings::SaveSettings(settingsFileName_, Recurse, PageSize);
}

void TvlCompoundFileForm::ActInfoExecute() {
  vlAboutDlg::TAboutFrm about(this);
  about.setWindowTitle(QStringLiteral("About Compound File Explorer"));
  about.TitleLabel->setText(QStringLiteral("Compound File Explorer"));
  QFont font = about.TitleLabel->font();
  font.setPointSize(10);
  about.TitleLabel->setFont(font);
  about.VersionLabel->setText(Q(rtl::Format("Version %d.%d.%d", {1, 1, 23})));
  about.ShowModal();
}

void TvlCompoundFileForm::ActExitExecute() {
  // Closed here and not left to the destructor: an error while closing is thrown before the window
  // goes, whereas the destructor would swallow it.
  compoundFile_->Close();
  close();
}

void TvlCompoundFileForm::ActSelectAllExecute() { ListView->selectAll(); }

// ---------------------------------------------------------------------------
// File operations

void TvlCompoundFileForm::ActAddFileExecute() {
  gui::FileDialogRequest request;
  request.Filter = QStringLiteral("Alle Dateien (*.*)|*.*");
  request.DefaultExt = QStringLiteral("*.*");
  request.AllowMultiSelect = true;
  QStringList files;
  if (!gui::ExecuteOpenDialog(request, files)) return;
  // Taken once before the loop, so all chosen files go to the same directory.
  std::string dir = CurrentDirectory();
  {
    gui::WaitCursor wait;
    for (const QString& file : files) {
      std::string name = gui::HostPathToEngine(file);
      try {
        rtl::Discard(vlExplorerOps::AddOSFile(*compoundFile_, name, dir + ExtractFileName(name)),
                     "a file whose target the container refuses is skipped without a message");
      } catch (...) {
        gui::ShowMessage(QStringLiteral("Can not add file: ") + Q(name) + QString::fromLatin1(kSeparator) +
                         gui::ExceptionText(std::current_exception()));
        // An exception ends the whole batch, but the files added before it stay, which is why the
        // list is refreshed in either case.
        break;
      }
    }
  }
  RefreshFileList();
}

void TvlCompoundFileForm::ActAddDirectoryExecute() {
  std::u16string chosen;
  if (!vlDialogs::vlSelectDirectory(u"Select Directory to Add", u"", chosen)) return;
  std::string osDir = rtl::WideToAnsi(chosen);
  // A chosen drive root such as "C:\" ends with a delimiter already and must not get a second one.
  if (osDir.empty() || !win::IsPathDelimiter(osDir.back())) osDir += "\\";
  {
    gui::WaitCursor wait;
    // The walk starts with the ID of the chosen directory, so a link further down that leads back
    // to it is recognised. Without an ID it starts empty.
    std::vector<win::FileId> walk(1);
    if (!win::GetFileId(osDir, walk.front())) walk.clear();
    // The contents of the chosen directory go into the current one; no directory of its own name
    // is made for it.
    rtl::Discard(AddDirectoryContents(osDir, CurrentDirectory(), walk), "each error of the add was shown");
  }
  // Directories are created only in a recursive add, so only then does the tree need rebuilding.
  if (Recurse) RefreshTree();
  RefreshFileList();
}

// Adds the files of osDir to dir and, with Recurse set, its subdirectories as well. Both paths
// must end with a delimiter. The result is false once an error has been shown, and this ends the
// add at every level.
bool TvlCompoundFileForm::AddDirectoryContents(const std::string& osDir, const std::string& dir,
                                               std::vector<win::FileId>& walk) {
  bool ok = true;
  win::SearchRec rec;
  for (uint32_t found = win::FindFirst(osDir + "*", win::faAnyFile, rec); found == 0 && ok;
       found = win::FindNext(rec)) {
    const std::string& name = rec.Name;
    if (name == "." || name == "..") continue;
    if ((rec.Attr & win::faDirectory) == 0) {
      try {
        rtl::Discard(vlExplorerOps::AddOSFile(*compoundFile_, osDir + name, dir + name),
                     "a file whose target the container refuses is skipped without a message");
      } catch (...) {
        gui::ShowMessage(QStringLiteral("Can not add file: ") + Q(osDir + name) + QString::fromLatin1(kSeparator) +
                         gui::ExceptionText(std::current_exception()));
        ok = false;
      }
      continue;
    }
    if (!Recurse) continue;
    // A link back to a directory this add is in would never end.
    win::FileId id;
    bool known = win::GetFileId(osDir + name, id);
    // If the walk holds the IDs of a and of b inside it, a link in b that points to a carries an
    // ID already listed and is passed over. A directory without an ID is entered unchecked.
    if (known && std::find(walk.begin(), walk.end(), id) != walk.end()) continue;
    // A directory that exists in the container already is added to, not refused.
    if (!compoundFile_->DirectoryExists(dir + name) && !compoundFile_->CreateDir(dir + name)) {
      uint32_t code = static_cast<uint32_t>(compoundFile_->GetLastError());
      gui::ShowMessage(QStringLiteral("Can not create directory: ") + Q(dir + name) +
                       QString::fromLatin1(kSeparator) + Q(win::SysErrorMessage(code)));
      ok = false;
      continue;
    }
    if (known) walk.push_back(id);
    ok = AddDirectoryContents(osDir + name + "\\", dir + name + "\\", walk);
    // The walk lists only the directories between the start and this point, so one that is reached
    // through two separate branches is added in both.
    if (known) walk.pop_back();
  }
  // Errors set ok and leave through the loop condition instead of returning, so the search is
  // still closed here.
  win::FindClose(rec);
  return ok;
}

void TvlCompoundFileForm::ActExtractFileExecute() {
  std::vector<QTreeWidgetItem*> items = ListView->SelectedItems();
  if (items.empty()) return;
  std::string dir = CurrentDirectory();
  // A single file can be given a new name in the save dialog; several files keep theirs and need
  // only a directory.
  if (items.size() == 1) {
    std::string name = A(items.front()->text(0));
    gui::FileDialogRequest request;
    request.Filter = QStringLiteral("Any File (*.*)|*.*");
    request.DefaultExt = Q(vlExplorerOps::ExtractExtension(name));
    request.FileName = Q(name);
    request.OverwritePrompt = true;
    QString target;
    if (!gui::ExecuteSaveDialog(request, target)) return;
    gui::WaitCursor wait;
    compoundFile_->ExportFile(dir + name, gui::HostPathToEngine(target));
    return;
  }
  std::u16string chosen;
  if (!vlDialogs::vlSelectDirectory(u"Select Destination Directory", u"", chosen)) return;
  std::string destination = rtl::WideToAnsi(chosen) + "\\";
  std::vector<std::string> names;
  // All names are checked before the first export, so one invalid name means that nothing is
  // extracted.
  for (QTreeWidgetItem* item : items) {
    names.push_back(A(item->text(0)));
    // Only names that stay inside the destination.
    if (!vlExplorerOps::IsPlainName(names.back()))
      throw rtl::EInOutError("Invalid file name \"" + names.back() + "\" in compound file.");
  }
  gui::WaitCursor wait;
  for (const std::string& name : names) compoundFile_->ExportFile(dir + name, destination + name);
}

void TvlCompoundFileForm::ActExtractDirectoryExecute() {
  std::u16string chosen;
  if (!vlDialogs::vlSelectDirectory(u"Select Destination Directory", u"", chosen)) return;
  gui::WaitCursor wait;
  // The mask covers the whole current directory, such as "\a\*"; Recurse decides whether its
  // subdirectories go along.
  compoundFile_->ExportFiles(CurrentDirectory() + "*", rtl::WideToAnsi(chosen) + "\\", Recurse);
}

void TvlCompoundFileForm::ActCreateDirectoryExecute() {
  RequireOpen();
  std::string dir = CurrentDirectory();
  std::string name = vlExplorerOps::NewDirectoryName(*compoundFile_, dir);
  if (!compoundFile_->CreateDir(dir + name)) return;
  QTreeWidgetItem* parent = TreeView->Selected();
  // Without a selected node there is nothing to hang the new one on, so the whole tree is rebuilt.
  if (parent == nullptr) {
    RefreshTree();
    return;
  }
  // Adding the one node spares a rebuild and keeps the other branches expanded as they were.
  QTreeWidgetItem* node = TreeView->AddChild(parent, Q(name));
  parent->setExpanded(true);
  TreeView->SetSelected(node);
}

// Notes the paths only; the contents are read when pasting. Marked files are stored like
// "\a\x.txt", and with none marked the current directory is stored like "\a\". The trailing
// backslash is how paste tells the two apart.
void TvlCompoundFileForm::ActCopyExecute() {
  cutFlag_ = false;
  clipboard_.clear();
  std::string dir = CurrentDirectory();
  for (QTreeWidgetItem* item : ListView->SelectedItems()) clipboard_.push_back(dir + A(item->text(0)));
  if (clipboard_.empty()) clipboard_.push_back(dir);
}

void TvlCompoundFileForm::ActCutExecute() {
  ActCopyExecute();
  // Set after the call, because ActCopyExecute resets the flag.
  cutFlag_ = true;
}

void TvlCompoundFileForm::ActPasteExecute() {
  std::string dir = CurrentDirectory();
  bool directories = false;
  {
    gui::WaitCursor wait;
    // Runs from the last entry to the first, since entries are erased on the way: removing entry i
    // moves only those after it, which are done. The test comes before the decrement, so the
    // unsigned index ends cleanly at 0.
    for (size_t i = clipboard_.size(); i-- > 0;) {
      std::string entry = clipboard_[i];
      std::string name = ExtractFileName(entry);
      bool copied;
      // An empty name means that the entry ends with a backslash and is a directory.
      if (!name.empty()) {
        copied = compoundFile_->CopyFile(entry, dir + vlExplorerOps::PastePrefix(*compoundFile_, dir, name) + name);
      } else {
        std::string source = vlUtils::ExcludeTrailingPathDelimiter(entry);
        // For the entry "\a\b\" pasted into "\c\", source is "\a\b" and target "\c\b\".
        std::string target = dir + ExtractFileName(source) + "\\";
        // Pasting "\a\" into "\a\b\" would give the target "\a\b\a\", which lies inside its own
        // source, so the copy would feed on itself.
        if (vlExplorerOps::IsWithin(target, entry)) {
          gui::ShowMessage(Q("Cannot paste directory " + source + " into itself."));
          continue;
        }
        // Set before copying, so the tree is also rebuilt when the copy reports failure and may
        // have left a part behind.
        directories = true;
        copied = vlExplorerOps::CopyDirectoryInto(*compoundFile_, entry, dir);
      }
      // A cut entry goes only once its copy is complete.
      if (!cutFlag_ || !copied) continue;
      if (name.empty())
        rtl::Discard(vlExplorerOps::DeleteDirectory(*compoundFile_, entry),
                     "the copy is complete: a cut directory that stays loses nothing and stays listed");
      else compoundFile_->DeleteFile(entry);
      // A moved entry leaves the clipboard because its source path is done with. One that failed
      // to copy stays and can be pasted again, as do the entries of a plain copy.
      clipboard_.erase(clipboard_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (directories) RefreshTree();
  RefreshFileList();
}

void TvlCompoundFileForm::ActDeleteExecute() {
  std::string dir = CurrentDirectory();
  std::vector<QTreeWidgetItem*> items = ListView->SelectedItems();
  if (!items.empty()) {
    QString question = items.size() == 1
                           ? Q(rtl::Format("Do you really want to delete file: %s?", {dir + A(items[0]->text(0))}))
                           : QStringLiteral("Do you really want to delete selected files?");
    if (gui::MessageDlg(question, gui::MsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo) != gui::mrYes) return;
    // A file that cannot be deleted is reported, and the loop goes on with the rest.
    for (QTreeWidgetItem* item : items)
      if (!compoundFile_->DeleteFile(dir + A(item->text(0)))) gui::ShowMessage(QStringLiteral("Cannot delete item(s)."));
    RefreshFileList();
    return;
  }
  QTreeWidgetItem* node = TreeView->Selected();
  if (node == nullptr || node->parent() == nullptr) return;  // the container itself is not deleted here
  std::string path = vlUtils::ExcludeTrailingPathDelimiter(dir);
  if (gui::MessageDlg(Q(rtl::Format("Do you really want to delete directory %s and content?", {path})),
                      gui::MsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo) != gui::mrYes)
    return;
  if (vlExplorerOps::DeleteDirectory(*compoundFile_, dir)) {
    // Only the deleted branch is removed, so the rest of the tree stays as it was.
    TreeView->DeleteNode(node);
    return;
  }
  gui::ShowMessage(QStringLiteral("Cannot delete item(s)."));
  RefreshTree();  // some of its content may be gone
}

void TvlCompoundFileForm::ActRenameExecute() {
  if (QTreeWidgetItem* item = ListView->Selected()) {
    QString oldName = item->text(0);
    QString newName = gui::InputBox(QStringLiteral("Rename File"), QStringLiteral("New Name"), oldName);
    gui::WaitCursor wait;
    // The method returns the label to show, which is the old name when the rename was refused, so
    // the list keeps agreeing with the container.
    item->setText(0, RenameFileItem(oldName, newName));
    return;
  }
  QTreeWidgetItem* node = TreeView->Selected();
  if (node == nullptr) return;
  if (node->parent() == nullptr) {
    gui::ShowMessage(QStringLiteral("Cannot rename Compound File"));
    return;
  }
  QString newName = gui::InputBox(QStringLiteral("Rename Directory"), QStringLiteral("New Name"), node->text(0));
  gui::WaitCursor wait;
  node->setText(0, RenameDirectoryNode(node, newName));
}

// Renames a file of the current directory and returns the name its item should carry: newName on
// success, otherwise oldName. It leaves the item itself to the caller.
QString TvlCompoundFileForm::RenameFileItem(const QString& oldName, const QString& newName) {
  std::string dir = CurrentDirectory();
  std::string from = A(oldName), to = A(newName);
  if (to == from || !vlExplorerOps::IsPlainName(to)) return oldName;
  // The search for an existing entry is skipped when both names count as the same, because it
  // would find the very file being renamed.
  if (!data::SameName(from, to) &&
      (compoundFile_->FileExists(dir + to) || compoundFile_->DirectoryExists(dir + to))) {
    gui::ShowMessage(Q(rtl::Format("Cannot rename %s: %s exists already.", {from, to})));
    return oldName;
  }
  return compoundFile_->RenameFile(dir + from, dir + to) ? newName : oldName;
}

QString TvlCompoundFileForm::RenameDirectoryNode(QTreeWidgetItem* node, const QString& newName) {
  QString oldName = node->text(0);
  // Tested here as well as in ActRenameExecute, because an edit made in the tree itself comes
  // straight to this method.
  if (node->parent() == nullptr) {
    gui::ShowMessage(QStringLiteral("Cannot rename Compound File"));
    return oldName;
  }
  std::string from = A(oldName), to = A(newName);
  // A change of letter case alone would move the directory into itself.
  if (!vlExplorerOps::IsPlainName(to) || data::SameName(from, to)) return oldName;
  std::string parent = NodePath(node->parent());
  if (compoundFile_->FileExists(parent + to) || compoundFile_->DirectoryExists(parent + to)) {
    gui::ShowMessage(Q(rtl::Format("Cannot rename %s: %s exists already.", {from, to})));
    return oldName;
  }
  // A directory is renamed by moving it: b in "\a\" renamed to c goes from "\a\b\" to "\a\c\".
  // NodePath still reads the old label here, so callers may set the new one only after this
  // returns.
  if (vlExplorerOps::MoveDirectory(*compoundFile_, NodePath(node), parent + to + "\\")) return newName;
  // Part of it may have moved: show what the container holds now.
  RefreshTreeLater();
  return oldName;
}

// ---------------------------------------------------------------------------
// Events of tree and list

void TvlCompoundFileForm::TreeViewChange(QTreeWidgetItem* node) {
  // There may be no node, as when the tree has just been cleared; the list is then left to whoever
  // cleared the tree.
  if (!compoundFile_->IsOpen() || node == nullptr) return;
  // Image 1 marks the selected directory; TreeViewChanging sets it back to 0 when the selection
  // moves on.
  gui::TreeView::SetImageIndex(node, 1);
  FillFileList(NodePath(node));
}

void TvlCompoundFileForm::TreeViewChanging(QTreeWidgetItem* node) {
  // This runs before the change, so Selected still gives the node being left.
  if (QTreeWidgetItem* leaving = TreeView->Selected()) gui::TreeView::SetImageIndex(leaving, 0);
  // The root's label is the container's file name and cannot be edited in place.
  TreeView->SetReadOnly(node != nullptr && node->parent() == nullptr);
}

// Going into the tree drops the list's selection, so that Delete, Copy and Rename then mean the
// directory and not files marked earlier.
void TvlCompoundFileForm::TreeViewEnter() { ListView->clearSelection(); }

void TvlCompoundFileForm::TreeViewEdited(QTreeWidgetItem* node, QString& text) {
  gui::WaitCursor wait;
  text = RenameDirectoryNode(node, text);
}

void TvlCompoundFileForm::ListViewEdited(QTreeWidgetItem* item, QString& text) {
  gui::WaitCursor wait;
  text = RenameFileItem(item->text(0), text);
  // The label must be set before sorting, since ListViewCompare reads the texts of the items.
  item->setText(0, text);
  ListView->AlphaSort();
}

void TvlCompoundFileForm::ListViewColumnClick(int column) {
  // A second click on the same column reverses the order; another column keeps the present
  // direction.
  if (column == sortColumn_) sortAscending_ = !sortAscending_;
  else sortColumn_ = column;
  ListView->AlphaSort();
}

int TvlCompoundFileForm::ListViewCompare(QTreeWidgetItem* a, QTreeWidgetItem* b) {
  // The texts are compared byte by byte, so capitals come before small letters. The time column
  // sorts by age because its text has a fixed width and starts with the year; items without a
  // valid time compare lowest.
  int result = A(a->text(sortColumn_)).compare(A(b->text(sortColumn_)));
  // Brought down to -1, 0 or 1, because compare may return any int and the smallest one cannot be
  // negated.
  result = result < 0 ? -1 : result > 0 ? 1 : 0;
  return sortAscending_ ? result : -result;
}

}  // namespace vlCompoundFileForm
