/*
 * Wraps the platform's folder picker for wide strings: it works on a local, converted path, so a
 * cancelled dialog returns before the caller's Directory is written.
 */
#include "vlDialogs.h"

#include "platform/CodePages.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"

namespace vlDialogs {

bool vlSelectDirectory(const std::u16string& Caption, const std::u16string& /*Root*/, std::u16string& Directory) {
  QString directory = gui::EnginePathToHost(rtl::WideToAnsi(Directory));
  if (!gui::SelectDirectory(gui::FromAnsi(rtl::WideToAnsi(Caption)), directory)) return false;
  Directory = rtl::AnsiToWide(gui::HostPathToEngine(directory));
  return true;
}

}  // namespace vlDialogs
