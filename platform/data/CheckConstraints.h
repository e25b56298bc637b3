// Record-level check constraints of a dataset: a condition each record
// must meet (CustomConstraint) and the message shown when it does not.
#pragma once

#include <string>

#include "platform/data/Collections.h"

namespace data {

class TCheckConstraint : public TCollectionItem {
  QLN_DATA_CLASS()
 public:
  explicit TCheckConstraint(TCollection* collection) : TCollectionItem(collection) {}
  const std::string& CustomConstraint() const { return customConstraint_; }
  void SetCustomConstraint(const std::string& value);
  const std::string& ErrorMessage() const { return errorMessage_; }
  void SetErrorMessage(const std::string& value);
  const std::string& ImportedConstraint() const { return importedConstraint_; }
  void SetImportedConstraint(const std::string& value);
  bool FromDictionary() const { return fromDictionary_; }
  void SetFromDictionary(bool value);
  // The condition, or the class name when there is none.
  std::string GetDisplayName() const override;
  void Assign(const TPersistent* source) override;

 private:
  std::string customConstraint_;
  std::string errorMessage_;
  std::string importedConstraint_;
  bool fromDictionary_ = true;
};

class TCheckConstraints : public TOwnedCollection {
  QLN_DATA_CLASS()
 public:
  explicit TCheckConstraints(TPersistent* owner) : TOwnedCollection(owner, TCheckConstraint::StaticClass()) {}
  TCheckConstraint* Add() { return static_cast<TCheckConstraint*>(TCollection::Add()); }
  TCheckConstraint* Items(int index) const { return static_cast<TCheckConstraint*>(TCollection::Items(index)); }
};

}  // namespace data
