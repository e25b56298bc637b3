// The commit thread of an open container.
//
// Every 50 ms (CommitInterval) the thread enters the container's critical
// section and runs one commit pass (TvlCompoundFile::CommitPass): modified
// pages are written and the byte locks released when no access is under
// way. A pass never raises; a failed commit is kept by the container and
// reported by its next call, so the process never ends because of it.
//
// Ownership: the container creates the thread when it opens and destroys it
// when it closes; the thread borrows the container. Terminate wakes the
// thread at once; it then ends after the first pass that leaves the
// container without byte locks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vlCompoundFile {
class TvlCompoundFile;
}

namespace vlCompoundFileThread {

class TvlCompoundFileThread {
 public:
  // Starts the thread.
  explicit TvlCompoundFileThread(vlCompoundFile::TvlCompoundFile* compoundFile);
  // Terminate, then WaitFor.
  ~TvlCompoundFileThread();
  TvlCompoundFileThread(const TvlCompoundFileThread&) = delete;
  TvlCompoundFileThread& operator=(const TvlCompoundFileThread&) = delete;

  // Asks the thread to end after its next pass that leaves no lock held.
  void Terminate();
  // Waits for the end of the thread. Not from the thread itself.
  void WaitFor();

 private:
  void Execute();
  // Waits for the period, or less when woken by Terminate; answers whether
  // the thread was asked to end.
  bool WaitForPass();

  vlCompoundFile::TvlCompoundFile* compoundFile_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace vlCompoundFileThread
