/*
 * A dialog lists the TQuery components that share an owner with the target query and copies the
 * chosen one's event handlers, settings, SQL and parameters into it. Showing the dialog fills the
 * list, and OK looks the selected name up again, imports and closes. The target query_ must be set
 * before the dialog is shown, since the list is built from its owner.
 */
#include "QueryImportBrownie.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

namespace QueryImportBrownie {

namespace {

constexpr const char* SSelectText = "Select TQuery component from which You want to import properties";
constexpr const char* SAvailableQueries = "Available TQuery components";
// Qt turns the letter after & into the button's keyboard shortcut.
constexpr const char* SOK = "&OK";
constexpr const char* SCancel = "&Cancel";

}  // namespace

TQueryImportBrownieFrm::TQueryImportBrownieFrm(QWidget* owner)
    : gui::Form(owner, QStringLiteral("QueryImportBrownieFrm")) {
  setWindowTitle(QStringLiteral("Import TQuery"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QString::fromLatin1(SSelectText), this);
  text->setWordWrap(true);
  layout->addWidget(text);
  layout->addWidget(new QLabel(QString::fromLatin1(SAvailableQueries), this));
  QueryList = new QListWidget(this);
  QueryList->setObjectName(QStringLiteral("QueryList"));
  layout->addWidget(QueryList, 1);
  // OK copies before the dialog closes with its result.
  layout->addLayout(AddOkCancelRow(OKBtn, CancelBtn, gui::mrNone));
  connect(OKBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { OKBtnClick(); }));
  resize(360, 300);
}

void TQueryImportBrownieFrm::showEvent(QShowEvent* event) {
  gui::Form::showEvent(event);
  OKBtn->setText(QString::fromLatin1(SOK));
  CancelBtn->setText(QString::fromLatin1(SCancel));
  // Filling on show rather than in the constructor lets the list reflect the target and the
  // components present at that time.
  gui::Guard([this] { FillList(); });
}

void TQueryImportBrownieFrm::FillList() {
  // A source from an earlier showing is forgotten first, so it cannot be imported by mistake when
  // the list now stays empty.
  sourceQuery_ = nullptr;
  QueryList->clear();
  data::TComponent* owner = query_ != nullptr ? query_->Owner() : nullptr;
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (auto* source = dynamic_cast<data::TQuery*>(owner->Components(i)))
      QueryList->addItem(gui::FromAnsi(source->Name()));
  // The first query is preselected, so OK has a source without a click in the list.
  if (QueryList->count() > 0) QueryList->setCurrentRow(0);
}

// The list holds names only, so the component is found again through the owner. Without a
// selection or a match nothing is copied, yet the dialog still closes with mrOk. An exception
// during the import skips done and leaves the dialog open.
void TQueryImportBrownieFrm::OKBtnClick() {
  if (const QListWidgetItem* item = QueryList->currentItem();
      item != nullptr && query_ != nullptr && query_->Owner() != nullptr)
    sourceQuery_ = dynamic_cast<data::TQuery*>(query_->Owner()->FindComponent(gui::ToAnsi(item->text())));
  if (sourceQuery_ != nullptr && query_ != nullptr) {
    ImportFrom(*sourceQuery_);
    gui::ShowMessage(QString::fromLatin1(SCheckImportedSQL));
  }
  done(gui::mrOk);
}

void TQueryImportBrownieFrm::ImportFrom(data::TQuery& source) {
  // query_ is dereferenced without a test; OKBtnClick has checked it before the call.
  QlnDataSet::TQlnQuery& target = *query_;
  // Handlers are overwritten even where the source has none, so the target's own handler is lost
  // in that case.
  target.AfterCancel = source.AfterCancel;
  target.AfterClose = source.AfterClose;
  target.AfterDelete = source.AfterDelete;
  target.AfterEdit = source.AfterEdit;
  target.AfterInsert = source.AfterInsert;
  target.AfterOpen = source.AfterOpen;
  target.AfterPost = source.AfterPost;
  target.AfterScroll = source.AfterScroll;
  target.BeforeCancel = source.BeforeCancel;
  target.BeforeClose = source.BeforeClose;
  target.BeforeDelete = source.BeforeDelete;
  target.BeforeEdit = source.BeforeEdit;
  target.BeforeInsert = source.BeforeInsert;
  target.BeforeOpen = source.BeforeOpen;
  target.BeforePost = source.BeforePost;
  target.BeforeScroll = source.BeforeScroll;
  target.OnCalcFields = source.OnCalcFields;
  target.OnDeleteError = source.OnDeleteError;
  target.OnEditError = source.OnEditError;
  target.SetOnFilterRecord(source.OnFilterRecord());
  target.OnNewRecord = source.OnNewRecord;
  target.OnPostError = source.OnPostError;

  target.SetAutoCalcFields(source.AutoCalcFields());
  target.SetFilterText(source.Filter());
  target.SetFilterOptions(source.FilterOptions());
  target.SetFiltered(source.Filtered());
  target.SetParamCheck(source.ParamCheck());
  target.SetRequestLive(source.RequestLive());
  target.SetUniDirectional(source.UniDirectional());
  target.Constraints().Assign(&source.Constraints());
  target.SetQuery(source.SQL());
  // The parameters come last, after ParamCheck and the SQL, so the target ends up with the
  // source's list whatever setting the SQL did to it.
  target.Params().Assign(&source.Params());
}

}  // namespace QueryImportBrownie
