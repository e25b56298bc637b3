/*
 * Adds selection events, in-place editing and folder icons to a single-column QTreeWidget. Qt
 * reports a change of the current item to currentChanged, which calls OnChanging and then
 * OnChange. In between, changing_ and leaving_ make Selected() answer the old node, so code that
 * needs the real current node asks currentItem().
 */
#include "platform/gui/TreeView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QStyle>

#include "platform/gui/Application.h"

namespace gui {

namespace {
constexpr int kImageRole = Qt::UserRole + 1;
}

bool IsEnterReason(Qt::FocusReason reason) {
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setItemDelegate(new InPlaceEditDelegate(*this, OnEdited));
}

QTreeWidgetItem* TreeView::Selected() const { return changing_ ? leaving_ : currentItem(); }

void TreeView::SetSelected(QTreeWidgetItem* node) {
  if (node == nullptr) {
    setCurrentIndex(QModelIndex());
    return;
  }
  setCurrentItem(node);
}

QTreeWidgetItem* TreeView::AddChild(QTreeWidgetItem* parent, const QString& text) {
  auto* node = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  node->setText(0, text);
  // Qt items are not editable by default; without this flag no editor would open.
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  SetImageIndex(node, 0);
  return node;
}

int TreeView::ImageIndex(const QTreeWidgetItem* node) { return node->data(0, kImageRole).toInt(); }

void TreeView::SetImageIndex(QTreeWidgetItem* node, int index) {
  node->setData(0, kImageRole, index);
  QStyle* style = QApplication::style();
  // An index other than 1 shows the closed folder, yet ImageIndex answers the stored number: 5
  // stays 5.
  node->setIcon(0, style->standardIcon(index == 1 ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
}

void TreeView::DeleteNode(QTreeWidgetItem* node) {
  // Climbs from the current node to its top-level ancestor, so node is met when it is the current
  // one or lies above it. Moving the selection before the delete lets the change handlers still
  // see node alive.
  for (QTreeWidgetItem* at = currentItem(); at != nullptr; at = at->parent()) {
    if (at != node) continue;
    SetSelected(node->parent());
    break;
  }
  delete node;
}

bool TreeView::EditSelected() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr || readOnly_) return false;
  editItem(node, 0);
  // editItem returns nothing, so the view's state tells whether an editor opened.
  return state() == QAbstractItemView::EditingState;
}

void TreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeWidget::currentChanged(current, previous);
  QTreeWidgetItem* node = itemFromIndex(current);
  // Keep the selection with the current node, as a single-selection tree
  // of the component library does.
  if (node != nullptr && !node->isSelected()) node->setSelected(true);
  changing_ = true;
  leaving_ = itemFromIndex(previous);
  if (OnChanging) Guard([&] { OnChanging(node); });
  changing_ = false;
  leaving_ = nullptr;
  // Asked afresh, since an OnChanging handler may have moved the selection away from node.
  if (OnChange) Guard([&] { OnChange(currentItem()); });
}

void TreeView::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  if (OnEnter && IsEnterReason(event->reason())) Guard(OnEnter);
}

bool TreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Calls from code arrive with NoEditTriggers and pass; EditSelected tests readOnly_ itself.
  if (readOnly_ && trigger != QAbstractItemView::NoEditTriggers) return false;
  return QTreeWidget::edit(index, trigger, event);
}

}  // namespace gui
