// The enumeration value set and its field data link.
#include "QlnEnumValueSet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnFilterParser.h"
#include "QlnDataSetInternal.h"
#include "platform/ScopeExit.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"
#include "platform/data/Fields.h"

namespace QlnDataSet {

namespace {

// Copies text, cut to the field's data size and zero-terminated.
void PutText(const data::TField& field, const std::string& text, void* buffer) {
  // The buffer is cleared first and at most size - 1 bytes are copied, so the last byte stays
  // zero. With a data size of 5, "yellow" arrives as "yell". A data size of 0 leaves the buffer
  // untouched, since size - 1 would wrap around.
  const auto size = static_cast<size_t>(field.DataSize());
  if (size == 0) return;
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// --- the field data link

void TQlnFieldDataLink::SetFieldName(const std::string& value) {
  if (value == fieldName_) return;
  fieldName_ = value;
  UpdateField();
}

void TQlnFieldDataLink::UpdateField() {
  // Without an active link, a name and a dataset, the pointer is reset, so that no field of a
  // closed dataset stays behind in field_.
  field_ = Active() && !fieldName_.empty() && DataSet() != nullptr ? DataSet()->FindField(fieldName_) : nullptr;
}

void TQlnFieldDataLink::ActiveChanged() {
  // The field is looked up before the handler runs, so a handler that reads Field() sees the new
  // state.
  UpdateField();
  if (OnActiveChange) OnActiveChange(*this);
}

// --- the value set

const data::TClassInfo& TQlnEnumValueSet::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TQlnEnumValueSet", &data::TStringListSet::StaticClass());
    i.Props.push_back(data::StrProp("EnumField", &TQlnEnumValueSet::EnumField, &TQlnEnumValueSet::SetEnumField));
    i.Props.push_back(data::ComponentProp("DataSource", &TQlnEnumValueSet::DataSource, &TQlnEnumValueSet::SetDataSource));
    i.Props.push_back(StringsProp<TQlnEnumValueSet, data::TStringList>("Values", &TQlnEnumValueSet::Values,
                                                                        &TQlnEnumValueSet::SetValues));
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnEnumValueSet(owner); };
    return i;
  }();
  return info;
}

TQlnEnumValueSet::TQlnEnumValueSet(data::TComponent* owner) : TStringListSet(owner) {
  dataLink_.Control = this;
  // The result is dropped because nobody asked for this update. While SetDataSource changes the
  // link the handler stays out: an update here would already default the aliases, the one in
  // SetDataSource would then find nothing changed, and its caller would miss the notice.
  dataLink_.OnActiveChange = [this](TQlnFieldDataLink&) {
    if (!settingSource_) (void)Update(false);
  };
  Open();
}

TQlnEnumValueSet::~TQlnEnumValueSet() {
  // The handler captures this and would run Update, so it is taken off before the link is detached
  // and the set closed.
  dataLink_.OnActiveChange = nullptr;
  dataLink_.SetDataSource(nullptr);
  Close();
}

void TQlnEnumValueSet::InternalInitFieldDefs() {
  data::TFieldDefs& defs = FieldDefs();
  // Clearing first keeps a repeated call from adding the three fields twice.
  defs.Clear();
  defs.Add("ID", data::TFieldType::ftInteger, 0, false);
  defs.Add("Value", data::TFieldType::ftString, 20, false);
  defs.Add("Alias", data::TFieldType::ftString, 20, false);
}

// A null buffer only asks whether the field has a value. ID comes from the record's position alone
// and is answered before the check that the line exists; Value and Alias need the line.
bool TQlnEnumValueSet::GetFieldData(data::TField& field, void* buffer) {
  data::TRecordBuffer record = Active() ? GetStateBuffer() : nullptr;
  if (record == nullptr) return false;
  const int32_t line = LineIndex(record);
  const int32_t id = line + 1;
  if (field.FieldName() == "ID") {
    if (buffer != nullptr) std::memcpy(buffer, &id, sizeof id);
    return true;
  }
  if (line < 0 || id > Values().Count()) return false;
  const std::string value = Values().Names(line);
  if (field.FieldName() == "Value") {
    if (buffer != nullptr) PutText(field, value, buffer);
    return true;
  }
  if (field.FieldName() == "Alias") {
    if (buffer != nullptr) PutText(field, Values().Values(value), buffer);
    return true;
  }
  return false;
}

// --- properties

void TQlnEnumValueSet::SetEnumField(const std::string& value) {
  if (value != dataLink_.FieldName()) {
    dataLink_.SetFieldName(value);
    FillDefaultItems();
  }
  // FillDefaultItems closes the set when it finds an enumeration, and the update opens it again.
  // Setting the same name once more skips the refill, so only this update runs.
  UpdateAndReport();
}

void TQlnEnumValueSet::SetDataSource(data::TDataSource* value) {
  // The caller asked for this update: it runs once, below, and reports.
  settingSource_ = true;
  {
    // The flag is reset even when changing the link raises; left set, it would silence the updates
    // for later opens and closes of the dataset.
    const rtl::TScopeExit set([this] { settingSource_ = false; });
    dataLink_.SetDataSource(value);
  }
  // This asks for the call of Notification that drops the link when the data source is freed.
  if (value != nullptr) value->FreeNotification(this);
  UpdateAndReport();
}

void TQlnEnumValueSet::SetValues(const data::TStrings& value) {
  const bool wasOpen = Active();
  Close();
  Lines().Assign(value);
  bool changed = false;
  {
    // Update opens the set only when it finds an enumeration column. If it returns early or
    // raises, this guard reopens a set that was open before.
    const rtl::TScopeExit reopened([&] {
      if (wasOpen && !Active()) Open();
    });
    changed = Update(true);
  }
  // Raised after the guard has run, so the caller gets the exception with the lines in place and
  // the set open again.
  if (changed) data::DatabaseError(QlnConsts::SEnumAliasDefaulted);
}

void TQlnEnumValueSet::Notification(data::TComponent* component, data::TOperation operation) {
  TStringListSet::Notification(component, operation);
  if (operation == data::TOperation::opRemove && component == DataSource()) {
    // The link is changed directly and not through SetDataSource, which would report; a component
    // being removed should not cause an exception here.
    dataLink_.SetDataSource(nullptr);
    (void)Update(false);
  }
}

// --- keeping the lines in step

TQlnFieldDef* TQlnEnumValueSet::FindDef() const {
  data::TDataSource* source = DataSource();
  if (source == nullptr || dataLink_.FieldName().empty()) return nullptr;
  // A dataset of another class has no definitions of this kind and counts as having no such
  // column.
  auto* dataSet = dynamic_cast<TQlnDataSet*>(source->DataSet());
  if (dataSet == nullptr) return nullptr;
  try {
    TQlnFieldDefs& defs = dataSet->FieldDefsQln();
    if (defs.IndexOf(dataLink_.FieldName()) < 0) return nullptr;
    return defs.Find(dataLink_.FieldName());
  } catch (const rtl::Exception&) {
    // A failure to get the definitions counts as a missing column, so callers need only test for
    // nullptr.
    return nullptr;
  }
}

void TQlnEnumValueSet::FillDefaultItems() {
  // The lines go before the column is checked: a missing column or one of another type leaves the
  // set without lines.
  Lines().Clear();
  TQlnFieldDef* def = FindDef();
  if (def == nullptr) return;
  if (def->DataTypeQln() != TQlnDataType::dtEnum)
    data::DatabaseErrorFmt(QlnConsts::SNotAnEnumeration, {dataLink_.FieldName()});
  Close();
  for (const std::string& value : EnumValues(*def))
    Lines().Add(data::Format("%s=%s", {value, value}));
}

bool TQlnEnumValueSet::Update(bool report) {
  TQlnFieldDef* def = FindDef();
  // Without a column the lines stay as they are, so values and aliases survive while the data
  // source is not connected.
  if (def == nullptr) return false;
  if (def->DataTypeQln() != TQlnDataType::dtEnum) {
    if (report) data::DatabaseErrorFmt(QlnConsts::SNotAnEnumeration, {dataLink_.FieldName()});
    return false;
  }
  // The lines are changed only while the set is closed; it is opened again below, once the block
  // that holds quiet has ended.
  Close();
  bool changed = false;
  const std::vector<std::string> values = EnumValues(*def);
  data::TStringList& lines = Lines();
  {
    data::TStrings::TUpdate quiet(lines);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& value = values[i];
      const int line = static_cast<int>(i);
      // There are more values than lines: the new line takes the value as its alias and counts as
      // a change to report.
      if (lines.Count() <= line) {
        lines.Add(data::Format("%s=%s", {value, value}));
        changed = true;
        continue;
      }
      std::string alias = lines.Values(lines.Names(line));
      // An alias of blanks only counts as missing and is replaced by the value.
      if (data::Trim(alias).empty()) {
        alias = value;
        changed = true;
      }
      lines.Put(line, data::Format("%s=%s", {value, alias}));
    }
    while (lines.Count() > static_cast<int>(values.size())) lines.Delete(lines.Count() - 1);
  }
  Open();
  // DataSource() is not null here, because FindDef found a definition through it. The refresh lets
  // lookup fields in that dataset show the new aliases; outside the browse state it is left out so
  // as not to disturb an edit.
  if (data::TDataSet* dataSet = DataSource()->DataSet();
      dataSet != nullptr && dataSet->Active() && dataSet->State() == data::TDataSetState::dsBrowse)
    dataSet->Refresh();
  return changed;
}

void TQlnEnumValueSet::UpdateAndReport() {
  if (Update(true)) data::DatabaseError(QlnConsts::SEnumAliasDefaulted);
}

// --- search

bool TQlnEnumValueSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t) {
  CheckBrowseMode();
  data::TStringList& lines = Lines();
  int found = -1;
  if (keyFields == "ID") {
    int32_t id = 0;
    try {
      // A key that does not convert to an integer is treated as not found, not as an error.
      id = data::VarToInteger(keyValues);
    } catch (const rtl::Exception&) {
      return false;
    }
    // IDs count from 1 and lines from 0: ID 3 gives found = 2, and SetRecNo below gets 3 again.
    if (id >= 1 && id <= lines.Count()) found = id - 1;
  } else if (keyFields == "Value" || keyFields == "Alias") {
    const std::string key = data::VarToStr(keyValues);
    // The loop runs on after a match, so of several equal entries the last one wins.
    for (int i = 0; i < lines.Count(); ++i) {
      const std::string part = keyFields == "Value" ? lines.Names(i) : lines.ValueFromIndex(i);
      if (part == key) found = i;
    }
  }
  if (found < 0) return false;
  SetRecNo(found + 1);
  return true;
}

rtl::Variant TQlnEnumValueSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                      const std::string& resultFields) {
  // The search goes through Locate, so a successful lookup also moves the set's current record.
  if (!Locate(keyFields, keyValues, 0)) return data::VarFromString("");
  return FieldByName(resultFields)->AsVariant();
}

// --- the lookup field

void TQlnEnumValueSet::AddEnumLookupField(data::TDataSet* dataSet, const std::string& fieldName) {
  // The checks run before the dataset is closed, so a refused call leaves it open and unchanged.
  // The null check comes first because the later ones use the pointer.
  if (dataSet == nullptr) data::DatabaseError(QlnConsts::SDataSetNotValid);
  if (dataSet == this) data::DatabaseError(QlnConsts::SCircularLookup);
  if (dataSet->DefaultFields() || dataSet->Fields().Count() == 0) data::DatabaseError(QlnConsts::SEmptyFieldList);
  if (dataSet->FindField(EnumField()) == nullptr) data::DatabaseErrorFmt(QlnConsts::SWrongEnumField, {EnumField()});
  if (dataSet->FindField(fieldName) != nullptr) data::DatabaseErrorFmt(QlnConsts::SFieldExists, {fieldName});
  const bool wasOpen = dataSet->Active();
  dataSet->Close();
  auto field = std::make_unique<data::TStringField>(dataSet);
  try {
    field->SetFieldName(fieldName);
    field->SetName(dataSet->Name() + fieldName);
    field->SetFieldKind(data::TFieldKind::fkLookup);
    field->SetDisplayLabel(fieldName);
    field->SetKeyFields(EnumField());
    field->SetLookupDataSet(this);
    // The column's value in dataSet is matched with Value here, and the field shows the Alias of
    // that record.
    field->SetLookupKeyFields("Value");
    field->SetLookupResultField("Alias");
    field->SetLookupCache(true);
    dataSet->Fields().Add(field.get());
  } catch (...) {
    // The half-made field is freed before the dataset reopens, so that opening does not meet it.
    field.reset();
    if (wasOpen) dataSet->Open();
    throw;
  }
  (void)field.release();
  if (wasOpen) dataSet->Open();
}

}  // namespace QlnDataSet
