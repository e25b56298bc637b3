// The engine call table: the real exports by default, a recorder in place
// for a scope, and the real table back afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QlnDataSetErrors.h"
#include "QlnEngineCalls.h"
#include "platform/RtlExceptions.h"

namespace {

using QlnEngineCalls::Engine;
using QlnEngineCalls::RealEngine;
using QlnEngineCalls::TQlnEngineCalls;
using QlnEngineCalls::TScopedEngineCalls;

// At namespace scope because the recorders below are lambdas without captures, which is what lets
// them convert to the table's plain function pointers.
std::vector<std::string> recorded;

TEST(QlnEngineCalls, TheDefaultTableHoldsTheRealExports) {
  EXPECT_EQ(Engine().QlnGetVersion, &::QlnGetVersion);
  EXPECT_EQ(Engine().QlnSessGetLastError, &::QlnSessGetLastError);
  EXPECT_EQ(Engine().QlnGetVersion(), QLN_INTERFACE_VERSION);
}

TEST(QlnEngineCalls, ARecorderSeesTheComponentsCallsAndTheRealTableComesBack) {
  TQlnEngineCalls calls = RealEngine();
  calls.QlnSessGetLastError = [](int16_t session, int16_t* error, char* buffer, int32_t) -> int16_t {
    recorded.push_back("QlnSessGetLastError " + std::to_string(session));
    *error = 0;
    // Ends the text at once, so the caller reads an empty string and not whatever its buffer held.
    buffer[0] = '\0';
    return 0;
  };
  calls.QlnGetErrorMsg = [](int32_t code, char* buffer, int32_t size) {
    recorded.push_back("QlnGetErrorMsg " + std::to_string(code) + " " + std::to_string(size));
    buffer[0] = 'X';
    buffer[1] = '\0';
  };
  recorded.clear();
  {
    // Lives only in this inner block, so the real table is back before the checks that follow it.
    TScopedEngineCalls scoped(calls);
    EXPECT_THROW(QlnDataSet::QlnDatabaseError(4, "Ctx", -47), QlnDataSet::EQuillonError);
  }
  // Order counts: session 4 is asked for its last error first, then the text of code -47 is
  // fetched with a size of 255.
  EXPECT_EQ(recorded, (std::vector<std::string>{"QlnSessGetLastError 4", "QlnGetErrorMsg -47 255"}));
  EXPECT_EQ(Engine().QlnSessGetLastError, &::QlnSessGetLastError);
  EXPECT_EQ(Engine().QlnGetErrorMsg, &::QlnGetErrorMsg);
}

TEST(QlnEngineCalls, ATableWithAnUnsetFunctionIsRefused) {
  TQlnEngineCalls calls = RealEngine();
  calls.QlnTableSetCallback = nullptr;
  // One null entry in an otherwise complete table is enough for the refusal.
  EXPECT_THROW(QlnEngineCalls::SetEngine(calls), rtl::EAssertionFailed);
  // The refused table replaced nothing: this entry is still the real export, not null.
  EXPECT_EQ(Engine().QlnTableSetCallback, &::QlnTableSetCallback);
}

}  // namespace
