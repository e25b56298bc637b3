/*
 * Keeps what a design-time package registers and later chooses editors from those records by class
 * distance; it also holds the editors' default behaviour and their text conversion. Each
 * registration call appends one record, and the New methods scan the records in order and run the
 * stored factory of the nearest match. A property editor made this way reads its text from the
 * first selected component and writes to the whole selection. The order of registration matters: a
 * later editor wins a tie, and a palette page lists its classes in that order.
 */
#include "platform/gui/DesignIntf.h"

#include <QAction>
#include <utility>

#include "platform/CodePages.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbStrings.h"

namespace gui {

namespace {

// A list of lines in the platform's text form and back: each line ended
// by CR LF; read split at CR LF, LF or CR.
std::string LinesText(const std::vector<std::string>& lines) {
  data::TStringList list;
  for (const auto& line : lines) list.Add(line);
  return list.Text();
}

// Reads through the same TStringList that LinesText writes with, so the list class alone decides
// where lines break.
std::vector<std::string> TextLines(const std::string& text) {
  data::TStringList list;
  list.SetText(text);
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

// How many class steps lead from cls up to base; -1 when cls does not
// descend from base.
int Distance(const data::TClassInfo* cls, const data::TClassInfo& base) {
  // Gives 0 for the class itself, 1 for its parent and so on; a null cls gives -1. Classes are
  // compared by address, so a class must be represented by a single TClassInfo object.
  for (int steps = 0; cls != nullptr; cls = cls->Parent, ++steps)
    if (cls == &base) return steps;
  return -1;
}

}  // namespace

// The selection is taken over as a list of pointers, but the designer and the property are held by
// reference, so both must outlive the editor.
TPropertyEditor::TPropertyEditor(IDesigner& designer, std::vector<data::TPersistent*> components,
                                 const data::TPropInfo& prop)
    : designer_(designer), components_(std::move(components)), prop_(prop) {}

TPropertyAttributes TPropertyEditor::GetAttributes() { return 0; }
std::string TPropertyEditor::GetValue() { return {}; }
void TPropertyEditor::SetValue(const std::string&) {}
void TPropertyEditor::Edit() {}
void TPropertyEditor::GetValues(const TGetStrProc&) {}

// The range is checked while the index is still signed, since a negative one would become a huge
// number once cast to size_t. With an empty selection index 0 raises too.
data::TPersistent* TPropertyEditor::GetComponent(int index) const {
  if (index < 0 || index >= PropCount())
    throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
  return components_[static_cast<size_t>(index)];
}

// Only the first component is read, so differing texts in a selection are not noticed here. Kinds
// other than the three text ones raise.
std::string TPropertyEditor::GetStrValue() const {
  const data::TPersistent& first = *GetComponent(0);
  switch (prop_.Kind) {
    case data::TPropKind::String:
      return prop_.GetStr(first);
    case data::TPropKind::WideString:
      return rtl::WideToAnsi(prop_.GetWide(first));
    case data::TPropKind::Strings:
      return LinesText(prop_.GetLines(first));
    default:
      throw data::EComponentError("Property " + prop_.Name + " is not a text");
  }
}

// The kind is tested inside the loop, so an empty selection returns quietly even for a property
// that is not a text. Components are written in selection order, and an exception from a setter
// ends the loop at that component.
void TPropertyEditor::SetStrValue(const std::string& value) {
  for (data::TPersistent* component : components_) {
    switch (prop_.Kind) {
      case data::TPropKind::String:
        prop_.SetStr(*component, value);
        break;
      case data::TPropKind::WideString:
        prop_.SetWide(*component, rtl::AnsiToWide(value));
        break;
      case data::TPropKind::Strings:
        prop_.SetLines(*component, TextLines(value));
        break;
      default:
        throw data::EComponentError("Property " + prop_.Name + " is not a text");
    }
  }
}

void TStringProperty::SetValue(const std::string& value) {
  SetStrValue(value);
  // One notice for the whole selection, given once the last component has the text; SetStrValue
  // leaves it to its caller.
  Modified();
}

// The names come from the virtual GetValueList, so a derived editor changes what is offered by
// overriding that method alone.
void TFieldNameProperty::GetValues(const TGetStrProc& proc) {
  std::vector<std::string> list;
  GetValueList(list);
  for (const auto& name : list) proc(name);
}

void TFieldNameProperty::GetValueList(std::vector<std::string>& list) {
  list.clear();
  data::TPersistent* component = GetComponent(0);
  const data::TPropInfo* source = component->ClassType().FindProp("DataSource");
  // A property may bear this name and yet be of another kind or have no getter, so all three are
  // tested before the getter is called.
  if (source == nullptr || source->Kind != data::TPropKind::Component || !source->GetComponent) return;
  auto* dataSource = dynamic_cast<data::TDataSource*>(source->GetComponent(*component));
  // The cast gives nullptr both for an unset property and for a component that is no TDataSource;
  // either way the list stays empty, as it was cleared above.
  if (dataSource == nullptr || dataSource->DataSet() == nullptr) return;
  list = dataSource->DataSet()->GetFieldNames();
}

TComponentEditor::TComponentEditor(data::TComponent* component, IDesigner* designer)
    : component_(component), designer_(designer) {}

// Asks the virtual GetVerbCount first, so a derived editor that supplies verbs gets its double
// click from verb 0, and one without verbs is never asked to run one.
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}
void TComponentEditor::ExecuteVerb(int) {}
std::string TComponentEditor::GetVerb(int) { return {}; }
int TComponentEditor::GetVerbCount() { return 0; }
void TComponentEditor::PrepareItem(int, QAction&) {}

void TDesignRegistry::RegisterClasses(const std::vector<const data::TClassInfo*>& classes) {
  for (const data::TClassInfo* cls : classes) data::RegisterClass(*cls);
  TRegistration entry;
  entry.Kind = TRegistration::TKind::Classes;
  entry.Classes = classes;
  registrations_.push_back(std::move(entry));
}

void TDesignRegistry::RegisterComponents(const std::string& page, const std::vector<const data::TClassInfo*>& classes) {
  TRegistration entry;
  entry.Kind = TRegistration::TKind::Components;
  entry.Page = page;
  entry.Classes = classes;
  registrations_.push_back(std::move(entry));
}

void TDesignRegistry::RegisterComponentEditor(const data::TClassInfo& componentClass, std::string editorName,
                                              TComponentEditorFactory factory) {
  TRegistration entry;
  entry.Kind = TRegistration::TKind::ComponentEditor;
  // Exactly one class goes in: NewComponentEditor reads Classes.front() without testing for an
  // empty list.
  entry.Classes = {&componentClass};
  entry.EditorName = std::move(editorName);
  entry.NewComponentEditor = std::move(factory);
  registrations_.push_back(std::move(entry));
}

// Whether the class publishes such a property is not checked here; a name that finds nothing
// simply never matches in NewPropertyEditor.
void TDesignRegistry::RegisterPropertyEditor(data::TPropKind kind, const data::TClassInfo& componentClass,
                                             std::string propertyName, std::string editorName,
                                             TPropertyEditorFactory factory) {
  TRegistration entry;
  entry.Kind = TRegistration::TKind::PropertyEditor;
  entry.Classes = {&componentClass};
  entry.PropertyKind = kind;
  entry.PropertyName = std::move(propertyName);
  entry.EditorName = std::move(editorName);
  entry.NewPropertyEditor = std::move(factory);
  registrations_.push_back(std::move(entry));
}

// Classes registered for one page in several calls are joined in call order, and repeats are kept.
// The page name must match exactly, including case; an unknown page gives an empty list.
std::vector<std::string> TDesignRegistry::PaletteClasses(std::string_view page) const {
  std::vector<std::string> names;
  for (const auto& entry : registrations_)
    if (entry.Kind == TRegistration::TKind::Components && entry.Page == page)
      for (const data::TClassInfo* cls : entry.Classes) names.push_back(cls->Name);
  return names;
}

std::unique_ptr<TComponentEditor> TDesignRegistry::NewComponentEditor(data::TComponent& component,
                                                                      IDesigner* designer) const {
  const TRegistration* best = nullptr;
  int bestDistance = -1;
  for (const auto& entry : registrations_) {
    if (entry.Kind != TRegistration::TKind::ComponentEditor) continue;
    const int distance = Distance(&component.ClassType(), *entry.Classes.front());
    // The "<=" lets the later of two equally near entries win. For a component two steps below A
    // and one below B, entries for A, B and B again score 2, 1 and 1, and the second B is taken.
    // An entry for an unrelated or more derived class scores -1 and is passed over.
    if (distance >= 0 && (best == nullptr || distance <= bestDistance)) {
      best = &entry;
      bestDistance = distance;
    }
  }
  return best == nullptr ? nullptr : best->NewComponentEditor(&component, designer);
}

std::unique_ptr<TPropertyEditor> TDesignRegistry::NewPropertyEditor(IDesigner& designer,
                                                                    const std::vector<data::TPersistent*>& components,
                                                                    std::string_view propertyName) const {
  if (components.empty()) return nullptr;
  const data::TPropInfo* prop = components.front()->ClassType().FindProp(propertyName);
  if (prop == nullptr) return nullptr;
  const TRegistration* best = nullptr;
  int bestDistance = -1;
  for (const auto& entry : registrations_) {
    // The registered name finds the asked property (names without regard
    // to case, as the class finds them).
    if (entry.Kind != TRegistration::TKind::PropertyEditor || entry.PropertyKind != prop->Kind ||
        components.front()->ClassType().FindProp(entry.PropertyName) != prop)
      continue;
    // The component farthest from the registered class sets the entry's distance, and a single one
    // outside that class rules the entry out. Components 0 and 2 steps below a class score 2 for
    // it and 3 for its parent, so the entry for the nearer class is used.
    int distance = -1;
    for (const data::TPersistent* component : components) {
      const int d = Distance(&component->ClassType(), *entry.Classes.front());
      if (d < 0) {
        distance = -1;
        break;
      }
      distance = std::max(distance, d);
    }
    if (distance >= 0 && (best == nullptr || distance <= bestDistance)) {
      best = &entry;
      bestDistance = distance;
    }
  }
  return best == nullptr ? nullptr : best->NewPropertyEditor(designer, components, *prop);
}

}  // namespace gui
