// A planted fault for the sign-flip check (never compiled): a unit that
// turns a negated code into an error number by hand instead of through
// QlnResult::ErrorNumber.
#include <cstdint>

namespace QlnRelation {

int16_t PlantedSignFlip(int16_t r) { return static_cast<int16_t>(r < 0 ? -r : r); }

}  // namespace QlnRelation
