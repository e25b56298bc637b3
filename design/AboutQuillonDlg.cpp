/*
 * Borrows the generic about form and captions it for these components. A dataset is created only
 * to be asked its version and is freed before the modal loop starts.
 */
#include "AboutQuillonDlg.h"

#include <memory>

#include "QlnDataSet.h"
#include "platform/gui/AnsiStrings.h"
#include "vlAboutDlg.h"

namespace AboutQuillonDlg {

void AboutQuillonDialog() {
  vlAboutDlg::TAboutFrm about(nullptr);
  about.setWindowTitle(QStringLiteral("About Quillon"));
  about.TitleLabel->setText(QStringLiteral("Quillon Components"));
  {
    auto dataSet = std::make_unique<QlnDataSet::TQlnDataSet>(nullptr);
    about.VersionLabel->setText(gui::FromAnsi(dataSet->Version()));
  }
  about.ShowModal();
}

}  // namespace AboutQuillonDlg
