// The table designer over real tables of both database kinds: the column
// list and its name counter, the difference report's lines, creating a new
// table (with the auto-increment question), restructuring with every
// column type and the records kept, pending panel edits, and a refused
// restructure that gives the table component back as it was.
#include "QlnTableDesigner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSetFixture.h"
#include "GuiTest.h"
#include "QlnEngineCalls.h"
#include "QlnProcs.h"
#include "platform/gui/AnsiStrings.h"

namespace {

using dbtest::DbKind;
using QlnDataSet::TQlnDataType;
using QlnTableDesigner::TQlnTableDesigner;
using QlnTableDesigner::TTableStructureDifferenceDlg;
using qlntest::CField;
using Lines = std::vector<std::string>;

// What the failing engine answers to a restructure (0: the real engine).
int16_t restructureAnswer = 0;
// Counts the calls since the last Failing(). The replacement is a free function without an object,
// so its answer and its count live at file level.
int restructureCalls = 0;

// A nonzero answer is returned before the engine is reached, so the table files stay untouched.
// With 0 the arguments go on unchanged to the real engine.
int16_t FailingRestructure(int16_t relation, const char* langDriver, const char* password, int32_t key,
                           int16_t level, int16_t count, const TQlnFieldSpec* specs, TQlnProgressCallback progress) {
  ++restructureCalls;
  if (restructureAnswer != 0) return restructureAnswer;
  return QlnEngineCalls::RealEngine().QlnRltnRestructure(relation, langDriver, password, key, level, count, specs,
                                                         progress);
}
// Replaces one entry in a copy of the real call table, so opening, reading and closing still reach
// the engine. The count starts again at 0 here. The answer is shared, so the latest call of this
// function decides for all tables it has returned.
QlnEngineCalls::TQlnEngineCalls Failing(int16_t answer) {
  restructureAnswer = answer;
  restructureCalls = 0;
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnRltnRestructure = &FailingRestructure;
  return calls;
}

// Runs each test on an open table of three columns and three records. Dialogs are answered by
// script: a test queues answers and reports before the click that needs them, because the click
// returns only after the dialog is done.
class TableDesigner : public dstest::DataSetTest {
 protected:
  // Qt needs its application object before the first widget is built.
  TableDesigner() { qlntest::GuiApplication(); }
  void SetUp() override {
    DataSetTest::SetUp();
    // The sizes matter to the report test: City grows from 20 to 25 there and Name shrinks from 30
    // to 10.
    Create("addr.dat", {CField("Name", QLN_FT_STRING, 30), CField("City", QLN_FT_STRING, 20),
                        CField("Notes", QLN_FT_STRING, 40)});
    table = Table("addr");
    table->Open();
    for (const std::string name : {"Smith", "Jones", "Miller"}) {
      table->Append();
      table->FieldByName("Name")->SetAsString(name);
      table->FieldByName("City")->SetAsString("Paris");
      // Notes repeats the name, so a record whose values were mixed up by a restructure can be
      // told from an intact one.
      table->FieldByName("Notes")->SetAsString("about " + name);
      table->Post();
    }
  }
  void TearDown() override {
    // The table component goes before the base class takes down what it was opened on.
    table.reset();
    DataSetTest::TearDown();
  }

  // Queues the difference report: its lines are kept in report, answered
  // with result.
  void ExpectReport(int result) {
    // The function runs in place of the user when the dialog comes up, and its return value is the
    // dialog's result. The cast to a reference throws std::bad_cast if some other form is shown,
    // so a wrong dialog cannot pass as the report. Result is captured by value because
    // ExpectReport has returned by then.
    script.FormScripts.push_back([this, result](QDialog& shown) {
      auto& dialog = dynamic_cast<TTableStructureDifferenceDlg&>(shown);
      report.clear();
      for (const QString& line : dialog.Memo->toPlainText().split(QLatin1Char('\n')))
        report.push_back(line.toStdString());
      // The scripted dialog is shown only for the picture, with events processed so that it is
      // laid out and painted. The flag clears itself, so one request gives one screenshot.
      if (screenshot) {
        dialog.show();
        qlntest::ProcessEvents();
        qlntest::SaveScreenshot(dialog, QStringLiteral("TableStructureDifferenceDlg"));
        dialog.hide();
        screenshot = false;
      }
      return result;
    });
  }
  // The report Execute shows for the designer's edits (cancelled).
  Lines ReportOf(TQlnTableDesigner& designer) {
    // Cancel makes Execute return false and leaves the table alone, so several designers can
    // report on the same table in turn.
    ExpectReport(gui::mrCancel);
    EXPECT_FALSE(designer.Execute());
    return report;
  }
  static std::vector<std::string> Names(QlnDataSet::TQlnTable& t) {
    std::vector<std::string> names;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) names.push_back(t.FieldDefs().Items(i)->Name());
    return names;
  }
  static std::vector<std::string> ListNames(const TQlnTableDesigner& designer) {
    std::vector<std::string> names;
    for (int i = 0; i < designer.ListView->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = designer.ListView->topLevelItem(i);
      // One line is number, name and type as the list shows them, for example "2|City|String".
      names.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
    }
    return names;
  }
  // Every record's values of the columns named, "|" between them.
  static Lines Records(QlnDataSet::TQlnTable& t, const std::vector<std::string>& columns) {
    Lines rows;
    // Walks the component's own cursor, which is left at the end of the table. A bar follows the
    // last value too, as in "Smith|about Smith|".
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (const std::string& column : columns) row += t.FieldByName(column)->AsString() + "|";
      rows.push_back(row);
    }
    return rows;
  }
  // Row counts from 0, while the number shown in the list counts from 1. Making the row current
  // also moves the column editor to that column.
  static void Select(TQlnTableDesigner& designer, int row) {
    designer.ListView->setCurrentItem(designer.ListView->topLevelItem(row));
  }

  qlntest::ScriptedDialogs script;
  // Must be declared after script, which it refers to: members are destroyed in reverse order, so
  // the service is taken out while script still exists.
  gui::ScopedDialogService installed{script};
  std::unique_ptr<QlnDataSet::TQlnTable> table;
  Lines report;
  bool screenshot = false;
};

TEST_P(TableDesigner, TheReportNamesEachChangeWithItsStoredNumber) {
  struct Case {
    const char* what;
    std::function<void(TQlnTableDesigner&)> edit;
    Lines lines;
  };
  // The number before the first tab is the column's place in the stored table, not its row in the
  // designer. An added column has no stored place, so its line starts with the tab.
  const std::vector<Case> cases = {
      {"nothing changed", [](TQlnTableDesigner&) {},
       {"No changes to table structure", "Table and indexes will only be reorganized."}},
      {"City deleted",
       [](TQlnTableDesigner& d) {
         Select(d, 1);
         d.DeleteButton->click();
       },
       {"  2\tCity\tdeleted."}},
      {"Notes renamed and moved first",
       [](TQlnTableDesigner& d) {
         Select(d, 2);
         qlntest::Type(d.ColumnEditor->NameEdit, QStringLiteral("Remarks"));
         // The typed name is still pending here, and the click has to take it over before the
         // column moves. The report keeps the stored name and number, 3 and Notes, and has no line
         // for the move.
         d.UpButton->click();
         d.UpButton->click();
       },
       {"  3\tNotes\trenamed."}},
      {"Notes from String to Memo",
       [](TQlnTableDesigner& d) {
         Select(d, 2);
         // The type list counts from 0 and the enum from 1, hence the minus 1.
         d.ColumnEditor->ChangeDataType(static_cast<int>(TQlnDataType::dtMemo) - 1);
       },
       {"  3\tNotes\tdifferent data type."}},
      {"City extended, Name truncated",
       [](TQlnTableDesigner& d) {
         Select(d, 1);
         qlntest::Type(d.ColumnEditor->SizeEdit, QStringLiteral("25"));
         // Leaving the City row takes over its new size. City is edited first, yet the report
         // lists Name first because it follows the stored order.
         Select(d, 0);
         qlntest::Type(d.ColumnEditor->SizeEdit, QStringLiteral("10"));
       },
       {"  1\tName\ttruncated.", "  2\tCity\textended."}},
      {"a column added", [](TQlnTableDesigner& d) { d.AddButton->click(); }, {"\tColumn4\tnew."}},
      {"the settings",
       [](TQlnTableDesigner& d) {
         d.TableEditor->TableLevelBox->setCurrentIndex(1);
         // QComboBox emits activated only when the user picks an entry, not on setCurrentIndex, so
         // the test sends the signal itself.
         emit d.TableEditor->TableLevelBox->activated(d.TableEditor->TableLevelBox->currentIndex());
         qlntest::Type(d.TableEditor->PasswordEdit, QStringLiteral("secret"));
         qlntest::Type(d.TableEditor->KeyEdit, QStringLiteral("-1"));
       },
       {"  1\tFile version of table changed.", "  2\tPassword changed.", "  3\tEncryption key changed."}},
  };
  for (const Case& c : cases) {
    // A fresh designer for each case, so the edits of one case do not appear in the next report.
    TQlnTableDesigner designer(nullptr, table.get());
    c.edit(designer);
    EXPECT_EQ(ReportOf(designer), c.lines) << c.what;
  }
  // Nothing was applied: the table has its columns and records.
  EXPECT_EQ(Names(*table), (Lines{"Name", "City", "Notes"}));
  // Every report above was cancelled, so the three records must still be there.
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_TRUE(script.MessageTexts().isEmpty()) << script.MessageTexts().join(QStringLiteral("|")).toStdString();
}

TEST_P(TableDesigner, ConfirmedChangesRestructureTheTableWithItsRecords) {
  {
    TQlnTableDesigner designer(nullptr, table.get());
    designer.show();
    qlntest::ProcessEvents();
    qlntest::SaveScreenshot(designer, QStringLiteral("QlnTableDesigner"));
    EXPECT_EQ(designer.windowTitle(), QStringLiteral("Quillon Table Designer"));
    EXPECT_EQ(designer.StatusPanel->text(), QStringLiteral("Alter Structure"));
    EXPECT_EQ(ListNames(designer), (Lines{"1|Name|String", "2|City|String", "3|Notes|String"}));
    Select(designer, 1);
    designer.DeleteButton->click();
    // The row now at the deleted place is selected and shown.
    EXPECT_EQ(designer.ColumnEditor->NameEdit->text(), QStringLiteral("Notes"));
    EXPECT_EQ(ListNames(designer), (Lines{"1|Name|String", "2|Notes|String"}));
    // A name typed and not yet committed counts when OK is pressed.
    qlntest::Type(designer.ColumnEditor->NameEdit, QStringLiteral("Remarks"));
    screenshot = true;
    // Queued before the click, because OK opens the report within the click.
    ExpectReport(gui::mrOk);
    designer.OkButton->click();
    // Notes is row 2 of the list by now but keeps its stored number 3.
    EXPECT_EQ(report, (Lines{"  2\tCity\tdeleted.", "  3\tNotes\trenamed."}));
    EXPECT_EQ(designer.result(), gui::mrOk);
  }
  // The table was open before the restructure and has to be open again after it.
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(Names(*table), (Lines{"Name", "Remarks"}));
  EXPECT_EQ(Records(*table, {"Name", "Remarks"}),
            (Lines{"Smith|about Smith|", "Jones|about Jones|", "Miller|about Miller|"}));

  // A restructure without changes asks and rebuilds the table.
  TQlnTableDesigner again(nullptr, table.get());
  ExpectReport(gui::mrOk);
  EXPECT_TRUE(again.Execute());
  EXPECT_EQ(report, (Lines{"No changes to table structure", "Table and indexes will only be reorganized."}));
  EXPECT_EQ(Records(*table, {"Name", "Remarks"}).size(), 3U);
}

TEST_P(TableDesigner, NewColumnNamesFollowTheCounter) {
  Create("five.dat", {CField("A", QLN_FT_INTEGER, 0), CField("B", QLN_FT_INTEGER, 0), CField("C", QLN_FT_INTEGER, 0),
                      CField("D", QLN_FT_INTEGER, 0), CField("E", QLN_FT_INTEGER, 0)});
  // Column6 sits third among five columns. The counter starts at 5 and would give that very name
  // next, so it has to go on to Column7.
  Create("five6.dat", {CField("A", QLN_FT_INTEGER, 0), CField("B", QLN_FT_INTEGER, 0),
                       CField("Column6", QLN_FT_INTEGER, 0), CField("D", QLN_FT_INTEGER, 0),
                       CField("E", QLN_FT_INTEGER, 0)});
  auto five = Table("five");
  five->Open();
  TQlnTableDesigner designer(nullptr, five.get());
  // The counter starts at the number of columns, so the first name offered is Column6.
  EXPECT_EQ(designer.NameCounter(), 5);
  designer.AddButton->click();
  EXPECT_EQ(designer.GetFieldDef(5)->Name(), "Column6");
  EXPECT_EQ(ListNames(designer).back(), "6|Column6|String");
  // The added column becomes the current one, ready for editing.
  EXPECT_EQ(designer.ColumnEditor->FieldDef(), designer.GetFieldDef(5));
  // Moving the last column down or the first up does nothing.
  designer.DownButton->click();
  EXPECT_EQ(ListNames(designer).back(), "6|Column6|String");
  Select(designer, 0);
  designer.UpButton->click();
  EXPECT_EQ(ListNames(designer).front(), "1|A|Integer");
  // A moves from row 0 to row 1, and the number shown follows the new place.
  designer.DownButton->click();
  EXPECT_EQ(ListNames(designer)[1], "2|A|Integer");
  // The selection stays with the moved column, not with the row, so repeated clicks carry the same
  // column on.
  EXPECT_EQ(designer.ListView->currentItem()->text(1), QStringLiteral("A"));
  // After deleting every column the next name is Column1.
  while (designer.ListView->topLevelItemCount() > 0) {
    // The list gets shorter with each pass, so row 0 is the next column to delete until none is
    // left.
    Select(designer, 0);
    designer.DeleteButton->click();
  }
  // A table without columns cannot be created or altered, so OK is off until one is added.
  EXPECT_FALSE(designer.OkButton->isEnabled());
  EXPECT_EQ(designer.NameCounter(), 0);
  EXPECT_EQ(designer.ColumnEditor->FieldDef(), nullptr);
  designer.AddButton->click();
  EXPECT_EQ(designer.GetFieldDef(0)->Name(), "Column1");
  EXPECT_TRUE(designer.OkButton->isEnabled());

  auto five6 = Table("five6");
  five6->Open();
  TQlnTableDesigner taken(nullptr, five6.get());
  taken.AddButton->click();
  EXPECT_EQ(taken.GetFieldDef(5)->Name(), "Column7");
  // A selected row edits its own column; a second column of one name is
  // refused when the name is committed.
  Select(taken, 3);
  EXPECT_EQ(taken.ColumnEditor->FieldDef(), taken.GetFieldDef(3));
  // The current column is D, and the lower-case a clashes with column A: names are compared
  // without regard to case.
  qlntest::Type(taken.ColumnEditor->NameEdit, QStringLiteral("a"));
  taken.AddButton->click();
  // Five stored columns and the one added above. The click first tries to take over the pending
  // name and adds nothing when that fails.
  EXPECT_EQ(taken.ListView->topLevelItemCount(), 6) << "the refused name stops the action";
  EXPECT_EQ(taken.GetFieldDef(3)->Name(), "D");
  ASSERT_EQ(script.Messages.size(), 1U);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("A column named \"a\" already exists."));
}

TEST_P(TableDesigner, ANewTableAsksForAnAutoIncrementColumnFirst) {
  auto fresh = Table("fresh");
  TQlnTableDesigner designer(nullptr, fresh.get());
  designer.SetNewTable(true);
  EXPECT_FALSE(designer.OkButton->isEnabled());
  designer.AddColumn("Title");
  // AddColumn makes the new column current, so the size typed here belongs to Title.
  qlntest::Type(designer.ColumnEditor->SizeEdit, QStringLiteral("30"));
  designer.AddColumn("RecordId");
  designer.ColumnEditor->ChangeDataType(static_cast<int>(TQlnDataType::dtInteger) - 1);
  // Answers the question that OK is about to ask. It has to be set before the click.
  script.MessageAnswers = {gui::mrYes};
  // With Yes, this press only adds the column: no report, no table, and a result still at 0. The
  // second press below does the creating.
  designer.OkButton->click();
  ASSERT_EQ(script.Messages.size(), 1U);
  EXPECT_TRUE(script.Messages[0].Text.endsWith(QStringLiteral("Add auto increment column?")));
  EXPECT_FALSE(fresh->GetExists()) << "the user sees the new column first";
  EXPECT_EQ(designer.result(), 0);
  ASSERT_EQ(designer.WorkingTable().FieldDefsQln().Count(), 3);
  const QlnDataSet::TQlnFieldDef* id = designer.GetFieldDef(2);
  // RecordId is already taken by the integer column, so a number is put behind the default name.
  EXPECT_EQ(id->Name(), "RecordId1");
  EXPECT_EQ(id->DataTypeQln(), TQlnDataType::dtAutoInc);
  // The new column's specification names the first column of the table, here Title.
  EXPECT_EQ(id->Specification(), "Title");
  EXPECT_EQ(ListNames(designer).back(), "3|RecordId1|AutoInc");

  ExpectReport(gui::mrOk);
  designer.OkButton->click();
  // Nothing is stored yet, so all three columns are listed as new and none has a number.
  EXPECT_EQ(report, (Lines{"\tTitle\tnew.", "\tRecordId\tnew.", "\tRecordId1\tnew."}));
  EXPECT_EQ(designer.result(), gui::mrOk);
  EXPECT_TRUE(fresh->GetExists());
  fresh->Open();
  EXPECT_EQ(Names(*fresh), (Lines{"Title", "RecordId", "RecordId1"}));

  // Without a clash the column is RecordId; No creates the table as it is.
  auto plain = Table("plain");
  TQlnTableDesigner other(nullptr, plain.get());
  other.SetNewTable(true);
  other.AddColumn("Title");
  qlntest::Type(other.ColumnEditor->SizeEdit, QStringLiteral("10"));
  EXPECT_EQ(other.GetDefaultRecordIdName(), "RecordId");
  // With No, the same press goes straight on to the report, so that must be queued as well.
  script.MessageAnswers = {gui::mrNo};
  ExpectReport(gui::mrOk);
  other.OkButton->click();
  EXPECT_EQ(report, (Lines{"\tTitle\tnew."}));
  EXPECT_TRUE(plain->GetExists());
}

TEST_P(TableDesigner, EveryColumnTypeIsCreatedAndRestructuredWithItsRecords) {
  // The table that the link and relation columns name below. It is created first so that it exists
  // when they refer to it.
  Create("other.dat", {CField("Id", QLN_FT_AUTOINC, 1, "Name"), CField("Name", QLN_FT_STRING, 20)});
  auto all = Table("all");
  {
    TQlnTableDesigner designer(nullptr, all.get());
    designer.SetNewTable(true);
    for (int entry = 0; entry < QlnTableProperties::DataTypeEntries; ++entry) {
      // Entry 0 of the type list is enum value 1, so column C1 has type 1 and C19 type 19. The
      // checks further down rely on this numbering.
      const auto type = static_cast<TQlnDataType>(entry + 1);
      designer.AddColumn("C" + std::to_string(entry + 1));
      designer.ColumnEditor->ChangeDataType(entry);
      // The two string types get a size, the enum its values and the two link types a table.
      if (type == TQlnDataType::dtString || type == TQlnDataType::dtWideString)
        qlntest::Type(designer.ColumnEditor->SizeEdit, QStringLiteral("20"));
      if (type == TQlnDataType::dtEnum) designer.ColumnEditor->ValuesMemo->setPlainText(QStringLiteral("red\ngreen"));
      if (type == TQlnDataType::dtLink || type == TQlnDataType::dtRelation)
        designer.ColumnEditor->LinkedTableBox->setEditText(QStringLiteral("other.dat"));
      // Takes over what was typed before the next column replaces it in the editor. The assertion
      // names the entry at which this fails.
      ASSERT_TRUE(designer.CommitPanels()) << entry;
      EXPECT_EQ(designer.GetFieldDef(entry)->DataTypeQln(), type);
    }
    ExpectReport(gui::mrOk);
    designer.OkButton->click();
    ASSERT_EQ(designer.result(), gui::mrOk) << script.MessageTexts().join(QStringLiteral("|")).toStdString();
    // One line for each of the 19 new columns.
    EXPECT_EQ(report.size(), 19U);
  }
  all->Open();
  ASSERT_EQ(all->FieldDefsQln().Count(), 19);
  for (int i = 0; i < 19; ++i)
    EXPECT_EQ(all->FieldDefsQln().Items(i)->DataTypeQln(), static_cast<TQlnDataType>(i + 1)) << i;

  // Values of every type that holds one of its own.
  const std::vector<std::string> columns = {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9",
                                            "C12", "C13", "C15", "C16", "C18", "C19"};
  // The record number is used as a single digit in dates, times and the GUID, so the loop must
  // stay below 10. Record 3 gets 03.02.2020, 13:30 and 10:13:00.
  for (int r = 1; r <= 4; ++r) {
    const std::string n = std::to_string(r);
    all->Append();
    all->FieldByName("C1")->SetAsString("text " + n);
    all->FieldByName("C2")->SetAsString(std::to_string(r * 1000));
    all->FieldByName("C3")->SetAsString(std::to_string(-r));
    all->FieldByName("C4")->SetAsString(n + ".5");
    all->FieldByName("C5")->SetAsString(std::to_string(r * 10));
    all->FieldByName("C6")->SetAsString(r % 2 == 0 ? "True" : "False");
    all->FieldByName("C7")->SetAsString("0" + n + ".02.2020");
    all->FieldByName("C8")->SetAsString("memo " + n);
    // The value must be one of the two entered for the enum column above, red or green.
    all->FieldByName("C9")->SetAsString(r % 2 == 0 ? "red" : "green");
    all->FieldByName("C12")->SetAsString("blob " + n);
    all->FieldByName("C13")->SetAsString("1" + n + ":30");
    all->FieldByName("C15")->SetAsString("0" + n + ".03.2021 10:1" + n + ":00");
    all->FieldByName("C16")->SetAsString("wide " + n);
    // From the first record on, 10000000000, the value is too large for 32 bits, so a column cut
    // to that width would show.
    all->FieldByName("C18")->SetAsString(std::to_string(int64_t{r} * 10000000000LL));
    all->FieldByName("C19")->SetAsString("{0000000" + n + "-0000-0000-0000-000000000000}");
    all->Post();
  }
  // Read back from the table instead of compared with the typed text, so the way the engine
  // formats dates and numbers plays no part.
  const Lines before = Records(*all, columns);
  ASSERT_EQ(before.size(), 4U);

  // Restructured: a column moved, one renamed, one added; every record
  // keeps its values.
  {
    TQlnTableDesigner designer(nullptr, all.get());
    Select(designer, 0);
    // C1 changes places with C2, which leaves C3 at row 2 for the rename that follows.
    designer.DownButton->click();
    Select(designer, 2);
    qlntest::Type(designer.ColumnEditor->NameEdit, QStringLiteral("Short"));
    designer.AddButton->click();
    qlntest::Type(designer.ColumnEditor->SizeEdit, QStringLiteral("5"));
    ExpectReport(gui::mrOk);
    designer.OkButton->click();
    ASSERT_EQ(designer.result(), gui::mrOk) << script.MessageTexts().join(QStringLiteral("|")).toStdString();
    // The move has no line. The added column is Column20 because the counter started at 19.
    EXPECT_EQ(report, (Lines{"  3\tC3\trenamed.", "\tColumn20\tnew."}));
  }
  ASSERT_TRUE(all->Active());
  EXPECT_EQ(Names(*all)[0], "C2");
  EXPECT_EQ(Names(*all)[1], "C1");
  EXPECT_EQ(Names(*all)[2], "Short");
  EXPECT_EQ(Names(*all).back(), "Column20");
  std::vector<std::string> renamed = columns;
  // Only the third name differs. The values are fetched by name, so the changed order of C1 and C2
  // does not disturb the comparison.
  renamed[2] = "Short";
  EXPECT_EQ(Records(*all, renamed), before);
}

TEST_P(TableDesigner, ARefusedRestructureGivesTheTableBackAsItWas) {
  // Sets known values on the component that differ from the ones typed into the designer, so a
  // property that is not given back shows up.
  table->SetLangDriver("DEU");
  table->SetPassword("");
  table->SetKey(0);
  table->SetTableLevel(2);
  const int32_t level = 2;
  TQlnTableDesigner designer(nullptr, table.get());
  Select(designer, 1);
  designer.DeleteButton->click();
  // From here to the language driver, each typed setting differs from the component's own.
  // Together with the deleted City they form the edits that all the attempts below try to apply.
  qlntest::Type(designer.TableEditor->PasswordEdit, QStringLiteral("secret"));
  qlntest::Type(designer.TableEditor->KeyEdit, QStringLiteral("-1"));
  designer.TableEditor->TableLevelBox->setCurrentIndex(2);
  emit designer.TableEditor->TableLevelBox->activated(2);
  qlntest::Type(designer.TableEditor->LangDriverEdit, QStringLiteral("FRA"));

  struct Case {
    int16_t answer;
    const char* starts;
    const char* ends;
  };
  // The three refusals run on the same designer, so its edits have to outlast each failed attempt.
  // The last case has an empty ending, which any text satisfies, so only its beginning is checked.
  for (const Case& c : {Case{-1, "Altering table", QlnTableDesigner::STableInUse},
                        Case{-18, QlnTableDesigner::SInvalidAutoIncIndication, "sorting order"},
                        Case{-33, "Altering table", ""}}) {
    // Lasts for one pass of the loop. Afterwards the real engine answers again, which the
    // successful attempt at the end depends on.
    QlnEngineCalls::TScopedEngineCalls scoped(Failing(c.answer));
    script.Messages.clear();
    ExpectReport(gui::mrOk);
    designer.OkButton->click();
    // Failing() has set the count back to 0, so 1 means a single attempt without a retry.
    EXPECT_EQ(restructureCalls, 1) << c.answer;
    // 0 is neither OK nor Cancel: the user can correct the edits and press OK again.
    EXPECT_EQ(designer.result(), 0) << "the designer stays open";
    EXPECT_TRUE(designer.isEnabled());
    EXPECT_TRUE(designer.OkButton->isEnabled());
    ASSERT_EQ(script.Messages.size(), 1U) << c.answer;
    const std::string text = script.Messages[0].Text.toStdString();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(c.starts, 0), 0U) << text;
    EXPECT_TRUE(QString::fromStdString(text).endsWith(QString::fromLatin1(c.ends))) << text;
    EXPECT_EQ(text.find("Delete lock file"), std::string::npos) << "no command the viewer lacks";
    // Everything the designer set is given back.
    EXPECT_EQ(table->TableLevel(), level);
    EXPECT_EQ(table->Password(), "");
    EXPECT_EQ(table->Key(), 0);
    EXPECT_EQ(table->LangDriver(), "DEU");
    EXPECT_EQ(table->FieldDefsQln().Count(), 3);
    // The deleted City is back in second place in the component's definitions.
    EXPECT_EQ(table->FieldDefsQln().Items(1)->Name(), "City");
    EXPECT_TRUE(table->Active());
  }
  // The edits are still there and apply once the engine takes them.
  EXPECT_EQ(designer.TableProperties().Key(), 4294967295U);
  // (No language driver of that name exists: the default one is taken.)
  designer.TableEditor->LangDriverEdit->clear();
  // The box and the property behind it are both emptied, so that FRA cannot come back from either.
  designer.TableProperties().SetLangDriver("");
  script.Messages.clear();
  // Each press of OK shows a new report, so another one has to be queued.
  ExpectReport(gui::mrOk);
  designer.OkButton->click();
  EXPECT_EQ(designer.result(), gui::mrOk) << script.MessageTexts().join(QStringLiteral("|")).toStdString();
  EXPECT_EQ(table->Password(), "secret");
  EXPECT_EQ(table->Key(), -1);
  EXPECT_EQ(table->LangDriver(), "");
  EXPECT_EQ(Names(*table), (Lines{"Name", "Notes"}));
}

TEST_P(TableDesigner, LinkColumnsNeedTheirTableAndCancelChangesNothing) {
  TQlnTableDesigner designer(nullptr, table.get());
  designer.AddColumn("Customer");
  designer.ColumnEditor->ChangeDataType(static_cast<int>(TQlnDataType::dtLink) - 1);
  // A link column without a linked table fails the check, and OK stops on the same condition.
  EXPECT_FALSE(designer.CheckLinkFields());
  designer.OkButton->click();
  ASSERT_EQ(script.Messages.size(), 1U);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Must define table name for linked table."));
  // The link check comes before the report, so no form has been shown up to this point.
  EXPECT_TRUE(script.Forms.empty()) << "no report before the link is defined";
  designer.CancelButton->click();
  EXPECT_EQ(designer.result(), gui::mrCancel);
  EXPECT_EQ(Names(*table), (Lines{"Name", "City", "Notes"}));
}

// Column names compare as the engine compares them: "\xF6l" is the name
// "\xD6l" (Windows-1252 small and capital o umlaut) already has, and the
// list keeps one column of that name.
TEST_P(TableDesigner, ANameInAnotherCaseOfAnyLetterIsTaken) {
  TQlnTableDesigner designer(nullptr, table.get());
  designer.AddColumn("\xD6l");
  // An empty name makes the designer choose one. With three stored columns and the one just added,
  // that is Column5.
  designer.AddColumn(std::string());
  qlntest::Type(designer.ColumnEditor->NameEdit, gui::FromAnsi("\xF6l"));
  // Add takes over the pending name first. The refusal leaves the list at five columns: three
  // stored and two added.
  designer.AddButton->click();
  ASSERT_EQ(script.Messages.size(), 1U);
  // The message quotes the name as typed, with the small letter, not the spelling of the existing
  // column.
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("A column named \"\u00F6l\" already exists."));
  EXPECT_EQ(designer.ListView->topLevelItemCount(), 5) << "the refused name stops the action";
  EXPECT_EQ(designer.GetFieldDef(4)->Name(), "Column5");
}

// Runs each test of the fixture twice, once on a directory database and once on a container.
INSTANTIATE_TEST_SUITE_P(Kinds, TableDesigner, testing::Values(DbKind::Directory, DbKind::Container),
                         dstest::KindName);

}  // namespace
