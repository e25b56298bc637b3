// Engine failures as exceptions.
#include <array>

#include "QlnDataSetErrors.h"
#include "QlnEngineCalls.h"

namespace QlnDataSet {

namespace {

std::string InterfaceText(int32_t code) {
  // The buffer is zero-filled and one longer than the length given to the engine, so a text of the
  // full 255 characters still ends in a zero, and if nothing is written the result is an empty
  // string.
  std::array<char, TextSize + 1> buffer{};
  QlnEngineCalls::Engine().QlnGetErrorMsg(code, buffer.data(), TextSize);
  return buffer.data();
}

}  // namespace

EQuillonError::EQuillonError(int16_t errorCode, int16_t reason, std::string message)
    : EDatabaseError(std::move(message)), errorCode_(errorCode), reason_(reason) {}

EQuillonError::EQuillonError(int16_t errorCode, int16_t reason, std::string_view format, data::TConstArgs args)
    : EQuillonError(errorCode, reason, data::Format(format, args)) {}

void QlnDatabaseError(int16_t sessionHandle, std::string_view msg, int32_t code) {
  int16_t lastError = 0;
  std::array<char, TextSize + 1> lastText{};
  // This runs before any message is built because the reason number read here selects the form of
  // the message below. An unknown session leaves no engine number to report, so that case throws
  // the plain EDatabaseError.
  if (QlnEngineCalls::Engine().QlnSessGetLastError(sessionHandle, &lastError, lastText.data(), TextSize) ==
      QLN_ERR_INVALID_SESSION_HANDLE)
    throw data::EDatabaseError("Invalid session handle");
  const auto errorCode = static_cast<int16_t>(code);
  // The engine keeps the number negated; Reason holds it positive.
  const auto reason = static_cast<int16_t>(lastError < 0 ? -lastError : lastError);
  const std::string context(msg);
  if (reason == 0) throw EQuillonError(errorCode, 0, "%s: %s.", {context, InterfaceText(code)});
  // The interface text is left out here, as for this code it is only the generic engine message
  // and the last error text says more.
  if (code == QLN_ERR_ENGINE) throw EQuillonError(errorCode, reason, "%s: %s.", {context, std::string(lastText.data())});
  throw EQuillonError(errorCode, reason, "%s: %s. %s.", {context, InterfaceText(code), std::string(lastText.data())});
}

void QlnDatabaseErrorFmt(int16_t sessionHandle, std::string_view format, data::TConstArgs args, int32_t code) {
  // The formatted result travels on as an argument of the later "%s: ..." formats, not as a format
  // itself, so percent signs in it are not interpreted a second time.
  QlnDatabaseError(sessionHandle, data::Format(format, args), code);
}

}  // namespace QlnDataSet
