/*
 * Checks the lists of field, index and check constraint definitions against a TFakeDataSet named
 * "Orders". The definitions report their changes to that dataset and ask it for fresh ones, and
 * the double merely counts those calls, so the tests compare counters instead of real metadata.
 * Field definitions are also turned into fields of the dataset. Refusals are read as message text
 * through ErrorOf, and the dataset's name in front of the text is part of what is checked.
 */
#include <gtest/gtest.h>

#include "FakeDataSet.h"
#include "platform/data/CheckConstraints.h"
#include "platform/data/DbErrors.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

namespace {

using data::TFieldType;
using fakeds::TFakeDataSet;

// Gives the message of the EDatabaseError the action raises, or an empty text when it completes.
// An exception of another type passes through and fails the calling test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const data::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST(FieldDefs, AddFindAndTheDataSetsNews) {
  TFakeDataSet ds("Orders");
  data::TFieldDefs defs(&ds);
  EXPECT_EQ(defs.GetOwner(), &ds);
  data::TFieldDef* name = defs.Add("Name", TFieldType::ftString, 30, true);
  data::TFieldDef* id = defs.Add("Id", TFieldType::ftAutoInc);
  EXPECT_EQ(name->Size(), 30);
  EXPECT_TRUE(name->Required());
  EXPECT_EQ(name->Attributes(), data::faRequired);
  EXPECT_EQ(id->Size(), 0) << "size 0 leaves the size as it is";
  EXPECT_EQ(id->FieldNo(), 2) << "the position + 1 until set";
  EXPECT_EQ(defs.Find("ID"), id);
  EXPECT_EQ(ErrorOf([&] { defs.Find("Price"); }), "Orders: Field 'Price' not found");
  // Names differing only in case count as duplicates, both when adding and when renaming. The
  // count of 2 below shows that the refused Add leaves no half-made entry behind.
  EXPECT_EQ(ErrorOf([&] { defs.Add("name", TFieldType::ftInteger); }), "Orders: Duplicate name 'name' in TFieldDefs");
  EXPECT_EQ(ErrorOf([&] { id->SetName("NAME"); }), "Orders: Duplicate name 'NAME' in TFieldDefs");
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.GetItemNames(), (std::vector<std::string>{"Name", "Id"}));

  // The baseline is taken here because the setup above may already have raised the counter; what
  // matters is the step of one per SetSize.
  int changes = ds.defChangedCalls;
  id->SetSize(4);
  EXPECT_EQ(ds.defChangedCalls, changes + 1);
  ds.SetStreamState(data::csLoading, true);
  id->SetSize(5);
  EXPECT_EQ(ds.defChangedCalls, changes + 1) << "no news while the dataset is loaded";
  ds.SetStreamState(data::csLoading, false);

  // Update asks the dataset only while the definitions are out of date.
  defs.Update();
  defs.Update();
  EXPECT_EQ(ds.initFieldDefsCalls, 1);
  // Changing a definition puts the list out of date again, so the next Update asks a second time.
  name->SetPrecision(3);
  defs.Update();
  EXPECT_EQ(ds.initFieldDefsCalls, 2);
}

TEST(FieldDefs, CreateFieldMakesTheFieldOfTheType) {
  TFakeDataSet ds("Orders");
  data::TFieldDefs defs(&ds);
  data::TFieldDef* name = defs.Add("Name", TFieldType::ftString, 30, true);
  data::TFieldDef* id = defs.Add("Id", TFieldType::ftAutoInc);
  id->SetAttributes(data::faReadonly);
  data::TFieldDef* cursor = defs.Add("Cur", TFieldType::ftCursor);
  // The double starts in dsEdit, where a field refuses a new size; making a field of size 30 needs
  // an inactive dataset.
  ds.state = data::TDataSetState::dsInactive;
  data::TField* f = name->CreateField(&ds, ds.fields);
  EXPECT_NE(dynamic_cast<data::TStringField*>(f), nullptr);
  EXPECT_EQ(f->FieldName(), "Name");
  EXPECT_EQ(f->Size(), 30);
  EXPECT_TRUE(f->Required());
  EXPECT_EQ(f->FieldNo(), 1);
  EXPECT_EQ(f->Owner(), &ds);
  data::TField* g = id->CreateField(&ds, ds.fields);
  EXPECT_NE(dynamic_cast<data::TAutoIncField*>(g), nullptr);
  EXPECT_TRUE(g->ReadOnly());
  EXPECT_EQ(ds.fields.Count(), 2);
  EXPECT_EQ(ErrorOf([&] { cursor->CreateField(&ds, ds.fields); }), "Orders: Field type ftCursor is not supported");
  EXPECT_EQ(ds.fields.Count(), 2);

  // The copy holds three definitions, the ftCursor one included: a type without a field class can
  // still be defined and copied.
  data::TFieldDefs copy(&ds);
  copy.Assign(&defs);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Items(0)->Name(), "Name");
  EXPECT_EQ(copy.Items(0)->Size(), 30);
  EXPECT_EQ(copy.Items(1)->Attributes(), data::faReadonly);
}

TEST(FieldDefs, DesignerNamesNewDefinitions) {
  TFakeDataSet ds("Orders");
  ds.SetDesigning(true);
  data::TFieldDefs defs(&ds);
  defs.AddFieldDef();
  defs.AddFieldDef();
  EXPECT_EQ(defs.Items(1)->Name(), "OrdersFieldDef2");
}

TEST(IndexDefs, FindRaisesAndUpdateAsksTheDataSet) {
  TFakeDataSet ds("Orders");
  data::TIndexDefs defs(&ds);
  data::TIndexDef* byName = defs.Add("ByName", "Name;City", data::ixUnique);
  // With ixExpression the second argument becomes the expression and the field list stays empty.
  data::TIndexDef* byExpr = defs.Add("ByExpr", "Upper($Name)", data::ixExpression);
  EXPECT_EQ(byName->Fields(), "Name;City");
  EXPECT_EQ(byExpr->Expression(), "Upper($Name)");
  EXPECT_EQ(byExpr->Fields(), "");
  EXPECT_EQ(defs.Find("byname"), byName);
  EXPECT_EQ(ErrorOf([&] { defs.Find("Orders.ind"); }), "Orders: Index \"Orders.ind\" not found");
  EXPECT_EQ(ErrorOf([&] { defs.Add("BYNAME", "x", 0); }), "Orders: Duplicate name 'BYNAME' in TIndexDefs");
  EXPECT_EQ(defs.Count(), 2) << "a refused definition is not kept";
  defs.Update();
  defs.Update();
  EXPECT_EQ(ds.updateIndexDefsCalls, 1);
  data::TIndexDefs copy(&ds);
  copy.Assign(&defs);
  EXPECT_EQ(copy.Items(0)->Options(), data::ixUnique);
  EXPECT_EQ(copy.Items(1)->Expression(), "Upper($Name)");
}

TEST(CheckConstraints, ItemsCopyAndShowTheirCondition) {
  TFakeDataSet ds("Orders");
  data::TCheckConstraints constraints(&ds);
  data::TCheckConstraint* c = constraints.Add();
  // Without a condition the display name falls back to the class name.
  EXPECT_EQ(c->GetDisplayName(), "TCheckConstraint");
  EXPECT_TRUE(c->FromDictionary());
  c->SetCustomConstraint("$Qty > 0");
  c->SetErrorMessage("Quantity must be positive");
  EXPECT_EQ(c->GetDisplayName(), "$Qty > 0");
  data::TCheckConstraints copy(&ds);
  copy.Assign(&constraints);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0)->ErrorMessage(), "Quantity must be positive");
}

}  // namespace
