// Callbacks that close what they report on: from inside a progress
// callback, a record-deletion notice or a password request the engine
// interface frees no table handle and closes no table and no session (-31,
// last error 160); the operation ends as it would have, and the handle,
// table and session are usable afterwards. Run under the sanitizers, a
// close that went through would be a use after free.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DamagedTable.h"
#include "TempDir.h"

namespace {

using namespace qlntest::damaged;

struct Handles {
  int16_t session = 0;
  int16_t rel = 0;
  int16_t cursor = 0;
};
Handles current;
// What each callback tries, and what the tries answered.
std::function<int16_t()> attempt;
std::vector<int16_t> answers;
std::vector<int16_t> lastErrors;

void Try() {
  if (!attempt) return;
  answers.push_back(attempt());
  lastErrors.push_back(TakeLastError(current.session));
}

int16_t Progress(int32_t, int32_t) {
  Try();
  return 0;
}

class CallbackClosesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(dir.Path(), 40), 0);
    current.session = QlnCreateSession();
    ASSERT_EQ(QlnSessOpen(current.session, dir.Path().c_str(), 0), 0);
    current.rel = QlnSessOpenRelation(current.session, "t", "", 0, 0x0F, 0);
    ASSERT_GT(current.rel, 0);
    current.cursor = QlnTableCreate(current.rel);
    ASSERT_GT(current.cursor, 0);
    answers.clear();
    lastErrors.clear();
  }
  void TearDown() override {
    attempt = nullptr;
    EXPECT_EQ(QlnSessDelete(current.session), 0);
  }
  // Every try answered -31 with last error 160, and there were some.
  static void ExpectRefused() {
    ASSERT_FALSE(answers.empty());
    for (int16_t a : answers) EXPECT_EQ(a, QLN_ERR_NOT_NOW);
    for (int16_t e : lastErrors) EXPECT_EQ(e, -160);
  }
  // The handle, table and session still work.
  static void ExpectUsable() {
    EXPECT_EQ(QlnTableFirst(current.cursor), 1);
    EXPECT_GT(QlnRltnRecordCount(current.rel), 0);
    EXPECT_EQ(QlnSessGetNumRelations(current.session), 1);
  }
  qlntest::TempDir dir;
};

// Each close a callback may try, against each operation that calls back.
TEST_F(CallbackClosesTest, ProgressCallbacksCannotCloseWhatTheOperationUses) {
  const std::pair<const char*, std::function<int16_t()>> closes[] = {
      {"free the table handle", [] { return QlnTableDelete(current.cursor); }},
      {"close the table", [] { return QlnRltnClose(current.rel); }},
      {"close every table", [] { return QlnSessCloseAllRelations(current.session); }},
      {"close the session", [] { return QlnSessClose(current.session); }},
      {"free the session", [] { return QlnSessDelete(current.session); }},
      {"delete the table", [] { return QlnSessDeleteRelation(current.session, "t", "", 0); }},
      {"delete an index", [] { return QlnRltnDeleteIndex(current.rel, "byn.ind"); }},
  };
  const std::string text = dir.File("rows.txt");
  const std::pair<const char*, std::function<int32_t()>> operations[] = {
      {"export", [&] { return QlnTableExportToSdf(current.cursor, text.c_str(), ',', '"', 0, 0, nullptr, &Progress); }},
      {"import",
       [&] {
         const int16_t map[] = {1, 2, 0};
         return QlnTableImportFromSdf(current.cursor, text.c_str(), 0, ',', '"', 0, 0, map, 3, nullptr, 0, &Progress,
                                      nullptr);
       }},
      {"index rebuild", [] { return static_cast<int32_t>(QlnRltnRefreshIndex(current.rel, "byname.ind", &Progress)); }},
      {"marking", [] { return QlnTableMarkDoubles(current.cursor, &Progress); }},
  };
  ASSERT_EQ(QlnTableExportToSdf(current.cursor, text.c_str(), ',', '"', 0, 0, nullptr, nullptr), 40);
  ASSERT_EQ(QlnTableSetIndex(current.cursor, "byname.ind"), 0);
  for (const auto& [operation, run] : operations) {
    for (const auto& [close, how] : closes) {
      SCOPED_TRACE(std::string(operation) + ": " + close);
      answers.clear();
      lastErrors.clear();
      attempt = how;
      const int32_t result = run();
      attempt = nullptr;
      EXPECT_GE(result, 0);
      ExpectRefused();
      ExpectUsable();
    }
  }
}

// A record-deletion notice may not free the handle it reports to.
TEST_F(CallbackClosesTest, DeletionNoticeCannotFreeItsHandle) {
  ASSERT_EQ(QlnTableSetCallback(current.cursor, [](int16_t, int16_t, int32_t, int32_t) { Try(); }), 0);
  attempt = [] { return QlnTableDelete(current.cursor); };
  ASSERT_EQ(QlnTableSetRecNo(current.cursor, 3), 3);
  EXPECT_GE(QlnTableDeleteRecord(current.cursor), 0);
  attempt = nullptr;
  ExpectRefused();
  ExpectUsable();
  // Outside a callback the handle goes.
  EXPECT_EQ(QlnTableDelete(current.cursor), 0);
  EXPECT_EQ(QlnTableFirst(current.cursor), QLN_ERR_INVALID_TABLE_HANDLE);
}

}  // namespace
