// The application: its title and program file, and the default exception
// display that keeps every exception out of the event loop.
//
// The GUI layer knows the run-time library's exceptions and the standard
// ones; a program that uses exceptions of other kinds (the engine's, which
// carry an error number instead of a text) registers how they are named
// with SetExceptionTextHook.
//
// Every action and event handler of the GUI layer runs inside Guard: an
// exception it raises (an engine exception, a run-time library exception,
// any C++ exception) is shown as an error message box with its text and the
// handler ends there. Application, the QApplication that programs create,
// guards every event delivery the same way, so that no exception crosses
// the event loop even from a handler that is not guarded itself.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/gui/AppTitle.h"

namespace gui {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The application title and program file: AppTitle.h.

// Names exceptions of the program's own kinds: answers true with the text
// (Windows-1252) for an exception it knows, false for any other. It may
// raise; the display then shows that exception's text, or reports the
// failure on standard error.
using ExceptionTextHook = bool (*)(std::exception_ptr error, std::string& text);
// Installs the program's hook; nullptr removes it. One hook per process,
// set before the event loop runs.
void SetExceptionTextHook(ExceptionTextHook hook);

// The exception's message, converted from engine text: the registered
// hook's text when it knows the exception, else the message of a run-time
// library or standard exception.
QString ExceptionText(std::exception_ptr error);
// The text the exception display shows: ExceptionText, with a period added
// when its last character sorts after ".", as the component library's
// display does.
QString ExceptionMessage(std::exception_ptr error);

// Shows the exception in an error message box captioned with the
// application title. Never raises.
void ShowException(std::exception_ptr error) noexcept;

// Runs handler; an exception it raises is shown by ShowException. Answers
// false when the handler ended by an exception.
bool Guard(const std::function<void()>& handler) noexcept;

// A callable that runs f under Guard, for connecting signals.
template <class F>
auto Guarded(F f) {
  return [f = std::move(f)](auto&&... args) { Guard([&] { f(std::forward<decltype(args)>(args)...); }); };
}

}  // namespace gui
