// The viewer's grid: the data-aware grid that knows the data types of the
// dataset components (TQlnDataType). It offers pick lists for boolean and
// enumeration columns, narrows link and relation columns, and opens a
// window of its own on a double-click: a picture window (TBlobForm) for a
// blob cell, a memo window (TMemoForm) for a memo cell.
//
// The windows are owned by the grid (its Qt children) and found again
// there: one picture window per field, one memo window per data source and
// field name. They stay open while the user browses and edit the current
// record of the grid's dataset; closing one hides it for the next
// double-click. CloseWindows frees them all, last created first; the grid
// frees them when it goes.
//
// The grid reads the component data types from the dataset components
// (TQlnDataSet: its FieldDefsQln; TQlnTable: its TableName for the
// captions). Any other dataset has no component types: its columns get no
// pick lists, and a double-click on a cell is an internal error
// (EAssertionFailed, shown as a message).
#pragma once

#include <QString>

#include "QlnDataSetTypes.h"
#include "platform/data/DataSet.h"
#include "platform/gui/DbGrids.h"

namespace vLDbGrid {

class TvLDbGrid : public gui::DBGrid {
  Q_OBJECT
 public:
  explicit TvLDbGrid(QWidget* parent = nullptr);
  // Frees the memo and picture windows first.
  ~TvLDbGrid() override;

  // Kept for the stored interface; both true after creation, and nothing
  // depends on them.
  bool BlobForm() const { return blobForm_; }
  void SetBlobForm(bool value) { blobForm_ = value; }
  bool MemoForm() const { return memoForm_; }
  void SetMemoForm(bool value) { memoForm_ = value; }

  // After a dataset opened: link columns get a display width of 40,
  // relation columns wider than 40 are narrowed to 40; the columns are
  // built again.
  void AdjustColumns();
  // Hides and frees every memo and picture window of the grid, last
  // created first.
  void CloseWindows();

  // The component data type of a field of the grid: the type of the
  // component definition at the position of the first field definition
  // named as the field (without regard to case); dtUnknown when none.
  // Raises EAssertionFailed when the field's dataset is not a dataset of
  // the components.
  static QlnDataSet::TQlnDataType FieldType(const data::TField& field);

  // The double-click on a cell (also OnDblClick's handler): the selected
  // field's picture or memo window is shown, made when there is none.
  void DblClick();

 protected:
  // The platform's column set-up, then pick lists: "True,False" for a
  // boolean column, the enumeration's values for an enumeration column (in
  // definition order, as the engine numbers them: QlnDataSet::EnumValues).
  void SetColumnAttributes() override;

 private:
  // "TABLENAME.Field" for a field of a table component, else the field's
  // name.
  static QString WindowCaption(const data::TField& field);

  bool blobForm_ = true;
  bool memoForm_ = true;
};

}  // namespace vLDbGrid
