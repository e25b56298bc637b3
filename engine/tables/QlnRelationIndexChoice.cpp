// The relation: automatic index choice.
#include "tables/QlnRelation.h"
#include "foundation/QlnResult.h"
#include "tables/Qln00.h"
#include "platform/CodePages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>


namespace QlnRelation {

using namespace QlnDataFile;

// --- Automatic index choice

namespace {

// Chooses an index that can bound a condition to a key range. A search saves the current index and
// access kind, then either has the solver try the condition on the candidate slots or bounds a
// text equality directly. The solver's SetIndexRanges flag carries the outcome: true means the
// relation now stands on a chosen index, and ClearIndexAutomatik needs the saved values to undo
// that. If no index gives a range, the saved values are put back at once.
uint64_t indexChoiceRuns = 0;

// Whether the first part of an index of Vector is a column among Columns.
bool FirstPartNamed(const TIndexVector& Vector, const std::vector<uint16_t>& Columns) {
  const Qln00::TIndexPart first = Qln00::GetPart(Vector, 0);
  if (first.FieldNo == Qln00::fnExpression || (first.FieldNo & Qln00::fnVariable) != 0) return false;
  // A descending first part still counts as its column, so its flag is removed before the
  // comparison.
  const auto column = static_cast<uint16_t>(first.FieldNo & ~Qln00::fnDescending);
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end();
}

}  // namespace

// Counts solver trial runs across all relations; the direct text equality path adds none.
uint64_t IndexChoiceRuns() { return indexChoiceRuns; }

// False means there is nothing to search: no solver, a range already set, or access by MarkZgr.
// The saved values are filled in even then.
bool TQlnRelation::BeginIndexChoice(uint8_t& SavedIndex, ZugriffsArt& SavedAccess, int& From, int& To) {
  SavedIndex = CurIndex;
  SavedAccess = AccessKind;
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  if (solver == nullptr) return false;
  if (RangeStart || RangeEnd || AccessKind == MarkZgr) {
    solver->SetIndexRanges = false;
    return false;
  }
  const bool all = AccessKind == NummerZgr || (AccessKind == IndexZgr && IndexAt(CurIndex) == nullptr);
  // An index already in use is the only candidate. Otherwise all slots are: with IndexCount 3 that
  // is 1 to 3, or 0 to 3 when the table has an auto-increment column.
  From = all ? FirstIndexSlot() : CurIndex;
  To = all ? static_cast<int>(IndexCount) : CurIndex;
  AccessKind = IndexZgr;
  std::fill(KeyBuffer.begin() + 4, KeyBuffer.end(), uint8_t{0});
  return true;
}

// Needs a solver; callers have checked for one.
void TQlnRelation::EndWithoutIndex(uint8_t SavedIndex, ZugriffsArt SavedAccess) {
  CurIndex = SavedIndex;
  AccessKind = SavedAccess;
  Services->Solver->SetIndexRanges = false;
}

void TQlnRelation::CheckIndexAutomatik(const std::string& Condition, uint8_t& SavedIndex, ZugriffsArt& SavedAccess,
                                       const std::vector<uint16_t>* NamedColumns) {
  int from = 0;
  int to = -1;
  if (!BeginIndexChoice(SavedIndex, SavedAccess, from, to)) return;
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  int best = -1;
  int last = -1;
  uint16_t bestRating = 0;
  for (int slot = from; slot <= to; ++slot) {
    if (!CheckIndexOpen(slot, false)) continue;
    if (NamedColumns != nullptr && !FirstPartNamed(IndexFiles[slot]->Header.Vector, *NamedColumns)) continue;
    CurIndex = static_cast<uint8_t>(slot);
    ClrFilter();
    solver->SetIndexRanges = true;
    solver->ClearPriority();
    ++indexChoiceRuns;
    QlnResult::Discard(solver->TestSelektion(Condition, 0), "a trial run for the index ranges: a failure sets none");
    last = slot;
    // Only a higher rating replaces the best, so a tie keeps the lower slot and a rating of 0 is
    // never chosen. Ratings 5, 9, 9 on slots 1 to 3 choose slot 2, which must then be run again
    // because slot 3 was tried last.
    if ((RangeStart || RangeEnd) && solver->GetPriority() > bestRating) {
      bestRating = solver->GetPriority();
      best = slot;
    }
  }
  // The last trial left its range and rating as the run on the index
  // chosen would set them: it needs no run again.
  if (best >= 0 && best == last) {
    solver->SetIndexRanges = true;
    return;
  }
  ClrFilter();
  if (best >= 0) {
    SetIndexRange(best, Condition);
    return;
  }
  EndWithoutIndex(SavedIndex, SavedAccess);
}

// False means the column is not eligible and the saved values are untouched. True means the case
// was dealt with, even if no index was taken; SetIndexRanges tells which.
bool TQlnRelation::CheckTextEqualityAutomatik(uint16_t Column, const std::u16string& Text, uint8_t& SavedIndex,
                                              ZugriffsArt& SavedAccess) {
  const QlnDataFile::TColumnDefinition* maske = GetMaske();
  if (Services->Solver == nullptr || maske == nullptr || Column == 0 || Column > DataFile->ColumnCount ||
      maske[Column - 1].DataType != ctString)
    return false;
  int from = 0;
  int to = -1;
  if (!BeginIndexChoice(SavedIndex, SavedAccess, from, to)) return true;
  // A run of the condition rates each index whose first part is the column
  // alike (an equality) and bounds it by the text in the key's 8-bit form,
  // at both ends: the first such index is chosen. An empty text, or one
  // that form cannot hold (that does not come back from it), bounds no
  // index.
  const bool bounds = !Text.empty() && std::all_of(Text.begin(), Text.end(), rtl::IsAnsiChar);
  const std::string bound = bounds ? rtl::WideToAnsi(Text) : std::string();
  const std::vector<uint16_t> named{Column};
  for (int slot = from; slot <= to; ++slot) {
    if (!CheckIndexOpen(slot, false) || !FirstPartNamed(IndexFiles[slot]->Header.Vector, named)) continue;
    ClrFilter();
    if (!bounds) continue;
    // Set before the bounds are built, since SetFirstInd and SetLastInd are given only the text
    // and no slot.
    CurIndex = static_cast<uint8_t>(slot);
    const Qln00::TIndexVector& vector = IndexFiles[slot]->Header.Vector;
    const Qln00::TIndexPart first = Qln00::GetPart(vector, 0);
    // The end of the range of a key of this one column differs from its
    // start in the record number alone.
    if (SetFirstInd(bound) == 0 && Qln00::GetPart(vector, 1).FieldNo == 0 && first.Kind != Qln00::kindLinkedRecNo) {
      RangeEnd = std::make_unique<TKeyBuffer>(*RangeStart);
      Qln00::SetKeyRecNo(*RangeEnd, Qln00::LastKeyMode);
    } else {
      QlnResult::Discard(SetLastInd(bound), "a bound that fails is set empty, as the run sets it");
    }
    Services->Solver->SetIndexRanges = true;
    return true;
  }
  ClrFilter();
  EndWithoutIndex(SavedIndex, SavedAccess);
  return true;
}

// Tries one given slot. The flag is cleared before the checks, so an early return leaves
// ClearIndexAutomatik nothing to undo. One bound, start or end, is enough to keep the index.
void TQlnRelation::UseIndexAutomatik(int Slot, const std::string& Condition, uint8_t& SavedIndex,
                                     ZugriffsArt& SavedAccess) {
  SavedIndex = CurIndex;
  SavedAccess = AccessKind;
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  if (solver == nullptr) return;
  solver->SetIndexRanges = false;
  if (RangeStart || RangeEnd || AccessKind == MarkZgr || Slot < FirstIndexSlot() || Slot > IndexCount ||
      !CheckIndexOpen(Slot, false))
    return;
  AccessKind = IndexZgr;
  std::fill(KeyBuffer.begin() + 4, KeyBuffer.end(), uint8_t{0});
  SetIndexRange(Slot, Condition);
  if (RangeStart || RangeEnd) return;
  EndWithoutIndex(SavedIndex, SavedAccess);
}

void TQlnRelation::SetIndexRange(int Slot, const std::string& Condition) {
  QlnServices::TQlnSolverBase& solver = *Services->Solver;
  CurIndex = static_cast<uint8_t>(Slot);
  solver.SetIndexRanges = true;
  solver.ClearPriority();
  ++indexChoiceRuns;
  QlnResult::Discard(solver.TestSelektion(Condition, 0), "a trial run for the index ranges: a failure sets none");
  // Set again so that the flag is true whatever the run left in it.
  solver.SetIndexRanges = true;
}

void TQlnRelation::ClearIndexAutomatik(uint8_t SavedIndex, ZugriffsArt SavedAccess) {
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  // The flag guards against restoring when no index was taken, and makes a second call do nothing.
  if (solver == nullptr || !solver->SetIndexRanges) return;
  ClrFilter();
  AccessKind = SavedAccess;
  CurIndex = SavedIndex;
  solver->SetIndexRanges = false;
}

// Stops at the first slot where X_Passt returns false and leaves the relation on that index. Slot
// 0 is not tried, and the earlier index and access kind are not saved.
bool TQlnRelation::CheckIndexAccess(const std::string& Condition) {
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  for (int slot = 1; solver != nullptr && slot <= static_cast<int>(IndexCount); ++slot) {
    CurIndex = static_cast<uint8_t>(slot);
    AccessKind = IndexZgr;
    int16_t error = 0;
    uint16_t h = 0;
    if (!solver->X_Passt(Condition, 0, {}, error, h)) return true;
  }
  AccessKind = NummerZgr;
  return false;
}

}  // namespace QlnRelation
