// Stress program: writers beside writers that write in a loop, with the lock
// file's waits as they are (4 to 13 seconds). Two processes write in a tight
// loop, each write holding the semaphore for 10 ms; the test process and a
// third process want to write now and then. No wait may be refused, and
// the program prints how long the waits took. Not a ctest test: its claim
// is about time. Takes the test program's options (--gtest_repeat and so
// on).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "foundation/QlnNet.h"
#include "foundation/vlFileSystem.h"

namespace {

using qlntest::ChildProcess;

TEST(LockFileStress, WriterBesideLoopingWritersIsNeverRefused) {
  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  const std::string table = dir.File("t.dat"), stop = dir.File("stop");
  std::vector<std::unique_ptr<ChildProcess>> loopers;
  for (uint32_t id : {1u, 2u, 4u}) {
    loopers.push_back(std::make_unique<ChildProcess>());
    ASSERT_EQ(loopers.back()->Command("net-login " + table + " " + std::to_string(id) + " LOOP"), "ok");
  }
  // Two loop without a break, the third writes once every 50 ms or so.
  loopers[0]->Send("net-loop " + stop + " 10");
  loopers[1]->Send("net-loop " + stop + " 10");
  struct Stop {
    ~Stop() { qlntest::WriteHostFile(path, ""); }
    std::string path;
  } stopLoops{stop};
  QlnNet::TQlnLockFile lf(&fs);
  lf.NetMode = true;
  ASSERT_EQ(lf.LogIn("t.dat", false, 3, "TEST"), 0);
  std::chrono::duration<double, std::milli> longest{0}, total{0};
  constexpr int kWrites = 400;
  int refused = 0;
  for (int i = 0; i < kWrites; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int16_t r = lf.WaitWrite();
    const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, waited);
    total += waited;
    if (r != 0) {
      ++refused;
      continue;
    }
    EXPECT_EQ(lf.EndWrite(), 0);
    if (i % 4 == 0) {
      EXPECT_EQ(loopers[2]->Command("net-waitwrite"), "ok");
      EXPECT_EQ(loopers[2]->Command("net-endwrite"), "ok");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  qlntest::WriteHostFile(stop, "");
  int loopRefused = 0, loopWrites = 0;
  for (int k = 0; k < 2; ++k) {
    std::istringstream reply(loopers[static_cast<size_t>(k)]->Reply("net-loop"));
    std::string ok;
    int writes = 0, n = -1;
    reply >> ok >> writes >> n;
    EXPECT_EQ(ok, "ok");
    loopWrites += writes;
    loopRefused += n;
  }
  std::cout << "writes beside two looping writers: " << kWrites << ", mean wait " << total.count() / kWrites
            << " ms, longest " << longest.count() << " ms, refused " << refused << "; the loops wrote "
            << loopWrites << " times, refused " << loopRefused << "\n";
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(loopRefused, 0);
  lf.LogOut();
}

}  // namespace
