// The design-time package: what Register registers and in which order, the
// package library loaded through the host's loader, and the property
// editors' lists and dialogs on real components over fixture databases.
#include "QlnReg.h"

#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "DesignFixture.h"
#include "MemDataSet.h"
#include "QlnBatchMove.h"
#include "QlnDataSetBlobs.h"
#include "QlnDataSetFields.h"
#include "QlnDbDialogs.h"
#include "QlnEnumValueSet.h"
#include "QlnQuery.h"
#include "QlnQueryEditor.h"
#include "QlnSQLBuilder.h"
#include "QlnTableEditor.h"
#include "RecordingDesigner.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/DesignPackages.h"

namespace {

namespace fs = std::filesystem;
using designtest::DbKind;
using designtest::DesignTest;
using designtest::Script;
using gui::TRegistration;
using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnDatabaseType;
using QlnDataSet::TQlnQuery;
using QlnDataSet::TQlnTable;
using Kind = TRegistration::TKind;

// One registration as a line of text: kind, classes, page or editor, and
// for property editors the property's kind and name.
std::string Describe(const TRegistration& entry) {
  // The kind's integer value indexes this array, so the names must stand in the order of the TKind
  // enumerators. A kind added there needs its name at the same position here.
  static const char* const kinds[] = {"Classes", "Components", "ComponentEditor", "PropertyEditor"};
  std::string text = kinds[static_cast<int>(entry.Kind)];
  // One call that registers several classes stays one line, with the classes in the order they
  // were passed, as in "Components TQlnDatabase TQlnEnumValueSet TQlnBatchMove @Quillon".
  for (const data::TClassInfo* cls : entry.Classes) text += " " + cls->Name;
  if (entry.Kind == Kind::Components) text += " @" + entry.Page;
  if (!entry.EditorName.empty()) text += " -> " + entry.EditorName;
  // Only Strings is told apart here; every other property kind reads as "string".
  if (entry.Kind == Kind::PropertyEditor)
    text += std::string(entry.PropertyKind == data::TPropKind::Strings ? " strings " : " string ") +
            entry.PropertyName;
  return text;
}

// The registry's own order is kept, so comparing the result with a list checks the sequence of the
// calls as well as their content.
std::vector<std::string> Describe(const gui::TDesignRegistry& registry) {
  std::vector<std::string> lines;
  for (const TRegistration& entry : registry.Registrations()) lines.push_back(Describe(entry));
  return lines;
}

// Both the directly called Register and the loaded library are compared with this list, line by
// line. A new registration needs its line at the exact place where Register makes the call, or
// both tests fail.
const std::vector<std::string> ExpectedRegistrations = {
    "Classes TQlnStringField TQlnBlobField",
    "Components TQlnTable @Quillon",
    "Components TQlnQuery @Quillon",
    "ComponentEditor TQlnQuery -> TQlnQueryEditor",
    "PropertyEditor TQlnQuery -> TQlnSQLBuilderProperty strings SQL",
    "Components TQlnDatabase TQlnEnumValueSet TQlnBatchMove @Quillon",
    "ComponentEditor TQlnTable -> TQlnTableEditor",
    "ComponentEditor TQlnDatabase -> TQlnDatabaseEditor",
    "ComponentEditor TQlnEnumValueSet -> TQlnEnumSetEditor",
    "ComponentEditor TQlnBatchMove -> TQlnBatchMoveEditor",
    "PropertyEditor TQlnDatabase -> TQlnDatabaseNameProperty string DatabaseName",
    "PropertyEditor TQlnDatabase -> TQlnDatabaseLocationProperty string Location",
    "PropertyEditor TQlnDatabase -> TQlnDatabasePrivateDirProperty string PrivateDir",
    "PropertyEditor TQlnDataSet -> TQlnDataSetDatabaseNameProperty string DatabaseName",
    "PropertyEditor TQlnTable -> TQlnTableTableNameProperty string TableName",
    "PropertyEditor TQlnTable -> TQlnTableIndexNameProperty string IndexName",
    "PropertyEditor TQlnBatchMove -> TQlnBatchMoveFileNameProperty string FileName",
    "PropertyEditor TQlnEnumValueSet -> TQlnEnumFieldProperty string EnumField",
};

// A form with its designer and a registry filled by Register.
class QlnRegTest : public DesignTest {
 protected:
  // The designer is constructed with this form's address, so the form is declared first and
  // destroyed last. Components that a test body makes with it as owner are locals and are gone
  // before it.
  data::TComponent form{nullptr};
  qlntest::RecordingDesigner designer{&form};
  gui::TDesignRegistry registry;

  // Each test gets a fresh registry, but Register also installs the process-wide password prompt,
  // which is why TearDown has to take it away again. A derived fixture with its own SetUp must
  // call this one, or its editors are not registered.
  void SetUp() override { Register(&registry); }
  // The package stays loaded for the process; the tests after this one
  // start without its password prompt.
  void TearDown() override { QlnDbDialogs::RemovePasswordRequester(); }

  // Makes a new editor for the selected components, owned by the caller. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value; the property name in the
  // message tells which lookup failed.
  std::unique_ptr<gui::TPropertyEditor> Editor(std::vector<data::TPersistent*> components, const char* property) {
    auto editor = registry.NewPropertyEditor(designer, components, property);
    EXPECT_NE(editor, nullptr) << property;
    return editor;
  }
  // Collects what the editor hands to its callback, in the order it is offered. The temporary
  // editor lives until the end of the statement, so it is still there while GetValues runs.
  template <class T>
  std::vector<std::string> Values(T& component, const char* property) {
    std::vector<std::string> values;
    Editor({&component}, property)->GetValues([&values](const std::string& value) { values.push_back(value); });
    return values;
  }
  // Copies the list by index into a vector that can be compared directly. Nothing is sorted, so a
  // test that does not care about the order has to sort the result itself.
  static std::vector<std::string> Names(const data::TStrings& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
    return names;
  }
  // A TDatabaseNameDlg or TSelectDBDialog script typing text and pressing OK.
  template <class Dialog>
  void AnswerDialog(const std::string& text) {
    // The script is queued before the editor's Edit is called and runs when the dialog is shown.
    // The text is captured by value because the script runs after this function has returned.
    script.FormScripts.push_back(Script<Dialog>([text](Dialog& shown) {
      // The choice has to be made at compile time: each dialog is only asked for its own input,
      // LocationEdit or DatabaseNameBox, and the branch that is not taken is not compiled for the
      // other type.
      if constexpr (std::is_same_v<Dialog, QlnDbDialogs::TSelectDBDialog>)
        shown.LocationEdit->setText(gui::FromAnsi(text));
      else
        shown.DatabaseNameBox->setEditText(gui::FromAnsi(text));
      shown.OKBtn->click();
    }));
  }
  // Works for any dialog with a CancelBtn. Like an answer, it must be queued before the Edit call
  // that shows the dialog.
  template <class Dialog>
  void CancelDialog() {
    script.FormScripts.push_back(Script<Dialog>([](Dialog& shown) { shown.CancelBtn->click(); }));
  }
};

TEST_F(QlnRegTest, RegisterFillsTheRegistryInThePackagesOrder) {
  EXPECT_EQ(Describe(registry), ExpectedRegistrations);
  // Only the classes registered with a page appear, so the two field classes are absent. The three
  // Components calls flatten into five names, in the order of registration.
  EXPECT_EQ(registry.PaletteClasses("Quillon"), (std::vector<std::string>{"TQlnTable", "TQlnQuery", "TQlnDatabase",
                                                                          "TQlnEnumValueSet", "TQlnBatchMove"}));
  // The field classes can be read back from property streams; the large
  // integer field is not registered.
  EXPECT_EQ(data::FindClass("TQlnStringField"), &QlnDataSet::TQlnStringField::StaticClass());
  EXPECT_EQ(data::FindClass("TQlnBlobField"), &QlnDataSet::TQlnBlobField::StaticClass());

  // The host makes the registered editors for real components: the
  // dataset's DatabaseName editor for tables and queries, the database's
  // own for databases.
  TQlnDatabase database(&form);
  TQlnTable table(&form);
  TQlnQuery query(&form);
  QlnDataSet::TQlnEnumValueSet enumSet(&form);
  QlnBatchMove::TQlnBatchMove batchMove(&form);
  // The cast result is compared within the same statement because the editor is a temporary that
  // is destroyed at its end; the pointer must not be kept.
  EXPECT_NE(dynamic_cast<QlnReg::TQlnDatabaseNameProperty*>(Editor({&database}, "DatabaseName").get()), nullptr);
  // DatabaseName is registered once, for TQlnDataSet. Finding that editor for a table and a query
  // shows that a registration for a base class also serves the classes derived from it.
  EXPECT_NE(dynamic_cast<QlnReg::TQlnDataSetDatabaseNameProperty*>(Editor({&table}, "DatabaseName").get()), nullptr);
  EXPECT_NE(dynamic_cast<QlnReg::TQlnDataSetDatabaseNameProperty*>(Editor({&query}, "DatabaseName").get()), nullptr);
  EXPECT_NE(dynamic_cast<QlnReg::TQlnSQLBuilderProperty*>(Editor({&query}, "SQL").get()), nullptr);
  EXPECT_NE(dynamic_cast<QlnReg::TQlnEnumFieldProperty*>(Editor({&enumSet}, "EnumField").get()), nullptr);
  EXPECT_NE(dynamic_cast<QlnReg::TQlnBatchMoveFileNameProperty*>(Editor({&batchMove}, "FileName").get()), nullptr);
  EXPECT_NE(dynamic_cast<QlnTableEditor::TQlnTableEditor*>(registry.NewComponentEditor(table, &designer).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<QlnQueryEditor::TQlnQueryEditor*>(registry.NewComponentEditor(query, &designer).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<QlnTableEditor::TQlnDatabaseEditor*>(registry.NewComponentEditor(database, &designer).get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<QlnTableEditor::TQlnEnumSetEditor*>(registry.NewComponentEditor(enumSet, &designer).get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<QlnTableEditor::TQlnBatchMoveEditor*>(registry.NewComponentEditor(batchMove, &designer).get()),
      nullptr);

  // What the inspector offers for each property.
  struct Attributes {
    data::TPersistent* component;
    const char* property;
    gui::TPropertyAttributes expected;
  };
  // The sets are compared for equality, so a surplus flag fails just like a missing one.
  // EnumField, for example, must have exactly the value list, sorting and multiple selection.
  const Attributes attributes[] = {
      {&database, "Location", gui::paDialog},
      {&database, "PrivateDir", gui::paDialog},
      {&table, "DatabaseName", gui::paDialog},
      {&query, "DatabaseName", gui::paDialog},
      {&query, "SQL", gui::paDialog},
      {&batchMove, "FileName", gui::paDialog},
      {&table, "TableName", gui::paValueList | gui::paSortList},
      {&table, "IndexName", gui::paValueList | gui::paSortList},
      {&enumSet, "EnumField", gui::paValueList | gui::paSortList | gui::paMultiSelect},
      {&database, "DatabaseName", gui::paMultiSelect | gui::paRevertable},
  };
  // The property name is printed because the rows share one check; DatabaseName occurs in three
  // rows, so there the expected flags help to tell which one failed.
  for (const Attributes& a : attributes)
    EXPECT_EQ(Editor({a.component}, a.property)->GetAttributes(), a.expected) << a.property;
}

// Loading the package installs the password prompt: a protected table
// opened at design time asks the developer.
TEST_F(QlnRegTest, RegisterInstallsThePasswordPrompt) {
  // Checked before the script is queued, as the rest of the test depends on the prompt being
  // there.
  ASSERT_NE(QlnDbDialogs::PasswordRequester(), nullptr);
  script.FormScripts.push_back(Script<QlnDbDialogs::TQlnPasswordDlg>([](QlnDbDialogs::TQlnPasswordDlg& shown) {
    EXPECT_EQ(shown.TableEdit->text(), "Orders");
    shown.PasswordEdit->setText(QStringLiteral("geheim"));
    shown.OKBtn->click();
  }));
  char buffer[41] = {};
  int32_t key = 0;
  EXPECT_EQ(QlnDataSet::PasswordCallback(99, "Orders", buffer, &key), 0);
  // The script types "geheim" and the buffer holds "GEHEIM": the password is put in upper case on
  // its way from the dialog to the caller.
  EXPECT_STREQ(buffer, "GEHEIM");
  EXPECT_EQ(script.Forms, std::vector<QString>{"QlnPasswordDlg"});
  // Registering again keeps the one prompt.
  QlnDbDialogs::TPasswordRequester* requester = QlnDbDialogs::PasswordRequester();
  // The repeated entries go into a registry of their own, so the fixture's registry is not filled
  // twice and only the prompt is shared between the two calls.
  gui::TDesignRegistry again;
  Register(&again);
  EXPECT_EQ(QlnDbDialogs::PasswordRequester(), requester);
}

TEST_F(QlnRegTest, ThePackageLibraryRegistersTheSameThroughTheLoader) {
  gui::TDesignRegistry loaded;
  // This registry is filled by the library's Register, not by the one linked into the test
  // program, so the comparison shows that both give the same list.
  gui::LoadDesignPackage(QLN_DESIGN_PACKAGE, loaded);
  EXPECT_EQ(Describe(loaded), ExpectedRegistrations);
  // Its editors run the package's own code.
  TQlnQuery query(&form);
  query.SQL().SetText("SELECT * FROM Orders");
  auto editor = loaded.NewPropertyEditor(designer, {&query}, "SQL");
  ASSERT_NE(editor, nullptr);
  // The value shown is a fixed text and not the query's SQL, which was set just above to make the
  // difference visible.
  EXPECT_EQ(editor->GetValue(), "(SQLBuilder)");
  EXPECT_EQ(editor->GetAttributes(), gui::paDialog);

  // A file that is missing or not a package is refused clearly.
  const std::string missing = dir.File("dclmissing.so");
  // A try block is used because the message is compared too, and it must contain the full path.
  // ADD_FAILURE catches the case in which nothing is thrown.
  try {
    gui::LoadDesignPackage(missing, loaded);
    ADD_FAILURE() << "a missing package loaded";
  } catch (const gui::EPackageError& e) {
    EXPECT_EQ(e.Message(), "Cannot load package " + missing + ".");
  }
  try {
    // Unlike the missing file, this library exists; it is refused because it has no Register, and
    // that gives a different message.
    gui::LoadDesignPackage(QLN_EXTCALLS_TESTLIB, loaded);
    ADD_FAILURE() << "a library without Register loaded";
  } catch (const gui::EPackageError& e) {
    EXPECT_EQ(e.Message(), std::string("Package ") + QLN_EXTCALLS_TESTLIB + " has no Register procedure.");
  }
  // The two refused loads added nothing: the count is still the 18 of the one successful load.
  EXPECT_EQ(loaded.Registrations().size(), ExpectedRegistrations.size());
}

// Needs no fixture, as the library is not loaded here. The nm tool lists the dynamic symbols that
// the file itself defines, and the names are gathered from its output.
TEST(QlnRegPackage, ExportsRegisterAlone) {
  FILE* pipe = popen((std::string(QLN_NM) + " -D --defined-only " + QLN_DESIGN_PACKAGE).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The symbol name is the last word of an nm line, after the address and type, so the text
    // behind the last blank is taken. A line without a blank is taken whole.
    const size_t blank = text.rfind(' ');
    names.insert(blank == std::string::npos ? text : text.substr(blank + 1));
  }
  // A non-zero status means that nm failed, and then the collected names say nothing about the
  // library. This is why the status is checked before the names.
  ASSERT_EQ(pclose(pipe), 0);
  // The whole set is compared, so any further exported symbol fails the test, as does a missing or
  // renamed Register.
  EXPECT_EQ(names, (std::set<std::string>{"Register"}));
}

TEST_F(QlnRegTest, RenamingADatabaseMovesOnlyItsOwnersDataSetsOfTheExactName) {
  // A second owner, so that one dataset can have the right database name and still be out of reach
  // of the rename.
  data::TComponent otherForm(nullptr);
  TQlnDatabase database(&form);
  database.SetDatabaseName("DB1");
  TQlnTable sameName(&form);
  sameName.SetDatabaseName("DB1");
  TQlnQuery query(&form);
  query.SetDatabaseName("DB1");
  TQlnTable otherCase(&form);
  otherCase.SetDatabaseName("db1");
  TQlnTable otherName(&form);
  otherName.SetDatabaseName("Archive");
  TQlnTable onOtherForm(&otherForm);
  onOtherForm.SetDatabaseName("DB1");

  // Of the five datasets, two match in both owner and exact name: sameName and query. Each of the
  // others differs in one point: letter case, name or owner.
  Editor({&database}, "DatabaseName")->SetValue("DB2");
  EXPECT_EQ(database.DatabaseName(), "DB2");
  EXPECT_EQ(sameName.DatabaseName(), "DB2");
  EXPECT_EQ(query.DatabaseName(), "DB2");
  EXPECT_EQ(otherCase.DatabaseName(), "db1");
  EXPECT_EQ(otherName.DatabaseName(), "Archive");
  EXPECT_EQ(onOtherForm.DatabaseName(), "DB1");
  // The designer is notified once for each SetValue call, not once for each dataset moved; here
  // the database and two datasets changed.
  EXPECT_EQ(designer.ModifiedCount, 1);

  // A change of letter case alone is a change too.
  Editor({&database}, "DatabaseName")->SetValue("db2");
  EXPECT_EQ(sameName.DatabaseName(), "db2");
  EXPECT_EQ(otherCase.DatabaseName(), "db1");
  // The same name again moves nothing and still notifies.
  sameName.SetDatabaseName("Elsewhere");
  Editor({&database}, "DatabaseName")->SetValue("db2");
  EXPECT_EQ(sameName.DatabaseName(), "Elsewhere");
  EXPECT_EQ(query.DatabaseName(), "db2");
  // Three SetValue calls have given three notifications, including the last one, which set the
  // name the database already had.
  EXPECT_EQ(designer.ModifiedCount, 3);
}

// Runs its tests once for each kind of database, a directory and a single-file container.
class QlnRegKindTest : public QlnRegTest, public testing::WithParamInterface<DbKind> {};

TEST_P(QlnRegKindTest, ALocationChosenSetsTheKindAndConnects) {
  // This database only puts the files on disk and supplies the location. It is freed before the
  // editor runs, so the connection made later is the component's own.
  auto made = MakeDatabase("Shop", GetParam(), {"Orders", "Parts"});
  const std::string location = made->Location();
  made.reset();
  TQlnDatabase database(&form);
  database.SetDatabaseName("Target");
  // The component starts with the opposite kind: dbtSingleFile for a directory and dbtDirectory
  // for a container. The check after Edit can then only pass if the editor has set the kind from
  // the location.
  database.SetDatabaseType(GetParam() == DbKind::Directory ? TQlnDatabaseType::dbtSingleFile
                                                           : TQlnDatabaseType::dbtDirectory);

  AnswerDialog<QlnDbDialogs::TSelectDBDialog>(location);
  Editor({&database}, "Location")->Edit();
  EXPECT_EQ(database.Location(), location);
  EXPECT_EQ(database.DatabaseType(), GetParam() == DbKind::Directory ? TQlnDatabaseType::dbtDirectory
                                                                     : TQlnDatabaseType::dbtSingleFile);
  EXPECT_TRUE(database.Connected());
  // Listing the two tables, Orders and Parts, shows that the connection reaches the chosen
  // database and is more than a flag.
  EXPECT_EQ(Names(*database.CreateTableNameList()).size(), 2u);
  EXPECT_EQ(designer.ModifiedCount, 1);
  EXPECT_EQ(script.Forms, (std::vector<QString>{"SelectDBDialog"}));

  // Cancel changes nothing and still notifies.
  CancelDialog<QlnDbDialogs::TSelectDBDialog>();
  Editor({&database}, "Location")->Edit();
  EXPECT_EQ(database.Location(), location);
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(designer.ModifiedCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QlnRegKindTest, testing::Values(DbKind::Directory, DbKind::Container),
                         designtest::KindName);

TEST_F(QlnRegTest, ANewLocationDisconnectsTheDatabaseFirst) {
  // Two directory databases with different tables; the component is
  // connected to the first and open tables go with that connection.
  auto first = MakeDatabase("First", DbKind::Directory, {"Alpha"});
  auto second = MakeDatabase("Second", DbKind::Directory, {"Beta", "Gamma"});
  const std::string firstLocation = first->Location();
  const std::string secondLocation = second->Location();
  first.reset();
  second.reset();
  TQlnDatabase database(&form);
  database.SetDatabaseName("Work");
  database.SetLocation(firstLocation);
  database.Open();
  TQlnTable table(&form);
  // The table finds its database by this name, so it is opened through the component's connection
  // and depends on it.
  table.SetDatabaseName("Work");
  table.SetTableName("Alpha");
  table.Open();

  AnswerDialog<QlnDbDialogs::TSelectDBDialog>(secondLocation);
  Editor({&database}, "Location")->Edit();
  EXPECT_EQ(database.Location(), secondLocation);
  EXPECT_TRUE(database.Connected());
  EXPECT_FALSE(table.Active());
  // The connection is the new location's, not the old one's.
  const std::vector<std::string> names = Names(*database.CreateTableNameList());
  EXPECT_EQ(names.size(), 2u);
  // The names are searched for "Alpha" instead of compared with it, so the check also holds if a
  // listed name carries an extension.
  for (const std::string& name : names) EXPECT_EQ(name.find("Alpha"), std::string::npos) << name;
}

TEST_F(QlnRegTest, ALocationThatCannotBeConnectedStaysAndIsReported) {
  TQlnDatabase database(&form);
  database.SetDatabaseName("Nowhere");
  const std::string location = dir.File("missing/deeper");
  AnswerDialog<QlnDbDialogs::TSelectDBDialog>(location);
  // The test accepts an exception or none, and only records which it was. The checks below hold in
  // both cases.
  bool raised = false;
  try {
    Editor({&database}, "Location")->Edit();
  } catch (const std::exception&) {
    raised = true;
  }
  EXPECT_EQ(database.Location(), location);
  EXPECT_EQ(database.DatabaseType(), TQlnDatabaseType::dbtDirectory);
  // The two outcomes must agree: after an exception the database is not connected, and without one
  // it is.
  EXPECT_EQ(database.Connected(), !raised);
  // The designer is notified even when connecting raises an exception out of Edit, since the
  // location has changed all the same.
  EXPECT_EQ(designer.ModifiedCount, 1);
}

TEST_F(QlnRegTest, PrivateDirComesFromTheFolderDialog) {
  TQlnDatabase database(&form);
  database.SetPrivateDir("before");
  // The answers are used in order: the first Edit gets a folder, and the second gets no value,
  // which stands for a cancelled dialog.
  script.FolderAnswers = {QString::fromStdString(dir.File("private")), std::nullopt};
  Editor({&database}, "PrivateDir")->Edit();
  // The property holds the path in the engine's form, so the expected value goes through the same
  // conversion as the dialog's answer.
  EXPECT_EQ(database.PrivateDir(), gui::HostPathToEngine(QString::fromStdString(dir.File("private"))));
  ASSERT_EQ(script.FolderDialogs.size(), 1u);
  EXPECT_EQ(script.FolderDialogs[0].Caption, "Directory");
  EXPECT_EQ(designer.ModifiedCount, 1);
  Editor({&database}, "PrivateDir")->Edit();
  EXPECT_EQ(database.PrivateDir(), gui::HostPathToEngine(QString::fromStdString(dir.File("private"))));
  EXPECT_EQ(designer.ModifiedCount, 2);
}

TEST_F(QlnRegTest, DataSetDatabaseNameFromTheDialog) {
  auto shop = MakeDatabase("Shop", DbKind::Directory, {"Orders"});
  // The component name differs from the database name "Shop"; the table is linked by the latter.
  shop->SetName("ShopDb");
  TQlnTable table(&form);
  table.SetDatabaseName("Shop");
  table.SetTableName("Orders");
  table.Open();

  // Cancel: the open table stays open with its name, nothing changed.
  CancelDialog<QlnDbDialogs::TDatabaseNameDlg>();
  Editor({&table}, "DatabaseName")->Edit();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.DatabaseName(), "Shop");
  // Cancel does not notify the designer here, unlike the Location, PrivateDir and FileName
  // editors, which notify after a cancelled dialog too.
  EXPECT_EQ(designer.ModifiedCount, 0);

  // A name that is no file or directory is taken as it is; the table closes.
  AnswerDialog<QlnDbDialogs::TDatabaseNameDlg>("Archive");
  Editor({&table}, "DatabaseName")->Edit();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.DatabaseName(), "Archive");
  EXPECT_EQ(designer.ModifiedCount, 1);
  // "Archive" names nothing on disk, so the question about a database component is not asked.
  EXPECT_TRUE(script.Messages.empty());

  // An existing location: asked whether a database component is wanted.
  // No: the location itself.
  const std::string location = shop->Location();
  AnswerDialog<QlnDbDialogs::TDatabaseNameDlg>(location);
  script.MessageAnswers = {gui::mrNo};
  Editor({&table}, "DatabaseName")->Edit();
  EXPECT_EQ(table.DatabaseName(), location);
  EXPECT_TRUE(designer.created.empty());
  ASSERT_EQ(script.Messages.size(), 1u);

  // Yes: the new database component's name.
  table.SetDatabaseName("Archive");
  AnswerDialog<QlnDbDialogs::TDatabaseNameDlg>(location);
  script.MessageAnswers = {gui::mrYes};
  Editor({&table}, "DatabaseName")->Edit();
  ASSERT_EQ(designer.created.size(), 1u);
  auto* made = dynamic_cast<TQlnDatabase*>(designer.created[0].Component);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Location(), location);
  EXPECT_EQ(table.DatabaseName(), made->DatabaseName());
  // Equal names alone would also be satisfied by two empty ones, so the new component must really
  // have been given a name.
  EXPECT_FALSE(table.DatabaseName().empty());

  // The designer makes nothing: the location itself rather than no name.
  designer.FailCreate = true;
  table.SetDatabaseName("Archive");
  AnswerDialog<QlnDbDialogs::TDatabaseNameDlg>(location);
  // Two answers are queued: yes to the question about a component, and OK for a further message.
  script.MessageAnswers = {gui::mrYes, gui::mrOk};
  Editor({&table}, "DatabaseName")->Edit();
  EXPECT_EQ(table.DatabaseName(), location);
}

TEST_F(QlnRegTest, TableNamesComeFromTheTablesDatabase) {
  auto shop = MakeDatabase("Shop", DbKind::Directory, {"Orders", "Parts"});
  auto archive = MakeDatabase("Archive", DbKind::Container, {"Old"});
  const std::string archiveLocation = archive->Location();
  archive.reset();
  // Counted after archive is freed but while shop still exists. Once shop is freed too, the count
  // must be one lower, and a temporary database left behind would raise it again.
  const int databases = QlnDataSet::QlnDatabaseCount();

  TQlnTable table(&form);
  // A database component of that name.
  table.SetDatabaseName("Shop");
  std::vector<std::string> names = Values(table, "TableName");
  EXPECT_EQ(names.size(), 2u);
  // No component: a temporary database at the name as location, freed
  // again; a single-file database too.
  table.SetDatabaseName(shop->Location());
  // Freed after its location has been read and before the names are asked for, so no component is
  // left and the editor has to open the location itself. The names must equal those the component
  // gave.
  shop.reset();
  EXPECT_EQ(Values(table, "TableName"), names);
  table.SetDatabaseName(archiveLocation);
  EXPECT_EQ(Values(table, "TableName").size(), 1u);
  EXPECT_EQ(QlnDataSet::QlnDatabaseCount(), databases - 1);
  // Nothing there: an empty list, nothing raised, nothing left behind.
  table.SetDatabaseName(dir.File("nothing/here"));
  EXPECT_TRUE(Values(table, "TableName").empty());
  EXPECT_EQ(QlnDataSet::QlnDatabaseCount(), databases - 1);
  // Asking for the tables of a missing location must not create it. The topmost missing directory
  // is checked, so a partly created path is noticed as well.
  EXPECT_FALSE(fs::exists(dir.File("nothing")));
}

TEST_F(QlnRegTest, IndexNamesAreTheIndexDefs) {
  TQlnTable table(&form);
  EXPECT_TRUE(Values(table, "IndexName").empty());
  // The definitions are added in memory; the table has no database and no table name, so the
  // editor lists them without opening anything. "Orders.IN2" must come back whole, with its
  // extension.
  table.IndexDefs().Add("ByName", "Name", 0);
  table.IndexDefs().Add("Orders.IN2", "Date", 0);
  EXPECT_EQ(Values(table, "IndexName"), (std::vector<std::string>{"ByName", "Orders.IN2"}));
}

TEST_F(QlnRegTest, BatchMoveFileNameOnEverySelectedBatchMove) {
  QlnBatchMove::TQlnBatchMove first(&form);
  QlnBatchMove::TQlnBatchMove second(&form);
  first.SetFileName("old.txt");
  second.SetFileName("other.csv");
  const QString chosen = QString::fromStdString(dir.File("export.csv"));
  // The first answer holds one file, the second is an empty list and stands for Cancel.
  script.FileAnswers = {{chosen}, {}};
  Editor({&first, &second}, "FileName")->Edit();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].DialogKind, gui::FileDialogRequest::Kind::Open);
  EXPECT_EQ(script.FileDialogs[0].Filter,
            "Text files (*.txt)|*.txt|Comma separated text files (*.csv)|*.csv|XML files (*.xml)|*.xml|"
            "Quillon tables (*.dat)|*.dat|dBase tables (*.dbf)|*.dbf");
  EXPECT_EQ(first.FileName(), gui::HostPathToEngine(chosen));
  EXPECT_EQ(second.FileName(), gui::HostPathToEngine(chosen));
  // One dialog and one notification serve the whole selection, although two components were
  // changed.
  EXPECT_EQ(designer.ModifiedCount, 1);
  // Cancel: nothing changes, the designer is told all the same.
  Editor({&first}, "FileName")->Edit();
  EXPECT_EQ(first.FileName(), gui::HostPathToEngine(chosen));
  EXPECT_EQ(designer.ModifiedCount, 2);
}

TEST_F(QlnRegTest, EnumFieldListsTheEnumerationColumns) {
  TQlnTable table(&form);
  const std::pair<const char*, QlnDataSet::TQlnDataType> columns[] = {
      {"ID", QlnDataSet::TQlnDataType::dtInteger},
      {"Colour", QlnDataSet::TQlnDataType::dtEnum},
      {"Name", QlnDataSet::TQlnDataType::dtString},
      {"Size", QlnDataSet::TQlnDataType::dtEnum},
  };
  for (const auto& [name, type] : columns) {
    // Constructing the definition with the table's collection is what puts it there, so no Add
    // call follows and the test does not delete it.
    auto* def = new QlnDataSet::TQlnFieldDef(&table.FieldDefsQln());
    def->SetName(name);
    def->SetDataTypeQln(type);
  }
  data::TDataSource source(&form);
  QlnDataSet::TQlnEnumValueSet enumSet(&form);
  // Makes a new editor for each call, so the result depends only on the current data source.
  // GetValueList is called directly on the concrete class; the reference cast throws if another
  // editor was registered.
  auto list = [&] {
    auto editor = Editor({&enumSet}, "EnumField");
    std::vector<std::string> names;
    dynamic_cast<QlnReg::TQlnEnumFieldProperty&>(*editor).GetValueList(names);
    return names;
  };
  // No data source, a data source without a dataset: nothing.
  EXPECT_TRUE(list().empty());
  enumSet.SetDataSource(&source);
  EXPECT_TRUE(list().empty());
  source.SetDataSet(&table);
  // Two of the four columns are of type dtEnum, and they are listed in the order they were
  // defined.
  EXPECT_EQ(list(), (std::vector<std::string>{"Colour", "Size"}));
  // A dataset of another kind: nothing, and nothing raised.
  memds::TMemDataSet other(&form);
  source.SetDataSet(&other);
  EXPECT_TRUE(list().empty());
}

// Leaves a directory database with three table files on disk and no open component. The tests pass
// its location, so the code under test has to reach the tables by itself.
class QlnRegSQLBuilderTest : public QlnRegTest {
 protected:
  std::unique_ptr<QlnDataSet::TQlnDatabase> shop;
  std::string location;
  void SetUp() override {
    // The base class fills the registry, which the Edit test needs to get its editor.
    QlnRegTest::SetUp();
    shop = MakeDatabase("Shop", DbKind::Directory, {"Orders", "Parts"});
    location = shop->Location();
    // A table file with an extension of its own.
    const TQlnFieldSpec columns[] = {qlntest::CField("Code", QLN_FT_INTEGER, 0),
                                     qlntest::CField("Label", QLN_FT_STRING, 20)};
    ASSERT_EQ(QlnSessCreateRelation(shop->SessionHandle(), (location + "/Codes.tbl").c_str(), "", "", 0, 3, 2,
                                    columns, 0),
              0);
    // Freed only now, because creating Codes.tbl needed its session handle.
    shop.reset();
  }
  // Takes a copy and sorts that, for lists whose order the test does not want to depend on.
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(QlnRegSQLBuilderTest, CallbacksOfferNamesWithoutDatAndAddItBack) {
  data::TStringList list;
  // This entry must be gone afterwards: the functions replace the list's content and do not append
  // to it.
  list.Add("stale");
  QlnReg::TQlnSQLBuilderProperty::GetTableNames(location, list);
  // The database lists its ".dat" tables.
  EXPECT_EQ(Sorted(Names(list)), (std::vector<std::string>{"Orders", "Parts"}));
  // A name without extension is a ".dat" table; one with an extension is
  // taken as it is.
  list.Add("stale");
  QlnReg::TQlnSQLBuilderProperty::GetFieldNames(location, "Orders", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ID"}));
  QlnReg::TQlnSQLBuilderProperty::GetFieldNames(location, "Orders.dat", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ID"}));
  QlnReg::TQlnSQLBuilderProperty::GetFieldNames(location, "Codes.tbl", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Code", "Label"}));
  // Without an extension, "Codes" is looked for as "Codes.dat", which does not exist; only
  // Codes.tbl does. The list still held Code and Label from the call before, so it must also be
  // cleared on failure.
  QlnReg::TQlnSQLBuilderProperty::GetFieldNames(location, "Codes", list);
  EXPECT_TRUE(Names(list).empty());
  // Nothing reachable: empty lists, nothing raised.
  QlnReg::TQlnSQLBuilderProperty::GetTableNames(dir.File("nowhere"), list);
  EXPECT_TRUE(Names(list).empty());
  QlnReg::TQlnSQLBuilderProperty::GetFieldNames(dir.File("nowhere"), "Orders", list);
  EXPECT_TRUE(Names(list).empty());
}

TEST_F(QlnRegSQLBuilderTest, EditRunsTheBuilderOverTheQuerysText) {
  TQlnQuery query(&form);
  // The location itself serves as the database name, so no database component is needed on the
  // form.
  query.SetDatabaseName(location);
  auto editor = Editor({&query}, "SQL");
  EXPECT_EQ(editor->GetValue(), "(SQLBuilder)");
  query.SQL().SetText("SELECT * FROM Orders");
  EXPECT_EQ(editor->GetValue(), "(SQLBuilder)");

  // Runs inside the Edit call below, while the builder is shown. Its parameter hides the fixture's
  // form of the same name.
  script.FormScripts.push_back(Script<QlnSQLBuilder::TSQLEditForm>([](QlnSQLBuilder::TSQLEditForm& form) {
    QStringList tables;
    for (int i = 0; i < form.TableList->count(); ++i) tables << form.TableList->item(i)->text();
    tables.sort();
    EXPECT_EQ(tables, (QStringList{"Orders", "Parts"}));
    form.TableList->setCurrentRow(static_cast<int>(form.TableList->row(
        form.TableList->findItems("Orders", Qt::MatchExactly).front())));
    // Called directly after the row is set, so that the field list is filled for Orders before it
    // is checked.
    form.TableListChange();
    ASSERT_EQ(form.FieldList->count(), 1);
    EXPECT_EQ(form.FieldList->item(0)->text(), "ID");
    EXPECT_EQ(form.SQLMemo->toPlainText(), "SELECT * FROM Orders\n");
    qlntest::SaveScreenshot(form, QStringLiteral("design_QlnReg_SQLBuilder"));
    form.SQLMemo->setPlainText("SELECT ID FROM Orders");
    form.OKBtn->click();
  }));
  editor->Edit();
  // The memo's single line had no line break; read back from the query's string list, each line
  // ends in a carriage return and line feed.
  EXPECT_EQ(query.SQL().Text(), "SELECT ID FROM Orders\r\n");
  EXPECT_EQ(designer.ModifiedCount, 1);

  // Cancel keeps the text and leaves an open query open; the designer is
  // told all the same.
  query.Open();
  script.FormScripts.push_back(Script<QlnSQLBuilder::TSQLEditForm>([](QlnSQLBuilder::TSQLEditForm& form) {
    form.SQLMemo->setPlainText("DELETE FROM Orders");
    form.CancelBtn->click();
  }));
  editor->Edit();
  EXPECT_EQ(query.SQL().Text(), "SELECT ID FROM Orders\r\n");
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(designer.ModifiedCount, 2);
  EXPECT_EQ(editor->GetValue(), "(SQLBuilder)");
}

}  // namespace
