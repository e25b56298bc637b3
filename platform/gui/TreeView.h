// The tree view with the component library's event rules.
//
// - OnChanging and OnChange fire whenever the selected node changes, by the
//   user or in code (SetSelected, removing or clearing nodes); OnChanging
//   first, while Selected() still answers the node being left (nullptr when
//   that node is gone), then OnChange with Selected() the new node. The node
//   may be nullptr (the tree became empty). A change cannot be refused.
// - OnEnter fires when the tree receives the focus from another control; not
//   when its window is activated again or a menu closes.
// - In-place editing (a click on the selected node, or F2) follows
//   InPlaceEdit.h; ReadOnly switches it off. OnEdited sees the new text.
// - Every node has an image index: 0 closed folder, 1 open folder.
// Every handler runs under Guard.
#pragma once

#include <QTreeWidget>
#include <functional>

#include "platform/gui/InPlaceEdit.h"

namespace gui {

class TreeView : public QTreeWidget {
 public:
  explicit TreeView(QWidget* parent = nullptr);

  std::function<void(QTreeWidgetItem* node)> OnChanging;
  std::function<void(QTreeWidgetItem* node)> OnChange;
  EditedHandler OnEdited;
  std::function<void()> OnEnter;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  QTreeWidgetItem* Selected() const;
  // Selects node (nullptr: none), firing the change events.
  void SetSelected(QTreeWidgetItem* node);

  // A new editable node with image 0 as last child of parent (nullptr: a
  // top-level node).
  QTreeWidgetItem* AddChild(QTreeWidgetItem* parent, const QString& text);

  static int ImageIndex(const QTreeWidgetItem* node);
  static void SetImageIndex(QTreeWidgetItem* node, int index);

  // Removes node with its children. When the selection lies in it, the
  // node's parent (or nothing) is selected first, with the change events.
  void DeleteNode(QTreeWidgetItem* node);

  // Opens the in-place editor on the selected node (when not ReadOnly).
  [[nodiscard]] bool EditSelected();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  bool readOnly_ = false;
  bool changing_ = false;
  QTreeWidgetItem* leaving_ = nullptr;
};

// Whether a focus change with this reason counts as entering a control.
bool IsEnterReason(Qt::FocusReason reason);

}  // namespace gui
