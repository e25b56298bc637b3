// Every exported function of the engine interface against what a careless
// or hostile caller passes: handles that name no open session, null
// pointers, zero and negative sizes and one-character buffers. Each answers
// its code and writes nothing outside the buffer it was given (the
// sanitizers watch the rest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngFieldSpec.h"
#include "TempDir.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "sql/quillon.h"

namespace {

using qlntest::TempDir;

// A buffer with guard bytes after the Size + 1 characters a call may write.
struct Guarded {
  // The size is clamped to 0 before the cast, since a negative value turned into size_t would ask
  // for a huge vector. Size 2 gives 11 bytes, of which 0 to 2 may be written and 3 to 10 are
  // guards. Size -1 gives 9 bytes, all guards.
  explicit Guarded(int32_t size) : size(size), bytes(static_cast<size_t>(size < 0 ? 0 : size) + 9, '#') {}
  // A negative size still hands out a real, non-null pointer, so a call that writes in spite of
  // the size is caught by the guards and cannot hide behind a null check.
  char* data() { return bytes.data(); }
  // Nothing written past Size + 1 (or at all for a negative size).
  bool Intact() const {
    // The first byte that must still be '#': 3 for size 2, 1 for size 0 (room for the closing
    // zero), 0 for a negative size.
    const size_t from = size < 0 ? 0 : static_cast<size_t>(size) + 1;
    for (size_t i = from; i < bytes.size(); ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  // Kept signed and as given, because Intact must tell a negative size (nothing may be written)
  // from 0 (one character may be).
  int32_t size;
  std::vector<char> bytes;
};

// One row of a sweep: the name labels a failed expectation, and the call closes over all arguments
// but the handle. Its answer is widened to int32_t so that functions of different return types fit
// one table.
struct SessionCall {
  const char* name;
  std::function<int32_t(int16_t)> call;
};

// Leaves the buffer and its length as they are. It serves as a valid address for
// QlnSessSetPasswordCallback; the null case is tested apart.
int16_t PasswordCallback(int16_t, const char*, char*, int32_t*) { return 0; }

// --- The expression family: every function that takes a session handle,
// called with harmless arguments.
std::vector<SessionCall> ExpressionSessionCalls() {
  // Static because the lambdas outlive this function: they are called from the returned vector,
  // and a static can be named in a lambda without being captured. A plain local array would be
  // gone by then.
  static const uint16_t source[] = {'1', 0};
  static const uint8_t tokens[] = {2, 0, 0, 0, 0x43, 5};
  return {
      {"QlnSessTokenize",
       [](int16_t h) {
         // The token buffer is passed with its full 16 bytes, unlike the text results below, whose
         // size leaves out the closing zero.
         uint8_t buffer[16];
         return QlnSessTokenize(h, buffer, source, 16);
       }},
      {"QlnSessSolve",
       [](int16_t h) {
         // Text sizes leave out the closing zero: 7 characters and the zero fill the 8 units.
         // Passing 8 here would allow a write one unit past the array.
         uint16_t out[8];
         return QlnSessSolve(h, out, tokens, 7, 0);
       }},
      {"QlnCheckFormat", [](int16_t h) { return QlnCheckFormat(h, "'x'"); }},
      {"QlnSessSetVar", [](int16_t h) { return QlnSessSetVar(h, "v", "1"); }},
      {"QlnDefineNewVar", [](int16_t h) { return QlnDefineNewVar(h, "v", 'R'); }},
      {"QlnStartVarSection", [](int16_t h) { return QlnStartVarSection(h); }},
      {"QlnEndVarSection", [](int16_t h) { return QlnEndVarSection(h); }},
      {"QlnStartReport", [](int16_t h) { return QlnStartReport(h); }},
      {"QlnEndReport", [](int16_t h) { return QlnEndReport(h); }},
      {"QlnVarsSetPageNo", [](int16_t h) { return QlnVarsSetPageNo(h, 1); }},
      {"QlnVarsIncPageNo", [](int16_t h) { return QlnVarsIncPageNo(h); }},
      {"QlnVarsResetStatFuncs", [](int16_t h) { return QlnVarsResetStatFuncs(h, 0); }},
      {"QlnVarsUpdateStatFuncs", [](int16_t h) { return QlnVarsUpdateStatFuncs(h); }},
      {"RealToStr",
       [](int16_t h) {
         char text[8];
         return RealToStr(h, 1.5, 1, text, 7);
       }},
  };
}

// Every function that takes a session handle, called with harmless
// arguments.
std::vector<SessionCall> SessionCalls() {
  // Static for the same reason as the token arrays: the QlnSessSetNetParams entry passes its
  // address after this function has returned.
  static TQlnNetParams params;
  // Filled on each call of SessionCalls, before the table is handed out, so the entry passes
  // complete default parameters and a refusal can only come from the handle.
  QlnGetDefaultNetParams(&params);
  // QlnSessOpen and QlnSessDelete are left out on purpose: they accept a session that was never
  // opened, so the common answer -105 does not hold for them. A new function belongs here if it
  // needs an open session. The order counts when all rows run on one session: QlnSessClose comes
  // first, and QlnSessPushState comes before QlnSessPopState.
  std::vector<SessionCall> calls = {
      {"QlnSessClose", [](int16_t h) { return QlnSessClose(h); }},
      {"QlnSessIsSingleFile", [](int16_t h) { return QlnSessIsSingleFile(h); }},
      {"QlnSessSetNetParams", [](int16_t h) { return QlnSessSetNetParams(h, &params); }},
      {"QlnSessSetPasswordCallback", [](int16_t h) { return QlnSessSetPasswordCallback(h, PasswordCallback); }},
      {"QlnSessSetSystemSettings", [](int16_t h) { return QlnSessSetSystemSettings(h, 4096, 512); }},
      {"QlnSessGetLastError",
       [](int16_t h) {
         // Starts at 0 and is not looked at afterwards; the sweep judges the returned code alone.
         int16_t error = 0;
         char text[8];
         return QlnSessGetLastError(h, &error, text, 7);
       }},
      {"QlnSessGetTableNames",
       [](int16_t h) {
         char text[8];
         return QlnSessGetTableNames(h, text, 7);
       }},
      {"QlnSessGetNumRelations", [](int16_t h) { return QlnSessGetNumRelations(h); }},
      {"QlnSessGetRltnHdl", [](int16_t h) { return QlnSessGetRltnHdl(h, 1); }},
      {"QlnSessFindRltnHdl", [](int16_t h) { return QlnSessFindRltnHdl(h, "x"); }},
      {"QlnSessOpenRelation", [](int16_t h) { return QlnSessOpenRelation(h, "x", "", 0, 15, 0); }},
      {"QlnSessCreateRelation",
       [](int16_t h) {
         // An all-zero field description, enough to have a valid address for the one field
         // announced. The handle has to be refused before its contents matter.
         static const TQlnFieldSpec field{};
         return QlnSessCreateRelation(h, "x", "", "", 0, 3, 1, &field, 0);
       }},
      {"QlnSessDeleteRelation", [](int16_t h) { return QlnSessDeleteRelation(h, "x", "", 0); }},
      {"QlnRenameDatFile", [](int16_t h) { return QlnRenameDatFile(h, "x", "y", "", 0); }},
      {"QlnSessCloseAllRelations", [](int16_t h) { return QlnSessCloseAllRelations(h); }},
      {"QlnSessCheckStaticLink", [](int16_t h) { return QlnSessCheckStaticLink(h, "$a.x = $b[y]"); }},
      {"QlnSessPushState", [](int16_t h) { return QlnSessPushState(h); }},
      {"QlnSessPopState", [](int16_t h) { return QlnSessPopState(h); }},
      {"QlnSessRegisterModifications", [](int16_t h) { return QlnSessRegisterModifications(h); }},
      {"QlnSessGetDroppedRecord",
       [](int16_t h) {
         // Passes null for the optional-looking outputs and real addresses for the others, so one
         // row covers both kinds of argument.
         int16_t table = 0;
         char text[8];
         return QlnSessGetDroppedRecord(h, &table, nullptr, 0, nullptr, text, 7);
       }},
      {"QlnSetProjectDir", [](int16_t h) { return QlnSetProjectDir(h, "p"); }},
      {"QlnStopSend", [](int16_t h) { return QlnStopSend(h); }},
      {"QlnContSend", [](int16_t h) { return QlnContSend(h); }},
      {"QlnEnableBreak", [](int16_t h) { return QlnEnableBreak(h, 1); }},
      {"QlnGetErrorCheck", [](int16_t h) { return QlnGetErrorCheck(h); }},
      {"QlnConvertToDBase", [](int16_t h) { return QlnConvertToDBase(h, "x", "x.dbf", nullptr); }},
      {"QlnConvertFromDBase", [](int16_t h) { return QlnConvertFromDBase(h, "x.dbf", "x", nullptr); }},
      {"QlnSessCreateStatement", [](int16_t h) { return QlnSessCreateStatement(h); }},
      {"QlnSessGetLastErrorPos",
       [](int16_t h) {
         uint16_t text[8];
         return QlnSessGetLastErrorPos(h, text, 7);
       }},
  };
  // The elements may be moved from: the loop keeps the temporary vector alive to its end, and
  // nobody else sees it.
  for (SessionCall& c : ExpressionSessionCalls()) calls.push_back(std::move(c));
  return calls;
}

// Three kinds of dead session are made first (never opened, failed to open, deleted) and then
// mixed with numbers at the edges of int16_t. Each function of the table must answer -105 for each
// of them, so being created is not enough: a session must have been opened.
TEST(EngSweep, EverySessionFunctionRefusesAHandleOfNoOpenSession) {
  TempDir dir;
  const int16_t unopened = QlnCreateSession();
  const int16_t failed = QlnCreateSession();
  // The directory does not exist below dir, so the open fails with -58 and leaves a session that
  // exists but is not open.
  ASSERT_EQ(QlnSessOpen(failed, dir.File("missing").c_str(), 0), -58);
  // Created last and deleted at once. No session is created between here and the sweep, so the
  // number cannot have been given to a live session meanwhile.
  const int16_t deleted = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(deleted, dir.Path().c_str(), 0), 0);
  ASSERT_EQ(QlnSessDelete(deleted), 0);
  const int16_t handles[] = {0, -1, -32768, 32767, 256, unopened, failed, deleted};
  // Each row runs with all handles before the next row. The calls share no state that matters
  // here, because a refused call must not have done anything.
  for (const SessionCall& c : SessionCalls())
    for (int16_t h : handles) EXPECT_EQ(c.call(h), -105) << c.name << " handle " << h;
  // QlnSessOpen and QlnSessDelete check only that the session exists.
  for (int16_t h : {0, -1, 32767, static_cast<int>(deleted)}) {
    // The list mixes int literals with a handle, so the handle is cast to int: a braced list in a
    // range loop needs one element type.
    EXPECT_EQ(QlnSessOpen(h, dir.Path().c_str(), 0), -105);
    EXPECT_EQ(QlnSessDelete(h), -105);
  }
  // The refused calls above must not have spoiled the session: it can still be opened, and deleted
  // after that.
  EXPECT_EQ(QlnSessOpen(unopened, dir.Path().c_str(), 0), 0);
  EXPECT_EQ(QlnSessDelete(unopened), 0);
  EXPECT_EQ(QlnSessDelete(failed), 0);  // never opened: freed all the same
  // The first delete released the number, so the second finds no session and answers like any
  // unknown handle.
  EXPECT_EQ(QlnSessDelete(failed), -105);
}

// Closed differs from deleted: the session object is still there, so its functions get past the
// handle check and must cope with having no open database. All rows run on the same session, one
// after the other, starting with a second QlnSessClose.
TEST(EngSweep, AClosedSessionStillAnswersAndDeletes) {
  TempDir dir;
  const int16_t h = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(h, dir.Path().c_str(), 0), 0);
  ASSERT_EQ(QlnSessClose(h), 0);
  // Every call on the closed session answers without crashing.
  for (const SessionCall& c : SessionCalls()) {
    const int32_t r = c.call(h);
    // Only the lower bound is checked, as the answers differ from function to function. A code
    // below -203 would be none that this test accepts, and a crash or an escaping exception would
    // end the test.
    EXPECT_GE(r, -203) << c.name;  // an interface code, the engine's failure caught
  }
  EXPECT_EQ(QlnSessDelete(h), 0);
  // Once deleted, the handle answers -105, the code it did not have to give while the session was
  // merely closed.
  EXPECT_EQ(QlnSessGetNumRelations(h), -105);
}

// An open session on a fresh directory. The tests that need a table create one themselves, so each
// starts with no relation open.
class EngSweepOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    hdl = QlnCreateSession();
    ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
    // An empty file with a table's extension: it gives the table list a name to return, and the
    // statement test a table that cannot be opened.
    qlntest::WriteHostFile(dir.File("a.dat"), "");
  }
  // The session is deleted here, before the member dir is destroyed, so its files are let go while
  // the directory still exists. A test that deletes the session itself would fail this check.
  void TearDown() override { EXPECT_EQ(QlnSessDelete(hdl), 0); }
  TempDir dir;
  int16_t hdl = 0;
};

// Three outcomes are told apart: a null that is refused with a code, a null text that counts as
// empty, and a null output that is simply not filled.
TEST_F(EngSweepOpen, NullPointersAreRefusedOrTakenAsEmpty) {
  // Set to a value other than 0, so that the check below proves the call stored something.
  int16_t error = 5;
  EXPECT_EQ(QlnSessGetLastError(hdl, nullptr, nullptr, 10), 0);
  EXPECT_EQ(QlnSessGetLastError(hdl, &error, nullptr, 10), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(QlnSessSetNetParams(hdl, nullptr), -203);
  EXPECT_EQ(QlnSessSetPasswordCallback(hdl, nullptr), 0);
  // The stated size of 50 must not lead to a write through the null pointer. The answer is still
  // the positive 7 for the directory that SetUp gave its a.dat, not an error.
  EXPECT_EQ(QlnSessGetTableNames(hdl, nullptr, 50), 7);
  EXPECT_EQ(QlnSessFindRltnHdl(hdl, nullptr), 0);
  // A null name names no table, so this fails with the same -1 as a table that is missing.
  EXPECT_EQ(QlnSessOpenRelation(hdl, nullptr, nullptr, 0, 15, 1), -1);
  EXPECT_LT(QlnSessCheckStaticLink(hdl, nullptr), 0);
  EXPECT_EQ(QlnSetProjectDir(hdl, nullptr), 0);
  EXPECT_EQ(QlnCreateDatabaseFile(nullptr, 4096), -54);
  // One field is announced but its array is null. The expected code is -14, so the call must
  // answer before it reads the field.
  EXPECT_EQ(QlnSessCreateRelation(hdl, nullptr, nullptr, nullptr, 0, 3, 1, nullptr, 0), -14);
  EXPECT_LT(QlnSessDeleteRelation(hdl, nullptr, nullptr, 0), 0);
  EXPECT_LT(QlnRenameDatFile(hdl, nullptr, nullptr, nullptr, 0), 0);
  // This call and the next return nothing, so coming back without a crash is the whole test.
  QlnGetDefaultNetParams(nullptr);
  QlnGetErrorMsg(0, nullptr, 10);
  const int16_t other = QlnCreateSession();
  // A null directory answers -58 like a missing one. The same session then opens with a good path,
  // which shows that a failed open can be repeated.
  EXPECT_EQ(QlnSessOpen(other, nullptr, 0), -58);
  EXPECT_EQ(QlnSessOpen(other, dir.Path().c_str(), 0), 0);
  EXPECT_EQ(QlnSessDelete(other), 0);
}

// Each function runs with each size on a new guarded buffer, and three things are checked: the
// answer is no error, the guards are untouched, and what was written is a closed text or nothing.
TEST_F(EngSweepOpen, SizesFromNegativeToOneCharacterWriteWithinTheBuffer) {
  // Give the session a last error to hand out.
  ASSERT_EQ(QlnSessOpenRelation(hdl, "missing", "", 0, 15, 0), -1);
  // The size is int32_t here because the three functions are tried with the smallest 32-bit value
  // as well.
  const struct {
    const char* name;
    std::function<int32_t(char*, int32_t)> call;
  } calls[] = {
      {"QlnGetErrorMsg",
       [](char* b, int32_t n) {
         // The function returns nothing, so the lambda answers 0 to pass the common check for a
         // negative code; the buffer checks do the real work.
         QlnGetErrorMsg(-12, b, n);
         return 0;
       }},
      {"QlnSessGetTableNames", [&](char* b, int32_t n) { return QlnSessGetTableNames(hdl, b, n); }},
      {"QlnSessGetLastError",
       [&](char* b, int32_t n) {
         int16_t error = 0;
         // The failing open is repeated before each read, so every size meets a fresh error text
         // that is longer than the buffer.
         EXPECT_EQ(QlnSessOpenRelation(hdl, "missing", "", 0, 15, 0), -1);
         return QlnSessGetLastError(hdl, &error, b, n);
       }},
  };
  for (const auto& c : calls) {
    // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int: its
    // negation would have a wider type, and the list would no longer have one element type.
    for (int32_t size : {-2147483647 - 1, -1, 0, 1, 2}) {
      // Built anew for every size, so a write of one round cannot be mistaken for one of the next.
      Guarded buffer(size);
      const int32_t r = c.call(buffer.data(), size);
      EXPECT_GE(r, 0) << c.name << " size " << size;
      EXPECT_TRUE(buffer.Intact()) << c.name << " size " << size;
      // Within the Size + 1 characters: a text and its zero, or nothing
      // at all (the table list with Size 0).
      if (size >= 0 && std::memchr(buffer.data(), 0, static_cast<size_t>(size) + 1) == nullptr) {
        // Reached when no zero lies within the writable characters. Then the buffer must equal a
        // new one, byte for byte: with size 2, a result of "ab" and no closing zero in the third
        // place fails here, although the guards are intact.
        EXPECT_EQ(buffer.bytes, Guarded(size).bytes) << c.name << " size " << size;
      }
    }
  }
}

// Each loop varies one size and holds the other arguments at fixed values, so a refusal can be put
// down to the value in the message.
TEST_F(EngSweepOpen, SizeArgumentsOutsideWhatTheFilesAllowAreRefused) {
  // The values include both neighbours of 1024 (1023 and 1025) and 4095, one below the 4096 that
  // the next loop passes, next to 0 and the largest uint16_t.
  for (uint16_t size : {0, 1, 2, 255, 1023, 1025, 4095, 40000, 65535})
    EXPECT_EQ(QlnSessSetSystemSettings(hdl, size, 512), -19) << size;
  for (uint16_t size : {0, 1, 4, 254, 510, 32769, 40000, 65535})
    EXPECT_EQ(QlnSessSetSystemSettings(hdl, 4096, size), -19) << size;
  for (uint16_t size : {0, 1, 1024, 2047, 2049, 6000, 65535})
    EXPECT_EQ(QlnCreateDatabaseFile(dir.File("x.qlnd").c_str(), size), -54) << size;
  // The same file name as in the refused calls: they must have left nothing behind that stands in
  // the way of this one. 32768 is accepted here, while the loop before it refuses 65535.
  EXPECT_EQ(QlnCreateDatabaseFile(dir.File("x.qlnd").c_str(), 32768), 0);
}

TEST(EngSweep, SessionsWithoutRelationHandlesAnswerNone) {
  TempDir dir;
  // The loop below looks at the handle numbers and not at how many were created, since the first
  // number depends on the sessions alive in this process. The limit of 100 keeps it from running
  // on if 26 is never reached.
  std::vector<int16_t> handles;
  while ((handles.empty() || handles.back() < 26) && handles.size() < 100) handles.push_back(QlnCreateSession());
  ASSERT_GE(handles.back(), 26);
  const int16_t last = handles.back();
  ASSERT_EQ(QlnSessOpen(last, dir.Path().c_str(), 0), 0);
  // Session 26 is the border case: it still has the handle 6400 for index 0, but none for index 62
  // on the next line. If the loop ended on a higher number, even index 0 must answer 0.
  EXPECT_EQ(QlnSessGetRltnHdl(last, 0), last == 26 ? 6400 : 0);
  EXPECT_EQ(QlnSessGetRltnHdl(last, 62), 0);
  // A session that has no handle to give must answer -1 here instead of a number that could name
  // something else.
  EXPECT_EQ(QlnSessOpenRelation(last, "x", "", 0, 15, 0), -1);
  EXPECT_EQ(QlnSessDelete(last), 0);
  // The others were never opened and are removed straight from the session list. The last one is
  // skipped because QlnSessDelete has already freed it.
  for (int16_t h : handles)
    if (h != last) QlnSession::Sessions->DeleteSession(h);
}

// --- The expression and full-text families: table and relation handles

// A function that takes a handle, called with harmless arguments, and its
// answer to a bad handle.
struct HandleCall {
  const char* name;
  std::function<int32_t(int16_t)> call;
  // The answer expected for a handle that names nothing. It is kept per row because it differs by
  // family (-101 for tables, -17 for relations, -104 for statements) and because some functions
  // answer 0 instead of a code.
  int32_t bad;
};

std::vector<HandleCall> ExpressionTableCalls() {
  static const uint16_t source[] = {'1', 0};
  static const uint8_t tokens[] = {2, 0, 0, 0, 0x43, 5};
  // Points at source, so source has to be declared before it and both have to be static. The
  // remaining pointers are null and the last number is 0.
  static const TFullTextSearch search{"kw", "", source, nullptr, nullptr, 0};
  return {
      {"QlnTableTokenize",
       [](int16_t h) {
         uint8_t buffer[16];
         return QlnTableTokenize(h, buffer, source, 16);
       }, -101},
      {"QlnTableSolve",
       [](int16_t h) {
         uint16_t out[8];
         return QlnTableSolve(h, out, tokens, 7, 0);
       }, -101},
      {"QlnExecMacro",
       [](int16_t h) {
         char out[8];
         return QlnExecMacro(h, out, tokens, 7, 0);
       }, -101},
      {"QlnTokenizeSelection",
       [](int16_t h) {
         uint8_t buffer[16];
         return QlnTokenizeSelection(h, buffer, source, 16);
       }, -101},
      {"QlnEvalSelection", [](int16_t h) { return QlnEvalSelection(h, tokens); }, -101},
      {"QlnCheckExpression", [](int16_t h) { return QlnCheckExpression(h, "1"); }, -101},
      {"QlnAnalizeExpression",
       [](int16_t h) {
         int16_t kind = 0;
         uint64_t relations = 0;
         return QlnAnalizeExpression(h, "1", &kind, &relations);
       }, -101},
      {"QlnTableMarkFullText", [](int16_t h) { return QlnTableMarkFullText(h, &search, 0, nullptr); }, -101},
  };
}

std::vector<HandleCall> FullTextRelationCalls() {
  return {
      {"QlnRltnCreateFullTextIndex",
       [](int16_t h) {
         // Zeroed, so that every pointer in it is null and not a leftover from the stack.
         TFullTextDefinition def{};
         return QlnRltnCreateFullTextIndex(h, &def, nullptr);
       }, -17},
      {"QlnRltnRefreshFullTextIndex", [](int16_t h) { return QlnRltnRefreshFullTextIndex(h, "x", 0, nullptr); }, -17},
      {"QlnRltnFullTextIndexGetIndexNames",
       [](int16_t h) {
         char text[8];
         return QlnRltnFullTextIndexGetIndexNames(h, text, 7);
       }, -17},
      {"QlnRltnFullTextIndexGetRelationNames",
       [](int16_t h) {
         char text[8];
         return QlnRltnFullTextIndexGetRelationNames(h, 1, text, 7);
       }, -17},
  };
}

// Works in three steps: handles that never named a cursor or were freed, relation handles that
// were closed, and last a cursor that still exists but whose table is gone. The third must answer
// -17 instead of -101, so the two causes stay distinguishable.
TEST_F(EngSweepOpen, TableAndRelationHandlesThatNameNothingAreRefused) {
  // A table handle that was freed, and a relation handle that was closed.
  auto* cursor = new QlnBrowser::TQlnBrowser(0, QlnSession::GetSession(hdl), 1);
  const int16_t freed = cursor->RegisterHandle();
  ASSERT_GT(freed, 0);
  // Deleting the cursor gives up its handle. The number is kept and must be refused from now on
  // like one that was never given out.
  delete cursor;
  // The freed handle is cast to int so that the list has a single element type; the loop variable
  // brings it back to int16_t.
  for (const HandleCall& c : ExpressionTableCalls())
    for (int16_t h : {0, -1, -32768, 255, 256, 32767, static_cast<int>(freed)})
      EXPECT_EQ(c.call(h), -101) << c.name << " handle " << h;

  TQlnFieldSpec field{};
  // Fills the zeroed description, whose remaining members stay 0.
  std::strcpy(field.Name, "Name");
  field.DataType = 1;
  field.Size = 10;
  ASSERT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  const int16_t rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(rel, 0);
  // Closes the table through the session, so rel becomes a number without a table. rel + 1 and
  // 6401 in the list below were not opened in this test at all.
  ASSERT_EQ(QlnSessCloseAllRelations(hdl), 0);
  for (const HandleCall& c : FullTextRelationCalls())
    for (int16_t h : {0, -1, -32768, 6401, 32767, static_cast<int>(rel), static_cast<int>(rel + 1)})
      EXPECT_EQ(c.call(h), -17) << c.name << " handle " << h;

  // A cursor whose table was closed answers -17 and reads nothing.
  const int16_t again = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(again, 0);
  // This cursor stays alive to the end of the test; its handle goes with the session that TearDown
  // deletes.
  auto* stale = new QlnBrowser::TQlnBrowser(0, QlnSession::GetSession(hdl), 1);
  const int16_t staleHdl = stale->RegisterHandle();
  ASSERT_EQ(stale->Open(), 0);
  // Takes the table away from under the open cursor. The order matters: the cursor has to be
  // opened first, or it would be one that was never opened and not a stale one.
  ASSERT_EQ(QlnSession::GetSession(hdl)->CloseRelation(1, QlnSession::rfmNone), 0);
  for (const HandleCall& c : ExpressionTableCalls()) EXPECT_EQ(c.call(staleHdl), -17) << c.name;
}

// Many checks here give a range instead of one code: what matters is that null leads to an
// ordinary answer and not to a crash, while the exact code may depend on how the empty text or
// empty code is judged.
TEST_F(EngSweepOpen, ExpressionCallsTakeNullPointersAndSmallBuffers) {
  TQlnFieldSpec field{};
  std::strcpy(field.Name, "Name");
  field.DataType = 1;
  field.Size = 10;
  ASSERT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  const int16_t rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(rel, 0);
  auto* cursor = new QlnBrowser::TQlnBrowser(0, QlnSession::GetSession(hdl), 1);
  const int16_t table = cursor->RegisterHandle();
  ASSERT_EQ(cursor->Open(), 0);

  // Null texts count as empty, null token buffers as empty code.
  uint8_t tokens[64];
  EXPECT_GE(QlnSessTokenize(hdl, tokens, nullptr, 64), -103);
  // A null target with a stated size of 64 must be refused, whereas the null source on the line
  // above may be taken as an empty text.
  EXPECT_LT(QlnSessTokenize(hdl, nullptr, nullptr, 64), 0);
  uint16_t wide[8];
  EXPECT_GE(QlnSessSolve(hdl, wide, nullptr, 7, 0), -7);
  // Both the target and the code are null. The same lower bound as with a real target holds, so
  // the missing target adds no other error.
  EXPECT_GE(QlnSessSolve(hdl, nullptr, nullptr, 7, 0), -7);
  EXPECT_GE(QlnCheckFormat(hdl, nullptr), -203);
  EXPECT_EQ(QlnSessSetVar(hdl, nullptr, nullptr), -1);
  EXPECT_LE(QlnDefineNewVar(hdl, nullptr, 'R'), 0);
  EXPECT_GE(QlnCheckExpression(table, nullptr), -203);
  // The only one of these calls on a null text that must not fail at all; its two outputs are null
  // as well and are left out.
  EXPECT_GE(QlnAnalizeExpression(table, nullptr, nullptr, nullptr), 0);
  EXPECT_GE(QlnEvalSelection(table, nullptr), -203);
  EXPECT_GE(QlnTokenizeSelection(table, nullptr, nullptr, 10), -103);
  EXPECT_EQ(QlnRltnCreateFullTextIndex(rel, nullptr, nullptr), -203);
  TFullTextDefinition def{};  // every text null
  // Unlike the null definition above, which answers -203, a definition that exists but has only
  // null texts may be refused with any negative code.
  EXPECT_LT(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0);
  TFullTextSearch search{};
  EXPECT_LT(QlnTableMarkFullText(table, &search, 0, nullptr), 0);
  int16_t error = 0;
  EXPECT_EQ(DateStrToLongInt(nullptr, nullptr), 0);
  EXPECT_EQ(TimeStrToLongInt(nullptr, &error), 0);
  // This call and the last two below have no result that is looked at; they pass by returning.
  QlnGetFunctionName(0, 1, nullptr, 10, nullptr);
  EXPECT_EQ(QlnGetFunctionDescription("Abs", nullptr, nullptr, 10, nullptr, 10, nullptr), 0);
  QlnScrambleString(nullptr);
  // The length of 5 must not make the call touch five bytes at the null address.
  QlnEncrypt(nullptr, 5, 1);

  // Narrow texts: nothing written past Size + 1, nothing for a negative
  // Size.
  const struct {
    // The functions here take a 16-bit size and several return nothing, so the rows return nothing
    // either. A row whose function has a code checks it itself, before the loop looks at the
    // guards.
    const char* name;
    std::function<void(char*, int16_t)> call;
  } narrow[] = {
      {"QlnGetFunctionName",
       [](char* b, int16_t n) {
         // Receives a second result that is not checked; it only has to have a valid address.
         int32_t language = 0;
         QlnGetFunctionName(0xCB, 1, b, n, &language);
       }},
      {"QlnGetFunctionDescription",
       [](char* b, int16_t n) { QlnGetFunctionDescription("Abs", nullptr, b, n, nullptr, 0, nullptr); }},
      {"LongIntToDateStr", [](char* b, int16_t n) { LongIntToDateStr(20261224, b, n); }},
      {"LongIntToTimeStr", [](char* b, int16_t n) { LongIntToTimeStr(754, b, n); }},
      {"QlnGetDate", [](char* b, int16_t n) { QlnGetDate(b, n); }},
      {"QlnGetTime", [](char* b, int16_t n) { QlnGetTime(b, n); }},
      {"RealToStr", [&](char* b, int16_t n) { EXPECT_EQ(RealToStr(hdl, 3.25, 2, b, n), 0); }},
      {"QlnExecMacro",
       [&](char* b, int16_t n) {
         const uint8_t code[] = {2, 0, 0, 0, 0x43, 5};
         // Expected to be 0 for every size, also the negative ones: a result that does not fit is
         // cut, and that is no error.
         EXPECT_EQ(QlnExecMacro(table, b, code, n, 0), 0);
       }},
      {"QlnRltnFullTextIndexGetRelationNames",
       [&](char* b, int16_t n) { EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(rel, 1, b, n), 0); }},
      {"QlnRltnFullTextIndexGetIndexNames",
       [&](char* b, int16_t n) { EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(rel, b, n), 0); }},
  };
  // The same pattern as in the test of the session functions, with -32768 as the lowest size
  // because that is the smallest value the parameter can hold.
  for (const auto& c : narrow) {
    for (int16_t size : {-32768, -1, 0, 1, 2}) {
      Guarded buffer(size);
      c.call(buffer.data(), size);
      EXPECT_TRUE(buffer.Intact()) << c.name << " size " << size;
    }
  }
  // Wide results: Size characters and a zero at most.
  const uint8_t code[] = {2, 0, 0, 0, 0x43, 5};
  // The layout of Guarded in 16-bit units: size 2 gives 11 units, of which 0 to 2 may change. The
  // filler 0xEEEE is a unit that the results tried here do not contain.
  for (int16_t size : {-32768, -1, 0, 1, 2}) {
    std::vector<uint16_t> out(static_cast<size_t>(size < 0 ? 0 : size) + 9, 0xEEEE);
    // Both functions write to the same buffer one after the other, and the loop below judges them
    // together. A failure there names the size, not the function.
    EXPECT_EQ(QlnSessSolve(hdl, out.data(), code, size, 0), 0);
    EXPECT_EQ(QlnTableSolve(table, out.data(), code, size, 0), 0);
    // Starts at 0 for a negative size and at size + 1 otherwise. The conditional is needed because
    // -32768 + 1 cast to size_t would skip the whole check.
    for (size_t i = static_cast<size_t>(size < 0 ? 0 : size + 1); i < out.size(); ++i)
      EXPECT_EQ(out[i], 0xEEEE) << "size " << size;
  }
  // Token buffers with a negative count read as empty code.
  const uint8_t negative[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43};
  // The array ends after five bytes, so a call that took the count as a large unsigned number
  // would read far past it. The bounds are those used above for null code.
  EXPECT_GE(QlnSessSolve(hdl, wide, negative, 7, 0), -7);
  EXPECT_GE(QlnEvalSelection(table, negative), -203);
}

// --- The statement family

const uint16_t kSelectA[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '*', ' ', 'F', 'R', 'O', 'M', ' ', 'a', 0};

// Every function that takes a statement handle, with harmless arguments.
std::vector<HandleCall> StatementCalls() {
  // Static for the lambda that passes it, here both as the parameter's name and as its value.
  static const uint16_t name[] = {'p', 0};
  return {
      {"QlnStmtSetSQLText", [](int16_t h) { return QlnStmtSetSQLText(h, kSelectA); }, -104},
      {"QlnStmtGetErrorPos",
       [](int16_t h) {
         int32_t row = 0, column = 0;
         return QlnStmtGetErrorPos(h, &row, &column);
       }, -104},
      {"QlnStmtPrepare", [](int16_t h) { return QlnStmtPrepare(h, ""); }, -104},
      {"QlnStmtIsPrepared", [](int16_t h) { return QlnStmtIsPrepared(h); }, -104},
      {"QlnStmtUnPrepare", [](int16_t h) { return QlnStmtUnPrepare(h); }, -104},
      {"QlnStmtClearParams", [](int16_t h) { return QlnStmtClearParams(h); }, -104},
      {"QlnStmtSetParam", [](int16_t h) { return QlnStmtSetParam(h, name, name, -1, 1); }, -104},
      {"QlnStmtExecute", [](int16_t h) { return QlnStmtExecute(h, 1); }, -104},
      {"QlnStmtDelete", [](int16_t h) { return QlnStmtDelete(h); }, -104},
  };
}

// Covers handles that name no statement first, then statements whose session was deleted or closed
// before they were. -104 means there is no such statement, -105 that the statement is there but
// its session is not.
TEST_F(EngSweepOpen, EveryStatementFunctionRefusesAHandleOfNoStatement) {
  // Created and deleted again before the sweep, so that the list holds a number that was once
  // valid.
  const int16_t freed = QlnSessCreateStatement(hdl);
  ASSERT_GT(freed, 0);
  ASSERT_EQ(QlnStmtDelete(freed), 0);
  for (const HandleCall& c : StatementCalls())
    for (int16_t h : {0, -1, -32768, 32767, static_cast<int>(freed)})
      EXPECT_EQ(c.call(h), c.bad) << c.name << " handle " << h;

  // The statements of a deleted session keep their handles and answer
  // -105; of a closed one they answer without crashing.
  for (const bool deleteIt : {true, false}) {
    const int16_t other = QlnCreateSession();
    ASSERT_EQ(QlnSessOpen(other, dir.Path().c_str(), 0), 0);
    std::vector<int16_t> statements;
    // One statement for each row, since the row of QlnStmtDelete destroys the one it gets. With a
    // shared statement the rows would depend on their order.
    for (size_t i = 0; i < StatementCalls().size(); ++i) {
      statements.push_back(QlnSessCreateStatement(other));
      ASSERT_GT(statements.back(), 0);
      // The text is set while the session is still open, so that the later calls meet a statement
      // that has something to prepare.
      ASSERT_EQ(QlnStmtSetSQLText(statements.back(), kSelectA), 0);
    }
    ASSERT_EQ(deleteIt ? QlnSessDelete(other) : QlnSessClose(other), 0);
    const std::vector<HandleCall> calls = StatementCalls();
    for (size_t i = 0; i < calls.size(); ++i) {
      const int32_t r = calls[i].call(statements[i]);
      // QlnStmtDelete is excepted because a statement must remain deletable after its session is
      // gone; otherwise its handle could not be given back.
      if (deleteIt && std::string(calls[i].name) != "QlnStmtDelete") {
        EXPECT_EQ(r, -105) << calls[i].name;
      } else {
        EXPECT_GE(r, -203) << calls[i].name;
      }
    }
    // The answer is ignored here because one of the statements has already been deleted by its own
    // row, so its second delete finds nothing.
    for (int16_t s : statements) QlnStmtDelete(s);
    // All handles answer -104 now, where those of the deleted session answered -105 before: the
    // statements themselves are gone.
    for (int16_t s : statements) EXPECT_EQ(QlnStmtIsPrepared(s), -104);
    // In the other round the session was deleted before the calls, and a second delete would
    // answer -105.
    if (!deleteIt) {
      EXPECT_EQ(QlnSessDelete(other), 0);
    }
  }
}

TEST_F(EngSweepOpen, StatementCallsTakeNullPointersAndSmallBuffers) {
  const int16_t s = QlnSessCreateStatement(hdl);
  ASSERT_GT(s, 0);
  // A null text is an empty one.
  static const uint16_t empty[] = {0};
  // The two answers are compared with each other and not with a fixed code, so the check says just
  // that null and empty are treated alike.
  EXPECT_EQ(QlnStmtSetSQLText(s, nullptr), QlnStmtSetSQLText(s, empty));
  EXPECT_EQ(QlnStmtGetErrorPos(s, nullptr, nullptr), 0);
  // a.dat is no table: the directory taken as empty, the open fails.
  ASSERT_EQ(QlnStmtSetSQLText(s, kSelectA), 0);
  EXPECT_EQ(QlnStmtPrepare(s, nullptr), -1);
  // The failed prepare on the line above leaves the statement unprepared, and running it must say
  // so with -46 instead of trying.
  EXPECT_EQ(QlnStmtExecute(s, 0), -46);
  EXPECT_EQ(QlnStmtSetParam(s, nullptr, nullptr, -1, 1), -203);
  EXPECT_EQ(QlnStmtDelete(s), 0);

  // An error with a position to hand out: an expression that does not
  // compile.
  static const uint16_t bad[] = {'1', ' ', '+', ' ', '(', 0};
  // The size goes to the call as sizeof tokens, so the two cannot drift apart if the array is
  // changed.
  uint8_t tokens[64];
  // Must come before the reads below: this failure puts the error with its position into the
  // session. A result of 0 would leave them nothing to return, so the test stops here in that
  // case.
  ASSERT_GT(QlnSessTokenize(hdl, tokens, bad, sizeof tokens), 0);
  EXPECT_GE(QlnSessGetLastErrorPos(hdl, nullptr, 10), 0);
  for (int16_t size : {-32768, -1, 0, 1, 2, 4}) {
    // Always 16 units, whatever the size: the largest size, 4, may use units 0 to 4 and leaves 5
    // to 15 as guards.
    std::vector<uint16_t> buffer(16, 0xEEEE);
    const int16_t r = QlnSessGetLastErrorPos(hdl, buffer.data(), size);
    EXPECT_GE(r, 0) << "size " << size;
    for (size_t i = static_cast<size_t>(size < 0 ? 0 : size + 1); i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], 0xEEEE) << "size " << size;
    if (size >= 0) {
      // Stricter than the check of the 8-bit texts: a zero must be found for every size from 0 on,
      // so leaving the buffer untouched is not enough. With size 0 the single unit has to be that
      // zero. find returns the end of the range when there is none.
      EXPECT_NE(std::find(buffer.begin(), buffer.begin() + size + 1, 0), buffer.begin() + size + 1) << "size " << size;
    }
  }
}

}  // namespace

// --- The relation and table-cursor families and the conversions

namespace {

// Ignores what it is told and answers 0. It gives the functions with a progress callback a real
// address to hold, so that null is tested only where a test means to.
int16_t Progress(int32_t, int32_t) { return 0; }

// Every function that takes a relation handle, with harmless arguments.
std::vector<HandleCall> RelationCalls() {
  // Static because the QlnRltnRestructure row passes its address when it is called, long after
  // this function has returned.
  static const TQlnFieldSpec field = qlntest::CField("A", 1, 10);
  // All rows expect -17 but QlnRltnIsAdlRltn, which answers 0 for a handle without a table. A new
  // function that takes a relation handle belongs in this list.
  return {
      {"QlnRltnClose", [](int16_t h) { return QlnRltnClose(h); }, -17},
      {"QlnRltnDeleteNetFiles", [](int16_t h) { return QlnRltnDeleteNetFiles(h); }, -17},
      {"QlnRltnGetCountTables", [](int16_t h) { return QlnRltnGetCountTables(h); }, -17},
      {"QlnRltnGetLanguage",
       [](int16_t h) {
         // This call takes no size, so the buffer must have the 4 bytes the function may fill.
         char b[4];
         return QlnRltnGetLanguage(h, b);
       },
       -17},
      {"QlnRltnGetName",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetName(h, b, 7, 0);
       },
       -17},
      {"QlnRltnGetDir",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetDir(h, b, 7);
       },
       -17},
      {"QlnRltnRecordCount", [](int16_t h) { return QlnRltnRecordCount(h); }, -17},
      {"QlnRltnIsAdlRltn", [](int16_t h) { return QlnRltnIsAdlRltn(h); }, 0},
      {"QlnRltnGetLinkIndex", [](int16_t h) { return QlnRltnGetLinkIndex(h); }, -17},
      {"QlnRltnGetRelationTableName",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetRelationTableName(h, "A", b, 7);
       },
       -17},
      {"QlnRltnGetMasterLink",
       [](int16_t h) {
         char b[8];
         // The tested handle stands for both relations, so neither of them can make the call
         // succeed.
         return QlnRltnGetMasterLink(h, h, b, 7);
       },
       -17},
      {"QlnRltnGetParentRltn",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetParentRltn(h, b, 7);
       },
       -17},
      {"QlnRltnGetIndexNames",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetIndexNames(h, b, 7);
       },
       -17},
      {"QlnRltnGetIndexDesc",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetIndexDesc(h, "x.ind", b, 7, 1);
       },
       -17},
      {"QlnRltnCreateIndex", [](int16_t h) { return QlnRltnCreateIndex(h, "x", "A", 0, Progress); }, -17},
      {"QlnRltnGetIndexFileOwner",
       [](int16_t h) {
         char b[8];
         return QlnRltnGetIndexFileOwner(h, "x", b, 7);
       },
       -17},
      {"QlnRltnDeleteIndex", [](int16_t h) { return QlnRltnDeleteIndex(h, "x.ind"); }, -17},
      {"QlnRltnRefreshIndex", [](int16_t h) { return QlnRltnRefreshIndex(h, nullptr, Progress); }, -17},
      {"QlnRltnRestructure",
       [](int16_t h) { return QlnRltnRestructure(h, "", "", 0, 3, 1, &field, Progress); }, -17},
      {"QlnCheckIndexDescription", [](int16_t h) { return QlnCheckIndexDescription(h, "A"); }, -17},
      {"QlnRltnGetAutoNo", [](int16_t h) { return QlnRltnGetAutoNo(h, "1"); }, -17},
      {"QlnTableCreate", [](int16_t h) { return QlnTableCreate(h); }, -17},
  };
}

// Every function that takes a table handle, with harmless arguments.
std::vector<HandleCall> TableCalls() {
  // Run these rows only with handles that must be refused, or with a cursor whose table was
  // closed. On a live cursor some of them would change data, such as QlnTableEmpty and
  // QlnTableDeleteRecord, or write export files named sweep into the current directory.
  return {
      {"QlnTableDelete", [](int16_t h) { return QlnTableDelete(h); }, -101},
      {"QlnTableClone", [](int16_t h) { return QlnTableClone(h); }, -101},
      {"QlnTableCreateRelTable", [](int16_t h) { return QlnTableCreateRelTable(h, nullptr, "A"); }, -101},
      {"QlnTableCreateLinkedTable",
       [](int16_t h) { return QlnTableCreateLinkedTable(h, 1, "$a.x = $b[y]", ""); }, -101},
      {"QlnTableGetRltnHdl", [](int16_t h) { return QlnTableGetRltnHdl(h); }, -101},
      {"QlnTableGetRltnName",
       [](int16_t h) {
         char b[8];
         return QlnTableGetRltnName(h, b, 7, 1);
       },
       -101},
      {"QlnTableGetRltnVersion", [](int16_t h) { return QlnTableGetRltnVersion(h); }, -101},
      {"GetSessHdlFromTableHdl", [](int16_t h) { return GetSessHdlFromTableHdl(h); }, -101},
      {"QlnTableFirst", [](int16_t h) { return QlnTableFirst(h); }, -101},
      {"QlnTableLast", [](int16_t h) { return QlnTableLast(h); }, -101},
      {"QlnTableMoveBy", [](int16_t h) { return QlnTableMoveBy(h, 1); }, -101},
      {"QlnTableMoveByGetRecord",
       [](int16_t h) {
         uint8_t b[64];
         int32_t recNo = 0;
         return QlnTableMoveByGetRecord(h, 1, b, &recNo);
       },
       -101},
      {"QlnTableGetRecNo", [](int16_t h) { return QlnTableGetRecNo(h); }, -101},
      {"QlnTableSetRecNo", [](int16_t h) { return QlnTableSetRecNo(h, 1); }, -101},
      {"QlnTableGetSequenceNo", [](int16_t h) { return QlnTableGetSequenceNo(h); }, -101},
      {"QlnTableSetSequenceNo", [](int16_t h) { return QlnTableSetSequenceNo(h, 1); }, -101},
      {"QlnTableIsSequenced", [](int16_t h) { return QlnTableIsSequenced(h); }, -101},
      {"QlnTableRecordCount", [](int16_t h) { return QlnTableRecordCount(h); }, -101},
      {"QlnTableGotoMark", [](int16_t h) { return QlnTableGotoMark(h, 1, 1); }, -101},
      {"QlnTableRecalc", [](int16_t h) { return QlnTableRecalc(h); }, -101},
      {"QlnTableSetAccess", [](int16_t h) { return QlnTableSetAccess(h, "Nummer", 0); }, -101},
      {"QlnTableSetIndex", [](int16_t h) { return QlnTableSetIndex(h, "x.ind"); }, -101},
      {"QlnTableSetRange", [](int16_t h) { return QlnTableSetRange(h, "1", "2"); }, -101},
      {"QlnTableSetRangeValues",
       [](int16_t h) {
         // One value serves as the lower and the upper end of the range, matching the count of 1.
         const char* values[] = {"1"};
         return QlnTableSetRangeValues(h, 1, values, values);
       },
       -101},
      {"QlnTableGotoAutoNo", [](int16_t h) { return QlnTableGotoAutoNo(h, 1); }, -101},
      {"QlnTableGetRecord",
       [](int16_t h) {
         uint8_t b[64];
         return QlnTableGetRecord(h, b);
       },
       -101},
      {"QlnTableGetRecordSize", [](int16_t h) { return QlnTableGetRecordSize(h); }, -101},
      {"QlnTableGetRecordField",
       [](int16_t h) {
         char b[8];
         int32_t isNull = 0;
         return QlnTableGetRecordField(h, nullptr, 1, 3, b, 7, &isNull);
       },
       -101},
      {"QlnTableGetFieldPlace",
       [](int16_t h) {
         TQlnFieldPlace place;
         return QlnTableGetFieldPlace(h, 1, &place);
       },
       -101},
      {"QlnTableGetStr",
       [](int16_t h) {
         char b[8];
         return QlnTableGetStr(h, "A", b, 7);
       },
       -101},
      {"QlnTableGetNumFields", [](int16_t h) { return QlnTableGetNumFields(h); }, -101},
      {"QlnTableGetFieldSpec",
       [](int16_t h) {
         TQlnFieldSpec spec;
         return QlnTableGetFieldSpec(h, 1, &spec);
       },
       -101},
      {"QlnTableGetColumnStamp",
       [](int16_t h) {
         uint64_t stamp = 0;
         return QlnTableGetColumnStamp(h, &stamp);
       },
       -101},
      {"QlnTableGetDataType", [](int16_t h) { return QlnTableGetDataType(h, 1); }, -101},
      {"QlnTableGetEnumValue", [](int16_t h) { return QlnTableGetEnumValue(h, 1, "x"); }, -101},
      {"QlnTableGetBaseField",
       [](int16_t h) {
         char a[8], b[8];
         return QlnTableGetBaseField(h, 1, a, 7, b, 7);
       },
       -101},
      {"QlnTableGetLinkInfo2",
       [](int16_t h) {
         char b[8];
         return QlnTableGetLinkInfo2(h, nullptr, 1, b, 7);
       },
       -101},
      {"QlnTableGetLinkInfo",
       [](int16_t h) {
         char b[8];
         return QlnTableGetLinkInfo(h, "A", b, 7);
       },
       -101},
      {"QlnTableCanModify", [](int16_t h) { return QlnTableCanModify(h); }, -101},
      {"QlnTableGetAccessIndex", [](int16_t h) { return QlnTableGetAccessIndex(h); }, -101},
      {"QlnTableGetAccess",
       [](int16_t h) {
         char b[8];
         return QlnTableGetAccess(h, b, 7);
       },
       -101},
      {"QlnTableGetPrevStr",
       [](int16_t h) {
         char b[8];
         return QlnTableGetPrevStr(h, "A", b, 7);
       },
       -101},
      {"QlnTableGetReal",
       [](int16_t h) {
         double v = 0;
         return QlnTableGetReal(h, "A", &v);
       },
       -101},
      {"QlnTableGetFieldNo", [](int16_t h) { return QlnTableGetFieldNo(h, "A"); }, -101},
      {"QlnTableGetIdInfo",
       [](int16_t h) {
         char b[8];
         return QlnTableGetIdInfo(h, b, 7);
       },
       -101},
      {"QlnTableGetAutoNo", [](int16_t h) { return QlnTableGetAutoNo(h); }, -101},
      {"QlnTableFindRec",
       [](int16_t h) {
         uint8_t exact = 0;
         return QlnTableFindRec(h, "x.ind", "a", &exact);
       },
       -101},
      {"QlnTableFindRec2",
       [](int16_t h) {
         uint8_t record[64] = {};
         uint8_t exact = 0;
         return QlnTableFindRec2(h, "x.ind", record, &exact);
       },
       -101},
      {"QlnTableIsDirty", [](int16_t h) { return QlnTableIsDirty(h); }, -101},
      {"QlnTableStartContinousRead", [](int16_t h) { return QlnTableStartContinousRead(h); }, -101},
      {"QlnTableEndContinousRead", [](int16_t h) { return QlnTableEndContinousRead(h); }, -101},
      {"QlnTableStartProtected", [](int16_t h) { return QlnTableStartProtected(h); }, -101},
      {"QlnTableEndProtected", [](int16_t h) { return QlnTableEndProtected(h); }, -101},
      // Editing, marks, locks, blobs, import and export.
      {"QlnTableAppend", [](int16_t h) { return QlnTableAppend(h); }, -101},
      {"QlnTableAppendDuplicate", [](int16_t h) { return QlnTableAppendDuplicate(h); }, -101},
      {"QlnTableAppendWithIDInfo", [](int16_t h) { return QlnTableAppendWithIDInfo(h, "1"); }, -101},
      {"QlnTableAppendLinked", [](int16_t h) { return QlnTableAppendLinked(h, h); }, -101},
      {"QlnTableAppendConfirm", [](int16_t h) { return QlnTableAppendConfirm(h); }, -101},
      {"QlnTableAppendCancel", [](int16_t h) { return QlnTableAppendCancel(h); }, -101},
      {"QlnTableEdit", [](int16_t h) { return QlnTableEdit(h); }, -101},
      {"QlnTableEditConfirm", [](int16_t h) { return QlnTableEditConfirm(h); }, -101},
      {"QlnTableEditCancel", [](int16_t h) { return QlnTableEditCancel(h); }, -101},
      {"QlnTableDeleteRecord", [](int16_t h) { return QlnTableDeleteRecord(h); }, -101},
      {"QlnTableInitRecord",
       [](int16_t h) {
         uint8_t b[64];
         return QlnTableInitRecord(h, b);
       },
       -101},
      {"QlnTableSetRecord",
       [](int16_t h) {
         static const uint8_t b[64] = {};
         return QlnTableSetRecord(h, b);
       },
       -101},
      {"QlnTableSetRecordField", [](int16_t h) { return QlnTableSetRecordField(h, nullptr, 1, 3, "x", 0); }, -101},
      {"QlnTableSetStr", [](int16_t h) { return QlnTableSetStr(h, "A", "x"); }, -101},
      {"QlnTableSetStrW",
       [](int16_t h) {
         static const uint16_t text[] = {'x', 0};
         return QlnTableSetStrW(h, "A", text);
       },
       -101},
      {"QlnTableDeleteMarkedRecs", [](int16_t h) { return QlnTableDeleteMarkedRecs(h, Progress, 0); }, -101},
      {"QlnTableReplace",
       [](int16_t h) {
         static const uint16_t list[] = {'A', ':', '=', '1', 0};
         return QlnTableReplace(h, nullptr, list, Progress, 0);
       },
       -101},
      {"QlnTableStartCommit", [](int16_t h) { return QlnTableStartCommit(h); }, -101},
      {"QlnTableIsDirtyRecord", [](int16_t h) { return QlnTableIsDirtyRecord(h); }, -101},
      {"QlnTableSetAutoNo", [](int16_t h) { return QlnTableSetAutoNo(h, 1); }, -101},
      {"QlnTableEmpty", [](int16_t h) { return QlnTableEmpty(h); }, -101},
      {"QlnTableCheckReplacement", [](int16_t h) { return QlnTableCheckReplacement(h, "A := 'x'"); }, -101},
      {"QlnTableChangeRelEntry", [](int16_t h) { return QlnTableChangeRelEntry(h, 1, 2, 3); }, -101},
      {"QlnTableBatchMove",
       [](int16_t h) {
         static const int16_t map[] = {1};
         // The same handle is the source and the target, and the map has the one entry that the
         // count announces.
         return QlnTableBatchMove(h, h, "", map, 1, 1, 0, Progress);
       },
       -101},
      {"QlnTableMarkDoubles", [](int16_t h) { return QlnTableMarkDoubles(h, Progress); }, -101},
      {"QlnTableSetFilter",
       [](int16_t h) {
         static const uint16_t text[] = {'1', 0};
         return QlnTableSetFilter(h, text, 1);
       },
       -101},
      {"QlnTableActivateFilter", [](int16_t h) { return QlnTableActivateFilter(h, 1); }, -101},
      {"QlnTableMark",
       [](int16_t h) {
         static const uint16_t text[] = {'1', 0};
         return QlnTableMark(h, text, 1, Progress);
       },
       -101},
      {"QlnTableUnmark", [](int16_t h) { return QlnTableUnmark(h); }, -101},
      {"QlnTableToggleMark", [](int16_t h) { return QlnTableToggleMark(h); }, -101},
      {"QlnTableIsMarked", [](int16_t h) { return QlnTableIsMarked(h, 1); }, 0},
      {"QlnTableGetNumMarks", [](int16_t h) { return QlnTableGetNumMarks(h); }, -101},
      {"QlnTableSortMarkedRecs", [](int16_t h) { return QlnTableSortMarkedRecs(h, "A"); }, -101},
      {"QlnTableSetCallback", [](int16_t h) { return QlnTableSetCallback(h, nullptr); }, -101},
      {"QlnTableLock", [](int16_t h) { return QlnTableLock(h, 2, 0); }, -101},
      {"QlnTableUnlock", [](int16_t h) { return QlnTableUnlock(h, 2); }, -101},
      {"QlnTableGetUsage",
       [](int16_t h) {
         static TQlnTableUsage usage;
         return QlnTableGetUsage(h, &usage);
       },
       -101},
      {"QlnTableInitGetMemo", [](int16_t h) { return QlnTableInitGetMemo(h, "A"); }, -101},
      {"QlnTableGetMemoBlock",
       [](int16_t h) {
         char b[8];
         // Memo and blob blocks get the whole array as their size, not one less as the texts do.
         return QlnTableGetMemoBlock(h, b, 8);
       },
       -101},
      {"QlnTableDoneGetMemo", [](int16_t h) { return QlnTableDoneGetMemo(h); }, -101},
      {"QlnTableInitGetBlob", [](int16_t h) { return QlnTableInitGetBlob(h, "A"); }, -101},
      {"QlnTableGetBlobBlock",
       [](int16_t h) {
         char b[8];
         return QlnTableGetBlobBlock(h, b, 8);
       },
       -101},
      {"QlnTableDoneGetBlob", [](int16_t h) { return QlnTableDoneGetBlob(h); }, -101},
      {"QlnTableInitPutMemo", [](int16_t h) { return QlnTableInitPutMemo(h, "A"); }, -101},
      {"QlnTablePutMemoBlock", [](int16_t h) { return QlnTablePutMemoBlock(h, "x", 1); }, -101},
      {"QlnTableDonePutMemo", [](int16_t h) { return QlnTableDonePutMemo(h); }, -101},
      {"QlnTableInitPutBlob", [](int16_t h) { return QlnTableInitPutBlob(h, "A"); }, -101},
      {"QlnTablePutBlobBlock", [](int16_t h) { return QlnTablePutBlobBlock(h, "x", 1); }, -101},
      {"QlnTableDonePutBlob", [](int16_t h) { return QlnTableDonePutBlob(h); }, -101},
      {"QlnTableExportToQln", [](int16_t h) { return QlnTableExportToQln(h, "sweep", nullptr, Progress); }, -101},
      {"QlnTableExportToSdf",
       [](int16_t h) { return QlnTableExportToSdf(h, "sweep.txt", ',', '"', 1, 0, nullptr, Progress); }, -101},
      {"QlnTableExportToDBase", [](int16_t h) { return QlnTableExportToDBase(h, "sweep.dbf", 0, nullptr, Progress); },
       -101},
      {"QlnTableExportToMyBase", [](int16_t h) { return QlnTableExportToMyBase(h, "sweep.xml", nullptr, Progress); },
       -101},
      {"QlnTableImportFromQln",
       [](int16_t h) {
         static const int16_t map[] = {1};
         // Has to be a valid address but is not checked, as nothing may be imported.
         int32_t errors = 0;
         return QlnTableImportFromQln(h, "sweep", "", 0, 0, map, 1, nullptr, 0, Progress, &errors);
       },
       -101},
      {"QlnTableImportFromSdf",
       [](int16_t h) {
         static const int16_t map[] = {1};
         int32_t errors = 0;
         return QlnTableImportFromSdf(h, "sweep.txt", 0, ',', '"', 1, 0, map, 1, nullptr, 0, Progress, &errors);
       },
       -101},
      {"QlnTableImportFromDBase",
       [](int16_t h) {
         static const int16_t map[] = {1};
         int32_t errors = 0;
         return QlnTableImportFromDBase(h, "sweep.dbf", 0, 0, map, 1, nullptr, 0, Progress, &errors);
       },
       -101},
      // Kept for earlier callers: 0 whatever they are given.
      {"QlnTableGetFormat",
       [](int16_t h) {
         char b[8];
         return QlnTableGetFormat(h, b, 7);
       },
       0},
      {"QlnTableSetFormat", [](int16_t h) { return QlnTableSetFormat(h, "x"); }, 0},
      {"QlnTableGetMaxStrLen", [](int16_t h) { return QlnTableGetMaxStrLen(h, 1); }, 0},
      {"QlnTableGetLine",
       [](int16_t h) {
         char b[8];
         return QlnTableGetLine(h, b, 7);
       },
       0},
      {"QlnTableGeTQlnBrowserCol",
       [](int16_t h) {
         char b[8];
         return QlnTableGeTQlnBrowserCol(h, nullptr, b, 7);
       },
       0},
      {"QlnTableIsInvalidStr",
       [](int16_t h) {
         char b[8];
         return QlnTableIsInvalidStr(h, b, "x");
       },
       0},
  };
}

// A session with the table t (a string column A) open under rel and a
// cursor on it under table.
class EngSweepTables : public ::testing::Test {
 protected:
  void SetUp() override {
    hdl = QlnCreateSession();
    ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
    const TQlnFieldSpec field = qlntest::CField("A", 1, 10);
    ASSERT_EQ(QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
    rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    // The cursor starts on an empty table. Tests that need a record append it themselves.
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
  }
  void TearDown() override {
    // The test of freed cursors deletes the session itself and sets hdl to 0, so that it is not
    // deleted twice here.
    if (hdl > 0) {
      EXPECT_EQ(QlnSessDelete(hdl), 0);
    }
  }
  TempDir dir;
  int16_t hdl = 0;
  int16_t rel = 0;
  int16_t table = 0;
};

// The base field of a column the cursor has, and of columns it lacks:
// those are refused with empty texts, never answered as found.
TEST_F(EngSweepTables, TheBaseFieldOfAColumnTheCursorLacksIsRefused) {
  // Filled with a word that must disappear: only then does an empty text in the loop below prove
  // that the call wrote it. 63 leaves room for the zero in the 64 bytes.
  char tableName[64] = "stale", fieldName[64] = "stale";
  EXPECT_EQ(QlnTableGetBaseField(table, 1, tableName, 63, fieldName, 63), 0);
  EXPECT_EQ(std::string(fieldName), "A");
  // Only the letter is looked for, so the test does not settle in which form the table's name is
  // given.
  EXPECT_NE(std::string(tableName).find('t'), std::string::npos) << tableName;
  // The table has the one column 1, so 0 and 2 are its direct neighbours; -1 and 999 lie far out.
  for (const int16_t column : {int16_t{0}, int16_t{2}, int16_t{-1}, int16_t{999}}) {
    // Set again for each column, since the round before has emptied both texts.
    std::strcpy(tableName, "stale");
    std::strcpy(fieldName, "stale");
    EXPECT_EQ(QlnTableGetBaseField(table, column, tableName, 63, fieldName, 63), QLN_ERR_UNKNOWN_COLUMN) << column;
    EXPECT_EQ(std::string(tableName), "") << column;
    EXPECT_EQ(std::string(fieldName), "") << column;
  }
}

TEST_F(EngSweepTables, EveryRelationFunctionRefusesAHandleOfNoOpenTable) {
  // A closed table, a table of a deleted session and handles out of range.
  const TQlnFieldSpec field = qlntest::CField("A", 1, 10);
  ASSERT_EQ(QlnSessCreateRelation(hdl, "t2", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  // Opened while the fixture's table is open, so it gets a handle of its own. The check for a
  // difference below keeps the close from hitting rel by mistake.
  const int16_t closed = QlnSessOpenRelation(hdl, "t2", nullptr, 0, 0x0F, 0);
  ASSERT_GT(closed, 0);
  ASSERT_NE(closed, rel);
  ASSERT_EQ(QlnRltnClose(closed), 0);
  TempDir otherDir;
  const int16_t other = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(other, otherDir.Path().c_str(), 0), 0);
  ASSERT_EQ(QlnSessCreateRelation(other, "u", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  // Never closed itself: its session is deleted with the table still open, which must make the
  // handle invalid all the same.
  const int16_t gone = QlnSessOpenRelation(other, "u", nullptr, 0, 0x0F, 0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(QlnSessDelete(other), 0);
  // rel + 1 is computed as an int, and a braced list does not allow the silent narrowing back,
  // hence the cast.
  const int16_t handles[] = {0, -1, -32768, 32767, 6401, 6400, static_cast<int16_t>(rel + 1), closed, gone};
  for (const HandleCall& c : RelationCalls())
    for (int16_t h : handles) EXPECT_EQ(c.call(h), c.bad) << c.name << " handle " << h;
  TRltnInfoBlock info;
  TIndexInfoBlock indexInfo;
  // The two info functions return no code, so a refusal can be seen only by the blocks keeping
  // every byte of this pattern. They are filled once and checked after all handles have been
  // tried.
  std::memset(&info, '#', sizeof info);
  std::memset(&indexInfo, '#', sizeof indexInfo);
  for (int16_t h : handles) {
    QlnRltnGetInfo(h, &info);
    QlnIndexGetInfo(h, "x.ind", &indexInfo);
  }
  // Comparing the raw bytes covers the whole block, padding included, without naming its members.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info), sizeof info), std::string(sizeof info, '#'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&indexInfo), sizeof indexInfo),
            std::string(sizeof indexInfo, '#'));
  EXPECT_EQ(QlnRltnRecordCount(rel), 0);  // the good one still answers
}

TEST_F(EngSweepTables, EveryTableFunctionRefusesAHandleOfNoCursor) {
  const int16_t freed = QlnTableCreate(rel);
  ASSERT_GT(freed, 0);
  ASSERT_EQ(QlnTableDelete(freed), 0);
  const int16_t handles[] = {0, -1, -32768, 32767, 256, freed};
  for (const HandleCall& c : TableCalls())
    for (int16_t h : handles) EXPECT_EQ(c.call(h), c.bad) << c.name << " handle " << h;
  for (int16_t h : handles) {
    // Neither of these calls returns anything; they must simply do nothing for a handle without a
    // cursor.
    QlnTableRestore(h);
    QlnTableAttach(h);
  }
  // The handles of a deleted session's cursors are freed with it.
  ASSERT_EQ(QlnSessDelete(hdl), 0);
  // Tells TearDown that the session is gone. It stands before the loop so that it holds however
  // the checks below turn out.
  hdl = 0;
  // Here table is the fixture's own cursor, valid until the session was deleted. It must now
  // answer like a number that was never given out.
  for (const HandleCall& c : TableCalls()) EXPECT_EQ(c.call(table), c.bad) << c.name;
}

// A cursor whose table was closed under it (stale) answers -17 from every
// function that answers a code, reads nothing and changes nothing; freeing
// its handle still works.
TEST_F(EngSweepTables, EveryTableFunctionAnswersMinus17ForAStaleCursor) {
  // One record is stored and confirmed before the table is closed, so that the count at the end
  // would show a record added or removed by the calls in between.
  ASSERT_EQ(QlnTableAppend(table), 0);
  ASSERT_EQ(QlnTableSetStr(table, "A", "kept"), 0);
  ASSERT_EQ(QlnTableAppendConfirm(table), 0);
  ASSERT_EQ(QlnRltnClose(rel), 0);
  for (const HandleCall& c : TableCalls()) {
    // Rows whose refusal is 0 are skipped because they do not return codes. QlnTableDelete is
    // skipped because it would free the handle that the remaining rows and the checks below still
    // need.
    if (c.bad != QLN_ERR_INVALID_TABLE_HANDLE || std::string(c.name) == "QlnTableDelete") continue;
    EXPECT_EQ(c.call(table), QLN_ERR_INVALID_RELATION_HANDLE) << c.name;
  }
  for (const HandleCall& c : ExpressionTableCalls())
    EXPECT_EQ(c.call(table), QLN_ERR_INVALID_RELATION_HANDLE) << c.name;
  // Skipped in the loop because it answers 0 instead of a code, so it is checked here on its own.
  EXPECT_EQ(QlnTableIsMarked(table, 1), 0);
  // The table still holds its one record: nothing above wrote to it.
  const int16_t again = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(again, 0);
  EXPECT_EQ(QlnRltnRecordCount(again), 1);
  // The table is open again at this point, but an old cursor must not attach itself to it: it
  // stays stale until it is deleted.
  EXPECT_EQ(QlnTableGetRecNo(table), QLN_ERR_INVALID_RELATION_HANDLE);  // its slot was reused
  EXPECT_EQ(QlnTableDelete(table), QLN_OK);
  // The code changes from -17 to -101 with the delete: before it the cursor existed without a
  // table, now the handle names no cursor.
  EXPECT_EQ(QlnTableGetRecNo(table), QLN_ERR_INVALID_TABLE_HANDLE);
}

TEST_F(EngSweepTables, NullPointersAreRefusedOrTakenAsEmpty) {
  // The buffer is null while the calls for names still state a size of 10, so the size alone must
  // not lead to a write. For these getters a missing target is no error and the answer stays 0.
  EXPECT_EQ(QlnRltnGetLanguage(rel, nullptr), 0);
  EXPECT_EQ(QlnRltnGetName(rel, nullptr, 10, 1), 0);
  EXPECT_EQ(QlnRltnGetDir(rel, nullptr, 10), 0);
  EXPECT_EQ(QlnRltnGetRelationTableName(rel, nullptr, nullptr, 10), 0);
  EXPECT_EQ(QlnRltnGetMasterLink(rel, rel, nullptr, 10), -32);
  EXPECT_EQ(QlnRltnGetParentRltn(rel, nullptr, 10), 0);
  EXPECT_EQ(QlnRltnGetIndexNames(rel, nullptr, 10), 0);
  // A null index name is treated as an index that does not exist, here and in QlnRltnDeleteIndex
  // below: both answer -16.
  EXPECT_EQ(QlnRltnGetIndexDesc(rel, nullptr, nullptr, 10, 0), -16);
  EXPECT_LT(QlnRltnCreateIndex(rel, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(QlnRltnDeleteIndex(rel, nullptr), -16);
  EXPECT_EQ(QlnRltnGetIndexFileOwner(rel, nullptr, nullptr, 10), -18);
  EXPECT_GT(QlnCheckIndexDescription(rel, nullptr), 0);
  EXPECT_EQ(QlnRltnGetAutoNo(rel, nullptr), -22);  // no record-id index
  EXPECT_EQ(QlnRltnRestructure(rel, nullptr, nullptr, 0, 3, 1, nullptr, nullptr), -21);
  // This call and the next return nothing and only have to come back, the second with its name and
  // its block both null.
  QlnRltnGetInfo(rel, nullptr);
  QlnIndexGetInfo(rel, nullptr, nullptr);

  EXPECT_EQ(QlnTableGetRltnName(table, nullptr, 10, 0), 0);
  EXPECT_EQ(QlnTableCreateRelTable(table, nullptr, nullptr), -22);
  // Null link texts are empty ones: a detail cursor without a link.
  const int16_t linked = QlnTableCreateLinkedTable(table, rel, nullptr, nullptr);
  // The one call here that creates something, so the new cursor is checked and deleted at once.
  EXPECT_GT(linked, 0);
  EXPECT_EQ(QlnTableDelete(linked), 0);
  EXPECT_LE(QlnTableSetAccess(table, nullptr, 0), 0);
  EXPECT_EQ(QlnTableSetIndex(table, nullptr), 0);  // back to record numbers
  EXPECT_EQ(QlnTableSetRange(table, nullptr, nullptr), -15);  // no index access
  EXPECT_EQ(QlnTableSetRangeValues(table, 1, nullptr, nullptr), -15);
  EXPECT_EQ(QlnTableGetRecord(table, nullptr), -203);
  int32_t isNull = 0;
  EXPECT_EQ(QlnTableGetRecordField(table, nullptr, 1, 3, nullptr, 10, &isNull), -203);
  char b[8];
  // The target is real this time and the null flag's address is missing. The table has no record,
  // so either 0 or an error is accepted.
  EXPECT_LE(QlnTableGetRecordField(table, nullptr, 1, 3, b, 7, nullptr), 0);
  EXPECT_LE(QlnTableGetStr(table, nullptr, nullptr, 10), 0);
  EXPECT_EQ(QlnTableGetFieldSpec(table, 1, nullptr), -203);
  EXPECT_EQ(QlnTableGetColumnStamp(table, nullptr), -203);
  EXPECT_EQ(QlnTableGetBaseField(table, 1, nullptr, 10, nullptr, 10), 0);
  EXPECT_LE(QlnTableGetLinkInfo2(table, nullptr, 1, nullptr, 10), 0);
  EXPECT_EQ(QlnTableGetAccess(table, nullptr, 10), 0);
  EXPECT_LE(QlnTableGetPrevStr(table, nullptr, nullptr, 10), 0);
  // The two lines show that the column is looked up first: A exists and gives -23, a null name
  // finds no column and gives -7, although the target is null both times.
  EXPECT_EQ(QlnTableGetReal(table, "A", nullptr), -23);
  EXPECT_EQ(QlnTableGetReal(table, nullptr, nullptr), -7);
  EXPECT_EQ(QlnTableGetFieldNo(table, nullptr), 0);
  EXPECT_EQ(QlnTableGetIdInfo(table, nullptr, 10), 0);
  EXPECT_EQ(QlnTableFindRec(table, nullptr, nullptr, nullptr), -16);
  // The table has no index x.ind, yet the answer is -203 and not the -16 of the line above: the
  // missing record is noticed before the index is looked for.
  EXPECT_EQ(QlnTableFindRec2(table, "x.ind", nullptr, nullptr), -203);
  int16_t error = 0;
  EXPECT_EQ(DateStrToLongInt(nullptr, &error), 0);
  EXPECT_EQ(TimeStrToLongInt(nullptr, nullptr), 0);
  LongIntToDateStr(1, nullptr, 20);
  LongIntToTimeStr(1, nullptr, 20);
  EXPECT_EQ(RealToStr(hdl, 1.5, 2, nullptr, 20), 0);
}

TEST_F(EngSweepTables, EditingCallsTakeNullPointersAndNegativeSizes) {
  EXPECT_EQ(QlnTableInitRecord(table, nullptr), -203);
  EXPECT_EQ(QlnTableSetRecord(table, nullptr), -203);
  EXPECT_EQ(QlnTableSetRecordField(table, nullptr, 1, 3, nullptr, 0), -203);
  EXPECT_EQ(QlnTableSetStr(table, nullptr, nullptr), -7);  // no such column
  EXPECT_EQ(QlnTableSetStrW(table, "A", nullptr), 0);        // an empty text
  // Compares the answers of null and an empty text without fixing the code. Whatever the two calls
  // leave behind, the cancel on the next line must answer 0, so the calls below do not start
  // within an append.
  EXPECT_EQ(QlnTableAppendWithIDInfo(table, nullptr), QlnTableAppendWithIDInfo(table, ""));
  EXPECT_EQ(QlnTableAppendCancel(table), 0);
  EXPECT_EQ(QlnTableReplace(table, nullptr, nullptr, nullptr, 0), -101);  // not the session's primary table
  EXPECT_LT(QlnTableCheckReplacement(table, nullptr), 0);
  EXPECT_EQ(QlnTableSortMarkedRecs(table, nullptr), -98);  // no definition
  EXPECT_EQ(QlnTableBatchMove(table, table, nullptr, nullptr, 1, 1, 0, nullptr), -101);
  // Neither the null map with a count of 1 nor a count of -5 changes the answer: the refusal with
  // -101 comes first.
  EXPECT_EQ(QlnTableBatchMove(table, table, nullptr, nullptr, -5, 1, 0, nullptr), -101);
  EXPECT_LE(QlnTableSetFilter(table, nullptr, 1), 0);
  EXPECT_GE(QlnTableMark(table, nullptr, 1, nullptr), 0);  // every record
  EXPECT_EQ(QlnTableGetUsage(table, nullptr), -203);
  EXPECT_EQ(QlnTableInitGetMemo(table, nullptr), -10);
  EXPECT_EQ(QlnTableInitPutBlob(table, nullptr), -10);
  // The buffer is real and only the size is wrong; the two lines after the loop turn that round.
  // No memo or blob was opened, as both Init calls above failed, so -203 shows that the arguments
  // are judged before that.
  for (int32_t size : {-32768, -1}) {
    char b[8];
    EXPECT_EQ(QlnTableGetMemoBlock(table, b, size), -203);
    EXPECT_EQ(QlnTablePutMemoBlock(table, b, size), -203);
  }
  EXPECT_EQ(QlnTableGetBlobBlock(table, nullptr, 8), -203);
  EXPECT_EQ(QlnTablePutBlobBlock(table, nullptr, 8), -203);
  // Null and empty file names are refused: no file named by its extension
  // alone appears in the current directory.
  EXPECT_EQ(QlnTableExportToQln(table, nullptr, nullptr, nullptr), -204);
  EXPECT_EQ(QlnTableExportToSdf(table, nullptr, ',', '"', 0, 0, nullptr, nullptr), -204);
  EXPECT_EQ(QlnTableExportToDBase(table, nullptr, 0, nullptr, nullptr), -204);
  // An empty name is used here, and once among the imports, so that both ways of giving no name
  // are covered.
  EXPECT_EQ(QlnTableExportToMyBase(table, "", nullptr, nullptr), -204);
  EXPECT_EQ(QlnTableImportFromQln(table, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -205);
  EXPECT_EQ(QlnTableImportFromSdf(table, "", 0, ',', '"', 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -205);
  EXPECT_EQ(QlnTableImportFromDBase(table, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -205);
  const int16_t map[] = {1};
  // Now the file has a name and the map is real, but the count is -1, which must be refused
  // without reading the map.
  EXPECT_EQ(QlnTableImportFromDBase(table, "x.dbf", 0, 0, map, -1, nullptr, 0, nullptr, nullptr), -205);
  for (const char* name : {".txt", ".dbf", ".xml", ".dat"}) EXPECT_FALSE(std::filesystem::exists(name)) << name;
  EXPECT_LT(QlnConvertToDBase(hdl, nullptr, nullptr, nullptr), 0);
  EXPECT_LT(QlnConvertFromDBase(hdl, nullptr, nullptr, nullptr), 0);
}

TEST_F(EngSweepTables, SizesFromNegativeToOneCharacterWriteWithinTheBuffer) {
  // All rows take a 32-bit size so that they fit one table; those whose function wants 16 bits
  // cast it themselves.
  const struct {
    const char* name;
    std::function<int32_t(char*, int32_t)> call;
  } calls[] = {
      {"QlnRltnGetName", [&](char* b, int32_t n) { return QlnRltnGetName(rel, b, n, 0); }},
      {"QlnRltnGetDir", [&](char* b, int32_t n) { return QlnRltnGetDir(rel, b, n); }},
      {"QlnRltnGetRelationTableName",
       [&](char* b, int32_t n) { return QlnRltnGetRelationTableName(rel, "Tags", b, n); }},
      {"QlnRltnGetIndexNames", [&](char* b, int32_t n) { return QlnRltnGetIndexNames(rel, b, n); }},
      {"QlnTableGetRltnName", [&](char* b, int32_t n) { return QlnTableGetRltnName(table, b, n, 1); }},
      {"QlnTableGetAccess", [&](char* b, int32_t n) { return QlnTableGetAccess(table, b, n); }},
      {"QlnTableGetIdInfo", [&](char* b, int32_t n) { return QlnTableGetIdInfo(table, b, n); }},
      {"QlnTableGetBaseField",
       [&](char* b, int32_t n) {
         // The field name goes into a buffer of its own with ample room, so only the table name is
         // squeezed into the tested one.
         char field[64];
         return QlnTableGetBaseField(table, 1, b, n, field, 63);
       }},
      {"QlnTableGetStr",
       [&](char* b, int32_t n) { return QlnTableGetStr(table, "A", b, static_cast<int16_t>(n)); }},
      {"QlnTableGetLinkInfo2",
       [&](char* b, int32_t n) {
         // Column A has no link, so -7 is the expected answer and must pass the common check for a
         // result of at least 0. Adding 7 turns -7 into 0, and min cuts anything higher to 0. A
         // code below it, such as -17, gives -10 and fails.
         return std::min(0, QlnTableGetLinkInfo2(table, nullptr, 1, b, static_cast<int16_t>(n)) + 7);
       }},
      {"LongIntToDateStr",
       [](char* b, int32_t n) {
         // Returns nothing, so the row answers 0 and is judged by the guard bytes alone.
         LongIntToDateStr(20261224, b, static_cast<int16_t>(n));
         return 0;
       }},
      {"LongIntToTimeStr",
       [](char* b, int32_t n) {
         LongIntToTimeStr(600, b, static_cast<int16_t>(n));
         return 0;
       }},
      {"RealToStr", [&](char* b, int32_t n) { return RealToStr(hdl, 12345.678, 3, b, static_cast<int16_t>(n)); }},
  };
  for (const auto& c : calls) {
    // The lowest size is -32768 and not the smallest int32_t, because the casts to int16_t in some
    // rows would turn that one into 0 and the negative case would be lost.
    for (int32_t size : {-32768, -1, 0, 1, 2}) {
      Guarded buffer(size);
      EXPECT_GE(c.call(buffer.data(), size), 0) << c.name << " size " << size;
      EXPECT_TRUE(buffer.Intact()) << c.name << " size " << size;
    }
  }
  // The language name goes into 4 bytes whatever it is.
  Guarded language(3);
  EXPECT_EQ(QlnRltnGetLanguage(rel, language.data()), 0);
  EXPECT_TRUE(language.Intact());
  // A record field never goes past DestSize.
  for (int32_t size : {-1, 0, 1, 2}) {
    Guarded dest(size);
    int32_t isNull = 0;
    // The answer is not checked, since the table has no record to read; only the bytes written
    // count.
    QlnTableGetRecordField(table, nullptr, 1, 3, dest.data(), size, &isNull);
    // Stricter than Intact: the size is the whole room here, with no extra place for a zero. For
    // size 2 the check starts at byte 2, where Intact would start at 3. A negative size starts at
    // 0.
    for (size_t i = static_cast<size_t>(std::max(size, 0)); i < dest.bytes.size(); ++i)
      EXPECT_EQ(dest.bytes[i], '#') << "size " << size << " byte " << i;
  }
}

}  // namespace
