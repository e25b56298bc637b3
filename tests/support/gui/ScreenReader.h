// Qt's accessibility switched on in the test program, with a reader that
// behaves like a screen reader's bridge: for every accessibility update it
// reads the object the update names (its text, value, place and state) and,
// for a table, every cell it offers. A widget that sends an update while it
// is half-way through a change is read at that moment, as a real screen
// reader reads it.
#pragma once

#include <QAccessible>
#include <functional>

namespace qlntest {

class ScreenReader {
 public:
  // Switches accessibility on (as a screen reader does) and installs the
  // reader; both are undone when the reader goes.
  ScreenReader();
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Called with every update before it is read.
  std::function<void(const QAccessibleEvent&)> OnUpdate;
  // The table cells read.
  int CellsRead() const { return cells_; }

 private:
  static void Read(QAccessibleEvent* event);
  void ReadInterface(QAccessibleInterface& iface);
  // Reads the text, value, place and state of a valid interface.
  bool ReadOne(QAccessibleInterface& iface);

  int cells_ = 0;
};

}  // namespace qlntest
