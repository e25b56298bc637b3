#include "MemoForm.h"

#include <QFile>
#include <QKeySequence>
#include <QSaveFile>
#include <QStringDecoder>

#include "platform/RtlExceptions.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbErrors.h"
#include "platform/gui/AnsiStrings.h"

namespace MemoForm {

namespace {

// A text file's bytes as text: UTF-8 when they are valid UTF-8 (a byte
// order mark is dropped), else Windows-1252.
QString FileText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return gui::FromAnsi(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

TMemoForm::TMemoForm(QWidget* parent)
    : TFieldWindow(parent, QStringLiteral("MemoForm"), QKeySequence(Qt::CTRL | Qt::Key_Delete), true) {
  resize(420, 300);

  DBMemo = new gui::DBMemo(this);
  DBMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DBMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DBMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetClient(*DBMemo);

  OpenAct->OnExecute = [this] { Open(); };
  SaveAct->OnExecute = [this] { Save(); };
  // Cut, paste and delete change the text: the memo puts the dataset in
  // edit (a read-only memo changes nothing).
  CutAct->OnExecute = [this] { DBMemo->cut(); };
  CopyAct->OnExecute = [this] { DBMemo->copy(); };
  PasteAct->OnExecute = [this] { DBMemo->paste(); };
  DeleteAct->OnExecute = [this] {
    if (!DBMemo->isReadOnly()) DBMemo->textCursor().removeSelectedText();
  };
  SelectAllAct->OnExecute = [this] { DBMemo->selectAll(); };
}

void TMemoForm::BindDataSource(data::TDataSource* source) {
  DBMemo->SetDataSource(source);
  dataSource_ = source;
}

void TMemoForm::SetField(const std::string& value) {
  DBMemo->SetDataField(value);
  fieldName_ = value;
}

void TMemoForm::Open() {
  QString name;
  if (!PickFileToOpen(QStringLiteral("Text files (*.TXT)|*.txt|All Files (*.*)|*.*"), name)) return;
  // The file is read before the record changes: one that cannot be read
  // leaves it as it was.
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) throw rtl::EInOutError("Cannot open file \"" + gui::ToAnsi(name) + "\"");
  QString text = FileText(file.readAll());
  if (!DBMemo->Link().EditField()) {
    data::TField* field = DBMemo->Field();
    std::string name = field != nullptr ? field->DisplayName() : DBMemo->DataField();
    data::DatabaseErrorFmt(data::SFieldReadOnly, {std::string_view(name)});
  }
  DBMemo->setPlainText(text);
}

void TMemoForm::Save() {
  QString name;
  if (!PickFileToSave(QString(), QString(), name)) return;
  // Written whole or not at all.
  std::string bytes = gui::ToAnsi(DBMemo->toPlainText());
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit())
    throw rtl::EInOutError("Cannot create file \"" + gui::ToAnsi(name) + "\"");
}

}  // namespace MemoForm
