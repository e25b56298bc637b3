// Helpers that the session's topic files (QlnSession*.cpp) share; not for
// use outside the session unit.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/QlnServices.h"
#include "foundation/QlnString.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace QlnSession::Internal {

inline constexpr const char* kUnit = "QlnSession";

using QlnDataFile::TIndexVector;
using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

inline constexpr TQlnRltnIdx MaxIdx = QlnRelation::MaxRltnIdx;

inline bool InSet(TQlnRltnIdx i, TQlnRltnIdxSet set) { return QlnServices::InSetRltnIdx(i, set); }
inline TQlnRltnIdxSet Bit(TQlnRltnIdx i) { return QlnServices::MakeRltnIdxSetFromIdx(i); }

// Key description of one part: column, size and kind.
inline TIndexVector OnePartKey(uint16_t column, uint16_t size, uint8_t kind) {
  TIndexVector key{};
  Qln00::SetPart(key, 0, {column, size, kind});
  return key;
}

}  // namespace QlnSession::Internal
