// In-place editing of tree and list items with the component library's
// rules:
// - the edit ends and is committed when Enter is pressed or when the editor
//   loses focus (the user leaves the control); Escape drops it;
// - the handler sees the new text before the item shows it, may change it
//   (to keep the old text, say), and the item shows what it leaves;
// - when the handler raises, the exception is shown and the item keeps its
//   old text.
#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace gui {

using EditedHandler = std::function<void(QTreeWidgetItem* item, QString& text)>;

class InPlaceEditDelegate : public QStyledItemDelegate {
 public:
  // handler is the view's event field, read at each commit.
  InPlaceEditDelegate(QTreeWidget& view, const EditedHandler& handler);

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 private:
  QTreeWidget& view_;
  const EditedHandler& handler_;
};

}  // namespace gui
