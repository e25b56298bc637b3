// The enumeration value set over an enumeration column of a real table:
// lines kept in step with the column's values by position, aliases kept or
// defaulted, the notice of defaulted aliases only to callers that asked,
// search by ID, value and alias, and the lookup field that shows the alias.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataSetFixture.h"
#include "QlnEnumValueSet.h"
#include "platform/data/DbValues.h"
#include "platform/data/Fields.h"
#include "platform/data/PropertyStreams.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using dstest::TableDataSet;
using QlnDataSet::TQlnEnumValueSet;

constexpr char Defaulted[] = "Enumeration alias updated with default";

class EnumValueSet : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateColors("Colors.dat", "Red,Green,Blue");
    table_ = DataSet("Colors.dat");
    source_.SetDataSet(table_.get());
  }
  void TearDown() override {
    set_.reset();
    source_.SetDataSet(nullptr);
    table_.reset();
    DataSetTest::TearDown();
  }
  // A table with Id and the enumeration column Color, one record per value.
  void CreateColors(const std::string& name, const std::string& values) {
    Create(name, {CField("Id", QLN_FT_INTEGER, 0), CField("Color", QLN_FT_ENUM, 0, values.c_str())});
    const int16_t cursor = Cursor(name);
    int id = 0;
    for (const char* value : {"Blue", "Red"}) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Id", std::to_string(++id).c_str()), 0);
      (void)QlnTableSetStr(cursor, "Color", value);
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  // The records of the set as "ID,Value,Alias".
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    for (set_->First(); !set_->Eof(); set_->Next())
      records.push_back(set_->FieldByName("ID")->AsString() + "," + set_->FieldByName("Value")->AsString() + "," +
                        set_->FieldByName("Alias")->AsString());
    return records;
  }
  static data::TStringList Lines(std::initializer_list<const char*> lines) {
    data::TStringList list;
    for (const char* line : lines) list.Add(line);
    return list;
  }

  std::unique_ptr<TableDataSet> table_;
  data::TDataSource source_{nullptr};
  std::unique_ptr<TQlnEnumValueSet> set_ = std::make_unique<TQlnEnumValueSet>(nullptr);
};

TEST_P(EnumValueSet, FollowsTheColumnAndDefaultsAliases) {
  table_->Open();
  EXPECT_TRUE(set_->Active()) << "open from its creation on";
  set_->SetDataSource(&source_);
  EXPECT_EQ(Message([&] { set_->SetEnumField("Color"); }), "(nothing raised)");
  EXPECT_EQ(Records(), (std::vector<std::string>{"1,Red,Red", "2,Green,Green", "3,Blue,Blue"}));

  // Values with an alias, an empty alias and a missing line.
  EXPECT_EQ(Message([&] { set_->SetValues(Lines({"Red=Rot", "Green="})); }), Defaulted);
  EXPECT_TRUE(set_->Active());
  EXPECT_EQ(Records(), (std::vector<std::string>{"1,Red,Rot", "2,Green,Green", "3,Blue,Blue"}));
  // An alias of nothing but blanks and control characters is empty too.
  EXPECT_EQ(Message([&] { set_->SetValues(Lines({"Red=Rot", "Green= \v", "Blue=\x1F"})); }), Defaulted);
  EXPECT_EQ(Records(), (std::vector<std::string>{"1,Red,Rot", "2,Green,Green", "3,Blue,Blue"}));

  // Aliases are kept by position when the values change.
  EXPECT_EQ(Message([&] { set_->SetValues(Lines({"Red=Rot", "Green=Gruen", "Blue=Blau"})); }), "(nothing raised)");
  CreateColors("Colors2.dat", "Red,Yellow,Blue");
  auto other = DataSet("Colors2.dat");
  other->Open();
  data::TDataSource otherSource(nullptr);
  otherSource.SetDataSet(other.get());
  EXPECT_EQ(Message([&] { set_->SetDataSource(&otherSource); }), "(nothing raised)");
  EXPECT_EQ(Records(), (std::vector<std::string>{"1,Red,Rot", "2,Yellow,Gruen", "3,Blue,Blau"}));
  set_->SetDataSource(nullptr);
}

TEST_P(EnumValueSet, DataSourceAfterEnumFieldReportsTheDefaults) {
  table_->Open();
  EXPECT_EQ(Message([&] { set_->SetEnumField("Color"); }), "(nothing raised)") << "no column known yet";
  EXPECT_EQ(set_->Values().Count(), 0);
  EXPECT_EQ(Message([&] { set_->SetDataSource(&source_); }), Defaulted);
  EXPECT_EQ(Records(), (std::vector<std::string>{"1,Red,Red", "2,Green,Green", "3,Blue,Blue"}));
}

// The column's dataset opening brings the lines in step without failing
// the open.
TEST_P(EnumValueSet, OpeningTheColumnsDataSetNeverFailsOnDefaults) {
  set_->SetDataSource(&source_);
  set_->SetEnumField("Color");  // the table is closed: no column yet
  EXPECT_EQ(set_->Values().Count(), 0);
  EXPECT_EQ(Message([&] { table_->Open(); }), "(nothing raised)");
  EXPECT_TRUE(table_->Active());
  EXPECT_EQ(Records(), (std::vector<std::string>{"1,Red,Red", "2,Green,Green", "3,Blue,Blue"}));
  table_->Close();
  EXPECT_EQ(set_->Values().Count(), 3) << "closing keeps the lines";

  // A column that is no enumeration is reported to the caller who names it.
  table_->Open();
  EXPECT_EQ(Message([&] { set_->SetEnumField("Id"); }), "Field (Id) is not a QlnEnumeration");
}

TEST_P(EnumValueSet, LocatesByIdValueAndAlias) {
  table_->Open();
  set_->SetDataSource(&source_);
  set_->SetEnumField("Color");
  EXPECT_EQ(Message([&] { set_->SetValues(Lines({"Red=Rot", "Green=Gruen", "Blue=Blau"})); }), "(nothing raised)");
  EXPECT_TRUE(set_->Locate("ID", data::VarFromInteger(2), 0));
  EXPECT_EQ(set_->FieldByName("Value")->AsString(), "Green");
  EXPECT_TRUE(set_->Locate("Alias", data::VarFromString("Rot"), 0));
  EXPECT_EQ(set_->FieldByName("Value")->AsString(), "Red");
  EXPECT_FALSE(set_->Locate("Value", data::VarFromString("red"), 0)) << "values compare exactly";
  EXPECT_FALSE(set_->Locate("ID", data::VarFromInteger(4), 0));
  EXPECT_FALSE(set_->Locate("ID", data::VarFromString("x"), 0));
  EXPECT_FALSE(set_->Locate("Other", data::VarFromString("Red"), 0));
  EXPECT_EQ(data::VarToStr(set_->Lookup("Value", data::VarFromString("Blue"), "Alias")), "Blau");
  EXPECT_EQ(data::VarToStr(set_->Lookup("Value", data::VarFromString("Pink"), "Alias")), "");
  set_->Last();
  EXPECT_EQ(set_->FieldByName("Value")->AsString(), "Blue");
  set_->Prior();
  EXPECT_EQ(set_->FieldByName("Value")->AsString(), "Green");
  EXPECT_FALSE(set_->CanModify());
}

TEST_P(EnumValueSet, LookupFieldShowsTheAlias) {
  set_->SetDataSource(&source_);
  set_->SetEnumField("Color");
  table_->SetName("Colors");
  EXPECT_EQ(Message([&] { set_->AddEnumLookupField(nullptr, "Alias"); }), "DataSet not valid");
  EXPECT_EQ(Message([&] { set_->AddEnumLookupField(set_.get(), "Alias"); }), "Circular lookup reference");
  EXPECT_EQ(Message([&] { set_->AddEnumLookupField(table_.get(), "Alias"); }),
            "Can\xB4t create lookup field with empty fieldlist");

  // Persistent fields for the table.
  auto* id = new data::TIntegerField(table_.get());
  id->SetFieldName("Id");
  table_->Fields().Add(id);
  EXPECT_EQ(Message([&] { set_->AddEnumLookupField(table_.get(), "Alias"); }), "Wrong or empty field (Color)");
  auto* color = new data::TStringField(table_.get());
  color->SetFieldName("Color");
  table_->Fields().Add(color);
  EXPECT_EQ(Message([&] { set_->AddEnumLookupField(table_.get(), "Id"); }), "Field (Id) already exists");
  EXPECT_EQ(table_->Fields().Count(), 2);

  table_->Open();
  EXPECT_EQ(Message([&] { set_->SetValues(Lines({"Red=Rot", "Green=Gruen", "Blue=Blau"})); }), "(nothing raised)");
  set_->AddEnumLookupField(table_.get(), "ColorAlias");
  EXPECT_TRUE(table_->Active()) << "reopened";
  data::TField* alias = table_->FieldByName("ColorAlias");
  EXPECT_EQ(alias->Name(), "ColorsColorAlias");
  EXPECT_TRUE(alias->Lookup());
  std::vector<std::string> shown;
  for (table_->First(); !table_->Eof(); table_->Next())
    shown.push_back(table_->FieldByName("Color")->AsString() + "=" + alias->AsString());
  EXPECT_EQ(shown, (std::vector<std::string>{"Blue=Blau", "Red=Rot"}));
  // A field name that makes no component name changes nothing.
  EXPECT_NE(Message([&] { set_->AddEnumLookupField(table_.get(), "Not a name"); }), "(nothing raised)");
  EXPECT_EQ(table_->Fields().Count(), 3);
  EXPECT_TRUE(table_->Active());
}

TEST(EnumValueSetStream, EnumFieldAndValuesGoThroughThePropertyStream) {
  TQlnEnumValueSet set(nullptr);
  set.SetName("Colors");
  set.SetEnumField("Color");
  data::TStringList lines;
  lines.Add("Red=Rot");
  lines.Add("Green=Gruen");
  set.SetValues(lines);
  // Closed: the default fields of an open dataset are components the
  // framework's stream would write along.
  set.Close();
  data::TWriter writer;
  writer.WriteRootComponent(set);
  TQlnEnumValueSet copy(nullptr);
  data::TReader reader(writer.Text());
  reader.ReadRootComponent(copy);
  EXPECT_EQ(copy.EnumField(), "Color");
  EXPECT_EQ(copy.Values().Text(), "Red=Rot\r\nGreen=Gruen\r\n");
  EXPECT_TRUE(copy.Active());
  copy.Last();
  EXPECT_EQ(copy.FieldByName("Alias")->AsString(), "Gruen");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EnumValueSet, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

}  // namespace
