// The about box of the components: the target of every "About Quillon..."
// verb of the design-time package.
#pragma once

namespace AboutQuillonDlg {

// Shows the about box (vlAboutDlg) captioned "About Quillon" with the title
// "Quillon Components" and, as its version text, the version a dataset
// component reports (component version and engine version, for example
// "4.0.9/6.0.0"), modally; frees it afterwards.
void AboutQuillonDialog();

}  // namespace AboutQuillonDlg
