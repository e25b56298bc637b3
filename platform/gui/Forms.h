// Forms: modal dialogs with modal results, screen centring.
//
// A Form is a dialog that is created for one use, shown modally and freed by
// its caller. Buttons made with AddButton close it with their modal result;
// Escape and the window's close box give mrCancel, as the component library
// does. ShowModal goes through the dialog service (Dialogs.h), so tests
// script what the user does with the form.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include "platform/gui/ModalResults.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace gui {

class Form : public QDialog {
 public:
  // name becomes the object name (the component name tests look for).
  Form(QWidget* parent, const QString& name);

  // A push button that closes the form with result (mrNone: an ordinary
  // button). The default button answers Enter.
  QPushButton* AddButton(const QString& caption, int result, bool isDefault = false);
  // A row with OK (the default button, closing with okResult; mrNone: an
  // ordinary button) and Cancel at its right end, named "OkButton" and
  // "CancelButton"; the caller adds the row to its layout.
  QHBoxLayout* AddOkCancelRow(QPushButton*& ok, QPushButton*& cancel, int okResult = mrOk);
  // A status bar ("StatusBar") of two halves: a text panel ("StatusPanel")
  // and a progress bar from 0 to 100 ("ProgressBar"); the caller adds it to
  // its layout.
  QStatusBar* AddProgressStatusBar(QLabel*& panel, QProgressBar*& progress);

  // Through the dialog service; answers the modal result.
  int ShowModal();

  // Escape and the close box: mrCancel.
  void reject() override;
};

// Places the window in the middle of the screen it is on.
void CenterOnScreen(QWidget& window);

// Gives the window the stay-on-top style (value) or the normal one; a
// window that shows stays shown.
void SetStayOnTop(QWidget& window, bool value);

// An ordinary push button (no modal result, not the default) named
// objectName, added to layout when one is given.
QPushButton* NewNamedButton(QWidget* parent, const QString& objectName, const QString& caption,
                            QBoxLayout* layout = nullptr);

// A line edit for a secret (a password, a key) named objectName: every
// character shows as "*", whatever the style's own mask character, and the
// text cannot be copied out of it.
QLineEdit* NewSecretEdit(QWidget* parent, const QString& objectName);

}  // namespace gui
