// The viewer's memo window over one memo field of a data source: the
// field's text in a plain-text memo filling the window (both scroll bars,
// no line wrap, no length limit), with a pop-up menu of its actions: Open,
// Save, Cut, Copy, Paste, Delete, Select All, Stay On Top.
//
// The memo follows the data source (the grid's), also while the window is
// hidden: what the user changes puts the dataset in edit and reaches the
// field when the dataset posts.
//
// Files: Open reads a text file as UTF-8 when it is valid UTF-8, else as
// Windows-1252 (the field's code page); Save writes the text as
// Windows-1252, the field's bytes. File dialogs and messages go through
// the dialog service; every action runs under the GUI layer's guard.
#pragma once

#include <QWidget>
#include <string>

#include "FieldWindow.h"
#include "platform/data/DataSet.h"
#include "platform/gui/DbCtrls.h"

namespace MemoForm {

class TMemoForm : public FieldWindow::TFieldWindow {
  Q_OBJECT
 public:
  // A window of its own (object name "MemoForm"), owned by parent.
  explicit TMemoForm(QWidget* parent);

  data::TDataSource* DataSource() const { return dataSource_; }
  // The memo follows source; remembered for finding the window again.
  void BindDataSource(data::TDataSource* source);
  const std::string& FieldName() const { return fieldName_; }
  // The memo shows the field named value; remembered likewise.
  void SetField(const std::string& value);

  // --- components, named as the object names tests look for (the actions
  // are the base's)
  gui::DBMemo* DBMemo;

 private:
  void Open();
  void Save();

  data::TDataSource* dataSource_ = nullptr;
  std::string fieldName_;
};

}  // namespace MemoForm
