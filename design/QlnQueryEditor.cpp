#include "QlnQueryEditor.h"

#include <QAction>

#include "AboutQuillonDlg.h"
#include "QlnTableEditor.h"

namespace QlnQueryEditor {

QlnDataSet::TQlnQuery& TQlnQueryEditor::Query() const { return dynamic_cast<QlnDataSet::TQlnQuery&>(*Component()); }

int TQlnQueryEditor::GetVerbCount() { return gui::TDataSetEditor::GetVerbCount() + vCount; }

std::string TQlnQueryEditor::GetVerb(int index) {
  const int base = gui::TDataSetEditor::GetVerbCount();
  if (index < base) return gui::TDataSetEditor::GetVerb(index);
  switch (index - base) {
    case vSeparator: return "-";
    case vImportBdeQuery: return "Import BDE Query...";
    case vAbout: return QlnTableEditor::SAboutVerb;
    default: return {};
  }
}

void TQlnQueryEditor::ExecuteVerb(int index) {
  QlnTableEditor::RunVerb(Designer(), [&] {
    const int base = gui::TDataSetEditor::GetVerbCount();
    if (index < base) return gui::TDataSetEditor::ExecuteVerb(index);
    switch (index - base) {
      case vAbout: return AboutQuillonDlg::AboutQuillonDialog();
      default: return;
    }
  });
}

void TQlnQueryEditor::PrepareItem(int index, QAction& item) {
  const int base = gui::TDataSetEditor::GetVerbCount();
  item.setEnabled(index - base != vImportBdeQuery || false);
}

}  // namespace QlnQueryEditor
