/*
 * Keeps one process-wide engine table that starts as a copy of the constant real one and is
 * overwritten in place, so a reference from Engine() sees later replacements.
 */
#include "QlnEngineCalls.h"

#include "platform/RtlExceptions.h"

namespace QlnEngineCalls {

namespace {

// Initialized by position: the same list macro declares the members, so the order matches.
constexpr TQlnEngineCalls RealCalls = {
#define QLN_ENGINE_CALL_REAL(name) &::name,
    QLN_ENGINE_CALLS(QLN_ENGINE_CALL_REAL)
#undef QLN_ENGINE_CALL_REAL
};

TQlnEngineCalls& Current() {
  static TQlnEngineCalls current = RealCalls;
  return current;
}

bool Complete(const TQlnEngineCalls& calls) {
  bool complete = true;
#define QLN_ENGINE_CALL_SET(name) complete = complete && calls.name.IsSet();
  QLN_ENGINE_CALLS(QLN_ENGINE_CALL_SET)
#undef QLN_ENGINE_CALL_SET
  return complete;
}

}  // namespace

const TQlnEngineCalls& Engine() { return Current(); }

const TQlnEngineCalls& RealEngine() { return RealCalls; }

void SetEngine(const TQlnEngineCalls& calls) {
  rtl::Assert(Complete(calls), "QlnEngineCalls", "Engine call table with an unset function");
  Current() = calls;
}

// The old table is copied before SetEngine overwrites it.
TScopedEngineCalls::TScopedEngineCalls(const TQlnEngineCalls& calls) : previous_(Engine()) { SetEngine(calls); }

// Nested scopes must end in reverse order, or an outer table's restore is undone by the inner one.
TScopedEngineCalls::~TScopedEngineCalls() { Current() = previous_; }

}  // namespace QlnEngineCalls
