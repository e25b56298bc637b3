// Child program of the multi-process tests: carries out one command per line
// of standard input through the platform layer and answers one line on
// standard output. The protocol is described in ChildProcess.h.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ContainerStress.h"
#include "ExprSession.h"
#include "Hex.h"
#include "IndexCheck.h"
#include "RestructureRounds.h"
#include "TableRecords.h"
#include "TakeEachFile.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/Discard.h"
#include "platform/WinFiles.h"
#include "foundation/QlnServices.h"
#include "expressions/UserText.h"
#include "sessions/QlnBrowser.h"
#include "platform/CodePages.h"
#include "EngineLoad.h"
#include "sessions/QlnFullTextBuild.h"
#include "sessions/QlnFullTextSearch.h"
#include "sessions/QlnSession.h"
#include "sql/QlnImportExport.h"
#include "sql/quillon.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

std::string Err() { return "err " + std::to_string(win::GetLastError()); }

// The container of the "cf..." commands; one per child.
std::unique_ptr<vlCompoundFile::TvlCompoundFile> container;

std::string ContainerErr() { return "err " + std::to_string(container->GetLastError()); }

// One step of a stress transaction on the container; false on failure.
bool StressStep(int writer, const qlntest::stress::Step& step) {
  using qlntest::stress::SlotName;
  vlCompoundFile::TvlCompoundFile& cf = *container;
  std::string name = SlotName(writer, step.slot);
  auto write = [&](int32_t h, int64_t pos) {
    std::string bytes = qlntest::stress::Bytes(static_cast<size_t>(step.size), step.seed);
    auto count = static_cast<int32_t>(bytes.size());
    return cf.FileWrite(h, pos, bytes.data(), count) == count;
  };
  switch (step.kind) {
    case 'c': {
      int32_t h = cf.CreateFile(name);
      bool ok = h >= 0 && write(h, 0);
      if (h >= 0) cf.CloseFile(h);
      return ok;
    }
    case 'p':
    case 't': {
      int32_t h = cf.OpenFile(name, 0);
      bool ok = h >= 0 && (step.kind == 'p' ? write(h, step.pos) : cf.SetFileSize(h, step.size));
      if (h >= 0) cf.CloseFile(h);
      return ok;
    }
    case 'r':
      return cf.RenameFile(name, SlotName(writer, step.other));
    default:
      return cf.DeleteFile(name);
  }
}

// The writer's side of a stress round (ContainerStress.h): transactions on
// the writer's files of the open container until the stop file exists.
// Answers "ok <transactions committed>" or "err <what failed>".
std::string ContainerStress(const std::string& logPath, const std::string& stopPath, int writer, uint32_t seed) {
  namespace stress = qlntest::stress;
  vlCompoundFile::TvlCompoundFile& cf = *container;
  // The files as the container holds them now.
  stress::Model model;
  for (int slot = 0; slot < stress::Slots; ++slot) {
    int32_t h = cf.OpenFile(stress::SlotName(writer, slot), 0);
    if (h < 0) continue;
    std::string data(static_cast<size_t>(cf.GetFileSize(h)), '\0');
    if (cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size())) != static_cast<int32_t>(data.size()))
      return "err read " + std::to_string(cf.GetLastError());
    cf.CloseFile(h);
    model[static_cast<size_t>(slot)] = std::move(data);
  }
  std::FILE* log = std::fopen(logPath.c_str(), "a");
  if (log == nullptr) return "err log";
  std::mt19937 rng(seed);
  int committed = 0;
  std::string failure;
  while (failure.empty() && win::GetFileAttributes(stopPath) == win::INVALID_FILE_ATTRIBUTES) {
    auto lock = cf.LockFile(0, 0, 0, true);
    if (lock == vlFileSystem::TvlLockResult::Busy) continue;
    if (lock != vlFileSystem::TvlLockResult::Locked) {
      failure = "lock " + std::to_string(cf.GetLastError());
      break;
    }
    stress::Model next = model;
    std::vector<stress::Step> steps = stress::RandomTransaction(next, rng);
    std::fputs(("B " + stress::Format(steps) + "\n").c_str(), log);
    std::fflush(log);
    for (const auto& step : steps) {
      if (!StressStep(writer, step)) {
        failure = "step " + std::string(1, step.kind) + " " + std::to_string(cf.GetLastError());
        break;
      }
    }
    cf.UnlockFile(0, 0, 0, true);
    try {
      cf.Acquire();
      cf.DoCommit();
      cf.Release();
    } catch (const std::exception& e) {
      cf.Release();
      failure = std::string("commit ") + e.what();
    }
    if (!failure.empty()) break;
    std::fputs("A\n", log);
    std::fflush(log);
    model = std::move(next);
    ++committed;
  }
  std::fclose(log);
  return failure.empty() ? "ok " + std::to_string(committed) : "err " + failure;
}

// Container commands (see ChildProcess.h); nullopt for other commands.
std::optional<std::string> RunContainer(const std::string& cmd, std::istringstream& in) {
  if (cmd == "cfnew" || cmd == "cfopen") {
    std::string path, flag;
    int32_t pageSize = vlCompoundFile::DefaultPageSize;
    in >> path;
    container = std::make_unique<vlCompoundFile::TvlCompoundFile>();
    container->SetFileName(path);
    if (cmd == "cfnew") {
      in >> pageSize;
      container->SetPageSize(pageSize);
      container->NewFile();
      return "ok";
    }
    while (in >> flag) {
      if (flag == "readonly") container->SetReadOnly(true);
      if (flag == "exclusive") container->SetExclusive(true);
    }
    container->Open();
    return "ok";
  }
  if (cmd == "cfcheck") {
    std::string path, findings;
    in >> path;
    vlCompoundFile::TvlCompoundFile check;
    check.SetFileName(path);
    check.PerformCheck([&](const std::string& text) { findings += (findings.empty() ? "" : "|") + text; });
    return "ok " + findings;
  }
  if (cmd.rfind("cf", 0) != 0) return std::nullopt;
  if (!container) return "err no-container";
  if (cmd == "cfclose") {
    container->Close();
    return "ok";
  }
  if (cmd == "cfcreate" || cmd == "cfopenfile") {
    std::string name;
    in >> name;
    int32_t h = cmd == "cfcreate" ? container->CreateFile(name) : container->OpenFile(name, 0);
    return h < 0 ? ContainerErr() : "ok " + std::to_string(h);
  }
  if (cmd == "cfclosefile") {
    int32_t h;
    in >> h;
    container->CloseFile(h);
    return "ok";
  }
  if (cmd == "cfwrite") {
    int32_t h;
    int64_t pos;
    std::string hex;
    in >> h >> pos >> hex;
    auto bytes = qlntest::FromHex(hex);
    int32_t n = container->FileWrite(h, pos, bytes.data(), static_cast<int32_t>(bytes.size()));
    return n < 0 ? ContainerErr() : "ok " + std::to_string(n);
  }
  if (cmd == "cfread") {
    int32_t h, count;
    int64_t pos;
    in >> h >> pos >> count;
    std::vector<unsigned char> buf(static_cast<size_t>(count > 0 ? count : 0));
    int32_t n = container->FileRead(h, pos, buf.data(), count);
    return n < 0 ? ContainerErr() : "ok " + qlntest::ToHex(buf.data(), static_cast<size_t>(n));
  }
  if (cmd == "cfsize") {
    int32_t h;
    in >> h;
    int64_t size = container->GetFileSize(h);
    return size < 0 ? ContainerErr() : "ok " + std::to_string(size);
  }
  if (cmd == "cflock" || cmd == "cfunlock") {
    int exclusive = 0;
    in >> exclusive;
    if (cmd == "cfunlock") {
      container->UnlockFile(0, 0, 0, exclusive != 0);
      return "ok";
    }
    auto result = container->LockFile(0, 0, 0, exclusive != 0);
    if (result == vlFileSystem::TvlLockResult::Locked) return "ok";
    return "err " + std::to_string(container->GetLastError());
  }
  if (cmd == "cfcommit") {
    container->Acquire();
    container->DoCommit();
    container->Release();
    return "ok";
  }
  if (cmd == "cfstress") {
    std::string log, stop;
    int writer = 0;
    uint32_t seed = 0;
    in >> log >> stop >> writer >> seed;
    return ContainerStress(log, stop, writer, seed);
  }
  return "err unknown-command";
}

// A clock whose pauses take a fraction of their time: the tick count still
// advances by the full pause, so waits give up after the same number of
// checks, only sooner.
// Divisor 0: the clock stands still (a wait never runs out) and pauses
// take their full time.
class ScaledClock : public win::Clock {
 public:
  explicit ScaledClock(uint32_t divisor) : divisor_(divisor) {}
  uint32_t TickCount() override {
    if (divisor_ == 0) return 0;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + extra_;
  }
  void Sleep(uint32_t ms) override {
    const uint32_t divisor = divisor_ == 0 ? 1 : divisor_;
    std::this_thread::sleep_for(std::chrono::microseconds(1000ull * ms / divisor));
    extra_ += ms - ms / divisor;
  }

 private:
  uint32_t divisor_;
  uint32_t extra_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The session of the lock-file commands (one per child).
struct NetSession {
  std::unique_ptr<ScaledClock> clock;
  vlFileSystem::TvlOSFileSystem fileSystem;
  QlnNet::TQlnLockFile lockFile{&fileSystem};
};
NetSession& Net() {
  static NetSession session;
  return session;
}

std::string Code(int32_t code) { return code == 0 ? "ok" : "err " + std::to_string(code); }

// Takes the write semaphore; with upgrade as an upgrade of a read (an
// upgrade that gives up ends its read, so that another can go on).
int16_t TakeWrite(QlnNet::TQlnLockFile& lf, bool upgrade) {
  if (!upgrade) return lf.WaitWrite();
  if (int16_t r = lf.WaitRead(); r != 0) return r;
  int16_t r = lf.WaitWrite();
  if (r != 0) QlnResult::Discard(lf.EndRead(), QlnNet::ReleaseOwed);
  return r;
}

// Writers add 1 to both 32-bit counters of the file, one after the other;
// readers check that the two are equal. With upgrade the writers read
// first and upgrade. Answers the writes done, the inconsistent reads and
// the waits that gave up (and were tried again).
std::string Stress(const std::string& counterPath, int iterations, bool upgrade) {
  auto& lf = Net().lockFile;
  win::Handle h = win::FileOpen(counterPath, win::fmOpenReadWrite | win::fmShareDenyNone);
  if (h < 0) return Err();
  int writes = 0, inconsistent = 0, retries = 0;
  for (int i = 0; i < iterations; ++i) {
    const bool write = i % 2 == 0;
    int16_t r;
    while ((r = write ? TakeWrite(lf, upgrade) : lf.WaitRead()) == -103) {
      lf.DecWaiters();  // a refused wait leaves its waiter mark to the caller
      ++retries;
    }
    if (r != 0) return Code(r);
    int32_t counters[2] = {};
    if (win::FileReadAt(h, 0, counters, sizeof counters) != sizeof counters) return "read failed";
    if (write) {
      ++counters[0];
      ++counters[1];
      if (win::FileWriteAt(h, 0, &counters[0], 4) != 4) return "write failed";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (win::FileWriteAt(h, 4, &counters[1], 4) != 4) return "write failed";
      ++writes;
      r = lf.EndWrite();
      if (r == 0 && upgrade) r = lf.EndRead();
    } else {
      if (counters[0] != counters[1]) ++inconsistent;
      r = lf.EndRead();
    }
    if (r != 0) return Code(r);
  }
  if (!win::FileClose(h)) return "close failed";
  return "ok " + std::to_string(writes) + " " + std::to_string(inconsistent) + " " + std::to_string(retries);
}

// Writes in a loop, like a session appending record after record: each
// write holds the semaphore for holdMs and the next follows at once, until
// the stop file exists. Answers the writes and the waits that were refused.
std::string WriteLoop(const std::string& stopPath, int holdMs) {
  auto& lf = Net().lockFile;
  int writes = 0, refused = 0;
  while (win::GetFileAttributes(stopPath) == win::INVALID_FILE_ATTRIBUTES) {
    if (int16_t r = lf.WaitWrite(); r != 0) {
      if (r != -103) return Code(r);
      ++refused;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    if (int16_t r = lf.EndWrite(); r != 0) return Code(r);
    ++writes;
  }
  return "ok " + std::to_string(writes) + " " + std::to_string(refused);
}

std::string RunNet(const std::string& cmd, std::istringstream& in) {
  auto& lf = Net().lockFile;
  if (cmd == "net-clock") {
    uint32_t divisor = 1;
    in >> divisor;
    Net().clock = std::make_unique<ScaledClock>(divisor);
    win::SetClock(Net().clock.get());
    return "ok";
  }
  if (cmd == "net-login") {
    std::string path, name;
    uint32_t id = 0;
    in >> path >> id >> name;
    lf.NetMode = true;
    return Code(lf.LogIn(path, false, id, name));
  }
  if (cmd == "net-logout") return Code(lf.LogOut());
  if (cmd == "net-waitread") return Code(lf.WaitRead());
  if (cmd == "net-waitwrite") return Code(lf.WaitWrite());
  if (cmd == "net-endread") return Code(lf.EndRead());
  if (cmd == "net-endwrite") return Code(lf.EndWrite());
  if (cmd == "net-checkwrite") return std::string("ok ") + (lf.CheckWrite() ? "1" : "0");
  if (cmd == "net-checkuser") return Code(lf.CheckUser());
  if (cmd == "net-users") return "ok " + std::to_string(lf.NetUsers());
  if (cmd == "net-send") {
    int32_t n = 10;
    in >> n;
    lf.Send(n);
    return "ok";
  }
  if (cmd == "net-flag") {
    int flag = 0, take = 0;
    in >> flag >> take;
    return Code(lf.SetFlag(static_cast<QlnNet::Flags>(flag), take != 0, false));
  }
  if (cmd == "net-release-failing") {
    // net-release-failing <0 read|1 F_Auto|2 F_Memo>: gives the read
    // semaphore or the sub-lock up while every write to a file fails, so
    // that the release stays owed -> ok <its result> <1 when a release is
    // owed now>.
    class FailWrites : public win::SystemFileApi {
     public:
      int32_t WriteAt(win::Handle, int64_t, const void*, int32_t, bool) override { return Fail(); }
      int32_t Write(win::Handle, const void*, int32_t) override { return Fail(); }

     private:
      static int32_t Fail() {
        win::SetLastError(win::ERROR_DISK_FULL);
        return -1;
      }
    };
    int what = 0;
    in >> what;
    FailWrites failing;
    int16_t r = 0;
    {
      win::ScopedFileApi scoped{&failing};
      r = what == 0 ? lf.EndRead() : lf.SetFlag(static_cast<QlnNet::Flags>(what), false, false);
    }
    return "ok " + std::to_string(r) + " " + (QlnNet::TQlnLockFile::AnyReleaseOwed() ? "1" : "0");
  }
  if (cmd == "net-edit") {
    int32_t rec = 0;
    in >> rec;
    return Code(lf.CheckEdit(rec));
  }
  if (cmd == "net-loop") {
    std::string stop;
    int holdMs = 1;
    in >> stop >> holdMs;
    return WriteLoop(stop, holdMs);
  }
  if (cmd == "net-stress") {
    std::string path;
    int iterations = 0, upgrade = 0;
    in >> path >> iterations >> upgrade;
    return Stress(path, iterations, upgrade != 0);
  }
  return "err unknown-command";
}

// Where the long table commands report their progress ("progress"): the
// number of steps done, as decimal text, rewritten after every step.
std::string progressFile;
void Progress(int32_t done) {
  if (progressFile.empty()) return;
  const std::string text = std::to_string(done) + "\n";
  const win::Handle h = win::FileCreate(progressFile);
  if (h == win::INVALID_HANDLE_VALUE) return;
  // A step the parent does not see yet is seen at the next one.
  rtl::Discard(win::FileWrite(h, text.data(), static_cast<int32_t>(text.size())), "the next step writes it again");
  rtl::Discard(win::FileClose(h), "the next step writes it again");
}

// Stalls for good at the k-th file write or size change (k above 0) of
// the thread that made it, "ok stalled" going out first, so that a test can
// kill the child there; counts them (a journal emptied is cut, which writes
// no byte). Writes of other threads (a container's commit thread, whose
// passes come when they come) are neither counted nor stalled: the k-th
// write is the same one in every run.
class StallAtWrite : public win::SystemFileApi {
 public:
  explicit StallAtWrite(int step) : step_(step), thread_(std::this_thread::get_id()) {}
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    Count();
    return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }
  bool SetSize(win::Handle h, int64_t size) override {
    Count();
    return SystemFileApi::SetSize(h, size);
  }
  std::atomic<int> writes{0};

 private:
  void Count() {
    if (std::this_thread::get_id() != thread_) return;
    if (++writes == step_) {
      std::cout << "ok stalled" << std::endl;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  int step_;
  std::thread::id thread_;
};

// Watches the record-move file's batches: a write that opens one (its
// first number -2, the second -1 - records) and the writes of one neutral
// entry over that opening, which close it. With stall set it stalls for
// good before the first closing write ("ok stalled" going out first, so
// that a test can kill the child there); else every closing write fails.
class AtMoveClose : public win::SystemFileApi {
 public:
  explicit AtMoveClose(bool stall) : stall_(stall) {}
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    int32_t entry[2] = {0, 0};
    if (count >= 8 && count % 8 == 0) std::memcpy(entry, buffer, sizeof entry);
    if (entry[0] == -2 && entry[1] < 0) {
      opening_ = pos;
    } else if (count == 8 && pos == opening_ && entry[0] == -1 && entry[1] == -1) {
      ++closings;
      if (stall_) {
        std::cout << "ok stalled" << std::endl;
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
      return -1;
    }
    return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }
  int closings = 0;

 private:
  bool stall_;
  int64_t opening_ = -1;
};

// The table of the "tbl-..." commands: one session and one relation.
struct TableSession {
  std::unique_ptr<QlnServices::TQlnServices> services;
  std::unique_ptr<QlnRelation::TQlnRelation> relation;
};
TableSession& Table() {
  static TableSession table;
  return table;
}

std::string RunTable(const std::string& cmd, std::istringstream& in) {
  auto& t = Table();
  if (cmd == "tbl-session") {
    std::string dir, user;
    uint32_t connection = 0;
    std::string containerPath;
    in >> dir >> connection >> user >> containerPath;
    t.relation.reset();
    t.services = std::make_unique<QlnServices::TQlnServices>(1);
    if (containerPath.empty()) {
      qlntest::UseDirectory(*t.services, dir, connection, user);
    } else {
      // Opening a container needs its lock for a moment, which another
      // process's commit may hold: a few tries.
      for (int attempt = 0;; ++attempt) {
        try {
          qlntest::UseContainer(*t.services, dir, containerPath, false, connection, user);
          break;
        } catch (const std::exception& e) {
          t.services = std::make_unique<QlnServices::TQlnServices>(1);
          if (attempt == 500) {
            t.services.reset();
            return std::string("err ") + e.what();
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    return "ok";
  }
  if (!t.services) return "err no-session";
  if (cmd == "tbl-open") {
    std::string path;
    uint32_t mode = 0;
    in >> path >> std::hex >> mode;
    t.relation = std::make_unique<QlnRelation::TQlnRelation>(t.services.get());
    t.relation->DataFile->SetFileName(path);
    t.relation->OpenMode = static_cast<uint16_t>(mode);
    return Code(t.relation->Open());
  }
  if (cmd == "tbl-open-sound") {
    // tbl-open-sound <path> <open mode, hex>: tbl-open, then each index
    // holds one key per record, equal to its record's, before and after an
    // indexed append of one record; the table is closed again -> ok, or err
    // and the first disagreement or failing code.
    std::string path;
    uint32_t mode = 0;
    in >> path >> std::hex >> mode;
    QlnRelation::TQlnRelation r(t.services.get());
    r.DataFile->SetFileName(path);
    r.OpenMode = static_cast<uint16_t>(mode);
    if (const int16_t code = r.Open(); code != 0) return Code(code);
    std::string answer = qlntest::IndexDisagreement(r);
    if (answer.empty()) {
      if (const int16_t code = qlntest::AppendIndexedRecords(r, 1); code != 0) answer = Code(code).substr(4);
    }
    if (answer.empty()) answer = qlntest::IndexDisagreement(r);
    if (const int16_t code = r.Close(); code != 0 && answer.empty()) answer = Code(code).substr(4);
    return answer.empty() ? "ok" : "err " + answer;
  }
  if (cmd == "tbl-open-stall") {
    // tbl-open-stall <path> <open mode, hex> <k>: tbl-open, stalling for
    // good at its k-th file write ("ok stalled" going out first, see
    // StallAtWrite) -> ok <its file writes>, the table left open.
    std::string path;
    uint32_t mode = 0;
    int step = 0;
    in >> path >> std::hex >> mode >> std::dec >> step;
    t.relation = std::make_unique<QlnRelation::TQlnRelation>(t.services.get());
    t.relation->DataFile->SetFileName(path);
    t.relation->OpenMode = static_cast<uint16_t>(mode);
    StallAtWrite stall(step);
    int16_t code = 0;
    {
      win::ScopedFileApi scoped{&stall};
      code = t.relation->Open();
    }
    return code != 0 ? Code(code) : "ok " + std::to_string(stall.writes.load());
  }
  if (cmd == "tbl-open-loop") {
    // tbl-open-loop <table> <mode hex> <times> <go file>: waits until the
    // go file exists (so that several processes start at one moment), then
    // opens and closes the table that many times; "ok", or the first
    // failure as "err <round> <code> <last error>".
    std::string path, go;
    uint32_t mode = 0;
    int times = 0;
    in >> path >> std::hex >> mode >> std::dec >> times >> go;
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (int i = 0; i < times; ++i) {
      QlnRelation::TQlnRelation relation(t.services.get());
      relation.DataFile->SetFileName(path);
      relation.OpenMode = static_cast<uint16_t>(mode);
      t.services->LastError = 0;
      int16_t code = relation.Open();
      if (code == 0) code = relation.Close();
      if (code != 0)
        return "err " + std::to_string(i) + " " + std::to_string(code) + " " + std::to_string(t.services->LastError);
    }
    return "ok";
  }
  if (!t.relation) return "err no-table";
  auto& r = *t.relation;
  if (cmd == "tbl-close") return Code(r.Close());
  if (cmd == "tbl-append" || cmd == "tbl-delete" || cmd == "tbl-goto" || cmd == "tbl-read") {
    int32_t n = 0;
    in >> n;
    if (cmd == "tbl-append") return Code(qlntest::AppendRecords(r, n));
    if (cmd == "tbl-delete") return Code(qlntest::DeleteRecord(r, n));
    if (cmd == "tbl-goto") r.DataFile->CurRecNo = n;
    return "ok " + qlntest::RecordName(r, n);
  }
  if (cmd == "tbl-append-auto") {
    // Records named "a" and their auto-increment number, through the
    // record layer.
    int32_t n = 0;
    in >> n;
    for (int32_t i = 0; i < n; ++i) {
      r.DataFile->NewDat();
      if (int16_t code = r.SetAutoNum(); code != 0) return Code(code);
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "a" + std::to_string(r.AutoNr()));
      if (int16_t code = r.AppendRec(true, 0); code != 0) return Code(code);
      Progress(i + 1);
    }
    return "ok";
  }
  if (cmd == "tbl-append-batch") {
    // Records named "b" and their record number through AppendRec without
    // its flush, as a batch inside a write access the test holds.
    int32_t n = 0;
    in >> n;
    for (int32_t i = 0; i < n; ++i) {
      r.DataFile->NewDat();
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "b" + std::to_string(r.DataFile->RecCount + 1));
      if (int16_t code = r.AppendRec(false, 0); code != 0) return Code(code);
    }
    return "ok";
  }
  if (cmd == "tbl-keyed") {
    int writer = 0;
    int32_t first = 0, n = 0;
    in >> writer >> first >> n;
    for (int32_t i = first; i < first + n; ++i) {
      if (int16_t code = qlntest::AppendKeyed(r, writer, i); code != 0)
        return Code(code) + " at " + std::to_string(i) + " last " + std::to_string(r.Services->LastError);
      Progress(i - first + 1);
    }
    return "ok";
  }
  if (cmd == "tbl-commit") {
    // A container commits what a write access changed when the access
    // ends; inside one, its commit thread may commit the pages written so
    // far. This is such a pass, now.
    auto* cf = dynamic_cast<vlCompoundFile::TvlCompoundFile*>(t.services->DataFileSystem.get());
    if (cf == nullptr) return "ok";
    try {
      cf->Acquire();
      cf->DoCommit();
      cf->Release();
    } catch (const std::exception& e) {
      cf->Release();
      return std::string("err ") + e.what();
    }
    return "ok";
  }
  if (cmd == "tbl-churn") {
    // Its own records are numbered from first on (default 0), and the
    // appended count in the answer counts from there.
    uint32_t seed = 0;
    int32_t steps = 0, first = 0;
    in >> seed >> steps >> first;
    qlntest::ChurnCounts counts;
    counts.appended = first;
    if (int16_t code = qlntest::Churn(r, seed, steps, counts); code != 0) return Code(code);
    return "ok " + std::to_string(counts.appended) + " " + std::to_string(counts.deleted) + " " +
           std::to_string(counts.replaced);
  }
  if (cmd == "tbl-delete-random") {
    // With a last number k above 0 it stalls for good after its k-th
    // deletion, inside that deletion's write access ("ok stalled" goes out
    // first), so that a test can kill it there.
    uint32_t seed = 0;
    int32_t n = 0, batch = 0, stallAt = 0;
    in >> seed >> n >> batch >> stallAt;
    return Code(qlntest::DeleteRandomRecords(r, seed, n, batch, [&](int32_t done) {
      Progress(done);
      if (done != stallAt) return;
      std::cout << "ok stalled" << std::endl;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }));
  }
  if (cmd == "tbl-memo-append") {
    // n records named prefix and a number, each with its memo text.
    std::string prefix;
    int n = 0;
    uint16_t field = 0;
    in >> prefix >> n >> field;
    return Code(qlntest::AppendMemoRecords(r, prefix, n, field));
  }
  if (cmd == "tbl-delete-first") {
    int n = 0;
    in >> n;
    return Code(qlntest::DeleteFirstRecords(r, n));
  }
  if (cmd == "tbl-trans") {
    int what = 0;
    in >> what;
    return Code(what == 0 ? r.StartTransAktion() : what == 1 ? r.EndTransAktion() : r.StartRollBack());
  }
  // The records gathered in the write access reach the file now.
  if (cmd == "tbl-flush-records") return Code(r.DataFile->FlushRecords());
  if (cmd == "tbl-write") {
    int32_t n = 0;
    std::string name;
    in >> n >> name;
    if (int16_t code = r.ReadRec(n); code != 0) return Code(code);
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, name);
    return Code(r.SchreibDat(n));
  }
  if (cmd == "tbl-append-indexed" || cmd == "tbl-index-order" || cmd == "tbl-temp-index") {
    int n = 0;
    in >> n;
    if (cmd == "tbl-append-indexed") return Code(qlntest::AppendIndexedRecords(r, n));
    if (cmd == "tbl-index-order") return "ok " + qlntest::IndexOrder(r, n);
    int16_t code = 0;
    r.NewTempInd(static_cast<uint8_t>(n), code);
    return code != 0 ? Code(code) : "ok " + r.IndexFiles[static_cast<size_t>(n)]->GetFileName();
  }
  if (cmd == "tbl-rebuild-stall") {
    // Builds index slot in place and stalls for good once the build has
    // come to position: "ok stalled" goes out first, so that a test can
    // kill the child in the middle of the build.
    int slot = 0;
    int32_t position = 0;
    in >> slot >> position;
    const int16_t code = r.ErzeugeIndexFile(static_cast<uint8_t>(slot), true, [&](int32_t at, int32_t) -> int16_t {
      if (at < position) return 0;
      std::cout << "ok stalled" << std::endl;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }, 0, 0);
    return Code(code);
  }
  if (cmd == "tbl-delrec") {
    int32_t n = 0;
    in >> n;
    r.DataFile->CurRecNo = n;
    bool notAdvanced = false;
    return Code(r.DelRec(false, false, 0, notAdvanced));
  }
  if (cmd == "tbl-delrec-nomove") {
    // Deletes record n as tbl-delrec does while every write to the
    // record-move file fails (the file is opened again under the failing
    // file calls): the deletion's code.
    int32_t n = 0;
    in >> n;
    class FailMoves : public win::SystemFileApi {
     public:
      win::Handle Open(std::string_view name, uint32_t mode) override {
        const win::Handle h = SystemFileApi::Open(name, mode);
        if (h >= 0 && name.ends_with(".mov")) handle_ = h;
        return h;
      }
      bool Close(win::Handle h) override {
        if (h == handle_) handle_ = -1;
        return SystemFileApi::Close(h);
      }
      int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
        if (h == handle_ && h >= 0) return -1;
        return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
      }

     private:
      win::Handle handle_ = -1;
    };
    FailMoves fail;
    win::ScopedFileApi scoped{&fail};
    r.LockFile->MovStream->Close();
    r.DataFile->CurRecNo = n;
    bool notAdvanced = false;
    const int16_t code = r.DelRec(false, false, 0, notAdvanced);
    r.LockFile->MovStream->Close();
    return Code(code);
  }
  if (cmd == "tbl-delete-grouped") {
    // Deletes the records numbered, one after the other, in one write
    // access whose deletions are grouped (as a cursor deletes its marks),
    // stalling for good at the k-th file write as tbl-replace does; "ok
    // <its writes>" when it made fewer.
    int step = 0;
    in >> step;
    std::vector<int32_t> recNos;
    for (int32_t n = 0; in >> n;) recNos.push_back(n);
    StallAtWrite stall(step);
    int16_t code = 0;
    {
      win::ScopedFileApi scoped{&stall};
      code = r.AcquireLock(true);
      if (code == 0) {
        r.GroupDeletions();
        for (int32_t n : recNos) {
          r.DataFile->CurRecNo = n;
          bool notAdvanced = false;
          if ((code = r.DelRec(false, false, 0, notAdvanced)) != 0) break;
        }
        r.Flush(true);
        if (const int16_t ended = r.ReleaseLock(true); code == 0) code = ended;
      }
    }
    return code != 0 ? Code(code) : "ok " + std::to_string(stall.writes.load());
  }
  if (cmd == "tbl-delete-at-close") {
    // tbl-delete-at-close <stall 0/1> <n>...: deletes the records numbered
    // in one write access whose deletions are grouped, or with a single
    // number in a deletion of its own; with stall 1 it stalls for good
    // before the write that closes the batch of their moves, else that
    // write fails (every try of it within the command): "ok <closing
    // writes refused>".
    int stall = 0;
    in >> stall;
    std::vector<int32_t> recNos;
    for (int32_t n = 0; in >> n;) recNos.push_back(n);
    AtMoveClose watch(stall != 0);
    int16_t code = 0;
    {
      win::ScopedFileApi scoped{&watch};
      bool notAdvanced = false;
      if (recNos.size() == 1) {
        r.DataFile->CurRecNo = recNos[0];
        code = r.DelRec(true, false, 0, notAdvanced);
      } else if ((code = r.AcquireLock(true)) == 0) {
        r.GroupDeletions();
        for (int32_t n : recNos) {
          r.DataFile->CurRecNo = n;
          if ((code = r.DelRec(false, false, 0, notAdvanced)) != 0) break;
        }
        r.Flush(true);
        if (const int16_t ended = r.ReleaseLock(true); code == 0) code = ended;
      }
    }
    return code != 0 ? Code(code) : "ok " + std::to_string(watch.closings);
  }
  if (cmd == "tbl-delete-step") {
    // Deletes the record numbered with its flush in a write access of its
    // own, as a cursor deletes one record, stalling for good at the k-th
    // file write as tbl-replace does; "ok <its writes>" when it made fewer.
    int step = 0;
    int32_t n = 0;
    in >> step >> n;
    StallAtWrite stall(step);
    int16_t code = 0;
    {
      win::ScopedFileApi scoped{&stall};
      r.DataFile->CurRecNo = n;
      bool notAdvanced = false;
      code = r.DelRec(true, false, 0, notAdvanced);
    }
    return code != 0 ? Code(code) : "ok " + std::to_string(stall.writes.load());
  }
  if (cmd == "tbl-clear") return Code(r.ClearDat());
  if (cmd == "tbl-delete-stall") {
    // Deletes record n and stalls for good right before the record that
    // moves reaches the hole: "ok stalled" goes out first, so that a test
    // can kill the child between the deletion's two data writes.
    int32_t n = 0;
    in >> n;
    class StallAtHole : public win::SystemFileApi {
     public:
      StallAtHole(int64_t hole, int32_t size) : hole_(hole), size_(size) {}
      int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
        if (pos == hole_ && count == size_) {
          std::cout << "ok stalled" << std::endl;
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
      }

     private:
      int64_t hole_;
      int32_t size_;
    };
    StallAtHole stall(r.DataFile->HeaderSize + (int64_t{n} - 1) * r.DataFile->RecordSize, r.DataFile->RecordSize);
    win::ScopedFileApi scoped{&stall};
    r.DataFile->CurRecNo = n;
    bool notAdvanced = false;
    return Code(r.DelRec(true, false, 0, notAdvanced));
  }
  if (cmd == "tbl-replace") {
    // Gives record n the tag through ReplaceRecord (qlntest::ReplaceTag).
    // With a step k above 0 it stalls for good at the replacement's k-th
    // file write, "ok stalled" going out first, so that a test can kill
    // the child there; a replacement done in fewer writes answers
    // "ok <its writes>".
    int32_t n = 0;
    std::string tag;
    int step = 0;
    in >> n >> tag >> step;
    StallAtWrite stall(step);
    int16_t code = 0;
    {
      win::ScopedFileApi scoped{&stall};
      code = qlntest::ReplaceTag(r, n, tag);
    }
    return code != 0 ? Code(code) : "ok " + std::to_string(stall.writes.load());
  }
  if (cmd == "tbl-replace-random") {
    uint32_t seed = 0;
    int32_t n = 0;
    in >> seed >> n;
    return Code(qlntest::ReplaceRandomTags(r, seed, n, Progress));
  }
  if (cmd == "tbl-keyed-stall") {
    // Appends n keyed records as tbl-keyed does and stalls for good at the
    // first page transfer into the index file whose name ends with file:
    // "page" at the first one, "grow" at the first that lengthens the
    // file. "ok stalled" goes out first, so that a test can kill the child
    // between its index page transfers. The indexes must not be open yet.
    // A last word "locked": the appends run under one write lock, whose end
    // writes what they changed.
    int writer = 0;
    int32_t first = 0, n = 0;
    std::string file, when, locked;
    in >> writer >> first >> n >> file >> when >> locked;
    class StallInIndex : public win::SystemFileApi {
     public:
      StallInIndex(std::string file, bool grow) : file_(std::move(file)), grow_(grow) {}
      win::Handle Open(std::string_view name, uint32_t mode) override {
        return Note(name, SystemFileApi::Open(name, mode));
      }
      win::Handle Create(std::string_view name) override { return Note(name, SystemFileApi::Create(name)); }
      bool Close(win::Handle h) override {
        if (h == handle_) handle_ = -1;
        return SystemFileApi::Close(h);
      }
      int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
        // Header fields go out in a few bytes; pages take 512 or more.
        if (h == handle_ && h >= 0 && count >= 512 && (!grow_ || pos + count > GetSize(h))) {
          std::cout << "ok stalled" << std::endl;
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
      }

     private:
      win::Handle Note(std::string_view name, win::Handle h) {
        if (h >= 0 && name.size() >= file_.size() && name.substr(name.size() - file_.size()) == file_) handle_ = h;
        return h;
      }
      std::string file_;
      bool grow_;
      win::Handle handle_ = -1;
    };
    StallInIndex stall(file, when == "grow");
    win::ScopedFileApi scoped{&stall};
    if (locked == "locked")
      if (const int16_t code = r.AcquireLock(true); code != 0) return Code(code);
    for (int32_t i = first; i < first + n; ++i)
      if (int16_t code = qlntest::AppendKeyed(r, writer, i); code != 0) return Code(code);
    if (locked == "locked") return Code(r.ReleaseLock(true));
    return "ok";
  }
  if (cmd == "tbl-update") {
    int32_t changed = r.CheckUpdate();
    return "ok " + std::to_string(changed) + " " + std::to_string(r.DataFile->RecCount) + " " +
           std::to_string(r.DataFile->CurRecNo);
  }
  if (cmd == "tbl-lock" || cmd == "tbl-unlock") {
    int write = 0;
    in >> write;
    return Code(cmd == "tbl-lock" ? r.AcquireLock(write != 0) : r.ReleaseLock(write != 0));
  }
  if (cmd == "tbl-unlock-stall") {
    // Ends the write access as tbl-unlock 1 does, stalling for good at its
    // k-th file write as tbl-replace does; "ok <its writes>" when it made
    // fewer.
    int step = 0;
    in >> step;
    StallAtWrite stall(step);
    int16_t code = 0;
    {
      win::ScopedFileApi scoped{&stall};
      code = r.ReleaseLock(true);
    }
    return code != 0 ? Code(code) : "ok " + std::to_string(stall.writes.load());
  }
  return "err unknown-command";
}

// The expression commands: one session's coder and solver with the
// built-in library, every run with the action switch on.
std::string RunExpression(const std::string& cmd, const std::string& line) {
  if (cmd == "expr-stdtext") {
    UserText::StandardText = line.substr(line.find(' ') + 1) == "1";
    return "ok";
  }
  static qlntest::ExprSession session;
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  const std::string text = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : std::string();
  const int16_t r = session.coder->Transform(0, code, tables, rtl::AnsiToWide(text));
  if (r != 0) return "err " + std::to_string(-r);
  QlnSolver::ActionScope allow(*session.solver, true);
  uint16_t type = 0;
  const int16_t e = session.solver->Solve(code, type);
  if (e != 0) return "err " + std::to_string(e);
  const QlnVariant::TQlnVariant& v = session.solver->Result;
  if (v.DataType == 3) {
    char number[32];
    std::snprintf(number, sizeof number, "%.10g", v.AsDouble());
    return std::string("ok ") + number;
  }
  return "ok " + rtl::WideToAnsi(v.StrValue);
}

// The session of the "sess-..." commands: one directory database, its
// tables, and a clock that moves only when told.
struct SessionState {
  win::ManualClock clock{1000};
  std::unique_ptr<QlnSession::TQlnSession> session;
};
SessionState& Sess() {
  static SessionState state;
  return state;
}

std::string RunSession(const std::string& cmd, std::istringstream& in) {
  auto& s = Sess();
  if (cmd == "sess-open") {
    std::string dir;
    in >> dir;
    EngineLoad::LoadEngine();
    win::SetClock(&s.clock);
    s.session = std::make_unique<QlnSession::TQlnSession>();
    s.session->SetLocation(dir);
    return Code(s.session->Open(1));
  }
  if (!s.session) return "err no-session";
  auto& session = *s.session;
  if (cmd == "sess-table") {
    std::string name;
    in >> name;
    const int16_t handle = session.OpenRelation(name, "", 0, 0x0F, false, true);
    return handle > 0 ? "ok " + std::to_string(handle) : Code(handle);
  }
  if (cmd == "sess-lock" || cmd == "sess-unlock") {
    uint64_t set = 0;
    int write = 0;
    in >> set >> write;
    return Code(cmd == "sess-lock" ? session.AcquireLocks(set, write != 0) : session.ReleaseLocks(set, write != 0));
  }
  if (cmd == "sess-advance") {
    uint32_t ms = 0;
    in >> ms;
    s.clock.Advance(ms);
    return "ok";
  }
  // The full-text index "Words" of table docs (through its relation table
  // and the keyword table kw, which FullTextFixture.h makes).
  if (cmd == "sess-ft-tables") {
    if (int16_t r = session.OpenRelation("kw", "", 0, 0x0F, false, true); r < 0) return Code(r);
    const int16_t r = session.OpenRelation("docs", "", 0, 0x0F, true, true);
    return r < 0 ? Code(r) : "ok";
  }
  if (cmd == "sess-ft-build") {
    int32_t stall = 0;
    std::string stop;
    in >> stall >> stop;
    bool stalled = false;
    auto progress = [&](int32_t position, int32_t) -> int16_t {
      if (stall > 0 && position >= stall && !stalled) {
        stalled = true;
        std::cout << "ok stalled" << std::endl;
        while (!std::filesystem::exists(stop)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return 0;
    };
    int32_t links = 0, keywords = 0, records = 0;
    const int16_t r = QlnFullTextBuild::CreateFullTextIndex(session, session.FindRltnIdx("docs"), "Words",
                                                            "Title, Body", "", 0, 0, "", 0, 0, progress, links,
                                                            keywords, records);
    return r != 0 ? Code(r) : "ok " + std::to_string(links);
  }
  if (cmd == "sess-ft-search") {
    std::string condition;
    std::getline(in >> std::ws, condition);
    QlnRelation::TQlnRelation* docs = session.GetRelation(session.FindRltnIdx("docs"));
    if (docs == nullptr) return "err no-table";
    QlnFullTextSearch::TLinkTables links{};
    links[0] = session.CalcRltnHdl(session.FindRltnIdx("Words.rel"));
    QlnBitArray::TQlnBitArray bits(docs->DataFile->RecCount + 1);
    const int32_t r = QlnFullTextSearch::MarkRecordsBit(session.CalcRltnHdl(session.FindRltnIdx("docs")),
                                                        session.CalcRltnHdl(session.FindRltnIdx("kw")), condition,
                                                        "", "", links, 0, bits);
    return r < 0 ? Code(r) : "ok " + std::to_string(r);
  }
  if (cmd == "sess-send") {
    session.SendFiles();
    auto* r = session.GetRelation(1);
    return r != nullptr ? "ok " + std::to_string(r->LockFile->OwnRec.Countdown) : "err no-table";
  }
  return "err unknown-command";
}

// A file API that stops the process at one moment of a restructure with
// relation tables: it makes the hold file there and waits to be killed.
// build: at the journal's second line that names a temporary relation
// table (one relation table built, the next not yet); move: once the
// journal's commit line is written, at the first rename into a relation
// table's name (a directory database) or the first write into the
// container file (a single-file database, whose renames reach its file
// when they are committed; it was opened before this API was installed, so
// its handle has no name here).
class RestructureHoldApi : public win::SystemFileApi {
 public:
  RestructureHoldApi(std::string point, std::string holdFile) : point_(std::move(point)), holdFile_(std::move(holdFile)) {}
  win::Handle Open(std::string_view name, uint32_t mode) override { return Named(SystemFileApi::Open(name, mode), name); }
  win::Handle Create(std::string_view name) override { return Named(SystemFileApi::Create(name), name); }
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    Look(h, buffer, count);
    return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }
  int32_t Write(win::Handle h, const void* buffer, int32_t count) override {
    Look(h, buffer, count);
    return SystemFileApi::Write(h, buffer, count);
  }
  bool Move(std::string_view oldName, std::string_view newName) override {
    if (point_ == "move" && commited_ && EndsWith(newName, ".rel")) Hold();
    return SystemFileApi::Move(oldName, newName);
  }

 private:
  static bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
  }
  win::Handle Named(win::Handle h, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[h] = std::string(name);
    return h;
  }
  void Look(win::Handle h, const void* buffer, int32_t count) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (const auto it = names_.find(h); it != names_.end()) name = it->second;
    }
    const std::string_view text(static_cast<const char*>(buffer), static_cast<size_t>(std::max(count, 0)));
    if (EndsWith(name, ".rsj")) {
      if (point_ == "build" && text.substr(0, 5) == "temp " && EndsWith(text, ".rel\n") && ++relTemps_ == 2) Hold();
      if (text == "commit\n") commited_ = true;
    } else if (point_ == "move" && commited_ && (name.empty() || EndsWith(name, ".qlnd"))) {
      Hold();
    }
  }
  [[noreturn]] void Hold() {
    std::ofstream(holdFile_) << "held";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const std::string point_, holdFile_;
  std::mutex mutex_;
  std::map<win::Handle, std::string> names_;
  std::atomic<int> relTemps_{0};
  std::atomic<bool> commited_{false};
};

// The session of the "rs-..." commands (restructures): one database on the
// real clock, session handle 2.
std::unique_ptr<QlnSession::TQlnSession>& RsSession() {
  static std::unique_ptr<QlnSession::TQlnSession> session;
  return session;
}

std::string RunRestructure(const std::string& cmd, std::istringstream& in) {
  auto& s = RsSession();
  if (cmd == "rs-open") {
    std::string dir;
    in >> dir;
    EngineLoad::LoadEngine();
    s = std::make_unique<QlnSession::TQlnSession>();
    s->SetLocation(dir);
    return Code(s->Open(2));
  }
  if (!s) return "err no-session";
  std::string name;
  in >> name;
  // The table restructured into fields by alter (with its relation tables
  // when relations), closed: the reply of rs-alter and rs-alter-rel.
  const auto altered = [&](bool relations, const std::function<int16_t(QlnServices::TQlnRltnIdx)>& alter) {
    const int16_t h = s->OpenRelation(name, "", 0, 0x0F, relations, true);
    if (h < 0) return Code(h);
    const auto idx = QlnSession::TQlnSession::GetRltnIdx(h);
    const int16_t r = alter(idx);
    const int16_t closed = s->IsValidRltnIdx(idx) ? s->CloseRelation(idx, QlnSession::rfmAll) : int16_t{0};
    if (r == 0 && closed != 0) return "err close " + std::to_string(closed);
    return r == 0 ? "ok " + std::to_string(s->ValuesNotCarried)
                  : "err " + std::to_string(r) + " " + std::to_string(s->Services->LastError);
  };
  if (cmd == "rs-make") {
    int records = 0;
    in >> records;
    return Code(qlntest::restructure::MakeTable(*s, name, records));
  }
  if (cmd == "rs-alter") {
    // rs-alter <table> <structure> [hold <file>]: with hold the restructure
    // stops at its first progress call (its journal written), creates the
    // file and waits there to be killed.
    int structure = 0;
    std::string hold, holdFile;
    in >> structure >> hold >> holdFile;
    QlnSession::TQlnSession::TProgress progress;
    if (hold == "hold")
      progress = [holdFile](int32_t, int32_t) -> int16_t {
        std::ofstream(holdFile) << "held";
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      };
    return altered(false, [&](QlnServices::TQlnRltnIdx idx) {
      return s->AlterRelation(idx, "", "", 0, 3, qlntest::restructure::Structure(structure), progress);
    });
  }
  if (cmd == "rs-make-rel") {
    int records = 0, pairs = 0;
    in >> records >> pairs;
    return Code(qlntest::restructure::MakeRelTable(*s, name, records, pairs));
  }
  if (cmd == "rs-alter-rel") {
    int structure = 0;
    std::string point, holdFile;
    in >> structure >> point >> holdFile;
    return altered(true, [&](QlnServices::TQlnRltnIdx idx) {
      // Installed for the rest of the process, which is killed at the
      // point (and never freed: the session's files are closed through it
      // at the end of a run through).
      if (point != "none") win::SetFileApi(new RestructureHoldApi(point, holdFile));
      return s->AlterRelation(idx, "", "", 0, 3, qlntest::restructure::RelStructure(structure), nullptr);
    });
  }
  if (cmd == "rs-read") {
    const int16_t h = s->OpenRelation(name, "", 0, 0, false, true);
    if (h < 0) return Code(h);
    const auto idx = QlnSession::TQlnSession::GetRltnIdx(h);
    QlnRelation::TQlnRelation& r = *s->GetRelation(idx);
    std::string last;
    if (r.DataFile->RecCount > 0 && r.ReadRec(r.DataFile->RecCount) == 0)
      r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 2, last, 255);
    const std::string reply = "ok " + std::to_string(r.DataFile->ColumnCount) + " " +
                              std::to_string(r.DataFile->RecCount) + " " + last;
    if (const int16_t closed = s->CloseRelation(idx, QlnSession::rfmNone); closed != 0) return Code(closed);
    return reply;
  }
  return "err unknown-command";
}

// The table cursor of the "cur-..." commands: one session (handle 3, on
// the real clock), one table and one table cursor on it.
struct CursorState {
  std::unique_ptr<QlnSession::TQlnSession> session;
  std::unique_ptr<QlnBrowser::TQlnBrowser> cursor;
};
CursorState& Cur() {
  static CursorState state;
  return state;
}

// The progress of "cur-import": stalls for good in call g_importStall
// (from 1), "ok stalled" going out first.
int32_t g_importStall = 0;
int32_t g_importCalls = 0;
extern "C" int16_t StallingImportProgress(int32_t, int32_t) {
  if (++g_importCalls == g_importStall) {
    std::cout << "ok stalled" << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return 0;
}

std::string RunCursor(const std::string& cmd, std::istringstream& in) {
  auto& s = Cur();
  if (cmd == "cur-open") {
    std::string dir, table;
    in >> dir >> table;
    EngineLoad::LoadEngine();
    s.cursor.reset();
    s.session = std::make_unique<QlnSession::TQlnSession>();
    s.session->SetLocation(dir);
    if (const int16_t r = s.session->Open(3); r != 0) return Code(r);
    const int16_t h = s.session->OpenRelation(table, "", 0, 0x0F, false, true);
    if (h < 0) return Code(h);
    s.cursor = std::make_unique<QlnBrowser::TQlnBrowser>(0, s.session.get(), QlnSession::TQlnSession::GetRltnIdx(h));
    if (s.cursor->RegisterHandle() == 0) return "err no-handle";
    if (const int16_t r = s.cursor->Open(); r != 0) return Code(r);
    return Code(s.cursor->SetColumns("", ""));
  }
  if (!s.cursor) return "err no-cursor";
  if (cmd == "cur-edit") {
    int32_t n = 0;
    in >> n;
    if (s.cursor->SetRecordNo(n) != n) return "err no-record";
    return Code(s.cursor->Edit());
  }
  if (cmd == "cur-set") {
    std::string field, value;
    in >> field >> value;
    return Code(s.cursor->SetFieldAsString(nullptr, field, value));
  }
  if (cmd == "cur-import") {
    std::string file, index;
    int mode = 0, transaction = 0;
    in >> file >> mode >> transaction >> g_importStall >> index;
    g_importCalls = 0;
    if (!index.empty() && s.cursor->SetAccess(index, false) != 0) return "err index";
    QlnExtTable::TPlainTextTable source;
    source.SetTableName(file);
    std::vector<int16_t> map(s.cursor->GetCountFields());
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<int16_t>(i + 1);
    int32_t errors = 0;
    const int32_t n =
        QlnImportExport::ImportTable(s.cursor->TableHdl, source, static_cast<QlnImportExport::TQlnBatchMode>(mode), map,
                                     u"", transaction != 0, StallingImportProgress, errors);
    return n < 0 ? "err " + std::to_string(n) : "ok " + std::to_string(n) + " " + std::to_string(errors);
  }
  if (cmd == "cur-lock" || cmd == "cur-unlock") {
    // The caller's write access (1) or read access (0) around cursor
    // changes, on the cursor's table.
    int write = 0;
    in >> write;
    QlnRelation::TQlnRelation* r = s.cursor->Relation();
    if (r == nullptr) return "err no-table";
    return Code(cmd == "cur-lock" ? r->AcquireLock(write != 0) : r->ReleaseLock(write != 0));
  }
  if (cmd == "cur-append") {
    // Records "<prefix><i>" for i = first..first+n-1 through the cursor
    // (Append, the field Name, AppendConfirm).
    std::string prefix;
    int32_t first = 0, n = 0;
    in >> prefix >> first >> n;
    for (int32_t i = first; i < first + n; ++i) {
      int16_t r = s.cursor->Append();
      if (r == 0) r = s.cursor->SetFieldAsString(nullptr, "Name", prefix + std::to_string(i));
      if (r == 0) r = s.cursor->AppendConfirm();
      if (r != 0) return Code(r) + " at " + std::to_string(i);
    }
    return "ok";
  }
  if (cmd == "cur-confirm") return Code(s.cursor->EditConfirm());
  if (cmd == "cur-cancel") return Code(s.cursor->EditCancel());
  return "err unknown-command";
}

// The engine-interface commands ("eng-..."): one session, one table and
// one table handle on it, all through the exported C functions.
int16_t g_engTable = 0;

std::string EngCode(int32_t r) { return r < 0 ? "err " + std::to_string(r) : "ok " + std::to_string(r); }

std::string RunEngine(const std::string& cmd, std::istringstream& in) {
  if (cmd == "eng-open") {
    std::string dir, table;
    in >> dir >> table;
    EngineLoad::LoadEngine();
    const int16_t session = QlnCreateSession();
    if (session < 0) return EngCode(session);
    if (const int16_t r = QlnSessOpen(session, dir.c_str(), 0); r != 0) return EngCode(r);
    const int16_t rel = QlnSessOpenRelation(session, table.c_str(), "", 0, 0x0F, 0);
    if (rel < 0) return EngCode(rel);
    g_engTable = QlnTableCreate(rel);
    return EngCode(g_engTable);
  }
  if (cmd == "eng-edit") {
    int32_t n = 0;
    in >> n;
    if (QlnTableSetRecNo(g_engTable, n) != n) return "err no-record";
    return EngCode(QlnTableEdit(g_engTable));
  }
  if (cmd == "eng-set") {
    std::string field, value;
    in >> field >> value;
    return EngCode(QlnTableSetStr(g_engTable, field.c_str(), value.c_str()));
  }
  if (cmd == "eng-confirm") return EngCode(QlnTableEditConfirm(g_engTable));
  if (cmd == "eng-cancel") return EngCode(QlnTableEditCancel(g_engTable));
  if (cmd == "eng-lock" || cmd == "eng-unlock") {
    int16_t type = 0, wait = 0;
    in >> type >> wait;
    return EngCode(cmd == "eng-lock" ? QlnTableLock(g_engTable, type, wait) : QlnTableUnlock(g_engTable, type));
  }
  if (cmd == "eng-get") {
    int32_t n = 0, block = 0;
    std::string kind, field;
    in >> kind >> n >> field >> block;
    if (QlnTableSetRecNo(g_engTable, n) != n || block < 1) return "err arguments";
    const bool memo = kind == "memo";
    const int32_t length = memo ? QlnTableInitGetMemo(g_engTable, field.c_str())
                                : QlnTableInitGetBlob(g_engTable, field.c_str());
    if (length < 0) return EngCode(length);
    std::string data;
    std::vector<char> buffer(static_cast<size_t>(block));
    for (int32_t got; (got = memo ? QlnTableGetMemoBlock(g_engTable, buffer.data(), block)
                                  : QlnTableGetBlobBlock(g_engTable, buffer.data(), block)) > 0;)
      data.append(buffer.data(), static_cast<size_t>(got));
    if (memo) QlnTableDoneGetMemo(g_engTable);
    else QlnTableDoneGetBlob(g_engTable);
    return "ok " + std::to_string(length) + " " + (data.empty() ? "-" : qlntest::ToHex(data.data(), data.size()));
  }
  if (cmd == "eng-count") {
    const int32_t count = QlnRltnRecordCount(QlnTableGetRltnHdl(g_engTable));
    return EngCode(count);
  }
  if (cmd == "eng-close") {
    const int16_t rel = QlnTableGetRltnHdl(g_engTable);
    if (const int16_t r = QlnTableDelete(g_engTable); r != 0) return EngCode(r);
    g_engTable = 0;
    return EngCode(QlnRltnClose(rel));
  }
  return "err unknown-command";
}

// The "sql..." commands: one session of the child through the engine
// interface's exported functions.
int16_t sqlSession = 0;

// A file API that, once armed, counts the writes to the database's files
// (every file but the lock files) and after the write numbered holdAt
// creates the hold file and waits there to be killed. Armed for a look
// (inLook), it counts instead the reads of the database's files made
// while this process holds byte 0 of a lock file, and holds the same way
// at the read numbered holdAt, before it is made.
class HoldingFileApi : public win::SystemFileApi {
 public:
  void Arm(int64_t holdAt, const std::string& holdFile, bool inLook = false) {
    std::lock_guard lock(mutex_);
    holdAt_ = holdAt;
    holdFile_ = holdFile;
    counted_ = 0;
    inLook_ = inLook;
  }
  int32_t ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override {
    CountRead(h);
    return SystemFileApi::ReadAt(h, pos, buffer, count, checked);
  }
  int32_t Read(win::Handle h, void* buffer, int32_t count) override {
    CountRead(h);
    return SystemFileApi::Read(h, buffer, count);
  }
  bool Lock(win::Handle h, uint64_t offset, uint64_t length) override {
    const bool locked = SystemFileApi::Lock(h, offset, length);
    std::lock_guard lock(mutex_);
    if (locked && offset == 0 && length == 1 && lockFiles_.count(h) != 0) ++byteZeroHeld_;
    return locked;
  }
  bool Unlock(win::Handle h, uint64_t offset, uint64_t length) override {
    {
      std::lock_guard lock(mutex_);
      if (offset == 0 && length == 1 && lockFiles_.count(h) != 0 && byteZeroHeld_ > 0) --byteZeroHeld_;
    }
    return SystemFileApi::Unlock(h, offset, length);
  }
  win::Handle Open(std::string_view name, uint32_t mode) override { return Track(name, SystemFileApi::Open(name, mode)); }
  win::Handle Create(std::string_view name) override { return Track(name, SystemFileApi::Create(name)); }
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    const int32_t n = SystemFileApi::WriteAt(h, pos, buffer, count, checked);
    Count(h);
    return n;
  }
  int32_t Write(win::Handle h, const void* buffer, int32_t count) override {
    const int32_t n = SystemFileApi::Write(h, buffer, count);
    Count(h);
    return n;
  }

 private:
  win::Handle Track(std::string_view name, win::Handle h) {
    std::string ext(name.substr(name.size() >= 4 ? name.size() - 4 : 0));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::lock_guard lock(mutex_);
    if (ext == ".net" || ext == ".mov" || ext == ".rnt" || ext == ".rmv") {
      dataFiles_.erase(h);
      if (ext == ".net" || ext == ".rnt") lockFiles_.insert(h);
    } else {
      dataFiles_.insert(h);
      lockFiles_.erase(h);
    }
    return h;
  }
  void Count(win::Handle h) {
    std::string holdFile;
    {
      std::lock_guard lock(mutex_);
      if (inLook_ || holdAt_ <= 0 || dataFiles_.count(h) == 0 || ++counted_ != holdAt_) return;
      holdFile = holdFile_;
    }
    Hold(holdFile);
  }
  void CountRead(win::Handle h) {
    std::string holdFile;
    {
      std::lock_guard lock(mutex_);
      if (!inLook_ || holdAt_ <= 0 || byteZeroHeld_ == 0 || dataFiles_.count(h) == 0 || ++counted_ != holdAt_)
        return;
      holdFile = holdFile_;
    }
    Hold(holdFile);
  }
  static void Hold(const std::string& holdFile) {
    std::ofstream(holdFile) << "held";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::mutex mutex_;
  std::set<win::Handle> dataFiles_;
  std::set<win::Handle> lockFiles_;
  int32_t byteZeroHeld_ = 0;
  bool inLook_ = false;
  int64_t holdAt_ = 0;
  std::string holdFile_;
  int64_t counted_ = 0;
};

std::string SqlCode(int16_t code) {
  if (code >= 0) return "ok " + std::to_string(code);
  int16_t error = 0;
  char text[256] = {};
  QlnSessGetLastError(sqlSession, &error, text, 255);
  return "err " + std::to_string(code) + " " + std::to_string(error) + " " + text;
}

// Runs text as one statement: its result; for a SELECT "ok <rows>" and the
// text of each row's columns ("," between columns, " " between rows).
std::string RunSqlText(const std::string& text) {
  const int16_t s = QlnSessCreateStatement(sqlSession);
  if (s < 0) return SqlCode(s);
  const std::u16string wide = rtl::AnsiToWide(text);
  std::vector<uint16_t> w(wide.begin(), wide.end());
  w.push_back(0);
  int16_t r = QlnStmtSetSQLText(s, w.data());
  if (r == 0) r = QlnStmtPrepare(s, "");
  if (r == 0) r = QlnStmtExecute(s, 0);
  QlnStmtDelete(s);
  if (r <= 0) return SqlCode(r);
  std::string rows;
  int32_t count = 0;
  const int16_t columns = QlnTableGetNumFields(r);
  for (int16_t more = QlnTableFirst(r); more == 1; more = QlnTableMoveBy(r, 1) >= 0 ? 1 : 0) {
    ++count;
    rows += " ";
    for (int16_t c = 1; c <= columns; ++c) {
      char value[256] = {};
      int32_t isNull = 0;
      QlnTableGetRecordField(r, nullptr, c, 3, value, sizeof value, &isNull);
      rows += (c > 1 ? "," : "") + std::string(isNull != 0 ? "NULL" : value);
    }
  }
  QlnTableDelete(r);
  return "ok " + std::to_string(count) + rows;
}

// The command sql-insert-locked (ChildProcess.h).
std::string InsertLocked(const std::string& args) {
  std::istringstream parts(args);
  std::string name, pause;
  int32_t first = 0, n = 0;
  parts >> name >> first >> n >> pause;
  int16_t rel = QlnSessFindRltnHdl(sqlSession, name.c_str());
  if (rel <= 0) rel = QlnSessOpenRelation(sqlSession, name.c_str(), nullptr, 0, 0x0F, 0);
  if (rel <= 0) return SqlCode(rel);
  const int16_t table = QlnTableCreate(rel);
  if (table <= 0) return SqlCode(table);
  const auto wide = [](const std::string& text) {
    std::vector<uint16_t> w(text.begin(), text.end());
    w.push_back(0);
    return w;
  };
  const int16_t s = QlnSessCreateStatement(sqlSession);
  int16_t r = s < 0 ? s : QlnStmtSetSQLText(s, wide("INSERT INTO " + name + " VALUES (:id, :k, 0)").data());
  if (r == 0) r = QlnStmtPrepare(s, "");
  if (r == 0) r = QlnTableLock(table, 2, 1);
  for (int32_t i = 0; r == 0 && i < n; ++i) {
    const std::vector<uint16_t> value = wide(std::to_string(first + i));
    QlnStmtSetParam(s, wide("id").data(), value.data(), -1, 16);
    QlnStmtSetParam(s, wide("k").data(), value.data(), -1, 16);
    r = QlnStmtExecute(s, 0);
    if (r == 0 && i + 1 == n / 2 && pause != "-") {
      std::ofstream(pause) << "paused";
      while (!std::filesystem::exists(pause + ".go")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (r == 0) r = QlnTableUnlock(table, 2);
  if (s > 0) QlnStmtDelete(s);
  QlnTableDelete(table);
  return r == 0 ? "ok " + std::to_string(n) : SqlCode(r);
}

std::string RunSql(const std::string& cmd, std::istringstream& in) {
  static HoldingFileApi holding;
  static win::ScopedFileApi installed(&holding);
  if (cmd == "sql-open") {
    std::string location;
    in >> location;
    EngineLoad::LoadEngine();
    if (sqlSession > 0) QlnSessDelete(sqlSession);
    sqlSession = QlnCreateSession();
    if (sqlSession < 0) return SqlCode(sqlSession);
    const int16_t r = QlnSessOpen(sqlSession, location.c_str(), 0);
    return r == 0 ? "ok" : "err " + std::to_string(r);
  }
  if (sqlSession <= 0) return "err no-session";
  std::string rest;
  std::getline(in, rest);
  if (cmd == "sql") return RunSqlText(rest);
  if (cmd == "sql-repeat") {
    std::istringstream parts(rest);
    int n = 0;
    parts >> n;
    std::string text;
    std::getline(parts, text);
    for (int i = 0; i < n; ++i)
      if (std::string reply = RunSqlText(text); reply.rfind("ok", 0) != 0) return reply;
    return "ok " + std::to_string(n);
  }
  if (cmd == "sql-insert-locked") return InsertLocked(rest);
  if (cmd == "sql-hold" || cmd == "sql-hold-look") {
    std::istringstream parts(rest);
    int64_t n = 0;
    std::string file;
    parts >> n >> file;
    holding.Arm(n, file, cmd == "sql-hold-look");
    return "ok";
  }
  if (cmd == "sql-seek" || cmd == "sql-batch-move") {
    // sql-seek <table> <index|-> <key|record> <n> <hold file>: a table
    // handle on the table, then, held at the n-th read in a look
    // (sql-hold-look), QlnTableFindRec of the key in the index, or
    // QlnTableSetRecNo with "-" -> ok <result> <exact>.
    // sql-batch-move <target> <source> <transaction 0|1> <n> <hold file>:
    // table handles on both, then, held after the n-th write (sql-hold),
    // QlnTableBatchMove of every source column into the target field of
    // the same number -> ok <records moved> | err ...
    std::istringstream parts(rest);
    std::string first, second, third, holdFile;
    int64_t n = 0;
    parts >> first >> second >> third >> n >> holdFile;
    const auto open = [](const std::string& name) {
      int16_t rel = QlnSessFindRltnHdl(sqlSession, name.c_str());
      if (rel <= 0) rel = QlnSessOpenRelation(sqlSession, name.c_str(), nullptr, 0, 0x0F, 0);
      return rel <= 0 ? rel : QlnTableCreate(rel);
    };
    const int16_t table = open(first);
    if (table <= 0) return SqlCode(table);
    if (cmd == "sql-seek") {
      holding.Arm(n, holdFile, true);
      uint8_t exact = 0;
      const int32_t r = second == "-" ? QlnTableSetRecNo(table, std::stoi(third))
                                      : QlnTableFindRec(table, second.c_str(), third.c_str(), &exact);
      holding.Arm(0, "");
      QlnTableDelete(table);
      return "ok " + std::to_string(r) + " " + std::to_string(exact);
    }
    const int16_t source = open(second);
    if (source <= 0) {
      QlnTableDelete(table);
      return SqlCode(source);
    }
    std::vector<int16_t> map(static_cast<size_t>(std::max<int16_t>(QlnTableGetNumFields(table), 0)));
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<int16_t>(i + 1);
    holding.Arm(n, holdFile);
    const int32_t r = QlnTableBatchMove(table, source, "", map.data(), static_cast<int32_t>(map.size()), 1,
                                        third == "1" ? 1 : 0, nullptr);
    holding.Arm(0, "");
    QlnTableDelete(source);
    QlnTableDelete(table);
    return r < 0 ? SqlCode(static_cast<int16_t>(r)) : "ok " + std::to_string(r);
  }
  return "err unknown-command";
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "expr" || cmd == "expr-stdtext") return RunExpression(cmd, line);
  if (cmd == "ping") return "ok";
  if (cmd == "loadpath") {
    QlnFile::Initialization();
    return "ok " + qlntest::ToHex(QlnFile::LoadPath.data(), QlnFile::LoadPath.size());
  }
  if (cmd == "progress") {
    in >> progressFile;
    return "ok";
  }
  if (auto reply = RunContainer(cmd, in)) return *reply;
  if (cmd.rfind("net-", 0) == 0) return RunNet(cmd, in);
  if (cmd.rfind("tbl-", 0) == 0) return RunTable(cmd, in);
  if (cmd.rfind("sess-", 0) == 0) return RunSession(cmd, in);
  if (cmd.rfind("rs-", 0) == 0) return RunRestructure(cmd, in);
  if (cmd.rfind("cur-", 0) == 0) return RunCursor(cmd, in);
  if (cmd.rfind("eng-", 0) == 0) return RunEngine(cmd, in);
  if (cmd.rfind("sql", 0) == 0) return RunSql(cmd, in);
  if (cmd == "open" || cmd == "create") {
    std::string name;
    uint32_t mode = 0;
    in >> name >> mode;
    win::Handle h = cmd == "open" ? win::FileOpen(name, mode) : win::FileCreate(name);
    return h < 0 ? Err() : "ok " + std::to_string(h);
  }
  if (cmd == "close") {
    win::Handle h;
    in >> h;
    return win::FileClose(h) ? "ok" : Err();
  }
  if (cmd == "lock" || cmd == "unlock") {
    win::Handle h;
    uint64_t offset, length;
    in >> h >> offset >> length;
    bool done = cmd == "lock" ? win::LockFile(h, offset, length) : win::UnlockFile(h, offset, length);
    return done ? "ok" : Err();
  }
  if (cmd == "read") {
    win::Handle h;
    int64_t pos;
    int32_t count;
    in >> h >> pos >> count;
    std::vector<unsigned char> buf(static_cast<size_t>(count > 0 ? count : 0));
    int32_t n = win::FileReadAt(h, pos, buf.data(), count);
    return n < 0 ? Err() : "ok " + qlntest::ToHex(buf.data(), static_cast<size_t>(n));
  }
  if (cmd == "write") {
    win::Handle h;
    int64_t pos;
    std::string hex;
    in >> h >> pos >> hex;
    auto bytes = qlntest::FromHex(hex);
    int32_t n = win::FileWriteAt(h, pos, bytes.data(), static_cast<int32_t>(bytes.size()));
    return n < 0 ? Err() : "ok " + std::to_string(n);
  }
  if (cmd == "size") {
    win::Handle h;
    in >> h;
    int64_t size = win::GetFileSize(h);
    return size < 0 ? Err() : "ok " + std::to_string(size);
  }
  if (cmd == "delete") {
    std::string name;
    in >> name;
    return win::DeleteFile(name) ? "ok" : Err();
  }
  if (cmd == "rename") {
    std::string from, to;
    in >> from >> to;
    return win::MoveFile(from, to) ? "ok" : Err();
  }
  if (cmd == "take-each") {
    std::string prefix;
    int count = 0;
    in >> prefix >> count;
    return "ok " + std::to_string(qlntest::TakeEachFile(prefix, count));
  }
  return "err unknown-command";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exit") return 0;
    std::string reply;
    try {
      reply = Run(line);
    } catch (const std::exception& e) {
      reply = std::string("err exception ") + e.what();
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
