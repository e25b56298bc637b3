/*
 * Describes the indexes of a dataset as named collection items that can be edited, copied and
 * listed as properties. The property table pairs names with getters and setters, and these setters
 * hand their value to SetMember. The collection adds and finds items through its base class,
 * casting each result to the index type, so its items must be of that type. Refreshing the list is
 * passed to the dataset's UpdateIndexDefs.
 */
#include "platform/data/IndexDefs.h"

#include "platform/data/DbConsts.h"

namespace data {

// The table is built by the lambda on the first call and kept for the life of the program, so the
// returned reference stays valid.
const TClassInfo& TIndexDef::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TIndexDef", &TNamedItem::StaticClass());
    i.Props.push_back(StrProp("CaseInsFields", &TIndexDef::CaseInsFields, &TIndexDef::SetCaseInsFields));
    i.Props.push_back(StrProp("DescFields", &TIndexDef::DescFields, &TIndexDef::SetDescFields));
    i.Props.push_back(StrProp("Expression", &TIndexDef::Expression, &TIndexDef::SetExpression));
    i.Props.push_back(StrProp("Fields", &TIndexDef::Fields, &TIndexDef::SetFields));
    TPropInfo options = OrdProp("Options", TPropKind::Set, &TIndexDef::Options, &TIndexDef::SetOptions);
    options.Names = {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive", "ixExpression", "ixNonMaintained"};
    options.HasDefault = true;
    i.Props.push_back(options);
    i.Props.push_back(StrProp("Source", &TIndexDef::Source, &TIndexDef::SetSource));
    TPropInfo level = OrdProp("GroupingLevel", TPropKind::Integer, &TIndexDef::GroupingLevel, &TIndexDef::SetGroupingLevel);
    level.HasDefault = true;
    i.Props.push_back(level);
    // Lets code that knows only the class info create an item of this class inside the given
    // collection.
    i.NewItem = [](TCollection* c) -> TCollectionItem* { return new TIndexDef(c); };
    return i;
  }();
  return info;
}

void TIndexDef::SetFields(const std::string& value) { SetMember(fields_, value); }

void TIndexDef::SetDescFields(const std::string& value) { SetMember(descFields_, value); }

void TIndexDef::SetCaseInsFields(const std::string& value) { SetMember(caseInsFields_, value); }

void TIndexDef::SetExpression(const std::string& value) { SetMember(expression_, value); }

void TIndexDef::SetOptions(uint32_t value) { SetMember(options_, value); }

void TIndexDef::SetSource(const std::string& value) { SetMember(source_, value); }

void TIndexDef::SetGroupingLevel(int value) { SetMember(groupingLevel_, value); }

// A source of another class, or null, is left to the base class. Otherwise the members are copied
// directly, bypassing SetMember, so Changed must be called once they all hold their new values.
void TIndexDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TIndexDef*>(source);
  if (!other) {
    TNamedItem::Assign(source);
    return;
  }
  SetName(other->Name());
  fields_ = other->fields_;
  descFields_ = other->descFields_;
  caseInsFields_ = other->caseInsFields_;
  expression_ = other->expression_;
  options_ = other->options_;
  source_ = other->source_;
  groupingLevel_ = other->groupingLevel_;
  Changed(false);
}

const TClassInfo& TIndexDefs::StaticClass() {
  static const TClassInfo info("TIndexDefs", &TDefCollection::StaticClass());
  return info;
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, uint32_t options) {
  return static_cast<TIndexDef*>(AddNamed(name, [&](TNamedItem& item) {
    auto& def = static_cast<TIndexDef&>(item);
    // One bit decides where the text goes: "A+B" with ixExpression | ixUnique is stored as the
    // expression, while "A;B" with ixUnique alone is stored as the field list.
    if ((options & ixExpression) != 0)
      def.SetExpression(fields);
    else
      def.SetFields(fields);
    def.SetOptions(options);
  }));
}

TIndexDef* TIndexDefs::Find(std::string_view name) const { return static_cast<TIndexDef*>(FindOrRaise(name, SIndexNotFound)); }

void TIndexDefs::Update() { UpdateThrough(&IDataSetAccess::UpdateIndexDefs); }

}  // namespace data
