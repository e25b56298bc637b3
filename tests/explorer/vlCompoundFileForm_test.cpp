// The explorer window: views, actions and their enabling, New, Open, Save
// As, Check, the command line, sorting and the about box.
#include "vlCompoundFileForm.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <cstring>
#include <filesystem>

#include "ExplorerFixture.h"
#include "platform/gui/IniFile.h"
#include "vlAboutDlg.h"

namespace explorertest {
namespace {

using vlCompoundFileForm::TvlCompoundFileForm;

const Contents kSmall{{"a", "a\\b", "c"},
                      {{"x.txt", "hello"}, {"a\\y.txt", "inside a"}, {"a\\b\\z.dat", std::string(20000, 'z')}}};

// Separators become "-", so one comparison covers the order and the grouping of a menu. The texts
// keep their ampersands, which means the shortcut letters are checked too.
QStringList ActionTexts(const QList<QAction*>& actions) {
  QStringList texts;
  for (QAction* action : actions) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

TEST_F(ExplorerTest, StartsEmptyWithTheDefaultsAndWritesBothSettingsAtTheEnd) {
  {
    // The inner block ends the life of the form. The settings are written by then, so the file can
    // be read only after the closing brace.
    auto form = MakeForm();
    EXPECT_FALSE(form->Recurse);
    EXPECT_EQ(form->PageSize, 8192);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltric Compound File Explorer"));
    EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);
    EXPECT_EQ(form->SettingsFileName(), QFile("compoundexplorer.ini"));
    EXPECT_EQ(form->CompoundFile().Delimiter(), '\\');
    EXPECT_FALSE(form->CompoundFile().IsOpen());
  }
  // The comparison is exact to the byte: lines end in CR and LF, and an empty line follows each
  // section. Both defaults are written although nobody changed them.
  EXPECT_EQ(ReadOSFile(File("compoundexplorer.ini")),
            "[Explorer]\r\nRecurse=0\r\n\r\n[CompoundFile]\r\nPageSize=8192\r\n\r\n");
}

TEST_F(ExplorerTest, ComponentsCarryTheirNamesAndMenusListTheActions) {
  auto form = MakeForm();
  // findChild looks for the object name, so this checks the names the actions carry and not the
  // members of the form.
  for (const char* name : {"ActNew", "ActOpen", "ActClose", "ActSaveAs", "ActAddFile", "ActAddDirectory",
                           "ActExtractFile", "ActExtractDirectory", "ActCreateDirectory", "ActSettings", "ActExit",
                           "ActCut", "ActCopy", "ActPaste", "ActDelete", "ActRename", "ActSelectAll", "ActEdit",
                           "ActCheck", "ActInfo"})
    EXPECT_NE(form->findChild<QAction*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(form->findChild<QObject*>(QStringLiteral("ActionList")), form->ActionList);
  EXPECT_EQ(form->findChild<gui::TreeView*>(QStringLiteral("TreeView")), form->TreeView);
  EXPECT_EQ(form->findChild<gui::ListView*>(QStringLiteral("ListView")), form->ListView);
  EXPECT_EQ(form->ListView->headerItem()->text(0), QStringLiteral("Filename"));
  EXPECT_EQ(form->ListView->headerItem()->text(1), QStringLiteral("Size"));
  EXPECT_EQ(form->ListView->headerItem()->text(2), QStringLiteral("Time"));

  QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(ActionTexts(menus), (QStringList{"&File", "&Edit", "?"}));
  EXPECT_EQ(ActionTexts(menus[0]->menu()->actions()),
            (QStringList{"&New...", "&Open...", "&Close", "Save &As", "-", "&Add", "&Extract", "&Create Directory",
                         "-", "&Settings...", "-", "&Exit"}));
  // Separators count in these positions: the one after Save As is number 4, so Add is 5 and
  // Extract is 6. An entry put in before them shifts both numbers.
  EXPECT_EQ(ActionTexts(menus[0]->menu()->actions()[5]->menu()->actions()), (QStringList{"&File...", "&Directory..."}));
  // The menu holds the action object itself, so its enabled state and its handler are the same
  // wherever the action appears.
  EXPECT_EQ(menus[0]->menu()->actions()[6]->menu()->actions()[0], form->ActExtractFile);
  EXPECT_EQ(ActionTexts(menus[1]->menu()->actions()),
            (QStringList{"Cut", "Copy", "Paste", "Delete", "Rename", "-", "Select &All", "Edit...", "-", "&Check"}));
  EXPECT_EQ(ActionTexts(menus[2]->menu()->actions()), QStringList{"&Info..."});
  EXPECT_EQ(ActionTexts(form->PopupMenu->actions()),
            (QStringList{"Cut", "Copy", "Paste", "Delete", "-", "Rename", "Select &All", "-", "Edit...",
                         "&Create Directory"}));
  QStringList tools;
  // Tool buttons show the icon text, which is separate from the menu text: the button says "Add
  // File" where the submenu has "&File...".
  for (QAction* action : form->ToolBar->actions()) tools << (action->isSeparator() ? "-" : action->iconText());
  EXPECT_EQ(tools, (QStringList{"New", "Open", "-", "Cut", "Copy", "Paste", "Delete", "-", "Add File",
                                "Add Directory", "Extract File", "Extract Directory"}));
}

TEST_F(ExplorerTest, ActionsAreEnabledByTheirRules) {
  MakeContainer(File("a.qlnd"), kSmall);
  std::unique_ptr<TvlCompoundFileForm> form;
  // The form is captured by reference, so the lambda goes on working when another form is assigned
  // below. It updates the actions first, because their state is worked out only then, and sorts
  // the names so that the order of the action list does not matter.
  auto enabled = [&] {
    form->ActionList->UpdateActions();
    QStringList on;
    for (gui::Action* action : form->ActionList->Actions())
      if (action->isEnabled()) on << action->objectName();
    on.sort();
    return on;
  };
  // Nine actions have no rule and are enabled in each state; they are added here so that the cases
  // below name just the ones that change. ActPaste is in none of these lists and has its own
  // check.
  auto set = [](QStringList names) {
    names << "ActNew" << "ActOpen" << "ActClose" << "ActSaveAs" << "ActCreateDirectory" << "ActSettings"
          << "ActExit" << "ActCheck" << "ActInfo";  // always
    names.sort();
    return names;
  };
  form = MakeForm();
  EXPECT_EQ(enabled(), set({}));

  // The new form is built before the assignment destroys the old one, so for a moment both exist.
  form = MakeForm({File("a.qlnd")});  // the root is selected, the list holds x.txt
  // The root can be extracted and added to, but it cannot be cut, copied, deleted or renamed, so
  // those four are off. Select All is on because the list has a file; Extract File is off because
  // none is selected.
  EXPECT_EQ(enabled(), set({"ActAddFile", "ActAddDirectory", "ActExtractDirectory", "ActSelectAll"}));
  SelectDirectory(*form, "\\a\\");
  EXPECT_EQ(enabled(), set({"ActAddFile", "ActAddDirectory", "ActExtractDirectory", "ActSelectAll", "ActCut",
                            "ActCopy", "ActDelete", "ActRename"}));
  SelectDirectory(*form, "\\");
  SelectFiles(*form, {"x.txt"});
  // A selected file brings back the four editing actions although the root is the current
  // directory, and it alone enables Extract File.
  EXPECT_EQ(enabled(), set({"ActAddFile", "ActAddDirectory", "ActExtractDirectory", "ActSelectAll", "ActCut",
                            "ActCopy", "ActDelete", "ActRename", "ActExtractFile"}));
  form->ActCopy->Execute();
  EXPECT_TRUE(enabled().contains("ActPaste"));
  // The clipboard holds paths within the open container, which mean nothing once it is closed. It
  // is emptied, and with it Paste goes off again.
  form->ActClose->Execute();  // the clipboard goes with the container
  EXPECT_EQ(enabled(), set({}));
}

TEST_F(ExplorerTest, TheCommandLineOpensAPathWithBlanksGivenUnquoted) {
  MakeContainer(File("my box.qlnd"), kSmall);
  // A shell splits an unquoted path at its blanks. The arguments are joined again with a blank, so
  // "my" and "box.qlnd" give "my box.qlnd".
  auto form = MakeForm({File("my"), "box.qlnd"});
  ASSERT_TRUE(form->CompoundFile().IsOpen());
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("my box.qlnd(a(b),c)"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltric Compound File Explorer - ") + QFile("my box.qlnd"));
  EXPECT_EQ(form->TreeView->Selected(), form->TreeView->topLevelItem(0));
  EXPECT_EQ(ListNames(*form->ListView), QStringList{"x.txt"});
  EXPECT_EQ(form->ListView->topLevelItem(0)->text(1), QStringLiteral("5"));
  EXPECT_FALSE(form->ListView->topLevelItem(0)->text(2).isEmpty());
  EXPECT_EQ(gui::TreeView::ImageIndex(form->TreeView->topLevelItem(0)), 1);

  SelectDirectory(*form, "\\a\\b\\");
  EXPECT_EQ(form->CurrentDirectory(), "\\a\\b\\");
  EXPECT_EQ(ListNames(*form->ListView), QStringList{"z.dat"});
  EXPECT_EQ(gui::TreeView::ImageIndex(form->TreeView->topLevelItem(0)), 0);
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(ExplorerTest, TheCommandLineNamesAMissingFile) {
  // The leading blanks are dropped and the two parts joined, as the path in the message shows.
  auto form = MakeForm({"  " + File("missing"), "file.qlnd"});
  EXPECT_EQ(script.MessageTexts(),
            QStringList{QStringLiteral("File ") + QFile("missing file.qlnd") + QStringLiteral(" does not exist.")});
  EXPECT_FALSE(form->CompoundFile().IsOpen());
  EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);
}

TEST_F(ExplorerTest, NewAsksForAPathAndCreatesAnEmptyContainerWithThePageSizeSetting) {
  auto form = MakeForm();
  // The page size is read when the container is created, so a change made after the start of the
  // form still counts.
  form->PageSize = 4096;
  // The dialog has already asked about overwriting, so New must replace this file without a
  // further question, and none of its old bytes may get in the way.
  WriteOSFile(File("new.qlnd"), "an old file that the user agreed to replace");
  script.FileAnswers = {{QFile("new.qlnd")}};
  form->ActNew->Execute();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  const gui::FileDialogRequest& asked = script.FileDialogs[0];
  EXPECT_EQ(asked.DialogKind, gui::FileDialogRequest::Kind::Save);
  EXPECT_EQ(asked.Filter,
            QStringLiteral("Quillon Database (*.qlnd)|*.qlnd|Veltric Compound File (*.vlcf)|*.vlcf"));
  EXPECT_EQ(asked.DefaultExt, QStringLiteral("qlnd"));
  EXPECT_TRUE(asked.OverwritePrompt);
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  ASSERT_TRUE(form->CompoundFile().IsOpen());
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("new.qlnd"));

  std::string bytes = ReadOSFile(File("new.qlnd"));
  // The page size is read as 4 bytes from offset 8, so the file needs at least 8 + 4 = 12 bytes
  // before the memcpy may run.
  ASSERT_GE(bytes.size(), 12u);
  uint32_t pageSize;
  std::memcpy(&pageSize, bytes.data() + 8, 4);
  EXPECT_EQ(pageSize, 4096u);
  EXPECT_TRUE(ReadContents(form->CompoundFile()).empty());

  // A dialog without a prepared answer counts as cancelled. The container opened before must then
  // stay open, so closing it has to wait until a path has been chosen.
  script.FileAnswers.clear();  // cancelled: nothing changes
  form->ActNew->Execute();
  EXPECT_TRUE(form->CompoundFile().IsOpen());
}

TEST_F(ExplorerTest, OpeningASecondContainerClosesTheFirstAndEmptiesTheClipboard) {
  MakeContainer(File("one.vlcf"), kSmall);
  MakeContainer(File("two.qlnd"), {{"only"}, {}});
  auto form = MakeForm({File("one.vlcf")});
  SelectFiles(*form, {"x.txt"});
  form->ActCopy->Execute();
  // The clipboard has to be filled at this point, or finding it empty after the second open would
  // show nothing.
  ASSERT_FALSE(form->Clipboard().empty());
  script.FileAnswers = {{QFile("two.qlnd")}};
  form->ActOpen->Execute();
  EXPECT_EQ(script.FileDialogs[0].DialogKind, gui::FileDialogRequest::Kind::Open);
  EXPECT_EQ(script.FileDialogs[0].DefaultExt, QStringLiteral("qlnd"));
  EXPECT_TRUE(form->Clipboard().empty());
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("two.qlnd(only)"));
  // The first container is closed: another object may now have it to itself.
  vlCompoundFile::TvlCompoundFile other;
  other.SetFileName(File("one.vlcf"));
  // An exclusive open fails while another object has the file open, so its success shows that the
  // form has really let go of the first container.
  other.SetExclusive(true);
  EXPECT_NO_THROW(other.Open());
  other.Close();

  form->ActClose->Execute();
  EXPECT_FALSE(form->CompoundFile().IsOpen());
  EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltric Compound File Explorer"));
}

TEST_F(ExplorerTest, AFailedOpenOrNewLeavesAnEmptyConsistentView) {
  MakeContainer(File("good.qlnd"), kSmall);
  WriteOSFile(File("bad.qlnd"), std::string(9000, 'x'));
  auto form = MakeForm({File("good.qlnd")});
  SelectFiles(*form, {"x.txt"});
  form->ActCopy->Execute();
  ASSERT_FALSE(form->Clipboard().empty());

  script.FileAnswers = {{QFile("bad.qlnd")}};
  // The good container is closed before the bad one is tried, and it is not opened again after the
  // failure. Tree, list, clipboard and title must all agree that nothing is open.
  form->ActOpen->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text,
            QStringLiteral("File ") + QFile("bad.qlnd") + QStringLiteral(" is not a valid Veltric Compound file."));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  EXPECT_FALSE(form->CompoundFile().IsOpen());
  EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);
  EXPECT_EQ(form->ListView->Count(), 0);
  EXPECT_TRUE(form->Clipboard().empty());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltric Compound File Explorer"));

  // A new form is used because the failed open has left the first one without a container, and New
  // is to fail while one is open.
  form = MakeForm({File("good.qlnd")});
  script.Messages.clear();
  // The folder in this path does not exist, so the new container cannot be created.
  script.FileAnswers = {{QFile("no such directory/new.qlnd")}};
  form->ActNew->Execute();
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_FALSE(form->CompoundFile().IsOpen());
  EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);
}

TEST_F(ExplorerTest, SaveAsCopiesTheWholeContainerAndKeepsShowingTheFirst) {
  MakeContainer(File("a.qlnd"), kSmall);
  auto form = MakeForm({File("a.qlnd")});
  // The page size differs from that of the open container, so copying the file byte by byte would
  // not pass. Save As has to write a new container and fill it with the directories and files.
  form->PageSize = 16384;
  script.FileAnswers = {{QFile("copy.vlcf")}};
  form->ActSaveAs->Execute();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(ReadContainer(File("copy.vlcf")), ReadContents(form->CompoundFile()));
  // This guards the comparison above, which two empty maps would pass as well.
  EXPECT_EQ(ReadContents(form->CompoundFile()).size(), 6u);
  std::string bytes = ReadOSFile(File("copy.vlcf"));
  uint32_t pageSize;
  std::memcpy(&pageSize, bytes.data() + 8, 4);
  EXPECT_EQ(pageSize, 16384u);
  // Save As makes a copy and does not switch to it; the form goes on working with the first file.
  EXPECT_EQ(form->CompoundFile().FileName(), File("a.qlnd"));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExplorerTest, SaveAsRefusesTheContainersOwnFile) {
  MakeContainer(File("a.qlnd"), kSmall);
  std::filesystem::create_symlink(File("a.qlnd"), File("link.qlnd"));
  auto before = ReadContainer(File("a.qlnd"));
  auto form = MakeForm({File("a.qlnd")});
  // All three paths lead to the same file: the same spelling, one with "./" inside and one through
  // a link. Comparing the texts would catch the first alone, so the file behind the path has to be
  // compared.
  for (const std::string& spelling : {File("a.qlnd"), File("./a.qlnd"), File("link.qlnd")}) {
    script.Messages.clear();
    script.FileAnswers = {{QString::fromStdString(spelling)}};
    form->ActSaveAs->Execute();
    ASSERT_EQ(script.Messages.size(), 1u) << spelling;
    EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  }
  // The name of the last container is still compared after closing.
  form->ActClose->Execute();  // also when closed: the file would be emptied
  script.Messages.clear();
  script.FileAnswers = {{QFile("a.qlnd")}};
  form->ActSaveAs->Execute();
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(ReadContainer(File("a.qlnd")), before);
}

TEST_F(ExplorerTest, AFailedSaveAsLeavesNoHalfCopyAndRestoresTheCursor) {
  auto form = MakeForm();  // nothing open: the copy fails
  // The dialog is answered although no container is open, so the failure comes during the copy,
  // when a target may already have been created. It has to be removed again.
  script.FileAnswers = {{QFile("copy.qlnd")}};
  form->ActSaveAs->Execute();
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(File("copy.qlnd")));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExplorerTest, CheckOfASoundContainerShowsOnlyTheClosingTextAndOpensItAgainShared) {
  MakeContainer(File("a.qlnd"), kSmall);
  auto form = MakeForm({File("a.qlnd")});
  form->ActCheck->Execute();
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Checking of compound file completed.")});
  ASSERT_TRUE(form->CompoundFile().IsOpen());
  // The check ends with the container open in shared mode and its tree shown again, so the user
  // can go on working without opening it by hand.
  EXPECT_FALSE(form->CompoundFile().Exclusive());
  // Shared again: a second object opens the file beside it.
  vlCompoundFile::TvlCompoundFile other;
  other.SetFileName(File("a.qlnd"));
  EXPECT_NO_THROW(other.Open());
  other.Close();
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(a(b),c)"));
}

TEST_F(ExplorerTest, CheckShowsAllFindingsInOneListInTheirOrder) {
  MakeContainer(File("a.qlnd"), kSmall);
  // The size becomes 24577, which would need four pages, while the chain still has one page of
  // 8192 bytes. The finding quotes both numbers.
  int64_t wrongSize = 3 * 8192 + 1;  // the chain of x.txt has one page
  Patch(File("a.qlnd"), EntryOffset(File("a.qlnd"), "x.txt") + 81, &wrongSize, 8);
  // The patch is made before the form opens the file, so the form reads the wrong size from the
  // start.
  auto form = MakeForm({File("a.qlnd")});
  script.Messages.clear();
  form->ActCheck->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  // All findings arrive in one message, one to a line, with the closing text last. Two lines
  // therefore mean exactly one finding.
  QStringList lines = script.Messages[0].Text.split(u'\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Size for file "))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("x.txt")));
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("is different for directory (24577) and FAT (8192).")));
  EXPECT_EQ(lines[1], QStringLiteral("Checking of compound file completed."));
  EXPECT_TRUE(form->CompoundFile().IsOpen());
}

TEST_F(ExplorerTest, SortingComparesTheColumnTexts) {
  MakeContainer(File("a.qlnd"), {{}, {{"big.txt", std::string(100, 'b')}, {"Small.txt", std::string(20, 's')},
                                      {"mid.txt", std::string(3, 'm')}}});
  auto form = MakeForm({File("a.qlnd")});
  // Names are compared by character codes, where capitals come before small letters, so
  // "Small.txt" is ahead of "big.txt".
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"Small.txt", "big.txt", "mid.txt"}));  // by codes
  // The header's signal is emitted directly, which runs the sorting without a real mouse click.
  emit form->ListView->header()->sectionClicked(1);
  EXPECT_EQ(form->SortColumn(), 1);
  EXPECT_TRUE(form->SortAscending());
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"big.txt", "Small.txt", "mid.txt"}));  // "100" < "20" < "3"
  // A second click on the same column turns the direction round.
  emit form->ListView->header()->sectionClicked(1);
  EXPECT_FALSE(form->SortAscending());
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"mid.txt", "Small.txt", "big.txt"}));
  emit form->ListView->header()->sectionClicked(0);  // another column keeps the direction
  EXPECT_EQ(form->SortColumn(), 0);
  EXPECT_FALSE(form->SortAscending());
  // The direction is still descending, so this is the first order of the names read backwards.
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"mid.txt", "big.txt", "Small.txt"}));
}

TEST_F(ExplorerTest, InfoShowsTheAboutBox) {
  auto form = MakeForm();
  QString caption, title, version;
  int pointSize = 0;
  // The script runs while the box is open and copies what it needs into local variables, because
  // the labels may be gone once Execute returns. The cast to a reference throws if some other
  // dialog is shown, so a wrong form cannot pass unnoticed.
  script.FormScripts.push_back([&](QDialog& shown) {
    auto& about = dynamic_cast<vlAboutDlg::TAboutFrm&>(shown);
    caption = about.windowTitle();
    title = about.TitleLabel->text();
    pointSize = about.TitleLabel->font().pointSize();
    version = about.VersionLabel->text();
    return int(gui::mrOk);
  });
  form->ActInfo->Execute();
  EXPECT_EQ(caption, QStringLiteral("About Compound File Explorer"));
  EXPECT_EQ(title, QStringLiteral("Compound File Explorer"));
  EXPECT_EQ(pointSize, 10);
  EXPECT_EQ(version, QStringLiteral("Version 1.1.23"));
}

TEST_F(ExplorerTest, TheRootIsNotRenamedAndItsInPlaceEditingIsOff) {
  MakeContainer(File("a.qlnd"), kSmall);
  auto form = MakeForm({File("a.qlnd")});
  QTreeWidgetItem* root = form->TreeView->topLevelItem(0);
  EXPECT_TRUE(form->TreeView->ReadOnly());
  QString text = QStringLiteral("renamed.qlnd");
  // The handler is called directly, past the read-only state, to show that it refuses the root by
  // itself. It writes the old name back into the text so that the node keeps it.
  form->TreeView->OnEdited(root, text);
  EXPECT_EQ(text, QStringLiteral("a.qlnd"));
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Cannot rename Compound File")});
  SelectDirectory(*form, "\\c\\");
  EXPECT_FALSE(form->TreeView->ReadOnly());
}

TEST_F(ExplorerTest, ADoubleClickInTheFileListDoesNothing) {
  MakeContainer(File("a.qlnd"), kSmall);
  auto form = MakeForm({File("a.qlnd")});
  form->show();
  QTreeWidgetItem* item = form->ListView->topLevelItem(0);
  QPoint at = form->ListView->visualItemRect(item).center();
  // A double click reaches a widget as four events: press, release, double click and a second
  // release. Sending them all lets the list react as it would to a real mouse.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    // On a release the button is named as the cause but no longer counts as held, so the set of
    // held buttons is empty there.
    QMouseEvent event(type, at, form->ListView->viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->ListView->viewport(), &event);
  }
  // An editor might open a moment later through the event queue, so the queue is emptied before
  // looking for one.
  qlntest::ProcessEvents();
  EXPECT_EQ(form->ListView->viewport()->findChild<QLineEdit*>(), nullptr);
  EXPECT_TRUE(script.Messages.empty());
  EXPECT_TRUE(script.FileDialogs.empty());
  EXPECT_TRUE(script.Forms.empty());
  EXPECT_EQ(ReadContents(form->CompoundFile()), ReadContainer(File("a.qlnd")));
}

TEST_F(ExplorerTest, NamesInTheEnginesCodePageShowAsTheyAre) {
  MakeContainer(File("a.qlnd"), {{"\xC4rger"}, {{"gr\xFC\xDF.txt", "hi"}}});
  // The container stores one byte per character, such as 0xFC for the letter u with two dots. The
  // form has to translate the names to Unicode for display and back again when a name is entered.
  auto form = MakeForm({File("a.qlnd")});
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QString::fromUtf8("a.qlnd(\u00C4rger)"));
  EXPECT_EQ(ListNames(*form->ListView), QStringList{QString::fromUtf8("gr\u00FC\u00DF.txt")});
  SelectFiles(*form, {QString::fromUtf8("gr\u00FC\u00DF.txt")});
  script.InputAnswers = {QString::fromUtf8("\u00DCbel \u20AC.txt")};  // the euro sign is 0x80 there
  form->ActRename->Execute();
  // The literal is split in two because a hex escape takes in all hex digits that follow; unsplit,
  // the "be" of "bel" would become part of the character.
  EXPECT_EQ(ReadContents(form->CompoundFile())["\xDC" "bel \x80.txt"], "hi");
}

TEST_F(ExplorerTest, ActionsWithoutARuleLetTheClosedContainerReportItsError) {
  auto form = MakeForm();
  // Create Directory has no rule and is enabled without a container. Execute therefore reaches the
  // closed container, whose error must end up in a message and must not leave the tree with a
  // node.
  form->ActCreateDirectory->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);
}

TEST_F(ExplorerTest, ExitClosesTheContainerAndTheWindow) {
  MakeContainer(File("a.qlnd"), kSmall);
  auto form = MakeForm({File("a.qlnd")});
  form->show();
  // The form object outlives this call, as the test still owns it, so its state can be asked for
  // afterwards.
  form->ActExit->Execute();
  EXPECT_FALSE(form->CompoundFile().IsOpen());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ExplorerTest, ScreenshotOfTheMainWindow) {
  MakeContainer(File("orders.qlnd"),
                {{"data", "data\\2024", "data\\2025", "reports", "templates"},
                 {{"readme.txt", "Orders database"},
                  {"orders.dat", std::string(12345, 'o')},
                  {"orders.idx", std::string(2048, 'i')},
                  {"customers.dat", std::string(40960, 'c')},
                  {"data\\2024\\q1.dat", "q1"}}});
  auto form = MakeForm({File("orders.qlnd")});
  // Nodes below the top level are visible only when expanded, and the picture is meant to show the
  // years under data too.
  form->TreeView->expandAll();
  SelectFiles(*form, {"orders.dat"});
  QString path = qlntest::SaveScreenshot(*form, QStringLiteral("explorer-main-window"));
  // This shows only that a picture was written; what it looks like is not compared with anything.
  EXPECT_GT(QFileInfo(path).size(), 0);
}

}  // namespace
}  // namespace explorertest
