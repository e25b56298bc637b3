/*
 * Supplies the property tables and the stream behaviour of the test classes. Each StaticClass
 * builds its table once, on first use, and the property writer and reader reach an object only
 * through the getters, setters and rules listed there. Factories in the tables let the reader
 * create items and child components. TTestComponent adds what a table cannot express: an extra
 * property in DefineProperties and a log in Loaded that shows whether references were already
 * resolved.
 */
#include "StreamTestClasses.h"

namespace streamtest {

using data::TPropInfo;
using data::TPropKind;

// A base class's info is passed by address, so the infos have to be static objects that outlive
// their users.
const data::TClassInfo& TTestItem::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TTestItem", &TCollectionItem::StaticClass());
    i.Props.push_back(data::StrProp("Caption", &TTestItem::Caption, &TTestItem::SetCaption));
    i.Props.push_back(data::OrdProp("Size", TPropKind::Integer, &TTestItem::Size, &TTestItem::SetSize));
    // Value and Link are put together by hand: a kind plus the one pair of accessors that fits it.
    // The casts are unchecked, so a table may only be used on objects of its own class or of one
    // derived from it.
    TPropInfo v;
    v.Name = "Value";
    v.Kind = TPropKind::Variant;
    v.GetVar = [](const data::TPersistent& o) { return static_cast<const TTestItem&>(o).Value(); };
    v.SetVar = [](data::TPersistent& o, const rtl::Variant& x) { static_cast<TTestItem&>(o).SetValue(x); };
    i.Props.push_back(v);
    TPropInfo l;
    l.Name = "Link";
    l.Kind = TPropKind::Component;
    l.GetComponent = [](const data::TPersistent& o) { return static_cast<const TTestItem&>(o).Link(); };
    l.SetComponent = [](data::TPersistent& o, data::TComponent* c) { static_cast<TTestItem&>(o).SetLink(c); };
    i.Props.push_back(l);
    // Called when a collection needs a new item, for instance while reading; the constructor
    // receives the collection the item belongs to.
    i.NewItem = [](data::TCollection* c) { return new TTestItem(c); };
    return i;
  }();
  return info;
}

// Copies the fields directly, so the Changed call in SetCaption is not made. Sources of another
// class, and null, go to the base class; link_ keeps its own value.
void TTestItem::Assign(const data::TPersistent* source) {
  if (const auto* other = dynamic_cast<const TTestItem*>(source)) {
    caption_ = other->caption_;
    size_ = other->size_;
    value_ = other->value_;
    return;
  }
  TCollectionItem::Assign(source);
}

const data::TClassInfo& TTestCollection::StaticClass() {
  static const data::TClassInfo info("TTestCollection", &TOwnedCollection::StaticClass());
  return info;
}

const data::TClassInfo& TTestFont::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TTestFont", &TPersistent::StaticClass());
    TPropInfo face = data::StrProp("Face", &TTestFont::Face, &TTestFont::SetFace);
    // Must equal the initial value of face_. A default is left out of the text, and a fresh object
    // then supplies its own, so two different values would turn an omitted "Arial" into something
    // else on reading.
    face.DefaultText = "Arial";
    i.Props.push_back(face);
    TPropInfo h = data::OrdProp("Height", TPropKind::Integer, &TTestFont::Height, &TTestFont::SetHeight);
    h.HasDefault = true;
    // Tied to the initial height_ in the same way: 10 is not written, and a new font starts with
    // 10.
    h.Default = 10;
    i.Props.push_back(h);
    return i;
  }();
  return info;
}

const data::TClassInfo& TTestComponent::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TTestComponent", &TComponent::StaticClass());
    TPropInfo active = data::OrdProp("Active", TPropKind::Bool, &TTestComponent::Active, &TTestComponent::SetActive);
    active.HasDefault = true;
    i.Props.push_back(active);
    i.Props.push_back(data::OrdProp("Count", TPropKind::Integer, &TTestComponent::Count, &TTestComponent::SetCount));
    i.Props.push_back(data::OrdProp("Big", TPropKind::Int64, &TTestComponent::Big, &TTestComponent::SetBig));
    TPropInfo colour = data::OrdProp("Colour", TPropKind::Enum, &TTestComponent::Colour_, &TTestComponent::SetColour);
    // The names are in the order of the enum's values, so Blue, which is 2, is written as clBlue.
    // A value added to the enum needs its name at the same place here.
    colour.Names = {"clRed", "clGreen", "clBlue"};
    colour.HasDefault = true;
    i.Props.push_back(colour);
    TPropInfo options = data::OrdProp("Options", TPropKind::Set, &TTestComponent::Options, &TTestComponent::SetOptions);
    // The name at index i stands for bit i: 0b101 becomes opOne and opThree.
    options.Names = {"opOne", "opTwo", "opThree"};
    options.HasDefault = true;
    i.Props.push_back(options);
    i.Props.push_back(data::FloatProp("Ratio", &TTestComponent::Ratio, &TTestComponent::SetRatio));
    TPropInfo text = data::StrProp("Text", &TTestComponent::Text, &TTestComponent::SetText);
    // The original setter is saved before it is replaced; a wrapper that called text.SetStr itself
    // would have no way back to it. The wrapper notes whether the component is being read and then
    // sets the value as usual.
    auto plain = text.SetStr;
    text.SetStr = [plain](data::TPersistent& o, const std::string& v) {
      auto& c = static_cast<TTestComponent&>(o);
      c.sawReadingInSetter = c.InState(data::csReading);
      plain(o, v);
    };
    i.Props.push_back(text);
    i.Props.push_back(data::WideProp("Wide", &TTestComponent::Wide, &TTestComponent::SetWide));
    TPropInfo password = data::StrProp("Password", &TTestComponent::Password, &TTestComponent::SetPassword);
    // Answers no whatever the value, so the password stays out of the text and a copy read from it
    // has an empty one.
    password.Stored = [](const data::TPersistent&) { return false; };
    i.Props.push_back(password);
    TPropInfo lines;
    lines.Name = "Lines";
    lines.Kind = TPropKind::Strings;
    lines.GetLines = [](const data::TPersistent& o) { return static_cast<const TTestComponent&>(o).Lines(); };
    lines.SetLines = [](data::TPersistent& o, const std::vector<std::string>& v) { static_cast<TTestComponent&>(o).SetLines(v); };
    i.Props.push_back(lines);
    // Items and Font have a getter but no setter: they are members of the component, and the
    // reader fills the existing objects instead of exchanging them.
    i.Props.push_back(data::ObjectProp("Items", TPropKind::Collection, &TTestComponent::Items));
    i.Props.push_back(data::ObjectProp("Font", TPropKind::Persistent, &TTestComponent::Font));
    TPropInfo buddy;
    buddy.Name = "Buddy";
    buddy.Kind = TPropKind::Component;
    buddy.GetComponent = [](const data::TPersistent& o) { return static_cast<const TTestComponent&>(o).Buddy(); };
    // Goes through SetBuddy, which also asks for a notification when the buddy is freed, so that
    // buddy_ can be reset to null.
    buddy.SetComponent = [](data::TPersistent& o, data::TComponent* c) { static_cast<TTestComponent&>(o).SetBuddy(c); };
    i.Props.push_back(buddy);
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TTestComponent(owner); };
    return i;
  }();
  return info;
}

void TTestComponent::Loaded() {
  TComponent::Loaded();
  // Notes the buddy's name as it is at this moment. A name in the log shows that the reference was
  // resolved before Loaded ran; "-" means that there was no buddy.
  loadedLog.push_back(buddy_ ? buddy_->Name() : std::string("-"));
}

void TTestComponent::DefineProperties(data::TFiler& filer) {
  TComponent::DefineProperties(filer);
  const auto* ancestor = dynamic_cast<const TTestComponent*>(filer.Ancestor());
  // {"one", "two"} against an equal ancestor is not written, {"one"} against the same ancestor is.
  // An empty list is written only if the ancestor's is not empty.
  bool hasData = ancestor ? ancestor->extra != extra : !extra.empty();
  filer.DefineProperty(
      "Extra",
      [this](data::TReader& r) {
        // Without this, reading into a component that already has entries would append to them.
        // The begin and end calls must enclose the strings just as the writer below places them.
        extra.clear();
        r.ReadListBegin();
        while (!r.EndOfList()) extra.push_back(r.ReadString());
        r.ReadListEnd();
      },
      [this](data::TWriter& w) {
        w.WriteListBegin();
        for (const auto& s : extra) w.WriteString(s);
        w.WriteListEnd();
      },
      hasData);
}

// Registers the classes that can appear as components in a text. TTestItem is not needed here, as
// its collection is given the item class directly.
void RegisterTestClasses() {
  data::RegisterClass(TTestComponent::StaticClass());
  data::RegisterClass(data::TComponent::StaticClass());
}

}  // namespace streamtest
