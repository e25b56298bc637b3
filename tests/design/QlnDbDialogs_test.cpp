// The database location and password dialogs: the new-database dialog's
// checks (what it creates and what it refuses), the select-database and
// database-name dialogs with their browse menus, the password dialog and
// the process-wide password prompt opening protected tables of both kinds.
#include "QlnDbDialogs.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QStyle>
#include <filesystem>
#include <fstream>

#include "DesignFixture.h"
#include "QlnTable.h"
#include "platform/vlShared.h"

namespace {

using designtest::DbKind;
using designtest::Script;
using QlnDbDialogs::TCreateDBDialog;
namespace fs = std::filesystem;

class CreateDBDialogTest : public designtest::DesignTest {};

// The same dialog object runs twice, first through a direct OKBtnClick and then through ShowModal,
// so the second run also shows that a declined confirmation leaves the typed location and the
// chosen kind in place.
TEST_F(CreateDBDialogTest, ADirectoryDatabaseIsMadeAfterTheConfirmation) {
  TCreateDBDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create a New Quillon Database"));
  EXPECT_TRUE(dialog.SingleFileBtn->isChecked());
  EXPECT_EQ(dialog.SingleFileBtn->text(), QStringLiteral("Single-File Database"));
  EXPECT_EQ(dialog.DirectoryBtn->text(), QStringLiteral("Database Directory"));
  dialog.DirectoryBtn->setChecked(true);
  // The typed name has no extension and both of its parent directories are missing, so the checks
  // below look for typed + ".qlnd", and that directory can appear only if the parents are made as
  // well.
  const std::string typed = dir.File("new/deeper/mydb");
  dialog.LocationEdit->setText(QString::fromStdString(typed));

  // No: nothing is made and the dialog stays.
  script.MessageAnswers = {gui::mrNo};
  // False means that the dialog did not close. The answer has to be queued before the call,
  // because the scripted service replies from MessageAnswers while OKBtnClick is still running.
  EXPECT_FALSE(dialog.OKBtnClick());
  EXPECT_FALSE(fs::exists(typed + ".qlnd"));
  // This is an ASSERT because the next lines index Messages[0], which must not be touched when no
  // message was recorded.
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Directory does not exist, create it?"));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtConfirmation);
  EXPECT_EQ(script.Messages[0].Buttons, gui::mbYes | gui::mbNo);

  // Yes through the form shown modally: mydb.qlnd as a directory, with the
  // missing parents.
  script.MessageAnswers = {gui::mrYes};
  // The form script is queued before ShowModal because it runs inside the modal call; without it
  // nobody would press a button of the shown form.
  script.FormScripts.push_back(Script<TCreateDBDialog>([](TCreateDBDialog& shown) {
    EXPECT_TRUE(shown.DirectoryBtn->isChecked());
    // A window that the platform did not activate cannot have a focused child, so the focus is
    // checked only when the window is active.
    EXPECT_TRUE(shown.LocationEdit->hasFocus() || !shown.isActiveWindow());
    qlntest::SaveScreenshot(shown, QStringLiteral("design_CreateDBDialog"));
    shown.OKBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrOk);
  EXPECT_TRUE(fs::is_directory(typed + ".qlnd"));
  // Location() gives back the completed path, not the typed text, so a caller can open exactly the
  // directory that was made.
  EXPECT_EQ(dialog.Location(), typed + ".qlnd");
  EXPECT_FALSE(dialog.IsSingleFile());
  // Fails if the queued mrYes was left over, that is, if the directory had been made without
  // asking.
  EXPECT_TRUE(script.AllAnswersUsed());
}

TEST_F(CreateDBDialogTest, AnExistingFileIsRefusedWithTheBoxOfTheKind) {
  // The file on disk has the extension and the typed name has none. The collision shows only when
  // the check is made on the completed name: "taken" becomes "taken.qlnd" first.
  const std::string file = dir.File("taken.qlnd");
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before a dialog looks for it.
  std::ofstream(file) << "x";
  for (bool singleFile : {true, false}) {
    SCOPED_TRACE(singleFile);
    script.Messages.clear();
    // A new dialog for each pass keeps the result and the chosen kind of the first pass out of the
    // second, just as clearing Messages keeps the count at one.
    TCreateDBDialog dialog;
    (singleFile ? dialog.SingleFileBtn : dialog.DirectoryBtn)->setChecked(true);
    dialog.LocationEdit->setText(QString::fromStdString(dir.File("taken")));
    EXPECT_FALSE(dialog.OKBtnClick());
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text, QStringLiteral("A file with this name already exists."));
    // The text is the same for both kinds but the severity is not: a single file gives an
    // information box, a directory an error box.
    EXPECT_EQ(script.Messages[0].Type, singleFile ? gui::MsgDlgType::mtInformation : gui::MsgDlgType::mtError);
    EXPECT_EQ(dialog.result(), gui::mrNone);
    // The existing file must survive the refusal; a directory of the same name would make this
    // check fail.
    EXPECT_TRUE(fs::is_regular_file(file));
  }
}

TEST_F(CreateDBDialogTest, ASingleFileLocationGetsItsExtensionAndClosesWithoutMakingAnything) {
  TCreateDBDialog dialog;
  dialog.LocationEdit->setText(QString::fromStdString(dir.File("shop")));
  // No answer is queued because a single-file location closes without a question. The dialog hands
  // back the path and leaves the disk untouched, so a caller must not expect the file to exist
  // yet.
  EXPECT_TRUE(dialog.OKBtnClick());
  EXPECT_EQ(dialog.result(), gui::mrOk);
  EXPECT_EQ(dialog.Location(), dir.File("shop.qlnd"));
  EXPECT_TRUE(dialog.IsSingleFile());
  EXPECT_FALSE(fs::exists(dir.File("shop.qlnd")));
  EXPECT_TRUE(script.Messages.empty());

  // An extension of its own stays.
  TCreateDBDialog other;
  other.DirectoryBtn->setChecked(true);
  script.MessageAnswers = {gui::mrYes};
  // ".base" already counts as an extension, so nothing is appended and the directory is data.base,
  // not data.base.qlnd.
  other.LocationEdit->setText(QString::fromStdString(dir.File("data.base")));
  EXPECT_TRUE(other.OKBtnClick());
  EXPECT_TRUE(fs::is_directory(dir.File("data.base")));
}

TEST_F(CreateDBDialogTest, TypedLocationsAreCheckedBeforeAnythingIsMade) {
  // The refused inputs are an empty text, blanks alone, names containing <, | or ?, a path ending
  // in "..", and a valid directory followed by a name of blanks. Some file systems would accept
  // several of these, so the dialog has to refuse them itself.
  const std::vector<std::string> refused = {"", "   ", dir.File("a<b"), dir.File("a|b"), dir.File("x") + "/..",
                                            dir.File("q?"), dir.File("  ")};
  for (const std::string& location : refused) {
    for (bool singleFile : {true, false}) {
      SCOPED_TRACE(location + (singleFile ? " single" : " directory"));
      script.Messages.clear();
      script.MessageAnswers = {gui::mrYes};  // a confirmation would make it
      TCreateDBDialog dialog;
      (singleFile ? dialog.SingleFileBtn : dialog.DirectoryBtn)->setChecked(true);
      dialog.LocationEdit->setText(QString::fromStdString(location));
      EXPECT_FALSE(dialog.OKBtnClick());
      // Exactly one message shows that the refusal comes before the directory confirmation; had
      // the question been asked first, it would be the message recorded here.
      ASSERT_EQ(script.Messages.size(), 1u);
      EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Invalid database location."));
      EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
    }
  }
  // Seven locations with two kinds make fourteen attempts, and none of them may leave a file or
  // directory behind.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(CreateDBDialogTest, ADirectoryThatCannotBeMadeIsReportedAndTheDialogStays) {
  // A regular file stands where a parent directory would be needed, so the creation fails without
  // the test depending on access rights.
  std::ofstream(dir.File("plainfile")) << "x";
  TCreateDBDialog dialog;
  dialog.DirectoryBtn->setChecked(true);
  dialog.LocationEdit->setText(QString::fromStdString(dir.File("plainfile/mydb")));
  script.MessageAnswers = {gui::mrYes};
  EXPECT_FALSE(dialog.OKBtnClick());
  // Two messages are expected: the confirmation, answered with Yes, and then the report of the
  // failure, which is why the checks below use index 1.
  ASSERT_EQ(script.Messages.size(), 2u);
  EXPECT_EQ(script.Messages[1].Text,
            QString::fromStdString("Cannot create Quillon database directory \"" + dir.File("plainfile/mydb.qlnd") +
                                   "\"."));
  EXPECT_EQ(script.Messages[1].Type, gui::MsgDlgType::mtError);
  EXPECT_EQ(dialog.result(), gui::mrNone);
}

TEST_F(CreateDBDialogTest, TheBrowseButtonAsksForAFileOrADirectoryName) {
  TCreateDBDialog dialog;
  dialog.LocationEdit->setText(QString::fromStdString(dir.File("old")));
  // The answers are used in order: the first browse returns a file, and the empty list makes the
  // second one count as cancelled.
  script.FileAnswers = {{QString::fromStdString(dir.File("chosen.qlnd"))}, {}};
  dialog.BrowseBtn->click();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].DialogKind, gui::FileDialogRequest::Kind::Save);
  EXPECT_EQ(script.FileDialogs[0].Title, QStringLiteral("Enter a Database File Name"));
  EXPECT_EQ(script.FileDialogs[0].DefaultExt, QStringLiteral("qlnd"));
  EXPECT_EQ(script.FileDialogs[0].Filter, QStringLiteral("Quillon Database File (*.qlnd)|*.qlnd"));
  EXPECT_EQ(dialog.Location(), dir.File("chosen.qlnd"));

  // The same button now sends a different request, because the kind is looked up at the moment of
  // the click. Title, default extension and filter all follow the checked button.
  dialog.DirectoryBtn->setChecked(true);
  dialog.BrowseBtn->click();  // cancelled: the location stays
  ASSERT_EQ(script.FileDialogs.size(), 2u);
  EXPECT_EQ(script.FileDialogs[1].Title, QStringLiteral("Enter a Directory Name"));
  EXPECT_EQ(script.FileDialogs[1].DefaultExt, QString());
  EXPECT_EQ(script.FileDialogs[1].Filter, QStringLiteral("Database Directory|*"));
  EXPECT_EQ(dialog.Location(), dir.File("chosen.qlnd"));

  // Cancel always closes.
  dialog.CancelBtn->click();
  EXPECT_EQ(dialog.result(), gui::mrCancel);
}

class SelectDBDialogTest : public designtest::DesignTest {};

TEST_F(SelectDBDialogTest, TheMenuChoosesAFileOrADirectory) {
  QlnDbDialogs::TSelectDBDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Database"));
  // This check ties the menu to the button; the rest of the test triggers the menu's actions
  // directly, without popping it up.
  ASSERT_EQ(dialog.BrowseBtn->menu(), dialog.BrowseMenu);
  EXPECT_EQ(dialog.DatabaseFile1->text(), QStringLiteral("Database &File..."));
  EXPECT_EQ(dialog.DatabaseDirectory1->text(), QStringLiteral("Database &Directory..."));
  fs::create_directories(dir.File("sub"));
  dialog.LocationEdit->setText(QString::fromStdString(dir.File("sub/old.qlnd")));

  script.FileAnswers = {{QString::fromStdString(dir.File("sub/shop.qlnd"))}};
  dialog.DatabaseFile1->trigger();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  // The reference points into the recorded list, so it may be used only while no further file
  // dialog is recorded. The later browses in this test ask for folders, which go into a list of
  // their own.
  const gui::FileDialogRequest& request = script.FileDialogs[0];
  EXPECT_EQ(request.DialogKind, gui::FileDialogRequest::Kind::Open);
  EXPECT_EQ(request.Title, QStringLiteral("Select a Quillon Database File"));
  EXPECT_EQ(request.DefaultExt, QStringLiteral("qlnd"));
  EXPECT_EQ(request.Filter, QStringLiteral("Quillon Database File (*.qlnd)|*.qlnd"));
  // The starting directory is cut from the current text: "sub/old.qlnd" gives "sub/", with the
  // slash kept, although old.qlnd was never made.
  EXPECT_EQ(request.InitialDir, QString::fromStdString(dir.File("sub/")));
  EXPECT_EQ(dialog.Location(), dir.File("sub/shop.qlnd"));

  // One folder and then std::nullopt: the second browse is a cancelled one and must leave the
  // location alone.
  script.FolderAnswers = {QString::fromStdString(dir.File("sub")), std::nullopt};
  dialog.DatabaseDirectory1->trigger();
  ASSERT_EQ(script.FolderDialogs.size(), 1u);
  EXPECT_EQ(script.FolderDialogs[0].Caption, QStringLiteral("Database Directory..."));
  // The folder dialog gets the current text as it stands, here the path of the file chosen just
  // before, and not its directory part.
  EXPECT_EQ(script.FolderDialogs[0].Directory, QString::fromStdString(dir.File("sub/shop.qlnd")));
  EXPECT_EQ(dialog.Location(), dir.File("sub"));
  dialog.DatabaseDirectory1->trigger();  // cancelled
  EXPECT_EQ(dialog.Location(), dir.File("sub"));

  script.FormScripts.push_back(Script<QlnDbDialogs::TSelectDBDialog>([](auto& shown) {
    qlntest::SaveScreenshot(shown, QStringLiteral("design_SelectDBDialog"));
    shown.OKBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrOk);
}

class DatabaseNameDlgTest : public designtest::DesignTest {};

TEST_F(DatabaseNameDlgTest, ListsTheDatabaseComponentsButNotTheDefaultOne) {
  // The dialog is handed no list and finds the live database components by itself, so they are
  // made and named before it. The one without a name must not show up.
  QlnDataSet::TQlnDatabase shop(nullptr), archive(nullptr), unnamed(nullptr);
  shop.SetDatabaseName("Shop");
  archive.SetDatabaseName("Archive");
  QlnDbDialogs::TDatabaseNameDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Database Name"));
  QStringList items;
  for (int i = 0; i < dialog.DatabaseNameBox->count(); ++i) items << dialog.DatabaseNameBox->itemText(i);
  // The names come in the order in which the components were made, not sorted. The outer
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(items, (QStringList{QStringLiteral("Shop"), QStringLiteral("Archive")}));
  EXPECT_EQ(dialog.GetDatabaseName(), "Shop");
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(
      QStringLiteral("Choose a database name  from the list or browse for a new location.")));

  dialog.SetDatabaseName("Archive");
  EXPECT_EQ(dialog.GetDatabaseName(), "Archive");
  EXPECT_EQ(dialog.DatabaseNameBox->count(), 2);
  // An empty name is ignored and the earlier choice stays.
  dialog.SetDatabaseName("");
  EXPECT_EQ(dialog.GetDatabaseName(), "Archive");
  // A name that is not listed yet is added and selected, so the count goes from 2 to 3; "Archive"
  // above was found in the list and added nothing.
  dialog.SetDatabaseName(dir.File("elsewhere"));
  EXPECT_EQ(dialog.DatabaseNameBox->count(), 3);
  EXPECT_EQ(dialog.GetDatabaseName(), dir.File("elsewhere"));

  script.FileAnswers = {{QString::fromStdString(dir.File("picked.qlnd"))}};
  dialog.DatabaseFile1->trigger();
  EXPECT_EQ(script.FileDialogs.at(0).Filter, QStringLiteral("Quillon Database File (*.qlnd)|*.qlnd"));
  EXPECT_EQ(script.FileDialogs.at(0).DefaultExt, QStringLiteral("qlnd"));
  // The browse menu puts its result through the same box, so a picked path is read back with
  // GetDatabaseName like a listed name.
  EXPECT_EQ(dialog.GetDatabaseName(), dir.File("picked.qlnd"));
  script.FolderAnswers = {QString::fromStdString(dir.Path())};
  dialog.DatabaseDirectory1->trigger();
  EXPECT_EQ(script.FolderDialogs.at(0).Caption, QStringLiteral("Database Directory..."));
  EXPECT_EQ(dialog.GetDatabaseName(), dir.Path());

  script.FormScripts.push_back(Script<QlnDbDialogs::TDatabaseNameDlg>([](auto& shown) {
    qlntest::SaveScreenshot(shown, QStringLiteral("design_DatabaseNameDlg"));
    shown.CancelBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrCancel);
}

class PasswordDlgTest : public designtest::DesignTest {
 protected:
  // The requester belongs to the whole process and would outlive the test. Removing it here works
  // even when an ASSERT ended the test early, and removing it when none is installed is allowed.
  ~PasswordDlgTest() override { QlnDbDialogs::RemovePasswordRequester(); }

  // Types password and key into the password dialog and presses button.
  void Answer(const QString& password, const QString& key, bool ok) {
    // The lambda copies its arguments because it runs after Answer has returned, when the dialog
    // appears. Calls queue up, so two of them before one Open answer two prompts in a row.
    script.FormScripts.push_back(Script<QlnDbDialogs::TQlnPasswordDlg>([=](auto& shown) {
      shown.PasswordEdit->setText(password);
      shown.KeyEdit->setText(key);
      (ok ? shown.OKBtn : shown.CancelBtn)->click();
    }));
  }
};

TEST_F(PasswordDlgTest, TheDialogShowsItsValuesMaskedAndGivesBackWhatWasTyped) {
  // Both variables go in and out: their values fill the edits when the dialog opens, and OK writes
  // the typed ones back.
  std::string password = "old";
  int32_t key = 42;
  script.FormScripts.push_back(Script<QlnDbDialogs::TQlnPasswordDlg>([](auto& shown) {
    EXPECT_EQ(shown.windowTitle(), QStringLiteral("Quillon Password"));
    EXPECT_EQ(shown.TableEdit->text(), QStringLiteral("C:\\data\\Orders.dat"));
    EXPECT_TRUE(shown.TableEdit->isReadOnly());
    EXPECT_EQ(shown.PasswordEdit->text(), QStringLiteral("old"));
    EXPECT_EQ(shown.KeyEdit->text(), QStringLiteral("42"));
    EXPECT_EQ(shown.PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(shown.KeyEdit->echoMode(), QLineEdit::Password);
    for (QLineEdit* masked : {shown.PasswordEdit, shown.KeyEdit})
      EXPECT_EQ(masked->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, masked), '*');
    EXPECT_EQ(shown.OKBtn->text(), QStringLiteral("Ok"));
    EXPECT_EQ(shown.CancelBtn->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(shown.focusWidget(), shown.PasswordEdit);
    QStringList texts;
    // The template keyword is required because shown is a generic lambda parameter, which makes
    // findChildren a dependent name.
    for (QLabel* label : shown.template findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("The table is protected. Please enter the password. If the table is "
                                              "encrpyted you must enter a key as well.")));
    qlntest::SaveScreenshot(shown, QStringLiteral("design_QlnPasswordDlg"));
    shown.PasswordEdit->setText(QStringLiteral("secret"));
    shown.KeyEdit->setText(QStringLiteral("abc"));
    shown.OKBtn->click();
  }));
  EXPECT_TRUE(QlnDbDialogs::EnterQlnTablePassword("C:\\data\\Orders.dat", password, key));
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(key, 0);  // no integer

  struct Case {
    const char* typed;
    int32_t key;
  };
  // 2147483647 is the greatest int32_t and is taken even with blanks around it; one more overflows
  // and gives 0. "12x" is rejected as a whole instead of being read as 12, and "$10" is not read
  // as hexadecimal.
  for (const Case& c : {Case{"-5", -5}, Case{" 2147483647 ", 2147483647}, Case{"2147483648", 0}, Case{"12x", 0},
                        Case{"", 0}, Case{"$10", 0}}) {
    SCOPED_TRACE(c.typed);
    // Starting from 7 makes an expected 0 meaningful: the key was really overwritten and not just
    // left alone.
    key = 7;
    Answer(QStringLiteral("p"), QString::fromLatin1(c.typed), true);
    // A key text that is no integer does not stop OK; the call still returns true and the key is
    // simply 0.
    EXPECT_TRUE(QlnDbDialogs::EnterQlnTablePassword("t", password, key));
    EXPECT_EQ(key, c.key);
  }

  // Cancel: nothing changes.
  password = "kept";
  key = 9;
  Answer(QStringLiteral("typed"), QStringLiteral("1"), false);
  EXPECT_FALSE(QlnDbDialogs::EnterQlnTablePassword("t", password, key));
  EXPECT_EQ(password, "kept");
  EXPECT_EQ(key, 9);
}

TEST_F(PasswordDlgTest, TheRequesterIsInstalledAndRemovedExplicitly) {
  // This also relies on earlier tests in the process having removed their requester, which the
  // fixture's destructor takes care of.
  EXPECT_EQ(QlnDbDialogs::PasswordRequester(), nullptr);  // nothing at load
  QlnDbDialogs::InstallPasswordRequester();
  QlnDbDialogs::TPasswordRequester* requester = QlnDbDialogs::PasswordRequester();
  ASSERT_NE(requester, nullptr);
  // A second installation keeps the existing object, so a pointer fetched before it stays the
  // current one.
  QlnDbDialogs::InstallPasswordRequester();
  EXPECT_EQ(QlnDbDialogs::PasswordRequester(), requester);

  // The engine's callback reaches the dialog; Retry is OK.
  Answer(QStringLiteral("geheim"), QStringLiteral("3"), true);
  char buffer[41] = {};
  int32_t key = 0;
  // The callback returns 0 when the dialog was confirmed, and 1 when it was cancelled or no
  // requester is installed.
  EXPECT_EQ(QlnDataSet::PasswordCallback(99, "Orders", buffer, &key), 0);
  // The password is put in upper case on the callback's way. EnterQlnTablePassword itself does not
  // do that: it gave back "secret" as typed.
  EXPECT_STREQ(buffer, "GEHEIM");
  EXPECT_EQ(key, 3);
  Answer(QStringLiteral("x"), QString(), false);
  EXPECT_EQ(QlnDataSet::PasswordCallback(99, "Orders", buffer, &key), 1);
  EXPECT_EQ(script.Forms.size(), 2u);

  QlnDbDialogs::RemovePasswordRequester();
  EXPECT_EQ(QlnDbDialogs::PasswordRequester(), nullptr);
  EXPECT_EQ(QlnDataSet::PasswordCallback(99, "Orders", buffer, &key), 1);
  EXPECT_EQ(script.Forms.size(), 2u);  // nobody asked any more
  QlnDbDialogs::RemovePasswordRequester();
}

// WithParamInterface adds GetParam without bringing in a second testing::Test base, since
// PasswordDlgTest already descends from one.
class ProtectedTableTest : public PasswordDlgTest, public testing::WithParamInterface<DbKind> {};

TEST_P(ProtectedTableTest, OpensThroughThePrompt) {
  auto db = MakeDatabase("Vault", GetParam(), {"Secret.dat"}, "GEHEIM");  // the engine keeps passwords in upper case
  QlnDbDialogs::InstallPasswordRequester();
  QlnDataSet::TQlnTable table(nullptr);
  table.SetDatabaseName("Vault");
  table.SetTableName("Secret.dat");

  // Cancel: the open fails and says so.
  Answer(QStringLiteral("wrong"), QString(), false);
  // One cancelled prompt ends the attempt: the exception comes after a single form, with no second
  // question.
  EXPECT_ANY_THROW(table.Open());
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(script.Forms.size(), 1u);

  // A wrong password asks again; the right one opens the table.
  Answer(QStringLiteral("wrong"), QStringLiteral("0"), true);
  // Both answers are queued before the one Open call, which asks twice. "geheim" fits the table's
  // "GEHEIM" because the callback changes its case.
  Answer(QStringLiteral("geheim"), QStringLiteral("0"), true);
  table.Open();
  EXPECT_TRUE(table.Active());
  // Three forms in total: one from the cancelled open and two from the successful one.
  EXPECT_EQ(script.Forms, (std::vector<QString>(3, QStringLiteral("QlnPasswordDlg"))));
  EXPECT_TRUE(script.AllAnswersUsed());
  table.Close();
  db->Close();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ProtectedTableTest, testing::Values(DbKind::Directory, DbKind::Container),
                         designtest::KindName);

}  // namespace
