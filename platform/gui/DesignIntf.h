// The development environment's design-time interfaces: what a design-time
// package sees of the host that loads it.
//
// - IDesigner: the designer of one form or data module (its root
//   component): making a component on it, selecting one, where a
//   component's icon sits, and the notice that the form changed (Modified),
//   which the host takes to mark the form unsaved.
// - TPropertyEditor, TStringProperty, TFieldNameProperty: edit one
//   published property of the selected components in the property
//   inspector (a text, a drop-down list, or a dialog behind an ellipsis
//   button, as GetAttributes says).
// - TComponentEditor, TDataSetEditor: the context menu (verbs) and the
//   double-click action of a component on a form.
// - TDesignRegistry: what a package's Register procedure registers, in
//   order, and the editors the host makes from it.
//
// A design-time package is a shared library exporting
//   extern "C" void Register(gui::TDesignRegistry* registry);
// (TRegisterProc), called once by its host after loading it. Everything
// here runs in the GUI thread while a form is being designed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Components.h"

class QAction;

namespace gui {

class IDesigner {
 public:
  virtual ~IDesigner() = default;

  // The form or data module being designed.
  virtual data::TComponent* Root() const = 0;
  // The form changed (a property set, a component made or renamed).
  virtual void Modified() = 0;
  // Makes a component of the class owned by owner, gives it a name unique
  // in the owner (the class name without its leading "T" and the first
  // free number) and places its icon at left/top with the size. Answers
  // nullptr when the component could not be made (the host may also raise).
  [[nodiscard]] virtual data::TComponent* CreateComponent(const data::TClassInfo& componentClass,
                                                          data::TComponent* owner, int left, int top, int width,
                                                          int height) = 0;
  // Takes a component this designer made off the form and frees it; the
  // designer forgets it first.
  virtual void DeleteComponent(data::TComponent* component) = 0;
  // Makes the component the designer's selection.
  virtual void SelectComponent(data::TComponent* component) = 0;
  // Where the icon of a component without a window sits on the form.
  struct TPosition {
    int Left = 0;
    int Top = 0;
  };
  virtual TPosition ComponentPosition(const data::TComponent& component) const = 0;
};

// What the inspector offers for a property (GetAttributes), a set of bits.
enum TPropertyAttribute : uint32_t {
  paValueList = 1,      // a drop-down list filled by GetValues
  paSubProperties = 2,  // expandable
  paDialog = 4,         // an ellipsis button that calls Edit
  paMultiSelect = 8,    // shown when several components are selected
  paSortList = 16,      // the host sorts the list of GetValues
  paReadOnly = 32,      // the text cannot be typed
  paRevertable = 64,    // can be set back to the inherited value
};
using TPropertyAttributes = uint32_t;

// Receives the values of a drop-down list one at a time.
using TGetStrProc = std::function<void(const std::string& value)>;

// Edits one published property of the selected components. The host makes
// a new editor each time the selection changes; an editor holds nothing
// beyond the designer, the selection and the property.
class TPropertyEditor {
 public:
  // components: the selection, at least one, every one publishing prop.
  TPropertyEditor(IDesigner& designer, std::vector<data::TPersistent*> components, const data::TPropInfo& prop);
  virtual ~TPropertyEditor() = default;
  TPropertyEditor(const TPropertyEditor&) = delete;
  TPropertyEditor& operator=(const TPropertyEditor&) = delete;

  // The base offers no list, no dialog and no sub-properties (0).
  virtual TPropertyAttributes GetAttributes();
  // The text the inspector shows; the base shows nothing.
  virtual std::string GetValue();
  // A text typed into the inspector; the base ignores it.
  virtual void SetValue(const std::string& value);
  // The ellipsis button or a double click; the base does nothing.
  virtual void Edit();
  // Fills the drop-down list; the base lists nothing.
  virtual void GetValues(const TGetStrProc& proc);

  IDesigner& Designer() const { return designer_; }
  // The selected components; the first is the one edited. Index out of
  // range raises EListError.
  int PropCount() const { return static_cast<int>(components_.size()); }
  data::TPersistent* GetComponent(int index) const;
  const data::TPropInfo& PropInfo() const { return prop_; }
  const std::string& GetName() const { return prop_.Name; }
  // Tells the designer that the form changed.
  void Modified() { designer_.Modified(); }

 protected:
  // The property's text on the first selected component: a string as it
  // is, a wide string in Windows-1252, a list of lines joined by CR LF.
  std::string GetStrValue() const;
  // Stores the text on every selected component (lines split at CR LF,
  // LF or CR); does not notify the designer.
  void SetStrValue(const std::string& value);

 private:
  IDesigner& designer_;
  std::vector<data::TPersistent*> components_;
  const data::TPropInfo& prop_;
};

// A text property typed in the inspector: shows the first component's
// text and stores a typed text on every selected component, then notifies
// the designer.
class TStringProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return paMultiSelect | paRevertable; }
  std::string GetValue() override { return GetStrValue(); }
  void SetValue(const std::string& value) override;
};

// The data-access framework's editor of a field-name property: a sorted
// drop-down list of the field names of the dataset behind the selected
// component's "DataSource" property (GetValueList; nothing when the
// component has no such property, no data source or no dataset).
class TFieldNameProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return paValueList | paSortList | paMultiSelect; }
  void GetValues(const TGetStrProc& proc) override;
  // Fills the list (cleared first) with the names to offer.
  virtual void GetValueList(std::vector<std::string>& list);
};

// The context menu of a component on a form: its verbs numbered from 0,
// and the double-click action.
class TComponentEditor {
 public:
  // designer may be nullptr when the host has none (the verbs that need
  // one then raise).
  TComponentEditor(data::TComponent* component, IDesigner* designer);
  virtual ~TComponentEditor() = default;
  TComponentEditor(const TComponentEditor&) = delete;
  TComponentEditor& operator=(const TComponentEditor&) = delete;

  // The double-click action: the first verb when there is one.
  virtual void Edit();
  // Runs a verb; the base has none and ignores the call.
  virtual void ExecuteVerb(int index);
  // A verb's menu text ("-" makes a separator); the base has none ("").
  virtual std::string GetVerb(int index);
  virtual int GetVerbCount();
  // Sets up a verb's menu item (enabled state, caption) before the menu
  // shows; the base leaves it as the host made it (enabled, the verb's text).
  virtual void PrepareItem(int index, QAction& item);

  data::TComponent* Component() const { return component_; }
  IDesigner* Designer() const { return designer_; }

 private:
  data::TComponent* component_;
  IDesigner* designer_;
};

// The data-access framework's editor of a dataset. Its own verbs come
// first and the editors derived from it number theirs after them. On this
// platform there is no fields editor, so it has no verbs of its own
// (DataSetEditorVerbCount is 0) and its double click does nothing.
inline constexpr int DataSetEditorVerbCount = 0;
class TDataSetEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  void Edit() override {}
  int GetVerbCount() override { return DataSetEditorVerbCount; }
};

using TComponentEditorFactory = std::function<std::unique_ptr<TComponentEditor>(data::TComponent*, IDesigner*)>;
using TPropertyEditorFactory = std::function<std::unique_ptr<TPropertyEditor>(
    IDesigner&, std::vector<data::TPersistent*>, const data::TPropInfo&)>;

// One call of a package's Register, as recorded.
struct TRegistration {
  enum class TKind { Classes, Components, ComponentEditor, PropertyEditor };
  TKind Kind = TKind::Classes;
  // Classes, Components: the classes in the order given; editors: the one
  // class whose components (and descendants') they edit.
  std::vector<const data::TClassInfo*> Classes;
  std::string Page;        // Components: the palette page
  std::string EditorName;  // editors: the editor's class name
  // Property editors: the property's kind and name.
  data::TPropKind PropertyKind = data::TPropKind::String;
  std::string PropertyName;
  TComponentEditorFactory NewComponentEditor;
  TPropertyEditorFactory NewPropertyEditor;
};

// Records what a package registers and makes the editors from it the way
// the host does: for a component the editor registered for its class or
// the nearest base (the later registration when two are as near).
class TDesignRegistry {
 public:
  // Also makes the classes known to property streams (data::RegisterClass).
  void RegisterClasses(const std::vector<const data::TClassInfo*>& classes);
  void RegisterComponents(const std::string& page, const std::vector<const data::TClassInfo*>& classes);
  void RegisterComponentEditor(const data::TClassInfo& componentClass, std::string editorName,
                               TComponentEditorFactory factory);
  // For the published property of that kind and name (without regard to
  // case) of the class and its descendants.
  void RegisterPropertyEditor(data::TPropKind kind, const data::TClassInfo& componentClass,
                              std::string propertyName, std::string editorName, TPropertyEditorFactory factory);

  const std::vector<TRegistration>& Registrations() const { return registrations_; }
  // The class names of a palette page in palette order.
  std::vector<std::string> PaletteClasses(std::string_view page) const;
  // The component's editor; nullptr when none is registered for it.
  std::unique_ptr<TComponentEditor> NewComponentEditor(data::TComponent& component, IDesigner* designer) const;
  // The editor of the first component's property for the selection;
  // nullptr when the property is not published or has no editor registered.
  std::unique_ptr<TPropertyEditor> NewPropertyEditor(IDesigner& designer,
                                                     const std::vector<data::TPersistent*>& components,
                                                     std::string_view propertyName) const;

 private:
  std::vector<TRegistration> registrations_;
};

// The entry point a design-time package exports under the name "Register".
using TRegisterProc = void (*)(TDesignRegistry* registry);

}  // namespace gui
