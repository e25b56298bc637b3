// A file API (win::FileApi) that makes chosen platform file calls fail, for
// tests of what a failed read, write, lock, truncation or rename leaves
// behind; and the sweep that fails each call of an operation in turn.
//
// Install it with win::ScopedFileApi for the span of a test. Calls of the
// armed kinds are counted from the arming on; the call numbered failAt
// (0-based) fails, and with sticky every armed call after it fails too (a
// disk that stays full, a device that is gone). Calls of other kinds, and
// every call while disarmed, reach the host's files unchanged. Thread-safe:
// a container's commit thread counts like the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/WinFiles.h"

namespace qlntest {

// Kinds of file calls, combined as bits.
enum FileCall : uint32_t {
  fcRead = 1,      // ReadAt, Read: -1 with ERROR_READ_FAULT
  fcWrite = 2,     // WriteAt, Write, Flush: failure with ERROR_DISK_FULL
  fcLock = 4,      // Lock: false with ERROR_ACCESS_DENIED (not a busy lock)
  fcTruncate = 8,  // SetSize: false with ERROR_DISK_FULL
  fcRename = 16,   // Move: false with ERROR_ACCESS_DENIED
  fcOpen = 32,     // Open, Create: INVALID_HANDLE_VALUE with ERROR_ACCESS_DENIED
  fcDelete = 64,   // Delete: false with ERROR_ACCESS_DENIED
  fcSize = 128,    // GetSize: -1 with ERROR_READ_FAULT
  fcAnyCall = 255,  // every kind above; listings only when named
  fcFind = 256,     // FindFirst: ERROR_READ_FAULT (a listing that cannot be read)
};

class FailingFileApi : public win::SystemFileApi {
 public:
  // Counts the calls of kinds from now on and fails the one numbered
  // failAt; sticky also fails every armed call after it.
  void Arm(uint32_t kinds, int64_t failAt, bool sticky = false);
  void Disarm();
  // Whether an armed call has failed since the arming.
  bool Fired() const;
  // Armed calls counted since the arming.
  int64_t Counted() const;

  win::Handle Open(std::string_view name, uint32_t mode) override;
  win::Handle Create(std::string_view name) override;
  int32_t ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override;
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override;
  int32_t Read(win::Handle h, void* buffer, int32_t count) override;
  int32_t Write(win::Handle h, const void* buffer, int32_t count) override;
  bool SetSize(win::Handle h, int64_t size) override;
  int64_t GetSize(win::Handle h) override;
  bool Flush(win::Handle h) override;
  bool Lock(win::Handle h, uint64_t offset, uint64_t length) override;
  bool Move(std::string_view oldName, std::string_view newName) override;
  bool Delete(std::string_view name) override;
  uint32_t FindFirst(std::string_view mask, uint32_t attr, win::SearchRec& rec) override;

 private:
  // Whether this call of kind fails; sets the last error when it does.
  bool Fails(FileCall kind);

  mutable std::mutex mutex_;
  uint32_t kinds_ = 0;
  int64_t failAt_ = -1;
  bool sticky_ = false;
  int64_t counted_ = 0;
  bool fired_ = false;
};

// One step of a sweep: the fault of number failAt among the calls of kinds.
class FaultStep {
 public:
  FaultStep(FailingFileApi& api, uint32_t kinds, int64_t failAt, bool sticky)
      : api_(api), kinds_(kinds), failAt_(failAt), sticky_(sticky) {}
  // Counting starts here, right before the operation under test.
  void Arm() { api_.Arm(kinds_, failAt_, sticky_); }
  // Counting ends; answers whether the operation reached the fault.
  bool Disarm() {
    reached_ = reached_ || api_.Fired();
    api_.Disarm();
    return reached_;
  }
  bool Reached() const { return reached_; }

 private:
  FailingFileApi& api_;
  uint32_t kinds_;
  int64_t failAt_;
  bool sticky_;
  bool reached_ = false;
};

// The failed parts of the running test so far.
int FailedParts();

// Fails the calls of an operation one at a time: attempt(step) prepares the
// old state, calls step.Arm() right before the operation, step.Disarm()
// right after it, and checks what the operation left. The sweep goes on with
// the next call number until an attempt no longer reaches its fault, or
// fails a check of its own (a failure before the sweep, of an earlier case
// of the same test, stops none), and answers the number of faults injected.
// The test fails when the operation still reaches a fault after limit steps.
template <class Attempt>
int64_t SweepFaults(FailingFileApi& api, uint32_t kinds, bool sticky, Attempt attempt, int64_t limit = 20000) {
  const int failedBefore = FailedParts();
  for (int64_t failAt = 0; failAt < limit; ++failAt) {
    SCOPED_TRACE(testing::Message() << "failing call " << failAt << (sticky ? " and every later one" : ""));
    FaultStep step(api, kinds, failAt, sticky);
    attempt(step);
    step.Disarm();
    if (!step.Reached() || FailedParts() > failedBefore) return failAt;
  }
  ADD_FAILURE() << "the operation still reached a fault after " << limit << " steps";
  return limit;
}

}  // namespace qlntest
