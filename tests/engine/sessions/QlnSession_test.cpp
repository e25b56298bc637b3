#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ChildProcess.h"
#include "EngineLoad.h"
#include "TempDir.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnServices.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlMemory.h"
#include "platform/WinClock.h"
#include "sessions/QlnSession.h"

namespace {

using QlnSession::TQlnSession;
using QlnSession::TSessionList;

// --- The session list

TEST(SessionList, HandlesTakeTheLowestFreeSlot) {
  TSessionList list;
  EXPECT_EQ(list.CreateNewSession(), 1);
  EXPECT_EQ(list.CreateNewSession(), 2);
  EXPECT_EQ(list.CreateNewSession(), 3);
  list.DeleteSession(2);
  EXPECT_FALSE(list.ExistsSessionHdl(2));
  EXPECT_EQ(list.CreateNewSession(), 2);
  EXPECT_EQ(list.CreateNewSession(), 4);
  EXPECT_EQ(list.GetCount(), 4);
}

TEST(SessionList, HandlesThatNameNoSessionAreRefusedWithoutACrash) {
  TSessionList list;
  const int16_t made = list.CreateNewSession();
  EXPECT_GT(list.CreateNewSession(), 0);
  list.DeleteSession(2);
  for (int16_t handle : {int16_t{0}, int16_t{-1}, int16_t{-32768}, int16_t{2}, int16_t{3}, int16_t{32767}}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(list.ExistsSessionHdl(handle));
    EXPECT_FALSE(list.ValidSessionHdl(handle));
    EXPECT_EQ(list.OpenedSession(handle), nullptr);
  }
  // Made but not opened: it exists, but is not valid.
  EXPECT_TRUE(list.ExistsSessionHdl(made));
  EXPECT_FALSE(list.ValidSessionHdl(made));
  EXPECT_EQ(list.OpenedSession(made), nullptr);
  // Outside the list: the list's index error, and the list unchanged.
  for (int16_t handle : {int16_t{0}, int16_t{-1}, int16_t{3}, int16_t{32767}}) {
    SCOPED_TRACE(handle);
    EXPECT_THROW(list.GetSession(handle), rtl::EListError);
    EXPECT_THROW(list.DeleteSession(handle), rtl::EListError);
  }
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetSession(2), nullptr);
  EXPECT_NO_THROW(list.DeleteSession(2));  // an empty slot stays empty
  EXPECT_NE(list.GetSession(made), nullptr);
}

TEST(SessionList, IsMadeWhenTheEngineLoads) {
  ASSERT_NE(QlnSession::Sessions, nullptr);
  const int16_t handle = QlnSession::Sessions->CreateNewSession();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(QlnSession::GetSession(handle), QlnSession::Sessions->GetSession(handle));
  QlnSession::Sessions->DeleteSession(handle);
}

// --- Opening and closing a database

// A container file with one virtual file "a.txt" holding "abc".
void MakeContainer(const std::string& path, int32_t pageSize = vlCompoundFile::DefaultPageSize) {
  vlCompoundFile::TvlCompoundFile container;
  container.SetFileName(path);
  container.SetPageSize(pageSize);
  container.NewFile();
  container.Open();
  const int32_t h = container.CreateFile("a.txt");
  ASSERT_GE(h, 32);
  ASSERT_EQ(container.FileWrite(h, 0, "abc", 3), 3);
  container.CloseFile(h);
  container.Close();
}

std::string ReadVirtualFile(vlFileSystem::TvlFileSystem& fs, const std::string& name) {
  const int32_t h = fs.OpenFile(name, 0);
  if (h < 0) return "<missing>";
  std::string data(static_cast<size_t>(fs.GetFileSize(h)), '\0');
  fs.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size()));
  fs.CloseFile(h);
  return data;
}

// Compiles and evaluates Text with the session's own coder and solver.
double Evaluate(TQlnSession& session, const std::string& text) {
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  EXPECT_EQ(session.Services->Coder->Transform(0, code, tables, rtl::AnsiToWide(text)), 0);
  uint16_t type = 0;
  EXPECT_EQ(session.Services->Solver->Solve(code, type), 0);
  auto* solver = dynamic_cast<QlnSolver::TQlnCoreSolver*>(session.Services->Solver.get());
  return solver != nullptr ? solver->Result.AsDouble() : -1;
}

TEST(Session, OpensADirectory) {
  qlntest::TempDir dir;
  qlntest::WriteHostFile(dir.File("t.txt"), "xyz");
  TSessionList list;
  const int16_t handle = list.CreateNewSession();
  TQlnSession& session = *list.GetSession(handle);
  session.SetLocation(dir.Path());
  ASSERT_EQ(session.Open(handle), 0);

  EXPECT_TRUE(list.ValidSessionHdl(handle));
  EXPECT_EQ(list.OpenedSession(handle), &session);
  EXPECT_EQ(session.GetHandle(), handle);
  EXPECT_FALSE(session.GetIsSingleFile());
  auto& services = *session.Services;
  EXPECT_EQ(services.SessionHandle, handle);
  EXPECT_EQ(services.DatabaseType, QlnServices::dbtDbDirectory);
  EXPECT_EQ(ReadVirtualFile(*services.DataFileSystem, "t.txt"), "xyz");  // relative to the database
  EXPECT_EQ(services.LockFileSystem->GetBaseDirectory(), "");
  EXPECT_EQ(session.GetDecimalChar(), ',');
  EXPECT_EQ(services.CalcRltnHdl(3), (handle - 1) * 256 + 3);
  // The session's own coder and solver, working together.
  EXPECT_NE(dynamic_cast<QlnCoder::TQlnCoreCoder*>(services.Coder.get()), nullptr);
  EXPECT_EQ(Evaluate(session, "1 + 2 * 3"), 7);
  // Its solver reaches the built-in function library.
  EXPECT_EQ(Evaluate(session, "Length(NTimes('ab', 3))"), 6);
  // Its connection identity.
  EXPECT_NE(services.ConnectionId, 0u);
  EXPECT_LE(services.ConnectionId, 2147483646u);
  EXPECT_EQ(services.UserName, std::to_string(services.ConnectionId));
}

TEST(Session, OpensAContainerWithItsLockFilesBesideIt) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  MakeContainer(path);
  TQlnSession session;
  session.SetLocation(path);
  ASSERT_EQ(session.Open(5), 0);

  EXPECT_TRUE(session.GetIsSingleFile());
  auto& services = *session.Services;
  EXPECT_EQ(services.DatabaseType, QlnServices::dbtSingleFile);
  auto* container = dynamic_cast<vlCompoundFile::TvlCompoundFile*>(services.DataFileSystem.get());
  ASSERT_NE(container, nullptr);
  EXPECT_TRUE(container->IsOpen());
  EXPECT_EQ(container->PageSize(), 8192);
  EXPECT_FALSE(container->ReadOnly());
  EXPECT_EQ(ReadVirtualFile(*container, "a.txt"), "abc");
  EXPECT_EQ(services.LockFileSystem->GetBaseDirectory(), dir.Path() + "/");
  EXPECT_EQ(Evaluate(session, "10 div 3"), 3);
}

TEST(Session, OpensAContainerReadOnlyWhenAsked) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  MakeContainer(path, 4096);
  TQlnSession session;
  session.SetLocation(path);
  session.ReadOnly = true;
  ASSERT_EQ(session.Open(1), 0);
  auto& container = dynamic_cast<vlCompoundFile::TvlCompoundFile&>(*session.Services->DataFileSystem);
  EXPECT_TRUE(container.ReadOnly());
  EXPECT_EQ(container.PageSize(), 4096);  // the file's own page size
  EXPECT_THROW(container.CreateFile("b.txt"), rtl::EInOutError);
}

TEST(Session, AnEmptyLocationIsTheCurrentDirectory) {
  TQlnSession session;
  ASSERT_EQ(session.Open(1), 0);
  EXPECT_FALSE(session.GetIsSingleFile());
  EXPECT_EQ(session.Services->DataFileSystem->GetBaseDirectory(), "");
}

TEST(Session, RefusesWhatIsNoDatabase) {
  qlntest::TempDir dir;
  qlntest::WriteHostFile(dir.File("text.qlnd"), "this is no container, only a text\r\n");
  qlntest::WriteHostFile(dir.File("empty.qlnd"), "");
  const struct {
    const char* name;
    std::string location;
  } cases[] = {
      {"missing path", dir.File("nothing/here")},
      {"missing file", dir.File("missing.qlnd")},
      {"text file", dir.File("text.qlnd")},
      {"empty file", dir.File("empty.qlnd")},
      {"wildcards", dir.File("*.qlnd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSessionList list;
    const int16_t handle = list.CreateNewSession();
    TQlnSession& session = *list.GetSession(handle);
    session.SetLocation(c.location);
    EXPECT_EQ(session.Open(handle), -QlnErr::FileNotFound);
    EXPECT_EQ(session.Services, nullptr);
    EXPECT_TRUE(list.ExistsSessionHdl(handle));
    EXPECT_FALSE(list.ValidSessionHdl(handle));
    // Given another location it opens.
    session.SetLocation(dir.Path());
    EXPECT_EQ(session.Open(handle), 0);
    EXPECT_TRUE(list.ValidSessionHdl(handle));
  }
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("text.qlnd")), "this is no container, only a text\r\n");
}

TEST(Session, OpenOnAnOpenSessionIsRefusedAndChangesNothing) {
  qlntest::TempDir dir;
  qlntest::TempDir other;
  TQlnSession session;
  session.SetLocation(dir.Path());
  ASSERT_EQ(session.Open(1), 0);
  QlnServices::TQlnServices* services = session.Services.get();
  const uint32_t id = services->ConnectionId;

  EXPECT_EQ(session.Open(2), -QlnErr::IllegalOperation);
  EXPECT_EQ(session.Services.get(), services);
  EXPECT_EQ(services->SessionHandle, 1);
  EXPECT_EQ(services->ConnectionId, id);
  EXPECT_EQ(services->LastError, -34);
  EXPECT_EQ(services->LastErrorText, "Illegal operation");
  // The location of an open session stays too.
  EXPECT_THROW(session.SetLocation(other.Path()), rtl::EAssertionFailed);
  EXPECT_EQ(session.Location(), dir.Path());
  // Closed but not freed, it still holds its services object.
  EXPECT_EQ(session.Close(), 0);
  EXPECT_EQ(session.Open(1), -QlnErr::IllegalOperation);
}

TEST(Session, TwoSessionsOnOneDirectoryHaveDifferentIdentities) {
  qlntest::TempDir dir;
  TQlnSession a, b;
  a.SetLocation(dir.Path());
  b.SetLocation(dir.Path());
  ASSERT_EQ(a.Open(1), 0);
  ASSERT_EQ(b.Open(2), 0);
  EXPECT_NE(a.Services->ConnectionId, b.Services->ConnectionId);
  EXPECT_NE(a.Services->UserName, b.Services->UserName);
}

// An exclusive session holds its container until it is closed or freed.
TEST(Session, CloseAndDeleteReleaseTheContainer) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  MakeContainer(path);
  TSessionList list;
  auto open = [&](bool exclusive) {
    const int16_t handle = list.CreateNewSession();
    TQlnSession& session = *list.GetSession(handle);
    session.SetLocation(path);
    session.Exclusive = exclusive;
    return std::pair{handle, session.Open(handle)};
  };
  const auto [first, firstResult] = open(true);
  ASSERT_EQ(firstResult, 0);
  // A write through the session reaches the file when the session closes.
  auto& fs = *list.GetSession(first)->Services->DataFileSystem;
  const int32_t h = fs.CreateFile("b.txt");
  ASSERT_GE(h, 32);
  ASSERT_EQ(fs.FileWrite(h, 0, "written", 7), 7);
  fs.CloseFile(h);

  const auto [second, secondResult] = open(false);
  EXPECT_EQ(secondResult, -QlnErr::FileNotFound);

  EXPECT_EQ(list.GetSession(first)->Close(), 0);
  EXPECT_TRUE(list.ValidSessionHdl(first));  // closed, still valid
  EXPECT_FALSE(dynamic_cast<vlCompoundFile::TvlCompoundFile&>(fs).IsOpen());
  ASSERT_EQ(list.GetSession(second)->Open(second), 0);
  EXPECT_EQ(ReadVirtualFile(*list.GetSession(second)->Services->DataFileSystem, "b.txt"), "written");
  list.DeleteSession(second);

  // Deleting an open session closes it.
  const auto [third, thirdResult] = open(true);
  ASSERT_EQ(thirdResult, 0);
  EXPECT_EQ(third, second);
  list.DeleteSession(third);
  EXPECT_EQ(open(true).second, 0);
}

// A container that another process holds for itself cannot be opened;
// once that process lets go, it can.
TEST(Session, AContainerInExclusiveUseByAnotherProcessIsRefused) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  MakeContainer(path);
  qlntest::ChildProcess other;
  ASSERT_EQ(other.Command("cfopen " + path + " exclusive"), "ok");
  TQlnSession session;
  session.SetLocation(path);
  EXPECT_EQ(session.Open(1), -QlnErr::FileNotFound);
  EXPECT_EQ(session.Services, nullptr);
  ASSERT_EQ(other.Command("cfclose"), "ok");
  EXPECT_EQ(session.Open(1), 0);
}

// Freeing the list (as unloading the engine does) closes every session in it.
TEST(Session, FreeingTheListClosesItsSessions) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  MakeContainer(path);
  {
    TSessionList list;
    for (int i = 0; i < 2; ++i) EXPECT_GT(list.CreateNewSession(), 0);
    TQlnSession& session = *list.GetSession(2);
    session.SetLocation(path);
    session.Exclusive = true;
    ASSERT_EQ(session.Open(2), 0);
  }
  TQlnSession again;
  again.SetLocation(path);
  again.Exclusive = true;
  EXPECT_EQ(again.Open(1), 0);
}

// Unloading the engine frees the session list, which closes every session
// in it, and gives the kept work blocks back to the system; loading makes a new list and seeds the random generator, which
// every process starts at the same seed, so that the sessions of two
// processes draw different connection ids.
TEST(EngineLoad, UnloadingClosesEverySessionAndLoadingStartsAfresh) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  MakeContainer(path);
  const int16_t handle = QlnSession::Sessions->CreateNewSession();
  TQlnSession& session = *QlnSession::GetSession(handle);
  session.SetLocation(path);
  session.Exclusive = true;
  ASSERT_EQ(session.Open(handle), 0);
  // A work block given back is kept until the engine goes.
  rtl::FreeBlock(rtl::AllocateBlock(rtl::LargeBlockBytes), rtl::LargeBlockBytes);
  EXPECT_GT(rtl::KeptBlockBytes(), 0u);

  EngineLoad::UnloadEngine();  // the test main's load is the only one
  EXPECT_EQ(QlnSession::Sessions, nullptr);
  EXPECT_EQ(rtl::KeptBlockBytes(), 0u);
  win::SetRandSeed(0);
  EngineLoad::LoadEngine();
  ASSERT_NE(QlnSession::Sessions, nullptr);
  EXPECT_EQ(QlnSession::Sessions->GetCount(), 0);
  EXPECT_NE(win::GetRandSeed(), 0u);

  TQlnSession again;
  again.SetLocation(path);
  again.Exclusive = true;
  EXPECT_EQ(again.Open(1), 0);
}

// --- Keep-alive

class KeepAlive : public ::testing::Test {
 protected:
  // The tick count starts in the upper half, where a signed 32-bit
  // difference to a zero start would be negative.
  KeepAlive() : clock(0x90000000u), installed(&clock) {
    dir = std::make_unique<qlntest::TempDir>();
    session.SetLocation(dir->Path());
    EXPECT_EQ(session.Open(1), 0);
  }
  win::ManualClock clock;
  win::ScopedClock installed;
  std::unique_ptr<qlntest::TempDir> dir;
  TQlnSession session;
};

TEST_F(KeepAlive, TheFirstPassIsNeverHeldBack) {
  EXPECT_TRUE(session.TakeKeepAlivePass());
  EXPECT_FALSE(session.TakeKeepAlivePass());
}

TEST_F(KeepAlive, PassesAreAtLeastASecondApart) {
  ASSERT_TRUE(session.TakeKeepAlivePass());
  clock.Advance(500);
  EXPECT_FALSE(session.TakeKeepAlivePass());
  clock.Advance(500);
  EXPECT_FALSE(session.TakeKeepAlivePass());  // exactly 1000 ms: not yet
  clock.Advance(1);
  EXPECT_TRUE(session.TakeKeepAlivePass());
  clock.Advance(1500);
  EXPECT_TRUE(session.TakeKeepAlivePass());
}

TEST_F(KeepAlive, TheClockMayWrapAndPausesMayBeLong) {
  ASSERT_TRUE(session.TakeKeepAlivePass());
  // Past the wrap of the 32-bit tick count.
  clock.Set(0xFFFFFF00u);
  EXPECT_TRUE(session.TakeKeepAlivePass());
  clock.Set(0x00000100u);  // 512 ms later
  EXPECT_FALSE(session.TakeKeepAlivePass());
  clock.Advance(600);
  EXPECT_TRUE(session.TakeKeepAlivePass());
  // A pause longer than the positive half of a signed 32-bit difference.
  clock.Advance(0x80000010u);
  EXPECT_TRUE(session.TakeKeepAlivePass());
}

TEST_F(KeepAlive, SwitchedOffNothingIsSentAndTheTimeStays) {
  ASSERT_TRUE(session.TakeKeepAlivePass());
  session.Services->SendActive = false;
  clock.Advance(5000);
  EXPECT_FALSE(session.TakeKeepAlivePass());
  session.Services->SendActive = true;
  EXPECT_TRUE(session.TakeKeepAlivePass());  // the last pass is still 5 s ago
  clock.Advance(10);
  EXPECT_FALSE(session.TakeKeepAlivePass());
}

TEST(Session, AnUnopenedSessionSendsNoKeepAlive) {
  TQlnSession session;
  EXPECT_FALSE(session.TakeKeepAlivePass());
  EXPECT_EQ(session.GetHandle(), 0);
  EXPECT_FALSE(session.GetIsSingleFile());
  EXPECT_THROW(session.GetDecimalChar(), rtl::EAssertionFailed);
  EXPECT_TRUE(session.BreakEnabled);
  EXPECT_FALSE(session.UserBreak());
}

}  // namespace
