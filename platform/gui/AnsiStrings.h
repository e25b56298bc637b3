// Text at the boundary between the engine and the widgets.
//
// Engine text is Windows-1252 (std::string); widgets hold UTF-16
// (QString). Every conversion between the two goes through these functions,
// which use the platform's fixed code-page tables: characters that
// Windows-1252 cannot hold become "?" on the way to the engine.
//
// File names that dialogs hand out are host paths (UTF-8 on disk); the
// engine names files in its own path form. HostPathToEngine and
// EnginePathToHost translate between the two through the platform layer.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace gui {

QString FromAnsi(std::string_view ansi);
std::string ToAnsi(const QString& text);

// A host path (as a file dialog answers it) in the engine's path form.
std::string HostPathToEngine(const QString& hostPath);
// An engine path as a host path for a dialog's initial selection; the text
// unchanged (converted) when the platform cannot map it.
QString EnginePathToHost(std::string_view enginePath);

}  // namespace gui
