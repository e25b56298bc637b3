// Message boxes, input boxes, file and folder dialogs, modal forms: every
// modal interaction of a program goes through one injectable DialogService.
//
// The installed service is process-wide and used from the GUI thread only.
// By default it shows Qt's dialogs; tests install a scripted service that
// records what would be shown and answers as the test says. Programs call
// the free functions below, never Qt's dialogs directly.
//
// The free functions follow the component library's rules:
// - MessageDlg captions the box after its type ("Warning", "Error",
//   "Information", "Confirm"; the application title for mtCustom);
//   ShowMessage captions it with the application title.
// - InputBox answers the default text when the user cancels; InputQuery
//   leaves the value alone then.
// - File dialog filters are written as the component library writes them:
//   "Description|pattern;pattern|Description|pattern".
#pragma once

#include <QString>
#include <QStringList>

#include "platform/gui/ModalResults.h"

class QDialog;

namespace gui {

enum class MsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A set of buttons.
enum MsgDlgBtn : unsigned {
  mbYes = 1,
  mbNo = 2,
  mbOK = 4,
  mbCancel = 8,
  mbAbort = 16,
  mbRetry = 32,
  mbIgnore = 64,
};
using MsgDlgButtons = unsigned;

// The modal result a button stands for (mbYes -> mrYes, ...).
int ButtonResult(MsgDlgBtn button);

struct MessageBoxRequest {
  QString Caption;
  QString Text;
  MsgDlgType Type = MsgDlgType::mtInformation;
  MsgDlgButtons Buttons = mbOK;
};

struct FileDialogRequest {
  enum class Kind { Open, Save };
  Kind DialogKind = Kind::Open;
  QString Title;             // empty: the platform's own title
  QString Filter;            // component-library form, see above
  QString DefaultExt;        // without the point; appended to a name without one
  QString FileName;          // the proposed file (name or host path)
  QString InitialDir;        // host path
  bool OverwritePrompt = false;   // Save: ask before replacing a file
  bool AllowMultiSelect = false;  // Open: several files
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Answers the modal result of the button chosen (one of request.Buttons).
  virtual int MessageBox(const MessageBoxRequest& request) = 0;
  // True on OK with value set to the text entered; false (value unchanged)
  // on Cancel.
  [[nodiscard]] virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
  // True with the chosen files (host paths; one for Save) on OK.
  [[nodiscard]] virtual bool FileDialog(const FileDialogRequest& request, QStringList& files) = 0;
  // True with directory set to the chosen folder (host path) on OK;
  // directory is the initial selection and stays unchanged on Cancel.
  [[nodiscard]] virtual bool SelectDirectory(const QString& caption, QString& directory) = 0;
  // Shows the form modally and answers its modal result.
  virtual int ShowModal(QDialog& form) = 0;
};

// The installed service (Qt's dialogs unless a test installed another).
DialogService& Dialogs();
// Installs service (not owned; nullptr: Qt's dialogs again) and answers
// the previous one.
DialogService* SetDialogService(DialogService* service);

// Installs a service for the lifetime of the guard.
class ScopedDialogService {
 public:
  explicit ScopedDialogService(DialogService& service) : previous_(SetDialogService(&service)) {}
  ~ScopedDialogService() { SetDialogService(previous_); }
  ScopedDialogService(const ScopedDialogService&) = delete;
  ScopedDialogService& operator=(const ScopedDialogService&) = delete;

 private:
  DialogService* previous_;
};

// The standard caption of a message box of that type.
QString MessageCaption(MsgDlgType type);

void ShowMessage(const QString& text);
int MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons);
[[nodiscard]] bool InputQuery(const QString& caption, const QString& prompt, QString& value);
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText);
// Open dialog: true with one or more files.
[[nodiscard]] bool ExecuteOpenDialog(const FileDialogRequest& request, QStringList& files);
// Save dialog: true with the chosen file.
[[nodiscard]] bool ExecuteSaveDialog(const FileDialogRequest& request, QString& file);
[[nodiscard]] bool SelectDirectory(const QString& caption, QString& directory);

// Qt's name filters for a component-library filter: "Description
// (patterns)" per pair, the patterns separated by blanks; "*.*" becomes "*"
// so that it also admits names without a point, as it does on Windows.
QStringList NameFilters(const QString& filter);

}  // namespace gui
