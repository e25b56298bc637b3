// The run-time library's exception classes.
//
// Exception is the platform's exception base class: it carries a message
// (Windows-1252 text). Engine classes that the Parts derive "from the
// platform's exception base class" derive from it; the engine exception
// EQlnEngine deliberately does not.
//
// Assert is the internal consistency check: a false condition raises
// EAssertionFailed with the text "Assertion failure (<unit>, line <n>)", or
// "<message> (<unit>, line <n>)" when the check names what failed; it never
// aborts the process.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Input/output failure; ErrorCode is the platform's error number (0 when the
// failure has no number).
class EInOutError : public Exception {
 public:
  explicit EInOutError(std::string message, int errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// Misuse of a list (index out of range, duplicates refused).
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to the asked type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAssertionFailed "<message> (<unit>, line <n>)"; never returns.
[[noreturn]] [[gnu::cold]] void AssertionFailed(const char* unit, const char* message,
                                                std::source_location where);

// Raises EAssertionFailed naming unit and line when condition is false. The
// check itself is inline, its failure the cold call above.
inline void Assert(bool condition, const char* unit, const char* message,
                   std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]]
    AssertionFailed(unit, message, where);
}
inline void Assert(bool condition, const char* unit,
                   std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]]
    AssertionFailed(unit, "Assertion failure", where);
}

}  // namespace rtl
