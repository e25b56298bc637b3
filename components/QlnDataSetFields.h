// Field classes: the 64-bit integer field.
#pragma once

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

}  // namespace QlnDataSet
