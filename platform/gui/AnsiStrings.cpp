/*
 * Converts text and file names between the engine's byte strings and QString, leaving the
 * code-page work to rtl and the path mapping to win.
 */
#include "platform/gui/AnsiStrings.h"

#include "platform/CodePages.h"
#include "platform/WinPaths.h"

namespace gui {

QString FromAnsi(std::string_view ansi) {
  std::u16string wide = rtl::AnsiToWide(ansi);
  // The length is passed explicitly, so a zero character inside the text does not end it.
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string ToAnsi(const QString& text) {
  return rtl::WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                             static_cast<size_t>(text.size())));
}

std::string HostPathToEngine(const QString& hostPath) {
  return win::FromHostPath(hostPath.toStdString());
}

QString EnginePathToHost(std::string_view enginePath) {
  std::string host;
  if (win::ToHostPath(enginePath, host)) return QString::fromStdString(host);
  return FromAnsi(enginePath);
}

}  // namespace gui
