/*
 * Passes keyboard queries to the one installed source; each query loads the atomic pointer once,
 * so the null test and the call use the same source.
 */
#include "platform/WinKeys.h"

#include <atomic>

namespace win {

namespace {

std::atomic<KeySource*> installedKeys{nullptr};

}  // namespace

KeySource* SetKeySource(KeySource* source) { return installedKeys.exchange(source); }

bool PeekKeyMessage(uint32_t& virtualKey) {
  KeySource* source = installedKeys.load();
  return source != nullptr && source->TakeKeyMessage(virtualKey);
}

bool IsKeyDown(uint32_t virtualKey) {
  KeySource* source = installedKeys.load();
  return source != nullptr && source->IsKeyDown(virtualKey);
}

}  // namespace win
