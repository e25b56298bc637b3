// The about box shared by the programs and the design-time package.
//
// A fixed form (dialog border, white background, centred on the screen):
// the maker's logo, the title, the maker, a short notice, the homepage link
// and the version text. Creating it sets the caption to "About " + the
// application title and the title to the application title; the caller then
// sets what it needs (TitleLabel, VersionLabel), shows the form modally and
// frees it.
//
// The homepage link opens the address it shows in the user's browser, and
// only when that address is an http or https one; a failure to start the
// browser leaves the box open and reports nothing.
#pragma once

#include <QLabel>
#include <QString>

#include "platform/gui/Forms.h"

namespace vlAboutDlg {

// The maker's web address the link shows unless the caller sets another.
inline constexpr const char* DefaultHomepage = "https://www.veltric.example";

class TAboutFrm : public gui::Form {
 public:
  explicit TAboutFrm(QWidget* owner = nullptr);

  QLabel* TitleLabel;
  QLabel* VersionLabel;
  QLabel* Homepage;

  // The link's address (its text).
  void SetHomepage(const QString& address);
  // What a click on the link does.
  void HomepageClick();
};

}  // namespace vlAboutDlg
