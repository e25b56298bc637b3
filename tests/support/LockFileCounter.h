// A host file API for tests of lock-file work: it counts the calls that
// lock or transfer, and knows the lock files from their names.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace qlntest {

// The host's files, counting from Start to Stop: the lock calls (locks,
// unlocks and the tests for another's lock, among them the test that every
// checked transfer makes first) on any file, the transfers of the lock
// files (".net", ".mov"), every transfer and the reads among them. It learns which
// handles are lock files when they are opened, so it is installed before
// the tables open.
class LockFileCounter : public win::SystemFileApi {
 public:
  struct TCounts {
    int64_t Locks = 0;
    int64_t LockFileTransfers = 0;
    int64_t Transfers = 0;
    int64_t Reads = 0;
  };

  void Start() {
    const std::lock_guard<std::mutex> hold(mutex_);
    counts_ = {};
    counting_ = true;
  }
  TCounts Stop() {
    const std::lock_guard<std::mutex> hold(mutex_);
    counting_ = false;
    return counts_;
  }

  win::Handle Open(std::string_view name, uint32_t mode) override { return Note(name, SystemFileApi::Open(name, mode)); }
  win::Handle Create(std::string_view name) override { return Note(name, SystemFileApi::Create(name)); }
  bool Close(win::Handle h) override {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      lockFiles_.erase(h);
    }
    return SystemFileApi::Close(h);
  }
  int32_t ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override {
    Transfer(h, checked, true);
    return SystemFileApi::ReadAt(h, pos, buffer, count, checked);
  }
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    Transfer(h, checked);
    return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }
  int32_t Read(win::Handle h, void* buffer, int32_t count) override {
    Transfer(h, true, true);
    return SystemFileApi::Read(h, buffer, count);
  }
  int32_t Write(win::Handle h, const void* buffer, int32_t count) override {
    Transfer(h, true);
    return SystemFileApi::Write(h, buffer, count);
  }
  bool Lock(win::Handle h, uint64_t offset, uint64_t length) override {
    LockCall();
    return SystemFileApi::Lock(h, offset, length);
  }
  bool Unlock(win::Handle h, uint64_t offset, uint64_t length) override {
    LockCall();
    return SystemFileApi::Unlock(h, offset, length);
  }
  bool IsRangeLockedByOther(win::Handle h, uint64_t offset, uint64_t length) override {
    LockCall();
    return SystemFileApi::IsRangeLockedByOther(h, offset, length);
  }

 private:
  win::Handle Note(std::string_view name, win::Handle h) {
    const std::string n(name);
    const std::string ext = n.size() >= 4 ? n.substr(n.size() - 4) : std::string();
    const std::lock_guard<std::mutex> hold(mutex_);
    if (ext == ".net" || ext == ".mov") lockFiles_.insert(h);
    else lockFiles_.erase(h);
    return h;
  }
  void Transfer(win::Handle h, bool checked, bool read = false) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!counting_) return;
    ++counts_.Transfers;
    if (read) ++counts_.Reads;
    if (checked) ++counts_.Locks;
    if (lockFiles_.count(h) != 0) ++counts_.LockFileTransfers;
  }
  void LockCall() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (counting_) ++counts_.Locks;
  }

  std::mutex mutex_;
  std::set<win::Handle> lockFiles_;
  bool counting_ = false;
  TCounts counts_;
};

// A counter installed as the host's files for its lifetime, the clock
// standing still meanwhile: no keep-alive pass runs between the counted
// calls.
struct StillLockFileCounter {
  LockFileCounter Counter;
  const win::ScopedFileApi Installed{&Counter};
  win::ManualClock Clock;
  const win::ScopedClock Stopped{&Clock};
};

}  // namespace qlntest
