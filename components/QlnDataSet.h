// The dataset components' unit: how engine failures reach applications as
// exceptions, the engine's callbacks into the components (password request,
// progress, record deleted), the components' data types and field
// definitions, and the database component with the process-wide database
// list.
//
// The components reach the engine only through the exported functions of
// <quillon.h>, called through the table of QlnEngineCalls.h.
//
// Decisions this unit keeps:
// - EQuillonError::Reason holds the engine error number as a positive
//   number (the session's last error is kept negated by the engine), 0 when
//   the session had none.
// - ProgressFunc computes the percentage in 64 bits and clamps it to 0..100,
//   so a position beyond the maximum or a negative one cannot wrap.
// - Passwords are handed to the engine and to the handlers only: they are
//   never logged, never part of a message and never written to a property
//   stream.
// - An exception raised by a password handler must not unwind through the
//   engine's frames: the callback catches it, keeps it for the calling
//   thread and answers "give up" to the engine; the component that made the
//   engine call rethrows it once the call has returned (EngineCall,
//   RethrowCallbackException).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "QlnComponentsExport.h"
#include "platform/data/Components.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"
#include "quillon.h"

namespace QlnDataSet {

// ===== Engine errors as exceptions =====

// A failed engine call: the engine interface's result code and the
// session's last engine error number at the time.
class QLN_COMPONENTS_EXPORT EQuillonError : public data::EDatabaseError {
 public:
  EQuillonError(int16_t errorCode, int16_t reason, std::string message);
  // The message is Format(format, args).
  EQuillonError(int16_t errorCode, int16_t reason, std::string_view format, data::TConstArgs args);

  // The engine interface's result code of the call that failed.
  int16_t ErrorCode() const { return errorCode_; }
  // The engine error number (positive), 0 when the session had none.
  int16_t Reason() const { return reason_; }

 private:
  int16_t errorCode_;
  int16_t reason_;
};

// Raises the failure of an engine call on a session, Msg naming the
// operation in the caller's words (often a message text with its object):
// - the session is unknown to the engine: EDatabaseError
//   "Invalid session handle";
// - the session has no last error: EQuillonError(Code, 0,
//   "<Msg>: <interface text of Code>.");
// - Code is -100 (the interface's generic "Error in Quillon Engine"):
//   EQuillonError(Code, error, "<Msg>: <last error text>.");
// - else EQuillonError(Code, error,
//   "<Msg>: <interface text of Code>. <last error text>.").
// Asking for the last error clears it in the engine. Never returns.
[[noreturn]] QLN_COMPONENTS_EXPORT void QlnDatabaseError(int16_t sessionHandle, std::string_view msg,
                                                         int32_t code);
// The same with Msg made by Format(format, args).
[[noreturn]] QLN_COMPONENTS_EXPORT void QlnDatabaseErrorFmt(int16_t sessionHandle, std::string_view format,
                                                            data::TConstArgs args, int32_t code);

// ===== Events =====

// Asked for the password of a table: the handler may set Password and Key
// and sets Retry to have the engine try again with them.
using TQlnPasswordEvent = std::function<void(data::TComponent* sender, const std::string& tableName,
                                             std::string& password, int32_t& key, bool& retry)>;
// Progress of a long operation; setting Stop asks the engine to stop it.
using TQlnProgressEvent = std::function<void(data::TComponent* sender, uint8_t percentDone, bool& stop)>;
// Asked for the record a link field refers to.
using TResolveLinkEvent = std::function<void(data::TComponent* sender, int32_t fieldNo, const std::string& linkInfo,
                                             int32_t& recordId, bool& cancel)>;

// ===== The dataset as this unit's callbacks and the database component see it =====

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
};

// ===== Password, progress and record-deleted callbacks =====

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
// 1 (stop) when the handler asked to stop, else 0.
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

// Rethrows, once, the exception a handler raised inside an engine callback
// on this thread, if any; ClearCallbackException forgets it.
QLN_COMPONENTS_EXPORT void RethrowCallbackException();
QLN_COMPONENTS_EXPORT void ClearCallbackException();

// Makes an engine call that may call back into the components: the
// exception a handler raised during the call is rethrown after the call
// has returned through the engine's frames.
template <class Function, class... Args>
auto EngineCall(Function function, Args&&... args) {
  ClearCallbackException();
  auto result = function(std::forward<Args>(args)...);
  RethrowCallbackException();
  return result;
}

// ===== Component data types and field definitions =====

// ===== Database component and the process-wide database list =====
// (the database component's declarations go here)

}  // namespace QlnDataSet
