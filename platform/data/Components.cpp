/*
 * Implements the class tables that describe published properties at run time, a locked list of
 * classes by name, and the tree of owned components. Table lookups follow the Parent links up from
 * a class until they end at TPersistent. In the tree, owner_ and the owner's components_ change
 * together, and freeNotifies_ links run both ways, so a dying component can reach whoever watches
 * it. Notification carries insertions and removals down the tree. A destructor tells the watchers
 * first, then destroys the children, then leaves the owner.
 */
#include "platform/data/Components.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <span>

#include "platform/RtlFormat.h"

namespace data {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale. UpperIdent must fold the
// same way for class names to compare like other identifiers.
bool SameIdent(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

struct ClassList {
  std::mutex lock;
  std::map<std::string, const TClassInfo*> byName;  // upper-case names
};

ClassList& Classes() {
  // Made at the first call, so classes can be registered from static initializers of other files
  // whatever their order.
  static ClassList list;
  return list;
}

std::string UpperIdent(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  // Classes are compared by the address of their description, so there must be one TClassInfo
  // object per class; a class inherits from itself too.
  for (const TClassInfo* c = this; c; c = c->Parent)
    if (c == &other) return true;
  return false;
}

const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
  // The search starts at the most derived class, so a redeclared property hides its base's.
  for (const TClassInfo* c = this; c; c = c->Parent)
    for (const TPropInfo& p : c->Props)
      if (SameIdent(p.Name, name)) return &p;
  return nullptr;
}

std::vector<const TPropInfo*> TClassInfo::AllProps() const {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = this; c; c = c->Parent) chain.push_back(c);
  std::vector<const TPropInfo*> result;
  // Walks from the root class down. If the base lists Name, Tag and a derived class declares Name
  // again, the result is Tag, Name, with the derived entry. The pointers refer into the tables'
  // Props, which must not change while they are in use.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->Props) {
      // A redeclared property takes its base's place out of the list.
      std::erase_if(result, [&](const TPropInfo* q) { return SameIdent(q->Name, p.Name); });
      result.push_back(&p);
    }
  return result;
}

void ComponentClassError(const TComponent& component, const TClassInfo& expected) {
  throw EComponentError(
      rtl::Format("Component %s is not a %s", {std::string_view(component.Name()), std::string_view(expected.Name)}));
}

void RegisterClass(const TClassInfo& info) {
  ClassList& list = Classes();
  std::lock_guard guard(list.lock);
  // The list keeps the address of info, which must therefore outlive it, as the static objects in
  // StaticClass do. emplace leaves an existing entry alone, so a clash does not replace the first
  // class.
  auto [it, added] = list.byName.emplace(UpperIdent(info.Name), &info);
  if (!added && it->second != &info)
    throw EComponentError(rtl::Format("Class %s is already registered", {std::string_view(info.Name)}));
}

const TClassInfo* FindClass(std::string_view name) {
  ClassList& list = Classes();
  std::lock_guard guard(list.lock);
  auto it = list.byName.find(UpperIdent(name));
  return it == list.byName.end() ? nullptr : it->second;
}

bool IsValidIdent(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !alpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// --- TPersistent

const TClassInfo& TPersistent::StaticClass() {
  static const TClassInfo info("TPersistent", nullptr);
  return info;
}

void TPersistent::Assign(const TPersistent* source) {
  if (source) {
    // The source decides whether it can write itself into this object; its base AssignTo raises
    // the error for an unknown pair.
    source->AssignTo(this);
    return;
  }
  throw rtl::EConvertError(rtl::Format("Cannot assign a %s to a %s", {std::string_view("nil"), std::string_view(ClassName())}));
}

void TPersistent::AssignTo(TPersistent* dest) const {
  std::string_view target = dest ? std::string_view(dest->ClassName()) : std::string_view("nil");
  throw rtl::EConvertError(rtl::Format("Cannot assign a %s to a %s", {std::string_view(ClassName()), target}));
}

std::string TPersistent::GetNamePath() const {
  TPersistent* owner = GetOwner();
  std::string path = owner ? owner->GetNamePath() : std::string();
  return path;
}

void TPersistent::DefineProperties(TFiler&) {}

// --- TComponent

const TClassInfo& TComponent::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TComponent", &TPersistent::StaticClass());
    TPropInfo name = StrProp("Name", &TComponent::Name, &TComponent::SetName);
    name.Stored = [](const TPersistent&) { return false; };  // written in the object's header
    i.Props.push_back(std::move(name));
    TPropInfo tag = OrdProp("Tag", TPropKind::Int64, &TComponent::Tag, &TComponent::SetTag);
    // Default stays 0, the initial value of tag_, so a stream without an ancestor leaves out a
    // zero Tag.
    tag.HasDefault = true;
    i.Props.push_back(std::move(tag));
    i.NewComponent = [](TComponent* owner) { return new TComponent(owner); };
    return i;
  }();
  return info;
}

TComponent::TComponent(TComponent* owner) {
  // The owner and its components are told while only the TComponent part of this object exists, so
  // receivers must not rely on its derived class.
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Everyone who watches this component lets go of it first.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    // Both directions of the link are cut before the call, so the watcher keeps no entry for this
    // component and the loop ends even if its Notification does nothing.
    freeNotifies_.pop_back();
    auto& theirs = other->freeNotifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    other->Notification(this, TOperation::opRemove);
  }
  // The components go last first; the others are told of each, so that
  // none is left holding a sibling destroyed before it.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Clears the child's owner_ as well, so its destructor does not come back to this list.
    // Virtual calls on this object reach TComponent's versions by now; a derived Notification no
    // longer runs for its own children.
    RemoveComponent(child);
    delete child;
  }
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {static_cast<int64_t>(index)}));
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  auto& list = owner_->components_;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components are never found, which lets an owner hold more than one of them.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameIdent(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_) component->owner_->RemoveComponent(component);
  // Matters for a component that arrives with a name; one under construction has an empty name and
  // passes.
  ValidateRename(component, std::string(), component->name_);
  Insert(component);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Runs before Remove, while the component is still in the list; Notification skips it there.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
  component->owner_ = nullptr;
}

void TComponent::ValidateRename(TComponent* component, const std::string& current, const std::string& next) {
  // A change of case alone, such as "table1" to "Table1", must skip the search, which would find
  // the component itself and report a duplicate.
  if (component && !SameIdent(current, next) && FindComponent(next))
    throw EComponentError(rtl::Format("A component named %s already exists", {std::string_view(next)}));
}

void TComponent::SetName(const std::string& value) {
  // An exact comparison, unlike the uniqueness check, so a change of case is still stored.
  if (value == name_) return;
  if (!value.empty() && !IsValidIdent(value))
    throw EComponentError(rtl::Format("'%s' is not a valid component name", {std::string_view(value)}));
  if (owner_) owner_->ValidateRename(this, name_, value);
  name_ = value;
}

void TComponent::SetDesigning(bool value) {
  SetComponentState(csDesigning, value);
  for (TComponent* c : components_) c->SetDesigning(value);
}

void TComponent::SetComponentState(TComponentStateFlag flag, bool on) {
  // Touches one flag and keeps the others: clearing csDesigning (16) from 17 leaves csLoading (1).
  state_ = on ? (state_ | flag) : (state_ & ~static_cast<uint32_t>(flag));
}

void TComponent::SetStreamState(TComponentStateFlag flag, bool on) { SetComponentState(flag, on); }

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  // The link is entered on both sides, once each, so whichever of the two is destroyed first finds
  // the other.
  auto& theirs = component->freeNotifies_;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component), freeNotifies_.end());
  auto& theirs = component->freeNotifies_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Destroying() {
  // Stops at a component that is already marked, so a child's own destructor does not walk its
  // subtree again after the owner has marked it.
  if (InState(csDestroying)) return;
  SetComponentState(csDestroying, true);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Loaded() { SetComponentState(csLoading, false); }

bool TComponent::WritesChild(const TComponent&) const { return true; }

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Cuts the link between the two on both sides, whether the component is being destroyed or just
  // leaves its owner.
  if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
  // A copy: a receiver may remove components while it is told. The few
  // an owner mostly has (a dataset's default fields, made and destroyed at
  // every open and close) are copied on the stack.
  constexpr size_t Few = 16;
  std::array<TComponent*, Few> few{};
  // Declared outside the branch because children points into it during the loop below.
  std::vector<TComponent*> many;
  std::span<TComponent* const> children;
  if (components_.size() <= Few) {
    std::copy(components_.begin(), components_.end(), few.begin());
    children = std::span<TComponent* const>(few.data(), components_.size());
  } else {
    many = components_;
    children = many;
  }
  // A child in the copy may have been destroyed by an earlier receiver. Its pointer is therefore
  // looked up in the current list before it is called, and the component the news is about is
  // skipped.
  for (TComponent* c : children)
    if (c != component && std::find(components_.begin(), components_.end(), c) != components_.end())
      c->Notification(component, operation);
}

std::string TComponent::GetNamePath() const { return name_; }

}  // namespace data
