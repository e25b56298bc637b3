// The framework's table and query components over the in-memory store:
// rows and values read through the record-buffer protocol, two components
// sharing one store table, a second one made through the class description,
// index definitions refreshed through the index-name list, the query's
// text, parameters and published properties.
#include "MemoryTables.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/data/DbConsts.h"

namespace {

using data::TFieldType;
using data::TMemoryFieldDef;
using data::TMemoryStore;
using data::TMemoryTable;

// These short builders keep the row literals readable. N() gives the null variant, which a row
// uses for a field without a value.
rtl::Variant I(int32_t v) { return data::VarFromInteger(v); }
rtl::Variant S(const char* v) { return data::VarFromString(v); }
rtl::Variant F(double v) { return data::VarFromDouble(v); }
rtl::Variant B(bool v) { return data::VarFromBoolean(v); }
rtl::Variant N() { return data::VarNull(); }

// The store is reached through static calls and outlives a test, so each test builds its table
// afresh and clears the store afterwards. Otherwise rows or index definitions added by one test
// would show up in the next.
class MemoryTables : public testing::Test {
 protected:
  void SetUp() override {
    // Each field gives its name, type, size and whether it is required. The size of 8 for Customer
    // is what later cuts the long text of row 2.
    data::TMemoryTableData& orders = TMemoryStore::CreateTable("Shop", "Orders",
                                                               {{"ID", TFieldType::ftInteger, 0, true},
                                                                {"Customer", TFieldType::ftString, 8, false},
                                                                {"Total", TFieldType::ftFloat, 0, false},
                                                                {"Paid", TFieldType::ftBoolean, 0, false},
                                                                {"Notes", TFieldType::ftMemo, 0, false}});
    orders.AddRow({I(1), S("Miller"), F(12.5), B(true), S("first")});
    orders.AddRow({I(2), S("Longer than eight"), N(), B(false), N()});
    orders.AddRow({I(3), N(), F(-1.0), N(), S("third")});
    // An index gives its name, fields, options, descending fields and expression, in this order.
    // "ByTotal" runs over two fields, of which Total alone is descending.
    orders.IndexDefs = {{"ByCustomer", "Customer", data::ixCaseInsensitive, "", ""},
                        {"ByTotal", "Total;ID", 0, "Total", ""}};
  }
  void TearDown() override { TMemoryStore::Clear(); }
};

// Walks the table with First, Next and Eof, then moves by bookmark and by search, and last checks
// that editing is refused.
TEST_F(MemoryTables, ReadsEveryRowWithItsValuesAndNulls) {
  TMemoryTable table(nullptr);
  // The spelling differs from "Shop" and "Orders" on purpose: the store finds both names
  // regardless of case.
  table.SetDatabaseName("shop");
  table.SetTableName("ORDERS");
  table.Open();
  ASSERT_EQ(table.FieldDefs().Count(), 5);
  EXPECT_EQ(table.FieldDefs().Items(1)->Size(), 8);
  EXPECT_TRUE(table.FieldDefs().Items(0)->Required());
  EXPECT_EQ(table.RecordCount(), 3);

  std::vector<std::string> seen;
  for (table.First(); !table.Eof(); table.Next()) {
    // A null reads as an empty string through AsString, so IsNull is asked first for Total and
    // Paid to show the difference. Customer and Notes go without that check, which is why row 3
    // has nothing between its first two bars.
    std::string line = table.FieldByName("ID")->AsString() + "|" + table.FieldByName("Customer")->AsString() + "|" +
                       (table.FieldByName("Total")->IsNull() ? "null" : table.FieldByName("Total")->AsString()) +
                       "|" + (table.FieldByName("Paid")->IsNull() ? "null" : table.FieldByName("Paid")->AsString()) +
                       "|" + table.FieldByName("Notes")->AsString();
    seen.push_back(line);
  }
  // The text longer than the field is cut to its size.
  EXPECT_EQ(seen, (std::vector<std::string>{"1|Miller|12.5|True|first", "2|Longer t|null|False|",
                                            "3||-1|null|third"}));

  table.Last();
  EXPECT_EQ(table.RecNo(), 3);
  // Taken on row 3 and used after First has moved away, so the bookmark itself has to hold the
  // position.
  const data::TBookmark third = table.Bookmark();
  table.First();
  table.GotoBookmark(third);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
  // The cursor stands on row 3 and the match is row 1, so the search covers the whole table and
  // does not just run on from the current row.
  EXPECT_TRUE(table.Locate("Customer", S("miller"), data::loCaseInsensitive));
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);

  // The rows are read-only through the dataset.
  EXPECT_FALSE(table.CanModify());
  EXPECT_THROW(table.Edit(), data::EDatabaseError);
  EXPECT_THROW(table.Append(), data::EDatabaseError);
  // The table is still open here, and its name cannot be changed in that state.
  EXPECT_THROW(table.SetTableName("Other"), data::EDatabaseError);
}

// While the handler runs, the fields have to show the row being judged and not the last accepted
// one; otherwise ID 2 would not be the row left out.
TEST_F(MemoryTables, FiltersThroughOnFilterRecord) {
  TMemoryTable table(nullptr);
  table.SetDatabaseName("Shop");
  table.SetTableName("Orders");
  table.SetOnFilterRecord([](data::TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() != 2; });
  table.SetFiltered(true);
  table.Open();
  std::vector<int> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 3}));
}

TEST_F(MemoryTables, ASecondComponentOfTheClassSeesTheSameRowsAndIndexes) {
  data::TComponent form(nullptr);
  // The form is the owner of this table, so the test does not delete it. The second one is made
  // without an owner and is held by a unique_ptr instead.
  auto* first = new TMemoryTable(&form);
  first->SetName("Table1");
  first->SetDatabaseName("Shop");
  first->SetTableName("Orders");

  // The class description of a live object can make another of the same class. The result is used
  // as a plain data::TTable below, so this path works for code that does not know the concrete
  // class.
  const data::TClassInfo& info = first->ClassType();
  ASSERT_TRUE(info.NewComponent);
  std::unique_ptr<data::TComponent> made(info.NewComponent(nullptr));
  auto* second = dynamic_cast<data::TTable*>(made.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ClassName(), "TMemoryTable");
  EXPECT_EQ(data::FindClass("TMemoryTable"), &TMemoryTable::StaticClass());
  second->SetDatabaseName(first->DatabaseName());
  second->SetTableName(first->TableName());

  // Both components are open on one store table at the same time, each with its own cursor: moving
  // the second to the end does not involve the first.
  first->Open();
  second->Open();
  EXPECT_EQ(second->RecordCount(), first->RecordCount());
  second->Last();
  EXPECT_EQ(second->FieldByName("ID")->AsInteger(), 3);

  data::TStringList names;
  second->GetIndexNames(names);
  EXPECT_EQ(names.CommaText(), "ByCustomer,ByTotal");
  const data::TIndexDef* byTotal = second->IndexDefs().Items(1);
  EXPECT_EQ(byTotal->Fields(), "Total;ID");
  EXPECT_EQ(byTotal->DescFields(), "Total");

  // The index-name list reads the definitions again.
  TMemoryStore::GetTable("Shop", "Orders").IndexDefs.push_back({"ByUpper", "", data::ixExpression, "", "UPPER(Customer)"});
  // The definition is added while both tables are open. GetIndexNames must pick it up and replace
  // the contents of the list, giving three names and not the earlier two followed by three.
  second->GetIndexNames(names);
  EXPECT_EQ(names.CommaText(), "ByCustomer,ByTotal,ByUpper");
  EXPECT_EQ(second->IndexDefs().Items(2)->Expression(), "UPPER(Customer)");
  EXPECT_EQ(second->IndexDefs().Items(2)->Options(), static_cast<uint32_t>(data::ixExpression));
}

TEST_F(MemoryTables, MissingTablesAndBadRowsAreErrors) {
  TMemoryTable table(nullptr);
  table.SetName("Lost");
  table.SetDatabaseName("Shop");
  table.SetTableName("Nowhere");
  try {
    // The message names table and database but has no "Lost: " prefix, although the component has
    // a name.
    table.Open();
    ADD_FAILURE() << "opened a table the store does not have";
  } catch (const data::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table 'Nowhere' not found in database 'Shop'");
  }
  // A failed Open leaves the table closed.
  EXPECT_FALSE(table.Active());
  // Two values for a table of five fields are refused, and the row count below shows that nothing
  // of the row was kept.
  EXPECT_THROW(TMemoryStore::GetTable("Shop", "Orders").AddRow({I(1), S("x")}), data::EDatabaseError);
  EXPECT_EQ(TMemoryStore::GetTable("Shop", "Orders").Rows.size(), 3u);
  // Dropping ignores case as well, and looking up a table that is gone answers a null pointer.
  TMemoryStore::DropTable("SHOP", "orders");
  EXPECT_EQ(TMemoryStore::FindTable("Shop", "Orders"), nullptr);
}

// This works on the text alone, so it needs no store and no fixture. An empty answer means that
// the statement is not supported. Keywords may be in any case, line breaks and tabs count as
// blanks, and a final semicolon is allowed, while a column list or a WHERE clause is not.
TEST(MemoryQuery, AnswersOnlySelectStarFromATable) {
  struct Case {
    const char* sql;
    const char* table;
  };
  for (const Case& c : {Case{"SELECT * FROM Orders", "Orders"}, Case{"select *\r\n  from\tOrders ;", "Orders"},
                        Case{"Select * From Orders;", "Orders"}, Case{"SELECT ID FROM Orders", ""},
                        Case{"SELECT * FROM Orders WHERE ID = 1", ""}, Case{"SELECT * FROM", ""},
                        Case{"", ""}, Case{"DELETE FROM Orders", ""}}) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(data::MemoryQueryTableName(c.sql), c.table);
  }
}

// Setting the SQL text rebuilds the parameter list, and values are carried over by name.
TEST_F(MemoryTables, AQueryReadsItsTableAndKeepsParameterValuesByName) {
  data::TMemoryQuery query(nullptr);
  query.SetName("Query1");
  EXPECT_TRUE(query.ParamCheck());
  EXPECT_FALSE(query.RequestLive());
  query.SQL().SetText("select * from Orders where ID = :ID and Customer = :Name");
  ASSERT_EQ(query.Params().Count(), 2);
  query.ParamByName("ID")->SetAsInteger(7);
  // The parameters now appear in the opposite order. ID has moved from first to second place and
  // must still hold 7, so the value follows the name and not the position.
  query.SQL().SetText("select * from Orders where Customer = :Name or ID = :ID");
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.Params().Items(0)->Name(), "Name");
  EXPECT_EQ(query.ParamByName("ID")->AsInteger(), 7);

  query.SetDatabaseName("Shop");
  // The text contains a WHERE clause, for which MemoryQueryTableName finds no table.
  EXPECT_THROW(query.Open(), data::EDatabaseError);
  query.SQL().SetText("SELECT * FROM Orders");
  EXPECT_EQ(query.Params().Count(), 0);
  query.Open();
  EXPECT_EQ(query.RecordCount(), 3);
  // A change of the text closes the query.
  query.SQL().SetText("SELECT * FROM Orders;");
  EXPECT_FALSE(query.Active());

  // The previous text had no parameters, so a count of 0 afterwards means that ":ID" was not
  // collected.
  query.SetParamCheck(false);
  query.SQL().SetText("select * from Orders where ID = :ID");
  EXPECT_EQ(query.Params().Count(), 0);
}

TEST(DbTablesClasses, PublishTheirPropertiesThroughTheClassDescriptions) {
  // The order of the names is part of the check. Both expected lists begin with the same eight
  // names and continue with those particular to the class.
  auto names = [](const data::TClassInfo& info) {
    std::vector<std::string> list;
    for (const data::TPropInfo* p : info.AllProps()) list.push_back(p->Name);
    return list;
  };
  EXPECT_EQ(names(data::TTable::StaticClass()),
            (std::vector<std::string>{"Name", "Tag", "Active", "AutoCalcFields", "DatabaseName", "Filter", "Filtered", "FilterOptions",
                                      "FieldDefs", "IndexDefs", "TableName"}));
  EXPECT_EQ(names(data::TQuery::StaticClass()),
            (std::vector<std::string>{"Name", "Tag", "Active", "AutoCalcFields", "DatabaseName", "Filter", "Filtered", "FilterOptions",
                                      "Constraints", "DataSource", "ParamCheck", "Params", "RequestLive", "SQL",
                                      "UniDirectional"}));

  data::TMemoryQuery query(nullptr);
  const data::TClassInfo& info = query.ClassType();
  // Properties are set by name with the setter that fits their kind: lines for SQL, text for
  // DatabaseName and an ordinal for RequestLive, where 1 means true.
  info.FindProp("SQL")->SetLines(query, {"select *", "from Orders"});
  EXPECT_EQ(query.SQL().Count(), 2);
  info.FindProp("DatabaseName")->SetStr(query, "Shop");
  EXPECT_EQ(query.DatabaseName(), "Shop");
  info.FindProp("RequestLive")->SetOrd(query, 1);
  EXPECT_TRUE(query.RequestLive());
  // Comparing addresses shows that the property hands out the query's own parameter object, so
  // changes made through it reach the query.
  EXPECT_EQ(info.FindProp("Params")->GetObject(query), &query.Params());

  // A data source is dropped when it goes; one that leads back is refused.
  auto source = std::make_unique<data::TDataSource>(nullptr);
  query.SetDataSource(source.get());
  // The query holds a plain pointer, so it has to forget the source when that is destroyed;
  // otherwise DataSource would return a dangling pointer.
  source.reset();
  EXPECT_EQ(query.DataSource(), nullptr);
  data::TDataSource own(nullptr);
  own.SetDataSet(&query);
  // This source already shows the query itself, so accepting it would make the query take its data
  // from its own records.
  EXPECT_THROW(query.SetDataSource(&own), data::EDatabaseError);
}

}  // namespace
