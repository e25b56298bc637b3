// The dataset's field classes: the choice of them by field type, and the
// classes of 64-bit integer and text columns.
#include "QlnDataSetFields.h"

#include "QlnDataSet.h"
#include "QlnDataSetBlobs.h"

namespace QlnDataSet {

// Picks the field class for each field type and implements the 64-bit integer and text classes.
// The class records are built once, on first use, with a factory that makes an instance for an
// owner. A text field asks its dataset for the column type on each integer access: for a link
// column it exchanges a record id with the dataset, otherwise the inherited text conversion runs.
const data::TClassInfo* TQlnDataSet::GetFieldClass(data::TFieldType type) {
  switch (type) {
    case data::TFieldType::ftLargeint:
      return &TQlnLargeIntField::StaticClass();
    case data::TFieldType::ftBlob:
      return &TQlnBlobField::StaticClass();
    case data::TFieldType::ftString:
      return &TQlnStringField::StaticClass();
    default:
      return TDataSet::GetFieldClass(type);
  }
}

const data::TClassInfo& TQlnLargeIntField::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TQlnLargeIntField", &data::TLargeintField::StaticClass());
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnLargeIntField(owner); };
    return i;
  }();
  return info;
}

void TQlnLargeIntField::SetVarValue(const rtl::Variant& value) { SetAsLargeInt(data::VarToInt64(value)); }

// --- the string field

const data::TClassInfo& TQlnStringField::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TQlnStringField", &data::TStringField::StaticClass());
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnStringField(owner); };
    return i;
  }();
  return info;
}

bool TQlnStringField::IsLink() const {
  // False without a TQlnDataSet or with a field number below 1, so ColumnType is asked about real
  // columns only.
  const auto* dataSet = dynamic_cast<const TQlnDataSet*>(DataSet());
  return dataSet != nullptr && FieldNo() > 0 && dataSet->ColumnType(FieldNo()) == TQlnDataType::dtLink;
}

int32_t TQlnStringField::AsInteger() const {
  if (!IsLink()) return TStringField::AsInteger();
  // IsLink has proved the dataset's class, so the cast result needs no null test.
  return dynamic_cast<TQlnDataSet*>(DataSet())->GetLinkData(const_cast<TQlnStringField&>(*this));
}

void TQlnStringField::SetAsInteger(int32_t value) {
  if (!IsLink()) {
    TStringField::SetAsInteger(value);
    return;
  }
  dynamic_cast<TQlnDataSet*>(DataSet())->SetLinkData(*this, value);
}

}  // namespace QlnDataSet
