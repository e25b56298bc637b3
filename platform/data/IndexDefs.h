// Index definitions of a dataset (TIndexDef in TIndexDefs): name, key
// fields (";" between names), descending and case-insensitive fields, key
// expression and options.
#pragma once

#include <string>
#include <string_view>

#include "platform/data/FieldDefs.h"

namespace data {

enum TIndexOption : uint32_t {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32,
};

class TIndexDef : public TNamedItem {
  QLN_DATA_CLASS()
 public:
  explicit TIndexDef(TCollection* collection) : TNamedItem(collection) {}

  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& value);
  const std::string& DescFields() const { return descFields_; }
  void SetDescFields(const std::string& value);
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(const std::string& value);
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& value);
  uint32_t Options() const { return options_; }
  void SetOptions(uint32_t value);
  const std::string& Source() const { return source_; }
  void SetSource(const std::string& value);
  int GroupingLevel() const { return groupingLevel_; }
  void SetGroupingLevel(int value);

  // From an index definition: every property.
  void Assign(const TPersistent* source) override;

 private:
  std::string fields_;
  std::string descFields_;
  std::string caseInsFields_;
  std::string expression_;
  uint32_t options_ = 0;
  std::string source_;
  int groupingLevel_ = 0;
};

class TIndexDefs : public TDefCollection {
  QLN_DATA_CLASS()
 public:
  explicit TIndexDefs(IDataSetAccess* dataSet) : TDefCollection(dataSet, TIndexDef::StaticClass()) {}
  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
  TIndexDef* Add(const std::string& name, const std::string& fields, uint32_t options);
  // Raises EDatabaseError "Index "<name>" not found" with the dataset's name.
  TIndexDef* Find(std::string_view name) const;
  // When out of date: the dataset fills the definitions (UpdateIndexDefs).
  void Update();

 protected:
  using TDefCollection::Update;
};

}  // namespace data
