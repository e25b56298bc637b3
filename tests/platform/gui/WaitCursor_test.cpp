/*
 * Checks that gui::WaitCursor shows the wait cursor through Qt's application-wide override cursor
 * while it lives.
 */
#include "platform/gui/WaitCursor.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <stdexcept>

#include "GuiTest.h"

namespace {

class WaitCursorTest : public qlntest::GuiTest {};

TEST_F(WaitCursorTest, ShowsTheHourGlassAndRestoresThePreviousCursorAlsoOnExceptions) {
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  try {
    gui::WaitCursor outer;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    {
      // Ending the inner object must uncover the outer one's cursor, not clear the override
      // altogether.
      gui::WaitCursor inner;
    }
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Unwinding destroys outer before the handler is entered.
    throw std::runtime_error("copy failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
