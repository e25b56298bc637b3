// Every exported function of the engine interface against what a careless
// or hostile caller passes: handles that name no open session, null
// pointers, zero and negative sizes and one-character buffers. Each answers
// its code and writes nothing outside the buffer it was given (the
// sanitizers watch the rest).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "sessions/QlnSession.h"
#include "sql/quillon.h"

namespace {

using qlntest::TempDir;

// A buffer with guard bytes after the Size + 1 characters a call may write.
struct Guarded {
  explicit Guarded(int32_t size) : size(size), bytes(static_cast<size_t>(size < 0 ? 0 : size) + 9, '#') {}
  char* data() { return bytes.data(); }
  // Nothing written past Size + 1 (or at all for a negative size).
  bool Intact() const {
    const size_t from = size < 0 ? 0 : static_cast<size_t>(size) + 1;
    for (size_t i = from; i < bytes.size(); ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  int32_t size;
  std::vector<char> bytes;
};

struct SessionCall {
  const char* name;
  std::function<int32_t(int16_t)> call;
};

int16_t PasswordCallback(int16_t, const char*, char*, int32_t*) { return 0; }

// Every function that takes a session handle, called with harmless
// arguments.
std::vector<SessionCall> SessionCalls() {
  static TQlnNetParams params;
  QlnGetDefaultNetParams(&params);
  return {
      {"QlnSessClose", [](int16_t h) { return QlnSessClose(h); }},
      {"QlnSessDelete", [](int16_t h) { return QlnSessDelete(h); }},
      {"QlnSessIsSingleFile", [](int16_t h) { return QlnSessIsSingleFile(h); }},
      {"QlnSessSetNetParams", [](int16_t h) { return QlnSessSetNetParams(h, &params); }},
      {"QlnSessSetPasswordCallback", [](int16_t h) { return QlnSessSetPasswordCallback(h, PasswordCallback); }},
      {"QlnSessSetSystemSettings", [](int16_t h) { return QlnSessSetSystemSettings(h, 4096, 512); }},
      {"QlnSessGetLastError",
       [](int16_t h) {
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
      {"QlnSetProjectDir", [](int16_t h) { return QlnSetProjectDir(h, "p"); }},
      {"QlnStopSend", [](int16_t h) { return QlnStopSend(h); }},
      {"QlnContSend", [](int16_t h) { return QlnContSend(h); }},
      {"QlnEnableBreak", [](int16_t h) { return QlnEnableBreak(h, 1); }},
      {"QlnGetErrorCheck", [](int16_t h) { return QlnGetErrorCheck(h); }},
  };
}

TEST(EngSweep, EverySessionFunctionRefusesAHandleOfNoOpenSession) {
  TempDir dir;
  const int16_t unopened = QlnCreateSession();
  const int16_t failed = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(failed, dir.File("missing").c_str(), 0), -58);
  const int16_t deleted = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(deleted, dir.Path().c_str(), 0), 0);
  ASSERT_EQ(QlnSessDelete(deleted), 0);
  const int16_t handles[] = {0, -1, -32768, 32767, 256, unopened, failed, deleted};
  for (const SessionCall& c : SessionCalls())
    for (int16_t h : handles) EXPECT_EQ(c.call(h), -105) << c.name << " handle " << h;
  // QlnSessOpen checks only that the session exists.
  for (int16_t h : {0, -1, 32767, static_cast<int>(deleted)}) EXPECT_EQ(QlnSessOpen(h, dir.Path().c_str(), 0), -105);
  EXPECT_EQ(QlnSessDelete(unopened), -105);  // not open: only QlnSessOpen accepts it
  EXPECT_EQ(QlnSessOpen(unopened, dir.Path().c_str(), 0), 0);
  EXPECT_EQ(QlnSessDelete(unopened), 0);
  EXPECT_EQ(QlnSessOpen(failed, dir.Path().c_str(), 0), 0);
  EXPECT_EQ(QlnSessDelete(failed), 0);
}

TEST(EngSweep, AClosedSessionStillAnswersAndDeletes) {
  TempDir dir;
  const int16_t h = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(h, dir.Path().c_str(), 0), 0);
  ASSERT_EQ(QlnSessClose(h), 0);
  // Every call on the closed session answers without crashing.
  for (const SessionCall& c : SessionCalls()) {
    if (std::string(c.name) == "QlnSessDelete") continue;
    const int32_t r = c.call(h);
    EXPECT_GE(r, -203) << c.name;  // an interface code, the engine's failure caught
  }
  EXPECT_EQ(QlnSessDelete(h), 0);
  EXPECT_EQ(QlnSessGetNumRelations(h), -105);
}

class EngSweepOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    hdl = QlnCreateSession();
    ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
    qlntest::WriteHostFile(dir.File("a.dat"), "");
  }
  void TearDown() override { EXPECT_EQ(QlnSessDelete(hdl), 0); }
  TempDir dir;
  int16_t hdl = 0;
};

TEST_F(EngSweepOpen, NullPointersAreRefusedOrTakenAsEmpty) {
  int16_t error = 5;
  EXPECT_EQ(QlnSessGetLastError(hdl, nullptr, nullptr, 10), 0);
  EXPECT_EQ(QlnSessGetLastError(hdl, &error, nullptr, 10), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(QlnSessSetNetParams(hdl, nullptr), -203);
  EXPECT_EQ(QlnSessSetPasswordCallback(hdl, nullptr), 0);
  EXPECT_EQ(QlnSessGetTableNames(hdl, nullptr, 50), 7);
  EXPECT_EQ(QlnSessFindRltnHdl(hdl, nullptr), 0);
  EXPECT_EQ(QlnSessOpenRelation(hdl, nullptr, nullptr, 0, 15, 1), -1);
  EXPECT_LT(QlnSessCheckStaticLink(hdl, nullptr), 0);
  EXPECT_EQ(QlnSetProjectDir(hdl, nullptr), 0);
  EXPECT_EQ(QlnCreateDatabaseFile(nullptr, 4096), -54);
  EXPECT_EQ(QlnSessCreateRelation(hdl, nullptr, nullptr, nullptr, 0, 3, 1, nullptr, 0), -14);
  EXPECT_LT(QlnSessDeleteRelation(hdl, nullptr, nullptr, 0), 0);
  EXPECT_LT(QlnRenameDatFile(hdl, nullptr, nullptr, nullptr, 0), 0);
  QlnGetDefaultNetParams(nullptr);
  QlnGetErrorMsg(0, nullptr, 10);
  const int16_t other = QlnCreateSession();
  EXPECT_EQ(QlnSessOpen(other, nullptr, 0), -58);
  EXPECT_EQ(QlnSessOpen(other, dir.Path().c_str(), 0), 0);
  EXPECT_EQ(QlnSessDelete(other), 0);
}

TEST_F(EngSweepOpen, SizesFromNegativeToOneCharacterWriteWithinTheBuffer) {
  // Give the session a last error to hand out.
  ASSERT_EQ(QlnSessOpenRelation(hdl, "missing", "", 0, 15, 0), -1);
  const struct {
    const char* name;
    std::function<int32_t(char*, int32_t)> call;
  } calls[] = {
      {"QlnGetErrorMsg",
       [](char* b, int32_t n) {
         QlnGetErrorMsg(-12, b, n);
         return 0;
       }},
      {"QlnSessGetTableNames", [&](char* b, int32_t n) { return QlnSessGetTableNames(hdl, b, n); }},
      {"QlnSessGetLastError",
       [&](char* b, int32_t n) {
         int16_t error = 0;
         EXPECT_EQ(QlnSessOpenRelation(hdl, "missing", "", 0, 15, 0), -1);
         return QlnSessGetLastError(hdl, &error, b, n);
       }},
  };
  for (const auto& c : calls) {
    for (int32_t size : {-2147483647 - 1, -1, 0, 1, 2}) {
      Guarded buffer(size);
      const int32_t r = c.call(buffer.data(), size);
      EXPECT_GE(r, 0) << c.name << " size " << size;
      EXPECT_TRUE(buffer.Intact()) << c.name << " size " << size;
      // Within the Size + 1 characters: a text and its zero, or nothing
      // at all (the table list with Size 0).
      if (size >= 0 && std::memchr(buffer.data(), 0, static_cast<size_t>(size) + 1) == nullptr) {
        EXPECT_EQ(buffer.bytes, Guarded(size).bytes) << c.name << " size " << size;
      }
    }
  }
}

TEST_F(EngSweepOpen, SizeArgumentsOutsideWhatTheFilesAllowAreRefused) {
  for (uint16_t size : {0, 1, 2, 255, 1023, 1025, 4095, 40000, 65535})
    EXPECT_EQ(QlnSessSetSystemSettings(hdl, size, 512), -19) << size;
  for (uint16_t size : {0, 1, 4, 254, 510, 32769, 40000, 65535})
    EXPECT_EQ(QlnSessSetSystemSettings(hdl, 4096, size), -19) << size;
  for (uint16_t size : {0, 1, 1024, 2047, 2049, 6000, 65535})
    EXPECT_EQ(QlnCreateDatabaseFile(dir.File("x.qlnd").c_str(), size), -54) << size;
  EXPECT_EQ(QlnCreateDatabaseFile(dir.File("x.qlnd").c_str(), 32768), 0);
}

TEST(EngSweep, SessionsWithoutRelationHandlesAnswerNone) {
  TempDir dir;
  std::vector<int16_t> handles;
  while ((handles.empty() || handles.back() < 26) && handles.size() < 100) handles.push_back(QlnCreateSession());
  ASSERT_GE(handles.back(), 26);
  const int16_t last = handles.back();
  ASSERT_EQ(QlnSessOpen(last, dir.Path().c_str(), 0), 0);
  EXPECT_EQ(QlnSessGetRltnHdl(last, 0), last == 26 ? 6400 : 0);
  EXPECT_EQ(QlnSessGetRltnHdl(last, 62), 0);
  EXPECT_EQ(QlnSessOpenRelation(last, "x", "", 0, 15, 0), -1);
  EXPECT_EQ(QlnSessDelete(last), 0);
  for (int16_t h : handles)
    if (h != last) QlnSession::Sessions->DeleteSession(h);
}

}  // namespace
