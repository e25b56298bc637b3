// Every engine call the components make, counted by name through a call
// table of wrappers (installed with QlnEngineCalls::TScopedEngineCalls).
#pragma once

#include <map>
#include <string>

#include "QlnEngineCalls.h"

namespace qlntest {

// The calls made since the last clear, by the engine function's name.
inline std::map<std::string, int> engineCallsByName;

// All calls counted since the last clear.
inline int EngineCallsMade() {
  int total = 0;
  for (const auto& [call, count] : engineCallsByName) total += count;
  return total;
}

template <auto Real>
struct TCountedEngineCall;
template <class R, class... A, R (*Real)(A...)>
struct TCountedEngineCall<Real> {
  static inline const char* Name = "";
  static R Call(A... args) {
    ++engineCallsByName[Name];
    return Real(args...);
  }
};

// A call table whose every entry counts its call and makes it.
inline QlnEngineCalls::TQlnEngineCalls EveryCallCounted() {
  QlnEngineCalls::TQlnEngineCalls calls{};
#define QLN_COUNT_CALL(name)                   \
  TCountedEngineCall<&::name>::Name = #name;   \
  calls.name = &TCountedEngineCall<&::name>::Call;
  QLN_ENGINE_CALLS(QLN_COUNT_CALL)
#undef QLN_COUNT_CALL
  return calls;
}

}  // namespace qlntest
