// The keyboard of a window program for the engine's user-break test
// (win::KeySource): the key presses that the program's windows receive
// from Qt's event stream.
//
// - A key press counts when it reaches one of the program's windows; the
//   presses of Ctrl, Shift, Alt and Meta alone do not count, their state is
//   what IsKeyDown answers for them. Letters and digits have their own
//   codes ("U" is 85); other keys answer a code of their own or 0.
// - Taking a key press removes it whatever it is. The presses wait only
//   until the program is idle again (its event loop about to block):
//   they have been handled by then, so none counts for a later test; at
//   most 64 wait.
// - Whether Ctrl is down is its state with the press taken last (as the
//   keyboard state follows the messages read), or, while no press waits,
//   with the latest key event.
// - The source only records: it calls nothing of the engine and never
//   runs the event loop, and the key presses still reach their widgets.
//   Presses the user makes while the program is busy on the GUI thread
//   reach it when its event loop runs again.
//
// One per process, owned by the application object; GUI thread only.
#pragma once

namespace gui {

// Installs the key source unless the process has one; it lives as long as
// the QApplication, which must exist.
void InstallKeySource();

}  // namespace gui
