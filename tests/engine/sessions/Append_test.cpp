// Assignment lists: replacing fields of the current record and appending
// records, each error code of a bad list with its position, linked
// targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexCheck.h"
#include "SessionFixture.h"
#include "TempDir.h"
#include "sessions/QlnSessionList.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
#include "sessions/Append.h"
#include "sessions/QlnBrowser.h"

namespace {

using QlnDataFile::ctInteger;
using QlnDataFile::ctString;
using QlnRelation::TQlnRelation;

// A session of the session list (the lists name their session by handle).
class AssignmentListTest : public ::testing::Test {
 protected:
  QlnServices::TQlnServices& Services() { return *session->Services; }
  int16_t Open(const std::string& name) { return session->OpenRelation(name, "", 0, 0x0F, false, true); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(listed.Open(dir.Path()));
    handle = listed.handle;
    session = listed.session;
    // customers: Id (auto-increment, ID index on Name), Name, City.
    ASSERT_EQ(qlntest::MakeTable(*session, "customers.dat",
                                 {{"Id", QlnDataFile::ctAutoInc, 4, "Name"}, {"Name", ctString, 12}, {"City", ctString, 12}}),
              0);
    // orders: Item, Qty, Cust (link to customers).
    ASSERT_EQ(qlntest::MakeTable(*session, "orders.dat",
                                 {{"Item", ctString, 12},
                                  {"Qty", ctInteger, 4},
                                  {"Cust", QlnDataFile::ctLink, 4, "customers"}}),
              0);
    // stock: Item, Qty, with an index on Item.
    ASSERT_EQ(qlntest::MakeTable(*session, "stock.dat", {{"Item", ctString, 12}, {"Qty", ctInteger, 4}}), 0);
    // calc: Qty and Twice (calculated).
    ASSERT_EQ(qlntest::MakeTable(*session, "calc.dat", {{"Qty", ctInteger, 4}, {"Twice", ctInteger, 4, "Qty * 2", 1}}),
              0);
    ASSERT_EQ(Open("customers"), 1);
    ASSERT_EQ(Open("orders"), 2);
    ASSERT_EQ(Open("stock"), 3);
    ASSERT_EQ(Open("calc"), 4);
    ASSERT_EQ(session->ChangeFile(session->CalcRltnHdl(2)), 0);
    for (const char* name : {"Ann", "Bob"}) AppendTo(1, {{2, name}, {3, "Rome"}});
    AppendTo(2, {{1, "pen"}, {2, "3"}, {3, "Bob"}});
    AppendTo(2, {{1, "ink"}, {2, "5"}, {3, "Ann"}});
    AppendTo(3, {{1, "pen"}, {2, "3"}});
    AppendTo(3, {{1, "ink"}, {2, "5"}});
    ASSERT_EQ(Rel(3).CreateIndex("Item", "byitem", false, nullptr), 0);
  }

  TQlnRelation& Rel(QlnServices::TQlnRltnIdx i) { return *session->GetRelation(i); }

  void AppendTo(QlnServices::TQlnRltnIdx i, std::vector<std::pair<uint16_t, std::string>> fields) {
    TQlnRelation& r = Rel(i);
    r.DataFile->NewDat();
    ASSERT_EQ(r.SetAutoNum(), 0);
    for (auto& [field, text] : fields) {
      if (r.GetDataType(field) == QlnDataFile::ctLink) {
        QlnVariant::TQlnVariant v;
        QlnVariant::QlnVariantSetStringValue(v, rtl::AnsiToWide(text));
        ASSERT_EQ(r.PutField(field, v), 0);
      } else {
        ASSERT_EQ(r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), r.GetFieldIndex(field), text), 0);
      }
    }
    if (i == 4) {
      ASSERT_EQ(r.BerechneFormeln(nullptr, false), 0);
    }
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }

  std::string Code(const std::u16string& text, QlnServices::TQlnRltnIdx list = 3) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    EXPECT_EQ(Services().Coder->Transform(session->CalcRltnHdl(list), code, tables, text), 0) << rtl::WideToAnsi(text);
    return code;
  }

  // Makes recNo the table's current record, read.
  void Goto(QlnServices::TQlnRltnIdx i, int32_t recNo) {
    Rel(i).DataFile->CurRecNo = recNo;
    ASSERT_EQ(Rel(i).ReadRec(recNo), 0);
  }

  std::string Field(QlnServices::TQlnRltnIdx i, int32_t recNo, uint16_t field) {
    std::string s;
    EXPECT_EQ(Rel(i).ReadRec(recNo), 0);
    Rel(i).DataFile->GetAsString(Rel(i).DataFile->RecBuffer.data(), Rel(i).GetFieldIndex(field), s, 255);
    return s;
  }

  static constexpr QlnServices::TQlnRltnIdxSet kOrders = 1ULL << 2;
  static constexpr QlnServices::TQlnRltnIdxSet kStock = 1ULL << 3;
  qlntest::TempDir dir;
  qlntest::SessionInList listed;
  int16_t handle = 0;
  QlnSession::TQlnSession* session = nullptr;
};

TEST_F(AssignmentListTest, ReplaceChangesTheCurrentRecordAndCheckOnlyNothing) {
  // The list is compiled first: compiling may use the record buffer.
  const std::string list = Code(u"$Item := 'cap', $Qty := $Qty + 4");
  Goto(3, 1);
  int16_t error = -1;
  Append::Replace(handle, list, true, true, kStock, 0, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Field(3, 1, 1), "pen");
  Goto(3, 1);
  Append::Replace(handle, list, false, true, kStock, 0, error);
  EXPECT_EQ(error, 0) << Services().LastErrorText;
  EXPECT_EQ(Field(3, 1, 1), "cap");
  EXPECT_EQ(Field(3, 1, 2), "7");

  // A calculated column is recomputed, never assigned.
  AppendTo(4, {{1, "2"}});
  const std::string twice = Code(u"$calc.Twice := 3");
  const std::string qty = Code(u"$calc.Qty := 5");
  Goto(4, 1);
  Append::Replace(handle, twice, false, true, 1ULL << 4, 0, error);
  EXPECT_EQ(error, 44);
  Append::Replace(handle, qty, false, true, 1ULL << 4, 0, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Field(4, 1, 2), "10");
}

TEST_F(AssignmentListTest, AppendRecordAppendsAndKeepsTheCurrentRecord) {
  const std::string list = Code(u"$Item := 'box', $Qty := 6");
  const std::string bad = Code(u"$Item := 'no', $Qty := 'x'");
  const std::string calc = Code(u"$calc.Twice := 1, $calc.Qty := 4");
  Goto(3, 2);
  QlnServices::TQlnRltnIdxSet relations = kStock;
  int16_t error = -1;
  Append::AppendRecord(handle, list, false, relations, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(relations, 0U);
  EXPECT_EQ(Rel(3).DataFile->CurRecNo, 2);
  ASSERT_EQ(Rel(3).DataFile->RecCount, 3);
  EXPECT_EQ(Field(3, 3, 1), "box");
  EXPECT_EQ(Field(3, 3, 2), "6");
  relations = kStock;
  Append::AppendRecord(handle, bad, false, relations, error);
  EXPECT_EQ(error, 44);
  EXPECT_EQ(Rel(3).DataFile->RecCount, 3);
  // A calculated column takes the value, then is computed.
  Append::AppendRecord(handle, calc, false, relations, error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(Rel(4).DataFile->RecCount, 1);
  EXPECT_EQ(Field(4, 1, 2), "8");
}

// Inside the caller's write access the record goes in with its keys, the
// cursors on the table hear of it at once, and the access's end writes the
// record count.
TEST_F(AssignmentListTest, AppendRecordInsideTheCallersWriteAccess) {
  QlnBrowser::TQlnBrowser cursor(0, session, 3);
  ASSERT_GT(cursor.RegisterHandle(), 0);
  ASSERT_EQ(cursor.Open(), 0);
  cursor.Dirty = false;
  ASSERT_EQ(Rel(3).AcquireLock(true), 0);
  QlnServices::TQlnRltnIdxSet relations = kStock;
  int16_t error = -1;
  Append::AppendRecord(handle, Code(u"$Item := 'box', $Qty := 6"), false, relations, error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(cursor.Dirty);
  EXPECT_EQ(Rel(3).DataFile->RecCount, 3);
  ASSERT_EQ(Rel(3).ReleaseLock(true), 0);
  cursor.UnregisterHandle();
  EXPECT_EQ(Field(3, 3, 1), "box");
  EXPECT_EQ(qlntest::IndexDisagreement(Rel(3)), "");
  // The header holds the count: the table opened anew finds the record.
  ASSERT_EQ(session->CloseRelation(3, QlnSession::rfmNone), 0);
  ASSERT_EQ(Open("stock"), 3);
  EXPECT_EQ(Rel(3).DataFile->RecCount, 3);
  EXPECT_EQ(Field(3, 3, 1), "box");
}

// Each error of a bad list, and the position it is recorded at.
TEST_F(AssignmentListTest, BadListsAnswerTheirErrorsWithPositions) {
  const std::string item = Code(u"$Item := 'a'");
  const std::string qty = Code(u"$Qty := 1");
  std::string noOperator = item;
  noOperator[4] = static_cast<char>(QlnToken::tkAnd);
  std::string badSeparator = item + qty;
  badSeparator.insert(item.size(), 1, static_cast<char>(QlnToken::tkEqual));
  std::string secondOther = item + "," + qty;
  secondOther[item.size() + 2] = 1;
  struct Case {
    const char* what;
    std::string code;
    QlnServices::TQlnRltnIdxSet relations;
    bool checkOnly;
    int16_t error;
  };
  const std::vector<Case> cases = {
      {"no table", Code(u"1 + 2"), kStock, false, 58},
      {"table not locked", item, 0, false, 36},
      {"'=' missing", noOperator, kStock, true, 54},
      {"type mismatch", Code(u"$Qty := 'x'"), kStock, true, 44},
      {"separator", badSeparator, kStock, true, 56},
      {"another table", secondOther, kStock, true, 52},
      {"cut short", item + ",", kStock, true, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Goto(3, 1);
    const std::vector<uint8_t> before = Rel(3).DataFile->RecBuffer;
    int16_t error = 0;
    Append::Replace(handle, c.code, c.checkOnly, true, c.relations, 0, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Services().LastError, -c.error);
    EXPECT_EQ(Rel(3).DataFile->RecBuffer, before);
    EXPECT_EQ(Field(3, 1, 1), "pen");
  }
  // A key field of the index the table is walked by, positioned on a record.
  Rel(3).AccessKind = QlnRelation::IndexZgr;
  Rel(3).CurIndex = static_cast<uint8_t>(Rel(3).GetIndexNo("byitem.ind"));
  Goto(3, 1);
  int16_t error = 0;
  Append::Replace(handle, item, false, true, kStock, 0, error);
  EXPECT_EQ(error, 36);
  Append::Replace(handle, qty, false, true, kStock, 0, error);
  EXPECT_EQ(error, 0);
  Rel(3).AccessKind = QlnRelation::NummerZgr;
  // The position of the failing item is recorded.
  Append::Replace(handle, item + "," + Code(u"$Qty := 'x'"), true, true, kStock, 0, error);
  EXPECT_EQ(error, 44);
  EXPECT_EQ(Services().ErrorPosCode, 44);
  EXPECT_GT(Services().ErrorPosition, 1);
}

// A linked target changes the record the link column names.
TEST_F(AssignmentListTest, LinkedTargetsChangeTheLinkedRecord) {
  const std::string list = Code(u"$Qty := 9, $Cust.City := 'Oslo'", 2);
  const std::string second = Code(u"$Cust.City := 'Kiel', $Qty := 8", 2);
  Goto(2, 1);  // pen, ordered by Bob
  int16_t error = -1;
  Append::Replace(handle, list, false, true, kOrders, 0, error);
  ASSERT_EQ(error, 0) << Services().LastErrorText;
  EXPECT_EQ(Field(1, 2, 3), "Oslo");
  EXPECT_EQ(Field(1, 1, 3), "Rome");
  EXPECT_EQ(Field(2, 1, 2), "9");
  EXPECT_EQ(Field(2, 2, 2), "5");

  // When the record itself cannot be written (another session edits it),
  // the linked one is put back.
  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), handle + 1), 0);
  ASSERT_GT(other.OpenRelation("orders", "", 0, 0x0F, false, true), 0);
  QlnRelation::TQlnRelation& theirs = *other.GetRelation(1);
  theirs.DataFile->CurRecNo = 2;
  ASSERT_EQ(theirs.CheckEdit(), 0);
  Goto(2, 2);  // ink, ordered by Ann
  Append::Replace(handle, second, false, true, kOrders, 0, error);
  EXPECT_NE(error, 0);
  EXPECT_EQ(Field(1, 1, 3), "Rome");
  EXPECT_EQ(Field(2, 2, 2), "5");
  ASSERT_EQ(theirs.EndEdit(), 0);
  // Without the other editor the same list goes through.
  Goto(2, 2);
  Append::Replace(handle, second, false, true, kOrders, 0, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Field(1, 1, 3), "Kiel");
  EXPECT_EQ(Field(2, 2, 2), "8");
}

}  // namespace
