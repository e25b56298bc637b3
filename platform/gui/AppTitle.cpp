/*
 * Holds the title and the program path in two process-wide strings; an empty one counts as not
 * set, so setting an empty string brings the default back.
 */
#include "platform/gui/AppTitle.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace gui {

namespace {
QString title;
QString exeName;
}  // namespace

void SetApplicationTitle(const QString& newTitle) { title = newTitle; }

QString ApplicationTitle() {
  if (!title.isEmpty()) return title;
  // Only the last suffix is dropped: "my.tool.exe" gives "my.tool".
  return QFileInfo(ExeName()).completeBaseName();
}

void SetExeName(const QString& hostPath) { exeName = hostPath; }

QString ExeName() {
  if (!exeName.isEmpty()) return exeName;
  return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath() : QString();
}

}  // namespace gui
