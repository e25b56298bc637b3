#include "platform/gui/Forms.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "platform/gui/Dialogs.h"

namespace gui {

Form::Form(QWidget* parent, const QString& name) : QDialog(parent) {
  setObjectName(name);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QPushButton* Form::AddButton(const QString& caption, int result, bool isDefault) {
  auto* button = new QPushButton(caption, this);
  button->setDefault(isDefault);
  if (result != mrNone) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  return button;
}

int Form::ShowModal() { return Dialogs().ShowModal(*this); }

void Form::reject() { done(mrCancel); }

void CenterOnScreen(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

void SetStayOnTop(QWidget& window, bool value) {
  if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == value) return;
  bool visible = window.isVisible();
  // Changing the flags hides the window.
  window.setWindowFlag(Qt::WindowStaysOnTopHint, value);
  if (visible) window.show();
}

}  // namespace gui
