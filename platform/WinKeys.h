// The keyboard messages waiting for the program, as Windows' message queue
// holds them for PeekMessage over the key messages (WM_KEYFIRST to
// WM_KEYLAST) and GetKeyState reads them. There is no message queue here:
// a window program installs a key source, one for the process, that hands
// over the key presses waiting for it; without one no key waits and no key
// is down. The engine reads it where a caller asks for the keyboard test of
// a user break; long operations never read it.
#pragma once

#include <cstdint>

namespace win {

// Virtual-key codes.
inline constexpr uint32_t VK_CONTROL = 17;

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Takes the oldest key press waiting (its virtual-key code, "U" is 85)
  // off the queue; false when none waits.
  [[nodiscard]] virtual bool TakeKeyMessage(uint32_t& virtualKey) = 0;
  // Whether the key is down now.
  [[nodiscard]] virtual bool IsKeyDown(uint32_t virtualKey) = 0;
};

// Installs a key source (not owned; it must outlive its installation) and
// answers the previous one; nullptr removes it.
KeySource* SetKeySource(KeySource* source);

// PeekMessage with PM_REMOVE over the key messages: the oldest key press
// waiting, taken off the queue.
[[nodiscard]] bool PeekKeyMessage(uint32_t& virtualKey);

// GetKeyState(key) < 0.
[[nodiscard]] bool IsKeyDown(uint32_t virtualKey);

}  // namespace win
