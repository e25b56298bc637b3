// The relation: automatic index choice.
#include "tables/QlnRelation.h"
#include "foundation/QlnResult.h"
#include "tables/Qln00.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>


namespace QlnRelation {

using namespace QlnDataFile;

// --- Automatic index choice

namespace {

uint64_t indexChoiceRuns = 0;

// Whether the first part of an index of Vector is a column among Columns.
bool FirstPartNamed(const TIndexVector& Vector, const std::vector<uint16_t>& Columns) {
  const Qln00::TIndexPart first = Qln00::GetPart(Vector, 0);
  if (first.FieldNo == Qln00::fnExpression || (first.FieldNo & Qln00::fnVariable) != 0) return false;
  const auto column = static_cast<uint16_t>(first.FieldNo & ~Qln00::fnDescending);
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end();
}

}  // namespace

uint64_t IndexChoiceRuns() { return indexChoiceRuns; }

void TQlnRelation::CheckIndexAutomatik(const std::string& Condition, uint8_t& SavedIndex, ZugriffsArt& SavedAccess,
                                       const std::vector<uint16_t>* NamedColumns) {
  SavedIndex = CurIndex;
  SavedAccess = AccessKind;
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  if (solver == nullptr) return;
  if (RangeStart || RangeEnd || AccessKind == MarkZgr) {
    solver->SetIndexRanges = false;
    return;
  }
  const bool all = AccessKind == NummerZgr || (AccessKind == IndexZgr && IndexAt(CurIndex) == nullptr);
  const int from = all ? FirstIndexSlot() : CurIndex;
  const int to = all ? static_cast<int>(IndexCount) : CurIndex;
  AccessKind = IndexZgr;
  std::fill(KeyBuffer.begin() + 4, KeyBuffer.end(), uint8_t{0});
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
  CurIndex = SavedIndex;
  AccessKind = SavedAccess;
  solver->SetIndexRanges = false;
}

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
  CurIndex = SavedIndex;
  AccessKind = SavedAccess;
  solver->SetIndexRanges = false;
}

void TQlnRelation::SetIndexRange(int Slot, const std::string& Condition) {
  QlnServices::TQlnSolverBase& solver = *Services->Solver;
  CurIndex = static_cast<uint8_t>(Slot);
  solver.SetIndexRanges = true;
  solver.ClearPriority();
  ++indexChoiceRuns;
  QlnResult::Discard(solver.TestSelektion(Condition, 0), "a trial run for the index ranges: a failure sets none");
  solver.SetIndexRanges = true;
}

void TQlnRelation::ClearIndexAutomatik(uint8_t SavedIndex, ZugriffsArt SavedAccess) {
  QlnServices::TQlnSolverBase* solver = Services->Solver.get();
  if (solver == nullptr || !solver->SetIndexRanges) return;
  ClrFilter();
  AccessKind = SavedAccess;
  CurIndex = SavedIndex;
  solver->SetIndexRanges = false;
}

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
