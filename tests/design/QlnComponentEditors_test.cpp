// The component editors of the design-time package against real components
// on a fixture database, the recording designer and scripted dialogs:
// verb tables, enabling, every verb's action, and GetNewDatabaseConnection.
#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>

#include "DesignFixture.h"
#include "CreateTableDlg.h"
#include "QlnBatchMove.h"
#include "QlnDbDialogs.h"
#include "QlnEnumValueSet.h"
#include "QlnQuery.h"
#include "QlnQueryEditor.h"
#include "QlnTableDesigner.h"
#include "QlnTableEditor.h"
#include "PropertyImportBrownie.h"
#include "QueryImportBrownie.h"
#include "MemoryTables.h"
#include "platform/gui/AnsiStrings.h"
#include "tests/support/gui/RecordingDesigner.h"

namespace {

using designtest::DbKind;
using designtest::Script;
using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnTable;
using QlnTableEditor::TQlnTableEditor;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using TableWizard = PropertyImportBrownie::TPropertyImportBrownieForm;

// The own verbs counted from the dataset editor's.
constexpr int B = gui::DataSetEditorVerbCount;

Lines Verbs(gui::TComponentEditor& editor) {
  Lines verbs;
  for (int i = 0; i < editor.GetVerbCount(); ++i) verbs.push_back(editor.GetVerb(i));
  return verbs;
}

// The enabled state PrepareItem gives each verb.
std::vector<bool> Enabled(gui::TComponentEditor& editor) {
  std::vector<bool> enabled;
  for (int i = 0; i < editor.GetVerbCount(); ++i) {
    QAction item(QString::fromStdString(editor.GetVerb(i)));
    item.setEnabled(!enabled.empty() && i % 2 == 0);  // whatever the host had
    editor.PrepareItem(i, item);
    enabled.push_back(item.isEnabled());
  }
  return enabled;
}

// A form being designed: the root owns the components, the recording
// designer stands for the host.
class ComponentEditorTest : public designtest::DesignTest {
 protected:
  data::TComponent root{nullptr};
  qlntest::RecordingDesigner designer{&root};

  std::unique_ptr<TQlnDatabase> shop;

  // A closed table component on the form for the table "orders" of the
  // directory database "Shop".
  TQlnTable* ShopTable() {
    shop = MakeDatabase("Shop", DbKind::Directory, {"orders.dat"});
    auto* table = new TQlnTable(&root);
    table->SetDatabaseName("Shop");
    table->SetTableName("orders");
    return table;
  }

  // The table assistant's answer in new-table mode: the name typed, OK.
  void AssistantNamesNewTable(const QString& name) {
    script.FormScripts.push_back(
        Script<CreateTableDlg::TTableAssistantDlg>([name](CreateTableDlg::TTableAssistantDlg& shown) {
          EXPECT_EQ(shown.DialogType(), CreateTableDlg::TTableDialogType::dtNewTable);
          shown.TableNameEdit->setText(name);
          shown.OKBtn->click();
        }));
  }

  // One editor of each kind over a component of its kind on the form.
  struct TEditors {
    std::unique_ptr<gui::TComponentEditor> Table, Database, EnumSet, BatchMove, Query;
  };
  TEditors EveryEditor() {
    TEditors editors;
    editors.Table = std::make_unique<TQlnTableEditor>(new TQlnTable(&root), &designer);
    editors.Database = std::make_unique<QlnTableEditor::TQlnDatabaseEditor>(new TQlnDatabase(&root), &designer);
    editors.EnumSet =
        std::make_unique<QlnTableEditor::TQlnEnumSetEditor>(new QlnDataSet::TQlnEnumValueSet(&root), &designer);
    editors.BatchMove =
        std::make_unique<QlnTableEditor::TQlnBatchMoveEditor>(new QlnBatchMove::TQlnBatchMove(&root), &designer);
    editors.Query = std::make_unique<QlnQueryEditor::TQlnQueryEditor>(new QlnDataSet::TQlnQuery(&root), &designer);
    return editors;
  }

  // How many database components the form owns.
  int DatabasesOnForm() const {
    int count = 0;
    for (int i = 0; i < root.ComponentCount(); ++i)
      if (root.Components(i)->InheritsFrom(TQlnDatabase::StaticClass())) ++count;
    return count;
  }
};

// ===== Verb tables and enabling =====

TEST_F(ComponentEditorTest, EveryEditorHasItsVerbsInOrder) {
  struct Case {
    const char* kind;
    gui::TComponentEditor* editor;
    int base;
    Lines verbs;
  };
  TEditors editors = EveryEditor();
  const Case cases[] = {
      {"table", editors.Table.get(), B,
       {"-", "Create Table...", "Select Table...", "Alter Table...", "Manage Indexes...", "Convert BDE Table...",
        "About Quillon..."}},
      {"database", editors.Database.get(), 0,
       {"Create New Database...", "Select Database...", "Private Directory...", "About Quillon..."}},
      {"enumeration set", editors.EnumSet.get(), 0, {"-", "About Quillon..."}},
      {"batch move", editors.BatchMove.get(), 0, {"About Quillon..."}},
      {"query", editors.Query.get(), B, {"-", "Import BDE Query...", "About Quillon..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    gui::TComponentEditor* editor = c.editor;
    ASSERT_EQ(editor->GetVerbCount(), c.base + static_cast<int>(c.verbs.size()));
    const Lines verbs = Verbs(*editor);
    EXPECT_EQ(Lines(verbs.begin() + c.base, verbs.end()), c.verbs);
    EXPECT_EQ(editor->GetVerb(editor->GetVerbCount()), "");
    // A separator does nothing but still counts as a change of the form.
    const int before = designer.ModifiedCount;
    if (c.verbs[0] == "-") {
      editor->ExecuteVerb(c.base);
      EXPECT_EQ(designer.ModifiedCount, before + 1);
      EXPECT_TRUE(script.Forms.empty());
    }
  }
}

TEST_F(ComponentEditorTest, AlterAndIndexesOnlyWhileTheTableIsOpen) {
  TQlnTable* table = ShopTable();
  TQlnTableEditor editor(table, &designer);
  auto expected = [](bool open) {
    std::vector<bool> enabled(B, true);
    // "-", Create, Select, Alter, Indexes, Convert (no framework table), About
    for (bool own : {true, true, true, open, open, false, true}) enabled.push_back(own);
    return enabled;
  };
  EXPECT_EQ(Enabled(editor), expected(false));
  table->Open();
  EXPECT_EQ(Enabled(editor), expected(true));
}

// The framework's table and query components count only on the same form.
TEST_F(ComponentEditorTest, ImportVerbsNeedAFrameworkComponentOnTheSameForm) {
  auto* table = new TQlnTable(&root);
  auto* query = new QlnDataSet::TQlnQuery(&root);
  TQlnTableEditor tableEditor(table, &designer);
  QlnQueryEditor::TQlnQueryEditor queryEditor(query, &designer);
  const int convert = B + TQlnTableEditor::vConvertBdeTable;
  const int import = B + QlnQueryEditor::TQlnQueryEditor::vImportBdeQuery;

  data::TComponent otherForm(nullptr);
  new data::TMemoryTable(&otherForm);
  new data::TMemoryQuery(&otherForm);
  EXPECT_FALSE(Enabled(tableEditor)[convert]);
  EXPECT_FALSE(Enabled(queryEditor)[import]);

  // A query is no table and a table no query.
  new data::TMemoryQuery(&root);
  EXPECT_FALSE(Enabled(tableEditor)[convert]);
  EXPECT_TRUE(Enabled(queryEditor)[import]);
  new data::TMemoryTable(&root);
  EXPECT_TRUE(Enabled(tableEditor)[convert]);
  // Every other verb stays enabled.
  EXPECT_EQ(Enabled(queryEditor), std::vector<bool>(queryEditor.GetVerbCount(), true));

  // A component without owner has no form to look at.
  TQlnTable lone(nullptr);
  TQlnTableEditor loneEditor(&lone, &designer);
  EXPECT_FALSE(Enabled(loneEditor)[convert]);
}

TEST_F(ComponentEditorTest, ImportVerbsOpenTheWizardsBoundToTheComponent) {
  auto* table = new TQlnTable(&root);
  auto* query = new QlnDataSet::TQlnQuery(&root);
  auto* source = new data::TMemoryQuery(&root);
  source->SetName("OldQuery");
  source->SQL().SetText("SELECT * FROM Orders");
  TQlnTableEditor tableEditor(table, &designer);
  QlnQueryEditor::TQlnQueryEditor queryEditor(query, &designer);

  script.FormScripts.push_back(
      Script<TableWizard>([&](TableWizard& shown) {
        EXPECT_EQ(shown.Table(), table);
        shown.CancelBtn->click();
      }));
  tableEditor.ExecuteVerb(B + TQlnTableEditor::vConvertBdeTable);
  script.FormScripts.push_back(
      Script<QueryImportBrownie::TQueryImportBrownieFrm>([&](QueryImportBrownie::TQueryImportBrownieFrm& shown) {
        EXPECT_EQ(shown.Query(), query);
        shown.OKBtn->click();
      }));
  queryEditor.ExecuteVerb(B + QlnQueryEditor::TQlnQueryEditor::vImportBdeQuery);

  EXPECT_EQ(script.Forms.size(), 2u);
  EXPECT_TRUE(script.AllAnswersUsed());
  EXPECT_EQ(query->SQL().Text(), source->SQL().Text());
  EXPECT_EQ(designer.ModifiedCount, 2);
}

// ===== Table editor verbs =====

TEST_F(ComponentEditorTest, CreateTableMakesTheTableThroughAssistantAndDesigner) {
  TQlnTable* table = ShopTable();
  table->Open();
  TQlnTableEditor editor(table, &designer);

  AssistantNamesNewTable(QStringLiteral("invoices"));
  script.FormScripts.push_back(
      Script<QlnTableDesigner::TQlnTableDesigner>([](QlnTableDesigner::TQlnTableDesigner& shown) {
        // A new table: the designer starts without the old table's columns.
        EXPECT_EQ(shown.WorkingTable().FieldDefsQln().Count(), 0);
        shown.AddColumn("Title");
        qlntest::Type(shown.ColumnEditor->SizeEdit, QStringLiteral("30"));
        shown.OkButton->click();
      }));
  script.MessageAnswers = {gui::mrNo};                           // no auto-increment column
  script.FormScripts.push_back([](QDialog&) { return gui::mrOk; });  // the difference report
  editor.ExecuteVerb(B + TQlnTableEditor::vCreateTable);

  EXPECT_EQ(script.Forms, (std::vector<QString>{QStringLiteral("TableAssistantDlg"), QStringLiteral("QlnTableDesigner"),
                                                QStringLiteral("TableStructureDifferenceDlg")}));
  EXPECT_TRUE(script.AllAnswersUsed());
  ASSERT_EQ(script.Messages.size(), 1u) << script.Messages.back().Text.toStdString();
  EXPECT_EQ(table->DatabaseName(), "Shop");
  EXPECT_EQ(table->TableName(), "invoices");
  ASSERT_TRUE(table->Active());
  ASSERT_EQ(table->Fields().Count(), 1);
  EXPECT_EQ(table->Fields().Fields(0)->FieldName(), "Title");
  EXPECT_EQ(designer.ModifiedCount, 1);
  EXPECT_TRUE(designer.created.empty());
}

// "Table already exists, overwrite?" answered Yes: the designer replaces
// the old table, records, index files and all; cancelled in the designer,
// the old table stays as it was.
TEST_F(ComponentEditorTest, CreateTableOverAnExistingTableReplacesItAfterYes) {
  TQlnTable* table = ShopTable();
  table->Open();
  table->AddIndex("ById", "ID", 0);
  table->Append();
  table->FieldByName("ID")->SetAsInteger(7);
  table->Post();
  table->Close();
  const std::string indexFile = dir.File("Shop/ById.ind");
  ASSERT_TRUE(fs::exists(indexFile));
  TQlnTableEditor editor(table, &designer);

  // Yes, then Cancel in the designer: nothing is lost.
  script.MessageAnswers = {gui::mrYes};
  AssistantNamesNewTable(QStringLiteral("orders"));
  editor.ExecuteVerb(B + TQlnTableEditor::vCreateTable);
  EXPECT_EQ(script.MessageTexts(), QStringList{"Table already exists, overwrite?"});
  EXPECT_TRUE(fs::exists(indexFile));
  table->Open();
  EXPECT_EQ(table->RecordCount(), 1);
  table->Close();

  // Yes and OK, but the new table cannot be made (a file stands in the
  // way of it): the old table stays whole.
  const auto designTitle = [this] {
    script.FormScripts.push_back(
        Script<QlnTableDesigner::TQlnTableDesigner>([](QlnTableDesigner::TQlnTableDesigner& shown) {
          shown.AddColumn("Title");
          qlntest::Type(shown.ColumnEditor->SizeEdit, QStringLiteral("30"));
          shown.OkButton->click();
          if (shown.isVisible()) shown.CancelButton->click();
        }));
    script.FormScripts.push_back([](QDialog&) { return gui::mrOk; });  // the difference report
  };
  qlntest::WriteHostFile(dir.File("Shop/~orders.dat"), "in the way");
  script.Messages.clear();
  script.MessageAnswers = {gui::mrYes, gui::mrNo, gui::mrOk};  // overwrite; no auto-increment column; the error
  AssistantNamesNewTable(QStringLiteral("orders"));
  designTitle();
  editor.ExecuteVerb(B + TQlnTableEditor::vCreateTable);
  ASSERT_EQ(script.Messages.size(), 3u) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(script.Messages[2].Type, gui::MsgDlgType::mtError);
  EXPECT_TRUE(fs::exists(indexFile));
  table->Close();
  table->Open();
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 7);
  table->Close();
  fs::remove(dir.File("Shop/~orders.dat"));

  // Yes, then OK in the designer: the new table in place of the old one.
  script.Messages.clear();
  script.MessageAnswers = {gui::mrYes, gui::mrNo};  // overwrite; no auto-increment column
  AssistantNamesNewTable(QStringLiteral("orders"));
  designTitle();
  editor.ExecuteVerb(B + TQlnTableEditor::vCreateTable);
  EXPECT_TRUE(script.AllAnswersUsed());
  ASSERT_EQ(script.Messages.size(), 2u) << script.MessageTexts().join("|").toStdString();
  ASSERT_TRUE(table->Active());
  ASSERT_EQ(table->Fields().Count(), 1);
  EXPECT_EQ(table->Fields().Fields(0)->FieldName(), "Title");
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_FALSE(fs::exists(indexFile));
  EXPECT_FALSE(fs::exists(dir.File("Shop/~orders.dat")));
}

// Cancelling the designer: no table is made, so none is opened; the table
// keeps the names the assistant chose and no columns.
TEST_F(ComponentEditorTest, CreateTableCancelledInTheDesignerLeavesTheTableClosed) {
  TQlnTable* table = ShopTable();
  table->Open();
  TQlnTableEditor editor(table, &designer);
  AssistantNamesNewTable(QStringLiteral("invoices"));
  // The designer is cancelled (no script for it).
  editor.ExecuteVerb(B + TQlnTableEditor::vCreateTable);
  EXPECT_EQ(script.Forms.size(), 2u);
  EXPECT_TRUE(script.Messages.empty());
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->DatabaseName(), "Shop");
  EXPECT_EQ(table->TableName(), "invoices");
  EXPECT_EQ(table->FieldDefsQln().Count(), 0);
  EXPECT_FALSE(table->GetExists());
  EXPECT_EQ(designer.ModifiedCount, 1);

  // Cancelling the assistant changes nothing at all.
  editor.ExecuteVerb(B + TQlnTableEditor::vCreateTable);
  EXPECT_EQ(script.Forms.size(), 3u);
  EXPECT_EQ(table->TableName(), "invoices");
  EXPECT_EQ(designer.ModifiedCount, 2);
}

// A location no component names: the assistant's own database; the
// question whether to make a component for it; Yes puts one on the form.
TEST_F(ComponentEditorTest, SelectTableAtALocationOffersADatabaseComponent) {
  auto plain = MakeDatabase("Plain", DbKind::Directory, {"people.dat"});
  const std::string location = plain->Location();
  struct Case {
    const char* name;
    int answer;
    bool designerFails;
  };
  // A component the designer cannot make is reported and the table names
  // the location, as after No.
  for (const Case& c : {Case{"No", gui::mrNo, false}, Case{"Yes", gui::mrYes, false},
                        Case{"Yes, not made", gui::mrYes, true}}) {
    SCOPED_TRACE(c.name);
    designer.FailCreate = c.designerFails;
    auto* table = new TQlnTable(&root);
    table->SetDatabaseName(location);
    TQlnTableEditor editor(table, &designer);
    script.Messages.clear();
    script.MessageAnswers = {c.answer};
    script.FormScripts.push_back(
        Script<CreateTableDlg::TTableAssistantDlg>([](CreateTableDlg::TTableAssistantDlg& shown) {
          EXPECT_EQ(shown.DialogType(), CreateTableDlg::TTableDialogType::dtSelectTable);
          EXPECT_EQ(shown.ResultDatabase(), &shown.PrivateDatabase());
          const int people = shown.TableNameBox->findText(QStringLiteral("people"), Qt::MatchStartsWith);
          shown.TableNameBox->setCurrentIndex(people);
          shown.OKBtn->click();
        }));
    editor.ExecuteVerb(B + TQlnTableEditor::vSelectTable);
    ASSERT_EQ(script.Messages.size(), c.designerFails ? 2u : 1u);
    EXPECT_EQ(script.Messages[0].Text,
              QStringLiteral("Do you want a database component to be created for this location?"));
    if (c.answer == gui::mrYes && !c.designerFails) {
      EXPECT_EQ(table->DatabaseName(), "QlnDatabase1");
      ASSERT_EQ(designer.created.size(), 1u);
      EXPECT_EQ(static_cast<TQlnDatabase*>(designer.created[0].Component)->Location(), location);
    } else {
      EXPECT_EQ(table->DatabaseName(), location);
    }
    EXPECT_TRUE(table->Active());
    EXPECT_EQ(table->Fields().Count(), 1);
    delete table;
  }
  EXPECT_EQ(designer.created.size(), 1u);
}

TEST_F(ComponentEditorTest, SelectTableFailingShowsTheMessageAndLeavesTheTableClosed) {
  TQlnTable* table = ShopTable();
  table->Open();
  TQlnTableEditor editor(table, &designer);
  script.FormScripts.push_back(
      Script<CreateTableDlg::TTableAssistantDlg>([](CreateTableDlg::TTableAssistantDlg& shown) {
        shown.TableNameBox->setEditText(QStringLiteral("nosuch"));
        shown.OKBtn->click();
      }));
  EXPECT_NO_THROW(editor.ExecuteVerb(B + TQlnTableEditor::vSelectTable));
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  EXPECT_TRUE(script.Messages[0].Text.contains(QStringLiteral("nosuch"), Qt::CaseInsensitive))
      << script.Messages[0].Text.toStdString();
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->DatabaseName(), "Shop");
  EXPECT_EQ(table->TableName(), "nosuch");
  EXPECT_EQ(designer.ModifiedCount, 1);
}

TEST_F(ComponentEditorTest, AlterAndIndexesRefuseAClosedTable) {
  TQlnTable* table = ShopTable();
  TQlnTableEditor editor(table, &designer);
  for (int verb : {TQlnTableEditor::vAlterTable, TQlnTableEditor::vManageIndexes}) {
    SCOPED_TRACE(verb);
    script.Messages.clear();
    editor.ExecuteVerb(B + verb);
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Cannot perform this on a closed table"));
    EXPECT_TRUE(script.Forms.empty());
    EXPECT_FALSE(table->Active());
  }
  // A table with a name may be designed as a new one while closed.
  EXPECT_EQ(editor.Restructure(true), gui::mrCancel);
  EXPECT_EQ(script.Forms, (std::vector<QString>{QStringLiteral("QlnTableDesigner")}));
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(designer.ModifiedCount, 2);

  // Open: the designer (restructuring, not a new table) and the index manager.
  table->Open();
  script.FormScripts.push_back(
      Script<QlnTableDesigner::TQlnTableDesigner>([](QlnTableDesigner::TQlnTableDesigner& shown) {
        EXPECT_EQ(shown.WorkingTable().FieldDefsQln().Count(), 1);
        shown.CancelButton->click();
      }));
  editor.ExecuteVerb(B + TQlnTableEditor::vAlterTable);
  editor.ExecuteVerb(B + TQlnTableEditor::vManageIndexes);
  EXPECT_EQ(script.Forms, (std::vector<QString>{QStringLiteral("QlnTableDesigner"), QStringLiteral("QlnTableDesigner"),
                                                QStringLiteral("IndexManagerFrm")}));
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(designer.ModifiedCount, 4);
}

// ===== Database editor verbs =====

TEST_F(ComponentEditorTest, CreateDatabaseOfEitherKind) {
  struct Case {
    const char* kind;
    bool singleFile;
    QlnDataSet::TQlnDatabaseType type;
  };
  const Case cases[] = {{"single file", true, QlnDataSet::TQlnDatabaseType::dbtSingleFile},
                        {"directory", false, QlnDataSet::TQlnDatabaseType::dbtDirectory}};
  auto* database = new TQlnDatabase(&root);
  database->SetName("Db");
  auto previous = MakeDatabase("Previous", DbKind::Directory, {});
  previous->Close();
  database->SetLocation(previous->Location());
  database->Open();
  QlnTableEditor::TQlnDatabaseEditor editor(database, &designer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string typed = dir.File(std::string("made_") + (c.singleFile ? "file" : "dir"));
    const std::string preset = database->Location();
    script.MessageAnswers = {gui::mrYes};  // the directory is to be made
    script.FormScripts.push_back(
        Script<QlnDbDialogs::TCreateDBDialog>([&](QlnDbDialogs::TCreateDBDialog& shown) {
          EXPECT_EQ(shown.SaveDialog.DefaultExt, QStringLiteral("qlnd"));
          EXPECT_EQ(shown.SaveDialog.Filter, QStringLiteral("Qln Database (*.qlnd)|*.qlnd"));
          EXPECT_EQ(gui::ToAnsi(shown.LocationEdit->text()), preset);
          (c.singleFile ? shown.SingleFileBtn : shown.DirectoryBtn)->setChecked(true);
          shown.LocationEdit->setText(QString::fromStdString(typed));
          shown.OKBtn->click();
        }));
    const int before = designer.ModifiedCount;
    editor.ExecuteVerb(QlnTableEditor::TQlnDatabaseEditor::vCreateDatabase);
    EXPECT_EQ(database->Location(), typed + ".qlnd");
    EXPECT_EQ(database->DatabaseType(), c.type);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(c.singleFile ? fs::is_regular_file(typed + ".qlnd") : fs::is_directory(typed + ".qlnd"), true);
    EXPECT_EQ(designer.ModifiedCount, before + 1);
    script.MessageAnswers.clear();
  }
}

TEST_F(ComponentEditorTest, SelectDatabaseReconnectsOnlyForAnotherLocation) {
  auto first = MakeDatabase("First", DbKind::Directory, {});
  auto second = MakeDatabase("Second", DbKind::Container, {});
  first->Close();
  second->Close();
  auto* database = new TQlnDatabase(&root);
  database->SetName("Db");
  database->SetLocation(first->Location());
  database->Open();
  int connects = 0, disconnects = 0;
  database->AfterConnect = [&](data::TCustomConnection&) { ++connects; };
  database->AfterDisconnect = [&](data::TCustomConnection&) { ++disconnects; };
  QlnTableEditor::TQlnDatabaseEditor editor(database, &designer);
  auto choose = [&](const std::string& location) {
    using QlnDbDialogs::TSelectDBDialog;
    script.FormScripts.push_back(Script<TSelectDBDialog>([&, location](TSelectDBDialog& shown) {
      EXPECT_EQ(gui::ToAnsi(shown.LocationEdit->text()), database->Location());
      shown.LocationEdit->setText(QString::fromStdString(location));
      shown.OKBtn->click();
    }));
    editor.ExecuteVerb(QlnTableEditor::TQlnDatabaseEditor::vSelectDatabase);
  };

  choose(first->Location());
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(database->Connected());

  // A file: the single-file kind.
  choose(second->Location());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(database->Location(), second->Location());
  EXPECT_EQ(database->DatabaseType(), QlnDataSet::TQlnDatabaseType::dbtSingleFile);
  EXPECT_TRUE(database->Connected());

  // Back to the directory.
  choose(first->Location());
  EXPECT_EQ(database->DatabaseType(), QlnDataSet::TQlnDatabaseType::dbtDirectory);
  EXPECT_EQ(connects, 2);

  // Cancelled: nothing.
  editor.ExecuteVerb(QlnTableEditor::TQlnDatabaseEditor::vSelectDatabase);
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(disconnects, 2);
  EXPECT_EQ(designer.ModifiedCount, 4);
  EXPECT_EQ(script.Forms.size(), 4u);
}

TEST_F(ComponentEditorTest, PrivateDirectoryTakesTheChosenFolder) {
  auto* database = new TQlnDatabase(&root);
  database->SetPrivateDir("before");
  QlnTableEditor::TQlnDatabaseEditor editor(database, &designer);
  editor.ExecuteVerb(QlnTableEditor::TQlnDatabaseEditor::vPrivateDirectory);  // cancelled
  EXPECT_EQ(database->PrivateDir(), "before");
  fs::create_directories(dir.File("private"));
  script.FolderAnswers = {QString::fromStdString(dir.File("private"))};
  editor.ExecuteVerb(QlnTableEditor::TQlnDatabaseEditor::vPrivateDirectory);
  ASSERT_EQ(script.FolderDialogs.size(), 2u);
  EXPECT_EQ(script.FolderDialogs[1].Caption, QStringLiteral("Private Directory..."));
  EXPECT_EQ(script.FolderDialogs[1].Directory, QString());
  EXPECT_EQ(database->PrivateDir(), dir.File("private"));
  EXPECT_EQ(designer.ModifiedCount, 2);
}

// "About Quillon..." of every editor shows the about box.
TEST_F(ComponentEditorTest, AboutOfEveryEditor) {
  TEditors editors = EveryEditor();
  for (auto* editor : {editors.Table.get(), editors.Database.get(), editors.EnumSet.get(), editors.BatchMove.get(),
                       editors.Query.get()})
    editor->ExecuteVerb(editor->GetVerbCount() - 1);
  EXPECT_EQ(script.Forms, std::vector<QString>(5, QStringLiteral("AboutFrm")));
  EXPECT_EQ(designer.ModifiedCount, 5);
}

// ===== GetNewDatabaseConnection =====

TEST_F(ComponentEditorTest, NewConnectionYesPutsAConnectedDatabaseBesideTheDataset) {
  auto existing = MakeDatabase("ConnDb", DbKind::Directory, {"people.dat"});
  auto* table = new TQlnTable(&root);
  table->SetName("Table1");
  designer.Place(*table, 100, 40);

  script.MessageAnswers = {gui::mrYes};
  const std::string name = QlnTableEditor::GetNewDatabaseConnection(*table, designer, existing->Location());

  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text,
            QStringLiteral("Do you want a database component to be created for this location?"));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtConfirmation);
  EXPECT_EQ(script.Messages[0].Buttons, gui::mbYes | gui::mbNo);
  ASSERT_EQ(designer.created.size(), 1u);
  const auto& made = designer.created[0];
  EXPECT_EQ(made.Class, &TQlnDatabase::StaticClass());
  EXPECT_EQ(made.Owner, &root);
  EXPECT_EQ(made.Left, 132);
  EXPECT_EQ(made.Top, 40);
  EXPECT_EQ(made.Width, 1);
  EXPECT_EQ(made.Height, 1);
  // The automatic name, connected to the location; the dataset selected again.
  EXPECT_EQ(name, "QlnDatabase1");
  auto* database = dynamic_cast<TQlnDatabase*>(made.Component);
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->Location(), existing->Location());
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(designer.selections, (std::vector<data::TComponent*>{table}));
  EXPECT_EQ(designer.ModifiedCount, 1);

  // A second one takes the next free name.
  script.MessageAnswers = {gui::mrYes};
  EXPECT_EQ(QlnTableEditor::GetNewDatabaseConnection(*table, designer, existing->Location()), "QlnDatabase2");
  EXPECT_EQ(DatabasesOnForm(), 2);
}

TEST_F(ComponentEditorTest, NewConnectionNoAnswersTheLocation) {
  auto* table = new TQlnTable(&root);
  script.MessageAnswers = {gui::mrNo};
  EXPECT_EQ(QlnTableEditor::GetNewDatabaseConnection(*table, designer, dir.File("somewhere")), dir.File("somewhere"));
  EXPECT_TRUE(designer.created.empty());
  EXPECT_TRUE(designer.selections.empty());
  EXPECT_EQ(designer.ModifiedCount, 0);
}

// Nothing made, the designer raising, a location that cannot be connected:
// an empty name, nothing left on the form, no change notified; only a
// component that was not made is reported.
TEST_F(ComponentEditorTest, NewConnectionFailuresAnswerAnEmptyName) {
  auto existing = MakeDatabase("FailDb", DbKind::Directory, {});
  struct Case {
    const char* what;
    bool failCreate, throwOnCreate;
    std::string location;
    bool reported;
  };
  const Case cases[] = {
      {"designer makes nothing", true, false, existing->Location(), true},
      {"designer raises", false, true, existing->Location(), false},
      {"location cannot be connected", false, false, dir.File("missing/nowhere.qlnd"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data::TComponent form(nullptr);
    qlntest::RecordingDesigner host(&form);
    host.FailCreate = c.failCreate;
    host.ThrowOnCreate = c.throwOnCreate;
    auto* table = new TQlnTable(&form);
    script.Messages.clear();
    script.MessageAnswers = {gui::mrYes};
    EXPECT_EQ(QlnTableEditor::GetNewDatabaseConnection(*table, host, c.location), "");
    EXPECT_EQ(form.ComponentCount(), 1);  // the table alone
    EXPECT_EQ(host.ModifiedCount, 0);
    // What the designer made goes back through the designer, which so
    // keeps no pointer to a freed component.
    ASSERT_EQ(host.deleted.size(), host.created.size());
    if (!host.created.empty()) {
      EXPECT_EQ(host.deleted[0], host.created[0].Component);
    }
    if (c.reported) {
      ASSERT_EQ(script.Messages.size(), 2u);
      EXPECT_EQ(script.Messages[1].Text,
                QStringLiteral("The database component for this location could not be created."));
      EXPECT_EQ(script.Messages[1].Type, gui::MsgDlgType::mtError);
    } else {
      EXPECT_EQ(script.Messages.size(), 1u);
    }
  }
}

}  // namespace
