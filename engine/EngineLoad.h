// Loading and unloading of the engine.
//
// LoadEngine initialises the engine's units in their fixed order, foundation
// first; UnloadEngine finalises them in reverse order. Calls are counted:
// only the first LoadEngine of a process and the matching last UnloadEngine
// do any work. The shared library calls them when it is loaded and
// unloaded; programs and tests linking the static engine call them once at
// start and end. Not thread-safe: call them before and after engine use.
#pragma once

namespace EngineLoad {

void LoadEngine();
void UnloadEngine();

}  // namespace EngineLoad
