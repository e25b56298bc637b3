// The cursor: its filter and its marks (TQlnCursor::SetFilter, ActivateFilter,
// Mark, UnMark; the scan itself is QlnCursorFilter's).
#include "sessions/QlnCursor.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/QlnError.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "sessions/QlnCursorInternal.h"
#include "tables/Qln00.h"

namespace QlnCursor {

using namespace QlnCursorFilter;  // NOLINT: the mode word and its helpers
using namespace Internal;

int16_t TQlnCursor::TokenizeSelection(std::string& code, const std::u16string& text) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return QlnCursorFilter::TokenizeSelection(*Session, RltnIdx, code, text);
}

int16_t TQlnCursor::TokenizeExpression(std::string&, const std::u16string&) {
  rtl::Assert(false, "QlnCursorFilter");
  return QlnCode::Unspecified;
}

int16_t TQlnCursor::SetFilter(const std::u16string& filter, uint16_t mode) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  if (TokenizeSelection(code, filter) != 0) return QlnCode::InvalidCondition;
  FilterCode = code;
  FilterMode = mode;
  QlnMarks::DeleteMarks(FilterMarks);
  const int32_t result = Search(FilterCode, mode, nullptr);
  return result < 0 ? static_cast<int16_t>(result) : int16_t{0};
}

int16_t TQlnCursor::ActivateFilter(bool active) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (!active) {
    if (!FilterActive) return QlnCode::InvalidAccess;
    QlnMarks::DeleteMarks(FilterMarks);
    MoveMarks(AccessMarks, FilterMarks);
    MoveMarks(SavedAccessMarks, AccessMarks);
    AccessKind = SavedAccessKind;
    FilterActive = false;
    SavedAccessKind = QlnRelation::NummerZgr;
    return 0;
  }
  MoveMarks(AccessMarks, SavedAccessMarks);
  SavedAccessKind = AccessKind;
  MoveMarks(FilterMarks, AccessMarks);
  if (IndexNo != 0 && AccessMarks.Count > 1) {
    QlnRelation::TQlnRelation& r = *Relation();
    if (r.CheckIndexOpen(IndexNo, false)) {
      TRelationLoan loan(r);
      r.DoSortMarkList(Qln00::IndDefStr(r, r.IndexFiles[IndexNo]->Header.Vector, false, false), AccessMarks);
    }
  }
  AccessKind = QlnRelation::MarkZgr;
  FilterActive = true;
  // One question about marks that are walked next: answered by the pass
  // that places them for the walk, not by a look-up built for it.
  if (QlnMarks::PlaceOfMark(AccessMarks, GetPhysicalRecordNo()) < 0) {
    // A record that does not match has no next mark (a step from it
    // fails): the cursor comes to the last match.
    if (FirstRecNo(false) != 0) return 1;
    QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
  }
  return 0;
}

int32_t TQlnCursor::Mark(const std::u16string& condition, uint16_t mode, TQlnProgress progress) {
  QlnRelation::TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  return CompileChecked(*Session, *r, RltnIdx, RltnHdl, condition, code) ? Search(code, mode, progress)
                                                                          : QlnCode::InvalidExpression;
}

int16_t TQlnCursor::UnMark() {
  QlnMarks::DeleteMarks(FilterMarks);
  return 0;
}

}  // namespace QlnCursor
