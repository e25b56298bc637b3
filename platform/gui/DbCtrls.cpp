/*
 * Connects dataset notifications to a navigator, a memo and an image, and carries the user's
 * changes back. Data events reach a FieldDataLink, which finds its field and emits fieldChanged;
 * the control then reloads unless Modified marks a pending value. In the other direction a control
 * gets the dataset into edit before it calls SetModified, and its UpdateRecord writes the value
 * when OnUpdateData fires. Entering edit can itself cause a reload, so new content is set or
 * restored after EditField, not before.
 */
#include "platform/gui/DbCtrls.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

namespace gui {

// False covers both a shown error and a silent abort, so callers handle a refusal and a failure
// alike.
bool DbGuard(const std::function<void()>& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const data::EAbort&) {
    return false;
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

// --- FieldDataLink

FieldDataLink::FieldDataLink(QObject* parent) : DataLinkBridge(parent) {
  connect(this, &DataLinkBridge::activeChanged, this, [this] { LookUpField(); });
  connect(this, &DataLinkBridge::layoutChanged, this, [this] { LookUpField(); });
  // Reset drops Modified as well as asking for a redraw, so a pending value does not outlive these
  // two events.
  connect(this, &DataLinkBridge::dataSetChanged, this, [this] { Reset(); });
  connect(this, &DataLinkBridge::dataSetScrolled, this, [this] { Reset(); });
  // A null field means the whole record was read again; a change to some other field leaves the
  // pending value alone.
  connect(this, &DataLinkBridge::recordChanged, this, [this](data::TField* field) {
    if (field == nullptr || field == field_) Reset();
  });
}

void FieldDataLink::SetFieldName(const std::string& value) {
  if (value == fieldName_) return;
  fieldName_ = value;
  LookUpField();
}

void FieldDataLink::LookUpField() {
  data::TDataSet* ds = DataSet();
  field_ = Active() && ds != nullptr && !fieldName_.empty() ? ds->FindField(fieldName_) : nullptr;
  Reset();
}

bool FieldDataLink::CanModify() const {
  data::TDataSet* ds = DataSet();
  return field_ != nullptr && !field_->ReadOnly() && ds != nullptr && ds->CanModify();
}

bool FieldDataLink::EditField() {
  if (!CanModify()) return false;
  // Edit is asked for only when the link is not editing yet, so calling this during an edit does
  // not start another one.
  return Editing() || Edit();
}

void FieldDataLink::Reset() {
  // Cleared before the signal, because LoadMemo and LoadPicture return early while Modified is
  // true.
  modified_ = false;
  emit fieldChanged();
}

// --- DBNavigator

namespace {

struct ButtonText {
  const char* name;
  const char* caption;
  const char* hint;
};

// The rows follow the order of NavigateBtn: the row index is cast to the enum on a click and is
// also the index into buttons_, so both must change together.
constexpr std::array<ButtonText, kNavigateBtnCount> kNavigatorButtons{{
    {"nbFirst", "|<", "First record"},
    {"nbPrior", "<", "Prior record"},
    {"nbNext", ">", "Next record"},
    {"nbLast", ">|", "Last record"},
    {"nbInsert", "+", "Insert record"},
    {"nbDelete", "-", "Delete record"},
    {"nbEdit", "^", "Edit record"},
    {"nbPost", "\u2713", "Post edit"},
    {"nbCancel", "x", "Cancel edit"},
    {"nbRefresh", "\u21bb", "Refresh data"},
}};

}  // namespace

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent), link_(this) {
  setObjectName(QStringLiteral("DBNavigator"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(kNavigatorButtons[static_cast<size_t>(i)].name));
    button->setText(QString::fromUtf8(kNavigatorButtons[static_cast<size_t>(i)].caption));
    button->setToolTip(QString::fromLatin1(kNavigatorButtons[static_cast<size_t>(i)].hint));
    // A click leaves the focus in the control being edited, so that control's focus-out store does
    // not run and its pending value waits for OnUpdateData.
    button->setFocusPolicy(Qt::NoFocus);
    buttons_[static_cast<size_t>(i)] = button;
    layout->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<NavigateBtn>(i)); });
  }
  for (auto signal : {&DataLinkBridge::activeChanged, &DataLinkBridge::dataSetChanged, &DataLinkBridge::editingChanged,
                      &DataLinkBridge::layoutChanged})
    connect(&link_, signal, this, [this] { UpdateButtons(); });
  // Connected apart from the others because this signal carries an int, so its pointer type does
  // not fit the list above.
  connect(&link_, &DataLinkBridge::dataSetScrolled, this, [this] { UpdateButtons(); });
  UpdateButtons();
}

void DBNavigator::SetDataSource(data::TDataSource* source) {
  link_.SetDataSource(source);
  UpdateButtons();
}

// ds is dereferenced only behind active. For a modifiable dataset in browse with Bof and Eof both
// true, the four move buttons and Delete are off, while Insert, Edit and Refresh are on.
void DBNavigator::UpdateButtons() {
  data::TDataSet* ds = link_.DataSet();
  bool active = link_.Active() && ds != nullptr;
  bool canModify = active && ds->CanModify();
  bool editing = active && link_.Editing();
  auto set = [this](NavigateBtn button, bool enabled) { Button(button)->setEnabled(enabled); };
  set(NavigateBtn::nbFirst, active && !ds->Bof());
  set(NavigateBtn::nbPrior, active && !ds->Bof());
  set(NavigateBtn::nbNext, active && !ds->Eof());
  set(NavigateBtn::nbLast, active && !ds->Eof());
  set(NavigateBtn::nbInsert, canModify);
  set(NavigateBtn::nbDelete, canModify && !(ds->Bof() && ds->Eof()));
  set(NavigateBtn::nbEdit, canModify && !editing);
  set(NavigateBtn::nbPost, canModify && editing);
  set(NavigateBtn::nbCancel, canModify && editing);
  set(NavigateBtn::nbRefresh, active);
}

void DBNavigator::BtnClick(NavigateBtn button) {
  // Also protects Run, which dereferences the dataset without a check: a button is enabled only if
  // the last UpdateButtons found an active one.
  if (!Button(button)->isEnabled()) return;
  // OnClick has its own guard, so its failure is shown without affecting the finished operation.
  // The buttons are refreshed in either case.
  if (DbGuard([&] { Run(button); }) && OnClick) DbGuard([&] { OnClick(button); });
  UpdateButtons();
}

void DBNavigator::Run(NavigateBtn button) {
  data::TDataSet& ds = *link_.DataSet();
  switch (button) {
    case NavigateBtn::nbFirst:
      ds.First();
      break;
    case NavigateBtn::nbPrior:
      ds.Prior();
      break;
    case NavigateBtn::nbNext:
      ds.Next();
      break;
    case NavigateBtn::nbLast:
      ds.Last();
      break;
    case NavigateBtn::nbInsert:
      ds.Insert();
      break;
    case NavigateBtn::nbDelete:
      // Declining raises instead of returning: DbGuard then answers false without a message, and
      // BtnClick skips OnClick.
      if (confirmDelete_ &&
          MessageDlg(QStringLiteral("Delete record?"), MsgDlgType::mtConfirmation, mbOK | mbCancel) != ButtonResult(mbOK))
        data::Abort();
      ds.Delete();
      break;
    case NavigateBtn::nbEdit:
      ds.Edit();
      break;
    case NavigateBtn::nbPost:
      ds.Post();
      break;
    case NavigateBtn::nbCancel:
      ds.Cancel();
      break;
    case NavigateBtn::nbRefresh:
      ds.Refresh();
      break;
  }
}

// --- DBMemo

DBMemo::DBMemo(QWidget* parent) : QPlainTextEdit(parent), DataFieldControl(this) {
  setObjectName(QStringLiteral("DBMemo"));
  connect(&link_, &FieldDataLink::fieldChanged, this, [this] { LoadMemo(); });
  // Only the read-only flag follows the edit state here; the text is not reloaded.
  connect(&link_, &DataLinkBridge::editingChanged, this, [this] { setReadOnly(!link_.CanModify()); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] { TextEdited(); });
  link_.OnUpdateData = [this] { UpdateRecord(); };
  LoadMemo();
}

void DBMemo::LoadMemo() {
  // A text typed and not yet stored stays while the record is the same.
  if (link_.Modified()) return;
  // While this is set, TextEdited ignores the textChanged that setPlainText causes, so showing a
  // value does not count as typing.
  loading_ = true;
  QString text;
  // If reading the field raises, text stays empty and the lines below still run, so loading_ is
  // always put back.
  DbGuard([&] {
    if (data::TField* field = link_.Field()) text = FromAnsi(field->AsString());
  });
  setPlainText(text);
  setReadOnly(!link_.CanModify());
  loading_ = false;
}

void DBMemo::TextEdited() {
  if (loading_) return;
  if (!link_.Editing()) {
    // A change that did not come through the keys (a paste from the
    // context menu): the edit starts now, and the text survives it.
    QString typed = toPlainText();
    if (!DbGuard([&] {
          if (!link_.EditField()) data::Abort();
        })) {
      // SetModified has not run for this change, so the refused text is replaced by the field's
      // value.
      LoadMemo();
      return;
    }
    // Starting the edit may have reloaded the field's text, so the user's text is put back, with
    // loading_ set to keep this handler from running again.
    loading_ = true;
    setPlainText(typed);
    loading_ = false;
  }
  link_.SetModified();
}

void DBMemo::UpdateRecord() {
  if (!link_.Modified() || link_.Field() == nullptr) return;
  // An exception here skips the Reset below, which would clear Modified and reload the text.
  link_.Field()->SetAsString(ToAnsi(toPlainText()));
  link_.Reset();
}

void DBMemo::keyPressEvent(QKeyEvent* event) {
  // Reset brings the field's value back, but the dataset stays in its edit state. With nothing
  // pending, Escape goes on to the base class.
  if (event->key() == Qt::Key_Escape && link_.Modified()) {
    link_.Reset();
    event->accept();
    return;
  }
  // A key that changes the text puts the dataset in edit first (its data
  // events show the record anew); a refused edit swallows the key.
  bool changes = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
                 event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                 (!event->text().isEmpty() && event->text().at(0).isPrint()) || event->key() == Qt::Key_Return ||
                 event->key() == Qt::Key_Enter;
  // Arrow keys carry no text and move the cursor without starting an edit. Ctrl+V is caught by
  // matches, since its text is not a printable character.
  if (changes && !link_.Editing() && !DbGuard([&] {
        if (!link_.EditField()) data::Abort();
      })) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void DBMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  DbGuard([&] { UpdateRecord(); });
}

// --- DBImage

DBImage::DBImage(QWidget* parent) : QLabel(parent), DataFieldControl(this) {
  setObjectName(QStringLiteral("DBImage"));
  setAlignment(Qt::AlignCenter);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  connect(&link_, &FieldDataLink::fieldChanged, this, [this] { LoadPicture(); });
  link_.OnUpdateData = [this] { UpdateRecord(); };
}

void DBImage::LoadPicture() {
  if (link_.Modified()) return;
  // Emptied first, so a failed read or undecodable bytes show no picture instead of the previous
  // record's.
  picture_ = QImage();
  DbGuard([&] {
    if (data::TField* field = link_.Field()) {
      std::string bytes = field->AsString();
      if (!bytes.empty())
        picture_.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP");
    }
  });
  ShowPicture();
}

void DBImage::ShowPicture() { setPixmap(picture_.isNull() ? QPixmap() : QPixmap::fromImage(picture_)); }

void DBImage::SetPicture(const QImage& picture) {
  // The edit comes before the assignment, because the events it causes can run LoadPicture, which
  // would overwrite picture_.
  if (!link_.EditField()) data::DatabaseError(data::SNotEditing, link_.DataSet() ? link_.DataSet()->Name() : "");
  picture_ = picture;
  link_.SetModified();
  ShowPicture();
}

std::string DBImage::BitmapBytes(const QImage& picture) {
  // A cleared picture becomes an empty string, which UpdateRecord then stores as the field's
  // value.
  if (picture.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "BMP")) throw EInvalidGraphic("Bitmap image is not valid");
  return bytes.toStdString();
}

void DBImage::UpdateRecord() {
  if (!link_.Modified() || link_.Field() == nullptr) return;
  // The conversion runs before the field is touched, so a picture that cannot be encoded leaves
  // the field's value as it was.
  link_.Field()->SetAsString(BitmapBytes(picture_));
  link_.Reset();
}

void DBImage::LoadFromFile(const QString& hostPath) {
  QFile file(hostPath);
  if (!file.open(QIODevice::ReadOnly)) throw rtl::Exception("Cannot open file \"" + ToAnsi(hostPath) + "\"");
  QImage picture;
  // No format is named, so any image format Qt can read is accepted; it becomes BMP when stored.
  // Decoding comes before SetPicture, so a bad file does not put the dataset in edit.
  if (!picture.loadFromData(file.readAll())) throw EInvalidGraphic("Bitmap image is not valid");
  SetPicture(picture);
}

void DBImage::SaveToFile(const QString& hostPath) const {
  // Encoded before the file is opened, since opening for writing truncates it: a failed conversion
  // leaves an existing file intact.
  std::string bytes = BitmapBytes(picture_);
  QFile file(hostPath);
  // A short write counts as a failure too. With no picture, zero bytes are written and the file
  // ends up empty.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                                              static_cast<qint64>(bytes.size()))
    throw rtl::Exception("Cannot create file \"" + ToAnsi(hostPath) + "\"");
}

void DBImage::CopyToClipboard() const {
  if (!picture_.isNull()) QGuiApplication::clipboard()->setImage(picture_);
}

void DBImage::CutToClipboard() {
  // Copied first, because ClearPicture replaces picture_. If the dataset refuses the edit, that
  // call raises and the clipboard already holds the copy.
  CopyToClipboard();
  ClearPicture();
}

void DBImage::PasteFromClipboard() {
  QImage picture = QGuiApplication::clipboard()->image();
  // Without an image on the clipboard nothing happens, and the dataset is not put in edit.
  if (!picture.isNull()) SetPicture(picture);
}

}  // namespace gui
