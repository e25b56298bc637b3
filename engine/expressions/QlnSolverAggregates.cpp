// The solver: aggregates, set functions over a condition and finding
// records by key.
#include "QlnSolver.h"

#include <cstring>

#include "QlnSolverInternal.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "tables/Qln00.h"

namespace QlnSolver {

using namespace Internal;

// --- Aggregates

namespace {
// Sum and Count go into Result1 and Result2 as raw bytes. CheckSummen reads them back in the same
// layout, so the two must change together.
void StoreAggregateState(QlnVars::TQlnDefVariable& v, const QlnServices::TQlnSolverBase::TAggregateState& s) {
  v.SetDouble(s.Value);
  std::memcpy(v.Result1, &s.Sum, sizeof s.Sum);
  std::memcpy(v.Result2, &s.Count, sizeof s.Count);
  v.Computed = s.Computed;
}
}  // namespace

// Reads an argument that is a single column straight from its table. False is no error: it sends
// AddAggregate to the expression evaluator, and LastRunNull is left alone.
bool TQlnCoreSolver::ColumnValue(std::string_view Tokens, TQlnVariant& V) {
  uint8_t table = 0;
  uint16_t column = 0;
  if (!QlnToken::SingleField(Tokens, table, column)) return false;
  if (tables_ == nullptr || table == 0 || table > 62 || !tables_->IsOpenRelation(table)) return false;
  bool isNull = false;
  if (tables_->GetField(table, column, 3, V, isNull) != 0) return false;
  LastRunNull = isNull;
  return true;
}

// Returns variable n only if its name is a coded aggregate that fits RltnSet, otherwise null. Byte
// 0 of the name is the operator, byte 1 the level, and the argument starts at byte 2.
QlnVars::TQlnDefVariable* TQlnCoreSolver::AggregateOf(uint16_t n, TQlnRltnIdxSet RltnSet) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  if (!vars.VarIsDef(n)) return nullptr;
  auto* v = dynamic_cast<QlnVars::TQlnDefVariable*>(vars.VarGetVariable(n));
  if (v == nullptr || !QlnVars::StatFun(v->Name) || v->Name.size() < 2) return nullptr;
  // Bit 0 must be equal in both sets, and the other tables must lie within RltnSet. With RltnSet
  // 10, Tables 8 fits, while Tables 9 fails on bit 0.
  if ((v->Tables & 1) != (RltnSet & 1) || !QlnServices::Subset(v->Tables, RltnSet)) return nullptr;
  if (SkipVariableAggregates && v->Name.size() == 5 && static_cast<uint8_t>(v->Name[2]) == tkVar) return nullptr;
  return v;
}

// Returns false when the record adds nothing; State is then unchanged.
bool TQlnCoreSolver::AddAggregate(const std::string& Code, TAggregateState& State) {
  TQlnVariant value;
  if (!ColumnValue(std::string_view(Code).substr(2), value)) {
    // Positions count from 1, so 3 is the same place as substr(2) above: the first byte after
    // operator and level.
    int32_t pos = 3;
    uint16_t h = 0;
    QlnResult::Discard(CalcExpression(Code, pos, 3, kNoRelations, value, h), "a value that does not compute is no number: it is not counted");
  }
  // This comes before the operator is looked at, so with the switch on, a null is left out of
  // counts too.
  if (SkipNullAggregateValues && LastRunNull) return false;
  const auto op = static_cast<uint8_t>(Code[0]);
  if (!IsReal(value) && op != tkCount && op != tkZCount) return false;
  AddAggregateValue(op, value.AsDouble(), State);
  return true;
}

void AddAggregateValue(uint8_t Op, double X, TAggregateState& State) {
  switch (Op) {
    case tkSum: case tkZSum: State.Value += X; break;
    // Computed 0 marks a state without values, so the first X replaces the initial 0. For -5 and
    // then -3 the maximum becomes -5, then -3; without the test it would stay 0.
    case tkMax: if (State.Computed == 0 || X > State.Value) State.Value = X; break;
    case tkMin: if (State.Computed == 0 || X < State.Value) State.Value = X; break;
    case tkCount: case tkZCount: State.Value += 1; break;
    // Value is kept current after each step: 4 and then 8 give Sum 12, Count 2 and Value 6.
    case tkAvg:
      State.Sum += X;
      State.Count += 1;
      State.Value = State.Sum / State.Count;
      break;
    default: break;
  }
  State.Computed = 1;
}

void TQlnCoreSolver::CheckSummen(TQlnRltnIdxSet RltnSet) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  // Adding a value may evaluate an expression. The guard is shared through the variables, so a
  // call arriving during that evaluation returns without adding the record a second time.
  if (vars.AggregateGuard > 0) return;
  ++vars.AggregateGuard;
  for (uint16_t n = 2; n <= vars.VarGetCountVariables(); ++n) {
    QlnVars::TQlnDefVariable* v = AggregateOf(n, RltnSet);
    if (v == nullptr) continue;
    TAggregateState state{v->AsDouble(), 0, 0, v->Computed};
    std::memcpy(&state.Sum, v->Result1, sizeof state.Sum);
    std::memcpy(&state.Count, v->Result2, sizeof state.Count);
    if (AddAggregate(v->Name, state)) StoreAggregateState(*v, state);
  }
  --vars.AggregateGuard;
}

// Picks the fitting aggregates once, so that a scan need not test every variable for each record.
// The list goes to AddAggregates and SetAggregates, where state i belongs to entry i.
std::vector<uint16_t> TQlnCoreSolver::Aggregates(TQlnRltnIdxSet RltnSet) {
  std::vector<uint16_t> names;
  const QlnVars::TQlnVariables& vars = *services_.Variables;
  for (uint16_t n = 2; n <= vars.VarGetCountVariables(); ++n)
    if (AggregateOf(n, RltnSet) != nullptr) names.push_back(n);
  return names;
}

// Works like CheckSummen but collects in States, leaving the variables untouched until
// SetAggregates. States must hold at least as many entries as Names.
void TQlnCoreSolver::AddAggregates(const std::vector<uint16_t>& Names, TAggregateState* States) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  if (vars.AggregateGuard > 0) return;
  ++vars.AggregateGuard;
  for (size_t i = 0; i < Names.size(); ++i)
    if (const auto* v = dynamic_cast<const QlnVars::TQlnDefVariable*>(vars.VarGetVariable(Names[i])); v != nullptr)
      QlnResult::Discard(AddAggregate(v->Name, States[i]), "a value that is no number is not counted");
  --vars.AggregateGuard;
}

// Overwrites the variables instead of adding to them, so States must already contain any earlier
// total that is to be kept.
void TQlnCoreSolver::SetAggregates(const std::vector<uint16_t>& Names, const TAggregateState* States) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (auto* v = dynamic_cast<QlnVars::TQlnDefVariable*>(vars.VarGetVariable(Names[i])); v != nullptr)
      StoreAggregateState(*v, States[i]);
  }
}

// A Level above 0 clears that level alone; Level 0 with OnlyZ clears just the tkZSum and tkZCount
// aggregates. Both ignore RltnSet, which limits only the plain call.
void TQlnCoreSolver::ClearSummen(uint16_t Level, TQlnRltnIdxSet RltnSet, bool OnlyZ) {
  QlnVars::TQlnVariables& vars = *services_.Variables;
  // Every bit except bit 0, so an aggregate whose Tables include bit 0 is kept by the level and
  // OnlyZ calls.
  const TQlnRltnIdxSet all = ~static_cast<TQlnRltnIdxSet>(1);
  const TQlnRltnIdxSet set = Level > 0 || OnlyZ ? all : RltnSet;
  for (uint16_t n = 2; n <= vars.VarGetCountVariables(); ++n) {
    if (!vars.VarIsDef(n)) continue;
    auto* v = dynamic_cast<QlnVars::TQlnDefVariable*>(vars.VarGetVariable(n));
    if (v == nullptr || !QlnVars::StatFun(v->Name) || v->Name.size() < 2) continue;
    const auto op = static_cast<uint8_t>(v->Name[0]);
    const auto level = static_cast<uint8_t>(v->Name[1]);
    if (Level > 0 && level != Level) continue;
    if (Level == 0 && OnlyZ && op != tkZSum && op != tkZCount) continue;
    if (!QlnServices::Subset(v->Tables, set)) continue;
    if (SkipVariableAggregates && v->Name.size() == 5 && static_cast<uint8_t>(v->Name[2]) == tkVar) continue;
    v->SetDouble(0);
    std::memset(v->Result1, 0, sizeof v->Result1);
    std::memset(v->Result2, 0, sizeof v->Result2);
    // Without this reset the next maximum or minimum would be compared with the 0 just stored.
    v->Computed = 0;
  }
}

// --- Set functions

double TQlnCoreSolver::DoADL(uint8_t Op, TQlnRltnIdxSet RltnSet, const std::string& Cond,
                             TQlnRelationVector Relations) {
  // With the primary table taken out, an empty set means that tkLink concerns the primary table
  // alone, which CompleteFileOp handles below.
  if (tables_ != nullptr) QlnServices::ExcludeRltnIdx(RltnSet, tables_->GetPrimaryRelation());
  const bool savedSkip = SkipVariableAggregates;
  SkipVariableAggregates = true;
  if (Op == tkLink) ClearSummen(0, RltnSet, false);
  double result = 0;
  // The argument is checked in every run, before any record is read.
  const int16_t checked = TestSelektion(Cond, 2);
  // X_Passt puts Error back to its former value, so the outcome of the check reaches this run only
  // through here.
  Fail(checked);
  if (Mode != 3 || checked != 0) {
    TestFC();
  } else if (tables_ == nullptr) {
    Fail(QlnErr::TableNameExpected);
  } else if (Op == tkLink && RltnSet == 0) {
    Fail(CompleteFileOp(Cond, result));
  } else {
    // With this off, testing Cond cannot narrow the primary table's current index through
    // IndexRange.
    const bool savedRanges = SetIndexRanges;
    SetIndexRanges = false;
    int16_t e = 0;
    result = tables_->SetFunction(*this, Op, RltnSet, Cond, Relations, e);
    Fail(e);
    SetIndexRanges = savedRanges;
  }
  SkipVariableAggregates = savedSkip;
  return result;
}

// Scans the primary table and adds each passing record to the aggregates over that table. Res
// becomes 1.0 once a record passes and stays 0 otherwise.
int16_t TQlnCoreSolver::CompleteFileOp(const std::string& Cond, double& Res) {
  Res = 0;
  const TQlnRltnIdx primary = tables_ != nullptr ? tables_->GetPrimaryRelation() : 0;
  QlnRelation::TQlnRelation* rel = OpenRelationOf(services_.SessionHandle, primary);
  if (rel == nullptr) return 58;
  TQlnRltnIdxSet own = 0;
  QlnServices::IncludeRltnIdx(own, primary);
  // Every return from here on needs the matching Pop.
  rel->Push();
  ClearSummen(0, own, false);
  if (rel->WaitRead() != 0) {
    rel->Pop();
    return 103;
  }
  // A choice the caller made stays its own: this one is undone at the end.
  const bool savedRanges = SetIndexRanges;
  uint8_t savedIndex = 0;
  QlnRelation::ZugriffsArt savedAccess = QlnRelation::NummerZgr;
  rel->CheckIndexAutomatik(Cond, savedIndex, savedAccess);
  int16_t result = 0;
  int16_t code = 0;
  for (int32_t recNo = rel->ErsteRecNr(true, code); code == 0; recNo = rel->NaechsteRecNr(true, code)) {
    rel->DataFile->CurRecNo = recNo;
    result = rel->ReadDat();
    // A failed read still runs the cleanup below; the aggregates keep what earlier records added.
    if (result != 0) break;
    int16_t e = 0;
    uint16_t h = 0;
    // A condition that fails on a record makes X_Passt return false, so that record does not pass
    // and the scan goes on.
    if (X_Passt(Cond, 3, {}, e, h)) {
      Res = 1.0;
      CheckSummen(own);
    }
  }
  // An index step that failed is no end of the range.
  if (result == 0 && code > 1 && code != 19) result = code;
  rel->ClearIndexAutomatik(savedIndex, savedAccess);
  SetIndexRanges = savedRanges;
  QlnResult::Discard(rel->EndRead(), QlnNet::ReleaseOwed);
  rel->Pop();
  return QlnResult::ErrorNumber(result);
}

// --- Finding records by key

int32_t TQlnCoreSolver::SetFindRec(int16_t RltnHdl, const std::string& Key, const std::string& IndexName,
                                   int16_t Exact) {
  using QlnRelation::TRelationList;
  // Stays null when the handle belongs to another session, which ends in InvalidAccess below. A
  // result of 0 means either no match or a failure; only a failure also sets an error.
  QlnRelation::TQlnRelation* rel = nullptr;
  if (tables_ != nullptr && TRelationList::GetSessionHandle(RltnHdl) == services_.SessionHandle)
    rel = tables_->TableRelation(TRelationList::GetRltnIdx(RltnHdl));
  int16_t slot = -1;
  if (rel != nullptr) {
    // Without an index name the current index serves, provided the table is being read through
    // one.
    if (!IndexName.empty()) slot = rel->GetIndexNo(IndexName);
    else if (rel->AccessKind == QlnRelation::IndexZgr) slot = rel->CurIndex;
  }
  // The slot leaves -1 only when rel is set, so testing it first also keeps a null rel from being
  // used.
  if (slot < 0 || !rel->CheckIndexOpen(slot, false)) {
    FailWith(QlnErr::InvalidAccess, "");
    return 0;
  }
  Qln00::TIndexFile& file = *rel->IndexFiles[static_cast<size_t>(slot)];
  Qln00::TIndexInfo wanted{};
  if (const int16_t r = Qln00::StringToIndex(*rel, file.Header.Vector, Key, Qln00::FirstKeyMode, ',', wanted);
      r != 0) {
    FailWith(QlnResult::ErrorNumber(r), "");
    return 0;
  }
  // This follows the key conversion, so a malformed key is reported even for an empty table.
  if (rel->GetFileSize() == 0) return 0;
  // The search overwrites its argument with the key it reaches; wanted keeps the original for the
  // exact comparison.
  Qln00::TIndexInfo found = wanted;
  const int16_t r = file.Suche_Index(found);
  if (r != 0) {
    // 1: no key at or after Key; a failure is reported, never taken for
    // "not found".
    if (r < 0) FailWith(static_cast<int16_t>(-r), "");
    return 0;
  }
  // With ascending keys 10 and 20, looking for 15 reaches 20: its record is returned when Exact is
  // 0, otherwise the result is 0.
  if (Exact != 0 && !Qln00::Gleicher_Index(*rel, wanted, found, file.Header.Vector)) return 0;
  return Qln00::KeyRecNo(found);
}

}  // namespace QlnSolver
