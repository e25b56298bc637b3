// The database component against the real engine, on directory and
// single-file databases: making, connecting and disconnecting, opening
// tables with their linked tables and passwords, closing unused tables,
// table names, datasets of the connection, two databases in one process and
// a second process on the same database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "QlnConsts.h"
#include "QlnDataSetErrors.h"
#include "QlnDatabase.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "TempDir.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"

namespace {

using dbtest::CField;
using dbtest::CreateTable;
using dbtest::DbKind;
using QlnDataSet::EQuillonError;
using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnDatabaseType;
using QlnDataSet::TQlnFlushMode;

// A handle above zero means the session has the table open; zero or a negative error code counts
// as not open. Pass the name as the engine knows it, which for a directory database includes the
// path, so callers build it with File().
bool IsOpen(const TQlnDatabase& db, const std::string& table) {
  return QlnSessFindRltnHdl(db.SessionHandle(), table.c_str()) > 0;
}

// Copies the names out so that the list can be freed on return. They keep the order the database
// gave them, so a test expecting more than one name sorts first. The database is taken non-const
// because listing may connect it for the length of the call.
std::vector<std::string> Names(TQlnDatabase& db) {
  const std::unique_ptr<data::TStringList> list = db.CreateTableNameList();
  std::vector<std::string> names;
  for (int i = 0; i < list->Count(); ++i) names.push_back(list->Get(i));
  return names;
}

// A made and connected database of the kind under test.
class QlnDatabaseOn : public testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    // The global password handler is process-wide state. Clearing it before and after each test
    // keeps a handler from answering in tests that expect an error for want of one.
    QlnDataSet::SetGlobalOnPassword(nullptr);
    db_ = dbtest::MakeMainDatabase(dir_, GetParam());
  }
  void TearDown() override {
    // The database goes here, while the temporary directory with its files still exists.
    db_.reset();
    QlnDataSet::SetGlobalOnPassword(nullptr);
  }
  bool Container() const { return GetParam() == DbKind::Container; }
  // The table file as the database names it: its real path in a
  // directory database.
  std::string File(const std::string& table) const {
    // A single-file database reports an empty table directory, so "orders.dat" stays as it is; a
    // directory database gives its location followed by "/orders.dat".
    const std::string dir = db_->GetTableDirectory();
    return dir.empty() ? table : dir + "/" + table;
  }

  // Declared before the database so that it is destroyed after it: members go in reverse order of
  // declaration.
  qlntest::TempDir dir_;
  std::unique_ptr<TQlnDatabase> db_;
};

// Runs each TEST_P of this fixture twice, once on a directory and once on a single file, with the
// kind's name in the test name. Expectations that differ between the two branch on Container().
INSTANTIATE_TEST_SUITE_P(Kinds, QlnDatabaseOn, testing::Values(DbKind::Directory, DbKind::Container),
                         [](const testing::TestParamInfo<DbKind>& info) { return dbtest::KindName(info.param); });

TEST_P(QlnDatabaseOn, CreateDatabaseMakesItOnDiskAndTheTypeFollowsWhatOpened) {
  const std::string location = db_->Location();
  if (Container()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(location));
  } else {
    EXPECT_TRUE(std::filesystem::is_directory(location));  // with its missing parent
  }
  EXPECT_TRUE(db_->Connected());
  EXPECT_GT(db_->SessionHandle(), 0);
  EXPECT_EQ(QlnSessIsSingleFile(db_->SessionHandle()), Container() ? 1 : 0);
  EXPECT_EQ(db_->GetTableDirectory(), Container() ? "" : location);
  // FAIL() records the failure and returns from the test rather than throwing, so the handler
  // below sees just what CreateDatabase raised.
  try {
    db_->CreateDatabase();
    FAIL() << "made while connected";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), std::string(QlnConsts::SAlreadyConnected));
  }
  // Connecting as the other kind: the type follows what was opened.
  db_->Close();
  // The wrong kind is set on purpose. With a single file on disk the property says directory
  // before Open and must say single file after it.
  db_->SetDatabaseType(Container() ? TQlnDatabaseType::dbtDirectory : TQlnDatabaseType::dbtSingleFile);
  db_->Open();
  EXPECT_EQ(db_->DatabaseType(), dbtest::TypeOf(GetParam()));
}

TEST_P(QlnDatabaseOn, CreateDatabaseRefusesWhatCannotBeMade) {
  db_->Close();
  // A file where the directory or the database file should go.
  qlntest::WriteHostFile(dir_.File("taken"), "x");
  // A separate object that was never connected, so the refusal has to come from the failed
  // creation and not from the check for an existing connection.
  TQlnDatabase other(nullptr);
  other.SetDatabaseType(dbtest::TypeOf(GetParam()));
  other.SetLocation(Container() ? db_->Location() : dir_.File("taken/sub"));
  const std::string expected =
      Container() ? "Cannot create Quillon database file \"" + db_->Location() + "\"."
                  : "Cannot create Quillon database directory \"" + dir_.File("taken/sub") + "\".";
  try {
    other.CreateDatabase();
    FAIL() << "made";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), expected);
  }
}

TEST_P(QlnDatabaseOn, DisconnectingDeletesTheSessionAndAnOpenOfAMissingDatabaseLeavesNoSession) {
  // Kept before closing, because the property reads 0 afterwards and the old number is needed to
  // ask the engine about it.
  const int16_t session = db_->SessionHandle();
  db_->Close();
  EXPECT_EQ(db_->SessionHandle(), 0);
  // Asking the engine itself shows that the session is gone there too, and that the database did
  // not merely forget its handle.
  EXPECT_EQ(QlnSessIsSingleFile(session), QLN_ERR_INVALID_SESSION_HANDLE);
  db_->SetLocation(dir_.File(Container() ? "missing.qlnd" : "missing"));
  try {
    db_->Open();
    FAIL() << "opened";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot open Quillon database \"" + db_->Location() + "\"");
  }
  EXPECT_FALSE(db_->Connected());
  // The session made for the failed open was deleted: the next one takes
  // its slot again.
  const int16_t next = QlnCreateSession();
  // Relies on the engine handing out the freed slot first. If the session was 1, Close frees 1,
  // the failed Open takes and must free it, and this call gets 1 again; a leaked session would
  // push the number on. No other session may be created in between.
  EXPECT_EQ(next, session);
  // This session was made directly through the engine and belongs to no database object, so the
  // test deletes it.
  EXPECT_EQ(QlnSessDelete(next), 0);
}

TEST_P(QlnDatabaseOn, OpenTableOpensTheTableAndTheTablesItLinksTo) {
  ASSERT_EQ(CreateTable(*db_, "customers", {CField("Name", QLN_FT_STRING, 20)}), 0);
  ASSERT_EQ(CreateTable(*db_, "tags", {CField("Id", QLN_FT_AUTOINC, 1, "Tag"), CField("Tag", QLN_FT_STRING, 20)}), 0);
  // A relation column needs the record ids of an auto-increment column.
  ASSERT_EQ(CreateTable(*db_, "orders",
                        {CField("Id", QLN_FT_AUTOINC, 1, "Number"), CField("Number", QLN_FT_INTEGER, 0),
                         CField("Customer", QLN_FT_LINK, 4, "customers"), CField("Tags", QLN_FT_RELATION, 0, "tags")}),
            0);
  // Starts from a session with no open tables, so that whatever is found open below was opened by
  // OpenTable and is not left from the creation.
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  db_->OpenTable("orders.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_TRUE(IsOpen(*db_, File("orders.dat")));
  EXPECT_TRUE(IsOpen(*db_, File("customers.dat")));
  EXPECT_TRUE(IsOpen(*db_, File("tags.dat")));
  // Opening it again changes nothing.
  const int16_t relations = QlnSessGetNumRelations(db_->SessionHandle());
  db_->OpenTable("orders.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_EQ(QlnSessGetNumRelations(db_->SessionHandle()), relations);
}

TEST_P(QlnDatabaseOn, ATableNameThatLeadsOutOfTheDatabaseIsRefused) {
  ASSERT_EQ(CreateTable(*db_, "sub", {CField("Name", QLN_FT_STRING, 20)}), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  // Both slashes count as separators, and a leading slash or a drive letter is refused even
  // without a step up. "a\..\..\outside.dat" goes down one level and up two, so it ends outside
  // although it begins with an ordinary name; looking at the start of the name would not catch it.
  for (const char* name : {"..\\outside.dat", "../outside.dat", "a\\..\\..\\outside.dat", "/etc/outside.dat",
                           "\\outside.dat", "C:outside.dat", "C:\\outside.dat"}) {
    try {
      db_->OpenTable(name, "", 0, false, false, TQlnFlushMode::tfmDefault);
      FAIL() << name << " opened";
    } catch (const EQuillonError&) {
      // The refusal must come before the engine is called. An engine error would mean that the
      // name was passed on and merely failed to open there, so it is told apart from the plain
      // database error expected below.
      FAIL() << name << " went to the engine";
    } catch (const data::EDatabaseError& e) {
      EXPECT_EQ(e.Message(), std::string("Table name \"") + name + "\" leads out of the database.");
    }
  }
  // The session had no open tables before the loop, so zero shows that none of the refused names
  // left one behind.
  EXPECT_EQ(QlnSessGetNumRelations(db_->SessionHandle()), 0);
  // Names with dots that are no step up stay inside.
  db_->OpenTable("sub.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  // The first part of this name is "..sub.dat" as a whole, not "..", so it passes the check for
  // names leading out. It then reaches the engine, which finds no such table, hence the engine's
  // error class here.
  EXPECT_THROW(db_->OpenTable("..sub.dat", "", 0, false, false, TQlnFlushMode::tfmDefault), EQuillonError);
}

TEST_P(QlnDatabaseOn, ALinkToTheTableItselfOpensNothingMore) {
  // The "@" as link target stands for the table being created.
  ASSERT_EQ(CreateTable(*db_, "staff", {CField("Name", QLN_FT_STRING, 20), CField("Boss", QLN_FT_LINK, 4, "@")}), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  db_->OpenTable("staff.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_TRUE(IsOpen(*db_, File("staff.dat")));
  // Following the link must neither open the table a second time nor go round in a circle, so one
  // relation is left.
  EXPECT_EQ(QlnSessGetNumRelations(db_->SessionHandle()), 1);
}

TEST_P(QlnDatabaseOn, AMissingTableRaisesWithItsName) {
  try {
    db_->OpenTable("nothing.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
    FAIL() << "opened";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_CANNOT_OPEN_TABLE);
    // rfind with start position 0 tests for a prefix: it returns 0 if the message begins with this
    // text. What follows the prefix is left open.
    EXPECT_EQ(e.Message().rfind("Opening table \"nothing.dat\": Cannot open table.", 0), 0u) << e.Message();
  }
  // With the connection closed the same call has to fail on the state of the database, with a
  // message that no longer mentions the table.
  db_->Close();
  try {
    db_->OpenTable("nothing.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
    FAIL() << "opened on a closed database";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed database.");
  }
}

TEST_P(QlnDatabaseOn, AWrongPasswordAsksTheDatabasesHandlerWhileItRetries) {
  ASSERT_EQ(CreateTable(*db_, "secret", {CField("Name", QLN_FT_STRING, 10)}, "TOPSECRET"), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  // The table is tried with "first", then with "wrong" and then with "topsecret", which fits
  // because passwords are sent in upper case. That makes three attempts and two questions.
  std::vector<std::string> typed = {"wrong", "topsecret"};
  int asked = 0;
  db_->OnPassword = [&](data::TComponent* sender, const std::string& table, std::string& password, int32_t& key,
                        bool& retry) {
    EXPECT_EQ(sender, db_.get());
    EXPECT_EQ(table, File("secret.dat"));
    // The handler starts from an empty password and a zero key on each question; the "first"
    // passed to OpenTable or an earlier wrong answer is not shown to it.
    EXPECT_EQ(password, "");
    EXPECT_EQ(key, 0);
    // A third question would index past the end of the two answers, so this handler depends on the
    // second one being accepted.
    password = typed[static_cast<size_t>(asked++)];
    retry = true;
  };
  db_->OpenTable("secret.dat", "first", 17, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(IsOpen(*db_, File("secret.dat")));
}

TEST_P(QlnDatabaseOn, AWrongPasswordWithoutAnyHandlerRaisesTheEnginesCode) {
  ASSERT_EQ(CreateTable(*db_, "secret", {CField("Name", QLN_FT_STRING, 10)}, "TOPSECRET"), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  try {
    // Neither the database nor the global setting has a handler at this point, so there is nobody
    // to ask and the engine's code comes straight out.
    db_->OpenTable("secret.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
    FAIL() << "opened";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_INVALID_PASSWORD);
  }
  // The password given is sent in upper case.
  db_->OpenTable("secret.dat", "TopSecret", 0, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_TRUE(IsOpen(*db_, File("secret.dat")));
}

TEST_P(QlnDatabaseOn, TheEnginesCallbacksReachTheDatabaseOfTheirSession) {
  ASSERT_EQ(CreateTable(*db_, "secret", {CField("Name", QLN_FT_STRING, 10)}, "TOPSECRET"), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  // Another database without a handler on another session is passed by.
  TQlnDatabase other(nullptr);
  // Connecting needs a database name, and one that no other database bears in the same letter
  // case.
  other.SetDatabaseName("Other");
  other.SetLocation(db_->Location());
  other.Open();
  // Starts as the database so that the null expected below proves the handler ran. On this path
  // the handler gets no sender, unlike the call from OpenTable, which passes the database.
  data::TComponent* sender = db_.get();
  db_->OnPassword = [&](data::TComponent* s, const std::string&, std::string& password, int32_t&, bool& retry) {
    sender = s;
    password = "topsecret";
    retry = true;
  };
  const int16_t statement = QlnSessCreateStatement(db_->SessionHandle());
  ASSERT_GT(statement, 0);
  const std::u16string sql = u"SELECT * FROM secret";
  // The engine takes UTF-16 text as 16-bit integers, so the char16_t string is passed through a
  // cast.
  ASSERT_EQ(QlnStmtSetSQLText(statement, reinterpret_cast<const uint16_t*>(sql.c_str())), 0);
  const std::string directory = Container() ? "" : db_->Location();
  // Preparing the statement makes the engine open the table, and it asks for the password from
  // within this call. The directory is empty for a single-file database, as with
  // GetTableDirectory.
  EXPECT_EQ(QlnDataSet::EngineCall(&QlnStmtPrepare, statement, directory.c_str()), 0);
  EXPECT_EQ(sender, nullptr);
  EXPECT_EQ(QlnStmtDelete(statement), 0);
  // A deleted record goes to the dataset of the session on that handle.
  dbtest::FakeDataSet mine(nullptr, db_.get()), theirs(nullptr, &other);
  // Both datasets get the same handle number, so the session is all that can tell them apart. A
  // search by handle alone would report the change to the wrong dataset as well.
  mine.handle = theirs.handle = 4;
  mine.Open();
  theirs.Open();
  QlnDataSet::RecordDeletedCallback(db_->SessionHandle(), 4, 8, 12);
  EXPECT_EQ(mine.changes, (std::vector<std::pair<int32_t, int32_t>>{{8, 12}}));
  EXPECT_TRUE(theirs.changes.empty());
}

TEST_P(QlnDatabaseOn, AHandlersExceptionThroughTheEngineReleasesTheListLock) {
  ASSERT_EQ(CreateTable(*db_, "secret", {CField("Name", QLN_FT_STRING, 10)}, "TOPSECRET"), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  // Throws out of a callback that the engine has called, so the exception has to cross the
  // engine's call and still arrive below with its own type.
  db_->OnPassword = [](data::TComponent*, const std::string&, std::string&, int32_t&, bool&) {
    throw rtl::EConvertError("dialog failed");
  };
  // A statement asks the engine's password callback, which asks the list.
  const int16_t statement = QlnSessCreateStatement(db_->SessionHandle());
  ASSERT_GT(statement, 0);
  const std::u16string sql = u"SELECT * FROM secret";
  ASSERT_EQ(QlnStmtSetSQLText(statement, reinterpret_cast<const uint16_t*>(sql.c_str())), 0);
  const std::string directory = Container() ? "" : db_->Location();
  EXPECT_THROW((void)QlnDataSet::EngineCall(&QlnStmtPrepare, statement, directory.c_str()), rtl::EConvertError);
  // The failed preparation leaves the statement valid in the engine, and it still has to be
  // deleted.
  EXPECT_EQ(QlnStmtDelete(statement), 0);
  // Another thread gets the list at once.
  bool taken = false;
  // The attempt is made on another thread because a lock that its holder may take again would hide
  // the fault from this one. If the lock were still held, the thread would wait and join() would
  // not return: the test would hang rather than fail an expectation.
  std::thread other([&] {
    QlnDataSet::TQlnDatabaseListLock lock;
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
  // And straight through OpenTable.
  EXPECT_THROW(db_->OpenTable("secret.dat", "", 0, false, false, TQlnFlushMode::tfmDefault), rtl::EConvertError);
}

TEST_P(QlnDatabaseOn, CheckRelationsCloseClosesTheUnusedTablesButNotRelationTables) {
  // The links form a chain, orders to customers to countries, with tags and a relation table
  // beside it. Countries is reached from orders through customers alone, so it shows whether use
  // is followed further than one link.
  ASSERT_EQ(CreateTable(*db_, "countries", {CField("Country", QLN_FT_STRING, 20)}), 0);
  ASSERT_EQ(CreateTable(*db_, "customers",
                        {CField("Name", QLN_FT_STRING, 20), CField("Country", QLN_FT_LINK, 4, "countries")}),
            0);
  ASSERT_EQ(CreateTable(*db_, "tags", {CField("Id", QLN_FT_AUTOINC, 1, "Tag"), CField("Tag", QLN_FT_STRING, 20)}), 0);
  ASSERT_EQ(CreateTable(*db_, "orders",
                        {CField("Id", QLN_FT_AUTOINC, 1, "Number"), CField("Number", QLN_FT_INTEGER, 0),
                         CField("Customer", QLN_FT_LINK, 4, "customers"), CField("Tags", QLN_FT_RELATION, 0, "tags")}),
            0);
  ASSERT_EQ(CreateTable(*db_, "idle", {CField("Name", QLN_FT_STRING, 20)}), 0);
  ASSERT_EQ(QlnSessCloseAllRelations(db_->SessionHandle()), 0);
  db_->OpenTable("orders.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  db_->OpenTable("idle.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  // The cursor is what marks orders as in use. Having been opened by OpenTable is not enough, as
  // the table "idle" shows.
  const int16_t cursor = QlnTableCreate(QlnSessFindRltnHdl(db_->SessionHandle(), File("orders.dat").c_str()));
  ASSERT_GT(cursor, 0);
  // Checks the starting point: if one of these were not open here, the later expectation that it
  // stays open would say nothing about CheckRelationsClose.
  for (const char* table : {"customers.dat", "countries.dat", "tags.dat", "Tags.rel"})
    ASSERT_TRUE(IsOpen(*db_, File(table))) << table;
  db_->CheckRelationsClose();
  EXPECT_FALSE(IsOpen(*db_, File("idle.dat")));
  // A cursor uses orders: it stays with the tables its links read, one
  // link after the other, and its relation table.
  for (const char* table : {"orders.dat", "customers.dat", "countries.dat", "tags.dat", "Tags.rel"})
    EXPECT_TRUE(IsOpen(*db_, File(table))) << table;
  // Six relations were open: orders, customers, countries, tags, the relation table and idle.
  // Closing idle leaves five.
  EXPECT_EQ(QlnSessGetNumRelations(db_->SessionHandle()), 5);
  EXPECT_EQ(QlnTableDelete(cursor), 0);
  // Now nothing is in use: every table goes, the relation table with its
  // owner.
  db_->CheckRelationsClose();
  EXPECT_EQ(QlnSessGetNumRelations(db_->SessionHandle()), 0);
}

TEST_P(QlnDatabaseOn, TableNamesComeWithoutQuotesAndWithoutConnectEvents) {
  EXPECT_TRUE(Names(*db_).empty());
  ASSERT_EQ(CreateTable(*db_, "alpha", {CField("A", QLN_FT_STRING, 5)}), 0);
  ASSERT_EQ(CreateTable(*db_, "beta", {CField("B", QLN_FT_STRING, 5)}), 0);
  std::vector<std::string> names = Names(*db_);
  // The order of the listing is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.dat", "beta.dat"}));
  // Not connected: connected for the call only, without the events.
  db_->Close();
  int events = 0;
  // One counter serves the four events, so a single event of any of them during the temporary
  // connection would show.
  db_->BeforeConnect = db_->AfterConnect = db_->BeforeDisconnect = db_->AfterDisconnect =
      [&](data::TCustomConnection&) { ++events; };
  names = Names(*db_);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_FALSE(db_->Connected());
  // The session used for the listing must be deleted with the temporary connection.
  EXPECT_EQ(db_->SessionHandle(), 0);
  EXPECT_EQ(events, 0);
}

TEST_P(QlnDatabaseOn, DatasetsAreClosedLastFirstAndFollowTheirTable) {
  // Each fake dataset adds its name here when it closes. Declared before the owner, so it still
  // exists when the owner destroys its datasets.
  std::vector<std::string> closed;
  data::TComponent owner(nullptr);
  auto* first = new dbtest::FakeDataSet(&owner, db_.get(), &closed);
  first->SetName("First");
  auto* second = new dbtest::FakeDataSet(&owner, db_.get(), &closed);
  second->SetName("Second");
  first->handle = 7;
  second->handle = 9;
  first->Open();
  second->Open();
  ASSERT_EQ(db_->DataSetCount(), 2);
  // The first argument picks the dataset by table handle, the other two arrive as the pair. Handle
  // 9 is the second dataset's, so the first, on handle 7, must stay untouched.
  db_->TableChanged(9, 3, 5);
  EXPECT_TRUE(first->changes.empty());
  EXPECT_EQ(second->changes, (std::vector<std::pair<int32_t, int32_t>>{{3, 5}}));
  // Nothing changed since: no refresh.
  db_->RefreshDataSets();
  EXPECT_EQ(first->refreshes + second->refreshes, 0);
  // Closes the datasets but keeps the connection, in contrast to Close further down, which closes
  // both.
  db_->CloseDataSets();
  EXPECT_EQ(closed, (std::vector<std::string>{"Second", "First"}));
  EXPECT_TRUE(db_->Connected());
  first->Open();
  second->Open();
  // Without clearing, the names from CloseDataSets would still be in the list and the next
  // comparison would see four.
  closed.clear();
  db_->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"Second", "First"}));
}

TEST_P(QlnDatabaseOn, TwoDatabasesOnOneLocationWorkSideBySide) {
  ASSERT_EQ(CreateTable(*db_, "shared", {CField("Name", QLN_FT_STRING, 20)}), 0);
  TQlnDatabase second(nullptr);
  second.SetDatabaseName("Second");
  // The type is not set on this database; it has to come out right from what is opened at the
  // location.
  second.SetLocation(db_->Location());
  second.Open();
  // Separate sessions mean separate open tables, which is why "shared" is opened once through each
  // database.
  EXPECT_NE(second.SessionHandle(), db_->SessionHandle());
  EXPECT_EQ(second.DatabaseType(), db_->DatabaseType());
  db_->OpenTable("shared.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  second.OpenTable("shared.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_TRUE(IsOpen(*db_, File("shared.dat")));
  EXPECT_TRUE(IsOpen(second, File("shared.dat")));
  EXPECT_EQ(Names(second), (std::vector<std::string>{"shared.dat"}));
  // A table the second makes is the first's too.
  ASSERT_EQ(CreateTable(second, "more", {CField("Name", QLN_FT_STRING, 20)}), 0);
  // This table did not exist when the first database connected, so it must be found at the time of
  // the call.
  db_->OpenTable("more.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_TRUE(IsOpen(*db_, File("more.dat")));
}

TEST_P(QlnDatabaseOn, AnotherProcessSharesTheDatabase) {
  // The child opens the database first, while this process has no session on it, and this process
  // then joins it.
  db_->Close();
  qlntest::ChildProcess child;
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
  db_->Open();
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql CREATE TABLE fromchild (Name CHAR(20))")));
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql INSERT INTO fromchild (Name) VALUES ('one')")));
  EXPECT_EQ(Names(*db_), (std::vector<std::string>{"fromchild.dat"}));
  db_->OpenTable("fromchild.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
  const int16_t relation = QlnSessFindRltnHdl(db_->SessionHandle(), File("fromchild.dat").c_str());
  ASSERT_GT(relation, 0);
  EXPECT_EQ(QlnRltnRecordCount(relation), 1);
  // A change of the other process to a table a cursor shows refreshes the
  // open datasets, once.
  const int16_t cursor = QlnTableCreate(relation);
  ASSERT_GT(cursor, 0);
  dbtest::FakeDataSet dataSet(nullptr, db_.get());
  dataSet.Open();
  // Brings the session up to date before counting, so that a change noticed earlier is not
  // mistaken for the one made below. The count is taken relative to this point.
  db_->RefreshDataSets();
  const int before = dataSet.refreshes;
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql INSERT INTO fromchild (Name) VALUES ('two')")));
  db_->RefreshDataSets();
  EXPECT_EQ(dataSet.refreshes, before + 1);
  // The change was taken in by the call before, so a second call without a new one must not
  // refresh again.
  db_->RefreshDataSets();
  EXPECT_EQ(dataSet.refreshes, before + 1);
  EXPECT_EQ(QlnTableDelete(cursor), 0);
  // And the child sees what this process writes.
  ASSERT_EQ(CreateTable(*db_, "fromparent", {CField("Name", QLN_FT_STRING, 20)}), 0);
  // The child can select from a table made after it opened the database. The table has no records
  // yet, hence the 0 in the reply.
  EXPECT_EQ(child.Command("sql SELECT * FROM fromparent"), "ok 0");
}

// --- The list and the datasets' search

TEST(QlnDatabaseList, TheDefaultDatabaseComesFirstAndDatabasesComeAndGo) {
  TQlnDatabase* defaultDb = QlnDataSet::GetQlnDatabase(0);
  ASSERT_NE(defaultDb, nullptr);
  EXPECT_TRUE(defaultDb->Implicit());
  EXPECT_EQ(defaultDb->DatabaseName(), "");
  EXPECT_EQ(defaultDb->Owner(), nullptr);
  // Counted rather than assumed, so the test holds whatever else is in the list. It is also the
  // index the next new database gets.
  const int count = QlnDataSet::QlnDatabaseCount();
  // An index outside the list gives null at both ends and raises nothing.
  EXPECT_EQ(QlnDataSet::GetQlnDatabase(-1), nullptr);
  EXPECT_EQ(QlnDataSet::GetQlnDatabase(count), nullptr);
  {
    TQlnDatabase upper(nullptr), lower(nullptr);
    upper.SetDatabaseName("Main");
    lower.SetDatabaseName("main");
    EXPECT_EQ(QlnDataSet::QlnDatabaseCount(), count + 2);
    EXPECT_EQ(QlnDataSet::GetQlnDatabase(count), &upper);
    // Without regard to case: the first in the list.
    EXPECT_EQ(QlnDataSet::FindQlnDatabase("MAIN"), &upper);
    // "main" is exactly the name of the second database, at count + 1, yet the search returns
    // count: an exact match has no priority over an earlier one in other letter case.
    EXPECT_EQ(QlnDataSet::FindQlnDatabaseIndex("main"), count);
    EXPECT_EQ(QlnDataSet::FindQlnDatabase("other"), nullptr);
    EXPECT_EQ(QlnDataSet::FindQlnDatabaseIndex("other"), -1);
    // Both connect: the clash test counts letter case.
    qlntest::TempDir dir;
    upper.SetLocation(dir.Path());
    lower.SetLocation(dir.Path());
    upper.Open();
    lower.Open();
    EXPECT_TRUE(lower.Connected());
  }
  // Both databases left the list when their scope ended, and the default database kept its place.
  EXPECT_EQ(QlnDataSet::QlnDatabaseCount(), count);
  EXPECT_EQ(QlnDataSet::GetQlnDatabase(0), defaultDb);
}

TEST(QlnDatabaseList, ThreadsMakeFindAndDestroyDatabasesSideBySide) {
  const int count = QlnDataSet::QlnDatabaseCount();
  std::vector<std::thread> threads;
  // One element for each thread, with the size fixed before the threads start, so they can count
  // without a lock of their own.
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the threads run.
    threads.emplace_back([t, &found] {
      const std::string name = "Thread" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        auto db = std::make_unique<TQlnDatabase>(nullptr);
        db->SetDatabaseName(name);
        // The name belongs to this thread alone, and the previous round's database is destroyed
        // before the next is made, so the search must return exactly this object in each of the
        // 200 rounds. The neighbour's database may come or go at any moment; that search just adds
        // contention, and its result is dropped.
        if (QlnDataSet::FindQlnDatabase(name) == db.get()) ++found[static_cast<size_t>(t)];
        (void)QlnDataSet::FindQlnDatabase("Thread" + std::to_string((t + 1) % 4));
      }
    });
  }
  // The counts may be read only after the joins.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found, std::vector<int>(4, 200));
  EXPECT_EQ(QlnDataSet::QlnDatabaseCount(), count);
}

TEST(QlnDatabaseList, DatasetsFindTheirDatabaseByNameOrMakeOneForAFile) {
  qlntest::TempDir dir;
  TQlnDatabase named(nullptr);
  named.SetDatabaseName("Orders");
  // The database is found by name without being connected and without regard to case.
  EXPECT_EQ(QlnDataSet::FindDataSetDatabase("ORDERS"), &named);
  // A directory, or a name of nothing: the default database.
  EXPECT_EQ(QlnDataSet::FindDataSetDatabase(dir.Path()), QlnDataSet::GetQlnDatabase(0));
  EXPECT_EQ(QlnDataSet::FindDataSetDatabase("Unknown"), QlnDataSet::GetQlnDatabase(0));
  // A ".qlnd" file: one implicit database, found again by the next.
  const std::string file = dir.File("one.qlnd");
  ASSERT_EQ(QlnCreateDatabaseFile(file.c_str(), 4096), 0);
  const int count = QlnDataSet::QlnDatabaseCount();
  TQlnDatabase* made = QlnDataSet::FindDataSetDatabase(file);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->Implicit());
  EXPECT_EQ(made->DatabaseName(), file);
  EXPECT_EQ(made->Location(), file);
  EXPECT_EQ(QlnDataSet::QlnDatabaseCount(), count + 1);
  EXPECT_EQ(QlnDataSet::FindDataSetDatabase(file), made);
  // An empty cache pointer makes the call look the database up, connect it and store it, so
  // pointer and returned reference name the same object.
  TQlnDatabase* cached = nullptr;
  TQlnDatabase& connected = QlnDataSet::CheckDatabaseOpen(cached, file);
  EXPECT_EQ(&connected, made);
  EXPECT_EQ(cached, made);
  EXPECT_EQ(made->DatabaseType(), TQlnDatabaseType::dbtSingleFile);
  // Its name is the file's path, so it would be found by name below. It has to leave the list
  // before the search by location can be tried.
  delete made;
  // An unnamed database on that file is taken before one is made.
  TQlnDatabase unnamed(nullptr);
  unnamed.SetLocation(file);
  EXPECT_EQ(QlnDataSet::FindDataSetDatabase(file), &unnamed);
}

TEST(QlnDatabaseList, ConnectRefusesAMissingAndADuplicateName) {
  qlntest::TempDir dir;
  data::TComponent owner(nullptr);
  auto* first = new TQlnDatabase(&owner);
  first->SetName("First");
  // Set after the component name, so that the database name is empty whatever SetName may have
  // done to it.
  first->SetDatabaseName("");
  first->SetLocation(dir.Path());
  try {
    first->Open();
    FAIL() << "connected without a name";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "First: Database name missing.");
  }
  // The refused connect leaves the object usable: with a name it connects.
  first->SetDatabaseName("Same");
  first->Open();
  auto* second = new TQlnDatabase(&owner);
  second->SetName("Second");
  second->SetDatabaseName("Same");
  // Sharing the location is allowed, so the name is the one ground for refusal here.
  second->SetLocation(dir.Path());
  try {
    second->Open();
    FAIL() << "connected under a taken name";
  } catch (const data::EDatabaseError& e) {
    // The message carries the component's name, "Second", and not the database name "Same" that
    // clashes.
    EXPECT_EQ(e.Message(), "Duplicate database name: \"Second\"");
  }
  EXPECT_FALSE(second->Connected());
}

}  // namespace

namespace {

TEST(QlnDatabaseLocation, ARelativeDirectoryIsTheCurrentDirectorysSubdirectory) {
  qlntest::TempDir dir;
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end, before the temporary directory is removed.
  const std::string before = win::GetCurrentDirectory();
  ASSERT_TRUE(win::SetCurrentDirectory(dir.Path()));
  {
    TQlnDatabase db(nullptr);
    db.SetDatabaseName("Relative");
    db.SetLocation("rel");
    db.CreateDatabase();
    db.Open();
    // The temporary vector lives until the end of the whole expression, so the pointer from data()
    // stays valid during the call.
    ASSERT_EQ(QlnSessCreateRelation(db.SessionHandle(), "t", "", "", 0, 3, 1,
                                    std::vector<TQlnFieldSpec>{CField("Name", QLN_FT_STRING, 10)}.data(), 0),
              0);
    ASSERT_EQ(QlnSessCloseAllRelations(db.SessionHandle()), 0);
    db.OpenTable("t.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
    EXPECT_EQ(QlnSessGetNumRelations(db.SessionHandle()), 1);
    // Looks for the file under the absolute path, which shows that "rel" was resolved against the
    // current directory set above.
    EXPECT_TRUE(std::filesystem::exists(dir.File("rel/t.dat")));
  }
  EXPECT_TRUE(win::SetCurrentDirectory(before));
}

}  // namespace
