// Searching datasets: Locate and Lookup with their options, the find
// operations with and without Filtered, and lookup fields with and without
// their cache.
#include <gtest/gtest.h>

#include <algorithm>

#include "MemDataSet.h"
#include "platform/Discard.h"
#include "platform/data/DbConsts.h"

using namespace data;
using namespace memds;

namespace {

// A dataset that counts the lookups asked of it.
struct CountingDataSet : TMemDataSet {
  // Counts calls that come through the virtual Lookup. The field tests use it to tell a lookup
  // made for each record (at least 4 for the four orders) from the filling of the cache, which
  // does not pass through here and leaves the count at 0.
  int lookups = 0;
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                      const std::string& resultFields) override {
    ++lookups;
    return TMemDataSet::Lookup(keyFields, keyValues, resultFields);
  }
};

// The orders (ID = a customer's ID) with a persistent lookup field
// "Customer" showing the customer's name.
struct LookupFixture {
  // Declared before orders and so destroyed after it: the lookup field that orders owns points at
  // this dataset until the end.
  CountingDataSet customers;
  TMemDataSet orders;
  TField* customer = nullptr;

  // Both datasets are left closed, so that a test can still change the lookup settings before the
  // open. Of the order keys 20, 10, 30, 20 the third has no customer and the first comes back at
  // the end, which gives Jones, Smith, none, Jones.
  explicit LookupFixture(bool cache) {
    customers.SetName("Customers");
    customers.AddRow(10, "Smith");
    customers.AddRow(20, "Jones");
    orders.SetName("Orders");
    for (int id : {20, 10, 30, 20}) orders.AddRow(id, "order");
    // Fields added before the open are persistent, and the dataset then makes no default ones. The
    // plain columns ID and Name must therefore be added along with the lookup field, which takes
    // its key from ID.
    AddField(orders, new TIntegerField(&orders), "ID", TFieldKind::fkData);
    AddField(orders, new TStringField(&orders), "Name", TFieldKind::fkData);
    customer = AddField(orders, new TStringField(&orders), "Customer", TFieldKind::fkLookup);
    customer->SetKeyFields("ID");
    customer->SetLookupDataSet(&customers);
    customer->SetLookupKeyFields("ID");
    customer->SetLookupResultField("Name");
    customer->SetLookupCache(cache);
  }
  // The lookup values of all orders, in order ("-" for none).
  std::vector<std::string> Shown() {
    std::vector<std::string> shown;
    // Moves the dataset itself and leaves it at Eof, so a caller that needs a certain record has
    // to go there again. The moves bring the lookup values up to date, so a second call shows what
    // has changed in the customers since.
    for (orders.First(); !orders.Eof(); orders.Next())
      shown.push_back(customer->IsNull() ? "-" : customer->AsString());
    return shown;
  }
};

}  // namespace

TEST(DataSetLocate, KeysCompareByTheFieldsKindWithTheOptionsOnTextsOnly) {
  struct Case {
    const char* fields;
    rtl::Variant key;
    uint8_t options;
    int id;  // 0: not found
  };
  // The options bear on texts only, so "1" with loPartialKey does not find 10. Blanks around the
  // names and a trailing semicolon in the field list are ignored, as the last case shows.
  const Case cases[] = {
      {"ID", VarFromString("30"), 0, 30},
      {"ID", VarFromDouble(30.0), 0, 30},
      {"ID", VarFromString("30.5"), 0, 0},
      {"ID", VarFromString("3x"), 0, 0},
      {"ID", VarFromString("1"), loPartialKey, 0},  // no prefixes of numbers
      {"Name", VarFromString("ROW"), loPartialKey, 0},
      {"Name", VarFromString("ROW4"), loCaseInsensitive, 40},
      {"Name", VarFromString("rOW"), loPartialKey | loCaseInsensitive, 10},
      {"Name", VarFromOleStr(u"Row5"), 0, 50},
      {"Name", VarFromString("Row55"), loPartialKey, 0},
      {"Name", VarNull(), 0, 0},  // every name has a value
      {"ID;Name", VarArrayOf({VarFromInteger(20), VarFromString("row2")}), loCaseInsensitive, 20},
      {" ID ; Name;", VarArrayOf({VarFromInteger(30), VarFromString("Row3")}), 0, 30},
  };
  for (const Case& c : cases) {
    // The loop variable is a reference into the array, so the difference of the addresses is the
    // index of the case.
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    Fixture f(5, 3);
    f.TrackScrolls();
    f.ds.Open();
    f.ds.MoveBy(3);
    // Drops what the open and the move have recorded; the checks below then see only the events of
    // Locate.
    f.Clear();
    EXPECT_EQ(f.ds.Locate(c.fields, c.key, c.options), c.id != 0);
    // After a miss the record is still the fourth one, 40.
    EXPECT_EQ(f.Id(), c.id != 0 ? c.id : 40);
    if (c.id != 0) {
      EXPECT_EQ(f.scrolls, (std::vector<std::string>{"before", "after"}));
      EXPECT_EQ(f.link.events, (std::vector<std::string>{"check", "changed"}));
    } else {
      // Not found: the window and the links are left alone.
      EXPECT_EQ(f.scrolls, (std::vector<std::string>{"before"}));
      // The check of browse mode and BeforeScroll come before the result is known, so they happen
      // for a miss too. Only a hit adds "after" and "changed".
      EXPECT_EQ(f.link.events, (std::vector<std::string>{"check"}));
      // MoveBy(3) from 10 had scrolled the three-row window by one, from 10, 20, 30 to 20, 30, 40.
      EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{20, 30, 40}));
    }
  }
}

// Locate obeys the filter while Filtered is set: 50 exists in the rows but cannot be reached. The
// hit on 70 is read with one row on each side, so it is row 1 of the window 60, 70, 80.
TEST(DataSetLocate, AFilteredOutRecordIsNotFoundAndAFoundOneIsCentred) {
  Fixture f(9, 3);
  f.ds.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() != 50; });
  f.ds.SetFiltered(true);
  f.ds.Open();
  EXPECT_FALSE(f.ds.Locate("ID", VarFromInteger(50), 0));
  EXPECT_EQ(f.Id(), 10);
  EXPECT_TRUE(f.ds.Locate("ID", VarFromInteger(70), 0));
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{60, 70, 80}));
  EXPECT_EQ(f.link.ActiveRecord(), 1);
  // The cursor left by a search is put back before the next move.
  EXPECT_FALSE(f.ds.Locate("ID", VarFromInteger(999), 0));
  // The search for 999 has run through the rows without a match. Next must count from the active
  // record 70 and not from where the search ended, so it has to give 80.
  f.ds.Next();
  EXPECT_EQ(f.Id(), 80);
  f.ds.Edit();
  f.ds.FieldByName("Name")->SetAsString("Changed");
  f.ds.Post();
  // Storage positions ignore the filter: ID 80 is the eighth row, index 7. The edit landing there
  // shows that the cursor and the active record agree again.
  EXPECT_EQ(f.ds.rows[7].name, "Changed");
}

// Lookup searches like Locate but hands back values instead of moving. One result field gives a
// plain value, several give an array in the order of the names, and no match gives Null.
TEST(DataSetLookup, AnswersTheResultFieldsWithoutMovingTheDataSet) {
  Fixture f(5, 3);
  f.TrackScrolls();
  f.ds.Open();
  f.ds.MoveBy(2);
  f.Clear();
  rtl::Variant name = f.ds.Lookup("ID", VarFromInteger(40), "Name");
  EXPECT_EQ(VarToStr(name), "Row4");
  rtl::Variant both = f.ds.Lookup("Name", VarFromString("Row2"), "ID;Name");
  ASSERT_TRUE(VarIsArray(both));
  EXPECT_EQ(VarToInteger(VarArrayGet(both, 0)), 20);
  EXPECT_EQ(VarToStr(VarArrayGet(both, 1)), "Row2");
  // Exact comparison: no options.
  EXPECT_TRUE(VarIsNull(f.ds.Lookup("Name", VarFromString("row2"), "ID")));
  EXPECT_TRUE(VarIsNull(f.ds.Lookup("ID", VarFromInteger(99), "Name")));
  EXPECT_EQ(ErrorOf([&] { f.ds.Lookup("ID", VarFromInteger(10), "Missing"); }), "People: Field 'Missing' not found");
  // A list with separators but no names counts as an error, and the message quotes the whole text
  // as the missing field.
  EXPECT_EQ(ErrorOf([&] { f.ds.Lookup("ID", VarFromInteger(10), " ; "); }), "People: Field ' ; ' not found");
  EXPECT_EQ(ErrorOf([&] { rtl::Discard(f.ds.Locate("", VarFromInteger(10), 0), "it raises before answering"); }),
            "People: Field '' not found");
  // Fewer key values than key fields.
  EXPECT_THROW(rtl::Discard(f.ds.Locate("ID;Name", VarArrayOf({VarFromInteger(10)}), 0), "it raises before answering"),
               EVariantError);
  EXPECT_EQ(f.Id(), 30);
  EXPECT_TRUE(f.scrolls.empty());
  // The six Lookup calls and the two Locate calls each sent one check of browse mode, even those
  // that raised. Neither Locate got as far as BeforeScroll, so the scroll list stays empty.
  EXPECT_EQ(f.link.events, (std::vector<std::string>(8, "check")));
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
  f.ds.Next();
  EXPECT_EQ(f.Id(), 40);
}

// Runs the same steps with Filtered off and on and expects the same answers, since the find
// operations ask the handler either way. Of the nine records 10 to 90 the handler accepts 30, 60
// and 90.
TEST(DataSetFind, FindWalksTheRecordsOnFilterRecordAcceptsWithOrWithoutFiltered) {
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "not filtered");
    Fixture f(9, 3);
    f.TrackScrolls();
    f.ds.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() % 30 == 0; });
    f.ds.SetFiltered(filtered);
    f.ds.Open();
    struct Step {
      // A pointer to a member function, so that one table can mix the four find operations.
      bool (TDataSet::*find)();
      bool found;
      int id;
    };
    const Step steps[] = {{&TDataSet::FindFirst, true, 30}, {&TDataSet::FindNext, true, 60},
                          {&TDataSet::FindNext, true, 90},  {&TDataSet::FindNext, false, 90},
                          {&TDataSet::FindPrior, true, 60}, {&TDataSet::FindLast, true, 90},
                          {&TDataSet::FindPrior, true, 60}, {&TDataSet::FindPrior, true, 30},
                          {&TDataSet::FindPrior, false, 30}};
    for (const Step& step : steps) {
      f.Clear();
      EXPECT_EQ((f.ds.*step.find)(), step.found);
      EXPECT_EQ(f.ds.Found(), step.found);
      EXPECT_EQ(f.Id(), step.id);
      // Unlike a Locate that misses, a find that fails still sends both scroll events, as at the
      // FindNext past 90 and the FindPrior before 30.
      EXPECT_EQ(f.scrolls, (std::vector<std::string>{"before", "after"}));
    }
    // Without Filtered the window still shows every record.
    f.ds.First();
    EXPECT_EQ(f.Id(), filtered ? 30 : 10);
  }
}

// The handler is set while Filtered is off, so the window is not read again and the record 20
// stays current until a find asks the handler.
TEST(DataSetFind, AHandlerThatRejectsEverythingFindsNothingAndLeavesTheRecord) {
  Fixture f(4, 3);
  f.ds.Open();
  f.ds.Next();
  f.ds.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = false; });
  for (bool (TDataSet::*find)() : {&TDataSet::FindFirst, &TDataSet::FindNext, &TDataSet::FindPrior, &TDataSet::FindLast}) {
    EXPECT_FALSE((f.ds.*find)());
    EXPECT_EQ(f.Id(), 20);
  }
  // Without any handler each step is the next record.
  f.ds.SetOnFilterRecord(nullptr);
  EXPECT_TRUE(f.ds.FindNext());
  EXPECT_EQ(f.Id(), 30);
  TMemDataSet empty;
  empty.Open();
  EXPECT_FALSE(empty.FindFirst());
  EXPECT_TRUE(empty.IsEmpty());
}

// Compares a field that asks the lookup dataset for each record with one that answers from a list
// filled once. Both show the same values until the lookup dataset changes.
TEST(DataSetLookupFields, ShowTheLookupDataSetsValueForTheKeyOfEachRecord) {
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cached" : "not cached");
    LookupFixture f(cache);
    f.customers.Open();
    f.orders.Open();
    EXPECT_EQ(f.Shown(), (std::vector<std::string>{"Jones", "Smith", "-", "Jones"}));
    // Cached: the lookup dataset is read once, as a whole, not per record.
    if (cache) {
      EXPECT_EQ(f.customers.lookups, 0);
    } else {
      EXPECT_GE(f.customers.lookups, 4);
    }
    // The list has one entry for each customer, not for each order, hence 2. Without the cache it
    // stays empty.
    EXPECT_EQ(f.customer->LookupList().Count(), cache ? 2 : 0);
    // A change of the lookup dataset shows at once without the cache, and
    // after RefreshLookupList with it.
    ASSERT_TRUE(f.customers.Locate("ID", VarFromInteger(10), 0));
    f.customers.Edit();
    f.customers.FieldByName("Name")->SetAsString("Smythe");
    f.customers.Post();
    std::string changed = cache ? "Smith" : "Smythe";
    EXPECT_EQ(f.Shown(), (std::vector<std::string>{"Jones", changed, "-", "Jones"}));
    // Refills the list of the cached field, which until now still said Smith. The field without a
    // cache was already up to date and shows the same as before.
    f.customer->RefreshLookupList();
    EXPECT_EQ(f.Shown(), (std::vector<std::string>{"Jones", "Smythe", "-", "Jones"}));
    // The lookup dataset stays where it was; its edit is left alone (only
    // a filled cache still answers then).
    EXPECT_EQ(f.customers.FieldByName("ID")->AsInteger(), 10);
    f.customers.Edit();
    f.customers.FieldByName("Name")->SetAsString("Pending");
    // While the customers are being edited no search is made in them, as it would disturb the
    // edit. The field without a cache therefore has no value for any order, even for Jones, whose
    // record is not the one edited.
    EXPECT_EQ(f.Shown(), cache ? (std::vector<std::string>{"Jones", "Smythe", "-", "Jones"})
                               : (std::vector<std::string>{"-", "-", "-", "-"}));
    EXPECT_EQ(f.customers.State(), TDataSetState::dsEdit);
    EXPECT_EQ(f.customers.FieldByName("Name")->AsString(), "Pending");
    f.customers.Cancel();
    // A closed lookup dataset gives no values.
    f.customers.Close();
    f.orders.Refresh();
    EXPECT_EQ(f.Shown(), (std::vector<std::string>{"-", "-", "-", "-"}));
    // A lookup field cannot be written outside the calculation.
    f.orders.Edit();
    // The refusal is for the kind of field and not for the state: orders is in dsEdit here and
    // still raises.
    EXPECT_THROW(f.customer->SetAsString("x"), EDatabaseError);
    f.orders.Cancel();
  }
}

// A new key is looked up as soon as it is set, whatever AutoCalcFields says. The calculated field
// follows at once only with AutoCalcFields, and otherwise waits for the post.
TEST(DataSetLookupFields, AChangedKeyShowsItsValueWhileEditingAndAfterThePost) {
  for (bool autoCalc : {true, false}) {
    SCOPED_TRACE(autoCalc ? "AutoCalcFields" : "lookups only");
    LookupFixture f(false);
    TField* twice = AddField(f.orders, new TIntegerField(&f.orders), "Twice", TFieldKind::fkCalculated);
    f.orders.OnCalcFields = [&](TDataSet& ds) { twice->SetAsInteger(2 * ds.FieldByName("ID")->AsInteger()); };
    f.orders.SetAutoCalcFields(autoCalc);
    f.customers.Open();
    f.orders.Open();
    EXPECT_EQ(twice->AsInteger(), 40);
    f.orders.Edit();
    f.orders.FieldByName("ID")->SetAsInteger(10);
    EXPECT_EQ(f.customer->AsString(), "Smith");
    // The key went from 20 to 10: recalculated, the field gives 20, and left alone it still gives
    // the 40 from before the edit.
    EXPECT_EQ(twice->AsInteger(), autoCalc ? 20 : 40);
    f.orders.FieldByName("ID")->Clear();
    // A null key matches no customer and gives a null value rather than an error.
    EXPECT_TRUE(f.customer->IsNull());
    f.orders.FieldByName("ID")->SetAsInteger(10);
    f.orders.Post();
    EXPECT_EQ(f.customer->AsString(), "Smith");
    EXPECT_EQ(twice->AsInteger(), 20);
    EXPECT_EQ(f.orders.rows[0].id, 10);
  }
}

TEST(DataSetLookupFields, SeveralKeyFieldsAreMatchedInOrder) {
  TMemDataSet prices;
  prices.AddRow(1, "a");
  prices.AddRow(1, "b");
  prices.AddRow(2, "a");
  TMemDataSet items;
  items.AddRow(1, "b");
  items.AddRow(2, "a");
  items.AddRow(2, "b");
  AddField(items, new TIntegerField(&items), "ID", TFieldKind::fkData);
  AddField(items, new TStringField(&items), "Name", TFieldKind::fkData);
  // The row number of the matching price, through its ID and name.
  TField* price = AddField(items, new TIntegerField(&items), "Price", TFieldKind::fkLookup);
  price->SetKeyFields("ID;Name");
  price->SetLookupDataSet(&prices);
  price->SetLookupKeyFields("ID;Name");
  price->SetLookupResultField("ID");
  prices.Open();
  items.Open();
  std::vector<bool> found;
  for (items.First(); !items.Eof(); items.Next()) found.push_back(!price->IsNull());
  // The last item (2, "b") finds nothing although 2 and "b" both occur among the prices: the two
  // keys have to match in one and the same row.
  EXPECT_EQ(found, (std::vector<bool>{true, true, false}));
}

// The open checks the lookup settings before the dataset becomes active. There must be as many key
// fields as lookup keys, exactly one result field, key fields that exist, and a lookup dataset
// that does not lead back to this one.
TEST(DataSetLookupFields, IncompleteOrCircularLookupInformationFailsTheOpen) {
  struct Case {
    const char* keyFields;
    bool otherDataSet;
    const char* lookupKeys;
    const char* result;
    const char* message;
  };
  const Case cases[] = {
      {"ID", true, "ID", "Name", nullptr},
      {"", true, "ID", "Name", "Orders: Lookup information for field 'Customer' is incomplete"},
      {"ID", true, "ID;Name", "Name", "Orders: Lookup information for field 'Customer' is incomplete"},
      {"ID", true, "ID", "", "Orders: Lookup information for field 'Customer' is incomplete"},
      {"ID", true, "ID", "ID;Name", "Orders: Lookup information for field 'Customer' is incomplete"},
      {"Missing", true, "ID", "Name", "Orders: Field 'Missing' not found"},
      {"ID", false, "ID", "Name", "Orders: Circular lookup reference for field 'Customer'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "complete");
    LookupFixture f(false);
    f.customer->SetKeyFields(c.keyFields);
    f.customer->SetLookupKeyFields(c.lookupKeys);
    f.customer->SetLookupResultField(c.result);
    if (!c.otherDataSet) f.customer->SetLookupDataSet(&f.orders);
    // ErrorOf gives an empty text when nothing is raised. The complete case opens although the
    // customers are closed: the settings are checked, not whether the lookup dataset is open.
    EXPECT_EQ(ErrorOf([&] { f.orders.Open(); }), c.message ? c.message : "");
    EXPECT_EQ(f.orders.Active(), c.message == nullptr);
  }
  // Lookups that lead back through another dataset are refused as well.
  {
    LookupFixture f(false);
    // Closes a circle of two: orders looks up in customers and customers now looks up in orders.
    // Whichever is opened first finds it and names its own lookup field.
    TField* back = AddField(f.customers, new TStringField(&f.customers), "Order", TFieldKind::fkLookup);
    AddField(f.customers, new TIntegerField(&f.customers), "ID", TFieldKind::fkData);
    back->SetKeyFields("ID");
    back->SetLookupDataSet(&f.orders);
    back->SetLookupKeyFields("ID");
    back->SetLookupResultField("Name");
    EXPECT_EQ(ErrorOf([&] { f.orders.Open(); }), "Orders: Circular lookup reference for field 'Customer'");
    EXPECT_EQ(ErrorOf([&] { f.customers.Open(); }), "Customers: Circular lookup reference for field 'Order'");
  }
  // A lookup dataset that goes away leaves the field without one.
  LookupFixture f(true);
  {
    // Destroyed at the end of this block while the field still refers to it. The field must have
    // dropped its pointer by then, or it would be left dangling.
    TMemDataSet gone;
    f.customer->SetLookupDataSet(&gone);
  }
  EXPECT_EQ(f.customer->LookupDataSet(), nullptr);
}
