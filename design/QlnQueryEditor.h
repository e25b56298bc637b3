// The component editor of the query component in the design-time package:
// "-", "Import BDE Query...", "About Quillon...", numbered from
// gui::DataSetEditorVerbCount like the table editor's (QlnTableEditor.h),
// and with the same rule that ExecuteVerb tells the designer of a change
// after every verb.
#pragma once

#include <string>

#include "QlnQuery.h"
#include "platform/gui/DesignIntf.h"

namespace QlnQueryEditor {

class TQlnQueryEditor : public gui::TDataSetEditor {
 public:
  enum TVerb { vSeparator, vImportBdeQuery, vAbout, vCount };

  using gui::TDataSetEditor::TDataSetEditor;
  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;
  // Enables "Import BDE Query..." only when the query's owner owns a
  // data::TQuery; every other verb, the base's included, is enabled.
  void PrepareItem(int index, QAction& item) override;

  QlnDataSet::TQlnQuery& Query() const;

  // The query import dialog bound to the query, modally, then freed.
  void ImportBdeQuery();
};

}  // namespace QlnQueryEditor
