// The table assistant in both modes over databases of both kinds: presets,
// the database list, the location display, the "..." button's choices,
// the closing checks (existing tables, blank names, names leading out of
// the database), embedding and the viewer's panel settings.
#include "CreateTableDlg.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "DesignFixture.h"
#include "platform/gui/AnsiStrings.h"

namespace {

using CreateTableDlg::TTableAssistantDlg;
using CreateTableDlg::TTableDialogType;
using designtest::DbKind;
using designtest::Script;
using QlnDataSet::TQlnDatabaseType;
namespace fs = std::filesystem;

// Keeps the box's order, so a comparison with a QStringList checks order as well as content. An
// empty box gives an empty list.
QStringList Items(const QComboBox& box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  return items;
}

TEST(ExtractRelativePath, TakesTheStepsBetweenTheDirectories) {
  struct Case {
    const char* base;
    const char* file;
    const char* relative;
  };
  // The rows also pin that the base may lack its closing delimiter, that directories are compared
  // without regard to case, and that a file on another drive comes back whole, since no relative
  // path leads there.
  for (const Case& c : {Case{"C:\\db\\", "C:\\db\\Orders.dat", "Orders.dat"},
                        Case{"C:\\db", "C:\\db\\sub\\Orders.dat", "sub\\Orders.dat"},
                        Case{"c:\\DB\\", "C:\\db\\Orders.dat", "Orders.dat"},
                        Case{"C:\\db\\a\\", "C:\\db\\b\\Orders.dat", "..\\b\\Orders.dat"},
                        Case{"C:\\db\\", "D:\\db\\Orders.dat", "D:\\db\\Orders.dat"},
                        Case{"/tmp/x/", "/tmp/Orders.dat", "..\\Orders.dat"},
                        Case{"/tmp/x/", "/tmp/x/Orders.dat", "Orders.dat"}}) {
    // The rows share a single expectation, so the trace is what tells a failing row from the
    // others.
    SCOPED_TRACE(std::string(c.base) + " " + c.file);
    EXPECT_EQ(CreateTableDlg::ExtractRelativePath(c.base, c.file), c.relative);
  }
}

// The table sits in the derived fixture, so it is destroyed before the dialog service and the
// temporary directory of the base class. Dialogs are locals of the test bodies and go before the
// table they were handed.
class TableAssistantTest : public designtest::DesignTest {
 protected:
  // The table component as the table editor or the viewer hands it over.
  QlnDataSet::TQlnTable table{nullptr};
};

// One dialog is switched from one mode to the other, so the second half also shows that
// SetDialogType undoes what the first call set.
TEST_F(TableAssistantTest, TheModesSetCaptionTextAndNameControl) {
  TTableAssistantDlg dialog;
  dialog.SetDialogType(TTableDialogType::dtNewTable);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create a New Quillon Table"));
  EXPECT_EQ(dialog.DatabaseLabel->text(), QStringLiteral("Select a database component for the new table"));
  // The dialog is never shown here, and in an unshown window isVisible() is false for every child.
  // isHidden() reports the control's own state and so works without showing anything.
  EXPECT_FALSE(dialog.TableNameEdit->isHidden());
  EXPECT_TRUE(dialog.TableNameBox->isHidden());
  dialog.SetDialogType(TTableDialogType::dtSelectTable);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select a Quillon Table"));
  EXPECT_EQ(dialog.DatabaseLabel->text(), QStringLiteral("Optionally choose an existing database component"));
  EXPECT_TRUE(dialog.TableNameEdit->isHidden());
  EXPECT_FALSE(dialog.TableNameBox->isHidden());
  // Without a table: the private database, no location.
  dialog.SetQlnTable(&table);
  EXPECT_EQ(dialog.ResultDatabase(), &dialog.PrivateDatabase());
  // A single blank is the private database's name. The same blank appears as an entry in
  // DatabaseBox, where it stands for "no component chosen".
  EXPECT_EQ(dialog.PrivateDatabase().DatabaseName(), " ");
  EXPECT_EQ(dialog.LocationLabel->text(), QStringLiteral("<no location defined>"));
  // A private database without a location counts as a directory database.
  EXPECT_TRUE(dialog.IsDirectoryBasedTable());
}

// The tests on this fixture run once for each DbKind. What differs between the kinds is compared
// with GetParam(), the rest has to hold for both.
class TableAssistantKinds : public TableAssistantTest, public testing::WithParamInterface<DbKind> {};

TEST_P(TableAssistantKinds, SelectModeListsTheTablesOfTheTablesDatabase) {
  auto shop = MakeDatabase("Shop", GetParam(), {"Orders.dat", "Customers.dat"});
  // This component has a name but no location and is never opened. It is there to be listed and to
  // supply an empty table list.
  QlnDataSet::TQlnDatabase other(nullptr);
  other.SetDatabaseName("Archive");
  // The table knows its database by name alone. The dialog has to find the component behind
  // "Shop", which is why the result is compared with shop.get() and not by name.
  table.SetDatabaseName("Shop");
  table.SetTableName("Orders.dat");

  TTableAssistantDlg dialog;
  dialog.SetDialogType(TTableDialogType::dtSelectTable);
  dialog.SetQlnTable(&table);
  EXPECT_EQ(dialog.ResultDatabase(), shop.get());
  EXPECT_EQ(dialog.DatabaseBox->currentText(), QStringLiteral("Shop"));
  // The blank entry comes first and Archive stands before Shop, although Shop was made first: the
  // list does not follow the order of creation.
  EXPECT_EQ(Items(*dialog.DatabaseBox),
            (QStringList{QStringLiteral(" "), QStringLiteral("Archive"), QStringLiteral("Shop")}));
  EXPECT_EQ(dialog.LocationLabel->toolTip(), QString::fromStdString(shop->Location()));
  const QStringList tables = Items(*dialog.TableNameBox);
  EXPECT_EQ(tables.size(), 2);
  // The name is matched by its beginning and without regard to case, so the test leaves open how a
  // database kind spells the case and the extension of its tables.
  EXPECT_TRUE(tables.filter(QStringLiteral("Orders"), Qt::CaseInsensitive).size() == 1) << tables.join(",").toStdString();
  EXPECT_TRUE(dialog.TableNameBox->currentText().startsWith(QStringLiteral("Orders"), Qt::CaseInsensitive));
  // The result is exactly the text in the box, whatever spelling the list uses.
  EXPECT_EQ(dialog.ResultTableName(), gui::ToAnsi(dialog.TableNameBox->currentText()));
  // Typed names only in a directory database.
  EXPECT_EQ(dialog.TableNameBox->isEditable(), GetParam() == DbKind::Directory);
  EXPECT_EQ(dialog.IsDirectoryBasedTable(), GetParam() == DbKind::Directory);

  // Choosing another database: its (empty) table list.
  dialog.DatabaseBox->setCurrentIndex(dialog.DatabaseBox->findText(QStringLiteral("Archive")));
  // The handler is called by hand, so the step does not depend on which signal of the combo box
  // the dialog is connected to, nor on whether a change made by code raises it.
  dialog.DatabaseBoxChange();
  EXPECT_EQ(dialog.ResultDatabase(), &other);
  EXPECT_EQ(dialog.TableNameBox->count(), 0);
  EXPECT_EQ(dialog.ResultTableName(), "");

  // The script has to be queued before ShowModal, which runs it while the dialog is up. It starts
  // from the state left above, with Archive chosen and no table name, and goes back to Shop.
  script.FormScripts.push_back(Script<TTableAssistantDlg>([](TTableAssistantDlg& shown) {
    shown.DatabaseBox->setCurrentIndex(shown.DatabaseBox->findText(QStringLiteral("Shop")));
    shown.DatabaseBoxChange();
    qlntest::SaveScreenshot(shown, QStringLiteral("design_TableAssistantDlg_Select"));
    shown.OKBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrOk);
  EXPECT_EQ(dialog.ResultDatabase(), shop.get());
  EXPECT_TRUE(shop->Connected());  // only the private database is disconnected
}

// The steps share one dialog and one message log. The log must stay at one entry through the blank
// names and the free name, so a question too many shows up as a wrong count.
TEST_P(TableAssistantKinds, NewTableModeAsksBeforeOverwritingAndRefusesBlankNames) {
  auto shop = MakeDatabase("Shop", GetParam(), {"Orders.dat"});
  table.SetDatabaseName("Shop");
  TTableAssistantDlg dialog;
  dialog.SetDialogType(TTableDialogType::dtNewTable);
  dialog.SetQlnTable(&table);
  ASSERT_EQ(dialog.ResultDatabase(), shop.get());

  // Typed in lower case and without an extension, the name must still be recognised as the
  // existing Orders.dat.
  dialog.TableNameEdit->setText(QStringLiteral("orders"));
  // Answering No makes CloseCheck return false, so the dialog would stay open for another name.
  script.MessageAnswers = {gui::mrNo};
  EXPECT_FALSE(dialog.CloseCheck());
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Table already exists, overwrite?"));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtConfirmation);
  EXPECT_EQ(script.Messages[0].Buttons, gui::mbYes | gui::mbNo);

  // A name counts as blank when nothing but spaces stands before the extension, so ".dat" is
  // refused like an empty text. The refusal is silent: the message count after the loop is still
  // 1.
  for (const char* blank : {"", "   ", ".dat", "  .dat"}) {
    SCOPED_TRACE(blank);
    dialog.TableNameEdit->setText(QString::fromLatin1(blank));
    EXPECT_FALSE(dialog.CloseCheck());
  }
  EXPECT_EQ(script.Messages.size(), 1u);

  dialog.TableNameEdit->setText(QStringLiteral("Invoices"));
  EXPECT_TRUE(dialog.CloseCheck());
  // The name is handed on as typed; the dialog adds no extension.
  EXPECT_EQ(dialog.ResultTableName(), "Invoices");
  EXPECT_EQ(script.Messages.size(), 1u);

  // The clash with the existing table comes up again, this time answered with Yes and through the
  // OK button, so the overwrite path is followed to the closed dialog.
  script.MessageAnswers = {gui::mrYes};
  script.FormScripts.push_back(Script<TTableAssistantDlg>([](TTableAssistantDlg& shown) {
    shown.TableNameEdit->setText(QStringLiteral("Orders"));
    qlntest::SaveScreenshot(shown, QStringLiteral("design_TableAssistantDlg_New"));
    shown.OKBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrOk);
  EXPECT_EQ(dialog.ResultTableName(), "Orders");
  // Without this check the test would also pass if the dialog closed without asking, since mrOk
  // alone does not show that the question came up.
  EXPECT_TRUE(script.AllAnswersUsed());
}

// KindName turns the parameter into the last part of the test name, Directory or Container, so a
// failure shows which kind it belongs to.
INSTANTIATE_TEST_SUITE_P(BothKinds, TableAssistantKinds, testing::Values(DbKind::Directory, DbKind::Container),
                         designtest::KindName);

TEST_F(TableAssistantTest, ADirectoryNoComponentUsesBecomesThePrivateDatabase) {
  fs::create_directories(dir.File("plain"));
  // The database name may be a path instead of a component's name. No component is called that, so
  // the dialog takes the directory for its private database and connects it.
  table.SetDatabaseName(dir.File("plain"));
  TTableAssistantDlg dialog;
  dialog.SetQlnTable(&table);
  EXPECT_EQ(dialog.ResultDatabase(), &dialog.PrivateDatabase());
  EXPECT_EQ(dialog.DatabaseBox->currentText(), QStringLiteral(" "));
  EXPECT_EQ(dialog.LocationLabel->toolTip(), QString::fromStdString(dir.File("plain")));
  EXPECT_TRUE(dialog.PrivateDatabase().Connected());

  // A name that is neither file nor directory: no location.
  table.SetDatabaseName(dir.File("missing"));
  // Handing over the same table again makes the dialog read its names afresh. The location must
  // end up empty and not keep the directory "plain" from the first call.
  dialog.SetQlnTable(&table);
  EXPECT_EQ(dialog.PrivateDatabase().Location(), "");
  EXPECT_EQ(dialog.LocationLabel->text(), QStringLiteral("<no location defined>"));

  // Closing in any way disconnects it.
  dialog.CancelBtn->click();
  // The dialog was never run modally, yet the click sets the result. The disconnecting therefore
  // belongs to closing and not to ShowModal.
  EXPECT_EQ(dialog.result(), gui::mrCancel);
  EXPECT_FALSE(dialog.PrivateDatabase().Connected());
}

TEST_F(TableAssistantTest, ALongLocationIsCutWithDotsAndWholeInTheHint) {
  std::string deep = dir.Path();
  // Twelve levels of 27 characters plus their numbers (ten of one digit, two of two) add 338
  // characters to the temporary path, meant to be more than the label can hold.
  for (int i = 0; i < 12; ++i) deep += "/a_rather_long_folder_name_" + std::to_string(i);
  fs::create_directories(deep);
  table.SetDatabaseName(deep);
  TTableAssistantDlg dialog;
  dialog.SetQlnTable(&table);
  const QString shown = dialog.LocationLabel->text();
  EXPECT_TRUE(shown.endsWith(QStringLiteral(" ..."))) << shown.toStdString();
  // The ending " ..." is four characters long. What stands before it must be an unchanged
  // beginning of the path, so the cut is made at the end and not in the middle.
  EXPECT_TRUE(QString::fromStdString(deep).startsWith(shown.left(shown.size() - 4)));
  // Measured in the label's own font, dots included, because the width in pixels and not the
  // number of characters decides where to cut.
  EXPECT_LE(QFontMetrics(dialog.LocationLabel->font()).horizontalAdvance(shown), dialog.LocationLabel->width());
  EXPECT_EQ(dialog.LocationLabel->toolTip(), QString::fromStdString(deep));
}

TEST_F(TableAssistantTest, TheLocationButtonInSelectMode) {
  auto shop = MakeDatabase("Shop", DbKind::Directory, {"Orders.dat"});
  auto box = MakeDatabase("Box", DbKind::Container, {"Parts.dat"});
  // The component gives up its connection before the dialog opens the same file through its
  // private database further down.
  box->Close();
  fs::create_directories(shop->Location() + "/sub");
  fs::create_directories(dir.File("elsewhere"));
  // One byte is enough: choosing a file and checking its name works here without a real table
  // inside.
  std::ofstream(shop->Location() + "/sub/Old.dat") << "x";
  std::ofstream(dir.File("elsewhere/Loose.dat")) << "x";
  table.SetDatabaseName("Shop");
  // No mode is set. The dialog starts out selecting a table, as the Open request below confirms.
  TTableAssistantDlg dialog;
  dialog.SetQlnTable(&table);

  // A file inside the component's directory: the database stays.
  script.FileAnswers = {{QString::fromStdString(shop->Location() + "/sub/Old.dat")}};
  dialog.BrowseBtn->click();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  const gui::FileDialogRequest& request = script.FileDialogs[0];
  EXPECT_EQ(request.DialogKind, gui::FileDialogRequest::Kind::Open);
  EXPECT_EQ(request.Filter, QStringLiteral("Quillon Files (*.dat;*.qlnd)|*.dat;*.qlnd|Quillon Database File "
                                           "(*.qlnd)|*.qlnd|Quillon Table File (*.dat)|*.dat"));
  EXPECT_EQ(request.DefaultExt, QStringLiteral("dat"));
  // For a directory database the file dialog starts in the location itself. For a single-file
  // database it starts in the directory holding the file, as the later InitialDir check shows.
  EXPECT_EQ(request.InitialDir, QString::fromStdString(shop->Location()));
  EXPECT_EQ(dialog.ResultDatabase(), shop.get());
  // The name is relative to the location and uses a backslash, though the chosen path had slashes:
  // Shop/sub/Old.dat becomes sub\Old.dat.
  EXPECT_EQ(dialog.ResultTableName(), "sub\\Old.dat");

  // A file outside it: the private database moves to the file's directory.
  script.FileAnswers = {{QString::fromStdString(dir.File("elsewhere/Loose.dat"))}};
  dialog.BrowseBtn->click();
  EXPECT_EQ(dialog.ResultDatabase(), &dialog.PrivateDatabase());
  EXPECT_EQ(dialog.PrivateDatabase().Location(), dir.File("elsewhere"));
  EXPECT_EQ(dialog.ResultTableName(), "Loose.dat");
  EXPECT_TRUE(dialog.CloseCheck());

  // A database file: the private database becomes that single-file
  // database, its tables listed, names only from the list.
  script.FileAnswers = {{QString::fromStdString(box->Location())}};
  dialog.BrowseBtn->click();
  EXPECT_EQ(dialog.ResultDatabase(), &dialog.PrivateDatabase());
  EXPECT_EQ(dialog.PrivateDatabase().DatabaseType(), TQlnDatabaseType::dbtSingleFile);
  EXPECT_FALSE(dialog.IsDirectoryBasedTable());
  EXPECT_EQ(Items(*dialog.TableNameBox).size(), 1);
  EXPECT_FALSE(dialog.TableNameBox->isEditable());
  EXPECT_TRUE(dialog.TableNameBox->currentText().startsWith(QStringLiteral("Parts"), Qt::CaseInsensitive));
  script.FileAnswers = {{QString::fromStdString(dir.File("elsewhere/Loose.dat"))}};
  dialog.BrowseBtn->click();
  EXPECT_EQ(script.FileDialogs.back().InitialDir, QString::fromStdString(dir.Path() + "/"));
  // Choosing a table file turns the private database back from a single file into a directory.
  // Type and location have to change together, or the location would still name the .qlnd file.
  EXPECT_EQ(dialog.PrivateDatabase().DatabaseType(), TQlnDatabaseType::dbtDirectory);
  EXPECT_EQ(dialog.PrivateDatabase().Location(), dir.File("elsewhere"));

  // A cancelled dialog changes nothing.
  dialog.BrowseBtn->click();
  EXPECT_EQ(dialog.ResultTableName(), "Loose.dat");
}

TEST_F(TableAssistantTest, ATableInADriveRootKeepsTheRootsDelimiter) {
  auto box = MakeDatabase("Box", DbKind::Container, {"Parts.dat"});
  table.SetDatabaseName("Box");
  TTableAssistantDlg dialog;
  dialog.SetQlnTable(&table);
  // Starting from a single-file database makes sure that the choice has to switch the type as
  // well. The file itself need not exist, because the path is merely taken apart.
  ASSERT_FALSE(dialog.IsDirectoryBasedTable());
  script.FileAnswers = {{QStringLiteral("C:\\Orders.dat")}};
  dialog.BrowseBtn->click();
  EXPECT_EQ(dialog.ResultDatabase(), &dialog.PrivateDatabase());
  EXPECT_EQ(dialog.PrivateDatabase().DatabaseType(), TQlnDatabaseType::dbtDirectory);
  EXPECT_EQ(dialog.PrivateDatabase().Location(), "C:\\");
  EXPECT_EQ(dialog.ResultTableName(), "Orders.dat");
}

TEST_F(TableAssistantTest, TheLocationButtonInNewTableMode) {
  auto box = MakeDatabase("Box", DbKind::Container, {"Parts.dat"});
  table.SetDatabaseName("Box");
  TTableAssistantDlg dialog;
  dialog.SetDialogType(TTableDialogType::dtNewTable);
  dialog.SetQlnTable(&table);
  ASSERT_EQ(dialog.ResultDatabase(), box.get());
  // New.dat does not exist yet, which is fine for a Save dialog, and the closing check at the end
  // therefore has nothing to ask.
  script.FileAnswers = {{QString::fromStdString(dir.File("New.dat"))}};
  dialog.BrowseBtn->click();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].DialogKind, gui::FileDialogRequest::Kind::Save);
  EXPECT_EQ(script.FileDialogs[0].Filter, QStringLiteral("Quillon Table (*.dat)|*.dat"));
  EXPECT_EQ(script.FileDialogs[0].DefaultExt, QStringLiteral("dat"));
  EXPECT_EQ(script.FileDialogs[0].InitialDir, QString::fromStdString(dir.Path() + "/"));
  // From a single-file database to a directory database at the file.
  EXPECT_EQ(dialog.ResultDatabase(), &dialog.PrivateDatabase());
  EXPECT_EQ(dialog.PrivateDatabase().Location(), dir.Path());
  EXPECT_EQ(dialog.ResultTableName(), "New.dat");
  EXPECT_EQ(dialog.TableNameEdit->text(), QStringLiteral("New.dat"));
  EXPECT_TRUE(dialog.CloseCheck());
}

TEST_F(TableAssistantTest, NamesLeadingOutOfTheDatabaseAreRefused) {
  auto shop = MakeDatabase("Shop", DbKind::Directory, {});
  // The file lies right beside the Shop directory, so several of the names below reach something
  // that exists. They must be refused for where they lead, not because nothing is found there.
  std::ofstream(dir.File("outside.dat")) << "x";
  table.SetDatabaseName("Shop");
  for (TTableDialogType type : {TTableDialogType::dtNewTable, TTableDialogType::dtSelectTable}) {
    TTableAssistantDlg dialog;
    dialog.SetDialogType(type);
    dialog.SetQlnTable(&table);
    // The list mixes both delimiters and names with and without extension. "sub/../../outside.dat"
    // goes one step down and two up, so it ends one level above the database although it begins
    // inside it.
    for (const std::string& name : {std::string("..\\outside"), std::string("../outside.dat"),
                                    std::string("sub/../../outside.dat"), dir.File("outside.dat"),
                                    std::string("D:\\other\\t.dat")}) {
      SCOPED_TRACE(name);
      // The log is cleared for each name, so the count of one below belongs to this name alone.
      script.Messages.clear();
      script.MessageAnswers = {gui::mrYes};  // an overwrite question would pass
      if (type == TTableDialogType::dtNewTable)
        dialog.TableNameEdit->setText(QString::fromStdString(name));
      else
        dialog.TableNameBox->setEditText(QString::fromStdString(name));
      EXPECT_FALSE(dialog.CloseCheck());
      ASSERT_EQ(script.Messages.size(), 1u);
      EXPECT_TRUE(script.Messages[0].Text.endsWith(QStringLiteral("\" leads out of the database.")))
          << script.Messages[0].Text.toStdString();
      EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
    }
    // A name the file system cannot hold.
    script.Messages.clear();
    // Both name controls get the text, since just one of them counts in each mode and this spares
    // a case distinction.
    dialog.TableNameEdit->setText(QStringLiteral("a|b"));
    dialog.TableNameBox->setEditText(QStringLiteral("a|b"));
    EXPECT_FALSE(dialog.CloseCheck());
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Invalid table name."));
  }

  // Without a location an absolute name is the caller's to take apart.
  table.SetDatabaseName("");
  TTableAssistantDlg fresh;
  fresh.SetDialogType(TTableDialogType::dtNewTable);
  fresh.SetQlnTable(&table);
  fresh.TableNameEdit->setText(QString::fromStdString(dir.File("brand_new.dat")));
  EXPECT_TRUE(fresh.CloseCheck());
  EXPECT_EQ(fresh.ResultTableName(), dir.File("brand_new.dat"));
}

TEST_F(TableAssistantTest, EmbeddedItHidesItsButtonsAndChecksWithoutClosing) {
  auto shop = MakeDatabase("Shop", DbKind::Directory, {"Orders.dat"});
  table.SetDatabaseName("Shop");
  QWidget page;
  page.resize(480, 260);
  // The page is the parent and deletes the dialog. It is declared after the database and goes
  // before it, so the dialog never outlives the components it refers to.
  auto* dialog = new TTableAssistantDlg(&page);
  dialog->SetDialogType(TTableDialogType::dtNewTable);
  dialog->SetQlnTable(&table);
  dialog->Embed(&page);
  page.show();
  // Lets the pending show and layout events run, because the checks below use isVisible(), which
  // depends on the page really being shown.
  qlntest::ProcessEvents();
  EXPECT_EQ(dialog->parentWidget(), &page);
  EXPECT_FALSE(dialog->isWindow());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->OKBtn->isVisible());
  EXPECT_FALSE(dialog->CancelBtn->isVisible());

  dialog->TableNameEdit->setText(QStringLiteral("  "));
  EXPECT_FALSE(dialog->CloseCheck());
  dialog->TableNameEdit->setText(QStringLiteral("Fresh"));
  EXPECT_TRUE(dialog->CloseCheck());
  EXPECT_TRUE(dialog->isVisible());
  // CloseCheck answers whether the name may be used but sets no result and hides nothing, so the
  // host of the embedded dialog decides what happens next.
  EXPECT_EQ(dialog->result(), gui::mrNone);
  EXPECT_EQ(dialog->ResultTableName(), "Fresh");
  qlntest::SaveScreenshot(page, QStringLiteral("design_TableAssistantDlg_Embedded"));
}

TEST_F(TableAssistantTest, TheViewerHidesTheDatabasePanelAndShowsTheLocationButton) {
  // The viewer's database component, without a location yet.
  QlnDataSet::TQlnDatabase viewerDatabase(nullptr);
  viewerDatabase.SetDatabaseName("QuillonData");
  table.SetDatabaseName("QuillonData");
  std::ofstream(dir.File("Orders.dat")) << "x";
  TTableAssistantDlg dialog;
  dialog.SetDialogType(TTableDialogType::dtSelectTable);
  dialog.SetQlnTable(&table);
  // The location button disappears along with the panel. ShowLocationButton therefore has to come
  // after this call to bring the button back alone.
  dialog.HideDatabasePanel();
  EXPECT_TRUE(dialog.DatabasePanel->isHidden());
  EXPECT_TRUE(dialog.BrowseBtn->isHidden());
  dialog.ShowLocationButton();
  EXPECT_FALSE(dialog.BrowseBtn->isHidden());
  EXPECT_TRUE(dialog.DatabasePanel->isHidden());

  // A file chosen with no location: the name as it is, for the viewer to
  // make the location from.
  script.FileAnswers = {{QString::fromStdString(dir.File("Orders.dat"))}};
  script.FormScripts.push_back(Script<TTableAssistantDlg>([](TTableAssistantDlg& shown) {
    shown.BrowseBtn->click();
    qlntest::SaveScreenshot(shown, QStringLiteral("design_TableAssistantDlg_Viewer"));
    shown.OKBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrOk);
  // The chosen component stays, unlike with a file outside a component that has a location, where
  // the private database takes over.
  EXPECT_EQ(dialog.ResultDatabase(), &viewerDatabase);
  EXPECT_EQ(dialog.ResultTableName(), dir.File("Orders.dat"));
}

}  // namespace
