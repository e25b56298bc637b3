/*
 * Turns an exception that leaves a handler into an error box: Guard catches it, ShowException
 * builds the text through ExceptionMessage, and notify sends Qt's event deliveries down the same
 * path.
 */
#include "platform/gui/Application.h"

#include <cstdio>
#include <new>

#include "platform/RtlExceptions.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"

namespace gui {

namespace {
ExceptionTextHook textHook = nullptr;
}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  // Stays false when the delivery ends by an exception, so Qt takes the event as not handled.
  bool handled = false;
  Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void SetExceptionTextHook(ExceptionTextHook hook) { textHook = hook; }

QString ExceptionText(std::exception_ptr error) {
  std::string own;
  if (textHook != nullptr && textHook(error, own)) return FromAnsi(own);
  QString text;
  try {
    // Rethrown to select the text by type. The bad_alloc clause has to precede std::exception, its
    // base, or it would never be reached.
    std::rethrow_exception(error);
  } catch (const rtl::Exception& e) {
    text = FromAnsi(e.Message());
  } catch (const std::bad_alloc&) {
    text = QStringLiteral("Out of memory");
  } catch (const std::exception& e) {
    text = FromAnsi(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown exception");
  }
  return text;
}

QString ExceptionMessage(std::exception_ptr error) {
  QString text = ExceptionText(error);
  // "Disk full" ends in "l" (108, above 46) and gets a period; "Done!" ends in "!" (33) and stays
  // as it is.
  if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
  return text;
}

void ShowException(std::exception_ptr error) noexcept {
  // Declared outside the try so that the fallback can print it; it is still empty when building
  // the text failed.
  QString text;
  try {
    text = ExceptionMessage(error);
    Dialogs().MessageBox({ApplicationTitle(), text, MsgDlgType::mtError, mbOK});
  } catch (...) {
    // The display itself failed: the message goes where a user can still
    // find it, and the event loop goes on.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }
}

bool Guard(const std::function<void()>& handler) noexcept {
  try {
    handler();
    return true;
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

}  // namespace gui
