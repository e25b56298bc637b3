// The hour-glass cursor for the length of an operation.
//
// While a WaitCursor lives the screen shows the wait cursor; when it goes
// (also by an exception) the cursor shown before comes back. Nesting is
// allowed. GUI thread only.
#pragma once

namespace gui {

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace gui
