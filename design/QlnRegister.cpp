// Register of the design-time package: its own file, which the package
// library is built from (the rest comes from the design layer's library).
#include <memory>

#include "QlnBatchMove.h"
#include "QlnDataSetBlobs.h"
#include "QlnDataSetFields.h"
#include "QlnDbDialogs.h"
#include "QlnTable.h"
#include "QlnEnumValueSet.h"
#include "QlnQuery.h"
#include "QlnQueryEditor.h"
#include "QlnReg.h"
#include "QlnTableEditor.h"

namespace {

using data::TPropKind;

// Makes a factory that builds an Editor for one component; the unique_ptr hands ownership to
// whoever calls it. The lambda captures nothing, so the factory keeps no state from registration.
// Editor needs a constructor taking the component and the designer, which TQlnQueryEditor inherits
// with its using declaration.
template <class Editor>
gui::TComponentEditorFactory ComponentEditor() {
  return [](data::TComponent* component, gui::IDesigner* designer) -> std::unique_ptr<gui::TComponentEditor> {
    return std::make_unique<Editor>(component, designer);
  };
}

// The same for property editors, except that the designer comes as a reference and the whole
// selection as a vector. The vector is the lambda's own parameter, so it is moved into the editor
// instead of copied. The pointers in it are not owned by the factory.
template <class Editor>
gui::TPropertyEditorFactory PropertyEditor() {
  return [](gui::IDesigner& designer, std::vector<data::TPersistent*> components,
            const data::TPropInfo& prop) -> std::unique_ptr<gui::TPropertyEditor> {
    return std::make_unique<Editor>(designer, std::move(components), prop);
  };
}

}  // namespace

// C linkage keeps the exported name plain, so a host can find the function as "Register". The
// registry is dereferenced at once and must not be null.
extern "C" void Register(gui::TDesignRegistry* registry) {
  using namespace QlnDataSet;
  using QlnBatchMove::TQlnBatchMove;
  gui::TDesignRegistry& r = *registry;
  const std::string page = QlnReg::SPalettePage;

  // The field classes are registered without a palette page, unlike the components that follow.
  r.RegisterClasses({&TQlnStringField::StaticClass(), &TQlnBlobField::StaticClass()});
  r.RegisterComponents(page, {&TQlnTable::StaticClass()});

  r.RegisterComponents(page, {&TQlnQuery::StaticClass()});
  // The compiler does not compare the name string with the template argument, here or in the
  // registrations below, so renaming an editor class means changing both.
  r.RegisterComponentEditor(TQlnQuery::StaticClass(), "TQlnQueryEditor",
                            ComponentEditor<QlnQueryEditor::TQlnQueryEditor>());
  // SQL is the one property here of kind Strings; the others are registered as String. Its editor
  // still derives from TStringProperty.
  r.RegisterPropertyEditor(TPropKind::Strings, TQlnQuery::StaticClass(), "SQL", "TQlnSQLBuilderProperty",
                           PropertyEditor<QlnReg::TQlnSQLBuilderProperty>());

  r.RegisterComponents(
      page, {&TQlnDatabase::StaticClass(), &TQlnEnumValueSet::StaticClass(), &TQlnBatchMove::StaticClass()});

  r.RegisterComponentEditor(TQlnTable::StaticClass(), "TQlnTableEditor",
                            ComponentEditor<QlnTableEditor::TQlnTableEditor>());
  r.RegisterComponentEditor(TQlnDatabase::StaticClass(), "TQlnDatabaseEditor",
                            ComponentEditor<QlnTableEditor::TQlnDatabaseEditor>());
  r.RegisterComponentEditor(TQlnEnumValueSet::StaticClass(), "TQlnEnumSetEditor",
                            ComponentEditor<QlnTableEditor::TQlnEnumSetEditor>());
  r.RegisterComponentEditor(TQlnBatchMove::StaticClass(), "TQlnBatchMoveEditor",
                            ComponentEditor<QlnTableEditor::TQlnBatchMoveEditor>());

  r.RegisterPropertyEditor(TPropKind::String, TQlnDatabase::StaticClass(), "DatabaseName",
                           "TQlnDatabaseNameProperty", PropertyEditor<QlnReg::TQlnDatabaseNameProperty>());
  r.RegisterPropertyEditor(TPropKind::String, TQlnDatabase::StaticClass(), "Location",
                           "TQlnDatabaseLocationProperty", PropertyEditor<QlnReg::TQlnDatabaseLocationProperty>());
  r.RegisterPropertyEditor(TPropKind::String, TQlnDatabase::StaticClass(), "PrivateDir",
                           "TQlnDatabasePrivateDirProperty", PropertyEditor<QlnReg::TQlnDatabasePrivateDirProperty>());
  // Registered on the base class so that tables and queries share one editor. The database's
  // property of the same name has its own editor above, told apart by the class.
  r.RegisterPropertyEditor(TPropKind::String, TQlnDataSet::StaticClass(), "DatabaseName",
                           "TQlnDataSetDatabaseNameProperty",
                           PropertyEditor<QlnReg::TQlnDataSetDatabaseNameProperty>());
  // The class must fit what the editor asks for: GetValues calls Selected<TQlnTable>, which raises
  // EComponentError for a component that is not a table.
  r.RegisterPropertyEditor(TPropKind::String, TQlnTable::StaticClass(), "TableName", "TQlnTableTableNameProperty",
                           PropertyEditor<QlnReg::TQlnTableTableNameProperty>());
  r.RegisterPropertyEditor(TPropKind::String, TQlnTable::StaticClass(), "IndexName", "TQlnTableIndexNameProperty",
                           PropertyEditor<QlnReg::TQlnTableIndexNameProperty>());
  r.RegisterPropertyEditor(TPropKind::String, TQlnBatchMove::StaticClass(), "FileName",
                           "TQlnBatchMoveFileNameProperty", PropertyEditor<QlnReg::TQlnBatchMoveFileNameProperty>());
  r.RegisterPropertyEditor(TPropKind::String, TQlnEnumValueSet::StaticClass(), "EnumField", "TQlnEnumFieldProperty",
                           PropertyEditor<QlnReg::TQlnEnumFieldProperty>());
  // Any table the host opens that needs a password asks the developer for
  // it; the package stays loaded for the process, and so does the prompt.
  QlnDbDialogs::InstallPasswordRequester();
}
