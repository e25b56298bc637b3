// Relation indexes, their sets and lists: the numbers by which a session
// names its open tables, used by the services object, the variable store and
// every layer above.
//
// A set holds 64 bits, bit i for relation index i; a relation handle's low
// byte is its relation index.
#pragma once

#include <cstdint>
#include <span>

namespace QlnServices {

// --- Relation indexes and their sets

// A relation index 0..62 (1..62 for open tables, 0 for none).
using TQlnRltnIdx = uint8_t;
// A set of relation indexes: bit i = relation index i.
using TQlnRltnIdxSet = uint64_t;

// Indexes must be below 64 (assertion).
TQlnRltnIdxSet MakeEmptyRltnIdxSet();
TQlnRltnIdxSet MakeRltnIdxSetFromIdx(TQlnRltnIdx idx);
// Change set in place and answer the new set.
TQlnRltnIdxSet IncludeRltnIdx(TQlnRltnIdxSet& set, TQlnRltnIdx idx);
TQlnRltnIdxSet ExcludeRltnIdx(TQlnRltnIdxSet& set, TQlnRltnIdx idx);
TQlnRltnIdxSet IncludeRltnIdxSet(TQlnRltnIdxSet& set, TQlnRltnIdxSet other);
bool InSetRltnIdx(TQlnRltnIdx idx, TQlnRltnIdxSet set);
// Every member of a is in b.
bool Subset(TQlnRltnIdxSet a, TQlnRltnIdxSet b);
// Writes the members 1..62 in increasing order into consecutive bytes of
// vector, from its start; no count, no end mark. vector must hold them all
// (assertion).
void MakeRltnIdxVectorFromSet(TQlnRltnIdxSet set, std::span<uint8_t> vector);
// The same on relation handles, whose low byte is the relation index.
TQlnRltnIdxSet IncludeRltnHdl(TQlnRltnIdxSet& set, int16_t rltnHdl);
bool InSetRltnHdl(int16_t rltnHdl, TQlnRltnIdxSet set);
TQlnRltnIdxSet MakeRltnIdxSetFromHdl(int16_t rltnHdl);

// A list of relation indexes: the tables of the current record combination
// in join order.
using TQlnRelationVector = std::span<const TQlnRltnIdx>;

}  // namespace QlnServices
