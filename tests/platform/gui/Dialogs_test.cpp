/*
 * Checks the message, input, file and folder dialogs and modal forms, both with prepared answers
 * and with real Qt windows. In the scripted tests a service is installed for the length of a
 * scope; it records each request and returns the next answer, so the code under test does not wait
 * for a user. In the Qt tests a zero-delay timer is queued before the blocking call and fires
 * inside the dialog's own event loop, where it presses a button. The order is essential there: a
 * timer started after the call would come too late.
 */
#include "platform/gui/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "GuiTest.h"
#include "platform/gui/Application.h"
#include "platform/gui/Forms.h"

namespace {

// The application title is shared by the whole process and becomes the caption of ShowMessage. It
// is set before each test and emptied afterwards, so it doesn't leak into other tests.
class DialogsTest : public qlntest::GuiTest {
 protected:
  void SetUp() override {
    gui::SetApplicationTitle(QStringLiteral("Orders"));
  }
  void TearDown() override { gui::SetApplicationTitle(QString()); }
};

TEST_F(DialogsTest, MessageBoxesAreCaptionedAsTheComponentLibraryDoes) {
  qlntest::ScriptedDialogs script;
  // Declared after the script on purpose: locals are destroyed in reverse order, so the service is
  // uninstalled while the script it refers to still exists.
  gui::ScopedDialogService installed(script);
  // Only the first box has an answer waiting; the results of the other two are not looked at.
  script.MessageAnswers = {gui::mrYes};
  EXPECT_EQ(gui::MessageDlg(QStringLiteral("Sure?"), gui::MsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo),
            gui::mrYes);
  gui::ShowMessage(QStringLiteral("Hello"));
  gui::MessageDlg(QStringLiteral("Oops"), gui::MsgDlgType::mtError, gui::mbOK);
  ASSERT_EQ(script.Messages.size(), 3u);
  EXPECT_EQ(script.Messages[0].Caption, QStringLiteral("Confirm"));
  EXPECT_EQ(script.Messages[0].Buttons, gui::mbYes | gui::mbNo);
  // ShowMessage takes the application title, whereas the MessageDlg boxes are captioned by their
  // type.
  EXPECT_EQ(script.Messages[1].Caption, QStringLiteral("Orders"));
  EXPECT_EQ(script.Messages[1].Text, QStringLiteral("Hello"));
  EXPECT_EQ(script.Messages[2].Caption, QStringLiteral("Error"));
  EXPECT_EQ(script.Messages[2].Type, gui::MsgDlgType::mtError);
}

TEST_F(DialogsTest, InputBoxAnswersTheDefaultTextOnCancel) {
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed(script);
  // An empty optional stands for a cancelled dialog, so the first call gives back its default and
  // the second the new text.
  script.InputAnswers = {std::nullopt, QStringLiteral("new.txt")};
  EXPECT_EQ(gui::InputBox(QStringLiteral("Rename File"), QStringLiteral("New Name"), QStringLiteral("old.txt")),
            QStringLiteral("old.txt"));
  EXPECT_EQ(gui::InputBox(QStringLiteral("Rename File"), QStringLiteral("New Name"), QStringLiteral("old.txt")),
            QStringLiteral("new.txt"));
  ASSERT_EQ(script.Inputs.size(), 2u);
  EXPECT_EQ(script.Inputs[0].Caption, QStringLiteral("Rename File"));
  EXPECT_EQ(script.Inputs[0].Prompt, QStringLiteral("New Name"));
  EXPECT_EQ(script.Inputs[0].Value, QStringLiteral("old.txt"));

  QString value = QStringLiteral("keep");
  // Both answers are used up by now, which counts as a cancel: the result is false and the
  // variable keeps its text.
  EXPECT_FALSE(gui::InputQuery(QStringLiteral("c"), QStringLiteral("p"), value));
  EXPECT_EQ(value, QStringLiteral("keep"));
}

TEST_F(DialogsTest, FileAndFolderDialogsHandOnTheRequestAndTheAnswer) {
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed(script);
  gui::FileDialogRequest request;
  request.Filter = QStringLiteral("Quillon Database (*.qlnd)|*.qlnd");
  request.DefaultExt = QStringLiteral("qlnd");
  request.OverwritePrompt = true;
  request.AllowMultiSelect = true;  // never for a save dialog
  QString file = QStringLiteral("unchanged");
  // No file answer has been queued yet, so this call is a cancel and must not touch the name.
  EXPECT_FALSE(gui::ExecuteSaveDialog(request, file));
  EXPECT_EQ(file, QStringLiteral("unchanged"));
  // The outer list holds one entry per dialog, the inner one the files chosen in it.
  script.FileAnswers = {{QStringLiteral("/tmp/x.qlnd")}};
  EXPECT_TRUE(gui::ExecuteSaveDialog(request, file));
  EXPECT_EQ(file, QStringLiteral("/tmp/x.qlnd"));
  ASSERT_EQ(script.FileDialogs.size(), 2u);
  EXPECT_EQ(script.FileDialogs[1].DialogKind, gui::FileDialogRequest::Kind::Save);
  // The caller asked for multiple selection, but the request that reaches the service has it
  // switched off, while the overwrite prompt is passed on.
  EXPECT_FALSE(script.FileDialogs[1].AllowMultiSelect);
  EXPECT_TRUE(script.FileDialogs[1].OverwritePrompt);

  QString folder = QStringLiteral("/start");
  EXPECT_FALSE(gui::SelectDirectory(QStringLiteral("Pick"), folder));
  EXPECT_EQ(folder, QStringLiteral("/start"));
  script.FolderAnswers = {QStringLiteral("/chosen")};
  EXPECT_TRUE(gui::SelectDirectory(QStringLiteral("Pick"), folder));
  EXPECT_EQ(folder, QStringLiteral("/chosen"));
  // The second dialog still starts at "/start", because the cancelled first call left the variable
  // alone.
  EXPECT_EQ(script.FolderDialogs[1].Directory, QStringLiteral("/start"));
}

TEST_F(DialogsTest, FiltersBecomeQtNameFilters) {
  // The text alternates between descriptions and patterns, split at the bars. A description that
  // already shows its pattern in brackets is used as it stands, so it isn't added twice.
  EXPECT_EQ(gui::NameFilters(QStringLiteral(
                "Quillon Database (*.qlnd)|*.qlnd|Veltric Compound File (*.vlcf)|*.vlcf")),
            (QStringList{QStringLiteral("Quillon Database (*.qlnd)"),
                         QStringLiteral("Veltric Compound File (*.vlcf)")}));
  // As a wildcard, *.* asks for a dot in the name; it is turned into *, which also matches names
  // without one.
  EXPECT_EQ(gui::NameFilters(QStringLiteral("Alle Dateien (*.*)|*.*")),
            QStringList{QStringLiteral("Alle Dateien (*)")});
  // The description has no brackets, so the patterns are appended, with the semicolon turned into
  // a space. The trailing "odd" has no pattern after it and is dropped.
  EXPECT_EQ(gui::NameFilters(QStringLiteral("Texts|*.txt;*.csv|odd")),
            QStringList{QStringLiteral("Texts (*.txt *.csv)")});
}

// Qt's own dialogs, worked by a timer the way a user would.
TEST_F(DialogsTest, QtMessageBoxAnswersTheButtonPressedAndEscapeAnswersCancel) {
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
    EXPECT_EQ(box->text(), QStringLiteral("Delete?"));
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(gui::MessageDlg(QStringLiteral("Delete?"), gui::MsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo),
            gui::mrNo);

  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Rejecting the dialog is what the Escape key does in Qt.
    box->reject();
  });
  EXPECT_EQ(gui::MessageDlg(QStringLiteral("Go on?"), gui::MsgDlgType::mtWarning,
                            gui::mbOK | gui::mbCancel),
            gui::mrCancel);
}

TEST_F(DialogsTest, QtInputBoxCancelledAnswersTheDefault) {
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->textValue(), QStringLiteral("a.txt"));
    // Changes the text before rejecting, so the test can tell the default from whatever was in the
    // field last.
    dialog->setTextValue(QStringLiteral("typed but cancelled"));
    dialog->reject();
  });
  EXPECT_EQ(gui::InputBox(QStringLiteral("Rename File"), QStringLiteral("New Name"), QStringLiteral("a.txt")),
            QStringLiteral("a.txt"));

  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->setTextValue(QStringLiteral("b.txt"));
    dialog->accept();
  });
  EXPECT_EQ(gui::InputBox(QStringLiteral("Rename File"), QStringLiteral("New Name"), QStringLiteral("a.txt")),
            QStringLiteral("b.txt"));
}

TEST_F(DialogsTest, FormsCloseWithTheirButtonsModalResultAndEscapeCancels) {
  gui::Form form(nullptr, QStringLiteral("TestForm"));
  QPushButton* ok = form.AddButton(QStringLiteral("OK"), gui::mrOk, true);
  form.AddButton(QStringLiteral("Cancel"), gui::mrCancel);
  QTimer::singleShot(0, [ok] { ok->click(); });
  EXPECT_EQ(form.ShowModal(), gui::mrOk);
  // The same form is shown a second time, so the mrOk of the first run must not survive into this
  // result.
  QTimer::singleShot(0, [&form] { form.reject(); });
  EXPECT_EQ(form.ShowModal(), gui::mrCancel);

  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed(script);
  // The script is handed the form itself and returns its modal result. The button found is OK, the
  // first one added, and its click sets the result that is then read.
  script.FormScripts.push_back([](QDialog& shown) {
    shown.findChild<QPushButton*>()->click();
    return shown.result();
  });
  EXPECT_EQ(form.ShowModal(), gui::mrOk);
  EXPECT_EQ(script.Forms, std::vector<QString>{QStringLiteral("TestForm")});
}

}  // namespace
