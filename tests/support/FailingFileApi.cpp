/*
 * Puts a fault decision in front of the host's file calls: each override here asks Fails first and
 * goes on to SystemFileApi only when the answer is no, so a failed call leaves the host's files
 * untouched. Arm sets the state that Fails reads and advances, and one mutex guards it all. The
 * mutex is never held during a host call, so slow transfers on other threads do not block the
 * counting.
 */
#include "FailingFileApi.h"

#include "platform/WinErrors.h"
#include "platform/WinFind.h"

namespace qlntest {

namespace {

uint32_t ErrorOf(FileCall kind) {
  switch (kind) {
    case fcRead:
    case fcSize:
    case fcFind: return win::ERROR_READ_FAULT;
    case fcWrite:
    case fcTruncate: return win::ERROR_DISK_FULL;
    default: return win::ERROR_ACCESS_DENIED;
  }
}

}  // namespace

// Successful parts are recorded too, so each part is tested for failure. Outside a running test
// there is no result and the answer is 0.
int FailedParts() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  const testing::TestResult& result = *test->result();
  int failed = 0;
  for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

void FailingFileApi::Arm(uint32_t kinds, int64_t failAt, bool sticky) {
  std::lock_guard<std::mutex> guard(mutex_);
  kinds_ = kinds;
  failAt_ = failAt;
  sticky_ = sticky;
  counted_ = 0;
  fired_ = false;
}

void FailingFileApi::Disarm() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the mask is cleared, so Fired and Counted still answer for the last arming.
  kinds_ = 0;
}

bool FailingFileApi::Fired() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return fired_;
}

int64_t FailingFileApi::Counted() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counted_;
}

bool FailingFileApi::Fails(FileCall kind) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if ((kinds_ & kind) == 0) return false;
    const int64_t number = counted_++;
    // With failAt 2, calls 0 and 1 pass and 2 fails; call 3 passes again unless sticky is set.
    if (number != failAt_ && !(sticky_ && number > failAt_)) return false;
    fired_ = true;
  }
  // Set last, right before the caller returns its failure value, since no host call follows that
  // could replace the code.
  win::SetLastError(ErrorOf(kind));
  return true;
}

win::Handle FailingFileApi::Open(std::string_view name, uint32_t mode) {
  return Fails(fcOpen) ? win::INVALID_HANDLE_VALUE : SystemFileApi::Open(name, mode);
}

win::Handle FailingFileApi::Create(std::string_view name) {
  return Fails(fcOpen) ? win::INVALID_HANDLE_VALUE : SystemFileApi::Create(name);
}

int32_t FailingFileApi::ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) {
  return Fails(fcRead) ? -1 : SystemFileApi::ReadAt(h, pos, buffer, count, checked);
}

int32_t FailingFileApi::WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) {
  return Fails(fcWrite) ? -1 : SystemFileApi::WriteAt(h, pos, buffer, count, checked);
}

int32_t FailingFileApi::Read(win::Handle h, void* buffer, int32_t count) {
  return Fails(fcRead) ? -1 : SystemFileApi::Read(h, buffer, count);
}

int32_t FailingFileApi::Write(win::Handle h, const void* buffer, int32_t count) {
  return Fails(fcWrite) ? -1 : SystemFileApi::Write(h, buffer, count);
}

bool FailingFileApi::SetSize(win::Handle h, int64_t size) {
  return !Fails(fcTruncate) && SystemFileApi::SetSize(h, size);
}

int64_t FailingFileApi::GetSize(win::Handle h) { return Fails(fcSize) ? -1 : SystemFileApi::GetSize(h); }

bool FailingFileApi::Flush(win::Handle h) { return !Fails(fcWrite) && SystemFileApi::Flush(h); }

bool FailingFileApi::Lock(win::Handle h, uint64_t offset, uint64_t length) {
  return !Fails(fcLock) && SystemFileApi::Lock(h, offset, length);
}

bool FailingFileApi::Move(std::string_view oldName, std::string_view newName) {
  return !Fails(fcRename) && SystemFileApi::Move(oldName, newName);
}

bool FailingFileApi::Delete(std::string_view name) { return !Fails(fcDelete) && SystemFileApi::Delete(name); }

uint32_t FailingFileApi::FindFirst(std::string_view mask, uint32_t attr, win::SearchRec& rec) {
  if (!Fails(fcFind)) return SystemFileApi::FindFirst(mask, attr, rec);
  // This call returns its error code directly; the reset keeps rec from carrying the state of an
  // earlier search.
  rec.State.reset();
  return win::ERROR_READ_FAULT;
}

}  // namespace qlntest
