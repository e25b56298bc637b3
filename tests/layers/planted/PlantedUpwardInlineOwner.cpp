// Part of a planted fault for the layer checks (compiled, never linked): a
// sessions unit with an inline function that it emits (a weak symbol, as
// every user of an inline function of a header emits it).
namespace QlnSession {

[[gnu::noinline]] inline int PlantedInline(int x) { return x * 3 + 1; }

int PlantedInlineUser(int x) { return PlantedInline(x); }

}  // namespace QlnSession
