// The engine's callbacks into the components: password request, progress
// and record deleted, with the process-wide password handler and the
// per-thread progressing dataset.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "QlnDataSetCallbacks.h"
#include "QlnDataSetCallbacksInternal.h"
#include "QlnEngineCalls.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "platform/data/DbValues.h"

namespace QlnDataSet {

namespace {

// The engine's password buffer holds 40 characters and the zero.
constexpr size_t PasswordChars = 40;
// A password callback answer: try again with the new password and key.
constexpr int16_t PasswordRetry = 0;
// A password callback answer: give up.
constexpr int16_t PasswordGiveUp = 1;

// The process-wide state of the callbacks; the handler can be set from any
// thread while another asks for it.
std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}
TQlnPasswordEvent& GlobalOnPassword() {
  static TQlnPasswordEvent handler;
  return handler;
}
TDatabaseListCallbacks& DatabaseList() {
  static TDatabaseListCallbacks callbacks;
  return callbacks;
}

thread_local TQlnDataSetHooks* progressingDataSet = nullptr;
thread_local std::exception_ptr callbackException;

// The components freed on the calling thread while an operation ran.
struct TDeferredFree {
  TQlnBusy* busy;
  data::TComponent* component;
};
thread_local std::vector<TDeferredFree> deferredFrees;
thread_local bool freeingDeferred = false;

// Destroys the kept components that are no longer busy; freeing one may
// end another's business (a dataset of a database), so until none is left
// to free. A destructor's own operations (a table closing) end with this
// loop running: the loop goes on, nothing is destroyed under a destructor.
void FreeDeferred() {
  if (freeingDeferred) return;
  freeingDeferred = true;
  const rtl::TScopeExit freed([] { freeingDeferred = false; });
  for (;;) {
    auto idle = std::find_if(deferredFrees.begin(), deferredFrees.end(),
                             [](const TDeferredFree& entry) { return !entry.busy->Busy(); });
    if (idle == deferredFrees.end()) return;
    data::TComponent* component = idle->component;
    deferredFrees.erase(idle);
    delete component;
  }
}

TDatabaseListCallbacks CurrentDatabaseList() {
  std::lock_guard guard(StateLock());
  return DatabaseList();
}

TQlnPasswordEvent CurrentGlobalOnPassword() {
  std::lock_guard guard(StateLock());
  return GlobalOnPassword();
}

// Steps 1 to 4 of the password request; raises what a handler raises.
int16_t AskPassword(int16_t sessionHandle, const char* tableName, char* password, int32_t* key) {
  const std::string table = tableName != nullptr ? tableName : "";
  std::string typed;
  int32_t newKey = key != nullptr ? *key : 0;
  bool retry = false;
  bool asked = false;
  const TDatabaseListCallbacks list = CurrentDatabaseList();
  if (list.AskPassword != nullptr) asked = list.AskPassword(sessionHandle, table, typed, newKey, retry);
  if (!asked) {
    const TQlnPasswordEvent handler = CurrentGlobalOnPassword();
    if (!handler) return PasswordGiveUp;
    handler(nullptr, table, typed, newKey, retry);
  }
  if (key != nullptr) *key = newKey;
  if (!retry) return PasswordGiveUp;
  if (password != nullptr) {
    // Windows-1252 upper case, as the engine compares passwords.
    const std::string upper = win::UpperCaseName(typed.substr(0, PasswordChars));
    std::memcpy(password, upper.data(), upper.size());
    password[upper.size()] = '\0';
  }
  return PasswordRetry;
}

}  // namespace

TDatabaseListCallbacks SetDatabaseListCallbacks(const TDatabaseListCallbacks& callbacks) {
  std::lock_guard guard(StateLock());
  return std::exchange(DatabaseList(), callbacks);
}

void SetGlobalOnPassword(TQlnPasswordEvent handler) {
  std::lock_guard guard(StateLock());
  GlobalOnPassword() = std::move(handler);
}

TQlnPasswordEvent GetGlobalOnPassword() { return CurrentGlobalOnPassword(); }

TQlnBusyScope::TQlnBusyScope(TQlnBusy* subject, TQlnDataSetHooks* progress, bool freeAtEnd)
    : scope_(!freeAtEnd), subject_(subject), progress_(progress != nullptr) {
  if (subject_ != nullptr) ++subject_->busyCount_;
  if (progress_) progressBefore_ = std::exchange(progressingDataSet, progress);
}

TQlnBusyScope::~TQlnBusyScope() {
  if (progress_) progressingDataSet = progressBefore_;
  if (subject_ != nullptr) --subject_->busyCount_;
}

void DeferFree(TQlnBusy* busy, data::TComponent* component) {
  data::SetOperationsEndedHandler(&FreeDeferred);
  const bool kept = std::any_of(deferredFrees.begin(), deferredFrees.end(),
                                [busy](const TDeferredFree& entry) { return entry.busy == busy; });
  if (!kept) deferredFrees.push_back({busy, component});
}

void SetProgressingDataSet(TQlnDataSetHooks* dataSet) { progressingDataSet = dataSet; }

TQlnDataSetHooks* ProgressingDataSet() { return progressingDataSet; }

int16_t ProgressFunc(int32_t position, int32_t maximum) {
  TQlnDataSetHooks* dataSet = progressingDataSet;
  if (dataSet == nullptr) return 0;
  int64_t percent = 100;
  if (maximum > 0) percent = std::clamp<int64_t>(int64_t{position} * 100 / maximum, 0, 100);
  try {
    return dataSet->Progress(static_cast<uint8_t>(percent)) ? 1 : 0;
  } catch (...) {
    // Nothing may unwind through the engine: the operation stops and the
    // component rethrows after the call.
    KeepCallbackException(std::current_exception());
    return 1;
  }
}

int16_t PasswordCallback(int16_t sessionHandle, const char* tableName, char* password, int32_t* key) {
  try {
    return AskPassword(sessionHandle, tableName, password, key);
  } catch (...) {
    KeepCallbackException(std::current_exception());
    return PasswordGiveUp;
  }
}

void RecordDeletedCallback(int16_t sessionHandle, int16_t tableHandle, int32_t deletedRecNo, int32_t movedRecNo) {
  try {
    const TDatabaseListCallbacks list = CurrentDatabaseList();
    if (list.RecordDeleted != nullptr) list.RecordDeleted(sessionHandle, tableHandle, deletedRecNo, movedRecNo);
  } catch (...) {
    KeepCallbackException(std::current_exception());
  }
}

std::string VersionText() {
  const int version = QlnEngineCalls::Engine().QlnGetVersion();
  return data::Format("%d.%d.%d/%d.%d.%d", {4, 0, 9, version / 1000, version % 1000 / 100, version % 100});
}

void RethrowCallbackException() {
  if (std::exception_ptr failure = TakeCallbackException()) std::rethrow_exception(failure);
}

void ClearCallbackException() { callbackException = nullptr; }

std::exception_ptr TakeCallbackException() { return std::exchange(callbackException, nullptr); }

void KeepCallbackException(std::exception_ptr exception) { callbackException = std::move(exception); }

}  // namespace QlnDataSet
