/*
 * Extends the data-aware grid with behaviour chosen by each field's component data type. Column
 * set-up and width adjustment both go from the data source to the component dataset and do nothing
 * when there is none. A double-click takes the selected field through FieldType to a window
 * template, which looks among the grid's Qt children before making a new window. Those children
 * are the sole record of open windows, so reuse and clean-up both work by scanning them.
 */
#include "vLDbGrid.h"

#include <QList>
#include <memory>
#include <string>

#include "BlobForm.h"
#include "MemoForm.h"
#include "QlnFilterParser.h"
#include "QlnTable.h"
#include "platform/RtlExceptions.h"
#include "platform/data/DbStrings.h"
#include "platform/gui/AnsiStrings.h"

namespace vLDbGrid {

using QlnDataSet::TQlnDataType;

namespace {

// The dataset as a dataset of the components; nullptr for any other.
QlnDataSet::TQlnDataSet* QlnDataSetOf(data::TDataSet* dataSet) {
  // A null dataset also gives nullptr, so callers need one test for both cases.
  return dynamic_cast<QlnDataSet::TQlnDataSet*>(dataSet);
}

data::TDataSet* DataSetOf(const data::TField& field) { return dynamic_cast<data::TDataSet*>(field.DataSet()); }

// Shows the grid's window of the kind that matches; when there is none,
// makes one owned by the grid, binds it, captions it and shows it. A window
// that cannot be made, bound or shown goes again: nothing is shown, no
// message either.
template <class Form, class Match, class Bind>
void ShowWindow(QWidget& grid, Match match, Bind bind, const QString& caption) {
  // Hidden windows remain children, so a closed one is found here too. It is shown again as it
  // stands, without a new bind or caption.
  for (QObject* child : grid.children())
    if (auto* form = qobject_cast<Form*>(child); form != nullptr && match(*form)) {
      form->show();
      form->raise();
      return;
    }
  try {
    // The grid is the Qt parent from the start, yet the unique_ptr holds the form until it is
    // shown. If a step throws, the form is deleted and leaves the grid's children; after release()
    // the grid alone owns it.
    auto form = std::make_unique<Form>(&grid);
    bind(*form);
    form->setWindowTitle(caption);
    form->show();
    form.release();
  } catch (...) {
    // Nothing is shown, no message either.
  }
}

}  // namespace

TvLDbGrid::TvLDbGrid(QWidget* parent) : DBGrid(parent) {
  setObjectName(QStringLiteral("vLDbGrid"));
  OnDblClick = [this] { DblClick(); };
}

// Runs while the grid is still whole; left to Qt, the children would go only in the base
// destructors.
TvLDbGrid::~TvLDbGrid() { CloseWindows(); }

TQlnDataType TvLDbGrid::FieldType(const data::TField& field) {
  QlnDataSet::TQlnDataSet* ds = QlnDataSetOf(DataSetOf(field));
  rtl::Assert(ds != nullptr, "vLDbGrid", "The grid's dataset is not a dataset of the components");
  data::TFieldDefs& defs = ds->FieldDefs();
  QlnDataSet::TQlnFieldDefs& qlnDefs = ds->FieldDefsQln();
  // The name is looked up in one list and the position used in the other, so both must run in
  // parallel. A name at position 2 reads Items(2); with only two component definitions it yields
  // dtUnknown.
  int at = defs.IndexOf(field.FieldName());
  if (at < 0 || at >= qlnDefs.Count()) return TQlnDataType::dtUnknown;
  return qlnDefs.Items(at)->DataTypeQln();
}

void TvLDbGrid::SetColumnAttributes() {
  DBGrid::SetColumnAttributes();
  QlnDataSet::TQlnDataSet* ds = DataSource() != nullptr ? QlnDataSetOf(DataSource()->DataSet()) : nullptr;
  if (ds == nullptr) return;
  for (gui::TColumn& column : Columns()) {
    if (column.Field == nullptr) continue;
    QlnDataSet::TQlnFieldDef* def = ds->FieldDefsQln().Find(column.FieldName);
    if (def == nullptr) continue;
    switch (def->DataTypeQln()) {
      case TQlnDataType::dtBoolean:
        column.PickList = QStringList{QStringLiteral("True"), QStringLiteral("False")};
        break;
      case TQlnDataType::dtEnum:
        // Emptied first because the values are appended; a repeated set-up would otherwise list
        // them twice.
        column.PickList.clear();
        for (const std::string& value : QlnDataSet::EnumValues(*def)) column.PickList << gui::FromAnsi(value);
        break;
      default:
        break;
    }
  }
}

void TvLDbGrid::AdjustColumns() {
  QlnDataSet::TQlnDataSet* ds = DataSource() != nullptr ? QlnDataSetOf(DataSource()->DataSet()) : nullptr;
  if (ds == nullptr) return;
  QlnDataSet::TQlnFieldDefs& defs = ds->FieldDefsQln();
  // Pairs fields and definitions by position. With fields A, C and definitions A, B, the second
  // pair differs in name and is left alone.
  for (int i = 0; i < ds->Fields().Count() && i < defs.Count(); ++i) {
    data::TField* field = ds->Fields().Fields(i);
    QlnDataSet::TQlnFieldDef* def = defs.Items(i);
    if (!data::SameName(field->FieldName(), def->Name())) continue;
    switch (def->DataTypeQln()) {
      case TQlnDataType::dtLink:
        field->SetDisplayWidth(40);
        break;
      case TQlnDataType::dtRelation:
        // A width of 60 becomes 40, while 25 stays; a link column is set to 40 in either case.
        if (field->DisplayWidth() > 40) field->SetDisplayWidth(40);
        break;
      default:
        break;
    }
  }
  BuildColumns();
}

void TvLDbGrid::CloseWindows() {
  // Collected first, since deleting a child changes the list that children() refers to.
  QList<QWidget*> windows;
  for (QObject* child : children())
    if (qobject_cast<BlobForm::TBlobForm*>(child) != nullptr || qobject_cast<MemoForm::TMemoForm*>(child) != nullptr)
      windows.push_back(static_cast<QWidget*>(child));
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    (*it)->hide();
    delete *it;
  }
}

QString TvLDbGrid::WindowCaption(const data::TField& field) {
  QString name = gui::FromAnsi(field.FieldName());
  const auto* table = dynamic_cast<const QlnDataSet::TQlnTable*>(DataSetOf(field));
  if (table == nullptr) return name;
  // Only the table part is upper-cased: table "parts" with field "Name" gives "PARTS.Name".
  return gui::FromAnsi(table->TableName()).toUpper() + QLatin1Char('.') + name;
}

void TvLDbGrid::DblClick() {
  data::TField* field = SelectedField();
  if (field == nullptr) return;
  // Evaluated outside ShowWindow's catch, so the assertion for a foreign dataset reaches the
  // caller.
  switch (FieldType(*field)) {
    case TQlnDataType::dtBlob:
      ShowWindow<BlobForm::TBlobForm>(
          *this, [field](BlobForm::TBlobForm& form) { return form.Field() == field; },
          [field](BlobForm::TBlobForm& form) { form.Bind(*field); }, WindowCaption(*field));
      break;
    case TQlnDataType::dtMemo:
    case TQlnDataType::dtWideMemo: {
      data::TDataSource* source = DataSource();
      // Matches by source and name, not by field object as the picture window does, so a different
      // field object of the same name finds the same memo window.
      ShowWindow<MemoForm::TMemoForm>(
          *this,
          [source, field](MemoForm::TMemoForm& form) {
            return form.DataSource() == source && form.FieldName() == field->FieldName();
          },
          [source, field](MemoForm::TMemoForm& form) {
            form.BindDataSource(source);
            form.SetField(field->FieldName());
          },
          WindowCaption(*field));
      break;
    }
    default:
      break;
  }
}

}  // namespace vLDbGrid
