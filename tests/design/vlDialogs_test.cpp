#include "vlDialogs.h"

#include <gtest/gtest.h>

#include "GuiTest.h"
#include "TempDir.h"
#include "platform/WinPaths.h"

namespace {

class SelectDirectoryTest : public qlntest::GuiTest {
 protected:
  // The drive root is global, so the old one is kept and put back afterwards.
  SelectDirectoryTest() : savedRoot(win::GetDriveRoot()) { win::SetDriveRoot(dir.Path()); }
  ~SelectDirectoryTest() override { win::SetDriveRoot(savedRoot); }
  qlntest::TempDir dir;
  std::string savedRoot;
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
};

TEST_F(SelectDirectoryTest, StartsAtTheDirectoryAndKeepsItOnCancel) {
  std::u16string directory = u"C:\\Data";
  // No folder answer is scripted, which counts as a cancel.
  EXPECT_FALSE(vlDialogs::vlSelectDirectory(u"Select Destination Directory", u"C:\\", directory));
  EXPECT_EQ(directory, u"C:\\Data");
  ASSERT_EQ(script.FolderDialogs.size(), 1u);
  EXPECT_EQ(script.FolderDialogs[0].Caption, QStringLiteral("Select Destination Directory"));
  EXPECT_EQ(script.FolderDialogs[0].Directory, QString::fromStdString(dir.File("Data")));
}

TEST_F(SelectDirectoryTest, AnswersTheChosenFolderThroughTheNarrowCodePage) {
  std::u16string directory = u"C:\\Data";
  script.FolderAnswers = {QString::fromStdString(dir.File("Ausgabe \u00E4"))};
  EXPECT_TRUE(vlDialogs::vlSelectDirectory(u"Ordner \u0416", u"", directory));
  EXPECT_EQ(directory, std::u16string(u"") + std::u16string(dir.Path().begin(), dir.Path().end()) +
                           u"/Ausgabe \u00E4");
  // The Cyrillic letter has no place in the narrow code page and becomes a question mark, while
  // the "ä" of the folder survives.
  EXPECT_EQ(script.FolderDialogs[0].Caption, QStringLiteral("Ordner ?"));
}

}  // namespace
