/*
 * Gives dialogs a modal result and builds their common controls. Buttons made with a result finish
 * the form through done, reject finishes it with mrCancel, and ShowModal passes the form to the
 * installed dialog service and answers what it returns. The free functions work on any widget, in
 * a Form or not.
 */
#include "platform/gui/Forms.h"

#include <QGuiApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include "platform/gui/Dialogs.h"

namespace gui {

Form::Form(QWidget* parent, const QString& name) : QDialog(parent) {
  setObjectName(name);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QPushButton* Form::AddButton(const QString& caption, int result, bool isDefault) {
  auto* button = new QPushButton(caption, this);
  button->setDefault(isDefault);
  // With mrNone nothing is connected, so the caller decides what a click does.
  if (result != mrNone) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  return button;
}

QHBoxLayout* Form::AddOkCancelRow(QPushButton*& ok, QPushButton*& cancel, int okResult) {
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  ok = AddButton(QStringLiteral("OK"), okResult, true);
  ok->setObjectName(QStringLiteral("OkButton"));
  cancel = AddButton(QStringLiteral("Cancel"), mrCancel);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

QStatusBar* Form::AddProgressStatusBar(QLabel*& panel, QProgressBar*& progress) {
  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("StatusBar"));
  bar->setSizeGripEnabled(false);
  panel = new QLabel(bar);
  panel->setObjectName(QStringLiteral("StatusPanel"));
  progress = new QProgressBar(bar);
  progress->setObjectName(QStringLiteral("ProgressBar"));
  progress->setRange(0, 100);
  progress->setValue(0);
  bar->addWidget(panel, 1);
  bar->addWidget(progress, 1);
  return bar;
}

int Form::ShowModal() { return Dialogs().ShowModal(*this); }

// QDialog's own reject would finish with QDialog::Rejected instead of a modal result.
void Form::reject() { done(mrCancel); }

void CenterOnScreen(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // frameGeometry counts the title bar and borders, and move places that same frame. A 400 by 300
  // frame on an available area of 1920 by 1040 at the origin goes to (760, 370).
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

void SetStayOnTop(QWidget& window, bool value) {
  if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == value) return;
  // Read before the flag changes: afterwards a window that was showing would answer false.
  bool visible = window.isVisible();
  // Changing the flags hides the window.
  window.setWindowFlag(Qt::WindowStaysOnTopHint, value);
  if (visible) window.show();
}

QPushButton* NewNamedButton(QWidget* parent, const QString& objectName, const QString& caption,
                            QBoxLayout* layout) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(objectName);
  if (layout != nullptr) layout->addWidget(button);
  return button;
}

QLineEdit* NewSecretEdit(QWidget* parent, const QString& objectName) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setEchoMode(QLineEdit::Password);
  // Password mode is what blocks copying; the style sheet only sets the mask, 42 being the code of
  // "*".
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  return edit;
}

}  // namespace gui
