/*
 * Builds and throws the engine exception and turns a caught one back into text for display; the
 * protocol hooks are empty.
 */
#include "QlnCommon.h"

#include "QlnError.h"
#include "platform/RtlFormat.h"

namespace QlnCommon {

EQlnEngine::EQlnEngine(int16_t Code, std::string_view Text)
    : ErrorCode(Code), ErrorArg(Text.substr(0, 255)) {}

void QlnEngineError(int16_t Code, std::string_view Text) { throw EQlnEngine(Code, Text); }

bool EngineExceptionText(std::exception_ptr Error, std::string& Text) {
  // Rethrowing lets the catch clauses test the type behind the pointer. Error must not be null,
  // since rethrowing a null pointer is undefined.
  try {
    std::rethrow_exception(Error);
  } catch (const EQlnEngine& e) {
    // It carries no text of its own: the message of its error number.
    int16_t number = static_cast<int16_t>(-e.ErrorCode);
    std::string message = QlnError::ErrorMessage(number, e.ErrorArg);
    Text = message.empty() ? "Engine error " + rtl::IntToStr(number) : message;
    return true;
  } catch (...) {
    return false;
  }
}

void OpenProtocol() {}

void CloseProtocol() {}

void Protocol(const std::string&, int32_t) {}

}  // namespace QlnCommon
