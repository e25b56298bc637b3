// The enumeration value set: the values of an enumeration column as a
// read-only dataset, each with an alias, and a lookup field that shows the
// alias beside the column in another dataset.
//
// Every line of Values is "<value>=<alias>". The set keeps the lines in
// step with the column's specification by position: line i holds the i-th
// value of the specification with the alias line i had (renaming a value
// keeps its alias); a missing or blank alias becomes the value itself, and
// lines beyond the values go. Its records are (ID, Value, Alias), ID the
// line's number from 1.
//
// Decisions this unit keeps:
// - "Enumeration alias updated with default" (an alias added or defaulted
//   by the update) is raised only to a caller that asked for the update:
//   setting EnumField, DataSource or Values. When the update runs because
//   the column's dataset opened, closed or changed, the lines are brought
//   in step all the same and nothing is raised (the dataset's open is not
//   made to fail); the same holds for "Field (%s) is not a
//   QlnEnumeration", whose set then stays empty.
// - The column's specification lists its values separated by commas;
//   blanks around a value are not part of it (a value may hold blanks).
// - AddEnumLookupField changes nothing when it fails: a field it made is
//   freed again and the dataset reopened when it was open.
#pragma once

#include <functional>
#include <string>

#include "QlnComponentsExport.h"
#include "platform/data/DataSet.h"
#include "platform/data/StringListSet.h"

namespace QlnDataSet {

class TQlnFieldDef;

// A link to one field of a data source's dataset: the field named
// FieldName while the link is active, nullptr otherwise. OnActiveChange
// runs after the field is found again whenever the dataset opens or closes.
class QLN_COMPONENTS_EXPORT TQlnFieldDataLink : public data::TDataLink {
 public:
  TQlnFieldDataLink() = default;

  data::TField* Field() const { return field_; }
  void SetField(data::TField* value) { field_ = value; }
  const std::string& FieldName() const { return fieldName_; }
  // A new name looks the field up again.
  void SetFieldName(const std::string& value);
  // The field of that name of the active dataset (nullptr when it has none).
  void UpdateField();

  // The component the link serves.
  data::TComponent* Control = nullptr;
  std::function<void(TQlnFieldDataLink& sender)> OnActiveChange;

 protected:
  void ActiveChanged() override;

 private:
  data::TField* field_ = nullptr;
  std::string fieldName_;
};

// The value set. Open from its construction on; it cannot be edited.
//
// Failures: "Field (<EnumField>) is not a QlnEnumeration" for a column of
// another type and "Enumeration alias updated with default" (see above),
// both raised after the lines are updated; AddEnumLookupField: "DataSet not
// valid", "Circular lookup reference", "Can't create lookup field with
// empty fieldlist" (with the platform's acute accent for the apostrophe),
// "Wrong or empty field (<EnumField>)", "Field (<FieldName>) already
// exists".
class QLN_COMPONENTS_EXPORT TQlnEnumValueSet : public data::TStringListSet {
  QLN_DATA_CLASS()
 public:
  explicit TQlnEnumValueSet(data::TComponent* owner);
  ~TQlnEnumValueSet() override;

  // The name of the enumeration column in the data source's dataset.
  const std::string& EnumField() const { return dataLink_.FieldName(); }
  // A different name (compared exactly) rebuilds the lines from the
  // column's values (aliases equal to the values); then the update runs.
  void SetEnumField(const std::string& value);
  // The data source of the dataset that holds the column.
  data::TDataSource* DataSource() const { return dataLink_.DataSource(); }
  void SetDataSource(data::TDataSource* value);
  data::TDataSource* GetDataSource() const override { return DataSource(); }
  // The lines "<value>=<alias>".
  data::TStringList& Values() { return Lines(); }
  // Replaces the lines, then runs the update (the set reopens).
  void SetValues(const data::TStrings& value);

  // Adds to dataSet a lookup string field fieldName showing the alias of
  // dataSet's enumeration column EnumField. dataSet needs persistent
  // fields; it is closed for the change and reopened when it was open.
  void AddEnumLookupField(data::TDataSet* dataSet, const std::string& fieldName);

  // "ID": the record with that number; "Value", "Alias": the last line
  // with exactly that value or alias. Other fields and the options are
  // not used. Moves to the record found.
  [[nodiscard]] bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options) override;
  // The value of resultFields of the record Locate finds (without
  // options), an empty string when none.
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                      const std::string& resultFields) override;

  [[nodiscard]] bool GetFieldData(data::TField& field, void* buffer) override;
  void Notification(data::TComponent* component, data::TOperation operation) override;

 protected:
  // "ID" integer, "Value" and "Alias" strings of 20.
  void InternalInitFieldDefs() override;

 private:
  // The column's definition, nullptr when the data source, its dataset or
  // EnumField is missing or the dataset has no such column.
  TQlnFieldDef* FindDef() const;
  // One line per value of the column, the alias equal to the value.
  void FillDefaultItems();
  // Brings the lines in step with the column; answers whether an alias was
  // added or defaulted. Raises for a column that is no enumeration when
  // report is set, else leaves the set as it is.
  bool Update(bool report);
  // Update for a caller: raises the notice of added aliases.
  void UpdateAndReport();

  TQlnFieldDataLink dataLink_;
  // Set while SetDataSource changes the link.
  bool settingSource_ = false;
};

}  // namespace QlnDataSet
