// The commit thread, and containers shared by real processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ChildProcess.h"
#include "CompoundFileTesting.h"
#include "FailingFileApi.h"
#include "WaitFor.h"
#include "foundation/vlCompoundFile.h"
#include "platform/WinClock.h"

namespace {

using qlntest::ChildProcess;
using qlntest::ContainerTest;
using qlntest::Pattern;
using qlntest::ToHex;
using vlCompoundFile::TvlCompoundFile;
using vlFileSystem::TvlLockResult;
using V = std::vector<std::string>;
const V kThreadClean{"Checking of compound file completed."};

// Waits until the container's commit thread has released its byte locks.
bool WaitForRelease(TvlCompoundFile& cf) {
  return qlntest::WaitFor([&] { return cf.PhysicalLock() == vlCompoundFile::pltNone; });
}

std::string Hex(const std::string& s) { return ToHex(s.data(), s.size()); }

TEST_F(ContainerTest, TheCommitThreadWritesAndReleasesLazily) {
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  int32_t h = cf.CreateFile("lazy.dat");
  ASSERT_EQ(cf.FileWrite(h, 0, "written by the thread", 21), 21);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  ASSERT_TRUE(WaitForRelease(cf));
  TvlCompoundFile other;  // another opener sees it while the handle stays open
  other.SetFileName(path);
  other.Open();
  int32_t g = other.OpenFile("lazy.dat", 0);
  char buffer[32] = {};
  EXPECT_EQ(other.FileRead(g, 0, buffer, 32), 21);
  EXPECT_EQ(std::string(buffer), "written by the thread");
  other.CloseFile(g);
  other.Close();
  cf.CloseFile(h);
}

// A commit that fails in the thread (here: no write reaches the disk) gives
// the container's locks back, is reported by the next call, and the process
// goes on.
TEST_F(ContainerTest, AFailedCommitReleasesTheLocksAndIsReportedOnce) {
  Put("before.dat", "kept");
  Commit();
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  api.Arm(qlntest::fcWrite | qlntest::fcTruncate, 0, true);

  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  int32_t h = cf.CreateFile("lost.dat");
  ASSERT_EQ(cf.FileWrite(h, 0, "needs a new page", 16), 16);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  const bool released = WaitForRelease(cf);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  ASSERT_TRUE(released);

  TvlCompoundFile other;  // the write lock is free again
  other.SetFileName(path);
  other.Open();
  EXPECT_EQ(other.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  EXPECT_TRUE(other.UnlockFile(0, 0, 0, true));
  other.Close();

  EXPECT_EQ(cf.OpenFile("before.dat", 0), -1);  // the report
  EXPECT_EQ(cf.GetLastError(), 29);
  EXPECT_EQ(Get("before.dat"), "kept");  // and only once
  EXPECT_EQ(Get("lost.dat"), "<missing>");
  cf.CloseFile(h);  // the handle of the lost file can still be closed
  cf.Close();
  EXPECT_EQ(Check(), kThreadClean);
}

// --- processes ---------------------------------------------------------------------------

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : path(dir.File("shared.qlnd")) {
    TvlCompoundFile cf;
    cf.SetFileName(path);
    cf.NewFile();
  }
  static void Ok(ChildProcess& child, const std::string& command) {
    std::string reply = child.Command(command);
    ASSERT_TRUE(ChildProcess::IsOk(reply)) << command << " -> " << reply;
  }
  // Writes a whole file through the child and closes it.
  static void PutVia(ChildProcess& child, const std::string& name, const std::string& data) {
    std::string reply = child.Command("cfcreate " + name);
    ASSERT_TRUE(ChildProcess::IsOk(reply)) << reply;
    long long h = ChildProcess::Value(reply);
    Ok(child, "cfwrite " + std::to_string(h) + " 0 " + Hex(data));
    Ok(child, "cfclosefile " + std::to_string(h));
  }
  static std::string GetVia(ChildProcess& child, const std::string& name) {
    std::string reply = child.Command("cfopenfile " + name);
    if (!ChildProcess::IsOk(reply)) return reply;
    std::string h = std::to_string(ChildProcess::Value(reply));
    std::string data = child.Command("cfread " + h + " 0 100000");
    child.Command("cfclosefile " + h);
    return data.size() > 3 ? data.substr(3) : data;
  }
  qlntest::TempDir dir;
  std::string path;
};

TEST_F(ProcessTest, TwoProcessesWriteInTurnAndSeeEachOthersData) {
  ChildProcess a, b;
  Ok(a, "cfopen " + path);
  Ok(b, "cfopen " + path);
  std::string fromA, fromB;
  for (int round = 0; round < 3; ++round) {
    fromA += "A" + std::to_string(round);
    PutVia(a, "a.dat", fromA);
    EXPECT_EQ(GetVia(b, "a.dat"), Hex(fromA));
    fromB += Pattern(5000, static_cast<unsigned>(round));
    PutVia(b, "b.dat", fromB);
    EXPECT_EQ(GetVia(a, "b.dat"), Hex(fromB));
  }
  Ok(a, "cfclose");
  Ok(b, "cfclose");
  EXPECT_EQ(b.Command("cfcheck " + path), "ok " + kThreadClean[0]);
}

TEST_F(ProcessTest, TenReadersAtOnceAnEleventhWaitsAsAWriterDoes) {
  TvlCompoundFile cf;
  cf.SetFileName(path);
  cf.Open();
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int i = 0; i < 10; ++i) readers.push_back(std::make_unique<ChildProcess>());  // they start together
  for (auto& reader : readers) Ok(*reader, "cfopen " + path);
  for (auto& reader : readers) Ok(*reader, "cflock 0");  // each holds one of the ten lock bytes
  {
    TvlCompoundFile late;
    late.SetFileName(path);
    win::ManualClock clock;  // the retries pass at once
    win::ScopedClock scoped(&clock);
    EXPECT_THROW(late.Open(), rtl::EInOutError);  // opening needs the write lock for a moment
  }
  {
    win::ManualClock clock;
    win::ScopedClock scoped(&clock);
    EXPECT_EQ(cf.LockFile(0, 0, 0, false), TvlLockResult::Busy);
    EXPECT_EQ(cf.GetLastError(), 32);
    EXPECT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Busy);
    EXPECT_EQ(cf.GetLastError(), 32);
  }
  Ok(*readers[9], "cfunlock 0");
  Ok(*readers[9], "cfcommit");
  EXPECT_EQ(cf.LockFile(0, 0, 0, false), TvlLockResult::Locked);  // the freed byte
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, false));
  cf.Acquire();
  cf.DoCommit();
  cf.Release();
  for (auto& reader : readers) reader->Kill();  // the readers end, and with them their locks
  EXPECT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  cf.Close();
}

TEST_F(ProcessTest, AKilledProcessLeavesItsLastCommitAndTheOtherGoesOn) {
  ChildProcess survivor;
  Ok(survivor, "cfopen " + path);
  {
    ChildProcess victim;
    Ok(victim, "cfopen " + path);
    PutVia(victim, "committed.dat", "safe");
    Ok(victim, "cflock 1");  // holds the write lock while it dies
    std::string reply = victim.Command("cfcreate uncommitted.dat");
    ASSERT_TRUE(ChildProcess::IsOk(reply));
    Ok(victim, "cfwrite " + std::to_string(ChildProcess::Value(reply)) + " 0 " + Hex(Pattern(20000)));
    victim.Kill();
  }
  EXPECT_EQ(GetVia(survivor, "committed.dat"), Hex("safe"));
  EXPECT_EQ(GetVia(survivor, "uncommitted.dat"), "err 2");
  PutVia(survivor, "after.dat", "goes on");
  EXPECT_EQ(GetVia(survivor, "after.dat"), Hex("goes on"));
  Ok(survivor, "cfclose");
  TvlCompoundFile cf;
  cf.SetFileName(path);
  V findings;
  cf.PerformCheck([&](const std::string& text) { findings.push_back(text); });
  EXPECT_EQ(findings, kThreadClean);
}

// Whole pages written over go to new pages, and the file's chain is relinked
// to them only in the commit: a writer killed after its new bytes reached
// the disk leaves the old bytes to everybody else.
TEST_F(ProcessTest, AWriterKilledWhileWritingOverWholePagesLeavesTheOldBytes) {
  const std::string old = Pattern(6 * vlCompoundFile::DefaultPageSize, 1);
  const std::string fresh = Pattern(old.size(), 2);
  {
    ChildProcess victim;
    Ok(victim, "cfopen " + path);
    PutVia(victim, "big.dat", old);
    PutVia(victim, "small.dat", "small");
    Ok(victim, "cfcommit");
    const auto before = std::filesystem::file_size(path);
    Ok(victim, "cflock 1");  // holds the write access while it dies
    std::string reply = victim.Command("cfopenfile big.dat");
    ASSERT_TRUE(ChildProcess::IsOk(reply)) << reply;
    const std::string h = std::to_string(ChildProcess::Value(reply));
    Ok(victim, "cfwrite " + h + " 0 " + Hex(fresh));
    // Reading them back writes the new pages that wait in memory.
    EXPECT_EQ(victim.Command("cfread " + h + " 0 " + std::to_string(fresh.size())), "ok " + Hex(fresh));
    // Killed mid-operation: the new bytes are on disk beside the old ones.
    ASSERT_GE(std::filesystem::file_size(path), before + fresh.size());
    victim.Kill();
  }
  TvlCompoundFile cf;
  cf.SetFileName(path);
  cf.Open();
  int32_t h = cf.OpenFile("big.dat", 0);
  ASSERT_GE(h, 32);
  std::string data(old.size(), '\0');
  EXPECT_EQ(cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  EXPECT_EQ(data, old);
  // The next writer moves them again, and commits.
  EXPECT_EQ(cf.FileWrite(h, 0, fresh.data(), static_cast<int32_t>(fresh.size())), static_cast<int32_t>(fresh.size()));
  cf.CloseFile(h);
  cf.Close();
  V findings;
  cf.PerformCheck([&](const std::string& text) { findings.push_back(text); });
  EXPECT_EQ(findings, kThreadClean);
  ChildProcess reader;
  Ok(reader, "cfopen " + path);
  EXPECT_EQ(GetVia(reader, "big.dat"), Hex(fresh));
  EXPECT_EQ(GetVia(reader, "small.dat"), Hex("small"));
}

}  // namespace
