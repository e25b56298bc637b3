// A planted fault for the layer checks (compiled by the checks only, and
// refused): a tables unit that reaches a sessions header by going up out of
// its own layer's include root, to use what leaves no symbol behind (a
// class's layout and a constant).
#include "tables/../sessions/QlnFullTextWords.h"

namespace QlnRelation {

size_t PlantedEscapeQuoted() { return sizeof(QlnFullTextWords::TWordScanner) + QlnFullTextWords::MaxWordLength; }

}  // namespace QlnRelation
