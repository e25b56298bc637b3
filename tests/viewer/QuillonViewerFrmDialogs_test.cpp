// The viewer's dialogs over real databases: new database, open and new
// table through the table assistant in both kinds of database, protected
// tables through the password prompt (from the command line, the assistant
// and the Reopen menu) and the about box; the actions' enabling after each
// step. Each dialog is also left as a screenshot over the window.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "CreateTableDlg.h"
#include "QlnDbDialogs.h"
#include "QuillonViewerFrm.h"
#include "ViewerFormFixture.h"
#include "platform/WinPaths.h"
#include "vlAboutDlg.h"

namespace {

using viewertest::Named;
using CreateTableDlg::TTableAssistantDlg;
using QlnDataSet::TQlnDatabaseType;
using QlnDataSet::TQlnDataType;
using QuillonViewerFrm::TQuillonViewerFrm;
using qlntest::Script;
namespace fs = std::filesystem;

// Which of the window's actions are enabled, in a fixed order (Close,
// Exit, Sort by, Empty, Delete, Rename, Filter, Locate | New Table, New
// Database, Open Table, Info), and the Table menu.
std::string DialogsEnabled(const TQuillonViewerFrm& form) {
  // For example "01000000 1111 no table menu" is a viewer without a table: of the first eight just
  // Exit is enabled, and the four actions that make or open something are available.
  std::string text;
  for (const gui::Action* action : {Named<gui::Action>(form, "CloseAct"), Named<gui::Action>(form, "ExitAct"), Named<gui::Action>(form, "SortByAct"), Named<gui::Action>(form, "EmptyTableAct"),
                                    Named<gui::Action>(form, "DeleteTableAct"), Named<gui::Action>(form, "RenameTableAct"), Named<gui::Action>(form, "FilterAct"), Named<gui::Action>(form, "LocateAct")})
    text += action->isEnabled() ? '1' : '0';
  text += ' ';
  for (const gui::Action* action : {Named<gui::Action>(form, "NewTableAct"), Named<gui::Action>(form, "NewDatabaseAct"), Named<gui::Action>(form, "OpenTableAct"), Named<gui::Action>(form, "InfoAct")})
    text += action->isEnabled() ? '1' : '0';
  // Reads the state of the menu's own action, which is the entry in the menu bar, not the state of
  // the actions inside the menu.
  return text + (Named<QMenu>(form, "TableMenu")->menuAction()->isEnabled() ? " table menu" : " no table menu");
}

// A screenshot of the viewer with the dialog shown over its middle.
void ScreenshotOver(QWidget& window, QWidget& dialog, const QString& name) {
  QPixmap shot = window.grab();
  const QPixmap over = dialog.grab();
  {
    // The painter has its own block because it must be finished with the pixmap before the label
    // below takes it.
    QPainter painter(&shot);
    // Centres the dialog: a window 800 wide and a dialog 300 wide give x = 250. A dialog larger
    // than the window gets a negative position and loses its edges in the picture.
    const QPoint at((shot.width() - over.width()) / 2, (shot.height() - over.height()) / 2);
    // The rectangle is one pixel larger than the dialog on each side and is painted first, so that
    // a thin grey frame remains visible around the dialog drawn over it.
    painter.fillRect(QRect(at, over.size()).adjusted(-1, -1, 1, 1), Qt::darkGray);
    painter.drawPixmap(at, over);
  }
  // The composed picture goes into a label of exactly its size because SaveScreenshot is given a
  // widget; another size would crop the picture or add a margin.
  QLabel picture;
  picture.setPixmap(shot);
  picture.resize(shot.size());
  qlntest::SaveScreenshot(picture, name);
}

// The helpers that answer dialogs only queue scripts. The scripts run later, when an action or the
// window's start opens the dialogs, so call the helpers beforehand and in the order in which the
// dialogs will appear.
class ViewerDialogsTest : public viewertest::ViewerFormTest {
 protected:
  // The assistant chooses name from its list (select mode) or takes it
  // typed (new-table mode) and closes with OK; screenshot: the viewer with
  // the assistant over it.
  void ChooseTable(TQuillonViewerFrm& form, const QString& name, const QString& screenshot = {}) {
    // The name and the screenshot name are captured by value because the script runs after
    // ChooseTable has returned. The form is captured by reference and must still exist when the
    // assistant opens.
    script.FormScripts.push_back(Script<TTableAssistantDlg>([&form, name, screenshot](TTableAssistantDlg& shown) {
      if (shown.DialogType() == CreateTableDlg::TTableDialogType::dtSelectTable) {
        // The match by prefix lets "Vault" find the list entry "Vault.dat". An index of -1 means
        // that no entry begins with the name.
        const int index = shown.TableNameBox->findText(name, Qt::MatchStartsWith);
        EXPECT_GE(index, 0) << name.toStdString();
        shown.TableNameBox->setCurrentIndex(index);
      } else {
        shown.TableNameEdit->setText(name);
      }
      if (!screenshot.isEmpty()) ScreenshotOver(form, shown, screenshot);
      // Clicks the button instead of closing the dialog directly, so the assistant's own handling
      // of OK takes part in the test.
      shown.OKBtn->click();
    }));
  }

  // The password prompt answered with password (OK) or cancelled.
  void AnswerPassword(const QString& password, bool ok = true) {
    script.FormScripts.push_back(Script<QlnDbDialogs::TQlnPasswordDlg>([=](auto& shown) {
      // The password is typed in both cases. With ok false the right password stands in the field
      // and Cancel is clicked, which shows that cancelling counts and not the text.
      shown.PasswordEdit->setText(password);
      (ok ? shown.OKBtn : shown.CancelBtn)->click();
    }));
  }

  // Makes the table Vault (ID, Secret) with one record, protected by the
  // password "geheim", in the database at location.
  static void MakeVault(const std::string& location, TQlnDatabaseType type) {
    // Works with its own database and table components, without a viewer window, so a test can
    // call it before the window exists.
    QlnDataSet::TQlnDatabase db(nullptr);
    // The table below finds this database by its name, so the two SetDatabaseName calls have to
    // agree.
    db.SetDatabaseName("VaultMaker");
    db.SetDatabaseType(type);
    db.SetLocation(location);
    // Makes the database when nothing exists at the location yet; an existing one is used as it
    // is.
    if (!fs::exists(location)) db.CreateDatabase();
    db.Open();
    QlnDataSet::TQlnTable table(nullptr);
    table.SetDatabaseName("VaultMaker");
    // In a single-file database the table is named without extension here, in a directory database
    // by its file name.
    table.SetTableName(type == TQlnDatabaseType::dbtSingleFile ? "Vault" : "Vault.dat");
    // The password, the table level and the fields are set before CreateTable, because the table
    // is created from them.
    table.SetPassword("geheim");
    table.SetTableLevel(3);
    table.FieldDefsQln().Add("ID", TQlnDataType::dtInteger, 0, false);
    table.FieldDefsQln().Add("Secret", TQlnDataType::dtString, 20, false);
    table.CreateTable();
    table.Open();
    table.Append();
    table.FieldByName("ID")->SetAsInteger(7);
    table.FieldByName("Secret")->SetAsString("the recipe");
    table.Post();
    // The table is closed before its database, and both before the method returns, so the viewer
    // under test opens them afresh.
    table.Close();
    db.Close();
  }

  // A table designer that makes the table with two columns, or does
  // nothing and answers Cancel; counts its calls.
  void InstallDesigner(TQuillonViewerFrm& form, bool ok) {
    // Replaces the designer installed before, if there was one. A test can therefore begin with a
    // designer that cancels and go on with one that makes the table.
    form.NewTableDesigner = [this, ok](QlnDataSet::TQlnTable& table) {
      ++designerCalls;
      // The table must arrive prepared but empty: its level set, and no definitions left over from
      // the table that was shown before. Otherwise the new table would inherit them.
      EXPECT_EQ(table.TableLevel(), 3);
      EXPECT_EQ(table.FieldDefsQln().Count(), 0);
      // Nor the indexes of the table shown before.
      EXPECT_EQ(table.IndexDefs().Count(), 0);
      // Noted before the cancel branch, so a test can check the name handed over even when no
      // table is made.
      designedName = table.TableName();
      // Leaves before CreateTable, so a cancelled design leaves nothing in the database.
      if (!ok) return false;
      table.FieldDefsQln().Add("Code", TQlnDataType::dtInteger, 0, false);
      table.FieldDefsQln().Add("Name", TQlnDataType::dtString, 30, false);
      table.CreateTable();
      return true;
    };
  }

  // Reads the current record of the open table. MakeVault writes a single record, so after opening
  // that is the one with the known text.
  std::string Secret(TQuillonViewerFrm& form) { return form.Table().FieldByName("Secret")->AsString(); }

  // Not reset by InstallDesigner, so it counts over the designers a test installs in turn: one
  // cancelled and one successful design give 2.
  int designerCalls = 0;
  std::string designedName;
};

// --- new database --------------------------------------------------------------

TEST_F(ViewerDialogsTest, NewDatabaseMakesADirectoryAfterTheQuestionAndRefusesAnExistingFile) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Orders.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(DialogsEnabled(*form), "11111111 1111 table menu");
  // The current directory belongs to the whole process. It is remembered here and restored at the
  // end, because the relative name typed below needs a known starting point.
  const std::string before = win::GetCurrentDirectory();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));

  // A directory database named without extension: mydb.qlnd after the
  // question, relative to the current directory.
  script.MessageAnswers = {gui::mrYes};
  // The dialog gets "mydb" and the expected result is the directory mydb.qlnd, so both the added
  // extension and the resolution against the current directory are covered.
  script.FormScripts.push_back(Script<QlnDbDialogs::TCreateDBDialog>([&](QlnDbDialogs::TCreateDBDialog& shown) {
    shown.DirectoryBtn->setChecked(true);
    shown.LocationEdit->setText(QStringLiteral("mydb"));
    ScreenshotOver(*form, shown, QStringLiteral("viewer-new-database"));
    shown.OKBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewDatabaseAct")->Execute());
  EXPECT_TRUE(fs::is_directory(dir.File("mydb.qlnd")));
  EXPECT_EQ(script.MessageTexts(),
            (QStringList{"Directory does not exist, create it?",
                         QString::fromStdString("New database created:\r\n" + dir.File("mydb.qlnd"))}));
  EXPECT_EQ(script.Forms, std::vector<QString>{"CreateDBDialog"});
  // What was shown is closed.
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  // The title has lost the table name, while the Database properties checked next already point to
  // the new location: the viewer has a database but no table.
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer");
  EXPECT_EQ(form->Database().Location(), dir.File("mydb.qlnd"));
  EXPECT_EQ(form->Database().DatabaseType(), TQlnDatabaseType::dbtDirectory);
  EXPECT_EQ(DialogsEnabled(*form), "01000000 1111 no table menu");

  // A single-file database on a file that exists: refused in an
  // information box, the dialog stays until Cancel, nothing is made.
  qlntest::WriteHostFile(dir.File("taken.qlnd"), "not a database");
  // The script collects messages over the whole test, so the list is emptied to compare just those
  // of the next step.
  script.Messages.clear();
  script.FormScripts.push_back(Script<QlnDbDialogs::TCreateDBDialog>([&](QlnDbDialogs::TCreateDBDialog& shown) {
    shown.SingleFileBtn->setChecked(true);
    shown.LocationEdit->setText(QString::fromStdString(dir.File("taken.qlnd")));
    shown.OKBtn->click();
    // The refusal must leave the dialog open. The script then has to cancel it itself, or the
    // modal dialog would not return.
    EXPECT_TRUE(shown.isVisible());
    shown.CancelBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewDatabaseAct")->Execute());
  ASSERT_EQ(script.MessageTexts(), QStringList{"A file with this name already exists."});
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtInformation);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("taken.qlnd")), "not a database");
  EXPECT_EQ(form->Database().Location(), dir.File("mydb.qlnd"));

  // A single-file database: the file is made; its first table is then
  // made through the assistant and opens.
  script.Messages.clear();
  script.FormScripts.push_back(Script<QlnDbDialogs::TCreateDBDialog>([&](QlnDbDialogs::TCreateDBDialog& shown) {
    // Unlike the directory database, this one is made without a question: the message list below
    // holds nothing but the report. "stock" becomes the file stock.qlnd.
    shown.SingleFileBtn->setChecked(true);
    shown.LocationEdit->setText(QString::fromStdString(dir.File("stock")));
    shown.OKBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewDatabaseAct")->Execute());
  EXPECT_EQ(script.MessageTexts(),
            QStringList{QString::fromStdString("New database created:\r\n" + dir.File("stock.qlnd"))});
  EXPECT_TRUE(fs::is_regular_file(dir.File("stock.qlnd")));
  EXPECT_EQ(form->Database().DatabaseType(), TQlnDatabaseType::dbtSingleFile);
  InstallDesigner(*form, true);
  ChooseTable(*form, QStringLiteral("Parts"));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
  EXPECT_EQ(designerCalls, 1);
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Parts");
  // Recent tables are kept newest first. An entry of a single-file database joins file and table
  // with a bar, that of a directory database is the plain path of the table.
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(), dir.File("stock.qlnd") + "|Parts");

  // Cancel: nothing changes.
  script.Messages.clear();
  // No script is queued for this dialog, which therefore ends as cancelled. The action still
  // reports that it ran, and the Parts table stays open.
  EXPECT_TRUE(Named<gui::Action>(*form, "NewDatabaseAct")->Execute());
  EXPECT_TRUE(script.Messages.empty());
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(before)));
  EXPECT_TRUE(script.AllAnswersUsed());
}

// --- open and new table -----------------------------------------------------------

TEST_F(ViewerDialogsTest, AFreshViewerOpensATableFileThroughTheAssistantsLocationButton) {
  std::string shop = MakeShop();
  auto form = MakeForm();
  EXPECT_EQ(DialogsEnabled(*form), "01000000 1111 no table menu");
  // Queued ahead for the file dialog that the click on the location button opens from inside the
  // assistant's script below.
  script.FileAnswers = {QStringList{QString::fromStdString(shop + "/Products.dat")}};
  bool buttonShown = false;
  script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
    EXPECT_EQ(shown.windowTitle(), "Select a Quillon Table");
    EXPECT_FALSE(shown.DatabasePanel->isVisible());
    // Copied to a local variable because the dialog is gone by the time Execute returns and the
    // value is checked.
    buttonShown = shown.BrowseBtn->isVisible();
    shown.BrowseBtn->click();
    ScreenshotOver(*form, shown, QStringLiteral("viewer-open-table-assistant"));
    shown.OKBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "OpenTableAct")->Execute());
  EXPECT_TRUE(buttonShown);
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Products.dat");
  // Choosing a file also sets the viewer's database: its location becomes the directory of
  // Products.dat. That is why the next assistant offers a list of tables.
  EXPECT_EQ(form->Database().Location(), shop);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "20");
  EXPECT_EQ(DialogsEnabled(*form), "11111111 1111 table menu");

  // With a location: its tables to choose from, no location button.
  script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
    buttonShown = shown.BrowseBtn->isVisible();
    shown.TableNameBox->setCurrentIndex(shown.TableNameBox->findText("Customers", Qt::MatchStartsWith));
    shown.OKBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "OpenTableAct")->Execute());
  EXPECT_FALSE(buttonShown);
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Customers.dat");
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "40");

  // Cancel keeps the table shown.
  EXPECT_TRUE(Named<gui::Action>(*form, "OpenTableAct")->Execute());
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Customers.dat");
  // Three openings, the cancelled one included: the script records a dialog when it is shown,
  // whatever its answer.
  EXPECT_EQ(script.Forms, std::vector<QString>(3, "TableAssistantDlg"));
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(script.AllAnswersUsed());
}

// With a location set, a name with a directory part (absolute or
// relative) typed into Open > Table moves the viewer to that directory
// first; the table name then has to stay inside it.
TEST_F(ViewerDialogsTest, OpenTableTypedWithADirectoryMovesToThatDirectory) {
  const std::string shop = MakeShop();
  // A second shop in a sibling directory of the first, with the same table names. The typed
  // "../other" and "../shop" paths rely on the two lying side by side.
  const std::string other = MakeShop("other");
  auto form = MakeForm({shop + "/Orders.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  auto* openTable = Named<gui::Action>(*form, "OpenTableAct");
  auto* records = Named<QLabel>(*form, "StatusPanel1");
  ASSERT_TRUE(openTable != nullptr && records != nullptr);
  // Types a name into the editable box, as opposed to choosing an entry. The typed text is
  // captured by value, since the script holds it beyond the statement that queues it.
  const auto typeName = [&](const std::string& typed) {
    script.FormScripts.push_back(Script<TTableAssistantDlg>([typed](TTableAssistantDlg& shown) {
      shown.TableNameBox->setEditText(QString::fromStdString(typed));
      shown.OKBtn->click();
      // After a success the assistant is already closed. If it refused the name, Cancel ends it,
      // and the checks after the call fail instead of the test waiting in a modal dialog.
      if (shown.isVisible()) shown.CancelBtn->click();
    }));
    EXPECT_TRUE(openTable->Execute());
  };
  typeName(other + "/Products.dat");
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Products.dat");
  EXPECT_EQ(records->text(), "20");
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(), other + "/Products.dat");
  // A relative name with a directory part, from the new location.
  typeName("../shop/Customers.dat");
  // The viewer now stands in the other directory, so "../shop/Customers.dat" leads back to the
  // first shop. The recent entry expected next is the resolved path, without the dots.
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(), shop + "/Customers.dat");
  EXPECT_EQ(records->text(), "40");
  // Even after DataSet > Close (the location stays set).
  EXPECT_TRUE(Named<gui::Action>(*form, "CloseAct")->Execute());
  typeName(other + "/Orders.dat");
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(), other + "/Orders.dat");
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
}

// A typed name whose table part would lead out of the directory it names
// is refused, named as typed; the viewer stays where it was.
TEST_F(ViewerDialogsTest, OpenTableRefusesATypedNameThatLeadsOutOfItsDirectory) {
  const std::string shop = MakeShop();
  const std::string other = MakeShop("other");
  auto form = MakeForm({shop + "/Orders.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  // Two names whose table part is "..", one absolute and one relative, and two that end in a slash
  // and so have an empty table part. The four must be refused alike.
  for (const std::string& typed : {other + "/..", std::string("../other/.."), other + "/", std::string("sub/")}) {
    SCOPED_TRACE(typed);
    script.Messages.clear();
    bool stayedOpen = false;
    script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
      shown.TableNameBox->setEditText(QString::fromStdString(typed));
      shown.OKBtn->click();
      stayedOpen = shown.isVisible();
      // One picture is enough, so it is taken in the first round alone, while the refused dialog
      // is still open.
      if (typed == other + "/..") ScreenshotOver(*form, shown, QStringLiteral("viewer-open-table-refused"));
      if (stayedOpen) shown.CancelBtn->click();
    }));
    EXPECT_TRUE(Named<gui::Action>(*form, "OpenTableAct")->Execute());
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(script.MessageTexts(),
              QStringList{QString::fromStdString("Table name \"" + typed + "\" leads out of the database.")});
    EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
    EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Orders.dat");
    // The other directory exists, yet the location is still the first shop: a refused name must
    // not move the viewer halfway.
    EXPECT_EQ(form->Database().Location(), shop);
  }
}

// New Table with a typed path of an existing table asks before anything
// is replaced, wherever the path leads; No keeps the assistant open.
TEST_F(ViewerDialogsTest, NewTableTypedWithADirectoryAsksBeforeReplacingATable) {
  const std::string shop = MakeShop();
  const std::string other = MakeShop("other");
  auto form = MakeForm({shop + "/Orders.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  // The contents before the test, compared at the end to show that declining the question left the
  // table file unchanged in both rounds.
  const std::string products = qlntest::ReadHostFile(other + "/Products.dat");
  for (const std::string& typed : {other + "/Products.dat", std::string("../other/Products.dat")}) {
    SCOPED_TRACE(typed);
    script.Messages.clear();
    // Set anew in each round, because the question about overwriting comes once per typed name and
    // uses up its answer.
    script.MessageAnswers = {gui::mrNo};
    bool stayedOpen = false;
    script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
      shown.TableNameEdit->setText(QString::fromStdString(typed));
      shown.OKBtn->click();
      stayedOpen = shown.isVisible();
      if (stayedOpen) shown.CancelBtn->click();
    }));
    EXPECT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(script.MessageTexts(), QStringList{"Table already exists, overwrite?"});
    // The typed path leads to the other shop, but after No and Cancel the viewer must still be at
    // home in the first one.
    EXPECT_EQ(form->Database().Location(), shop);
  }
  EXPECT_EQ(qlntest::ReadHostFile(other + "/Products.dat"), products);
}

TEST_F(ViewerDialogsTest, ASingleFileDatabaseOnTheCommandLineContinuesWithTheAssistant) {
  const std::string file = dir.File("Stock.qlnd");
  {
    // The component lives in its own block, so it is destroyed before Sql and the viewer work with
    // the file.
    QlnDataSet::TQlnDatabase db(nullptr);
    db.SetLocation(file);
    db.SetDatabaseType(TQlnDatabaseType::dbtSingleFile);
    db.CreateDatabase();
  }
  Sql(file, {"CREATE TABLE Parts (Name CHAR(20))", "CREATE TABLE Bins (Name CHAR(20))",
             "INSERT INTO Parts (Name) VALUES ('bolt')", "INSERT INTO Parts (Name) VALUES ('nut')"});
  QStringList listed;
  // Queued before MakeForm, because the window opens the assistant while it handles its command
  // line, before the test gets the form back.
  script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
    for (int i = 0; i < shown.TableNameBox->count(); ++i) listed << shown.TableNameBox->itemText(i);
    shown.TableNameBox->setCurrentIndex(shown.TableNameBox->findText("Parts", Qt::MatchStartsWith));
    shown.OKBtn->click();
  }));
  auto form = MakeForm({file});
  // Sorted, so that the comparison does not depend on the order in which the database lists its
  // tables.
  listed.sort(Qt::CaseInsensitive);
  EXPECT_EQ(listed, (QStringList{"Bins.dat", "Parts.dat"}));
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Parts.dat");
  EXPECT_EQ(form->Database().DatabaseType(), TQlnDatabaseType::dbtSingleFile);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "2");
  // The entry carries the .dat of the list entry that was chosen, although the table was created
  // simply as Parts.
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(), file + "|Parts.dat");
  EXPECT_EQ(DialogsEnabled(*form), "11111111 1111 table menu");
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
}

// The parameter: a single-file database (else a directory database).
class ViewerNewTableTest : public ViewerDialogsTest, public testing::WithParamInterface<bool> {};

// Runs the same steps for both kinds of database. The first part ends with a cancelled design, the
// second with a new table, the third with a name that is taken; the call counter runs on through
// them.
TEST_P(ViewerNewTableTest, ANewTableIsNamedInTheAssistantMadeByTheDesignerAndOpened) {
  const bool singleFile = GetParam();
  std::string location = singleFile ? dir.File("shop.qlnd") : MakeShop();
  if (singleFile) {
    QlnDataSet::TQlnDatabase db(nullptr);
    db.SetLocation(location);
    db.SetDatabaseType(TQlnDatabaseType::dbtSingleFile);
    db.CreateDatabase();
    Sql(location, {"CREATE TABLE Orders (No INTEGER)"});
  }
  // Written before the window is made, so that the viewer finds it at its start. The recent entry
  // has the form that fits the kind of database: "file|Orders" or "directory/Orders.dat".
  qlntest::WriteHostFile(dir.File("QuillonViewer.ini"),
                         "[Recent Tables]\nItem1=" + (singleFile ? location + "|Orders" : location + "/Orders.dat") +
                             "\n[TableRefresh]\nSeconds=0\n");
  auto form = MakeForm();
  // The first entry of the menu is Item1 of the settings file, so the Orders table is open before
  // a new one is designed.
  Named<QMenu>(*form, "ReopenMenu")->actions().at(0)->trigger();
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();

  // The designer cancels: nothing is made, nothing is shown.
  InstallDesigner(*form, false);
  // Brings the enabling of the actions up to date at once, so the states read next do not depend
  // on earlier event processing.
  Named<gui::ActionList>(*form, "ActionList")->UpdateActions();
  EXPECT_EQ(DialogsEnabled(*form), "11111111 1111 table menu");
  EXPECT_TRUE(Named<gui::Action>(*form, "NewTableAct")->isVisible());
  ChooseTable(*form, QStringLiteral("Suppliers"));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
  EXPECT_EQ(designerCalls, 1);
  EXPECT_EQ(designedName, "Suppliers");
  // By the time the designer is called, the Orders table has been closed, so cancelling there
  // leaves the viewer empty. Cancelling the assistant, as at the end of this test, keeps the shown
  // table.
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(DialogsEnabled(*form), "01000000 1111 no table menu");
  EXPECT_FALSE(fs::exists(location + "/Suppliers.dat"));

  // The designer makes it: the new table is shown.
  InstallDesigner(*form, true);
  bool buttonShown = false;
  script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
    EXPECT_EQ(shown.windowTitle(), "Create a New Quillon Table");
    buttonShown = shown.BrowseBtn->isVisible();
    shown.TableNameEdit->setText(QStringLiteral("Suppliers"));
    ScreenshotOver(*form, shown,
                   QString::fromLatin1(singleFile ? "viewer-new-table-assistant-single-file"
                                                  : "viewer-new-table-assistant"));
    shown.OKBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
  EXPECT_TRUE(buttonShown);
  EXPECT_EQ(designerCalls, 2);
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Suppliers");
  // The two fields are Code and Name from InstallDesigner, and the status panel shows 0 because
  // the designer adds no records.
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->count(), 2);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "0");
  EXPECT_EQ(DialogsEnabled(*form), "11111111 1111 table menu");
  if (!singleFile) {
    EXPECT_TRUE(fs::is_regular_file(location + "/Suppliers.dat"));
  }
  std::unique_ptr<data::TStringList> names = form->Database().CreateTableNameList();
  // The single-file database had Orders alone, so Suppliers makes 2. The shop directory comes with
  // three tables, so there it makes 4.
  EXPECT_EQ(names->Count(), singleFile ? 2 : 4);
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(),
            singleFile ? location + "|Suppliers" : location + "/Suppliers");

  // An existing name: the assistant asks, No keeps it open until Cancel;
  // the designer is not called.
  script.MessageAnswers = {gui::mrNo};
  // "Orders" exists in both kinds of database. After No the assistant is still visible, so the
  // script has to cancel it, and the counter stays at 2.
  script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& shown) {
    shown.TableNameEdit->setText(QStringLiteral("Orders"));
    shown.OKBtn->click();
    EXPECT_TRUE(shown.isVisible());
    shown.CancelBtn->click();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
  EXPECT_EQ(script.MessageTexts(), QStringList{"Table already exists, overwrite?"});
  EXPECT_EQ(designerCalls, 2);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_TRUE(script.AllAnswersUsed());
}

// testing::Bool() yields false and true; the function below turns them into the test name endings
// Directory and SingleFile.
INSTANTIATE_TEST_SUITE_P(BothKinds, ViewerNewTableTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SingleFile" : "Directory");
                         });

// --- protected tables ----------------------------------------------------------

TEST_F(ViewerDialogsTest, AProtectedTableAsksThroughThePromptWhereverItIsOpenedFrom) {
  const std::string vault = dir.File("vault");
  MakeVault(vault, TQlnDatabaseType::dbtDirectory);
  // The window installs the prompt and removes it when it goes.
  EXPECT_EQ(QlnDbDialogs::PasswordRequester(), nullptr);

  // Command line, Cancel: the open fails with its message, the viewer
  // stays usable in mode 0.
  AnswerPassword(QStringLiteral("geheim"), false);
  auto form = MakeForm({vault + "/Vault.dat"});
  EXPECT_NE(QlnDbDialogs::PasswordRequester(), nullptr);
  EXPECT_EQ(script.Forms, std::vector<QString>{"QlnPasswordDlg"});
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(DialogsEnabled(*form), "01000000 1111 no table menu");
  // An open that failed is not remembered, so the Reopen menu stays empty until the table has
  // really been opened.
  EXPECT_TRUE(form->Settings().RecentTables.Entries().empty());

  // The assistant: a wrong password asks again, the right one opens.
  script.Messages.clear();
  script.Forms.clear();
  // The scripts are queued in the order of the dialogs: the assistant, the prompt with the wrong
  // password, then the prompt with the right one. The list of forms checked afterwards confirms
  // this order.
  ChooseTable(*form, QStringLiteral("Vault.dat"));
  script.FormScripts.push_back(Script<QlnDbDialogs::TQlnPasswordDlg>([&](auto& shown) {
    // The prompt names the table by its full path, although just the file name was chosen in the
    // assistant.
    EXPECT_EQ(shown.TableEdit->text(), QString::fromStdString(vault + "/Vault.dat"));
    shown.PasswordEdit->setText(QStringLiteral("wrong"));
    ScreenshotOver(*form, shown, QStringLiteral("viewer-password-prompt"));
    shown.OKBtn->click();
  }));
  AnswerPassword(QStringLiteral("geheim"));
  EXPECT_TRUE(Named<gui::Action>(*form, "OpenTableAct")->Execute());
  EXPECT_EQ(script.Forms, (std::vector<QString>{"TableAssistantDlg", "QlnPasswordDlg", "QlnPasswordDlg"}));
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Vault.dat");
  EXPECT_EQ(Secret(*form), "the recipe");
  EXPECT_EQ(DialogsEnabled(*form), "11111111 1111 table menu");
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();

  // Close forgets the password: Reopen asks again.
  Named<gui::Action>(*form, "CloseAct")->Execute();
  script.Forms.clear();
  AnswerPassword(QStringLiteral("geheim"));
  // The successful open before put Vault at the head of the recent tables, so it is the first
  // entry of the menu.
  Named<QMenu>(*form, "ReopenMenu")->actions().at(0)->trigger();
  EXPECT_EQ(script.Forms, std::vector<QString>{"QlnPasswordDlg"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(Secret(*form), "the recipe");
  EXPECT_TRUE(script.AllAnswersUsed());

  // Destroys the window now rather than at the end of the test, so that the removal of the prompt
  // can still be checked.
  form.reset();
  EXPECT_EQ(QlnDbDialogs::PasswordRequester(), nullptr);
}

TEST_F(ViewerDialogsTest, AProtectedTableOfASingleFileDatabaseAsksAfterTheAssistant) {
  const std::string file = dir.File("vault.qlnd");
  MakeVault(file, TQlnDatabaseType::dbtSingleFile);
  // The command line connects the database and continues with the
  // assistant; Cancel at the prompt fails the open.
  TQuillonViewerFrm* shown = nullptr;
  // Both scripts are queued before MakeForm, since the assistant and then the prompt appear while
  // the window handles its command line.
  script.FormScripts.push_back(Script<TTableAssistantDlg>([&](TTableAssistantDlg& assistant) {
    assistant.TableNameBox->setCurrentIndex(assistant.TableNameBox->findText("Vault", Qt::MatchStartsWith));
    assistant.OKBtn->click();
  }));
  AnswerPassword(QStringLiteral("geheim"), false);
  auto form = MakeForm({file});
  shown = form.get();
  EXPECT_EQ(script.Forms, (std::vector<QString>{"TableAssistantDlg", "QlnPasswordDlg"}));
  // The cancelled prompt makes the open fail with one message, and the viewer goes on without a
  // table.
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(DialogsEnabled(*form), "01000000 1111 no table menu");

  // Again through the assistant: wrong, then right.
  script.Messages.clear();
  // The database is still connected after the failure, so the assistant lists its tables; the
  // prefix "Vault" finds "Vault.dat".
  ChooseTable(*shown, QStringLiteral("Vault"));
  AnswerPassword(QStringLiteral("falsch"));
  // The table was made with the password in small letters; in capitals it opens too, so upper and
  // lower case make no difference.
  AnswerPassword(QStringLiteral("GEHEIM"));
  EXPECT_TRUE(Named<gui::Action>(*form, "OpenTableAct")->Execute());
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Vault.dat");
  EXPECT_EQ(Secret(*form), "the recipe");
  EXPECT_EQ(form->Settings().RecentTables.Entries().front(), file + "|Vault.dat");
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(script.AllAnswersUsed());
}

// --- about box -----------------------------------------------------------------

TEST_F(ViewerDialogsTest, InfoShowsTheEngineVersion) {
  auto form = MakeForm();
  QString caption, title, version;
  script.FormScripts.push_back(Script<vlAboutDlg::TAboutFrm>([&](vlAboutDlg::TAboutFrm& about) {
    ScreenshotOver(*form, about, QStringLiteral("viewer-info"));
    // Copies the three texts out of the box while it exists; the checks follow after Execute has
    // returned.
    std::tie(caption, title, version) = std::tuple(about.windowTitle(), about.TitleLabel->text(), about.VersionLabel->text());
    about.accept();
  }));
  EXPECT_TRUE(Named<gui::Action>(*form, "InfoAct")->Execute());
  EXPECT_EQ(script.Forms, std::vector<QString>{"AboutFrm"});
  // This value changes with the engine's version number, so the test has to be adapted when the
  // engine gets a new one.
  EXPECT_EQ(version, "Engine Version: 4.0.9");
  EXPECT_EQ(caption, "About Quillon Viewer");
  EXPECT_EQ(title, "Quillon Viewer");
  // Compares the whole list, so an entry added to the Help menu makes this fail as well.
  EXPECT_EQ(Named<QMenu>(*form, "HelpMenu")->actions(), QList<QAction*>{Named<gui::Action>(*form, "InfoAct")});
  EXPECT_EQ(DialogsEnabled(*form), "01000000 1111 no table menu");
}

}  // namespace
