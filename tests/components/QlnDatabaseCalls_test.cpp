// The database component's engine calls, through a recorder in the engine
// call table: the open flags and network parameters of a connect, its
// refusals, the password retry, which linked tables are followed, a
// failing disconnect; and the component's own rules: the rights word,
// automatic names, property setters, the version text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "QlnDataSetErrors.h"
#include "QlnDatabase.h"
#include "QlnEngineCalls.h"
#include "TempDir.h"
#include "platform/data/PropertyStreams.h"

namespace {

using dbtest::CField;
using QlnDataSet::EQuillonError;
using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnFlushMode;

// What the recorder saw and what it answers; the real engine does the rest.
struct Recorder {
  // A connect passes the version check unless a test lowers this.
  int16_t version = QLN_INTERFACE_VERSION;
  // Counts attempts, including those that failCreate turns down.
  int createCalls = 0;
  bool failCreate = false;
  uint16_t openFlags = 0;
  std::string openLocation;
  std::vector<int16_t> deleted;
  TQlnNetParams params{};
  TQlnPasswordCallback passwordCallback = nullptr;
  // Any value but 0 takes the place of the real result of closing.
  int16_t closeResult = 0;
  // Relations: the files and passwords asked for, the password that opens.
  std::vector<std::string> openedFiles, passwords;
  std::vector<uint16_t> rights;
  // In capitals, because the component passes passwords on in upper case: "secret" arrives here as
  // "SECRET".
  std::string goodPassword = "SECRET";
  std::vector<TQlnFieldSpec> columns;
  // Handles, with 0 for none yet: the first relation opened with success, and the one the latest
  // cursor was made on.
  int16_t firstOpened = 0, cursorOn = 0;
  // cursorsLeft goes up and down and must end at 0 when each cursor is deleted again; cursorsMade
  // just goes up.
  int cursorsLeft = 0, cursorsMade = 0;
};
// Global, because the entries of the call table are plain function pointers and cannot carry an
// object along. SetUp puts a fresh one in place for each fixture test.
Recorder rec;

int16_t RecGetVersion() { return rec.version; }
int16_t RecCreateSession() {
  ++rec.createCalls;
  // With failCreate set no real session is made, so none is left over.
  return rec.failCreate ? QLN_ERR_CANNOT_CREATE_SESSION : QlnCreateSession();
}
int16_t RecSessOpen(int16_t session, const char* location, uint16_t flags) {
  rec.openFlags = flags;
  rec.openLocation = location;
  return QlnSessOpen(session, location, flags);
}
int16_t RecSessDelete(int16_t session) {
  rec.deleted.push_back(session);
  return QlnSessDelete(session);
}
int16_t RecSetNetParams(int16_t session, const TQlnNetParams* params) {
  // Copied before the engine sees the parameters, so the record holds what the component filled
  // in.
  rec.params = *params;
  return QlnSessSetNetParams(session, params);
}
int16_t RecSetPasswordCallback(int16_t session, TQlnPasswordCallback callback) {
  rec.passwordCallback = callback;
  return QlnSessSetPasswordCallback(session, callback);
}
int16_t RecSessClose(int16_t session) {
  // The real session is closed first even when the answer is faked, so a simulated failure leaves
  // nothing open in the engine.
  const int16_t r = QlnSessClose(session);
  return rec.closeResult != 0 ? rec.closeResult : r;
}
// Finds no file already open, so the recorder sees each table as an open of its own.
int16_t RecFindRltnHdl(int16_t, const char*) { return 0; }
int16_t RecOpenRelation(int16_t, const char* file, const char* password, int32_t, uint16_t mode, uint8_t) {
  // Recorded before the password is checked, so refused attempts are in the lists too.
  rec.openedFiles.push_back(file);
  rec.passwords.push_back(password);
  rec.rights.push_back(mode);
  if (rec.passwords.back() != rec.goodPassword) return QLN_ERR_INVALID_PASSWORD;
  // The handle is the number of attempts so far, refused ones included: after two wrong passwords
  // the third attempt gets handle 3. It is therefore above 0 and differs from one open to the
  // next.
  const auto handle = static_cast<int16_t>(rec.openedFiles.size());
  if (rec.firstOpened == 0) rec.firstOpened = handle;
  return handle;
}
int16_t RecTableCreate(int16_t relation) {
  ++rec.cursorsLeft;
  ++rec.cursorsMade;
  // The cursor handle below is the same for every table, so the relation has to be remembered here
  // for RecGetNumFields to tell the tables apart.
  rec.cursorOn = relation;
  return 200;
}
int16_t RecTableDelete(int16_t) {
  --rec.cursorsLeft;
  return 0;
}
// Only the first table opened has the columns.
int16_t RecGetNumFields(int16_t) {
  // A linked table thus shows no columns, and following the links ends after one step.
  return rec.cursorOn == rec.firstOpened ? static_cast<int16_t>(rec.columns.size()) : int16_t{0};
}
// The session's relation list: a handle for every index 0..62, as the
// engine gives them; the relations open in it (1 to 3 unless a test says
// otherwise, the first three under long names), each with its number of
// users (an index that holds none answers -17, as the engine does).
const std::string longName(60, 'n');
// Relation handle to number of users. A handle that is missing here stands for an index without an
// open table.
std::map<int16_t, int16_t> usersOf;
// May also be an engine error code, for a session that gives no count.
int16_t reportedOpen = 0;
// Shows how far a walk over the indexes went, since each relation looked at is asked once for its
// users.
int countCalls = 0;
// The index doubles as the handle, so index 0 gives handle 0 and at most 62 handles are left to
// ask about.
int16_t RecGetRltnHdl(int16_t, int16_t index) { return index >= 0 && index <= 62 ? index : int16_t{0}; }
int16_t RecGetNumRelations(int16_t) { return reportedOpen; }
int16_t RecGetCountTables(int16_t relation) {
  ++countCalls;
  const auto found = usersOf.find(relation);
  return found != usersOf.end() ? found->second : int16_t{QLN_ERR_INVALID_RELATION_HANDLE};
}
// Writes up to size characters and then the closing zero, so the buffer must hold size + 1 bytes.
// The long names have 64 characters; cut to 40 they would be forty times "n", and the ending that
// tells .rel from .dat would be lost. Handles must be 1 or more, as they index the names.
int16_t RecGetName(int16_t relation, char* buffer, int32_t size, uint8_t) {
  const std::string names[] = {longName + ".rel", longName + ".dat", "short.REL"};
  const std::string whole = relation <= 3 ? names[relation - 1] : "t" + std::to_string(relation) + ".dat";
  const std::string name = whole.substr(0, static_cast<size_t>(size));
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}
std::vector<int16_t> closedRelations;
int16_t RecRltnClose(int16_t relation) {
  // Just notes the handle. usersOf is left alone, so a closed relation still answers during the
  // rest of the walk.
  closedRelations.push_back(relation);
  return 0;
}

int16_t RecGetFieldSpec(int16_t, int16_t fieldNo, TQlnFieldSpec* spec) {
  // Field numbers count from 1, so field 1 is columns[0], and anything outside the columns is an
  // error.
  if (fieldNo < 1 || static_cast<size_t>(fieldNo) > rec.columns.size()) return QLN_ERR_UNKNOWN_COLUMN;
  *spec = rec.columns[static_cast<size_t>(fieldNo - 1)];
  return 0;
}

// Runs the component against the real engine with recorders in between. The calls are replaced in
// the constructor, and SetUp then clears what an earlier test recorded.
class QlnDatabaseCalls : public testing::Test {
 protected:
  QlnDatabaseCalls() : scoped_(Calls()) {}
  void SetUp() override {
    rec = Recorder();
    // The global handler belongs to the whole process. It is cleared before and after each test,
    // also because a handler set by a test may refer to that test's local variables.
    QlnDataSet::SetGlobalOnPassword(nullptr);
  }
  void TearDown() override { QlnDataSet::SetGlobalOnPassword(nullptr); }
  static QlnEngineCalls::TQlnEngineCalls Calls() {
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnGetVersion = &RecGetVersion;
    calls.QlnCreateSession = &RecCreateSession;
    calls.QlnSessOpen = &RecSessOpen;
    calls.QlnSessDelete = &RecSessDelete;
    calls.QlnSessSetNetParams = &RecSetNetParams;
    calls.QlnSessSetPasswordCallback = &RecSetPasswordCallback;
    calls.QlnSessClose = &RecSessClose;
    return calls;
  }
  // The relation calls faked as well (the session stays real).
  static QlnEngineCalls::TQlnEngineCalls RelationCalls() {
    // Built on Calls(), so the session recorders stay in force when a test installs this table
    // over the fixture's.
    QlnEngineCalls::TQlnEngineCalls calls = Calls();
    calls.QlnSessFindRltnHdl = &RecFindRltnHdl;
    calls.QlnSessOpenRelation = &RecOpenRelation;
    calls.QlnTableCreate = &RecTableCreate;
    calls.QlnTableDelete = &RecTableDelete;
    calls.QlnTableGetNumFields = &RecGetNumFields;
    calls.QlnTableGetFieldSpec = &RecGetFieldSpec;
    return calls;
  }
  // Returns the database still closed, so that a test can set options before connecting.
  std::unique_ptr<TQlnDatabase> Database() {
    auto db = std::make_unique<TQlnDatabase>(nullptr);
    db->SetDatabaseName("Calls");
    db->SetLocation(dir_.Path());
    return db;
  }

  qlntest::TempDir dir_;
  QlnEngineCalls::TScopedEngineCalls scoped_;
};

// The flags are a sum: 1 for read-only, 2 for exclusive, 4 unless the flush mode is fast.
// Read-only with the default mode gives 1 + 4 = 5, exclusive with secure 2 + 4 = 6, and both
// options with fast 1 + 2 = 3.
TEST_F(QlnDatabaseCalls, ConnectHandsTheEngineTheOpenFlags) {
  const struct {
    bool readOnly, exclusive;
    TQlnFlushMode flush;
    uint16_t flags;
  } cases[] = {
      {false, false, TQlnFlushMode::tfmDefault, 4}, {true, false, TQlnFlushMode::tfmDefault, 5},
      {false, true, TQlnFlushMode::tfmSecure, 6},   {true, true, TQlnFlushMode::tfmFast, 3},
      {false, false, TQlnFlushMode::tfmFast, 0},
  };
  for (const auto& c : cases) {
    auto db = Database();
    db->SetReadOnly(c.readOnly);
    db->SetExclusive(c.exclusive);
    db->SetFlushMode(c.flush);
    db->Open();
    EXPECT_EQ(rec.openFlags, c.flags) << c.readOnly << c.exclusive << static_cast<int>(c.flush);
    EXPECT_EQ(rec.openLocation, dir_.Path());
  }
}

TEST_F(QlnDatabaseCalls, ConnectHandsTheEngineTheNetworkParameters) {
  TQlnNetParams defaults;
  // Asked from the engine itself, so the comparison of LocalPaths does not depend on the machine.
  QlnGetDefaultNetParams(&defaults);
  auto db = Database();
  db->SetUserName(std::string(45, 'u'));
  // The name alone has 200 characters, which makes the path longer than the 127 that fit; the user
  // name of 45 is cut to 40.
  const std::string privateDir = dir_.File(std::string(200, 'p'));
  db->SetPrivateDir(privateDir);
  EXPECT_EQ(db->ConnectionId(), 0);
  db->Open();
  EXPECT_STREQ(rec.params.NetPaths, "");
  EXPECT_EQ(std::string(rec.params.UserName), std::string(40, 'u'));
  EXPECT_EQ(std::string(rec.params.PrivateDir), privateDir.substr(0, 127));
  EXPECT_STREQ(rec.params.LocalPaths, defaults.LocalPaths);
  // The engine's connection number is kept for the next connects.
  int32_t sent = rec.params.ConnectionId;
  EXPECT_NE(sent, 0);
  EXPECT_EQ(db->ConnectionId(), sent);
  EXPECT_EQ(rec.passwordCallback, &QlnDataSet::PasswordCallback);
  db->Close();
  db->Open();
  const int32_t kept = rec.params.ConnectionId;
  EXPECT_EQ(kept, sent);
  db->Close();
  // A number set by the application goes to the engine unchanged on the next connect.
  db->SetConnectionId(4711);
  db->Open();
  sent = rec.params.ConnectionId;
  EXPECT_EQ(sent, 4711);
}

TEST_F(QlnDatabaseCalls, AnOldEngineIsRefusedBeforeAnySession) {
  auto db = Database();
  // One below the lowest accepted version; 6000 connects further down, with the same database
  // object.
  rec.version = 5999;
  try {
    db->Open();
    FAIL() << "connected";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Quillon Engine QlnEng60.dll is an old version.");
  }
  // The version is checked first: no attempt was made to create a session.
  EXPECT_EQ(rec.createCalls, 0);
  EXPECT_FALSE(db->Connected());
  rec.version = 6000;
  db->Open();
  EXPECT_TRUE(db->Connected());
}

TEST_F(QlnDatabaseCalls, ASessionTheEngineCannotMakeIsRefused) {
  auto db = Database();
  rec.failCreate = true;
  try {
    db->Open();
    FAIL() << "connected";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot create Quillon session for \"" + dir_.Path() + "\".");
  }
  // A failed connect leaves the handle at 0, the value for no session.
  EXPECT_EQ(db->SessionHandle(), 0);
}

TEST_F(QlnDatabaseCalls, AFailedCloseIsRaisedOnceTheSessionIsGone) {
  auto db = Database();
  db->Open();
  // Kept from before the close, to compare with the handle that was deleted.
  const int16_t session = db->SessionHandle();
  rec.closeResult = QLN_ERR_CANNOT_WRITE_RECORD;
  try {
    db->Close();
    FAIL() << "closed silently";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_CANNOT_WRITE_RECORD);
    EXPECT_EQ(e.Message().rfind("Closing Quillon database \"" + dir_.Path() + "\": ", 0), 0u) << e.Message();
  }
  // The session is deleted exactly once although closing it failed, and the error is raised after
  // that, so the component does not stay half connected.
  EXPECT_EQ(rec.deleted, std::vector<int16_t>{session});
  EXPECT_FALSE(db->Connected());
}

// Three attempts follow from two questions. "first" is refused, the handler answers "guess", which
// is refused as well, and its second answer "secret" opens the table. Each attempt uses the same
// rights.
TEST_F(QlnDatabaseCalls, AWrongPasswordIsAskedForAgainWhileTheHandlerRetries) {
  QlnEngineCalls::TScopedEngineCalls relations(RelationCalls());
  auto db = Database();
  db->Open();
  int asked = 0;
  db->OnPassword = [&](data::TComponent*, const std::string&, std::string& password, int32_t& key, bool& retry) {
    ++asked;
    password = asked == 1 ? "guess" : "secret";
    // The handler can change the key along with the password; the recorder does not look at it.
    key = 10 + asked;
    retry = true;
  };
  db->OpenTable("t.dat", "first", 3, false, false, TQlnFlushMode::tfmDefault);
  EXPECT_EQ(rec.passwords, (std::vector<std::string>{"FIRST", "GUESS", "SECRET"}));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(rec.rights, (std::vector<uint16_t>{0xFEFF, 0xFEFF, 0xFEFF}));
  EXPECT_EQ(rec.openedFiles.front(), dir_.Path() + "/t.dat");
  // The cursor OpenTable makes to look at the table's columns is deleted again.
  EXPECT_EQ(rec.cursorsLeft, 0);
}

TEST_F(QlnDatabaseCalls, AWrongPasswordWithoutHandlerFailsAtOnceAndTheGlobalHandlerStandsIn) {
  QlnEngineCalls::TScopedEngineCalls relations(RelationCalls());
  auto db = Database();
  db->Open();
  try {
    db->OpenTable("t.dat", "", 0, false, false, TQlnFlushMode::tfmDefault);
    FAIL() << "opened";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_INVALID_PASSWORD);
  }
  EXPECT_EQ(rec.passwords.size(), 1u);
  // A handler that does not retry ends it too.
  db->OnPassword = [](data::TComponent*, const std::string&, std::string& password, int32_t&, bool&) {
    // Leaves retry as it came, so the new password is not tried. Just one more attempt is recorded
    // below, two with the one from OpenTable.
    password = "secret";
  };
  // CheckRelationOpen returns the engine's code, where OpenTable raises it as an exception.
  EXPECT_EQ(db->CheckRelationOpen("x.dat", "", 0, 0), QLN_ERR_INVALID_PASSWORD);
  EXPECT_EQ(rec.passwords.size(), 2u);
  // Without the database's own handler the global one answers.
  db->OnPassword = nullptr;
  data::TComponent* sender = nullptr;
  QlnDataSet::SetGlobalOnPassword([&](data::TComponent* s, const std::string&, std::string& password, int32_t&,
                                      bool& retry) {
    sender = s;
    password = "Secret";
    retry = true;
  });
  EXPECT_GT(db->CheckRelationOpen("x.dat", "", 0, 0), 0);
  // The global handler is told which database is asking, so one handler can serve several.
  EXPECT_EQ(sender, db.get());
  EXPECT_EQ(rec.passwords.back(), "SECRET");
}

// OpenTable also opens the tables named by its link and relation columns, in column order,
// provided the name is a plain one. Names with "..", a slash or a drive, and "@" are passed over.
// "customers" gets the ending .dat, "tags.dat" keeps its own, and the text of a string column is
// not taken for a table.
TEST_F(QlnDatabaseCalls, OnlyLinkedTablesInsideTheTablesDirectoryAreOpened) {
  QlnEngineCalls::TScopedEngineCalls relations(RelationCalls());
  rec.goodPassword = "";
  rec.columns = {CField("Good", QLN_FT_LINK, 0, "customers"),
                 CField("Up", QLN_FT_LINK, 0, "..\\outside"),
                 CField("Slash", QLN_FT_LINK, 0, "sub/inner"),
                 CField("Absolute", QLN_FT_RELATION, 0, "/etc/passwd"),
                 CField("Drive", QLN_FT_LINK, 0, "C:other"),
                 CField("Self", QLN_FT_LINK, 0, "@"),
                 CField("Parent", QLN_FT_LINK, 0, ".."),
                 CField("Tags", QLN_FT_RELATION, 0, "tags.dat"),
                 CField("Plain", QLN_FT_STRING, 10, "notatable")};
  auto db = Database();
  db->Open();
  // Read-only with the fast flush mode gives the rights word 0, which the linked tables must get
  // too.
  db->OpenTable("orders.dat", "", 0, false, true, TQlnFlushMode::tfmFast);
  const std::string dir = dir_.Path() + "/";
  EXPECT_EQ(rec.openedFiles, (std::vector<std::string>{dir + "orders.dat", dir + "customers.dat", dir + "tags.dat"}));
  // The linked tables open with the same rights.
  EXPECT_EQ(rec.rights, (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(rec.cursorsLeft, 0);
}

// The session's relation list faked: the relations of users, each with
// its number of users, reported open tables the session's count of them.
QlnEngineCalls::TQlnEngineCalls RelationListCalls(std::map<int16_t, int16_t> users, int16_t reported) {
  usersOf = std::move(users);
  reportedOpen = reported;
  countCalls = 0;
  // Starts from the real engine and not from the fixture's calls, so the session recorders are out
  // of use while this table is installed. Tests connect before they install it.
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnSessGetRltnHdl = &RecGetRltnHdl;
  calls.QlnSessGetNumRelations = &RecGetNumRelations;
  calls.QlnRltnGetCountTables = &RecGetCountTables;
  calls.QlnRltnGetName = &RecGetName;
  calls.QlnRltnClose = &RecRltnClose;
  calls.QlnTableCreate = &RecTableCreate;
  calls.QlnTableDelete = &RecTableDelete;
  return calls;
}

// All three relations are without users, but 1 and 3 are relation tables by their ending, .rel in
// either case. The 60-character names show that the ending is read from the whole name: relations
// 1 and 2 differ in nothing else.
TEST_F(QlnDatabaseCalls, UnusedTablesCloseByTheirWholeNameRelationTablesStay) {
  auto db = Database();
  db->Open();
  // Not part of the recorder, so SetUp does not clear it.
  closedRelations.clear();
  QlnEngineCalls::TScopedEngineCalls relations(RelationListCalls({{1, 0}, {2, 0}, {3, 0}}, 3));
  db->CheckRelationsClose();
  EXPECT_EQ(closedRelations, std::vector<int16_t>{2});
}

TEST_F(QlnDatabaseCalls, WithEveryTableInUseNoLinksAreRead) {
  auto db = Database();
  db->Open();
  closedRelations.clear();
  QlnEngineCalls::TScopedEngineCalls relations(RelationListCalls({{1, 1}, {2, 1}, {3, 1}}, 3));
  db->CheckRelationsClose();
  EXPECT_TRUE(closedRelations.empty());
  // With no candidate for closing, no cursor is made to read the links.
  EXPECT_EQ(rec.cursorsMade, 0);
}

// Closing a dataset walks the relation indexes up to the last open table,
// not all of them; a table the session counts but whose index does not
// answer (a reopen that fails) lets the walk go on to the end, and so does
// a count the session does not give. What is closed stays the same.
TEST_F(QlnDatabaseCalls, TheWalkOverTheRelationsEndsAtTheLastOpenOne) {
  auto db = Database();
  db->Open();
  const struct {
    const char* what;
    std::map<int16_t, int16_t> users;
    int16_t reported;
    // How often users are asked for, which is the index where the walk ends. With users at 2 and
    // 40 and two tables reported, the second one answers at 40, so 40 calls are made. With three
    // reported and just 1 and 2 answering, the third never turns up and the walk runs through all
    // 62.
    int calls;
    std::vector<int16_t> closed;
  } cases[] = {
      {"three at the front", {{1, 0}, {2, 0}, {3, 1}}, 3, 3, {2}},
      {"one in use far back", {{2, 0}, {40, 1}}, 2, 40, {2}},
      {"one unused far back", {{1, 1}, {40, 0}}, 2, 40, {40}},
      {"a counted table does not answer", {{1, 0}, {2, 0}}, 3, 62, {2}},
      {"no count", {{1, 0}, {2, 0}}, QLN_ERR_INVALID_SESSION_HANDLE, 62, {2}},
      {"none open", {}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    closedRelations.clear();
    // Made anew in each round, as every case has its own list and count.
    QlnEngineCalls::TScopedEngineCalls relations(RelationListCalls(c.users, c.reported));
    db->CheckRelationsClose();
    EXPECT_EQ(countCalls, c.calls);
    EXPECT_EQ(closedRelations, c.closed);
  }
}

// --- The component's own rules

TEST(QlnDatabaseRules, TheRightsWordCombinesTheTablesAndTheDatabasesOptions) {
  const struct {
    bool exclusive, readOnly;
    TQlnFlushMode flush;
    bool dbExclusive, dbReadOnly;
    TQlnFlushMode dbFlush;
    // The word can be put together from the cases. Writable gives 0xFCFF, a flush mode other than
    // fast adds 0x0200 and exclusive adds 0x0100: 0xFCFF + 0x0200 = 0xFEFF, and with exclusive
    // 0xFFFF. Read-only drops the first part, leaving 0x0200 or 0x0300. Exclusive or read-only on
    // either side is enough, while the table's flush mode wins unless it is tfmDefault.
    uint16_t rights;
  } cases[] = {
      {false, false, TQlnFlushMode::tfmDefault, false, false, TQlnFlushMode::tfmDefault, 0xFEFF},
      {false, true, TQlnFlushMode::tfmFast, false, false, TQlnFlushMode::tfmDefault, 0x0000},
      {true, false, TQlnFlushMode::tfmDefault, false, false, TQlnFlushMode::tfmDefault, 0xFFFF},
      {false, false, TQlnFlushMode::tfmFast, false, false, TQlnFlushMode::tfmDefault, 0xFCFF},
      {false, false, TQlnFlushMode::tfmDefault, false, false, TQlnFlushMode::tfmFast, 0xFCFF},
      {false, false, TQlnFlushMode::tfmSecure, false, false, TQlnFlushMode::tfmFast, 0xFEFF},
      {false, false, TQlnFlushMode::tfmDefault, true, false, TQlnFlushMode::tfmDefault, 0xFFFF},
      {false, false, TQlnFlushMode::tfmDefault, false, true, TQlnFlushMode::tfmDefault, 0x0200},
      {true, true, TQlnFlushMode::tfmDefault, false, false, TQlnFlushMode::tfmSecure, 0x0300},
  };
  for (const auto& c : cases) {
    // Stays closed: the rights are worked out from the properties and need no session.
    TQlnDatabase db(nullptr);
    db.SetExclusive(c.dbExclusive);
    db.SetReadOnly(c.dbReadOnly);
    db.SetFlushMode(c.dbFlush);
    EXPECT_EQ(db.GetTableRights(c.exclusive, c.readOnly, c.flush), c.rights)
        << c.exclusive << c.readOnly << static_cast<int>(c.flush) << c.dbExclusive << c.dbReadOnly
        << static_cast<int>(c.dbFlush);
  }
}

TEST(QlnDatabaseRules, AutomaticNamesNumberPastEveryOtherDatabase) {
  data::TComponent form(nullptr);
  auto* db = new TQlnDatabase(&form);
  db->SetName("Database1");
  EXPECT_EQ(db->DatabaseName(), "Database1");  // an empty name takes the component's
  auto* dataSet = new dbtest::FakeDataSet(&form);
  // Neither the old nor the new name of the database, yet it is replaced below: a dataset on the
  // same form takes the automatic name whatever it had before.
  dataSet->databaseName = "Old";
  // Has no owner, so the number taken here shows that counting goes past the databases outside the
  // form too.
  TQlnDatabase elsewhere(nullptr);
  elsewhere.SetDatabaseName("Data");
  elsewhere.SetAutoDatabaseName(true);
  const int32_t taken = elsewhere.AutoNumber();
  EXPECT_GE(taken, 1);  // past the default database's 0
  EXPECT_EQ(elsewhere.DatabaseName(), "Data_" + std::to_string(taken));
  db->SetDatabaseName("Data");
  db->SetAutoDatabaseName(true);
  const int32_t number = db->AutoNumber();
  EXPECT_GT(number, taken);
  EXPECT_EQ(db->DatabaseName(), "Data_" + std::to_string(number));
  EXPECT_EQ(dataSet->databaseName, db->DatabaseName());
  // Setting the name again appends the same number.
  db->SetDatabaseName("Data");
  // The number is appended to the new base name and does not pile up as "Data_1_1" would.
  EXPECT_EQ(db->DatabaseName(), "Data_" + std::to_string(number));
  EXPECT_EQ(db->AutoNumber(), number);
  // An automatic name is not stored.
  const data::TPropInfo* stored = TQlnDatabase::StaticClass().FindProp("DatabaseName");
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(stored->IsStored(*db));
  db->SetAutoDatabaseName(false);
  // Switching the option off keeps the numbered name as an ordinary one, and from then on it is
  // stored.
  EXPECT_EQ(db->DatabaseName(), "Data_" + std::to_string(number));
  EXPECT_TRUE(stored->IsStored(*db));
  // No password property to store.
  EXPECT_EQ(TQlnDatabase::StaticClass().FindProp("Password"), nullptr);
}

// The rule holds from both sides: the option cannot be switched on beside a second database, and
// no second database can be added while it is on.
TEST(QlnDatabaseRules, OneAutomaticDatabasePerOwner) {
  data::TComponent form(nullptr);
  auto* first = new TQlnDatabase(&form);
  first->SetName("First");
  auto* second = new TQlnDatabase(&form);
  second->SetName("Second");
  try {
    first->SetAutoDatabaseName(true);
    FAIL() << "enabled beside another database";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot enable AutoSessionName property with more than one session on a form or data-module");
  }
  EXPECT_FALSE(first->AutoDatabaseName());
  // Deleting it takes it off the form, after which the option is accepted.
  delete second;
  first->SetAutoDatabaseName(true);
  try {
    // The constructor itself raises, so no object comes out of this; the count below shows that
    // the form does not keep it either.
    new TQlnDatabase(&form);
    FAIL() << "added beside an automatic database";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot add a session to the form or data-module while session 'First' has AutoSessionName enabled");
  }
  EXPECT_EQ(form.ComponentCount(), 1);
}

// A change of name is refused while connected, whereas a changed option closes the session, since
// the engine gets the options when it opens.
TEST(QlnDatabaseRules, OptionsThatChangeTheSessionCloseItFirst) {
  qlntest::TempDir dir;
  TQlnDatabase db(nullptr);
  db.SetDatabaseName("Options");
  db.SetLocation(dir.Path());
  db.Open();
  try {
    db.SetDatabaseName("Other");
    FAIL() << "renamed while connected";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot change the database name when connected");
  }
  try {
    db.SetAutoDatabaseName(true);
    FAIL() << "made automatic while connected";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot change the database name when connected");
  }
  db.SetExclusive(false);  // unchanged: stays
  EXPECT_TRUE(db.Connected());
  db.SetExclusive(true);
  EXPECT_FALSE(db.Connected());
  db.Open();
  db.SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtDirectory);  // unchanged
  EXPECT_TRUE(db.Connected());
  db.SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtSingleFile);
  EXPECT_FALSE(db.Connected());
  db.SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtDirectory);
  db.Open();
  // Closes the session although read-only was not set before, unlike SetExclusive and
  // SetDatabaseType, which leave it open when the value stays the same.
  db.SetReadOnly(false);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.GetDatabaseName(), "Options");
  TQlnDatabase unnamed(nullptr);
  EXPECT_EQ(unnamed.GetDatabaseName(), "");
  EXPECT_FALSE(unnamed.StoreDatabaseName());
}

}  // namespace

namespace {

TEST(QlnDatabaseStream, PublishedPropertiesGoThroughAPropertyStream) {
  // Reading the text creates the component from its class name, so the class has to be registered
  // beforehand.
  data::RegisterClass(TQlnDatabase::StaticClass());
  data::TComponent form(nullptr);
  auto* db = new TQlnDatabase(&form);
  db->SetName("Database1");
  db->SetDatabaseName("Sales");
  db->SetLocation("C:\\data\\sales");
  db->SetPrivateDir("C:\\temp");
  db->SetExclusive(true);
  db->SetFlushMode(TQlnFlushMode::tfmFast);
  db->SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtSingleFile);
  db->SetUserName("mia");
  const std::string text = data::WriteComponentText(form);
  for (const char* expected : {"DatabaseName = 'Sales'", "Location = 'C:\\data\\sales'", "Exclusive = True",
                               "FlushMode = tfmFast", "DatabaseType = dbtSingleFile"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  // Defaults and what is not published stay out.
  for (const char* absent : {"ReadOnly", "AutoDatabaseName", "Password", "mia", "UserName"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
  data::TComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  // Null if the component is missing or has another class, which the assertion below catches
  // before it is used.
  auto* read = dynamic_cast<TQlnDatabase*>(copy.FindComponent("Database1"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->DatabaseName(), "Sales");
  EXPECT_EQ(read->Location(), "C:\\data\\sales");
  EXPECT_EQ(read->PrivateDir(), "C:\\temp");
  EXPECT_TRUE(read->Exclusive());
  EXPECT_EQ(read->FlushMode(), TQlnFlushMode::tfmFast);
  // Writing the copy gives the same text, so no published value was lost or altered on the way.
  EXPECT_EQ(data::WriteComponentText(copy), text);
}

TEST(QlnDatabaseStream, AnAutomaticNameIsMadeAgainWhenLoadedAndGivenToTheDatasets) {
  data::RegisterClass(TQlnDatabase::StaticClass());
  data::TComponent form(nullptr);
  auto* db = new TQlnDatabase(&form);
  db->SetName("Database1");
  db->SetAutoDatabaseName(true);
  const std::string text = data::WriteComponentText(form);
  // The blank in front matters: without it the search would also find the end of "AutoDatabaseName
  // =".
  EXPECT_EQ(text.find(" DatabaseName ="), std::string::npos) << text;
  EXPECT_NE(text.find("AutoDatabaseName = True"), std::string::npos) << text;
  delete db;
  data::TComponent copy(nullptr);
  // Already on the form when the database is read in, so the name it has at the end was given to
  // it while loading.
  auto* dataSet = new dbtest::FakeDataSet(&copy);
  dataSet->databaseName = "Before";
  data::ReadComponentText(text, copy);
  auto* read = dynamic_cast<TQlnDatabase*>(copy.FindComponent("Database1"));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->AutoDatabaseName());
  // The number is taken from the loaded database, because it is drawn again and need not be the
  // one from before. The base is the component's own name, as no database name was set.
  EXPECT_EQ(read->DatabaseName(), "Database1_" + std::to_string(read->AutoNumber()));
  EXPECT_EQ(dataSet->databaseName, read->DatabaseName());
}

}  // namespace
