// The viewer's picture window over one blob field of a dataset: the field's
// picture (a Windows bitmap, stored as BMP bytes so that other programs
// read it) in a white image control filling the window, with a pop-up menu
// of its actions: Open, Save, Cut, Copy, Paste, Delete, Stay On Top.
//
// The window has a data source of its own on the field's dataset: enabled
// while the window shows, disabled while it is hidden (the image then stops
// following the dataset). A picture the user set (open, paste, cut, delete)
// puts the dataset in edit and reaches the field when the dataset posts;
// hiding the window first stores it into the field, so that it is not lost
// with the image's link.
//
// File dialogs and messages go through the dialog service; every action
// runs under the GUI layer's guard (what it raises is shown).
#pragma once

#include <QWidget>

#include "FieldWindow.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/gui/DbCtrls.h"

namespace BlobForm {

class TBlobForm : public FieldWindow::TFieldWindow {
  Q_OBJECT
 public:
  // A window of its own (object name "BlobForm"), owned by parent.
  explicit TBlobForm(QWidget* parent);
  ~TBlobForm() override;

  // Shows field: remembers it, the private data source takes its dataset,
  // the image the private source and the field's name. Raises EConvertError
  // "Invalid class typecast" when the field is not a blob field.
  void Bind(data::TField& field);
  // The field shown; nullptr before Bind and once the field is freed.
  data::TBlobField* Field() const;

  // --- components, named as the object names tests look for (the actions
  // are the base's)
  gui::DBImage* DBImage;
  data::TDataSource* DataSource;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class TFieldSource;
  void Open();
  void Save();
  void UpdateActions();

  TFieldSource* source_;
};

}  // namespace BlobForm
