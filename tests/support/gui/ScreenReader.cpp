#include "ScreenReader.h"

// Qt switches its accessibility on only when its platform's bridge finds a
// screen reader; the offscreen platform has no bridge. The switch is the
// platform accessibility's setActive, reached through the platform
// integration (Qt's own exported functions, declared here as Qt has them).
class QPlatformAccessibility {
 public:
  void setActive(bool active);
};
class QPlatformIntegration {
 public:
  QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
 public:
  static QPlatformIntegration* platform_integration;
};

namespace qlntest {

namespace {

ScreenReader* current = nullptr;

void SetAccessibilityActive(bool active) {
  QGuiApplicationPrivate::platform_integration->accessibility()->setActive(active);
}

}  // namespace

ScreenReader::ScreenReader() {
  current = this;
  QAccessible::installUpdateHandler(&ScreenReader::Read);
  SetAccessibilityActive(true);
}

ScreenReader::~ScreenReader() {
  SetAccessibilityActive(false);
  QAccessible::installUpdateHandler(nullptr);
  current = nullptr;
}

void ScreenReader::Read(QAccessibleEvent* event) {
  if (current == nullptr) return;
  if (current->OnUpdate) current->OnUpdate(*event);
  // The interface of the object, or of its child the update names.
  if (QAccessibleInterface* iface = event->accessibleInterface()) current->ReadInterface(*iface);
  if (event->object() != nullptr)
    if (QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(event->object()))
      current->ReadInterface(*whole);
}

void ScreenReader::ReadInterface(QAccessibleInterface& iface) {
  if (!ReadOne(iface)) return;
  QAccessibleTableInterface* table = iface.tableInterface();
  if (table == nullptr) return;
  for (int row = 0; row < table->rowCount(); ++row)
    for (int column = 0; column < table->columnCount(); ++column)
      if (QAccessibleInterface* cell = table->cellAt(row, column); cell != nullptr && ReadOne(*cell)) ++cells_;
  // Every child as well: the header sections and the corner.
  for (int i = 0; i < iface.childCount(); ++i)
    if (QAccessibleInterface* child = iface.child(i)) ReadOne(*child);
  for (QAccessibleInterface* cell : table->selectedCells())
    if (cell != nullptr) ReadOne(*cell);
}

bool ScreenReader::ReadOne(QAccessibleInterface& iface) {
  if (!iface.isValid()) return false;
  // What a reader says and where it shows it.
  iface.text(QAccessible::Name);
  iface.text(QAccessible::Value);
  iface.rect();
  iface.state();
  return true;
}

}  // namespace qlntest
