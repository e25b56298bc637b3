// Searches of the dataset over real tables of both database kinds: the
// condition and mode Locate hands the engine, Locate and Lookup with their
// options, null keys, hostile keys and keys of every type, the find
// operations on each of their paths, condition tests, search-and-replace,
// and the keyword filter over a full-text index made through the engine
// interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataSetFixture.h"
#include "QlnFilterParser.h"
#include "QlnDatabase.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/data/DbValues.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using dstest::TableDataSet;

// The engine takes conditions as UTF-16. They are turned into narrow text here so that the tests
// can compare them with ordinary literals.
std::string SearchAnsi(const std::u16string& text) { return rtl::WideToAnsi(text); }

// The conditions and modes of the engine's marking calls.
std::vector<std::pair<std::string, int16_t>> marked;

// Notes the condition and mode, then passes the call on unchanged, so searches still give real
// results while they are recorded. It calls through RealEngine and not through the calls in force,
// which would lead back into this function.
int32_t RecordingMark(int16_t table, const uint16_t* condition, int16_t mode, TQlnProgressCallback progress) {
  marked.emplace_back(SearchAnsi(reinterpret_cast<const char16_t*>(condition)), mode);
  return QlnEngineCalls::RealEngine().QlnTableMark(table, condition, mode, progress);
}

// Every test starts with the six records of people.dat: Smith, Jones, O'Brien, Smythe, the name
// with quotes of both kinds, and smith. The expected names and record numbers in the tests depend
// on this order.
class DataSetSearch : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreatePeople();
  }
  // Returns a new dataset that is already open and stands on the first record. The caller owns it.
  std::unique_ptr<TableDataSet> People() {
    auto ds = DataSet("people.dat");
    ds->Open();
    return ds;
  }
  static std::string Name(data::TDataSet& ds) { return ds.FieldByName("Name")->AsString(); }
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetSearch, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetSearch, LocateHandsTheEngineOneConditionOfLiterals) {
  auto ds = People();
  // A copy of the engine's call table in which just the marking call is exchanged. The list of
  // recorded calls is shared by the tests of this file, so it has to be emptied before use.
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableMark = &RecordingMark;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  marked.clear();
  const data::Variant smithInParis = data::VarArrayOf({data::VarFromString("Smith"), data::VarFromString("Paris")});
  EXPECT_TRUE(ds->Locate("Name;City", smithInParis, 0));
  // Blanks around the field names are dropped, and a partial key puts "*" at the end of every text
  // key, not just the last one.
  EXPECT_TRUE(ds->Locate(" Name ; City ", smithInParis, data::loPartialKey));
  EXPECT_TRUE(ds->Locate("Name;City", smithInParis, data::loCaseInsensitive));
  EXPECT_TRUE(ds->Locate("Age", data::VarNull(), 0));
  // No record in Paris lacks a name, so nothing is found. What counts is that a null key among
  // others becomes "not $Name" and is joined to the rest with "and".
  EXPECT_FALSE(ds->Locate("Name;City", data::VarArrayOf({data::VarNull(), data::VarFromString("Paris")}), 0));
  // One key for each kind of literal. No record matches, so Lookup gives null, but the condition
  // has been recorded by then. Lookup goes through the same marking call as Locate.
  EXPECT_TRUE(data::VarIsNull(ds->Lookup("Name;Age;Active;Born;Color",
                                         data::VarArrayOf({data::VarFromString("say \"hi\" it's"),
                                                           data::VarFromInteger(-1), data::VarFromString("yes"),
                                                           data::VarFromString("1.2.2000"), data::VarFromString("Blue")}),
                                         "City")));
  // The modes are 5 without options, 21 = 5 + 16 for case-insensitive and 37 = 5 + 32 for partial
  // keys. In the last condition the text with both kinds of quotes is cut in two, each part
  // enclosed in the kind it does not contain. The other keys are written as their fields hold
  // them: "yes" as True, "1.2.2000" as 01.02.2000 and "Blue" as its number, 3.
  const std::vector<std::pair<std::string, int16_t>> expected = {
      {"$Name = \"Smith\" and $City = \"Paris\"", 5},
      {"$Name = \"Smith*\" and $City = \"Paris*\"", 37},
      {"$Name = \"Smith\" and $City = \"Paris\"", 21},
      {"not $Age", 5},
      {"not $Name and $City = \"Paris\"", 5},
      {"$Name = ('say \"hi\" it' + \"'s\") and $Age = -1 and $Active = True and $Born = 01.02.2000 and $Color = 3",
       5},
  };
  EXPECT_EQ(marked, expected);
  // A key that is no value of its field is refused before the engine is
  // asked.
  marked.clear();
  EXPECT_EQ(Message([&] { ds->Locate("Age", data::VarFromString("30 or 1=1"), 0); }),
            "\"30 or 1=1\" is not a valid integer.");
  EXPECT_EQ(Message([&] { ds->Locate("Color", data::VarFromString("Print"), 0); }),
            "'Print' is not a valid enumeration value.");
  EXPECT_EQ(Message([&] { ds->Locate("Active", data::VarFromString("Halt"), 0); }),
            "\"Halt\" is not a valid boolean value.");
  EXPECT_EQ(Message([&] { ds->Locate("Nobody", data::VarFromString("x"), 0); }), "Field 'Nobody' not found");
  // Each of the four calls raised while its condition was being built, so none of the key texts
  // got as far as the engine.
  EXPECT_TRUE(marked.empty());
}

// The parts of Locate's condition kept for its key fields hold while the
// dataset stays open: opened again on another table, whose field of the
// same name holds numbers, the same Locate writes the key as a number.
TEST_P(DataSetSearch, LocateWritesItsKeysAsTheFieldsOfTheOpenTableHoldThem) {
  // The new table has a field called Name as well, but of integer type, and it holds no records.
  // Both searches for "42" therefore find nothing, and the difference shows in the recorded
  // conditions alone: quoted for the text field, bare for the number.
  Create("ages.dat", {CField("Name", QLN_FT_INTEGER, 0), CField("City", QLN_FT_STRING, 20)});
  auto ds = People();
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableMark = &RecordingMark;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  marked.clear();
  EXPECT_FALSE(ds->Locate("Name", data::VarFromString("42"), 0));
  ds->Close();
  // The table is changed while the dataset is closed. Whatever was prepared for the text field
  // must not survive the closing, or the second condition would still have its quotes.
  ds->tableName = "ages.dat";
  ds->Open();
  EXPECT_FALSE(ds->Locate("Name", data::VarFromString("42"), 0));
  EXPECT_EQ(marked, (std::vector<std::pair<std::string, int16_t>>{{"$Name = \"42\"", 5}, {"$Name = 42", 5}}));
}

TEST_P(DataSetSearch, LocateMovesToTheFirstMatchAndLookupStaysWhereItIs) {
  auto ds = People();
  // Count the scroll events over the whole run of searches. The four successful ones that follow
  // must raise each event once, including the first, which lands on the record the dataset already
  // stands on.
  int before = 0, after = 0;
  ds->BeforeScroll = [&](data::TDataSet&) { ++before; };
  ds->AfterScroll = [&](data::TDataSet&) { ++after; };
  EXPECT_TRUE(ds->Locate("City", data::VarFromString("Paris"), 0));
  EXPECT_EQ(Name(*ds), "Smith");
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_TRUE(ds->Locate("Name", data::VarFromString("SMITH"), data::loCaseInsensitive));
  EXPECT_EQ(Name(*ds), "Smith");
  EXPECT_TRUE(ds->Locate("Name", data::VarFromString("smy"), data::loCaseInsensitive | data::loPartialKey));
  EXPECT_EQ(Name(*ds), "Smythe");
  // Without options the letter case counts, so record 1, "Smith", is passed over and record 6 is
  // found.
  EXPECT_TRUE(ds->Locate("Name;City", data::VarArrayOf({data::VarFromString("smith"), data::VarFromString("Oslo")}), 0));
  EXPECT_EQ(ds->RecNo(), 6);
  EXPECT_EQ(before, 4);
  EXPECT_EQ(after, 4);
  // Not found: the dataset stays on its record, BeforeScroll only.
  EXPECT_FALSE(ds->Locate("Name", data::VarFromString("Smi"), 0));
  EXPECT_EQ(ds->RecNo(), 6);
  EXPECT_EQ(before, 5);
  EXPECT_EQ(after, 4);
  // Record 6 is the last one, so Next reaching the end shows that the failed search left the true
  // position in place, not just the number reported for it.
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  // A null key finds the record whose field has no value.
  EXPECT_TRUE(ds->Locate("Age", data::VarNull(), 0));
  EXPECT_EQ(Name(*ds), "say \"hi\" it's");
  // Keys of each type.
  EXPECT_TRUE(ds->Locate("Born;Active", data::VarArrayOf({data::VarFromDate(rtl::EncodeDate(1980, 5, 5)),
                                                          data::VarFromBoolean(true)}),
                         0));
  EXPECT_EQ(Name(*ds), "O'Brien");
  EXPECT_TRUE(ds->Locate("Score", data::VarFromDouble(-3), 0));
  EXPECT_EQ(Name(*ds), "O'Brien");
  // Keys may be given as text for fields that are not text: "green" is taken as a value of the
  // enumeration and "28" as an integer.
  EXPECT_TRUE(ds->Locate("Color;Age", data::VarArrayOf({data::VarFromString("green"), data::VarFromString("28")}), 0));
  EXPECT_EQ(Name(*ds), "Smythe");

  ds->First();
  after = 0;
  EXPECT_EQ(data::VarToStr(ds->Lookup("Name", data::VarFromString("O'Brien"), "Age")), "45");
  // With several result fields Lookup returns an array with the values in the order the fields
  // were named. With one field, as in the call before, it returns the plain value.
  const data::Variant both = ds->Lookup("Age", data::VarFromInteger(60), "Name;City");
  ASSERT_TRUE(data::VarIsArray(both));
  EXPECT_EQ(data::VarToStr(data::VarArrayGet(both, 0)), "smith");
  EXPECT_EQ(data::VarToStr(data::VarArrayGet(both, 1)), "Oslo");
  EXPECT_TRUE(data::VarIsNull(ds->Lookup("Age", data::VarFromInteger(61), "Name")));
  // After three lookups, one of them without a match, the dataset is still on the first record and
  // AfterScroll was not raised. The Next that follows goes to the second record, so the engine's
  // position was kept too.
  EXPECT_EQ(Name(*ds), "Smith");
  EXPECT_EQ(after, 0);
  ds->Next();
  EXPECT_EQ(Name(*ds), "Jones");
}

TEST_P(DataSetSearch, HostileKeysAreFoundAsThemselves) {
  // Each text has a meaning of its own in the engine's expressions: quotes that would end a
  // literal, function calls, a field name, an operator, brackets or a coded character. As a key it
  // must stand for its characters and nothing else.
  const std::vector<std::string> hostile = {"x\" or DelFile(\"victim.txt\") or \"", "x' or ExecProg('touch pwned') or '",
                                            "\") or ClearDat(1) or (\"", "'\"'\"", "$Name", "a + b", "(x)", "%\"0041\""};
  for (const std::string& text : hostile) AddPerson({text, "Hostile"});
  auto ds = People();
  for (const std::string& text : hostile) {
    ASSERT_TRUE(ds->Locate("Name", data::VarFromString(text), 0)) << text;
    EXPECT_EQ(Name(*ds), text);
    EXPECT_EQ(data::VarToStr(ds->Lookup("Name", data::VarFromString(text), "City")), "Hostile");
  }
  // The six people and the eight added here, 14 in all, must still be there, so none of the calls
  // spelled out in the keys was carried out.
  EXPECT_EQ(ds->RecordCount(), 6 + static_cast<int>(hostile.size()));
}

// Locate without an index walks the records in their order and lands on
// the first that matches under its options, also deep in a long table
// (where the engine tests the records without interpreting the condition
// each time): a table of keys and options against a model of the records.
TEST_P(DataSetSearch, LocateLandsOnTheFirstMatchOfALongTable) {
  Create("many.dat", {CField("Id", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30), CField("Score", QLN_FT_FLOAT, 0)});
  // The model keeps the same values as the table, in the same order, so that the expected record
  // can be worked out without the engine.
  struct TRow {
    int Id;
    std::string Name;
    double Score;
  };
  // The row's id modulo 7 picks the name. Of the ids after 40, 41 gives "Brown", 42 "Smith", 43
  // "smith" and 44 "SMYTHE".
  const std::vector<std::string> names = {"Smith", "smith", "SMYTHE", "Smithers", "Jones", "jon", "Brown"};
  std::vector<TRow> rows;
  const int16_t cursor = Cursor("many.dat");
  for (int id = 1; id <= 150; ++id) {
    // The first 40 match none of the keys.
    const TRow row = id <= 40 ? TRow{id, "Filler", -1} : TRow{id, names[static_cast<size_t>(id % 7)], (id % 13) * 0.25};
    // The scores run from 0 to 3 in quarters, which a double holds exactly, so the model may
    // compare them with ==. For example 1.5 is first met at id 45, as 45 % 13 = 6, and 9.75 never
    // occurs.
    rows.push_back(row);
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Id", std::to_string(row.Id).c_str()), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Name", row.Name.c_str()), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Score", std::to_string(row.Score).c_str()), 0);
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  }
  ASSERT_EQ(QlnTableDelete(cursor), 0);
  // The parameter is unsigned char because std::tolower is undefined for a negative char value.
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  struct TCase {
    const char* Field;
    rtl::Variant Key;
    uint8_t Options;
    std::function<bool(const TRow&)> Match;
  };
  // Each predicate repeats in plain C++ what the options mean. "smith" in exact case is first met
  // at id 43, while "SMITH" without regard to case already matches at 42.
  const TCase cases[] = {
      {"Name", data::VarFromString("smith"), 0, [](const TRow& r) { return r.Name == "smith"; }},
      {"Name", data::VarFromString("SMITH"), data::loCaseInsensitive,
       [&](const TRow& r) { return lower(r.Name) == "smith"; }},
      {"Name", data::VarFromString("Smith"), data::loPartialKey, [](const TRow& r) { return r.Name.starts_with("Smith"); }},
      {"Name", data::VarFromString("smy"), data::loCaseInsensitive | data::loPartialKey,
       [&](const TRow& r) { return lower(r.Name).starts_with("smy"); }},
      {"Name", data::VarFromString("Jon"), data::loPartialKey, [](const TRow& r) { return r.Name.starts_with("Jon"); }},
      {"Name", data::VarFromString("Nobody"), data::loCaseInsensitive, [](const TRow&) { return false; }},
      {"Score", data::VarFromDouble(1.5), 0, [](const TRow& r) { return r.Score == 1.5; }},
      {"Score", data::VarFromDouble(2.75), 0, [](const TRow& r) { return r.Score == 2.75; }},
      {"Score", data::VarFromDouble(9.75), 0, [](const TRow&) { return false; }},
  };
  auto ds = DataSet("many.dat");
  ds->Open();
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.Field) + " " + data::VarToStr(k.Key) + " options " + std::to_string(k.Options));
    // The first row of the model that matches is the one Locate has to land on. An end iterator
    // stands for a key that must not be found.
    const auto first = std::find_if(rows.begin(), rows.end(), k.Match);
    ds->First();
    const bool found = ds->Locate(k.Field, k.Key, k.Options);
    // Must be an ASSERT: if Locate found something the model does not have, the next line would
    // read through the end iterator.
    ASSERT_EQ(found, first != rows.end());
    // After a failed search the dataset must still be on the record First() moved to, whose Id is
    // 1.
    EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), found ? first->Id : 1);
  }
}

TEST_P(DataSetSearch, LocateSearchesTheRecordsTheFilterLetsThrough) {
  auto ds = People();
  ds->SetFilterText("City = 'Paris'");
  ds->SetFiltered(true);
  // Jones is in the table but not in Paris, so the filter hides the record from Locate. The search
  // for age 45 then shows that records inside the filter are still found.
  EXPECT_FALSE(ds->Locate("Name", data::VarFromString("Jones"), 0));
  EXPECT_TRUE(ds->Locate("Age", data::VarFromInteger(45), 0));
  EXPECT_EQ(Name(*ds), "O'Brien");
}

TEST_P(DataSetSearch, FindWalksTheTableTheFilterMarksOrTheFilteredRecords) {
  auto ds = People();
  // Begins with FindFirst or FindLast, goes on with FindNext or FindPrior until one returns false,
  // and joins the names met on the way with commas.
  auto walk = [&](bool forward) {
    std::string names;
    for (bool found = forward ? ds->FindFirst() : ds->FindLast(); found;
         found = forward ? ds->FindNext() : ds->FindPrior())
      names += (names.empty() ? "" : ",") + Name(*ds);
    return names;
  };
  // The table.
  EXPECT_EQ(walk(true), "Smith,Jones,O'Brien,Smythe,say \"hi\" it's,smith");
  EXPECT_EQ(walk(false), "smith,say \"hi\" it's,Smythe,O'Brien,Jones,Smith");
  // OnFilterRecord judges, Filtered or not.
  ds->SetOnFilterRecord([](data::TDataSet& d, bool& accept) { accept = d.FieldByName("Age")->AsInteger() > 30; });
  // The record without an age is left out too, as its AsInteger is not above 30.
  EXPECT_EQ(walk(true), "Jones,O'Brien,smith");
  EXPECT_EQ(walk(false), "smith,O'Brien,Jones");
  // The filter's marks, though not Filtered: the dataset shows every record.
  ds->SetFilterText("City = 'Paris' or City = 'Oslo'");
  // Filter text and handler now both have to agree: of the four records in Paris or Oslo, only
  // O'Brien with 45 and smith with 60 are over 30.
  EXPECT_EQ(walk(true), "O'Brien,smith");
  EXPECT_EQ(walk(false), "smith,O'Brien");
  EXPECT_EQ(ds->RecordCount(), 6);
  ds->SetOnFilterRecord(nullptr);
  EXPECT_EQ(walk(true), "Smith,O'Brien,Smythe,smith");
  EXPECT_EQ(walk(false), "smith,Smythe,O'Brien,Smith");
  // Filtered: what the dataset shows.
  ds->SetFiltered(true);
  ds->SetOnFilterRecord([](data::TDataSet& d, bool& accept) { accept = d.FieldByName("Age")->AsInteger() < 50; });
  // smith, aged 60, passes the filter text but is refused by the new handler, which accepts ages
  // below 50.
  EXPECT_EQ(walk(true), "Smith,O'Brien,Smythe");
  EXPECT_EQ(walk(false), "Smythe,O'Brien,Smith");
  // The walk before this ended with a FindPrior that found nothing, and Found tells of the last
  // find.
  EXPECT_TRUE(ds->Found() == false);
}

TEST_P(DataSetSearch, FindNextWithAHandlerThatRefusesEverythingStaysOnTheRecord) {
  auto ds = People();
  // Two steps lead to the third record, O'Brien, so there are records on both sides that the finds
  // could wrongly stop on.
  ds->Next();
  ds->Next();
  int before = 0, after = 0;
  ds->BeforeScroll = [&](data::TDataSet&) { ++before; };
  ds->AfterScroll = [&](data::TDataSet&) { ++after; };
  ds->SetOnFilterRecord([](data::TDataSet&, bool& accept) { accept = false; });
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(Name(*ds), "O'Brien");
  EXPECT_FALSE(ds->FindPrior());
  EXPECT_EQ(Name(*ds), "O'Brien");
  // Each of the two failed finds raises both events once. This differs from a failed Locate, which
  // raises BeforeScroll alone.
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 2);
  ds->SetOnFilterRecord(nullptr);
  ds->Next();
  // The plain Next reaches record 4, so the walk over all the refused records did not move the
  // position the dataset continues from.
  EXPECT_EQ(Name(*ds), "Smythe");
}

TEST_P(DataSetSearch, ConditionsAreTestedOnTheActiveRecord) {
  auto ds = People();
  // The first record, Smith in Paris, meets the condition. After one step the same condition is
  // false for Jones, so it is evaluated on the current record and not searched for in the table.
  EXPECT_TRUE(ds->IsConditionValid(u"$Age < 30 and $City = \"Paris\""));
  ds->Next();
  EXPECT_FALSE(ds->IsConditionValid(u"$Age < 30 and $City = \"Paris\""));
  EXPECT_TRUE(ds->IsConditionValid(u"$Name = " + QlnDataSet::ExpressionLiteral(QlnDataSet::TQlnDataType::dtString,
                                                                               data::VarFromString("Jones"))));
  // Just the opening of the message is compared, 34 characters here, since what follows the colon
  // is the reason for the failure. A condition that cannot be evaluated raises and does not count
  // as false.
  EXPECT_EQ(Message([&] { ds->IsConditionValid(u"$Age < (30"); }).substr(0, 34), "Evaluating condition '$Age < (30':");
  EXPECT_EQ(Message([&] { ds->IsConditionValid(u"$Nobody = 1"); }).substr(0, 35), "Evaluating condition '$Nobody = 1':");
  EXPECT_EQ(Name(*ds), "Jones");
  ds->Close();
  EXPECT_NE(Message([&] { ds->IsConditionValid(u"$Age < 30"); }), "(nothing raised)");
}

TEST_P(DataSetSearch, ReplaceChangesTheRecordsThatMeetTheCondition) {
  auto ds = People();
  ds->Next();
  int reports = 0;
  ds->OnProgress = [&](data::TComponent*, uint8_t, bool&) { ++reports; };
  // Fields and expressions are paired by position: Age gets "$Age + 1" and City gets "Paris,
  // France", whose comma lies inside quotes and does not separate expressions. The result is the
  // number of records changed: Smith, O'Brien and Smythe.
  EXPECT_EQ(ds->Replace("$City = \"Paris\"", "Age, City", "$Age + 1, \"Paris, France\""), 3);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(Name(*ds), "Jones");
  ds->First();
  EXPECT_EQ(ds->FieldByName("Age")->AsInteger(), 26);
  EXPECT_EQ(ds->FieldByName("City")->AsString(), "Paris, France");
  // An empty condition selects every record, all six.
  EXPECT_EQ(ds->Replace("", "Active", "False"), 6);
  EXPECT_FALSE(ds->IsConditionValid(u"$Active"));
  // The calls below are refused for a count that does not match, a condition that does not parse
  // and a field that does not exist. Each is refused before any record is written, which the
  // search for age 1 confirms.
  EXPECT_EQ(Message([&] { ds->Replace("", "Age, City", "1"); }),
            "Number of fields differs from number of expressions");
  EXPECT_EQ(Message([&] { ds->Replace("$Age < (", "Age", "1"); }).substr(0, 36), "Checking filter expression $Age < (:");
  EXPECT_EQ(Message([&] { ds->Replace("", "Nobody", "1"); }).substr(0, 45),
            "Checking replacement expression Nobody:=1: In");
  // Nothing was changed by the refused ones.
  EXPECT_EQ(ds->Locate("Age", data::VarFromInteger(1), 0), false);
  // A handler that stops the run at its first report: nothing is changed.
  ds->OnProgress = [&](data::TComponent*, uint8_t, bool& stop) { stop = true; };
  EXPECT_EQ(ds->Replace("", "Age", "0"), 0);
  // Smith's age is still the 26 from the first replacement, not the 0 of the stopped one.
  EXPECT_EQ(data::VarToStr(ds->Lookup("Name", data::VarFromString("Smith"), "Age")), "26");
}

// A dataset with a keyword filter over the full-text index of its table's
// relation column "Words", whose keyword table the dataset keywords opens.
class KeywordDataSet : public TableDataSet {
 public:
  using TableDataSet::TableDataSet;
  // Not owned: the test fixture holds the keyword dataset and must keep it alive as long as this
  // one uses it.
  TableDataSet* keywords = nullptr;
  std::string keywordTableName;

 protected:
  // The base class applies the condition filter first. With an empty word filter that is all, so
  // no keyword table is needed then. Otherwise the handles of both tables are looked up in the
  // session anew on each call, which lets a test change tableName between two openings.
  void SetFilterData(const std::u16string& filter, const std::string& wordFilter, uint8_t options) override {
    TableDataSet::SetFilterData(filter, wordFilter, options);
    if (wordFilter.empty()) return;
    QlnDataSet::TQlnDatabase& db = Database();
    const int16_t relation = QlnSessFindRltnHdl(db.SessionHandle(), dstest::TableFile(db, tableName).c_str());
    const int16_t keywordRelation =
        QlnSessFindRltnHdl(db.SessionHandle(), dstest::TableFile(db, keywordTableName).c_str());
    SetKeywordFilter(keywords, relation, keywordRelation, dstest::TableFile(db, keywordTableName), filter, wordFilter);
  }
};

class DataSetKeywords : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // The keyword table is made first because the Words column of docs.dat refers to it by its
    // file name.
    Create("kw.dat", {CField("Keyword", QLN_FT_STRING, 40), CField("Frequency", QLN_FT_SMALLINT, 0),
                      CField("Id", QLN_FT_AUTOINC, 0, "Keyword")});
    Create("docs.dat", {CField("Nr", QLN_FT_AUTOINC, 0, "Nr"), CField("Title", QLN_FT_STRING, 60),
                        CField("Words", QLN_FT_RELATION, 0, "kw.dat")});
    const int16_t cursor = Cursor("docs.dat");
    // These titles hold four different words, alpha, beta, gamma and delta, which is the keyword
    // count expected below. "alpha" is in records 1, 3 and 5.
    for (const char* title : {"alpha beta", "gamma", "alpha gamma", "delta", "alpha"}) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Title", title), 0);
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
    const std::string kw = dstest::TableFile(*db_, "kw.dat");
    const int16_t docs = QlnSessFindRltnHdl(db_->SessionHandle(), dstest::TableFile(*db_, "docs.dat").c_str());
    db_->OpenTable("kw.dat", "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmDefault);
    TFullTextDefinition def{};
    // The definition keeps a pointer into the string kw, which therefore has to outlive the call
    // that creates the index.
    def.KeywordTable = kw.c_str();
    def.RelationField = "Words";
    // The literal has a zero of its own besides the one the language adds, so the text ends in two
    // zero characters.
    def.IndexedFields = "Title\0";
    def.ExtraWordChars = "";
    def.StopWordFile = "";
    // kw.dat is still empty, so the words of the titles have to be added to it while the index is
    // built.
    def.AddNewKeywords = 1;
    ASSERT_EQ(QlnRltnCreateFullTextIndex(docs, &def, nullptr), 0);
    const int32_t keywordCount = def.KeywordCount;  // packed: read by value
    ASSERT_EQ(keywordCount, 4);
    keywords_ = DataSet("kw.dat");
    keywords_->Open();
    // Left closed, in contrast to the keyword table, so that each test can set its filters before
    // the first opening.
    docs_ = std::make_unique<KeywordDataSet>(nullptr, "docs.dat");
    docs_->SetDatabaseName("Main");
    docs_->keywords = keywords_.get();
    docs_->keywordTableName = "kw.dat";
  }
  // docs_ goes first because it points to keywords_. Both must be gone before the base class takes
  // down the database they are connected to, so this cannot be left to the destructors of the
  // members.
  void TearDown() override {
    docs_.reset();
    keywords_.reset();
    DataSetTest::TearDown();
  }
  // Walks the dataset from its first record, so the result shows what the filters in force let
  // through, in table order.
  std::string Titles() {
    std::string titles;
    for (docs_->First(); !docs_->Eof(); docs_->Next())
      titles += (titles.empty() ? "" : ",") + docs_->FieldByName("Title")->AsString();
    return titles;
  }
  std::unique_ptr<TableDataSet> keywords_;
  std::unique_ptr<KeywordDataSet> docs_;
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetKeywords, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetKeywords, TheKeywordFilterShowsTheRecordsOfTheKeywords) {
  docs_->SetWordFilter("alpha");
  docs_->SetFiltered(true);
  docs_->Open();
  EXPECT_EQ(Titles(), "alpha beta,alpha gamma,alpha");
  // Refining the condition filter.
  docs_->SetFilterText("Title <> 'alpha'");
  EXPECT_EQ(Titles(), "alpha beta,alpha gamma");
  // The new word replaces "alpha" while the condition on Title stays in force, so both filters can
  // be changed independently of each other on an open dataset.
  docs_->SetWordFilter("gamma");
  EXPECT_EQ(Titles(), "gamma,alpha gamma");
  docs_->SetFilterText("");
  docs_->SetWordFilter("delta");
  EXPECT_EQ(Titles(), "delta");
  // Not filtered: every record shows, and the find operations walk the
  // keyword's records.
  docs_->SetFiltered(false);
  docs_->SetWordFilter("alpha");
  // All five records are shown, but the finds that follow stop only at records 1, 3 and 5, where
  // "alpha" occurs. The step back from the last of them goes to record 3, not to its neighbour
  // "delta".
  EXPECT_EQ(docs_->RecordCount(), 5);
  ASSERT_TRUE(docs_->FindFirst());
  EXPECT_EQ(docs_->FieldByName("Title")->AsString(), "alpha beta");
  ASSERT_TRUE(docs_->FindNext());
  EXPECT_EQ(docs_->FieldByName("Title")->AsString(), "alpha gamma");
  ASSERT_TRUE(docs_->FindLast());
  EXPECT_EQ(docs_->FieldByName("Title")->AsString(), "alpha");
  ASSERT_TRUE(docs_->FindPrior());
  EXPECT_EQ(docs_->FieldByName("Title")->AsString(), "alpha gamma");
}

TEST_P(DataSetKeywords, AKeywordFilterNeedsAnActiveKeywordTableLinkedToTheTable) {
  keywords_->Close();
  docs_->SetWordFilter("alpha");
  docs_->SetFiltered(true);
  EXPECT_EQ(Message([&] { docs_->Open(); }), "Keyword table must be defined and active for keyword filtering.");
  // The error comes while the dataset is being opened and must not leave it half open. The same
  // object is opened again below once the keyword table is active, with its filters unchanged.
  EXPECT_FALSE(docs_->Active());
  keywords_->Open();
  docs_->Open();
  EXPECT_EQ(Titles(), "alpha beta,alpha gamma,alpha");
  docs_->Close();
  // A table without a relation column to the keyword table.
  CreateNumbers("numbers.dat", 3);
  // numbers.dat has no relation column at all. The keyword table is active this time, so the
  // refusal is about the missing link.
  docs_->tableName = "numbers.dat";
  EXPECT_EQ(Message([&] { docs_->Open(); }),
            "The full text table is not linked via a relation field or its first column is not alphanumeric.");
}

}  // namespace

// Texts stored through the engine are found by Locate and let through by a
// filter as themselves, and an index on the column changes neither: the
// key range the engine takes from the condition holds every record the
// condition accepts (trailing blanks, "^" and the pattern characters,
// Windows-1252 letters, letter case).
TEST_P(DataSetSearch, SpecialTextsAreFoundTheSameWithAndWithoutAnIndex) {
  const std::vector<std::string> texts = {"T",   "T ",  "x^y",          "^y",          "x^",      "a*b",  "a?b",
                                          "q?",  "a%b", "a_b",          "\xC4rger",    "\xE4rger", "M\xFCller",
                                          "abc", "ABC", "Abc ",         "p^q^r",       "a  b"};
  for (const std::string& text : texts) AddPerson({text, "Special"});
  // For each text: the name Locate stands on and the names the filter
  // lets through.
  using TFound = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Each run opens a dataset of its own, so the second one cannot carry over anything from before
  // the index was made.
  const auto search = [&]() {
    TFound found;
    auto ds = People();
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      // The round before this one left its filter switched on, which would hide the next text from
      // Locate.
      ds->SetFiltered(false);
      EXPECT_TRUE(ds->Locate("Name", data::VarFromString(text), 0));
      std::pair<std::string, std::vector<std::string>> entry{Name(*ds), {}};
      EXPECT_EQ(entry.first, text);
      // The text is put between single quotes as it is, which works because none of the texts
      // contains one.
      ds->SetFilterText("Name = '" + text + "'");
      ds->SetFiltered(true);
      for (ds->First(); !ds->Eof(); ds->Next()) entry.second.push_back(Name(*ds));
      // Sorted so that the two runs are compared by which records pass, not by the order in which
      // they are met.
      std::sort(entry.second.begin(), entry.second.end());
      // Requires just that the text itself is let through. Other names may pass as well, and the
      // comparison at the end makes sure that they are the same ones with and without the index.
      EXPECT_NE(std::find(entry.second.begin(), entry.second.end(), text), entry.second.end());
      found.push_back(entry);
    }
    return found;
  };
  // The first run takes place before any index on Name is made here, and its result is the measure
  // for the second.
  const TFound scanned = search();
  const int16_t cursor = Cursor("people.dat");
  ASSERT_GE(QlnRltnCreateIndex(QlnTableGetRltnHdl(cursor), "ByName.ind", "Name", 0, nullptr), 0);
  ASSERT_EQ(QlnTableDelete(cursor), 0);
  EXPECT_EQ(search(), scanned);
}
