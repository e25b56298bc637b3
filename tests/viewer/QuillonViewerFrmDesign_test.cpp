// The viewer's New Table, Alter Table and Indexes actions over the sample
// shop database: their enabling, the designer and the index manager they
// open, the table shown again afterwards, and the refresh timer idle while
// the designer and the manager report progress.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <string>
#include <vector>

#include "CreateTableDlg.h"
#include "QlnEngineCalls.h"
#include "QlnIndexDialogs.h"
#include "QlnTableDesigner.h"
#include "ViewerFormFixture.h"

namespace {

using viewertest::Named;
using QlnTableDesigner::TQlnTableDesigner;
using QlnTableDesigner::TTableStructureDifferenceDlg;
using viewertest::ViewerFormTest;

// Refreshes the timer ran (the engine's modification check), in all and
// while an operation reported progress.
int refreshes = 0;
int refreshesDuringProgress = 0;
// Counted so that a zero in refreshesDuringProgress can be told from an operation that reported no
// progress. The tests expect this to be above zero beside it.
int progressReports = 0;

// Has the signature of the engine function it replaces in the call table. It counts the call and
// passes it on to the real engine, so the viewer still gets the true result.
int16_t CountRegister(int16_t session) {
  ++refreshes;
  return QlnEngineCalls::RealEngine().QlnSessRegisterModifications(session);
}
// Reports progress half way, as a long operation does; counts the
// refreshes that happen meanwhile.
void Report(TQlnProgressCallback progress) {
  // Without a callback there is nothing to report to, so neither counter changes and
  // progressReports counts just the reports that reached a callback.
  if (progress == nullptr) return;
  ++progressReports;
  const int before = refreshes;
  (void)progress(1, 2);
  // The difference is what the callback itself let through: with 5 refreshes before and 5 after it
  // adds 0; had the callback let two timer ticks run, it would add 2.
  refreshesDuringProgress += refreshes - before;
}
int16_t ReportingRestructure(int16_t relation, const char* langDriver, const char* password, int32_t key,
                             int16_t level, int16_t count, const TQlnFieldSpec* specs, TQlnProgressCallback progress) {
  // Reports before the real work starts, so there is a report for the test to observe even if the
  // engine itself makes none for a small table.
  Report(progress);
  return QlnEngineCalls::RealEngine().QlnRltnRestructure(relation, langDriver, password, key, level, count, specs,
                                                         progress);
}
int16_t ReportingRefresh(int16_t relation, const char* name, TQlnProgressCallback progress) {
  Report(progress);
  return QlnEngineCalls::RealEngine().QlnRltnRefreshIndex(relation, name, progress);
}
// The counters are globals shared by the tests in this file, so they start again from zero here.
// The result is a copy of the real call table with three entries replaced; the other entries still
// lead straight to the engine.
QlnEngineCalls::TQlnEngineCalls Counting() {
  refreshes = refreshesDuringProgress = progressReports = 0;
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnSessRegisterModifications = &CountRegister;
  calls.QlnRltnRestructure = &ReportingRestructure;
  calls.QlnRltnRefreshIndex = &ReportingRefresh;
  return calls;
}

// One digit per action in the order New Table, Alter Table, Indexes: "100" means that New Table
// alone is enabled, "111" that the three are.
std::string Enabled(const QuillonViewerFrm::TQuillonViewerFrm& form) {
  std::string text;
  for (const gui::Action* action : {Named<gui::Action>(form, "NewTableAct"), Named<gui::Action>(form, "AlterTableAct"), Named<gui::Action>(form, "IndexManagerAct")})
    text += action->isEnabled() ? '1' : '0';
  return text;
}

// The timer ticks at every pass of the event loop.
void RunTimerAlways(QuillonViewerFrm::TQuillonViewerFrm& form) {
  // A QTimer with interval 0 fires whenever the event loop has nothing else pending, so event
  // processing during an operation would show up as a refresh. Setting the interval does not start
  // a stopped timer, hence the start call.
  Named<QTimer>(form, "RefreshTimer")->setInterval(0);
  Named<QTimer>(form, "RefreshTimer")->start();
}

TEST_F(ViewerFormTest, TheDesignActionsAreInTheMenusAndNeedAnOpenTable) {
  std::string shop = MakeShop();
  auto form = MakeForm();
  EXPECT_EQ(Enabled(*form), "100");
  ASSERT_GE(Named<QMenu>(*form, "TableMenu")->actions().size(), 2);
  EXPECT_EQ(Named<QMenu>(*form, "TableMenu")->actions().at(0), Named<gui::Action>(*form, "AlterTableAct"));
  EXPECT_EQ(Named<QMenu>(*form, "TableMenu")->actions().at(1), Named<gui::Action>(*form, "IndexManagerAct"));
  auto* newMenu = form->menuBar()->findChild<QMenu*>(QStringLiteral("NewMenu"));
  ASSERT_NE(newMenu, nullptr);
  EXPECT_TRUE(newMenu->actions().contains(Named<gui::Action>(*form, "NewTableAct")));
  EXPECT_EQ(Named<gui::Action>(*form, "NewTableAct")->text(), QStringLiteral("&Table..."));
  // Destroys the first window before the second is made, so the two do not exist side by side.
  form.reset();
  form = MakeForm({shop + "/Customers.dat"});
  EXPECT_EQ(Enabled(*form), "111");
  Named<gui::Action>(*form, "CloseAct")->Execute();
  EXPECT_EQ(Enabled(*form), "100");
  EXPECT_FALSE(Named<gui::Action>(*form, "AlterTableAct")->Execute()) << "disabled actions do not run";
}

TEST_F(ViewerFormTest, AlterTableRestructuresWithoutRefreshesDuringItsProgress) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  // Installed once the table is open, so the counts begin here. Being declared after form, it goes
  // out of scope before the window is destroyed.
  QlnEngineCalls::TScopedEngineCalls scoped(Counting());
  RunTimerAlways(*form);
  qlntest::ProcessEvents();
  // Proves that the timer and the counting function are connected. Without this, the zero expected
  // during progress below would say nothing.
  ASSERT_GT(refreshes, 0) << "the timer refreshes between actions";

  // Scripts are queued before Execute, in the order in which the dialogs appear: the designer
  // first, then the list of differences. A dialog out of turn makes the reference dynamic_cast
  // throw.
  script.FormScripts.push_back([&](QDialog& shown) {
    auto& designer = dynamic_cast<TQlnTableDesigner&>(shown);
    designer.AddColumn("Phone");
    qlntest::Type(designer.ColumnEditor->SizeEdit, QStringLiteral("15"));
    designer.OkButton->click();
    return designer.result();
  });
  QStringList report;
  script.FormScripts.push_back([&](QDialog& shown) {
    report = dynamic_cast<TTableStructureDifferenceDlg&>(shown).Memo->toPlainText().split(QLatin1Char('\n'));
    return static_cast<int>(gui::mrOk);
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "AlterTableAct")->Execute());
  EXPECT_EQ(report, QStringList{QStringLiteral("\tPhone\tnew.")});
  EXPECT_GT(progressReports, 0);
  EXPECT_EQ(refreshesDuringProgress, 0);
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  // The new column comes last: four fields in the box, with Phone at index 3. The 40 records
  // checked below survived the restructuring.
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->count(), 4);
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->itemText(3), QStringLiteral("Phone"));
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "40");
  // With interval 0 the timer would go on firing in whatever event processing follows, so it is
  // stopped before the test ends.
  Named<QTimer>(*form, "RefreshTimer")->stop();
}

TEST_F(ViewerFormTest, IndexesOpensTheManagerAndShowsTheTableAgain) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  QlnEngineCalls::TScopedEngineCalls scoped(Counting());
  RunTimerAlways(*form);
  // Taken before the manager opens, to compare with its list and with the box once the table is
  // shown again.
  const int indexes = Named<QComboBox>(*form, "IndexBox")->count();
  int listed = 0;
  script.FormScripts.push_back([&](QDialog& shown) {
    auto& manager = dynamic_cast<QlnIndexDialogs::TIndexManagerFrm&>(shown);
    listed = manager.IndexList->topLevelItemCount();
    // Repairing is the long operation of this test; it has to produce the progress reports
    // expected below.
    manager.RepairAllButton->click();
    return static_cast<int>(gui::mrOk);
  });
  ASSERT_TRUE(Named<gui::Action>(*form, "IndexManagerAct")->Execute());
  // The box holds one entry more than the manager lists: 3 entries in the box go with 2 in the
  // manager.
  EXPECT_EQ(listed, indexes - 1);
  EXPECT_GT(progressReports, 0);
  EXPECT_EQ(refreshesDuringProgress, 0);
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_TRUE(form->Table().Active());
  EXPECT_EQ(Named<QComboBox>(*form, "IndexBox")->count(), indexes);
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "40");
  Named<QTimer>(*form, "RefreshTimer")->stop();
}

TEST_F(ViewerFormTest, NewTableNamesTheTableThenDesignsAndShowsIt) {
  std::string shop = MakeShop();
  auto form = MakeForm({shop + "/Customers.dat"});
  script.FormScripts.push_back([&](QDialog& shown) {
    auto& assistant = dynamic_cast<CreateTableDlg::TTableAssistantDlg&>(shown);
    assistant.TableNameEdit->setText(QStringLiteral("Fresh"));
    assistant.SetNewTableName("Fresh");
    assistant.OKBtnClick();
    return assistant.result();
  });
  bool newTable = false;
  script.FormScripts.push_back([&](QDialog& shown) {
    auto& designer = dynamic_cast<TQlnTableDesigner&>(shown);
    // Copied out while the designer is on screen, because the check follows after Execute has
    // returned.
    newTable = designer.NewTable();
    designer.AddColumn("Title");
    qlntest::Type(designer.ColumnEditor->SizeEdit, QStringLiteral("40"));
    designer.OkButton->click();
    return designer.result();
  });
  script.FormScripts.push_back([](QDialog&) { return static_cast<int>(gui::mrOk); });
  // Answers the question about an auto increment column with No, so the table gets the Title
  // column alone and the field box counts 1 below.
  script.MessageAnswers = {gui::mrNo};
  ASSERT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
  EXPECT_TRUE(newTable);
  ASSERT_EQ(script.Messages.size(), 1U) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(script.Messages[0].Text.endsWith(QStringLiteral("Add auto increment column?")));
  // The name was given without an extension; the file gets .dat while the window title keeps the
  // name as given.
  EXPECT_TRUE(std::filesystem::exists(shop + "/Fresh.dat"));
  EXPECT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon Viewer - Fresh"));
  EXPECT_EQ(Named<QComboBox>(*form, "FieldBox")->count(), 1);
  EXPECT_TRUE(script.AllAnswersUsed());

  // Cancelling the assistant changes nothing.
  script.FormScripts.push_back([](QDialog&) { return static_cast<int>(gui::mrCancel); });
  // Execute returns true even though the assistant is cancelled: the result says that the action
  // ran, not that a table was made. The unchanged title shows the latter.
  ASSERT_TRUE(Named<gui::Action>(*form, "NewTableAct")->Execute());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon Viewer - Fresh"));
}

}  // namespace
