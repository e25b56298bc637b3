// Data-aware controls: the bridge from the data-access framework's data
// links to Qt, the navigator, the memo and the image.
//
// Rules every control here keeps:
// - Exceptions. A dataset operation a control starts (a button, a key, an
//   editor leaving) runs under DbGuard: an exception is shown through the
//   dialog service (EAbort silently) and never reaches the event loop. A
//   post the dataset refuses leaves the dataset in its edit with the values
//   entered and the control's text as the user left it.
// - Pending values. A control keeps what the user typed until the dataset
//   asks for it: before a post the framework sends the update-data event
//   and the control stores its text into the field then (a value the field
//   refuses raises there and the post does not happen). A control also
//   stores its text when the user leaves it (as the component library's
//   controls do on exit); it never posts by itself.
// - Events. A value set in code (field.SetAsString, dataset.Edit, a move)
//   reaches the controls through the data events and is shown; it fires
//   none of the controls' own handlers (OnClick of the navigator, the
//   grid's OnDblClick): only the user's actions fire those.
#pragma once

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "platform/RtlExceptions.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"

namespace gui {

// Runs handler: EAbort ends it silently, any other exception is shown
// (ShowException). Answers false when the handler ended by an exception.
bool DbGuard(const std::function<void()>& handler) noexcept;

// A data link whose notifications go out as Qt signals (direct
// connections: a slot runs inside the dataset's operation and must not
// raise). The update-data notification, which may refuse a post by
// raising, goes to OnUpdateData instead.
class DataLinkBridge : public QObject, public data::TDataLink {
  Q_OBJECT
 public:
  explicit DataLinkBridge(QObject* parent = nullptr) : QObject(parent) {}

  // Stores a control's pending value into its field before a post; may
  // raise to refuse the post.
  std::function<void()> OnUpdateData;

 signals:
  // The link became active or inactive (the dataset opened or closed, the
  // source changed or was disabled).
  void activeChanged();
  // A field's value changed (field) or the record was read again (null).
  void recordChanged(data::TField* field);
  // The window's records changed (a post, cancel, insert, refresh, ...).
  void dataSetChanged();
  // The window moved by distance rows (the active record may have moved
  // without the window moving: distance 0).
  void dataSetScrolled(int distance);
  // Fields were added, removed or rearranged.
  void layoutChanged();
  // The dataset entered or left the edit or insert state.
  void editingChanged();
  // The dataset leaves browse (a post, a move): an editor still open
  // should hand over its value now (OnUpdateData follows at the post).
  void checkBrowseMode();

 protected:
  void ActiveChanged() override { emit activeChanged(); }
  void RecordChanged(data::TField* field) override { emit recordChanged(field); }
  void DataSetChanged() override { emit dataSetChanged(); }
  void DataSetScrolled(int distance) override { emit dataSetScrolled(distance); }
  void LayoutChanged() override { emit layoutChanged(); }
  void EditingChanged() override { emit editingChanged(); }
  void CheckBrowseMode() override { emit checkBrowseMode(); }
  void UpdateData() override {
    if (OnUpdateData) OnUpdateData();
  }
};

// The link of a control that shows one field: the field named DataField
// looked up whenever the link becomes active or the layout changes.
// Modified marks a value typed but not yet stored; Reset forgets it and
// shows the field's value again (fieldChanged).
class FieldDataLink : public DataLinkBridge {
  Q_OBJECT
 public:
  explicit FieldDataLink(QObject* parent = nullptr);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  // The field shown (null when inactive or not found).
  data::TField* Field() const { return field_; }
  // Whether the user may change the value: active, a field that is not
  // read-only, a dataset that can be modified.
  bool CanModify() const;
  // Puts the dataset in edit (when it is not editing already); answers
  // whether it is editing.
  [[nodiscard]] bool EditField();
  bool Modified() const { return modified_; }
  void SetModified() { modified_ = true; }
  void Reset();

 signals:
  // The field's value is to be shown again.
  void fieldChanged();

 private:
  void LookUpField();
  std::string fieldName_;
  data::TField* field_ = nullptr;
  bool modified_ = false;
};

// The navigator's buttons, in their order.
enum class NavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
inline constexpr int kNavigateBtnCount = 10;

// A row of buttons that move and edit the dataset of its data source.
// Buttons (object names "nbFirst" .. "nbRefresh") are enabled from the
// dataset's state: First and Prior off at the beginning (Bof), Next and Last
// off at the end (Eof); Insert needs CanModify; Delete CanModify and a
// record; Edit CanModify and browse; Post and Cancel an edit or insert;
// Refresh an active dataset. Everything is off while the link is inactive.
// Delete asks "Delete record?" first (ConfirmDelete). OnClick runs after a
// button's operation, when it succeeded.
class DBNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit DBNavigator(QWidget* parent = nullptr);

  data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(data::TDataSource* source);
  bool ConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool value) { confirmDelete_ = value; }
  QToolButton* Button(NavigateBtn button) const { return buttons_[static_cast<size_t>(button)]; }
  // Runs a button's operation as a click does (when the button is enabled).
  void BtnClick(NavigateBtn button);

  std::function<void(NavigateBtn)> OnClick;

 private:
  void UpdateButtons();
  void Run(NavigateBtn button);

  DataLinkBridge link_;
  std::array<QToolButton*, kNavigateBtnCount> buttons_{};
  bool confirmDelete_ = true;
};

// What the controls over one field share: the field's link, with the data
// source and field name the control is set to.
class DataFieldControl {
 public:
  data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(data::TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  data::TField* Field() const { return link_.Field(); }
  FieldDataLink& Link() { return link_; }

 protected:
  // control: the widget the link's signals belong to.
  explicit DataFieldControl(QObject* control) : link_(control) {}

  FieldDataLink link_;
};

// A plain-text memo over a text or memo field (object name "DBMemo"). The
// text shows the field's value; typing puts the dataset in edit (refused
// typing is undone), the text reaches the field when the user leaves the
// memo or the dataset posts; Escape drops what was typed. The text is
// Windows-1252 in the field.
class DBMemo : public QPlainTextEdit, public DataFieldControl {
  Q_OBJECT
 public:
  explicit DBMemo(QWidget* parent = nullptr);

  // Stores the text into the field now (raises what the field raises).
  void UpdateRecord();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void LoadMemo();
  void TextEdited();

  bool loading_ = false;
};

// The error of a picture that cannot be read.
class EInvalidGraphic : public rtl::Exception {
 public:
  explicit EInvalidGraphic(const std::string& message) : Exception(message) {}
};

// A picture over a blob field holding a Windows bitmap (object name
// "DBImage"). The field's bytes are read as BMP (other bytes show no
// picture); a picture set by the user (LoadFromFile, PasteFromClipboard,
// SetPicture, ClearPicture) puts the dataset in edit and goes to the field
// as BMP bytes when the dataset posts (or UpdateRecord runs).
class DBImage : public QLabel, public DataFieldControl {
  Q_OBJECT
 public:
  explicit DBImage(QWidget* parent = nullptr);

  const QImage& Picture() const { return picture_; }
  // Raises when the dataset cannot be edited.
  void SetPicture(const QImage& picture);
  void ClearPicture() { SetPicture(QImage()); }
  // Raises EInvalidGraphic "Bitmap image is not valid" for a file that is
  // not a picture (an rtl exception when it cannot be read).
  void LoadFromFile(const QString& hostPath);
  // Writes the picture as a bitmap.
  void SaveToFile(const QString& hostPath) const;
  void CopyToClipboard() const;
  void CutToClipboard();
  void PasteFromClipboard();
  // Stores the picture into the field now (BMP bytes; none: empty).
  void UpdateRecord();

  // The picture as BMP bytes (empty for none).
  static std::string BitmapBytes(const QImage& picture);

 private:
  void LoadPicture();
  void ShowPicture();

  QImage picture_;
};

}  // namespace gui
