// The components' data types: the mappings both ways for every type, the
// column description a definition makes, the index specification, and the
// columns of a real table read into definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QlnDataSetFieldDefs.h"
#include "QlnEngineCalls.h"
#include "TempDir.h"
#include "platform/RtlExceptions.h"

namespace {

using data::TFieldType;
using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFieldDef;
using QlnDataSet::TQlnFieldDefs;

// One expected row of the type mappings. The position in the table counts too: row i must hold the
// enumerator whose number is i.
struct TypeRow {
  TQlnDataType type;
  // The engine's column type code, or -1 for dtUnknown, which has none.
  int16_t engDataType;
  TFieldType fieldType;
};

// The fixed table of the data types, in their order.
const std::vector<TypeRow> TypeTable = {
    {TQlnDataType::dtUnknown, -1, TFieldType::ftUnknown},
    {TQlnDataType::dtString, 1, TFieldType::ftString},
    {TQlnDataType::dtInteger, 16, TFieldType::ftInteger},
    {TQlnDataType::dtSmallInt, 2, TFieldType::ftSmallint},
    {TQlnDataType::dtFloat, 3, TFieldType::ftFloat},
    {TQlnDataType::dtByte, 4, TFieldType::ftSmallint},
    {TQlnDataType::dtBoolean, 5, TFieldType::ftBoolean},
    {TQlnDataType::dtDate, 6, TFieldType::ftDate},
    {TQlnDataType::dtMemo, 7, TFieldType::ftMemo},
    {TQlnDataType::dtEnum, 8, TFieldType::ftString},
    {TQlnDataType::dtAutoInc, 9, TFieldType::ftAutoInc},
    {TQlnDataType::dtLink, 10, TFieldType::ftString},
    {TQlnDataType::dtBlob, 11, TFieldType::ftBlob},
    {TQlnDataType::dtTime, 13, TFieldType::ftTime},
    {TQlnDataType::dtRelation, 12, TFieldType::ftString},
    {TQlnDataType::dtDateTime, 17, TFieldType::ftDateTime},
    {TQlnDataType::dtWideString, 18, TFieldType::ftWideString},
    {TQlnDataType::dtWideMemo, 19, TFieldType::ftBlob},
    {TQlnDataType::dtLargeInt, 20, TFieldType::ftLargeint},
    {TQlnDataType::dtGuid, 21, TFieldType::ftGuid},
};

// The size check and the position check together force the table to follow the enum: a type that
// is added, removed or moved fails here until its row is put right. The enum does not run in code
// order. dtTime (13) stands before dtRelation (12), so the rows must not be sorted by code.
TEST(QlnDataTypes, EveryTypeMapsToItsEngineCodeAndFieldType) {
  ASSERT_EQ(TypeTable.size(), static_cast<size_t>(QlnDataSet::QlnDataTypeCount));
  for (size_t i = 0; i < TypeTable.size(); ++i) {
    const TypeRow& row = TypeTable[i];
    EXPECT_EQ(static_cast<size_t>(row.type), i);
    EXPECT_EQ(QlnDataSet::GetEngDataTypeFromQlnDataType(row.type), row.engDataType) << i;
    EXPECT_EQ(QlnDataSet::GetFieldTypeFromQlnDataType(row.type), row.fieldType) << i;
  }
}

// The way back works because no engine code occurs twice in the table. The field types could not
// be turned round like this, since dtString, dtEnum, dtLink and dtRelation all give ftString.
TEST(QlnDataTypes, EveryEngineCodeMapsBackAndTheOthersAreInternalErrors) {
  for (const TypeRow& row : TypeTable) {
    // The -1 of dtUnknown is not a code to map back; it is among the refused ones below.
    if (row.type == TQlnDataType::dtUnknown) continue;
    EXPECT_EQ(QlnDataSet::GetQlnDataTypeFromEngDataType(row.engDataType), row.type) << row.engDataType;
  }
  // The known codes run from 1 to 21 with a gap at 14 and 15. The list takes the gap, both
  // neighbours of the range (0 and 22), the -1 of dtUnknown and one code far outside.
  for (int16_t code : {-1, 0, 14, 15, 22, 255}) {
    try {
      (void)QlnDataSet::GetQlnDataTypeFromEngDataType(code);
      ADD_FAILURE() << code << " accepted";
    } catch (const rtl::EAssertionFailed& e) {
      // rfind with position 0 gives 0 just when the message starts with this text, so whatever
      // follows the prefix is left open.
      EXPECT_EQ(e.Message().rfind("Unknown QLN data type in GetQlnDataTypeFromEngDataType", 0), 0u) << e.Message();
    }
  }
}

// The engine code is checked from the field type directly, because it is not always the code of
// the data type beside it. ftWord maps to dtInteger, whose own code is 16, yet its engine code is
// 2; ftFmtMemo maps to dtMemo (7) but gives 11.
TEST(QlnDataTypes, EveryFieldTypeMapsToADataTypeAndAnEngineCode) {
  using enum TFieldType;
  using enum TQlnDataType;
  struct Row {
    TFieldType fieldType;
    TQlnDataType type;
    int16_t engDataType;
  };
  // The two lists differ in ftFmtMemo, ftParadoxOle, ftTypedBinary and
  // ftGuid.
  const Row rows[] = {
      {ftUnknown, dtUnknown, -1},      {ftString, dtString, 1},      {ftSmallint, dtSmallInt, 2},
      {ftInteger, dtInteger, 16},      {ftWord, dtInteger, 2},       {ftBoolean, dtBoolean, 5},
      {ftFloat, dtFloat, 3},           {ftCurrency, dtFloat, 3},     {ftBCD, dtFloat, 3},
      {ftDate, dtDate, 6},             {ftTime, dtTime, 13},         {ftDateTime, dtDateTime, 17},
      {ftBytes, dtBlob, 11},           {ftVarBytes, dtBlob, 11},     {ftAutoInc, dtAutoInc, 9},
      {ftBlob, dtBlob, 11},            {ftMemo, dtMemo, 7},          {ftGraphic, dtBlob, 11},
      {ftFmtMemo, dtMemo, 11},         {ftParadoxOle, dtUnknown, 11}, {ftDBaseOle, dtUnknown, -1},
      {ftTypedBinary, dtBlob, -1},     {ftCursor, dtUnknown, -1},    {ftFixedChar, dtUnknown, -1},
      {ftWideString, dtWideString, 18}, {ftLargeint, dtLargeInt, 20}, {ftADT, dtUnknown, -1},
      {ftArray, dtUnknown, -1},        {ftReference, dtUnknown, -1}, {ftDataSet, dtUnknown, -1},
      {ftOraBlob, dtUnknown, -1},      {ftOraClob, dtUnknown, -1},   {ftVariant, dtUnknown, -1},
      {ftInterface, dtUnknown, -1},    {ftIDispatch, dtUnknown, -1}, {ftGuid, dtGuid, -1},
      {ftTimeStamp, dtUnknown, -1},    {ftFMTBcd, dtUnknown, -1},    {ftFixedWideChar, dtUnknown, -1},
      {ftWideMemo, dtUnknown, -1},
  };
  // A field type without a row would go unchecked, so the test stops here when the counts differ.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(data::kFieldTypeCount));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<size_t>(rows[i].fieldType), i);
    EXPECT_EQ(QlnDataSet::GetQlnDataTypeFromFieldType(rows[i].fieldType), rows[i].type) << i;
    EXPECT_EQ(QlnDataSet::GetEngDataTypeFromFieldType(rows[i].fieldType), rows[i].engDataType) << i;
  }
}

// Each name in the list gets a "$" unless it has one, the blank after a comma goes, and a suffix
// such as ":10" stays on its field. A text that starts with a parenthesis is returned whole: in
// "(Name),Number" even the plain field after the comma gets no "$".
TEST(TransformIndexSpec, FieldListsGetTheirDollarSigns) {
  const std::pair<const char*, const char*> cases[] = {
      {"Name,Number", "$Name,$Number"},
      {"Name", "$Name"},
      {"$1", "$1"},
      {"$Name,Number", "$Name,$Number"},
      {"Name, Number", "$Name,$Number"},
      // A descending field keeps its "-" in front.
      {"Name,-Number", "$Name,-$Number"},
      {"-$Number", "-$Number"},
      {"Name:10", "$Name:10"},
      // An expression stays as it is.
      {"(Name+Number)", "(Name+Number)"},
      {"(Name),Number", "(Name),Number"},
  };
  for (const auto& [spec, expected] : cases) EXPECT_EQ(QlnDataSet::TransformIndexSpec(spec), expected) << spec;
}

// An empty specification raises an assertion instead of coming back empty, so a caller has to sort
// it out beforehand.
TEST(TransformIndexSpec, AnEmptyTextIsAnInternalError) {
  try {
    (void)QlnDataSet::TransformIndexSpec("");
    FAIL() << "accepted";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("TransformIndexSpec requires non-empty argument", 0), 0u) << e.Message();
  }
}

// A dataset's FieldDefs without a dataset, and the components' definitions
// over them.
class QlnFieldSpecs : public testing::Test {
 protected:
  // Declared before defs_, which keeps its address: members are built in this order and destroyed
  // in reverse, so base_ is there for the whole life of defs_.
  data::TFieldDefs base_{nullptr};
  TQlnFieldDefs defs_{nullptr, &base_};
};

// Each case makes one definition, turns it into the engine's column description and compares every
// member. Flag 8 depends on type and required together: dtSmallInt gives 8 when not required and 0
// when required, while dtString, dtDate and the memo and blob types give 0 either way they are
// tried here.
TEST_F(QlnFieldSpecs, EachTypeFillsItsFieldsAndFlags) {
  struct Case {
    TQlnDataType type;
    bool required;
    const char* specification;
    // Which of the two reaches the description's Size depends on the type. A string passes its
    // size (30 gives 30), a float its precision (size 0, precision 2 gives 2), and dtGuid, dtEnum,
    // dtLink and dtRelation drop the size they are given (38, 20 and 255 all give 0).
    int size, precision;
    int expectedSize;
    uint8_t expectedFlags;
    // Differs from the input just for auto-increment, whose text follows the rule of
    // TransformIndexSpec: "Name" becomes "$Name", an expression in parentheses stays.
    const char* expectedSpecification;
  };
  using enum TQlnDataType;
  const Case cases[] = {
      {dtString, true, "", 30, 0, 30, 0, ""},
      {dtWideString, false, "", 12, 0, 12, 0, ""},
      {dtSmallInt, false, "", 0, 0, 0, 8, ""},
      {dtSmallInt, true, "", 0, 0, 0, 0, ""},
      {dtByte, false, "", 0, 0, 0, 8, ""},
      {dtBoolean, false, "", 0, 0, 0, 8, ""},
      {dtTime, true, "", 0, 0, 0, 0, ""},
      {dtInteger, false, "", 0, 0, 0, 8, ""},
      {dtDateTime, false, "", 0, 0, 0, 8, ""},
      {dtLargeInt, false, "", 0, 0, 0, 8, ""},
      {dtGuid, false, "", 38, 0, 0, 8, ""},
      {dtFloat, false, "", 0, 2, 2, 8, ""},
      {dtFloat, true, "", 0, 4, 4, 0, ""},
      {dtDate, false, "", 0, 0, 0, 0, ""},
      {dtMemo, true, "", 0, 0, 0, 0, ""},
      {dtBlob, false, "", 0, 0, 0, 0, ""},
      {dtWideMemo, false, "", 0, 0, 0, 0, ""},
      {dtEnum, false, "red,green", 20, 0, 0, 0, "red,green"},
      // Auto-increment: size 1, the flag marks a unique record id.
      {dtAutoInc, true, "Name", 0, 0, 1, 8, "$Name"},
      {dtAutoInc, false, "(Name+Number)", 0, 0, 1, 0, "(Name+Number)"},
      {dtLink, false, "customers", 255, 0, 0, 0, "customers"},
      {dtRelation, false, "orders", 255, 0, 0, 0, "orders"},
  };
  for (const Case& c : cases) {
    TQlnFieldDef* def = defs_.Add("Column", c.type, c.size, c.required);
    def->SetPrecision(c.precision);
    def->SetSpecification(c.specification);
    // A number other than 0, so that the check of FieldNo below shows it was really carried over.
    def->SetSourceColumn(3);
    TQlnFieldSpec spec;
    QlnDataSet::GetFieldSpec(*def, spec);
    const std::string what = "type " + std::to_string(static_cast<int>(c.type));
    // The casts make plain int copies. EXPECT_EQ takes its arguments by reference and prints them,
    // and this way it neither refers into the engine's struct nor prints a small integer as a
    // character.
    EXPECT_EQ(int(spec.FieldNo), 3) << what;
    EXPECT_STREQ(spec.Name, "Column") << what;
    EXPECT_EQ(int(spec.DataType), QlnDataSet::GetEngDataTypeFromQlnDataType(c.type)) << what;
    EXPECT_EQ(int(spec.Size), c.expectedSize) << what;
    EXPECT_EQ(int(spec.Flags), c.expectedFlags) << what;
    EXPECT_STREQ(spec.Specification, c.expectedSpecification) << what;
    EXPECT_STREQ(spec.Expression, "") << what;
    // The next round adds a column of the same name, so the list has to be empty again.
    defs_.Clear();
  }
}

// The name is cut from 45 to 40 characters and the expression from 300 to 255. The flags value 1
// comes from the expression alone, since a string column without one has flags 0 in the cases
// above.
TEST_F(QlnFieldSpecs, ACalculatedColumnCarriesItsExpressionAndLongTextsAreCut) {
  TQlnFieldDef* def = defs_.Add(std::string(45, 'N'), TQlnDataType::dtString, 10, false);
  def->SetExpression(std::string(300, 'e'));
  TQlnFieldSpec spec;
  QlnDataSet::GetFieldSpec(*def, spec);
  EXPECT_EQ(int(spec.Flags), 1);
  EXPECT_EQ(std::string(spec.Name), std::string(40, 'N'));
  EXPECT_EQ(std::string(spec.Expression), std::string(255, 'e'));
  EXPECT_EQ(int(spec.FieldNo), 0);  // made by the application
}

TEST_F(QlnFieldSpecs, MissingSpecificationsAndUnknownTypesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    TQlnDataType type;
    // The text for dtUnknown contains the field's name, so it has to agree with the "Amount" given
    // to Add below.
    const char* message;
  };
  const Case cases[] = {
      {TQlnDataType::dtEnum, "Enumeration field must specify enumeration values in Specification property."},
      {TQlnDataType::dtAutoInc, "AutoInc field must specify display format in Specification property."},
      {TQlnDataType::dtLink, "Link and relation fields must specify linked table in Specification property."},
      {TQlnDataType::dtRelation, "Link and relation fields must specify linked table in Specification property."},
      {TQlnDataType::dtUnknown, "Data type of field Amount is not available with Quillon tables."},
  };
  for (const Case& c : cases) {
    TQlnFieldDef* def = defs_.Add("Amount", c.type, 0, false);
    def->SetSpecification("");
    TQlnFieldSpec spec;
    // A known pattern in every byte shows whether GetFieldSpec wrote before it refused. The two
    // bytes of FieldNo then read 0x5A5A; a written one would hold the definition's source column,
    // 0 here.
    std::memset(&spec, 0x5A, sizeof spec);
    try {
      QlnDataSet::GetFieldSpec(*def, spec);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const data::EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(int(spec.FieldNo), 0x5A5A) << c.message;
    defs_.Clear();
  }
}

// A real table: columns of every kind made from definitions, read back.
class QlnReadFieldDefs : public testing::Test {
 protected:
  // When an assertion fails in here the test body is skipped, but TearDown still runs.
  void SetUp() override {
    session_ = QlnCreateSession();
    ASSERT_GT(session_, 0);
    ASSERT_EQ(QlnSessOpen(session_, dir_.Path().c_str(), 0), 0);
  }
  void TearDown() override {
    // A test that opens no table leaves table_ at 0, and there is nothing to delete. The table
    // goes before the session it was opened in.
    if (table_ > 0) {
      EXPECT_EQ(QlnTableDelete(table_), 0);
    }
    EXPECT_EQ(QlnSessDelete(session_), 0);
  }
  // Creates table name from defs and opens a table handle on it.
  void CreateAndOpen(const std::string& name, TQlnFieldDefs& defs) {
    // The engine takes the columns as one array with a count, so the descriptions are laid side by
    // side in the order of the definitions.
    std::vector<TQlnFieldSpec> specs(static_cast<size_t>(defs.Count()));
    for (int i = 0; i < defs.Count(); ++i) QlnDataSet::GetFieldSpec(*defs.Items(i), specs[static_cast<size_t>(i)]);
    ASSERT_EQ(QlnSessCreateRelation(session_, name.c_str(), "", "", 0, 3, static_cast<int16_t>(specs.size()),
                                    specs.data(), 0),
              0);
    // 0xFEFF is the rights word that TQlnDatabase builds for a table opened with default options.
    const int16_t relation = QlnSessOpenRelation(session_, name.c_str(), "", 0, 0xFEFF, 1);
    ASSERT_GT(relation, 0);
    // Two handles are involved: the relation is the opened table file, and the table handle made
    // on it is the one ReadFieldDefs works with. table_ stays 0 if an earlier step fails.
    table_ = QlnTableCreate(relation);
    ASSERT_GT(table_, 0);
  }

  qlntest::TempDir dir_;
  int16_t session_ = 0;
  int16_t table_ = 0;
  data::TFieldDefs base_{nullptr};
  TQlnFieldDefs defs_{nullptr, &base_};
};

// The definitions in made go to the engine through GetFieldSpec and come back through
// ReadFieldDefs into defs_. Properties that follow one rule are compared in the loop; sizes,
// required and attributes, which depend on the type, are checked by name after it.
TEST_F(QlnReadFieldDefs, ColumnsOfEveryKindComeBackAsTheyWereDefined) {
  // A pair of its own, so that nothing read into base_ and defs_ can come from the source
  // definitions.
  data::TFieldDefs madeBase{nullptr};
  TQlnFieldDefs made{nullptr, &madeBase};
  using enum TQlnDataType;
  made.Add("Id", dtAutoInc, 0, true)->SetSpecification("Id");
  made.Add("Name", dtString, 30, false);
  made.Add("Wide", dtWideString, 12, false);
  made.Add("Count", dtInteger, 0, true);
  made.Add("Small", dtSmallInt, 0, false);
  made.Add("Amount", dtFloat, 0, false)->SetPrecision(2);
  made.Add("Flag", dtByte, 0, false);
  made.Add("Paid", dtBoolean, 0, false);
  // Made required on purpose, like Count above: the two come back differently.
  made.Add("Day", dtDate, 0, true);
  made.Add("Note", dtMemo, 0, false);
  made.Add("Colour", dtEnum, 0, false)->SetSpecification("red,green,blue");
  made.Add("Photo", dtBlob, 0, false);
  made.Add("At", dtTime, 0, false);
  made.Add("Stamp", dtDateTime, 0, false);
  made.Add("Text", dtWideMemo, 0, false);
  made.Add("Big", dtLargeInt, 0, false);
  made.Add("Key", dtGuid, 0, false);
  TQlnFieldDef* twice = made.Add("Twice", dtInteger, 0, false);
  twice->SetExpression("$Count*2");
  CreateAndOpen("kinds", made);

  QlnDataSet::ReadFieldDefs(table_, defs_);
  ASSERT_EQ(defs_.Count(), made.Count());
  // Reading fills the dataset's own definitions along with the components' ones.
  ASSERT_EQ(base_.Count(), made.Count());
  for (int i = 0; i < made.Count(); ++i) {
    TQlnFieldDef& def = *defs_.Items(i);
    const TQlnFieldDef& source = *made.Items(i);
    SCOPED_TRACE(source.Name());
    EXPECT_EQ(def.Name(), source.Name());
    EXPECT_EQ(def.DataTypeQln(), source.DataTypeQln());
    EXPECT_EQ(def.DataType(), QlnDataSet::GetFieldTypeFromQlnDataType(source.DataTypeQln()));
    EXPECT_EQ(def.FieldNo(), i + 1);
    // Field numbers count from 1. The source column is set by reading; the definitions in made
    // were given none.
    EXPECT_EQ(def.SourceColumn(), i + 1);
    EXPECT_EQ(def.Expression(), source.Expression());
    EXPECT_EQ(def.InternalCalcField(), !source.Expression().empty());
  }
  EXPECT_EQ(defs_.FieldByName("Name")->Size(), 30);
  EXPECT_EQ(defs_.FieldByName("Wide")->Size(), 12);
  EXPECT_EQ(defs_.FieldByName("Amount")->Precision(), 2);
  EXPECT_EQ(defs_.FieldByName("Colour")->Specification(), "red,green,blue");
  // The size was not given when the column was made. Reading sets 20 for an enumeration and 38 for
  // a GUID, the sizes GetFieldSpec drops on the way to the engine.
  EXPECT_EQ(defs_.FieldByName("Colour")->Size(), 20);
  EXPECT_EQ(defs_.FieldByName("Key")->Size(), 38);
  // A byte column shows as a small integer and keeps its own type.
  EXPECT_EQ(defs_.FieldByName("Flag")->DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(defs_.FieldByName("Flag")->DataTypeQln(), dtByte);
  // Required follows "not nullable", except for the types that never
  // require: a date that is not nullable reads as not required.
  EXPECT_TRUE(defs_.FieldByName("Count")->Required());
  EXPECT_FALSE(defs_.FieldByName("Small")->Required());
  EXPECT_FALSE(defs_.FieldByName("Day")->Required());
  EXPECT_FALSE(defs_.FieldByName("Name")->Required());
  // Auto-increment and calculated columns are read-only.
  EXPECT_EQ(defs_.FieldByName("Id")->Attributes(), data::faReadonly);
  EXPECT_FALSE(defs_.FieldByName("Id")->Required());
  // Just its presence is checked, because GetFieldSpec has already turned "Id" into "$Id" on the
  // way in.
  EXPECT_FALSE(defs_.FieldByName("Id")->Specification().empty());
  // Here the one bit is tested, whereas Id must have faReadonly and no other attribute.
  EXPECT_NE(defs_.FieldByName("Twice")->Attributes() & data::faReadonly, 0u);
}

TEST_F(QlnReadFieldDefs, ReadingAgainReplacesTheDefinitions) {
  data::TFieldDefs madeBase{nullptr};
  TQlnFieldDefs made{nullptr, &madeBase};
  made.Add("Name", TQlnDataType::dtString, 10, false);
  CreateAndOpen("again", made);
  // Must be gone after the first read. The second read shows that the same table does not add its
  // column twice.
  defs_.Add("Stale", TQlnDataType::dtInteger, 0, false);
  QlnDataSet::ReadFieldDefs(table_, defs_);
  QlnDataSet::ReadFieldDefs(table_, defs_);
  ASSERT_EQ(defs_.Count(), 1);
  EXPECT_EQ(defs_.Items(0)->Name(), "Name");
  EXPECT_EQ(base_.Count(), 1);
}

// 250 is a handle this test never made. table_ stays 0, so TearDown has no table to delete.
TEST_F(QlnReadFieldDefs, AnUnknownTableHandleRaises) {
  try {
    QlnDataSet::ReadFieldDefs(250, defs_);
    FAIL() << "accepted";
  } catch (const data::EDatabaseError& e) {
    EXPECT_FALSE(e.Message().empty());
  }
}

// The engine's column descriptions, replaced by one with an unknown type code.
int16_t UnknownTypeSpec(int16_t, int16_t, TQlnFieldSpec* spec) {
  *spec = TQlnFieldSpec{};
  std::strcpy(spec->Name, "Odd");
  // One of the two codes in the gap of the engine's type codes, which
  // GetQlnDataTypeFromEngDataType refuses.
  spec->DataType = 14;
  // Reports success, so the exception has to come from the type mapping and not from an engine
  // error.
  return 0;
}

TEST_F(QlnReadFieldDefs, AnUnknownColumnTypeStopsTheReadAsAnInternalError) {
  data::TFieldDefs madeBase{nullptr};
  TQlnFieldDefs made{nullptr, &madeBase};
  made.Add("Name", TQlnDataType::dtString, 10, false);
  CreateAndOpen("odd", made);
  // Starts from the real engine and replaces one entry, so the other calls still see the real
  // table with its one column. The fixture calls the engine's functions directly and does not go
  // through this table.
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableGetFieldSpec = &UnknownTypeSpec;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  EXPECT_THROW(QlnDataSet::ReadFieldDefs(table_, defs_), rtl::EAssertionFailed);
}

}  // namespace
