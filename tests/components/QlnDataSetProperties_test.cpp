// The dataset's published properties through the framework's property
// stream: what is stored (defaults and empty collections stay out), what
// is read back, Version written but not taken, and Active taking effect
// once the whole stream is read.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DataSetFixture.h"
#include "QlnTable.h"
#include "platform/data/CheckConstraints.h"
#include "platform/data/PropertyStreams.h"

namespace {

using dstest::DataSetTest;
using dstest::TableDataSet;
using QlnDataSet::TQlnDataType;

// A dataset class a stream can make, with its table as a property.
class StreamDataSet : public TableDataSet {
  // Provides the declaration of StaticClass, which is defined outside the class below.
  QLN_DATA_CLASS()
 public:
  explicit StreamDataSet(data::TComponent* owner) : TableDataSet(owner) {}
  const std::string& TableName() const { return tableName; }
  void SetTableName(const std::string& value) { tableName = value; }
};

// The class info is built once, on the first call, by the lambda that initialises the static, and
// the same object is returned after that. It names TQlnDataSet as the parent, so the dataset's own
// published properties come from there and just TableName is added here. NewComponent is what lets
// a reader make the object from the class name found in a stream.
const data::TClassInfo& StreamDataSet::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TStreamDataSet", &QlnDataSet::TQlnDataSet::StaticClass());
    i.Props.push_back(data::StrProp("TableName", &StreamDataSet::TableName, &StreamDataSet::SetTableName));
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new StreamDataSet(owner); };
    return i;
  }();
  return info;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Registration comes after the base SetUp and before any test reads a stream: the reader finds
// "TStreamDataSet" in the text and needs the registered class info to create the object.
class DataSetProperties : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    data::RegisterClass(StreamDataSet::StaticClass());
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetProperties, testing::Values(dstest::DbKind::Directory), dstest::KindName);

// Sets properties to values other than their defaults, writes the form, reads the text into a
// second, empty form and compares both the values and the text written from the copy.
TEST_P(DataSetProperties, PublishedPropertiesGoThroughAPropertyStream) {
  data::TComponent form(nullptr);
  // The form is passed as the owner, so the dataset is written as part of the form and nothing in
  // the test deletes it.
  auto* dataSet = new StreamDataSet(&form);
  dataSet->SetName("Orders");
  dataSet->SetTableName("numbers");
  dataSet->SetDatabaseName("Main");
  // False has to be used here: a dataset left alone reads back as true, and a property at its
  // default does not appear in the text at all.
  dataSet->SetAutoCalcFields(false);
  dataSet->SetFilterText("Id > 2");
  dataSet->SetFiltered(true);
  // Two option bits are combined in one value. In the text they must appear as a set of names in
  // brackets, and reading must turn those names back into the same bits.
  dataSet->SetFilterOptions(data::foCaseInsensitive | data::foNoPartialCompare);
  data::TCheckConstraint* constraint = dataSet->Constraints().Add();
  constraint->SetCustomConstraint("Id > 0");
  constraint->SetErrorMessage("Id must be positive");
  dataSet->FieldDefsQln().Add("Code", TQlnDataType::dtString, 12, true);
  const std::string text = data::WriteComponentText(form);
  // Only fragments are looked for, so indentation and the lines between them are free to change.
  // "Constraints = <" and "FieldDefsQln = <" are the openings of collections, whose items are
  // checked by a line from inside them.
  const std::vector<std::string> stored = {
      "DatabaseName = 'Main'", "AutoCalcFields = False", "Filter = 'Id > 2'", "Filtered = True",
      "FilterOptions = [foCaseInsensitive, foNoPartialCompare]", "Constraints = <",
      "CustomConstraint = 'Id > 0'", "FieldDefsQln = <", "Name = 'Code'",
      "Version = '" + QlnDataSet::VersionText() + "'"};
  for (const std::string& expected : stored)
    EXPECT_TRUE(Has(text, expected)) << expected << " in\n" << text;
  // A closed dataset stores no Active.
  EXPECT_FALSE(Has(text, "Active")) << text;

  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  // The copy starts with no components, so a dataset found under this name was created by the
  // reader. The cast also proves that it was made as a StreamDataSet and not as some base class.
  auto* read = dynamic_cast<StreamDataSet*>(copy.FindComponent("Orders"));
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->Active());
  EXPECT_EQ(read->DatabaseName(), "Main");
  EXPECT_FALSE(read->AutoCalcFields());
  EXPECT_EQ(read->Filter(), "Id > 2");
  EXPECT_TRUE(read->Filtered());
  EXPECT_EQ(read->FilterOptions(), data::foCaseInsensitive | data::foNoPartialCompare);
  // The counts are asserted with ASSERT because the lines after them take item 0, which must not
  // be asked of an empty collection.
  ASSERT_EQ(read->Constraints().Count(), 1);
  EXPECT_EQ(read->Constraints().Items(0)->ErrorMessage(), "Id must be positive");
  ASSERT_EQ(read->FieldDefsQln().Count(), 1);
  EXPECT_EQ(read->FieldDefsQln().Items(0)->Name(), "Code");
  EXPECT_EQ(read->FieldDefsQln().Items(0)->DataTypeQln(), TQlnDataType::dtString);
  EXPECT_EQ(read->FieldDefsQln().Items(0)->Size(), 12);
  EXPECT_TRUE(read->FieldDefsQln().Items(0)->Required());
  // Writing the copy must give the same text to the letter. This also covers what is not compared
  // one by one above, such as TableName and the constraint's own condition.
  EXPECT_EQ(data::WriteComponentText(copy), text);
}

TEST_P(DataSetProperties, DefaultsStayOutAndAStoredVersionIsNotTaken) {
  data::TComponent form(nullptr);
  auto* dataSet = new StreamDataSet(&form);
  dataSet->SetName("Plain");
  const std::string text = data::WriteComponentText(form);
  // The search is for plain substrings, so "Filter" also rules out Filtered and FilterOptions. The
  // dataset's name, "Plain", contains none of these words and cannot cause a false hit.
  for (const char* absent : {"Active", "AutoCalcFields", "Filter", "Constraints", "FieldDefsQln", "DatabaseName"})
    EXPECT_FALSE(Has(text, absent)) << absent << " in\n" << text;
  std::string older = text;
  const std::string version = "Version = '" + QlnDataSet::VersionText() + "'";
  // Has to hold before the replacement below: with the version text absent, find would return npos
  // and replace would throw out_of_range instead of giving a readable failure.
  ASSERT_TRUE(Has(older, version)) << older;
  older.replace(older.find(version), version.size(), "Version = '1.0.0/1.0.0'");
  data::TComponent copy(nullptr);
  data::ReadComponentText(older, copy);
  auto* read = dynamic_cast<StreamDataSet*>(copy.FindComponent("Plain"));
  ASSERT_NE(read, nullptr);
  // The stream said 1.0.0/1.0.0, yet the object still reports the version of the running library.
  // The read as a whole must succeed, so a differing version is no error.
  EXPECT_EQ(read->Version(), QlnDataSet::VersionText());
  EXPECT_TRUE(read->AutoCalcFields());
}

TEST_P(DataSetProperties, AStoredActiveOpensTheDatasetOnceTheStreamIsRead) {
  CreateNumbers("numbers", 3);
  data::TComponent form(nullptr);
  auto* dataSet = new StreamDataSet(&form);
  dataSet->SetName("Orders");
  dataSet->SetDatabaseName("Main");
  dataSet->SetTableName("numbers");
  dataSet->Open();
  EXPECT_TRUE(Has(data::WriteComponentText(form), "Active = True"));
  // The stream of the closed dataset with Active set before the table's
  // name: the dataset opens only after every property was read.
  dataSet->Close();
  std::string text = data::WriteComponentText(form);
  ASSERT_FALSE(Has(text, "Active")) << text;
  const size_t table = text.find("TableName = ");
  ASSERT_NE(table, std::string::npos) << text;
  // Finds the start of the line that holds TableName. The text between that start and the property
  // name is the line's indentation, which is copied in front of "Active = True" so that the
  // inserted line sits at the same level as its neighbours.
  const size_t line = text.rfind('\n', table) + 1;
  text.insert(line, text.substr(line, table - line) + "Active = True\n");
  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  auto* read = dynamic_cast<StreamDataSet*>(copy.FindComponent("Orders"));
  ASSERT_NE(read, nullptr);
  // Had the dataset opened as soon as Active was read, it would have had no table name yet,
  // because that line comes after it in the changed text.
  ASSERT_TRUE(read->Active());
  EXPECT_EQ(read->RecordCount(), 3);
  EXPECT_EQ(read->FieldByName("Name")->AsString(), "n1");
}

// The table component's own properties: definitions stored only with
// StoreDefs, references to other components of the form by name.
class TableProperties : public DataSetTest {
 protected:
  // Both classes that MakeForm puts on a form are registered. The data then gives customer 1 two
  // orders that are not next to each other, "a" and "c", and customers 2 and 3 one each, so a
  // detail that ignores its link shows a different list of notes.
  void SetUp() override {
    DataSetTest::SetUp();
    data::RegisterClass(QlnDataSet::TQlnTable::StaticClass());
    data::RegisterClass(data::TDataSource::StaticClass());
    CreateNumbers("customers.dat", 3);
    Create("orders.dat", {qlntest::CField("CustId", QLN_FT_INTEGER, 0), qlntest::CField("Note", QLN_FT_STRING, 20)});
    const int16_t cursor = Cursor("orders.dat");
    for (const auto& [customer, note] : std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {1, "c"}, {3, "d"}}) {
      // Each record is appended, filled and then confirmed, in that order, and every step must
      // return 0.
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "CustId", std::to_string(customer).c_str()), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Note", note.c_str()), 0);
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    // The engine links a detail through an index on its link fields.
    ASSERT_GE(QlnRltnCreateIndex(QlnTableGetRltnHdl(cursor), "ByCust.ind", "$CustId", 0, nullptr), 0);
    // Gives up the cursor, not the data: the tests open orders.dat through datasets afterwards and
    // still find its records.
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  // Customers, its source, a keyword table and Orders as Customers' detail
  // with an index and a field definition, all owned by form.
  static QlnDataSet::TQlnTable* MakeForm(data::TComponent& form, bool storeDefs) {
    // Every table made here is owned by the form and stays closed, so a test decides itself what
    // to open and when.
    auto table = [&](const char* name, const char* file) {
      auto* t = new QlnDataSet::TQlnTable(&form);
      t->SetName(name);
      t->SetDatabaseName("Main");
      t->SetTableName(file);
      return t;
    };
    QlnDataSet::TQlnTable* customers = table("Customers", "customers");
    auto* source = new data::TDataSource(&form);
    source->SetName("CustomerSource");
    source->SetDataSet(customers);
    QlnDataSet::TQlnTable* keywords = table("Keywords", "keywords.dat");
    QlnDataSet::TQlnTable* orders = table("Orders", "orders");
    // Links Orders to the current customer: Id of the master is matched with CustId of the detail.
    // Reference properties like this one are stored as the name of the other component.
    orders->SetMasterSource(source);
    orders->SetMasterFields("Id");
    orders->SetDetailFields("CustId");
    orders->SetFullTextTable(keywords);
    orders->IndexDefs().Add("ByCustomer", "CustId;Note", data::ixUnique);
    orders->FieldDefsQln().Add("Note", TQlnDataType::dtString, 20, false);
    // Must stay the last step. Adding a definition switches StoreDefs on by itself, so a false set
    // before the two Add calls would be lost.
    orders->SetStoreDefs(storeDefs);
    return orders;
  }
  // The component of the form named name, of class T.
  template <class T>
  static T& Named(data::TComponent& form, const char* name) {
    // The cast gives null both when the form has no such component and when it is of another
    // class, so one test covers both. It throws because the ASSERT macros cannot be used in a
    // function that returns a value.
    auto* component = dynamic_cast<T*>(form.FindComponent(name));
    if (component == nullptr) throw std::runtime_error(std::string("no ") + name);
    return *component;
  }
  // Goes back to the first record on each call and leaves the table at its end, so it can be
  // called again after the master has moved.
  static std::vector<std::string> Notes(QlnDataSet::TQlnTable& table) {
    std::vector<std::string> notes;
    for (table.First(); !table.Eof(); table.Next()) notes.push_back(table.FieldByName("Note")->AsString());
    return notes;
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, TableProperties, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(TableProperties, DefinitionsAndReferencesAreWrittenInOrderAndReadBack) {
  data::TComponent form(nullptr);
  MakeForm(form, true);
  const std::string text = data::WriteComponentText(form);
  // The table's properties in their published order, the definitions
  // where the table declares them.
  const std::string orders = text.substr(text.find("object Orders"));
  size_t at = 0;
  for (const char* name : {"IndexDefs = <", "MasterSource = CustomerSource", "StoreDefs = True", "TableName = ",
                           "FieldDefsQln = <", "FullTextTable = Keywords", "MasterFields = 'Id'"}) {
    // Every search begins at the start of the Orders text again, and the position found must lie
    // beyond the previous one. A property written too early thus fails as out of order and not as
    // missing.
    const size_t found = orders.find(name);
    ASSERT_NE(found, std::string::npos) << name << " in\n" << orders;
    EXPECT_GT(found, at) << name << " out of order in\n" << orders;
    at = found;
  }
  // The first and the last occurrence are the same, so the field definitions are written once,
  // although the dataset class that the table builds on publishes them as well.
  EXPECT_EQ(orders.find("FieldDefsQln"), orders.rfind("FieldDefsQln")) << orders;
  EXPECT_TRUE(Has(text, "DataSet = Customers")) << text;

  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  auto* read = &Named<QlnDataSet::TQlnTable>(copy, "Orders");
  auto* source = &Named<data::TDataSource>(copy, "CustomerSource");
  // The pointers are compared with components of the copy, so the names must have been resolved
  // within the form being read and not to the objects of the first form.
  EXPECT_EQ(read->MasterSource(), source);
  EXPECT_EQ(source->DataSet(), copy.FindComponent("Customers"));
  EXPECT_EQ(read->FullTextTable(), copy.FindComponent("Keywords"));
  EXPECT_TRUE(read->StoreDefs());
  ASSERT_EQ(read->IndexDefs().Count(), 1);
  EXPECT_EQ(read->IndexDefs().Items(0)->Name(), "ByCustomer");
  EXPECT_EQ(read->IndexDefs().Items(0)->Fields(), "CustId;Note");
  EXPECT_EQ(read->IndexDefs().Items(0)->Options(), data::ixUnique);
  ASSERT_EQ(read->FieldDefsQln().Count(), 1);
  EXPECT_EQ(read->FieldDefsQln().Items(0)->Name(), "Note");
  EXPECT_EQ(read->FieldDefsQln().Items(0)->Size(), 20);
  EXPECT_EQ(data::WriteComponentText(copy), text);
  // A freed keyword table leaves no reference behind.
  delete copy.FindComponent("Keywords");
  EXPECT_EQ(read->FullTextTable(), nullptr);
}

TEST_P(TableProperties, DefinitionsStayOutWithoutStoreDefsAndOpeningDoesNotSetIt) {
  data::TComponent form(nullptr);
  QlnDataSet::TQlnTable* orders = MakeForm(form, false);
  std::string text = data::WriteComponentText(form);
  for (const char* absent : {"IndexDefs", "FieldDefsQln", "StoreDefs"}) EXPECT_FALSE(Has(text, absent)) << absent << " in\n" << text;
  EXPECT_TRUE(Has(text, "MasterSource = CustomerSource")) << text;
  // The definitions the table reads from its file when it opens are not
  // a change of the user's: they are not stored either.
  orders->SetMasterSource(nullptr);
  // Empties the field definitions before opening. StoreDefs is then set to false again after that,
  // since changing definitions can switch it on, and the check after Open must start from false.
  orders->FieldDefsQln().Clear();
  orders->SetStoreDefs(false);
  orders->Open();
  EXPECT_FALSE(orders->StoreDefs());
  orders->Close();
  text = data::WriteComponentText(form);
  EXPECT_FALSE(Has(text, "IndexDefs")) << text;
  // A definition changed by the user sets StoreDefs.
  orders->IndexDefs().Add("ByNote", "Note", 0);
  EXPECT_TRUE(orders->StoreDefs());
  EXPECT_TRUE(Has(data::WriteComponentText(form), "IndexDefs = <"));
}

TEST_P(TableProperties, AStoredDetailOpensOnItsMasterOnceTheStreamIsRead) {
  data::TComponent form(nullptr);
  QlnDataSet::TQlnTable* orders = MakeForm(form, false);
  // The fixture never creates keywords.dat, so the reference is dropped before Orders is opened.
  orders->SetFullTextTable(nullptr);
  // The master is opened first and stands on Id 1, so the detail shows the notes of customer 1,
  // "a" and "c". Both tables are then active when the form is written.
  Named<QlnDataSet::TQlnTable>(form, "Customers").Open();
  orders->Open();
  EXPECT_EQ(Notes(*orders), (std::vector<std::string>{"a", "c"}));
  const std::string text = data::WriteComponentText(form);
  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  auto* read = &Named<QlnDataSet::TQlnTable>(copy, "Orders");
  auto* customers = &Named<QlnDataSet::TQlnTable>(copy, "Customers");
  ASSERT_TRUE(read->Active());
  ASSERT_TRUE(customers->Active());
  EXPECT_EQ(Notes(*read), (std::vector<std::string>{"a", "c"}));
  // Moves the copied master to Id 2. The detail must follow to "b", which shows that the link is
  // live in the copy and not just the list it opened with.
  customers->Next();
  EXPECT_EQ(Notes(*read), (std::vector<std::string>{"b"}));
}

TEST_P(TableProperties, AReferenceToAMissingOrWrongComponentIsRefused) {
  data::TComponent form(nullptr);
  MakeForm(form, false);
  const std::string text = data::WriteComponentText(form);
  // The first case names a component that does not exist. The other three name one that exists but
  // is of the wrong class: a table where a data source is needed, or a data source where a table
  // or dataset is needed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MasterSource = CustomerSource", "MasterSource = Nowhere"},
      {"MasterSource = CustomerSource", "MasterSource = Keywords"},
      {"FullTextTable = Keywords", "FullTextTable = CustomerSource"},
      {"DataSet = Customers", "DataSet = CustomerSource"}};
  for (const auto& [from, to] : cases) {
    std::string changed = text;
    ASSERT_NE(changed.find(from), std::string::npos) << from;
    changed.replace(changed.find(from), from.size(), to);
    // Each case reads into a fresh form, so that the count at the end speaks for this read alone.
    // The message stays empty if nothing is thrown, which the check below takes as a failure.
    data::TComponent copy(nullptr);
    std::string message;
    try {
      data::ReadComponentText(changed, copy);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_FALSE(message.empty()) << to;
    // Takes the part behind "= ", for example "Nowhere" from "MasterSource = Nowhere", and
    // requires the message to name it.
    EXPECT_TRUE(Has(message, to.substr(to.find("= ") + 2))) << to << ": " << message;
    // A refused read must leave nothing behind: even the components that came before the bad
    // reference are gone from the form.
    EXPECT_EQ(copy.ComponentCount(), 0) << to;
  }
}

}  // namespace
