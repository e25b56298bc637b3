/*
 * Shows rows with columns in a flat tree widget and passes clicks, edits and sorting to handlers
 * that the program assigns. AddItem makes items whose comparison leads back to Less, so AlphaSort
 * orders them by OnCompare or, without it, by caption. Handlers for clicks run inside Guard; an
 * exception from OnCompare is instead kept until the sort is over and then raised from AlphaSort.
 */
#include "platform/gui/ListView.h"

#include <QHeaderView>

#include "platform/gui/Application.h"

namespace gui {

namespace {

// An item that orders itself through its list view.
class ListItem : public QTreeWidgetItem {
 public:
  explicit ListItem(const QStringList& texts) : QTreeWidgetItem(texts) {}
  bool operator<(const QTreeWidgetItem& other) const override {
    // The cast holds because only AddItem makes a ListItem and puts it into a ListView. Outside a
    // view treeWidget is null, so such an item must not be compared.
    auto* view = static_cast<const ListView*>(treeWidget());
    return view->Less(*this, other);
  }
};

}  // namespace

ListView::ListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  // The delegate keeps a reference to OnEdited, so a handler assigned later is used too. It is
  // freed as a child of the view.
  setItemDelegate(new InPlaceEditDelegate(*this, OnEdited));
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (OnColumnClick) Guard([&] { OnColumnClick(column); });
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (OnDblClick) Guard(OnDblClick);
  });
}

void ListView::SetColumns(const QStringList& captions) {
  // Needed when the number of columns shrinks: setHeaderLabels only ever adds columns.
  setColumnCount(static_cast<int>(captions.size()));
  setHeaderLabels(captions);
}

QTreeWidgetItem* ListView::AddItem(const QStringList& texts) {
  auto* item = new ListItem(texts);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  addTopLevelItem(item);
  return item;
}

QTreeWidgetItem* ListView::Selected() const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->isSelected()) return topLevelItem(i);
  return nullptr;
}

int ListView::SelCount() const { return static_cast<int>(SelectedItems().size()); }

std::vector<QTreeWidgetItem*> ListView::SelectedItems() const {
  std::vector<QTreeWidgetItem*> items;
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->isSelected()) items.push_back(topLevelItem(i));
  return items;
}

bool ListView::Less(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const {
  if (!OnCompare) return a.text(0) < b.text(0);
  // After a failure OnCompare is not called again in this sort; the exception must not pass
  // through Qt's sorting code.
  if (compareError_) return false;
  try {
    return OnCompare(const_cast<QTreeWidgetItem*>(&a), const_cast<QTreeWidgetItem*>(&b)) < 0;
  } catch (...) {
    compareError_ = std::current_exception();
    return false;
  }
}

void ListView::AlphaSort() {
  // An error left here would make Less answer false throughout the new sort.
  compareError_ = nullptr;
  sortItems(0, Qt::AscendingOrder);
  if (std::exception_ptr error = std::exchange(compareError_, nullptr)) std::rethrow_exception(error);
}

bool ListView::EditSelected() {
  // The current item can be unselected, after a Ctrl click for instance; then the topmost selected
  // row is edited.
  QTreeWidgetItem* item = currentItem() != nullptr && currentItem()->isSelected() ? currentItem() : Selected();
  if (item == nullptr || readOnly_) return false;
  editItem(item, 0);
  return state() == QAbstractItemView::EditingState;
}

bool ListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // NoEditTriggers marks an edit started by the program, which passes here; EditSelected therefore
  // tests readOnly_ itself.
  if (readOnly_ && trigger != QAbstractItemView::NoEditTriggers) return false;
  // Only the caption is edited in place, wherever the row was clicked.
  return QTreeWidget::edit(index.isValid() ? index.siblingAtColumn(0) : index, trigger, event);
}

}  // namespace gui
