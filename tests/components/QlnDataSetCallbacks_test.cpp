// The engine's callbacks into the components: the password request (with
// the database list, the global handler and an exception carried across the
// engine's frames), progress with the per-thread dataset, record deleted.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QlnDataSetCallbacks.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "TempDir.h"
#include "platform/RtlExceptions.h"

namespace {

using QlnDataSet::PasswordCallback;
using QlnDataSet::ProgressFunc;
using QlnDataSet::SetGlobalOnPassword;

// Clears the process-wide state the callbacks use around each test.
class QlnDataSetCallbacks : public testing::Test {
 protected:
  // Resets before as well as after, because this state outlives the fixture and could come from a
  // test that does not use it.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Also drops a carried exception, which would otherwise surface in a later test. The progressing
  // dataset is kept per thread, so only that of the calling thread is cleared.
  static void Reset() {
    SetGlobalOnPassword(nullptr);
    QlnDataSet::SetDatabaseListCallbacks({});
    QlnDataSet::SetProgressingDataSet(nullptr);
    QlnDataSet::ClearCallbackException();
  }
};

// A database list with one database on session 3 that answers with the
// password "fromdatabase" (and Retry) when it has a handler.
struct FakeList {
  // Static, since AskPassword has no object to work on. The values survive from test to test, so a
  // test sets both before relying on them.
  static inline bool hasHandler = true;
  static inline int asked = 0;
  static bool AskPassword(int16_t session, const std::string&, std::string& password, int32_t& key, bool& retry) {
    // False means the database has no answer. The output parameters stay untouched and the request
    // is not counted, so the callback can turn to the global handler.
    if (session != 3 || !hasHandler) return false;
    ++asked;
    password = "fromdatabase";
    key = 77;
    retry = true;
    return true;
  }
};

using QlnDataSetPassword = QlnDataSetCallbacks;

TEST_F(QlnDataSetPassword, WithoutAnyHandlerTheCallbackGivesUpAtOnce) {
  // Room for 40 characters and the terminating zero.
  char buffer[41] = "untouched";
  int32_t key = 5;
  // 1 tells the engine to give up; 0 means that a password was filled in.
  EXPECT_EQ(PasswordCallback(3, "orders", buffer, &key), 1);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(key, 5);
}

TEST_F(QlnDataSetPassword, TheGlobalHandlerSeesTheTableAndAnswersInUpperCaseAtMost40Characters) {
  std::string seenTable;
  // A non-null dummy that is never dereferenced. The null check at the end thus proves that the
  // handler was really given a null sender.
  data::TComponent* seenSender = reinterpret_cast<data::TComponent*>(1);
  SetGlobalOnPassword([&](data::TComponent* sender, const std::string& table, std::string& password, int32_t& key,
                          bool& retry) {
    seenSender = sender;
    seenTable = table;
    password = std::string(45, 'a') + "\xE4";  // 46 characters, an a-umlaut last
    key = 1234;
    retry = true;
  });
  char buffer[41];
  // Leaves no zero byte in the buffer, so the string read below ends at 40 characters only if the
  // callback writes the terminator itself.
  std::memset(buffer, 'x', sizeof buffer);
  int32_t key = 0;
  EXPECT_EQ(PasswordCallback(3, "C:\\data\\orders.dat", buffer, &key), 0);
  // 46 characters came in; the first 40 are kept in upper case and the umlaut at the end falls
  // away.
  EXPECT_EQ(std::string(buffer), std::string(40, 'A'));
  EXPECT_EQ(key, 1234);
  EXPECT_EQ(seenTable, "C:\\data\\orders.dat");
  EXPECT_EQ(seenSender, nullptr);
}

TEST_F(QlnDataSetPassword, UpperCaseIsWindows1252s) {
  SetGlobalOnPassword([](data::TComponent*, const std::string&, std::string& password, int32_t&, bool& retry) {
    password = "m\xFC\xDF";  // m, u-umlaut, sharp s
    retry = true;
  });
  char buffer[41] = {};
  int32_t key = 0;
  ASSERT_EQ(PasswordCallback(3, "t", buffer, &key), 0);
  // FC becomes DC, while DF has no upper-case form in this code page and stays as it is.
  EXPECT_STREQ(buffer, "M\xDC\xDF");
}

TEST_F(QlnDataSetPassword, AHandlerWithoutRetryGivesUpAndWritesNoPassword) {
  // The handler leaves retry alone, so it keeps the false that the callback passes in, and the
  // password typed is dropped.
  SetGlobalOnPassword([](data::TComponent*, const std::string&, std::string& password, int32_t& key, bool&) {
    password = "typed";
    key = 9;
  });
  char buffer[41] = "untouched";
  int32_t key = 0;
  EXPECT_EQ(PasswordCallback(3, "t", buffer, &key), 1);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(key, 9);  // the handler may change the key directly
}

TEST_F(QlnDataSetPassword, TheDatabaseOfTheSessionIsAskedBeforeTheGlobalHandler) {
  int globalAsked = 0;
  SetGlobalOnPassword([&](data::TComponent*, const std::string&, std::string& password, int32_t&, bool& retry) {
    ++globalAsked;
    password = "fromglobal";
    retry = true;
  });
  // The second slot, for deleted records, is not needed here.
  QlnDataSet::SetDatabaseListCallbacks({&FakeList::AskPassword, nullptr});
  FakeList::asked = 0;
  char buffer[41] = {};
  int32_t key = 0;

  FakeList::hasHandler = true;
  EXPECT_EQ(PasswordCallback(3, "t", buffer, &key), 0);
  EXPECT_STREQ(buffer, "FROMDATABASE");
  EXPECT_EQ(key, 77);
  EXPECT_EQ(globalAsked, 0);

  // Another session, or a database without a handler: the global one.
  EXPECT_EQ(PasswordCallback(4, "t", buffer, &key), 0);
  EXPECT_STREQ(buffer, "FROMGLOBAL");
  FakeList::hasHandler = false;
  EXPECT_EQ(PasswordCallback(3, "t", buffer, &key), 0);
  EXPECT_STREQ(buffer, "FROMGLOBAL");
  // The global handler answered twice: for session 4, and for session 3 once its database had no
  // handler.
  EXPECT_EQ(globalAsked, 2);
  // The list was consulted in all three requests but answered only the first.
  EXPECT_EQ(FakeList::asked, 1);
}

// A table with a password, and a second session that opens it through a
// statement, which asks the password callback.
class QlnDataSetPasswordThroughTheEngine : public QlnDataSetCallbacks {
 protected:
  // One session creates the table with its password and is deleted. The session under test is a
  // new one that was never given the password, so preparing the statement has to ask for it. The
  // callback is set before any statement exists.
  void SetUp() override {
    QlnDataSetCallbacks::SetUp();
    const int16_t maker = QlnCreateSession();
    ASSERT_GT(maker, 0);
    ASSERT_EQ(QlnSessOpen(maker, dir_.Path().c_str(), 0), 0);
    TQlnFieldSpec field{};
    std::strcpy(field.Name, "Name");
    field.DataType = QLN_FT_STRING;
    field.Size = 10;
    ASSERT_EQ(QlnSessCreateRelation(maker, "secret", "", "TOPSECRET", 0, 3, 1, &field, 0), 0);
    ASSERT_EQ(QlnSessDelete(maker), 0);
    session_ = QlnCreateSession();
    ASSERT_GT(session_, 0);
    ASSERT_EQ(QlnSessOpen(session_, dir_.Path().c_str(), 0), 0);
    ASSERT_EQ(QlnSessSetPasswordCallback(session_, &PasswordCallback), 0);
    statement_ = QlnSessCreateStatement(session_);
    ASSERT_GT(statement_, 0);
    const std::u16string sql = u"SELECT * FROM secret";
    // Only the pointer type changes; both types are 16-bit units.
    ASSERT_EQ(QlnStmtSetSQLText(statement_, reinterpret_cast<const uint16_t*>(sql.c_str())), 0);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, so either handle may still be 0. The
    // statement goes before the session it belongs to.
    if (statement_ > 0) {
      EXPECT_EQ(QlnStmtDelete(statement_), 0);
    }
    if (session_ > 0) {
      EXPECT_EQ(QlnSessDelete(session_), 0);
    }
    QlnDataSetCallbacks::TearDown();
  }
  // Goes through EngineCall, which throws an exception kept by a callback once the engine has
  // returned; a direct call would leave it pending.
  int16_t Prepare() { return QlnDataSet::EngineCall(&QlnStmtPrepare, statement_, dir_.Path().c_str()); }

  // Destroyed with the fixture, after TearDown, so the directory outlives the session working in
  // it.
  qlntest::TempDir dir_;
  int16_t session_ = 0;
  int16_t statement_ = 0;
};

TEST_F(QlnDataSetPasswordThroughTheEngine, ATypedPasswordInLowerCaseOpensTheTable) {
  int asked = 0;
  SetGlobalOnPassword([&](data::TComponent*, const std::string& table, std::string& password, int32_t&, bool& retry) {
    ++asked;
    // The engine may pass more than the bare name, so only a part is looked for.
    EXPECT_NE(table.find("secret"), std::string::npos) << table;
    // Matches the stored "TOPSECRET" because the callback turns the answer into upper case.
    password = "topsecret";
    retry = true;
  });
  EXPECT_EQ(Prepare(), 0);
  EXPECT_EQ(asked, 1);
}

TEST_F(QlnDataSetPasswordThroughTheEngine, WithoutAHandlerTheOpenFails) {
  EXPECT_EQ(Prepare(), QLN_ERR_CANNOT_OPEN_TABLE);
}

TEST_F(QlnDataSetPasswordThroughTheEngine, AHandlersExceptionComesOutAfterTheEngineCallReturned) {
  int asked = 0;
  SetGlobalOnPassword([&](data::TComponent*, const std::string&, std::string&, int32_t&, bool&) {
    ++asked;
    throw rtl::EConvertError("password dialog failed");
  });
  try {
    (void)Prepare();
    FAIL() << "no exception";
  } catch (const rtl::EConvertError& e) {
    // Caught by its own class and with its message, so the exception is carried whole and not as a
    // general error.
    EXPECT_EQ(e.Message(), "password dialog failed");
  }
  // The failed request ends the attempt; the engine does not ask again.
  EXPECT_EQ(asked, 1);
  // Carried once: the engine and the session are usable afterwards.
  SetGlobalOnPassword([](data::TComponent*, const std::string&, std::string& password, int32_t&, bool& retry) {
    password = "TopSecret";
    retry = true;
  });
  EXPECT_EQ(Prepare(), 0);
}

// A dataset whose OnProgress records what it is given.
class RecordingDataSet : public QlnDataSet::TQlnDataSetHooks {
 public:
  int16_t TableHandle() const override { return 0; }
  // Records the value before it may throw, so a raising call leaves its trace too. Returning true
  // asks for a stop.
  bool Progress(uint8_t percentDone) override {
    seen.push_back(percentDone);
    if (raise) throw rtl::EConvertError("progress handler failed");
    return stop;
  }
  void Changed(int32_t, int32_t) override {}
  std::string DatabaseName() const override { return {}; }
  void SetDatabaseName(const std::string&) override {}
  std::vector<int> seen;
  bool stop = false;
  bool raise = false;
};

using QlnDataSetProgress = QlnDataSetCallbacks;

TEST_F(QlnDataSetProgress, PercentagesIn64BitsClampedToTheRange) {
  struct Case {
    int32_t position, maximum;
    int percent;
  };
  // 30000000 * 100 is 3000000000, above the 32-bit limit of 2147483647, hence the 64-bit
  // arithmetic. A maximum of 0 or less counts as done and gives 100; results outside 0 to 100 are
  // clamped, and 1 of 3 is cut to 33.
  const Case cases[] = {
      {50, 200, 25},   {0, 10, 0},          {10, 10, 100},          {0, 0, 100},
      {7, -3, 100},    {300, 100, 100},     {-5, 100, 0},           {30000000, 40000000, 75},
      {INT_MAX, INT_MAX, 100}, {INT_MIN, INT_MAX, 0}, {1, 3, 33},
  };
  RecordingDataSet dataSet;
  QlnDataSet::SetProgressingDataSet(&dataSet);
  for (const Case& c : cases) {
    dataSet.seen.clear();
    EXPECT_EQ(ProgressFunc(c.position, c.maximum), 0);
    ASSERT_EQ(dataSet.seen.size(), 1u);
    EXPECT_EQ(dataSet.seen[0], c.percent) << c.position << "/" << c.maximum;
  }
}

TEST_F(QlnDataSetProgress, StopAnswersOneAndNoDatasetAnswersZero) {
  RecordingDataSet dataSet;
  dataSet.stop = true;
  EXPECT_EQ(ProgressFunc(1, 2), 0);  // no progressing dataset yet
  QlnDataSet::SetProgressingDataSet(&dataSet);
  EXPECT_EQ(ProgressFunc(1, 2), 1);
  QlnDataSet::SetProgressingDataSet(nullptr);
  EXPECT_EQ(ProgressFunc(1, 2), 0);
  // Only the middle call reached the dataset, with 1 of 2 as 50 percent.
  EXPECT_EQ(dataSet.seen, std::vector<int>{50});
}

TEST_F(QlnDataSetProgress, TheProgressingDatasetIsPerThread) {
  RecordingDataSet mine;
  RecordingDataSet theirs;
  QlnDataSet::SetProgressingDataSet(&mine);
  std::thread other([&] {
    // The new thread starts without a dataset although the test's thread has just set one.
    EXPECT_EQ(QlnDataSet::ProgressingDataSet(), nullptr);
    QlnDataSet::SetProgressingDataSet(&theirs);
    (void)ProgressFunc(1, 4);
    QlnDataSet::SetProgressingDataSet(nullptr);
  });
  // Joining first makes it correct to read what the other thread recorded.
  other.join();
  (void)ProgressFunc(3, 4);
  EXPECT_EQ(mine.seen, std::vector<int>{75});
  EXPECT_EQ(theirs.seen, std::vector<int>{25});
  // Setting and clearing the dataset in the other thread left this thread's value alone.
  EXPECT_EQ(QlnDataSet::ProgressingDataSet(), &mine);
}

TEST_F(QlnDataSetProgress, AHandlersExceptionStopsTheOperationAndIsCarried) {
  RecordingDataSet dataSet;
  dataSet.raise = true;
  QlnDataSet::SetProgressingDataSet(&dataSet);
  // A throwing handler answers like a stop, so the engine ends the operation while the exception
  // waits for the rethrow.
  EXPECT_EQ(ProgressFunc(1, 2), 1);
  EXPECT_THROW(QlnDataSet::RethrowCallbackException(), rtl::EConvertError);
  EXPECT_NO_THROW(QlnDataSet::RethrowCallbackException());  // once only
}

struct DeletedCall {
  // In the order of the callback's parameters, since the records are filled by position.
  int16_t session, table;
  int32_t deleted, moved;
};
// Global because the callback below captures nothing; cleared by the test before use.
std::vector<DeletedCall> deletedCalls;

TEST_F(QlnDataSetCallbacks, RecordDeletedGoesToTheDatabaseList) {
  QlnDataSet::RecordDeletedCallback(1, 2, 3, 4);  // no list yet: nothing happens
  deletedCalls.clear();
  QlnDataSet::SetDatabaseListCallbacks(
      {nullptr, [](int16_t session, int16_t table, int32_t deleted, int32_t moved) {
         deletedCalls.push_back({session, table, deleted, moved});
       }});
  // Four different values, so any two arguments swapped on the way would show.
  QlnDataSet::RecordDeletedCallback(2, 17, 5, 9);
  ASSERT_EQ(deletedCalls.size(), 1u);
  EXPECT_EQ(deletedCalls[0].session, 2);
  EXPECT_EQ(deletedCalls[0].table, 17);
  EXPECT_EQ(deletedCalls[0].deleted, 5);
  EXPECT_EQ(deletedCalls[0].moved, 9);
}

TEST_F(QlnDataSetCallbacks, AFailureWhileFollowingADeletedRecordIsCarried) {
  QlnDataSet::SetDatabaseListCallbacks({nullptr, [](int16_t, int16_t, int32_t, int32_t) {
                                          throw rtl::EAssertionFailed("negative moved record");
                                        }});
  // The callback itself must not throw, as its caller is the engine; the failure comes out at the
  // next rethrow.
  EXPECT_NO_THROW(QlnDataSet::RecordDeletedCallback(2, 17, 5, -1));
  EXPECT_THROW(QlnDataSet::RethrowCallbackException(), rtl::EAssertionFailed);
}

// Global so that the lambda replacing the engine call needs no capture.
int16_t fakeVersion = 0;

TEST(QlnDataSetVersion, EveryDigitOfTheEngineVersionIsShown) {
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnGetVersion = [] { return fakeVersion; };
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  // The last two digits form the third number and the two before them stand alone: 6123 gives 6, 1
  // and 23, and 6003 gives 3 without its leading zero. The part before the slash does not depend
  // on the engine.
  const std::pair<int16_t, const char*> cases[] = {
      {6000, "4.0.9/6.0.0"}, {6003, "4.0.9/6.0.3"}, {6013, "4.0.9/6.0.13"}, {6123, "4.0.9/6.1.23"}, {5999, "4.0.9/5.9.99"}};
  for (const auto& [version, text] : cases) {
    fakeVersion = version;
    EXPECT_EQ(QlnDataSet::VersionText(), text);
  }
}

// Uses the engine itself, so the expected text has to follow whenever either version number
// changes.
TEST(QlnDataSetVersion, TheRealEngines) { EXPECT_EQ(QlnDataSet::VersionText(), "4.0.9/6.0.0"); }

}  // namespace
