// The folder picker behind every folder choice of the dialogs and programs.
#pragma once

#include <string>

namespace vlDialogs {

// Shows the folder dialog with Caption, Directory selected at the start.
// True when the user chose a folder, and only then Directory becomes its
// path. The texts pass through the engine's narrow code page (Windows-1252)
// on the way in and out, so a character it cannot hold comes back as "?".
// Root is not used: the dialog always starts from the whole file system.
[[nodiscard]] bool vlSelectDirectory(const std::u16string& Caption, const std::u16string& Root,
                                     std::u16string& Directory);

}  // namespace vlDialogs
