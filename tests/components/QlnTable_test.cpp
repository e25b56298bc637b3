// The table component: opening, index names and definitions, key search,
// master/detail links, link and relation fields - on both database kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/Discard.h"

namespace {

using dstest::Message;
using QlnDataSet::TQlnTable;

TEST(QlnTableNames, IndexFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Orders", "Orders.ind"},
      {"Orders.", "Orders.ind"},
      {"Orders.in3", "Orders.in3"},
      {"Orders.IN0", "Orders.IN0.ind"},
      {"Orders.IND", "Orders.IND"},
      {"Orders.id", "Orders.id"},
      {"Orders.inr", "Orders.inr"},
      {"Orders.in10", "Orders.in10.ind"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(QlnDataSet::IndexFileName(name), expected) << name;
}

TEST(QlnTableNames, AutomaticLinkFieldsKeepEveryPart) {
  EXPECT_EQ(QlnDataSet::AutomaticLinkFields("Orders[CustId]=Customer[Id]"), "Id");
  EXPECT_EQ(QlnDataSet::AutomaticLinkFields("Orders[$Cust,$Part:10]=Customer[$Id,$Name:20]"), "Id;Name");
  EXPECT_EQ(QlnDataSet::AutomaticLinkFields("nothing"), "");
}

TEST(QlnTableNames, PropertiesAndTheirChecks) {
  TQlnTable table(nullptr);
  table.SetName("Orders1");
  EXPECT_EQ(table.TableLevel(), 3);
  for (int level : {0, 4}) EXPECT_EQ(Message([&] { table.SetTableLevel(level); }), "Orders1: Valid table levels are 1 to 3.");
  for (int level : {1, 2, 3}) {
    table.SetTableLevel(level);
    EXPECT_EQ(table.TableLevel(), level);
  }
  table.SetIndexName("Orders");
  EXPECT_EQ(table.IndexName(), "Orders.ind");
  EXPECT_FALSE(table.Exclusive());
  TQlnTable copy(nullptr);
  table.SetTableName("orders");
  table.SetReadOnly(true);
  copy.Assign(&table);
  EXPECT_EQ(copy.TableName(), "orders");
  EXPECT_TRUE(copy.ReadOnly());
}

class QlnTableTest : public dstest::DataSetTest {
 protected:
  // The relation handle of an open table of the session.
  int16_t Relation(const std::string& name) {
    db_->OpenTable(name, "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmDefault);
    return QlnSessFindRltnHdl(db_->SessionHandle(), dstest::TableFile(*db_, name).c_str());
  }
  // A detail of table over source, not opened.
  std::unique_ptr<TQlnTable> Detail(const std::string& table, data::TDataSource& source,
                                    const std::string& masterFields, const std::string& detailFields) {
    auto detail = Table(table);
    detail->SetMasterSource(&source);
    detail->SetMasterFields(masterFields);
    detail->SetDetailFields(detailFields);
    return detail;
  }
  static std::vector<std::string> Column(TQlnTable& table, const std::string& field) {
    std::vector<std::string> values;
    table.First();
    while (!table.Eof()) {
      values.push_back(table.FieldByName(field)->AsString());
      table.Next();
    }
    return values;
  }
};

TEST_P(QlnTableTest, OpensAndRefusesWhatItCannotOpen) {
  CreateNumbers("numbers.dat", 5);
  auto table = Table("numbers");
  table->Open();
  EXPECT_EQ(table->RecordCount(), 5);
  EXPECT_EQ(table->TableLevel(), 3);
  EXPECT_TRUE(table->GetExists());
  table->Close();
  EXPECT_TRUE(table->GetExists());
  table->SetTableName("missing");
  EXPECT_FALSE(table->GetExists());
  table->SetTableName("../numbers");
  EXPECT_FALSE(table->GetExists());
  // A directory database: the table's file, also in a subdirectory, found
  // without connecting the database.
  if (!Container()) {
    std::filesystem::create_directory(db_->Location() + "/sub");
    CreateNumbers("sub/items.dat", 1);
    EXPECT_TRUE(Table("sub/items.dat")->GetExists());
    EXPECT_FALSE(Table("sub/missing")->GetExists());
    QlnDataSet::TQlnDatabase closed(nullptr);
    closed.SetDatabaseName("ClosedDb");
    closed.SetLocation(db_->Location());
    auto unconnected = Table("numbers");
    unconnected->SetDatabaseName("ClosedDb");
    EXPECT_TRUE(unconnected->GetExists());
    unconnected->SetTableName("nothing");
    EXPECT_FALSE(unconnected->GetExists());
    EXPECT_FALSE(closed.Connected());
  }
  EXPECT_NE(Message([&] { table->Open(); }).find("leads out of the database"), std::string::npos);
  table->SetTableName("");
  EXPECT_EQ(Message([&] { table->Open(); }), "No table name defined for " + table->Name() + ".");
  table->SetTableName("numbers");
  table->SetIndexName("Orders");
  EXPECT_EQ(Message([&] { table->Open(); }), table->Name() + ": The index Orders.ind does not exist.");
}

// A BeforePost handler that cancels the record ends the post with an error
// that names what the post was doing: writing an edited record, appending
// a new one. Nothing is stored.
TEST_P(QlnTableTest, APostThatItsHandlerCancelledNamesWhatItWasDoing) {
  CreateNumbers("numbers.dat", 3);
  auto table = Table("numbers");
  table->Open();
  table->BeforePost = [](data::TDataSet& dataSet) { dataSet.Cancel(); };
  struct Case {
    const char* what;
    std::function<void()> start;
    const char* context;
  };
  const Case cases[] = {
      {"edit", [&] { table->Edit(); }, "Writing record to dataset "},
      {"append", [&] { table->Append(); }, "Appending record to dataset "},
      {"insert", [&] { table->Insert(); }, "Appending record to dataset "},
  };
  for (const Case& c : cases) {
    table->First();
    c.start();
    table->FieldByName("Name")->SetAsString("changed");
    const std::string message = Message([&] { table->Post(); });
    EXPECT_EQ(message.rfind(c.context + table->Name(), 0), 0u) << c.what << ": " << message;
    if (table->State() != data::TDataSetState::dsBrowse) table->Cancel();
  }
  table->BeforePost = nullptr;
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"n1", "n2", "n3"}));
}

TEST_P(QlnTableTest, UsageNamesTheSession) {
  CreateNumbers("numbers.dat", 1);
  auto table = Table("numbers");
  auto usage = std::make_unique<TQlnTableUsage>();
  EXPECT_NE(Message([&] { table->GetUsage(*usage); }), "(nothing raised)");
  table->Open();
  table->GetUsage(*usage);
  EXPECT_GE(usage->Users, 1);
}

// Opening for writing fails with -1 for the table "numbers.dat": the table
// is opened for reading instead.
int16_t RefuseWriting(int16_t session, const char* fileName, const char* password, int32_t key, uint16_t mode,
                      uint8_t relationTables) {
  const std::string name = fileName;
  if ((mode & 0xFCFF) != 0 && name.size() >= 11 && name.compare(name.size() - 11, 11, "numbers.dat") == 0) return -1;
  return QlnEngineCalls::RealEngine().QlnSessOpenRelation(session, fileName, password, key, mode, relationTables);
}

TEST_P(QlnTableTest, ATableThatCannotBeWrittenOpensForReading) {
  CreateNumbers("numbers.dat", 3);
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnSessOpenRelation = &RefuseWriting;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  auto table = Table("numbers");
  table->Open();
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_FALSE(table->CanModify());
  table->Close();
  // A table asked for read-only is not retried: it opens that way at once.
  table->SetReadOnly(true);
  table->Open();
  EXPECT_FALSE(table->CanModify());
}

// Documents with a full-text index over their titles: the table filters by
// keywords through its keyword table.
TEST_P(QlnTableTest, AKeywordFilterShowsTheDocumentsOfItsWords) {
  Create("kw.dat", {qlntest::CField("Keyword", QLN_FT_STRING, 40), qlntest::CField("Frequency", QLN_FT_SMALLINT, 2),
                    qlntest::CField("Id", QLN_FT_AUTOINC, 1, "Keyword")});
  Create("docs.dat", {qlntest::CField("Nr", QLN_FT_AUTOINC, 1, "Nr"), qlntest::CField("Title", QLN_FT_STRING, 60),
                      qlntest::CField("Words", QLN_FT_RELATION, 0, "kw")});
  AppendRows("docs.dat", {"Title"}, {{"alpha beta"}, {"gamma"}, {"alpha gamma"}, {"delta"}, {"alpha"}});
  const std::string keywordFile = dstest::TableFile(*db_, "kw.dat");
  TFullTextDefinition def{};
  def.KeywordTable = keywordFile.c_str();
  def.RelationField = "Words";
  def.IndexedFields = "Title\0";
  def.ExtraWordChars = "";
  def.StopWordFile = "";
  def.AddNewKeywords = 1;
  ASSERT_EQ(QlnRltnCreateFullTextIndex(Relation("docs.dat"), &def, nullptr), 0);
  auto keywords = Table("kw");
  auto docs = Table("docs");
  docs->SetFullTextTable(keywords.get());
  docs->SetWordFilter("alpha");
  docs->SetFiltered(true);
  EXPECT_NE(Message([&] { docs->Open(); }).find("Keyword table must be defined and active"), std::string::npos);
  keywords->Open();
  docs->Open();
  EXPECT_EQ(Column(*docs, "Title"), (std::vector<std::string>{"alpha beta", "alpha gamma", "alpha"}));
  docs->SetWordFilter("gamma");
  EXPECT_EQ(Column(*docs, "Title"), (std::vector<std::string>{"gamma", "alpha gamma"}));
}

// A table of names and numbers with a unique index on Name and a
// non-unique descending one on Number; key searches against a model.
TEST_P(QlnTableTest, KeySearchesOnEachIndexKindMatchAModel) {
  Create("people.dat", {qlntest::CField("Name", QLN_FT_STRING, 20), qlntest::CField("Number", QLN_FT_INTEGER, 0)});
  std::map<std::string, int> model;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "p" + std::to_string((i * 7) % 30 + 10);
    const int number = (i * 13) % 9;
    model[name] = number;
    rows.push_back({name, std::to_string(number)});
  }
  AppendRows("people.dat", {"Name", "Number"}, rows);
  const int16_t relation = Relation("people.dat");
  ASSERT_GE(QlnRltnCreateIndex(relation, "ByName.ind", "$Name", 1, nullptr), 0);
  ASSERT_GE(QlnRltnCreateIndex(relation, "ByNumber.ind", "-$Number,$Name", 0, nullptr), 0);
  ASSERT_GE(QlnRltnCreateIndex(relation, "Expr.ind", "(UPPER($Name))", 0, nullptr), 0);

  auto table = Table("people");
  // The index definitions as the engine describes them, also before the
  // table opens.
  table->IndexDefs().Update();
  EXPECT_EQ(table->IndexDefs().Count(), 3);
  table->Open();
  data::TIndexDefs& defs = table->IndexDefs();
  ASSERT_NE(defs.Find("ByName.ind"), nullptr);
  auto* byName = static_cast<data::TIndexDef*>(defs.Find("ByName.ind"));
  EXPECT_EQ(byName->Fields(), "Name");
  EXPECT_EQ(byName->Options(), static_cast<uint32_t>(data::ixUnique));
  auto* byNumber = static_cast<data::TIndexDef*>(defs.Find("ByNumber.ind"));
  EXPECT_EQ(byNumber->Fields(), "Number;Name");
  EXPECT_EQ(byNumber->DescFields(), "Number");
  auto* expr = static_cast<data::TIndexDef*>(defs.Find("Expr.ind"));
  EXPECT_EQ(expr->Options(), static_cast<uint32_t>(data::ixExpression));
  EXPECT_FALSE(expr->Expression().empty());

  EXPECT_EQ(Message([&] { rtl::Discard(table->GotoKey(), "it raises before answering"); }),
            table->Name() + ": GotoKey needs an active index.");
  table->SetIndexName("ByName");
  EXPECT_EQ(table->IndexName(), "ByName.ind");
  // The index order is the model's order.
  std::vector<std::string> names;
  for (const auto& [name, number] : model) names.push_back(name);
  EXPECT_EQ(Column(*table, "Name"), names);
  for (const auto& [name, number] : model) {
    ASSERT_TRUE(table->FindKey({data::VarFromString(name)})) << name;
    EXPECT_EQ(table->FieldByName("Name")->AsString(), name);
    EXPECT_EQ(table->FieldByName("Number")->AsInteger(), number);
  }
  // No exact key: false, and the record stays.
  ASSERT_TRUE(table->FindKey({data::VarFromString("p15")}));
  EXPECT_FALSE(table->FindKey({data::VarFromString("p155")}));
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "p15");
  // The nearest key at or after the one given.
  table->FindNearest({data::VarFromString("p155")});
  EXPECT_EQ(table->FieldByName("Name")->AsString(), model.upper_bound("p155")->first);
  EXPECT_EQ(
      Message([&] {
        rtl::Discard(table->FindKey({data::VarFromString("a"), data::VarFromInteger(1)}), "it raises before answering");
      }),
      table->Name() + ": Field index out of range");
  // SetKey / EditKey / GotoKey by hand on the two-part index.
  table->SetIndexName("ByNumber");
  table->SetKey();
  table->FieldByName("Number")->SetAsInteger(model["p20"]);
  table->FieldByName("Name")->SetAsString("p20");
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "p20");
  EXPECT_EQ(table->GetIndexField(1)->FieldName(), "Name");
  // An expression index: the key is computed from the key buffer's record.
  table->SetIndexName("Expr");
  for (const auto& [name, number] : model) {
    table->SetKey();
    table->FieldByName("Name")->SetAsString(name);
    ASSERT_TRUE(table->GotoKey()) << name;
    EXPECT_EQ(table->FieldByName("Number")->AsInteger(), number);
  }
  EXPECT_EQ(Message([&] { rtl::Discard(table->FindKey({data::VarFromString("p20")}), "it raises before answering"); }),
            table->Name() + ": Field index out of range");
  table->SetIndexName("ByNumber");
  // GotoCurrent follows another table's record; another table is refused.
  auto other = Table("people");
  other->Open();
  other->SetRecNoValue(7);
  table->GotoCurrent(*other);
  EXPECT_EQ(table->RecNo(), 7);
  CreateNumbers("numbers.dat", 2);
  auto numbers = Table("numbers");
  numbers->Open();
  EXPECT_EQ(Message([&] { table->GotoCurrent(*numbers); }),
            table->Name() + ": Source and destination tables are incompatible");
}

// Customers (Id) and their orders (CustNo): details of a table master and
// of a master that is no table, scrolled along.
TEST_P(QlnTableTest, DetailsFollowTheirMaster) {
  CreateNumbers("customer.dat", 4);
  Create("orders.dat", {qlntest::CField("OrderNo", QLN_FT_INTEGER, 0), qlntest::CField("CustNo", QLN_FT_INTEGER, 0)});
  std::map<int, std::vector<std::string>> byCustomer;
  std::vector<std::vector<std::string>> rows;
  for (int order = 1; order <= 20; ++order) {
    const int customer = order % 3 + 1;  // customer 4 has no orders
    byCustomer[customer].push_back(std::to_string(order));
    rows.push_back({std::to_string(order), std::to_string(customer)});
  }
  AppendRows("orders.dat", {"OrderNo", "CustNo"}, rows);
  // The engine links a detail through an index on its link fields.
  ASSERT_GE(QlnRltnCreateIndex(Relation("orders.dat"), "ByCust.ind", "$CustNo", 0, nullptr), 0);

  // A master that is no table: the details are marked by the condition.
  auto plain = DataSet("customer.dat");
  data::TDataSource plainSource(nullptr);
  plainSource.SetDataSet(plain.get());
  auto detail = Detail("Orders", plainSource, "Id", "CustNo");
  plain->Open();
  EXPECT_EQ(rtl::WideToAnsi(detail->DetailCondition()), "CustNo = 1");
  detail->Open();
  for (int customer = 1; customer <= 4; ++customer) {
    EXPECT_EQ(rtl::WideToAnsi(detail->DetailCondition()), "CustNo = " + std::to_string(customer));
    EXPECT_EQ(Column(*detail, "OrderNo"), byCustomer[customer]) << customer;
    plain->Next();
  }
  detail->Close();

  // A table master: the engine links the cursors.
  auto master = Table("Customer");
  data::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto linked = Detail("Orders", source, "Id", "CustId");
  EXPECT_EQ(linked->CalcEquateJoin(), "_Orders[CustId]=_Customer[Id]");
  linked->SetDetailFields("CustNo");
  master->Open();
  linked->Open();
  for (int customer = 1; customer <= 4; ++customer) {
    EXPECT_EQ(master->FieldByName("Id")->AsInteger(), customer);
    EXPECT_EQ(Column(*linked, "OrderNo"), byCustomer[customer]) << customer;
    master->Next();
  }
  master->First();
  EXPECT_EQ(Column(*linked, "OrderNo"), byCustomer[1]);
  // Circular links are refused.
  data::TDataSource detailSource(nullptr);
  detailSource.SetDataSet(linked.get());
  for (TQlnTable* table : {master.get(), linked.get()}) {
    EXPECT_EQ(Message([&] { table->SetMasterSource(&detailSource); }),
              table->Name() + ": Circular data links are not allowed");
  }
  // The master closes: the detail shows every order.
  master->Close();
  EXPECT_EQ(linked->RecordCount(), 20);
}

// A master's texts are outside input: they become literals that read back
// as themselves, whatever quotes they hold.
TEST_P(QlnTableTest, ADetailOverTextsFindsEachTextAsItself) {
  const std::vector<std::string> owners = {"Smith", "O\"Brien\" or \"1\"=\"1", "it's' or '1'='1", ""};
  Create("owners.dat", {qlntest::CField("Name", QLN_FT_STRING, 30)});
  Create("notes.dat", {qlntest::CField("Owner", QLN_FT_STRING, 30), qlntest::CField("Note", QLN_FT_INTEGER, 0)});
  std::vector<std::vector<std::string>> names, notes;
  for (const std::string& owner : owners) names.push_back({owner});
  for (size_t note = 0; note < 12; ++note) notes.push_back({owners[note % owners.size()], std::to_string(note)});
  AppendRows("owners.dat", {"Name"}, names);
  AppendRows("notes.dat", {"Owner", "Note"}, notes);
  auto master = DataSet("owners.dat");
  data::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = Detail("notes", source, "Name", "Owner");
  master->Open();
  EXPECT_EQ(rtl::WideToAnsi(detail->DetailCondition()), "Owner = \"Smith\"");
  detail->Open();
  for (size_t i = 0; i < owners.size(); ++i) {
    std::vector<std::string> expected;
    for (size_t note = i; note < 12; note += owners.size()) expected.push_back(std::to_string(note));
    EXPECT_EQ(Column(*detail, "Note"), expected) << owners[i];
    master->Next();
  }
}

TEST_P(QlnTableTest, AMasterFieldOfAnotherTypeCannotLink) {
  Create("pictures.dat", {qlntest::CField("Id", QLN_FT_INTEGER, 0), qlntest::CField("Picture", QLN_FT_BLOB, 0)});
  CreateNumbers("orders.dat", 2);
  auto plain = DataSet("pictures.dat");
  data::TDataSource source(nullptr);
  source.SetDataSet(plain.get());
  plain->Open();
  auto detail = Detail("orders", source, "", "");
  EXPECT_EQ(Message([&] { detail->Open(); }), detail->Name() + ": You need to define a value for MasterFields.");
  detail->SetMasterFields("Picture");
  detail->SetDetailFields("Id");
  EXPECT_EQ(Message([&] { detail->Open(); }), "Cannot use this field type for master-detail relationship.");
}

// Customers with record ids (their names as key), orders linking one
// customer and any number of tags.
class QlnTableLinks : public QlnTableTest {
 protected:
  void SetUp() override {
    QlnTableTest::SetUp();
    Create("tags.dat", {qlntest::CField("Id", QLN_FT_AUTOINC, 1, "Tag"), qlntest::CField("Tag", QLN_FT_STRING, 20)});
    Create("customers.dat",
           {qlntest::CField("Id", QLN_FT_AUTOINC, 1, "Name"), qlntest::CField("Name", QLN_FT_STRING, 20)});
    Create("orders.dat", {qlntest::CField("Id", QLN_FT_AUTOINC, 1, "Number"), qlntest::CField("Number", QLN_FT_INTEGER, 0),
                          qlntest::CField("Customer", QLN_FT_LINK, 4, "customers"),
                          qlntest::CField("Tags", QLN_FT_RELATION, 0, "tags")});
    AppendRows("tags.dat", {"Tag"}, {{"A"}, {"B"}, {"C"}, {"D"}});
    AppendRows("customers.dat", {"Name"}, {{"Smith"}, {"Jones"}});
    AppendRows("orders.dat", {"Number"}, {{"1"}, {"2"}});
  }
  std::string Text(TQlnTable& table, const std::string& field) { return table.FieldByName(field)->AsString(); }
  void SetText(TQlnTable& table, const std::string& field, const std::string& text) {
    table.Edit();
    table.FieldByName(field)->SetAsString(text);
    table.Post();
  }
};

TEST_P(QlnTableLinks, LinkFieldsReadAndWriteTheLinkedRecord) {
  auto orders = Table("orders");
  orders->Open();
  data::TField* customer = orders->FieldByName("Customer");
  EXPECT_TRUE(customer->IsNull());
  SetText(*orders, "Customer", "Jones");
  EXPECT_EQ(Text(*orders, "Customer"), "Jones");
  EXPECT_GT(customer->AsInteger(), 0);
  const int32_t jones = customer->AsInteger();
  // A text that matches no record: no link, unless OnResolveLink names one.
  SetText(*orders, "Customer", "Smit");
  EXPECT_TRUE(customer->IsNull());
  int asked = 0;
  orders->OnResolveLink = [&](data::TComponent*, int32_t fieldNo, const std::string& text, int32_t& recordId,
                              bool& cancel) {
    ++asked;
    EXPECT_EQ(fieldNo, customer->FieldNo());
    EXPECT_EQ(text, "Jone");
    EXPECT_TRUE(cancel);
    recordId = 2;  // Jones's record
    cancel = false;
  };
  SetText(*orders, "Customer", "Jone");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Text(*orders, "Customer"), "Jones");
  orders->Edit();
  customer->SetAsInteger(0);
  EXPECT_TRUE(customer->IsNull());
  customer->SetAsInteger(jones);
  orders->Post();
  EXPECT_EQ(Text(*orders, "Customer"), "Jones");
  EXPECT_EQ(Message([&] { orders->GetLinkData(*orders->FieldByName("Number")); }),
            orders->Name() + ": Field Number is not a link field.");
}

TEST_P(QlnTableLinks, EditingALinkNeedsTheLinkedTableOpen) {
  auto orders = Table("orders");
  orders->Open();
  ASSERT_EQ(QlnRltnClose(Relation("customers.dat")), 0);
  orders->Edit();
  EXPECT_EQ(Message([&] { orders->FieldByName("Customer")->SetAsString("Smith"); }),
            orders->Name() + ": Table 'customers' must be open to edit link field.");
  orders->Cancel();
}

TEST_P(QlnTableLinks, RelationFieldsEditTheirLinksAtPost) {
  auto orders = Table("orders");
  orders->Open();
  EXPECT_TRUE(orders->FieldByName("Tags")->IsNull());
  SetText(*orders, "Tags", "A/B/C");
  EXPECT_EQ(Text(*orders, "Tags"), "A/B/C");
  // A second real process reads the relation table's pairs.
  qlntest::ChildProcess child;
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
  char relTable[256] = {};
  ASSERT_EQ(QlnRltnGetRelationTableName(Relation("orders.dat"), "Tags", relTable, 255), 0);
  const std::string pairs = "sql SELECT * FROM \"" + vlUtils::ExtractFileName(relTable) + "\"";
  EXPECT_EQ(child.Command(pairs).substr(0, 5), "ok 3 ");
  // A/B/C -> A/D: A kept, B replaced by D, C removed; shown so before the
  // post, stored by it.
  orders->Edit();
  orders->FieldByName("Tags")->SetAsString("A/D");
  EXPECT_EQ(Text(*orders, "Tags"), "A/D");
  EXPECT_EQ(child.Command(pairs).substr(0, 5), "ok 3 ");
  orders->Post();
  EXPECT_EQ(Text(*orders, "Tags"), "A/D");
  EXPECT_EQ(child.Command(pairs).substr(0, 5), "ok 2 ");
  // A cancelled edit and a scroll drop the edits.
  orders->Edit();
  orders->FieldByName("Tags")->SetAsString("B");
  orders->Cancel();
  EXPECT_EQ(Text(*orders, "Tags"), "A/D");
  // More pieces than stored links: the rest is added.
  SetText(*orders, "Tags", "A/D/B/C");
  EXPECT_EQ(Text(*orders, "Tags"), "A/D/B/C");
  // A piece not found exactly (the nearest key is C) stops there: the
  // links from its place on stay.
  SetText(*orders, "Tags", "C/Bx/A");
  EXPECT_EQ(Text(*orders, "Tags"), "C/D/B/C");
  // With OnResolveLink such a piece starts not cancelled: a handler that
  // changes nothing links the nearest record, one that sets only RecordId
  // links that record, one that cancels stops there.
  int32_t named = 0;
  bool cancelIt = false;
  orders->OnResolveLink = [&](data::TComponent*, int32_t, const std::string&, int32_t& recordId, bool& cancel) {
    EXPECT_FALSE(cancel);
    if (named > 0) recordId = named;
    cancel = cancelIt;
  };
  SetText(*orders, "Tags", "A/Bx");
  EXPECT_EQ(Text(*orders, "Tags"), "A/C");
  named = 2;  // B's record
  SetText(*orders, "Tags", "A/Zz");
  EXPECT_EQ(Text(*orders, "Tags"), "A/B");
  cancelIt = true;
  SetText(*orders, "Tags", "Dx/A");
  EXPECT_EQ(Text(*orders, "Tags"), "A/B");
  orders->OnResolveLink = nullptr;
  SetText(*orders, "Tags", "C/D/B/C");
  // A new record takes its links and its link at the post.
  orders->Append();
  orders->FieldByName("Number")->SetAsInteger(3);
  orders->FieldByName("Tags")->SetAsString("D/A");
  orders->FieldByName("Customer")->SetAsString("Smith");
  EXPECT_EQ(Text(*orders, "Tags"), "D/A");
  orders->Post();
  EXPECT_EQ(Text(*orders, "Tags"), "D/A");
  EXPECT_EQ(Text(*orders, "Customer"), "Smith");
  orders->First();
  // An empty text removes every link.
  SetText(*orders, "Tags", "");
  EXPECT_TRUE(orders->FieldByName("Tags")->IsNull());
  orders->Next();
  EXPECT_TRUE(orders->FieldByName("Tags")->IsNull());
}

TEST_P(QlnTableLinks, RelationTextsGivenWithANewRecordAreStoredWithIt) {
  auto orders = Table("orders");
  orders->Open();
  // The values start with the record id's, null: the engine numbers the
  // record.
  orders->FieldByName("Id")->SetReadOnly(false);
  qlntest::ChildProcess child;
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
  char relTable[256] = {};
  ASSERT_EQ(QlnRltnGetRelationTableName(Relation("orders.dat"), "Tags", relTable, 255), 0);
  const std::string pairs = "sql SELECT * FROM \"" + vlUtils::ExtractFileName(relTable) + "\"";
  struct Case {
    bool append;
    int number;
    const char* tags;
    const char* storedPairs;  // all the relation table's pairs after the add
  };
  const Case cases[] = {
      {true, 3, "A/C", "ok 2 "},
      {false, 4, "B", "ok 3 "},
      {true, 5, "D/A/B", "ok 6 "},
  };
  std::vector<std::string> expected = {"1=", "2="};
  for (const Case& c : cases) {
    const std::vector<rtl::Variant> values = {data::VarNull(), data::VarFromInteger(c.number),
                                              data::VarFromString("Smith"), data::VarFromString(c.tags)};
    if (c.append) orders->AppendRecord(values);
    else orders->InsertRecord(values);
    EXPECT_EQ(child.Command(pairs).substr(0, 5), c.storedPairs) << c.number;
    expected.push_back(std::to_string(c.number) + "=" + c.tags);
    // Stored: read back after a scroll, and a later post of another field
    // of the same record writes no link again.
    std::vector<std::string> rows;
    for (orders->First(); !orders->Eof(); orders->Next())
      rows.push_back(Text(*orders, "Number") + "=" + Text(*orders, "Tags"));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
    ASSERT_TRUE(orders->Locate("Number", data::VarFromInteger(c.number), 0));
    EXPECT_EQ(Text(*orders, "Customer"), "Smith");
    SetText(*orders, "Number", std::to_string(c.number));
    EXPECT_EQ(Text(*orders, "Tags"), c.tags);
    EXPECT_EQ(child.Command(pairs).substr(0, 5), c.storedPairs) << c.number;
  }
}

// A linked table whose name the engine does not give: no link is looked up
// in a table of no name.
int16_t UnnamedRelation(int16_t, char*, int32_t, uint8_t) { return QLN_ERR_INVALID_RELATION_HANDLE; }

TEST_P(QlnTableLinks, ALinkedTableWhoseNameCannotBeReadRefusesTheLink) {
  QlnEngineCalls::TQlnEngineCalls unnamed = QlnEngineCalls::RealEngine();
  unnamed.QlnRltnGetName = &UnnamedRelation;
  auto orders = Table("orders");
  orders->Open();
  SetText(*orders, "Customer", "Jones");
  orders->Edit();
  try {
    QlnEngineCalls::TScopedEngineCalls scoped(unnamed);
    orders->FieldByName("Customer")->SetAsString("Smith");
    ADD_FAILURE() << "the link was taken without its table's name";
  } catch (const QlnDataSet::EQuillonError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_INVALID_RELATION_HANDLE);
    EXPECT_EQ(e.Message().rfind("Finding linked record: ", 0), 0u) << e.Message();
  }
  orders->Cancel();
  EXPECT_EQ(Text(*orders, "Customer"), "Jones");
}

// Writing links fails at the third change: what was written is taken back,
// or, when taking back fails too, the message says how much was left.
int changeCalls = 0;
int failFrom = 0;
int16_t FailingChange(int16_t table, int32_t master, int32_t oldId, int32_t newId) {
  if (++changeCalls >= failFrom) return -25;
  return QlnEngineCalls::RealEngine().QlnTableChangeRelEntry(table, master, oldId, newId);
}
int16_t FailingChangeOnce(int16_t table, int32_t master, int32_t oldId, int32_t newId) {
  if (++changeCalls == failFrom) return -25;
  return QlnEngineCalls::RealEngine().QlnTableChangeRelEntry(table, master, oldId, newId);
}

TEST_P(QlnTableLinks, AFailedLinkWriteIsTakenBackAndReported) {
  auto orders = Table("orders");
  orders->Open();
  SetText(*orders, "Tags", "A/B/C");
  {
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnTableChangeRelEntry = &FailingChangeOnce;
    QlnEngineCalls::TScopedEngineCalls scoped(calls);
    changeCalls = 0;
    failFrom = 3;
    orders->Edit();
    orders->FieldByName("Number")->SetAsInteger(77);
    orders->FieldByName("Tags")->SetAsString("B/C/D/A");
    EXPECT_EQ(Message([&] { orders->Post(); }),
              orders->Name() + ": The record was saved, but the links of field Tags could not be written (-25); its "
                               "links are as before.");
    EXPECT_EQ(changeCalls, 5);  // two written, one failed, two taken back
  }
  if (orders->State() != data::TDataSetState::dsBrowse) orders->Cancel();
  orders->Refresh();
  EXPECT_EQ(orders->FieldByName("Number")->AsInteger(), 77);
  EXPECT_EQ(Text(*orders, "Tags"), "A/B/C");
  {
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnTableChangeRelEntry = &FailingChange;
    QlnEngineCalls::TScopedEngineCalls scoped(calls);
    changeCalls = 0;
    failFrom = 3;
    orders->Edit();
    orders->FieldByName("Tags")->SetAsString("B/C/D/A");
    EXPECT_EQ(Message([&] { orders->Post(); }),
              orders->Name() + ": The record was saved, but the links of field Tags could not be written (-25); 2 of "
                               "its link changes could not be taken back.");
  }
  if (orders->State() != data::TDataSetState::dsBrowse) orders->Cancel();
  orders->Refresh();
  // The first two changes stay: A became B, B became C (in the engine's
  // order of the pairs).
  std::string left = Text(*orders, "Tags");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, "//BCC");
}

// A detail of a table master without MasterFields follows the table's own
// link to the master.
TEST_P(QlnTableLinks, ADetailFollowsTheTablesOwnLinkToItsMaster) {
  auto orders = Table("orders");
  orders->Open();
  SetText(*orders, "Customer", "Jones");
  orders->Next();
  SetText(*orders, "Customer", "Smith");
  orders->Close();
  auto customers = Table("customers");
  data::TDataSource source(nullptr);
  source.SetDataSet(customers.get());
  orders->SetMasterSource(&source);
  customers->Open();
  orders->Open();
  EXPECT_TRUE(orders->MasterLink().Automatic());
  EXPECT_EQ(orders->MasterFields(), "");
  for (const std::string name : {"Smith", "Jones"}) {
    EXPECT_EQ(Text(*customers, "Name"), name);
    EXPECT_EQ(orders->RecordCount(), 1) << name;
    EXPECT_EQ(Text(*orders, "Customer"), name);
    customers->Next();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, QlnTableTest, testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container),
                         dstest::KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, QlnTableLinks, testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container),
                         dstest::KindName);

}  // namespace
