// A planted fault for the layer checks (compiled by the checks only, and
// refused): the same way up out of the tables layer's include root, in
// angle brackets.
#include <tables/../sessions/QlnFullTextWords.h>

namespace QlnRelation {

size_t PlantedEscapeAngle() { return QlnFullTextWords::MaxWordLength; }

}  // namespace QlnRelation
