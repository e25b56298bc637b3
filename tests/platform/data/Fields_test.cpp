/*
 * Checks the field classes through a fake dataset: the exact bytes they store, the conversions
 * between types, the ranges and dataset states that allow a write, blob streams, the field list,
 * persistence as text, and display. MakeField creates a field of a type's default class and puts
 * it into the dataset's list; setters then send their bytes to the double, where Bytes reads them,
 * and Put plants bytes for the getters. Most cases run as table rows with a new dataset each, so
 * no value or state carries over from one row to the next.
 */
#include "platform/data/Fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "FakeDataSet.h"
#include "platform/CodePages.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"
#include "platform/data/PropertyStreams.h"

namespace {

using data::TField;
using data::TFieldType;
using fakeds::TFakeDataSet;

// A field of the type's framework class, in ds's list.
TField* MakeField(TFakeDataSet& ds, TFieldType type, const std::string& name, int size = 0) {
  // Goes through the class table, so the tests get the class the framework itself would pick for
  // the type. The dataset becomes the field's owner, and adding it to the list is a separate step.
  const data::TClassInfo* cls = data::DefaultFieldClass(type);
  auto* field = static_cast<TField*>(cls->NewComponent(&ds));
  field->SetFieldName(name);
  // Must come before Add: once in the list, a field refuses a new size while the double is in its
  // initial dsEdit state. Size 0 keeps the class's default.
  if (size > 0) field->SetSize(size);
  ds.fields.Add(field);
  return field;
}

std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> bytes;
  // Takes two digits per byte, so "6162e4" gives 0x61, 0x62, 0xE4. A single digit left at the end
  // is ignored.
  for (const char* p = hex; p[0] && p[1]; p += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

struct LayoutCase {
  TFieldType type;
  int size;
  std::function<void(TField&)> set;
  const char* bytes;  // hex, the value buffer exactly
};

// Checks the stored bytes and the buffer size without using a getter. Text takes Size + 1
// characters, the rest filled with zeros: "abcdefg" in size 5 is cut to "abcde" plus a zero, six
// bytes in all, and a wide text of size 3 takes (3 + 1) * 2 = 8. Smallint and word values still
// fill four bytes, and a boolean takes two.
TEST(Fields, ValueBuffersHaveThePlatformsLayouts) {
  // Shared by the date and the date-time row. The date field keeps the day alone, counted so that
  // 1 January of year 1 is day 1. Time is counted in milliseconds: 08:30:59 is 30659 seconds,
  // stored as 30659000.
  const rtl::TDateTime moment = rtl::EncodeDate(2024, 5, 1) + rtl::EncodeTime(12, 30, 15, 250);
  const LayoutCase cases[] = {
      {TFieldType::ftString, 5, [](TField& f) { f.SetAsString("ab\xE4"); }, "6162e4000000"},
      {TFieldType::ftString, 5, [](TField& f) { f.SetAsString("abcdefg"); }, "616263646500"},
      {TFieldType::ftFixedChar, 2, [](TField& f) { f.SetAsString("xy"); }, "787900"},
      {TFieldType::ftWideString, 3, [](TField& f) { f.SetAsWideString(u"A\u20AC"); }, "4100ac2000000000"},
      {TFieldType::ftWideString, 2, [](TField& f) { f.SetAsString("\x80xyz"); }, "ac2078000000"},
      {TFieldType::ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, "feffffff"},
      {TFieldType::ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, "ffff0000"},
      {TFieldType::ftInteger, 0, [](TField& f) { f.SetAsInteger(0x01020304); }, "04030201"},
      {TFieldType::ftAutoInc, 0, [](TField& f) { f.SetAsString("-1"); }, "ffffffff"},
      {TFieldType::ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(0x0102030405060708); }, "0807060504030201"},
      {TFieldType::ftFloat, 0, [](TField& f) { f.SetAsFloat(2.5); }, "0000000000000440"},
      {TFieldType::ftCurrency, 0, [](TField& f) { f.SetAsString("2.5"); }, "0000000000000440"},
      {TFieldType::ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, "ffff"},
      {TFieldType::ftBoolean, 0, [](TField& f) { f.SetAsString("f"); }, "0000"},
      {TFieldType::ftDate, 0, [](TField& f) { f.SetAsDateTime(rtl::EncodeDate(1, 1, 1)); }, "01000000"},
      {TFieldType::ftDate, 0, [](TField& f) { f.SetAsDateTime(0); }, "5a950a00"},
      {TFieldType::ftDate, 0, [&](TField& f) { f.SetAsDateTime(moment); }, "bf460b00"},
      {TFieldType::ftTime, 0, [](TField& f) { f.SetAsString("08:30:59"); }, "b8d1d301"},
      {TFieldType::ftDateTime, 0, [&](TField& f) { f.SetAsDateTime(moment); }, "0069c2ba2509cd42"},
      {TFieldType::ftGuid, 0, [](TField& f) { f.SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}"); },
       "7b30313233343536372d383941422d434445462d303132332d3435363738394142434445467d00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TFakeDataSet ds("Orders");
    TField* f = MakeField(ds, c.type, "F", c.size);
    // A fixed-length text has no type of its own at field level: its default class reports
    // ftString.
    EXPECT_EQ(f->DataType(), c.type == TFieldType::ftFixedChar ? TFieldType::ftString : c.type);
    c.set(*f);
    std::vector<uint8_t> expected = Hex(c.bytes);
    EXPECT_EQ(static_cast<size_t>(f->DataSize()), expected.size());
    EXPECT_EQ(ds.Bytes(*f), expected);
  }
}

struct FieldReadCase {
  TFieldType type;
  const char* bytes;
  const char* asString;
};

// The opposite direction: planted bytes read through AsString. It covers buffers the setters would
// not produce, such as a boolean of 2 or a text without its closing zero.
TEST(Fields, BuffersReadBack) {
  const FieldReadCase cases[] = {
      {TFieldType::ftBoolean, "0200", "True"},  // any bit set reads true
      {TFieldType::ftBoolean, "0000", "False"},
      {TFieldType::ftSmallint, "0080ffff", "-32768"},
      {TFieldType::ftWord, "ffff0000", "65535"},
      {TFieldType::ftDate, "bf460b00", "01.05.2024"},
      {TFieldType::ftTime, "b8d1d301", "08:30:59"},
      {TFieldType::ftDateTime, "0069c2ba2509cd42", "01.05.2024 12:30:15"},
      {TFieldType::ftDateTime, "0000000070999441", "01.01.0001"},  // day 1 at midnight: no time
      {TFieldType::ftDateTime, "000000000000f0bf", ""},  // negative: empty
      {TFieldType::ftDateTime, "0000000000408f40", ""},  // before day 1: empty
      {TFieldType::ftDate, "00000000", ""},
      {TFieldType::ftFloat, "9a9999999999b93f", "0.1"},
      {TFieldType::ftString, "41420043", "AB"},  // the text ends at the first zero
      {TFieldType::ftString, "41424344", "ABC"},  // a full buffer: its last byte ends it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TFakeDataSet ds("Orders");
    // Size 3 makes a text buffer of 3 + 1 = 4 bytes, the length of the planted rows. Other types
    // keep their fixed size.
    TField* f = MakeField(ds, c.type, "F", c.type == TFieldType::ftString ? 3 : 0);
    ds.Put(*f, Hex(c.bytes));
    // An empty expected text stands for null here, so a date-time before day 1 must report null as
    // well as read as empty.
    EXPECT_EQ(f->IsNull(), *c.asString == 0);
    EXPECT_EQ(f->AsString(), c.asString);
  }
}

// What each accessor gives or raises, per field type.
struct AccessCase {
  TFieldType type;
  const char* text;        // set through AsString
  const char* accessor;    // read through it
  const char* expected;    // the result as text, or the error message
};

// Turns the result of the named accessor into text so that one table can hold all types. A variant
// becomes its type number, a colon and its text, as in "3:-7" for an integer. A name not listed
// reads AsString.
std::string Read(TField& f, std::string_view accessor) {
  if (accessor == "AsInteger") return std::to_string(f.AsInteger());
  if (accessor == "AsLargeInt") return std::to_string(f.AsLargeInt());
  if (accessor == "AsFloat") return rtl::FloatToStr(f.AsFloat());
  if (accessor == "AsBoolean") return f.AsBoolean() ? "true" : "false";
  if (accessor == "AsDateTime") return rtl::FloatToStr(f.AsDateTime());
  if (accessor == "AsVariant") {
    rtl::Variant v = f.AsVariant();
    return std::to_string(v.VType) + ":" + data::VarToStr(v);
  }
  if (accessor == "AsWideString") return rtl::WideToAnsi(f.AsWideString());
  return f.AsString();
}

TEST(Fields, AccessorsConvertPerType) {
  // An empty text is a value for a string field (variant type 256) but null for an integer field
  // (variant type 1). Dates count from 30 December 1899 as day 0, so 29.12.1899 reads as -1, and
  // 18:00 is 18/24 = 0.75 of a day.
  const AccessCase cases[] = {
      {TFieldType::ftString, "42", "AsInteger", "42"},
      {TFieldType::ftString, "1.5", "AsFloat", "1.5"},
      {TFieldType::ftString, "True", "AsBoolean", "true"},
      {TFieldType::ftString, "abc", "AsInteger", "'abc' is not a valid integer value"},
      {TFieldType::ftString, "x", "AsVariant", "256:x"},
      {TFieldType::ftString, "", "AsVariant", "256:"},  // an empty text is a value
      {TFieldType::ftWideString, "x", "AsVariant", "8:x"},
      {TFieldType::ftInteger, "-7", "AsFloat", "-7"},
      {TFieldType::ftInteger, "-7", "AsVariant", "3:-7"},
      {TFieldType::ftInteger, "7", "AsBoolean", "Cannot access field 'F' as type Boolean"},
      {TFieldType::ftInteger, "", "AsVariant", "1:"},
      {TFieldType::ftSmallint, "7", "AsVariant", "2:7"},
      {TFieldType::ftLargeint, "9000000000", "AsString", "9000000000"},
      {TFieldType::ftLargeint, "9000000000", "AsVariant", "20:9000000000"},
      {TFieldType::ftLargeint, "9000000000", "AsInteger",
       "9000000000 is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647"},
      {TFieldType::ftFloat, "2.5", "AsInteger", "2"},  // half to even
      {TFieldType::ftFloat, "3.5", "AsLargeInt", "4"},
      {TFieldType::ftFloat, "2.5", "AsVariant", "5:2.5"},
      {TFieldType::ftFloat, "2,5", "AsFloat", "'2,5' is not a valid floating point value"},
      {TFieldType::ftCurrency, "2.5", "AsVariant", "6:2.5"},
      {TFieldType::ftBoolean, "TR", "AsString", "True"},
      {TFieldType::ftBoolean, "yes", "AsString", "'yes' is not a valid boolean value"},
      {TFieldType::ftBoolean, "true", "AsVariant", "11:True"},
      {TFieldType::ftBoolean, "true", "AsInteger", "Cannot access field 'F' as type Integer"},
      {TFieldType::ftDate, "29.12.1899", "AsFloat", "-1"},
      {TFieldType::ftDate, "31.02.2024", "AsString", "'31.02.2024' is not a valid date"},
      {TFieldType::ftTime, "18:00", "AsDateTime", "0.75"},
      {TFieldType::ftTime, "25:00", "AsString", "'25:00' is not a valid time"},
      {TFieldType::ftDateTime, "01.05.2024 12:30:15", "AsVariant", "7:01.05.2024 12:30:15"},
      {TFieldType::ftDateTime, "x", "AsString", "'x' is not a valid date and time"},
      {TFieldType::ftDateTime, "01.05.2024", "AsInteger", "Cannot access field 'F' as type Integer"},
      {TFieldType::ftMemo, "line", "AsString", "line"},
      {TFieldType::ftMemo, "line", "AsVariant", "256:line"},
      {TFieldType::ftWideMemo, "\xE4x", "AsWideString", "\xE4x"},
      {TFieldType::ftWideMemo, "\xE4x", "AsVariant", "8:\xE4x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.accessor);
    TFakeDataSet ds("Orders");
    TField* f = MakeField(ds, c.type, "F");
    std::string result;
    // Both the write and the read are inside, since a row may fail at either. "yes" is refused by
    // a boolean field when set, while "abc" is accepted by a string field and fails when read as
    // an integer.
    try {
      f->SetAsString(c.text);
      result = Read(*f, c.accessor);
    } catch (const rtl::Exception& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.expected);
  }
}

struct RangeCase {
  TFieldType type;
  int64_t value;
  const char* error;  // empty: accepted
};

// Writes 64-bit values, so that numbers beyond a field's own type arrive whole and are refused
// rather than wrapped. The last row is 2 to the power 31, one more than an integer field can hold.
TEST(Fields, IntegerFieldsKeepTheirRange) {
  const RangeCase cases[] = {
      {TFieldType::ftSmallint, 32767, ""},
      {TFieldType::ftSmallint, 40000, "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
      {TFieldType::ftWord, -1, "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"},
      {TFieldType::ftInteger, int64_t{1} << 31, "2147483648 is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TFakeDataSet ds("Orders");
    TField* f = MakeField(ds, c.type, "F");
    try {
      f->SetAsLargeInt(c.value);
      // Reached when nothing was raised, so a row that expects an error fails here if the value is
      // accepted.
      EXPECT_STREQ(c.error, "");
      EXPECT_EQ(f->AsLargeInt(), c.value);
    } catch (const data::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_TRUE(f->IsNull()) << "nothing was stored";
    }
  }
}

// Whether a write is allowed depends on the dataset's state, the field's kind and its read-only
// flag together. The same three fields are written in several states, and the order of the state
// changes matters because ds is shared throughout.
TEST(Fields, WritingFollowsTheDataSetsState) {
  TFakeDataSet ds("Orders");
  TField* name = MakeField(ds, TFieldType::ftString, "Name");
  TField* id = MakeField(ds, TFieldType::ftAutoInc, "Id");
  TField* calc = MakeField(ds, TFieldType::ftInteger, "Total");
  calc->SetFieldKind(data::TFieldKind::fkCalculated);
  id->SetReadOnly(true);
  // Gives the field a label different from its name: the refusal below names 'Number', not 'Id'.
  // The field without a label is named by its field name.
  id->SetDisplayLabel("Number");
  auto message = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const data::EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { id->SetAsInteger(1); }), "Field 'Number' cannot be modified");
  EXPECT_EQ(message([&] { calc->SetAsInteger(1); }), "Field 'Total' cannot be modified");
  // In browse state the refusal concerns the dataset and carries its name; the other refusals name
  // the field.
  ds.state = data::TDataSetState::dsBrowse;
  EXPECT_EQ(message([&] { name->SetAsString("x"); }), "Orders: Dataset not in edit or insert mode");
  ds.state = data::TDataSetState::dsSetKey;
  EXPECT_EQ(message([&] { id->SetAsInteger(1); }), "") << "a read-only field takes a key value";
  // While calculated fields are being computed the rule turns round: the calculated field takes a
  // value and the ordinary one is refused.
  ds.state = data::TDataSetState::dsCalcFields;
  EXPECT_EQ(message([&] { calc->SetAsInteger(2); }), "");
  EXPECT_EQ(message([&] { name->SetAsString("x"); }), "Field 'Name' cannot be modified");

  ds.state = data::TDataSetState::dsEdit;
  std::vector<std::string> log;
  // Validation runs before the store and gets the raw value buffer, or null for a clear. The cast
  // to text works because a string field's buffer ends with a zero. Raising an exception here
  // stops the write.
  name->OnValidate = [&](TField& f, const void* buffer) {
    log.push_back("validate " + f.FieldName() + (buffer ? " value" : " null"));
    if (buffer && std::string(static_cast<const char*>(buffer)) == "bad") throw data::EDatabaseError("refused");
  };
  name->OnChange = [&](TField& f) { log.push_back("change " + f.AsString()); };
  name->SetAsString("ok");
  EXPECT_THROW(name->SetAsString("bad"), data::EDatabaseError);
  name->Clear();
  // The refused "bad" leaves a validate entry with no change entry after it, so the stored value
  // was not touched. Clear passes through both events, and its change entry has no text because a
  // null field reads as empty.
  EXPECT_EQ(log, (std::vector<std::string>{"validate Name value", "change ok", "validate Name value", "validate Name null", "change "}));
  EXPECT_TRUE(name->IsNull());

  // Never added to a list, so it has no dataset whose state could be asked, and the write is
  // refused outright.
  data::TStringField orphan(nullptr);
  orphan.SetFieldName("Lost");
  EXPECT_EQ(message([&] { orphan.SetAsString("x"); }), "Field 'Lost' has no dataset");
}

TEST(Fields, SizeChangesOnlyWhileInactive) {
  TFakeDataSet ds("Orders");
  TField* name = MakeField(ds, TFieldType::ftString, "Name");
  EXPECT_EQ(name->Size(), 20);
  EXPECT_THROW(name->SetSize(10), data::EDatabaseError);  // the dataset is in edit state
  // From here the size may change, but it still has limits: 0 and 8193 are refused even while
  // inactive.
  ds.state = data::TDataSetState::dsInactive;
  name->SetSize(10);
  EXPECT_EQ(name->DataSize(), 11);
  EXPECT_THROW(name->SetSize(0), data::EDatabaseError);
  EXPECT_THROW(name->SetSize(8193), data::EDatabaseError);
  TField* guid = MakeField(ds, TFieldType::ftGuid, "G");
  // A GUID as text with braces has 32 digits, 4 dashes and 2 braces, 38 characters, and the field
  // accepts no shorter size.
  EXPECT_EQ(guid->Size(), 38);
  EXPECT_THROW(guid->SetSize(20), data::EDatabaseError);
}

TEST(Fields, BlobContentGoesThroughTheDataSetsStream) {
  TFakeDataSet ds("Orders");
  auto* memo = static_cast<data::TBlobField*>(MakeField(ds, TFieldType::ftMemo, "Notes"));
  auto* wide = static_cast<data::TBlobField*>(MakeField(ds, TFieldType::ftWideMemo, "Wide"));
  // Blob content lives outside the record buffer, so the field takes no bytes in it; reads and
  // writes go through CreateBlobStream instead.
  EXPECT_EQ(memo->DataSize(), 0);
  EXPECT_TRUE(memo->IsNull());
  // The explicit length keeps the zero byte inside the text. Unlike a string field, a memo does
  // not end its content at the first zero.
  memo->SetAsString(std::string("a\0b", 3));
  EXPECT_EQ(ds.blobs[memo], std::string("a\0b", 3));
  // The flag is set when the double opens the stream for writing.
  EXPECT_TRUE(memo->Modified());
  EXPECT_FALSE(memo->IsNull());
  EXPECT_EQ(memo->BlobSize(), 3);
  memo->Clear();
  EXPECT_TRUE(memo->IsNull());
  wide->SetAsWideString(u"\u4E2Dx\u00E4");
  EXPECT_EQ(ds.blobs[wide].size(), 6u) << "two bytes per character";
  EXPECT_EQ(wide->AsWideString(), u"\u4E2Dx\u00E4");
  // The first character has no counterpart in the single-byte code page and becomes a question
  // mark. The wide content itself is unharmed, as the line above shows.
  EXPECT_EQ(wide->AsString(), "?x\xE4");
  rtl::TMemoryStream out;
  memo->SetAsString("copy me");
  memo->SaveToStream(out);
  // Rewinds the stream after the save, so that loading begins at its first byte.
  out.SetPosition(0);
  auto* other = static_cast<data::TBlobField*>(MakeField(ds, TFieldType::ftBlob, "Raw"));
  other->LoadFromStream(out);
  EXPECT_EQ(other->AsString(), "copy me");
}

// Assigning converts between types, here the integer 12 to the text "12". A null source field and
// a null pointer both clear the target.
TEST(Fields, AssignCopiesTheValue) {
  TFakeDataSet ds("Orders");
  TField* a = MakeField(ds, TFieldType::ftInteger, "A");
  TField* b = MakeField(ds, TFieldType::ftString, "B");
  a->SetAsInteger(12);
  b->Assign(a);
  EXPECT_EQ(b->AsString(), "12");
  a->Clear();
  b->Assign(a);
  EXPECT_TRUE(b->IsNull());
  // Gives the field a value again; otherwise it would still be null from the step before and the
  // last check would prove nothing.
  b->SetAsString("5");
  b->Assign(nullptr);
  EXPECT_TRUE(b->IsNull());
}

TEST(Fields, FieldListFindsByNameAndRaisesTheFrameworksTexts) {
  TFakeDataSet ds("Orders");
  TField* a = MakeField(ds, TFieldType::ftString, "\xC4rger");
  TField* b = MakeField(ds, TFieldType::ftInteger, "Id");
  b->SetFieldNo(2);
  // The names are Windows-1252 bytes: 0xC4 and 0xE4 are the capital and small form of one letter,
  // so the search ignores case beyond ASCII too.
  EXPECT_EQ(ds.fields.FindField("\xE4RGER"), a);
  EXPECT_EQ(ds.fields.FieldByName("id"), b);
  EXPECT_EQ(ds.fields.FieldByNumber(2), b);
  EXPECT_EQ(b->Index(), 1);
  try {
    ds.fields.FieldByName("Missing");
    // Ends the test when the call above returns without raising; otherwise a missing exception
    // would go unnoticed.
    FAIL();
  } catch (const data::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Orders: Field 'Missing' not found");
  }
  try {
    // Two fields have the indexes 0 and 1, so 2 is the first index out of range.
    ds.fields.Fields(2);
    FAIL();
  } catch (const data::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Orders: Field index out of range");
  }
  // "ID" collides with "Id". The refused field must stay unattached, without a dataset, even
  // though ds is its owner: owning a field and listing it are separate.
  auto* dup = new data::TIntegerField(&ds);
  dup->SetFieldName("ID");
  EXPECT_THROW(ds.fields.Add(dup), data::EDatabaseError);
  EXPECT_EQ(dup->DataSet(), nullptr);
  // Destroying the first field closes the gap, so the second moves from index 1 to 0.
  delete a;  // a field destroyed leaves the list
  EXPECT_EQ(ds.fields.Count(), 1);
  EXPECT_EQ(b->Index(), 0);
}

// The datasets tell blob fields from others by IsBlob: it answers what the
// class answers, for every type that has a field class.
TEST(Fields, IsBlobAnswersForTheBlobClassesOnly) {
  TFakeDataSet ds("Orders");
  // Written out by hand as a second opinion beside the dynamic_cast check, so an IsBlob and a
  // class that are wrong in the same way still fail.
  const std::set<TFieldType> blobs = {TFieldType::ftBlob, TFieldType::ftMemo, TFieldType::ftGraphic,
                                      TFieldType::ftFmtMemo, TFieldType::ftTypedBinary, TFieldType::ftWideMemo};
  std::set<TFieldType> seen;
  for (int i = 0; i < data::kFieldTypeCount; ++i) {
    const auto type = static_cast<TFieldType>(i);
    if (data::DefaultFieldClass(type) == nullptr) continue;
    // The ordinal makes each name unique, since the list refuses duplicates.
    TField* field = MakeField(ds, type, "F" + std::to_string(i));
    EXPECT_EQ(field->IsBlob(), dynamic_cast<data::TBlobField*>(field) != nullptr) << data::FieldTypeNames()[i];
    EXPECT_EQ(field->IsBlob(), blobs.count(type) != 0) << data::FieldTypeNames()[i];
    if (field->IsBlob()) seen.insert(type);
  }
  // Types without a field class are skipped in the loop, so a blob type that lost its class would
  // pass unnoticed there. Comparing the sets catches it.
  EXPECT_EQ(seen, blobs);
}

// Pins the numbers themselves: inserting an enumerator in the middle would shift those after it.
// The name table is indexed by the same number, so it must keep the same order.
TEST(Fields, FieldTypeOrdinalsAreThePlatforms) {
  EXPECT_EQ(static_cast<int>(TFieldType::ftString), 1);
  EXPECT_EQ(static_cast<int>(TFieldType::ftSmallint), 2);
  EXPECT_EQ(static_cast<int>(TFieldType::ftDateTime), 11);
  EXPECT_EQ(static_cast<int>(TFieldType::ftAutoInc), 14);
  EXPECT_EQ(static_cast<int>(TFieldType::ftWideString), 24);
  EXPECT_EQ(static_cast<int>(TFieldType::ftLargeint), 25);
  EXPECT_EQ(static_cast<int>(TFieldType::ftGuid), 35);
  EXPECT_EQ(static_cast<int>(TFieldType::ftWideMemo), 39);
  EXPECT_EQ(data::FieldTypeNames()[static_cast<int>(TFieldType::ftLargeint)], "ftLargeint");
}

}  // namespace

namespace {

// Writes a form with three fields as text, reads it into an empty component and compares. The
// fields are a plain one, a calculated one and a lookup one, so properties that differ from their
// defaults are covered on each.
TEST(Fields, PersistentFieldsReadBackFromAPropertyStream) {
  // Registration comes first because the reader has to create components from the class names
  // found in the text.
  data::RegisterFieldClasses();
  data::RegisterClass(data::TComponent::StaticClass());
  data::TComponent form(nullptr);
  form.SetName("Form1");
  auto* name = new data::TStringField(&form);
  name->SetName("Table1Name");
  name->SetFieldName("Name");
  name->SetSize(30);
  name->SetDisplayLabel("Customer name");
  name->SetRequired(true);
  auto* total = new data::TFloatField(&form);
  total->SetName("Table1Total");
  total->SetFieldName("Total");
  total->SetFieldKind(data::TFieldKind::fkCalculated);
  total->SetVisible(false);
  auto* lookup = new data::TStringField(&form);
  lookup->SetName("Table1City");
  lookup->SetFieldKind(data::TFieldKind::fkLookup);
  // The lookup dataset is the form itself, so the text holds a reference to the root. After
  // reading it must point to the new root, copy, and not back to form.
  lookup->SetLookupDataSet(&form);
  lookup->SetKeyFields("CityId");
  lookup->SetLookupKeyFields("Id");
  lookup->SetLookupResultField("City");
  lookup->SetLookupCache(true);
  std::string text = data::WriteComponentText(form);
  EXPECT_NE(text.find("LookupCache = True"), std::string::npos) << text;
  // The other two fields have the default False, and a property at its default is not written.
  EXPECT_EQ(text.find("LookupCache = False"), std::string::npos) << text;

  data::TComponent copy(nullptr);
  // Set before reading, so the components created by the reader take on the designing state, which
  // is checked on the first field below.
  copy.SetDesigning(true);
  data::ReadComponentText(text, copy);
  ASSERT_EQ(copy.ComponentCount(), 3);
  auto* n = dynamic_cast<data::TStringField*>(copy.FindComponent("Table1Name"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->FieldName(), "Name");
  EXPECT_EQ(n->Size(), 30);
  EXPECT_EQ(n->DisplayName(), "Customer name");
  EXPECT_TRUE(n->Required());
  EXPECT_TRUE(n->InState(data::csDesigning));
  auto* t = dynamic_cast<data::TFloatField*>(copy.FindComponent("Table1Total"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FieldKind(), data::TFieldKind::fkCalculated);
  EXPECT_FALSE(t->Visible());
  auto* l = dynamic_cast<data::TStringField*>(copy.FindComponent("Table1City"));
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->Lookup());
  EXPECT_EQ(l->LookupDataSet(), &copy);
  EXPECT_EQ(l->LookupResultField(), "City");
  EXPECT_TRUE(l->LookupCache());
  // Writing the copy again must give the same text, which covers the written properties that have
  // no check of their own.
  EXPECT_EQ(data::WriteComponentText(copy), text);

  // A lookup dataset that goes away leaves no dangling reference.
  auto* other = new data::TComponent(nullptr);
  l->SetLookupDataSet(other);
  delete other;
  EXPECT_EQ(l->LookupDataSet(), nullptr);
}

}  // namespace

namespace {

// Number types align right, the others left. An explicit width or alignment replaces the default,
// and a width of 0 restores it rather than hiding the column.
TEST(Fields, DisplayWidthAndAlignmentDefaultByType) {
  struct Case {
    TFieldType type;
    int width;
    data::TAlignment alignment;
  };
  const Case cases[] = {
      {TFieldType::ftString, 20, data::TAlignment::taLeftJustify},
      {TFieldType::ftSmallint, 6, data::TAlignment::taRightJustify},
      {TFieldType::ftInteger, 11, data::TAlignment::taRightJustify},
      {TFieldType::ftWord, 5, data::TAlignment::taRightJustify},
      {TFieldType::ftLargeint, 15, data::TAlignment::taRightJustify},
      {TFieldType::ftFloat, 10, data::TAlignment::taRightJustify},
      {TFieldType::ftBoolean, 5, data::TAlignment::taLeftJustify},
      {TFieldType::ftDate, 10, data::TAlignment::taLeftJustify},
      {TFieldType::ftDateTime, 18, data::TAlignment::taLeftJustify},
      {TFieldType::ftMemo, 10, data::TAlignment::taLeftJustify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TFakeDataSet ds("T");
    TField& field = *MakeField(ds, c.type, "F");
    EXPECT_EQ(field.DisplayWidth(), c.width);
    EXPECT_EQ(field.Alignment(), c.alignment);
    field.SetDisplayWidth(40);
    field.SetAlignment(data::TAlignment::taCenter);
    EXPECT_EQ(field.DisplayWidth(), 40);
    EXPECT_EQ(field.Alignment(), data::TAlignment::taCenter);
    field.SetDisplayWidth(0);  // the default again
    EXPECT_EQ(field.DisplayWidth(), c.width);
  }
}

// A float field's display format: "0" and "0." with decimal places show
// the value with exactly that many decimals; the value and AsString stay
// as they are; a format of another kind is refused.
TEST(Fields, FloatDisplayFormatShowsEveryDecimal) {
  // The third member holds either the text shown or the message of the refusal, so accepted and
  // refused formats share one table.
  struct Case {
    const char* format;
    const char* value;
    const char* shown;  // or the refusal
  };
  // Display rounds halves away from zero: 2.5 under "0" shows 3, while AsInteger of the same value
  // gives 2. The value 0.125 is exact in binary, so its row is a true tie. -0.01 with one decimal
  // rounds to zero and loses its sign.
  const Case cases[] = {
      {"", "1.5", "1.5"},
      {"0.00", "1.5", "1.50"},
      {"0.00", "3.5", "3.50"},
      {"0.00", "1234.567", "1234.57"},
      {"0.00", "0.125", "0.13"},  // half away from zero
      {"0.00", "-0.125", "-0.13"},
      {"0.0", "-0.01", "0.0"},  // no negative zero
      {"0", "2.5", "3"},
      {"0.000", "7", "7.000"},
      {"0.00", "", ""},  // null
      {"#,##0.00", "1.5", "'#,##0.00' is not a display format for floating point values"},
      {"0.0#", "1.5", "'0.0#' is not a display format for floating point values"},
      {"0.0000000000000000000", "1", "'0.0000000000000000000' is not a display format for floating point values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.value);
    TFakeDataSet ds("Prices");
    auto& field = dynamic_cast<data::TFloatField&>(*MakeField(ds, TFieldType::ftFloat, "F"));
    field.SetAsString(c.value);
    std::string shown;
    try {
      field.SetDisplayFormat(c.format);
      shown = field.DisplayText();
    } catch (const rtl::Exception& e) {
      // SetDisplayFormat itself refuses the format, so DisplayText is not reached, and the field
      // must still have its earlier, empty format.
      shown = e.what();
      EXPECT_EQ(field.DisplayFormat(), "") << "a refused format is not taken";
    }
    EXPECT_EQ(shown, c.shown);
    // Formatting is for display alone: AsString gives the unrounded value again, 1234.567 and not
    // 1234.57.
    EXPECT_EQ(field.AsString(), c.value);
  }
  // The settings' decimal separator.
  TFakeDataSet ds("Prices");
  auto& field = dynamic_cast<data::TFloatField&>(*MakeField(ds, TFieldType::ftFloat, "F"));
  field.SetAsFloat(1.5);
  field.SetDisplayFormat("0.00");
  // The settings are shared beyond this field, so they are saved here and put back at the end;
  // otherwise later tests would run with a decimal comma. EXPECT_EQ goes on after a mismatch, so
  // the restoring line is still reached.
  const rtl::TFormatSettings saved = data::FormatSettings();
  rtl::TFormatSettings comma = saved;
  comma.DecimalSeparator = ',';
  data::SetFormatSettings(comma);
  EXPECT_EQ(field.DisplayText(), "1,50");
  data::SetFormatSettings(saved);
}

// Names compare as the engine compares the names it stores: ASCII letters
// and the Windows-1252 letters with a case partner in its own range
// (0xC0-0xDE, 0xE0-0xFE, 0xFF with 0x9F), nothing else.
TEST(FieldNames, CompareAsTheEngineComparesNamesAndTrimBlanksAndControls) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Case partners in this range lie 0x20 apart, as 0xD6 and 0xF6 do. 0xD7 and 0xF7 have the same
  // distance but are no letters, so plain arithmetic on the code would match them wrongly. 0x9F
  // with 0xFF is the pair outside that pattern, while 0x8A and 0x9A stay different. A trailing
  // blank counts: comparing does not trim.
  const Case cases[] = {
      {"Name", "nAME", true},   {"\xD6l", "\xF6l", true},  {"\xC0\xDE", "\xE0\xFE", true},
      {"\x9F", "\xFF", true},   {"\xD7", "\xF7", false},   // multiplication and division signs
      {"\x8A", "\x9A", false},  {"\xB5", "?", false},       // S caron, micro sign
      {"\xDF", "SS", false},    {"Name", "Name ", false}, {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(data::SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
  // Blanks and control characters go from both ends, while a blank inside the name stays. A text
  // of nothing else becomes empty.
  EXPECT_EQ(data::Trim(" \t Name\r\n "), "Name");
  EXPECT_EQ(data::Trim("A b"), "A b");
  EXPECT_EQ(data::Trim(" \x01 "), "");
  EXPECT_EQ(data::Trim("\xA0x\xA0"), "\xA0x\xA0") << "a no-break space is a character of the name";
}

}  // namespace
