// The engine exception, the routine that raises it and the protocol hooks.
//
// EQlnEngine is what low layers (data file, lock file, memo files) raise
// when they cannot go on; the table layer catches it while it opens a table
// and turns it into the session's last error. It deliberately derives from
// nothing: a handler for rtl::Exception or std::exception does not catch
// it, and it carries no message of its own, only the error code and the
// argument of the message (see QlnError::ErrorMessage).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace QlnCommon {

class EQlnEngine {
 public:
  // Text is taken as a short string: cut to 255 characters.
  EQlnEngine(int16_t Code, std::string_view Text);

  // The engine result code of the failure: the negated error number (-2 for
  // error 2).
  int16_t ErrorCode;
  // The argument of the message, as a rule the file or object it names.
  std::string ErrorArg;
};

// Raises EQlnEngine(Code, Text). Callers pass a result code (a negative
// engine error number).
[[noreturn]] void QlnEngineError(int16_t Code, std::string_view Text);

// The text a program shows for an engine exception: the message of its
// error number with its argument, or "Engine error <n>" for a number without
// text. Answers false, Text unchanged, for any other exception (the form of
// gui::SetExceptionTextHook).
bool EngineExceptionText(std::exception_ptr Error, std::string& Text);

// Protocol hooks. The engine keeps no log: all three do nothing.
void OpenProtocol();
void CloseProtocol();
void Protocol(const std::string& Text, int32_t Level);

}  // namespace QlnCommon
