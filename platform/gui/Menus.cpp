/*
 * Turns trees of MenuEntry into Qt menus. AddMenu hangs a new menu on a bar and has FillMenu
 * populate it; FillMenu calls itself for submenus, so menus nest as the entries do. SetPopupMenu
 * ties a finished menu to a control.
 */
#include "platform/gui/Menus.h"

#include <QAbstractScrollArea>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "platform/gui/Actions.h"

namespace gui {

MenuEntry MenuEntry::SubMenu(const QString& caption, std::vector<MenuEntry> children) {
  MenuEntry entry(nullptr);
  entry.Caption = caption;
  entry.Children = std::move(children);
  return entry;
}

void FillMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
  // A submenu gets its own connection through the recursion, so opening it updates the actions
  // again.
  QObject::connect(&menu, &QMenu::aboutToShow, &menu, [] { ActionList::UpdateAll(); });
  for (const MenuEntry& entry : entries) {
    if (entry.Item != nullptr) {
      menu.addAction(entry.Item);
    } else if (entry.Caption.isEmpty()) {
      menu.addSeparator();
    } else {
      FillMenu(*menu.addMenu(entry.Caption), entry.Children);
    }
  }
}

QMenu* AddMenu(QMenuBar& bar, const QString& caption, const std::vector<MenuEntry>& entries) {
  QMenu* menu = bar.addMenu(caption);
  FillMenu(*menu, entries);
  return menu;
}

void SetPopupMenu(QWidget& control, QMenu& menu) {
  control.setContextMenuPolicy(Qt::CustomContextMenu);
  // With menu as the context object the connection ends when either side is destroyed, so the
  // captured references are not used afterwards.
  QObject::connect(&control, &QWidget::customContextMenuRequested, &menu,
                   [&control, &menu](const QPoint& at) {
                     // Scroll areas report the position in their viewport.
                     auto* area = qobject_cast<QAbstractScrollArea*>(&control);
                     QWidget* origin = area != nullptr ? area->viewport() : &control;
                     menu.popup(origin->mapToGlobal(at));
                   });
}

}  // namespace gui
