// A planted fault for the sign-flip check (never compiled): a unit that
// answers errors as bare negated numbers instead of their names
// (-QlnErr::TableInUse, -QlnErr::WriteError, QlnCode::TableLocked).
#include <cstdint>

namespace QlnRelation {

int16_t Locked() { return -103; }
int16_t Failed() { return static_cast<int16_t>(-3); }
int16_t Refused(bool r) { return r ? -47 : 0; }
// Allowed: the documented "none", and an answer that says it is no code.
int16_t None() { return -1; }
int16_t Damaged() {
  return -2;  // not an error number: damaged
}

}  // namespace QlnRelation
