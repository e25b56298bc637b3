/*
 * Adds three verbs of its own behind the ones the inherited data set editor offers for a query
 * component. Indexes below the inherited count go to the base class; from there on, index minus
 * that count is a TVerb value. GetVerbCount, GetVerb, ExecuteVerb and PrepareItem must therefore
 * agree on the same base count.
 */
#include "QlnQueryEditor.h"

#include <QAction>

#include "AboutQuillonDlg.h"
#include "QlnTableEditor.h"
#include "QueryImportBrownie.h"
#include "platform/data/DbTables.h"

namespace QlnQueryEditor {

// A reference cast, so a component that is no query raises std::bad_cast.
QlnDataSet::TQlnQuery& TQlnQueryEditor::Query() const { return dynamic_cast<QlnDataSet::TQlnQuery&>(*Component()); }

int TQlnQueryEditor::GetVerbCount() { return gui::TDataSetEditor::GetVerbCount() + vCount; }

std::string TQlnQueryEditor::GetVerb(int index) {
  const int base = gui::TDataSetEditor::GetVerbCount();
  return index < base ? gui::TDataSetEditor::GetVerb(index)
                      : QlnTableEditor::OwnVerb(index - base, {"-", "Import BDE Query...", QlnTableEditor::SAboutVerb});
}

void TQlnQueryEditor::ExecuteVerb(int index) {
  QlnTableEditor::RunVerb(Designer(), [&] {
    const int base = gui::TDataSetEditor::GetVerbCount();
    if (index < base) return gui::TDataSetEditor::ExecuteVerb(index);
    switch (index - base) {
      case vImportBdeQuery: return ImportBdeQuery();
      case vAbout: return AboutQuillonDlg::AboutQuillonDialog();
      default: return;
    }
  });
}

void TQlnQueryEditor::PrepareItem(int index, QAction& item) {
  const int base = gui::TDataSetEditor::GetVerbCount();
  // An inherited verb gives a negative difference and so stays enabled: with a base count of 5,
  // index 2 gives -3, while index 6 gives 1, which is vImportBdeQuery.
  item.setEnabled(index - base != vImportBdeQuery ||
                   QlnTableEditor::OwnerOwns(Query(), data::TQuery::StaticClass()));
}

void TQlnQueryEditor::ImportBdeQuery() {
  QueryImportBrownie::TQueryImportBrownieFrm dialog;
  dialog.SetQuery(&Query());
  dialog.ShowModal();
}

}  // namespace QlnQueryEditor
