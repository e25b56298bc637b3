// A planted fault for the layer checks (compiled, never linked): a tables
// unit that declares a routine of the sessions layer itself and calls it.
#include <cstdint>

namespace QlnSession {
int16_t ChangeFile(int16_t rltnHdl);
}

namespace QlnRelation {

int16_t PlantedUpwardCall() { return QlnSession::ChangeFile(1); }

}  // namespace QlnRelation
