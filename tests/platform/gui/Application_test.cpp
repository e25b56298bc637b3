/*
 * Checks how exceptions are turned into error messages at the edge of the program. An exception
 * passes through Guard, a Guarded callable or the event loop, its text is found by the layer or by
 * the installed hook, and the result reaches the scripted dialogs as one message. The title and
 * the hook are set for the whole application, so the fixture sets them before each test and resets
 * them afterwards.
 */
#include "platform/gui/Application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <stdexcept>

#include "GuiTest.h"
#include "foundation/QlnCommon.h"
#include "platform/RtlExceptions.h"

namespace {

class GuardTest : public qlntest::GuiTest {
 protected:
  void SetUp() override {
    gui::SetApplicationTitle(QStringLiteral("Compound File Explorer"));
    gui::SetExceptionTextHook(QlnCommon::EngineExceptionText);  // as the programs do
  }
  void TearDown() override {
    gui::SetApplicationTitle(QString());
    gui::SetExceptionTextHook(nullptr);
  }
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
};

TEST_F(GuardTest, ExceptionsBecomeErrorMessagesWithTheirText) {
  // Shown is the UTF-8 text of the dialog. A full stop is added when the last character sorts
  // after '.': "plain" gains one, while "not found." and the empty text stay as they are. The
  // closing quote is 0x22, below '.' at 0x2E, so that text gains none.
  struct Case {
    std::function<void()> Raise;
    const char* Shown;
  };
  const Case cases[] = {
      {[] { throw rtl::EInOutError("File x.dat not found."); }, "File x.dat not found."},
      {[] { throw rtl::EConvertError("'abc' is not a valid integer value"); },
       "'abc' is not a valid integer value."},
      {[] { throw std::runtime_error("plain"); }, "plain."},
      {[] { throw rtl::Exception("Caf\xE9"); }, "Caf\u00E9."},  // engine text is Windows-1252
      {[] { throw 42; }, "Unknown exception."},
      {[] { QlnCommon::QlnEngineError(-2, "orders.dat"); }, "Error while reading from file \"orders.dat\""},  // '"' sorts before "."
      {[] { throw QlnCommon::EQlnEngine(-57, "x"); }, "Engine error 57."},  // a number without text
      {[] { throw rtl::Exception(""); }, ""},
  };
  for (const Case& c : cases) {
    script.Messages.clear();
    // False reports that an exception was caught; a callable that runs through gives true and no
    // message.
    EXPECT_FALSE(gui::Guard(c.Raise));
    ASSERT_EQ(script.Messages.size(), 1u) << c.Shown;
    EXPECT_EQ(script.Messages[0].Text, QString::fromUtf8(c.Shown));
    EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
    EXPECT_EQ(script.Messages[0].Caption, QStringLiteral("Compound File Explorer"));
  }
  script.Messages.clear();
  EXPECT_TRUE(gui::Guard([] {}));
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(GuardTest, TheProgramsHookNamesItsOwnExceptionsOnly) {
  gui::SetExceptionTextHook(nullptr);
  EXPECT_EQ(gui::ExceptionMessage(std::make_exception_ptr(QlnCommon::EQlnEngine(-2, "a.dat"))),
            QStringLiteral("Unknown exception."));
  gui::SetExceptionTextHook([](std::exception_ptr error, std::string& text) {
    try {
      // Rethrowing is how the type behind an exception_ptr is found. The catch-all then keeps
      // foreign exceptions from leaving the hook, and false hands them back to the layer.
      std::rethrow_exception(error);
    } catch (int code) {
      text = "Code \xE9" + std::to_string(code);  // Windows-1252, as engine text
      return true;
    } catch (...) {
      return false;
    }
  });
  EXPECT_EQ(gui::ExceptionText(std::make_exception_ptr(7)), QString::fromUtf8("Code \u00E97"));
  // Exceptions the hook does not know keep the layer's own texts.
  EXPECT_EQ(gui::ExceptionText(std::make_exception_ptr(rtl::EInOutError("disk full"))),
            QStringLiteral("disk full"));
}

TEST_F(GuardTest, GuardedCallablesPassTheirArguments) {
  int seen = 0;
  auto handler = gui::Guarded([&](int value) {
    seen = value;
    if (value < 0) throw rtl::Exception("negative");
  });
  handler(5);
  EXPECT_EQ(seen, 5);
  handler(-1);
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("negative.")});
}

// An object whose event handler raises, as an unguarded override might.
class Raiser : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw rtl::EInOutError("raised in an event handler");
    return QObject::event(e);
  }
};

TEST_F(GuardTest, NoExceptionCrossesTheEventLoop) {
  Raiser raiser;
  QEvent sent(QEvent::User);
  // sendEvent delivers at once and leaves the event with the caller, so it may live on the stack.
  // postEvent queues it and takes ownership, hence the new. Both routes have to end in a message,
  // which makes two.
  QCoreApplication::sendEvent(&raiser, &sent);
  QCoreApplication::postEvent(&raiser, new QEvent(QEvent::User));
  qlntest::ProcessEvents();
  EXPECT_EQ(script.MessageTexts(), (QStringList{QStringLiteral("raised in an event handler."),
                                                QStringLiteral("raised in an event handler.")}));
}

}  // namespace
