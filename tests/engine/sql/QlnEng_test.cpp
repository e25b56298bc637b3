// The engine interface: version, error table, texts handed out, the
// statement list and the session family, driven through the exported C
// functions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngFieldSpec.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnVars.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"

namespace {

using qlntest::TempDir;

// The buffer has one byte more than the size passed, room for the closing zero. It starts out full
// of '#', so a text or a zero that the call fails to write shows up in the result.
std::string ErrorMsg(int32_t code, int32_t size = 255) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
  QlnGetErrorMsg(code, buffer.data(), size);
  return buffer.data();
}

// A session handle opened on a fresh directory; deleted at the end.
class EngSession : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, but TearDown still runs, which is why
  // hdl starts at 0 and is tested there.
  void SetUp() override {
    hdl = QlnCreateSession();
    ASSERT_GT(hdl, 0);
    ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
  }
  void TearDown() override {
    // A test that deletes the session itself must set hdl to 0 afterwards. Otherwise this second
    // delete would answer -105 and fail the test.
    if (hdl > 0) {
      EXPECT_EQ(QlnSessDelete(hdl), 0);
    }
  }
  QlnSession::TQlnSession& Session() { return *QlnSession::GetSession(hdl); }
  // Error and text start with values that the call has to overwrite, so an untouched output is
  // noticed. Reading also clears the session's error: a second call gives 0 and an empty text, so
  // a test that needs both parts must keep the pair from one call.
  std::pair<int16_t, std::string> LastError() {
    int16_t error = 1;
    char text[256] = "#";
    EXPECT_EQ(QlnSessGetLastError(hdl, &error, text, 255), 0);
    return {error, text};
  }
  // The directory is a member, so it outlives TearDown and the session is gone before its
  // directory is.
  TempDir dir;
  int16_t hdl = 0;
};

TEST(EngFrame, VersionIs6000) { EXPECT_EQ(QlnGetVersion(), 6000); }

TEST(EngFrame, ErrorTableHoldsEveryCodeWithItsText) {
  // The count is fixed here, so a change to the number of entries in the error table has to change
  // this line too.
  EXPECT_EQ(QlnEng::ErrorCount(), 59);
  // Codes without an entry, whether positive, zero's neighbours or in a gap such as -103, fall
  // back to the text of code 1. Texts with placeholders come out raw: the %d of -59 is not filled
  // in by this call.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {1, "Unknown error"},
      {-103, "Unknown error"},
      {32767, "Unknown error"},
      {-59, "The SQL command has an error at row %d, column %d"},
      {-54, "File already exists, directory not found or no write access"},
      {-19, "Function can not be called in this context"},
      {-43, "The identifier is not a valid Quillon identifier"},
      {-52, "Relation table (*.rel) not found"},
      {-105, "Unknown error"},  // the session code has no text of its own
      {-112, "Memo file is damaged"},
      {-113, "Blob file is damaged"},
      {-205, "Import failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorMsg(c.code), c.text) << c.code;
}

// Size counts characters without the closing zero. "Invalid password" has 16 characters, so size
// 16 returns it whole and size 5 leaves "Inval".
TEST(EngFrame, TextsAreCutAtSizeAndNeverWrittenPastIt) {
  EXPECT_EQ(ErrorMsg(-12, 5), "Inval");
  EXPECT_EQ(ErrorMsg(-12, 0), "");
  EXPECT_EQ(ErrorMsg(-12, 16), "Invalid password");
  // The guard bytes after Size + 1 stay as they were.
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  QlnGetErrorMsg(-12, buffer, 3);
  // With size 3 the call writes four bytes, "Inv" and the zero, and the other four of the eight
  // keep their '#'. The explicit length 8 is needed on both sides, as a plain C string would end
  // at the zero and hide the guard bytes.
  EXPECT_EQ(std::string(buffer, 8), std::string("Inv\0####", 8));
  // A negative size or a null buffer writes nothing.
  std::memset(buffer, '#', sizeof buffer);
  QlnGetErrorMsg(-12, buffer, -1);
  EXPECT_EQ(std::string(buffer, 8), "########");
  QlnGetErrorMsg(-12, nullptr, 20);
}

// Counts its own destruction through a pointer to the test's counter, which shows when the list
// really frees an object. The counter must outlive the statement, so a test has to remove its
// statements before its local counter goes out of scope.
struct TestStatement : QlnEng::TStatement {
  TestStatement(int16_t sessHdl, int* freed) : TStatement(sessHdl), freed_(freed) {}
  ~TestStatement() override { ++*freed_; }
  QlnServices::TQlnRltnIdxSet RelationSet() const override { return 0; }
  int* freed_;
};

TEST(EngFrame, StatementListReusesTheLowestEmptySlot) {
  int freed = 0;
  std::vector<int16_t> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(QlnEng::AddStatement(std::make_unique<TestStatement>(7, &freed)));
  // The list is reached without a session object, so the handles are compared relative to the
  // first one instead of assuming that it starts at a given number.
  const int16_t first = handles[0];
  EXPECT_EQ(handles[1], first + 1);
  EXPECT_EQ(handles[2], first + 2);
  EXPECT_TRUE(QlnEng::DeleteStatement(handles[1]));
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(QlnEng::IsValidStmtHdl(handles[1]));
  // Deleting a handle whose slot is already empty answers false and frees nothing more.
  EXPECT_FALSE(QlnEng::DeleteStatement(handles[1]));
  EXPECT_EQ(QlnEng::AddStatement(std::make_unique<TestStatement>(7, &freed)), handles[1]);
  // The gap left by handles[1] was filled by the line before, so this statement goes behind the
  // three others. It belongs to session 8 and must survive the clearing of session 7.
  const int16_t next = QlnEng::AddStatement(std::make_unique<TestStatement>(8, &freed));
  EXPECT_EQ(next, first + 3);
  // A session's statements go with it; another session's stay.
  QlnEng::DeleteSessionStatements(7);
  // One statement was freed by its own delete and three by the clearing of session 7, which makes
  // 4. The statement of session 8 is not among them.
  EXPECT_EQ(freed, 4);
  for (int16_t h : handles) EXPECT_FALSE(QlnEng::IsValidStmtHdl(h));
  EXPECT_TRUE(QlnEng::IsValidStmtHdl(next));
  EXPECT_EQ(QlnEng::GetStatement(next)->SessionHandle, 8);
  // Their slots stay taken until each handle is deleted.
  for (int16_t h : handles) EXPECT_TRUE(QlnEng::IsOrphanedStmtHdl(h));
  EXPECT_FALSE(QlnEng::IsOrphanedStmtHdl(next));
  // Three slots hold no object now, yet none is reused. An old handle of session 7 therefore
  // cannot suddenly lead to a new statement of another session.
  const int16_t after = QlnEng::AddStatement(std::make_unique<TestStatement>(8, &freed));
  EXPECT_EQ(after, next + 1);
  // Deleting an orphaned handle answers true although its object is long gone, because this call
  // releases the slot. From then on the handle is neither valid nor orphaned, and the slot is
  // again the lowest empty one.
  EXPECT_TRUE(QlnEng::DeleteStatement(handles[0]));
  EXPECT_FALSE(QlnEng::IsOrphanedStmtHdl(handles[0]));
  EXPECT_FALSE(QlnEng::DeleteStatement(handles[0]));
  EXPECT_EQ(QlnEng::AddStatement(std::make_unique<TestStatement>(8, &freed)), handles[0]);
  // At this point handles[0] is a live statement and handles[1] and handles[2] are still orphans,
  // and each of them can be deleted. This also removes the last statements that point to the local
  // counter.
  for (int16_t h : {handles[0], handles[1], handles[2], next, after}) EXPECT_TRUE(QlnEng::DeleteStatement(h));
  for (int16_t h : {0, -1, 32767}) {
    EXPECT_FALSE(QlnEng::IsValidStmtHdl(h));
    EXPECT_FALSE(QlnEng::IsOrphanedStmtHdl(h));
  }
}

// The cast of the calls made once a row answers as dynamic_cast does: an
// object of the class itself, of a class below it, of another class, none.
TEST(EngFrame, AsClassAnswersAsDynamicCast) {
  // Below adds nothing to TestStatement but a type of its own, so only the class identity can tell
  // the two apart.
  struct Below : TestStatement {
    using TestStatement::TestStatement;
  };
  struct Beside : QlnEng::TStatement {
    using TStatement::TStatement;
    QlnServices::TQlnRltnIdxSet RelationSet() const override { return 1; }
  };
  int freed = 0;
  TestStatement exact(1, &freed);
  Below below(2, &freed);
  Beside beside(3);
  // The elements are pointers to the base class, so the cast has to find the real class at run
  // time. The session handles 1, 2 and 3, or 0 for null, name the failing object in the trace.
  for (QlnEng::TStatement* object : std::vector<QlnEng::TStatement*>{&exact, &below, &beside, nullptr}) {
    SCOPED_TRACE(object != nullptr ? object->SessionHandle : 0);
    EXPECT_EQ(QlnEng::AsClass<TestStatement>(object), dynamic_cast<TestStatement*>(object));
    EXPECT_EQ(QlnEng::AsClass<Below>(object), dynamic_cast<Below*>(object));
    EXPECT_EQ(QlnEng::AsClass<Beside>(object), dynamic_cast<Beside*>(object));
  }
  // These two results are spelled out instead of compared with dynamic_cast: an object of a
  // derived class answers as its base, while an object of the base does not answer as the derived
  // class.
  EXPECT_EQ(QlnEng::AsClass<TestStatement>(static_cast<QlnEng::TStatement*>(&below)), &below);
  EXPECT_EQ(QlnEng::AsClass<Below>(static_cast<QlnEng::TStatement*>(&exact)), nullptr);
}

// Follows one handle through its life. The answer -105 stands both for a session not opened yet
// and for one already deleted, while a second open of an opened session has its own answer, -53.
TEST(EngSessions, ACreatedSessionIsRefusedUntilOpened) {
  TempDir dir;
  const int16_t hdl = QlnCreateSession();
  ASSERT_GT(hdl, 0);
  EXPECT_EQ(QlnSessGetNumRelations(hdl), -105);
  EXPECT_EQ(QlnSessIsSingleFile(hdl), -105);
  // A failed open leaves the session as it was, still refused with -105, and the same handle can
  // be opened later with a good location.
  EXPECT_EQ(QlnSessOpen(hdl, dir.File("missing").c_str(), 0), -58);
  EXPECT_EQ(QlnSessGetNumRelations(hdl), -105);
  // A file that is no database.
  qlntest::WriteHostFile(dir.File("plain.txt"), "not a container");
  EXPECT_EQ(QlnSessOpen(hdl, dir.File("plain.txt").c_str(), 0), -58);
  // The two options are joined in one argument, and each must arrive in its own field of the
  // session.
  EXPECT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), QLN_OPEN_READONLY | QLN_OPEN_FLUSH), 0);
  EXPECT_EQ(QlnSessGetNumRelations(hdl), 0);
  EXPECT_EQ(QlnSessIsSingleFile(hdl), 0);
  EXPECT_TRUE(QlnSession::GetSession(hdl)->ReadOnly);
  EXPECT_TRUE(QlnSession::GetSession(hdl)->FlushFlag);
  // Opened before: its location cannot change.
  EXPECT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), -53);
  EXPECT_EQ(QlnSessClose(hdl), 0);
  EXPECT_EQ(QlnSessDelete(hdl), 0);
  EXPECT_EQ(QlnSessDelete(hdl), -105);
  EXPECT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), -105);
}

TEST(EngSessions, DeletingASessionMakesItsStatementsUnusable) {
  TempDir dir;
  const int16_t hdl = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
  int freed = 0;
  const int16_t stmt = QlnEng::AddStatement(std::make_unique<TestStatement>(hdl, &freed));
  EXPECT_EQ(QlnSessDelete(hdl), 0);
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(QlnEng::IsValidStmtHdl(stmt));
  EXPECT_TRUE(QlnEng::IsOrphanedStmtHdl(stmt));
  // The orphaned handle would hold its slot in the list, so the test gives it back.
  EXPECT_TRUE(QlnEng::DeleteStatement(stmt));
}

TEST(EngSessions, DatabaseFileIsCreatedOnlyWhereNothingIs) {
  TempDir dir;
  EXPECT_EQ(QlnCreateDatabaseFile(dir.Path().c_str(), 8192), -54);  // a directory
  // The path is free and its directory exists, so the size alone causes the refusal. The check
  // after the loop makes sure that a refused size leaves no file behind.
  for (uint16_t size : {0, 1024, 3000, 65535}) EXPECT_EQ(QlnCreateDatabaseFile(dir.File("a.qlnd").c_str(), size), -54);
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.qlnd")));
  EXPECT_EQ(QlnCreateDatabaseFile(nullptr, 8192), -54);
  EXPECT_EQ(QlnCreateDatabaseFile(dir.File("a.qlnd").c_str(), 4096), 0);
  EXPECT_EQ(QlnCreateDatabaseFile(dir.File("a.qlnd").c_str(), 4096), -54);  // exists now
  // The directory "none" does not exist, and the call does not create it on the way.
  EXPECT_EQ(QlnCreateDatabaseFile(dir.File("none/b.qlnd").c_str(), 4096), -54);
  const int16_t hdl = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(hdl, dir.File("a.qlnd").c_str(), 0), 0);
  // A session opened on a database file answers 1 here, where one opened on a directory answers 0.
  EXPECT_EQ(QlnSessIsSingleFile(hdl), 1);
  EXPECT_EQ(QlnSessDelete(hdl), 0);
}

// The structure is passed across the C interface, so its offsets are part of the contract. The
// parts start at 0, 257, 385, 389 and 430, and 430 plus the last 257 bytes gives the size of 687.
TEST(EngSessions, NetParamsHaveTheirByteLayout) {
  TQlnNetParams params;
  // The pattern makes any byte visible that the defaults leave unwritten, which the zero checks
  // below rely on.
  std::memset(&params, 0x55, sizeof params);
  QlnGetDefaultNetParams(&params);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&params);
  EXPECT_EQ(sizeof params, 687u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), "AUTO");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 257)), "C:\\QuillonPrivate");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 389)), "Undefined");
  EXPECT_EQ(bytes[430], 0);
  params.ConnectionId = 0x01020304;
  // The bytes pointer looks into params itself, so it sees the new value at once. The number lies
  // at the odd offset 385 with its lowest byte first, so padding before it would break this line.
  EXPECT_EQ(std::vector<uint8_t>(bytes + 385, bytes + 389), (std::vector<uint8_t>{4, 3, 2, 1}));
  // Every unused byte of the texts is zero.
  EXPECT_EQ(bytes[256], 0);
  EXPECT_EQ(bytes[686], 0);
  QlnGetDefaultNetParams(nullptr);
}

TEST_F(EngSession, NetParamsGoIntoTheSession) {
  TempDir priv;
  TQlnNetParams params;
  QlnGetDefaultNetParams(&params);
  params.ConnectionId = 4711;
  std::strcpy(params.UserName, "mia");
  std::strcpy(params.LocalPaths, "/local");
  params.NetPaths[0] = '\0';
  const std::string privateDir = priv.File("private");
  std::strcpy(params.PrivateDir, privateDir.c_str());
  EXPECT_EQ(QlnSessSetNetParams(hdl, &params), 0);
  // The reference is kept across the second call below, so that call must update the same services
  // object.
  auto& services = *Session().Services;
  EXPECT_EQ(services.ConnectionId, 4711u);
  EXPECT_EQ(services.UserName, "mia");
  EXPECT_EQ(services.LocalPaths, "/local");
  EXPECT_EQ(services.NetPaths, "");
  // The test only forms this path; the directory is made by the call that sets the parameters.
  EXPECT_TRUE(std::filesystem::is_directory(privateDir));
  // Texts without their zero are taken up to the end of their array.
  std::memset(params.UserName, 'u', sizeof params.UserName);
  EXPECT_EQ(QlnSessSetNetParams(hdl, &params), 0);
  // UserName is 41 bytes long and now holds no zero. Reading has to stop at the end of the array,
  // or the name would run on into the bytes behind it.
  EXPECT_EQ(services.UserName, std::string(41, 'u'));
  EXPECT_EQ(QlnSessSetNetParams(hdl, nullptr), -203);
}

TEST_F(EngSession, SystemSettingsTakeOnlySizesTheFilesAllow) {
  // Each refused pair has one bad value beside 4096 or 512, which pass together in the first case,
  // so the bad value is what causes the -19.
  const struct {
    uint16_t index, blob;
    int16_t result;
  } cases[] = {
      {4096, 512, 0},   {1024, 256, 0},   {32768, 32768, 0}, {8192, 1024, 0}, {0, 512, -19},
      {512, 512, -19},  {3000, 512, -19}, {65535, 512, -19}, {4096, 0, -19},  {4096, 255, -19},
      {4096, 514, -19}, {4096, 65535, -19},
  };
  for (const auto& c : cases) {
    // No case uses 1 as its page size, so a refused call that still stored its index size would be
    // caught below.
    Session().Services->IndexPageSize = 1;
    EXPECT_EQ(QlnSessSetSystemSettings(hdl, c.index, c.blob), c.result) << c.index << " " << c.blob;
    EXPECT_EQ(Session().Services->IndexPageSize, c.result == 0 ? c.index : 1);
  }
}

TEST_F(EngSession, TableNamesAreListedWholeOrCutAtAnEntry) {
  qlntest::WriteHostFile(dir.File("a.dat"), "");
  qlntest::WriteHostFile(dir.File("b.REL"), "");
  qlntest::WriteHostFile(dir.File("c.idx"), "");
  // Only the first two files may be listed: the extension counts in either case, while an index
  // file and a directory with a table's extension are left out.
  std::filesystem::create_directory(dir.File("d.dat"));
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const int32_t full = QlnSessGetTableNames(hdl, buffer, 0);
  // Each name takes 7 characters with its quotes and the semicolon between them one more: 7 + 1 +
  // 7 = 15. Size 0 only measures and leaves the buffer alone.
  ASSERT_EQ(full, 15);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(QlnSessGetTableNames(hdl, buffer, 15), 15);
  const std::string list = buffer;
  // The order of the two names is left open, so both are accepted.
  EXPECT_TRUE(list == "\"a.dat\";\"b.REL\"" || list == "\"b.REL\";\"a.dat\"") << list;
  std::memset(buffer, '#', sizeof buffer);
  // One character too few drops the whole second entry with its separator: 7 characters and the
  // zero are written, and byte 8 stays untouched. The answer is still the full 15, which tells the
  // caller that the list was cut.
  EXPECT_EQ(QlnSessGetTableNames(hdl, buffer, 14), 15);
  EXPECT_EQ(std::strlen(buffer), 7u);
  EXPECT_EQ(buffer[8], '#');
  // Not even the first entry fits, so the buffer receives an empty text.
  EXPECT_EQ(QlnSessGetTableNames(hdl, buffer, 1), 15);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(QlnSessGetTableNames(hdl, buffer, -5), 15);
  EXPECT_EQ(QlnSessGetTableNames(hdl, nullptr, 100), 15);
}

TEST_F(EngSession, TablesOpenFindAndCloseThroughTheSession) {
  ASSERT_EQ(qlntest::MakeTable(Session(), "people.dat"), 0);
  ASSERT_EQ(qlntest::MakeTable(Session(), "secret.dat", {{"Name"}}, "pw"), 0);
  // The answer -1 says only that opening failed, and the reason is in the last error. A wrong
  // password is told apart by its own answer, -12.
  EXPECT_EQ(QlnSessOpenRelation(hdl, "missing", "", 0, 0x0F, 0), -1);
  auto [error, text] = LastError();
  EXPECT_LT(error, 0);
  EXPECT_FALSE(text.empty());
  // Read and cleared.
  EXPECT_EQ(LastError(), (std::pair<int16_t, std::string>{0, ""}));
  EXPECT_EQ(QlnSessOpenRelation(hdl, "secret", "wrong", 0, 0x0F, 0), -12);
  const int16_t rel = QlnSessOpenRelation(hdl, "people", nullptr, 0, 0x0F, 0);
  // A relation handle joins the session and the index within it: in session 1 the first relation
  // gets 1, in session 2 it gets 257.
  EXPECT_EQ(rel, (hdl - 1) * 256 + 1);
  EXPECT_EQ(QlnSessOpenRelation(hdl, "people", "", 0, 0x0F, 0), -1);  // already open
  EXPECT_EQ(QlnSessFindRltnHdl(hdl, "people"), rel);
  EXPECT_EQ(QlnSessFindRltnHdl(hdl, "nobody"), 0);
  EXPECT_EQ(QlnSessFindRltnHdl(hdl, nullptr), 0);
  EXPECT_EQ(QlnSessGetNumRelations(hdl), 1);
  EXPECT_EQ(QlnSessGetRltnHdl(hdl, 1), rel);
  EXPECT_EQ(QlnSessGetRltnHdl(hdl, 0), (hdl - 1) * 256);
  // The handle is computed from the index without asking whether a relation is open there, as only
  // one is. Index 62 is the highest accepted, and anything outside the range answers 0.
  EXPECT_EQ(QlnSessGetRltnHdl(hdl, 62), (hdl - 1) * 256 + 62);
  for (int16_t idx : {63, -1, 256}) EXPECT_EQ(QlnSessGetRltnHdl(hdl, idx), 0);
  EXPECT_EQ(QlnSessCheckStaticLink(hdl, "$people.Name = $people[Name]"), 0);
  EXPECT_LT(QlnSessCheckStaticLink(hdl, "no link"), 0);
  EXPECT_EQ(QlnSessPushState(hdl), 0);
  EXPECT_EQ(QlnSessPopState(hdl), 0);
  EXPECT_EQ(QlnSessCloseAllRelations(hdl), 0);
  EXPECT_EQ(QlnSessGetNumRelations(hdl), 0);
  EXPECT_EQ(QlnSessFindRltnHdl(hdl, "people"), 0);
}

TEST_F(EngSession, AnExceptionInsideAnswersItsCodeWithTheLastErrorSet) {
  // Restoring a state that was never saved: the engine raises.
  EXPECT_EQ(QlnSessPopState(hdl), -203);
  auto [error, text] = LastError();
  EXPECT_EQ(error, -123);
  EXPECT_FALSE(text.empty());
}

TEST_F(EngSession, SwitchesReachTheSession) {
  EXPECT_EQ(QlnStopSend(hdl), 0);
  EXPECT_FALSE(Session().Services->SendActive);
  EXPECT_EQ(QlnContSend(hdl), 0);
  EXPECT_TRUE(Session().Services->SendActive);
  EXPECT_EQ(QlnEnableBreak(hdl, 0), 0);
  EXPECT_FALSE(Session().BreakEnabled);
  EXPECT_EQ(QlnEnableBreak(hdl, 1), 0);
  EXPECT_TRUE(Session().BreakEnabled);
  EXPECT_EQ(QlnGetErrorCheck(hdl), 0);
  // Set directly in the session's variables, to show that the call reads the live value.
  Session().Services->Variables->ErrorCheck = true;
  EXPECT_EQ(QlnGetErrorCheck(hdl), 1);
  EXPECT_EQ(QlnSetProjectDir(hdl, "/projects/x"), 0);
  EXPECT_EQ(Session().Services->ProjectDir, "/projects/x");
  EXPECT_EQ(QlnSetProjectDir(hdl, nullptr), 0);
  EXPECT_EQ(Session().Services->ProjectDir, "");
  // The plus sign turns the lambda into a plain function pointer, so that it can be compared with
  // the stored callback.
  auto callback = +[](int16_t, const char*, char*, int32_t*) -> int16_t { return 0; };
  EXPECT_EQ(QlnSessSetPasswordCallback(hdl, callback), 0);
  EXPECT_EQ(Session().Services->PasswordCallback, callback);
  EXPECT_EQ(QlnSessRegisterModifications(hdl), 0);
}

// Tables created, deleted and renamed through the session family, checked
// on the files of the database directory.
class EngTableDefinitions : public EngSession {
 protected:
  bool Exists(const std::string& file) { return std::filesystem::exists(dir.Path() + "/" + file); }
  static TQlnFieldSpec Field(const char* name, uint16_t type, int32_t size, const char* spec = "") {
    return qlntest::CField(name, type, size, spec);
  }
  // An auto-increment column, a string and a relation column.
  const TQlnFieldSpec fields[3] = {Field("Nr", QlnDataFile::ctAutoInc, 1, "Nr"),
                                   Field("Name", QlnDataFile::ctString, 20),
                                   Field("Tags", QlnDataFile::ctRelation, 0, "tag")};
};

TEST_F(EngTableDefinitions, CreatingMakesTheTableWithItsRelationTablesAndPassword) {
  EXPECT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, "secretlonger", 0, 3, 3, fields, 0), 0)
      << LastError().second;
  EXPECT_TRUE(Exists("t.dat"));
  EXPECT_TRUE(Exists("Tags.rel"));
  EXPECT_EQ(QlnSessGetNumRelations(hdl), 0);  // the new table is not left open
  // The password was cut to 10 characters: that one opens the table.
  EXPECT_EQ(QlnSessOpenRelation(hdl, "t", "wrong", 0, 0x0F, 0), -12);
  const int16_t rel = QlnSessOpenRelation(hdl, "t", "secretlong", 0, 0x0F, 0);
  ASSERT_GT(rel, 0);
  // The columns are checked on the reopened file and not on the specs passed in. They are counted
  // from 1.
  QlnDataFile::TQlnDataFile& file = *QlnRelation::DF->GetRelation(rel)->DataFile;
  ASSERT_EQ(file.ColumnCount, 3);
  EXPECT_EQ(file.Column(1).DataType, QlnDataFile::ctAutoInc);
  EXPECT_EQ(file.Column(2).Name.Str(), "Name");
  EXPECT_EQ(file.Column(3).DataType, QlnDataFile::ctRelation);

  // A table that exists, a name outside the database and an unknown column
  // type are refused with -14; nothing is replaced or made.
  const auto before = qlntest::Snapshot(dir.Path());
  EXPECT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, 3, fields, 0), -14);
  EXPECT_EQ(QlnSessCreateRelation(hdl, "../escaped", nullptr, nullptr, 0, 3, 3, fields, 0), -14);
  const TQlnFieldSpec unknown = Field("X", 999, 0);
  EXPECT_EQ(QlnSessCreateRelation(hdl, "x", nullptr, nullptr, 0, 3, 1, &unknown, 0), -14);
  EXPECT_FALSE(Exists("x.dat"));
  // The snapshot covers only the database directory, so the place the name points to is checked
  // separately.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()).parent_path() / "escaped.dat"));
  EXPECT_EQ(qlntest::Snapshot(dir.Path()), before);

  // A bad column list or template never reaches the session.
  EXPECT_EQ(QlnSessCreateRelation(hdl, "u", nullptr, nullptr, 0, 3, -1, fields, 0), -14);
  EXPECT_EQ(QlnSessCreateRelation(hdl, "u", nullptr, nullptr, 0, 3, 2, nullptr, 0), -14);
  // None of these is an open relation of this session: in session 1 with rel 1 they are 2, -1,
  // 6400, 5 and 257, the last one falling into the range of session 2.
  for (int templ : {rel + 1, -1, 6400, (hdl - 1) * 256 + 5, hdl * 256 + 1})
    EXPECT_EQ(QlnSessCreateRelation(hdl, "u", nullptr, nullptr, 0, 3, 3, fields, static_cast<int16_t>(templ)), -17)
        << templ;
  EXPECT_FALSE(Exists("u.dat"));
  // With the open table as template, its relation table stays in use.
  ASSERT_EQ(QlnSessCreateRelation(hdl, "u", nullptr, nullptr, 0, 3, 3, fields, rel), 0) << LastError().second;
  EXPECT_TRUE(Exists("u.dat"));
}

TEST_F(EngTableDefinitions, DeletingAndRenamingMapTheSessionsResults) {
  ASSERT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, "pw", 0, 3, 3, fields, 0), 0) << LastError().second;
  // Passing fields + 1 with a count of 1 takes the string column alone, so this table has no
  // relation table. Tags.rel belongs to "t" only and can go with it later.
  ASSERT_EQ(QlnSessCreateRelation(hdl, "other", nullptr, nullptr, 0, 3, 1, fields + 1, 0), 0);

  // Renaming answers the session's own result.
  EXPECT_EQ(QlnRenameDatFile(hdl, "t", "other", "pw", 0), -QlnErr::TableFileAlreadyExists);
  EXPECT_EQ(QlnRenameDatFile(hdl, "t", "../escaped", "pw", 0), -QlnErr::InvalidFileName);
  const int16_t rel = QlnSessOpenRelation(hdl, "t", "pw", 0, 0x0F, 0);
  ASSERT_GT(rel, 0);
  EXPECT_EQ(QlnRenameDatFile(hdl, "t", "moved", "pw", 0), -QlnErr::TableAlreadyOpen);
  // The rename just refused succeeds only after the table has been closed, so this step must come
  // first.
  EXPECT_EQ(QlnSessCloseAllRelations(hdl), 0);
  EXPECT_EQ(QlnRenameDatFile(hdl, "t", "moved", "pw", 0), 0) << LastError().second;
  EXPECT_FALSE(Exists("t.dat"));
  EXPECT_TRUE(Exists("moved.dat"));

  // Deleting: a wrong password -12, no such table -51, then the table goes
  // with its relation tables.
  EXPECT_EQ(QlnSessDeleteRelation(hdl, "moved", "wrong", 0), -12);
  EXPECT_TRUE(Exists("moved.dat"));
  EXPECT_EQ(QlnSessDeleteRelation(hdl, "missing", "", 0), -51);
  // A name leading out of the database is answered like a missing table.
  EXPECT_EQ(QlnSessDeleteRelation(hdl, "../escaped", "", 0), -51);
  EXPECT_EQ(QlnSessDeleteRelation(hdl, "moved", "pw", 0), 0) << LastError().second;
  EXPECT_FALSE(Exists("moved.dat"));
  EXPECT_FALSE(Exists("Tags.rel"));
  EXPECT_TRUE(Exists("other.dat"));
}

// Table handles are the cursors of the cursor array; a session's cursors go
// with its relations and with the session itself.
class EngCursors : public EngTableDefinitions {
 protected:
  void SetUp() override {
    EngTableDefinitions::SetUp();
    ASSERT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, 1, fields + 1, 0), 0);
    const int16_t rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    // Takes the session's part out of the handle, as cursors are built with the index inside the
    // session: handle 257 in session 2 becomes 1.
    rltnIdx = static_cast<QlnServices::TQlnRltnIdx>(rel - (hdl - 1) * 256);
  }
  // A cursor on the table, registered; the array's slot owns it.
  int16_t NewCursor() {
    // Nothing here deletes the cursor. Once registered, it is freed by its slot when the relations
    // or the session go, or by a test that deletes it through GetCursor.
    auto* cursor = new QlnBrowser::TQlnBrowser(0, &Session(), rltnIdx);
    const int16_t handle = cursor->RegisterHandle();
    EXPECT_GT(handle, 0);
    EXPECT_EQ(cursor->Open(), 0);
    return handle;
  }
  QlnServices::TQlnRltnIdx rltnIdx = 0;
};

TEST_F(EngCursors, RegisteredCursorsAreValidTableHandlesUntilFreed) {
  // Checked before any cursor is registered, so 1 and 255 are refused for being empty, not for
  // being out of range.
  for (int16_t h : {0, -1, 256, 1, 255}) EXPECT_FALSE(QlnEng::IsValidTableHdl(h)) << h;
  const int16_t a = NewCursor();
  const int16_t b = NewCursor();
  EXPECT_TRUE(QlnEng::IsValidTableHdl(a));
  EXPECT_TRUE(QlnEng::IsValidTableHdl(b));
  // Destroying the cursor also takes it out of the array, so the handle becomes invalid without a
  // further call.
  delete QlnCursor::GetCursor(a);
  EXPECT_FALSE(QlnEng::IsValidTableHdl(a));
  EXPECT_TRUE(QlnEng::IsValidTableHdl(b));
  // Closing all relations closes and frees every cursor of the session.
  EXPECT_EQ(QlnSessCloseAllRelations(hdl), 0);
  EXPECT_FALSE(QlnEng::IsValidTableHdl(b));
  EXPECT_EQ(QlnSessGetNumRelations(hdl), 0);
}

TEST_F(EngCursors, ClosingTheSessionLeavesItsCursorsStaleAndDeletingFreesThem) {
  const int16_t a = NewCursor();
  // A cursor of another session stays.
  const int16_t other = QlnCreateSession();
  ASSERT_GT(other, 0);
  TempDir otherDir;
  ASSERT_EQ(QlnSessOpen(other, otherDir.Path().c_str(), 0), 0);
  // Registered but not opened, as no table is open in the other session. Its slot is all that this
  // test needs.
  auto* foreign = new QlnBrowser::TQlnBrowser(0, QlnSession::GetSession(other), 1);
  const int16_t f = foreign->RegisterHandle();
  ASSERT_GT(f, 0);

  EXPECT_EQ(QlnSessClose(hdl), 0);
  // Closing the session does not free the cursor, so the pointer can still be fetched. It reports
  // that it is no longer alive, and moving it answers an error code instead of touching the closed
  // table.
  QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(a);
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->Alive());
  EXPECT_EQ(cursor->First(), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(QlnSessDelete(hdl), 0);
  // The session is gone already, so TearDown must not delete it again.
  hdl = 0;
  EXPECT_FALSE(QlnEng::IsValidTableHdl(a));
  EXPECT_TRUE(QlnEng::IsValidTableHdl(f));
  EXPECT_EQ(QlnSessDelete(other), 0);
  EXPECT_FALSE(QlnEng::IsValidTableHdl(f));
}

TEST_F(EngCursors, RegisterModificationsRereadsTablesAnotherSessionChanged) {
  NewCursor();
  NewCursor();  // the same table is re-read once
  // Nothing has been changed from outside yet, so the answer is 0.
  EXPECT_EQ(QlnSessRegisterModifications(hdl), 0);
  // A second session appends a record to the table.
  const int16_t writer = QlnCreateSession();
  ASSERT_GT(writer, 0);
  // Both sessions work on the same directory, each with its own handle for the same table.
  ASSERT_EQ(QlnSessOpen(writer, dir.Path().c_str(), 0), 0);
  const int16_t wrel = QlnSessOpenRelation(writer, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(wrel, 0);
  QlnRelation::TQlnRelation& w = *QlnRelation::DF->GetRelation(wrel);
  ASSERT_EQ(qlntest::AppendTexts(w, {"Ann"}), 0);
  // The answer is 1 although two cursors stand on the table. The call takes the change over, so
  // the next one finds nothing new and answers 0.
  EXPECT_EQ(QlnSessRegisterModifications(hdl), 1);
  EXPECT_EQ(QlnSessRegisterModifications(hdl), 0);
  EXPECT_EQ(QlnSessDelete(writer), 0);
}

}  // namespace
