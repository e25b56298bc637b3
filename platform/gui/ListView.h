// The report list view with the component library's rules.
//
// - Several items may be selected; a click selects whole rows.
// - Items are sorted only by AlphaSort, through OnCompare (answers below,
//   equal to or above 0; without it the captions are compared by character
//   codes). AlphaSort raises, after sorting, what OnCompare raised.
// - OnColumnClick fires for a click on a column header.
// - In-place editing of an item's caption (column 0) starts with a click on
//   a selected item or F2, never with a double-click, and follows
//   InPlaceEdit.h; ReadOnly switches it off. A double-click fires only
//   OnDblClick.
// Items must be made by AddItem so that AlphaSort can order them. Every
// handler runs under Guard, except OnCompare (see AlphaSort).
#pragma once

#include <QStringList>
#include <QTreeWidget>
#include <exception>
#include <functional>
#include <vector>

#include "platform/gui/InPlaceEdit.h"

namespace gui {

class ListView : public QTreeWidget {
 public:
  explicit ListView(QWidget* parent = nullptr);

  std::function<int(QTreeWidgetItem* a, QTreeWidgetItem* b)> OnCompare;
  std::function<void(int column)> OnColumnClick;
  EditedHandler OnEdited;
  std::function<void()> OnDblClick;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  void SetColumns(const QStringList& captions);
  // A new item at the end: texts[0] is the caption, the rest sub-items.
  QTreeWidgetItem* AddItem(const QStringList& texts);

  int Count() const { return topLevelItemCount(); }
  // The first selected item in list order, nullptr when none is selected.
  QTreeWidgetItem* Selected() const;
  int SelCount() const;
  // The selected items in list order.
  std::vector<QTreeWidgetItem*> SelectedItems() const;

  void AlphaSort();
  // The order AlphaSort uses for two items.
  bool Less(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const;

  // Opens the in-place editor on the selected item (when not ReadOnly).
  [[nodiscard]] bool EditSelected();

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  bool readOnly_ = false;
  mutable std::exception_ptr compareError_;
};

}  // namespace gui
