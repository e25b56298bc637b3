// The viewer's main window over real databases: the command line, the
// modes and the actions' enabling, the sort box, locate, the filter bar,
// rename, the recent tables and the refresh timer.
#include "QuillonViewerFrm.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GridChecks.h"
#include "ScreenReader.h"
#include "ViewerFormFixture.h"
#include "platform/WinPaths.h"
#include "sessions/QlnSession.h"

namespace {

using viewertest::Named;
using QuillonViewerFrm::TQuillonViewerFrm;
using viewertest::ViewerFormTest;

// The captions of the Reopen menu's items.
QStringList ReopenCaptions(const TQuillonViewerFrm& form) {
  // The captions keep the menu's own order, so a test can check both which tables are offered and
  // which one stands first. Each caption is the table name followed by its location in brackets,
  // as in "Parts: [Location:...]".
  QStringList captions;
  for (QAction* item : Named<QMenu>(form, "ReopenMenu")->actions()) captions << item->text();
  return captions;
}

// Joins the sort box's entries with a bar so that one comparison covers their texts, number and
// order. In "(None)| Id| Id| City; -Name" the blank after each bar belongs to the entry's text and
// not to the separator.
QString IndexItems(const TQuillonViewerFrm& form) {
  QStringList items;
  for (int i = 0; i < Named<QComboBox>(form, "IndexBox")->count(); ++i) items << Named<QComboBox>(form, "IndexBox")->itemText(i);
  return items.join("|");
}

// Which of the window's actions are enabled, in a fixed order.
std::string FrmEnabled(const TQuillonViewerFrm& form) {
  // One digit per action in the order Close, Exit, SortBy, Empty, Delete, Rename, Filter, Locate,
  // then the state of the table menu. With no table open the result is "01000000 no table menu":
  // the single 1 in second place is Exit. A new action in the list shifts the digits in the tests
  // that compare this text.
  std::string text;
  for (const gui::Action* action : {Named<gui::Action>(form, "CloseAct"), Named<gui::Action>(form, "ExitAct"), Named<gui::Action>(form, "SortByAct"), Named<gui::Action>(form, "EmptyTableAct"),
                                    Named<gui::Action>(form, "DeleteTableAct"), Named<gui::Action>(form, "RenameTableAct"), Named<gui::Action>(form, "FilterAct"), Named<gui::Action>(form, "LocateAct")})
    text += action->isEnabled() ? '1' : '0';
  return text + (Named<QMenu>(form, "TableMenu")->menuAction()->isEnabled() ? " table menu" : " no table menu");
}

TEST_F(ViewerFormTest, CommandLineOpensTheTableAndCloseEndsIt) {
  std::string shop = MakeShop();
  // The list given to MakeForm holds the words of the command line. The table is already open when
  // the call returns, so the checks can start at once without running the event loop.
  auto form = MakeForm({shop + "/Orders.dat"});
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Orders.dat");
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_FALSE(form->FirstActivation());
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(FrmEnabled(*form), "11111111 table menu");
  EXPECT_EQ(Named<QComboBox>(*form, "IndexBox")->itemText(0), "(None)");
  // An entry per index of the table: the automatic ones (the record
  // number's, the link columns') and ByQuantity last.
  EXPECT_EQ(Named<QComboBox>(*form, "IndexBox")->count(), form->Table().IndexDefs().Count() + 1);
  // An entry shows the fields an index sorts by and not the index's name, so ByQuantity appears as
  // " Quantity". The position is the count less one, because "(None)" takes the first place.
  EXPECT_EQ(Named<QComboBox>(*form, "IndexBox")->itemText(Named<QComboBox>(*form, "IndexBox")->count() - 1), " Quantity") << IndexItems(*form).toStdString();
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->currentText(), "No");
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->count(), 5);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel0")->text(), "Records");
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "300");
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel2")->text(), "RecNo");
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel3")->text(), "1");
  // The link columns' tables are open beside it.
  ASSERT_EQ(form->SubTables().Count(), 2);
  EXPECT_EQ(form->SubTables().Items(0).TableName(), "Customers");
  EXPECT_TRUE(form->SubTables().Items(1).Active());
  // The title shows the table alone, while the Reopen caption also carries the directory, here
  // with its closing slash. Opening a table from the command line is enough to put it among the
  // recent ones.
  EXPECT_EQ(ReopenCaptions(*form), QStringList{QString::fromStdString("Orders.dat: [Location:" + shop + "/]")});
  EXPECT_FALSE(Named<QComboBox>(*form, "FilterTypeComboBox")->isEnabled());  // no keyword table
  qlntest::SaveScreenshot(*form, QStringLiteral("viewer-main-orders"));

  // Closing has to undo the whole opening: the title, the actions, the connection, the tables of
  // the link columns, the status texts and the field box. The record count becomes an empty text
  // and not "0", which would look like an open table without records.
  Named<gui::Action>(*form, "CloseAct")->Execute();
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer");
  EXPECT_EQ(FrmEnabled(*form), "01000000 no table menu");
  EXPECT_FALSE(form->Database().Connected());
  EXPECT_EQ(form->SubTables().Count(), 0);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "");
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->count(), 0);
  // Closing again is not offered.
  EXPECT_FALSE(Named<gui::Action>(*form, "CloseAct")->Execute());
}

TEST_F(ViewerFormTest, CommandLineWordsAreJoinedAndBareNamesAreFilesOfTheCurrentDirectory) {
  std::string shop = MakeShop("my shop");
  {
    // A path with a blank, given unquoted, arrives as two words.
    auto form = MakeForm({dir.File("my"), "shop/Customers.dat"});
    EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
    EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Customers.dat");
    EXPECT_EQ(form->Database().Location(), shop);
  }
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow. The checks in between are EXPECTs, which do not leave the test when they fail, so the
  // restoring call is still reached.
  std::string before = win::GetCurrentDirectory();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(shop)));
  {
    auto form = MakeForm({"Products.dat"});
    EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
    EXPECT_EQ(form->Table().RecordCount(), 20);
    // The recent entry holds the full path although the command line gave a bare name. It
    // therefore still finds the table when the viewer is started from another directory.
    EXPECT_EQ(form->Settings().RecentTables.Entries().front(), shop + "/Products.dat");
  }
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(before)));
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
}

TEST_F(ViewerFormTest, ASingleFileDatabaseIsKnownByItsExtensionInAnyCase) {
  std::string file = dir.File("Stock.QLND");
  {
    // The block ends the life of this database object before Sql works on the same file. For a
    // single-file database the location is the file itself and not its directory.
    QlnDataSet::TQlnDatabase db(nullptr);
    db.SetLocation(file);
    db.SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtSingleFile);
    db.CreateDatabase();
  }
  Sql(file, {"CREATE TABLE Parts (Name CHAR(20))", "CREATE TABLE Bins (Name CHAR(20))",
             "INSERT INTO Parts (Name) VALUES ('bolt')"});
  auto form = MakeForm({file});
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(form->Database().Connected());
  EXPECT_EQ(form->Database().DatabaseType(), QlnDataSet::TQlnDatabaseType::dbtSingleFile);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);  // the table is chosen in the table assistant

  // A table of it opens from its recent entry; renaming it onto the other
  // table's name is refused there too.
  form.reset();
  // The settings are read when a window is made, so the file has to be in place before MakeForm.
  // An entry for a table inside a single file has two parts, the file and the table's name, with a
  // bar between them.
  qlntest::WriteHostFile(dir.File("QuillonViewer.ini"), "[Recent Tables]\nItem1=" + file + "|Parts\n");
  form = MakeForm();
  EXPECT_EQ(ReopenCaptions(*form), QStringList{QString::fromStdString("Parts: [Location:" + file + "]")});
  Named<QMenu>(*form, "ReopenMenu")->actions().at(0)->trigger();
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Parts");
  // The other table is called Bins, so the refusal also shows that names are compared without
  // regard to case. The checks below make sure that Parts is still the open table and that both
  // tables are still there.
  script.InputAnswers = {QStringLiteral("bins")};
  Named<gui::Action>(*form, "RenameTableAct")->Execute();
  EXPECT_EQ(script.MessageTexts(), QStringList{"Table already exists."});
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(form->Table().TableName(), "Parts");
  std::unique_ptr<data::TStringList> names = form->Database().CreateTableNameList();
  EXPECT_EQ(names->Count(), 2);
}

TEST_F(ViewerFormTest, AFailedOpenIsShownAndLeavesModeZero) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Missing.dat"});
  // An ASSERT, because the next line reads the first message and must not run when there is none.
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer");
  EXPECT_TRUE(form->Settings().RecentTables.Entries().empty());
  EXPECT_EQ(FrmEnabled(*form), "01000000 no table menu");
  // A directory that does not exist.
  script.Messages.clear();
  // The right side is evaluated first, so the second window is built while the first one still
  // exists; the first is destroyed by the assignment. Where a test needs the old window gone
  // beforehand, it calls reset on its own.
  form = MakeForm({dir.File("nowhere/Orders.dat")});
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
}

TEST_F(ViewerFormTest, LocateFindsPartOfAValueAndReportsAMissingOne) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  Named<QComboBox>(*form, "FieldBox")->setCurrentText("City");
  // No city contains "zz", so the search fails. The message names both the value and the chosen
  // field, and the table has to stay on record 1, since a failed search must not move the user.
  Named<QLineEdit>(*form, "SearchEdit")->setText("zz");
  Named<QPushButton>(*form, "LocateButton")->click();
  EXPECT_EQ(script.MessageTexts(), QStringList{"There is no record containing (zz) in City"});
  EXPECT_EQ(form->Table().RecNo(), 1);
  // Without regard to case, a beginning of the value.
  script.Messages.clear();
  Named<QLineEdit>(*form, "SearchEdit")->setText("lis");
  Named<gui::Action>(*form, "LocateAct")->Execute();
  EXPECT_TRUE(script.Messages.empty());
  EXPECT_EQ(form->Table().FieldByName("City")->AsString(), "Lisbon");
  // The record number in the status bar has to follow a move made by the search, not just one made
  // in the grid or with the navigator.
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel3")->text(), QString::number(form->Table().RecNo()));
  // A quote in the value is a value like any other.
  Named<QLineEdit>(*form, "SearchEdit")->setText("x' or 'a'='a");
  Named<gui::Action>(*form, "LocateAct")->Execute();
  EXPECT_EQ(script.MessageTexts(), QStringList{"There is no record containing (x' or 'a'='a) in City"});
}

// Ctrl+F with no search value takes the user to the search box instead of
// leaving the next keys to the grid.
TEST_F(ViewerFormTest, LocateWithoutAValueFocusesTheSearchBox) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  auto* search = Named<QLineEdit>(*form, "SearchEdit");
  auto* grid = Named<QWidget>(*form, "vLDbGrid");
  ASSERT_TRUE(search != nullptr && grid != nullptr);
  form->activateWindow();
  // A widget receives the keyboard focus only while its window is the active one. Without these
  // two calls neither the grid nor the search box could report the focus, and the checks below
  // would say nothing about the action.
  QApplication::setActiveWindow(form.get());
  grid->setFocus();
  qlntest::ProcessEvents();
  // The search box must start without the focus, or the check after the action would pass even if
  // the action did nothing.
  ASSERT_FALSE(search->hasFocus());
  EXPECT_TRUE(Named<QAction>(*form, "LocateAct")->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_F));
  Named<QAction>(*form, "LocateAct")->trigger();
  qlntest::ProcessEvents();
  EXPECT_TRUE(search->hasFocus());
  EXPECT_EQ(QApplication::focusWidget(), search);
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
}

// The status bar follows every change: a posted new record and a deleted
// one are counted at once, and the record number is the current one's.
TEST_F(ViewerFormTest, TheStatusBarIsRightAfterAPostAndADeletion) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  auto* records = Named<QLabel>(*form, "StatusPanel1");
  auto* recNo = Named<QLabel>(*form, "StatusPanel3");
  auto* navigator = Named<QWidget>(*form, "DBNavigator");
  ASSERT_TRUE(records != nullptr && recNo != nullptr && navigator != nullptr);
  ASSERT_EQ(records->text(), "40");
  // Starting from the last of the 40 records gives the label a known value other than 1, so the
  // later comparisons cannot pass on a label that was left at its first text.
  Named<QAbstractButton>(*navigator, "nbLast")->click();
  EXPECT_EQ(recNo->text(), "40");
  Named<QAbstractButton>(*navigator, "nbInsert")->click();
  auto* grid = Named<gui::DBGrid>(*form, "vLDbGrid");
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(qlntest::EditGridCell(*grid, 0, QStringLiteral("Zed")), nullptr);
  Named<QAbstractButton>(*navigator, "nbPost")->click();
  ASSERT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(records->text(), "41");
  // This check is needed beside the next one: if the table itself gave 0 as its record number
  // after the post, the label and the table would agree and the comparison alone would pass.
  EXPECT_NE(recNo->text(), "0");
  EXPECT_EQ(recNo->text(), QString::number(form->Table().RecNo()));
  qlntest::SaveScreenshot(*form, QStringLiteral("viewer-status-after-post"));
  script.MessageAnswers = {gui::mrOk};  // "Delete record?"
  Named<QAbstractButton>(*navigator, "nbDelete")->click();
  EXPECT_EQ(records->text(), "40");
  EXPECT_EQ(recNo->text(), QString::number(form->Table().RecNo()));
  // The deletion's answer has to be used up, which proves that the question was asked and that the
  // record did not go without it.
  EXPECT_TRUE(script.AllAnswersUsed());
}

// A value the column cannot take is reported once in the window, however
// the user leaves the cell.
TEST_F(ViewerFormTest, ABadValueInACellIsReportedOnce) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Orders.dat"});
  auto* grid = Named<gui::DBGrid>(*form, "vLDbGrid");
  ASSERT_NE(grid, nullptr);
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  // The column is looked up by its heading, so the test does not depend on the field order. The
  // value stays -1 when there is no such column, and the ASSERT after the loop then stops the test
  // before the index is used.
  int quantity = -1;
  for (int c = 0; c < grid->Model().columnCount(); ++c)
    if (grid->Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == "Quantity") quantity = c;
  ASSERT_GE(quantity, 0);
  const auto press = [](QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
    qlntest::ProcessEvents();
  };
  // A message box takes the focus from the editor while it is shown.
  QLineEdit* search = Named<QLineEdit>(*form, "SearchEdit");
  ASSERT_NE(search, nullptr);
  // Taking the focus away while the message is up gives the editor a second reason to commit the
  // same refused text. If the grid acted on it, the message would appear twice and the comparison
  // with a list of one text would fail. The function stays set for both rounds of the loop.
  script.WhileMessageShown = [search] {
    search->setFocus();
    qlntest::ProcessEvents();
  };
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Tab)}) {
    SCOPED_TRACE(key);
    script.Messages.clear();
    QWidget* editor = qlntest::EditGridCell(*grid, quantity, QStringLiteral("xyz"));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    press(editor, key);
    EXPECT_EQ(script.MessageTexts(), QStringList{"'xyz' is not a valid integer value."});
    EXPECT_EQ(grid->View()->Editor(), editor) << "the editor stays with what was typed";
    // The refused value is given up in two steps, first in the editor and then in the grid. The
    // round for Tab then starts with a fresh edit of the cell and not inside the one that Return
    // left open.
    if (grid->View()->Editor() != nullptr) press(grid->View()->Editor(), Qt::Key_Escape);
    press(grid->View(), Qt::Key_Escape);
  }
}

// The actions with keys are in the menus, where the keys show.
TEST_F(ViewerFormTest, TheMenusShowTheActionsKeys) {
  auto form = MakeForm();
  // The search goes through all levels below the menu bar, so an action in a submenu is found as
  // well.
  QList<QMenu*> menus = form->menuBar()->findChildren<QMenu*>();
  // Returns the object name of the first menu that has an action with these keys, or an empty text
  // when none has. The visibility test is part of the condition because an action may own a
  // shortcut without its menu showing it.
  const auto inMenu = [&](const QKeySequence& keys) -> QString {
    for (QMenu* menu : menus)
      for (QAction* action : menu->actions())
        if (action->shortcut() == keys && action->isShortcutVisibleInContextMenu()) return menu->objectName();
    return QString();
  };
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
                                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)})
    EXPECT_FALSE(inMenu(keys).isEmpty()) << keys.toString().toStdString();
  QMenu* dataSetMenu = Named<QMenu>(*form, "DataSetMenu");
  ASSERT_NE(dataSetMenu, nullptr);
  // A popup returns at once, while exec would wait for the user to close the menu. The events are
  // then processed so that the menu is painted before its picture is taken.
  dataSetMenu->popup(form->mapToGlobal(QPoint(0, 0)));
  qlntest::ProcessEvents();
  qlntest::SaveScreenshot(*dataSetMenu, QStringLiteral("viewer-dataset-menu"));
  dataSetMenu->hide();
}

// With accessibility on, a screen reader reads the window on every update:
// the window resized again and again over a table of more rows than fit,
// scrolled between the resizes, keeps its grid in step with the table.
TEST_F(ViewerFormTest, AScreenReaderReadsTheGridWhileTheWindowIsResized) {
  // The reader is made before the form and, as locals are destroyed in reverse order, also
  // outlives it. It is therefore present while the window is built, resized and torn down.
  qlntest::ScreenReader reader;
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Orders.dat"});
  auto* grid = Named<gui::DBGrid>(*form, "vLDbGrid");
  auto* recNo = Named<QLabel>(*form, "StatusPanel3");
  ASSERT_TRUE(grid != nullptr && recNo != nullptr);
  grid->View()->setFocus();
  for (int round = 0; round < 3; ++round) {
    for (const QSize size : {QSize(900, 700), QSize(500, 260), QSize(760, 520), QSize(640, 320)}) {
      // Each round is 30 wider than the one before, so the first size is 900, then 930, then 960.
      // The window really changes its size each time and a size does not come back unchanged in a
      // later round.
      form->resize(size.width() + 30 * round, size.height());
      qlntest::ProcessEvents();
      // With all rows in sight the two keys would scroll nothing, so the test first makes sure
      // that the grid shows fewer rows than the table has records.
      ASSERT_LT(grid->VisibleRowCount(), form->Table().RecordCount());
      for (const int key : {Qt::Key_PageDown, Qt::Key_Down}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(grid->View(), &press);
        qlntest::ProcessEvents();
      }
      // The row of the view is compared with the active record of the grid's link, and the label
      // with the table's own record number. The two pairs can drift apart independently, so both
      // are checked after each resize and scroll.
      EXPECT_EQ(grid->View()->currentIndex().row(), grid->Link().ActiveRecord());
      EXPECT_EQ(recNo->text(), QString::number(form->Table().RecNo()));
    }
  }
  // If no cell had been read, the loop above would have passed without a screen reader at work and
  // would prove nothing.
  EXPECT_GT(reader.CellsRead(), 0);
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  qlntest::SaveScreenshot(*form, QStringLiteral("viewer-resized-with-screen-reader"));
}

// The window's first size fits the screen it opens on (a scale factor
// makes the screen small in the window's units).
TEST_F(ViewerFormTest, TheFirstSizeFitsTheAvailableScreen) {
  auto form = MakeForm();
  const QRect available = form->screen()->availableGeometry();
  // The frame's size is used and not the window's own, because the title bar and borders need room
  // on the screen too.
  EXPECT_LE(form->frameGeometry().width(), available.width());
  EXPECT_LE(form->frameGeometry().height(), available.height());
  // The lower limit keeps the two checks above honest: a tiny window would fit as well. On a
  // screen 1000 wide the window has to be between 500 and 1000.
  EXPECT_GE(form->width(), available.width() / 2);
}

// A float column with decimals shows them all.
TEST_F(ViewerFormTest, AFloatColumnWithDecimalsShowsEachOfThem) {
  const std::string location = dir.File("prices");
  {
    QlnDataSet::TQlnDatabase db(nullptr);
    // The table below finds its database through this name, so both have to use the same one.
    db.SetDatabaseName("PriceMaker");
    db.SetLocation(location);
    db.CreateDatabase();
    db.Open();
    QlnDataSet::TQlnTable table(nullptr);
    table.SetDatabaseName("PriceMaker");
    table.SetTableName("Prices.dat");
    table.SetTableLevel(3);
    table.FieldDefsQln().Add("Name", QlnDataSet::TQlnDataType::dtString, 10, false);
    // Price is given two decimals and Rate none, while both receive the same values. Any
    // difference between the two columns in the grid therefore comes from this setting and not
    // from the data.
    table.FieldDefsQln().Add("Price", QlnDataSet::TQlnDataType::dtFloat, 0, false)->SetPrecision(2);
    table.FieldDefsQln().Add("Rate", QlnDataSet::TQlnDataType::dtFloat, 0, false);
    table.CreateTable();
    table.Open();
    for (const auto& [name, price] : {std::pair{"a", 1.5}, std::pair{"b", 3.5}, std::pair{"c", 1234.567}}) {
      table.Append();
      table.FieldByName("Name")->SetAsString(name);
      table.FieldByName("Price")->SetAsFloat(price);
      table.FieldByName("Rate")->SetAsFloat(price);
      table.Post();
    }
    table.Close();
    db.Close();
  }
  auto form = MakeForm({location + "/Prices.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  auto* grid = Named<gui::DBGrid>(*form, "vLDbGrid");
  ASSERT_NE(grid, nullptr);
  QStringList prices, rates;
  // Column 0 is Name, so Price and Rate are columns 1 and 2. A set precision pads and rounds what
  // is shown: 1.5 becomes "1.50" and 1234.567 becomes "1234.57", while Rate still shows 1234.567.
  for (int row = 0; row < 3; ++row) {
    prices << grid->Model().index(row, 1).data().toString();
    rates << grid->Model().index(row, 2).data().toString();
  }
  EXPECT_EQ(prices, (QStringList{"1.50", "3.50", "1234.57"}));
  EXPECT_EQ(rates, (QStringList{"1.5", "3.5", "1234.567"})) << "no decimals given: as the value has them";
  qlntest::SaveScreenshot(*form, QStringLiteral("viewer-float-decimals"));
}

TEST_F(ViewerFormTest, TheSortBoxListsTheIndexesAndSorts) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  // The two entries reading " Id" are different indexes on the same field, so an entry's text does
  // not identify its index; its position does. The minus before Name marks a descending field.
  EXPECT_EQ(IndexItems(*form), "(None)| Id| Id| City; -Name");
  Named<QComboBox>(*form, "IndexBox")->setCurrentIndex(3);
  // Qt sends activated when the user picks an entry, but not when a program sets the current one,
  // so the test sends it itself. Entry 3 stands for index 2, because "(None)" is entry 0 and
  // shifts the rest by one.
  emit Named<QComboBox>(*form, "IndexBox")->activated(3);
  EXPECT_EQ(form->Table().IndexName(), form->Table().IndexDefs().Items(2)->Name());
  form->Table().First();
  EXPECT_EQ(form->Table().FieldByName("City")->AsString(), "Berlin");
  EXPECT_EQ(form->Table().FieldByName("Name")->AsString(), "David Smith");  // descending in its city
  // The first entry takes the index away: the table's index name becomes empty and the record with
  // Id 1 is the current one again.
  Named<QComboBox>(*form, "IndexBox")->setCurrentIndex(0);
  emit Named<QComboBox>(*form, "IndexBox")->activated(0);
  EXPECT_EQ(form->Table().IndexName(), "");
  EXPECT_EQ(form->Table().FieldByName("Id")->AsInteger(), 1);
}

TEST_F(ViewerFormTest, TheFilterBarFiltersAndRefusesWhatIsNoFilter) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  EXPECT_FALSE(Named<QCheckBox>(*form, "FilterCheckBox")->isEnabled());
  Named<QLineEdit>(*form, "FilterEdit")->setText("City = 'Paris'");
  // Setting the text from a program does not send textEdited, which Qt keeps for the user's
  // typing. The signal is sent by hand because the window enables the check box in response to it.
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  ASSERT_TRUE(Named<QCheckBox>(*form, "FilterCheckBox")->isEnabled());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_TRUE(form->Table().Filtered());
  // Of the 40 customers 5 live in Paris. The label is read straight after the click, so the status
  // bar has to be brought up to date by the filtering itself and not by a later timer tick.
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "5");
  // Editing the filter switches it off.
  Named<QLineEdit>(*form, "FilterEdit")->setText("City = 'Oslo'");
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  EXPECT_FALSE(Named<QCheckBox>(*form, "FilterCheckBox")->isChecked());
  EXPECT_FALSE(form->Table().Filtered());
  Named<gui::Action>(*form, "FilterAct")->Execute();  // the key of the check box
  EXPECT_TRUE(Named<QCheckBox>(*form, "FilterCheckBox")->isChecked());
  EXPECT_EQ(form->Table().RecordCount(), 5);
  // The action works as a switch: the first call turned the Oslo filter on and this one turns it
  // off again, which brings back all 40 records.
  Named<gui::Action>(*form, "FilterAct")->Execute();
  EXPECT_FALSE(form->Table().Filtered());
  EXPECT_EQ(form->Table().RecordCount(), 40);

  // Text that is no filter of the filter syntax reaches no engine code:
  // it is refused with a message, the box unchecks, every record shows.
  for (const char* hostile : {"City = 'Paris') or (1 = 1", "$City = \"Paris\"", "City = 'x' + Delete('Orders')",
                              "FileDelete(\"Orders.dat\")", "City = Name; DROP TABLE Orders"}) {
    // Each round starts with the filter off, so the click below asks for it to be switched on, and
    // the refusal has to uncheck the box again. Clearing the messages first makes the count of one
    // belong to this text alone.
    script.Messages.clear();
    Named<QLineEdit>(*form, "FilterEdit")->setText(hostile);
    emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
    Named<QCheckBox>(*form, "FilterCheckBox")->click();
    EXPECT_EQ(script.Messages.size(), 1u) << hostile;
    EXPECT_FALSE(Named<QCheckBox>(*form, "FilterCheckBox")->isChecked()) << hostile;
    EXPECT_FALSE(form->Table().Filtered()) << hostile;
    EXPECT_EQ(form->Table().RecordCount(), 40) << hostile;
  }
  // A quote inside a literal stays inside it.
  script.Messages.clear();
  // Doubled quotes stand for one quote inside a literal, so the name looked for is x' or 'a'='a.
  // No customer has it and the result is 0 records. Had the literal ended at the first inner
  // quote, the part after "or" would hold for each record and all 40 would show.
  Named<QLineEdit>(*form, "FilterEdit")->setText("Name = 'x'' or ''a''=''a'");
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Table().RecordCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(shop + "/Orders.dat"));
}

TEST_F(ViewerFormTest, RenameRefusesAnExistingNameAndFollowsTheNewOne) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Products.dat"});
  // Onto another table: refused, nothing renamed.
  script.InputAnswers = {QStringLiteral("Customers")};
  // The name is refused although it was typed without the extension and the file is Customers.dat.
  // The box itself offers the present name without its extension, "Products".
  Named<gui::Action>(*form, "RenameTableAct")->Execute();
  EXPECT_EQ(script.MessageTexts(), QStringList{"Table already exists."});
  EXPECT_EQ(script.Inputs.at(0).Caption, "Rename Table");
  EXPECT_EQ(script.Inputs.at(0).Prompt, "New Table Name: ");
  EXPECT_EQ(script.Inputs.at(0).Value, "Products");
  EXPECT_TRUE(std::filesystem::exists(shop + "/Products.dat"));
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  // The same name in other letters, and Cancel: nothing happens.
  script.Messages.clear();
  // The two answers serve the two calls below in order: the first gives the same name in capitals,
  // the second, without a value, is Cancel. Neither may produce a message or touch the table.
  script.InputAnswers = {QStringLiteral("PRODUCTS"), std::nullopt};
  Named<gui::Action>(*form, "RenameTableAct")->Execute();
  Named<gui::Action>(*form, "RenameTableAct")->Execute();
  EXPECT_TRUE(script.Messages.empty());
  EXPECT_EQ(form->Table().TableName(), "Products.dat");
  // A new name: the table follows it.
  script.InputAnswers = {QStringLiteral("Goods.dat")};
  Named<gui::Action>(*form, "RenameTableAct")->Execute();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  // After a rename the title shows the new name without the extension, while opening a file from
  // the command line shows it with the extension. The 20 records prove that the renamed table was
  // opened again.
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Goods");
  EXPECT_EQ(form->Table().RecordCount(), 20);
  EXPECT_FALSE(std::filesystem::exists(shop + "/Products.dat"));
  EXPECT_TRUE(std::filesystem::exists(shop + "/Goods.dat"));
}

TEST_F(ViewerFormTest, EmptyAndDeleteAskFirst) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Orders.dat"});
  script.MessageAnswers = {gui::mrYes};
  Named<gui::Action>(*form, "EmptyTableAct")->Execute();
  EXPECT_EQ(script.Messages.at(0).Text, "You are going to delete all records in the current table. Are You sure?");
  EXPECT_EQ(script.Messages.at(0).Type, gui::MsgDlgType::mtConfirmation);
  // Exactly one message, the question itself: an error during the emptying would appear as a
  // second one. The table stays open afterwards, empty, with "0" in the status bar.
  EXPECT_EQ(script.Messages.size(), 1u) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Table().RecordCount(), 0);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "0");
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);

  // One answer for each of the two calls. After No the file must still exist; after Yes it is gone
  // and the window is back to the state without a table.
  script.MessageAnswers = {gui::mrNo, gui::mrYes};
  Named<gui::Action>(*form, "DeleteTableAct")->Execute();
  EXPECT_TRUE(std::filesystem::exists(shop + "/Orders.dat"));
  Named<gui::Action>(*form, "DeleteTableAct")->Execute();
  EXPECT_EQ(script.Messages.back().Text,
            "You are going to delete the current table and all of its components. Are You sure?");
  EXPECT_FALSE(std::filesystem::exists(shop + "/Orders.dat"));
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(FrmEnabled(*form), "01000000 no table menu");
}

TEST_F(ViewerFormTest, RecentTablesFromTheSettingsFileReopenAndMoveToTheTop) {
  std::string shop = MakeShop();
  // Item2 is empty on purpose: it has to be skipped, so Customers.dat becomes the second entry of
  // the menu and not the third. An interval of 0 seconds means that the refresh timer does not
  // run.
  qlntest::WriteHostFile(dir.File("QuillonViewer.ini"), "[Recent Tables]\nItem1=" + shop + "/Orders.dat\nItem2=\nItem3=" +
                                                            shop + "/Customers.dat\n[TableRefresh]\nSeconds=0\n");
  auto form = MakeForm();
  EXPECT_EQ(form->SettingsFileName(), QString::fromStdString(dir.File("QuillonViewer.ini")));
  EXPECT_FALSE(Named<QTimer>(*form, "RefreshTimer")->isActive());
  EXPECT_EQ(ReopenCaptions(*form), (QStringList{QString::fromStdString("Orders.dat: [Location:" + shop + "/]"),
                                                QString::fromStdString("Customers.dat: [Location:" + shop + "/]")}));
  EXPECT_TRUE(Named<QMenu>(*form, "ReopenMenu")->menuAction()->isVisible());
  // Position 1 is Customers.dat here. Opening it moves it to the top without adding a second
  // entry, so the same position means Orders.dat when it is used again below.
  Named<QMenu>(*form, "ReopenMenu")->actions().at(1)->trigger();
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Customers.dat");
  EXPECT_EQ(form->Settings().RecentTables.Entries(),
            (std::vector<std::string>{shop + "/Customers.dat", shop + "/Orders.dat"}));
  EXPECT_EQ(ReopenCaptions(*form).at(0), QString::fromStdString("Customers.dat: [Location:" + shop + "/]"));
  // A reopened table that has gone: its message, mode 0, the entry stays.
  std::filesystem::remove(shop + "/Orders.dat");
  Named<QMenu>(*form, "ReopenMenu")->actions().at(1)->trigger();
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(form->Settings().RecentTables.Entries().size(), 2u);
  // The window is destroyed before the file is read, so the check sees what a closed viewer leaves
  // behind. The entries are numbered anew, Item1 and Item2 without the empty one between them, and
  // the lines end in CR LF.
  form.reset();
  std::string saved = qlntest::ReadHostFile(dir.File("QuillonViewer.ini"));
  EXPECT_NE(saved.find("Item1=" + shop + "/Customers.dat\r\nItem2=" + shop + "/Orders.dat\r\n"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("Seconds=0"), std::string::npos);

  // No entries: no Reopen menu; the default interval runs the timer.
  std::filesystem::remove(dir.File("QuillonViewer.ini"));
  form = MakeForm();
  EXPECT_FALSE(Named<QMenu>(*form, "ReopenMenu")->menuAction()->isVisible());
  EXPECT_TRUE(Named<QTimer>(*form, "RefreshTimer")->isActive());
  // The interval is in milliseconds, so without a settings file the table is refreshed after 5
  // seconds.
  EXPECT_EQ(Named<QTimer>(*form, "RefreshTimer")->interval(), 5000);
}

TEST_F(ViewerFormTest, TheRefreshTimerShowsAnotherProcessChangesOutsideEngineCalls) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  ASSERT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "40");
  // The insertion comes from a process of its own, so nothing inside the viewer announces it. The
  // window can learn of the 41st record only by reading the table again.
  qlntest::ChildProcess other;
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(other.Command("sql-open " + shop)));
  ASSERT_TRUE(
      qlntest::ChildProcess::IsOk(other.Command("sql INSERT INTO Customers (Name, City) VALUES ('Zoe Kim', 'Seoul')")));

  // While a confirmation is shown (the action is inside its engine work)
  // a tick does nothing.
  QString during;
  script.WhileMessageShown = [&] {
    // The tick is called directly instead of waiting for the timer, which fixes the moment: the
    // question is on the screen and the action has not returned. The label must still say "40"
    // although the table already holds 41 records.
    form->RefreshTimerTimer();
    during = Named<QLabel>(*form, "StatusPanel1")->text();
  };
  script.MessageAnswers = {gui::mrNo};
  Named<gui::Action>(*form, "EmptyTableAct")->Execute();
  // The function refers to locals of this test and to the form, so it is taken away as soon as its
  // one message is over.
  script.WhileMessageShown = nullptr;
  EXPECT_EQ(during, "40");
  // Nor while the user edits a record: a refresh would post it.
  form->Table().Edit();
  form->Table().FieldByName("Name")->SetAsString("Half typed");
  form->RefreshTimerTimer();
  // The edit has to survive the tick. Cancel then drops "Half typed", which leaves the table free
  // for the next refresh and the customer's name as it was.
  EXPECT_EQ(form->Table().State(), data::TDataSetState::dsEdit);
  form->Table().Cancel();
  // A tick of its own shows the new record.
  form->RefreshTimerTimer();
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "41");
  EXPECT_EQ(form->Table().RecordCount(), 41);
  // The single message is the question of the emptying action. None of the three ticks may show
  // one of its own.
  EXPECT_TRUE(script.Messages.size() == 1u) << script.MessageTexts().join("|").toStdString();
}

TEST_F(ViewerFormTest, TheTimerComesBackAfterAFailedLocationChange) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  ASSERT_TRUE(Named<QTimer>(*form, "RefreshTimer")->isActive());
  // Called directly, a failed change lets its exception out, while the same kind of failure on the
  // command line ends in a message. The old location is not kept: afterwards no table is open and
  // the database is disconnected.
  EXPECT_ANY_THROW(form->ChangeLocation(dir.File("nowhere")));
  EXPECT_TRUE(Named<QTimer>(*form, "RefreshTimer")->isActive());
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_FALSE(form->Database().Connected());
  // A later change to a good location has to work after the failed one. The closing slash is
  // dropped, so the location reads the same as when it comes from a table's path.
  form->ChangeLocation(shop + "/");
  EXPECT_TRUE(Named<QTimer>(*form, "RefreshTimer")->isActive());
  EXPECT_EQ(form->Database().Location(), shop);
  EXPECT_TRUE(form->Database().Connected());
}

TEST(ViewerKeywordTable, IsFoundByItsWholeName) {
  // Directory and extension are ignored and the case of the letters too, but then the whole names
  // have to match. "Keywords" and "Docs_Keywords_Old" share a part with "Docs_Keywords" and are
  // refused, and an empty keyword name matches no table.
  struct Case {
    const char* table;
    const char* keywords;
    bool is;
  };
  for (const Case& c : {Case{"Docs_Keywords", "Docs_Keywords", true}, Case{"docs_keywords.dat", "Docs_Keywords", true},
                        Case{"/d/x/Docs_Keywords.DAT", "docs_keywords", true}, Case{"Docs", "Docs_Keywords", false},
                        Case{"Keywords", "Docs_Keywords", false}, Case{"Docs_Keywords_Old", "Docs_Keywords", false},
                        Case{"Docs_Keywords", "", false}})
    EXPECT_EQ(QuillonViewerFrm::IsKeywordTable(c.table, c.keywords), c.is) << c.table << " / " << c.keywords;
}

TEST_F(ViewerFormTest, TheKeywordTableIsFoundAmongTheSubTablesAndFilters) {
  std::string shop = MakeShop();
  // Docs links to Doc, a table whose name is part of the keyword table's.
  Sql(shop, {"CREATE TABLE Doc (Id AUTOINC, Name CHAR(20))", "INSERT INTO Doc (Name) VALUES ('first')",
             "CREATE TABLE Docs (Nr AUTOINC, Owner LINK('Doc'), Title CHAR(60))",
             "INSERT INTO Docs (Owner, Title) VALUES (1, 'alpha beta')",
             "INSERT INTO Docs (Owner, Title) VALUES (1, 'gamma')",
             "INSERT INTO Docs (Owner, Title) VALUES (1, 'alpha gamma')"});
  {
    // The full-text index is added through the engine before the viewer starts, and the table is
    // closed again at the end of the block. The index brings the table Docs_Keywords, which the
    // viewer has to recognise below.
    QlnDataSet::TQlnDatabase db(nullptr);
    db.SetDatabaseName("ViewerTestMaker");
    db.SetLocation(shop);
    db.Open();
    QlnDataSet::TQlnTable docs(nullptr);
    docs.SetDatabaseName("ViewerTestMaker");
    docs.SetTableName("Docs");
    docs.Open();
    docs.AddFulltextIndex("Title", "Words", "", 0);
    docs.Close();
  }
  auto form = MakeForm({shop + "/Docs.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table) << script.MessageTexts().join("|").toStdString();
  // "Doc" is part of "Docs_Keywords" but not its name.
  ASSERT_EQ(form->SubTables().Count(), 2);
  EXPECT_EQ(form->SubTables().Items(0).TableName(), "Doc");
  // Stops the test before the next line uses the pointer. A match on part of the name would have
  // taken Doc, which comes first among the sub-tables.
  ASSERT_NE(form->Table().FullTextTable(), nullptr);
  EXPECT_EQ(form->Table().FullTextTable()->TableName(), "Docs_Keywords");
  EXPECT_TRUE(Named<QComboBox>(*form, "FilterTypeComboBox")->isEnabled());

  Named<QComboBox>(*form, "FilterTypeComboBox")->setCurrentIndex(1);
  // Entry 1 of the box is the keyword search. As with the sort box, the signal is sent by hand
  // because setting the entry does not send it.
  emit Named<QComboBox>(*form, "FilterTypeComboBox")->activated(1);
  EXPECT_EQ(form->Table().FilterType(), QlnDataSet::TQlnFilterType::tftKeywords);
  Named<QLineEdit>(*form, "FilterEdit")->setText("gamma");
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Table().WordFilter(), "gamma");
  // The word occurs in the second and third titles, "gamma" and "alpha gamma", so 2 of the 3
  // records remain.
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "2");
  // Keywords go to the keyword search as they are: what its grammar
  // refuses is shown, and every record shows again.
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  Named<QLineEdit>(*form, "FilterEdit")->setText("gamma\" or \"1");
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_EQ(script.MessageTexts(),
            QStringList{"Setting filter: Invalid expression. Full-text search condition contains an error."});
  EXPECT_FALSE(Named<QCheckBox>(*form, "FilterCheckBox")->isChecked());
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "3");
  qlntest::SaveScreenshot(*form, QStringLiteral("viewer-main-keywords"));
}

// Keys typed into the viewer's window reach the engine's user-break test:
// the oldest key press is taken whatever it is, and only U with Ctrl down
// answers true. Presses wait only until the program is idle again.
TEST_F(ViewerFormTest, CtrlUTypedIntoTheWindowIsTheUserBreak) {
  const std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Orders.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  // The keys go to the native window and not to a widget, so they take the path of real key
  // presses through the window before Qt hands them to the search box. The handle is null until
  // the native window has been created.
  QWindow* window = form->windowHandle();
  ASSERT_NE(window, nullptr);
  // The typed letters land in the search box.
  QLineEdit* search = Named<QLineEdit>(*form, "SearchEdit");
  ASSERT_NE(search, nullptr);
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  search->setFocus();
  QlnSession::TQlnSession session;
  struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
  };
  // Sends what a keyboard would: with Ctrl held, first the press of the Ctrl key itself, then the
  // press and release of the key. The first answer for Ctrl+U is true, so the press of Ctrl alone
  // must not count as a key, or it would be taken first and answer false.
  const auto type = [&](const Key& typed) {
    if (typed.modifiers.testFlag(Qt::ControlModifier)) {
      QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, typed.modifiers);
      QApplication::sendEvent(window, &control);
    }
    QKeyEvent down(QEvent::KeyPress, typed.key, typed.modifiers);
    QApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, typed.key, typed.modifiers);
    QApplication::sendEvent(window, &up);
  };
  // Runs the event loop until it waits for events.
  const auto untilIdle = [] {
    // The dispatcher reports that it is about to wait when no events are left, and this ends the
    // loop. The 10-second timer is the way out should that moment not come, so a failure cannot
    // hang the test.
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
  };
  type({Qt::Key_U, Qt::ControlModifier});
  untilIdle();
  EXPECT_FALSE(session.UserBreak()) << "handled before the program was idle";

  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  struct Case {
    std::vector<Key> keys;
    std::vector<bool> answers;  // of UserBreak called once per key and once more
  };
  // In the fifth case X is the oldest press and answers false, then Ctrl+U answers true, then
  // nothing is left and the answer is false. The fourth case shows that Shift held as well makes
  // no difference, the last that U without Ctrl is taken but does not break.
  const std::vector<Case> cases = {
      {{{Qt::Key_U, ctrl}}, {true, false}},
      {{{Qt::Key_U, none}}, {false, false}},
      {{{Qt::Key_A, ctrl}}, {false, false}},
      {{{Qt::Key_U, ctrl | Qt::ShiftModifier}}, {true, false}},
      {{{Qt::Key_X, none}, {Qt::Key_U, ctrl}}, {false, true, false}},
      {{{Qt::Key_U, ctrl}, {Qt::Key_U, none}}, {true, false, false}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The event loop must not run between typing and asking, since the presses would be dropped as
    // soon as the program is idle. The one extra call in each case shows that nothing is left
    // over, so the next case starts empty.
    for (const Key& key : cases[i].keys) type(key);
    std::vector<bool> answers;
    for (size_t call = 0; call < cases[i].answers.size(); ++call) answers.push_back(session.UserBreak());
    EXPECT_EQ(answers, cases[i].answers);
  }
  EXPECT_FALSE(session.BreakRequested) << "the keyboard test never sets the flag";
}

}  // namespace
