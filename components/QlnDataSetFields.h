// Field classes: the 64-bit integer field and the text field.
#pragma once

#include <cstdint>

#include "QlnComponentsExport.h"
#include "platform/data/Fields.h"

namespace QlnDataSet {

// A 64-bit integer field whose variant assignment converts to 64 bits.
class QLN_COMPONENTS_EXPORT TQlnLargeIntField : public data::TLargeintField {
  QLN_DATA_CLASS()
 public:
  explicit TQlnLargeIntField(data::TComponent* owner) : TLargeintField(owner) {}

 protected:
  void SetVarValue(const rtl::Variant& value) override;
};

// The field class of text fields (string, enumeration, link and relation
// columns): AsInteger of a link field is its record id (GetLinkData /
// SetLinkData), of any other field the text's number.
class QLN_COMPONENTS_EXPORT TQlnStringField : public data::TStringField {
  QLN_DATA_CLASS()
 public:
  explicit TQlnStringField(data::TComponent* owner) : TStringField(owner) {}
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;

 private:
  bool IsLink() const;
};

}  // namespace QlnDataSet
