/*
 * Publishes the four values of a constraint item to property streams and keeps its collection told
 * of edits. The class table binds each stream property to a getter and a setter. The setters go
 * through SetMember, which stores the value and then reports the item, while Assign copies the
 * members itself and reports once.
 */
#include "platform/data/CheckConstraints.h"

namespace data {

const TClassInfo& TCheckConstraint::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TCheckConstraint", &TCollectionItem::StaticClass());
    i.Props.push_back(StrProp("CustomConstraint", &TCheckConstraint::CustomConstraint, &TCheckConstraint::SetCustomConstraint));
    i.Props.push_back(StrProp("ErrorMessage", &TCheckConstraint::ErrorMessage, &TCheckConstraint::SetErrorMessage));
    TPropInfo dictionary = OrdProp("FromDictionary", TPropKind::Bool, &TCheckConstraint::FromDictionary, &TCheckConstraint::SetFromDictionary);
    // Must agree with the initial value of fromDictionary_: a stream may leave out true, and a new
    // item then already holds it, but false has to be written.
    dictionary.HasDefault = true;
    dictionary.Default = 1;
    i.Props.push_back(dictionary);
    i.Props.push_back(StrProp("ImportedConstraint", &TCheckConstraint::ImportedConstraint, &TCheckConstraint::SetImportedConstraint));
    i.NewItem = [](TCollection* c) -> TCollectionItem* { return new TCheckConstraint(c); };
    return i;
  }();
  return info;
}

void TCheckConstraint::SetCustomConstraint(const std::string& value) { SetMember(customConstraint_, value); }

void TCheckConstraint::SetErrorMessage(const std::string& value) { SetMember(errorMessage_, value); }

void TCheckConstraint::SetImportedConstraint(const std::string& value) { SetMember(importedConstraint_, value); }

void TCheckConstraint::SetFromDictionary(bool value) { SetMember(fromDictionary_, value); }

std::string TCheckConstraint::GetDisplayName() const {
  return customConstraint_.empty() ? TCollectionItem::GetDisplayName() : customConstraint_;
}

void TCheckConstraint::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCheckConstraint*>(source);
  if (!other) {
    TCollectionItem::Assign(source);
    return;
  }
  // Copying the members directly gives the collection one Update instead of the four that the
  // setters would cause. The item keeps its own collection, identifier and index.
  customConstraint_ = other->customConstraint_;
  errorMessage_ = other->errorMessage_;
  importedConstraint_ = other->importedConstraint_;
  fromDictionary_ = other->fromDictionary_;
  Changed(false);
}

const TClassInfo& TCheckConstraints::StaticClass() {
  static const TClassInfo info("TCheckConstraints", &TOwnedCollection::StaticClass());
  return info;
}

}  // namespace data
