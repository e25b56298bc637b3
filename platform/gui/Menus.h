// Main menus and pop-up menus built from actions.
//
// A menu lists actions, separators and submenus. Before a menu opens, every
// action list brings its enabling up to date, so an entry is never shown
// enabled against its rule.
#pragma once

#include <QString>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace gui {

struct MenuEntry {
  // An action entry.
  MenuEntry(QAction* action) : Item(action) {}  // NOLINT: implicit on purpose
  static MenuEntry Separator() { return MenuEntry(nullptr); }
  static MenuEntry SubMenu(const QString& caption, std::vector<MenuEntry> children);

  QAction* Item = nullptr;  // nullptr with no caption: a separator
  QString Caption;          // a submenu's caption
  std::vector<MenuEntry> Children;
};

void FillMenu(QMenu& menu, const std::vector<MenuEntry>& entries);
QMenu* AddMenu(QMenuBar& bar, const QString& caption, const std::vector<MenuEntry>& entries);

// Right-clicking control (or the context-menu key) opens menu.
void SetPopupMenu(QWidget& control, QMenu& menu);

}  // namespace gui
