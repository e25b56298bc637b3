// The components' about box: caption, title and the version the components
// take from the engine.
#include "AboutQuillonDlg.h"

#include <gtest/gtest.h>

#include "GuiTest.h"
#include "QlnDataSetCallbacks.h"
#include "vlAboutDlg.h"

namespace {

class AboutQuillonTest : public qlntest::GuiTest {
 protected:
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
};

TEST_F(AboutQuillonTest, ShowsTheComponentsAndTheEngineVersion) {
  QString caption, title, version;
  script.FormScripts.push_back([&](QDialog& shown) {
    auto& about = dynamic_cast<vlAboutDlg::TAboutFrm&>(shown);
    caption = about.windowTitle();
    title = about.TitleLabel->text();
    version = about.VersionLabel->text();
    qlntest::SaveScreenshot(about, QStringLiteral("design_AboutQuillonDialog"));
    return int(gui::mrOk);
  });
  AboutQuillonDlg::AboutQuillonDialog();
  ASSERT_EQ(script.Forms, std::vector<QString>{QStringLiteral("AboutFrm")});
  EXPECT_EQ(caption, QStringLiteral("About Quillon"));
  EXPECT_EQ(title, QStringLiteral("Quillon Components"));
  // The version text itself, with nothing before it.
  EXPECT_EQ(version, QStringLiteral("4.0.9/6.0.0")) << "this engine reports 6000";
  EXPECT_EQ(version, QString::fromStdString(QlnDataSet::VersionText()));
}

}  // namespace
