// The links of a relation field being edited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QlnComponentsExport.h"

namespace QlnDataSet {

// One link of a relation field being edited: the record id linked when the
// list was read (-1 for a link added in this edit), the record id to link
// from now on (0: the link goes at post), and the linked record's display
// text.
struct TRelation {
  int32_t OldId = -1;
  int32_t NewId = 0;
  std::string Text;
};

// The links of one relation field of one record, in order. Entries whose
// NewId is below 1 are links the post removes (or, with OldId below 1,
// nothing at all): GetText leaves them out.
class QLN_COMPONENTS_EXPORT TRelations {
 public:
  // The entries, empty places included (a place is empty while null).
  std::vector<std::unique_ptr<TRelation>>& Items() { return items_; }
  const std::vector<std::unique_ptr<TRelation>>& Items() const { return items_; }
  void Clear() { items_.clear(); }
  // The texts of the entries still linked, in order, separated by "/".
  std::string GetText() const;
  // Extends the list with empty places up to index, makes a new entry
  // (old id -1) where the place is empty, then sets its new id and text.
  void SetLink(size_t index, int32_t recordId, const std::string& text);

 private:
  std::vector<std::unique_ptr<TRelation>> items_;
};

}  // namespace QlnDataSet
