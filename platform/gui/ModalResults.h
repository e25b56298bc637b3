// Modal results, numbered as the component library numbers them: what a
// form (Forms.h) or a message box of the dialog service (Dialogs.h) answers.
#pragma once

namespace gui {

enum ModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

}  // namespace gui
