// Helpers that the solver's topic files (QlnSolver*.cpp) share; not for use
// outside the solver unit.
#pragma once

#include <array>
#include <cstdint>

#include "QlnSolver.h"
#include "QlnToken.h"
#include "foundation/QlnResult.h"
#include "tables/QlnRelation.h"

namespace QlnSolver {

using namespace QlnToken;
using QlnVariant::QlnVariantClear;
using QlnVariant::QlnVariantSetDoubleValue;
using QlnVariant::QlnVariantSetStringValue;

namespace Internal {

inline constexpr int16_t tyNull = -1;

// The reason a step of the run drops the answer of a reader that records its
// failure in the run's Error (Expect, Argument, ClosingZero, PartEndsAt):
// the run looks at Error, not at the answer.
inline constexpr char ErrorRecorded[] = "the run's Error holds the failure";

inline bool IsReal(const TQlnVariant& V) { return V.DataType == tyReal; }

// The relation vector of Solve and Berechne: 62 entries, all 0.
inline const std::array<TQlnRltnIdx, 62> kNoRelations{};

// The relation of index RltnIdx of the session SessionHandle; nullptr for
// none or a closed one.
inline QlnRelation::TQlnRelation* OpenRelationOf(int16_t SessionHandle, TQlnRltnIdx RltnIdx) {
  if (QlnRelation::DF == nullptr || RltnIdx == 0 || RltnIdx > QlnRelation::MaxRltnIdx) return nullptr;
  QlnRelation::TQlnRelation* r = QlnRelation::DF->GetSessionRelation(SessionHandle, RltnIdx);
  return r != nullptr && r->GetActive() ? r : nullptr;
}

}  // namespace Internal

// One nesting level for the life of the object; Ok false when the limit is
// reached.
struct TQlnCoreSolver::TDepth {
  explicit TDepth(TQlnCoreSolver& S) : s(S) { Ok = ++s.depth_ <= MaxDepth; }
  ~TDepth() { --s.depth_; }
  TQlnCoreSolver& s;
  bool Ok;
};

}  // namespace QlnSolver
