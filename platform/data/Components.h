// Persistent objects and components of the data-access framework.
//
// TPersistent is the base of everything that can be assigned and written to
// a property stream. Every class names itself through a TClassInfo: its
// name, its base's TClassInfo and its own published properties (name, kind,
// getter, setter, stored rule); a class's table extends its base's, the
// base's properties first. Property streams (PropertyStreams.h) and the
// design-time package read and write objects only through these tables.
//
// TComponent adds ownership and names: a component made with an owner is
// owned by it and destroyed with it (an owned component must therefore be
// made with new); names are unique among the components of one owner,
// without regard to case. Component state flags tell whether a component is
// being loaded from a stream (csLoading until Loaded runs), read (csReading
// while its own properties are read), written, destroyed or edited in a
// designer (csDesigning).
//
// Notifications: when a component is inserted into an owner, the owner and
// its components get Notification(c, opInsert); when a component is
// destroyed, every component that asked for its free notification, and its
// owner with all the owner's components, get Notification(c, opRemove), so
// that they drop their references to it. During that call the component is
// already being destroyed: receivers compare the pointer and do not call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlExceptions.h"
#include "platform/RtlVariant.h"

namespace data {

class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;
class TFiler;

// Misuse of components: invalid or duplicate names, unknown classes.
class EComponentError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// What a published property holds, which decides how a property stream
// writes it:
// - Integer, Int64, Bool, Enum (ordinal, names in TPropInfo::Names), Set
//   (bit i is element Names[i]): through GetOrd/SetOrd;
// - Float: GetFloat/SetFloat;
// - String (Windows-1252), WideString (UTF-16): GetStr/SetStr and
//   GetWide/SetWide;
// - Variant: GetVar/SetVar;
// - Strings (a list of lines): GetLines/SetLines;
// - Collection, Persistent (an owned sub-object, read and written in place):
//   GetObject;
// - Component (a reference to another component of the same root, stored by
//   name): GetComponent/SetComponent.
enum class TPropKind { Integer, Int64, Bool, Enum, Set, Float, String, WideString, Variant, Strings, Collection, Persistent, Component };

struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::Integer;
  std::vector<std::string> Names;  // Enum and Set
  std::function<int64_t(const TPersistent&)> GetOrd;
  std::function<void(TPersistent&, int64_t)> SetOrd;
  std::function<double(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<std::string(const TPersistent&)> GetStr;
  std::function<void(TPersistent&, const std::string&)> SetStr;
  std::function<std::u16string(const TPersistent&)> GetWide;
  std::function<void(TPersistent&, const std::u16string&)> SetWide;
  std::function<rtl::Variant(const TPersistent&)> GetVar;
  std::function<void(TPersistent&, const rtl::Variant&)> SetVar;
  std::function<std::vector<std::string>(const TPersistent&)> GetLines;
  std::function<void(TPersistent&, const std::vector<std::string>&)> SetLines;
  std::function<TPersistent*(TPersistent&)> GetObject;
  std::function<TComponent*(const TPersistent&)> GetComponent;
  std::function<void(TPersistent&, TComponent*)> SetComponent;
  // Whether the value is written to a property stream; unset: always (a
  // password is published but never stored).
  std::function<bool(const TPersistent&)> Stored;
  // The value a new object holds, which a property stream without an
  // ancestor does not write: for ordinal kinds Default when HasDefault is
  // set (else every value is written); DefaultFloat for floats; DefaultText
  // for texts (Windows-1252; widened for wide texts). Lists, collections and
  // variants are taken to start empty. A class must declare here what its
  // constructor sets, or a value set back to that default would be lost.
  bool HasDefault = false;
  int64_t Default = 0;
  double DefaultFloat = 0;
  std::string DefaultText;

  bool IsStored(const TPersistent& instance) const { return !Stored || Stored(instance); }
};

// The description of one class.
struct TClassInfo {
  TClassInfo(std::string name, const TClassInfo* parent) : Name(std::move(name)), Parent(parent) {}

  std::string Name;
  const TClassInfo* Parent = nullptr;
  std::vector<TPropInfo> Props;  // own published properties
  // Makes an instance for a property stream: components with their owner,
  // collection items in their collection; unset for abstract classes.
  std::function<TComponent*(TComponent* owner)> NewComponent;
  std::function<TCollectionItem*(TCollection* collection)> NewItem;

  bool InheritsFrom(const TClassInfo& other) const;
  // Own properties first, then the base's (without regard to case).
  const TPropInfo* FindProp(std::string_view name) const;
  // Every published property, the base's first; a property a class
  // declares again (same name, e.g. with its own stored rule) is listed
  // once, in the redeclaring class's place.
  std::vector<const TPropInfo*> AllProps() const;
};

// The process-wide class list that property streams create components
// from. Registering a class twice is harmless; a different class under a
// known name raises EComponentError.
void RegisterClass(const TClassInfo& info);
const TClassInfo* FindClass(std::string_view name);

// Declares a class's description: StaticClass() gives it, ClassType() the
// one of the object's real class.
#define QLN_DATA_CLASS()                                           \
 public:                                                           \
  static const ::data::TClassInfo& StaticClass();                  \
  const ::data::TClassInfo& ClassType() const override { return StaticClass(); }

class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const { return StaticClass(); }
  const std::string& ClassName() const { return ClassType().Name; }
  bool InheritsFrom(const TClassInfo& info) const { return ClassType().InheritsFrom(info); }

  // Copies Source into this object: the base asks Source's AssignTo, which
  // raises EConvertError "Cannot assign a <source class> to a <this class>"
  // ("nil" for no source) unless a class knows the pair.
  virtual void Assign(const TPersistent* source);
  // The object's path in messages and designers ("Form1.Table1.Fields").
  virtual std::string GetNamePath() const;

  // Extra (unpublished) properties of property streams: a class adds them
  // with filer.DefineProperty after its base's.
  virtual void DefineProperties(TFiler& filer);
  // The object whose property this object is (its collection, its owner).
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

enum TComponentStateFlag : uint32_t {
  csLoading = 1,
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16,
  csAncestor = 32,
  csUpdating = 64,
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
  QLN_DATA_CLASS()
 public:
  explicit TComponent(TComponent* owner);
  // Destroys the owned components (last first) after the notifications.
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // Among the owned components, without regard to case; nullptr when none.
  TComponent* FindComponent(std::string_view name) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  const std::string& Name() const { return name_; }
  // Renames: a name must be a Pascal identifier ("'<name>' is not a valid
  // component name") or empty, and unique among the owner's components
  // ("A component named <name> already exists"); both EComponentError.
  virtual void SetName(const std::string& value);
  int64_t Tag() const { return tag_; }
  void SetTag(int64_t value) { tag_ = value; }

  uint32_t ComponentState() const { return state_; }
  bool InState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
  // Puts this component and those it owns into or out of design mode.
  void SetDesigning(bool value);

  // Asks for Notification(component, opRemove) when component is destroyed
  // (and the other way round).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);
  // Marks the component and its components as being destroyed.
  void Destroying();

  // Called once all components of a stream are read: clears csLoading.
  virtual void Loaded();
  // Called by the property stream reader around reading this component.
  void SetStreamState(TComponentStateFlag flag, bool on);

  std::string GetNamePath() const override;
  TPersistent* GetOwner() const override { return owner_; }

  // A component is told of the insertion and removal of components it owns
  // or watches; the base passes the news to its own components.
  virtual void Notification(TComponent* component, TOperation operation);
  // Whether a property stream writes the owned component child with this
  // one; the base writes every owned component.
  virtual bool WritesChild(const TComponent& child) const;

 protected:
  // Checks a new name against the owner's other components.
  virtual void ValidateRename(TComponent* component, const std::string& current, const std::string& next);
  void SetComponentState(TComponentStateFlag flag, bool on);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  std::string name_;
  int64_t tag_ = 0;
  uint32_t state_ = 0;
};

// Whether name is a Pascal identifier: a letter or "_", then letters,
// digits and "_" (ASCII only).
bool IsValidIdent(std::string_view name);

// Building property tables: a property read and written by the class's own
// member functions. G is the getter's result, S the setter's argument.
template <class C, class G, class S>
TPropInfo OrdProp(std::string name, TPropKind kind, G (C::*get)() const, void (C::*set)(S)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.GetOrd = [get](const TPersistent& o) { return static_cast<int64_t>((static_cast<const C&>(o).*get)()); };
  if (set) p.SetOrd = [set](TPersistent& o, int64_t v) { (static_cast<C&>(o).*set)(static_cast<std::decay_t<S>>(v)); };
  return p;
}

template <class C, class G, class S>
TPropInfo StrProp(std::string name, G (C::*get)() const, void (C::*set)(S)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::String;
  p.GetStr = [get](const TPersistent& o) { return std::string((static_cast<const C&>(o).*get)()); };
  if (set) p.SetStr = [set](TPersistent& o, const std::string& v) { (static_cast<C&>(o).*set)(v); };
  return p;
}

template <class C, class G, class S>
TPropInfo WideProp(std::string name, G (C::*get)() const, void (C::*set)(S)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::WideString;
  p.GetWide = [get](const TPersistent& o) { return std::u16string((static_cast<const C&>(o).*get)()); };
  if (set) p.SetWide = [set](TPersistent& o, const std::u16string& v) { (static_cast<C&>(o).*set)(v); };
  return p;
}

template <class C, class G, class S>
TPropInfo FloatProp(std::string name, G (C::*get)() const, void (C::*set)(S)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::Float;
  p.GetFloat = [get](const TPersistent& o) { return static_cast<double>((static_cast<const C&>(o).*get)()); };
  if (set) p.SetFloat = [set](TPersistent& o, double v) { (static_cast<C&>(o).*set)(v); };
  return p;
}

// An owned sub-object (a collection or another persistent) of the class.
template <class C, class T>
TPropInfo ObjectProp(std::string name, TPropKind kind, T* (C::*get)() const) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.GetObject = [get](TPersistent& o) -> TPersistent* { return (static_cast<C&>(o).*get)(); };
  return p;
}

// A reference to another component of class T (or a class derived from
// it): a component of another class is refused with EComponentError
// ("Component <name> is not a <T>"), so that a stream naming the wrong
// component fails instead of leaving the reference empty.
[[noreturn]] void ComponentClassError(const TComponent& component, const TClassInfo& expected);
template <class C, class T>
TPropInfo ComponentProp(std::string name, T* (C::*get)() const, void (C::*set)(T*)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::Component;
  p.GetComponent = [get](const TPersistent& o) -> TComponent* { return (static_cast<const C&>(o).*get)(); };
  p.SetComponent = [set](TPersistent& o, TComponent* c) {
    auto* value = dynamic_cast<T*>(c);
    if (c != nullptr && value == nullptr) ComponentClassError(*c, T::StaticClass());
    (static_cast<C&>(o).*set)(value);
  };
  return p;
}

}  // namespace data
