// What the viewer's picture and memo windows share: a window of its own,
// owned by its parent (the grid), with an action list of Open, Save, Cut,
// Copy, Paste, Delete, Select All (the memo's only) and Stay On Top, and the
// pop-up menu that lists them in that order, separators after Save and
// before Stay On Top. The short-cuts work anywhere in the window.
//
// Stay On Top is checked and unchecked by its trigger; the window's style
// follows its check. The window sets OnExecute of the other actions.
#pragma once

#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <QWidget>

#include "platform/gui/Actions.h"

namespace FieldWindow {

class TFieldWindow : public QWidget {
  Q_OBJECT
 public:
  gui::ActionList* ActionList;
  gui::Action* OpenAct;
  gui::Action* SaveAct;
  gui::Action* CutAct;
  gui::Action* CopyAct;
  gui::Action* PasteAct;
  gui::Action* DeleteAct;
  gui::Action* SelectAllAct = nullptr;
  gui::Action* StayOnTopAct;
  QMenu* PopupMenu;

 protected:
  // name: the object name; deleteKey: the short-cut of Delete; selectAll:
  // whether the window has Select All.
  TFieldWindow(QWidget* parent, const QString& name, const QKeySequence& deleteKey, bool selectAll);
  // control fills the window; right-clicking it opens the pop-up menu.
  void SetClient(QWidget& control);
  // The open dialog titled "Open" with the filter: true with the file the
  // user chose, false when cancelled.
  [[nodiscard]] static bool PickFileToOpen(const QString& filter, QString& file);
  // The save dialog titled "Save As" with the filter and default extension
  // (none when empty), asking before it overwrites a file.
  [[nodiscard]] static bool PickFileToSave(const QString& filter, const QString& defaultExt, QString& file);
};

}  // namespace FieldWindow
