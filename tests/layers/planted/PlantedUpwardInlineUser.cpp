// Part of a planted fault for the layer checks (compiled, never linked): a
// tables unit that declares the sessions layer's inline function itself
// (PlantedUpwardInlineOwner.cpp) and calls it: no strong symbol joins them.
namespace QlnSession {
int PlantedInline(int x);
}

namespace QlnRelation {

int PlantedUpwardInline() { return QlnSession::PlantedInline(2); }

}  // namespace QlnRelation
