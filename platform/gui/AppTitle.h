// The application's title and program file, which the message boxes of the
// dialog service and the exception display of Application caption with.
#pragma once

#include <QString>

namespace gui {

// The application title: caption of ShowMessage and of the exception
// display. Default: the program's name.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The program's own file (host path). Default: Qt's idea of it; tests set
// another one.
void SetExeName(const QString& hostPath);
QString ExeName();

}  // namespace gui
