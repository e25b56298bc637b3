// The events of the dataset components and the engine's callbacks into
// them (password request, progress, record deleted).
//
// Decisions this unit keeps:
// - ProgressFunc computes the percentage in 64 bits and clamps it to 0..100,
//   so a position beyond the maximum or a negative one cannot wrap.
// - Passwords are handed to the engine and to the handlers only: they are
//   never logged, never part of a message and never written to a property
//   stream.
// - An exception raised inside an engine callback (a password handler, a
//   progress handler, a dataset following a deleted record) must not unwind
//   through the engine's frames: the callback catches it, keeps it for the
//   calling thread and answers "give up" or "stop" to the engine; the
//   component that made the engine call rethrows it once the call has
//   returned (EngineCall, RethrowCallbackException).
// - VersionText shows every digit of the engine's version (6013 reads
//   6.0.13, not 6.0.3).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "QlnComponentsExport.h"
#include "platform/data/Components.h"
#include "platform/data/DataSet.h"

namespace QlnDataSet {

// Asked for the password of a table: the handler may set Password and Key
// and sets Retry to have the engine try again with them.
using TQlnPasswordEvent = std::function<void(data::TComponent* sender, const std::string& tableName,
                                             std::string& password, int32_t& key, bool& retry)>;
// Progress of a long operation; setting Stop asks the engine to stop it.
using TQlnProgressEvent = std::function<void(data::TComponent* sender, uint8_t percentDone, bool& stop)>;
// Asked for the record a link field refers to.
using TResolveLinkEvent = std::function<void(data::TComponent* sender, int32_t fieldNo, const std::string& linkInfo,
                                             int32_t& recordId, bool& cancel)>;

// What the callbacks and the database component need of a dataset of this
// unit; the dataset component implements it.
class QLN_COMPONENTS_EXPORT TQlnDataSetHooks {
 public:
  virtual ~TQlnDataSetHooks() = default;
  // The dataset's table handle, 0 while it has none.
  virtual int16_t TableHandle() const = 0;
  // Calls the dataset's OnProgress with the percentage when one is
  // assigned; answers whether the handler asked to stop (false without
  // one).
  virtual bool Progress(uint8_t percentDone) = 0;
  // A record of the dataset's table was deleted and MovedRecNo moved into
  // its place: the buffers showing either follow.
  virtual void Changed(int32_t deletedRecNo, int32_t movedRecNo) = 0;
  // The name of the database the dataset works through (automatic database
  // names rename the datasets of their owner); setting it forgets the
  // database found before.
  virtual std::string DatabaseName() const = 0;
  virtual void SetDatabaseName(const std::string& value) = 0;
};

// The version a dataset shows: "4.0.9/" and the engine's version v
// (QlnGetVersion) as v div 1000, (v mod 1000) div 100 and v mod 100, every
// digit shown (6000 reads 4.0.9/6.0.0, 6013 reads 4.0.9/6.0.13).
QLN_COMPONENTS_EXPORT std::string VersionText();

// The process-wide password handler that answers for sessions whose
// database has no OnPassword of its own; an empty handler clears it.
QLN_COMPONENTS_EXPORT void SetGlobalOnPassword(TQlnPasswordEvent handler);

// The calling thread's progressing dataset (nil clears it): the dataset
// whose OnProgress receives ProgressFunc's reports. Each operation that
// reports progress sets it just before its engine call and clears it right
// after.
QLN_COMPONENTS_EXPORT void SetProgressingDataSet(TQlnDataSetHooks* dataSet);
QLN_COMPONENTS_EXPORT TQlnDataSetHooks* ProgressingDataSet();

// The engine's progress callback: with a progressing dataset on the calling
// thread, PercentDone = Position * 100 / Maximum (100 when Maximum <= 0),
// computed in 64 bits and clamped to 0..100, goes to its Progress. Answers
// 1 (stop) when the handler asked to stop, else 0; a handler's exception is
// kept for the calling thread (see EngineCall) and answered with 1.
QLN_COMPONENTS_EXPORT int16_t ProgressFunc(int32_t position, int32_t maximum);

// The engine's password callback, registered for every session a database
// connects. Asks, in this order, the first database of the list on the
// session with an OnPassword, else the global handler (sender nil each
// time). On Retry the password, in upper case and at most 40 characters,
// goes into the engine's buffer (which holds 41) and the answer is 0; else
// (no handler, or no Retry) the answer is 1. An exception from a handler
// is kept for the calling thread (see EngineCall) and answered with 1.
QLN_COMPONENTS_EXPORT int16_t PasswordCallback(int16_t sessionHandle, const char* tableName, char* password,
                                               int32_t* key);

// The engine's record-deleted callback, registered for every table handle a
// dataset opens: TableChanged of every database of the list on the session.
QLN_COMPONENTS_EXPORT void RecordDeletedCallback(int16_t sessionHandle, int16_t tableHandle, int32_t deletedRecNo,
                                                 int32_t movedRecNo);

// Closing and freeing inside handlers. While an operation of a component
// runs code of its user (an OnProgress handler, OnFilterRecord,
// OnResolveLink, OnPassword), what the operation works on must stay:
// - closing the dataset, or the database of a dataset in that state, is
//   refused with EDatabaseError (SDataSetBusy, SDatabaseBusy); the
//   operation ends with its own answer, and the handler may set Stop and
//   close once the operation has returned;
// - freeing (delete) cannot be refused, so it is deferred: the component
//   stays whole until the operation that runs the handler has returned,
//   and is destroyed then (TQlnBusyScope). Nothing is used after it was
//   freed, and nothing is freed under a running operation.
// The engine refuses closes inside its own callbacks the same way.

// A component whose operations mark it busy. Its class declares a
// destroying operator delete that calls DestroyOrDefer.
class QLN_COMPONENTS_EXPORT TQlnBusy {
 public:
  virtual ~TQlnBusy() = default;
  // An operation of the component runs (a database: also one of a dataset
  // of it).
  virtual bool Busy() const { return busyCount_ > 0; }

 private:
  friend class TQlnBusyScope;
  int busyCount_ = 0;
};

// Marks subject (nullptr: none) busy for its lifetime; with progress, the
// dataset is also the calling thread's progressing dataset, the one before
// put back at the end. It is an operation scope of the thread
// (data::TOperationScope, which the framework's dataset operations open
// too): when the outermost one ends, the components freed meanwhile that
// are no longer busy are destroyed. Such a scope belongs in the outermost
// block of an operation the program calls, and the operation touches its
// component no more once it ended. A scope that holds only (freeAtEnd
// false), for work whose callers go on with the component (a fetch inside
// a framework move), destroys nothing when it is the outermost: the
// callers' own operation scope ends later and destroys then.
class QLN_COMPONENTS_EXPORT TQlnBusyScope {
 public:
  explicit TQlnBusyScope(TQlnBusy* subject, TQlnDataSetHooks* progress = nullptr, bool freeAtEnd = true);
  ~TQlnBusyScope();
  TQlnBusyScope(const TQlnBusyScope&) = delete;
  TQlnBusyScope& operator=(const TQlnBusyScope&) = delete;

 private:
  data::TOperationScope scope_;
  TQlnBusy* subject_;
  bool progress_;
  TQlnDataSetHooks* progressBefore_ = nullptr;
};

// Keeps a component freed by its user for the end of the last scope (once
// only).
QLN_COMPONENTS_EXPORT void DeferFree(TQlnBusy* busy, data::TComponent* component);

// The work of a destroying operator delete: a component freed while it is
// busy, or while any operation runs on the thread (an AfterOpen of the
// reopen that AlterTable makes, say), is kept (see DeferFree); any other
// is destroyed and its memory given back.
template <class T>
void DestroyOrDefer(T* object) {
  if (object->Busy() || data::InOperationScope()) {
    DeferFree(object, object);
    return;
  }
  void* memory = dynamic_cast<void*>(object);
  object->~T();
  ::operator delete(memory);
}

// Rethrows, once, the exception a handler raised inside an engine callback
// on this thread, if any; ClearCallbackException forgets it.
QLN_COMPONENTS_EXPORT void RethrowCallbackException();
QLN_COMPONENTS_EXPORT void ClearCallbackException();

// Makes an engine call that may call back into the components: the
// exception a handler raised during the call is rethrown after the call
// has returned through the engine's frames.
template <class Function, class... Args>
[[nodiscard]] auto EngineCall(Function function, Args&&... args) {
  ClearCallbackException();
  auto result = function(std::forward<Args>(args)...);
  RethrowCallbackException();
  return result;
}

// The exception a handler raised inside an engine callback on this thread
// (null for none), forgotten by the thread.
QLN_COMPONENTS_EXPORT std::exception_ptr TakeCallbackException();

// EngineCall for a caller that must first follow what the engine did (a
// table restructured, records replaced) before a handler's exception is
// raised: that exception goes to failure instead (null for none).
template <class Function, class... Args>
[[nodiscard]] auto EngineCallKeeping(std::exception_ptr& failure, Function function, Args&&... args) {
  ClearCallbackException();
  auto result = function(std::forward<Args>(args)...);
  failure = TakeCallbackException();
  return result;
}

}  // namespace QlnDataSet
