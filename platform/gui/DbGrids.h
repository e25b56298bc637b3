// The data-aware grid: the records of a data source's dataset in rows, its
// fields in columns.
//
// The grid shows only the dataset's window of buffers: its link's
// BufferCount follows the number of rows that fit, and the rows are read
// from the window (never by record number over the whole table). The
// dataset's active record is the grid's current row; every vertical move
// goes through the dataset:
// - keys: Up and Down MoveBy(-1/1), Page Up and Page Down by the rows
//   visible, Ctrl+Home First, Ctrl+End Last (Home and End go to the first
//   and last column); a click on another row moves by the difference;
// - the scroll bar: where the dataset is sequenced (IsSequenced) it shows
//   RecNo in RecordCount exactly; otherwise three positions (first, middle,
//   last). Its arrows and page areas move by one and by a page, its ends
//   go First and Last, dragging the thumb moves by the difference (First or
//   Last at the ends; without a sequence only the ends move).
// - editing: F2, a typed character or a click on the current cell opens
//   the editor (a combo box for a column with a pick list) and puts the
//   dataset in edit; Enter or leaving the cell stores the text in the
//   field (a text the field refuses is shown and stays in the editor);
//   the record is posted when the current row changes (the move
//   posts it) or the dataset posts; an editor still open hands its text
//   over then. Escape drops the editor's text and cancels the record's
//   edit or insert. Insert inserts a record before the current one,
//   Ctrl+Delete deletes the current one after "Delete record?".
// - Blob and memo columns show "(Memo)", "(MEMO)" and the like (capitals:
//   a value) and are not edited in place.
// Every dataset call runs under DbGuard (DbCtrls.h): a refused post shows
// the message and keeps the edit, the editor and the current row.
//
// Columns are built from the dataset's fields whenever the link becomes
// active or the layout changes: the field's display name as title, its
// DisplayWidth (characters) as width, its ReadOnly, Visible and Alignment;
// then SetColumnAttributes runs, where a descendant adjusts them (pick
// lists, titles). After changing fields' display properties in code call
// BuildColumns; after changing Columns() directly, LayoutColumns.
//
// Events: OnDblClick fires for a double-click on a data cell by the user;
// moves and values set in code fire none of the grid's handlers.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QScrollBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/gui/DbCtrls.h"

namespace gui {

class DBGrid;

// A column of the grid over one field.
struct TColumn {
  std::string FieldName;
  data::TField* Field = nullptr;
  QString Title;
  // Characters, as the field's DisplayWidth.
  int Width = 0;
  bool ReadOnly = false;
  bool Visible = true;
  data::TAlignment Alignment = data::TAlignment::taLeftJustify;
  // The values offered in the editor's drop-down list (none: a line edit).
  QStringList PickList;
};

// The rows of the window as texts, read when the dataset tells of a change:
// a move inside the window reads nothing, a scroll by k rows reads the k
// rows that come in, a changed record its row; the columns' titles and
// alignments are kept with the texts.
class DBGridModel : public QAbstractTableModel {
 public:
  explicit DBGridModel(DBGrid& grid) : QAbstractTableModel(nullptr), grid_(grid) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Reads every row of the window again.
  void ReadWindow();
  // The window moved by distance rows (the link's DataSetScrolled): the
  // rows kept move with it, the rows that came in are read.
  void ScrollWindow(int distance);
  // Reads the active row again.
  void ReadActiveRow();

 private:
  std::vector<QString> ReadRow(const std::vector<const TColumn*>& columns) const;
  // Reads the rows first..last-1 of the window into rows_.
  void ReadRows(int first, int last, const std::vector<const TColumn*>& columns);
  void EmitWindowChanged();

  DBGrid& grid_;
  std::vector<std::vector<QString>> rows_;
  int columns_ = 0;
  std::vector<QString> titles_;
  std::vector<Qt::Alignment> alignments_;
};

// The cell editor: a combo box over the column's pick list, else a line.
class DBGridDelegate : public QStyledItemDelegate {
 public:
  explicit DBGridDelegate(DBGrid& grid) : grid_(grid) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  // The text the editor holds.
  static QString EditorText(const QWidget* editor);

 private:
  DBGrid& grid_;
};

// The cells: keys, clicks and editors go to the grid.
class DBGridView : public QTableView {
 public:
  explicit DBGridView(DBGrid& grid);
  QWidget* Editor() const { return editor_; }
  // Closes the editor without storing its text.
  void DropEditor();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // The editor's text goes to the field; a text the field refuses is
  // shown as an error and the editor stays open with it. The error box
  // takes the focus from the editor, whose delegate then commits and
  // closes it again: while a text is being stored, neither happens twice.
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  friend class DBGrid;
  friend class DBGridDelegate;
  DBGrid& grid_;
  QPointer<QWidget> editor_;
  int editorColumn_ = -1;
  bool keepEditor_ = false;
  bool storing_ = false;
};

class DBGrid : public QWidget {
  Q_OBJECT
 public:
  explicit DBGrid(QWidget* parent = nullptr);
  ~DBGrid() override;

  data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(data::TDataSource* source);
  data::TDataSet* DataSet() const { return link_.Active() ? link_.DataSet() : nullptr; }
  DataLinkBridge& Link() { return link_; }

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  std::vector<TColumn>& Columns() { return columns_; }
  // The visible columns, in order (the model's columns).
  std::vector<const TColumn*> VisibleColumns() const;
  // Builds the columns from the dataset's fields again, then runs
  // SetColumnAttributes and LayoutColumns.
  void BuildColumns();
  // Applies the columns' visibility, titles, widths and alignment.
  void LayoutColumns();

  // The rows that fit (the link's BufferCount).
  int VisibleRowCount() const { return link_.BufferCount(); }
  // The field of the current column (null without one).
  data::TField* SelectedField() const;
  int SelectedIndex() const;
  void SetSelectedIndex(int column);

  DBGridView* View() const { return view_; }
  QScrollBar* ScrollBar() const { return scrollBar_; }
  DBGridModel& Model() { return model_; }

  std::function<void()> OnDblClick;

  // --- operations (each shows its exception; answers false then)
  bool MoveBy(int distance);
  bool First();
  bool Last();
  bool InsertRecord();
  // Asks "Delete record?" first.
  bool DeleteRecord();
  // Drops the editor and cancels the dataset's edit or insert.
  bool CancelEdit();

  // Stores text into the column's field (the dataset in edit); raises what
  // the field raises.
  void StoreCell(int column, const QString& text);
  // Whether a column's cells can be edited now.
  bool CanEditColumn(int column) const;

 protected:
  // Adjusts the columns after they were built from the fields.
  virtual void SetColumnAttributes() {}

 private:
  friend class DBGridView;
  void DataChanged();
  // The window scrolled by distance rows.
  void DataScrolled(int distance);
  void SyncCurrentRow();
  void UpdateScrollBar();
  void ScrollBarAction(int action);
  void FitRows();
  // FitRows once control is back in the event loop: a resize event
  // neither resets the model nor moves the current index (accessibility
  // reads the view while it is resized).
  void FitRowsLater();
  // Hands an open editor's text to its field (update-data of a post).
  void CommitEditor();

  DataLinkBridge link_;
  DBGridModel model_;
  DBGridDelegate delegate_;
  DBGridView* view_;
  QScrollBar* scrollBar_;
  std::vector<TColumn> columns_;
  bool readOnly_ = false;
  bool syncing_ = false;
  bool fitPending_ = false;
};

}  // namespace gui
