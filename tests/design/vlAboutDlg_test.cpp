/*
 * Checks an about box that takes its caption and title from the application and opens its homepage
 * link in the browser. URL handlers registered for six schemes send whatever Qt would open to a
 * recorder, so the tests count opened addresses and start no browser. Clicks reach the box both
 * through HomepageClick and as mouse events on the label.
 */
#include "vlAboutDlg.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPushButton>

#include "GuiTest.h"
#include "platform/gui/Application.h"

namespace {

// The application title and Qt's URL handlers are process-wide, so the destructor takes both back.
// Its body runs before the members are destroyed, which unregisters browser while it still exists.
class AboutBoxTest : public qlntest::GuiTest {
 protected:
  AboutBoxTest() {
    gui::SetApplicationTitle(QStringLiteral("Orders"));
    // Schemes that must be refused are captured too; otherwise a wrongly opened address would go
    // unrecorded.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "Open");
  }
  ~AboutBoxTest() override {
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    gui::SetApplicationTitle(QString());
  }
  qlntest::UrlRecorder browser;
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
};

TEST_F(AboutBoxTest, TakesCaptionAndTitleFromTheApplication) {
  vlAboutDlg::TAboutFrm about;
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Orders"));
  EXPECT_EQ(about.TitleLabel->text(), QStringLiteral("Orders"));
  EXPECT_EQ(about.TitleLabel, about.findChild<QLabel*>(QStringLiteral("TitleLabel")));
  EXPECT_EQ(about.VersionLabel, about.findChild<QLabel*>(QStringLiteral("VersionLabel")));
  EXPECT_EQ(about.Homepage, about.findChild<QLabel*>(QStringLiteral("Homepage")));
  EXPECT_EQ(about.Homepage->text(), QString::fromLatin1(vlAboutDlg::DefaultHomepage));
  EXPECT_EQ(about.Homepage->toolTip(), QStringLiteral("Start Browser and visit Veltric"));
  QStringList texts;
  for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Veltric")));
  EXPECT_TRUE(texts.contains(QStringLiteral("For more information and free downloads come to ")));
  EXPECT_TRUE(about.TitleLabel->wordWrap());
  EXPECT_TRUE(about.TitleLabel->font().bold());

  auto* close = about.findChild<QPushButton*>(QStringLiteral("CloseButton"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("&Close"));
  // Runs in place of the modal loop: it presses the button and hands back the result the dialog
  // then has.
  script.FormScripts.push_back([close](QDialog& shown) {
    close->click();
    return shown.result();
  });
  EXPECT_EQ(about.ShowModal(), gui::mrOk);
}

TEST_F(AboutBoxTest, TheLinkOpensOnlyWebAddresses) {
  vlAboutDlg::TAboutFrm about;
  about.HomepageClick();
  ASSERT_EQ(browser.Opened.size(), 1u);
  EXPECT_EQ(browser.Opened[0], QUrl(QString::fromLatin1(vlAboutDlg::DefaultHomepage)));

  // Besides foreign schemes, the list has an address without a scheme, one without a host, and an
  // empty one.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example",
                              "ftp://host.example/x", "www.veltric.example", "https://", ""}) {
    about.SetHomepage(QString::fromLatin1(refused));
    about.HomepageClick();
  }
  about.SetHomepage(QStringLiteral("http://host.example/a b"));
  about.HomepageClick();  // not a valid address in strict form
  EXPECT_EQ(browser.Opened.size(), 1u);

  // The scheme is accepted in capitals, and QUrl puts the host in lower case, hence
  // "quillon.example" below.
  about.SetHomepage(QStringLiteral("HTTP://Quillon.example/downloads"));
  about.show();
  QPoint at = about.Homepage->rect().center();
  // Press and release go to the label itself, which tests its link to the click handler.
  QMouseEvent press(QEvent::MouseButtonPress, at, about.Homepage->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, about.Homepage->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(about.Homepage, &press);
  QCoreApplication::sendEvent(about.Homepage, &release);
  ASSERT_EQ(browser.Opened.size(), 2u);
  EXPECT_EQ(browser.Opened[1].host(), QStringLiteral("quillon.example"));
  EXPECT_TRUE(script.Messages.empty());  // nothing is ever reported
}

}  // namespace
