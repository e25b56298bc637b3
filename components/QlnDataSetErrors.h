// Engine failures as exceptions of the dataset components.
//
// EQuillonError::Reason holds the engine error number as a positive number
// (the session's last error is kept negated by the engine), 0 when the
// session had none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QlnComponentsExport.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbStrings.h"

namespace QlnDataSet {

// The length of the engine's error texts (QlnGetErrorMsg,
// QlnSessGetLastError) without their terminating zero.
inline constexpr int32_t TextSize = 255;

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

}  // namespace QlnDataSet
