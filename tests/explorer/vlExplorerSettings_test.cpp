// The settings dialog and the settings file.
#include "vlExplorerSettings.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <filesystem>

#include "ExplorerFixture.h"
#include "platform/RtlExceptions.h"

namespace explorertest {
namespace {

// Works the dialog like a user: sets the two editable controls and presses
// a button.
std::function<int(QDialog&)> Answer(bool recurse, const QString& pageSize, bool ok,
                                    QStringList* shown = nullptr) {
  // Captures by value because the function runs later, when Execute shows the dialog and the
  // arguments of Answer are gone. Only shown stays a pointer, so the list it points to must
  // outlive that run.
  return [=](QDialog& form) {
    auto& dialog = dynamic_cast<vlExplorerSettings::TvlCompoundFileExplorerSettingsDialog&>(form);
    // Read before the controls are set below, so the list holds what the form put into the dialog
    // and not the scripted answer.
    if (shown != nullptr)
      *shown = {dialog.RecurseCheckBox->isChecked() ? "on" : "off", dialog.PageSizeEdit->text(),
                dialog.DelimiterEdit->text(), dialog.UsedPagesEdit->text()};
    dialog.RecurseCheckBox->setChecked(recurse);
    dialog.PageSizeEdit->setText(pageSize);
    // The button is found by its object name, which must therefore stay as it is. click() runs its
    // handlers before it returns, so the result is already set on the next line.
    dialog.findChild<QPushButton*>(ok ? QStringLiteral("OKButton") : QStringLiteral("CancelButton"))->click();
    return dialog.result();
  };
}

TEST_F(ExplorerTest, TheDialogShowsTheSettingsAndFactsOfTheContainer) {
  auto form = MakeForm();
  auto* dialog = form->SettingsDialog;
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(dialog->RecurseCheckBox->text(), QStringLiteral("Recurse Folders"));
  QStringList groups;
  for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) groups << box->title();
  EXPECT_EQ(groups, (QStringList{"Add/Extract", "Compound File"}));

  QStringList shown;
  script.FormScripts.push_back(Answer(false, "8192", false, &shown));
  form->ActSettings->Execute();
  EXPECT_EQ(shown, (QStringList{"off", "8192", "\\", "2"}));  // no container: 2 pages

  // A smaller page size than the default of 8192, so that the page count shown must come from this
  // container.
  MakeContainer(File("a.qlnd"), {{"a", "b"}, {{"big", std::string(30000, 'x')}}}, 4096);
  form = MakeForm({File("a.qlnd")});
  script.FormScripts.push_back(Answer(false, "8192", false, &shown));
  form->ActSettings->Execute();
  EXPECT_EQ(shown[3], QString::number(form->CompoundFile().GetPageCount()));
  // 30000 / 4096 is about 7.3, so the data alone takes 8 pages; the container's own pages must
  // bring the count above that.
  EXPECT_GT(shown[3].toInt(), 8);  // its own count: 30000 bytes in 4096-byte pages and more
}

TEST_F(ExplorerTest, OkTakesAndSavesTheSettingsAndCancelChangesNothing) {
  auto form = MakeForm();
  // Both controls are changed before Cancel is pressed, so a value that leaked through would show
  // in the checks below.
  script.FormScripts.push_back(Answer(true, "4096", false));
  form->ActSettings->Execute();
  EXPECT_FALSE(form->Recurse);
  EXPECT_EQ(form->PageSize, 8192);
  EXPECT_FALSE(std::filesystem::exists(File("compoundexplorer.ini")));

  script.FormScripts.push_back(Answer(true, "4096", true));
  form->ActSettings->Execute();
  EXPECT_TRUE(form->Recurse);
  EXPECT_EQ(form->PageSize, 4096);
  // The comparison is byte for byte: CRLF line ends, the order of the sections and the empty line
  // after each of them are all part of what is expected.
  EXPECT_EQ(ReadOSFile(File("compoundexplorer.ini")),
            "[Explorer]\r\nRecurse=1\r\n\r\n[CompoundFile]\r\nPageSize=4096\r\n\r\n");

  // The next New makes a container with 4096-byte pages.
  script.FileAnswers = {{QFile("small.qlnd")}};
  form->ActNew->Execute();
  std::string bytes = ReadOSFile(File("small.qlnd"));
  // The size is stored low byte first: 0x00 at offset 8 and 0x10 at offset 9. The default of 8192
  // (0x2000) would give 0x20 here, so this byte tells the two apart.
  EXPECT_EQ(static_cast<unsigned char>(bytes[9]), 0x10);  // 4096 = 0x1000 at offset 8

  // The old form must be gone before the new one starts. A plain assignment would run MakeForm()
  // first and destroy the old form only afterwards.
  form.reset();
  form = MakeForm();  // the next start reads them again
  EXPECT_TRUE(form->Recurse);
  EXPECT_EQ(form->PageSize, 4096);
}

TEST_F(ExplorerTest, OnlyTheContainersPageSizesAreAccepted) {
  auto form = MakeForm();
  // Covers text that is no number, numbers that are no power of two (1000, 3000), powers of two
  // just outside the range (1024, 131072), a negative size and one that does not fit into 32 bits.
  const char* refused[] = {"abc", "", "1000", "1024", "3000", "131072", "-8192", "99999999999"};
  for (const char* text : refused) {
    // Messages and Recurse are put back in each pass, so that the checks see the effect of this
    // text alone.
    script.Messages.clear();
    form->Recurse = false;
    script.FormScripts.push_back(Answer(true, QString::fromLatin1(text), true));
    form->ActSettings->Execute();
    ASSERT_EQ(script.Messages.size(), 1u) << text;
    EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
    EXPECT_EQ(form->PageSize, 8192) << text;
    EXPECT_TRUE(form->Recurse);  // taken before the page size, as always
  }
  // Messages was cleared at the start of each pass, so the one left belongs to the last text of
  // the list.
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("99999999999 is not a valid page size: page sizes are "
                                                    "powers of two from 2048 to 65536."));
  EXPECT_FALSE(std::filesystem::exists(File("compoundexplorer.ini")));  // nothing saved

  for (int32_t size : {2048, 4096, 8192, 16384, 32768, 65536})
    EXPECT_EQ(vlExplorerSettings::PageSizeFromText(std::to_string(size)), size);
  try {
    vlExplorerSettings::PageSizeFromText("abc");
    // Reached only when nothing was thrown. FAIL() records the failure and returns from the test
    // instead of throwing, so the handler below cannot swallow it.
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST_F(ExplorerTest, TheSettingsFileIsReadAtTheStart) {
  // Lower-case names and bare LF line ends, unlike the file the explorer writes itself: the reader
  // has to accept a file edited by hand.
  WriteOSFile(File("compoundexplorer.ini"), "[explorer]\nrecurse=1\n[CompoundFile]\nPageSize=16384\n");
  EXPECT_EQ(MakeForm()->PageSize, 16384);
  EXPECT_TRUE(MakeForm()->Recurse);
  // A page size no container can have keeps the default.
  WriteOSFile(File("compoundexplorer.ini"), "[CompoundFile]\nPageSize=1000\n");
  EXPECT_EQ(MakeForm()->PageSize, 8192);
}

TEST_F(ExplorerTest, ASettingsFileThatCannotBeWrittenIsReportedAtOkButNotAtTheEnd) {
  std::filesystem::create_directory(File("compoundexplorer.ini"));  // nothing can be written there
  {
    // The inner block destroys the form before the test ends, so that the last check can also
    // count messages from its destruction.
    auto form = MakeForm();
    script.FormScripts.push_back(Answer(true, "4096", true));
    form->ActSettings->Execute();
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("Cannot create file")));
    // The new size stays in effect for the running form although it could not be saved.
    EXPECT_EQ(form->PageSize, 4096);
  }  // the window goes without a word
  EXPECT_EQ(script.Messages.size(), 1u);
}

TEST_F(ExplorerTest, ScreenshotOfTheSettingsDialog) {
  MakeContainer(File("a.qlnd"), {{}, {{"x", "y"}}});
  auto form = MakeForm({File("a.qlnd")});
  QString path;
  // Hides the dialog itself instead of pressing a button and answers as Cancel would. path is
  // captured by reference, which holds because Execute runs the script before it returns.
  script.FormScripts.push_back([&](QDialog& dialog) {
    path = qlntest::SaveScreenshot(dialog, QStringLiteral("explorer-settings-dialog"));
    dialog.hide();
    return int(gui::mrCancel);
  });
  form->ActSettings->Execute();
  EXPECT_GT(QFileInfo(path).size(), 0);
}

}  // namespace
}  // namespace explorertest
