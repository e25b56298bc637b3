// A key source for tests: the key presses waiting, in order, and whether
// Ctrl is down; installed for the lifetime of the object.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/WinKeys.h"

namespace qlntest {

class ScriptedKeys : public win::KeySource {
 public:
  ScriptedKeys() : previous_(win::SetKeySource(this)) {}
  ~ScriptedKeys() override { win::SetKeySource(previous_); }
  ScriptedKeys(const ScriptedKeys&) = delete;
  ScriptedKeys& operator=(const ScriptedKeys&) = delete;

  bool TakeKeyMessage(uint32_t& virtualKey) override {
    if (waiting.empty()) return false;
    virtualKey = waiting.front();
    waiting.pop_front();
    return true;
  }
  bool IsKeyDown(uint32_t virtualKey) override { return virtualKey == win::VK_CONTROL && controlDown; }

  std::deque<uint32_t> waiting;
  bool controlDown = false;

 private:
  win::KeySource* previous_;
};

}  // namespace qlntest
