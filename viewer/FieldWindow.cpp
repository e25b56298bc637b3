/*
 * Builds the frame shared by the field windows: the actions, their short-cuts and the pop-up menu.
 * The constructor wires Stay On Top alone; a derived class sets the other handlers and then hands
 * its control to SetClient, which needs the menu the constructor made. The two file pickers only
 * fill in a dialog request and pass the user's choice back.
 */
#include "FieldWindow.h"

#include <QVBoxLayout>
#include <vector>

#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Menus.h"

namespace FieldWindow {

TFieldWindow::TFieldWindow(QWidget* parent, const QString& name, const QKeySequence& deleteKey, bool selectAll)
    : QWidget(parent, Qt::Window) {
  setObjectName(name);
  ActionList = new gui::ActionList(this);
  auto make = [this](const char* actionName, const char* caption) {
    return new gui::Action(*ActionList, QString::fromLatin1(actionName), QString::fromLatin1(caption));
  };
  OpenAct = make("OpenAct", "&Open...");
  SaveAct = make("SaveAct", "&Save...");
  CutAct = make("CutAct", "Cu&t");
  CopyAct = make("CopyAct", "&Copy");
  PasteAct = make("PasteAct", "&Paste");
  DeleteAct = make("DeleteAct", "&Delete");
  // Without Select All the pointer keeps its nullptr from the class, which the menu code below
  // tests.
  if (selectAll) SelectAllAct = make("SelectAllAct", "Select &All");
  StayOnTopAct = make("StayOnTopAct", "Sta&y On Top");
  CutAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  CopyAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  PasteAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  DeleteAct->setShortcut(deleteKey);
  StayOnTopAct->setCheckable(true);
  StayOnTopAct->OnExecute = [this] { gui::SetStayOnTop(*this, StayOnTopAct->isChecked()); };

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  std::vector<gui::MenuEntry> entries{OpenAct, SaveAct, gui::MenuEntry::Separator(), CutAct, CopyAct, PasteAct,
                                      DeleteAct};
  if (SelectAllAct != nullptr) entries.emplace_back(SelectAllAct);
  entries.push_back(gui::MenuEntry::Separator());
  entries.emplace_back(StayOnTopAct);
  gui::FillMenu(*PopupMenu, entries);
  // The window gets the menu's actions as its own, so that their short-cuts work while the menu is
  // closed.
  addActions(PopupMenu->actions());
}

// Call it once per window: a widget takes only one layout. Adding the control to the layout also
// makes it a child of the window.
void TFieldWindow::SetClient(QWidget& control) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(&control);
  gui::SetPopupMenu(control, *PopupMenu);
}

bool TFieldWindow::PickFileToOpen(const QString& filter, QString& file) {
  gui::FileDialogRequest request;
  request.DialogKind = gui::FileDialogRequest::Kind::Open;
  request.Title = QStringLiteral("Open");
  request.Filter = filter;
  QStringList files;
  // On cancel, file is left untouched.
  if (!gui::ExecuteOpenDialog(request, files)) return false;
  file = files.front();
  return true;
}

bool TFieldWindow::PickFileToSave(const QString& filter, const QString& defaultExt, QString& file) {
  gui::FileDialogRequest request;
  request.DialogKind = gui::FileDialogRequest::Kind::Save;
  request.Title = QStringLiteral("Save As");
  request.Filter = filter;
  request.DefaultExt = defaultExt;
  request.OverwritePrompt = true;
  return gui::ExecuteSaveDialog(request, file);
}

}  // namespace FieldWindow
