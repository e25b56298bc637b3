// Field data, editing and posting of the dataset base over real tables of
// both database kinds: every column type through the engine's record-field
// calls, the acceptance values, insert, edit, post, cancel and delete with
// constraints, expressions, and a failure at each engine call of a post
// (the record, its memos and blobs are all stored or none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "DataSetFixture.h"
#include "QlnDataSetFields.h"
#include "QlnEngineCalls.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlExceptions.h"
#include "platform/data/DbValues.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using dstest::TableDataSet;

// A place lookup that places no column, which leaves every value to the
// engine's record-field calls.
int16_t NoPlace(int16_t, int32_t, TQlnFieldPlace* place) {
  *place = TQlnFieldPlace{};
  return 0;
}

class DataSetFields : public DataSetTest {
 protected:
  // A new table types.dat of every column type the record-field calls
  // carry, and an open dataset on it.
  std::unique_ptr<TableDataSet> OpenNewTypes() {
    Create("types.dat", {CField("Str", QLN_FT_STRING, 20), CField("Int", QLN_FT_INTEGER, 0, "", 8),
                         CField("Small", QLN_FT_SMALLINT, 0), CField("Flt", QLN_FT_FLOAT, 10 * 16 + 2),
                         CField("Byt", QLN_FT_BYTE, 0), CField("Bool", QLN_FT_BOOLEAN, 0),
                         CField("Dat", QLN_FT_DATE, 0), CField("Tim", QLN_FT_TIME, 0),
                         CField("DTm", QLN_FT_DATETIME, 0), CField("WStr", QLN_FT_WIDESTRING, 200),
                         CField("Big", QLN_FT_INT64, 0), CField("Enm", QLN_FT_ENUM, 0, "red;green;blue"),
                         CField("Gid", QLN_FT_GUID, 0)});
    auto ds = DataSet("types.dat");
    ds->Open();
    return ds;
  }
  // A dataset on table whose columns the engine does not place: every
  // value goes through the engine's record-field calls.
  std::unique_ptr<TableDataSet> UnplacedDataSet(const std::string& table) {
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnTableGetFieldPlace = &NoPlace;
    QlnEngineCalls::TScopedEngineCalls scoped(calls);
    auto ds = DataSet(table);
    ds->Open();
    return ds;
  }
  // The raw value of column fieldNo of record recNo as the engine holds it.
  template <class T>
  T Raw(const std::string& table, int recNo, int fieldNo, int32_t mode, bool* isNull = nullptr) {
    const int16_t cursor = Cursor(table);
    EXPECT_EQ(QlnTableSetRecNo(cursor, recNo), recNo);
    T value{};
    int32_t null = 0;
    EXPECT_EQ(QlnTableGetRecordField(cursor, nullptr, fieldNo, mode, &value, sizeof value, &null), 0);
    if (isNull != nullptr) *isNull = null != 0;
    EXPECT_EQ(QlnTableDelete(cursor), 0);
    return value;
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetFields, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetFields, EveryTypeIsWrittenAndReadBack) {
  auto ds = OpenNewTypes();
  EXPECT_NE(dynamic_cast<QlnDataSet::TQlnLargeIntField*>(ds->FieldByName("Big")), nullptr);
  const rtl::TDateTime when = rtl::EncodeDate(2024, 2, 29) + 13.0 / 24 + 45.0 / 1440 + 10.0 / 86400;
  ds->Append();
  ds->FieldByName("Str")->SetAsString("hello");
  ds->FieldByName("Int")->SetAsInteger(-123456);
  ds->FieldByName("Small")->SetAsInteger(-300);
  ds->FieldByName("Flt")->SetAsFloat(3.25);
  ds->FieldByName("Byt")->SetAsInteger(200);
  ds->FieldByName("Bool")->SetAsBoolean(true);
  ds->FieldByName("Dat")->SetAsDateTime(rtl::EncodeDate(1999, 12, 31));
  ds->FieldByName("DTm")->SetAsDateTime(when);
  ds->FieldByName("WStr")->SetAsWideString(u"\u00e9t\u00e9 \u4e2d");
  ds->FieldByName("Big")->SetAsVariant(data::VarFromInt64(int64_t{1} << 40));
  ds->FieldByName("Enm")->SetAsString("green");
  ds->FieldByName("Gid")->SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  ds->Post();
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Str")->AsString(), "hello");
  EXPECT_EQ(ds->FieldByName("Int")->AsInteger(), -123456);
  EXPECT_EQ(ds->FieldByName("Small")->AsInteger(), -300);
  EXPECT_DOUBLE_EQ(ds->FieldByName("Flt")->AsFloat(), 3.25);
  EXPECT_EQ(ds->FieldByName("Byt")->AsInteger(), 200);
  EXPECT_TRUE(ds->FieldByName("Bool")->AsBoolean());
  EXPECT_EQ(ds->FieldByName("Dat")->AsDateTime(), rtl::EncodeDate(1999, 12, 31));
  EXPECT_NEAR(ds->FieldByName("DTm")->AsDateTime(), when, 1e-8);
  EXPECT_EQ(ds->FieldByName("WStr")->AsWideString(), u"\u00e9t\u00e9 \u4e2d");
  EXPECT_EQ(ds->FieldByName("Big")->AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(ds->FieldByName("Enm")->AsString(), "green");
  // The engine's ordinal of the text is what the record holds.
  EXPECT_EQ(Raw<uint8_t>("types.dat", 1, 12, 0), ds->GetEnumValue(12, "green"));
  EXPECT_GT(ds->GetEnumValue(12, "blue"), ds->GetEnumValue(12, "green"));
  EXPECT_EQ(ds->FieldByName("Gid")->AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Cleared values read as empty.
  ds->Edit();
  ds->FieldByName("Int")->Clear();
  ds->FieldByName("Enm")->SetAsString("");
  ds->FieldByName("DTm")->Clear();
  ds->Post();
  EXPECT_TRUE(ds->FieldByName("Int")->IsNull());
  EXPECT_TRUE(ds->FieldByName("Enm")->IsNull());
  EXPECT_TRUE(ds->FieldByName("DTm")->IsNull());
}

// The engine's field reader, counted.
int fieldReads = 0;
std::vector<int32_t> fieldsRead;
int16_t CountedFieldRead(int16_t table, const void* record, int32_t fieldNo, int32_t mode, void* dest, int32_t size,
                         int32_t* isNull) {
  ++fieldReads;
  fieldsRead.push_back(fieldNo);
  return QlnTableGetRecordField(table, record, fieldNo, mode, dest, size, isNull);
}
int placeAsks = 0;
int16_t CountedPlace(int16_t table, int32_t fieldNo, TQlnFieldPlace* place) {
  ++placeAsks;
  return QlnTableGetFieldPlace(table, fieldNo, place);
}

// Every field of the current record as it reads: its text, a float's
// bits as well, or "null".
std::vector<std::string> Shown(data::TDataSet& ds) {
  std::vector<std::string> shown;
  for (int i = 0; i < ds.Fields().Count(); ++i) {
    const data::TField& field = *ds.Fields().Fields(i);
    std::string text = field.IsNull() ? "null" : field.AsString();
    if (!field.IsNull() && field.DataType() == data::TFieldType::ftFloat) {
      const double value = field.AsFloat();
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      text += "|" + std::to_string(bits);
    }
    shown.push_back(field.FieldName() + "=" + text);
  }
  return shown;
}

// Plain columns are read out of the dataset's record buffer, where the
// engine places them: every such type reads as the engine's field reader
// reads it (a dataset whose columns are not placed), with nulls, the
// extremes and odd stored bytes (a boolean of 2, a text's length byte
// beyond its column), while browsing both ways and in an edit.
TEST_P(DataSetFields, PlacedFieldsReadAsTheEngineReadsThem) {
  Create("plain.dat", {CField("Str", QLN_FT_STRING, 20), CField("Whole", QLN_FT_INTEGER, 0),
                       CField("WholeN", QLN_FT_INTEGER, 0, "", 8), CField("Small", QLN_FT_SMALLINT, 0),
                       CField("SmallN", QLN_FT_SMALLINT, 0, "", 8), CField("Flt", QLN_FT_FLOAT, 10 * 16 + 2),
                       CField("FltN", QLN_FT_FLOAT, 0, "", 8), CField("Byt", QLN_FT_BYTE, 0, "", 8),
                       CField("Bool", QLN_FT_BOOLEAN, 0), CField("BoolN", QLN_FT_BOOLEAN, 0, "", 8),
                       CField("Big", QLN_FT_INT64, 0, "", 8), CField("Dat", QLN_FT_DATE, 0)});
  const std::vector<std::string> names = {"Str",  "Whole", "WholeN",  "Small", "SmallN", "Flt",
                                          "FltN", "Byt", "Bool", "BoolN", "Big",    "Dat"};
  const int16_t cursor = Cursor("plain.dat");
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"hello", "-2147483647", "7", "-32768", "-1", "-1.5", "2.25", "255", "True", "False",
            "-9223372036854775807", "12.03.2000"},
           {"abcdefghijklmnopqrst", "2147483647", "", "32767", "", "0", "", "0", "False", "", "9223372036854775807", ""},
           {"", "0", "0", "0", "0", "1e300", "-0", "", "", "True", "", ""}}) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!row[i].empty()) {
        ASSERT_EQ(QlnTableSetStr(cursor, names[i].c_str(), row[i].c_str()), 0) << names[i];
      }
    }
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  }
  // A record of odd bytes: a boolean holding 2, a text whose length byte
  // says more than its column holds.
  std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(cursor)));
  ASSERT_EQ(QlnTableInitRecord(cursor, record.data()), 0);
  TQlnFieldPlace str{}, flag{};
  ASSERT_EQ(QlnTableGetFieldPlace(cursor, 1, &str), 0);
  ASSERT_EQ(QlnTableGetFieldPlace(cursor, 9, &flag), 0);
  ASSERT_EQ(str.Form, QLN_PLACE_SHORT_TEXT);
  ASSERT_EQ(flag.Form, QLN_PLACE_UINT8);
  record[static_cast<size_t>(str.Offset)] = 250;
  std::memset(record.data() + str.Offset + 1, 'z', static_cast<size_t>(str.Length - 1));
  record[static_cast<size_t>(flag.Offset)] = 2;
  ASSERT_EQ(QlnTableAppend(cursor), 0);
  ASSERT_EQ(QlnTableSetRecord(cursor, record.data()), 0);
  ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  ASSERT_EQ(QlnTableDelete(cursor), 0);

  auto placed = DataSet("plain.dat");
  placed->Open();
  std::unique_ptr<TableDataSet> asked = UnplacedDataSet("plain.dat");
  QlnEngineCalls::TQlnEngineCalls counting = QlnEngineCalls::RealEngine();
  counting.QlnTableGetRecordField = &CountedFieldRead;
  QlnEngineCalls::TScopedEngineCalls scoped(counting);
  for (const bool forward : {true, false}) {
    std::vector<std::vector<std::string>> viaPlaces, viaEngine;
    fieldsRead.clear();
    for (forward ? placed->First() : placed->Last(); forward ? !placed->Eof() : !placed->Bof();
         forward ? placed->Next() : placed->Prior())
      viaPlaces.push_back(Shown(*placed));
    // Only the date (column 12) went through the engine, at each record.
    EXPECT_GE(fieldsRead.size(), 4u);
    EXPECT_EQ(std::count(fieldsRead.begin(), fieldsRead.end(), 12), static_cast<std::ptrdiff_t>(fieldsRead.size()));
    for (forward ? asked->First() : asked->Last(); forward ? !asked->Eof() : !asked->Bof();
         forward ? asked->Next() : asked->Prior())
      viaEngine.push_back(Shown(*asked));
    ASSERT_EQ(viaPlaces.size(), 4u);
    EXPECT_EQ(viaPlaces, viaEngine);
  }
  placed->First();
  EXPECT_EQ(placed->FieldByName("Big")->AsLargeInt(), -9223372036854775807);
  EXPECT_EQ(placed->FieldByName("Small")->AsInteger(), -32768);
  placed->Last();
  EXPECT_EQ(placed->FieldByName("Str")->AsString(), std::string(20, 'z'));
  EXPECT_TRUE(placed->FieldByName("Bool")->AsBoolean());
  // An edit reads its own buffer.
  placed->First();
  placed->Edit();
  placed->FieldByName("WholeN")->Clear();
  placed->FieldByName("Small")->SetAsInteger(-7);
  placed->FieldByName("Str")->SetAsString("edited");
  placed->FieldByName("FltN")->SetAsFloat(0.125);
  EXPECT_TRUE(placed->FieldByName("WholeN")->IsNull());
  EXPECT_EQ(placed->FieldByName("Small")->AsInteger(), -7);
  EXPECT_EQ(placed->FieldByName("Str")->AsString(), "edited");
  EXPECT_EQ(placed->FieldByName("FltN")->AsFloat(), 0.125);
  placed->Cancel();
  EXPECT_EQ(placed->FieldByName("WholeN")->AsInteger(), 7);
  EXPECT_EQ(placed->FieldByName("Str")->AsString(), "hello");
}

// The engine's field writer, counted.
int fieldWrites = 0;
int16_t CountedFieldWrite(int16_t table, void* record, int32_t fieldNo, int32_t mode, const void* value,
                          uint8_t isNull) {
  ++fieldWrites;
  return QlnTableSetRecordField(table, record, fieldNo, mode, value, isNull);
}

// Every stored record of a table, byte by byte.
std::vector<std::vector<uint8_t>> StoredRecords(int16_t cursor) {
  std::vector<std::vector<uint8_t>> records;
  for (int32_t recNo = 1; QlnTableSetRecNo(cursor, recNo) == recNo; ++recNo) {
    std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(cursor)));
    EXPECT_EQ(QlnTableGetRecord(cursor, record.data()), 0);
    records.push_back(std::move(record));
  }
  EXPECT_EQ(QlnTableDelete(cursor), 0);
  return records;
}

// Once the engine has taken a value of a plain column, the dataset writes
// the column's later values into its record itself: the records it stores
// so, appended and edited, are byte for byte those of a dataset whose
// every value goes through the engine (one whose columns are not placed),
// with the extremes, texts empty, full and too long, a null and a value
// after it.
TEST_P(DataSetFields, PlacedFieldsWriteAsTheEngineWritesThem) {
  const std::vector<TQlnFieldSpec> columns = {
      CField("Str", QLN_FT_STRING, 20),       CField("Whole", QLN_FT_INTEGER, 0),
      CField("WholeN", QLN_FT_INTEGER, 0, "", 8), CField("Flt", QLN_FT_FLOAT, 10 * 16 + 2),
      CField("FltN", QLN_FT_FLOAT, 0, "", 8),  CField("Big", QLN_FT_INT64, 0, "", 8),
      CField("Small", QLN_FT_SMALLINT, 0)};
  Create("placed.dat", columns);
  Create("asked.dat", columns);
  struct TRow {
    const char* Str;
    int32_t Whole;
    std::optional<int32_t> WholeN;
    double Flt;
    std::optional<double> FltN;
    std::optional<int64_t> Big;
  };
  const std::vector<TRow> rows = {
      {"first", 1, 2, 3.5, 4.25, 5},
      {"", INT32_MIN, INT32_MAX, -0.0, 1e300, INT64_MIN + 1},
      {"abcdefghijklmnopqrst", -1, std::nullopt, -2.5e-300, std::nullopt, std::nullopt},
      {"abcdefghijklmnopqrstuvwxyz", 0, 0, 0.1, -0.0, INT64_MAX},
      {"x", 7, -7, 1.0 / 3, 2.0 / 3, -1},
  };
  const auto write = [](data::TDataSet& ds, const TRow& row) {
    ds.FieldByName("Str")->SetAsString(row.Str);
    ds.FieldByName("Whole")->SetAsInteger(row.Whole);
    if (row.WholeN) ds.FieldByName("WholeN")->SetAsInteger(*row.WholeN);
    else ds.FieldByName("WholeN")->Clear();
    ds.FieldByName("Flt")->SetAsFloat(row.Flt);
    if (row.FltN) ds.FieldByName("FltN")->SetAsFloat(*row.FltN);
    else ds.FieldByName("FltN")->Clear();
    if (row.Big) ds.FieldByName("Big")->SetAsVariant(data::VarFromInt64(*row.Big));
    else ds.FieldByName("Big")->Clear();
    ds.FieldByName("Small")->SetAsInteger(-3);
  };
  std::unique_ptr<TableDataSet> asked = UnplacedDataSet("asked.dat");
  auto placed = DataSet("placed.dat");
  placed->Open();
  QlnEngineCalls::TQlnEngineCalls counting = QlnEngineCalls::RealEngine();
  counting.QlnTableSetRecordField = &CountedFieldWrite;
  QlnEngineCalls::TScopedEngineCalls scoped(counting);
  // Appended, then each record edited with the values of the one after it.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    for (data::TDataSet* ds : {static_cast<data::TDataSet*>(asked.get()), static_cast<data::TDataSet*>(placed.get())}) {
      fieldWrites = 0;
      ds->Append();
      write(*ds, rows[i]);
      ds->Post();
      // After the first record only the small integer and the nulls went
      // through the engine.
      if (ds == placed.get() && i > 0) {
        const int nulls = !rows[i].WholeN + !rows[i].FltN + !rows[i].Big;
        EXPECT_EQ(fieldWrites, 1 + nulls);
      }
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    for (data::TDataSet* ds : {static_cast<data::TDataSet*>(asked.get()), static_cast<data::TDataSet*>(placed.get())}) {
      ds->First();
      ds->MoveBy(static_cast<int>(i));
      ds->Edit();
      write(*ds, rows[(i + 1) % rows.size()]);
      ds->Post();
    }
  }
  const std::vector<std::vector<uint8_t>> viaPlaces = StoredRecords(Cursor("placed.dat"));
  const std::vector<std::vector<uint8_t>> viaEngine = StoredRecords(Cursor("asked.dat"));
  ASSERT_EQ(viaPlaces.size(), rows.size());
  EXPECT_EQ(viaPlaces, viaEngine);
  placed->Close();
  asked->Close();
}

// A walk through a table reads its plain fields without an engine call per
// value, forward and back, and every value in its order: the place of a
// column is asked once, at its first read after the open.
TEST_P(DataSetFields, AWalkReadsPlainFieldsWithoutAFieldCallPerValue) {
  CreateNumbers("walk.dat", 300);
  auto ds = DataSet("walk.dat");
  QlnEngineCalls::TQlnEngineCalls counting = QlnEngineCalls::RealEngine();
  counting.QlnTableGetRecordField = &CountedFieldRead;
  counting.QlnTableGetFieldPlace = &CountedPlace;
  QlnEngineCalls::TScopedEngineCalls scoped(counting);
  placeAsks = 0;
  ds->Open();
  for (const bool forward : {true, false}) {
    fieldReads = 0;
    std::vector<std::pair<int, std::string>> rows;
    for (forward ? ds->First() : ds->Last(); forward ? !ds->Eof() : !ds->Bof(); forward ? ds->Next() : ds->Prior())
      rows.emplace_back(ds->FieldByName("Id")->AsInteger(), ds->FieldByName("Name")->AsString());
    if (!forward) std::reverse(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 300u);
    for (int id = 1; id <= 300; ++id) EXPECT_EQ(rows[static_cast<size_t>(id - 1)], std::make_pair(id, "n" + std::to_string(id)));
    EXPECT_EQ(fieldReads, 0);
    EXPECT_EQ(placeAsks, 2);
  }
  // Opened again, the places are asked again.
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 1);
  EXPECT_EQ(placeAsks, 3);
}

TEST_P(DataSetFields, TheAcceptanceValues) {
  auto ds = OpenNewTypes();
  ds->Append();
  ds->FieldByName("Tim")->SetAsDateTime((8 * 3600 + 30 * 60 + 59) / 86400.0);
  ds->FieldByName("WStr")->SetAsWideString(std::u16string(200, u'w'));
  ds->Post();
  // 08:30:59 is kept as 510 minutes and reads 08:30:00.
  EXPECT_EQ(Raw<int16_t>("types.dat", 1, 8, 0), 510);
  EXPECT_NEAR(ds->FieldByName("Tim")->AsDateTime(), (8 * 3600 + 30 * 60) / 86400.0, 1e-9);
  // A wide string of 200 characters keeps 127.
  EXPECT_EQ(ds->FieldByName("WStr")->AsWideString(), std::u16string(127, u'w'));
  // A boolean column holding 2 reads true.
  const int16_t cursor = Cursor("types.dat");
  std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(cursor)));
  ASSERT_EQ(QlnTableInitRecord(cursor, record.data()), 0);
  const uint8_t two = 2;
  ASSERT_EQ(QlnTableSetRecordField(cursor, record.data(), 6, 0, &two, 0), 0);
  ASSERT_EQ(QlnTableAppend(cursor), 0);
  ASSERT_EQ(QlnTableSetRecord(cursor, record.data()), 0);
  ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  ASSERT_EQ(QlnTableDelete(cursor), 0);
  ds->Refresh();
  ds->Last();
  EXPECT_EQ(Raw<uint8_t>("types.dat", 2, 6, 0), 2);
  EXPECT_TRUE(ds->FieldByName("Bool")->AsBoolean());
}

TEST_P(DataSetFields, ValuesAColumnCannotHoldAreRefusedBeforeAnythingIsWritten) {
  auto ds = OpenNewTypes();
  ds->Append();
  ds->FieldByName("Byt")->SetAsInteger(7);
  // A byte column: 300 would be kept as 44 if it were cut.
  EXPECT_EQ(Message([&] { ds->FieldByName("Byt")->SetAsInteger(300); }),
            "300 is not a valid value for field 'Byt'. The allowed range is 0 to 255");
  EXPECT_EQ(ds->FieldByName("Byt")->AsInteger(), 7);
  EXPECT_EQ(Message([&] { ds->FieldByName("Enm")->SetAsString("purple"); }),
            "'purple' is not a valid enumeration value.");
  EXPECT_TRUE(ds->FieldByName("Enm")->IsNull());
  EXPECT_NE(Message([&] { (void)ds->GetEnumValue(99, "red"); }).find("Retrieving enumeration value red"),
            std::string::npos);
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 0);
}

TEST_P(DataSetFields, InsertEditPostCancelAndDelete) {
  CreateNumbers("numbers.dat", 3);
  auto ds = DataSet("numbers.dat");
  ds->Open();
  // Cancelling an insert returns to the record it stood on.
  ds->SetRecNoValue(2);
  ds->Insert();
  EXPECT_EQ(ds->State(), data::TDataSetState::dsInsert);
  ds->FieldByName("Id")->SetAsInteger(50);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 2);
  EXPECT_EQ(ds->RecordCount(), 3);
  // An append is stored and shown.
  ds->Append();
  ds->FieldByName("Id")->SetAsInteger(4);
  ds->FieldByName("Name")->SetAsString("four");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "four");
  EXPECT_EQ(ds->RecordCount(), 4);
  // An edit starts from the stored values and a cancel keeps them.
  ds->First();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("changed");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "n1");
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("one");
  ds->Post();
  ds->Refresh();
  ds->First();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "one");
  // AppendRecord stores in one step.
  ds->AppendRecord({data::VarFromInteger(5), data::VarFromString("five")});
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 5);
  // Deleting every record ends after the last with no active record.
  while (!ds->IsEmpty()) ds->Delete();
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->RecordCount(), 0);
}

TEST_P(DataSetFields, ConstraintsAreCheckedOnThePostedRecord) {
  CreateNumbers("numbers.dat", 2);
  auto ds = DataSet("numbers.dat");
  auto* positive = ds->Constraints().Add();
  positive->SetCustomConstraint("Id > 0");
  positive->SetErrorMessage("Id must be positive");
  ds->Open();
  ds->Edit();
  ds->FieldByName("Id")->SetAsInteger(-5);
  EXPECT_EQ(Message([&] { ds->Post(); }), "Id must be positive");
  EXPECT_EQ(ds->State(), data::TDataSetState::dsEdit);
  ds->Cancel();
  bool isNull = false;
  EXPECT_EQ(Raw<int32_t>("numbers.dat", 1, 1, 1, &isNull), 1);
  ds->Append();
  ds->FieldByName("Id")->SetAsInteger(-1);
  EXPECT_EQ(Message([&] { ds->Post(); }), "Id must be positive");
  EXPECT_EQ(ds->State(), data::TDataSetState::dsInsert);
  ds->FieldByName("Id")->SetAsInteger(3);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(Message([&] { ds->AppendRecord({data::VarFromInteger(-2)}); }), "Id must be positive");
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->State(), data::TDataSetState::dsBrowse);
  // A condition that does not compile says where and which.
  positive->SetCustomConstraint("Id > (");
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("x");
  const std::string message = Message([&] { ds->Post(); });
  EXPECT_NE(message.find("Checking results: constraint \"Id > (\" does not compile"), std::string::npos) << message;
  EXPECT_EQ(message.find("Unknown error"), std::string::npos) << message;
  ds->Cancel();
}

TEST_P(DataSetFields, ExpressionsAreEvaluatedOnTheCurrentRecord) {
  CreateNumbers("numbers.dat", 4);
  auto ds = DataSet("numbers.dat");
  EXPECT_NE(Message([&] { ds->CalcExpressionAsString(u"1"); }).find("Cannot perform this operation on a closed dataset"),
            std::string::npos);
  ds->Open();
  ds->SetRecNoValue(3);
  EXPECT_EQ(ds->CalcExpressionAsString(u"Name + '!'"), u"n3!");
  ds->Next();
  EXPECT_EQ(ds->CalcExpressionAsString(u"Name"), u"n4");
  EXPECT_NE(Message([&] { ds->CalcExpressionAsString(u"Name + ("); }).find("Evaluating expression 'Name + ('"),
            std::string::npos);
}

// A failure at every engine call a post makes, one after the other: the
// record and its memo and blob are stored together or not at all.
struct Injection {
  bool counting = false;
  int calls = 0;
  int failAt = 0;
};
Injection injection;

template <auto Real>
struct Injector;
template <class R, class... A, R (*Real)(A...)>
struct Injector<Real> {
  static R Call(A... args) {
    if (injection.counting && ++injection.calls == injection.failAt) return static_cast<R>(QLN_ERR_CANNOT_WRITE_RECORD);
    return Real(args...);
  }
};

QlnEngineCalls::TQlnEngineCalls InjectingCalls() {
  QlnEngineCalls::TQlnEngineCalls calls{};
#define QLN_INJECT(name) calls.name = &Injector<&::name>::Call;
  QLN_ENGINE_CALLS(QLN_INJECT)
#undef QLN_INJECT
  return calls;
}

TEST_P(DataSetFields, APostFailingAtAnyEngineCallStoresAllOrNothing) {
  Create("notes.dat", {CField("Id", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30),
                       CField("Notes", QLN_FT_MEMO, 0), CField("Pic", QLN_FT_BLOB, 0)});
  auto ds = DataSet("notes.dat");
  ds->Open();
  ds->AppendRecord({data::VarFromInteger(1), data::VarFromString("old"), data::VarFromString("old memo"),
                    data::VarFromString("old blob")});
  QlnEngineCalls::TScopedEngineCalls scoped(InjectingCalls());
  const std::string memo(5000, 'm');
  const std::string blob(4097, 'b');
  // What the table holds: name, memo and blob of each record.
  auto stored = [&]() {
    std::vector<std::string> rows;
    auto reader = DataSet("notes.dat");
    reader->Open();
    for (reader->First(); !reader->Eof(); reader->Next())
      rows.push_back(reader->FieldByName("Name")->AsString() + "|" + reader->FieldByName("Notes")->AsString() + "|" +
                     reader->FieldByName("Pic")->AsString());
    return rows;
  };
  const std::vector<std::string> before = stored();
  const std::vector<std::string> editedRow = {"new|" + memo + "|" + blob};
  // One run without a failure counts the calls.
  auto edit = [&](int failAt) {
    ds->First();
    ds->Edit();
    ds->FieldByName("Name")->SetAsString("new");
    ds->FieldByName("Notes")->SetAsString(memo);
    ds->FieldByName("Pic")->SetAsString(blob);
    injection = {true, 0, failAt};
    bool failed = false;
    try {
      ds->Post();
    } catch (const rtl::Exception&) {
      failed = true;
    }
    injection.counting = false;
    if (failed) ds->Cancel();
    return failed;
  };
  ASSERT_FALSE(edit(0));
  const int postCalls = injection.calls;
  ASSERT_GT(postCalls, 8);
  EXPECT_EQ(stored(), editedRow);
  auto restore = [&] {
    ds->First();
    ds->Edit();
    ds->FieldByName("Name")->SetAsString("old");
    ds->FieldByName("Notes")->SetAsString("old memo");
    ds->FieldByName("Pic")->SetAsString("old blob");
    ds->Post();
    ASSERT_EQ(stored(), before);
  };
  restore();
  for (int k = 1; k <= postCalls; ++k) {
    SCOPED_TRACE("edit failing at call " + std::to_string(k));
    const bool failed = edit(k);
    const std::vector<std::string> now = stored();
    EXPECT_TRUE(now == before || now == editedRow);
    if (now == editedRow) restore();
    else EXPECT_TRUE(failed);
  }
  // The same for an append.
  auto append = [&](int failAt) {
    ds->Append();
    ds->FieldByName("Id")->SetAsInteger(2);
    ds->FieldByName("Name")->SetAsString("added");
    ds->FieldByName("Notes")->SetAsString(memo);
    ds->FieldByName("Pic")->SetAsString(blob);
    injection = {true, 0, failAt};
    bool failed = false;
    try {
      ds->Post();
    } catch (const rtl::Exception& e) {
      if (failAt == 0) ADD_FAILURE() << e.Message();
      failed = true;
    }
    injection.counting = false;
    if (failed) ds->Cancel();
    return failed;
  };
  std::vector<std::string> appended = before;
  appended.push_back("added|" + memo + "|" + blob);
  ASSERT_FALSE(append(0));
  const int appendCalls = injection.calls;
  EXPECT_EQ(stored(), appended);
  ds->Last();
  ds->Delete();
  for (int k = 1; k <= appendCalls; ++k) {
    SCOPED_TRACE("append failing at call " + std::to_string(k));
    const bool failed = append(k);
    const std::vector<std::string> now = stored();
    EXPECT_TRUE(now == before || now == appended);
    if (now == appended) {
      ds->Last();
      ds->Delete();
    } else {
      EXPECT_TRUE(failed);
    }
  }
  EXPECT_EQ(stored(), before);
}

}  // namespace
