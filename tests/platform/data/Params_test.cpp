/*
 * Tests a list of SQL parameters from parsing to storage: which parameters a text creates, how
 * values, types and raw bytes are set on them, and how the list travels through property text.
 * Most tests work on TParams and its TParam items directly. The last one goes through
 * TParamHolder, whose DefineProperties decides whether the list is written and hands it to the
 * writer and reader. Each test builds its own lists, so no parameter passes from one test to the
 * next.
 */
#include "platform/data/Params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FakeDataSet.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"
#include "platform/data/PropertyStreams.h"

namespace {

using data::TFieldType;
using data::TParams;

// A component that keeps its parameters as the query does: the published
// Params are not stored; the extra property ParamData holds them when the
// ancestor's differ or, without an ancestor, when there are any.
class TParamHolder : public data::TComponent {
  QLN_DATA_CLASS()
 public:
  explicit TParamHolder(data::TComponent* owner) : TComponent(owner), params_(this) {}
  // Const so that it can serve as the getter in the class info below, yet it returns a changeable
  // list: callers edit the holder's own params_ in place.
  TParams* Params() const { return const_cast<TParams*>(&params_); }
  void DefineProperties(data::TFiler& filer) override {
    TComponent::DefineProperties(filer);
    const auto* ancestor = dynamic_cast<const TParamHolder*>(filer.Ancestor());
    // With an ancestor, an empty list can still count as data: if the ancestor has parameters and
    // this holder has none, the lists differ and an empty collection is written. Without an
    // ancestor, an empty list writes nothing.
    bool hasData = ancestor ? !params_.IsEqual(ancestor->params_) : params_.Count() > 0;
    filer.DefineProperty(
        "ParamData",
        [this](data::TReader& r) {
          // ReadValue takes the collection's type mark off the input, so it must come before
          // ReadCollection, which then reads into params_.
          if (r.ReadValue() != data::TValueType::vaCollection) r.Error("Collection expected");
          r.ReadCollection(params_);
        },
        [this](data::TWriter& w) { w.WriteCollection(params_); }, hasData);
  }

 private:
  TParams params_;
};

const data::TClassInfo& TParamHolder::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TParamHolder", &TComponent::StaticClass());
    data::TPropInfo params = data::ObjectProp("Params", data::TPropKind::Collection, &TParamHolder::Params);
    // Params is known to the class info but reported as not stored, so the list appears in the
    // text once, under ParamData, and not a second time under its published name.
    params.Stored = [](const data::TPersistent&) { return false; };
    i.Props.push_back(params);
    return i;
  }();
  return info;
}

// Gives the names in list order, so that a comparison checks order, spelling and number at once.
std::vector<std::string> Names(const TParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i)->Name());
  return names;
}

struct SqlCase {
  const char* sql;
  std::vector<std::string> names;
};

TEST(Params, ParseSqlCreatesEachNamedParameterOnce) {
  // Names are matched without regard to case and the first spelling wins: :A and the later :a give
  // one parameter, A. Colons in quotes, in comments, between digits, doubled or followed by a
  // blank create none.
  const SqlCase cases[] = {
      {"select * from t where a = :A and b = :b and c = :a", {"A", "b"}},
      {"where x = ':no' and y = \":nor\" and z = :yes", {"yes"}},
      {"/* :c */ // :d\n :e", {"e"}},
      {"where t = 12:30:00 and u :: v and w = :f", {"f"}},
      {"where n = :\xC4rger_2", {"\xC4rger_2"}},
      {"where n = : x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    // ParseSQL returns the text unchanged; the parameters are its side effect on the list.
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.sql);
    EXPECT_EQ(Names(params), c.names);
    for (int i = 0; i < params.Count(); ++i) {
      EXPECT_EQ(params.Items(i)->ParamType(), data::TParamType::ptInput);
      EXPECT_EQ(params.Items(i)->DataType(), TFieldType::ftUnknown);
      // Empty is not null: varEmpty means that no value was ever given, and such a parameter is
      // not bound. A null that was set on purpose does bind, as the table of value kinds shows.
      EXPECT_EQ(params.Items(i)->Value().VType, rtl::varEmpty) << "no value yet";
      EXPECT_FALSE(params.Items(i)->Bound());
    }
    TParams untouched;
    // With false as second argument the text is parsed but the list stays as it was.
    untouched.ParseSQL(c.sql, false);
    EXPECT_EQ(untouched.Count(), 0);
  }
}

TEST(Params, ANewTextKeepsTheValuesOfParametersThatKeepTheirNames) {
  data::TComponent owner(nullptr);
  TParams params(&owner);
  params.ParseSQL("select * from t where Id = :Id", true);
  params.ParamByName("Id")->SetAsInteger(5);
  // What the query does when its text changes.
  TParams fresh(&owner);
  fresh.ParseSQL("select * from t where Id = :Id and Name = :Name", true);
  // The values must be carried over before params is cleared, since params is their only source.
  // Id is in both lists and takes 5 along with its type and bound state; Name is new and stays
  // empty.
  fresh.AssignValues(params);
  params.Clear();
  params.Assign(&fresh);
  ASSERT_EQ(Names(params), (std::vector<std::string>{"Id", "Name"}));
  EXPECT_EQ(params.Items(0)->AsInteger(), 5);
  EXPECT_EQ(params.Items(0)->DataType(), TFieldType::ftInteger);
  EXPECT_TRUE(params.Items(0)->Bound());
  EXPECT_EQ(params.Items(1)->Value().VType, rtl::varEmpty);
  // AssignValues leaves the list as it is.
  TParams other;
  // Extra has no counterpart in params, so it must be neither added nor allowed to disturb the two
  // parameters already there.
  other.CreateParam(TFieldType::ftString, "Extra", data::TParamType::ptInput)->SetAsString("x");
  params.AssignValues(other);
  EXPECT_EQ(params.Count(), 2);
}

TEST(Params, ParamByNameRaisesWithTheOwnersName) {
  data::TComponent query(nullptr);
  query.SetName("Query1");
  TParams params(&query);
  params.CreateParam(TFieldType::ftInteger, "Id", data::TParamType::ptInput);
  // The lookup ignores case: "ID" finds the parameter created as "Id", and the very same object
  // comes back, not a copy.
  EXPECT_EQ(params.ParamByName("ID"), params.Items(0));
  try {
    params.ParamByName("Name");
    FAIL();
  } catch (const data::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Query1: Parameter 'Name' not found");
  }
  // A list without an owner has no name to put in front, so the message starts with the parameter
  // itself.
  TParams loose;
  try {
    loose.ParamByName("Name");
    FAIL();
  } catch (const data::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Name' not found");
  }
}

struct KindCase {
  std::function<void(data::TParam&)> set;
  TFieldType type;
  uint16_t varType;
};

TEST(Params, ValuesBindAndSetTheirDataType) {
  // Each case starts from an untyped parameter. SetValue derives the data type from the variant,
  // and a byte widens to ftInteger; null binds but tells no type, so ftUnknown remains. The SetAs
  // methods set the type themselves: a word is held as varInteger because 65535 does not fit a
  // signed 16-bit value, and dates and times share varDate, so that only the data type tells them
  // apart.
  const KindCase cases[] = {
      {[](data::TParam& p) { p.SetValue(data::VarFromSmallint(1)); }, TFieldType::ftSmallint, rtl::varSmallint},
      {[](data::TParam& p) { p.SetValue(data::VarFromByte(1)); }, TFieldType::ftInteger, rtl::varByte},
      {[](data::TParam& p) { p.SetValue(data::VarFromInt64(1)); }, TFieldType::ftLargeint, rtl::varInt64},
      {[](data::TParam& p) { p.SetValue(data::VarFromDate(1.5)); }, TFieldType::ftDateTime, rtl::varDate},
      {[](data::TParam& p) { p.SetValue(data::VarFromOleStr(u"x")); }, TFieldType::ftWideString, rtl::varOleStr},
      {[](data::TParam& p) { p.SetValue(data::VarNull()); }, TFieldType::ftUnknown, rtl::varNull},
      {[](data::TParam& p) { p.SetAsWord(65535); }, TFieldType::ftWord, rtl::varInteger},
      {[](data::TParam& p) { p.SetAsSmallInt(-1); }, TFieldType::ftSmallint, rtl::varSmallint},
      {[](data::TParam& p) { p.SetAsCurrency(2.5); }, TFieldType::ftCurrency, rtl::varCurrency},
      {[](data::TParam& p) { p.SetAsDate(45000); }, TFieldType::ftDate, rtl::varDate},
      {[](data::TParam& p) { p.SetAsTime(0.5); }, TFieldType::ftTime, rtl::varDate},
      {[](data::TParam& p) { p.SetAsBoolean(true); }, TFieldType::ftBoolean, rtl::varBoolean},
      {[](data::TParam& p) { p.SetAsBlob("raw"); }, TFieldType::ftBlob, rtl::varString},
      {[](data::TParam& p) { p.SetAsMemo("text"); }, TFieldType::ftMemo, rtl::varString},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TParams params;
    data::TParam* p = params.AddParam();
    c.set(*p);
    EXPECT_TRUE(p->Bound());
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_EQ(p->Value().VType, c.varType);
  }
  TParams params;
  data::TParam* typed = params.CreateParam(TFieldType::ftString, "S", data::TParamType::ptInput);
  // The integer is stored, but the type given at creation is not derived anew from it, unlike in
  // the cases above.
  typed->SetValue(data::VarFromInteger(3));
  EXPECT_EQ(typed->DataType(), TFieldType::ftString) << "a typed parameter keeps its type";
  typed->Clear();
  EXPECT_TRUE(typed->IsNull());
  // Clear leaves varNull and not varEmpty, so a cleared parameter differs from one that never had
  // a value.
  EXPECT_EQ(typed->Value().VType, rtl::varNull);
}

TEST(Params, RawDataFollowsTheFieldLayouts) {
  TParams params;
  data::TParam* p = params.AddParam();
  // The explicit length keeps the zero byte inside the text; a plain literal would end at "a". A
  // blob's size counts its bytes and adds no terminator.
  p->SetAsBlob(std::string("a\0b", 3));
  EXPECT_EQ(p->GetDataSize(), 3);
  // A wide string in a blob parameter: its UTF-16 code units, so that
  // (size + 1) div 2 characters give the text back.
  p->SetDataType(TFieldType::ftBlob);
  p->SetValue(data::VarFromOleStr(u"ab\u20AC"));
  ASSERT_EQ(p->GetDataSize(), 6);
  // Three code units of two bytes make 6, and (6 + 1) / 2 = 3 characters of room. GetData gets no
  // buffer size, so the caller must size the buffer from GetDataSize first.
  std::u16string back(static_cast<size_t>((p->GetDataSize() + 1) / 2), u'\0');
  p->GetData(back.data());
  EXPECT_EQ(back, u"ab\u20AC");
  p->SetAsInteger(0x01020304);
  ASSERT_EQ(p->GetDataSize(), 4);
  uint8_t bytes[8] = {};
  p->GetData(bytes);
  // The low byte comes first: 0x01020304 is laid out as 4, 3, 2, 1.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  p->SetAsBoolean(true);
  ASSERT_EQ(p->GetDataSize(), 2);
  p->GetData(bytes);
  // True fills both bytes of the 16-bit value with ones, not just the lowest bit.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  p->SetAsDateTime(rtl::EncodeDate(1, 1, 2));
  ASSERT_EQ(p->GetDataSize(), 8);
  double msecs = 0;
  p->GetData(&msecs);
  // A date and time becomes a double that counts milliseconds, with the first day of year 1 as day
  // 1. January 2 is therefore day 2, and 2 * 86400000 = 172800000.
  EXPECT_EQ(msecs, 2.0 * 86400000);
  p->SetAsString("ab");
  // A string takes one byte more than its two characters, unlike the blob above.
  EXPECT_EQ(p->GetDataSize(), 3);
  p->Clear();
  EXPECT_EQ(p->GetDataSize(), 0);
}

TEST(Params, AssignFieldTakesTypeNameAndValue) {
  fakeds::TFakeDataSet ds("Customers");
  auto* id = new data::TIntegerField(&ds);
  id->SetFieldName("CustNo");
  ds.fields.Add(id);
  id->SetAsInteger(42);
  TParams params;
  data::TParam* p = params.AddParam();
  // The name differs from the field's only in case, so the check below shows that Assign takes
  // over the field's spelling too.
  p->SetName("custno");
  p->Assign(id);
  EXPECT_EQ(p->Name(), "CustNo");
  EXPECT_EQ(p->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(p->Value().VType, rtl::varInteger);
  EXPECT_EQ(p->AsInteger(), 42);
  EXPECT_TRUE(p->Bound());
  // A cleared field must make the parameter null rather than leave the earlier 42 in place.
  id->Clear();
  p->AssignField(*id);
  EXPECT_TRUE(p->IsNull());
}

TEST(Params, ParamDataIsStoredOnlyWhenItsRuleSaysSo) {
  data::RegisterClass(TParamHolder::StaticClass());
  TParamHolder query(nullptr);
  query.SetName("Query1");
  EXPECT_EQ(data::WriteComponentText(query).find("ParamData"), std::string::npos) << "no parameters, no data";
  // Three parameters, of which Name gets no value: the round trip must keep an unbound parameter
  // unbound as well as restore the integer and the date.
  query.Params()->ParseSQL("select * from t where Id = :Id and Name = :Name and At = :At", true);
  query.Params()->ParamByName("Id")->SetAsInteger(7);
  query.Params()->ParamByName("At")->SetAsDateTime(rtl::EncodeDate(2024, 5, 1) + 0.5);
  std::string text = data::WriteComponentText(query);
  EXPECT_NE(text.find("ParamData = <"), std::string::npos) << text;
  // "ParamData" does not contain "Params", so this search finds only the published property.
  EXPECT_EQ(text.find("Params"), std::string::npos) << text;
  // A variant is written as its type code and its value; 3 is varInteger, the kind that
  // SetAsInteger stores.
  EXPECT_NE(text.find("Value = Variant(3, 7)"), std::string::npos) << text;

  TParamHolder copy(nullptr);
  data::ReadComponentText(text, copy);
  EXPECT_TRUE(copy.Params()->IsEqual(*query.Params()));
  EXPECT_EQ(copy.Params()->ParamByName("At")->Value().VType, rtl::varDate);
  EXPECT_FALSE(copy.Params()->ParamByName("Name")->Bound());

  EXPECT_EQ(data::WriteComponentText(copy, &query).find("ParamData"), std::string::npos) << "equal to the ancestor's";
  // One changed value, 7 to 8, is enough to make the lists unequal and the whole list is written
  // again.
  copy.Params()->ParamByName("Id")->SetAsInteger(8);
  EXPECT_NE(data::WriteComponentText(copy, &query).find("ParamData"), std::string::npos);
  TParamHolder bare(nullptr);
  EXPECT_NE(data::WriteComponentText(bare, &query).find("ParamData = <>"), std::string::npos)
      << "no parameters where the ancestor has some";
}

}  // namespace
