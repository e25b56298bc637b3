// The components' field definitions over a dataset's FieldDefs: tied to the
// base definitions by their collection identifiers, the data type following
// the base's field type, and the copies between the two kinds.
#include <gtest/gtest.h>

#include <string>

#include "QlnDataSetFieldDefs.h"

namespace {

using data::TFieldType;
using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFieldDef;
using QlnDataSet::TQlnFieldDefs;

// Checks that a component definition and its base definition stay one item seen from two sides.
// The fixture ties defs_ to base_ by address, so base_ is declared first: it exists when defs_ is
// constructed and is destroyed after it. Most tests change one collection and read the result
// through the other, which shows whether names, types, sizes and order are carried across. The
// copy tests build a second pair of collections in the same way.
class QlnFieldDefs : public testing::Test {
 protected:
  data::TFieldDefs base_{nullptr};
  TQlnFieldDefs defs_{nullptr, &base_};
};

TEST_F(QlnFieldDefs, AddMakesTheBaseDefinitionWithTheMappedFieldType) {
  // dtByte is stored on the base as ftSmallint, so the base type alone can't tell it from other
  // small integers; the definition itself has to remember dtByte. The last argument, true, makes
  // the field required, which reads back as Nullable() being false.
  TQlnFieldDef* def = defs_.Add("Flag", TQlnDataType::dtByte, 0, true);
  ASSERT_EQ(base_.Count(), 1);
  data::TFieldDef* base = base_.Items(0);
  EXPECT_EQ(def->BaseId(), base->ID());
  EXPECT_EQ(base->Name(), "Flag");
  EXPECT_EQ(base->DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(def->DataTypeQln(), TQlnDataType::dtByte);
  EXPECT_TRUE(base->Required());
  EXPECT_FALSE(def->Nullable());
  EXPECT_EQ(defs_.Count(), 1);
  EXPECT_EQ(defs_.Items(0), def);
}

TEST_F(QlnFieldDefs, AddWithSizeZeroLeavesTheBaseSize) {
  TQlnFieldDef* sized = defs_.Add("Name", TQlnDataType::dtString, 25, false);
  EXPECT_EQ(base_.Items(0)->Size(), 25);
  // SetSize writes through to the base item, so 25 becomes 30 there without a second call.
  sized->SetSize(30);
  EXPECT_EQ(base_.Items(0)->Size(), 30);
  defs_.Add("Other", TQlnDataType::dtString, 0, false);
  EXPECT_EQ(base_.Items(1)->Size(), 0);
}

TEST_F(QlnFieldDefs, NewEnumerationsAndAutoIncrementsHaveAStartingSpecification) {
  // The starting text depends on the data type given to Add: an enumeration gets a sample value
  // list, an auto-increment gets "$1", and a string gets nothing.
  EXPECT_EQ(defs_.Add("Colour", TQlnDataType::dtEnum, 0, false)->Specification(), "one,two,three");
  EXPECT_EQ(defs_.Add("Id", TQlnDataType::dtAutoInc, 0, false)->Specification(), "$1");
  EXPECT_EQ(defs_.Add("Name", TQlnDataType::dtString, 10, false)->Specification(), "");
}

TEST_F(QlnFieldDefs, AFieldTypeChangedOnTheBaseWins) {
  TQlnFieldDef* def = defs_.Add("Id", TQlnDataType::dtAutoInc, 0, false);
  // Changing the base behind the definition's back makes the two types disagree: dtAutoInc no
  // longer fits ftInteger. The data type is then derived from the base, giving dtInteger.
  base_.Items(0)->SetDataType(TFieldType::ftInteger);
  EXPECT_EQ(def->DataTypeQln(), TQlnDataType::dtInteger);
  EXPECT_EQ(defs_.Items(0)->DataTypeQln(), TQlnDataType::dtInteger);
  // A type that maps to the base's field type stays.
  TQlnFieldDef* link = defs_.Add("Customer", TQlnDataType::dtLink, 0, false);
  // dtLink maps to ftString, which is what the base holds, so the two agree and dtLink is kept
  // instead of being turned into dtString.
  EXPECT_EQ(link->DataType(), TFieldType::ftString);
  EXPECT_EQ(defs_.Items(1)->DataTypeQln(), TQlnDataType::dtLink);
  link->SetDataTypeQln(TQlnDataType::dtDate);
  EXPECT_EQ(base_.Items(1)->DataType(), TFieldType::ftDate);
}

TEST_F(QlnFieldDefs, ABaseItemWithoutADefinitionGetsOne) {
  // These items are added to the base only. Count() already reports 2, but a component definition
  // is made when Items() first asks for it.
  base_.Add("Plain", TFieldType::ftAutoInc);
  base_.Add("Words", TFieldType::ftMemo);
  ASSERT_EQ(defs_.Count(), 2);
  TQlnFieldDef* plain = defs_.Items(0);
  EXPECT_EQ(plain->Name(), "Plain");
  EXPECT_EQ(plain->DataTypeQln(), TQlnDataType::dtAutoInc);
  EXPECT_EQ(plain->Specification(), "$1");
  EXPECT_EQ(defs_.Items(0), plain);  // made once
  // FindForId only looks up and creates nothing, so it answers null here. This check has to come
  // before Items(1), which makes the definition that the last check then finds.
  EXPECT_EQ(defs_.FindForId(base_.Items(1)->ID()), nullptr);
  EXPECT_EQ(defs_.Items(1)->DataTypeQln(), TQlnDataType::dtMemo);
  EXPECT_EQ(defs_.FindForId(base_.Items(1)->ID()), defs_.Items(1));
}

TEST_F(QlnFieldDefs, FindAndFieldByNameIgnoreCase) {
  defs_.Add("Name", TQlnDataType::dtString, 10, false);
  defs_.Add("Amount", TQlnDataType::dtFloat, 0, false);
  // The three lookups differ on a missing name: Find answers null, IndexOf answers -1 and
  // FieldByName raises.
  EXPECT_EQ(defs_.Find("AMOUNT"), defs_.Items(1));
  EXPECT_EQ(defs_.IndexOf("amount"), 1);
  EXPECT_EQ(defs_.Find("Missing"), nullptr);
  EXPECT_EQ(defs_.IndexOf("Missing"), -1);
  EXPECT_EQ(defs_.FieldByName("name"), defs_.Items(0));
  try {
    defs_.FieldByName("Missing");
    FAIL() << "found";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field Missing not found.");
  }
}

TEST_F(QlnFieldDefs, AnAddThatFailsLeavesNothingBehind) {
  defs_.Add("Name", TQlnDataType::dtString, 10, false);
  // "NAME" clashes with "Name" because names are compared without case. The counts below must both
  // stay at 1, since a leftover on either side would break the pairing.
  EXPECT_THROW(defs_.Add("NAME", TQlnDataType::dtInteger, 0, false), data::EDatabaseError);
  EXPECT_EQ(base_.Count(), 1);
  EXPECT_EQ(defs_.Count(), 1);
}

TEST_F(QlnFieldDefs, MovingADefinitionMovesItsBase) {
  defs_.Add("A", TQlnDataType::dtString, 10, false);
  defs_.Add("B", TQlnDataType::dtString, 10, false);
  defs_.Add("C", TQlnDataType::dtString, 10, false);
  // Moving index 2 to 0 turns A, B, C into C, A, B on the base. SetIndex(2) on C then restores A,
  // B, C.
  defs_.MoveFieldDef(2, 0);
  EXPECT_EQ(base_.GetItemNames(), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(defs_.Items(0)->Name(), "C");
  defs_.Items(0)->SetIndex(2);
  EXPECT_EQ(base_.GetItemNames(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(QlnFieldDefs, DeletingADefinitionDeletesItsBaseAndAMissingBaseIsAnError) {
  TQlnFieldDef* kept = defs_.Add("Kept", TQlnDataType::dtString, 10, false);
  // Deleting the object returned by Add also takes its base item away, leaving only "Kept".
  delete defs_.Add("Gone", TQlnDataType::dtString, 10, false);
  EXPECT_EQ(base_.GetItemNames(), std::vector<std::string>{"Kept"});
  // Clearing the base leaves kept without its partner while the object itself is still usable.
  // Reading the name and setting the type both raise from here on.
  base_.Clear();
  try {
    (void)kept->Name();
    FAIL() << "no error";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "FieldDef does not exist.");
  }
  EXPECT_THROW(kept->SetDataTypeQln(TQlnDataType::dtInteger), data::EDatabaseError);
  // The display name falls back to the item's own.
  EXPECT_EQ(kept->GetDisplayName(), "TQlnFieldDef");
}

TEST_F(QlnFieldDefs, TheDisplayNameIsTheBasesName) {
  TQlnFieldDef* def = defs_.Add("Name", TQlnDataType::dtString, 10, false);
  EXPECT_EQ(def->GetDisplayName(), "Name");
  def->SetDisplayName("Renamed");
  EXPECT_EQ(base_.Items(0)->Name(), "Renamed");
}

TEST_F(QlnFieldDefs, AssignFromAComponentDefinitionCopiesEverything) {
  TQlnFieldDef* source = defs_.Add("Amount", TQlnDataType::dtFloat, 0, true);
  // Values that differ from a new definition's are set here, so that a property the copy forgets
  // shows up below.
  source->SetPrecision(3);
  source->SetExpression("$Price*$Count");
  source->SetSpecification("spec");
  source->SetSourceColumn(4);
  source->SetAttributes(source->Attributes() | data::faReadonly);
  source->SetInternalCalcField(true);
  data::TFieldDefs otherBase{nullptr};
  TQlnFieldDefs other{nullptr, &otherBase};
  TQlnFieldDef* copy = other.Add("X", TQlnDataType::dtString, 10, false);
  copy->Assign(source);
  EXPECT_EQ(copy->Name(), "Amount");
  EXPECT_EQ(copy->DataTypeQln(), TQlnDataType::dtFloat);
  EXPECT_EQ(copy->DataType(), TFieldType::ftFloat);
  // The copy started with size 10, so 0 shows that Assign carries a zero size over as well.
  EXPECT_EQ(copy->Size(), 0);
  EXPECT_EQ(copy->Precision(), 3);
  EXPECT_EQ(copy->Attributes(), source->Attributes());
  EXPECT_TRUE(copy->InternalCalcField());
  EXPECT_EQ(copy->SourceColumn(), 4);
  EXPECT_EQ(copy->Expression(), "$Price*$Count");
  EXPECT_EQ(copy->Specification(), "spec");
}

TEST_F(QlnFieldDefs, AssignFromAPlainDefinitionMapsTheType) {
  base_.Add("Counter", TFieldType::ftAutoInc, 0, true);
  data::TFieldDefs otherBase{nullptr};
  TQlnFieldDefs other{nullptr, &otherBase};
  TQlnFieldDef* copy = other.Add("X", TQlnDataType::dtString, 10, false);
  // This text must not survive: the source has no specification of its own, and its ftAutoInc type
  // brings the starting "$1" instead.
  copy->SetSpecification("kept?");
  copy->Assign(base_.Items(0));
  EXPECT_EQ(copy->Name(), "Counter");
  EXPECT_EQ(copy->DataTypeQln(), TQlnDataType::dtAutoInc);
  EXPECT_EQ(copy->Specification(), "$1");
  EXPECT_TRUE(copy->Required());
  EXPECT_EQ(copy->Size(), 0);
}

TEST_F(QlnFieldDefs, AssignWholeCollectionsOfEitherKind) {
  defs_.Add("Stale", TQlnDataType::dtString, 10, false);
  data::TFieldDefs sourceBase{nullptr};
  TQlnFieldDefs source{nullptr, &sourceBase};
  // "Id" replaces the starting "$1", so finding "Id" after the copy shows that the source's text
  // wins over the default.
  source.Add("Id", TQlnDataType::dtAutoInc, 0, true)->SetSpecification("Id");
  source.Add("Flag", TQlnDataType::dtByte, 0, false);
  source.Add("Customer", TQlnDataType::dtLink, 255, false)->SetSpecification("customers");
  // Assign replaces the contents, so "Stale" disappears. dtByte and dtLink must be copied from the
  // component definitions, because their base types, ftSmallint and ftString, would not lead back
  // to them.
  defs_.Assign(&source);
  ASSERT_EQ(defs_.Count(), 3);
  EXPECT_EQ(base_.GetItemNames(), (std::vector<std::string>{"Id", "Flag", "Customer"}));
  EXPECT_EQ(defs_.Items(1)->DataTypeQln(), TQlnDataType::dtByte);
  EXPECT_EQ(defs_.Items(2)->DataTypeQln(), TQlnDataType::dtLink);
  EXPECT_EQ(defs_.Items(2)->Specification(), "customers");
  EXPECT_EQ(defs_.Items(0)->Specification(), "Id");

  data::TFieldDefs plain{nullptr};
  // A plain collection offers only field types, so the data type is mapped from them; ftFmtMemo
  // becomes dtMemo, just as ftMemo does.
  plain.Add("Words", TFieldType::ftFmtMemo);
  plain.Add("Name", TFieldType::ftString, 40, true);
  defs_.Assign(&plain);
  ASSERT_EQ(defs_.Count(), 2);
  EXPECT_EQ(defs_.Items(0)->DataTypeQln(), TQlnDataType::dtMemo);
  EXPECT_EQ(defs_.Items(1)->Size(), 40);
  EXPECT_TRUE(defs_.Items(1)->Required());
}

TEST_F(QlnFieldDefs, PublishedPropertiesAreTheComponentsOnes) {
  std::vector<std::string> names;
  for (const data::TPropInfo* prop : TQlnFieldDef::StaticClass().AllProps()) names.push_back(prop->Name);
  // The comparison covers order as well as content, so adding, removing or reordering a published
  // property means updating this list.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Size", "Precision", "Required", "DataTypeQln", "Expression",
                                             "Specification"}));
  TQlnFieldDef* def = defs_.Add("Name", TQlnDataType::dtString, 10, false);
  const data::TPropInfo* type = TQlnFieldDef::StaticClass().FindProp("DataTypeQln");
  ASSERT_NE(type, nullptr);
  // Names is indexed by the enumeration's numeric value, so it needs one entry for each data type,
  // in the same order as TQlnDataType.
  EXPECT_EQ(type->Names.size(), static_cast<size_t>(QlnDataSet::QlnDataTypeCount));
  EXPECT_EQ(type->Names[static_cast<size_t>(TQlnDataType::dtGuid)], "dtGuid");
  // Setting the property by its ordinal must have the same effect as SetDataTypeQln, including the
  // change of the base's field type to ftWideString.
  type->SetOrd(*def, static_cast<int64_t>(TQlnDataType::dtWideString));
  EXPECT_EQ(def->DataType(), TFieldType::ftWideString);
}

}  // namespace
