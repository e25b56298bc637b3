#include "GuiTest.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "platform/gui/Application.h"

// Fontconfig keeps its caches until the process ends; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qlntest {

QImage TestPicture() {
  QImage picture(48, 32, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.fillRect(4, 4, 20, 12, Qt::red);
  painter.fillRect(24, 16, 20, 12, Qt::blue);
  return picture;
}

QApplication& GuiApplication() {
  // One application object for the whole test program; it stays until the
  // process ends, so that windows of every test find it.
  static int argc = 1;
  // Qt refers to argc and argv for as long as the application lives, so both are static; the name
  // is a writable array because argv wants char*, not const char*.
  static char name[] = "qln_gui_tests";
  static char* argv[] = {name, nullptr};
  static gui::Application* app = new gui::Application(argc, argv);
  return *app;
}

void Type(QWidget* widget, const QString& text) {
  // The selection makes the first key replace the old content; an empty text sends no key, so the
  // old content then stays.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
  }
}

QStringList ListTexts(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
  return texts;
}

void ProcessEvents() {
  GuiApplication();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QStringList ScriptedDialogs::MessageTexts() const {
  QStringList texts;
  for (const ShownMessage& message : Messages) texts << message.Text;
  return texts;
}

bool ScriptedDialogs::AllAnswersUsed() const {
  return MessageAnswers.empty() && InputAnswers.empty() && FileAnswers.empty() && FolderAnswers.empty() &&
         FormScripts.empty();
}

int ScriptedDialogs::MessageBox(const gui::MessageBoxRequest& request) {
  Messages.push_back({request.Caption, request.Text, request.Type, request.Buttons});
  if (!MessageAnswers.empty()) {
    int answer = MessageAnswers.front();
    MessageAnswers.pop_front();
    return answer;
  }
  // For Yes and No without Cancel the answer is No's result; a box with none of the three buttons
  // gets mrCancel.
  for (gui::MsgDlgBtn button : {gui::mbCancel, gui::mbNo, gui::mbOK})
    if (request.Buttons & button) return gui::ButtonResult(button);
  return gui::mrCancel;
}

bool ScriptedDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
  Inputs.push_back({caption, prompt, value});
  if (InputAnswers.empty()) return false;
  // An entry is used up even when it means Cancel, and value then stays as the caller set it.
  std::optional<QString> answer = InputAnswers.front();
  InputAnswers.pop_front();
  if (!answer) return false;
  value = *answer;
  return true;
}

bool ScriptedDialogs::FileDialog(const gui::FileDialogRequest& request, QStringList& files) {
  FileDialogs.push_back(request);
  if (FileAnswers.empty()) return false;
  QStringList answer = FileAnswers.front();
  FileAnswers.pop_front();
  if (answer.isEmpty()) return false;
  files = answer;
  return true;
}

bool ScriptedDialogs::SelectDirectory(const QString& caption, QString& directory) {
  FolderDialogs.push_back({caption, directory});
  if (FolderAnswers.empty()) return false;
  std::optional<QString> answer = FolderAnswers.front();
  FolderAnswers.pop_front();
  if (!answer) return false;
  directory = *answer;
  return true;
}

int ScriptedDialogs::ShowModal(QDialog& form) {
  Forms.push_back(form.objectName());
  if (FormScripts.empty()) return gui::mrCancel;
  // Taken off the queue before it runs, so a form opened from within the script gets the next
  // script, not this one again.
  std::function<int(QDialog&)> script = std::move(FormScripts.front());
  FormScripts.pop_front();
  return script(form);
}

QString SaveScreenshot(QWidget& window, const QString& name) {
  window.show();
  ProcessEvents();
  QDir().mkpath(QStringLiteral(QLN_SCREENSHOT_DIR));
  QString path = QDir(QStringLiteral(QLN_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"));
  window.grab().save(path, "PNG");
  return path;
}

}  // namespace qlntest
