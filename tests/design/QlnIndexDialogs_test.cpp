// The index manager and the index definition dialog over a real table of
// both database kinds: the definition's texts and list lines, OK enabling
// by the index-file rule, creating, editing (prefix lengths kept, the old
// index back when the new one fails), deleting under a total lock,
// repairing, the automatic index refused, and a second process holding the
// table.
#include "QlnIndexDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "GuiTest.h"
#include "QlnEngineCalls.h"
#include "platform/gui/AnsiStrings.h"

namespace {

using dbtest::DbKind;
using QlnIndexDialogs::TIndexDefinition;
using QlnIndexDialogs::TIndexManagerFrm;
using qlntest::CField;

// What the recording engine saw, and what it is told to refuse.
struct TSeen {
  // An entry joins name and definition with a blank, for example "ByName.ind $Name:10,-$City"; the
  // other two lists hold index names alone.
  std::vector<std::string> created;
  std::vector<std::string> deleted;
  std::vector<std::string> refreshed;
  // With a flag set, the matching function still records the call but returns an error code
  // instead of passing it on, so the real index stays untouched.
  bool failDelete = false;
  bool failRefresh = false;
};
// This is a global because the replaced engine entries are plain functions and have no object
// through which a test could reach them.
TSeen seen;

int16_t RecordCreate(int16_t relation, const char* name, const char* definition, uint8_t unique,
                     TQlnProgressCallback progress) {
  // Recorded before the real engine is called, so a definition that the engine refuses is listed
  // too. The unique flag is passed on but not recorded.
  seen.created.push_back(std::string(name) + " " + definition);
  // Half way, as the engine reports it.
  if (progress != nullptr) (void)progress(1, 2);
  return QlnEngineCalls::RealEngine().QlnRltnCreateIndex(relation, name, definition, unique, progress);
}
int16_t RecordDelete(int16_t relation, const char* name) {
  seen.deleted.emplace_back(name);
  if (seen.failDelete) return -33;
  return QlnEngineCalls::RealEngine().QlnRltnDeleteIndex(relation, name);
}
int16_t RecordRefresh(int16_t relation, const char* name, TQlnProgressCallback progress) {
  seen.refreshed.emplace_back(name);
  if (seen.failRefresh) return -32;
  return QlnEngineCalls::RealEngine().QlnRltnRefreshIndex(relation, name, progress);
}
QlnEngineCalls::TQlnEngineCalls Recording() {
  // Asking for the recording table also starts a new record and clears the failure flags, so a
  // test must set failDelete or failRefresh after this call.
  seen = TSeen();
  // Starting from a copy of the real table lets the calls that are not replaced below go on
  // reaching the real engine.
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnRltnCreateIndex = &RecordCreate;
  calls.QlnRltnDeleteIndex = &RecordDelete;
  calls.QlnRltnRefreshIndex = &RecordRefresh;
  return calls;
}

TEST(IndexTexts, PartsAndPrefixLengthsAreReadFromFieldTexts) {
  using QlnIndexDialogs::ParseIndexPart;
  using QlnIndexDialogs::SplitIndexFields;
  using Parts = std::vector<std::string>;
  EXPECT_EQ(SplitIndexFields("Name:10;City"), (Parts{"Name:10", "City"}));
  // Without a semicolon the commas separate the parts. Blanks around a part and the minus of a
  // descending column are dropped.
  EXPECT_EQ(SplitIndexFields(" Name , -City "), (Parts{"Name", "City"}));
  // As soon as a semicolon occurs, it alone separates, and a comma becomes part of the name:
  // "Name,Zip" stays one part.
  EXPECT_EQ(SplitIndexFields("Name,Zip;- City"), (Parts{"Name,Zip", "City"}));
  EXPECT_EQ(SplitIndexFields(""), Parts{});
  struct Case {
    const char* part;
    const char* name;
    int length;
  };
  // A suffix that is no usable length leaves the whole text as the name, with length 0. So
  // "Name:150" splits into Name and 150, while "Name:256", "Name:-3" and "Name:x" stay in one
  // piece.
  for (const Case& c : {Case{"Name:10", "Name", 10}, Case{"Name", "Name", 0}, Case{"Name : 7", "Name", 7},
                        Case{"Name:150", "Name", 150}, Case{"Name:x", "Name:x", 0}, Case{"Name:-3", "Name:-3", 0},
                        Case{"Name:256", "Name:256", 0}}) {
    const QlnIndexDialogs::IndexDescription entry = ParseIndexPart(c.part);
    EXPECT_EQ(entry.Name, c.name) << c.part;
    EXPECT_EQ(entry.Length, c.length) << c.part;
  }
}

// Each test gets a fresh table addr with a few records, opened through a TQlnTable component, and
// a scripted dialog service that answers message boxes and modal forms in place of a user.
class IndexDialogs : public dstest::DataSetTest {
 protected:
  // Qt needs its application object before the first widget is made; the constructor runs ahead of
  // SetUp and the test body, where the dialogs are built.
  IndexDialogs() { qlntest::GuiApplication(); }
  void SetUp() override {
    DataSetTest::SetUp();
    // The columns cover the cases the dialogs tell apart: strings that can take a prefix length,
    // an integer that cannot, and memo and blob columns that are not offered. The automatic
    // indexes of Id and Name that the manager lists come with this table; no test adds them.
    Create("addr.dat", {CField("Id", QLN_FT_AUTOINC, 1, "Name"), CField("Name", QLN_FT_STRING, 40),
                        CField("City", QLN_FT_STRING, 20), CField("Age", QLN_FT_INTEGER, 0),
                        CField("Notes", QLN_FT_MEMO, 0), CField("Picture", QLN_FT_BLOB, 0)});
    const int16_t cursor = Cursor("addr.dat");
    for (const char* name : {"Smith", "Jones", "Miller"}) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Name", name), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "City", "Paris"), 0);
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    // One record is deleted again, so the indexes are built over a table that holds a deleted
    // record beside the live ones.
    ASSERT_EQ(QlnTableDelete(cursor), 0);
    table = Table("addr");
    table->Open();
  }
  void TearDown() override {
    // The component goes first, because it has a table open in the database that the base fixture
    // looks after.
    table.reset();
    DataSetTest::TearDown();
  }

  // The rows of the manager's list: name | description | state.
  static std::vector<std::string> Rows(const TIndexManagerFrm& manager) {
    // An index without a state ends in a bare bar, as in "ByCity.ind|City|", so expected rows must
    // keep that last bar.
    std::vector<std::string> rows;
    for (int i = 0; i < manager.IndexList->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = manager.IndexList->topLevelItem(i);
      rows.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
    }
    return rows;
  }
  static void SelectIndex(TIndexManagerFrm& manager, const QString& name) {
    // Qt's MatchFixedString compares the whole text without regard to case, so "ByName.ind" cannot
    // match a longer name by its beginning.
    const auto found = manager.IndexList->findItems(name, Qt::MatchFixedString);
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the old
    // selection; the name in the message tells which lookup failed.
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    manager.IndexList->setCurrentItem(found[0]);
  }
  // Moves column name into the index.
  static void AddColumn(TIndexDefinition& dialog, const QString& name) {
    const auto found = dialog.AvailableList->findItems(name, Qt::MatchFixedString);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    dialog.AvailableList->setCurrentItem(found[0]);
    // Clicking the real button runs the dialog's own handler, which also makes the new entry the
    // current row. Callers rely on that when they set a length or a direction next.
    dialog.AddFieldButton->click();
  }
  // Defines the index of Name (first 10 characters) and City descending.
  static void DefineNameCity(TIndexDefinition& dialog, const QString& indexName) {
    // The order matters: the length and the direction apply to the current entry, so 10 goes to
    // Name before City is added, and the descending choice then falls on City.
    dialog.IndexNameEdit->setText(indexName);
    AddColumn(dialog, QStringLiteral("Name"));
    dialog.LengthEdit->setValue(10);
    AddColumn(dialog, QStringLiteral("City"));
    dialog.DescendingButton->setChecked(true);
  }
  static int ClickOk(QDialog& form) {
    // The cast is unchecked, so the form has to be a TIndexDefinition. Clicking a disabled button
    // does nothing, which leaves the result at 0.
    static_cast<TIndexDefinition&>(form).OkButton->click();
    return form.result();
  }

  // script is declared before installed, which keeps a reference to it. Members are destroyed in
  // reverse order, so the service is uninstalled while script still exists.
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  std::unique_ptr<QlnDataSet::TQlnTable> table;
};

TEST_P(IndexDialogs, TheDefinitionGivesItsTextsAndListLines) {
  TIndexDefinition dialog;
  dialog.SetTable(table.get());
  // Memo and blob columns are never offered; the list is sorted.
  QStringList available;
  for (int i = 0; i < dialog.AvailableList->count(); ++i) available << dialog.AvailableList->item(i)->text();
  // Four of the six columns remain, and Id, the first column of the table, comes third because of
  // the sorting.
  EXPECT_EQ(available, (QStringList{"Age", "City", "Id", "Name"}));
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  DefineNameCity(dialog, QStringLiteral("ByName"));
  // Argument 0 gives the whole field list with prefix lengths, argument 1 the descending columns
  // alone. The descending mark is therefore absent from the first text.
  EXPECT_EQ(dialog.GetIndexFields(0), "Name:10;City");
  EXPECT_EQ(dialog.GetIndexFields(1), "City");
  ASSERT_EQ(dialog.IndexFieldsList->count(), 2);
  EXPECT_EQ(dialog.IndexFieldsList->item(0)->text(), QStringLiteral("1. Name:10, ascending"));
  EXPECT_EQ(dialog.IndexFieldsList->item(1)->text(), QStringLiteral("2. City, descending"));
  EXPECT_TRUE(dialog.OkButton->isEnabled());
  dialog.show();
  qlntest::ProcessEvents();
  EXPECT_EQ(dialog.PageControl->currentIndex(), 0) << "shown on its General page";
  dialog.PageControl->setCurrentIndex(1);
  qlntest::SaveScreenshot(dialog, QStringLiteral("IndexDefinition_Hierarchical"));
  // The length is offered for string columns only; a negative one counts
  // as its absolute value.
  dialog.IndexFieldsList->setCurrentRow(1);
  // Row 1 is City, so -5 turns its entry into "City:5" and leaves Name:10 as it was.
  dialog.LengthEdit->setValue(-5);
  EXPECT_EQ(dialog.IndexFieldsList->item(1)->text(), QStringLiteral("2. City:5, descending"));
  AddColumn(dialog, QStringLiteral("Age"));
  // isVisibleTo asks whether the edit is hidden relative to the dialog. The newly added Age is an
  // integer column and is the current entry, so the length edit must be gone.
  EXPECT_FALSE(dialog.LengthEdit->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.IndexFieldsList->currentRow(), 2);
  // Up moves the entry, the selection follows; the first row stays first.
  dialog.UpButton->click();
  // Age moves from third to second place and City:5 keeps its length while being pushed down.
  EXPECT_EQ(dialog.GetIndexFields(0), "Name:10;Age;City:5");
  EXPECT_EQ(dialog.IndexFieldsList->currentRow(), 1);
  dialog.IndexFieldsList->setCurrentRow(0);
  dialog.UpButton->click();
  EXPECT_EQ(dialog.GetIndexFields(0), "Name:10;Age;City:5");
  // Taking an entry out gives its column back.
  dialog.RemoveFieldButton->click();
  // The current row is still the first one, so the button takes out Name together with its length
  // of 10.
  EXPECT_EQ(dialog.GetIndexFields(0), "Age;City:5");
  EXPECT_EQ(dialog.AvailableList->findItems(QStringLiteral("Name"), Qt::MatchFixedString).size(), 1);
  dialog.ClearButton->click();
  EXPECT_TRUE(dialog.Entries().empty());
  EXPECT_EQ(dialog.AvailableList->count(), 4);
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  // An expression index: its page, its limit, OK once it is not empty.
  dialog.CalculatedButton->setChecked(true);
  // The choice of kind swaps the pages: the one with the field list is hidden and the one with the
  // expression appears.
  EXPECT_FALSE(dialog.PageControl->isTabVisible(1));
  EXPECT_TRUE(dialog.PageControl->isTabVisible(2));
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  dialog.ExpressionEdit->setText(QString(60, QLatin1Char('x')));
  // Sixty characters are offered and the edit cuts them to the limit, so the text can never be
  // longer than MaxExpressionLength.
  EXPECT_EQ(dialog.ExpressionEdit->text().size(), QlnIndexDialogs::MaxExpressionLength);
  EXPECT_TRUE(dialog.OkButton->isEnabled());
  // An exact comparison: no option other than ixExpression may be left over from the field
  // definition made before.
  EXPECT_EQ(dialog.Options(), static_cast<uint32_t>(data::ixExpression));
  EXPECT_TRUE(dialog.CheckIndexDefinitionModified());
}

// Names compare as the engine compares them: without regard to case,
// Windows-1252 letters included ("\xD6" capital, "\xF6" small o umlaut).
TEST_P(IndexDialogs, ANewIndexMayNotTakeTheFileOfAnExistingOne) {
  table->AddIndex("Orders", "City", 0);
  // The hexadecimal escape ends before the letter l, which is no hexadecimal digit, so the name is
  // two characters long.
  table->AddIndex("\xD6l", "City", 0);
  TIndexDefinition dialog;
  dialog.SetTable(table.get());
  // With a column already chosen, the state of OK below depends on the index name alone.
  AddColumn(dialog, QStringLiteral("Name"));
  // The names vary in case, with and without the extension, and the existing indexes were added
  // without one. So the comparison has to be made on the completed file name, not on the typed
  // text.
  for (const char* name : {"Orders", "orders.IND", "Orders.ind", "\xD6l", "\xF6l", "\xF6L.ind"}) {
    dialog.IndexNameEdit->setText(gui::FromAnsi(name));
    EXPECT_FALSE(dialog.OkButton->isEnabled()) << name;
    EXPECT_TRUE(dialog.FileExistsLabel->isVisibleTo(&dialog)) << name;
  }
  dialog.IndexNameEdit->setText(QStringLiteral("Orders2"));
  EXPECT_TRUE(dialog.OkButton->isEnabled());
  EXPECT_FALSE(dialog.FileExistsLabel->isVisibleTo(&dialog));
  dialog.IndexNameEdit->setText(QStringLiteral("Orders"));
  qlntest::SaveScreenshot(dialog, QStringLiteral("IndexDefinition_") + QString::fromStdString(dbtest::KindName(GetParam())));
}

// Index files are per directory (or single-file database): a new index of
// table addr may not take the file of another table's index, in any case of
// its name; OK stays refused with the warning and nothing reaches the
// engine. A file no table lists (what a failed build may leave) is free.
TEST_P(IndexDialogs, ANewIndexMayNotTakeAnotherTablesIndexFile) {
  Create("other.dat", {CField("Id", QLN_FT_INTEGER, 0)});
  auto other = Table("other");
  other->AddIndex("Shared", "Id", 0);
  // The recording starts after the other table's index was made, so seen.created can hold only
  // what the manager sends.
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  TIndexManagerFrm manager;
  manager.SetTable(table.get());
  const std::vector<std::string> before = Rows(manager);
  bool refused = false;
  // The script runs inside the click on NewButton further down, so the captured locals are still
  // alive when it uses them.
  script.FormScripts.push_back([&](QDialog& form) {
    auto& dialog = static_cast<TIndexDefinition&>(form);
    AddColumn(dialog, QStringLiteral("Name"));
    for (const char* name : {"Shared", "SHARED.ind", "shared"}) {
      dialog.IndexNameEdit->setText(QString::fromLatin1(name));
      EXPECT_FALSE(dialog.OkButton->isEnabled()) << name;
      EXPECT_TRUE(dialog.FileExistsLabel->isVisibleTo(&dialog)) << name;
      EXPECT_EQ(dialog.FileExistsLabel->text(), QStringLiteral("Index file already exists"));
      // This presses OK in spite of its disabled state: the result must stay at 0, so a caller
      // cannot take the form as accepted.
      EXPECT_EQ(ClickOk(form), 0) << name << ": OK went through";
    }
    // Set from within the script and checked after the click; otherwise the test would also pass
    // if the definition dialog had not been opened.
    refused = true;
    qlntest::SaveScreenshot(form, QStringLiteral("IndexDefinition_OtherTable_") +
                                      QString::fromStdString(dbtest::KindName(GetParam())));
    // A free name brings OK back and hides the warning, so the refusal above came from the name
    // and not from the rest of the definition.
    dialog.IndexNameEdit->setText(QStringLiteral("Mine"));
    EXPECT_TRUE(dialog.OkButton->isEnabled());
    EXPECT_FALSE(dialog.FileExistsLabel->isVisibleTo(&dialog));
    dialog.CancelButton->click();
    return form.result();
  });
  manager.NewButton->click();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(seen.created.empty());
  EXPECT_EQ(Rows(manager), before);
  // Neither table's list changed.
  other->IndexDefs().Update();
  EXPECT_GE(other->IndexDefs().IndexOf("Shared.ind"), 0);
  EXPECT_EQ(table->IndexFileUse("Shared"), QlnDataSet::TQlnTable::TIndexFileUse::OtherTable);
  std::string owner;
  // The optional second argument receives the file name of the table that owns the index, here
  // "other.dat".
  EXPECT_EQ(table->IndexFileUse("shared.IND", &owner), QlnDataSet::TQlnTable::TIndexFileUse::OtherTable);
  EXPECT_EQ(owner, "other.dat");
  // The table component refuses it with the engine's reason.
  try {
    // A try block is used instead of EXPECT_THROW because the message itself is checked;
    // ADD_FAILURE catches the case in which nothing is thrown.
    table->AddIndex("Shared", "Name", 0);
    ADD_FAILURE() << "another table's index file was taken";
  } catch (const data::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Index file already exists: \"Shared.ind\" belongs to table \"other.dat\""),
              std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("Cannot open module"), std::string::npos) << e.what();
  }
  // The other table's definitions are read again, because the refused AddIndex must not have
  // removed or replaced Shared.ind on disk.
  other->IndexDefs().Update();
  EXPECT_GE(other->IndexDefs().IndexOf("Shared.ind"), 0);
}

TEST_P(IndexDialogs, TheManagerCreatesEditsAndDeletesUserIndexes) {
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  TIndexManagerFrm manager;
  manager.SetTable(table.get());
  int ownProgress = 0;
  // The table has room for one progress handler. The manager has to put its own in while it builds
  // and restore this one afterwards; the counter shows both.
  table->OnProgress = [&](data::TComponent*, uint8_t, bool&) { ++ownProgress; };
  std::vector<int> bar;
  // The values are collected as they come, because the bar is back at 0 by the time the click
  // returns.
  QObject::connect(manager.ProgressBar, &QProgressBar::valueChanged, [&](int value) { bar.push_back(value); });
  const std::vector<std::string> before = Rows(manager);
  ASSERT_FALSE(before.empty());
  // New: Name:10 and City descending, unique.
  script.FormScripts.push_back([](QDialog& form) {
    auto& dialog = static_cast<TIndexDefinition&>(form);
    DefineNameCity(dialog, QStringLiteral("ByName"));
    dialog.UniqueBox->setChecked(true);
    return ClickOk(form);
  });
  manager.NewButton->click();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  // The extension has been added, Name keeps its prefix length of 10 and City carries a minus for
  // descending. This is the text as it reaches the engine.
  ASSERT_EQ(seen.created, (std::vector<std::string>{"ByName.ind $Name:10,-$City"}));
  std::vector<std::string> rows = Rows(manager);
  // The list shows the columns and the direction but not the prefix length, so the length is
  // checked through the table on the next line.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "ByName.ind|Name; -City|unique"), rows.end());
  EXPECT_EQ(table->IndexFieldsWithLengths("ByName.ind"), "Name:10;City");
  EXPECT_TRUE(manager.isEnabled());
  // The manager's bar showed the progress; the table's own handler is back.
  EXPECT_NE(std::find(bar.begin(), bar.end(), 50), bar.end());
  EXPECT_EQ(manager.ProgressBar->value(), 0) << "the list read again selects its first row";
  EXPECT_EQ(ownProgress, 0);
  bool stop = false;
  // Calling the handler by hand shows whose it is: the counter goes from 0 to 1 only if the test's
  // own lambda is in place again.
  table->OnProgress(table.get(), 10, stop);
  EXPECT_EQ(ownProgress, 1);

  // Edit without a change: neither deleted nor made again.
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  script.FormScripts.push_back([](QDialog& form) {
    auto& dialog = static_cast<TIndexDefinition&>(form);
    // The name is fixed while an existing index is edited; the other values come from the index,
    // including its prefix length.
    EXPECT_FALSE(dialog.IndexNameEdit->isEnabled());
    EXPECT_EQ(dialog.GetIndexFields(0), "Name:10;City");
    EXPECT_EQ(dialog.GetIndexFields(1), "City");
    EXPECT_TRUE(dialog.UniqueBox->isChecked());
    qlntest::SaveScreenshot(form, QStringLiteral("IndexDefinition_Edit"));
    return ClickOk(form);
  });
  manager.EditButton->click();
  EXPECT_TRUE(seen.deleted.empty());
  EXPECT_EQ(seen.created.size(), 1u);

  // Edit only the unique flag: the prefix length stays.
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  script.FormScripts.push_back([](QDialog& form) {
    static_cast<TIndexDefinition&>(form).UniqueBox->setChecked(false);
    return ClickOk(form);
  });
  manager.EditButton->click();
  // A change is carried out as a deletion followed by a new creation, so both lists grow by one.
  EXPECT_EQ(seen.deleted, (std::vector<std::string>{"ByName.ind"}));
  ASSERT_EQ(seen.created.size(), 2u);
  // The definition is the same text as at the first creation. The unique flag travels separately,
  // so its change shows in the row below and not here.
  EXPECT_EQ(seen.created[1], "ByName.ind $Name:10,-$City");
  rows = Rows(manager);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "ByName.ind|Name; -City|"), rows.end());

  // Edit into a definition the engine refuses: the message, and the old
  // index built again.
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  script.FormScripts.push_back([](QDialog& form) {
    auto& dialog = static_cast<TIndexDefinition&>(form);
    dialog.CalculatedButton->setChecked(true);
    // The dialog accepts this text because it checks only that the expression is not empty; the
    // engine is the one that refuses it, after the old index has already been deleted.
    dialog.ExpressionEdit->setText(QStringLiteral("NoSuchFunction(Name)"));
    return ClickOk(form);
  });
  manager.EditButton->click();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("Creating index"))) << script.Messages[0].Text.toStdString();
  EXPECT_EQ(table->IndexFieldsWithLengths("ByName.ind"), "Name:10;City");
  // One row more than at the start: the rebuilt index is there once, and the failed attempt left
  // no second entry.
  EXPECT_EQ(Rows(manager).size(), before.size() + 1);

  // Delete: Cancel keeps it, OK deletes it.
  script.Messages.clear();
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  // The two answers serve the two clicks in turn, so the first deletion is declined and the second
  // goes ahead.
  script.MessageAnswers = {gui::mrCancel, gui::mrOk};
  manager.DeleteButton->click();
  EXPECT_EQ(Rows(manager).size(), before.size() + 1);
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  manager.DeleteButton->click();
  ASSERT_EQ(script.Messages.size(), 2u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("You are going to delete index: ByName.ind\r\nAre you sure?"));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtInformation);
  EXPECT_EQ(script.Messages[0].Buttons, gui::mbOK | gui::mbCancel);
  EXPECT_EQ(Rows(manager), before);
}

TEST_P(IndexDialogs, AutomaticIndexesAreRefusedAndRepairAllEndsReady) {
  TIndexManagerFrm manager;
  manager.SetTable(table.get());
  table->AddIndex("ByCity", "City", 0);
  // The index was added through the table after SetTable, so the manager has to read the
  // definitions again before it can list it.
  manager.ReadIndexDefinitions();
  const std::vector<std::string> before = Rows(manager);
  // The automatic indexes (of the record number and of the record id)
  // come first.
  ASSERT_EQ(before, (std::vector<std::string>{"addr.inr|Id|", "addr.id|Name|", "ByCity.ind|City|"}));
  // The first row is current without a selection by the test, so the Edit and Delete clicks below
  // meet addr.inr.
  EXPECT_EQ(manager.IndexList->currentItem(), manager.IndexList->topLevelItem(0));
  EXPECT_FALSE(QlnIndexDialogs::IsUserIndex("addr.inr"));
  EXPECT_FALSE(QlnIndexDialogs::IsUserIndex("addr.id"));
  EXPECT_TRUE(QlnIndexDialogs::IsUserIndex("ByCity.IND"));
  manager.EditButton->click();
  manager.DeleteButton->click();
  SelectIndex(manager, QStringLiteral("addr.id"));
  manager.DeleteButton->click();
  // One message for each of the three clicks, in order: Edit on addr.inr, Delete on addr.inr,
  // Delete on addr.id.
  EXPECT_EQ(script.MessageTexts(), (QStringList{"Automatic index cannot be modified",
                                                "To delete this automatic index you have to restructure the table",
                                                "To delete this automatic index you have to restructure the table"}));
  // The refusal comes before a definition dialog is opened, so no form was shown.
  EXPECT_TRUE(script.Forms.empty());
  EXPECT_EQ(Rows(manager), before);
  script.Messages.clear();
  manager.RepairAllButton->click();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(manager.StatusPanel->text(), QStringLiteral("Ready"));
  EXPECT_EQ(manager.ProgressBar->value(), 0);
  qlntest::SaveScreenshot(manager, QStringLiteral("IndexManager_") + QString::fromStdString(dbtest::KindName(GetParam())));
}

TEST_P(IndexDialogs, TheExpressionEditTakesAsMuchAsTheEngineAccepts) {
  // Ten times "Age" and nine plus signs make 39 characters, exactly MaxExpressionLength. If the
  // constant is changed, this text has to change with it.
  const std::string longest = "Age+Age+Age+Age+Age+Age+Age+Age+Age+Age";
  ASSERT_EQ(longest.size(), static_cast<size_t>(QlnIndexDialogs::MaxExpressionLength));
  table->AddIndex("Longest", longest, data::ixExpression);
  // An expression index has no field list, so the text is empty although the index exists.
  EXPECT_EQ(table->IndexFieldsWithLengths("Longest"), "");
  // The same expression with one blank added, 40 characters, so its length is the only thing that
  // can make the engine refuse it.
  const std::string tooLong = "Age+Age+Age+Age+Age+Age+Age+Age+Age +Age";
  ASSERT_EQ(tooLong.size(), longest.size() + 1);
  EXPECT_THROW(table->AddIndex("TooLong", tooLong, data::ixExpression), QlnDataSet::EQuillonError);
}

TEST_P(IndexDialogs, RepairRebuildsEachIndexAndNamesTheOneThatFails) {
  table->AddIndex("ByCity", "City", 0);
  TIndexManagerFrm manager;
  manager.SetTable(table.get());
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  manager.RepairAllButton->click();
  // The automatic indexes are rebuilt as well, in the order of the list; they are barred from
  // editing and deletion, not from repair.
  EXPECT_EQ(seen.refreshed, (std::vector<std::string>{"addr.inr", "addr.id", "ByCity.ind"}));
  EXPECT_TRUE(script.Messages.empty());
  seen.failRefresh = true;
  SelectIndex(manager, QStringLiteral("ByCity.ind"));
  manager.RepairButton->click();
  EXPECT_EQ(script.MessageTexts(), QStringList{"Cannot refresh index: ByCity.ind"});
  // After a failure the panel keeps the name of the index instead of going to "Ready", and the
  // form must be usable again.
  EXPECT_EQ(manager.StatusPanel->text(), QStringLiteral("ByCity.ind"));
  EXPECT_TRUE(manager.isEnabled());
}

TEST_P(IndexDialogs, AFailedDeletionGivesTheTotalLockBack) {
  table->AddIndex("ByCity", "City", 0);
  TIndexManagerFrm manager;
  manager.SetTable(table.get());
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  seen.failDelete = true;
  SelectIndex(manager, QStringLiteral("ByCity.ind"));
  script.MessageAnswers = {gui::mrOk};
  manager.DeleteButton->click();
  // The last message is checked because the confirmation comes before it in the list.
  EXPECT_EQ(script.MessageTexts().last(), QStringLiteral("Cannot delete index: ByCity.ind"));
  EXPECT_EQ(seen.deleted.size(), 1u);
  // The lock is free again: another process takes one.
  qlntest::ChildProcess child;
  const std::string reply = child.Command("eng-open " + db_->Location() + " " + dstest::TableFile(*db_, "addr.dat"));
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
  // The reply carries the engine's return code 0. A lock that the manager still held on the table
  // would make the child's attempt answer something else.
  EXPECT_EQ(child.Command("eng-lock 2 0"), "ok 0");
  EXPECT_EQ(child.Command("eng-unlock 2"), "ok 0");
}

TEST_P(IndexDialogs, ASecondProcessHoldingTheTableBlocksTheDeletionOnly) {
  qlntest::ChildProcess child;
  // The child opens the table before the manager does anything, so the creation below runs while
  // two processes share the table.
  const std::string reply = child.Command("eng-open " + db_->Location() + " " + dstest::TableFile(*db_, "addr.dat"));
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
  TIndexManagerFrm manager;
  manager.SetTable(table.get());
  // A new index while the other process has the table open.
  script.FormScripts.push_back([](QDialog& form) {
    DefineNameCity(static_cast<TIndexDefinition&>(form), QStringLiteral("ByName"));
    return ClickOk(form);
  });
  manager.NewButton->click();
  ASSERT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(table->IndexFieldsWithLengths("ByName.ind"), "Name:10;City");
  // While the other process holds a lock of the table, no total lock: the
  // deletion is refused and the index stays.
  ASSERT_EQ(child.Command("eng-lock 2 0"), "ok 0");
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  script.MessageAnswers = {gui::mrOk};
  manager.DeleteButton->click();
  EXPECT_EQ(script.MessageTexts().last(), QStringLiteral("Cannot delete index: ByName.ind"));
  // Asked of the table and not of the list, so it shows that the index itself is still there after
  // the refused deletion.
  EXPECT_EQ(table->IndexFieldsWithLengths("ByName.ind"), "Name:10;City");
  // Once it gives its lock back, the deletion goes through.
  ASSERT_EQ(child.Command("eng-unlock 2"), "ok 0");
  // Clearing the earlier messages lets the count below stand for this deletion alone: one message,
  // the confirmation, and no error after it.
  script.Messages.clear();
  SelectIndex(manager, QStringLiteral("ByName.ind"));
  script.MessageAnswers = {gui::mrOk};
  manager.DeleteButton->click();
  EXPECT_EQ(script.Messages.size(), 1u) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(manager.IndexList->findItems(QStringLiteral("ByName.ind"), Qt::MatchFixedString).isEmpty());
}

// Runs the parameterised tests once for a directory database and once for a container, and the
// lambda puts the kind into the test name. The IndexTexts test needs no table and runs once.
INSTANTIATE_TEST_SUITE_P(Kinds, IndexDialogs, testing::Values(DbKind::Directory, DbKind::Container),
                         [](const testing::TestParamInfo<DbKind>& info) { return dbtest::KindName(info.param); });

}  // namespace
