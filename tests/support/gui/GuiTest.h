// Support for tests of windows and dialogs.
//
// GuiApplication() makes the test program's one application object on first
// use (tests run with Qt's offscreen platform, set by ctest). ScriptedDialogs
// stands in for the user at every modal dialog: a test queues the answers and
// reads afterwards what was shown. SaveScreenshot writes a PNG of a window
// into the build directory for people to look at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/gui/Dialogs.h"

// Test failures print Qt texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '[' << texts.join(QStringLiteral("|")).toStdString() << ']';
}

namespace qlntest {

QApplication& GuiApplication();

// Base of GUI test fixtures: the application exists before any member of
// the fixture is made.
class GuiTest : public testing::Test {
 protected:
  GuiTest() { GuiApplication(); }
};

// Processes pending events, timers with zero delay included.
void ProcessEvents();

// Types text into the focused-or-not widget as the user would: key by key,
// replacing what a line edit holds.
void Type(QWidget* widget, const QString& text);

// The texts of a list box's items, in order.
QStringList ListTexts(const QListWidget& list);

struct ShownMessage {
  QString Caption;
  QString Text;
  gui::MsgDlgType Type;
  gui::MsgDlgButtons Buttons;
};

struct ShownInput {
  QString Caption;
  QString Prompt;
  QString Value;
};

struct ShownFolderDialog {
  QString Caption;
  QString Directory;
};

// Answers are taken in order. Without a queued answer a message box is
// answered with its Escape button (Cancel, else No, else OK), and input
// boxes, file and folder dialogs and forms are cancelled.
class ScriptedDialogs : public gui::DialogService {
 public:
  std::deque<int> MessageAnswers;
  std::deque<std::optional<QString>> InputAnswers;   // nullopt: Cancel
  std::deque<QStringList> FileAnswers;               // empty: Cancel
  std::deque<std::optional<QString>> FolderAnswers;  // nullopt: Cancel
  // Each script works the form's controls and answers the modal result.
  std::deque<std::function<int(QDialog&)>> FormScripts;

  std::vector<ShownMessage> Messages;
  std::vector<ShownInput> Inputs;
  std::vector<gui::FileDialogRequest> FileDialogs;
  std::vector<ShownFolderDialog> FolderDialogs;
  std::vector<QString> Forms;  // object names of the forms shown

  QStringList MessageTexts() const;
  // True when every queued answer was used.
  bool AllAnswersUsed() const;

  int MessageBox(const gui::MessageBoxRequest& request) override;
  bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
  bool FileDialog(const gui::FileDialogRequest& request, QStringList& files) override;
  bool SelectDirectory(const QString& caption, QString& directory) override;
  int ShowModal(QDialog& form) override;
};

// A form script for ScriptedDialogs::FormScripts: shows the form (its show
// handler runs), then runs work on it, and answers the form's result.
template <class Form, class Work>
std::function<int(QDialog&)> Script(Work work) {
  return [work](QDialog& shown) {
    shown.show();
    ProcessEvents();
    work(dynamic_cast<Form&>(shown));
    const int result = shown.result();
    shown.hide();
    return result;
  };
}

// Receives the addresses the application asks the desktop to open, in
// place of the browser (install with QDesktopServices::setUrlHandler).
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> Opened;
 public slots:
  void Open(const QUrl& url) { Opened.push_back(url); }
};

// A small picture (48 x 32, RGB32): a red and a blue box on white.
QImage TestPicture();

// Writes window as <build>/screenshots/<name>.png; answers the file's path.
QString SaveScreenshot(QWidget& window, const QString& name);

}  // namespace qlntest
