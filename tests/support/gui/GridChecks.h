// Checks and steps of the data-aware grid's tests: what the user does in a
// cell, and whether the rows the grid shows agree with its dataset.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include "GuiTest.h"
#include "platform/gui/DbGrids.h"

namespace qlntest {

// Opens the editor on the current row's column (F2) and types text into
// it; the editor, nullptr when none opened.
inline QWidget* EditGridCell(gui::DBGrid& grid, int column, const QString& text) {
  // A resize fits the rows after the event that caused it: let that happen
  // first, as it has long happened before a user types.
  ProcessEvents();
  grid.SetSelectedIndex(column);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(grid.View(), &press);
  ProcessEvents();
  QWidget* editor = grid.View()->Editor();
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(text);
  if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentText(text);
  return editor;
}

// The grid's rows agree with the dataset: the current row is the active
// record and shows id in column 0, and the rows hold consecutive records
// whose ids differ by step.
inline void ExpectGridRowsAgree(gui::DBGrid& grid, int id, int step) {
  ASSERT_EQ(grid.Model().rowCount(), grid.Link().RecordCount());
  const int row = grid.Link().ActiveRecord();
  EXPECT_EQ(grid.View()->currentIndex().row(), row);
  for (int i = 0; i < grid.Model().rowCount(); ++i)
    EXPECT_EQ(grid.Model().index(i, 0).data().toString().toInt(), id + (i - row) * step) << "row " << i;
}

}  // namespace qlntest
