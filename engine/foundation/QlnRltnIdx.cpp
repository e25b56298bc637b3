/*
 * Works on relation index sets as 64-bit masks. A single index becomes a one-bit mask through Bit,
 * whose assertion guards its range, and the handle forms reduce the handle to an index before
 * going the same way.
 */
#include "QlnRltnIdx.h"

#include "platform/RtlExceptions.h"

namespace QlnServices {

namespace {

TQlnRltnIdxSet Bit(unsigned idx) {
  rtl::Assert(idx < 64, "QlnServices");
  // The one must be 64 bits wide: shifting a plain int would fail for the higher indexes. Index 5
  // gives 32.
  return TQlnRltnIdxSet{1} << idx;
}

// Handle 0x0305 gives index 5; handle -1 gives 255, which the assertion in Bit rejects.
TQlnRltnIdx IdxOfHdl(int16_t rltnHdl) { return static_cast<TQlnRltnIdx>(rltnHdl & 0xFF); }

}  // namespace

TQlnRltnIdxSet MakeEmptyRltnIdxSet() { return 0; }

TQlnRltnIdxSet MakeRltnIdxSetFromIdx(TQlnRltnIdx idx) { return Bit(idx); }

TQlnRltnIdxSet IncludeRltnIdx(TQlnRltnIdxSet& set, TQlnRltnIdx idx) { return set |= Bit(idx); }

TQlnRltnIdxSet ExcludeRltnIdx(TQlnRltnIdxSet& set, TQlnRltnIdx idx) { return set &= ~Bit(idx); }

TQlnRltnIdxSet IncludeRltnIdxSet(TQlnRltnIdxSet& set, TQlnRltnIdxSet other) { return set |= other; }

bool InSetRltnIdx(TQlnRltnIdx idx, TQlnRltnIdxSet set) { return (set & Bit(idx)) != 0; }

bool Subset(TQlnRltnIdxSet a, TQlnRltnIdxSet b) { return (a & ~b) == 0; }

void MakeRltnIdxVectorFromSet(TQlnRltnIdxSet set, std::span<uint8_t> vector) {
  size_t n = 0;
  // Bits 0 and 63 are passed over even when set.
  for (unsigned idx = 1; idx <= 62; ++idx) {
    if ((set & Bit(idx)) == 0) continue;
    rtl::Assert(n < vector.size(), "QlnServices");
    vector[n++] = static_cast<uint8_t>(idx);
  }
}

TQlnRltnIdxSet IncludeRltnHdl(TQlnRltnIdxSet& set, int16_t rltnHdl) {
  return IncludeRltnIdx(set, IdxOfHdl(rltnHdl));
}

bool InSetRltnHdl(int16_t rltnHdl, TQlnRltnIdxSet set) { return InSetRltnIdx(IdxOfHdl(rltnHdl), set); }

TQlnRltnIdxSet MakeRltnIdxSetFromHdl(int16_t rltnHdl) { return MakeRltnIdxSetFromIdx(IdxOfHdl(rltnHdl)); }

}  // namespace QlnServices
