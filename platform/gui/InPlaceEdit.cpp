#include "platform/gui/InPlaceEdit.h"

#include <QLineEdit>
#include <QTreeWidget>

#include "platform/gui/Application.h"

namespace gui {

InPlaceEditDelegate::InPlaceEditDelegate(QTreeWidget& view, const EditedHandler& handler)
    : QStyledItemDelegate(&view), view_(view), handler_(handler) {}

void InPlaceEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                       const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (line == nullptr) {
    QStyledItemDelegate::setModelData(editor, model, index);
    return;
  }
  QString text = line->text();
  // The handler may change the view (refill it, remove the item); the text
  // goes only to an item that is still there.
  QPersistentModelIndex target(index);
  QTreeWidgetItem* item = view_.itemFromIndex(index);
  if (handler_ && item != nullptr && !Guard([&] { handler_(item, text); })) return;
  if (target.isValid()) model->setData(target, text, Qt::EditRole);
}

}  // namespace gui
