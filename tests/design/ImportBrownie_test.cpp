// The import wizards: the table import from an in-memory framework table
// (awkward column names, indexes that fail or carry expressions and
// descending fields, 10000 records) into databases of both kinds, the
// source list and its buttons, Cancel, a failing import that leaves no
// table, and the query import with its handlers and properties.
#include <gtest/gtest.h>

#include <QListWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DesignFixture.h"
#include "PropertyImportBrownie.h"
#include "QueryImportBrownie.h"
#include "MemoryTables.h"
#include "platform/gui/AnsiStrings.h"

namespace {

using designtest::DbKind;
using designtest::Script;
using PropertyImportBrownie::TPropertyImportBrownieForm;
using QlnDataSet::TQlnTable;
using QueryImportBrownie::TQueryImportBrownieFrm;

// The other numbers follow from this one: Code runs from 9999 down to 0, and the failing import
// breaks at row 5000.
constexpr int kRows = 10000;

// A memory table that breaks while its row failAt is read, made (like any
// table the wizard copies) through its class description.
class TFailingTable : public data::TMemoryTable {
 public:
  // Static, because the wizard may read through a table it creates itself, which a test could not
  // reach to set up. The value -1 stands for no failure.
  static inline int failAt = -1;
  // Runs just before the failure.
  static inline std::function<void()> beforeFailing;
  using data::TMemoryTable::TMemoryTable;
  // The description is built once, at the first call, and names TMemoryTable's as its parent.
  // Replacing NewComponent is what makes a table created from it a failing one too.
  static const data::TClassInfo& StaticClass() {
    static const data::TClassInfo info = [] {
      data::TClassInfo i("TFailingTable", &data::TMemoryTable::StaticClass());
      i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TFailingTable(owner); };
      return i;
    }();
    return info;
  }
  // Code that holds a mere TMemoryTable pointer gets to the factory above through this override.
  // Without it the copy would be a plain memory table that never fails.
  const data::TClassInfo& ClassType() const override { return StaticClass(); }

 protected:
  // The base class reads first, so the row number is known from the filled buffer. Reads that
  // deliver no record pass through, and a row other than failAt is returned unchanged.
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override {
    const data::TGetResult result = data::TMemoryTable::GetRecord(buffer, mode, doCheck);
    if (result == data::TGetResult::grOK && RowIndex(buffer) == failAt) {
      // The hook runs before the exception is raised, at a moment when the import is still under
      // way and its new table exists.
      if (beforeFailing) beforeFailing();
      data::DatabaseError("Source broke at row " + std::to_string(failAt));
    }
    return result;
  }
};

// Source "Table1", table name "Orders", Start.
void RunImport(TPropertyImportBrownieForm& w) {
  // Expects a wizard on its first page with an open source selected. The name is typed while the
  // second page is up, because leaving that page takes it over; the third click is Start and
  // returns when the import has ended.
  w.NextBtn->click();
  w.Assistant->TableNameEdit->setText(QStringLiteral("Orders"));
  w.NextBtn->click();
  w.NextBtn->click();
}

TEST(ColumnNameFromFieldName, MakesValidNamesAsTheStepsSay) {
  struct Case {
    const char* field;
    const char* column;
  };
  // Outer blanks and unusable characters at the end vanish, each blank inside becomes an
  // underscore, and a digit in front is replaced by one: "x  y" gives x__y, "1st" gives _st. In
  // "Price ($)" the blank before the bracket leaves no underscore behind. A name with nothing
  // usable, such as "%", comes out empty.
  for (const Case& c : {Case{"Order No", "Order_No"}, Case{"Total%", "Total"}, Case{"1st", "_st"},
                        Case{"  Name  ", "Name"}, Case{"a-b_c9", "a-b_c9"}, Case{"Price ($)", "Price"},
                        Case{"%", ""}, Case{"", ""}, Case{"x  y", "x__y"}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(PropertyImportBrownie::ColumnNameFromFieldName(c.field), c.column);
  }
}

// Each test gets an empty database "Imp" as the destination and a filled memory table as the
// source. The form owns the components, so the raw pointers here are never deleted by hand.
class TableImport : public designtest::DesignTest, public testing::WithParamInterface<DbKind> {
 protected:
  data::TComponent form{nullptr};
  TQlnTable* target = nullptr;
  data::TMemoryTable* source = nullptr;
  std::unique_ptr<QlnDataSet::TQlnDatabase> database;

  void SetUp() override {
    database = MakeDatabase("Imp", GetParam(), {});
    // The rows live in a store shared by the whole process, not in a component. Tables that name
    // "Src" and "Orders" read the same rows, and TearDown has to clear the store for the next
    // test.
    data::TMemoryTableData& orders = data::TMemoryStore::CreateTable(
        "Src", "Orders",
        {{"Order No", data::TFieldType::ftInteger, 0, true},
         {"Total%", data::TFieldType::ftFloat, 0, false},
         {"1st", data::TFieldType::ftString, 10, false},
         {"  Name  ", data::TFieldType::ftString, 20, false},
         {"Code", data::TFieldType::ftInteger, 0, false}});
    // The columns are computed from the row number, so the reading loop can work out the expected
    // record again. Row 7 is 7, 10.5, null, Name7 and 9993.
    for (int i = 1; i <= kRows; ++i)
      orders.AddRow({data::VarFromInteger(i), data::VarFromDouble(i * 1.5),
                     i % 7 == 0 ? data::VarNull() : data::VarFromString("s" + std::to_string(i)),
                     data::VarFromString("Name" + std::to_string(i)), data::VarFromInteger(kRows - i)});
    // The four definitions cover different cases: a field name that changes on the way, an
    // expression instead of fields, an index without a name, and two fields of which one is
    // descending.
    orders.IndexDefs = {{"ByOrderNo", "Order No", data::ixUnique, "", ""},
                        {"ByName", "", data::ixExpression, "", "UPPER($Name)"},
                        {"", "Code", 0, "", ""},
                        {"ByCode", "Code;Name", 0, "Code", ""}};
    // The target stands on the same form as the sources, which is where the wizard looks for
    // tables to offer.
    target = new TQlnTable(&form);
    target->SetName("QlnTable1");
    target->SetDatabaseName("Imp");
    target->SetTableName("Orders");
  }
  void TearDown() override {
    data::TMemoryStore::Clear();
    // Both settings are static and would otherwise make a source of the next test fail.
    TFailingTable::failAt = -1;
    TFailingTable::beforeFailing = nullptr;
  }
  // T picks the class of the source, so a failing table can take the place of a plain one under
  // the same name. The form owns the result.
  template <class T = data::TMemoryTable>
  T* AddSource(const std::string& name, bool open) {
    auto* table = new T(&form);
    table->SetName(name);
    table->SetDatabaseName("Src");
    table->SetTableName("Orders");
    if (open) table->Open();
    return table;
  }
  // The new table as another component sees it.
  std::unique_ptr<TQlnTable> Reader() {
    // Made without an owner, so it does not appear on the form, and handed over closed. It shows
    // what is in the database, independently of the state the target component is in.
    auto reader = std::make_unique<TQlnTable>(nullptr);
    reader->SetDatabaseName("Imp");
    reader->SetTableName("Orders");
    return reader;
  }
  // Goes into the screenshot names, so the run for one kind does not overwrite the pictures of the
  // other.
  std::string Kind() const { return GetParam() == DbKind::Directory ? "Directory" : "Container"; }
};

TEST_P(TableImport, MakesTheTableWithValidNamesIndexesAndEveryRecord) {
  source = AddSource("Table1", true);
  auto* other = new data::TMemoryQuery(&form);  // not a table: not listed
  other->SetName("Query1");
  TPropertyImportBrownieForm wizard;
  // Set in the tests that run the import; those that cancel before Start do without it.
  wizard.SetFinishDelay(0);
  wizard.SetTable(target);
  EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Import Table"));

  script.FormScripts.push_back(Script<TPropertyImportBrownieForm>([&](TPropertyImportBrownieForm& w) {
    EXPECT_EQ(w.PageControl->currentIndex(), 0);
    // Neither the query nor the target itself is offered, although the target is also a table on
    // this form.
    EXPECT_EQ(qlntest::ListTexts(*w.TableList), QStringList{QStringLiteral("Table1")});
    EXPECT_TRUE(w.PrevBtn->isHidden());
    EXPECT_TRUE(w.NextBtn->isEnabled());
    EXPECT_EQ(w.NextBtn->text(), QStringLiteral("&Next >"));
    EXPECT_EQ(w.PrevBtn->text(), QStringLiteral("< &Previous"));
    EXPECT_EQ(w.CancelBtn->text(), QStringLiteral("Cancel"));
    qlntest::SaveScreenshot(w, QString::fromStdString("design_ImportTable_Page1_" + Kind()));
    w.NextBtn->click();
    // The source is taken when the first page is left, not when a row is selected.
    EXPECT_EQ(w.SourceTable(), source);
    EXPECT_EQ(w.PageControl->currentIndex(), 1);
    EXPECT_FALSE(w.PrevBtn->isHidden());
    EXPECT_TRUE(w.Assistant->isVisible());
    EXPECT_TRUE(w.Assistant->OKBtn->isHidden());
    EXPECT_TRUE(w.Assistant->CancelBtn->isHidden());
    w.Assistant->TableNameEdit->setText(QStringLiteral("Orders"));
    qlntest::SaveScreenshot(w, QString::fromStdString("design_ImportTable_Page2_" + Kind()));
    w.NextBtn->click();
    EXPECT_EQ(w.PageControl->currentIndex(), 2);
    EXPECT_EQ(w.NextBtn->text(), QStringLiteral("Start"));
    qlntest::SaveScreenshot(w, QString::fromStdString("design_ImportTable_Page3_" + Kind()));
    // The click returns after the import is done, so the progress bars can be read right behind
    // it.
    w.NextBtn->click();
    EXPECT_EQ(w.ProgressBar1->value(), 100);
    EXPECT_GT(w.ProgressBar2->value(), 0);
  }));
  EXPECT_EQ(wizard.ShowModal(), gui::mrOk);
  // The failed index over "Order No" must not produce a message either, as the import is still a
  // success.
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(source->Active());
  EXPECT_EQ(target->TableLevel(), 3);

  std::vector<std::string> mappings;
  // Each mapping reads new name, equals sign, source name. The source side keeps its blanks, as in
  // "Name=  Name  ", because the field is looked up by it.
  for (int i = 0; i < wizard.BatchMove().Mappings().Count(); ++i) mappings.push_back(wizard.BatchMove().Mappings().Get(i));
  EXPECT_EQ(mappings, (std::vector<std::string>{"Order_No=Order No", "Total=Total%", "_st=1st", "Name=  Name  ",
                                                "Code=Code"}));
  EXPECT_EQ(wizard.BatchMove().MovedCount(), kRows);

  auto reader = Reader();
  reader->Open();
  std::vector<std::string> names;
  for (int i = 0; i < reader->Fields().Count(); ++i) names.push_back(reader->Fields().Fields(i)->FieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"Order_No", "Total", "_st", "Name", "Code"}));
  // Item 2 is the column _st, which must keep the size 10 of the source's "1st".
  EXPECT_EQ(reader->FieldDefs().Items(2)->Size(), 10);
  ASSERT_EQ(reader->RecordCount(), kRows);
  int expected = 1;
  int mismatches = 0;
  // The counter runs along with the records, so this also checks that they arrive in the order of
  // the source.
  for (reader->First(); !reader->Eof(); reader->Next(), ++expected) {
    // The floating point values can be compared exactly, since multiples of 1.5 in this range have
    // an exact binary form.
    const bool same = reader->FieldByName("Order_No")->AsInteger() == expected &&
                      reader->FieldByName("Total")->AsFloat() == expected * 1.5 &&
                      // A string column without a value reads as an empty text.
                      reader->FieldByName("_st")->AsString() ==
                          (expected % 7 == 0 ? std::string() : "s" + std::to_string(expected)) &&
                      reader->FieldByName("Name")->AsString() == "Name" + std::to_string(expected) &&
                      reader->FieldByName("Code")->AsInteger() == kRows - expected;
    // The counter rises for a differing record alone, and the details stop after three, so a fault
    // in a whole column does not print thousands of lines.
    if (!same && ++mismatches <= 3)
      ADD_FAILURE() << "record " << expected << " differs: " << reader->FieldByName("Order_No")->AsString() << "|"
                    << reader->FieldByName("Total")->AsString() << "|" << reader->FieldByName("_st")->IsNull() << "|"
                    << reader->FieldByName("_st")->AsString() << "|" << reader->FieldByName("Name")->AsString() << "|"
                    << reader->FieldByName("Code")->AsString();
  }
  // After the last record the counter stands one past it, at 10001. A loop that ended early would
  // pass the comparisons but not this.
  EXPECT_EQ(expected, kRows + 1);

  // The index over "Order No" failed (the field name is passed as the
  // source has it) and the import went on; the others are there.
  reader->IndexDefs().SetUpdated(false);
  reader->IndexDefs().Update();
  std::map<std::string, const data::TIndexDef*> indexes;
  for (int i = 0; i < reader->IndexDefs().Count(); ++i) {
    const data::TIndexDef* def = reader->IndexDefs().Items(i);
    indexes[def->Name()] = def;
  }
  // Two of four arrive: the index over "Order No" fails and the one without a name is not there
  // either.
  EXPECT_EQ(indexes.size(), 2u);
  // Checked with ASSERT because the square brackets below would add a null pointer for a missing
  // name and then follow it. The new indexes carry the extension .ind.
  ASSERT_TRUE(indexes.count("ByName.ind"));
  // The option is masked out, so further option bits on the index do not matter.
  EXPECT_EQ(indexes["ByName.ind"]->Options() & data::ixExpression, static_cast<uint32_t>(data::ixExpression));
  ASSERT_TRUE(indexes.count("ByCode.ind"));
  EXPECT_EQ(indexes["ByCode.ind"]->Fields(), "Code;Name");
  // Of the two fields just Code is descending, as in the source; Name must not be drawn in.
  EXPECT_EQ(indexes["ByCode.ind"]->DescFields(), "Code");
}

TEST_P(TableImport, AClosedSourceIsMarkedAndCannotBeChosen) {
  AddSource("Table1", false);
  AddSource("Table2", true);
  TPropertyImportBrownieForm wizard;
  wizard.SetTable(target);
  script.FormScripts.push_back(Script<TPropertyImportBrownieForm>([](TPropertyImportBrownieForm& w) {
    EXPECT_EQ(qlntest::ListTexts(*w.TableList), (QStringList{QStringLiteral("Table1 -> not active"), QStringLiteral("Table2")}));
    // The first row is selected even when its table is closed, so the Next button has to start out
    // disabled and then follow the selection.
    EXPECT_EQ(w.TableList->currentRow(), 0);
    EXPECT_FALSE(w.NextBtn->isEnabled());
    w.TableList->setCurrentRow(1);
    EXPECT_TRUE(w.NextBtn->isEnabled());
    w.TableList->setCurrentRow(0);
    EXPECT_FALSE(w.NextBtn->isEnabled());
    w.CancelBtn->click();
  }));
  EXPECT_EQ(wizard.ShowModal(), gui::mrCancel);
  // The first page was never left with Next, so no source has been taken.
  EXPECT_EQ(wizard.SourceTable(), nullptr);
}

TEST_P(TableImport, CancelOnTheLastPageCreatesNothingAndKeepsTheNames) {
  source = AddSource("Table1", true);
  TPropertyImportBrownieForm wizard;
  wizard.SetTable(target);
  script.FormScripts.push_back(Script<TPropertyImportBrownieForm>([](TPropertyImportBrownieForm& w) {
    w.NextBtn->click();
    w.Assistant->TableNameEdit->setText(QStringLiteral("Imported"));
    w.NextBtn->click();
    ASSERT_EQ(w.PageControl->currentIndex(), 2);
    // Back and forth: page 2 is left twice, the names are taken each time.
    w.PrevBtn->click();
    EXPECT_EQ(w.PageControl->currentIndex(), 1);
    w.NextBtn->click();
    w.CancelBtn->click();
  }));
  EXPECT_EQ(wizard.ShowModal(), gui::mrCancel);
  EXPECT_EQ(target->DatabaseName(), "Imp");
  // The typed name stays in the target after Cancel, while no table of that name is made. Callers
  // cannot take mrCancel to mean that the target is untouched.
  EXPECT_EQ(target->TableName(), "Imported");
  EXPECT_FALSE(target->GetExists());
  EXPECT_TRUE(source->Active());
}

TEST_P(TableImport, AFailingImportLeavesNoTableBehind) {
  // Half of 10000 rows, so the break comes at row 5000, with the table made and many records
  // already moved.
  TFailingTable::failAt = kRows / 2;
  source = AddSource<TFailingTable>("Table1", true);
  TPropertyImportBrownieForm wizard;
  wizard.SetFinishDelay(0);
  wizard.SetTable(target);
  script.FormScripts.push_back(Script<TPropertyImportBrownieForm>([](TPropertyImportBrownieForm& w) {
    RunImport(w);
    // The table was made before the records failed to move.
    EXPECT_EQ(w.ProgressBar1->value(), 100);
  }));
  EXPECT_EQ(wizard.ShowModal(), gui::mrCancel);
  ASSERT_EQ(script.Messages.size(), 1u);
  // The exception text has no full stop; it is added on the way to the message.
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Source broke at row 5000."));
  // Shows that records had already reached the new table, so the checks below are about removing a
  // filled table and not one that was never begun.
  EXPECT_GT(wizard.BatchMove().MovedCount(), 0);
  EXPECT_FALSE(target->Active());
  EXPECT_FALSE(target->GetExists());
  // Asked through a second component as well, since the target could answer from its own state.
  EXPECT_FALSE(Reader()->GetExists());
  // The source is open again.
  EXPECT_TRUE(source->Active());
}

TEST_P(TableImport, ATableThatCannotBeDeletedAgainIsNamedInTheMessage) {
  // An early row is enough here, because the point is the deletion and not the number of records.
  TFailingTable::failAt = 10;
  // Another user holds the new table open when the import fails.
  std::unique_ptr<TQlnTable> holder;
  // The hook refers to the local holder but is kept in a static member that outlives it. TearDown
  // drops the hook before another test could run it.
  TFailingTable::beforeFailing = [&] {
    holder = Reader();
    // Set before Open, so that the opening itself asks for exclusive use.
    holder->SetExclusive(true);
    holder->Open();
  };
  source = AddSource<TFailingTable>("Table1", true);
  TPropertyImportBrownieForm wizard;
  wizard.SetFinishDelay(0);
  wizard.SetTable(target);
  script.FormScripts.push_back(Script<TPropertyImportBrownieForm>(RunImport));
  EXPECT_EQ(wizard.ShowModal(), gui::mrCancel);
  // Makes sure that the hook ran and really got hold of the table. Otherwise the deletion would
  // have had nothing in its way.
  ASSERT_TRUE(holder && holder->Active());
  ASSERT_EQ(script.Messages.size(), 1u);
  const std::string text = gui::ToAnsi(script.Messages[0].Text);
  // A result of 0 from rfind with start position 0 means that the text begins this way. The reason
  // that follows comes from the failed deletion and is left open.
  EXPECT_EQ(text.rfind("Source broke at row 10.\n\nThe new table Orders was left behind: deleting it failed: ", 0), 0u)
      << text;
  // Released first, as the check below asks for the table that the holder has open exclusively.
  holder->Close();
  EXPECT_TRUE(target->GetExists());
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TableImport, testing::Values(DbKind::Directory, DbKind::Container),
                         designtest::KindName);

// No database is needed: source and target are never opened, and "Mine" is just a name that must
// survive the import.
class QueryImport : public designtest::DesignTest {
 protected:
  data::TComponent form{nullptr};
  QlnDataSet::TQlnQuery* target = nullptr;
  data::TMemoryQuery* source = nullptr;
  // Counts the calls under the name each handler was made with, which shows later whether a
  // handler ended up at the right event.
  std::map<std::string, int> calls;

  void SetUp() override {
    source = new data::TMemoryQuery(&form);
    source->SetName("Query1");
    auto* second = new data::TMemoryQuery(&form);
    second->SetName("Query2");
    auto* table = new data::TMemoryTable(&form);  // not a query: not listed
    table->SetName("Table1");
    target = new QlnDataSet::TQlnQuery(&form);
    target->SetName("QlnQuery1");
    target->SetDatabaseName("Mine");
  }
  data::TDataSetNotifyEvent Notify(const std::string& name) {
    // The name is copied into the handler, since the reference is gone by the time the handler
    // runs. The first call creates the entry at 0 and then raises it to 1.
    return [this, name](data::TDataSet&) { ++calls[name]; };
  }
  data::TDataSetErrorEvent OnError(const std::string& name) {
    return [this, name](data::TDataSet&, const rtl::Exception&, data::TDataAction&) { ++calls[name]; };
  }
  void GiveSourceItsHandlers() {
    data::TQuery& q = *source;
    q.AfterCancel = Notify("AfterCancel");
    q.AfterClose = Notify("AfterClose");
    q.AfterDelete = Notify("AfterDelete");
    q.AfterEdit = Notify("AfterEdit");
    q.AfterInsert = Notify("AfterInsert");
    q.AfterOpen = Notify("AfterOpen");
    q.AfterPost = Notify("AfterPost");
    q.AfterScroll = Notify("AfterScroll");
    q.BeforeCancel = Notify("BeforeCancel");
    q.BeforeClose = Notify("BeforeClose");
    q.BeforeDelete = Notify("BeforeDelete");
    q.BeforeEdit = Notify("BeforeEdit");
    q.BeforeInsert = Notify("BeforeInsert");
    q.BeforeOpen = Notify("BeforeOpen");
    q.BeforePost = Notify("BeforePost");
    q.BeforeScroll = Notify("BeforeScroll");
    q.OnCalcFields = Notify("OnCalcFields");
    q.OnDeleteError = OnError("OnDeleteError");
    q.OnEditError = OnError("OnEditError");
    // The filter handler is set through a method, unlike the other events, which are plain
    // members. It is therefore also checked apart from them below.
    q.SetOnFilterRecord([this](data::TDataSet&, bool&) { ++calls["OnFilterRecord"]; });
    q.OnNewRecord = Notify("OnNewRecord");
    q.OnPostError = OnError("OnPostError");
    // Not one of the 22: stays with the source.
    q.BeforeRefresh = Notify("BeforeRefresh");
  }
};

TEST_F(QueryImport, OKCopiesTheHandlersTheTextTheParametersAndTheProperties) {
  GiveSourceItsHandlers();
  source->SetDatabaseName("Theirs");
  // The text comes before the parameter values, because :ID and :Name in it bring the parameters
  // into being. ParamCheck is switched off further down, after they exist.
  source->SQL().SetText("SELECT * FROM Orders\r\nWHERE ID = :ID AND Name = :Name");
  source->ParamByName("ID")->SetAsInteger(42);
  source->ParamByName("Name")->SetAsString("Miller");
  source->Params().Items(1)->SetParamType(data::TParamType::ptInput);
  data::TCheckConstraint* constraint = source->Constraints().Add();
  constraint->SetCustomConstraint("ID > 0");
  constraint->SetErrorMessage("ID must be positive");
  source->SetFilterText("Name = 'M*'");
  source->SetFilterOptions(data::foCaseInsensitive);
  source->SetFiltered(false);
  source->SetAutoCalcFields(false);
  source->SetParamCheck(false);
  source->SetRequestLive(true);
  source->SetUniDirectional(true);
  data::TDataSource master(nullptr);
  source->SetDataSource(&master);

  TQueryImportBrownieFrm dialog;
  dialog.SetQuery(target);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import TQuery"));
  script.FormScripts.push_back(Script<TQueryImportBrownieFrm>([](TQueryImportBrownieFrm& d) {
    EXPECT_EQ(qlntest::ListTexts(*d.QueryList), (QStringList{QStringLiteral("Query1"), QStringLiteral("Query2")}));
    EXPECT_EQ(d.QueryList->currentRow(), 0);
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("&OK"));
    EXPECT_EQ(d.CancelBtn->text(), QStringLiteral("&Cancel"));
    qlntest::SaveScreenshot(d, QStringLiteral("design_ImportQuery"));
    d.OKBtn->click();
  }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrOk);
  EXPECT_EQ(dialog.SourceQuery(), source);
  // A successful import ends with this one message, while the cancelled and the empty one show
  // none.
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text,
            QStringLiteral("Please check the imported SQL statement before activating the query"));

  EXPECT_EQ(target->SQL().Text(), source->SQL().Text());
  ASSERT_EQ(target->Params().Count(), 2);
  EXPECT_TRUE(target->Params().IsEqual(source->Params()));
  EXPECT_EQ(target->ParamByName("ID")->AsInteger(), 42);
  ASSERT_EQ(target->Constraints().Count(), 1);
  EXPECT_EQ(target->Constraints().Items(0)->CustomConstraint(), "ID > 0");
  EXPECT_EQ(target->Constraints().Items(0)->ErrorMessage(), "ID must be positive");
  EXPECT_EQ(target->Filter(), "Name = 'M*'");
  EXPECT_EQ(target->FilterOptions(), static_cast<uint8_t>(data::foCaseInsensitive));
  EXPECT_FALSE(target->Filtered());
  EXPECT_FALSE(target->AutoCalcFields());
  EXPECT_FALSE(target->ParamCheck());
  EXPECT_TRUE(target->RequestLive());
  EXPECT_TRUE(target->UniDirectional());
  // Not copied: the database, the data source, the open state.
  EXPECT_EQ(target->DatabaseName(), "Mine");
  EXPECT_EQ(target->DataSource(), nullptr);
  EXPECT_FALSE(target->Active());

  // Each of the 22 handlers runs through the target.
  data::TDataSet& t = *target;
  // The handlers are called directly and not by opening or editing the query, so the target needs
  // no database. These 18, the three error events and the filter make up the 22.
  for (const data::TDataSetNotifyEvent* event :
       {&t.AfterCancel, &t.AfterClose, &t.AfterDelete, &t.AfterEdit, &t.AfterInsert, &t.AfterOpen, &t.AfterPost,
        &t.AfterScroll, &t.BeforeCancel, &t.BeforeClose, &t.BeforeDelete, &t.BeforeEdit, &t.BeforeInsert,
        &t.BeforeOpen, &t.BeforePost, &t.BeforeScroll, &t.OnCalcFields, &t.OnNewRecord}) {
    // Calling an empty handler would throw, so a missing one has to stop the test here.
    ASSERT_TRUE(*event);
    (*event)(t);
  }
  const rtl::Exception error("failed");
  data::TDataAction action = data::TDataAction::daFail;
  for (const data::TDataSetErrorEvent* event : {&t.OnDeleteError, &t.OnEditError, &t.OnPostError}) {
    ASSERT_TRUE(*event);
    (*event)(t, error, action);
  }
  bool accept = true;
  ASSERT_TRUE(t.OnFilterRecord());
  t.OnFilterRecord()(t, accept);
  // Size and counts together find mixed-up handlers. If AfterEdit had received the handler of
  // AfterInsert, there would be 21 names and AfterInsert would stand at 2.
  EXPECT_EQ(calls.size(), 22u);
  for (const auto& [name, count] : calls) EXPECT_EQ(count, 1) << name;
  EXPECT_FALSE(t.BeforeRefresh);
}

TEST_F(QueryImport, CancelAndAnEmptyListCopyNothing) {
  GiveSourceItsHandlers();
  source->SQL().SetText("SELECT * FROM Orders");
  source->SetFilterText("ID = 1");
  TQueryImportBrownieFrm dialog;
  dialog.SetQuery(target);
  script.FormScripts.push_back(Script<TQueryImportBrownieFrm>([](TQueryImportBrownieFrm& d) { d.CancelBtn->click(); }));
  EXPECT_EQ(dialog.ShowModal(), gui::mrCancel);
  // The source has a text, a filter and handlers, so empty values in the target show that Cancel
  // kept each of these back.
  EXPECT_EQ(target->SQL().Count(), 0);
  EXPECT_EQ(target->Filter(), "");
  EXPECT_FALSE(target->AfterOpen);
  EXPECT_TRUE(script.Messages.empty());

  // A form without framework queries: OK closes without copying.
  data::TComponent lonely(nullptr);
  // This query stands alone on a form of its own. Query1 and Query2 still exist on the other form
  // but are not offered, so the search stays with the target's owner.
  auto* alone = new QlnDataSet::TQlnQuery(&lonely);
  alone->SetName("QlnQuery1");
  TQueryImportBrownieFrm empty;
  empty.SetQuery(alone);
  script.FormScripts.push_back(Script<TQueryImportBrownieFrm>([](TQueryImportBrownieFrm& d) {
    EXPECT_EQ(d.QueryList->count(), 0);
    d.OKBtn->click();
  }));
  // OK is reported although nothing was imported. A caller that needs to know must look at
  // SourceQuery, which is null here.
  EXPECT_EQ(empty.ShowModal(), gui::mrOk);
  EXPECT_EQ(empty.SourceQuery(), nullptr);
  EXPECT_TRUE(script.Messages.empty());
}

}  // namespace
