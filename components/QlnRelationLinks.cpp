// The links of a relation field being edited.
#include "QlnRelationLinks.h"

namespace QlnDataSet {

std::string TRelations::GetText() const {
  std::string text;
  bool first = true;
  for (const auto& item : items_) {
    if (item == nullptr || item->NewId < 1) continue;
    // Tested by flag, not by text being empty: a linked entry with an empty Text still counts, so
    // "" and "B" give "/B".
    if (!first) text += '/';
    text += item->Text;
    first = false;
  }
  return text;
}

void TRelations::SetLink(size_t index, int32_t recordId, const std::string& text) {
  if (items_.size() <= index) items_.resize(index + 1);
  // An entry already there is reused, so its OldId survives the change.
  if (items_[index] == nullptr) items_[index] = std::make_unique<TRelation>();
  items_[index]->NewId = recordId;
  items_[index]->Text = text;
}

}  // namespace QlnDataSet
