// Engine failures as exceptions: the three message layouts, the deleted
// session, and Reason as a positive engine error number, through a recorder
// in the engine call table and against the real engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QlnDataSetErrors.h"
#include "QlnEngineCalls.h"
#include "TempDir.h"

namespace {

using QlnDataSet::EQuillonError;
using QlnDataSet::QlnDatabaseError;
using QlnDataSet::QlnDatabaseErrorFmt;

// What the faked QlnSessGetLastError answers.
struct LastError {
  int16_t result = 0;
  int16_t error = 0;
  const char* text = "";
  int calls = 0;
  int16_t askedSession = 0;
};
LastError fakeLastError;

int16_t FakeGetLastError(int16_t sessHdl, int16_t* error, char* buffer, int32_t size) {
  ++fakeLastError.calls;
  fakeLastError.askedSession = sessHdl;
  if (fakeLastError.result != 0) return fakeLastError.result;
  if (error != nullptr) *error = fakeLastError.error;
  std::strncpy(buffer, fakeLastError.text, static_cast<size_t>(size));
  buffer[size] = '\0';
  return 0;
}

std::string InterfaceText(int32_t code) {
  char buffer[256] = {};
  QlnGetErrorMsg(code, buffer, 255);
  return buffer;
}

struct LayoutCase {
  const char* name;
  int32_t code;
  int16_t lastError;  // as the engine keeps it: negated
  const char* lastText;
  int16_t reason;
  std::string message;
};

class QlnDatabaseErrorLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(QlnDatabaseErrorLayouts, MessageCodeAndReason) {
  const LayoutCase& c = GetParam();
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnSessGetLastError = &FakeGetLastError;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  fakeLastError = {0, c.lastError, c.lastText};
  try {
    QlnDatabaseErrorFmt(7, "Opening table \"%s\"", {"Orders"}, c.code);
    FAIL() << "returned";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.Reason(), c.reason);
  }
  EXPECT_EQ(fakeLastError.calls, 1);
  EXPECT_EQ(fakeLastError.askedSession, 7);
}

INSTANTIATE_TEST_SUITE_P(
    QlnDataSet, QlnDatabaseErrorLayouts,
    testing::Values(
        // No last error: the interface's text for the code alone.
        LayoutCase{"NoLastError", -12, 0, "", 0, "Opening table \"Orders\": Invalid password."},
        // The generic engine code: the last error's text replaces its text.
        LayoutCase{"EngineCode", -100, -3, "Path not found", 3, "Opening table \"Orders\": Path not found."},
        // Both texts.
        LayoutCase{"BothTexts", -1, -2, "File not found: ORDERS.DAT", 2,
                   "Opening table \"Orders\": Cannot open table. File not found: ORDERS.DAT."},
        // A number that is positive already stays positive.
        LayoutCase{"PositiveNumber", -1, 5, "Access denied", 5,
                   "Opening table \"Orders\": Cannot open table. Access denied."}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(QlnDatabaseError, TheInterfaceTextsAreTheEngines) {
  // The layouts above name the texts of the real interface table.
  EXPECT_EQ(InterfaceText(-12), "Invalid password");
  EXPECT_EQ(InterfaceText(-1), "Cannot open table");
}

// QlnDatabaseError on the session raises the plain "Invalid session handle".
void ExpectInvalidSessionHandle(int16_t session) {
  try {
    QlnDatabaseError(session, "Closing table Orders", -1);
    FAIL() << "returned";
  } catch (const EQuillonError&) {
    FAIL() << "raised EQuillonError";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Invalid session handle");
  }
}

TEST(QlnDatabaseError, AnUnknownSessionIsAPlainDatabaseError) {
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnSessGetLastError = &FakeGetLastError;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  fakeLastError = {QLN_ERR_INVALID_SESSION_HANDLE, -3, "never read"};
  ExpectInvalidSessionHandle(9);
}

TEST(QlnDatabaseError, ADeletedSessionOfTheRealEngine) {
  const int16_t session = QlnCreateSession();
  ASSERT_GT(session, 0);
  ASSERT_EQ(QlnSessDelete(session), 0);
  ExpectInvalidSessionHandle(session);
}

TEST(QlnDatabaseError, TheRealEnginesLastErrorBecomesThePositiveReason) {
  qlntest::TempDir dir;
  const int16_t session = QlnCreateSession();
  ASSERT_GT(session, 0);
  ASSERT_EQ(QlnSessOpen(session, dir.Path().c_str(), 0), 0);
  const std::string table = dir.Path() + "/missing.dat";
  const int16_t result = QlnSessOpenRelation(session, table.c_str(), "", 0, 0xFEFF, 1);
  ASSERT_EQ(result, QLN_ERR_CANNOT_OPEN_TABLE);
  try {
    QlnDatabaseErrorFmt(session, "Opening table \"%s\"", {"missing"}, result);
    FAIL() << "returned";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_CANNOT_OPEN_TABLE);
    EXPECT_GT(e.Reason(), 0);
    const std::string head = "Opening table \"missing\": Cannot open table. ";
    EXPECT_EQ(e.Message().substr(0, head.size()), head);
    EXPECT_GT(e.Message().size(), head.size() + 1);
    EXPECT_EQ(e.Message().back(), '.');
  }
  // Asking cleared the last error: the next failure without one has the
  // short layout.
  try {
    QlnDatabaseError(session, "Again", QLN_ERR_CANNOT_OPEN_TABLE);
    FAIL() << "returned";
  } catch (const EQuillonError& e) {
    EXPECT_EQ(e.Message(), "Again: Cannot open table.");
    EXPECT_EQ(e.Reason(), 0);
  }
  EXPECT_EQ(QlnSessDelete(session), 0);
}

TEST(EQuillonError, FormsTheMessageFromItsArguments) {
  const EQuillonError e(-26, 12, "Key violation in %s at %d", {"Orders", 3});
  EXPECT_EQ(e.Message(), "Key violation in Orders at 3");
  EXPECT_EQ(e.ErrorCode(), -26);
  EXPECT_EQ(e.Reason(), 12);
  const data::EDatabaseError& base = e;
  EXPECT_STREQ(base.what(), "Key violation in Orders at 3");
}

}  // namespace
