#include "BlobForm.h"

#include <QKeySequence>
#include <QPalette>

#include "platform/RtlExceptions.h"

namespace BlobForm {

// The window's data source; it also forgets the field when the field goes.
class TBlobForm::TFieldSource : public data::TDataSource {
 public:
  TFieldSource() : TDataSource(nullptr) {}
  ~TFieldSource() override { Watch(nullptr); }

  data::TBlobField* Field() const { return field_; }
  void Watch(data::TBlobField* field) {
    if (field_ != nullptr) field_->RemoveFreeNotification(this);
    field_ = field;
    if (field_ != nullptr) field_->FreeNotification(this);
  }
  void Notification(data::TComponent* component, data::TOperation operation) override {
    if (operation == data::TOperation::opRemove && component == field_) field_ = nullptr;
    TDataSource::Notification(component, operation);
  }

 private:
  data::TBlobField* field_ = nullptr;
};

TBlobForm::TBlobForm(QWidget* parent)
    : TFieldWindow(parent, QStringLiteral("BlobForm"), QKeySequence(Qt::Key_Delete), false), source_(new TFieldSource) {
  resize(360, 280);
  DataSource = source_;
  // Disabled until the window shows.
  source_->SetEnabled(false);

  DBImage = new gui::DBImage(this);
  QPalette palette = DBImage->palette();
  palette.setColor(QPalette::Base, Qt::white);
  DBImage->setPalette(palette);
  DBImage->SetDataSource(source_);
  SetClient(*DBImage);

  OpenAct->OnExecute = [this] { Open(); };
  SaveAct->OnExecute = [this] { Save(); };
  CutAct->OnExecute = [this] { DBImage->CutToClipboard(); };
  CopyAct->OnExecute = [this] { DBImage->CopyToClipboard(); };
  PasteAct->OnExecute = [this] { DBImage->PasteFromClipboard(); };
  DeleteAct->OnExecute = [this] { DBImage->ClearPicture(); };
  ActionList->OnUpdate = [this] { UpdateActions(); };
}

TBlobForm::~TBlobForm() {
  // The image's link goes before the source it follows.
  delete DBImage;
  delete source_;
}

void TBlobForm::Bind(data::TField& field) {
  auto* blob = dynamic_cast<data::TBlobField*>(&field);
  if (blob == nullptr) throw rtl::EConvertError("Invalid class typecast");
  source_->Watch(blob);
  source_->SetDataSet(dynamic_cast<data::TDataSet*>(field.DataSet()));
  DBImage->SetDataField(field.FieldName());
}

data::TBlobField* TBlobForm::Field() const { return source_->Field(); }

void TBlobForm::showEvent(QShowEvent* event) {
  source_->SetEnabled(true);
  QWidget::showEvent(event);
}

void TBlobForm::hideEvent(QHideEvent* event) {
  // A picture the user set goes to the field before the image stops
  // following the dataset.
  gui::DbGuard([this] { DBImage->UpdateRecord(); });
  source_->SetEnabled(false);
  QWidget::hideEvent(event);
}

void TBlobForm::UpdateActions() {
  bool picture = !DBImage->Picture().isNull();
  SaveAct->setEnabled(picture);
  CutAct->setEnabled(picture);
  CopyAct->setEnabled(picture);
}

void TBlobForm::Open() {
  QString file;
  if (!PickFileToOpen(QStringLiteral("Bitmap (*.BMP)| *.bmp"), file)) return;
  // Reads the picture first: a file that is not one leaves the record as
  // it was.
  DBImage->LoadFromFile(file);
}

void TBlobForm::Save() {
  QString file;
  if (!PickFileToSave(QStringLiteral("Bitmap (*.bmp)|*.bmp"), QStringLiteral("bmp"), file)) return;
  DBImage->SaveToFile(file);
}

}  // namespace BlobForm
