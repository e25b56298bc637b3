/*
 * Shows a dataset's buffer window as an editable table and turns keys, clicks and scroll bar
 * actions into dataset calls. Control runs in a loop: the view asks the grid for a move or an
 * edit, the dataset changes, the link's signals come back, and the grid re-reads the model's
 * cached texts, then the current cell, then the scroll bar. The view's current row therefore
 * follows the link's active record. An open editor is shared state: the delegate registers it with
 * the view, and the view and the grid store or drop it.
 */
#include "platform/gui/DbGrids.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <cstdlib>

#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

namespace gui {

namespace {

// "(Memo)" for an empty memo, "(MEMO)" for one with a value; likewise
// "(Blob)", "(Graphic)", "(WideMemo)".
QString BlobText(const data::TField& field) {
  QString name;
  switch (field.DataType()) {
    case data::TFieldType::ftMemo:
    case data::TFieldType::ftFmtMemo:
      name = QStringLiteral("Memo");
      break;
    case data::TFieldType::ftWideMemo:
      name = QStringLiteral("WideMemo");
      break;
    case data::TFieldType::ftGraphic:
      name = QStringLiteral("Graphic");
      break;
    // Field types without a case of their own, plain blobs among them, end up here.
    default:
      name = QStringLiteral("Blob");
      break;
  }
  return QLatin1Char('(') + (field.IsNull() ? name : name.toUpper()) + QLatin1Char(')');
}

Qt::Alignment QtAlignment(data::TAlignment alignment) {
  switch (alignment) {
    case data::TAlignment::taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case data::TAlignment::taCenter:
      return Qt::AlignCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Decides both whether Edit() must be called before a store and whether an open editor may survive
// a dataset signal.
bool Editing(const data::TDataSet& ds) {
  return ds.State() == data::TDataSetState::dsEdit || ds.State() == data::TDataSetState::dsInsert;
}

}  // namespace

// --- DBGridModel

int DBGridModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a cell, and cells of a flat table have no children, so Qt expects 0 here.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant DBGridModel::data(const QModelIndex& index, int role) const {
  // The cells are served from the cached texts, so painting never moves the link's active record.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columns_) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole)
    return rows_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
  // ReadWindow refills alignments_ before it changes columns_, so the two can differ in length for
  // a moment; the index is checked against the list itself.
  if (role == Qt::TextAlignmentRole && index.column() < static_cast<int>(alignments_.size()))
    return QVariant::fromValue(alignments_[static_cast<size_t>(index.column())]);
  return {};
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal)
    return section >= 0 && section < static_cast<int>(titles_.size()) ? titles_[static_cast<size_t>(section)] : QString();
  // The indicator of the current row: the state of the record.
  data::TDataSet* ds = grid_.DataSet();
  // Rows of the window are numbered like the link's records, so the section compares directly with
  // the active record.
  if (ds == nullptr || section != grid_.Link().ActiveRecord()) return QString();
  switch (ds->State()) {
    case data::TDataSetState::dsEdit:
      return QStringLiteral("I");
    case data::TDataSetState::dsInsert:
      return QStringLiteral("*");
    default:
      return QStringLiteral("\u25b6");
  }
}

Qt::ItemFlags DBGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // Asked of the grid each time, so a change of read-only state takes effect without a model
  // reset.
  if (index.isValid() && grid_.CanEditColumn(index.column())) flags |= Qt::ItemIsEditable;
  return flags;
}

// Reads the record the link currently points at; the caller positions the link first. A column
// without a field still gives an empty text, which keeps one text per column and the indexes in
// step with the visible columns.
std::vector<QString> DBGridModel::ReadRow(const std::vector<const TColumn*>& columns) const {
  std::vector<QString> texts;
  texts.reserve(columns.size());
  for (const TColumn* column : columns) {
    QString text;
    if (column->Field != nullptr) {
      try {
        text = column->Field->IsBlob() ? BlobText(*column->Field) : FromAnsi(column->Field->DisplayText());
      } catch (...) {
        // A value that cannot be shown shows why in its cell.
        text = ExceptionText(std::current_exception());
      }
    }
    texts.push_back(text);
  }
  return texts;
}

// Steps the link's active record through the window so that the fields deliver each row's values,
// then puts it back. ReadRow turns a field's exception into cell text, so a bad value does not
// skip the restore. rows_ must already have at least last entries.
void DBGridModel::ReadRows(int first, int last, const std::vector<const TColumn*>& columns) {
  DataLinkBridge& link = grid_.Link();
  int active = link.ActiveRecord();
  for (int i = first; i < last; ++i) {
    link.SetActiveRecord(i);
    rows_[static_cast<size_t>(i)] = ReadRow(columns);
  }
  link.SetActiveRecord(active);
}

// The vertical header is announced along with the cells because the indicator may have moved
// although no text changed.
void DBGridModel::EmitWindowChanged() {
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, std::max(columns_ - 1, 0)));
  emit headerDataChanged(Qt::Vertical, 0, std::max(rowCount() - 1, 0));
}

// Refreshes titles, alignments and texts. With the same number of rows and columns it only
// announces new data, which keeps the view's current cell; a different shape needs a model reset,
// which loses it, so DataChanged and BuildColumns call SyncCurrentRow afterwards.
void DBGridModel::ReadWindow() {
  std::vector<const TColumn*> columns = grid_.VisibleColumns();
  titles_.clear();
  alignments_.clear();
  for (const TColumn* column : columns) {
    titles_.push_back(column->Title);
    alignments_.push_back(QtAlignment(column->Alignment));
  }
  const int count = grid_.DataSet() != nullptr ? grid_.Link().RecordCount() : 0;
  const int columnCount = static_cast<int>(columns.size());
  if (count == rowCount() && columnCount == columns_) {
    ReadRows(0, count, columns);
    EmitWindowChanged();
    return;
  }
  beginResetModel();
  // The rows are empty lists until ReadRows fills them, and data() would index past their end; the
  // surrounding reset keeps the view from asking in between.
  rows_.assign(static_cast<size_t>(count), {});
  columns_ = columnCount;
  ReadRows(0, count, columns);
  endResetModel();
}

void DBGridModel::ScrollWindow(int distance) {
  const int count = rowCount();
  std::vector<const TColumn*> columns = grid_.VisibleColumns();
  // The cache can be shifted only if its shape still fits the window and at least one row stays.
  // The test on distance also keeps the rotations below within rows_.
  if (grid_.DataSet() == nullptr || grid_.Link().RecordCount() != count || std::abs(distance) >= count ||
      static_cast<int>(columns.size()) != columns_) {
    ReadWindow();
    return;
  }
  // With 5 rows and distance 2, old rows 2 to 4 become rows 0 to 2, and rows 3 and 4 are read.
  if (distance > 0) {
    std::rotate(rows_.begin(), rows_.begin() + distance, rows_.end());
    ReadRows(count - distance, count, columns);
  } else if (distance < 0) {
    // With 5 rows and distance -2, old rows 0 to 2 become rows 2 to 4, and rows 0 and 1 are read.
    std::rotate(rows_.begin(), rows_.end() + distance, rows_.end());
    ReadRows(0, -distance, columns);
  }
  // For distance 0 no row was read, but the indicator still has to be painted at its new place.
  EmitWindowChanged();
}

void DBGridModel::ReadActiveRow() {
  int row = grid_.Link().ActiveRecord();
  // An active record outside the cached rows means the cache no longer matches the window, so
  // everything is read again.
  if (grid_.DataSet() == nullptr || row < 0 || row >= rowCount()) {
    ReadWindow();
    return;
  }
  std::vector<QString> texts = ReadRow(grid_.VisibleColumns());
  if (static_cast<int>(texts.size()) != columns_) {
    ReadWindow();
    return;
  }
  rows_[static_cast<size_t>(row)] = std::move(texts);
  if (columns_ > 0) emit dataChanged(index(row, 0), index(row, columns_ - 1));
  // The header goes too, since its sign depends on the dataset's state, which may have changed
  // without any text changing.
  emit headerDataChanged(Qt::Vertical, row, row);
}

// --- DBGridDelegate

QWidget* DBGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  std::vector<const TColumn*> columns = grid_.VisibleColumns();
  QWidget* editor = nullptr;
  if (index.column() < static_cast<int>(columns.size()) &&
      !columns[static_cast<size_t>(index.column())]->PickList.isEmpty()) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("PickList"));
    // Editable, so a value outside the pick list can still be typed.
    combo->setEditable(true);
    combo->addItems(columns[static_cast<size_t>(index.column())]->PickList);
    editor = combo;
  } else {
    editor = QStyledItemDelegate::createEditor(parent, option, index);
    editor->setObjectName(QStringLiteral("InplaceEditor"));
    if (auto* line = qobject_cast<QLineEdit*>(editor);
        line != nullptr && index.column() < static_cast<int>(columns.size())) {
      const TColumn& column = *columns[static_cast<size_t>(index.column())];
      // The length is limited for these string types only; the Size of another type is not applied
      // to the typed text.
      if (column.Field != nullptr && column.Field->Size() > 0 &&
          (column.Field->DataType() == data::TFieldType::ftString ||
           column.Field->DataType() == data::TFieldType::ftFixedChar))
        line->setMaxLength(column.Field->Size());
    }
  }
  // The view needs both later: it recognises its editor by the pointer, and a store gets no index,
  // so the column must be remembered here.
  grid_.View()->editor_ = editor;
  grid_.View()->editorColumn_ = index.column();
  return editor;
}

void DBGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  QString text = index.data(Qt::EditRole).toString();
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // On an editable combo box this sets the edit text itself, so a field value missing from the
    // list is shown too.
    combo->setCurrentText(text);
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

// The model hands out strings, for which Qt's default factory creates a line edit, so these two
// kinds cover the editors made by createEditor.
QString DBGridDelegate::EditorText(const QWidget* editor) {
  if (auto* combo = qobject_cast<const QComboBox*>(editor)) return combo->currentText();
  if (auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text();
  return {};
}

// --- DBGridView

DBGridView::DBGridView(DBGrid& grid) : QTableView(&grid), grid_(grid) {
  setObjectName(QStringLiteral("Cells"));
  // The model holds only the window's rows, so the view's own bar could not show the position in
  // the dataset; the grid's separate bar does that.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // DoubleClicked is left out, which keeps that gesture for OnDblClick.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                  QAbstractItemView::SelectedClicked);
  // FitRows divides the viewport's height by one common row height, so the user must not resize
  // single rows.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("MM")));
}

void DBGridView::DropEditor() {
  if (editor_ != nullptr) {
    QWidget* editor = editor_;
    // Cleared before closing: if the editor commits as it loses the focus, commitData no longer
    // recognises it and stores nothing. The base class's closeEditor is called directly to pass by
    // the keepEditor_ check.
    editor_ = nullptr;
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

// Vertical keys go to the dataset rather than to the view's cursor, because the model has no rows
// beyond the window. Keys not handled here, such as Left, Right and F2, reach QTableView.
void DBGridView::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  switch (event->key()) {
    case Qt::Key_Up:
      grid_.MoveBy(-1);
      return;
    case Qt::Key_Down:
      grid_.MoveBy(1);
      return;
    case Qt::Key_PageUp:
      grid_.MoveBy(-grid_.VisibleRowCount());
      return;
    case Qt::Key_PageDown:
      grid_.MoveBy(grid_.VisibleRowCount());
      return;
    case Qt::Key_Home:
      if (ctrl) {
        grid_.First();
        return;
      }
      grid_.SetSelectedIndex(0);
      return;
    case Qt::Key_End:
      if (ctrl) {
        grid_.Last();
        return;
      }
      grid_.SetSelectedIndex(model()->columnCount() - 1);
      return;
    case Qt::Key_Insert:
      // Only the plain key inserts a record; with Ctrl or Shift it goes on to the base class.
      if (!ctrl && !event->modifiers().testFlag(Qt::ShiftModifier)) {
        grid_.InsertRecord();
        return;
      }
      break;
    case Qt::Key_Delete:
      if (ctrl) {
        grid_.DeleteRecord();
        return;
      }
      break;
    case Qt::Key_Escape:
      // Reached while the cells have the focus. Escape inside an editor arrives through
      // closeEditor with RevertModelCache instead.
      grid_.CancelEdit();
      return;
    default:
      break;
  }
  QTableView::keyPressEvent(event);
}

void DBGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  // The position is looked up after the base class has handled the event, so a double-click on the
  // empty area beside the cells does not call the handler.
  if (indexAt(event->position().toPoint()).isValid() && grid_.OnDblClick) DbGuard([&] { grid_.OnDblClick(); });
}

void DBGridView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  grid_.FitRowsLater();
}

bool DBGridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Cases in which no new editor may open go straight to the base class, so they never put the
  // dataset in edit. CanEditColumn also ensures that the dataset used below is not null.
  if (editor_ != nullptr || !index.isValid() || !(editTriggers() & trigger) || !grid_.CanEditColumn(index.column()))
    return QTableView::edit(index, trigger, event);
  // The dataset goes into edit before the editor opens (its events read
  // the row again).
  data::TDataSet* ds = grid_.DataSet();
  if (!DbGuard([&] {
        if (!Editing(*ds)) ds->Edit();
      }))
    return false;
  // Edit() may have made the model reset, so a fresh index is built from the row and column.
  return QTableView::edit(model()->index(index.row(), index.column()), trigger, event);
}

void DBGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // syncing_ marks changes the grid makes itself; without this test, following the dataset would
  // start another move.
  if (grid_.syncing_ || !current.isValid() || grid_.DataSet() == nullptr) return;
  // Clicking row 5 while record 2 is active gives MoveBy(3); a change of column alone gives 0 and
  // no move.
  int distance = current.row() - grid_.Link().ActiveRecord();
  if (distance != 0) grid_.MoveBy(distance);
  // A refused move keeps the current row on the active record.
  grid_.SyncCurrentRow();
}

// Takes the place of the base class's route through the model, which has no setData. A failed
// store sets keepEditor_, which the closeEditor that follows reads.
void DBGridView::commitData(QWidget* editor) {
  if (editor != editor_ || storing_) return;
  storing_ = true;
  keepEditor_ = !DbGuard([&] { grid_.StoreCell(editorColumn_, DBGridDelegate::EditorText(editor)); });
  storing_ = false;
}

void DBGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Asked for while the text is stored (its error box took the focus): the
  // store decides what becomes of the editor.
  if (editor == editor_ && storing_) return;
  // The refusal holds for one closing attempt; a later one closes the editor unless its commit
  // fails again. Escape gets through even after a refused text.
  if (editor == editor_ && keepEditor_ && hint != QAbstractItemDelegate::RevertModelCache) {
    keepEditor_ = false;
    editor->setFocus();
    return;
  }
  keepEditor_ = false;
  // Forgotten before the base class closes it, so a late commit from the same editor is ignored
  // and the CancelEdit below finds no editor to drop.
  if (editor == editor_) editor_ = nullptr;
  QTableView::closeEditor(editor, hint);
  if (hint == QAbstractItemDelegate::RevertModelCache) grid_.CancelEdit();
}

// --- DBGrid

DBGrid::DBGrid(QWidget* parent) : QWidget(parent), link_(this), model_(*this), delegate_(*this) {
  setObjectName(QStringLiteral("DBGrid"));
  view_ = new DBGridView(*this);
  // The view takes no ownership of the model or the delegate; both are members of the grid.
  view_->setModel(&model_);
  view_->setItemDelegate(&delegate_);
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->setObjectName(QStringLiteral("VertScrollBar"));
  // Using the bar must not take the focus from the cells, as losing it would make an open editor
  // commit.
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(scrollBar_);
  setFocusProxy(view_);

  // Both signals can mean other field objects, and the columns hold field pointers, so they are
  // rebuilt rather than refreshed.
  connect(&link_, &DataLinkBridge::activeChanged, this, [this] { BuildColumns(); });
  connect(&link_, &DataLinkBridge::layoutChanged, this, [this] { BuildColumns(); });
  connect(&link_, &DataLinkBridge::dataSetChanged, this, [this] { DataChanged(); });
  connect(&link_, &DataLinkBridge::dataSetScrolled, this, [this](int distance) { DataScrolled(distance); });
  connect(&link_, &DataLinkBridge::editingChanged, this, [this] {
    model_.ReadActiveRow();
    if (DataSet() == nullptr || !Editing(*DataSet())) view_->DropEditor();
  });
  connect(&link_, &DataLinkBridge::recordChanged, this, [this](data::TField*) { model_.ReadActiveRow(); });
  // Runs without DbGuard, so an exception from the field reaches whoever asked for the update.
  link_.OnUpdateData = [this] { CommitEditor(); };
  // actionTriggered reports actions on the bar and not the setValue calls of UpdateScrollBar,
  // which would otherwise turn into moves.
  connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) { ScrollBarAction(action); });
  UpdateScrollBar();
}

DBGrid::~DBGrid() {
  // Detached while the view still exists, because the handlers of the link's signals use it.
  link_.SetDataSource(nullptr);
  // The cells go before the model and the delegate they use.
  delete view_;
}

void DBGrid::SetDataSource(data::TDataSource* source) {
  link_.SetDataSource(source);
  BuildColumns();
}

void DBGrid::SetReadOnly(bool value) {
  readOnly_ = value;
  // The text in the editor is discarded; the dataset's own edit state is left as it is.
  if (value) view_->DropEditor();
}

// Positions in this list are the model's column numbers: with the middle one of three columns
// hidden, model column 1 is columns_[2]. The pointers go into columns_ and are invalid once it is
// rebuilt or resized.
std::vector<const TColumn*> DBGrid::VisibleColumns() const {
  std::vector<const TColumn*> visible;
  for (const TColumn& column : columns_)
    if (column.Visible) visible.push_back(&column);
  return visible;
}

void DBGrid::BuildColumns() {
  // An open editor remembers a column number of the old layout, so it must go before the columns
  // do.
  view_->DropEditor();
  columns_.clear();
  if (data::TDataSet* ds = DataSet()) {
    for (int i = 0; i < ds->Fields().Count(); ++i) {
      data::TField* field = ds->Fields().Fields(i);
      TColumn column;
      column.FieldName = field->FieldName();
      column.Field = field;
      column.Title = FromAnsi(field->DisplayName());
      column.Width = field->DisplayWidth();
      column.ReadOnly = field->ReadOnly();
      column.Visible = field->Visible();
      column.Alignment = field->Alignment();
      columns_.push_back(std::move(column));
    }
    // Runs before LayoutColumns so that changed titles, widths and visibility are applied in the
    // same pass.
    SetColumnAttributes();
  }
  // May itself cause a layout change and so a nested BuildColumns; the nested FitRows returns at
  // once when the count already fits.
  FitRows();
  LayoutColumns();
  SyncCurrentRow();
  UpdateScrollBar();
}

void DBGrid::LayoutColumns() {
  // The model must know the new columns before widths can be set on them.
  model_.ReadWindow();
  std::vector<const TColumn*> visible = VisibleColumns();
  const QFontMetrics metrics = view_->fontMetrics();
  for (size_t i = 0; i < visible.size(); ++i) {
    const TColumn& column = *visible[i];
    // Width 10 with digits 7 pixels wide gives 78 pixels; a title 90 pixels wide raises that to
    // 98.
    int width = column.Width * metrics.horizontalAdvance(QLatin1Char('0')) + 8;
    width = std::max(width, metrics.horizontalAdvance(column.Title) + 8);
    view_->setColumnWidth(static_cast<int>(i), width);
  }
  // ReadWindow announces no new titles when the shape is unchanged, so the horizontal header is
  // told here.
  emit model_.headerDataChanged(Qt::Horizontal, 0, std::max(static_cast<int>(visible.size()) - 1, 0));
}

data::TField* DBGrid::SelectedField() const {
  std::vector<const TColumn*> visible = VisibleColumns();
  int column = SelectedIndex();
  return column >= 0 && column < static_cast<int>(visible.size()) ? visible[static_cast<size_t>(column)]->Field
                                                                   : nullptr;
}

int DBGrid::SelectedIndex() const {
  QModelIndex current = view_->currentIndex();
  // Without a current cell the first column counts as selected, so SelectedField then gives the
  // first visible column's field.
  return current.isValid() ? current.column() : 0;
}

void DBGrid::SetSelectedIndex(int column) {
  // Also covers End on a grid without columns, which passes -1.
  if (column < 0 || column >= model_.columnCount()) return;
  syncing_ = true;
  view_->setCurrentIndex(model_.index(std::max(link_.ActiveRecord(), 0), column));
  syncing_ = false;
}

bool DBGrid::CanEditColumn(int column) const {
  data::TDataSet* ds = DataSet();
  if (readOnly_ || ds == nullptr || !ds->CanModify()) return false;
  std::vector<const TColumn*> visible = VisibleColumns();
  if (column < 0 || column >= static_cast<int>(visible.size())) return false;
  const TColumn& c = *visible[static_cast<size_t>(column)];
  // Column and field are both asked for ReadOnly: the column's flag is a copy made by
  // BuildColumns, which SetColumnAttributes may change, and the field's may have changed since.
  return c.Field != nullptr && !c.ReadOnly && !c.Field->ReadOnly() && !c.Field->IsBlob() &&
         c.Field->FieldKind() == data::TFieldKind::fkData;
}

// Needs an active dataset if the column has a field. Exceptions pass through: commitData catches
// them with DbGuard, while CommitEditor hands them on.
void DBGrid::StoreCell(int column, const QString& text) {
  std::vector<const TColumn*> visible = VisibleColumns();
  if (column < 0 || column >= static_cast<int>(visible.size()) || visible[static_cast<size_t>(column)]->Field == nullptr)
    return;
  data::TField& field = *visible[static_cast<size_t>(column)]->Field;
  data::TDataSet& ds = *DataSet();
  if (!Editing(ds)) ds.Edit();
  std::string value = ToAnsi(text);
  // A text equal to the field's value is not written, so leaving a cell unchanged makes no
  // assignment.
  if (value != field.AsString()) field.SetAsString(value);
}

void DBGrid::CommitEditor() {
  if (view_->editor_ == nullptr) return;
  StoreCell(view_->editorColumn_, DBGridDelegate::EditorText(view_->editor_));
}

bool DBGrid::MoveBy(int distance) {
  data::TDataSet* ds = DataSet();
  return ds != nullptr && DbGuard([&] { ds->MoveBy(distance); });
}

bool DBGrid::First() {
  data::TDataSet* ds = DataSet();
  return ds != nullptr && DbGuard([&] { ds->First(); });
}

bool DBGrid::Last() {
  data::TDataSet* ds = DataSet();
  return ds != nullptr && DbGuard([&] { ds->Last(); });
}

bool DBGrid::InsertRecord() {
  data::TDataSet* ds = DataSet();
  if (ds == nullptr || readOnly_) return false;
  return DbGuard([&] { ds->Insert(); });
}

bool DBGrid::DeleteRecord() {
  data::TDataSet* ds = DataSet();
  if (ds == nullptr || readOnly_ || ds->IsEmpty()) return false;
  // The question is asked inside the guard: any answer but OK leaves through Abort, so Delete is
  // not reached and the caller gets false.
  return DbGuard([&] {
    if (MessageDlg(QStringLiteral("Delete record?"), MsgDlgType::mtConfirmation, mbOK | mbCancel) != ButtonResult(mbOK))
      data::Abort();
    ds->Delete();
  });
}

bool DBGrid::CancelEdit() {
  // Dropped before the cancel so that its text cannot be stored by a commit along the way.
  view_->DropEditor();
  data::TDataSet* ds = DataSet();
  if (ds == nullptr || !Editing(*ds)) return true;
  return DbGuard([&] { ds->Cancel(); });
}

void DBGrid::DataChanged() {
  // A post or a move ends the editor (its text is in the field by now).
  if (DataSet() == nullptr || !Editing(*DataSet())) view_->DropEditor();
  // The rows come first, since SyncCurrentRow limits its target to the model's row count.
  model_.ReadWindow();
  SyncCurrentRow();
  UpdateScrollBar();
}

void DBGrid::DataScrolled(int distance) {
  if (DataSet() == nullptr || !Editing(*DataSet())) view_->DropEditor();
  model_.ScrollWindow(distance);
  SyncCurrentRow();
  UpdateScrollBar();
}

void DBGrid::SyncCurrentRow() {
  if (DataSet() == nullptr || model_.rowCount() == 0) return;
  // Keeps the selected column and takes only the row from the link; both are limited to the model,
  // which may have shrunk.
  QModelIndex want = model_.index(std::clamp(link_.ActiveRecord(), 0, model_.rowCount() - 1),
                                  std::clamp(SelectedIndex(), 0, std::max(model_.columnCount() - 1, 0)));
  if (view_->currentIndex() == want) return;
  syncing_ = true;
  view_->setCurrentIndex(want);
  syncing_ = false;
}

void DBGrid::FitRowsLater() {
  // Several resize events before the queued call runs lead to one FitRows.
  if (fitPending_) return;
  fitPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first, so a resize caused by FitRows itself can queue another call.
        fitPending_ = false;
        FitRows();
      },
      Qt::QueuedConnection);
}

void DBGrid::FitRows() {
  int rowHeight = std::max(view_->verticalHeader()->defaultSectionSize(), 1);
  // A viewport 205 pixels high with rows of 24 gives 8 rows; a partly visible row does not count.
  // The minimum of 1 covers a viewport with no height yet.
  int rows = std::max(view_->viewport()->height() / rowHeight, 1);
  // Ends the cycle in which a new buffer count changes the layout and BuildColumns calls FitRows
  // again.
  if (rows == link_.BufferCount()) return;
  // The dataset re-reads its window and tells the link (a layout change).
  DbGuard([&] { link_.SetBufferCount(rows); });
  scrollBar_->setPageStep(rows);
}

void DBGrid::UpdateScrollBar() {
  QSignalBlocker block(scrollBar_);
  data::TDataSet* ds = DataSet();
  if (ds == nullptr || ds->IsEmpty()) {
    scrollBar_->setRange(0, 0);
    return;
  }
  if (ds->IsSequenced()) {
    // Both stay 0 if the guarded read fails, which leaves an empty range.
    int count = 0, recNo = 0;
    DbGuard([&] {
      count = ds->RecordCount();
      recNo = ds->RecNo();
    });
    // RecNo counts from 1 and the bar from 0: of 100 records the first stands at 0 and the last at
    // 99.
    scrollBar_->setRange(0, std::max(count - 1, 0));
    scrollBar_->setPageStep(std::max(VisibleRowCount(), 1));
    // A new record has no number: it stands where the cursor was.
    if (recNo >= 1) scrollBar_->setValue(recNo - 1);
  } else {
    scrollBar_->setRange(0, 2);
    scrollBar_->setPageStep(1);
    // When both Bof and Eof hold, the bar stands at the top.
    scrollBar_->setValue(ds->Bof() ? 0 : ds->Eof() ? 2 : 1);
  }
  // During an action the thumb may stand away from the value, and setValue is skipped for a new
  // record, so the position is set back explicitly.
  scrollBar_->setSliderPosition(scrollBar_->value());
}

// Qt emits the action with the thumb already moved but the value not yet set, and takes over the
// slider position afterwards. The closing UpdateScrollBar therefore replaces Qt's target with the
// record actually reached, also after a refused move.
void DBGrid::ScrollBarAction(int action) {
  data::TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      MoveBy(1);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      MoveBy(-1);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      MoveBy(VisibleRowCount());
      break;
    case QAbstractSlider::SliderPageStepSub:
      MoveBy(-VisibleRowCount());
      break;
    case QAbstractSlider::SliderToMinimum:
      First();
      break;
    case QAbstractSlider::SliderToMaximum:
      Last();
      break;
    case QAbstractSlider::SliderMove: {
      int target = scrollBar_->sliderPosition();
      if (target <= scrollBar_->minimum()) {
        First();
      } else if (target >= scrollBar_->maximum()) {
        Last();
      } else if (ds->IsSequenced()) {
        int recNo = -1;
        // Dragging to position 41 while record 30 is active gives 41 + 1 - 30 = 12, which leads to
        // record 42. Without a valid record number there is no move.
        if (DbGuard([&] { recNo = ds->RecNo(); }) && recNo >= 1) MoveBy(target + 1 - recNo);
      }
      break;
    }
    default:
      break;
  }
  UpdateScrollBar();
}

}  // namespace gui
