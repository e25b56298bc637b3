// The SQL builder: its lists from the two callbacks, the names it inserts
// (quoted where QuillonSQL needs it), OK and Cancel.
#include "QlnSQLBuilder.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "DesignFixture.h"

namespace {

using designtest::DesignTest;
using QlnSQLBuilder::TSQLEditForm;

// The scripted form runs inside EditSQL, so a test queues its form script first and then passes in
// the two callbacks. Both callbacks capture this, and their counters add up over all EditSQL calls
// of one test. Of the three tables, one has a plain name, one a blank and one is a reserved word.
class SQLBuilderTest : public DesignTest {
 protected:
  // Tables and their fields as the callbacks answer them; every call is
  // counted.
  std::vector<std::pair<std::string, std::vector<std::string>>> tables{
      {"Customers", {"Name", "City"}}, {"Order Items", {"Item No", "Qty"}}, {"select", {"Id"}}};
  // Holds the table names in the order they were asked for, so a repeated or missing request shows
  // up as a different list.
  std::vector<std::string> fieldCalls;
  int tableCalls = 0;

  QlnSQLBuilder::TGetTableNamesProc TableNames() {
    return [this](data::TStrings& list, bool) {
      ++tableCalls;
      list.Clear();
      for (const auto& table : tables) list.Add(table.first);
    };
  }
  // The table name must match exactly, case included. An unknown name is still recorded but gives
  // an empty list.
  QlnSQLBuilder::TGetFieldNamesProc FieldNames() {
    return [this](const std::string& table, data::TStrings& list) {
      fieldCalls.push_back(table);
      list.Clear();
      for (const auto& t : tables)
        if (t.first == table)
          for (const std::string& field : t.second) list.Add(field);
    };
  }
};

TEST(SQLBuilderNames, PlainNamesAndQuotedTableNames) {
  struct Case {
    std::string name;
    bool plain;
    std::string table;
  };
  // The literal for the name with \xDF is split because a hex escape takes in all hex digits that
  // follow, and the e would become part of it. A quote inside a name is doubled before the outer
  // pair is added: say "hi" becomes "say ""hi""". Numeric shows that a reserved word is found in
  // mixed case too.
  for (const Case& c : std::vector<Case>{{"Customers", true, "Customers"},
                                          {"order_2-b", true, "order_2-b"},
                                          {"M\xFC\xDF" "e", true, "M\xFC\xDF" "e"},
                                          {"Order Items", false, "\"Order Items\""},
                                          {"2nd", false, "\"2nd\""},
                                          {"select", false, "\"select\""},
                                          {"Numeric", false, "\"Numeric\""},
                                          {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
                                          {"", false, "\"\""}}) {
    EXPECT_EQ(QlnSQLBuilder::IsPlainName(c.name), c.plain) << c.name;
    EXPECT_EQ(QlnSQLBuilder::QuoteTableName(c.name), c.table) << c.name;
  }
}

TEST_F(SQLBuilderTest, ListsFollowTheCallbacksAndOkHandsBackTheText) {
  QString sql = QStringLiteral("SELECT ");
  script.FormScripts.push_back(designtest::Script<TSQLEditForm>([&](TSQLEditForm& form) {
    EXPECT_EQ(form.windowTitle(), "SQL Builder");
    EXPECT_EQ(qlntest::ListTexts(*form.TableList), (QStringList{"Customers", "Order Items", "select"}));
    // The start table is selected, its fields listed.
    EXPECT_EQ(form.TableList->currentItem()->text(), "Order Items");
    EXPECT_EQ(qlntest::ListTexts(*form.FieldList), (QStringList{"Item No", "Qty"}));
    form.FieldList->setCurrentRow(1);
    // Names go in at the cursor, so it must stand behind "SELECT " before the first button is
    // pressed.
    form.SQLMemo->moveCursor(QTextCursor::End);
    form.AddFieldBtnClick();
    form.SQLMemo->insertPlainText(QStringLiteral(" FROM "));
    form.AddTableBtnClick();
    form.SQLMemo->insertPlainText(QStringLiteral(", "));
    // Changing the row asks for the fields of the new table, here the one field of select.
    form.TableList->setCurrentRow(2);
    EXPECT_EQ(qlntest::ListTexts(*form.FieldList), QStringList{"Id"});
    form.AddTableBtnClick();
    form.SQLMemo->insertPlainText(QStringLiteral(", "));
    form.TableList->setCurrentRow(0);
    form.AddTableBtnClick();
    qlntest::SaveScreenshot(form, QStringLiteral("design-sql-builder"));
    form.OKBtn->click();
  }));
  // The start table is given in lower case and still finds Order Items.
  ASSERT_TRUE(QlnSQLBuilder::EditSQL(sql, TableNames(), FieldNames(), "order items"));
  EXPECT_EQ(sql, "SELECT Qty FROM \"Order Items\", \"select\", Customers");
  EXPECT_EQ(tableCalls, 1);
  // One request for the start table and one per row change. Adding a name to the text asks for
  // nothing.
  EXPECT_EQ(fieldCalls, (std::vector<std::string>{"Order Items", "select", "Customers"}));
}

TEST_F(SQLBuilderTest, CancelLeavesTheTextAsItWas) {
  QString sql = QStringLiteral("SELECT * FROM Customers");
  script.FormScripts.push_back(designtest::Script<TSQLEditForm>([](TSQLEditForm& form) {
    EXPECT_EQ(form.SQLMemo->toPlainText(), "SELECT * FROM Customers");
    // Without a start table the first one is chosen.
    EXPECT_EQ(form.TableList->currentRow(), 0);
    // Changes the memo first, so that Cancel has an edit to throw away.
    form.AddTableBtnClick();
    form.CancelBtn->click();
  }));
  EXPECT_FALSE(QlnSQLBuilder::EditSQL(sql, TableNames(), FieldNames()));
  EXPECT_EQ(sql, "SELECT * FROM Customers");
  EXPECT_EQ(script.Forms, std::vector<QString>{"SQLEditForm"});
}

TEST_F(SQLBuilderTest, FailingCallbacksLeaveEmptyListsAndACallersQuotingTestDecides) {
  // Callbacks that raise after adding a name: nothing half-filled is shown.
  auto failingTables = [](data::TStrings& list, bool) {
    list.Add("half");
    throw std::runtime_error("no database");
  };
  QString sql;
  script.FormScripts.push_back(designtest::Script<TSQLEditForm>([](TSQLEditForm& form) {
    EXPECT_EQ(form.TableList->count(), 0);
    EXPECT_EQ(form.FieldList->count(), 0);
    // With both lists empty there is no current row, and the two buttons must add nothing to the
    // text.
    form.AddTableBtnClick();
    form.AddFieldBtnClick();
    form.OKBtn->click();
  }));
  EXPECT_TRUE(QlnSQLBuilder::EditSQL(sql, failingTables, FieldNames()));
  EXPECT_EQ(sql, "");
  // The exception from the callback stays inside the builder and is not shown as a message.
  EXPECT_TRUE(script.Messages.empty());

  auto failingFields = [](const std::string&, data::TStrings& list) {
    list.Add("half");
    throw std::runtime_error("no table");
  };
  script.FormScripts.push_back(designtest::Script<TSQLEditForm>([](TSQLEditForm& form) {
    EXPECT_EQ(form.TableList->count(), 3);
    EXPECT_EQ(form.FieldList->count(), 0);
    // A failing field callback costs only the field list. The tables are still there and can be
    // inserted.
    form.AddTableBtnClick();
    form.OKBtn->click();
  }));
  // The caller's test quotes every name with a blank, fields too.
  auto blanks = [](const std::string& name) { return name.find(' ') != std::string::npos; };
  EXPECT_TRUE(QlnSQLBuilder::EditSQL(sql, TableNames(), failingFields, "Order Items", false, blanks));
  EXPECT_EQ(sql, "\"Order Items\"");

  script.FormScripts.push_back(designtest::Script<TSQLEditForm>([](TSQLEditForm& form) {
    form.TableList->setCurrentRow(2);
    form.AddTableBtnClick();
    form.TableList->setCurrentRow(1);
    form.AddFieldBtnClick();
    form.OKBtn->click();
  }));
  // EditSQL starts from the text it is given, so the last result would otherwise stand in front of
  // the new names.
  sql.clear();
  EXPECT_TRUE(QlnSQLBuilder::EditSQL(sql, TableNames(), FieldNames(), "", false, blanks));
  // The caller's test replaces the built-in one: select has no blank and stays bare although it is
  // a reserved word. Item No is inserted without choosing a row, so the first field is current
  // after a table change.
  EXPECT_EQ(sql, "select\"Item No\"");
}

}  // namespace
