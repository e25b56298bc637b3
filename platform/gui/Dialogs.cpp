/*
 * Sends message, input, file and directory dialogs through one replaceable service: the one
 * installed with SetDialogService, or Qt's own dialogs when none is. The free functions build a
 * request or a working copy, call Dialogs() and write to the caller's variable only after the user
 * accepted. Message boxes translate between button bits, Qt's buttons and modal results through
 * one table. The installed service is a plain shared pointer without locking.
 */
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/gui/AppTitle.h"

namespace gui {

namespace {

// Pairs a button bit with Qt's button. MessageBox walks the table twice, to add the buttons and to
// turn the clicked one back into a result.
struct ButtonInfo {
  MsgDlgBtn Button;
  QMessageBox::StandardButton Standard;
};

// In the component library's order, which also decides the default button.
constexpr ButtonInfo kButtons[] = {
    {mbYes, QMessageBox::Yes},     {mbNo, QMessageBox::No},         {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel}, {mbAbort, QMessageBox::Abort}, {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},
};

// The button Escape presses: Cancel, else No, else OK.
MsgDlgBtn EscapeButton(MsgDlgButtons buttons) {
  // Yes and No together give No. A set with none of the three, such as Abort, Retry and Ignore,
  // gives mbCancel although that button is not shown.
  for (MsgDlgBtn b : {mbCancel, mbNo, mbOK})
    if (buttons & b) return b;
  return mbCancel;
}

QMessageBox::Icon IconOf(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::mtWarning: return QMessageBox::Warning;
    case MsgDlgType::mtError: return QMessageBox::Critical;
    case MsgDlgType::mtInformation: return QMessageBox::Information;
    case MsgDlgType::mtConfirmation: return QMessageBox::Question;
    case MsgDlgType::mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

// Qt's own dialogs, parented to the active window.
class QtDialogService : public DialogService {
 public:
  int MessageBox(const MessageBoxRequest& request) override {
    QMessageBox box(IconOf(request.Type), request.Caption, request.Text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Stays null when the set has no Cancel, No or OK.
    QAbstractButton* escape = nullptr;
    bool first = true;
    // An empty set is shown as a lone OK button, so the answer is then mrOk.
    MsgDlgButtons buttons = request.Buttons != 0 ? request.Buttons : MsgDlgButtons(mbOK);
    for (const ButtonInfo& info : kButtons) {
      if (!(buttons & info.Button)) continue;
      QPushButton* button = box.addButton(info.Standard);
      // The first button in table order becomes the default, whatever order the caller combined
      // the bits in: mbCancel | mbOK makes OK the default.
      if (first) box.setDefaultButton(button);
      first = false;
      if (info.Button == EscapeButton(buttons)) escape = button;
    }
    box.setEscapeButton(escape);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const ButtonInfo& info : kButtons)
      if ((buttons & info.Button) && clicked != nullptr && clicked == box.button(info.Standard))
        return ButtonResult(info.Button);
    // Reached when no button of the set was recorded as clicked; the answer is then the one Escape
    // stands for, mrCancel for Abort, Retry and Ignore.
    return ButtonResult(EscapeButton(buttons));
  }

  bool InputQuery(const QString& caption, const QString& prompt, QString& value) override {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue();
    return true;
  }

  bool FileDialog(const FileDialogRequest& request, QStringList& files) override {
    QFileDialog dialog(QApplication::activeWindow(), request.Title, request.InitialDir);
    dialog.setNameFilters(NameFilters(request.Filter));
    bool save = request.DialogKind == FileDialogRequest::Kind::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save                       ? QFileDialog::AnyFile
                       : request.AllowMultiSelect ? QFileDialog::ExistingFiles
                                                  : QFileDialog::ExistingFile);
    // An extension holding a wildcard, such as "*", is a pattern and not a suffix that could be
    // appended to a typed name.
    if (!request.DefaultExt.isEmpty() && !request.DefaultExt.contains(u'*'))
      dialog.setDefaultSuffix(request.DefaultExt);
    // Qt's option is the negative one, hence the inverted flag.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted) return false;
    files = dialog.selectedFiles();
    // Accepting without a file counts as cancelling.
    return !files.isEmpty();
  }

  bool SelectDirectory(const QString& caption, QString& directory) override {
    QFileDialog dialog(QApplication::activeWindow(), caption, directory);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    directory = dialog.selectedFiles().front();
    return true;
  }

  int ShowModal(QDialog& form) override { return form.exec(); }
};

// Built on first use, so it is not created while an installed service answers the calls.
QtDialogService& QtDialogs() {
  static QtDialogService service;
  return service;
}

DialogService* installed = nullptr;

}  // namespace

// Takes a single button; several bits combined match no case and give mrNone.
int ButtonResult(MsgDlgBtn button) {
  switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
  }
  return mrNone;
}

DialogService& Dialogs() { return installed != nullptr ? *installed : QtDialogs(); }

// Returns the service that was installed, nullptr for Qt's, so a caller can put it back
// afterwards. Passing nullptr returns to Qt's dialogs. The pointer is not owned: the service must
// live as long as it is installed.
DialogService* SetDialogService(DialogService* service) {
  DialogService* previous = installed;
  installed = service;
  return previous;
}

QString MessageCaption(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::mtWarning: return QStringLiteral("Warning");
    case MsgDlgType::mtError: return QStringLiteral("Error");
    case MsgDlgType::mtInformation: return QStringLiteral("Information");
    case MsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    case MsgDlgType::mtCustom: break;
  }
  return ApplicationTitle();
}

void ShowMessage(const QString& text) {
  Dialogs().MessageBox({ApplicationTitle(), text, MsgDlgType::mtCustom, mbOK});
}

int MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons) {
  return Dialogs().MessageBox({MessageCaption(type), text, type, buttons});
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
  // The service works on a copy, so the caller's text survives a cancel even if the service
  // changed its argument.
  QString entered = value;
  if (!Dialogs().InputQuery(caption, prompt, entered)) return false;
  value = entered;
  return true;
}

// Cancelling and accepting the default unchanged give the same answer; a caller that must tell
// them apart needs InputQuery.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText) {
  QString value = defaultText;
  return InputQuery(caption, prompt, value) ? value : defaultText;
}

bool ExecuteOpenDialog(const FileDialogRequest& request, QStringList& files) {
  FileDialogRequest open = request;
  // The kind is set here whatever the request says, so one request can serve both the open and the
  // save dialog.
  open.DialogKind = FileDialogRequest::Kind::Open;
  QStringList chosen;
  if (!Dialogs().FileDialog(open, chosen) || chosen.isEmpty()) return false;
  files = chosen;
  return true;
}

bool ExecuteSaveDialog(const FileDialogRequest& request, QString& file) {
  FileDialogRequest save = request;
  save.DialogKind = FileDialogRequest::Kind::Save;
  // Only one name is handed back, so a multiple selection is switched off.
  save.AllowMultiSelect = false;
  QStringList chosen;
  if (!Dialogs().FileDialog(save, chosen) || chosen.isEmpty() || chosen.front().isEmpty()) return false;
  file = chosen.front();
  return true;
}

bool SelectDirectory(const QString& caption, QString& directory) {
  QString chosen = directory;
  if (!Dialogs().SelectDirectory(caption, chosen)) return false;
  directory = chosen;
  return true;
}

// Turns description and pattern pairs into Qt's filters: "Text (*.txt)|*.txt;*.log|All|*.*"
// becomes "Text (*.txt *.log)" and "All (*)". A last part without a partner is dropped, so an
// empty filter gives an empty list.
QStringList NameFilters(const QString& filter) {
  QStringList parts = filter.split(u'|');
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // Qt reads the patterns from the last parentheses of a filter, so the
    // description's own pattern list is replaced by the converted one.
    qsizetype open = description.lastIndexOf(u'(');
    // With "> 0" a description that is nothing but a parenthesis keeps its text instead of
    // becoming empty.
    if (open > 0 && description.endsWith(u')')) description = description.left(open).trimmed();
    QStringList patterns;
    // In Qt "*.*" matches only names with a dot, so it becomes "*" to show files without an
    // extension too.
    for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts))
      patterns << (pattern.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : pattern.trimmed());
    result << description + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return result;
}

}  // namespace gui
