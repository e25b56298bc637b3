/*
 * Pushes and pops Qt's override cursor stack, which is what makes nesting work.
 */
#include "platform/gui/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace gui {

WaitCursor::WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }

}  // namespace gui
