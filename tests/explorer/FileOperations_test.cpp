// The explorer's file operations: create directory, copy, cut, paste,
// delete, rename, add and extract.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <cstring>
#include <filesystem>

#include "ExplorerFixture.h"

namespace explorertest {
namespace {

using Files = std::map<std::string, std::string>;

// Directories come first, each parent before its child, then the files with their bytes. These
// paths have no leading backslash, while paths handed to the form have one, and its directory
// paths also end in one: "a\\b" here is "\\a\\b\\" there. The 20000 bytes of z.dat exceed two
// pages of 8192, so copying or moving it has to follow a chain of pages and not just a single one.
const Contents kTree{{"a", "a\\b", "c"},
                     {{"x.txt", "hello"}, {"a\\y.txt", "inside a"}, {"a\\b\\z.dat", std::string(20000, 'z')}}};

TEST_F(ExplorerTest, CreatingDirectoriesNumbersTheNewNames) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\c\\");
  for (int i = 0; i < 3; ++i) {
    // Creating a directory also selects it, so each round has to go back to \c\. Without this the
    // second directory would be made inside the first, where the plain name is still free, and no
    // number would be needed.
    SelectDirectory(*form, "\\c\\");
    form->ActCreateDirectory->Execute();
  }
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)),
            QStringLiteral("a.qlnd(a(b),c(New Directory,New Directory (1),New Directory (2)))"));
  EXPECT_EQ(form->CurrentDirectory(), "\\c\\New Directory (2)\\");  // the new one is selected
  // The list shows the files of the current directory, which is now the empty new one.
  EXPECT_EQ(form->ListView->Count(), 0);
  EXPECT_TRUE(form->CompoundFile().DirectoryExists("\\c\\New Directory (1)"));
}

// Both pastes go into the directory the file came from, so the plain name is taken from the start.
// The first paste makes "Copy of x.txt"; the second finds that name taken too and goes on to "Copy
// (1) of x.txt".
TEST_F(ExplorerTest, PastingACopiedFileIntoItsDirectoryMakesNumberedCopies) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  SelectFiles(*form, {"x.txt"});
  form->ActCopy->Execute();
  EXPECT_EQ(form->Clipboard(), std::vector<std::string>{"\\x.txt"});
  EXPECT_FALSE(form->CutFlag());
  form->ActPaste->Execute();
  form->ActPaste->Execute();
  // The list is sorted by text, so the numbered copy comes first: after "Copy " the character "("
  // is smaller than "o".
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"Copy (1) of x.txt", "Copy of x.txt", "x.txt"}));
  Files contents = ReadContents(form->CompoundFile());
  EXPECT_EQ(contents["Copy of x.txt"], "hello");
  EXPECT_EQ(contents["Copy (1) of x.txt"], "hello");
  EXPECT_EQ(form->Clipboard().size(), 1u);  // copied entries stay for the next paste
}

TEST_F(ExplorerTest, CutAndPasteMovesAFileAndEmptiesTheClipboard) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  SelectFiles(*form, {"x.txt"});
  form->ActCut->Execute();
  EXPECT_TRUE(form->CutFlag());
  SelectDirectory(*form, "\\c\\");
  form->ActPaste->Execute();
  EXPECT_EQ(ListNames(*form->ListView), QStringList{"x.txt"});
  EXPECT_TRUE(form->Clipboard().empty());
  Files contents = ReadContents(form->CompoundFile());
  // The entry is counted here because operator[] on the map would insert a missing key with an
  // empty text, and a file that is gone would then look like an empty one.
  EXPECT_EQ(contents.count("x.txt"), 0u);
  EXPECT_EQ(contents["c\\x.txt"], "hello");
  // The enabled state is worked out when the actions are updated, so this call is needed before
  // isEnabled can reflect the emptied clipboard.
  form->ActionList->UpdateActions();
  EXPECT_FALSE(form->ActPaste->isEnabled());
}

// A cut deletes its source only after the copy has succeeded. This test makes the copy fail
// completely, the next one makes it fail in part; in both the source and the clipboard entry must
// survive.
TEST_F(ExplorerTest, ACutFileStaysWhenItsCopyFails) {
  // Its copy in the same directory needs the prefix "Copy of ", which makes
  // the name longer than a container name may be.
  std::string longName(75, 'n');
  // The prefix has 8 characters, so the name of 75 would grow to 83. Pasting into the same
  // directory is what forces the prefix; in another directory the name would fit unchanged.
  MakeContainer(File("a.qlnd"), {{}, {{longName, "precious"}}});
  auto form = MakeForm({File("a.qlnd")});
  SelectFiles(*form, {QString::fromStdString(longName)});
  form->ActCut->Execute();
  form->ActPaste->Execute();
  // Comparing the whole map also shows that the failed copy left no partial entry behind under
  // another name.
  EXPECT_EQ(ReadContents(form->CompoundFile()), (Files{{longName, "precious"}}));
  EXPECT_EQ(form->Clipboard().size(), 1u);
}

// The target already holds a directory a, so pasting merges into it and has to replace d\a\f.txt.
// That file is held open, which makes this one copy fail, and the cut directory must then stay
// whole.
TEST_F(ExplorerTest, ACutDirectoryStaysWhenPartOfItsCopyFails) {
  MakeContainer(File("a.qlnd"), {{"a", "d", "d\\a"}, {{"a\\f.txt", "new"}, {"d\\a\\f.txt", "old"}}});
  auto form = MakeForm({File("a.qlnd")});
  int32_t busy = form->CompoundFile().OpenFile("\\d\\a\\f.txt", 0);  // the target is in use
  // Without an open handle the paste could simply replace the old file and the test would prove
  // nothing, so it stops here if the open fails.
  ASSERT_GE(busy, 32);
  SelectDirectory(*form, "\\a\\");
  form->ActCut->Execute();
  // A directory stands in the clipboard with a closing backslash, a file without one, as in
  // "\\x.txt" above. The ending tells the two apart.
  EXPECT_EQ(form->Clipboard(), std::vector<std::string>{"\\a\\"});
  SelectDirectory(*form, "\\d\\");
  form->ActPaste->Execute();
  // The handle is released only after the paste, so the target is in use during the whole copy.
  form->CompoundFile().CloseFile(busy);
  Files contents = ReadContents(form->CompoundFile());
  EXPECT_EQ(contents["a\\f.txt"], "new");  // still there
  EXPECT_EQ(contents["d\\a\\f.txt"], "old");
  EXPECT_EQ(form->Clipboard().size(), 1u);
}

TEST_F(ExplorerTest, PastingADirectoryCopiesItsTreeAndShowsIt) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\a\\");
  form->ActCopy->Execute();
  SelectDirectory(*form, "\\c\\");
  form->ActPaste->Execute();
  Files contents = ReadContents(form->CompoundFile());
  EXPECT_EQ(contents["c\\a\\y.txt"], "inside a");
  EXPECT_EQ(contents["c\\a\\b\\z.dat"], std::string(20000, 'z'));
  EXPECT_EQ(contents["a\\y.txt"], "inside a");
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(a(b),c(a(b)))"));
  // Pasting leaves the target directory selected, unlike creating a directory, which moves the
  // selection to the new one.
  EXPECT_EQ(form->CurrentDirectory(), "\\c\\");

  // Cut and pasted elsewhere it goes from its old place.
  SelectDirectory(*form, "\\c\\a\\");
  form->ActCut->Execute();
  SelectDirectory(*form, "\\");
  // The new directory becomes the current one, so the paste that follows goes into it without
  // another selection.
  form->ActCreateDirectory->Execute();
  form->ActPaste->Execute();
  contents = ReadContents(form->CompoundFile());
  // ReadContents lists a directory under its path with a closing backslash and an empty text, so
  // this key stands for the directory itself and not for a file in it.
  EXPECT_EQ(contents.count("c\\a\\"), 0u);
  EXPECT_EQ(contents["New Directory\\a\\b\\z.dat"], std::string(20000, 'z'));
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(a(b),c,New Directory(a(b)))"));
}

TEST_F(ExplorerTest, ADirectoryIsNotPastedIntoItself) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  Files before = ReadContents(form->CompoundFile());
  SelectDirectory(*form, "\\a\\");
  form->ActCut->Execute();
  // The root is refused as well, because \a pasted into its own parent would land on \a again. The
  // cut is made once before the loop: a refused paste keeps the clipboard, so each round tries the
  // same entry.
  for (const char* into : {"\\a\\", "\\a\\b\\", "\\"}) {  // itself, below itself, onto itself
    // Messages pile up in the script, so they are cleared to compare just the one of this round.
    script.Messages.clear();
    SelectDirectory(*form, into);
    form->ActPaste->Execute();
    EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Cannot paste directory \\a into itself.")}) << into;
  }
  EXPECT_EQ(ReadContents(form->CompoundFile()), before);
  EXPECT_EQ(form->Clipboard().size(), 1u);
}

TEST_F(ExplorerTest, DeletingFilesAsksFirstAndReportsWhatCannotGo) {
  MakeContainer(File("a.qlnd"), {{}, {{"one", "1"}, {"two", "2"}, {"three", "3"}}});
  auto form = MakeForm({File("a.qlnd")});
  SelectFiles(*form, {"one"});
  // The answer No must leave all three files in place. The question names the file when one is
  // selected, while the later deletion of two asks about "selected files" in general.
  script.MessageAnswers = {gui::mrNo};
  form->ActDelete->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Do you really want to delete file: \\one?"));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtConfirmation);
  EXPECT_EQ(script.Messages[0].Buttons, gui::mbYes | gui::mbNo);
  EXPECT_EQ(form->ListView->Count(), 3);

  // The open handle keeps "two" from being deleted, while "one" in the same selection can go.
  int32_t busy = form->CompoundFile().OpenFile("\\two", 0);
  SelectFiles(*form, {"one", "two"});
  script.Messages.clear();
  script.MessageAnswers = {gui::mrYes};
  form->ActDelete->Execute();
  form->CompoundFile().CloseFile(busy);
  // One failure does not stop or undo the rest: "one" is gone, "two" remains, and a single message
  // follows the question, without naming the item.
  EXPECT_EQ(script.MessageTexts(), (QStringList{"Do you really want to delete selected files?",
                                                "Cannot delete item(s)."}));
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"three", "two"}));
}

TEST_F(ExplorerTest, DeletingADirectoryTakesItsContentAndItsNode) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\a\\");
  form->TreeView->setFocus();
  script.MessageAnswers = {gui::mrYes};
  form->ActDelete->Execute();
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Do you really want to delete directory \\a and content?")});
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(c)"));
  // The selected node has disappeared, so the selection moves to its parent, here the root, and
  // the list shows the root's files again.
  EXPECT_EQ(form->CurrentDirectory(), "\\");
  EXPECT_EQ(ReadContents(form->CompoundFile()), (Files{{"c\\", ""}, {"x.txt", "hello"}}));
  EXPECT_EQ(ListNames(*form->ListView), QStringList{"x.txt"});
}

TEST_F(ExplorerTest, RenamingAFileAsksForTheNameAndRefusesWhatWouldLoseAFile) {
  MakeContainer(File("a.qlnd"), {{"sub"}, {{"a.txt", "A"}, {"b.txt", "B"}}});
  auto form = MakeForm({File("a.qlnd")});
  SelectFiles(*form, {"a.txt"});
  script.InputAnswers = {QStringLiteral("new.txt")};
  form->ActRename->Execute();
  ASSERT_EQ(script.Inputs.size(), 1u);
  EXPECT_EQ(script.Inputs[0].Caption, QStringLiteral("Rename File"));
  EXPECT_EQ(script.Inputs[0].Prompt, QStringLiteral("New Name"));
  // The dialog opens with the present name as its value, so the user can edit it instead of typing
  // it anew.
  EXPECT_EQ(script.Inputs[0].Value, QStringLiteral("a.txt"));
  EXPECT_EQ(form->ListView->Selected()->text(0), QStringLiteral("new.txt"));

  // The first three names are taken: b.txt exactly, B.TXT when case is ignored, and sub by a
  // directory, since files and directories share their names. The last three cannot serve as a
  // name: empty, with a delimiter inside, and the parent reference. They are refused without a
  // message, which is why six attempts give three messages below.
  for (const char* refused : {"b.txt", "B.TXT", "sub", "", "x\\y", ".."}) {
    script.InputAnswers = {QString::fromLatin1(refused)};
    form->ActRename->Execute();
    EXPECT_EQ(form->ListView->Selected()->text(0), QStringLiteral("new.txt")) << refused;
  }
  script.InputAnswers = {std::nullopt};  // Cancel
  form->ActRename->Execute();
  EXPECT_EQ(ReadContents(form->CompoundFile()), (Files{{"b.txt", "B"}, {"new.txt", "A"}, {"sub\\", ""}}));
  EXPECT_EQ(script.MessageTexts(), (QStringList{"Cannot rename new.txt: b.txt exists already.",
                                                "Cannot rename new.txt: B.TXT exists already.",
                                                "Cannot rename new.txt: sub exists already."}));

  // The comparison that ignores case and refused B.TXT would find the file itself here, so the
  // entry being renamed must not count as a collision.
  script.InputAnswers = {QStringLiteral("NEW.txt")};  // a change of case is a rename
  form->ActRename->Execute();
  EXPECT_EQ(ReadContents(form->CompoundFile()).count("NEW.txt"), 1u);
}

TEST_F(ExplorerTest, RenamingADirectoryMovesItsContent) {
  MakeContainer(File("a.qlnd"), kTree);
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\a\\");
  script.InputAnswers = {QStringLiteral("moved")};
  form->ActRename->Execute();
  EXPECT_EQ(script.Inputs[0].Caption, QStringLiteral("Rename Directory"));
  EXPECT_EQ(script.Inputs[0].Value, QStringLiteral("a"));
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(moved(b),c)"));
  Files contents = ReadContents(form->CompoundFile());
  EXPECT_EQ(contents.count("a\\"), 0u);
  EXPECT_EQ(contents["moved\\y.txt"], "inside a");
  EXPECT_EQ(contents["moved\\b\\z.dat"], std::string(20000, 'z'));

  SelectDirectory(*form, "\\moved\\");
  // It differs from the existing c only in case, which is enough for a refusal.
  script.InputAnswers = {QStringLiteral("C")};  // exists
  form->ActRename->Execute();
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Cannot rename moved: C exists already.")});
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(moved(b),c)"));
}

TEST_F(ExplorerTest, InPlaceRenamingRenamesAndSortsOrKeepsTheOldName) {
  MakeContainer(File("a.qlnd"), {{"d", "e"}, {{"a.txt", "A"}, {"b.txt", "B"}}});
  auto form = MakeForm({File("a.qlnd")});
  form->show();
  // Qt gives the keyboard focus only to widgets of the active window. The name is committed when
  // the editor loses the focus, so without a shown and active window the steps below would not
  // reach the commit.
  QApplication::setActiveWindow(form.get());
  SelectFiles(*form, {"a.txt"});
  form->ListView->setCurrentItem(form->ListView->Selected());
  form->ListView->setFocus();
  ASSERT_TRUE(form->ListView->EditSelected());
  // The editor is a child of the list's viewport and exists only while a name is being edited.
  auto* editor = form->ListView->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("z.txt"));
  form->TreeView->setFocus();  // leaving the list commits the name
  // The commit may still wait in the event queue; the list and the container are looked at once it
  // has run.
  qlntest::ProcessEvents();
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"b.txt", "z.txt"}));
  EXPECT_EQ(ReadContents(form->CompoundFile())["z.txt"], "A");

  QTreeWidgetItem* d = SelectDirectory(*form, "\\d\\");
  QString text = QStringLiteral("e");
  // The text is passed by reference and works both ways: the handler reads the wanted name from it
  // and leaves in it the name the node has to show. "e" is taken, so "d" comes back; the free "f"
  // stays as it is.
  form->TreeView->OnEdited(d, text);  // refused: the old name stays
  EXPECT_EQ(text, QStringLiteral("d"));
  text = QStringLiteral("f");
  form->TreeView->OnEdited(d, text);
  EXPECT_EQ(text, QStringLiteral("f"));
  EXPECT_TRUE(form->CompoundFile().DirectoryExists("\\f"));
}

TEST_F(ExplorerTest, AddingFilesStopsAtTheFirstError) {
  MakeContainer(File("a.qlnd"), {{"in"}, {}});
  WriteOSFile(File("one.txt"), "first");
  WriteOSFile(File("big.bin"), std::string(3 << 20, 'b'));  // more than one piece
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\in\\");
  // The order of the answers is the order of adding: two files that work, one that does not exist,
  // and one that must no longer be reached.
  script.FileAnswers = {{QFile("one.txt"), QFile("big.bin"), QFile("missing.txt"), QFile("later.txt")}};
  // The last file does exist, so its absence from the list can only come from the stop at
  // missing.txt.
  WriteOSFile(File("later.txt"), "never added");
  form->ActAddFile->Execute();
  const gui::FileDialogRequest& asked = script.FileDialogs.at(0);
  EXPECT_EQ(asked.Filter, QStringLiteral("Alle Dateien (*.*)|*.*"));
  EXPECT_EQ(asked.DefaultExt, QStringLiteral("*.*"));
  EXPECT_TRUE(asked.AllowMultiSelect);
  ASSERT_EQ(script.Messages.size(), 1u);
  // The comparison ends at the line break; the reason that follows it is left open.
  EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("Can not add file: ") + QFile("missing.txt") +
                                                 QStringLiteral("\n\r")))
      << script.Messages[0].Text.toStdString();
  // Files added before the error stay in the container; nothing is rolled back.
  EXPECT_EQ(ListNames(*form->ListView), (QStringList{"big.bin", "one.txt"}));
  Files contents = ReadContents(form->CompoundFile());
  EXPECT_EQ(contents["in\\one.txt"], "first");
  EXPECT_EQ(contents["in\\big.bin"], std::string(3 << 20, 'b'));
  // No override cursor may remain, even when adding ends with an error; otherwise the whole
  // application would keep showing it.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExplorerTest, AddingADirectoryTakesSubdirectoriesOnlyWithRecurseAndNeverLoops) {
  std::filesystem::create_directories(File("src/sub/deeper"));
  WriteOSFile(File("src/top.txt"), "top");
  WriteOSFile(File("src/sub/inner.txt"), "inner");
  WriteOSFile(File("src/sub/deeper/deep.txt"), "deep");
  // The link src/sub/back points to src, so a walk that followed it would reach sub and back again
  // without end.
  std::filesystem::create_directory_symlink(File("src"), File("src/sub/back"));  // a loop
  MakeContainer(File("a.qlnd"), {{"t"}, {}});
  auto form = MakeForm({File("a.qlnd")});

  SelectDirectory(*form, "\\t\\");
  script.FolderAnswers = {QFile("src")};
  form->ActAddDirectory->Execute();
  EXPECT_EQ(script.FolderDialogs.at(0).Caption, QStringLiteral("Select Directory to Add"));
  // The content of src goes straight into \t\, without a directory named src. With Recurse off,
  // sub is left out altogether and not even made as an empty directory.
  EXPECT_EQ(ReadContents(form->CompoundFile()), (Files{{"t\\", ""}, {"t\\top.txt", "top"}}));

  form->Recurse = true;
  SelectDirectory(*form, "\\");
  script.FolderAnswers = {QFile("src")};
  form->ActAddDirectory->Execute();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  Files contents = ReadContents(form->CompoundFile());
  EXPECT_EQ(contents["sub\\inner.txt"], "inner");
  EXPECT_EQ(contents["sub\\deeper\\deep.txt"], "deep");
  EXPECT_EQ(contents["top.txt"], "top");
  // The link is skipped and adds no directory. The empty message list above shows that skipping it
  // does not count as an error.
  EXPECT_EQ(contents.count("sub\\back\\"), 0u);
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(t,sub(deeper))"));
  EXPECT_EQ(form->CurrentDirectory(), "\\");
}

TEST_F(ExplorerTest, AddingADirectoryStopsAtTheFirstErrorAndNamesIt) {
  std::filesystem::create_directories(File("src/sub"));
  WriteOSFile(File("src/sub/inner.txt"), "inner");
  std::filesystem::create_directories(File("broken"));
  // The link leads to a file that does not exist. The folder lists it, but it cannot be read, so
  // adding fails after the walk has found its name.
  std::filesystem::create_symlink(File("nowhere.txt"), File("broken/gone.txt"));
  // A file already holds the name sub, so the directory of that name cannot be created when src is
  // added.
  MakeContainer(File("a.qlnd"), {{}, {{"sub", "a file where the directory should go"}}});
  auto form = MakeForm({File("a.qlnd")});
  form->Recurse = true;

  script.FolderAnswers = {QFile("src")};
  form->ActAddDirectory->Execute();
  // There is one message only: after the directory fails, its inner.txt is not tried any more.
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Can not create directory: \\sub\n\r"
                                                              "Cannot create a file when that file already exists.")});
  script.Messages.clear();
  script.FolderAnswers = {QFile("broken")};
  form->ActAddDirectory->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("Can not add file: ") + QFile("broken") +
                                                 QStringLiteral("\\gone.txt\n\r")))
      << script.Messages[0].Text.toStdString();
  EXPECT_EQ(ReadContents(form->CompoundFile()), (Files{{"sub", "a file where the directory should go"}}));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExplorerTest, ExtractingOneFileOffersASaveDialogAndSeveralAskForAFolder) {
  MakeContainer(File("a.qlnd"), {{}, {{"report.csv", "a;b"}, {"notes", "n"}}});
  std::filesystem::create_directory(File("out"));
  auto form = MakeForm({File("a.qlnd")});
  SelectFiles(*form, {"report.csv"});
  // The file is saved under the name chosen in the dialog, not under the name it has in the
  // container.
  script.FileAnswers = {{QFile("out/saved.csv")}};
  form->ActExtractFile->Execute();
  const gui::FileDialogRequest& asked = script.FileDialogs.at(0);
  EXPECT_EQ(asked.DialogKind, gui::FileDialogRequest::Kind::Save);
  EXPECT_EQ(asked.Filter, QStringLiteral("Any File (*.*)|*.*"));
  // The default extension comes from the name of the file, without the dot: report.csv gives csv.
  EXPECT_EQ(asked.DefaultExt, QStringLiteral("csv"));
  EXPECT_EQ(asked.FileName, QStringLiteral("report.csv"));
  EXPECT_TRUE(asked.OverwritePrompt);
  EXPECT_EQ(ReadOSFile(File("out/saved.csv")), "a;b");

  // With two files a single name no longer fits, so a folder is asked for and each file keeps its
  // own name there.
  SelectFiles(*form, {"report.csv", "notes"});
  script.FolderAnswers = {QFile("out")};
  form->ActExtractFile->Execute();
  EXPECT_EQ(script.FolderDialogs.at(0).Caption, QStringLiteral("Select Destination Directory"));
  EXPECT_EQ(ReadOSFile(File("out/report.csv")), "a;b");
  EXPECT_EQ(ReadOSFile(File("out/notes")), "n");
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(ExplorerTest, ExtractingADirectoryIncludesSubdirectoriesWithRecurse) {
  MakeContainer(File("a.qlnd"), kTree);
  std::filesystem::create_directory(File("flat"));
  std::filesystem::create_directory(File("deep"));
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\a\\");
  script.FolderAnswers = {QFile("flat")};
  form->ActExtractDirectory->Execute();
  // What the directory holds goes directly into the chosen folder: flat/y.txt, not flat/a/y.txt.
  EXPECT_EQ(ReadOSFile(File("flat/y.txt")), "inside a");
  EXPECT_FALSE(std::filesystem::exists(File("flat/b")));

  form->Recurse = true;
  script.FolderAnswers = {QFile("deep")};
  form->ActExtractDirectory->Execute();
  EXPECT_EQ(ReadOSFile(File("deep/y.txt")), "inside a");
  EXPECT_EQ(ReadOSFile(File("deep/b/z.dat")), std::string(20000, 'z'));
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(ExplorerTest, ExtractingNeverWritesOutsideTheChosenFolder) {
  // A damaged container whose entry names climb out of a folder.
  MakeContainer(File("a.qlnd"), {{"d"}, {{"d\\aaaaaaaa", "escaped"}, {"d\\ok.txt", "fine"}}});
  const char evil[] = "..\\evil";
  // The placeholder name has 8 characters and the new one has 7, but sizeof counts its closing
  // zero as well, so exactly 8 bytes are replaced. The offset is looked up by the old name, which
  // the patch then destroys.
  Patch(File("a.qlnd"), EntryOffset(File("a.qlnd"), "aaaaaaaa"), evil, sizeof evil);
  // The chosen folder lies two levels deep, so a file that climbed out by one level would land in
  // out/ and could be seen there.
  std::filesystem::create_directories(File("out/in"));
  auto form = MakeForm({File("a.qlnd")});
  SelectDirectory(*form, "\\d\\");
  // If the form did not list the patched name, the checks below would pass without having tried
  // anything.
  ASSERT_TRUE(ListNames(*form->ListView).contains(QString::fromLatin1(evil)));

  form->Recurse = true;
  script.FolderAnswers = {QFile("out/in")};
  form->ActExtractDirectory->Execute();
  SelectFiles(*form, {QString::fromLatin1(evil), "ok.txt"});
  script.FolderAnswers = {QFile("out/in")};
  form->ActExtractFile->Execute();
  // Extracting the directory and extracting the selected files each report the bad name once, so
  // both paths must check it.
  EXPECT_EQ(script.Messages.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(File("out/evil")));
  EXPECT_FALSE(std::filesystem::exists(File("evil")));
}

TEST_F(ExplorerTest, ADirectoryThatRefersBackToAParentDoesNotLoop) {
  MakeContainer(File("a.qlnd"), {{"a", "a\\b"}, {{"a\\f", "f"}}});
  // Point b's entry at the chain of a: b is a again.
  std::string path = File("a.qlnd");
  int64_t aEntry = EntryOffset(path, "a");
  int32_t aStart;
  int64_t aSize;
  std::string bytes = ReadOSFile(path);
  // The start is read as 4 bytes at offset 105 of the entry and the size as 8 bytes at offset 81.
  // memcpy is used because these places in the buffer need not be aligned for the types.
  std::memcpy(&aStart, bytes.data() + aEntry + 105, 4);
  std::memcpy(&aSize, bytes.data() + aEntry + 81, 8);
  int64_t bEntry = EntryOffset(path, "b");
  Patch(path, bEntry + 105, &aStart, 4);
  Patch(path, bEntry + 81, &aSize, 8);

  auto form = MakeForm({path});
  // The tree shows b once and does not go on to a further b below it, although b now lists what a
  // lists.
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(a(b))"));
  SelectDirectory(*form, "\\a\\b\\");
  EXPECT_EQ(ListNames(*form->ListView), QStringList{"f"});

  script.MessageAnswers = {gui::mrYes};
  form->ActDelete->Execute();  // the walk notices and stops
  // The first message is the question, the second the error that ended the walk.
  ASSERT_EQ(script.Messages.size(), 2u);
  EXPECT_TRUE(script.Messages[1].Text.endsWith(QStringLiteral("refers back to one of its parent directories.")));

  SelectDirectory(*form, "\\a\\");
  form->ActCopy->Execute();
  SelectDirectory(*form, "\\");
  // The new directory is selected and so becomes the target of the paste. Pasting into the root
  // would be refused earlier, because a would land on itself.
  form->ActCreateDirectory->Execute();
  script.Messages.clear();
  form->ActPaste->Execute();  // the copy notices too
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_TRUE(script.Messages[0].Text.endsWith(QStringLiteral("refers back to one of its parent directories.")));
}

TEST_F(ExplorerTest, NestedDirectoriesWithEqualListingsAreNotTakenForALoop) {
  // "New Directory" made four times in a row nests them, and made within the
  // same two seconds each level lists the same: one "New Directory" of one
  // entry with the same time. None of them refers back to a parent.
  MakeContainer(File("a.qlnd"), {{"n", "n\\n", "n\\n\\n", "n\\n\\n\\n"}, {}});
  std::string path = File("a.qlnd");
  std::string bytes = ReadOSFile(path);
  double time = 45000.5;
  // The length 2 is needed because the text would otherwise end at its zero. A hit counts only at
  // the start of an entry: past the first 8192 bytes and at a multiple of 109 from the start of
  // its page. Offset 8301 qualifies, as 8301 - 8192 = 109; offset 8242 does not. The equal time
  // goes to offset 97 of each entry found.
  for (size_t at = bytes.find(std::string("n\0", 2)); at != std::string::npos;
       at = bytes.find(std::string("n\0", 2), at + 1))
    if (at >= 8192 && (at % 8192) % 109 == 0) Patch(path, static_cast<int64_t>(at) + 97, &time, sizeof time);

  auto form = MakeForm({path});
  EXPECT_EQ(TreeText(form->TreeView->topLevelItem(0)), QStringLiteral("a.qlnd(n(n(n(n))))"));
  SelectDirectory(*form, "\\n\\");
  form->ActCopy->Execute();
  SelectDirectory(*form, "\\");
  form->ActCreateDirectory->Execute();
  form->ActPaste->Execute();
  // All four levels must arrive; a loop detected by mistake would have ended the copy earlier.
  EXPECT_TRUE(form->CompoundFile().DirectoryExists("\\New Directory\\n\\n\\n\\n"));
  SelectDirectory(*form, "\\n\\");
  script.MessageAnswers = {gui::mrYes};
  form->ActDelete->Execute();
  // The one message is the question. An error about a loop would be a second one.
  EXPECT_EQ(script.Messages.size(), 1u) << script.MessageTexts().join("|").toStdString();
  EXPECT_FALSE(form->CompoundFile().DirectoryExists("\\n"));
}

}  // namespace
}  // namespace explorertest
