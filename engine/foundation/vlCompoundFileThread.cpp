// The container: its commit thread.
#include "foundation/vlCompoundFile.h"

#include <chrono>

namespace vlCompoundFileThread {

using vlCompoundFile::pltNone;

// thread_ is the last member declared, so the mutex, the condition and both flags are initialised
// before Execute can use them.
TvlCompoundFileThread::TvlCompoundFileThread(vlCompoundFile::TvlCompoundFile* compoundFile)
    : compoundFile_(compoundFile), thread_([this] { Execute(); }) {}

TvlCompoundFileThread::~TvlCompoundFileThread() {
  Terminate();
  WaitFor();
}

void TvlCompoundFileThread::Terminate() {
  std::lock_guard<std::mutex> guard(mutex_);
  terminated_ = true;
  woken_ = true;
  wake_.notify_all();
}

void TvlCompoundFileThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TvlCompoundFileThread::WaitForPass() {
  std::unique_lock<std::mutex> lock(mutex_);
  // woken_ stays set until it is consumed here, so a Terminate that comes before the wait begins
  // is not lost.
  wake_.wait_for(lock, std::chrono::milliseconds(vlCompoundFile::CommitInterval), [this] { return woken_; });
  woken_ = false;
  return terminated_;
}

void TvlCompoundFileThread::Execute() {
  for (;;) {
    bool terminated = WaitForPass();
    bool idle = false;
    try {
      compoundFile_->Acquire();
      // Built only after Acquire succeeded, so Release matches a real entry and also runs when the
      // pass throws.
      struct Leave {
        vlCompoundFile::TvlCompoundFile* file;
        ~Leave() { file->Release(); }
      } leave{compoundFile_};
      compoundFile_->CommitPass();
      idle = compoundFile_->PhysicalLock() == pltNone;
    } catch (...) {
      // Entering the critical section failed, or keeping a failure report
      // ran out of memory; the next pass tries again.
    }
    // With a byte lock still held the loop goes on at the normal period, as woken_ is cleared but
    // terminated_ stays set.
    if (terminated && idle) return;
  }
}

}  // namespace vlCompoundFileThread
