// The dataset's published properties through the framework's property
// stream: what is stored (defaults and empty collections stay out), what
// is read back, Version written but not taken, and Active taking effect
// once the whole stream is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSetFixture.h"
#include "QlnDataSet.h"
#include "platform/data/CheckConstraints.h"
#include "platform/data/PropertyStreams.h"

namespace {

using dstest::DataSetTest;
using dstest::TableDataSet;
using QlnDataSet::TQlnDataType;

// A dataset class a stream can make, with its table as a property.
class StreamDataSet : public TableDataSet {
  QLN_DATA_CLASS()
 public:
  explicit StreamDataSet(data::TComponent* owner) : TableDataSet(owner) {}
  const std::string& TableName() const { return tableName; }
  void SetTableName(const std::string& value) { tableName = value; }
};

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

class DataSetProperties : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    data::RegisterClass(StreamDataSet::StaticClass());
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetProperties, testing::Values(dstest::DbKind::Directory), dstest::KindName);

TEST_P(DataSetProperties, PublishedPropertiesGoThroughAPropertyStream) {
  data::TComponent form(nullptr);
  auto* dataSet = new StreamDataSet(&form);
  dataSet->SetName("Orders");
  dataSet->SetTableName("numbers");
  dataSet->SetDatabaseName("Main");
  dataSet->SetAutoCalcFields(false);
  dataSet->SetFilterText("Id > 2");
  dataSet->SetFiltered(true);
  dataSet->SetFilterOptions(data::foCaseInsensitive | data::foNoPartialCompare);
  data::TCheckConstraint* constraint = dataSet->Constraints().Add();
  constraint->SetCustomConstraint("Id > 0");
  constraint->SetErrorMessage("Id must be positive");
  dataSet->FieldDefsQln().Add("Code", TQlnDataType::dtString, 12, true);
  const std::string text = data::WriteComponentText(form);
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
  auto* read = dynamic_cast<StreamDataSet*>(copy.FindComponent("Orders"));
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->Active());
  EXPECT_EQ(read->DatabaseName(), "Main");
  EXPECT_FALSE(read->AutoCalcFields());
  EXPECT_EQ(read->Filter(), "Id > 2");
  EXPECT_TRUE(read->Filtered());
  EXPECT_EQ(read->FilterOptions(), data::foCaseInsensitive | data::foNoPartialCompare);
  ASSERT_EQ(read->Constraints().Count(), 1);
  EXPECT_EQ(read->Constraints().Items(0)->ErrorMessage(), "Id must be positive");
  ASSERT_EQ(read->FieldDefsQln().Count(), 1);
  EXPECT_EQ(read->FieldDefsQln().Items(0)->Name(), "Code");
  EXPECT_EQ(read->FieldDefsQln().Items(0)->DataTypeQln(), TQlnDataType::dtString);
  EXPECT_EQ(read->FieldDefsQln().Items(0)->Size(), 12);
  EXPECT_TRUE(read->FieldDefsQln().Items(0)->Required());
  EXPECT_EQ(data::WriteComponentText(copy), text);
}

TEST_P(DataSetProperties, DefaultsStayOutAndAStoredVersionIsNotTaken) {
  data::TComponent form(nullptr);
  auto* dataSet = new StreamDataSet(&form);
  dataSet->SetName("Plain");
  const std::string text = data::WriteComponentText(form);
  for (const char* absent : {"Active", "AutoCalcFields", "Filter", "Constraints", "FieldDefsQln", "DatabaseName"})
    EXPECT_FALSE(Has(text, absent)) << absent << " in\n" << text;
  std::string older = text;
  const std::string version = "Version = '" + QlnDataSet::VersionText() + "'";
  ASSERT_TRUE(Has(older, version)) << older;
  older.replace(older.find(version), version.size(), "Version = '1.0.0/1.0.0'");
  data::TComponent copy(nullptr);
  data::ReadComponentText(older, copy);
  auto* read = dynamic_cast<StreamDataSet*>(copy.FindComponent("Plain"));
  ASSERT_NE(read, nullptr);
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
  const size_t line = text.rfind('\n', table) + 1;
  text.insert(line, text.substr(line, table - line) + "Active = True\n");
  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  auto* read = dynamic_cast<StreamDataSet*>(copy.FindComponent("Orders"));
  ASSERT_NE(read, nullptr);
  ASSERT_TRUE(read->Active());
  EXPECT_EQ(read->RecordCount(), 3);
  EXPECT_EQ(read->FieldByName("Name")->AsString(), "n1");
}

}  // namespace
