// The SQL window and query mode of the viewer over the sample shop
// database: running statements, the affected-row count, query files
// written and read back, the location change and the builder's callbacks,
// the query actions' enabling.
#include "EditSQLFrm.h"

#include <QFile>
#include <functional>
#include <string>

#include "QlnSQLBuilder.h"
#include "QuillonViewerFrm.h"
#include "ViewerFormFixture.h"

namespace {

using viewertest::Named;
using EditSQLFrm::TEditSQLFrm;
using QuillonViewerFrm::TQuillonViewerFrm;

// Fixture that plays the user in the SQL window. The window is modal inside the action that opens
// it, so each helper only queues a script; the script runs later, when the test executes New, Edit
// or Open Query.
class EditSQLTest : public viewertest::ViewerFormTest {
 protected:
  // Queues a script for the next SQL window: work, then the result the
  // window closed with (mrNone when work did not close it).
  void OnSQLWindow(std::function<void(TEditSQLFrm&)> work) {
    script.FormScripts.push_back([work](QDialog& shown) {
      // Set before the window is shown, so that mrNone afterwards means that no button closed it.
      // The cast below goes by reference and throws when some other form turns up in the window's
      // place.
      shown.setResult(gui::mrNone);
      shown.show();
      qlntest::ProcessEvents();
      work(dynamic_cast<TEditSQLFrm&>(shown));
      const int result = shown.result();
      shown.hide();
      return result;
    });
  }
  // The next SQL window runs sql against its location with OK.
  void RunInSQLWindow(const QString& sql) {
    // sql is captured by value because the script runs after this helper has returned.
    OnSQLWindow([sql](TEditSQLFrm& window) {
      window.SQLMemo->setPlainText(sql);
      window.OKBtnClick();
    });
  }
  void CancelSQLWindow() {
    OnSQLWindow([](TEditSQLFrm& window) { window.CancelBtn->click(); });
  }

  QByteArray ReadBytes(const std::string& path) {
    // Opened without text mode, here and in WriteBytes, so line ends and single-byte characters
    // are compared exactly as they are on disk.
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
  }
  void WriteBytes(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    file.write(bytes);
  }

  // The database components of the process that are connected.
  static int ConnectedDatabases() {
    int connected = 0;
    // The lock is held until the return, so the list of databases keeps still during the walk; the
    // walk ends at the first index that gives nullptr.
    QlnDataSet::TQlnDatabaseListLock locked;
    for (int i = 0; QlnDataSet::TQlnDatabase* database = QlnDataSet::GetQlnDatabase(i); ++i)
      if (database->Connected()) ++connected;
    return connected;
  }
};

// Which query actions are enabled, and the Query menu.
std::string QueryEnabling(const TQuillonViewerFrm& form) {
  // One digit for each action in the order New, Open, Edit, Save: "1100" means that a query can be
  // started or loaded, but there is none to edit or save.
  std::string text;
  for (const gui::Action* action : {Named<gui::Action>(form, "NewQueryAct"), Named<gui::Action>(form, "OpenQueryAct"), Named<gui::Action>(form, "EditQueryAct"), Named<gui::Action>(form, "SaveQueryAct")})
    text += action->isEnabled() ? '1' : '0';
  return text + (Named<QMenu>(form, "QueryMenu")->menuAction()->isEnabled() ? " query menu" : " no query menu");
}

TEST_F(EditSQLTest, AStatementRunsShowsItsResultAndSavesAndLoadsBack) {
  const std::string shop = MakeShop();
  // Starting with a table open lets the test see the change from Table to Query mode, and gives
  // the SQL window a location to begin with.
  auto form = MakeForm({shop + "/Orders.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(QueryEnabling(*form), "1100 no query menu");

  OnSQLWindow([&](TEditSQLFrm& window) {
    EXPECT_EQ(window.windowTitle(), "SQL Query");
    EXPECT_EQ(window.LocationEdit->text().toStdString(), shop);
    // Not prefilled: the window's own start.
    EXPECT_EQ(window.SQLMemo->toPlainText(), "SELECT * FROM");
    window.SQLMemo->setPlainText(QStringLiteral("SELECT Name, City\nFROM Customers\nWHERE City <> 'x'"));
    qlntest::SaveScreenshot(window, QStringLiteral("viewer-sql-window"));
    window.OKBtnClick();
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "NewQueryAct")->Execute());
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Query);
  EXPECT_EQ(form->windowTitle(), "Quillon Viewer - Query");
  EXPECT_EQ(form->DataSource().DataSet(), &form->Query());
  // The condition drops nobody: the same statement without its WHERE also gives 40 rows further
  // down.
  EXPECT_EQ(form->Query().RecordCount(), 40);
  EXPECT_EQ(form->Query().Fields().Count(), 2);
  EXPECT_EQ(Named<vLDbGrid::TvLDbGrid>(*form, "vLDbGrid")->VisibleColumns().size(), 2u);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "40");
  EXPECT_EQ(QueryEnabling(*form), "1111 query menu");
  EXPECT_FALSE(Named<QMenu>(*form, "TableMenu")->menuAction()->isEnabled());
  qlntest::SaveScreenshot(*form, QStringLiteral("viewer-query-result"));

  // Edit Query shows the statement that runs.
  OnSQLWindow([](TEditSQLFrm& window) {
    // The memo gives back the three lines as they were typed, so the statement survived its way
    // into the query component and out again.
    EXPECT_EQ(window.SQLMemo->toPlainText(), "SELECT Name, City\nFROM Customers\nWHERE City <> 'x'");
    window.SQLMemo->setPlainText(QStringLiteral("SELECT Name, City\nFROM Customers"));
    window.OKBtnClick();
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "EditQueryAct")->Execute());
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Query);

  const std::string saved = dir.File("saved.sql");
  script.FileAnswers.push_back({QString::fromStdString(saved)});
  ASSERT_TRUE(Named<gui::Action>(*form, "SaveQueryAct")->Execute());
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].DialogKind, gui::FileDialogRequest::Kind::Save);
  EXPECT_EQ(script.FileDialogs[0].Filter, "SQL Query (*.sql)|*.sql");
  EXPECT_EQ(script.FileDialogs[0].DefaultExt, "sql");
  EXPECT_FALSE(script.FileDialogs[0].OverwritePrompt);
  // The file is the location line followed by the statement, each line ended by CR LF, although
  // the memo separates its lines by LF alone.
  EXPECT_EQ(ReadBytes(saved).toStdString(), "DBNAME=" + shop + "\r\nSELECT Name, City\r\nFROM Customers\r\n");

  // Closing the query also ends its connection; without this step the count of connected databases
  // in the next window would not be 0.
  Named<gui::Action>(*form, "CloseAct")->Execute();
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(QueryEnabling(*form), "1100 no query menu");

  // Loading shows the location and the statement; nothing connects before
  // OK.
  script.FileAnswers.push_back({QString::fromStdString(saved)});
  // Two queues work together here: the file dialog takes the saved path first, then the SQL window
  // takes this script.
  OnSQLWindow([&](TEditSQLFrm& window) {
    EXPECT_EQ(window.LocationEdit->text().toStdString(), shop);
    EXPECT_EQ(window.SQLMemo->toPlainText(), "SELECT Name, City\nFROM Customers");
    EXPECT_EQ(ConnectedDatabases(), 0);
    window.OKBtnClick();
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "OpenQueryAct")->Execute());
  EXPECT_EQ(script.FileDialogs[1].DialogKind, gui::FileDialogRequest::Kind::Open);
  EXPECT_EQ(script.FileDialogs[1].Filter, "SQL Query (*.sql)|*.sql");
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Query);
  EXPECT_EQ(form->Database().Location(), shop);
  EXPECT_EQ(form->Query().RecordCount(), 40);
  EXPECT_TRUE(script.AllAnswersUsed());

  // Saved again, the same file.
  script.FileAnswers.push_back({QString::fromStdString(dir.File("again.sql"))});
  ASSERT_TRUE(Named<gui::Action>(*form, "SaveQueryAct")->Execute());
  // Comparing the raw bytes shows that loading and saving neither add a second location line nor
  // change the line ends.
  EXPECT_EQ(ReadBytes(dir.File("again.sql")), ReadBytes(saved));
}

TEST_F(EditSQLTest, AFileWithoutLocationLineRunsAgainstItsDirectoryAndReadsAnsi) {
  const std::string shop = MakeShop();
  auto form = MakeForm();
  // Windows-1252: e acute is one byte.
  WriteBytes(shop + "/names.sql", QByteArray("SELECT Name FROM Customers\r\nWHERE Name <> 'Ren\xE9'\r\n"));
  script.FileAnswers.push_back({QString::fromStdString(shop + "/names.sql")});
  OnSQLWindow([&](TEditSQLFrm& window) {
    // With no location line the directory of the file is shown, here with a trailing slash; the
    // database that is opened reports the location without it.
    EXPECT_EQ(window.LocationEdit->text().toStdString(), shop + "/");
    EXPECT_EQ(window.SQLMemo->toPlainText(), QString::fromUtf8("SELECT Name FROM Customers\nWHERE Name <> 'Ren\u00e9'"));
    EXPECT_EQ(ConnectedDatabases(), 0);
    window.OKBtnClick();
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "OpenQueryAct")->Execute());
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Query);
  EXPECT_EQ(form->Database().Location(), shop);
  EXPECT_EQ(form->Query().RecordCount(), 40);
  // The text goes from one byte in the file to a Unicode character in the memo and back to the
  // byte E9 in the query. Sending UTF-8 to the engine instead would make this two bytes and fail
  // here.
  EXPECT_EQ(form->Query().SQL().Get(1), "WHERE Name <> 'Ren\xE9'");
}

TEST_F(EditSQLTest, CancellingALoadedQueryConnectsNothingAndLeavesModeZero) {
  const std::string shop = MakeShop();
  auto form = MakeForm();
  WriteBytes(dir.File("q.sql"), QByteArray::fromStdString("DBNAME=" + shop + "\r\nSELECT * FROM Products\r\n"));
  script.FileAnswers.push_back({QString::fromStdString(dir.File("q.sql"))});
  OnSQLWindow([&](TEditSQLFrm& window) {
    EXPECT_EQ(window.LocationEdit->text().toStdString(), shop);
    // The location is only text so far: the window shows it, yet has chosen no database.
    EXPECT_EQ(window.CurrentDatabase(), nullptr);
    EXPECT_EQ(ConnectedDatabases(), 0);
    window.CancelBtn->click();
  });
  // The action counts as executed even though the user cancels, so the checks on mode and
  // connections are what show that nothing was opened.
  ASSERT_TRUE(Named<gui::Action>(*form, "OpenQueryAct")->Execute());
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_EQ(ConnectedDatabases(), 0);
  EXPECT_FALSE(form->Query().Active());
  EXPECT_EQ(QueryEnabling(*form), "1100 no query menu");

  // A file that is not there changes nothing.
  script.FileAnswers.push_back({QString::fromStdString(dir.File("missing.sql"))});
  Named<gui::Action>(*form, "OpenQueryAct")->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_TRUE(script.Messages[0].Text.startsWith("Cannot open file")) << script.Messages[0].Text.toStdString();
  // Still the one form from the first part: when the file cannot be read, the SQL window is not
  // shown at all.
  EXPECT_EQ(script.Forms.size(), 1u);
}

TEST_F(EditSQLTest, AnUpdateShowsTheRowsItChangedAndTheWindowComesBack) {
  const std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Products.dat"});
  RunInSQLWindow(QStringLiteral("UPDATE Products SET Price = 1 WHERE Id <= 3"));
  // A statement without a result set does not end the action. After the row count is reported the
  // window opens again with the same text, so one Execute needs two scripts: one to run the update
  // and one to leave.
  OnSQLWindow([](TEditSQLFrm& window) {
    EXPECT_EQ(window.SQLMemo->toPlainText(), "UPDATE Products SET Price = 1 WHERE Id <= 3");
    window.CancelBtn->click();
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "NewQueryAct")->Execute());
  EXPECT_EQ(script.MessageTexts(), QStringList{"3 rows were affected by this query"});
  EXPECT_EQ(script.Forms.size(), 2u);
  // The table that was open at the start does not come back after the cancel; the viewer ends with
  // nothing open.
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_FALSE(form->DataSource().DataSet()->Active());

  // The rows did change, and a statement the engine refuses is shown and
  // brings the window back too.
  RunInSQLWindow(QStringLiteral("SELECT Price FROM Products WHERE Price = 1"));
  ASSERT_TRUE(Named<gui::Action>(*form, "NewQueryAct")->Execute());
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Query);
  // Exactly the three updated rows have the price 1, so the update reached the table and no other
  // product matches by chance.
  EXPECT_EQ(form->Query().RecordCount(), 3);
  // Dropping the earlier message lets the count below stand for the refused statement alone.
  script.Messages.clear();
  RunInSQLWindow(QStringLiteral("SELEKT Price FROM Products"));
  // An unscripted window would be cancelled anyway; queuing the cancel lets AllAnswersUsed prove
  // that the window really came back after the error.
  CancelSQLWindow();
  ASSERT_TRUE(Named<gui::Action>(*form, "NewQueryAct")->Execute());
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::None);
  EXPECT_TRUE(script.AllAnswersUsed());
}

TEST_F(EditSQLTest, OkWithoutADatabaseRefusesAndTheWindowStays) {
  const std::string shop = MakeShop();
  auto form = MakeForm();
  const std::string nowhere = dir.File("nowhere");
  OnSQLWindow([&](TEditSQLFrm& window) {
    window.LocationEdit->setText(QString::fromStdString(nowhere));
    window.OKBtnClick();
    // mrNone and a visible window together show that OK was refused, so the same script can
    // correct the location and try again.
    EXPECT_EQ(window.result(), gui::mrNone);
    EXPECT_TRUE(window.isVisible());
    // A location typed afresh is taken at OK.
    window.LocationEdit->setText(QString::fromStdString(shop));
    window.SQLMemo->setPlainText(QStringLiteral("SELECT * FROM Products"));
    window.OKBtnClick();
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "NewQueryAct")->Execute());
  // A list of exactly one message: the first OK was refused with it, and the second added none.
  EXPECT_EQ(script.MessageTexts(), QStringList{QString::fromStdString("There is no database at the location \"" +
                                                                      nowhere + "\".")});
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Query);
  EXPECT_EQ(form->Query().RecordCount(), 20);
}

TEST_F(EditSQLTest, TheLocationChoosesAnExistingComponentWithoutCaseOrTheWindowsOwn) {
  const std::string shop = MakeShop();
  // Declared before the window, so it is destroyed after it and the window's pointer to it stays
  // valid for the window's whole life.
  QlnDataSet::TQlnDatabase other(nullptr);
  other.SetDatabaseName("Other");
  other.SetLocation(dir.File("SOME/Place"));
  TEditSQLFrm window(nullptr);
  EXPECT_EQ(window.TemporaryBase->DatabaseName(), "TemporaryBase");

  // Differs from the location of the other component only in case, so a case-sensitive comparison
  // would fall through to the window's own database.
  window.SetLocation(dir.File("some/place"));
  EXPECT_EQ(window.CurrentDatabase(), &other);
  // Choosing an existing component leaves its connection as it was, while the window's own
  // database is connected at once, as the next step shows.
  EXPECT_FALSE(other.Connected());

  window.SetLocation(shop);
  ASSERT_EQ(window.CurrentDatabase(), window.TemporaryBase.get());
  EXPECT_TRUE(window.TemporaryBase->Connected());
  EXPECT_EQ(window.TemporaryBase->Location(), shop);

  // The builder's callbacks: the tables without extension, a table's fields,
  // nothing for a table that is not there.
  data::TStringList list;
  // The leftover entry must be gone afterwards, which shows that the callback replaces the list
  // instead of adding to it.
  list.Add("stale");
  window.GetTableNames(list);
  list.Sort();
  EXPECT_EQ(list.CommaText(), "Customers,Orders,Products");
  window.GetFieldNames("Customers", list);
  // Not sorted, unlike the table names above: Name stands before City, so the order is the one the
  // callback gives.
  EXPECT_EQ(list.CommaText(), "Name,City,Id");
  window.GetFieldNames("Missing", list);
  EXPECT_EQ(list.Count(), 0);

  // The builder puts its text into the memo; its table list came from the
  // database.
  script.FormScripts.push_back([](QDialog& shown) {
    auto& builder = dynamic_cast<QlnSQLBuilder::TSQLEditForm&>(shown);
    EXPECT_EQ(builder.TableList->count(), 3);
    builder.TableList->setCurrentItem(builder.TableList->findItems("Products", Qt::MatchExactly).front());
    // The builder starts with the memo's text, and the table name goes in at the cursor, so the
    // cursor is put behind that text first.
    builder.SQLMemo->moveCursor(QTextCursor::End);
    builder.AddTableBtnClick();
    return static_cast<int>(gui::mrOk);
  });
  window.BuilderBtnClick();
  EXPECT_EQ(window.SQLMemo->toPlainText(), "SELECT * FROMProducts");

  // A location nothing is at: no database, and the error is not shown.
  window.SetLocation(dir.File("nowhere"));
  // A failed location does not leave the previous choice standing: the window's own database was
  // connected to the shop and is now disconnected.
  EXPECT_EQ(window.CurrentDatabase(), nullptr);
  EXPECT_FALSE(window.TemporaryBase->Connected());
  EXPECT_TRUE(script.Messages.empty());
}

TEST(QueryFileTest, TheLocationLineIsTakenOnlyAtTheTop) {
  struct Case {
    const char* text;
    bool taken;
    const char* location;
    const char* rest;
  };
  // Only an exact, upper-case DBNAME= on the first line is taken, and an empty location still
  // counts as taken. The list ends each line with CR LF when it is read back, so "SELECT 1"
  // without a line end comes out as "SELECT 1\r\n" even where nothing was taken.
  for (const Case& c : {Case{"DBNAME=/db\r\nSELECT 1\r\n", true, "/db", "SELECT 1\r\n"},
                        Case{"DBNAME=\r\n", true, "", ""},
                        Case{"dbname=/db\r\nSELECT 1", false, "", "dbname=/db\r\nSELECT 1\r\n"},
                        Case{"SELECT 1\nDBNAME=/db\n", false, "", "SELECT 1\r\nDBNAME=/db\r\n"},
                        Case{"", false, "", ""}}) {
    data::TStringList sql;
    sql.SetText(c.text);
    std::string location;
    EXPECT_EQ(EditSQLFrm::TakeLocationLine(sql, location), c.taken) << c.text;
    // For the cases that are not taken the expected location is empty, so this also shows that a
    // refusal leaves the caller's string alone.
    EXPECT_EQ(location, c.location) << c.text;
    EXPECT_EQ(sql.Text(), c.rest) << c.text;
  }
}

}  // namespace
